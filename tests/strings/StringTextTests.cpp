// Text forms of strings: XML escaping and unescaping, the XML attribute form, JSON escaping with
// its option bits and the lenient reading, the small recognisers, Base64, byte blocks with
// byte-order marks, the scoped C-string converter and the platform strings.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VMemoryBuffer.h"
#include "VString.h"
#include "StringTestSupport.h"

using namespace plim;
using plim::test::Units;

namespace {

VString Make(const std::u16string& inUnits)
{
	VString text;
	text.FromUniString(inUnits.data(), int32(inUnits.size()));
	return text;
}

// A text, the options of a JSON form, and the text expected.
struct OptionsCase
{
	std::u16string fText;
	uint32 fOptions;
	std::u16string fExpected;
};

}  // namespace

TEST(StringText, TranscodeToXML)
{
	VString text(u"a<b & \"c\"\t\x01'>");
	text.TranscodeToXML(false);
	EXPECT_EQ(Units(text), u"a&lt;b &amp; &quot;c&quot;\t\x01&apos;&gt;");

	text = Make(u"\x01\t\n\r\x7F\u00E9x");
	text.TranscodeToXML(true);
	EXPECT_EQ(Units(text), u"&#x01;\t\n\r&#x7F;\u00E9x");

	// The text after an embedded 0 unit is kept.
	text = Make(std::u16string(u"a\0<b", 4));
	text.TranscodeToXML(false);
	EXPECT_EQ(Units(text), std::u16string(u"a\0&lt;b", 7));
	text = Make(std::u16string(u"a\0<", 3));
	text.TranscodeToXML(true);
	EXPECT_EQ(Units(text), u"a&#x00;&lt;");

	// Nothing to escape: the buffer is not touched.
	VString plain(u"nothing to escape here, at all");
	const UniChar* before = plain.GetCPointer();
	plain.TranscodeToXML(true);
	EXPECT_EQ(plain.GetCPointer(), before);
}

TEST(StringText, TranscodeFromXML)
{
	struct Case
	{
		std::u16string fText;
		std::u16string fExpected;
	};
	const Case kCases[] = {
		{u"a&lt;b &amp; &quot;c&quot;&apos;&gt;", u"a<b & \"c\"'>"},
		{u"&#x41;&#x0041;&#xe9;", u"A\u0041\u00E9"},
		{u"&#x1F600;", u"\U0001F600"},
		{u"&#x10FFFF;", u"\U0010FFFF"},
		{u"&#x;", u"&#x;"},
		{u"& lone", u"& lone"},
		{u"&#x0;", u"&#x0;"},
		{u"&#x110000;", u"&#x110000;"},
		{u"&#x4G;", u"&#x4G;"},
		{u"&#x41", u"&#x41"},
		{u"&am", u"&am"},
		{u"&#65;", u"&#65;"},
		{std::u16string(u"a\0&amp;b", 8), std::u16string(u"a\0&b", 4)},
	};
	for (const Case& c : kCases)
	{
		VString text = Make(c.fText);
		text.TranscodeFromXML();
		EXPECT_EQ(Units(text), c.fExpected);
	}

	// Escaping then unescaping gives the text back.
	const std::u16string original(u"<a href=\"x\">&'\x01\x7F\U0001F600</a>");
	VString text = Make(original);
	text.TranscodeToXML(true);
	text.TranscodeFromXML();
	EXPECT_EQ(Units(text), original);
}

TEST(StringText, XMLAttributeFormReadsBackAsWritten)
{
	// TAB, LF and CR as references (an XML reader would turn them into spaces); what XML cannot
	// hold is dropped: other control units, U+FFFE, U+FFFF and lone surrogates.
	const VString text = Make(u"a\tb\nc\rd\x01" u"e\uFFFEf\uFFFF\xD800g\xDC00h\"<&\U0001F600");
	VString xml;
	text.GetXMLString(xml, 1);
	EXPECT_EQ(Units(xml), u"a&#x09;b&#x0A;c&#x0D;defgh&quot;&lt;&amp;\U0001F600");

	const VString holdable = Make(u" tab\there\r\nline 'q' \"d\" <&> \u00E9\U0001F600 ");
	holdable.GetXMLString(xml);
	VString back;
	EXPECT_TRUE(back.FromXMLString(xml));
	EXPECT_EQ(Units(back), Units(holdable));

	// A text without anything to escape is shared, not copied.
	const VString plain(u"just words, long enough for a heap buffer");
	plain.GetXMLString(xml);
	EXPECT_EQ(xml.GetCPointer(), plain.GetCPointer());
}

