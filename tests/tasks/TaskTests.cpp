// The life cycle of tasks, ids and the current task, sleeping, stacks, names and data slots.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "PosixThread.h"
#include "TaskTestSupport.h"
#include "VCriticalSection.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VString.h"

using namespace plim;
using namespace plim::test;

namespace {

// Compares addresses only, so the caller must still hold a reference to inTask. The references in
// the vector keep the listed tasks alive while the loop reads them.
bool IsListed(VTask* inTask)
{
	std::vector<VRefPtr<VTask>> tasks;
	VTaskMgr::sInstance.GetTasks(tasks);
	for (const VRefPtr<VTask>& task : tasks)
		if (task.Get() == inTask)
			return true;
	return false;
}

// A task that counts DoPrepareToDie and runs its loop until killed.
class CountingTask : public VTask
{
public:
	// The run procedure is null because the work comes from the DoRun override instead.
	CountingTask() : VTask(nullptr, 0, eTaskStylePreemptive, nullptr) {}
	void DoPrepareToDie() override { ++fPrepareCount; }
	// Returning true asks for another round. The short sleep keeps the loop from spinning and lets
	// a kill take effect soon between two rounds.
	bool DoRun() override
	{
		VTask::Sleep(5);
		return true;
	}
	std::atomic<int> fPrepareCount{0};
};

}  // namespace

TEST(TaskLifeCycle, RunKillAndDeath)
{
	// The creation reference is held until the Release at the end, so the task can still be
	// queried after its death and after it has left the task list.
	CountingTask* task = new CountingTask;
	EXPECT_EQ(task->GetState(), TaskState_Created);
	EXPECT_FALSE(IsListed(task));
	ASSERT_TRUE(task->Run());
	EXPECT_FALSE(task->Run()) << "a task runs once";
	EXPECT_TRUE(IsListed(task));
	ASSERT_TRUE(WaitUntil([&] { return task->GetState() == TaskState_Running; }));
	// Starts at -1 so that the 0 expected below proves IsDying writes the ticks even when it
	// answers false.
	int32 ticks = -1;
	EXPECT_FALSE(task->IsDying(&ticks));
	EXPECT_EQ(ticks, 0);

	// The thread may finish between Kill and the state check, which is why the check below accepts
	// any state from Dying on.
	task->Kill();
	// Killing only marks the task: state 3 at once, with the kill tick recorded.
	EXPECT_GE(task->GetState(), TaskState_Dying);
	EXPECT_TRUE(task->IsDying(&ticks));
	EXPECT_GE(ticks, 0);
	EXPECT_LT(ticks, 60 * 10);
	// A second Kill on a dying task calls the hook again, one call for each Kill, so a
	// DoPrepareToDie override has to bear being repeated.
	task->Kill();
	EXPECT_EQ(task->fPrepareCount.load(), 2);

	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_EQ(task->GetState(), TaskState_Dead);
	// Purging has to follow the death and come before the list checks, as a dead task may
	// otherwise still be listed.
	VTaskMgr::sInstance.PurgeDeadTasks();
	EXPECT_FALSE(IsListed(task));
	// The lookup by id fails although the object is still alive through the test's own reference.
	EXPECT_EQ(VTaskMgr::sInstance.RetainTaskByID(task->GetID()), nullptr);
	task->Release();
}

TEST(TaskLifeCycle, WaitForDeathEndsWithTheTaskOrTimesOut)
{
	VSyncEvent* gate = new VSyncEvent;
	// The task keeps only a pointer to this function object, and the lambda captures the gate by
	// reference. Both must outlive the run, so the test waits for the death before it lets go of
	// either.
	std::function<void(VTask*)> body = [&](VTask*) { gate->Lock(); };
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());

	// The body is blocked on the gate, so a time-out of zero can only report that the task is
	// still alive.
	EXPECT_FALSE(task->WaitForDeath(0));
	uint32 start = VSystem::GetCurrentTime();
	EXPECT_FALSE(task->WaitForDeath(120));
	// One millisecond less than the wait, to allow for the rounding of the two clock readings. The
	// unsigned difference stays right even if the counter wraps between them.
	EXPECT_GE(VSystem::GetCurrentTime() - start, 119u);

	// Ends 50 ms from now: the death wakes the waiter long before its time-out.
	std::thread opener([&] {
		VSystem::Delay(50);
		gate->Unlock();
	});
	start = VSystem::GetCurrentTime();
	EXPECT_TRUE(task->WaitForDeath(30000));
	// A waiter that missed the wake-up would sit out its 30000 ms, so a bound of 10000 tells a
	// real wake-up from a time-out even on a slow machine.
	EXPECT_LT(VSystem::GetCurrentTime() - start, 10000u);
	// The opener uses the gate, so it is joined before the gate is released.
	opener.join();
	// Once the task is dead, even a time-out of zero succeeds.
	EXPECT_TRUE(task->WaitForDeath(0));
	task->Release();
	gate->Release();
}

