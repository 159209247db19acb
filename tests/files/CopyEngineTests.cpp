#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// The bytes of a POSIX ACL as the kernel keeps them in its extended attribute: a version, then
// (tag, permissions, id) entries in the order the kernel requires.
std::string AclBytes(const std::vector<std::array<unsigned, 3>>& inEntries)
{
	std::string bytes;
	const auto append = [&](unsigned inValue, int inSize) {
		for (int i = 0; i < inSize; ++i)
			bytes.push_back(char((inValue >> (8 * i)) & 0xFF));
	};
	append(2, 4);
	for (const auto& [tag, permissions, id] : inEntries)
	{
		append(tag, 2);
		append(permissions, 2);
		append(id, 4);
	}
	return bytes;
}

constexpr unsigned kUserObject = 0x01, kNamedUser = 0x02, kGroupObject = 0x04, kNamedGroup = 0x08, kMask = 0x10,
                   kOther = 0x20, kNoId = 0xFFFFFFFFu;

std::string Attribute(const std::string& inPath, const char* inName)
{
	char value[512];
	const ssize_t size = ::lgetxattr(inPath.c_str(), inName, value, sizeof(value));
	return size < 0 ? "<" + std::string(std::strerror(errno)) + ">" : std::string(value, size_t(size));
}

// Gives inRoot (a folder) a tree whose file and folder carry access ACLs, the folder a default
// ACL and the file a user attribute too, copies it to inCopy and checks that the copy carries the
// same ACLs, attribute and modes, and that a file without an ACL of its own took none from the
// folder's default. False (nothing checked) where the file system keeps no ACLs.
bool ExpectAclsKept(const std::string& inRoot, const std::string& inCopy)
{
	const std::string fileAcl =
	    AclBytes({{kUserObject, 6, kNoId}, {kNamedUser, 4, 4242}, {kGroupObject, 4, kNoId}, {kMask, 5, kNoId}, {kOther, 0, kNoId}});
	const std::string folderAcl =
	    AclBytes({{kUserObject, 7, kNoId}, {kNamedUser, 5, 4242}, {kGroupObject, 5, kNoId}, {kMask, 5, kNoId}, {kOther, 0, kNoId}});
	const std::string defaultAcl = AclBytes(
	    {{kUserObject, 7, kNoId}, {kGroupObject, 5, kNoId}, {kNamedGroup, 7, 4343}, {kMask, 7, kNoId}, {kOther, 0, kNoId}});
	std::filesystem::create_directories(inRoot + "/shared");
	WriteFile(inRoot + "/shared/granted.txt", "granted");
	WriteFile(inRoot + "/shared/plain.txt", "plain");
	const std::string granted = inRoot + "/shared/granted.txt";
	const std::string folder = inRoot + "/shared";
	if (::setxattr(granted.c_str(), "system.posix_acl_access", fileAcl.data(), fileAcl.size(), 0) != 0)
		return false;
	EXPECT_EQ(::setxattr(granted.c_str(), "user.note", "kept", 4, 0), 0) << std::strerror(errno);
	EXPECT_EQ(::setxattr(folder.c_str(), "system.posix_acl_access", folderAcl.data(), folderAcl.size(), 0), 0)
	    << std::strerror(errno);
	EXPECT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", defaultAcl.data(), defaultAcl.size(), 0), 0)
	    << std::strerror(errno);

	EXPECT_EQ(CopyTree(inRoot.c_str(), inCopy.c_str()), 0);
	for (const char* relative : {"/shared", "/shared/granted.txt", "/shared/plain.txt"})
	{
		SCOPED_TRACE(relative);
		const std::string source = inRoot + relative, copy = inCopy + relative;
		for (const char* name : {"system.posix_acl_access", "system.posix_acl_default", "user.note"})
			EXPECT_EQ(Attribute(copy, name), Attribute(source, name)) << name;
		EXPECT_EQ(ModeOf(copy), ModeOf(source));
	}
	// The source's own values, so that the comparisons above compared something.
	EXPECT_EQ(Attribute(granted, "system.posix_acl_access"), fileAcl);
	EXPECT_EQ(Attribute(folder, "system.posix_acl_default"), defaultAcl);
	EXPECT_EQ(ModeOf(granted), mode_t(0650));
	EXPECT_EQ(Attribute(inRoot + "/shared/plain.txt", "system.posix_acl_access"), "<" + std::string(std::strerror(ENODATA)) + ">");
	return true;
}

