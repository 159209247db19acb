#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "JSONModelTestSupport.h"
#include "VJSONGraph.h"
#include "VJSONObject.h"
#include "VStorageLocker.h"
#include "VSystem.h"
#include "VTask.h"

using namespace plim;
using namespace plim::jsonmodel;

namespace {

// A thread task running inBody; waits for its death.
class StTask
{
public:
	explicit StTask(std::function<void(VTask*)> inBody) : fBody(std::move(inBody))
	{
		fTask = new VTask(nullptr, 0, eTaskStylePreemptive, [](VTask* inTask) -> int {
			(*static_cast<std::function<void(VTask*)>*>(inTask->GetKindData()))(inTask);
			return 0;
		});
		fTask->SetKindData(&fBody);
		fRunning = fTask->Run();
	}
	~StTask()
	{
		if (fRunning)
			fTask->WaitForDeath(20000);
		fTask->Release();
	}
	VTask* Get() const { return fTask; }
	bool Running() const { return fRunning; }

private:
	std::function<void(VTask*)> fBody;
	VTask* fTask = nullptr;
	bool fRunning = false;
};

bool WaitFor(const std::function<bool()>& inCondition)
{
	for (int i = 0; i < 5000 && !inCondition(); ++i)
		VSystem::Delay(1);
	return inCondition();
}

// A native function that reads the object it stands behind while it runs.
class ReadingFunction : public IJSONObject
{
public:
	EJSONStatus IJSON_CallAsFunction(const VJSONObject* inObject, IJSONFunctionContext* inContext) override
	{
		inContext->SetResult(inObject->GetProperty(VString("last")));
		return kJSONStatusHandled;
	}
};

// A delegate that lets its object join a shared group.
class SharableDelegate : public IJSONObject
{
public:
	bool IJSON_IsSharable(const VJSONObject*) const override { return true; }
};

VJSONValue SharedObject(VStorageLocker* inLocker = nullptr)
{
	VJSONObject* object = new VJSONObject(nullptr, true, inLocker);
	VJSONValue value(object);
	object->Release();
	return value;
}

}  // namespace

TEST(JSONShared, UseIsReentrantAndOtherTasksWaitForTheLastEndUse)
{
	VStorageLocker* locker = new VStorageLocker;
	ASSERT_TRUE(locker->Use());
	ASSERT_TRUE(locker->Use());
	ASSERT_TRUE(locker->Use());
	std::atomic<bool> taken{false};
	std::atomic<bool> tried{false};
	std::atomic<bool> tryResult{true};
	{
		StTask other([&](VTask*) {
			tryResult = locker->TryToUse();
			locker->EndUse();  // not the owner: nothing changes
			tried = true;
			if (locker->Use())
			{
				taken = true;
				locker->EndUse();
			}
		});
		ASSERT_TRUE(other.Running());
		ASSERT_TRUE(WaitFor([&] { return tried.load(); }));
		EXPECT_FALSE(tryResult.load());
		EXPECT_TRUE(locker->IsInUseByCurrentTask());
		locker->EndUse();
		locker->EndUse();
		VSystem::Delay(100);
		EXPECT_FALSE(taken.load()) << "taken while one use was still held";
		locker->EndUse();
		EXPECT_TRUE(WaitFor([&] { return taken.load(); }));
	}
	EXPECT_FALSE(locker->IsInUseByCurrentTask());
	locker->Release();
}

TEST(JSONShared, KilledWaiterGivesUpItsUse)
{
	VStorageLocker* locker = new VStorageLocker;
	ASSERT_TRUE(locker->Use());
	std::atomic<int> result{-1};
	{
		StTask waiter([&](VTask*) { result = locker->Use() ? 1 : 0; });
		ASSERT_TRUE(waiter.Running());
		VSystem::Delay(50);
		waiter.Get()->Kill();
		EXPECT_TRUE(WaitFor([&] { return result.load() != -1; }));
	}
	EXPECT_EQ(0, result.load());
	locker->EndUse();
	locker->Release();
}

TEST(JSONShared, ChangesNeedTheGroupInUse)
{
	StErrors errors;
	VJSONValue shared = SharedObject();
	EXPECT_FALSE(shared.GetObject()->SetProperty(VString("a"), Num(1)));
	VJSONArray* array = new VJSONArray(true);
	EXPECT_FALSE(array->Push(Num(1)));
	EXPECT_EQ((std::vector<VError>{kSharedErrObjectNotInUse, kSharedErrArrayNotInUse}), errors.Codes());
	array->Release();
	// Removal does not need use.
	ASSERT_TRUE(shared.GetObject()->GetLocker()->Use());
	EXPECT_TRUE(shared.GetObject()->SetProperty(VString("a"), Num(1)));
	shared.GetObject()->GetLocker()->EndUse();
	shared.GetObject()->RemoveProperty(VString("a"));
	EXPECT_FALSE(shared.GetObject()->HasProperty(VString("a")));
}

