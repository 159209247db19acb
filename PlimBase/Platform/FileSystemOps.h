#pragma once
// The Linux calls of the file layer, in plain types: every function returns 0 or the errno of
// its failure, once, and the toolbox's X classes turn that into a 'POSX' error. Opening with a
// lock is open + flock(LOCK_NB) (truncation only once the lock is held); a rename never
// replaces an existing item (renameat2 RENAME_NOREPLACE), an exchange is RENAME_EXCHANGE; the
// locked flag is the immutable inode flag (FS_IMMUTABLE_FL) where the caller may change it.
// Also the case-insensitive, case-preserving lookup of native paths.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace plim
{

// The case-insensitive lookup: when the exact spelling of an absolute path is missing, each
// missing component is matched against its folder's entries ignoring case (exact spelling
// first, one folder scan per missing component). Components that match nothing keep the case
// given, and so do the ones after them. PLIM_CASE_SENSITIVE=1 turns it off.
bool IsCaseInsensitiveLookupEnabled();
void ResolvePathCase(std::string& ioPath);
// The key under which the lookup matches names: two names match ignoring case when their keys
// are equal.
std::string NameCaseKey(const std::string& inName);

// The path without its final slashes; "/" stays "/", and a null path gives "".
std::string WithoutTrailingSlashes(const char* inPath);
std::string WithoutTrailingSlashes(std::string inPath);

// Opening. inAccess: 0 read, 1 read-write with an exclusive lock, 2 read-write with a shared
// lock. A lock held elsewhere fails at once with EAGAIN. Without inFollowLinks a symbolic link is
// not followed (O_NOFOLLOW: opening one fails with ELOOP, as Linux cannot open a link itself).
int OpenFileWithLock(const char* inPath, int inAccess, bool inCreate, bool inTruncate, bool inFollowLinks,
					 int& outDescriptor);
// Creates an empty file (mode 0644 less the umask); with inOverwrite an existing one is unlinked
// first, else EEXIST.
int CreateEmptyFile(const char* inPath, bool inOverwrite);

// Renames and exchanges. A test may make the next rename (or exchange, move) fail once with the
// given errno; 0 clears the fault.
int RenameNoReplace(const char* inFrom, const char* inTo);
// Replaces inTo when it is a file or an empty folder (plain rename).
int RenameReplacing(const char* inFrom, const char* inTo);
int ExchangePaths(const char* inA, const char* inB);
void SetRenameFaultOnce(int inErrno);

// Writes to the disk what is cached of the folder at inPath (a link there is not followed): its
// own entries (fsync of the folder), or with inWholeFileSystem every change of the file system
// that holds it (syncfs: the files and folders written below it included).
int FlushFolder(const char* inPath, bool inWholeFileSystem);
// Writes to the disk the item inName of the open folder inFolderFd before it takes a visible
// name: a file's bytes (fsync), a folder's whole tree (syncfs of its file system). Only regular
// files are opened for it: a link, a fifo, a socket or a device node (whose open would reach the
// device, and fails on a nodev mount) is flushed with the folder that holds it, and so is a file
// the process may not open for reading. inPath names it for the fault hooks.
int FlushItemAt(int inFolderFd, const char* inName, const char* inPath);

// Moves inFrom to inTo (which must not exist): a rename, or across file systems a copy and then
// the forced delete of the source. That copy makes fifos, sockets and devices anew (devices only
// where the process may); one that cannot be made fails the move before anything is deleted. The
// copy, its name included, is written to the disk before the source is deleted; a flush that
// fails removes the copy and leaves the source as it was.
int MovePath(const char* inFrom, const char* inTo);
// Moves inFrom to inTo, replacing an item there: a rename over a file or an empty folder, or
// across file systems a replacing copy (CopyTreeReplacing, which never loses the old item before
// its replacement is whole and flushed) and then the forced delete of the source, with the same
// flush between the two as MovePath, whether inTo was there or not. A flush that fails keeps the
// source; the copy is removed when it took no item's place.
int MoveReplacingPath(const char* inFrom, const char* inTo);

// Reads a small file (a /proc or /sys one) from its start: at most inMax bytes, the rest left
// unread. False only when it cannot be opened; a failed read keeps what came before it.
bool ReadSmallFile(const std::string& inPath, std::string& outText, size_t inMax);
// The one loop of the reads and writes of files. A system call moves at most 2 GiB - 4 KiB on
// Linux, and fewer when a signal comes, a limit is reached or a pipe holds less: each transfer
// makes calls until the whole count is moved, a call moves nothing (for a read, the end of the
// file) or fails. An interrupted call (EINTR) is repeated, after inBeforeRetry when one is
// given. The bytes moved; outError is 0 when the calls ended because all was moved or one moved
// nothing, else the errno of the call that failed. Only the system calls are made, so a forked
// child may transfer too.
// At inOffset, with pread and pwrite: the descriptor's own offset is neither used nor moved.
size_t ReadFullyAt(int inDescriptor, void* outBuffer, size_t inCount, int64_t inOffset, int& outError,
				   void (*inBeforeRetry)() = nullptr);
size_t WriteFullyAt(int inDescriptor, const void* inData, size_t inCount, int64_t inOffset, int& outError,
					void (*inBeforeRetry)() = nullptr);
// At the descriptor's offset (a pipe, a file opened for appending), with write: 0, or the errno
// of the failed call (EIO when a call took nothing); the bytes written in outWritten when given.
int WriteFully(int inDescriptor, const void* inData, size_t inSize, size_t* outWritten = nullptr);

// Read-ahead on, or caching off, for an open descriptor (advice only; never fails).
void AdviseDescriptor(int inDescriptor, bool inReadAhead, bool inNoCache);

// Removes a file or a link (not its target).
int UnlinkPath(const char* inPath);

// The recursive delete of the file layer, the one every caller uses. Trees are walked by
// descriptor: each entry is removed relative to its folder's descriptor (unlinkat; the listing's
// types tell the folders, and only a folder, or an entry without a type, is examined first), a
// folder is entered with O_NOFOLLOW and only when it is the one examined, so a folder swapped for
// a link is never followed. The walk keeps its levels on the heap and only a few folders open
// (FolderChain), so any depth is deleted on any thread within the descriptor limit, with inotify
// watches or without them. A folder of the walk moved while the walk is inside it (out of the
// tree or within it; without watches, within it only to another depth) stops the walk with
// EAGAIN: once the move has returned, at most the one removal or unlocking already checked is
// still made (FolderChain says how). Each stops at the first failure; what was removed stays
// removed.
struct DeleteFailure
{
	std::string fPath; // the item that could not be removed (or listed)
	bool fIsFolder = false;
};
// The item and everything under it, never entering another mount (a mount inside makes the
// delete fail with EXDEV, leaving it in place). Locked items are unlocked and the owner's missing
// rights given (UnlockAt) where the removal needs it: a folder the owner may not list or change
// before it is entered, a locked item (and the folder it is in) once its removal is refused.
int DeleteTreeForced(const char* inPath);
int DeleteTreeAt(int inFolderFd, const char* inName, const std::string& inPath, DeleteFailure* outFailure);
// What the folder holds: its subfolders with their contents (when inWithSubfolders), then its
// other items; nothing is unlocked, and a mount inside is not entered (its removal fails).
// inAfterFolder (may be null) is called after each subfolder is emptied. A path that names a
// link, or nothing, has nothing to delete (0); one that names a file, or goes through one, fails
// with ENOTDIR.
int DeleteFolderContents(const char* inPath, bool inWithSubfolders, void (*inAfterFolder)(void*), void* inContext,
						 DeleteFailure* outFailure);
// The names of an open folder's entries, "." and ".." left out; the descriptor stays open. With
// outTypes, each name's directory type (DT_DIR, DT_REG, ..., DT_UNKNOWN when the file system does
// not tell) at the same index.
int ListFolderNames(int inFolderFd, std::vector<std::string>& outNames, std::vector<unsigned char>* outTypes = nullptr);

// The immutable flag; a link or special file has none (false, 0). Setting needs the right to
// change it (CAP_LINUX_IMMUTABLE): EPERM otherwise.
int GetImmutableFlag(const char* inPath, bool inFollowLinks, bool& outImmutable);
int SetImmutableFlag(const char* inPath, bool inFollowLinks, bool inImmutable);
// Makes the item deletable by its owner: clears the immutable flag, and when the caller owns it
// gives the owner rwx on a folder or rw on anything else. The item is the entry inName of the
// open folder, changed through a descriptor of its own; a link is left as it is.
int UnlockAt(int inFolderFd, const char* inName, const std::string& inPath);
int UnlockPath(const char* inPath);

// Times in seconds and nanoseconds. The birth time comes from statx and is 0 when the file system
// does not record it; it cannot be set on Linux.
struct PathTimes
{
	timespec fModified{};
	timespec fCreated{};
	timespec fAccessed{};
	bool fHasCreated = false;
};
int GetPathTimes(const char* inPath, bool inFollowLinks, PathTimes& outTimes);
// Null leaves a time as it is; links are not followed.
int SetPathTimes(const char* inPath, const timespec* inModified, const timespec* inAccessed);

// The text of a symbolic link.
int ReadLinkText(const char* inPath, std::string& outText);

// Free and total bytes of the volume of the path (or of the descriptor when it is >= 0); a path
// that does not exist yet reports its parent folder's volume.
int GetVolumeSpace(const char* inPath, int inDescriptor, bool inForUser, int64_t& outFree, int64_t& outTotal);

// The effective access (4 read, 2 write, 1 execute) of the calling process, with the rules of the
// toolbox: root 7, a locked item 0, the owner's, the group's (when the item's group is one of the
// caller's, however many it has), else the others' bits.
int GetEffectiveAccess(const char* inPath, unsigned& outAccess);

}  // namespace plim
