// The one-based growable arrays of plain values and retained pointers: insertion positions,
// growth by steps, unique arrays, removals in each destroy mode, release of retained elements,
// and the iterator's walk in both directions.

#include <gtest/gtest.h>

#include <string>

#include "../kernel/MemoryTestSupport.h"
#include "VArrayOf.h"

using namespace plim;

namespace {

// Joins the elements with commas, putting one before each element but the first. An empty array
// gives an empty text.
std::string Elements(const VArrayOf<int>& inArray)
{
	std::string text;
	for (int32 i = 1; i <= inArray.GetCount(); ++i)
		text += (i > 1 ? "," : "") + std::to_string(inArray.GetNth(i));
	return text;
}

// Returns an array on the heap that the caller must delete; the tests put it straight into a
// unique_ptr.
VArrayOf<int>* Make(std::initializer_list<int> inValues)
{
	auto* array = new VArrayOf<int>;
	for (int value : inValues)
		array->AddTail(value);
	return array;
}

// Counts its destruction, so releases can be checked after the last one.
class Counted : public VObject, public IRefCountable
{
public:
	// The counter belongs to the test and must outlive the object, because the destructor writes
	// through this pointer.
	explicit Counted(int* ioDeleted) : fDeleted(ioDeleted) {}
	~Counted() override { ++*fDeleted; }

private:
	int* fDeleted;
};

// An array whose destroy hook records the elements it was given.
class RecordingArray : public VArrayOf<int>
{
public:
	// The destroyed values in the order the hook received them, each followed by ';'.
	std::string fDestroyed;

protected:
	// Receives a half-open range: inLast points one past the final element to destroy.
	void DoDeleteDataRange(int* inFirst, int* inLast) override
	{
		for (int* element = inFirst; element != inLast; ++element)
			fDestroyed += std::to_string(*element) + ";";
	}
};

}  // namespace

TEST(ArrayOf, AddNthClampsThePosition)
{
	struct Case
	{
		int32 fPosition;
		const char* fResult;
	};
	// With two elements the usable positions are 1 to 3. Lower ones insert at the front, higher
	// ones append.
	const Case cases[] = {{-3, "9,1,2"}, {0, "9,1,2"}, {1, "9,1,2"}, {2, "1,9,2"}, {3, "1,2,9"}, {9, "1,2,9"}};
	for (const Case& c : cases)
	{
		std::unique_ptr<VArrayOf<int>> array(Make({1, 2}));
		EXPECT_TRUE(array->AddNth(9, c.fPosition));
		EXPECT_EQ(c.fResult, Elements(*array)) << c.fPosition;
	}
}

TEST(ArrayOf, GrowsByStepsFromTheMemoryManager)
{
	// Declared outside the inner scope, so the array is gone before the installed memory manager
	// is.
	plim::test::StInstalledMemMgr memory;
	{
		VArrayOf<int> array;
		EXPECT_EQ(0, array.GetCapacity());
		EXPECT_EQ(nullptr, array.First());
		for (int i = 1; i <= 10; ++i)
			array.AddTail(i);
		// Without SetGrowthStep the array grows by ten elements: the tenth fills the first block,
		// and the eleventh raises the capacity to 20.
		EXPECT_EQ(10, array.GetCapacity());
		EXPECT_EQ(int(FourCC("arr ")), memory.BackEnd().TagOf(array.First()));
		array.AddTail(11);
		EXPECT_EQ(20, array.GetCapacity());
		EXPECT_EQ("1,2,3,4,5,6,7,8,9,10,11", Elements(array));
		// Removals keep the block; Destroy gives it back.
		array.DeleteRange(1, 11, NO_DESTROY);
		EXPECT_EQ(20, array.GetCapacity());
		array.Destroy(NO_DESTROY);
		EXPECT_EQ(0, array.GetCapacity());
		EXPECT_EQ(0u, memory.BackEnd().LiveBlocks());
	}
}

