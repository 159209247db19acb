#include "VMemory.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "BundleInfo.h"
#include "MallocSize.h"
#include "ProcessBarrier.h"
#include "VMemCppImpl.h"
#include "VSystem.h"
#include "VTask.h"

#ifndef PLIM_ARENA_ASAN
// A program built with LeakSanitizer (alone or inside AddressSanitizer) brings these entry points,
// also when the toolbox was built without it; in any other program they are null.
extern "C" void __lsan_register_root_region(const void* inStart, std::size_t inSize) __attribute__((weak));
extern "C" void __lsan_unregister_root_region(const void* inStart, std::size_t inSize) __attribute__((weak));
#endif

namespace plim {

namespace {

// Bytes before the manager object that keep the size of its whole allocation.
constexpr std::size_t kMgrHeaderSize = 8;

// The leak checker scans the C heap and the program's globals, not the manager's own pages: told
// about them, it finds the manager's blocks (its back end, its arenas, its tables) reachable from
// the process-wide manager, which lives as long as the process.
void AddLeakCheckerRoot(const void* inStart, std::size_t inSize)
{
#ifndef PLIM_ARENA_ASAN
	if (__lsan_register_root_region == nullptr)
		return;
#endif
	__lsan_register_root_region(inStart, inSize);
}

void RemoveLeakCheckerRoot(const void* inStart, std::size_t inSize)
{
#ifndef PLIM_ARENA_ASAN
	if (__lsan_unregister_root_region == nullptr)
		return;
#endif
	__lsan_unregister_root_region(inStart, inSize);
}

// What the standard-library back end reports as its holding: it cannot know the heap's size.
constexpr unsigned long kStdLibNominalAllocation = 1048576;

// Requests below this size add no memory to the arenas.
constexpr unsigned long kMinVirtualAllocation = 10485760;

const int kGrowTag = int(FourCC("grow"));

// Thread caches serve the small classes of 16-byte steps: requests up to 1016 bytes (1024 with
// the header), classes 1 to 64.
constexpr unsigned long kMaxCachedRequest = 1016;
constexpr size_t kMaxCachedBlock = 1024;
constexpr int kCachedClasses = 64;

// The blocks a cache keeps per class: 8 KiB worth, at least 8 and at most 64 blocks. When a
// class is empty it is filled to half, when full half of it goes back, so that a thread that
// allocates and frees around one size rarely reaches the arenas.
struct CacheLimits
{
	uint32 fCount[kCachedClasses + 1] = {};

	constexpr CacheLimits()
	{
		for (int cls = 1; cls <= kCachedClasses; ++cls)
		{
			const size_t count = 8192 / (size_t(cls) * 16);
			fCount[cls] = uint32(count < 8 ? 8 : count > 64 ? 64 : count);
		}
	}
};
// A table: the free path would otherwise divide.
constexpr CacheLimits kCacheLimits;

inline uint32 CacheLimit(int inClass) { return kCacheLimits.fCount[inClass]; }

constexpr int32 kSmallObjectFlag = 1;

// The link of a cached block: its first user-data word, as on a page's free list.
inline VMemImplSmallBlock*& CachedNext(VMemImplSmallBlock* inBlock)
{
	return *reinterpret_cast<VMemImplSmallBlock**>(inBlock + 1);
}

}  // namespace

// A thread's cache of small blocks. The owning thread uses the bins without the lock while it
// has marked itself busy and found the cache open for the manager. Another thread (under the
// manager's lock) first closes the cache, makes every thread pass a memory barrier, waits until
// the owner is not busy, and only then touches the bins; the owner opens its cache again under
// the lock. So the owner's path holds neither a fence nor a locked instruction: the barrier
// orders its "busy" store before its check.
struct VSmallBlockCache
{
	struct Bin
	{
		VMemImplSmallBlock* fHead = nullptr;
		uint32 fCount = 0;
	};

	// The manager whose blocks the bins hold, null for none. Set by the owning thread and
	// cleared by the manager, each under the manager's lock.
	std::atomic<VCppMemMgr*> fOwner{nullptr};
	// The manager for which the owner may use the bins without the lock: null while another
	// thread empties them, or when no manager owns the cache.
	std::atomic<VCppMemMgr*> fOpenFor{nullptr};
	std::atomic<bool> fBusy{false};
	// The thread is ending: the cache serves no more.
	bool fEnded = false;
	// The manager's list of caches, under its lock.
	VSmallBlockCache* fNext = nullptr;
	VSmallBlockCache* fPrevious = nullptr;
	Bin fBins[kCachedClasses + 1];

