/*
 * Wraps the Linux thread primitives: clocks, thread names, stacks, locks, semaphores, threads and
 * thread keys. A thread's stack comes from AllocateGuardedStack, goes to Start as base and size,
 * and may go back to FreeGuardedStack only after the join, because a freed stack is kept in a
 * shared cache and can be handed to the next thread at once. Timed waits take their deadlines from
 * the monotonic clock, so setting the system's time neither shortens nor lengthens them.
 * Semaphores and thread keys remember a failed creation, after which their calls do nothing and
 * report failure or null where they return a value.
 */
#include "PosixThread.h"
#include "SanitizerBuild.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plim {

// The casts below lay the system's objects over raw bytes, so a platform whose types outgrow these
// limits has to stop the build.
static_assert(sizeof(pthread_mutex_t) <= 64, "mutex storage too small");
static_assert(sizeof(pthread_cond_t) <= 64, "condition storage too small");
static_assert(sizeof(sem_t) <= 64, "semaphore storage too small");
// Handles travel as uint64 copies of the pthread_t bytes, which must fit whole.
static_assert(sizeof(pthread_t) <= sizeof(uint64), "thread handle too large");

static pthread_mutex_t* AsMutex(unsigned char* inStorage) { return reinterpret_cast<pthread_mutex_t*>(inStorage); }
static pthread_cond_t* AsCondition(unsigned char* inStorage) { return reinterpret_cast<pthread_cond_t*>(inStorage); }
static sem_t* AsSemaphore(unsigned char* inStorage) { return reinterpret_cast<sem_t*>(inStorage); }

// tv_nsec has to stay below one second or the system calls refuse the time: 1500000000 ns becomes
// 1 s and 500000000 ns.
static timespec ToTimespec(uint64 inNs)
{
	timespec ts;
	ts.tv_sec = time_t(inNs / 1000000000u);
	ts.tv_nsec = long(inNs % 1000000000u);
	return ts;
}

uint64 MonotonicNanoseconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint64(ts.tv_sec) * 1000000000u + uint64(ts.tv_nsec);
}

uint64 MonotonicMilliseconds() { return MonotonicNanoseconds() / 1000000u; }

int32 CurrentThreadSystemID() { return int32(::syscall(SYS_gettid)); }

// On Linux the first thread's ID equals the process ID. In a forked child this is true of the
// thread that called fork.
bool IsProcessMainThread() { return CurrentThreadSystemID() == int32(::getpid()); }

void YieldThread() { ::sched_yield(); }

void SleepThreadMilliseconds(int32 inMs)
{
	if (inMs <= 0)
		return;
	// The deadline is absolute, so a sleep resumed after a signal ends at the time first planned
	// rather than starting over.
	const timespec deadline = ToTimespec(MonotonicNanoseconds() + uint64(inMs) * 1000000u);
	while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
	{
	}
}

// Gives the length of the longest prefix within inMaxBytes that ends between characters. For "abé"
// (61 62 C3 A9) and a limit of 3, the byte at 3 is a continuation, so the cut steps back to 2 and
// drops the whole "é".
size_t CutUTF8AtBoundary(const char* inName, size_t inMaxBytes)
{
	size_t length = std::strlen(inName);
	if (length <= inMaxBytes)
		return length;
	length = inMaxBytes;
	// Step back over continuation bytes (10xxxxxx) so that no character is split.
	while (length > 0 && (static_cast<unsigned char>(inName[length]) & 0xC0) == 0x80)
		--length;
	return length;
}

void SetCurrentThreadNameUTF8(const char* inName)
{
	// The main thread's name is also the one that tools such as ps show for the process, so it is
	// left alone.
	if (inName == nullptr || IsProcessMainThread())
		return;
	char name[16];
	// Linux takes at most 15 bytes and a zero; pthread_setname_np refuses a longer name instead of
	// cutting it.
	const size_t length = CutUTF8AtBoundary(inName, 15);
	std::memcpy(name, inName, length);
	name[length] = 0;
	::pthread_setname_np(::pthread_self(), name);
}