TEST(ArrayOf, GrowthFallsBackToOneElementThenFails)
{
	// The limit is ten ints, while the growth step set below asks for twelve at once.
	plim::test::StInstalledMemMgr memory(sizeof(int) * 10);
	VArrayOf<int> array;
	array.SetGrowthStep(12);
	// 12 elements do not fit the limit; one does.
	EXPECT_TRUE(array.AddTail(1));
	EXPECT_EQ(1, array.GetCapacity());
	// Now even a single further element is refused. The failed AddTail must leave the old block
	// and its element as they were.
	memory.BackEnd().SetLimit(0);
	EXPECT_FALSE(array.AddTail(2));
	EXPECT_EQ("1", Elements(array));
	EXPECT_EQ(1, array.GetCapacity());
	array.Destroy(NO_DESTROY);
}

TEST(ArrayOf, GrowthStepIsClampedToTheLargestCount)
{
	// Ten one-byte elements fill the first block; a step of 2^31 - 1 then asks for more than the
	// largest count. The block asked for is the largest count (2 GiB of address space, never
	// touched), or, where the memory refuses it, one more element.
	struct Case
	{
		unsigned long fLimit;
		int32 fCapacity;
	};
	// Without a practical limit the first growth reaches INT32_MAX, and the next element needs no
	// more. With 1 MiB the large request fails each time, so the capacity goes 10, 11, 12 by
	// single elements.
	const Case cases[] = {{~0ul, INT32_MAX}, {1ul << 20, 12}};
	for (const Case& c : cases)
	{
		plim::test::StInstalledMemMgr memory(c.fLimit);
		VArrayOf<uint8> array;
		for (uint8 i = 0; i < 10; ++i)
			ASSERT_TRUE(array.AddTail(i));
		array.SetGrowthStep(INT32_MAX);
		EXPECT_TRUE(array.AddTail(10)) << c.fLimit;
		// The position is clamped to the end, so this 11 follows the 10. The values then run 0 to
		// 11, and element i holds i - 1.
		EXPECT_TRUE(array.AddNth(11, INT32_MAX)) << c.fLimit;
		EXPECT_EQ(c.fCapacity, array.GetCapacity()) << c.fLimit;
		ASSERT_EQ(12, array.GetCount()) << c.fLimit;
		for (int32 i = 1; i <= 12; ++i)
			EXPECT_EQ(i - 1, array.GetNth(i)) << c.fLimit;
		array.Destroy(NO_DESTROY);
	}
}

TEST(ArrayOf, FindPosAndUniqueArrays)
{
	std::unique_ptr<VArrayOf<int>> array(Make({4, 5, 4}));
	EXPECT_EQ(1, array->FindPos(4));
	EXPECT_EQ(2, array->FindPos(5));
	EXPECT_EQ(-1, array->FindPos(6));
	EXPECT_EQ(-1, VArrayOf<int>().FindPos(0));

	// Turning uniqueness on leaves the existing second 4 in place; it makes later additions of a
	// present value fail.
	array->SetUnique(true);
	EXPECT_FALSE(array->AddTail(5));
	EXPECT_TRUE(array->AddTail(6));
	EXPECT_EQ("4,5,4,6", Elements(*array));

	// Delete takes a value, not a position, and removes its first occurrence. The second 4 stays,
	// and a value that is absent changes nothing.
	array->Delete(4, NO_DESTROY);
	EXPECT_EQ("5,4,6", Elements(*array));
	array->Delete(7, NO_DESTROY);
	EXPECT_EQ("5,4,6", Elements(*array));
}

