#pragma once
// The copy of files and folder trees. Symbolic links are copied as links (never followed);
// modes, modification and access times and user extended attributes are kept; fifos, sockets and
// devices are refused (ENOTSUP); a folder's mode and times are applied once its content is in
// place, so a read-only folder is copied whole. Bytes go by FICLONE where the file system shares
// blocks, else copy_file_range, else read/write. A folder that is the mount point of another file
// system is copied as an empty folder (the copy never crosses into another mount), and a folder
// is never copied into its own subtree (EINVAL). A failed copy removes what it made.

namespace plim
{

// Copies the file, link or folder inFrom to inTo, which must not exist (EEXIST).
int CopyTree(const char* inFrom, const char* inTo);

// Copies inFrom over the existing item inTo without ever losing it: the copy is made beside
// inTo under a reserved temporary name, then renamed over it (a file) or exchanged with it and
// the old one deleted (a folder). When inTo does not exist this is CopyTree.
int CopyTreeReplacing(const char* inFrom, const char* inTo);

}  // namespace plim
