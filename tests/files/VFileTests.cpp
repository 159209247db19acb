// Files and their open handles: existence, lock conflicts, whole content (written through a synced
// temporary sibling), transfers that never replace silently, deletes of missing files, alias
// resolution, temporary files, and the error codes and parameters of each failure.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "FileTestSupport.h"
#include "VFile.h"
#include "VFileDesc.h"
#include "VFileKind.h"
#include "VFileSystem.h"
#include "VFolder.h"

using namespace plim;
using namespace filetest;

namespace
{

// Runs files, links and folders in a temporary tree through create, open, transfer, replace, copy,
// move, delete and alias resolution, then compares the result codes with what is really on disk.
// The fixture turns a relative name into a file, a link or a folder object, and the tests inspect
// the tree through plain system calls, so that a result never rests on the class under test alone.
// Where a failure is expected, an error context is installed first, and the codes and parameters
// pushed during the call are read from it. The final test works on paths alone and needs no tree.
class FileTest : public platformtest::TempTree
{
protected:
	VRefPtr<VFile> File(const std::string& inRelative) const
	{
		return VRefPtr<VFile>(new VFile(Text(Path(inRelative)), FilePathStyle_Posix), true);
	}
	// A POSIX path resolves links to their targets; a link itself is named natively in its folder.
	VRefPtr<VFile> Link(const std::string& inName) const
	{
		VRefPtr<VFolder> root(new VFolder(Text(fRoot + "/"), FilePathStyle_Posix), true);
		return VRefPtr<VFile>(root->RetainRelativeFile(Text(inName), FilePathStyle_Native), true);
	}
	VRefPtr<VFolder> Folder(const std::string& inRelative) const
	{
		return VRefPtr<VFolder>(new VFolder(Text(Path(inRelative) + "/"), FilePathStyle_Posix), true);
	}
};

TEST_F(FileTest, ExistsForFilesAndLinksOnly)
{
	MakeFile("f.txt");
	MakeFolder("d");
	// The link's target is never created, so a check that followed the link would answer false.
	// The expected true shows that the link itself counts as the file.
	ASSERT_EQ(::symlink("missing", Path("dangling").c_str()), 0);
	EXPECT_TRUE(File("f.txt")->Exists());
	EXPECT_TRUE(Link("dangling")->Exists());
	EXPECT_FALSE(File("d")->Exists());
	EXPECT_FALSE(File("none")->Exists());
	// A folder path is never an existing file.
	VRefPtr<VFile> folderPath(new VFile(Folder("d")->GetPath(), nullptr), true);
	EXPECT_FALSE(folderPath->Exists());
}

TEST_F(FileTest, LockConflictsBetweenTwoOpens)
{
	MakeFile("f.txt", "data");
	VRefPtr<VFile> file = File("f.txt");
	VFileDesc* first = nullptr;
	// This handle stays open until the end of the test: it is what every later open and writable
	// check collides with.
	ASSERT_EQ(file->Open(FileAccess_ReadWrite, &first), VE_OK);
	{
		StErrorContextInstaller context;
		// A non-null start value, never dereferenced. It makes the null check below meaningful,
		// because only the failed open can have cleared it.
		VFileDesc* second = reinterpret_cast<VFileDesc*>(1);
		EXPECT_EQ(file->Open(FileAccess_ReadWrite, &second, FileOpenOptions_Create | FileOpenOptions_Overwrite),
				  Kernel(602));
		EXPECT_EQ(second, nullptr);
		// The order is part of the contract: the system's reason is pushed first and the file
		// error that wraps it last, which is why the last file error carries the parameters.
		EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(EACCES), Kernel(602)}));
		const VFileError* error = LastFileError(context);
		EXPECT_EQ(ParamNumber(error, "access"), 1);
		EXPECT_EQ(ParamNumber(error, "options"), 6);
		EXPECT_EQ(Param(error, "name"), "f.txt");
	}
	// The refused open truncated nothing, and the writable test fails quietly.
	EXPECT_EQ(platformtest::ReadFile(Path("f.txt")), "data");
	{
		StErrorContextInstaller context;
		EXPECT_FALSE(file->IsWritable());
		EXPECT_TRUE(Codes(context).empty());
	}
	VFileDesc* fallback = nullptr;
	// With the write lock taken, this mode still yields a handle where plain read-write was
	// refused. The handle reports the mode that was asked for, not a narrower one.
	EXPECT_EQ(file->Open(FileAccess_ReadWriteOrRead, &fallback), VE_OK);
	ASSERT_NE(fallback, nullptr);
	EXPECT_EQ(fallback->GetMode(), FileAccess_ReadWriteOrRead);
	delete fallback;
	delete first;
	// The same question was answered false while the first handle lived, so closing a handle must
	// give up its lock.
	EXPECT_TRUE(file->IsWritable());
}

