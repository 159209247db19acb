/*
 * Answers the toolbox's questions to the operating system, partly by forwarding to XMacSystem and
 * partly by calling lower-level clock, zone and page functions directly. Some facts are filled on
 * first use and kept in file-level variables, numbers in atomics and texts behind one mutex. The
 * zone offsets are kept too, but GetGMTOffset recomputes them once a daylight-saving transition
 * has passed. Date conversions go from the 16-bit array to calendar fields, then to seconds, and
 * back again. Allocation and release both round sizes with RoundUpVMPageSize, so they agree on the
 * extent of a block.
 */
#include "VSystem.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "Alert.h"
#include "CallStack.h"
#include "LocalTime.h"
#include "PosixThread.h"
#include "ProcessTable.h"
#include "SystemFacts.h"
#include "VString.h"
#include "VTextConverter.h"
#include "XMacSystem.h"

namespace plim {

namespace {

// The offset cache: both offsets are written before the valid flag is set, and the flag is
// cleared when the zone's next daylight-saving transition has passed.
std::atomic<int32> sGMTOffset{0};
std::atomic<int32> sGMTOffsetWithDayLight{0};
std::atomic<bool> sGMTOffsetValid{false};

std::atomic<int16> sCenturyPivotYear{0};

// Kept facts, filled on first use. Two tasks filling one at once compute the same value; the
// texts are filled under a lock so that no task reads a string while another writes it.
std::mutex sKeptTextMutex;
// Null until the first request. The objects are then kept for the life of the process, and callers
// receive the text by assignment, never the pointer.
VString* sOSVersionString = nullptr;
VString* sProcessorTypeString = nullptr;
std::atomic<int32> sNumberOfProcessors{0};
std::atomic<size_t> sVMPageSize{0};
std::atomic<bool> sSystemInfoAsked{false};

// The profiling counter counts nanoseconds of the monotonic clock.
constexpr long long kProfilingFrequency = 1000000000LL;
// 0.001 with the present frequency: 5,000,000 counts give 5,000 microseconds. The constant must
// agree with what XMacSystem::GetProfilingFrequency reports and with the unit GetProfilingCounter
// reads.
const double sProfilingCounterToMicrosecRatio = 1000000.0 / double(kProfilingFrequency);

// Year 0 alone is not enough: {0, 0, 0, 14, 30, 0} is a zero date carrying a time, while year 0,
// month 5, hour 9 goes on to be converted.
bool IsZeroDateTime(const int16* inDateTime)
{
	return inDateTime[kDateTimeYear] == 0 && (inDateTime[kDateTimeMonth] == 0 || inDateTime[kDateTimeHour] == 0);
}

// The millisecond has no place in the fields. WriteFields does not touch it either, which is how a
// conversion between zones keeps it.
CalendarFields ReadFields(const int16* inDateTime)
{
	CalendarFields fields;
	fields.fYear = inDateTime[kDateTimeYear];
	fields.fMonth = inDateTime[kDateTimeMonth];
	fields.fDay = inDateTime[kDateTimeDay];
	fields.fHour = inDateTime[kDateTimeHour];
	fields.fMinute = inDateTime[kDateTimeMinute];
	fields.fSecond = inDateTime[kDateTimeSecond];
	return fields;
}

// Writes the fields back unless the year does not fit the array (the array is then unchanged).
void WriteFields(const CalendarFields& inFields, int16* outDateTime)
{
	// Tested before the first write, so a refused year cannot leave a half-updated array. Without
	// the test, 32768 would be narrowed to -32768.
	if (inFields.fYear < INT16_MIN || inFields.fYear > INT16_MAX)
		return;
	outDateTime[kDateTimeYear] = int16(inFields.fYear);
	outDateTime[kDateTimeMonth] = int16(inFields.fMonth);
	outDateTime[kDateTimeDay] = int16(inFields.fDay);
	outDateTime[kDateTimeHour] = int16(inFields.fHour);
	outDateTime[kDateTimeMinute] = int16(inFields.fMinute);
	outDateTime[kDateTimeSecond] = int16(inFields.fSecond);
}

void GetSystemTime(int16* outDateTime, bool inLocal)
{
	int64 seconds = 0;
	int32 nanoseconds = 0;
	CurrentWallClock(seconds, nanoseconds);
	CalendarFields fields;
	const bool converted = inLocal ? SecondsToLocalFields(seconds, fields) : SecondsToUTCFields(seconds, fields);
	// A failed conversion leaves the caller's array as it was.
	if (!converted)
		return;
	WriteFields(fields, outDateTime);
	// Division drops the rest: 987,654,321 ns become 987 ms.
	outDateTime[kDateTimeMillisecond] = int16(nanoseconds / 1000000);
}

// Trims blanks at both ends and folds runs of two blanks into one, until none is left.
void CleanUpProcessorText(VString& ioText)
{
	std::string text;
	{
		// The converter lives only in this block; the bytes are copied into text before it goes
		// away.
		StStringConverter<char> converted(ioText, VTC_UTF_8);
		text.assign(converted.GetCPointer(), converted.GetSize());
	}
	const size_t first = text.find_first_not_of(" \t");
	const size_t last = text.find_last_not_of(" \t");
	// A text of blanks alone has no first character to keep. It must become empty here, because
	// substr with npos as its start would throw.
	text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
	// Each pass removes one blank of the first pair and searches again from the start, so three
	// blanks shrink to two, then to one. Tabs inside the text stay.
	for (size_t pair = text.find("  "); pair != std::string::npos; pair = text.find("  "))
		text.erase(pair, 1);
	ioText.FromBlock(text.data(), text.size(), VTC_UTF_8);
}

}  // namespace

// Time bases.

uint32 VSystem::GetCurrentTicks() { return uint32(MonotonicMilliseconds() * 60u / 1000u); }

// The difference is read as signed, so a wrap between the two counts does no harm: from 0xFFFFFFF0
// to 0x10 is 32 ticks. An inSince slightly ahead of now also gives a small distance, 10 rather
// than nearly 2^32. Negating in 64 bits keeps the lowest int32 value from overflowing.
uint32 VSystem::GetCurrentDeltaTicks(uint32 inSince)
{
	const int32 delta = int32(GetCurrentTicks() - inSince);
	return delta < 0 ? uint32(-int64(delta)) : uint32(delta);
}

uint32 VSystem::GetCurrentTime() { return uint32(MonotonicMilliseconds()); }

uint64 VSystem::GetUptime() { return XMacSystem::GetUptime(); }

long long VSystem::GetProfilingCounter(long long& ioCounter)
{
	ioCounter = (long long)MonotonicNanoseconds();
	return ioCounter;
}

long long VSystem::GetProfilingFrequency() { return XMacSystem::GetProfilingFrequency(); }

// A double holds counts exactly up to 2^53 ns, about 104 days. Somewhat beyond that the rounding
// is a few nanoseconds, still far below the microsecond returned.
uint64 VSystem::GetMicrosecFromProfilingCounter()
{
	long long counter = 0;
	GetProfilingCounter(counter);
	return uint64(double(counter) * sProfilingCounterToMicrosecRatio);
}

void VSystem::Delay(int32 inMs) { XMacSystem::Delay(inMs); }

// Dates and time zones.

void VSystem::GetSystemUTCTime(int16* outDateTime) { GetSystemTime(outDateTime, false); }

void VSystem::GetSystemLocalTime(int16* outDateTime) { GetSystemTime(outDateTime, true); }

// Going through seconds lets the change carry into day, month and year: in a zone two hours east
// of UTC, 1 January 01:30 becomes 31 December 23:30 of the year before. Both steps must succeed
// before anything is written.
void VSystem::LocalToUTCTime(int16* ioDateTime)
{
	if (IsZeroDateTime(ioDateTime))
		return;
	int64 seconds = 0;
	CalendarFields fields;
	if (LocalFieldsToSeconds(ReadFields(ioDateTime), seconds) && SecondsToUTCFields(seconds, fields))
		WriteFields(fields, ioDateTime);
}

// The mirror of LocalToUTCTime. Neither uses the offsets cached for GetGMTOffset; the zone
// functions work from the date being converted.
void VSystem::UTCToLocalTime(int16* ioDateTime)
{
	if (IsZeroDateTime(ioDateTime))
		return;
	int64 seconds = 0;
	CalendarFields fields;
	if (UTCFieldsToSeconds(ReadFields(ioDateTime), seconds) && SecondsToLocalFields(seconds, fields))
		WriteFields(fields, ioDateTime);
}

int32 VSystem::GetGMTOffset(bool inWithDaylightSaving)
{
	// No run loop fires the daylight-saving timer: its instant is checked here instead.
	if (sGMTOffsetValid.load() && XMacSystem::_TakeFiredDstTransitionTimer())
		sGMTOffsetValid.store(false);
	if (!sGMTOffsetValid.load())
		UpdateGMTOffset();
	return inWithDaylightSaving ? sGMTOffsetWithDayLight.load() : sGMTOffset.load();
}

void VSystem::UpdateGMTOffset()
{
	int32 standard = 0;
	int32 withDaylightSaving = 0;
	XMacSystem::UpdateGMTOffset(&standard, &withDaylightSaving);
	sGMTOffset.exchange(standard);
	sGMTOffsetWithDayLight.exchange(withDaylightSaving);
	sGMTOffsetValid.store(true);
}

void VSystem::SystemDateTimeChanged()
{
	// The zone must be forgotten first, or the offsets would be recomputed from the old one. The
	// valid flag stays set meanwhile, so other tasks may still get the former offsets until the
	// new ones are stored.
	ResetLocalTimeZone();
	UpdateGMTOffset();
}

void VSystem::SetCenturyPivotYear(int16 inYear) { sCenturyPivotYear.store(inYear); }

int16 VSystem::GetCenturyPivotYear() { return sCenturyPivotYear.load(); }

// System facts.

void VSystem::GetOSVersionString(VString& outText)
{
	std::lock_guard<std::mutex> lock(sKeptTextMutex);
	if (sOSVersionString == nullptr)
		sOSVersionString = new VString();
	// Testing for an empty text, not just a null pointer, means that a call which obtained nothing
	// is followed by another attempt next time.
	if (sOSVersionString->IsEmpty())
		XMacSystem::GetFullOSName(*sOSVersionString);
	outText = *sOSVersionString;
}

void VSystem::GetFullOSName(VString& outText) { XMacSystem::GetFullOSName(outText); }

int32 VSystem::MAC_GetSystemVersionDecimal() { return XMacSystem::GetMacOSXVersionDecimal(); }

bool VSystem::IsSystemVersionOrAbove(SystemVersion inVersion) { return XMacSystem::IsSystemVersionOrAbove(inVersion); }

void VSystem::GetSystemBuildNumber(VString& outText) { XMacSystem::GetSystemBuildNumber(outText); }

int32 VSystem::GetNumberOfProcessors()
{
	int32 count = sNumberOfProcessors.load();
	// Zero marks a count not yet obtained. A result of 0 or less would be stored too, but fails
	// this test and is asked for again.
	if (count <= 0)
	{
		count = XMacSystem::GetNumberOfProcessors();
		sNumberOfProcessors.store(count);
	}
	return count;
}

int32 VSystem::GetEnabledCoresNumber() { return XMacSystem::GetEnabledCoresNumber(); }

void VSystem::GetProcessorTypeString(VString& outText, bool inCleanUp)
{
	std::lock_guard<std::mutex> lock(sKeptTextMutex);
	if (sProcessorTypeString == nullptr)
	{
		VString* text = new VString();
		// Placeholder given to the platform layer to overwrite. A text of one character, such as
		// this one, skips the clean-up.
		text->FromCString("-");
		XMacSystem::GetProcessorTypeString(*text);
		if (inCleanUp && text->GetLength() > 1)
			CleanUpProcessorText(*text);
		// Published only when complete, so a non-null pointer means a finished text. inCleanUp
		// therefore matters only on the call that fills it.
		sProcessorTypeString = text;
	}
	outText = *sProcessorTypeString;
}

bool VSystem::GetProcessorsPercentageUse(double& outShare)
{
	// Set beforehand, so the output is defined even if the platform layer returns without writing
	// a share.
	outShare = 0;
	return XMacSystem::GetProcessorsPercentageUse(outShare);
}

double VSystem::GetApplicationProcessorsPercentageUse() { return XMacSystem::GetApplicationProcessorsPercentageUse(); }

uint64 VSystem::GetPhysicalMemSize() { return PhysicalMemorySize(); }

uint64 VSystem::GetPhysicalFreeMemSize() { return PhysicalFreeMemorySize(); }

uint64 VSystem::GetApplicationPhysicalMemSize() { return XMacSystem::GetApplicationPhysicalMemSize(); }

uint64 VSystem::VirtualMemoryUsedSize() { return ProcessVirtualSize(); }

void VSystem::GetLoginUserName(VString& ioName) { XMacSystem::GetLoginUserName(ioName); }

void VSystem::GetCurrentUserName(VString& ioName) { XMacSystem::GetCurrentUserName(ioName); }

void VSystem::GetHostName(VString& ioName) { XMacSystem::GetHostName(ioName); }

void VSystem::GetComputerManufacturer(VString& ioName) { XMacSystem::GetComputerManufacturer(ioName); }

void VSystem::GetNetworkAdaptersInformations(VJSONArray& outAdapters)
{
	XMacSystem::GetNetworkAdaptersInformations(outAdapters);
}

void VSystem::GetDiskPartitionsInfos(VJSONArray& outPartitions) { XMacSystem::GetDiskPartitionsInfos(outPartitions); }

bool VSystem::GetInOutNetworkStats(std::vector<double>& outRates)
{
	outRates.clear();
	return XMacSystem::GetInOutNetworkStats(outRates);
}

bool VSystem::AllowedToGetSystemInfo()
{
	sSystemInfoAsked.store(true);
	return true;
}

// Virtual memory.

size_t VSystem::GetVMPageSize()
{
	size_t size = sVMPageSize.load();
	if (size == 0)
	{
		size = VirtualPageSize();
		sVMPageSize.store(size);
	}
	return size;
}

// With 4096-byte pages, 1 gives 4096, 4096 stays 4096 and 4097 gives 8192. Zero stays 0, so
// callers meet 0 both for an empty request and for one too large: near the top the sum wraps and
// the quotient becomes 0.
size_t VSystem::RoundUpVMPageSize(size_t inSize)
{
	const size_t page = GetVMPageSize();
	const size_t rounded = (inSize + page - 1) / page * page;
	// A size within a page of the top of the address space cannot be rounded up.
	return rounded < inSize ? 0 : rounded;
}

void* VSystem::VirtualAlloc(size_t inSize, const void* inHint)
{
	const size_t size = RoundUpVMPageSize(inSize);
	return size == 0 ? nullptr : MapPages(size, inHint);
}

void* VSystem::VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outFirstTry)
{
	return XMacSystem::VirtualAllocPhysicalMemory(RoundUpVMPageSize(inSize), inHint, outFirstTry);
}

