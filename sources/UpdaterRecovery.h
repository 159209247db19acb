#pragma once
// The recovery that settles what a stopped run left beside the install place, run under the
// install place's lock before anything else: the spelling of the install place that the stopped
// run found, the whole bundle put back where a run was stopped between its renames, the repair of
// what a stopped delete of the out-of-date bundle left, the backup that a stopped run was to send
// to the Trash, and the Trash's info files such a run made and did not use.

#include "VFilePath.h"
#include "VString.h"

namespace updater_swap
{

// The name of the install place, in the folder inParent, that a command naming inGivenName
// means, read under the folder's lock before the recovery: the run that made a record found the
// install place so, and the next run finds that record under the same spelling. inGivenName
// itself where something lies at it spelled exactly or where a record of this user's names it so;
// else the item that the lookup ignoring letter case finds there; else the install place named in
// another letter case by a record of this user's at one of the record names in another letter
// case (a run stopped between its renames left it empty); else inGivenName. The names are then
// matched exactly: no folder that differs in letter case is taken for the application.
plim::VString InstallPlaceSpelling(const plim::VFilePath& inParent, const plim::VString& inGivenName);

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
// too. outChangedPartInPlace tells that the install place is left holding a part of the
// out-of-date bundle that the user changed since (a file of theirs added, one rewritten), which
// the update then moves out whole: it is never deleted (KeepChangedPart).
bool RecoverInterruptedSwap(const plim::VFilePath& inInstallPath, bool& outChangedPartInPlace);

// The backup at inKept holds a part that the user changed after a run was stopped, and no Trash
// takes it: it stays where it is, beside the install place. Logs where, and pushes the error that
// says so, for the alert.
void KeepChangedPart(const plim::VFilePath& inKept, const plim::VFilePath& inInstallPath);

} // namespace updater_swap
