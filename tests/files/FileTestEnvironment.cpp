// The process pieces every file test relies on: a task manager (the test thread is the main
// task, so each test has an error context) and the error layer's process link, so that pushed
// errors travel to the contexts the tests inspect.
#include <gtest/gtest.h>

#include "VError.h"
#include "VFileKind.h"
#include "VTask.h"

namespace
{

class FileTestEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_TRUE(plim::VTaskMgr::Init(nullptr));
		plim::VErrorProcessLink::Attach(nullptr, nullptr, plim::VString("FileTests"));
		plim::VFileKindManager::Init();
	}
	void TearDown() override
	{
		plim::VFileKindManager::DeInit();
		plim::VErrorProcessLink::Detach();
		plim::VTaskMgr::sInstance.PurgeDeadTasks();
		plim::VTaskMgr::DeInit();
	}
};

[[maybe_unused]] ::testing::Environment* const sEnvironment =
    ::testing::AddGlobalTestEnvironment(new FileTestEnvironment);

} // namespace
