#include "UpdaterSwap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ContainedPath.h"
#include "FileSystemOps.h"
#include "MountTable.h"
#include "UpdaterLog.h"
#include "UpdaterSwapRecord.h"
#include "VErrorContext.h"
#include "VFileDesc.h"
#include "VFileError.h"
#include "VFileIterator.h"
#include "VLogger.h"
#include "VTask.h"
#include "VUpdateEngine.h"
#include "VValueBag.h"
#include "XMacFile.h"
#include "XMacFolder.h"

using namespace plim;
using namespace updater_swap;

namespace
{

constexpr int kRenameRetries = 4;
constexpr int kMaxBackupNumber = 9999;

// A step tried again like the backup rename: up to kRenameRetries more attempts, each after the
// retry delay; inOnFailedRetry (when given) runs after each retry that fails. No attempt follows
// one after which inHopeless (when given) answers true: a failure that no wait can mend.
VError WithRetries(const std::function<VError()>& inAttempt, const std::function<void()>& inOnFailedRetry = nullptr,
                   const std::function<bool()>& inHopeless = nullptr)
{
	VError result = inAttempt();
	for (int retry = 1; result != VE_OK && retry <= kRenameRetries && !(inHopeless && inHopeless()); ++retry)
	{
		VTask::Sleep(VUpdateEngine::sRenameRetryDelay);
		result = inAttempt();
		if (result != VE_OK && inOnFailedRetry)
			inOnFailedRetry();
	}
	return result;
}

// Whether a failed exchange is one the file system cannot make at all (an overlay whose lower
// layer holds a folder, NFS, FUSE file systems): retrying it cannot help.
bool IsUnsupportedExchange(VError inNative)
{
	for (int code : {EINVAL, EXDEV, ENOSYS, EOPNOTSUPP})
		if (inNative == MakePosixError(code))
			return true;
	return false;
}

// Swaps two folders in one step (both stay whole under the other's name), on one file system.
// outUnsupported tells whether the file system cannot make the exchange at all.
VError ExchangeFolders(const VFilePath& inA, const VFilePath& inB, bool& outUnsupported)
{
	char* a = XMacFile::AllocatePosixPathFromFilePath(inA);
	char* b = XMacFile::AllocatePosixPathFromFilePath(inB);
	const VError native = XMacFile::ExchangePaths(a, b);
	outUnsupported = IsUnsupportedExchange(native);
	const VError result = WrapFileError(native, inA, VE_FILE_CANNOT_EXCHANGE,
	                                    [&](VFileError& inError) { inError.SetParam("destination", inB.GetPath()); });
	XMacFile::FreePosixPath(a);
	XMacFile::FreePosixPath(b);
	return result;
}

// Renames a folder in place, never over an existing item; outNative receives the file system's
// answer (EXDEV: a folder of an overlay's lower layer; EEXIST: something holds the new name).
VError RenameFolder(const VFolder& inFolder, const VString& inNewName, VFolder** outRenamed, VError& outNative)
{
	outNative = inFolder.GetImpl().Rename(inNewName, outRenamed);
	return WrapFileError(outNative, inFolder.GetPath(), VE_FOLDER_CANNOT_RENAME,
	                     [&](VFileError& inError) { inError.SetParam("newname", inNewName); });
}

// Renames a folder to inNewName in inParent, spelled exactly, never over an existing item: the
// install place's name is never taken for a folder whose name differs only in letter case, which
// the lookup that ignores case would find there.
VError RenameFolderExactly(const VFolder& inFolder, const VFilePath& inParent, const VString& inNewName,
                           VFolder** outRenamed, VError& outNative)
{
	*outRenamed = nullptr;
	const std::string from = WithoutTrailingSlashes(inFolder.GetImpl().GetPosixPathCString());
	outNative = MakePosixError(RenameNoReplace(from.c_str(), JoinPosix(inParent, ToUTF8(inNewName)).c_str()));
	if (outNative == VE_OK)
		*outRenamed = new VFolder(VFilePath(inParent).ToSubFolder(inNewName));
	return WrapFileError(outNative, inFolder.GetPath(), VE_FOLDER_CANNOT_RENAME,
	                     [&](VFileError& inError) { inError.SetParam("newname", inNewName); });
}

// One warning line for what a whole copy did not keep because its file system refused it: the
// attributes by name (the POSIX ACLs by kind), how many items lost them, and the first of them.
// The copy, made under a hidden name, is named as it is once in its place (inWhat at inPlaced), and
// so is its first item.
void LogNotKept(const VFilePath& inCopy, const char* inWhat, const VFilePath& inPlaced, const FolderCopyNotKept& inNotKept)
{
	if (inNotKept.fItems == 0)
		return;
	VString names;
	for (const VString& name : inNotKept.fNames)
	{
		if (!names.IsEmpty())
			names.AppendCString(", ");
		if (name == VString("system.posix_acl_access"))
			names.AppendCString("the access ACL");
		else if (name == VString("system.posix_acl_default"))
			names.AppendCString("the default ACL");
		else
			names.AppendString(name);
	}
	if (inNotKept.fMoreNames)
		names.AppendCString(", ...");
	const std::string copy = ToUTF8(PosixText(inCopy));
	const std::string placed = ToUTF8(PosixText(inPlaced));
	std::string first = ToUTF8(inNotKept.fFirstItem);
	if (first.compare(0, copy.size(), copy) == 0)
		first = placed + first.substr(copy.size());
	else if (first + "/" == copy)
		first = placed;
	const VString placedText = FromUTF8(placed), firstText = FromUTF8(first);
	Log(ELogLevel_Warning,
		"%s %S did not keep the extended attributes and ACLs that its file system refused: %S, on %lld "
		"item(s), the first %S (%s)",
		inWhat, &placedText, &names, (long long)inNotKept.fItems, &firstText, std::strerror(inNotKept.fErrno));
}

// Copies a folder whole as inName in inParent, which must hold nothing of that name: the copy's
// top folder is created exclusively (whatever appeared there meanwhile, a link included, fails
// the copy and is left alone: outTaken, when given, tells) and everything below it is made by
// descriptor. A copy that fails removes what it made. What a whole copy did not keep (extended
// attributes and ACLs that its file system refuses) is logged as a warning, naming the copy as
// inWhat at inPlaced, where it is to be.
VError CopyFolderAsNew(const VFolder& inSource, const VFolder& inParent, const VString& inName,
                       const FolderCopyOptions& inOptions, const char* inWhat, const VFilePath& inPlaced,
                       bool* outTaken = nullptr)
{
	VFilePath target(inParent.GetPath());
	target.ToSubFolder(inName);
	FolderCopyNotKept notKept;
	const VError native = inSource.GetImpl().CopyToNonExistingFolder(inParent, inName, inOptions, &notKept);
	if (native == VE_OK)
		LogNotKept(target, inWhat, inPlaced, notKept);
	if (outTaken != nullptr)
		*outTaken = native == MakePosixError(EEXIST);
	return WrapFileError(native, inSource.GetPath(),
	                     VE_FILE_CANNOT_COPY,
	                     [&](VFileError& inError) { inError.SetParam("destination", target.GetPath()); });
}

constexpr size_t kMaxNameBytes = 255;

// The sibling of inPath "Name_<suffix><number>.ext" (without a suffix "Name<number>.ext"), the
// number of four digits or more; a name that would not fit in 255 bytes keeps as much of its start
// as fits.
VFilePath NumberedSibling(const VFilePath& inPath, const VString* inSuffix, int inNumber)
{
	VString name;
	inPath.GetFolderName(name, false);
	VString fullName;
	inPath.GetName(fullName);
	// The extension and its dot, kept after the number.
	const size_t extensionBytes = ToUTF8(fullName).size() - ToUTF8(name).size();
	VString tail;
	if (inSuffix != nullptr && !inSuffix->IsEmpty())
		tail.AppendPrintf("_%S%04d", inSuffix, inNumber);
	else
		tail.AppendPrintf("%04d", inNumber);
	const size_t room = kMaxNameBytes - std::min(kMaxNameBytes, extensionBytes + ToUTF8(tail).size());
	VString candidate = FromUTF8(UTF8Start(ToUTF8(name), room));
	candidate += tail;
	VFilePath sibling(inPath);
	sibling.SetFolderName(candidate, false);
	return sibling;
}

// What lies at inName in the folder, examined without following a link, for the log: "a symbolic
// link to '...'" (control characters of its text shown as '?'), "a folder owned by user N", "a
// file owned by user N", or "an item".
VString DescribeItemAt(const VFilePath& inFolder, const VString& inName)
{
	VFilePath path(inFolder);
	path.ToSubFile(inName);
	VRefPtr<VFile> file(new VFile(path), true);
	VRefPtr<VFolder> folder(new VFolder(VFilePath(inFolder).ToSubFolder(inName)), true);
	StErrorContextInstaller ignored(false, true);
	VString description;
	uint32 user = 0, group = 0;
	if (file->MAC_IsSymbolicLink())
	{
		VString target;
		file->GetImpl().ReadSymbolicLink(target);
		// The text is anyone's: a line break in it would forge lines of the log.
		for (int32 i = 1; i <= target.GetLength(); ++i)
			if (target.GetUniChar(i) < 0x20 || target.GetUniChar(i) == 0x7F)
				target.SetUniChar(i, '?');
		description.AppendPrintf("a symbolic link to '%S'", &target);
	}
	else if (folder->GetImpl().Exists(false) && folder->Mac_GetOwner(user, group) == VE_OK)
		description.AppendPrintf("a folder owned by user %u", unsigned(user));
	else if (file->GetImpl().Exists() && file->Mac_GetOwner(user, group) == VE_OK)
		description.AppendPrintf("a file owned by user %u", unsigned(user));
	else
		description = VString("an item");
	return description;
}

// Moves what lies at inName in the folder (a link itself, never its target) to the first hidden
// name with inSuffix that holds nothing, never over an existing item. outAside receives where it
// went. The file system's answer otherwise (EPERM: another user's item in a sticky folder).
VError MoveAside(const VFilePath& inFolder, const VString& inName, const char* inSuffix, VFilePath& outAside)
{
	// Spelled exactly, as a file: a folder path's final slash would make a link there be followed,
	// and the lookup that ignores letter case would find another folder.
	const std::string from = JoinPosix(inFolder, ToUTF8(inName));
	const char* posix = from.c_str();
	VError native = MakePosixError(EEXIST);
	for (int n = 0; n < kHiddenNames && native == MakePosixError(EEXIST); ++n)
	{
		const VString name = HiddenName(inName, n, inSuffix);
		if (SomethingAt(inFolder, name))
			continue;
		outAside = inFolder;
		outAside.ToSubFile(name);
		native = XMacFile::RenamePath(posix, outAside);
	}
	return native;
}

// Renames inFolder, a folder of the run's own beside the install place, to the install place's
// name. What took that name meanwhile (another user, in a shared folder) is moved aside under a
// hidden name of its own, never followed nor deleted, and the rename is tried again. When the
// name stays taken, outHolder describes what holds it. Failed attempts leave their errors only
// when the rename fails in the end.
VError TakeInstallPlace(const VFolder& inFolder, const VFilePath& inInstallPath, VFolder** outPlaced, VString& outHolder)
{
	VFilePath parent;
	inInstallPath.GetParent(parent);
	VString installName;
	inInstallPath.GetName(installName);
	outHolder.Clear();
	for (int moved = 0;; ++moved)
	{
		StErrorContextInstaller attempts(true, true);
		VError native = VE_OK;
		const VError renamed =
		    WithRetries([&] { return RenameFolderExactly(inFolder, parent, installName, outPlaced, native); }, nullptr,
		                [&] { return native == MakePosixError(EEXIST); });
		if (renamed == VE_OK)
		{
			attempts.Flush();
			return VE_OK;
		}
		if (native != MakePosixError(EEXIST))
			return renamed;
		const VString holder = DescribeItemAt(parent, installName);
		VFilePath aside;
		const VError movedAside = moved < kRenameRetries ? MoveAside(parent, installName, ".aside", aside) : native;
		if (movedAside != VE_OK)
		{
			WrapFileError(movedAside, VFilePath(parent).ToSubFile(installName), VE_FILE_CANNOT_RENAME);
			outHolder = holder;
			return renamed;
		}
		attempts.Flush();
		const VString installPosix = PosixText(inInstallPath);
		const VString asidePosix = PosixText(aside);
		LogInfo("The install place %S was taken meanwhile by %S: moved aside to %S", &installPosix, &holder, &asidePosix);
	}
}

// Whether inFound, a hidden name of the install place inInstallName in another letter case, is
// the hidden name of another install place beside it: a dot, then the exact name of an install
// place there that differs from this one only in letter case ("sample.app" beside "Sample.app"),
// which something lies at, or which a record names (a run of it stopped between its renames left
// it empty, and its copy and backup for its next run). Its own runs keep what lies there.
bool IsAnotherInstallPlacesName(const VFilePath& inParent, const VString& inFound, const VString& inInstallName)
{
	if (inFound.GetLength() <= inInstallName.GetLength() || inFound.GetUniChar(1) != '.')
		return false;
	VString other;
	inFound.GetSubString(2, inInstallName.GetLength(), other);
	if (other.EqualToStringRaw(inInstallName) || !XMacFile::EqualNamesIgnoringCase(other, inInstallName))
		return false;
	if (SomethingAtExactly(inParent, ToUTF8(other)))
		return true;
	for (int n = 0; n < kHiddenNames; ++n)
		if (SomethingAtExactly(inParent, ToUTF8(HiddenName(other, n, kRecordSuffix))))
			return true;
	return false;
}

// The names in the install place's folder at which something lies that has one of the hidden
// names: each entry whose name is one of them whatever its letter case (but another install
// place's), then each of them spelled exactly (an item that the listing leaves out, such as a
// FIFO).
std::vector<VString> FindHiddenItems(const VFilePath& inParent, const VString& inInstallName,
                                     const std::vector<VString>& inNames)
{
	std::vector<VString> found;
	const auto add = [&](const VString& inName) {
		if (std::none_of(found.begin(), found.end(), [&](const VString& inKnown) { return inKnown.EqualToStringRaw(inName); }))
			found.push_back(inName);
	};
	const auto addWhenHidden = [&](const VFilePath& inPath) {
		VString name;
		inPath.GetName(name);
		const auto isHidden = [&](bool inExactly) {
			return std::any_of(inNames.begin(), inNames.end(), [&](const VString& inHidden) {
				return inExactly ? name.EqualToStringRaw(inHidden) : XMacFile::EqualNamesIgnoringCase(name, inHidden);
			});
		};
		if (isHidden(true) || (isHidden(false) && !IsAnotherInstallPlacesName(inParent, name, inInstallName)))
			add(name);
	};
	VRefPtr<VFolder> parent(new VFolder(inParent), true);
	const FSIteratorOptions options = FSIteratorOptions_Invisibles;
	for (VFolderIterator it(parent.Get(), options | FSIteratorOptions_Folders); it.Current() != nullptr; ++it)
		addWhenHidden(it.Current()->GetPath());
	for (VFileIterator it(parent.Get(), options | FSIteratorOptions_Files); it.Current() != nullptr; ++it)
		addWhenHidden(it.Current()->GetPath());
	for (const VString& name : inNames)
		if (SomethingAtExactly(inParent, ToUTF8(name)))
			add(name);
	return found;
}

// Writes to the disk what is cached of the folder, or with inWholeFileSystem of its file system
// (the files and folders written below it included).
VError FlushToDisk(const VFilePath& inFolder, bool inWholeFileSystem)
{
	VRefPtr<VFolder> folder(new VFolder(inFolder), true);
	return WrapFileError(folder->GetImpl().Flush(inWholeFileSystem), inFolder, VE_FILE_CANNOT_FLUSH);
}

// The mount points inside the folder at inFolder (not the folder itself), from the mount table,
// as POSIX texts ending with '/'. A table that cannot be read gives none.
std::vector<VString> MountsInside(const VFilePath& inFolder)
{
	std::vector<VString> mounts;
	VFilePath parentPath;
	inFolder.GetParent(parentPath);
	VString name;
	inFolder.GetName(name);
	char real[PATH_MAX];
	if (::realpath(ToUTF8(PosixText(parentPath)).c_str(), real) == nullptr)
		return mounts;
	std::string folder(real);
	if (folder != "/")
		folder.push_back('/');
	folder += ToUTF8(name);
	folder.push_back('/');
	std::vector<std::string> points;
	ReadMountPoints(points);
	for (const std::string& point : points)
		if (point.size() > folder.size() && point.compare(0, folder.size(), folder) == 0 &&
		    std::none_of(mounts.begin(), mounts.end(), [&](const VString& inKnown) { return ToUTF8(inKnown) == point + "/"; }))
			mounts.push_back(FromUTF8(point + "/"));
	return mounts;
}

// Gives a copy of the run's own, made under a hidden name, a name the user sees (the backup
// name, in place), writing the whole copy to the disk first: a power cut never leaves a visible
// name on a copy of empty files. The rename is tried again like the backup rename (inOnFailedRetry
// after each retry that fails). A flush that fails (outFlushFailed) leaves the copy under its
// hidden name.
VError NameFlushedCopy(const VFolder& inCopy, const VString& inName, VFolder** outRenamed,
                       const std::function<void()>& inOnFailedRetry, bool& outFlushFailed)
{
	*outRenamed = nullptr;
	const VError flushed = FlushToDisk(inCopy.GetPath(), true);
	outFlushFailed = flushed != VE_OK;
	if (outFlushFailed)
		return flushed;
	VError native = VE_OK;
	return WithRetries([&] { return RenameFolder(inCopy, inName, outRenamed, native); }, inOnFailedRetry);
}

// Copies inSource whole under the first hidden name of the install place inInstallName in
// inParent at which nothing lies: outCopy (left empty when every hidden name holds something).
// The copy creates it exclusively: an item that appeared there meanwhile fails the copy and is
// left alone, and outTaken tells. The log names it as inWhat at inPlaced, where it is to be.
VError CopyUnderHiddenName(const VFolder& inSource, const VFolder& inParent, const VString& inInstallName,
                           const FolderCopyOptions& inOptions, const char* inWhat, const VFilePath& inPlaced,
                           VFilePath& outCopy, bool& outTaken)
{
	outCopy = VFilePath();
	outTaken = false;
	for (int n = 0; n < kHiddenNames; ++n)
	{
		const VString name = HiddenName(inInstallName, n);
		if (SomethingAt(inParent.GetPath(), name))
			continue;
		outCopy = inParent.GetPath();
		outCopy.ToSubFolder(name);
		return CopyFolderAsNew(inSource, inParent, name, inOptions, inWhat, inPlaced, &outTaken);
	}
	return VE_UPDATER_COPY_FAILED;
}

// Removes the hidden sibling and everything in it; what cannot be removed stays hidden, and the
// next run on the install place removes it.
void RemoveIncoming(const VFolder& inIncoming)
{
	// Only a real folder: a link of that name is never followed.
	if (!inIncoming.GetImpl().Exists(false))
		return;
	if (inIncoming.DeleteForced() != VE_OK)
	{
		const VString posix = PosixText(inIncoming.GetPath());
		LogInfo("Incomplete install left at %S for the next update to remove", &posix);
	}
}

// The swap where the file system cannot exchange two folders: the out-of-date bundle to its
// backup name, then the copy into its place, the out-of-date bundle put back when that fails.
// When it cannot be put back whole, the error that says what the install place holds and where
// the out-of-date bundle is waits in outLeftAtInstallPlace.
VFolder* SwapByRenames(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall, VFolder& ioIncoming,
                       const VFilePath& inBackupPath, VRefPtr<VErrorBase>& outLeftAtInstallPlace)
{
	const VFilePath outdatedPath = ioOutdated.GetPath();
	const VFilePath installPath = ioInstall.GetPath();
	VString installName, backupName;
	installPath.GetName(installName);
	inBackupPath.GetName(backupName);
	VFilePath parentPath;
	installPath.GetParent(parentPath);
	const VString parentPosix = PosixText(parentPath);
	const VString installPosix = PosixText(installPath);
	const VString backupPosix = PosixText(inBackupPath);
	LogInfo("Folders cannot be exchanged in %S: the application is replaced by two renames", &parentPosix);

	// The out-of-date bundle takes its backup name. Where the file system cannot rename it
	// (EXDEV: a folder of an overlay's lower layer), it is moved as mv does: copied whole, the copy
	// given the backup name, then deleted.
	const auto failedRetry = [&] { ThrowErrorWithPaths(VE_UPDATER_BACKUP_RENAME_FAILED, outdatedPath, inBackupPath); };
	VRefPtr<VFolder> install(new VFolder(installPath), true);
	VFolder* backup = nullptr;
	VError native = VE_OK;
	const auto crossDevice = [&] { return native == MakePosixError(EXDEV); };

	// Before the install place changes, the record of the swap names the backup and the copy, for
	// the run after one killed between the renames.
	// A record that cannot be made fails the run before anything changes, its error naming it.
	SwapRecord record(installPath);
	VString incomingName;
	ioIncoming.GetPath().GetName(incomingName);
	if (record.Make(backupName, incomingName) != VE_OK)
	{
		RemoveIncoming(ioIncoming);
		return nullptr;
	}
	// A mount inside the out-of-date bundle, where only a copy and a delete can move it: refused
	// before anything changes, the error that names it raised after the install's failure.
	const auto refuseMount = [&] {
		const std::vector<VString> mounts = MountsInside(installPath);
		if (mounts.empty())
			return false;
		LogError("The out-of-date application %S cannot be copied to its backup and deleted: %S inside it is a mount, "
		         "which no delete enters",
		         &installPosix, &mounts.front());
		ThrowErrorWithPaths(VE_UPDATER_BACKUP_RENAME_FAILED, outdatedPath, inBackupPath);
		outLeftAtInstallPlace = VRefPtr<VErrorBase>(new VErrorBase(VE_UPDATER_MOUNT_IN_BUNDLE), true);
		outLeftAtInstallPlace->GetBag()->SetValue(StPackedDictionaryKey("path"), installPath.GetPath());
		outLeftAtInstallPlace->GetBag()->SetValue(StPackedDictionaryKey("mount"), mounts.front());
		return true;
	};
	{
		StErrorContextInstaller attempts(true, true);
		const VError renamed = WithRetries([&] { return RenameFolder(*install, backupName, &backup, native); }, failedRetry,
		                                   crossDevice);
		if (renamed != VE_OK && !crossDevice())
		{
			RemoveIncoming(ioIncoming);
			record.Remove();
			return nullptr;
		}
		attempts.Flush();
	}
	if (crossDevice() && refuseMount())
	{
		RemoveIncoming(ioIncoming);
		record.Remove();
		return nullptr;
	}
	// Whether the install place holds a part of the out-of-date bundle, which its delete left.
	bool partLeft = false;
	if (crossDevice())
	{
		LogInfo("Moving the out-of-date application to %S by a copy", &backupPosix);
		// The copy is made under a hidden name, which the next run removes when a kill leaves it
		// half made, and takes the backup name only once it is whole. It keeps every entry of the
		// user's bundle: fifos, sockets and devices are made anew, and one that cannot be (a device
		// the process may not make) fails the copy before anything is deleted.
		VRefPtr<VFolder> parent(install->RetainParentFolder(), true);
		VFilePath copyPath;
		bool taken = false;
		FolderCopyOptions options;
		options.fRecreateSpecialFiles = true;
		// The whole copy reaches the disk before it takes the backup name, and so before the old
		// bundle is deleted.
		// A mount made during the copy fails the run like one made before it; the record names the
		// copy as the backup before it takes that name.
		bool flushFailed = false;
		bool refused = false;
		bool recordFailed = false;
		if (parent != nullptr && CopyUnderHiddenName(*install, *parent, installName, options, "The backup of the out-of-date application at",
		                                           inBackupPath, copyPath, taken) == VE_OK)
		{
			StErrorContextInstaller attempts(true, true);
			VRefPtr<VFolder> copy(new VFolder(copyPath), true);
			VString copyName;
			copyPath.GetName(copyName);
			refused = refuseMount();
			recordFailed = !refused && record.NameBackupCopy(copyName) != VE_OK;
			if (!refused && !recordFailed && NameFlushedCopy(*copy, backupName, &backup, failedRetry, flushFailed) == VE_OK)
				attempts.Flush();
		}
		if (backup == nullptr)
		{
			record.Remove();
			if (!flushFailed && !refused && !recordFailed)
				ThrowErrorWithPaths(VE_UPDATER_BACKUP_RENAME_FAILED, outdatedPath, inBackupPath);
			// What took the name meanwhile is not the updater's copy: it stays.
			if (!copyPath.IsEmpty() && !taken)
				RemoveIncoming(*VRefPtr<VFolder>(new VFolder(copyPath), true));
			RemoveIncoming(ioIncoming);
			return nullptr;
		}
		// From here until the copy takes its place, the install place holds no whole bundle. A
		// delete that fails (an overlay's upper layer out of room for the whiteouts) fails the
		// install, and the rollback below puts the whole bundle back.
		partLeft = install->DeleteForced() != VE_OK;
	}

	// The copy takes the install place, moving aside what took its name meanwhile.
	VFolder* installed = nullptr;
	VString holder;
	if (!partLeft)
	{
		if (VUpdateEngine::sBetweenRenames != nullptr)
			VUpdateEngine::sBetweenRenames();
		if (TakeInstallPlace(ioIncoming, installPath, &installed, holder) != VE_OK)
		{
			StThrowError<VErrorBase> error(VE_UPDATER_COPY_FAILED);
			error.SetParam("from", ioUpToDate.GetPath().GetPath());
			error.SetParam("to", installPath.GetPath());
		}
	}
	if (installed != nullptr)
	{
		installed->Release();
		FlushInstallFolder(installPath);
		record.Remove();
		return backup;
	}

	// The out-of-date bundle goes back in place, the copy goes (first: on an overlay out of room,
	// what it frees lets the rest of the delete run). What is left of the out-of-date bundle at the
	// install place is removed, or else moved aside under a hidden name that the next run removes;
	// what took the name is moved aside, never removed. A bundle that cannot go back stays whole
	// under its backup name, and the error that says where waits for the install's failure.
	LogInfo("Rolling back up-to-date application install");
	RemoveIncoming(ioIncoming);
	if (partLeft)
	{
		StErrorContextInstaller ignored(false, true);
		VFilePath aside;
		if (install->DeleteForced() == VE_OK)
			partLeft = false;
		else if (MoveAside(parentPath, installName, ".updating", aside) == VE_OK)
		{
			const VString asidePosix = PosixText(aside);
			LogInfo("Part of the out-of-date application left at %S for the next update to remove", &asidePosix);
			partLeft = false;
		}
	}
	// A delete that removed nothing (one that refused before its first removal) left the out-of-date
	// bundle whole in place: its copy goes, first to a hidden name that the next run removes should
	// its delete fail too, so no visible name is left beside the application.
	if (partLeft && HoldsEveryEntryOf(ToUTF8(installPosix), ToUTF8(backupPosix)))
	{
		const std::string from = JoinPosix(parentPath, ToUTF8(backupName));
		for (int n = 0; n < kHiddenNames; ++n)
		{
			const VString hidden = HiddenName(installName, n);
			if (SomethingAt(parentPath, hidden))
				continue;
			if (RenameNoReplace(from.c_str(), JoinPosix(parentPath, ToUTF8(hidden)).c_str()) != 0)
				break;
			LogInfo("The out-of-date application was left whole at %S: its copy is removed", &installPosix);
			RemoveIncoming(*VRefPtr<VFolder>(new VFolder(VFilePath(parentPath).ToSubFolder(hidden)), true));
			FlushInstallFolder(installPath);
			record.Remove();
			ReleaseRefCountable(&backup);
			return nullptr;
		}
	}
	VFolder* restored = nullptr;
	if (!partLeft && TakeInstallPlace(*backup, installPath, &restored, holder) == VE_OK)
	{
		FlushInstallFolder(installPath);
		record.Remove();
		ReleaseRefCountable(&restored);
		ReleaseRefCountable(&backup);
		return nullptr;
	}
	VError left = VE_UPDATER_NOT_PUT_BACK;
	if (partLeft)
	{
		LogError("The install place %S holds a part of the out-of-date application, which could not be removed: the whole "
		         "application is at %S",
		         &installPosix, &backupPosix);
		left = VE_UPDATER_PART_LEFT_IN_PLACE;
	}
	else if (!holder.IsEmpty())
	{
		LogError("The install place %S holds %S, which the update did not put there: the out-of-date application is at %S",
		         &installPosix, &holder, &backupPosix);
		left = VE_UPDATER_INSTALL_PLACE_TAKEN;
	}
	else
		LogError("The out-of-date application could not be put back at %S: it is at %S", &installPosix, &backupPosix);
	// Where the install place holds nothing, the record stays: the next run puts the bundle back.
	if (SomethingAtExactly(parentPath, ToUTF8(installName)))
		record.Remove();
	outLeftAtInstallPlace = VRefPtr<VErrorBase>(new VErrorBase(left), true);
	VValueBag* parameters = outLeftAtInstallPlace->GetBag();
	parameters->SetValue(StPackedDictionaryKey("path"), installPath.GetPath());
	parameters->SetValue(StPackedDictionaryKey("backupPath"), inBackupPath.GetPath());
	if (!holder.IsEmpty())
		parameters->SetValue(StPackedDictionaryKey("item"), holder);
	ReleaseRefCountable(&backup);
	return nullptr;
}

} // namespace

