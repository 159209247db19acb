#pragma once
// What the copy and delete walks share to go down a tree of any depth by descriptor: the chain
// of folders from the walk's start down to the folder it is in, and what tells a folder of
// another mount.
//
// The chain keeps only its deepest few folders open, so the descriptors a walk holds do not grow
// with the tree's depth. A folder closed on the way down is opened again when the walk comes back
// to it, from the folder below it by "..", and only when what that opens is the folder noted on
// the way down (device and inode): a folder moved meanwhile fails the walk (EAGAIN), it never
// goes on elsewhere.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace plim
{

class FolderChain
{
public:
	// inBase is the folder the walk starts in: it stays open for the whole walk and is not closed
	// here.
	explicit FolderChain(int inBase) : fBase(inBase) {}
	~FolderChain();
	FolderChain(const FolderChain&) = delete;
	FolderChain& operator=(const FolderChain&) = delete;

	// The descriptor of the deepest folder entered, the base when none is.
	int Top() const { return fLevels.empty() ? fBase : fLevels.back().fFd; }
	// Enters the open folder inFolder, found as inStat; the chain owns the descriptor now.
	void Enter(int inFolder, const struct stat& inStat);
	// Makes sure the folder above the deepest one is open (the deepest one stays open).
	int OpenParent();
	// Leaves the deepest folder, closing it, with the folder above it open again; the result is
	// that reopening's (the folder is left whatever it is).
	int Leave();

private:
	struct Level
	{
		int fFd;
		dev_t fDevice;
		ino_t fInode;
	};
	int fBase;
	std::vector<Level> fLevels;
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

}  // namespace plim
