#pragma once
// The process pieces the file-handling suites rely on, set up once for the whole program: a task
// manager (the test thread is the main task, so each test has an error context), the error
// layer's process link, so that pushed errors travel to the contexts the tests inspect, and the
// file-kind registry. A suite that needs more adds it in StartMore and StopMore.

#include <gtest/gtest.h>

#include "VError.h"
#include "VFileKind.h"
#include "VTask.h"

namespace plim::test
{

class FileProcessEnvironment : public ::testing::Environment
{
public:
	explicit FileProcessEnvironment(const char* inName) : fName(inName) {}

	void SetUp() override
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString(fName));
		VFileKindManager::Init();
		StartMore();
	}
	void TearDown() override
	{
		StopMore();
		VFileKindManager::DeInit();
		VErrorProcessLink::Detach();
		VTaskMgr::sInstance.PurgeDeadTasks();
		VTaskMgr::DeInit();
	}

protected:
	virtual void StartMore() {}
	virtual void StopMore() {}

private:
	const char* fName;
};

} // namespace plim::test
