#pragma once
// `VFolder` is the reference-counted handle of one folder location: a folder path, an optional
// named file system that confines it, and the platform part `XMacFolder` that does the work. It
// creates (also with all parents), lists, empties, deletes, trashes, renames, moves and copies
// folders, and hands out folders and files relative to it. Native failures become file errors.

#include <vector>

#include "IFileSystemObject.h"
#include "VFilePath.h"
#include "XMacFolder.h"

namespace plim
{

class VFile;
class VFileSystem;
class VTime;

class VFolder : public VObject, public IFolder
{
public:
	VFolder(const VFilePath& inPath, VFileSystem* inFileSystem = nullptr);
	VFolder(const VFolder& inOther);
	VFolder(const VString& inFullPath, FilePathStyle inStyle);
	VFolder(const VFolder& inParent, const VString& inRelative, FilePathStyle inStyle);
	// Used by the iterators: the platform part takes the POSIX path already known.
	VFolder(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem);
	VFolder& operator=(const VFolder&) = delete;

	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	using VObject::DebugDump;

	// Queries.
	bool Exists() const override;
	bool IsEmpty() const;
	VFilePath GetPath() const override { return fPath; }
	const VFilePath& GetPathRef() const { return fPath; }
	void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const override;
	VString GetPathWithFileSystem() const override;
	VFileSystem* GetFileSystem() const override { return fFileSystem; }
	// Appends the visible files, then the visible subfolders (links not resolved). A missing
	// folder adds nothing and answers 0; one that cannot be read (or whose reading stops half
	// way) adds nothing and answers its error, pushed.
	VError GetContents(std::vector<VRefPtr<VFile>>* outFiles, std::vector<VRefPtr<VFolder>>* outFolders) const;
	VError GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders) const override;
	VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const override;
	VError GetVolumeCapacity(int64* outTotal) const;
	VError GetVolumeFreeSpace(int64* outFree, bool inWithQuotas = true) const;
	VError GetFolderAttributes(unsigned& outAttributes) const;
	VError IsHidden(bool& outHidden) const;
	// Writable by others (the 0002 bit), as for files.
	bool IsWritableByAll() const;
	bool MAC_IsPackage() const;
	VError MAC_GetPermissions(unsigned short* outMode) const;
	VError Mac_GetOwner(unsigned& outUser, unsigned& outGroup) const;
	VError GetURL(VString& outURL, bool inEncoded) const;
	VError GetRelativeURL(VFolder* inBase, VString& outURL, bool inEncoded) const;

	// Related objects (new references or null).
	VFolder* RetainParentFolder(bool inInsideFileSystem = false) const override;
	VFolder* RetainRelativeFolder(const VString& inRelative, FilePathStyle inStyle,
								  VFileSystem* inFileSystem = nullptr) const override;
	VFile* RetainRelativeFile(const VString& inRelative, FilePathStyle inStyle) const;
	IFile* _RetainRelativeIFile(const VString& inRelative, FilePathStyle inStyle) const override;
	static VFolder* RetainSystemFolder(ESystemFolderKind inKind, bool inCreate);
	static VFolder* CreateAndResolveAlias(const VFolder& inParent, const VString& inName);

	// Changes.
	VError Create() const;
	VError CreateRecursive(bool inMakeWritableByAll = false) const;
	VError MakeWritableByAll() const;
	VError MAC_SetPermissions(unsigned short inMode) const;
	VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;
	VError SetFolderAttributes(unsigned inAttributes) const;
	VError DeleteContents(bool inWithSubfolders) const;
	VError Delete(bool inWithContents) const;
	VError DeleteForced() const;
	// outTrashed (when given) receives the folder's path in the Trash; it is left empty when the
	// folder did not exist or did not go.
	VError MoveToTrash(VFilePath* outTrashed = nullptr) const;
	VError Rename(const VString& inNewName, VFolder** outRenamed) const;
	VError Move(VFolder& inDestination, VFolder** outMoved) const;
	VError Move(VFolder& inDestination, const VString& inNewName, VFolder** outMoved) const;
	VError CopyTo(VFolder& inDestination, VFolder** outCopy, unsigned inOptions = 0) const;
	VError CopyTo(VFolder& inDestination, const VString& inName, VFolder** outCopy, unsigned inOptions = 0) const;
	VError CopyContentsTo(VFolder& inDestination, unsigned inOptions = 0) const;
	bool RevealInFinder(bool inShowContents = false) const;
	static VError ResolveAliasFolder(VFolder** ioFolder, bool inDeleteBrokenAlias);

	const XMacFolder& GetImpl() const { return fImpl; }

protected:
	~VFolder() override;

private:
	VError _Wrap(VError inResult, VError inOperation) const;
	VError _CheckCopyDestination(const VFolder& inDestination) const;

	XMacFolder fImpl;
	VFilePath fPath;
	VFileSystem* fFileSystem;
};

} // namespace plim