// Gives each special file made by MakeSpecialFiles its own mode and times, so a copy that kept
// neither is told apart.
void GiveDistinctModesAndTimes(const std::vector<std::string>& inItems)
{
	mode_t mode = 0640;
	for (const std::string& item : inItems)
	{
		ASSERT_EQ(::chmod(item.c_str(), mode), 0) << item;
		const timespec times[2] = {{1200000000, 0}, {1300000000 + mode, 250000000}};
		ASSERT_EQ(::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << item;
		mode += 011;
	}
}

// The copy inCopy of the special file inSource is one of its kind, mode, times and device.
void ExpectRecreated(const std::string& inSource, const std::string& inCopy)
{
	SCOPED_TRACE(inCopy);
	struct stat source, copy;
	ASSERT_EQ(::lstat(inSource.c_str(), &source), 0);
	ASSERT_EQ(::lstat(inCopy.c_str(), &copy), 0);
	EXPECT_EQ(copy.st_mode, source.st_mode);
	EXPECT_EQ(copy.st_rdev, source.st_rdev);
	EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
	EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
	EXPECT_NE(copy.st_ino, source.st_ino);
}

std::string NameOf(const std::string& inPath) { return inPath.substr(inPath.rfind('/') + 1); }

// A sparse file of inSize bytes holding 4 KiB of distinct data at each of inOffsets and holes
// elsewhere.
void MakeSparseFile(const std::string& inPath, off_t inSize, const std::vector<off_t>& inOffsets)
{
	const int fd = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0) << inPath;
	std::string block(4096, 0);
	for (size_t i = 0; i < inOffsets.size(); ++i)
	{
		for (size_t j = 0; j < block.size(); ++j)
			block[j] = char('a' + (i + j) % 26);
		ASSERT_EQ(::pwrite(fd, block.data(), block.size(), inOffsets[i]), ssize_t(block.size()));
	}
	ASSERT_EQ(::ftruncate(fd, inSize), 0);
	::close(fd);
}

// inLength bytes of inPath from inOffset.
std::string ReadRange(const std::string& inPath, off_t inOffset, size_t inLength)
{
	std::string bytes(inLength, 0);
	const int fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
	const ssize_t n = fd >= 0 ? ::pread(fd, bytes.data(), inLength, inOffset) : -1;
	if (fd >= 0)
		::close(fd);
	bytes.resize(n > 0 ? size_t(n) : 0);
	return bytes;
}

struct stat StatOf(const std::string& inPath)
{
	struct stat st = {};
	::lstat(inPath.c_str(), &st);
	return st;
}

// The three copies that make files: a new tree, a tree over an existing folder, a merge into one.
enum class CopyKind
{
	New,
	Replacing,
	Merge
};

int CopyFolderAs(CopyKind inKind, const std::string& inFrom, const std::string& inTo)
{
	std::vector<MergeFailure> failures;
	switch (inKind)
	{
		case CopyKind::New: return CopyTree(inFrom.c_str(), inTo.c_str());
		case CopyKind::Replacing:
			if (::mkdir(inTo.c_str(), 0755) != 0)
				return errno;
			return CopyTreeReplacing(inFrom.c_str(), inTo.c_str());
		case CopyKind::Merge:
			if (::mkdir(inTo.c_str(), 0755) != 0)
				return errno;
			return MergeFolderContents(inFrom.c_str(), inTo.c_str(), MergeOptions{}, failures);
	}
	return EINVAL;
}

// A tree whose file a.bin has four names inside it (in its folder, in a subfolder, two levels
// down) and one outside it; out.bin has one name inside and one outside.
void MakeLinkedTree(const std::string& inRoot, const std::string& inOutside, const std::string& inContent)
{
	std::filesystem::create_directories(inRoot + "/sub/deep");
	platformtest::WriteFile(inRoot + "/a.bin", inContent);
	for (const char* name : {"/d.bin", "/sub/b.bin", "/sub/deep/c.bin"})
		ASSERT_EQ(::link((inRoot + "/a.bin").c_str(), (inRoot + name).c_str()), 0) << name;
	ASSERT_EQ(::link((inRoot + "/a.bin").c_str(), (inOutside + "/a-outside.bin").c_str()), 0);
	platformtest::WriteFile(inOutside + "/out.bin", "out");
	ASSERT_EQ(::link((inOutside + "/out.bin").c_str(), (inRoot + "/out.bin").c_str()), 0);
}

