#pragma once
// The Linux layer under the file-system change notifier: one-level folder listings with the
// modification time of each entry, and a watch of a folder tree over inotify (one inotify watch
// per folder) whose thread gathers the folders named by events over a latency and hands them to
// a callback in one batch. Plain C++ types only.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlimTypes.h"

namespace plim {

// One entry of a folder listing.
struct FolderEntryRecord
{
	std::string fName;
	int64 fSeconds = 0;		// modification time (lstat)
	int64 fNanoseconds = 0;
	bool fIsFolder = false; // the directory entry's own type: a link to a folder is no folder
};

// The entries of inFolder (a path ending with "/"), in alphasort order, without ".", ".." and
// ".DS_Store"; entries whose lstat fails are left out. False when the folder cannot be listed.
bool ListFolderEntries(const std::string& inFolder, std::vector<FolderEntryRecord>& outEntries);

// Whether the path names a folder (links followed).
bool IsExistingFolder(const std::string& inPath);

// What one batch of events says, gathered over the latency.
struct FolderChangeBatch
{
	// The watched folders whose entries changed, each once, in byte order.
	std::vector<std::string> fFolders;
	// The root itself was deleted, moved or had its watch removed.
	bool fRootChanged = false;
	// Events were lost (the kernel's queue overflowed or a batch grew beyond its bound): every
	// folder of the tree must be compared again.
	bool fRescanAll = false;
};

// A watch of one folder tree. Open creates the inotify instance and watches the root;
// WatchFolders sets the folders watched below it; Start runs the thread that reads the events.
// The callbacks run on that thread. Stop asks the thread to end and returns at once; the
// destructor waits for it (or lets it finish alone when called on that thread).
class FolderTreeWatch
{
public:
	using BatchHandler = std::function<void(const FolderChangeBatch&)>;
	using ExitHandler = std::function<void()>;

	// Batches never name more folders than this; beyond it the batch asks for a full rescan.
	static constexpr size_t kMaxFoldersPerBatch = 4096;
	// How often the folders without a watch are handed over, in milliseconds.
	static constexpr int32 kPollIntervalMs = 1000;
	// How often the root is looked for while no folder is at its path, in milliseconds.
	static constexpr int32 kRootPollIntervalMs = 100;

	FolderTreeWatch() = default;
	~FolderTreeWatch();
	FolderTreeWatch(const FolderTreeWatch&) = delete;
	FolderTreeWatch& operator=(const FolderTreeWatch&) = delete;

	// inRoot ends with "/". 0, or the errno of the failed inotify call (ENOENT for a missing
	// folder, ENOTDIR for a file).
	int Open(const std::string& inRoot);
	// Watches exactly the root and these folders (paths ending with "/"): new ones are added,
	// watches of folders no longer listed are removed. Folders that are gone are skipped; those
	// that exist but cannot be watched (the system's watch limit reached: ENOSPC) are polled
	// instead, each named by a batch every kPollIntervalMs (at least the latency), and tried
	// again at the next call. Returns the folders that were not watched before: what they held
	// before their watch existed was seen by no event. Called before Start or from the batch
	// handler, never from another thread while the watch runs.
	std::vector<std::string> WatchFolders(const std::vector<std::string>& inFolders);
	// Starts the thread: a batch is handed over inLatencyMs after the first event it holds.
	// The watch is on the root's path: once the root is gone (removed, renamed away), the
	// thread looks for a folder at the path every kRootPollIntervalMs, watches it as soon as
	// one is there and hands over a batch that says the root changed.
	// inOnExit runs on the thread once it has stopped handing batches over. 0 or the errno.
	int Start(int32 inLatencyMs, BatchHandler inOnBatch, ExitHandler inOnExit);
	// Asks the thread to end after the batch it may be handing over; never waits.
	void Stop();

private:
	void _Run();
	// Reads what the inotify descriptor holds into the batch; false when it cannot be read.
	bool _ReadEvents(FolderChangeBatch& ioBatch, std::vector<std::string>& ioFolders);
	// Watches the root again when a folder is at its path; whether it now has a watch.
	bool _WatchRootAgain();
	void _CloseDescriptors();

	std::string fRoot;
	int fInotify = -1;
	int fWake = -1;  // eventfd: Stop writes it
	int fRootWatch = -1;
	int32 fLatencyMs = 0;
	std::map<int, std::string> fFolderOfWatch;
	// The folders that exist but could not be watched, polled.
	std::vector<std::string> fUnwatched;
	BatchHandler fOnBatch;
	ExitHandler fOnExit;
	std::thread fThread;
	std::atomic<bool> fStopping{false};
};

} // namespace plim
