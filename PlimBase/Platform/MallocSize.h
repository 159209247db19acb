#pragma once
// The usable size of a block from the C heap (malloc, calloc, realloc): at least the size that
// was asked for. The C library keeps it beside the block; this unit owns that non-standard call,
// and the setting of how much freed heap the C library keeps.

#include <cstddef>

namespace plim {

// 0 for a null pointer.
std::size_t GetMallocUsableSize(const void* inBlock);

// Lets the C heap keep up to 64 MiB of freed memory at its top for the next allocations, and
// serve blocks up to 32 MiB from the heap rather than from their own mappings: the bounds that
// the C library's own adaptive thresholds reach at most. Without it, the first large block
// freed after many small ones hands the heap back to the system, and the next allocations fault
// every page in again.
void KeepFreedHeapForReuse();

}  // namespace plim
