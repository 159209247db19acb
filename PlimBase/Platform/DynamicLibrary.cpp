/*
 * Loads shared objects through the dynamic loader, finds the executable in a bundle folder and
 * turns a link's plain-file copy back into a symbolic link. The handle from OpenSharedObject is
 * what the symbol, keep-mapped and close calls take. BundleExecutablePath only yields a path and
 * opens no library. RepairBundleLink works on the disk alone, and reads and checks the target
 * before it changes the entry.
 */
#include "DynamicLibrary.h"
#include "FileSystemOps.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BundleInfo.h"

namespace plim {

namespace {

bool IsFile(const std::string& inPath)
{
	struct stat status;
	return ::stat(inPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whether a relative target, read from the folder inEntryFolder (relative to the bundle,
// "" for the bundle itself), stays inside the bundle.
bool StaysInside(const std::string& inEntryFolder, const std::string& inTarget)
{
	if (inTarget.empty() || inTarget[0] == '/')
		return false;
	// Folder levels below the bundle, carried from the first walk into the second. Entry folder
	// "Versions" with target "../A" goes 1, 0, 1 and passes; "../../A" goes 1, 0, -1 and fails,
	// even if later parts would lead back in.
	int depth = 0;
	auto walk = [&depth](const std::string& inPath) {
		std::stringstream parts(inPath);
		for (std::string part; std::getline(parts, part, '/');)
		{
			if (part.empty() || part == ".")
				continue;
			if (part == "..")
			{
				if (--depth < 0)
					return false;
			}
			else
				++depth;
		}
		return true;
	};
	return walk(inEntryFolder) && walk(inTarget);
}

} // namespace

void* OpenSharedObject(const std::string& inPath, std::string& outReason)
{
	outReason.clear();
	// RTLD_NOW makes unresolved functions fail here, with a reason, instead of at their first
	// call.
	void* handle = ::dlopen(inPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
	if (handle == nullptr)
	{
		const char* reason = ::dlerror();
		outReason = reason != nullptr ? reason : "";
	}
	return handle;
}

void CloseSharedObject(void* inHandle)
{
	if (inHandle != nullptr)
		::dlclose(inHandle);
}

bool KeepSharedObjectMapped(void* inHandle)
{
	if (inHandle == nullptr)
		return false;
	// Opening the loaded object again by its own name, without loading, adds the flag to it.
	struct link_map* map = nullptr;
	// An empty name, as the main program has, gives no file to reopen.
	if (::dlinfo(inHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
		map->l_name[0] == '\0')
		return false;
	void* again = ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
	if (again == nullptr)
		return false;
	::dlclose(again);
	// The flag outlasts the extra handle just closed, so the caller's own handle still needs its
	// one close.
	return true;
}

void* FindSharedObjectSymbol(void* inHandle, const std::string& inName)
{
	// A null handle is stopped here because glibc's dlsym takes it as RTLD_DEFAULT and would
	// search the global scope.
	return inHandle != nullptr ? ::dlsym(inHandle, inName.c_str()) : nullptr;
}

std::string BundleExecutablePath(const std::string& inBundlePath)
{
	const std::string bundle = WithoutTrailingSlashes(inBundlePath);
	BundleInfo info;
	if (info.LoadBundle(bundle))
	{
		// A name with a slash could lead out of Contents/MacOS, so it falls through to the
		// framework look-up.
		if (auto name = info.GetString("CFBundleExecutable"); name && !name->empty() && name->find('/') == std::string::npos)
		{
			const std::string path = bundle + "/Contents/MacOS/" + *name;
			if (IsFile(path))
				return path;
		}
	}
	const size_t slash = bundle.rfind('/');
	std::string leaf = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
	const size_t dot = leaf.rfind('.');
	if (dot != std::string::npos && leaf.substr(dot) == ".framework")
	{
		leaf.resize(dot);
		for (const std::string& candidate : {bundle + "/" + leaf, bundle + "/Versions/Current/" + leaf})
			if (IsFile(candidate))
				return candidate;
	}
	return std::string();
}

LinkRepair RepairBundleLink(const std::string& inBundlePath, const std::string& inEntry, int& outErrno)
{
	outErrno = 0;
	const std::string path = WithoutTrailingSlashes(inBundlePath) + "/" + inEntry;
	struct stat status;
	// lstat sees the link itself, so a repaired or dangling link is left alone.
	if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
		return LinkRepair::kDone;
	std::ifstream in(path, std::ios::binary);
	if (!in)
	{
		outErrno = errno != 0 ? errno : ENOENT;
		return LinkRepair::kReadFailed;
	}
	// A link file is small; anything larger is no link text.
	std::string text(4096, '\0');
	in.read(text.data(), std::streamsize(text.size()));
	text.resize(size_t(in.gcount()));
	std::string target;
	if (text.rfind("XSym", 0) == 0)
	{
		std::vector<std::string> lines;
		std::stringstream split(text);
		for (std::string line; std::getline(split, line, '\n');)
			lines.push_back(line);
		if (lines.size() < 4)
			return LinkRepair::kBadXSym;
		target = lines[3];
	}
	else
	{
		target = text;
	}
	const size_t slash = inEntry.rfind('/');
	const std::string entryFolder = slash == std::string::npos ? std::string() : inEntry.substr(0, slash);
	if (!StaysInside(entryFolder, target) || target.find('\0') != std::string::npos)
		return LinkRepair::kUnsafeTarget;
	// symlink fails on an existing name, so the plain file goes first, and only after its target
	// passed the checks.
	if (::unlink(path.c_str()) != 0 || ::symlink(target.c_str(), path.c_str()) != 0)
	{
		outErrno = errno;
		return LinkRepair::kLinkFailed;
	}
	return LinkRepair::kDone;
}

} // namespace plim
