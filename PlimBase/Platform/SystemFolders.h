#pragma once
// The standard folders over the XDG base directories: documents ($XDG_DOCUMENTS_DIR or
// ~/Documents), desktop ($XDG_DESKTOP_DIR or ~/Desktop), the user's application data
// ($XDG_DATA_HOME or ~/.local/share), caches ($XDG_CACHE_HOME or ~/.cache), the user's library
// (~/.local), the common application data (/usr/local/share), common caches (/var/cache),
// applications (/opt), temporary ($TMPDIR or /tmp) and the executable's folder. A setting that is
// not an absolute path is ignored. Folders made here are 0700 for the user's and 0755 for the
// common ones (less the umask): never writable by others.

#include <string>

namespace plim
{

enum ESystemFolder
{
	eSystemFolder_Executable = 0,
	eSystemFolder_UserDocuments = 1,
	eSystemFolder_Temporary = 2,
	eSystemFolder_CommonAppSupport = 4,
	eSystemFolder_UserAppSupport = 5,
	eSystemFolder_CommonAppData = 6,
	eSystemFolder_UserAppData = 7,
	eSystemFolder_UserDesktop = 8,
	eSystemFolder_Applications = 9,
	eSystemFolder_CommonCaches = 10,
	eSystemFolder_UserCaches = 11,
	eSystemFolder_UserLibrary = 12
};

// The folder's path with a trailing '/'. With inCreate a missing folder is made (with its
// parents). ENOENT when it is missing (or there is no home), EINVAL for an unknown kind.
int GetSystemFolderPath(int inKind, bool inCreate, std::string& outPath);

}  // namespace plim