void GetCurrentThreadNameUTF8(char* outName, size_t inSize)
{
	if (inSize == 0)
		return;
	// Set first, so that a failed query leaves an empty text.
	outName[0] = 0;
	char name[16] = {0};
	if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) == 0)
	{
		std::strncpy(outName, name, inSize - 1);
		outName[inSize - 1] = 0;
	}
}

size_t SystemPageSize()
{
	// Asked of the system once; the initialisation of a local static is thread-safe.
	static const size_t sPageSize = [] {
		const long size = ::sysconf(_SC_PAGESIZE);
		return size > 0 ? size_t(size) : size_t(4096);
	}();
	return sPageSize;
}

// The whole size of the stack, used part included; 0 when it cannot be told.
// CurrentThreadFreeStackSize gives what is left.
size_t CurrentThreadStackSize()
{
	if (IsProcessMainThread())
	{
		// The main thread grows its stack up to the resource limit; without a limit, the
		// system's usual 8 MiB is taken.
		rlimit limit;
		if (::getrlimit(RLIMIT_STACK, &limit) != 0)
			return 0;
		return limit.rlim_cur == RLIM_INFINITY ? size_t(8) << 20 : size_t(limit.rlim_cur);
	}
	pthread_attr_t attr;
	size_t size = 0;
	if (::pthread_getattr_np(::pthread_self(), &attr) == 0)
	{
		::pthread_attr_getstacksize(&attr, &size);
		::pthread_attr_destroy(&attr);
	}
	return size;
}

// Also the answer of CurrentThreadFreeStackSize when the thread's bounds cannot be read. An
// unlimited or unreadable limit gives 1 MiB.
size_t ProcessStackLimit()
{
	rlimit limit;
	if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
		return size_t(limit.rlim_cur);
	return 1048576;
}

namespace {

// The lowest usable address of the calling thread's stack; null until read, or when it cannot be.
struct ThreadStackBounds
{
	// Kept apart from fLow, so that a failed reading is remembered too and not repeated on each
	// call.
	bool fRead = false;
	const char* fLow = nullptr;
};

thread_local ThreadStackBounds tStackBounds;

const char* ReadCurrentThreadStackLow()
{
	pthread_attr_t attr;
	if (::pthread_getattr_np(::pthread_self(), &attr) != 0)
		return nullptr;
	void* low = nullptr;
	size_t size = 0;
	const bool ok = ::pthread_attr_getstack(&attr, &low, &size) == 0 && size > 0;
	::pthread_attr_destroy(&attr);
	return ok ? static_cast<const char*>(low) : nullptr;
}

}  // namespace

size_t CurrentThreadFreeStackSize()
{
	ThreadStackBounds& bounds = tStackBounds;
	if (!bounds.fRead)
	{
		// For the main thread this reads the process's memory map: once per thread, not per call.
		bounds.fLow = ReadCurrentThreadStackLow();
		bounds.fRead = true;
	}
	if (bounds.fLow == nullptr)
		return ProcessStackLimit();
	// The frame itself, not a local: under AddressSanitizer a local may live on a fake stack.
	const char* frame = static_cast<const char*>(__builtin_frame_address(0));
	// Stacks grow downwards here, so the distance from the frame to the low end is what remains: a
	// frame at 0x7000 over a low end of 0x1000 leaves 0x6000 bytes. A frame at or below the low
	// end gives 0, where the subtraction would wrap to a huge size.
	return frame > bounds.fLow ? size_t(frame - bounds.fLow) : 0;
}

// Unmapping a stack makes every processor flush its TLB, which costs far more than the thread
// itself; like the C library's own thread stacks, freed stacks are kept for reuse (guard page
// still in place), up to a few of them.
static constexpr size_t kMaxCachedStacks = 16;
// Guards the array and its count. The slots below sStackCacheCount hold free stacks; the rest are
// empty.
static std::mutex sStackCacheMutex;
static GuardedStack sStackCache[kMaxCachedStacks];
static size_t sStackCacheCount = 0;

