#pragma once
// The Linux layer under tasks, locks and fibres: mutexes, condition variables and semaphores that
// wait on CLOCK_MONOTONIC with absolute deadlines, the monotonic clock, thread ids (gettid),
// thread names, guarded thread stacks (mmap with a PROT_NONE guard page), joinable threads on
// such stacks and per-thread CPU times. Callers see no system header: the system objects live
// in opaque storage of these classes.

#include <cstddef>

#include "PlimTypes.h"

namespace plim {

// Milliseconds and nanoseconds of CLOCK_MONOTONIC (time since the system started).
uint64 MonotonicNanoseconds();
uint64 MonotonicMilliseconds();

// The Linux thread id of the calling thread (gettid).
int32 CurrentThreadSystemID();
// True on the process's first thread (its thread id equals the process id).
bool IsProcessMainThread();
void YieldThread();
// Sleeps the calling thread, resuming after interruptions until the time has passed.
void SleepThreadMilliseconds(int32 inMs);

// Names the calling thread. The UTF-8 text is cut to the 15 bytes Linux keeps, at a character
// boundary; the main thread is never renamed, since its name is the process's name.
void SetCurrentThreadNameUTF8(const char* inName);
// The UTF-8 prefix of inName of at most inMaxBytes bytes that ends on a character boundary.
size_t CutUTF8AtBoundary(const char* inName, size_t inMaxBytes);
// The calling thread's name (empty when it cannot be read).
void GetCurrentThreadNameUTF8(char* outName, size_t inSize);

// The page size, the calling thread's stack size (0 when unknown) and the stack limit of the
// process (RLIMIT_STACK, 1 MiB when it cannot be read or is unlimited).
size_t SystemPageSize();
size_t CurrentThreadStackSize();
size_t ProcessStackLimit();

// The bytes left on the calling thread's stack below the caller's frame, from the thread's real
// stack bounds (pthread_getattr_np; for the main thread, as far as its resource limit lets it
// grow), read once per thread. Any thread, task or not, at any depth; when the bounds cannot be
// read, the process's stack limit.
size_t CurrentThreadFreeStackSize();

// The smallest stack a thread is given: what the C library needs, and more when a sanitizer
// that keeps its data on thread stacks is built in.
size_t MinimumThreadStackSize();

// A stack of whole pages above one inaccessible guard page. AllocateGuardedStack raises the size
// to MinimumThreadStackSize, rounds it up to whole pages and reports the usable base above the
// guard page; it returns 0 or the errno (ENOMEM for a size beyond any address space).
struct GuardedStack
{
	void* fAllocation = nullptr;  // the guard page
	size_t fAllocationSize = 0;	  // guard page included
	void* fStackBase = nullptr;	  // lowest usable address
	size_t fStackSize = 0;		  // usable bytes
};
int AllocateGuardedStack(size_t inStackSize, GuardedStack& outStack);
void FreeGuardedStack(GuardedStack& ioStack);

class XPosixMutex
{
public:
	XPosixMutex();
	~XPosixMutex();
	XPosixMutex(const XPosixMutex&) = delete;
	XPosixMutex& operator=(const XPosixMutex&) = delete;

	void Lock();
	void Unlock();

private:
	friend class XPosixCondition;
	alignas(16) unsigned char fStorage[64];
};

// A condition variable on CLOCK_MONOTONIC.
class XPosixCondition
{
public:
	XPosixCondition();
	// Retries the destruction, broadcasting and yielding in between, while waiters are inside.
	~XPosixCondition();
	XPosixCondition(const XPosixCondition&) = delete;
	XPosixCondition& operator=(const XPosixCondition&) = delete;

	void Wait(XPosixMutex& inMutex);
	// Waits until the absolute monotonic deadline (nanoseconds); false when it has passed.
	bool WaitUntil(XPosixMutex& inMutex, uint64 inDeadlineNs);
	void Signal();
	void Broadcast();

private:
	alignas(16) unsigned char fStorage[64];
};

// A counting semaphore; waits are retried after interruptions.
class XPosixSemaphore
{
public:
	XPosixSemaphore();
	~XPosixSemaphore();
	XPosixSemaphore(const XPosixSemaphore&) = delete;
	XPosixSemaphore& operator=(const XPosixSemaphore&) = delete;

	// 0 or the errno of the creation.
	int GetInitError() const { return fInitError; }
	void Signal();
	void Wait();
	// Waits at most inMs milliseconds, to an absolute monotonic deadline; true when signalled.
	bool WaitMilliseconds(int32 inMs);

private:
	alignas(16) unsigned char fStorage[64];
	int fInitError;
};

// A joinable thread, optionally on a caller's stack.
class XPosixThread
{
public:
	using Proc = void* (*)(void*);

	XPosixThread() = default;
	XPosixThread(const XPosixThread&) = delete;
	XPosixThread& operator=(const XPosixThread&) = delete;

	// Returns 0 or the errno. With a stack, the thread runs on [inStackBase, + inStackSize).
	int Start(Proc inProc, void* inArg, void* inStackBase, size_t inStackSize);
	void Join();
	// Gives up the thread without joining it and returns its handle, for JoinHandle later.
	uint64 Forget();
	static void JoinHandle(uint64 inHandle);
	bool IsStarted() const { return fStarted; }
	// The pthread handle as a number, for diagnosis and CPU times.
	uint64 GetHandle() const { return fHandle; }

	// The calling thread's handle, and the end of the calling thread.
	static uint64 CurrentHandle();
	[[noreturn]] static void ExitCurrent();
	// System and user CPU time of a thread (by its Linux thread id) in seconds, and its share of
	// one processor since it started (0 to 1); false when the system cannot tell.
	static bool GetCPUTimes(int32 inThreadID, double& outSystem, double& outUser);
	static bool GetCPUUsage(int32 inThreadID, double& outUsage);

private:
	uint64 fHandle = 0;
	bool fStarted = false;
};

// A thread-specific key without destructor.
class XPosixThreadKey
{
public:
	XPosixThreadKey();
	~XPosixThreadKey();
	XPosixThreadKey(const XPosixThreadKey&) = delete;
	XPosixThreadKey& operator=(const XPosixThreadKey&) = delete;

	bool IsValid() const { return fValid; }
	void* Get() const;
	void Set(void* inValue) const;

private:
	unsigned int fKey;
	bool fValid;
};

}  // namespace plim
