/*
 * Hands out memory blocks from large regions and takes them back, merging free neighbours. A small
 * request goes to the first listed page of its size class, which reuses a freed slot or cuts a new
 * one; a bigger request takes a free big block or unused room at the end of a region. On the way
 * back, the word before the user data tells which kind of header precedes it, and that header
 * leads to the page or region and so to the owning arena. Pages and big blocks share the arena's
 * byte counters, so allocation and free must adjust them symmetrically.
 */
#include "VMemCppImpl.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "VSystem.h"

namespace plim {

namespace {

inline void Poison(void* inStart, size_t inSize) { PoisonArenaMemory(inStart, inSize); }
inline void Unpoison(void* inStart, size_t inSize) { UnpoisonArenaMemory(inStart, inSize); }

constexpr size_t kOneMiB = 1048576;
// Capacity is the region size minus 64 while blocks start after the 56-byte header, so the last 8
// bytes of a region stay unused.
constexpr size_t kRegionReserve = 64;
// A free block is split only when the rest is at least this large.
constexpr size_t kMinSplitRest = 8192;
// Big block sizes and small block offsets are multiples of 8, which leaves the low bits of the
// header words free for these flags.
constexpr int32 kObjectFlag = 1;
constexpr int32 kForceLargeFlag = 2;
// Each size plus the 24-byte big-block header is a multiple of 1024 (8168 + 24 = 8192), so
// _BigMalloc adds no rounding to a page.
constexpr size_t kPageSizes[] = {8168, 16360, 65512, 131048};

// The links of a free big block, kept in the first 16 bytes of its user data.
struct FreeLinks
{
	VMemImplBlock* fNext;
	VMemImplBlock* fPrevious;
};

inline char* UserData(VMemImplBlock* inBlock) { return reinterpret_cast<char*>(inBlock) + sizeof(VMemImplBlock); }
inline FreeLinks* LinksOf(VMemImplBlock* inBlock) { return reinterpret_cast<FreeLinks*>(UserData(inBlock)); }
inline VMemImplBlock* BlockAt(char* inAddress) { return reinterpret_cast<VMemImplBlock*>(inAddress); }
inline bool IsFree(const VMemImplBlock* inBlock) { return inBlock->fSizeWord < 0; }
inline size_t SizeOf(const VMemImplBlock* inBlock)
{
	// A free size is widened to 64 bits before it is negated. For a block in use the mask drops
	// both flag bits, so a word of 10243 reads as 10240.
	return inBlock->fSizeWord < 0 ? size_t(-int64(inBlock->fSizeWord)) : size_t(inBlock->fSizeWord & ~3);
}

// The previous-size word of a big block in use is the word before its user data that tells a
// small block from a big one: the manager reads it without the lock when a block is freed,
// while a neighbour's free may rewrite it (never changing its sign). So it is written as an
// atomic word.
inline void SetPreviousSize(VMemImplBlock* inBlock, int32 inSize)
{
	std::atomic_ref<int32>(inBlock->fPreviousSize).store(inSize, std::memory_order_relaxed);
}

// The word right before user data: negative for a small block, the previous size for a big one.
inline int32 MarkWord(const void* inUserData) { return static_cast<const int32*>(inUserData)[-2]; }

inline VMemImplBlock* BigHeader(const void* inUserData)
{
	return reinterpret_cast<VMemImplBlock*>(const_cast<char*>(static_cast<const char*>(inUserData)) -
											sizeof(VMemImplBlock));
}
inline VMemImplSmallBlock* SmallHeader(const void* inUserData)
{
	return reinterpret_cast<VMemImplSmallBlock*>(const_cast<char*>(static_cast<const char*>(inUserData)) -
												 sizeof(VMemImplSmallBlock));
}

// The slot after a free small block's header holds the link to the next free block.
inline VMemImplSmallBlock*& NextFree(VMemImplSmallBlock* inBlock)
{
	// The smallest slot is 16 bytes, just the 8-byte header and this link, so a slot of any class
	// can be listed.
	return *reinterpret_cast<VMemImplSmallBlock**>(inBlock + 1);
}

// Inverse of VMemThreadImpl::GetStepFromSize: class 7 gives 112, class 66 gives 1088 and class 115
// gives 4352. The two must change together, because pages are cut with this size and later listed
// under the class computed back from it.
size_t SmallBlockSize(int inClass)
{
	if (inClass <= 64)
		return size_t(inClass) * 16;
	if (inClass <= 113)
		return size_t(inClass - 65) * 64 + 1024;
	return size_t(inClass - 114) * 256 + 4096;
}

// Counts a block in use as an object (by the type of the virtual table in its first word) or
// by its tag.
void CountUsedBlock(VMemStats& ioStats, const void* inUserData, bool inIsObject, int32 inTag, size_t inSize)
{
	if (inIsObject)
	{
		++ioStats.fNbObjects;
		// The Itanium C++ ABI keeps the type_info pointer just before the address a virtual table
		// pointer refers to. A block flagged as an object must therefore already hold a
		// constructed polymorphic object with that pointer in its first word.
		const void* vtable = *static_cast<const void* const*>(inUserData);
		const std::type_info* type = static_cast<const std::type_info* const*>(vtable)[-1];
		VMemStats::CountAndBytes& row = ioStats.fObjectsByClass[type];
		++row.fCount;
		row.fBytes += inSize;
	}
	else
	{
		VMemStats::CountAndBytes& row = ioStats.fBlocksByTag[inTag];
		++row.fCount;
		row.fBytes += inSize;
	}
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VPageAllocationImpl

void VPageAllocationImpl::Init(VMemThreadImpl* inOwner, size_t inPageSize, size_t inBlockSize)
{
	fOwner = inOwner;
	fFreeList = nullptr;
	fNext = nullptr;
	fPrevious = nullptr;
	fPageSize = inPageSize;
	fBumpOffset = kHeaderSize;
	fFreeCount = 0;
	fUsedCount = 0;
	// Rounds down, so a remainder at the page's end is never handed out: 16-byte blocks give (8168
	// - 56) / 16 = 507 slots, and 8448-byte blocks give 15 in a page of 131048.
	fCapacity = uint16((inPageSize - kHeaderSize) / inBlockSize);
	fBlockSize = int16(inBlockSize);
}

void* VPageAllocationImpl::Malloc(unsigned long inN, unsigned char inIsObject, int inTag)
{
	// Freed slots are reused first, last freed first; the never-used part is cut only when the
	// list is empty.
	VMemImplSmallBlock* block = fFreeList;
	if (block != nullptr)
	{
		fFreeList = NextFree(block);
		--fFreeCount;
	}
	else if (fBumpOffset + inN <= fPageSize)
	{
		block = reinterpret_cast<VMemImplSmallBlock*>(reinterpret_cast<char*>(this) + fBumpOffset);
		fBumpOffset += inN;
	}
	else
	{
		return nullptr;
	}
	Unpoison(block, size_t(fBlockSize));
	const int32 offset = int32(reinterpret_cast<char*>(block) - reinterpret_cast<char*>(this));
	// The offset is at least 56, so the word is always negative, which is what marks a small
	// block. The first slot used for an object stores -57, and PageOf turns that back into 56 by
	// clearing bit 0.
	block->fOffsetWord = -(offset | (inIsObject ? kObjectFlag : 0));
	block->fTag = inTag;
	++fUsedCount;
	// The matching subtraction is in VMemCppImpl::_SmallFree, not in Free below.
	fOwner->GetArena()->fUsedTotal += size_t(fBlockSize);
	return block + 1;
}

void VPageAllocationImpl::Free(VMemImplSmallBlock* inBlock)
{
	NextFree(inBlock) = fFreeList;
	fFreeList = inBlock;
	++fFreeCount;
	--fUsedCount;
	// The header and the link stay readable: the list walks need the link, and IsBlockFree and
	// Check still find the page through the header of a free slot.
	Poison(reinterpret_cast<char*>(inBlock) + 16, size_t(fBlockSize) - 16);
}

// Walks the whole free list, so the cost grows with the number of freed slots in the page.
bool VPageAllocationImpl::IsBlockFree(VMemImplSmallBlock* inBlock)
{
	const char* start = reinterpret_cast<const char*>(this);
	const char* address = reinterpret_cast<const char*>(inBlock);
	if (address < start + kHeaderSize || address >= start + fBumpOffset)
		return true;
	for (VMemImplSmallBlock* free = fFreeList; free != nullptr; free = NextFree(free))
	{
		if (free == inBlock)
			return true;
	}
	return false;
}

bool VPageAllocationImpl::Check(void*)
{
	if (fBlockSize <= 0 || fBumpOffset < kHeaderSize || fBumpOffset > fPageSize)
		return false;
	// Each slot cut so far is either in use or on the free list, so both counts must add up to
	// this number.
	const size_t handedOut = (fBumpOffset - kHeaderSize) / size_t(fBlockSize);
	if (size_t(fFreeCount) + size_t(fUsedCount) != handedOut || fCapacity != (fPageSize - kHeaderSize) / size_t(fBlockSize))
		return false;
	size_t onList = 0;
	char* start = reinterpret_cast<char*>(this);
	for (VMemImplSmallBlock* free = fFreeList; free != nullptr; free = NextFree(free))
	{
		char* address = reinterpret_cast<char*>(free);
		// An address must fall on a slot boundary. Counting against handedOut also ends the walk
		// when the list has become a loop.
		if (address < start + kHeaderSize || address >= start + fBumpOffset ||
			(address - start - kHeaderSize) % fBlockSize != 0 || ++onList > handedOut)
			return false;
	}
	if (onList != fFreeCount)
		return false;
	for (size_t offset = kHeaderSize; offset < fBumpOffset; offset += size_t(fBlockSize))
	{
		auto* block = reinterpret_cast<VMemImplSmallBlock*>(start + offset);
		if (block->fOffsetWord >= 0 || PageOf(block) != this)
			return false;
	}
	return true;
}

void VPageAllocationImpl::GetStats(VMemStats& ioStats, bool& outFull)
{
	const size_t blockSize = size_t(fBlockSize);
	outFull = fUsedCount == fCapacity;
	VMemStats::UsedAndFree& row = ioStats.fSmallBlocks[blockSize];
	row.fUsed += fUsedCount;
	// Includes slots that were never cut, whereas the block counters below cover only slots handed
	// out at least once.
	row.fFree += fCapacity - fUsedCount;

	char* start = reinterpret_cast<char*>(this);
	const size_t slots = (fBumpOffset - kHeaderSize) / blockSize;
	// Marks the free slots in one pass over the list, so that the loop below need not search the
	// list for each slot.
	std::vector<bool> free(slots, false);
	for (VMemImplSmallBlock* block = fFreeList; block != nullptr; block = NextFree(block))
		free[size_t(reinterpret_cast<char*>(block) - start - kHeaderSize) / blockSize] = true;
	for (size_t i = 0; i < slots; ++i)
	{
		++ioStats.fNbSmallBlocks;
		auto* block = reinterpret_cast<VMemImplSmallBlock*>(start + kHeaderSize + i * blockSize);
		if (free[i])
		{
			++ioStats.fNbFreeSmallBlocks;
			ioStats.fBiggestFreeBlock = std::max(ioStats.fBiggestFreeBlock, blockSize);
			continue;
		}
		++ioStats.fNbUsedSmallBlocks;
		// VMemCppImpl::GetStats has already entered the page's full slot capacity as free, so each
		// slot in use is moved from free to used here.
		ioStats.fFreeMem -= blockSize;
		ioStats.fUsedMem += blockSize;
		CountUsedBlock(ioStats, block + 1, ((-block->fOffsetWord) & kObjectFlag) != 0, block->fTag, blockSize);
	}
}

// ---------------------------------------------------------------------------------------------
// VMemThreadImpl

VMemThreadImpl::VMemThreadImpl(VMemCppImpl* inArena) : fArena(inArena), fPages{} {}

// Rounds up in steps of 16 to 1024, of 64 to 4096 and of 256 above. For example 108 gives class 7
// (112 bytes), 1025 gives 64 / 64 + 65 = 66 (1088 bytes), and the largest small request, 8191 + 8
// = 8199, gives 17 + 114 = 131, the last class. Zero is served as class 1.
int VMemThreadImpl::GetStepFromSize(unsigned long inN, int* outStep)
{
	int step = 16;
	int cls = 0;
	if (inN <= 1024)
	{
		cls = int((inN + 15) / 16);
		if (cls == 0)
			cls = 1;
	}
	else if (inN <= 4096)
	{
		cls = int((inN - 961) / 64 + 65);
		step = 64;
	}
	else
	{
		cls = int((inN - 3841) / 256 + 114);
		step = 256;
	}
	if (outStep != nullptr)
		*outStep = step;
	return cls;
}

// Larger blocks get larger pages, so that even the biggest block of each range has at least 15
// slots in its page.
size_t VMemThreadImpl::PageSizeFor(size_t inBlockSize)
{
	if (inBlockSize <= 255)
		return kPageSizes[0];
	if (inBlockSize <= 1023)
		return kPageSizes[1];
	if (inBlockSize <= 4095)
		return kPageSizes[2];
	return kPageSizes[3];
}

void* VMemThreadImpl::Malloc(unsigned long inN, unsigned char inIsObject, int inTag)
{
	const int cls = GetStepFromSize(inN, nullptr);
	const size_t blockSize = SmallBlockSize(cls);
	// Only pages with a free slot are listed, so the head can serve the request at once and null
	// means that a new page is needed.
	VPageAllocationImpl* page = fPages[cls];
	if (page == nullptr)
	{
		const size_t pageSize = PageSizeFor(blockSize);
		// The force-large argument sets the flag by which Check and GetStats recognise a page
		// among the big blocks.
		void* memory = fArena->_BigMalloc(pageSize, 1, inIsObject, 0);
		if (memory == nullptr)
			return nullptr;
		page = static_cast<VPageAllocationImpl*>(memory);
		page->Init(this, pageSize, blockSize);
		// The big block counted the whole page as used: only its small blocks in use count.
		fArena->fUsedTotal -= size_t(page->fCapacity) * blockSize;
		// For 16-byte blocks the arena has now counted 8192 - 507 * 16 = 80 bytes, the page's
		// overhead; each slot adds its 16 bytes when it is handed out.
		MarkPageAsNotFull(page);
	}
	void* block = page->Malloc(blockSize, inIsObject, inTag);
	// A full page leaves the list and is reached again only through the headers of its blocks,
	// when one of them is freed.
	if (page->fUsedCount == page->fCapacity)
		MarkPageAsFull(page);
	return block;
}

void VMemThreadImpl::_Unlink(VPageAllocationImpl* inPage)
{
	// A page with no predecessor is either the head of its class or on no list. The comparison
	// with the head keeps the unlinking of an unlisted page from damaging the list.
	const int cls = GetStepFromSize(size_t(inPage->fBlockSize), nullptr);
	if (inPage->fPrevious != nullptr)
		inPage->fPrevious->fNext = inPage->fNext;
	else if (fPages[cls] == inPage)
		fPages[cls] = inPage->fNext;
	else
		return;	 // not listed
	if (inPage->fNext != nullptr)
		inPage->fNext->fPrevious = inPage->fPrevious;
	inPage->fNext = nullptr;
	inPage->fPrevious = nullptr;
}

void VMemThreadImpl::MarkPageAsFull(VPageAllocationImpl* inPage) { _Unlink(inPage); }

void VMemThreadImpl::MarkPageAsNotFull(VPageAllocationImpl* inPage)
{
	// The page goes to the front, so it serves the next request of its class. It must not be
	// listed already, since its links are overwritten.
	const int cls = GetStepFromSize(size_t(inPage->fBlockSize), nullptr);
	inPage->fPrevious = nullptr;
	inPage->fNext = fPages[cls];
	if (fPages[cls] != nullptr)
		fPages[cls]->fPrevious = inPage;
	fPages[cls] = inPage;
}

void VMemThreadImpl::RemovePage(VPageAllocationImpl* inPage) { _Unlink(inPage); }

// Sees only the listed pages, which must have a free slot; full pages are checked by the region
// walk in VMemCppImpl::Check.
bool VMemThreadImpl::Check(void* inUnused)
{
	for (int cls = 0; cls < kClassCount; ++cls)
	{
		VPageAllocationImpl* previous = nullptr;
		for (VPageAllocationImpl* page = fPages[cls]; page != nullptr; page = page->fNext)
		{
			if (page->fOwner != this || page->fPrevious != previous || page->fUsedCount >= page->fCapacity ||
				size_t(page->fBlockSize) != SmallBlockSize(cls) || !page->Check(inUnused))
				return false;
			previous = page;
		}
	}
	return true;
}

// ---------------------------------------------------------------------------------------------
// VMemCppImpl

VMemCppImpl::VMemCppImpl(int inIndex) : fSmallBlocks(this), fIndex(inIndex) {}

void VMemCppImpl::Init(VCppMemMgr* inMgr) { fMgr = inMgr; }

int VMemCppImpl::GetStepFromSize(unsigned long inSize, int* outStep)
{
	if (inSize <= kOneMiB)
	{
		if (outStep != nullptr)
			*outStep = 1024;
		return int((inSize + 1023) / 1024);
	}
	if (outStep != nullptr)
		*outStep = 0;
	return kHugeClass;
}

// Rounds down, unlike GetStepFromSize: a free block of 11000 bytes goes to class 10. A block on
// list c thus has at least c * 1024 bytes, so the head of a list fits a request of that class
// without a size check.
int VMemCppImpl::GetExactStepFromSize(unsigned long inSize)
{
	return inSize <= kOneMiB ? int(inSize / 1024) : kHugeClass;
}

void* VMemCppImpl::Malloc(unsigned long inSize, unsigned char inForceLarge, unsigned char inIsObject, int inTag)
{
	if (inSize <= kMaxSmallRequest && inForceLarge == 0)
		return fSmallBlocks.Malloc(inSize + kSmallHeaderSize, inIsObject, inTag);
	return _BigMalloc(inSize, inForceLarge, inIsObject, inTag);
}

// The caller must have checked that the room is there, and still has to fill in the size word and
// the tag. The first block of a region gets a previous size of 0, which stops the backward merge
// in _BigFree.
VMemImplBlock* VMemCppImpl::_BumpAllocate(VMemImplAllocation* inRegion, size_t inBlockSize)
{
	VMemImplBlock* block = BlockAt(inRegion->BlockArea() + inRegion->fBumpOffset);
	Unpoison(block, inBlockSize);
	block->fRegion = inRegion;
	block->fUnused = 0;
	SetPreviousSize(block, int32(inRegion->fLastBlockSize));
	inRegion->fLastBlockSize = inBlockSize;
	inRegion->fBumpOffset += inBlockSize;
	return block;
}

// Tries in turn a free block of the request's own class, never-used room in a region, a free block
// of a larger class and, if automatic allocation is on, a new region. Returns null when they all
// fail.
void* VMemCppImpl::_BigMalloc(unsigned long inSize, unsigned char inForceLarge, unsigned char inIsObject, int inTag)
{
	// Even the largest request, with header and rounding, still fits the signed 32-bit size word.
	if (inSize > kMaxRequest)
		return nullptr;
	const size_t needed = size_t(inSize) + kBlockHeaderSize;
	size_t blockSize = 0;
	int cls = 0;
	if (needed < kOneMiB + 1)
	{
		// A request of 10000 needs 10024 bytes and becomes a block of 10240, class 10.
		blockSize = (needed + 1023) & ~size_t(1023);
		cls = int(blockSize / 1024);
	}
	else
	{
		blockSize = (needed + 7) & ~size_t(7);
		cls = kHugeClass;
	}

	// A free block of the class (best fit among the huge ones).
	VMemImplBlock* found = nullptr;
	if (cls == kHugeClass)
	{
		// The huge list is unsorted, so the walk goes on to its end unless a block of exactly the
		// right size turns up.
		size_t bestSize = 0;
		for (VMemImplBlock* block = fFreeLists[kHugeClass]; block != nullptr; block = LinksOf(block)->fNext)
		{
			const size_t size = SizeOf(block);
			if (size == blockSize)
			{
				found = block;
				break;
			}
			if (size > blockSize && (found == nullptr || size < bestSize))
			{
				found = block;
				bestSize = size;
			}
		}
	}
	else
	{
		found = fFreeLists[cls];
	}

	VMemImplBlock* block = nullptr;
	if (found == nullptr)
	{
		// Never-used room at the end of a region, newest region first.
		for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
		{
			if (region->fCapacity - region->fBumpOffset >= blockSize)
			{
				block = _BumpAllocate(region, blockSize);
				break;
			}
		}
	}
	// A huge request has already searched the only list that could hold a block large enough for
	// it.
	if (found == nullptr && block == nullptr && cls < kHugeClass)
	{
		// The first block of the largest class that has one.
		for (int word = kHugeClass / 64; word >= 0 && found == nullptr; --word)
		{
			// The zero test is also needed because __builtin_clzll is undefined for 0.
			if (fNonEmptyLists[word] == 0)
				continue;
			// The highest set bit is the largest non-empty class: word 16 with only bit 1 set
			// gives 1024 + 63 - 62 = 1025. If that class is not above the request's, no lower word
			// can help, so the loop ends either way.
			const int c = word * 64 + 63 - __builtin_clzll(fNonEmptyLists[word]);
			if (c > cls)
				found = fFreeLists[c];
			break;
		}
	}
	if (found == nullptr && block == nullptr)
	{
		// The extra 1088 bytes cover the 64 that a region keeps back, so the new region is sure to
		// hold the block.
		if (!fAutoAllocation ||
			!AddAllocation(std::max<unsigned long>(blockSize + 1088, kAutoRegionSize), nullptr, 0))
			return nullptr;
		// AddAllocation puts the new region at the head of the list, so fRegions is the one just
		// added.
		block = _BumpAllocate(fRegions, blockSize);
	}

	if (found != nullptr)
	{
		// Must come before the header or user data is rewritten: the class is computed from the
		// size word and the links lie in the user data.
		_Unlink(found);
		const size_t freeSize = SizeOf(found);
		Unpoison(found, freeSize);
		block = found;
		// With 10240 bytes needed, a free block of 20480 is split and leaves 10240, while one of
		// 16384 would leave only 6144 and is handed out whole.
		if (freeSize - blockSize >= kMinSplitRest)
		{
			VMemImplAllocation* region = found->fRegion;
			VMemImplBlock* rest = BlockAt(reinterpret_cast<char*>(found) + blockSize);
			const size_t restSize = freeSize - blockSize;
			rest->fRegion = region;
			rest->fUnused = 0;
			SetPreviousSize(rest, int32(blockSize));
			// Whatever follows the rest must now record the rest's size as its previous size: the
			// next block's header, or the region when the rest is its last block.
			char* restEnd = reinterpret_cast<char*>(rest) + restSize;
			if (restEnd == region->BlockArea() + region->fBumpOffset)
				region->fLastBlockSize = restSize;
			else
				SetPreviousSize(BlockAt(restEnd), int32(restSize));
			_PushFree(rest, restSize);
		}
		else
		{
			// The extra bytes belong to the block, so its size word and the used total must
			// include them, or the walk from block to block would go astray.
			blockSize = freeSize;
		}
	}

	block->fSizeWord = int32(blockSize) | (inIsObject ? kObjectFlag : 0) | (inForceLarge ? kForceLargeFlag : 0);
	block->fTag = inTag;
	fUsedTotal += blockSize;
	return UserData(block);
}

void VMemCppImpl::_PushFree(VMemImplBlock* inBlock, size_t inSize)
{
	// The minus sign alone marks the block free. The region pointer and previous size are left as
	// they are, so the caller must have set them.
	inBlock->fSizeWord = -int32(inSize);
	const int cls = GetExactStepFromSize(inSize);
	FreeLinks* links = LinksOf(inBlock);
	links->fPrevious = nullptr;
	links->fNext = fFreeLists[cls];
	if (links->fNext != nullptr)
		LinksOf(links->fNext)->fPrevious = inBlock;
	fFreeLists[cls] = inBlock;
	fNonEmptyLists[cls / 64] |= uint64(1) << (cls % 64);
	// Leaves the header and both links readable, 40 bytes in all.
	Poison(UserData(inBlock) + sizeof(FreeLinks), inSize - kBlockHeaderSize - sizeof(FreeLinks));
}

void VMemCppImpl::_Unlink(VMemImplBlock* inBlock)
{
	// The size word must still hold the size under which the block was listed, so callers unlink a
	// neighbour before merging it. The word itself is not changed, and its size can be read
	// afterwards.
	const int cls = GetExactStepFromSize(SizeOf(inBlock));
	FreeLinks* links = LinksOf(inBlock);
	if (links->fPrevious != nullptr)
		LinksOf(links->fPrevious)->fNext = links->fNext;
	else
		fFreeLists[cls] = links->fNext;
	if (links->fNext != nullptr)
		LinksOf(links->fNext)->fPrevious = links->fPrevious;
	if (fFreeLists[cls] == nullptr)
		fNonEmptyLists[cls / 64] &= ~(uint64(1) << (cls % 64));
}

VMemCppImpl* VMemCppImpl::_OwnerOf(const void* inUserData) const
{
	// The header alone decides, so the arena that is asked need not be the owner.
	if (MarkWord(inUserData) < 0)
		return VPageAllocationImpl::PageOf(SmallHeader(inUserData))->fOwner->fArena;
	VMemImplAllocation* region = BigHeader(inUserData)->fRegion;
	return region != nullptr ? region->fOwner : nullptr;
}

void VMemCppImpl::Free(void* inBlock)
{
	if (inBlock == nullptr)
		return;
	VMemCppImpl* owner = _OwnerOf(inBlock);
	if (owner == nullptr)
		return;	 // a big block without region
	if (MarkWord(inBlock) < 0)
		owner->_SmallFree(SmallHeader(inBlock));
	else
		owner->_BigFree(BigHeader(inBlock));
}

void VMemCppImpl::_SmallFree(VMemImplSmallBlock* inBlock)
{
	VPageAllocationImpl* page = VPageAllocationImpl::PageOf(inBlock);
	const size_t blockSize = size_t(page->fBlockSize);
	// Has to be read before the slot is freed, because Free lowers the used count.
	const bool wasFull = page->fUsedCount == page->fCapacity;
	page->Free(inBlock);
	fUsedTotal -= blockSize;
	if (page->fUsedCount == 0)
	{
		// The page must leave its list before its memory is freed: _BigFree writes free links over
		// the page header or may give the whole region back. For the same reason the page is not
		// touched after that call.
		fSmallBlocks.RemovePage(page);
		// Undoes the subtraction made when the page was created, so that _BigFree can take off the
		// full size of the big block.
		fUsedTotal += size_t(page->fCapacity) * blockSize;
		_BigFree(BigHeader(page));
		return;
	}
	if (wasFull)
		fSmallBlocks.MarkPageAsNotFull(page);
}

void VMemCppImpl::_BigFree(VMemImplBlock* inBlock)
{
	VMemImplBlock* block = inBlock;
	size_t size = SizeOf(block);
	// Done before any merging, since free neighbours are not part of the used total.
	fUsedTotal -= size;
	VMemImplAllocation* region = block->fRegion;
	char* area = region->BlockArea();

	if (block->fPreviousSize != 0)
	{
		VMemImplBlock* previous = BlockAt(reinterpret_cast<char*>(block) - block->fPreviousSize);
		// The merged size has to fit the signed 32-bit size word, so neighbours that would exceed
		// it together stay separate.
		if (IsFree(previous) && size + SizeOf(previous) <= size_t(INT_MAX))
		{
			_Unlink(previous);
			size += SizeOf(previous);
			block = previous;
		}
	}

	char* end = reinterpret_cast<char*>(block) + size;
	char* bumpEnd = area + region->fBumpOffset;
	if (end == bumpEnd)
	{
		// The tail goes back to the never-used room, with every free block before it.
		region->fBumpOffset = size_t(reinterpret_cast<char*>(block) - area);
		// If the previous block was merged, block now points to it, so this is the size of the
		// block before the merged pair.
		region->fLastBlockSize = size_t(block->fPreviousSize);
		while (region->fLastBlockSize != 0)
		{
			// Free blocks can still lie here if the size limit kept them apart. The loop stops at
			// a block in use or at the region's start, where the previous size is 0.
			VMemImplBlock* previous = BlockAt(area + region->fBumpOffset - region->fLastBlockSize);
			if (!IsFree(previous))
				break;
			_Unlink(previous);
			region->fBumpOffset -= region->fLastBlockSize;
			region->fLastBlockSize = size_t(previous->fPreviousSize);
		}
		// Covers the headers of the returned blocks too, so it has to come after the loop that
		// reads them.
		Poison(area + region->fBumpOffset, size_t(bumpEnd - area) - region->fBumpOffset);
		// While automatic allocation is off, an empty region stays listed and is filled again from
		// its start.
		if (fAutoAllocation && region->fBumpOffset == 0)
			_GiveBack(region);
		return;
	}

	// The block does not end at the bump offset, so a valid header follows.
	VMemImplBlock* next = BlockAt(end);
	if (IsFree(next) && size + SizeOf(next) <= size_t(INT_MAX))
	{
		_Unlink(next);
		size += SizeOf(next);
		end = reinterpret_cast<char*>(block) + size;
	}
	// Keeps the boundary tags matching: the block after the merged one, or the region itself, must
	// record the new size, or a later backward merge would start at a wrong address.
	if (end != bumpEnd)
		SetPreviousSize(BlockAt(end), int32(size));
	else
		region->fLastBlockSize = size;
	_PushFree(block, size);
}

// Moves the data to a new block even when the size shrinks. If that allocation fails, the old
// block stays valid and still belongs to the caller. The tag is kept, but the new block is not
// flagged as an object.
void* VMemCppImpl::Realloc(void* inBlock, unsigned long inSize)
{
	if (inBlock == nullptr)
		return Malloc(inSize, 0, 0, 0);
	// Both kinds of header end with the tag, so it can be read without knowing which one this is.
	const int32 tag = static_cast<const int32*>(inBlock)[-1];
	void* block = Malloc(inSize, 0, 0, tag);
	if (block == nullptr)
		return nullptr;
	// GetPtrSize gives the usable size, which may exceed the original request, so the smaller of
	// the two bounds the copy.
	std::memcpy(block, inBlock, std::min<unsigned long>(GetPtrSize(inBlock), inSize));
	Free(inBlock);
	return block;
}

// Returns the usable size after rounding, not the size asked for: a request of 100 gives 112 - 8 =
// 104, and one of 10000 gives 10240 - 24 = 10216.
unsigned long VMemCppImpl::GetPtrSize(const void* inBlock)
{
	if (inBlock == nullptr)
		return 0;
	if (MarkWord(inBlock) < 0)
		return size_t(VPageAllocationImpl::PageOf(SmallHeader(inBlock))->fBlockSize) - kSmallHeaderSize;
	return SizeOf(BigHeader(inBlock)) - kBlockHeaderSize;
}

// Reads the words in front of the pointer, so they must be readable memory.
bool VMemCppImpl::CheckPtr(const void* inBlock)
{
	if (inBlock == nullptr)
		return false;
	if (MarkWord(inBlock) < 0)
	{
		VMemImplSmallBlock* block = SmallHeader(inBlock);
		return !VPageAllocationImpl::PageOf(block)->IsBlockFree(block);
	}
	const VMemImplBlock* block = BigHeader(inBlock);
	return block->fRegion != nullptr && !IsFree(block);
}

bool VMemCppImpl::Check(void* inUnused)
{
	// Walks each region block by block; the sizes must fill the area up to the bump offset
	// exactly, and each previous size must match the block before.
	for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
	{
		if (region->fOwner != this || region->fBumpOffset > region->fCapacity)
			return false;
		char* area = region->BlockArea();
		size_t offset = 0;
		size_t previousSize = 0;
		while (offset < region->fBumpOffset)
		{
			VMemImplBlock* block = BlockAt(area + offset);
			const size_t size = SizeOf(block);
			// The lower bound on the size also keeps the walk moving, since a size of 0 would
			// never advance it.
			if (block->fRegion != region || size < kBlockHeaderSize || size % 8 != 0 ||
				size_t(block->fPreviousSize) != previousSize || offset + size > region->fBumpOffset)
				return false;
			if (!IsFree(block) && (block->fSizeWord & kForceLargeFlag) != 0)
			{
				auto* page = reinterpret_cast<VPageAllocationImpl*>(UserData(block));
				if (page->fOwner != &fSmallBlocks || !page->Check(inUnused))
					return false;
			}
			previousSize = size;
			offset += size;
		}
		if (offset != region->fBumpOffset || previousSize != region->fLastBlockSize)
			return false;
	}
	for (int cls = 0; cls < kBigClassCount; ++cls)
	{
		// _BigMalloc finds larger blocks through these bits alone, so a bit must be set exactly
		// when its list has a block.
		if (((fNonEmptyLists[cls / 64] >> (cls % 64)) & 1) != (fFreeLists[cls] != nullptr ? 1u : 0u))
			return false;
		for (VMemImplBlock* block = fFreeLists[cls]; block != nullptr; block = LinksOf(block)->fNext)
		{
			if (!IsFree(block) || GetExactStepFromSize(SizeOf(block)) != cls || block->fRegion->fOwner != this)
				return false;
		}
	}
	return fSmallBlocks.Check(inUnused);
}

void VMemCppImpl::_AddRegion(VMemImplAllocation* inRegion, size_t inSize, bool inRelease)
{
	inRegion->fOwner = this;
	inRegion->fPrevious = nullptr;
	inRegion->fNext = fRegions;
	if (fRegions != nullptr)
		fRegions->fPrevious = inRegion;
	fRegions = inRegion;
	// A region of 65536 bytes gets a capacity of 65472. _GiveBack adds the 64 back to find the
	// size to release.
	inRegion->fCapacity = inSize - kRegionReserve;
	inRegion->fBumpOffset = 0;
	inRegion->fLastBlockSize = 0;
	inRegion->fRelease = inRelease;
	fRegionTotal += inSize;
}

void VMemCppImpl::_GiveBack(VMemImplAllocation* inRegion)
{
	if (inRegion->fPrevious != nullptr)
		inRegion->fPrevious->fNext = inRegion->fNext;
	else
		fRegions = inRegion->fNext;
	if (inRegion->fNext != nullptr)
		inRegion->fNext->fPrevious = inRegion->fPrevious;
	const size_t size = inRegion->fCapacity + kRegionReserve;
	fRegionTotal -= size;
	// Lifts the poison from the whole range first, so that later use of the same addresses is not
	// reported.
	Unpoison(inRegion, size);
	VSystem::VirtualFree(inRegion, size, inRegion->fRelease);
}

bool VMemCppImpl::AddAllocation(unsigned long inSize, const void* inHint, unsigned char inPhysical)
{
	if (inSize < kMinRegionSize)
		return false;
	void* memory = nullptr;
	bool release = false;
	if (inPhysical != 0)
		memory = VSystem::VirtualAllocPhysicalMemory(inSize, inHint, &release);
	else
		memory = VSystem::VirtualAlloc(inSize, inHint);
	if (memory == nullptr)
		return false;
	// The region header is written into the memory itself, and release stays false for memory from
	// VirtualAlloc.
	_AddRegion(static_cast<VMemImplAllocation*>(memory), inSize, release);
	return true;
}

bool VMemCppImpl::AddAlreadyAllocatedMem(void* inMemory, unsigned long inSize, bool inRelease)
{
	if (inMemory == nullptr || inSize < kMinRegionSize)
		return false;
	_AddRegion(static_cast<VMemImplAllocation*>(inMemory), inSize, inRelease);
	return true;
}

int32 VMemCppImpl::CountAllocations()
{
	int32 count = 0;
	for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
		++count;
	return count;
}

void VMemCppImpl::SetAutoAllocationState(bool inAuto) { fAutoAllocation = inAuto; }

unsigned long VMemCppImpl::GetTotalAllocation() const { return fRegionTotal; }

void VMemCppImpl::GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed)
{
	outAllocated = fRegionTotal;
	// Used bytes include block headers, rounding and page overhead, so they exceed what callers
	// asked for.
	outUsed = fUsedTotal;
}

int32 VMemCppImpl::GetAllocationBlockNumber(void* inBlock)
{
	if (inBlock == nullptr)
		return fIndex;
	VMemCppImpl* owner = _OwnerOf(inBlock);
	return owner != nullptr ? owner->fIndex : fIndex;
}

void VMemCppImpl::GetStats(VMemStats& ioStats, short)
{
	// Adds to the record instead of resetting it, so the results of several arenas can be gathered
	// in one. Room beyond the bump offset is not counted.
	for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
	{
		char* area = region->BlockArea();
		for (size_t offset = 0; offset < region->fBumpOffset;)
		{
			VMemImplBlock* block = BlockAt(area + offset);
			const size_t size = SizeOf(block);
			// Advanced here because the branches below leave the loop body early.
			offset += size;
			++ioStats.fNbBigBlocks;
			ioStats.fBiggestBlock = std::max(ioStats.fBiggestBlock, size);
			if (IsFree(block))
			{
				++ioStats.fNbFreeBigBlocks;
				ioStats.fFreeMem += size;
				ioStats.fBiggestFreeBlock = std::max(ioStats.fBiggestFreeBlock, size);
				++ioStats.fOtherBigBlocks[size].fFree;
				continue;
			}
			++ioStats.fNbUsedBigBlocks;
			ioStats.fUsedMem += size;
			if ((block->fSizeWord & kForceLargeFlag) != 0)
			{
				auto* page = reinterpret_cast<VPageAllocationImpl*>(UserData(block));
				++ioStats.fNbPages;
				// Enters the page's slots as free; page->GetStats then moves those in use back.
				// For a page of 16-byte slots in an 8192-byte block, 80 bytes of overhead stay
				// counted as used.
				const size_t slots = size_t(page->fCapacity) * size_t(page->fBlockSize);
				ioStats.fUsedMem -= slots;
				ioStats.fFreeMem += slots;
				bool full = false;
				page->GetStats(ioStats, full);
				VMemStats::FullAndPartial& row = ioStats.fAllocationPages[page->fPageSize];
				if (full)
					++row.fFull;
				else
					++row.fPartial;
				continue;
			}
			++ioStats.fOtherBigBlocks[size].fUsed;
			CountUsedBlock(ioStats, UserData(block), (block->fSizeWord & kObjectFlag) != 0, block->fTag, size);
		}
	}
}

}  // namespace plim
