/*
 * Keeps the elements of an array in one zero-filled memory block and builds on it the arrays of
 * booleans, integers, reals, times and durations, with their sorting, searching and streaming.
 * Callers count elements from 1, while the helpers that move, clear, release, swap and compare
 * work on positions from 0. The block, its byte size and the element count are changed together:
 * growing and shrinking go through one resize routine, and appending is an insertion at the end
 * followed by a typed setter. Sorting either goes through the virtual compare and swap calls,
 * which lets several arrays be reordered in step, or runs directly on the block for number arrays.
 * A stream holds a header with the count, which is checked against the remaining data before the
 * elements are read.
 */
#include "VArrayValue.h"

#include <cstdarg>
#include <cstring>
#include <typeinfo>

#include "VArrayString.h"
#include "VLong.h"
#include "VMemory.h"
#include "VStream.h"
#include "VString.h"
#include "VTime.h"
#include "VDuration.h"
#include "VFloat.h"
#include "VBlob.h"

namespace plim {

namespace {

// Tags handed to the memory manager with each allocation: one for element blocks, one for the
// scratch memory of sorting and unsorting.
constexpr int kArrayTag = int(FourCC("varr"));
constexpr int kSortTag = int(FourCC("sort"));
// A stream parameter equal to this value makes _WriteHeader put the value kind in front of the
// count.
constexpr int32 kValueStreamPrefix = int32(FourCC("VVAL"));
// Pending ranges of the multi-criteria sort and of the number sort. The larger part of a
// partition is the one deferred, so the depth stays below log2 of the range length (31).
constexpr int kMultiSortStack = 32;
constexpr int kNumberSortStack = 30;

// A number stored in the block at a 0-based position.
template <class T>
T ReadElement(const uint8* inData, int inPos)
{
	// The bytes are copied rather than read through a cast pointer, so the block needs no
	// particular alignment for T and no aliasing rule is broken.
	T value;
	std::memcpy(&value, inData + size_t(inPos) * sizeof(T), sizeof(T));
	return value;
}

template <class T>
void WriteElement(uint8* ioData, int inPos, T inValue)
{
	std::memcpy(ioData + size_t(inPos) * sizeof(T), &inValue, sizeof(T));
}

// Both values are read before the second write, so swapping a position with itself leaves it
// unchanged.
template <class T>
void SwapInline(uint8* ioData, int inA, int inB)
{
	T a = ReadElement<T>(ioData, inA);
	WriteElement<T>(ioData, inA, ReadElement<T>(ioData, inB));
	WriteElement<T>(ioData, inB, a);
}

// -1, 0 or 1; for doubles 0 also when either side is a NaN.
template <class T>
int CompareNumbers(T inA, T inB)
{
	if (inA < inB)
		return -1;
	if (inA > inB)
		return 1;
	return 0;
}

// Whether element op value holds, with the type's own operators (a NaN matches nothing).
template <class T>
bool NumberMatches(T inElement, T inValue, CompareMethod inMethod)
{
	// The cases have no default: a method outside the five falls out of the switch and matches
	// nothing. ScanElements answers such a method before it gets here.
	switch (inMethod)
	{
		case kCompareEqual:
			return inElement == inValue;
		case kCompareLess:
			return inElement < inValue;
		case kCompareLessOrEqual:
			return inElement <= inValue;
		case kCompareGreater:
			return inElement > inValue;
		case kCompareGreaterOrEqual:
			return inElement >= inValue;
	}
	return false;
}

// The scan shared by every typed Find: from inStart (1-based) forward or backward, the first
// position whose element matches.
template <class Matcher>
int ScanElements(int inCount, const void* inData, int inStart, uint8 inForward, CompareMethod inMethod,
				 Matcher inMatches)
{
	// The start must lie in 1..count for both directions. With 5 elements, a backward search from
	// 3 tests positions 2, 1 and 0 and answers with the 1-based index, so a match at position 1
	// gives 2.
	if (inCount == 0 || inStart > inCount || inStart < 1 || inData == nullptr)
		return -1;
	// An unknown method ends the search at once with the start index as the answer, without
	// looking at an element.
	if (!IsKnownCompareMethod(inMethod))
		return inStart;
	if (inForward)
	{
		for (int pos = inStart - 1; pos < inCount; ++pos)
			if (inMatches(pos))
				return pos + 1;
	}
	else
	{
		for (int pos = inStart - 1; pos >= 0; --pos)
			if (inMatches(pos))
				return pos + 1;
	}
	return -1;
}

template <class T>
int FindInline(int inCount, const uint8* inData, T inValue, int inStart, uint8 inForward, CompareMethod inMethod)
{
	// The matcher closes over the block and the value by reference, which holds because
	// ScanElements calls it before returning and does not keep it.
	return ScanElements(inCount, inData, inStart, inForward, inMethod, [&](int inPos) {
		return NumberMatches(ReadElement<T>(inData, inPos), inValue, inMethod);
	});
}

// The binary search of an ascending array; equality and order with the type's operators.
template <class T>
int QuickFindInline(int inCount, const uint8* inData, T inValue)
{
	// The array must already be ascending. Searching 30 in {10, 20, 30, 40}: lo 0 and hi 3 give
	// mid 1, 20 is smaller so lo becomes 2, mid 2 matches and the answer is 3. Among duplicates
	// the one met first by the halving is returned, which need not be the first in the array.
	if (inData == nullptr)
		return -1;
	int lo = 0;
	int hi = inCount - 1;
	while (lo <= hi)
	{
		int mid = (lo + hi) >> 1;
		T element = ReadElement<T>(inData, mid);
		if (element == inValue)
			return mid + 1;
		if (inValue < element)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return -1;
}

// The element at a 1-based index, or the zero of the type outside 1..count.
template <class T>
T GetInline(const VArrayValue& inArray, const uint8* inData, int inIndex)
{
	// An index outside the array and an array without a block both read as zero, so the caller
	// cannot tell them from a stored zero.
	if (!inArray.ValidIndex(inIndex) || inData == nullptr)
		return T(0);
	return ReadElement<T>(inData, inIndex - 1);
}

template <class T>
void SetInline(const VArrayValue& inArray, uint8* ioData, int inIndex, T inValue)
{
	// A setter with an index outside 1..count does nothing; it does not grow the array.
	if (inArray.ValidIndex(inIndex) && ioData != nullptr)
		WriteElement<T>(ioData, inIndex - 1, inValue);
}

// The quicksort that both sorts run on, over the 0-based inclusive range inLo..inHi (at least
// two positions). inStopsUp(x, p) and inStopsDown(x, p) say whether position x ends the upward
// or downward scan against the pivot at position p; inExchange swaps two positions. The pivot,
// the upper of the two middle positions, sits at lo during a pass. At most kStack ranges wait.
template <int kStack, class StopsUp, class StopsDown, class Exchange>
void PartitionSort(int inLo, int inHi, StopsUp inStopsUp, StopsDown inStopsDown, Exchange inExchange)
{
	// Ranges still to be sorted wait here as pairs of inclusive bounds, which replaces recursion.
	int stack[kStack][2];
	int depth = 0;
	int lo = inLo;
	int hi = inHi;
	while (true)
	{
		// For lo 0 and hi 9 this picks 5, the upper middle. Parking the pivot at lo keeps its
		// position fixed while the scans exchange the other elements.
		int mid = lo + (hi - lo + 1) / 2;
		inExchange(mid, lo);
		int i = lo;
		// Both scans step before they test, so i starts on the pivot and j one past the end; the
		// first positions tested are lo + 1 and hi.
		int j = hi + 1;
		while (true)
		{
			while (true)
			{
				// Nothing up to hi stopped the scan, so i goes one past the end. The upper part
				// i..hi is then empty.
				if (i >= hi)
				{
					i = hi + 1;
					break;
				}
				++i;
				if (inStopsUp(i, lo))
					break;
			}
			while (true)
			{
				--j;
				// The downward scan came back to the pivot without a stop. With j at lo, the
				// exchange after the loop swaps the pivot with itself and the lower part is empty.
				if (j <= lo)
				{
					j = lo;
					break;
				}
				if (inStopsDown(j, lo))
					break;
			}
			if (j > i)
				inExchange(i, j);
			else
				break;
		}
		// Position j holds an element that belongs before the pivot, or the pivot itself, so this
		// exchange puts the pivot in its final place between the two parts.
		inExchange(lo, j);

		// Continue with the smaller part, defer the larger one; positions j + 1 .. i - 1
		// equal the pivot and are done.
		bool next = false;
		// Both sides are part sizes less one. With lo 0, j 3, i 5 and hi 9 the test is 2 < 4: the
		// upper part 5..9 is deferred and the pass continues with 0..2. Going on with the smaller
		// part at least halves the range for each deferral, which bounds the stack.
		if ((j - 1 - lo) < (hi - i))
		{
			// A part of a single position is already sorted, so it is neither deferred nor
			// continued with; the same holds for the lower part tested below.
			if (hi > i && depth < kStack)
			{
				stack[depth][0] = i;
				stack[depth][1] = hi;
				++depth;
			}
			if (lo + 1 < j)
			{
				hi = j - 1;
				next = true;
			}
		}
		else
		{
			if (lo + 1 < j && depth < kStack)
			{
				stack[depth][0] = lo;
				stack[depth][1] = j - 1;
				++depth;
			}
			if (hi > i)
			{
				lo = i;
				next = true;
			}
		}
		// The current range is finished: take the range deferred last, or stop when none is
		// waiting.
		if (!next)
		{
			if (depth == 0)
				break;
			--depth;
			lo = stack[depth][0];
			hi = stack[depth][1];
		}
	}
}

// The selection sort of short ranges: the largest in the sort's order goes to the end; the first
// of equal maxima is the one moved. inAfter(x, y) says whether position x sorts after y.
template <class After, class Exchange>
void SelectionSort(int inFirst, int inLast, After inAfter, Exchange inExchange)
{
	// Each round fixes the last open position. {3, 1, 2} first exchanges 3 with the end, giving
	// {2, 1, 3}, then 2 with 1, giving {1, 2, 3}. Equal elements may change order: in {2a, 2b, 1}
	// the first 2 goes to the end, behind the second.
	for (int hi = inLast; hi > inFirst; --hi)
	{
		int best = inFirst;
		for (int j = inFirst + 1; j <= hi; ++j)
			if (inAfter(j, best))
				best = j;
		// This also runs when the largest is already at the end, so the exchange must accept two
		// equal positions.
		inExchange(best, hi);
	}
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Multi-criteria sort

int ISortable::MultiCriteriaCompare(ISortable** inSequences, uint8** inStorages, uint8* inDescending, int inCriteria,
									int inA, int inB)
{
	// Criteria are tried in order and the first that tells the two positions apart decides; later
	// ones break ties. Zero means equal under each of them.
	for (int c = 0; c < inCriteria; ++c)
	{
		int result = inSequences[c]->CompareElements(inStorages[c], inA, inB);
		if (result != 0)
		{
			if (!inDescending[c])
				return result;
			// Descending: only a plain "bigger" becomes smaller; any other non-zero answer
			// (smaller or uncomparable) counts as bigger.
			return result == 1 ? -1 : 1;
		}
	}
	return 0;
}

// Walks to the null that ends the list rather than to the number of criteria, so arrays listed
// after the criteria are carried along with the keys. Each array may be listed once: two entries
// for the same array would swap its elements twice and so undo the exchange.
void ISortable::MultiCriteriaSwap(ISortable** inSequences, uint8** inStorages, int inA, int inB)
{
	for (int c = 0; inSequences[c] != nullptr; ++c)
		inSequences[c]->SwapElements(inStorages[c], inA, inB);
}

// Sorts positions inFirst..inLast, both 0-based and inclusive, of all the listed arrays together.
// The list must end with a null, its first inCriteria entries are the keys, and inDescending needs
// a flag for each key. No bounds are checked here, so the range must exist in every listed array.
// If the memory for the block addresses cannot be had, nothing is reordered.
void ISortable::MultiCriteriaQSort(ISortable** inSequences, uint8* inDescending, int inCriteria, int inFirst,
								   int inLast)
{
	if (inLast - inFirst < 1)
		return;
	int sequences = 0;
	while (inSequences[sequences] != nullptr)
		++sequences;
	VCppMemMgr* memMgr = VCppMemMgr::Get();
	if (memMgr == nullptr)
		return;
	uint8** storages = static_cast<uint8**>(memMgr->Malloc(sizeof(uint8*) * size_t(sequences), false, kSortTag));
	if (storages == nullptr)
		return;
	// Each block address is fetched once and used for the whole sort, so no listed array may be
	// resized until the matching unlocks below.
	for (int c = 0; c < sequences; ++c)
		storages[c] = inSequences[c]->LockAndGetData();

	auto compare = [&](int inX, int inY) {
		return MultiCriteriaCompare(inSequences, storages, inDescending, inCriteria, inX, inY);
	};
	auto exchange = [&](int inX, int inY) { MultiCriteriaSwap(inSequences, storages, inX, inY); };

	// A difference of 9 means ten elements. From that size on the range is partitioned; shorter
	// ones use the selection sort, where an element counts as coming after another just when the
	// comparison answers exactly 1.
	if (inLast - inFirst >= 9)
		PartitionSort<kMultiSortStack>(
			inFirst, inLast, [&](int inX, int inPivot) { return compare(inX, inPivot) > 0; },
			[&](int inX, int inPivot) { return compare(inX, inPivot) < 0; }, exchange);
	else
		SelectionSort(inFirst, inLast, [&](int inX, int inY) { return compare(inX, inY) == 1; }, exchange);

	for (int c = 0; c < sequences; ++c)
		inSequences[c]->UnlockData();
	memMgr->Free(storages);
}

// Sorts a plain run of numbers with the type's own operators, without the virtual calls of the
// multi-criteria sort. The order among equal elements is not kept, which cannot be seen with
// integers.
template <class T>
void QSort(T* ioData, int inCount, uint8 inDescending)
{
	if (inCount < 2 || ioData == nullptr)
		return;
	// "x stops the upward scan" and "x stops the downward scan" against the pivot p. Written
	// as negations so that a NaN stops both scans, which keeps every pass shrinking its range.
	auto stopsUp = [ioData, inDescending](int inX, int inPivot) {
		return inDescending ? !(ioData[inX] >= ioData[inPivot]) : !(ioData[inX] <= ioData[inPivot]);
	};
	auto stopsDown = [ioData, inDescending](int inX, int inPivot) {
		return inDescending ? !(ioData[inX] <= ioData[inPivot]) : !(ioData[inX] >= ioData[inPivot]);
	};
	// Unlike the two scans, this is a plain comparison, false when either side is a NaN. The
	// selection sort runs a fixed number of rounds, so a NaN cannot keep it from ending, though it
	// can disturb the order of the other numbers.
	auto after = [ioData, inDescending](int inX, int inY) {
		return inDescending ? (ioData[inX] < ioData[inY]) : (ioData[inX] > ioData[inY]);
	};
	// Goes through a copy, so exchanging a position with itself does no harm.
	auto exchange = [ioData](int inX, int inY) {
		T value = ioData[inX];
		ioData[inX] = ioData[inY];
		ioData[inY] = value;
	};

	// The same limit as in the multi-criteria sort: ten elements or more are partitioned, two to
	// nine go through the selection sort.
	if (inCount >= 10)
		PartitionSort<kNumberSortStack>(0, inCount - 1, stopsUp, stopsDown, exchange);
	else
		SelectionSort(0, inCount - 1, after, exchange);
}

// The template body lives in this source file, so other files can link only against the types
// instantiated here. char and int8 get an instance each, as do int64 and long long, because they
// are distinct types even where their widths agree.
template void QSort<char>(char*, int, uint8);
template void QSort<int8>(int8*, int, uint8);
template void QSort<int16>(int16*, int, uint8);
template void QSort<int32>(int32*, int, uint8);
template void QSort<int64>(int64*, int, uint8);
template void QSort<long long>(long long*, int, uint8);
template void QSort<double>(double*, int, uint8);

// ---------------------------------------------------------------------------------------------
// VArrayValue

VArrayValue::~VArrayValue()
{
	// Frees the block but not what its slots may point to. By the time this runs the derived part
	// is gone and a virtual call would stay in this class, so an array of owned values has to
	// release them in its own destructor.
	VMemory::DisposePtr(fDataPtr);
}

// Takes nothing from the buffer and hands the pointer back where it was; WriteToPtr below likewise
// adds nothing.
const void* VArrayValue::LoadFromPtr(const void* inData, uint8)
{
	return inData;
}

void* VArrayValue::WriteToPtr(void* ioData, uint8, uint64) const
{
	return ioData;
}

void VArrayValue::_AllocateElements(int inCount)
{
	// A negative count makes no elements, so no block either.
	if (inCount <= 0)
		return;
	// Computed in 64 bits so that the limit can be tested: 600,000,000 elements of 4 bytes would
	// be 2,400,000,000 bytes, above INT32_MAX, and no block is made.
	int64 size = int64(inCount) * fElemSize;
	if (size > INT32_MAX)
		return;
	fDataPtr = static_cast<uint8*>(VMemory::NewPtrClear(size_t(size), kArrayTag));
	if (fDataPtr != nullptr)
	{
		// Size and count are set only once the block exists, so a failed allocation does not leave
		// a count without storage.
		fDataSize = int32(size);
		fCount = inCount;
	}
}

// The single place where an existing array's block is resized. It keeps fDataPtr and fDataSize in
// step and leaves fCount to the caller, who should change the count only after a true result.
bool VArrayValue::_ResizeBlock(int64 inSize)
{
	// The data size is a signed 32-bit number: a bigger block is refused.
	if (inSize < 0 || inSize > INT32_MAX)
		return false;
	// Size zero gives the block up altogether, so an array with no bytes has a null pointer, which
	// the other methods test for.
	if (inSize == 0)
	{
		VMemory::DisposePtr(fDataPtr);
		fDataPtr = nullptr;
		fDataSize = 0;
		return true;
	}
	if (fDataPtr == nullptr)
	{
		fDataPtr = static_cast<uint8*>(VMemory::NewPtrClear(size_t(inSize), kArrayTag));
		fDataSize = fDataPtr != nullptr ? int32(inSize) : 0;
		return fDataPtr != nullptr;
	}
	// A failed resize leaves the old block, its size and the elements as they were, so the
	// count and the block stay consistent.
	uint8* block = static_cast<uint8*>(VMemory::SetPtrSize(fDataPtr, size_t(inSize)));
	if (block == nullptr)
		return false;
	// Added bytes are cleared because zero is what a new element must read as; in an array of
	// owned values, leftover bytes would be taken for pointers.
	if (inSize > fDataSize)
		std::memset(block + fDataSize, 0, size_t(inSize - fDataSize));
	fDataPtr = block;
	fDataSize = int32(inSize);
	return true;
}

// Changes the bytes alone. The element count stays as it is, so the caller has to keep the two
// consistent.
bool VArrayValue::SetDataSize(int inSize)
{
	return _ResizeBlock(inSize);
}

bool VArrayValue::SetCount(int inCount)
{
	if (inCount == fCount)
		return true;
	// A negative count is treated as zero and empties the array.
	int count = inCount > 0 ? inCount : 0;
	// Owned elements must be released while their slots are still in the block; once it shrinks
	// their pointers are lost. For inline elements the call does nothing.
	if (fCount > count)
		DeleteElements(count, fCount - count);
	// Taken before the count changes: it marks where the old elements end and therefore where
	// clearing must begin.
	int64 used = int64(fCount) * fElemSize;
	if (!_ResizeBlock(int64(count) * fElemSize))
		return false;
	// Bytes beyond the old elements may hold what a shrinking left behind: new slots read zero.
	if (count > fCount && fDataPtr != nullptr && used < fDataSize)
		std::memset(fDataPtr + used, 0, size_t(fDataSize - used));
	fCount = count;
	return true;
}

// Opens inNumber zeroed slots in front of the 1-based inIndex; count + 1 appends. With 5 elements,
// Insert(2, 2) grows the count to 7, moves the 4 elements from position 1 to position 3 and clears
// positions 1 and 2.
bool VArrayValue::Insert(int inIndex, int inNumber)
{
	// Outside the limits nothing is inserted: moving from such positions would reach past the
	// block.
	if (inIndex < 1 || int64(inIndex) > int64(fCount) + 1 || inNumber < 0 || int64(fCount) + inNumber > INT32_MAX)
		return false;
	int count = fCount;
	// The array has to grow first, because MoveElements refuses a target beyond the current count.
	if (!SetCount(count + inNumber))
		return false;
	if (count - inIndex >= 0)
		MoveElements(inIndex - 1, inIndex + inNumber - 1, count - inIndex + 1);
	// The move copies bytes and leaves the originals in the gap. Without this clearing, an array
	// of owned values would have two slots pointing to one element.
	InitElements(inIndex - 1, inNumber);
	return true;
}

// Removes inNumber elements from the 1-based inIndex on; a range that is partly outside the array
// is refused whole. With 5 elements, Delete(2, 2) releases positions 1 and 2, moves the 2
// remaining elements from position 3 to 1 and leaves a count of 3.
void VArrayValue::Delete(int inIndex, int inNumber)
{
	if (fDataPtr == nullptr || inIndex < 1 || inNumber <= 0 || int64(inIndex) + inNumber - 1 > fCount)
		return;
	// The values are released before the move overwrites their slots.
	DeleteElements(inIndex - 1, inNumber);
	int rest = fCount - inIndex - inNumber + 1;
	if (rest > 0)
		MoveElements(inIndex + inNumber - 1, inIndex - 1, rest);
	// The count drops after the move, since MoveElements checks the source range against it.
	fCount -= inNumber;
	// The slots left behind by the move are cleared before the block shrinks, so a block that
	// could not shrink never shows them again.
	int64 used = int64(fCount) * fElemSize;
	if (used < fDataSize)
		std::memset(fDataPtr + used, 0, size_t(fDataSize - used));
	// The result is not needed: if the block cannot shrink it stays larger, and the count already
	// tells how much of it is in use.
	_ResizeBlock(used);
}

// Positions count from 0, and both ranges must lie within the current count or nothing moves. The
// ranges may overlap, hence memmove. The source slots keep their old bytes, which the callers
// clear.
void VArrayValue::MoveElements(int inFrom, int inTo, int inNumber)
{
	if (inFrom < 0 || inTo < 0 || int64(inFrom) + inNumber > fCount || int64(inTo) + inNumber > fCount ||
		inFrom == inTo || inNumber <= 0 || fDataPtr == nullptr)
		return;
	std::memmove(fDataPtr + size_t(inTo) * fElemSize, fDataPtr + size_t(inFrom) * fElemSize,
				 size_t(inNumber) * fElemSize);
}

// Inline elements own nothing outside the block, so there is nothing to release; arrays that hold
// pointers override this.
void VArrayValue::DeleteElements(int, int) {}

// Clears slots without releasing what they held, so it suits slots whose content has been moved
// elsewhere. The range is cut at the end of the block.
void VArrayValue::InitElements(int inFirst, int inNumber)
{
	if (fDataPtr == nullptr || inFirst < 0 || inNumber <= 0)
		return;
	int64 begin = int64(inFirst) * fElemSize;
	int64 end = std::min<int64>(begin + int64(inNumber) * fElemSize, fDataSize);
	if (begin < end)
		std::memset(fDataPtr + begin, 0, size_t(end - begin));
}

bool VArrayValue::Copy(const VArrayValue& inOther)
{
	// Only an array of the same class can give its bytes: another class's block would be read
	// with the wrong element layout (an owned-value array would take numbers for pointers).
	if (typeid(*this) != typeid(inOther))
		return false;
	// A self-copy has to leave here, because the next step empties the target, which would also be
	// the source.
	if (this == &inOther)
		return true;
	// Goes through SetCount so that owned elements are released before their slots are
	// overwritten.
	if (fCount > 0)
		SetCount(0);
	fElemSize = inOther.fElemSize;
	// When the block cannot be resized the target ends up empty; its previous elements are already
	// gone.
	if (!_ResizeBlock(inOther.fDataSize))
	{
		SetCount(0);
		return false;
	}
	fCount = inOther.fCount;
	uint8* source = inOther.LockAndGetData();
	uint8* target = LockAndGetData();
	// The elements are duplicated as raw bytes, which fits inline values. An array of pointers
	// needs its own Copy, or both arrays would own the same elements.
	if (source != nullptr && target != nullptr)
		std::memcpy(target, source, size_t(inOther.fDataSize));
	inOther.UnlockData();
	UnlockData();
	return true;
}

// Takes 0-based positions and sorts this array as the one key of a list without companions; the
// null entry ends that list.
void VArrayValue::_SortAlone(int inFirst, int inLast, uint8 inDescending)
{
	ISortable* sequences[2] = {this, nullptr};
	uint8 descending[1] = {inDescending};
	ISortable::MultiCriteriaQSort(sequences, descending, 1, inFirst, inLast);
}

void VArrayValue::Sort(int inFirst, int inLast, uint8 inDescending)
{
	// Indexes count from 1 here. A range of one element, a reversed range or one that passes the
	// end is left as it is.
	if (0 < inFirst && inFirst < inLast && inLast <= fCount)
		_SortAlone(inFirst - 1, inLast - 1, inDescending);
}

// Scrambles the array with a fixed pattern of exchanges, so the same count gives the same
// rearrangement each time. p advances by 2 and q goes back by 3, returning to the last position
// when it drops below 0. {1, 2, 3, 4, 5} exchanges positions 0 and 4, then 2 and 1, and ends as
// {5, 3, 2, 4, 1}.
void VArrayValue::Unsort()
{
	// An element size of zero, as in the boolean array with its packed bits, also ends here, since
	// whole bytes are exchanged below.
	if (fCount < 2 || fElemSize <= 0 || fDataPtr == nullptr)
		return;
	uint8* scratch = static_cast<uint8*>(VMemory::NewPtr(size_t(fElemSize), kSortTag));
	if (scratch == nullptr)
		return;
	uint8* data = LockAndGetData();
	const size_t size = size_t(fElemSize);
	int p = 0;
	int q = fCount - 1;
	while (p < fCount - 1)
	{
		if (p != q)
		{
			// Slots are exchanged as bytes, so in an array of owned values the pointers trade
			// places and each element still has one owner.
			std::memcpy(scratch, data + size_t(p) * size, size);
			std::memcpy(data + size_t(p) * size, data + size_t(q) * size, size);
			std::memcpy(data + size_t(q) * size, scratch, size);
		}
		p += 2;
		q -= 3;
		if (q < 0)
			q = fCount - 1;
	}
	UnlockData();
	VMemory::DisposePtr(scratch);
}

bool VArrayValue::_InsertAtEnd()
{
	// The limit is tested first so that fCount + 1 cannot overflow.
	return fCount < INT32_MAX && Insert(fCount + 1, 1);
}

// As in the other append methods, the result is the count after the call, which is the 1-based
// index of the new element. If the insertion fails, the setter is skipped and the old count comes
// back, so a caller who must notice a failure compares it with the count before.
int VArrayValue::AppendBoolean(uint8 inValue)
{
	// fCount is read after the insertion and so names the new slot, which the setter then fills.
	if (_InsertAtEnd())
		FromBoolean(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendByte(int8 inValue)
{
	if (_InsertAtEnd())
		FromByte(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendWord(int16 inValue)
{
	if (_InsertAtEnd())
		FromWord(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendLong(int32 inValue)
{
	if (_InsertAtEnd())
		FromLong(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendLong8(int64 inValue)
{
	if (_InsertAtEnd())
		FromLong8(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendReal(Real inValue)
{
	if (_InsertAtEnd())
		FromReal(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendFloat(const VFloat& inValue)
{
	if (_InsertAtEnd())
		FromFloat(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendString(const VString& inValue)
{
	if (_InsertAtEnd())
		FromString(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendDuration(const VDuration& inValue)
{
	if (_InsertAtEnd())
		FromDuration(inValue, fCount);
	return fCount;
}

int VArrayValue::AppendTime(const VTime& inValue)
{
	if (_InsertAtEnd())
		FromTime(inValue, fCount);
	return fCount;
}

// Sorts the first array and applies the same exchanges to the ones that follow. The argument list
// must end with a null array pointer unless 14 arrays follow the first, which is where reading
// stops.
void VArrayValue::SynchronizedSort(uint8 inDescending, VArrayValue* inFirst, ...)
{
	constexpr int kMaxArrays = 15;
	if (inFirst == nullptr)
		return;
	// One entry more than the maximum, all null at the start, so the list stays terminated even
	// with 15 arrays.
	ISortable* sequences[kMaxArrays + 1] = {};
	uint8 descending[kMaxArrays];
	std::memset(descending, inDescending, sizeof(descending));
	sequences[0] = inFirst;
	const int count = inFirst->GetCount();
	bool fits = true;
	va_list arguments;
	va_start(arguments, inFirst);
	for (int n = 1; n < kMaxArrays; ++n)
	{
		VArrayValue* array = va_arg(arguments, VArrayValue*);
		if (array == nullptr)
			break;
		// An array shorter than the first would be exchanged past its end: nothing is sorted.
		if (array->GetCount() < count)
			fits = false;
		sequences[n] = array;
	}
	va_end(arguments);
	// One criterion: the first array alone decides the order. Elements of a longer array beyond
	// the first one's count stay where they are. An empty first array gives the range 0..-1, which
	// the sort ignores.
	if (fits)
		ISortable::MultiCriteriaQSort(sequences, descending, 1, 0, count - 1);
}

// Writes the optional kind and then the count as 32-bit numbers; the class's own WriteToStream
// adds the elements.
VError VArrayValue::_WriteHeader(VStream* ioStream, int32 inParam) const
{
	if (inParam == kValueStreamPrefix)
		ioStream->Put<int32>(int32(GetValueKind()));
	return ioStream->Put<int32>(fCount);
}

// Reads the count and sizes the array for it. True means the caller may read the elements; false
// means it must stop and return outResult. A kind in front of the count is not read here, so the
// stream must already stand at the count.
bool VArrayValue::_ReadHeader(VStream* ioStream, int64 inMinElemBytes, VError& outResult)
{
	int32 count = 0;
	// Goes in as the number of values wanted and comes back as the number read.
	int32 read = 1;
	ioStream->GetLongs(&count, &read);
	if (read != 1)
	{
		// Without a readable count the array is emptied, whereas a count too large for the stream,
		// refused below, leaves the present elements alone.
		SetCount(0);
		outResult = ioStream->GetLastError();
		return false;
	}
	if (count < 0)
	{
		outResult = VE_OK;
		return false;
	}
	// A count whose body cannot be in the stream is refused before anything is allocated
	// (inMinElemBytes 0: elements packed as bits).
	int64 needed = inMinElemBytes > 0 ? int64(count) * inMinElemBytes : (int64(count) + 8) >> 3;
	if (count > 0 && needed > ioStream->GetRemainingSize())
	{
		outResult = VE_STREAM_END_OF_DATA;
		return false;
	}
	if (!SetCount(count))
	{
		outResult = VE_OK;
		return false;
	}
	outResult = VE_OK;
	return true;
}

// ---------------------------------------------------------------------------------------------
// VArrayBoolean

const uint8 sByteWeight[256] = {
	0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5,
	1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
	1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
	3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7, 4, 5, 5, 6, 5, 6, 6, 7, 5, 6, 6, 7, 6, 7, 7, 8};

namespace {

// Bytes for inCount packed bits: 7 need 1, but 8 take 2 and 0 takes 1, because a multiple of 8
// gets a spare byte. The stream carries the same number of bytes, so changing this formula would
// change the stored format.
int64 BooleanBlockSize(int inCount)
{
	return (int64(inCount) + 8) >> 3;
}

}  // namespace

// The element size given to the base is 0, since an element is one bit. Base methods that multiply
// by the element size therefore cannot address these elements, which is why counting, deleting,
// moving and clearing are overridden.
VArrayBoolean::VArrayBoolean(int inCount) : VArrayValue(0)
{
	if (inCount == 0)
		return;
	int count = inCount > 0 ? inCount : 0;
	int64 size = BooleanBlockSize(count);
	fDataPtr = static_cast<uint8*>(VMemory::NewPtrClear(size_t(size), kArrayTag));
	if (fDataPtr != nullptr)
	{
		fDataSize = int32(size);
		fCount = count;
	}
}

VArrayBoolean::VArrayBoolean(const VArrayBoolean& inOther) : VArrayValue(inOther)
{
	// Copy compares the dynamic types of both arrays, and inside a constructor that is the class
	// being constructed. The call therefore belongs in the concrete class, not in a base
	// constructor.
	Copy(inOther);
}

bool VArrayBoolean::SetCount(int inCount)
{
	if (inCount == fCount)
		return true;
	int count = inCount > 0 ? inCount : 0;
	// Noted before the resize to separate old bytes, which may hold stale bits, from new zeroed
	// ones. Growing from 3 to 12 goes from 1 byte to 2: bits 3 to 7 are cleared by the loop, the
	// second byte comes zeroed.
	const int64 oldBits = int64(fDataSize) * 8;
	if (!_ResizeBlock(BooleanBlockSize(count)))
		return false;
	// Elements added inside bytes that were already there read false too (new bytes are zero).
	for (int64 pos = fCount; pos < count && pos < oldBits; ++pos)
		_SetBit(int(pos), false);
	fCount = count;
	return true;
}

// Follows the base method's steps in bits. Nothing is released, and bits left past the new count
// need no clearing because SetCount resets them when the array grows again.
void VArrayBoolean::Delete(int inIndex, int inNumber)
{
	if (fDataPtr == nullptr || inIndex < 1 || inNumber <= 0 || int64(inIndex) + inNumber - 1 > fCount)
		return;
	int rest = fCount - inIndex - inNumber + 1;
	if (rest > 0)
		MoveElements(inIndex + inNumber - 1, inIndex - 1, rest);
	fCount -= inNumber;
	_ResizeBlock(BooleanBlockSize(fCount));
}

void VArrayBoolean::MoveElements(int inFrom, int inTo, int inNumber)
{
	if (inFrom < 0 || inTo < 0 || int64(inFrom) + inNumber > fCount || int64(inTo) + inNumber > fCount ||
		inFrom == inTo || inNumber < 1 || fDataPtr == nullptr)
		return;
	// Overlapping ranges are copied from the end that would otherwise be overwritten. Moving 3
	// bits from 0 to 1 must start with the last; starting with the first would spread bit 0 over
	// all of them.
	if (inFrom < inTo)
	{
		for (int n = inNumber - 1; n >= 0; --n)
			_SetBit(inTo + n, _GetBit(inFrom + n));
	}
	else
	{
		for (int n = 0; n < inNumber; ++n)
			_SetBit(inTo + n, _GetBit(inFrom + n));
	}
}

void VArrayBoolean::InitElements(int inFirst, int inNumber)
{
	if (fDataPtr == nullptr || inFirst < 0)
		return;
	// The end is cut at the last bit of the block, not at the count.
	int64 end = std::min<int64>(int64(inFirst) + inNumber, int64(fDataSize) * 8);
	for (int64 pos = inFirst; pos < end; ++pos)
		_SetBit(int(pos), false);
}

uint8 VArrayBoolean::GetBoolean(int inIndex) const
{
	if (!ValidIndex(inIndex) || fDataPtr == nullptr)
		return 0;
	return _GetBit(inIndex - 1) ? 1 : 0;
}

void VArrayBoolean::FromBoolean(uint8 inValue, int inIndex)
{
	if (ValidIndex(inIndex) && fDataPtr != nullptr)
		_SetBit(inIndex - 1, inValue != 0);
}

// Looks for equality whatever the compare method. Bits are compared as 0 or 1, so inValue has to
// be one of these to match.
int VArrayBoolean::Find(uint8 inValue, int inStart, uint8 inForward, CompareMethod) const
{
	if (inStart < 1 || inStart > fCount || fDataPtr == nullptr)
		return -1;
	if (inForward)
	{
		for (int pos = inStart - 1; pos < fCount; ++pos)
			if ((_GetBit(pos) ? 1 : 0) == inValue)
				return pos + 1;
	}
	else
	{
		for (int pos = inStart - 1; pos >= 0; --pos)
			if ((_GetBit(pos) ? 1 : 0) == inValue)
				return pos + 1;
	}
	return -1;
}

int VArrayBoolean::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return Find(inValue.GetBoolean(), inStart, inForward, inMethod);
}

void VArrayBoolean::GetValue(VValueSingle& outValue, int inIndex) const
{
	outValue.FromBoolean(GetBoolean(inIndex));
}

void VArrayBoolean::FromValue(const VValueSingle& inValue, int inIndex)
{
	FromBoolean(inValue.GetBoolean(), inIndex);
}

VValueSingle* VArrayBoolean::CloneValue(int inIndex) const
{
	return _CloneElementAs<VBoolean>(inIndex);
}

CompareResult VArrayBoolean::CompareTo(const VValueSingle& inValue, uint8, int inIndex) const
{
	// An index outside the array reads as false, so it compares equal to a false value. False
	// sorts before true.
	bool element = GetBoolean(inIndex) != 0;
	bool value = inValue.GetBoolean() != 0;
	if (element == value)
		return CompareResult_Equal;
	return element ? CompareResult_Bigger : CompareResult_Smaller;
}

// The data pointer is ignored here and in CompareElements: single bits are reached through the
// object's own block.
void VArrayBoolean::SwapElements(uint8*, int inA, int inB)
{
	bool a = _GetBit(inA);
	_SetBit(inA, _GetBit(inB));
	_SetBit(inB, a);
}

int VArrayBoolean::CompareElements(uint8*, int inA, int inB)
{
	return CompareNumbers<int>(_GetBit(inA) ? 1 : 0, _GetBit(inB) ? 1 : 0);
}

// Indexes count from 1. Sorting the whole array needs no comparisons, as the number of true
// elements settles the result; a partial range goes through the general sort.
void VArrayBoolean::Sort(int inFirst, int inLast, uint8 inDescending)
{
	if (!(0 < inFirst && inFirst < inLast && inLast <= fCount) || fDataPtr == nullptr)
		return;
	if (inFirst == 1 && inLast == fCount)
	{
		// The whole array: count the true elements and rewrite the bits.
		int trueCount = 0;
		for (int byte = 0; byte < (fCount >> 3); ++byte)
			trueCount += sByteWeight[fDataPtr[byte]];
		// The table covers whole bytes, so the last fCount modulo 8 elements are counted one by
		// one. With 10 elements, byte 0 goes through the table and positions 8 and 9 through this
		// loop.
		for (int pos = fCount & ~7; pos < fCount; ++pos)
			trueCount += _GetBit(pos) ? 1 : 0;
		// With 10 elements of which 4 are true, ascending order sets positions 6 to 9 and
		// descending order positions 0 to 3.
		for (int pos = 0; pos < fCount; ++pos)
			_SetBit(pos, inDescending ? pos < trueCount : pos >= fCount - trueCount);
		return;
	}
	_SortAlone(inFirst - 1, inLast - 1, inDescending);
}

VError VArrayBoolean::WriteToStream(VStream* ioStream, int32 inParam) const
{
	_WriteHeader(ioStream, inParam);
	if (fCount > 0 && fDataPtr != nullptr)
		ioStream->PutData(fDataPtr, size_t(BooleanBlockSize(fCount)));
	return ioStream->GetLastError();
}

VError VArrayBoolean::ReadFromStream(VStream* ioStream, int32)
{
	VError result = VE_OK;
	// The 0 tells the header check that elements are packed as bits, so it computes the same byte
	// count as the read below.
	if (!_ReadHeader(ioStream, 0, result))
		return result;
	if (fCount > 0 && fDataPtr != nullptr)
		ioStream->GetData(fDataPtr, size_t(BooleanBlockSize(fCount)));
	return ioStream->GetLastError();
}

// ---------------------------------------------------------------------------------------------
// The arrays of inline integers and reals

template <class T>
VArrayNumber<T>::VArrayNumber(int inCount) : VArrayValue(sizeof(T))
{
	// The new elements read zero because the block comes cleared. A count that is not positive, or
	// too large, leaves the array without a block.
	_AllocateElements(inCount);
}

template <class T>
T VArrayNumber<T>::_GetNumber(int inIndex) const
{
	return GetInline<T>(*this, fDataPtr, inIndex);
}

template <class T>
void VArrayNumber<T>::_SetNumber(T inValue, int inIndex)
{
	SetInline<T>(*this, fDataPtr, inIndex, inValue);
}

template <class T>
int VArrayNumber<T>::Find(T inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return FindInline<T>(fCount, fDataPtr, inValue, inStart, inForward, inMethod);
}

// Meaningful only while the array is sorted ascending; nothing here checks that.
template <class T>
int VArrayNumber<T>::QuickFind(T inValue) const
{
	return QuickFindInline<T>(fCount, fDataPtr, inValue);
}

template <class T>
void VArrayNumber<T>::_SwapNumbers(uint8* ioData, int inA, int inB)
{
	SwapInline<T>(ioData, inA, inB);
}

template <class T>
int VArrayNumber<T>::_CompareNumbers(const uint8* inData, int inA, int inB)
{
	return CompareNumbers<T>(ReadElement<T>(inData, inA), ReadElement<T>(inData, inB));
}

// Replaces the base sort with one that works on the typed block. CompareElements and SwapElements
// still serve when the array takes part in a multi-criteria sort.
template <class T>
void VArrayNumber<T>::Sort(int inFirst, int inLast, uint8 inDescending)
{
	if (0 < inFirst && inFirst < inLast && inLast <= fCount && fDataPtr != nullptr)
		QSort<T>(reinterpret_cast<T*>(fDataPtr) + (inFirst - 1), inLast - inFirst + 1, inDescending);
}

// The member bodies are defined in this source file, so these instances provide the code for the
// number arrays. A new element type needs a line here.
template class VArrayNumber<int8>;
template class VArrayNumber<int16>;
template class VArrayNumber<int32>;
template class VArrayNumber<int64>;
template class VArrayNumber<Real>;

// The operations of each number array that go through the accessors named after its type:
// GETTER and SETTER are those of T on the array and on the single value class.
#define PLIM_INLINE_ARRAY_COMMON(Class, T, Getter, Setter, SingleClass)                             \
	Class::Class(int inCount) : VArrayNumber<T>(inCount) {}                                          \
	Class::Class(const Class& inOther) : VArrayNumber<T>(inOther) { Copy(inOther); }                 \
	T Class::Getter(int inIndex) const { return _GetNumber(inIndex); }                               \
	void Class::Setter(T inValue, int inIndex) { _SetNumber(inValue, inIndex); }                     \
	void Class::GetValue(VValueSingle& outValue, int inIndex) const { outValue.Setter(Getter(inIndex)); } \
	void Class::FromValue(const VValueSingle& inValue, int inIndex) { Setter(inValue.Getter(), inIndex); } \
	VValueSingle* Class::CloneValue(int inIndex) const { return _CloneElementAs<SingleClass>(inIndex); } \
	CompareResult Class::CompareTo(const VValueSingle& inValue, uint8, int inIndex) const            \
	{                                                                                                \
		return CompareResultOfOrder(CompareNumbers<T>(Getter(inIndex), inValue.Getter()));                \
	}                                                                                                \
	void Class::SwapElements(uint8* inData, int inA, int inB) { _SwapNumbers(inData, inA, inB); }    \
	int Class::CompareElements(uint8* inData, int inA, int inB) { return _CompareNumbers(inData, inA, inB); }

// Each line generates one class's constructors, accessors, conversions and sort hooks. The copy
// constructor calls Copy itself, as the type test there would fail from the VArrayNumber
// constructor. CompareTo reads through the getter, so an index outside the array compares as zero.
PLIM_INLINE_ARRAY_COMMON(VArrayByte, int8, GetByte, FromByte, VByte)
PLIM_INLINE_ARRAY_COMMON(VArrayWord, int16, GetWord, FromWord, VWord)
PLIM_INLINE_ARRAY_COMMON(VArrayLong, int32, GetLong, FromLong, VLong)
PLIM_INLINE_ARRAY_COMMON(VArrayLong8, int64, GetLong8, FromLong8, VLong8)
PLIM_INLINE_ARRAY_COMMON(VArrayReal, Real, GetReal, FromReal, VReal)

#undef PLIM_INLINE_ARRAY_COMMON

// The byte array searches the single value's 16-bit form cut to 8 bits.
int VArrayByte::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	// The cut keeps the low 8 bits: a value of 300 is searched as 44.
	return Find(int8(inValue.GetWord()), inStart, inForward, inMethod);
}

int VArrayWord::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return Find(inValue.GetWord(), inStart, inForward, inMethod);
}

int VArrayLong::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return Find(inValue.GetLong(), inStart, inForward, inMethod);
}

int VArrayLong8::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return Find(inValue.GetLong8(), inStart, inForward, inMethod);
}

int VArrayReal::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return Find(inValue.GetReal(), inStart, inForward, inMethod);
}

VArrayLong& VArrayLong::operator=(const VArrayLong& inOther)
{
	// Copy returns early for self-assignment, so the elements survive it.
	Copy(inOther);
	return *this;
}

namespace {

template <class T>
T MaxOf(int inCount, const uint8* inData, T inStart)
{
	// The caller passes the type's lowest value, which any element equals or exceeds. It is also
	// the answer for an empty array.
	T result = inStart;
	for (int pos = 0; pos < inCount && inData != nullptr; ++pos)
		result = std::max(result, ReadElement<T>(inData, pos));
	return result;
}

template <class T>
T MinOf(int inCount, const uint8* inData, T inStart)
{
	T result = inStart;
	for (int pos = 0; pos < inCount && inData != nullptr; ++pos)
		result = std::min(result, ReadElement<T>(inData, pos));
	return result;
}

}  // namespace

// For an empty array the largest is the type's minimum and the smallest its maximum: -128 and 127
// for bytes.
int8 VArrayByte::GetMax() const { return MaxOf<int8>(fCount, fDataPtr, INT8_MIN); }
int8 VArrayByte::GetMin() const { return MinOf<int8>(fCount, fDataPtr, INT8_MAX); }
int16 VArrayWord::GetMax() const { return MaxOf<int16>(fCount, fDataPtr, INT16_MIN); }
int16 VArrayWord::GetMin() const { return MinOf<int16>(fCount, fDataPtr, INT16_MAX); }
int32 VArrayLong::GetMax() const { return MaxOf<int32>(fCount, fDataPtr, INT32_MIN); }
int32 VArrayLong::GetMin() const { return MinOf<int32>(fCount, fDataPtr, INT32_MAX); }

Real VArrayReal::GetSum() const
{
	Real sum = 0.0;
	for (int pos = 0; pos < fCount && fDataPtr != nullptr; ++pos)
		sum += ReadElement<Real>(fDataPtr, pos);
	return sum;
}

Real VArrayReal::GetAverage() const
{
	// The test on the count avoids a division by zero; an empty array averages 0.
	return fCount > 0 ? GetSum() / fCount : 0.0;
}

// Sums the squared distances from the average, in one pass for the average and one for the sum.
// {1, 2, 3, 6} has average 3 and distances -2, -1, 0 and 3, which gives 4 + 1 + 0 + 9 = 14.
Real VArrayReal::GetSquareSum() const
{
	if (fCount == 0 || fDataPtr == nullptr)
		return 0.0;
	Real mean = GetAverage();
	Real sum = 0.0;
	for (int pos = 0; pos < fCount; ++pos)
	{
		Real deviation = ReadElement<Real>(fDataPtr, pos) - mean;
		sum += deviation * deviation;
	}
	return sum;
}

Real VArrayReal::GetStdDev() const
{
	// Divides the squared distances by the count: {1, 2, 3, 6} gives 14 / 4 = 3.5, and an empty
	// array gives 0.
	return fCount > 0 ? GetSquareSum() / fCount : 0.0;
}

// Stream bodies of the inline arrays: the elements in the stream's byte order.

VError VArrayByte::WriteToStream(VStream* ioStream, int32 inParam) const
{
	_WriteHeader(ioStream, inParam);
	// Single bytes have no byte order, so the block goes out as it is instead of through a typed
	// put as in the wider arrays.
	if (fCount > 0 && fDataPtr != nullptr)
		ioStream->PutData(fDataPtr, size_t(fCount));
	return ioStream->GetLastError();
}

VError VArrayByte::ReadFromStream(VStream* ioStream, int32)
{
	VError result = VE_OK;
	if (!_ReadHeader(ioStream, sizeof(int8), result))
		return result;
	if (fCount > 0 && fDataPtr != nullptr)
		ioStream->GetData(fDataPtr, size_t(fCount));
	return ioStream->GetLastError();
}

// Generates the stream methods of a class whose elements are held inline as T, or as a type of the
// same size. The last two arguments name the stream's own methods for that type. The read passes a
// local copy of the count, so whatever the stream stores there leaves fCount alone.
#define PLIM_INLINE_ARRAY_STREAM(Class, T, PutElements, GetElements)               \
	VError Class::WriteToStream(VStream* ioStream, int32 inParam) const             \
	{                                                                               \
		_WriteHeader(ioStream, inParam);                                            \
		if (fCount > 0 && fDataPtr != nullptr)                                      \
			ioStream->PutElements(reinterpret_cast<const T*>(fDataPtr), fCount);    \
		return ioStream->GetLastError();                                            \
	}                                                                               \
	VError Class::ReadFromStream(VStream* ioStream, int32)                          \
	{                                                                               \
		VError result = VE_OK;                                                      \
		if (!_ReadHeader(ioStream, sizeof(T), result))                              \
			return result;                                                          \
		int32 count = fCount;                                                       \
		if (count > 0 && fDataPtr != nullptr)                                       \
			ioStream->GetElements(reinterpret_cast<T*>(fDataPtr), &count);          \
		return ioStream->GetLastError();                                            \
	}

PLIM_INLINE_ARRAY_STREAM(VArrayWord, int16, PutWords, GetWords)
PLIM_INLINE_ARRAY_STREAM(VArrayLong, int32, PutLongs, GetLongs)
PLIM_INLINE_ARRAY_STREAM(VArrayLong8, int64, PutLong8s, GetLong8s)
PLIM_INLINE_ARRAY_STREAM(VArrayReal, double, PutReals, GetReals)

// ---------------------------------------------------------------------------------------------
// VArrayTime

VArrayTime::VArrayTime(int inCount) : VArrayValue(sizeof(uint64))
{
	// An element is the 64-bit stamp of a time, so a new array holds zero stamps.
	_AllocateElements(inCount);
}

VArrayTime::VArrayTime(const VArrayTime& inOther) : VArrayValue(inOther)
{
	Copy(inOther);
}

void VArrayTime::GetTime(VTime& outValue, int inIndex) const
{
	// An index outside the array leaves outValue as the caller passed it, unlike the number
	// getters, which answer zero.
	if (ValidIndex(inIndex) && fDataPtr != nullptr)
		outValue.FromStamp(ReadElement<uint64>(fDataPtr, inIndex - 1));
}

void VArrayTime::FromTime(const VTime& inValue, int inIndex)
{
	SetInline<uint64>(*this, fDataPtr, inIndex, uint64(inValue.GetStamp()));
}

int VArrayTime::Find(const VTime& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	// Times are searched by their stamps as unsigned numbers, the same order that CompareElements
	// uses for sorting.
	return FindInline<uint64>(fCount, fDataPtr, uint64(inValue.GetStamp()), inStart, inForward, inMethod);
}

int VArrayTime::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	VTime time;
	time.FromValue(inValue);
	return Find(time, inStart, inForward, inMethod);
}

void VArrayTime::GetValue(VValueSingle& outValue, int inIndex) const
{
	// If the index is invalid, GetTime does not touch this local, so the caller receives a default
	// VTime.
	VTime time;
	GetTime(time, inIndex);
	outValue.FromTime(time);
}

void VArrayTime::FromValue(const VValueSingle& inValue, int inIndex)
{
	VTime time;
	time.FromValue(inValue);
	FromTime(time, inIndex);
}

VValueSingle* VArrayTime::CloneValue(int inIndex) const
{
	return _CloneElementAs<VTime>(inIndex);
}

CompareResult VArrayTime::CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const
{
	// Rebuilds the element as a VTime and leaves the comparison, including the conversion of
	// inValue, to that class.
	VTime time;
	GetTime(time, inIndex);
	return time.CompareTo(inValue, inDiacritical);
}

void VArrayTime::SwapElements(uint8* inData, int inA, int inB)
{
	SwapInline<uint64>(inData, inA, inB);
}

int VArrayTime::CompareElements(uint8* inData, int inA, int inB)
{
	return CompareNumbers<uint64>(ReadElement<uint64>(inData, inA), ReadElement<uint64>(inData, inB));
}

// The stamps are stored unsigned but streamed as int64; the bits are the same, and writing and
// reading use the same view.
PLIM_INLINE_ARRAY_STREAM(VArrayTime, int64, PutLong8s, GetLong8s)

// ---------------------------------------------------------------------------------------------
// VArrayDuration

VArrayDuration::VArrayDuration(int inCount) : VArrayValue(sizeof(int64))
{
	// An element is a signed number of milliseconds, so new elements are zero durations.
	_AllocateElements(inCount);
}

VArrayDuration::VArrayDuration(const VArrayDuration& inOther) : VArrayValue(inOther)
{
	Copy(inOther);
}

void VArrayDuration::GetDuration(VDuration& outValue, int inIndex) const
{
	// An invalid index gives a duration of 0 milliseconds, so outValue is overwritten in every
	// case.
	outValue.FromNbMilliseconds(GetInline<int64>(*this, fDataPtr, inIndex));
}

void VArrayDuration::FromDuration(const VDuration& inValue, int inIndex)
{
	SetInline<int64>(*this, fDataPtr, inIndex, int64(inValue.ConvertToMilliseconds()));
}

int VArrayDuration::Find(const VDuration& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return FindInline<int64>(fCount, fDataPtr, int64(inValue.ConvertToMilliseconds()), inStart, inForward, inMethod);
}

int VArrayDuration::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	VDuration duration;
	inValue.GetDuration(duration);
	return Find(duration, inStart, inForward, inMethod);
}

int VArrayDuration::QuickFind(const VDuration& inValue) const
{
	// The array must be sorted ascending; the search compares milliseconds, as CompareElements
	// does when sorting.
	return QuickFindInline<int64>(fCount, fDataPtr, int64(inValue.ConvertToMilliseconds()));
}

void VArrayDuration::GetValue(VValueSingle& outValue, int inIndex) const
{
	VDuration duration;
	GetDuration(duration, inIndex);
	outValue.FromDuration(duration);
}

void VArrayDuration::FromValue(const VValueSingle& inValue, int inIndex)
{
	VDuration duration;
	inValue.GetDuration(duration);
	FromDuration(duration, inIndex);
}

VValueSingle* VArrayDuration::CloneValue(int inIndex) const
{
	return _CloneElementAs<VDuration>(inIndex);
}

CompareResult VArrayDuration::CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const
{
	VDuration duration;
	// An index outside the array is compared as a zero duration.
	GetDuration(duration, inIndex);
	return duration.CompareTo(inValue, inDiacritical);
}

void VArrayDuration::SwapElements(uint8* inData, int inA, int inB)
{
	SwapInline<int64>(inData, inA, inB);
}

int VArrayDuration::CompareElements(uint8* inData, int inA, int inB)
{
	return CompareNumbers<int64>(ReadElement<int64>(inData, inA), ReadElement<int64>(inData, inB));
}

PLIM_INLINE_ARRAY_STREAM(VArrayDuration, int64, PutLong8s, GetLong8s)

#undef PLIM_INLINE_ARRAY_STREAM

// ---------------------------------------------------------------------------------------------
// Descriptors, registered in kind order (the picture array before the blob array)

const VArrayBoolean::InfoType VArrayBoolean::sInfo;
// Static objects of one source file are initialised from top to bottom, so the order of these
// lines is the order of registration. That is why the descriptors of the string, decimal, picture
// and blob arrays stand here too: in another source file their turn would not be fixed.
const VArrayByte::InfoType VArrayByte::sInfo;
const VArrayWord::InfoType VArrayWord::sInfo;
const VArrayLong::InfoType VArrayLong::sInfo;
const VArrayLong8::InfoType VArrayLong8::sInfo;
const VArrayReal::InfoType VArrayReal::sInfo;
const VArrayFloat::InfoType VArrayFloat::sInfo;
const VArrayTime::InfoType VArrayTime::sInfo;
const VArrayDuration::InfoType VArrayDuration::sInfo;
const VArrayString::InfoType VArrayString::sInfo;
const VArrayImage::InfoType VArrayImage::sInfo;
const VArrayBlob::InfoType VArrayBlob::sInfo;

// Every object of a class returns the address of the same descriptor.
const VValueInfo* VArrayBoolean::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayByte::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayWord::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayLong::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayLong8::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayReal::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayFloat::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayTime::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayDuration::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayString::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayImage::GetValueInfo() const { return &sInfo; }
const VValueInfo* VArrayBlob::GetValueInfo() const { return &sInfo; }

}  // namespace plim
