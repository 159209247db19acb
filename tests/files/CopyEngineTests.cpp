#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "PlatformTestSupport.h"
#include "../support/SpecialFiles.h"

using namespace plim;
using namespace platformtest;

namespace
{

std::string LinkText(const std::string& inPath)
{
	std::string text;
	return ReadLinkText(inPath.c_str(), text) == 0 ? text : std::string("<none>");
}

using CopyEngine = TempTree;

TEST_F(CopyEngine, CopiesABundleWithLinksModesTimesAndAttributes)
{
	MakeBundle("A.app");
	::symlink("/nonexistent/target", Path("A.app/Contents/dangling").c_str());
	const bool hasXattr = ::setxattr(Path("A.app/Contents/Info.plist").c_str(), "user.test", "v1", 2, 0) == 0;
	const timespec old[2] = {{1000000000, 0}, {1100000000, 500000000}};
	ASSERT_EQ(::utimensat(AT_FDCWD, Path("A.app/Contents/Info.plist").c_str(), old, 0), 0);

	ASSERT_EQ(CopyTree(Path("A.app").c_str(), Path("B.app").c_str()), 0);
	EXPECT_EQ(ReadFile(Path("B.app/Contents/Info.plist")), "<plist/>");
	EXPECT_EQ(ModeOf(Path("B.app/Contents/MacOS/tool")), mode_t(0755));
	// Links stay links with their own text, dangling ones too.
	EXPECT_EQ(LinkText(Path("B.app/Contents/current")), "MacOS/tool");
	EXPECT_EQ(LinkText(Path("B.app/Contents/dangling")), "/nonexistent/target");
	// The read-only folder got its content before its mode.
	EXPECT_EQ(ModeOf(Path("B.app/Contents/Resources")), mode_t(0555));
	EXPECT_TRUE(Exists(Path("B.app/Contents/Resources/en.lproj/Localizable.strings")));
	struct stat st;
	ASSERT_EQ(::stat(Path("B.app/Contents/Info.plist").c_str(), &st), 0);
	EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
	EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
	if (hasXattr)
	{
		char value[8] = {};
		EXPECT_EQ(::getxattr(Path("B.app/Contents/Info.plist").c_str(), "user.test", value, sizeof(value)), 2);
		EXPECT_STREQ(value, "v1");
	}
}

TEST_F(CopyEngine, LeavesOutTheSpecialFilesOfAFolderAndRefusesOneGivenAlone)
{
	MakeBundle("A.app");
	MakeFolder("Old.app");
	MakeFile("Old.app/old.txt", "old");
	const std::vector<std::string> special = test::MakeSpecialFiles(Path("A.app/Contents"));
	ASSERT_GE(special.size(), 2u);
	// Everything else is copied, by the new copy and by the one that replaces an item.
	for (const char* target : {"B.app", "Old.app"})
	{
		SCOPED_TRACE(target);
		ASSERT_EQ(target == std::string("B.app") ? CopyTree(Path("A.app").c_str(), Path(target).c_str())
												 : CopyTreeReplacing(Path("A.app").c_str(), Path(target).c_str()),
				  0);
		EXPECT_EQ(ReadFile(Path(target) + "/Contents/Info.plist"), "<plist/>");
		EXPECT_EQ(ModeOf(Path(target) + "/Contents/MacOS/tool"), mode_t(0755));
		EXPECT_EQ(LinkText(Path(target) + "/Contents/current"), "MacOS/tool");
		EXPECT_TRUE(Exists(Path(target) + "/Contents/Resources/en.lproj/Localizable.strings"));
		for (const char* name : {"pipe", "socket", "null"})
			EXPECT_FALSE(Exists(Path(target) + "/Contents/" + name)) << name;
		EXPECT_FALSE(Exists(Path(target) + "/old.txt"));
	}
	// A special file given as the item to copy has nothing to leave out: it is refused.
	for (const std::string& item : special)
	{
		EXPECT_EQ(CopyTree(item.c_str(), Path("lone").c_str()), ENOTSUP) << item;
		EXPECT_EQ(CopyTreeReplacing(item.c_str(), Path("Old.app").c_str()), ENOTSUP) << item;
		EXPECT_FALSE(Exists(Path("lone")));
		EXPECT_EQ(LinkText(Path("Old.app/Contents/current")), "MacOS/tool");
	}
}

TEST_F(CopyEngine, AnItemWhoseExaminationFailsFailsTheCopy)
{
	// The file's examination once opened, and the mount of a subfolder: neither failure may let
	// the copy go on with what it did not learn (a folder copied empty, a kind guessed).
	MakeBundle("A.app");
	for (const char* part : {"/Contents/Info.plist", "/Contents/MacOS"})
	{
		SCOPED_TRACE(part);
		ArmFault(FaultPoint::Examine, 1, 1, EIO, part);
		EXPECT_EQ(CopyTree(Path("A.app").c_str(), Path("B.app").c_str()), EIO);
		EXPECT_FALSE(Exists(Path("B.app")));
		ArmFault(FaultPoint::Examine, 1, 1, EIO, part);
		std::vector<MergeFailure> failures;
		MakeFolder("merged");
		EXPECT_EQ(MergeFolderContents(Path("A.app").c_str(), Path("merged").c_str(), MergeOptions{}, failures), EIO);
		ASSERT_EQ(failures.size(), 1u);
		EXPECT_EQ(failures[0].fSource, Path("A.app") + part);
		EXPECT_FALSE(Exists(Path("merged") + part));
		DisarmAllFaults();
		DeleteTreeForced(Path("merged").c_str());
	}
	// The delete below a folder whose mount cannot be told stops there, with the reason.
	ArmFault(FaultPoint::Examine, 1, 1, EIO, "/Contents/MacOS");
	EXPECT_EQ(DeleteTreeForced(Path("A.app").c_str()), EIO);
	DisarmAllFaults();
	EXPECT_TRUE(Exists(Path("A.app/Contents/MacOS/tool")));
}

TEST_F(CopyEngine, RefusesWhatItMustNotCopyAndLeavesNothingBehind)
{
	MakeBundle("A.app");

	// Never into its own subtree, also when a link hides it.
	EXPECT_EQ(CopyTree(Path("A.app").c_str(), Path("A.app/Contents/Copy").c_str()), EINVAL);
	ASSERT_EQ(::symlink(Path("A.app/Contents").c_str(), Path("inside").c_str()), 0);
	EXPECT_EQ(CopyTree(Path("A.app").c_str(), Path("inside/Copy").c_str()), EINVAL);
	EXPECT_FALSE(Exists(Path("A.app/Contents/Copy")));
	// An existing target is never overwritten.
	MakeFolder("B.app");
	EXPECT_EQ(CopyTree(Path("A.app").c_str(), Path("B.app").c_str()), EEXIST);
	EXPECT_EQ(CopyTree(Path("missing").c_str(), Path("C").c_str()), ENOENT);
}

TEST_F(CopyEngine, ReplacingCopyKeepsTheOldTargetUntilTheCopyIsWhole)
{
	MakeBundle("New.app");
	MakeFolder("Old.app/Contents");
	MakeFile("Old.app/Contents/old.txt", "old");
	// A copy that fails leaves the old target as it was.
	ArmFault(FaultPoint::CopyData, 2, 1, EIO);
	EXPECT_EQ(CopyTreeReplacing(Path("New.app").c_str(), Path("Old.app").c_str()), EIO);
	DisarmAllFaults();
	EXPECT_EQ(ReadFile(Path("Old.app/Contents/old.txt")), "old");

	ASSERT_EQ(CopyTreeReplacing(Path("New.app").c_str(), Path("Old.app").c_str()), 0);
	EXPECT_FALSE(Exists(Path("Old.app/Contents/old.txt")));
	EXPECT_EQ(ReadFile(Path("Old.app/Contents/Info.plist")), "<plist/>");
	// No temporary sibling is left.
	int entries = 0;
	for (const auto& entry : std::filesystem::directory_iterator(fRoot))
		entries += entry.path().filename().string()[0] == '.' ? 1 : 0;
	EXPECT_EQ(entries, 0);

	MakeFile("a.txt", "new");
	MakeFile("b.txt", "old");
	ASSERT_EQ(CopyTreeReplacing(Path("a.txt").c_str(), Path("b.txt").c_str()), 0);
	EXPECT_EQ(ReadFile(Path("b.txt")), "new");
	EXPECT_EQ(ReadFile(Path("a.txt")), "new");
}

TEST_F(CopyEngine, RenamesNeverReplaceAndExchangesSwap)
{
	MakeFile("a", "A");
	MakeFile("b", "B");
	EXPECT_EQ(RenameNoReplace(Path("a").c_str(), Path("b").c_str()), EEXIST);
	EXPECT_EQ(ReadFile(Path("a")), "A");
	EXPECT_EQ(ReadFile(Path("b")), "B");
	ASSERT_EQ(ExchangePaths(Path("a").c_str(), Path("b").c_str()), 0);
	EXPECT_EQ(ReadFile(Path("a")), "B");
	EXPECT_EQ(ReadFile(Path("b")), "A");
	MakeBundle("F.app");
	ASSERT_EQ(ExchangePaths(Path("a").c_str(), Path("F.app").c_str()), 0);
	EXPECT_EQ(ReadFile(Path("F.app")), "B");
	EXPECT_TRUE(Exists(Path("a/Contents/Info.plist")));

	// The seam: exactly the next rename fails.
	SetRenameFaultOnce(EBUSY);
	EXPECT_EQ(RenameNoReplace(Path("b").c_str(), Path("c").c_str()), EBUSY);
	EXPECT_EQ(RenameNoReplace(Path("b").c_str(), Path("c").c_str()), 0);
	EXPECT_EQ(ReadFile(Path("c")), "A");
}

TEST_F(CopyEngine, ForcedFailuresStrikeTheNthCallForAsManyCallsAsAsked)
{
	MakeBundle("A.app");
	static std::vector<std::string> sFired;
	sFired.clear();
	SetFaultObserver([](FaultPoint inPoint, const char* inPath, int inErrno) {
		sFired.push_back(std::string(FaultPointName(inPoint)) + " " + std::to_string(inErrno) + " " + inPath);
	});
	struct Case
	{
		FaultPoint fPoint;
		unsigned fNth, fTimes;
		const char* fPathPart;
		std::vector<int> fResults; // of four copies in a row
	} cases[] = {
	    {FaultPoint::MakeFolder, 1, 1, nullptr, {EIO, 0, 0, 0}},
	    {FaultPoint::CopyData, 2, 1, nullptr, {EIO, 0, 0, 0}}, // the second file of the first copy
	    {FaultPoint::CreateFile, 1, 0, nullptr, {EIO, EIO, EIO, EIO}},
	    // Counted only on the paths that contain the part: the third copy's.
	    {FaultPoint::SetMode, 1, 2, "/C3.app", {0, 0, EIO, 0}},
	};
	for (const Case& c : cases)
	{
		ArmFault(c.fPoint, c.fNth, c.fTimes, EIO, c.fPathPart);
		for (int i = 0; i < 4; ++i)
		{
			const std::string target = Path("C" + std::to_string(i + 1) + ".app");
			EXPECT_EQ(CopyTree(Path("A.app").c_str(), target.c_str()), c.fResults[size_t(i)]) << FaultPointName(c.fPoint) << " " << i;
			// A failed copy leaves nothing.
			EXPECT_EQ(Exists(target), c.fResults[size_t(i)] == 0);
			DeleteTreeForced(target.c_str());
		}
		DisarmAllFaults();
	}
	SetFaultObserver(nullptr);
	ASSERT_FALSE(sFired.empty());
	EXPECT_EQ(sFired.front(), "mkdir 5 " + Path("C1.app"));
	EXPECT_EQ(FaultPointFromName("spawn"), FaultPoint::StartProcess);
	EXPECT_EQ(FaultPointFromName("bogus"), FaultPoint::Count);
}

TEST_F(CopyEngine, ForcedDeleteRemovesLockedAndReadOnlyItemsButNeverFollowsLinks)
{
	MakeBundle("A.app");
	MakeFolder("outside");
	MakeFile("outside/keep.txt", "keep");
	ASSERT_EQ(::symlink(Path("outside").c_str(), Path("A.app/Contents/out").c_str()), 0);
	ASSERT_EQ(::chmod(Path("A.app/Contents/Info.plist").c_str(), 0000), 0);
	MakeFolder("A.app/Contents/Closed/Deep");
	MakeFile("A.app/Contents/Closed/Deep/f");
	ASSERT_EQ(::chmod(Path("A.app/Contents/Closed").c_str(), 0000), 0);
	// Locked folders too: one whose file cannot go until it is unlocked, an empty one that cannot
	// go itself, and the start.
	MakeFolder("A.app/Contents/Frozen");
	MakeFile("A.app/Contents/Frozen/f");
	MakeFolder("A.app/Contents/FrozenEmpty");
	bool locked = true;
	for (const char* item : {"A.app/Contents/MacOS/tool", "A.app/Contents/Frozen", "A.app/Contents/FrozenEmpty", "A.app"})
		locked = SetImmutableFlag(Path(item).c_str(), false, true) == 0 && locked;

	ASSERT_EQ(DeleteTreeForced(Path("A.app").c_str()), 0);
	EXPECT_FALSE(Exists(Path("A.app")));
	EXPECT_EQ(ReadFile(Path("outside/keep.txt")), "keep");
	if (!locked)
		GTEST_LOG_(INFO) << "immutable flag not permitted here: the locked-file case ran without the flag";
}

// A second file system: a tmpfs mounted inside the tree (root only).
class CopyEngineMounts : public TempTree
{
protected:
	void SetUp() override
	{
		TempTree::SetUp();
		MakeFolder("mnt");
		if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=8m") != 0)
			GTEST_SKIP() << "needs root and tmpfs to mount a second file system";
		fMounted = true;
	}
	void TearDown() override
	{
		if (fMounted)
			::umount2(Path("mnt").c_str(), MNT_DETACH);
		TempTree::TearDown();
	}
	bool fMounted = false;
};

TEST_F(CopyEngineMounts, NeverCrossesIntoAnotherMount)
{
	MakeFolder("tree");
	MakeFile("tree/a.txt");
	// A mount point inside the tree: copied as an empty folder, and the delete leaves it alone.
	MakeFolder("tree/sub");
	ASSERT_EQ(::mount("tmpfs", Path("tree/sub").c_str(), "tmpfs", 0, "size=1m"), 0);
	MakeFile("tree/sub/precious.txt", "precious");
	ASSERT_EQ(CopyTree(Path("tree").c_str(), Path("copy").c_str()), 0);
	EXPECT_TRUE(Exists(Path("copy/a.txt")));
	EXPECT_TRUE(Exists(Path("copy/sub")));
	EXPECT_FALSE(Exists(Path("copy/sub/precious.txt")));
	EXPECT_EQ(DeleteTreeForced(Path("tree").c_str()), EXDEV);
	EXPECT_EQ(ReadFile(Path("tree/sub/precious.txt")), "precious");
	::umount2(Path("tree/sub").c_str(), MNT_DETACH);
}

TEST_F(CopyEngineMounts, CopyStartingAtAMountRootCopiesItsContent)
{
	MakeBundle("mnt/A.app");
	ASSERT_EQ(CopyTree(Path("mnt").c_str(), Path("copy").c_str()), 0);
	EXPECT_EQ(ReadFile(Path("copy/A.app/Contents/Info.plist")), "<plist/>");
}

TEST_F(CopyEngineMounts, MoveAcrossFileSystemsCopiesThenDeletes)
{
	MakeBundle("A.app");
	// A tree holding a special file is not moved: its copy would leave the file out, and the
	// delete of the source would lose it.
	ASSERT_EQ(::mkfifo(Path("A.app/Contents/pipe").c_str(), 0600), 0);
	EXPECT_EQ(MovePath(Path("A.app").c_str(), Path("mnt/A.app").c_str()), ENOTSUP);
	EXPECT_FALSE(Exists(Path("mnt/A.app")));
	EXPECT_TRUE(Exists(Path("A.app/Contents/pipe")));
	::unlink(Path("A.app/Contents/pipe").c_str());
	ASSERT_EQ(MovePath(Path("A.app").c_str(), Path("mnt/A.app").c_str()), 0);
	EXPECT_FALSE(Exists(Path("A.app")));
	EXPECT_EQ(LinkText(Path("mnt/A.app/Contents/current")), "MacOS/tool");
	EXPECT_EQ(ModeOf(Path("mnt/A.app/Contents/Resources")), mode_t(0555));
	// An existing target is never replaced, across file systems too.
	MakeFile("f", "f");
	MakeFile("mnt/f", "g");
	EXPECT_EQ(MovePath(Path("f").c_str(), Path("mnt/f").c_str()), EEXIST);
	EXPECT_EQ(ReadFile(Path("mnt/f")), "g");
	EXPECT_EQ(ReadFile(Path("f")), "f");
}

}  // namespace
