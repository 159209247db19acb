// The merge copy of a folder's contents into a folder that may already hold some of them: what
// each option does per item, the errors of the items that fail (with their paths), and what is
// left out (special files) or copied empty (mount points).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileTestSupport.h"
#include "VFile.h"
#include "VFolder.h"

using namespace plim;
using namespace filetest;

namespace
{

class MergeCopy : public platformtest::TempTree
{
protected:
	void TearDown() override
	{
		DisarmAllFaults();
		TempTree::TearDown();
	}
	VRefPtr<VFolder> Folder(const std::string& inRelative) const
	{
		return VRefPtr<VFolder>(new VFolder(Text(Path(inRelative) + "/"), FilePathStyle_Posix), true);
	}
	std::string FolderNative(const std::string& inRelative) const { return NativeOf(Folder(inRelative)->GetPath()); }
	std::string FileNative(const std::string& inRelative) const
	{
		VRefPtr<VFile> file(new VFile(Text(Path(inRelative)), FilePathStyle_Posix), true);
		return NativeOf(file->GetPath());
	}
	// The file errors of a context, in order.
	static std::vector<const VFileError*> FileErrors(const StErrorContextInstaller& inContext)
	{
		std::vector<const VFileError*> errors;
		for (const auto& error : inContext.GetContext()->GetErrors())
			if (const auto* fileError = dynamic_cast<const VFileError*>(error.Get()))
				errors.push_back(fileError);
		return errors;
	}
};

TEST_F(MergeCopy, ReportsEachItemThatFailsWithItsPaths)
{
	MakeFolder("src/sub");
	MakeFile("src/sub/a.txt", "new");
	MakeFile("src/sub/b.txt", "b");
	MakeFile("src/top.txt", "new");
	MakeFolder("dest/sub");
	MakeFile("dest/sub/a.txt", "old");
	MakeFile("dest/top.txt", "old");
	{
		// Every item is tried; each one that exists fails apart, the first error is the result.
		StErrorContextInstaller context;
		EXPECT_EQ(Folder("src")->CopyContentsTo(*Folder("dest"), FileCopyOptions_ContinueOnError), Kernel(605));
		EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(EEXIST), Kernel(605), Posix(EEXIST), Kernel(605)}));
		const auto errors = FileErrors(context);
		ASSERT_EQ(errors.size(), 2u);
		// Subfolders come before files.
		EXPECT_EQ(Param(errors[0], "name"), "a.txt");
		EXPECT_EQ(Param(errors[0], "path"), FileNative("src/sub/a.txt"));
		EXPECT_EQ(Param(errors[0], "destination"), FolderNative("dest/sub"));
		EXPECT_EQ(ParamNumber(errors[0], "options"), FileCopyOptions_ContinueOnError);
		EXPECT_EQ(Param(errors[1], "name"), "top.txt");
		EXPECT_EQ(Param(errors[1], "destination"), FolderNative("dest"));
		EXPECT_EQ(platformtest::ReadFile(Path("dest/sub/a.txt")), "old");
		EXPECT_EQ(platformtest::ReadFile(Path("dest/sub/b.txt")), "b");
	}
	{
		// Without the option the walk ends at the first failure.
		StErrorContextInstaller context;
		EXPECT_EQ(Folder("src")->CopyContentsTo(*Folder("dest"), 0), Kernel(605));
		EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(EEXIST), Kernel(605)}));
	}
}

