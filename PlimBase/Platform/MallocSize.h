#pragma once
// The usable size of a block from the C heap (malloc, calloc, realloc): at least the size that
// was asked for. The C library keeps it beside the block; this unit owns that non-standard call.
// The C library's settings (mmap and trim thresholds) are the program's: the toolbox sets none.

#include <cstddef>

namespace plim {

// 0 for a null pointer.
std::size_t GetMallocUsableSize(const void* inBlock);

}  // namespace plim
