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
// (ENOSPC for a full disk, EFBIG past the process's file-size limit, whose signal the process
// must ignore to see this).
size_t WriteLogFile(int inFile, const char* inBytes, size_t inLength);
// The open file's size in bytes, everyone's appends included; -1 when it cannot be told.
int64_t LogFileSize(int inFile);
// The most bytes a file may hold for this process: its file-size limit (RLIMIT_FSIZE, which the
// program or its parent sets), INT64_MAX when there is none. A write that would pass it takes only
// the bytes below it, then fails with EFBIG (the process ignoring the limit's signal).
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
