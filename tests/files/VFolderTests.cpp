// Folders on a bundle-shaped tree (links, an executable, a read-only folder): creating with
// parents, copying with and without overwrite, refusing to copy into itself, moving, renaming
// without replacing, deleting (plain, recursive, forced), trashing, alias folders, and the
// iterators' options.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "FileTestSupport.h"
#include "VFile.h"
#include "VFileIterator.h"
#include "VFileSystem.h"
#include "VFolder.h"

using namespace plim;
using namespace filetest;

namespace
{

class FolderTest : public platformtest::TempTree
{
protected:
	VRefPtr<VFolder> Folder(const std::string& inRelative) const
	{
		std::string path = inRelative.empty() ? fRoot + "/" : Path(inRelative) + "/";
		return VRefPtr<VFolder>(new VFolder(Text(path), FilePathStyle_Posix), true);
	}
	// Names given by an iterator, sorted.
	template <class Iterator>
	std::set<std::string> Names(const VFolder& inFolder, FSIteratorOptions inOptions) const
	{
		std::set<std::string> names;
		for (Iterator it(&inFolder, inOptions); it.Current() != nullptr; ++it)
		{
			VString name;
			it->GetName(name);
			names.insert(S(name));
		}
		return names;
	}
	// A chain of folders inRelative/nnn.../nnn... whose full path is longer than PATH_MAX (made
	// level by level from descriptors, as no single call takes the whole path); its POSIX path.
	std::string MakeChainPastPathMax(const std::string& inRelative) const
	{
		MakeFolder(inRelative);
		std::string path = Path(inRelative);
		const std::string name(200, 'n');
		int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		while (fd >= 0 && path.size() <= 4440)
		{
			if (::mkdirat(fd, name.c_str(), 0755) != 0)
				break;
			const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			::close(fd);
			fd = next;
			path += "/" + name;
		}
		if (fd >= 0)
			::close(fd);
		EXPECT_GT(path.size(), size_t(PATH_MAX));
		return path;
	}
	bool SameTree(const std::string& inA, const std::string& inB) const
	{
		for (const auto& entry : std::filesystem::recursive_directory_iterator(inA))
		{
			const std::string relative = entry.path().string().substr(inA.size());
			struct stat a, b;
			if (::lstat(entry.path().c_str(), &a) != 0 || ::lstat((inB + relative).c_str(), &b) != 0)
				return false;
			if ((a.st_mode & 07777) != (b.st_mode & 07777) || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
				return false;
			if (S_ISREG(a.st_mode) &&
				platformtest::ReadFile(entry.path()) != platformtest::ReadFile(inB + relative))
				return false;
		}
		return true;
	}
};

TEST_F(FolderTest, CreateRecursiveAndItsErrors)
{
	VRefPtr<VFolder> deep = Folder("a/b/c");
	EXPECT_EQ(deep->CreateRecursive(false), VE_OK);
	EXPECT_TRUE(deep->Exists());
	EXPECT_EQ(deep->Create(), VE_OK);
	EXPECT_TRUE(deep->IsEmpty());

	MakeFile("plain");
	StErrorContextInstaller context;
	// A level that cannot be made stops the climb with 652 from that level (here a file is in
	// the way), and nothing below it is tried.
	EXPECT_EQ(Folder("plain/sub/deeper")->CreateRecursive(true), Kernel(652));
	EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(EEXIST), Kernel(652)}));
	EXPECT_EQ(Param(LastFileError(context), "name"), "plain");

	VRefPtr<VFolder> shared = Folder("shared/x");
	EXPECT_EQ(shared->CreateRecursive(true), VE_OK);
	EXPECT_EQ(platformtest::ModeOf(Path("shared/x")), mode_t(0777));
	EXPECT_TRUE(shared->IsWritableByAll());
	::chmod(Path("a").c_str(), 0755);
	EXPECT_FALSE(Folder("a")->IsWritableByAll());
}