	static void Release(VCppMemMgr* inMgr, VSmallBlockCache& ioCache) { inMgr->_ReleaseCache(ioCache); }

	void Forget()
	{
		for (Bin& bin : fBins)
			bin = Bin();
	}
};

namespace {

constinit thread_local VSmallBlockCache tCache;

// Held by a thread that ends its cache and by a manager being destroyed, so that neither sees
// the other half done; it also guards the list of arena managers.
std::mutex sCacheLifeLock;
VCppMemMgr* sArenaManagers = nullptr;
std::once_flag sForkHandlersOnce;

// Made the first time a thread's cache is adopted: when the thread ends, its cached blocks go
// back to their arenas, and the cache serves no more (frees that come later, from other
// thread-local objects' destructors, go to the arenas directly).
struct CacheReaper
{
	bool fArmed = false;
	~CacheReaper();
};

thread_local CacheReaper tReaper;

std::atomic<VCppMemMgr::CacheHookProc> sCacheHook{nullptr};

inline void CallCacheHook(VCppMemMgr::ECacheHookPoint inPoint)
{
	if (VCppMemMgr::CacheHookProc hook = sCacheHook.load(std::memory_order_relaxed))
		hook(inPoint);
}

CacheReaper::~CacheReaper()
{
	if (!fArmed)
		return;
	std::lock_guard<std::mutex> life(sCacheLifeLock);
	VSmallBlockCache& cache = tCache;
	cache.fEnded = true;
	if (VCppMemMgr* owner = cache.fOwner.load(std::memory_order_acquire))
		VSmallBlockCache::Release(owner, cache);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VMemCppImpl_stdlib

void VMemCppImpl_stdlib::Init(VCppMemMgr*) {}

void* VMemCppImpl_stdlib::Malloc(unsigned long inSize, unsigned char, unsigned char, int)
{
	return std::malloc(inSize);
}

void VMemCppImpl_stdlib::Free(void* inBlock) { std::free(inBlock); }

void* VMemCppImpl_stdlib::Realloc(void* inBlock, unsigned long inSize) { return std::realloc(inBlock, inSize); }

unsigned long VMemCppImpl_stdlib::GetPtrSize(const void* inBlock) { return GetMallocUsableSize(inBlock); }

bool VMemCppImpl_stdlib::CheckPtr(const void*) { return true; }

bool VMemCppImpl_stdlib::Check(void*) { return true; }

bool VMemCppImpl_stdlib::AddAllocation(unsigned long, const void*, unsigned char) { return false; }

int32 VMemCppImpl_stdlib::CountAllocations() { return 1; }

void VMemCppImpl_stdlib::SetAutoAllocationState(bool) {}

void VMemCppImpl_stdlib::GetStats(VMemStats&, short) {}

unsigned long VMemCppImpl_stdlib::GetTotalAllocation() const { return kStdLibNominalAllocation; }

void VMemCppImpl_stdlib::GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed)
{
	outAllocated = kStdLibNominalAllocation;
	outUsed = 0;
}

// ---------------------------------------------------------------------------------------------
// VCppMemMgr

// The manager must exist before anything else allocates, so it takes pages of its own from
// the system, with the mapping's size kept in front of the object.
void* VCppMemMgr::operator new(std::size_t inSize) noexcept
{
	const std::size_t total = inSize + kMgrHeaderSize;
	void* start = VSystem::VirtualAlloc(total, nullptr);
	if (start == nullptr)
		return nullptr;
	*static_cast<uint64*>(start) = total;
	AddLeakCheckerRoot(start, total);
	return static_cast<char*>(start) + kMgrHeaderSize;
}

void VCppMemMgr::operator delete(void* inObject)
{
	if (inObject == nullptr)
		return;
	char* start = static_cast<char*>(inObject) - kMgrHeaderSize;
	const std::size_t total = std::size_t(*reinterpret_cast<uint64*>(start));
	RemoveLeakCheckerRoot(start, total);
	VSystem::VirtualFree(start, total, false);
}

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind) { _Init(inKind); }

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind, bool inFlag1, bool inFlag2) : fFlag1(inFlag1), fFlag2(inFlag2)
{
	_Init(inKind);
}

VCppMemMgr::VCppMemMgr(XMemCppImpl* inBackEnd) : fStdLib(inBackEnd)
{
	if (fStdLib != nullptr)
		fStdLib->Init(this);
}

