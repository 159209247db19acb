// Linked into a test program made of other areas' suites: before any static object or test
// allocates, the process-wide memory manager is made with the toolbox arenas (the kind
// "MemoryAllocator" = "plim" chooses), so every raw block of those suites comes from them.

#include <gtest/gtest.h>

#include "VMemCppImpl.h"
#include "VMemory.h"
#include "VString.h"

using namespace plim;

namespace {

__attribute__((constructor(101))) void ChooseArenas()
{
	if (VObject::sCppMemMgr == nullptr)
		VObject::sCppMemMgr = new VCppMemMgr(VCppMemMgr::eAllocatorToolboxArenas);
}

}  // namespace

TEST(ArenaMode, TheProcessManagerServesBuffersFromTheArenas)
{
	VCppMemMgr* mgr = VCppMemMgr::Get();
	ASSERT_NE(mgr, nullptr);
	EXPECT_FALSE(mgr->IsStdLibMode());
	VString text("a text long enough to need a buffer of its own, not the inline storage");
	text.AppendCString(" and some more");
	EXPECT_GT(mgr->CountVirtualAllocations(), 0);
	VMemStats stats;
	mgr->GetStatistics(stats, -1);
	EXPECT_GT(stats.fBlocksByTag[int32(FourCC("str "))].fCount, 0);
	for (int i = 0; i < 4; ++i)
		EXPECT_TRUE(mgr->GetArena(i)->Check(nullptr)) << i;
}
