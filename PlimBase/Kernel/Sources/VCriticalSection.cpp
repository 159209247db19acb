#include "VCriticalSection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "FaultInjection.h"
#include "VSystem.h"
#include "VTask.h"

namespace plim {

static constexpr uint32 kSpinBit = 0x80000000u;
static constexpr uint32 kDepthMask = 0x7FFFFFFFu;

// A destroyed lock or event that still has waiters would be touched by them after it is freed:
// that is the caller's error, reported at once in debug builds.
static void CheckNoWaiters(int32 inWaiters, const char* inWhat)
{
#ifndef NDEBUG
	if (inWaiters != 0)
	{
		std::fprintf(stderr, "%s destroyed while %d task(s) wait on it\n", inWhat, int(inWaiters));
		std::abort();
	}
#else
	(void)inWaiters;
	(void)inWhat;
#endif
}

static int32 AtomicRead(const int32* inValue) { return std::atomic_ref<int32>(*const_cast<int32*>(inValue)).load(); }

// The caller is a fibre task: it must wait through the fibre scheduler, never block its thread.
static bool CallerIsFiber()
{
	VTask* task = VTask::GetCurrent();
	return task != nullptr && task->IsFiber();
}

// ---------------------------------------------------------------------------------------------
// VSyncEvent

VSyncEvent::VSyncEvent() = default;

VSyncEvent::~VSyncEvent() { CheckNoWaiters(AtomicRead(&fWaiters), "VSyncEvent"); }

bool VSyncEvent::Lock()
{
	VInterlocked::Increment(&fWaiters);
	if (CallerIsFiber())
	{
		VInterlocked::Increment(&fFiberWaiters);
		for (;;)
		{
			const int32 stamp = AtomicRead(&fStamp);
			if (IsSet())
				break;
			VTaskMgr::sInstance.CurrentFiberWaitFlag(&fStamp, stamp);
		}
		VInterlocked::Decrement(&fFiberWaiters);
	}
	else
	{
		fMutex.Lock();
		while (!fSet)
			fCondition.Wait(fMutex);
		fMutex.Unlock();
	}
	VInterlocked::Decrement(&fWaiters);
	return true;
}

bool VSyncEvent::Lock(int32 inMs)
{
	bool result;
	VInterlocked::Increment(&fWaiters);
	if (CallerIsFiber())
	{
		// Counted and stamped before the flag is read, as in the untimed wait: a set that comes
		// after the read then changes the stamp the scheduler waits on.
		VInterlocked::Increment(&fFiberWaiters);
		int32 stamp = AtomicRead(&fStamp);
		if (IsSet())
			result = true;
		else
		{
			const uint32 start = VSystem::GetCurrentTime();
			const uint32 duration = inMs > 0 ? uint32(inMs) : 0;
			result = false;
			for (;;)
			{
				const uint32 elapsed = VSystem::GetCurrentTime() - start;
				if (elapsed >= duration)
					break;
				VTaskMgr::sInstance.CurrentFiberWaitFlagWithTimeout(&fStamp, stamp, int32(duration - elapsed));
				const int32 now = AtomicRead(&fStamp);
				if (now == stamp)
					break;	// the scheduler's wait timed out
				if (VSystem::GetCurrentTime() - start >= duration)
					break;
				stamp = now;
				if (IsSet())
				{
					result = true;
					break;
				}
			}
		}
		VInterlocked::Decrement(&fFiberWaiters);
	}
	else
	{
		fMutex.Lock();
		if (inMs > 0 && !fSet)
		{
			// Absolute deadline: a wake-up without the flag waits again for the time left.
			const uint64 deadline = MonotonicNanoseconds() + uint64(inMs) * 1000000u;
			while (!fSet)
			{
				if (!fCondition.WaitUntil(fMutex, deadline))
					break;
			}
		}
		result = fSet;
		fMutex.Unlock();
	}
	VInterlocked::Decrement(&fWaiters);
	return result;
}

bool VSyncEvent::Unlock()
{
	// Everything of the event is done under its mutex: once the mutex is released, a woken waiter
	// may return from Lock and free the event (the C library's unlock is made for that), so
	// nothing of it is touched afterwards.
	fMutex.Lock();
	fSet = true;
	VInterlocked::Increment(&fStamp);
	const bool fiberWaiters = AtomicRead(&fFiberWaiters) > 0;
	fCondition.Broadcast();
	fMutex.Unlock();
	CallRaceHook(RaceStep::EventSet, this);
	if (fiberWaiters)
		VTaskMgr::sInstance.WakeUpSystemEventPolling();
	return true;
}

bool VSyncEvent::Reset()
{
	fMutex.Lock();
	fSet = false;
	fMutex.Unlock();
	return true;
}

bool VSyncEvent::IsSet() const
{
	VSyncEvent* self = const_cast<VSyncEvent*>(this);
	self->fMutex.Lock();
	const bool set = fSet;
	self->fMutex.Unlock();
	return set;
}

int32 VSyncEvent::GetStamp() const { return AtomicRead(&fStamp); }

int32 VSyncEvent::GetWaiterCount() const { return AtomicRead(&fWaiters); }

// ---------------------------------------------------------------------------------------------
// VCriticalSection

static inline void CPUPause()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#endif
}

