#include "LogFileAccess.h"

#include "FaultInjection.h"
#include "FileSystemOps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plim
{

namespace
{

int OpenAt(int inFolder, const char* inName, int inFlags, mode_t inMode = 0)
{
	int fd;
	do
		fd = ::openat(inFolder, inName, inFlags | O_NOFOLLOW | O_CLOEXEC, inMode);
	while (fd < 0 && errno == EINTR);
	return fd;
}

// Read and write where the file allows both: a lock on a network file system (NFS emulates
// flock with byte-range locks) needs the access its kind of lock implies.
int OpenReadWriteAt(int inFolder, const char* inName, int inFlags, mode_t inMode = 0)
{
	const int fd = OpenAt(inFolder, inName, O_RDWR | inFlags, inMode);
	if (fd >= 0 || errno != EACCES)
		return fd;
	return OpenAt(inFolder, inName, ((inFlags & O_APPEND) != 0 ? O_WRONLY : O_RDONLY) | inFlags, inMode);
}

int Lock(int inFile, int inOperation)
{
	int result;
	do
		result = ::flock(inFile, inOperation);
	while (result != 0 && errno == EINTR);
	return result;
}

bool IsRegular(int inFile)
{
	struct stat info;
	return ::fstat(inFile, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the open file is still the one the name holds: a removal may have taken it between
// its opening and its lock.
bool StillAtName(int inFolder, const char* inName, int inFile)
{
	struct stat opened, named;
	return ::fstat(inFile, &opened) == 0 && opened.st_nlink > 0 &&
		   ::fstatat(inFolder, inName, &named, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_dev == named.st_dev &&
		   opened.st_ino == named.st_ino;
}

// Marks the open file as in use, for as long as the descriptor stays open. False when a
// removal took the file meanwhile (the caller opens the name again). A removal holds its
// exclusive lock for a moment only: the mark waits a little for it. A lock held longer (by a
// program that is no writer of this series) or a file system without locks leaves the file
// written without the mark.
bool MarkInUse(int inFolder, const char* inName, int inFile)
{
	constexpr int kLockWaits = 100;
	for (int wait = 0; Lock(inFile, LOCK_SH | LOCK_NB) != 0; ++wait)
	{
		if (errno != EWOULDBLOCK || wait == kLockWaits)
			break;
		const timespec pause = {0, 1000000};
		::nanosleep(&pause, nullptr);
	}
	return StillAtName(inFolder, inName, inFile);
}

// The descriptor, blocking again, once it is marked; -1 (and closed) when a removal took it.
int Claim(int inFolder, const char* inName, int inFile)
{
	if (!MarkInUse(inFolder, inName, inFile))
	{
		::close(inFile);
		return -1;
	}
	// The non-blocking flag served the open only.
	const int flags = ::fcntl(inFile, F_GETFL);
	if (flags >= 0 && (flags & O_NONBLOCK) != 0)
		::fcntl(inFile, F_SETFL, flags & ~O_NONBLOCK);
	return inFile;
}

} // namespace

int OpenLogFolder(const char* inPath)
{
	int fd;
	do
		fd = ::open(inPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	while (fd < 0 && errno == EINTR);
	return fd;
}

void CloseLogFolder(int inFolder)
{
	if (inFolder >= 0)
		::close(inFolder);
}

int OpenLogFileAt(int inFolder, const char* inName, LogFileOpening inOpening)
{
	// Other writers and removals may change the name between two steps: each change sends the
	// opening back to look again, a few times at most.
	constexpr int kAttempts = 8;
	for (int attempt = 0; attempt < kAttempts; ++attempt)
	{
		struct stat info;
		if (::fstatat(inFolder, inName, &info, AT_SYMLINK_NOFOLLOW) == 0)
		{
			if (S_ISDIR(info.st_mode))
			{
				errno = EISDIR;
				return -1;
			}
			if (!S_ISREG(info.st_mode))
			{
				// Never opened: a device or a FIFO could act on an open.
				if (inOpening == LogFileOpening::Continue)
				{
					errno = S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
					return -1;
				}
				if (::unlinkat(inFolder, inName, 0) != 0 && errno != ENOENT)
					return -1;
				continue;
			}
			if (inOpening == LogFileOpening::StartAfresh && RemoveLogFileAt(inFolder, inName))
				continue;
			// Non-blocking, so that a FIFO put at the name since the look cannot hold the open.
			const int fd = OpenReadWriteAt(inFolder, inName, O_APPEND | O_NONBLOCK);
			if (fd < 0)
			{
				if (errno == ENOENT || errno == ELOOP || errno == ENXIO)
					continue;
				return -1;
			}
			if (!IsRegular(fd))
			{
				::close(fd);
				continue;
			}
			const int claimed = Claim(inFolder, inName, fd);
			if (claimed >= 0)
				return claimed;
			continue;
		}
		if (errno != ENOENT)
			return -1;
		// Appending too: another run may continue the file as soon as it exists.
		const int fd = OpenReadWriteAt(inFolder, inName, O_APPEND | O_CREAT | O_EXCL, 0666);
		if (fd < 0)
		{
			if (errno == EEXIST)
				continue;
			return -1;
		}
		const int claimed = Claim(inFolder, inName, fd);
		if (claimed >= 0)
			return claimed;
	}
	return -1;
}

namespace
{

// Holds SIGXFSZ back on the calling thread for its scope. The system raises it at the writing
// thread for a write that starts at the file-size limit; one raised meanwhile is taken before the
// thread's mask is put back, unless one was pending already (the program's own, kept for it).
class StHoldFileSizeSignal
{
public:
	StHoldFileSizeSignal()
	{
		sigemptyset(&fSignal);
		sigaddset(&fSignal, SIGXFSZ);
		sigset_t pending;
		sigemptyset(&pending);
		fWasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
		fHeld = ::pthread_sigmask(SIG_BLOCK, &fSignal, &fPrevious) == 0;
	}
	~StHoldFileSizeSignal()
	{
		if (!fHeld)
			return;
		sigset_t pending;
		sigemptyset(&pending);
		if (!fWasPending && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1)
		{
			const timespec zero = {0, 0};
			while (::sigtimedwait(&fSignal, nullptr, &zero) < 0 && errno == EINTR)
			{
			}
		}
		::pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr);
	}
	StHoldFileSizeSignal(const StHoldFileSizeSignal&) = delete;
	StHoldFileSizeSignal& operator=(const StHoldFileSizeSignal&) = delete;

private:
	sigset_t fSignal;
	sigset_t fPrevious;
	bool fWasPending = false;
	bool fHeld = false;
};

// The byte the writers of a file lock: far past any data a file can hold.
constexpr off_t kAppendLockByte = off_t(INT64_MAX - 1);

int SetAppendLock(int inFile, short inType)
{
	struct flock lock = {};
	lock.l_type = inType;
	lock.l_whence = SEEK_SET;
	lock.l_start = kAppendLockByte;
	lock.l_len = 1;
	int result;
	do
		result = ::fcntl(inFile, F_OFD_SETLK, &lock);
	while (result != 0 && errno == EINTR);
	return result;
}

} // namespace

size_t WriteLogFile(int inFile, const char* inBytes, size_t inLength)
{
	size_t written = 0;
	int error = 0;
	{
		const StHoldFileSizeSignal held;
		error = WriteFully(inFile, inBytes, inLength, &written);
	}
	if (error != 0)
		errno = error;
	return written;
}

bool LockLogFileAppends(int inFile)
{
	// Waits of 50 µs, growing to 1 ms, for a second at most.
	constexpr long kMostWaitNanoseconds = 1000000000;
	long waited = 0;
	for (long pause = 50000; SetAppendLock(inFile, F_WRLCK) != 0; pause = std::min(pause * 2, 1000000L))
	{
		if ((errno != EAGAIN && errno != EACCES) || waited >= kMostWaitNanoseconds)
			return false;
		if (waited == 0)
			CallRaceHook(RaceStep::LogLockWaits, nullptr);
		const timespec wait = {0, pause};
		::nanosleep(&wait, nullptr);
		waited += pause;
	}
	return true;
}

void UnlockLogFileAppends(int inFile)
{
	SetAppendLock(inFile, F_UNLCK);
}

bool CutLogFileBack(int inFile, int64_t inBytes)
{
	const off_t end = ::lseek(inFile, 0, SEEK_CUR);
	struct stat info;
	if (end < off_t(inBytes) || ::fstat(inFile, &info) != 0 || info.st_size != end)
		return false;
	int result;
	do
		result = ::ftruncate(inFile, end - off_t(inBytes));
	while (result != 0 && errno == EINTR);
	return result == 0;
}

int64_t LogFileSize(int inFile)
{
	struct stat info;
	return ::fstat(inFile, &info) == 0 ? int64_t(info.st_size) : -1;
}

int64_t LogFileSizeLimit()
{
	rlimit limit;
	if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(INT64_MAX))
		return INT64_MAX;
	return int64_t(limit.rlim_cur);
}

void CloseLogFile(int inFile)
{
	if (inFile >= 0)
		::close(inFile);
}

bool LogFileExistsAt(int inFolder, const char* inName)
{
	struct stat info;
	return ::fstatat(inFolder, inName, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode);
}

int32_t HighestLogFileNumber(const char* inFolderPath, const char* inPrefix, const char* inSuffix)
{
	const int folder = OpenLogFolder(inFolderPath);
	if (folder < 0)
		return 0;
	DIR* entries = ::fdopendir(folder);
	if (entries == nullptr)
	{
		::close(folder);
		return 0;
	}
	const size_t prefix = std::strlen(inPrefix);
	const size_t suffix = std::strlen(inSuffix);
	int32_t highest = 0;
	while (const dirent* entry = ::readdir(entries))
	{
		const char* name = entry->d_name;
		const size_t length = std::strlen(name);
		if (length <= prefix + suffix || std::memcmp(name, inPrefix, prefix) != 0 ||
			std::memcmp(name + length - suffix, inSuffix, suffix) != 0 || name[prefix] == '0')
			continue;
		int64_t number = 0;
		size_t at = prefix;
		for (; at < length - suffix && name[at] >= '0' && name[at] <= '9' && number <= INT32_MAX; ++at)
			number = number * 10 + (name[at] - '0');
		if (at == length - suffix && number <= INT32_MAX && number > highest)
			highest = int32_t(number);
	}
	::closedir(entries);
	return highest;
}

bool RemoveLogFileAt(int inFolder, const char* inName)
{
	struct stat info;
	if (::fstatat(inFolder, inName, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
		return false;
	const int fd = OpenReadWriteAt(inFolder, inName, O_NONBLOCK);
	if (fd < 0)
		return false;
	// The exclusive lock is refused while a writer holds its mark, and a writer that opened the
	// file meanwhile finds, once it has its mark, that the name no longer holds it.
	const bool removed = IsRegular(fd) && Lock(fd, LOCK_EX | LOCK_NB) == 0 && StillAtName(inFolder, inName, fd) &&
						 ::unlinkat(inFolder, inName, 0) == 0;
	::close(fd);
	return removed;
}

} // namespace plim
