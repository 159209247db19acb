// The Unicode converters both ways (valid and ill-formed input), the registry's converters,
// its name and number lookups, and byte-order marks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMemory.h"
#include "VString.h"
#include "VTextConverter.h"
#include "ConverterTestSupport.h"

using namespace plim;
using convtest::Bytes;
using convtest::Units;
using convtest::Decode;
using convtest::Decoded;
using convtest::Encode;
using convtest::Encoded;

// Feeds byte lists and UTF-16 strings to the converters and checks the text or bytes produced, the
// input consumed and the result flag. Decode and Encode from the support header do most of this,
// with an optional last argument that limits the room in the destination; a few tests call a
// converter directly to reach null destinations or wide input. The consumed count matters as much
// as the output, because it tells a caller where to resume when a character is cut or does not
// fit. The later tests go through the shared VTextConverters registry, where a converter obtained
// by a Retain call has to be released by the test.
TEST(TextConverterUTF8, DecodesWellFormedAndReplacesIllFormedSequences)
{
	struct Case
	{
		const char* fName;
		Bytes fBytes;
		std::u16string fExpected;
		// Bytes taken, counting the replaced ones. It is below the input size when the input ends
		// inside a sequence that more bytes could still complete.
		uint64 fConsumed;
	};
	// A replacement stands for the longest valid start of a sequence, not for a fixed number of
	// bytes. E2 82 before 'A' is a good start, so both bytes give one U+FFFD; in E0 80 AF the 80
	// cannot follow E0, so the three bytes give three.
	const Case cases[] = {
		{"ascii", {'a', 'b'}, u"ab", 2},
		{"two bytes", {0xC3, 0xA9}, u"\u00e9", 2},
		{"three bytes", {0xE2, 0x82, 0xAC}, u"\u20ac", 3},
		{"four bytes give a pair", {0xF0, 0x9F, 0x98, 0x80}, u"\xD83D\xDE00", 4},
		{"last code point", {0xF4, 0x8F, 0xBF, 0xBF}, u"\xDBFF\xDFFF", 4},
		{"overlong two bytes", {0xC0, 0xAF, 'x'}, u"\uFFFD\uFFFDx", 3},
		{"overlong three bytes", {0xE0, 0x80, 0xAF}, u"\uFFFD\uFFFD\uFFFD", 3},
		{"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, u"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
		{"surrogate code point", {0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD", 3},
		{"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
		{"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", 5},
		{"bad continuation", {0xE2, 0x28, 0xA1}, u"\uFFFD(\uFFFD", 3},
		{"truncated then ascii", {0xE2, 0x82, 'A'}, u"\uFFFDA", 3},
		{"stray continuation", {0x80, 'a'}, u"\uFFFDa", 2},
		{"cut at the end is left", {'a', 0xE2, 0x82}, u"a", 1},
		{"lone lead at the end is left", {0xF0}, u"", 0},
	};
	// One converter serves the rows and the calls after them, so bytes left over from a cut row,
	// such as the final lone F0, must not leak into the next call.
	VToUnicodeConverter_UTF8 converter;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		const Decoded decoded = Decode(converter, c.fBytes);
		// Neither replacement nor a cut tail counts as failure in UTF-8; a cut shows in the
		// consumed count alone.
		EXPECT_TRUE(decoded.fResult);
		EXPECT_EQ(decoded.fText, c.fExpected);
		EXPECT_EQ(decoded.fConsumed, c.fConsumed);
	}

	// A pair that does not fit is left unconsumed; an empty input or destination does nothing.
	const Decoded noRoom = Decode(converter, {0xF0, 0x9F, 0x98, 0x80}, 1);
	EXPECT_EQ(noRoom.fConsumed, 0u);
	EXPECT_TRUE(noRoom.fText.empty());
	const Decoded stopsWhenFull = Decode(converter, {'a', 'b', 'c'}, 2);
	EXPECT_EQ(stopsWhenFull.fConsumed, 2u);
	EXPECT_EQ(stopsWhenFull.fText, u"ab");
}

// A lone surrogate is written in its own three-byte form instead of being replaced. The decoder
// replaces such a form (ED A0 80 above), so text with lone surrogates does not survive a round
// trip.
TEST(TextConverterUTF8, EncodesPairsAndLoneSurrogates)
{
	struct Case
	{
		const char* fName;
		std::u16string fUnits;
		Bytes fExpected;
		// Counts UTF-16 units, not characters or bytes: a pair adds two.
		int32 fConsumed;
	};
	// A high surrogate is decided by the unit after it. In D83D D83D DE00 the first has no low
	// partner and becomes ED A0 BD, while the second joins DE00 as U+1F600, giving 3 + 4 bytes. At
	// the end of the input the partner may still come, so the unit is left unconsumed.
	const Case cases[] = {
		{"ascii", u"az", {'a', 'z'}, 2},
		{"two and three bytes", u"\u00e9\u20ac", {0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 2},
		{"pair", u"\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80}, 2},
		{"lone low surrogate", u"\xDC00", {0xED, 0xB0, 0x80}, 1},
		{"high surrogate before a letter is written alone", u"\xD83D" u"A", {0xED, 0xA0, 0xBD, 'A'}, 2},
		{"two high surrogates then a low one", u"\xD83D\xD83D\xDE00", {0xED, 0xA0, 0xBD, 0xF0, 0x9F, 0x98, 0x80}, 3},
		{"final high surrogate is left", u"a\xD83D", {'a'}, 1},
	};
	VFromUnicodeConverter_UTF8 converter;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		const Encoded encoded = Encode(converter, c.fUnits);
		EXPECT_TRUE(encoded.fResult);
		EXPECT_EQ(encoded.fBytes, c.fExpected);
		EXPECT_EQ(encoded.fConsumed, c.fConsumed);
	}

	// A character that does not fit stops before it; a null destination only measures.
	const Encoded bounded = Encode(converter, u"a\u20ac", 3);
	// 'a' takes one of the three bytes; the euro sign needs three and two remain, so no part of it
	// is written.
	EXPECT_EQ(bounded.fBytes, Bytes({'a'}));
	EXPECT_EQ(bounded.fConsumed, 1);
	int32 consumed = 0;
	uint64 produced = 0;
	const std::u16string text = u"\u00e9\xD83D\xDE00";
	EXPECT_TRUE(converter.Convert(text.data(), 3, consumed, nullptr, 100, produced));
	// Two bytes for U+00E9 and four for the pair.
	EXPECT_EQ(produced, 6u);
	EXPECT_EQ(consumed, 3);

	// U+1F600 gives the same four bytes as one wide value or as a surrogate pair. 0x3FFFFFF is 26
	// set bits, which fill the five-byte form: two in the lead FB and six in each of the four BF
	// bytes.
	const wchar_t wide[] = {L'a', 0xE9, 0x1F600, 0xD83D, 0xDE00, 0x3FFFFFF};
	uint8 out[32] = {};
	EXPECT_TRUE(converter.ConvertFrom_wchar(wide, 6, consumed, out, sizeof(out), produced));
	EXPECT_EQ(consumed, 6);
	EXPECT_EQ(Bytes(out, out + produced),
			  Bytes({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F, 0x98, 0x80, 0xFB, 0xBF, 0xBF, 0xBF, 0xBF}));
	const wchar_t negative[] = {L'a', wchar_t(-1)};
	// A negative value stops the conversion before it, and the counts still cover the 'a' already
	// handled.
	EXPECT_FALSE(converter.ConvertFrom_wchar(negative, 2, consumed, nullptr, 100, produced));
	EXPECT_EQ(consumed, 1);
	EXPECT_EQ(produced, 1u);
}

TEST(TextConverterUTF32, DecodesCodePointsAndReportsInvalidOnes)
{
	// With false the bytes are read least significant first here: 00 F6 01 00 is 0x1F600. Less
	// 0x10000 that is 0xF600, whose upper ten bits (0x3D) give D83D and lower ten (0x200) give
	// DE00.
	VToUnicodeConverter_UTF32 native(false);
	const Decoded pair = Decode(native, {0x00, 0xF6, 0x01, 0x00, 'a', 0, 0, 0});
	EXPECT_TRUE(pair.fResult);
	EXPECT_EQ(pair.fText, u"\xD83D\xDE00" u"a");

	// Above U+10FFFF: skipped, the conversion goes on and reports false.
	const Decoded tooBig = Decode(native, {0x00, 0x00, 0x11, 0x00, 'b', 0, 0, 0});
	EXPECT_FALSE(tooBig.fResult);
	EXPECT_EQ(tooBig.fText, u"b");
	// The skipped unit is counted as consumed too, so the false result is what tells that
	// something was dropped.
	EXPECT_EQ(tooBig.fConsumed, 8u);

	// A surrogate code point stops before it.
	const Decoded surrogate = Decode(native, {'c', 0, 0, 0, 0x00, 0xD8, 0, 0, 'd', 0, 0, 0});
	EXPECT_FALSE(surrogate.fResult);
	EXPECT_EQ(surrogate.fText, u"c");
	// The count stops in front of the surrogate, so a caller resuming there meets it again unless
	// it steps over it.
	EXPECT_EQ(surrogate.fConsumed, 4u);

	// Only whole units are read; no room stops with false.
	const Decoded partial = Decode(native, {'e', 0, 0, 0, 'f', 0});
	EXPECT_TRUE(partial.fResult);
	EXPECT_EQ(partial.fText, u"e");
	EXPECT_EQ(partial.fConsumed, 4u);
	const Decoded pairNoRoom = Decode(native, {0x00, 0xF6, 0x01, 0x00}, 1);
	EXPECT_FALSE(pairNoRoom.fResult);
	EXPECT_EQ(pairNoRoom.fConsumed, 0u);

	VToUnicodeConverter_UTF32 bigEndian(true);
	EXPECT_EQ(Decode(bigEndian, {0x00, 0x01, 0xF6, 0x00}).fText, u"\xD83D\xDE00");
}

// Unlike the UTF-8 encoder, this one fails on a lone surrogate, even on a high one at the end of
// the input that might be half of a split pair.
TEST(TextConverterUTF32, EncodesPairsAndStopsAtLoneSurrogates)
{
	VFromUnicodeConverter_UTF32 native(false);
	const Encoded pair = Encode(native, u"a\xD83D\xDE00");
	EXPECT_TRUE(pair.fResult);
	EXPECT_EQ(pair.fBytes, Bytes({'a', 0, 0, 0, 0x00, 0xF6, 0x01, 0x00}));
	EXPECT_EQ(pair.fConsumed, 3);

	struct Case
	{
		const char* fName;
		std::u16string fUnits;
		int32 fConsumed;
	};
	const Case failures[] = {
		{"lone low surrogate", u"a\xDC00", 1},
		{"high surrogate at the end", u"a\xD800", 1},
		{"high surrogate before a letter", u"\xD800" u"b", 0},
	};
	for (const Case& c : failures)
	{
		SCOPED_TRACE(c.fName);
		const Encoded encoded = Encode(native, c.fUnits);
		EXPECT_FALSE(encoded.fResult);
		EXPECT_EQ(encoded.fConsumed, c.fConsumed);
		// No row consumes a pair, so each consumed unit accounts for exactly four bytes and
		// nothing is written for the failing one.
		EXPECT_EQ(encoded.fBytes.size(), size_t(4 * c.fConsumed));
	}
	// Seven bytes hold one four-byte unit; the three left over are not enough for 'b'.
	const Encoded noRoom = Encode(native, u"ab", 7);
	EXPECT_FALSE(noRoom.fResult);
	EXPECT_EQ(noRoom.fConsumed, 1);

	VFromUnicodeConverter_UTF32 bigEndian(true);
	EXPECT_EQ(Encode(bigEndian, u"\xD83D\xDE00").fBytes, Bytes({0x00, 0x01, 0xF6, 0x00}));
}

TEST(TextConverterRaw, UTF16AndThirtyTwoBitUnitsCopyWithoutInterpretation)
{
	VToUnicodeConverter_Swap swap;
	// The lone high surrogate passes through untouched, and the fifth byte, half a unit, is not
	// consumed.
	const Decoded swapped = Decode(swap, {0x00, 'a', 0xD8, 0x3D, 0x00}, 8);
	EXPECT_EQ(swapped.fText, u"a\xD83D");
	EXPECT_EQ(swapped.fConsumed, 4u);

	VToUnicodeConverter_UTF32_Raw raw(false);
	// The raw form keeps the low sixteen bits: 0x1F600 becomes F600 rather than a pair.
	EXPECT_EQ(Decode(raw, {0x00, 0xF6, 0x01, 0x00}).fText, u"\xF600");
	VFromUnicodeConverter_UTF32_Raw rawOut(true);
	EXPECT_EQ(Encode(rawOut, u"\xD83D").fBytes, Bytes({0, 0, 0xD8, 0x3D}));

	VFromUnicodeConverter_Null null;
	// Three bytes have room for one whole two-byte unit, so 'b' is not written in part.
	EXPECT_EQ(Encode(null, u"ab", 3).fBytes, Bytes({'a', 0}));
}

TEST(TextConverterRaw, OddLastUTF16ByteIsLeftUnconsumedAndReplacedAtTheEndOfABlock)
{
	VToUnicodeConverter_Null native;
	VToUnicodeConverter_Swap swapped;
	struct Case
	{
		VToUnicodeConverter* converter;
		// Used to label failures; the converter itself comes from the pointer.
		CharSet charSet;
		Bytes bytes;
	};
	const Case cases[] = {
		{&native, VTC_UTF_16, {'a', 0x00, 'b'}},
		{&swapped, VTC_UTF_16_BIGENDIAN, {0x00, 'a', 0x00}},
	};
	for (const Case& c : cases)
	{
		// A partial block: the half unit waits for its other byte.
		VString text("x");
		// Preset to a value no row expects, so the call has to store the count itself.
		uint64 consumed = 99;
		EXPECT_TRUE(c.converter->ConvertString(c.bytes.data(), c.bytes.size(), &consumed, text));
		EXPECT_EQ(consumed, 2u) << c.charSet;
		EXPECT_EQ(std::u16string(text.GetCPointer(), size_t(text.GetLength())), u"xa") << c.charSet;
	}

	// A whole block in the swapped order ends with one replacement character.
	VString block;
	const Bytes odd = {0x00, 'a', 0x00};
	// AppendBlock takes the bytes as complete, so the odd last byte cannot wait for a partner as
	// it does with ConvertString.
	block.AppendBlock(odd.data(), odd.size(), VTC_UTF_16_BIGENDIAN);
	EXPECT_EQ(std::u16string(block.GetCPointer(), size_t(block.GetLength())), u"a\xFFFD");
}

TEST(TextConverters, HandsOutSharedAndNewConverters)
{
	VTextConverters* registry = VTextConverters::Get();
	ASSERT_NE(registry, nullptr);
	EXPECT_EQ(VTextConverters::Get(), registry);

	VToUnicodeConverter* utf8 = registry->RetainToUnicodeConverter(VTC_UTF_8);
	// UTF-8 is served by one shared object. The Release below gives back the reference just taken,
	// while the pointer from GetStdLibToUnicodeConverter is used without a release.
	EXPECT_EQ(utf8, registry->GetStdLibToUnicodeConverter());
	utf8->Release();

	// A big-endian UTF-32 converter is made for the caller alone.
	VToUnicodeConverter* to = registry->RetainToUnicodeConverter(VTC_UTF_32_BIGENDIAN);
	VFromUnicodeConverter* from = registry->RetainFromUnicodeConverter(VTC_UTF_32_BIGENDIAN);
	EXPECT_EQ(to->GetRefCount(), 1);
	EXPECT_EQ(from->GetRefCount(), 1);
	EXPECT_EQ(from->GetCharSize(), 4);
	to->Release();
	from->Release();

	// Nothing serves a character set that has no converter.
	VToUnicodeConverter* unknown = registry->RetainToUnicodeConverter(CharSet(31999));
	// An unsupported set yields an invalid converter object, not a null pointer, so it still has
	// to be released.
	EXPECT_FALSE(unknown->IsValid());
	// Both counts start at 1, so the zeros checked below prove that a failing Convert resets them.
	uint64 consumed = 1;
	UniChar unit = 0;
	int32 produced = 1;
	EXPECT_FALSE(unknown->Convert("a", 1, consumed, &unit, 1, produced));
	EXPECT_EQ(consumed, 0u);
	EXPECT_EQ(produced, 0);
	unknown->Release();
	VFromUnicodeConverter* none = registry->RetainFromUnicodeConverter(VTC_UNKNOWN);
	EXPECT_FALSE(none->IsValid());
	none->Release();
}

TEST(TextConverters, ConvertsWholeStrings)
{
	VTextConverters* registry = VTextConverters::Get();
	// Reused by the calls below: ConvertToVString replaces the contents, whereas ConvertString
	// further down appends.
	VString text;
	const uint8 odd[] = {'a', 0, 'b'};
	// The registry call has no consumed count to return, so false is how the half unit is
	// reported; the converter's own ConvertString returns true for the same bytes.
	EXPECT_FALSE(registry->ConvertToVString(odd, 3, VTC_UTF_16, text));
	EXPECT_EQ(Units(text), u"a");

	const uint8 utf32be[] = {0, 0, 0, 'x', 0x00, 0x01, 0xF6, 0x00};
	EXPECT_TRUE(registry->ConvertToVString(utf32be, sizeof(utf32be), VTC_UTF_32_BIGENDIAN, text));
	EXPECT_EQ(Units(text), u"x\xD83D\xDE00");

	// Bytes left at the end (half a unit, an unfinished character) are reported in every set,
	// and the text keeps what was decoded.
	const uint8 oddBigEndian[] = {0, 'a', 0};
	EXPECT_FALSE(registry->ConvertToVString(oddBigEndian, 3, VTC_UTF_16_BIGENDIAN, text));
	EXPECT_EQ(Units(text), u"a");
	const uint8 cutUTF8[] = {'a', 0xE2, 0x82};
	EXPECT_FALSE(registry->ConvertToVString(cutUTF8, 3, VTC_UTF_8, text));
	EXPECT_EQ(Units(text), u"a");
	const uint8 cutUTF32[] = {0, 0, 0, 'y', 0, 0};
	EXPECT_FALSE(registry->ConvertToVString(cutUTF32, 6, VTC_UTF_32_BIGENDIAN, text));
	EXPECT_EQ(Units(text), u"y");
	const uint8 whole[] = {'o', 'k'};
	EXPECT_TRUE(registry->ConvertToVString(whole, 2, VTC_UTF_8, text));
	EXPECT_EQ(Units(text), u"ok");

	uint8 out[16] = {};
	int32 consumed = 0;
	uint64 produced = 0;
	EXPECT_TRUE(registry->ConvertFromVString(VString(u"\u00e9!"), consumed, out, sizeof(out), produced, VTC_UTF_8));
	EXPECT_EQ(Bytes(out, out + produced), Bytes({0xC3, 0xA9, '!'}));

	// Appending decodes behind the current text.
	VString appended("start:");
	uint64 bytesConsumed = 0;
	const uint8 utf8[] = {0xE2, 0x82, 0xAC, 0xE2};
	// The first three bytes make the euro sign; the last E2 starts a character that is not
	// complete, so it is left and the call still succeeds.
	EXPECT_TRUE(registry->GetStdLibToUnicodeConverter()->ConvertString(utf8, 4, &bytesConsumed, appended));
	EXPECT_EQ(Units(appended), u"start:\u20ac");
	EXPECT_EQ(bytesConsumed, 3u);

	// ConvertRealloc grows the block as often as the text needs (one byte is reserved per unit).
	VFromUnicodeConverter* encoder = registry->GetStdLibFromUnicodeConverter();
	// Starts as null and is passed on from call to call; the caller owns the result and frees it
	// with VMemory::DisposePtr.
	void* block = nullptr;
	uint64 used = 0;
	EXPECT_TRUE(encoder->ConvertRealloc(u"", 0, block, used, 1));
	EXPECT_EQ(used, 0u);
	std::u16string euros(300, u'\u20ac');
	ASSERT_TRUE(encoder->ConvertRealloc(euros.data(), int32(euros.size()), block, used, 1));
	// 300 euro signs at three bytes each. The last one starts at 299 * 3 = 897, so the bytes
	// checked below show that the end of the text survived the growth.
	ASSERT_EQ(used, 900u);
	const uint8* bytes = static_cast<const uint8*>(block);
	EXPECT_EQ(bytes[0], 0xE2);
	EXPECT_EQ(bytes[897], 0xE2);
	EXPECT_EQ(bytes[899], 0xAC);
	VMemory::DisposePtr(block);
}

TEST(TextConverters, LooksUpNamesAndNumbers)
{
	VTextConverters* registry = VTextConverters::Get();
	// Names match whatever their case, and a name that is not known gives VTC_UNKNOWN.
	EXPECT_EQ(registry->GetCharSetFromName(VString("utf-8")), VTC_UTF_8);
	EXPECT_EQ(registry->GetCharSetFromName(VString("Utf-8")), VTC_UTF_8);
	EXPECT_EQ(registry->GetCharSetFromName(VString("x-mac-ce")), CharSet(102));
	EXPECT_EQ(registry->GetCharSetFromName(VString("x-mac-chinesesimp")), CharSet(1016));
	EXPECT_EQ(registry->GetCharSetFromName(VString("latin1")), VTC_ISO_8859_1);
	EXPECT_EQ(registry->GetCharSetFromName(VString("no-such-set")), VTC_UNKNOWN);
	EXPECT_EQ(registry->GetMIBEnumFromName(VString("UTF-16LE")), 1014);

	// Filled beforehand so that a set without a name has to empty the string, not just leave it
	// alone.
	VString name("previous");
	registry->GetNameFromCharSet(VTC_UTF_32, name);
	EXPECT_EQ(Units(name), u"UCS4");
	registry->GetNameFromCharSet(VTC_UTF_32_RAW_BIGENDIAN, name);
	EXPECT_TRUE(name.IsEmpty());
	EXPECT_EQ(registry->GetMIBEnumFromCharSet(VTC_UTF_32), 1017);
	EXPECT_EQ(registry->GetCharSetFromMIBEnum(106), VTC_UTF_8);
	EXPECT_EQ(registry->GetCharSetFromMIBEnum(99999), VTC_UNKNOWN);
	registry->GetNameFromMIBEnum(2025, name);
	EXPECT_EQ(Units(name), u"GB2312");

	std::vector<VString> names;
	std::vector<CharSet> ids;
	registry->EnumWebCharsets(names, ids);
	ASSERT_EQ(names.size(), 20u);
	ASSERT_EQ(ids.size(), 20u);
	EXPECT_EQ(Units(names.front()), u"UTF-8");
	EXPECT_EQ(Units(names.back()), u"GBK");
	EXPECT_EQ(ids.back(), VTC_WinSimplifiedChinese);

	// The vectors still hold the web list, which runs from UTF-8 to GBK and so is not sorted. Had
	// the call appended to it, the order check below would fail.
	registry->EnumCharsets(names, ids);
	ASSERT_EQ(names.size(), ids.size());
	ASSERT_FALSE(names.empty());
	for (size_t i = 1; i < names.size(); ++i)
	{
		VString a(names[i - 1]);
		VString b(names[i]);
		// Neighbours may compare equal, since the list is in order but need not be free of
		// repeats.
		EXPECT_LE(a.CompareToSameKind(&b, false), 0) << i;
	}
	// Looking up a listed name must lead back to the number listed beside it; the two x-mac names
	// are exempt from this.
	for (size_t i = 0; i < names.size(); ++i)
		EXPECT_EQ(registry->GetCharSetFromName(names[i]) == ids[i] || Units(names[i]) == u"x-mac-ce" ||
					  Units(names[i]) == u"x-mac-chinesesimp",
				  true)
			<< i;
}

TEST(TextConverters, ParsesAndGivesByteOrderMarks)
{
	struct Case
	{
		const char* fName;
		Bytes fBytes;
		// Length of the mark in bytes; 0 means no mark, and the expected return value is derived
		// from it.
		uint64 fSize;
		CharSet fCharSet;
	};
	// FF FE begins both little-endian marks, so the longer one has to win: followed by 00 00 it is
	// UTF-32, while FF FE 00 is too short for that and counts as UTF-16.
	const Case cases[] = {
		{"utf-32", {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00}, 4, VTC_UTF_32},
		{"utf-16", {0xFF, 0xFE, 0x41, 0x00}, 2, VTC_UTF_16},
		{"utf-16 in three bytes", {0xFF, 0xFE, 0x00}, 2, VTC_UTF_16},
		{"utf-32 big-endian", {0x00, 0x00, 0xFE, 0xFF}, 4, VTC_UTF_32_BIGENDIAN},
		{"utf-16 big-endian", {0xFE, 0xFF, 0x00}, 2, VTC_UTF_16_BIGENDIAN},
		{"utf-8", {0xEF, 0xBB, 0xBF}, 3, VTC_UTF_8},
		{"none", {'a', 'b', 'c'}, 0, VTC_UNKNOWN},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		// Neither preset is expected by a row, so the "none" row shows that both outputs are
		// written even when no mark is found.
		uint64 size = 99;
		CharSet charSet = VTC_US_ASCII;
		EXPECT_EQ(VTextConverters::ParseBOM(c.fBytes.data(), c.fBytes.size(), &size, &charSet), c.fSize != 0);
		EXPECT_EQ(size, c.fSize);
		EXPECT_EQ(charSet, c.fCharSet);
	}
	uint64 size = 0;
	const uint8* mark = VTextConverters::GetBOMForCharSet(VTC_UTF_8, size);
	ASSERT_NE(mark, nullptr);
	EXPECT_EQ(Bytes(mark, mark + size), Bytes({0xEF, 0xBB, 0xBF}));
	// The size is still 3 from the call above, so the zero below has to come from this one.
	EXPECT_EQ(VTextConverters::GetBOMForCharSet(VTC_UTF_32_RAW, size), nullptr);
	EXPECT_EQ(size, 0u);
}
