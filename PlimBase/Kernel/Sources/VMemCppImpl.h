#pragma once
// The toolbox arenas behind the memory manager. An arena serves requests from large regions of
// virtual memory (VMemImplAllocation) with two allocators: small requests (at most 8191 bytes)
// are carved as equal-sized blocks out of pages (VPageAllocationImpl, listed per size class by
// VMemThreadImpl); bigger ones are big blocks with boundary tags, kept on free lists by 1 KiB
// class up to 1 MiB and best fit above. Pages are themselves big blocks. Every block records
// its owner, so any arena can free it. Arenas take no lock: the manager calls them under its
// allocation lock.

#include <cstddef>

#include "VMemory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLIM_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(PLIM_ARENA_ASAN)
#define PLIM_ARENA_ASAN 1
#endif

#ifdef PLIM_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace plim {

// Free parts of the arenas are poisoned for AddressSanitizer, so that a use after free of an
// arena block is reported as it is for the C heap. Headers and free-list links stay readable.
inline void PoisonArenaMemory(void* inStart, size_t inSize)
{
#ifdef PLIM_ARENA_ASAN
	if (inSize != 0)
		ASAN_POISON_MEMORY_REGION(inStart, inSize);
#else
	(void)inStart;
	(void)inSize;
#endif
}

inline void UnpoisonArenaMemory(void* inStart, size_t inSize)
{
#ifdef PLIM_ARENA_ASAN
	if (inSize != 0)
		ASAN_UNPOISON_MEMORY_REGION(inStart, inSize);
#else
	(void)inStart;
	(void)inSize;
#endif
}

class VMemCppImpl;
class VMemThreadImpl;

// A region; its header lies at the start of the region's memory and blocks follow it.
struct VMemImplAllocation
{
	VMemCppImpl* fOwner;
	VMemImplAllocation* fNext;
	VMemImplAllocation* fPrevious;
	// The region's size minus 64.
	size_t fCapacity;
	// Bytes handed out so far from the start of the block area.
	size_t fBumpOffset;
	// The size of the last block handed out, 0 at first.
	size_t fLastBlockSize;
	// Handed to VSystem::VirtualFree when the region is given back.
	bool fRelease;

	char* BlockArea() { return reinterpret_cast<char*>(this) + sizeof(VMemImplAllocation); }
};
static_assert(sizeof(VMemImplAllocation) == 56);

// A big block's boundary tag, followed by the user data.
struct VMemImplBlock
{
	VMemImplAllocation* fRegion;
	// In use: the block size with bit 0 = object, bit 1 = force-large; free: minus the size.
	int32 fSizeWord;
	int32 fUnused;
	// The size of the previous block of the region, 0 for the first one.
	int32 fPreviousSize;
	int32 fTag;
};
static_assert(sizeof(VMemImplBlock) == 24);

// A small block's header, followed by the user data.
struct VMemImplSmallBlock
{
	// Minus (the header's offset from its page start, with bit 0 = object).
	int32 fOffsetWord;
	int32 fTag;
};
static_assert(sizeof(VMemImplSmallBlock) == 8);

// A page of small blocks: the user data of a big block allocated with the force-large flag.
class VPageAllocationImpl
{
public:
	static constexpr size_t kHeaderSize = 56;

	void Init(VMemThreadImpl* inOwner, size_t inPageSize, size_t inBlockSize);
	// A block of the page's size (inN is already rounded), or null when the page is full.
	void* Malloc(unsigned long inN, unsigned char inIsObject, int inTag);
	// Puts the block first on the page's free list.
	void Free(VMemImplSmallBlock* inBlock);
	// True when the block lies outside the page's handed-out area or is on its free list.
	bool IsBlockFree(VMemImplSmallBlock* inBlock);
	// The counts against the free list and every block's header pointing back to the page.
	bool Check(void* inUnused);
	// Adds the page's slots to the record; outFull says whether every slot is in use.
	void GetStats(VMemStats& ioStats, bool& outFull);

	VMemThreadImpl* fOwner;
	// Freed blocks; the link to the next one is kept in each block's user data.
	VMemImplSmallBlock* fFreeList;
	VPageAllocationImpl* fNext;
	VPageAllocationImpl* fPrevious;
	size_t fPageSize;
	// The offset of the next never-used block, 56 at first.
	size_t fBumpOffset;
	uint16 fFreeCount;
	uint16 fUsedCount;
	uint16 fCapacity;
	int16 fBlockSize;

	// The page holding a small block, from the offset in its header.
	static VPageAllocationImpl* PageOf(VMemImplSmallBlock* inBlock)
	{
		return reinterpret_cast<VPageAllocationImpl*>(reinterpret_cast<char*>(inBlock) - ((-inBlock->fOffsetWord) & ~1));
	}
};
static_assert(sizeof(VPageAllocationImpl) == VPageAllocationImpl::kHeaderSize);