// Takes the size first asked for and rounds it as VirtualAlloc did: a block of 4097 bytes is
// released as 8192 with 4096-byte pages. The last argument has no effect.
void VSystem::VirtualFree(void* inAddress, size_t inSize, bool)
{
	const size_t size = RoundUpVMPageSize(inSize);
	if (size != 0)
		UnmapPages(inAddress, size);
}

// Base plus size is the next address to ask about, so a caller can walk the address space until
// false. With one region from 0x5000 to 0x9000, asking at 0x3000 gives 0x2000 free bytes, and
// asking at 0x5000 gives 0x4000 used ones.
bool VSystem::VirtualQuery(const void* inAddress, size_t* outSize, bool* outIsFree, const void** outBase)
{
	size_t size = 0;
	bool isFree = false;
	const void* base = nullptr;
	uintptr_t start = 0;
	uintptr_t end = 0;
	if (FindMapping(inAddress, start, end))
	{
		const uintptr_t address = reinterpret_cast<uintptr_t>(inAddress);
		if (address < start)
		{
			// In the unmapped gap below the region.
			size = size_t(start - address);
			isFree = true;
			base = inAddress;
		}
		else
		{
			size = size_t(end - start);
			base = reinterpret_cast<const void*>(start);
		}
	}
	if (outSize != nullptr)
		*outSize = size;
	if (outIsFree != nullptr)
		*outIsFree = isFree;
	if (outBase != nullptr)
		*outBase = base;
	return size != 0;
}

