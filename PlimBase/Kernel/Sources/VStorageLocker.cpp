#include "VStorageLocker.h"

#include "VSystem.h"
#include "VTask.h"

namespace plim {

std::atomic<int32> VStorageLocker::sNextID{1};

VStorageLocker::VStorageLocker(bool inStorageRoot, bool inAdoptable)
	: fID(sNextID.fetch_add(1)), fStorageRoot(inStorageRoot), fAdoptable(inStorageRoot ? false : inAdoptable)
{
}

VStorageLocker::~VStorageLocker() = default;

int32 VStorageLocker::_CurrentTaskID()
{
	// The owner ids of the critical sections: task ids, or ids of their own for threads that are
	// no task, so that use works the same for both.
	return VTaskMgr::sInstance.GetCurrentOwnerID();
}

bool VStorageLocker::Use()
{
	const int32 id = _CurrentTaskID();
	VTask* task = VTask::GetCurrent();
	for (;;)
	{
		fLock.Lock();
		if (fOwner == 0 || fOwner == id)
		{
			fOwner = id;
			++fUseCount;
			fLock.Unlock();
			return true;
		}
		if (task != nullptr)
			fWaitingTasks.insert(task);
		fLock.Unlock();

		// Wait without holding anything, executing the messages sent to the task meanwhile. The
		// wait is bounded so that a wake-up given just before it cannot be missed for long.
		if (task != nullptr)
		{
			bool timedOut = false;
			VTask::WaitAndExecuteMessages(50, &timedOut);
		}
		else
		{
			VSystem::Delay(1);
		}

		fLock.Lock();
		if (task != nullptr)
			fWaitingTasks.erase(task);
		fLock.Unlock();
		if (task != nullptr && task->GetState() > TaskState_Running)
			return false;
	}
}

bool VStorageLocker::TryToUse()
{
	if (!fLock.TryToLock())
		return false;
	const int32 id = _CurrentTaskID();
	bool taken = false;
	if (fOwner == 0 || fOwner == id)
	{
		fOwner = id;
		++fUseCount;
		taken = true;
	}
	fLock.Unlock();
	return taken;
}

void VStorageLocker::EndUse()
{
	const int32 id = _CurrentTaskID();
	StLocker lock(&fLock);
	if (fOwner != id || fUseCount <= 0)
		return;
	if (--fUseCount == 0)
	{
		fOwner = 0;
		for (VTask* task : fWaitingTasks)
			task->SetMessageQueueEvent();
	}
}

bool VStorageLocker::IsInUseByCurrentTask() const
{
	const int32 id = _CurrentTaskID();
	StLocker lock(&fLock);
	return fUseCount > 0 && fOwner == id;
}

int32 VStorageLocker::GetPublicID() const
{
	StLocker lock(&fLock);
	return (fAdoptable || fStorageRoot) ? -fID : fID;
}

}  // namespace plim
