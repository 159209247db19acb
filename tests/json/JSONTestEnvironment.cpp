#include <gtest/gtest.h>

#include "VTask.h"

namespace {

// The JSON tests run inside the task manager: shared containers are used by tasks, and the
// depth rule reads the current task's free stack.
class JSONTaskEnvironment : public ::testing::Environment
{
public:
	void SetUp() override { ASSERT_TRUE(plim::VTaskMgr::Init(nullptr)); }
	void TearDown() override
	{
		plim::VTaskMgr::sInstance.KillAllTasks(2000);
		plim::VTaskMgr::DeInit();
	}
};

const auto* sEnvironment = ::testing::AddGlobalTestEnvironment(new JSONTaskEnvironment);

}  // namespace
