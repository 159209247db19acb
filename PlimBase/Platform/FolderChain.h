#pragma once
// What the copy and delete walks share to go down a tree of any depth by descriptor: the chain
// of folders from the walk's start down to the folder it is in, and what tells a folder of
// another mount.
//
// The chain keeps only its deepest few folders open, so the descriptors a walk holds do not grow
// with the tree's depth. A folder closed on the way down is opened again when the walk comes back
// to it, from the folder below it by "..", and only when what that opens is the folder noted on
// the way down (device and inode); otherwise the walk fails (EAGAIN).
//
// A chain that watches for moves (the deletes' chains) also tells, before each change the walk
// makes, whether a folder of the chain was moved since it was entered: the walk then fails
// (EAGAIN) before it removes or unlocks anything more, wherever the moved folder went. The watch
// is inotify's: the walk's start is watched for its own move, and each folder, before the walk
// looks up a subfolder in it to enter, for its subfolders' moves (a folder of files only needs
// no watch). The kernel queues the event of a move before the rename returns, and the walk reads
// the queue before each removal and each unlocking: once a move has returned, the walk makes at
// most the one change whose check came before it (a removal, or the unlocking and second try of
// a refused one), and entering and listing folders, which change nothing, are not checked.
// Where the system gives no watch (no inotify or /proc, or the user's instances or watches used
// up), each check climbs by ".." from the deepest folder to the level above the first one that no
// watch covers (above the first level: the folder the walk started in), up to 1024 levels in one
// call, and finds, where each call lands, the folder noted for that level on the way down (device
// and inode); the climb lands on the first level too, whose ".." must be the folder it started in.
// The bound is the same for a move that returned before the climb began. So a folder of the chain
// moved out of the tree, or to another depth in it, is told at any depth, for a few calls per
// thousand levels at each check; one moved to another folder of the same depth inside the tree is
// not (what it holds is the tree's own), and the walk fails where it comes back above it. A copy's
// chains do not watch: a folder moved during a copy is copied from where it went, and the copy
// fails (EAGAIN) only when it has to open again, by "..", the folder that held it.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plim
{

class FolderChain
{
public:
	// inBase is the folder the walk starts in (-1 when the start is entered without it): it stays
	// open for the whole walk and is not closed here.
	explicit FolderChain(int inBase) : fBase(inBase) {}
	~FolderChain();
	FolderChain(const FolderChain&) = delete;
	FolderChain& operator=(const FolderChain&) = delete;

	// The descriptor of the deepest folder entered, the base when none is.
	int Top() const { return fLevels.empty() ? fBase : fLevels.back().fFd; }
	// Enters the open folder inFolder, found as inStat under the name inName (may be null) in the
	// folder above; the chain owns the descriptor now.
	void Enter(int inFolder, const struct stat& inStat, const char* inName = nullptr);
	// Makes sure the folder above the deepest one is open (the deepest one stays open).
	int OpenParent();
	// Leaves the deepest folder, closing it, with the folder above it open again; the result is
	// that reopening's (the folder is left whatever it is). A watched folder stays watched until
	// it is removed (a delete removes it next) or the chain ends.
	int Leave();

	// Watches the folders entered from now on for moves; called before the first Enter.
	void WatchForMoves();
	// Called before the walk looks up, in the deepest folder, a subfolder to enter: that folder is
	// watched from then on for the moves of its subfolders (once; nothing without a watch).
	void WatchTop();
	// With a watch: 0 while no folder of the chain was moved since it was entered, EAGAIN once one
	// was (or when that cannot be told), the errno of a climb that failed. 0 without a watch.
	int CheckNotMoved();

private:
	struct Level
	{
		int fFd;
		dev_t fDevice;
		ino_t fInode;
		int fWatchId;
		std::string fName; // in the folder above, for a watching chain ("": not known)
	};
	bool _WatchLevel(Level& ioLevel, uint32_t inEvents);
	void _ReadEvents();
	bool _MovedAmongLevels(int inWatchId, const char* inName) const;
	int _ClimbToCheckedLevels() const;

	int fBase;
	std::vector<Level> fLevels;
	// The watch: on or not, its inotify descriptor (-1: none), whether a watch was refused, the
	// first level that no watch covers (it and the levels below it are checked by climbing), the
	// folder every folder entered must stay under (the base, or the start when there is no base),
	// and whether a move was seen.
	bool fWatching = false;
	int fWatch = -1;
	bool fWatchRefused = false;
	size_t fClimbFrom = SIZE_MAX;
	dev_t fAnchorDevice = 0;
	ino_t fAnchorInode = 0;
	bool fMoved = false;
};

// What tells the mount of a folder: its device, and its mount id where the system gives one.
struct MountMark
{
	dev_t fDevice = 0;
	uint64_t fMountId = 0;
	bool fHasMountId = false;
};
int GetMountMark(int inFolder, MountMark& outMark);
// Tells in outOther whether the open folder inFolder (at inPath), met below the walk's start
// marked inStart, is on another mount: another device, another mount id, or the root of a mount
// (a bind mount of the same file system has the device of the tree it sits in). A folder whose
// mount cannot be read gives that errno, never an answer.
int IsOtherMount(int inFolder, const MountMark& inStart, const char* inPath, bool& outOther);
// IsOtherMount that also gives the folder's device and inode, from the same examination.
int IsOtherMount(int inFolder, const MountMark& inStart, const char* inPath, bool& outOther, dev_t& outDevice,
				 ino_t& outInode);

}  // namespace plim
