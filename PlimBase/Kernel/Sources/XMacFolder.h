#pragma once
// The platform half of a folder object: each `VFolder` holds one and forwards to it every
// operation that touches the disk. It keeps the folder's POSIX path (UTF-8, computed once, ending
// with '/') and works over the Linux file layer: our own copy engine for whole-folder copies,
// merge copies and moves (run on a worker thread while a calling fibre waits), the freedesktop Trash, the forced
// delete that never follows links nor enters another mount, and the XDG standard folders.
// Failures come back as 'POSX' << 32 | errno; `VFolder` wraps them in file errors.

#include <string>
#include <vector>

#include "PlimTypes.h"
#include "VFilePath.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class VFolder;
class VTime;

enum ESystemFolderKind
{
	ESystemFolderKind_ExecutableFolder = 0,
	ESystemFolderKind_UserDocuments = 1,
	ESystemFolderKind_Temporary = 2,
	ESystemFolderKind_CommonAppSupport = 4,
	ESystemFolderKind_UserAppSupport = 5,
	ESystemFolderKind_CommonAppData = 6,
	ESystemFolderKind_UserAppData = 7,
	ESystemFolderKind_UserDesktop = 8,
	ESystemFolderKind_Applications = 9,
	ESystemFolderKind_CommonCaches = 10,
	ESystemFolderKind_UserCaches = 11,
	ESystemFolderKind_UserLibrary = 12
};

// What a whole-folder copy does below its start; the defaults are those of every copy.
struct FolderCopyOptions
{
	// Fifos, sockets and devices are made anew in the copy (devices only where the process may),
	// and one that cannot be fails the copy; else they are left out.
	bool fRecreateSpecialFiles = false;
	// A folder that is the mount point of another file system is entered and its contents
	// copied; else it is copied as an empty folder.
	bool fCrossMounts = false;
};

// What a whole-folder copy did not keep of its sources because the items it made refused it (a
// file system mounted without extended attributes answers ENOTSUP): the copy goes on without.
struct FolderCopyNotKept
{
	// The extended attributes refused (user ones, and the POSIX ACLs "system.posix_acl_access"
	// and "system.posix_acl_default"), each once, in the order met; fMoreNames when the list
	// stopped at its sixteenth name.
	std::vector<VString> fNames;
	bool fMoreNames = false;
	// The items that refused at least one, the POSIX path of the first and the system's reason.
	int64 fItems = 0;
	VString fFirstItem;
	int fErrno = 0;
};

class XMacFolder : public VObject
{
public:
	XMacFolder();
	// Copies the POSIX path (null leaves it unset).
	explicit XMacFolder(const char* inPosixPath);
	~XMacFolder() override;
	XMacFolder(const XMacFolder&) = delete;
	XMacFolder& operator=(const XMacFolder&) = delete;

	void Init(VFolder* inOwner);
	const char* GetPosixPathCString() const { return fPosixPath; }

