// The copy and delete walks on trees deeper than the descriptor limit and the thread stack allow
// for one descriptor or one stack frame per level, and across a bind mount of the same file
// system inside the tree. Deep chains are built by descriptor, so that no path of the chain is
// ever longer than one name.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "PlatformTestSupport.h"
#include "SanitizerBuild.h"
#include "VFolder.h"

using namespace plim;
using namespace platformtest;

namespace
{

constexpr const char* kLeafContent = "bottom";

// Makes below inPath a chain of inDepth folders named "d", the last one holding the file "leaf".
bool MakeChain(const std::string& inPath, int inDepth)
{
	int fd = ::open(inPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (int i = 0; fd >= 0 && i < inDepth; ++i)
	{
		const int next = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
		::close(fd);
		fd = next;
	}
	if (fd < 0)
		return false;
	const int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	::close(fd);
	const bool written = leaf >= 0 && ::write(leaf, kLeafContent, std::strlen(kLeafContent)) == ssize_t(std::strlen(kLeafContent));
	if (leaf >= 0)
		::close(leaf);
	return written;
}

// The depth of the chain below inPath when it is whole (every level holding only "d", the last
// only "leaf" with its content), else -1.
int ChainDepth(const std::string& inPath)
{
	int fd = ::open(inPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int depth = 0;
	for (;;)
	{
		if (fd < 0)
			return -1;
		std::vector<std::string> names;
		if (ListFolderNames(fd, names) != 0 || names.size() != 1)
			break;
		if (names[0] == "leaf")
		{
			char buffer[64] = {};
			const int leaf = ::openat(fd, "leaf", O_RDONLY | O_CLOEXEC);
			const ssize_t n = leaf >= 0 ? ::read(leaf, buffer, sizeof(buffer) - 1) : -1;
			if (leaf >= 0)
				::close(leaf);
			::close(fd);
			return n >= 0 && std::strcmp(buffer, kLeafContent) == 0 ? depth : -1;
		}
		if (names[0] != "d")
			break;
		const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		::close(fd);
		fd = next;
		++depth;
	}
	::close(fd);
	return -1;
}

// Runs inWork under a limit of inLimit descriptors, the usual one restored after.
int WithDescriptorLimit(rlim_t inLimit, const std::function<int()>& inWork)
{
	struct rlimit usual;
	if (::getrlimit(RLIMIT_NOFILE, &usual) != 0)
		return errno;
	struct rlimit limited = usual;
	limited.rlim_cur = inLimit;
	if (::setrlimit(RLIMIT_NOFILE, &limited) != 0)
		return errno;
	const int result = inWork();
	::setrlimit(RLIMIT_NOFILE, &usual);
	return result;
}

// Runs inWork on a thread of 512 KiB of stack and gives its result.
int OnSmallStack(const std::function<int()>& inWork)
{
	struct Job
	{
		const std::function<int()>& fWork;
		int fResult;
	} job{inWork, -1};
	pthread_attr_t attributes;
	::pthread_attr_init(&attributes);
	::pthread_attr_setstacksize(&attributes, 512 * 1024);
	pthread_t thread;
	const int started = ::pthread_create(
		&thread, &attributes,
		[](void* inJob) -> void* {
			Job* j = static_cast<Job*>(inJob);
			j->fResult = j->fWork();
			return nullptr;
		},
		&job);
	::pthread_attr_destroy(&attributes);
	if (started != 0)
		return started;
	::pthread_join(thread, nullptr);
	return job.fResult;
}

class DeepTree : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// In memory where the system has it: tens of thousands of folders are made and removed.
		char shared[] = "/dev/shm/plim-deep-XXXXXX";
		char temporary[] = "/tmp/plim-deep-XXXXXX";
		const char* root = ::mkdtemp(shared);
		if (root == nullptr)
			root = ::mkdtemp(temporary);
		ASSERT_NE(root, nullptr);
		fRoot = root;
	}
	// The chains are deeper than a path may be long: removed by a tool that walks by descriptor.
	void TearDown() override
	{
		DisarmAllFaults();
		const std::string command = "rm -rf --one-file-system '" + fRoot + "'";
		EXPECT_EQ(std::system(command.c_str()), 0);
	}
	std::string Path(const std::string& inRelative) const { return fRoot + "/" + inRelative; }
	// The walks run on one thread: ThreadSanitizer finds nothing in them and makes the hundreds
	// of thousands of calls of a deep walk take minutes. They run in the other builds.
	static bool SkipsDeepWalks() { return PLIM_TSAN_BUILD != 0; }
	void MakeChainAt(const std::string& inRelative, int inDepth)
	{
		ASSERT_EQ(::mkdir(Path(inRelative).c_str(), 0755), 0);
		ASSERT_TRUE(MakeChain(Path(inRelative), inDepth));
	}

	std::string fRoot;
};

constexpr int kDeep = 3000;

TEST_F(DeepTree, EveryWalkTakesADeepChainUnderALowDescriptorLimit)
{
	if (SkipsDeepWalks())
		GTEST_SKIP() << "deep walks are not run under ThreadSanitizer";
	MakeChainAt("src", kDeep);
	ASSERT_EQ(::mkdir(Path("merged").c_str(), 0755), 0);
	ASSERT_EQ(::mkdir(Path("overwritten").c_str(), 0755), 0);
	ASSERT_EQ(::mkdir(Path("overwritten/d").c_str(), 0755), 0);
	ASSERT_EQ(::mkdir(Path("emptied").c_str(), 0755), 0);
	ASSERT_TRUE(MakeChain(Path("emptied"), kDeep));
	std::vector<MergeFailure> failures;
	std::vector<MergeFailure> overwriteFailures;
	const int err = WithDescriptorLimit(64, [&] {
		if (const int copied = CopyTree(Path("src").c_str(), Path("copy").c_str()))
			return copied;
		// Over a folder: the replacing copy, then the exchange and the old tree's delete.
		if (const int replaced = CopyTreeReplacing(Path("src").c_str(), Path("copy").c_str()))
			return replaced;
		if (const int merged = MergeFolderContents(Path("src").c_str(), Path("merged").c_str(), MergeOptions{}, failures))
			return merged;
		// An existing folder replaced by a whole copy.
		MergeOptions overwrite;
		overwrite.fOverwrite = true;
		if (const int merged = MergeFolderContents(Path("src").c_str(), Path("overwritten").c_str(), overwrite, overwriteFailures))
			return merged;
		if (const int emptied = DeleteFolderContents(Path("emptied").c_str(), true, nullptr, nullptr, nullptr))
			return emptied;
		return DeleteTreeForced(Path("src").c_str());
	});
	ASSERT_EQ(err, 0);
	EXPECT_TRUE(failures.empty());
	EXPECT_TRUE(overwriteFailures.empty());
	EXPECT_EQ(ChainDepth(Path("copy")), kDeep);
	EXPECT_EQ(ChainDepth(Path("merged")), kDeep);
	EXPECT_EQ(ChainDepth(Path("overwritten")), kDeep);
	EXPECT_FALSE(Exists(Path("src")));
	EXPECT_TRUE(Exists(Path("emptied")));
	EXPECT_FALSE(Exists(Path("emptied/d")));
}

constexpr int kVeryDeep = 20000;

TEST_F(DeepTree, WalksOfAVeryDeepChainRunOnASmallStack)
{
	if (SkipsDeepWalks())
		GTEST_SKIP() << "deep walks are not run under ThreadSanitizer";
	MakeChainAt("src", kVeryDeep);
	ASSERT_EQ(::mkdir(Path("merged").c_str(), 0755), 0);
	std::vector<MergeFailure> failures;
	int copied = -1;
	int merged = -1;
	int failed = -1;
	int deleted = -1;
	OnSmallStack([&] {
		copied = CopyTree(Path("src").c_str(), Path("copy").c_str());
		merged = MergeFolderContents(Path("src").c_str(), Path("merged").c_str(), MergeOptions{}, failures);
		// A copy that fails at the bottom removes all it made.
		ArmFault(FaultPoint::CreateFile, 1, 1, EIO, "/leaf");
		failed = CopyTree(Path("src").c_str(), Path("failed").c_str());
		DisarmAllFaults();
		deleted = DeleteTreeForced(Path("src").c_str());
		return 0;
	});
	EXPECT_EQ(copied, 0);
	EXPECT_EQ(merged, 0);
	EXPECT_EQ(failed, EIO);
	EXPECT_EQ(deleted, 0);
	EXPECT_EQ(ChainDepth(Path("copy")), kVeryDeep);
	EXPECT_EQ(ChainDepth(Path("merged")), kVeryDeep);
	EXPECT_FALSE(Exists(Path("failed")));
	EXPECT_FALSE(Exists(Path("src")));
}

// Without inotify, each check climbs from the deepest folder to the start in a few calls: an old
// bundle whose chain goes far deeper than one such call climbs, beside a shallow folder the walk
// takes first, goes whole (no part of it is removed before a failure deeper down).
TEST_F(DeepTree, WithoutWatchesAForcedDeleteTakesADeepBundleWhole)
{
	// No inotify instance, or watches that run out two folders down.
	for (const auto& refused : {std::make_pair(1u, EMFILE), std::make_pair(3u, ENOSPC)})
	{
		SCOPED_TRACE(refused.first);
		ASSERT_EQ(::mkdir(Path("Old.app").c_str(), 0755), 0);
		ASSERT_EQ(::mkdir(Path("Old.app/Contents").c_str(), 0755), 0);
		MakeChainAt("Old.app/Contents/Resources", SkipsDeepWalks() ? 600 : kDeep);
		// Made last, the shallow folder comes first in a tmpfs listing.
		ASSERT_EQ(::mkdir(Path("Old.app/Contents/Docs").c_str(), 0755), 0);
		WriteFile(Path("Old.app/Contents/Docs/read.me"), "docs");
		WriteFile(Path("Old.app/Contents/Info.plist"), "<plist/>");
		ArmFault(FaultPoint::Watch, refused.first, 0, refused.second);
		EXPECT_EQ(DeleteTreeForced(Path("Old.app").c_str()), 0);
		DisarmAllFaults();
		EXPECT_FALSE(Exists(Path("Old.app")));
		ASSERT_EQ(std::system(("rm -rf '" + Path("Old.app") + "'").c_str()), 0);
	}
}

// Without inotify, a folder of the chain moved out of the tree while the walk is at the bottom of
// a chain deeper than one climbing call reaches stops the walk before it removes anything there,
// wherever the move puts it: as deep below the tree's parent as before, or deeper.
TEST_F(DeepTree, WithoutWatchesADeepForcedDeleteStopsWhenAFolderAboveItLeavesTheTree)
{
	if (SkipsDeepWalks())
		GTEST_SKIP() << "deep walks are not run under ThreadSanitizer";
	const struct
	{
		const char* fMoved; // below the tree
		const char* fTo;	// below the test's folder
		int fLeft;			// the depth of the chain left below the moved folder
	} cases[] = {{"d", "X", kDeep - 1}, {"d/d", "outside/X", kDeep - 2}};
	static std::string sLeaf;
	static std::function<void()> sMove;
	for (const auto& item : cases)
	{
		SCOPED_TRACE(item.fMoved);
		MakeChainAt("src", kDeep);
		ASSERT_EQ(::mkdir(Path("outside").c_str(), 0755), 0);
		sLeaf = Path("src");
		for (int level = 0; level < kDeep; ++level)
			sLeaf += "/d";
		sLeaf += "/leaf";
		bool moved = false;
		sMove = [&] { moved = ::rename(Path(std::string("src/") + item.fMoved).c_str(), Path(item.fTo).c_str()) == 0; };
		SetWalkHook([](WalkStep inStep, const char* inPath) {
			if (inStep == WalkStep::DeleteItem && inPath == sLeaf && sMove)
				std::exchange(sMove, nullptr)();
		});
		ArmFault(FaultPoint::Watch, 1, 0, EMFILE);
		EXPECT_EQ(DeleteTreeForced(Path("src").c_str()), EAGAIN);
		DisarmAllFaults();
		SetWalkHook(nullptr);
		EXPECT_TRUE(moved);
		EXPECT_EQ(ChainDepth(Path(item.fTo)), item.fLeft);
		const std::string command = "rm -rf '" + Path("src") + "' '" + Path("outside") + "' '" + Path("X") + "'";
		ASSERT_EQ(std::system(command.c_str()), 0);
	}
}

// Runs inWork in a child process with a mount namespace of its own (root only), so the mounts it
// makes vanish with it. False when the namespace cannot be had; else outFailure gets what the
// work found wrong ("" when nothing).
bool InPrivateMounts(const std::function<std::string()>& inWork, std::string& outFailure)
{
	int channel[2];
	if (::geteuid() != 0 || ::pipe(channel) != 0)
		return false;
	const pid_t child = ::fork();
	if (child == 0)
	{
		::close(channel[0]);
		if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			::_exit(2);
		const std::string failure = inWork();
		const bool written = ::write(channel[1], failure.data(), failure.size()) == ssize_t(failure.size());
		::_exit(written ? 0 : 1);
	}
	::close(channel[1]);
	outFailure.clear();
	char buffer[256];
	for (ssize_t n; (n = ::read(channel[0], buffer, sizeof(buffer))) > 0;)
		outFailure.append(buffer, size_t(n));
	::close(channel[0]);
	int status = 0;
	if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
		return false;
	if (WEXITSTATUS(status) != 0)
		outFailure += "the child failed";
	return true;
}

// A folder of the same file system bind-mounted inside the tree is another mount: the copies
// copy it as an empty folder, and no delete enters it.
TEST_F(DeepTree, WalksNeverEnterABindMountInsideTheTree)
{
	for (const char* folder : {"tree", "tree/inner", "tree/inner/mnt", "outside", "outside/sub", "merged"})
		ASSERT_EQ(::mkdir(Path(folder).c_str(), 0755), 0);
	WriteFile(Path("tree/inner/own.txt"), "own");
	WriteFile(Path("outside/keep.txt"), "keep");
	WriteFile(Path("outside/sub/deep.txt"), "deep");
	std::string failure;
	const bool ran = InPrivateMounts(
		[&]() -> std::string {
			if (::mount(Path("outside").c_str(), Path("tree/inner/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
				return "cannot bind-mount";
			std::string found;
			const auto check = [&](bool inGood, const char* inWhat) {
				if (!inGood)
					found += std::string(inWhat) + "; ";
			};
			const auto outsideKept = [&] {
				return ReadFile(Path("outside/keep.txt")) == "keep" && ReadFile(Path("outside/sub/deep.txt")) == "deep";
			};
			check(CopyTree(Path("tree").c_str(), Path("copy").c_str()) == 0, "the copy fails");
			check(ReadFile(Path("copy/inner/own.txt")) == "own", "the copy is not whole");
			check(Exists(Path("copy/inner/mnt")) && !Exists(Path("copy/inner/mnt/keep.txt")),
				  "the copy enters the mount");
			std::vector<MergeFailure> failures;
			check(MergeFolderContents(Path("tree").c_str(), Path("merged").c_str(), MergeOptions{}, failures) == 0,
				  "the merge copy fails");
			check(Exists(Path("merged/inner/mnt")) && !Exists(Path("merged/inner/mnt/keep.txt")),
				  "the merge copy enters the mount");
			check(DeleteFolderContents(Path("tree").c_str(), true, nullptr, nullptr, nullptr) == EBUSY,
				  "the plain delete does not fail at the mount");
			check(outsideKept(), "the plain delete empties the mount");
			check(DeleteTreeForced(Path("tree").c_str()) == EXDEV, "the forced delete does not fail at the mount");
			check(outsideKept(), "the forced delete empties the mount");
			::umount2(Path("tree/inner/mnt").c_str(), MNT_DETACH);
			return found;
		},
		failure);
	if (!ran)
		GTEST_SKIP() << "needs root and a mount namespace of its own";
	EXPECT_EQ(failure, "");
}

}  // namespace