TEST_F(FolderTest, CreateRecursiveSucceedsAtEachLevelThatAnotherMakesMeanwhile)
{
	// Another run makes the level between this one's check and its mkdir: a folder there, or a
	// link to a folder (which counts as the folder, as it does when found before), is success; a
	// file there is not.
	enum What { kFolder, kLinkToFolder, kFile };
	const struct
	{
		const char* fLevel;
		What fWhat;
		bool fMade;
	} cases[] = {
		{"top", kFolder, true},
		{"top/middle", kFolder, true},
		{"top/middle/logs", kFolder, true},
		{"top/middle", kLinkToFolder, true},
		{"top/middle", kFile, false},
	};
	static std::string sLevel;
	static What sWhat;
	static std::string sElsewhere;
	for (const auto& item : cases)
	{
		SCOPED_TRACE(std::string(item.fLevel) + " " + std::to_string(item.fWhat));
		std::filesystem::remove_all(Path("top"));
		std::filesystem::remove_all(Path("elsewhere"));
		MakeFolder("elsewhere");
		sLevel = Path(item.fLevel);
		sWhat = item.fWhat;
		sElsewhere = Path("elsewhere");
		SetFaultObserver([](FaultPoint, const char*, int) {
			if (sWhat == kFolder)
				::mkdir(sLevel.c_str(), 0755);
			else if (sWhat == kLinkToFolder)
				::symlink(sElsewhere.c_str(), sLevel.c_str());
			else
				platformtest::WriteFile(sLevel, "x");
		});
		// Only the level's own mkdir is watched (its path ends the text looked for).
		ArmFault(FaultPoint::MakeFolder, 1, 1, -1, (sLevel + "/").c_str());
		StErrorContextInstaller context;
		const VError result = Folder("top/middle/logs")->CreateRecursive(false);
		DisarmAllFaults();
		SetFaultObserver(nullptr);
		if (item.fMade)
		{
			EXPECT_EQ(result, VE_OK);
			EXPECT_TRUE(Codes(context).empty());
			EXPECT_TRUE(Folder("top/middle/logs")->Exists());
		}
		else
		{
			EXPECT_EQ(result, Kernel(652));
			EXPECT_FALSE(platformtest::Exists(Path("top/middle/logs")));
		}
	}
}

TEST_F(FolderTest, CopiesABundleWithItsLinksAndModes)
{
	MakeBundle("App.app");
	MakeFolder("dest");
	VRefPtr<VFolder> app = Folder("App.app");
	VRefPtr<VFolder> dest = Folder("dest");
	VFolder* copy = nullptr;
	ASSERT_EQ(app->CopyTo(*dest, &copy), VE_OK);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(NativeOf(copy->GetPath()), NativeOf(Folder("dest/App.app")->GetPath()));
	ReleaseRefCountable(&copy);
	EXPECT_TRUE(SameTree(Path("App.app"), Path("dest/App.app")));
	char target[64] = {};
	ASSERT_GT(::readlink(Path("dest/App.app/Contents/current").c_str(), target, sizeof(target) - 1), 0);
	EXPECT_STREQ(target, "MacOS/tool");

	// Overwrite replaces the old copy completely.
	::chmod(Path("dest/App.app/Contents/Resources").c_str(), 0755);
	MakeFile("dest/App.app/Contents/stale.txt");
	ASSERT_EQ(app->CopyTo(*dest, nullptr, FileCopyOptions_Overwrite), VE_OK);
	EXPECT_FALSE(platformtest::Exists(Path("dest/App.app/Contents/stale.txt")));
	EXPECT_TRUE(SameTree(Path("App.app"), Path("dest/App.app")));

	// Without overwrite an existing copy is merged item by item: existing files are refused.
	StErrorContextInstaller context;
	EXPECT_EQ(app->CopyTo(*dest, nullptr, 0), Kernel(605));
	EXPECT_EQ(app->CopyTo(*dest, nullptr, FileCopyOptions_ContinueOnError), Kernel(605));
}

TEST_F(FolderTest, OverwriteKeepsTheOldCopyWhenTheCopyFails)
{
	MakeFolder("src/sub");
	MakeFile("src/sub/new.txt", "new");
	MakeFolder("dest/src");
	MakeFile("dest/src/old.txt", "old");
	VRefPtr<VFolder> src = Folder("src");
	VRefPtr<VFolder> dest = Folder("dest");
	{
		StErrorContextInstaller context;
		ArmFault(FaultPoint::CopyData, 1, 1, EIO);
		EXPECT_EQ(src->CopyTo(*dest, nullptr, FileCopyOptions_Overwrite), Kernel(605));
		DisarmAllFaults();
	}
	EXPECT_EQ(platformtest::ReadFile(Path("dest/src/old.txt")), "old");
	EXPECT_FALSE(platformtest::Exists(Path("dest/src/sub")));
	int entries = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("dest")))
		++entries;
	EXPECT_EQ(entries, 1);
}

