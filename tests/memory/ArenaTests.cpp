/*
 * Exercises the arena allocator by calling it and then reading the headers it leaves in front of
 * its blocks. Small requests are cut from pages, and those pages are themselves big blocks of a
 * region, so most cases follow one path: request, header, page or region, then free. The fixture
 * gives a case a fresh arena with one fixed region, while the plain cases build their own arenas
 * to try missing or automatically added regions. Expected sizes follow from the header sizes (8
 * bytes small, 24 big, 56 per page) and the rounding of the class.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "VMemCppImpl.h"
#include "VMemory.h"
#include "ArenaTestSupport.h"

using namespace plim;
using memorytest::kMemb;

namespace {

const int kTest = int(FourCC("test"));

// An arena over one region of 1 MiB (plus its header reserve), adding nothing by itself.
struct ArenaFixture : ::testing::Test
{
	// The 64 bytes on top leave a full 1048576 for blocks: the big-block test asks for 1048552,
	// which with its 24-byte header takes exactly that.
	static constexpr unsigned long kRegionSize = 1048576 + 64;
	VMemCppImpl fArena{0};

	void SetUp() override { ASSERT_TRUE(fArena.AddAllocation(kRegionSize, nullptr, 0)); }

	// Reports a null block without stopping, since gtest's ASSERT macros cannot be used in a
	// function that returns a value. Callers that go on to read the header must check for null
	// themselves.
	void* Alloc(unsigned long inSize, int inTag = kTest)
	{
		void* block = fArena.Malloc(inSize, 0, 0, inTag);
		EXPECT_NE(block, nullptr) << inSize;
		return block;
	}
	// Meaningful only for a block known to be big; a small block has just 8 bytes of header, so
	// this would land in its neighbour or its page header.
	static VMemImplBlock* BigHeaderOf(void* inBlock)
	{
		return reinterpret_cast<VMemImplBlock*>(static_cast<char*>(inBlock) - 24);
	}
	static VMemImplSmallBlock* SmallHeaderOf(void* inBlock)
	{
		return reinterpret_cast<VMemImplSmallBlock*>(static_cast<char*>(inBlock) - 8);
	}
	VMemStats Stats()
	{
		VMemStats stats;
		fArena.GetStats(stats, 0);
		return stats;
	}
};

TEST(ArenaClasses, SmallClassesStepsAndBigClasses)
{
	struct Case
	{
		unsigned long n;
		int cls;
		int step;
	};
	// Steps are 16 up to 1024, 64 up to 4096, then 256. The first class after each change skips a
	// number: 1025 gives 65 + 1 = 66 and 4097 gives 114 + 1 = 115. The last size, 8199, is a
	// request of 8191 plus its 8-byte header.
	const Case small[] = {{9, 1, 16},	  {16, 1, 16},	  {17, 2, 16},	   {1024, 64, 16},	{1025, 66, 64},
						  {1088, 66, 64}, {1089, 67, 64}, {4096, 113, 64}, {4097, 115, 256}, {8199, 131, 256}};
	for (const Case& c : small)
	{
		int step = 0;
		EXPECT_EQ(VMemThreadImpl::GetStepFromSize(c.n, &step), c.cls) << c.n;
		EXPECT_EQ(step, c.step) << c.n;
	}
	// Rounds up to whole KiB: 10000 / 1024 = 9.8 gives class 10. Sizes above 1 MiB share class
	// 1025, which has no step.
	int step = -1;
	EXPECT_EQ(VMemCppImpl::GetStepFromSize(10000, &step), 10);
	EXPECT_EQ(step, 1024);
	EXPECT_EQ(VMemCppImpl::GetStepFromSize(1048576, &step), 1024);
	EXPECT_EQ(VMemCppImpl::GetStepFromSize(1048577, &step), 1025);
	EXPECT_EQ(step, 0);
	// The exact variant rounds down instead: 10239 is one byte short of 10 KiB and stays in class
	// 9.
	EXPECT_EQ(VMemCppImpl::GetExactStepFromSize(10239), 9);
	EXPECT_EQ(VMemCppImpl::GetExactStepFromSize(1048576), 1024);
	EXPECT_EQ(VMemCppImpl::GetExactStepFromSize(1048577), 1025);
}

TEST_F(ArenaFixture, SmallRequestsTakeBlocksOfTheirClassFromPages)
{
	struct Case
	{
		unsigned long request;
		size_t blockSize;
		size_t pageSize;
	};
	// A block size is the request plus 8, rounded up to its class: 1016 + 8 = 1024 fits exactly,
	// while 1017 + 8 = 1025 moves on to 1088. A request of 0 still gets a 16-byte block.
	const Case cases[] = {{0, 16, 8168},	   {1, 16, 8168},		 {8, 16, 8168},		   {9, 32, 8168},
						  {240, 256, 16360},	 {1000, 1008, 16360}, {1016, 1024, 65512}, {1017, 1088, 65512},
						  {4080, 4096, 131048}, {4089, 4352, 131048}, {8191, 8448, 131048}};
	for (const Case& c : cases)
	{
		void* block = Alloc(c.request, kMemb);
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(fArena.GetPtrSize(block), c.blockSize - 8) << c.request;
		VMemImplSmallBlock* header = SmallHeaderOf(block);
		// The negative word marks a small block and gives its distance from the page start, so the
		// page lookup below makes sense only if this holds.
		ASSERT_LT(header->fOffsetWord, 0);
		EXPECT_EQ(header->fTag, kMemb);
		VPageAllocationImpl* page = VPageAllocationImpl::PageOf(header);
		EXPECT_EQ(page->fPageSize, c.pageSize) << c.request;
		EXPECT_EQ(size_t(page->fBlockSize), c.blockSize);
		EXPECT_EQ(page->fCapacity, (c.pageSize - 56) / c.blockSize);
		// The page is a force-large big block of 8, 16, 64 or 128 KiB.
		VMemImplBlock* pageBlock = BigHeaderOf(page);
		// Block sizes are multiples of 8, which leaves the low bits of the size word for flags:
		// the smallest page reads 8168 + 24 = 8192, plus 2 for force-large.
		EXPECT_EQ(pageBlock->fSizeWord, int32(c.pageSize + 24) | 2) << c.request;
		EXPECT_EQ(pageBlock->fTag, 0);
		fArena.Free(block);
	}
	EXPECT_TRUE(fArena.Check(nullptr));
}

TEST_F(ArenaFixture, OneByteBlocksFillA507BlockPageThenANewPage)
{
	std::vector<void*> blocks;
	for (int i = 0; i < 508; ++i)
		blocks.push_back(Alloc(1));
	VPageAllocationImpl* first = VPageAllocationImpl::PageOf(SmallHeaderOf(blocks[0]));
	// The page has 8168 - 56 = 8112 bytes left for blocks, and 8112 / 16 = 507. The first block
	// follows the 56-byte page header and the second lies 16 bytes further, hence -56 and -72
	// below.
	EXPECT_EQ(first->fCapacity, 507);
	EXPECT_EQ(SmallHeaderOf(blocks[0])->fOffsetWord, -56);
	EXPECT_EQ(SmallHeaderOf(blocks[1])->fOffsetWord, -72);
	EXPECT_EQ(VPageAllocationImpl::PageOf(SmallHeaderOf(blocks[506])), first);
	EXPECT_NE(VPageAllocationImpl::PageOf(SmallHeaderOf(blocks[507])), first);
	EXPECT_EQ(first->fUsedCount, 507);
	// A full page has left its class list, and comes back first when a block is freed.
	EXPECT_NE(fArena.Check(nullptr), false);
	fArena.Free(blocks[3]);
	EXPECT_FALSE(fArena.CheckPtr(blocks[3]));
	EXPECT_TRUE(fArena.CheckPtr(blocks[4]));
	// The second page still has free slots, so getting this very address back shows that the
	// refilled page is served first. It also makes blocks[3] live again, so the loop below frees
	// each pointer once.
	EXPECT_EQ(Alloc(1), blocks[3]);
	for (void* block : blocks)
		fArena.Free(block);
	// Empty pages are freed as big blocks, and the region's bump offset returns to 0.
	EXPECT_EQ(Stats().fNbBigBlocks, 0);
	EXPECT_EQ(fArena.GetUsedTotal(), 0u);
	EXPECT_TRUE(fArena.Check(nullptr));
}

TEST_F(ArenaFixture, BigBlocksHaveBoundaryTagsAndExactSizes)
{
	struct Case
	{
		unsigned long request;
		unsigned char forceLarge;
		size_t blockSize;
	};
	// Here 24 bytes of header are added and the sum is rounded up to 1024: 8192 + 24 = 8216
	// becomes 9216. Request 8192 is the first to go to big blocks without being forced, and 1000
	// gets there only by force.
	const Case cases[] = {{10000, 0, 10240}, {8192, 0, 9216}, {1000, 1, 1024}, {1048552, 0, 1048576}};
	for (const Case& c : cases)
	{
		void* block = fArena.Malloc(c.request, c.forceLarge, 1, kMemb);
		ASSERT_NE(block, nullptr) << c.request;
		VMemImplBlock* header = BigHeaderOf(block);
		// Bit 1 comes from the third argument of Malloc and bit 2 from force-large, so the forced
		// 1000-byte request reads 1024 + 1 + 2 = 1027.
		EXPECT_EQ(header->fSizeWord, int32(c.blockSize) | 1 | (c.forceLarge ? 2 : 0)) << c.request;
		EXPECT_EQ(header->fTag, kMemb);
		EXPECT_EQ(static_cast<int32*>(block)[-1], kMemb);
		// The word 8 bytes before the data is negative for a small block and not for a big one, so
		// the two kinds can be told apart from the pointer alone.
		EXPECT_GE(static_cast<int32*>(block)[-2], 0);
		EXPECT_EQ(fArena.GetPtrSize(block), c.blockSize - 24);
		EXPECT_TRUE(fArena.CheckPtr(block));
		fArena.Free(block);
	}
	EXPECT_EQ(fArena.Malloc(0x7FFFF7FF, 0, 0, 0), nullptr);
	// The region cannot hold more than its capacity; auto-allocation is off.
	EXPECT_EQ(fArena.Malloc(2 * 1048576, 0, 0, 0), nullptr);
	EXPECT_EQ(fArena.GetUsedTotal(), 0u);
}

TEST(Arena, HugeRequestsRoundTo8AndAutoAllocationAddsAndGivesBackRegions)
{
	VMemCppImpl arena(2);
	EXPECT_EQ(arena.Malloc(1, 0, 0, 0), nullptr);  // no region
	EXPECT_FALSE(arena.AddAllocation(65535, nullptr, 0));
	arena.SetAutoAllocationState(true);
	void* huge = arena.Malloc(2 * 1048576, 0, 0, kMemb);
	ASSERT_NE(huge, nullptr);
	EXPECT_EQ(arena.GetPtrSize(huge), 2u * 1048576u);  // block of 2 MiB + 24
	EXPECT_EQ(arena.CountAllocations(), 1);
	EXPECT_EQ(arena.GetTotalAllocation(), 20971520u);
	// Above 1 MiB the rounding is to 8 bytes: 30 MiB + 3 + 24 becomes 30 MiB + 32, of which 24 are
	// header. The first region of 20 MiB cannot hold it, so a second one is added, sized to the
	// block plus 1088.
	void* bigger = arena.Malloc(30 * 1048576 + 3, 0, 0, kMemb);
	ASSERT_NE(bigger, nullptr);
	EXPECT_EQ(arena.GetPtrSize(bigger), 30u * 1048576u + 8u);
	EXPECT_EQ(arena.CountAllocations(), 2);
	EXPECT_EQ(arena.GetTotalAllocation(), 20971520u + (30u * 1048576u + 32u + 1088u));
	std::memset(bigger, 0x5A, 30 * 1048576 + 3);
	EXPECT_EQ(arena.GetAllocationBlockNumber(bigger), 2);
	arena.Free(bigger);
	arena.Free(huge);
	EXPECT_EQ(arena.CountAllocations(), 0);
	EXPECT_EQ(arena.GetTotalAllocation(), 0u);
	EXPECT_EQ(arena.GetUsedTotal(), 0u);
}

TEST_F(ArenaFixture, FreeingMovesTheBumpBackOrCoalescesWithFreeNeighbours)
{
	void* a = Alloc(10000);
	void* b = Alloc(10000);
	void* c = Alloc(10000);
	void* d = Alloc(10000);
	// Headers are read after their blocks are freed further down; this works because the region
	// stays with the arena.
	VMemImplAllocation* region = BigHeaderOf(a)->fRegion;
	EXPECT_EQ(region->fBumpOffset, 4u * 10240u);
	EXPECT_EQ(region->fLastBlockSize, 10240u);
	EXPECT_EQ(BigHeaderOf(a)->fPreviousSize, 0);
	EXPECT_EQ(BigHeaderOf(b)->fPreviousSize, 10240);

	// The last block goes back to the never-used room.
	fArena.Free(d);
	EXPECT_EQ(region->fBumpOffset, 3u * 10240u);
	// A middle block goes on its class list; its free neighbour merges with it.
	fArena.Free(b);
	EXPECT_EQ(BigHeaderOf(b)->fSizeWord, -10240);
	// Merging with b must also update the block after the pair, or c would look for its
	// predecessor at the wrong distance.
	fArena.Free(a);
	EXPECT_EQ(BigHeaderOf(a)->fSizeWord, -20480);
	EXPECT_EQ(BigHeaderOf(c)->fPreviousSize, 20480);
	VMemStats stats = Stats();
	EXPECT_EQ(stats.fNbFreeBigBlocks, 1);
	EXPECT_EQ(stats.fBiggestFreeBlock, 20480u);
	EXPECT_EQ(stats.fOtherBigBlocks[20480].fFree, 1);
	EXPECT_TRUE(fArena.Check(nullptr));

	// A request of the free block's own class takes it.
	void* exact = Alloc(20000);
	EXPECT_EQ(exact, a);
	fArena.Free(exact);
	// Once the region has no room left, a smaller request takes the first block of the largest
	// list: whole when the rest would be under 8 KiB, split otherwise.
	void* part = Alloc(1000, kMemb);  // its page comes from the bump area
	// The room is what remains after a, b, c (30720 bytes) and the 16384-byte page of part. Asking
	// for 24 bytes less makes filler end exactly at the region's end, so later requests must use
	// the free list.
	const size_t room = region->fCapacity - region->fBumpOffset;
	EXPECT_EQ(room % 1024, 0u);
	void* filler = Alloc(room - 24);
	// Needs 13000 + 24, rounded to 13312; the rest would be 7168 bytes, so the block is not split.
	// The 8192-byte request below needs 9216 and leaves 11264, which is enough to split.
	void* whole = Alloc(13000);
	EXPECT_EQ(whole, a);
	EXPECT_EQ(fArena.GetPtrSize(whole), 20480u - 24u);
	fArena.Free(whole);
	void* split = Alloc(8192);
	EXPECT_EQ(split, a);
	EXPECT_EQ(fArena.GetPtrSize(split), 9216u - 24u);
	VMemImplBlock* rest = reinterpret_cast<VMemImplBlock*>(static_cast<char*>(a) - 24 + 9216);
	EXPECT_EQ(rest->fSizeWord, -(20480 - 9216));
	EXPECT_EQ(rest->fPreviousSize, 9216);
	EXPECT_EQ(BigHeaderOf(c)->fPreviousSize, 20480 - 9216);
	EXPECT_TRUE(fArena.Check(nullptr));

	// Freeing everything leaves the region empty.
	fArena.Free(split);
	// Filler, the page of part and c are each the last block when freed, so the bump offset steps
	// back each time. Freeing c also takes in the free 20480 bytes before it, which brings the
	// offset to 0.
	fArena.Free(filler);
	fArena.Free(part);
	fArena.Free(c);
	EXPECT_EQ(region->fBumpOffset, 0u);
	EXPECT_EQ(region->fLastBlockSize, 0u);
	EXPECT_EQ(fArena.GetUsedTotal(), 0u);
	EXPECT_TRUE(fArena.Check(nullptr));
}

TEST_F(ArenaFixture, BlocksAreFreedByTheirOwningArena)
{
	VMemCppImpl other(3);
	ASSERT_TRUE(other.AddAllocation(1048576, nullptr, 0));
	void* small = other.Malloc(100, 0, 0, kMemb);
	void* big = other.Malloc(50000, 0, 0, kMemb);
	ASSERT_TRUE(small != nullptr && big != nullptr);
	EXPECT_EQ(fArena.GetAllocationBlockNumber(small), 3);
	EXPECT_EQ(fArena.GetAllocationBlockNumber(big), 3);
	EXPECT_GT(other.GetUsedTotal(), 0u);
	// Freed through the wrong arena on purpose: the owner is found from the block, so the memory
	// returns to other and fArena's figures stay at 0.
	fArena.Free(small);
	fArena.Free(big);
	EXPECT_EQ(other.GetUsedTotal(), 0u);
	EXPECT_EQ(fArena.GetUsedTotal(), 0u);
	VMemStats stats;
	other.GetStats(stats, 3);
	EXPECT_EQ(stats.fNbBigBlocks, 0);
	EXPECT_TRUE(other.Check(nullptr));
}

TEST_F(ArenaFixture, ReallocKeepsTheTagAndTheContent)
{
	char* block = static_cast<char*>(Alloc(16, kMemb));
	std::memcpy(block, "0123456789abcdef", 16);
	// Growing moves the data from a small block to a big one. Realloc is given no tag, so the one
	// checked below must have been carried over.
	char* grown = static_cast<char*>(fArena.Realloc(block, 20000));
	ASSERT_NE(grown, nullptr);
	EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
	EXPECT_EQ(reinterpret_cast<int32*>(grown)[-1], kMemb);
	char* shrunk = static_cast<char*>(fArena.Realloc(grown, 4));
	ASSERT_NE(shrunk, nullptr);
	EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
	// Failure keeps the old block.
	EXPECT_EQ(fArena.Realloc(shrunk, 4 * 1048576), nullptr);
	EXPECT_TRUE(fArena.CheckPtr(shrunk));
	fArena.Free(shrunk);
	EXPECT_EQ(fArena.GetUsedTotal(), 0u);
}

TEST(Arena, RandomChurnKeepsContentAndConsistency)
{
	VMemCppImpl arena(0);
	arena.SetAutoAllocationState(true);
	// The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
	std::mt19937 random(1234);
	struct Live
	{
		unsigned char* data;
		size_t size;
		unsigned char fill;
	};
	std::vector<Live> live;
	for (int round = 0; round < 6000; ++round)
	{
		if (live.empty() || random() % 3 != 0)
		{
			const unsigned kind = random() % 10;
			// Six in ten sizes stay under 300 bytes, three under 70000 and one under 3000000,
			// mixing pages, big blocks and added regions. A size of 0 can occur and must still
			// give a block.
			size_t size = kind < 6 ? random() % 300 : kind < 9 ? random() % 70000 : random() % 3000000;
			auto* data = static_cast<unsigned char*>(arena.Malloc(size, 0, 0, kTest));
			ASSERT_NE(data, nullptr);
			ASSERT_GE(arena.GetPtrSize(data), size);
			const unsigned char fill = static_cast<unsigned char>(round);
			std::memset(data, fill, size);
			live.push_back({data, size, fill});
		}
		else
		{
			const size_t at = random() % live.size();
			const Live block = live[at];
			// Samples one byte in 97 to keep the check cheap; a differing byte means another block
			// or a header was written over this one.
			for (size_t i = 0; i < block.size; i += 97)
			{
				ASSERT_EQ(block.data[i], block.fill) << round;
			}
			arena.Free(block.data);
			// Moves the last entry into the gap, so removal needs no shifting; this also holds
			// when the chosen entry is the last.
			live[at] = live.back();
			live.pop_back();
		}
		if (round % 500 == 0)
		{
			ASSERT_TRUE(arena.Check(nullptr)) << round;
		}
	}
	ASSERT_TRUE(arena.Check(nullptr));
	for (const Live& block : live)
		arena.Free(block.data);
	EXPECT_EQ(arena.GetUsedTotal(), 0u);
	EXPECT_EQ(arena.CountAllocations(), 0);
}

}  // namespace
