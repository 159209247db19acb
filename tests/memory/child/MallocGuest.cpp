// A program that tunes the C library's malloc itself, run by the memory tests as a fresh process
// (its first toolbox call must come after its own settings):
//   malloc_guest mallopt    sets the thresholds with mallopt, then calls the toolbox
//   malloc_guest inherited  takes them from its environment (MALLOC_MMAP_THRESHOLD_ and
//                           MALLOC_TRIM_THRESHOLD_, set by the test), then calls the toolbox
// The settings asked for are a 64 KiB mmap threshold and a 128 KiB trim threshold. After a JSON
// parse (the toolbox's first allocation), it checks that a block of 1 MiB gets a mapping of its
// own and that 8 MiB of small blocks freed are handed back to the system. It prints what it saw
// and ends with 0 when both hold.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VJSONImporter.h"
#include "VJSONValue.h"
#include "VString.h"

using namespace plim;

int main(int argc, char** argv)
{
	if (argc != 2 || (std::strcmp(argv[1], "mallopt") != 0 && std::strcmp(argv[1], "inherited") != 0))
	{
		std::fprintf(stderr, "usage: malloc_guest mallopt|inherited\n");
		return 2;
	}
	if (std::strcmp(argv[1], "mallopt") == 0)
	{
		if (::mallopt(M_MMAP_THRESHOLD, 64 * 1024) != 1 || ::mallopt(M_TRIM_THRESHOLD, 128 * 1024) != 1)
		{
			std::fprintf(stderr, "mallopt refused the settings\n");
			return 2;
		}
	}

	{
		VJSONValue value;
		if (VJSONImporter::ParseString(VString("{\"a\": [1, 2, \"three\"]}"), value) != VE_OK)
		{
			std::fprintf(stderr, "the JSON parse failed\n");
			return 2;
		}
	}

	// A block above the program's mmap threshold is mapped on its own.
	const std::size_t mappedBefore = ::mallinfo2().hblks;
	void* large = std::malloc(1024 * 1024);
	const bool mapped = large != nullptr && ::mallinfo2().hblks == mappedBefore + 1;
	std::free(large);

	// Small blocks freed at the top of the heap, beyond the program's trim threshold, are given
	// back: the heap shrinks by most of their 8 MiB. They are too large for the per-thread
	// cache, which would hold the last ones freed in use at the top.
	std::vector<void*> blocks;
	blocks.reserve(4 * 1024);
	for (int i = 0; i < 4 * 1024; ++i)
		blocks.push_back(std::malloc(2000));
	const std::size_t heapFull = ::mallinfo2().arena;
	for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
		std::free(*it);
	const std::size_t heapFreed = ::mallinfo2().arena;
	const bool trimmed = heapFreed + 6 * 1024 * 1024 < heapFull;

	std::printf("mapped=%d trimmed=%d heap=%zu->%zu\n", mapped ? 1 : 0, trimmed ? 1 : 0, heapFull, heapFreed);
	return mapped && trimmed ? 0 : 1;
}
