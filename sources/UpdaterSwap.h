#pragma once
// The swap that puts the up-to-date bundle at the install place. The up-to-date bundle is first
// copied beside the install place under one of its hidden names (PrepareIncoming, which removes
// what an earlier run left at them); SwapApplications then puts that copy in place in one of three
// ways, each with its rollback: the exchange of the two folders; where the file system cannot
// exchange, the out-of-date bundle to its backup name and the copy into its place; where the
// out-of-date bundle cannot be renamed either, its copy to the backup name and its delete. What
// the swap puts in place is written to the disk first, and the install place's folder after. A
// swap by renames keeps a record beside the install place while it holds no bundle, from which
// the next run puts a whole one back (RecoverInterruptedSwap).

#include <vector>

#include "VError.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "VString.h"

namespace updater_swap
{

// Refuses nested bundles, removes what lies at the install place's hidden names and copies the
// up-to-date bundle under the first free one, outIncoming. False, with the errors recorded and
// nothing changed, on failure.
bool PrepareIncoming(plim::VFolder& ioOutdated, plim::VFolder& ioUpToDate, plim::VFolder& ioInstall,
                     plim::VFilePath& outIncoming);

// Removes the prepared copy and everything in it (nothing for an empty path; a link of its name
// is never followed); what cannot be removed stays hidden, and the next run removes it.
void DiscardIncoming(const plim::VFilePath& inIncoming);

// Puts the prepared copy at inIncoming in place, keeping the out-of-date bundle under its backup
// name. Returns the retained backup folder on success, null on failure, with the errors recorded:
// the copy is then gone and the out-of-date bundle back in place, or else, when it cannot be put
// back whole, the error that says what the install place holds and where the out-of-date bundle
// is waits in outLeftAtInstallPlace.
plim::VFolder* SwapApplications(plim::VFolder& ioOutdated, plim::VFolder& ioUpToDate, plim::VFolder& ioInstall,
                                const plim::VFilePath& inIncoming, plim::VRefPtr<plim::VErrorBase>& outLeftAtInstallPlace);

// The suffix of the out-of-date bundle's backup names: "Name_old0001.app" and on.
constexpr const char* kBackupSuffix = "old";

// The first sibling of inPath, "Name_<suffix>0001.ext" and on (without a suffix "Name0001.ext"),
// at which nothing lies; a name that would not fit in 255 bytes keeps as much of its start as
// fits. False when every number is taken.
bool ComputeTempFolderPath(const plim::VFilePath& inPath, plim::VFilePath& outPath, const plim::VString* inSuffix);

// The folders beside the install place at its backup names (matched exactly, links not followed),
// lowest number first.
std::vector<plim::VFilePath> BackupsBeside(const plim::VFilePath& inInstallPath);

} // namespace updater_swap