TEST(StringText, GetJSONStringWithEachOption)
{
	const OptionsCase kCases[] = {
		{u"a\"b", 0x001, u"\"a\\\"b\""},
		{u"a\"b", 0x000, u"a\\\"b"},
		{u"\x1F", 0x000, u"\\u001F"},
		{u"\b\t\n\f\r\\/", 0x000, u"\\b\\t\\n\\f\\r\\\\/"},
		{std::u16string(u"\0\x7F\u00E9", 3), 0x000, u"\\u0000\\u007F\u00E9"},
		{u"&'", 0x400, u"\\u0026\\u0027"},
		{u"&'", 0x401, u"\"\\u0026\\u0027\""},
		{u"&'", 0x000, u"&'"},
		{u"a\"b\n", 0x011, u"\"a\"b\n\""},
		{u"a\"b\n", 0x010, u"a\"b\n"},
		{u"", 0x001, u"\"\""},
		{u"", 0x000, u""},
	};
	for (const OptionsCase& c : kCases)
	{
		VString target(u"previous");
		EXPECT_EQ(Make(c.fText).GetJSONString(target, c.fOptions), VE_OK);
		EXPECT_EQ(Units(target), c.fExpected) << "options " << c.fOptions;
	}

	// The target may be the string itself.
	VString self(u"say \"hi\"");
	self.GetJSONString(self, 0x001);
	EXPECT_EQ(Units(self), u"\"say \\\"hi\\\"\"");
}

TEST(StringText, FromJSONStringIsLenient)
{
	const OptionsCase kCases[] = {
		{u"\\u0041\\n", 0, u"A\n"},
		{u"\\x\\\"\\/\\\\", 0, u"x\"/\\"},
		{u"\\b\\f\\r\\t", 0, u"\b\f\r\t"},
		{u"abc\\", 0, u"abc"},
		{u"\\uD83D\\uDE00", 0, u"\U0001F600"},
		{u"\\u00e9", 0, u"\u00E9"},
		// An invalid \u escape gives U+FFFD, never a 0 unit; reading goes on after the digits.
		{u"\\u12G4", 0, u"\uFFFDG4"},
		{u"\\uZZZZ", 0, u"\uFFFDZZZZ"},
		{u"end\\u12", 0, u"end\uFFFD"},
		{u"end\\u", 0, u"end\uFFFD"},
		{u"\\u0000", 0, std::u16string(1, u'\0')},
		{u"raw\\n", 0x010, u"raw\\n"},
	};
	for (const OptionsCase& c : kCases)
	{
		VString text(true);
		EXPECT_EQ(text.FromJSONString(Make(c.fText), c.fOptions), VE_OK);
		EXPECT_EQ(Units(text), c.fExpected);
		EXPECT_FALSE(text.IsNull());
	}

	// Writing then reading gives the text back, every control unit included.
	std::u16string all;
	for (UniChar u = 0; u < 0x80; ++u)
		all.push_back(u);
	all += u"\u00E9\U0001F600&'";
	VString json;
	Make(all).GetJSONString(json, 0x400);
	VString back;
	back.FromJSONString(json, 0);
	EXPECT_EQ(Units(back), all);

	// Reading into the string that holds the text.
	VString self(u"a\\tb");
	self.FromJSONString(self, 0);
	EXPECT_EQ(Units(self), u"a\tb");
}

