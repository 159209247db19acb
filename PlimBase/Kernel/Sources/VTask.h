#pragma once
// Tasks and the task manager. Every piece of toolbox code runs inside a `VTask`: a thread of its
// own or a fibre. `VTaskMgr::sInstance` creates the main task, hands out task ids, keeps the list
// of running tasks, the fibre scheduler, the data keys and the delayed messages, and tells any
// thread which task it runs. A task is created, `Run`, asked to die with `Kill`, ends by itself,
// is waited for with `WaitForDeath` and purged from the list once dead.

#include <atomic>
#include <vector>

#include "VCriticalSection.h"
#include "VDebugMgr.h"
#include "VMessage.h"
#include "VObject.h"
#include "XMacTask.h"

namespace plim {

class VString;
class VValueBag;
class VProcess;
class VIntlMgr;
class VErrorBase;
class VErrorContext;
class VErrorTaskContext;
class VTaskMgr;
class IIdleable;
class VActivityToken;

enum ETaskStyle : int32
{
	eTaskStylePreemptive = 1,
	eTaskStyleFiber = 3
};

// What a task is for, as a four-character code (0 = none).
using TaskKind = uint32;

// Task states; changed only by compare-and-swap or exchange.
using TaskState = int32;
constexpr TaskState TaskState_Created = 0;
constexpr TaskState TaskState_Starting = 1;
constexpr TaskState TaskState_Running = 2;
constexpr TaskState TaskState_Dying = 3;
constexpr TaskState TaskState_Dead = 4;

// Why a task waits (diagnosis only); the outermost wait is the one shown.
constexpr int32 kWaitReason_None = 0;
constexpr int32 kWaitReason_Sleeping = 1;
constexpr int32 kWaitReason_Message = 4;
constexpr int32 kWaitReason_Answer = 5;
constexpr int32 kWaitReason_Death = 8;

using TaskRunProc = int (*)(class VTask*);

class VTask : public VObject, public IMessageable, public IRefCountable
{
public:
	// A task in state 0 (created). The owner is accepted and not used; a stack size of 0 takes
	// the default. A thread task's thread is created here and parked until Run.
	VTask(VObject* inOwner, unsigned long inStackSize, ETaskStyle inStyle, TaskRunProc inRunProc);
	// The main task, wrapping the calling thread; built by the manager's Init.
	explicit VTask(VTaskMgr* inManager);
	~VTask() override;

	// Hooks for subclasses without run procedure. DoRun returning false ends the task.
	virtual void DoInit() {}
	virtual void DoDeInit() {}
	virtual bool DoRun() { return true; }
	virtual void DoIdle() {}
	virtual void DoPrepareToDie() {}

	// The current task (null on a thread that is no task, or before the manager's Init).
	static VTask* GetCurrent();
	static int32 GetCurrentID();
	static bool IsCurrentMain();
	// Sleeps the current task; WakeUp ends the sleep early.
	static void Sleep(int32 inMs);
	// Ends the current task from inside; does not return when it acts.
	static void Exit(VTask* inNext);

	// Life cycle.
	bool Run();
	void Kill();
	bool IsDying(int32* outTicksSinceKill = nullptr) const;
	// Whether the task is dead, waiting for at most inMs for it to die; false at once for the
	// calling task itself and without the task manager (no task runs, none can die).
	bool WaitForDeath(int32 inMs);
	TaskState GetState() const;
	void WakeUp();

	// Identity and facts.
	int32 GetID() const { return fID; }
	ETaskStyle GetStyle() const { return fStyle; }
	bool IsFiber() const { return fIsFiber; }
	bool IsThread() const { return fIsThread; }
	bool IsMain() const;
	int32 GetWaitReason() const;
	uint64 GetSystemID() const;
	unsigned long GetStackSize() const;
	XMacTask* GetPlatformTask() const { return fPlatformTask; }
	uint32 GetKillTick() const { return fKillTick; }

	// Kind, set by the creator before Run.
	void SetKind(TaskKind inKind) { fKind = inKind; }
	TaskKind GetKind() const { return fKind; }
	void SetKindData(void* inData) { fKindData = inData; }
	void* GetKindData() const { return fKindData; }