// A folder copy keeps the times of its folders (an empty one too, and its top), applied once
// their content is in, and the names of one file inside the tree as links of one inode, with or
// without overwrite and whether a copy was there or not.
TEST_F(FolderTest, CopyKeepsFolderTimesAndTheNamesOfOneFileAsLinks)
{
	MakeFolder("src/sub/empty");
	MakeFile("src/sub/a.txt", "a");
	ASSERT_EQ(::link(Path("src/sub/a.txt").c_str(), Path("src/b.txt").c_str()), 0);
	const std::vector<std::string> folders = {"src/sub/empty", "src/sub", "src"};
	long seconds = 1000000000;
	for (const std::string& folder : folders)
	{
		const timespec times[2] = {{seconds, 0}, {seconds + 1, 250000000}};
		ASSERT_EQ(::utimensat(AT_FDCWD, Path(folder).c_str(), times, 0), 0);
		seconds += 1000;
	}
	MakeFolder("dest");
	for (const unsigned options : {0u, unsigned(FileCopyOptions_Overwrite), unsigned(FileCopyOptions_Overwrite)})
	{
		SCOPED_TRACE(options);
		if (options == 0)
			MakeFolder("dest/src");
		ASSERT_EQ(Folder("src")->CopyTo(*Folder("dest"), nullptr, options), VE_OK);
		for (const std::string& folder : folders)
		{
			struct stat source, copy;
			ASSERT_EQ(::stat(Path(folder).c_str(), &source), 0);
			ASSERT_EQ(::stat(Path("dest/" + folder).c_str(), &copy), 0);
			// The top of a merge into an existing folder is that folder, whose times are its own.
			if (options != 0 || folder != "src")
			{
				EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec) << folder;
				EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << folder;
			}
		}
		struct stat a, b;
		ASSERT_EQ(::stat(Path("dest/src/sub/a.txt").c_str(), &a), 0);
		ASSERT_EQ(::stat(Path("dest/src/b.txt").c_str(), &b), 0);
		EXPECT_EQ(a.st_ino, b.st_ino);
		EXPECT_EQ(a.st_nlink, nlink_t(2));
		if (options == 0)
			std::filesystem::remove_all(Path("dest/src"));
	}
	// A copy into a new folder (no overwrite, nothing there) makes it and gives it the times too.
	std::filesystem::remove_all(Path("dest/src"));
	ASSERT_EQ(Folder("src")->CopyTo(*Folder("dest"), nullptr, 0), VE_OK);
	struct stat source, copy;
	ASSERT_EQ(::stat(Path("src").c_str(), &source), 0);
	ASSERT_EQ(::stat(Path("dest/src").c_str(), &copy), 0);
	EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
	EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
}

// A copy whose source folder is missing, or is a file, fails on the source and makes nothing.
TEST_F(FolderTest, CopyOfAMissingFolderMakesNothing)
{
	MakeFolder("dest");
	MakeFile("plain");
	for (const char* source : {"missing", "plain"})
		for (const unsigned options : {0u, unsigned(FileCopyOptions_Overwrite)})
		{
			SCOPED_TRACE(std::string(source) + " " + std::to_string(options));
			StErrorContextInstaller context;
			EXPECT_EQ(Folder(source)->CopyTo(*Folder("dest"), nullptr, options), Kernel(605));
			EXPECT_EQ(Param(LastFileError(context), "name"), source);
			EXPECT_EQ(Folder(source)->CopyContentsTo(*Folder("dest/contents"), options), Kernel(605));
			EXPECT_TRUE(std::filesystem::is_empty(Path("dest")));
		}
}

