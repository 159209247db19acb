/*
 * Checks the process calls of VSystem, StartDetachedProgram and RunProgramAndWait against real
 * processes. The ChildProcess fixture forks a sleep and waits until it goes by that name; its
 * tests then list, name, kill and collect it. A test that collects the child itself sets fChild to
 * -1, so that TearDown leaves the id alone. The other tests use this program's own id, ids that
 * cannot be children, and files that the started programs write and the test polls for.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "ProcessTable.h"
#include "VString.h"
#include "VSystem.h"
#include "VTextConverter.h"
#include "../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;

namespace {

bool Listed(int32 inPid)
{
	std::vector<int32> ids;
	VSystem::GetProcessList(ids);
	return std::find(ids.begin(), ids.end(), inPid) != ids.end();
}

// The state letter of /proc/<pid>/stat, read by the test itself.
char StateOf(pid_t inPid)
{
	FILE* file = std::fopen(("/proc/" + std::to_string(inPid) + "/stat").c_str(), "r");
	if (file == nullptr)
		return 0;
	char buffer[1024] = {};
	const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
	std::fclose(file);
	const std::string stat(buffer, n);
	// The program name stands in parentheses and may hold blanks and parentheses itself, so the
	// last one is the anchor: in "12 (a) b) S 1" the state S is two characters after it.
	const size_t close = stat.rfind(')');
	return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A child running /bin/sleep, killed and collected by the fixture when a test leaves it.
class ChildProcess : public ::testing::Test
{
protected:
	void SetUp() override
	{
		fChild = ::fork();
		ASSERT_GE(fChild, 0);
		// The child must never return into the test program: if the exec fails, _exit ends it
		// without running the exit handlers or flushing the buffers copied from the parent.
		if (fChild == 0)
		{
			char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
			::execv("/bin/sleep", argv);
			::_exit(127);
		}
		// Wait until the child has become sleep (its name changes with the exec).
		for (int i = 0; i < 200 && fName != "sleep"; ++i)
		{
			// Tried up to 200 times, 10 ms apart, so about 2 s. Running out does not fail SetUp;
			// the test that compares fName with "sleep" shows it.
			VString name;
			VSystem::GetProcessName(uint32(fChild), name);
			fName = UTF8(name);
			if (fName != "sleep")
				::usleep(10000);
		}
	}
	void TearDown() override
	{
		// The guard matters: kill with -1 would signal every process this user may signal, and
		// fChild is -1 after a failed fork or once a test has collected the child.
		if (fChild > 0)
		{
			::kill(fChild, SIGKILL);
			::waitpid(fChild, nullptr, 0);
		}
	}
	// Waits up to 2 s until the killed child is a zombie.
	bool WaitForZombie()
	{
		for (int i = 0; i < 200; ++i)
		{
			if (StateOf(fChild) == 'Z')
				return true;
			::usleep(10000);
		}
		return false;
	}

	pid_t fChild = -1;
	std::string fName;
};

TEST_F(ChildProcess, ListedNamedAndPathedWhileRunning)
{
	EXPECT_EQ(fName, "sleep");
	EXPECT_TRUE(Listed(int32(::getpid())));
	EXPECT_TRUE(Listed(int32(fChild)));
	VString path;
	VSystem::GetProcessPath(uint32(fChild), path);
	const std::string text = UTF8(path);
	// Must stop the test here: for a shorter text, size() - 6 would wrap round and substr would
	// throw.
	ASSERT_GE(text.size(), 6u);
	EXPECT_EQ(text.front(), '/');
	EXPECT_EQ(text.substr(text.size() - 6), "/sleep");
}

TEST_F(ChildProcess, LookingAtARunningChildSaysNotEnded)
{
	VSystem::EWFP_Reason reason = VSystem::EWFP_Reason(0);
	EXPECT_FALSE(VSystem::WaitForProcess(fChild, 0, &reason));
	EXPECT_EQ(reason, VSystem::EWFP_NotEnded);
	// Any non-negative time-out only looks.
	reason = VSystem::EWFP_Reason(0);
	EXPECT_FALSE(VSystem::WaitForProcess(fChild, 5000, &reason));
	EXPECT_EQ(reason, VSystem::EWFP_NotEnded);
	EXPECT_TRUE(Listed(int32(fChild)));
}

TEST_F(ChildProcess, AKilledChildIsGoneAsAZombieAndAfterCollection)
{
	ASSERT_TRUE(VSystem::KillProcess(uint32(fChild)));
	// The signal is only sent when the kill returns; the child becomes a zombie a little later.
	ASSERT_TRUE(WaitForZombie());
	// Ended but not collected: neither listed nor named.
	EXPECT_FALSE(Listed(int32(fChild)));
	VString name("unchanged");
	VSystem::GetProcessName(uint32(fChild), name);
	EXPECT_EQ(UTF8(name), "unchanged");

	EXPECT_TRUE(VSystem::WaitForProcess(fChild, -1, nullptr));
	EXPECT_FALSE(Listed(int32(fChild)));
	// Collected: no longer a child of this process.
	VSystem::EWFP_Reason reason = VSystem::EWFP_Reason(0);
	EXPECT_FALSE(VSystem::WaitForProcess(fChild, 0, &reason));
	EXPECT_EQ(reason, VSystem::EWFP_NoSuchChild);
	// The id is free once the child is collected and the system may give it to another process,
	// which TearDown must not kill.
	fChild = -1;
}

TEST_F(ChildProcess, WaitingWithoutLimitReturnsWhenTheChildEnds)
{
	const uint32 start = VSystem::GetCurrentTime();
	const pid_t child = fChild;
	::kill(child, SIGTERM);
	EXPECT_TRUE(VSystem::WaitForProcess(child, -1, nullptr));
	// The sleep ends by itself after 30 s, so the return alone would not show that the signal
	// ended the wait.
	EXPECT_LT(VSystem::GetCurrentTime() - start, 10000u);
	fChild = -1;
}

TEST(Processes, IdsThatAreNoChildOrNoProcess)
{
	// To waitpid, 0 and -5 would mean process groups, and 0x100000000 cut to 32 bits becomes 0;
	// 0x7FFFFFF0 lies above the highest process id Linux gives out.
	const long long cases[] = {1, 0, -5, 0x100000000LL, 0x7FFFFFF0};
	for (long long pid : cases)
	{
		VSystem::EWFP_Reason reason = VSystem::EWFP_Reason(0);
		EXPECT_FALSE(VSystem::WaitForProcess(pid, 0, &reason)) << pid;
		EXPECT_EQ(reason, VSystem::EWFP_NoSuchChild) << pid;
	}
	// Passed on to kill, 0 would signal the whole process group of the test program.
	EXPECT_FALSE(VSystem::KillProcess(0));
	// Ids that would be process groups (negative pid_t) are refused.
	EXPECT_FALSE(VSystem::KillProcess(0xFFFFFFFFu));
	VString name("unchanged");
	VSystem::GetProcessName(0x7FFFFFF0u, name);
	VSystem::GetProcessPath(0x7FFFFFF0u, name);
	EXPECT_EQ(UTF8(name), "unchanged");
}

TEST(Processes, OwnNameAndPath)
{
	VString name;
	VSystem::GetProcessName(uint32(::getpid()), name);
	// Linux keeps at most 15 characters of a process name; "test_system" has 11, so the cut
	// matters only for a longer name.
	EXPECT_EQ(UTF8(name), std::string("test_system").substr(0, 15));
	VString path;
	VSystem::GetProcessPath(uint32(::getpid()), path);
	const std::string text = UTF8(path);
	EXPECT_NE(text.find("test_system"), std::string::npos);
}

TEST(Processes, DetachedProgramsRunAndLeaveNoChildBehind)
{
	char pattern[] = "/tmp/plim-detached-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	const std::string marker = std::string(pattern) + "/started";
	ASSERT_TRUE(StartDetachedProgram({"touch", marker}));
	bool created = false;
	// Nobody waits for a detached program, so its file may appear after the call has returned;
	// polled for about 3 s.
	for (int i = 0; i < 300 && !created; ++i)
	{
		created = ::access(marker.c_str(), F_OK) == 0;
		if (!created)
			::usleep(10000);
	}
	EXPECT_TRUE(created);
	// The intermediate child is collected and the program is no child of this process.
	int status = 0;
	// The result is -1 with ECHILD only when this process has no child at all: one still running
	// would give 0, and one ended but not collected its id. A child left by an earlier test would
	// fail this too.
	EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
	EXPECT_FALSE(StartDetachedProgram({"plim-no-such-program"}));
	EXPECT_FALSE(StartDetachedProgram({"/nonexistent/program"}));
	EXPECT_FALSE(StartDetachedProgram({}));
	std::remove(marker.c_str());
	::rmdir(pattern);
}

// The signals a program started detached or waited for ignores, from its /proc status (0 when not read).
unsigned long long IgnoredSignalsOfProgram(bool inDetached)
{
	char pattern[] = "/tmp/plim-signals-XXXXXX";
	if (::mkdtemp(pattern) == nullptr)
		return 0;
	const std::string status = std::string(pattern) + "/status";
	// The sed reads its own status, whose ignored signals came down from the shell through fork
	// and exec. Renaming the finished file means the polling below never reads half a mask.
	const std::string script = "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status > " + status + ".tmp && mv " +
	                           status + ".tmp " + status;
	std::string output;
	int exitCode = -1;
	const bool started = inDetached ? StartDetachedProgram({"sh", "-c", script})
	                                : RunProgramAndWait({"sh", "-c", script}, output, 64, exitCode);
	std::string text;
	for (int i = 0; started && i < 300 && text.empty(); ++i)
	{
		if (FILE* file = std::fopen(status.c_str(), "r"))
		{
			char buffer[64] = {};
			text.assign(buffer, std::fread(buffer, 1, sizeof(buffer) - 1, file));
			std::fclose(file);
		}
		if (text.empty())
			::usleep(10000);
	}
	std::remove(status.c_str());
	::rmdir(pattern);
	// The mask is hexadecimal text. The 0 for a failed read cannot pass for a good result, since
	// the caller expects the SIGURG bit to be set.
	return text.empty() ? 0 : std::stoull(text, nullptr, 16);
}

TEST(Processes, ProgramsStartWithSigpipeAtItsDefaultAction)
{
	// This process ignores SIGPIPE and SIGURG; a program it starts, waited for or detached, gets
	// SIGPIPE back at its default action and keeps SIGURG ignored.
	struct sigaction ignore = {}, previousPipe = {}, previousUrgent = {};
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
	ASSERT_EQ(::sigaction(SIGURG, &ignore, &previousUrgent), 0);
	// Both programs must start while the two signals are ignored, because a program takes over the
	// ignored signals at its start.
	const unsigned long long ignored[] = {IgnoredSignalsOfProgram(false), IgnoredSignalsOfProgram(true)};
	::sigaction(SIGURG, &previousUrgent, nullptr);
	::sigaction(SIGPIPE, &previousPipe, nullptr);
	for (const unsigned long long mask : ignored)
	{
		// Signal n is bit n - 1 of the mask: on x86 Linux SIGURG is 23, so 0x400000, and SIGPIPE
		// is 13, so 0x1000.
		EXPECT_NE(mask & (1ull << (SIGURG - 1)), 0u) << "the program did not report, or lost an ignored signal";
		EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
	}
}

TEST(Processes, OpeningADocumentWithoutTheOpenerFails)
{
	const char* old = std::getenv("PATH");
	// Copied before PATH changes, as setenv may invalidate the pointer.
	const std::string saved = old != nullptr ? old : "";
	::setenv("PATH", "/nonexistent", 1);
	// The folder /tmp exists, so the failure comes from the opener that PATH no longer leads to,
	// not from the document.
	EXPECT_FALSE(VSystem::OpenDocument(VString("/tmp")));
	EXPECT_FALSE(VSystem::OpenDocument(VString()));
	::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
