#pragma once
// Questions about a file's status (stat) asked by the toolbox's portable code, which never calls
// the C library's file-status functions itself. Paths are native UTF-8 paths.

#include <string>

namespace plim {

// True when the path names a regular file (links followed) that the process's effective user
// may run, by its mode bits as a shell's PATH search reads them: the owner's bit for the owner,
// else the group's for the group, else the others'.
bool IsExecutableFile(const std::string& inPath);

}  // namespace plim
