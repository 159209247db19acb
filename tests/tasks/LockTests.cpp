// Critical sections, sync events and condition variables between tasks and foreign threads.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "../support/RaceHold.h"
#include "TaskTestSupport.h"
#include "VCriticalSection.h"

using namespace plim;
using namespace plim::test;

namespace {

// Runs inBody in a new thread task and waits for its end.
void RunInTaskAndWait(std::function<void(VTask*)> inBody)
{
	// The task gets a pointer to the parameter, which stays alive because this function waits for
	// the task to end before returning. Release comes last, as the task object is still used by
	// WaitForDeath.
	VTask* task = NewLambdaTask(&inBody);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
}

}  // namespace

TEST(CriticalSection, RecursiveOwnerKeepsOtherTasksOutUntilLastUnlock)
{
	VCriticalSection section;
	ASSERT_TRUE(section.Lock());
	ASSERT_TRUE(section.Lock());
	// A successful TryToLock by the owner adds a level just as Lock does, so three unlocks are
	// needed.
	ASSERT_TRUE(section.TryToLock());
	EXPECT_EQ(section.GetOwner(), VTask::GetCurrentID());
	EXPECT_EQ(section.GetDepth(), 3);

	// Tries from another task at depths 3, 2 and 1, each time before the next unlock; only the
	// third unlock frees the section.
	for (int level = 3; level >= 1; --level)
	{
		// Starts as true so that a body that never ran would fail the check.
		bool taken = true;
		RunInTaskAndWait([&](VTask*) {
			taken = section.TryToLock();
			// Gives back a section taken against expectation, so that it does not stay owned by a
			// task that has ended.
			if (taken)
				section.Unlock();
		});
		EXPECT_FALSE(taken) << "another task took the section at depth " << level;
		section.Unlock();
	}

	bool taken = false;
	int32 ownerSeen = 0;
	int32 taskID = 0;
	RunInTaskAndWait([&](VTask* inTask) {
		taken = section.TryToLock();
		ownerSeen = section.GetOwner();
		taskID = inTask->GetID();
		section.Unlock();
	});
	EXPECT_TRUE(taken);
	EXPECT_EQ(ownerSeen, taskID);
	// An owner of 0 means that nobody holds the section.
	EXPECT_EQ(section.GetOwner(), 0);
}

