#pragma once
// `VStorageLocker` guards a group of shared JSON containers. Its critical section is the short
// exclusion that every access to a shared container's contents holds; "use" is the long one, which
// a task takes for as long as it works on the group and which changing shared contents requires.
// Use is re-entrant for its owner; other tasks wait for it while executing their messages.

#include <atomic>
#include <set>

#include "PlimTypes.h"
#include "VCriticalSection.h"
#include "VObject.h"

namespace plim {

class VTask;

// Errors of the sharing rules (component '7JRT').
constexpr uint32 kSharedErrComponent = 0x374A5254;  // '7JRT'
constexpr VError kSharedErrObjectNotInUse = MakeVError(kSharedErrComponent, -10719);
constexpr VError kSharedErrArrayNotInUse = MakeVError(kSharedErrComponent, -10720);
constexpr VError kSharedErrNotShareable = MakeVError(kSharedErrComponent, -10721);
constexpr VError kSharedErrObjectInOtherGroup = MakeVError(kSharedErrComponent, -10724);
constexpr VError kSharedErrArrayInOtherGroup = MakeVError(kSharedErrComponent, -10725);
constexpr VError kSharedErrStorageScalar = MakeVError(kSharedErrComponent, -10727);

class VStorageLocker : public VObject, public IRefCountable
{
public:
	// A new group: adoptable unless it is a storage root. The id is the next of a process-wide
	// counter starting at 1.
	explicit VStorageLocker(bool inStorageRoot = false, bool inAdoptable = true);
	~VStorageLocker() override;

	// Takes the group in use for the current task, waiting (and executing the task's messages)
	// while another task holds it; false when the waiting task is dying.
	bool Use();
	// Takes the group in use only when that is possible at once.
	bool TryToUse();
	// Gives back one use of the owner; the last one wakes the waiting tasks. A task that is not
	// the owner changes nothing.
	void EndUse();
	// Whether the current task holds the group in use.
	bool IsInUseByCurrentTask() const;

	// The critical section around every access to the group's contents.
	bool Lock() const { return fLock.Lock(); }
	bool TryToLock() const { return fLock.TryToLock(); }
	void Unlock() const { fLock.Unlock(); }

	int32 GetID() const { return fID; }
	bool IsStorageRoot() const { return fStorageRoot; }
	// Read and changed under the critical section.
	bool IsAdoptable() const { return fAdoptable; }
	void SetAdoptable(bool inAdoptable) { fAdoptable = inAdoptable; }
	// The id as "__LockerID" gives it: negated for an adoptable group or a storage root.
	int32 GetPublicID() const;

	static std::atomic<int32> sNextID;

private:
	static int32 _CurrentTaskID();

	std::set<VTask*> fWaitingTasks;
	mutable VCriticalSection fLock;
	int32 fOwner = 0;
	int32 fUseCount = 0;
	int32 fID;
	bool fStorageRoot;
	bool fAdoptable;
};

// Holds a locker's critical section for a scope (nothing for a null locker).
class StStorageLocker
{
public:
	explicit StStorageLocker(const VStorageLocker* inLocker) : fLocker(inLocker)
	{
		if (fLocker != nullptr)
			fLocker->Lock();
	}
	~StStorageLocker()
	{
		if (fLocker != nullptr)
			fLocker->Unlock();
	}
	StStorageLocker(const StStorageLocker&) = delete;
	StStorageLocker& operator=(const StStorageLocker&) = delete;

private:
	const VStorageLocker* fLocker;
};

}  // namespace plim
