// A child stopped by job control (SIGSTOP, SIGCONT) while its launcher polls it: the launcher
// answers that it no longer runs, and the child is still reaped, with its own exit status, once
// it really ends. Zombies are counted in /proc. Every wait is bounded: a child that outlives its
// test is killed by a watchdog, so a fault fails the test instead of hanging the suite.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "VProcessLauncher.h"
#include "VTask.h"

namespace plim::test
{
namespace
{

using Clock = std::chrono::steady_clock;

// The state letter of a process in /proc (R, S, T, Z, ...), 0 when there is no such process.
char ProcessState(int inPid)
{
	std::ifstream stat("/proc/" + std::to_string(inPid) + "/stat");
	std::string line;
	if (!std::getline(stat, line))
		return 0;
	const size_t close = line.rfind(')');
	return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// The pids of this process's children that are zombies.
std::set<int> ZombieChildren()
{
	std::set<int> zombies;
	DIR* proc = ::opendir("/proc");
	if (proc == nullptr)
		return zombies;
	while (dirent* entry = ::readdir(proc))
	{
		char* end = nullptr;
		const long pid = std::strtol(entry->d_name, &end, 10);
		if (pid <= 0 || *end != 0)
			continue;
		std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
		std::string line;
		if (!std::getline(stat, line))
			continue;
		const size_t close = line.rfind(')');
		if (close == std::string::npos)
			continue;
		std::istringstream rest(line.substr(close + 2));
		char state = 0;
		long parent = 0;
		rest >> state >> parent;
		if (state == 'Z' && parent == long(::getpid()))
			zombies.insert(int(pid));
	}
	::closedir(proc);
	return zombies;
}

// Polls until inDone holds or the limit passes.
bool WaitUntil(const std::function<bool()>& inDone, std::chrono::seconds inLimit = std::chrono::seconds(10))
{
	const auto deadline = Clock::now() + inLimit;
	while (!inDone())
	{
		if (Clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

// Kills the child with SIGKILL when the test has not seen it end within the limit, so that a
// launcher waiting for it comes back.
class ChildWatchdog
{
public:
	explicit ChildWatchdog(int inPid) : fPid(inPid)
	{
		fThread = std::thread([this] {
			const auto deadline = Clock::now() + std::chrono::seconds(20);
			while (!fDone.load() && Clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			if (!fDone.load())
			{
				fFired.store(true);
				::kill(fPid, SIGKILL);
			}
		});
	}
	~ChildWatchdog()
	{
		fDone.store(true);
		fThread.join();
	}
	bool Fired() const { return fFired.load(); }

private:
	int fPid;
	std::atomic<bool> fDone{false};
	std::atomic<bool> fFired{false};
	std::thread fThread;
};

// Starts a shell that ends with status 7 once its standard input is closed, and stops it.
int StartAndStop(VProcessLauncher& ioLauncher)
{
	ioLauncher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"read line; exit 7\""));
	if (ioLauncher.Start() != 0)
		return 0;
	const int pid = ioLauncher.GetPid();
	::kill(pid, SIGSTOP);
	if (!WaitUntil([pid] { return ProcessState(pid) == 'T'; }))
		return 0;
	return pid;
}

// A continued child whose input is closed ends and is reaped: by its waiter, or else, once it is
// a zombie, by the next start of another launcher; then no zombie is left of it.
void SeeReapedOnceEnded(int inPid, bool inWaiter)
{
	if (!inWaiter)
	{
		ASSERT_TRUE(WaitUntil([inPid] { return ProcessState(inPid) == 'Z'; }));
		VProcessLauncher other;
		other.CreateArgumentsFromFullCommandLine(VString("/bin/true"));
		other.SetWaitClosingChildProcess(0);
		ASSERT_EQ(other.Start(), 0);
		other.Shutdown(true);
	}
	EXPECT_TRUE(WaitUntil([inPid] { return ProcessState(inPid) == 0; })) << "state " << ProcessState(inPid);
	EXPECT_EQ(ZombieChildren().count(inPid), 0u);
}

struct WaiterCase
{
	const char* name;
	int waitLimit; // INT_MAX: a waiter without limit; 0: no waiter
};

class LauncherStoppedChild : public ::testing::TestWithParam<WaiterCase>
{
};

TEST_P(LauncherStoppedChild, IsReapedWithItsStatusOnceItEnds)
{
	VProcessLauncher launcher;
	launcher.SetWaitClosingChildProcess(GetParam().waitLimit);
	const int pid = StartAndStop(launcher);
	ASSERT_GT(pid, 0);
	ChildWatchdog watchdog(pid);

	// Stopped is not running: the launcher lets the child go and closes its pipes.
	EXPECT_FALSE(launcher.IsRunning());
	EXPECT_EQ(launcher.GetPid(), 0);
	::kill(pid, SIGCONT);

	// Its input closed, the child ends. A waiter reaps it; without one, the next start does.
	SeeReapedOnceEnded(pid, GetParam().waitLimit != 0);
	EXPECT_FALSE(watchdog.Fired());
	EXPECT_EQ(launcher.GetExitStatus(), 7);
	EXPECT_FALSE(launcher.IsRunning());
}

TEST_P(LauncherStoppedChild, IsReapedByItsOwnLauncherStartedAgain)
{
	VProcessLauncher launcher;
	launcher.SetWaitClosingChildProcess(GetParam().waitLimit);
	const int pid = StartAndStop(launcher);
	ASSERT_GT(pid, 0);
	ChildWatchdog watchdog(pid);
	EXPECT_FALSE(launcher.IsRunning());
	::kill(pid, SIGCONT);
	ASSERT_TRUE(WaitUntil([pid] { return ProcessState(pid) == 'Z' || ProcessState(pid) == 0; }));

	// The launcher runs a second child; the first is gone, the status is the second's.
	launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"exit 4\""));
	ASSERT_EQ(launcher.Start(), 0);
	EXPECT_TRUE(WaitUntil([pid] { return ProcessState(pid) == 0; })) << "state " << ProcessState(pid);
	EXPECT_TRUE(WaitUntil([&] { return !launcher.IsRunning(); }));
	launcher.Shutdown(false);
	EXPECT_EQ(launcher.GetExitStatus(), 4);
	EXPECT_EQ(ZombieChildren().count(pid), 0u);
	EXPECT_FALSE(watchdog.Fired());
}

INSTANTIATE_TEST_SUITE_P(Waiter, LauncherStoppedChild,
						 ::testing::Values(WaiterCase{"WithWaiter", INT_MAX}, WaiterCase{"WithoutWaiter", 0}),
						 [](const ::testing::TestParamInfo<WaiterCase>& inInfo) { return std::string(inInfo.param.name); });

// Once IsRunning answered false for a stopped child, nothing the launcher does waits for the
// child: neither its destruction, nor its next start, nor a gentle Shutdown; the child stays
// stopped until the test continues it, after the call, and is reaped once it ends. Each waiter
// setting (none, without limit, with a time limit), on the main task and on a plain thread.
TEST(LauncherStoppedChild, NothingWaitsForAChildLetGo)
{
	enum class Call
	{
		kDelete,
		kStartAgain,
		kShutdown
	};
	const auto run = [](Call inCall, int inLimit) {
		SCOPED_TRACE("call " + std::to_string(int(inCall)) + " limit " + std::to_string(inLimit));
		auto* launcher = new VProcessLauncher;
		launcher->SetWaitClosingChildProcess(inLimit);
		const int pid = StartAndStop(*launcher);
		ASSERT_GT(pid, 0);
		ChildWatchdog watchdog(pid);
		EXPECT_FALSE(launcher->IsRunning());
		if (inCall == Call::kDelete)
		{
			delete launcher;
			launcher = nullptr;
		}
		else if (inCall == Call::kStartAgain)
		{
			launcher->CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"exit 4\""));
			EXPECT_EQ(launcher->Start(), 0);
		}
		else
			EXPECT_EQ(launcher->Shutdown(false), VE_OK);
		// The call returned with the child still stopped: it did not wait for it.
		EXPECT_EQ(ProcessState(pid), 'T');
		EXPECT_FALSE(watchdog.Fired());

		// Continued, its input closed, the child ends and is reaped: by the waiter, or else by a
		// later start.
		::kill(pid, SIGCONT);
		SeeReapedOnceEnded(pid, inLimit != 0);
		EXPECT_FALSE(watchdog.Fired());
		if (launcher == nullptr)
			return;
		if (inCall == Call::kStartAgain)
		{
			launcher->Shutdown(false);
			EXPECT_EQ(launcher->GetExitStatus(), 4);
		}
		else
			EXPECT_EQ(launcher->GetExitStatus(), 7);
		delete launcher;
	};
	for (bool onPlainThread : {false, true})
	{
		for (Call call : {Call::kDelete, Call::kStartAgain, Call::kShutdown})
		{
			for (int limit : {INT_MAX, 60000, 0})
			{
				if (onPlainThread)
					std::thread(run, call, limit).join();
				else
					run(call, limit);
			}
		}
	}
}

TEST(LauncherStoppedChild, ForcedShutdownEndsAStoppedChild)
{
	for (int limit : {INT_MAX, 0})
	{
		VProcessLauncher launcher;
		launcher.SetWaitClosingChildProcess(limit);
		launcher.CreateArgumentsFromFullCommandLine(VString("sleep 30"));
		ASSERT_EQ(launcher.Start(), 0);
		const int pid = launcher.GetPid();
		ChildWatchdog watchdog(pid);
		::kill(pid, SIGSTOP);
		ASSERT_TRUE(WaitUntil([pid] { return ProcessState(pid) == 'T'; }));
		// A stopped child acts on no signal but SIGKILL until it is continued.
		launcher.Shutdown(true);
		EXPECT_EQ(ProcessState(pid), 0) << "limit " << limit;
		EXPECT_EQ(launcher.GetExitStatus(), -127) << "limit " << limit;
		EXPECT_FALSE(watchdog.Fired()) << "limit " << limit;
		EXPECT_FALSE(launcher.IsRunning());
	}
}

} // namespace
} // namespace plim::test