// A folder made from a full path text names that folder whether the text ends with the style's
// separator or not: it is made there, and a copy into it goes inside it, never beside it.
TEST_F(FolderTest, AFolderFromATextNamesThatFolderWithOrWithoutTheSeparator)
{
	MakeFolder("src/sub");
	MakeFile("src/sub/a.txt", "a");
	std::string native = NativeOf(Folder("x/dst")->GetPath());
	native.pop_back();
	const struct
	{
		std::string fText;
		FilePathStyle fStyle;
	} texts[] = {{Path("x/dst"), FilePathStyle_Posix},
				 {Path("x/dst") + "/", FilePathStyle_Posix},
				 {native, FilePathStyle_Native},
				 {native + ":", FilePathStyle_Native}};
	for (const auto& text : texts)
	{
		SCOPED_TRACE(text.fText);
		std::filesystem::remove_all(Path("x"));
		VRefPtr<VFolder> destination(new VFolder(Text(text.fText), text.fStyle), true);
		EXPECT_EQ(NativeOf(destination->GetPath()), native + ":");
		ASSERT_EQ(destination->CreateRecursive(), VE_OK);
		EXPECT_TRUE(std::filesystem::is_directory(Path("x/dst")));
		EXPECT_TRUE(destination->Exists());
		for (const unsigned options : {0u, unsigned(FileCopyOptions_Overwrite)})
		{
			SCOPED_TRACE(options);
			std::filesystem::remove_all(Path("x/dst/src"));
			EXPECT_EQ(Folder("src")->CopyTo(*destination, nullptr, options), VE_OK);
			EXPECT_EQ(platformtest::ReadFile(Path("x/dst/src/sub/a.txt")), "a");
		}
		std::set<std::string> made;
		for (const auto& entry : std::filesystem::directory_iterator(Path("x")))
			made.insert(entry.path().filename().string());
		EXPECT_EQ(made, std::set<std::string>{"dst"});
	}
}

TEST_F(FolderTest, NeverCopiesIntoItself)
{
	MakeBundle("App.app");
	VRefPtr<VFolder> app = Folder("App.app");
	for (const std::string inside : {"App.app", "App.app/Contents", "App.app/Contents/MacOS"})
	{
		StErrorContextInstaller context;
		VFolder* copy = reinterpret_cast<VFolder*>(1);
		EXPECT_EQ(app->CopyTo(*Folder(inside), &copy, FileCopyOptions_Overwrite), Kernel(660)) << inside;
		EXPECT_EQ(copy, nullptr);
		EXPECT_EQ(Param(LastFileError(context), "destination"), NativeOf(Folder(inside)->GetPath()));
	}
	// Nor through a link that leads inside it.
	ASSERT_EQ(::symlink(Path("App.app/Contents").c_str(), Path("sneaky").c_str()), 0);
	VRefPtr<VFolder> root = Folder("");
	VRefPtr<VFolder> sneaky(root->RetainRelativeFolder(V("sneaky"), FilePathStyle_Native), true);
	StErrorContextInstaller context;
	EXPECT_EQ(app->CopyTo(*sneaky, nullptr, 0), Kernel(660));
	EXPECT_FALSE(platformtest::Exists(Path("App.app/Contents/App.app")));
}

TEST_F(FolderTest, SkipInvisiblesAndContinueOnError)
{
	MakeFolder("src/.git");
	MakeFile("src/.DS_Store");
	MakeFile("src/a.txt", "a");
	MakeFile("src/b.txt", "b");
	MakeFolder("out");
	MakeFile("out/a.txt", "old");
	VRefPtr<VFolder> src = Folder("src");
	StErrorContextInstaller context;
	VRefPtr<VFolder> out = Folder("out");
	EXPECT_EQ(src->CopyContentsTo(*out, FileCopyOptions_SkipInvisibles | FileCopyOptions_ContinueOnError),
			  Kernel(605));
	EXPECT_EQ(platformtest::ReadFile(Path("out/a.txt")), "old");
	EXPECT_EQ(platformtest::ReadFile(Path("out/b.txt")), "b");
	EXPECT_FALSE(platformtest::Exists(Path("out/.DS_Store")));
	EXPECT_FALSE(platformtest::Exists(Path("out/.git")));
}

TEST_F(FolderTest, RenameAndMoveNeverReplace)
{
	MakeFolder("one/inner");
	MakeFolder("two");
	MakeFolder("box/one");
	VRefPtr<VFolder> one = Folder("one");
	{
		StErrorContextInstaller context;
		VFolder* renamed = nullptr;
		EXPECT_EQ(one->Rename(V("two"), &renamed), Kernel(657));
		EXPECT_EQ(renamed, nullptr);
		EXPECT_EQ(Param(LastFileError(context), "newname"), "two");
		VRefPtr<VFolder> box = Folder("box");
		EXPECT_EQ(one->Move(*box, nullptr), Kernel(657));
		EXPECT_TRUE(platformtest::Exists(Path("one/inner")));
	}
	VFolder* moved = nullptr;
	VRefPtr<VFolder> box = Folder("box");
	ASSERT_EQ(one->Move(*box, V("renamed"), &moved), VE_OK);
	ASSERT_NE(moved, nullptr);
	EXPECT_TRUE(moved->Exists());
	ReleaseRefCountable(&moved);
	EXPECT_TRUE(platformtest::Exists(Path("box/renamed/inner")));
	VFolder* renamed = nullptr;
	ASSERT_EQ(Folder("two")->Rename(V("three"), &renamed), VE_OK);
	ReleaseRefCountable(&renamed);
	EXPECT_TRUE(platformtest::Exists(Path("three")));
}