// Processes.

void VSystem::GetProcessList(std::vector<int32>& ioIDs) { XMacSystem::GetProcessList(ioIDs); }

bool VSystem::WaitForProcess(long long inPid, int32 inTimeout, EWFP_Reason* outReason)
{
	// Ids that are no process id of this system are not children of this process.
	if (inPid <= 0 || inPid > 0x7FFFFFFF)
	{
		if (outReason != nullptr)
			*outReason = EWFP_NoSuchChild;
		return false;
	}
	int32 reason = 0;
	// The range test above makes this narrowing exact; otherwise 0x100000001 would be taken for
	// process 1.
	if (XMacSystem::WaitForSubProcess(uint32(inPid), inTimeout < 0, reason))
		return true;
	// The platform layer's numbers match EWFP_Reason. Any other number leaves *outReason
	// untouched, as does success, so callers should set it beforehand if they read it regardless.
	if (outReason != nullptr && reason >= 1 && reason <= 3)
		*outReason = EWFP_Reason(reason);
	return false;
}

void VSystem::GetProcessName(uint32 inPid, VString& ioName) { XMacSystem::GetProcessName(inPid, ioName); }

void VSystem::GetProcessPath(uint32 inPid, VString& ioPath) { XMacSystem::GetProcessPath(inPid, ioPath); }