TEST_F(FileTest, HandleTransfersAndTheirErrors)
{
	MakeFile("four", "abcd");
	VRefPtr<VFile> file = File("four");
	VFileDesc* desc = nullptr;
	ASSERT_EQ(file->Open(FileAccess_ReadWrite, &desc), VE_OK);
	char buffer[16] = {};
	size_t count = 0;
	{
		StErrorContextInstaller context;
		// Asking for 10 bytes of a 4-byte file is an error, yet the 4 bytes that exist are
		// delivered and counted. A caller must look at the count even when the call fails.
		EXPECT_EQ(desc->GetData(buffer, 10, 0, &count), Kernel(200));
		EXPECT_EQ(count, 4u);
		EXPECT_EQ(Codes(context), (std::vector<VError>{Kernel(200), Kernel(200)}));
		const VFileError* error = LastFileError(context);
		EXPECT_EQ(ParamNumber(error, "count"), 10);
		EXPECT_EQ(ParamNumber(error, "offset"), 0);
		EXPECT_EQ(ParamNumber(error, "size"), 4);
	}
	// A read at an explicit offset leaves the handle's position alone, while the read from the
	// position below moves it by the 4 bytes it got and pushes no error for the same short read.
	EXPECT_EQ(desc->GetPos(), 0);
	{
		StErrorContextInstaller context;
		EXPECT_EQ(desc->GetDataAtPos(buffer, 10, 0, &count), Kernel(200));
		EXPECT_EQ(count, 4u);
		EXPECT_TRUE(Codes(context).empty());
		EXPECT_EQ(desc->GetPos(), 4);
	}
	EXPECT_EQ(desc->SetPos(10, true), VE_OK);
	// With false the move is relative: 10 - 5 gives 5. The step before it went to 10, past the 4
	// bytes of the file, without failing or growing it.
	EXPECT_EQ(desc->SetPos(-5, false), VE_OK);
	EXPECT_EQ(desc->GetPos(), 5);
	// Writes bytes 1 and 2, leaving the position at 5. The next put lands at 5 and moves the
	// position to 6, so the size becomes 6 although the file held only 4 bytes and nothing wrote
	// byte 4.
	EXPECT_EQ(desc->PutData("XY", 2, 1, &count), VE_OK);
	EXPECT_EQ(desc->GetPos(), 5);
	EXPECT_EQ(desc->PutDataAtPos("!", 1), VE_OK);
	EXPECT_EQ(desc->GetPos(), 6);
	EXPECT_EQ(desc->GetSize(), 6);
	EXPECT_EQ(desc->Flush(), VE_OK);
	EXPECT_EQ(desc->SetSize(0), VE_OK);
	EXPECT_EQ(desc->GetSize(), 0);
	delete desc;

	// A write on a read-only handle fails with 216 and its numbers.
	MakeFile("ro", "12345");
	VFileDesc* reader = nullptr;
	ASSERT_EQ(File("ro")->Open(FileAccess_Read, &reader), VE_OK);
	StErrorContextInstaller context;
	EXPECT_EQ(reader->PutData("z", 1, 3, &count), Kernel(216));
	EXPECT_EQ(count, 0u);
	const VFileError* error = LastFileError(context);
	EXPECT_EQ(ParamNumber(error, "offset"), 3);
	EXPECT_EQ(ParamNumber(error, "size"), 5);
	delete reader;
}

