/*
 * Counts memory blocks that still hold a recorded call stack and starts the leak report with that
 * count. RegisterBlock adds one when frames were captured, UnregisterBlock takes one off for a
 * crawl holding frames, and the dump methods write the resulting balance under a local date line.
 * The counter is changed without a lock here, so callers must serialize the calls.
 */
#include "VLeaksChecker.h"

#include <cstring>
#include <string>

#include "BundleInfo.h"
#include "LocalTime.h"
#include "XMacStackCrawl.h"

namespace plim {

namespace {

// A leak report records at most this many frames of each block's stack.
constexpr uint32 kLeakFrames = 8;
// The bounds of the report's path and of its date line.
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxDateBytes = 200;

const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",	   "April",	  "May",	  "June",
							   "July",	  "August",	  "September", "October", "November", "December"};

// 0 = Sunday, for a Gregorian date.
int WeekDay(int inYear, int inMonth, int inDay)
{
	// January and February count as months of the year before, which puts the leap day last. For
	// 2024-01-01, year is 2023 and the sum 2023 + 505 - 20 + 5 + 0 + 1 = 2514 leaves 1, Monday.
	static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
	int year = inMonth < 3 ? inYear - 1 : inYear;
	int day = (year + year / 4 - year / 100 + year / 400 + kOffsets[inMonth - 1] + inDay) % 7;
	return day < 0 ? day + 7 : day;
}

// The local time as "%A, %B %d, %Y %I:%M:%S %p\n" in the C locale.
std::string DateLine()
{
	int64 seconds = 0;
	int32 nanoseconds = 0;
	CurrentWallClock(seconds, nanoseconds);
	CalendarFields f;
	// The month check keeps the table indexes here and in WeekDay in range; on failure a blank
	// line still holds the date's place.
	if (!SecondsToLocalFields(seconds, f) || f.fMonth < 1 || f.fMonth > 12)
		return "\n";
	// Hours 0 and 12 both show as 12, and 13 shows as 1.
	const int hour12 = f.fHour % 12 == 0 ? 12 : f.fHour % 12;
	char line[kMaxDateBytes];
	std::snprintf(line, sizeof(line), "%s, %s %02d, %d %02d:%02d:%02d %s\n",
				  kWeekdays[WeekDay(f.fYear, f.fMonth, f.fDay)], kMonths[f.fMonth - 1], int(f.fDay), int(f.fYear),
				  hour12, int(f.fMinute), int(f.fSecond), f.fHour < 12 ? "AM" : "PM");
	return line;
}

}  // namespace

void VLeaksChecker::RegisterBlock(XMacStackCrawl& ioCrawl)
{
	if (!fCheckLeaks)
		return;
	ioCrawl.LoadFrames(fStackFramesToSkip > 0 ? uint32(fStackFramesToSkip) : 0, kLeakFrames);
	if (ioCrawl.GetCount() > 0)
		++fLeaksCount;
}

void VLeaksChecker::UnregisterBlock(XMacStackCrawl& ioCrawl)
{
	// Checking may have been switched off since the block was registered, so the crawl's frames
	// decide, not fCheckLeaks.
	if (ioCrawl.GetCount() > 0)
		--fLeaksCount;
}

FILE* VLeaksChecker::OpenDumpFile(const char* inName)
{
	return OpenDumpFileBeside(BundleInfo::GetMain().GetBundlePath(), inName);
}

FILE* VLeaksChecker::OpenDumpFileBeside(const std::string& inBundlePath, const char* inName)
{
	if (inBundlePath.empty() || inBundlePath.size() > kMaxPathBytes || inName == nullptr)
		return nullptr;
	// The bundle's location without its extension: "/Applications/Name.app" gives
	// "/Applications/Name".
	std::string path = inBundlePath;
	const std::size_t slash = path.rfind('/');
	const std::size_t dot = path.rfind('.');
	// Only a dot inside the last path component, and not at its start, begins an extension:
	// "/A.b/Name" stays whole.
	if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
		path.resize(dot);
	path += ".";
	path += inName;
	path += ".leaks";
	if (path.size() > kMaxPathBytes)
		return nullptr;

	// Mode "w" empties an earlier report of the same name.
	FILE* file = std::fopen(path.c_str(), "w");
	if (file == nullptr)
		return nullptr;
	std::fputs(DateLine().c_str(), file);
	if (fLeaksCount == 0)
		std::fputs("No memory leaks.\n", file);
	else if (fLeaksCount == 1)
		std::fputs("You have one leak:\n\n", file);
	else
		std::fprintf(file, "You have %i leaks:\n\n", int(fLeaksCount));
	return file;
}

}  // namespace plim
