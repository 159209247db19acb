// The quicksort behind every array sort: the multi-criteria front end over parallel sequences
// and the number template, on short ranges (selection) and long ones (partitioning).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "VArrayValue.h"

using namespace plim;

namespace {

// A sequence of ints that counts its comparisons and exchanges.
class IntSequence : public ISortable
{
public:
	explicit IntSequence(std::vector<int> inValues) : fValues(std::move(inValues)) {}

	// Indexes start at 0. The checked at() throws if the sort leaves the sequence, so a stray
	// index fails the test instead of touching other memory.
	void SwapElements(uint8*, int inA, int inB) override
	{
		++fSwaps;
		std::swap(fValues.at(size_t(inA)), fValues.at(size_t(inB)));
	}
	int CompareElements(uint8*, int inA, int inB) override
	{
		++fCompares;
		int a = fValues.at(size_t(inA));
		int b = fValues.at(size_t(inB));
		// Compares instead of subtracting, because the difference of two distant ints can
		// overflow.
		return a < b ? -1 : (a > b ? 1 : 0);
	}

	std::vector<int> fValues;
	// The two counters let a test show that a sequence was not compared, or not touched at all.
	int fCompares = 0;
	int fSwaps = 0;
};

// A sequence whose every comparison is "uncomparable".
class Uncomparable : public ISortable
{
public:
	// Starts as 0, 1, 2 and so on, so a lost or doubled element shows once the values are put back
	// in order.
	explicit Uncomparable(int inCount) : fValues(size_t(inCount)) { std::iota(fValues.begin(), fValues.end(), 0); }
	void SwapElements(uint8*, int inA, int inB) override { std::swap(fValues.at(size_t(inA)), fValues.at(size_t(inB))); }
	int CompareElements(uint8*, int, int) override { return CompareResult_Uncomparable; }
	std::vector<int> fValues;
};

// Calls the multi-criteria sort with zero-based, inclusive bounds. The first inCriteria sequences
// decide the order and need one direction byte each; further ones just follow the exchanges. The
// list is taken by value, so adding the closing null does not change the caller's.
void Sort(std::vector<ISortable*> inSequences, std::vector<uint8> inDescending, int inCriteria, int inFirst,
		  int inLast)
{
	inSequences.push_back(nullptr);
	ISortable::MultiCriteriaQSort(inSequences.data(), inDescending.data(), inCriteria, inFirst, inLast);
}

// Values from 0 to inRange - 1. The seed is fixed, so a failure can be repeated, and a range
// smaller than the count forces duplicates.
std::vector<int> RandomValues(size_t inCount, int inRange, unsigned inSeed)
{
	std::mt19937 random(inSeed);
	std::uniform_int_distribution<int> pick(0, inRange - 1);
	std::vector<int> values(inCount);
	for (int& v : values)
		v = pick(random);
	return values;
}

}  // namespace

TEST(MultiCriteriaSort, ShortRangesAreSortedAndSinglePositionsLeftAlone)
{
	IntSequence two({2, 1});
	Sort({&two}, {0}, 1, 0, 1);
	EXPECT_EQ((std::vector<int>{1, 2}), two.fValues);

	IntSequence one({3, 2, 1});
	Sort({&one}, {0}, 1, 1, 1);
	EXPECT_EQ((std::vector<int>{3, 2, 1}), one.fValues);
	EXPECT_EQ(0, one.fCompares + one.fSwaps);

	// Only the range moves.
	IntSequence part({9, 5, 4, 3, 0});
	// Positions 1 to 3 hold 5, 4, 3, already in descending order. The ascending sort below
	// reverses them, while the 9 and the 0 outside the range stay where they are.
	Sort({&part}, {1}, 1, 1, 3);
	EXPECT_EQ((std::vector<int>{9, 5, 4, 3, 0}), part.fValues);
	Sort({&part}, {0}, 1, 1, 3);
	EXPECT_EQ((std::vector<int>{9, 3, 4, 5, 0}), part.fValues);
}

TEST(MultiCriteriaSort, TwoCriteriaEachWithItsDirection)
{
	// Rows (1, a), (0, b), (1, c), (0, a) with a < b < c: first ascending, second descending.
	IntSequence first({1, 0, 1, 0});
	IntSequence second({'a', 'b', 'c', 'a'});
	Sort({&first, &second}, {0, 1}, 2, 0, 3);
	// The rows come out as (0, b), (0, a), (1, c), (1, a): the first column rises, and within
	// equal keys the second falls.
	EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), first.fValues);
	EXPECT_EQ((std::vector<int>{'b', 'a', 'c', 'a'}), second.fValues);
}