TEST_F(FileTest, WholeContentThroughATemporarySibling)
{
	VRefPtr<VFile> file = File("deep/er/f.bin");
	// The length is given because the content holds a zero byte: without it the string would end
	// after "a", and the test could not tell whether zero bytes survive.
	const std::string bytes("a\0b", 3);
	// The missing folders are created first.
	ASSERT_EQ(file->SetContent(bytes.data(), bytes.size()), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("deep/er/f.bin")), bytes);
	::chmod(Path("deep/er/f.bin").c_str(), 0600);
	ASSERT_EQ(file->SetContent("new", 3), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("deep/er/f.bin")), "new");
	// The replacement keeps the permissions and leaves no temporary sibling behind.
	EXPECT_EQ(platformtest::ModeOf(Path("deep/er/f.bin")), mode_t(0600));
	// One entry means the written file alone. A sibling left behind by either of the two writes
	// would raise the count.
	int entries = 0;
	for (const auto& entry : std::filesystem::directory_iterator(Path("deep/er")))
		entries += entry.path().filename() != "" ? 1 : 0;
	EXPECT_EQ(entries, 1);

	VMemoryBuffer<> content;
	EXPECT_EQ(file->GetContent(content), VE_OK);
	EXPECT_EQ(std::string(static_cast<const char*>(content.GetDataPtr()), content.GetDataSize()), "new");
	MakeFile("empty", "");
	// The buffer still holds "new" from the read before, so a size of 0 shows that reading
	// replaces the old content instead of adding to it.
	EXPECT_EQ(File("empty")->GetContent(content), VE_OK);
	EXPECT_EQ(content.GetDataSize(), 0u);

	// Writing through a link writes its target and keeps the link.
	MakeFile("target.txt", "old");
	ASSERT_EQ(::symlink("target.txt", Path("link.txt").c_str()), 0);
	ASSERT_EQ(Link("link.txt")->SetContent("via", 3), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("target.txt")), "via");
	struct stat info;
	// The link must be examined with lstat: stat would follow it and describe the target, hiding
	// whether the link had been replaced by a plain file.
	ASSERT_EQ(::lstat(Path("link.txt").c_str(), &info), 0);
	EXPECT_TRUE(S_ISLNK(info.st_mode));

	{
		// A file whose folder is a file cannot be written: the error names the file itself.
		MakeFile("blocker", "b");
		StErrorContextInstaller context;
		EXPECT_EQ(File("blocker/inner.txt")->SetContent("x", 1), Kernel(602));
		EXPECT_EQ(Param(LastFileError(context), "name"), "inner.txt");
		EXPECT_EQ(ParamNumber(LastFileError(context), "options"), 0x86);
		EXPECT_EQ(platformtest::ReadFile(Path("blocker")), "b");
	}
	// A folder that cannot take the sibling keeps the old content whole.
	MakeFolder("locked");
	MakeFile("locked/keep.txt", "old");
	::chmod(Path("locked").c_str(), 0555);
	// Root is not bound by the folder's missing write permission, so the refusal can only be
	// expected for an ordinary user.
	if (::geteuid() != 0)
	{
		StErrorContextInstaller context;
		EXPECT_NE(File("locked/keep.txt")->SetContent("lost?", 5), VE_OK);
		EXPECT_EQ(platformtest::ReadFile(Path("locked/keep.txt")), "old");
	}
}

// A content that does not fit on the file system (a 64 KiB tmpfs) answers the write's error, and
// every file error it pushes names the file being written, as the caller gave it, never the
// hidden sibling the bytes went to first. The old content stays, and nothing is left beside it.
TEST_F(FileTest, AContentThatDoesNotFitNamesTheFileItReplaces)
{
	MakeFolder("mnt");
	if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
	// 200000 bytes cannot fit in 64 KiB (65536 bytes), so both writers must run out of space.
	const std::string big(200000, 'b');
	const struct
	{
		const char* fName;
		std::function<VError(const VFile&)> fWrite;
	} writers[] = {
		{"bytes", [&](const VFile& inFile) { return inFile.SetContent(big.data(), big.size()); }},
		{"text", [&](const VFile& inFile) {
			 return inFile.SetContentAsString(Text(big), VTC_UTF_8, eCRM_NONE, true);
		 }},
	};
	for (const auto& writer : writers)
		for (const bool there : {false, true})
		{
			SCOPED_TRACE(std::string(writer.fName) + (there ? " over an old file" : " to a new file"));
			if (there)
				MakeFile("mnt/big.bin", "old");
			VRefPtr<VFile> file = File("mnt/big.bin");
			StErrorContextInstaller context;
			EXPECT_EQ(writer.fWrite(*file), VE_FILE_CANNOT_WRITE);
			EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(ENOSPC), VE_FILE_CANNOT_WRITE}));
			// Every pushed error is walked, not just the last, since an inner one could still name
			// the sibling. The cast passes over errors that are not file errors, such as the
			// system one.
			for (const auto& error : context.GetContext()->GetErrors())
				if (const auto* fileError = dynamic_cast<const VFileError*>(error.Get()))
				{
					EXPECT_EQ(Param(fileError, "name"), "big.bin");
					EXPECT_EQ(Param(fileError, "path"), NativeOf(file->GetPath()));
				}
			// A new file must leave the folder empty and an old one must stand alone, so a partly
			// written sibling fails the test in both cases.
			EXPECT_EQ(platformtest::EntriesOf(Path("mnt")), there ? std::set<std::string>{"big.bin"} : std::set<std::string>{});
			if (there)
			{
				EXPECT_EQ(platformtest::ReadFile(Path("mnt/big.bin")), "old");
			}
			::unlink(Path("mnt/big.bin").c_str());
		}
	::umount2(Path("mnt").c_str(), MNT_DETACH);
}