// Takes exact matches only, so the size has to be rounded to whole pages before the call.
static bool TakeCachedStack(size_t inStackSize, GuardedStack& outStack)
{
	std::lock_guard<std::mutex> guard(sStackCacheMutex);
	for (size_t i = 0; i < sStackCacheCount; ++i)
	{
		if (sStackCache[i].fStackSize == inStackSize)
		{
			outStack = sStackCache[i];
			// The last entry fills the gap, which keeps the used slots contiguous: taking slot 0
			// of 3 moves slot 2 there, leaves a count of 2 and clears slot 2.
			sStackCache[i] = sStackCache[--sStackCacheCount];
			sStackCache[sStackCacheCount] = GuardedStack();
			return true;
		}
	}
	return false;
}

// What a sanitizer that keeps its data on thread stacks needs of each of them.
#if PLIM_TSAN_BUILD
#define PLIM_STACK_SANITIZER_MINIMUM (size_t(4) << 20)
#elif PLIM_ASAN_BUILD
#define PLIM_STACK_SANITIZER_MINIMUM (size_t(64) << 10)
#else
#define PLIM_STACK_SANITIZER_MINIMUM size_t(0)
#endif

size_t MinimumThreadStackSize()
{
	static const size_t sMinimum = [] {
		// The C library's minimum (which counts its thread-local storage), a few pages of our
		// own above it, and what a sanitizer keeps on each thread's stack (ThreadSanitizer
		// refuses a thread whose stack cannot also hold its static TLS and bookkeeping).
		const long system = ::sysconf(_SC_THREAD_STACK_MIN);
		// With a system minimum of 16384 bytes and pages of 4096 this gives 16384 + 4 * 4096 =
		// 32768, which the sanitizer's figure may then raise.
		size_t minimum = (system > 0 ? size_t(system) : size_t(16384)) + 4 * SystemPageSize();
		const size_t sanitizer = PLIM_STACK_SANITIZER_MINIMUM;
		return std::max(minimum, sanitizer);
	}();
	return sMinimum;
}

// Returns 0 or an error number, and leaves outStack unchanged on failure. The stack may be larger
// than asked for, and one from the cache still holds the bytes of its last use.
int AllocateGuardedStack(size_t inStackSize, GuardedStack& outStack)
{
	const size_t page = SystemPageSize();
	if (inStackSize < MinimumThreadStackSize())
		inStackSize = MinimumThreadStackSize();
	// This ceiling also keeps the rounding and the added guard page below from overflowing.
	if (inStackSize > (size_t(1) << 40))
		return ENOMEM;
	// Rounds up to whole pages: 100000 bytes with 4096-byte pages become 25 pages, 102400 bytes.
	// The cache lookup relies on stacks being stored under this rounded size.
	const size_t stackSize = ((inStackSize + page - 1) / page) * page;
	if (TakeCachedStack(stackSize, outStack))
		return 0;
	const size_t total = stackSize + page;
	void* memory = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
	if (memory == MAP_FAILED)
		return errno;
	// The lowest page faults on access, so an overflowing stack stops there.
	if (::mprotect(memory, page, PROT_NONE) != 0)
	{
		// Saved first, because munmap may change errno.
		const int error = errno;
		::munmap(memory, total);
		return error;
	}
	outStack.fAllocation = memory;
	outStack.fAllocationSize = total;
	// The usable part starts above the guard page, while the allocation fields keep the whole
	// mapping for munmap.
	outStack.fStackBase = static_cast<char*>(memory) + page;
	outStack.fStackSize = stackSize;
	return 0;
}

