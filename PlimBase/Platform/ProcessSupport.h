#pragma once
// What the process object needs of the system: its own process id, and the product folders it
// keeps in system folders. A product folder is made for the current user only (mode 0700,
// never writable by everybody); in a folder that every user shares, an existing name that is a
// symbolic link, or a folder owned by someone else or writable by others, is never used, since
// another local user could have planted it.

#include <string>

namespace plim {

int CurrentProcessID();

enum EProductFolderState
{
	eProductFolderUsable = 0,   // an existing folder that may be used
	eProductFolderMissing = 1,  // nothing of that name
	eProductFolderRefused = 2   // something that must not be used (see above) or not a folder
};

// The state of the product folder at the POSIX path; with inShared, the last name is examined
// without following a link.
EProductFolderState GetProductFolderState(const std::string& inPath, bool inShared);

// Creates the product folder (mode 0700) in its existing parent; 0 or an errno value. An item
// that appears meanwhile is checked as GetProductFolderState does.
int CreatePrivateProductFolder(const std::string& inPath, bool inShared);

}  // namespace plim
