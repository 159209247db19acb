#pragma once
// Helpers of the array tests: the bytes a value writes to a memory stream in a chosen byte
// order, and reading a value back from such bytes.

#include <cstring>
#include <vector>

#include "VMemoryStream.h"
#include "VValue.h"

namespace arraytest {

using Bytes = std::vector<plim::uint8>;

inline Bytes WrittenBytes(const plim::VValue& inValue, bool inBigEndian, plim::int32 inParam = 0)
{
	plim::VPtrStream stream;
	if (inBigEndian)
		stream.SetBigEndian();
	stream.OpenWriting();
	inValue.WriteToStream(&stream, inParam);
	stream.CloseWriting(true);
	const plim::uint8* data = static_cast<const plim::uint8*>(stream.GetDataPtr());
	return Bytes(data, data + stream.GetDataSize());
}

// Reads the value from the bytes; the result of ReadFromStream.
inline plim::VError ReadBytes(plim::VValue& ioValue, const Bytes& inBytes, bool inBigEndian)
{
	plim::VConstPtrStream stream(inBytes.data(), plim::int64(inBytes.size()));
	if (inBigEndian)
		stream.SetBigEndian();
	stream.OpenReading();
	plim::VError result = ioValue.ReadFromStream(&stream, 0);
	stream.CloseReading();
	return result;
}

// The big- or little-endian bytes of a 32-bit number.
inline Bytes Int32Bytes(plim::uint32 inValue, bool inBigEndian)
{
	Bytes bytes(4);
	for (int i = 0; i < 4; ++i)
		bytes[size_t(i)] = plim::uint8(inValue >> (inBigEndian ? 24 - 8 * i : 8 * i));
	return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> inParts)
{
	Bytes all;
	for (const Bytes& part : inParts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

}  // namespace arraytest