TEST(ArrayOf, DeleteRangeStaysInsideTheArray)
{
	struct Case
	{
		std::initializer_list<int> fStart;
		int32 fPosition;
		int32 fCount;
		const char* fResult;
	};
	// A range that runs past the end is ignored as a whole, not shortened: 2+2 on two elements
	// changes nothing, while 2+2 on three ends exactly at the last one. Positions 0 and 4 and
	// counts below 1 do nothing either.
	const Case cases[] = {
		{{1, 2}, 2, 2, "1,2"},		{{1, 2, 3}, 2, 2, "1"},		 {{1, 2, 3}, 1, 1, "2,3"}, {{1, 2, 3}, 0, 1, "1,2,3"},
		{{1, 2, 3}, 4, 1, "1,2,3"}, {{1, 2, 3}, 2, 0, "1,2,3"}, {{1, 2, 3}, 2, -1, "1,2,3"}, {{}, 1, 1, ""},
	};
	for (const Case& c : cases)
	{
		std::unique_ptr<VArrayOf<int>> array(Make(c.fStart));
		array->DeleteRange(c.fPosition, c.fCount, DESTROY);
		EXPECT_EQ(c.fResult, Elements(*array)) << c.fPosition << "+" << c.fCount;
	}
}

TEST(ArrayOf, DestroyModesDecideWhetherTheHookRuns)
{
	struct Case
	{
		ListDestroy fMode;
		bool fFlag;
		const char* fDestroyed;
	};
	// The flag is set against the mode in the first two rows, to show that DESTROY and NO_DESTROY
	// ignore it. It decides the outcome just for DESTROY_IF_FLAGGED.
	const Case cases[] = {{DESTROY, false, "2;3;"},
						  {NO_DESTROY, true, ""},
						  {DESTROY_IF_FLAGGED, false, ""},
						  {DESTROY_IF_FLAGGED, true, "2;3;"}};
	for (const Case& c : cases)
	{
		RecordingArray array;
		array.SetDestroyElements(c.fFlag);
		for (int value : {1, 2, 3, 4})
			array.AddTail(value);
		// Position 2, count 2: the elements 2 and 3 are removed in every mode, whether or not the
		// hook sees them.
		array.DeleteRange(2, 2, c.fMode);
		EXPECT_EQ(c.fDestroyed, array.fDestroyed) << c.fMode << c.fFlag;
		EXPECT_EQ("1,4", Elements(array));
		// Cleared so that the text below holds what Destroy alone passes to the hook.
		array.fDestroyed.clear();
		array.Destroy(c.fMode);
		// Whenever the mode ran the hook for the range, it must also run it for the remaining 1
		// and 4.
		EXPECT_EQ(std::string(c.fDestroyed).empty() ? "" : "1;4;", array.fDestroyed);
		EXPECT_EQ(0, array.GetCount());
	}
}

TEST(ArrayRetainedPtrOf, ReleasesWhatItDestroysAndWhatItStillHolds)
{
	int deleted = 0;
	{
		VArrayRetainedPtrOf<Counted*> array;
		for (int i = 0; i < 3; ++i)
			array.AddTail(new Counted(&deleted));
		array.AddTail(nullptr);
		Counted* kept = array.GetNth(1);
		// The array took over the reference from creation without adding one, so this Retain
		// brings the count to 2.
		kept->Retain();
		// NO_DESTROY drops the slot without a Release. Both references are now the test's to give
		// back, which the two Release calls below do.
		array.DeleteNth(1, NO_DESTROY);
		EXPECT_EQ(0, deleted);
		EXPECT_EQ(2, kept->GetRefCount());
		kept->Release();
		kept->Release();
		EXPECT_EQ(1, deleted);

		// The former second element is now the first. The array held its sole reference, so
		// DESTROY deletes it and leaves the third element and the null.
		array.DeleteNth(1, DESTROY);
		EXPECT_EQ(2, deleted);
		EXPECT_EQ(2, array.GetCount());
	}
	// The last element went with the array, the null one was passed over.
	EXPECT_EQ(3, deleted);

	deleted = 0;
	{
		VArrayRetainedPtrOf<Counted*> array;
		Counted* element = new Counted(&deleted);
		array.AddTail(element);
		array.Destroy(NO_DESTROY);
		EXPECT_EQ(0, deleted);
		// Destroy(NO_DESTROY) emptied the array without releasing, so without this call the
		// element would leak.
		element->Release();
		// The array can be filled again after Destroy.
		array.AddTail(new Counted(&deleted));
		array.Destroy(DESTROY);
		EXPECT_EQ(2, deleted);
	}
	// The array was already empty when it went out of scope, so nothing is released a second time.
	EXPECT_EQ(2, deleted);
}

