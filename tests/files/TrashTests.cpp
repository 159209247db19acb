#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "PlatformTestSupport.h"
#include "Trash.h"

using namespace plim;
using namespace platformtest;

namespace
{

// The home trash lives in the tree ($XDG_DATA_HOME points there).
class Trash : public TempTree
{
protected:
	void SetUp() override
	{
		TempTree::SetUp();
		const char* old = std::getenv("XDG_DATA_HOME");
		fOldDataHome = old != nullptr ? old : "";
		fHadDataHome = old != nullptr;
		MakeFolder("data");
		::setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
	}
	void TearDown() override
	{
		if (fHadDataHome)
			::setenv("XDG_DATA_HOME", fOldDataHome.c_str(), 1);
		else
			::unsetenv("XDG_DATA_HOME");
		TempTree::TearDown();
	}
	std::string fOldDataHome;
	bool fHadDataHome = false;
};

TEST_F(Trash, MovesItemsWithTheirInfoAndUniqueNames)
{
	MakeBundle("My App.app");
	std::string trashed;
	ASSERT_EQ(MoveToTrash(Path("My App.app").c_str(), &trashed), 0);
	EXPECT_EQ(trashed, Path("data/Trash/files/My App.app"));
	EXPECT_FALSE(Exists(Path("My App.app")));
	EXPECT_TRUE(Exists(Path("data/Trash/files/My App.app/Contents/Info.plist")));
	const std::string info = ReadFile(Path("data/Trash/info/My App.app.trashinfo"));
	EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + fRoot + "/My%20App.app\nDeletionDate=", 0), 0u) << info;
	EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=" + fRoot + "/My%20App.app\nDeletionDate=2026-01-01T00:00:00\n").size());

	// A second item of the same name gets the next free name; a link goes, not its target.
	MakeBundle("My App.app");
	ASSERT_EQ(MoveToTrash(Path("My App.app").c_str(), &trashed), 0);
	EXPECT_EQ(trashed, Path("data/Trash/files/My App 2.app"));
	EXPECT_TRUE(Exists(Path("data/Trash/info/My App 2.app.trashinfo")));
	MakeFile("target.txt", "t");
	ASSERT_EQ(::symlink(Path("target.txt").c_str(), Path("link").c_str()), 0);
	ASSERT_EQ(MoveToTrash(Path("link").c_str(), &trashed), 0);
	EXPECT_EQ(ReadFile(Path("target.txt")), "t");

	EXPECT_EQ(MoveToTrash(Path("missing").c_str(), nullptr), ENOENT);
	EXPECT_FALSE(Exists(Path("data/Trash/info/missing.trashinfo")));
}

TEST_F(Trash, ItemsOnAnotherFileSystemGoToItsTopDirectoryTrash)
{
	MakeFolder("mnt");
	if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a second file system";
	MakeFile("mnt/doc.txt", "d");
	std::string trashed;
	const int err = MoveToTrash(Path("mnt/doc.txt").c_str(), &trashed);
	const std::string trash = Path("mnt/.Trash-" + std::to_string(::getuid()));
	EXPECT_EQ(err, 0);
	EXPECT_EQ(trashed, trash + "/files/doc.txt");
	EXPECT_EQ(ReadFile(trash + "/info/doc.txt.trashinfo").rfind("[Trash Info]\nPath=doc.txt\n", 0), 0u);
	EXPECT_EQ(ModeOf(trash), mode_t(0700));
	::umount2(Path("mnt").c_str(), MNT_DETACH);
}

}  // namespace
