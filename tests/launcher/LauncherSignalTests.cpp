// A child starts with the signal mask of the thread that launched it and with the signals its
// parent ignores still ignored (SIGPIPE apart), although the launch blocks every signal while the
// child shares the parent's memory.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "VProcessLauncher.h"

namespace plim::test
{
namespace
{

std::string StatusLine(const std::string& inText, const std::string& inKey)
{
	const size_t start = inText.find(inKey + ":");
	if (start == std::string::npos)
		return std::string();
	return inText.substr(start, inText.find('\n', start) - start);
}

std::string OwnStatus()
{
	std::ifstream in("/proc/thread-self/status");
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LauncherSignals, ChildGetsTheCallersMaskAndIgnoredSignals)
{
	sigset_t blocked, previous;
	sigemptyset(&blocked);
	sigaddset(&blocked, SIGUSR2);
	ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
	struct sigaction ignore = {}, previousAction = {}, byDefault = {}, previousPipe = {};
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGURG, &ignore, &previousAction), 0);
	// SIGPIPE, which the child always gets at its default action, is at it here too, whatever
	// the test was started with.
	byDefault.sa_handler = SIG_DFL;
	ASSERT_EQ(sigaction(SIGPIPE, &byDefault, &previousPipe), 0);

	VProcessLauncher::Buffer output;
	int status = -1;
	const uint32 result = VProcessLauncher::ExecuteCommandLine(VString("/bin/grep -E \"^Sig(Blk|Ign):\" /proc/self/status"),
															   0, nullptr, &output, nullptr, nullptr, nullptr, &status);
	const std::string own = OwnStatus();
	sigaction(SIGPIPE, &previousPipe, nullptr);
	sigaction(SIGURG, &previousAction, nullptr);
	pthread_sigmask(SIG_SETMASK, &previous, nullptr);

	ASSERT_EQ(result, 0u);
	EXPECT_EQ(status, 0);
	const std::string child(static_cast<const char*>(output.GetDataPtr()), output.GetDataSize());
	EXPECT_EQ(StatusLine(child, "SigBlk"), StatusLine(own, "SigBlk"));
	EXPECT_EQ(StatusLine(child, "SigIgn"), StatusLine(own, "SigIgn"));
	// The mask holds the signal asked for, not every signal as during the launch.
	const std::string line = StatusLine(child, "SigBlk");
	ASSERT_GT(line.size(), 8u) << child;
	const unsigned long long mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
	EXPECT_NE(mask & (1ull << (SIGUSR2 - 1)), 0u);
	EXPECT_EQ(mask & (1ull << (SIGTERM - 1)), 0u);
}

TEST(LauncherSignals, IgnoredSigpipeIsGivenBackItsDefaultAction)
{
	// A caller that ignores SIGPIPE to see failed writes as errors: its child must still end at
	// a write into a closed pipe. Another ignored signal stays ignored.
	struct sigaction ignore = {}, previousPipe = {}, previousUrgent = {};
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);
	ASSERT_EQ(sigaction(SIGURG, &ignore, &previousUrgent), 0);
	VProcessLauncher::Buffer output;
	int status = -1;
	const uint32 result = VProcessLauncher::ExecuteCommandLine(VString("/bin/grep -E \"^SigIgn:\" /proc/self/status"),
															   0, nullptr, &output, nullptr, nullptr, nullptr, &status);
	sigaction(SIGURG, &previousUrgent, nullptr);
	sigaction(SIGPIPE, &previousPipe, nullptr);

	ASSERT_EQ(result, 0u);
	const std::string line = StatusLine(std::string(static_cast<const char*>(output.GetDataPtr()), output.GetDataSize()), "SigIgn");
	ASSERT_GT(line.size(), 8u);
	const unsigned long long ignored = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
	EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
	EXPECT_NE(ignored & (1ull << (SIGURG - 1)), 0u);
}

} // namespace
} // namespace plim::test
