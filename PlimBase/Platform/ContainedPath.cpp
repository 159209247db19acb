/*
 * Walks, reads, replaces, changes and removes items relative to open folder descriptors, so that a
 * path is not resolved anew at each step. A caller opens a start folder, walks down to the wanted
 * one, passes that descriptor with a single name to the item functions, and closes both
 * descriptors itself. Items to be read or changed in mode are first pinned with O_PATH, judged by
 * their status, and then reached again through /proc, so the inode checked is the inode used.
 * Writing goes through a temporary sibling and a rename instead.
 */
#include "ContainedPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "TemporaryName.h"

namespace plim
{

namespace
{

// The NUL test matters because the system calls take c_str(): a name holding "a", NUL, "b" would
// pass as one text here and reach the kernel as "a".
bool IsSingleComponent(const std::string& inName)
{
	return !inName.empty() && inName != "." && inName != ".." && inName.find('/') == std::string::npos &&
		   inName.find('\0') == std::string::npos;
}

// The item itself, not opened for reading or writing (no FIFO or device is opened): O_PATH.
int OpenItemAt(int inFolder, const std::string& inName, bool inFollowLink, int& outFd, struct stat& outStatus)
{
	outFd = -1;
	if (!IsSingleComponent(inName))
		return EINVAL;
	// With O_PATH, O_NOFOLLOW does not fail on a link but opens the link itself, so callers must
	// look for S_ISLNK in the status to refuse it.
	const int fd = ::openat(inFolder, inName.c_str(), O_PATH | O_CLOEXEC | (inFollowLink ? 0 : O_NOFOLLOW));
	if (fd < 0)
		return errno;
	if (::fstat(fd, &outStatus) != 0)
	{
		// Saved first, since close may overwrite errno.
		const int error = errno;
		::close(fd);
		return error;
	}
	outFd = fd;
	return 0;
}

// 0 for a regular file; ELOOP for a link, EINVAL for anything else.
int RegularFileError(const struct stat& inStatus)
{
	if (S_ISLNK(inStatus.st_mode))
		return ELOOP;
	return S_ISREG(inStatus.st_mode) ? 0 : EINVAL;
}

// An O_PATH descriptor names its inode through /proc; opening that name reaches exactly it.
std::string DescriptorPath(int inFd) { return "/proc/self/fd/" + std::to_string(inFd); }

}  // namespace

int OpenWalkFolder(const std::string& inPath, int& outFolder)
{
	// O_PATH needs no read permission on the folder itself, and such a descriptor is enough as the
	// base of the *at calls.
	outFolder = ::open(inPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	return outFolder < 0 ? errno : 0;
}

void CloseWalkFolder(int inFolder)
{
	if (inFolder >= 0)
		::close(inFolder);
}

int OpenFolderBeneath(int inFolder, const std::string& inFolderPath, const std::vector<std::string>& inComponents,
					  bool inCreate, int& outFolder)
{
	// This text is only for the fault point; the walk itself goes by descriptors.
	std::string path = inFolderPath;
	outFolder = -1;
	// Working on a duplicate lets the loop close each folder it leaves while inFolder stays open
	// for the caller. With no components the duplicate itself is handed back.
	int current = ::fcntl(inFolder, F_DUPFD_CLOEXEC, 0);
	if (current < 0)
		return errno;
	for (const std::string& name : inComponents)
	{
		if (path.empty() || path.back() != '/')
			path.push_back('/');
		path += name;
		int next = -1;
		struct stat status;
		int error = OpenItemAt(current, name, false, next, status);
		if (error == ENOENT && inCreate)
		{
			error = TakeFault(FaultPoint::MakeFolder, path.c_str());
			// EEXIST is no failure: another process may have made the entry since the look-up, and
			// the second OpenItemAt finds out what it is.
			if (error == 0 && ::mkdirat(current, name.c_str(), 0755) != 0 && errno != EEXIST)
				error = errno;
			// Whatever now stands there is walked into only when it is a folder, not a link.
			if (error == 0)
				error = OpenItemAt(current, name, false, next, status);
		}
		if (error == 0 && S_ISLNK(status.st_mode))
			error = ELOOP;
		else if (error == 0 && !S_ISDIR(status.st_mode))
			error = ENOTDIR;
		::close(current);
		if (error != 0)
		{
			// An item of the wrong kind was still opened, so its descriptor has to be closed too.
			if (next >= 0)
				::close(next);
			return error;
		}
		current = next;
	}
	outFolder = current;
	return 0;
}

int EntryExistsAt(int inFolder, const std::string& inName, bool& outExists)
{
	outExists = false;
	if (!IsSingleComponent(inName))
		return EINVAL;
	struct stat status;
	if (::fstatat(inFolder, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
	{
		outExists = true;
		return 0;
	}
	// A missing entry is an answer, not an error: 0 with outExists false.
	return errno == ENOENT ? 0 : errno;
}

int GetRegularFileSizeAt(int inFolder, const std::string& inName, bool inFollowLink, int64_t& outSize)
{
	outSize = 0;
	int fd = -1;
	struct stat status;
	int error = OpenItemAt(inFolder, inName, inFollowLink, fd, status);
	if (error != 0)
		return error;
	::close(fd);
	if (const int kind = RegularFileError(status))
		return kind;
	outSize = int64_t(status.st_size);
	return 0;
}

int ReadRegularFileAt(int inFolder, const std::string& inName, bool inFollowLink, int64_t inMaxSize,
					  std::string& outBytes)
{
	outBytes.clear();
	int item = -1;
	struct stat status;
	int error = OpenItemAt(inFolder, inName, inFollowLink, item, status);
	if (error != 0)
		return error;
	error = RegularFileError(status);
	if (error == 0 && int64_t(status.st_size) > inMaxSize)
		error = EFBIG;
	int fd = -1;
	if (error == 0)
	{
		// An O_PATH descriptor cannot be read from, so the same inode is opened again for reading.
		fd = ::open(DescriptorPath(item).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0)
			error = errno;
	}
	::close(item);
	if (error != 0)
		return error;
	// A file that grows meanwhile is read only up to the bound.
	char buffer[65536];
	for (;;)
	{
		const ssize_t got = ::read(fd, buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
		{
			error = errno;
			break;
		}
		if (got == 0)
			break;
		// Tested before appending, so outBytes never exceeds the bound. With inMaxSize 100000, a
		// first read of 65536 fits; a second of 34465 would make 100001 and gives EFBIG.
		if (int64_t(outBytes.size()) + got > inMaxSize)
		{
			error = EFBIG;
			break;
		}
		outBytes.append(buffer, size_t(got));
	}
	::close(fd);
	// A failed read hands back no partial content.
	if (error != 0)
		outBytes.clear();
	return error;
}

int WriteFileAt(int inFolder, const std::string& inName, const std::string& inPath, const void* inData, size_t inSize)
{
	if (!IsSingleComponent(inName))
		return EINVAL;
	struct stat existing;
	bool keepMode = false;
	if (::fstatat(inFolder, inName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
	{
		if (S_ISLNK(existing.st_mode))
			return ELOOP;
		if (!S_ISREG(existing.st_mode))
			return EINVAL;
		keepMode = true;
	}
	else if (errno != ENOENT)
		return errno;

	if (const int fault = TakeFault(FaultPoint::CreateFile, inPath.c_str()))
		return fault;
	std::string temporary;
	int fd = -1;
	// The sibling lies in the same folder, which keeps the later rename within one file system.
	if (const int created = CreateTemporarySiblingAt(inFolder, inName, 0644, temporary, fd))
		return created;
	int error = WriteFully(fd, static_cast<const char*>(inData), inSize);
	// Set explicitly because the temporary was created for 0644, not with the old file's mode. The
	// mask drops the file type: 0100755 becomes 0755.
	if (error == 0 && keepMode && ::fchmod(fd, existing.st_mode & 07777) != 0)
		error = errno;
	// Flushed before the rename, so that after a crash the name does not stand for content that
	// never reached the disk.
	if (error == 0 && ::fsync(fd) != 0)
		error = errno;
	// Closed whatever happened before; its own error counts only when no earlier one is to be
	// reported.
	if (::close(fd) != 0 && error == 0)
		error = errno;
	if (error == 0)
		error = TakeFault(FaultPoint::Rename, inPath.c_str());
	// The rename replaces the name's entry itself: were a link put there meanwhile, the link is
	// what goes, never its target.
	if (error == 0 && ::renameat(inFolder, temporary.c_str(), inFolder, inName.c_str()) != 0)
		error = errno;
	// From here on the temporary exists, so each failure after its creation ends in removing it.
	if (error != 0)
		::unlinkat(inFolder, temporary.c_str(), 0);
	return error;
}

int SetRegularFileModeAt(int inFolder, const std::string& inName, const std::string& inPath, unsigned inMode)
{
	if (const int fault = TakeFault(FaultPoint::SetMode, inPath.c_str()))
		return fault;
	int fd = -1;
	struct stat status;
	int error = OpenItemAt(inFolder, inName, false, fd, status);
	if (error != 0)
		return error;
	error = RegularFileError(status);
	// fchmod refuses an O_PATH descriptor with EBADF, hence the chmod through the /proc name.
	if (error == 0 && ::chmod(DescriptorPath(fd).c_str(), mode_t(inMode)) != 0)
		error = errno;
	::close(fd);
	return error;
}

int RemoveRegularFileAt(int inFolder, const std::string& inName, const std::string& inPath)
{
	if (!IsSingleComponent(inName))
		return EINVAL;
	struct stat status;
	// Unlike in EntryExistsAt, a missing entry is reported as ENOENT.
	if (::fstatat(inFolder, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	if (const int kind = RegularFileError(status))
		return kind;
	if (const int fault = TakeFault(FaultPoint::Remove, inPath.c_str()))
		return fault;
	// Without AT_REMOVEDIR a folder is not removed, and a link would lose its own entry, not its
	// target.
	return ::unlinkat(inFolder, inName.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace plim
