#pragma once
// The figures the memory manager's GetStatistics gathers from its arenas, and their text report.

#include <cstddef>
#include <map>
#include <typeinfo>

#include "PlimTypes.h"

namespace plim {

class VStream;

class VMemStats
{
public:
	VMemStats() { Clear(); }

	// Sets the totals and counters to 0; the tables are left as they are.
	void Clear();

	// "Used Mem = ", "Free Mem = ", "Biggest Free Block = ", the object count, the objects by
	// class and the blocks by tag, written with VStream::PutText. Returns 0.
	int32 DumpToStream(VStream* inStream);
	// Formats the full report (every counter and table) and outputs nothing.
	void Dump();

	// Bytes of free big blocks and free small-block slots.
	size_t fFreeMem;
	// Bytes of big and small blocks in use (small-block pages not counted).
	size_t fUsedMem;
	int32 fNbPages;
	int32 fNbObjects;
	int32 fNbSmallBlocks;
	int32 fNbFreeSmallBlocks;
	int32 fNbUsedSmallBlocks;
	int32 fNbBigBlocks;
	int32 fNbFreeBigBlocks;
	int32 fNbUsedBigBlocks;
	size_t fBiggestBlock;
	size_t fBiggestFreeBlock;

	struct CountAndBytes
	{
		int32 fCount = 0;
		size_t fBytes = 0;
	};
	struct UsedAndFree
	{
		int32 fUsed = 0;
		int32 fFree = 0;
	};
	struct FullAndPartial
	{
		int32 fFull = 0;
		int32 fPartial = 0;
	};
	// Objects by their run-time type, printed by its type-information name.
	std::map<const std::type_info*, CountAndBytes> fObjectsByClass;
	// Blocks in use that hold no object, by four-character tag.
	std::map<int32, CountAndBytes> fBlocksByTag;
	// By small block size: used and free slots.
	std::map<size_t, UsedAndFree> fSmallBlocks;
	// By page size: full and partly used pages.
	std::map<size_t, FullAndPartial> fAllocationPages;
	// By big block size, pages excluded: used and free blocks.
	std::map<size_t, UsedAndFree> fOtherBigBlocks;
};

}  // namespace plim
