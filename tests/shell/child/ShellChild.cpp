// A command-line program on the process shell, run by the shell tests. Its first argument
// chooses what it does:
//   parse <code> ... - prints every argument the parser gets ("ARG <text>"), answers <code>
//   run              - prints "READY", runs the default message loop, prints "LOOP ENDED"
//   slowquit         - as run, then sleeps 5 s in DoQuit (time for a second SIGQUIT)
//   teardown         - sends itself SIGTERM and destroys the shell while the quit it asks for
//                      is under way ("QUIT SAW THE SHELL ALIVE" or "... FREED"), then sends
//                      itself SIGINT and SIGTERM once the shell is gone and prints "AFTER"
//   storm            - as run, while two threads take SIGTERM at once, over and over, from
//                      before the loop until after the shell is destroyed; then prints
//                      "LAST <signal>", the last quit signal marked
//   sleephandlers    - registers three sleep handlers whose destructors take themselves off the
//                      notifier, leaves them to the shell's end, then prints "HANDLERS GONE <n>,
//                      RELEASED <n> TIMES"
// A refused start exits with the shell's exit code.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <pthread.h>

#include "QuitSignals.h"
#include "VCommandLineParser.h"
#include "VProcessIPC.h"
#include "VSleepNotifier.h"
#include "VTextConverter.h"
#include "../../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;