TEST(JSONShared, StoringRulesBetweenGroups)
{
	StErrors errors;
	VJSONValue target = SharedObject();
	VStorageLocker* group = target.GetObject()->GetLocker();
	ASSERT_TRUE(group->Use());
	EXPECT_LT(target.GetProperty(VString("__LockerID")).GetNumber(), 0) << "an adoptable group reads negative";
	EXPECT_TRUE(target.GetObject()->HasProperty(VString("__LockerID")));
	EXPECT_FALSE(target.GetObject()->SetProperty(VString("__LockerID"), Num(1)));
	EXPECT_TRUE(errors.Codes().empty());

	// A new shared object moves into the group; the group stops being adoptable.
	VJSONValue child = SharedObject();
	EXPECT_TRUE(target.GetObject()->SetProperty(VString("child"), child));
	EXPECT_EQ(group, child.GetObject()->GetLocker());
	EXPECT_EQ(double(group->GetID()), target.GetProperty(VString("__LockerID")).GetNumber());

	// It can no longer go into a third group that is no storage root.
	VJSONValue third = SharedObject();
	ASSERT_TRUE(third.GetObject()->GetLocker()->Use());
	VJSONValue filler = SharedObject();
	third.GetObject()->SetProperty(VString("f"), filler);  // third is no longer adoptable
	EXPECT_FALSE(third.GetObject()->SetProperty(VString("child"), child));
	third.GetObject()->GetLocker()->EndUse();

	// Unshared objects are refused unless their delegate is sharable; unshared arrays always.
	VJSONValue plain(kJSONTypeObject);
	EXPECT_FALSE(target.GetObject()->SetProperty(VString("plain"), plain));
	EXPECT_FALSE(target.GetObject()->HasProperty(VString("plain")));
	EXPECT_FALSE(target.GetObject()->SetProperty(VString("list"), VJSONValue(kJSONTypeArray)));
	SharableDelegate* delegate = new SharableDelegate;
	VJSONObject* sharable = new VJSONObject(delegate, false, nullptr);
	delegate->Release();
	EXPECT_TRUE(target.GetObject()->SetProperty(VString("sharable"), VJSONValue(sharable)));
	EXPECT_EQ(group, sharable->GetLocker());
	VJSONArray* sharedArray = new VJSONArray(true);
	ASSERT_TRUE(sharedArray->GetLocker()->Use());
	VJSONObject* sharable2 = new VJSONObject(delegate = new SharableDelegate, false, nullptr);
	delegate->Release();
	EXPECT_FALSE(sharedArray->Push(VJSONValue(sharable2))) << "arrays do not ask the delegate";
	EXPECT_EQ(1u, sharedArray->GetCount()) << "the failed push leaves its null element";
	EXPECT_TRUE(sharedArray->GetAt(0).IsNull());
	EXPECT_TRUE(sharedArray->Push(Num(3)));
	sharedArray->GetLocker()->EndUse();
	sharedArray->Release();
	sharable2->Release();
	sharable->Release();
	group->EndUse();
	EXPECT_EQ((std::vector<VError>{kSharedErrObjectInOtherGroup, kSharedErrNotShareable, kSharedErrNotShareable,
								   kSharedErrNotShareable}),
			  errors.Codes());
}

TEST(JSONShared, StorageRootTakesContainersOfOtherGroupsAndOnlyNullScalars)
{
	StErrors errors;
	VJSONValue root = SharedObject(VJSONObject::StorageRootLocker());
	VStorageLocker* group = root.GetObject()->GetLocker();
	EXPECT_TRUE(group->IsStorageRoot());
	ASSERT_TRUE(group->Use());
	EXPECT_FALSE(root.GetObject()->SetProperty(VString("n"), Num(1)));
	EXPECT_TRUE(root.GetObject()->SetProperty(VString("z"), VJSONValue(kJSONTypeNull)));
	VJSONValue other = SharedObject();
	VJSONValue inner = SharedObject();
	ASSERT_TRUE(other.GetObject()->GetLocker()->Use());
	other.GetObject()->SetProperty(VString("i"), inner);  // other's group is now plain
	other.GetObject()->GetLocker()->EndUse();
	EXPECT_TRUE(root.GetObject()->SetProperty(VString("o"), other));
	EXPECT_NE(group, other.GetObject()->GetLocker()) << "a storage root leaves members in their groups";
	EXPECT_LT(root.GetProperty(VString("__LockerID")).GetNumber(), 0);
	group->EndUse();
	EXPECT_EQ(std::vector<VError>{kSharedErrStorageScalar}, errors.Codes());
}

