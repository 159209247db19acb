// The to-Unicode converters of every character set: whole blocks, partial blocks with the
// bytes consumed, and the bounded conversion into a small destination.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "VString.h"

using namespace plim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 2)
		return 0;
	const CharSet charSet = fuzz::kCharSets[inData[0] % fuzz::kCharSetCount];
	const int32 room = 1 + inData[1] % 16;
	const uint8_t* bytes = inData + 2;
	const size_t count = inSize - 2;

	VString whole;
	whole.FromBlock(bytes, count, charSet);

	VToUnicodeConverter* converter = VTextConverters::Get()->RetainToUnicodeConverter(charSet);
	if (converter == nullptr)
		return 0;
	VString partial;
	uint64 consumed = 0;
	if (converter->ConvertString(bytes, count, &consumed, partial) && consumed > count)
		__builtin_trap();

	UniChar units[16];
	uint64 offset = 0;
	for (int rounds = 0; offset < count && rounds < 4096; ++rounds)
	{
		uint64 used = 0;
		int32 produced = 0;
		if (!converter->Convert(bytes + offset, count - offset, used, units, room, produced))
			break;
		if (used > count - offset || produced < 0 || produced > room)
			__builtin_trap();
		if (used == 0)
			break;
		offset += used;
	}
	converter->Release();

	// The text back into the set, as far as it goes.
	char encoded[64];
	int32 unitsConsumed = 0;
	uint64 bytesProduced = 0;
	VTextConverters::Get()->ConvertFromVString(whole, unitsConsumed, encoded, sizeof(encoded), bytesProduced, charSet);
	return 0;
}
