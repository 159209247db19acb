/*
 * Tells from one stat call whether a file may be run.
 */
#include "FileStatus.h"

#include <sys/stat.h>
#include <unistd.h>

namespace plim {

bool IsExecutableFile(const std::string& inPath)
{
	struct stat info;
	if (::stat(inPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
		return false;
	// The first matching class decides: an owner lacking the bit is refused even when others have
	// it.
	if (info.st_uid == ::geteuid())
		return (info.st_mode & S_IXUSR) != 0;
	if (info.st_gid == ::getegid())
		return (info.st_mode & S_IXGRP) != 0;
	return (info.st_mode & S_IXOTH) != 0;
}

}  // namespace plim
