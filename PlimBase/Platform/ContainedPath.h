#pragma once
// Items beneath a folder, reached without following a symbolic link in any component below it:
// the folder is opened once, then each component relative to the one before with O_NOFOLLOW, so
// no link is followed and no component can be swapped for one while the walk goes on. ".." and
// empty components are refused, so the walk never leaves the folder. Every function returns 0
// or the errno of its failure: ELOOP when a link is met, ENOTDIR when a folder component is no
// folder, EINVAL for a name that is no single component or an item that is no regular file.
// Descriptors are close-on-exec; the ones handed back are the caller's to close. The path texts
// passed along only name the items for forced failures of tests (FaultInjection.h).

#include <cstdint>
#include <string>
#include <vector>

namespace plim
{

// Opens the folder named by an absolute path (links in that path are followed: the caller named
// it) as the start of walks.
int OpenWalkFolder(const std::string& inPath, int& outFolder);

// Closes a descriptor handed back by these functions.
void CloseWalkFolder(int inFolder);

// The folder at inComponents beneath inFolder (itself when empty). With inCreate, missing folders
// are made (mode 0755 less the umask, as the folder layer makes them) and walked into the same
// way.
int OpenFolderBeneath(int inFolder, const std::string& inFolderPath, const std::vector<std::string>& inComponents,
					  bool inCreate, int& outFolder);

// The following act on the item inName of an open folder (a single component) whose full path
// is inPath.

// Whether an entry of that name exists, whatever its kind (a link is not followed).
int EntryExistsAt(int inFolder, const std::string& inName, bool& outExists);
// The size of the regular file.
int GetRegularFileSizeAt(int inFolder, const std::string& inName, bool inFollowLink, int64_t& outSize);
// Reads the whole regular file. It is opened without blocking and only once it is known to be a
// regular file, so a FIFO or a device is refused (EINVAL) without being opened; one larger than
// inMaxSize is refused with EFBIG. With inFollowLink, a link as the item itself is followed.
int ReadRegularFileAt(int inFolder, const std::string& inName, bool inFollowLink, int64_t inMaxSize,
					  std::string& outBytes);
// Replaces the file's content: written to a temporary sibling (TemporaryName.h), synced, renamed
// over the item. An existing file keeps its mode; a new one gets 0644 less the umask. A link or
// any other kind of item in that place is refused and left as it is; a failed write leaves the
// old file whole.
int WriteFileAt(int inFolder, const std::string& inName, const std::string& inPath, const void* inData, size_t inSize);
// Sets the permission bits of the regular file (never through a link).
int SetRegularFileModeAt(int inFolder, const std::string& inName, const std::string& inPath, unsigned inMode);
// Removes the regular file (a link or a folder is refused).
int RemoveRegularFileAt(int inFolder, const std::string& inName, const std::string& inPath);

}  // namespace plim
