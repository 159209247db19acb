#include "FolderChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "FaultInjection.h"

namespace plim
{

namespace
{

// The deepest folders kept open: a copy holds two chains, and a merge copy a copy's two more.
constexpr size_t kOpenLevels = 8;

// The mount mark of the open folder inFolder, and whether it is the root of a mount.
int ReadMount(int inFolder, MountMark& outMark, bool& outMountRoot)
{
	struct statx sx;
	if (::statx(inFolder, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
		return errno;
	outMark.fDevice = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	outMark.fHasMountId = (sx.stx_mask & STATX_MNT_ID) != 0;
	outMark.fMountId = outMark.fHasMountId ? sx.stx_mnt_id : 0;
	outMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
	return 0;
}

}  // namespace

FolderChain::~FolderChain()
{
	for (const Level& level : fLevels)
		if (level.fFd >= 0)
			::close(level.fFd);
}

void FolderChain::Enter(int inFolder, const struct stat& inStat)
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
	fLevels.push_back(Level{inFolder, inStat.st_dev, inStat.st_ino});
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

int IsOtherMount(int inFolder, const MountMark& inStart, const char* inPath, bool& outOther)
{
	outOther = false;
	MountMark mark;
	bool mountRoot = false;
	int err = TakeFault(FaultPoint::Examine, inPath);
	if (err == 0)
		err = ReadMount(inFolder, mark, mountRoot);
	if (err != 0)
		return err;
	outOther = mark.fDevice != inStart.fDevice ||
			   (inStart.fHasMountId && mark.fHasMountId && mark.fMountId != inStart.fMountId) || mountRoot;
	return 0;
}

}  // namespace plim
