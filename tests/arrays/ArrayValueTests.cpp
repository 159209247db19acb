// The typed value arrays shared behaviour: creation by kind, the element block under insertion
// and deletion, the setter chain, search, binary search, sorting entry points, the shuffle, the
// stream header and the inline number arrays' statistics and stream bodies.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ArrayTestSupport.h"
#include "VArrayString.h"
#include "VArrayValue.h"
#include "VLong.h"
#include "VString.h"

using namespace plim;
using namespace arraytest;

namespace {

// Reads through the 1-based getter instead of the raw block, so the comparisons below see the same
// elements and count as a caller does.
std::vector<int32> Longs(const VArrayLong& inArray)
{
	std::vector<int32> values;
	for (int i = 1; i <= inArray.GetCount(); ++i)
		values.push_back(inArray.GetLong(i));
	return values;
}

// Each append adds one slot at the end, so the list order is the index order: {10, 20} puts 10 at
// index 1 and 20 at index 2.
VArrayLong MakeLongs(std::initializer_list<int32> inValues)
{
	VArrayLong array;
	for (int32 value : inValues)
		array.AppendLong(value);
	return array;
}

}  // namespace

// An array reports its own kind through GetValueInfo and the kind of its elements through
// GetElemValueKind. GetValueKind gives ValueKind_Default for every array here, so it cannot be
// used to pick the class to create.
TEST(ArrayValue, EveryRegisteredKindCreatesAnEmptyArrayOfItsClass)
{
	struct Case
	{
		ValueKind kind;
		ValueKind element;
	};
	const Case cases[] = {{ValueKind_ArrayBoolean, ValueKind_Boolean}, {ValueKind_ArrayByte, ValueKind_Byte},
						  {ValueKind_ArrayWord, ValueKind_Word},	   {ValueKind_ArrayLong, ValueKind_Long},
						  {ValueKind_ArrayLong8, ValueKind_Long8},	   {ValueKind_ArrayReal, ValueKind_Real},
						  {ValueKind_ArrayString, ValueKind_String},   {ValueKind_ArrayImage, ValueKind_Image},
						  {ValueKind_ArrayFloat, ValueKind_Float},	   {ValueKind_ArrayTime, ValueKind_Time},
						  {ValueKind_ArrayDuration, ValueKind_Duration}, {ValueKind_ArrayBlob, ValueKind_Blob}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.kind);
		std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(c.kind));
		ASSERT_NE(value, nullptr);
		// The cast only looks at the object; the unique_ptr above still owns it.
		VArrayValue* array = dynamic_cast<VArrayValue*>(value.get());
		ASSERT_NE(array, nullptr);
		EXPECT_EQ(c.kind, array->GetValueInfo()->GetKind());
		EXPECT_EQ(c.element, array->GetElemValueKind());
		EXPECT_EQ(0, array->GetCount());
		EXPECT_EQ(ValueKind_Default, array->GetValueKind());
		EXPECT_FALSE(array->IsNull());
		EXPECT_TRUE(array->IsDirty());
		// No pointer form: the pointer given comes back.
		char buffer[4] = {};
		EXPECT_EQ(buffer, array->WriteToPtr(buffer));
		EXPECT_EQ(buffer, array->LoadFromPtr(buffer));
	}
}