	// Name and properties (any thread).
	void SetName(const VString& inName);
	void GetName(VString& outName) const;
	VValueBag* RetainProperties() const;
	void SetProperties(const VValueBag* inProperties);

	// Data slots of the current task, addressed by the manager's data keys.
	static void* GetCurrentData(unsigned long inKey);
	static void SetCurrentData(unsigned long inKey, void* inValue);
	void DisposeAllData();

	bool GetCPUUsage(double& outUsage) const;
	bool GetCPUTimes(double& outSystem, double& outUser) const;

	// Errors go to the current task's stack of error contexts (a field of the task, created on
	// first need); without a current task they are dropped.
	static VErrorTaskContext* GetErrorContext(bool inCreate);
	static bool PushError(VErrorBase* inError);
	static bool PushRetainedError(VErrorBase* inError);
	static void PushErrors(const VErrorContext* inContext);
	static void FlushErrors();
	// The last error of the task's error context and whether it failed for lack of memory (0
	// and false without context). The task itself reads its live context; at its end the task
	// keeps that context until it is destroyed, so any thread reads the errors a task ended
	// with. A task still running elsewhere answers 0 and false: its context has no lock and is
	// changed by that task alone, so reading it from another thread would race.
	VError GetLastError() const;
	bool FailedForMemory() const;

	// The international manager of the current task (each task holds a clone of the process's
	// manager); without current task, the process's manager.
	static VIntlMgr* GetCurrentIntlManager();
	static void SetCurrentIntlManager(VIntlMgr* inManager);
	static void SetCurrentDialectCode(uint32 inDialect, uint8 inFlags);
	uint32 GetDialectCode() const;
	VIntlMgr* GetIntlManager() const { return fIntlMgr; }
	// The wild-card character of the current manager, '@' without any.
	static UniChar GetWildChar();

	// Messages of this task.
	bool _AllocateMessageQueueIfNeeded();
	VMessageQueue* RetainMessageQueue();
	bool AddMessage(VMessage* inMessage);
	void SetMessageQueueEvent();
	int32 GetMessageQueueStamp() const;
	bool IsAnyMessagePending() const;
	int32 CountMessagesFor(IMessageable* inTarget) const;
	void CancelMessages(IMessageable* inTarget);
	bool IsResponding() const;
	VMessage* _RetainMessageWithTimeout(int32 inMs, bool* outTimedOut);
	bool _ExecuteMessages(VMessage* inFirst, bool inWithIdle);

	// The message loop of the current task.
	static VMessage* RetainMessageWithTimeout(int32 inMs);
	static bool ExecuteMessages(bool inWithIdle);
	static bool ExecuteMessagesWithTimeout(int32 inMs, bool inWithIdle);
	static void WaitAndExecuteMessages(int32 inMs, bool* outTimedOut);
	static void WaitAndExecuteMessages();

	// The debug manager's state for this task (touched by the task alone).
	VDebugContext& GetDebugContext() { return fDebugContext; }
	// Gives up the current task's activity token: a task that only waits (a logger's reader)
	// does not count as work going on.
	static void ReleaseCurrentActivityToken();

	// Idling.
	void CallIdlers();
	bool _CheckIdleEvents();
	void RegisterIdler(IIdleable* inIdler);
	void UnregisterIdler(IIdleable* inIdler);

	// Steps of the life cycle, called by the platform layer.
	void _SetStateDead();
	void _Exit();
	void _Run();

	// Sets the current task's wait reason when none is shown; returns the reason it set (0 when
	// an outer wait's reason stays), to be handed to _RestoreWaitReason at the end of the wait.
	static int32 _SetWaitReason(int32 inReason);
	void _RestoreWaitReason(int32 inSetReason);

private:
	friend class VTaskMgr;

	void _EndOfTask();
	void _IdlePass();
	// The context to read for GetLastError and FailedForMemory (not retained), null when none
	// can be read safely from the calling thread.
	VErrorTaskContext* _GetReadableErrorContext() const;