TEST_F(FolderTest, DeletesPlainRecursiveForcedAndTrash)
{
	MakeBundle("App.app");
	MakeFile("outside.txt", "keep");
	::symlink(Path("outside.txt").c_str(), Path("App.app/Contents/escape").c_str());
	VRefPtr<VFolder> app = Folder("App.app");
	{
		StErrorContextInstaller context;
		EXPECT_EQ(app->Delete(false), Kernel(651));
		EXPECT_TRUE(platformtest::Exists(Path("App.app/Contents/Info.plist")));
	}
	MakeFolder("hidden/.sub");
	MakeFile("hidden/.sub/.f");
	MakeFolder("kept");
	MakeFile("kept/inside.txt", "keep");
	// A link to a folder is removed as a link: the recursive delete never walks through it.
	::symlink(Path("kept").c_str(), Path("hidden/.sub/to-kept").c_str());
	EXPECT_FALSE(Folder("hidden")->IsEmpty());
	EXPECT_EQ(Folder("hidden")->Delete(true), VE_OK);
	EXPECT_FALSE(platformtest::Exists(Path("hidden")));
	EXPECT_EQ(platformtest::ReadFile(Path("kept/inside.txt")), "keep");
	{
		// Nor through a folder path that is itself such a link.
		::symlink(Path("kept").c_str(), Path("alias").c_str());
		VFilePath aliasPath(Folder("")->GetPath());
		aliasPath.ToSubFolder(V("alias"));
		VRefPtr<VFolder> alias(new VFolder(aliasPath, nullptr), true);
		StErrorContextInstaller context;
		EXPECT_EQ(alias->Delete(true), Kernel(653));
		EXPECT_EQ(platformtest::ReadFile(Path("kept/inside.txt")), "keep");
	}

	// The forced delete removes the read-only folder and the links, never what they point to.
	EXPECT_EQ(app->DeleteForced(), VE_OK);
	EXPECT_FALSE(platformtest::Exists(Path("App.app")));
	EXPECT_EQ(platformtest::ReadFile(Path("outside.txt")), "keep");

	{
		StErrorContextInstaller context;
		EXPECT_EQ(Folder("none")->MoveToTrash(), VE_OK);
		EXPECT_TRUE(Codes(context).empty());
	}
}

TEST_F(FolderTest, TrashesIntoTheUserTrashWithItsInfo)
{
	const char* oldData = ::getenv("XDG_DATA_HOME");
	const std::string saved = oldData != nullptr ? oldData : "";
	MakeFolder("data");
	::setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
	MakeBundle("Old.app");
	EXPECT_EQ(Folder("Old.app")->MoveToTrash(), VE_OK);
	EXPECT_FALSE(platformtest::Exists(Path("Old.app")));
	EXPECT_TRUE(platformtest::Exists(Path("data/Trash/files/Old.app/Contents/Info.plist")));
	const std::string info = platformtest::ReadFile(Path("data/Trash/info/Old.app.trashinfo"));
	EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
	EXPECT_NE(info.find("Path="), std::string::npos);
	if (oldData != nullptr)
		::setenv("XDG_DATA_HOME", saved.c_str(), 1);
	else
		::unsetenv("XDG_DATA_HOME");
}

TEST_F(FolderTest, AliasFoldersResolveAndOnlyBrokenOnesGo)
{
	MakeFolder("real");
	MakeFile("file.txt");
	::symlink("real", Path("to-real").c_str());
	::symlink("file.txt", Path("to-file").c_str());
	::symlink("missing", Path("broken").c_str());
	VRefPtr<VFolder> root = Folder("");
	auto aliasFolder = [&](const char* inName) {
		VFilePath path(root->GetPath());
		path.ToSubFolder(V(inName));
		return new VFolder(path, nullptr);
	};
	VFolder* folder = aliasFolder("to-real");
	// A link to a folder exists as a folder when followed: nothing to resolve.
	EXPECT_EQ(VFolder::ResolveAliasFolder(&folder, true), VE_OK);
	EXPECT_TRUE(folder->Exists());
	ReleaseRefCountable(&folder);
	{
		StErrorContextInstaller context;
		folder = aliasFolder("to-file");
		EXPECT_EQ(VFolder::ResolveAliasFolder(&folder, true), Kernel(618));
		EXPECT_TRUE(platformtest::Exists(Path("to-file")));
		ReleaseRefCountable(&folder);
	}
	folder = aliasFolder("broken");
	EXPECT_EQ(VFolder::ResolveAliasFolder(&folder, true), VE_OK);
	EXPECT_FALSE(platformtest::Exists(Path("broken")));
	ReleaseRefCountable(&folder);
}

