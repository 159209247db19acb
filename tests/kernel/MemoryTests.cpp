/*
 * Checks the memory manager from two sides. Some tests install a manager over the recording back
 * end for a scope, so that the tags, the live blocks and a refused request can be observed through
 * the facade and the manager alike. Others use the process-wide manager or create a private one
 * that they delete at the end. Blocks are filled with a position-dependent pattern before they are
 * resized, and the pattern is checked afterwards to prove that the content moved with them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "MemoryTestSupport.h"
#include "VMemory.h"
#include "VTask.h"

using namespace plim;
using plim::test::StInstalledMemMgr;

namespace {

// Byte i gets i * 7 + 3 modulo 256: 3, 10, 17, and at index 37, 262 - 256 = 6. Neighbouring bytes
// differ, so content copied to a shifted position is noticed.
void FillPattern(void* ioBlock, std::size_t inSize)
{
	auto* bytes = static_cast<unsigned char*>(ioBlock);
	for (std::size_t i = 0; i < inSize; ++i)
		bytes[i] = static_cast<unsigned char>(i * 7 + 3);
}

// Checks a prefix as well: after shrinking, inSize is the smaller size, and the pattern does not
// depend on the total length.
bool HasPattern(const void* inBlock, std::size_t inSize)
{
	const auto* bytes = static_cast<const unsigned char*>(inBlock);
	for (std::size_t i = 0; i < inSize; ++i)
		if (bytes[i] != static_cast<unsigned char>(i * 7 + 3))
			return false;
	return true;
}

}  // namespace

TEST(Memory, FacadeBlocksCarryTheCallersTag)
{
	// Must exist before the first allocation, because the facade calls below have to reach the
	// recording back end for their tags to be seen.
	StInstalledMemMgr installed;
	void* text = VMemory::NewPtr(40, int(FourCC("str ")));
	void* buffer = VMemory::NewPtrClear(40, int(FourCC("memb")));
	void* untagged = installed.Mgr().Calloc(4, 10, 0);
	ASSERT_NE(text, nullptr);
	ASSERT_NE(buffer, nullptr);
	ASSERT_NE(untagged, nullptr);
	EXPECT_EQ(installed.BackEnd().TagOf(text), int(FourCC("str ")));
	// The tag spelled out: m, e, m, b are 6D, 65, 6D, 62, with the first character in the highest
	// byte.
	EXPECT_EQ(installed.BackEnd().TagOf(buffer), 0x6D656D62);
	EXPECT_EQ(installed.BackEnd().TagOf(untagged), 0);

	VMemory::DisposePtr(text);
	VMemory::DisposePtr(buffer);
	installed.Mgr().Free(untagged);
	EXPECT_EQ(installed.BackEnd().LiveBlocks(), 0u);
}

TEST(Memory, ReallocMovesToANewBlockTaggedGrowAndKeepsTheContent)
{
	StInstalledMemMgr installed;
	VCppMemMgr& mgr = installed.Mgr();

	void* block = mgr.Malloc(16, false, int(FourCC("memb")), -1);
	ASSERT_NE(block, nullptr);
	FillPattern(block, 16);
	// The recording back end's own Realloc returns null, so the manager has to allocate, copy and
	// free by itself. The old block is still live while the new one is allocated, so the addresses
	// must differ.
	void* grown = mgr.Realloc(block, 32);
	ASSERT_NE(grown, nullptr);
	EXPECT_NE(grown, block);
	EXPECT_TRUE(HasPattern(grown, 16));
	EXPECT_EQ(installed.BackEnd().TagOf(grown), int(FourCC("grow")));
	EXPECT_EQ(installed.BackEnd().TagOf(block), -1) << "the old block is freed";

	FillPattern(grown, 32);
	void* shrunk = mgr.Realloc(grown, 5);
	ASSERT_NE(shrunk, nullptr);
	EXPECT_TRUE(HasPattern(shrunk, 5));
	// The back end reports the usable size of the heap block, which can exceed the request, hence
	// "at least".
	EXPECT_GE(mgr.GetPtrSize(shrunk), 5u);

	// Null is the regular result here and not a failure: the block is gone and must not be freed
	// again.
	EXPECT_EQ(mgr.Realloc(shrunk, 0), nullptr);
	EXPECT_EQ(installed.BackEnd().LiveBlocks(), 0u) << "size 0 frees the block";

	void* fresh = mgr.Realloc(nullptr, 10);
	ASSERT_NE(fresh, nullptr);
	EXPECT_EQ(installed.BackEnd().TagOf(fresh), 0) << "a null block is allocated with tag 0";
	mgr.Free(fresh);
}

TEST(Memory, FailedReallocLeavesTheOldBlockValid)
{
	// The limit of 64 lets the first block of 32 bytes through and makes the back end refuse the
	// 1000 bytes asked for later.
	StInstalledMemMgr installed(64);
	void* block = VMemory::NewPtr(32, int(FourCC("memb")));
	ASSERT_NE(block, nullptr);
	FillPattern(block, 32);
	// Unlike a resize to 0, this null means failure: the caller still owns the old block, with its
	// content and tag, and has to dispose of it.
	EXPECT_EQ(VMemory::SetPtrSize(block, 1000), nullptr);
	EXPECT_TRUE(HasPattern(block, 32));
	EXPECT_EQ(installed.BackEnd().TagOf(block), int(FourCC("memb")));
	VMemory::DisposePtr(block);
}

TEST(Memory, SetPtrSizeKeepsTheContentOnTheProcessManager)
{
	// The real standard-library back end, through the facade.
	struct Case
	{
		unsigned long from;
		unsigned long to;
	};
	// Growing, shrinking, an unchanged size and a jump from 70000 bytes to 3 MB. What must survive
	// is the smaller of the two sizes, so 4000 to 100 checks 100 bytes.
	const Case cases[] = {{16, 32}, {100, 4000}, {4000, 100}, {1, 1}, {70000, 3 * 1024 * 1024}};
	for (const Case& c : cases)
	{
		void* block = VMemory::NewPtr(c.from, int(FourCC("memb")));
		ASSERT_NE(block, nullptr);
		FillPattern(block, c.from);
		void* resized = VMemory::SetPtrSize(block, c.to);
		ASSERT_NE(resized, nullptr) << c.from << " -> " << c.to;
		EXPECT_TRUE(HasPattern(resized, std::min(c.from, c.to))) << c.from << " -> " << c.to;
		EXPECT_GE(VMemory::GetPtrSize(resized), c.to);
		VMemory::DisposePtr(resized);
	}
	// The resize to 0 also frees the new block, so nothing is left to dispose of.
	EXPECT_EQ(VMemory::SetPtrSize(VMemory::NewPtr(8, 0), 0), nullptr);
}

TEST(Memory, NewPtrClearZeroesAndDisposePtrIgnoresNull)
{
	// Dirty the heap first so that a reused block would show old bytes.
	for (int round = 0; round < 4; ++round)
	{
		void* dirty = VMemory::NewPtr(8192, 0);
		ASSERT_NE(dirty, nullptr);
		std::memset(dirty, 0xAB, 8192);
		VMemory::DisposePtr(dirty);
		auto* clear = static_cast<unsigned char*>(VMemory::NewPtrClear(8192, int(FourCC("memb"))));
		ASSERT_NE(clear, nullptr);
		// ASSERT ends the test at the first non-zero byte instead of reporting thousands of them.
		for (int i = 0; i < 8192; ++i)
			ASSERT_EQ(clear[i], 0) << "byte " << i;
		VMemory::DisposePtr(clear);
	}
	VMemory::DisposePtr(nullptr);
	EXPECT_EQ(VMemory::GetPtrSize(nullptr), 0u);
}

TEST(Memory, CallocZeroFillsAndRefusesOverflowingProducts)
{
	VCppMemMgr* mgr = VCppMemMgr::Get();
	ASSERT_NE(mgr, nullptr);
	auto* block = static_cast<unsigned char*>(mgr->Calloc(100, 33, int(FourCC("arr "))));
	ASSERT_NE(block, nullptr);
	for (int i = 0; i < 3300; ++i)
		ASSERT_EQ(block[i], 0);
	mgr->Free(block);
	// The product is about twice the largest unsigned long, so a plain multiplication would wrap
	// around. The negative count in the next line must be refused as well and not be taken for a
	// huge unsigned one.
	EXPECT_EQ(mgr->Calloc(16, ~0ul / 8, 0), nullptr);
	EXPECT_EQ(mgr->Calloc(-1, 8, 0), nullptr);
}

TEST(Memory, ProcessManagerIsCreatedOnFirstUseAndStaysTheSame)
{
	VCppMemMgr* first = VCppMemMgr::Get();
	ASSERT_NE(first, nullptr);
	// Get stores the manager it creates in the shared pointer, which is the one StInstalledMemMgr
	// swaps.
	EXPECT_EQ(first, VObject::sCppMemMgr);
	EXPECT_EQ(VCppMemMgr::Get(), first);
	// This test program lies in no bundle: no "MemoryAllocator" key, the standard library.
	EXPECT_EQ(first->GetAllocatorKind(), VCppMemMgr::eAllocatorStdLib);
	EXPECT_TRUE(first->IsStdLibMode());
}

TEST(Memory, AllocatorNameChoosesTheBackEnd)
{
	struct Case
	{
		const char* name;
		VCppMemMgr::EAllocatorKind kind;
	};
	// The name must match as a whole, ignoring case: "pli" and "plimx" do not select the arenas.
	// An absent, empty or unknown name falls back to the standard library.
	const Case cases[] = {
		{nullptr, VCppMemMgr::eAllocatorStdLib},	   {"stdlib", VCppMemMgr::eAllocatorStdLib},
		{"STDLIB", VCppMemMgr::eAllocatorStdLib},	   {"jemalloc", VCppMemMgr::eAllocatorStdLib},
		{"", VCppMemMgr::eAllocatorStdLib},		   {"plimx", VCppMemMgr::eAllocatorStdLib},
		{"pli", VCppMemMgr::eAllocatorStdLib},		   {"plim", VCppMemMgr::eAllocatorToolboxArenas},
		{"PLIM", VCppMemMgr::eAllocatorToolboxArenas}, {"Plim", VCppMemMgr::eAllocatorToolboxArenas},
	};
	for (const Case& c : cases)
		EXPECT_EQ(VCppMemMgr::AllocatorKindForName(c.name), c.kind) << (c.name ? c.name : "(absent)");
}

TEST(Memory, StandardLibraryModeFiguresAndRefusals)
{
	// An unknown kind is served like the standard library.
	for (VCppMemMgr::EAllocatorKind kind : {VCppMemMgr::eAllocatorStdLib, VCppMemMgr::EAllocatorKind(7)})
	{
		VCppMemMgr* mgr = new VCppMemMgr(kind);
		ASSERT_NE(mgr, nullptr);
		// The kind is normalised: a manager made with 7 reports the standard library, not 7.
		EXPECT_EQ(mgr->GetAllocatorKind(), VCppMemMgr::eAllocatorStdLib);
		EXPECT_TRUE(mgr->IsStdLibMode());
		// A fixed figure of 1024 * 1024 bytes, reported before this manager has served a block.
		EXPECT_EQ(mgr->GetAllocatedMem(), 1048576u);
		unsigned long allocated = 7, used = 7;
		mgr->GetMemUsageInfo(allocated, used);
		EXPECT_EQ(allocated, 1048576u);
		EXPECT_EQ(used, 0u);
		EXPECT_EQ(mgr->CountVirtualAllocations(), 1);
		EXPECT_FALSE(mgr->AddVirtualAllocation(20 * 1024 * 1024, nullptr, false));

		// Preset to 9 so that an output the call leaves untouched is noticed. The third output
		// alone carries the fixed figure.
		unsigned long v[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
		mgr->GetMemStatistics(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
		for (int i = 0; i < 9; ++i)
			EXPECT_EQ(v[i], i == 2 ? 1048576u : 0u) << "output " << i + 1;

		VMemStats stats;
		stats.fUsedMem = 123;
		stats.fNbObjects = 4;
		stats.fBiggestFreeBlock = 5;
		mgr->GetStatistics(stats, -1);
		EXPECT_EQ(stats.fUsedMem, 0u);
		EXPECT_EQ(stats.fNbObjects, 0);
		EXPECT_EQ(stats.fBiggestFreeBlock, 0u);

		void* block = mgr->Malloc(100, false, int(FourCC("memb")), -1);
		ASSERT_NE(block, nullptr);
		EXPECT_GE(mgr->GetPtrSize(block), 100u);
		mgr->Free(block);
		mgr->Free(nullptr);
		delete mgr;
	}
}

TEST(Memory, PurgeHandlerIsKeptAndReturnedWhenReplaced)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorStdLib);
	// The lambda captures nothing, which is what lets it convert to a plain function pointer; the
	// + below forces that conversion for the comparison.
	auto handler = [](int, unsigned long, bool) -> unsigned long { return 0; };
	EXPECT_EQ(mgr->SetPurgeHandlerProc(handler), nullptr);
	EXPECT_EQ(mgr->SetPurgeHandlerProc(nullptr), +handler);
	// The handler was removed just before, so this purge runs without one.
	mgr->PurgeMem(-1);
	delete mgr;
}

TEST(Memory, HogRegistryAddsAndRemovesExactlyTheRegisteredHogs)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorStdLib);
	VMemoryHog* first = mgr->RegisterMemHog();
	VMemoryHog* second = mgr->RegisterMemHog();
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(first, second);
	EXPECT_EQ(mgr->CountMemHogs(), 2);
	// The hog names the registering task.
	EXPECT_EQ(first->GetTaskID(), VTaskMgr::sInstance.GetCurrentTaskID());
	EXPECT_EQ(second->GetTaskID(), first->GetTaskID());
	EXPECT_TRUE(first->GetCriticalSection().Lock());
	first->GetCriticalSection().Unlock();

	// Lives on the stack and was not registered, so the manager has to compare addresses and leave
	// it alone; deleting it would be a fault.
	VMemoryHog stranger(0);
	mgr->UnRegisterMemHog(&stranger);
	mgr->UnRegisterMemHog(nullptr);
	EXPECT_EQ(mgr->CountMemHogs(), 2) << "an unregistered hog is left alone";
	mgr->UnRegisterMemHog(first);
	EXPECT_EQ(mgr->CountMemHogs(), 1);
	mgr->UnRegisterMemHog(second);
	EXPECT_EQ(mgr->CountMemHogs(), 0);
	delete mgr;
}

TEST(Memory, HogRegistryStaysWholeUnderConcurrentUse)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorStdLib);
	constexpr int kThreads = 4;
	constexpr int kHogsPerThread = 200;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
	{
		// No expectations inside the threads; they just change the registry, and the total is
		// checked once they are done.
		threads.emplace_back([mgr] {
			std::vector<VMemoryHog*> mine;
			for (int i = 0; i < kHogsPerThread; ++i)
				mine.push_back(mgr->RegisterMemHog());
			// Give half back while the other threads keep registering.
			for (int i = 0; i < kHogsPerThread / 2; ++i)
				mgr->UnRegisterMemHog(mine[i]);
		});
	}
	// Joining comes before the count, which would otherwise still change, and before the manager
	// that the threads use is deleted.
	for (std::thread& thread : threads)
		thread.join();
	// Each thread keeps 100 of its 200 hogs, so 4 * 200 / 2 = 400 remain; a lost update would
	// change the number.
	EXPECT_EQ(mgr->CountMemHogs(), kThreads * kHogsPerThread / 2);
	delete mgr;
}
