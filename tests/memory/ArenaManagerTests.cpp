#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "VMemCppImpl.h"
#include "VMemory.h"
#include "ArenaTestSupport.h"

using namespace plim;
using memorytest::kMemb;

namespace {

constexpr unsigned long kMiB = 1048576;

struct PurgeCall
{
	int arena;
	unsigned long size;
	bool first;
};
std::mutex sPurgeMutex;
std::vector<PurgeCall> sPurges;
VCppMemMgr* sPurgeMgr = nullptr;
void* sPurgeVictim = nullptr;

unsigned long RecordPurge(int inArena, unsigned long inSize, bool inFirst)
{
	std::lock_guard<std::mutex> lock(sPurgeMutex);
	sPurges.push_back({inArena, inSize, inFirst});
	return 0;
}

// Frees a block held for the occasion: the handler runs without the allocation lock.
unsigned long FreeVictim(int inArena, unsigned long inSize, bool inFirst)
{
	RecordPurge(inArena, inSize, inFirst);
	if (sPurgeVictim != nullptr)
		sPurgeMgr->Free(sPurgeVictim);
	sPurgeVictim = nullptr;
	return 0;
}

// A thread held inside a cached operation: the thread that sets tParkHere stops in its next
// cached allocation or free until sRelease; a flusher that finds it busy releases it.
thread_local bool tParkHere = false;
std::atomic<bool> sParked{false};
std::atomic<bool> sRelease{false};
std::atomic<bool> sSawWait{false};

void ParkInsideTheCache(VCppMemMgr::ECacheHookPoint inPoint)
{
	if (inPoint == VCppMemMgr::eCacheHookWaiting)
	{
		sSawWait = true;
		sRelease = true;
		return;
	}
	if (!tParkHere)
		return;
	tParkHere = false;
	sParked = true;
	while (!sRelease.load())
		std::this_thread::yield();
}

// Starts a thread that adopts its cache for inMgr and then parks inside a cached allocation;
// returns once it is parked. After the allocation the thread leaves the manager alone: the
// block is kept in outBlock.
std::thread StartParkedThread(VCppMemMgr* inMgr, void*& outBlock)
{
	sParked = false;
	sRelease = false;
	sSawWait = false;
	VCppMemMgr::SetCacheHookProc(ParkInsideTheCache);
	outBlock = nullptr;
	std::thread thread([inMgr, &outBlock] {
		inMgr->Free(inMgr->Malloc(100, false, kMemb, -1));
		tParkHere = true;
		outBlock = inMgr->Malloc(100, false, kMemb, -1);
	});
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!sParked.load() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	return thread;
}

void FinishParkedThread(std::thread& ioThread)
{
	sRelease = true;
	ioThread.join();
	VCppMemMgr::SetCacheHookProc(nullptr);
}

}  // namespace

TEST(ArenaManager, ArenasServeFromTheFirstRequestAndGiveEmptiedRegionsBack)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	EXPECT_FALSE(mgr->IsStdLibMode());
	EXPECT_EQ(mgr->GetAllocatorKind(), VCppMemMgr::eAllocatorToolboxArenas);
	EXPECT_TRUE(mgr->GetArenasOnDemand());
	EXPECT_EQ(mgr->CountVirtualAllocations(), 0);
	EXPECT_EQ(mgr->GetAllocatedMem(), 0u);

	void* small = mgr->Malloc(1, false, kMemb, -1);
	ASSERT_NE(small, nullptr);
	EXPECT_EQ(mgr->GetPtrSize(small), 8u);
	void* big = mgr->Malloc(10000, false, kMemb, -1);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(mgr->GetPtrSize(big), 10216u);
	EXPECT_EQ(mgr->CountVirtualAllocations(), 1);
	EXPECT_EQ(mgr->GetAllocatedMem(), 20971520u);
	EXPECT_EQ(mgr->GetAllocationBlockNumber(big), 0);
	unsigned long allocated = 0, used = 0;
	mgr->GetMemUsageInfo(allocated, used);
	EXPECT_EQ(allocated, 20971520u);
	EXPECT_GE(used, 10240u + 16u);

	char* grown = static_cast<char*>(mgr->Realloc(small, 32));
	ASSERT_NE(grown, nullptr);
	EXPECT_EQ(reinterpret_cast<int32*>(grown)[-1], int32(FourCC("grow")));
	EXPECT_EQ(mgr->Realloc(grown, 0), nullptr);
	void* cleared = mgr->Calloc(10, 100, kMemb);
	ASSERT_NE(cleared, nullptr);
	EXPECT_EQ(std::memcmp(cleared, std::vector<char>(1000, 0).data(), 1000), 0);

	VMemStats stats;
	mgr->GetStatistics(stats, -1);
	EXPECT_EQ(stats.fNbUsedBigBlocks, 2);  // the 10,000-byte block and the page of the 1000 bytes
	EXPECT_EQ(stats.fBlocksByTag[kMemb].fCount, 2);

	mgr->Free(cleared);
	mgr->Free(big);
	mgr->Free(nullptr);
	EXPECT_EQ(mgr->CountVirtualAllocations(), 0);
	EXPECT_EQ(mgr->GetAllocatedMem(), 0u);
	EXPECT_TRUE(mgr->GetArena(0)->Check(nullptr));
	delete mgr;
}

