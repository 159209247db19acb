#pragma once
// The record of a swap by renames: its form, written and read. While a swap by renames holds no
// bundle at the install place, a record beside it names the out-of-date bundle's backup and the
// copy that is to take its place; the next run reads it and puts a whole bundle back
// (UpdaterRecovery.h). The swap makes, updates and removes its record through SwapRecord. Also
// here: the hidden names beside an install place, which the swap, the record and the recovery
// share.

#include <cstdint>
#include <string>

#include "UpdaterFolderProof.h"
#include "VError.h"
#include "VFilePath.h"
#include "VString.h"

namespace updater_swap
{

// The hidden names an install place may use: its own, then fresh ones while earlier ones hold
// what could not be removed (or another user's item).
constexpr int kHiddenNames = 100;

// The name of a hidden sibling of the install place: ".Name.app.updating", then
// ".Name.app.updating-1" and on for the fresh ones (inNumber > 0); with another suffix, the same
// names ending with it. A name that would not fit in 255 bytes keeps the start of the install
// place's name and ends with a hash of the whole name, its letter case ignored as the lookup
// ignores it, so later runs find the same name.
plim::VString HiddenName(const plim::VString& inInstallName, int inNumber, const char* inSuffix = ".updating");

// The longest start of a UTF-8 text that fits in inMax bytes without cutting a character.
std::string UTF8Start(const std::string& inText, size_t inMax);

// Whether anything (a link not followed) is at inName in the folder.
bool SomethingAt(const plim::VFilePath& inFolder, const plim::VString& inName);
// The same with inName spelled exactly: the names of the install place and of what a record
// names are matched so, where the lookup that ignores letter case would find another folder
// ("sample.app" beside "Sample.app").
bool SomethingAtExactly(const plim::VFilePath& inFolder, const std::string& inName);

// The POSIX path of inName in the folder.
std::string JoinPosix(const plim::VFilePath& inFolder, const std::string& inName);

// The POSIX path of a folder, without its final slash ("/" for the root).
std::string ParentPosix(const plim::VFilePath& inParent);

// Writes the folder of the install place to the disk once its entries changed, so that a power
// cut keeps the change. A failure is only logged.
void FlushInstallFolder(const plim::VFilePath& inInstallPath);

// The suffix of the record names: ".Name.app.swap", then ".Name.app.swap-1" and on.
constexpr const char* kRecordSuffix = ".swap";
// The most bytes of a file at a record name that are read: a record is far shorter.
constexpr int64_t kMaxRecordSize = 4096;

// What a record holds: the backup, the copy and the out-of-date bundle's own folder when the
// record was made, at the install place. What a stopped delete of that folder leaves there is
// known by its entries, not by the folder (a file system without birth times, or an overlay that
// copies the folder up, changes or hides it).
struct Record
{
	RecordedFolder fBackup;
	RecordedFolder fCopy;
	RecordedFolder fOrigin;
};

// Reads a record of the install place inInstallName; also the first form of the record, which
// named no install place (its fixed name did) and kept a device number, which is not used.
bool ParseRecord(const std::string& inText, const std::string& inInstallName, Record& outRecord);

// The install place that the record of this user's at inName in the open folder names, spelled
// as the record holds it. False for anything else at that name: another user's item, no regular
// file, a text that is no whole record (the first form of the record, which named no install
// place, included).
bool RecordedInstallName(int inFolder, const std::string& inName, std::string& outInstall);

// Whether the text is a record that names another install place than inInstallName (one whose
// long name shortens to the same hidden names).
bool NamesAnotherInstallPlace(const std::string& inText, const std::string& inInstallName);

// The record of one swap by renames of the install place. Made before the swap's first change of
// the install place, under the first of the install place's record names (".Name.app.swap",
// ".Name.app.swap-1", ...) at which nothing lies, created exclusively and never through a link;
// removed once a bundle is back in place. Each folder it names is identified by what lasts across
// a mount of its file system: its inode number, its birth time where the file system gives one
// (which then decides), and a digest of the names, kinds, sizes and modification times of what it
// holds, for file systems without birth times. A run that cannot make its record changes nothing.
class SwapRecord
{
public:
	explicit SwapRecord(const plim::VFilePath& inInstallPath);
	SwapRecord(const SwapRecord&) = delete;
	SwapRecord& operator=(const SwapRecord&) = delete;

	// Writes the record to the disk: the out-of-date bundle, still at the install place, is to
	// take inBackupName, and the copy at inCopyName the install place. The error that names the
	// record and the cause, recorded, on failure (nothing is left then).
	plim::VError Make(const plim::VString& inBackupName, const plim::VString& inCopyName);

	// The backup is to be the folder now at inFolderName (a copy of the out-of-date bundle, which
	// takes the backup name next): the record is replaced whole and written to the disk.
	plim::VError NameBackupCopy(const plim::VString& inFolderName);

	// The swap is done, and the backup at inBackupName is to go to the Trash: the record names it
	// and the bundle now at the install place as the copy, so that the next run sends the backup
	// there when this run is stopped before it did. 0, or the errno of the failure (nothing is
	// left then).
	int MakeForTrash(const plim::VString& inBackupName);

	// Removes the record (a bundle is in place again). Failures are ignored: a record found beside
	// a bundle in place is spent, and the next run removes it.
	void Remove();

private:
	// Creates the record with the text under the first record name at which nothing lies, and
	// writes it and its folder to the disk: 0, or the errno of the failure, outTried then naming
	// the last name tried (nothing is left).
	int Create(const std::string& inText, std::string& outTried);

	plim::VFilePath fInstallPath;
	plim::VFilePath fParentPath;
	std::string fName;
	std::string fBackupName;
	std::string fCopyName;
	// The identity of the out-of-date bundle's own folder when the record was made.
	uint64_t fOriginInode = 0;
	uint64_t fOriginBirth = 0;
	uint64_t fOriginDigest = 0;
};

} // namespace updater_swap