TEST(JSONShared, DescriptionOfABusyGroupDoesNotWait)
{
	VJSONValue shared = SharedObject();
	VStorageLocker* group = shared.GetObject()->GetLocker();
	std::atomic<bool> holding{false};
	std::atomic<bool> done{false};
	StTask holder([&](VTask*) {
		group->Lock();
		holding = true;
		while (!done.load())
			VSystem::Delay(1);
		group->Unlock();
	});
	ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
	VString text;
	shared.GetObject()->GetDescription(text);
	VString expected("<<Shared #");
	expected.AppendLong(group->GetID()).AppendCString(" Busy>>");
	EXPECT_EQ(expected, text);
	done = true;
}

// Two tasks change one shared object and read, describe, compare and call it at the same time;
// each takes the group in use for its changes. Every path takes the graph lock before the
// group's section, so neither waits for the other in the opposite order; under the thread
// sanitizer this also shows the locking is complete.
TEST(JSONShared, TwoTasksShareOneObject)
{
	StNoLeak noLeak;
	ReadingFunction* function = new ReadingFunction;
	VJSONObject* object = new VJSONObject(function, true, nullptr);
	function->Release();
	VJSONValue shared(object);
	object->Release();
	VStorageLocker* group = shared.GetObject()->GetLocker();
	constexpr int kRounds = 300;
	auto body = [&](const char* inName) {
		for (int i = 0; i < kRounds; ++i)
		{
			ASSERT_TRUE(group->Use());
			VJSONValue list(new VJSONArray(true));
			list.GetArray()->Release();
			ASSERT_TRUE(shared.GetObject()->SetProperty(VString(inName), list));
			ASSERT_TRUE(list.GetArray()->Push(Num(i)));
			ASSERT_TRUE(shared.GetObject()->SetProperty(VString("last"), Num(i)));
			group->EndUse();
			VString text;
			shared.GetObject()->GetDescription(text);
			EXPECT_FALSE(shared.GetObject()->IsEmpty());
			VCompareOptions options;
			EXPECT_TRUE(shared.DeepEqualTo(shared, options));
			EXPECT_TRUE(shared.GetProperty(VString(inName)).IsArray());
			VJSONValue result;
			EXPECT_EQ(kJSONStatusHandled, shared.GetObject()->CallAsFunction(nullptr, nullptr, nullptr, result, nullptr, nullptr));
			EXPECT_TRUE(result.IsNumber());
		}
	};
	{
		StTask first([&](VTask*) { body("a"); });
		StTask second([&](VTask*) { body("b"); });
	}
	EXPECT_EQ(kRounds - 1.0, shared.GetProperty(VString("a")).GetArray()->GetAt(0).GetNumber());
	EXPECT_EQ(kRounds - 1.0, shared.GetProperty(VString("b")).GetArray()->GetAt(0).GetNumber());
}

// One task copies a value holding a shared object while another stores that object into new
// storage roots that already hold a container, so that each store moves the object into the
// root's graph and frees the graph it was in. The copy starts while the storer holds the graph
// lock, and waits for it; its count must go to the graph the object is in once it gets the lock.
TEST(JSONShared, CopyWaitingForTheGraphLockCountsInTheGraphAStoreMovedTheObjectTo)
{
	StNoLeak noLeak;
	VJSONValue shared = SharedObject();
	constexpr int kRounds = 20;
	std::atomic<int> go{0}, copied{0};
	std::vector<VJSONValue> copies;
	copies.reserve(kRounds);
	{
		StTask copier([&](VTask*) {
			for (int round = 1; round <= kRounds; ++round)
			{
				while (go.load() < round)
					VSystem::Delay(1);
				copies.push_back(shared);
				copied = round;
			}
		});
		StTask storer([&](VTask*) {
			for (int round = 1; round <= kRounds; ++round)
			{
				VJSONValue root = SharedObject(VJSONObject::StorageRootLocker());
				VStorageLocker* group = root.GetObject()->GetLocker();
				ASSERT_TRUE(group->Use());
				EXPECT_TRUE(root.GetObject()->SetProperty(VString("filler"), SharedObject()));
				{
					StGraphLocker lock;
					go = round;
					while (StGraphLocker::sMutex.GetWaiterCount() == 0)
						VSystem::Delay(1);
					EXPECT_TRUE(root.GetObject()->SetProperty(VString("shared"), shared));
				}
				group->EndUse();
				while (copied.load() < round)
					VSystem::Delay(1);
			}
		});
	}
	ASSERT_EQ(size_t(kRounds), copies.size());
	const VJSONObject* object = shared.GetObject();
	ASSERT_NE(nullptr, object->GetGraph());
	EXPECT_EQ(kRounds + 1, object->GetRefCount());
	EXPECT_EQ(object->GetRefCount(), object->GetGraph()->GetTotal()) << "a copy was counted in another graph";
	EXPECT_EQ(0, object->GetGraph()->GetInternal());
	copies.clear();
	EXPECT_EQ(1, object->GetGraph()->GetTotal());
}