TEST(TaskLifeCycle, WaitForDeathOfItselfFailsAtOnce)
{
	// Starts as true, so the test passes only if the call inside the task really returned false.
	bool result = true;
	std::function<void(VTask*)> body = [&](VTask* inTask) { result = inTask->WaitForDeath(5000); };
	VTask* task = NewLambdaTask(&body);
	const uint32 start = VSystem::GetCurrentTime();
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_FALSE(result);
	// The bound lies below the 5000 ms the task asked for: waiting out that time would fail here.
	EXPECT_LT(VSystem::GetCurrentTime() - start, 4000u);
	task->Release();
}

TEST(TaskLifeCycle, WaitForDeathFromAThreadThatIsNoTask)
{
	VSyncEvent* gate = new VSyncEvent;
	std::function<void(VTask*)> body = [&](VTask*) { gate->Lock(); };
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	// Both start with the opposite of what is expected, so a wait that never returned a result
	// cannot pass.
	bool early = true, late = false;
	std::atomic<bool> earlyDone{false};
	std::thread waiter([&] {
		early = task->WaitForDeath(50);
		earlyDone = true;
		late = task->WaitForDeath(30000);
	});
	// The gate must stay closed until the 50 ms wait has timed out, otherwise the first wait could
	// see the death and return true.
	ASSERT_TRUE(WaitUntil([&] { return earlyDone.load(); }, 20000));
	// Gives the waiter time to enter its second wait, so that the death has to wake a thread that
	// is blocked and has no task of its own.
	VSystem::Delay(20);
	gate->Unlock();
	// The two results are plain bools written by the waiter, so they are read only after the join.
	waiter.join();
	EXPECT_FALSE(early);
	EXPECT_TRUE(late);
	task->Release();
	gate->Release();
}

TEST(TaskLifeCycle, KillAllTasksGivesUpOnATaskThatNeverEnds)
{
	// Needs the earlier tests to have ended their tasks; one left running could make this call
	// fail.
	EXPECT_TRUE(VTaskMgr::sInstance.KillAllTasks(100)) << "only the main task is left";

	VSyncEvent* gate = new VSyncEvent;
	std::function<void(VTask*)> body = [&](VTask*) { gate->Lock(); };	// ignores Kill
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	ASSERT_TRUE(WaitUntil([&] { return task->GetState() == TaskState_Running; }));
	const uint32 start = VSystem::GetCurrentTime();
	EXPECT_FALSE(VTaskMgr::sInstance.KillAllTasks(150));
	EXPECT_GE(VSystem::GetCurrentTime() - start, 149u);
	// Giving up does not undo the kill: the task stays marked as dying and ends once its body
	// returns.
	EXPECT_TRUE(task->IsDying());

	gate->Unlock();
	EXPECT_TRUE(VTaskMgr::sInstance.KillAllTasks(10000));
	EXPECT_EQ(task->GetState(), TaskState_Dead);
	// No PurgeDeadTasks is called here, so after a successful KillAllTasks the dead task must
	// already be off the list.
	EXPECT_FALSE(IsListed(task));
	task->Release();
	gate->Release();
}

