/*
 * Carries out folder operations on the POSIX path in fPosixPath, which comes from the constructor
 * or, failing that, from the owner's path in Init. Several simple operations first ask TakeFault
 * for an error to return in place of the system call. Moves, copies and merges pack their
 * arguments and results in a job struct, which RunOutsideFiber hands to RunFolderJob or
 * RunMergeJob; the method then turns the results into VFolder, VString or VFilePath values. Init
 * has to come before Rename, Move and DeleteForced, as these need fOwner as well as the path.
 */
#include "XMacFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "ProcessTable.h"
#include "SystemFolders.h"
#include "Trash.h"
#include "VFileError.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "VMemory.h"
#include "VTextConverter.h"
#include "XMacFile.h"

namespace plim
{

namespace
{


std::string TrimmedPath(const char* inPath) { return WithoutTrailingSlashes(inPath); }

// Carries a job in and its results out through the single void pointer that RunOutsideFiber passes
// on. Only eCopy uses fOptions and fNotKept, and only eCopyReplacing fills fLeftover. The callers
// initialise it by position, so the order of the fields matters.
struct FolderJob
{
	std::string fFrom;
	std::string fTo;
	enum { eMove, eCopy, eCopyReplacing } fKind;
	std::string fLeftover;
	TreeCopyOptions fOptions = {};
	NotKept fNotKept = {};
};

TreeCopyOptions EngineOptions(const FolderCopyOptions& inOptions)
{
	TreeCopyOptions options;
	options.fSpecialFiles = inOptions.fRecreateSpecialFiles ? SpecialFiles::Recreated : SpecialFiles::LeftOut;
	options.fMountPoints = inOptions.fCrossMounts ? MountPoints::Crossed : MountPoints::CopiedEmpty;
	return options;
}

int RunFolderJob(void* inContext)
{
	FolderJob& job = *static_cast<FolderJob*>(inContext);
	switch (job.fKind)
	{
		case FolderJob::eMove: return MovePath(job.fFrom.c_str(), job.fTo.c_str());
		case FolderJob::eCopy: return CopyTree(job.fFrom.c_str(), job.fTo.c_str(), job.fOptions, &job.fNotKept);
		case FolderJob::eCopyReplacing: return CopyTreeReplacing(job.fFrom.c_str(), job.fTo.c_str(), &job.fLeftover);
	}
	// Reached only when fKind holds none of its enumerators, since each case returns.
	return EINVAL;
}

// The POSIX path of destination:name:, or empty.
std::string SubfolderPosixPath(const VFolder& inDestination, const VString& inName, VFilePath& outPath)
{
	// outPath is left at the new folder's path, so that a caller such as Move can build the
	// resulting VFolder from the same path the job worked on.
	outPath = inDestination.GetPathRef();
	outPath.ToSubFolder(inName);
	char* path = XMacFile::AllocatePosixPathFromFilePath(outPath);
	// The text is copied into a string of its own before the allocated path is released.
	const std::string result = TrimmedPath(path);
	XMacFile::FreePosixPath(path);
	return result;
}

}  // namespace

XMacFolder::XMacFolder() : fOwner(nullptr), fPosixPath(nullptr) {}

XMacFolder::XMacFolder(const char* inPosixPath) : fOwner(nullptr), fPosixPath(nullptr)
{
	if (inPosixPath != nullptr)
	{
		const size_t length = std::strlen(inPosixPath);
		// The extra byte holds the terminating zero. If the allocation fails the path stays null,
		// and operations such as Create and Delete then answer EINVAL.
		fPosixPath = static_cast<char*>(VCppMemMgr::Get()->Malloc(length + 1, false, int(FourCC("path"))));
		if (fPosixPath != nullptr)
			std::memcpy(fPosixPath, inPosixPath, length + 1);
	}
}

// The path is released the same way whether the constructor or Init allocated it, so both
// allocations must suit FreePosixPath.
XMacFolder::~XMacFolder() { XMacFile::FreePosixPath(fPosixPath); }

// A path given to the constructor wins over the owner's. Once set, the path is not computed again,
// so a later change of the owner's path does not reach it. The owner is only pointed to, never
// deleted here, and must outlive the calls that use it.
void XMacFolder::Init(VFolder* inOwner)
{
	fOwner = inOwner;
	if (fPosixPath == nullptr && fOwner != nullptr)
		fPosixPath = XMacFile::AllocatePosixPathFromFilePath(fOwner->GetPathRef());
}

VError XMacFolder::Create() const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	// A nonzero fault is returned as the errno of the operation, and the folder is then not made.
	if (const int fault = TakeFault(FaultPoint::MakeFolder, fPosixPath))
		return MakePosixError(fault);
	// The process umask may take bits away from 0755. Missing parents are not made: mkdir then
	// fails with ENOENT.
	return MakePosixError(::mkdir(fPosixPath, 0755) == 0 ? 0 : errno);
}