TEST(ArrayValue, NewSlotsReadZeroAndIndicesOutsideTheArrayGiveZero)
{
	VArrayLong longs(3);
	VArrayReal reals(3);
	VArrayByte bytes(3);
	EXPECT_EQ(12, longs.GetDataSize());
	// The loop runs from 0 to 4 over arrays of three, so it covers both the fresh slots 1 to 3 and
	// the first index outside at each end.
	for (int i = 0; i <= 4; ++i)
	{
		EXPECT_EQ(0, longs.GetLong(i));
		EXPECT_EQ(0.0, reals.GetReal(i));
		EXPECT_EQ(0, bytes.GetByte(i));
	}
	// Writing outside the array is ignored as well: it neither grows the array nor touches a
	// neighbouring slot.
	longs.FromLong(7, 0);
	longs.FromLong(7, 4);
	EXPECT_EQ((std::vector<int32>{0, 0, 0}), Longs(longs));
	// Starts at 99 so that the 0 read afterwards proves GetValue overwrote it instead of leaving
	// it alone.
	VLong single(99);
	longs.GetValue(single, 4);
	EXPECT_EQ(0, single.GetLong());
	// CloneValue hands out a new single value of the element's class, which the caller has to
	// delete.
	std::unique_ptr<VValueSingle> clone(longs.CloneValue(2));
	ASSERT_NE(dynamic_cast<VLong*>(clone.get()), nullptr);
	EXPECT_EQ(0, clone->GetLong());
}

TEST(ArrayValue, InsertDeleteAndSetCountMoveTheElements)
{
	VArrayLong a = MakeLongs({10, 20});
	// Two zeroed slots open in front of element 1, so 10 and 20 move from indices 1 and 2 to 3 and
	// 4.
	EXPECT_TRUE(a.Insert(1, 2));
	EXPECT_EQ((std::vector<int32>{0, 0, 10, 20}), Longs(a));

	VArrayLong b = MakeLongs({10, 20});
	// Position count + 1, here 3, is the last one allowed and adds at the end.
	EXPECT_TRUE(b.Insert(3, 1));
	EXPECT_EQ((std::vector<int32>{10, 20, 0}), Longs(b));

	VArrayLong c = MakeLongs({10, 20, 30});
	// The element behind the gap moves down, 30 from index 3 to 2, and the data size shrinks with
	// it to 2 * 4 = 8 bytes.
	c.Delete(2, 1);
	EXPECT_EQ((std::vector<int32>{10, 30}), Longs(c));
	EXPECT_EQ(8, c.GetDataSize());
	// Growing after a deletion shows zero, not what the deletion moved.
	c.SetCount(3);
	EXPECT_EQ((std::vector<int32>{10, 30, 0}), Longs(c));

	// Ranges outside the array are refused rather than moved past the block.
	EXPECT_FALSE(c.Insert(0, 1));
	// With three elements the highest position allowed is 4; inserting at 5 would leave a gap.
	EXPECT_FALSE(c.Insert(5, 1));
	EXPECT_FALSE(c.Insert(1, -1));
	// Elements 3 and 4 are asked for but only 3 exists. The whole request is dropped, not cut down
	// to the part inside the array.
	c.Delete(3, 2);
	c.Delete(0, 1);
	EXPECT_EQ((std::vector<int32>{10, 30, 0}), Longs(c));

	// A negative count is taken as 0 and reported as success, unlike the negative number of slots
	// that Insert refuses above.
	EXPECT_TRUE(c.SetCount(-5));
	EXPECT_EQ(0, c.GetCount());
	EXPECT_EQ(0, c.GetDataSize());
	c.AppendLong(4);
	c.Clear();
	EXPECT_EQ(0, c.GetCount());

	// A block larger than a signed 32-bit size is refused and the array stays as it was.
	VArrayLong8 big(2);
	// 0x20000000 elements of 8 bytes are 0x100000000 bytes, which would become 0 if cut to 32
	// bits. The size therefore has to be checked before it is narrowed.
	EXPECT_FALSE(big.SetCount(0x20000000));
	EXPECT_EQ(2, big.GetCount());
	EXPECT_EQ(16, big.GetDataSize());
}