// The spin bit is a plain lock around three words: taking it needs acquire order (what the last
// holder wrote is seen), giving it back release order (what this holder wrote is published).
// Nothing else is ordered against it, so neither side pays for a full barrier.
void VCriticalSection::_TakeSpin() const
{
	std::atomic_ref<uint32> count(fCount);
	while ((count.fetch_or(kSpinBit, std::memory_order_acquire) & kSpinBit) != 0)
	{
		// Wait on plain reads, so that contenders do not bounce the line with writes.
		int spins = 0;
		while ((count.load(std::memory_order_relaxed) & kSpinBit) != 0)
		{
			if (++spins < 64)
				CPUPause();
			else
				YieldThread();
		}
	}
}

// The count word is read atomically: other tasks set its spin bit at any time. Callers hold the
// spin bit, whose acquire already ordered the read.
static uint32 LoadCount(const uint32& inCount)
{
	return std::atomic_ref<uint32>(const_cast<uint32&>(inCount)).load(std::memory_order_relaxed);
}

// Writes the depth back with the spin bit clear, which gives the bit back.
void VCriticalSection::_GiveSpin(uint32 inDepth) const
{
	std::atomic_ref<uint32>(fCount).store(inDepth & kDepthMask, std::memory_order_release);
}

VCriticalSection::~VCriticalSection()
{
	_TakeSpin();
	const int32 waiters = fWaiters;
	_GiveSpin(LoadCount(fCount));
	CheckNoWaiters(waiters, "VCriticalSection");
	// Whoever destroys the section frees it, owner or not: the levels go at once.
	_TakeSpin();
	if ((LoadCount(fCount) & kDepthMask) != 0)
		_Free();
	else
		_GiveSpin(0);
}

bool VCriticalSection::Lock()
{
	const int32 id = VTaskMgr::sInstance.GetCurrentOwnerID();
	_TakeSpin();
	for (;;)
	{
		const uint32 depth = LoadCount(fCount) & kDepthMask;
		if (fOwner == 0 || fOwner == id)
		{
			fOwner = id;
			_GiveSpin(depth + 1);
			return true;
		}
		if (fEvent != nullptr)
		{
			VSyncEvent* event = fEvent;
			event->Retain();
			++fWaiters;
			_GiveSpin(depth);
			event->Lock();
			event->Release();
			_TakeSpin();
			--fWaiters;
			continue;
		}
		// Owned by another task and nobody waits yet: create the event outside the spin bit.
		_GiveSpin(depth);
		VSyncEvent* created = new VSyncEvent;
		_TakeSpin();
		const uint32 depthNow = LoadCount(fCount) & kDepthMask;
		if (fOwner == 0)
		{
			fOwner = id;
			_GiveSpin(depthNow + 1);
			created->Release();
			return true;
		}
		if (fEvent != nullptr)
		{
			_GiveSpin(depthNow);
			created->Release();
			YieldThread();
			_TakeSpin();
			continue;
		}
		// The creation reference now belongs to the section; the next round waits on it.
		fEvent = created;
	}
}

bool VCriticalSection::TryToLock()
{
	const int32 id = VTaskMgr::sInstance.GetCurrentOwnerID();
	_TakeSpin();
	const uint32 depth = LoadCount(fCount) & kDepthMask;
	if (fOwner == 0 || fOwner == id)
	{
		fOwner = id;
		_GiveSpin(depth + 1);
		return true;
	}
	_GiveSpin(depth);
	return false;
}