// The copy inCopy of that tree holds the four names of a.bin as links of one new inode, and
// out.bin as a file of its own.
void ExpectLinkedCopy(const std::string& inSource, const std::string& inCopy, const std::string& inContent)
{
	const struct stat source = StatOf(inSource + "/a.bin");
	const struct stat first = StatOf(inCopy + "/a.bin");
	EXPECT_NE(first.st_ino, source.st_ino);
	EXPECT_EQ(first.st_nlink, nlink_t(4));
	for (const char* name : {"/a.bin", "/d.bin", "/sub/b.bin", "/sub/deep/c.bin"})
	{
		EXPECT_EQ(StatOf(inCopy + name).st_ino, first.st_ino) << name;
		EXPECT_EQ(ReadFile(inCopy + name), inContent) << name;
	}
	EXPECT_EQ(StatOf(inCopy + "/out.bin").st_nlink, nlink_t(1));
	EXPECT_EQ(ReadFile(inCopy + "/out.bin"), "out");
}

using CopyEngine = TempTree;

// Every tree copy keeps the names of one inode inside the tree as links of one inode, as cp -a
// does: a new tree, one built under a hidden name and exchanged, a merge, and a merge that
// replaces existing items (whose copies are made under hidden names and renamed).
TEST_F(CopyEngine, KeepsTheNamesOfOneFileInsideTheTreeAsLinks)
{
	MakeFolder("outside");
	MakeLinkedTree(Path("src"), Path("outside"), "linked");
	for (const CopyKind kind : {CopyKind::New, CopyKind::Replacing, CopyKind::Merge})
	{
		SCOPED_TRACE(int(kind));
		ASSERT_EQ(CopyFolderAs(kind, Path("src"), Path("copy")), 0);
		ExpectLinkedCopy(Path("src"), Path("copy"), "linked");
		ASSERT_EQ(DeleteTreeForced(Path("copy").c_str()), 0);
	}
	MakeFolder("copy/sub/old");
	MakeFile("copy/a.bin", "old");
	MakeFile("copy/mine.txt", "mine");
	std::vector<MergeFailure> failures;
	MergeOptions overwrite;
	overwrite.fOverwrite = true;
	ASSERT_EQ(MergeFolderContents(Path("src").c_str(), Path("copy").c_str(), overwrite, failures), 0);
	ExpectLinkedCopy(Path("src"), Path("copy"), "linked");
	EXPECT_FALSE(Exists(Path("copy/sub/old")));
	EXPECT_EQ(ReadFile(Path("copy/mine.txt")), "mine");

	// A link that cannot be made (a file system without them, a link count at its limit) is a
	// copy of the file; the names after it are links of that copy.
	// The first name met is copied, the second one's link fails.
	ArmFault(FaultPoint::CreateFile, 2, 1, EMLINK, "copy2/!out.bin");
	ASSERT_EQ(CopyTree(Path("src").c_str(), Path("copy2").c_str()), 0);
	DisarmAllFaults();
	std::set<ino_t> inodes;
	for (const char* name : {"/a.bin", "/d.bin", "/sub/b.bin", "/sub/deep/c.bin"})
	{
		inodes.insert(StatOf(Path("copy2") + name).st_ino);
		EXPECT_EQ(ReadFile(Path("copy2") + name), "linked") << name;
	}
	EXPECT_EQ(inodes.size(), 2u);
}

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

TEST_F(CopyEngine, KeepsPosixAclsAndTheDefaultAclOfFolders)
{
	// As cp -a keeps them, besides the user attributes; a folder's default ACL is set once its
	// content is in, so that no copied file takes an ACL its source does not have.
	if (!ExpectAclsKept(Path("tree"), Path("copy")))
		GTEST_SKIP() << "the file system keeps no POSIX ACLs";
}