// A merge without overwrite either copies the whole source or fails before it changes anything:
// an item already there (a file, deep down or at the top, a file where a folder goes, a link
// where a file goes) is found before anything is made, and reported as the walk would report it.
TEST_F(MergeCopy, AMergeThatMeetsAnItemAlreadyThereChangesNothing)
{
	MakeFolder("src/a");
	MakeFile("src/a/a.txt", "a");
	MakeFolder("src/sub/deeper");
	MakeFile("src/sub/deeper/clash.txt", "new");
	MakeFile("src/sub/new.txt", "new");
	MakeFile("src/top.txt", "new");
	struct Case
	{
		const char* fWhat;
		const char* fInTheWay;
		bool fLink;
		VError fCode;
		const char* fName;
	} const cases[] = {
	    {"a file deep down", "sub/deeper/clash.txt", false, Kernel(605), "clash.txt"},
	    {"a file at the top", "top.txt", false, Kernel(605), "top.txt"},
	    {"a file where a folder goes", "sub/deeper", false, Kernel(652), "deeper"},
	    {"a link where a file goes", "sub/new.txt", true, Kernel(605), "new.txt"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fWhat);
		std::filesystem::remove_all(Path("dest"));
		MakeFolder("dest/src/sub");
		MakeFile("dest/src/sub/mine.txt", "mine");
		const std::string inTheWay = Path(std::string("dest/src/") + c.fInTheWay);
		std::filesystem::create_directories(std::filesystem::path(inTheWay).parent_path());
		if (c.fLink)
			ASSERT_EQ(::symlink("elsewhere", inTheWay.c_str()), 0);
		else
			platformtest::WriteFile(inTheWay, "old");
		const std::set<std::string> before = platformtest::EntriesOf(Path("dest/src/sub"));
		StErrorContextInstaller context;
		EXPECT_EQ(Folder("src")->CopyTo(*Folder("dest"), nullptr, 0), c.fCode);
		EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(EEXIST), c.fCode}));
		EXPECT_EQ(Param(LastFileError(context), "name"), c.fName);
		// Nothing was made or changed.
		EXPECT_EQ(platformtest::EntriesOf(Path("dest/src/sub")), before);
		EXPECT_FALSE(platformtest::Exists(Path("dest/src/a")));
		if (std::string(c.fInTheWay) != "top.txt")
		{
			EXPECT_FALSE(platformtest::Exists(Path("dest/src/top.txt")));
		}
		if (!c.fLink)
		{
			EXPECT_EQ(platformtest::ReadFile(inTheWay), "old");
		}
		// With what was in the way gone, the merge copies the whole source and keeps what was there.
		std::filesystem::remove(inTheWay);
		ASSERT_EQ(Folder("src")->CopyTo(*Folder("dest"), nullptr, 0), VE_OK);
		EXPECT_EQ(platformtest::ReadFile(Path("dest/src/sub/deeper/clash.txt")), "new");
		EXPECT_EQ(platformtest::ReadFile(Path("dest/src/a/a.txt")), "a");
		EXPECT_EQ(platformtest::ReadFile(Path("dest/src/top.txt")), "new");
		EXPECT_EQ(platformtest::ReadFile(Path("dest/src/sub/mine.txt")), "mine");
	}
	// The engine's own merge tells the one item in the way, with its step.
	std::vector<MergeFailure> failures;
	EXPECT_EQ(MergeFolderContents(Path("src").c_str(), Path("dest/src").c_str(), MergeOptions{}, failures), EEXIST);
	ASSERT_EQ(failures.size(), 1u);
	EXPECT_EQ(failures[0].fStep, MergeFailure::CopyItem);
}

TEST_F(MergeCopy, FoldersThatCannotBeMadeListedOrGivenTheirModeFailByName)
{
	struct Case
	{
		const char* fWhat;
		FaultPoint fPoint; // Count: no fault
		const char* fPathPart;
		VError fNative, fCode;
	} cases[] = {
	    {"a file in the way", FaultPoint::Count, nullptr, Posix(EEXIST), Kernel(652)},
	    {"an unreadable folder", FaultPoint::ReadFolder, "src/sub", Posix(EACCES), Kernel(605)},
	    {"a mode that cannot be set", FaultPoint::SetMode, "dest/sub", Posix(EIO), Kernel(655)},
	};
	MakeFolder("src/sub");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fWhat);
		std::filesystem::remove_all(Path("dest"));
		MakeFolder("dest");
		if (c.fPoint == FaultPoint::Count)
			MakeFile("dest/sub");
		else
			ArmFault(c.fPoint, 1, 0, ErrorNumber(c.fNative), c.fPathPart);
		StErrorContextInstaller context;
		EXPECT_EQ(Folder("src")->CopyContentsTo(*Folder("dest"), 0), c.fCode);
		DisarmAllFaults();
		EXPECT_EQ(Codes(context), (std::vector<VError>{c.fNative, c.fCode}));
		EXPECT_EQ(Param(LastFileError(context), "name"), "sub");
	}
}

