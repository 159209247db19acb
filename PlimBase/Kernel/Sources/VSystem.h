#pragma once
// The toolbox's one door to the operating system: time bases (ticks of 1/60 s and milliseconds
// since the system started, both 32-bit and wrapping, and a profiling counter), the current date
// in UTC and local time and the conversion between the two, system facts, virtual memory,
// processes, random numbers, pauses and alerts. `VSystem` has static operations only; most of
// them forward to the platform layer `XMacSystem`. Anything that compares two tick or millisecond
// counts does it on the unsigned difference, so a wrap in between changes nothing.

#include <cstddef>
#include <vector>

#include "PlimTypes.h"

namespace plim {

class VString;
class VFilePath;
class VJSONArray;

// Versions of the system the toolbox can ask for: value n stands for 10.(n - 2).
enum SystemVersion
{
	MAC_10_9 = 11,
	MAC_10_10 = 12,
	MAC_10_11 = 13,
	MAC_10_12 = 14,
	MAC_10_13 = 15,
	MAC_10_14 = 16,
	MAC_10_15 = 17,
	MAC_10_16 = 18
};

// Positions in a date-time array: seven signed 16-bit numbers.
enum
{
	kDateTimeYear = 0,
	kDateTimeMonth,        // 1-12
	kDateTimeDay,          // 1-31
	kDateTimeHour,
	kDateTimeMinute,
	kDateTimeSecond,
	kDateTimeMillisecond,
	kDateTimeCount
};

class VSystem
{
public:
	VSystem() = delete;

	// Why WaitForProcess gave false.
	enum EWFP_Reason
	{
		EWFP_NoSuchChild = 1,     // not a child of this process
		EWFP_NotEnded = 2,        // the process is still running
		EWFP_OtherFailure = 3     // not produced on this system
	};

	// Time bases.
	// Time since the system started in ticks of 1/60 s.
	static uint32 GetCurrentTicks();
	// The absolute difference between now and inSince, in ticks.
	static uint32 GetCurrentDeltaTicks(uint32 inSince);
	// Milliseconds since the system started; wraps after about 49.7 days.
	static uint32 GetCurrentTime();
	// Whole seconds since the system started (suspend included); all bits set when unknown.
	static uint64 GetUptime();
	// The raw high-resolution counter (also stored in ioCounter), its ticks per second, and the
	// counter in microseconds.
	static long long GetProfilingCounter(long long& ioCounter);
	// The same into the toolbox's own int64.
	template <OtherSpellingOf<long long> T>
	static T GetProfilingCounter(T& ioCounter)
	{
		long long counter = 0;
		GetProfilingCounter(counter);
		ioCounter = T(counter);
		return ioCounter;
	}
	static long long GetProfilingFrequency();
	static uint64 GetMicrosecFromProfilingCounter();
	// Sleeps the calling thread for inMs milliseconds.
	static void Delay(int32 inMs);

	// Dates and time zones. Date-time arrays hold year, month, day, hour, minute, second and
	// millisecond (see kDateTimeYear and the following positions).
	static void GetSystemUTCTime(int16* outDateTime);
	static void GetSystemLocalTime(int16* outDateTime);
	// Convert in place between the process's current time zone and UTC; the millisecond is kept.
	// A year 0 with month 0 or hour 0 (the zero date, with or without a time) is left as it is.
	static void LocalToUTCTime(int16* ioDateTime);
	static void UTCToLocalTime(int16* ioDateTime);
	// Seconds east of UTC of the local zone, with or without daylight saving, from a cache that
	// recomputes itself at the zone's next daylight-saving transition.
	static int32 GetGMTOffset(bool inWithDaylightSaving);
	static void UpdateGMTOffset();
	// Forgets the cached system time zone and recomputes the offsets; call it when the system
	// reports a change of date, time or zone.
	static void SystemDateTimeChanged();
	static void SetCenturyPivotYear(int16 inYear);
	static int16 GetCenturyPivotYear();