namespace updater_swap
{

bool ComputeTempFolderPath(const VFilePath& inPath, VFilePath& outPath, const VString* inSuffix)
{
	outPath = inPath;
	for (int n = 1; n <= kMaxBackupNumber; ++n)
	{
		outPath = NumberedSibling(inPath, inSuffix, n);
		VRefPtr<VFolder> folder(new VFolder(outPath), true);
		if (!folder->Exists())
			return true;
	}
	return false;
}

std::vector<VFilePath> BackupsBeside(const VFilePath& inInstallPath)
{
	std::vector<VFilePath> backups;
	VFilePath parentPath;
	inInstallPath.GetParent(parentPath);
	// The names are looked up among the folder's entries, as they are spelt: a backup is matched
	// exactly, like the install place.
	const std::string parent = WithoutTrailingSlashes(ToUTF8(PosixText(parentPath)));
	const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		return backups;
	std::vector<std::string> entries;
	const int listed = ListFolderNames(folder, entries);
	std::sort(entries.begin(), entries.end());
	const VString suffix(kBackupSuffix);
	for (int n = 1; listed == 0 && n <= kMaxBackupNumber; ++n)
	{
		const VFilePath backup = NumberedSibling(inInstallPath, &suffix, n);
		VString name;
		backup.GetName(name);
		const std::string exact = ToUTF8(name);
		struct stat status;
		if (std::binary_search(entries.begin(), entries.end(), exact) &&
		    ::fstatat(folder, exact.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
			backups.push_back(backup);
	}
	::close(folder);
	return backups;
}

bool PrepareIncoming(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall, VFilePath& outIncoming)
{
	outIncoming = VFilePath();
	// Either bundle inside the other is refused: copying one into the place of the other would
	// destroy the source while it is read.
	const VFilePath outdatedPath = ioOutdated.GetPath();
	const VFilePath upToDatePath = ioUpToDate.GetPath();
	VFilePath parentPath;
	ioInstall.GetPath().GetParent(parentPath);
	char* parentPosix = XMacFile::AllocatePosixPathFromFilePath(parentPath);
	const bool holdsInstallPlace =
	    XMacFSObjectIterator::IsSameOrInsideRealPath(ioUpToDate.GetImpl().GetPosixPathCString(), parentPosix);
	XMacFile::FreePosixPath(parentPosix);
	if (ioOutdated.IsSameFolder(&ioUpToDate) || upToDatePath.IsChildOf(outdatedPath) || outdatedPath.IsChildOf(upToDatePath) ||
	    holdsInstallPlace)
	{
		ThrowErrorWithPath(VE_UPDATER_NESTED_BUNDLES, outdatedPath);
		return false;
	}

	VFolder* parent = ioInstall.RetainParentFolder();
	if (parent == nullptr || (!parent->Exists() && parent->CreateRecursive(false) != VE_OK))
	{
		ThrowErrorWithPath(VE_UPDATER_INSTALL_PARENT_FAILED, parentPath);
		ReleaseRefCountable(&parent);
		return false;
	}

	// The install place never holds a part of a bundle: the up-to-date one is copied beside it
	// under a hidden name first, then takes its place in one exchange. The hidden names are the
	// updater's own: what an earlier run that was killed left there, or anything else, goes
	// first, removed without being followed; no other run uses them, as runs take turns. An
	// up-to-date bundle kept under one of them is refused, before anything changes.
	VString installName;
	ioInstall.GetPath().GetName(installName);
	std::vector<VString> names;
	for (int n = 0; n < kHiddenNames; ++n)
		names.push_back(HiddenName(installName, n));
	std::vector<VFilePath> leftovers;
	for (const VString& name : FindHiddenItems(parentPath, installName, names))
		leftovers.push_back(VFilePath(parentPath).ToSubFolder(name));
	for (const VFilePath& leftover : leftovers)
	{
		VRefPtr<VFolder> folder(new VFolder(leftover), true);
		if (folder->GetImpl().Exists(false) &&
		    XMacFSObjectIterator::IsSameOrInsideRealPath(folder->GetImpl().GetPosixPathCString(),
		                                                  ioUpToDate.GetImpl().GetPosixPathCString()))
		{
			ThrowErrorWithPath(VE_UPDATER_NESTED_BUNDLES, upToDatePath);
			ReleaseRefCountable(&parent);
			return false;
		}
	}
	for (const VFilePath& leftover : leftovers)
	{
		VString name;
		leftover.GetName(name);
		// Gone already when it was the same item as another spelling found.
		if (!SomethingAtExactly(parentPath, ToUTF8(name)))
			continue;
		const VString posix = PosixText(leftover);
		LogInfo("Removing the incomplete install of an earlier update (%S)", &posix);
		StErrorContextInstaller ignored(false, true);
		VRefPtr<VFolder> folder(new VFolder(leftover), true);
		if (folder->DeleteForced() != VE_OK)
			LogInfo("Incomplete install left at %S for the next update to remove", &posix);
	}

	// A mount inside the up-to-date bundle is copied with its contents, as cp -a does; special
	// files of the download are left out.
	bool taken = false;
	VFilePath incomingPath;
	FolderCopyOptions options;
	options.fCrossMounts = true;
	const VError copied = CopyUnderHiddenName(ioUpToDate, *parent, installName, options,
	                                         "The up-to-date application installed at", ioInstall.GetPath(), incomingPath, taken);
	ReleaseRefCountable(&parent);
	if (incomingPath.IsEmpty() || copied != VE_OK)
	{
		StThrowError<VErrorBase> error(VE_UPDATER_COPY_FAILED);
		error.SetParam("from", upToDatePath.GetPath());
		error.SetParam("to", ioInstall.GetPath().GetPath());
		LogInfo("Rolling back up-to-date application install");
		// What took the name meanwhile is not the updater's copy: it stays.
		if (!incomingPath.IsEmpty() && !taken)
			RemoveIncoming(*VRefPtr<VFolder>(new VFolder(incomingPath), true));
		return false;
	}
	outIncoming = incomingPath;
	return true;
}

VFolder* SwapApplications(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall, const VFilePath& inIncoming,
                          VRefPtr<VErrorBase>& outLeftAtInstallPlace)
{
	const VFilePath incomingPath = inIncoming;
	VRefPtr<VFolder> incoming(new VFolder(incomingPath), true);
	// The copy, customised, reaches the disk before it takes the install place: a power cut after
	// the swap never leaves an application of empty files there.
	if (FlushToDisk(incomingPath, true) != VE_OK)
	{
		RemoveIncoming(*incoming);
		return nullptr;
	}

	const VFilePath outdatedPath = ioOutdated.GetPath();
	const VString suffix(kBackupSuffix);
	VFilePath backupPath;
	ComputeTempFolderPath(outdatedPath, backupPath, &suffix);
	VString backupName;
	backupPath.GetName(backupName);

	// The out-of-date bundle leaves the install place by the exchange, then takes its backup
	// name. Each step is tried again when it fails; the errors of failed attempts survive only
	// when the last attempt fails too. A file system that cannot exchange is told at the first
	// attempt: the two renames replace the exchange.
	const auto failedRetry = [&] { ThrowErrorWithPaths(VE_UPDATER_BACKUP_RENAME_FAILED, outdatedPath, backupPath); };
	bool unsupported = false;
	{
		StErrorContextInstaller attempts(true, true);
		const VError exchanged = WithRetries([&] { return ExchangeFolders(ioInstall.GetPath(), incomingPath, unsupported); },
		                                     failedRetry, [&] { return unsupported; });
		if (exchanged != VE_OK && !unsupported)
		{
			// Nothing changed at the install place: the copy goes.
			RemoveIncoming(*incoming);
			return nullptr;
		}
		attempts.Flush();
	}
	if (unsupported)
		return SwapByRenames(ioOutdated, ioUpToDate, ioInstall, *incoming, backupPath, outLeftAtInstallPlace);

	VFolder* backup = nullptr;
	{
		StErrorContextInstaller attempts(true, true);
		VError native = VE_OK;
		if (WithRetries([&] { return RenameFolder(*incoming, backupName, &backup, native); }, failedRetry) == VE_OK)
			attempts.Flush();
	}
	if (backup != nullptr)
	{
		FlushInstallFolder(ioInstall.GetPath());
		return backup;
	}

	// The out-of-date bundle goes back in place, the copy goes; an exchange that keeps failing
	// leaves the up-to-date bundle installed and the out-of-date one whole beside it.
	LogInfo("Rolling back up-to-date application install");
	bool ignored = false;
	if (WithRetries([&] { return ExchangeFolders(incomingPath, ioInstall.GetPath(), ignored); }) == VE_OK)
		RemoveIncoming(*incoming);
	else
	{
		const VString posix = PosixText(incomingPath);
		LogInfo("Out-of-date application left at %S", &posix);
	}
	return nullptr;
}

void DiscardIncoming(const VFilePath& inIncoming)
{
	if (!inIncoming.IsEmpty())
		RemoveIncoming(*VRefPtr<VFolder>(new VFolder(inIncoming), true));
}

} // namespace updater_swap
