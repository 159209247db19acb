/*
 * Checks the figures an allocator reports about its memory, the text made from them, and a leak
 * checker that counts registered call stacks and starts a dump file. The arena case allocates a
 * known mix, frees part of it, collects the figures and compares both the numbers and the report
 * text. The leak cases switch checking on before registering, since stacks offered while it is off
 * are ignored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "../support/PosixRegex.h"
#include "VLeaksChecker.h"
#include "VMemCppImpl.h"
#include "VMemStats.h"
#include "VMemory.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "VTextConverter.h"
#include "XMacStackCrawl.h"
#include "ArenaTestSupport.h"

using namespace plim;
using memorytest::kMemb;
namespace fs = std::filesystem;

namespace {

// The virtual destructor makes the type polymorphic, so its class can be read from the object in a
// block. With the 8-byte header its 16 bytes round up to a 32-byte block.
struct Counted
{
	virtual ~Counted() = default;
	int fValue = 7;
};

// Fixes the character set and line ends before dumping so the result can be compared byte for
// byte. The text is copied out because the stream ends with this function.
std::string Report(VMemStats& inStats)
{
	VPtrStream stream;
	EXPECT_EQ(stream.OpenWriting(), VE_OK);
	stream.SetCharSet(VTC_UTF_8);
	stream.SetCarriageReturnMode(eCRM_NONE);
	EXPECT_EQ(inStats.DumpToStream(&stream), 0);
	stream.CloseWriting();
	return std::string(static_cast<const char*>(stream.GetDataPtr()), stream.GetDataSize());
}

}  // namespace

TEST(MemStats, StandardLibraryModeLeavesTheRecordEmpty)
{
	VCppMemMgr* mgr = new VCppMemMgr(VCppMemMgr::eAllocatorStdLib);
	void* block = mgr->Malloc(100, false, kMemb, -1);
	VMemStats stats;
	// A leftover value shows that collecting the figures resets the record: the report must say 0,
	// not 5.
	stats.fUsedMem = 5;
	mgr->GetStatistics(stats, -1);
	EXPECT_EQ(Report(stats), "Used Mem = 0\nFree Mem = 0\nBiggest Free Block = 0\n\n\nNb Objects = 0\n\n\n"
							 "\n\nBlocks by Tags\n\n");
	mgr->Free(block);
	delete mgr;
}

TEST(MemStats, ArenaFiguresTablesAndReport)
{
	VMemCppImpl arena(0);
	ASSERT_TRUE(arena.AddAllocation(1048576, nullptr, 0));
	void* first = arena.Malloc(100, 0, 0, kMemb);
	void* second = arena.Malloc(100, 0, 0, kMemb);
	void* freed = arena.Malloc(100, 0, 0, kMemb);
	void* big = arena.Malloc(20000, 0, 0, int(FourCC("arr ")));
	void* freeBig = arena.Malloc(20000, 0, 0, int(FourCC("arr ")));
	// Keeps freeBig from being the last block of the region; otherwise freeing it would move the
	// bump offset back and no free big block would be counted.
	void* guard = arena.Malloc(9000, 0, 0, int(FourCC("grow")));
	void* object = arena.Malloc(sizeof(Counted), 0, 1, 0);
	ASSERT_TRUE(first && second && freed && big && freeBig && guard && object);
	// The block was requested with the object flag, so an object must be built in it before the
	// figures are collected and its class is looked up.
	Counted* counted = new (object) Counted();
	arena.Free(freed);
	arena.Free(freeBig);

	VMemStats stats;
	arena.GetStats(stats, 0);
	// Two pages: 112-byte blocks (8168 bytes, 72 slots) and 32-byte ones (for the object).
	EXPECT_EQ(stats.fNbPages, 2);
	EXPECT_EQ(stats.fNbBigBlocks, 5);  // 2 pages, 20 KiB used and free, 9 KiB used
	EXPECT_EQ(stats.fNbFreeBigBlocks, 1);
	EXPECT_EQ(stats.fNbUsedBigBlocks, 4);
	// Counts slots that have been handed out at least once: first, second, freed and object. Slots
	// never used are left out here but do count in the per-size table below, where 112 has 72 - 2
	// = 70 free.
	EXPECT_EQ(stats.fNbSmallBlocks, 4);
	EXPECT_EQ(stats.fNbFreeSmallBlocks, 1);
	EXPECT_EQ(stats.fNbUsedSmallBlocks, 3);
	EXPECT_EQ(stats.fNbObjects, 1);
	EXPECT_EQ(stats.fBiggestBlock, 20480u);
	EXPECT_EQ(stats.fBiggestFreeBlock, 20480u);
	// A page counts as used but for its slots: what is left over (8192 - 72 × 112 = 128 and
	// 8192 - 253 × 32 = 96 bytes) stays in the used memory.
	EXPECT_EQ(stats.fUsedMem, 128u + 96u + 2u * 112u + 32u + 20480u + 9216u);
	// Used 30176 and free 36384 add up to 66560, the total of the five big blocks: two pages of
	// 8192, two blocks of 20480 and one of 9216.
	EXPECT_EQ(stats.fFreeMem, 20480u + (72u - 2u) * 112u + (253u - 1u) * 32u);
	EXPECT_EQ(stats.fBlocksByTag[kMemb].fCount, 2);
	EXPECT_EQ(stats.fBlocksByTag[kMemb].fBytes, 224u);
	EXPECT_EQ(stats.fSmallBlocks[112].fUsed, 2);
	EXPECT_EQ(stats.fSmallBlocks[112].fFree, 70);
	EXPECT_EQ(stats.fAllocationPages[8168].fPartial, 2);
	EXPECT_EQ(stats.fOtherBigBlocks[20480].fUsed, 1);
	EXPECT_EQ(stats.fOtherBigBlocks[20480].fFree, 1);
	EXPECT_EQ(stats.fObjectsByClass[&typeid(Counted)].fCount, 1);

	// Sizes in the report are whole blocks with headers, so the object shows 32 bytes. Freed
	// blocks are missing from the tag lines, as are the object and the pages, whose tag is 0.
	const std::string expected = "Used Mem = " + std::to_string(stats.fUsedMem) +
								 "\nFree Mem = " + std::to_string(stats.fFreeMem) +
								 "\nBiggest Free Block = 20480\n\n\nNb Objects = 1\n\n\n" +
								 typeid(Counted).name() + " : 1   ,  mem = 32\n" +
								 "\n\nBlocks by Tags\n\n"
								 "arr  : 1   ,  mem = 20480\n"
								 "grow : 1   ,  mem = 9216\n"
								 "memb : 2   ,  mem = 224\n";
	EXPECT_EQ(Report(stats), expected);
	stats.Dump();

	// Clear resets the counters, not the tables.
	stats.Clear();
	EXPECT_EQ(stats.fUsedMem, 0u);
	EXPECT_EQ(stats.fNbPages, 0);
	EXPECT_EQ(stats.fBlocksByTag[kMemb].fCount, 2);

	// Placement new needs the destructor called by hand, before the arena takes the memory back.
	// The two blocks freed earlier must stay out of the loop.
	counted->~Counted();
	for (void* block : {first, second, big, guard, object})
		arena.Free(block);
	EXPECT_EQ(arena.GetUsedTotal(), 0u);
}

TEST(LeaksChecker, CountsRegisteredStacksOnlyWhenOn)
{
	VLeaksChecker checker;
	XMacStackCrawl crawl;
	checker.RegisterBlock(crawl);
	EXPECT_EQ(checker.GetLeaksCount(), 0);
	EXPECT_EQ(crawl.GetCount(), 0);
	// Returns the previous state, so the first call answers false and the second true.
	EXPECT_FALSE(checker.SetLeaksCheck(true));
	EXPECT_TRUE(checker.SetLeaksCheck(true));
	checker.SetStackFramesToSkip(0);
	checker.RegisterBlock(crawl);
	EXPECT_GT(crawl.GetCount(), 0);
	EXPECT_LE(crawl.GetCount(), 8);
	EXPECT_EQ(checker.GetLeaksCount(), 1);
	checker.UnregisterBlock(crawl);
	EXPECT_EQ(checker.GetLeaksCount(), 0);
	XMacStackCrawl empty;
	// A stack that was never recorded must not bring the count below 0.
	checker.UnregisterBlock(empty);
	EXPECT_EQ(checker.GetLeaksCount(), 0);
}

TEST(LeaksChecker, DumpFileHeaderTexts)
{
	// The process id keeps test programs running at the same time out of each other's folder.
	const fs::path folder = fs::temp_directory_path() / ("plim_leaks_" + std::to_string(::getpid()));
	fs::create_directories(folder);
	// Hours run from 01 to 12 with AM or PM, and the seconds pattern leaves room for a leap
	// second.
	const char* const date = "^(Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday), "
						  "(January|February|March|April|May|June|July|August|September|October|November|"
						  "December) [0-3][0-9], [0-9]{4} (0[1-9]|1[0-2]):[0-5][0-9]:[0-6][0-9] (AM|PM)$";
	struct Case
	{
		int registered;
		const char* line;
	};
	const Case cases[] = {{0, "No memory leaks.\n"}, {1, "You have one leak:\n\n"}, {2, "You have 2 leaks:\n\n"}};
	for (const Case& c : cases)
	{
		VLeaksChecker checker;
		checker.SetLeaksCheck(true);
		checker.SetStackFramesToSkip(0);
		XMacStackCrawl crawls[2];
		for (int i = 0; i < c.registered; ++i)
			checker.RegisterBlock(crawls[i]);
		// The dump goes next to the bundle, with its extension replaced: Name.app and "abc" give
		// Name.abc.leaks.
		FILE* file = checker.OpenDumpFileBeside((folder / "Name.app").string(), "abc");
		ASSERT_NE(file, nullptr);
		// The returned file is open just behind the header, so a caller can append its own lines.
		// It must be closed before being read back, or buffered text could be absent.
		std::fputs("rest\n", file);
		std::fclose(file);
		std::ifstream in(folder / "Name.abc.leaks");
		std::stringstream text;
		text << in.rdbuf();
		const std::string content = text.str();
		// The date changes from run to run, so the first line is matched by pattern and the
		// remainder exactly.
		const size_t newline = content.find('\n');
		ASSERT_NE(newline, std::string::npos);
		EXPECT_TRUE(plim::test::RegexSearch(content.substr(0, newline), date)) << content;
		EXPECT_EQ(content.substr(newline + 1), std::string(c.line) + "rest\n");
	}
	VLeaksChecker checker;
	EXPECT_EQ(checker.OpenDumpFileBeside("", "abc"), nullptr);
	// A folder that does not exist gives null.
	EXPECT_EQ(checker.OpenDumpFileBeside((folder / "missing" / "X.app").string(), "abc"), nullptr);
	// This test program lies in no bundle.
	EXPECT_EQ(checker.OpenDumpFile("abc"), nullptr);
	fs::remove_all(folder);
}
