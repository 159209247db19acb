// Per-task errors and international managers.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "TaskTestSupport.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VIntlMgr.h"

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
	task->Release();

	// A thread that is no task has no error context: the error is dropped.
	bool pushed = true;
	std::thread([&] {
		pushed = VTask::PushRetainedError(new VErrorBase(code));
		EXPECT_EQ(VTask::GetErrorContext(true), nullptr);
	}).join();
	EXPECT_FALSE(pushed);
	EXPECT_FALSE(VTask::PushError(nullptr));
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
