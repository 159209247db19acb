#pragma once
// Helpers of the converter tests: byte vectors, and conversions through the registry that
// return what they produced.

#include <string>
#include <vector>

#include "VMemory.h"
#include "VString.h"
#include "VTextConverter.h"
#include "StringTestSupport.h"

namespace convtest
{

using Bytes = std::vector<plim::uint8>;

using plim::test::Units;

// The whole text encoded through the registry's converter (ConvertRealloc).
inline bool EncodeAll(plim::CharSet inCharSet, const std::u16string& inText, Bytes& outBytes)
{
	plim::VFromUnicodeConverter* converter =
	    plim::VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet);
	void* block = nullptr;
	plim::uint64 used = 0;
	const bool ok = converter->ConvertRealloc(inText.data(), plim::int32(inText.size()), block, used, 1);
	converter->Release();
	const plim::uint8* bytes = static_cast<const plim::uint8*>(block);
	outBytes.assign(bytes, bytes + used);
	plim::VMemory::DisposePtr(block);
	return ok;
}

// The bytes decoded into a new string through the registry.
inline bool DecodeAll(plim::CharSet inCharSet, const Bytes& inBytes, std::u16string& outText)
{
	plim::VString text("stale");
	const bool ok =
	    plim::VTextConverters::Get()->ConvertToVString(inBytes.data(), inBytes.size(), inCharSet, text);
	outText = Units(text);
	return ok;
}

// What one call of a converter decoded into a room of inRoom units.
struct Decoded
{
	bool fResult;
	plim::uint64 fConsumed;
	std::u16string fText;
};

inline Decoded Decode(plim::VToUnicodeConverter& inConverter, const Bytes& inBytes, plim::int32 inRoom = 64)
{
	std::vector<plim::UniChar> out(size_t(inRoom) + 1, 0);
	Decoded decoded{false, 0, {}};
	plim::int32 produced = 0;
	decoded.fResult =
	    inConverter.Convert(inBytes.data(), inBytes.size(), decoded.fConsumed, out.data(), inRoom, produced);
	decoded.fText.assign(out.data(), size_t(produced));
	return decoded;
}

// What one call of a converter encoded into a room of inRoom bytes.
struct Encoded
{
	bool fResult;
	plim::int32 fConsumed;
	Bytes fBytes;
};

inline Encoded Encode(plim::VFromUnicodeConverter& inConverter, const std::u16string& inUnits, plim::uint64 inRoom = 64)
{
	Bytes out(inRoom, 0xAA);
	Encoded encoded{false, 0, {}};
	plim::uint64 produced = 0;
	encoded.fResult = inConverter.Convert(inUnits.data(), plim::int32(inUnits.size()), encoded.fConsumed, out.data(),
	                                      inRoom, produced);
	encoded.fBytes.assign(out.begin(), out.begin() + std::ptrdiff_t(produced));
	return encoded;
}

inline Bytes Concat(const Bytes& inA, const Bytes& inB)
{
	Bytes all(inA);
	all.insert(all.end(), inB.begin(), inB.end());
	return all;
}

} // namespace convtest
