#include "MallocSize.h"

#include <malloc.h>

namespace plim {

std::size_t GetMallocUsableSize(const void* inBlock)
{
	if (inBlock == nullptr)
		return 0;
	return ::malloc_usable_size(const_cast<void*>(inBlock));
}

void KeepFreedHeapForReuse()
{
	constexpr int kMappedFrom = 32 * 1024 * 1024;
	::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
	::mallopt(M_TRIM_THRESHOLD, 2 * kMappedFrom);
}

}  // namespace plim
