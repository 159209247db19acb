#include "VFileSystemNotifier.h"

#include <cstdio>

#include "FaultInjection.h"
#include "VFileError.h"
#include "VFolder.h"
#include "VProcessIPC.h"
#include "VTask.h"
#include "XMacFileSystemNotification.h"

namespace plim
{

namespace
{

CharSet DumpText(char* outBuffer, int& ioSize, const char* inFormat, unsigned inValue)
{
	const int written =
		(outBuffer != nullptr && ioSize > 0) ? std::snprintf(outBuffer, size_t(ioSize), inFormat, inValue) : 0;
	ioSize = written < 0 ? 0 : (written < ioSize ? written : ioSize - 1);
	return VTC_UTF_8;
}

} // namespace

VFileSystemNotifier::VChangeData::VChangeData(const VFilePath& inFolder, EventKind inKinds, IEventHandler* inHandler,
											  VTask* inTask, XMacFileSystemNotification* inPlatform)
	: fFolder(inFolder), fKinds(inKinds), fHandler(inHandler), fTask(inTask), fPlatform(inPlatform)
{
	if (fTask != nullptr)
		fTask->Retain();
}

VFileSystemNotifier::VChangeData::~VChangeData()
{
	if (fTask != nullptr)
		fTask->Release();
}

void VFileSystemNotifier::VChangeData::SetStopped()
{
	std::lock_guard<std::mutex> lock(fDeliveryMutex);
	fStopped.store(true);
}

bool VFileSystemNotifier::VChangeData::BeginDelivery()
{
	const std::thread::id self = std::this_thread::get_id();
	std::unique_lock<std::mutex> lock(fDeliveryMutex);
	for (;;)
	{
		if (fStopped.load())
			return false;
		if (fDeliveryDepth == 0 || fDeliverer == self)
			break;
		fDeliveryEnded.wait(lock);
	}
	fDeliverer = self;
	++fDeliveryDepth;
	return true;
}

void VFileSystemNotifier::VChangeData::EndDelivery()
{
	std::lock_guard<std::mutex> lock(fDeliveryMutex);
	if (--fDeliveryDepth == 0)
	{
		fDeliverer = std::thread::id();
		fDeliveryEnded.notify_all();
	}
}

void VFileSystemNotifier::VChangeData::WaitForDeliveries()
{
	const std::thread::id self = std::this_thread::get_id();
	std::unique_lock<std::mutex> lock(fDeliveryMutex);
	fDeliveryEnded.wait(lock, [&] { return fDeliveryDepth == 0 || fDeliverer == self; });
}

VFileSystemNotifier::VChangeMessage::VChangeMessage(VFileSystemNotifier* inNotifier, VChangeData* inWatch)
	: fNotifier(inNotifier), fWatch(inWatch)
{
	fWatch->Retain();
}

VFileSystemNotifier::VChangeMessage::~VChangeMessage()
{
	fWatch->Release();
}

CharSet VFileSystemNotifier::VChangeMessage::DebugDump(char* outBuffer, int& ioSize) const
{
	return DumpText(outBuffer, ioSize, "file-system change message, kinds %u", unsigned(fWatch->GetKinds()));
}

void VFileSystemNotifier::VChangeMessage::DoExecute()
{
	// A watch that was stopped (or whose notifier is gone) delivers nothing more. Once the
	// delivery is open, the notifier's destruction waits for it: the notifier is alive here.
	VChangeData::StDelivery delivery(fWatch);
	if (!delivery.IsOpen())
		return;
	CallRaceHook(RaceStep::ChangeChecked, fWatch);
	fNotifier->EventSignaledCallback(fWatch);
}

VFileSystemNotifier::VFileSystemNotifier() : fPlatform(new XMacFileSystemNotification(this)) {}

VFileSystemNotifier::~VFileSystemNotifier()
{
	std::vector<VChangeData*> removed;
	{
		StLocker locker(&fLock);
		while (!fWatches.empty())
		{
			VChangeData* watch = fWatches.back();
			fWatches.pop_back();
			fPlatform->StopWatchingForChanges(watch, fWatches.empty());
			watch->SetStopped();
			watch->GetPending().clear();
			removed.push_back(watch);
		}
	}
	// A delivery under way on another task uses this notifier until it ends.
	for (VChangeData* watch : removed)
	{
		watch->WaitForDeliveries();
		watch->Release();
	}
	// Waits for the streams' threads, which take the lock above, so it runs without it.
	delete fPlatform;
	fPlatform = nullptr;
}

CharSet VFileSystemNotifier::DebugDump(char* outBuffer, int& ioSize) const
{
	return DumpText(outBuffer, ioSize, "file-system notifier, %u watches", unsigned(fWatches.size()));
}

VFileSystemNotifier* VFileSystemNotifier::Instance()
{
	return VProcessIPC::sInstance != nullptr ? VProcessIPC::sInstance->GetFileSystemNotifier() : nullptr;
}

VError VFileSystemNotifier::StartWatchingForChanges(const VFolder& inFolder, EventKind inKinds,
													 IEventHandler* inHandler, int inLatencyMilliseconds)
{
	StLocker locker(&fLock);
	const VString& path = inFolder.GetPathRef().GetPath();
	for (const VChangeData* watch : fWatches)
	{
		if (watch->GetHandler() == inHandler && watch->GetFolder().GetPath().EqualToString(path, false))
			return VE_FOLDER_ALREADY_WATCHED;
	}
	return fPlatform->StartWatchingForChanges(inFolder, inKinds, inHandler, inLatencyMilliseconds);
}

VError VFileSystemNotifier::StopWatchingForChanges(const VFolder& inFolder, IEventHandler* inHandler)
{
	VChangeData* removed = nullptr;
	VError result = VE_OK;
	{
		StLocker locker(&fLock);
		const VString& path = inFolder.GetPathRef().GetPath();
		for (auto it = fWatches.begin(); it != fWatches.end(); ++it)
		{
			if ((*it)->GetHandler() == inHandler && (*it)->GetFolder().GetPath().EqualToString(path, false))
			{
				removed = *it;
				fWatches.erase(it);
				break;
			}
		}
		if (removed == nullptr)
			return VE_FOLDER_NOT_FOUND;
		result = fPlatform->StopWatchingForChanges(removed, fWatches.empty());
		removed->SetStopped();
		removed->GetPending().clear();
	}
	// Without the lock: the handler under way may start or stop watches itself.
	removed->WaitForDeliveries();
	removed->Release();
	return result;
}

void VFileSystemNotifier::PushChangeData(VChangeData* inWatch)
{
	inWatch->Retain();
	fWatches.push_back(inWatch);
}

void VFileSystemNotifier::SignalChange(VChangeData* inWatch)
{
	VChangeMessage* message = new VChangeMessage(this, inWatch);
	const bool posted = inWatch->GetTask() != nullptr && message->PostTo(inWatch->GetTask());
	message->Release();
	if (!posted)
	{
		// The watching task has ended: nothing it was given is ever delivered, so the watch
		// finds and keeps nothing more.
		StLocker locker(&fLock);
		inWatch->SetStopped();
		inWatch->GetPending().clear();
		if (inWatch->GetPlatform() != nullptr)
			inWatch->GetPlatform()->StopWatchingForChanges(inWatch, false);
	}
}

void VFileSystemNotifier::EventSignaledCallback(VChangeData* inWatch)
{
	// The pending list is taken under the lock and handed over without it: a handler may start
	// or stop watches, or wait for a task that does. The open delivery is what a stop from
	// another thread waits for; nothing of this notifier is touched once a handler was called,
	// since the handler may destroy it.
	VChangeData::StDelivery delivery(inWatch);
	if (!delivery.IsOpen())
		return;
	std::vector<std::pair<VFilePath, EventKind>> pending;
	{
		StLocker locker(&fLock);
		if (inWatch->IsStopped())
			return;
		pending.swap(inWatch->GetPending());
	}
	IEventHandler* handler = inWatch->GetHandler();
	std::vector<VFilePath> batch;
	EventKind batchKind = EventKind_Modified;
	for (const auto& [path, kind] : pending)
	{
		if (kind != batchKind && !batch.empty())
		{
			if (handler != nullptr)
				handler->OnFileSystemEvent(batch, batchKind);
			batch.clear();
			// The handler may have stopped the watch: what is left is not delivered then.
			if (inWatch->IsStopped())
				return;
		}
		batchKind = kind;
		// The same path several times in a row is reported once.
		if (!batch.empty() && batch.back().GetPath().EqualToString(path.GetPath(), false))
			continue;
		batch.push_back(path);
	}
	if (!batch.empty() && handler != nullptr && !inWatch->IsStopped())
		handler->OnFileSystemEvent(batch, batchKind);
}

} // namespace plim
