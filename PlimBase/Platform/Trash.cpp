#include "Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "MountTable.h"
#include "PosixThread.h"

namespace plim
{

namespace
{

bool IsAbsoluteSetting(const char* inValue) { return inValue != nullptr && inValue[0] == '/'; }

// The folder that holds inPath ("/" for a top-level item).
std::string ParentOf(const std::string& inPath)
{
	const size_t slash = inPath.rfind('/');
	return slash == std::string::npos || slash == 0 ? std::string("/") : inPath.substr(0, slash);
}

// Creates the folder and its missing parents with mode 0700 (the trash is private). The folders
// that hold the ones it made are added to ioChanged (when given), deepest first, for their flush.
int MakeFolders(const std::string& inPath, std::vector<std::string>* ioChanged = nullptr)
{
	struct stat st;
	if (::lstat(inPath.c_str(), &st) == 0)
		return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
	const size_t slash = inPath.rfind('/');
	std::vector<std::string> above;
	if (slash != std::string::npos && slash > 0)
		if (const int err = MakeFolders(inPath.substr(0, slash), ioChanged != nullptr ? &above : nullptr))
			return err;
	if (const int fault = TakeFault(FaultPoint::MakeFolder, inPath.c_str()))
		return fault;
	if (::mkdir(inPath.c_str(), 0700) != 0)
	{
		if (errno != EEXIST)
			return errno;
	}
	else if (ioChanged != nullptr)
		ioChanged->push_back(ParentOf(inPath));
	if (ioChanged != nullptr)
		ioChanged->insert(ioChanged->end(), above.begin(), above.end());
	return 0;
}

// Writes the folders to the disk (their own entries), each once, in order.
int FlushFolders(const std::vector<std::string>& inFolders)
{
	std::vector<std::string> done;
	for (const std::string& folder : inFolders)
	{
		if (std::find(done.begin(), done.end(), folder) != done.end())
			continue;
		if (const int err = FlushFolder(folder.c_str(), false))
			return err;
		done.push_back(folder);
	}
	return 0;
}

// The Path value: each byte outside the unreserved set and '/' is written %XX.
std::string EncodePath(const std::string& inPath)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : inPath)
	{
		if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-_.~/", c) != nullptr)
			out += char(c);
		else
		{
			out += '%';
			out += kHex[c >> 4];
			out += kHex[c & 15];
		}
	}
	return out;
}

std::string NthName(const std::string& inName, int inNumber)
{
	// The info file's name is the item's and ".trashinfo": both must fit in 255 bytes. A longer
	// name loses the end of its stem first; when the number and the extension leave no room for
	// the stem's first character, the extension's end goes too. Both are cut at character
	// boundaries.
	constexpr size_t kMaxName = 255 - 10;
	if (inNumber <= 1 && inName.size() <= kMaxName)
		return inName;
	const size_t dot = inName.rfind('.');
	const bool hasExtension = dot != std::string::npos && dot > 0;
	std::string stem = hasExtension ? inName.substr(0, dot) : inName;
	std::string extension = hasExtension ? inName.substr(dot) : std::string();
	std::string number;
	if (inNumber > 1)
	{
		number.push_back(' ');
		number += std::to_string(inNumber);
	}
	const size_t room = kMaxName - number.size();
	if (stem.size() + extension.size() > room)
	{
		size_t firstCharacter = 1;
		while (firstCharacter < stem.size() && (static_cast<unsigned char>(stem[firstCharacter]) & 0xC0) == 0x80)
			++firstCharacter;
		if (extension.size() + firstCharacter > room)
			extension.resize(CutUTF8AtBoundary(extension.c_str(), room - firstCharacter));
		stem.resize(CutUTF8AtBoundary(stem.c_str(), room - extension.size()));
	}
	return stem + number + extension;
}

