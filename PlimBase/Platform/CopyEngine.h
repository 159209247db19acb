#pragma once
// The copy of files and folder trees. Symbolic links are copied as links (never followed);
// modes, modification and access times and user extended attributes are kept; fifos, sockets and
// devices are refused (ENOTSUP); a folder's mode and times are applied once its content is in
// place, so a read-only folder is copied whole. Bytes go by FICLONE where the file system shares
// blocks, else copy_file_range, else read/write. A folder that is the mount point of another file
// system is copied as an empty folder (the copy never crosses into another mount), and a folder
// is never copied into its own subtree (EINVAL). A failed copy removes what it made, and only
// that. The tree is walked by descriptor: each item is examined (fstatat) and then opened
// relative to its folder without following links (O_NOFOLLOW, files O_NONBLOCK), and the kind
// of what was opened decides, so an item swapped in between is neither followed nor waited on.
// A folder that cannot be listed fails the copy.

#include <string>

namespace plim
{

// Copies the file, link or folder inFrom to inTo, which must not exist (EEXIST).
int CopyTree(const char* inFrom, const char* inTo);

// Copies inFrom over the existing item inTo without ever losing it: the copy is made beside
// inTo under a reserved temporary name, then renamed over it (a file) or exchanged with it and
// the old one deleted (a folder). When inTo does not exist this is CopyTree. The result is the
// replacement's own; a temporary item that cannot be deleted afterwards does not change it, and
// its path is given in outLeftover (cleared otherwise).
int CopyTreeReplacing(const char* inFrom, const char* inTo, std::string* outLeftover = nullptr);

}  // namespace plim