TEST(StringText, CleanJSNameAndDateShapes)
{
	VString name;
	VString(u"9lives-x").GetCleanJSName(name);
	EXPECT_EQ(Units(name), u"_9livesx");
	VString(u"$ok_\u00E9 go").GetCleanJSName(name);
	EXPECT_EQ(Units(name), u"$ok_go");
	VString().GetCleanJSName(name);
	EXPECT_TRUE(name.IsEmpty());

	struct Case
	{
		const char16_t* fText;
		bool fISO;
		bool fNonAmbiguous;
	};
	const Case kCases[] = {
		{u"2024-02-30", true, false},		{u"2024-2-30", false, false},	   {u"2024/02/30", false, false},
		{u"!!2024-02-30!!", false, true},	{u"!!2024-02-30!", false, false}, {u"!?2024-02-30!!", false, false},
		{u"2024-02-3x", false, false},		{u"", false, false},
	};
	for (const Case& c : kCases)
	{
		EXPECT_EQ(VString(c.fText).IsISODate(), c.fISO) << Units(VString(c.fText)).size();
		EXPECT_EQ(VString(c.fText).IsNonAmbigousDate(), c.fNonAmbiguous);
	}
}

TEST(StringText, Base64)
{
	VString text(u"unchanged");
	EXPECT_FALSE(text.EncodeBase64("x", 0));
	EXPECT_EQ(Units(text), u"unchanged");
	EXPECT_TRUE(text.EncodeBase64("hello", 5));
	EXPECT_EQ(Units(text), u"aGVsbG8=");

	VString accented(u"\u00E9t\u00E9");
	EXPECT_TRUE(accented.EncodeBase64(VTC_UTF_8));
	EXPECT_EQ(Units(accented), u"w6l0w6k=");
	EXPECT_TRUE(accented.DecodeBase64(VTC_UTF_8));
	EXPECT_EQ(Units(accented), u"\u00E9t\u00E9");

	VString empty;
	EXPECT_TRUE(empty.EncodeBase64(VTC_UTF_8));
	EXPECT_TRUE(empty.DecodeBase64(VTC_UTF_8));
	EXPECT_TRUE(empty.IsEmpty());

	// Lenient: white space inside the text is ignored.
	VMemoryBuffer<> bytes;
	EXPECT_TRUE(VString(u"aGVs\r\n bG8=").DecodeBase64(bytes));
	ASSERT_EQ(bytes.GetDataSize(), 5u);
	EXPECT_EQ(std::memcmp(bytes.GetDataPtr(), "hello", 5), 0);

	// A unit above 127 fails and leaves the text.
	VString wide(u"aGVs\u00E9bG8=");
	EXPECT_FALSE(wide.DecodeBase64(VTC_UTF_8));
	EXPECT_EQ(Units(wide), u"aGVs\u00E9bG8=");
}

TEST(StringText, BlocksWithByteOrderMarks)
{
	VString text;
	const char utf8[] = "\xEF\xBB\xBFh\xC3\xA9";
	EXPECT_EQ(text.FromBlockWithOptionalBOM(utf8, 6, VTC_ISO_8859_1), VTC_UTF_8);
	EXPECT_EQ(Units(text), u"h\u00E9");

	const char utf16be[] = "\xFE\xFF\x00h\x00i";
	EXPECT_EQ(text.FromBlockWithOptionalBOM(utf16be, 6, VTC_UTF_8), VTC_UTF_16_BIGENDIAN);
	EXPECT_EQ(Units(text), u"hi");

	EXPECT_EQ(text.FromBlockWithOptionalBOM("plain", 5, VTC_UTF_8), VTC_UTF_8);
	EXPECT_EQ(Units(text), u"plain");
	EXPECT_EQ(text.FromBlockWithOptionalBOM("", 0, VTC_UTF_8), VTC_UTF_8);
	EXPECT_TRUE(text.IsEmpty());
}

