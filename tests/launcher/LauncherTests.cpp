// The child-process launcher on real children: /bin/sh, cat, env, sleep.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LauncherTestSupport.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VFilePath.h"
#include "VProcessLauncher.h"
#include "VTask.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

// Brings up the task manager and then the error link once, before the first test, and takes them
// down in the reverse order after the last.
class LauncherEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		// A failed assertion returns from SetUp at once, so the error link is not attached without
		// a task manager, and GoogleTest then runs no test.
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString("LauncherTests"));
	}
	void TearDown() override
	{
		VErrorProcessLink::Detach();
		VTaskMgr::sInstance.KillAllTasks(2000);
		VTaskMgr::DeInit();
	}
};
// Registered while statics are initialised, before the tests are run. GoogleTest owns the object
// and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new LauncherEnvironment);

using Buffer = VProcessLauncher::Buffer;

struct ChildRun
{
	// What the call itself answered: 0 when the program was started, even if a signal killed it
	// later, and 0xFFFFFFFF when it could not start.
	uint32 result = 0;
	// No child can end with -999, so this value left in place shows that no exit status was
	// stored.
	int status = -999;
	std::string out;
	std::string err;
};

// Runs one command line to its end and gathers all it left. An input buffer is passed even when it
// is empty; a null environment lets the child inherit this process's own.
ChildRun Execute(const std::string& inLine, const std::string& inInput = std::string(),
			EnvironmentVariables* inEnvironment = nullptr)
{
	Buffer input, output, error;
	input.PutData(inInput.data(), inInput.size());
	ChildRun run;
	run.result = VProcessLauncher::ExecuteCommandLine(VString(inLine.c_str()), 0, &input, &output, &error,
													  inEnvironment, nullptr, &run.status);
	run.out = Text(output);
	run.err = Text(error);
	return run;
}

bool ProcessExists(int inPid)
{
	// Signal 0 delivers nothing and only checks the pid. A refusal other than ESRCH still means
	// the process exists, and so does a zombie: the answer turns false only once the child has
	// been reaped.
	return ::kill(inPid, 0) == 0 || errno != ESRCH;
}

// A temporary folder, removed with everything in it.
struct TempFolder
{
	TempFolder()
	{
		// mkdtemp writes the final name over the X's, so the pattern must be a writable array.
		char pattern[] = "/tmp/plim-launcher-XXXXXX";
		fPath = ::mkdtemp(pattern);
	}
	~TempFolder() { fs::remove_all(fPath); }
	void WriteScript(const std::string& inName, const std::string& inBody) const
	{
		const fs::path path = fs::path(fPath) / inName;
		// The temporary stream closes at the end of this statement. The script is then complete
		// and no longer open for writing, which Linux would refuse to execute.
		std::ofstream(path) << "#!/bin/sh\n" << inBody << "\n";
		::chmod(path.c_str(), 0755);
	}
	std::string fPath;
};

TEST(Launcher, CommandLineSplitsOnSpacesQuotesAndBackslashes)
{
	struct Case
	{
		const char* line;
		std::vector<std::string> arguments;
	};
	// A quote opens a quoted part only at the start of an argument: mid"dle quote" gives mid"dle
	// and quote". A quote left open runs to the end of the line, and a run of spaces makes no
	// empty arguments.
	const Case cases[] = {
		{"open -a \"/Applications/My App.app\" --args --headless",
		 {"open", "-a", "/Applications/My App.app", "--args", "--headless"}},
		{"  a   b  ", {"a", "b"}},
		{"'one two' \"three\"", {"one two", "three"}},
		{"a\\ b c\\\\d", {"a b", "c\\d"}},
		{"\"say \\\"hi\\\"\" x", {"say \"hi\"", "x"}},
		{"'unterminated rest", {"unterminated rest"}},
		{"mid\"dle quote\"", {"mid\"dle", "quote\""}},
		{"", {}},
	};
	for (const Case& c : cases)
	{
		VProcessLauncher launcher;
		launcher.CreateArgumentsFromFullCommandLine(VString(c.line));
		std::vector<std::string> got;
		for (const VString& argument : launcher.GetArguments())
			got.push_back(ToUTF8(argument));
		EXPECT_EQ(got, c.arguments) << c.line;
	}
	// "open" is found through PATH on this system.
	EXPECT_EQ(ToUTF8(XPosixProcessLauncher::ResolveProgram(VString("sh"))).back(), 'h');
	EXPECT_EQ(ToUTF8(XPosixProcessLauncher::ResolveProgram(VString("sh")))[0], '/');
}

TEST(Launcher, ExitStatusesOfEndedAndKilledChildren)
{
	struct Case
	{
		const char* line;
		int status;
	};
	// 255 is the largest exit code and must not come back as -1. Death by a signal gives -127
	// whichever signal it was, here 9 and TERM.
	const Case cases[] = {
		{"/bin/true", 0},
		{"sh -c 'exit 3'", 3},
		{"sh -c 'exit 255'", 255},
		{"sh -c 'kill -9 $$'", -127},
		{"sh -c 'kill -TERM $$'", -127},
	};
	for (const Case& c : cases)
	{
		const ChildRun run = Execute(c.line);
		EXPECT_EQ(run.result, 0u) << c.line;
		EXPECT_EQ(run.status, c.status) << c.line;
	}
}

