#pragma once
// The copy of files and folder trees. Symbolic links are copied as links (never followed);
// modes, modification and access times, user extended attributes and POSIX ACLs are kept; fifos,
// sockets and devices met in a folder are left out (or refused, or recreated: TreeCopyOptions),
// and one given as the item to copy is refused (ENOTSUP) unless they are recreated; a folder's
// mode, ACLs and times are applied once its content is in place, so a read-only folder is copied
// whole. The names of
// one inode met inside the copied tree are made links of one inode in the copy, as cp -a keeps
// them (the first is copied; a link that cannot be made is a copy). Bytes go by
// FICLONE where the file system shares blocks, else copy_file_range, else read/write, and a
// sparse file's holes stay holes: only its data extents (SEEK_DATA, SEEK_HOLE) are copied. A
// folder below the copy's start that is the mount point of another file system is copied as an
// empty folder unless the copy crosses mounts (its start may be the root of one), and a folder is
// never copied into its own subtree (EINVAL). A failed copy removes what it made, and only that.
// The tree is walked by descriptor: each item is examined (fstatat)
// and then opened relative to its folder without following links (O_NOFOLLOW, files O_NONBLOCK),
// and the kind of what was opened decides, so an item swapped in between is neither followed nor
// waited on. A folder that cannot be listed, or whose mount cannot be told, fails the copy (it is
// never copied empty). The merge copy walks the same way into a folder that may already hold some
// of the items. Both keep their levels on the heap and only a few folders open (FolderChain), so
// no depth exhausts the thread's stack or the descriptors.

#include <cstddef>
#include <string>
#include <vector>

namespace plim
{

// What a tree copy does with the fifos, sockets and devices it meets in its folders.
enum class SpecialFiles
{
	LeftOut,   // they are not copied; the copy goes on
	Refused,   // the copy fails (ENOTSUP)
	Recreated, // each is made anew in the copy (mknod, as mv does across file systems) with its
			   // mode and times; the copy fails when one cannot be (a device EPERM where the
			   // process may not make one). A move, which deletes its source once copied, uses this.
};

// What a tree copy does with a folder below its start that is the mount point of another file
// system.
enum class MountPoints
{
	CopiedEmpty, // the folder is copied, not what the mount holds
	Crossed,	 // the mount is entered and its contents copied (a mount that holds a folder
				 // the walk is in, or the copy itself, fails the copy: ELOOP, EINVAL)
};

struct TreeCopyOptions
{
	SpecialFiles fSpecialFiles = SpecialFiles::LeftOut;
	MountPoints fMountPoints = MountPoints::CopiedEmpty;
};

// What a copy did not keep of its sources: the kept extended attributes (user ones, and the
// POSIX ACLs "system.posix_acl_access" and "system.posix_acl_default") that an item made by the
// copy refused to take, as a file system mounted without them does (ENOTSUP). Such a refusal does
// not fail the copy; the calls below note them here when given a record.
struct NotKept
{
	static constexpr size_t kMostNames = 16;
	// Each name refused, once, in the order met; fMoreNames when more than kMostNames were.
	std::vector<std::string> fNames;
	bool fMoreNames = false;
	// The items that refused at least one, the first of them (its path in the copy) and the
	// system's reason for its first refusal.
	size_t fItems = 0;
	std::string fFirstItem;
	int fErrno = 0;
};

// Copies the file, link or folder inFrom to inTo, which must not exist (EEXIST).
int CopyTree(const char* inFrom, const char* inTo, SpecialFiles inSpecialFiles = SpecialFiles::LeftOut);
int CopyTree(const char* inFrom, const char* inTo, const TreeCopyOptions& inOptions, NotKept* outNotKept = nullptr);

// Copies inFrom over the existing item inTo without ever losing it: the copy is made beside
// inTo under a reserved temporary name, then renamed over it (a file) or exchanged with it and
// the old one deleted (a folder). When inTo does not exist this is CopyTree. The result is the
// replacement's own; a temporary item that cannot be deleted afterwards does not change it, and
// its path is given in outLeftover (cleared otherwise).
int CopyTreeReplacing(const char* inFrom, const char* inTo, std::string* outLeftover = nullptr,
					  const TreeCopyOptions& inOptions = {}, NotKept* outNotKept = nullptr);

// What the merge copy does with each item it meets.
struct MergeOptions
{
	bool fOverwrite = false;	   // an existing item is replaced (a folder whole); else its copy fails
	bool fContinueOnError = false; // the walk goes on after an item failed
	bool fSkipInvisibles = false;  // entries whose name begins with '.' are left out
	bool fTargetMade = false;	   // the caller made inTo for this copy: it takes its source's mode and times too
};

// One step of a merge copy that failed. The paths are full POSIX paths, without trailing '/'.
struct MergeFailure
{
	enum Step
	{
		ListFolder, // the source folder fSource could not be opened or listed
		MakeFolder, // the folder fTarget could not be made (EEXIST: something else is in the way)
		IntoItself, // the source folder fSource holds the destination; fTarget is that level's folder
		CopyFolder, // the source folder fSource could not be copied into or over the folder fTarget
		CopyItem,	// the file or link fSource could not be copied into the folder fTarget
		SetMode,	// the folder fTarget, made by the copy, could not take its source's permissions or times
	};
	Step fStep;
	int fErrno; // 0 for IntoItself
	std::string fSource;
	std::string fTarget;
};

// Copies what the folder inFrom holds into the existing folder inTo (both paths are followed),
// merging with what is there: subfolders first, then files and links, in directory order.
// A subfolder missing in inTo is made (its source's permissions and times applied once its
// content is in) and an existing one merged into; with fOverwrite an existing item is replaced by a whole copy
// (CopyTreeReplacing), and a missing subfolder is copied whole, item by item only when that
// fails. Fifos, sockets and devices are left out; a mount point is copied as an empty folder; a
// subfolder that holds inTo is not copied (IntoItself); an item of inTo that is a link is never
// followed. With the case-insensitive lookup on, an item meets the destination item spelled in
// another case when none has its exact spelling, as a copy through paths would. Without
// fContinueOnError the walk ends at the first failure; without fOverwrite too, the walk first
// checks the folders that inTo already holds, and fails on the first item in its way (or a
// subfolder that holds inTo, or a folder it cannot list) before it makes anything, so the merge
// copies the whole source or changes nothing (two source names that the case-insensitive lookup
// takes for one folder are merged without that check). The result is the first failure's errno
// (EINVAL for IntoItself), 0 when none; outFailures gets every failure in order.
int MergeFolderContents(const char* inFrom, const char* inTo, const MergeOptions& inOptions,
						std::vector<MergeFailure>& outFailures, NotKept* outNotKept = nullptr);

}  // namespace plim
