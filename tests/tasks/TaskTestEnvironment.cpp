/*
 * Starts the task manager before the first test and, after the last, kills the tasks and shuts it
 * down.
 */
#include <gtest/gtest.h>

#include "VTask.h"

namespace {

class TaskEnvironment : public ::testing::Environment
{
public:
	void SetUp() override { ASSERT_TRUE(plim::VTaskMgr::Init(nullptr)); }
	void TearDown() override
	{
		plim::VTaskMgr::sInstance.KillAllTasks(2000);
		plim::VTaskMgr::DeInit();
	}
};

const auto* sEnvironment = ::testing::AddGlobalTestEnvironment(new TaskEnvironment);

}  // namespace