// The small-block allocator of an arena: one list of pages with free slots per size class.
class VMemThreadImpl
{
public:
	static constexpr int kClassCount = 132;

	explicit VMemThreadImpl(VMemCppImpl* inArena);

	// inN is the request plus the 8-byte header; the user data or null.
	void* Malloc(unsigned long inN, unsigned char inIsObject, int inTag);
	// The class of inN; *outStep (when given) receives the block size it is rounded up to.
	static int GetStepFromSize(unsigned long inN, int* outStep);
	// The page size serving blocks of inBlockSize bytes.
	static size_t PageSizeFor(size_t inBlockSize);

	void MarkPageAsFull(VPageAllocationImpl* inPage);
	void MarkPageAsNotFull(VPageAllocationImpl* inPage);
	void RemovePage(VPageAllocationImpl* inPage);
	bool Check(void* inUnused);

	VMemCppImpl* GetArena() const { return fArena; }
	VPageAllocationImpl* FirstPage(int inClass) const { return fPages[inClass]; }

private:
	friend class VMemCppImpl;
	void _Unlink(VPageAllocationImpl* inPage);

	VMemCppImpl* fArena;
	VPageAllocationImpl* fPages[kClassCount];
};

class VMemCppImpl : public XMemCppImpl
{
public:
	// The largest request an arena can serve.
	static constexpr unsigned long kMaxRequest = 0x7FFFF7FE;
	static constexpr size_t kBlockHeaderSize = sizeof(VMemImplBlock);
	static constexpr size_t kSmallHeaderSize = sizeof(VMemImplSmallBlock);
	static constexpr unsigned long kMaxSmallRequest = 8191;
	static constexpr int kBigClassCount = 1026;
	static constexpr int kHugeClass = 1025;
	// Regions the arena adds by itself are at least this large.
	static constexpr size_t kAutoRegionSize = 20971520;
	// Regions below this size are refused.
	static constexpr unsigned long kMinRegionSize = 65536;

	explicit VMemCppImpl(int inIndex);
	// Frees nothing: regions and pages live as long as the process.
	~VMemCppImpl() override = default;

	void Init(VCppMemMgr* inMgr) override;
	void* Malloc(unsigned long inSize, unsigned char inForceLarge, unsigned char inIsObject, int inTag) override;
	void Free(void* inBlock) override;
	void* Realloc(void* inBlock, unsigned long inSize) override;
	unsigned long GetPtrSize(const void* inBlock) override;
	bool CheckPtr(const void* inBlock) override;
	bool Check(void* inUnused) override;
	bool AddAllocation(unsigned long inSize, const void* inHint, unsigned char inPhysical) override;
	int32 CountAllocations() override;
	void SetAutoAllocationState(bool inAuto) override;
	void GetStats(VMemStats& ioStats, short inArenaIndex) override;
	unsigned long GetTotalAllocation() const override;
	void GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed) override;

	bool AddAlreadyAllocatedMem(void* inMemory, unsigned long inSize, bool inRelease);
	int32 GetAllocationBlockNumber(void* inBlock);
	// Big-block classes: (size + 1023) / 1024 with step 1024 up to 1 MiB, else 1025 with step 0.
	static int GetStepFromSize(unsigned long inSize, int* outStep);
	// size / 1024 up to 1 MiB, else 1025.
	static int GetExactStepFromSize(unsigned long inSize);

	int32 GetIndex() const { return fIndex; }
	bool GetAutoAllocationState() const { return fAutoAllocation; }
	size_t GetUsedTotal() const { return fUsedTotal; }

private:
	friend class VMemThreadImpl;
	friend class VPageAllocationImpl;

	void* _BigMalloc(unsigned long inSize, unsigned char inForceLarge, unsigned char inIsObject, int inTag);
	void _BigFree(VMemImplBlock* inBlock);
	void _SmallFree(VMemImplSmallBlock* inBlock);
	VMemImplBlock* _BumpAllocate(VMemImplAllocation* inRegion, size_t inBlockSize);
	void _PushFree(VMemImplBlock* inBlock, size_t inSize);
	void _Unlink(VMemImplBlock* inBlock);
	void _AddRegion(VMemImplAllocation* inRegion, size_t inSize, bool inRelease);
	void _GiveBack(VMemImplAllocation* inRegion);
	VMemCppImpl* _OwnerOf(const void* inUserData) const;

	VMemThreadImpl fSmallBlocks;
	VCppMemMgr* fMgr = nullptr;
	VMemImplAllocation* fRegions = nullptr;
	VMemImplBlock* fFreeLists[kBigClassCount] = {};
	// One bit per non-empty free list, so that the largest one is found without a scan.
	uint64 fNonEmptyLists[(kBigClassCount + 63) / 64] = {};
	size_t fRegionTotal = 0;
	size_t fUsedTotal = 0;
	int32 fIndex;
	bool fAutoAllocation = false;
};

}  // namespace plim