namespace {
// A task whose dying hook needs the task-list lock on another thread, as a hook that logs does
// when a second thread holds the logger's lock and waits for the task-list lock.
class HookTask : public VTask
{
public:
	HookTask() : VTask(nullptr, 0, eTaskStylePreemptive, nullptr) {}
	bool DoRun() override
	{
		VTask::Sleep(5);
		return true;
	}
	void DoPrepareToDie() override
	{
		// Only a call from another thread, here the one in KillAllTasks, is of interest. The done
		// flag makes repeated calls return at once.
		if (GetCurrent() == this || fHookDone.load())
			return;
		auto other = std::async(std::launch::async, [] { return VTaskMgr::sInstance.GetTaskCount(false); });
		// GetTaskCount needs the task-list lock. If the caller of this hook held it, the other
		// thread would block, the two seconds would run out and the flag would stay false.
		fOtherGotTheLock = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
		other.wait();
		fHookDone = true;
	}
	std::atomic<bool> fHookDone{false};
	std::atomic<bool> fOtherGotTheLock{false};
};
}  // namespace

TEST(TaskLifeCycle, KillAllTasksRunsDyingHooksOutsideTheTaskListLock)
{
	HookTask* task = new HookTask;
	ASSERT_TRUE(task->Run());
	ASSERT_TRUE(WaitUntil([&] { return task->GetState() == TaskState_Running; }));
	EXPECT_TRUE(VTaskMgr::sInstance.KillAllTasks(10000));
	// The lock flag is also false when the hook never ran, so this check tells the two failures
	// apart.
	EXPECT_TRUE(task->fHookDone.load());
	EXPECT_TRUE(task->fOtherGotTheLock.load()) << "the hook ran under the task-list lock";
	task->Release();
}

TEST(TaskLifeCycle, TaskCountsByState)
{
	// Counts are compared with this starting value rather than with fixed numbers, so tasks that
	// exist already do not matter.
	const int32 before = VTaskMgr::sInstance.GetTaskCount(true);
	VSyncEvent* gate = new VSyncEvent;
	std::function<void(VTask*)> body = [&](VTask*) { gate->Lock(); };
	VTask* task = NewLambdaTask(&body);
	EXPECT_EQ(VTaskMgr::sInstance.GetTaskCount(true), before) << "a task that never ran is not listed";
	ASSERT_TRUE(task->Run());
	ASSERT_TRUE(WaitUntil([&] { return task->GetState() == TaskState_Running; }));
	EXPECT_EQ(VTaskMgr::sInstance.GetTaskCount(true), before + 1);
	const int32 runningOrDying = VTaskMgr::sInstance.GetTaskCount(false);
	// The body ignores the kill and stays at the gate, so the task is dying but not dead. The
	// count taken with true drops by one, while the one taken with false still includes it.
	task->Kill();
	EXPECT_EQ(VTaskMgr::sInstance.GetTaskCount(true), before);
	EXPECT_EQ(VTaskMgr::sInstance.GetTaskCount(false), runningOrDying);
	gate->Unlock();
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	gate->Release();
}

TEST(TaskLifeCycle, DestroyingATaskThatNeverRanEndsItsThread)
{
	std::atomic<bool> ran{false};
	std::function<void(VTask*)> body = [&](VTask*) { ran = true; };
	for (int i = 0; i < 5; ++i)
	{
		VTask* task = NewLambdaTask(&body);
		ASSERT_NE(task->GetPlatformTask(), nullptr);
		EXPECT_GT(task->GetID(), 0) << "a thread task's id is known at construction";
		task->Release();  // wakes and joins the parked thread
	}
	// Can be read at once, since each Release has already joined its thread.
	EXPECT_FALSE(ran.load());
}

TEST(TaskLifeCycle, TaskWithoutPlatformTaskNeverRuns)
{
	// Fibres need fibre mode; any other style has no platform task.
	VTask* fiber = new VTask(nullptr, 0, eTaskStyleFiber, [](VTask*) { return 0; });
	// With no thread behind it the task has no system id either, and Run is refused without
	// changing the state.
	EXPECT_EQ(fiber->GetPlatformTask(), nullptr);
	EXPECT_EQ(fiber->GetID(), 0);
	EXPECT_FALSE(fiber->Run());
	EXPECT_EQ(fiber->GetState(), TaskState_Created);
	fiber->Release();
}