// An unlock by a task that does not hold the section (or of a free section) would underflow the
// depth and hand the section to nobody: it is refused, and reported at once in debug builds.
static void ReportForeignUnlock(int32 inOwner, int32 inCaller)
{
#ifndef NDEBUG
	std::fprintf(stderr, "VCriticalSection unlocked by task %d while owned by %d\n", int(inCaller), int(inOwner));
	std::abort();
#else
	(void)inOwner;
	(void)inCaller;
#endif
}

bool VCriticalSection::Unlock()
{
	const int32 id = VTaskMgr::sInstance.GetCurrentOwnerID();
	_TakeSpin();
	const uint32 held = LoadCount(fCount) & kDepthMask;
	if (held == 0 || fOwner != id)
	{
		const int32 owner = fOwner;
		_GiveSpin(held);
		ReportForeignUnlock(owner, id);
		return false;
	}
	const uint32 depth = held - 1;
	if (depth > 0)
	{
		_GiveSpin(depth);
		return true;
	}
	_Free();
	return true;
}

// Called holding the spin bit; gives it back.
void VCriticalSection::_Free()
{
	fOwner = 0;
	VSyncEvent* event = fEvent;
	fEvent = nullptr;
	_GiveSpin(0);
	// Every waiter retries; the first to find the section free owns it, the others install a
	// fresh event for their next wait. This event is set once and never reset.
	if (event != nullptr)
	{
		event->Unlock();
		event->Release();
	}
}

int32 VCriticalSection::GetOwner() const
{
	_TakeSpin();
	const int32 owner = fOwner;
	_GiveSpin(LoadCount(fCount));
	return owner;
}

int32 VCriticalSection::GetWaiterCount() const
{
	_TakeSpin();
	const int32 waiters = fWaiters;
	_GiveSpin(LoadCount(fCount));
	return waiters;
}

int32 VCriticalSection::GetDepth() const { return int32(std::atomic_ref<uint32>(fCount).load() & kDepthMask); }

// ---------------------------------------------------------------------------------------------
// VConditionVariable

void VConditionVariable::_TakeSpin()
{
	while (VInterlocked::TestAndSet(&fSpin, 31))
		YieldThread();
}

void VConditionVariable::_GiveSpin() { std::atomic_ref<int32>(fSpin).store(0); }

VConditionVariable::~VConditionVariable()
{
	_TakeSpin();
	const int32 waiters = fWaiters;
	_GiveSpin();
	CheckNoWaiters(waiters, "VConditionVariable");
	ReleaseRefCountable(&fEvent);
}

// Each broadcast detaches the event its waiters wait on and sets it once: a woken waiter may
// destroy the condition as soon as it has the section again, so Broadcast touches nothing of the
// condition after the set, only the event, whose reference it took over. Each waiter holds a
// reference to its event, and the next waiter makes a fresh one, so a later waiter never passes
// through an earlier broadcast.
bool VConditionVariable::_Wait(VCriticalSection* inSection, bool inWithTimeout, int32 inMs)
{
	_TakeSpin();
	++fWaiters;
	if (fWaiters > 1 && fSection != inSection)
	{
		--fWaiters;
		_GiveSpin();
		return false;
	}
	if (fWaiters == 1)
		fSection = inSection;
	if (fEvent == nullptr)
		fEvent = new VSyncEvent;
	VSyncEvent* event = RetainRefCountable(fEvent);
	_GiveSpin();

	inSection->Unlock();
	const bool result = inWithTimeout ? event->Lock(inMs) : event->Lock();
	event->Release();

	_TakeSpin();
	if (--fWaiters == 0)
		fSection = nullptr;
	_GiveSpin();
	inSection->Lock();
	return result;
}

bool VConditionVariable::Broadcast()
{
	_TakeSpin();
	VSyncEvent* event = fEvent;
	fEvent = nullptr;
	_GiveSpin();
	if (event != nullptr)
	{
		event->Unlock();
		CallRaceHook(RaceStep::ConditionBroadcast, this);
		event->Release();
	}
	return true;
}

}  // namespace plim
