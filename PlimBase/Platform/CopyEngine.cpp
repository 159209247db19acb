#include "CopyEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "FileSystemOps.h"

namespace plim
{

namespace
{

std::atomic<unsigned> sTemporaryCounter{0};

// The user.* extended attributes of the source, set on the target. File systems without them
// (or links, which cannot carry user attributes on Linux) are not an error.
void CopyUserAttributes(int inSource, int inTarget)
{
	ssize_t size = ::flistxattr(inSource, nullptr, 0);
	if (size <= 0)
		return;
	std::vector<char> names(size_t(size) + 1);
	size = ::flistxattr(inSource, names.data(), names.size());
	if (size <= 0)
		return;
	std::vector<char> value;
	for (ssize_t i = 0; i < size;)
	{
		const char* name = names.data() + i;
		const size_t length = std::strlen(name);
		i += ssize_t(length) + 1;
		if (std::strncmp(name, "user.", 5) != 0)
			continue;
		const ssize_t valueSize = ::fgetxattr(inSource, name, nullptr, 0);
		if (valueSize < 0)
			continue;
		value.resize(size_t(valueSize) + 1);
		const ssize_t got = ::fgetxattr(inSource, name, value.data(), value.size());
		if (got >= 0)
			::fsetxattr(inTarget, name, value.data(), size_t(got), 0);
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

int CopyBytes(int inSource, int inTarget, off_t inSize)
{
	if (::ioctl(inTarget, FICLONE, inSource) == 0)
		return 0;
	off_t done = 0;
	bool rangeWorks = true;
	while (done < inSize || !rangeWorks)
	{
		if (rangeWorks)
		{
			const ssize_t n = ::copy_file_range(inSource, nullptr, inTarget, nullptr, size_t(1) << 30, 0);
			if (n > 0)
			{
				done += n;
				continue;
			}
			if (n == 0)
				break;
			if (errno == EINTR)
				continue;
			if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
				return errno;
			rangeWorks = false;
		}
		char buffer[128 * 1024];
		const ssize_t n = ::read(inSource, buffer, sizeof(buffer));
		if (n < 0)
		{
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (n == 0)
			break;
		for (ssize_t written = 0; written < n;)
		{
			const ssize_t w = ::write(inTarget, buffer + written, size_t(n - written));
			if (w < 0)
			{
				if (errno == EINTR)
					continue;
				return errno;
			}
			written += w;
		}
	}
	return 0;
}

int CopyFile(const char* inFrom, const char* inTo, const struct stat& inStat)
{
	const int source = ::open(inFrom, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (source < 0)
		return errno;
	if (const int fault = TakeFault(FaultPoint::CreateFile, inTo))
	{
		::close(source);
		return fault;
	}
	const int target = ::open(inTo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (target < 0)
	{
		const int err = errno;
		::close(source);
		return err;
	}
	int err = TakeFault(FaultPoint::CopyData, inTo);
	if (err == 0)
		err = CopyBytes(source, target, inStat.st_size);
	if (err == 0)
	{
		CopyUserAttributes(source, target);
		err = TakeFault(FaultPoint::SetMode, inTo);
		if (err == 0 && ::fchmod(target, CopiedMode(inStat)) != 0)
			err = errno;
	}
	if (err == 0)
	{
		const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
		if (::futimens(target, times) != 0)
			err = errno;
	}
	::close(source);
	if (::close(target) != 0 && err == 0)
		err = errno;
	return err;
}

int CopyLink(const char* inFrom, const char* inTo, const struct stat& inStat)
{
	std::string text;
	if (const int err = ReadLinkText(inFrom, text))
		return err;
	if (const int fault = TakeFault(FaultPoint::CreateFile, inTo))
		return fault;
	if (::symlink(text.c_str(), inTo) != 0)
		return errno;
	const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
	::utimensat(AT_FDCWD, inTo, times, AT_SYMLINK_NOFOLLOW);
	return 0;
}

int CopyItem(const std::string& inFrom, const std::string& inTo, dev_t inDevice);

int CopyFolder(const std::string& inFrom, const std::string& inTo, const struct stat& inStat, dev_t inDevice)
{
	// Owner-only until the content is in: the source's mode may forbid writing into it.
	if (const int fault = TakeFault(FaultPoint::MakeFolder, inTo.c_str()))
		return fault;
	if (::mkdir(inTo.c_str(), 0700) != 0)
		return errno;
	int err = 0;
	if (inStat.st_dev == inDevice)
	{
		DIR* dir = ::opendir(inFrom.c_str());
		if (dir == nullptr)
			return errno;
		std::vector<std::string> names;
		errno = 0;
		while (dirent* entry = ::readdir(dir))
			if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
				names.emplace_back(entry->d_name);
		err = errno;
		::closedir(dir);
		for (size_t i = 0; err == 0 && i < names.size(); ++i)
			err = CopyItem(inFrom + "/" + names[i], inTo + "/" + names[i], inDevice);
	}
	if (err != 0)
		return err;
	const int source = ::open(inFrom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	const int target = ::open(inTo.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (source >= 0 && target >= 0)
		CopyUserAttributes(source, target);
	if (source >= 0)
		::close(source);
	if (target >= 0)
		::close(target);
	if (const int fault = TakeFault(FaultPoint::SetMode, inTo.c_str()))
		return fault;
	if (::chmod(inTo.c_str(), CopiedMode(inStat)) != 0)
		return errno;
	const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
	if (::utimensat(AT_FDCWD, inTo.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	return 0;
}

int CopyItem(const std::string& inFrom, const std::string& inTo, dev_t inDevice)
{
	struct stat st;
	if (::lstat(inFrom.c_str(), &st) != 0)
		return errno;
	if (S_ISLNK(st.st_mode))
		return CopyLink(inFrom.c_str(), inTo.c_str(), st);
	if (S_ISREG(st.st_mode))
		return CopyFile(inFrom.c_str(), inTo.c_str(), st);
	if (S_ISDIR(st.st_mode))
		return CopyFolder(inFrom, inTo, st, inDevice);
	return ENOTSUP;
}

std::string Trimmed(const char* inPath)
{
	std::string path = inPath;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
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

}  // namespace

int CopyTree(const char* inFrom, const char* inTo)
{
	if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0)
		return EINVAL;
	const std::string from = Trimmed(inFrom);
	const std::string to = Trimmed(inTo);
	struct stat st;
	if (::lstat(from.c_str(), &st) != 0)
		return errno;
	struct stat existing;
	if (::lstat(to.c_str(), &existing) == 0)
		return EEXIST;
	if (S_ISDIR(st.st_mode) && IsInsideTree(from, to))
		return EINVAL;
	const int err = CopyItem(from, to, st.st_dev);
	// A copy that failed half way leaves nothing behind.
	if (err != 0 && ::lstat(to.c_str(), &existing) == 0)
		DeleteTreeForced(to.c_str());
	return err;
}

int CopyTreeReplacing(const char* inFrom, const char* inTo)
{
	if (inFrom == nullptr || inTo == nullptr || inTo[0] == 0)
		return EINVAL;
	const std::string to = Trimmed(inTo);
	struct stat target;
	if (::lstat(to.c_str(), &target) != 0)
		return errno == ENOENT ? CopyTree(inFrom, inTo) : errno;
	struct stat source;
	if (::lstat(inFrom, &source) != 0)
		return errno;
	if (S_ISDIR(source.st_mode) && IsInsideTree(Trimmed(inFrom), to))
		return EINVAL;

	const size_t slash = to.rfind('/');
	const std::string folder = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
	const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
	std::string temporary;
	int err = EEXIST;
	for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt)
	{
		temporary = folder + "." + name + ".plimcopy-" + std::to_string(::getpid()) + "-" +
					std::to_string(sTemporaryCounter.fetch_add(1));
		err = CopyTree(inFrom, temporary.c_str());
	}
	if (err != 0)
		return err;

	if (!S_ISDIR(target.st_mode))
		err = RenameReplacing(temporary.c_str(), to.c_str());
	else
	{
		err = ExchangePaths(temporary.c_str(), to.c_str());
		if (err == 0)
			// The old item now carries the temporary name.
			return DeleteTreeForced(temporary.c_str());
	}
	if (err != 0)
		DeleteTreeForced(temporary.c_str());
	return err;
}

}  // namespace plim