// Moves the item into the trash. Renaming a folder to another parent rewrites its ".." entry,
// which needs write access to the folder itself: a folder of the caller that its owner may not
// write (a read-only copy) gets the owner's write right for the move and its mode back after
// it, moved or not. The mode is changed through a descriptor of the folder examined, which
// follows it wherever the rename takes it.
int MoveIntoTrash(const std::string& inFrom, const std::string& inTo, const struct stat& inItem)
{
	const int err = RenameNoReplace(inFrom.c_str(), inTo.c_str());
	if (err != EACCES || !S_ISDIR(inItem.st_mode) || inItem.st_uid != ::geteuid() || (inItem.st_mode & S_IWUSR) != 0)
		return err;
	const int fd = ::open(inFrom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return err;
	struct stat opened;
	const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == inItem.st_dev && opened.st_ino == inItem.st_ino;
	const mode_t mode = opened.st_mode & 07777;
	if (!same || (mode & S_IWUSR) != 0 || TakeFault(FaultPoint::SetMode, inFrom.c_str()) != 0 ||
		::fchmod(fd, mode | S_IWUSR) != 0)
	{
		::close(fd);
		return err;
	}
	const int retried = RenameNoReplace(inFrom.c_str(), inTo.c_str());
	::fchmod(fd, mode);
	::close(fd);
	return retried;
}

// The top directory of the mount that holds inFolder, an item of which is on inDevice.
std::string TopDirectoryOf(const std::string& inFolder, dev_t inDevice)
{
	std::vector<MountEntry> table;
	ReadMountTable(table);
	const int mount = FindMountOfPath(table, inFolder);
	std::string topDir = mount >= 0 ? table[size_t(mount)].fMountPath : std::string("/");
	// The table may not list the item's file system (a skipped mount): climb to where the
	// device changes instead.
	struct stat topStat;
	if (::stat(topDir.c_str(), &topStat) == 0 && topStat.st_dev == inDevice)
		return topDir;
	std::string climb = inFolder;
	for (;;)
	{
		const size_t cut = climb.rfind('/');
		const std::string up = cut == 0 ? "/" : climb.substr(0, cut);
		struct stat upStat;
		if (climb == "/" || ::stat(up.c_str(), &upStat) != 0 || upStat.st_dev != inDevice)
			break;
		climb = up;
	}
	return climb;
}

// Paths in a top-directory trash are relative to the top directory.
std::string RelativeToTopDirectory(const std::string& inAbsolute, const std::string& inTopDir)
{
	return inTopDir == "/" ? inAbsolute.substr(1) : inAbsolute.substr(inTopDir.size() + 1);
}

// The head of the info file of a move of the item whose Path value is inPathValue: what tells
// which item it was made for.
std::string InfoHead(const std::string& inPathValue) { return "[Trash Info]\nPath=" + EncodePath(inPathValue) + "\n"; }

// Whether the open file starts with inHead.
bool StartsWith(int inDescriptor, const std::string& inHead)
{
	std::string head(inHead.size(), '\0');
	int error = 0;
	return ReadFullyAt(inDescriptor, head.data(), head.size(), 0, error) == head.size() && head == inHead;
}

// Whether the open file is an info file of the caller's that names the item (begins with inHead).
bool IsOwnInfoFor(int inFd, const std::string& inHead)
{
	struct stat st;
	return ::fstat(inFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && StartsWith(inFd, inHead);
}

// Whether the info file at inInfoPath is one that a stopped move into the trash left for this very
// item: a regular file of the caller's that names the same original path, whose item is not in
// files/ (inTarget). It is written to the disk then, as the move that made it would have done.
bool IsLeftByStoppedMove(const std::string& inInfoPath, const std::string& inTarget, const std::string& inHead)
{
	struct stat st;
	if (::lstat(inTarget.c_str(), &st) == 0 || errno != ENOENT)
		return false;
	const int fd = ::open(inInfoPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool same =
		IsOwnInfoFor(fd, inHead) && TakeFault(FaultPoint::Flush, inInfoPath.c_str()) == 0 && ::fsync(fd) == 0;
	::close(fd);
	return same;
}

// The absolute path of the item itself (its folder resolved, a link not followed), its folder's
// and its name: 0 or the errno.
int ResolveItemPath(const char* inPath, std::string& outFolder, std::string& outName, std::string& outAbsolute)
{
	if (inPath == nullptr || inPath[0] == 0)
		return EINVAL;
	std::string path = inPath;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	const size_t slash = path.rfind('/');
	outName = slash == std::string::npos ? path : path.substr(slash + 1);
	if (outName.empty() || outName == "." || outName == ".." || path == "/")
		return EINVAL;
	char folder[PATH_MAX];
	if (::realpath(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash).c_str()), folder) == nullptr)
		return errno;
	outFolder = folder;
	outAbsolute = (outFolder == "/" ? std::string() : outFolder) + "/" + outName;
	return 0;
}

// A top-directory trash that the caller may use: $topdir/.Trash/$uid under a sticky .Trash that
// is no link, else $topdir/.Trash-$uid, owned by the caller and no link.
int TopDirectoryTrash(const std::string& inTopDir, std::string& outTrash, std::vector<std::string>& ioChanged)
{
	const std::string uid = std::to_string(::getuid());
	const std::string top = inTopDir == "/" ? std::string() : inTopDir;
	struct stat st;
	const std::string shared = top + "/.Trash";
	if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)
	{
		const std::string mine = shared + "/" + uid;
		if (MakeFolders(mine, &ioChanged) == 0 && ::lstat(mine.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
			st.st_uid == ::getuid())
		{
			outTrash = mine;
			return 0;
		}
	}
	const std::string own = top + "/.Trash-" + uid;
	if (const int fault = TakeFault(FaultPoint::MakeFolder, own.c_str()))
		return fault;
	if (::mkdir(own.c_str(), 0700) == 0)
		ioChanged.push_back(top.empty() ? std::string("/") : top);
	else if (errno != EEXIST)
		return errno;
	if (::lstat(own.c_str(), &st) != 0)
		return errno;
	if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
		return EACCES;
	outTrash = own;
	return 0;
}

}  // namespace