VError XMacFolder::Delete() const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	if (const int fault = TakeFault(FaultPoint::Remove, fPosixPath))
		return MakePosixError(fault);
	// rmdir removes only an empty folder; DeleteContents or DeleteForced deal with one that holds
	// something.
	return MakePosixError(::rmdir(fPosixPath) == 0 ? 0 : errno);
}

bool XMacFolder::Exists(bool inFollowLinks) const
{
	if (fPosixPath == nullptr)
		return false;
	struct stat st;
	// lstat follows a link whose path ends with '/', so the slash has to go when the link itself
	// is to be examined. A link to a folder then gives false, because its own mode is not that of
	// a folder.
	const std::string path = inFollowLinks ? std::string(fPosixPath) : TrimmedPath(fPosixPath);
	return (inFollowLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
}

VError XMacFolder::CheckIsFolder() const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	if (const int fault = TakeFault(FaultPoint::Examine, fPosixPath))
		return MakePosixError(fault);
	struct stat st;
	if (::stat(fPosixPath, &st) != 0)
		return MakePosixError(errno);
	// stat succeeded, so errno says nothing here; an item of another kind gets ENOTDIR explicitly.
	return MakePosixError(S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
}

bool XMacFolder::IsMissingFolderError(VError inResult)
{
	return inResult == MakePosixError(ENOENT) || inResult == MakePosixError(ENOTDIR);
}

VError XMacFolder::MoveToTrash(VFilePath* outTrashed) const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	std::string trashed;
	// The qualifier is needed because the member of the same name hides the free function.
	const int error = plim::MoveToTrash(fPosixPath, &trashed);
	// outTrashed is written only on success and when a path was reported, so a caller that needs
	// to tell must start with an empty one.
	if (error == 0 && outTrashed != nullptr && !trashed.empty())
	{
		// The closing '/' makes FromFullPath read the last name as a folder and not as a file.
		if (trashed.back() != '/')
			trashed.push_back('/');
		outTrashed->FromFullPath(FromUTF8(trashed), FilePathStyle_Posix);
	}
	return MakePosixError(error);
}

VError XMacFolder::RevealInFinder() const
{
	// Without a path or a graphical session there is nothing to show, and that counts as success.
	if (fPosixPath == nullptr || (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr))
		return VE_OK;
	StartDetachedProgram({"xdg-open", fPosixPath});
	return VE_OK;
}

VError XMacFolder::IsHidden(bool& outHidden) const
{
	outHidden = false;
	struct stat st;
	// The path is tested again in the return because errno has a meaning only when stat really
	// ran.
	if (fPosixPath == nullptr || ::stat(fPosixPath, &st) != 0)
		return MakePosixError(fPosixPath == nullptr ? EINVAL : errno);
	outHidden = XMacFile::PosixNameBeginsWithDot(fPosixPath);
	return VE_OK;
}

VError XMacFolder::Flush(bool inWholeFileSystem) const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	return MakePosixError(FlushFolder(TrimmedPath(fPosixPath).c_str(), inWholeFileSystem));
}

