/*
 * Reaches a file through its folder instead of handing the whole path to the system. Operations
 * that touch the item first call _OpenParent, which resolves spelling, walks to the parent folder
 * and yields an open descriptor plus the last name; the matching "At" function then works on that
 * pair. Nothing is cached between calls: the walk is repeated each time and the descriptor closed
 * before returning. Errno values become file errors in Wrap, while fPath serves for reports, path
 * queries and the calls left to VFile.
 */
#include "VContainedFile.h"

#include <cstring>

#include "ContainedPath.h"
#include "FileSystemOps.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VFileError.h"
#include "VFolder.h"
#include "XMacFile.h"

namespace plim
{

namespace
{

// The folder's POSIX text and the components below it, each spelled as found where the exact
// spelling is missing.
void ResolveBeneath(const VFilePath& inFolder, const VString& inRelativePath, std::string& outFolder,
					std::vector<std::string>& outComponents)
{
	VString posix;
	inFolder.GetPosixPath(posix);
	outFolder = ToUTF8(posix);
	// The trailing slash makes the prefix test below stop at a component boundary: "/a/App/" is no
	// prefix of "/a/Application/x".
	if (outFolder.empty() || outFolder.back() != '/')
		outFolder.push_back('/');
	std::string relative = ToUTF8(inRelativePath);
	std::string full = outFolder + relative;
	ResolvePathCase(outFolder);
	ResolvePathCase(full);
	// The folder's length is cut off only if both resolved texts still agree on it; otherwise the
	// caller's own spelling is split.
	if (full.compare(0, outFolder.size(), outFolder) == 0)
		relative = full.substr(outFolder.size());
	outComponents.clear();
	for (size_t start = 0; start <= relative.size();)
	{
		size_t slash = relative.find('/', start);
		if (slash == std::string::npos)
			slash = relative.size();
		// Empty pieces are skipped, so "Contents//Info.plist" gives "Contents" and "Info.plist".
		// An empty relative path gives no components at all.
		if (slash > start)
			outComponents.push_back(relative.substr(start, slash - start));
		start = slash + 1;
	}
}

// The walk's failure as a file error of the operation about the path.
VError Wrap(int inErrno, const VFilePath& inPath, VError inOperation)
{
	// Callers pass 0 through here after a success too, and IsWritable counts on that coming back
	// as VE_OK.
	return WrapFileError(MakePosixError(inErrno), inPath, inOperation);
}

} // namespace

VContainedFile::VContainedFile(const VFilePath& inFolder, const VString& inRelativePath, bool inFollowLastLink)
	: fFolder(inFolder), fRelativePath(inRelativePath), fFollowLastLink(inFollowLastLink)
{
	fPath.FromRelativePath(inFolder, inRelativePath, FilePathStyle_Posix);
}

int VContainedFile::_OpenParent(bool inCreate, int& outFolder, std::string& outName, std::string& outPosix) const
{
	outFolder = -1;
	std::string folder;
	std::vector<std::string> components;
	ResolveBeneath(fFolder, fRelativePath, folder, components);
	// Without a last component there is no file to name, as with an empty relative path or "/".
	if (components.empty())
		return EINVAL;
	outName = components.back();
	components.pop_back();
	outPosix = folder;
	for (const std::string& component : components)
		outPosix += component + "/";
	outPosix += outName;
	int base = -1;
	int error = OpenWalkFolder(folder, base);
	if (error != 0)
		return error;
	error = OpenFolderBeneath(base, folder, components, inCreate, outFolder);
	// The base is closed on success and failure alike; callers own only outFolder, and they close
	// it only when the result is 0.
	CloseWalkFolder(base);
	return error;
}

VError VContainedFile::CreateFolders(const VFilePath& inFolder, const VString& inRelativePath)
{
	std::string folder;
	std::vector<std::string> components;
	// Unlike _OpenParent, the last component stays in the list, so it becomes a folder as well:
	// "a/b" creates both a and b.
	ResolveBeneath(inFolder, inRelativePath, folder, components);
	VFilePath path;
	path.FromRelativePath(inFolder, inRelativePath, FilePathStyle_Posix);
	int base = -1;
	int error = OpenWalkFolder(folder, base);
	if (error == 0)
	{
		int created = -1;
		error = OpenFolderBeneath(base, folder, components, true, created);
		CloseWalkFolder(created);
		CloseWalkFolder(base);
	}
	return Wrap(error, path, VE_FOLDER_CANNOT_CREATE);
}

void VContainedFile::GetPlatformPath(VString& outPath, FilePathStyle inStyle) const
{
	if (inStyle == FilePathStyle_Native)
		outPath = fPath.GetPath();
	else if (inStyle == FilePathStyle_Posix)
		fPath.GetPosixPath(outPath);
	else
		outPath.Clear();
}

VString VContainedFile::GetPathWithFileSystem() const
{
	VString result;
	GetPlatformPath(result, FilePathStyle_Posix);
	return result;
}

IFolder* VContainedFile::RetainParentFolder(bool) const
{
	VFilePath parent;
	if (!fPath.GetParent(parent))
		return nullptr;
	// The new folder object goes to the caller, who must release it.
	return new VFolder(parent);
}

bool VContainedFile::Exists() const
{
	int folder = -1;
	std::string name, posix;
	// A parent that cannot be reached counts as absent, so false does not tell a missing file from
	// a refused walk.
	if (_OpenParent(false, folder, name, posix) != 0)
		return false;
	bool exists = false;
	EntryExistsAt(folder, name, exists);
	CloseWalkFolder(folder);
	return exists;
}

VError VContainedFile::GetTimeAttributes(VTime* outLastModification, VTime* outCreation, VTime* outLastAccess) const
{
	// Only read: the file layer's own query of the same path.
	VRefPtr<VFile> file(new VFile(fPath), true);
	return file->GetTimeAttributes(outLastModification, outCreation, outLastAccess);
}

VError VContainedFile::GetContent(VMemoryBuffer<>& outContent) const
{
	// Cleared first, so a failed read leaves no old content behind; an empty file succeeds with
	// the buffer still empty.
	outContent.Clear();
	int folder = -1;
	std::string name, posix, bytes;
	int error = _OpenParent(false, folder, name, posix);
	if (error == 0)
	{
		error = ReadRegularFileAt(folder, name, fFollowLastLink, fMaxContentSize, bytes);
		CloseWalkFolder(folder);
	}
	if (error == 0 && !bytes.empty())
	{
		if (!outContent.SetSize(bytes.size()))
			return ThrowFileError(fPath, VE_MEMORY_FULL);
		std::memcpy(outContent.GetDataPtr(), bytes.data(), bytes.size());
	}
	return Wrap(error, fPath, VE_FILE_CANNOT_OPEN);
}

VError VContainedFile::SetContent(const void* inData, size_t inSize) const
{
	int folder = -1;
	std::string name, posix;
	int error = _OpenParent(false, folder, name, posix);
	if (error == 0)
	{
		error = WriteFileAt(folder, name, posix, inData, inSize);
		CloseWalkFolder(folder);
	}
	return Wrap(error, fPath, VE_FILE_CANNOT_CREATE);
}

VError VContainedFile::Delete() const
{
	int folder = -1;
	std::string name, posix;
	int error = _OpenParent(false, folder, name, posix);
	if (error == 0)
	{
		error = RemoveRegularFileAt(folder, name, posix);
		CloseWalkFolder(folder);
	}
	return Wrap(error, fPath, VE_FILE_CANNOT_DELETE);
}

VError VContainedFile::SetPermissions(uint16 inMode) const
{
	int folder = -1;
	std::string name, posix;
	int error = _OpenParent(false, folder, name, posix);
	if (error == 0)
	{
		error = SetRegularFileModeAt(folder, name, posix, inMode);
		CloseWalkFolder(folder);
	}
	return Wrap(error, fPath, VE_FILE_CANNOT_SET_ATTRIBUTES);
}

bool VContainedFile::IsWritable() const
{
	int64 size = 0;
	{
		// Failure here is just the answer false, so the size query gets an error context of its
		// own that ends with this block. The size itself is not used.
		StErrorContextInstaller quiet(false, true);
		if (GetSize(&size) != VE_OK)
			return false;
	}
	VRefPtr<VFile> file(new VFile(fPath), true);
	return file->IsWritable();
}

VError VContainedFile::GetSize(int64* outSize) const
{
	int folder = -1;
	std::string name, posix;
	int64_t size = 0;
	int error = _OpenParent(false, folder, name, posix);
	if (error == 0)
	{
		error = GetRegularFileSizeAt(folder, name, fFollowLastLink, size);
		CloseWalkFolder(folder);
	}
	// The caller may pass null, and reads 0 after any failure.
	if (outSize != nullptr)
		*outSize = error == 0 ? size : 0;
	return Wrap(error, fPath, VE_FILE_CANNOT_GET_ATTRIBUTES);
}

} // namespace plim
