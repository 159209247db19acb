#pragma once
// The platform text converters: code pages (Mac, Windows, DOS, ISO-8859, CJK, KOI8-R, EBCDIC),
// UTF-7 and the system's default character set, over ICU. The registry of converters makes them
// for every character set it does not serve itself; a set that ICU does not carry gives an
// invalid converter. On Linux the system's default character set is UTF-8.

#include <memory>

#include "VTextConverter.h"

namespace plim
{

class ICUConverter;

// A platform text encoding: base in bits 0-15, variant in bits 16-25, format in bits 26-31.
using TextEncoding = uint32;
constexpr TextEncoding kTextEncodingUnknown = 0xFFFF;

// Bytes of a platform character set to UTF-16.
class XMacToUnicodeConverter : public VToUnicodeConverter
{
public:
	explicit XMacToUnicodeConverter(CharSet inCharSet);
	~XMacToUnicodeConverter() override;

	// The platform encoding of a character set; kTextEncodingUnknown for one that has none.
	static TextEncoding CharSetToTextEncoding(CharSet inCharSet);
	// The ICU name of a platform encoding; null when ICU does not carry it.
	static const char* TextEncodingToConverterName(TextEncoding inEncoding);

	bool IsValid() const override;
	bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
	             int32 inDestUnits, int32& outProducedUnits) override;

private:
	TextEncoding fEncoding;
	std::unique_ptr<ICUConverter> fConverter;
};

// UTF-16 to bytes of a platform character set.
class XMacFromUnicodeConverter : public VFromUnicodeConverter
{
public:
	explicit XMacFromUnicodeConverter(CharSet inCharSet);
	~XMacFromUnicodeConverter() override;

	bool IsValid() const override;
	bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest,
	             uint64 inDestBytes, uint64& outBytesProduced) override;
	// The longest byte sequence of one character of the set, so that ConvertRealloc's reserve
	// holds any text in one pass.
	int32 GetCharSize() const override;

private:
	TextEncoding fEncoding;
	std::unique_ptr<ICUConverter> fConverter;
};

} // namespace plim
