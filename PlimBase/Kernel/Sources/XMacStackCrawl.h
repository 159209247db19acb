#pragma once
// A recorded call stack: up to 48 return addresses of the thread that called LoadFrames,
// innermost first, printed with demangled symbol names for assertion reports, the assertion
// lines of the process logger and the leak checker. A crawl is a plain value; the ordering lets
// crawls key a sorted container.

#include <cstdio>

#include "PlimTypes.h"

namespace plim {

class VString;

class XMacStackCrawl
{
public:
	static constexpr int32 kMaxFrames = 48;

	XMacStackCrawl() = default;
	virtual ~XMacStackCrawl() = default;

	// Records at most inMax (up to 48) frames of the current stack after skipping inSkip; a
	// stack shallower than inSkip gives an empty crawl.
	void LoadFrames(uint32 inSkip, uint32 inMax);

	// "  :: frame %u: <description>\n" per frame, numbered down to 0.
	void Dump(FILE* inFile) const;
	// "   {n} 0x<address> - <symbol>\n" per frame, appended; "<inline>" for unknown symbols.
	void Dump(VString& ioText) const;

	// Fewer frames first; then the first differing address decides.
	bool operator<(const XMacStackCrawl& inOther) const;

	int32 GetCount() const { return fCount; }
	const void* GetFrame(int32 inIndex) const { return inIndex >= 0 && inIndex < fCount ? fFrames[inIndex] : nullptr; }

private:
	void* fFrames[kMaxFrames] = {};
	int32 fCount = 0;
};

}  // namespace plim
