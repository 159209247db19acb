#include "XMacFileSystemNotification.h"

#include <algorithm>
#include <set>
#include <vector>

#include "FaultInjection.h"
#include "FolderChangeWatch.h"
#include "VError.h"
#include "VFolder.h"
#include "VTask.h"
#include "VTextConverter.h"

namespace plim
{

using EventKind = VFileSystemNotifier::EventKind;

XMacFileSystemNotification::XMacChangeData::XMacChangeData(const VFilePath& inFolder, const std::string& inRoot,
														   EventKind inKinds,
														   VFileSystemNotifier::IEventHandler* inHandler,
														   VTask* inTask, XMacFileSystemNotification* inPlatform)
	: VChangeData(inFolder, inKinds, inHandler, inTask, inPlatform), fRoot(inRoot)
{
}

// Releasing the stream waits for its thread, unless this runs on that thread as it ends.
XMacFileSystemNotification::XMacChangeData::~XMacChangeData() = default;

XMacFileSystemNotification::XMacFileSystemNotification(VFileSystemNotifier* inOwner) : fOwner(inOwner) {}

XMacFileSystemNotification::~XMacFileSystemNotification()
{
	std::unique_lock<std::mutex> lock(fStreamsMutex);
	fStreamsEnded.wait(lock, [this] { return fLiveStreams == 0; });
}

void XMacFileSystemNotification::_StreamEnded()
{
	std::lock_guard<std::mutex> lock(fStreamsMutex);
	--fLiveStreams;
	fStreamsEnded.notify_all();
}

VError XMacFileSystemNotification::StartWatchingForChanges(const VFolder& inFolder, EventKind inKinds,
														   VFileSystemNotifier::IEventHandler* inHandler,
														   int inLatencyMilliseconds)
{
	VString posixPath;
	inFolder.GetPlatformPath(posixPath, FilePathStyle_Posix);
	std::string root;
	{
		StStringConverter<char> bytes(posixPath, VTC_UTF_8);
		root.assign(bytes.GetCPointer(), bytes.GetSize());
	}
	if (root.empty() || root.back() != '/')
		root.push_back('/');

	// Batches are delivered by the messages of the task that starts the watch: on a thread that
	// is no task (or before the task manager exists) nothing would ever deliver them.
	VTask* task = VTask::GetCurrent();
	if (task == nullptr)
		return VE_INVALID_PARAMETER;
	XMacChangeData* watch = new XMacChangeData(inFolder.GetPathRef(), root, inKinds, inHandler, task, this);
	watch->fStream = std::make_unique<FolderTreeWatch>();
	const int openError = watch->fStream->Open(root);
	if (openError != 0)
	{
		watch->Release();
		return MakeVError(kPosixErrorSignature, openError);
	}

	_SnapshotAndWatchTree(watch);

	// The running stream holds a reference to its watch until its thread ends. The thread
	// releases it before it says it ended: the notifier's destructor waits for that word, so
	// the last release (the watch's descriptors, its task's reference) never comes after it.
	{
		std::lock_guard<std::mutex> lock(fStreamsMutex);
		++fLiveStreams;
	}
	watch->Retain();
	VError result = VE_OK;
	const int startError = watch->fStream->Start(
		inLatencyMilliseconds, [this, watch](const FolderChangeBatch& inBatch) { StreamCallback(watch, inBatch); },
		[this, watch, owner = fOwner]() {
			watch->Release();
			_StreamEnded();
			// The notifier may be gone from here on.
			CallRaceHook(RaceStep::WatchEnded, owner);
		});
	if (startError == 0)
	{
		// The caller holds the notifier's lock: nobody sees the list before the watch is in it,
		// and a watch whose stream does not run is never in it (its folder can be watched again).
		fOwner->PushChangeData(watch);
	}
	else
	{
		_StreamEnded();
		watch->SetStopped();
		watch->Release();
		result = MakeVError(kPosixErrorSignature, startError);
	}
	watch->Release();
	return result;
}

VError XMacFileSystemNotification::StopWatchingForChanges(VFileSystemNotifier::VChangeData* inWatch, bool)
{
	XMacChangeData* watch = static_cast<XMacChangeData*>(inWatch);
	if (watch->fStream != nullptr)
		watch->fStream->Stop();
	return VE_OK;
}

void XMacFileSystemNotification::StreamCallback(XMacChangeData* inWatch, const FolderChangeBatch& inBatch)
{
	if (inWatch->IsStopped())
		return;
	std::set<std::string> directories;
	if (inBatch.fRootChanged && IsExistingFolder(inWatch->fRoot))
		directories.insert(inWatch->fRoot);
	// Events were lost: every folder of the tree is compared, not only the root's own entries.
	if (inBatch.fRescanAll)
		for (const auto& entry : inWatch->fSnapshot)
			directories.insert(entry.first);
	directories.insert(inBatch.fFolders.begin(), inBatch.fFolders.end());

	size_t signals = 0;
	for (const std::string& directory : directories)
		if (BuildChangeList(inWatch, directory))
			++signals;

	// The snapshot becomes what was just compared, not a new listing: an entry made after the
	// comparison then differs from it and is reported by the next batch, instead of being taken
	// into the snapshot unseen.
	_KeepComparedListings(inWatch);
	_WatchNewFolders(inWatch);
	// The messages go once new folders are watched, so that what a handler does in them next
	// is seen.
	for (size_t i = 0; i < signals; ++i)
		fOwner->SignalChange(inWatch);
}

void XMacFileSystemNotification::_SnapshotAndWatchTree(XMacChangeData* inWatch)
{
	CreateDirectorySnapshot(inWatch->fRoot, inWatch->fSnapshot, true);
	_WatchNewFolders(inWatch);
}

void XMacFileSystemNotification::_KeepComparedListings(XMacChangeData* inWatch)
{
	Snapshot& snapshot = inWatch->fSnapshot;
	std::vector<std::string> gone;
	std::vector<std::string> born;
	for (auto& [directory, now] : inWatch->fListed)
	{
		const auto found = snapshot.find(directory);
		if (found == snapshot.end())
			continue;
		for (const auto& [name, info] : found->second)
		{
			const auto still = now.find(name);
			if (info.fIsDirectory && (still == now.end() || !still->second.fIsDirectory))
				gone.push_back(directory + name + "/");
		}
		for (const auto& [name, info] : now)
		{
			const auto before = found->second.find(name);
			if (info.fIsDirectory && (before == found->second.end() || !before->second.fIsDirectory))
				born.push_back(directory + name + "/");
		}
		found->second = std::move(now);
	}
	inWatch->fListed.clear();
	// Folders that went are forgotten after every listing is in, so that a deleted folder that
	// the batch also compared has reported its own entries first.
	for (const std::string& folder : gone)
	{
		auto entry = snapshot.lower_bound(folder);
		while (entry != snapshot.end() && entry->first.compare(0, folder.size(), folder) == 0)
			entry = snapshot.erase(entry);
	}
	for (const std::string& folder : born)
		CreateDirectorySnapshot(folder, snapshot, true);
}

void XMacFileSystemNotification::_WatchNewFolders(XMacChangeData* inWatch)
{
	// Folders created since the last batch get their watch, deleted ones lose theirs. A folder
	// that just got its watch is listed again, so that the snapshot holds what it had before
	// events could tell about it; the loop ends when the tree stops growing under it.
	constexpr int kMaxPasses = 16;
	for (int pass = 0; pass < kMaxPasses; ++pass)
	{
		std::vector<std::string> folders;
		folders.reserve(inWatch->fSnapshot.size());
		for (const auto& entry : inWatch->fSnapshot)
			folders.push_back(entry.first);
		const std::vector<std::string> added = inWatch->fStream->WatchFolders(folders);
		if (added.empty())
			break;
		for (const std::string& folder : added)
			CreateDirectorySnapshot(folder, inWatch->fSnapshot, true);
	}
}

void XMacFileSystemNotification::CreateDirectorySnapshot(const std::string& inDirectory, Snapshot& ioSnapshot,
														 bool inRecursive)
{
	// A work list rather than recursion: a deep tree must not exhaust a task's stack.
	std::vector<std::string> toList{inDirectory};
	std::vector<FolderEntryRecord> records;
	while (!toList.empty())
	{
		const std::string directory = std::move(toList.back());
		toList.pop_back();
		EntryMap& entries = ioSnapshot[directory];
		entries.clear();
		if (!ListFolderEntries(directory, records))
			continue;
		for (const FolderEntryRecord& record : records)
		{
			entries[record.fName] = FileInfo{record.fSeconds, record.fNanoseconds, record.fIsFolder};
			if (inRecursive && record.fIsFolder)
				toList.push_back(directory + record.fName + "/");
		}
	}
}

void XMacFileSystemNotification::ClearDirectorySnapshot(Snapshot& ioSnapshot)
{
	ioSnapshot.clear();
}

bool XMacFileSystemNotification::BuildChangeList(XMacChangeData* inWatch, const std::string& inDirectory)
{
	const auto found = inWatch->fSnapshot.find(inDirectory);
	if (found == inWatch->fSnapshot.end())
		return false;
	const EntryMap& before = found->second;
	// The listing compared here becomes the folder's snapshot once the batch is done.
	CreateDirectorySnapshot(inDirectory, inWatch->fListed, false);
	const EntryMap& now = inWatch->fListed[inDirectory];

	bool added = false;
	if (inWatch->GetKinds() & VFileSystemNotifier::EventKind_Deleted)
	{
		for (const auto& [name, info] : before)
			if (now.find(name) == now.end())
				added |= AddChangeToList(inWatch, inDirectory, name, info.fIsDirectory,
										 VFileSystemNotifier::EventKind_Deleted);
	}
	for (const auto& [name, info] : now)
	{
		const auto old = before.find(name);
		if (old == before.end())
			added |= AddChangeToList(inWatch, inDirectory, name, info.fIsDirectory,
									 VFileSystemNotifier::EventKind_Created);
		else if (!old->second.fIsDirectory &&
				 (old->second.fSeconds != info.fSeconds || old->second.fNanoseconds != info.fNanoseconds))
			added |= AddChangeToList(inWatch, inDirectory, name, info.fIsDirectory,
									 VFileSystemNotifier::EventKind_Modified);
	}
	return added;
}

bool XMacFileSystemNotification::AddChangeToList(XMacChangeData* inWatch, const std::string& inDirectory,
												 const std::string& inName, bool inIsDirectory, EventKind inKind)
{
	if ((inWatch->GetKinds() & inKind) == 0)
		return false;
	// Under the watched folder's own path, its part below the root added as a relative path:
	// a full POSIX path would be resolved, and a root or an entry that is a link would then be
	// reported where the link leads.
	std::string bytes = inDirectory.substr(std::min(inWatch->fRoot.size(), inDirectory.size())) + inName;
	if (inIsDirectory)
		bytes.push_back('/');
	const VString text(bytes.data(), bytes.size(), VTC_UTF_8);
	VFilePath path(inWatch->GetFolder(), text, FilePathStyle_Posix, true);
	StLocker locker(&fOwner->GetLock());
	if (inWatch->IsStopped())
		return false;
	inWatch->GetPending().emplace_back(path, inKind);
	return true;
}

} // namespace plim
