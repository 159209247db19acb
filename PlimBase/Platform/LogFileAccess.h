#pragma once
// The Linux layer under the split log files: the log folder is opened once and its files are
// opened, probed and removed through that descriptor, never by re-joined paths, and never
// through a link planted at their predictable names.

#include <cstddef>
#include <cstdint>

namespace plim
{

// The folder as a descriptor for the calls below (following links in its own path, as the
// caller chose it); -1 when it cannot be opened.
int OpenLogFolder(const char* inPath);
void CloseLogFolder(int inFolder);

// A descriptor on the file of that name in the folder, opened for appending: every write goes
// to the file's end at that moment, so runs that share the file never write over each other's
// bytes, whichever of them created it. Without inTruncate an existing regular file is
// continued and a missing one created; with it, whatever the name holds is removed and the
// file created afresh. A link, a folder or a special file at the name is never opened through.
// outSize is the file's size. -1 on failure.
int OpenLogFileAt(int inFolder, const char* inName, bool inTruncate, int64_t& outSize);

// Writes the bytes with one write call (more only when the system takes fewer bytes, which a
// regular file does only when it is full or the call is interrupted); false on failure.
bool WriteLogFile(int inFile, const char* inBytes, size_t inLength);
void CloseLogFile(int inFile);

// Whether the folder holds an entry of that name that is no folder (a link counts).
bool LogFileExistsAt(int inFolder, const char* inName);

// Removes the regular file of that name when it can be opened for reading; anything else at
// the name, and a failed removal, are left alone.
void RemoveLogFileAt(int inFolder, const char* inName);

} // namespace plim
