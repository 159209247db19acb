#include "FolderChangeWatch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "FaultInjection.h"
#include "PosixThread.h"

namespace plim {

namespace {

// What changes a folder's entries: creation, deletion, renames in and out, writes and attribute
// changes (a new modification time) of the entries; and the folder's own end.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
								   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// The kernel never sends a name longer than this (NAME_MAX and its padding); a longer length
// means the buffer cannot be trusted.
constexpr uint32_t kMaxEventNameLength = 4096;

// Reads per wake-up before the latency is looked at again, so that a flood of events cannot
// hold a batch back forever.
constexpr int kMaxReadsPerWakeUp = 16;

int SkipDotsAndFinderFiles(const struct dirent* inEntry)
{
	const char* name = inEntry->d_name;
	if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".DS_Store") == 0)
		return 0;
	return 1;
}

// Keeps a batch's folders within kMaxFoldersPerBatch: beyond it, once each is counted once, the
// batch asks for a full rescan instead.
void BoundFolders(FolderChangeBatch& ioBatch, std::vector<std::string>& ioFolders)
{
	if (ioFolders.size() <= FolderTreeWatch::kMaxFoldersPerBatch)
		return;
	std::sort(ioFolders.begin(), ioFolders.end());
	ioFolders.erase(std::unique(ioFolders.begin(), ioFolders.end()), ioFolders.end());
	if (ioFolders.size() > FolderTreeWatch::kMaxFoldersPerBatch)
	{
		ioFolders.clear();
		ioBatch.fRescanAll = true;
	}
}

} // namespace

bool ListFolderEntries(const std::string& inFolder, std::vector<FolderEntryRecord>& outEntries)
{
	outEntries.clear();
	struct dirent** list = nullptr;
	const int count = ::scandir(inFolder.c_str(), &list, &SkipDotsAndFinderFiles, &alphasort);
	if (count < 0)
		return false;
	outEntries.reserve(size_t(count));
	std::string path;
	for (int i = 0; i < count; ++i)
	{
		const struct dirent* entry = list[i];
		path.assign(inFolder);
		if (path.empty() || path.back() != '/')
			path.push_back('/');
		path.append(entry->d_name);
		struct stat status;
		if (::lstat(path.c_str(), &status) == 0)
		{
			FolderEntryRecord record;
			record.fName = entry->d_name;
			record.fSeconds = int64(status.st_mtim.tv_sec);
			record.fNanoseconds = int64(status.st_mtim.tv_nsec);
			// Some file systems leave the type unknown in the listing: lstat tells it then.
			record.fIsFolder = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && S_ISDIR(status.st_mode));
			outEntries.push_back(std::move(record));
		}
		std::free(list[i]);
	}
	std::free(list);
	return true;
}