TEST_F(FolderTest, IteratorOptions)
{
	MakeFolder("it/sub");
	MakeFolder("it/.hiddendir");
	MakeFile("it/normal");
	MakeFile("it/.DS_Store");
	MakeFolder("elsewhere");
	MakeFile("elsewhere/target.txt");
	::symlink(Path("elsewhere").c_str(), Path("it/dirlink").c_str());
	::symlink("nowhere", Path("it/dangling").c_str());
	VRefPtr<VFolder> it = Folder("it");
	using Set = std::set<std::string>;
	EXPECT_EQ(Names<VFileIterator>(*it, FSIteratorOptions_Files), (Set{"normal", "dirlink", "dangling"}));
	EXPECT_EQ(Names<VFileIterator>(*it, FSIteratorOptions_Files | FSIteratorOptions_Invisibles),
			  (Set{"normal", "dirlink", "dangling", ".DS_Store"}));
	EXPECT_EQ(Names<VFileIterator>(*it, FSIteratorOptions_Files | FSIteratorOptions_ResolveLinks), (Set{"normal"}));
	EXPECT_EQ(Names<VFolderIterator>(*it, FSIteratorOptions_Folders), (Set{"sub"}));
	EXPECT_EQ(Names<VFolderIterator>(*it, FSIteratorOptions_Folders | FSIteratorOptions_Invisibles),
			  (Set{"sub", ".hiddendir"}));
	// A resolved link to a folder is given as a folder on the target's real path.
	EXPECT_EQ(Names<VFolderIterator>(*it, FSIteratorOptions_Folders | FSIteratorOptions_ResolveLinks),
			  (Set{"sub", "elsewhere"}));

	VFileIterator files(it.Get(), FSIteratorOptions_Files);
	while (files.Current() != nullptr)
		++files;
	EXPECT_EQ(files.GetCount(), 3);
	VFileIterator none(nullptr, FSIteratorOptions_Files);
	EXPECT_EQ(none.Current(), nullptr);

	std::vector<VRefPtr<VFile>> fileList;
	std::vector<VRefPtr<VFolder>> folderList;
	it->GetContents(&fileList, &folderList);
	EXPECT_EQ(fileList.size(), 3u);
	EXPECT_EQ(folderList.size(), 1u);

	// Items of a file system outside its root are not given.
	VRefPtr<VFileSystem> fs(VFileSystem::Create(V("it"), it.Get(), 0, 0, 0, nullptr), true);
	VRefPtr<VFolder> confined(new VFolder(it->GetPath(), fs.Get()), true);
	EXPECT_EQ(Names<VFolderIterator>(*confined, FSIteratorOptions_Folders | FSIteratorOptions_ResolveLinks),
			  (Set{"sub"}));
}

// A folder the user may not read is not an empty one: its listing answers the error, pushes it
// and leaves the lists as they were; a missing folder still lists as nothing, without an error.
TEST_F(FolderTest, ListingAFolderTheUserMayNotReadAnswersItsError)
{
	MakeFolder("locked/sub");
	MakeFile("locked/file");
	ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	ASSERT_EQ(::chmod(Path("locked").c_str(), 0311), 0);
	const int result = platformtest::RunAsUser(65534, [this] {
		VRefPtr<VFolder> locked = Folder("locked");
		{
			StErrorContextInstaller context;
			std::vector<VRefPtr<VFile>> files;
			std::vector<VRefPtr<VFolder>> folders;
			if (locked->GetContents(&files, &folders) != VE_FILE_CANNOT_OPEN || !files.empty() || !folders.empty())
				return 1;
			if (Codes(context) != std::vector<VError>{platformtest::Posix(EACCES), VE_FILE_CANNOT_OPEN})
				return 2;
		}
		{
			StErrorContextInstaller context;
			std::vector<VRefPtr<IFile>> files;
			std::vector<VRefPtr<IFolder>> folders;
			if (locked->GetElements(nullptr, &folders) != VE_FILE_CANNOT_OPEN || !folders.empty() ||
				Codes(context).size() != 2)
				return 3;
		}
		StErrorContextInstaller context;
		std::vector<VRefPtr<IFile>> files;
		if (Folder("missing")->GetElements(&files, nullptr) != VE_OK || !files.empty() || !Codes(context).empty())
			return 4;
		return 0;
	});
	EXPECT_EQ(result, 0) << "1, 3: the listing answered 0 or gave items; 2: other errors pushed; 4: a missing folder failed";
}

