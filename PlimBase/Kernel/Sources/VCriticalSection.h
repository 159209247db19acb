#pragma once
// The toolbox's synchronisation objects, aware of the two kinds of task: a thread task blocks its
// thread, a fibre waits through the fibre scheduler so that the other fibres of its group run.
// `VSyncEvent` is a reference-counted manual-reset event; `VCriticalSection` a recursive lock
// owned by a task id (not by a thread); `VConditionVariable` a broadcast-only condition bound to
// one section at a time. `StLocker` holds a section for a scope.

#include "PosixThread.h"
#include "VObject.h"

namespace plim {

// The data part of an event.
class VSyncObject
{
protected:
	VSyncObject() = default;
	VSyncObject(const VSyncObject&) = delete;
	VSyncObject& operator=(const VSyncObject&) = delete;

	int32 fFiberWaiters = 0;
	XPosixMutex fMutex;
	XPosixCondition fCondition;
	bool fSet = false;
	int32 fStamp = 0;
	// Tasks inside Lock; destroying the event while one waits is a caller error.
	int32 fWaiters = 0;
};

// A flag that, once set (Unlock), lets every waiter through until it is reset.
class VSyncEvent : public IRefCountable, public VSyncObject
{
public:
	VSyncEvent();
	~VSyncEvent() override;

	// Waits without limit until the event is set; always true.
	bool Lock();
	// Waits at most inMs milliseconds; whether the event is set. inMs <= 0 does not wait.
	bool Lock(int32 inMs);
	// Sets the event and wakes every waiter. Touches nothing of the event once a waiter can see
	// it set, so a waiter may release the event as soon as its Lock returns.
	bool Unlock();
	// Clears the flag; the stamp keeps counting the sets.
	bool Reset();

	bool IsSet() const;
	// The number of sets so far.
	int32 GetStamp() const;
	// Tasks inside Lock, for diagnosis.
	int32 GetWaiterCount() const;
};

// A recursive lock owned by a task id. The event on which contenders wait exists only while a
// task actually waits. Only the owner unlocks, once per successful Lock or TryToLock.
class VCriticalSection
{
public:
	VCriticalSection() = default;
	// Releases every level still held, which wakes the waiters. Destroying a section while
	// another task waits for it is a caller error (detected in debug builds).
	~VCriticalSection();
	VCriticalSection(const VCriticalSection&) = delete;
	VCriticalSection& operator=(const VCriticalSection&) = delete;

	bool Lock();
	// Takes the section when it is free or already the caller's; never waits.
	bool TryToLock();
	// Gives back one level. Refused (false, nothing changes) when the caller does not hold the
	// section; debug builds stop the process there, as it is the caller's fault.
	bool Unlock();

	// The owner's task id (0 when free), the recursion depth and the tasks waiting for the
	// section, for diagnosis.
	int32 GetOwner() const;
	int32 GetDepth() const;
	int32 GetWaiterCount() const;

private:
	void _TakeSpin() const;
	void _GiveSpin(uint32 inDepth) const;
	void _Free();

	VSyncEvent* fEvent = nullptr;
	int32 fOwner = 0;
	// Bits 0-30: recursion depth; bit 31: the spin bit guarding the three fields.
	mutable uint32 fCount = 0;
	// Tasks waiting for the section (for the debug check of the destructor).
	int32 fWaiters = 0;
};

// A condition variable with broadcast only, bound to the section of its current waiters.
class VConditionVariable
{
public:
	VConditionVariable() = default;
	// Destroying a condition while tasks wait on it is a caller error (detected in debug builds).
	~VConditionVariable();
	VConditionVariable(const VConditionVariable&) = delete;
	VConditionVariable& operator=(const VConditionVariable&) = delete;

	// The caller holds inSection once; it is released for the wait and taken again before the
	// return. Without time-out the result is true; with one, whether a broadcast came in time.
	// false at once when other waiters use another section.
	bool _Wait(VCriticalSection* inSection, bool inWithTimeout, int32 inMs);
	bool Wait(VCriticalSection* inSection) { return _Wait(inSection, false, 0); }
	bool Wait(VCriticalSection* inSection, int32 inMs) { return _Wait(inSection, true, inMs); }

	// Wakes every task waiting now (a wait that starts later waits for the next broadcast);
	// always true. Need not hold the section: a woken waiter may destroy the condition at once.
	bool Broadcast();

private:
	void _TakeSpin();
	void _GiveSpin();

	VSyncEvent* fEvent = nullptr;
	VCriticalSection* fSection = nullptr;
	int32 fSpin = 0;
	int16 fWaiters = 0;
};

// Holds a critical section for the life of the object.
class StLocker
{
public:
	explicit StLocker(VCriticalSection* inSection) : fSection(inSection)
	{
		if (fSection != nullptr)
			fSection->Lock();
	}
	~StLocker()
	{
		if (fSection != nullptr)
			fSection->Unlock();
	}
	StLocker(const StLocker&) = delete;
	StLocker& operator=(const StLocker&) = delete;

private:
	VCriticalSection* fSection;
};

}  // namespace plim
