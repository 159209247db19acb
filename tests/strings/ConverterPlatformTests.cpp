// The platform converters over ICU: code pages both ways, unmappable characters and
// undecodable bytes, characters cut at the end of a call, shift states between calls, sets that
// the platform does not carry, the shared default set under several threads, and a stream on
// the default set.

#include <gtest/gtest.h>

#include <thread>

#include "ConverterTestSupport.h"
#include "VMemoryStream.h"
#include "VStream.h"
#include "XMacIntlMgr.h"
#include "XMacTextConverter.h"

using namespace plim;
using namespace convtest;

namespace
{

struct CodePageCase
{
	const char* fName;
	CharSet fCharSet;
	std::u16string fText;
	Bytes fBytes;
};

const CodePageCase kCodePages[] = {
    {"windows-1252", VTC_Win32Ansi, u"a\u20ac\u00e9\u0153", {'a', 0x80, 0xE9, 0x9C}},
    {"ISO-8859-1", VTC_ISO_8859_1, u"\u00e9\u00ff\u00a0", {0xE9, 0xFF, 0xA0}},
    {"ISO-8859-15", VTC_ISO_8859_15, u"\u20ac", {0xA4}},
    {"MacRoman", VTC_MacOSAnsi, u"\u00e9\u20ac\u00df", {0x8E, 0xDB, 0xA7}},
    {"Mac Cyrillic", VTC_MacCyrillic, u"\u042f", {0x9F}},
    {"Shift_JIS", VTC_ShiftJIS, u"a\u65e5\u672c\uff71", {'a', 0x93, 0xFA, 0x96, 0x7B, 0xB1}},
    {"ISO-2022-JP", VTC_Jis, u"a\u65e5b", {'a', 0x1B, 0x24, 0x42, 0x46, 0x7C, 0x1B, 0x28, 0x42, 'b'}},
    {"EUC-KR", VTC_Korean_EucKR, u"\ud55c", {0xC7, 0xD1}},
    {"Big5", VTC_Big5, u"\u4e2d", {0xA4, 0xA4}},
    {"GBK", VTC_WinSimplifiedChinese, u"\u4e2d", {0xD6, 0xD0}},
    {"KOI8-R", VTC_KOI8R, u"\u042f", {0xF1}},
    {"EBCDIC 037", VTC_EBCDIC_037, u"A1", {0xC1, 0xF1}},
    {"IBM437", VTC_IBM437, u"\u00e9\u2591", {0x82, 0xB0}},
    {"US-ASCII", VTC_US_ASCII, u"abc", {'a', 'b', 'c'}},
};

// Encode() with one guard byte after the room, which must stay untouched.
Encoded EncodeWithinRoom(VFromUnicodeConverter& inConverter, const std::u16string& inUnits, uint64 inRoom)
{
	Bytes out(inRoom + 1, 0xAA);
	Encoded encoded{false, 0, {}};
	uint64 produced = 0;
	encoded.fResult = inConverter.Convert(inUnits.data(), int32(inUnits.size()), encoded.fConsumed,
	                                      out.data(), inRoom, produced);
	EXPECT_EQ(out[inRoom], 0xAA) << "wrote past the room";
	encoded.fBytes.assign(out.begin(), out.begin() + std::ptrdiff_t(produced));
	return encoded;
}

// A converter of the registry, released at the end of the scope.
template <class T> struct Held
{
	T* fConverter;
	~Held() { fConverter->Release(); }
	T& operator*() const { return *fConverter; }
	T* operator->() const { return fConverter; }
};

Held<VToUnicodeConverter> ToUnicode(CharSet inCharSet)
{
	return {VTextConverters::Get()->RetainToUnicodeConverter(inCharSet)};
}
Held<VFromUnicodeConverter> FromUnicode(CharSet inCharSet)
{
	return {VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet)};
}

} // namespace

TEST(ConverterPlatform, CodePagesConvertBothWays)
{
	for (const CodePageCase& c : kCodePages)
	{
		SCOPED_TRACE(c.fName);
		Bytes encoded;
		ASSERT_TRUE(EncodeAll(c.fCharSet, c.fText, encoded));
		EXPECT_EQ(encoded, c.fBytes);
		std::u16string decoded;
		EXPECT_TRUE(DecodeAll(c.fCharSet, c.fBytes, decoded));
		EXPECT_EQ(decoded, c.fText);
		// A converter of a code page is made for its caller alone.
		Held<VToUnicodeConverter> to = ToUnicode(c.fCharSet);
		EXPECT_EQ(to->GetRefCount(), 1);
	}
}