// A setter passes its value on to wider types only. An append whose value cannot reach the element
// type still adds a slot, which keeps its empty value, and still returns the new 1-based index.
TEST(ArrayValue, SettersOfOtherTypesReachTheArrayThroughTheWideningChain)
{
	VArrayLong longs;
	// An 8-byte integer is wider than the element, so slot 1 is added but reads 0, even though 5
	// would fit.
	EXPECT_EQ(1, longs.AppendLong8(5));
	EXPECT_EQ(2, longs.AppendBoolean(1));
	EXPECT_EQ(3, longs.AppendByte(-3));
	EXPECT_EQ(4, longs.AppendWord(300));
	EXPECT_EQ((std::vector<int32>{0, 1, -3, 300}), Longs(longs));

	// Long, long8 and boolean all widen to real. 1 << 40 is a power of two, so a double holds it
	// exactly and an exact comparison is right.
	VArrayReal reals;
	reals.AppendLong(5);
	reals.AppendLong8(1LL << 40);
	reals.AppendBoolean(1);
	EXPECT_EQ(5.0, reals.GetReal(1));
	EXPECT_EQ(double(1LL << 40), reals.GetReal(2));
	EXPECT_EQ(1.0, reals.GetReal(3));

	// A long does not narrow to a boolean, so the first slot stays 0. The boolean setter takes 7
	// and the element reads back as 1.
	VArrayBoolean booleans;
	booleans.AppendLong(1);
	booleans.AppendBoolean(7);
	EXPECT_EQ(0, booleans.GetBoolean(1));
	EXPECT_EQ(1, booleans.GetBoolean(2));

	// Numbers are not turned into text: the slot is added but stays empty. The text starts as "x"
	// to show that GetString really clears it.
	VArrayString strings;
	strings.AppendLong(5);
	VString text("x");
	strings.GetString(text, 1);
	EXPECT_TRUE(text.IsEmpty());
}

// The method is read with the element on the left: searching 5 with kCompareLess finds the first
// element smaller than 5. The start element itself is tested first, and a start outside 1 to the
// count finds nothing.
TEST(ArrayValue, FindScansFromTheStartInEitherDirection)
{
	const VArrayLong array = MakeLongs({5, 3, 8, 3, 1});
	struct Case
	{
		int32 value;
		int start;
		bool forward;
		CompareMethod method;
		int expected;
	};
	// Searching 3 with kCompareLess from index 2 passes 3, 8 and 3 and stops at the 1 in slot 5.
	// Searching 1 backwards from index 5 with kCompareGreater skips the 1 itself and stops at the
	// 3 in slot 4.
	const Case cases[] = {
		{3, 1, true, kCompareEqual, 2},	   {3, 3, true, kCompareEqual, 4},		  {3, 5, false, kCompareEqual, 4},
		{3, 1, false, kCompareEqual, -1},  {9, 1, true, kCompareEqual, -1},		  {5, 1, true, kCompareLess, 2},
		{3, 2, true, kCompareLess, 5},	   {3, 2, true, kCompareLessOrEqual, 2},  {5, 2, true, kCompareGreater, 3},
		{8, 1, true, kCompareGreaterOrEqual, 3}, {1, 5, false, kCompareGreater, 4},
		{3, 0, true, kCompareEqual, -1},   {3, 6, false, kCompareEqual, -1},	  {3, -2, true, kCompareEqual, -1},
		{3, 2, true, CompareMethod(7), 2},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.value << " from " << c.start << " method " << c.method);
		EXPECT_EQ(c.expected, array.Find(c.value, c.start, c.forward, c.method));
		// The overload taking a single value must agree with the one taking a plain number in
		// every row.
		EXPECT_EQ(c.expected, array.Find(VLong(c.value), c.start, c.forward, c.method));
	}
	EXPECT_EQ(-1, VArrayLong().Find(0, 1, true, kCompareEqual));

	// A byte array searches the single value's 16-bit form cut to 8 bits: 300 is 44.
	VArrayByte bytes;
	bytes.AppendByte(10);
	bytes.AppendByte(44);
	EXPECT_EQ(2, bytes.Find(VLong(300), 1, true, kCompareEqual));

	// Reals compare exactly; a NaN element matches no method.
	VArrayReal reals;
	reals.AppendReal(2.0);
	reals.AppendReal(std::nan(""));
	// There is no tolerance: 2.0000001 is a different double from 2.0 and is not found.
	EXPECT_EQ(-1, reals.Find(2.0000001, 1, true, kCompareEqual));
	EXPECT_EQ(1, reals.Find(2.0, 1, true, kCompareEqual));
	EXPECT_EQ(-1, reals.Find(0.0, 2, true, kCompareGreaterOrEqual));
}

