// Raw blocks from the memory manager's facade against the C heap, in the same program and with
// the same sizes: one block allocated and freed per iteration, then a batch of live blocks.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "VMemory.h"
#include "VMemoryBuffer.h"

using namespace plim;

namespace {

const int kTag = int(FourCC("memb"));

void SizeArguments(benchmark::internal::Benchmark* inBench)
{
	for (long size : {16L, 128L, 1024L, 16384L, 262144L})
		inBench->Arg(size);
}

void BM_VMemory_NewPtrDisposePtr(benchmark::State& state)
{
	const unsigned long size = static_cast<unsigned long>(state.range(0));
	VCppMemMgr::Get();
	for (auto _ : state)
	{
		void* block = VMemory::NewPtr(size, kTag);
		benchmark::DoNotOptimize(block);
		VMemory::DisposePtr(block);
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_Malloc_Free(benchmark::State& state)
{
	const std::size_t size = static_cast<std::size_t>(state.range(0));
	for (auto _ : state)
	{
		void* block = std::malloc(size);
		benchmark::DoNotOptimize(block);
		std::free(block);
	}
	state.SetItemsProcessed(state.iterations());
}

// 1000 blocks live at once, freed in allocation order.
constexpr int kBatch = 1000;

void BM_VMemory_Batch(benchmark::State& state)
{
	const unsigned long size = static_cast<unsigned long>(state.range(0));
	std::vector<void*> blocks(kBatch);
	for (auto _ : state)
	{
		for (void*& block : blocks)
			block = VMemory::NewPtr(size, kTag);
		benchmark::DoNotOptimize(blocks.data());
		for (void* block : blocks)
			VMemory::DisposePtr(block);
	}
	state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc_Batch(benchmark::State& state)
{
	const std::size_t size = static_cast<std::size_t>(state.range(0));
	std::vector<void*> blocks(kBatch);
	for (auto _ : state)
	{
		for (void*& block : blocks)
			block = std::malloc(size);
		benchmark::DoNotOptimize(blocks.data());
		for (void* block : blocks)
			std::free(block);
	}
	state.SetItemsProcessed(state.iterations() * kBatch);
}

// Growing a buffer by small appends up to the given size.
void BM_MemoryBuffer_Appends(benchmark::State& state)
{
	const std::size_t total = static_cast<std::size_t>(state.range(0));
	const char chunk[64] = {};
	for (auto _ : state)
	{
		VMemoryBuffer<> buffer;
		for (std::size_t written = 0; written < total; written += sizeof(chunk))
			buffer.PutData(chunk, sizeof(chunk));
		benchmark::DoNotOptimize(buffer.GetDataPtr());
	}
	state.SetBytesProcessed(state.iterations() * int64_t(total));
}

}  // namespace

BENCHMARK(BM_VMemory_NewPtrDisposePtr)->Apply(SizeArguments);
BENCHMARK(BM_Malloc_Free)->Apply(SizeArguments);
BENCHMARK(BM_VMemory_Batch)->Apply(SizeArguments);
BENCHMARK(BM_Malloc_Batch)->Apply(SizeArguments);
BENCHMARK(BM_MemoryBuffer_Appends)->Arg(64 * 1024)->Arg(4 * 1024 * 1024);