TEST_F(MergeCopy, ANewDestinationInsideTheSourceIsNotCopiedIntoItself)
{
	MakeFolder("src/keep");
	MakeFile("src/keep/k.txt", "k");
	MakeFile("src/f.txt", "f");
	StErrorContextInstaller context;
	EXPECT_EQ(Folder("src")->CopyContentsTo(*Folder("src/copy"), FileCopyOptions_ContinueOnError), Kernel(660));
	EXPECT_EQ(Codes(context), (std::vector<VError>{Kernel(660)}));
	EXPECT_EQ(Param(LastFileError(context), "name"), "copy");
	EXPECT_EQ(Param(LastFileError(context), "destination"), FolderNative("src/copy"));
	EXPECT_EQ(platformtest::ReadFile(Path("src/copy/keep/k.txt")), "k");
	EXPECT_EQ(platformtest::ReadFile(Path("src/copy/f.txt")), "f");
	EXPECT_FALSE(platformtest::Exists(Path("src/copy/copy")));
}

TEST_F(MergeCopy, LeavesOutSpecialFilesAndKeepsLinksAndModes)
{
	MakeFolder("src/ro");
	MakeFile("src/ro/f.txt", "f");
	::chmod(Path("src/ro").c_str(), 0555);
	MakeFolder("src/sub");
	ASSERT_EQ(::mkfifo(Path("src/sub/pipe").c_str(), 0600), 0);
	ASSERT_EQ(::symlink("ro", Path("src/to-ro").c_str()), 0);
	MakeFile("src/.hidden", "h");
	// Left out both item by item and by the whole-folder copy that overwrite makes of "sub".
	for (const unsigned options : {0u, unsigned(FileCopyOptions_Overwrite)})
	{
		SCOPED_TRACE(options);
		std::filesystem::remove_all(Path("dest"));
		StErrorContextInstaller context;
		ASSERT_EQ(Folder("src")->CopyContentsTo(*Folder("dest"), options), VE_OK);
		EXPECT_EQ(platformtest::ModeOf(Path("dest/ro")), mode_t(0555));
		EXPECT_EQ(platformtest::ReadFile(Path("dest/ro/f.txt")), "f");
		EXPECT_TRUE(platformtest::Exists(Path("dest/sub")));
		EXPECT_FALSE(platformtest::Exists(Path("dest/sub/pipe")));
		char target[16] = {};
		ASSERT_GT(::readlink(Path("dest/to-ro").c_str(), target, sizeof(target) - 1), 0);
		EXPECT_STREQ(target, "ro");
		EXPECT_EQ(platformtest::ReadFile(Path("dest/.hidden")), "h");
		::chmod(Path("dest/ro").c_str(), 0755);
	}
}

// A folder the merge makes takes its source's mode by the tree copy's rule: setgid and sticky
// are kept (the caller owns the source).
TEST_F(MergeCopy, MadeFoldersKeepTheModeBitsTheTreeCopyKeeps)
{
	MakeFolder("src/shared");
	MakeFile("src/shared/f.txt", "f");
	ASSERT_EQ(::chmod(Path("src/shared").c_str(), 03775), 0);
	ASSERT_EQ(Folder("src")->CopyContentsTo(*Folder("merged"), 0), VE_OK);
	ASSERT_EQ(Folder("src")->CopyContentsTo(*Folder("overwritten"), FileCopyOptions_Overwrite), VE_OK);
	ASSERT_EQ(CopyTree(Path("src/shared").c_str(), Path("copied").c_str()), 0);
	for (const char* copy : {"merged/shared", "overwritten/shared", "copied"})
		EXPECT_EQ(platformtest::ModeOf(Path(copy)), mode_t(03775)) << copy;
}

