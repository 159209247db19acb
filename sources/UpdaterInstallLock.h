#pragma once
// The advisory lock that makes updates of one install place take turns: an exclusive flock on
// the folder that holds the install place, held from before a run's first change to its end.
// The folder is opened without following a link; the lock goes with the descriptor, so a run
// that dies for any reason (a kill, a power loss) leaves no lock behind.

#include <string>

namespace updater_platform {

class FolderLock
{
public:
	FolderLock() = default;
	~FolderLock();
	FolderLock(const FolderLock&) = delete;
	FolderLock& operator=(const FolderLock&) = delete;

	// One attempt, never blocking: 0 once the lock is held, EWOULDBLOCK while another process
	// holds it, else the errno of the open (ELOOP for a link, ENOTDIR for anything but a folder,
	// EACCES for a folder that cannot be read), with outOpenFailed set, or of the lock.
	int TryLock(const std::string& inFolder, bool& outOpenFailed);

private:
	int fDescriptor = -1;
};

}  // namespace updater_platform