// The thread that ran on the stack must have ended and been joined. The stack goes into the cache
// while there is room and is unmapped otherwise; ioStack is emptied either way, so a second call
// on it does nothing.
void FreeGuardedStack(GuardedStack& ioStack)
{
	if (ioStack.fAllocation != nullptr)
	{
		bool cached = false;
		{
			std::lock_guard<std::mutex> guard(sStackCacheMutex);
			if (sStackCacheCount < kMaxCachedStacks)
			{
				sStackCache[sStackCacheCount++] = ioStack;
				cached = true;
			}
		}
		// Unmapped after the lock is released, so that other threads need not wait for the costly
		// call.
		if (!cached)
			::munmap(ioStack.fAllocation, ioStack.fAllocationSize);
	}
	ioStack = GuardedStack();
}

// Mutex

XPosixMutex::XPosixMutex() { ::pthread_mutex_init(AsMutex(fStorage), nullptr); }
XPosixMutex::~XPosixMutex() { ::pthread_mutex_destroy(AsMutex(fStorage)); }
// The mutex has the default attributes and is not recursive: a thread that locks it again while
// holding it blocks itself.
void XPosixMutex::Lock() { ::pthread_mutex_lock(AsMutex(fStorage)); }
void XPosixMutex::Unlock() { ::pthread_mutex_unlock(AsMutex(fStorage)); }

// Condition

XPosixCondition::XPosixCondition()
{
	// A condition measures its deadlines on the realtime clock by default, where a monotonic
	// deadline would lie far in the past and WaitUntil would time out at once.
	pthread_condattr_t attr;
	::pthread_condattr_init(&attr);
	::pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	::pthread_cond_init(AsCondition(fStorage), &attr);
	::pthread_condattr_destroy(&attr);
}

XPosixCondition::~XPosixCondition()
{
	// POSIX lets the destruction report EBUSY while threads still wait; each round wakes them and
	// gives them the processor to leave.
	while (::pthread_cond_destroy(AsCondition(fStorage)) == EBUSY)
	{
		::pthread_cond_broadcast(AsCondition(fStorage));
		::sched_yield();
	}
}

// The caller holds inMutex, which is released during the wait and held again on return. Wakeups
// may be spurious, so the caller has to test its condition again in a loop.
void XPosixCondition::Wait(XPosixMutex& inMutex) { ::pthread_cond_wait(AsCondition(fStorage), AsMutex(inMutex.fStorage)); }

// inDeadlineNs is an absolute time on the clock of MonotonicNanoseconds, not a duration, so a loop
// can pass the same value after each wakeup.
bool XPosixCondition::WaitUntil(XPosixMutex& inMutex, uint64 inDeadlineNs)
{
	const timespec deadline = ToTimespec(inDeadlineNs);
	// Only a timeout gives false. True does not prove that a signal came, and the mutex is held
	// again in both cases.
	return ::pthread_cond_timedwait(AsCondition(fStorage), AsMutex(inMutex.fStorage), &deadline) != ETIMEDOUT;
}

void XPosixCondition::Signal() { ::pthread_cond_signal(AsCondition(fStorage)); }
void XPosixCondition::Broadcast() { ::pthread_cond_broadcast(AsCondition(fStorage)); }

// Semaphore

XPosixSemaphore::XPosixSemaphore() : fInitError(0)
{
	// Starts at a count of 0 for the threads of this process, so a Wait blocks until a Signal. The
	// count keeps signals sent before anyone waits.
	if (::sem_init(AsSemaphore(fStorage), 0, 0) != 0)
		fInitError = errno;
}

XPosixSemaphore::~XPosixSemaphore()
{
	if (fInitError == 0)
		::sem_destroy(AsSemaphore(fStorage));
}

void XPosixSemaphore::Signal()
{
	if (fInitError == 0)
		::sem_post(AsSemaphore(fStorage));
}

