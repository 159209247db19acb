/*
 * Takes an exclusive flock on a folder through a descriptor that the object keeps until its
 * destructor closes it.
 */
#include "UpdaterInstallLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace updater_platform {

FolderLock::~FolderLock()
{
	if (fDescriptor >= 0)
		::close(fDescriptor);
}

int FolderLock::TryLock(const std::string& inFolder, bool& outOpenFailed)
{
	outOpenFailed = false;
	// Once a lock is held, a further call succeeds without looking at inFolder.
	if (fDescriptor >= 0)
		return 0;
	// A trailing slash would make the open follow a link in the last component.
	std::string folder(inFolder);
	while (folder.size() > 1 && folder.back() == '/')
		folder.pop_back();
	const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (descriptor < 0)
	{
		outOpenFailed = true;
		return errno;
	}
	if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
	{
		// Saved before the close, which may itself change errno.
		const int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
		::close(descriptor);
		return error;
	}
	fDescriptor = descriptor;
	return 0;
}

}  // namespace updater_platform
