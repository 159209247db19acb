#pragma once
// The process-wide memory manager of raw buffers. Every raw block of the toolbox (string
// buffers, growable buffers, blobs, arrays, stream buffers) comes from `VCppMemMgr`, reached
// through `VObject::sCppMemMgr`, and carries a four-character tag naming who asked for it.
// Objects themselves use the ordinary global operator new. `VMemory` is the static facade most
// callers use: `VMemory::NewPtr(size, FourCC("memb"))` ... `VMemory::DisposePtr(block)`.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "VCriticalSection.h"
#include "VLeaksChecker.h"
#include "VMemStats.h"
#include "VObject.h"

namespace plim {

class VCppMemMgr;
class IMemoryWalker;
class VMemCppImpl;
struct VMemImplSmallBlock;
struct VSmallBlockCache;

// The back-end interface of the manager. The manager passes 0 as the force-large flag and its
// own object flag, which tells an arena that the block will hold an object with a virtual table.
class XMemCppImpl
{
public:
	virtual ~XMemCppImpl() = default;

	virtual void Init(VCppMemMgr* inMgr) = 0;
	// Size, force-large flag, object flag, tag: the block, or null.
	virtual void* Malloc(unsigned long inSize, unsigned char inForceLarge, unsigned char inIsObject, int inTag) = 0;
	virtual void Free(void* inBlock) = 0;
	virtual void* Realloc(void* inBlock, unsigned long inSize) = 0;
	// The usable size of a block.
	virtual unsigned long GetPtrSize(const void* inBlock) = 0;
	// Consistency checks: true when sound.
	virtual bool CheckPtr(const void* inBlock) = 0;
	virtual bool Check(void* inBlock) = 0;
	// Size, address hint, physical flag: gives the back end a further region.
	virtual bool AddAllocation(unsigned long inSize, const void* inHint, unsigned char inPhysical) = 0;
	virtual int32 CountAllocations() = 0;
	virtual void SetAutoAllocationState(bool inAuto) = 0;
	// Adds the back end's figures to the record.
	virtual void GetStats(VMemStats& ioStats, short inArenaIndex) = 0;
	// The bytes the back end holds.
	virtual unsigned long GetTotalAllocation() const = 0;
	virtual void GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed) = 0;
};

// The default back end: the C heap. It ignores the flags and the tag.
class VMemCppImpl_stdlib : public XMemCppImpl
{
public:
	void Init(VCppMemMgr* inMgr) override;
	void* Malloc(unsigned long inSize, unsigned char inForceLarge, unsigned char inIsObject, int inTag) override;
	void Free(void* inBlock) override;
	void* Realloc(void* inBlock, unsigned long inSize) override;
	unsigned long GetPtrSize(const void* inBlock) override;
	bool CheckPtr(const void* inBlock) override;
	bool Check(void* inBlock) override;
	bool AddAllocation(unsigned long inSize, const void* inHint, unsigned char inPhysical) override;
	int32 CountAllocations() override;
	void SetAutoAllocationState(bool inAuto) override;
	void GetStats(VMemStats& ioStats, short inArenaIndex) override;
	unsigned long GetTotalAllocation() const override;
	void GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed) override;
};

// A task that holds much memory and may be asked to give some back: made by RegisterMemHog.
class VMemoryHog
{
public:
	explicit VMemoryHog(int32 inTaskID) : fTaskID(inTaskID) {}

	VCriticalSection& GetCriticalSection() { return fCriticalSection; }
	int32 GetTaskID() const { return fTaskID; }

private:
	VCriticalSection fCriticalSection;
	int32 fTaskID;
};

class VCppMemMgr
{
public:
	enum EAllocatorKind : int32
	{
		// The key "MemoryAllocator" of the main bundle's Info.plist chooses.
		eAllocatorFromInfoPlist = 0,
		eAllocatorStdLib = 1,
		eAllocatorToolboxArenas = 2
	};

	// (arena index, requested size, first purge of the request) → ignored.
	using PurgeHandlerProc = unsigned long (*)(int, unsigned long, bool);

	// The manager object itself does not come from the manager nor the C heap: it lies in pages
	// of its own, whose total size is kept in the 8 bytes before it. Null when there is no
	// memory (the constructor then does not run).
	static void* operator new(std::size_t inSize) noexcept;
	static void operator delete(void* inObject);

	explicit VCppMemMgr(EAllocatorKind inKind);
	VCppMemMgr(EAllocatorKind inKind, bool inFlag1, bool inFlag2);
	// A manager over a back end of the caller's (owned from now on), served like the standard
	// library: no lock around blocks. For hosts and tests that watch or replace the C heap.
	explicit VCppMemMgr(XMemCppImpl* inBackEnd);
	virtual ~VCppMemMgr();

	VCppMemMgr(const VCppMemMgr&) = delete;
	VCppMemMgr& operator=(const VCppMemMgr&) = delete;

