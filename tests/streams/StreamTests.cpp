/*
 * Pins down the rules streams keep whatever holds their bytes: which errors are stored and which
 * are only returned, how position and size move, how typed values change byte order, and what
 * opening and closing do. ProbeStream supplies the primitives over a vector and counts reads and
 * flushes, so a test can tell whether a call reached the subclass; other tests use the memory
 * streams. A stored error makes later operations fail until it is reset, cleared by a flush or a
 * fitting unget, or replaced by the next open, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VLong.h"
#include "VMemoryStream.h"
#include "VTextConverter.h"
#include "VStream.h"

using namespace plim;

// The platform's default character set has no converter in a bare test process, so the
// streams here use UTF-8: opening creates the converter of the stream's character set.

namespace {

// A stream over a vector that counts the calls of its primitives and can be told to fail.
class ProbeStream : public VStream
{
public:
	// Public, so that a test can fill it before opening and look at it without going through the
	// stream.
	std::vector<uint8> fData;
	int fGetCalls = 0;
	int fFlushCalls = 0;
	// VE_OK lets reads work normally; any other value is returned by the next DoGetData, with no
	// bytes delivered.
	VError fGetFailure = VE_OK;
	VError fFlushResult = VE_OK;

	// Released here while the vector and the overrides still exist; once the base destructor runs,
	// virtual calls no longer reach this class.
	~ProbeStream() override { ReleaseResources(); }

protected:
	// On entry ioCount holds the bytes wanted, on return the bytes delivered. The position is only
	// read here; moving it is left to the caller. With 8 bytes at position 6, a request for 4
	// delivers 2 and reports the end of the data.
	VError DoGetData(void* outData, size_t* ioCount) override
	{
		// Counted before the failure check, so that a failing call counts too.
		++fGetCalls;
		if (fGetFailure != VE_OK)
		{
			*ioCount = 0;
			return fGetFailure;
		}
		size_t pos = size_t(GetPos());
		// Compared first because the subtraction is unsigned and would wrap to a huge number for a
		// position past the end.
		size_t available = (pos < fData.size()) ? fData.size() - pos : 0;
		size_t count = std::min(*ioCount, available);
		// An empty vector may have a null data pointer, which memcpy must not be given even for
		// zero bytes.
		if (count != 0)
			std::memcpy(outData, fData.data() + pos, count);
		// Has to be decided before ioCount is overwritten, as it still holds the wanted count.
		VError error = (count < *ioCount) ? VE_STREAM_END_OF_DATA : VE_OK;
		*ioCount = count;
		return error;
	}
	// Writes at the current position and grows the vector only when the write ends beyond it: 2
	// bytes at position 3 of 4 make it 5 long, while 2 bytes at position 0 leave it at 4.
	VError DoPutData(const void* inData, size_t inCount) override
	{
		size_t pos = size_t(GetPos());
		if (fData.size() < pos + inCount)
			fData.resize(pos + inCount);
		if (inCount != 0)
			std::memcpy(fData.data() + pos, inData, inCount);
		return VE_OK;
	}
	int64 DoGetSize() override { return int64(fData.size()); }
	// Growing fills with zeros, shrinking cuts the tail. The size must not be negative, since the
	// cast would make it huge.
	VError DoSetSize(int64 inSize) override
	{
		fData.resize(size_t(inSize));
		return VE_OK;
	}
	VError DoFlush() override
	{
		++fFlushCalls;
		return fFlushResult;
	}
};

// Copies the whole content whatever the stream's position, so the result can be compared directly
// and outlives later changes to the stream.
std::vector<uint8> Bytes(const VPtrStream& inStream)
{
	const uint8* data = static_cast<const uint8*>(inStream.GetDataPtr());
	return std::vector<uint8>(data, data + inStream.GetDataSize());
}

}  // namespace

TEST(Stream, StickyErrorStopsLaterOperationsWithoutCallingTheSubclass)
{
	ProbeStream stream;
	stream.SetCharSet(VTC_UTF_8);
	stream.fData = {1, 2, 3, 4, 5, 6, 7, 8};
	ASSERT_EQ(VE_OK, stream.OpenReading());

	// A code of the test's own, so finding it again shows that the subclass's error is passed on
	// unchanged.
	const VError failure = MakeVError(FourCC("test"), 42);
	stream.fGetFailure = failure;
	uint8 buffer[8];
	// The only read before the reopening that reaches DoGetData; the count of 1 is checked again
	// after the refused operations.
	EXPECT_EQ(failure, stream.GetData(buffer, 2));
	EXPECT_EQ(1, stream.fGetCalls);

	// Everything afterwards returns the first failure and leaves the subclass alone.
	stream.fGetFailure = VE_OK;
	// Starts at 99 so that the zero below shows a refused read still sets its count.
	size_t got = 99;
	EXPECT_EQ(failure, stream.GetData(buffer, 2, &got));
	EXPECT_EQ(0u, got);
	int32 longs[2];
	int32 count = 2;
	EXPECT_EQ(failure, stream.GetLongs(longs, &count));
	EXPECT_EQ(0, count);
	EXPECT_EQ(failure, stream.SetPos(4));
	EXPECT_EQ(failure, stream.SetPosByOffset(1));
	// Nothing has been read, yet the answer is the stored failure and not VE_STREAM_CANNOT_UNGET:
	// the stored error comes first.
	EXPECT_EQ(failure, stream.UngetData(buffer, 1));
	EXPECT_EQ(nullptr, stream.GetValue());
	EXPECT_EQ(1, stream.fGetCalls);
	EXPECT_EQ(0, stream.GetPos());

	// The close reports it and keeps it; the next open replaces it.
	EXPECT_EQ(failure, stream.CloseReading());
	EXPECT_EQ(failure, stream.GetLastError());
	EXPECT_EQ(VE_OK, stream.OpenReading());
	EXPECT_EQ(VE_OK, stream.GetData(buffer, 2));
	// The first byte again: the reopened stream reads from the start.
	EXPECT_EQ(1, buffer[0]);
	EXPECT_EQ(VE_OK, stream.CloseReading());
}

TEST(Stream, CloseWritingFlushesOnlyWithoutStoredError)
{
	ProbeStream stream;
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	EXPECT_EQ(VE_OK, stream.PutData("ab", 2));
	EXPECT_EQ(VE_OK, stream.CloseWriting(true));
	EXPECT_EQ(1, stream.fFlushCalls);

	// A failing flush at close is the close's result.
	const VError full = MakeKernelError(658);
	stream.fFlushResult = full;
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	EXPECT_EQ(full, stream.CloseWriting(true));
	EXPECT_EQ(2, stream.fFlushCalls);

	// With an error stored the close does not flush; an explicit Flush does and clears it.
	stream.fFlushResult = VE_OK;
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	// One step back from position 0 is an easy way to get an error stored. It also shows that
	// reopening starts at 0, although the vector already holds two bytes.
	EXPECT_EQ(VE_STREAM_BEFORE_START, stream.SetPosByOffset(-1));
	EXPECT_EQ(VE_OK, stream.Flush());
	EXPECT_EQ(VE_OK, stream.GetLastError());
	EXPECT_EQ(3, stream.fFlushCalls);
	// Stored a second time because the Flush above cleared the first one. The flush count then
	// stays at 3 through the close: one from each earlier close and one from the explicit Flush.
	EXPECT_EQ(VE_STREAM_BEFORE_START, stream.SetPosByOffset(-1));
	EXPECT_EQ(VE_STREAM_BEFORE_START, stream.CloseWriting(true));
	EXPECT_EQ(3, stream.fFlushCalls);
}

TEST(Stream, DataOperationsOnAStreamNotOpenInTheirDirectionFailAndStore)
{
	struct Case
	{
		const char* name;
		int open;  // 0 idle, 1 reading, 2 writing
		VError expected;
		// A plain function pointer, so the lambdas in the table must not capture anything.
		VError (*operation)(VStream&);
	};
	// Static, so the lambdas can use it without a capture. Its 16 bytes cover the largest single
	// element used below, 8 bytes.
	static uint8 sBuffer[16];
	static const Case kCases[] = {
		{"GetData idle", 0, VE_STREAM_NOT_READING, [](VStream& s) { return s.GetData(sBuffer, 1); }},
		{"GetData writing", 2, VE_STREAM_NOT_READING, [](VStream& s) { return s.GetData(sBuffer, 1); }},
		{"GetWords writing", 2, VE_STREAM_NOT_READING,
		 [](VStream& s) {
			 // The typed reads take their count by pointer and write it back, so they need a
			 // variable.
			 int32 n = 1;
			 return s.GetWords(reinterpret_cast<int16*>(sBuffer), &n);
		 }},
		{"GetReals idle", 0, VE_STREAM_NOT_READING,
		 [](VStream& s) {
			 int32 n = 1;
			 return s.GetReals(reinterpret_cast<double*>(sBuffer), &n);
		 }},
		{"UngetData idle", 0, VE_STREAM_NOT_READING, [](VStream& s) { return s.UngetData(sBuffer, 1); }},
		{"GetValue writing", 2, VE_STREAM_NOT_READING,
		 [](VStream& s) { return s.GetValue() == nullptr ? s.GetLastError() : VE_OK; }},
		{"PutData idle", 0, VE_STREAM_NOT_WRITING, [](VStream& s) { return s.PutData(sBuffer, 1); }},
		{"PutData reading", 1, VE_STREAM_NOT_WRITING, [](VStream& s) { return s.PutData(sBuffer, 1); }},
		{"Put reading", 1, VE_STREAM_NOT_WRITING, [](VStream& s) { return s.Put(uint8(1)); }},
		{"PutLongs reading", 1, VE_STREAM_NOT_WRITING,
		 [](VStream& s) { return s.PutLongs(reinterpret_cast<const int32*>(sBuffer), 1); }},
		{"PutLong8s idle", 0, VE_STREAM_NOT_WRITING,
		 [](VStream& s) { return s.PutLong8s(reinterpret_cast<const int64*>(sBuffer), 1); }},
		{"PutHexBytes reading", 1, VE_STREAM_NOT_WRITING,
		 [](VStream& s) { return s.PutHexBytes(reinterpret_cast<const char*>(sBuffer), 1); }},
		{"SetSize reading", 1, VE_STREAM_NOT_WRITING, [](VStream& s) { return s.SetSize(0); }},
		{"SetPos idle", 0, VE_STREAM_NOT_OPENED, [](VStream& s) { return s.SetPos(0); }},
		{"SetPosByOffset idle", 0, VE_STREAM_NOT_OPENED, [](VStream& s) { return s.SetPosByOffset(0); }},
	};
	for (const Case& c : kCases)
	{
		// Adds the row's name to any failure message from this pass of the loop.
		SCOPED_TRACE(c.name);
		// A fresh stream for each row; an error stored by one row would otherwise answer for the
		// next.
		ProbeStream stream;
		stream.SetCharSet(VTC_UTF_8);
		stream.fData = {1, 2, 3, 4};
		if (c.open == 1)
		{
			ASSERT_EQ(VE_OK, stream.OpenReading());
		}
		else if (c.open == 2)
		{
			ASSERT_EQ(VE_OK, stream.OpenWriting());
		}
		EXPECT_EQ(c.expected, c.operation(stream));
		// Unlike the misuses of opening and closing in the next test, these errors are stored as
		// well as returned.
		EXPECT_EQ(c.expected, stream.GetLastError());
		EXPECT_EQ(0, stream.fGetCalls);
		// Catches a refused call that still changed the data: the SetSize row would have emptied
		// the vector. The extra parentheses keep the commas of the list from splitting the macro's
		// arguments.
		EXPECT_EQ((std::vector<uint8>{1, 2, 3, 4}), stream.fData);
	}
}

TEST(Stream, OpeningAndClosingMisusesAreReturnedButNotStored)
{
	ProbeStream stream;
	stream.SetCharSet(VTC_UTF_8);
	EXPECT_EQ(VE_STREAM_NOT_READING, stream.CloseReading());
	EXPECT_EQ(VE_STREAM_NOT_WRITING, stream.CloseWriting(true));
	EXPECT_EQ(VE_STREAM_NOT_WRITING, stream.Flush());

	ASSERT_EQ(VE_OK, stream.OpenReading());
	// A second open is refused in either direction, and the reading already under way goes on.
	EXPECT_EQ(VE_STREAM_ALREADY_OPENED, stream.OpenReading());
	EXPECT_EQ(VE_STREAM_ALREADY_OPENED, stream.OpenWriting());
	EXPECT_TRUE(stream.IsReading());
	EXPECT_FALSE(stream.IsWriting());
	EXPECT_EQ(VE_STREAM_NOT_WRITING, stream.CloseWriting(true));
	// Had one of the refusals above been stored, the close below would return it in place of
	// VE_OK.
	EXPECT_EQ(VE_OK, stream.GetLastError());
	EXPECT_EQ(VE_OK, stream.CloseReading());

	stream.SetReadOnly(true);
	EXPECT_EQ(VE_STREAM_NOT_WRITING, stream.OpenWriting());
	EXPECT_FALSE(stream.IsWriting());
	// Taken back before the other flag is set, so that each flag is tested by itself.
	stream.SetReadOnly(false);
	stream.SetWriteOnly(true);
	EXPECT_EQ(VE_STREAM_NOT_READING, stream.OpenReading());
	EXPECT_FALSE(stream.IsReading());
	EXPECT_EQ(VE_OK, stream.GetLastError());
	EXPECT_EQ(VE_OK, stream.OpenWriting());
	EXPECT_EQ(VE_OK, stream.CloseWriting(true));
}

TEST(Stream, ShortReadStoresEndOfDataThatUngettingClears)
{
	const uint8 data[4] = {10, 20, 30, 40};
	VConstPtrStream stream(data, 4);
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenReading());
	uint8 buffer[10] = {};
	size_t got = 0;
	EXPECT_EQ(VE_STREAM_END_OF_DATA, stream.GetData(buffer, 10, &got));
	EXPECT_EQ(4u, got);
	EXPECT_EQ(4, stream.GetPos());
	EXPECT_EQ(0, std::memcmp(buffer, data, 4));

	// Giving back more than was read is refused; giving back what was read clears the error.
	EXPECT_EQ(VE_STREAM_END_OF_DATA, stream.UngetData(buffer, 0));
	// Moves the position from 4 back to 0, which makes the bytes readable again and the stored end
	// of data obsolete.
	EXPECT_EQ(VE_OK, stream.UngetData(buffer, 4));
	EXPECT_EQ(VE_OK, stream.GetLastError());
	EXPECT_EQ(0, stream.GetPos());
	// At position 0 there is nothing left to give back. This error is stored, so the close returns
	// it.
	EXPECT_EQ(VE_STREAM_CANNOT_UNGET, stream.UngetData(buffer, 1));
	EXPECT_EQ(VE_STREAM_CANNOT_UNGET, stream.CloseReading());
}

TEST(Stream, PositionCannotMoveBeforeTheStart)
{
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	ASSERT_EQ(VE_OK, stream.PutData("abc", 3));
	// 3 - 5 would be -2. The move is refused as a whole: the position stays at 3 and is not cut to
	// 0.
	EXPECT_EQ(VE_STREAM_BEFORE_START, stream.SetPosByOffset(-5));
	EXPECT_EQ(VE_STREAM_BEFORE_START, stream.GetLastError());
	EXPECT_EQ(3, stream.GetPos());
	// Without this the valid move below would only return the stored error.
	stream.ResetLastError();
	// 3 - 3 is 0, and the start itself is an allowed position.
	EXPECT_EQ(VE_OK, stream.SetPosByOffset(-3));
	EXPECT_EQ(0, stream.GetPos());
	// An absolute position before the start is refused as well, never handed to the subclass.
	EXPECT_EQ(VE_STREAM_BEFORE_START, stream.SetPos(-1));
	EXPECT_EQ(0, stream.GetPos());
	stream.ResetLastError();
	EXPECT_EQ(VE_STREAM_BEFORE_START, stream.SetSize(-1));
	EXPECT_EQ(3u, stream.GetDataSize());
	stream.CloseWriting(true);
}

TEST(Stream, TypedWritesSwapCopiesAndReadsSwapBack)
{
	// The second word has its top bit set, so the round trip covers a negative value too.
	const int16 words[2] = {0x0102, int16(0x8384)};
	const int32 longs[2] = {0x01020304, -2};
	const int64 long8s[1] = {0x0102030405060708LL};
	const double reals[1] = {1.5};

	VPtrStream stream;

	stream.SetCharSet(VTC_UTF_8);
	// On a little-endian host this makes the stream swap: 0x0102 is stored as 01 02, not 02 01.
	stream.SetBigEndian();
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	EXPECT_EQ(VE_OK, stream.PutWords(words, 2));
	EXPECT_EQ(VE_OK, stream.PutLongs(longs, 2));
	EXPECT_EQ(VE_OK, stream.PutLong8s(long8s, 1));
	EXPECT_EQ(VE_OK, stream.PutReals(reals, 1));
	// The argument's type decides how many bytes Put writes, so the casts matter: four here, one
	// below.
	EXPECT_EQ(VE_OK, stream.Put(uint32(0x0A0B0C0D)));
	EXPECT_EQ(VE_OK, stream.Put(uint8(0xEE)));
	ASSERT_EQ(VE_OK, stream.CloseWriting(true));

	// The caller's arrays are untouched.
	EXPECT_EQ(0x0102, words[0]);
	EXPECT_EQ(0x01020304, longs[0]);

	std::vector<uint8> bytes = Bytes(stream);
	// 33 bytes in all: 4 + 8 + 8 + 8 + 5. They follow each other without padding, and -2 appears
	// as FF FF FF FE.
	const std::vector<uint8> expected = {
		0x01, 0x02, 0x83, 0x84,                          // words
		0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE,  // longs
		0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // long8
		0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 1.5
		0x0A, 0x0B, 0x0C, 0x0D, 0xEE};
	EXPECT_EQ(expected, bytes);

	ASSERT_EQ(VE_OK, stream.OpenReading());
	int16 words2[2];
	int32 longs2[2];
	int64 long8s2[1];
	double reals2[1];
	// Holds the wanted count before each read and the delivered count after it, so it is set anew
	// for every call.
	int32 count = 2;
	EXPECT_EQ(VE_OK, stream.GetWords(words2, &count));
	EXPECT_EQ(2, count);
	count = 2;
	EXPECT_EQ(VE_OK, stream.GetLongs(longs2, &count));
	count = 1;
	EXPECT_EQ(VE_OK, stream.GetLong8s(long8s2, &count));
	count = 1;
	EXPECT_EQ(VE_OK, stream.GetReals(reals2, &count));
	EXPECT_EQ(words[1], words2[1]);
	EXPECT_EQ(longs[0], longs2[0]);
	EXPECT_EQ(longs[1], longs2[1]);
	EXPECT_EQ(long8s[0], long8s2[0]);
	EXPECT_EQ(reals[0], reals2[0]);
	EXPECT_EQ(VE_OK, stream.CloseReading());

	// Without swapping the same bytes read as the host's little-endian values.
	stream.SetLittleEndian();
	// Opening again starts at the first byte, so the word read is 01 02, now taken low byte first
	// as 0x0201.
	ASSERT_EQ(VE_OK, stream.OpenReading());
	count = 1;
	EXPECT_EQ(VE_OK, stream.GetWords(words2, &count));
	EXPECT_EQ(0x0201, words2[0]);
	stream.CloseReading();
}

TEST(Stream, TypedReadCountsWholeElements)
{
	// Two whole 32-bit values and two bytes of a third.
	const uint8 data[10] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
	VConstPtrStream stream(data, sizeof(data));
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenReading());
	int32 longs[3] = {};
	int32 count = 3;
	// Three values need 12 bytes and 10 are there. The count gives whole elements, 10 / 4 = 2, but
	// the two odd bytes are consumed as well, so the position ends at 10.
	EXPECT_EQ(VE_STREAM_END_OF_DATA, stream.GetLongs(longs, &count));
	EXPECT_EQ(2, count);
	EXPECT_EQ(1, longs[0]);
	EXPECT_EQ(2, longs[1]);
	EXPECT_EQ(10, stream.GetPos());
	stream.CloseReading();

	// A negative count reads nothing.
	ASSERT_EQ(VE_OK, stream.OpenReading());
	count = -4;
	// A negative count is no error: it comes back as 0 and the position does not move.
	EXPECT_EQ(VE_OK, stream.GetLongs(longs, &count));
	EXPECT_EQ(0, count);
	EXPECT_EQ(0, stream.GetPos());
	stream.CloseReading();
}

TEST(Stream, OpenReadingWithSignatureDetectsByteOrder)
{
	// The value has 'a' in its highest byte, so a little-endian host keeps it in memory as d, c,
	// b, a.
	const uint32 signature = FourCC("abcd");
	const uint8 hostOrder[8] = {'d', 'c', 'b', 'a', 1, 0, 0, 0};
	const uint8 otherOrder[8] = {'a', 'b', 'c', 'd', 0, 0, 0, 1};
	const uint8 other[8] = {'x', 'y', 'z', 'w', 0, 0, 0, 1};

	{
		VConstPtrStream stream(hostOrder, 8);
		stream.SetCharSet(VTC_UTF_8);
		// The signature matches as it stands. It is consumed, so the data proper begins at
		// position 4.
		EXPECT_EQ(VE_OK, stream.OpenReading(signature));
		EXPECT_FALSE(stream.NeedSwap());
		EXPECT_EQ(4, stream.GetPos());
		stream.CloseReading();
	}
	{
		VConstPtrStream stream(otherOrder, 8);
		stream.SetCharSet(VTC_UTF_8);
		// Matches only with its bytes reversed, so swapping is turned on. The bytes 0 0 0 1 after
		// it then read as 1 and not as 0x01000000.
		EXPECT_EQ(VE_OK, stream.OpenReading(signature));
		EXPECT_TRUE(stream.NeedSwap());
		int32 value = 0;
		int32 count = 1;
		EXPECT_EQ(VE_OK, stream.GetLongs(&value, &count));
		EXPECT_EQ(1, value);
		stream.CloseReading();
		// Opened again with swapping still on, the host-order signature turns it off.
		VConstPtrStream again(hostOrder, 8);
		again.SetCharSet(VTC_UTF_8);
		// Set beforehand to show that a match in host order clears the flag and does not just
		// leave it alone.
		again.SetNeedSwap(true);
		EXPECT_EQ(VE_OK, again.OpenReading(signature));
		EXPECT_FALSE(again.NeedSwap());
		count = 1;
		EXPECT_EQ(VE_OK, again.GetLongs(&value, &count));
		EXPECT_EQ(1, value);
		again.CloseReading();
	}
	{
		VConstPtrStream stream(other, 8);
		stream.SetCharSet(VTC_UTF_8);
		// The code is returned but not stored, and the stream stays open at position 0. The caller
		// can still read the data from its start and has to close the stream.
		EXPECT_EQ(VE_STREAM_BAD_SIGNATURE, stream.OpenReading(signature));
		EXPECT_TRUE(stream.IsReading());
		EXPECT_EQ(0, stream.GetPos());
		EXPECT_EQ(VE_OK, stream.GetLastError());
		stream.CloseReading();
	}
}

TEST(Stream, PutHexBytesWritesUpperCaseDigits)
{
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	// 0x0A needs its leading zero, and 0xFF is negative where char is signed but must still give
	// just two digits.
	const char bytes[3] = {0x0A, char(0xFF), 0x00};
	EXPECT_EQ(VE_OK, stream.PutHexBytes(bytes, 3));
	EXPECT_EQ(6, stream.GetPos());
	stream.CloseWriting(true);
	std::vector<uint8> out = Bytes(stream);
	EXPECT_EQ("0AFF00", std::string(out.begin(), out.end()));
}

TEST(Stream, PutContentIntoCopiesInChunksAndClosesTheSource)
{
	// 8292 bytes, not a multiple of 4096, so the end of the data falls inside a block of that
	// size.
	std::vector<uint8> data(4096 * 2 + 100);
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = uint8(i * 7);
	VConstPtrStream source(data.data(), int64(data.size()));
	source.SetCharSet(VTC_UTF_8);
	VPtrStream destination;
	destination.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, destination.OpenWriting());
	// The source is handed over unopened: the copy opens and closes it itself. The destination
	// must already be writing and stays open for the caller to close. Reaching the source's end is
	// not reported as an error.
	EXPECT_EQ(VE_OK, source.PutContentInto(&destination));
	EXPECT_FALSE(source.IsReading());
	EXPECT_EQ(int64(data.size()), destination.GetPos());
	destination.CloseWriting(true);
	EXPECT_EQ(data, Bytes(destination));

	// An empty source writes nothing and ends closed.
	VConstPtrStream empty(nullptr, 0);
	empty.SetCharSet(VTC_UTF_8);
	VPtrStream target;
	target.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, target.OpenWriting());
	EXPECT_EQ(VE_OK, empty.PutContentInto(&target));
	EXPECT_FALSE(empty.IsReading());
	EXPECT_EQ(0, target.GetPos());
	target.CloseWriting(true);

	// A destination that is not writing gets the error stored.
	VPtrStream closed;
	closed.SetCharSet(VTC_UTF_8);
	// The source can be used again because the first copy closed it. The error lands in the
	// destination, and the source is left closed here too.
	EXPECT_EQ(VE_STREAM_NOT_WRITING, source.PutContentInto(&closed));
	EXPECT_EQ(VE_STREAM_NOT_WRITING, closed.GetLastError());
	EXPECT_FALSE(source.IsReading());
	EXPECT_EQ(0u, closed.GetDataSize());
}

TEST(Stream, ValuesTravelWithTheirKindInTheStreamsByteOrder)
{
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	stream.SetBigEndian();
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	// With true the kind goes first, as two bytes in the stream's order, 00 04; with false only
	// the value is written. That makes 2 + 4 + 4 = 10 bytes.
	EXPECT_EQ(VE_OK, stream.PutValue(VLong(0x01020304), true));
	EXPECT_EQ(VE_OK, stream.PutValue(VLong(-1), false));
	ASSERT_EQ(VE_OK, stream.CloseWriting(true));
	const std::vector<uint8> expected = {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(expected, Bytes(stream));

	ASSERT_EQ(VE_OK, stream.OpenReading());
	// The caller owns the value it gets. Only the first one can be read this way, as the second
	// was written without its kind.
	std::unique_ptr<VValue> value(stream.GetValue());
	ASSERT_NE(nullptr, value);
	EXPECT_EQ(ValueKind_Long, value->GetValueInfo()->GetKind());
	EXPECT_EQ(0x01020304, static_cast<VValueSingle*>(value.get())->GetLong());
	EXPECT_EQ(VE_OK, stream.CloseReading());

	// An unknown kind gives no value; a stream cut inside the kind gives none either.
	const uint8 unknown[2] = {0xFF, 0x7F};
	VConstPtrStream odd(unknown, 2);
	odd.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, odd.OpenReading());
	EXPECT_EQ(nullptr, odd.GetValue());
	// An unknown kind stores no error, so a null value alone does not tell why; GetLastError
	// separates it from the cut stream below.
	EXPECT_EQ(VE_OK, odd.GetLastError());
	odd.CloseReading();
	// One byte is half of the two-byte kind, so the read runs into the end of the data.
	VConstPtrStream cut(unknown, 1);
	cut.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, cut.OpenReading());
	EXPECT_EQ(nullptr, cut.GetValue());
	EXPECT_EQ(VE_STREAM_END_OF_DATA, cut.GetLastError());
	cut.CloseReading();
}

TEST(Stream, CharacterSetWithoutConverterRefusesReadingButNotWriting)
{
	const CharSet unknown = CharSet(31999);
	VPtrStream stream;
	// An idle stream accepts any set here; the missing converter shows only when the stream is
	// opened.
	ASSERT_EQ(VE_OK, stream.SetCharSet(unknown));
	EXPECT_EQ(VE_STREAM_NO_TEXT_CONVERTER, stream.OpenReading());
	EXPECT_FALSE(stream.IsReading());
	EXPECT_EQ(VE_OK, stream.GetLastError());

	// Writing opens all the same: the subclass's open replaces the converter error.
	EXPECT_EQ(VE_OK, stream.OpenWriting());
	EXPECT_TRUE(stream.IsWriting());
	EXPECT_EQ(VE_OK, stream.PutData("x", 1));
	// Changing the set while writing takes the new converter at once.
	EXPECT_EQ(VE_STREAM_NO_TEXT_CONVERTER, stream.SetCharSet(unknown));
	// The error from SetCharSet was stored while writing, so the close returns it.
	EXPECT_EQ(VE_STREAM_NO_TEXT_CONVERTER, stream.CloseWriting(true));
	stream.ResetLastError();
	EXPECT_EQ(VE_OK, stream.SetCharSet(VTC_UTF_8));
	// The earlier refusals leave nothing behind: with a set that has a converter, the same stream
	// opens for reading.
	EXPECT_EQ(VE_OK, stream.OpenReading());
	EXPECT_EQ(VE_OK, stream.CloseReading());
}