TEST(ArrayValue, QuickFindSearchesAnAscendingArray)
{
	// Binary search needs ascending order. Index i holds 2 * i - 1, so each of the six positions
	// is hit once, including both ends.
	const VArrayLong array = MakeLongs({1, 3, 5, 7, 9, 11});
	for (int i = 1; i <= 6; ++i)
		EXPECT_EQ(i, array.QuickFind(2 * i - 1));
	// 4 falls between two elements and 12 lies behind the last; both give -1, not the position
	// where they would belong.
	EXPECT_EQ(-1, array.QuickFind(4));
	EXPECT_EQ(-1, array.QuickFind(12));
	EXPECT_EQ(-1, VArrayLong().QuickFind(1));
	VArrayReal reals;
	reals.AppendReal(1.5);
	reals.AppendReal(2.5);
	EXPECT_EQ(2, reals.QuickFind(2.5));
	EXPECT_EQ(-1, reals.QuickFind(std::nan("")));
}

TEST(ArrayValue, SortTakesOnlyRangesInsideTheArray)
{
	struct Case
	{
		int first;
		int last;
		bool descending;
		std::vector<int32> expected;
	};
	// The range 2..4 of {4, 5, 2, 1, 3} holds 5, 2, 1 and becomes 1, 2, 5, while the 4 and the 3
	// around it stay. The ranges 0..3 and 1..6 reach outside and are ignored whole, not clipped.
	const Case cases[] = {
		{1, 5, false, {1, 2, 3, 4, 5}}, {1, 5, true, {5, 4, 3, 2, 1}}, {2, 4, false, {4, 1, 2, 5, 3}},
		{2, 2, false, {4, 5, 2, 1, 3}}, {0, 3, false, {4, 5, 2, 1, 3}}, {1, 6, false, {4, 5, 2, 1, 3}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
		VArrayLong array = MakeLongs({4, 5, 2, 1, 3});
		array.Sort(c.first, c.last, c.descending);
		EXPECT_EQ(c.expected, Longs(array));
	}

	// Bytes sort as signed numbers. Taken as unsigned, -1 would be 255 and end up behind 5.
	VArrayByte bytes;
	bytes.AppendByte(5);
	bytes.AppendByte(-1);
	bytes.Sort(1, 2, false);
	EXPECT_EQ(-1, bytes.GetByte(1));
	EXPECT_EQ(5, bytes.GetByte(2));
}

// The exact permutation is asserted, so any change to how the shuffle picks its positions shows up
// here. The second array gets the same order as the first, so one call must not influence the
// next.
TEST(ArrayValue, UnsortIsAFixedShuffle)
{
	VArrayLong seven = MakeLongs({1, 2, 3, 4, 5, 6, 7});
	seven.Unsort();
	EXPECT_EQ((std::vector<int32>{5, 2, 4, 3, 7, 6, 1}), Longs(seven));
	VArrayLong again = MakeLongs({1, 2, 3, 4, 5, 6, 7});
	again.Unsort();
	EXPECT_EQ(Longs(seven), Longs(again));

	VArrayLong two = MakeLongs({1, 2});
	two.Unsort();
	EXPECT_EQ((std::vector<int32>{2, 1}), Longs(two));
	VArrayLong one = MakeLongs({1});
	one.Unsort();
	EXPECT_EQ((std::vector<int32>{1}), Longs(one));
}

// The first array gives the keys and the others follow each exchange. Key 1 sits in slot 2, so its
// name "y" and its tag 10 move to the front; key 3 sits in slot 1, so "x" goes last.
TEST(ArrayValue, SynchronizedSortMovesTheOtherArraysAlong)
{
	VArrayLong keys = MakeLongs({3, 1, 2});
	VArrayString names(3);
	names.FromString(VString("x"), 1);
	names.FromString(VString("y"), 2);
	names.FromString(VString("z"), 3);
	VArrayLong tags = MakeLongs({30, 10, 20});
	// The list of arrays has to end with a null pointer, which marks where it stops.
	VArrayValue::SynchronizedSort(false, &keys, &names, &tags, nullptr);
	EXPECT_EQ((std::vector<int32>{1, 2, 3}), Longs(keys));
	EXPECT_EQ((std::vector<int32>{10, 20, 30}), Longs(tags));
	VString name;
	names.GetString(name, 1);
	EXPECT_TRUE(name.EqualToStringRaw(VString("y")));
	names.GetString(name, 3);
	EXPECT_TRUE(name.EqualToStringRaw(VString("x")));

	VArrayValue::SynchronizedSort(true, &keys, &tags, nullptr);
	EXPECT_EQ((std::vector<int32>{3, 2, 1}), Longs(keys));
	EXPECT_EQ((std::vector<int32>{30, 20, 10}), Longs(tags));

	// A further array shorter than the first would be exchanged past its end: nothing moves.
	VArrayLong shortTags = MakeLongs({1, 2});
	// The keys stay put as well, so the lengths have to be compared before the first exchange.
	VArrayValue::SynchronizedSort(false, &keys, &shortTags, nullptr);
	EXPECT_EQ((std::vector<int32>{3, 2, 1}), Longs(keys));
	EXPECT_EQ((std::vector<int32>{1, 2}), Longs(shortTags));
}

TEST(ArrayValue, CopiesAreIndependentAndOnlyFromTheSameClass)
{
	VArrayLong source = MakeLongs({1, 2, 3});
	std::unique_ptr<VValue> clone(source.Clone());
	VArrayLong assigned;
	assigned = source;
	// Changing the source after both copies are taken would show through in either of them if it
	// still shared the element block.
	source.FromLong(9, 1);
	EXPECT_EQ((std::vector<int32>{1, 2, 3}), Longs(*static_cast<VArrayLong*>(clone.get())));
	EXPECT_EQ((std::vector<int32>{1, 2, 3}), Longs(assigned));

	VArrayReal reals(2);
	// A refused copy returns false and leaves the target alone: it keeps its three elements and
	// does not take the count of 2.
	EXPECT_FALSE(assigned.Copy(reals));
	EXPECT_EQ(3, assigned.GetCount());
	VArrayString strings;
	EXPECT_FALSE(strings.Copy(source));
	EXPECT_EQ(0, strings.GetCount());
}

TEST(ArrayValue, CompareToSetsTheElementAgainstASingleValue)
{
	const VArrayLong array = MakeLongs({5});
	// The result describes the element as seen against the argument: 5 against 6 is Smaller.
	EXPECT_EQ(CompareResult_Smaller, array.CompareTo(VLong(6), false, 1));
	EXPECT_EQ(CompareResult_Equal, array.CompareTo(VLong(5), false, 1));
	// The fraction has to count: 4.9 rounded to 5 would compare Equal.
	EXPECT_EQ(CompareResult_Bigger, array.CompareTo(VReal(4.9), false, 1));
	// Outside the array the element counts as 0.
	EXPECT_EQ(CompareResult_Bigger, array.CompareTo(VLong(-1), false, 2));
	// A picture has no order relative to a number, which has a result of its own, apart from
	// smaller, equal and bigger.
	VArrayImage pictures(1);
	EXPECT_EQ(CompareResult_Uncomparable, pictures.CompareTo(VLong(1), false, 1));
}

TEST(ArrayValue, StatisticsOfTheNumberArrays)
{
	VArrayByte bytes;
	bytes.AppendByte(-1);
	bytes.AppendByte(5);
	EXPECT_EQ(5, bytes.GetMax());
	EXPECT_EQ(-1, bytes.GetMin());
	// An empty array gives the starting values of the running search: the lowest number for the
	// maximum and the highest for the minimum. A caller who needs a real extreme must check the
	// count first.
	EXPECT_EQ(INT32_MIN, VArrayLong().GetMax());
	EXPECT_EQ(INT32_MAX, VArrayLong().GetMin());
	EXPECT_EQ(-32768, VArrayWord().GetMax());

	VArrayReal reals;
	for (double x : {1.0, 2.0, 3.0})
		reals.AppendReal(x);
	EXPECT_DOUBLE_EQ(6.0, reals.GetSum());
	EXPECT_DOUBLE_EQ(2.0, reals.GetAverage());
	// This is the sum of squared distances from the average, not of the squares: for 1, 2, 3 it is
	// 1 + 0 + 1 = 2, not 14.
	EXPECT_DOUBLE_EQ(2.0, reals.GetSquareSum());
	// The value expected is the square sum divided by the count, here 2 / 3. No root is taken, so
	// it is in squared units.
	EXPECT_DOUBLE_EQ(2.0 / 3.0, reals.GetStdDev());
	VArrayReal pair;
	pair.AppendReal(0.0);
	pair.AppendReal(4.0);
	// The average is 2 and both elements lie 2 away from it: (4 + 4) / 2 = 4.
	EXPECT_DOUBLE_EQ(4.0, pair.GetStdDev());
	// With no elements the average and the deviation would divide by zero; all four give 0
	// instead.
	VArrayReal empty;
	EXPECT_EQ(0.0, empty.GetSum());
	EXPECT_EQ(0.0, empty.GetAverage());
	EXPECT_EQ(0.0, empty.GetSquareSum());
	EXPECT_EQ(0.0, empty.GetStdDev());
}

TEST(ArrayStream, HeaderCarriesThePrefixOnlyWhenAsked)
{
	for (bool big : {false, true})
	{
		SCOPED_TRACE(big);
		const VArrayLong empty;
		// With this parameter a 32-bit 65535 comes before the count. Both follow the stream's byte
		// order, and any other parameter, such as 7 below, leaves only the count.
		EXPECT_EQ(Concat({Int32Bytes(65535, big), Int32Bytes(0, big)}),
				  WrittenBytes(empty, big, int32(FourCC("VVAL"))));
		EXPECT_EQ(Int32Bytes(0, big), WrittenBytes(empty, big, 7));
	}
	VArrayWord words;
	words.AppendWord(1);
	words.AppendWord(2);
	// A 4-byte count comes first, then 2 bytes per element, with nothing between them.
	EXPECT_EQ((Bytes{0, 0, 0, 2, 0, 1, 0, 2}), WrittenBytes(words, true));
	EXPECT_EQ((Bytes{2, 0, 0, 0, 1, 0, 2, 0}), WrittenBytes(words, false));
}

TEST(ArrayStream, NumberArraysRoundTripInBothByteOrders)
{
	VArrayByte bytes;
	VArrayWord words;
	VArrayLong longs;
	VArrayLong8 longs8;
	VArrayReal reals;
	// Each type gets negative numbers, zero and positive ones that stay in its range, -100 to 100
	// for the bytes. The multiples of 0x01020304 have differing bytes, so a swapped or misplaced
	// byte changes the value.
	for (int i = 0; i < 5; ++i)
	{
		bytes.AppendByte(int8(-100 + 50 * i));
		words.AppendWord(int16(-30000 + 15000 * i));
		longs.AppendLong(int32(0x01020304) * (i - 2));
		longs8.AppendLong8(int64(0x0102030405060708LL) * (i - 2));
		reals.AppendReal(-1.5e300 + 0.75e300 * i);
	}
	struct Case
	{
		const VArrayValue* array;
		size_t size;
	};
	const Case cases[] = {{&bytes, 1}, {&words, 2}, {&longs, 4}, {&longs8, 8}, {&reals, 8}};
	for (const Case& c : cases)
		for (bool big : {false, true})
		{
			SCOPED_TRACE(testing::Message() << c.array->GetElemValueKind() << (big ? " big" : " little"));
			Bytes written = WrittenBytes(*c.array, big);
			// The 4 bytes of the count are added to the elements: five longs take 4 + 5 * 4 = 24
			// bytes.
			EXPECT_EQ(4 + 5 * c.size, written.size());
			// The kind comes from the value info because GetValueKind does not tell the array
			// classes apart.
			std::unique_ptr<VValue> copy(VValue::NewValueFromValueKind(c.array->GetValueInfo()->GetKind()));
			VArrayValue* read = static_cast<VArrayValue*>(copy.get());
			ASSERT_EQ(VE_OK, ReadBytes(*read, written, big));
			ASSERT_EQ(5, read->GetCount());
			for (int i = 1; i <= 5; ++i)
			{
				std::unique_ptr<VValueSingle> expected(c.array->CloneValue(i));
				EXPECT_EQ(CompareResult_Equal, read->CompareTo(*expected, true, i));
			}
		}
	// The big-endian form is the little-endian one with every number reversed.
	const Bytes big = WrittenBytes(longs, true);
	// The first element is -2 * 0x01020304 = -0x02040608, which is 0xFDFBF9F8 in two's complement;
	// it follows the count of 5.
	EXPECT_EQ((Bytes{0, 0, 0, 5, 0xFD, 0xFB, 0xF9, 0xF8}), Bytes(big.begin(), big.begin() + 8));
}

TEST(ArrayStream, ReadingRefusesBadCountsBeforeAllocating)
{
	// The same array goes through all the reads, so its {1, 2} has to survive the first two before
	// the unreadable count empties it.
	VArrayLong array = MakeLongs({1, 2});
	// A negative count ends the read with no error and leaves the array as it was.
	EXPECT_EQ(VE_OK, ReadBytes(array, Int32Bytes(uint32(-1), false), false));
	EXPECT_EQ((std::vector<int32>{1, 2}), Longs(array));
	// A count whose elements cannot be in the stream is refused; nothing is allocated for it.
	EXPECT_EQ(VE_STREAM_END_OF_DATA, ReadBytes(array, Concat({Int32Bytes(0x7FFFFFFF, false), Bytes(8)}), false));
	EXPECT_EQ((std::vector<int32>{1, 2}), Longs(array));
	VArrayString strings;
	EXPECT_EQ(VE_STREAM_END_OF_DATA, ReadBytes(strings, Concat({Int32Bytes(3, false), Bytes(8)}), false));
	EXPECT_EQ(0, strings.GetCount());
	// A count that cannot be read counts as 0: the array is emptied and the error returned.
	EXPECT_EQ(VE_STREAM_END_OF_DATA, ReadBytes(array, Bytes{1, 0}, false));
	EXPECT_EQ(0, array.GetCount());
	// A short body is the stream's error.
	EXPECT_EQ(VE_STREAM_END_OF_DATA, ReadBytes(array, Concat({Int32Bytes(1, false), Bytes(2)}), false));
}

TEST(ArrayStream, TheStreamCarriesAnArrayWithItsRegistryKind)
{
	VArrayLong array = MakeLongs({7, 8});
	VPtrStream stream;
	stream.OpenWriting();
	// GetValue below is not told what to expect, so the kind needed to create the right class has
	// to travel in the stream.
	ASSERT_EQ(VE_OK, stream.PutValue(array, true));
	stream.CloseWriting(true);
	stream.OpenReading();
	std::unique_ptr<VValue> read(stream.GetValue());
	stream.CloseReading();
	VArrayLong* copy = dynamic_cast<VArrayLong*>(read.get());
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ((std::vector<int32>{7, 8}), Longs(*copy));
}
