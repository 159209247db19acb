#pragma once
// Helpers of the updater tests: a temporary folder, sample application bundles whose program
// writes its version and arguments to a file, and a run of the built updater as a child process
// with its output and exit code.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VFilePath.h"
#include "VString.h"

namespace updatertest
{

// The forced failure that tells a run its file system cannot exchange: the exchange (the only
// call on the install place's path with its final slash) fails with EINVAL, once, and the run
// swaps by two renames.
inline const std::string kNoExchange = "rename:1:1:22:/My App.app/";

// Polls inCondition every 10 ms for up to inMs milliseconds; its last answer.
template <typename Condition>
bool WaitUntil(Condition inCondition, int inMs)
{
	for (int waited = 0; waited < inMs && !inCondition(); waited += 10)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	return inCondition();
}

// The folder path of a POSIX path, given with or without its trailing '/'.
inline plim::VFilePath FolderPath(const std::string& inPosix)
{
	const std::string folder = inPosix.back() == '/' ? inPosix : inPosix + "/";
	plim::VString text;
	text.FromBlock(folder.data(), folder.size(), plim::VTC_UTF_8);
	return plim::VFilePath(text, plim::FilePathStyle_Posix);
}

std::string ReadFile(const std::string& inPath);
void WriteFile(const std::string& inPath, const std::string& inContent, unsigned inMode = 0644);
bool Exists(const std::string& inPath);
std::vector<std::string> ListFolder(const std::string& inPath);

// Every item of a tree by relative path: kind, mode and content (a link by its text, never
// followed). Empty when the root is no folder.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::string& inRoot);

// The built updater bundle (beside the test executable).
std::string UpdaterBundle();
std::string UpdaterExecutable();
// The test variant of the updater (UpdaterFaults.app), which arms forced failures from its
// environment.
std::string FaultUpdaterExecutable();
// A copy of the bundle of inExecutable (by default the built updater) in inFolder (made when
// missing), with modes that let every user read and run it, and the copy's executable; empty
// when the copy fails. A test that runs the updater as another user runs this copy: the build's
// own folder may lie where that user cannot reach it (under a home of mode 0700).
std::string UpdaterExecutableForAnyUser(const std::string& inFolder, const std::string& inExecutable = UpdaterExecutable());

struct RunResult
{
	int fExitCode = -1;
	std::string fStdout;
	std::string fStderr;
};

// This process's environment with the extra entries ("NAME=value") after it; an extra entry
// replaces an inherited one of the same name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& inExtra);

// The argument and environment arrays of an execve: the program, then the arguments; this
// process's environment merged with the extra entries. The arrays point into the object.
class ExecArrays
{
public:
	ExecArrays(const std::string& inProgram, const std::vector<std::string>& inArguments,
	           const std::vector<std::string>& inExtraEnvironment);
	ExecArrays(const ExecArrays&) = delete;
	ExecArrays& operator=(const ExecArrays&) = delete;

	char* const* Argv() const { return fArgv.data(); }
	char* const* Envp() const { return fEnvp.data(); }

private:
	std::vector<std::string> fArguments;
	std::vector<std::string> fEnvironment;
	std::vector<char*> fArgv;
	std::vector<char*> fEnvp;
};

// Runs the program with the arguments and the extra environment ("NAME=value"), in inFolder.
// outPid, when given, receives the child's pid as soon as it is started (for another thread).
RunResult RunProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
              const std::vector<std::string>& inEnvironment = {}, const std::string& inFolder = std::string(),
              std::atomic<int>* outPid = nullptr);

// Waits up to inMs for a file to exist.
bool WaitForFile(const std::string& inPath, int inMs);
// Waits up to inMs for the process (its pid read at each look: 0 until it is started) to be
// stopped by a signal.
bool WaitForStop(const std::atomic<int>& inPid, int inMs);

// A mount namespace of its own, held by a child process until the object goes, with the mounts
// asked for made in it, in order: a file system of fFileSystem's type ("tmpfs", "overlay", with
// fOptions as its data; "ext4" from the device fSource) or, without a type, a bind mount of
// fSource at fTarget (a folder onto itself makes it a mount root); the folders of fThenMake are
// made in the new mount. Only the programs run in it (Run, through nsenter) see them; the test
// reaches its files through View. Made only where the process may mount (root): IsReady tells.
class MountNamespace
{
public:
	struct Mount
	{
		std::string fSource;
		std::string fTarget;
		const char* fFileSystem = nullptr;
		std::string fOptions{};
		std::vector<std::string> fThenMake{};
	};
	explicit MountNamespace(const std::vector<Mount>& inMounts);
	~MountNamespace();
	MountNamespace(const MountNamespace&) = delete;
	MountNamespace& operator=(const MountNamespace&) = delete;

	bool IsReady() const { return fReady; }
	// inPath as the namespace sees it, for this process.
	std::string View(const std::string& inPath) const;
	RunResult Run(const std::string& inProgram, const std::vector<std::string>& inArguments,
	              const std::vector<std::string>& inEnvironment = {}, const std::string& inFolder = std::string(),
	              std::atomic<int>* outPid = nullptr) const;

private:
	pid_t fChild = -1;
	int fHold = -1;
	bool fReady = false;
};

class TempFolder : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// A bundle whose executable "app" writes "<version>|<arg1>|<arg2>..." to inProof.
	void MakeApp(const std::string& inBundle, const std::string& inVersion, const std::string& inProof,
	             const std::string& inExecutableName = "app");
	// Mounts a 1 MiB volume at fRoot/small holding a 1.0 "My App.app" (proving its start in
	// inProof), with the volume's Trash folder names taken by files, and gives the environment of
	// a run whose home Trash lies under a data folder that is a file: no Trash takes that
	// application's backup. False (nothing mounted) without the right to mount.
	bool MountVolumeThatNoTrashServes(const std::string& inProof, std::string& outInstalled,
	                                  std::vector<std::string>& outEnvironment);

	std::string fRoot;
};

// An installed "My App.app" 1.0 and an up-to-date 2.0 under "new/", both proving their start in
// one proof file, and the environment of a headless run whose Trash lies in the folder.
class TwoVersionsFolder : public TempFolder
{
protected:
	void SetUp() override;

	std::string fOld, fNew, fProof;
	std::vector<std::string> fEnvironment;
};

} // namespace updatertest