TEST(TaskLifeCycle, SleepLastsUntilWakeUpOrItsTime)
{
	uint32 slept = 0;
	std::function<void(VTask*)> body = [&](VTask*) {
		const uint32 start = VSystem::GetCurrentTime();
		VTask::Sleep(100);
		slept = VSystem::GetCurrentTime() - start;
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_GE(slept, 99u);
	task->Release();

	std::atomic<int32> reason{0};
	std::function<void(VTask*)> sleeper = [&](VTask*) {
		const uint32 start = VSystem::GetCurrentTime();
		VTask::Sleep(60000);
		slept = VSystem::GetCurrentTime() - start;
	};
	task = NewLambdaTask(&sleeper);
	ASSERT_TRUE(task->Run());
	// Waits until the task reports that it is asleep, so that WakeUp has a sleep to end.
	ASSERT_TRUE(WaitUntil([&] {
		reason = task->GetWaitReason();
		return reason == kWaitReason_Sleeping;
	}));
	task->WakeUp();
	EXPECT_TRUE(task->WaitForDeath(30000));
	// Half of the 60000 ms asked for: a sleep that ran its full time would fail.
	EXPECT_LT(slept, 30000u);
	EXPECT_EQ(task->GetWaitReason(), kWaitReason_None);
	task->Release();
}

TEST(TaskIdentity, CurrentTaskIsFoundFromAnyThread)
{
	VTask* main = VTaskMgr::sInstance.GetMainTask();
	ASSERT_NE(main, nullptr);
	EXPECT_EQ(VTask::GetCurrent(), main);
	EXPECT_TRUE(VTask::IsCurrentMain());
	EXPECT_EQ(main->GetID(), CurrentThreadSystemID());
	EXPECT_EQ(main->GetState(), TaskState_Running);

	VTask* seen = nullptr;
	int32 seenID = 0, threadID = 0;
	bool isMain = true;
	std::function<void(VTask*)> body = [&](VTask*) {
		seen = VTask::GetCurrent();
		seenID = VTask::GetCurrentID();
		threadID = CurrentThreadSystemID();
		isMain = VTask::IsCurrentMain();
	};
	VTask* task = NewLambdaTask(&body);
	// Read before Run, to show that the id the task sees while running is the one it had from its
	// construction.
	const int32 idBeforeRun = task->GetID();
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_EQ(seen, task);
	EXPECT_EQ(seenID, idBeforeRun);
	EXPECT_EQ(threadID, idBeforeRun) << "a thread task's id is its Linux thread id";
	EXPECT_FALSE(isMain);
	task->Release();
}

TEST(TaskIdentity, ThreadsThatAreNoTaskTakeNegativeIdsFromOneCounter)
{
	int32 first = 0, firstAgain = 0, second = 0;
	// A non-null start value that is never dereferenced; only a null written by GetCurrent makes
	// the check below pass.
	VTask* current = reinterpret_cast<VTask*>(1);
	std::thread([&] {
		current = VTask::GetCurrent();
		first = VTaskMgr::sInstance.GetCurrentTaskID();
		firstAgain = VTaskMgr::sInstance.GetCurrentTaskID();
	}).join();
	// Tasks that end in between (waking their death waiters on the way out) draw no id.
	std::function<void(VTask*)> body = [](VTask*) { VTask::Sleep(20); };
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	std::thread([&] { second = VTaskMgr::sInstance.GetCurrentTaskID(); }).join();
	EXPECT_EQ(current, nullptr);
	EXPECT_LT(first, 0);
	EXPECT_EQ(firstAgain, first);
	// Compared with the first id, not with a fixed number, because other tests may have drawn ids
	// before. If the first thread got -3, this one must get -4.
	EXPECT_EQ(second, first - 1);
}

// 0 when the first two threads that are no task get -1 and then -2.
static int DrawTwoForeignIDs()
{
	int32 first = 0, second = 0;
	// Each thread is joined before the next starts, which fixes the order in which they draw.
	std::thread([&] { first = VTaskMgr::sInstance.GetCurrentTaskID(); }).join();
	std::thread([&] { second = VTaskMgr::sInstance.GetCurrentTaskID(); }).join();
	return first == -1 && second == -2 ? 0 : 1;
}

TEST(TaskIdentityDeathTest, FirstForeignThreadsGetMinusOneThenMinusTwo)
{
	// This style runs the test program anew for the child instead of only forking, so ids drawn by
	// earlier tests in this process do not count there.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// In a fresh process no id has been drawn yet.
	EXPECT_EXIT(std::exit(DrawTwoForeignIDs() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// ThreadSanitizer keeps its own thread state on the stack and cannot start threads on stacks
// under about 900 KiB, so the small-stack cases only run without it.
#if defined(__SANITIZE_THREAD__)
#define SKIP_SMALL_STACKS_UNDER_TSAN() GTEST_SKIP() << "ThreadSanitizer needs large thread stacks"
#else
#define SKIP_SMALL_STACKS_UNDER_TSAN() (void)0
#endif

TEST(TaskStack, SizesFollowTheDefaultAndArePageRounded)
{
	// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in
	// the test body.
	SKIP_SMALL_STACKS_UNDER_TSAN();
	const unsigned long main = VTaskMgr::sInstance.GetStackSizeForMainTask();
	EXPECT_GT(main, 0u);
	// The default is the main stack size capped at 1 MiB: a main stack of 8 MiB gives 1048576, one
	// of 512 KiB gives 524288.
	EXPECT_EQ(VTaskMgr::sInstance.GetDefaultStackSize(), std::min(main, 1048576ul));

	std::function<void(VTask*)> body = [](VTask*) {};
	const size_t page = SystemPageSize();
	VTask* task = NewLambdaTask(&body, eTaskStylePreemptive, 100000);
	auto* platform = static_cast<XMacTask_preemptive*>(task->GetPlatformTask());
	ASSERT_NE(platform, nullptr);
	EXPECT_EQ(task->GetStackSize(), 100000u);
	// Rounded up to whole pages: with 4096-byte pages, 100000 + 4095 = 104095, which holds 25
	// pages, or 102400 bytes. GetStackSize still reports the 100000 asked for.
	EXPECT_EQ(platform->GetAllocatedStackSize(), ((100000 + page - 1) / page) * page);
	if (page == 4096)
	{
		EXPECT_EQ(platform->GetAllocatedStackSize(), 102400u);
	}
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();

	VTaskMgr::sInstance.SetDefaultStackSize(262144);
	task = NewLambdaTask(&body);
	EXPECT_EQ(task->GetStackSize(), 262144u);
	ASSERT_NE(task->GetPlatformTask(), nullptr);
	EXPECT_EQ(static_cast<XMacTask_preemptive*>(task->GetPlatformTask())->GetAllocatedStackSize(), 262144u);
	task->Release();
	// Zero brings back the computed default. Without this, later tasks created with size 0 would
	// get 262144 bytes.
	VTaskMgr::sInstance.SetDefaultStackSize(0);
	EXPECT_EQ(VTaskMgr::sInstance.GetDefaultStackSize(), std::min(main, 1048576ul));
}

// A stack below what the platform (or a sanitizer) needs is raised to it, so the task runs; a
// thread that cannot be made at all is reported: an error on the creator and Run refused.
TEST(TaskStack, TooSmallStacksAreRaisedAndImpossibleOnesReported)
{
	for (unsigned long size : {1ul, 4096ul, 64000ul})
	{
		std::atomic<bool> ran{false};
		std::function<void(VTask*)> body = [&](VTask*) { ran = true; };
		VTask* task = NewLambdaTask(&body, eTaskStylePreemptive, size);
		auto* platform = static_cast<XMacTask_preemptive*>(task->GetPlatformTask());
		ASSERT_NE(platform, nullptr) << size;
		// The size asked for may be as low as one byte, so only the lower limit is checked, not an
		// exact size.
		EXPECT_GE(platform->GetAllocatedStackSize(), MinimumThreadStackSize()) << size;
		ASSERT_TRUE(task->Run()) << size;
		EXPECT_TRUE(task->WaitForDeath(10000)) << size;
		EXPECT_TRUE(ran.load()) << size;
		task->Release();
	}

	// Errors are kept only while a process is attached to the error layer.
	VErrorProcessLink::Attach(nullptr, nullptr, VString("tasks"));
	// Installed before the task is built, because the thread is created, and its failure reported,
	// during construction on this thread.
	StErrorContextInstaller errors(false, true);
	std::atomic<bool> ran{false};
	std::function<void(VTask*)> body = [&](VTask*) { ran = true; };
	// 2^50 bytes is 1 PiB, a stack size for which the thread creation is expected to fail.
	VTask* task = NewLambdaTask(&body, eTaskStylePreemptive, 1ul << 50);
	EXPECT_EQ(task->GetPlatformTask(), nullptr);
	EXPECT_NE(errors.GetContext()->GetLastError(), VError(0)) << "the failed thread creation says nothing";
	EXPECT_FALSE(task->Run());
	EXPECT_FALSE(ran.load());
	task->Release();
	VErrorProcessLink::Detach();
}

// The free stack measured inDepth calls deeper.
[[gnu::noinline]] static size_t FreeStackAtDepth(int inDepth)
{
	// Volatile, so the writes and reads stay and each level really occupies its 256 bytes.
	volatile char frame[256];
	frame[0] = char(inDepth);
	if (inDepth == 0)
		return VTaskMgr::sInstance.GetCurrentFreeStackSize() + size_t(frame[0]);
	// The added term is zero, but it is read after the inner call returns. That keeps this frame
	// in use and stops the recursion from becoming a loop.
	return FreeStackAtDepth(inDepth - 1) + size_t(frame[0] - char(inDepth));
}

TEST(TaskStack, FreeStackSizeShrinksWithDepth)
{
	SKIP_SMALL_STACKS_UNDER_TSAN();
	size_t outer = 0, inner = 0;
	std::function<void(VTask*)> body = [&](VTask*) {
		outer = FreeStackAtDepth(0);
		inner = FreeStackAtDepth(64);
	};
	VTask* task = NewLambdaTask(&body, eTaskStylePreemptive, 262144);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_GT(outer, 0u);
	EXPECT_LE(outer, 262144u);
	// Asks for at least 16 bytes a level, 1024 in all. The 64 extra frames hold 256 bytes each, so
	// the true difference is far larger.
	EXPECT_LT(inner + 64 * 16, outer);
	task->Release();
}

TEST(TaskNames, ThreadIsNamedAfterTheTaskWithinTheLinuxLimit)
{
	char threadName[32] = {0};
	VString name;
	std::function<void(VTask*)> body = [&](VTask* inTask) {
		GetCurrentThreadNameUTF8(threadName, sizeof(threadName));
		inTask->GetName(name);
	};
	VTask* task = NewLambdaTask(&body);
	// Starts non-empty, to show that GetName clears the string for a task without a name.
	VString unnamed("x");
	task->GetName(unnamed);
	EXPECT_TRUE(unnamed.IsEmpty());
	task->SetName(VString("Logger"));
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	char expected[64];
	std::snprintf(expected, sizeof(expected), "Logger (id = %d)", int(task->GetID()));
	// Linux thread names hold 15 bytes and a terminating zero. With id 12345 the full text is cut
	// to "Logger (id = 12".
	expected[15] = 0;
	EXPECT_STREQ(threadName, expected);
	EXPECT_TRUE(name == VString("Logger"));
	task->Release();

	// The main thread keeps the process's name.
	char before[32], after[32];
	GetCurrentThreadNameUTF8(before, sizeof(before));
	// Only the task object takes the new name; the system's name of the main thread has to be the
	// same before and after.
	VTaskMgr::sInstance.GetMainTask()->SetName(VString("Renamed main"));
	GetCurrentThreadNameUTF8(after, sizeof(after));
	EXPECT_STREQ(before, after);
}

TEST(TaskNames, CutKeepsWholeUTF8Characters)
{
	struct Case
	{
		const char* fText;
		// The number of bytes kept, not of characters: a character that would cross the limit is
		// dropped whole.
		size_t fExpected;
	};
	const Case cases[] = {
		{"short", 5},
		{"exactly15bytes!", 15},
		{"sixteen bytes!!!", 15},
		{"abcdefghijklmn\xC3\xA9", 14},			   // é would straddle byte 15
		{"abcdefghijklm\xE2\x82\xAC", 13},		   // € (3 bytes) would straddle
		{"abcdefghijkl\xF0\x9F\x98\x80xyz", 12},   // a 4-byte emoji at bytes 12-15
		{"abcdefghijk\xF0\x9F\x98\x80xyz", 15},	   // the emoji ends at byte 15
	};
	for (const Case& c : cases)
		EXPECT_EQ(CutUTF8AtBoundary(c.fText, 15), c.fExpected) << c.fText;
}

TEST(TaskServices, CPUTimesOfALiveTask)
{
	VSyncEvent* gate = new VSyncEvent;
	std::function<void(VTask*)> body = [&](VTask*) {
		// Volatile keeps the loop from being optimised away, so the thread uses some processor
		// time to measure.
		volatile double x = 0;
		for (int i = 0; i < 2000000; ++i)
			x = x + 1.0;
		// Keeps the thread alive while its times are read from the test's thread.
		gate->Lock();
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	VSystem::Delay(50);
	// Negative start values show that the calls really fill in their results.
	double system = -1, user = -1, usage = -1;
	EXPECT_TRUE(task->GetCPUTimes(system, user));
	EXPECT_GE(system, 0.0);
	EXPECT_GE(user, 0.0);
	EXPECT_TRUE(task->GetCPUUsage(usage));
	EXPECT_GE(usage, 0.0);
	EXPECT_LE(usage, 1.0);
	gate->Unlock();
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	gate->Release();
}

namespace {
// The dispose procedure is a plain function and cannot capture, so it reports through these
// globals. Each part of the test resets the count before it starts a task.
std::atomic<int> sDisposed{0};
std::atomic<void*> sDisposedValue{nullptr};
void CountDispose(void* inValue)
{
	++sDisposed;
	sDisposedValue = inValue;
}
}  // namespace

TEST(TaskData, KeysAreReusedAndSlotValuesDisposedAtTheTaskEnd)
{
	VTaskMgr& manager = VTaskMgr::sInstance;
	const unsigned long first = manager.CreateDataKey(&CountDispose);
	const unsigned long second = manager.CreateDataKey(&CountDispose);
	EXPECT_GE(first, 1u);
	EXPECT_EQ(second, first + 1);
	EXPECT_TRUE(manager.CheckDataKey(first));
	manager.DeleteDataKey(first);
	EXPECT_FALSE(manager.CheckDataKey(first));
	// The freed key is handed out again before a new one is made. Key 0 is never valid.
	EXPECT_EQ(manager.CreateDataKey(&CountDispose), first);
	EXPECT_FALSE(manager.CheckDataKey(0));

	int value = 0, other = 0;
	// Both pointers start non-null, so the null checks below prove that an unset slot and a key
	// never created here read as null.
	void* beyond = &other;
	void* before = &other;
	sDisposed = 0;
	std::function<void(VTask*)> body = [&](VTask*) {
		before = VTask::GetCurrentData(second);
		VTask::SetCurrentData(second, &value);
		beyond = VTask::GetCurrentData(second + 1);
		VTask::SetCurrentData(0, &other);  // ignored
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_EQ(before, nullptr);
	EXPECT_EQ(beyond, nullptr);
	// One disposal only: the key in first has no value in this task, and the store under key 0 was
	// dropped.
	EXPECT_EQ(sDisposed.load(), 1);
	EXPECT_EQ(sDisposedValue.load(), &value);
	task->Release();

	// A deleted key's value is left alone.
	sDisposed = 0;
	std::function<void(VTask*)> orphan = [&](VTask*) {
		VTask::SetCurrentData(second, &value);
		// Deleted while the slot still holds its value, so at the end of the task there is no
		// valid key left to dispose it by.
		VTaskMgr::sInstance.DeleteDataKey(second);
	};
	task = NewLambdaTask(&orphan);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_EQ(sDisposed.load(), 0);
	task->Release();
	// The orphan task has already deleted the second key, so only this one is left to give back.
	manager.DeleteDataKey(first);
}

TEST(TaskData, NoCurrentTaskMeansNoSlots)
{
	// Points to itself merely to be non-null, so the null afterwards must come from
	// GetCurrentData.
	void* value = &value;
	std::thread([&] {
		// This thread has no task and so nowhere to keep the value: the store has no effect and
		// the read gives null.
		VTask::SetCurrentData(1, &value);
		value = VTask::GetCurrentData(1);
	}).join();
	EXPECT_EQ(value, nullptr);
}
