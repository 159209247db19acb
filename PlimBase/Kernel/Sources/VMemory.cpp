#include "VMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "BundleInfo.h"
#include "MallocSize.h"
#include "VMemCppImpl.h"
#include "VSystem.h"
#include "VTask.h"

namespace plim {

namespace {

// Bytes before the manager object that keep the size of its whole allocation.
constexpr std::size_t kMgrHeaderSize = 8;

// What the standard-library back end reports as its holding: it cannot know the heap's size.
constexpr unsigned long kStdLibNominalAllocation = 1048576;

// Requests below this size add no memory to the arenas.
constexpr unsigned long kMinVirtualAllocation = 10485760;

const int kGrowTag = int(FourCC("grow"));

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

// The manager must exist before the toolbox's system layer does, so it takes its own storage
// straight from the C heap, with the allocation's size kept in front of the object.
void* VCppMemMgr::operator new(std::size_t inSize) noexcept
{
	const std::size_t total = inSize + kMgrHeaderSize;
	void* start = std::malloc(total);
	if (start == nullptr)
		return nullptr;
	*static_cast<uint64*>(start) = total;
	return static_cast<char*>(start) + kMgrHeaderSize;
}

void VCppMemMgr::operator delete(void* inObject)
{
	if (inObject != nullptr)
		std::free(static_cast<char*>(inObject) - kMgrHeaderSize);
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
		return;
	}
	fStdLib = new (std::nothrow) VMemCppImpl_stdlib();
	if (fStdLib != nullptr)
		fStdLib->Init(this);
	fStdLibMode = true;
}

VCppMemMgr* VCppMemMgr::Get()
{
	// Every block request passes here: a plain acquire load once the manager exists.
	VCppMemMgr* mgr = std::atomic_ref<VCppMemMgr*>(VObject::sCppMemMgr).load(std::memory_order_acquire);
	if (mgr != nullptr)
		return mgr;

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
	for (;;)
	{
		if (preferred >= 0)
		{
			if (void* block = fArenas[size_t(preferred)]->Malloc(inSize, 0, inIsObject ? 1 : 0, inTag))
				return block;
		}
		if (void* block = _TryArenas(inSize, inIsObject, inTag, preferred, fPurgingArena))
			return block;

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

void* VCppMemMgr::Malloc(unsigned long inSize, bool inIsObject, int inTag, int inPreferredArena)
{
	if (!fStdLibMode)
		return _ArenaMalloc(inSize, inIsObject, inTag, inPreferredArena);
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

void VCppMemMgr::Free(void* inBlock)
{
	if (inBlock != nullptr && !fStdLibMode)
	{
		std::lock_guard<std::recursive_mutex> lock(fAllocationLock);
		fArenas[0]->Free(inBlock);
		return;
	}
	if (inBlock != nullptr && fStdLib != nullptr)
		fStdLib->Free(inBlock);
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

void* VMemory::NewPtr(unsigned long inSize, int inTag)
{
	VCppMemMgr* mgr = VCppMemMgr::Get();
	return mgr != nullptr ? mgr->Malloc(inSize, false, inTag, -1) : nullptr;
}

void* VMemory::NewPtrClear(unsigned long inSize, int inTag)
{
	void* block = NewPtr(inSize, inTag);
	if (block != nullptr)
		std::memset(block, 0, inSize);
	return block;
}

void VMemory::DisposePtr(void* inBlock)
{
	if (inBlock == nullptr)
		return;
	if (VCppMemMgr* mgr = VCppMemMgr::Get())
		mgr->Free(inBlock);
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
