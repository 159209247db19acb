/*
 * Turns a character set number into an ICU converter and moves text between the set's bytes and
 * UTF-16. CharSetToTextEncoding packs a platform encoding into one integer,
 * TextEncodingToConverterName finds the ICU name for it and OpenConverter opens the converter.
 * Both constructors run this chain in their initialiser lists, so fEncoding must stay declared
 * ahead of fConverter. A break anywhere in the chain leaves fConverter null, which IsValid reports
 * and Convert answers with false. With a converter in place, Convert passes the work on and raises
 * an error when it fails.
 */
#include "XMacTextConverter.h"

#include <string>

#include "ICUConverter.h"
#include "VError.h"
#include "VString.h"

namespace plim
{

namespace
{

constexpr uint32 kBaseUnicodeDefault = 0x100;

// The Unicode formats of the platform encodings.
constexpr uint32 kFormatUTF16 = 0;
constexpr uint32 kFormatUTF7 = 1;
constexpr uint32 kFormatUTF8 = 2;
constexpr uint32 kFormatUTF32 = 3;

// The masks keep an oversized part from spilling into its neighbour. UTF-8 gives 0x100 | (2 << 26)
// = 0x08000100; UTF-16, whose format is 0, stays 0x100.
constexpr TextEncoding CreateTextEncoding(uint32 inBase, uint32 inVariant, uint32 inFormat)
{
	return (inBase & 0xFFFF) | ((inVariant & 0x3FF) << 16) | ((inFormat & 0x3F) << 26);
}
constexpr uint32 GetTextEncodingBase(TextEncoding inEncoding) { return inEncoding & 0xFFFF; }
// The format fills the top six bits of an unsigned value, so the shift alone isolates it:
// 0x08000100 >> 26 is 2.
constexpr uint32 GetTextEncodingFormat(TextEncoding inEncoding) { return inEncoding >> 26; }

} // namespace

struct MacCharSetMapEntry
{
	int32 fCharSet;
	uint32 fBase;
	uint32 fVariant;
	uint32 fFormat;
};

// The platform encoding of each code page, closed by {0, 0xFFFF}.
extern const MacCharSetMapEntry sMAC_CharSetMap[];
// The end marker sits in fBase because 0 is a real base, that of code page 100. The table cannot
// be read backwards, since sets share encodings: 102 and 114 both give 0x1D.
const MacCharSetMapEntry sMAC_CharSetMap[] = {
    {9, 0x600, 0, 0},    {10, 0xC02, 0, 0},   {100, 0x0, 0, 0},    {101, 0x500, 0, 0},  {102, 0x1D, 0, 0},
    {103, 0x501, 0, 0},  {104, 0x7, 0, 0},    {105, 0x502, 0, 0},  {106, 0x6, 0, 0},    {107, 0x503, 0, 0},
    {108, 0x23, 0, 0},   {109, 0x504, 0, 0},  {110, 0x4, 0, 0},    {111, 0x506, 0, 0},  {112, 0x5, 0, 0},
    {113, 0x505, 0, 0},  {114, 0x1D, 0, 0},   {115, 0x507, 0, 0},  {1000, 0xA01, 0, 0}, {1019, 0x420, 0, 0},
    {1001, 0x820, 0, 0}, {120, 0x1, 0, 0},    {1002, 0xA03, 0, 0}, {1003, 0x940, 0, 0}, {1004, 0xA02, 0, 0},
    {1005, 0x201, 0, 0}, {1006, 0x202, 0, 0}, {1007, 0x203, 0, 0}, {1008, 0x204, 0, 0}, {1009, 0x205, 0, 0},
    {1010, 0x206, 0, 0}, {1011, 0x207, 0, 0}, {1012, 0x208, 0, 0}, {1013, 0x209, 0, 0}, {1014, 0x20A, 0, 0},
    {1015, 0x20D, 0, 0}, {1018, 0x20F, 0, 0}, {1016, 0x421, 0, 0}, {1017, 0x630, 0, 0}, {116, 0x19, 0, 0},
    {117, 0x421, 0, 0},  {118, 0x2, 0, 0},    {119, 0x423, 0, 0},  {11, 0x400, 0, 0},   {4, 0x100, 0, 3},
    {0, 0xFFFF, 0, 0}};

TextEncoding XMacToUnicodeConverter::CharSetToTextEncoding(CharSet inCharSet)
{
	// The Unicode sets and the default export set are answered here, without the table, because
	// they share one base and differ only in the format.
	switch (inCharSet)
	{
	case VTC_DefaultTextExport:
		// The system's default character set on Linux.
		return CreateTextEncoding(kBaseUnicodeDefault, 0, kFormatUTF8);
	case VTC_UTF_16:
		return CreateTextEncoding(kBaseUnicodeDefault, 0, kFormatUTF16);
	case VTC_UTF_32:
		return CreateTextEncoding(kBaseUnicodeDefault, 0, kFormatUTF32);
	case VTC_UTF_8:
		return CreateTextEncoding(kBaseUnicodeDefault, 0, kFormatUTF8);
	case VTC_UTF_7:
		return CreateTextEncoding(kBaseUnicodeDefault, 0, kFormatUTF7);
	default:
		break;
	}
	// Only these sets may reach the table; any other number gets kTextEncodingUnknown without a
	// search.
	const bool mapped = inCharSet == VTC_US_ASCII || inCharSet == VTC_EBCDIC_037 || inCharSet == VTC_IBM437 ||
	                    (inCharSet >= 100 && inCharSet <= 120) || (inCharSet >= 1000 && inCharSet <= 1019);
	if (mapped)
	{
		// The loop has no other bound than the row with base 0xFFFF, so that row must stay last.
		for (const MacCharSetMapEntry* row = sMAC_CharSetMap; row->fBase != 0xFFFF; ++row)
			if (row->fCharSet == inCharSet)
				return CreateTextEncoding(row->fBase, row->fVariant, row->fFormat);
	}
	return kTextEncodingUnknown;
}

const char* XMacToUnicodeConverter::TextEncodingToConverterName(TextEncoding inEncoding)
{
	const uint32 base = GetTextEncodingBase(inEncoding);
	// The variant bits are not looked at, here or below; the base decides, and for Unicode the
	// format as well.
	if (base == kBaseUnicodeDefault)
	{
		switch (GetTextEncodingFormat(inEncoding))
		{
		// The byte order is spelled out in the name, so ICU does not look for a byte order mark to
		// choose it.
		case kFormatUTF16:
			return "UTF-16LE";
		case kFormatUTF7:
			return "UTF-7";
		case kFormatUTF8:
			return "UTF-8";
		case kFormatUTF32:
			return "UTF-32LE";
		default:
			return nullptr;
		}
	}
	// The range check keeps the index within the ten names: 0x201 gives index 0 and 0x20A index 9.
	// Code page 1009 has base 0x205, so index 4, "ISO-8859-5".
	if (base >= 0x201 && base <= 0x20A)
	{
		static const char* const kLatin[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
		                                     "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8",
		                                     "ISO-8859-9", "ISO-8859-10"};
		return kLatin[base - 0x201];
	}
	switch (base)
	{
	case 0x0:
		return "macintosh";
	case 0x6:
		return "x-mac-greek";
	case 0x7:
		return "x-mac-cyrillic";
	case 0x1D:
		return "x-mac-ce";
	case 0x23:
		return "x-mac-turkish";
	// ICU carries no table of Mac Japanese (0x1), traditional Chinese (0x2), Arabic (0x4),
	// Hebrew (0x5) or simplified Chinese (0x19).
	case 0x20D:
		return "ISO-8859-13";
	case 0x20F:
		return "ISO-8859-15";
	case 0x400:
		return "ibm-437";
	case 0x420:
		return "windows-31j";
	case 0x421:
		return "windows-936";
	case 0x423:
		return "windows-950";
	case 0x500:
		return "windows-1252";
	case 0x501:
		return "windows-1250";
	case 0x502:
		return "windows-1251";
	case 0x503:
		return "windows-1253";
	case 0x504:
		return "windows-1254";
	case 0x505:
		return "windows-1255";
	case 0x506:
		return "windows-1256";
	case 0x507:
		return "windows-1257";
	case 0x600:
		return "US-ASCII";
	case 0x630:
		return "GB_2312-80";
	case 0x820:
		return "ISO-2022-JP";
	case 0x940:
		return "EUC-KR";
	case 0xA01:
		return "Shift_JIS";
	case 0xA02:
		return "KOI8-R";
	case 0xA03:
		return "Big5";
	case 0xC02:
		return "ibm-37";
	// kTextEncodingUnknown ends here too, as its base is 0xFFFF.
	default:
		return nullptr;
	}
}

namespace
{

// Null stands for both failures, an encoding without an ICU name and a name that ICU cannot open,
// so callers need only one test.
std::unique_ptr<ICUConverter> OpenConverter(TextEncoding inEncoding)
{
	const char* name = XMacToUnicodeConverter::TextEncodingToConverterName(inEncoding);
	if (name == nullptr)
		return nullptr;
	auto converter = std::make_unique<ICUConverter>(name);
	if (!converter->IsValid())
		return nullptr;
	return converter;
}

// Puts ICU's name for the status into the error text, so that the cause stays visible behind the
// general VE_CONVERSION_FAILED.
void ThrowPlatformError(int32 inStatus)
{
	VString text("conversion failed (");
	text.AppendCString(ICUConverter::GetStatusName(inStatus));
	text.AppendCString(").");
	_ThrowError(VE_CONVERSION_FAILED, &text);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// To Unicode

XMacToUnicodeConverter::XMacToUnicodeConverter(CharSet inCharSet)
    : fEncoding(CharSetToTextEncoding(inCharSet)), fConverter(OpenConverter(fEncoding))
{
}

// Defined here because the header only declares ICUConverter, and unique_ptr needs the complete
// type to delete it.
XMacToUnicodeConverter::~XMacToUnicodeConverter() = default;

bool XMacToUnicodeConverter::IsValid() const { return fConverter != nullptr; }

bool XMacToUnicodeConverter::Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed,
                                     UniChar* outDest, int32 inDestUnits, int32& outProducedUnits)
{
	// The counts are zeroed before the first return, so a caller may read them even when the
	// converter is invalid.
	outBytesConsumed = 0;
	outProducedUnits = 0;
	if (fConverter == nullptr)
		return false;
	int32 status = 0;
	if (!fConverter->ToUnicode(static_cast<const uint8*>(inSource), inSourceBytes, outBytesConsumed, outDest,
	                           inDestUnits, outProducedUnits, status))
	{
		ThrowPlatformError(status);
		// The converter may have counted part of the text before it failed; a failed call reports
		// no progress at all.
		outBytesConsumed = 0;
		outProducedUnits = 0;
		return false;
	}
	return true;
}

// ---------------------------------------------------------------------------------------------
// From Unicode

XMacFromUnicodeConverter::XMacFromUnicodeConverter(CharSet inCharSet)
    : fEncoding(XMacToUnicodeConverter::CharSetToTextEncoding(inCharSet)),
      fConverter(OpenConverter(fEncoding))
{
}

XMacFromUnicodeConverter::~XMacFromUnicodeConverter() = default;

bool XMacFromUnicodeConverter::IsValid() const { return fConverter != nullptr; }

bool XMacFromUnicodeConverter::Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed,
                                       void* outDest, uint64 inDestBytes, uint64& outBytesProduced)
{
	outUnitsConsumed = 0;
	outBytesProduced = 0;
	if (fConverter == nullptr)
		return false;
	int32 status = 0;
	if (!fConverter->FromUnicode(inSource, inUnits, outUnitsConsumed, static_cast<uint8*>(outDest),
	                             inDestBytes, outBytesProduced, status))
	{
		// Failure works as in the other direction: the error is raised, both counts go back to
		// zero and the caller gets false. Units already written to outDest are not cleared.
		ThrowPlatformError(status);
		outUnitsConsumed = 0;
		outBytesProduced = 0;
		return false;
	}
	return true;
}

int32 XMacFromUnicodeConverter::GetCharSize() const
{
	// Without a converter there is no set to ask, and 2 keeps the size usable for a caller that
	// multiplies by it.
	return fConverter != nullptr ? fConverter->GetMaxCharSize() : 2;
}

} // namespace plim