std::string GetHomeTrashPath()
{
	const char* data = std::getenv("XDG_DATA_HOME");
	if (IsAbsoluteSetting(data))
		return std::string(data) + "/Trash";
	const char* home = std::getenv("HOME");
	if (!IsAbsoluteSetting(home))
		return std::string();
	return std::string(home) + "/.local/share/Trash";
}

int MoveToTrash(const char* inPath, std::string* outTrashedPath)
{
	std::string folder, name, absolute;
	if (const int err = ResolveItemPath(inPath, folder, name, absolute))
		return err;
	struct stat item;
	if (::lstat(absolute.c_str(), &item) != 0)
		return errno;

	// The folders whose entries the move changes before the item goes (the ones holding the trash
	// folders it makes, then the info file's), written to the disk before it goes: the info file
	// exists on the disk whenever the item is in the trash.
	std::vector<std::string> changed;
	std::string trash = GetHomeTrashPath();
	std::string pathValue = absolute;
	struct stat trashStat;
	bool useHome = false;
	std::vector<std::string> homeChanged;
	if (!trash.empty() && MakeFolders(trash, &homeChanged) == 0 && ::stat(trash.c_str(), &trashStat) == 0)
		useHome = trashStat.st_dev == item.st_dev;
	if (useHome)
		changed = homeChanged;
	else
	{
		const std::string topDir = TopDirectoryOf(folder, item.st_dev);
		if (const int err = TopDirectoryTrash(topDir, trash, changed))
			return err;
		pathValue = RelativeToTopDirectory(absolute, topDir);
	}
	const std::string files = trash + "/files";
	const std::string info = trash + "/info";
	std::vector<std::string> made;
	if (const int err = MakeFolders(files, &made))
		return err;
	if (const int err = MakeFolders(info, &made))
		return err;
	changed.insert(changed.begin(), made.begin(), made.end());

	char date[32];
	const time_t now = std::time(nullptr);
	struct tm local;
	::localtime_r(&now, &local);
	std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
	const std::string head = InfoHead(pathValue);
	const std::string content = head + "DeletionDate=" + date + "\n";

	for (int number = 1; number < 10000; ++number)
	{
		const std::string trashName = NthName(name, number);
		const std::string infoPath = info + "/" + trashName + ".trashinfo";
		const std::string target = files + "/" + trashName;
		if (const int fault = TakeFault(FaultPoint::CreateFile, infoPath.c_str()))
			return fault;
		const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd < 0)
		{
			if (errno != EEXIST)
				return errno;
			// The info file of a move of this item that was stopped before the item went: the move
			// is finished under its name. The info file is not this call's: whatever fails, it stays.
			if (!IsLeftByStoppedMove(infoPath, target, head))
				continue;
			std::vector<std::string> folders{info};
			folders.insert(folders.end(), changed.begin(), changed.end());
			if (const int flushed = FlushFolders(folders))
				return flushed;
			const int err = MoveIntoTrash(absolute, target, item);
			if (err == EEXIST)
				continue;
			if (err != 0)
				return err;
			FlushFolders({files, folder});
			if (outTrashedPath != nullptr)
				*outTrashedPath = target;
			return 0;
		}
		const bool written = WriteFully(fd, content.data(), content.size()) == 0;
		// The info file's bytes, then its entry and the trash folders made, reach the disk first.
		int flushed = written ? TakeFault(FaultPoint::Flush, infoPath.c_str()) : 0;
		if (written && flushed == 0 && ::fsync(fd) != 0)
			flushed = errno;
		const bool closed = ::close(fd) == 0;
		if (flushed == 0 && written && closed)
		{
			std::vector<std::string> folders{info};
			folders.insert(folders.end(), changed.begin(), changed.end());
			flushed = FlushFolders(folders);
		}
		if (!written || !closed || flushed != 0)
		{
			::unlink(infoPath.c_str());
			return flushed != 0 ? flushed : EIO;
		}
		const int err = MoveIntoTrash(absolute, target, item);
		if (err == EEXIST)
		{
			// A stray item without its info file holds the name: try the next one.
			::unlink(infoPath.c_str());
			continue;
		}
		if (err != 0)
		{
			::unlink(infoPath.c_str());
			return err;
		}
		// The move itself, in the trash and where the item was; it is made: a failure changes
		// nothing.
		FlushFolders({files, folder});
		if (outTrashedPath != nullptr)
			*outTrashedPath = target;
		return 0;
	}
	return EEXIST;
}

