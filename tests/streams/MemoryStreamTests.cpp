/*
 * Exercises two in-memory byte streams: one reading a caller's constant block of fixed size, one
 * over data that can grow. Each test picks a character set, opens the stream, transfers or
 * positions, then compares error code, position and size. An error provoked on purpose stays
 * stored, so the tests call ResetLastError before they go on with the same opening.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VMemory.h"
#include "VMemoryStream.h"
#include "VTextConverter.h"

using namespace plim;

// The platform's default character set has no converter in a bare test process, so the
// streams here use UTF-8: opening creates the converter of the stream's character set.

TEST(ConstPtrStream, ReadsUpToItsSizeAndRefusesWrites)
{
	const uint8 data[4] = {1, 2, 3, 4};
	VConstPtrStream stream(data, 4);
	stream.SetCharSet(VTC_UTF_8);
	// The refused open leaves the stream idle; otherwise the OpenReading below would fail as
	// already opened.
	EXPECT_EQ(VE_STREAM_NOT_WRITING, stream.OpenWriting());
	EXPECT_FALSE(stream.IsWriting());

	ASSERT_EQ(VE_OK, stream.OpenReading());
	EXPECT_EQ(4, stream.GetSize());
	uint8 buffer[6] = {};
	size_t got = 0;
	// Six bytes asked for and four present: the four are delivered and the shortage is still
	// reported as an error.
	EXPECT_EQ(VE_STREAM_END_OF_DATA, stream.GetData(buffer, 6, &got));
	EXPECT_EQ(4u, got);
	EXPECT_EQ(0, std::memcmp(buffer, data, 4));
	stream.ResetLastError();

	// The position may equal the size, 4 of 4, which leaves nothing to read. One further is
	// refused and the position stays at 4, as a constant block cannot grow.
	EXPECT_EQ(VE_OK, stream.SetPos(4));
	EXPECT_EQ(0, stream.GetRemainingSize());
	EXPECT_EQ(VE_STREAM_END_OF_DATA, stream.SetPos(5));
	EXPECT_EQ(4, stream.GetPos());
	stream.ResetLastError();
	EXPECT_EQ(VE_OK, stream.SetPos(1));
	EXPECT_EQ(3, stream.GetRemainingSize());
	EXPECT_EQ(VE_OK, stream.GetData(buffer, 3));
	EXPECT_EQ(2, buffer[0]);
	EXPECT_EQ(VE_OK, stream.CloseReading());
}

TEST(PtrStream, PositioningPastTheEndGrowsTheData)
{
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	ASSERT_EQ(VE_OK, stream.PutData("abc", 3));
	EXPECT_EQ(VE_OK, stream.SetPos(10));
	EXPECT_EQ(10, stream.GetSize());
	EXPECT_EQ(VE_OK, stream.CloseWriting(true));

	ASSERT_EQ(VE_OK, stream.OpenReading());
	char buffer[3];
	EXPECT_EQ(VE_OK, stream.GetData(buffer, 3));
	EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
	// Also while reading, a position past the end makes the data that long.
	EXPECT_EQ(VE_OK, stream.SetPos(12));
	EXPECT_EQ(12, stream.GetSize());
	// Starts at 7 so that the zero below proves the failed read set it.
	size_t got = 7;
	EXPECT_EQ(VE_STREAM_END_OF_DATA, stream.GetData(buffer, 1, &got));
	EXPECT_EQ(0u, got);
	stream.CloseReading();
}

TEST(PtrStream, OverwritingKeepsTheSizeAndShrinkingPullsThePositionBack)
{
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	ASSERT_EQ(VE_OK, stream.PutData("12345", 5));
	// Back at the start, two bytes replace "12" and the rest stays, so the size is still 5, not 2.
	ASSERT_EQ(VE_OK, stream.SetPos(0));
	ASSERT_EQ(VE_OK, stream.PutData("ab", 2));
	EXPECT_EQ(5, stream.GetSize());
	EXPECT_EQ(0, std::memcmp(stream.GetDataPtr(), "ab345", 5));

	ASSERT_EQ(VE_OK, stream.SetPos(5));
	// The position was 5, beyond the new end, so it is pulled back to 3.
	EXPECT_EQ(VE_OK, stream.SetSize(3));
	EXPECT_EQ(3, stream.GetPos());
	EXPECT_EQ(3u, stream.GetDataSize());
	EXPECT_EQ(VE_OK, stream.SetSize(0));
	EXPECT_EQ(0, stream.GetPos());
	EXPECT_EQ(VE_OK, stream.PutData("z", 1));
	ASSERT_EQ(VE_OK, stream.CloseWriting(true));

	// The bytes can be taken out; the stream is then empty.
	size_t size = 0;
	// The block now belongs to the caller, who has to give it back through VMemory.
	void* block = stream.StealData(&size);
	ASSERT_NE(nullptr, block);
	EXPECT_EQ(1u, size);
	EXPECT_EQ('z', *static_cast<char*>(block));
	VMemory::DisposePtr(block);
	EXPECT_EQ(0u, stream.GetDataSize());
}

TEST(PtrStream, LargeWritesGrowAndReadBack)
{
	std::vector<uint8> data(300000);
	// Mixing in the higher bits makes neighbouring runs of 256 bytes differ: index 0 gives 0,
	// index 256 gives 1. A misplaced piece would show.
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = uint8(i ^ (i >> 8));
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	// 300000 is a multiple of 1000, so the last write ends exactly at the vector's end.
	for (size_t offset = 0; offset < data.size(); offset += 1000)
		ASSERT_EQ(VE_OK, stream.PutData(data.data() + offset, 1000));
	ASSERT_EQ(VE_OK, stream.CloseWriting(true));

	VPtrStream copy(stream.GetDataPtr(), stream.GetDataSize());

	copy.SetCharSet(VTC_UTF_8);
	ASSERT_EQ(VE_OK, copy.OpenReading());
	std::vector<uint8> back(data.size());
	size_t got = 0;
	EXPECT_EQ(VE_OK, copy.GetData(back.data(), back.size(), &got));
	EXPECT_EQ(data.size(), got);
	EXPECT_EQ(data, back);
	copy.CloseReading();
}
