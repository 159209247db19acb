// What a caller hands the updater besides the two bundles: a report pipe whose reader is gone,
// bundle paths spelled with "." or ".." steps, and an install folder the user may write but not
// read. Each run is the built updater as a child process, bounded in time.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "UpdaterTestSupport.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

// The user the updater runs as when an unprivileged one is needed and the tests run as root.
constexpr uid_t kUnprivilegedId = 65534;

struct CallerRun
{
	int fExitCode = -1;
	bool fTimedOut = false;
};

// Runs the built updater in inFolder with SIGPIPE at its default action, standard input and
// error on /dev/null and standard output on inStdout (/dev/null when -1); as inUser when it is
// not -1 (the tests then run as root), from a copy in inFolder that user can reach. Killed when it
// has not ended within inLimitMs.
CallerRun RunUpdaterForCaller(const std::vector<std::string>& inArguments, const std::vector<std::string>& inEnvironment,
                              const std::string& inFolder, int inStdout, int inUser, int inLimitMs)
{
	CallerRun result;
	const std::string program = inUser >= 0 ? UpdaterExecutableForAnyUser(inFolder + "/updater") : UpdaterExecutable();
	if (program.empty())
		return result;
	const ExecArrays exec(program, inArguments, inEnvironment);
	const pid_t pid = ::fork();
	if (pid < 0)
		return result;
	if (pid == 0)
	{
		// Only async-signal-safe calls between the fork and the exec.
		::signal(SIGPIPE, SIG_DFL);
		const int null = ::open("/dev/null", O_RDWR);
		::dup2(null, 0);
		::dup2(inStdout >= 0 ? inStdout : null, 1);
		::dup2(null, 2);
		if (inUser >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(inUser)) != 0 || ::setuid(uid_t(inUser)) != 0))
			::_exit(126);
		if (::chdir(inFolder.c_str()) != 0)
			::_exit(126);
		::execve(exec.Argv()[0], exec.Argv(), exec.Envp());
		::_exit(127);
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inLimitMs);
	int status = 0;
	while (::waitpid(pid, &status, WNOHANG) == 0)
	{
		if (std::chrono::steady_clock::now() >= deadline)
		{
			result.fTimedOut = true;
			::kill(pid, SIGKILL);
			::waitpid(pid, &status, 0);
			return result;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	result.fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

// Every log file of a folder, one after the other.
std::string ReadCallerLogs(const std::string& inFolder)
{
	std::string log;
	for (const std::string& name : ListFolder(inFolder))
		log += ReadFile(inFolder + "/" + name);
	return log;
}

// The installed application 1.0 in apps/, a folder of its own, and the up-to-date 2.0 in new/:
// a path that names the folder above the application names apps/, never the test's folder.
class UpdaterCaller : public TempFolder
{
protected:
	void SetUp() override
	{
		TempFolder::SetUp();
		fApps = fRoot + "/apps";
		fOld = fApps + "/Sample.app";
		fNew = fRoot + "/new/Sample.app";
		fProof = fRoot + "/proof.txt";
		fLogs = fRoot + "/logs";
		MakeApp(fOld, "1.0", fProof);
		MakeApp(fNew, "2.0", fProof);
		WriteFile(fApps + "/Other.app/Contents/Resources/data.txt", "another application\n");
		fEnvironment = {"XDG_DATA_HOME=" + fRoot + "/xdg", "PLIM_NO_DIALOGS=1"};
	}

	CallerRun Update(const std::vector<std::string>& inArguments, int inStdout = -1, int inUser = -1)
	{
		std::vector<std::string> arguments{"--log-dir=" + fLogs, "--restart-headless"};
		arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
		return RunUpdaterForCaller(arguments, fEnvironment, fRoot, inStdout, inUser, 30000);
	}

	std::string fApps, fOld, fNew, fProof, fLogs;
	std::vector<std::string> fEnvironment;
};

TEST_F(UpdaterCaller, ReportToAReaderThatIsGoneNeitherEndsTheRunNorReachesTheRestartedApplication)
{
	// The restarted application proves which signals it starts with ignored.
	WriteFile(fNew + "/Contents/MacOS/app",
	          "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"" + fProof + ".tmp\"\nmv \"" + fProof +
	              ".tmp\" \"" + fProof + "\"\n",
	          0755);
	int report[2];
	ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
	::close(report[0]);
	const CallerRun run = Update({"--caller-log=1", fOld, fNew}, report[1]);
	::close(report[1]);

	ASSERT_FALSE(run.fTimedOut);
	EXPECT_EQ(run.fExitCode, 0);
	const std::string log = ReadCallerLogs(fLogs);
	EXPECT_NE(log.find("Update successful"), std::string::npos) << log;
	EXPECT_NE(log.find("The caller could not be told \"waitquit\" (Broken pipe)"), std::string::npos) << log;
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	ASSERT_TRUE(WaitForFile(fProof, 5000)) << "the updated application did not start";
	const unsigned long long ignored = std::stoull(ReadFile(fProof), nullptr, 16);
	EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is ignored in the restarted application";
}

TEST_F(UpdaterCaller, BundlePathWithADotOrDotDotStepIsRefusedBeforeAnythingChanges)
{
	const std::string cases[][2] = {
	    {fOld + "/..", fNew},                     // names apps/, every application in it
	    {fApps + "/./Sample.app", fNew},
	    {fApps + "/../apps/Sample.app/", fNew},
	    {fOld, fNew + "/."},
	    {fOld, fRoot + "/new/../new/Sample.app"},
	};
	for (const auto& [outdated, upToDate] : cases)
	{
		SCOPED_TRACE(outdated + " <- " + upToDate);
		int report[2];
		ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
		const CallerRun run = Update({"--caller-log=1", outdated, upToDate}, report[1]);
		::close(report[1]);
		char told[64];
		const ssize_t got = ::read(report[0], told, sizeof(told));
		::close(report[0]);
		ASSERT_FALSE(run.fTimedOut);
		EXPECT_EQ(run.fExitCode, 2);
		EXPECT_EQ(got, 0) << "the caller was told to quit";
		const std::string log = ReadCallerLogs(fLogs);
		EXPECT_NE(log.find("'.' or '..'"), std::string::npos) << log;
		EXPECT_EQ(log.find("Update successful"), std::string::npos) << log;
		std::error_code error;
		fs::remove_all(fLogs, error);
	}
	EXPECT_EQ(ListFolder(fApps), (std::vector<std::string>{"Other.app", "Sample.app"}));
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 1.0\n");
	EXPECT_EQ(ReadFile(fNew + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	EXPECT_FALSE(Exists(fRoot + "/xdg"));
}

TEST_F(UpdaterCaller, InstallFolderThatCannotBeReadSaysWhyItCannotBeLocked)
{
	// A folder the user may write and search but not list. Root reads any folder, so as root the
	// run is made by an unprivileged user who owns the whole fixture.
	const int user = ::geteuid() == 0 ? int(kUnprivilegedId) : -1;
	if (user >= 0)
	{
		ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
		for (const auto& entry : fs::recursive_directory_iterator(fRoot))
			ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId), 0);
		ASSERT_EQ(::chown(fRoot.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
	}
	ASSERT_EQ(::chmod(fApps.c_str(), 0300), 0);
	const CallerRun run = Update({fOld, fNew}, -1, user);
	ASSERT_EQ(::chmod(fApps.c_str(), 0755), 0);

	ASSERT_FALSE(run.fTimedOut);
	EXPECT_EQ(run.fExitCode, 2);
	const std::string log = ReadCallerLogs(fLogs);
	EXPECT_NE(log.find("could not be opened to lock it against other updates: Permission denied"), std::string::npos) << log;
	EXPECT_EQ(log.find("Another update is under way"), std::string::npos) << log;
	EXPECT_EQ(ListFolder(fApps), (std::vector<std::string>{"Other.app", "Sample.app"}));
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 1.0\n");
}

} // namespace
