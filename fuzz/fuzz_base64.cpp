// Base64 decoding, strict and lenient, and the round trip of what it decoded.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Base64Coder.h"

using namespace plim;

// Decodes the same raw input under each conformance, then encodes any non-empty result and traps
// unless that text decodes to identical bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	for (Base64Coder::Conformance conformance : {Base64Coder::eStrict, Base64Coder::eLenient})
	{
		VMemoryBuffer<> decoded;
		// Rejected input is an expected outcome, so it moves on to the next conformance instead of
		// trapping.
		if (!Base64Coder::Decode(inData, inSize, decoded, conformance) || decoded.GetDataSize() == 0)
			continue;
		VMemoryBuffer<> encoded;
		if (!Base64Coder::Encode(decoded.GetDataPtr(), decoded.GetDataSize(), encoded, 0))
			__builtin_trap();
		VMemoryBuffer<> again;
		// Strict even in the lenient pass, because this text comes from Encode; the size check
		// keeps memcmp within both buffers.
		if (!Base64Coder::Decode(encoded.GetDataPtr(), encoded.GetDataSize(), again, Base64Coder::eStrict) ||
			again.GetDataSize() != decoded.GetDataSize() ||
			std::memcmp(again.GetDataPtr(), decoded.GetDataPtr(), decoded.GetDataSize()) != 0)
			__builtin_trap();
	}
	return 0;
}