	// System facts.
	// The system's name and version text, computed once and kept.
	static void GetOSVersionString(VString& outText);
	// The same text, computed each time.
	static void GetFullOSName(VString& outText);
	static int32 MAC_GetSystemVersionDecimal();
	static bool IsSystemVersionOrAbove(SystemVersion inVersion);
	static void GetSystemBuildNumber(VString& outText);
	// Logical processors (kept after the first call) and physical cores; at least 1.
	static int32 GetNumberOfProcessors();
	static int32 GetEnabledCoresNumber();
	// The processor's brand text, computed on the first call and kept. With inCleanUp, blanks
	// are trimmed at both ends and runs of blanks become one blank.
	static void GetProcessorTypeString(VString& outText, bool inCleanUp);
	// The busy share (0 to 1) of all processors since the previous call; the first call gives
	// false and 0.
	static bool GetProcessorsPercentageUse(double& outShare);
	// This process's share of the whole machine (0 to 1), -1 when unknown.
	static double GetApplicationProcessorsPercentageUse();
	static uint64 GetPhysicalMemSize();
	static uint64 GetPhysicalFreeMemSize();
	static uint64 GetApplicationPhysicalMemSize();
	static uint64 VirtualMemoryUsedSize();
	// Each leaves the string unchanged when the system gives nothing.
	static void GetLoginUserName(VString& ioName);
	static void GetCurrentUserName(VString& ioName);
	static void GetHostName(VString& ioName);
	static void GetComputerManufacturer(VString& ioName);
	// System reports as JSON: {"type", "name", "ipAddresses": [{"ip", "type"}]} per adapter, and
	// {"mountPoint", "capacity", "available", "filesystem", "name", "disk"} per mounted volume.
	static void GetNetworkAdaptersInformations(VJSONArray& outAdapters);
	static void GetDiskPartitionsInfos(VJSONArray& outPartitions);
	// Bytes per second received and sent since the previous call; the first call gives false.
	static bool GetInOutNetworkStats(std::vector<double>& outRates);
	static bool AllowedToGetSystemInfo();

	// Virtual memory.
	static size_t GetVMPageSize();
	static size_t RoundUpVMPageSize(size_t inSize);
	// Reserves and commits whole pages, at inHint when given; null when refused.
	static void* VirtualAlloc(size_t inSize, const void* inHint);
	// The same; *outFirstTry (when given) says whether the first of two attempts succeeded.
	static void* VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outFirstTry);
	static void VirtualFree(void* inAddress, size_t inSize, bool inPhysicalMemory);
	// The mapped region holding inAddress, or the first one above it. In the unmapped gap below a
	// region: the distance to it, free, base = inAddress; inside one: its size, not free, its
	// start; no region: 0, not free, null. Each output may be null; true when the size is not 0.
	static bool VirtualQuery(const void* inAddress, size_t* outSize, bool* outIsFree, const void** outBase);

	// Processes.
	// Appends the ids of the running processes (ended processes not yet collected excluded).
	static void GetProcessList(std::vector<int32>& ioIDs);
	// A negative inTimeout waits until the process ends; any other value only looks. True when
	// the process has ended and been collected.
	static bool WaitForProcess(long long inPid, int32 inTimeout, EWFP_Reason* outReason);
	// Leave the string unchanged when the process does not exist.
	static void GetProcessName(uint32 inPid, VString& ioName);
	static void GetProcessPath(uint32 inPid, VString& ioPath);
	static bool KillProcess(uint32 inPid);
	// Finds an executable file by path (a name with a "/") or through PATH; the result is its
	// canonical POSIX path, empty when nothing is found.
	static bool SearchExecutablePosixPath(const VString& inName, VString& outPosixPath);
	// The same as a file path; cleared when nothing is found.
	static bool SearchExecutablePath(const VString& inName, VFilePath& outPath);
	// Opens a document or folder with the desktop's default application (detached).
	static bool OpenDocument(const VString& inPosixPath);

	// Other.
	// A pseudo-random non-negative 31-bit number.
	static int32 Random(bool inUseRandom = true);
	static bool Init();
	static void DeInit();
	// The demangled form of an Itanium-mangled symbol, or the symbol unchanged (UTF-8).
	static void DemangleSymbol(const char* inSymbol, VString& outText);
	// Shows an alert (see XMacSystem for the flags and answers). With outAnswer, waits for the
	// answer; without, returns at once. True when the alert could be shown.
	static bool DisplayNotification(const VString& inTitle, const VString& inMessage, uint32 inFlags,
	                                uint32* outAnswer = nullptr);
	static void CancelAllPendingUserNotifications();
	static void Beep();

	// User-interface constants, in ticks or pixels.
	static uint32 GetDoubleClicTicks();
	static uint32 GetCaretTicks() { return 60; }
	static uint32 GetTipsDelayTicks() { return 60; }
	static uint32 GetTipsTimeoutTicks() { return 600; }
	static uint32 GetSelectDelayTicks() { return 15; }
	static int32 GetDoubleClicOffsetWidth() { return 2; }
	static int32 GetDoubleClicOffsetHeight() { return 2; }
	static int32 GetDragOffset() { return 2; }
};

// Milliseconds elapsed from inStart to inNow, correct across one wrap of the 32-bit clock.
inline uint32 ElapsedMilliseconds(uint32 inStart, uint32 inNow) { return inNow - inStart; }

}  // namespace plim