VCppMemMgr::~VCppMemMgr()
{
	{
		// Threads' caches forget this manager's blocks (the arenas go away with it); a thread
		// ending now either released its cache already or finds it ownerless. A thread inside
		// its cache is waited for, as by a flush, before the cache loses its owner.
		std::lock_guard<std::mutex> life(sCacheLifeLock);
		std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
		_CloseCaches();
		for (VSmallBlockCache* cache = fCaches; cache != nullptr;)
		{
			VSmallBlockCache* next = cache->fNext;
			cache->fNext = nullptr;
			cache->fPrevious = nullptr;
			cache->fOwner.store(nullptr, std::memory_order_release);
			cache = next;
		}
		fCaches = nullptr;
		if (fListed)
		{
			if (fPreviousManager != nullptr)
				fPreviousManager->fNextManager = fNextManager;
			else
				sArenaManagers = fNextManager;
			if (fNextManager != nullptr)
				fNextManager->fPreviousManager = fPreviousManager;
			fListed = false;
		}
	}
	for (VMemoryHog* hog : fHogs)
		delete hog;
	delete fStdLib;
	for (VMemCppImpl* arena : fArenas)
		delete arena;
}

VCppMemMgr::EAllocatorKind VCppMemMgr::AllocatorKindForName(const char* inName)
{
	if (inName == nullptr)
		return eAllocatorStdLib;
	// ASCII case folding: the key's value is a plain word.
	static const char kArenas[] = "plim";
	for (std::size_t i = 0; i < sizeof(kArenas); ++i)
	{
		char c = inName[i];
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
		if (c != kArenas[i])
			return eAllocatorStdLib;
	}
	return eAllocatorToolboxArenas;
}

void VCppMemMgr::_Init(EAllocatorKind inKind)
{
	EAllocatorKind kind = inKind;
	if (kind == eAllocatorFromInfoPlist)
	{
		const std::optional<std::string> name = BundleInfo::GetMain().GetString("MemoryAllocator");
		kind = AllocatorKindForName(name ? name->c_str() : nullptr);
	}
	// Kinds other than the three known ones get the standard library.
	fChosenKind = kind == eAllocatorToolboxArenas ? eAllocatorToolboxArenas : eAllocatorStdLib;

	if (fChosenKind == eAllocatorToolboxArenas)
	{
		fArenas.reserve(size_t(fArenaCount));
		for (int32 i = 0; i < fArenaCount; ++i)
		{
			VMemCppImpl* arena = new VMemCppImpl(i);
			arena->Init(this);
			arena->SetAutoAllocationState(fArenasOnDemand);
			fArenas.push_back(arena);
		}
		fCurrentArena = 0;
		fPurgingArena = -1;
		fLargestArenaShare = 0;
		fPurgeEvent = nullptr;
		fStdLibMode = false;
		fCachesUsable = EnableProcessBarrier();
		std::call_once(sForkHandlersOnce,
					   [] { pthread_atfork(&_PrepareFork, &_ResumeAfterFork, &_ResumeChildAfterFork); });
		std::lock_guard<std::mutex> life(sCacheLifeLock);
		fNextManager = sArenaManagers;
		if (sArenaManagers != nullptr)
			sArenaManagers->fPreviousManager = this;
		sArenaManagers = this;
		fListed = true;
		return;
	}
	fStdLib = new (std::nothrow) VMemCppImpl_stdlib();
	if (fStdLib != nullptr)
		fStdLib->Init(this);
	fStdLibMode = true;
	fPlainStdLib = fStdLib != nullptr;
}

VCppMemMgr* VCppMemMgr::_CreateProcessManager()
{
	// Nobody created it: make one, and keep whichever of two racing threads installed first.
	VCppMemMgr* created = new VCppMemMgr(eAllocatorFromInfoPlist);
	if (created == nullptr)
		return nullptr;
	void* found =
		VInterlocked::CompareExchangePtr(reinterpret_cast<void**>(&VObject::sCppMemMgr), nullptr, created);
	if (found != nullptr)
	{
		delete created;
		return static_cast<VCppMemMgr*>(found);
	}
	return created;
}

void VCppMemMgr::SetArenasOnDemand(bool inOnDemand)
{
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	// Cached blocks would otherwise serve requests that the fixed regions' rule refuses.
	_FlushCaches();
	fArenasOnDemand = inOnDemand;
	for (VMemCppImpl* arena : fArenas)
		arena->SetAutoAllocationState(inOnDemand);
}