TEST(ArenaManager, FixedRegionsAndThePurgeProtocol)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	mgr->SetArenasOnDemand(false);
	mgr->SetPurgeHandlerProc(RecordPurge);
	sPurges.clear();

	// Nothing added: every request fails at once, without a purge.
	EXPECT_EQ(mgr->Malloc(1, false, kMemb, -1), nullptr);
	EXPECT_TRUE(mgr->AddVirtualAllocation(5 * kMiB, nullptr, false));
	EXPECT_EQ(mgr->CountVirtualAllocations(), 0);
	EXPECT_TRUE(sPurges.empty());

	// 40 MiB: four shares of 10 MiB, one per arena.
	ASSERT_TRUE(mgr->AddVirtualAllocation(40 * kMiB, nullptr, false));
	EXPECT_EQ(mgr->CountVirtualAllocations(), 4);
	EXPECT_EQ(mgr->GetAllocatedMem(), 40 * kMiB);
	EXPECT_EQ(mgr->Malloc(10 * kMiB + 1, false, kMemb, -1), nullptr);  // above the share
	EXPECT_TRUE(sPurges.empty());

	// Fill every arena, then ask once more: one purge per arena, each for a different arena.
	std::vector<void*> blocks;
	for (int i = 0; i < 4; ++i)
	{
		void* block = mgr->Malloc(9 * kMiB, false, kMemb, -1);
		ASSERT_NE(block, nullptr);
		blocks.push_back(block);
	}
	EXPECT_EQ(mgr->Malloc(9 * kMiB, false, kMemb, -1), nullptr);
	ASSERT_EQ(sPurges.size(), 4u);
	bool seen[4] = {};
	for (size_t i = 0; i < sPurges.size(); ++i)
	{
		EXPECT_EQ(sPurges[i].size, 9 * kMiB);
		EXPECT_EQ(sPurges[i].first, i == 0);
		ASSERT_TRUE(sPurges[i].arena >= 0 && sPurges[i].arena < 4);
		EXPECT_FALSE(seen[sPurges[i].arena]);
		seen[sPurges[i].arena] = true;
	}

	// A handler that frees memory lets the request succeed after the first purge.
	sPurges.clear();
	sPurgeMgr = mgr;
	sPurgeVictim = blocks[2];
	mgr->SetPurgeHandlerProc(FreeVictim);
	void* again = mgr->Malloc(9 * kMiB, false, kMemb, -1);
	EXPECT_NE(again, nullptr);
	EXPECT_EQ(sPurges.size(), 1u);
	blocks[2] = again;

	// PurgeMem calls the handler with the index unchanged, no size, first purge.
	sPurges.clear();
	mgr->PurgeMem(-1);
	ASSERT_EQ(sPurges.size(), 1u);
	EXPECT_EQ(sPurges[0].arena, -1);
	EXPECT_EQ(sPurges[0].size, 0u);
	EXPECT_TRUE(sPurges[0].first);

	for (void* block : blocks)
		mgr->Free(block);
	// Added regions stay with their arenas.
	EXPECT_EQ(mgr->CountVirtualAllocations(), 4);
	unsigned long allocated = 0, used = 0;
	mgr->GetMemUsageInfo(allocated, used);
	EXPECT_EQ(used, 0u);
	mgr->SetPurgeHandlerProc(nullptr);
	delete mgr;
}

TEST(ArenaManager, AHintedAllocationNeverReplacesAMapping)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	mgr->SetArenasOnDemand(false);
	// A block of the process itself lies at this hint: no region may be placed over it.
	void* existing = mgr->GetArena(0);
	EXPECT_FALSE(mgr->AddVirtualAllocation(40 * kMiB, existing, false));
	EXPECT_EQ(mgr->CountVirtualAllocations(), 0);
	delete mgr;
}