bool VSystem::KillProcess(uint32 inPid) { return XMacSystem::KillProcess(inPid); }

bool VSystem::SearchExecutablePath(const VString& inName, VFilePath& outPath)
{
	return XMacSystem::SearchExecutablePath(inName, outPath);
}

bool VSystem::SearchExecutablePosixPath(const VString& inName, VString& outPosixPath)
{
	return XMacSystem::SearchExecutablePath(inName, outPosixPath);
}

bool VSystem::OpenDocument(const VString& inPosixPath)
{
	if (inPosixPath.IsEmpty())
		return false;
	StStringConverter<char> path(inPosixPath, VTC_UTF_8);
	// A path that cannot be turned into UTF-8 stops here, before any program is started.
	if (!path.IsOK())
		return false;
	return StartDetachedProgram({"xdg-open", std::string(path.GetCPointer(), path.GetSize())});
}

// Other.

int32 VSystem::Random(bool inUseRandom) { return XMacSystem::Random(inUseRandom); }

bool VSystem::Init()
{
	// The number itself is dropped; the generator has thus been called once before Init returns.
	Random(true);
	return true;
}

void VSystem::DeInit() {}

// Null gives an empty text. A name that cannot be demangled is passed through, so callers always
// have something to show for a real symbol.
void VSystem::DemangleSymbol(const char* inSymbol, VString& outText)
{
	if (inSymbol == nullptr)
	{
		outText.Clear();
		return;
	}
	std::string demangled;
	if (DemangleSymbolName(inSymbol, demangled))
		outText.FromBlock(demangled.data(), demangled.size(), VTC_UTF_8);
	else
		outText.FromBlock(inSymbol, std::strlen(inSymbol), VTC_UTF_8);
}

bool VSystem::DisplayNotification(const VString& inTitle, const VString& inMessage, uint32 inFlags, uint32* outAnswer)
{
	return XMacSystem::DisplayNotification(inTitle, inMessage, inFlags, outAnswer);
}

void VSystem::CancelAllPendingUserNotifications() { XMacSystem::CancelAllPendingUserNotifications(); }

void VSystem::Beep()
{
	RingTerminalBell();
}

// 30 ticks of 1/60 s are half a second.
uint32 VSystem::GetDoubleClicTicks()
{
	// No system preference holds the double-click interval: the toolbox's default.
	return 30;
}

}  // namespace plim
