#pragma once
// The platform half of tasks. `XMacTaskMgr` (embedded in the task manager) holds the thread keys
// and the fibre-mode flag and creates each task's platform object: `XMacTask_preemptive` runs a
// task on its own thread over a guarded stack, parked on a semaphore until `Run`;
// `XMacTask_fiber` runs it as a fibre. Fibres are threads that hand one token between them
// through semaphores (`XMacFiber` and the Win32-style fibre functions), so exactly one fibre of a
// group runs at a time. `IFiberScheduler` is what fibre waits go through; the default
// `VScheduler_void` does nothing.

#include "PosixThread.h"
#include "VObject.h"

namespace plim {

class VTask;
class VProcess;
class VString;
class XMacTaskMgr;

// The data of every fibre the tasks create: its task (may be null) and the task's id.
class _FiberData
{
public:
	explicit _FiberData(VTask* inTask = nullptr) { SetTask(inTask); }
	void SetTask(VTask* inTask);
	VTask* GetTask() const { return fTask; }
	int32 GetTaskID() const { return fTaskID; }

private:
	VTask* fTask = nullptr;
	int32 fTaskID = 0;
};

// One fibre: a thread of its own that runs only while it holds the token.
class XMacFiber
{
public:
	using EntryProc = void (*)(void*);

	// A fibre running inEntry(inData) on a new thread over a guarded stack; null on failure
	// (the error is pushed).
	static XMacFiber* Create(size_t inStackSize, EntryProc inEntry, void* inData);
	// Makes a fibre of the calling thread; null on failure (the error is pushed).
	static XMacFiber* CreateFiberForThread(void* inData);
	static XMacFiber* GetCurrent();

	// Hands the token to this fibre and waits until the caller's fibre gets it back.
	void Run();
	// Ends the fibre's thread (at its next wake-up) and joins it, without freeing the record.
	void Abort();
	void* GetData() const { return fData; }
	void SetData(void* inData) { fData = inData; }
	bool HasEntryProc() const { return fEntry != nullptr; }
	bool IsAborted() const;

	// Makes the calling thread's current fibre wait for the token. When the fibre was aborted
	// meanwhile, _WaitForToken unwinds the fibre to its entry (a private exception caught there)
	// and _ParkUntilToken returns false, for park points that can return to the entry.
	void _WaitForToken();
	bool _ParkUntilToken();
	void _Signal() { fSemaphore.Signal(); }
	void _Free();

private:
	XMacFiber() = default;
	static void* ThreadProc(void* inFiber);

	EntryProc fEntry = nullptr;
	void* fData = nullptr;
	XPosixSemaphore fSemaphore;
	GuardedStack fStack;
	XPosixThread fThread;
	int32 fAbort = 0;
};

// Win32-style fibre functions over XMacFiber.
void* ConvertThreadToFiber(void* inData);
void* CreateFiberEx(unsigned long inCommitSize, unsigned long inStackSize, unsigned int inFlags,
					void (*inProc)(void*), void* inData);
void SwitchToFiber(void* inFiber);
void DeleteFiber(void* inFiber);
void* GetCurrentFiber();
void* GetFiberData();

// What fibre waits and yields go through.
class IFiberScheduler : public IRefCountable
{
public:
	virtual void Yield() = 0;
	virtual void YieldNow() = 0;
	// Waits while *inFlag equals inValue.
	virtual void WaitFlag(int32* inFlag, int32 inValue) = 0;
	virtual void WaitFlagWithTimeout(int32* inFlag, int32 inValue, int32 inMs) = 0;
	virtual void SetSystemEventPolling(bool inPolling) = 0;
	virtual bool WithSystemEventPolling() const = 0;
	virtual void PollAndExecuteUpdateEvent() = 0;
	virtual void SetDirectUpdate(bool inDirect) = 0;
	virtual void WakeUpSystemEventPolling() = 0;
	virtual void RequiresSystemEventPolling() = 0;
	virtual void SetSystemCallCFRunloop(bool inCall) = 0;
	virtual bool ExecuteInProcess0() = 0;
	virtual void SetDirectUpdateAllowedEvenIfWaitingForFlag(bool inAllowed) = 0;
};

// The default scheduler: every operation returns at once. A fibre that waits through it keeps
// polling; WaitFlag yields the processor once per call so that polling does not starve other
// threads.
class VScheduler_void : public VObject, public IFiberScheduler
{
public:
	void Yield() override {}
	void YieldNow() override {}
	void WaitFlag(int32*, int32) override;
	void WaitFlagWithTimeout(int32*, int32, int32) override {}
	void SetSystemEventPolling(bool) override {}
	bool WithSystemEventPolling() const override { return false; }
	void PollAndExecuteUpdateEvent() override {}
	void SetDirectUpdate(bool) override {}
	void WakeUpSystemEventPolling() override {}
	void RequiresSystemEventPolling() override {}
	virtual void CheckWindowUpdate(void*) {}
	void SetSystemCallCFRunloop(bool) override {}
	bool ExecuteInProcess0() override { return false; }
	void SetDirectUpdateAllowedEvenIfWaitingForFlag(bool) override {}
};

// The platform object of one task.
class XMacTask : public VObject
{
public:
	~XMacTask() override;

	virtual bool Run() = 0;
	virtual void WakeUp() = 0;
	virtual void Freeze() = 0;
	virtual void Sleep(int32 inMs) = 0;
	virtual bool CheckSystemMessages() = 0;
	// Ends the task from its own thread or fibre; does not return.
	virtual void Exit(VTask* inNext) = 0;
	// The value the task id is made of (0: the manager allocates one).
	virtual int32 GetValueForVTaskID() const { return 0; }
	virtual bool GetCPUUsage(double& outUsage) const;
	virtual bool GetCPUTimes(double& outSystem, double& outUser) const;

