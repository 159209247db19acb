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

int CopyFile(const Item& inFrom, const Item& inTo, Made* ioMade)
{
	// Non-blocking: an item that became a fifo since it was examined must not wait for a writer.
	const int source = ::openat(inFrom.fFolderFd, inFrom.fName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (source < 0)
		return errno;
	struct stat st;
	if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode))
	{
		const int err = S_ISREG(st.st_mode) ? errno : ENOTSUP;
		::close(source);
		return err;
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
		err = CopyBytes(source, target, st.st_size);
	if (err == 0)
	{
		CopyUserAttributes(source, target);
		err = TakeFault(FaultPoint::SetMode, inTo.fPath.c_str());
		if (err == 0 && ::fchmod(target, CopiedMode(st)) != 0)
			err = errno;
	}
	if (err == 0)
	{
		const timespec times[2] = {st.st_atim, st.st_mtim};
		if (::futimens(target, times) != 0)
			err = errno;
	}
	::close(source);
	if (::close(target) != 0 && err == 0)
		err = errno;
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

int CopyItem(const Item& inFrom, const Item& inTo, dev_t inDevice, Made* ioMade);

int CopyFolder(const Item& inFrom, const Item& inTo, dev_t inDevice, Made* ioMade)
{
	// Entered by descriptor without following a link: a folder swapped for a link since it was
	// examined is not copied through it.
	const int source = ::openat(inFrom.fFolderFd, inFrom.fName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (source < 0)
		return errno;
	struct stat st;
	if (::fstat(source, &st) != 0)
	{
		const int err = errno;
		::close(source);
		return err;
	}
	std::vector<std::string> names;
	int err = 0;
	// A mount point is copied as an empty folder. Its listing is read before anything is made,
	// so an unreadable folder fails without a trace.
	if (st.st_dev == inDevice)
	{
		err = TakeFault(FaultPoint::ReadFolder, inFrom.fPath.c_str());
		if (err == 0)
			err = ListFolderNames(source, names);
	}
	// Owner-only until the content is in: the source's mode may forbid writing into it.
	if (err == 0)
		err = TakeFault(FaultPoint::MakeFolder, inTo.fPath.c_str());
	if (err == 0 && ::mkdirat(inTo.fFolderFd, inTo.fName, 0700) != 0)
		err = errno;
	int target = -1;
	if (err == 0)
	{
		target = ::openat(inTo.fFolderFd, inTo.fName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (target < 0)
			err = errno;
		else
			NoteMade(ioMade, target);
	}
	for (size_t i = 0; err == 0 && i < names.size(); ++i)
	{
		const std::string fromPath = inFrom.fPath + "/" + names[i];
		const std::string toPath = inTo.fPath + "/" + names[i];
		err = CopyItem(Item{source, names[i].c_str(), fromPath}, Item{target, names[i].c_str(), toPath}, inDevice,
					   nullptr);
	}
	if (err == 0)
	{
		CopyUserAttributes(source, target);
		err = TakeFault(FaultPoint::SetMode, inTo.fPath.c_str());
		if (err == 0 && ::fchmod(target, CopiedMode(st)) != 0)
			err = errno;
	}
	if (err == 0)
	{
		const timespec times[2] = {st.st_atim, st.st_mtim};
		if (::futimens(target, times) != 0)
			err = errno;
	}
	::close(source);
	if (target >= 0)
		::close(target);
	return err;
}

int CopyItem(const Item& inFrom, const Item& inTo, dev_t inDevice, Made* ioMade)
{
	struct stat st;
	if (::fstatat(inFrom.fFolderFd, inFrom.fName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	CallWalkHook(WalkStep::CopyItem, inFrom.fPath.c_str());
	// Each kind re-checks what it opens: the item may have changed since this examination.
	if (S_ISLNK(st.st_mode))
		return CopyLink(inFrom, inTo, st, ioMade);
	if (S_ISREG(st.st_mode))
		return CopyFile(inFrom, inTo, ioMade);
	if (S_ISDIR(st.st_mode))
		return CopyFolder(inFrom, inTo, inDevice, ioMade);
	return ENOTSUP;
}

std::string Trimmed(const char* inPath)
{
	std::string path = inPath;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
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

}  // namespace

int CopyTree(const char* inFrom, const char* inTo)
{
	if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0)
		return EINVAL;
	const std::string from = Trimmed(inFrom);
	const std::string to = Trimmed(inTo);
	const std::string fromName = NameOf(from);
	const std::string toName = NameOf(to);
	if (fromName.empty() || toName.empty())
		return EINVAL;
	const int fromFolder = ::open(ParentFolder(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fromFolder < 0)
		return errno;
	const int toFolder = ::open(ParentFolder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (toFolder < 0)
	{
		const int err = errno;
		::close(fromFolder);
		return err;
	}
	struct stat st;
	struct stat existing;
	int err = 0;
	if (::fstatat(fromFolder, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
		err = errno;
	else if (::fstatat(toFolder, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
		err = EEXIST;
	else if (S_ISDIR(st.st_mode) && IsInsideTree(from, to))
		err = EINVAL;
	if (err == 0)
	{
		CallWalkHook(WalkStep::CreateTarget, to.c_str());
		// The target is created exclusively (O_EXCL, mkdirat, symlinkat): one that appeared since
		// the test above fails the copy with EEXIST and is left alone.
		Made made;
		err = CopyItem(Item{fromFolder, fromName.c_str(), from}, Item{toFolder, toName.c_str(), to}, st.st_dev, &made);
		// A copy that failed half way leaves nothing behind, and removes only what it made.
		struct stat now;
		if (err != 0 && made.fMade && ::fstatat(toFolder, toName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
			now.st_dev == made.fDevice && now.st_ino == made.fInode)
			DeleteTreeAt(toFolder, toName.c_str(), to, nullptr);
	}
	::close(fromFolder);
	::close(toFolder);
	return err;
}

int CopyTreeReplacing(const char* inFrom, const char* inTo, std::string* outLeftover)
{
	if (outLeftover != nullptr)
		outLeftover->clear();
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
		// After the exchange the old item carries the temporary name.
		err = ExchangePaths(temporary.c_str(), to.c_str());
	// What stays under the temporary name (the old tree, or the unused copy) goes; when it cannot,
	// the caller is told where it is, apart from the replacement's own result.
	if ((S_ISDIR(target.st_mode) || err != 0) && DeleteTreeForced(temporary.c_str()) != 0 && outLeftover != nullptr)
		*outLeftover = temporary;
	return err;
}

}  // namespace plim
