#include "UpdaterRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ContainedPath.h"
#include "FileSystemOps.h"
#include "TemporaryName.h"
#include "Trash.h"
#include "UpdaterLog.h"
#include "UpdaterSwap.h"
#include "UpdaterSwapRecord.h"
#include "VErrorContext.h"
#include "VFolder.h"
#include "VValueBag.h"
#include "XMacFile.h"

using namespace plim;
using namespace updater_swap;

namespace
{

// Pushes the error that says where the whole application is and where it belongs.
void ThrowNotPutBack(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inWhole)
{
	StThrowError<VErrorBase> error(VE_UPDATER_NOT_PUT_BACK);
	error.SetParam("path", inInstallPath.GetPath());
	error.SetParam("backupPath", VFilePath(inParent).ToSubFolder(FromUTF8(inWhole)).GetPath());
}

// The line that says a part at the install place is left as it is, with the whole backup beside it.
void LogPartLeftAsItIs(const VString& inInstallPosix, const VString& inBackupPosix)
{
	LogInfo("An earlier update was stopped before it ended: the install place %S holds what is not all of the "
	        "out-of-date application or has changed since: it is left as it is, with the whole backup at %S",
	        &inInstallPosix, &inBackupPosix);
}

// The delete of the out-of-date bundle was stopped partway (the install place holds what is left
// of it, each entry one of the backup's): the delete is ended, and the whole backup takes the
// install place. What is compared is what is deleted: the part first leaves the user's reach in
// one rename, to a hidden name that no run removes (".Name.app.aside"), and is compared with the
// backup there; a part changed before that rename goes back in place as it is (outChanged). Where
// the part cannot be renamed (a folder of an overlay's lower layer) it is compared and deleted in
// place. What cannot be deleted goes under a hidden name that this run's preparation removes.
// False when the install place is left empty (the record then stays, and the next run puts the
// backup back).
bool PutBackOverPart(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inInstallName,
                     const std::string& inBackupPath, bool& outChanged)
{
	const std::string installPath = JoinPosix(inParent, inInstallName);
	const VString installPosix = PosixText(inInstallPath);
	const VString backupPosix = FromUTF8(inBackupPath + "/");
	outChanged = false;
	VFilePath part(inInstallPath);
	std::string partPath = installPath;
	for (int n = 0; n < kHiddenNames; ++n)
	{
		const VString hidden = HiddenName(FromUTF8(inInstallName), n, ".aside");
		if (SomethingAt(inParent, hidden))
			continue;
		const std::string hiddenPath = JoinPosix(inParent, ToUTF8(hidden));
		const int moved = RenameNoReplace(installPath.c_str(), hiddenPath.c_str());
		if (moved == 0)
		{
			part = VFilePath(inParent).ToSubFolder(hidden);
			partPath = hiddenPath;
		}
		if (moved != EEXIST)
			break;
	}
	const VString partPosix = PosixText(part);
	bool partKept = false;
	if (partPath != installPath && !IsPartLeftByDelete(partPath, inBackupPath))
	{
		// Changed between the first look and the rename: it goes back as it is.
		const int back = RenameNoReplace(partPath.c_str(), installPath.c_str());
		if (back == 0)
		{
			outChanged = true;
			LogPartLeftAsItIs(installPosix, backupPosix);
			return true;
		}
		const VString reason = FromUTF8(std::strerror(back));
		LogError("What an earlier update left of the out-of-date application at %S has changed since, and it could not "
		         "go back there from %S (%S): it is kept at %S",
		         &installPosix, &partPosix, &reason, &partPosix);
		partKept = true;
	}
	if (!partKept)
	{
		LogInfo("An earlier update was stopped while it deleted the out-of-date application at %S: the delete is ended",
		        &installPosix);
		bool cleared = false;
		{
			StErrorContextInstaller ignored(false, true);
			cleared = VRefPtr<VFolder>(new VFolder(part), true)->DeleteForced() == VE_OK;
		}
		for (int n = 0; !cleared && n < kHiddenNames; ++n)
		{
			const VString hidden = HiddenName(FromUTF8(inInstallName), n);
			if (SomethingAt(inParent, hidden))
				continue;
			const int moved = RenameNoReplace(partPath.c_str(), JoinPosix(inParent, ToUTF8(hidden)).c_str());
			cleared = moved == 0;
			if (moved != 0 && moved != EEXIST)
				break;
		}
		if (!cleared && partPath == installPath)
		{
			LogInfo("What is left of the out-of-date application at %S could not be removed: the whole application is "
			        "left at %S",
			        &installPosix, &backupPosix);
			return true;
		}
		if (!cleared)
			LogInfo("What is left of the out-of-date application could not be removed: it is left at %S", &partPosix);
	}
	if (const int renamed = RenameNoReplace(inBackupPath.c_str(), installPath.c_str()); renamed != 0)
	{
		const VString reason = FromUTF8(std::strerror(renamed));
		LogError("The whole out-of-date application could not be put back at %S from %S (%S)", &installPosix, &backupPosix,
		         &reason);
		ThrowNotPutBack(inInstallPath, inParent, inBackupPath.substr(inBackupPath.rfind('/') + 1));
		return false;
	}
	LogInfo("The whole out-of-date application is put back at %S from %S", &installPosix, &backupPosix);
	FlushInstallFolder(inInstallPath);
	return true;
}

// The install place holds a bundle though a record of a stopped run names it: that run was
// stopped before its first change of the install place, after the copy took it, or while its
// rollback or its delete of the out-of-date bundle ran. The run's backup goes to the Trash, as
// the run would have sent it, when it is that run's folder and the install place holds all of
// it (the copy that took the install place, or the out-of-date bundle whole); the whole backup
// goes back in place of what a stopped delete left of the out-of-date bundle; else it stays, and
// outChanged tells when what stays at the install place holds what the user changed since. False
// when the install place is left empty.
bool SettleStoppedRun(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inInstallName,
                      const Record& inRecord, bool& outChanged)
{
	outChanged = false;
	const std::string backupPath = JoinPosix(inParent, inRecord.fBackup.fName);
	const std::string installPath = JoinPosix(inParent, inInstallName);
	if (inRecord.fBackup.fName == inInstallName || !IsRecordedFolder(backupPath, inRecord.fBackup))
		return true;
	const VString backupPosix = FromUTF8(backupPath + "/");
	if (!IsRecordedFolder(installPath, inRecord.fCopy) && !HoldsEveryEntryOf(installPath, backupPath))
	{
		// The part a stopped delete left is known by its entries, each one the backup's, unchanged:
		// the identity of its folder (the out-of-date bundle's own where the file system keeps it;
		// none without a birth time, a new one where an overlay copies the folder up for the
		// delete's changes) does not tell what the user changed in it since. Whatever else the
		// install place holds is left as it is: the update then moves it into the Trash whole.
		const VString installPosix = FromUTF8(installPath + "/");
		if (IsPartLeftByDelete(installPath, backupPath))
		{
			if (!IsRecordedFolder(installPath, inRecord.fOrigin, false))
				LogInfo("The install place %S holds only entries of the backup %S, with the same names, kinds, sizes, "
				        "modification times and bytes: it is taken for what a stopped delete left of the out-of-date "
				        "application",
				        &installPosix, &backupPosix);
			return PutBackOverPart(inInstallPath, inParent, inInstallName, backupPath, outChanged);
		}
		outChanged = true;
		LogPartLeftAsItIs(installPosix, backupPosix);
		return true;
	}
	LogInfo("An earlier update was stopped before it ended: its backup %S goes to the Trash", &backupPosix);
	StErrorContextInstaller ignored(false, true);
	VRefPtr<VFolder> backup(new VFolder(VFilePath(inParent).ToSubFolder(FromUTF8(inRecord.fBackup.fName))), true);
	if (MoveBackupToTrash(*backup) != VE_OK)
		LogInfo("The backup %S could not go to the Trash: left as it is", &backupPosix);
	return true;
}

// Removes the info files that a stopped move of the backup at inBackupPath into the Trash made
// and did not use (they name that path, and no item of theirs is in the Trash).
void RemoveUnusedTrashInfo(const std::string& inBackupPath)
{
	std::vector<std::string> removed;
	const int error = RemoveStoppedMoveInfo(inBackupPath.c_str(), &removed);
	for (const std::string& path : removed)
	{
		const VString posix = FromUTF8(path);
		LogInfo("Removed the Trash's info file %S, which an earlier update made for its backup and did not use", &posix);
	}
	if (error != 0)
	{
		const VString posix = FromUTF8(inBackupPath + "/");
		const VString reason = FromUTF8(std::strerror(error));
		LogInfo("The Trash could not be rid of the info files that an earlier update made for its backup %S (%S)", &posix,
		        &reason);
	}
}

// Removes the copies of the install place's records that a run stopped while it replaced its
// record left beside it: the user's own regular files under the exact names that the replacement
// writes them at. Where a record name is longer than what those names keep of it, the copy must
// also hold a record of this install place. No run is writing one meanwhile: runs in the folder
// take turns.
void RemoveRecordCopies(int inFolder, const VFilePath& inParent, const VString& inInstallName)
{
	std::vector<std::string> entries;
	const int listed = ::openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (listed < 0)
		return;
	const int error = ListFolderNames(listed, entries);
	::close(listed);
	if (error != 0)
		return;
	std::vector<std::string> recordNames;
	for (int n = 0; n < kHiddenNames; ++n)
		recordNames.push_back(ToUTF8(HiddenName(inInstallName, n, kRecordSuffix)));
	for (const std::string& entry : entries)
	{
		if (entry.find(".plimcopy-") == std::string::npos)
			continue;
		const auto of = std::find_if(recordNames.begin(), recordNames.end(),
		                             [&](const std::string& inRecordName) { return IsTemporarySiblingName(entry, inRecordName); });
		struct stat status;
		if (of == recordNames.end() || ::fstatat(inFolder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
		    !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
			continue;
		if (of->size() > kTemporaryPrefixMax)
		{
			std::string text;
			Record record;
			if (ReadRegularFileAt(inFolder, entry, false, kMaxRecordSize, text) != 0 ||
			    !ParseRecord(text, ToUTF8(inInstallName), record))
				continue;
		}
		const std::string path = JoinPosix(inParent, entry);
		const VString posix = FromUTF8(path);
		if (RemoveRegularFileAt(inFolder, entry, path) == 0)
			LogInfo("Removed the copy of a swap record that an earlier update left at %S", &posix);
		else
			LogInfo("The copy of a swap record at %S is left for the next update to remove", &posix);
	}
}

// The install place holds nothing, and the record at inRecordName cannot be read (inWhy): no run
// can tell from it where the application is. The log says so, with the backups that lie beside
// the install place, one of which may hold it; where there is one, the error that says so is
// pushed too (true). Nothing is moved or removed.
bool ThrowUnreadableRecord(const VFilePath& inInstallPath, const VFilePath& inParent, const std::string& inRecordName,
                           const std::string& inWhy)
{
	const VString installPosix = PosixText(inInstallPath);
	const VFilePath recordPath = VFilePath(inParent).ToSubFile(FromUTF8(inRecordName));
	const VString recordPosix = PosixText(recordPath);
	const VString why = FromUTF8(inWhy);
	const std::vector<VFilePath> backups = BackupsBeside(inInstallPath);
	if (backups.empty())
	{
		LogError("The application to update is not at %S, and the record that an earlier update left beside it, %S, could "
		         "not be read (%S): no backup of the application lies beside it",
		         &installPosix, &recordPosix, &why);
		return false;
	}
	// The log names them all; the alert the first few, and how many more there are.
	VString listed;
	for (size_t i = 0; i < backups.size(); ++i)
	{
		if (!listed.IsEmpty())
			listed += VString(", ");
		listed += PosixText(backups[i]);
	}
	LogError("The application to update is not at %S, and the record that an earlier update left beside it, %S, could "
	         "not be read (%S): everything is left as it is. The application's backups beside it: %S",
	         &installPosix, &recordPosix, &why, &listed);
	StThrowError<VErrorBase> error(VE_UPDATER_RECORD_UNREADABLE);
	error.SetParam("path", inInstallPath.GetPath());
	error.SetParam("record", recordPath.GetPath());
	error.SetParam("backups", ReadableBackupList(backups));
	return true;
}

// Recovers from one record of a stopped run. False when the install place stays empty; ioChanged
// is set when the install place is left holding a part that the user changed since.
bool RecoverFromRecord(const VFilePath& inInstallPath, int inFolder, const std::string& inRecordName, const Record& inRecord,
                       bool& ioChanged)
{
	VFilePath parent;
	inInstallPath.GetParent(parent);
	VString installName;
	inInstallPath.GetName(installName);
	const std::string name = ToUTF8(installName);
	const std::string recordPath = JoinPosix(parent, inRecordName);
	if (SomethingAtExactly(parent, name))
	{
		bool changed = false;
		const bool settled = SettleStoppedRun(inInstallPath, parent, name, inRecord, changed);
		ioChanged = ioChanged || changed;
		// A run stopped while it sent the backup to the Trash (at its own Trash step, or while it
		// settled an earlier run's record) made the info file of the move: where the backup did
		// not go after all, that file names no item in the Trash.
		if (inRecord.fBackup.fName != name)
			RemoveUnusedTrashInfo(JoinPosix(parent, inRecord.fBackup.fName));
		if (!settled)
			return false;
		RemoveRegularFileAt(inFolder, inRecordName, recordPath);
		return true;
	}
	// The install place holds nothing: a run was stopped between its renames. The whole
	// out-of-date bundle under its backup name goes back, else the whole copy beside it; each only
	// when the folder of that name is proven to be the one the record names.
	const std::string installPath = JoinPosix(parent, name);
	// Spelled as the record names it: the install place holds nothing of that name.
	const VString installPosix = FromUTF8(installPath + "/");
	const struct
	{
		const RecordedFolder& fItem;
		const char* fWhat;
	} candidates[] = {{inRecord.fBackup, "the out-of-date application"}, {inRecord.fCopy, "the up-to-date application"}};
	for (const auto& candidate : candidates)
	{
		const std::string path = JoinPosix(parent, candidate.fItem.fName);
		if (!IsRecordedFolder(path, candidate.fItem))
			continue;
		const VString fromPosix = FromUTF8(path + "/");
		if (const int renamed = RenameNoReplace(path.c_str(), installPath.c_str()); renamed != 0)
		{
			// The record stays for the next run.
			const VString reason = FromUTF8(std::strerror(renamed));
			LogError("An earlier update was stopped between its renames: %s could not be put back at %S from %S (%S)",
			         candidate.fWhat, &installPosix, &fromPosix, &reason);
			ThrowNotPutBack(inInstallPath, parent, candidate.fItem.fName);
			return false;
		}
		LogInfo("An earlier update was stopped between its renames: %s is put back at %S from %S", candidate.fWhat,
		        &installPosix, &fromPosix);
		FlushInstallFolder(inInstallPath);
		RemoveRegularFileAt(inFolder, inRecordName, recordPath);
		return true;
	}
	// Neither folder is proven to be what the stopped run left: nothing is moved, and the record
	// stays, so that no later run forgets where the application is.
	const VString backupPosix = FromUTF8(JoinPosix(parent, inRecord.fBackup.fName) + "/");
	const VString copyPosix = FromUTF8(JoinPosix(parent, inRecord.fCopy.fName) + "/");
	const VString recordPosix = FromUTF8(recordPath);
	LogError("An earlier update was stopped between its renames: the application was not put back at %S, as neither %S "
	         "nor %S is proven to hold what that update left there. That update left the whole application at %S, and it "
	         "belongs at %S: everything is left as it is, the record %S too",
	         &installPosix, &backupPosix, &copyPosix, &backupPosix, &installPosix, &recordPosix);
	ThrowNotPutBack(inInstallPath, parent, inRecord.fBackup.fName);
	return false;
}

} // namespace

namespace updater_swap
{

VString InstallPlaceSpelling(const VFilePath& inParent, const VString& inGivenName)
{
	const std::string given = ToUTF8(inGivenName);
	if (SomethingAtExactly(inParent, given) || !XMacFile::IsCaseInsensitiveLookupOn())
		return inGivenName;
	int folder = -1;
	if (OpenWalkFolder(ParentPosix(inParent), folder) != 0)
		return inGivenName;
	std::vector<std::string> recordNames;
	for (int n = 0; n < kHiddenNames; ++n)
		recordNames.push_back(ToUTF8(HiddenName(inGivenName, n, kRecordSuffix)));
	std::string spelling;
	// A record of the name spelled as given: an install place of that very spelling, emptied by
	// the run that record names, beside a folder whose name differs only in letter case.
	for (size_t n = 0; n < recordNames.size() && spelling.empty(); ++n)
	{
		std::string install;
		if (RecordedInstallName(folder, recordNames[n], install) && install == given)
			spelling = given;
	}
	// The folder that the lookup ignoring letter case finds, as the run that made a record found it.
	if (spelling.empty())
	{
		std::string found = JoinPosix(inParent, given);
		ResolvePathCase(found);
		found = WithoutTrailingSlashes(found);
		found.erase(0, found.rfind('/') + 1);
		if (found != given && SomethingAtExactly(inParent, found))
			spelling = found;
	}
	// Nothing of that name in any letter case: the install place that a record in another letter
	// case names, which the run it records left empty between its renames.
	if (spelling.empty())
	{
		std::vector<std::string> keys;
		for (const std::string& name : recordNames)
			keys.push_back(NameCaseKey(name));
		std::error_code error;
		for (std::filesystem::directory_iterator it(ParentPosix(inParent), error);
		     !error && it != std::filesystem::directory_iterator() && spelling.empty(); it.increment(error))
		{
			const std::string name = it->path().filename().string();
			std::string install;
			if (std::find(keys.begin(), keys.end(), NameCaseKey(name)) != keys.end() &&
			    RecordedInstallName(folder, name, install) &&
			    XMacFile::EqualNamesIgnoringCase(FromUTF8(install), inGivenName))
				spelling = install;
		}
	}
	CloseWalkFolder(folder);
	return spelling.empty() ? inGivenName : FromUTF8(spelling);
}

bool RecoverInterruptedSwap(const VFilePath& inInstallPath, bool& outChangedPartInPlace)
{
	outChangedPartInPlace = false;
	VFilePath parentPath;
	inInstallPath.GetParent(parentPath);
	VString installName;
	inInstallPath.GetName(installName);
	int folder = -1;
	if (OpenWalkFolder(ParentPosix(parentPath), folder) != 0)
		return true;
	bool whole = true;
	// The user's own items at the record names that are no records of this install place.
	std::vector<std::string> leftovers;
	// The user's own files there that cannot be read as records of any install place, and why.
	std::vector<std::pair<std::string, std::string>> unreadable;
	for (int n = 0; n < kHiddenNames; ++n)
	{
		const std::string name = ToUTF8(HiddenName(installName, n, kRecordSuffix));
		struct stat status;
		if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		const VString posix = FromUTF8(JoinPosix(parentPath, name));
		// Only a record of this user's is followed: in a folder others may write, another user's
		// file at that name could otherwise name their own folder for the application.
		if (status.st_uid != ::geteuid())
		{
			LogInfo("The item at %S is another user's: left as it is", &posix);
			continue;
		}
		std::string text;
		Record record;
		const int readError = S_ISREG(status.st_mode) ? ReadRegularFileAt(folder, name, false, kMaxRecordSize, text) : EINVAL;
		const bool read = readError == 0;
		if (!read || !ParseRecord(text, ToUTF8(installName), record))
		{
			if (S_ISREG(status.st_mode) && !NamesAnotherInstallPlace(text, ToUTF8(installName)))
				unreadable.push_back({name, read ? std::string("it does not hold a whole swap record")
				                                 : std::strerror(readError)});
			// A record of another install place (one whose long name shortens to the same hidden
			// name) is left for that install place's runs; so is one that cannot be read whole.
			if (read && text.rfind("plim-updater-swap ", 0) == 0)
				LogInfo("The swap record %S names another install place or cannot be read whole: left as it is", &posix);
			else
				leftovers.push_back(name);
			continue;
		}
		whole = RecoverFromRecord(inInstallPath, folder, name, record, outChangedPartInPlace) && whole;
	}
	// Leftovers go once a bundle is in place (the hidden names' rule); beside an empty install
	// place nothing is removed.
	const bool inPlace = SomethingAtExactly(parentPath, ToUTF8(installName));
	if (!inPlace && whole && !unreadable.empty())
		whole = !ThrowUnreadableRecord(inInstallPath, parentPath, unreadable.front().first, unreadable.front().second);
	for (const std::string& name : leftovers)
	{
		const VString posix = FromUTF8(JoinPosix(parentPath, name));
		if (!inPlace)
		{
			LogInfo("The item at %S is no record of a swap: left as it is", &posix);
			continue;
		}
		LogInfo("Removing what an earlier update left at %S", &posix);
		StErrorContextInstaller ignored(false, true);
		struct stat status;
		bool removed = false;
		if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
			removed = VRefPtr<VFolder>(new VFolder(VFilePath(parentPath).ToSubFolder(FromUTF8(name))), true)->DeleteForced() ==
			          VE_OK;
		else
			removed = ::unlinkat(folder, name.c_str(), 0) == 0;
		if (!removed)
			LogInfo("The item at %S is left for the next update to remove", &posix);
	}
	if (inPlace)
		RemoveRecordCopies(folder, parentPath, installName);
	CloseWalkFolder(folder);
	return whole;
}

void KeepChangedPart(const VFilePath& inKept, const VFilePath& inInstallPath)
{
	const VString keptPosix = PosixText(inKept);
	const VString installPosix = PosixText(inInstallPath);
	LogError("No Trash takes the out-of-date application, which holds what was changed in it after an earlier update "
	         "was stopped: it is not deleted but kept, whole, at %S, beside the up-to-date application at %S",
	         &keptPosix, &installPosix);
	StThrowError<VErrorBase> error(VE_UPDATER_CHANGED_PART_KEPT);
	error.SetParam("path", inKept.GetPath());
	error.SetParam("installPath", inInstallPath.GetPath());
}

} // namespace updater_swap