TEST(ArenaManager, TasksAllocateAndFreeConcurrently)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	std::atomic<int> faults{0};
	std::vector<void*> handedOver(4, nullptr);
	auto work = [&](int inSeed) {
		unsigned state = unsigned(inSeed) * 2654435761u + 1;
		std::vector<std::pair<unsigned char*, size_t>> live;
		for (int i = 0; i < 3000; ++i)
		{
			state = state * 1103515245u + 12345u;
			if (live.size() < 64 && (state >> 16) % 3 != 0)
			{
				const size_t size = (state >> 8) % 8 == 0 ? (state >> 4) % 200000 : (state >> 4) % 500;
				auto* block = static_cast<unsigned char*>(mgr->Malloc(size, false, kMemb, -1));
				if (block == nullptr)
				{
					++faults;
					continue;
				}
				std::memset(block, inSeed, size);
				live.emplace_back(block, size);
			}
			else if (!live.empty())
			{
				auto [block, size] = live.back();
				live.pop_back();
				for (size_t k = 0; k < size; k += 61)
					if (block[k] != static_cast<unsigned char>(inSeed))
						++faults;
				mgr->Free(block);
			}
		}
		// One block is freed by another thread.
		handedOver[size_t(inSeed)] = mgr->Malloc(100, false, kMemb, -1);
		for (auto& [block, size] : live)
			mgr->Free(block);
	};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back(work, t);
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(faults.load(), 0);
	std::thread freer([&] {
		for (void* block : handedOver)
			mgr->Free(block);
	});
	freer.join();
	unsigned long allocated = 0, used = 0;
	mgr->GetMemUsageInfo(allocated, used);
	EXPECT_EQ(used, 0u);
	EXPECT_EQ(mgr->CountVirtualAllocations(), 0);
	for (int i = 0; i < 4; ++i)
		EXPECT_TRUE(mgr->GetArena(i)->Check(nullptr)) << i;
	delete mgr;
}

// Threads keep freed small blocks for themselves: the figures must still be exact while they
// run (the figures take the blocks back first), and what a thread kept goes back when it ends.
TEST(ArenaManager, BlocksThreadsKeepGoBackForFiguresAndWhenTheThreadsEnd)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	std::atomic<bool> stop{false};
	std::atomic<int> faults{0};
	auto work = [&](int inSeed) {
		unsigned state = unsigned(inSeed) * 2654435761u + 7;
		std::vector<std::pair<unsigned char*, size_t>> live;
		while (!stop.load())
		{
			for (int i = 0; i < 48; ++i)
			{
				state = state * 1103515245u + 12345u;
				const size_t size = (state >> 8) % 1017;
				auto* block = static_cast<unsigned char*>(mgr->Malloc(size, false, kMemb, -1));
				if (block == nullptr || reinterpret_cast<int32*>(block)[-1] != kMemb)
				{
					++faults;
					continue;
				}
				std::memset(block, inSeed, size);
				live.emplace_back(block, size);
			}
			for (auto& [block, size] : live)
			{
				for (size_t k = 0; k < size; k += 13)
					if (block[k] != static_cast<unsigned char>(inSeed))
						++faults;
				mgr->Free(block);
			}
			live.clear();
		}
	};
	std::vector<std::thread> threads;
	for (int t = 1; t <= 3; ++t)
		threads.emplace_back(work, t);
	for (int round = 0; round < 100; ++round)
	{
		unsigned long allocated = 0, used = 0;
		mgr->GetMemUsageInfo(allocated, used);
		// At most the three threads' live blocks: 48 each, of at most 1 KiB.
		EXPECT_LE(used, 3u * 48u * 1024u) << round;
		VMemStats stats;
		mgr->GetStatistics(stats, -1);
		EXPECT_LE(stats.fBlocksByTag[kMemb].fCount, 3 * 48) << round;
	}
	stop = true;
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(faults.load(), 0);
	// Nobody asked for figures since the threads ended: their blocks went back as they ended.
	for (int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(mgr->GetArena(i)->GetUsedTotal(), 0u) << i;
		EXPECT_TRUE(mgr->GetArena(i)->Check(nullptr)) << i;
	}
	EXPECT_EQ(mgr->CountVirtualAllocations(), 0);
	delete mgr;
}

