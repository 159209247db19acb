#pragma once
// Watches folders and tells a handler which entries in them were created, deleted or modified.
// `StartWatchingForChanges` registers a folder, a mask of change kinds, a handler and a latency;
// the handler then receives batches of paths of one kind, on the task that started the watch,
// when that task executes its messages. The process shell owns the notifier of the process
// (init flag 0x40); `Instance()` returns it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "VCriticalSection.h"
#include "VFilePath.h"
#include "VMessage.h"

namespace plim
{

class VFolder;
class VTask;
class XMacFileSystemNotification;

class VFileSystemNotifier : public VObject
{
public:
	enum EventKind : uint32
	{
		EventKind_Modified = 1, // the modification time of an entry that is not a folder changed
		EventKind_Created = 2,	// an entry appeared
		EventKind_Deleted = 4	// an entry disappeared
	};

	class IEventHandler
	{
	public:
		virtual ~IEventHandler() = default;
		// One batch: paths of one kind, in the order found, folders ending with a separator.
		virtual void OnFileSystemEvent(const std::vector<VFilePath>& inPaths, EventKind inKind) = 0;
	};

	// One watch: a folder, the kinds asked for, the handler, the task that receives the batches
	// and the changes found but not yet delivered.
	class VChangeData : public VObject, public IRefCountable
	{
	public:
		VChangeData(const VFilePath& inFolder, EventKind inKinds, IEventHandler* inHandler, VTask* inTask,
					XMacFileSystemNotification* inPlatform);
		~VChangeData() override;

		const VFilePath& GetFolder() const { return fFolder; }
		EventKind GetKinds() const { return fKinds; }
		IEventHandler* GetHandler() const { return fHandler; }
		VTask* GetTask() const { return fTask; }
		XMacFileSystemNotification* GetPlatform() const { return fPlatform; }

		// Set once the watch has left the notifier's list: nothing more is found nor delivered.
		bool IsStopped() const { return fStopped.load(); }
		void SetStopped();

		// A delivery of the watch's changes, open from BeginDelivery until EndDelivery. Begin
		// refuses once the watch is stopped, so that a delivery that began sees its notifier
		// alive until it ends: a stop waits for it. Deliveries nest on one thread.
		bool BeginDelivery();
		void EndDelivery();
		// Returns once no delivery is open on another thread than the caller's: a handler that
		// stops its own watch, or the watching task, never waits for itself.
		void WaitForDeliveries();

		class StDelivery
		{
		public:
			explicit StDelivery(VChangeData* inWatch) : fWatch(inWatch->BeginDelivery() ? inWatch : nullptr) {}
			~StDelivery()
			{
				if (fWatch != nullptr)
					fWatch->EndDelivery();
			}
			StDelivery(const StDelivery&) = delete;
			StDelivery& operator=(const StDelivery&) = delete;
			bool IsOpen() const { return fWatch != nullptr; }

		private:
			VChangeData* fWatch;
		};

		// Guarded by the notifier's lock.
		std::vector<std::pair<VFilePath, EventKind>>& GetPending() { return fPending; }

	private:
		VFilePath fFolder;
		EventKind fKinds;
		IEventHandler* fHandler; // not retained
		VTask* fTask;			 // retained; null when no task exists
		std::vector<std::pair<VFilePath, EventKind>> fPending;
		XMacFileSystemNotification* fPlatform;
		std::atomic<bool> fStopped{false};
		std::mutex fDeliveryMutex;
		std::condition_variable fDeliveryEnded;
		int fDeliveryDepth = 0;	   // guarded by fDeliveryMutex
		std::thread::id fDeliverer; // the thread of the open delivery
	};

	// Carries a watch to its task, where it delivers the watch's pending changes.
	class VChangeMessage : public VMessage
	{
	public:
		VChangeMessage(VFileSystemNotifier* inNotifier, VChangeData* inWatch);
		~VChangeMessage() override;
		CharSet DebugDump(char* outBuffer, int& ioSize) const override;
		void DoExecute() override;

	private:
		VFileSystemNotifier* fNotifier;
		VChangeData* fWatch; // retained
	};

	VFileSystemNotifier();
	~VFileSystemNotifier() override;
	VFileSystemNotifier(const VFileSystemNotifier&) = delete;
	VFileSystemNotifier& operator=(const VFileSystemNotifier&) = delete;

	CharSet DebugDump(char* outBuffer, int& ioSize) const override;

	// The process shell's notifier; null when the shell was initialised without flag 0x40.
	static VFileSystemNotifier* Instance();

	// 'plim' 659 when the folder is already watched for this handler; a 'POSX' error when the
	// folder cannot be watched (ENOENT for a missing folder); VE_INVALID_PARAMETER on a thread
	// that is no task, where no batch could ever be delivered.
	VError StartWatchingForChanges(const VFolder& inFolder, EventKind inKinds, IEventHandler* inHandler,
								   int inLatencyMilliseconds);
	// 'plim' 650 when the folder is not watched for this handler. Changes still pending for the
	// watch are not delivered. Called on another thread than the one delivering to the watch,
	// it returns once a handler call under way has returned: the handler may be freed then.
	VError StopWatchingForChanges(const VFolder& inFolder, IEventHandler* inHandler);

	// Used by the platform part.
	void PushChangeData(VChangeData* inWatch); // the caller holds the lock
	void SignalChange(VChangeData* inWatch);
	void EventSignaledCallback(VChangeData* inWatch);
	VCriticalSection& GetLock() { return fLock; }

private:
	XMacFileSystemNotification* fPlatform;
	VCriticalSection fLock;
	std::vector<VChangeData*> fWatches; // retained
};

constexpr VFileSystemNotifier::EventKind operator|(VFileSystemNotifier::EventKind inA,
												   VFileSystemNotifier::EventKind inB)
{
	return VFileSystemNotifier::EventKind(uint32(inA) | uint32(inB));
}

} // namespace plim