// Half a UTF-16 unit at the end of a block is not dropped: it stands for one replacement
// character, in the machine's order as in the swapped one, whether the block replaces the text or
// is appended to it.
TEST(StringText, BlocksMarkAnOddUTF16Byte)
{
	const UniChar units[] = {u'h', u'i', 0};
	VString text("ab");
	text.AppendBlock(units, 5, VTC_UTF_16);
	EXPECT_EQ(Units(text), u"abhi\uFFFD");
	text.AppendBlock(units, 1, VTC_UTF_16);
	EXPECT_EQ(Units(text), u"abhi\uFFFD\uFFFD");
	text.AppendBlock(units, 4, VTC_UTF_16);
	EXPECT_EQ(Units(text), u"abhi\uFFFD\uFFFDhi");

	VString swapped;
	swapped.AppendBlock("\0h\0", 3, VTC_UTF_16_BIGENDIAN);
	EXPECT_EQ(Units(swapped), u"h\uFFFD");

	// The same blocks replacing a text give what appending them to an empty one gives.
	struct Case
	{
		const void* fBytes;
		size_t fSize;
		CharSet fCharSet;
		const char16_t* fUnits;
	};
	const Case cases[] = {
	    {units, 5, VTC_UTF_16, u"hi\uFFFD"},
	    {units, 1, VTC_UTF_16, u"\uFFFD"},
	    {units, 4, VTC_UTF_16, u"hi"},
	    {units, 0, VTC_UTF_16, u""},
	    {"\0h\0", 3, VTC_UTF_16_BIGENDIAN, u"h\uFFFD"},
	};
	for (const Case& c : cases)
	{
		VString replaced("old text");
		replaced.FromBlock(c.fBytes, c.fSize, c.fCharSet);
		EXPECT_EQ(Units(replaced), c.fUnits) << c.fSize;
		VString appended;
		appended.AppendBlock(c.fBytes, c.fSize, c.fCharSet);
		EXPECT_EQ(Units(appended), Units(replaced)) << c.fSize;
		EXPECT_EQ(Units(VString(c.fBytes, c.fSize, c.fCharSet)), c.fUnits) << c.fSize;
	}

	// After a byte-order mark in the machine's order as well.
	const UniChar marked[] = {0xFEFF, u'h', u'i'};
	VString markedText;
	EXPECT_EQ(markedText.FromBlockWithOptionalBOM(marked, 5, VTC_UTF_8), VTC_UTF_16);
	EXPECT_EQ(Units(markedText), u"h\uFFFD");
}

TEST(StringText, ToBlockWithPrefixAndTerminator)
{
	uint8 bytes[16];
	std::memset(bytes, 0xAA, sizeof(bytes));
	EXPECT_EQ(VString(u"abc").ToBlock(bytes, 10, VTC_UTF_8, true, true), 3u);
	const uint8 expected[] = {3, 'a', 'b', 'c', 0, 0xAA};
	EXPECT_EQ(std::memcmp(bytes, expected, sizeof(expected)), 0);

	// Only what fits is written; the terminator always has its room.
	std::memset(bytes, 0xAA, sizeof(bytes));
	EXPECT_EQ(VString(u"abc").ToBlock(bytes, 3, VTC_UTF_8, true, true), 1u);
	const uint8 cut[] = {1, 'a', 0, 0xAA};
	EXPECT_EQ(std::memcmp(bytes, cut, sizeof(cut)), 0);

	// UTF-16: a 16-bit unit count and a 16-bit terminator.
	std::memset(bytes, 0xAA, sizeof(bytes));
	EXPECT_EQ(VString(u"hi").ToBlock(bytes, 16, VTC_UTF_16, true, true), 4u);
	const uint8 wide[] = {2, 0, 'h', 0, 'i', 0, 0, 0, 0xAA};
	EXPECT_EQ(std::memcmp(bytes, wide, sizeof(wide)), 0);

	// A text too long for its one-byte count is written as an empty one.
	std::vector<uint8> big(400, 0xAA);
	const VString longText(std::u16string(300, u'x').c_str());
	EXPECT_EQ(longText.ToBlock(big.data(), big.size(), VTC_UTF_8, true, true), 0u);
	EXPECT_EQ(big[0], 0);
	EXPECT_EQ(big[1], 0);
	EXPECT_EQ(longText.ToBlock(big.data(), big.size(), VTC_UTF_8, false, false), 300u);

	// A buffer without room for the prefix and the terminator gets nothing.
	std::memset(bytes, 0xAA, sizeof(bytes));
	EXPECT_EQ(VString(u"abc").ToBlock(bytes, 1, VTC_UTF_8, true, true), 0u);
	EXPECT_EQ(bytes[0], 0xAA);
}