TEST(Launcher, PipesCarryInputOutputAndError)
{
	// More than a pipe holds in both directions, so input and output must interleave.
	std::string input;
	for (int i = 0; input.size() < 300000; ++i)
		input += "line " + std::to_string(i) + "\n";
	// A Linux pipe holds 64 KiB by default. If all 300000 bytes were written before any were read,
	// cat would block on its full output, stop reading, and both sides would wait for ever.
	const ChildRun echoed = Execute("cat", input);
	EXPECT_EQ(echoed.status, 0);
	EXPECT_EQ(echoed.out.size(), input.size());
	// Compared inside EXPECT_TRUE, so a mismatch does not print both long texts.
	EXPECT_TRUE(echoed.out == input);

	const ChildRun split = Execute("sh -c 'echo out; echo err >&2; exit 4'");
	EXPECT_EQ(split.out, "out\n");
	EXPECT_EQ(split.err, "err\n");
	EXPECT_EQ(split.status, 4);
}

TEST(Launcher, EnvironmentIsGivenOrInherited)
{
	EnvironmentVariables environment;
	environment[VString("B_NAME")] = VString("two words");
	environment[VString("A_NAME")] = VString("caf\xC3\xA9");
	const ChildRun given = Execute("/usr/bin/env", std::string(), &environment);
	// The exact match shows that a given environment replaces the inherited one entirely. A_NAME
	// comes first although it was added second.
	EXPECT_EQ(given.out, "A_NAME=caf\xC3\xA9\nB_NAME=two words\n");

	::setenv("PLIM_LAUNCHER_INHERITED", "yes", 1);
	const ChildRun inherited = Execute("/usr/bin/env");
	::unsetenv("PLIM_LAUNCHER_INHERITED");
	EXPECT_NE(inherited.out.find("PLIM_LAUNCHER_INHERITED=yes\n"), std::string::npos);
}

TEST(Launcher, MissingProgramFailsWithTheChildsMessage)
{
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("/nonexistent/program arg"));
	EXPECT_EQ(launcher.Start(), -1);
	std::string err;
	char block[256];
	for (;;)
	{
		// The answer is not needed: the read below returns a negative count at the end of the
		// stream, and a count of 0 just appends nothing.
		launcher.WaitForData();
		const long count = launcher.ReadErrorFromChild(block, sizeof(block));
		if (count < 0)
			break;
		err.append(block, size_t(count));
	}
	const std::string expected = "********** XPosixProcessLauncher::Start/fork() -> child -> Error: [/nonexistent/program] "
								 "execve/execv failed (No such file or directory)\n";
	launcher.Shutdown();
#if defined(__SANITIZE_THREAD__)
	// ThreadSanitizer's own exit report (and exit code) follows in the forked child.
	EXPECT_EQ(err.substr(0, expected.size()), expected);
#else
	EXPECT_EQ(err, expected);
	EXPECT_EQ(launcher.GetExitStatus(), 1);
#endif

	EXPECT_EQ(Execute("plim-no-such-program-anywhere").result, 0xFFFFFFFFu);
}

TEST(Launcher, BareNameIsNeverTakenFromTheCurrentFolder)
{
	TempFolder first, second, current;
	first.WriteScript("probe", "echo first");
	second.WriteScript("probe", "echo second");
	second.WriteScript("only", "echo only-second");
	current.WriteScript("probe", "echo current");
	// If this ls ever ran it would leave the file "ran", whose absence is checked at the end.
	current.WriteScript("ls", "touch " + current.fPath + "/ran");

	struct Case
	{
		const char* name;
		std::string firstFolder;
		std::string path;
		std::string expected;
	};
	// For "only", the empty entries of the path are skipped, the first folder lacks the program
	// and the second has it. An entry "." is skipped too. A name with a slash comes back
	// unchanged, even though no sub/probe exists.
	const Case cases[] = {
		{"probe", first.fPath, second.fPath, first.fPath + "/probe"},
		{"probe", "", second.fPath, second.fPath + "/probe"},
		{"only", first.fPath, ":" + first.fPath + "::" + second.fPath, second.fPath + "/only"},
		{"probe", "", "", ""},
		{"probe", "", ":.:", ""},
		{"sub/probe", first.fPath, second.fPath, "sub/probe"},
	};
	// The current folder belongs to the whole process, so it is put back before the last checks.
	// The checks in between are EXPECTs, which do not return early and skip that.
	const fs::path saved = fs::current_path();
	fs::current_path(current.fPath);
	for (const Case& c : cases)
		EXPECT_EQ(FindProgram(c.name, c.firstFolder, c.path), c.expected) << c.name << " " << c.path;

	// A program named like a system one in the current folder is never run, even with an
	// empty PATH entry.
	const char* oldPath = std::getenv("PATH");
	// Copied, because the setenv that follows may invalidate the pointer getenv gave.
	const std::string savedPath = oldPath != nullptr ? oldPath : "";
	::setenv("PATH", (":" + savedPath).c_str(), 1);
	const ChildRun listed = Execute("ls /");
	const ChildRun probe = Execute("probe");
	::setenv("PATH", savedPath.c_str(), 1);
	fs::current_path(saved);
	EXPECT_EQ(listed.status, 0);
	EXPECT_NE(listed.out.find("usr\n"), std::string::npos);
	EXPECT_FALSE(fs::exists(current.fPath + "/ran"));
	EXPECT_EQ(probe.result, 0xFFFFFFFFu);
}

