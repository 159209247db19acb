#pragma once
// The updater's log records and errors. Every step of a run is logged through the process
// logger as a record of the component '7JUP'; failures are raised as errors of the component
// 'UP7J' with their path parameters, on the current error context.

#include "VError.h"
#include "VErrorContext.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "VString.h"

#include <vector>

// The updater's error component and codes.
constexpr plim::uint32 kUpdaterComponent = plim::FourCC("UP7J");
constexpr plim::uint32 kUpdaterLogSignature = plim::FourCC("7JUP");

constexpr plim::VError MakeUpdaterError(int inNumber) { return plim::MakeVError(kUpdaterComponent, inNumber); }

constexpr plim::VError VE_UPDATER_WAIT_PID_FAILED = MakeUpdaterError(1);
constexpr plim::VError VE_UPDATER_UPTODATE_APP_NOT_FOUND = MakeUpdaterError(2);
constexpr plim::VError VE_UPDATER_OUTDATED_APP_NOT_FOUND = MakeUpdaterError(3);
constexpr plim::VError VE_UPDATER_FILE_COPY_FAILED = MakeUpdaterError(8);
constexpr plim::VError VE_UPDATER_BACKUP_RENAME_FAILED = MakeUpdaterError(11);
constexpr plim::VError VE_UPDATER_INSTALL_PARENT_FAILED = MakeUpdaterError(12);
constexpr plim::VError VE_UPDATER_COPY_FAILED = MakeUpdaterError(13);
constexpr plim::VError VE_UPDATER_NESTED_BUNDLES = MakeUpdaterError(14);
constexpr plim::VError VE_UPDATER_INSTALL_BUSY = MakeUpdaterError(15);
// A failed install whose rollback could not put the out-of-date bundle back whole: the install
// place holds a part of it, an item that took the install place's name during the swap, or
// nothing.
constexpr plim::VError VE_UPDATER_PART_LEFT_IN_PLACE = MakeUpdaterError(16);
constexpr plim::VError VE_UPDATER_INSTALL_PLACE_TAKEN = MakeUpdaterError(17);
constexpr plim::VError VE_UPDATER_NOT_PUT_BACK = MakeUpdaterError(18);
// The install place holds nothing, and the record of an earlier update beside it cannot be read.
constexpr plim::VError VE_UPDATER_RECORD_UNREADABLE = MakeUpdaterError(19);
constexpr plim::VError VE_UPDATER_DOT_IN_BUNDLE_PATH = MakeUpdaterError(21);
constexpr plim::VError VE_UPDATER_INSTALL_NOT_OPENED = MakeUpdaterError(22);
constexpr plim::VError VE_UPDATER_INSTALL_NOT_LOCKED = MakeUpdaterError(23);
constexpr plim::VError VE_UPDATER_INSTALL_IS_VOLUME = MakeUpdaterError(24);
// The out-of-date bundle, which only a copy and a delete can move, holds a mount.
constexpr plim::VError VE_UPDATER_MOUNT_IN_BUNDLE = MakeUpdaterError(25);
// The out-of-date bundle held what the user changed after a run was stopped, and no Trash took
// it: it is kept beside the install place rather than deleted.
constexpr plim::VError VE_UPDATER_CHANGED_PART_KEPT = MakeUpdaterError(26);
// The up-to-date application is installed, and its backup could not go to the Trash: it was
// deleted (30), or it could not be deleted either and stays beside the application (31).
constexpr plim::VError VE_UPDATER_BACKUP_DELETED = MakeUpdaterError(30);
constexpr plim::VError VE_UPDATER_BACKUP_LEFT = MakeUpdaterError(31);
constexpr plim::VError VE_UPDATER_BAD_CLIENT_INFO = MakeUpdaterError(41);
constexpr plim::VError VE_UPDATER_INSTALL_FAILED = MakeUpdaterError(100);
constexpr plim::VError VE_UPDATER_LOG_NOT_STARTED = MakeUpdaterError(101);
constexpr plim::VError VE_UPDATER_RESTART_FAILED = MakeUpdaterError(120);

// One record through the process logger (dropped when the process has none). The format is the
// toolbox's printf: "%S" takes a plim::VString.
void Log(unsigned int inLevel, const char* inFormat, ...);
void LogError(const char* inFormat, ...);
void LogInfo(const char* inFormat, ...);
void LogDebug(const char* inFormat, ...);

// Logs every error of a context (newest first when asked), one line each.
void DumpErrorStack(plim::VErrorContext* inContext, bool inNewestFirst);
// One error: its description, or its error string when it has none.
void _LogError(plim::VRefPtr<plim::VErrorBase> inError);

// Raise an error with parameters (nothing for code 0); each returns its code.
plim::VError ThrowErrorWithPath(plim::VError inCode, const plim::VFilePath& inPath);
plim::VError ThrowErrorWithPaths(plim::VError inCode, const plim::VFilePath& inSource, const plim::VFilePath& inDestination);
plim::VError ThrowServiceError(plim::VError inCode, const plim::VString& inServiceName);

// What a person reads of a path: its POSIX path (a folder's ends with '/'). Every alert and log
// line names a path so; the errors keep the native texts in their parameters, for programs.
plim::VString PosixText(const plim::VFilePath& inPath);
// The same of a native path text, as an error parameter holds it. A text that is no native full
// path (a POSIX text, as the command gave it) comes back as it is.
plim::VString PosixTextOfNative(const plim::VString& inNativePath);

// An error's text as a person reads it, for the log and the alert: its description, every path
// parameter in it given as its POSIX path; its error string when it has no description.
plim::VString ReadableDescription(const plim::VErrorBase& inError);
// Gives each error of the context the readable description, so that the error records written
// when the context closes read as the updater's own lines. The errors keep their codes and
// their parameters.
void MakeErrorsReadable(plim::VErrorContext& ioContext);

// The backups named in the alert, from the lowest number: at most the first few, then how many
// more there are, which the log names with the others.
plim::VString ReadableBackupList(const std::vector<plim::VFilePath>& inBackups);

// Moves the backup to the Trash; once it went, logs where it is now. The move's error otherwise.
plim::VError MoveBackupToTrash(plim::VFolder& ioBackup);

// A diagnostic alert titled "Debug" with one OK button.
void DisplayMessage(const char* inText);
