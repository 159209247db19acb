#include "UpdaterSwapRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "ContainedPath.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "TemporaryName.h"
#include "Trash.h"
#include "UpdaterLog.h"
#include "UpdaterSwap.h"
#include "VErrorContext.h"
#include "VFileDesc.h"
#include "VFileError.h"
#include "VFolder.h"
#include "VValueBag.h"
#include "XMacFile.h"

using namespace plim;
using namespace updater_swap;

bool updater_swap::sWithoutBirthTimes = false;

namespace
{

constexpr size_t kMaxNameLength = 255;
constexpr const char* kRecordSuffix = ".swap";
constexpr const char* kHeaderVersion1 = "plim-updater-swap 1";
constexpr const char* kHeader = "plim-updater-swap 2";
constexpr int64 kMaxRecordSize = 4096;

// A folder named by a record: its name beside the install place and what identifies it across a
// mount of its file system. The device number is not kept: it changes when the file system is
// mounted again (a loop image attached to another device, an overlay remounted).
struct Item
{
	std::string fName;
	uint64_t fInode = 0;
	// The birth time in nanoseconds where the file system gives one (0 otherwise): an inode
	// number freed by a delete may be given to a new folder.
	uint64_t fBirth = 0;
	// A digest of what the folder holds (0: none), which proves it where the inode number and the
	// birth time cannot: a file system without birth times, one that numbers its inodes anew.
	uint64_t fDigest = 0;
};

struct Record
{
	Item fBackup;
	Item fCopy;
	// The out-of-date bundle's own folder when the record was made, at the install place. What a
	// stopped delete of it leaves there is known by its entries, not by this folder (a file system
	// without birth times, or an overlay that copies the folder up, changes or hides it).
	Item fOrigin;
};

uint64_t Mixed(uint64_t inValue)
{
	// splitmix64's finaliser: the digest sums the entries' hashes, which must spread.
	inValue ^= inValue >> 30;
	inValue *= 0xbf58476d1ce4e5b9ull;
	inValue ^= inValue >> 27;
	inValue *= 0x94d049bb133111ebull;
	return inValue ^ (inValue >> 31);
}

uint64_t Hash(const std::string& inBytes)
{
	uint64_t hash = 14695981039346656037ull; // FNV-1a
	for (const unsigned char c : inBytes)
	{
		hash ^= c;
		hash *= 1099511628211ull;
	}
	return Mixed(hash);
}

// The digest of the tree at inPath: each entry below it (links not followed) by relative path and
// kind, with the size and modification time of each entry but a folder (a folder's own times
// change with its entries). The entries' hashes are summed, so the order of a listing does not
// matter. 0 when the tree cannot be walked whole or holds nothing.
uint64_t TreeDigest(const std::string& inPath)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path root = WithoutTrailingSlashes(inPath);
	uint64_t digest = 0;
	bool any = false;
	fs::recursive_directory_iterator it(root, error);
	for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
	{
		struct stat status;
		if (::lstat(it->path().c_str(), &status) != 0)
			return 0;
		std::string entry = it->path().lexically_relative(root).string();
		entry.push_back('\0');
		entry += std::to_string(unsigned(status.st_mode & S_IFMT));
		if (!S_ISDIR(status.st_mode))
		{
			for (const long long field : {static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
			                              static_cast<long long>(status.st_mtim.tv_nsec)})
			{
				entry.push_back(' ');
				entry += std::to_string(field);
			}
		}
		digest += Hash(entry);
		any = true;
	}
	return error || !any ? 0 : digest;
}

