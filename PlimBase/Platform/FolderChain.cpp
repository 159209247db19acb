#include "FolderChain.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "FaultInjection.h"

namespace plim
{

namespace
{

// The deepest folders kept open: a copy holds two chains, and a merge copy a copy's two more.
constexpr size_t kOpenLevels = 8;
// The most levels one call climbs: "../" that many times is shorter than a path may be.
constexpr size_t kLevelsPerClimb = 1024;

// The path that climbs inLevels levels (1 to kLevelsPerClimb): "..", "../..", and so on.
const char* ClimbPath(size_t inLevels)
{
	static const std::string sPath = [] {
		std::string path;
		for (size_t i = 1; i < kLevelsPerClimb; ++i)
			path += "../";
		return path + "..";
	}();
	return sPath.c_str() + 3 * (kLevelsPerClimb - inLevels);
}

// The mount mark of the open folder inFolder, whether it is the root of a mount, and its inode.
int ReadMount(int inFolder, MountMark& outMark, bool& outMountRoot, ino_t* outInode = nullptr)
{
	struct statx sx;
	if (::statx(inFolder, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0)
		return errno;
	outMark.fDevice = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	outMark.fHasMountId = (sx.stx_mask & STATX_MNT_ID) != 0;
	outMark.fMountId = outMark.fHasMountId ? sx.stx_mnt_id : 0;
	outMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
	if (outInode != nullptr)
		*outInode = ino_t(sx.stx_ino);
	return 0;
}

}  // namespace

FolderChain::~FolderChain()
{
	for (const Level& level : fLevels)
		if (level.fFd >= 0)
			::close(level.fFd);
	if (fWatch >= 0)
		::close(fWatch);
}

void FolderChain::WatchForMoves()
{
	if (fWatching)
		return;
	fWatching = true;
	// Without a base (a walk that empties its start and leaves it), the start is the anchor,
	// noted when it is entered.
	if (fBase >= 0)
	{
		struct stat anchor = {};
		if (::fstat(fBase, &anchor) != 0)
		{
			// Nothing can be told without the anchor.
			fMoved = true;
			return;
		}
		fAnchorDevice = anchor.st_dev;
		fAnchorInode = anchor.st_ino;
	}
	fWatch = TakeFault(FaultPoint::Watch, nullptr) != 0 ? -1 : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

bool FolderChain::_WatchLevel(Level& ioLevel, uint32_t inEvents)
{
	if (fWatch < 0 || fWatchRefused)
		return false;
	// inotify names what it watches by path: the descriptor's own, which is the folder opened.
	char path[40];
	std::snprintf(path, sizeof(path), "/proc/self/fd/%d", ioLevel.fFd);
	if (ioLevel.fFd >= 0 && TakeFault(FaultPoint::Watch, path) == 0)
		ioLevel.fWatchId = ::inotify_add_watch(fWatch, path, inEvents | IN_ONLYDIR);
	// No more watches are asked for once one is refused (the user's watches used up): the watches
	// made go on telling the moves they see, and the levels below climb.
	fWatchRefused = ioLevel.fWatchId < 0;
	return !fWatchRefused;
}

void FolderChain::WatchTop()
{
	if (fWatching && !fMoved && !fLevels.empty() && fLevels.back().fWatchId < 0 &&
		!_WatchLevel(fLevels.back(), IN_MOVED_FROM))
		fClimbFrom = std::min(fClimbFrom, fLevels.size());
}

int FolderChain::_ClimbToCheckedLevels() const
{
	// The deepest folder must lie, as many levels up as it was entered below it, in the folder noted
	// for the level above the first one that no watch covers (without a base, the first level is
	// the anchor and is not checked itself). One call climbs by ".." up to kLevelsPerClimb levels,
	// and the folder each call lands in must be the one noted for its level; ".." is a folder's own
	// parent, never a link. When the first level is checked, the climb lands on it and its ".."
	// must be the anchor, so a move to the same depth below the anchor is told too.
	const size_t first = std::max(fClimbFrom, size_t(fBase < 0 ? 1 : 0));
	const size_t target = first > 0 ? first - 1 : 0;
	int from = Top();
	int owned = -1;
	int err = 0;
	struct stat up;
	for (size_t at = fLevels.size() - 1; err == 0 && at > target;)
	{
		const size_t climbed = std::min(at - target, kLevelsPerClimb);
		at -= climbed;
		const int fd = ::openat(from, ClimbPath(climbed), O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0)
			err = errno;
		else if (::fstat(fd, &up) != 0)
			err = errno;
		else if (up.st_dev != fLevels[at].fDevice || up.st_ino != fLevels[at].fInode)
			err = EAGAIN;
		if (owned >= 0)
			::close(owned);
		owned = from = fd;
	}
	if (err == 0 && first == 0)
	{
		if (::fstatat(from, "..", &up, 0) != 0)
			err = errno;
		else if (up.st_dev != fAnchorDevice || up.st_ino != fAnchorInode)
			err = EAGAIN;
	}
	if (owned >= 0)
		::close(owned);
	return err;
}

bool FolderChain::_MovedAmongLevels(int inWatchId, const char* inName) const
{
	// A subfolder moved out of a level counts when it is the level below, or when the chain does
	// not know that level's name.
	if (fLevels.size() < 2)
		return false;
	for (size_t i = fLevels.size() - 1; i-- > 0;)
		if (fLevels[i].fWatchId == inWatchId)
			return fLevels[i + 1].fName.empty() || fLevels[i + 1].fName == inName;
	return false;
}

void FolderChain::_ReadEvents()
{
	alignas(struct inotify_event) char events[4096];
	for (;;)
	{
		const ssize_t length = ::read(fWatch, events, sizeof(events));
		if (length < 0 && errno == EINTR)
			continue;
		if (length < 0 && errno == EAGAIN)
			return;
		if (length <= 0)
		{
			fMoved = true;
			return;
		}
		// A move of the first level, of a level's subfolder that is the level below it, or a lost
		// event counts as a move; the other events (other subfolders moved, the watches of the
		// folders removed going with them) are read and dropped.
		for (ssize_t at = 0; at < length;)
		{
			const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(events + at);
			if ((event->mask & (IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0 ||
				((event->mask & IN_MOVED_FROM) != 0 && (event->mask & IN_ISDIR) != 0 &&
				 _MovedAmongLevels(event->wd, event->len > 0 ? event->name : "")))
				fMoved = true;
			at += ssize_t(sizeof(struct inotify_event) + event->len);
		}
	}
}

int FolderChain::CheckNotMoved()
{
	if (!fWatching || fMoved)
		return fMoved ? EAGAIN : 0;
	if (fWatch >= 0)
		_ReadEvents();
	if (!fMoved && fClimbFrom < fLevels.size())
		return _ClimbToCheckedLevels();
	return fMoved ? EAGAIN : 0;
}

void FolderChain::Enter(int inFolder, const struct stat& inStat, const char* inName)
{
	if (fLevels.size() >= kOpenLevels)
	{
		Level& evicted = fLevels[fLevels.size() - kOpenLevels];
		if (evicted.fFd >= 0)
		{
			::close(evicted.fFd);
			evicted.fFd = -1;
		}
	}
	fLevels.push_back(Level{inFolder, inStat.st_dev, inStat.st_ino, -1, fWatching && inName != nullptr ? inName : ""});
	if (!fWatching || fMoved)
		return;
	const size_t count = fLevels.size();
	if (count == 1 && fBase < 0)
	{
		fAnchorDevice = inStat.st_dev;
		fAnchorInode = inStat.st_ino;
		return;
	}
	// The first level is watched for its own move. A level below it is seen moving by the watch of
	// the folder above, made before the walk looked it up (WatchTop). When that watch is made only
	// now, or for the first level, a move made before it is told by "..": the folder entered is no
	// longer in the folder above. A folder without the search right cannot be asked, nor can the
	// walk change anything in it. A level that no watch covers is checked by climbing.
	dev_t parentDevice = fAnchorDevice;
	ino_t parentInode = fAnchorInode;
	if (count == 1)
	{
		if (!_WatchLevel(fLevels.back(), IN_MOVE_SELF | IN_MOVED_FROM))
		{
			fClimbFrom = 0;
			return;
		}
	}
	else
	{
		Level& above = fLevels[count - 2];
		if (above.fWatchId >= 0)
			return;
		if (!_WatchLevel(above, IN_MOVED_FROM))
		{
			fClimbFrom = std::min(fClimbFrom, count - 1);
			return;
		}
		parentDevice = above.fDevice;
		parentInode = above.fInode;
	}
	struct stat up;
	if (::fstatat(inFolder, "..", &up, 0) == 0 && (up.st_dev != parentDevice || up.st_ino != parentInode))
		fMoved = true;
}

int FolderChain::OpenParent()
{
	if (fLevels.size() < 2)
		return 0;
	Level& parent = fLevels[fLevels.size() - 2];
	if (parent.fFd >= 0)
		return 0;
	const int fd = ::openat(fLevels.back().fFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	struct stat st;
	if (::fstat(fd, &st) != 0 || st.st_dev != parent.fDevice || st.st_ino != parent.fInode)
	{
		::close(fd);
		return EAGAIN;
	}
	parent.fFd = fd;
	return 0;
}

int FolderChain::Leave()
{
	if (fLevels.empty())
		return 0;
	// A watched folder keeps its watch: the delete removes the folder next, and the watch goes with
	// it (or the walk ends, and all the watches with it).
	const int err = OpenParent();
	::close(fLevels.back().fFd);
	fLevels.pop_back();
	return err;
}

int GetMountMark(int inFolder, MountMark& outMark)
{
	bool mountRoot = false;
	return ReadMount(inFolder, outMark, mountRoot);
}

int IsOtherMount(int inFolder, const MountMark& inStart, const char* inPath, bool& outOther, dev_t& outDevice,
				 ino_t& outInode)
{
	outOther = false;
	MountMark mark;
	bool mountRoot = false;
	int err = TakeFault(FaultPoint::Examine, inPath);
	if (err == 0)
		err = ReadMount(inFolder, mark, mountRoot, &outInode);
	if (err != 0)
		return err;
	outDevice = mark.fDevice;
	outOther = mark.fDevice != inStart.fDevice ||
			   (inStart.fHasMountId && mark.fHasMountId && mark.fMountId != inStart.fMountId) || mountRoot;
	return 0;
}

int IsOtherMount(int inFolder, const MountMark& inStart, const char* inPath, bool& outOther)
{
	dev_t device = 0;
	ino_t inode = 0;
	return IsOtherMount(inFolder, inStart, inPath, outOther, device, inode);
}

}  // namespace plim
