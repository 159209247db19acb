#include "ProgressTestSupport.h"

#include <gtest/gtest.h>

#include "VProgressManager.h"
#include "VTask.h"

namespace plim::progresstest {

namespace {

// The task manager and the progress manager for the whole run; the test thread is the main task.
class ProgressEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		ASSERT_TRUE(VProgressManager::Init());
	}
	void TearDown() override
	{
		VProgressManager::Deinit();
		VTaskMgr::sInstance.KillAllTasks(2000);
		VTaskMgr::DeInit();
	}
};

[[maybe_unused]] const auto* sEnvironment = ::testing::AddGlobalTestEnvironment(new ProgressEnvironment);

int RunFunction(VTask* inTask)
{
	(*static_cast<const std::function<void()>*>(inTask->GetKindData()))();
	return 0;
}

}  // namespace

void RunOnNewTask(const std::function<void()>& inBody)
{
	VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive, &RunFunction);
	task->SetKindData(const_cast<std::function<void()>*>(&inBody));
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(20000));
	task->Release();
}

}  // namespace plim::progresstest