TEST(Launcher, TimeLimitKillsTheChildAndShutdownReportsIt)
{
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("sleep 10"));
	launcher.SetWaitClosingChildProcess(500);
	const auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(launcher.Start(), 0);
	// Installed after Start, so that the error read below is one left during Shutdown.
	StErrorContextInstaller context;
	launcher.Shutdown();
	const auto elapsed = std::chrono::steady_clock::now() - start;
	// Shutdown waits for the child, which the limit ends after about 0.5 s; without the limit this
	// would take the full 10 s.
	EXPECT_LT(elapsed, std::chrono::seconds(5));
	EXPECT_EQ(context.GetLastError(), MakeKernelError(8));
	EXPECT_EQ(launcher.GetExitStatus(), -127);
	EXPECT_FALSE(launcher.IsRunning());
}

TEST(Launcher, ForcedShutdownEndsAChildWithoutLimit)
{
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("sleep 30"));
	ASSERT_EQ(launcher.Start(), 0);
	const int pid = launcher.GetPid();
	EXPECT_TRUE(launcher.IsRunning());
	launcher.Shutdown(true);
	EXPECT_FALSE(launcher.IsRunning());
	EXPECT_EQ(launcher.GetExitStatus(), -127);
	// Shows that the child was reaped as well as killed, since a zombie would still count as
	// existing.
	EXPECT_FALSE(ProcessExists(pid));
}

TEST(Launcher, GentleShutdownLeavesTheChildToBeReapedByALaterStart)
{
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("sleep 0.3"));
	// With 0 nothing waits for the child in the background, so it stays a zombie after its 0.3 s
	// until another launcher starts.
	launcher.SetWaitClosingChildProcess(0);
	ASSERT_EQ(launcher.Start(), 0);
	const int pid = launcher.GetPid();
	launcher.Shutdown(false);
	EXPECT_FALSE(launcher.IsRunning());
	EXPECT_TRUE(ProcessExists(pid));
	std::this_thread::sleep_for(std::chrono::milliseconds(600));
	EXPECT_TRUE(ProcessExists(pid)); // a zombie until someone reaps it
	EXPECT_EQ(Execute("/bin/true").status, 0);
	EXPECT_FALSE(ProcessExists(pid));
}

TEST(Launcher, WritingToAChildThatClosedItsInputFailsWithoutSigpipe)
{
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("sh -c 'exec 0<&-; sleep 1'"));
	ASSERT_EQ(launcher.Start(), 0);
	// Gives the shell time to close its input. It then sleeps for a second, so the write meets a
	// living child with no reader on the pipe.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	const char data[] = "data";
	EXPECT_EQ(launcher.WriteToChild(data, 4, false), -1);
	EXPECT_EQ(launcher.WriteToChild(nullptr, 4, false), -1);
	launcher.Shutdown(true);
}

TEST(Launcher, KillRefusesPidsThatNameGroupsOrEveryProcess)
{
	// To kill(), 0 names the caller's own group, -1 every process it may signal, and lower values
	// the group of the negated number. Passing these on could end the test run itself.
	for (int pid : {0, -1, -2, INT_MIN})
		EXPECT_FALSE(VProcessLauncher::KillProcess(pid)) << pid;
	// SignalProcess returns the error number itself. With signal 0 nothing would be delivered even
	// if the pid were let through.
	EXPECT_EQ(SignalProcess(0, 0), EINVAL);
	EXPECT_EQ(SignalProcess(-1, 0), EINVAL);

	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("sleep 30"));
	ASSERT_EQ(launcher.Start(), 0);
	EXPECT_TRUE(VProcessLauncher::KillProcess(launcher.GetPid()));
	// Not forced and without a limit: it returns early only because the child has already been
	// killed, and it still collects the status.
	launcher.Shutdown();
	EXPECT_EQ(launcher.GetExitStatus(), -127);
	// A launcher that never started has no group to kill.
	VProcessLauncher idle;
	idle.EnableProcessTreeKill();
	EXPECT_EQ(idle.Shutdown(true, true), VE_OK);
}

TEST(Launcher, WorkingFolderOfTheChild)
{
	TempFolder folder;
	VProcessLauncher::Buffer output;
	VString directory;
	// The folder is given with a trailing slash, while pwd prints it without one.
	VFilePath path(VString((folder.fPath + "/").c_str()), FilePathStyle_Posix);
	path.GetPath(directory);
	int status = -1;
	ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString("pwd"), 0, nullptr, &output, nullptr, nullptr,
												   &directory, &status),
			  0u);
	EXPECT_EQ(Text(output), folder.fPath + "\n");
}

} // namespace
} // namespace plim::test
