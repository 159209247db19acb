#include "LogFileAccess.h"

#include "FileSystemOps.h"

#include <cerrno>

#include <fcntl.h>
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

// The descriptor when it is that of a regular file; it is closed otherwise.
int RegularFile(int inDescriptor, int64_t& outSize)
{
	struct stat info;
	if (::fstat(inDescriptor, &info) != 0 || !S_ISREG(info.st_mode))
	{
		::close(inDescriptor);
		return -1;
	}
	// The non-blocking flag served the open only.
	const int flags = ::fcntl(inDescriptor, F_GETFL);
	if (flags >= 0 && (flags & O_NONBLOCK) != 0)
		::fcntl(inDescriptor, F_SETFL, flags & ~O_NONBLOCK);
	outSize = int64_t(info.st_size);
	return inDescriptor;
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

int OpenLogFileAt(int inFolder, const char* inName, bool inTruncate, int64_t& outSize)
{
	outSize = 0;
	// Something may take the name between a removal or a failed open and the creation: the
	// creation is exclusive, so it is tried again, a few times at most.
	constexpr int kAttempts = 4;
	for (int attempt = 0; attempt < kAttempts; ++attempt)
	{
		if (inTruncate)
		{
			if (::unlinkat(inFolder, inName, 0) != 0 && errno != ENOENT)
				return -1;
		}
		else
		{
			// Non-blocking, so that a FIFO at the name cannot hold the open.
			const int fd = OpenAt(inFolder, inName, O_WRONLY | O_APPEND | O_NONBLOCK);
			if (fd >= 0)
				return RegularFile(fd, outSize);
			if (errno != ENOENT)
				return -1;
		}
		// Appending too: another run may continue the file as soon as it exists.
		const int fd = OpenAt(inFolder, inName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
		if (fd >= 0)
			return RegularFile(fd, outSize);
		if (errno != EEXIST)
			return -1;
	}
	return -1;
}

bool WriteLogFile(int inFile, const char* inBytes, size_t inLength)
{
	return WriteFully(inFile, inBytes, inLength) == 0;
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

void RemoveLogFileAt(int inFolder, const char* inName)
{
	const int fd = OpenAt(inFolder, inName, O_RDONLY | O_NONBLOCK);
	if (fd < 0)
		return;
	struct stat info;
	const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
	::close(fd);
	if (regular)
		::unlinkat(inFolder, inName, 0);
}

} // namespace plim