VError XMacFolder::Rename(const VString& inNewName, VFolder** outFolder) const
{
	// Cleared before any check, so that on each failure the caller finds null and not an old
	// pointer.
	if (outFolder != nullptr)
		*outFolder = nullptr;
	if (fOwner == nullptr || fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	// The target is the owner's path with its last name replaced, so the folder stays in the same
	// parent. The owner's own path is not changed; the renamed folder is handed out as a new
	// VFolder.
	VFilePath target(fOwner->GetPathRef());
	if (!target.SetName(inNewName))
		return VE_FILE_BAD_NAME;
	const std::string from = TrimmedPath(fPosixPath);
	const VError err = XMacFile::RenamePath(from.c_str(), target);
	if (err == VE_OK && outFolder != nullptr)
		*outFolder = new VFolder(target, fOwner->GetFileSystem());
	return err;
}

VError XMacFolder::Move(const VFolder& inDestination, const VString* inNewName, VFolder** outFolder) const
{
	if (outFolder != nullptr)
		*outFolder = nullptr;
	if (fOwner == nullptr || fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	VString name;
	if (inNewName != nullptr && inNewName->GetLength() > 0)
		name = *inNewName;
	else
		fOwner->GetPathRef().GetName(name);
	VFilePath target;
	// The braces are evaluated from left to right, and SubfolderPosixPath fills target on the way.
	// target is therefore ready for the VFolder made below.
	FolderJob job{TrimmedPath(fPosixPath), SubfolderPosixPath(inDestination, name, target), FolderJob::eMove, {}};
	const int err = RunOutsideFiber(RunFolderJob, &job);
	if (err == 0 && outFolder != nullptr)
		*outFolder = new VFolder(target, inDestination.GetFileSystem());
	return MakePosixError(err);
}

VError XMacFolder::CopyToNonExistingFolder(const VFolder& inDestination, const VString& inName,
											const FolderCopyOptions& inOptions, FolderCopyNotKept* outNotKept) const
{
	if (outNotKept != nullptr)
		*outNotKept = FolderCopyNotKept();
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	VFilePath target;
	FolderJob job{TrimmedPath(fPosixPath), SubfolderPosixPath(inDestination, inName, target), FolderJob::eCopy, {},
				  EngineOptions(inOptions)};
	const int err = RunOutsideFiber(RunFolderJob, &job);
	// Copied out whatever err is, so a failed copy also tells what it had already been unable to
	// keep.
	if (outNotKept != nullptr)
	{
		for (const std::string& name : job.fNotKept.fNames)
			outNotKept->fNames.push_back(FromUTF8(name));
		outNotKept->fMoreNames = job.fNotKept.fMoreNames;
		outNotKept->fItems = int64(job.fNotKept.fItems);
		outNotKept->fFirstItem = FromUTF8(job.fNotKept.fFirstItem);
		outNotKept->fErrno = job.fNotKept.fErrno;
	}
	return MakePosixError(err);
}

VError XMacFolder::CopyReplacingFolder(const VFolder& inDestination, const VString& inName, VString* outLeftover) const
{
	if (outLeftover != nullptr)
		outLeftover->Clear();
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	VFilePath target;
	FolderJob job{TrimmedPath(fPosixPath), SubfolderPosixPath(inDestination, inName, target), FolderJob::eCopyReplacing, {}};
	const int err = RunOutsideFiber(RunFolderJob, &job);
	// Tested apart from err, as the leftover concerns the replaced folder and not the result of
	// the copy.
	if (outLeftover != nullptr && !job.fLeftover.empty())
		outLeftover->FromBlock(job.fLeftover.data(), job.fLeftover.size(), VTC_UTF_8);
	return MakePosixError(err);
}

namespace
{
// Plays the part of FolderJob for merges. The failures gather here as plain POSIX paths and errno
// values, and CopyContentsTo converts them once the job is back.
struct MergeJob
{
	std::string fFrom;
	std::string fTo;
	MergeOptions fOptions;
	std::vector<MergeFailure> fFailures;
};

XMacFolder::CopyFailure::Step StepOf(MergeFailure::Step inStep)
{
	switch (inStep)
	{
		case MergeFailure::ListFolder: return XMacFolder::CopyFailure::eListFolder;
		case MergeFailure::MakeFolder: return XMacFolder::CopyFailure::eMakeFolder;
		case MergeFailure::IntoItself: return XMacFolder::CopyFailure::eIntoItself;
		case MergeFailure::CopyFolder: return XMacFolder::CopyFailure::eCopyFolder;
		case MergeFailure::CopyItem: return XMacFolder::CopyFailure::eCopyItem;
		case MergeFailure::SetMode: return XMacFolder::CopyFailure::eSetMode;
	}
	// Serves only a value outside the enumeration; a new step in MergeFailure needs its own case
	// above.
	return XMacFolder::CopyFailure::eCopyFolder;
}

int RunMergeJob(void* inContext)
{
	MergeJob& job = *static_cast<MergeJob*>(inContext);
	return MergeFolderContents(job.fFrom.c_str(), job.fTo.c_str(), job.fOptions, job.fFailures);
}
}  // namespace

VError XMacFolder::CopyContentsTo(const VFolder& inDestination, unsigned inOptions, bool inDestinationMade,
								  std::vector<CopyFailure>& outFailures) const
{
	outFailures.clear();
	const char* destination = inDestination.GetImpl().GetPosixPathCString();
	if (fPosixPath == nullptr || destination == nullptr)
		return MakePosixError(EINVAL);
	// The four flags are set by position: overwrite, go on after errors, skip invisibles,
	// destination made. With FileCopyOptions_Overwrite alone they are true, false, false, then
	// inDestinationMade.
	MergeJob job{TrimmedPath(fPosixPath), TrimmedPath(destination),
				 MergeOptions{(inOptions & FileCopyOptions_Overwrite) != 0, (inOptions & FileCopyOptions_ContinueOnError) != 0,
							  (inOptions & FileCopyOptions_SkipInvisibles) != 0, inDestinationMade},
				 {}};
	const int err = RunOutsideFiber(RunMergeJob, &job);
	outFailures.reserve(job.fFailures.size());
	for (const MergeFailure& failure : job.fFailures)
	{
		// A zero errno marks a failure that no system call reported, and gives VE_OK as its error.
		// The step then tells what went wrong.
		CopyFailure item{StepOf(failure.fStep), failure.fErrno != 0 ? MakePosixError(failure.fErrno) : VE_OK, {}, {}};
		// Only CopyItem has a file or link as its source; in the other steps the source is a
		// folder and is converted as one. The target is a folder in every step.
		if (!failure.fSource.empty())
			XMacFile::GetFilePathFromPosixPath(failure.fSource.c_str(), failure.fStep != MergeFailure::CopyItem, item.fSource);
		if (!failure.fTarget.empty())
			XMacFile::GetFilePathFromPosixPath(failure.fTarget.c_str(), true, item.fTarget);
		outFailures.push_back(std::move(item));
	}
	return MakePosixError(err);
}

VError XMacFolder::DeleteContents(bool inWithSubfolders, void (*inAfterFolder)(void*), void* inContext,
								  std::string& outFailedPath, bool& outFailedIsFolder) const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	DeleteFailure failure;
	// Called directly and not through RunOutsideFiber, so inAfterFolder runs on the caller's own
	// thread.
	const int err = DeleteFolderContents(fPosixPath, inWithSubfolders, inAfterFolder, inContext, &failure);
	// Both outputs are overwritten on success too; they mean something only when the result is an
	// error.
	outFailedPath = failure.fPath;
	outFailedIsFolder = failure.fIsFolder;
	return MakePosixError(err);
}

VError XMacFolder::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const
{
	return XMacFile::GetTimeAttributes(fPosixPath, true, outModified, outCreated, outAccessed);
}

VError XMacFolder::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const
{
	return XMacFile::SetTimeAttributes(fPosixPath, inModified, inCreated, inAccessed);
}

VError XMacFolder::GetVolumeCapacity(long long* outTotal) const
{
	// Capacity and free space come from the same XMacFile call, each passing null for the figure
	// it does not want.
	return XMacFile::GetVolumeFreeSpace(fPosixPath, nullptr, outTotal, false, nullptr);
}

VError XMacFolder::GetVolumeFreeSpace(long long* outFree, bool inForUser) const
{
	return XMacFile::GetVolumeFreeSpace(fPosixPath, outFree, nullptr, inForUser, nullptr);
}

VError XMacFolder::GetPosixPath(VString& outPath) const
{
	outPath.Clear();
	if (fPosixPath != nullptr)
		outPath.FromBlock(fPosixPath, std::strlen(fPosixPath), VTC_UTF_8);
	// Composing may change the bytes of the text, so the result is not sure to match fPosixPath
	// exactly. Without a path it is an empty string and still VE_OK.
	outPath.Compose();
	return VE_OK;
}

VError XMacFolder::MakeWritableByAll() const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	if (const int fault = TakeFault(FaultPoint::SetMode, fPosixPath))
		return MakePosixError(fault);
	// chmod is not subject to the umask, unlike the mode given to mkdir in Create.
	return MakePosixError(::chmod(fPosixPath, 0777) == 0 ? 0 : errno);
}

