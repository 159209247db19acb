/*
 * Runs the folder operations of XMacFolder on real folders in a temporary tree and looks at the
 * disk afterwards. FolderAt supplies the objects, and operations that produce a new folder hand
 * back a further object that the caller must release. A refused operation has to leave both the
 * disk and the result pointer as they were. The parts that depend on mounts or immutable flags
 * adapt to what the running user may do. The last test works outside the fixture, so it restores
 * the process settings it changes and removes its own folder.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "FileSystemOps.h"
#include "PlatformTestSupport.h"
#include "SystemFolders.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "XMacFile.h"
#include "XMacFolder.h"

using namespace plim;
using namespace platformtest;

namespace
{

class XMacFolderTest : public TempTree
{
protected:
	// Works for folders that do not exist yet, since the object is built from the path alone. The
	// true given to the VRefPtr makes it take over the reference that comes with new.
	VRefPtr<VFolder> FolderAt(const std::string& inRelative) const
	{
		VFilePath path;
		XMacFile::GetFilePathFromPosixPath(Path(inRelative).c_str(), true, path);
		return VRefPtr<VFolder>(new VFolder(path), true);
	}
};

TEST_F(XMacFolderTest, CreateDeleteExistsAndHidden)
{
	auto folder = FolderAt("new");
	EXPECT_FALSE(folder->GetImpl().Exists(true));
	ASSERT_EQ(folder->GetImpl().Create(), VE_OK);
	EXPECT_TRUE(folder->GetImpl().Exists(false));
	EXPECT_EQ(folder->GetImpl().Create(), Posix(EEXIST));
	MakeFile("new/f");
	// Delete removes an empty folder only; the file inside keeps this one alive.
	EXPECT_EQ(folder->GetImpl().Delete(), Posix(ENOTEMPTY));
	ASSERT_EQ(::symlink(Path("new").c_str(), Path("link").c_str()), 0);
	// With a slash at its end even lstat follows a link to a folder. Exists(false) must
	// nevertheless see the link and answer false.
	const XMacFolder link((Path("link") + "/").c_str());
	EXPECT_TRUE(link.Exists(true));
	EXPECT_FALSE(link.Exists(false));

	MakeFolder(".git");
	bool hidden = false;
	EXPECT_EQ(FolderAt(".git")->GetImpl().IsHidden(hidden), VE_OK);
	EXPECT_TRUE(hidden);
	EXPECT_EQ(folder->GetImpl().IsHidden(hidden), VE_OK);
	EXPECT_FALSE(hidden);
}

TEST_F(XMacFolderTest, RenameMoveAndCopyNeverReplace)
{
	MakeBundle("A.app");
	// The folder in the way is empty on purpose: a plain rename would replace an empty folder
	// without an error, so EEXIST shows that the move guards against it.
	MakeFolder("Dest/A.app");
	auto bundle = FolderAt("A.app");
	auto dest = FolderAt("Dest");
	VFolder* moved = nullptr;
	EXPECT_EQ(bundle->GetImpl().Move(*dest, nullptr, &moved), Posix(EEXIST));
	EXPECT_EQ(moved, nullptr);
	const VString empty;
	// An empty name means the same as none: the folder keeps its own name and meets the same
	// obstacle.
	ASSERT_EQ(bundle->GetImpl().Move(*dest, &empty, &moved), Posix(EEXIST));
	VString name = Text("B.app");
	ASSERT_EQ(bundle->GetImpl().Move(*dest, &name, &moved), VE_OK);
	ASSERT_NE(moved, nullptr);
	EXPECT_TRUE(Exists(Path("Dest/B.app/Contents/Info.plist")));
	VFolder* renamed = nullptr;
	EXPECT_EQ(moved->GetImpl().Rename(Text("A.app"), &renamed), Posix(EEXIST));
	ASSERT_EQ(moved->GetImpl().Rename(Text("C.app"), &renamed), VE_OK);
	// Rename handed back a separate object, so the old one can go while renamed is used further.
	moved->Release();
	ASSERT_NE(renamed, nullptr);
	EXPECT_TRUE(Exists(Path("Dest/C.app/Contents/MacOS/tool")));

	auto top = FolderAt("");
	ASSERT_EQ(renamed->GetImpl().CopyToNonExistingFolder(*top, Text("Copy.app")), VE_OK);
	// A folder of mode 0555 cannot be filled by an ordinary user, so a copy has to set such a mode
	// after the contents are in place.
	EXPECT_EQ(ModeOf(Path("Copy.app/Contents/Resources")), mode_t(0555));
	EXPECT_EQ(renamed->GetImpl().CopyToNonExistingFolder(*top, Text("Copy.app")), Posix(EEXIST));
	// Into its own subtree: refused.
	auto inside = FolderAt("Dest/C.app/Contents");
	// The target would keep growing inside the folder being copied, so the copy would have no
	// natural end.
	EXPECT_EQ(renamed->GetImpl().CopyToNonExistingFolder(*inside, Text("Again.app")), Posix(EINVAL));
	// Over an existing folder: the old one goes only once the new one is whole.
	MakeFile("Dest/A.app/old.txt", "old");
	ASSERT_EQ(renamed->GetImpl().CopyReplacingFolder(*dest, Text("A.app")), VE_OK);
	// The old file must be gone, which shows that the folder is replaced and not merged with the
	// new one.
	EXPECT_FALSE(Exists(Path("Dest/A.app/old.txt")));
	EXPECT_TRUE(Exists(Path("Dest/A.app/Contents/Info.plist")));
	renamed->Release();
}

TEST_F(XMacFolderTest, CopyOptionsRecreateSpecialFilesAndCrossMounts)
{
	MakeBundle("A.app");
	ASSERT_EQ(::mkfifo(Path("A.app/Contents/pipe").c_str(), 0640), 0);
	MakeFolder("A.app/Contents/Mounted");
	// Mounting is tried by root only. Without the mount the test goes on with the fifo and leaves
	// out the check of the mounted file.
	const bool mounted = ::geteuid() == 0 &&
						 ::mount("tmpfs", Path("A.app/Contents/Mounted").c_str(), "tmpfs", 0, "size=1m") == 0;
	// Written after the mount, so that the file lies on the second file system.
	if (mounted)
		MakeFile("A.app/Contents/Mounted/inside.txt", "inside");
	auto bundle = FolderAt("A.app");
	auto top = FolderAt("");
	// By default the fifo is left out and the mount copied empty; each option changes its part.
	ASSERT_EQ(bundle->GetImpl().CopyToNonExistingFolder(*top, Text("Plain.app")), VE_OK);
	EXPECT_FALSE(Exists(Path("Plain.app/Contents/pipe")));
	EXPECT_FALSE(Exists(Path("Plain.app/Contents/Mounted/inside.txt")));
	FolderCopyOptions options;
	options.fRecreateSpecialFiles = true;
	options.fCrossMounts = true;
	ASSERT_EQ(bundle->GetImpl().CopyToNonExistingFolder(*top, Text("Whole.app"), options), VE_OK);
	struct stat st;
	ASSERT_EQ(::lstat(Path("Whole.app/Contents/pipe").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode, mode_t(S_IFIFO | 0640));
	if (mounted)
	{
		EXPECT_EQ(ReadFile(Path("Whole.app/Contents/Mounted/inside.txt")), "inside");
		::umount2(Path("A.app/Contents/Mounted").c_str(), MNT_DETACH);
	}
}

TEST_F(XMacFolderTest, PermissionsWritableByOthersAndPackages)
{
	MakeFolder("d");
	auto folder = FolderAt("d");
	ASSERT_EQ(folder->GetImpl().SetPermissions(0755), VE_OK);
	// The owner's write bit does not make a folder writable by all.
	EXPECT_FALSE(folder->GetImpl().IsWritableByAll());
	ASSERT_EQ(::chmod(Path("d").c_str(), 0700), 0);
	ASSERT_EQ(folder->GetImpl().MakeWritableByAll(), VE_OK);
	// A folder gets the search bit as well, 0700 becoming 0777, because write permission without
	// it would not let others use the folder.
	EXPECT_EQ(ModeOf(Path("d")), mode_t(0777));
	EXPECT_TRUE(folder->GetImpl().IsWritableByAll());
	unsigned short mode = 0;
	EXPECT_EQ(folder->GetImpl().GetPermissions(&mode), VE_OK);
	EXPECT_EQ(mode, 0777);
	EXPECT_TRUE(folder->GetImpl().IsTraversable());
	EXPECT_FALSE(folder->GetImpl().IsPackage());
	MakeBundle("X.app");
	EXPECT_TRUE(FolderAt("X.app")->GetImpl().IsPackage());
	long long total = 0, freeBytes = -1;
	EXPECT_EQ(folder->GetImpl().GetVolumeCapacity(&total), VE_OK);
	EXPECT_EQ(folder->GetImpl().GetVolumeFreeSpace(&freeBytes, true), VE_OK);
	EXPECT_GT(total, 0);
	EXPECT_LE(freeBytes, total);
}

TEST_F(XMacFolderTest, ForcedDeleteUnlocksTheParentAndLocksItAgain)
{
	MakeFolder("parent");
	MakeBundle("parent/A.app");
	// Whether the flag can be set depends on the user and the file system, so the outcome is kept
	// and compared with the state after the deletion.
	const bool canLock = SetImmutableFlag(Path("parent").c_str(), true, true) == 0;
	ASSERT_EQ(FolderAt("parent/A.app")->GetImpl().DeleteForced(), VE_OK);
	EXPECT_FALSE(Exists(Path("parent/A.app")));
	bool locked = false;
	ASSERT_EQ(GetImmutableFlag(Path("parent").c_str(), true, locked), 0);
	// An immutable parent refuses to lose an entry, so it is unlocked for the deletion, and the
	// flag must be back afterwards if it was set before.
	EXPECT_EQ(locked, canLock);
	// The flag has to be cleared, or the temporary tree could not be removed.
	SetImmutableFlag(Path("parent").c_str(), true, false);
	EXPECT_EQ(FolderAt("parent/missing")->GetImpl().DeleteForced(), Posix(ENOENT));
}

TEST(XMacFolderSystem, StandardFoldersFollowTheXDGSettingsAndAreNeverOpenToOthers)
{
	char pattern[] = "/tmp/plim-xdg-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	const std::string root = pattern;
	const char* oldCache = std::getenv("XDG_CACHE_HOME");
	// The text is copied because a later setenv may invalidate the pointer getenv returned. After
	// that the pointer serves only to tell whether the variable was set.
	const std::string savedCache = oldCache != nullptr ? oldCache : "";
	::setenv("XDG_CACHE_HOME", (root + "/cache/deep").c_str(), 1);
	// With an empty mask the modes found below are those the code asked for; a stricter mask could
	// hide folders created open to others.
	const mode_t oldMask = ::umask(0);

	VFolder* folder = nullptr;
	EXPECT_EQ(XMacFolder::RetainSystemFolder(ESystemFolderKind_UserCaches, false, &folder), Posix(ENOENT));
	EXPECT_EQ(folder, nullptr);
	ASSERT_EQ(XMacFolder::RetainSystemFolder(ESystemFolderKind_UserCaches, true, &folder), VE_OK);
	ASSERT_NE(folder, nullptr);
	// Both levels were missing, and both must be created as 0700, not just the last one.
	EXPECT_EQ(ModeOf(root + "/cache/deep"), mode_t(0700));
	EXPECT_EQ(ModeOf(root + "/cache"), mode_t(0700));
	VString posix;
	folder->GetImpl().GetPosixPath(posix);
	EXPECT_EQ(UTF8(posix), root + "/cache/deep/");
	folder->Release();
	::umask(oldMask);

	// A relative setting is ignored.
	::setenv("XDG_CACHE_HOME", "relative/cache", 1);
	std::string path;
	// The fallback folder need not exist for this user and creation is not asked for, so the path
	// is checked only when one is found.
	if (GetSystemFolderPath(eSystemFolder_UserCaches, false, path) == 0)
	{
		EXPECT_EQ(path[0], '/');
	}
	// An unset variable and an empty one are different, so the variable is removed again if it was
	// not there.
	if (oldCache != nullptr)
		::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
	else
		::unsetenv("XDG_CACHE_HOME");

	// An unknown kind leaves the result alone.
	VFolder* untouched = reinterpret_cast<VFolder*>(0x1);
	EXPECT_EQ(XMacFolder::RetainSystemFolder(ESystemFolderKind(3), true, &untouched), VE_OK);
	EXPECT_EQ(untouched, reinterpret_cast<VFolder*>(0x1));
	ASSERT_EQ(GetSystemFolderPath(eSystemFolder_Temporary, false, path), 0);
	EXPECT_EQ(path.back(), '/');
	std::filesystem::remove_all(root);
}

}  // namespace
