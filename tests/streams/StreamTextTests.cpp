// The text side of streams: character-set guesses from leading bytes, byte-order marks, lines
// ended by CR, LF and CR LF (kept or not), tab-separated records, bounded and whole text reads,
// and written text with the stream's line endings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VArrayString.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "VTextConverter.h"

using namespace plim;

namespace
{

std::string U8(const VString& inText)
{
	// UTF-8 needs at most three bytes for one UTF-16 unit and four for a surrogate pair, so four
	// per unit is ample. The extra byte keeps the buffer non-empty for an empty string; the resize
	// below cuts it to the size ToBlock returns.
	std::string out(size_t(inText.GetLength()) * 4 + 1, '\0');
	const size_t size = inText.ToBlock(out.data(), out.size(), VTC_UTF_8, false, false);
	out.resize(size);
	return out;
}

// A reading stream over a copy of the bytes.
struct Reader
{
	explicit Reader(const std::vector<uint8>& inBytes) : fBytes(inBytes), fStream(fBytes.data(), int64(fBytes.size()))
	{
		// EXPECT, because gtest's fatal ASSERT macros can't be used in a constructor. A failed
		// open is reported and the test body still runs.
		EXPECT_EQ(fStream.OpenReading(), VE_OK);
	}
	~Reader() { fStream.CloseReading(); }
	// Must stay declared above fStream: members are initialised in declaration order, and fStream
	// is built from this vector's data pointer and size.
	std::vector<uint8> fBytes;
	VConstPtrStream fStream;
};

std::vector<uint8> Bytes(const std::string& inText) { return std::vector<uint8>(inText.begin(), inText.end()); }

TEST(StreamText, GuessesCharacterSetsFromLeadingBytes)
{
	// Some rows differ by one input only. 00 41 00 42 is guessed as big-endian UTF-16, but as
	// UTF-8 once that check is on, since zero bytes are valid UTF-8. FF FE 00 00 also begins with
	// the UTF-16 mark, so the longer UTF-32 mark has to win. C3 28 fails the UTF-8 check (28 is no
	// continuation byte) and falls back to the default.
	struct Case
	{
		std::vector<uint8> fBytes;
		CharSet fDefault;
		bool fCheckUTF8;
		CharSet fGuess;
		bool fMark;
		int64 fPositionAfter;
	} cases[] = {
	    {{0xEF, 0xBB, 0xBF, 0x41}, VTC_MacOSAnsi, false, VTC_UTF_8, true, 3},
	    {{0xFF, 0xFE, 0x41, 0x00}, VTC_MacOSAnsi, false, VTC_UTF_16, true, 2},
	    {{0xFE, 0xFF, 0x00, 0x41}, VTC_MacOSAnsi, false, VTC_UTF_16_BIGENDIAN, true, 2},
	    {{0x00, 0x00, 0xFE, 0xFF}, VTC_MacOSAnsi, false, VTC_UTF_32_BIGENDIAN, true, 4},
	    {{0xFF, 0xFE, 0x00, 0x00}, VTC_MacOSAnsi, false, VTC_UTF_32, true, 4},
	    {{0x00, 0x41, 0x00, 0x42}, VTC_MacOSAnsi, false, VTC_UTF_16_BIGENDIAN, false, 0},
	    {{0x41, 0x00, 0x42, 0x00}, VTC_MacOSAnsi, false, VTC_UTF_16, false, 0},
	    {{0x00, 0x41, 0x00, 0x42}, VTC_MacOSAnsi, true, VTC_UTF_8, false, 0},
	    {{0x41, 0x42}, VTC_UTF_16, false, VTC_UTF_16, false, 0},
	    {{0x41, 0x42, 0x43, 0x44}, VTC_UTF_16, false, VTC_UTF_8, false, 0},
	    {{0xC3, 0x28}, VTC_MacOSAnsi, true, VTC_MacOSAnsi, false, 0},
	    {{0xC3, 0xA9, 0x41}, VTC_MacOSAnsi, true, VTC_UTF_8, false, 0},
	};
	for (const auto& c : cases)
	{
		Reader reader(c.fBytes);
		// Starts as the opposite of the expected value, so a call that leaves the flag unwritten
		// fails the check.
		bool mark = !c.fMark;
		EXPECT_EQ(reader.fStream.GuessCharSetFromLeadingBytes(c.fDefault, c.fCheckUTF8, &mark), VE_OK);
		EXPECT_EQ(reader.fStream.GetCharSet(), c.fGuess);
		EXPECT_EQ(mark, c.fMark);
		// A mark is consumed; without one the bytes looked at are given back and the position is 0
		// again.
		EXPECT_EQ(reader.fStream.GetPos(), c.fPositionAfter);
	}
	// After the UTF-8 mark the next byte read is the text's first.
	Reader reader({0xEF, 0xBB, 0xBF, 0x41});
	reader.fStream.GuessCharSetFromLeadingBytes(VTC_MacOSAnsi, false, nullptr);
	uint8 next = 0;
	EXPECT_EQ(reader.fStream.GetData(&next, 1), VE_OK);
	EXPECT_EQ(next, 0x41);
}

TEST(StreamText, DetectsWellFormedUTF8Only)
{
	// One character of each UTF-8 length, from one byte to four.
	const std::string good = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
	EXPECT_TRUE(DetectUTF8(reinterpret_cast<const uint8*>(good.data()), int32(good.size())));
	EXPECT_TRUE(DetectUTF8(nullptr, 0));
	// In order: an overlong zero, the surrogate U+D800, U+110000 just above the Unicode range, a
	// three-byte character cut after two bytes, and a continuation byte with no lead.
	for (const std::string bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
		EXPECT_FALSE(DetectUTF8(reinterpret_cast<const uint8*>(bad.data()), int32(bad.size()))) << bad.size();
}

TEST(StreamText, LinesEndedByCRLFLFAndCR)
{
	for (bool keep : {false, true})
	{
		Reader reader(Bytes("a\r\nb\nc\rlast"));
		reader.fStream.SetCharSet(VTC_UTF_8);
		// A kept end is a single CR whichever of CR LF, LF or CR stood in the data.
		const std::string end = keep ? "\r" : "";
		VString line;
		for (const std::string expected : {"a", "b", "c"})
		{
			EXPECT_EQ(reader.fStream.GetTextLine(line, keep), VE_OK);
			EXPECT_EQ(U8(line), expected + end);
		}
		// The last line without an end comes back with 0, then the end of data.
		EXPECT_EQ(reader.fStream.GetTextLine(line, keep), VE_OK);
		// With keep on, the CR is added even though the data has no line end here.
		EXPECT_EQ(U8(line), "last" + end);
		EXPECT_EQ(reader.fStream.GetTextLine(line, keep), VE_STREAM_END_OF_DATA);
		// The call that reports the end of data still overwrites the line, so "last" does not
		// linger.
		EXPECT_EQ(U8(line), end);
	}
}

TEST(StreamText, LinesAcrossChunkBoundaries)
{
	// A CR that ends a 256-byte chunk and the LF that starts the next are one line end.
	std::string text(255, 'x');
	// The CR lands at index 255 and the LF at 256. If the LF counted as an end of its own, the
	// second read would give an empty line instead of "next".
	text += "\r\nnext";
	Reader reader(Bytes(text));
	reader.fStream.SetCharSet(VTC_UTF_8);
	VString line;
	EXPECT_EQ(reader.fStream.GetTextLine(line), VE_OK);
	EXPECT_EQ(line.GetLength(), 255);
	EXPECT_EQ(reader.fStream.GetTextLine(line), VE_OK);
	EXPECT_EQ(U8(line), "next");

	// 600 bytes with no line end span three chunks and must come back as one line.
	Reader longLine(Bytes(std::string(600, 'y')));
	longLine.fStream.SetCharSet(VTC_UTF_8);
	EXPECT_EQ(longLine.fStream.GetTextLine(line), VE_OK);
	EXPECT_EQ(line.GetLength(), 600);
}

TEST(StreamText, WideLinesDelimitersAndTabRecords)
{
	// UTF-16 big-endian "ab" CR LF "c".
	Reader wide({0x00, 'a', 0x00, 'b', 0x00, 0x0D, 0x00, 0x0A, 0x00, 'c'});
	wide.fStream.SetCharSet(VTC_UTF_16_BIGENDIAN);
	VString line;
	EXPECT_EQ(wide.fStream.GetTextLine(line), VE_OK);
	EXPECT_EQ(U8(line), "ab");
	EXPECT_EQ(wide.fStream.GetTextLine(line), VE_OK);
	EXPECT_EQ(U8(line), "c");

	Reader delimited(Bytes("a;b\nc"));
	delimited.fStream.SetCharSet(VTC_UTF_8);
	UniChar semicolon = ';';
	// A delimiter replaces the usual line ends: it is what gets kept, and the LF in the next read
	// is ordinary text.
	EXPECT_EQ(delimited.fStream.GetTextLine(line, true, &semicolon), VE_OK);
	EXPECT_EQ(U8(line), "a;");
	EXPECT_EQ(delimited.fStream.GetTextLine(line, false, &semicolon), VE_OK);
	EXPECT_EQ(U8(line), "b\nc");

	Reader records(Bytes("k\tv\t\n\nlast"));
	records.fStream.SetCharSet(VTC_UTF_8);
	VArrayString fields;
	EXPECT_EQ(records.fStream.GetTTRLine(fields), VE_OK);
	ASSERT_EQ(fields.GetCount(), 3);
	VString field;
	fields.GetString(field, 1);
	EXPECT_EQ(U8(field), "k");
	// Fields count from 1. The tab before the LF opens a third, empty field.
	fields.GetString(field, 3);
	EXPECT_EQ(U8(field), "");
	EXPECT_EQ(records.fStream.GetTTRLine(fields), VE_OK);
	// An empty line is a record of one field, and the three earlier fields are replaced, not added
	// to.
	EXPECT_EQ(fields.GetCount(), 1);
}

TEST(StreamText, WholeAndBoundedText)
{
	std::string text;
	for (int i = 0; i < 3000; ++i)
		text += "\xC3\xA9";  // 6000 bytes: the 4096-byte passes split a character
	Reader whole(Bytes(text));
	whole.fStream.SetCharSet(VTC_UTF_8);
	VString all;
	EXPECT_EQ(whole.fStream.GetText(all), VE_OK);
	EXPECT_EQ(all.GetLength(), 3000);

	Reader cut(Bytes("ab\xC3"));
	cut.fStream.SetCharSet(VTC_UTF_8);
	VString partial;
	// C3 is a lead byte with nothing after it. The call fails, yet the text decoded before it is
	// delivered.
	EXPECT_EQ(cut.fStream.GetText(partial), VE_STREAM_TEXT_CONVERSION_FAILURE);
	EXPECT_EQ(U8(partial), "ab");

	Reader bounded(Bytes("h\xC3\xA9llo"));
	bounded.fStream.SetCharSet(VTC_UTF_8);
	VString some;
	// The limit counts characters, not bytes: "h" takes one byte and the accented letter two,
	// hence position 3 below.
	EXPECT_EQ(bounded.fStream.GetText(some, 2, false), VE_OK);
	EXPECT_EQ(U8(some), "h\xC3\xA9");
	// The bytes not used are given back: the next read starts after the two characters.
	EXPECT_EQ(bounded.fStream.GetPos(), 3);
	// With false the new text is appended to what the string holds. Only three characters remain
	// of the ten asked for, so the result is end of data, although they are delivered.
	EXPECT_EQ(bounded.fStream.GetText(some, 10, false), VE_STREAM_END_OF_DATA);
	EXPECT_EQ(U8(some), "h\xC3\xA9llo");

	Reader wide({'a', 0, 'b', 0, 'c'});
	wide.fStream.SetCharSet(VTC_UTF_16);
	VString units;
	EXPECT_EQ(wide.fStream.GetText(units, 3, false), VE_STREAM_END_OF_DATA);
	EXPECT_EQ(U8(units), "ab");
	// Two whole units use four bytes; the odd fifth byte is half a unit and stays unread.
	EXPECT_EQ(wide.fStream.GetPos(), 4);
}

TEST(StreamText, WritesMarksAndTextWithLineEndings)
{
	struct Case
	{
		CharSet fCharSet;
		std::vector<uint8> fMark;
	} cases[] = {
	    {VTC_UTF_8, {0xEF, 0xBB, 0xBF}},        {VTC_UTF_16, {0xFF, 0xFE}},
	    {VTC_UTF_16_BIGENDIAN, {0xFE, 0xFF}},  {VTC_UTF_32, {0xFF, 0xFE, 0, 0}},
	    {VTC_UTF_32_BIGENDIAN, {0, 0, 0xFE, 0xFF}}, {VTC_US_ASCII, {}},
	};
	for (const auto& c : cases)
	{
		VPtrStream stream;
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		stream.SetCharSet(c.fCharSet);
		// A set without a mark, US-ASCII here, is no error: the call succeeds and writes nothing.
		EXPECT_EQ(stream.WriteBOM(), VE_OK);
		stream.CloseWriting();
		const uint8* data = static_cast<const uint8*>(stream.GetDataPtr());
		EXPECT_EQ(std::vector<uint8>(data, data + stream.GetDataSize()), c.fMark) << c.fCharSet;
	}

	VPtrStream stream;
	ASSERT_EQ(stream.OpenWriting(), VE_OK);
	stream.SetCharSet(VTC_UTF_8);
	stream.SetCarriageReturnMode(eCRM_CRLF);
	// A lone LF and a lone CR each become CR LF. The formatted 42 follows directly, as neither
	// call adds a line end of its own.
	EXPECT_EQ(stream.PutText(VString("a\nb\rc")), VE_OK);
	EXPECT_EQ(stream.PutPrintf("%d", 42), VE_OK);
	stream.CloseWriting();
	EXPECT_EQ(std::string(static_cast<const char*>(stream.GetDataPtr()), stream.GetDataSize()), "a\r\nb\r\nc42");

	VPtrStream kept;
	ASSERT_EQ(kept.OpenWriting(), VE_OK);
	kept.SetCharSet(VTC_UTF_8);
	// In this mode line ends pass through as they are, even when LF and CR LF are mixed.
	kept.SetCarriageReturnMode(eCRM_NONE);
	kept.PutText(VString("a\nb\r\n"));
	kept.CloseWriting();
	EXPECT_EQ(std::string(static_cast<const char*>(kept.GetDataPtr()), kept.GetDataSize()), "a\nb\r\n");

	VConstPtrStream reader("x", 1);
	reader.OpenReading();
	// Writing text to a stream that is open for reading is refused with an error code.
	EXPECT_EQ(reader.PutText(VString("x")), VE_STREAM_NOT_WRITING);
	reader.CloseReading();
}

} // namespace
