#pragma once
// A back end for the memory manager that serves blocks from the C heap and remembers the tag of
// each live block, with an optional size limit above which requests fail. StInstalledMemMgr
// makes a manager over it the process-wide one for a scope.

#include <cstdlib>
#include <map>
#include <mutex>

#include <malloc.h>

#include "VMemory.h"

namespace plim::test {

class RecordingBackEnd : public XMemCppImpl
{
public:
	explicit RecordingBackEnd(unsigned long inLimit = ~0ul) : fLimit(inLimit) {}

	void Init(VCppMemMgr*) override {}
	void* Malloc(unsigned long inSize, unsigned char, unsigned char, int inTag) override
	{
		std::lock_guard<std::mutex> lock(fMutex);
		++fMallocs;
		if (inSize > fLimit)
			return nullptr;
		void* block = std::malloc(inSize == 0 ? 1 : inSize);
		if (block != nullptr)
			fTags[block] = inTag;
		return block;
	}
	void Free(void* inBlock) override
	{
		std::lock_guard<std::mutex> lock(fMutex);
		fTags.erase(inBlock);
		std::free(inBlock);
	}
	void* Realloc(void*, unsigned long) override { return nullptr; }
	unsigned long GetPtrSize(const void* inBlock) override { return malloc_usable_size(const_cast<void*>(inBlock)); }
	bool CheckPtr(const void*) override { return true; }
	bool Check(void*) override { return true; }
	bool AddAllocation(unsigned long, const void*, unsigned char) override { return false; }
	int32 CountAllocations() override { return 1; }
	void SetAutoAllocationState(bool) override {}
	void GetStats(VMemStats&, short) override {}
	unsigned long GetTotalAllocation() const override { return 0; }
	void GetMemUsageInfo(unsigned long& outAllocated, unsigned long& outUsed) override { outAllocated = outUsed = 0; }

	// The tag of a live block; -1 when the block is not live.
	int TagOf(const void* inBlock)
	{
		std::lock_guard<std::mutex> lock(fMutex);
		const auto found = fTags.find(const_cast<void*>(inBlock));
		return found == fTags.end() ? -1 : found->second;
	}
	std::size_t LiveBlocks()
	{
		std::lock_guard<std::mutex> lock(fMutex);
		return fTags.size();
	}
	int Mallocs() const { return fMallocs; }
	void SetLimit(unsigned long inLimit) { fLimit = inLimit; }

private:
	std::mutex fMutex;
	std::map<void*, int> fTags;
	unsigned long fLimit;
	int fMallocs = 0;
};

// Installs a manager over a recording back end as VObject::sCppMemMgr; restores the previous
// manager at the end of the scope.
class StInstalledMemMgr
{
public:
	explicit StInstalledMemMgr(unsigned long inLimit = ~0ul)
		: fBackEnd(new RecordingBackEnd(inLimit)), fMgr(new VCppMemMgr(fBackEnd)), fPrevious(VObject::sCppMemMgr)
	{
		VObject::sCppMemMgr = fMgr;
	}
	~StInstalledMemMgr()
	{
		VObject::sCppMemMgr = fPrevious;
		delete fMgr;
	}
	StInstalledMemMgr(const StInstalledMemMgr&) = delete;
	StInstalledMemMgr& operator=(const StInstalledMemMgr&) = delete;

	RecordingBackEnd& BackEnd() { return *fBackEnd; }
	VCppMemMgr& Mgr() { return *fMgr; }

private:
	RecordingBackEnd* fBackEnd;
	VCppMemMgr* fMgr;
	VCppMemMgr* fPrevious;
};

}  // namespace plim::test