	XMacTask* fPlatformTask = nullptr;
	int32 fID = 0;
	ETaskStyle fStyle;
	VTaskMgr* fManager;
	TaskState fState = TaskState_Created;
	int32 fWaitReason = kWaitReason_None;
	uint32 fKillTick = 0;
	VTask* fNext = nullptr;
	uint32 fLastIdleTick = 0;
	uint32 fIdlePeriod = 1;
	TaskKind fKind = 0;
	void* fKindData = nullptr;
	TaskRunProc fRunProc = nullptr;
	VString* fName = nullptr;
	VValueBag* fProperties = nullptr;
	VMessageQueue* fMessageQueue = nullptr;
	int32 fWakeUpCount = 0;
	mutable unsigned long fStackSize = 0;
	bool fIsFiber = false;
	bool fIsThread = false;
	std::vector<IIdleable*> fIdlers;
	bool fIdlersUnchanged = true;
	bool fIdling = false;
	// Slot i holds the value stored under key i + 1 and the generation of that key when it was
	// stored: a value stored before its key was deleted is never read nor disposed again.
	std::vector<void*> fDataSlots;
	std::vector<uint32> fDataGenerations;
	std::vector<VMessageQueue*>* fDeathWaiters = nullptr;
	int32 fFiberWakeFlag = 0;
	uint32 fLastActivityTime = 0;
	bool fActivityRecorded = false;
	VIntlMgr* fIntlMgr = nullptr;
	VDebugContext fDebugContext;
	// Held from the task's start to its end; registered with the process object.
	VActivityToken* fActivityToken = nullptr;
	// The task's stack of error contexts (one reference), touched by the task alone.
	VErrorTaskContext* fErrorContext = nullptr;
	// The same context, published once at the task's end for readers on other threads.
	VErrorTaskContext* fEndErrorContext = nullptr;
};

// Something that idles on a task: DoIdle runs in the task's idle passes while enabled.
class IIdleable
{
public:
	IIdleable() = default;
	virtual ~IIdleable();
	IIdleable(const IIdleable&) = delete;
	IIdleable& operator=(const IIdleable&) = delete;

	virtual void DoIdle() {}

	void StartIdling(VTask* inTask);
	void StartIdling();
	void StopIdling();
	void Idle();
	bool IsIdling() const { return fTask != nullptr; }
	bool IsEnabled() const { return fEnabled; }

private:
	VTask* fTask = nullptr;
	bool fEnabled = false;
};

// A message that calls its idler and posts itself again after 16 ms while the idler is enabled.
class XIdleMessage : public VMessage
{
public:
	explicit XIdleMessage(IIdleable* inIdler) : fIdler(inIdler) {}
	void DoExecute() override;

private:
	IIdleable* fIdler;
};

// The recursive lock of the task list: per thread, over a mutex and a condition.
class VTaskListLock
{
public:
	void Lock();
	void Unlock();

private:
	XPosixMutex fMutex;
	XPosixCondition fCondition;
	uint64 fOwner = 0;
	bool fOwned = false;
	int32 fCount = 0;
};

class VTaskMgr : public VObject
{
public:
	VTaskMgr();
	~VTaskMgr() override;

	// Initialises the manager and creates the main task on the calling thread. The process
	// object passes its fibre flag; without a process the process runs without fibres.
	static bool Init(VProcess* inProcess, bool inFiberMode = false);
	static void DeInit();

	// Ids and the task list.
	int32 GetNewTaskID(VTask* inTask);
	void RegisterTask(VTask* inTask);
	void PurgeDeadTasks();
	bool KillAllTasks(int32 inMs);
	int32 GetCurrentTaskID() const;
	// The id that owns critical sections: the current task id, and before Init a per-thread
	// negative id drawn as for threads that are no task, so that sections exclude threads even
	// before the manager exists (0 only while the manager's own statics are not built).
	int32 GetCurrentOwnerID() const
	{
		// The common cases inline: a task calls and the manager is up, or, before the manager
		// is up, a thread calls that already drew its negative id.
		VTask* current = fPlatformManager.GetCurrentTask();
		const bool inited = std::atomic_ref<bool>(sInstanceInited).load(std::memory_order_acquire);
		if (current != nullptr && inited)
			return current->GetID();
		if (!inited && fPlatformManager.HasThreadKeys())
		{
			if (const int32 drawn = fPlatformManager.GetForeignThreadID(); drawn != 0)
				return drawn;
		}
		return _GetCurrentOwnerIDSlow();
	}
	VTask* RetainTaskByID(int32 inID) const;
	VRefPtr<VTask> GetTaskByID(int32 inID) const;
	void GetTasks(std::vector<VRefPtr<VTask>>& outTasks) const;
	int32 GetTaskCount(bool inNotYetDying) const;
	VTask* GetMainTask() const { return fMainTask; }

