// Fibre mode: the main thread is a fibre, fibre tasks hand one token between their threads.
// The default scheduler does nothing, so a fibre runs until it switches away explicitly
// (YieldToFiber) or ends.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "../support/RaceHold.h"
#include "PosixThread.h"
#include "VCriticalSection.h"
#include "VSystem.h"
#include "VTask.h"

using namespace plim;
using plim::test::RaceHold;

namespace {

class FiberEnvironment : public ::testing::Environment
{
public:
	void SetUp() override { ASSERT_TRUE(VTaskMgr::Init(nullptr, true)); }
	void TearDown() override
	{
		VTaskMgr::sInstance.KillAllTasks(2000);
		VTaskMgr::DeInit();
	}
};

const auto* sEnvironment = ::testing::AddGlobalTestEnvironment(new FiberEnvironment);

VTask* NewTask(std::function<void(VTask*)>* inBody, ETaskStyle inStyle)
{
	VTask* task = new VTask(nullptr, 0, inStyle, [](VTask* inTask) -> int {
		(*static_cast<std::function<void(VTask*)>*>(inTask->GetKindData()))(inTask);
		return 0;
	});
	task->SetKindData(inBody);
	return task;
}

}  // namespace

TEST(FiberTask, RunsAtOnceUntilItEndsAndIsMarkedDead)
{
	VTask* main = VTaskMgr::sInstance.GetMainTask();
	EXPECT_TRUE(main->IsFiber());
	EXPECT_NE(GetCurrentFiber(), nullptr);

	VTask* seen = nullptr;
	int32 seenID = 0, thread = 0;
	std::function<void(VTask*)> body = [&](VTask*) {
		seen = VTask::GetCurrent();
		seenID = VTask::GetCurrentID();
		thread = CurrentThreadSystemID();
	};
	VTask* fiber = NewTask(&body, eTaskStyleFiber);
	ASSERT_NE(fiber->GetPlatformTask(), nullptr);
	EXPECT_LT(fiber->GetID(), 0);
	ASSERT_TRUE(fiber->Run());
	// Run switched to the fibre, which ran to its end and handed the token back.
	EXPECT_EQ(fiber->GetState(), TaskState_Dead);
	EXPECT_EQ(seen, fiber);
	EXPECT_EQ(seenID, fiber->GetID());
	EXPECT_NE(thread, CurrentThreadSystemID());
	EXPECT_EQ(VTask::GetCurrent(), main) << "the current task is set back after the switch";
	fiber->Release();
	VTaskMgr::sInstance.PurgeDeadTasks();
}

TEST(FiberTask, PurgedFibreIdsAreReused)
{
	std::function<void(VTask*)> body = [](VTask*) {};
	VTask* first = NewTask(&body, eTaskStyleFiber);
	const int32 id = first->GetID();
	ASSERT_TRUE(first->Run());
	VTaskMgr::sInstance.PurgeDeadTasks();
	first->Release();

	VTask* second = NewTask(&body, eTaskStyleFiber);
	EXPECT_EQ(second->GetID(), id);
	VTask* third = NewTask(&body, eTaskStyleFiber);
	EXPECT_LT(third->GetID(), 0);
	EXPECT_NE(third->GetID(), id);
	ASSERT_TRUE(second->Run());
	ASSERT_TRUE(third->Run());
	VTaskMgr::sInstance.PurgeDeadTasks();
	second->Release();
	third->Release();
}

TEST(FiberTask, YieldToFiberSwitchesWithinTheGroup)
{
	VTask* main = VTaskMgr::sInstance.GetMainTask();
	VCriticalSection section;
	std::atomic<int> step{0};
	std::function<void(VTask*)> body = [&](VTask*) {
		section.Lock();
		step = 1;
		VTaskMgr::sInstance.YieldToFiber(main);	// back to the main fibre
		step = 2;
		section.Unlock();
	};
	VTask* fiber = NewTask(&body, eTaskStyleFiber);
	ASSERT_TRUE(fiber->Run());
	EXPECT_EQ(step.load(), 1);
	EXPECT_EQ(fiber->GetState(), TaskState_Running);
	EXPECT_EQ(VTask::GetCurrent(), main);
	// The fibre owns the section by its own id, though it is not running.
	EXPECT_EQ(section.GetOwner(), fiber->GetID());
	EXPECT_FALSE(section.TryToLock());

	VTaskMgr::sInstance.YieldToFiber(fiber);
	EXPECT_EQ(step.load(), 2);
	EXPECT_EQ(fiber->GetState(), TaskState_Dead);
	EXPECT_TRUE(section.TryToLock());
	section.Unlock();
	VTaskMgr::sInstance.PurgeDeadTasks();
	fiber->Release();
}

