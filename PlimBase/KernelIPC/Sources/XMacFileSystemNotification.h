#pragma once
// The platform part of the file-system change notifier. Each watch has a stream over the folder
// tree (inotify, one watch per folder, events gathered over the latency) and a snapshot of the
// tree; a batch of events names changed folders only, so the changed entries are found by
// comparing a fresh listing of each named folder with the snapshot. The streams' callbacks run
// on the streams' own threads and hand the changes to the watching tasks by messages.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "VFileSystemNotifier.h"

namespace plim
{

class FolderTreeWatch;
struct FolderChangeBatch;

class XMacFileSystemNotification : public VObject
{
public:
	// The record of one folder entry.
	struct FileInfo
	{
		int64 fSeconds = 0;
		int64 fNanoseconds = 0;
		bool fIsDirectory = false;
	};
	using EntryMap = std::map<std::string, FileInfo>;
	// From a folder's UTF-8 path (ending with "/") to its entries by name.
	using Snapshot = std::map<std::string, EntryMap>;

	class XMacChangeData : public VFileSystemNotifier::VChangeData
	{
	public:
		XMacChangeData(const VFilePath& inFolder, const std::string& inRoot, VFileSystemNotifier::EventKind inKinds,
					   VFileSystemNotifier::IEventHandler* inHandler, VTask* inTask,
					   XMacFileSystemNotification* inPlatform);
		~XMacChangeData() override;

		Snapshot fSnapshot; // touched only by the stream's thread once the stream runs
		Snapshot fListed;	// the listings a batch compared, until they become the snapshot
		std::unique_ptr<FolderTreeWatch> fStream;
		std::string fRoot;
	};

	explicit XMacFileSystemNotification(VFileSystemNotifier* inOwner);
	// Waits until every stream's thread has stopped using the notifier.
	~XMacFileSystemNotification() override;

	VError StartWatchingForChanges(const VFolder& inFolder, VFileSystemNotifier::EventKind inKinds,
								   VFileSystemNotifier::IEventHandler* inHandler, int inLatencyMilliseconds);
	// Asks the watch's stream to stop; never waits for its thread. The flag is not used.
	VError StopWatchingForChanges(VFileSystemNotifier::VChangeData* inWatch, bool inLastWatch);

	// A stream's batch, on the stream's thread.
	void StreamCallback(XMacChangeData* inWatch, const FolderChangeBatch& inBatch);

	static void CreateDirectorySnapshot(const std::string& inDirectory, Snapshot& ioSnapshot, bool inRecursive);
	static void ClearDirectorySnapshot(Snapshot& ioSnapshot);
	bool BuildChangeList(XMacChangeData* inWatch, const std::string& inDirectory);
	bool AddChangeToList(XMacChangeData* inWatch, const std::string& inDirectory, const std::string& inName,
						 bool inIsDirectory, VFileSystemNotifier::EventKind inKind);

	VFileSystemNotifier* GetOwner() const { return fOwner; }

private:
	// Snapshots the tree from the root and watches each of its folders.
	void _SnapshotAndWatchTree(XMacChangeData* inWatch);
	// Watches the snapshot's folders that have no watch yet, listing each one it adds.
	void _WatchNewFolders(XMacChangeData* inWatch);
	// Makes the listings a batch compared the snapshot of their folders: folders that appeared
	// are listed whole, those that went are forgotten with everything under them.
	void _KeepComparedListings(XMacChangeData* inWatch);
	void _StreamEnded();

	VFileSystemNotifier* fOwner;
	std::mutex fStreamsMutex;
	std::condition_variable fStreamsEnded;
	int fLiveStreams = 0;
};

} // namespace plim
