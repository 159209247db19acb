// The boolean array: elements packed as bits, the block sizes, moves and deletions by bit,
// the counting sort and the packed stream body.

#include <gtest/gtest.h>

#include <string>

#include "ArrayTestSupport.h"
#include "VArrayValue.h"
#include "VLong.h"

using namespace plim;
using namespace arraytest;

namespace {

// "tf..." for the elements.
std::string Bits(const VArrayBoolean& inArray)
{
	std::string bits;
	// Elements are numbered from 1, so the loop includes GetCount() itself.
	for (int i = 1; i <= inArray.GetCount(); ++i)
		bits += inArray.GetBoolean(i) ? 't' : 'f';
	return bits;
}

// Appends one element per character, so the first character becomes element 1. Anything other than
// 't' counts as false.
VArrayBoolean MakeBits(const std::string& inBits)
{
	VArrayBoolean array;
	for (char bit : inBits)
		array.AppendBoolean(bit == 't');
	return array;
}

// Gives the raw packed bytes, so a test can check which bit an element occupies, something
// GetBoolean does not show.
const uint8* Block(const VArrayBoolean& inArray)
{
	return inArray.LockAndGetData();
}

}  // namespace

TEST(ArrayBoolean, BlockHoldsOneByteMoreThanTheFullBytes)
{
	// The size is count / 8 + 1 with integer division: 8 elements give 2 bytes, 7 give 1, 20 give
	// 3, and an empty array still has 1.
	EXPECT_EQ(2, VArrayBoolean(8).GetDataSize());
	EXPECT_EQ(1, VArrayBoolean(7).GetDataSize());
	VArrayBoolean grown(20);
	EXPECT_EQ(3, grown.GetDataSize());
	EXPECT_TRUE(grown.SetCount(0));
	EXPECT_EQ(1, grown.GetDataSize());

	VArrayBoolean nine(9);
	nine.FromBoolean(1, 1);
	nine.FromBoolean(1, 9);
	// Element n is bit (n - 1) % 8 of byte (n - 1) / 8, lowest bit first. Element 9 is therefore
	// bit 0 of byte 1.
	EXPECT_EQ(0x01, Block(nine)[0]);
	EXPECT_EQ(0x01, Block(nine)[1]);
	// Indexes on either side of 1..9 read as 0 instead of failing.
	EXPECT_EQ(0, nine.GetBoolean(10));
	EXPECT_EQ(0, nine.GetBoolean(0));
}

TEST(ArrayBoolean, ShrinkingThenGrowingReadsFalse)
{
	VArrayBoolean array = MakeBits("tttttttt");
	// Elements 5 to 8 share a byte with the four that are kept, so their old true bits would show
	// up again if the resize did not clear them.
	array.SetCount(4);
	array.SetCount(8);
	EXPECT_EQ("ttttffff", Bits(array));
	VArrayBoolean deleted = MakeBits("ttttttt");
	// Deleting elements 6 and 7 leaves five. Growing back to seven exposes the two vacated bits,
	// which must read false.
	deleted.Delete(6, 2);
	deleted.SetCount(7);
	EXPECT_EQ("tttttff", Bits(deleted));
}

TEST(ArrayBoolean, InsertDeleteAndMoveWorkBitByBit)
{
	VArrayBoolean a = MakeBits("tffftt");
	a.Delete(2, 3);
	EXPECT_EQ("ttt", Bits(a));
	VArrayBoolean b = MakeBits("t");
	b.Insert(1, 2);
	EXPECT_EQ("fft", Bits(b));
	VArrayBoolean c = MakeBits("tfttfftfttf");
	// The insertion point lies on a byte boundary: elements 9 to 11 ("ttf") move up to 12 to 14,
	// and the three new ones read false.
	c.Insert(9, 3);
	EXPECT_EQ("tfttfftffffttf", Bits(c));

	// Overlapping moves in both directions; bits outside the target stay.
	VArrayBoolean up = MakeBits("tftffttf");
	// The arguments are source, target and count, with offsets from 0. Offsets 0..6 land on 1..7,
	// so copying from the low end would overwrite bits before they were read.
	up.MoveElements(0, 1, 7);
	EXPECT_EQ("ttftfftt", Bits(up));
	VArrayBoolean down = MakeBits("tftffttf");
	down.MoveElements(1, 0, 7);
	EXPECT_EQ("ftffttff", Bits(down));
	VArrayBoolean outside = MakeBits("tftf");
	// Three elements placed from offset 2 would need offset 4, one past the end. The whole move is
	// dropped; moving just the part that fits would give "tfft".
	outside.MoveElements(1, 2, 3);
	EXPECT_EQ("tftf", Bits(outside));
}

