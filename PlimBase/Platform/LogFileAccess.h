#pragma once
// The Linux layer under the split log files: the log folder is opened once and its files are
// opened, probed and removed through that descriptor, never by re-joined paths, and never
// through a link planted at their predictable names.

#include <cstdint>
#include <cstdio>

namespace plim
{

// The folder as a descriptor for the calls below (following links in its own path, as the
// caller chose it); -1 when it cannot be opened.
int OpenLogFolder(const char* inPath);
void CloseLogFolder(int inFolder);

// A stream on the file of that name in the folder. Without inTruncate an existing regular file
// is continued at its end and a missing one created; with it, whatever the name holds is
// removed and the file created afresh. A link, a folder or a special file at the name is
// never opened through. outSize is the file's size. Null on failure.
std::FILE* OpenLogFileAt(int inFolder, const char* inName, bool inTruncate, bool inBinary, int64_t& outSize);

// Whether the folder holds an entry of that name that is no folder (a link counts).
bool LogFileExistsAt(int inFolder, const char* inName);

// Removes the regular file of that name when it can be opened for reading; anything else at
// the name, and a failed removal, are left alone.
void RemoveLogFileAt(int inFolder, const char* inName);

} // namespace plim