// The inode number and birth time of the folder at inPath (a link is not followed), and with
// inDigest the digest of what it holds: 0, or the errno (ENOTDIR for anything but a folder).
int Identify(const std::string& inPath, Item& ioItem, bool inDigest)
{
	struct statx status;
	if (::statx(AT_FDCWD, inPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0)
		return errno;
	if (!S_ISDIR(status.stx_mode))
		return ENOTDIR;
	ioItem.fInode = status.stx_ino;
	ioItem.fBirth = (status.stx_mask & STATX_BTIME) != 0 && !sWithoutBirthTimes
	                    ? uint64_t(status.stx_btime.tv_sec) * 1000000000u + status.stx_btime.tv_nsec
	                    : 0;
	if (inDigest)
		ioItem.fDigest = TreeDigest(inPath);
	return 0;
}

// Whether the folder at inPath is a folder of this user's and the very one the record names:
// the same inode and birth time. Where the file system gives a birth time, and gave one when the
// record was made, another birth time is another folder whatever it holds. Else (with
// inByContent), where the file system gives no birth time or numbers its inodes anew at a mount,
// the same contents by the digest, which the log says: the digest reads the names, kinds, sizes
// and modification times of what the folder holds, not its bytes.
bool IsRecordedFolder(const std::string& inPath, const Item& inItem, bool inByContent = true)
{
	struct stat owner;
	Item found;
	if (::lstat(inPath.c_str(), &owner) != 0 || !S_ISDIR(owner.st_mode) || owner.st_uid != ::geteuid() ||
	    Identify(inPath, found, false) != 0)
		return false;
	if (found.fInode == inItem.fInode && inItem.fBirth != 0 && found.fBirth == inItem.fBirth)
		return true;
	if (inItem.fBirth != 0 && found.fBirth != 0 && found.fBirth != inItem.fBirth)
		return false;
	if (!inByContent || inItem.fDigest == 0 || TreeDigest(inPath) != inItem.fDigest)
		return false;
	const VString posix = FromUTF8(inPath + "/");
	LogInfo("The folder %S is taken for the one the record names by the names, kinds, sizes and modification times of "
	        "what it holds, as its inode number and birth time cannot prove it: a folder with the same of these but "
	        "other bytes would be taken too",
	        &posix);
	return true;
}

// Whether the regular files at inA and inB hold the same bytes, or the links there the same text
// (neither is followed). False when either cannot be read.
bool SameContents(const std::string& inA, const std::string& inB, bool inLink)
{
	if (inLink)
	{
		std::string a, b;
		return ReadLinkText(inA.c_str(), a) == 0 && ReadLinkText(inB.c_str(), b) == 0 && a == b;
	}
	const int a = ::open(inA.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	const int b = a < 0 ? -1 : ::open(inB.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	bool same = a >= 0 && b >= 0;
	std::vector<char> bytesA(size_t(64) << 10), bytesB(bytesA.size());
	// Both read at the same offset, each chunk whole unless the file ends within it.
	for (int64_t offset = 0; same; offset += int64_t(bytesA.size()))
	{
		int errorA = 0, errorB = 0;
		const size_t readA = ReadFullyAt(a, bytesA.data(), bytesA.size(), offset, errorA);
		const size_t readB = ReadFullyAt(b, bytesB.data(), bytesB.size(), offset, errorB);
		same = errorA == 0 && errorB == 0 && readA == readB && std::memcmp(bytesA.data(), bytesB.data(), readA) == 0;
		if (readA < bytesA.size())
			break;
	}
	if (a >= 0)
		::close(a);
	if (b >= 0)
		::close(b);
	return same;
}

// Whether each entry of the tree at inFrom (links not followed) lies at the same relative path
// under inIn, of the same kind and, with inSameContents, but for a folder of the same size,
// modification time and bytes (a link: the same text; a folder's own times change with its
// entries). False when either tree cannot be walked whole or a file cannot be read.
bool EveryEntryLiesIn(const std::string& inFrom, const std::string& inIn, bool inSameContents)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path from = WithoutTrailingSlashes(inFrom);
	const fs::path in = WithoutTrailingSlashes(inIn);
	fs::recursive_directory_iterator it(from, error);
	for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
	{
		struct stat entry, there;
		const fs::path other = in / it->path().lexically_relative(from);
		if (::lstat(it->path().c_str(), &entry) != 0 || ::lstat(other.c_str(), &there) != 0)
			return false;
		if ((entry.st_mode & S_IFMT) != (there.st_mode & S_IFMT))
			return false;
		if (inSameContents && !S_ISDIR(entry.st_mode) &&
		    (entry.st_size != there.st_size || entry.st_mtim.tv_sec != there.st_mtim.tv_sec ||
		     entry.st_mtim.tv_nsec != there.st_mtim.tv_nsec))
			return false;
		if (inSameContents && (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)) &&
		    !SameContents(it->path(), other, S_ISLNK(entry.st_mode)))
			return false;
	}
	return !error;
}

// Whether the tree at inPart is what a delete of the tree at inWhole leaves: a folder of this
// user's each entry of which is one of inWhole's, unchanged (the same kind, size, modification
// time and bytes). A delete removes entries and changes none of those it leaves; it needs no
// birth time to be known, and no folder's identity proves that nothing was changed in it since.
bool IsPartLeftByDelete(const std::string& inPart, const std::string& inWhole)
{
	struct stat top;
	if (::lstat(inPart.c_str(), &top) != 0 || !S_ISDIR(top.st_mode) || top.st_uid != ::geteuid())
		return false;
	return EveryEntryLiesIn(inPart, inWhole, true);
}

std::string ToHex(const std::string& inBytes)
{
	static const char kDigits[] = "0123456789abcdef";
	std::string hex;
	for (const unsigned char c : inBytes)
	{
		hex.push_back(kDigits[c >> 4]);
		hex.push_back(kDigits[c & 15]);
	}
	return hex;
}

bool FromHex(const std::string& inHex, std::string& outBytes)
{
	outBytes.clear();
	if (inHex.size() % 2 != 0)
		return false;
	for (size_t i = 0; i < inHex.size(); i += 2)
	{
		int value = 0;
		for (size_t k = i; k < i + 2; ++k)
		{
			const char c = inHex[k];
			const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
			if (digit < 0)
				return false;
			value = value * 16 + digit;
		}
		outBytes.push_back(char(value));
	}
	return true;
}

// Whether a name read from a record is a single component that a folder can hold.
bool IsPlainName(const std::string& inName)
{
	return !inName.empty() && inName.size() <= kMaxNameLength && inName != "." && inName != ".." &&
	       inName.find('/') == std::string::npos && inName.find('\0') == std::string::npos;
}

std::vector<std::string> Split(const std::string& inText, char inSeparator)
{
	std::vector<std::string> parts;
	for (size_t start = 0; start <= inText.size();)
	{
		size_t end = inText.find(inSeparator, start);
		if (end == std::string::npos)
			end = inText.size();
		parts.push_back(inText.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

// The record's text: its header, the install place's name, then the backup, the copy and the
// out-of-date bundle's own folder, each with its name and identity. Names are written in
// hexadecimal: any name a folder holds fits on its line.
std::string FormatRecord(const std::string& inInstallName, const Record& inRecord)
{
	std::string text(kHeader);
	text += "\ninstall " + ToHex(inInstallName) + "\n";
	for (const auto& [label, item] : {std::pair<const char*, const Item&>{"backup", inRecord.fBackup},
	                                  std::pair<const char*, const Item&>{"copy", inRecord.fCopy},
	                                  std::pair<const char*, const Item&>{"origin", inRecord.fOrigin}})
	{
		text += label;
		for (const std::string& field :
		     {ToHex(item.fName), std::to_string(item.fInode), std::to_string(item.fBirth), std::to_string(item.fDigest)})
		{
			text.push_back(' ');
			text.append(field);
		}
		text.push_back('\n');
	}
	return text;
}

// The install place that a record's line "install <name in hex>" names; false for another line.
bool ReadInstallLine(const std::string& inLine, std::string& outInstall)
{
	const std::vector<std::string> words = Split(inLine, ' ');
	return words.size() == 2 && words[0] == "install" && FromHex(words[1], outInstall);
}

// Reads a record of the install place inInstallName; also the first form of the record, which
// named no install place (its fixed name did) and kept a device number, which is not used.
bool ParseRecord(const std::string& inText, const std::string& inInstallName, Record& outRecord)
{
	if (inText.empty() || inText.back() != '\n')
		return false;
	std::vector<std::string> lines = Split(inText.substr(0, inText.size() - 1), '\n');
	const bool first = !lines.empty() && lines[0] == kHeaderVersion1;
	if (first ? lines.size() != 3 : lines.size() != 5 || lines[0] != kHeader)
		return false;
	if (!first)
	{
		std::string install;
		if (!ReadInstallLine(lines[1], install) || install != inInstallName)
			return false;
		lines.erase(lines.begin() + 1);
	}
	const auto parseItem = [&](const std::string& inLine, const char* inLabel, Item& outItem) {
		const std::vector<std::string> words = Split(inLine, ' ');
		if (words.size() != 5 || words[0] != inLabel || !FromHex(words[1], outItem.fName) || !IsPlainName(outItem.fName))
			return false;
		for (size_t i = 2; i < 5; ++i)
			if (words[i].empty() || words[i].size() > 20 || words[i].find_first_not_of("0123456789") != std::string::npos)
				return false;
		// The first form: device, inode, birth time.
		const size_t at = first ? 3 : 2;
		outItem.fInode = std::strtoull(words[at].c_str(), nullptr, 10);
		outItem.fBirth = std::strtoull(words[at + 1].c_str(), nullptr, 10);
		outItem.fDigest = first ? 0 : std::strtoull(words[4].c_str(), nullptr, 10);
		return true;
	};
	return parseItem(lines[1], "backup", outRecord.fBackup) && parseItem(lines[2], "copy", outRecord.fCopy) &&
	       (first || parseItem(lines[3], "origin", outRecord.fOrigin));
}

// The install place that the record of this user's at inName in the open folder names, spelled
// as the record holds it. False for anything else at that name: another user's item, no regular
// file, a text that is no whole record (the first form of the record, which named no install
// place, included).
bool RecordedInstallName(int inFolder, const std::string& inName, std::string& outInstall)
{
	struct stat status;
	std::string text;
	if (::fstatat(inFolder, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != ::geteuid() ||
	    !S_ISREG(status.st_mode) || ReadRegularFileAt(inFolder, inName, false, kMaxRecordSize, text) != 0)
		return false;
	const std::vector<std::string> lines = Split(text, '\n');
	Record record;
	return lines.size() > 1 && lines[0] == kHeader && ReadInstallLine(lines[1], outInstall) && IsPlainName(outInstall) &&
	       ParseRecord(text, outInstall, record);
}

// Creates the file inName of the open folder with the text, exclusively and never through a
// link, and writes it to the disk; a file that cannot be written whole is removed.
int CreateRecordAt(int inFolder, const std::string& inName, const std::string& inPath, const std::string& inText)
{
	if (const int fault = TakeFault(FaultPoint::CreateFile, inPath.c_str()))
		return fault;
	const int fd = ::openat(inFolder, inName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		return errno;
	int error = WriteFully(fd, inText.data(), inText.size());
	if (error == 0 && ::fsync(fd) != 0)
		error = errno;
	if (::close(fd) != 0 && error == 0)
		error = errno;
	if (error != 0)
		::unlinkat(inFolder, inName.c_str(), 0);
	return error;
}

std::string ParentPosix(const VFilePath& inParent) { return WithoutTrailingSlashes(ToUTF8(PosixText(inParent))); }

// Pushes the error of a step on the record (making, replacing it) with its cause, and logs it.
VError RecordFailed(int inError, const VFilePath& inParent, const std::string& inName, const char* inStep)
{
	const VString posix = FromUTF8(JoinPosix(inParent, inName));
	const VString reason = FromUTF8(std::strerror(inError));
	LogError("The record of the swap %S could not be %s (%S): nothing was changed at the install place", &posix, inStep,
	         &reason);
	return WrapFileError(MakePosixError(inError), VFilePath(inParent).ToSubFile(FromUTF8(inName)), VE_FILE_CANNOT_CREATE);
}

// Pushes the error that says where the whole application is and where it belongs.
void ThrowNotPutBack(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inWhole)
{
	StThrowError<VErrorBase> error(VE_UPDATER_NOT_PUT_BACK);
	error.SetParam("path", inInstallPath.GetPath());
	error.SetParam("backupPath", VFilePath(inParent).ToSubFolder(FromUTF8(inWhole)).GetPath());
}

// The delete of the out-of-date bundle was stopped partway (inInstallPath is what is left of that
// very folder): the delete is ended, or else what is left goes under a hidden name, which this
// run's preparation removes; then the whole backup takes the install place. False when the
// install place is left empty (the record then stays, and the next run puts the backup back).
bool PutBackOverPart(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inInstallName,
                     const std::string& inBackupPath)
{
	const std::string installPath = JoinPosix(inParent, inInstallName);
	const VString installPosix = PosixText(inInstallPath);
	const VString backupPosix = FromUTF8(inBackupPath + "/");
	LogInfo("An earlier update was stopped while it deleted the out-of-date application at %S: the delete is ended",
	        &installPosix);
	bool cleared = false;
	{
		StErrorContextInstaller ignored(false, true);
		cleared = VRefPtr<VFolder>(new VFolder(inInstallPath), true)->DeleteForced() == VE_OK;
	}
	for (int n = 0; !cleared && n < kHiddenNames; ++n)
	{
		const VString hidden = HiddenName(FromUTF8(inInstallName), n);
		if (SomethingAt(inParent, hidden))
			continue;
		const int moved = RenameNoReplace(installPath.c_str(), JoinPosix(inParent, ToUTF8(hidden)).c_str());
		cleared = moved == 0;
		if (moved != 0 && moved != EEXIST)
			break;
	}
	if (!cleared)
	{
		LogInfo("What is left of the out-of-date application at %S could not be removed: the whole application is left "
		        "at %S",
		        &installPosix, &backupPosix);
		return true;
	}
	if (const int renamed = RenameNoReplace(inBackupPath.c_str(), installPath.c_str()); renamed != 0)
	{
		const VString reason = FromUTF8(std::strerror(renamed));
		LogError("The whole out-of-date application could not be put back at %S from %S (%S)", &installPosix, &backupPosix,
		         &reason);
		ThrowNotPutBack(inInstallPath, inParent, inBackupPath.substr(inBackupPath.rfind('/') + 1));
		return false;
	}
	LogInfo("The whole out-of-date application is put back at %S from %S", &installPosix, &backupPosix);
	FlushInstallFolder(inInstallPath);
	return true;
}

// The install place holds a bundle though a record of a stopped run names it: that run was
// stopped before its first change of the install place, after the copy took it, or while its
// rollback or its delete of the out-of-date bundle ran. The run's backup goes to the Trash, as
// the run would have sent it, when it is that run's folder and the install place holds all of
// it (the copy that took the install place, or the out-of-date bundle whole); the whole backup
// goes back in place of what a stopped delete left of the out-of-date bundle; else it stays.
// False when the install place is left empty.
bool SettleStoppedRun(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inInstallName,
                      const Record& inRecord)
{
	const std::string backupPath = JoinPosix(inParent, inRecord.fBackup.fName);
	const std::string installPath = JoinPosix(inParent, inInstallName);
	if (inRecord.fBackup.fName == inInstallName || !IsRecordedFolder(backupPath, inRecord.fBackup))
		return true;
	const VString backupPosix = FromUTF8(backupPath + "/");
	if (!IsRecordedFolder(installPath, inRecord.fCopy) && !HoldsEveryEntryOf(installPath, backupPath))
	{
		// The part a stopped delete left is known by its entries, each one the backup's, unchanged:
		// the identity of its folder (the out-of-date bundle's own where the file system keeps it;
		// none without a birth time, a new one where an overlay copies the folder up for the
		// delete's changes) does not tell what the user changed in it since. Whatever else the
		// install place holds is left as it is: the update then moves it into the Trash whole.
		const VString installPosix = FromUTF8(installPath + "/");
		if (IsPartLeftByDelete(installPath, backupPath))
		{
			if (!IsRecordedFolder(installPath, inRecord.fOrigin, false))
				LogInfo("The install place %S holds only entries of the backup %S, with the same names, kinds, sizes, "
				        "modification times and bytes: it is taken for what a stopped delete left of the out-of-date "
				        "application",
				        &installPosix, &backupPosix);
			return PutBackOverPart(inInstallPath, inParent, inInstallName, backupPath);
		}
		LogInfo("An earlier update was stopped before it ended: the install place %S holds what is not all of the "
		        "out-of-date application or has changed since: it is left as it is, with the whole backup at %S",
		        &installPosix, &backupPosix);
		return true;
	}
	LogInfo("An earlier update was stopped before it ended: its backup %S goes to the Trash", &backupPosix);
	StErrorContextInstaller ignored(false, true);
	VRefPtr<VFolder> backup(new VFolder(VFilePath(inParent).ToSubFolder(FromUTF8(inRecord.fBackup.fName))), true);
	if (backup->MoveToTrash() != VE_OK)
		LogInfo("The backup %S could not go to the Trash: left as it is", &backupPosix);
	return true;
}

// Removes the info files that a stopped move of the backup at inBackupPath into the Trash made
// and did not use (they name that path, and no item of theirs is in the Trash).
void RemoveUnusedTrashInfo(const std::string& inBackupPath)
{
	std::vector<std::string> removed;
	const int error = RemoveStoppedMoveInfo(inBackupPath.c_str(), &removed);
	for (const std::string& path : removed)
	{
		const VString posix = FromUTF8(path);
		LogInfo("Removed the Trash's info file %S, which an earlier update made for its backup and did not use", &posix);
	}
	if (error != 0)
	{
		const VString posix = FromUTF8(inBackupPath + "/");
		const VString reason = FromUTF8(std::strerror(error));
		LogInfo("The Trash could not be rid of the info files that an earlier update made for its backup %S (%S)", &posix,
		        &reason);
	}
}

// Removes the copies of the install place's records that a run stopped while it replaced its
// record left beside it: the user's own regular files under the exact names that the replacement
// writes them at. Where a record name is longer than what those names keep of it, the copy must
// also hold a record of this install place. No run is writing one meanwhile: runs in the folder
// take turns.
void RemoveRecordCopies(int inFolder, const VFilePath& inParent, const VString& inInstallName)
{
	std::vector<std::string> entries;
	const int listed = ::openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (listed < 0)
		return;
	const int error = ListFolderNames(listed, entries);
	::close(listed);
	if (error != 0)
		return;
	std::vector<std::string> recordNames;
	for (int n = 0; n < kHiddenNames; ++n)
		recordNames.push_back(ToUTF8(HiddenName(inInstallName, n, kRecordSuffix)));
	for (const std::string& entry : entries)
	{
		if (entry.find(".plimcopy-") == std::string::npos)
			continue;
		const auto of = std::find_if(recordNames.begin(), recordNames.end(),
		                             [&](const std::string& inRecordName) { return IsTemporarySiblingName(entry, inRecordName); });
		struct stat status;
		if (of == recordNames.end() || ::fstatat(inFolder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
		    !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
			continue;
		if (of->size() > kTemporaryPrefixMax)
		{
			std::string text;
			Record record;
			if (ReadRegularFileAt(inFolder, entry, false, kMaxRecordSize, text) != 0 ||
			    !ParseRecord(text, ToUTF8(inInstallName), record))
				continue;
		}
		const std::string path = JoinPosix(inParent, entry);
		const VString posix = FromUTF8(path);
		if (RemoveRegularFileAt(inFolder, entry, path) == 0)
			LogInfo("Removed the copy of a swap record that an earlier update left at %S", &posix);
		else
			LogInfo("The copy of a swap record at %S is left for the next update to remove", &posix);
	}
}

// Whether the text is a record that names another install place than inInstallName (one whose
// long name shortens to the same hidden names).
bool NamesAnotherInstallPlace(const std::string& inText, const std::string& inInstallName)
{
	const std::vector<std::string> lines = Split(inText, '\n');
	if (lines.size() < 2 || lines[0] != kHeader)
		return false;
	std::string install;
	return ReadInstallLine(lines[1], install) && install != inInstallName;
}

// The install place holds nothing, and the record at inRecordName cannot be read (inWhy): no run
// can tell from it where the application is. The log says so, with the backups that lie beside
// the install place, one of which may hold it; where there is one, the error that says so is
// pushed too (true). Nothing is moved or removed.
bool ThrowUnreadableRecord(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inRecordName,
                           const std::string& inWhy)
{
	const VString installPosix = PosixText(inInstallPath);
	const VFilePath recordPath = VFilePath(inParent).ToSubFile(FromUTF8(inRecordName));
	const VString recordPosix = PosixText(recordPath);
	const VString why = FromUTF8(inWhy);
	const std::vector<VFilePath> backups = BackupsBeside(inInstallPath);
	if (backups.empty())
	{
		LogError("The application to update is not at %S, and the record that an earlier update left beside it, %S, could "
		         "not be read (%S): no backup of the application lies beside it",
		         &installPosix, &recordPosix, &why);
		return false;
	}
	// The log names them all; the alert the first few, and how many more there are.
	VString listed;
	for (size_t i = 0; i < backups.size(); ++i)
	{
		if (!listed.IsEmpty())
			listed += VString(", ");
		listed += PosixText(backups[i]);
	}
	LogError("The application to update is not at %S, and the record that an earlier update left beside it, %S, could "
	         "not be read (%S): everything is left as it is. The application's backups beside it: %S",
	         &installPosix, &recordPosix, &why, &listed);
	StThrowError<VErrorBase> error(VE_UPDATER_RECORD_UNREADABLE);
	error.SetParam("path", inInstallPath.GetPath());
	error.SetParam("record", recordPath.GetPath());
	error.SetParam("backups", ReadableBackupList(backups));
	return true;
}

// Recovers from one record of a stopped run. False when the install place stays empty.
bool RecoverFromRecord(const VFilePath& inInstallPath, int inFolder, const std::string& inRecordName, const Record& inRecord)
{
	VFilePath parent;
	inInstallPath.GetParent(parent);
	VString installName;
	inInstallPath.GetName(installName);
	const std::string name = ToUTF8(installName);
	const std::string recordPath = JoinPosix(parent, inRecordName);
	if (SomethingAtExactly(parent, name))
	{
		const bool settled = SettleStoppedRun(inInstallPath, parent, name, inRecord);
		// A run stopped while it sent the backup to the Trash (at its own Trash step, or while it
		// settled an earlier run's record) made the info file of the move: where the backup did
		// not go after all, that file names no item in the Trash.
		if (inRecord.fBackup.fName != name)
			RemoveUnusedTrashInfo(JoinPosix(parent, inRecord.fBackup.fName));
		if (!settled)
			return false;
		RemoveRegularFileAt(inFolder, inRecordName, recordPath);
		return true;
	}
	// The install place holds nothing: a run was stopped between its renames. The whole
	// out-of-date bundle under its backup name goes back, else the whole copy beside it; each only
	// when the folder of that name is proven to be the one the record names.
	const std::string installPath = JoinPosix(parent, name);
	// Spelled as the record names it: the install place holds nothing of that name.
	const VString installPosix = FromUTF8(installPath + "/");
	const struct
	{
		const Item& fItem;
		const char* fWhat;
	} candidates[] = {{inRecord.fBackup, "the out-of-date application"}, {inRecord.fCopy, "the up-to-date application"}};
	for (const auto& candidate : candidates)
	{
		const std::string path = JoinPosix(parent, candidate.fItem.fName);
		if (!IsRecordedFolder(path, candidate.fItem))
			continue;
		const VString fromPosix = FromUTF8(path + "/");
		if (const int renamed = RenameNoReplace(path.c_str(), installPath.c_str()); renamed != 0)
		{
			// The record stays for the next run.
			const VString reason = FromUTF8(std::strerror(renamed));
			LogError("An earlier update was stopped between its renames: %s could not be put back at %S from %S (%S)",
			         candidate.fWhat, &installPosix, &fromPosix, &reason);
			ThrowNotPutBack(inInstallPath, parent, candidate.fItem.fName);
			return false;
		}
		LogInfo("An earlier update was stopped between its renames: %s is put back at %S from %S", candidate.fWhat,
		        &installPosix, &fromPosix);
		FlushInstallFolder(inInstallPath);
		RemoveRegularFileAt(inFolder, inRecordName, recordPath);
		return true;
	}
	// Neither folder is proven to be what the stopped run left: nothing is moved, and the record
	// stays, so that no later run forgets where the application is.
	const VString backupPosix = FromUTF8(JoinPosix(parent, inRecord.fBackup.fName) + "/");
	const VString copyPosix = FromUTF8(JoinPosix(parent, inRecord.fCopy.fName) + "/");
	const VString recordPosix = FromUTF8(recordPath);
	LogError("An earlier update was stopped between its renames: the application was not put back at %S, as neither %S "
	         "nor %S is proven to hold what that update left there. That update left the whole application at %S, and it "
	         "belongs at %S: everything is left as it is, the record %S too",
	         &installPosix, &backupPosix, &copyPosix, &backupPosix, &installPosix, &recordPosix);
	ThrowNotPutBack(inInstallPath, parent, inRecord.fBackup.fName);
	return false;
}

} // namespace

namespace updater_swap
{

std::string UTF8Start(const std::string& inText, size_t inMax)
{
	if (inText.size() <= inMax)
		return inText;
	size_t end = inMax;
	while (end > 0 && (static_cast<unsigned char>(inText[end]) & 0xC0) == 0x80)
		--end;
	return inText.substr(0, end);
}

VString HiddenName(const VString& inInstallName, int inNumber, const char* inSuffix)
{
	const std::string name = ToUTF8(inInstallName);
	std::string suffix(inSuffix);
	if (inNumber > 0)
	{
		suffix.push_back('-');
		suffix += std::to_string(inNumber);
	}
	std::string hidden(".");
	hidden += name;
	hidden += suffix;
	if (hidden.size() <= kMaxNameLength)
		return FromUTF8(hidden);
	VString lowered(inInstallName);
	lowered.ToLowerCase();
	uint64 hash = 14695981039346656037ull; // FNV-1a
	for (const unsigned char c : ToUTF8(lowered))
	{
		hash ^= c;
		hash *= 1099511628211ull;
	}
	char hex[20];
	std::snprintf(hex, sizeof(hex), "~%016llx", static_cast<unsigned long long>(hash));
	std::string tail(hex);
	tail += suffix;
	std::string shortened(".");
	shortened += UTF8Start(name, kMaxNameLength - 1 - tail.size());
	shortened += tail;
	return FromUTF8(shortened);
}

bool SomethingAt(const VFilePath& inFolder, const VString& inName)
{
	// Named as a file: a folder path's final slash would make a file or link there look absent.
	VFilePath path(inFolder);
	path.ToSubFile(inName);
	char* posix = XMacFile::AllocatePosixPathFromFilePath(path);
	unsigned attributes = 0;
	const VError result = XMacFile::GetPathAttributes(posix, false, attributes);
	XMacFile::FreePosixPath(posix);
	return result != MakePosixError(ENOENT) && result != MakePosixError(ENOTDIR);
}

bool SomethingAtExactly(const VFilePath& inFolder, const std::string& inName)
{
	struct stat status;
	return ::lstat(JoinPosix(inFolder, inName).c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string JoinPosix(const VFilePath& inFolder, const std::string& inName)
{
	std::string path = ParentPosix(inFolder);
	if (path != "/")
		path.push_back('/');
	return path + inName;
}

void FlushInstallFolder(const VFilePath& inInstallPath)
{
	VFilePath parentPath;
	inInstallPath.GetParent(parentPath);
	StErrorContextInstaller ignored(false, true);
	VRefPtr<VFolder> folder(new VFolder(parentPath), true);
	if (WrapFileError(folder->GetImpl().Flush(false), parentPath, VE_FILE_CANNOT_FLUSH) != VE_OK)
	{
		const VString posix = PosixText(parentPath);
		LogInfo("The folder %S could not be written to the disk", &posix);
	}
}

bool HoldsEveryEntryOf(const std::string& inPlace, const std::string& inWhole)
{
	return EveryEntryLiesIn(inWhole, inPlace, false);
}

VString InstallPlaceSpelling(const VFilePath& inParent, const VString& inGivenName)
{
	const std::string given = ToUTF8(inGivenName);
	if (SomethingAtExactly(inParent, given) || !XMacFile::IsCaseInsensitiveLookupOn())
		return inGivenName;
	int folder = -1;
	if (OpenWalkFolder(ParentPosix(inParent), folder) != 0)
		return inGivenName;
	std::vector<std::string> recordNames;
	for (int n = 0; n < kHiddenNames; ++n)
		recordNames.push_back(ToUTF8(HiddenName(inGivenName, n, kRecordSuffix)));
	std::string spelling;
	// A record of the name spelled as given: an install place of that very spelling, emptied by
	// the run that record names, beside a folder whose name differs only in letter case.
	for (size_t n = 0; n < recordNames.size() && spelling.empty(); ++n)
	{
		std::string install;
		if (RecordedInstallName(folder, recordNames[n], install) && install == given)
			spelling = given;
	}
	// The folder that the lookup ignoring letter case finds, as the run that made a record found it.
	if (spelling.empty())
	{
		std::string found = JoinPosix(inParent, given);
		ResolvePathCase(found);
		found = WithoutTrailingSlashes(found);
		found.erase(0, found.rfind('/') + 1);
		if (found != given && SomethingAtExactly(inParent, found))
			spelling = found;
	}
	// Nothing of that name in any letter case: the install place that a record in another letter
	// case names, which the run it records left empty between its renames.
	if (spelling.empty())
	{
		std::vector<std::string> keys;
		for (const std::string& name : recordNames)
			keys.push_back(NameCaseKey(name));
		std::error_code error;
		for (std::filesystem::directory_iterator it(ParentPosix(inParent), error);
		     !error && it != std::filesystem::directory_iterator() && spelling.empty(); it.increment(error))
		{
			const std::string name = it->path().filename().string();
			std::string install;
			if (std::find(keys.begin(), keys.end(), NameCaseKey(name)) != keys.end() &&
			    RecordedInstallName(folder, name, install) &&
			    XMacFile::EqualNamesIgnoringCase(FromUTF8(install), inGivenName))
				spelling = install;
		}
	}
	CloseWalkFolder(folder);
	return spelling.empty() ? inGivenName : FromUTF8(spelling);
}

SwapRecord::SwapRecord(const VFilePath& inInstallPath)
    : fInstallPath(inInstallPath)
{
	inInstallPath.GetParent(fParentPath);
}

VError SwapRecord::Make(const VString& inBackupName, const VString& inCopyName)
{
	fName.clear();
	fBackupName = ToUTF8(inBackupName);
	fCopyName = ToUTF8(inCopyName);
	VString installName;
	fInstallPath.GetName(installName);
	const std::string install = ToUTF8(installName);
	Record record;
	record.fBackup.fName = fBackupName;
	record.fCopy.fName = fCopyName;
	const std::string firstName = ToUTF8(HiddenName(installName, 0, kRecordSuffix));
	if (const int error = Identify(JoinPosix(fParentPath, install), record.fBackup, true))
		return RecordFailed(error, fParentPath, firstName, "made, as the application could not be examined");
	if (const int error = Identify(JoinPosix(fParentPath, fCopyName), record.fCopy, true))
		return RecordFailed(error, fParentPath, firstName, "made, as the copy could not be examined");
	record.fOrigin = record.fBackup;
	record.fOrigin.fName = install;
	fOriginInode = record.fOrigin.fInode;
	fOriginBirth = record.fOrigin.fBirth;
	fOriginDigest = record.fOrigin.fDigest;
	std::string name = firstName;
	if (const int error = Create(FormatRecord(install, record), name))
		return RecordFailed(error, fParentPath, name, "made");
	return VE_OK;
}

int SwapRecord::MakeForTrash(const VString& inBackupName)
{
	fName.clear();
	VString installName;
	fInstallPath.GetName(installName);
	const std::string install = ToUTF8(installName);
	// The bundle in place is the record's copy; the origin names no folder (its identity is
	// none), as nothing of the out-of-date bundle is left at the install place.
	Record record;
	record.fBackup.fName = ToUTF8(inBackupName);
	record.fCopy.fName = install;
	record.fOrigin.fName = install;
	if (const int error = Identify(JoinPosix(fParentPath, record.fBackup.fName), record.fBackup, true))
		return error;
	if (const int error = Identify(JoinPosix(fParentPath, install), record.fCopy, true))
		return error;
	std::string name;
	return Create(FormatRecord(install, record), name);
}

int SwapRecord::Create(const std::string& inText, std::string& outTried)
{
	VString installName;
	fInstallPath.GetName(installName);
	int folder = -1;
	int error = OpenWalkFolder(ParentPosix(fParentPath), folder);
	// The first record name at which nothing lies: what another user or a leftover holds at one
	// is passed over, never followed nor replaced.
	for (int n = 0; error == 0 && n < kHiddenNames; ++n)
	{
		outTried = ToUTF8(HiddenName(installName, n, kRecordSuffix));
		error = CreateRecordAt(folder, outTried, JoinPosix(fParentPath, outTried), inText);
		if (error == 0)
			fName = outTried;
		else if (error == EEXIST)
			error = n + 1 < kHiddenNames ? 0 : EEXIST;
		if (!fName.empty())
			break;
	}
	if (folder >= 0)
		CloseWalkFolder(folder);
	if (error == 0)
		error = FlushFolder(ParentPosix(fParentPath).c_str(), false);
	if (error != 0)
		Remove();
	return error;
}

VError SwapRecord::NameBackupCopy(const VString& inFolderName)
{
	VString installName;
	fInstallPath.GetName(installName);
	Record record;
	record.fBackup.fName = fBackupName;
	record.fCopy.fName = fCopyName;
	record.fOrigin = Item{ToUTF8(installName), fOriginInode, fOriginBirth, fOriginDigest};
	int error = Identify(JoinPosix(fParentPath, ToUTF8(inFolderName)), record.fBackup, true);
	if (error == 0)
		error = Identify(JoinPosix(fParentPath, fCopyName), record.fCopy, true);
	int folder = -1;
	if (error == 0)
		error = OpenWalkFolder(ParentPosix(fParentPath), folder);
	if (error == 0)
	{
		const std::string text = FormatRecord(ToUTF8(installName), record);
		error = WriteFileAt(folder, fName, JoinPosix(fParentPath, fName), text.data(), text.size());
		CloseWalkFolder(folder);
	}
	if (error == 0)
		error = FlushFolder(ParentPosix(fParentPath).c_str(), false);
	if (error != 0)
	{
		const std::string name = fName;
		Remove();
		return RecordFailed(error, fParentPath, name, "replaced");
	}
	return VE_OK;
}

void SwapRecord::Remove()
{
	if (fName.empty())
		return;
	int folder = -1;
	if (OpenWalkFolder(ParentPosix(fParentPath), folder) != 0)
		return;
	RemoveRegularFileAt(folder, fName, JoinPosix(fParentPath, fName));
	CloseWalkFolder(folder);
	fName.clear();
}

bool RecoverInterruptedSwap(const VFilePath& inInstallPath)
{
	VFilePath parentPath;
	inInstallPath.GetParent(parentPath);
	VString installName;
	inInstallPath.GetName(installName);
	int folder = -1;
	if (OpenWalkFolder(ParentPosix(parentPath), folder) != 0)
		return true;
	bool whole = true;
	// The user's own items at the record names that are no records of this install place.
	std::vector<std::string> leftovers;
	// The user's own files there that cannot be read as records of any install place, and why.
	std::vector<std::pair<std::string, std::string>> unreadable;
	for (int n = 0; n < kHiddenNames; ++n)
	{
		const std::string name = ToUTF8(HiddenName(installName, n, kRecordSuffix));
		struct stat status;
		if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		const VString posix = FromUTF8(JoinPosix(parentPath, name));
		// Only a record of this user's is followed: in a folder others may write, another user's
		// file at that name could otherwise name their own folder for the application.
		if (status.st_uid != ::geteuid())
		{
			LogInfo("The item at %S is another user's: left as it is", &posix);
			continue;
		}
		std::string text;
		Record record;
		const int readError = S_ISREG(status.st_mode) ? ReadRegularFileAt(folder, name, false, kMaxRecordSize, text) : EINVAL;
		const bool read = readError == 0;
		if (!read || !ParseRecord(text, ToUTF8(installName), record))
		{
			if (S_ISREG(status.st_mode) && !NamesAnotherInstallPlace(text, ToUTF8(installName)))
				unreadable.push_back({name, read ? std::string("it does not hold a whole swap record")
				                                 : std::strerror(readError)});
			// A record of another install place (one whose long name shortens to the same hidden
			// name) is left for that install place's runs; so is one that cannot be read whole.
			if (read && text.rfind("plim-updater-swap ", 0) == 0)
				LogInfo("The swap record %S names another install place or cannot be read whole: left as it is", &posix);
			else
				leftovers.push_back(name);
			continue;
		}
		whole = RecoverFromRecord(inInstallPath, folder, name, record) && whole;
	}
	// Leftovers go once a bundle is in place (the hidden names' rule); beside an empty install
	// place nothing is removed.
	const bool inPlace = SomethingAtExactly(parentPath, ToUTF8(installName));
	if (!inPlace && whole && !unreadable.empty())
		whole = !ThrowUnreadableRecord(inInstallPath, parentPath, unreadable.front().first, unreadable.front().second);
	for (const std::string& name : leftovers)
	{
		const VString posix = FromUTF8(JoinPosix(parentPath, name));
		if (!inPlace)
		{
			LogInfo("The item at %S is no record of a swap: left as it is", &posix);
			continue;
		}
		LogInfo("Removing what an earlier update left at %S", &posix);
		StErrorContextInstaller ignored(false, true);
		struct stat status;
		bool removed = false;
		if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
			removed = VRefPtr<VFolder>(new VFolder(VFilePath(parentPath).ToSubFolder(FromUTF8(name))), true)->DeleteForced() ==
			          VE_OK;
		else
			removed = ::unlinkat(folder, name.c_str(), 0) == 0;
		if (!removed)
			LogInfo("The item at %S is left for the next update to remove", &posix);
	}
	if (inPlace)
		RemoveRecordCopies(folder, parentPath, installName);
	CloseWalkFolder(folder);
	return whole;
}

} // namespace updater_swap
