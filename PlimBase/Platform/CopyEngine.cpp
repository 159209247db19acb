#include "CopyEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ContainedPath.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "FolderChain.h"
#include "TemporaryName.h"

namespace plim
{

namespace
{

// The extended attributes a copy keeps, as cp -a does: the user.* ones, and the POSIX ACLs of
// a file or folder (its access ACL, and the default ACL a folder gives what is made in it).
bool IsKeptAttribute(const char* inName)
{
	return std::strncmp(inName, "user.", 5) == 0 || std::strcmp(inName, "system.posix_acl_access") == 0 ||
	       std::strcmp(inName, "system.posix_acl_default") == 0;
}

// The record of what the copy under way on this thread did not keep; null when its caller did
// not ask. The walks of one copy run on one thread.
thread_local NotKept* tNotKept = nullptr;

// Gives the copy that the public call starts the caller's record (emptied), for as long as it runs.
class StNotKeptRecord
{
public:
	explicit StNotKeptRecord(NotKept* ioRecord) : fOuter(tNotKept)
	{
		if (ioRecord != nullptr)
		{
			*ioRecord = NotKept();
			tNotKept = ioRecord;
		}
	}
	~StNotKeptRecord() { tNotKept = fOuter; }
	StNotKeptRecord(const StNotKeptRecord&) = delete;
	StNotKeptRecord& operator=(const StNotKeptRecord&) = delete;

private:
	NotKept* fOuter;
};

// Notes that the item at inPath refused the attribute inName; inFirstOfItem tells whether it is
// the item's first refusal.
void NoteNotKept(const char* inName, const std::string& inPath, int inErrno, bool inFirstOfItem)
{
	NotKept* record = tNotKept;
	if (record == nullptr)
		return;
	if (inFirstOfItem && record->fItems++ == 0)
	{
		record->fFirstItem = inPath;
		record->fErrno = inErrno;
	}
	if (std::find(record->fNames.begin(), record->fNames.end(), inName) != record->fNames.end())
		return;
	if (record->fNames.size() < NotKept::kMostNames)
		record->fNames.emplace_back(inName);
	else
		record->fMoreNames = true;
}

// The kept extended attributes of the source, set on the target (inPath). A source on a file
// system without them, or a link (which cannot carry user attributes on Linux), has none to
// keep. One the target refuses (a file system mounted without them answers ENOTSUP) does not
// fail the copy: it is noted in the copy's record. An access ACL sets the group bits of the
// target's mode from its mask, which the mode set afterwards gives back.
void CopyKeptAttributes(int inSource, int inTarget, const std::string& inPath)
{
	ssize_t size = ::flistxattr(inSource, nullptr, 0);
	if (size <= 0)
		return;
	std::vector<char> names(size_t(size) + 1);
	size = ::flistxattr(inSource, names.data(), names.size());
	if (size <= 0)
		return;
	std::vector<char> value;
	bool refused = false;
	for (ssize_t i = 0; i < size;)
	{
		const char* name = names.data() + i;
		const size_t length = std::strlen(name);
		i += ssize_t(length) + 1;
		if (!IsKeptAttribute(name))
			continue;
		const ssize_t valueSize = ::fgetxattr(inSource, name, nullptr, 0);
		if (valueSize < 0)
			continue;
		value.resize(size_t(valueSize) + 1);
		const ssize_t got = ::fgetxattr(inSource, name, value.data(), value.size());
		if (got < 0)
			continue;
		int err = TakeFault(FaultPoint::SetAttribute, inPath.c_str());
		if (err == 0 && ::fsetxattr(inTarget, name, value.data(), size_t(got), 0) != 0)
			err = errno;
		if (err != 0)
		{
			NoteNotKept(name, inPath, err, !refused);
			refused = true;
		}
	}
}

// The permission bits to give the copy: set-id bits only when the copy keeps the owner, which it
// does only for the caller's own files.
mode_t CopiedMode(const struct stat& inSource)
{
	mode_t mode = inSource.st_mode & 07777;
	if (inSource.st_uid != ::geteuid())
		mode &= ~mode_t(S_ISUID | S_ISGID);
	return mode;
}

// Copies the bytes [inStart, inEnd) of inSource to the same offsets of inTarget (fewer when the
// source ends first): copy_file_range while the file systems take it (ioRangeWorks), else
// read/write through ioBuffer.
int CopyRange(int inSource, int inTarget, off_t inStart, off_t inEnd, bool& ioRangeWorks, std::vector<char>& ioBuffer)
{
	while (inStart < inEnd)
	{
		const size_t wanted = size_t(std::min<off_t>(inEnd - inStart, off_t(1) << 30));
		if (ioRangeWorks)
		{
			off_t from = inStart;
			off_t to = inStart;
			const ssize_t n = ::copy_file_range(inSource, &from, inTarget, &to, wanted, 0);
			if (n > 0)
			{
				inStart += n;
				continue;
			}
			if (n == 0)
				return 0;
			if (errno == EINTR)
				continue;
			if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
				return errno;
			ioRangeWorks = false;
		}
		ioBuffer.resize(128 * 1024);
		const ssize_t n = ::pread(inSource, ioBuffer.data(), std::min(wanted, ioBuffer.size()), inStart);
		if (n < 0)
		{
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (n == 0)
			return 0;
		int error = 0;
		if (WriteFullyAt(inTarget, ioBuffer.data(), size_t(n), inStart, error) < size_t(n))
			return error != 0 ? error : EIO;
		inStart += n;
	}
	return 0;
}

// The bytes of the regular file inSource, examined as inStat, into the new empty file inTarget.
// Blocks shared by FICLONE where the file system can; else a file with fewer blocks than its size
// has holes, and only its data extents (SEEK_DATA, SEEK_HOLE) are copied, the size set last, so
// the holes stay holes in the copy as cp keeps them; else the whole file.
int CopyBytes(int inSource, int inTarget, const struct stat& inStat)
{
	if (::ioctl(inTarget, FICLONE, inSource) == 0)
		return 0;
	bool rangeWorks = true;
	// On the heap: the copy runs on any task, whose stack may be small.
	std::vector<char> buffer;
	if (off_t(inStat.st_blocks) * 512 >= inStat.st_size)
		return CopyRange(inSource, inTarget, 0, inStat.st_size, rangeWorks, buffer);
	for (off_t data = 0;;)
	{
		data = ::lseek(inSource, data, SEEK_DATA);
		if (data < 0 && errno == ENXIO)
			break; // no data from there to the end
		// A file system that does not tell its extents: the whole file.
		if (data < 0)
			return errno == EINVAL || errno == EOPNOTSUPP
					   ? CopyRange(inSource, inTarget, 0, inStat.st_size, rangeWorks, buffer)
					   : errno;
		const off_t hole = ::lseek(inSource, data, SEEK_HOLE);
		if (hole < 0)
			return errno;
		if (const int err = CopyRange(inSource, inTarget, data, hole, rangeWorks, buffer))
			return err;
		data = hole;
	}
	// The size the source has now: a hole at its end has no extent to copy.
	const off_t size = ::lseek(inSource, 0, SEEK_END);
	if (size < 0)
		return errno;
	return ::ftruncate(inTarget, size) == 0 ? 0 : errno;
}

// The walk keeps, beside each descriptor, the item's path, for the fault points and the hook.
struct Item
{
	int fFolderFd;
	const char* fName;
	const std::string& fPath;
};

// What the copy made at its top: only that is removed when the copy fails.
struct Made
{
	bool fMade = false;
	dev_t fDevice = 0;
	ino_t fInode = 0;

	void Note(const struct stat& inStat)
	{
		fMade = true;
		fDevice = inStat.st_dev;
		fInode = inStat.st_ino;
	}
};

void NoteMade(Made* ioMade, int inFd)
{
	struct stat st;
	if (ioMade != nullptr && ::fstat(inFd, &st) == 0)
		ioMade->Note(st);
}

// What a copy keeps of its source once the content is in: user xattrs and ACLs, the mode, and the
// times last, once nothing more is written. A folder's default ACL is set once its content is
// in: what the copy made in it has its own source's ACL, none inherited from that default.
int FinishCopiedItem(int inSource, int inTarget, const struct stat& inStat, const std::string& inPath)
{
	CopyKeptAttributes(inSource, inTarget, inPath);
	int err = TakeFault(FaultPoint::SetMode, inPath.c_str());
	if (err == 0 && ::fchmod(inTarget, CopiedMode(inStat)) != 0)
		err = errno;
	if (err == 0)
	{
		const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
		if (::futimens(inTarget, times) != 0)
			err = errno;
	}
	return err;
}

// Copies the regular file inFrom as the new file inTo; outSource gets the examination of the
// file that was opened and copied.
int CopyFile(const Item& inFrom, const Item& inTo, Made* ioMade, struct stat& outSource)
{
	// Non-blocking: an item that became a fifo since it was examined must not wait for a writer.
	const int source = ::openat(inFrom.fFolderFd, inFrom.fName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (source < 0)
		return errno;
	struct stat st;
	int examined = TakeFault(FaultPoint::Examine, inFrom.fPath.c_str());
	if (examined == 0 && ::fstat(source, &st) != 0)
		examined = errno;
	else if (examined == 0 && !S_ISREG(st.st_mode))
		examined = ENOTSUP;
	if (examined != 0)
	{
		::close(source);
		return examined;
	}
	if (const int fault = TakeFault(FaultPoint::CreateFile, inTo.fPath.c_str()))
	{
		::close(source);
		return fault;
	}
	const int target = ::openat(inTo.fFolderFd, inTo.fName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (target < 0)
	{
		const int err = errno;
		::close(source);
		return err;
	}
	NoteMade(ioMade, target);
	int err = TakeFault(FaultPoint::CopyData, inTo.fPath.c_str());
	if (err == 0)
		err = CopyBytes(source, target, st);
	if (err == 0)
		err = FinishCopiedItem(source, target, st, inTo.fPath);
	::close(source);
	if (::close(target) != 0 && err == 0)
		err = errno;
	outSource = st;
	return err;
}

int CopyLink(const Item& inFrom, const Item& inTo, const struct stat& inStat, Made* ioMade)
{
	// readlinkat of an item that is no longer a link fails (EINVAL): nothing is followed.
	std::vector<char> text(inStat.st_size > 0 ? size_t(inStat.st_size) + 1 : 256);
	for (;;)
	{
		const ssize_t n = ::readlinkat(inFrom.fFolderFd, inFrom.fName, text.data(), text.size());
		if (n < 0)
			return errno;
		if (size_t(n) < text.size())
		{
			text[size_t(n)] = 0;
			break;
		}
		if (text.size() > (1u << 20))
			return ENAMETOOLONG;
		text.resize(text.size() * 2);
	}
	if (const int fault = TakeFault(FaultPoint::CreateFile, inTo.fPath.c_str()))
		return fault;
	if (::symlinkat(text.data(), inTo.fFolderFd, inTo.fName) != 0)
		return errno;
	struct stat made;
	if (ioMade != nullptr && ::fstatat(inTo.fFolderFd, inTo.fName, &made, AT_SYMLINK_NOFOLLOW) == 0)
		ioMade->Note(made);
	const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
	::utimensat(inTo.fFolderFd, inTo.fName, times, AT_SYMLINK_NOFOLLOW);
	return 0;
}

// Makes the fifo, socket or device examined as inStat anew as inTo, with its mode and times, as
// mv does across file systems (a socket's inode is made as a fifo's is: nothing listens on it).
// A device the process may not make fails (EPERM).
int RecreateSpecialFile(const Item& inTo, const struct stat& inStat, Made* ioMade)
{
	if (const int fault = TakeFault(FaultPoint::CreateFile, inTo.fPath.c_str()))
		return fault;
	const bool device = S_ISCHR(inStat.st_mode) || S_ISBLK(inStat.st_mode);
	if (::mknodat(inTo.fFolderFd, inTo.fName, (inStat.st_mode & S_IFMT) | 0600, device ? inStat.st_rdev : 0) != 0)
		return errno;
	struct stat made;
	if (::fstatat(inTo.fFolderFd, inTo.fName, &made, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	if (ioMade != nullptr)
		ioMade->Note(made);
	// By name: opening a fifo or a device to change it could block or act on the device. The
	// item is the one just made, in a folder only the copy writes to until its content is in.
	int err = TakeFault(FaultPoint::SetMode, inTo.fPath.c_str());
	if (err == 0 && ::fchmodat(inTo.fFolderFd, inTo.fName, CopiedMode(inStat), 0) != 0)
		err = errno;
	const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
	if (err == 0 && ::utimensat(inTo.fFolderFd, inTo.fName, times, AT_SYMLINK_NOFOLLOW) != 0)
		err = errno;
	return err;
}

// The names of one inode that a tree copy meets: the first is copied, the later ones are made
// links of that copy, so a file with several names in the tree takes its room once in the copy,
// as cp -a keeps it. Each copy is found again by its path below a folder that stays open for the
// whole copy (the one that holds the copy's top, or the merge's destination), walked without
// following a link, and a link is kept only when it names the inode the copy made. A link that
// cannot be made (a file system without hard links, a link count at its limit, a copy moved or
// removed meanwhile) leaves the item to be copied, and the names after it are linked to that copy.
class LinkedNames
{
public:
	// The paths of the walk begin with inPrefixLength bytes that name inBase.
	LinkedNames(int inBase, size_t inPrefixLength) : fBase(inBase), fPrefixLength(inPrefixLength) {}

	// Makes inTo a link of the copy of the source item examined as inSource, when there is one;
	// false when there is none or it cannot be linked (nothing is left at inTo then).
	bool Link(const struct stat& inSource, const Item& inTo, Made* ioMade) const
	{
		const auto copy = fCopies.find(Key{inSource.st_dev, inSource.st_ino});
		std::string relative;
		if (copy == fCopies.end() || !Relative(inTo.fPath, relative))
			return false;
		// The copy's folder: the target's own when they share it, else walked to from the base.
		const std::string& path = copy->second.fPath;
		const size_t slash = path.rfind('/');
		const size_t targetSlash = relative.rfind('/');
		const std::string folderPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
		int folder = inTo.fFolderFd;
		int opened = -1;
		if (folderPath != (targetSlash == std::string::npos ? std::string() : relative.substr(0, targetSlash)))
		{
			std::vector<std::string> components;
			for (size_t start = 0, end; start < slash; start = end + 1)
			{
				end = path.find('/', start);
				components.push_back(path.substr(start, end - start));
			}
			if (OpenFolderBeneath(fBase, std::string(), components, false, opened) != 0)
				return false;
			folder = opened;
		}
		const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
		int err = TakeFault(FaultPoint::CreateFile, inTo.fPath.c_str());
		if (err == 0 && ::linkat(folder, name, inTo.fFolderFd, inTo.fName, 0) != 0)
			err = errno;
		if (opened >= 0)
			::close(opened);
		if (err != 0)
			return false;
		// What was linked must be the copy: anything else that took its name meanwhile is not kept.
		struct stat linked;
		if (::fstatat(inTo.fFolderFd, inTo.fName, &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
			linked.st_dev != copy->second.fDevice || linked.st_ino != copy->second.fInode)
		{
			::unlinkat(inTo.fFolderFd, inTo.fName, 0);
			return false;
		}
		if (ioMade != nullptr)
			ioMade->Note(linked);
		return true;
	}
	// Notes inTo as the copy of the source item examined as inSource.
	void Note(const struct stat& inSource, const Item& inTo)
	{
		std::string relative;
		struct stat made;
		if (Relative(inTo.fPath, relative) && ::fstatat(inTo.fFolderFd, inTo.fName, &made, AT_SYMLINK_NOFOLLOW) == 0)
			fCopies[Key{inSource.st_dev, inSource.st_ino}] = Copy{std::move(relative), made.st_dev, made.st_ino};
	}
	// The copies at or below inPath are gone (a failed copy removed them).
	void Forget(const std::string& inPath)
	{
		std::string relative;
		if (fCopies.empty() || !Relative(inPath, relative))
			return;
		for (auto copy = fCopies.begin(); copy != fCopies.end();)
			copy = IsAtOrBelow(copy->second.fPath, relative) ? fCopies.erase(copy) : std::next(copy);
	}
	// The copies at or below inFrom are now at or below inTo (a rename).
	void Renamed(const std::string& inFrom, const std::string& inTo)
	{
		std::string from;
		std::string to;
		if (fCopies.empty() || !Relative(inFrom, from) || !Relative(inTo, to))
			return;
		for (auto& copy : fCopies)
			if (IsAtOrBelow(copy.second.fPath, from))
				copy.second.fPath.replace(0, from.size(), to);
	}

private:
	struct Key
	{
		dev_t fDevice;
		ino_t fInode;
		bool operator==(const Key& inOther) const { return fDevice == inOther.fDevice && fInode == inOther.fInode; }
	};
	struct KeyHash
	{
		size_t operator()(const Key& inKey) const
		{
			return std::hash<unsigned long long>()((static_cast<unsigned long long>(inKey.fDevice) << 40) ^ inKey.fInode);
		}
	};
	// A copy: its path below the base, and the inode made.
	struct Copy
	{
		std::string fPath;
		dev_t fDevice;
		ino_t fInode;
	};
	bool Relative(const std::string& inPath, std::string& outRelative) const
	{
		if (inPath.size() <= fPrefixLength)
			return false;
		outRelative = inPath.substr(fPrefixLength);
		return true;
	}
	static bool IsAtOrBelow(const std::string& inPath, const std::string& inFolder)
	{
		return inPath.compare(0, inFolder.size(), inFolder) == 0 &&
			   (inPath.size() == inFolder.size() || inPath[inFolder.size()] == '/');
	}

	int fBase;
	size_t fPrefixLength;
	std::unordered_map<Key, Copy, KeyHash> fCopies;
};

// The length of the part of inPath that names the folder holding its last item inName.
size_t FolderPartLength(const std::string& inPath, const char* inName)
{
	const size_t nameLength = std::strlen(inName);
	return inPath.size() >= nameLength ? inPath.size() - nameLength : 0;
}

// Copies the link, file, fifo, socket or device inFrom, examined as inStat, as inTo: another name
// of an inode already copied is linked to that copy (ioLinks, when given). A fifo, socket or device
// is recreated when the caller asks, else refused (ENOTSUP).
int CopyNonFolder(const Item& inFrom, const Item& inTo, const struct stat& inStat, Made* ioMade, LinkedNames* ioLinks,
				  SpecialFiles inSpecialFiles)
{
	const bool linked = ioLinks != nullptr && inStat.st_nlink > 1;
	if (linked && ioLinks->Link(inStat, inTo, ioMade))
		return 0;
	struct stat source = inStat;
	int err = ENOTSUP;
	if (S_ISLNK(inStat.st_mode))
		err = CopyLink(inFrom, inTo, inStat, ioMade);
	else if (S_ISREG(inStat.st_mode))
		err = CopyFile(inFrom, inTo, ioMade, source);
	else if (inSpecialFiles == SpecialFiles::Recreated)
		err = RecreateSpecialFile(inTo, inStat, ioMade);
	if (err == 0 && linked && source.st_nlink > 1)
		ioLinks->Note(source, inTo);
	return err;
}

// One folder the copy is in: its source's examination (for the mode and times it takes last),
// its entries and how far it is.
struct CopyLevel
{
	struct stat fSource;
	size_t fFromLength;
	size_t fToLength;
	std::vector<std::string> fNames;
	size_t fNext;
};

// Appends inName to the path of a walk.
void AppendName(std::string& ioPath, const std::string& inName)
{
	if (ioPath.empty() || ioPath.back() != '/')
		ioPath += '/';
	ioPath += inName;
}

// Whether the source folder inStat, met by a copy that crosses mounts, is one the walk is in (a
// mount of a folder above it: ELOOP) or the copy's own top folder inCopy (EINVAL): entering it
// would copy without end.
int CheckCrossedFolder(const struct stat& inStat, const std::vector<CopyLevel>& inLevels, const struct stat& inCopy)
{
	if (inStat.st_dev == inCopy.st_dev && inStat.st_ino == inCopy.st_ino)
		return EINVAL;
	for (const CopyLevel& level : inLevels)
		if (inStat.st_dev == level.fSource.st_dev && inStat.st_ino == level.fSource.st_ino)
			return ELOOP;
	return 0;
}

// Makes the folder inTo as the copy of the source folder inFrom and enters both. A folder of
// another mount than inMount (when given) is copied as an empty folder; without inMount, below the
// start (inCopy, the copy's top folder, given), mounts are crossed. The listing is read before
// anything is made, so an unreadable folder fails without a trace.
int EnterCopiedFolder(const Item& inFrom, const Item& inTo, const MountMark* inMount, const struct stat* inCopy,
					  FolderChain& ioSources, FolderChain& ioTargets, std::vector<CopyLevel>& ioLevels, Made* ioMade)
{
	// Entered by descriptor without following a link: a folder swapped for a link since it was
	// examined is not copied through it.
	const int source = ::openat(inFrom.fFolderFd, inFrom.fName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (source < 0)
		return errno;
	CopyLevel level{{}, inFrom.fPath.size(), inTo.fPath.size(), {}, 0};
	int err = ::fstat(source, &level.fSource) != 0 ? errno : 0;
	bool otherMount = false;
	if (err == 0 && inMount != nullptr)
		err = IsOtherMount(source, *inMount, inFrom.fPath.c_str(), otherMount);
	else if (err == 0 && inCopy != nullptr)
		err = CheckCrossedFolder(level.fSource, ioLevels, *inCopy);
	if (err == 0 && !otherMount)
	{
		err = TakeFault(FaultPoint::ReadFolder, inFrom.fPath.c_str());
		if (err == 0)
			err = ListFolderNames(source, level.fNames);
	}
	// Owner-only until the content is in: the source's mode may forbid writing into it.
	if (err == 0)
		err = TakeFault(FaultPoint::MakeFolder, inTo.fPath.c_str());
	if (err == 0 && ::mkdirat(inTo.fFolderFd, inTo.fName, 0700) != 0)
		err = errno;
	int target = -1;
	struct stat made;
	if (err == 0)
	{
		target = ::openat(inTo.fFolderFd, inTo.fName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (target < 0 || ::fstat(target, &made) != 0)
			err = errno;
		else if (ioMade != nullptr)
			ioMade->Note(made);
	}
	if (err != 0)
	{
		::close(source);
		if (target >= 0)
			::close(target);
		return err;
	}
	ioSources.Enter(source, level.fSource);
	ioTargets.Enter(target, made);
	ioLevels.push_back(std::move(level));
	return 0;
}

// Copies the folder inFrom and everything in it as inTo. The walk keeps its levels on the heap
// and a bounded number of folders open, so no depth exhausts the stack or the descriptors.
int CopyFolderTree(const Item& inFrom, const Item& inTo, const MountMark* inMount, Made* ioMade,
				   LinkedNames* ioLinks, const TreeCopyOptions& inOptions)
{
	FolderChain sources(inFrom.fFolderFd);
	FolderChain targets(inTo.fFolderFd);
	std::vector<CopyLevel> levels;
	std::string fromPath = inFrom.fPath;
	std::string toPath = inTo.fPath;
	const bool crossing = inOptions.fMountPoints == MountPoints::Crossed;
	int err = EnterCopiedFolder(inFrom, inTo, crossing ? nullptr : inMount, nullptr, sources, targets, levels, ioMade);
	// Below the copy's start, a folder of another mount is a mount point, copied empty unless the
	// copy crosses mounts; then the copy's own top folder is what it must never meet.
	MountMark mount;
	struct stat copy = {};
	if (err == 0 && crossing)
		err = ::fstat(targets.Top(), &copy) != 0 ? errno : 0;
	else if (err == 0 && inMount != nullptr)
		mount = *inMount;
	else if (err == 0)
		err = GetMountMark(sources.Top(), mount);
	while (err == 0 && !levels.empty())
	{
		CopyLevel& level = levels.back();
		fromPath.resize(level.fFromLength);
		toPath.resize(level.fToLength);
		if (level.fNext == level.fNames.size())
		{
			// The content is in: the folders above are opened again before this one takes its
			// mode, which may forbid going through it.
			err = sources.OpenParent();
			if (err == 0)
				err = targets.OpenParent();
			if (err == 0)
				err = FinishCopiedItem(sources.Top(), targets.Top(), level.fSource, toPath);
			sources.Leave();
			targets.Leave();
			levels.pop_back();
			continue;
		}
		const std::string name = level.fNames[level.fNext++];
		AppendName(fromPath, name);
		AppendName(toPath, name);
		const Item from{sources.Top(), name.c_str(), fromPath};
		const Item to{targets.Top(), name.c_str(), toPath};
		struct stat st;
		if (::fstatat(from.fFolderFd, from.fName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		{
			err = errno;
			break;
		}
		CallWalkHook(WalkStep::CopyItem, fromPath.c_str());
		// Each kind re-checks what it opens: the item may have changed since this examination.
		// A fifo, socket or device is left out, refused or recreated, as the caller asks.
		if (S_ISDIR(st.st_mode))
			err = EnterCopiedFolder(from, to, crossing ? nullptr : &mount, crossing ? &copy : nullptr, sources, targets,
									levels, nullptr);
		else if (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode) || inOptions.fSpecialFiles != SpecialFiles::LeftOut)
			err = CopyNonFolder(from, to, st, nullptr, ioLinks, inOptions.fSpecialFiles);
	}
	return err;
}

// Copies the item inFrom as inTo. An item that is itself a fifo, socket or device is recreated
// when the caller asks, else refused (ENOTSUP): there is nothing of it to leave out.
int CopyItem(const Item& inFrom, const Item& inTo, const MountMark* inMount, Made* ioMade, LinkedNames* ioLinks,
			 const TreeCopyOptions& inOptions)
{
	struct stat st;
	if (::fstatat(inFrom.fFolderFd, inFrom.fName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	CallWalkHook(WalkStep::CopyItem, inFrom.fPath.c_str());
	// Each kind re-checks what it opens: the item may have changed since this examination.
	if (S_ISDIR(st.st_mode))
		return CopyFolderTree(inFrom, inTo, inMount, ioMade, ioLinks, inOptions);
	return CopyNonFolder(inFrom, inTo, st, ioMade, ioLinks, inOptions.fSpecialFiles);
}

// What a copy that failed had made at inTo goes, and only that: an item that took its place since
// is left alone.
void RemoveMade(const Item& inTo, const Made& inMade)
{
	struct stat now;
	if (inMade.fMade && ::fstatat(inTo.fFolderFd, inTo.fName, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
		now.st_dev == inMade.fDevice && now.st_ino == inMade.fInode)
		DeleteTreeAt(inTo.fFolderFd, inTo.fName, inTo.fPath, nullptr);
}

// Copies inFrom as the new item inTo, created exclusively (an item already there fails the copy
// with EEXIST and is left alone). A copy that fails half way leaves nothing behind.
int CopyNewItem(const Item& inFrom, const Item& inTo, const MountMark* inMount, LinkedNames* ioLinks,
				const TreeCopyOptions& inOptions = {})
{
	Made made;
	const int err = CopyItem(inFrom, inTo, inMount, &made, ioLinks, inOptions);
	if (err != 0)
	{
		RemoveMade(inTo, made);
		if (ioLinks != nullptr)
			ioLinks->Forget(inTo.fPath);
	}
	return err;
}

// A rename inside one folder: over the target (a file or an empty folder), or an exchange.
int RenameAt(int inFolderFd, const char* inFrom, const char* inTo, const std::string& inFromPath, bool inExchange)
{
	if (const int fault = TakeFault(FaultPoint::Rename, inFromPath.c_str()))
		return fault;
	const int done = inExchange ? ::renameat2(inFolderFd, inFrom, inFolderFd, inTo, RENAME_EXCHANGE)
								: ::renameat(inFolderFd, inFrom, inFolderFd, inTo);
	return done == 0 ? 0 : errno;
}

// Copies inFrom over the item inTo without ever losing it: the copy is made beside it under a
// reserved temporary name, then renamed over it (a file) or exchanged with it and the old one
// deleted (a folder). When inTo does not exist it is a new copy. inMount marks the mount the copy
// stays on (null: the source's own).
int CopyReplacingAt(const Item& inFrom, const Item& inTo, const MountMark* inMount, std::string* outLeftover,
					LinkedNames* ioLinks, const TreeCopyOptions& inOptions = {})
{
	struct stat target;
	if (::fstatat(inTo.fFolderFd, inTo.fName, &target, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? CopyNewItem(inFrom, inTo, inMount, ioLinks, inOptions) : errno;
	const std::string folder = inTo.fPath.substr(0, FolderPartLength(inTo.fPath, inTo.fName));
	std::string name;
	std::string path;
	int err = EEXIST;
	for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt)
	{
		name = TemporarySiblingName(inTo.fName);
		path = folder + name;
		err = CopyNewItem(inFrom, Item{inTo.fFolderFd, name.c_str(), path}, inMount, ioLinks, inOptions);
	}
	if (err != 0)
		return err;
	// The copy is on the disk before it takes the item's name, so that a power cut never leaves
	// the name on a copy whose bytes were not written; one that cannot be flushed is not used.
	// After the exchange the old item carries the temporary name.
	const bool folderReplaced = S_ISDIR(target.st_mode);
	err = FlushItemAt(inTo.fFolderFd, name.c_str(), path.c_str());
	if (err == 0)
		err = RenameAt(inTo.fFolderFd, name.c_str(), inTo.fName, path, folderReplaced);
	// The copies made under the temporary name are now under the item's (what was noted there
	// went with the old item), or gone with the unused copy.
	if (ioLinks != nullptr && err == 0)
	{
		ioLinks->Forget(inTo.fPath);
		ioLinks->Renamed(path, inTo.fPath);
	}
	else if (ioLinks != nullptr)
		ioLinks->Forget(path);
	// What stays under the temporary name (the old tree, or the unused copy) goes; when it cannot,
	// the caller is told where it is, apart from the replacement's own result.
	if ((folderReplaced || err != 0) && DeleteTreeAt(inTo.fFolderFd, name.c_str(), path, nullptr) != 0 &&
		outLeftover != nullptr)
		*outLeftover = path;
	return err;
}

std::string NameOf(const std::string& inPath)
{
	const size_t slash = inPath.rfind('/');
	const std::string name = slash == std::string::npos ? inPath : inPath.substr(slash + 1);
	return name == "." || name == ".." ? std::string() : name;
}

std::string ParentFolder(const std::string& inPath)
{
	const size_t slash = inPath.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : inPath.substr(0, slash);
}

// Whether the folder inTarget (which need not exist) lies in the tree of inSource, both compared
// by their real paths, so links and parent steps cannot hide it.
bool IsInsideTree(const std::string& inSource, const std::string& inTarget)
{
	char source[PATH_MAX];
	char parent[PATH_MAX];
	if (::realpath(inSource.c_str(), source) == nullptr || ::realpath(ParentFolder(inTarget).c_str(), parent) == nullptr)
		return false;
	const std::string s = source;
	const std::string p = parent;
	return p == s || (p.size() > s.size() && p.compare(0, s.size(), s) == 0 && (s == "/" || p[s.size()] == '/'));
}

// The two ends of a copy given by paths: each item's name, open in its folder.
struct Ends
{
	std::string fFrom;
	std::string fTo;
	std::string fFromName;
	std::string fToName;
	int fFromFolder = -1;
	int fToFolder = -1;

	~Ends()
	{
		if (fFromFolder >= 0)
			::close(fFromFolder);
		if (fToFolder >= 0)
			::close(fToFolder);
	}
	int Open(const char* inFrom, const char* inTo)
	{
		if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0)
			return EINVAL;
		fFrom = WithoutTrailingSlashes(inFrom);
		fTo = WithoutTrailingSlashes(inTo);
		fFromName = NameOf(fFrom);
		fToName = NameOf(fTo);
		if (fFromName.empty() || fToName.empty())
			return EINVAL;
		fFromFolder = ::open(ParentFolder(fFrom).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (fFromFolder < 0)
			return errno;
		fToFolder = ::open(ParentFolder(fTo).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		return fToFolder < 0 ? errno : 0;
	}
	Item From() const { return Item{fFromFolder, fFromName.c_str(), fFrom}; }
	Item To() const { return Item{fToFolder, fToName.c_str(), fTo}; }
};

// ----- The merge copy

// The names of one destination folder as the file layer's case-insensitive lookup sees them: a
// source item meets the destination item of its name spelled exactly, else one that matches it
// ignoring case, as a copy through paths would.
class TargetNames
{
public:
	// The names of an existing folder are read; a folder the copy made holds only what it adds.
	TargetNames(bool inIgnoreCase, int inFolder, bool inExisted) : fIgnoreCase(inIgnoreCase)
	{
		std::vector<std::string> names;
		if (fIgnoreCase && inExisted && ListFolderNames(inFolder, names) == 0)
			for (const std::string& name : names)
				Add(name);
	}
	// The spelling under which inName is met.
	const std::string& Spelling(const std::string& inName) const
	{
		if (!fIgnoreCase || fExact.count(inName) != 0)
			return inName;
		const auto match = fByKey.find(NameCaseKey(inName));
		return match == fByKey.end() ? inName : match->second;
	}
	void Add(const std::string& inName)
	{
		if (fIgnoreCase && fExact.insert(inName).second)
			fByKey.emplace(NameCaseKey(inName), inName);
	}

private:
	bool fIgnoreCase;
	std::unordered_set<std::string> fExact;
	std::unordered_map<std::string, std::string> fByKey;
};

struct Merge
{
	const MergeOptions& fOptions;
	std::vector<MergeFailure>& fFailures;
	bool fIgnoreCase;
	// The destination folder and every folder above it: a source folder among them holds the
	// destination, and copying it would copy the copy.
	std::vector<std::pair<dev_t, ino_t>> fHolders;
	// The copies of files with more than one name, found below the destination.
	LinkedNames fLinks{-1, 0};

	bool Stopped() const { return !fFailures.empty() && !fOptions.fContinueOnError; }
	void Fail(MergeFailure::Step inStep, int inErrno, const std::string& inSource, const std::string& inTarget)
	{
		fFailures.push_back(MergeFailure{inStep, inErrno, inSource, inTarget});
	}
	bool HoldsDestination(const struct stat& inStat) const
	{
		for (const auto& holder : fHolders)
			if (holder.first == inStat.st_dev && holder.second == inStat.st_ino)
				return true;
		return false;
	}
	void NoteHolders(int inDestination)
	{
		struct stat st;
		if (::fstat(inDestination, &st) != 0)
			return;
		fHolders.emplace_back(st.st_dev, st.st_ino);
		// O_PATH: climbing needs no right to read the folders on the way.
		int folder = ::openat(inDestination, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
		for (int depth = 0; folder >= 0 && depth < 4096; ++depth)
		{
			struct stat parent;
			if (::fstat(folder, &parent) != 0 || HoldsDestination(parent))
				break;
			fHolders.emplace_back(parent.st_dev, parent.st_ino);
			const int above = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
			::close(folder);
			folder = above;
		}
		if (folder >= 0)
			::close(folder);
	}
};

int ListEntries(int inFolder, const std::string& inPath, std::vector<std::string>& outNames,
				std::vector<unsigned char>& outTypes)
{
	const int fault = TakeFault(FaultPoint::ReadFolder, inPath.c_str());
	return fault != 0 ? fault : ListFolderNames(inFolder, outNames, &outTypes);
}

// One folder pair the merge is in: the source folder's examination, whether the merge made the
// target, the entries and the pass over them (subfolders first, then files and links).
struct MergeLevel
{
	struct stat fSource;
	bool fMade;
	size_t fFromLength;
	size_t fToLength;
	std::vector<std::string> fNames;
	std::vector<unsigned char> fTypes;
	TargetNames fTargetNames;
	bool fFolders;
	size_t fNext;
	// In a check: the names the merge would make in the target (found missing there).
	std::unordered_set<std::string> fPlanned;
};

// The walk of a merge: its levels on the heap and a bounded number of folders open, so no depth
// exhausts the stack or the descriptors. A check (inCheckOnly) walks the same way and makes
// nothing: it goes into the source folders that the target already holds, and fails where the
// merge would meet an item in its way (or a folder that holds the destination, or one it cannot
// list), as the merge would report it.
class MergeWalk
{
public:
	MergeWalk(Merge& ioMerge, int inSource, int inTarget, const MountMark& inMount, bool inCheckOnly)
		: fMerge(ioMerge), fSources(inSource), fTargets(inTarget), fMount(inMount), fCheckOnly(inCheckOnly)
	{
	}
	void Run(const struct stat& inStat, const std::string& inFrom, const std::string& inTo,
			 std::vector<std::string>& ioNames, std::vector<unsigned char>& ioTypes);

private:
	void Push(int inTarget, const struct stat& inStat, bool inMade, std::vector<std::string>& ioNames,
			  std::vector<unsigned char>& ioTypes);
	bool Leave();
	void MergeSubfolder(const Item& inFrom, const Item& inTo, size_t inFolderLength);
	void MergeInto(int inSource, const struct stat& inStat, const std::string& inSourcePath, const Item& inTo);
	void MergeMountPoint(const Item& inFrom, const Item& inTo);

	Merge& fMerge;
	FolderChain fSources;
	FolderChain fTargets;
	MountMark fMount;
	bool fCheckOnly;
	std::vector<MergeLevel> fLevels;
	std::string fFromPath;
	std::string fToPath;
};

// Whether a check finds inTo missing, noting it as made by the merge then; an item there, or
// one that cannot be examined, is met by the merge.
bool NoteMissing(const Item& inTo, MergeLevel& ioLevel)
{
	struct stat existing;
	if (::fstatat(inTo.fFolderFd, inTo.fName, &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
		return false;
	ioLevel.fPlanned.insert(inTo.fName);
	return true;
}

void MergeWalk::Push(int inTarget, const struct stat& inStat, bool inMade, std::vector<std::string>& ioNames,
					 std::vector<unsigned char>& ioTypes)
{
	// Where the file system does not tell an entry's kind, it is examined (an entry that cannot
	// be is copied as an item, whose copy tells why it fails).
	const int source = fSources.Top();
	for (size_t i = 0; i < ioNames.size(); ++i)
	{
		struct stat st;
		if (ioTypes[i] == DT_UNKNOWN && ::fstatat(source, ioNames[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
			ioTypes[i] = IFTODT(st.st_mode);
	}
	fLevels.push_back(MergeLevel{inStat, inMade, fFromPath.size(), fToPath.size(), std::move(ioNames),
								 std::move(ioTypes), TargetNames(fMerge.fIgnoreCase, inTarget, !inMade), true, 0, {}});
}

void MergeWalk::Run(const struct stat& inStat, const std::string& inFrom, const std::string& inTo,
					std::vector<std::string>& ioNames, std::vector<unsigned char>& ioTypes)
{
	fFromPath = inFrom;
	fToPath = inTo;
	Push(fTargets.Top(), inStat, fMerge.fOptions.fTargetMade && !fCheckOnly, ioNames, ioTypes);
	while (!fLevels.empty())
	{
		MergeLevel& level = fLevels.back();
		fFromPath.resize(level.fFromLength);
		fToPath.resize(level.fToLength);
		if (fMerge.Stopped())
		{
			level.fFolders = false;
			level.fNext = level.fNames.size();
		}
		if (level.fNext == level.fNames.size())
		{
			if (level.fFolders)
			{
				level.fFolders = false;
				level.fNext = 0;
			}
			else if (!Leave())
				return;
			continue;
		}
		const std::string name = level.fNames[level.fNext];
		const unsigned char type = level.fTypes[level.fNext++];
		const bool folders = level.fFolders;
		if ((type == DT_DIR) != folders || (fMerge.fOptions.fSkipInvisibles && name[0] == '.'))
			continue;
		if (type != DT_DIR && type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
			continue;
		const std::string targetName = level.fTargetNames.Spelling(name);
		level.fTargetNames.Add(targetName);
		// The target folder's path is cut from the walk's only when a failure names it.
		const size_t folderLength = fToPath.size();
		AppendName(fFromPath, name);
		AppendName(fToPath, targetName);
		const Item from{fSources.Top(), name.c_str(), fFromPath};
		const Item to{fTargets.Top(), targetName.c_str(), fToPath};
		// A name that an earlier item of this folder would make (two names the lookup takes for
		// one): a file meets that item; a folder would be merged into it, which is not checked.
		if (fCheckOnly && level.fPlanned.count(targetName) != 0)
		{
			if (!folders)
				fMerge.Fail(MergeFailure::CopyItem, EEXIST, fFromPath, fToPath.substr(0, folderLength));
		}
		else if (folders)
			MergeSubfolder(from, to, folderLength);
		else if (fCheckOnly)
		{
			if (!NoteMissing(to, level))
				fMerge.Fail(MergeFailure::CopyItem, EEXIST, fFromPath, fToPath.substr(0, folderLength));
		}
		else if (const int err = fMerge.fOptions.fOverwrite ? CopyReplacingAt(from, to, &fMount, nullptr, &fMerge.fLinks)
															: CopyNewItem(from, to, &fMount, &fMerge.fLinks))
			fMerge.Fail(MergeFailure::CopyItem, err, fFromPath, fToPath.substr(0, folderLength));
	}
}

// Leaves the deepest level, a folder the merge made taking its source's user attributes,
// permissions and times now that its content is in (the top one only when the caller made it for
// this copy); the folders that were there are left as they are. False when the folders above
// cannot be opened again: the walk cannot go on.
bool MergeWalk::Leave()
{
	const MergeLevel& level = fLevels.back();
	const bool top = fLevels.size() == 1;
	int err = 0;
	if (!top)
	{
		err = fSources.OpenParent();
		if (err == 0)
			err = fTargets.OpenParent();
		if (err != 0)
			fMerge.Fail(MergeFailure::CopyFolder, err, fFromPath, fToPath);
	}
	if (err == 0 && level.fMade)
		if (const int finishError = FinishCopiedItem(fSources.Top(), fTargets.Top(), level.fSource, fToPath))
			fMerge.Fail(MergeFailure::SetMode, finishError, fFromPath, fToPath);
	if (!top)
	{
		fSources.Leave();
		fTargets.Leave();
	}
	fLevels.pop_back();
	return err == 0;
}

// Merges the open source folder inSource (found as inStat) into the folder inTo, made when it is
// missing; the walk owns the descriptor. Its listing is read before anything is made, so an
// unreadable folder leaves no trace.
void MergeWalk::MergeInto(int inSource, const struct stat& inStat, const std::string& inSourcePath, const Item& inTo)
{
	std::vector<std::string> names;
	std::vector<unsigned char> types;
	if (const int err = ListEntries(inSource, inSourcePath, names, types))
	{
		::close(inSource);
		return fMerge.Fail(MergeFailure::ListFolder, err, inSourcePath, std::string());
	}
	// Owner-only until the content is in: the source's mode may forbid writing into it. A check
	// only goes into the folder that is there.
	bool made = false;
	int err = fCheckOnly ? 0 : TakeFault(FaultPoint::MakeFolder, inTo.fPath.c_str());
	if (err == 0 && !fCheckOnly)
	{
		if (::mkdirat(inTo.fFolderFd, inTo.fName, 0700) == 0)
			made = true;
		else if (errno != EEXIST)
			err = errno;
	}
	int target = -1;
	struct stat targetStat;
	if (err == 0)
	{
		// An existing folder is merged into; anything else in the way, a link too, is not.
		target = ::openat(inTo.fFolderFd, inTo.fName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (target < 0)
			err = errno == ENOTDIR || errno == ELOOP ? EEXIST : errno;
		else if (::fstat(target, &targetStat) != 0)
			err = errno;
	}
	if (err != 0)
	{
		::close(inSource);
		if (target >= 0)
			::close(target);
		return fMerge.Fail(MergeFailure::MakeFolder, err, inSourcePath, inTo.fPath);
	}
	fSources.Enter(inSource, inStat);
	fTargets.Enter(target, targetStat);
	Push(target, inStat, made, names, types);
}

// A mount point is copied as an empty folder: the copy does not enter another file system.
void MergeWalk::MergeMountPoint(const Item& inFrom, const Item& inTo)
{
	struct stat st;
	if (fCheckOnly)
	{
		if (!NoteMissing(inTo, fLevels.back()) &&
			(::fstatat(inTo.fFolderFd, inTo.fName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)))
			fMerge.Fail(MergeFailure::MakeFolder, EEXIST, inFrom.fPath, inTo.fPath);
		return;
	}
	int err = TakeFault(FaultPoint::MakeFolder, inTo.fPath.c_str());
	if (err == 0 && ::mkdirat(inTo.fFolderFd, inTo.fName, 0755) != 0)
	{
		err = errno;
		if (err == EEXIST && ::fstatat(inTo.fFolderFd, inTo.fName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
			err = 0;
	}
	if (err != 0)
		fMerge.Fail(MergeFailure::MakeFolder, err, inFrom.fPath, inTo.fPath);
}

void MergeWalk::MergeSubfolder(const Item& inFrom, const Item& inTo, size_t inFolderLength)
{
	CallWalkHook(WalkStep::CopyItem, inFrom.fPath.c_str());
	// Entered by descriptor without following a link: a folder swapped for a link since it was
	// listed is not copied through it.
	const int source = ::openat(inFrom.fFolderFd, inFrom.fName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (source < 0 || ::fstat(source, &st) != 0)
	{
		const int err = errno;
		if (source >= 0)
			::close(source);
		return fMerge.Fail(MergeFailure::ListFolder, err, inFrom.fPath, std::string());
	}
	struct stat existing;
	bool otherMount = false;
	if (const int err = IsOtherMount(source, fMount, inFrom.fPath.c_str(), otherMount))
		fMerge.Fail(MergeFailure::ListFolder, err, inFrom.fPath, std::string());
	else if (otherMount)
		MergeMountPoint(inFrom, inTo);
	else if (fMerge.HoldsDestination(st))
		fMerge.Fail(MergeFailure::IntoItself, 0, inFrom.fPath, fToPath.substr(0, inFolderLength));
	// A check goes only into the folders that are there: nothing is in the way in one it makes.
	else if (fCheckOnly && NoteMissing(inTo, fLevels.back()))
	{
	}
	else if (!fMerge.fOptions.fOverwrite)
		return MergeInto(source, st, inFrom.fPath, inTo);
	else if (::fstatat(inTo.fFolderFd, inTo.fName, &existing, AT_SYMLINK_NOFOLLOW) == 0)
	{
		if (const int err = CopyReplacingAt(inFrom, inTo, &fMount, nullptr, &fMerge.fLinks))
			fMerge.Fail(MergeFailure::CopyFolder, err, inFrom.fPath, inTo.fPath);
	}
	// A missing folder is copied whole. When that fails (removing what it made), it is copied
	// item by item, which copies what it can and tells what fails.
	else if (CopyNewItem(inFrom, inTo, &fMount, &fMerge.fLinks) != 0)
		return MergeInto(source, st, inFrom.fPath, inTo);
	::close(source);
}

}  // namespace

int CopyTree(const char* inFrom, const char* inTo, SpecialFiles inSpecialFiles)
{
	TreeCopyOptions options;
	options.fSpecialFiles = inSpecialFiles;
	return CopyTree(inFrom, inTo, options);
}

int CopyTree(const char* inFrom, const char* inTo, const TreeCopyOptions& inOptions, NotKept* outNotKept)
{
	StNotKeptRecord record(outNotKept);
	Ends ends;
	if (const int err = ends.Open(inFrom, inTo))
		return err;
	struct stat st;
	struct stat existing;
	if (::fstatat(ends.fFromFolder, ends.fFromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	if (::fstatat(ends.fToFolder, ends.fToName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
		return EEXIST;
	if (S_ISDIR(st.st_mode) && IsInsideTree(ends.fFrom, ends.fTo))
		return EINVAL;
	CallWalkHook(WalkStep::CreateTarget, ends.fTo.c_str());
	// The target is created exclusively (O_EXCL, mkdirat, symlinkat): one that appeared since the
	// test above fails the copy with EEXIST and is left alone.
	LinkedNames links(ends.fToFolder, FolderPartLength(ends.fTo, ends.fToName.c_str()));
	return CopyNewItem(ends.From(), ends.To(), nullptr, &links, inOptions);
}

int CopyTreeReplacing(const char* inFrom, const char* inTo, std::string* outLeftover, const TreeCopyOptions& inOptions,
					  NotKept* outNotKept)
{
	StNotKeptRecord record(outNotKept);
	if (outLeftover != nullptr)
		outLeftover->clear();
	Ends ends;
	if (const int err = ends.Open(inFrom, inTo))
		return err;
	struct stat source;
	if (::fstatat(ends.fFromFolder, ends.fFromName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	if (S_ISDIR(source.st_mode) && IsInsideTree(ends.fFrom, ends.fTo))
		return EINVAL;
	LinkedNames links(ends.fToFolder, FolderPartLength(ends.fTo, ends.fToName.c_str()));
	return CopyReplacingAt(ends.From(), ends.To(), nullptr, outLeftover, &links, inOptions);
}

int MergeFolderContents(const char* inFrom, const char* inTo, const MergeOptions& inOptions,
						std::vector<MergeFailure>& outFailures, NotKept* outNotKept)
{
	StNotKeptRecord record(outNotKept);
	outFailures.clear();
	if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0)
		return EINVAL;
	const std::string from = WithoutTrailingSlashes(inFrom);
	const std::string to = WithoutTrailingSlashes(inTo);
	Merge merge{inOptions, outFailures, IsCaseInsensitiveLookupEnabled(), {}};
	// The two folders named by the caller are reached through their paths, links followed;
	// everything below them by descriptor.
	const int source = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	struct stat st;
	MountMark mount;
	std::vector<std::string> names;
	std::vector<unsigned char> types;
	int err = source < 0 || ::fstat(source, &st) != 0 ? errno : GetMountMark(source, mount);
	if (err == 0)
		err = ListEntries(source, from, names, types);
	if (err != 0)
		merge.Fail(MergeFailure::ListFolder, err, from, std::string());
	else
	{
		const int target = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (target < 0)
			merge.Fail(MergeFailure::CopyFolder, errno, from, to);
		else
		{
			merge.NoteHolders(target);
			merge.fLinks = LinkedNames(target, to.size() + (to.back() == '/' ? 0 : 1));
			// A merge that would stop at its first failure first checks that nothing is in its
			// way, so that it copies the whole source or changes nothing.
			if (!inOptions.fOverwrite && !inOptions.fContinueOnError)
			{
				std::vector<std::string> checkedNames = names;
				std::vector<unsigned char> checkedTypes = types;
				MergeWalk(merge, source, target, mount, true).Run(st, from, to, checkedNames, checkedTypes);
			}
			if (outFailures.empty())
				MergeWalk(merge, source, target, mount, false).Run(st, from, to, names, types);
			::close(target);
		}
	}
	if (source >= 0)
		::close(source);
	if (outFailures.empty())
		return 0;
	return outFailures.front().fErrno != 0 ? outFailures.front().fErrno : EINVAL;
}

}  // namespace plim