	VError Create() const;
	VError Delete() const;
	bool Exists(bool inFollowLinks) const;
	// 0 when the folder exists (links followed), else the POSIX error that tells why not
	// (ENOTDIR for an item of another kind). Only ENOENT and ENOTDIR say that there is no such
	// folder; any other error (EACCES on the way, EIO, ENAMETOOLONG) says that it could not be
	// examined.
	VError CheckIsFolder() const;
	// Whether the POSIX error of an examination or an opening of a folder says only that there is
	// no folder at the path (ENOENT, ENOTDIR), as opposed to one that could not be examined.
	static bool IsMissingFolderError(VError inResult);
	// outTrashed (when given) receives the folder path in the Trash once it went.
	VError MoveToTrash(VFilePath* outTrashed = nullptr) const;
	VError RevealInFinder() const;
	VError IsHidden(bool& outHidden) const;
	// Never replaces an existing item: POSX 17.
	VError Rename(const VString& inNewName, VFolder** outFolder) const;
	// Writes the folder's own entries to the disk, or with inWholeFileSystem everything cached of
	// the file system that holds it (what was written below it included). A link is not followed.
	VError Flush(bool inWholeFileSystem) const;
	// Into the destination, under inNewName (the own name when null or empty); never replaces.
	// Across file systems a copy then a delete, which keeps every entry (fifos, sockets and devices
	// made anew) or fails before it deletes anything.
	VError Move(const VFolder& inDestination, const VString* inNewName, VFolder** outFolder) const;
	// The whole folder copied as destination:name:, which must not exist. What the copy did not
	// keep goes to outNotKept when given (emptied first).
	VError CopyToNonExistingFolder(const VFolder& inDestination, const VString& inName,
								   const FolderCopyOptions& inOptions = {}, FolderCopyNotKept* outNotKept = nullptr) const;
	// The same over an existing destination:name:, which stays whole until the copy is complete.
	// The result is the replacement's; when the replaced folder could not be deleted afterwards,
	// outLeftover (may be null) receives its POSIX path, else it is cleared.
	VError CopyReplacingFolder(const VFolder& inDestination, const VString& inName, VString* outLeftover = nullptr) const;
	// One item of a merge copy that could not be copied.
	struct CopyFailure
	{
		enum Step
		{
			eListFolder, // the source folder fSource could not be opened or listed
			eMakeFolder, // the folder fTarget could not be made
			eIntoItself, // the source folder fSource holds the destination, here the folder fTarget
			eCopyFolder, // the source folder fSource could not be copied into or over fTarget
			eCopyItem,	 // the file or link fSource could not be copied into the folder fTarget
			eSetMode	 // the folder fTarget, made by the copy, could not take its source's permissions
		} fStep;
		VError fError; // the native failure; 0 for eIntoItself
		VFilePath fSource;
		VFilePath fTarget;
	};
	// Copies what this folder holds into the existing folder inDestination, merging with what it
	// holds, with the folder copy options (FileCopyOptions_Overwrite, _ContinueOnError,
	// _SkipInvisibles). The walk is the copy engine's, by descriptor; without overwrite and without
	// going on after an error, it first checks that no item is in its way, and copies nothing when
	// one is. With inDestinationMade (the caller made inDestination for this copy), the destination
	// takes this folder's mode and times once its content is in, as the folders the copy makes do.
	// Each failed item is in outFailures, in walk order; the result is the first one's error, 0
	// when none failed.
	VError CopyContentsTo(const VFolder& inDestination, unsigned inOptions, bool inDestinationMade,
						  std::vector<CopyFailure>& outFailures) const;

	VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const;
	VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;
	VError GetVolumeCapacity(long long* outTotal) const;
	VError GetVolumeFreeSpace(long long* outFree, bool inForUser) const;
	VError GetPosixPath(VString& outPath) const;

	// Exactly rwxrwxrwx; writable by all means writable by others (0002).
	VError MakeWritableByAll() const;
	bool IsWritableByAll() const;
	VError GetPermissions(unsigned short* outMode) const;
	VError SetPermissions(unsigned short inMode) const;
	VError GetOwner(unsigned& outUser, unsigned& outGroup) const;
	bool IsTraversable() const;
	VError GetFolderAttributes(unsigned& outAttributes) const;
	VError SetFolderAttributes(unsigned inAttributes) const;
	// A folder whose name ends with ".app" and that holds "Contents/".
	bool IsPackage() const;

	// Removes the folder and everything in it, unlocking what resists.
	VError DeleteForced() const;
	// Removes what the folder holds (its subfolders only with inWithSubfolders), walking by
	// descriptor and unlocking nothing; inAfterFolder (may be null) runs after each subfolder.
	// On failure outFailedPath is the POSIX path of the item that could not be removed.
	VError DeleteContents(bool inWithSubfolders, void (*inAfterFolder)(void*), void* inContext,
						  std::string& outFailedPath, bool& outFailedIsFolder) const;

	static VError RetainSystemFolder(ESystemFolderKind inKind, bool inCreate, VFolder** outFolder);

private:
	VFolder* fOwner;
	char* fPosixPath;
};

} // namespace plim