TEST(ArenaManager, AReusedBlockTakesTheNewRequestsTagAndObjectFlag)
{
	const int kTest = int(FourCC("test"));
	VCppMemMgr* first = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	void* block = first->Malloc(100, false, kMemb, -1);
	ASSERT_NE(block, nullptr);
	first->Free(block);
	auto* plain = static_cast<int32*>(first->Malloc(100, false, kTest, -1));
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(plain[-1], kTest);
	EXPECT_EQ((-plain[-2]) & 1, 0);
	first->Free(plain);
	auto* object = static_cast<int32*>(first->Malloc(100, true, kMemb, -1));
	ASSERT_NE(object, nullptr);
	EXPECT_EQ(object[-1], kMemb);
	EXPECT_EQ((-object[-2]) & 1, 1);
	first->Free(object);
	// This thread still keeps blocks of the first manager when it goes away; a second one is
	// served with blocks of its own.
	delete first;
	VCppMemMgr* second = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	std::vector<void*> blocks;
	for (int i = 0; i < 100; ++i)
	{
		void* own = second->Malloc(100, false, kTest, -1);
		ASSERT_NE(own, nullptr);
		EXPECT_EQ(second->GetAllocationBlockNumber(own), 0);
		blocks.push_back(own);
	}
	VMemStats stats;
	second->GetStatistics(stats, -1);
	EXPECT_EQ(stats.fBlocksByTag[kTest].fCount, 100);
	for (void* own : blocks)
		second->Free(own);
	unsigned long allocated = 0, used = 0;
	second->GetMemUsageInfo(allocated, used);
	EXPECT_EQ(used, 0u);
	EXPECT_TRUE(second->GetArena(0)->Check(nullptr));
	delete second;
}

// The manager's destructor takes the caches from their threads like a flush does: it waits
// for a thread that is inside a cached operation.
TEST(ArenaManager, DestroyingAManagerWaitsForAThreadInsideItsCache)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	void* block = nullptr;
	std::thread parked = StartParkedThread(mgr, block);
	ASSERT_TRUE(sParked.load());
	delete mgr;
	EXPECT_TRUE(sSawWait.load());
	FinishParkedThread(parked);
}

// A child made by fork has only the forking thread: what other threads were doing in their
// caches at that moment must not hold it up. It allocates, frees and asks for the figures
// (which flush the caches); a flush that waited for the parked thread ends the child with 3.
TEST(ArenaManager, AForkedChildIsNotHeldByAThreadThatWasInsideItsCache)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	void* block = nullptr;
	std::thread parked = StartParkedThread(mgr, block);
	ASSERT_TRUE(sParked.load());
	const pid_t child = fork();
	if (child == 0)
	{
		VCppMemMgr::SetCacheHookProc([](VCppMemMgr::ECacheHookPoint inPoint) {
			if (inPoint == VCppMemMgr::eCacheHookWaiting)
				_exit(3);
		});
		bool ok = true;
		for (int round = 0; round < 3 && ok; ++round)
		{
			std::vector<void*> blocks;
			for (unsigned long size : {1ul, 100ul, 1000ul, 5000ul, 100000ul, 3000000ul})
				for (int i = 0; i < 50; ++i)
				{
					auto* block = static_cast<char*>(mgr->Malloc(size, false, kMemb, -1));
					ok = ok && block != nullptr;
					if (block != nullptr)
					{
						block[size - 1] = 1;
						blocks.push_back(block);
					}
				}
			for (void* block : blocks)
				mgr->Free(block);
			unsigned long allocated = 0, used = 0;
			mgr->GetMemUsageInfo(allocated, used);
			for (int i = 0; i < 4; ++i)
				ok = ok && mgr->GetArena(i)->Check(nullptr);
		}
		_exit(ok ? 0 : 1);
	}
	ASSERT_GT(child, 0);
	FinishParkedThread(parked);
	mgr->Free(block);
	int status = 0;
	pid_t done = 0;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	if (done == 0)
	{
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		ADD_FAILURE() << "the child did not end";
	}
	else
	{
		ASSERT_TRUE(WIFEXITED(status)) << status;
		EXPECT_EQ(WEXITSTATUS(status), 0);
	}
	delete mgr;
}

#if defined(__SANITIZE_ADDRESS__)
#define PLIM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLIM_TEST_ASAN 1
#endif
#endif

#ifdef PLIM_TEST_ASAN
TEST(ArenaManagerDeathTest, AddressSanitizerSeesUseAfterFreeOfArenaBlocks)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	for (unsigned long size : {100ul, 50000ul})
	{
		auto* block = static_cast<volatile char*>(mgr->Malloc(size, false, kMemb, -1));
		ASSERT_NE(block, nullptr);
		void* keep = mgr->Malloc(size, false, kMemb, -1);  // so the block is not the region's tail
		block[40] = 1;
		mgr->Free(const_cast<char*>(block));
		EXPECT_DEATH(block[40] = 2, "use-after-poison");
		mgr->Free(keep);
	}
	delete mgr;
}
#endif
