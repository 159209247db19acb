#pragma once
// The platform half of a file object: each `VFile` holds one and forwards to it every operation
// that touches the disk. It keeps the file's POSIX path (UTF-8, computed once) and does the work
// with the Linux file layer of PlimBase/Platform. Its static operations also carry the
// conversions between native colon paths and POSIX paths for the whole system.
// Failures come back as 'POSX' << 32 | errno (0 is success); `VFile` wraps them in file errors.
// Resource forks and type/creator codes do not exist on Linux: the resource-fork path never
// opens, its size is 0, and kinds and creators read as 0 and are never stored.

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class VFile;
class VFolder;
class VFileDesc;
class VFileKind;
class VFilePath;
class VFileSystem;
class VTime;

// The access of an open.
enum FileAccess
{
	FileAccess_Read = 0,
	FileAccess_ReadWrite = 1,           // with an exclusive lock
	FileAccess_ReadWriteShared = 2,     // with a shared lock
	FileAccess_ReadWriteOrRead = 3      // read-write with an exclusive lock, else read only
};

// The option bits of an open and of Create.
enum
{
	FileOpenOptions_None = 0,
	FileOpenOptions_ResourceFork = 1,
	FileOpenOptions_Create = 2,
	FileOpenOptions_Overwrite = 4,
	FileOpenOptions_ReadAhead = 8,
	FileOpenOptions_NoCache = 0x20,
	FileOpenOptions_WriteThrough = 0x40,
	FileOpenOptions_FollowLinks = 0x80
};
using FileOpenOptions = unsigned;

// The option bits of copies.
enum
{
	FileCopyOptions_None = 0,
	FileCopyOptions_Overwrite = 4,
	FileCopyOptions_ContinueOnError = 8,
	FileCopyOptions_SkipInvisibles = 0x10
};
using FileCopyOptions = unsigned;

// The attribute bits of Get/SetFileAttributes.
enum
{
	FileAttributeFlags_Locked = 1,
	FileAttributeFlags_Invisible = 2
};
using FileAttributeFlags = unsigned;

class XMacFile : public VObject
{
public:
	XMacFile();
	// Copies the POSIX path (null leaves it unset).
	explicit XMacFile(const char* inPosixPath);
	~XMacFile() override;
	XMacFile(const XMacFile&) = delete;
	XMacFile& operator=(const XMacFile&) = delete;

	// Binds the owner and computes the POSIX path from its path when none is set yet.
	void Init(VFile* inOwner);
	const char* GetPosixPathCString() const { return fPosixPath; }