TEST_F(MergeCopy, OverwriteReplacesEachExistingItem)
{
	MakeFolder("src/sub");
	MakeFile("src/sub/new.txt", "new");
	MakeFile("src/top.txt", "new");
	MakeFolder("src/fresh");
	MakeFile("src/fresh/f.txt", "f");
	MakeFolder("dest/sub");
	MakeFile("dest/sub/stale.txt", "stale");
	MakeFile("dest/top.txt", "old");
	MakeFile("dest/mine.txt", "mine");
	ASSERT_EQ(Folder("src")->CopyContentsTo(*Folder("dest"), FileCopyOptions_Overwrite), VE_OK);
	// An existing subfolder is replaced whole, an existing file too; other items stay.
	EXPECT_FALSE(platformtest::Exists(Path("dest/sub/stale.txt")));
	EXPECT_EQ(platformtest::ReadFile(Path("dest/sub/new.txt")), "new");
	EXPECT_EQ(platformtest::ReadFile(Path("dest/top.txt")), "new");
	EXPECT_EQ(platformtest::ReadFile(Path("dest/fresh/f.txt")), "f");
	EXPECT_EQ(platformtest::ReadFile(Path("dest/mine.txt")), "mine");
	int entries = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("dest")))
		++entries;
	EXPECT_EQ(entries, 4);
}

TEST_F(MergeCopy, MeetsExistingItemsSpelledInAnotherCase)
{
	// The case-insensitive lookup is on unless turned off.
	const char* setting = ::getenv("PLIM_CASE_SENSITIVE");
	const std::string saved = setting != nullptr ? setting : "";
	::unsetenv("PLIM_CASE_SENSITIVE");
	struct Restore
	{
		const char* fSetting;
		const std::string& fSaved;
		~Restore()
		{
			if (fSetting != nullptr)
				::setenv("PLIM_CASE_SENSITIVE", fSaved.c_str(), 1);
		}
	} restore{setting, saved};
	MakeFolder("src/sub");
	MakeFile("src/sub/f.txt", "f");
	MakeFile("src/a.txt", "new");
	MakeFolder("dest/SUB");
	MakeFile("dest/A.TXT", "old");
	{
		StErrorContextInstaller context;
		EXPECT_EQ(Folder("src")->CopyContentsTo(*Folder("dest"), FileCopyOptions_ContinueOnError), Kernel(605));
		EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(EEXIST), Kernel(605)}));
		EXPECT_EQ(platformtest::ReadFile(Path("dest/SUB/f.txt")), "f");
	}
	ASSERT_EQ(Folder("src")->CopyContentsTo(*Folder("dest"), FileCopyOptions_Overwrite), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("dest/A.TXT")), "new");
	EXPECT_EQ(platformtest::ReadFile(Path("dest/SUB/f.txt")), "f");
	EXPECT_FALSE(platformtest::Exists(Path("dest/a.txt")));
	EXPECT_FALSE(platformtest::Exists(Path("dest/sub")));
}

// A second file system mounted inside the source (root only).
TEST_F(MergeCopy, CopiesAMountPointAsAnEmptyFolder)
{
	MakeFolder("src/mnt");
	MakeFile("src/a.txt", "a");
	if (::geteuid() != 0 || ::mount("tmpfs", Path("src/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a second file system";
	MakeFile("src/mnt/precious.txt", "precious");
	const VError result = Folder("src")->CopyContentsTo(*Folder("dest"), 0);
	::umount2(Path("src/mnt").c_str(), MNT_DETACH);
	EXPECT_EQ(result, VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("dest/a.txt")), "a");
	EXPECT_TRUE(platformtest::Exists(Path("dest/mnt")));
	EXPECT_FALSE(platformtest::Exists(Path("dest/mnt/precious.txt")));
}

} // namespace
