#pragma once
// The proofs of what a folder beside the install place is, on which the swap record and the
// recovery from it rest: what identifies a folder across a mount of its file system (its inode
// number, its birth time, a digest of what it holds), and whether one tree holds the entries of
// another, or only unchanged entries of another.

#include <cstdint>
#include <string>

namespace updater_swap
{

// For tests: the birth times of folders are read as none, as on a file system that gives none.
extern bool sWithoutBirthTimes;

// A folder named by a record: its name beside the install place and what identifies it across a
// mount of its file system. The device number is not kept: it changes when the file system is
// mounted again (a loop image attached to another device, an overlay remounted).
struct RecordedFolder
{
	std::string fName;
	uint64_t fInode = 0;
	// The birth time in nanoseconds where the file system gives one (0 otherwise): an inode
	// number freed by a delete may be given to a new folder.
	uint64_t fBirth = 0;
	// A digest of what the folder holds (0: none), which proves it where the inode number and the
	// birth time cannot: a file system without birth times, one that numbers its inodes anew.
	uint64_t fDigest = 0;
};

// The inode number and birth time of the folder at inPath (a link is not followed), and with
// inDigest the digest of what it holds: 0, or the errno (ENOTDIR for anything but a folder).
int Identify(const std::string& inPath, RecordedFolder& ioFolder, bool inDigest);

// Whether the folder at inPath is a folder of this user's and the very one the record names:
// the same inode and birth time. Where the file system gives a birth time, and gave one when the
// record was made, another birth time is another folder whatever it holds. Else (with
// inByContent), where the file system gives no birth time or numbers its inodes anew at a mount,
// the same contents by the digest, which the log says: the digest reads the names, kinds, sizes
// and modification times of what the folder holds, not its bytes.
bool IsRecordedFolder(const std::string& inPath, const RecordedFolder& inFolder, bool inByContent = true);

// Whether the tree at inPlace holds an entry of the same kind at each relative path of the tree at
// inWhole (links not followed). False when either tree cannot be walked whole.
bool HoldsEveryEntryOf(const std::string& inPlace, const std::string& inWhole);

// Whether the tree at inPart is what a delete of the tree at inWhole leaves: a folder of this
// user's each entry of which is one of inWhole's, unchanged (the same kind, size, modification
// time and bytes). A delete removes entries and changes none of those it leaves; it needs no
// birth time to be known, and no folder's identity proves that nothing was changed in it since.
bool IsPartLeftByDelete(const std::string& inPart, const std::string& inWhole);

} // namespace updater_swap
