// The process shell in a whole program (tests/shell/child), started through the launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "VError.h"
#include "VProcessLauncher.h"
#include "VSleepNotifier.h"
#include "VTask.h"

namespace plim::test
{
namespace
{

class ShellEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString("ShellTests"));
	}
	void TearDown() override
	{
		VErrorProcessLink::Detach();
		VTaskMgr::sInstance.KillAllTasks(2000);
		VTaskMgr::DeInit();
	}
};
[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new ShellEnvironment);

struct Outcome
{
	std::string out;
	int status = -999;
	std::chrono::milliseconds afterSignal{0};
};

// Runs the child with the arguments; once it printed READY, sends the signals in order, each
// after the previous output settled.
Outcome RunChild(const std::string& inArguments, std::vector<int> inSignals = {})
{
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString((std::string(PLIM_SHELL_CHILD) + " " + inArguments).c_str()));
	Outcome outcome;
	if (launcher.Start() != 0)
		return outcome;
	launcher.CloseStandardInput();
	char block[1024];
	auto signalled = std::chrono::steady_clock::now();
	size_t nextSignal = 0;
	for (;;)
	{
		const int ready = launcher.WaitForData();
		long count = launcher.ReadFromChild(block, sizeof(block));
		if (count > 0)
			outcome.out.append(block, size_t(count));
		if (count < 0 && (ready & 2) == 0)
			break;
		long errCount = launcher.ReadErrorFromChild(block, sizeof(block));
		if (errCount > 0)
			outcome.out.append(block, size_t(errCount));
		if (count < 0 && errCount < 0)
			break;
		if (nextSignal < inSignals.size() && outcome.out.find("READY\n") != std::string::npos)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			signalled = std::chrono::steady_clock::now();
			SignalProcess(launcher.GetPid(), inSignals[nextSignal++]);
		}
		if (count < 0)
			launcher.WaitForData();
	}
	launcher.Shutdown();
	outcome.afterSignal =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
	outcome.status = launcher.GetExitStatus();
	return outcome;
}

TEST(Shell, ParserGetsTheArgumentsWithoutPsnAndItsAnswerGivesTheExitCode)
{
	struct Case
	{
		const char* arguments;
		const char* expected;
		int status;
	};
	const Case cases[] = {
		{"parse 2 -psn_0_1234 keep", "ARG parse\nARG 2\nARG keep\n", 0},
		{"parse 5 x-psn_ -psn_", "ARG parse\nARG 5\nARG x-psn_\n", 1},
		{"parse 1", "ARG parse\nARG 1\n", 1},
	};
	for (const Case& c : cases)
	{
		const Outcome outcome = RunChild(c.arguments);
		EXPECT_EQ(outcome.out, c.expected) << c.arguments;
		EXPECT_EQ(outcome.status, c.status) << c.arguments;
	}
}

TEST(Shell, QuitSignalsEndTheMessageLoop)
{
	const Outcome interrupted = RunChild("run", {kSignalInterrupt});
	EXPECT_EQ(interrupted.out, "READY\n\n (ctrl-c has been received - quit)\n\nLOOP ENDED\n");
	EXPECT_EQ(interrupted.status, 0);
	// The loop has no end of its own: ending at all shows the signal ended it. The bound only
	// catches a loop that notices the quit late (it is wide, for loaded sanitizer runs).
	EXPECT_LT(interrupted.afterSignal.count(), 20000);

	for (int signal : {kSignalTerm, kSignalQuit})
	{
		const Outcome outcome = RunChild("run", {signal});
		EXPECT_EQ(outcome.out, "READY\nLOOP ENDED\n") << signal;
		EXPECT_EQ(outcome.status, 0) << signal;
	}
}

TEST(Shell, SecondQuitSignalTakesTheDefaultAction)
{
	const Outcome outcome = RunChild("slowquit", {kSignalQuit, kSignalQuit});
	EXPECT_EQ(outcome.out.rfind("READY\n", 0), 0u);
	EXPECT_EQ(outcome.status, -127);
	EXPECT_LT(outcome.afterSignal.count(), 4000);
}

// A quit that a signal began finishes before the shell goes, and once it is gone the handlers
// do nothing.
TEST(Shell, QuitSignalsDoNothingOnceTheShellIsGone)
{
	const Outcome outcome = RunChild("teardown");
	EXPECT_EQ(outcome.out, "QUIT SAW THE SHELL ALIVE\nAFTER\n");
	EXPECT_EQ(outcome.status, 0);
}

// Quit signals taken by two threads at once, from before the loop until after the shell is
// destroyed, end the loop once and nothing else, and never race (the child runs under the
// sanitizers of the build, whose reports would show in its output).
TEST(Shell, QuitSignalsOnTwoThreadsAtOnceWhileTheShellGoes)
{
	const Outcome outcome = RunChild("storm");
	EXPECT_EQ(outcome.out, "READY\nLOOP ENDED\nLAST " + std::to_string(kSignalTerm) + "\n");
	EXPECT_EQ(outcome.status, 0);
}