	// The process-wide manager: VObject::sCppMemMgr, created with kind 0 on first use when the
	// entry point has not created it yet. Null only when it cannot be created. Every block
	// request passes here: once the manager exists, one acquire load.
	static VCppMemMgr* Get()
	{
		VCppMemMgr* mgr = std::atomic_ref<VCppMemMgr*>(VObject::sCppMemMgr).load(std::memory_order_acquire);
		return mgr != nullptr ? mgr : _CreateProcessManager();
	}

	// The kind that the value of "MemoryAllocator" asks for: "plim" (any case) the arenas,
	// anything else (or a missing key, null) the standard library.
	static EAllocatorKind AllocatorKindForName(const char* inName);

	// Blocks. Size, object flag, tag, preferred arena (-1 for none). With the built-in
	// standard-library back end the C heap is called straight away.
	void* Malloc(unsigned long inSize, bool inIsObject, int inTag, int inPreferredArena = -1)
	{
		if (fPlainStdLib)
			return std::malloc(inSize);
		return _Malloc(inSize, inIsObject, inTag, inPreferredArena);
	}
	// Zero-filled Malloc(count × size); null also when the product overflows.
	void* Calloc(int inCount, unsigned long inSize, int inTag);
	// Null is ignored.
	void Free(void* inBlock)
	{
		if (fPlainStdLib)
			std::free(inBlock);
		else if (inBlock != nullptr)
			_Free(inBlock);
	}
	// Null allocates (tag 0); size 0 frees and returns null; otherwise a new block tagged "grow"
	// receives the content and the old one is freed. On failure null and the old block stays.
	void* Realloc(void* inBlock, unsigned long inSize);
	unsigned long GetPtrSize(const void* inBlock);

	// Low memory.
	void PurgeMem(int inArenaIndex);
	PurgeHandlerProc SetPurgeHandlerProc(PurgeHandlerProc inHandler);
	bool AddVirtualAllocation(unsigned long inSize, const void* inHint, bool inPhysical);
	int32 CountVirtualAllocations();

	// Statistics.
	unsigned long GetAllocatedMem();
	void GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed);
	void GetStatistics(VMemStats& ioStats, int inArenaIndex);
	void GetMemStatistics(unsigned long& out1, unsigned long& out2, unsigned long& outAllocated, unsigned long& out4,
						  unsigned long& out5, unsigned long& out6, unsigned long& out7, unsigned long& out8,
						  unsigned long& out9);
	unsigned long GetFreeMemory() { return 0; }
	unsigned long GetMaxFree() { return 0; }
	unsigned long GetMaxUsed() { return 0; }
	unsigned long GetUsedMem() { return 0; }
	int32 GetAllocationBlockNumber(void* inBlock);

	// Memory hogs. RegisterMemHog is null when the registry cannot grow.
	VMemoryHog* RegisterMemHog();
	void UnRegisterMemHog(VMemoryHog* inHog);
	int32 CountMemHogs();

	// The kind that was chosen (1 or 2) and whether the standard library serves the blocks.
	EAllocatorKind GetAllocatorKind() const { return fChosenKind; }
	bool IsStdLibMode() const { return fStdLibMode; }
	VLeaksChecker& GetLeaksChecker() { return fLeaksChecker; }

	// In arena mode the arenas reserve regions of virtual memory by themselves as requests need
	// them (on by default, so that they serve from the first request) and give emptied regions
	// back. Turned off, they serve only from regions added with AddVirtualAllocation and the
	// largest request is the largest arena share added.
	void SetArenasOnDemand(bool inOnDemand);
	bool GetArenasOnDemand() const { return fArenasOnDemand; }
	// The arena of that index (arena mode), or null.
	VMemCppImpl* GetArena(int inIndex) const;
	int32 GetCurrentArena() const { return fCurrentArena; }

	// For tests: a procedure called at two points of the threads' cache protocol, so that a
	// test can hold a thread inside a cached operation and see who waits for it. Null (the
	// default) calls nothing; set it while no thread is inside an operation.
	enum ECacheHookPoint : int32
	{
		// The calling thread is inside a cached allocation or free: busy, its cache open.
		eCacheHookInside = 0,
		// The calling thread waits, under the lock, for another thread to leave its cache.
		eCacheHookWaiting = 1
	};
	using CacheHookProc = void (*)(ECacheHookPoint);
	static void SetCacheHookProc(CacheHookProc inHook);

	// Debug hooks: they do nothing in this system.
	bool CheckPtr(const void*) { return true; }
	bool Check() { return true; }
	bool CheckNow() { return true; }
	bool IsAPtr(void*, unsigned long) { return true; }
	const void* CheckVObject(const void* inObject) { return inObject; }
	void RegisterUser() {}
	void UnregisterUser() {}
	void RegisterBlock(void*) {}
	void UnregisterBlock(void*) {}
	void DumpLeaks() {}
	void GetUsage() {}
	bool Walk(IMemoryWalker&) { return false; }

