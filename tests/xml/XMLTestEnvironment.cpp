// The process pieces every XML test relies on: a task manager (the test thread is the main task,
// so each test has an error context), the error layer's process link, the file-kind registry and
// the XML library's platform layer.
#include <gtest/gtest.h>

#include "VError.h"
#include "VFileKind.h"
#include "VTask.h"
#include "VXMLParser.h"

namespace
{

class XMLTestEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_TRUE(plim::VTaskMgr::Init(nullptr));
		plim::VErrorProcessLink::Attach(nullptr, nullptr, plim::VString("XMLTests"));
		plim::VFileKindManager::Init();
		plim::VXMLParser::Init();
	}
	void TearDown() override
	{
		plim::VXMLParser::DeInit();
		plim::VFileKindManager::DeInit();
		plim::VErrorProcessLink::Detach();
		plim::VTaskMgr::sInstance.PurgeDeadTasks();
		plim::VTaskMgr::DeInit();
	}
};

[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new XMLTestEnvironment);

} // namespace