TEST_F(FileTest, ContentAsText)
{
	VRefPtr<VFile> file = File("t.txt");
	ASSERT_EQ(file->SetContentAsString(VString("a\nb"), VTC_UTF_8, eCRM_CRLF, true), VE_OK);
	// The literal is split because a hex escape takes in every hex digit that follows: joined, the
	// "a" would become part of the last escape. The file holds the three mark bytes, then the line
	// feed turned into a return and a line feed.
	EXPECT_EQ(platformtest::ReadFile(Path("t.txt")), "\xEF\xBB\xBF" "a\r\nb");
	VString text;
	// The character set passed here differs from the one written. The mark at the start of the
	// file decides, and it is not part of the text returned.
	EXPECT_EQ(file->GetContentAsString(text, VTC_MacOSAnsi, eCRM_LF), VE_OK);
	EXPECT_EQ(S(text), "a\nb");

	// An empty text gives an empty file even though a mark is asked for.
	ASSERT_EQ(file->SetContentAsString(VString(), VTC_UTF_8, eCRM_CR, true), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("t.txt")), "");
	{
		StErrorContextInstaller context;
		MakeFile("t.txt", "kept");
		// A character set that cannot be converted to must be refused before the file is touched,
		// hence the check that "kept" survives.
		EXPECT_EQ(file->SetContentAsString(VString("x"), CharSet(9999), eCRM_CR, false), Kernel(208));
		EXPECT_EQ(platformtest::ReadFile(Path("t.txt")), "kept");
	}
	{
		StErrorContextInstaller context;
		EXPECT_EQ(File("missing.txt")->GetContentAsString(text, VTC_UTF_8, eCRM_CR), Kernel(602));
		// The string still held "a\nb" from the earlier read, so the failed read must have cleared
		// it.
		EXPECT_TRUE(text.IsEmpty());
	}
}