VMemCppImpl* VCppMemMgr::GetArena(int inIndex) const
{
	return inIndex >= 0 && size_t(inIndex) < fArenas.size() ? fArenas[size_t(inIndex)] : nullptr;
}

void* VCppMemMgr::_TryArenas(unsigned long inSize, bool inIsObject, int inTag, int inSkip1, int inSkip2)
{
	int32 index = fCurrentArena;
	do
	{
		if (index != inSkip1 && index != inSkip2)
		{
			if (void* block = fArenas[size_t(index)]->Malloc(inSize, 0, inIsObject ? 1 : 0, inTag))
				return block;
		}
		index = (index + 1) % fArenaCount;
	} while (index != fCurrentArena);
	return nullptr;
}

void* VCppMemMgr::_ArenaMalloc(unsigned long inSize, bool inIsObject, int inTag, int inPreferredArena)
{
	std::unique_lock<std::recursive_mutex> lock(fAllocationLock);
	const unsigned long largest = fArenasOnDemand ? VMemCppImpl::kMaxRequest : fLargestArenaShare;
	if (inSize > largest)
		return nullptr;
	const int32 startMark = fCurrentArena;
	bool firstPurge = true;
	int preferred = inPreferredArena >= 0 && inPreferredArena < fArenaCount ? inPreferredArena : -1;
	bool flushed = false;
	for (;;)
	{
		if (preferred >= 0)
		{
			if (void* block = fArenas[size_t(preferred)]->Malloc(inSize, 0, inIsObject ? 1 : 0, inTag))
				return block;
		}
		if (void* block = _TryArenas(inSize, inIsObject, inTag, preferred, fPurgingArena))
			return block;
		// Blocks the threads keep for themselves are free memory too: they go back before
		// anybody is asked to purge.
		if (!flushed && fCaches != nullptr)
		{
			flushed = true;
			_FlushCaches();
			continue;
		}

		if (fPurgingArena < 0)
		{
			// This task purges for the current arena; others that run out meanwhile wait for it.
			VSyncEvent* event = new VSyncEvent();
			fPurgeEvent = event;
			fPurgingArena = fCurrentArena;
			const int32 purging = fPurgingArena;
			const PurgeHandlerProc handler = fPurgeHandler;
			lock.unlock();
			if (handler != nullptr)
				handler(purging, inSize, firstPurge);
			firstPurge = false;
			lock.lock();
			fPurgeEvent = nullptr;
			event->Unlock();
			event->Release();
			fPurgingArena = -1;
			fCurrentArena = (fCurrentArena + 1) % fArenaCount;
			if (void* block = _TryArenas(inSize, inIsObject, inTag, -1, -1))
				return block;
		}
		else
		{
			VSyncEvent* event = fPurgeEvent;
			event->Retain();
			lock.unlock();
			event->Lock();
			event->Release();
			lock.lock();
		}
		preferred = -1;
		if (fCurrentArena == startMark)
			return nullptr;
	}
}

void* VCppMemMgr::_Malloc(unsigned long inSize, bool inIsObject, int inTag, int inPreferredArena)
{
	if (!fStdLibMode)
	{
		// A preferred arena is honoured by the arenas themselves: cached blocks come from any.
		if (inSize <= kMaxCachedRequest && inPreferredArena < 0)
			return _SmallMalloc(inSize, inIsObject, inTag);
		return _ArenaMalloc(inSize, inIsObject, inTag, inPreferredArena);
	}
	if (fStdLib == nullptr)
		return nullptr;
	return fStdLib->Malloc(inSize, 0, inIsObject ? 1 : 0, inTag);
}

void* VCppMemMgr::Calloc(int inCount, unsigned long inSize, int inTag)
{
	if (inCount < 0)
		return nullptr;
	unsigned long total = 0;
	if (__builtin_mul_overflow(static_cast<unsigned long>(inCount), inSize, &total))
		return nullptr;
	void* block = Malloc(total, false, inTag, -1);
	if (block != nullptr)
		std::memset(block, 0, total);
	return block;
}

