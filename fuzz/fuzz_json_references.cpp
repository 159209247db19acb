// JSON references resolved in a scratch folder. The input is cut at its first two zero bytes:
// the document (after one byte of flags), then the texts of "a.json" and "b.json" beside it,
// which the document's "$ref" texts can name. Flag bit 0 lays a reference's other properties
// over its target. The resolved value is written with circular objects marked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "FuzzSupport.h"
#include "VJSONImporter.h"
#include "VJSONPointerResolver.h"
#include "VJSONValue.h"

using namespace plim;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	::mkdir((fuzz::ScratchPath() + "refs").c_str(), 0700);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	const bool patch = (inData[0] & 1) != 0;
	const std::vector<std::string> pieces = fuzz::Pieces(inData + 1, inSize - 1, 3);
	const char* const names[] = {"refs/a.json", "refs/b.json"};
	for (size_t i = 0; i < 2; ++i)
	{
		const std::string& text = i + 1 < pieces.size() ? pieces[i + 1] : std::string();
		fuzz::WriteScratch(names[i], text.data(), text.size());
	}
	StErrorContextInstaller errors(false, true);
	VJSONValue document;
	if (VJSONImporter::ParseString(fuzz::TextOf(reinterpret_cast<const uint8_t*>(pieces[0].data()), pieces[0].size()),
								   document) != VE_OK)
		return 0;
	// Each input gets its own file cache, so a referred file is read as this input wrote it.
	VRefPtr<VFolder> base = fuzz::ScratchFolder("refs");
	VRefPtr<VJSONPointerResolver> resolver(new VJSONPointerResolver(document, base.Get()), true);
	resolver->ResolveRecursively(document, patch);
	VString text;
	document.Stringify(text, kJSONStringifyMarkCircular);
	return 0;
}
