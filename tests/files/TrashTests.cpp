#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FaultInjection.h"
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

TEST_F(Trash, MoveStoppedBeforeTheItemWentIsFinishedUnderItsInfoFile)
{
	// Info files whose items are not in files/: the one that names the item's own path is what a
	// stopped move of it left, and the item takes its name; one that names another path is not.
	const std::string date = "DeletionDate=2026-01-01T00:00:00\n";
	MakeFolder("data/Trash/info");
	WriteFile(Path("data/Trash/info/doc.txt.trashinfo"), "[Trash Info]\nPath=" + fRoot + "/doc.txt\n" + date);
	WriteFile(Path("data/Trash/info/other.txt.trashinfo"), "[Trash Info]\nPath=" + fRoot + "/elsewhere/other.txt\n" + date);
	MakeFolder("data/Trash/files");
	MakeFile("doc.txt", "d");
	MakeFile("other.txt", "o");
	std::string trashed;
	ASSERT_EQ(MoveToTrash(Path("doc.txt").c_str(), &trashed), 0);
	EXPECT_EQ(trashed, Path("data/Trash/files/doc.txt"));
	EXPECT_EQ(ReadFile(trashed), "d");
	ASSERT_EQ(MoveToTrash(Path("other.txt").c_str(), &trashed), 0);
	EXPECT_EQ(trashed, Path("data/Trash/files/other 2.txt"));
	EXPECT_EQ(ReadFile(Path("data/Trash/info/other.txt.trashinfo")),
	          "[Trash Info]\nPath=" + fRoot + "/elsewhere/other.txt\n" + date);
	EXPECT_FALSE(Exists(Path("data/Trash/files/other.txt")));
	// Once the item is in files/, its info file is spent: another item of that path gets a new name.
	MakeFile("doc.txt", "d2");
	ASSERT_EQ(MoveToTrash(Path("doc.txt").c_str(), &trashed), 0);
	EXPECT_EQ(trashed, Path("data/Trash/files/doc 2.txt"));
}

