#pragma once
// `VFile` is the immutable, reference-counted handle of one file: a native path, an optional
// named file system and the platform part `XMacFile`. It does not open the file by itself; it
// names it and offers every operation on it (open, create, copy, move, rename, exchange, delete,
// trash, attributes, links, kinds, whole content), turning native failures into file errors.

#include <atomic>

#include "IFileSystemObject.h"
#include "VFileError.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "XMacFile.h"

namespace plim
{

class VFileDesc;
class VFileKind;
class VFileSystem;
class VURL;
class VTime;

// The volume figures a file caches for GetVolumeFreeSpace.
class VVolumeInfo : public VObject, public IRefCountable
{
public:
	VVolumeInfo(uint32 inTime, bool inWithQuotas, int64 inFree, int64 inTotal)
	    : fTime(inTime), fWithQuotas(inWithQuotas), fFree(inFree), fTotal(inTotal)
	{
	}
	uint32 fTime;
	bool fWithQuotas;
	int64 fFree;
	int64 fTotal;
};

class VFile : public VObject, public IFile
{
public:
	VFile(const VFile& inOther);
	explicit VFile(const VURL& inURL);
	VFile(const VString& inFullPath, FilePathStyle inStyle = FilePathStyle_Native);
	explicit VFile(const VFilePath& inPath, VFileSystem* inFileSystem = nullptr);
	VFile(const VFolder& inFolder, const VString& inRelative, FilePathStyle inStyle = FilePathStyle_Native);
	VFile(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle);
	// Used by the iterators: the platform part takes the POSIX path already known.
	VFile(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem);
	VFile& operator=(const VFile&) = delete;

	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	using VObject::DebugDump;

	// Queries.
	VFilePath GetPath() const override { return fPath; }
	const VFilePath& GetPathRef() const { return fPath; }
	VFileSystem* GetFileSystem() const override { return fFileSystem; }
	void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const override;
	VString GetPathWithFileSystem() const override;
	bool Exists() const override;
	VFolder* RetainParentFolder(bool inSandboxed = false) const override;
	bool IsSameFile(const VFile* inOther) const;
	bool ConformsTo(const VFileKind& inKind) const;
	bool ConformsTo(const VString& inKindID) const;
	bool IsAliasFile() const { return fImpl.IsAliasFile(); }
	bool HasResourceFork() const { return fImpl.HasResourceFork(); }
	bool MAC_IsSymbolicLink() const { return fImpl.IsSymbolicLink(); }
	bool MAC_IsWritableByAll() const { return fImpl.IsWritableByAll(); }
	VError GetURL(VString& outURL, bool inEncoded) const;
	VError GetRelativeURL(VFolder* inBase, VString& outURL, bool inEncoded) const;

	// Operations that wrap native failures into file errors.
	VError Open(FileAccess inAccess, VFileDesc** outDesc, FileOpenOptions inOptions = 0) const;
	VError Create(FileOpenOptions inOptions = 0) const;
	VError CopyTo(const VFilePath& inDestination, VFile** outFile, FileCopyOptions inOptions = 0) const;
	VError CopyTo(const VFile& inDestination, FileCopyOptions inOptions = 0) const;
	VError CopyTo(const VFolder& inDestination, VFile** outFile, FileCopyOptions inOptions = 0) const;
	VError CopyFrom(const VFile& inSource, FileCopyOptions inOptions = 0) const;
	VError Move(const VFilePath& inDestination, VFile** outFile, FileCopyOptions inOptions = 0) const;
	VError Move(const VFile& inDestination, FileCopyOptions inOptions = 0) const;
	VError Move(const VFolder& inDestination, VFile** outFile, FileCopyOptions inOptions = 0) const;
	VError Rename(const VString& inNewName, VFile** outFile) const;
	VError Exchange(const VFile& inOther) const;
	VError Delete() const override;
	VError MoveToTrash() const;
	VError GetSize(int64* outSize) const override;
	VError GetResourceForkSize(int64* outSize) const;
	VError GetTimeAttributes(VTime* outLastModification, VTime* outCreation, VTime* outLastAccess) const override;
	VError SetTimeAttributes(const VTime* inLastModification, const VTime* inCreation, const VTime* inLastAccess) const;
	VError GetFileAttributes(uint32& outAttributes) const;
	VError SetFileAttributes(uint32 inAttributes) const;
	VError GetVolumeFreeSpace(int64* outFree, int64* outTotal = nullptr, bool inWithQuotas = true,
							  uint32 inAllowedCacheDelay = 0, const VFileDesc* inDesc = nullptr) const;
	bool RevealInFinder() const;
	VError ResolveAlias(VFilePath& outTarget) const;
	VError CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const;
	VError MAC_GetKind(uint32* outType) const;
	VError MAC_GetCreator(uint32* outCreator) const;
	VError MAC_SetKind(uint32 inType) const;
	VError Mac_GetOwner(uint32& outUser, uint32& outGroup) const;
	VError MAC_MakeWritableByAll() const;
	VError MAC_SetPermissions(uint16 inMode) const;
	VError MAC_GetPermissions(uint16* outMode) const;

	// Platform results handed back unchanged.
	VError MAC_SetCreator(uint32 inCreator) const { return fImpl.SetCreator(inCreator); }
	VError MAC_SetExtensionVisible(bool inVisible) const { return fImpl.SetExtensionVisible(inVisible); }
	VError Unlock() const { return fImpl.Unlock(); }
	VError MAC_CreateSymbolicLink(const VFilePath& inTarget, bool inRelative) const;

	// Whole content.
	VError GetContent(VMemoryBuffer<>& outContent) const override;
	// Writes a temporary sibling, syncs it and renames it over the file, so a failure leaves the
	// old content whole.
	VError SetContent(const void* inData, size_t inSize) const override;
	bool IsWritable() const override;

	// Aliases and temporary files.
	static VError ResolveAliasFile(VFile** ioFile, bool inDeleteInvalidAlias);
	static VError ResolveAliasFile(VRefPtr<VFile>& ioFile, bool inDeleteInvalidAlias);
	static VFile* CreateAndResolveAlias(const VFolder& inFolder, const VString& inRelativePath, FilePathStyle inStyle);
	static VFile* CreateTemporaryFile();

	static bool Init() { return true; }
	static void DeInit() {}

	const XMacFile& GetImpl() const { return fImpl; }

protected:
	~VFile() override;

private:
	VError _Wrap(VError inResult, VError inOperation,
				 const std::function<void(VFileError&)>& inParams = nullptr) const;
	VError _CopyToPath(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
					   FileCopyOptions inOptions, const VFile* inErrorFile) const;
	VError _MoveToPath(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
					   FileCopyOptions inOptions) const;

	XMacFile fImpl;
	VFilePath fPath;
	VFileSystem* fFileSystem;
	mutable std::atomic<VVolumeInfo*> fVolumeInfo;
};

} // namespace plim
