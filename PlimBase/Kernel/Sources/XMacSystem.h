#pragma once
// The platform half of `VSystem`: alerts and their answers, the process table (list, names,
// paths, kill, wait), processor and network load, the system reports as JSON (network adapters
// and mounted volumes), the zone offset and its next daylight-saving transition, the system's
// names and version, and the time bases. Static operations only, over the Linux units of
// PlimBase/Platform.

#include <vector>

#include "PlimTypes.h"
#include "VSystem.h"

namespace plim {

class VString;
class VFilePath;
class VJSONArray;

// Flags of DisplayNotification: the button set in the low four bits, the default button in
// 0x30, the caution level in 0x200.
enum
{
	kAlertButtonSetMask = 0x0F,
	kAlertOKCancel = 1,
	kAlertYesNo = 2,
	kAlertYesNoCancel = 4,
	kAlertRetryIgnoreAbort = 5,
	kAlertDefaultMask = 0x30,
	kAlertFirstIsDefault = 0x10,
	kAlertSecondIsDefault = 0x20,
	kAlertCaution = 0x200
};

// Answers of DisplayNotification.
enum
{
	kAlertNoAnswer = 0,
	kAlertAnswerOK = 1,
	kAlertAnswerCancel = 2,
	kAlertAnswerYes = 3,
	kAlertAnswerNo = 4,
	kAlertAnswerAbort = 5,
	kAlertAnswerRetry = 6,
	kAlertAnswerIgnore = 7,
	kAlertAnswerDismissed = 8
};

class XMacSystem
{
public:
	XMacSystem() = delete;

	// Alerts. With outAnswer, waits for the answer and stores it; without, returns at once.
	static bool DisplayNotification(const VString& inTitle, const VString& inMessage, uint32 inFlags, uint32* outAnswer);
	static void CancelAllPendingUserNotifications();
	// One button of an alert: its title and its answer.
	struct AlertButton
	{
		const char* fTitle;
		uint32 fAnswer;
	};
	// The default, alternate and other buttons of the flags, in that order.
	static std::vector<AlertButton> GetAlertButtons(uint32 inFlags);

	// Processes.
	static void GetProcessList(std::vector<int32>& ioIDs);
	static void GetProcessName(uint32 inPid, VString& ioName);
	static void GetProcessPath(uint32 inPid, VString& ioPath);
	static bool KillProcess(uint32 inPid);
	// True when the child has ended (and is collected); otherwise reason 1 not a child, 2 not
	// ended, 4 any other failure.
	static bool WaitForSubProcess(uint32 inPid, bool inWait, int32& outReason);

	// Load.
	static bool GetProcessorsPercentageUse(double& outShare);
	static double GetApplicationProcessorsPercentageUse();
	static uint64 GetApplicationPhysicalMemSize();
	static int32 GetNumberOfProcessors();
	static int32 GetEnabledCoresNumber();
	static void GetProcessorTypeString(VString& ioText);
	static bool GetInOutNetworkStats(std::vector<double>& outRates);
	static void GetNetworkAdaptersInformations(VJSONArray& outAdapters);
	static void GetDiskPartitionsInfos(VJSONArray& outPartitions);

	// The zone offsets now, in seconds east; arms the daylight-saving "timer" at the zone's
	// next transition.
	static void UpdateGMTOffset(int32* outStandardOffset, int32* outOffsetWithDaylightSaving);
	// Records the transition instant (seconds since 1970; 0 or less for none).
	static void _SetupDstTransitionTimer(double inFireDate);
	// No run loop runs to fire the timer: callers ask whether its instant has passed, which
	// uninstalls it.
	static bool _TakeFiredDstTransitionTimer();

	// Names and version.
	static int32 GetMacOSXVersionDecimal();
	static bool IsSystemVersionOrAbove(SystemVersion inVersion);
	static void GetFullOSName(VString& outText);
	static void GetMacOSXFormattedVersionString(VString& outText) { GetFullOSName(outText); }
	static void GetSystemBuildNumber(VString& ioText);
	static void GetHostName(VString& ioText);
	static void GetLoginUserName(VString& ioText);
	static void GetCurrentUserName(VString& ioText);
	static void GetComputerManufacturer(VString& ioText);

	// Executable search, as a POSIX path and as a file path.
	static bool SearchExecutablePath(const VString& inName, VString& outPosixPath);
	static bool SearchExecutablePath(const VString& inName, VFilePath& outPath);

	// Time bases and other.
	static uint32 GetCurrentTicks();
	static uint32 GetCurrentTime();
	static uint64 GetUptime();
	static long long GetProfilingFrequency();
	static void Delay(int32 inMs);
	static int32 Random(bool inUseRandom);
	static void* VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outFirstTry);
};

}  // namespace plim
