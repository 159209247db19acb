/*
 * Checks reference counting, the smart pointer over it, the interlocked operations and the packing
 * of four-character codes. Two small classes make the end of a count visible: one reports its
 * destruction through a caller's counter, the other replaces deletion with a count of calls.
 */
#include <gtest/gtest.h>

#include "VObject.h"

using namespace plim;

namespace {

class Counted : public VObject, public IRefCountable
{
public:
	// The counter belongs to the test and must outlive the object, whose destructor writes to it.
	explicit Counted(int* ioDestroyed) : fDestroyed(ioDestroyed) {}
	~Counted() override { ++*fDestroyed; }

private:
	int* fDestroyed;
};

class Deferred : public VObject, public IRefCountable
{
public:
	int fZeroCalls = 0;

protected:
	void DoOnRefCountZero() override { ++fZeroCalls; }
};

}  // namespace

TEST(RefCount, LastReleaseDeletesOnce)
{
	int destroyed = 0;
	Counted* object = new Counted(&destroyed);
	// A new object starts with one reference, its creator's, so the first Retain gives 2.
	EXPECT_EQ(object->Retain(), 2);
	EXPECT_EQ(object->Release(), 1);
	EXPECT_EQ(destroyed, 0);
	EXPECT_EQ(object->Release(), 0);
	EXPECT_EQ(destroyed, 1);
}

TEST(RefCount, OverriddenZeroHookReplacesDeletion)
{
	Deferred object;  // on the stack: deleting it would be a fault ASan reports
	EXPECT_EQ(object.Release(), 0);
	EXPECT_EQ(object.fZeroCalls, 1);
}

TEST(RefPtr, HoldsExactlyOneReference)
{
	int destroyed = 0;
	Counted* object = new Counted(&destroyed);
	{
		VRefPtr<Counted> empty(nullptr);
		EXPECT_FALSE(empty);
		VRefPtr<Counted> first(object);
		EXPECT_EQ(object->GetRefCount(), 2);
		VRefPtr<Counted> second = first;
		EXPECT_EQ(object->GetRefCount(), 3);
		// A move hands the reference over: the count stays at 3 and the source becomes empty.
		VRefPtr<Counted> moved = std::move(second);
		EXPECT_EQ(object->GetRefCount(), 3);
		EXPECT_FALSE(second);
		first = nullptr;
		EXPECT_EQ(object->GetRefCount(), 2);
	}
	EXPECT_EQ(object->GetRefCount(), 1);
	EXPECT_EQ(destroyed, 0);
	object->Release();
	EXPECT_EQ(destroyed, 1);
}

TEST(RefPtr, AdoptTakesTheCreatorsReference)
{
	int destroyed = 0;
	{
		// With true the pointer takes over the creator's reference without adding one, so leaving
		// the scope destroys the object.
		VRefPtr<Counted> held(new Counted(&destroyed), true);
		EXPECT_EQ(held->GetRefCount(), 1);
	}
	EXPECT_EQ(destroyed, 1);
}

TEST(Interlocked, OperationsReturnWhatTheyPromise)
{
	int32 value = 5;
	EXPECT_EQ(VInterlocked::CompareExchange(&value, 5, 7), 5);
	EXPECT_EQ(value, 7);
	value = 6;
	// The old value is returned either way; a result other than the expected 5 means nothing was
	// stored.
	EXPECT_EQ(VInterlocked::CompareExchange(&value, 5, 7), 6);
	EXPECT_EQ(value, 6);

	value = 10;
	// AtomicAdd returns the value before the addition, Increment and Decrement the one after.
	EXPECT_EQ(VInterlocked::AtomicAdd(&value, 3), 10);
	EXPECT_EQ(value, 13);
	value = 10;
	EXPECT_EQ(VInterlocked::Increment(&value), 11);
	EXPECT_EQ(VInterlocked::Decrement(&value), 10);
	EXPECT_EQ(VInterlocked::Exchange(&value, 42), 10);
	EXPECT_EQ(value, 42);

	// Lies beyond 32 bits, so a truncated operation would show.
	int64 wide = int64(1) << 40;
	EXPECT_EQ(VInterlocked::AtomicAdd64(&wide, 1), int64(1) << 40);
	EXPECT_EQ(VInterlocked::Increment(&wide), (int64(1) << 40) + 2);

	void* pointer = nullptr;
	int target = 0;
	EXPECT_EQ(VInterlocked::CompareExchangePtr(&pointer, nullptr, &target), nullptr);
	EXPECT_EQ(pointer, &target);
	EXPECT_EQ(VInterlocked::ExchangeVoidPtr(&pointer, nullptr), &target);
}

TEST(Interlocked, BitThirtyOneIsTheTopBit)
{
	int32 value = 0;
	// The result is the bit's state before the call.
	EXPECT_FALSE(VInterlocked::TestAndSet(&value, 31));
	EXPECT_EQ(uint32(value), 0x80000000u);
	EXPECT_TRUE(VInterlocked::TestAndSet(&value, 31));
	EXPECT_TRUE(VInterlocked::TestAndClear(&value, 31));
	EXPECT_EQ(value, 0);
	EXPECT_FALSE(VInterlocked::TestAndClear(&value, 31));
}

TEST(ObjectRoot, FourCharacterCodesAreBigEndian)
{
	EXPECT_EQ(FourCC("plim"), 0x706C696Du);
	EXPECT_EQ(FourCC("memb"), 0x6D656D62u);
	EXPECT_EQ(MakeKernelError(4), 0x706C696D00000004ull);
	// The negative number must come back out of the low half with its sign.
	EXPECT_EQ(ErrorNumber(MakeVError(FourCC("7JRT"), -10721)), -10721);
}