	XMacTaskMgr* GetManager() const;
	VTask* GetOwner() const { return fOwner; }
	VTask* GetParent() const { return fParent; }
	XMacFiber* GetFiber() const { return fFiber; }
	uint64 GetThreadHandle() const { return fThread; }
	int32 GetThreadSystemID() const { return fThreadID; }
	size_t GetStackSize() const { return fStackSize; }

	// Runs the task on the calling thread: records the thread, sets the current task, runs
	// the task's start and then _End.
	void _Run();
	// The end of a task that returned from its run: Exit, or for a fibre a park that returns
	// to the fibre's entry once the fibre is deleted.
	virtual void _End(VTask* inNext);

protected:
	explicit XMacTask(VTask* inOwner);
	// For the object wrapping the calling thread.
	XMacTask(VTask* inOwner, bool inWrapCurrentThread);
	void _RecordCurrentThread();

	uint64 fThread = 0;
	int32 fThreadID = 0;
	XMacFiber* fFiber = nullptr;
	VTask* fOwner;
	VTask* fParent = nullptr;
	size_t fStackSize = 0;
	bool fWrapsCurrentThread = false;
};

class XMacTask_preemptive : public XMacTask
{
public:
	// A new object with its parked thread, or null when it cannot be made (error pushed).
	static XMacTask_preemptive* Create(VTask* inOwner);
	// The object wrapping the calling (main) thread.
	static XMacTask_preemptive* CreateForCurrentThread(VTask* inOwner, bool inFiberMode);
	~XMacTask_preemptive() override;

	bool Run() override;
	void WakeUp() override;
	void Freeze() override;
	void Sleep(int32 inMs) override;
	bool CheckSystemMessages() override { return false; }
	[[noreturn]] void Exit(VTask* inNext) override;
	int32 GetValueForVTaskID() const override { return fThreadID; }

	// The usable size of the allocated stack (whole pages, guard page not counted).
	size_t GetAllocatedStackSize() const { return fAllocatedStack.fStackSize; }
	// Joins the threads whose task was destroyed on its own thread, and frees their stacks.
	static void ReapEndedThreads();

private:
	explicit XMacTask_preemptive(VTask* inOwner);
	XMacTask_preemptive(VTask* inOwner, bool inWrapCurrentThread);
	bool _CreateThread();
	static void* ThreadProc(void* inTask);
	// The end of the task on its own thread: marks it dead; the thread then returns.
	void _Finish();

	GuardedStack fAllocatedStack;
	XPosixSemaphore fSemaphore;
	// Signalled by the new thread once it has published its id.
	XPosixSemaphore fPublished;
	XPosixThread fPosixThread;
};

class XMacTask_fiber : public XMacTask
{
public:
	explicit XMacTask_fiber(VTask* inOwner) : XMacTask(inOwner) {}

	bool Run() override;
	void WakeUp() override;
	void Freeze() override;
	void Sleep(int32 inMs) override;
	bool CheckSystemMessages() override { return false; }
	void Exit(VTask* inNext) override;
	void _End(VTask* inNext) override;

private:
	static void FiberProc(void* inData);
	// Marks the task dead and hands the token on, for good.
	void _Leave(VTask* inNext);
	int32 fWakeCounter = 0;
};

// The platform task manager, embedded in the task manager.
class XMacTaskMgr
{
public:
	XMacTaskMgr() = default;
	virtual ~XMacTaskMgr() = default;
	XMacTaskMgr(const XMacTaskMgr&) = delete;
	XMacTaskMgr& operator=(const XMacTaskMgr&) = delete;

	// In fibre mode the calling (main) thread becomes a fibre. Always true.
	bool Init(VProcess* inProcess, bool inFiberMode);
	// Joins the threads left to reap.
	void Deinit();
	bool IsFiberMode() const { return fFiberMode; }

	XMacTask* CreateMain(VTask* inTask);
	XMacTask* Create(VTask* inTask, int32 inStyle);
	void TaskStarted(VTask*) {}
	void TaskStopped(VTask*) {}
	void YieldToFiber(VTask* inTask);

	size_t ComputeMainTaskStackSize() const;
	size_t GetCurrentFreeStackSize() const;
	static size_t GetCurrentFreeStackSizeStatic();
	// Names the calling thread "<name> (id = <id>)".
	void SetCurrentThreadName(const VString& inName, int32 inID) const;
	// The same from UTF-16 units, for callers without a string object.
	static void SetCurrentThreadNameUnits(const UniChar* inUnits, int32 inLength, int32 inID);

	// The calling thread's task and, for a thread that is no task, its id. Every lock and unlock
	// asks for them, so they live in thread-local words read inline (no key look-up, no call).
	VTask* GetCurrentTask() const { return sCurrentTask; }
	void SetCurrentTask(VTask* inTask) const { sCurrentTask = inTask; }
	// False only while the manager is not constructed yet (static initialisers running first).
	bool HasThreadKeys() const { return fConstructed; }
	int32 GetForeignThreadID() const { return sForeignThreadID; }
	void SetForeignThreadID(int32 inID) const { sForeignThreadID = inID; }

private:
	static inline thread_local VTask* sCurrentTask = nullptr;
	static inline thread_local int32 sForeignThreadID = 0;
	bool fConstructed = true;
	bool fFiberMode = false;
};

}  // namespace plim
