// A program that uses the toolbox without starting the process object: no task manager runs, so
// no task can run and errors have no context to go to. The calls that would wait for a task
// fail at once and say so in what they return. Each call runs in a forked child with a deadline,
// so a wait that never ends fails the test rather than hanging it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VError.h"
#include "VMemory.h"
#include "VProcessLauncher.h"
#include "VString.h"
#include "VTask.h"
#include "VXMLParser.h"

#include "../support/FailingCalls.h"
#include "../support/XMLWithoutStartUp.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

// Runs inBody in a forked child and returns its exit code, or -1 when it has not ended within
// inLimit (it is then killed).
int RunInChild(const std::function<int()>& inBody, std::chrono::seconds inLimit = std::chrono::seconds(20))
{
	const pid_t pid = ::fork();
	if (pid == 0)
		std::_Exit(inBody());
	if (pid < 0)
		return -2;
	const auto deadline = std::chrono::steady_clock::now() + inLimit;
	for (;;)
	{
		int status = 0;
		if (::waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
		if (std::chrono::steady_clock::now() >= deadline)
		{
			::kill(pid, SIGKILL);
			::waitpid(pid, &status, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

struct TempFolder
{
	TempFolder()
	{
		char pattern[] = "/tmp/plim-noprocess-XXXXXX";
		fPath = ::mkdtemp(pattern);
	}
	~TempFolder() { fs::remove_all(fPath); }
	std::string fPath;
};

TEST(NoProcessObject, TheTaskManagerIsNotRunning)
{
	EXPECT_FALSE(VTaskMgr::sInstanceInited);
	EXPECT_EQ(VTask::GetCurrent(), nullptr);
}

// A command line that waits for its child needs the waiter task: it fails at once, before the
// program starts, with kNoTaskManager (the low word of kernel error 4).
// Without waiting, no task is needed and the program runs.
TEST(NoProcessObject, ExecuteCommandLineFailsAtOnceWhenItWouldWait)
{
	const struct
	{
		int fFlags;
		uint32 fResult;
		bool fRan;
	} kCases[] = {{0, VProcessLauncher::kNoTaskManager, false}, {VProcessLauncher::kDoNotWait, 0, true}};
	for (const auto& c : kCases)
	{
		SCOPED_TRACE(c.fFlags);
		TempFolder folder;
		const std::string marker = folder.fPath + "/ran";
		const std::string line = "/bin/sh -c \"touch '" + marker + "'\"";
		const int code = RunInChild([&] {
			VProcessLauncher::Buffer output;
			int status = -999;
			const uint32 result = VProcessLauncher::ExecuteCommandLine(VString(line.c_str()), c.fFlags, nullptr,
			                                                           &output, nullptr, nullptr, nullptr, &status);
			return result == c.fResult ? 0 : 1;
		});
		EXPECT_EQ(code, 0) << "-1: the call waited until the deadline";
		// A program that was started has made its file by now, or does so in a moment.
		bool ran = fs::exists(marker);
		for (int i = 0; i < 200 && ran != c.fRan; ++i)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			ran = fs::exists(marker);
		}
		EXPECT_EQ(ran, c.fRan);
	}
}

// A launcher set to wait refuses to start rather than leave a child that nothing reaps, and
// its shutdown then returns at once.
TEST(NoProcessObject, LauncherThatWaitsRefusesToStart)
{
	const int code = RunInChild([] {
		VProcessLauncher launcher;
		launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sleep 30"));
		if (launcher.Start() != -1 || launcher.GetPid() != 0 || launcher.IsRunning())
			return 1;
		return launcher.Shutdown() == VE_OK ? 0 : 2;
	});
	EXPECT_EQ(code, 0);
}

// A task cannot run without the manager; waiting for its death answers false at once.
TEST(NoProcessObject, WaitingForATaskThatCannotRunReturnsAtOnce)
{
	const int code = RunInChild([] {
		VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive, [](VTask*) { return 0; });
		if (task->Run())
			return 1;
		const auto start = std::chrono::steady_clock::now();
		const bool dead = task->WaitForDeath(INT_MAX);
		const bool prompt = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
		task->Release();
		return !dead && prompt ? 0 : 2;
	});
	EXPECT_EQ(code, 0);
}

// The capacities a string goes through while it grows to inLength units by appends of inPiece
// units each.
std::vector<int32> CapacitiesWhileAppending(int32 inLength, int32 inPiece)
{
	const std::vector<UniChar> piece(size_t(inPiece), u'x');
	VString text;
	std::vector<int32> capacities;
	while (text.GetLength() < inLength)
	{
		text.AppendUniChars(piece.data(), inPiece);
		if (capacities.empty() || capacities.back() != text.GetMaxLength())
			capacities.push_back(text.GetMaxLength());
	}
	return capacities;
}

// Strings take their blocks from the C heap until the memory manager exists, and grow by the same
// rule as with it: text built piece by piece is reallocated a logarithmic number of times, not
// once per append (which made appends cost the square of the length).
TEST(NoProcessObject, StringsGrowAsTheyDoWithTheMemoryManager)
{
	ASSERT_EQ(VObject::sCppMemMgr, nullptr);
	const struct
	{
		int32 fLength;
		int32 fPiece;
	} kCases[] = {{20000, 1}, {50000, 7}, {1 << 20, 4096}};
	for (const auto& c : kCases)
	{
		SCOPED_TRACE(testing::Message() << c.fLength << " units by " << c.fPiece);
		const std::vector<int32> withoutManager = CapacitiesWhileAppending(c.fLength, c.fPiece);
		// Half the length again at each growth: a few dozen steps up to a million units.
		EXPECT_LT(withoutManager.size(), 48u);
		// The same capacities, step by step, once the manager exists.
		const int code = RunInChild([&] {
			if (VCppMemMgr::Get() == nullptr || VObject::sCppMemMgr == nullptr)
				return 2;
			return CapacitiesWhileAppending(c.fLength, c.fPiece) == withoutManager ? 0 : 1;
		});
		EXPECT_EQ(code, 0);
	}
}

// A text that fits the largest block is not refused for the room kept for later appends: a
// string of two units asked to hold 0x7FFFFFE0 gets a block of 0x7FFFFFF0 units (the address
// space is taken, only its first page written). One unit more than that block holds is refused,
// and the text stays. The same with the memory manager and without it.
TEST(NoProcessObject, GrowthNearTheLargestBlockGivesUpItsSlackFirst)
{
	for (const bool withManager : {false, true})
	{
		SCOPED_TRACE(withManager ? "with the memory manager" : "without the memory manager");
		const int code = RunInChild([&] {
			if (withManager && VCppMemMgr::Get() == nullptr)
				return 9;
			VString text("ab");
			if (!text._ReallocBuffer(3, true))
				return 8;
			if (!text._ReallocBuffer(0x7FFFFFE0, true))
				return 1;
			if (text.GetMaxLength() != 0x7FFFFFED)
				return 2;
			if (text._ReallocBuffer(0x7FFFFFEE, true))
				return 3;
			return text.GetLength() == 2 && text.GetUniChar(2) == u'b' ? 0 : 4;
		});
		EXPECT_EQ(code, 0) << "1: refused, 2: another capacity, 3: one unit too many accepted, 4: text lost";
	}
}

// Errors have no context to go to: a failed call says so in what it returns, with the code it
// gives on the main task of a program that runs the process object.
TEST(NoProcessObject, FailedCallsAnswerTheirCode)
{
	ASSERT_TRUE(VXMLParser::Init());
	{
		FailingCallFolder folder;
		ASSERT_TRUE(folder.IsValid());
		const std::vector<FailingCall> calls = FailingCalls();
		const std::vector<VError> codes = RunFailingCalls(folder);
		for (size_t i = 0; i < calls.size(); ++i)
			EXPECT_EQ(codes[i], calls[i].fCode) << calls[i].fName;
	}
	VXMLParser::DeInit();
}

// Nor does it start the XML library: each parse starts it for itself.
TEST(NoProcessObject, XMLNeedsNoStartUp)
{
	TempFolder folder;
	ASSERT_FALSE(folder.fPath.empty());
	EXPECT_EQ(RunInChild([&folder] { return UseXMLWithoutStartUp(folder.fPath); }), 0)
		<< "1 or -3: crashed; 100 + n: the n-th entry point failed";
	const int failed = RunInChild([] {
		FailingCallFolder calls;
		if (!calls.IsValid())
			return 255;
		const std::vector<FailingCall> table = FailingCalls();
		const std::vector<VError> codes = RunFailingCalls(calls);
		for (size_t i = 0; i < table.size(); ++i)
			if (codes[i] != table[i].fCode)
				return int(100 + i);
		return 0;
	});
	EXPECT_EQ(failed, 0) << "1 or -3: crashed; 100 + n: row n (from 0) of the failing calls answered another code";
}

} // namespace
} // namespace plim::test