TEST(FiberTask, FibreWaitsForAnEventSetByAThreadTask)
{
	VSyncEvent* event = new VSyncEvent;
	std::function<void(VTask*)> setter = [&](VTask*) {
		VSystem::Delay(50);
		event->Unlock();
	};
	VTask* thread = NewTask(&setter, eTaskStylePreemptive);
	bool through = false;
	std::function<void(VTask*)> waiter = [&](VTask*) { through = event->Lock(); };
	VTask* fiber = NewTask(&waiter, eTaskStyleFiber);
	ASSERT_TRUE(thread->Run());
	ASSERT_TRUE(fiber->Run());	// the fibre polls the event's stamp until the thread sets it
	EXPECT_TRUE(through);
	EXPECT_TRUE(thread->WaitForDeath(10000));
	VTaskMgr::sInstance.PurgeDeadTasks();
	fiber->Release();
	thread->Release();
	event->Release();
}

// A fibre that frees the event as soon as its Lock returns: the setting thread, held right after
// it let the fibre through until the fibre has freed the event, touches nothing of it then.
TEST(FiberTask, FibreMayFreeAnEventAsSoonAsItIsThrough)
{
	VSyncEvent* event = new VSyncEvent;
	RaceHold hold(RaceStep::EventSet, event);
	std::thread setter([&] {
		while (event->GetWaiterCount() == 0)
			YieldThread();
		event->Unlock();
	});
	std::function<void(VTask*)> waiter = [&](VTask*) {
		event->Lock();
		event->Release();
		hold.Done();
	};
	VTask* fiber = NewTask(&waiter, eTaskStyleFiber);
	ASSERT_TRUE(fiber->Run());
	setter.join();
	EXPECT_TRUE(hold.HeldUntilDone());
	VTaskMgr::sInstance.PurgeDeadTasks();
	fiber->Release();
}

TEST(FiberTask, OnlyTheMainTaskRunsFibres)
{
	std::function<void(VTask*)> nothing = [](VTask*) {};
	VTask* fiber = NewTask(&nothing, eTaskStyleFiber);
	bool result = true;
	std::function<void(VTask*)> body = [&](VTask*) { result = fiber->Run(); };
	VTask* thread = NewTask(&body, eTaskStylePreemptive);
	ASSERT_TRUE(thread->Run());
	EXPECT_TRUE(thread->WaitForDeath(10000));
	EXPECT_FALSE(result);
	EXPECT_EQ(fiber->GetState(), TaskState_Created);
	thread->Release();
	fiber->Release();
}

TEST(FiberFunctions, SwitchToItselfReturnsAtOnce)
{
	void* current = GetCurrentFiber();
	ASSERT_NE(current, nullptr);
	SwitchToFiber(current);
	EXPECT_EQ(GetCurrentFiber(), current);
	DeleteFiber(nullptr);
}

namespace {
struct CountsItsEnd
{
	explicit CountsItsEnd(std::atomic<int>* inCount) : fCount(inCount) {}
	~CountsItsEnd() { ++*fCount; }
	std::atomic<int>* fCount;
};
}  // namespace

// A fibre destroyed while parked in its body is unwound to its entry: its frames' destructors
// run, the code after the park point never does, and its thread is joined.
TEST(FiberTask, ADestroyedParkedFibreUnwindsToItsEntry)
{
	VTask* main = VTaskMgr::sInstance.GetMainTask();
	std::atomic<int> ended{0};
	std::atomic<bool> resumed{false};
	std::function<void(VTask*)> body = [&](VTask*) {
		CountsItsEnd guard(&ended);
		VTaskMgr::sInstance.YieldToFiber(main);
		resumed = true;
	};
	VTask* fiber = NewTask(&body, eTaskStyleFiber);
	ASSERT_TRUE(fiber->Run());
	ASSERT_EQ(fiber->GetState(), TaskState_Running);
	EXPECT_EQ(ended.load(), 0);
	// Killed, then given up by the scheduler: it is marked dead and purged, and the last
	// reference deletes its fibre, which wakes the parked thread to end it.
	fiber->Kill();
	VTaskMgr::sInstance.FiberStoppedBeingScheduled(fiber);
	EXPECT_EQ(fiber->GetState(), TaskState_Dead);
	EXPECT_EQ(fiber->GetRefCount(), 1);
	fiber->Release();
	EXPECT_EQ(ended.load(), 1);
	EXPECT_FALSE(resumed.load());
	EXPECT_EQ(VTask::GetCurrent(), main);
}

// A fibre that ended by itself is parked behind its entry: deleting it returns at once.
TEST(FiberTask, AnEndedFibreEndsItsThreadWithoutUnwinding)
{
	std::atomic<int> ended{0};
	std::function<void(VTask*)> body = [&](VTask*) { CountsItsEnd guard(&ended); };
	for (int i = 0; i < 20; ++i)
	{
		VTask* fiber = NewTask(&body, eTaskStyleFiber);
		ASSERT_TRUE(fiber->Run());
		EXPECT_EQ(fiber->GetState(), TaskState_Dead);
		VTaskMgr::sInstance.PurgeDeadTasks();
		fiber->Release();
	}
	EXPECT_EQ(ended.load(), 20);
}
