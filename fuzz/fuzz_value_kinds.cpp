// Values whose kind is read by number: the kind from the input, then the value's stream form.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "VString.h"
#include "VValueSingle.h"

using namespace plim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 3)
		return 0;
	const ValueKind kind = ValueKind(inData[0] | (inData[1] << 8));
	std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(kind));
	if (value == nullptr)
		return 0;
	fuzz::StFuzzStream stream(inData + 3, inSize - 3, (inData[2] & 1) != 0);
	if (value->ReadFromStream(stream.Get(), 0) != VE_OK)
		return 0;
	if (VValueSingle* single = value->IsVValueSingle())
	{
		VString text;
		single->GetString(text);
	}
	VPtrStream out;
	out.OpenWriting();
	value->WriteToStream(&out, 0);
	out.CloseWriting(true);
	return 0;
}
