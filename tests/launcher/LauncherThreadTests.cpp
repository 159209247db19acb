// The launcher called from a thread that is no toolbox task (a std::thread of the program's own):
// it runs the child, waits for it, applies its time limit and reports its status as it does on a
// task. Every call runs under a watchdog, so a wait that never ends fails the suite at once
// rather than hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "FaultInjection.h"
#include "LauncherTestSupport.h"
#include "VProcessLauncher.h"
#include "VTask.h"

namespace plim::test
{
namespace
{

using Clock = std::chrono::steady_clock;

// Runs inBody on the calling thread while a watchdog waits for it at most inLimit. A call that
// does not come back cannot be ended, nor the launcher it holds destroyed: the suite stops there,
// failed.
void WithinLimit(const std::function<void()>& inBody, std::chrono::seconds inLimit = std::chrono::seconds(20))
{
	std::promise<void> done;
	std::thread watchdog([ended = done.get_future(), inLimit]() mutable {
		if (ended.wait_for(inLimit) != std::future_status::ready)
		{
			ADD_FAILURE() << "a launcher call did not return within " << inLimit.count() << " s";
			std::fflush(nullptr);
			std::_Exit(1);
		}
	});
	inBody();
	done.set_value();
	watchdog.join();
}

// Runs inBody on a new thread that is no toolbox task, within the watchdog's limit.
void OnPlainThread(const std::function<void()>& inBody)
{
	bool wasTask = true;
	WithinLimit([&] {
		std::thread([&] {
			wasTask = VTask::GetCurrent() != nullptr;
			inBody();
		}).join();
	});
	EXPECT_FALSE(wasTask);
}

TEST(LauncherOnPlainThread, ExecuteCommandLineRunsTheChildAndReportsItsStatus)
{
	struct Case
	{
		const char* line;
		int status;
		const char* out;
		const char* err;
	};
	const Case cases[] = {
		{"true", 0, "", ""},
		{"sh -c 'echo out; echo err >&2; exit 3'", 3, "out\n", "err\n"},
		{"sh -c 'kill -9 $$'", -127, "", ""},
	};
	for (const Case& c : cases)
	{
		uint32 result = 1;
		int status = -999;
		std::string out, err;
		OnPlainThread([&] {
			VProcessLauncher::Buffer input, output, error;
			input.PutData("in", 2);
			result = VProcessLauncher::ExecuteCommandLine(VString(c.line), 0, &input, &output, &error, nullptr,
														  nullptr, &status);
			out = Text(output);
			err = Text(error);
		});
		EXPECT_EQ(result, 0u) << c.line;
		EXPECT_EQ(status, c.status) << c.line;
		EXPECT_EQ(out, c.out) << c.line;
		EXPECT_EQ(err, c.err) << c.line;
	}
	// A program that cannot start still fails at once.
	uint32 missing = 0;
	OnPlainThread([&] {
		missing = VProcessLauncher::ExecuteCommandLine(VString("/nonexistent/program"), 0, nullptr, nullptr,
													   nullptr, nullptr, nullptr, nullptr);
	});
	EXPECT_EQ(missing, 0xFFFFFFFFu);
}

TEST(LauncherOnPlainThread, TimeLimitAndForcedShutdownEndTheChild)
{
	struct Case
	{
		const char* line;
		int32 limit;
		bool force;
		int status;
		std::chrono::milliseconds within;
	};
	const Case cases[] = {
		// The time bomb kills a child that outlives its limit.
		{"sleep 10", 300, false, -127, std::chrono::milliseconds(5000)},
		// A child that ends first: the bomb is called off at once, not left to run out.
		{"sh -c 'exit 5'", 20000, false, 5, std::chrono::milliseconds(5000)},
		// Without a limit, a forced shutdown stops the child and the waiter.
		{"sleep 30", INT_MAX, true, -127, std::chrono::milliseconds(5000)},
	};
	for (const Case& c : cases)
	{
		int32 started = -1;
		int32 status = -999;
		bool running = true;
		Clock::duration elapsed{};
		OnPlainThread([&] {
			VProcessLauncher launcher;
			launcher.CreateArgumentsFromFullCommandLine(VString(c.line));
			launcher.SetWaitClosingChildProcess(c.limit);
			const Clock::time_point start = Clock::now();
			started = launcher.Start();
			launcher.Shutdown(c.force);
			elapsed = Clock::now() - start;
			status = launcher.GetExitStatus();
			running = launcher.IsRunning();
		});
		EXPECT_EQ(started, 0) << c.line;
		EXPECT_EQ(status, c.status) << c.line;
		EXPECT_FALSE(running) << c.line;
		EXPECT_LT(elapsed, c.within) << c.line;
	}
}

TEST(LauncherOnPlainThread, ChildStartedOnATaskIsWaitedForFromAPlainThread)
{
	// Started here, on the main task, the waiter is a toolbox task; a plain thread waits for it.
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("sh -c 'exit 7'"));
	ASSERT_EQ(launcher.Start(), 0);
	OnPlainThread([&] { launcher.Shutdown(); });
	EXPECT_EQ(launcher.GetExitStatus(), 7);
	EXPECT_FALSE(launcher.IsRunning());

	// And the other way round: started on a plain thread, ended on the task.
	VProcessLauncher other;
	other.CreateArgumentsFromFullCommandLine(VString("sh -c 'exit 9'"));
	int32 started = -1;
	OnPlainThread([&] { started = other.Start(); });
	ASSERT_EQ(started, 0);
	WithinLimit([&] { other.Shutdown(); });
	EXPECT_EQ(other.GetExitStatus(), 9);
}

TEST(LauncherOnPlainThread, HelperThatCannotStartStopsTheChild)
{
	// A waiter or a time bomb whose thread does not start: Start fails at once, and the child is
	// not left running for a wait without end.
	for (const char* helper : {"proces waiter", "proces time bomb"})
	{
		int32 started = 0;
		int32 status = -999;
		bool running = true;
		OnPlainThread([&] {
			VProcessLauncher launcher;
			launcher.CreateArgumentsFromFullCommandLine(VString("sleep 30"));
			launcher.SetWaitClosingChildProcess(20000);
			ArmFault(FaultPoint::StartThread, 1, 1, EAGAIN, helper);
			started = launcher.Start();
			DisarmFault(FaultPoint::StartThread);
			status = launcher.GetExitStatus();
			running = launcher.IsRunning();
		});
		EXPECT_EQ(started, -1) << helper;
		EXPECT_EQ(status, -127) << helper;
		EXPECT_FALSE(running) << helper;
	}
}

} // namespace
} // namespace plim::test
