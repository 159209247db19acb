// Every Unicode character set through the registry, both ways, with and without its byte-order
// mark, and the name and number look-ups of the character-set table.

#include <gtest/gtest.h>

#include "ConverterTestSupport.h"

using namespace plim;
using namespace convtest;

namespace
{

// a, e acute, the euro sign and a character beyond the BMP (a surrogate pair).
const std::u16string kSample = u"a\u00e9\u20ac\U0001F600";

struct UnicodeCase
{
	const char* fName;
	CharSet fCharSet;
	Bytes fBytes; // kSample in that form
	bool fHasBOM;
};

const UnicodeCase kUnicodeCases[] = {
    {"UTF-8", VTC_UTF_8, {0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, true},
    {"UTF-16", VTC_UTF_16, {0x61, 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}, true},
    {"UTF-16BE", VTC_UTF_16_BIGENDIAN, {0, 0x61, 0, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00}, true},
    {"UTF-32", VTC_UTF_32, {0x61, 0, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0x00}, true},
    {"UTF-32BE",
     VTC_UTF_32_BIGENDIAN,
     {0, 0, 0, 0x61, 0, 0, 0, 0xE9, 0, 0, 0x20, 0xAC, 0x00, 0x01, 0xF6, 0x00},
     true},
    // 32-bit units holding UTF-16 units: the pair stays two units.
    {"raw 32-bit",
     VTC_UTF_32_RAW,
     {0x61, 0, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0, 0x3D, 0xD8, 0, 0, 0x00, 0xDE, 0, 0},
     false},
    {"raw 32-bit big-endian",
     VTC_UTF_32_RAW_BIGENDIAN,
     {0, 0, 0, 0x61, 0, 0, 0, 0xE9, 0, 0, 0x20, 0xAC, 0, 0, 0xD8, 0x3D, 0, 0, 0xDE, 0x00},
     false},
    // UTF-7 is served by the platform converters.
    {"UTF-7", VTC_UTF_7, {'a', '+', 'A', 'O', 'k', 'g', 'r', 'N', 'g', '9', '3', 'g', 'A', '-'}, false},
};

} // namespace

TEST(ConverterUnicode, EveryFormConvertsBothWaysWithAndWithoutByteOrderMark)
{
	for (const UnicodeCase& c : kUnicodeCases)
	{
		SCOPED_TRACE(c.fName);
		Bytes encoded;
		ASSERT_TRUE(EncodeAll(c.fCharSet, kSample, encoded));
		EXPECT_EQ(encoded, c.fBytes);

		std::u16string decoded;
		EXPECT_TRUE(DecodeAll(c.fCharSet, c.fBytes, decoded));
		EXPECT_EQ(decoded, kSample);

		// The bounded form gives the same bytes.
		Bytes bounded(64, 0);
		int32 unitsConsumed = 0;
		uint64 bytesProduced = 0;
		EXPECT_TRUE(VTextConverters::Get()->ConvertFromVString(VString(kSample.c_str()), unitsConsumed,
		                                                       bounded.data(), bounded.size(), bytesProduced,
		                                                       c.fCharSet));
		EXPECT_EQ(unitsConsumed, int32(kSample.size()));
		EXPECT_EQ(Bytes(bounded.begin(), bounded.begin() + std::ptrdiff_t(bytesProduced)), c.fBytes);

		uint64 markSize = 99;
		const uint8* mark = VTextConverters::GetBOMForCharSet(c.fCharSet, markSize);
		if (!c.fHasBOM)
		{
			EXPECT_EQ(mark, nullptr);
			EXPECT_EQ(markSize, 0u);
			CharSet found = VTC_US_ASCII;
			EXPECT_FALSE(VTextConverters::ParseBOM(c.fBytes.data(), c.fBytes.size(), nullptr, &found));
			EXPECT_EQ(found, VTC_UNKNOWN);
			continue;
		}
		// With the mark: the mark tells the set, and the rest decodes to the text.
		ASSERT_NE(mark, nullptr);
		const Bytes marked = Concat(Bytes(mark, mark + markSize), c.fBytes);
		uint64 parsedSize = 0;
		CharSet parsed = VTC_UNKNOWN;
		ASSERT_TRUE(VTextConverters::ParseBOM(marked.data(), marked.size(), &parsedSize, &parsed));
		EXPECT_EQ(parsed, c.fCharSet);
		EXPECT_EQ(parsedSize, markSize);
		EXPECT_TRUE(
		    DecodeAll(parsed, Bytes(marked.begin() + std::ptrdiff_t(parsedSize), marked.end()), decoded));
		EXPECT_EQ(decoded, kSample);
		// Left in, the mark decodes as U+FEFF in front of the text.
		EXPECT_TRUE(DecodeAll(c.fCharSet, marked, decoded));
		EXPECT_EQ(decoded, u"\uFEFF" + kSample);
	}
}

TEST(ConverterUnicode, DefaultCharSetIsUTF8AndShared)
{
	VTextConverters* registry = VTextConverters::Get();
	VToUnicodeConverter* to = registry->RetainToUnicodeConverter(VTC_DefaultTextExport);
	VFromUnicodeConverter* from = registry->RetainFromUnicodeConverter(VTC_DefaultTextExport);
	ASSERT_TRUE(to->IsValid());
	ASSERT_TRUE(from->IsValid());
	// One shared pair: a second request hands out the same converters.
	VToUnicodeConverter* again = registry->RetainToUnicodeConverter(VTC_DefaultTextExport);
	EXPECT_EQ(again, to);
	again->Release();
	to->Release();
	from->Release();

	Bytes encoded;
	ASSERT_TRUE(EncodeAll(VTC_DefaultTextExport, kSample, encoded));
	EXPECT_EQ(encoded, kUnicodeCases[0].fBytes);
	std::u16string decoded;
	EXPECT_TRUE(DecodeAll(VTC_DefaultTextExport, encoded, decoded));
	EXPECT_EQ(decoded, kSample);
}

TEST(ConverterUnicode, NameAndNumberLookUps)
{
	VTextConverters* registry = VTextConverters::Get();
	struct NameCase
	{
		const char* fName;
		CharSet fCharSet;
		int32 fMIB;
	};
	const NameCase cases[] = {
	    {"utf-8", VTC_UTF_8, 106},
	    {"UTF-32BE", VTC_UTF_32_BIGENDIAN, 1018},
	    {"ucs-4le", VTC_UTF_32, 1019},
	    {"windows-1252", VTC_Win32Ansi, 2252},
	    {"MACINTOSH", VTC_MacOSAnsi, 2027},
	    {"Shift-JIS", VTC_ShiftJIS, 17},
	    {"ISO_8859-1:1987", VTC_ISO_8859_1, 4},
	    {"latin-9", VTC_ISO_8859_15, 111},
	    {"x-mac-ce", VTC_MacCentralEurRoman, 1250},
	    {"x-mac-chinesesimp", VTC_GB2312, 2025},
	    {"GBK", VTC_WinSimplifiedChinese, 113},
	    {"utf8", VTC_UNKNOWN, 0},
	    {"", VTC_UNKNOWN, 0},
	};
	for (const NameCase& c : cases)
	{
		SCOPED_TRACE(c.fName);
		EXPECT_EQ(registry->GetCharSetFromName(VString(c.fName)), c.fCharSet);
		EXPECT_EQ(registry->GetMIBEnumFromName(VString(c.fName)), c.fMIB);
	}

	// The first row of an id gives its name and its number.
	struct IdCase
	{
		CharSet fCharSet;
		const char16_t* fName;
		int32 fMIB;
	};
	const IdCase ids[] = {
	    {VTC_UTF_32, u"UCS4", 1017},
	    {VTC_UTF_16, u"UTF-16", 1015},
	    {VTC_UTF_16_BIGENDIAN, u"UTF-16BE", 1013},
	    {VTC_US_ASCII, u"US-ASCII", 3},
	    {VTC_MacBaltic, u"x-mac-ce", 1257},
	    {VTC_MacSimplifiedChinese, u"x-mac-chinesesimp", 2025},
	    {VTC_UTF_32_RAW, u"", 0},
	    {VTC_MacTraditionalChinese, u"", 0},
	    {VTC_DefaultTextExport, u"", 0},
	};
	for (const IdCase& c : ids)
	{
		SCOPED_TRACE(int(c.fCharSet));
		VString name("stale");
		registry->GetNameFromCharSet(c.fCharSet, name);
		EXPECT_EQ(Units(name), c.fName);
		EXPECT_EQ(registry->GetMIBEnumFromCharSet(c.fCharSet), c.fMIB);
	}

	// Numbers shared by several ids find the first row.
	EXPECT_EQ(registry->GetCharSetFromMIBEnum(2025), VTC_GB2312);
	EXPECT_EQ(registry->GetCharSetFromMIBEnum(1019), VTC_UTF_32);
	VString name("stale");
	registry->GetNameFromMIBEnum(17, name);
	EXPECT_EQ(Units(name), u"Shift_JIS");
	registry->GetNameFromMIBEnum(0, name);
	EXPECT_TRUE(name.IsEmpty());
}