class CountingHandler : public VObject, public VSleepNotifier::ISleepHandler
{
public:
	explicit CountingHandler(VSleepNotifier* inNotifier = nullptr) : fNotifier(inNotifier) {}
	void OnSleepNotification() override
	{
		++fSleeps;
		if (fNotifier != nullptr)
			fNotifier->UnregisterSleepHandler(this);
	}
	void OnWakeUp() override { ++fWakes; }
	VString GetInfoTag() override { return VString("Counting"); }
	int fSleeps = 0;
	int fWakes = 0;
	VSleepNotifier* fNotifier;
};

TEST(SleepNotifier, DispatchReachesEachHandlerOnceAndHandlersMayLeave)
{
	VSleepNotifier notifier;
	EXPECT_EQ(notifier.Init(), VE_OK);
	EXPECT_EQ(notifier.RegisterSleepHandler(nullptr), VE_INVALID_PARAMETER);
	EXPECT_EQ(notifier.UnregisterSleepHandler(nullptr), VE_INVALID_PARAMETER);

	CountingHandler* steady = new CountingHandler;
	CountingHandler* leaving = new CountingHandler(&notifier);
	notifier.RegisterSleepHandler(steady);
	notifier.RegisterSleepHandler(steady);
	notifier.RegisterSleepHandler(leaving);
	EXPECT_EQ(steady->GetRefCount(), 2);
	CountingHandler* stranger = new CountingHandler;
	EXPECT_EQ(notifier.UnregisterSleepHandler(stranger), VE_OK);
	EXPECT_EQ(stranger->GetRefCount(), 1);
	stranger->Release();

	notifier.HaveSleepNotification();
	notifier.HaveSleepNotification();
	notifier.HaveWakeupNotification();
	EXPECT_EQ(steady->fSleeps, 2);
	EXPECT_EQ(steady->fWakes, 1);
	EXPECT_EQ(leaving->fSleeps, 1);
	EXPECT_EQ(leaving->fWakes, 0);
	EXPECT_EQ(leaving->GetRefCount(), 1);

	notifier.UnregisterSleepHandlers();
	EXPECT_EQ(steady->GetRefCount(), 1);
	steady->Release();
	leaving->Release();
}

// A handler that takes itself off its notifier when it goes, as a handler owned by the notifier
// alone does; one may register a further handler as it goes.
class LeavingHandler : public VObject, public VSleepNotifier::ISleepHandler
{
public:
	LeavingHandler(VSleepNotifier* inNotifier, int* ioGone, int* ioReleases, VSleepNotifier::ISleepHandler* inNext = nullptr)
		: fNotifier(inNotifier), fGone(ioGone), fReleases(ioReleases), fNext(inNext)
	{
	}
	int32 Release(const char* inDebugInfo = nullptr) const override
	{
		++*fReleases;
		return IRefCountable::Release(inDebugInfo);
	}
	~LeavingHandler() override
	{
		++*fGone;
		fNotifier->UnregisterSleepHandler(this);
		if (fNext != nullptr)
		{
			fNotifier->RegisterSleepHandler(fNext);
			fNext->Release();
		}
	}
	void OnSleepNotification() override {}
	void OnWakeUp() override {}
	VString GetInfoTag() override { return VString("Leaving"); }

private:
	VSleepNotifier* fNotifier;
	int* fGone;
	int* fReleases;
	VSleepNotifier::ISleepHandler* fNext;
};

// Each handler is released once, none while the set is walked, and the notifier ends empty,
// though the handlers' own destructors take themselves off it or register another.
TEST(SleepNotifier, HandlersThatLeaveAsTheyGoAreEachReleasedOnce)
{
	VSleepNotifier notifier;
	int gone = 0;
	int releases = 0;
	// The notifier's reference is the only one each of these has.
	for (int i = 0; i < 4; ++i)
	{
		LeavingHandler* handler = new LeavingHandler(&notifier, &gone, &releases);
		notifier.RegisterSleepHandler(handler);
		handler->Release();
	}
	CountingHandler* kept = new CountingHandler;
	notifier.RegisterSleepHandler(kept);
	LeavingHandler* chaining =
		new LeavingHandler(&notifier, &gone, &releases, new LeavingHandler(&notifier, &gone, &releases));
	notifier.RegisterSleepHandler(chaining);
	chaining->Release();
	EXPECT_EQ(releases, 5);

	EXPECT_EQ(notifier.UnregisterSleepHandlers(), VE_OK);
	EXPECT_EQ(gone, 6);
	// The notifier's own release of each, and the chained one's creator handing it over.
	EXPECT_EQ(releases, 5 + 6 + 1);
	EXPECT_EQ(kept->GetRefCount(), 1);
	notifier.HaveSleepNotification();
	EXPECT_EQ(kept->fSleeps, 0);
	kept->Release();
}

// At exit the process shell deletes its notifier with such handlers still registered (the child
// reports how many went, and would end on a signal or a sanitizer's report).
TEST(SleepNotifier, ShellAtExitReleasesHandlersThatLeaveAsTheyGo)
{
	const Outcome outcome = RunChild("sleephandlers");
	EXPECT_EQ(outcome.out, "HANDLERS REGISTERED 3\nHANDLERS GONE 3, RELEASED 6 TIMES\n");
	EXPECT_EQ(outcome.status, 0);
}

} // namespace
} // namespace plim::test