TEST(ArrayBoolean, NothingGoesPastTheLargestCount)
{
	// 2^31 - 1 elements packed as bits: a block of 256 MiB, the cheapest array at that count.
	VArrayBoolean full(INT32_MAX);
	// A refused block shows as a different count. That depends on the machine, so the test is
	// skipped and does not fail.
	if (full.GetCount() != INT32_MAX)
		GTEST_SKIP() << "the memory manager gives no block of 256 MiB";
	full.FromBoolean(1, INT32_MAX);
	// Both appends return the unchanged count when the array is full, so the result alone does not
	// tell a caller that the element was added.
	EXPECT_EQ(INT32_MAX, full.AppendBoolean(0));
	EXPECT_EQ(INT32_MAX, full.AppendLong(0));
	EXPECT_FALSE(full.Insert(INT32_MAX, 1));
	EXPECT_FALSE(full.Insert(1, 1));
	EXPECT_EQ(INT32_MAX, full.GetCount());
	EXPECT_EQ(1, full.GetBoolean(INT32_MAX));
}

TEST(ArrayBoolean, SortCountsWholeArraysAndQuicksortsRanges)
{
	struct Case
	{
		std::string before;
		int first;
		int last;
		bool descending;
		std::string after;
	};
	// Bounds are one-based and inclusive. In "ttftf" with 2..4 the elements t, f, t become f, t, t
	// while both ends stay. A first index of 0 leaves the array alone: sorting "ttf" would have
	// given "ftt".
	const Case cases[] = {
		{"tftff", 1, 5, false, "ffftt"},
		{"tftff", 1, 5, true, "ttfff"},
		{"ttftf", 2, 4, false, "tfttf"},
		{"ttftf", 2, 4, true, "tttff"},
		{"tftftftftftftftftft", 1, 19, false, "ffffffffftttttttttt"},
		{"tftftftftftftftftft", 1, 19, true, "ttttttttttfffffffff"},
		{"tftftftftftftftftft", 2, 18, false, "tfffffffffttttttttt"},
		{"ttf", 2, 2, false, "ttf"},
		{"ttf", 0, 3, false, "ttf"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.before);
		VArrayBoolean array = MakeBits(c.before);
		array.Sort(c.first, c.last, c.descending);
		EXPECT_EQ(c.after, Bits(array));
	}
}

TEST(ArrayBoolean, FindMatchesTheValueWhateverTheMethod)
{
	const VArrayBoolean array = MakeBits("tfff");
	// The arguments are value, start, upward and method. The search runs down from 3 and returns
	// the equal element 1, although the method asks for a greater one.
	EXPECT_EQ(1, array.Find(uint8(1), 3, false, kCompareGreater));
	EXPECT_EQ(-1, array.Find(uint8(1), 2, true, kCompareEqual));
	// The value 2 is not treated as true, so it does not match element 1.
	EXPECT_EQ(-1, array.Find(uint8(2), 1, true, kCompareEqual));
	EXPECT_EQ(2, array.Find(VBoolean(false), 1, true, kCompareLess));
	// Starts 0 and 5 lie outside 1..4 and give -1, although false elements exist.
	EXPECT_EQ(-1, array.Find(uint8(0), 0, true, kCompareEqual));
	EXPECT_EQ(-1, array.Find(uint8(0), 5, false, kCompareEqual));

	// The result describes the element relative to the argument: true counts as 1 and is bigger
	// than 0, false counts as 0 and is smaller than 5. Index 9 is past the end and compares like
	// false.
	EXPECT_EQ(CompareResult_Bigger, array.CompareTo(VLong(0), false, 1));
	EXPECT_EQ(CompareResult_Smaller, array.CompareTo(VLong(5), false, 2));
	EXPECT_EQ(CompareResult_Equal, array.CompareTo(VBoolean(false), false, 9));
}

TEST(ArrayBoolean, StreamBodyIsThePackedBlock)
{
	const VArrayBoolean array = MakeBits("tft");
	// Elements 1 and 3 set bits 0 and 2, so the body is 1 + 4 = 0x05. Byte order affects the count
	// in front of it, not the packed bytes.
	EXPECT_EQ(Concat({Int32Bytes(3, false), Bytes{0x05}}), WrittenBytes(array, false));
	EXPECT_EQ(Concat({Int32Bytes(3, true), Bytes{0x05}}), WrittenBytes(array, true));

	const VArrayBoolean longer = MakeBits("ttfttfffftft");
	for (bool big : {false, true})
	{
		// The target starts longer than the 12 elements read into it, so the read has to lower the
		// count as well as replace the bits.
		VArrayBoolean read = MakeBits("fffffffffffffffffffft");
		ASSERT_EQ(VE_OK, ReadBytes(read, WrittenBytes(longer, big), big));
		EXPECT_EQ(Bits(longer), Bits(read));
	}
}