void VCppMemMgr::_Free(void* inBlock)
{
	if (!fStdLibMode)
	{
		auto* header = reinterpret_cast<VMemImplSmallBlock*>(static_cast<char*>(inBlock) - sizeof(VMemImplSmallBlock));
		// Atomic: for a big block this is its previous-size word, which a neighbour's free may
		// rewrite meanwhile (under the lock, never to a negative value).
		if (std::atomic_ref<int32>(header->fOffsetWord).load(std::memory_order_relaxed) < 0)
		{
			// A small block: its page, alive as long as the block is, gives its size.
			const size_t blockSize = size_t(VPageAllocationImpl::PageOf(header)->fBlockSize);
			if (blockSize <= kMaxCachedBlock)
			{
				const int cls = int(blockSize / 16);
				VSmallBlockCache& cache = tCache;
				cache.fBusy.store(true, std::memory_order_relaxed);
				std::atomic_signal_fence(std::memory_order_seq_cst);
				if (cache.fOpenFor.load(std::memory_order_acquire) == this)
				{
					CallCacheHook(eCacheHookInside);
					VSmallBlockCache::Bin& bin = cache.fBins[cls];
					if (bin.fCount < CacheLimit(cls))
					{
						CachedNext(header) = bin.fHead;
						bin.fHead = header;
						++bin.fCount;
						PoisonArenaMemory(reinterpret_cast<char*>(header) + 16, blockSize - 16);
						cache.fBusy.store(false, std::memory_order_release);
						return;
					}
				}
				cache.fBusy.store(false, std::memory_order_release);
				_SmallFreeSlow(cache, header, cls);
				return;
			}
		}
		std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
		fArenas[0]->Free(inBlock);
		return;
	}
	if (fStdLib != nullptr)
		fStdLib->Free(inBlock);
}

void* VCppMemMgr::_SmallMalloc(unsigned long inSize, bool inIsObject, int inTag)
{
	const int cls = int((inSize + sizeof(VMemImplSmallBlock) + 15) / 16);
	VSmallBlockCache& cache = tCache;
	cache.fBusy.store(true, std::memory_order_relaxed);
	std::atomic_signal_fence(std::memory_order_seq_cst);
	if (cache.fOpenFor.load(std::memory_order_acquire) == this)
	{
		CallCacheHook(eCacheHookInside);
		VSmallBlockCache::Bin& bin = cache.fBins[cls];
		if (VMemImplSmallBlock* block = bin.fHead)
		{
			bin.fHead = CachedNext(block);
			--bin.fCount;
			UnpoisonArenaMemory(block, size_t(cls) * 16);
			// The block keeps its place in its page; it takes the new request's flag and tag.
			block->fOffsetWord = -(((-block->fOffsetWord) & ~kSmallObjectFlag) | (inIsObject ? kSmallObjectFlag : 0));
			block->fTag = inTag;
			cache.fBusy.store(false, std::memory_order_release);
			return block + 1;
		}
	}
	cache.fBusy.store(false, std::memory_order_release);
	return _SmallMallocSlow(cache, cls, inSize, inIsObject, inTag);
}

void* VCppMemMgr::_SmallMallocSlow(VSmallBlockCache& ioCache, int inClass, unsigned long inSize, bool inIsObject,
								   int inTag)
{
	// The request itself by the whole protocol (purges included), then, when the thread may
	// cache, half a class's worth more from the arenas as they stand.
	void* result = _ArenaMalloc(inSize, inIsObject, inTag, -1);
	if (result == nullptr)
		return nullptr;
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	if (!_AdoptCache(ioCache))
		return result;
	VSmallBlockCache::Bin& bin = ioCache.fBins[inClass];
	const size_t blockSize = size_t(inClass) * 16;
	while (bin.fCount < CacheLimit(inClass) / 2)
	{
		void* spare = _TryArenas(inSize, false, 0, -1, fPurgingArena);
		if (spare == nullptr)
			break;
		auto* header = static_cast<VMemImplSmallBlock*>(spare) - 1;
		CachedNext(header) = bin.fHead;
		bin.fHead = header;
		++bin.fCount;
		PoisonArenaMemory(reinterpret_cast<char*>(header) + 16, blockSize - 16);
	}
	return result;
}

void VCppMemMgr::_SmallFreeSlow(VSmallBlockCache& ioCache, VMemImplSmallBlock* inBlock, int inClass)
{
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	if (!_AdoptCache(ioCache))
	{
		fArenas[0]->Free(inBlock + 1);
		return;
	}
	// The class is full: half of it goes back, then the block is kept.
	VSmallBlockCache::Bin& bin = ioCache.fBins[inClass];
	const uint32 keep = CacheLimit(inClass) / 2;
	while (bin.fCount > keep)
	{
		VMemImplSmallBlock* block = bin.fHead;
		bin.fHead = CachedNext(block);
		--bin.fCount;
		fArenas[0]->Free(block + 1);
	}
	CachedNext(inBlock) = bin.fHead;
	bin.fHead = inBlock;
	++bin.fCount;
	PoisonArenaMemory(reinterpret_cast<char*>(inBlock) + 16, size_t(inClass) * 16 - 16);
}