namespace
{

// The teardown mode's meeting points: the quit the signal asked for has begun, the shell's
// memory has been given back, the quit has ended.
std::atomic<bool> sTeardownMode{false};
std::atomic<bool> sQuitBegun{false};
std::atomic<bool> sShellFreed{false};
std::atomic<bool> sQuitEnded{false};

// The storm mode's signals: a sender gives SIGTERM to two threads that only wait, in pairs, so
// that their handlers run at the same time.
class SignalStorm
{
public:
	void Start()
	{
		fFirst = std::thread([this] { Idle(); });
		fSecond = std::thread([this] { Idle(); });
		fSender = std::thread([this] {
			while (!fStop)
			{
				::pthread_kill(fFirst.native_handle(), SIGTERM);
				::pthread_kill(fSecond.native_handle(), SIGTERM);
				++fRounds;
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			}
		});
	}
	// Until that many pairs have been sent in all (10 s at most).
	void WaitRounds(int inCount) const
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (fRounds < inCount && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	void Stop()
	{
		fStop = true;
		for (std::thread* thread : {&fSender, &fFirst, &fSecond})
			if (thread->joinable())
				thread->join();
	}

private:
	void Idle() const
	{
		while (!fStop)
			std::this_thread::sleep_for(std::chrono::microseconds(200));
	}

	std::atomic<bool> fStop{false};
	std::atomic<int> fRounds{0};
	std::thread fFirst;
	std::thread fSecond;
	std::thread fSender;
};
SignalStorm sStorm;
constexpr int kStormRounds = 200;

bool WaitFor(const std::atomic<bool>& inFlag, std::chrono::milliseconds inLimit)
{
	const auto deadline = std::chrono::steady_clock::now() + inLimit;
	while (!inFlag && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	return inFlag;
}

// The sleep handlers gone and the releases they received, and a handler that takes itself off
// the notifier in its destructor.
std::atomic<int> sHandlersGone{0};
std::atomic<int> sHandlerReleases{0};
class LeavingHandler : public VObject, public VSleepNotifier::ISleepHandler
{
public:
	explicit LeavingHandler(VSleepNotifier* inNotifier) : fNotifier(inNotifier) {}
	int32 Release(const char* inDebugInfo = nullptr) const override
	{
		++sHandlerReleases;
		return IRefCountable::Release(inDebugInfo);
	}
	~LeavingHandler() override
	{
		fNotifier->UnregisterSleepHandler(this);
		++sHandlersGone;
	}
	void OnSleepNotification() override {}
	void OnWakeUp() override {}
	VString GetInfoTag() override { return VString("Leaving"); }

private:
	VSleepNotifier* fNotifier;
};

class ShellChild : public VProcessIPC
{
public:
	static void* operator new(std::size_t inSize) { return ::operator new(inSize); }
	static void operator delete(void* inBlock)
	{
		::operator delete(inBlock);
		sShellFreed = true;
	}

	// In the teardown mode the quit waits a while for the shell to be freed under it; the shell
	// must not go before the quit it is running ends.
	void QuitAsynchronously(const VString* inReason) override
	{
		if (!sTeardownMode)
		{
			VProcessIPC::QuitAsynchronously(inReason);
			return;
		}
		sQuitBegun = true;
		if (WaitFor(sShellFreed, std::chrono::milliseconds(300)))
			std::printf("QUIT SAW THE SHELL FREED\n");
		else
		{
			VProcessIPC::QuitAsynchronously(inReason);
			std::printf("QUIT SAW THE SHELL ALIVE\n");
		}
		std::fflush(stdout);
		sQuitEnded = true;
	}

	int DoParseCommandLine(VCommandLineParser&) override
	{
		const std::vector<VString> arguments = BuildArgumentList(sProcessCommandLineArgc, sProcessCommandLineArgv);
		fMode = arguments.size() > 1 ? UTF8(arguments[1]) : std::string();
		if (fMode != "parse")
			return 0;
		for (size_t i = 1; i < arguments.size(); ++i)
			std::printf("ARG %s\n", UTF8(arguments[i]).c_str());
		std::fflush(stdout);
		return arguments.size() > 2 ? std::atoi(UTF8(arguments[2]).c_str()) : 0;
	}
	void DoRun() override
	{
		if (fMode == "sleephandlers")
		{
			VSleepNotifier* notifier = VSleepNotifier::Instance();
			int registered = 0;
			for (int i = 0; i < 3 && notifier != nullptr; ++i)
			{
				LeavingHandler* handler = new LeavingHandler(notifier);
				if (notifier->RegisterSleepHandler(handler) == VE_OK)
					++registered;
				handler->Release();
			}
			std::printf("HANDLERS REGISTERED %d\n", registered);
			std::fflush(stdout);
			return;
		}
		if (fMode == "storm")
		{
			sStorm.Start();
			sStorm.WaitRounds(kStormRounds);
		}
		std::printf("READY\n");
		std::fflush(stdout);
		VProcessIPC::DoRun();
		std::printf("LOOP ENDED\n");
		std::fflush(stdout);
	}
	void DoQuit() override
	{
		if (fMode == "slowquit")
			std::this_thread::sleep_for(std::chrono::seconds(5));
	}

private:
	std::string fMode;
};

} // namespace

int main(int argc, char** argv)
{
	sProcessCommandLineArgc = argc;
	sProcessCommandLineArgv = argv;
	int code = 0;
	if (argc > 1 && std::string(argv[1]) == "teardown")
	{
		sTeardownMode = true;
		ShellChild* process = new ShellChild;
		if (!process->Init(0))
			return process->GetExitCode();
		std::raise(SIGTERM);
		if (!WaitFor(sQuitBegun, std::chrono::seconds(5)))
			std::printf("NO QUIT\n");
		delete process;
		WaitFor(sQuitEnded, std::chrono::seconds(5));
		// The handlers stay installed and do nothing now: no notice, no quit, no end.
		std::raise(SIGINT);
		std::raise(SIGTERM);
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::printf("AFTER\n");
		return 0;
	}
	{
		ShellChild process;
		if (process.Init(0))
			process.Run();
		else
			code = process.GetExitCode();
	}
	if (argc > 1 && std::string(argv[1]) == "sleephandlers")
		std::printf("HANDLERS GONE %d, RELEASED %d TIMES\n", sHandlersGone.load(), sHandlerReleases.load());
	if (argc > 1 && std::string(argv[1]) == "storm")
	{
		// The shell is gone while the signals go on coming.
		sStorm.WaitRounds(2 * kStormRounds);
		sStorm.Stop();
		std::printf("LAST %d\n", LastQuitSignal());
	}
	return code;
}
