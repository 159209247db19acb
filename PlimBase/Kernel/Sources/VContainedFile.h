#pragma once
// A file named by a relative path beneath a folder, for writing inside a folder that must not be
// left: every component below the folder is reached without following a symbolic link, and one
// that is met refuses the operation with a file error ('POSX' ELOOP). The file is read only when
// it is a regular file, opened without blocking, so a FIFO or a device never holds the caller up.
// It is an `IFile`, so the JSON and XML layers read and write it as they would a `VFile`. Names
// are matched ignoring case where the exact spelling is missing, as the file layer does.

#include "IFileSystemObject.h"
#include "VFilePath.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class VFolder;

class VContainedFile : public VObject, public IFile
{
public:
	// inRelativePath: POSIX text below inFolder ("Contents/Info.plist"); ".." is refused. With
	// inFollowLastLink, a link as the file itself is followed (the components above it still
	// are not), for a file that is only read.
	VContainedFile(const VFilePath& inFolder, const VString& inRelativePath, bool inFollowLastLink = false);
	VContainedFile(const VContainedFile&) = delete;
	VContainedFile& operator=(const VContainedFile&) = delete;

	// GetContent refuses a larger file (default 64 MiB).
	void SetMaxContentSize(int64 inSize) { fMaxContentSize = inSize; }

	// The permission bits of the regular file.
	VError SetPermissions(uint16 inMode) const;
	// Creates the missing folders of inRelativePath beneath inFolder (mode 0755 less the umask),
	// none through a link.
	static VError CreateFolders(const VFilePath& inFolder, const VString& inRelativePath);

	VFilePath GetPath() const override { return fPath; }
	VFileSystem* GetFileSystem() const override { return nullptr; }
	void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const override;
	VString GetPathWithFileSystem() const override;
	IFolder* RetainParentFolder(bool inSandboxed = false) const override;
	// True when an item of the name is reached without a link above it (any kind, a link too).
	bool Exists() const override;
	VError GetTimeAttributes(VTime* outLastModification, VTime* outCreation, VTime* outLastAccess) const override;

	VError GetContent(VMemoryBuffer<>& outContent) const override;
	// Replaces the content whole through a new sibling renamed over the file; the file's folder
	// must exist. An existing file keeps its mode; a link in its place is refused and kept.
	VError SetContent(const void* inData, size_t inSize) const override;
	// Removes the regular file; a link is refused.
	VError Delete() const override;
	bool IsWritable() const override;
	VError GetSize(int64* outSize) const override;

protected:
	~VContainedFile() override = default;

private:
	// Opens the folder holding the file; outName is the file's name as found.
	int _OpenParent(bool inCreate, int& outFolder, std::string& outName, std::string& outPosix) const;

	VFilePath fFolder;
	VString fRelativePath;
	VFilePath fPath;
	bool fFollowLastLink;
	int64 fMaxContentSize = 64 * 1024 * 1024;
};

} // namespace plim