bool XMacFolder::IsWritableByAll() const
{
	struct stat st;
	return fPosixPath != nullptr && ::stat(fPosixPath, &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

VError XMacFolder::GetPermissions(unsigned short* outMode) const
{
	return XMacFile::GetPathPermissions(fPosixPath, true, outMode);
}

VError XMacFolder::SetPermissions(unsigned short inMode) const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	if (const int fault = TakeFault(FaultPoint::SetMode, fPosixPath))
		return MakePosixError(fault);
	// The mask drops the setuid, setgid and sticky bits: 01777 is applied as 0777.
	return MakePosixError(::chmod(fPosixPath, inMode & 0777) == 0 ? 0 : errno);
}

VError XMacFolder::GetOwner(unsigned& outUser, unsigned& outGroup) const
{
	struct stat st;
	if (fPosixPath == nullptr || ::stat(fPosixPath, &st) != 0)
		return MakePosixError(fPosixPath == nullptr ? EINVAL : errno);
	outUser = st.st_uid;
	outGroup = st.st_gid;
	return VE_OK;
}

bool XMacFolder::IsTraversable() const
{
	unsigned permission = 0;
	// Bit 1 is taken as the right to pass through the folder: 5 (r-x) gives true, 6 (rw-) gives
	// false. A failed query gives false as well.
	return XMacFile::GetEffectivePermission(fPosixPath, permission) == VE_OK && (permission & 1) != 0;
}

VError XMacFolder::GetFolderAttributes(unsigned& outAttributes) const
{
	return XMacFile::GetPathAttributes(fPosixPath, true, outAttributes);
}

VError XMacFolder::SetFolderAttributes(unsigned inAttributes) const
{
	return XMacFile::SetPathAttributes(fPosixPath, true, inAttributes);
}

bool XMacFolder::IsPackage() const
{
	// Bundles are the packages Linux has: a folder named *.app, *.bundle, *.framework or *.plugin.
	if (!Exists(true))
		return false;
	// The trailing '/' would otherwise follow the extension and make the test below reject each
	// folder.
	const std::string path = TrimmedPath(fPosixPath);
	const size_t dot = path.rfind('.');
	// A '/' after the last dot means that the dot belongs to a parent: "/a.app/Foo" is no package,
	// while "/a/Foo.app" goes on with "app".
	if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
		return false;
	const std::string extension = path.substr(dot + 1);
	// Case is ignored, so "Foo.APP" counts too.
	for (const char* package : {"app", "bundle", "framework", "plugin"})
		if (::strcasecmp(extension.c_str(), package) == 0)
			return true;
	return false;
}

VError XMacFolder::DeleteForced() const
{
	if (fPosixPath == nullptr || fOwner == nullptr)
		return MakePosixError(EINVAL);
	// The parent must let an entry go: unlock it and give its owner rwx, both undone at the end.
	VFilePath parentPath(fOwner->GetPathRef());
	parentPath.ToParent();
	// Without a valid parent the pointer stays null, and both preparations below are skipped.
	char* parent = parentPath.IsValid() ? XMacFile::AllocatePosixPathFromFilePath(parentPath) : nullptr;
	VError result = VE_OK;
	bool relocked = false;
	unsigned parentAttributes = 0;
	bool modeChanged = false;
	struct stat parentStat;
	// relocked records that the lock was really taken off, so that only then is it put back. If
	// unlocking fails, result keeps the error and nothing is deleted.
	if (parent != nullptr && XMacFile::GetPathAttributes(parent, true, parentAttributes) == VE_OK &&
		(parentAttributes & FileAttributeFlags_Locked) != 0)
	{
		result = XMacFile::SetPathAttributes(parent, true, parentAttributes & ~unsigned(FileAttributeFlags_Locked));
		relocked = result == VE_OK;
	}
	// Root passes over permission bits, and another user's folder cannot be changed with chmod, so
	// only the parent's own non-root owner needs this step.
	if (result == VE_OK && parent != nullptr && ::stat(parent, &parentStat) == 0 && ::geteuid() != 0 &&
		parentStat.st_uid == ::geteuid() && (parentStat.st_mode & S_IRWXU) != S_IRWXU)
	{
		// Adds rwx for the owner and keeps the rest: 0555 becomes 0755, and 01555 becomes 01755.
		if (::chmod(parent, (parentStat.st_mode & 07777) | S_IRWXU) == 0)
			modeChanged = true;
		else
			result = MakePosixError(errno);
	}
	if (result == VE_OK)
		result = MakePosixError(DeleteTreeForced(TrimmedPath(fPosixPath).c_str()));

	// From here on the parent is put back even when the deletion failed.
	bool restored = true;
	// Undone in reverse order, mode before lock. If the mode cannot be restored, the lock is not
	// put back either.
	if (modeChanged && ::chmod(parent, parentStat.st_mode & 07777) != 0)
		restored = false;
	if (relocked && restored && XMacFile::SetPathAttributes(parent, true, parentAttributes) != VE_OK)
		restored = false;
	if (!restored)
	{
		// The trouble with the parent is reported apart, with the owner as its subject; result
		// still tells how the deletion itself went.
		StThrowError<VFileError> error(fOwner, MakeKernelError(655));
	}
	XMacFile::FreePosixPath(parent);
	return result;
}

VError XMacFolder::RetainSystemFolder(ESystemFolderKind inKind, bool inCreate, VFolder** outFolder)
{
	switch (inKind)
	{
		case ESystemFolderKind_ExecutableFolder:
		case ESystemFolderKind_UserDocuments:
		case ESystemFolderKind_Temporary:
		case ESystemFolderKind_CommonAppSupport:
		case ESystemFolderKind_UserAppSupport:
		case ESystemFolderKind_CommonAppData:
		case ESystemFolderKind_UserAppData:
		case ESystemFolderKind_UserDesktop:
		case ESystemFolderKind_Applications:
		case ESystemFolderKind_CommonCaches:
		case ESystemFolderKind_UserCaches:
		case ESystemFolderKind_UserLibrary: break;
		// A value outside the list, such as 3, gives VE_OK and leaves outFolder as it was.
		default: return VE_OK;
	}
	std::string path;
	// Runs even when outFolder is null, so a call with inCreate can serve just to have the folder
	// made.
	const int err = GetSystemFolderPath(int(inKind), inCreate, path);
	if (outFolder != nullptr)
		*outFolder = nullptr;
	if (err != 0)
		return MakePosixError(err);
	// Nothing here keeps the new VFolder; it passes to the caller.
	if (outFolder != nullptr)
	{
		VFilePath folderPath;
		XMacFile::GetFilePathFromPosixPath(path.c_str(), true, folderPath);
		*outFolder = new VFolder(folderPath);
	}
	return VE_OK;
}

} // namespace plim
