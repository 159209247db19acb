#pragma once
// The Linux layer under the split log files: the log folder is opened once and its files are
// opened, probed and removed through that descriptor, never by re-joined paths, and never
// through a link planted at their predictable names. Runs of several processes may write one
// file at once: a writer marks its file as in use (a shared `flock` on its descriptor, held
// until it closes it), and no removal takes a file so marked.

#include <cstddef>
#include <cstdint>

namespace plim
{

// The folder as a descriptor for the calls below (following links in its own path, as the
// caller chose it); -1 when it cannot be opened.
int OpenLogFolder(const char* inPath);
void CloseLogFolder(int inFolder);

// What an opening does with what the name already holds.
enum class LogFileOpening
{
	// An existing regular file is continued and a missing one created; a link, a folder or a
	// special file at the name fails the opening.
	Continue,
	// As Continue, but a link or a special file at the name is removed (never followed) and a
	// new file made in its place; a folder still fails it.
	ContinueOrReplace,
	// A file no other writer has open is removed and made anew, empty; one that another writer
	// has open is continued whole, as with Continue.
	StartAfresh
};

// A descriptor on the file of that name in the folder, opened for appending and marked as in
// use: every write goes to the file's end at that moment, so runs that share the file never
// write over each other's bytes, whichever of them created it. -1 on failure, with errno set
// (EISDIR for a folder at the name, ELOOP for a link and EINVAL for a special file that an
// opening may not replace).
int OpenLogFileAt(int inFolder, const char* inName, LogFileOpening inOpening);

// Writes the bytes with one write call (more only when the system takes fewer bytes, which a
// regular file does only when it is full, at the file-size limit or when the call is
// interrupted). The bytes written: all of them, or fewer with errno set when a write failed
// (ENOSPC for a full disk, EFBIG past the process's file-size limit). A write past that limit
// never raises SIGXFSZ for the program, whatever it does with the signal: the signal is held
// back on the writing thread for the write, and one that the write raised is taken before the
// thread's mask is put back (one already pending there stays), so no handler or disposition of
// the program's changes.
size_t WriteLogFile(int inFile, const char* inBytes, size_t inLength);

// The writers of a series take this lock around each look at a file's size and the write that
// follows, so that the look and the write are one step for all of them, in any process: a
// write sized to fit under the file-size limit finds the file as the look found it. It is a
// write lock on one byte far past any data, held by the open file (an OFD lock): it does not
// touch the in-use marks, which are flock locks, and two writers in one process exclude each
// other too. A holder keeps it for one write: a lock not had within a second (a lock a program
// that is no writer of the series holds, a network file system that maps flock locks onto
// byte-range ones) and a file system without such locks answer false, and the caller writes
// without it.
bool LockLogFileAppends(int inFile);
void UnlockLogFileAppends(int inFile);
// Takes the last inBytes of the caller's last write to the file out again, when they are still
// the file's last bytes (a file opened for appending is left at the end of its last write): a
// line that a write took only in part. True when it did.
bool CutLogFileBack(int inFile, int64_t inBytes);
// The open file's size in bytes, everyone's appends included; -1 when it cannot be told.
int64_t LogFileSize(int inFile);
// The most bytes a file may hold for this process: its file-size limit (RLIMIT_FSIZE, which the
// program or its parent sets), INT64_MAX when there is none. A write that would pass it takes only
// the bytes below it, and one that starts at it fails with EFBIG.
int64_t LogFileSizeLimit();
// Closes the descriptor, which ends its in-use mark.
void CloseLogFile(int inFile);

// Whether the folder holds an entry of that name that is no folder (a link counts).
bool LogFileExistsAt(int inFolder, const char* inName);

// The highest number n of the folder's entries named inPrefix, n in decimal without leading
// zeros, and inSuffix (at most INT32_MAX); 0 when there is none or the folder cannot be read.
int32_t HighestLogFileNumber(const char* inFolderPath, const char* inPrefix, const char* inSuffix);

// Removes the regular file of that name when no writer has it open; true when it did. Anything
// else at the name, a file in use, one whose use cannot be told (a file system without locks)
// and a failed removal are left alone.
bool RemoveLogFileAt(int inFolder, const char* inName);

} // namespace plim