TEST_F(FileTest, TransfersNeverReplaceSilently)
{
	MakeFile("a.txt", "A");
	MakeFile("b.txt", "B");
	MakeFolder("into");
	VRefPtr<VFile> a = File("a.txt");
	{
		StErrorContextInstaller context;
		VFile* renamed = reinterpret_cast<VFile*>(1);
		EXPECT_EQ(a->Rename(V("b.txt"), &renamed), Kernel(601));
		EXPECT_EQ(renamed, nullptr);
		EXPECT_EQ(Param(LastFileError(context), "newname"), "b.txt");
		EXPECT_EQ(platformtest::ReadFile(Path("b.txt")), "B");
	}
	{
		StErrorContextInstaller context;
		VFile* copy = nullptr;
		EXPECT_EQ(a->CopyTo(File("b.txt")->GetPath(), &copy), Kernel(605));
		EXPECT_EQ(copy, nullptr);
		const VFileError* error = LastFileError(context);
		EXPECT_EQ(Param(error, "destination"), NativeOf(File("b.txt")->GetPath()));
		EXPECT_EQ(ParamNumber(error, "options"), 0);
		EXPECT_EQ(platformtest::ReadFile(Path("b.txt")), "B");
	}
	VFile* copy = nullptr;
	// The same copy that was refused above succeeds once overwriting is asked for. The file handed
	// back belongs to the caller, who releases it.
	ASSERT_EQ(a->CopyTo(File("b.txt")->GetPath(), &copy, FileCopyOptions_Overwrite), VE_OK);
	ReleaseRefCountable(&copy);
	EXPECT_EQ(platformtest::ReadFile(Path("b.txt")), "A");

	// Into a folder: the copy keeps the name.
	ASSERT_EQ(a->CopyTo(*Folder("into"), &copy), VE_OK);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(S(VString(copy->GetPath().GetPath())), NativeOf(File("into/a.txt")->GetPath()));
	ReleaseRefCountable(&copy);

	MakeFile("x", "X");
	MakeFile("y", "Y");
	// The contents trade places under the two names, so "x" now holds "Y". The move further down
	// relies on this when it expects "Y" in the folder.
	ASSERT_EQ(File("x")->Exchange(*File("y")), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("x")), "Y");
	EXPECT_EQ(platformtest::ReadFile(Path("y")), "X");
	{
		StErrorContextInstaller context;
		EXPECT_EQ(File("x")->Exchange(*File("none")), Kernel(615));
		const VFileError* error = LastFileError(context);
		EXPECT_EQ(Param(error, "source"), NativeOf(File("x")->GetPath()));
		EXPECT_EQ(Param(error, "dest"), NativeOf(File("none")->GetPath()));
	}
	VFile* moved = nullptr;
	ASSERT_EQ(File("x")->Move(*Folder("into"), &moved), VE_OK);
	ReleaseRefCountable(&moved);
	EXPECT_EQ(platformtest::ReadFile(Path("into/x")), "Y");
	{
		StErrorContextInstaller context;
		EXPECT_EQ(File("y")->Move(VFilePath(), &moved), Kernel(606));
	}
}

TEST_F(FileTest, DeletesAndTheirErrors)
{
	{
		StErrorContextInstaller context;
		// Deleting or trashing what is not there counts as done and pushes nothing, whereas asking
		// for its size below is an error.
		EXPECT_EQ(File("none")->Delete(), VE_OK);
		EXPECT_EQ(File("none")->MoveToTrash(), VE_OK);
		EXPECT_TRUE(Codes(context).empty());
	}
	{
		StErrorContextInstaller context;
		VRefPtr<VFile> invalid(new VFile(VFilePath(), nullptr), true);
		EXPECT_EQ(invalid->Delete(), Kernel(604));
		int64 size = 7;
		EXPECT_EQ(File("none")->GetSize(&size), Kernel(608));
		EXPECT_EQ(size, 0);
		// Both failures share one context, so the codes line up in call order. The empty path is
		// refused without any system error, while the missing file brings ENOENT and then its own
		// code. The size, set to 7 beforehand, comes back as 0.
		EXPECT_EQ(Codes(context), (std::vector<VError>{Kernel(604), Posix(ENOENT), Kernel(608)}));
	}
	ASSERT_EQ(::symlink("target", Path("link").c_str()), 0);
	MakeFile("target", "T");
	EXPECT_EQ(Link("link")->Delete(), VE_OK);
	EXPECT_TRUE(platformtest::Exists(Path("target")));
	EXPECT_FALSE(platformtest::Exists(Path("link")));
}

