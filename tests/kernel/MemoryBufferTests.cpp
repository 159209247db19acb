/*
 * Checks how a growing byte buffer sizes, moves, copies and frees its block. The tests append
 * bytes or call the enlarging methods directly, then compare data size, allocated size and
 * content. Where allocation itself matters, an installed memory manager refuses requests above a
 * limit and reports malloc counts, block tags and live blocks. It is declared before the buffers,
 * so it outlives them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MemoryTestSupport.h"
#include "VMemoryBuffer.h"

using namespace plim;
using plim::test::StInstalledMemMgr;

using Buffer = VMemoryBuffer<1024, 2, 1048576>;

namespace {

std::string Content(const Buffer& inBuffer)
{
	// The length comes from the data size, so spare room in the block never shows up in a
	// comparison.
	return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

}  // namespace

TEST(MemoryBuffer, AmortizedGrowthAddsHalfCappedAtOneMiBRoundedToOneKiB)
{
	struct Case
	{
		unsigned long needed;
		unsigned long allocated;
	};
	// Half the needed size is added, at most 1 MiB, and the sum is rounded up to 1 KiB: 3000 +
	// 1500 = 4500 gives 5120. From 2 MiB on the cap applies, so one byte above 4 MiB costs a whole
	// further KiB.
	const Case cases[] = {
		{1, 1024},
		{1000, 2048},
		{1024, 2048},
		{3000, 5120},
		{2 * 1024 * 1024, 3 * 1024 * 1024},
		{4 * 1024 * 1024, 5 * 1024 * 1024},
		{4 * 1024 * 1024 + 1, 5 * 1024 * 1024 + 1024},
	};
	for (const Case& c : cases)
	{
		Buffer buffer;
		ASSERT_TRUE(buffer._EnlargeAmortized(c.needed)) << c.needed;
		EXPECT_EQ(buffer.GetAllocatedSize(), c.allocated) << c.needed;
		EXPECT_EQ(buffer.GetDataSize(), 0u);
	}
}

TEST(MemoryBuffer, AppendsGrowByTheRuleAndKeepEveryByte)
{
	StInstalledMemMgr installed;
	Buffer buffer;
	std::string expected;
	// One byte at a time: the block is resized only when the data outgrows it.
	struct Step
	{
		std::size_t dataSize;
		std::size_t allocated;
	};
	// Growth starts from the size needed, not from the old block: 2049 + 1024 = 3073 just passes 3
	// KiB and gives 4096; 4097 + 2048 = 6145 gives 7168.
	const Step steps[] = {{1, 1024}, {1024, 1024}, {1025, 2048}, {2049, 4096}, {4097, 7168}};
	std::size_t next = 0;
	int mallocsAtLastGrowth = 0;
	for (const Step& step : steps)
	{
		while (buffer.GetDataSize() < step.dataSize)
		{
			const char byte = char('a' + next % 26);
			++next;
			ASSERT_TRUE(buffer.PutData(&byte, 1));
			expected.push_back(byte);
		}
		EXPECT_EQ(buffer.GetAllocatedSize(), step.allocated) << "after " << step.dataSize << " bytes";
		mallocsAtLastGrowth = installed.BackEnd().Mallocs();
	}
	// The step to 1024 bytes fills the block exactly and allocates nothing, so five steps make
	// four mallocs.
	EXPECT_EQ(mallocsAtLastGrowth, 4) << "one block, then three regrowths";
	EXPECT_EQ(Content(buffer), expected);
	EXPECT_EQ(installed.BackEnd().TagOf(buffer.GetDataPtr()), int(FourCC("grow")));

	Buffer fresh;
	ASSERT_TRUE(fresh.PutData("x", 1));
	EXPECT_EQ(installed.BackEnd().TagOf(fresh.GetDataPtr()), int(FourCC("memb"))) << "first block";
}

TEST(MemoryBuffer, AmortizedGrowthFallsBackToTheExactSize)
{
	// The limit holds for a single request, so 1000 bytes pass while the rounded 2048 do not.
	StInstalledMemMgr installed(1500);
	Buffer buffer;
	ASSERT_TRUE(buffer._EnlargeAmortized(1000));
	EXPECT_EQ(buffer.GetAllocatedSize(), 1000u) << "2048 bytes were refused";

	// 1200 + 600 rounded up to 2048 is refused again; exactly 1200 fits.
	ASSERT_TRUE(buffer.PutData(std::string(1200, 'z').data(), 1200));
	EXPECT_EQ(buffer.GetAllocatedSize(), 1200u);
	EXPECT_EQ(Content(buffer), std::string(1200, 'z'));
}

TEST(MemoryBuffer, FailedGrowthLeavesTheBufferUnchanged)
{
	StInstalledMemMgr installed(2048);
	Buffer buffer;
	ASSERT_TRUE(buffer.PutData("hello", 5));
	const void* block = buffer.GetDataPtr();
	const std::string big(5000, 'b');
	// Both the amortized size and the exact 5005 bytes exceed the limit, so the append fails as a
	// whole and no part of it is stored.
	EXPECT_FALSE(buffer.PutData(big.data(), big.size()));
	EXPECT_FALSE(buffer._Enlarge(100000));
	EXPECT_FALSE(buffer._EnlargeAmortized(100000));
	EXPECT_EQ(buffer.GetDataPtr(), block);
	EXPECT_EQ(buffer.GetAllocatedSize(), 1024u);
	EXPECT_EQ(Content(buffer), "hello");
	EXPECT_EQ(installed.BackEnd().TagOf(block), int(FourCC("memb"))) << "the old block stays live";
}

TEST(MemoryBuffer, EnlargeSetsAnExactSizeAndKeepsTheBytesThatFit)
{
	Buffer buffer;
	ASSERT_TRUE(buffer._Enlarge(10));
	EXPECT_EQ(buffer.GetAllocatedSize(), 10u);
	ASSERT_TRUE(buffer.PutData("0123456789", 10));
	EXPECT_EQ(buffer.GetAllocatedSize(), 10u) << "no growth while it fits";
	// Shrinking below the data size cuts the data too: 10 bytes become the first 4.
	ASSERT_TRUE(buffer._Enlarge(4));
	EXPECT_EQ(buffer.GetAllocatedSize(), 4u);
	EXPECT_EQ(Content(buffer), "0123");
	EXPECT_FALSE(buffer._Enlarge(0)) << "a zero size would free the block";
	EXPECT_EQ(Content(buffer), "0123");
}

TEST(MemoryBuffer, AssignmentCopiesReusesOrFrees)
{
	StInstalledMemMgr installed;
	Buffer source;
	ASSERT_TRUE(source.PutData("abcdef", 6));

	Buffer target;
	target = source;
	EXPECT_EQ(Content(target), "abcdef");
	EXPECT_EQ(target.GetAllocatedSize(), 6u) << "exactly the source's data size";
	EXPECT_NE(target.GetDataPtr(), source.GetDataPtr());

	// Same size as the target's block: copied into it.
	Buffer other;
	ASSERT_TRUE(other.PutData("uvwxyz", 6));
	const void* block = target.GetDataPtr();
	const int mallocs = installed.BackEnd().Mallocs();
	// The target's block holds exactly 6 bytes after the first assignment, which is what lets this
	// one copy in place without a malloc.
	target = other;
	EXPECT_EQ(target.GetDataPtr(), block);
	EXPECT_EQ(installed.BackEnd().Mallocs(), mallocs);
	EXPECT_EQ(Content(target), "uvwxyz");

	Buffer copy(target);
	EXPECT_EQ(Content(copy), "uvwxyz");

	const Buffer empty;
	target = empty;
	EXPECT_EQ(target.GetDataPtr(), nullptr);
	EXPECT_EQ(target.GetAllocatedSize(), 0u);
	// The old pointer serves only as a lookup key here; it is not dereferenced.
	EXPECT_EQ(installed.BackEnd().TagOf(block), -1) << "the block was freed";
}

TEST(MemoryBuffer, FailedAssignmentKeepsTheTarget)
{
	StInstalledMemMgr installed(4000);
	Buffer target;
	ASSERT_TRUE(target.PutData("keep", 4));
	Buffer source;
	ASSERT_TRUE(source._Enlarge(3000));
	source.SetDataSize(3000);
	// Lowered only now, so that both buffers get their blocks first and just the 3000-byte copy is
	// refused.
	installed.BackEnd().SetLimit(100);
	target = source;
	EXPECT_EQ(Content(target), "keep");
}

TEST(MemoryBuffer, SetSizeClearStealAndDataSize)
{
	Buffer buffer;
	ASSERT_TRUE(buffer.SetSize(300));
	EXPECT_EQ(buffer.GetDataSize(), 300u);
	EXPECT_EQ(buffer.GetAllocatedSize(), 300u);
	std::memset(buffer.GetDataPtr(), 'q', 300);

	// Setting the data size does not allocate: 1000 is clamped to the 300 bytes of the block.
	buffer.SetDataSize(1000);
	EXPECT_EQ(buffer.GetDataSize(), 300u) << "never beyond the block";
	buffer.SetDataSize(3);
	EXPECT_EQ(Content(buffer), "qqq");

	std::size_t size = 0;
	// Ownership passes to the caller, who must dispose of the block; the reported size is the 3
	// data bytes, not the 300 allocated.
	void* stolen = buffer.StealData(&size);
	ASSERT_NE(stolen, nullptr);
	EXPECT_EQ(size, 3u);
	EXPECT_EQ(buffer.GetDataPtr(), nullptr);
	EXPECT_EQ(buffer.GetAllocatedSize(), 0u);
	VMemory::DisposePtr(stolen);

	ASSERT_TRUE(buffer.PutData("z", 1));
	buffer.Clear();
	EXPECT_EQ(buffer.GetDataPtr(), nullptr);
	EXPECT_EQ(buffer.GetDataSize(), 0u);
	EXPECT_EQ(buffer.GetAllocatedSize(), 0u);
}

TEST(MemoryBuffer, SetSizeFailureLeavesItEmpty)
{
	StInstalledMemMgr installed(100);
	Buffer buffer;
	ASSERT_TRUE(buffer.PutData("ab", 2));
	// Unlike a failed enlargement, which keeps the old block and content, a failed SetSize gives
	// up both.
	EXPECT_FALSE(buffer.SetSize(5000));
	EXPECT_EQ(buffer.GetDataPtr(), nullptr);
	EXPECT_EQ(buffer.GetDataSize(), 0u);
	EXPECT_EQ(buffer.GetAllocatedSize(), 0u);
	EXPECT_EQ(installed.BackEnd().LiveBlocks(), 0u);
}
