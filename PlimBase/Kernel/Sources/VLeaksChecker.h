#pragma once
// The memory manager's leak counter: counts blocks registered with a recorded call stack and
// writes the header of a leak report file.

#include <cstdio>
#include <string>

#include "PlimTypes.h"

namespace plim {

class XMacStackCrawl;

class VLeaksChecker
{
public:
	VLeaksChecker() = default;
	virtual ~VLeaksChecker() = default;

	// Returns the previous state.
	bool SetLeaksCheck(bool inCheck)
	{
		const bool previous = fCheckLeaks;
		fCheckLeaks = inCheck;
		return previous;
	}
	bool GetLeaksCheck() const { return fCheckLeaks; }
	void SetStackFramesToSkip(int inCount) { fStackFramesToSkip = inCount; }
	int32 GetLeaksCount() const { return fLeaksCount; }

	// When checking is on, records the current stack (at most 8 frames, after the frames to
	// skip) into ioCrawl and counts one leak when a frame was recorded.
	void RegisterBlock(XMacStackCrawl& ioCrawl);
	// Takes one leak off when ioCrawl holds a frame.
	void UnregisterBlock(XMacStackCrawl& ioCrawl);

	// Opens "<main bundle without extension>.<inName>.leaks" for writing and writes the date and
	// the leak count line; the caller continues and closes the file. Null when there is no main
	// bundle location or the file cannot be opened.
	FILE* OpenDumpFile(const char* inName);
	// The same beside a bundle folder given by the caller ("/A/Name.app" gives "/A/Name.<inName>.leaks").
	FILE* OpenDumpFileBeside(const std::string& inBundlePath, const char* inName);

private:
	int32 fStackFramesToSkip = 4;
	int32 fLeaksCount = 0;
	bool fCheckLeaks = false;
};

}  // namespace plim