TEST(ArrayIteratorOf, WalksBothWaysAndRestartsAfterTheEnd)
{
	std::unique_ptr<VArrayOf<int>> array(Make({10, 20, 30}));
	VArrayIteratorOf<int> forward(*array);
	// Position -1 means the walk has not started. Current already gives the first element there,
	// without moving the position.
	EXPECT_EQ(-1, forward.GetPos());
	EXPECT_EQ(10, forward.Current());
	EXPECT_EQ(-1, forward.GetPos());
	std::string walk;
	for (int i = 0; i < 5; ++i)
	{
		int value = forward.Next();
		walk += std::to_string(value) + "@" + std::to_string(forward.GetPos()) + " ";
	}
	// Next past the last element gives 0 at position 0, and the call after that starts over at 10.
	EXPECT_EQ("10@1 20@2 30@3 0@0 10@1 ", walk);

	// Built from a pointer this time. Previous on a walk that has not started begins at the last
	// element.
	VArrayIteratorOf<int> backward(array.get());
	walk.clear();
	for (int i = 0; i < 4; ++i)
	{
		int value = backward.Previous();
		walk += std::to_string(value) + "@" + std::to_string(backward.GetPos()) + " ";
	}
	EXPECT_EQ("30@3 20@2 10@1 0@0 ", walk);

	EXPECT_EQ(30, backward.Last());
	EXPECT_EQ(30, backward.Current());
	EXPECT_EQ(10, backward.First());
	EXPECT_EQ(1, backward.GetPos());

	struct Case
	{
		int32 fPosition;
		int32 fResult;
	};
	// Positions outside the array become 0, while -1 is accepted as the not-started state. The
	// order of the cases matters: the final one leaves the iterator at 2, which the next check
	// relies on.
	for (const Case& c : {Case{5, 0}, Case{-2, 0}, Case{-1, -1}, Case{0, 0}, Case{3, 3}, Case{2, 2}})
		EXPECT_EQ(c.fResult, backward.SetPos(c.fPosition)) << c.fPosition;
	EXPECT_EQ(20, backward.Current());
	// Position 0 has no element, so Current gives 0, whereas at -1 it gives the first element.
	backward.SetPos(0);
	EXPECT_EQ(0, backward.Current());
}

TEST(ArrayIteratorOf, EmptyOrMissingArrayGivesNull)
{
	VArrayOf<int*> empty;
	VArrayIteratorOf<int*> onEmpty(empty);
	EXPECT_EQ(nullptr, onEmpty.First());
	// First sets the position to 1 even without an element there; Next then runs off the end to 0.
	// Last takes the count as its position, here 0.
	EXPECT_EQ(1, onEmpty.GetPos());
	EXPECT_EQ(nullptr, onEmpty.Next());
	EXPECT_EQ(0, onEmpty.GetPos());
	EXPECT_EQ(nullptr, onEmpty.Last());
	EXPECT_EQ(0, onEmpty.GetPos());

	// An iterator without an array answers every call below with null, and SetPos keeps -1 but
	// turns 2 into 0.
	VArrayIteratorOf<int*> none;
	EXPECT_EQ(nullptr, none.Next());
	EXPECT_EQ(nullptr, none.Previous());
	EXPECT_EQ(nullptr, none.Current());
	EXPECT_EQ(-1, none.SetPos(-1));
	EXPECT_EQ(0, none.SetPos(2));
}
