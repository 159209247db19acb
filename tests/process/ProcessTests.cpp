/*
 * Checks the process object from the folders and version texts it derives from its bundle, through
 * start-up, run and quit, to activity tokens and product folders, and then some system calls. A
 * test builds a TestProcess on the stack and, where it needs the services, calls Init, which sets
 * process-wide state such as VProcess::Get and the task manager's flag. The destructor resets that
 * state, so one process object lives at a time, and inner blocks end one before the next begins or
 * before the reset is checked. The system tests at the end need no process object.
 */
#include "ProcessTestSupport.h"

#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "VDebugMgr.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VFolder.h"
#include "VSystem.h"
#include "VTask.h"

extern char** environ;

namespace plim::test
{

// Removes a folder with its contents. FTW_DEPTH visits the contents before their folder, so remove
// finds each folder empty, and FTW_PHYS takes a symbolic link as an item of its own, so its target
// is left alone. A failed remove returns non-zero, which ends the walk.
void BundleFixture::RemoveTree(const std::string& inPath)
{
	::nftw(
	    inPath.c_str(),
	    [](const char* inItem, const struct stat*, int, struct FTW*) { return ::remove(inItem); }, 16,
	    FTW_DEPTH | FTW_PHYS);
}

namespace
{

// Takes over the caller's reference and releases the folder once its path is read, so a Retain
// call can be passed straight in. A null folder gives a text that can stand in a table of expected
// paths.
std::string PosixPathOfFolder(VFolder* inFolder)
{
	if (inFolder == nullptr)
		return "<null>";
	VString path;
	inFolder->GetPath().GetPosixPath(path);
	inFolder->Release();
	return UTF8(path);
}

// The last error object of the current task's error contexts.
std::string LastErrorParameter(const StErrorContextInstaller& inScope, const char* inName)
{
	// The marker returned without an error keeps that case apart from an error whose parameter is
	// empty.
	VErrorBase* error = inScope.GetContext()->GetLast();
	if (error == nullptr)
		return "<none>";
	VString value;
	error->GetBag()->GetValue(StPackedDictionaryKey(inName), value);
	return UTF8(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bundle folders and product texts

using ProcessBundle = BundleFixture;

TEST_F(ProcessBundle, FolderKindsOfAnExecutableInXApp)
{
	TestProcess process(fExecutable, "X", "1.2.3 build 17.456789");
	// Folder paths end in a slash. The fixture creates neither "Native Components" nor the DTD,
	// XSD, XSL and JSONSchemas folders, so a folder object is expected even where nothing exists
	// on disk; an unknown kind gives null.
	const struct
	{
		uint32 fKind;
		std::string fPath;
	} cases[] = {
	    {kBundleFolder_Executable, fMacOS + "/"},
	    {kBundleFolder_InfoPlist, fContents + "/"},
	    {kBundleFolder_Bundle, fBundle + "/"},
	    {kBundleFolder_Resources, fResources + "/"},
	    {kBundleFolder_NativeComponents, fContents + "/Native Components/"},
	    {kBundleFolder_DTDs, fResources + "/DTD/"},
	    {kBundleFolder_XSDs, fResources + "/XSD/"},
	    {kBundleFolder_XSLs, fResources + "/XSL/"},
	    {kBundleFolder_JSONSchemas, fResources + "/JSONSchemas/"},
	    {FourCC("what"), "<null>"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(PosixPathOfFolder(process.RetainFolder(c.fKind)), c.fPath) << std::hex << c.fKind;

	// The executable's path and its folder.
	VString path;
	// No Init has run: the facts given to the constructor are enough for these paths.
	process.GetExecutableFilePath().GetPosixPath(path);
	EXPECT_EQ(UTF8(path), fExecutable);
	process.GetExecutableFolderPath().GetPosixPath(path);
	EXPECT_EQ(UTF8(path), fMacOS + "/");
}

TEST_F(ProcessBundle, RetainFileLooksInTheFallbackFolderWhenTheFirstLacksIt)
{
	::mkdir((fResources + "/JSONSchemas").c_str(), 0755);
	WriteFile(fResources + "/only-here.txt", "x");
	TestProcess process(fExecutable, "X", "1");
	VRefPtr<VFile> found(process.RetainFile(kBundleFolder_JSONSchemas, VString("only-here.txt"), kBundleFolder_Resources), true);
	ASSERT_NE(found.Get(), nullptr);
	VString foundPath;
	found->GetPath().GetPosixPath(foundPath);
	EXPECT_EQ(UTF8(foundPath), fResources + "/only-here.txt");
	// With 0 as the fallback there is no second folder to look in, so the file in Resources is not
	// found. The next line has a fallback, but the file is in neither folder.
	EXPECT_EQ(process.RetainFile(kBundleFolder_JSONSchemas, VString("only-here.txt"), 0), nullptr);
	EXPECT_EQ(process.RetainFile(kBundleFolder_Resources, VString("missing.txt"), kBundleFolder_Executable), nullptr);
}

TEST(ProcessVersion, TextsOfTheProductVersion)
{
	// The short version is the text before the word "build", the main version ends at the first
	// dot, and the change list is the number after the last dot of the build. So "5.6.7" gives 7,
	// while "88" has no dot and gives 0. Blanks and tabs around the parts are dropped, and "Build"
	// counts as well as "build".
	const struct
	{
		const char* fVersion;
		const char* fShort;
		const char* fMain;
		const char* fBuild;
		int32 fChangeList;
	} cases[] = {
	    {"1.2.3 build 17.456789", "1.2.3", "1", "17.456789", 456789},
	    {"1.2.3", "1.2.3", "1", "", 0},
	    {"  2.0\t Build  5.6.7 ", "2.0", "2", "5.6.7", 7},
	    {"14 build 88", "14", "14", "88", 0},
	    {"", "", "", "", 0},
	};
	for (const auto& c : cases)
	{
		TestProcess process("/nowhere/x", "X", c.fVersion);
		VString text;
		process.GetShortProductVersion(text);
		EXPECT_EQ(UTF8(text), c.fShort) << c.fVersion;
		process.GetMainProductVersion(text);
		EXPECT_EQ(UTF8(text), c.fMain) << c.fVersion;
		process.GetBuildNumber(text);
		EXPECT_EQ(UTF8(text), c.fBuild) << c.fVersion;
		EXPECT_EQ(process.GetChangeListNumber(), c.fChangeList) << c.fVersion;
	}
	TestProcess named("/nowhere/x", "Product", "1");
	EXPECT_EQ(UTF8(named.GetLogSourceIdentifier()), "Product");
	EXPECT_EQ(UTF8(named.GetProductFolderName()), "Product");
}

// ---------------------------------------------------------------------------------------------
// Start-up

TEST_F(ProcessBundle, InitRunsOnceAndStartsTheServices)
{
	{
		TestProcess process(fExecutable, "X", "1");
		// Constructing the object does not publish it; Get returns it only once Init has been
		// called.
		EXPECT_EQ(VProcess::Get(), nullptr);
		ASSERT_TRUE(process.Init(0x50));
		EXPECT_EQ(process.fVersionChecks, 1);
		EXPECT_EQ(process.fCheckedVersion, MAC_10_12);
		EXPECT_EQ(VProcess::Get(), &process);
		EXPECT_TRUE(VTaskMgr::sInstanceInited);
		EXPECT_NE(process.GetLogger(), nullptr);
		EXPECT_NE(process.GetIntlManager(), nullptr);
		EXPECT_TRUE(VDebugMgr::Get()->GetMessagesEnabled());
		EXPECT_TRUE(VProcess::IsRunning());
		EXPECT_FALSE(process.IsFiberMode());

		// A second call gives the first result and does nothing else.
		EXPECT_TRUE(process.Init(0));
		// The count is still 1 although the second call passed other flags: the stored result is
		// returned without a new check.
		EXPECT_EQ(process.fVersionChecks, 1);
		EXPECT_NE(process.GetLogger(), nullptr);

		process.Run();
		EXPECT_EQ(process.fRuns, 1);
		// IsRunning is already true after Init, before Run is called, and turns false by the time
		// Run returns.
		EXPECT_FALSE(VProcess::IsRunning());
	}
	// The closing brace destroyed the process, which withdrew the global pointer, shut the task
	// manager down and disabled the debug messages again.
	EXPECT_EQ(VProcess::Get(), nullptr);
	EXPECT_FALSE(VTaskMgr::sInstanceInited);
	EXPECT_FALSE(VDebugMgr::Get()->GetMessagesEnabled());
}

// A process whose DoRun runs the main task's messages until it is asked to quit.
class LoopingProcess : public TestProcess
{
public:
	using TestProcess::TestProcess;
	void DoRun() override
	{
		++fRuns;
		// The timeout makes the loop look at IsRunning again even when no message arrives.
		while (VProcess::IsRunning())
			VTask::ExecuteMessagesWithTimeout(100, true);
	}
	void DoQuit() override { fQuitWhileRunning = VProcess::IsRunning(); ++fQuits; }
	int fQuits = 0;
	// Starts as true, so the false expected later proves that DoQuit ran and found IsRunning
	// already cleared.
	bool fQuitWhileRunning = true;
};

TEST_F(ProcessBundle, QuitAsynchronouslyFromAnotherTaskEndsTheRun)
{
	LoopingProcess process(fExecutable, "X", "1");
	ASSERT_TRUE(process.Init(0));
	VTask* quitter = new VTask(nullptr, 0, eTaskStylePreemptive, [](VTask*) -> int {
		// Gives the main task time to enter its loop, so that the request arrives during the run.
		VTask::Sleep(50);
		VProcess::Get()->QuitAsynchronously(nullptr);
		return 0;
	});
	ASSERT_TRUE(quitter->Run());
	process.Run();
	EXPECT_EQ(process.fRuns, 1);
	EXPECT_EQ(process.fQuits, 1);
	EXPECT_FALSE(process.fQuitWhileRunning);
	EXPECT_FALSE(VProcess::IsRunning());
	// The task is waited for before its reference is dropped and before the process on the stack
	// goes away.
	EXPECT_TRUE(quitter->WaitForDeath(5000));
	quitter->Release();
}

TEST_F(ProcessBundle, FiberModeComesFromTheInitFlag)
{
	TestProcess process(fExecutable, "X", "1");
	ASSERT_TRUE(process.Init(0x2));
	// 0x2 also makes the main task itself a fiber; the start-up test passes 0x50 and finds fiber
	// mode off.
	EXPECT_TRUE(process.IsFiberMode());
	ASSERT_NE(VTask::GetCurrent(), nullptr);
	EXPECT_TRUE(VTask::GetCurrent()->IsFiber());
}

TEST_F(ProcessBundle, FailedVersionCheckFailsInitOnceAndWritesTheAlertToStderr)
{
	TestProcess process(fExecutable, "X", "1");
	process.fFailVersionCheck = true;
	::testing::internal::CaptureStderr();
	EXPECT_FALSE(process.Init(0x50));
	const std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Initialization failed"), std::string::npos) << err;
	EXPECT_NE(err.find("This application needs at least OS X 10.12"), std::string::npos) << err;
	// The process is published even though its check failed, but the task manager was not started.
	// The second Init returns the stored failure, so the count stays at 1.
	EXPECT_EQ(VProcess::Get(), &process);
	EXPECT_FALSE(VTaskMgr::sInstanceInited);
	EXPECT_FALSE(process.Init(0x50));
	EXPECT_EQ(process.fVersionChecks, 1);
	// Run does nothing when no main task could start.
	process.Run();
	EXPECT_EQ(process.fRuns, 0);
}

TEST_F(ProcessBundle, RunAfterAFailedInitPushesKernelError4)
{
	// A definition file of named file systems that cannot be honoured fails the start-up after
	// the task manager exists.
	WriteFile(fResources + "/fileSystems.json", "[]");
	TestProcess process(fExecutable, "X", "1");
	EXPECT_FALSE(process.Init(0x50));
	// Fatal on failure, because the next line needs the main task. Unlike a failed version check,
	// this failure leaves the task manager running, with the cause, error 687, on the main task.
	ASSERT_TRUE(VTaskMgr::sInstanceInited);
	EXPECT_EQ(VTaskMgr::sInstance.GetMainTask()->GetLastError(), MakeKernelError(687));
	EXPECT_EQ(process.GetLogger(), nullptr);
	{
		// Collects what Run pushes, so that the error and its parameter can be read back below.
		StErrorContextInstaller scope(true, true);
		process.Run();
		EXPECT_EQ(scope.GetLastError(), MakeKernelError(4));
		EXPECT_EQ(LastErrorParameter(scope, "p1"), "VApplication::DoInit failed");
	}
	EXPECT_EQ(process.fRuns, 0);
}

TEST_F(ProcessBundle, RunCallsInitItselfWhenNotCalled)
{
	TestProcess process(fExecutable, "X", "1");
	// Run makes up for the missing Init: one version check, one DoRun, and a logger that exists
	// afterwards.
	process.Run();
	EXPECT_EQ(process.fVersionChecks, 1);
	EXPECT_EQ(process.fRuns, 1);
	EXPECT_NE(process.GetLogger(), nullptr);
}

TEST_F(ProcessBundle, CaseCheckPassesThroughTheLookupAndRefusesWithoutIt)
{
	{
		StEnv env("PLIM_CASE_SENSITIVE", nullptr);
		TestProcess process(fExecutable, "X", "1");
		EXPECT_TRUE(process.Init(0));
	}
	{
		StEnv env("PLIM_CASE_SENSITIVE", "1");
		TestProcess process(fExecutable, "X", "1");
		::testing::internal::CaptureStderr();
		EXPECT_FALSE(process.Init(0));
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("Initialization failed"), std::string::npos) << err;
		EXPECT_NE(err.find("Please install the application on a case insensitive file system."), std::string::npos)
		    << err;
		// The refusal comes before the task manager is started, as with a failed version check.
		EXPECT_FALSE(VTaskMgr::sInstanceInited);
	}
	{
		// Without a resources folder neither spelling exists: the check passes.
		StEnv env("PLIM_CASE_SENSITIVE", "1");
		RemoveTree(fResources);
		TestProcess process(fExecutable, "X", "1");
		EXPECT_TRUE(process.Init(0));
	}
}

// ---------------------------------------------------------------------------------------------
// Activity tokens

TEST_F(ProcessBundle, ActivityTokensWhileTasksRunAndForAWhileAfter)
{
	TestProcess process(fExecutable, "X", "1");
	ASSERT_TRUE(process.Init(0));
	// The argument is how far back to look. With 0 only activity going on now counts; with 5000
	// activity that ended shortly before counts too, so after a token is gone the two calls
	// differ.
	EXPECT_FALSE(process.HasSomeActivityTokens(0));
	{
		VRefPtr<VActivityToken> token(new VActivityToken(VString("work")), true);
		EXPECT_TRUE(process.HasSomeActivityTokens(0));
		EXPECT_EQ(UTF8(token->GetName()), "work");
	}
	EXPECT_FALSE(process.HasSomeActivityTokens(0));
	EXPECT_TRUE(process.HasSomeActivityTokens(5000));

	// The lambda captures nothing and runs on another thread, so the flags are static and atomic.
	// The two that are waited on are reset because statics keep their values if the test is
	// repeated.
	static std::atomic<bool> sRelease{false}, sStarted{false}, sSawToken{false};
	sRelease = false;
	sStarted = false;
	VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive, [](VTask*) -> int {
		// Stored before sStarted is set, so the result is there once the waiting loop sees the
		// flag. No token is made here: the running task itself counts as activity.
		sSawToken = VProcess::Get()->HasSomeActivityTokens(0);
		sStarted = true;
		while (!sRelease)
			VTask::Sleep(5);
		return 0;
	});
	ASSERT_TRUE(task->Run());
	while (!sStarted)
		VTask::Sleep(5);
	EXPECT_TRUE(sSawToken);
	EXPECT_TRUE(process.HasSomeActivityTokens(0));
	sRelease = true;
	EXPECT_TRUE(task->WaitForDeath(5000));
	task->Release();
	EXPECT_FALSE(process.HasSomeActivityTokens(0));
	EXPECT_TRUE(process.HasSomeActivityTokens(5000));
}

// ---------------------------------------------------------------------------------------------
// Product folders

TEST_F(ProcessBundle, ProductFoldersArePrivateAndNeverFollowALinkInASharedFolder)
{
	const std::string shared = fRoot + "/shared", user = fRoot + "/user", elsewhere = fRoot + "/elsewhere";
	for (const std::string& folder : {shared, user, elsewhere})
		ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
	::chmod(shared.c_str(), 01777);
	// These two variables decide where the temporary and the per-user product folders lie, so the
	// test works inside its own folder.
	StEnv tmp("TMPDIR", shared.c_str());
	StEnv data("XDG_DATA_HOME", user.c_str());
	TestProcess process(fExecutable, "Prod", "1");
	ASSERT_TRUE(process.Init(0));

	// With false an absent folder gives null and is not made; with true it is created, with mode
	// 0700. Masking with 07777 leaves the file type out of the comparison.
	EXPECT_EQ(process.RetainProductSystemFolder(ESystemFolderKind_UserAppSupport, false), nullptr);
	EXPECT_EQ(PosixPathOfFolder(process.RetainProductSystemFolder(ESystemFolderKind_UserAppSupport, true)),
	          user + "/Prod/");
	struct stat st;
	ASSERT_EQ(::stat((user + "/Prod").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);

	// A link planted in the shared folder is not used: the per-user folder is the answer.
	ASSERT_EQ(::symlink(elsewhere.c_str(), (shared + "/Prod").c_str()), 0);
	EXPECT_EQ(PosixPathOfFolder(process.RetainProductSystemFolder(ESystemFolderKind_Temporary, true)), user + "/Prod/");
	// Without leave to create, the link gives null, not even the per-user folder that exists by
	// now.
	EXPECT_EQ(process.RetainProductSystemFolder(ESystemFolderKind_Temporary, false), nullptr);

	// Without the link, the folder is made in the shared folder, for this user only.
	::unlink((shared + "/Prod").c_str());
	EXPECT_EQ(PosixPathOfFolder(process.RetainProductSystemFolder(ESystemFolderKind_Temporary, true)),
	          shared + "/Prod/");
	// lstat looks at the entry itself, so a link to a folder would not pass as one.
	ASSERT_EQ(::lstat((shared + "/Prod").c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// ---------------------------------------------------------------------------------------------
// System services on the process's behalf

TEST(ProcessSystem, KillProcessRefusesUnsafeIds)
{
	// To kill, 0 means the caller's own process group. Values above INT_MAX turn negative as a
	// pid_t: 0xFFFFFFFF becomes -1, which addresses every process the caller may signal. The last
	// entry is the test's own process.
	const uint32 refused[] = {0, uint32(INT_MAX) + 1u, 0xFFFFFFFFu, uint32(::getpid())};
	for (uint32 pid : refused)
		EXPECT_FALSE(VSystem::KillProcess(pid)) << pid;

	const pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		::pause();
		::_exit(0);
	}
	EXPECT_TRUE(VSystem::KillProcess(uint32(child)));
	int status = 0;
	// Reaps the child, and its status shows that a signal ended it rather than the _exit after
	// pause.
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ProcessSystem, SearchExecutablePathSkipsEmptyEntriesAndNeverOverflows)
{
	char pattern[] = "/tmp/plim_search_XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	const std::string folder = pattern;
	WriteFile(folder + "/plimtool", "#!/bin/sh\n");
	::chmod((folder + "/plimtool").c_str(), 0755);
	WriteFile(folder + "/plaintext", "x");
	::chmod((folder + "/plaintext").c_str(), 0644);
	char oldCwd[4096];
	ASSERT_NE(::getcwd(oldCwd, sizeof(oldCwd)), nullptr);
	// The tool now lies in the current folder, so a search that read an empty PATH entry as that
	// folder would find it and fail the check below.
	ASSERT_EQ(::chdir(folder.c_str()), 0);

	VFilePath path;
	{
		// Empty entries never mean the current folder.
		StEnv env("PATH", "::/nonexistent:");
		EXPECT_FALSE(VSystem::SearchExecutablePath(VString("plimtool"), path));
		EXPECT_TRUE(path.IsEmpty());
	}
	{
		StEnv env("PATH", (":" + folder + "/").c_str());
		ASSERT_TRUE(VSystem::SearchExecutablePath(VString("plimtool"), path));
		VString posix;
		path.GetPosixPath(posix);
		// The slash that ends the PATH entry is not doubled in the result.
		EXPECT_EQ(UTF8(posix), folder + "/plimtool");
	}
	// By path: canonical, and only when executable.
	ASSERT_TRUE(VSystem::SearchExecutablePath(FromUTF8(folder + "/./plimtool"), path));
	VString posix;
	path.GetPosixPath(posix);
	EXPECT_EQ(UTF8(posix), folder + "/plimtool");
	EXPECT_FALSE(VSystem::SearchExecutablePath(FromUTF8(folder + "/plaintext"), path));
	// The failed lookup empties the path that the successful one before it had filled.
	EXPECT_TRUE(path.IsEmpty());
	// A path far longer than any buffer is refused, not copied.
	std::string longPath = "/";
	while (longPath.size() < 3 * 4096)
		longPath += "abcdefghij/";
	// The loop stops at exactly 12288 characters, 1 plus 1117 pieces of 11, so with the "x" the
	// path has 12289, over three times Linux's PATH_MAX of 4096.
	EXPECT_FALSE(VSystem::SearchExecutablePath(FromUTF8(longPath + "x"), path));

	// Going back comes before the removal, or the later tests would run in a folder that no longer
	// exists.
	ASSERT_EQ(::chdir(oldCwd), 0);
	BundleFixture::RemoveTree(folder);
}

TEST(ProcessSystem, VirtualAllocAtAHintNeverReplacesAMapping)
{
	const size_t page = VSystem::GetVMPageSize();
	void* taken = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(taken, MAP_FAILED);
	// A fresh anonymous page is all zeros, so this pattern would be lost if the allocation
	// replaced the mapping.
	std::memset(taken, 0x5A, page);
	EXPECT_EQ(VSystem::VirtualAlloc(page, taken), nullptr);
	EXPECT_EQ(static_cast<unsigned char*>(taken)[page - 1], 0x5A);
	::munmap(taken, page);
}

TEST(ProcessSystem, NetworkRatesOverNoTimeAreSkipped)
{
	// Two calls within the same millisecond give no rate rather than a division by zero.
	std::vector<double> rates;
	// Calls in a tight loop make it likely that two fall within one millisecond. isfinite rejects
	// infinity as well as the NaN of zero divided by zero.
	for (int i = 0; i < 50; ++i)
	{
		VSystem::GetInOutNetworkStats(rates);
		for (double rate : rates)
			EXPECT_TRUE(std::isfinite(rate)) << rate;
	}
}

} // namespace plim::test