bool VCppMemMgr::_AdoptCache(VSmallBlockCache& ioCache)
{
	if (!fCachesUsable || ioCache.fEnded)
		return false;
	VCppMemMgr* owner = ioCache.fOwner.load(std::memory_order_acquire);
	if (owner == this)
	{
		// Closed by a flush, perhaps: open again.
		ioCache.fOpenFor.store(this, std::memory_order_release);
		return true;
	}
	if (owner != nullptr)
		return false;  // the cache serves another manager
	// What the bins may still hold belonged to a manager since destroyed.
	ioCache.Forget();
	ioCache.fPrevious = nullptr;
	ioCache.fNext = fCaches;
	if (fCaches != nullptr)
		fCaches->fPrevious = &ioCache;
	fCaches = &ioCache;
	tReaper.fArmed = true;
	ioCache.fOwner.store(this, std::memory_order_release);
	ioCache.fOpenFor.store(this, std::memory_order_release);
	return true;
}

void VCppMemMgr::_DrainCache(VSmallBlockCache& ioCache)
{
	for (VSmallBlockCache::Bin& bin : ioCache.fBins)
	{
		while (VMemImplSmallBlock* block = bin.fHead)
		{
			bin.fHead = CachedNext(block);
			fArenas[0]->Free(block + 1);
		}
		bin.fCount = 0;
	}
}

void VCppMemMgr::_CloseCaches()
{
	// Close every cache; only other threads' caches can be in use meanwhile.
	bool others = false;
	for (VSmallBlockCache* cache = fCaches; cache != nullptr; cache = cache->fNext)
	{
		cache->fOpenFor.store(nullptr, std::memory_order_relaxed);
		others = others || cache != &tCache;
	}
	if (others)
	{
		// Now each owner either saw its cache closed or shows itself busy until it is done.
		ProcessBarrier();
		for (VSmallBlockCache* cache = fCaches; cache != nullptr; cache = cache->fNext)
		{
			if (cache->fBusy.load(std::memory_order_acquire))
				CallCacheHook(eCacheHookWaiting);
			while (cache->fBusy.load(std::memory_order_acquire))
				std::this_thread::yield();
		}
	}
}

void VCppMemMgr::_FlushCaches()
{
	if (fCaches == nullptr)
		return;
	_CloseCaches();
	// The caches stay closed until their threads next take the lock: whoever holds it now sees
	// every block in use stay in its owner's hands.
	for (VSmallBlockCache* cache = fCaches; cache != nullptr; cache = cache->fNext)
		_DrainCache(*cache);
}

void VCppMemMgr::_PrepareFork()
{
	sCacheLifeLock.lock();
	for (VCppMemMgr* mgr = sArenaManagers; mgr != nullptr; mgr = mgr->fNextManager)
		mgr->fAllocationLock.lock();
}

void VCppMemMgr::_ResumeAfterFork()
{
	for (VCppMemMgr* mgr = sArenaManagers; mgr != nullptr; mgr = mgr->fNextManager)
		mgr->fAllocationLock.unlock();
	sCacheLifeLock.unlock();
}

void VCppMemMgr::_ResumeChildAfterFork()
{
	// The child has only the forking thread. Another thread's cache may have been in use (its
	// busy flag stays set for ever) and its blocks cannot be told from blocks that thread had
	// in hand: the cache leaves the list, its blocks are not given back. The locks were taken
	// by the forking thread under another thread id, which they would not accept for
	// unlocking: the child makes them anew, unlocked.
	for (VCppMemMgr* mgr = sArenaManagers; mgr != nullptr; mgr = mgr->fNextManager)
	{
		VSmallBlockCache* own = nullptr;
		for (VSmallBlockCache* cache = mgr->fCaches; cache != nullptr;)
		{
			VSmallBlockCache* next = cache->fNext;
			if (cache == &tCache)
				own = cache;
			else
			{
				cache->fNext = nullptr;
				cache->fPrevious = nullptr;
				cache->fOpenFor.store(nullptr, std::memory_order_relaxed);
				cache->fOwner.store(nullptr, std::memory_order_relaxed);
				cache->fBusy.store(false, std::memory_order_relaxed);
			}
			cache = next;
		}
		if (own != nullptr)
		{
			own->fNext = nullptr;
			own->fPrevious = nullptr;
		}
		mgr->fCaches = own;
		new (&mgr->fAllocationLock) std::recursive_mutex();
	}
	new (&sCacheLifeLock) std::mutex();
}