private:
	friend struct VSmallBlockCache;

	static VCppMemMgr* _CreateProcessManager();
	void _Init(EAllocatorKind inKind);
	void* _Malloc(unsigned long inSize, bool inIsObject, int inTag, int inPreferredArena);
	void _Free(void* inBlock);
	void* _ArenaMalloc(unsigned long inSize, bool inIsObject, int inTag, int inPreferredArena);
	// Tries every arena once from the current one; null when none serves.
	void* _TryArenas(unsigned long inSize, bool inIsObject, int inTag, int inSkip1, int inSkip2);

	// Arena mode keeps, per thread, a few freed blocks of each 16-byte small class for the next
	// requests of that class, so that most small requests and frees take no lock. Only the
	// thread uses its cache without the lock; calls that report or give back memory first
	// return every cached block to the arenas, so that the arenas' figures are exact.
	void* _SmallMalloc(unsigned long inSize, bool inIsObject, int inTag);
	void* _SmallMallocSlow(VSmallBlockCache& ioCache, int inClass, unsigned long inSize, bool inIsObject, int inTag);
	void _SmallFreeSlow(VSmallBlockCache& ioCache, VMemImplSmallBlock* inBlock, int inClass);
	// Under the lock: true when the thread's cache holds (or may now hold) this manager's blocks.
	bool _AdoptCache(VSmallBlockCache& ioCache);
	// Under the lock: every cache is closed and every other thread has left its cache.
	void _CloseCaches();
	// Under the lock: every cached block of every thread goes back to its arena.
	void _FlushCaches();
	// Under the lock: the cache's blocks go back and the cache leaves this manager.
	void _ReleaseCache(VSmallBlockCache& ioCache);
	void _DrainCache(VSmallBlockCache& ioCache);
	// Around fork: every arena manager's lock is held across the fork, so that the child finds
	// the arenas and the cache lists whole; the child then forgets the caches of the threads
	// that it does not have (their blocks stay lost to it) and gets fresh locks.
	static void _PrepareFork();
	static void _ResumeAfterFork();
	static void _ResumeChildAfterFork();

	// Taken by the statistics calls (with arenas, by every operation).
	std::recursive_mutex fAllocationLock;
	// The back end of standard-library mode.
	XMemCppImpl* fStdLib = nullptr;
	// Arena mode: the four arenas, their rotation and the purge state.
	std::vector<VMemCppImpl*> fArenas;
	int32 fArenaCount = 4;
	int32 fRequestedArenaCount = 4;
	int32 fCurrentArena = 0;
	int32 fPurgingArena = -1;
	size_t fLargestArenaShare = 0;
	VSyncEvent* fPurgeEvent = nullptr;
	bool fArenasOnDemand = true;
	// The threads' caches of this manager's blocks (under the allocation lock), and whether
	// caches may be used at all (arena mode on a system that can order them).
	VSmallBlockCache* fCaches = nullptr;
	bool fCachesUsable = false;
	// The process's arena managers, for fork (under the cache life lock).
	VCppMemMgr* fNextManager = nullptr;
	VCppMemMgr* fPreviousManager = nullptr;
	bool fListed = false;
	PurgeHandlerProc fPurgeHandler = nullptr;
	// Kept from the constructor, not consulted.
	bool fFlag1 = false;
	bool fFlag2 = false;
	bool fStdLibMode = true;
	// Standard-library mode over the built-in back end (not one a caller supplied): blocks go
	// straight to malloc and free, as that back end would pass them.
	bool fPlainStdLib = false;
	EAllocatorKind fChosenKind = eAllocatorStdLib;
	VLeaksChecker fLeaksChecker;
	// A plain mutex, not a critical section: the registry is used before the task manager
	// exists, when critical sections cannot tell threads apart. It is held only around the
	// vector operation, never across a wait, so fibres may take it too.
	std::mutex fHogsLock;
	std::vector<VMemoryHog*> fHogs;
};

// Static facade over the process-wide manager.
class VMemory
{
public:
	VMemory() = delete;

	static void* NewPtr(unsigned long inSize, int inTag)
	{
		VCppMemMgr* mgr = VCppMemMgr::Get();
		return mgr != nullptr ? mgr->Malloc(inSize, false, inTag, -1) : nullptr;
	}
	// Zero-filled.
	static void* NewPtrClear(unsigned long inSize, int inTag);
	// Null is ignored.
	static void DisposePtr(void* inBlock)
	{
		if (inBlock == nullptr)
			return;
		if (VCppMemMgr* mgr = VCppMemMgr::Get())
			mgr->Free(inBlock);
	}
	// The new block, null on failure (the old block then stays valid, except for size 0).
	static void* SetPtrSize(void* inBlock, unsigned long inSize);
	static unsigned long GetPtrSize(const void* inBlock);
};

}  // namespace plim
