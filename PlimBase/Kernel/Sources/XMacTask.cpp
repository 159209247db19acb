#include "XMacTask.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "VError.h"
#include "VString.h"
#include "VTask.h"

namespace plim {

// Platform failures travel as 'POSX' << 32 | errno.
static constexpr uint32 kPosixSignature = FourCC("POSX");
static void ThrowPosixError(int inErrno)
{
	if (inErrno != 0)
		_ThrowError(MakeVError(kPosixSignature, inErrno));
}

// The current fibre of each thread.
static XPosixThreadKey& FiberKey()
{
	static XPosixThreadKey sKey;
	return sKey;
}

void _FiberData::SetTask(VTask* inTask)
{
	fTask = inTask;
	fTaskID = inTask != nullptr ? inTask->GetID() : 0;
}

// ---------------------------------------------------------------------------------------------
// Fibres

XMacFiber* XMacFiber::Create(size_t inStackSize, EntryProc inEntry, void* inData)
{
	XMacFiber* fiber = new XMacFiber;
	fiber->fEntry = inEntry;
	fiber->fData = inData;
	int error = fiber->fSemaphore.GetInitError();
	if (error == 0)
		error = AllocateGuardedStack(inStackSize, fiber->fStack);
	if (error == 0)
		error = fiber->fThread.Start(&XMacFiber::ThreadProc, fiber, fiber->fStack.fStackBase, fiber->fStack.fStackSize);
	if (error != 0)
	{
		ThrowPosixError(error);
		FreeGuardedStack(fiber->fStack);
		delete fiber;
		return nullptr;
	}
	return fiber;
}

XMacFiber* XMacFiber::CreateFiberForThread(void* inData)
{
	XMacFiber* fiber = new XMacFiber;
	if (fiber->fSemaphore.GetInitError() != 0)
	{
		ThrowPosixError(fiber->fSemaphore.GetInitError());
		delete fiber;
		return nullptr;
	}
	fiber->fData = inData;
	FiberKey().Set(fiber);
	return fiber;
}

XMacFiber* XMacFiber::GetCurrent() { return static_cast<XMacFiber*>(FiberKey().Get()); }

bool XMacFiber::IsAborted() const { return std::atomic_ref<int32>(const_cast<int32&>(fAbort)).load() != 0; }

namespace {
// Thrown at the park point of an aborted fibre and caught at its entry: the fibre's frames are
// unwound as by any exception (their destructors run), and its thread procedure returns.
struct FiberAborted
{
};
}  // namespace

bool XMacFiber::_ParkUntilToken()
{
	fSemaphore.Wait();
	return !IsAborted();
}

void XMacFiber::_WaitForToken()
{
	if (!_ParkUntilToken())
		throw FiberAborted();
}

void* XMacFiber::ThreadProc(void* inFiber)
{
	XMacFiber* fiber = static_cast<XMacFiber*>(inFiber);
	FiberKey().Set(fiber);
	// Parked until some fibre hands over the token; deleted before it ever ran: nothing to end.
	if (!fiber->_ParkUntilToken())
		return nullptr;
	try
	{
		fiber->fEntry(fiber->fData);
	}
	catch (const FiberAborted&)
	{
	}
	return nullptr;
}

void XMacFiber::Run() { SwitchToFiber(this); }

void XMacFiber::Abort()
{
	std::atomic_ref<int32>(fAbort).store(1);
	fSemaphore.Signal();
	fThread.Join();
}

void XMacFiber::_Free()
{
	FreeGuardedStack(fStack);
	delete this;
}

void* ConvertThreadToFiber(void* inData) { return XMacFiber::CreateFiberForThread(inData); }

void* CreateFiberEx(unsigned long, unsigned long inStackSize, unsigned int, void (*inProc)(void*), void* inData)
{
	return XMacFiber::Create(inStackSize, inProc, inData);
}

void SwitchToFiber(void* inFiber)
{
	XMacFiber* target = static_cast<XMacFiber*>(inFiber);
	XMacFiber* current = XMacFiber::GetCurrent();
	if (target == nullptr || target == current)
		return;
	target->_Signal();
	if (current != nullptr)
		current->_WaitForToken();
}

void DeleteFiber(void* inFiber)
{
	XMacFiber* fiber = static_cast<XMacFiber*>(inFiber);
	if (fiber == nullptr)
		return;
	if (fiber->HasEntryProc())
	{
		// A fibre cannot delete itself.
		if (fiber == XMacFiber::GetCurrent())
			return;
		fiber->Abort();
	}
	else if (fiber == XMacFiber::GetCurrent())
		FiberKey().Set(nullptr);
	fiber->_Free();
}

void* GetCurrentFiber() { return XMacFiber::GetCurrent(); }

void* GetFiberData()
{
	XMacFiber* fiber = XMacFiber::GetCurrent();
	return fiber != nullptr ? fiber->GetData() : nullptr;
}

void VScheduler_void::WaitFlag(int32*, int32) { YieldThread(); }

// ---------------------------------------------------------------------------------------------
// XMacTask

XMacTask::XMacTask(VTask* inOwner) : fOwner(inOwner) {}

XMacTask::XMacTask(VTask* inOwner, bool inWrapCurrentThread) : fOwner(inOwner)
{
	if (inWrapCurrentThread)
	{
		fWrapsCurrentThread = true;
		fStackSize = CurrentThreadStackSize();
		fThread = XPosixThread::CurrentHandle();
		fThreadID = CurrentThreadSystemID();
	}
}

XMacTask::~XMacTask()
{
	if (fFiber != nullptr)
	{
		if (fWrapsCurrentThread)
		{
			delete static_cast<_FiberData*>(fFiber->GetData());
			fFiber->SetData(nullptr);
		}
		else if (fFiber->HasEntryProc() && fFiber != XMacFiber::GetCurrent())
		{
			// A fibre destroyed before it ended unwinds first; its data then is still ours.
			fFiber->Abort();
			delete static_cast<_FiberData*>(fFiber->GetData());
			fFiber->SetData(nullptr);
		}
		DeleteFiber(fFiber);
		fFiber = nullptr;
	}
}

XMacTaskMgr* XMacTask::GetManager() const { return &VTaskMgr::sInstance.GetPlatformManager(); }

void XMacTask::_RecordCurrentThread()
{
	fThread = XPosixThread::CurrentHandle();
	fThreadID = CurrentThreadSystemID();
}

void XMacTask::_Run()
{
	_RecordCurrentThread();
	GetManager()->SetCurrentTask(fOwner);
	fOwner->_Run();
	_End(fParent == fOwner ? nullptr : fParent);
}

void XMacTask::_End(VTask* inNext) { Exit(inNext); }

bool XMacTask::GetCPUTimes(double& outSystem, double& outUser) const
{
	return XPosixThread::GetCPUTimes(fThreadID, outSystem, outUser);
}

bool XMacTask::GetCPUUsage(double& outUsage) const { return XPosixThread::GetCPUUsage(fThreadID, outUsage); }

// ---------------------------------------------------------------------------------------------
// XMacTask_preemptive

XMacTask_preemptive::XMacTask_preemptive(VTask* inOwner) : XMacTask(inOwner) {}

XMacTask_preemptive::XMacTask_preemptive(VTask* inOwner, bool inWrapCurrentThread)
	: XMacTask(inOwner, inWrapCurrentThread)
{
}

// Threads whose task object was destroyed on the thread itself: neither joinable nor freeable
// there, they are joined (and their stacks freed) by the next thread that makes or destroys a
// thread task, or at the end of the process's tasks.
namespace {
struct ThreadToReap
{
	uint64 fHandle;
	GuardedStack fStack;
};
std::mutex sReapMutex;
std::vector<ThreadToReap> sToReap;
}  // namespace

void XMacTask_preemptive::ReapEndedThreads()
{
	const uint64 self = XPosixThread::CurrentHandle();
	std::vector<ThreadToReap> ended;
	{
		std::lock_guard<std::mutex> guard(sReapMutex);
		for (auto it = sToReap.begin(); it != sToReap.end();)
		{
			if (it->fHandle != self)
			{
				ended.push_back(*it);
				it = sToReap.erase(it);
			}
			else
				++it;
		}
	}
	for (ThreadToReap& thread : ended)
	{
		XPosixThread::JoinHandle(thread.fHandle);
		FreeGuardedStack(thread.fStack);
	}
}

XMacTask_preemptive* XMacTask_preemptive::Create(VTask* inOwner)
{
	ReapEndedThreads();
	XMacTask_preemptive* task = new XMacTask_preemptive(inOwner);
	if (!task->_CreateThread())
	{
		delete task;
		return nullptr;
	}
	return task;
}

XMacTask_preemptive* XMacTask_preemptive::CreateForCurrentThread(VTask* inOwner, bool inFiberMode)
{
	XMacTask_preemptive* task = new XMacTask_preemptive(inOwner, true);
	if (inFiberMode)
	{
		task->fFiber = XMacFiber::GetCurrent();
		task->fParent = inOwner;
		if (task->fFiber != nullptr)
		{
			_FiberData* data = static_cast<_FiberData*>(task->fFiber->GetData());
			if (data != nullptr)
				data->SetTask(inOwner);
		}
	}
	return task;
}

bool XMacTask_preemptive::_CreateThread()
{
	int error = fSemaphore.GetInitError();
	if (error == 0)
		error = fPublished.GetInitError();
	if (error == 0)
		error = AllocateGuardedStack(fOwner->GetStackSize(), fAllocatedStack);
	if (error == 0)
	{
		fStackSize = fAllocatedStack.fStackSize;
		error = fPosixThread.Start(&XMacTask_preemptive::ThreadProc, this, fAllocatedStack.fStackBase,
								   fAllocatedStack.fStackSize);
	}
	if (error != 0)
	{
		ThrowPosixError(error);
		return false;
	}
	// The new thread publishes its id before it parks, so the task's id is known from here on.
	fPublished.Wait();
	return true;
}

void* XMacTask_preemptive::ThreadProc(void* inTask)
{
	XMacTask_preemptive* self = static_cast<XMacTask_preemptive*>(inTask);
	self->_RecordCurrentThread();
	XMacTaskMgr* manager = self->GetManager();
	if (manager->IsFiberMode())
	{
		self->fFiber = XMacFiber::CreateFiberForThread(new _FiberData(self->fOwner));
		self->fParent = self->fOwner;
	}
	self->fPublished.Signal();

	self->fSemaphore.Wait();
	// Woken without Run: the task object is being destroyed without having run.
	if (self->fOwner->GetState() != TaskState_Starting)
		return nullptr;
	// The thread and its id were published before parking.
	manager->SetCurrentTask(self->fOwner);
	self->fOwner->_Run();
	self->_Finish();
	return nullptr;
}

void XMacTask_preemptive::_Finish()
{
	if (fFiber != nullptr)
	{
		delete static_cast<_FiberData*>(fFiber->GetData());
		fFiber->SetData(nullptr);
	}
	// From here on another thread may destroy the task (and this object, joining this thread):
	// nothing of either is touched afterwards.
	fOwner->_SetStateDead();
	VTaskMgr::sInstance.GetPlatformManager().SetCurrentTask(nullptr);
}

XMacTask_preemptive::~XMacTask_preemptive()
{
	if (fPosixThread.IsStarted())
	{
		// A parked thread that never ran wakes, finds its task not starting and ends.
		fSemaphore.Signal();
		if (fPosixThread.GetHandle() == XPosixThread::CurrentHandle())
		{
			// The running thread cannot join itself nor unmap its own stack: both wait for
			// another thread.
			std::lock_guard<std::mutex> guard(sReapMutex);
			sToReap.push_back(ThreadToReap{fPosixThread.Forget(), fAllocatedStack});
			fAllocatedStack = GuardedStack();
		}
		else
			fPosixThread.Join();
	}
	FreeGuardedStack(fAllocatedStack);
	ReapEndedThreads();
	if (fFiber != nullptr && !fWrapsCurrentThread)
	{
		// The thread's own fibre record (made by its thread procedure).
		fFiber->SetData(nullptr);
		fFiber->_Free();
		fFiber = nullptr;
	}
}

bool XMacTask_preemptive::Run()
{
	if (!fPosixThread.IsStarted())
		return false;
	fSemaphore.Signal();
	return true;
}

void XMacTask_preemptive::WakeUp() { fSemaphore.Signal(); }
void XMacTask_preemptive::Freeze() { fSemaphore.Wait(); }
void XMacTask_preemptive::Sleep(int32 inMs) { fSemaphore.WaitMilliseconds(inMs); }

void XMacTask_preemptive::Exit(VTask*)
{
	_Finish();
	XPosixThread::ExitCurrent();
}

// ---------------------------------------------------------------------------------------------
// XMacTask_fiber

void XMacTask_fiber::FiberProc(void* inData)
{
	_FiberData* data = static_cast<_FiberData*>(inData);
	VTask* task = data->GetTask();
	XMacTask* platform = task->GetPlatformTask();
	platform->_Run();
}

bool XMacTask_fiber::Run()
{
	_FiberData* data = new _FiberData(fOwner);
	XMacFiber* fiber =
		static_cast<XMacFiber*>(CreateFiberEx(0, fOwner->GetStackSize(), 0, &XMacTask_fiber::FiberProc, data));
	if (fiber == nullptr)
	{
		delete data;
		return false;
	}
	fFiber = fiber;
	fStackSize = fOwner->GetStackSize();
	VTask* caller = VTask::GetCurrent();
	XMacTask* callerPlatform = caller != nullptr ? caller->GetPlatformTask() : nullptr;
	fParent = (callerPlatform != nullptr && callerPlatform->GetParent() != nullptr) ? callerPlatform->GetParent() : caller;
	SwitchToFiber(fiber);
	GetManager()->SetCurrentTask(caller);
	return true;
}

void XMacTask_fiber::WakeUp()
{
	VInterlocked::Increment(&fWakeCounter);
	VTaskMgr::sInstance.YieldNow();
}

void XMacTask_fiber::Freeze()
{
	VTaskMgr::sInstance.CurrentFiberWaitFlag(&fWakeCounter, std::atomic_ref<int32>(fWakeCounter).load());
}

void XMacTask_fiber::Sleep(int32 inMs)
{
	VTaskMgr::sInstance.CurrentFiberWaitFlagWithTimeout(&fWakeCounter, std::atomic_ref<int32>(fWakeCounter).load(),
														inMs);
}

void XMacTask_fiber::Exit(VTask* inNext)
{
	// Called from inside the task: nothing may return to it, so an abort unwinds to the entry.
	_Leave(inNext);
	for (;;)
		XMacFiber::GetCurrent()->_WaitForToken();
}

void XMacTask_fiber::_End(VTask* inNext)
{
	// The task has returned to the fibre's entry: an abort returns through the park point.
	XMacFiber* own = XMacFiber::GetCurrent();
	_Leave(inNext);
	while (own->_ParkUntilToken())
	{
	}
}

void XMacTask_fiber::_Leave(VTask* inNext)
{
	if (fFiber != nullptr)
	{
		delete static_cast<_FiberData*>(fFiber->GetData());
		fFiber->SetData(nullptr);
	}
	XMacFiber* next = nullptr;
	if (inNext != nullptr && inNext->GetPlatformTask() != nullptr)
		next = inNext->GetPlatformTask()->GetFiber();
	fOwner->_SetStateDead();
	// The token goes to the next fibre for good: this fibre's thread parks until it is deleted
	// (this object may be gone by then: nothing of it is touched after the switch).
	XMacFiber* own = XMacFiber::GetCurrent();
	if (next != nullptr && next != own)
		next->_Signal();
}

// ---------------------------------------------------------------------------------------------
// XMacTaskMgr

bool XMacTaskMgr::Init(VProcess*, bool inFiberMode)
{
	fFiberMode = inFiberMode;
	if (fFiberMode && XMacFiber::GetCurrent() == nullptr)
		ConvertThreadToFiber(new _FiberData(nullptr));
	return true;
}

void XMacTaskMgr::Deinit() { XMacTask_preemptive::ReapEndedThreads(); }

XMacTask* XMacTaskMgr::CreateMain(VTask* inTask)
{
	XMacTask* task = XMacTask_preemptive::CreateForCurrentThread(inTask, fFiberMode);
	SetCurrentTask(inTask);
	return task;
}

XMacTask* XMacTaskMgr::Create(VTask* inTask, int32 inStyle)
{
	if (inStyle == eTaskStylePreemptive)
		return XMacTask_preemptive::Create(inTask);
	if (inStyle == eTaskStyleFiber && fFiberMode)
		return new XMacTask_fiber(inTask);
	return nullptr;
}

void XMacTaskMgr::YieldToFiber(VTask* inTask)
{
	VTask* current = GetCurrentTask();
	if (current == nullptr || inTask == nullptr || current->GetPlatformTask() == nullptr ||
		inTask->GetPlatformTask() == nullptr)
		return;
	XMacTask* from = current->GetPlatformTask();
	XMacTask* to = inTask->GetPlatformTask();
	if (from->GetParent() != to->GetParent() || to->GetFiber() == nullptr)
		return;
	SwitchToFiber(to->GetFiber());
	SetCurrentTask(current);
}

size_t XMacTaskMgr::ComputeMainTaskStackSize() const { return CurrentThreadStackSize(); }

// Every task runs on a thread of its own (a fibre too), so the calling thread's real stack
// bounds serve tasks and other threads alike, at any depth of the thread.
size_t XMacTaskMgr::GetCurrentFreeStackSize() const { return GetCurrentFreeStackSizeStatic(); }

size_t XMacTaskMgr::GetCurrentFreeStackSizeStatic() { return CurrentThreadFreeStackSize(); }

void XMacTaskMgr::SetCurrentThreadName(const VString& inName, int32 inID) const
{
	SetCurrentThreadNameUnits(reinterpret_cast<const UniChar*>(inName.GetCPointer()), inName.GetLength(), inID);
}

void XMacTaskMgr::SetCurrentThreadNameUnits(const UniChar* inUnits, int32 inLength, int32 inID)
{
	// UTF-16 to UTF-8; Linux keeps 15 bytes, so a few more than that are enough.
	char name[64];
	size_t out = 0;
	for (int32 i = 0; i < inLength && out + 4 < 40; ++i)
	{
		uint32 c = uint16(inUnits[i]);
		if (c >= 0xD800 && c < 0xDC00 && i + 1 < inLength && uint16(inUnits[i + 1]) >= 0xDC00 &&
			uint16(inUnits[i + 1]) < 0xE000)
		{
			c = 0x10000 + ((c - 0xD800) << 10) + (uint16(inUnits[i + 1]) - 0xDC00);
			++i;
		}
		else if (c >= 0xD800 && c < 0xE000)
			c = 0xFFFD;
		if (c < 0x80)
			name[out++] = char(c);
		else if (c < 0x800)
		{
			name[out++] = char(0xC0 | (c >> 6));
			name[out++] = char(0x80 | (c & 0x3F));
		}
		else if (c < 0x10000)
		{
			name[out++] = char(0xE0 | (c >> 12));
			name[out++] = char(0x80 | ((c >> 6) & 0x3F));
			name[out++] = char(0x80 | (c & 0x3F));
		}
		else
		{
			name[out++] = char(0xF0 | (c >> 18));
			name[out++] = char(0x80 | ((c >> 12) & 0x3F));
			name[out++] = char(0x80 | ((c >> 6) & 0x3F));
			name[out++] = char(0x80 | (c & 0x3F));
		}
	}
	std::snprintf(name + out, sizeof(name) - out, " (id = %d)", int(inID));
	SetCurrentThreadNameUTF8(name);
}

}  // namespace plim
