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

inline Bytes Concat(const Bytes& inA, const Bytes& inB)
{
	Bytes all(inA);
	all.insert(all.end(), inB.begin(), inB.end());
	return all;
}

} // namespace convtest
