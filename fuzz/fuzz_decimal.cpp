// Decimals from their text and stream forms, then the exact operations and a few inexact ones
// on what was read, which the digit and exponent bounds keep small.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "VFloat.h"
#include "VString.h"

using namespace plim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 2 || inSize > 8192)
		return 0;
	const size_t split = 1 + inData[0] % (inSize - 1);
	VFloat a;
	VFloat b;
	if ((inData[1] & 1) != 0)
	{
		fuzz::StFuzzStream stream(inData + 2, inSize - 2, (inData[1] & 2) != 0);
		if (a.ReadFromStream(stream.Get()) != VE_OK || b.ReadFromStream(stream.Get()) != VE_OK)
			return 0;
	}
	else
	{
		VString first;
		VString second;
		first.FromBlock(inData + 1, split - 1, VTC_UTF_8);
		second.FromBlock(inData + split, inSize - split, VTC_UTF_8);
		a.FromString(first);
		b.FromString(second);
	}
	VFloat result;
	a.Add(result, b);
	a.Sub(result, b);
	a.Multiply(result, b);
	a.IntegerDivide(result, b);
	a.IntegerDivRemainder(result, b);
	a.Divide(result, b);
	a.Round(result, 3);
	a.Floor(result);
	a.Ceil(result);
	a.Sqrt(result);
	VString text;
	result.GetString(text);
	VPtrStream out;
	out.OpenWriting();
	a.WriteToStream(&out);
	out.CloseWriting(true);
	VFloat back;
	fuzz::StFuzzStream in(static_cast<const uint8_t*>(out.GetDataPtr()), size_t(out.GetDataSize()), false);
	if (back.ReadFromStream(in.Get()) != VE_OK || !(back == a))
		__builtin_trap();
	return 0;
}
