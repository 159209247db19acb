// JSON text into values. The first byte picks the importer's options, and with bit 7 the text is
// read on a thread of its own (not a task: the depth rule must find that thread's stack); the rest
// is the text in UTF-8. What the writer makes of a value read must read back and write the same
// text again, and survive UTF-8 (no lone surrogate).

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "VJSONImporter.h"
#include "VJSONValue.h"

using namespace plim;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	// Strict, silent token errors, recorded paths and lines, shared containers.
	const JSONImportOptions options = JSONImportOptions(inData[0] & 0x0E) | ((inData[0] & 0x10) ? 0x100 : 0);
	const VString text = fuzz::TextOf(inData + 1, inSize - 1);
	if ((inData[0] & 0x80) != 0)
	{
		std::thread reader([&] {
			VJSONValue value;
			VJSONImporter::ParseString(text, value, options);
		});
		reader.join();
		return 0;
	}
	StErrorContextInstaller errors(false, true);
	VJSONValue value;
	if (VJSONImporter::ParseString(text, value, options) != VE_OK)
		return 0;
	// Strings and names quoted (bare, they are not JSON). Dates are written as quoted texts and
	// reading them as dates is not asked for, so the second text is compared with the first,
	// not the values.
	VString first;
	if (value.Stringify(first, kJSONStringifyQuoteStrings) != VE_OK)
		return 0;
	// Saved, the text is UTF-8, which has no form for a surrogate without its pair.
	const std::string saved = fuzz::UTF8Of(first);
	if (fuzz::TextOf(reinterpret_cast<const uint8_t*>(saved.data()), saved.size()) != first)
		fuzz::Broken("the writer's JSON text does not survive UTF-8", saved);
	VJSONValue again;
	if (VJSONImporter::ParseString(first, again, options & 0x100) != VE_OK)
		fuzz::Broken("the writer's JSON text does not read back", fuzz::UTF8Of(first));
	VString second;
	if (again.Stringify(second, kJSONStringifyQuoteStrings) != VE_OK || second != first)
		fuzz::Broken("the writer's JSON text reads back as another text", fuzz::UTF8Of(first) + "\n" + fuzz::UTF8Of(second));
	VString pretty;
	value.Stringify(pretty, kJSONStringifyPretty | kJSONStringifyQuoteStrings);
	return 0;
}
