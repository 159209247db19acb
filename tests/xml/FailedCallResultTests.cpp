// A failed call answers the same code on the main task, where errors are kept, and on a plain
// thread, where they are not (the suite without a process object runs the same table there).
#include <gtest/gtest.h>

#include <thread>

#include "VTask.h"

#include "../support/FailingCalls.h"

namespace plim::test
{
namespace
{

TEST(FailedCallResult, SameCodeOnTheMainTaskAndOnAPlainThread)
{
	ASSERT_NE(VTask::GetCurrent(), nullptr);
	FailingCallFolder folder;
	ASSERT_TRUE(folder.IsValid());
	const std::vector<FailingCall> calls = FailingCalls();
	const std::vector<VError> onMainTask = RunFailingCalls(folder);
	std::vector<VError> onThread;
	std::thread thread([&] {
		if (VTask::GetCurrent() == nullptr)
			onThread = RunFailingCalls(folder);
	});
	thread.join();
	ASSERT_EQ(onThread.size(), calls.size()) << "the thread ran as a task";
	for (size_t i = 0; i < calls.size(); ++i)
	{
		SCOPED_TRACE(calls[i].fName);
		EXPECT_EQ(onMainTask[i], calls[i].fCode);
		EXPECT_EQ(onThread[i], calls[i].fCode);
	}
}

} // namespace
} // namespace plim::test
