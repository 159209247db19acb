/*
 * Tests whether a folder may be used and creates it privately. Both entry points strip trailing
 * slashes first, and creation falls back on the state test when the name already exists.
 */
#include "ProcessSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plim {

int CurrentProcessID() { return int(::getpid()); }

namespace {

// With a final slash, lstat would follow a symbolic link instead of examining it. "/a//" becomes
// "/a", while "/" stays.
std::string WithoutTrailingSlash(const std::string& inPath)
{
	std::string path = inPath;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
}

}  // namespace

EProductFolderState GetProductFolderState(const std::string& inPath, bool inShared)
{
	const std::string path = WithoutTrailingSlash(inPath);
	struct stat st;
	if ((inShared ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0)
		return errno == ENOENT ? eProductFolderMissing : eProductFolderRefused;
	if (!S_ISDIR(st.st_mode))
		return eProductFolderRefused;
	if (inShared && (st.st_uid != ::geteuid() || ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)))
		return eProductFolderRefused;
	return eProductFolderUsable;
}

int CreatePrivateProductFolder(const std::string& inPath, bool inShared)
{
	const std::string path = WithoutTrailingSlash(inPath);
	if (::mkdir(path.c_str(), 0700) != 0)
	{
		const int error = errno;
		if (error != EEXIST)
			return error;
		// A refused folder and one that has vanished again both give EEXIST.
		return GetProductFolderState(path, inShared) == eProductFolderUsable ? 0 : EEXIST;
	}
	return 0;
}

}  // namespace plim
