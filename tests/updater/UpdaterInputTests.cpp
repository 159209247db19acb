// What the updater is handed from outside: a start with its standard streams closed, a
// client-information file with a byte-order mark or that is no regular file, and bundles whose
// folders or files are symbolic links leading out of them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "MacUtils.h"
#include "UpdaterTestSupport.h"
#include "VFolder.h"

extern char** environ;

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

struct BoundedRun
{
	int fExitCode = -1;
	bool fTimedOut = false;
	std::string fStdout;
};

// Runs the built updater in inFolder and kills it when it has not ended within inLimitMs. With
// inStreamsClosed it starts with descriptors 0, 1 and 2 closed; otherwise standard input and
// error are /dev/null and standard output is collected.
BoundedRun RunUpdaterBounded(const std::vector<std::string>& inArguments, const std::vector<std::string>& inEnvironment,
                             const std::string& inFolder, bool inStreamsClosed, int inLimitMs)
{
	BoundedRun result;
	const ExecArrays exec(UpdaterExecutable(), inArguments, inEnvironment);

	int out[2] = {-1, -1};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (inStreamsClosed)
	{
		for (int fd = 0; fd <= 2; ++fd)
			posix_spawn_file_actions_addclose(&actions, fd);
	}
	else
	{
		if (::pipe2(out, O_CLOEXEC) != 0)
			return result;
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	}
	posix_spawn_file_actions_addchdir_np(&actions, inFolder.c_str());
	pid_t pid = -1;
	const int spawned = ::posix_spawn(&pid, exec.Argv()[0], &actions, nullptr, exec.Argv(), exec.Envp());
	posix_spawn_file_actions_destroy(&actions);
	if (out[1] >= 0)
		::close(out[1]);
	if (spawned != 0)
	{
		if (out[0] >= 0)
			::close(out[0]);
		return result;
	}

	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inLimitMs);
	const auto remaining = [&] {
		return int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
		                                      deadline - std::chrono::steady_clock::now()).count()));
	};
	while (out[0] >= 0 && remaining() > 0)
	{
		pollfd fd{out[0], POLLIN, 0};
		if (::poll(&fd, 1, remaining()) <= 0)
			break;
		char buffer[512];
		const ssize_t got = ::read(out[0], buffer, sizeof(buffer));
		if (got <= 0)
		{
			::close(out[0]);
			out[0] = -1;
		}
		else
			result.fStdout.append(buffer, size_t(got));
	}
	int status = 0;
	while (::waitpid(pid, &status, WNOHANG) == 0)
	{
		if (remaining() == 0)
		{
			result.fTimedOut = true;
			::kill(pid, SIGKILL);
			::waitpid(pid, &status, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	if (out[0] >= 0)
		::close(out[0]);
	if (!result.fTimedOut)
		result.fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

// A file's mode and content, or "missing".
std::string Fingerprint(const std::string& inPath)
{
	struct stat status;
	if (::lstat(inPath.c_str(), &status) != 0)
		return "missing";
	return std::to_string(status.st_mode & 07777) + " " + ReadFile(inPath);
}

class UpdaterInput : public TwoVersionsFolder
{
protected:
	void SetUp() override
	{
		TwoVersionsFolder::SetUp();
		fInfo = fRoot + "/client.json";
	}

	BoundedRun Update(const std::vector<std::string>& inArguments, bool inStreamsClosed = false)
	{
		return RunUpdaterBounded(inArguments, fEnvironment, fRoot, inStreamsClosed, 15000);
	}

	// The installed application still starts and proves which version it is.
	std::string RunInstalled()
	{
		fs::remove(fProof);
		RunResult opened = RunProgram(UpdaterBundle() + "/Contents/MacOS/open", {"-a", fOld});
		EXPECT_EQ(opened.fExitCode, 0) << opened.fStderr;
		return WaitForFile(fProof, 5000) ? ReadFile(fProof) : std::string("<no proof>");
	}

	std::string fInfo;
};

TEST_F(UpdaterInput, ClosedStandardStreamsKeepTheSignalPipeAndTheLogWhole)
{
	// Whatever the process opens first would otherwise take descriptors 0 to 2: the caller's
	// report would land in it, and pointing the streams at /dev/null would close it.
	BoundedRun run = Update({"--caller-log=x", "--log-dir=" + fRoot + "/logs", fOld, fNew}, true);
	ASSERT_FALSE(run.fTimedOut);
	EXPECT_EQ(run.fExitCode, 0);
	const std::vector<std::string> names = ListFolder(fRoot + "/logs");
	ASSERT_EQ(names.size(), 1u);
	std::stringstream log(ReadFile(fRoot + "/logs/" + names[0]));
	std::vector<std::string> lines;
	for (std::string line; std::getline(log, line);)
		lines.push_back(line);
	ASSERT_EQ(lines.size(), 10u) << ReadFile(fRoot + "/logs/" + names[0]);
	EXPECT_NE(lines[1].find("INFO - Waiting for external process to quit"), std::string::npos) << lines[1];
	EXPECT_NE(lines[9].find("INFO - Update successful - "), std::string::npos) << lines[9];
	EXPECT_EQ(RunInstalled(), "2.0");
}

TEST_F(UpdaterInput, ClientInformationWithAByteOrderMarkIsRead)
{
	WriteFile(fInfo, "\xEF\xBB\xBF{\"ServerPlatform\":\"mac\",\"BuildIPAdress\":\"host\"}");
	BoundedRun run = Update({"--client-info=" + fInfo, fOld, fNew});
	ASSERT_FALSE(run.fTimedOut);
	EXPECT_EQ(run.fExitCode, 0);
	EXPECT_NE(ReadFile(fOld + "/Contents/Database/EnginedServer.7Jlink").find("server_path=\"host\""), std::string::npos);
	EXPECT_EQ(RunInstalled(), "2.0");
}

TEST_F(UpdaterInput, ClientInformationThatIsNoRegularFileIsRefusedAtOnce)
{
	// Nobody ever writes into the FIFO: opening it to read must not wait for a writer.
	ASSERT_EQ(::mkfifo(fInfo.c_str(), 0644), 0);
	fs::create_directories(fRoot + "/folder.json");
	for (const std::string& path : {fInfo, fRoot + "/folder.json"})
	{
		const auto start = std::chrono::steady_clock::now();
		BoundedRun run = Update({"--caller-log=x", "--client-info=" + path, fOld, fNew});
		ASSERT_FALSE(run.fTimedOut) << path;
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << path;
		EXPECT_EQ(run.fExitCode, 2) << path;
		EXPECT_EQ(run.fStdout, "") << "the caller is not told to quit: " << path;
	}
	EXPECT_FALSE(Exists(fNew + "/Contents/Database"));
	EXPECT_EQ(RunInstalled(), "1.0");
}

TEST_F(UpdaterInput, LinksInTheUpToDateBundleAreNeverFollowed)
{
	// Each case puts a link in the bundle to a place outside that holds what the customisation
	// writes or changes; the place must stay as it was, and the run fail before the swap.
	struct LinkCase
	{
		const char* fLinkInBundle;
		const char* fOutside; // a folder, or a file when it names one
		const char* fOutsideFile;
	};
	const LinkCase cases[] = {
	    {"/Contents/MacOS", "/outside-macos", "/outside-macos/app"},
	    {"/Contents/Database", "/outside-db", "/outside-db/EnginedServer.7Jlink"},
	    {"/Contents/Database/EnginedServer.7Jlink", "", "/outside-server-file"},
	    {"/Contents", "/outside-contents", "/outside-contents/Database/EnginedServer.7Jlink"},
	};
	WriteFile(fInfo, R"({"ServerPlatform":"win","BuildIPAdress":"host","BuildIPPort":"1"})");
	for (const LinkCase& c : cases)
	{
		SCOPED_TRACE(c.fLinkInBundle);
		fs::remove_all(fNew);
		MakeApp(fNew, "2.0", fProof);
		::chmod((fNew + "/Contents/MacOS/app").c_str(), 0644);
		const std::string outsideFile = fRoot + c.fOutsideFile;
		const std::string link = fNew + c.fLinkInBundle;
		if (std::string(c.fOutside).empty())
		{
			WriteFile(outsideFile, "outside", 0600);
			fs::create_directories(fs::path(link).parent_path());
			fs::create_symlink(outsideFile, link);
		}
		else
		{
			const std::string outside = fRoot + c.fOutside;
			fs::remove_all(outside);
			if (Exists(link))
				fs::rename(link, outside);
			fs::create_directories(fs::path(outsideFile).parent_path());
			WriteFile(outsideFile, "outside", 0600);
			fs::create_symlink(outside, link);
		}
		const std::string before = Fingerprint(outsideFile);
		const std::vector<std::string> folderBefore = ListFolder(fs::path(outsideFile).parent_path());

		BoundedRun run = Update({"--caller-log=x", "--client-info=" + fInfo, fOld, fNew});
		ASSERT_FALSE(run.fTimedOut);
		EXPECT_EQ(run.fExitCode, 2);
		EXPECT_EQ(run.fStdout, "") << "the caller is not told to quit";
		EXPECT_EQ(Fingerprint(outsideFile), before);
		EXPECT_EQ(ListFolder(fs::path(outsideFile).parent_path()), folderBefore);
		EXPECT_TRUE(fs::is_symlink(link));
		EXPECT_EQ(RunInstalled(), "1.0");
	}
}

TEST_F(UpdaterInput, SavingInfoPlistNeverWritesThroughALink)
{
	// The list file itself a link, and the Contents folder a link: neither target changes, and
	// a list in a bundle without links is still written.
	const std::string outside = fRoot + "/outside.plist";
	const std::string original = ReadFile(fNew + "/Contents/Info.plist");
	WriteFile(outside, original, 0600);
	fs::remove(fNew + "/Contents/Info.plist");
	fs::create_symlink(outside, fNew + "/Contents/Info.plist");
	fs::create_directories(fRoot + "/linked");
	fs::create_symlink(fOld + "/Contents", fRoot + "/linked/Contents");
	const std::string oldList = Fingerprint(fOld + "/Contents/Info.plist");

	void* list = MacUtils::CopyMutableInfoPlist(nullptr);
	MacUtils::SetKeyValueFromBundle(list, plim::VString("CFBundleExecutable"), plim::VString("changed"));
	for (const std::string& bundle : {fNew, fRoot + "/linked"})
	{
		plim::VRefPtr<plim::VFolder> folder(new plim::VFolder(FolderPath(bundle)), true);
		MacUtils::SaveInfoPlist(*folder, list);
	}
	EXPECT_EQ(Fingerprint(outside), "384 " + original);
	EXPECT_TRUE(fs::is_symlink(fNew + "/Contents/Info.plist"));
	EXPECT_EQ(Fingerprint(fOld + "/Contents/Info.plist"), oldList);
	EXPECT_EQ(ListFolder(fOld + "/Contents"), (std::vector<std::string>{"Info.plist", "MacOS", "Resources"}));

	plim::VRefPtr<plim::VFolder> plain(new plim::VFolder(FolderPath(fOld)), true);
	MacUtils::SaveInfoPlist(*plain, list);
	EXPECT_NE(ReadFile(fOld + "/Contents/Info.plist").find("<string>changed</string>"), std::string::npos);
	MacUtils::CloseInfoPList(list);
}

} // namespace