void XPosixSemaphore::Wait()
{
	// Without a working semaphore no signal could end the wait, so it returns at once.
	if (fInitError != 0)
		return;
	while (::sem_wait(AsSemaphore(fStorage)) != 0 && errno == EINTR)
	{
	}
}

// True when a count was taken, false on timeout or failure. Zero or a negative time only polls.
bool XPosixSemaphore::WaitMilliseconds(int32 inMs)
{
	if (fInitError != 0)
		return false;
	if (inMs <= 0)
		return ::sem_trywait(AsSemaphore(fStorage)) == 0;
	// Computed once before the loop, so that interruptions by signals do not extend the wait.
	const timespec deadline = ToTimespec(MonotonicNanoseconds() + uint64(inMs) * 1000000u);
	for (;;)
	{
		// sem_timedwait would measure the deadline on the realtime clock; this call names the
		// monotonic one.
		if (::sem_clockwait(AsSemaphore(fStorage), CLOCK_MONOTONIC, &deadline) == 0)
			return true;
		if (errno != EINTR)
			return false;
	}
}

// Thread

int XPosixThread::Start(Proc inProc, void* inArg, void* inStackBase, size_t inStackSize)
{
	pthread_attr_t attr;
	int error = ::pthread_attr_init(&attr);
	if (error != 0)
		return error;
	// inStackBase is the lowest usable address, the fStackBase of a guarded stack. The C library
	// adds no guard page to a stack it is given, so the one from AllocateGuardedStack is what
	// stops an overflow. Null leaves the stack to the library.
	if (inStackBase != nullptr)
		error = ::pthread_attr_setstack(&attr, inStackBase, inStackSize);
	if (error == 0)
		error = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	pthread_t thread;
	if (error == 0)
		error = ::pthread_create(&thread, &attr, inProc, inArg);
	::pthread_attr_destroy(&attr);
	if (error == 0)
	{
		// Cleared first, so that the bytes a smaller pthread_t leaves over are zero and handles
		// compare equal as integers.
		fHandle = 0;
		std::memcpy(&fHandle, &thread, sizeof(thread));
		fStarted = true;
	}
	return error;
}

// Passes the duty to join on to the caller, who gives the handle to JoinHandle; Join then does
// nothing. 0 means that there was no thread to join.
uint64 XPosixThread::Forget()
{
	const uint64 handle = fStarted ? fHandle : 0;
	fStarted = false;
	return handle;
}

// Takes a nonzero handle from Forget and blocks until that thread ends. A handle may be joined
// only once, as the system may reuse it afterwards.
void XPosixThread::JoinHandle(uint64 inHandle)
{
	pthread_t thread;
	std::memcpy(&thread, &inHandle, sizeof(thread));
	::pthread_join(thread, nullptr);
}

void XPosixThread::Join()
{
	if (!fStarted)
		return;
	pthread_t thread;
	std::memcpy(&thread, &fHandle, sizeof(thread));
	::pthread_join(thread, nullptr);
	fStarted = false;
}

// Built like fHandle, so the two can be compared. It needs no object, so a new thread can call it
// before Start has stored the handle.
uint64 XPosixThread::CurrentHandle()
{
	uint64 handle = 0;
	const pthread_t self = ::pthread_self();
	std::memcpy(&handle, &self, sizeof(self));
	return handle;
}

// Does not return. The C library unwinds the stack to run destructors, so a catch (...) on the way
// has to rethrow. On the main thread it ends that thread while the others run on.
void XPosixThread::ExitCurrent() { ::pthread_exit(nullptr); }