	// Stack sizes in bytes.
	unsigned long GetStackSizeForMainTask() const;
	unsigned long GetDefaultStackSize() const;
	void SetDefaultStackSize(unsigned long inSize);
	unsigned long GetCurrentFreeStackSize() const;

	// Fibre hooks.
	IFiberScheduler* RetainFiberScheduler() const;
	void SetFiberScheduler(IFiberScheduler* inScheduler);
	void Yield();
	void YieldNow();
	void YieldToFiber(VTask* inTask);
	void CurrentFiberWaitFlag(int32* inFlag, int32 inValue);
	void CurrentFiberWaitFlagWithTimeout(int32* inFlag, int32 inValue, int32 inMs);
	void FiberStoppedBeingScheduled(VTask* inTask);
	void SetSystemEventPolling(bool inPolling);
	void WakeUpSystemEventPolling();
	void PollAndExecuteUpdateEvent();
	void SetDirectUpdate(bool inDirect);

	// Data keys (keys start at 1).
	unsigned long CreateDataKey(void (*inDestructor)(void*));
	void DeleteDataKey(unsigned long inKey);
	bool CheckDataKey(unsigned long inKey) const;
	void DisposeData(void** inBegin, void** inEnd);

	// Delayed messages.
	bool RegisterDelayedMessage(VMessage* inMessage, int32 inMs);
	void _CheckDelayedMessages();
	void CancelMessages(IMessageable* inTarget);
	int32 CountMessagesFor(IMessageable* inTarget) const;

	// The lock of the task list, ids, keys, delayed messages, names, properties and idlers.
	void LockTaskList() const;
	void UnlockTaskList() const;

	XMacTaskMgr& GetPlatformManager() { return fPlatformManager; }
	const XMacTaskMgr& GetPlatformManager() const { return fPlatformManager; }

	static VTaskMgr sInstance;
	static bool sInstanceInited;

private:
	friend class VTask;

	bool _Init(VProcess* inProcess, bool inFiberMode);
	int32 _GetCurrentOwnerIDSlow() const;
	void _DeInit();
	IFiberScheduler* _RetainSchedulerForFiberCaller() const;

	struct DataKey
	{
		void (*fDestructor)(void*);
		bool fDeleted;
		// Raised when the key is deleted, so that values stored before are never read again.
		uint32 fGeneration;
	};
	// The generation of a key (0 for a key never created); under the task-list lock.
	uint32 _GetKeyGeneration(unsigned long inKey) const;
	// The destructor for a value stored under the key in the given generation (null when the
	// key is deleted or was deleted since).
	void (*_GetLiveDestructor(unsigned long inKey, uint32 inGeneration) const)(void*);

	VTask* fMainTask = nullptr;
	mutable unsigned long fMainStackSize = 0;
	mutable unsigned long fDefaultStackSize = 0;
	VTaskListLock* fLock = nullptr;
	XMacTaskMgr fPlatformManager;
	std::vector<VMessage*>* fDelayedMessages = nullptr;
	std::vector<int32>* fDelayedTicks = nullptr;
	// One counter for fibres and threads that are no task, so an id names one context only.
	int32 fNegativeIDCounter = 0;
	std::deque<int32> fFreeIDs;
	std::vector<DataKey> fDataKeys;
	IFiberScheduler* fScheduler = nullptr;
};

// Holds the task-list lock for a scope.
class StTaskListLocker
{
public:
	StTaskListLocker() { VTaskMgr::sInstance.LockTaskList(); }
	~StTaskListLocker() { VTaskMgr::sInstance.UnlockTaskList(); }
	StTaskListLocker(const StTaskListLocker&) = delete;
	StTaskListLocker& operator=(const StTaskListLocker&) = delete;
};

}  // namespace plim
