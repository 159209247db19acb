// The packed dictionary's stream form: read, read every value, add one, write, and read back
// what was written (which must succeed and hold the added value).

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "VLong.h"
#include "VPackedDictionary.h"
#include "VString.h"

using namespace plim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	VPackedVValueSingleDictionary dictionary;
	{
		fuzz::StFuzzStream stream(inData + 1, inSize - 1, (inData[0] & 1) != 0);
		if (dictionary.ReadFromStream(stream.Get()) != VE_OK)
			return 0;
	}
	for (auto slot = dictionary.begin(); slot != dictionary.end(); ++slot)
	{
		if (VValueSingle* value = dictionary._GetValue(slot))
		{
			VString text;
			value->GetString(text);
		}
	}
	const StPackedDictionaryKey added("fuzz.added");
	dictionary.SetValue(added, VLong(42));
	VPtrStream out;
	out.OpenWriting();
	if (dictionary.WriteToStream(&out, (inData[0] & 2) != 0) != VE_OK)
		return 0;
	out.CloseWriting(true);
	VPackedVValueSingleDictionary again;
	fuzz::StFuzzStream back(static_cast<const uint8_t*>(out.GetDataPtr()), size_t(out.GetDataSize()), false);
	if (again.ReadFromStream(back.Get()) != VE_OK)
		__builtin_trap();
	VLong value;
	if (!again.GetValue(added, value) || value.GetLong() != 42)
		__builtin_trap();
	return 0;
}
