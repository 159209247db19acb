/*
 * Turns a folder kind into a path ending in '/', taken from an environment setting, a default
 * under the home or a fixed system path. The executable and temporary kinds return straight from
 * the switch, while the other known kinds go on to a shared tail that checks for a directory and
 * makes it on request. The environment is read anew at each call, and outPath stays empty on
 * failure.
 */
#include "SystemFolders.h"

#include "ChildProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace plim
{

namespace
{

std::string Setting(const char* inName)
{
	const char* value = std::getenv(inName);
	// An empty value fails the '/' test too, as its first character is the terminator.
	return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// A home-relative default; empty without a home.
std::string UnderHome(const char* inSetting, const char* inDefault)
{
	std::string path = inSetting != nullptr ? Setting(inSetting) : std::string();
	if (!path.empty())
		return path;
	const std::string home = Setting("HOME");
	return home.empty() ? std::string() : home + "/" + inDefault;
}

// Recurses up to the nearest existing ancestor, then creates downwards: with only /home/u present,
// /home/u/.local/share makes .local first, then share, both with inMode.
int MakeFolders(const std::string& inPath, mode_t inMode)
{
	struct stat st;
	if (::stat(inPath.c_str(), &st) == 0)
		return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
	const size_t slash = inPath.rfind('/');
	if (slash != std::string::npos && slash > 0)
		if (const int err = MakeFolders(inPath.substr(0, slash), inMode))
			return err;
	// EEXIST is accepted because another process may make the folder after the stat above.
	if (::mkdir(inPath.c_str(), inMode) != 0 && errno != EEXIST)
		return errno;
	return 0;
}

}  // namespace

int GetSystemFolderPath(int inKind, bool inCreate, std::string& outPath)
{
	outPath.clear();
	std::string path;
	bool common = false;
	switch (inKind)
	{
		case eSystemFolder_Executable:
		{
			path = RunningExecutableFolder();
			if (path.empty())
				return errno != 0 ? errno : ENOENT;
			outPath = path == "/" ? path : path + "/";
			return 0;
		}
		case eSystemFolder_Temporary:
			// Never made nor changed here: it belongs to the system.
			path = Setting("TMPDIR");
			if (path.empty())
				path = "/tmp";
			while (path.size() > 1 && path.back() == '/')
				path.pop_back();
			outPath = path + "/";
			return 0;
		case eSystemFolder_UserDocuments: path = UnderHome("XDG_DOCUMENTS_DIR", "Documents"); break;
		case eSystemFolder_UserDesktop: path = UnderHome("XDG_DESKTOP_DIR", "Desktop"); break;
		case eSystemFolder_UserAppSupport:
		case eSystemFolder_UserAppData: path = UnderHome("XDG_DATA_HOME", ".local/share"); break;
		case eSystemFolder_UserCaches: path = UnderHome("XDG_CACHE_HOME", ".cache"); break;
		case eSystemFolder_UserLibrary: path = UnderHome(nullptr, ".local"); break;
		case eSystemFolder_CommonAppSupport:
		case eSystemFolder_CommonAppData: path = "/usr/local/share"; common = true; break;
		case eSystemFolder_CommonCaches: path = "/var/cache"; common = true; break;
		case eSystemFolder_Applications: path = "/opt"; common = true; break;
		default: return EINVAL;
	}
	// Empty here means that UnderHome found neither a usable setting nor a usable HOME.
	if (path.empty())
		return ENOENT;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	struct stat st;
	if (::stat(path.c_str(), &st) != 0)
	{
		// Only a missing path may be created; other errors, such as EACCES, go back to the caller.
		if (errno != ENOENT || !inCreate)
			return errno;
		if (const int err = MakeFolders(path, common ? 0755 : 0700))
			return err;
	}
	else if (!S_ISDIR(st.st_mode))
		return ENOTDIR;
	outPath = path + "/";
	return 0;
}

}  // namespace plim