// Attributes that the items a copy makes refuse (a file system mounted without them answers
// EOPNOTSUPP, forced here) do not fail the copy: each copy, merge and replacing copy notes them
// by name, once, with the items that refused them; a copy whose items took them all notes none.
TEST_F(CopyEngine, AttributesTheCopyCouldNotSetAreNotedWithTheItemsAndTheCopyGoesOn)
{
	MakeFolder("tree/inner");
	WriteFile(Path("tree/a.txt"), "a");
	WriteFile(Path("tree/inner/b.txt"), "b");
	WriteFile(Path("tree/inner/plain.txt"), "plain");
	if (::setxattr(Path("tree/a.txt").c_str(), "user.origin", "x", 1, 0) != 0)
		GTEST_SKIP() << "the file system keeps no user attributes";
	ASSERT_EQ(::setxattr(Path("tree/inner/b.txt").c_str(), "user.tag", "y", 1, 0), 0);
	ASSERT_EQ(::setxattr(Path("tree/inner/b.txt").c_str(), "user.origin", "z", 1, 0), 0);
	ASSERT_EQ(::setxattr(Path("tree/inner").c_str(), "user.folder", "f", 1, 0), 0);

	enum Kind { eCopy, eReplacing, eMerge };
	for (const Kind kind : {eCopy, eReplacing, eMerge})
		for (const bool refused : {true, false})
		{
			const std::string at = std::to_string(int(kind)) + (refused ? " refused" : " kept");
			const std::string copy = Path("copy");
			std::filesystem::remove_all(copy);
			if (kind != eCopy)
			{
				MakeFolder("copy");
				WriteFile(copy + "/old.txt", "old");
			}
			if (refused)
				ArmFault(FaultPoint::SetAttribute, 1, 0, EOPNOTSUPP);
			NotKept notKept;
			notKept.fItems = 99;
			std::vector<MergeFailure> failures;
			int result = 0;
			if (kind == eCopy)
				result = CopyTree(Path("tree").c_str(), copy.c_str(), TreeCopyOptions(), &notKept);
			else if (kind == eReplacing)
				result = CopyTreeReplacing(Path("tree").c_str(), copy.c_str(), nullptr, TreeCopyOptions(), &notKept);
			else
				result = MergeFolderContents(Path("tree").c_str(), copy.c_str(), MergeOptions(), failures, &notKept);
			DisarmAllFaults();
			EXPECT_EQ(result, 0) << at;
			EXPECT_EQ(ReadFile(copy + "/inner/b.txt"), "b") << at;
			if (!refused)
			{
				EXPECT_EQ(notKept.fItems, 0u) << at;
				EXPECT_TRUE(notKept.fNames.empty()) << at;
				EXPECT_EQ(Attribute(copy + "/inner/b.txt", "user.tag"), "y") << at;
				continue;
			}
			EXPECT_EQ(notKept.fItems, 3u) << at;
			std::vector<std::string> names = notKept.fNames;
			std::sort(names.begin(), names.end());
			EXPECT_EQ(names, (std::vector<std::string>{"user.folder", "user.origin", "user.tag"})) << at;
			EXPECT_FALSE(notKept.fMoreNames) << at;
			EXPECT_EQ(notKept.fErrno, EOPNOTSUPP) << at;
			EXPECT_EQ(notKept.fFirstItem.find(Path("")), 0u) << at << " " << notKept.fFirstItem;
			EXPECT_EQ(Attribute(copy + "/a.txt", "user.origin"), "<" + std::string(std::strerror(ENODATA)) + ">") << at;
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

TEST_F(CopyEngine, RecreatesSpecialFilesWithTheirKindsModesAndTimesWhenAsked)
{
	MakeBundle("A.app");
	MakeFolder("Old.app");
	MakeFile("Old.app/old.txt", "old");
	// A fifo, a socket and, as root, a character device.
	const std::vector<std::string> special = test::MakeSpecialFiles(Path("A.app/Contents"));
	ASSERT_GE(special.size(), 2u);
	GiveDistinctModesAndTimes(special);
	TreeCopyOptions options;
	options.fSpecialFiles = SpecialFiles::Recreated;
	// In a folder, by the new copy and by the one that replaces an item; and given alone.
	ASSERT_EQ(CopyTree(Path("A.app").c_str(), Path("B.app").c_str(), options), 0);
	ASSERT_EQ(CopyTreeReplacing(Path("A.app").c_str(), Path("Old.app").c_str(), nullptr, options), 0);
	EXPECT_FALSE(Exists(Path("Old.app/old.txt")));
	for (const std::string& item : special)
	{
		ExpectRecreated(item, Path("B.app/Contents/") + NameOf(item));
		ExpectRecreated(item, Path("Old.app/Contents/") + NameOf(item));
		ASSERT_EQ(CopyTree(item.c_str(), Path("lone-" + NameOf(item)).c_str(), options), 0);
		ExpectRecreated(item, Path("lone-" + NameOf(item)));
	}
	EXPECT_EQ(ReadFile(Path("B.app/Contents/Info.plist")), "<plist/>");
	EXPECT_EQ(ModeOf(Path("B.app/Contents/Resources")), mode_t(0555));
}

TEST_F(CopyEngine, ASpecialFileThatCannotBeRecreatedFailsTheCopyAndLeavesNothing)
{
	MakeBundle("A.app");
	const std::vector<std::string> special = test::MakeSpecialFiles(Path("A.app/Contents"));
	ASSERT_GE(special.size(), 2u);
	TreeCopyOptions options;
	options.fSpecialFiles = SpecialFiles::Recreated;
	// Each one's making refused as a device's is where the process may not make devices, and its
	// mode that cannot be set: the copy fails with that reason and removes what it made.
	for (const FaultPoint point : {FaultPoint::CreateFile, FaultPoint::SetMode})
		for (const std::string& item : special)
		{
			SCOPED_TRACE(item);
			ArmFault(point, 1, 1, EPERM, ("Contents/" + NameOf(item)).c_str());
			EXPECT_EQ(CopyTree(Path("A.app").c_str(), Path("B.app").c_str(), options), EPERM);
			EXPECT_FALSE(Exists(Path("B.app")));
			ArmFault(point, 1, 1, EPERM, "/lone");
			EXPECT_EQ(CopyTree(item.c_str(), Path("lone").c_str(), options), EPERM);
			EXPECT_FALSE(Exists(Path("lone")));
			DisarmAllFaults();
		}
	if (::geteuid() != 0)
	{
		// A real device, which this process may not make: /dev/null given alone.
		EXPECT_EQ(CopyTree("/dev/null", Path("null").c_str(), options), EPERM);
		EXPECT_FALSE(Exists(Path("null")));
	}
}

TEST_F(CopyEngine, EveryCopyKeepsTheHolesOfSparseFilesAndTheirBytes)
{
	// Data at the start, in the middle and at the end; and a file that ends in a hole.
	MakeFolder("src");
	const off_t size = off_t(4) << 20;
	MakeSparseFile(Path("src/middle"), size, {0, size / 2 + 512, size - 4096});
	MakeSparseFile(Path("src/tail"), size, {4096});
	MakeFile("src/plain", std::string(100000, 'p'));
	for (const CopyKind kind : {CopyKind::New, CopyKind::Replacing, CopyKind::Merge})
	{
		SCOPED_TRACE(int(kind));
		const std::string copy = Path("copy" + std::to_string(int(kind)));
		ASSERT_EQ(CopyFolderAs(kind, Path("src"), copy), 0);
		for (const char* name : {"middle", "tail", "plain"})
		{
			SCOPED_TRACE(name);
			const struct stat source = StatOf(Path("src/") + name);
			const struct stat made = StatOf(copy + "/" + name);
			EXPECT_EQ(made.st_size, source.st_size);
			EXPECT_TRUE(ReadRange(copy + "/" + name, 0, size_t(size)) == ReadRange(Path("src/") + name, 0, size_t(size)));
			// About the source's blocks: a few file system blocks of slack, never the holes.
			EXPECT_LE(made.st_blocks, source.st_blocks + 64) << "source " << source.st_blocks;
		}
		DeleteTreeForced(copy.c_str());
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

TEST_F(CopyEngine, AReplacingCopyIsOnTheDiskBeforeItTakesTheItemsName)
{
	// A power cut right after the rename must not leave the item's name on a copy whose bytes
	// were never written: the copy built under its hidden name is flushed first, and one whose
	// flush fails is dropped with the old item kept.
	MakeBundle("A.app");
	MakeFile("new.txt", "new");
	for (const char* target : {"B.app", "old.txt"})
	{
		SCOPED_TRACE(target);
		const bool folder = std::string(target) == "B.app";
		if (folder)
			MakeBundle(target);
		else
			MakeFile(target, "old");
		const std::string source = Path(folder ? "A.app" : "new.txt");
		MarkFlushesAndRenames();
		ASSERT_EQ(CopyTreeReplacing(source.c_str(), Path(target).c_str()), 0);
		DisarmAllFaults();
		SetFaultObserver(nullptr);
		const std::vector<std::string>& marks = FlushAndRenameMarks();
		ASSERT_EQ(marks.size(), 2u);
		EXPECT_EQ(marks[0].rfind("sync " + fRoot + "/.", 0), 0u) << marks[0];
		EXPECT_EQ(marks[1], "rename " + marks[0].substr(5));

		// A flush that fails leaves the old item and nothing beside it.
		if (!folder)
			MakeFile(target, "old");
		const std::set<std::string> before = EntriesOf(fRoot);
		ArmFault(FaultPoint::Flush, 1, 1, EIO);
		EXPECT_EQ(CopyTreeReplacing(source.c_str(), Path(target).c_str()), EIO);
		DisarmAllFaults();
		EXPECT_EQ(EntriesOf(fRoot), before);
		if (!folder)
		{
			EXPECT_EQ(ReadFile(Path(target)), "old");
		}
	}
}

TEST_F(CopyEngine, AReplacingCopyOfAFileItsOwnerMayNotReadIsFlushed)
{
	// Another user's file that others may read but its owner may not (mode 0204) is copied with
	// its mode, so the process cannot open its own copy for reading to flush it: the copy is
	// written with its file system instead, and the replacement goes on. Root makes the file and
	// runs the copy as "nobody", who owns the rest of the tree.
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to make a file of another user's";
	MakeFile("item", "old");
	constexpr uid_t kNobody = 65534;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(fRoot))
		ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
	ASSERT_EQ(::chown(fRoot.c_str(), kNobody, kNobody), 0);
	MakeFile("shared", "new");
	ASSERT_EQ(::chmod(Path("shared").c_str(), 0204), 0);
	const int err = RunAsUser(kNobody, [this] { return CopyTreeReplacing(Path("shared").c_str(), Path("item").c_str()); });
	EXPECT_EQ(err, 0) << std::strerror(err);
	EXPECT_EQ(ModeOf(Path("item")), mode_t(0204));
	EXPECT_EQ(ReadFile(Path("item")), "new");
	EXPECT_EQ(EntriesOf(fRoot), (std::set<std::string>{"item", "shared"}));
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

TEST_F(CopyEngineMounts, CrossesMountsWhenAskedButNeverCopiesWithoutEnd)
{
	// The mount and the folders below it deeper than the walk keeps open, so that coming back up
	// opens the folders above the mount again through its root.
	std::string above = "tree";
	for (int i = 0; i < 10; ++i)
		above += "/a" + std::to_string(i);
	std::string below = above + "/sub";
	MakeFolder(below);
	MakeFile("tree/a.txt");
	ASSERT_EQ(::mount("tmpfs", Path(below).c_str(), "tmpfs", 0, "size=1m"), 0);
	for (int i = 0; i < 10; ++i)
		below += "/b" + std::to_string(i);
	MakeFolder(below);
	MakeFile(below + "/precious.txt", "precious");
	MakeFile(above + "/after.txt", "after");
	TreeCopyOptions options;
	options.fMountPoints = MountPoints::Crossed;
	ASSERT_EQ(CopyTree(Path("tree").c_str(), Path("copy").c_str(), options), 0);
	EXPECT_EQ(ReadFile(Path("copy" + below.substr(4) + "/precious.txt")), "precious");
	EXPECT_EQ(ReadFile(Path("copy" + above.substr(4) + "/after.txt")), "after");
	EXPECT_TRUE(Exists(Path("copy/a.txt")));
	// A mount that shows a folder the walk is in again (a bind mount of the tree inside it), or
	// that shows the copy being made, would copy without end: the copy fails and leaves nothing.
	struct Case
	{
		const char* fBound;
		const char* fTarget;
		int fErrno;
	} const cases[] = {{"tree", "loop", ELOOP}, {"out", "out/copy", EINVAL}};
	const std::string bound = below + "/bound";
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fTarget);
		MakeFolder(c.fBound);
		MakeFolder(bound);
		ASSERT_EQ(::mount(Path(c.fBound).c_str(), Path(bound).c_str(), nullptr, MS_BIND, nullptr), 0);
		EXPECT_EQ(CopyTree(Path("tree").c_str(), Path(c.fTarget).c_str(), options), c.fErrno);
		EXPECT_FALSE(Exists(Path(c.fTarget)));
		::umount2(Path(bound).c_str(), MNT_DETACH);
	}
	::umount2(Path(above + "/sub").c_str(), MNT_DETACH);
}

TEST_F(CopyEngineMounts, ASparseFileFarLargerThanTheTargetFileSystemIsCopied)
{
	// 1 GiB with three data blocks, copied by each kind of copy into the 8 MiB tmpfs.
	MakeFolder("src");
	const off_t size = off_t(1) << 30;
	const std::vector<off_t> data = {0, size / 3, size - 4096};
	MakeSparseFile(Path("src/huge"), size, data);
	for (const CopyKind kind : {CopyKind::New, CopyKind::Replacing, CopyKind::Merge})
	{
		SCOPED_TRACE(int(kind));
		ASSERT_EQ(CopyFolderAs(kind, Path("src"), Path("mnt/copy")), 0);
		const struct stat made = StatOf(Path("mnt/copy/huge"));
		EXPECT_EQ(made.st_size, size);
		EXPECT_LE(made.st_blocks, 1024); // 512 KiB
		for (const off_t offset : data)
			EXPECT_EQ(ReadRange(Path("mnt/copy/huge"), offset, 4096), ReadRange(Path("src/huge"), offset, 4096));
		EXPECT_EQ(ReadRange(Path("mnt/copy/huge"), size / 2, 4096), std::string(4096, 0));
		ASSERT_EQ(DeleteTreeForced(Path("mnt/copy").c_str()), 0);
	}
}

// Three names of a file that fits the target file system once but not three times: each tree
// copy, and a move across file systems, makes them links of one inode.
TEST_F(CopyEngineMounts, TheNamesOfOneFileFitWhereThreeCopiesWouldNot)
{
	const std::string content(3 << 20, 'h');
	MakeFolder("src/sub");
	MakeFile("src/big.bin", content);
	ASSERT_EQ(::link(Path("src/big.bin").c_str(), Path("src/sub/big.bin").c_str()), 0);
	ASSERT_EQ(::link(Path("src/big.bin").c_str(), Path("src/again.bin").c_str()), 0);
	for (const CopyKind kind : {CopyKind::New, CopyKind::Replacing, CopyKind::Merge})
	{
		SCOPED_TRACE(int(kind));
		ASSERT_EQ(CopyFolderAs(kind, Path("src"), Path("mnt/copy")), 0);
		EXPECT_EQ(StatOf(Path("mnt/copy/sub/big.bin")).st_nlink, nlink_t(3));
		EXPECT_EQ(StatOf(Path("mnt/copy/again.bin")).st_ino, StatOf(Path("mnt/copy/big.bin")).st_ino);
		ASSERT_EQ(DeleteTreeForced(Path("mnt/copy").c_str()), 0);
	}
	ASSERT_EQ(MovePath(Path("src").c_str(), Path("mnt/moved").c_str()), 0);
	EXPECT_FALSE(Exists(Path("src")));
	EXPECT_EQ(StatOf(Path("mnt/moved/sub/big.bin")).st_nlink, nlink_t(3));
	EXPECT_EQ(ReadFile(Path("mnt/moved/again.bin")), content);
}

TEST_F(CopyEngineMounts, CopyStartingAtAMountRootCopiesItsContent)
{
	MakeBundle("mnt/A.app");
	ASSERT_EQ(CopyTree(Path("mnt").c_str(), Path("copy").c_str()), 0);
	EXPECT_EQ(ReadFile(Path("copy/A.app/Contents/Info.plist")), "<plist/>");
}

TEST_F(CopyEngineMounts, AReplacingCopyFlushesSpecialItemsWithoutOpeningThem)
{
	// On a nodev mount a device node can be made but not opened: a replacement that opened what
	// it made to flush it would fail and keep the old item. Links, fifos and devices are flushed
	// through the folder that holds them; the flush still comes before the item's name is taken.
	MakeFolder("nodev");
	if (::mount("tmpfs", Path("nodev").c_str(), "tmpfs", MS_NODEV, "size=1m") != 0)
		GTEST_SKIP() << "cannot mount a nodev tmpfs";
	const std::vector<std::string> special = test::MakeSpecialFiles(Path("nodev"));
	::symlink("elsewhere", Path("nodev/link").c_str());
	std::vector<std::string> sources(special);
	sources.push_back(Path("nodev/link"));
	for (const std::string& source : sources)
	{
		SCOPED_TRACE(source);
		struct stat from;
		ASSERT_EQ(::lstat(source.c_str(), &from), 0);
		MakeFile("nodev/item", "old");
		TreeCopyOptions options;
		options.fSpecialFiles = SpecialFiles::Recreated;
		MarkFlushesAndRenames();
		EXPECT_EQ(CopyTreeReplacing(source.c_str(), Path("nodev/item").c_str(), nullptr, options), 0);
		DisarmAllFaults();
		SetFaultObserver(nullptr);
		struct stat made;
		ASSERT_EQ(::lstat(Path("nodev/item").c_str(), &made), 0);
		EXPECT_EQ(made.st_mode & S_IFMT, from.st_mode & S_IFMT);
		EXPECT_EQ(made.st_rdev, from.st_rdev);
		const std::vector<std::string>& marks = FlushAndRenameMarks();
		ASSERT_EQ(marks.size(), 2u);
		EXPECT_EQ(marks[0].rfind("sync " + Path("nodev/."), 0), 0u) << marks[0];
		EXPECT_EQ(marks[1], "rename " + marks[0].substr(5));
		::unlink(Path("nodev/item").c_str());
	}
	::umount2(Path("nodev").c_str(), MNT_DETACH);
}

TEST_F(CopyEngineMounts, KeepsPosixAclsOnAnotherFileSystem)
{
	if (!ExpectAclsKept(Path("tree"), Path("mnt/copy")))
		GTEST_SKIP() << "the file system keeps no POSIX ACLs";
}

TEST_F(CopyEngineMounts, MoveAcrossFileSystemsCopiesThenDeletes)
{
	MakeBundle("A.app");
	const std::vector<std::string> special = test::MakeSpecialFiles(Path("A.app/Contents"));
	ASSERT_GE(special.size(), 2u);
	GiveDistinctModesAndTimes(special);
	std::vector<struct stat> before(special.size());
	for (size_t i = 0; i < special.size(); ++i)
		ASSERT_EQ(::lstat(special[i].c_str(), &before[i]), 0);
	// One that cannot be made anew fails the move before the source loses anything.
	ArmFault(FaultPoint::CreateFile, 1, 1, EPERM, NameOf(special.back()).c_str());
	EXPECT_EQ(MovePath(Path("A.app").c_str(), Path("mnt/A.app").c_str()), EPERM);
	DisarmAllFaults();
	EXPECT_FALSE(Exists(Path("mnt/A.app")));
	for (const std::string& item : special)
		EXPECT_TRUE(Exists(item)) << item;
	// Else every entry goes along, the special files made anew with their kinds, modes and times.
	ASSERT_EQ(MovePath(Path("A.app").c_str(), Path("mnt/A.app").c_str()), 0);
	EXPECT_FALSE(Exists(Path("A.app")));
	EXPECT_EQ(LinkText(Path("mnt/A.app/Contents/current")), "MacOS/tool");
	EXPECT_EQ(ModeOf(Path("mnt/A.app/Contents/Resources")), mode_t(0555));
	for (size_t i = 0; i < special.size(); ++i)
	{
		struct stat moved;
		ASSERT_EQ(::lstat(Path("mnt/A.app/Contents/" + NameOf(special[i])).c_str(), &moved), 0) << special[i];
		EXPECT_EQ(moved.st_mode, before[i].st_mode) << special[i];
		EXPECT_EQ(moved.st_rdev, before[i].st_rdev) << special[i];
		EXPECT_EQ(moved.st_mtim.tv_sec, before[i].st_mtim.tv_sec) << special[i];
	}
	// The copy is on the disk before the source goes; a flush that fails drops the copy and
	// keeps the source.
	MakeFile("g", "g");
	ArmFault(FaultPoint::Flush, 1, 1, EIO);
	EXPECT_EQ(MovePath(Path("g").c_str(), Path("mnt/g").c_str()), EIO);
	DisarmAllFaults();
	EXPECT_EQ(ReadFile(Path("g")), "g");
	EXPECT_FALSE(Exists(Path("mnt/g")));
	// An existing target is never replaced, across file systems too.
	MakeFile("f", "f");
	MakeFile("mnt/f", "g");
	EXPECT_EQ(MovePath(Path("f").c_str(), Path("mnt/f").c_str()), EEXIST);
	EXPECT_EQ(ReadFile(Path("mnt/f")), "g");
	EXPECT_EQ(ReadFile(Path("f")), "f");
}

}  // namespace