bool IsExistingFolder(const std::string& inPath)
{
	struct stat status;
	return ::stat(inPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FolderTreeWatch::~FolderTreeWatch()
{
	Stop();
	if (fThread.joinable())
	{
		// The last reference to the watch may go on its own thread, as the thread ends.
		if (fThread.get_id() == std::this_thread::get_id())
			fThread.detach();
		else
			fThread.join();
	}
	_CloseDescriptors();
}

void FolderTreeWatch::_CloseDescriptors()
{
	if (fInotify >= 0)
		::close(fInotify);
	if (fWake >= 0)
		::close(fWake);
	fInotify = -1;
	fWake = -1;
}

int FolderTreeWatch::Open(const std::string& inRoot)
{
	if (fInotify >= 0)
		return EBUSY;
	fRoot = inRoot;
	fInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (fInotify < 0)
		return errno;
	fWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (fWake < 0)
	{
		const int error = errno;
		_CloseDescriptors();
		return error;
	}
	fRootWatch = ::inotify_add_watch(fInotify, fRoot.c_str(), kFolderEvents);
	if (fRootWatch < 0)
	{
		const int error = errno;
		_CloseDescriptors();
		return error;
	}
	fFolderOfWatch[fRootWatch] = fRoot;
	return 0;
}

std::vector<std::string> FolderTreeWatch::WatchFolders(const std::vector<std::string>& inFolders)
{
	std::vector<std::string> added;
	if (fInotify < 0)
		return added;
	std::map<int, std::string> watched;
	std::vector<std::string> unwatched;
	// The root may be given again once it exists again after its removal.
	fRootWatch = ::inotify_add_watch(fInotify, fRoot.c_str(), kFolderEvents);
	if (fRootWatch >= 0)
		watched[fRootWatch] = fRoot;
	for (const std::string& folder : inFolders)
	{
		if (folder == fRoot)
			continue;
		// Below the root a link is never followed: the tree is what its own folders hold.
		const int fault = TakeFault(FaultPoint::Watch, folder.c_str());
		const int watch = fault != 0 ? -1 : ::inotify_add_watch(fInotify, folder.c_str(), kFolderEvents | IN_DONT_FOLLOW);
		const int error = fault != 0 ? fault : (watch < 0 ? errno : 0);
		if (watch < 0)
		{
			// Gone, or no folder any more: its parent's listing tells. Any other failure (the
			// system's watch limit: ENOSPC) leaves a folder that no event tells about: polled.
			if (error != ENOENT && error != ENOTDIR)
				unwatched.push_back(folder);
			continue;
		}
		// A folder renamed inside the tree keeps its watch, now under its new path.
		if (watch != fRootWatch)
		{
			watched[watch] = folder;
			if (fFolderOfWatch.find(watch) == fFolderOfWatch.end())
				added.push_back(folder);
		}
	}
	for (const auto& [watch, folder] : fFolderOfWatch)
		if (watched.find(watch) == watched.end())
			::inotify_rm_watch(fInotify, watch);
	fFolderOfWatch.swap(watched);
	fUnwatched.swap(unwatched);
	return added;
}

int FolderTreeWatch::Start(int32 inLatencyMs, BatchHandler inOnBatch, ExitHandler inOnExit)
{
	if (fInotify < 0)
		return EBADF;
	if (fThread.joinable())
		return EBUSY;
	if (const int fault = TakeFault(FaultPoint::StartThread, fRoot.c_str()))
		return fault;
	fLatencyMs = inLatencyMs > 0 ? inLatencyMs : 0;
	fOnBatch = std::move(inOnBatch);
	fOnExit = std::move(inOnExit);
	try
	{
		fThread = std::thread(&FolderTreeWatch::_Run, this);
	}
	catch (const std::system_error& error)
	{
		fOnBatch = nullptr;
		fOnExit = nullptr;
		return error.code().value() != 0 ? error.code().value() : EAGAIN;
	}
	return 0;
}

void FolderTreeWatch::Stop()
{
	if (fStopping.exchange(true))
		return;
	if (fWake >= 0)
	{
		const uint64_t one = 1;
		[[maybe_unused]] const ssize_t written = ::write(fWake, &one, sizeof(one));
	}
}

bool FolderTreeWatch::_ReadEvents(FolderChangeBatch& ioBatch, std::vector<std::string>& ioFolders)
{
	alignas(struct inotify_event) char buffer[16384];
	bool recorded = false;
	for (int reads = 0; reads < kMaxReadsPerWakeUp; ++reads)
	{
		const ssize_t count = ::read(fInotify, buffer, sizeof(buffer));
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0)
			break;
		size_t offset = 0;
		while (offset + sizeof(struct inotify_event) <= size_t(count))
		{
			struct inotify_event event;
			std::memcpy(&event, buffer + offset, sizeof(event));
			if (event.len > kMaxEventNameLength || event.len > size_t(count) - offset - sizeof(event))
			{
				// A record that does not fit what was read: the rest of it cannot be trusted.
				ioBatch.fRescanAll = true;
				recorded = true;
				break;
			}
			offset += sizeof(event) + event.len;
			if (event.mask & IN_Q_OVERFLOW)
			{
				ioBatch.fRescanAll = true;
				recorded = true;
				continue;
			}
			const auto found = fFolderOfWatch.find(event.wd);
			if (found == fFolderOfWatch.end())
				continue;
			const bool isRoot = event.wd == fRootWatch;
			if (event.mask & IN_IGNORED)
			{
				// The kernel dropped the watch: its folder is gone or lives elsewhere now.
				fFolderOfWatch.erase(found);
				if (isRoot)
				{
					fRootWatch = -1;
					ioBatch.fRootChanged = true;
					recorded = true;
				}
				continue;
			}
			if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
			{
				// Below the root, the parent folder reports the same change by the entry's name.
				if (isRoot)
				{
					ioBatch.fRootChanged = true;
					recorded = true;
				}
				continue;
			}
			// An event without a name is about the folder itself, not about its entries.
			if (event.len == 0)
				continue;
			recorded = true;
			if (ioBatch.fRescanAll)
				continue;
			ioFolders.push_back(found->second);
			BoundFolders(ioBatch, ioFolders);
		}
	}
	return recorded;
}

bool FolderTreeWatch::_WatchRootAgain()
{
	const int watch = ::inotify_add_watch(fInotify, fRoot.c_str(), kFolderEvents);
	if (watch < 0)
		return false;
	fRootWatch = watch;
	fFolderOfWatch[watch] = fRoot;
	return true;
}

void FolderTreeWatch::_Run()
{
	SetCurrentThreadNameUTF8("Folder watcher");
	FolderChangeBatch batch;
	std::vector<std::string> folders;
	bool gathering = false;
	uint64 deadline = 0;
	const uint64 pollInterval = uint64(std::max(fLatencyMs, kPollIntervalMs));
	uint64 nextPoll = MonotonicMilliseconds() + pollInterval;
	uint64 nextRootPoll = 0;
	while (!fStopping.load())
	{
		int timeout = -1;
		const uint64 now = MonotonicMilliseconds();
		if (gathering)
			timeout = deadline > now ? int(deadline - now) : 0;
		if (!fUnwatched.empty())
		{
			const int untilPoll = nextPoll > now ? int(nextPoll - now) : 0;
			if (timeout < 0 || untilPoll < timeout)
				timeout = untilPoll;
		}
		// No event tells of a folder made at the root's path once the root is gone: the path is
		// looked at until one is there. A batch being gathered goes first, since its handler
		// watches the root again itself when the folder is back already.
		const bool rootMissing = fRootWatch < 0 && !gathering;
		if (rootMissing)
		{
			if (nextRootPoll == 0)
				nextRootPoll = now + uint64(kRootPollIntervalMs);
			const int untilPoll = nextRootPoll > now ? int(nextRootPoll - now) : 0;
			if (timeout < 0 || untilPoll < timeout)
				timeout = untilPoll;
		}
		else
			nextRootPoll = 0;
		struct pollfd descriptors[2] = {{fInotify, POLLIN, 0}, {fWake, POLLIN, 0}};
		const int ready = ::poll(descriptors, 2, timeout);
		if (ready < 0 && errno != EINTR)
			break;
		if (fStopping.load())
			break;
		if (ready > 0 && (descriptors[0].revents & POLLIN))
		{
			if (_ReadEvents(batch, folders) && !gathering)
			{
				gathering = true;
				deadline = MonotonicMilliseconds() + uint64(fLatencyMs);
			}
		}
		if (ready > 0 && (descriptors[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
			break;
		if (!fUnwatched.empty() && MonotonicMilliseconds() >= nextPoll)
		{
			// No event tells of the folders without a watch: each poll hands them over at once.
			if (!batch.fRescanAll)
			{
				folders.insert(folders.end(), fUnwatched.begin(), fUnwatched.end());
				BoundFolders(batch, folders);
			}
			if (!gathering)
			{
				gathering = true;
				deadline = MonotonicMilliseconds();
			}
			nextPoll = MonotonicMilliseconds() + pollInterval;
		}
		if (rootMissing && MonotonicMilliseconds() >= nextRootPoll)
		{
			nextRootPoll = MonotonicMilliseconds() + uint64(kRootPollIntervalMs);
			if (_WatchRootAgain())
			{
				// Gathered over the latency, as events are: what is made in it at once comes too.
				batch.fRootChanged = true;
				gathering = true;
				deadline = MonotonicMilliseconds() + uint64(fLatencyMs);
			}
		}
		if (gathering && MonotonicMilliseconds() >= deadline)
		{
			std::sort(folders.begin(), folders.end());
			folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
			batch.fFolders.swap(folders);
			if (fOnBatch)
				fOnBatch(batch);
			batch = FolderChangeBatch();
			folders.clear();
			gathering = false;
		}
	}
	// The exit handler may release the last reference to the object that owns this watch, so
	// nothing of it is touched afterwards.
	ExitHandler onExit = std::move(fOnExit);
	if (onExit)
		onExit();
}

} // namespace plim