TEST_F(FileTest, AliasResolutionDeletesOnlyBrokenLinks)
{
	MakeFile("target.txt", "T");
	MakeFolder("dir");
	ASSERT_EQ(::symlink("target.txt", Path("good").c_str()), 0);
	ASSERT_EQ(::symlink("dir", Path("to-dir").c_str()), 0);
	ASSERT_EQ(::symlink("missing", Path("broken").c_str()), 0);

	// Resolving may put another file in the pointer, so the reference is taken out of the smart
	// pointer and whatever the call leaves there is released by hand.
	VFile* file = Link("good").Forget();
	EXPECT_EQ(VFile::ResolveAliasFile(&file, true), VE_OK);
	EXPECT_EQ(NativeOf(file->GetPath()), NativeOf(File("target.txt")->GetPath()));
	ReleaseRefCountable(&file);

	// A link to a folder is not broken, so it is refused and kept whether or not deletion is
	// allowed.
	for (bool withDelete : {false, true})
	{
		StErrorContextInstaller context;
		file = Link("to-dir").Forget();
		EXPECT_EQ(VFile::ResolveAliasFile(&file, withDelete), Kernel(617));
		EXPECT_TRUE(platformtest::Exists(Path("to-dir")));
		ReleaseRefCountable(&file);
	}
	{
		StErrorContextInstaller context;
		file = Link("broken").Forget();
		EXPECT_EQ(VFile::ResolveAliasFile(&file, false), Kernel(611));
		ReleaseRefCountable(&file);
	}
	file = Link("broken").Forget();
	// The link that gave error 611 without permission to delete is now removed, and the call
	// succeeds.
	EXPECT_EQ(VFile::ResolveAliasFile(&file, true), VE_OK);
	EXPECT_FALSE(platformtest::Exists(Path("broken")));
	ReleaseRefCountable(&file);
	// A plain file is no alias: nothing changes.
	file = File("target.txt").Forget();
	VFile* before = file;
	EXPECT_EQ(VFile::ResolveAliasFile(&file, true), VE_OK);
	// The very same object must come back, not an equal one.
	EXPECT_EQ(file, before);
	ReleaseRefCountable(&file);
}

TEST_F(FileTest, TemporaryFilesAndVolumeCache)
{
	VRefPtr<VFile> first(VFile::CreateTemporaryFile(), true);
	VRefPtr<VFile> second(VFile::CreateTemporaryFile(), true);
	ASSERT_TRUE(first && second);
	VString name;
	first->GetName(name);
	// The 4 characters of the prefix are followed by 32 more.
	EXPECT_EQ(name.GetLength(), 36);
	EXPECT_TRUE(name.BeginsWithRawString(V("plm_")));
	EXPECT_FALSE(first->IsSameFile(second.Get()));
	EXPECT_TRUE(first->Exists());
	// Creating a temporary file puts it on disk, outside this test's own tree, so both must be
	// deleted here.
	first->Delete();
	second->Delete();

	MakeFile("f");
	int64 freeBytes = 0, total = 0;
	EXPECT_EQ(File("f")->GetVolumeFreeSpace(&freeBytes, &total, true, 1000), VE_OK);
	// The real figures depend on the machine, so only their relation is checked.
	EXPECT_GT(total, 0);
	EXPECT_GE(total, freeBytes);
}

TEST_F(FileTest, KindsByExtension)
{
	VFileKindManager::Get()->RegisterPrivateFileKind(V("com.example.json"), V("JSON"), {V("json")}, {});
	MakeFile("x.JSON", "{}");
	// The kind was registered with "json" in lower case, so the match must ignore the case of the
	// extension.
	EXPECT_TRUE(File("x.JSON")->ConformsTo(V("com.example.json")));
	EXPECT_FALSE(File("x.JSON")->ConformsTo(V("com.example.none")));
	MakeFile("x.txt");
	EXPECT_FALSE(File("x.txt")->ConformsTo(V("com.example.json")));
}

TEST(FilePathWithFileSystem, FilesOutsideTheRootLoseIt)
{
	VRefPtr<VFolder> root(new VFolder(VFilePath(V("Root:data:"), FilePathStyle_Native), nullptr), true);
	VRefPtr<VFileSystem> fs(VFileSystem::Create(V("data"), root.Get(), 0, 0, 0, nullptr), true);
	VRefPtr<VFolder> inside(new VFolder(VFilePath(V("Root:data:sub:"), FilePathStyle_Native), fs.Get()), true);
	VRefPtr<VFile> file(new VFile(*inside, V("f.txt"), FilePathStyle_Native), true);
	// The file was given no file system of its own and takes the folder's. Its path is then
	// written from the file system's name, "data", rather than from the volume.
	EXPECT_EQ(file->GetFileSystem(), fs.Get());
	EXPECT_EQ(S(file->GetPathWithFileSystem()), "/data/sub/f.txt");
	// Two steps up from "Root:data:sub:" lead to "Root:", above the file system's root at
	// "Root:data:". The file must therefore drop the file system that its starting folder has.
	VRefPtr<VFile> outside(new VFile(*inside, V("../../x.txt"), FilePathStyle_Posix), true);
	EXPECT_EQ(outside->GetFileSystem(), nullptr);
}

} // namespace