int RemoveStoppedMoveInfo(const char* inPath, std::vector<std::string>* outRemoved)
{
	std::string folder, name, absolute;
	if (const int err = ResolveItemPath(inPath, folder, name, absolute))
		return err;
	// The trash the item would go to, by its file system (its folder's when it is gone). Nothing
	// is made: a trash that is not there holds no info file.
	struct stat item;
	if (::lstat(absolute.c_str(), &item) != 0 && ::stat(folder.c_str(), &item) != 0)
		return errno;
	std::vector<std::pair<std::string, std::string>> trashes; // the trash and the item's Path value in it
	const std::string home = GetHomeTrashPath();
	struct stat homeStat;
	if (!home.empty() && ::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == item.st_dev)
		trashes.emplace_back(home, absolute);
	else
	{
		const std::string topDir = TopDirectoryOf(folder, item.st_dev);
		const std::string top = topDir == "/" ? std::string() : topDir;
		const std::string uid = std::to_string(::getuid());
		for (const std::string& trash : {top + "/.Trash/" + uid, top + "/.Trash-" + uid})
			trashes.emplace_back(trash, RelativeToTopDirectory(absolute, topDir));
	}
	for (const auto& [trash, pathValue] : trashes)
	{
		struct stat trashStat;
		if (::lstat(trash.c_str(), &trashStat) != 0 || !S_ISDIR(trashStat.st_mode) || trashStat.st_uid != ::getuid())
			continue;
		const std::string info = trash + "/info";
		const int infoFd = ::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (infoFd < 0)
		{
			if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
				continue;
			return errno;
		}
		// The names a move of this item reserves, found among the info folder's entries.
		std::vector<std::string> entries;
		int error = ListFolderNames(infoFd, entries);
		std::sort(entries.begin(), entries.end());
		const std::string head = InfoHead(pathValue);
		bool removed = false;
		for (int number = 1; error == 0 && number < 10000; ++number)
		{
			const std::string trashName = NthName(name, number);
			const std::string infoName = trashName + ".trashinfo";
			struct stat st;
			if (!std::binary_search(entries.begin(), entries.end(), infoName) ||
				::lstat((trash + "/files/" + trashName).c_str(), &st) == 0 || errno != ENOENT)
				continue;
			const int fd = ::openat(infoFd, infoName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
				continue;
			const bool left = IsOwnInfoFor(fd, head);
			::close(fd);
			if (!left)
				continue;
			const std::string infoPath = info + "/" + infoName;
			error = TakeFault(FaultPoint::Remove, infoPath.c_str());
			if (error == 0 && ::unlinkat(infoFd, infoName.c_str(), 0) != 0)
				error = errno;
			if (error == 0)
			{
				removed = true;
				if (outRemoved != nullptr)
					outRemoved->push_back(infoPath);
			}
		}
		::close(infoFd);
		if (removed)
			FlushFolders({info});
		if (error != 0)
			return error;
	}
	return 0;
}

}  // namespace plim