TEST(CriticalSection, ContenderBlocksAndOwnsItAfterTheLastUnlock)
{
	VCriticalSection section;
	section.Lock();
	section.Lock();
	std::atomic<bool> acquired{false};
	std::atomic<int32> ownerInside{0};
	// Kept in a named variable because the task is given its address; it has to outlive the task.
	std::function<void(VTask*)> body = [&](VTask*) {
		section.Lock();
		acquired = true;
		ownerInside = section.GetOwner();
		section.Unlock();
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	// Gives the task time to reach Lock. A slow start cannot fail the test, since acquired stays
	// false either way.
	VSystem::Delay(50);
	EXPECT_FALSE(acquired.load());
	// Goes from depth 2 to 1, which must not let the contender in.
	section.Unlock();
	VSystem::Delay(30);
	EXPECT_FALSE(acquired.load()) << "taken while one level was still held";
	section.Unlock();
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_TRUE(acquired.load());
	// The task's id can still be read after its death because the reference is dropped only on the
	// next line.
	EXPECT_EQ(ownerInside.load(), task->GetID());
	task->Release();
}

TEST(CriticalSection, ForeignThreadsOwnByTheirOwnIds)
{
	VCriticalSection section;
	std::atomic<bool> locked{false}, release{false};
	// A plain std::thread is not started as a VTask, and the section records it under a negative
	// id, apart from the positive or zero values seen elsewhere.
	std::thread foreign([&] {
		section.Lock();
		locked = true;
		while (!release)
			VSystem::Delay(1);
		section.Unlock();
	});
	ASSERT_TRUE(WaitUntil([&] { return locked.load(); }));
	EXPECT_LT(section.GetOwner(), 0);
	EXPECT_FALSE(section.TryToLock());
	release = true;
	// Joining first makes sure the foreign thread has unlocked, so the TryToLock that follows
	// cannot race with it.
	foreign.join();
	EXPECT_TRUE(section.TryToLock());
	section.Unlock();
}

TEST(CriticalSection, KeepsCountsExactUnderContention)
{
	VCriticalSection section;
	// Deliberately not atomic: if two tasks were ever inside together, increments could be lost
	// and the total would miss 4 * 5000 = 20000.
	int64 counter = 0;
	constexpr int kTasks = 4;
	constexpr int kRounds = 5000;
	std::function<void(VTask*)> body = [&](VTask*) {
		for (int i = 0; i < kRounds; ++i)
		{
			StLocker locker(&section);
			StLocker again(&section);  // recursion inside the same task
			++counter;
		}
	};
	std::vector<VTask*> tasks;
	for (int i = 0; i < kTasks; ++i)
	{
		// All four tasks run the same body at once, which works because it holds only references
		// and keeps its loop counter local.
		tasks.push_back(NewLambdaTask(&body));
		ASSERT_TRUE(tasks.back()->Run());
	}
	for (VTask* task : tasks)
	{
		EXPECT_TRUE(task->WaitForDeath(30000));
		task->Release();
	}
	EXPECT_EQ(counter, int64(kTasks) * kRounds);
}

TEST(CriticalSection, DestructorReleasesEveryLevelHeld)
{
	auto* section = new VCriticalSection;
	// The section is deleted at depth 2 by its own owner, with no unlock beforehand.
	section->Lock();
	section->Lock();
	delete section;	 // must not report waiters nor leak its event

	// A section destroyed after contention (its event was made and dropped) is clean too.
	VCriticalSection* contended = new VCriticalSection;
	contended->Lock();
	std::function<void(VTask*)> body = [&](VTask*) {
		contended->Lock();
		contended->Unlock();
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	// Holds the section long enough for the task to run into it and wait, which is the path this
	// part is after.
	VSystem::Delay(30);
	contended->Unlock();
	// The section may be deleted only after the task has ended, as its body still uses it.
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	delete contended;
}

// Unlocking a free section, or one another task holds, is refused: the owner and depth stay as
// they were (debug builds stop at the faulty call).
TEST(CriticalSectionDeathTest, UnlockByANonOwnerIsRefused)
{
	// In this style the death test starts the program afresh for the child instead of only
	// forking, which matters when other threads are running.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	VCriticalSection section;
#ifndef NDEBUG
	// The unlock runs in the child process, so the section here is unaffected. The optional minus
	// sign in the pattern allows for the negative ids of threads that are not tasks.
	EXPECT_DEATH(section.Unlock(), "VCriticalSection unlocked by task -?[0-9]+ while owned by 0");
#else
	EXPECT_FALSE(section.Unlock());
#endif
	EXPECT_EQ(section.GetDepth(), 0);
	EXPECT_EQ(section.GetOwner(), 0);

	ASSERT_TRUE(section.Lock());
	ASSERT_TRUE(section.Lock());
	std::function<void(VTask*)> body = [&](VTask*) {
#ifndef NDEBUG
		EXPECT_DEATH(section.Unlock(), "VCriticalSection unlocked by task");
#else
		// Without the debug stop the refusal shows as a false return, and the checks after the
		// task confirm that nothing changed.
		EXPECT_FALSE(section.Unlock());
#endif
		EXPECT_FALSE(section.TryToLock());
	};
	RunInTaskAndWait(body);
	// The other task's unlock took away no level: the owner is the same and both levels remain to
	// be released here.
	EXPECT_EQ(section.GetOwner(), VTask::GetCurrentID());
	EXPECT_EQ(section.GetDepth(), 2);
	EXPECT_TRUE(section.Unlock());
	EXPECT_TRUE(section.Unlock());
	EXPECT_EQ(section.GetDepth(), 0);
}

// A section destroyed while still held by another task frees its levels without the owner check.
TEST(CriticalSection, DestroyingAHeldSectionFromAnotherTaskFreesIt)
{
	VCriticalSection* section = new VCriticalSection;
	std::function<void(VTask*)> body = [&](VTask*) {
		section->Lock();
		section->Lock();
	};
	RunInTaskAndWait(body);
	// The task has ended, but its two levels stay on record; the delete then comes from a task
	// that is not the owner.
	EXPECT_EQ(section->GetDepth(), 2);
	delete section;
}

#ifndef NDEBUG
TEST(CriticalSectionDeathTest, DestroyingWhileATaskWaitsIsReported)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	VCriticalSection* section = new VCriticalSection;
	section->Lock();
	std::atomic<bool> done{false};
	std::function<void(VTask*)> body = [&](VTask*) {
		section->Lock();
		section->Unlock();
		done = true;
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	// Waits until the task is counted as a waiter, since the report expected below depends on that
	// count being 1.
	ASSERT_TRUE(WaitUntil([&] { return section->GetWaiterCount() == 1; }));
	// The delete happens only in the child. In this process the section still exists, so it can be
	// unlocked afterwards to let the waiting task finish.
	EXPECT_DEATH(delete section, "VCriticalSection destroyed while 1 task\\(s\\) wait");
	section->Unlock();
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	EXPECT_TRUE(done.load());
	delete section;
}

TEST(SyncEventDeathTest, DestroyingWhileATaskWaitsIsReported)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	VSyncEvent* event = new VSyncEvent;
	std::function<void(VTask*)> body = [&](VTask*) { event->Lock(); };
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	ASSERT_TRUE(WaitUntil([&] { return event->GetWaiterCount() == 1; }));
	// Dropping the last reference destroys the event, again only in the child, so the parent goes
	// on to wake the task and release its own.
	EXPECT_DEATH(event->Release(), "VSyncEvent destroyed while 1 task\\(s\\) wait");
	event->Unlock();
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	event->Release();
}
#endif

TEST(SyncEvent, UntimedWaitReturnsOnceSetByAnotherTask)
{
	VSyncEvent* event = new VSyncEvent;
	std::atomic<bool> through{false};
	// For an event, Lock waits until it is set and Unlock sets it; neither makes the caller an
	// owner, so any task may do the setting.
	std::function<void(VTask*)> body = [&](VTask*) {
		event->Lock();
		through = true;
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	VSystem::Delay(50);
	EXPECT_FALSE(through.load());
	event->Unlock();
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_TRUE(through.load());
	task->Release();
	event->Release();
}

TEST(SyncEvent, TimedWaitsReportTheFlag)
{
	VSyncEvent* event = new VSyncEvent;
	// A zero or negative timeout only reports whether the event is set.
	EXPECT_FALSE(event->Lock(0));
	EXPECT_FALSE(event->Lock(-5));

	uint32 start = VSystem::GetCurrentTime();
	EXPECT_FALSE(event->Lock(100));
	// Allows one millisecond less than asked for, as the clock counts whole milliseconds. The
	// unsigned difference stays right even if the 32-bit counter wraps during the wait.
	EXPECT_GE(VSystem::GetCurrentTime() - start, 99u);

	// Set by another task after 50 ms: a long timed wait returns true early.
	std::function<void(VTask*)> body = [&](VTask*) {
		VTask::Sleep(50);
		event->Unlock();
	};
	VTask* task = NewLambdaTask(&body);
	start = VSystem::GetCurrentTime();
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(event->Lock(20000));
	// Well under the 20000 ms timeout, so the wait must have ended through the set and not by
	// running out.
	EXPECT_LT(VSystem::GetCurrentTime() - start, 10000u);
	// A successful wait does not consume the flag: the event stays set until Reset, so further
	// waits return true at once.
	EXPECT_TRUE(event->Lock(0));
	EXPECT_TRUE(event->Lock());
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	event->Release();
}

TEST(SyncEvent, ResetMakesWaitersWaitAgainAndStampCountsSets)
{
	VSyncEvent* event = new VSyncEvent;
	EXPECT_EQ(event->GetStamp(), 0);
	event->Unlock();
	EXPECT_TRUE(event->IsSet());
	event->Reset();
	EXPECT_FALSE(event->IsSet());
	EXPECT_FALSE(event->Lock(30));
	event->Unlock();
	event->Unlock();
	// One set before the Reset and two after it make 3. Setting an event that is already set still
	// counts, and Reset leaves the stamp alone.
	EXPECT_EQ(event->GetStamp(), 3);
	EXPECT_TRUE(event->Lock(30));
	event->Reset();
	EXPECT_EQ(event->GetStamp(), 3);
	event->Release();
}

// A waiter may free the event as soon as its Lock returns: the unlocking thread is held right
// after it woke the waiter until the waiter has freed the event, and then must not touch it.
TEST(SyncEvent, UnlockTouchesNothingOnceItsWaiterMayFreeIt)
{
	VSyncEvent* event = new VSyncEvent;
	// Tied to this one event, so that the pause takes effect in the Unlock below.
	RaceHold hold(RaceStep::EventSet, event);
	std::thread waiter([&] {
		event->Lock();
		// Drops the only reference, so the waiter is the one that frees the event and the main
		// thread must not release it again.
		event->Release();
		hold.Done();
	});
	// Setting the event before the waiter is counted would let its Lock pass without any wake, and
	// the order under test would not occur.
	ASSERT_TRUE(WaitUntil([&] { return event->GetWaiterCount() == 1; }));
	EXPECT_TRUE(event->Unlock());
	waiter.join();
	// Confirms that the unlocking thread really was held until the waiter had finished; without
	// this the test could pass without producing the race.
	EXPECT_TRUE(hold.HeldUntilDone());
}

TEST(ConditionVariable, TimedWaitWithoutBroadcastTimesOutHoldingTheSection)
{
	VCriticalSection section;
	VConditionVariable condition;
	section.Lock();
	const uint32 start = VSystem::GetCurrentTime();
	// The section must be held on entry. Wait gives it up while waiting and takes it again before
	// returning, also on a timeout, as the owner and depth below show.
	EXPECT_FALSE(condition.Wait(&section, 80));
	EXPECT_GE(VSystem::GetCurrentTime() - start, 79u);
	EXPECT_EQ(section.GetOwner(), VTask::GetCurrentID());
	EXPECT_EQ(section.GetDepth(), 1);
	section.Unlock();
}

TEST(ConditionVariable, BroadcastWakesEveryWaiterOfTheSection)
{
	VCriticalSection section;
	VConditionVariable condition;
	// Plain variables suffice for ready and woken, because the tasks and the broadcaster touch
	// them only while holding the section.
	bool ready = false;
	int woken = 0;
	std::function<void(VTask*)> body = [&](VTask*) {
		StLocker locker(&section);
		// The flag is tested before each wait, so a task that starts only after the broadcast sees
		// it set and does not wait for a wake that has already passed.
		while (!ready)
			condition.Wait(&section);
		++woken;
	};
	std::vector<VTask*> tasks;
	for (int i = 0; i < 3; ++i)
	{
		tasks.push_back(NewLambdaTask(&body));
		ASSERT_TRUE(tasks.back()->Run());
	}
	VSystem::Delay(50);
	{
		// The flag changes and the broadcast goes out under the section, so no task can miss it
		// between its test and its wait. The woken tasks proceed one by one once this scope ends.
		StLocker locker(&section);
		ready = true;
		EXPECT_TRUE(condition.Broadcast());
	}
	for (VTask* task : tasks)
	{
		EXPECT_TRUE(task->WaitForDeath(10000));
		task->Release();
	}
	EXPECT_EQ(woken, 3);
}

// The same for a condition broadcast without its section: the woken waiter takes the section,
// finds its condition true and destroys the condition while Broadcast is held after the wake.
TEST(ConditionVariable, BroadcastTouchesNothingOnceItsWaiterMayFreeIt)
{
	VCriticalSection section;
	VConditionVariable* condition = new VConditionVariable;
	RaceHold hold(RaceStep::ConditionBroadcast, condition);
	std::atomic<bool> waiting{false};
	bool ready = false;
	std::function<void(VTask*)> body = [&](VTask*) {
		section.Lock();
		// Set while the section is held. The section becomes available to the main thread only
		// when Wait gives it up, which is how the test knows that the waiter is inside.
		waiting = true;
		while (!ready)
			condition->Wait(&section);
		section.Unlock();
		// The waiter frees the condition, so after Broadcast the main thread may not use the
		// pointer.
		delete condition;
		hold.Done();
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
	// Once the section is ours the waiter is inside Wait.
	section.Lock();
	ready = true;
	section.Unlock();
	// Has to return true although the condition is already gone, so the result cannot be read from
	// the object after the wake.
	EXPECT_TRUE(condition->Broadcast());
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	EXPECT_TRUE(hold.HeldUntilDone());
}

TEST(ConditionVariable, WaiterWithAnotherSectionIsRefusedAtOnce)
{
	VCriticalSection first, second;
	VConditionVariable condition;
	std::atomic<bool> waiting{false};
	std::atomic<bool> result{false};
	std::function<void(VTask*)> body = [&](VTask*) {
		first.Lock();
		waiting = true;
		result = condition.Wait(&first, 20000);
		first.Unlock();
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
	// The task is inside its wait once it has given the section back.
	ASSERT_TRUE(WaitUntil([&] {
		// The task took the section before setting the flag, so getting it here means that Wait
		// has released it.
		if (!first.TryToLock())
			return false;
		first.Unlock();
		return true;
	}));
	second.Lock();
	const uint32 start = VSystem::GetCurrentTime();
	// While a task waits with one section, a wait with another is turned down immediately. The
	// 1000 ms bound tells this apart from the 5000 ms timeout, which would return false as well.
	EXPECT_FALSE(condition.Wait(&second, 5000));
	EXPECT_LT(VSystem::GetCurrentTime() - start, 1000u);
	// The refused wait leaves the caller's section held, so it still has to be unlocked here.
	EXPECT_EQ(second.GetDepth(), 1);
	second.Unlock();
	condition.Broadcast();
	EXPECT_TRUE(task->WaitForDeath(10000));
	// True because the broadcast woke the first waiter; the refused call did not disturb its wait.
	EXPECT_TRUE(result.load());
	task->Release();
}

// 0 when a section held by one thread keeps another out while no task manager exists.
static int ExclusionWithoutTaskManager()
{
	// Takes the task manager away for the whole process, so this function is run only in the child
	// of the death test below.
	VTaskMgr::DeInit();
	VCriticalSection section;
	std::atomic<bool> held{false}, release{false};
	// Starts as true, so only a refused TryToLock leads to the result 0.
	bool otherTook = true;
	std::thread owner([&] {
		section.Lock();
		section.Lock();
		held = true;
		while (!release)
			VSystem::Delay(1);
		section.Unlock();
		section.Unlock();
	});
	while (!held)
		VSystem::Delay(1);
	// Joined within the same statement, so otherTook is final before the owner is told to let go.
	std::thread([&] { otherTook = section.TryToLock(); }).join();
	release = true;
	owner.join();
	return otherTook ? 1 : 0;
}

TEST(CriticalSectionDeathTest, ExcludesThreadsBeforeTheTaskManagerExists)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// _Exit hands the result over as the exit code and skips static destructors and exit handlers,
	// which would otherwise run without a task manager.
	EXPECT_EXIT(std::_Exit(ExclusionWithoutTaskManager()), ::testing::ExitedWithCode(0), "");
}
