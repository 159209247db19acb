// The toolbox arenas (through the memory manager: small blocks from the threads' caches, the
// rest under its allocation lock) against the C heap in the same program: allocate/free mixes
// of small, mixed and large sizes, on one thread and on four. Each thread keeps a ring of live
// blocks and replaces one per iteration. Goal: the small mix within 1.2 times the C heap.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "VMemory.h"

using namespace plim;

namespace {

const int kTag = int(FourCC("memb"));
constexpr size_t kLive = 1024;
constexpr size_t kSizes = 4096;

enum Mix
{
	kSmall,	 // 8 to 256 bytes
	kMixed,	 // mostly small, some up to 64 KiB
	kLarge	 // 64 KiB to 1 MiB
};

std::vector<size_t> Sizes(int inMix, unsigned inSeed)
{
	std::mt19937 random(inSeed);
	std::vector<size_t> sizes(kSizes);
	for (size_t& size : sizes)
	{
		if (inMix == kSmall)
			size = 8 + random() % 249;
		else if (inMix == kMixed)
			size = random() % 8 != 0 ? 8 + random() % 1017 : 1024 + random() % 64512;
		else
			size = 65536 + random() % 983040;
	}
	return sizes;
}

VCppMemMgr* Arenas()
{
	static VCppMemMgr* sMgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
	return sMgr;
}

struct ArenaHeap
{
	static void* Alloc(size_t inSize) { return Arenas()->Malloc(inSize, false, kTag, -1); }
	static void Free(void* inBlock) { Arenas()->Free(inBlock); }
};

struct CHeap
{
	static void* Alloc(size_t inSize) { return std::malloc(inSize); }
	static void Free(void* inBlock) { std::free(inBlock); }
};

template <class Heap>
void BM_Mix(benchmark::State& state)
{
	const std::vector<size_t> sizes = Sizes(int(state.range(0)), unsigned(state.thread_index() + 1));
	// Large blocks: fewer of them live, so that the ring stays within tens of MiB.
	const size_t liveCount = state.range(0) == kLarge ? 32 : kLive;
	std::vector<void*> live(liveCount, nullptr);
	size_t next = 0;
	for (auto _ : state)
	{
		const size_t slot = next % liveCount;
		Heap::Free(live[slot]);
		void* block = Heap::Alloc(sizes[next % kSizes]);
		// Touch the block as a user would.
		static_cast<char*>(block)[0] = 1;
		live[slot] = block;
		++next;
	}
	for (void* block : live)
		Heap::Free(block);
	state.SetItemsProcessed(state.iterations());
}

void Mixes(benchmark::internal::Benchmark* inBench)
{
	inBench->ArgName("mix")->Arg(kSmall)->Arg(kMixed)->Arg(kLarge);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Mix, ArenaHeap)->Apply(Mixes)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Mix, CHeap)->Apply(Mixes)->Threads(1)->Threads(4)->UseRealTime();