void VCppMemMgr::SetCacheHookProc(CacheHookProc inHook) { sCacheHook.store(inHook, std::memory_order_relaxed); }

void VCppMemMgr::_ReleaseCache(VSmallBlockCache& ioCache)
{
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	if (ioCache.fOwner.load(std::memory_order_relaxed) != this)
		return;
	ioCache.fOpenFor.store(nullptr, std::memory_order_relaxed);
	_DrainCache(ioCache);
	if (ioCache.fPrevious != nullptr)
		ioCache.fPrevious->fNext = ioCache.fNext;
	else
		fCaches = ioCache.fNext;
	if (ioCache.fNext != nullptr)
		ioCache.fNext->fPrevious = ioCache.fPrevious;
	ioCache.fNext = nullptr;
	ioCache.fPrevious = nullptr;
	ioCache.fOwner.store(nullptr, std::memory_order_release);
}

void* VCppMemMgr::Realloc(void* inBlock, unsigned long inSize)
{
	if (inBlock == nullptr)
		return Malloc(inSize, false, 0, -1);
	if (inSize == 0)
	{
		Free(inBlock);
		return nullptr;
	}
	// Never resized in place: a new block is tagged "grow" and receives the content.
	void* block = Malloc(inSize, false, kGrowTag, -1);
	if (block == nullptr)
		return nullptr;
	std::memcpy(block, inBlock, std::min<unsigned long>(GetPtrSize(inBlock), inSize));
	Free(inBlock);
	return block;
}

unsigned long VCppMemMgr::GetPtrSize(const void* inBlock)
{
	if (inBlock == nullptr)
		return 0;
	if (!fStdLibMode)
	{
		std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
		return fArenas[0]->GetPtrSize(inBlock);
	}
	if (fStdLib == nullptr)
		return 0;
	return fStdLib->GetPtrSize(inBlock);
}

void VCppMemMgr::PurgeMem(int inArenaIndex)
{
	// Only arenas purge; the standard library has nothing to give back.
	if (fStdLibMode)
		return;
	std::unique_lock<std::recursive_mutex> lock(fAllocationLock);
	_FlushCaches();
	while (fPurgingArena >= 0)
	{
		VSyncEvent* running = fPurgeEvent;
		running->Retain();
		lock.unlock();
		running->Lock();
		running->Release();
		lock.lock();
	}
	VSyncEvent* event = new VSyncEvent();
	fPurgeEvent = event;
	fPurgingArena = inArenaIndex == -1 ? 0 : inArenaIndex;
	const PurgeHandlerProc handler = fPurgeHandler;
	lock.unlock();
	if (handler != nullptr)
		handler(inArenaIndex, 0, true);
	lock.lock();
	fPurgeEvent = nullptr;
	event->Unlock();
	event->Release();
	fPurgingArena = -1;
}

VCppMemMgr::PurgeHandlerProc VCppMemMgr::SetPurgeHandlerProc(PurgeHandlerProc inHandler)
{
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	PurgeHandlerProc previous = fPurgeHandler;
	fPurgeHandler = inHandler;
	return previous;
}

bool VCppMemMgr::AddVirtualAllocation(unsigned long inSize, const void* inHint, bool inPhysical)
{
	// The standard-library back end takes no regions.
	if (fStdLibMode)
		return false;
	if (inSize < kMinVirtualAllocation)
		return true;
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	const unsigned long share = inSize / static_cast<unsigned long>(fArenaCount);
	for (int32 i = 0; i < fArenaCount; ++i)
	{
		// A placed mapping never replaces another, so each arena's region goes after the
		// previous one's instead of all four asking for the same address.
		const void* hint = inHint != nullptr ? static_cast<const char*>(inHint) + size_t(i) * share : nullptr;
		void* region = nullptr;
		if (inPhysical)
		{
			bool firstTry = false;
			region = VSystem::VirtualAllocPhysicalMemory(share, hint, &firstTry);
		}
		else
		{
			region = VSystem::VirtualAlloc(share, hint);
		}
		if (region == nullptr)
			return false;
		fArenas[size_t(i)]->AddAlreadyAllocatedMem(region, share, inPhysical);
		fLargestArenaShare = std::max<size_t>(fLargestArenaShare, share);
	}
	return true;
}

