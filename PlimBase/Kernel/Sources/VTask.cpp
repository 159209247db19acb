/*
 * Runs tasks as threads or fibres, from creation through a message loop to death and removal. Run
 * links a task into the manager's list and starts it; the task then runs either its procedure or a
 * loop of DoRun, messages and idle work, and both ways finish in _EndOfTask, which closes the
 * queue and disposes the data. The state climbs from Created through Starting, Running and Dying
 * to Dead, and PurgeDeadTasks releases what is Dead. One recursive lock guards the task list,
 * names, properties, data keys and delayed messages, while message queues are made on demand
 * without it. VTaskMgr::Init has to come first, because GetCurrent answers null until then.
 */
#include "VTask.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "VErrorContext.h"
#include "VIntlMgr.h"
#include "VProcess.h"
#include "VString.h"
#include "VSystem.h"
#include "VValueBag.h"

namespace plim {

VTaskMgr VTaskMgr::sInstance;
// Stored after _Init has returned and cleared after _DeInit has returned. GetCurrent therefore
// still answers null while _Init builds the main task, but keeps working while _DeInit takes it
// down.
bool VTaskMgr::sInstanceInited = false;

// Stands in when the platform reports 0 for the main stack, so GetStackSizeForMainTask does not
// return 0.
static constexpr unsigned long kMinimumMainStackSize = 65536;
// Caps the default derived from the main stack: a main stack of 8388608 bytes gives 1048576, one
// of 524288 gives 524288.
static constexpr unsigned long kMaximumDefaultStackSize = 1048576;

// Reads a plain field atomically, so the same field can also be handed to VInterlocked by address.
// The const_cast is there for const getters; the load itself writes nothing.
template <class T>
static T AtomicLoad(const T& inValue)
{
	return std::atomic_ref<T>(const_cast<T&>(inValue)).load();
}

template <class T>
static void AtomicStore(T& ioValue, T inValue)
{
	// The default order is sequentially consistent: a thread that loads this value also sees what
	// was written before the store. _ExecuteMessages relies on that for its time and flag pair.
	std::atomic_ref<T>(ioValue).store(inValue);
}

static bool ManagerInited() { return AtomicLoad(VTaskMgr::sInstanceInited); }

// Gives the processor away: through the fibre scheduler for a fibre, else to the system.
static void YieldForCaller()
{
	VTask* current = VTask::GetCurrent();
	if (current != nullptr && current->IsFiber())
		VTaskMgr::sInstance.YieldNow();
	else
		YieldThread();
}

// ---------------------------------------------------------------------------------------------
// VTaskListLock

void VTaskListLock::Lock()
{
	// The lock is recursive by thread handle: an owner that locks again only raises fCount, and
	// two Lock calls need two Unlock calls. fMutex is held just for this bookkeeping, not for as
	// long as the list is locked. The wait sits in a loop because another thread can take the lock
	// between the signal and the wake-up.
	const uint64 self = XPosixThread::CurrentHandle();
	fMutex.Lock();
	while (fOwned && fOwner != self)
		fCondition.Wait(fMutex);
	++fCount;
	fOwner = self;
	fOwned = true;
	fMutex.Unlock();
}

void VTaskListLock::Unlock()
{
	// The caller must own the lock, since neither owner nor count is tested here. Only the
	// outermost Unlock, where fCount falls to 0, frees it and signals a waiter.
	fMutex.Lock();
	if (--fCount == 0)
	{
		fOwned = false;
		fOwner = 0;
		fCondition.Signal();
	}
	fMutex.Unlock();
}

// ---------------------------------------------------------------------------------------------
// VTask: construction

VTask::VTask(VObject*, unsigned long inStackSize, ETaskStyle inStyle, TaskRunProc inRunProc)
	: fStyle(inStyle),
	  fManager(&VTaskMgr::sInstance),
	  fRunProc(inRunProc),
	  fStackSize(inStackSize),
	  fIsFiber(inStyle == eTaskStyleFiber),
	  fIsThread(inStyle == eTaskStylePreemptive)
{
	// The task gets a clone, so it holds a manager object of its own, and the reference retained
	// for cloning is given back at once. Without a process manager there is nothing to clone, and
	// GetCurrentIntlManager covers a task that has none.
	if (VIntlMgr* process = VIntlMgr::RetainProcessIntlManager())
	{
		fIntlMgr = process->Clone();
		process->Release();
	}
	// The platform object must exist before the ID is asked for: GetNewTaskID reads the platform's
	// own value from it and answers 0 when there is none.
	fPlatformTask = fManager->GetPlatformManager().Create(this, inStyle);
	fID = fManager->GetNewTaskID(this);
	SetMessagingTask(fID);
}

// Builds the task for the thread that is already executing. It begins in Running, so Run can never
// start it: Run accepts nothing but Created.
VTask::VTask(VTaskMgr* inManager)
	: fStyle(eTaskStylePreemptive), fManager(inManager), fState(TaskState_Running)
{
	fStackSize = inManager->GetStackSizeForMainTask();
	fIsFiber = inManager->GetPlatformManager().IsFiberMode();
	fIsThread = !fIsFiber;
	fPlatformTask = inManager->GetPlatformManager().CreateMain(this);
	fID = inManager->GetNewTaskID(this);
	SetMessagingTask(fID);
}

VTask::~VTask()
{
	// First the platform object: a parked thread that never ran is woken and joined here.
	delete fPlatformTask;
	fPlatformTask = nullptr;
	// A task destroyed without reaching its end (a fibre never resumed) still holds its token.
	ReleaseRefCountable(&fActivityToken);
	ReleaseRefCountable(&fEndErrorContext);
	ReleaseRefCountable(&fErrorContext);
	ReleaseRefCountable(&fProperties);
	ReleaseRefCountable(&fIntlMgr);
	if (fMessageQueue != nullptr)
	{
		// Others may still hold the queue through RetainMessageQueue, so its messages are
		// cancelled now instead of being left to whoever releases it last.
		fMessageQueue->CancelMessages();
		ReleaseRefCountable(&fMessageQueue);
	}
	// Each entry carries the reference that WaitForDeath took for it. _SetStateDead normally takes
	// the list away, so a list is left here only for a task destroyed without passing through it.
	if (fDeathWaiters != nullptr)
	{
		for (VMessageQueue* queue : *fDeathWaiters)
			queue->Release();
		delete fDeathWaiters;
	}
	delete fName;
}

// ---------------------------------------------------------------------------------------------
// VTask: the current task

VTask* VTask::GetCurrent()
{
	if (!ManagerInited())
		return nullptr;
	return VTaskMgr::sInstance.GetPlatformManager().GetCurrentTask();
}

int32 VTask::GetCurrentID() { return VTaskMgr::sInstance.GetCurrentTaskID(); }

bool VTask::IsCurrentMain()
{
	// Without a manager there is no task to compare with, so every caller counts as main as long
	// as no main task has been made.
	if (!ManagerInited())
		return VTaskMgr::sInstance.GetMainTask() == nullptr;
	VTask* current = GetCurrent();
	return current != nullptr && current == VTaskMgr::sInstance.GetMainTask();
}

bool VTask::IsMain() const { return this == fManager->GetMainTask(); }

int32 VTask::_SetWaitReason(int32 inReason)
{
	// The reason is set only when none is shown, and the return value tells whether this call set
	// it. When WaitForDeath waits through _RetainMessageWithTimeout, the inner call finds
	// kWaitReason_Death, gets kWaitReason_None back, and its _RestoreWaitReason then leaves the
	// outer reason in place.
	VTask* current = GetCurrent();
	if (current == nullptr)
		return kWaitReason_None;
	return VInterlocked::CompareExchange(&current->fWaitReason, kWaitReason_None, inReason) == kWaitReason_None
			   ? inReason
			   : kWaitReason_None;
}

// Puts 0 back when this wait set the reason; an outer wait's reason stays shown.
void VTask::_RestoreWaitReason(int32 inSetReason)
{
	if (inSetReason != kWaitReason_None)
		VInterlocked::CompareExchange(&fWaitReason, inSetReason, kWaitReason_None);
}

int32 VTask::GetWaitReason() const { return AtomicLoad(fWaitReason); }

// ---------------------------------------------------------------------------------------------
// VTask: life cycle

bool VTask::Run()
{
	// These refusals come before the state is touched, so the task stays in Created and can be
	// started later. A fibre may be started only by the main task, a thread by any current task.
	if (!ManagerInited() || GetCurrent() == nullptr || fPlatformTask == nullptr || (fIsFiber && !IsCurrentMain()))
		return false;
	// Of several callers, one alone moves the state out of Created; the others get false and do
	// not register the task a second time.
	if (VInterlocked::CompareExchange(&fState, TaskState_Created, TaskState_Starting) != TaskState_Created)
		return false;
	// Registered before the start, because the new task may run to its end before the platform's
	// Run returns, and PurgeDeadTasks finds only what is linked. The list takes its own reference.
	fManager->RegisterTask(this);
	const bool started = fPlatformTask->Run();
	if (!started)
	{
		// The step through Dying is needed, since _SetStateDead moves only a Dying task to Dead.
		// The list's reference stays until the next purge.
		VInterlocked::CompareExchange(&fState, TaskState_Starting, TaskState_Dying);
		_SetStateDead();
	}
	return started;
}

void VTask::_Run()
{
	// Only a task that Run has put in Starting goes on. In any other state nothing happens, not
	// even the platform's TaskStarted, so there is nothing to undo.
	if (VInterlocked::CompareExchange(&fState, TaskState_Starting, TaskState_Running) != TaskState_Starting)
		return;
	fManager->GetPlatformManager().TaskStarted(this);
	{
		VString name;
		GetName(name);
		fManager->GetPlatformManager().SetCurrentThreadName(name, fID);
		VString tokenName("Running task ");
		tokenName.AppendString(name);
		// Kept in the task until _EndOfTask, unless the task gives it up earlier through
		// ReleaseCurrentActivityToken.
		fActivityToken = new VActivityToken(tokenName);
	}
	if (fRunProc != nullptr)
	{
		fRunProc(this);
		// If Kill or Exit has already set Dying, the exchange fails and the tick recorded for that
		// earlier kill stands.
		if (VInterlocked::CompareExchange(&fState, TaskState_Running, TaskState_Dying) == TaskState_Running)
			AtomicStore(fKillTick, VSystem::GetCurrentTicks());
	}
	else
	{
		DoInit();
		for (;;)
		{
			// Fibres share a thread and are not interrupted, so each round first offers the
			// scheduler a chance to run another one.
			if (IsFiber())
				fManager->Yield();
			if (!DoRun())
			{
				// A false from DoRun ends the task by its own Kill, so DoPrepareToDie runs here
				// too. The loop is left without another look at the queue; _EndOfTask deals with
				// what is still in it.
				Kill();
				break;
			}
			// A task that has had no message may have no queue yet. The null message then makes
			// _ExecuteMessages do the idle check instead.
			VMessageQueue* queue = AtomicLoad(fMessageQueue);
			VMessage* message = queue != nullptr ? queue->RetainMessage() : nullptr;
			_ExecuteMessages(message, true);
			// A Kill from another thread takes effect here, after the messages at hand have been
			// executed and before the next DoRun.
			if (GetState() >= TaskState_Dying)
				break;
		}
		DoDeInit();
	}
	_EndOfTask();
}

// The end of a task, on its own thread or fibre.
void VTask::_EndOfTask()
{
	StopMessaging();
	// Closing the queue aborts what is queued and every message that a sender adds later, so a
	// send to a task that has ended always returns.
	_AllocateMessageQueueIfNeeded();
	// The queue is created even for a task that never had one. Otherwise a later AddMessage would
	// make a fresh, open queue that nobody empties.
	AtomicLoad(fMessageQueue)->Close();
	// Slot destructors may still push errors: dispose first, then publish the error context
	// for those who ask the ended task for its last error (the creator, after WaitForDeath).
	DisposeAllData();
	// A second reference is taken, because fErrorContext and fEndErrorContext are released
	// separately in the destructor. The atomic exchange makes the finished context visible to
	// other threads in one step.
	VErrorTaskContext* ended = RetainRefCountable(fErrorContext);
	if (ended != nullptr)
	{
		VErrorTaskContext* previous = static_cast<VErrorTaskContext*>(
			VInterlocked::ExchangeVoidPtr(reinterpret_cast<void**>(&fEndErrorContext), ended));
		ReleaseRefCountable(&previous);
	}
	ReleaseRefCountable(&fActivityToken);
	fManager->GetPlatformManager().TaskStopped(this);
	fManager->PurgeDeadTasks();
}

void VTask::ReleaseCurrentActivityToken()
{
	if (VTask* current = GetCurrent())
		ReleaseRefCountable(&current->fActivityToken);
}

void VTask::_Exit() { _EndOfTask(); }

void VTask::Exit(VTask* inNext)
{
	VTask* current = GetCurrent();
	if (current == nullptr)
		return;
	// A task that was never started, or is already Dead, has no running body to leave.
	const TaskState state = current->GetState();
	if (state < TaskState_Starting || state > TaskState_Dying)
		return;
	// An unconditional exchange, so that a task still in Starting becomes Dying as well. The tick
	// is written only when the task was Running, which keeps the tick of an earlier Kill.
	if (VInterlocked::Exchange(&current->fState, TaskState_Dying) == TaskState_Running)
		AtomicStore(current->fKillTick, VSystem::GetCurrentTicks());
	// The common ending comes first, while the task still runs on its own stack; the platform exit
	// then leaves that stack and passes control according to inNext.
	current->_EndOfTask();
	if (current->fPlatformTask != nullptr)
		current->fPlatformTask->Exit(inNext);
}

void VTask::Kill()
{
	// The exchange below accepts only Running, so a kill during Starting would be lost; another
	// caller therefore waits until the start is over. A task killing itself does not wait, as it
	// would wait for itself.
	if (GetCurrent() != this)
	{
		while (GetState() == TaskState_Starting)
			YieldForCaller();
	}
	// Runs on the thread of whoever calls Kill, and again with each further call. KillAllTasks
	// calls Kill once per round, also for tasks already Dying, so an override has to bear
	// repetition.
	DoPrepareToDie();
	// Only the first kill gets through the exchange, so fKillTick tells when the dying began, not
	// when it was last asked for.
	if (VInterlocked::CompareExchange(&fState, TaskState_Running, TaskState_Dying) == TaskState_Running)
		AtomicStore(fKillTick, VSystem::GetCurrentTicks());
}

TaskState VTask::GetState() const { return AtomicLoad(fState); }

bool VTask::IsDying(int32* outTicksSinceKill) const
{
	// Dead counts as dying too. The ticks are 0 for a live task and otherwise count from the
	// recorded kill.
	const TaskState state = GetState();
	if (outTicksSinceKill != nullptr)
		*outTicksSinceKill = state >= TaskState_Dying ? int32(VSystem::GetCurrentDeltaTicks(AtomicLoad(fKillTick))) : 0;
	return state >= TaskState_Dying;
}

void VTask::_SetStateDead()
{
	std::vector<VMessageQueue*>* waiters = nullptr;
	{
		// Taking the list and setting Dead happen under one lock. WaitForDeath tests for Dead and
		// adds its queue under the same lock, so a waiter either sees Dead or is in the list taken
		// here, and no wake-up is lost.
		StTaskListLocker locker;
		waiters = fDeathWaiters;
		fDeathWaiters = nullptr;
		VInterlocked::CompareExchange(&fState, TaskState_Dying, TaskState_Dead);
	}
	// From here on the task may be purged and destroyed by another thread.
	if (waiters != nullptr)
	{
		// Works on the local list alone and touches no member. Each queue loses the reference that
		// WaitForDeath added when it entered the list.
		for (VMessageQueue* queue : *waiters)
		{
			queue->SetEvent();
			queue->Release();
		}
		delete waiters;
	}
}

// The caller needs its own reference to the task: a Dead task can be purged by another thread, and
// the state is still read at the very end. A task asking about itself gets false at once. Zero or
// a negative time does not wait and just reports the state.
bool VTask::WaitForDeath(int32 inMs)
{
	// Without the task manager no task runs, so none can end while we wait: answer at once.
	if (!ManagerInited())
		return GetState() == TaskState_Dead;
	VTask* current = GetCurrent();
	if (current == this)
		return false;
	const uint32 start = VSystem::GetCurrentTime();
	// A thread that is no task waits on a queue of its own, without a message loop.
	VMessageQueue* queue = current != nullptr ? current->RetainMessageQueue() : new VMessageQueue;
	bool appended = false;
	{
		StTaskListLocker locker;
		if (GetState() != TaskState_Dead)
		{
			if (fDeathWaiters == nullptr)
				fDeathWaiters = new std::vector<VMessageQueue*>;
			// This reference belongs to the list entry and is separate from the one released at
			// the end of the function.
			queue->Retain();
			fDeathWaiters->push_back(queue);
			appended = true;
		}
	}
	const int32 reason = _SetWaitReason(kWaitReason_Death);
	const uint32 duration = inMs > 0 ? uint32(inMs) : 0;
	for (;;)
	{
		if (GetState() == TaskState_Dead)
			break;
		// Unsigned subtraction survives a wrap of the clock: with a start of 0xFFFFFFF0 and a
		// current time of 0x10 the elapsed time is 0x20, or 32 ms.
		const uint32 elapsed = VSystem::GetCurrentTime() - start;
		if (elapsed >= duration)
			break;
		const int32 remaining = int32(std::min<uint32>(duration - elapsed, 0x7FFFFFFF));
		// A waiting task goes on serving its own messages and idle work, so a dying task that
		// needs an answer from it is not stuck.
		if (current != nullptr)
			current->_ExecuteMessages(current->_RetainMessageWithTimeout(remaining, nullptr), true);
		else
		{
			VMessage* message = queue->RetainMessageWithTimeout(remaining, nullptr);
			ReleaseRefCountable(&message);
		}
	}
	if (current != nullptr)
		current->_RestoreWaitReason(reason);
	// After a timeout the entry is still listed, so it is removed and its reference dropped here.
	// If the entry is gone, _SetStateDead has taken it and drops that reference itself; either way
	// it is released once.
	if (appended)
	{
		bool removed = false;
		{
			StTaskListLocker locker;
			if (fDeathWaiters != nullptr)
			{
				auto found = std::find(fDeathWaiters->begin(), fDeathWaiters->end(), queue);
				if (found != fDeathWaiters->end())
				{
					fDeathWaiters->erase(found);
					removed = true;
				}
			}
		}
		if (removed)
			queue->Release();
	}
	queue->Release();
	return GetState() == TaskState_Dead;
}

void VTask::Sleep(int32 inMs)
{
	VTask* current = GetCurrent();
	if (inMs <= 0 || current == nullptr || current->fPlatformTask == nullptr)
		return;
	const int32 reason = _SetWaitReason(kWaitReason_Sleeping);
	if (current->IsFiber() && !current->IsMain())
	{
		// A fibre must not block the thread it shares, so it waits on a flag through the
		// scheduler. Clearing the flag first means that a WakeUp sent before the sleep is
		// forgotten. The main task sleeps through its platform object even when it is a fibre, and
		// WakeUp makes the same distinction.
		AtomicStore(current->fFiberWakeFlag, 0);
		VTaskMgr::sInstance.CurrentFiberWaitFlagWithTimeout(&current->fFiberWakeFlag, 0, inMs);
	}
	else
		current->fPlatformTask->Sleep(inMs);
	current->_RestoreWaitReason(reason);
}

void VTask::WakeUp()
{
	if (fPlatformTask == nullptr)
		return;
	if (IsFiber() && !IsMain())
		AtomicStore(fFiberWakeFlag, 1);
	else
		fPlatformTask->WakeUp();
}

uint64 VTask::GetSystemID() const { return fPlatformTask != nullptr ? fPlatformTask->GetThreadHandle() : 0; }

unsigned long VTask::GetStackSize() const
{
	// Zero means that no size was chosen. It is settled at the first request and kept, so a later
	// SetDefaultStackSize no longer changes this task.
	if (fStackSize == 0)
		fStackSize = IsMain() ? fManager->GetStackSizeForMainTask() : fManager->GetDefaultStackSize();
	return fStackSize;
}

// ---------------------------------------------------------------------------------------------
// VTask: name, properties, data, CPU

void VTask::SetName(const VString& inName)
{
	{
		StTaskListLocker locker;
		if (fName == nullptr)
			fName = new VString;
		*fName = inName;
	}
	// The platform call names the current thread only. For a name set by another task before the
	// start, _Run passes it on once the task is running.
	if (GetCurrent() == this)
		fManager->GetPlatformManager().SetCurrentThreadName(inName, fID);
}

void VTask::GetName(VString& outName) const
{
	StTaskListLocker locker;
	if (fName != nullptr)
		outName = *fName;
	else
		outName.Clear();
}

VValueBag* VTask::RetainProperties() const
{
	// Retained under the lock, because SetProperties on another thread could otherwise release the
	// bag between the read and the retain.
	StTaskListLocker locker;
	return RetainRefCountable(fProperties);
}

void VTask::SetProperties(const VValueBag* inProperties)
{
	VValueBag* previous = nullptr;
	{
		StTaskListLocker locker;
		if (fProperties == inProperties)
			return;
		previous = fProperties;
		fProperties = RetainRefCountable(const_cast<VValueBag*>(inProperties));
	}
	// Released after the lock is gone, so that a destructor run by the last release does not
	// execute under it.
	ReleaseRefCountable(&previous);
}

void* VTask::GetCurrentData(unsigned long inKey)
{
	VTask* current = GetCurrent();
	if (current == nullptr || inKey == 0 || inKey > current->fDataSlots.size())
		return nullptr;
	// A value counts only if it was stored under the key's present life. Say key 3 is stored at
	// generation 1, then deleted, which raises it to 2, and created anew: the old value now reads
	// as null.
	if (current->fDataGenerations[inKey - 1] != current->fManager->_GetKeyGeneration(inKey))
		return nullptr;
	return current->fDataSlots[inKey - 1];
}

void VTask::SetCurrentData(unsigned long inKey, void* inValue)
{
	VTask* current = GetCurrent();
	if (current == nullptr || inKey == 0)
		return;
	// Keys count from 1, so key 5 needs five slots and lives at index 4. Both vectors always grow
	// together, and the filler generation 0 matches no created key, since those begin at 1.
	if (current->fDataSlots.size() < inKey)
	{
		current->fDataSlots.resize(inKey, nullptr);
		current->fDataGenerations.resize(inKey, 0);
	}
	current->fDataSlots[inKey - 1] = inValue;
	current->fDataGenerations[inKey - 1] = current->fManager->_GetKeyGeneration(inKey);
}

void VTask::DisposeAllData()
{
	// A destructor may store new values (an error pushed while disposing): repeat until empty.
	while (!fDataSlots.empty())
	{
		std::vector<void*> slots;
		std::vector<uint32> generations;
		// The vectors are emptied before the walk, so a destructor that calls SetCurrentData fills
		// new ones instead of resizing those being walked. The outer loop then picks up the new
		// values, and ends only once destructors stop storing.
		slots.swap(fDataSlots);
		generations.swap(fDataGenerations);
		for (size_t i = 0; i < slots.size(); ++i)
		{
			if (slots[i] == nullptr)
				continue;
			// A deleted or reused key yields null here, and the value is dropped without a
			// destructor call.
			if (void (*destructor)(void*) = fManager->_GetLiveDestructor(i + 1, generations[i]))
				destructor(slots[i]);
		}
	}
}

bool VTask::GetCPUUsage(double& outUsage) const
{
	// Cleared first, so the caller has a defined value even when the result is false.
	outUsage = 0;
	return fPlatformTask != nullptr && fPlatformTask->GetCPUUsage(outUsage);
}

bool VTask::GetCPUTimes(double& outSystem, double& outUser) const
{
	outSystem = 0;
	outUser = 0;
	return fPlatformTask != nullptr && fPlatformTask->GetCPUTimes(outSystem, outUser);
}

// ---------------------------------------------------------------------------------------------
// VTask: errors and international manager

VErrorTaskContext* VTask::GetErrorContext(bool inCreate)
{
	VTask* current = GetCurrent();
	if (current == nullptr)
		return nullptr;
	// With nothrow, a failed allocation gives the caller null instead of an exception, which
	// matters because memory errors are reported through this very context.
	if (current->fErrorContext == nullptr && inCreate)
		current->fErrorContext = new (std::nothrow) VErrorTaskContext;
	return current->fErrorContext;
}

bool VTask::PushError(VErrorBase* inError) { return VErrorTaskContext::PushErrorOnCurrentTask(inError); }

bool VTask::PushRetainedError(VErrorBase* inError)
{
	return VErrorTaskContext::PushRetainedErrorOnCurrentTask(inError);
}

void VTask::PushErrors(const VErrorContext* inContext)
{
	if (inContext == nullptr || inContext->GetLastError() == 0)
		return;
	if (VErrorTaskContext* context = VErrorTaskContext::GetCurrent(true))
		context->PushErrorsFromContext(inContext);
}

void VTask::FlushErrors()
{
	// Asks for the context without creating one, as there is nothing to flush in a new one.
	if (VErrorTaskContext* context = VErrorTaskContext::GetCurrent(false))
		context->Flush();
}

VErrorTaskContext* VTask::_GetReadableErrorContext() const
{
	// The live context is read only by the task itself. Other tasks get the one published by
	// _EndOfTask, so a task that has not ended shows them no error at all.
	if (GetCurrent() == this && fErrorContext != nullptr)
		return fErrorContext;
	// Published once the task's last error is in place; never changed after.
	return AtomicLoad(fEndErrorContext);
}

VError VTask::GetLastError() const
{
	VErrorTaskContext* context = _GetReadableErrorContext();
	return context != nullptr ? context->GetLastError() : 0;
}

bool VTask::FailedForMemory() const
{
	VErrorTaskContext* context = _GetReadableErrorContext();
	return context != nullptr && context->FailedForMemory();
}

// What the international layer asks for the current task's manager.
static VIntlMgr* CurrentTaskIntlMgr()
{
	VTask* current = VTask::GetCurrent();
	return current != nullptr ? current->GetIntlManager() : nullptr;
}

VIntlMgr* VTask::GetCurrentIntlManager()
{
	VTask* current = GetCurrent();
	if (current != nullptr && current->fIntlMgr != nullptr)
		return current->fIntlMgr;
	return VIntlMgr::GetProcessIntlManager();
}

void VTask::SetCurrentIntlManager(VIntlMgr* inManager)
{
	VTask* current = GetCurrent();
	// Null is ignored, so a task cannot drop its manager this way, and SetCurrentDialectCode
	// leaves the old one in place if it gets none from Create.
	if (inManager == nullptr || current == nullptr)
		return;
	CopyRefCountable(&current->fIntlMgr, inManager);
}

void VTask::SetCurrentDialectCode(uint32 inDialect, uint8 inFlags)
{
	VIntlMgr* manager = VIntlMgr::Create(inDialect, inDialect, inFlags);
	SetCurrentIntlManager(manager);
	ReleaseRefCountable(&manager);
}

uint32 VTask::GetDialectCode() const { return fIntlMgr != nullptr ? fIntlMgr->GetDialectCode() : 0; }

UniChar VTask::GetWildChar()
{
	VIntlMgr* manager = GetCurrentIntlManager();
	return manager != nullptr ? manager->GetWildChar() : UniChar(64);
}

// ---------------------------------------------------------------------------------------------
// VTask: messages

bool VTask::_AllocateMessageQueueIfNeeded()
{
	// No lock is needed: if two threads both find null, one wins the exchange and the loser
	// releases its own queue. Once set, the pointer stays until the destructor, so callers can
	// load it again after this call without a null test.
	if (AtomicLoad(fMessageQueue) != nullptr)
		return true;
	VMessageQueue* queue = new VMessageQueue;
	if (VInterlocked::CompareExchangePtr(reinterpret_cast<void**>(&fMessageQueue), nullptr, queue) != nullptr)
		queue->Release();
	return true;
}

VMessageQueue* VTask::RetainMessageQueue()
{
	_AllocateMessageQueueIfNeeded();
	return RetainRefCountable(AtomicLoad(fMessageQueue));
}

bool VTask::AddMessage(VMessage* inMessage)
{
	_AllocateMessageQueueIfNeeded();
	return AtomicLoad(fMessageQueue)->AddMessage(inMessage);
}

void VTask::SetMessageQueueEvent()
{
	_AllocateMessageQueueIfNeeded();
	// Counted before the event is set. WaitAndExecuteMessages compares this count with its first
	// reading, so it notices a wake-up even when the event arrived while it was executing a
	// message.
	VInterlocked::Increment(&fWakeUpCount);
	AtomicLoad(fMessageQueue)->SetEvent();
}

int32 VTask::GetMessageQueueStamp() const
{
	VMessageQueue* queue = AtomicLoad(fMessageQueue);
	return queue != nullptr ? queue->GetStamp() : 0;
}

bool VTask::IsAnyMessagePending() const
{
	VMessageQueue* queue = AtomicLoad(fMessageQueue);
	return queue != nullptr && !queue->IsEmpty();
}

int32 VTask::CountMessagesFor(IMessageable* inTarget) const
{
	VMessageQueue* queue = AtomicLoad(fMessageQueue);
	return queue != nullptr ? queue->CountMessagesFor(inTarget) : 0;
}

void VTask::CancelMessages(IMessageable* inTarget)
{
	VMessageQueue* queue = AtomicLoad(fMessageQueue);
	if (queue != nullptr)
		queue->CancelMessages(inTarget);
}

bool VTask::IsResponding() const
{
	// A task that has not yet been through _ExecuteMessages is not responding. After that, 999 ms
	// since the last pass still counts and 1000 ms does not.
	return AtomicLoad(fActivityRecorded) && VSystem::GetCurrentTime() - AtomicLoad(fLastActivityTime) < 1000;
}

VMessage* VTask::_RetainMessageWithTimeout(int32 inMs, bool* outTimedOut)
{
	// The scheduler is held for the whole wait, so the permission is withdrawn from the same
	// object it was given to, even if SetFiberScheduler installs another one meanwhile.
	IFiberScheduler* scheduler = fManager->RetainFiberScheduler();
	if (scheduler != nullptr)
		scheduler->SetDirectUpdateAllowedEvenIfWaitingForFlag(true);
	const int32 reason = _SetWaitReason(kWaitReason_Message);
	_AllocateMessageQueueIfNeeded();
	VMessage* message = AtomicLoad(fMessageQueue)->RetainMessageWithTimeout(inMs, outTimedOut);
	_RestoreWaitReason(reason);
	if (scheduler != nullptr)
	{
		scheduler->SetDirectUpdateAllowedEvenIfWaitingForFlag(false);
		scheduler->Release();
	}
	return message;
}

// Takes over the reference to inFirst, executes it and then whatever the queue still holds, and
// returns true. With null it returns false and does idle work if allowed. A non-null inFirst must
// come from this task's queue, since the loop reads fMessageQueue without a null test.
bool VTask::_ExecuteMessages(VMessage* inFirst, bool inWithIdle)
{
	bool result = false;
	if (inFirst != nullptr)
	{
		VMessage* message = inFirst;
		while (message != nullptr)
		{
			{
				// Errors of one message stay in its own context, never reach the next one.
				StErrorContextInstaller errors(false, false);
				message->Execute();
			}
			message->Release();
			message = AtomicLoad(fMessageQueue)->RetainMessage();
		}
		result = true;
	}
	else if (inWithIdle)
		_CheckIdleEvents();
	// The time goes before the flag, so that IsResponding, which reads the flag first, never
	// combines a set flag with a time that was not yet written.
	AtomicStore(fLastActivityTime, VSystem::GetCurrentTime());
	AtomicStore(fActivityRecorded, true);
	return result;
}

VMessage* VTask::RetainMessageWithTimeout(int32 inMs)
{
	VTask* current = GetCurrent();
	return current != nullptr ? current->_RetainMessageWithTimeout(inMs, nullptr) : nullptr;
}

bool VTask::ExecuteMessages(bool inWithIdle)
{
	VTask* current = GetCurrent();
	if (current == nullptr)
		return false;
	// Takes only what is already queued and does not wait; a task without a queue goes straight to
	// the idle check.
	VMessageQueue* queue = AtomicLoad(current->fMessageQueue);
	return current->_ExecuteMessages(queue != nullptr ? queue->RetainMessage() : nullptr, inWithIdle);
}

bool VTask::ExecuteMessagesWithTimeout(int32 inMs, bool inWithIdle)
{
	VTask* current = GetCurrent();
	if (current == nullptr)
		return false;
	return current->_ExecuteMessages(current->_RetainMessageWithTimeout(inMs, nullptr), inWithIdle);
}

void VTask::WaitAndExecuteMessages(int32 inMs, bool* outTimedOut)
{
	bool timedOut = false;
	VTask* current = GetCurrent();
	// With no time to wait the call reports a timeout without executing anything, even when
	// messages are queued.
	if (inMs <= 0)
		timedOut = true;
	else if (current != nullptr && !current->IsDying())
	{
		const int32 wakeUps = AtomicLoad(current->fWakeUpCount);
		const uint32 start = VSystem::GetCurrentTime();
		for (;;)
		{
			if (AtomicLoad(current->fWakeUpCount) != wakeUps)
				break;
			const uint32 elapsed = VSystem::GetCurrentTime() - start;
			// The wait is cut into slices of at most 1000 ms, so that idle work, the wake-up count
			// and the dying state get their turn. With 2500 ms and no messages the slices are
			// about 1000, 1000 and 500.
			const int32 slice = int32(std::min<uint32>(elapsed < uint32(inMs) ? uint32(inMs) - elapsed : 0, 1000));
			bool sliceTimedOut = false;
			VMessage* message = current->_RetainMessageWithTimeout(slice, &sliceTimedOut);
			if (message == nullptr && !sliceTimedOut)
				break;	// an explicit wake-up of the queue
			current->_ExecuteMessages(message, true);
			if (VSystem::GetCurrentTime() - start >= uint32(inMs))
			{
				timedOut = true;
				break;
			}
			if (current->IsDying())
				break;
		}
	}
	if (outTimedOut != nullptr)
		*outTimedOut = timedOut;
}

void VTask::WaitAndExecuteMessages()
{
	VTask* current = GetCurrent();
	if (current == nullptr || current->IsDying())
		return;
	const int32 wakeUps = AtomicLoad(current->fWakeUpCount);
	for (;;)
	{
		if (AtomicLoad(current->fWakeUpCount) != wakeUps)
			break;
		bool timedOut = false;
		// No overall limit, but the same slices: a Kill that changes nothing but the state is
		// noticed when the slice ends.
		VMessage* message = current->_RetainMessageWithTimeout(1000, &timedOut);
		if (message == nullptr && !timedOut)
			break;
		current->_ExecuteMessages(message, true);
		if (current->IsDying())
			break;
	}
}

// ---------------------------------------------------------------------------------------------
// VTask: idling

bool VTask::_CheckIdleEvents()
{
	// DoIdle or an idler may execute messages and so arrive here again; the flag stops that second
	// entry.
	if (fIdling)
		return false;
	const uint32 now = VSystem::GetCurrentTicks();
	// More than fIdlePeriod ticks must have passed: with a period of 6, a difference of 6 is too
	// early and 7 is enough.
	if (VSystem::GetCurrentDeltaTicks(fLastIdleTick) <= fIdlePeriod)
		return false;
	fIdling = true;
	// Set before the work, so the period runs from start to start and slow idlers do not lengthen
	// it.
	fLastIdleTick = now;
	DoIdle();
	CallIdlers();
	// Delayed messages belong to the manager, not to a task, so whichever task idles sends on all
	// that are due.
	fManager->_CheckDelayedMessages();
	fIdling = false;
	return true;
}

void VTask::CallIdlers()
{
	if (GetCurrent() != this)
		return;
	// An idler may register or remove others, even itself, while it runs, so the walk uses a copy
	// and calls them outside the lock.
	std::vector<IIdleable*> idlers;
	{
		StTaskListLocker locker;
		idlers = fIdlers;
		AtomicStore(fIdlersUnchanged, true);
	}
	for (IIdleable* idler : idlers)
	{
		// Any registration or removal clears the flag, and the copy may then hold an idler that no
		// longer exists. The walk stops there; the remaining idlers wait for the next idle round.
		if (!AtomicLoad(fIdlersUnchanged))
			break;
		idler->Idle();
	}
}

void VTask::RegisterIdler(IIdleable* inIdler)
{
	if (inIdler == nullptr)
		return;
	// Adding an idler twice keeps a single entry. Unlike removal, this may be called from another
	// thread.
	StTaskListLocker locker;
	if (std::find(fIdlers.begin(), fIdlers.end(), inIdler) == fIdlers.end())
		fIdlers.push_back(inIdler);
	AtomicStore(fIdlersUnchanged, false);
}

void VTask::UnregisterIdler(IIdleable* inIdler)
{
	// Only the task itself changes its idlers: from another thread this is a caller error.
	plim_assert(GetCurrent() == this);
	if (GetCurrent() != this)
		return;
	StTaskListLocker locker;
	auto found = std::find(fIdlers.begin(), fIdlers.end(), inIdler);
	if (found != fIdlers.end())
		fIdlers.erase(found);
	AtomicStore(fIdlersUnchanged, false);
}

// An idler still attached to a task has to be destroyed on that task, because UnregisterIdler
// turns other callers away.
IIdleable::~IIdleable() { StopIdling(); }

void IIdleable::StartIdling(VTask* inTask)
{
	fEnabled = true;
	if (inTask == nullptr || fTask == inTask)
		return;
	// Leaves the old task before joining the new one, so an idler is listed with one task at a
	// time. It holds a reference to that task, which keeps fTask valid until StopIdling.
	if (fTask != nullptr)
		fTask->UnregisterIdler(this);
	inTask->Retain();
	ReleaseRefCountable(&fTask);
	fTask = inTask;
	fTask->RegisterIdler(this);
}

void IIdleable::StartIdling() { StartIdling(VTask::GetCurrent()); }

void IIdleable::StopIdling()
{
	if (fTask == nullptr)
		return;
	fEnabled = false;
	fTask->UnregisterIdler(this);
	ReleaseRefCountable(&fTask);
}

void IIdleable::Idle()
{
	if (fEnabled)
		DoIdle();
}

void XIdleMessage::DoExecute()
{
	if (fIdler == nullptr || !fIdler->IsEnabled())
		return;
	fIdler->Idle();
	VTask* current = VTask::GetCurrent();
	if (current == nullptr)
		return;
	// The chain keeps itself alive: each executed message posts a new one to the same task, and it
	// ends at the first message that finds no enabled idler.
	XIdleMessage* next = new XIdleMessage(fIdler);
	next->PostTo(current, false, 16);
	next->Release();
}

// ---------------------------------------------------------------------------------------------
// VTaskMgr

VTaskMgr::VTaskMgr() = default;

VTaskMgr::~VTaskMgr() = default;

void VTaskMgr::LockTaskList() const
{
	// Before _Init makes the lock and after _DeInit deletes it, locking does nothing, so other
	// threads must not use the manager then.
	if (fLock != nullptr)
		fLock->Lock();
}

void VTaskMgr::UnlockTaskList() const
{
	if (fLock != nullptr)
		fLock->Unlock();
}

bool VTaskMgr::Init(VProcess* inProcess, bool inFiberMode)
{
	const bool result = sInstance._Init(inProcess, inFiberMode);
	AtomicStore(sInstanceInited, result);
	return result;
}

void VTaskMgr::DeInit()
{
	sInstance._DeInit();
	AtomicStore(sInstanceInited, false);
}

bool VTaskMgr::_Init(VProcess* inProcess, bool inFiberMode)
{
	fScheduler = new VScheduler_void;
	fDelayedMessages = new std::vector<VMessage*>;
	fDelayedTicks = new std::vector<int32>;
	if (!fPlatformManager.Init(inProcess, inFiberMode))
		return false;
	// Made before the main task, whose constructor already asks for its stack size and ID, both of
	// which go through the task-list lock.
	fLock = new VTaskListLock;
	fMainTask = new VTask(this);
	fPlatformManager.TaskStarted(fMainTask);
	VIntlMgr::SetCurrentTaskIntlManagerProc(&CurrentTaskIntlMgr);
	// The main thread keeps its name: renaming it would rename the process.
	VString empty;
	fPlatformManager.SetCurrentThreadName(empty, fMainTask->GetID());
	return true;
}

void VTaskMgr::_DeInit()
{
	// Unhooked first, so the international layer stops asking for the current task before the main
	// task goes away.
	VIntlMgr::SetCurrentTaskIntlManagerProc(nullptr);
	if (fMainTask != nullptr)
	{
		// Done while the lock and the data keys are still there, since the destructors are looked
		// up through them.
		fMainTask->DisposeAllData();
		AtomicStore(fMainTask->fState, TaskState_Dead);
		VTask* main = fMainTask;
		fMainTask = nullptr;
		main->Release();
		fPlatformManager.SetCurrentTask(nullptr);
	}
	// Deleted after the main task is released, as whatever its destructor runs may still take the
	// lock.
	if (fLock != nullptr)
	{
		delete fLock;
		fLock = nullptr;
	}
	// Messages still delayed are not released.
	delete fDelayedMessages;
	fDelayedMessages = nullptr;
	delete fDelayedTicks;
	fDelayedTicks = nullptr;
	ReleaseRefCountable(&fScheduler);
	fPlatformManager.Deinit();
}

int32 VTaskMgr::GetNewTaskID(VTask* inTask)
{
	XMacTask* platform = inTask->GetPlatformTask();
	if (platform == nullptr)
		return 0;
	// A value supplied by the platform comes first, then an ID returned by PurgeDeadTasks, and
	// last a new one counted downwards.
	const int32 own = platform->GetValueForVTaskID();
	if (own != 0)
		return own;
	StTaskListLocker locker;
	if (!fFreeIDs.empty())
	{
		const int32 id = fFreeIDs.back();
		fFreeIDs.pop_back();
		return id;
	}
	return VInterlocked::Decrement(&fNegativeIDCounter);
}

int32 VTaskMgr::GetCurrentTaskID() const
{
	if (!ManagerInited())
		return 0;
	VTask* current = fPlatformManager.GetCurrentTask();
	if (current != nullptr)
		return current->GetID();
	// A thread that is no task gets a negative ID at its first request. It is stored with the
	// thread, so later calls return the same one.
	int32 id = fPlatformManager.GetForeignThreadID();
	if (id == 0)
	{
		id = VInterlocked::Decrement(const_cast<int32*>(&fNegativeIDCounter));
		fPlatformManager.SetForeignThreadID(id);
	}
	return id;
}

int32 VTaskMgr::_GetCurrentOwnerIDSlow() const
{
	if (ManagerInited())
		return GetCurrentTaskID();
	// Also answers while no manager is up, provided the thread keys exist; without them there is
	// nowhere to keep an ID, hence 0. Both functions use the same stored value, so a foreign
	// thread keeps its ID when the manager comes up.
	if (!fPlatformManager.HasThreadKeys())
		return 0;
	int32 id = fPlatformManager.GetForeignThreadID();
	if (id == 0)
	{
		id = VInterlocked::Decrement(const_cast<int32*>(&fNegativeIDCounter));
		fPlatformManager.SetForeignThreadID(id);
	}
	return id;
}

void VTaskMgr::RegisterTask(VTask* inTask)
{
	// Dead tasks are cleared away at each start, so they do not pile up. The call stands before
	// the locker because it releases tasks, which must happen outside the lock.
	PurgeDeadTasks();
	StTaskListLocker locker;
	if (fMainTask == nullptr)
		return;
	inTask->Retain();
	// New tasks go right behind the main task, which stays the head of the list. PurgeDeadTasks
	// and KillAllTasks depend on this when they begin with its successor.
	inTask->fNext = fMainTask->fNext;
	fMainTask->fNext = inTask;
}

void VTaskMgr::PurgeDeadTasks()
{
	std::vector<VTask*> dead;
	{
		StTaskListLocker locker;
		if (fMainTask == nullptr)
			return;
		VTask* previous = fMainTask;
		for (VTask* task = fMainTask->fNext; task != nullptr;)
		{
			VTask* next = task->fNext;
			if (task->GetState() == TaskState_Dead)
			{
				previous->fNext = next;
				task->fNext = nullptr;
				const XMacTask* platform = task->GetPlatformTask();
				const int32 own = platform != nullptr ? platform->GetValueForVTaskID() : 0;
				// Only IDs given out by the manager are reused. One that equals the platform's own
				// value is not the manager's to hand to another task.
				if (task->GetID() != own && task->GetID() < 0)
					fFreeIDs.push_back(task->GetID());
				// The list's reference moves to this vector and is dropped by the release further
				// down.
				dead.push_back(task);
			}
			else
				previous = task;
			task = next;
		}
	}
	// Released outside the lock: a task's destructor never runs under it. What a dying task
	// still reports meanwhile is not the purging task's to announce.
	VDebugContext* context = GetCurrentDebugContext();
	if (context != nullptr && !dead.empty())
		context->StartLowLevelMode();
	for (VTask* task : dead)
		task->Release();
	if (context != nullptr && !dead.empty())
		context->StopLowLevelMode();
}

bool VTaskMgr::KillAllTasks(int32 inMs)
{
	const uint32 start = VSystem::GetCurrentTime();
	// Only the main task kills. Called from elsewhere, the function purges once and reports
	// whether the main task is alone, without waiting.
	const bool fromMain = VTask::IsCurrentMain();
	for (;;)
	{
		bool onlyMain;
		// The tasks are killed outside the task-list lock, each held by a reference: a dying
		// hook may take other locks (the logger's) that other tasks hold while they wait for
		// the task-list lock.
		std::vector<VTask*> toKill;
		{
			StTaskListLocker locker;
			if (fMainTask == nullptr)
				return false;
			if (fromMain)
			{
				for (VTask* task = fMainTask->fNext; task != nullptr; task = task->fNext)
				{
					const TaskState state = task->GetState();
					// A task still in Starting is passed over, since Kill would wait for it; a
					// later round finds it Running.
					if (state == TaskState_Running || state == TaskState_Dying)
						toKill.push_back(RetainRefCountable(task));
				}
			}
		}
		for (VTask* task : toKill)
		{
			task->Kill();
			task->Release();
		}
		PurgeDeadTasks();
		{
			StTaskListLocker locker;
			onlyMain = fMainTask->fNext == nullptr;
		}
		if (!fromMain || onlyMain)
			return onlyMain;
		// Lets the killed tasks run and serves the main task's own messages, so that a task
		// waiting for an answer from it can reach its end.
		YieldForCaller();
		VTask::ExecuteMessages(false);
		// Tested after a full round, so zero or a negative time still gives every running task one
		// Kill and one purge.
		if (VSystem::GetCurrentTime() - start >= uint32(inMs > 0 ? inMs : 0))
			break;
	}
	StTaskListLocker locker;
	return fMainTask->fNext == nullptr;
}

VTask* VTaskMgr::RetainTaskByID(int32 inID) const
{
	// The reference is taken under the lock: as long as a task is linked, the list's own reference
	// keeps it alive. Dead tasks are skipped, because they may be purged at any moment.
	StTaskListLocker locker;
	for (VTask* task = fMainTask; task != nullptr; task = task->fNext)
		if (task->GetID() == inID && task->GetState() != TaskState_Dead)
			return RetainRefCountable(task);
	return nullptr;
}

VRefPtr<VTask> VTaskMgr::GetTaskByID(int32 inID) const { return VRefPtr<VTask>(RetainTaskByID(inID), true); }

void VTaskMgr::GetTasks(std::vector<VRefPtr<VTask>>& outTasks) const
{
	// Appends to whatever outTasks already holds, and includes tasks that are Dead but not yet
	// purged.
	StTaskListLocker locker;
	for (VTask* task = fMainTask; task != nullptr; task = task->fNext)
		outTasks.emplace_back(task);
}

int32 VTaskMgr::GetTaskCount(bool inNotYetDying) const
{
	StTaskListLocker locker;
	int32 count = 0;
	for (VTask* task = fMainTask; task != nullptr; task = task->fNext)
	{
		const TaskState state = task->GetState();
		// The two counts overlap only in Running: with true, tasks in Created or Starting are
		// added to it, with false those that are Dying.
		if (inNotYetDying ? state <= TaskState_Running : (state == TaskState_Running || state == TaskState_Dying))
			++count;
	}
	return count;
}

unsigned long VTaskMgr::GetStackSizeForMainTask() const
{
	StTaskListLocker locker;
	if (fMainStackSize == 0)
	{
		fMainStackSize = fPlatformManager.ComputeMainTaskStackSize();
		if (fMainStackSize == 0)
			fMainStackSize = kMinimumMainStackSize;
	}
	return fMainStackSize;
}

unsigned long VTaskMgr::GetDefaultStackSize() const
{
	const unsigned long main = GetStackSizeForMainTask();
	StTaskListLocker locker;
	// Zero means not yet known, so calling SetDefaultStackSize with 0 makes the next request
	// derive the value again.
	if (fDefaultStackSize == 0)
		fDefaultStackSize = std::min(main, kMaximumDefaultStackSize);
	return fDefaultStackSize;
}

void VTaskMgr::SetDefaultStackSize(unsigned long inSize)
{
	StTaskListLocker locker;
	fDefaultStackSize = inSize;
}

unsigned long VTaskMgr::GetCurrentFreeStackSize() const { return fPlatformManager.GetCurrentFreeStackSize(); }

// Fibre hooks

IFiberScheduler* VTaskMgr::RetainFiberScheduler() const
{
	StTaskListLocker locker;
	return RetainRefCountable(fScheduler);
}

void VTaskMgr::SetFiberScheduler(IFiberScheduler* inScheduler)
{
	// Null is refused, so a scheduler once in place can be replaced but not taken away before
	// _DeInit.
	if (inScheduler == nullptr)
		return;
	IFiberScheduler* previous = nullptr;
	{
		StTaskListLocker locker;
		if (fScheduler == inScheduler)
			return;
		previous = fScheduler;
		fScheduler = RetainRefCountable(inScheduler);
	}
	ReleaseRefCountable(&previous);
}

IFiberScheduler* VTaskMgr::_RetainSchedulerForFiberCaller() const
{
	VTask* current = VTask::GetCurrent();
	if (current == nullptr || !current->IsFiber())
		return nullptr;
	return RetainFiberScheduler();
}

// For a thread task this does nothing, whereas YieldNow gives up the processor in that case too.
void VTaskMgr::Yield()
{
	IFiberScheduler* scheduler = _RetainSchedulerForFiberCaller();
	if (scheduler != nullptr)
	{
		scheduler->Yield();
		scheduler->Release();
	}
}

void VTaskMgr::YieldNow()
{
	IFiberScheduler* scheduler = _RetainSchedulerForFiberCaller();
	if (scheduler != nullptr)
	{
		scheduler->YieldNow();
		scheduler->Release();
	}
	else
		YieldThread();
}

void VTaskMgr::YieldToFiber(VTask* inTask) { fPlatformManager.YieldToFiber(inTask); }

void VTaskMgr::CurrentFiberWaitFlag(int32* inFlag, int32 inValue)
{
	// The reference is kept during the wait, so replacing the scheduler meanwhile cannot destroy
	// the one this fibre is waiting in.
	IFiberScheduler* scheduler = RetainFiberScheduler();
	if (scheduler != nullptr)
	{
		scheduler->WaitFlag(inFlag, inValue);
		scheduler->Release();
	}
}

void VTaskMgr::CurrentFiberWaitFlagWithTimeout(int32* inFlag, int32 inValue, int32 inMs)
{
	IFiberScheduler* scheduler = RetainFiberScheduler();
	if (scheduler != nullptr)
	{
		scheduler->WaitFlagWithTimeout(inFlag, inValue, inMs);
		scheduler->Release();
	}
}

void VTaskMgr::FiberStoppedBeingScheduled(VTask* inTask)
{
	// The current task is left out because it is still running on its own stack, and once Dead it
	// could be purged right here. Another context has to report it after it has stopped.
	if (inTask != nullptr && inTask->GetStyle() == eTaskStyleFiber && inTask != VTask::GetCurrent() &&
		inTask->GetState() != TaskState_Dead)
		inTask->_SetStateDead();
	PurgeDeadTasks();
}

#define PLIM_FORWARD_TO_SCHEDULER(call)                           \
	IFiberScheduler* scheduler = RetainFiberScheduler();          \
	if (scheduler != nullptr)                                     \
	{                                                             \
		scheduler->call;                                          \
		scheduler->Release();                                     \
	}

void VTaskMgr::SetSystemEventPolling(bool inPolling) { PLIM_FORWARD_TO_SCHEDULER(SetSystemEventPolling(inPolling)) }
void VTaskMgr::WakeUpSystemEventPolling() { PLIM_FORWARD_TO_SCHEDULER(WakeUpSystemEventPolling()) }
void VTaskMgr::PollAndExecuteUpdateEvent() { PLIM_FORWARD_TO_SCHEDULER(PollAndExecuteUpdateEvent()) }
void VTaskMgr::SetDirectUpdate(bool inDirect) { PLIM_FORWARD_TO_SCHEDULER(SetDirectUpdate(inDirect)) }

#undef PLIM_FORWARD_TO_SCHEDULER

// Data keys

unsigned long VTaskMgr::CreateDataKey(void (*inDestructor)(void*))
{
	StTaskListLocker locker;
	// The first deleted entry is reused before the table grows. Keys are positions plus one, which
	// leaves 0 free to mean no key.
	for (size_t i = 0; i < fDataKeys.size(); ++i)
	{
		if (fDataKeys[i].fDeleted)
		{
			// The generation was raised by the deletion: the values stored under the old key
			// stay invisible to the new one.
			fDataKeys[i].fDestructor = inDestructor;
			fDataKeys[i].fDeleted = false;
			return i + 1;
		}
	}
	// Generations begin at 1, because 0 is what _GetKeyGeneration answers for an unknown key and
	// what unused slots carry.
	fDataKeys.push_back(DataKey{inDestructor, false, 1});
	return fDataKeys.size();
}

void VTaskMgr::DeleteDataKey(unsigned long inKey)
{
	if (inKey == 0 || !ManagerInited())
		return;
	StTaskListLocker locker;
	if (inKey <= fDataKeys.size() && !fDataKeys[inKey - 1].fDeleted)
	{
		// The values that tasks hold under this key are neither visited nor destroyed. The raised
		// generation merely hides them, so their owners must release them before the key is
		// deleted.
		fDataKeys[inKey - 1].fDeleted = true;
		++fDataKeys[inKey - 1].fGeneration;
	}
}

uint32 VTaskMgr::_GetKeyGeneration(unsigned long inKey) const
{
	StTaskListLocker locker;
	return inKey != 0 && inKey <= fDataKeys.size() ? fDataKeys[inKey - 1].fGeneration : 0;
}

void (*VTaskMgr::_GetLiveDestructor(unsigned long inKey, uint32 inGeneration) const)(void*)
{
	StTaskListLocker locker;
	if (inKey == 0 || inKey > fDataKeys.size())
		return nullptr;
	const DataKey& key = fDataKeys[inKey - 1];
	// The destructor is returned instead of called, so that it runs outside the lock.
	return !key.fDeleted && key.fGeneration == inGeneration ? key.fDestructor : nullptr;
}

bool VTaskMgr::CheckDataKey(unsigned long inKey) const
{
	StTaskListLocker locker;
	return inKey != 0 && inKey <= fDataKeys.size() && !fDataKeys[inKey - 1].fDeleted;
}

void VTaskMgr::DisposeData(void** inBegin, void** inEnd)
{
	for (void** slot = inBegin; slot < inEnd; ++slot)
	{
		if (*slot == nullptr)
			continue;
		// The position in the array is the key, the first slot being key 1. Plain slots carry no
		// generation, so only deletion is checked here; the slots are not cleared afterwards.
		const unsigned long key = static_cast<unsigned long>(slot - inBegin) + 1;
		void (*destructor)(void*) = nullptr;
		{
			StTaskListLocker locker;
			if (key <= fDataKeys.size() && !fDataKeys[key - 1].fDeleted)
				destructor = fDataKeys[key - 1].fDestructor;
		}
		if (destructor != nullptr)
			destructor(*slot);
	}
}

// Delayed messages

bool VTaskMgr::RegisterDelayedMessage(VMessage* inMessage, int32 inMs)
{
	if (inMessage == nullptr)
		return true;
	// Converts to ticks of a sixtieth of a second, rounding towards zero: 1000 ms gives 60, 100 ms
	// gives 6, 10 ms gives 0. The 64-bit product keeps long delays from overflowing.
	const int32 delay = int32(int64(inMs) * 60 / 1000);
	StTaskListLocker locker;
	if (fDelayedMessages == nullptr)
		return false;
	inMessage->Retain();
	// The two vectors run in parallel, so an entry is added to or erased from both at the same
	// index under one lock.
	fDelayedMessages->push_back(inMessage);
	fDelayedTicks->push_back(int32(VSystem::GetCurrentTicks() + uint32(delay)));
	return true;
}

void VTaskMgr::_CheckDelayedMessages()
{
	// Read once for the whole pass, so a message that registers itself again without delay is not
	// due before a later pass. Across a wrap, a due tick of 0xFFFFFFFE against a present tick of 1
	// gives a difference of -3, which is due.
	const uint32 now = VSystem::GetCurrentTicks();
	for (;;)
	{
		VMessage* due = nullptr;
		{
			StTaskListLocker locker;
			if (fDelayedMessages == nullptr)
				return;
			for (size_t i = 0; i < fDelayedMessages->size(); ++i)
			{
				// Due when its tick lies before now, compared on the difference so a wrap of
				// the tick counter changes nothing.
				if (int32(uint32((*fDelayedTicks)[i]) - now) < 0)
				{
					due = (*fDelayedMessages)[i];
					fDelayedMessages->erase(fDelayedMessages->begin() + ptrdiff_t(i));
					fDelayedTicks->erase(fDelayedTicks->begin() + ptrdiff_t(i));
					break;
				}
			}
		}
		if (due == nullptr)
			return;
		// Sent on outside the lock, after which the search begins again from the front, because
		// the list may have changed meanwhile. Due messages therefore go out in the order they
		// were registered, not by their ticks.
		due->RePost();
		due->Release();
	}
}

void VTaskMgr::CancelMessages(IMessageable* inTarget)
{
	for (;;)
	{
		VMessage* found = nullptr;
		{
			StTaskListLocker locker;
			if (fDelayedMessages == nullptr)
				return;
			for (size_t i = 0; i < fDelayedMessages->size(); ++i)
			{
				if ((*fDelayedMessages)[i]->GetTarget() == inTarget)
				{
					found = (*fDelayedMessages)[i];
					fDelayedMessages->erase(fDelayedMessages->begin() + ptrdiff_t(i));
					fDelayedTicks->erase(fDelayedTicks->begin() + ptrdiff_t(i));
					break;
				}
			}
		}
		if (found == nullptr)
			break;
		// Aborted outside the lock, one per round, so that what the abort sets off does not run
		// under it. The release drops the reference from RegisterDelayedMessage.
		found->Abort();
		found->Release();
	}
	StTaskListLocker locker;
	for (VTask* task = fMainTask; task != nullptr; task = task->fNext)
		task->CancelMessages(inTarget);
}

int32 VTaskMgr::CountMessagesFor(IMessageable* inTarget) const
{
	// Held across both counts, so no task joins or leaves the list between them.
	StTaskListLocker locker;
	int32 count = 0;
	if (fDelayedMessages != nullptr)
		for (VMessage* message : *fDelayedMessages)
			if (message->GetTarget() == inTarget)
				++count;
	for (VTask* task = fMainTask; task != nullptr; task = task->fNext)
		count += task->CountMessagesFor(inTarget);
	return count;
}

}  // namespace plim
