#pragma once
// The record of a swap by renames and the recovery from it. While a swap by renames holds no
// bundle at the install place, a record beside it names the out-of-date bundle's backup and the
// copy that is to take its place; the next run, before anything else, puts a whole bundle back
// from it (RecoverInterruptedSwap) and deals with what the stopped run left. The swap makes,
// updates and removes its record through SwapRecord. Also here: the hidden names beside an
// install place, which the swap and the record share.

#include <cstdint>
#include <string>

#include "VError.h"
#include "VFilePath.h"
#include "VString.h"

namespace updater_swap
{

// For tests: the birth times of folders are read as none, as on a file system that gives none.
extern bool sWithoutBirthTimes;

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

// Writes the folder of the install place to the disk once its entries changed, so that a power
// cut keeps the change. A failure is only logged.
void FlushInstallFolder(const plim::VFilePath& inInstallPath);

// Whether the tree at inPlace holds an entry of the same kind at each relative path of the tree at
// inWhole (links not followed). False when either tree cannot be walked whole.
bool HoldsEveryEntryOf(const std::string& inPlace, const std::string& inWhole);

// The name of the install place, in the folder inParent, that a command naming inGivenName
// means, read under the folder's lock before the recovery: the run that made a record found the
// install place so, and the next run finds that record under the same spelling. inGivenName
// itself where something lies at it spelled exactly or where a record of this user's names it so;
// else the item that the lookup ignoring letter case finds there; else the install place named in
// another letter case by a record of this user's at one of the record names in another letter
// case (a run stopped between its renames left it empty); else inGivenName. The names are then
// matched exactly: no folder that differs in letter case is taken for the application.
plim::VString InstallPlaceSpelling(const plim::VFilePath& inParent, const plim::VString& inGivenName);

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

// Run under the install place's lock before anything else. For each record of this user's that
// names the install place: where the install place holds nothing (a run was stopped between the
// two renames), puts back the whole out-of-date bundle from its backup name, else that run's whole
// copy of the up-to-date bundle, each only when it is proven to be the very folder the run left
// there; where the install place holds a bundle, the record is spent, and the stopped run's backup
// goes to the Trash when it is proven to be that run's and the install place holds all of it, or
// back in place of what a stopped delete left of the out-of-date bundle's own folder (known by its
// entries, each one of the backup's). The user's own items at the record names that are no records
// go, like the other hidden names' leftovers, once a bundle is in place; another user's are left
// alone. False when the install place stays empty though a record names it, with the error that
// says where the whole application is and where it belongs, or, for a record that cannot be read,
// the one that names the backups that may hold it: everything is then left as it is, the record
// too.
bool RecoverInterruptedSwap(const plim::VFilePath& inInstallPath);

} // namespace updater_swap