// A folder that exists but cannot be examined is not a missing one: a folder inside a parent the
// user may not enter, one whose examination fails with EIO, and one whose path is longer than a
// system call takes each answer the system's error, then 602, with the lists untouched. A
// missing folder, a folder below a file and a file where the folder is named still list as
// nothing without an error. Every row runs as a plain user.
TEST_F(FolderTest, ListingAFolderThatCannotBeExaminedAnswersItsError)
{
	MakeFolder("closed/inner");
	MakeFile("closed/inner/file");
	MakeFolder("broken");
	MakeFile("broken/file");
	MakeFile("plain");
	const std::string deep = MakeChainPastPathMax("long");
	ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	ASSERT_EQ(::chmod(Path("closed").c_str(), 0), 0);
	const struct
	{
		std::string fFolder; // POSIX path
		const char* fFault;	 // path part whose examination fails with EIO, or null
		int fErrno;			 // 0: listed as missing
	} cases[] = {
		{Path("closed/inner"), nullptr, EACCES},
		{Path("broken"), "broken", EIO},
		{deep, nullptr, ENAMETOOLONG},
		{Path("missing"), nullptr, 0},
		{Path("plain/sub"), nullptr, 0},
		{Path("plain"), nullptr, 0},
	};
	const int result = platformtest::RunAsUser(65534, [&] {
		int failed = 0;
		for (size_t i = 0; i < std::size(cases); ++i)
		{
			const auto& c = cases[i];
			if (c.fFault != nullptr)
				ArmFault(FaultPoint::Examine, 1, 0, EIO, c.fFault);
			VRefPtr<VFolder> folder(new VFolder(Text(c.fFolder + "/"), FilePathStyle_Posix), true);
			StErrorContextInstaller context;
			std::vector<VRefPtr<VFile>> files;
			std::vector<VRefPtr<VFolder>> folders;
			const VError answer = folder->GetContents(&files, &folders);
			DisarmAllFaults();
			const std::vector<VError> expected =
			    c.fErrno == 0 ? std::vector<VError>{} : std::vector<VError>{Posix(c.fErrno), VE_FILE_CANNOT_OPEN};
			if (answer != (c.fErrno == 0 ? VE_OK : VE_FILE_CANNOT_OPEN) || !files.empty() || !folders.empty() ||
			    Codes(context) != expected)
				failed |= 1 << i;
		}
		return failed;
	});
	EXPECT_EQ(result, 0) << "bit n set: row n (from 0) answered, listed or pushed what it should not";
	EXPECT_EQ(DeleteTreeForced(Path("long").c_str()), 0);
}