// Reads utime, stime (fields 14 and 15) and starttime (field 22) of /proc/self/task/<tid>/stat.
static bool ReadThreadStat(int32 inThreadID, unsigned long long& outUser, unsigned long long& outSystem,
						   unsigned long long& outStart)
{
	char path[64];
	std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", int(inThreadID));
	// The 'e' opens the file close-on-exec, so a program started meanwhile by another thread does
	// not inherit it.
	FILE* file = std::fopen(path, "re");
	if (file == nullptr)
		return false;
	char buffer[1024];
	const size_t size = std::fread(buffer, 1, sizeof(buffer) - 1, file);
	std::fclose(file);
	buffer[size] = 0;
	// The command name may hold spaces and parentheses: the fields start after the last ')'.
	const char* fields = std::strrchr(buffer, ')');
	if (fields == nullptr)
		return false;
	// Fields after the name start at field 3 (state).
	unsigned long long values[20] = {0};
	int field = 3;
	const char* p = fields + 1;
	while (*p != 0 && field <= 22)
	{
		while (*p == ' ')
			++p;
		// Field 14 lands in values[0], 15 in values[1] and 22 in values[8]; the fields between are
		// stored but not used.
		if (field >= 14)
			values[field - 14] = std::strtoull(p, nullptr, 10);
		while (*p != 0 && *p != ' ')
			++p;
		++field;
	}
	// field reaches 23 only when field 22 was read, so a text that ends early is refused.
	if (field <= 22)
		return false;
	outUser = values[0];
	outSystem = values[1];
	outStart = values[22 - 14];
	return true;
}

// The times are in seconds since the thread began, and both are 0 on failure. At 100 ticks per
// second, 250 ticks are 2.5.
bool XPosixThread::GetCPUTimes(int32 inThreadID, double& outSystem, double& outUser)
{
	outSystem = 0;
	outUser = 0;
	unsigned long long user, system, start;
	if (!ReadThreadStat(inThreadID, user, system, start))
		return false;
	const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
	if (ticksPerSecond <= 0)
		return false;
	outSystem = double(system) / double(ticksPerSecond);
	outUser = double(user) / double(ticksPerSecond);
	return true;
}

// Gives the average share of one processor over the thread's whole life, from 0 to 1, not its
// present load.
bool XPosixThread::GetCPUUsage(int32 inThreadID, double& outUsage)
{
	outUsage = 0;
	unsigned long long user, system, start;
	if (!ReadThreadStat(inThreadID, user, system, start))
		return false;
	const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
	timespec boot;
	if (ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
		return false;
	const double now = double(boot.tv_sec) + double(boot.tv_nsec) / 1e9;
	// The start time counts from boot with suspended time included, hence CLOCK_BOOTTIME. At 100
	// ticks per second, a start of 5000 ticks is 50 s; at 60 s after boot 10 s have passed, and
	// 500 ticks of work give 5 / 10 = 0.5.
	const double elapsed = now - double(start) / double(ticksPerSecond);
	if (elapsed > 0)
	{
		outUsage = (double(user) + double(system)) / double(ticksPerSecond) / elapsed;
		// CPU time and start time are counted in whole ticks, so a very young thread can come out
		// above 1.
		if (outUsage > 1)
			outUsage = 1;
	}
	return true;
}

// Thread key

XPosixThreadKey::XPosixThreadKey() : fKey(0), fValid(false)
{
	// The key has no destructor, so a value left in it when its thread ends is not freed; its
	// owner has to do that.
	pthread_key_t key;
	if (::pthread_key_create(&key, nullptr) == 0)
	{
		fKey = static_cast<unsigned int>(key);
		fValid = true;
	}
}

// Deleting the key does not free the values that threads still keep under it.
XPosixThreadKey::~XPosixThreadKey()
{
	if (fValid)
		::pthread_key_delete(static_cast<pthread_key_t>(fKey));
}

// Null for a thread that has set nothing, and also when the key could not be created.
void* XPosixThreadKey::Get() const
{
	return fValid ? ::pthread_getspecific(static_cast<pthread_key_t>(fKey)) : nullptr;
}

// Sets the calling thread's value alone, which is why it can be const: the object itself does not
// change.
void XPosixThreadKey::Set(void* inValue) const
{
	if (fValid)
		::pthread_setspecific(static_cast<pthread_key_t>(fKey), inValue);
}

}  // namespace plim
