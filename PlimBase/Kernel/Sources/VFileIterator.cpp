/*
 * Walks the entries of one folder with opendir and readdir, and turns each accepted entry into a
 * native and a POSIX path, from which the two Next methods make a new VFile or VFolder. The
 * constructor opens the stream and stores the folder's real path; GetNextPath reads on until an
 * entry passes the options, and closes the stream at the end or on a failed read. A null stream
 * therefore means an empty or finished walk, while fError tells a failure from a plain end. The
 * containment test stands apart: it compares two paths after resolving links.
 */
#include "VFileIterator.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "FaultInjection.h"
#include "VFileError.h"
#include "VFileSystem.h"
#include "XMacFile.h"

namespace plim
{

namespace
{

constexpr size_t kPathBufferSize = PATH_MAX + 1;

} // namespace

XMacFSObjectIterator::XMacFSObjectIterator(const VFolder* inFolder, FSIteratorOptions inOptions)
    : fOptions(inOptions), fFileSystem(inFolder != nullptr ? inFolder->GetFileSystem() : nullptr),
      fDirectory(nullptr), fFolderPath(static_cast<char*>(calloc(kPathBufferSize, 1)))
{
	const char* posix = inFolder != nullptr ? inFolder->GetImpl().GetPosixPathCString() : nullptr;
	// Without a folder, a path or a buffer the walk is empty and fError stays 0, so ReportError
	// has nothing to report.
	if (posix == nullptr || fFolderPath == nullptr)
		return;
	fError = TakeFault(FaultPoint::ReadFolder, posix);
	if (fError != 0)
		return;
	DIR* directory = opendir(posix);
	if (directory == nullptr)
	{
		fError = errno;
		return;
	}
	// The entries' paths start from the folder's real path, as the system stores it.
	if (realpath(posix, fFolderPath) == nullptr)
	{
		// errno is saved before closedir, which may overwrite it.
		fError = errno;
		closedir(directory);
		return;
	}
	// The field is set only after both steps have succeeded, so a non-null stream also means that
	// fFolderPath is filled.
	fDirectory = directory;
}

XMacFSObjectIterator::~XMacFSObjectIterator()
{
	if (fDirectory != nullptr)
		closedir(static_cast<DIR*>(fDirectory));
	free(fFolderPath);
}

bool XMacFSObjectIterator::_End()
{
	// A stream that failed is not read again: the walk has ended.
	closedir(static_cast<DIR*>(fDirectory));
	fDirectory = nullptr;
	return false;
}

VError XMacFSObjectIterator::ReportError(const VFolder& inFolder) const
{
	const VError native = MakePosixError(fError);
	if (fError == 0 || XMacFolder::IsMissingFolderError(native))
		return VE_OK;
	return WrapFileError(native, inFolder.GetPath(), VE_FILE_CANNOT_OPEN);
}

bool XMacFSObjectIterator::GetNextPath(VFilePath& outPath, void**, char* outPosixPath, size_t inSize)
{
	if (fDirectory == nullptr)
		return false;
	const bool invisibles = (fOptions & FSIteratorOptions_Invisibles) != 0;
	const bool resolveLinks = (fOptions & FSIteratorOptions_ResolveLinks) != 0;
	const size_t folderLength = strlen(fFolderPath);
	const bool folderEndsWithSlash = folderLength > 0 && fFolderPath[folderLength - 1] == '/';
	for (;;)
	{
		// Each iterator owns its stream, so readdir is safe here (readdir_r is deprecated).
		fError = TakeFault(FaultPoint::ReadFolder, fFolderPath);
		if (fError != 0)
			return _End();
		// readdir returns null both at the end and on failure; only errno, cleared beforehand,
		// tells the two apart.
		errno = 0;
		struct dirent* entry = readdir(static_cast<DIR*>(fDirectory));
		if (entry == nullptr)
		{
			fError = errno;
			return _End();
		}
		const char* name = entry->d_name;
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;
		unsigned char type = entry->d_type;
		// Sockets, pipes and devices are dropped here; DT_UNKNOWN, which some file systems give,
		// is settled by lstat below.
		if (type != DT_UNKNOWN && type != DT_DIR && type != DT_REG && type != DT_LNK)
			continue;
		std::string path(fFolderPath, folderLength);
		if (!folderEndsWithSlash)
			path.push_back('/');
		path.append(name);
		if (path.size() + 1 > inSize)
			continue;
		bool hasType = true;
		struct stat info;
		if (type == DT_UNKNOWN)
		{
			if (lstat(path.c_str(), &info) != 0)
			{
				// An entry that lstat cannot read is kept only when invisible items are wanted,
				// and then counts as a file.
				if (!invisibles)
					continue;
				hasType = false;
			}
			else if (S_ISDIR(info.st_mode))
				type = DT_DIR;
			else if (S_ISREG(info.st_mode))
				type = DT_REG;
			else if (S_ISLNK(info.st_mode))
				type = DT_LNK;
			else
				continue;
		}
		// Without the resolve option a link stays DT_LNK and passes below as a file, even when it
		// leads to a folder.
		if (resolveLinks && hasType && type == DT_LNK)
		{
			// The link's own name must be tested now, because path becomes the target's and the
			// later test sees only that.
			if (!invisibles && name[0] == '.')
				continue;
			char target[kPathBufferSize];
			if (realpath(path.c_str(), target) == nullptr)
				continue; // dangling
			if (lstat(target, &info) != 0)
				continue;
			if (S_ISDIR(info.st_mode))
				type = DT_DIR;
			else if (S_ISREG(info.st_mode))
				type = DT_REG;
			else
				continue;
			// The item is now the target itself, so it may lie outside the walked folder, and two
			// links to one target give it twice.
			path = target;
			if (path.size() + 1 > inSize)
				continue;
		}
		if (!invisibles && XMacFile::PosixNameBeginsWithDot(path.c_str()))
			continue;
		const bool isFolder = hasType && type == DT_DIR;
		if (isFolder ? (fOptions & FSIteratorOptions_Folders) == 0 : (fOptions & FSIteratorOptions_Files) == 0)
			continue;
		VString native;
		if (!XMacFile::PosixFullPathToHFS(path.c_str(), false, native))
			continue;
		if (isFolder && (native.IsEmpty() || native.GetUniChar(native.GetLength()) != ':'))
			native.AppendUniChar(':');
		if (!outPath.FromFullPath(native, FilePathStyle_Native))
			continue;
		if (fFileSystem != nullptr && !outPath.IsChildOf(fFileSystem->GetRoot()))
			continue;
		memcpy(outPosixPath, path.c_str(), path.size() + 1);
		// The added slash needs one byte more than the length test above asked for; without room
		// the path goes out without it.
		if (isFolder && path.back() != '/' && path.size() + 2 <= inSize)
		{
			outPosixPath[path.size()] = '/';
			outPosixPath[path.size() + 1] = 0;
		}
		return true;
	}
}

namespace {

// The real path of a path that may not exist yet: its nearest existing ancestor resolved, with
// the missing components after it as they are given. False when not even "/" resolves.
bool RealPathOfNearestAncestor(const char* inPath, std::string& outReal)
{
	std::string path(inPath);
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	char real[kPathBufferSize];
	std::string rest;
	// For "/a/new/x" where only "/a" exists, rest grows to "/x" and then "/new/x" while path
	// shrinks to "/a".
	while (realpath(path.c_str(), real) == nullptr)
	{
		const size_t slash = path.find_last_of('/');
		if (slash == std::string::npos || path.size() <= 1)
			return false;
		rest.insert(0, path.substr(slash));
		// The root's own slash is kept, so that "/" is the last path tried.
		path.erase(slash == 0 ? 1 : slash);
	}
	outReal.assign(real);
	if (outReal.size() > 1 && !rest.empty())
		outReal += rest;
	else if (!rest.empty())
		outReal = rest;
	return true;
}

} // namespace

bool XMacFSObjectIterator::IsSameOrInsideRealPath(const char* inFolder, const char* inCandidate)
{
	if (inFolder == nullptr || inCandidate == nullptr)
		return false;
	// Both may not exist yet (a file system whose root is still to be made): each is resolved
	// through its nearest existing ancestor, so a link on the way is followed on both sides.
	std::string base;
	std::string resolved;
	if (!RealPathOfNearestAncestor(inFolder, base) || !RealPathOfNearestAncestor(inCandidate, resolved))
		return false;
	if (resolved == base)
		return true;
	// The closing slash keeps "/a/bc" from counting as inside "/a/b".
	if (base.back() != '/')
		base.push_back('/');
	return resolved.compare(0, base.size(), base) == 0;
}

VFile* XMacFileIterator::Next()
{
	VFilePath path;
	char posix[kPathBufferSize];
	if (!GetNextPath(path, nullptr, posix, sizeof(posix)))
		return nullptr;
	return new VFile(posix, path, fFileSystem);
}

VFolder* XMacFolderIterator::Next()
{
	VFilePath path;
	char posix[kPathBufferSize];
	if (!GetNextPath(path, nullptr, posix, sizeof(posix)))
		return nullptr;
	return new VFolder(posix, path, fFileSystem);
}

} // namespace plim