// A walk over a folder that cannot be read may be empty, but it is told from an empty folder:
// the system's error, then 602 for the folder, is pushed once, and the iterator answers 602
// from GetError. The rows: a folder the user may not read, one whose path is longer than a
// system call takes, one whose first read of entries fails with EIO, and one whose third read
// fails, after at most two items. An empty folder and a missing one push nothing.
TEST_F(FolderTest, AWalkOverAFolderThatCannotBeReadPushesItsError)
{
	MakeFolder("locked");
	MakeFile("locked/file");
	MakeFolder("locked/sub");
	MakeFolder("failing/sub");
	MakeFile("failing/file");
	MakeFolder("cut");
	for (const char* name : {"a", "b", "c", "d"})
		MakeFile(std::string("cut/") + name);
	MakeFolder("empty");
	const std::string deep = MakeChainPastPathMax("long");
	ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	ASSERT_EQ(::chmod(Path("locked").c_str(), 0), 0);
	const struct
	{
		std::string fFolder;
		const char* fFault; // path part whose reads of entries fail with EIO from the fFaultAt-th call
		unsigned fFaultAt;	// the opening of the folder is call 1, its first read call 2
		int fErrno;			// 0: an empty walk without an error
		int32 fFiles;		// the most items the file walk gives before it ends ("." and ".." are read too)
	} cases[] = {
		{Path("locked"), nullptr, 0, EACCES, 0},
		{deep, nullptr, 0, ENAMETOOLONG, 0},
		{Path("failing"), "failing", 2, EIO, 0},
		{Path("cut"), "cut", 4, EIO, 2},
		{Path("empty"), nullptr, 0, 0, 0},
		{Path("missing"), nullptr, 0, 0, 0},
	};
	const int result = platformtest::RunAsUser(65534, [&] {
		int failed = 0;
		for (size_t i = 0; i < std::size(cases); ++i)
		{
			const auto& c = cases[i];
			VRefPtr<VFolder> folder(new VFolder(Text(c.fFolder + "/"), FilePathStyle_Posix), true);
			const std::vector<VError> expected =
			    c.fErrno == 0 ? std::vector<VError>{} : std::vector<VError>{Posix(c.fErrno), VE_FILE_CANNOT_OPEN};
			const VError answer = c.fErrno == 0 ? VE_OK : VE_FILE_CANNOT_OPEN;
			{
				if (c.fFault != nullptr)
					ArmFault(FaultPoint::ReadFolder, c.fFaultAt, 0, EIO, c.fFault);
				StErrorContextInstaller context;
				VFileIterator files(folder.Get(), FSIteratorOptions_Files);
				while (files.Current() != nullptr)
					++files;
				DisarmAllFaults();
				if (files.GetCount() > c.fFiles || files.GetError() != answer || Codes(context) != expected)
					failed |= 1 << i;
			}
			{
				if (c.fFault != nullptr)
					ArmFault(FaultPoint::ReadFolder, c.fFaultAt, 0, EIO, c.fFault);
				StErrorContextInstaller context;
				VFolderIterator folders(folder.Get(), FSIteratorOptions_Folders);
				while (folders.Current() != nullptr)
					++folders;
				DisarmAllFaults();
				if (folders.GetError() != answer || Codes(context) != expected)
					failed |= 1 << i;
			}
		}
		return failed;
	});
	EXPECT_EQ(result, 0) << "bit n set: a walk of row n (from 0) gave, answered or pushed what it should not";
	EXPECT_EQ(DeleteTreeForced(Path("long").c_str()), 0);
}

TEST(FolderNative, IteratingTheRootGivesVolumePaths)
{
	VRefPtr<VFolder> root(new VFolder(V("/"), FilePathStyle_Posix), true);
	VFolderIterator it(root.Get(), FSIteratorOptions_Folders);
	ASSERT_NE(it.Current(), nullptr);
	const std::string native = NativeOf(it->GetPath());
	// 'Volume:name:' with a single separator after the volume.
	EXPECT_EQ(std::count(native.begin(), native.end(), ':'), 2) << native;
	EXPECT_EQ(native.find("::"), std::string::npos);
}

TEST(FolderFileSystem, RelativeFoldersStayInsideTheirFileSystem)
{
	VRefPtr<VFolder> root(new VFolder(VFilePath(V("Root:data:"), FilePathStyle_Native), nullptr), true);
	VRefPtr<VFileSystem> fs(VFileSystem::Create(V("data"), root.Get(), 0, 0, 0, nullptr), true);
	VRefPtr<VFolder> top(new VFolder(VFilePath(V("Root:data:"), FilePathStyle_Native), fs.Get()), true);
	VRefPtr<VFolder> sub(top->RetainRelativeFolder(V("sub"), FilePathStyle_Posix), true);
	ASSERT_TRUE(sub);
	EXPECT_EQ(S(sub->GetPathWithFileSystem()), "/data/sub/");
	EXPECT_EQ(sub->GetFileSystem(), fs.Get());
	EXPECT_FALSE(VRefPtr<VFolder>(top->RetainRelativeFolder(V(".."), FilePathStyle_Posix), true));
	EXPECT_FALSE(VRefPtr<VFolder>(top->RetainParentFolder(true), true));
	VRefPtr<VFolder> parent(top->RetainParentFolder(false), true);
	ASSERT_TRUE(parent);
	EXPECT_EQ(parent->GetFileSystem(), nullptr);
	VRefPtr<VFolder> otherCase(new VFolder(VFilePath(V("root:DATA:"), FilePathStyle_Native), nullptr), true);
	EXPECT_TRUE(root->IsSameFolder(otherCase.Get()));
	EXPECT_FALSE(root->IsSameFolder(nullptr));
	VError error = VE_OK;
	EXPECT_EQ(VFileSystem::Create(V("a/b"), root.Get(), 0, 0, 0, &error), nullptr);
	EXPECT_EQ(error, Kernel(686));
}

} // namespace
