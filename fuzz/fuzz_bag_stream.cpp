// Bag streams: the 'VBAG' form and the minimal form, in both byte orders. A bag that was read
// must write again and read back.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "VValueBag.h"

using namespace plim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	const bool big = (inData[0] & 1) != 0;
	const bool minimal = (inData[0] & 2) != 0;
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	VError error;
	{
		fuzz::StFuzzStream stream(inData + 1, inSize - 1, big);
		error = minimal ? bag->ReadFromStreamMinimal(stream.Get()) : bag->ReadFromStream(stream.Get());
	}
	if (error != VE_OK)
		return 0;
	VPtrStream out;
	out.OpenWriting();
	bag->WriteToStream(&out);
	out.CloseWriting(true);
	VRefPtr<VValueBag> again(new VValueBag(), true);
	fuzz::StFuzzStream back(static_cast<const uint8_t*>(out.GetDataPtr()), size_t(out.GetDataSize()), false);
	if (again->ReadFromStream(back.Get()) != VE_OK)
		__builtin_trap();
	VString json;
	bag->GetJSONString(json);
	return 0;
}
