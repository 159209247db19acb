/*
 * Runs the file operations of XMacFile and XMacFileDesc on real files in a temporary tree, then
 * checks the outcome with direct system calls and by reading the files back. _Open answers with a
 * raw errno value, while the other operations answer with a VError, which the tests compare with
 * Posix(errno). Operations that hand back a VFile give the caller a reference to release, and an
 * opened VFileDesc has to be deleted. Injected faults are state outside the objects under test, so
 * each test that arms them also uses them up or disarms them. Tests that need privileges or a
 * second file system skip themselves where these cannot be had.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "PlatformTestSupport.h"
#include "VFile.h"
#include "VFileDesc.h"
#include "VFilePath.h"
#include "VTime.h"
#include "XMacFile.h"
#include "XMacFileDesc.h"

using namespace plim;
using namespace platformtest;

namespace
{

// Gives type and permission bits in one value, of a link itself rather than its target. A missing
// item gives 0, which cannot match an expected mode because a real one has type bits.
mode_t StatMode(const std::string& inPath)
{
	struct stat st;
	return ::lstat(inPath.c_str(), &st) == 0 ? st.st_mode : mode_t(0);
}

class XMacFileTest : public TempTree
{
protected:
	// A file object, held by its one reference.
	VRefPtr<VFile> FileAt(const std::string& inRelative) const { return VRefPtr<VFile>(new VFile(NativePath(inRelative)), true); }

	// inFolder has to be true when the path names a folder, as for a copy into one.
	VFilePath NativePath(const std::string& inRelative, bool inFolder = false) const
	{
		VFilePath path;
		XMacFile::GetFilePathFromPosixPath(Path(inRelative).c_str(), inFolder, path);
		return path;
	}
};

TEST_F(XMacFileTest, CreateRefusesAnExistingFileUnlessOverwriting)
{
	XMacFile file(Path("f.txt").c_str());
	EXPECT_EQ(file.Create(0), VE_OK);
	// The content lets the test tell a refused Create, which leaves it in place, from an
	// overwriting one, which empties the file.
	MakeFile("f.txt", "content");
	EXPECT_EQ(file.Create(0), Posix(EEXIST));
	EXPECT_EQ(ReadFile(Path("f.txt")), "content");
	EXPECT_EQ(file.Create(FileOpenOptions_Overwrite), VE_OK);
	EXPECT_EQ(ReadFile(Path("f.txt")), "");
	// Create does not make missing parent folders.
	EXPECT_EQ(XMacFile(Path("no/such/f").c_str()).Create(0), Posix(ENOENT));
}

TEST_F(XMacFileTest, LockedOpensConflictInOneProcessAndNeverTruncateFirst)
{
	MakeFile("f.txt", "keep me");
	XMacFile file(Path("f.txt").c_str());
	int first = -1;
	// This descriptor stays open through the next steps. The lock must belong to the open and not
	// to the process: ordinary fcntl record locks do not conflict within one process and would let
	// the second open through.
	ASSERT_EQ(file._Open(FileAccess_ReadWrite, 0, &first), 0);
	int second = -1;
	EXPECT_EQ(file._Open(FileAccess_ReadWrite, 0, &second), EACCES);
	// A refused open must leave no descriptor behind for the caller to close.
	EXPECT_EQ(second, -1);
	EXPECT_EQ(file._Open(FileAccess_ReadWriteShared, 0, &second), EACCES);
	// Open reports the same refusal as a VError, even when the caller passes no place for a
	// descriptor.
	EXPECT_EQ(file.Open(FileAccess_ReadWrite, 0, nullptr), Posix(EACCES));
	// An open with truncation that cannot get the lock leaves the content alone.
	EXPECT_EQ(file._Open(FileAccess_ReadWrite, FileOpenOptions_Overwrite, &second), EACCES);
	EXPECT_EQ(ReadFile(Path("f.txt")), "keep me");
	// Read-write-or-read falls back to reading.
	EXPECT_EQ(file.Open(FileAccess_ReadWriteOrRead, 0, nullptr), VE_OK);
	// Opening for reading alone succeeds while the exclusive lock is still held through first.
	ASSERT_EQ(file._Open(FileAccess_Read, 0, &second), 0);
	::close(second);
	::close(first);

	// Shared locks share; an exclusive one then waits for neither.
	int a = -1, b = -1, c = -1;
	ASSERT_EQ(file._Open(FileAccess_ReadWriteShared, 0, &a), 0);
	ASSERT_EQ(file._Open(FileAccess_ReadWriteShared, 0, &b), 0);
	// Two shared holders are enough to refuse an exclusive open; it fails at once instead of
	// blocking.
	EXPECT_EQ(file._Open(FileAccess_ReadWrite, 0, &c), EACCES);
	::close(a);
	::close(b);
	// With both shared holders closed the lock can be had, and now the truncation really takes
	// place.
	ASSERT_EQ(file._Open(FileAccess_ReadWrite, FileOpenOptions_Overwrite, &c), 0);
	::close(c);
	EXPECT_EQ(ReadFile(Path("f.txt")), "");
}

TEST_F(XMacFileTest, LinksAreNotFollowedUnlessAskedAndResourceForksDoNotExist)
{
	MakeFile("target.txt", "t");
	// The link's text is relative, so the system resolves it from the folder that holds the link.
	ASSERT_EQ(::symlink("target.txt", Path("link").c_str()), 0);
	XMacFile link(Path("link").c_str());
	int fd = -1;
	// Linux cannot open a link as itself: the open without following fails.
	EXPECT_EQ(link._Open(FileAccess_Read, 0, &fd), ELOOP);
	ASSERT_EQ(link._Open(FileAccess_Read, FileOpenOptions_FollowLinks, &fd), 0);
	::close(fd);
	EXPECT_NE(XMacFile(Path("target.txt").c_str())._Open(FileAccess_Read, FileOpenOptions_ResourceFork, &fd), 0);
	long long size = -1;
	// Asking for the size is no error even though opening the fork is: the answer is zero bytes,
	// and the start value of -1 shows that it was written.
	EXPECT_EQ(XMacFile(Path("target.txt").c_str()).GetResourceForkSize(&size), VE_OK);
	EXPECT_EQ(size, 0);
}

TEST_F(XMacFileTest, ExistsSizeAndFreeSpace)
{
	MakeFile("f.txt", "12345");
	MakeFolder("d");
	ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
	EXPECT_TRUE(XMacFile(Path("f.txt").c_str()).Exists());
	// The link itself is what counts, so one that points nowhere still exists.
	EXPECT_TRUE(XMacFile(Path("dangling").c_str()).Exists());
	// Exists asks for a file, so a folder of that name answers false.
	EXPECT_FALSE(XMacFile(Path("d").c_str()).Exists());
	EXPECT_FALSE(XMacFile(Path("none").c_str()).Exists());
	long long size = 0;
	EXPECT_EQ(XMacFile(Path("f.txt").c_str()).GetSize(&size), VE_OK);
	EXPECT_EQ(size, 5);
	EXPECT_EQ(XMacFile(Path("none").c_str()).GetSize(&size), Posix(ENOENT));
	long long freeBytes = -1, total = -1;
	// Only the last name may be missing. For not/yet the parent folder is missing too, which
	// fails, while not-yet would lie in an existing folder, so the space for a file still to be
	// created can be asked.
	EXPECT_EQ(XMacFile::GetVolumeFreeSpace(Path("not/yet").c_str(), &freeBytes, &total, true, nullptr), Posix(ENOENT));
	EXPECT_EQ(XMacFile::GetVolumeFreeSpace(Path("not-yet").c_str(), &freeBytes, &total, true, nullptr), VE_OK);
	EXPECT_GT(total, 0);
	EXPECT_GE(freeBytes, 0);
	// With an open handle its descriptor names the volume.
	VFileDesc* desc = nullptr;
	ASSERT_EQ(FileAt("f.txt")->GetImpl().Open(FileAccess_Read, 0, &desc), VE_OK);
	ASSERT_NE(desc, nullptr);
	long long handleTotal = -1;
	// The path may be null because the descriptor is given, and the free space may be null because
	// it is not wanted.
	EXPECT_EQ(XMacFile::GetVolumeFreeSpace(nullptr, nullptr, &handleTotal, false, desc), VE_OK);
	EXPECT_EQ(handleTotal, total);
	delete desc;
}

TEST_F(XMacFileTest, RenameNeverReplacesAndExchangeSwapsContents)
{
	MakeFile("a.txt", "A");
	MakeFile("b.txt", "B");
	VRefPtr<VFile> a = FileAt("a.txt");
	VFile* renamed = nullptr;
	// A plain rename would silently replace b.txt, so the refusal has to be part of the operation;
	// b.txt keeps its content and no object is handed back.
	EXPECT_EQ(a->GetImpl().Rename(Text("b.txt"), &renamed), Posix(EEXIST));
	EXPECT_EQ(renamed, nullptr);
	EXPECT_EQ(ReadFile(Path("b.txt")), "B");
	// The colon separates names in native paths, so the new name is refused as a bad name and not
	// with a system error.
	EXPECT_EQ(a->GetImpl().Rename(Text("x:y"), &renamed), VE_FILE_BAD_NAME);
	ASSERT_EQ(a->GetImpl().Rename(Text("c.txt"), &renamed), VE_OK);
	ASSERT_NE(renamed, nullptr);
	EXPECT_EQ(ReadFile(Path("c.txt")), "A");
	VRefPtr<VFile> b = FileAt("b.txt");
	// After the rename c.txt holds A and b.txt holds B. The exchange swaps the contents while both
	// names stay in place.
	EXPECT_EQ(renamed->GetImpl().Exchange(*b), VE_OK);
	EXPECT_EQ(ReadFile(Path("c.txt")), "B");
	EXPECT_EQ(ReadFile(Path("b.txt")), "A");
	renamed->Release();

	// The fault is used up by one rename. The first call fails with EBUSY, and the same call again
	// succeeds because the first left b.txt where it was.
	XMacFile::SetRenameFaultOnceForTest(EBUSY);
	EXPECT_EQ(XMacFile::RenamePath(Path("b.txt").c_str(), NativePath("d.txt")), Posix(EBUSY));
	EXPECT_EQ(XMacFile::RenamePath(Path("b.txt").c_str(), NativePath("d.txt")), VE_OK);
}

TEST_F(XMacFileTest, CopyIntoAFolderKeepsTheNameAndOverwriteIsSafe)
{
	MakeFile("src.txt", "new");
	MakeFolder("dest");
	MakeFile("dest/src.txt", "old");
	VRefPtr<VFile> source = FileAt("src.txt");
	VFile* copy = nullptr;
	// The target names a folder, so the copy goes to dest/src.txt under the source's own name. It
	// is that file, and not dest, which causes EEXIST.
	EXPECT_EQ(source->GetImpl().Copy(NativePath("dest", true), nullptr, &copy, 0), Posix(EEXIST));
	EXPECT_EQ(ReadFile(Path("dest/src.txt")), "old");
	ASSERT_EQ(source->GetImpl().Copy(NativePath("dest", true), nullptr, &copy, FileCopyOptions_Overwrite), VE_OK);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(ReadFile(Path("dest/src.txt")), "new");
	copy->Release();

	VFile* moved = nullptr;
	// This target names a file and not a folder, so the move also gives the source its new name.
	ASSERT_EQ(source->GetImpl().Move(NativePath("moved.txt"), nullptr, &moved, 0), VE_OK);
	EXPECT_FALSE(Exists(Path("src.txt")));
	EXPECT_EQ(ReadFile(Path("moved.txt")), "new");
	moved->Release();
}

TEST_F(XMacFileTest, AMoveToAnotherFileSystemMakesAFifoAnew)
{
	MakeFolder("mnt");
	// A second file system makes a plain rename impossible and forces the move to copy and then
	// delete. The user is checked first, so a run without root does not try to mount at all.
	if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a second file system";
	// Made after the mount, since a file put there earlier would be hidden beneath it.
	MakeFile("mnt/taken", "old");
	// Into a free name, and over an existing file: the copy then delete keeps the fifo a fifo.
	for (const FileCopyOptions options : {FileCopyOptions(FileCopyOptions_None), FileCopyOptions(FileCopyOptions_Overwrite)})
	{
		SCOPED_TRACE(options);
		ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0640), 0);
		const std::string target = options == 0 ? "mnt/free" : "mnt/taken";
		VFile* moved = nullptr;
		EXPECT_EQ(FileAt("pipe")->GetImpl().Move(NativePath(target), nullptr, &moved, options), VE_OK);
		if (moved != nullptr)
			moved->Release();
		EXPECT_FALSE(Exists(Path("pipe")));
		// Type and permissions are compared together, so a regular file in place of the fifo fails
		// as surely as a wrong mode.
		EXPECT_EQ(StatMode(Path(target)), mode_t(S_IFIFO | 0640));
		::unlink(Path("pipe").c_str());
	}
	::umount2(Path("mnt").c_str(), MNT_DETACH);
}

TEST_F(XMacFileTest, AReplacingMoveToAnotherFileSystemIsOnTheDiskBeforeItsSourceGoes)
{
	MakeFolder("mnt");
	if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a second file system";
	// A file and a folder, each onto a free name and over an existing item: every branch flushes
	// the destination's file system after the copy took its name and before the source is deleted.
	struct Case
	{
		const char* fSource;
		const char* fTarget;
		bool fTargetThere;
	} cases[] = {{"f", "mnt/f", false}, {"f", "mnt/f", true}, {"A.app", "mnt/A.app", false}, {"A.app", "mnt/A.app", true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.fSource) + (c.fTargetThere ? " over an item" : " to a free name"));
		const bool folder = std::string(c.fSource) == "A.app";
		// One loop body serves both kinds of source: a bundle stands for the folder cases and a
		// small file for the others.
		const auto makeSource = [&] { folder ? MakeBundle(c.fSource) : MakeFile(c.fSource, "new"); };
		const auto makeTarget = [&] { folder ? MakeBundle(c.fTarget) : MakeFile(c.fTarget, "old"); };
		makeSource();
		if (c.fTargetThere)
			makeTarget();
		// Recording starts after the source and target are made, so the marks belong to the move.
		MarkFlushesAndRenames();
		// Arming the removal point on the source's path does not make the move fail: VE_OK is
		// still expected below, and the marks must then hold a removal.
		ArmFault(FaultPoint::Remove, 1, 0, -1, Path(c.fSource).c_str());
		VFile* moved = nullptr;
		const VFilePath target = NativePath(c.fTarget);
		ASSERT_EQ(FileAt(c.fSource)->GetImpl().Move(target, nullptr, &moved, FileCopyOptions_Overwrite), VE_OK);
		// Faults and observer are switched off before the checks and the preparation of the second
		// half, which flush and remove files of their own accord.
		DisarmAllFaults();
		SetFaultObserver(nullptr);
		if (moved != nullptr)
			moved->Release();
		const std::vector<std::string>& marks = FlushAndRenameMarks();
		// rfind with position 0 can match only at the start of the text, so it works as a test for
		// a prefix.
		const auto firstRemove = std::find_if(marks.begin(), marks.end(), [](const std::string& m) { return m.rfind("remove ", 0) == 0; });
		ASSERT_NE(firstRemove, marks.end());
		// Searches backwards from the first removal. A reverse iterator refers to the element
		// before its base, so for the marks rename, sync, remove the search begins at sync and
		// never sees the removal or what follows it.
		const auto lastFlush = std::find_if(std::make_reverse_iterator(firstRemove), marks.rend(), [&](const std::string& m) {
			return m.rfind("sync " + Path("mnt"), 0) == 0;
		});
		EXPECT_NE(lastFlush, marks.rend()) << "no flush of the copy before the source went";
		EXPECT_FALSE(Exists(Path(c.fSource)));

		// A flush that fails keeps the source whole, and a free name free.
		DeleteTreeForced(Path(c.fTarget).c_str());
		// The successful move took the source away, so it is made again for the failing one.
		makeSource();
		if (c.fTargetThere)
			makeTarget();
		// The first flush now fails with EIO, and the move has to pass that error on instead of
		// going ahead with the deletion.
		ArmFault(FaultPoint::Flush, 1, 0, EIO);
		moved = nullptr;
		EXPECT_EQ(FileAt(c.fSource)->GetImpl().Move(target, nullptr, &moved, FileCopyOptions_Overwrite), Posix(EIO));
		DisarmAllFaults();
		if (moved != nullptr)
			moved->Release();
		// For the bundle a file deep inside is checked, because a half deleted folder would itself
		// still be there.
		EXPECT_TRUE(Exists(Path(folder ? "A.app/Contents/Info.plist" : c.fSource)));
		// With an item there beforehand, finding the target would say nothing about the failed
		// move, so the check is made for the free name alone.
		if (!c.fTargetThere)
		{
			EXPECT_FALSE(Exists(Path(c.fTarget)));
		}
		// The cases share their names, so both items must be gone before the next one starts.
		DeleteTreeForced(Path(c.fSource).c_str());
		DeleteTreeForced(Path(c.fTarget).c_str());
	}
	::umount2(Path("mnt").c_str(), MNT_DETACH);
}

TEST_F(XMacFileTest, SymbolicLinksAreRelativeWithinAVolume)
{
	MakeFolder("a/b");
	MakeFolder("a/c");
	MakeFile("a/c/d.txt", "d");
	VRefPtr<VFile> link = FileAt("a/b/link");
	// With the flag false the link's text starts from the folder that holds the link: from a/b one
	// step up and then into c, hence ../c/d.txt.
	ASSERT_EQ(link->GetImpl().CreateSymbolicLink(NativePath("a/c/d.txt"), false), VE_OK);
	VString text;
	ASSERT_EQ(link->GetImpl().ReadSymbolicLink(text), VE_OK);
	EXPECT_EQ(UTF8(text), "../c/d.txt");
	// Reading through the link lets the system itself resolve the relative text.
	EXPECT_EQ(ReadFile(Path("a/b/link")), "d");
	EXPECT_TRUE(link->GetImpl().IsAliasFile());

	// The link already exists at this point and is replaced. The true flag asks for the absolute
	// path.
	ASSERT_EQ(link->GetImpl().CreateSymbolicLink(NativePath("a/c/d.txt"), true), VE_OK);
	ASSERT_EQ(link->GetImpl().ReadSymbolicLink(text), VE_OK);
	EXPECT_EQ(UTF8(text), Path("a/c/d.txt"));

	VFilePath target;
	ASSERT_EQ(link->GetImpl().ResolveAlias(target), VE_OK);
	EXPECT_TRUE(target == NativePath("a/c/d.txt"));
	// A plain file is no alias.
	VRefPtr<VFile> plain = FileAt("a/c/d.txt");
	EXPECT_EQ(plain->GetImpl().ResolveAlias(target), MakeKernelError(611));
	// A dangling link cannot be resolved.
	ASSERT_EQ(::symlink("missing", Path("a/dangling").c_str()), 0);
	EXPECT_EQ(FileAt("a/dangling")->GetImpl().ResolveAlias(target), Posix(ENOENT));
}

TEST_F(XMacFileTest, AttributesPermissionsAndTimes)
{
	MakeFile(".hidden");
	MakeFile("plain");
	unsigned attributes = 99;
	EXPECT_EQ(XMacFile::GetPathAttributes(Path(".hidden").c_str(), false, attributes), VE_OK);
	EXPECT_EQ(attributes, unsigned(FileAttributeFlags_Invisible));
	// Clearing the attributes is accepted but changes nothing, because this flag comes from the
	// leading dot of the name.
	EXPECT_EQ(XMacFile::SetPathAttributes(Path(".hidden").c_str(), false, 0), VE_OK);
	EXPECT_EQ(XMacFile::GetPathAttributes(Path(".hidden").c_str(), false, attributes), VE_OK);
	EXPECT_EQ(attributes, unsigned(FileAttributeFlags_Invisible));
	EXPECT_EQ(XMacFile::GetPathAttributes(Path("none").c_str(), false, attributes), Posix(ENOENT));

	XMacFile plain(Path("plain").c_str());
	ASSERT_EQ(plain.SetPermissions(0640), VE_OK);
	unsigned short mode = 0;
	EXPECT_EQ(plain.GetPermissions(&mode), VE_OK);
	EXPECT_EQ(mode, 0640);
	EXPECT_FALSE(plain.IsWritableByAll());
	ASSERT_EQ(::chmod(Path("plain").c_str(), 04750), 0);
	ASSERT_EQ(plain.MakeWritableByAll(), VE_OK);
	// Read and write are added for all three classes, so 0750 becomes 0776; execute bits are left
	// as they were and the set-user-ID bit is dropped.
	EXPECT_EQ(ModeOf(Path("plain")), mode_t(0776));
	EXPECT_TRUE(plain.IsWritableByAll());
	EXPECT_EQ(XMacFile(Path("none").c_str()).GetPermissions(&mode), Posix(ENOENT));
	// A failed call also resets the result, which would otherwise still hold the 0640 read before.
	EXPECT_EQ(mode, 0);

	// Root may do everything; the owner gets the owner's bits.
	ASSERT_EQ(::chmod(Path("plain").c_str(), 0456), 0);
	// The mode 0456 gives owner, group and others different digits, so the answer shows which one
	// was used: 4 is the owner's.
	unsigned permission = 0;
	EXPECT_EQ(XMacFile::GetEffectivePermission(Path("plain").c_str(), permission), VE_OK);
	EXPECT_EQ(permission, ::geteuid() == 0 ? 7u : 4u);
	EXPECT_EQ(XMacFile::GetEffectivePermission(Path("none").c_str(), permission), Posix(ENOENT));

	VTime modified;
	// The milliseconds are part of the check: the 789 must survive the trip through the file
	// system.
	modified.FromUTCTime(2020, 2, 29, 12, 34, 56, 789);
	VTime accessed;
	accessed.FromUTCTime(2021, 1, 1, 0, 0, 0, 0);
	// The middle time is passed as null here and in the reading call, so it is neither set nor
	// read.
	ASSERT_EQ(plain.SetTimeAttributes(&modified, nullptr, &accessed), VE_OK);
	VTime readModified, readAccessed;
	ASSERT_EQ(plain.GetTimeAttributes(&readModified, nullptr, &readAccessed), VE_OK);
	EXPECT_EQ(readModified.GetMilliseconds(), modified.GetMilliseconds());
	EXPECT_EQ(readAccessed.GetMilliseconds(), accessed.GetMilliseconds());
}

TEST_F(XMacFileTest, LockedFlagIsTheImmutableFlagWherePermitted)
{
	MakeFile("f");
	XMacFile file(Path("f").c_str());
	const VError err = file.SetFileAttributes(FileAttributeFlags_Locked);
	// Setting the flag needs a privilege and a file system that knows it. These three errors mean
	// that one of them is lacking, so the test skips; another error is a failure.
	if (err == Posix(EPERM) || err == Posix(ENOTTY) || err == Posix(EOPNOTSUPP))
		GTEST_SKIP() << "the immutable flag cannot be set here";
	ASSERT_EQ(err, VE_OK);
	unsigned attributes = 0;
	EXPECT_EQ(file.GetFileAttributes(attributes), VE_OK);
	EXPECT_EQ(attributes, unsigned(FileAttributeFlags_Locked));
	// An immutable file cannot be deleted even by root, so Unlock has to come before the Delete
	// that succeeds.
	EXPECT_EQ(file.Delete(), Posix(EPERM));
	EXPECT_EQ(file.Unlock(), VE_OK);
	EXPECT_EQ(file.GetFileAttributes(attributes), VE_OK);
	EXPECT_EQ(attributes, 0u);
	EXPECT_EQ(file.Delete(), VE_OK);
}

TEST_F(XMacFileTest, FileDescriptorsTransferAtTheirOwnPosition)
{
	MakeFile("f", "0123456789");
	XMacFile file(Path("f").c_str());
	int fd = -1;
	ASSERT_EQ(file._Open(FileAccess_ReadWrite, 0, &fd), 0);
	XMacFileDesc desc(fd);
	char buffer[100] = {};
	size_t count = 4;
	// With the last argument true the offset counts from the start of the file: four bytes from 2
	// are "2345". The descriptor's own position is not moved, as the 0 below shows.
	ASSERT_EQ(desc.GetData(buffer, count, 2, true), VE_OK);
	EXPECT_EQ(std::string(buffer, 4), "2345");
	long long position = -1;
	desc.GetPos(&position);
	EXPECT_EQ(position, 0);
	desc.SetPos(7, true);
	count = 100;
	// The count is both request and result. From position 7 of 10 bytes just 3 are left, so a
	// request for 100 delivers those 3 together with the end-of-file error, and the position moves
	// on to 10.
	EXPECT_EQ(desc.GetData(buffer, count, 0, false), VE_STREAM_EOF);
	EXPECT_EQ(count, 3u);
	desc.GetPos(&position);
	EXPECT_EQ(position, 10);
	// With false the step counts from the current position: 10 less 5 gives 5, where the write
	// below then begins.
	desc.SetPos(-5, false);
	desc.GetPos(&position);
	EXPECT_EQ(position, 5);

	// An interrupted transfer is repeated and completes.
	XMacFileDesc::InterruptNextTransferForTest();
	count = 2;
	// Two bytes written at position 5 replace the digits 5 and 6 and leave the length at 10.
	ASSERT_EQ(desc.PutData("ab", count, 0, false), VE_OK);
	EXPECT_FALSE(TakeTransferInterrupt()) << "the write took the interrupt and repeated its call";
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(ReadFile(Path("f")), "01234ab789");
	long long size = 0;
	EXPECT_EQ(desc.GetSize(&size), VE_OK);
	EXPECT_EQ(size, 10);
	EXPECT_EQ(desc.SetSize(3), VE_OK);
	EXPECT_EQ(ReadFile(Path("f")), "012");
	EXPECT_EQ(desc.Flush(), VE_OK);
	// SetPos itself reports nothing about a position before the start; the error comes with the
	// next transfer.
	desc.SetPos(-100, true);
	count = 1;
	EXPECT_EQ(desc.GetData(buffer, count, 0, false), Posix(EINVAL));
}

}  // namespace