TEST_F(Trash, InfoFilesOfStoppedMovesAreRemovedOnceNoMoveIsToFinishThem)
{
	// Of the info files under the names a move of doc.txt reserves, only those that name its path
	// and have no item in files/ go; the item itself may be gone.
	const std::string date = "DeletionDate=2026-01-01T00:00:00\n";
	const std::string own = "[Trash Info]\nPath=" + fRoot + "/doc.txt\n" + date;
	MakeFolder("data/Trash/info");
	MakeFolder("data/Trash/files");
	WriteFile(Path("data/Trash/info/doc.txt.trashinfo"), own);
	WriteFile(Path("data/Trash/info/doc 2.txt.trashinfo"), own);
	MakeFile("data/Trash/files/doc 2.txt", "trashed");
	WriteFile(Path("data/Trash/info/doc 3.txt.trashinfo"), "[Trash Info]\nPath=" + fRoot + "/elsewhere/doc.txt\n" + date);
	WriteFile(Path("data/Trash/info/doc 5.txt.trashinfo"), own);
	WriteFile(Path("data/Trash/info/other.txt.trashinfo"), own);
	std::vector<std::string> removed;
	ASSERT_EQ(RemoveStoppedMoveInfo(Path("doc.txt").c_str(), &removed), 0);
	EXPECT_EQ(removed, (std::vector<std::string>{Path("data/Trash/info/doc.txt.trashinfo"),
	                                             Path("data/Trash/info/doc 5.txt.trashinfo")}));
	EXPECT_EQ(EntriesOf(Path("data/Trash/info")),
	          (std::set<std::string>{"doc 2.txt.trashinfo", "doc 3.txt.trashinfo", "other.txt.trashinfo"}));
	// A trash that is not there is not made.
	::setenv("XDG_DATA_HOME", Path("nodata").c_str(), 1);
	EXPECT_EQ(RemoveStoppedMoveInfo(Path("doc.txt").c_str(), nullptr), 0);
	EXPECT_FALSE(Exists(Path("nodata")));
	::setenv("XDG_DATA_HOME", Path("data").c_str(), 1);

	// On another file system, in its top directory's trash, by the path relative to it.
	MakeFolder("mnt");
	if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a second file system";
	const std::string trash = Path("mnt/.Trash-" + std::to_string(::getuid()));
	MakeFolder("mnt/.Trash-" + std::to_string(::getuid()) + "/info");
	WriteFile(trash + "/info/doc.txt.trashinfo", "[Trash Info]\nPath=doc.txt\n" + date);
	removed.clear();
	EXPECT_EQ(RemoveStoppedMoveInfo(Path("mnt/doc.txt").c_str(), &removed), 0);
	EXPECT_EQ(removed, std::vector<std::string>{trash + "/info/doc.txt.trashinfo"});
	::umount2(Path("mnt").c_str(), MNT_DETACH);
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

TEST_F(Trash, InfoFileAndTheFoldersMadeReachTheDiskBeforeTheItemMoves)
{
	// A power cut after the move must not leave the item in the trash with an empty info file,
	// nor in a folder whose entry is not on the disk: the info file, its folder and the folders
	// that hold the trash folders the move made are flushed before the item moves, and the
	// folders the move changed after it.
	MakeBundle("My App.app");
	MarkFlushesAndRenames();
	const int err = MoveToTrash(Path("My App.app").c_str(), nullptr);
	DisarmAllFaults();
	SetFaultObserver(nullptr);
	ASSERT_EQ(err, 0) << std::strerror(err);
	const std::string trash = Path("data/Trash");
	const std::vector<std::string>& marks = FlushAndRenameMarks();
	const auto find = [&marks](const std::string& inMark) { return std::find(marks.begin(), marks.end(), inMark) - marks.begin(); };
	const auto move = find("rename " + Path("My App.app"));
	ASSERT_LT(move, long(marks.size()));
	for (const std::string& before : {trash + "/info/My App.app.trashinfo", trash + "/info", trash, Path("data")})
		EXPECT_LT(find("sync " + before), move) << before << " is not flushed before the move";
	for (const std::string& after : {trash + "/files", fRoot})
	{
		const auto at = find("sync " + after);
		EXPECT_GT(at, move) << after << " is not flushed after the move";
		EXPECT_LT(at, long(marks.size()));
	}

	// A flush that fails leaves the item where it was, and no info file.
	MakeFile("doc.txt", "d");
	ArmFault(FaultPoint::Flush, 1, 1, EIO);
	EXPECT_EQ(MoveToTrash(Path("doc.txt").c_str(), nullptr), EIO);
	DisarmAllFaults();
	EXPECT_EQ(ReadFile(Path("doc.txt")), "d");
	EXPECT_FALSE(Exists(Path("data/Trash/info/doc.txt.trashinfo")));
	EXPECT_FALSE(Exists(Path("data/Trash/files/doc.txt")));
}

TEST_F(Trash, ReadOnlyFolderGoesWithItsMode)
{
	// Moving a folder to another parent rewrites its "..": a plain user needs write access to the
	// folder itself. Root runs the move as "nobody", who then owns the tree.
	MakeBundle("Old.app");
	::chmod(Path("Old.app/Contents").c_str(), 0555);
	::chmod(Path("Old.app").c_str(), 0555);
	auto move = [this] { return MoveToTrash(Path("Old.app").c_str(), nullptr); };
	int err = 0;
	if (::geteuid() == 0)
	{
		constexpr uid_t kNobody = 65534;
		for (const auto& entry : std::filesystem::recursive_directory_iterator(fRoot))
			ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
		ASSERT_EQ(::chown(fRoot.c_str(), kNobody, kNobody), 0);
		err = RunAsUser(kNobody, move);
	}
	else
		err = move();
	EXPECT_EQ(err, 0) << std::strerror(err);
	EXPECT_FALSE(Exists(Path("Old.app")));
	EXPECT_EQ(ModeOf(Path("data/Trash/files/Old.app")), mode_t(0555));
	EXPECT_EQ(ModeOf(Path("data/Trash/files/Old.app/Contents")), mode_t(0555));
	EXPECT_TRUE(Exists(Path("data/Trash/info/Old.app.trashinfo")));

	// Refused even with the owner's write right, the folder stays where it was, with its mode
	// and without an info file (the refusals are forced, the first as a plain user would meet).
	MakeFolder("Kept.app/Contents");
	::chmod(Path("Kept.app").c_str(), 0555);
	static mode_t sModeAtSecondTry;
	sModeAtSecondTry = 0;
	static std::string sKept;
	sKept = Path("Kept.app");
	SetFaultObserver([](FaultPoint, const char*, int) { sModeAtSecondTry = ModeOf(sKept); });
	ArmFault(FaultPoint::Rename, 1, 2, EACCES);
	EXPECT_EQ(MoveToTrash(sKept.c_str(), nullptr), EACCES);
	DisarmAllFaults();
	SetFaultObserver(nullptr);
	EXPECT_EQ(sModeAtSecondTry, mode_t(0755));
	EXPECT_EQ(ModeOf(sKept), mode_t(0555));
	EXPECT_TRUE(Exists(Path("Kept.app/Contents")));
	EXPECT_FALSE(Exists(Path("data/Trash/info/Kept.app.trashinfo")));
}

// Whether the bytes are UTF-8 with no character cut.
bool IsWholeUTF8(const std::string& inText)
{
	for (size_t i = 0; i < inText.size();)
	{
		const unsigned char lead = static_cast<unsigned char>(inText[i]);
		const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
		if (length == 0 || i + length > inText.size())
			return false;
		for (size_t k = 1; k < length; ++k)
			if ((static_cast<unsigned char>(inText[i + k]) & 0xC0) != 0x80)
				return false;
		i += length;
	}
	return true;
}

// The Path value of an info file, its %XX escapes decoded.
std::string InfoPath(const std::string& inInfo)
{
	const size_t start = inInfo.find("\nPath=");
	if (start == std::string::npos)
		return std::string();
	const size_t end = inInfo.find('\n', start + 1);
	const std::string value = inInfo.substr(start + 6, end - start - 6);
	std::string decoded;
	for (size_t i = 0; i < value.size(); ++i)
		if (value[i] == '%' && i + 2 < value.size())
		{
			decoded += char(std::stoi(value.substr(i + 1, 2), nullptr, 16));
			i += 2;
		}
		else
			decoded += value[i];
	return decoded;
}

TEST_F(Trash, NamesOfAnyLengthGetATrashNameWhoseInfoFileFits)
{
	// Every name is 255 bytes, the most a folder holds; the extension (from its dot) takes the
	// given share, up to the whole name.
	const std::string twoByte = "\xC3\xA9"; // é
	auto repeat = [](const std::string& inPart, size_t inCount) {
		std::string text;
		for (size_t i = 0; i < inCount; ++i)
			text += inPart;
		return text;
	};
	const struct
	{
		const char* fCase;
		std::string fName;
	} cases[] = {
		{"no extension", std::string(255, 'a')},
		{"a bare dot", std::string(254, 'a') + "."},
		{"100-byte extension", std::string(155, 'a') + "." + std::string(99, 'x')},
		{"240-byte extension", std::string(15, 'a') + "." + std::string(239, 'x')},
		{"253-byte extension", std::string(2, 'a') + "." + std::string(252, 'x')},
		{"all extension", "." + std::string(254, 'x')},
		{"two-byte stem", "a" + repeat(twoByte, 122) + "." + std::string(9, 'x')},
		{"two-byte extension", "a" + repeat(twoByte, 5) + "." + repeat(twoByte, 121) + "x"},
		{"two-byte extension, one-byte stem", "a." + repeat(twoByte, 126) + "x"},
	};
	for (const auto& item : cases)
	{
		SCOPED_TRACE(item.fCase);
		ASSERT_EQ(item.fName.size(), 255u);
		std::string first;
		for (int round = 0; round < 2; ++round)
		{
			MakeFile(item.fName, "round " + std::to_string(round));
			std::string trashed;
			ASSERT_EQ(MoveToTrash(Path(item.fName).c_str(), &trashed), 0) << "round " << round;
			EXPECT_FALSE(Exists(Path(item.fName)));
			const std::string trashName = trashed.substr(trashed.rfind('/') + 1);
			EXPECT_LE(trashName.size() + std::string(".trashinfo").size(), 255u);
			EXPECT_TRUE(IsWholeUTF8(trashName)) << trashName;
			EXPECT_NE(trashName, first) << "the second item needs a name of its own";
			first = trashName;
			EXPECT_EQ(ReadFile(trashed), "round " + std::to_string(round));
			const std::string info = ReadFile(Path("data/Trash/info/" + trashName + ".trashinfo"));
			EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
			EXPECT_EQ(InfoPath(info), Path(item.fName));
		}
	}
}

}  // namespace
