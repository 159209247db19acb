// Per-task errors, international managers, names and properties.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VIntlMgr.h"
#include "VString.h"
#include "VValueBag.h"

using namespace plim;
using namespace plim::test;

TEST(TaskErrors, PushedErrorsStayWithTheirTask)
{
	const VError code = MakeKernelError(4242);
	VError seenInTask = 0;
	bool memory = true;
	std::function<void(VTask*)> body = [&](VTask* inTask) {
		EXPECT_EQ(inTask->GetLastError(), VError(0));
		EXPECT_TRUE(VTask::PushRetainedError(new VErrorBase(code)));
		seenInTask = inTask->GetLastError();
		memory = inTask->FailedForMemory();
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_EQ(seenInTask, code);
	EXPECT_FALSE(memory);
	EXPECT_NE(VTaskMgr::sInstance.GetMainTask()->GetLastError(), code);
	// The ended task keeps its errors for whoever asks it, here the main task.
	EXPECT_EQ(task->GetLastError(), code);
	EXPECT_FALSE(task->FailedForMemory());
	task->Release();

	// What other tasks read once a task has ended: its last error and the lack of memory.
	struct Case
	{
		std::vector<VError> fPushed;
		VError fLast;
		bool fForMemory;
	};
	const Case cases[] = {
		{{}, 0, false},
		{{VE_MEMORY_FULL}, VE_MEMORY_FULL, true},
		{{VE_MEMORY_FULL, code}, code, true},
	};
	for (const Case& c : cases)
	{
		std::function<void(VTask*)> pusher = [&](VTask*) {
			for (VError pushed : c.fPushed)
				VTask::PushRetainedError(new VErrorBase(pushed));
		};
		task = NewLambdaTask(&pusher);
		ASSERT_TRUE(task->Run());
		EXPECT_TRUE(task->WaitForDeath(10000));
		EXPECT_EQ(task->GetLastError(), c.fLast) << c.fPushed.size();
		EXPECT_EQ(task->FailedForMemory(), c.fForMemory) << c.fPushed.size();
		task->Release();
	}

	// A thread that is no task has no error context: the error is dropped.
	bool pushed = true;
	std::thread([&] {
		pushed = VTask::PushRetainedError(new VErrorBase(code));
		EXPECT_EQ(VTask::GetErrorContext(true), nullptr);
	}).join();
	EXPECT_FALSE(pushed);
	EXPECT_FALSE(VTask::PushError(nullptr));
}

// Whatever a task stores in its data slots, deleted keys and reused ones included, never stands
// for its error context: the task pushes, reads and ends with its real errors.
TEST(TaskErrors, DataSlotsNeverStandForTheErrorContext)
{
	const VError code = MakeKernelError(4343);
	VError seen = 0;
	unsigned long reused = 0;
	void* staleRead = nullptr;
	std::function<void(VTask*)> body = [&](VTask*) {
		static char junk[256];
		for (unsigned long key = 1; key <= 32; ++key)
			VTask::SetCurrentData(key, junk);
		const unsigned long deleted = VTaskMgr::sInstance.CreateDataKey(nullptr);
		VTask::SetCurrentData(deleted, junk);
		VTaskMgr::sInstance.DeleteDataKey(deleted);
		reused = VTaskMgr::sInstance.CreateDataKey(nullptr);
		staleRead = VTask::GetCurrentData(reused);
		EXPECT_TRUE(VTask::PushRetainedError(new VErrorBase(code)));
		seen = VTask::GetCurrent()->GetLastError();
		VTaskMgr::sInstance.DeleteDataKey(reused);
		for (unsigned long key = 1; key <= 32; ++key)
			VTask::SetCurrentData(key, nullptr);
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_EQ(seen, code);
	EXPECT_EQ(task->GetLastError(), code);
	EXPECT_EQ(staleRead, nullptr) << "a value stored under a deleted key is read through the key that reuses it";
	EXPECT_NE(reused, 0u);
	task->Release();
}

TEST(TaskIntl, TasksCloneTheProcessManagerAndCanReplaceTheirOwn)
{
	EXPECT_EQ(VTask::GetWildChar(), UniChar(64)) << "no manager anywhere";

	VIntlMgr* process = VIntlMgr::Create(1033, 1033, 0);
	ASSERT_NE(process, nullptr);
	VIntlMgr::SetProcessIntlManager(process);

	VIntlMgr* inTask = nullptr;
	uint32 dialectBefore = 0, dialectAfter = 0;
	std::function<void(VTask*)> body = [&](VTask* inSelf) {
		inTask = VTask::GetCurrentIntlManager();
		dialectBefore = inSelf->GetDialectCode();
		VTask::SetCurrentDialectCode(1036, 0);
		dialectAfter = inSelf->GetDialectCode();
		VTask::SetCurrentIntlManager(nullptr);	// ignored
		EXPECT_EQ(inSelf->GetDialectCode(), 1036u);
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_NE(inTask, nullptr);
	EXPECT_NE(inTask, process) << "each task holds its own copy";
	EXPECT_EQ(dialectBefore, 1033u);
	EXPECT_EQ(dialectAfter, 1036u);
	task->Release();

	VIntlMgr* onForeignThread = nullptr;
	std::thread([&] { onForeignThread = VTask::GetCurrentIntlManager(); }).join();
	EXPECT_EQ(onForeignThread, process);

	VIntlMgr::SetProcessIntlManager(nullptr);
	process->Release();
}

// The process's manager is swapped while tasks are created (each clones it) and read on other
// tasks; reference counts are read while others retain and release (run under ThreadSanitizer
// to see the races).
TEST(TaskIntl, TheProcessManagerIsSwappedSafelyWhileTasksCloneIt)
{
	VIntlMgr* managers[2] = {VIntlMgr::Create(1033, 1033, 0), VIntlMgr::Create(1036, 1036, 0)};
	ASSERT_NE(managers[0], nullptr);
	ASSERT_NE(managers[1], nullptr);
	std::atomic<bool> stop{false};
	std::atomic<int> cloned{0};
	std::atomic<int> counted{0};
	std::function<void(VTask*)> nothing = [](VTask*) {};
	std::function<void(VTask*)> creator = [&](VTask*) {
		while (!stop.load())
		{
			VTask* task = NewLambdaTask(&nothing);
			if (task->GetIntlManager() != nullptr)
				++cloned;
			task->Release();
			if (VIntlMgr* process = VIntlMgr::RetainProcessIntlManager())
			{
				if (process->GetRefCount() >= 2)
					++counted;
				process->Release();
			}
		}
	};
	VTask* task = NewLambdaTask(&creator);
	ASSERT_TRUE(task->Run());
	// Swaps go on until the creator has cloned and counted beside them: a count of swaps alone
	// can end, in an optimised build, before the creator task has started.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	for (int i = 0; i < 400 || cloned.load() == 0 || counted.load() == 0; ++i)
	{
		VIntlMgr::SetProcessIntlManager(managers[i % 2]);
		EXPECT_GE(managers[i % 2]->GetRefCount(), 2);
		if (std::chrono::steady_clock::now() > deadline)
			break;
	}
	stop = true;
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	EXPECT_GT(cloned.load(), 0);
	EXPECT_GT(counted.load(), 0);
	VIntlMgr::SetProcessIntlManager(nullptr);
	EXPECT_EQ(managers[0]->GetRefCount(), 1) << "the slot gave its reference back";
	EXPECT_EQ(managers[1]->GetRefCount(), 1);
	managers[0]->Release();
	managers[1]->Release();
}

TEST(TaskProperties, NameAndBagAreSharedSafelyWithOtherThreads)
{
	VSyncEvent* gate = new VSyncEvent;
	VValueBag* seen = nullptr;
	VString seenName;
	std::function<void(VTask*)> body = [&](VTask* inSelf) {
		gate->Lock();
		seen = inSelf->RetainProperties();
		inSelf->GetName(seenName);
	};
	VTask* task = NewLambdaTask(&body);
	EXPECT_EQ(task->RetainProperties(), nullptr);
	ASSERT_TRUE(task->Run());

	// Set from other threads while the task runs.
	VValueBag* bag = new VValueBag;
	std::thread setter([&] {
		task->SetProperties(bag);
		task->SetName(VString("Worker"));
	});
	setter.join();
	EXPECT_EQ(bag->GetRefCount(), 2);
	task->SetProperties(bag);  // the same bag: nothing changes
	EXPECT_EQ(bag->GetRefCount(), 2);
	gate->Unlock();
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_EQ(seen, bag);
	EXPECT_TRUE(seenName == VString("Worker"));
	ReleaseRefCountable(&seen);

	VValueBag* other = new VValueBag;
	task->SetProperties(other);
	EXPECT_EQ(bag->GetRefCount(), 1) << "the old bag is released";
	task->SetProperties(nullptr);
	EXPECT_EQ(other->GetRefCount(), 1);
	other->Release();
	bag->Release();
	task->Release();
	gate->Release();
}