TEST(MultiCriteriaSort, RowsStayTogetherAndFollowersAreNeverCompared)
{
	for (size_t size : {size_t(5), size_t(10), size_t(200)})
	{
		SCOPED_TRACE(size);
		std::vector<int> keys = RandomValues(size, 7, unsigned(size));
		std::vector<int> ids(size);
		std::iota(ids.begin(), ids.end(), 0);
		IntSequence key(keys);
		IntSequence id(ids);
		IntSequence twice(ids);
		// One criterion for three sequences: the key is compared, and both id sequences are merely
		// carried along.
		Sort({&key, &id, &twice}, {0}, 1, 0, int(size) - 1);
		EXPECT_TRUE(std::is_sorted(key.fValues.begin(), key.fValues.end()));
		EXPECT_EQ(0, id.fCompares + twice.fCompares);
		EXPECT_EQ(id.fValues, twice.fValues);
		// The id now at i names the row's first position, so the key next to it must be the one
		// that row started with.
		for (size_t i = 0; i < size; ++i)
			EXPECT_EQ(keys[size_t(id.fValues[i])], key.fValues[i]);
	}
}

TEST(MultiCriteriaSort, AnIndexCriterionGivesTheStableOrder)
{
	// The sort is not stable by itself; rows that carry their first position as the last
	// criterion come out in the stable order, in both directions and for both loops.
	for (size_t size : {size_t(9), size_t(10), size_t(500)})
		for (uint8 descending : {uint8(0), uint8(1)})
		{
			SCOPED_TRACE(testing::Message() << size << (descending ? " descending" : " ascending"));
			// Just five different keys, so even nine rows must contain ties, which the index
			// criterion has to settle.
			std::vector<int> keys = RandomValues(size, 5, unsigned(size) + descending);
			std::vector<int> ids(size);
			std::iota(ids.begin(), ids.end(), 0);
			IntSequence key(keys);
			IntSequence id(ids);
			// The index stays ascending while the key changes direction; otherwise ties would come
			// out reversed in the descending case.
			Sort({&key, &id}, {descending, 0}, 2, 0, int(size) - 1);

			std::vector<int> expected = ids;
			std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
				// Strict comparisons in both directions, so equal keys count as ties and
				// std::stable_sort keeps their first order.
				return descending ? keys[size_t(a)] > keys[size_t(b)] : keys[size_t(a)] < keys[size_t(b)];
			});
			EXPECT_EQ(expected, id.fValues);
		}
}

TEST(MultiCriteriaSort, EqualAndUncomparableElementsEndTheSort)
{
	IntSequence equal(std::vector<int>(10, 4));
	IntSequence rows(std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
	Sort({&equal, &rows}, {0}, 1, 0, 9);
	EXPECT_EQ(std::vector<int>(10, 4), equal.fValues);
	// The order of equal rows is not promised, so the test checks just that each row is still
	// there once.
	std::vector<int> sortedRows = rows.fValues;
	std::sort(sortedRows.begin(), sortedRows.end());
	EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), sortedRows);

	for (uint8 descending : {uint8(0), uint8(1)})
	{
		// No order can be expected here. The test is that the sort comes to an end and keeps all
		// 40 elements.
		Uncomparable pictures(40);
		Sort({&pictures}, {descending}, 1, 0, 39);
		std::vector<int> values = pictures.fValues;
		std::sort(values.begin(), values.end());
		EXPECT_EQ(Uncomparable(40).fValues, values);
	}
}

TEST(QSortNumbers, SortsLikeAReferenceSortInBothDirections)
{
	std::vector<int> small{3, 1, 2};
	// Takes an element count, not a last index as the multi-criteria sort does.
	QSort(small.data(), 3, false);
	EXPECT_EQ((std::vector<int>{1, 2, 3}), small);
	QSort(small.data(), 3, true);
	EXPECT_EQ((std::vector<int>{3, 2, 1}), small);

	// Sizes 0 and 1 have nothing to exchange; the others cover short and long ranges.
	for (size_t size : {size_t(0), size_t(1), size_t(9), size_t(12), size_t(1000)})
		for (bool descending : {false, true})
		{
			SCOPED_TRACE(testing::Message() << size << (descending ? " descending" : " ascending"));
			std::vector<int> values = RandomValues(size, 50, unsigned(size));
			std::vector<int> expected = values;
			std::sort(expected.begin(), expected.end());
			if (descending)
				std::reverse(expected.begin(), expected.end());
			QSort(values.data(), int(size), descending);
			EXPECT_EQ(expected, values);
		}

	// The large values do not fit 32 bits. Cut down to that width, -7000000000 would become
	// 1589934592 and sort last instead of first.
	std::vector<long long> wide{5000000000LL, -1, 3, 5000000000LL, -7000000000LL, 0, 2, 2, 9, 1, 4};
	QSort(wide.data(), int(wide.size()), false);
	EXPECT_TRUE(std::is_sorted(wide.begin(), wide.end()));
}

TEST(QSortNumbers, NaNsDoNotStopTheSort)
{
	std::vector<double> values;
	// The multiples of 7 from 0 to 49 give 8 NaNs, which leaves 42 numbers.
	for (int i = 0; i < 50; ++i)
		values.push_back(i % 7 == 0 ? std::nan("") : double((i * 37) % 11));
	QSort(values.data(), int(values.size()), false);
	std::vector<double> numbers;
	for (double v : values)
		if (!std::isnan(v))
			numbers.push_back(v);
	// NaN compares false with everything, so no order is checked, just that no number was lost or
	// overwritten.
	EXPECT_EQ(size_t(42), numbers.size());
}
