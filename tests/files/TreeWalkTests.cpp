// The tree walks of the copy and the deletes when the tree changes under them: an item swapped
// between the walk's check and its use (a folder for a link, a file for a fifo), a target that
// appears just before the copy creates it, a folder that cannot be listed, and a replacing copy
// whose old tree cannot be deleted. The changes are made from the walk hook, at the exact step.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "FileTestSupport.h"
#include "PlatformTestSupport.h"
#include "VErrorContext.h"
#include "VFolder.h"
#include "XMacFile.h"

using namespace plim;
using namespace platformtest;

namespace
{

// Runs inAction once, when the walk reaches inStep on inPath.
struct HookAction
{
	WalkStep fStep;
	std::string fPath;
	std::function<void()> fAction;
};
HookAction sAction;
std::atomic<bool> sFired{false};

void RunHook(WalkStep inStep, const char* inPath)
{
	std::string path = inPath != nullptr ? inPath : "";
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	if (inStep == sAction.fStep && path == sAction.fPath && !sFired.exchange(true))
		sAction.fAction();
}

class TreeWalk : public TempTree
{
protected:
	void TearDown() override
	{
		SetWalkHook(nullptr);
		SetFaultObserver(nullptr);
		DisarmAllFaults();
		TempTree::TearDown();
	}
	void OnStep(WalkStep inStep, const std::string& inRelative, std::function<void()> inAction)
	{
		sAction = HookAction{inStep, Path(inRelative), std::move(inAction)};
		sFired = false;
		SetWalkHook(RunHook);
	}
	VRefPtr<VFolder> Folder(const std::string& inRelative) const
	{
		return VRefPtr<VFolder>(new VFolder(Text(Path(inRelative) + "/"), FilePathStyle_Posix), true);
	}
	// inBeforeDelete (may be empty) runs before each delete.
	std::string MovedFolderFailures(const std::function<void()>& inBeforeDelete = {});
	// A folder outside the tree being walked, whose content must survive.
	void MakeOutside()
	{
		MakeFolder("outside");
		MakeFile("outside/secret.txt", "secret");
	}
};

TEST_F(TreeWalk, CopyNeverFollowsAFolderSwappedForALink)
{
	MakeOutside();
	MakeFolder("A/sub");
	MakeFile("A/sub/own.txt", "own");
	OnStep(WalkStep::CopyItem, "A/sub", [this] {
		std::filesystem::rename(Path("A/sub"), Path("moved"));
		::symlink(Path("outside").c_str(), Path("A/sub").c_str());
	});
	EXPECT_NE(CopyTree(Path("A").c_str(), Path("B").c_str()), 0);
	EXPECT_TRUE(sFired);
	EXPECT_FALSE(Exists(Path("B/sub/secret.txt")));
	EXPECT_FALSE(Exists(Path("B")));
	EXPECT_EQ(ReadFile(Path("outside/secret.txt")), "secret");
}

TEST_F(TreeWalk, MergeCopyNeverFollowsAFolderSwappedForALink)
{
	MakeOutside();
	// Without overwrite the subfolder is merged item by item; with it, the whole-folder copy is
	// tried first and the item-by-item one follows its failure.
	for (const unsigned options : {0u, unsigned(FileCopyOptions_Overwrite)})
	{
		SCOPED_TRACE(options);
		std::filesystem::remove_all(Path("A"));
		std::filesystem::remove_all(Path("moved"));
		std::filesystem::remove_all(Path("Dest"));
		MakeFolder("A/sub");
		MakeFile("A/sub/own.txt", "own");
		MakeFolder("Dest");
		OnStep(WalkStep::CopyItem, "A/sub", [this] {
			std::filesystem::rename(Path("A/sub"), Path("moved"));
			::symlink(Path("outside").c_str(), Path("A/sub").c_str());
		});
		StErrorContextInstaller context;
		EXPECT_EQ(Folder("A")->CopyContentsTo(*Folder("Dest"), options), filetest::Kernel(605));
		EXPECT_TRUE(sFired);
		EXPECT_FALSE(Exists(Path("Dest/sub/secret.txt")));
		EXPECT_EQ(ReadFile(Path("outside/secret.txt")), "secret");
	}
}

TEST_F(TreeWalk, CopyOfAFileSwappedForAFifoFailsAtOnce)
{
	MakeFolder("A");
	MakeFile("A/data", "content");
	OnStep(WalkStep::CopyItem, "A/data", [this] {
		::unlink(Path("A/data").c_str());
		::mkfifo(Path("A/data").c_str(), 0600);
	});
	// A copy that opened the fifo blocking would wait for a writer: this one comes after two
	// seconds and ends such a wait, so the test stays bounded either way.
	std::atomic<bool> done{false};
	std::thread writer([&] {
		for (int i = 0; i < 200 && !done; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		const int fd = ::open(Path("A/data").c_str(), O_WRONLY | O_NONBLOCK);
		if (fd >= 0)
			::close(fd);
	});
	const auto start = std::chrono::steady_clock::now();
	const int result = CopyTree(Path("A").c_str(), Path("B").c_str());
	const auto elapsed = std::chrono::steady_clock::now() - start;
	done = true;
	writer.join();
	EXPECT_EQ(result, ENOTSUP);
	EXPECT_LT(elapsed, std::chrono::seconds(1));
	EXPECT_FALSE(Exists(Path("B")));
}

TEST_F(TreeWalk, CopyLeavesATargetThatAppearedBeforeItsCreation)
{
	MakeFolder("A");
	MakeFile("A/a.txt", "a");
	OnStep(WalkStep::CreateTarget, "B", [this] {
		MakeFolder("B");
		MakeFile("B/theirs.txt", "theirs");
	});
	EXPECT_EQ(CopyTree(Path("A").c_str(), Path("B").c_str()), EEXIST);
	EXPECT_TRUE(sFired);
	EXPECT_EQ(ReadFile(Path("B/theirs.txt")), "theirs");
	EXPECT_FALSE(Exists(Path("B/a.txt")));
}

TEST_F(TreeWalk, RecursiveDeleteNeverEntersAFolderSwappedForALink)
{
	MakeOutside();
	MakeFolder("T/sub");
	MakeFile("T/sub/own.txt", "own");
	MakeFile("T/top.txt", "top");
	OnStep(WalkStep::DeleteItem, "T/sub", [this] {
		std::filesystem::rename(Path("T/sub"), Path("moved"));
		::symlink(Path("outside").c_str(), Path("T/sub").c_str());
	});
	{
		StErrorContextInstaller context;
		Folder("T")->Delete(true);
	}
	EXPECT_TRUE(sFired);
	EXPECT_EQ(ReadFile(Path("outside/secret.txt")), "secret");
}

TEST_F(TreeWalk, ReplacingCopyReportsAnUndeletableOldTreeApart)
{
	MakeFolder("New.app/Contents");
	MakeFile("New.app/Contents/new.txt", "new");
	MakeFolder("Old.app/Contents");
	MakeFile("Old.app/Contents/old.txt", "old");
	ArmFault(FaultPoint::Remove, 1, 0, EIO, ".plimcopy");
	std::string leftover;
	EXPECT_EQ(CopyTreeReplacing(Path("New.app").c_str(), Path("Old.app").c_str(), &leftover), 0);
	DisarmAllFaults();
	EXPECT_EQ(ReadFile(Path("Old.app/Contents/new.txt")), "new");
	ASSERT_FALSE(leftover.empty());
	EXPECT_NE(leftover.find(".Old.app.plimcopy-"), std::string::npos);
	EXPECT_EQ(ReadFile(leftover + "/Contents/old.txt"), "old");

	// A replacement whose old tree goes reports no leftover.
	MakeFolder("Other.app");
	EXPECT_EQ(CopyTreeReplacing(Path("New.app").c_str(), Path("Other.app").c_str(), &leftover), 0);
	EXPECT_TRUE(leftover.empty());
}

TEST_F(TreeWalk, FolderCopyFailsWhenAFolderCannotBeListed)
{
	MakeFolder("A.app/Contents/Secret");
	MakeFile("A.app/Contents/Secret/key.txt", "key");
	MakeFile("A.app/Contents/Info.plist", "<plist/>");
	MakeFolder("Dest");
	// As root a folder without rights is still read: the listing is failed instead.
	ArmFault(FaultPoint::ReadFolder, 1, 0, EACCES, "Secret");
	StErrorContextInstaller context;
	VRefPtr<VFolder> destination = Folder("Dest");
	// Overwrite: the whole-folder copy, then the item-by-item one; without: item by item.
	for (const unsigned options : {unsigned(FileCopyOptions_Overwrite), 0u})
	{
		SCOPED_TRACE(options);
		EXPECT_NE(Folder("A.app")->CopyTo(*destination, nullptr, options), VE_OK);
		EXPECT_NE(context.GetLastError(), VE_OK);
		std::filesystem::remove_all(Path("Dest/A.app"));
	}
}

// Emptying a folder: only a missing folder, or a link, has nothing to delete; a file where the
// folder is named, or on the way to it, is an error and stays.
TEST_F(TreeWalk, EmptyingAFolderNamedByAFileFails)
{
	MakeFile("file", "kept");
	MakeFolder("folder");
	MakeFile("folder/inner.txt", "kept");
	ASSERT_EQ(::symlink("folder", Path("link").c_str()), 0);
	const struct
	{
		const char* fPath;
		int fResult;
	} cases[] = {
		{"file", ENOTDIR},
		{"file/", ENOTDIR},
		{"file/below", ENOTDIR},
		{"missing", 0},
		{"missing/below", 0},
		{"link", 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fPath);
		EXPECT_EQ(DeleteFolderContents(Path(c.fPath).c_str(), true, nullptr, nullptr, nullptr), c.fResult);
	}
	EXPECT_EQ(ReadFile(Path("file")), "kept");
	EXPECT_EQ(ReadFile(Path("folder/inner.txt")), "kept");
}

// A chain 16 deep, each level with a read-only file; while the forced delete is at level 13, a
// folder above it is moved out of the tree: one whose descriptor the walk has closed (levels 1
// and 2) or still holds (level 10), before a subfolder's turn or a file's. Level 1 goes to the
// same depth below the tree's parent, so that as many ".." lead from the walk's folder to the
// tree's parent as before. The walk must fail before it removes or unlocks anything more in the
// moved folder. The failures found, one line each.
std::string TreeWalk::MovedFolderFailures(const std::function<void()>& inBeforeDelete)
{
	const struct
	{
		int fMoved;
		const char* fStepAt; // in level 13
	} cases[] = {{1, "l14"}, {1, "f.txt"}, {2, "l14"}, {2, "f.txt"}, {10, "l14"}, {10, "f.txt"}};
	auto levelPath = [](int inLevel) {
		std::string path = "T";
		for (int level = 1; level <= inLevel; ++level)
			path += "/l" + std::to_string(level);
		return path;
	};
	auto listing = [](const std::string& inRoot) {
		std::set<std::string> items;
		std::error_code failed;
		for (std::filesystem::recursive_directory_iterator it(inRoot, failed), end; !failed && it != end; it.increment(failed))
			items.insert(it->path().string().substr(inRoot.size()) + " " + std::to_string(ModeOf(it->path())));
		return items;
	};
	std::string failures;
	for (const auto& item : cases)
	{
		const std::string name = "level " + std::to_string(item.fMoved) + " before " + item.fStepAt + ": ";
		std::error_code ignored;
		std::filesystem::remove_all(Path("T"), ignored);
		std::filesystem::remove_all(Path("outside"), ignored);
		MakeOutside();
		MakeFolder(levelPath(16));
		for (int level = 1; level <= 16; ++level)
		{
			MakeFile(levelPath(level) + "/f.txt", std::to_string(level));
			// Read-only items, which the forced delete unlocks before it removes them.
			::chmod(Path(levelPath(level) + "/f.txt").c_str(), 0444);
		}
		::chmod(Path(levelPath(16)).c_str(), 0555);
		std::set<std::string> moved;
		OnStep(WalkStep::DeleteItem, levelPath(13) + "/" + item.fStepAt, [&] {
			std::filesystem::rename(Path(levelPath(item.fMoved)), Path("outside/X"));
			moved = listing(Path("outside/X"));
		});
		if (inBeforeDelete)
			inBeforeDelete();
		const int err = DeleteTreeForced(Path("T").c_str());
		SetWalkHook(nullptr);
		if (err != EAGAIN)
			failures += name + "the delete gave " + std::to_string(err) + "\n";
		if (!sFired || moved.empty())
			failures += name + "nothing was moved\n";
		if (listing(Path("outside/X")) != moved)
			failures += name + "the walk went on in the moved folder\n";
		if (ReadFile(Path("outside/secret.txt")) != "secret")
			failures += name + "the outside file changed\n";
	}
	return failures;
}

TEST_F(TreeWalk, ForcedDeleteStopsWhenAFolderAboveItLeavesTheTree)
{
	EXPECT_EQ(MovedFolderFailures(), "");
}

TEST_F(TreeWalk, ForcedDeleteStopsWhenAFolderAboveItLeavesTheTreeWithoutWatches)
{
	// Without /proc the folders cannot be watched: each check climbs to the start instead.
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root and a mount namespace of its own";
	int channel[2];
	ASSERT_EQ(::pipe(channel), 0);
	const pid_t child = ::fork();
	if (child == 0)
	{
		::close(channel[0]);
		if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
			::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
			::_exit(2);
		const std::string failures = std::string(Exists("/proc/self/fd") ? "/proc is still there\n" : "") + MovedFolderFailures();
		const bool written = ::write(channel[1], failures.data(), failures.size()) == ssize_t(failures.size());
		::_exit(written ? 0 : 1);
	}
	::close(channel[1]);
	std::string failures;
	char buffer[256];
	for (ssize_t n; (n = ::read(channel[0], buffer, sizeof(buffer))) > 0;)
		failures.append(buffer, size_t(n));
	::close(channel[0]);
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	ASSERT_EQ(WEXITSTATUS(status), 0);
	EXPECT_EQ(failures, "");
}

// A folder of the tree that the walk has not entered, moved out of it meanwhile, is no folder of
// the walk: the delete goes on, and the moved folder keeps what it holds.
TEST_F(TreeWalk, ForcedDeleteGoesOnWhenAFolderItHasNotEnteredLeavesTheTree)
{
	MakeOutside();
	for (const char* file : {"T/a/inner/kept.txt", "T/b/inner/kept.txt"})
	{
		MakeFolder(std::filesystem::path(file).parent_path().string());
		MakeFile(file, "kept");
	}
	// The walk takes the subfolders in the listing's order: the other one is moved while the
	// walk is in the first.
	std::vector<std::string> names;
	const int folder = ::open(Path("T").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_EQ(ListFolderNames(folder, names), 0);
	::close(folder);
	ASSERT_EQ(names.size(), 2u);
	const std::string other = names[0] == "a" ? "b" : "a";
	OnStep(WalkStep::DeleteItem, "T/" + names[0] + "/inner", [&] {
		std::filesystem::rename(Path("T/" + other), Path("outside/moved"));
	});
	EXPECT_EQ(DeleteTreeForced(Path("T").c_str()), 0);
	EXPECT_TRUE(sFired);
	EXPECT_FALSE(Exists(Path("T")));
	EXPECT_EQ(ReadFile(Path("outside/moved/inner/kept.txt")), "kept");
}

// A user at the limit of inotify instances gets none; one at the limit of watches gets the first
// few only. Either way the delete checks each level against the folder recorded above it.
std::atomic<int> sWatchRefusals{0};

TEST_F(TreeWalk, ForcedDeleteStopsWhenAFolderAboveItLeavesTheTreeWithoutInotify)
{
	SetFaultObserver([](FaultPoint inPoint, const char*, int) {
		if (inPoint == FaultPoint::Watch)
			++sWatchRefusals;
	});
	const struct
	{
		const char* fName;
		unsigned fNth; // the first refused of the instance and the watches of one delete
		int fErrno;
	} limits[] = {{"no instance", 1, EMFILE}, {"the fifth folder's watch and after", 6, ENOSPC}};
	for (const auto& limit : limits)
	{
		SCOPED_TRACE(limit.fName);
		sWatchRefusals = 0;
		EXPECT_EQ(MovedFolderFailures([&] { ArmFault(FaultPoint::Watch, limit.fNth, 0, limit.fErrno); }), "");
		EXPECT_GT(sWatchRefusals.load(), 0);

		// Nothing moved: the whole tree goes, deeper than the folders the walk keeps open, and
		// a folder is emptied.
		MakeFolder("Whole/a/b/c/d/e/f/g/h/i/j/k");
		MakeFolder("Emptied/a/b/c/d/e/f/g/h/i/j/k");
		for (const char* file : {"Whole/top.txt", "Whole/a/b/c/d/e/f/g/h/i/j/k/leaf.txt", "Emptied/a/b/c/d/e/f/g/h/i/j/k/leaf.txt"})
			MakeFile(file, "x");
		ArmFault(FaultPoint::Watch, limit.fNth, 0, limit.fErrno);
		EXPECT_EQ(DeleteTreeForced(Path("Whole").c_str()), 0);
		EXPECT_FALSE(Exists(Path("Whole")));
		ArmFault(FaultPoint::Watch, limit.fNth, 0, limit.fErrno);
		EXPECT_EQ(DeleteFolderContents(Path("Emptied").c_str(), true, nullptr, nullptr, nullptr), 0);
		EXPECT_TRUE(Exists(Path("Emptied")));
		EXPECT_FALSE(Exists(Path("Emptied/a")));
		DisarmAllFaults();
	}
}

} // namespace
