/*
 * Tests how mounted file systems become named volumes, and how full paths convert between the
 * POSIX form and the native form, which starts with a volume name and uses colons. The first tests
 * work on tables directly, parsed from a text, written by hand or read from the machine. The
 * FakeVolumes tests put a fixed table under XMacVolumes and XMacFile, so the expected names don't
 * depend on the machine. That table and the XMacVolumes cache outlive a single test, so the cache
 * is cleared after a new table is set and both are reset at the end. The later TempTree tests run
 * the same conversions against the real mounts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "MountTable.h"
#include "PlatformTestSupport.h"
#include "XMacFile.h"
#include "XMacVolumes.h"

using namespace plim;
using namespace platformtest;

namespace
{

TEST(MountTable, NamesVolumesByLabelOrMountPointUniqueIgnoringCase)
{
	// Each line tests one rule: \040 is an escaped space, "shared:1" is an optional field that
	// shifts what follows it up to the lone "-", and the last line doesn't parse and must be
	// skipped without losing the others. The proc and /dev/shm mounts parse but are left out of
	// the expected table.
	const std::string text =
		"21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
		"22 21 0:5 / /proc rw - proc proc rw\n"
		"23 21 0:6 / /dev/shm rw - tmpfs shm rw\n"
		"24 21 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
		"25 21 8:3 / /mnt/data rw - ext4 /dev/sda3 rw\n"
		"26 21 8:4 / /media/DATA rw shared:1 - xfs /dev/sda4 rw\n"
		"27 21 8:5 / /mnt/my\\040disk rw - vfat /dev/sda5 rw\n"
		"28 21 8:6 / /etc/hosts rw - ext4 /dev/sda6 rw\n"
		"29 21 8:7 / /mnt/x rw - ext4 /dev/sda7 rw\n"
		"30 21 8:8 / /mnt/x rw - btrfs /dev/sda8 rw\n"
		"31 21 8:9 / /mnt/a:b rw - ext4 /dev/sda9 rw\n"
		"garbage line\n";
	// Labels are keyed by the major:minor device number, so 8:2 names the /boot line and takes
	// precedence over the name "boot" from its path.
	const std::map<std::string, std::string> labels = {{"8:2", "Boot Disk"}};
	std::vector<MountEntry> table;
	// The callback turns down /etc/hosts, a mount point that is a file, and so that entry is
	// missing from the result.
	ParseMountInfo(text, "Macintosh HD", labels, [](const std::string& p) { return p != "/etc/hosts"; }, table);

	std::vector<std::pair<std::string, std::string>> got;
	for (const MountEntry& entry : table)
		got.emplace_back(entry.fMountPath, entry.fVolumeName);
	// "DATA" equals the earlier "data" when case is ignored, so it becomes "DATA 2". The colon in
	// "a:b" turns into a slash because a colon separates the parts of a native path. The two
	// mounts on /mnt/x leave a single entry.
	const std::vector<std::pair<std::string, std::string>> expected = {
		{"/", "Macintosh HD"},      {"/boot", "Boot Disk"},     {"/mnt/data", "data"}, {"/media/DATA", "DATA 2"},
		{"/mnt/my disk", "my disk"}, {"/mnt/x", "x"},            {"/mnt/a:b", "a/b"}};
	EXPECT_EQ(got, expected);
	// The later of two mounts on one point is the visible one.
	EXPECT_EQ(table[5].fFileSystemType, "btrfs");
}

TEST(MountTable, FindsTheLongestComponentPrefix)
{
	const std::vector<MountEntry> table = {{"/", "Root", "ext4", "", "", true}, {"/Volumes/Data", "Data", "ext4", "", "", true}};
	// The result is an index into the table: 1 is /Volumes/Data, 0 the root.
	EXPECT_EQ(FindMountOfPath(table, "/Volumes/Data/x.txt"), 1);
	EXPECT_EQ(FindMountOfPath(table, "/Volumes/Data"), 1);
	// "/Volumes/Data" is a prefix of this text but not of its components, so only the root
	// matches.
	EXPECT_EQ(FindMountOfPath(table, "/Volumes/DataX/y"), 0);
	EXPECT_EQ(FindMountOfPath(table, "/Users"), 0);
}

TEST(MountTable, RealTableHasTheRootVolume)
{
	std::vector<MountEntry> table;
	ASSERT_TRUE(ReadMountTable(table));
	ASSERT_FALSE(table.empty());
	EXPECT_EQ(table[0].fMountPath, "/");
	EXPECT_EQ(table[0].fVolumeName, GetRootVolumeName());
}

// The fake table of the tests: 'Macintosh HD' at "/", 'Data' at a real folder standing for
// /Volumes/Data (conversions that resolve need the folder to exist), and the literal
// "/Volumes/Data" as 'Literal Data'.
class FakeVolumes : public TempTree
{
protected:
	// The base class goes first because Path() needs fRoot. The cache is cleared last, so that
	// names kept from an earlier table can't answer for this one.
	void SetUp() override
	{
		TempTree::SetUp();
		MakeFolder("Volumes/Data/sub");
		MakeFile("Volumes/Data/x.txt");
		fData = Path("Volumes/Data");
		const std::vector<MountEntry> table = {{"/", "Macintosh HD", "ext4", "", "", true},
											   {fData, "Data", "ext4", "", "", true},
											   {"/Volumes/Data", "Literal Data", "ext4", "", "", true},
											   {Path("hidden"), "Hidden", "ext4", "", "", false}};
		SetFakeMountTable(&table);
		XMacVolumes::Get().ClearCache();
	}
	void TearDown() override
	{
		SetFakeMountTable(nullptr);
		XMacVolumes::Get().ClearCache();
		TempTree::TearDown();
	}

	static std::string ToNative(const std::string& inPosix, bool inResolve = true, bool* outOK = nullptr)
	{
		VString native;
		const bool ok = XMacFile::PosixFullPathToHFS(inPosix.c_str(), inResolve, native);
		if (outOK != nullptr)
			*outOK = ok;
		return UTF8(native);
	}
	static std::string ToPosix(const std::string& inNative, bool* outFound = nullptr)
	{
		VString posix;
		const bool found = XMacFile::HFSFullPathToPosix(Text(inNative), posix);
		if (outFound != nullptr)
			*outFound = found;
		return UTF8(posix);
	}

	std::string fData;
};

TEST_F(FakeVolumes, PosixToNativeNamesTheVolume)
{
	struct Case
	{
		std::string posix;
		std::string native;
	};
	// A trailing slash becomes a trailing colon, so fData gives "Data" and fData + "/" gives
	// "Data:". A "." component disappears, while ".." becomes an empty component: "new/../y" reads
	// "new::y", where the doubled colon goes up one folder.
	const Case cases[] = {
		{"/", "Macintosh HD:"},
		{fData + "/x.txt", "Data:x.txt"},
		{fData, "Data"},
		{fData + "/", "Data:"},
		{fData + "/sub/", "Data:sub:"},
		{fData + "/sub/./x", "Data:sub:x"},
		// Missing components convert through the nearest existing ancestor.
		{fData + "/sub/new/deeper/", "Data:sub:new:deeper:"},
		{fData + "/sub/new/../y", "Data:sub:new::y"},
		{fData + "/a:b", "Data:a/b"},
	};
	for (const Case& c : cases)
	{
		bool ok = false;
		EXPECT_EQ(ToNative(c.posix, true, &ok), c.native) << c.posix;
		EXPECT_TRUE(ok) << c.posix;
	}
}

TEST_F(FakeVolumes, PosixToNativeResolvesLinksToTheirTarget)
{
	// The link lies outside fData, so only its target can put the result on the volume "Data".
	ASSERT_EQ(::symlink((fData + "/sub").c_str(), Path("link").c_str()), 0);
	EXPECT_EQ(ToNative(Path("link"), true), "Data:sub");
	EXPECT_EQ(ToNative(Path("link") + "/", true), "Data:sub:");
	// Without resolution a path under its folder's mount is taken as written.
	EXPECT_EQ(ToNative(fData + "/sub/x.txt", false), "Data:sub:x.txt");
}

TEST_F(FakeVolumes, NativeToPosixFindsTheMountIgnoringCase)
{
	bool found = false;
	EXPECT_EQ(ToPosix("Data:x.txt", &found), fData + "/x.txt");
	EXPECT_TRUE(found);
	EXPECT_EQ(ToPosix("data:sub:", &found), fData + "/sub/");
	EXPECT_TRUE(found);
	EXPECT_EQ(ToPosix("Macintosh HD:Users:bob:", &found), "/Users/bob/");
	EXPECT_TRUE(found);
	EXPECT_EQ(ToPosix("Literal Data:x.txt", &found), "/Volumes/Data/x.txt");
	EXPECT_TRUE(found);
	// The reverse of the "a:b" case above: a slash inside a native name is a colon on the POSIX
	// side.
	EXPECT_EQ(ToPosix("Data:a/b", &found), fData + "/a:b");
	// A volume that is not mounted still gives a text, under the root.
	EXPECT_EQ(ToPosix("Nowhere:a:b", &found), "/Nowhere/a/b");
	EXPECT_FALSE(found);
	// A volume that is not browsable is never found by name.
	EXPECT_EQ(ToPosix("Hidden:f", &found), "/Hidden/f");
	EXPECT_FALSE(found);
}

TEST_F(FakeVolumes, NameOfAMountPathIsCachedForTwoSeconds)
{
	char name[64];
	// SetUp has just cleared the cache, so the first lookup must read the table and the second,
	// made at once, must not: one read in all. The sleep of 2050 ms goes just past the two
	// seconds, and the third lookup brings the count to two.
	const uint64_t before = GetMountTableReadCount();
	ASSERT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath("/", name, sizeof(name)));
	EXPECT_STREQ(name, "Macintosh HD");
	ASSERT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath("/", name, sizeof(name)));
	EXPECT_EQ(GetMountTableReadCount(), before + 1);
	std::this_thread::sleep_for(std::chrono::milliseconds(2050));
	ASSERT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath("/", name, sizeof(name)));
	EXPECT_EQ(GetMountTableReadCount(), before + 2);
	// A short buffer gets a cut name, still terminated.
	char shortName[5];
	ASSERT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath("/", shortName, sizeof(shortName)));
	EXPECT_STREQ(shortName, "Maci");
	EXPECT_FALSE(XMacVolumes::Get().GetVolumeNameFromMountPath("/not/a/mount", name, sizeof(name)));
}

TEST_F(FakeVolumes, FirstOfTwoVolumesWithOneNameWinsAndTranslocationMapsBack)
{
	char exe[PATH_MAX + 1];
	const ssize_t n = ::readlink("/proc/self/exe", exe, PATH_MAX);
	ASSERT_GT(n, 0);
	// readlink writes no terminator; the array has one byte more than the limit passed to it, so
	// this index is always in range.
	exe[n] = 0;
	std::string exeFolder = exe;
	exeFolder.erase(exeFolder.rfind('/'));
	// The twins differ only in case, and the one listed first must win. The last entry is not
	// browsable and lies at the folder of the running test program.
	const std::vector<MountEntry> table = {{"/", "Macintosh HD", "ext4", "", "", true},
										   {fData, "Twin", "ext4", "", "", true},
										   {Path("Volumes"), "twin", "ext4", "", "", true},
										   {exeFolder, "Quarantine", "nullfs", "", "", false}};
	SetFakeMountTable(&table);
	XMacVolumes::Get().ClearCache();
	VString mount;
	ASSERT_TRUE(XMacVolumes::Get().GetMountPathFromVolumeName(Text("TWIN"), mount));
	EXPECT_EQ(UTF8(mount), fData);

	EXPECT_FALSE(XMacVolumes::Get().GetMountPathFromVolumeName(Text("Quarantine"), mount));
	// Until this check runs, the unbrowsable volume can't be found by name; afterwards the one
	// holding the running program can.
	XMacVolumes::Get()._CheckTranslocation();
	ASSERT_TRUE(XMacVolumes::Get().GetMountPathFromVolumeName(Text("quarantine"), mount));
	EXPECT_EQ(UTF8(mount), exeFolder);
	SetFakeMountTable(nullptr);
	// Repeated without the fake table, because XMacVolumes is shared and the mapping found above
	// could otherwise reach later tests.
	XMacVolumes::Get()._CheckTranslocation();
}

TEST_F(TempTree, ConversionsRoundTripOnTheRealMachine)
{
	MakeFolder("a");
	MakeFile("a/b.txt");
	VString native;
	ASSERT_TRUE(XMacFile::PosixFullPathToHFS(Path("a/b.txt").c_str(), true, native));
	const std::string text = UTF8(native);
	// Only the last 8 characters, the length of ":a:b.txt", are compared, since what precedes them
	// depends on the machine's volumes and the temporary folder.
	EXPECT_EQ(text.substr(text.size() - 8), ":a:b.txt");
	VString posix;
	EXPECT_TRUE(XMacFile::HFSFullPathToPosix(native, posix));
	EXPECT_EQ(UTF8(posix), Path("a/b.txt"));

	ASSERT_TRUE(XMacFile::PosixFullPathToHFS("/", true, native));
	EXPECT_EQ(UTF8(native), GetRootVolumeName() + ":");
	ASSERT_TRUE(XMacFile::PosixFullPathToHFS((fRoot + "/a/missing/").c_str(), true, native));
	EXPECT_EQ(UTF8(native).substr(UTF8(native).size() - 11), ":a:missing:");
}

TEST_F(TempTree, NativePathsFindItemsIgnoringCaseUnlessTurnedOff)
{
	MakeFolder("App.app/Contents");
	MakeFile("App.app/Contents/Info.plist");
	VString base;
	ASSERT_TRUE(XMacFile::PosixFullPathToHFS(fRoot.c_str(), true, base));
	// The folder was converted without a trailing slash, so this text has no final colon and the
	// paths below add their own.
	const std::string root = UTF8(base);
	VString posix;
	XMacFile::HFSFullPathToPosix(Text(root + ":app.app:contents:info.plist"), posix);
	EXPECT_EQ(UTF8(posix), Path("App.app/Contents/Info.plist"));
	// New items keep the case they are given, below the part that was found.
	XMacFile::HFSFullPathToPosix(Text(root + ":APP.APP:contents:New:File.txt"), posix);
	EXPECT_EQ(UTF8(posix), Path("App.app/Contents/New/File.txt"));

	::setenv("PLIM_CASE_SENSITIVE", "1", 1);
	// The variable is set for this call alone, after folding conversions in the same process, so
	// the setting must take effect at once. "info.plist" then stays as written and names no
	// existing file.
	XMacFile::HFSFullPathToPosix(Text(root + ":App.app:Contents:info.plist"), posix);
	::unsetenv("PLIM_CASE_SENSITIVE");
	EXPECT_EQ(UTF8(posix), Path("App.app/Contents/info.plist"));
	EXPECT_FALSE(Exists(UTF8(posix)));
}

TEST(XMacFilePaths, PosixNameBeginsWithDot)
{
	// Only the last component counts, with a trailing slash ignored: ".git/" begins with a dot,
	// the dot within "a.b" doesn't matter, and "." alone is not such a name.
	EXPECT_TRUE(XMacFile::PosixNameBeginsWithDot("/a/.hidden"));
	EXPECT_TRUE(XMacFile::PosixNameBeginsWithDot("/a/.git/"));
	EXPECT_FALSE(XMacFile::PosixNameBeginsWithDot("/a.b/c"));
	EXPECT_FALSE(XMacFile::PosixNameBeginsWithDot("."));
	EXPECT_FALSE(XMacFile::PosixNameBeginsWithDot(nullptr));
}

}  // namespace
