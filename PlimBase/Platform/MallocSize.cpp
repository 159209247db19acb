/*
 * Asks the C library for a heap block's usable size, without touching its contents.
 */
#include "MallocSize.h"

#include <malloc.h>

namespace plim {

std::size_t GetMallocUsableSize(const void* inBlock)
{
	if (inBlock == nullptr)
		return 0;
	return ::malloc_usable_size(const_cast<void*>(inBlock));
}

}  // namespace plim