int32 VCppMemMgr::CountVirtualAllocations()
{
	if (fStdLibMode)
		return fStdLib != nullptr ? fStdLib->CountAllocations() : 0;
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	// Cached blocks may be all that keeps a region: it counts only once they went back.
	_FlushCaches();
	int32 count = 0;
	for (VMemCppImpl* arena : fArenas)
		count += arena->CountAllocations();
	return count;
}

unsigned long VCppMemMgr::GetAllocatedMem()
{
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	if (fStdLibMode)
		return fStdLib != nullptr ? fStdLib->GetTotalAllocation() : 0;
	_FlushCaches();
	unsigned long total = 0;
	for (VMemCppImpl* arena : fArenas)
		total += arena->GetTotalAllocation();
	return total;
}

void VCppMemMgr::GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed)
{
	outAllocated = 0;
	outUsed = 0;
	if (fStdLibMode)
	{
		if (fStdLib != nullptr)
			fStdLib->GetMemUsageInfo(outAllocated, outUsed);
		return;
	}
	// Taken here too: the arenas' totals change under the lock.
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	_FlushCaches();
	for (VMemCppImpl* arena : fArenas)
	{
		unsigned long allocated = 0, used = 0;
		arena->GetMemUsageInfo(allocated, used);
		outAllocated += allocated;
		outUsed += used;
	}
}

void VCppMemMgr::GetStatistics(VMemStats& ioStats, int inArenaIndex)
{
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	ioStats.Clear();
	if (fStdLibMode)
	{
		if (fStdLib != nullptr)
			fStdLib->GetStats(ioStats, 0);
		return;
	}
	_FlushCaches();
	if (inArenaIndex >= 0 && inArenaIndex < fArenaCount)
	{
		fArenas[size_t(inArenaIndex)]->GetStats(ioStats, short(inArenaIndex));
		return;
	}
	for (int32 i = 0; i < fArenaCount; ++i)
		fArenas[size_t(i)]->GetStats(ioStats, short(i));
}

void VCppMemMgr::GetMemStatistics(unsigned long& out1, unsigned long& out2, unsigned long& outAllocated,
								  unsigned long& out4, unsigned long& out5, unsigned long& out6, unsigned long& out7,
								  unsigned long& out8, unsigned long& out9)
{
	out1 = out2 = out4 = out5 = out6 = out7 = out8 = out9 = 0;
	outAllocated = GetAllocatedMem();
}

int32 VCppMemMgr::GetAllocationBlockNumber(void* inBlock)
{
	if (fStdLibMode)
		return 0;
	std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
	return fArenas[0]->GetAllocationBlockNumber(inBlock);
}

VMemoryHog* VCppMemMgr::RegisterMemHog()
{
	VMemoryHog* hog = new (std::nothrow) VMemoryHog(VTaskMgr::sInstance.GetCurrentTaskID());
	if (hog == nullptr)
		return nullptr;
	std::lock_guard<std::mutex> locker(fHogsLock);
	try
	{
		fHogs.push_back(hog);
	}
	catch (const std::bad_alloc&)
	{
		delete hog;
		return nullptr;
	}
	return hog;
}

void VCppMemMgr::UnRegisterMemHog(VMemoryHog* inHog)
{
	if (inHog == nullptr)
		return;
	std::lock_guard<std::mutex> locker(fHogsLock);
	const auto found = std::find(fHogs.begin(), fHogs.end(), inHog);
	if (found == fHogs.end())
		return;
	fHogs.erase(found);
	// Destroyed under the lock, so a racing second unregistration cannot find it again.
	delete inHog;
}

int32 VCppMemMgr::CountMemHogs()
{
	std::lock_guard<std::mutex> locker(fHogsLock);
	return int32(fHogs.size());
}

// ---------------------------------------------------------------------------------------------
// VMemory

void* VMemory::NewPtrClear(unsigned long inSize, int inTag)
{
	void* block = NewPtr(inSize, inTag);
	if (block != nullptr)
		std::memset(block, 0, inSize);
	return block;
}

void* VMemory::SetPtrSize(void* inBlock, unsigned long inSize)
{
	VCppMemMgr* mgr = VCppMemMgr::Get();
	return mgr != nullptr ? mgr->Realloc(inBlock, inSize) : nullptr;
}

unsigned long VMemory::GetPtrSize(const void* inBlock)
{
	VCppMemMgr* mgr = VCppMemMgr::Get();
	return mgr != nullptr ? mgr->GetPtrSize(inBlock) : 0;
}

}  // namespace plim
