#include "FileSystemOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FolderChain.h"
#include "MountTable.h"

namespace plim
{

std::string WithoutTrailingSlashes(std::string inPath)
{
	while (inPath.size() > 1 && inPath.back() == '/')
		inPath.pop_back();
	return inPath;
}

std::string WithoutTrailingSlashes(const char* inPath)
{
	return WithoutTrailingSlashes(std::string(inPath != nullptr ? inPath : ""));
}

namespace
{

bool IsASCII(const char* inText)
{
	for (; *inText != 0; ++inText)
		if ((unsigned char)*inText >= 0x80)
			return false;
	return true;
}

bool SameNameIgnoringCase(const char* inA, const std::string& inB)
{
	if (IsASCII(inA) && IsASCII(inB.c_str()))
		return ::strcasecmp(inA, inB.c_str()) == 0;
	return EqualNamesIgnoringCase(inA, inB);
}

bool PathExists(const std::string& inPath)
{
	struct stat st;
	return ::lstat(inPath.c_str(), &st) == 0;
}

// Opens a regular file or folder to read or change its inode flags; links and special files have
// none (-1 with ENOTTY).
int OpenForFlags(const char* inPath, bool inFollowLinks, int& outFd)
{
	outFd = -1;
	struct stat st;
	if ((inFollowLinks ? ::stat(inPath, &st) : ::lstat(inPath, &st)) != 0)
		return errno;
	if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
	{
		outFd = -1;
		return ENOTTY;
	}
	outFd = ::open(inPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (inFollowLinks ? 0 : O_NOFOLLOW));
	return outFd < 0 ? errno : 0;
}

std::string ParentOf(const std::string& inPath)
{
	std::string path = WithoutTrailingSlashes(inPath);
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The final component of a path and its folder (".", "/" or the leading part).
void SplitPath(const std::string& inPath, std::string& outFolder, std::string& outName)
{
	const std::string path = WithoutTrailingSlashes(inPath);
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
	{
		outFolder.assign(1, '.');
		outName.assign(path);
	}
	else
	{
		// The folder of "/name" is "/" itself.
		outFolder.assign(path, 0, slash == 0 ? 1 : slash);
		outName.assign(path, slash + 1, std::string::npos);
	}
}

// One recursive delete for every caller. Forced: locked items are unlocked and the owner given
// the rights the removal needs, and a folder on another mount fails with EXDEV. Plain: nothing
// is unlocked, and a mount is not entered (its removal then fails).
struct DeleteWalk
{
	bool fForced;
	MountMark fMount;
	void (*fAfterFolder)(void*);
	void* fContext;
	DeleteFailure* fFailure;
	uid_t fUser = ::geteuid();

	int Fail(int inErrno, const std::string& inPath, bool inIsFolder) const
	{
		if (inErrno != 0 && fFailure != nullptr && fFailure->fPath.empty())
		{
			fFailure->fPath = inPath;
			fFailure->fIsFolder = inIsFolder;
		}
		return inErrno;
	}
};

// The entries of the open folder inFolderFd, "." and ".." left out, with their directory types,
// read straight from the descriptor in blocks as large as the C library's own; with inRewind from
// the first entry whatever was read before (a descriptor just opened needs none).
int ReadFolderEntries(int inFolderFd, bool inRewind, std::vector<std::string>& outNames,
					  std::vector<unsigned char>* outTypes)
{
	outNames.clear();
	if (outTypes != nullptr)
		outTypes->clear();
	if (inRewind && ::lseek(inFolderFd, 0, SEEK_SET) < 0)
		return errno;
	constexpr size_t kBlock = 32 * 1024;
	std::unique_ptr<char[]> block(new char[kBlock]);
	for (;;)
	{
		const ssize_t length = ::getdents64(inFolderFd, block.get(), kBlock);
		if (length < 0 && errno == EINTR)
			continue;
		if (length < 0)
			return errno;
		if (length == 0)
			return 0;
		for (ssize_t at = 0; at < length;)
		{
			const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(block.get() + at);
			at += entry->d_reclen;
			const char* name = entry->d_name;
			if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
				continue;
			outNames.emplace_back(name);
			if (outTypes != nullptr)
				outTypes->push_back(entry->d_type);
		}
	}
}

// Whether the caller owns the item found as inStat and its owner lacks the rights its removal
// needs: rwx on a folder, rw on anything else (root needs none).
bool LacksOwnerRights(const struct stat& inStat, uid_t inUser)
{
	const mode_t needed = S_ISDIR(inStat.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR);
	return inUser != 0 && inUser == inStat.st_uid && (inStat.st_mode & needed) != needed;
}

// Clears the immutable flag of the open item inFd (found as inStat) and gives its owner the rights
// its removal needs. Without a descriptor (-1: no right to open it), only the mode is changed,
// through inFolderFd and inName without following a link.
int UnlockOpened(int inFd, const struct stat& inStat, int inFolderFd, const char* inName)
{
	int flags = 0;
	if (inFd >= 0 && ::ioctl(inFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0)
	{
		flags &= ~FS_IMMUTABLE_FL;
		if (::ioctl(inFd, FS_IOC_SETFLAGS, &flags) != 0)
			return errno;
	}
	if (!LacksOwnerRights(inStat, ::geteuid()))
		return 0;
	const mode_t mode = (inStat.st_mode & 07777) | (S_ISDIR(inStat.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR));
	if (inFd >= 0 ? ::fchmod(inFd, mode) != 0 : ::fchmodat(inFolderFd, inName, mode, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	return 0;
}

// Removes the entry inName of inFolderFd: 0, or the errno of the removal. A forced removal that is
// refused (EPERM, EACCES) unlocks the entry, and with inUnlockFolder the folder it is in, then tries
// once more. In a walk (ioChain not null) the caller checked for moves before the call, and the
// unlocking is checked once more.
int RemoveAt(int inFolderFd, FolderChain* ioChain, bool inUnlockFolder, const char* inName, const std::string& inPath,
			 bool inIsFolder, const DeleteWalk& inWalk)
{
	if (const int fault = TakeFault(FaultPoint::Remove, inPath.c_str()))
		return fault;
	const int flags = inIsFolder ? AT_REMOVEDIR : 0;
	if (::unlinkat(inFolderFd, inName, flags) == 0)
		return 0;
	int err = errno;
	if (!inWalk.fForced || (err != EPERM && err != EACCES))
		return err;
	if (ioChain != nullptr && (err = ioChain->CheckNotMoved()) != 0)
		return err;
	struct stat st;
	if (inUnlockFolder && (err = ::fstat(inFolderFd, &st) != 0 ? errno : UnlockOpened(inFolderFd, st, -1, nullptr)) != 0)
		return err;
	if ((err = UnlockAt(inFolderFd, inName, inPath)) != 0)
		return err;
	return ::unlinkat(inFolderFd, inName, flags) == 0 ? 0 : errno;
}

// Opens the folder inName of inFolderFd, found as inStat, to empty it: only when the opened folder
// is the one examined. Below the walk's start, a folder of another mount is not opened (outFd -1):
// the forced delete fails with EXDEV there, the plain one goes on to its removal. A forced delete
// first gives the owner the rights it lacks on the folder, once ioChain (null before the walk)
// tells that no folder of the walk moved; a locked folder is unlocked only once a removal in it is
// refused.
int OpenToEmpty(int inFolderFd, const char* inName, const std::string& inPath, const struct stat& inStat,
				const DeleteWalk& inWalk, FolderChain* ioChain, bool inBelowStart, int& outFd)
{
	outFd = -1;
	if (inBelowStart && inStat.st_dev != inWalk.fMount.fDevice)
		return inWalk.fForced ? inWalk.Fail(EXDEV, inPath, true) : 0;
	if (inWalk.fForced && LacksOwnerRights(inStat, inWalk.fUser))
	{
		if (const int err = ioChain != nullptr ? ioChain->CheckNotMoved() : 0)
			return inWalk.Fail(err, inPath, true);
		if (const int err = UnlockAt(inFolderFd, inName, inPath))
			return inWalk.Fail(err, inPath, true);
	}
	const int fd = ::openat(inFolderFd, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return inWalk.Fail(errno, inPath, true);
	// One examination gives the opened folder's identity and, below the start, its mount.
	int err = 0;
	bool otherMount = false;
	dev_t device = 0;
	ino_t inode = 0;
	struct stat opened;
	if (inBelowStart)
		err = IsOtherMount(fd, inWalk.fMount, inPath.c_str(), otherMount, device, inode);
	else if (::fstat(fd, &opened) != 0)
		err = errno;
	else
	{
		device = opened.st_dev;
		inode = opened.st_ino;
	}
	if (err == 0 && (device != inStat.st_dev || inode != inStat.st_ino))
		err = EAGAIN;
	if (err == 0 && otherMount)
		err = inWalk.fForced ? EXDEV : -1;
	if (err == 0)
	{
		outFd = fd;
		return 0;
	}
	::close(fd);
	return err < 0 ? 0 : inWalk.Fail(err, inPath, true);
}

// One folder the delete is in: its entries with their directory types, the pass over them
// (subfolders first, then the other items) and how far it is.
struct DeleteLevel
{
	std::string fName; // in the folder above
	size_t fPathLength;
	std::vector<std::string> fNames;
	std::vector<unsigned char> fTypes;
	size_t fNext;
	bool fFolders;
};

// Empties the folders entered in ioChain (one level each in ioLevels, the deepest last) and
// removes each once emptied, the first one only with inRemoveFirst. Each entry is removed relative
// to its folder's descriptor, never through a full path; the walk keeps its levels on the heap, so
// no depth exhausts the thread's stack. The listing's types tell the folders: only a folder, or an
// entry of a file system that gives no type, is examined before it is used; any other entry is
// removed as it is, and one that became a folder meanwhile (EISDIR) is left to its folder's
// removal, which then fails.
int RunDelete(FolderChain& ioChain, std::vector<DeleteLevel>& ioLevels, std::string& ioPath, const DeleteWalk& inWalk,
			  bool inRemoveFirst)
{
	while (!ioLevels.empty())
	{
		DeleteLevel& level = ioLevels.back();
		ioPath.resize(level.fPathLength);
		if (level.fNext == level.fNames.size())
		{
			if (level.fFolders)
			{
				level.fFolders = false;
				level.fNext = 0;
				continue;
			}
			if (const int err = ioChain.Leave())
				return inWalk.Fail(err, ioPath, true);
			const std::string name = std::move(level.fName);
			ioLevels.pop_back();
			if (ioLevels.empty() && !inRemoveFirst)
				return 0;
			if (inWalk.fAfterFolder != nullptr)
				inWalk.fAfterFolder(inWalk.fContext);
			if (const int err = ioChain.CheckNotMoved())
				return inWalk.Fail(err, ioPath, true);
			// The folder holding the walk's start is never changed.
			if (const int err = RemoveAt(ioChain.Top(), &ioChain, !ioLevels.empty(), name.c_str(), ioPath, true, inWalk))
				return inWalk.Fail(err, ioPath, true);
			continue;
		}
		const size_t index = level.fNext++;
		const unsigned char type = level.fTypes[index];
		const bool folders = level.fFolders;
		if (folders ? type != DT_DIR && type != DT_UNKNOWN : type == DT_DIR)
			continue;
		const std::string name = level.fNames[index];
		const int folder = ioChain.Top();
		ioPath += '/';
		ioPath += name;
		struct stat st;
		if (type == DT_DIR || type == DT_UNKNOWN)
		{
			// A folder to enter is looked up only once the folder it is in is watched.
			if (folders)
				ioChain.WatchTop();
			if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			{
				if (errno == ENOENT)
					continue;
				return inWalk.Fail(errno, ioPath, false);
			}
			if (S_ISDIR(st.st_mode) != folders)
			{
				// Listed as a folder and no longer one: the pass over the other items takes it.
				level.fTypes[index] = DT_UNKNOWN;
				continue;
			}
		}
		CallWalkHook(WalkStep::DeleteItem, ioPath.c_str());
		if (!folders)
		{
			// Nothing more is removed or unlocked in a folder that a move took out of the tree.
			int err = ioChain.CheckNotMoved();
			if (err == 0)
				err = RemoveAt(folder, &ioChain, true, name.c_str(), ioPath, false, inWalk);
			if (err != 0 && err != ENOENT && err != EISDIR)
				return inWalk.Fail(err, ioPath, false);
			continue;
		}
		// Entering changes nothing (unless the folder must be unlocked first, which is checked):
		// a move is told before the first removal inside.
		int fd = -1;
		if (const int err = OpenToEmpty(folder, name.c_str(), ioPath, st, inWalk, &ioChain, true, fd))
			return err;
		if (fd < 0)
		{
			int err = ioChain.CheckNotMoved();
			if (err == 0)
				err = RemoveAt(folder, &ioChain, true, name.c_str(), ioPath, true, inWalk);
			if (err != 0)
				return inWalk.Fail(err, ioPath, true);
			continue;
		}
		ioChain.Enter(fd, st, name.c_str());
		ioLevels.push_back(DeleteLevel{name, ioPath.size(), {}, {}, 0, true});
		DeleteLevel& entered = ioLevels.back();
		if (const int err = ReadFolderEntries(fd, false, entered.fNames, &entered.fTypes))
			return inWalk.Fail(err, ioPath, true);
	}
	return 0;
}

// Starts a delete in the open folder inFd (found as inStat; the walk owns the descriptor now).
int DeleteFrom(int inFolderFd, const std::string& inName, int inFd, const struct stat& inStat, std::string inPath,
			   DeleteWalk& ioWalk, bool inWithSubfolders, bool inRemoveIt)
{
	FolderChain chain(inFolderFd);
	chain.WatchForMoves();
	chain.Enter(inFd, inStat, inName.c_str());
	if (const int err = GetMountMark(inFd, ioWalk.fMount))
		return ioWalk.Fail(err, inPath, true);
	std::vector<DeleteLevel> levels;
	levels.push_back(DeleteLevel{inName, inPath.size(), {}, {}, 0, inWithSubfolders});
	if (const int err = ReadFolderEntries(inFd, true, levels.back().fNames, &levels.back().fTypes))
		return ioWalk.Fail(err, inPath, true);
	return RunDelete(chain, levels, inPath, ioWalk, inRemoveIt);
}

}  // namespace

bool IsCaseInsensitiveLookupEnabled()
{
	const char* value = std::getenv("PLIM_CASE_SENSITIVE");
	return value == nullptr || value[0] == 0 || std::strcmp(value, "0") == 0;
}

std::string NameCaseKey(const std::string& inName)
{
	if (!IsASCII(inName.c_str()))
		return FoldedName(inName);
	std::string key = inName;
	for (char& c : key)
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
	return key;
}

void ResolvePathCase(std::string& ioPath)
{
	if (ioPath.empty() || ioPath[0] != '/' || !IsCaseInsensitiveLookupEnabled() || PathExists(ioPath))
		return;
	const bool trailingSlash = ioPath.size() > 1 && ioPath.back() == '/';
	std::vector<std::string> components;
	size_t start = 1;
	while (start <= ioPath.size())
	{
		size_t end = ioPath.find('/', start);
		if (end == std::string::npos)
			end = ioPath.size();
		if (end > start)
			components.push_back(ioPath.substr(start, end - start));
		start = end + 1;
	}
	std::string resolved;
	bool matching = true;
	for (const std::string& component : components)
	{
		const std::string folder = resolved.empty() ? "/" : resolved;
		std::string candidate = resolved + "/" + component;
		if (matching && component != "." && component != ".." && !PathExists(candidate))
		{
			bool found = false;
			if (DIR* dir = ::opendir(folder.c_str()))
			{
				while (dirent* entry = ::readdir(dir))
				{
					if (SameNameIgnoringCase(entry->d_name, component))
					{
						candidate = resolved + "/" + entry->d_name;
						found = true;
						break;
					}
				}
				::closedir(dir);
			}
			// What follows a missing component cannot exist: it keeps the case given.
			if (!found)
				matching = false;
		}
		resolved = candidate;
	}
	if (resolved.empty() || trailingSlash)
		resolved.push_back('/');
	ioPath = resolved;
}

int OpenFileWithLock(const char* inPath, int inAccess, bool inCreate, bool inTruncate, bool inFollowLinks,
					 int& outDescriptor)
{
	outDescriptor = -1;
	int flags = O_CLOEXEC | (inFollowLinks ? 0 : O_NOFOLLOW) | (inCreate ? O_CREAT : 0);
	int lock = 0;
	switch (inAccess)
	{
		case 0:
			// No lock to wait for: the truncation may be part of the open.
			flags |= O_RDONLY | (inTruncate ? O_TRUNC : 0);
			break;
		case 1:
			flags |= O_RDWR | O_NONBLOCK;
			lock = LOCK_EX;
			break;
		case 2:
			flags |= O_RDWR | O_NONBLOCK;
			lock = LOCK_SH;
			break;
		default:
			return EINVAL;
	}
	if (inCreate)
		if (const int fault = TakeFault(FaultPoint::CreateFile, inPath))
			return fault;
	int fd;
	do
		fd = ::open(inPath, flags, 0644);
	while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return errno;
	if (lock != 0)
	{
		int rc;
		do
			rc = ::flock(fd, lock | LOCK_NB);
		while (rc != 0 && errno == EINTR);
		if (rc != 0)
		{
			const int err = errno == EWOULDBLOCK ? EAGAIN : errno;
			::close(fd);
			return err;
		}
		// Only now that the lock is held may the content go.
		if (inTruncate && ::ftruncate(fd, 0) != 0)
		{
			const int err = errno;
			::close(fd);
			return err;
		}
	}
	// The non-blocking flag served the open only.
	const int current = ::fcntl(fd, F_GETFL);
	if (current >= 0 && (current & O_NONBLOCK) != 0)
		::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
	outDescriptor = fd;
	return 0;
}

namespace
{

// Calls inCall(done, asked) for the rest of the count until all is moved, a call moves nothing
// or fails; the test seam may make each call ask for fewer bytes, as the system may move fewer.
template <typename Call>
size_t TransferFully(size_t inCount, int& outError, void (*inBeforeRetry)(), Call&& inCall)
{
	outError = 0;
	size_t done = 0;
	while (done < inCount)
	{
		const size_t most = GetTransferCallLimit();
		const size_t asked = most > 0 ? std::min(inCount - done, most) : inCount - done;
		ssize_t moved;
		if (TakeTransferInterrupt())
		{
			moved = -1;
			errno = EINTR;
		}
		else
			moved = inCall(done, asked);
		if (moved < 0)
		{
			if (errno != EINTR)
			{
				outError = errno;
				break;
			}
			if (inBeforeRetry != nullptr)
				inBeforeRetry();
			continue;
		}
		if (moved == 0)
			break;
		done += size_t(moved);
	}
	return done;
}

} // namespace

size_t ReadFullyAt(int inDescriptor, void* outBuffer, size_t inCount, int64_t inOffset, int& outError,
				   void (*inBeforeRetry)())
{
	char* bytes = static_cast<char*>(outBuffer);
	return TransferFully(inCount, outError, inBeforeRetry, [&](size_t inDone, size_t inAsked) {
		return ::pread(inDescriptor, bytes + inDone, inAsked, off_t(inOffset + int64_t(inDone)));
	});
}

size_t WriteFullyAt(int inDescriptor, const void* inData, size_t inCount, int64_t inOffset, int& outError,
					void (*inBeforeRetry)())
{
	const char* bytes = static_cast<const char*>(inData);
	return TransferFully(inCount, outError, inBeforeRetry, [&](size_t inDone, size_t inAsked) {
		return ::pwrite(inDescriptor, bytes + inDone, inAsked, off_t(inOffset + int64_t(inDone)));
	});
}

int WriteFully(int inDescriptor, const void* inData, size_t inSize, size_t* outWritten)
{
	const char* bytes = static_cast<const char*>(inData);
	int error = 0;
	const size_t written = TransferFully(inSize, error, nullptr, [&](size_t inDone, size_t inAsked) {
		return ::write(inDescriptor, bytes + inDone, inAsked);
	});
	if (outWritten != nullptr)
		*outWritten = written;
	// No byte taken and no error: nothing more would be.
	return error == 0 && written < inSize ? EIO : error;
}

bool ReadSmallFile(const std::string& inPath, std::string& outText, size_t inMax)
{
	outText.clear();
	const int fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buffer[4096];
	while (outText.size() < inMax)
	{
		const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), inMax - outText.size()));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		outText.append(buffer, size_t(n));
	}
	::close(fd);
	return true;
}

void AdviseDescriptor(int inDescriptor, bool inReadAhead, bool inNoCache)
{
	if (inReadAhead)
		::posix_fadvise(inDescriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
	if (inNoCache)
		::posix_fadvise(inDescriptor, 0, 0, POSIX_FADV_DONTNEED);
}

int CreateEmptyFile(const char* inPath, bool inOverwrite)
{
	if (const int fault = TakeFault(FaultPoint::CreateFile, inPath))
		return fault;
	// The new file is always a new entry, never opened through a link: overwriting removes
	// what the name holds (a link itself, not its target) and creates the file afresh, again
	// when something took the name in between, a few times at most.
	constexpr int kAttempts = 4;
	for (int attempt = 0;; ++attempt)
	{
		if (inOverwrite)
		{
			int removed = TakeFault(FaultPoint::Remove, inPath);
			if (removed == 0 && ::unlink(inPath) != 0)
				removed = errno;
			if (removed != 0 && removed != ENOENT)
				return removed;
		}
		const int fd = ::open(inPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
		if (fd >= 0)
		{
			::close(fd);
			return 0;
		}
		if (errno != EEXIST || !inOverwrite || attempt + 1 >= kAttempts)
			return errno;
	}
}

void SetRenameFaultOnce(int inErrno)
{
	if (inErrno == 0)
		DisarmFault(FaultPoint::Rename);
	else
		ArmFault(FaultPoint::Rename, 1, 1, inErrno);
}

int RenameNoReplace(const char* inFrom, const char* inTo)
{
	if (const int fault = TakeFault(FaultPoint::Rename, inFrom))
		return fault;
	if (::renameat2(AT_FDCWD, inFrom, AT_FDCWD, inTo, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return errno;
	// A file system without the flag: test, then rename (a short window remains).
	struct stat st;
	if (::lstat(inTo, &st) == 0 || errno != ENOENT)
		return EEXIST;
	return ::rename(inFrom, inTo) == 0 ? 0 : errno;
}

int RenameReplacing(const char* inFrom, const char* inTo)
{
	if (const int fault = TakeFault(FaultPoint::Rename, inFrom))
		return fault;
	return ::rename(inFrom, inTo) == 0 ? 0 : errno;
}

int FlushFolder(const char* inPath, bool inWholeFileSystem)
{
	if (const int fault = TakeFault(FaultPoint::Flush, inPath))
		return fault;
	const int fd = ::open(inPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return errno;
	const int err = (inWholeFileSystem ? ::syncfs(fd) : ::fsync(fd)) == 0 ? 0 : errno;
	::close(fd);
	return err;
}

int FlushItemAt(int inFolderFd, const char* inName, const char* inPath)
{
	if (const int fault = TakeFault(FaultPoint::Flush, inPath))
		return fault;
	struct stat st;
	if (::fstatat(inFolderFd, inName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	// A folder made inside inFolderFd is on its file system: that whole file system is written.
	if (S_ISDIR(st.st_mode))
		return ::syncfs(inFolderFd) == 0 ? 0 : errno;
	// What is not a regular file has no bytes of its own: its inode and name are written with
	// its folder's entries. Nothing but a regular file is opened.
	if (!S_ISREG(st.st_mode))
		return ::fsync(inFolderFd) == 0 ? 0 : errno;
	const int fd = ::openat(inFolderFd, inName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
	{
		// A file whose mode refuses the process a read (0200, 0000) is written with its whole
		// file system; one that became something else since it was examined is not flushed here.
		if (errno == EACCES || errno == EPERM)
			return ::syncfs(inFolderFd) == 0 ? 0 : errno;
		return errno;
	}
	struct stat opened;
	int err = ::fstat(fd, &opened) == 0 ? 0 : errno;
	if (err == 0 && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino))
		err = EAGAIN;
	if (err == 0 && ::fsync(fd) != 0)
		err = errno;
	::close(fd);
	return err;
}

int ExchangePaths(const char* inA, const char* inB)
{
	if (const int fault = TakeFault(FaultPoint::Rename, inA))
		return fault;
	if (::renameat2(AT_FDCWD, inA, AT_FDCWD, inB, RENAME_EXCHANGE) == 0)
		return 0;
	return errno;
}

namespace
{

// The end of a move across file systems, once its copy is at inTo: the copy, its name included,
// is written to the disk before the source goes, so that a power cut after the delete never
// leaves the only copy unwritten. A flush that fails keeps the source, and removes the copy when
// inDropCopyOnFailure (it took no item's place).
int DeleteSourceOnceCopyIsFlushed(const char* inFrom, const char* inTo, bool inDropCopyOnFailure)
{
	struct stat st;
	if (::lstat(inFrom, &st) != 0)
		return errno;
	std::string folder, name;
	SplitPath(WithoutTrailingSlashes(inTo), folder, name);
	if (const int flushError = FlushFolder(folder.c_str(), true))
	{
		struct stat copy;
		if (inDropCopyOnFailure && ::lstat(inTo, &copy) == 0)
		{
			if (S_ISDIR(copy.st_mode))
				DeleteTreeForced(inTo);
			else
				UnlinkPath(inTo);
		}
		return flushError;
	}
	return S_ISDIR(st.st_mode) ? DeleteTreeForced(inFrom) : UnlinkPath(inFrom);
}

}  // namespace

int MovePath(const char* inFrom, const char* inTo)
{
	const int err = RenameNoReplace(inFrom, inTo);
	if (err != EXDEV)
		return err;
	// Another file system: a full copy first; the source goes only once the copy is whole. Its
	// fifos, sockets and devices are made anew in the copy; one that cannot be fails the move
	// before anything is deleted.
	if (const int copyError = CopyTree(inFrom, inTo, SpecialFiles::Recreated))
		return copyError;
	return DeleteSourceOnceCopyIsFlushed(inFrom, inTo, true);
}

int MoveReplacingPath(const char* inFrom, const char* inTo)
{
	const int err = RenameReplacing(inFrom, inTo);
	if (err != EXDEV)
		return err;
	struct stat target;
	const bool targetThere = ::lstat(inTo, &target) == 0;
	TreeCopyOptions options;
	options.fSpecialFiles = SpecialFiles::Recreated;
	if (const int copyError = CopyTreeReplacing(inFrom, inTo, nullptr, options))
		return copyError;
	return DeleteSourceOnceCopyIsFlushed(inFrom, inTo, !targetThere);
}

int UnlinkPath(const char* inPath)
{
	if (const int fault = TakeFault(FaultPoint::Remove, inPath))
		return fault;
	return ::unlink(inPath) == 0 ? 0 : errno;
}

int ListFolderNames(int inFolderFd, std::vector<std::string>& outNames, std::vector<unsigned char>* outTypes)
{
	return ReadFolderEntries(inFolderFd, true, outNames, outTypes);
}

int DeleteTreeAt(int inFolderFd, const char* inName, const std::string& inPath, DeleteFailure* outFailure)
{
	struct stat st;
	if (::fstatat(inFolderFd, inName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	DeleteWalk walk{true, MountMark{st.st_dev, 0, false}, nullptr, nullptr, outFailure};
	if (!S_ISDIR(st.st_mode))
		return walk.Fail(RemoveAt(inFolderFd, nullptr, false, inName, inPath, false, walk), inPath, false);
	int fd = -1;
	if (const int err = OpenToEmpty(inFolderFd, inName, inPath, st, walk, nullptr, false, fd))
		return err;
	return DeleteFrom(inFolderFd, inName, fd, st, inPath, walk, true, true);
}

int DeleteTreeForced(const char* inPath)
{
	if (inPath == nullptr || inPath[0] == 0)
		return EINVAL;
	std::string folder, name;
	SplitPath(inPath, folder, name);
	if (name.empty() || name == "." || name == "..")
		return EINVAL;
	const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folderFd < 0)
		return errno;
	std::string path = WithoutTrailingSlashes(inPath);
	const int err = DeleteTreeAt(folderFd, name.c_str(), path, nullptr);
	::close(folderFd);
	return err;
}

int DeleteFolderContents(const char* inPath, bool inWithSubfolders, void (*inAfterFolder)(void*), void* inContext,
						 DeleteFailure* outFailure)
{
	if (inPath == nullptr || inPath[0] == 0)
		return EINVAL;
	std::string path = WithoutTrailingSlashes(inPath);
	// A path whose last component is a link is not walked: emptying it would delete what the
	// link points to. A missing folder has nothing to delete; a file where the folder is named
	// (or on the way to it) is an error, the file left alone.
	const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
	{
		const int err = errno;
		struct stat st;
		if (err == ENOENT || err == ELOOP)
			return 0;
		// O_DIRECTORY with O_NOFOLLOW fails on a link with ENOTDIR as on a file.
		if (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
			return 0;
		return err;
	}
	struct stat st;
	if (::fstat(fd, &st) != 0)
	{
		const int err = errno;
		::close(fd);
		return err;
	}
	DeleteWalk walk{false, MountMark{st.st_dev, 0, false}, inAfterFolder, inContext, outFailure};
	return DeleteFrom(-1, std::string(), fd, st, path, walk, inWithSubfolders, false);
}

int GetImmutableFlag(const char* inPath, bool inFollowLinks, bool& outImmutable)
{
	outImmutable = false;
	int fd = -1;
	int err = OpenForFlags(inPath, inFollowLinks, fd);
	// No flags to read (a link, a special file, or no right to open it): not locked.
	if (err == ENOTTY || err == EACCES || err == ELOOP)
		return 0;
	if (err != 0)
		return err;
	int flags = 0;
	if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
		outImmutable = (flags & FS_IMMUTABLE_FL) != 0;
	::close(fd);
	return 0;
}

int SetImmutableFlag(const char* inPath, bool inFollowLinks, bool inImmutable)
{
	int fd = -1;
	int err = OpenForFlags(inPath, inFollowLinks, fd);
	if (err == ENOTTY || err == ELOOP)
		return inImmutable ? ENOTSUP : 0;
	if (err != 0)
		return err;
	int flags = 0;
	if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
	{
		err = errno;
		::close(fd);
		// A file system without inode flags has nothing to clear.
		return (err == ENOTTY || err == ENOTSUP) && !inImmutable ? 0 : err;
	}
	const int wanted = inImmutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
	if (wanted != flags && ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0)
		err = errno;
	::close(fd);
	return err;
}

int UnlockAt(int inFolderFd, const char* inName, const std::string& inPath)
{
	(void)inPath;
	struct stat st;
	if (::fstatat(inFolderFd, inName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	if (S_ISLNK(st.st_mode))
		return 0;
	// The item is opened where it was examined, without following a link, and changed through
	// that descriptor; a fifo does not block the open, and an item swapped in between is left.
	int fd = -1;
	if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
	{
		fd = ::openat(inFolderFd, inName,
					  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
		if (fd < 0 && errno != EACCES)
			return errno;
	}
	int err = 0;
	struct stat opened;
	if (fd >= 0 && ::fstat(fd, &opened) != 0)
		err = errno;
	else if (fd >= 0 && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino))
		err = EAGAIN;
	if (err == 0)
		err = UnlockOpened(fd, st, inFolderFd, inName);
	if (fd >= 0)
		::close(fd);
	return err;
}

int UnlockPath(const char* inPath)
{
	if (inPath == nullptr || inPath[0] == 0)
		return EINVAL;
	std::string folder, name;
	SplitPath(inPath, folder, name);
	if (name.empty())
		return EINVAL;
	const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folderFd < 0)
		return errno;
	const int err = UnlockAt(folderFd, name.c_str(), inPath);
	::close(folderFd);
	return err;
}

int GetPathTimes(const char* inPath, bool inFollowLinks, PathTimes& outTimes)
{
	struct statx sx;
	if (::statx(AT_FDCWD, inPath, inFollowLinks ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
		return errno;
	outTimes.fModified = {time_t(sx.stx_mtime.tv_sec), long(sx.stx_mtime.tv_nsec)};
	outTimes.fAccessed = {time_t(sx.stx_atime.tv_sec), long(sx.stx_atime.tv_nsec)};
	outTimes.fHasCreated = (sx.stx_mask & STATX_BTIME) != 0;
	if (outTimes.fHasCreated)
		outTimes.fCreated = {time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)};
	else
		outTimes.fCreated = {0, 0};
	return 0;
}

int SetPathTimes(const char* inPath, const timespec* inModified, const timespec* inAccessed)
{
	timespec times[2];
	times[0] = inAccessed != nullptr ? *inAccessed : timespec{0, UTIME_OMIT};
	times[1] = inModified != nullptr ? *inModified : timespec{0, UTIME_OMIT};
	return ::utimensat(AT_FDCWD, inPath, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int ReadLinkText(const char* inPath, std::string& outText)
{
	outText.clear();
	struct stat st;
	if (::lstat(inPath, &st) != 0)
		return errno;
	if (!S_ISLNK(st.st_mode))
		return EINVAL;
	// The size may be 0 (some file systems) or grow under our feet: read until it fits.
	size_t size = st.st_size > 0 ? size_t(st.st_size) + 1 : 256;
	for (;;)
	{
		std::vector<char> buffer(size);
		const ssize_t n = ::readlink(inPath, buffer.data(), size);
		if (n < 0)
			return errno;
		if (size_t(n) < size)
		{
			outText.assign(buffer.data(), size_t(n));
			return 0;
		}
		if (size > (1u << 20))
			return ENAMETOOLONG;
		size *= 2;
	}
}

int GetVolumeSpace(const char* inPath, int inDescriptor, bool inForUser, int64_t& outFree, int64_t& outTotal)
{
	struct statvfs sv;
	int rc;
	if (inDescriptor >= 0)
		rc = ::fstatvfs(inDescriptor, &sv);
	else
	{
		rc = ::statvfs(inPath, &sv);
		if (rc != 0 && errno == ENOENT)
			rc = ::statvfs(ParentOf(inPath).c_str(), &sv);
	}
	if (rc != 0)
		return errno;
	outFree = int64_t(sv.f_frsize) * int64_t(inForUser ? sv.f_bavail : sv.f_bfree);
	outTotal = int64_t(sv.f_frsize) * int64_t(sv.f_blocks);
	return 0;
}

int GetEffectiveAccess(const char* inPath, unsigned& outAccess)
{
	outAccess = 0;
	struct stat st;
	if (::lstat(inPath, &st) != 0)
		return errno;
	const uid_t user = ::geteuid();
	if (user == 0)
	{
		outAccess = 7;
		return 0;
	}
	bool immutable = false;
	GetImmutableFlag(inPath, false, immutable);
	if (immutable)
		return 0;
	if (st.st_uid == user)
	{
		outAccess = (st.st_mode >> 6) & 7;
		return 0;
	}
	bool inGroup = st.st_gid == ::getegid();
	if (!inGroup)
	{
		// The process's own groups, however many.
		const int count = ::getgroups(0, nullptr);
		if (count > 0)
		{
			std::vector<gid_t> groups(static_cast<size_t>(count));
			const int n = ::getgroups(count, groups.data());
			for (int i = 0; i < n && !inGroup; ++i)
				inGroup = groups[size_t(i)] == st.st_gid;
		}
	}
	outAccess = inGroup ? (st.st_mode >> 3) & 7 : st.st_mode & 7;
	return 0;
}

}  // namespace plim