TEST(ConverterPlatform, UnmappableCharactersBecomeTheSetsQuestionMark)
{
	struct Case
	{
		const char* fName;
		CharSet fCharSet;
		std::u16string fText;
		Bytes fBytes;
	};
	const Case cases[] = {
	    {"a CJK character in Latin-1", VTC_ISO_8859_1, u"a\u4e2db", {'a', '?', 'b'}},
	    {"a supplementary character gives one mark", VTC_ISO_8859_1, u"a\U0001F600b", {'a', '?', 'b'}},
	    {"a lone surrogate in the middle",
	     VTC_Win32Ansi,
	     u"a\xDC00"
	     u"b",
	     {'a', '?', 'b'}},
	    {"the EBCDIC question mark", VTC_EBCDIC_037, u"A\u4e2d", {0xC1, 0x6F}},
	    {"a lone surrogate in the default set", VTC_DefaultTextExport, u"x\xDC00", {'x', '?'}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		Bytes encoded;
		EXPECT_TRUE(EncodeAll(c.fCharSet, c.fText, encoded));
		EXPECT_EQ(encoded, c.fBytes);
	}
	// The bounded conversion counts the unmappable element as consumed.
	Held<VFromUnicodeConverter> latin1 = FromUnicode(VTC_ISO_8859_1);
	const Encoded encoded = EncodeWithinRoom(*latin1, u"\U0001F600", 8);
	EXPECT_TRUE(encoded.fResult);
	EXPECT_EQ(encoded.fConsumed, 2);
	EXPECT_EQ(encoded.fBytes, Bytes({'?'}));
}

TEST(ConverterPlatform, UndecodableBytesDoNotDropTheText)
{
	struct Case
	{
		const char* fName;
		CharSet fCharSet;
		Bytes fBytes;
		std::u16string fText;
	};
	const Case cases[] = {
	    {"a byte above ASCII", VTC_US_ASCII, {'a', 0x80, 'b'}, u"a\uFFFDb"},
	    {"a bad Shift_JIS trail byte", VTC_ShiftJIS, {'a', 0x93, 0x20, 'b'}, u"a\uFFFD b"},
	    {"a bad UTF-8 byte in the default set", VTC_DefaultTextExport, {'a', 0xFF, 'b'}, u"a\uFFFDb"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		std::u16string decoded;
		EXPECT_TRUE(DecodeAll(c.fCharSet, c.fBytes, decoded));
		EXPECT_EQ(decoded, c.fText);
	}
}

TEST(ConverterPlatform, CharactersCutAtTheEndOfACallAreLeftUnconsumed)
{
	Held<VToUnicodeConverter> sjis = ToUnicode(VTC_ShiftJIS);
	// The first byte of a two-byte character ends the input: left for the next call.
	Decoded decoded = Decode(*sjis, {'a', 0x93}, 8);
	EXPECT_TRUE(decoded.fResult);
	EXPECT_EQ(decoded.fConsumed, 1u);
	EXPECT_EQ(decoded.fText, u"a");
	// Nothing of it was kept inside: the same byte with its trail byte decodes whole.
	decoded = Decode(*sjis, {0x93, 0xFA}, 8);
	EXPECT_EQ(decoded.fConsumed, 2u);
	EXPECT_EQ(decoded.fText, u"\u65e5");
	// A full destination stops between characters.
	decoded = Decode(*sjis, {0x93, 0xFA, 0x96, 0x7B}, 1);
	EXPECT_TRUE(decoded.fResult);
	EXPECT_EQ(decoded.fConsumed, 2u);
	EXPECT_EQ(decoded.fText, u"\u65e5");

	// The same in the default set, a character beyond the BMP with room for one unit.
	Held<VToUnicodeConverter> utf8 = ToUnicode(VTC_DefaultTextExport);
	decoded = Decode(*utf8, {'a', 0xF0, 0x9F, 0x98, 0x80}, 2);
	EXPECT_EQ(decoded.fConsumed, 1u);
	EXPECT_EQ(decoded.fText, u"a");
	decoded = Decode(*utf8, {0xE2, 0x82}, 4);
	EXPECT_TRUE(decoded.fResult);
	EXPECT_EQ(decoded.fConsumed, 0u);
	EXPECT_EQ(decoded.fText, u"");

	// Encoding into a bounded buffer takes whole characters only.
	Held<VFromUnicodeConverter> toSJIS = FromUnicode(VTC_ShiftJIS);
	Encoded encoded = EncodeWithinRoom(*toSJIS, u"\u65e5\u672c", 3);
	EXPECT_TRUE(encoded.fResult);
	EXPECT_EQ(encoded.fConsumed, 1);
	EXPECT_EQ(encoded.fBytes, Bytes({0x93, 0xFA}));
	// A final high surrogate waits for its low half.
	Held<VFromUnicodeConverter> toUTF8 = FromUnicode(VTC_DefaultTextExport);
	encoded = EncodeWithinRoom(*toUTF8, u"ab\xD83D", 16);
	EXPECT_EQ(encoded.fConsumed, 2);
	EXPECT_EQ(encoded.fBytes, Bytes({'a', 'b'}));
	encoded = EncodeWithinRoom(*toUTF8, u"\U0001F600", 3);
	EXPECT_EQ(encoded.fConsumed, 0);
	EXPECT_TRUE(encoded.fBytes.empty());
}

TEST(ConverterPlatform, ShiftStatesCarryOverAndEachEncodingIsComplete)
{
	// Decoding ISO-2022-JP in two calls: the shift into JIS X 0208 made by the first call holds
	// for the second, and the half character is left for it.
	Held<VToUnicodeConverter> jis = ToUnicode(VTC_Jis);
	Decoded decoded = Decode(*jis, {0x1B, 0x24, 0x42, 0x46}, 8);
	EXPECT_TRUE(decoded.fResult);
	EXPECT_EQ(decoded.fConsumed, 3u);
	EXPECT_EQ(decoded.fText, u"");
	decoded = Decode(*jis, {0x46, 0x7C, 0x1B, 0x28, 0x42, 'z'}, 8);
	EXPECT_EQ(decoded.fConsumed, 6u);
	EXPECT_EQ(decoded.fText, u"\u65e5z");

	// Encoding into a small buffer takes what fits and keeps the shift state for the next call;
	// the call that takes the rest ends in ASCII, so the pieces joined decode to the whole text.
	const std::u16string text = u"\u65e5\u672ca\u65e5";
	{
		Held<VFromUnicodeConverter> fresh = FromUnicode(VTC_Jis);
		const Encoded encoded = EncodeWithinRoom(*fresh, text, 8);
		EXPECT_TRUE(encoded.fResult);
		EXPECT_EQ(encoded.fConsumed, 2);
		EXPECT_EQ(encoded.fBytes, Bytes({0x1B, 0x24, 0x42, 0x46, 0x7C, 0x4B, 0x5C}));
	}
	Held<VFromUnicodeConverter> toJIS = FromUnicode(VTC_Jis);
	Bytes joined;
	int32 done = 0;
	while (done < int32(text.size()))
	{
		const Encoded piece = EncodeWithinRoom(*toJIS, text.substr(size_t(done)), 9);
		ASSERT_TRUE(piece.fResult);
		ASSERT_GT(piece.fConsumed, 0);
		done += piece.fConsumed;
		joined = Concat(joined, piece.fBytes);
	}
	ASSERT_GE(joined.size(), 3u);
	EXPECT_EQ(Bytes(joined.end() - 3, joined.end()), Bytes({0x1B, 0x28, 0x42}));
	std::u16string back;
	EXPECT_TRUE(DecodeAll(VTC_Jis, joined, back));
	EXPECT_EQ(back, text);

	// A long text through ConvertRealloc, which grows its block as needed.
	struct LongCase
	{
		CharSet fCharSet;
		std::u16string fPiece;
	};
	const LongCase longCases[] = {
	    {VTC_Jis, u"\u65e5a\u672c"}, {VTC_UTF_7, u"\u65e5a\u00e9 "}, {VTC_ShiftJIS, u"\u65e5a"}};
	for (const LongCase& c : longCases)
	{
		SCOPED_TRACE(int(c.fCharSet));
		std::u16string longText;
		for (int i = 0; i < 500; ++i)
			longText += c.fPiece;
		Bytes whole;
		ASSERT_TRUE(EncodeAll(c.fCharSet, longText, whole));
		EXPECT_TRUE(DecodeAll(c.fCharSet, whole, back));
		EXPECT_EQ(back, longText);
	}
}

TEST(ConverterPlatform, EncodingsAndSetsThePlatformDoesNotCarry)
{
	struct EncodingCase
	{
		CharSet fCharSet;
		TextEncoding fEncoding;
	};
	const EncodingCase encodings[] = {
	    {VTC_UNKNOWN, 0xFFFF},          {VTC_UTF_16_BIGENDIAN, 0xFFFF},
	    {VTC_UTF_32_BIGENDIAN, 0xFFFF}, {VTC_UTF_32_RAW_BIGENDIAN, 0xFFFF},
	    {VTC_UTF_32_RAW, 0xFFFF},       {CharSet(-1), 0xFFFF},
	    {CharSet(121), 0xFFFF},         {CharSet(1020), 0xFFFF},
	    {VTC_ISO_8859_1, 0x201},        {VTC_ISO_8859_10, 0x20A},
	    {VTC_MacOSAnsi, 0x0},           {VTC_UTF_32, 0x0C000100},
	    {VTC_UTF_8, 0x08000100},        {VTC_DefaultTextExport, 0x08000100},
	    {VTC_UTF_7, 0x04000100},
	};
	for (const EncodingCase& c : encodings)
		EXPECT_EQ(XMacToUnicodeConverter::CharSetToTextEncoding(c.fCharSet), c.fEncoding) << int(c.fCharSet);

	// ICU has no tables of these Mac code pages: the factories give nothing and the registry
	// its invalid converters.
	const CharSet missing[] = {VTC_UNKNOWN,
	                           VTC_MacArabic,
	                           VTC_MacHebrew,
	                           VTC_MacJapanese,
	                           VTC_MacSimplifiedChinese,
	                           VTC_MacTraditionalChinese};
	for (CharSet charSet : missing)
	{
		SCOPED_TRACE(int(charSet));
		EXPECT_EQ(XMacIntlMgr::NewToUnicodeConverter(charSet), nullptr);
		EXPECT_EQ(XMacIntlMgr::NewFromUnicodeConverter(charSet), nullptr);
		EXPECT_FALSE(ToUnicode(charSet)->IsValid());
		EXPECT_FALSE(FromUnicode(charSet)->IsValid());
		std::u16string decoded;
		EXPECT_FALSE(DecodeAll(charSet, {'a'}, decoded));
	}
	VToUnicodeConverter* made = XMacIntlMgr::NewToUnicodeConverter(VTC_WinCyrillic);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(made->GetRefCount(), 1);
	made->Release();
}

TEST(ConverterPlatform, SharedDefaultConvertersServeSeveralThreadsAtOnce)
{
	const std::u16string text = u"caf\u00e9 \u65e5\u672c \U0001F600";
	Bytes expected;
	ASSERT_TRUE(EncodeAll(VTC_DefaultTextExport, text, expected));
	bool failed[4] = {false, false, false, false};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
	{
		threads.emplace_back(
		    [&, t]
		    {
			    for (int i = 0; i < 300; ++i)
			    {
				    Bytes bytes;
				    std::u16string back;
				    if (!EncodeAll(VTC_DefaultTextExport, text, bytes) || bytes != expected ||
				        !DecodeAll(VTC_DefaultTextExport, bytes, back) || back != text)
					    failed[t] = true;
			    }
		    });
	}
	for (std::thread& thread : threads)
		thread.join();
	for (bool f : failed)
		EXPECT_FALSE(f);
}

TEST(ConverterPlatform, StreamsOnTheDefaultSetOpenForReading)
{
	VPtrStream stream("abc", 3);
	EXPECT_EQ(stream.GetCharSet(), VTC_DefaultTextExport);
	ASSERT_EQ(stream.OpenReading(), VE_OK);
	EXPECT_TRUE(stream.IsReading());
	char bytes[3] = {};
	EXPECT_EQ(stream.GetData(bytes, 3), VE_OK);
	EXPECT_EQ(std::string(bytes, 3), "abc");
	EXPECT_EQ(stream.CloseReading(), VE_OK);

	EXPECT_EQ(stream.OpenWriting(), VE_OK);
	EXPECT_EQ(stream.GetLastError(), VE_OK);
	EXPECT_EQ(stream.CloseWriting(true), VE_OK);

	// A set the platform does not carry is still refused.
	VPtrStream other;
	ASSERT_EQ(other.SetCharSet(VTC_MacArabic), VE_OK);
	EXPECT_EQ(other.OpenReading(), VE_STREAM_NO_TEXT_CONVERTER);
}

// Stateful sets decode characters from the shift state with no byte of their own: each call
// must report exactly the characters of the bytes it consumed, or a caller that goes on from
// there repeats, drops, or loops.
TEST(ConverterPlatform, StatefulSetsReportOnlyTheCharactersOfTheBytesTaken)
{
	struct PieceCase
	{
		CharSet fCharSet;
		std::string fBytes;
		std::u16string fText;
		int32 fMinRoom; // a surrogate pair needs room for both units
	};
	const PieceCase cases[] = {
	    {VTC_UTF_7, "+AGEAYgBj-", u"abc", 1},
	    {VTC_UTF_7, "+AGEAYgBj", u"abc", 1},
	    {VTC_UTF_7, "x+AOkA6Q-y", u"x\u00e9\u00e9y", 1},
	    {VTC_UTF_7, "+2D3eAA-", u"\U0001F600", 2},
	    {VTC_Jis, "a\x1b$BF|K\\\x1b(Bb", u"a\u65e5\u672cb", 1},
	};
	for (const PieceCase& c : cases)
	{
		const Bytes bytes(c.fBytes.begin(), c.fBytes.end());
		for (int32 room = c.fMinRoom; room <= 4; ++room)
		{
			SCOPED_TRACE(c.fBytes + " room " + std::to_string(room));
			Held<VToUnicodeConverter> converter = ToUnicode(c.fCharSet);
			std::u16string joined;
			size_t done = 0;
			int stalls = 0;
			while (done < bytes.size() && stalls < 2)
			{
				const Decoded piece = Decode(*converter, Bytes(bytes.begin() + long(done), bytes.end()), room);
				ASSERT_TRUE(piece.fResult);
				ASSERT_LE(piece.fConsumed, bytes.size() - done);
				stalls = piece.fConsumed == 0 ? stalls + 1 : 0;
				done += size_t(piece.fConsumed);
				joined += piece.fText;
			}
			EXPECT_EQ(done, bytes.size());
			EXPECT_EQ(joined, c.fText);
		}
		std::u16string whole;
		EXPECT_TRUE(DecodeAll(c.fCharSet, bytes, whole));
		EXPECT_EQ(whole, c.fText);
	}

	// Bytes that make characters out of nothing but the state end; every byte is accounted
	// for and the text ends.
	struct HostileCase
	{
		CharSet fCharSet;
		std::string fBytes;
	};
	const HostileCase hostile[] = {
	    {VTC_UTF_7, "+B+B"}, {VTC_UTF_7, "+B+B+B+B+B+B"}, {VTC_UTF_7, "+"}, {VTC_UTF_7, "+-+A"},
	    {VTC_Jis, "\x1b\x1b"}, {VTC_Jis, "\x1b\x1b\x1b\x1b$B\x1b"}, {VTC_Jis, "\x1b$B\x1b\x1b"},
	};
	for (const HostileCase& c : hostile)
	{
		SCOPED_TRACE(c.fBytes);
		const Bytes bytes(c.fBytes.begin(), c.fBytes.end());
		std::u16string text;
		DecodeAll(c.fCharSet, bytes, text);
		EXPECT_LE(text.size(), bytes.size() + 1);
		VString appended;
		uint64 consumed = 0;
		Held<VToUnicodeConverter> converter = ToUnicode(c.fCharSet);
		converter->ConvertString(bytes.data(), bytes.size(), &consumed, appended);
		EXPECT_LE(consumed, bytes.size());
	}
}