	// Path conversions.
	// A POSIX full path to native; a text that does not begin with '/' is taken from the working
	// folder at the call. False when no ancestor converts or the working folder cannot be named.
	static bool PosixFullPathToHFS(const char* inPosixPath, bool inResolve, VString& outNative);
	// Native full path to POSIX; an existing item found under another letter case is given with
	// its spelling on disk (see IsCaseInsensitiveLookupOn). True when the volume is mounted.
	static bool HFSFullPathToPosix(const VString& inNative, VString& outPosix);
	// A new zero-terminated UTF-8 string from the memory manager; free it with FreePosixPath.
	static char* AllocatePosixPathFromString(const VString& inText);
	static char* AllocatePosixPathFromFilePath(const VFilePath& inPath);
	static void FreePosixPath(char* inPath);
	static void GetFilePathFromPosixPath(const char* inPosixPath, bool inIsFolder, VFilePath& outPath);
	static bool PosixNameBeginsWithDot(const char* inPosixPath);
	// The name of the volume mounted exactly at the path (no cache).
	static bool GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize);
	// Whether native paths find items ignoring case (PLIM_CASE_SENSITIVE unset or 0).
	static bool IsCaseInsensitiveLookupOn();
	// Whether two texts are equal ignoring case, as the lookup compares names (full case
	// folding, nothing else ignored), decided on their code units: a surrogate without its pair
	// has no case and is compared unit for unit.
	static bool EqualNamesIgnoringCase(const VString& inA, const VString& inB);

	// Paths, creating, opening.
	VError GetPosixPath(VString& outPath) const;
	VError Create(FileOpenOptions inOptions) const;
	// Returns 0 or a raw errno (a lock held elsewhere gives EACCES) and the descriptor or -1.
	int _Open(FileAccess inAccess, FileOpenOptions inOptions, int* outDescriptor) const;
	VError Open(FileAccess inAccess, FileOpenOptions inOptions, VFileDesc** outDesc) const;
	// A C-heap string (free with free()): the POSIX path and "/..namedfork/rsrc".
	char* AllocResourceForkPath() const;

	// Transfers.
	VError Exchange(const VFile& inOther) const;
	VError Copy(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile, FileCopyOptions inOptions) const;
	// Across file systems a copy then a delete, which keeps every entry (fifos, sockets and devices
	// made anew) or fails before it deletes anything.
	VError Move(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile, FileCopyOptions inOptions) const;
	// Never replaces an existing item: POSX 17.
	static VError RenamePath(const char* inFrom, const VFilePath& inTo);
	// A rename that may replace the target (atomically, over a file or an empty folder).
	static VError ReplacePath(const char* inFrom, const char* inTo);
	// Swaps the two items (files or folders) in one step.
	static VError ExchangePaths(const char* inA, const char* inB);
	// A test may make the next rename, exchange or move of the process fail once with the errno.
	static void SetRenameFaultOnceForTest(int inErrno);
	VError Rename(const VString& inNewName, VFile** outFile) const;
	VError Delete() const;
	VError MoveToTrash() const;
	bool Exists() const;
	VError RevealInFinder() const;
	VError GetSize(long long* outSize) const;
	static VError GetVolumeFreeSpace(const char* inPath, long long* outFree, long long* outTotal, bool inForUser,
									 const VFileDesc* inDesc);
	VError GetVolumeFreeSpace(long long* outFree, long long* outTotal, bool inForUser, const VFileDesc* inDesc) const;

	// Times: modification, creation (birth), last access; null skips one.
	static VError GetTimeAttributes(const char* inPath, bool inFollowLinks, VTime* outModified, VTime* outCreated,
									VTime* outAccessed);
	VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const;
	static VError SetTimeAttributes(const char* inPath, const VTime* inModified, const VTime* inCreated,
									const VTime* inAccessed);
	VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;

	// Locked and invisible.
	static VError GetPathAttributes(const char* inPath, bool inFollowLinks, unsigned& outAttributes);
	VError GetFileAttributes(unsigned& outAttributes) const;
	static VError SetPathAttributes(const char* inPath, bool inFollowLinks, unsigned inAttributes);
	VError SetFileAttributes(unsigned inAttributes) const;

	// Access and ownership.
	static VError GetEffectivePermission(const char* inPath, unsigned& outPermission);
	static VError UnlockPath(const char* inPath);
	VError Unlock() const;
	// The permission bits (0777) of a path, 0 when it cannot be read; links are followed or not.
	static VError GetPathPermissions(const char* inPath, bool inFollowLinks, unsigned short* outMode);
	VError GetPermissions(unsigned short* outMode) const;
	VError SetPermissions(unsigned short inMode) const;
	VError MakeWritableByAll() const;
	bool IsWritableByAll() const;
	VError GetOwner(unsigned& outUser, unsigned& outGroup) const;

	// Links and aliases (an alias is a symbolic link here).
	bool IsSymbolicLink() const;
	VError ReadSymbolicLink(VString& outTarget) const;
	VError CreateSymbolicLink(const VFilePath& inTarget, bool inAbsolute) const;
	bool IsAliasFile() const;
	VError ResolveAlias(VFilePath& outTarget) const;
	VError CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const;

	// Resource fork, codes, Finder extras: not available on Linux.
	VError GetResourceForkSize(long long* outSize) const;
	bool HasResourceFork() const;
	VError GetKind(unsigned* outKind) const;
	VError GetCreator(unsigned* outCreator) const;
	VError SetKind(unsigned inKind) const;
	VError SetCreator(unsigned inCreator) const;
	VError SetExtensionVisible(bool inVisible) const;
	void SetFinderComment(VString& ioComment) const;
	void GetFinderComment(VString& outComment) const;

	// Type identifiers: Linux has no type database, so files have none and no public kind is
	// made; conformance is decided by extension.
	VError GetUTIString(VString& outUTI) const;
	static VFileKind* CreatePublicFileKind(const VString& inUTI);
	static VFileKind* CreatePublicFileKindFromOsKind(const VString& inOsKind);
	static VFileKind* CreatePublicFileKindFromExtension(const VString& inExtension);
	VError ConformsTo(const VFileKind& inKind, bool* outConforms) const;
	static bool IsFileKindConformsTo(const VFileKind& inKind, const VFileKind& inParent);

private:
	VError _CopyOrMove(bool inCopy, const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
					   FileCopyOptions inOptions) const;

	VFile* fOwner;
	char* fPosixPath;
};

// 'POSX' << 32 | errno, 0 for 0.
constexpr VError MakePosixError(int inErrno)
{
	return inErrno == 0 ? VE_OK : MakeVError(FourCC("POSX"), inErrno);
}

// Runs the job on a worker thread while the calling fibre waits on a sync event, so the other
// fibres go on; on a thread task (or without a task manager) it runs right here.
int RunOutsideFiber(int (*inJob)(void*), void* inContext);

} // namespace plim