TEST(StringText, StringConverterGivesTerminatedCStrings)
{
	const StStringConverter<char> shortText(VString(u"h\u00E9llo"), VTC_UTF_8);
	EXPECT_TRUE(shortText.IsOK());
	EXPECT_EQ(shortText.GetSize(), 6u);
	EXPECT_STREQ(shortText.GetCPointer(), "h\xC3\xA9llo");

	// A text beyond the inline buffer goes to the heap, still terminated.
	const std::string ascii(600, 'q');
	const StStringConverter<char> longText(VString(ascii.c_str()), VTC_UTF_8);
	EXPECT_TRUE(longText.IsOK());
	ASSERT_EQ(longText.GetSize(), 600u);
	EXPECT_EQ(std::string(longText.GetCPointer()), ascii);

	// The converter can be used again; line endings are rewritten first unless the mode is 1.
	StStringConverter<char> lines(VString(u"a\rb\r\nc"), VTC_UTF_8, eCRM_LF);
	EXPECT_STREQ(lines.GetCPointer(), "a\nb\nc");
	lines.ConvertString(VString(u"x\ny"));
	EXPECT_STREQ(lines.GetCPointer(), "x\ny");
	EXPECT_EQ(lines.GetSize(), 3u);
	const StStringConverter<char> kept(VString(u"a\rb"), VTC_UTF_8, eCRM_NONE);
	EXPECT_STREQ(kept.GetCPointer(), "a\rb");

	// A set that nothing converts gives an empty C string and IsOK() false.
	const StStringConverter<char> failed(VString(u"text"), VTC_UNKNOWN);
	EXPECT_FALSE(failed.IsOK());
	EXPECT_EQ(failed.GetSize(), 0u);
	EXPECT_STREQ(failed.GetCPointer(), "");
}

TEST(StringText, PlatformStringsAreUTF8)
{
	VString text(u"kept");
	text.MAC_FromCFString(static_cast<const char*>(nullptr));
	EXPECT_EQ(Units(text), u"kept");
	text.MAC_FromCFString("caf\xC3\xA9 \xF0\x9F\x98\x80");
	EXPECT_EQ(Units(text), u"caf\u00E9 \U0001F600");
	EXPECT_EQ(text.MAC_RetainCFStringCopy(), std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"));
	text.MAC_FromCFString(std::string("a\0b", 3));
	EXPECT_EQ(Units(text), std::u16string(u"a\0b", 3));
	EXPECT_EQ(VString().MAC_RetainCFStringCopy(), std::string());
}

TEST(StringText, UTF8HelpersConvertEveryUnit)
{
	// Lone surrogates are written as their own three bytes, as the converter writes them.
	const struct
	{
		const char* fName;
		std::u16string fText;
		std::string fBytes;
	} encoded[] = {
		{"empty", u"", ""},
		{"pair and accent", u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
		{"embedded zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
		{"lone low surrogate", u"a\xDC00" u"b", "a\xED\xB0\x80" "b"},
		{"high surrogate before a letter", u"\xD83D" u"A", "\xED\xA0\xBD" "A"},
	};
	for (const auto& c : encoded)
	{
		const VString text(c.fText.data(), c.fText.size() * 2, VTC_UTF_16);
		EXPECT_EQ(ToUTF8(text), c.fBytes) << c.fName;
		EXPECT_EQ(ToUTF8(text), text.MAC_RetainCFStringCopy()) << c.fName;
	}

	// Bytes that are not UTF-8 each become U+FFFD; a zero byte is kept.
	const struct
	{
		const char* fName;
		std::string fBytes;
		std::u16string fText;
	} decoded[] = {
		{"empty", "", u""},
		{"pair", "x\xF0\x9F\x98\x80", u"x\U0001F600"},
		{"invalid byte", "a\xFF" "b", u"a\uFFFDb"},
		{"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
		{"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
	};
	for (const auto& c : decoded)
	{
		EXPECT_EQ(Units(FromUTF8(c.fBytes)), c.fText) << c.fName;
		EXPECT_EQ(Units(FromUTF8(c.fBytes.data(), c.fBytes.size())), c.fText) << c.fName;
	}
	EXPECT_FALSE(FromUTF8(std::string()).IsNull());
}
