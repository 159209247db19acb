/*
 * Reports on the machine, its processes, load, volumes and network, shows alerts and supplies time
 * bases, mostly by calling platform helpers and turning their UTF-8 results into VString. Text
 * getters assign their output only after a successful read, so a caller's default survives a
 * failure. Processor load and network rates are differences between two calls: the samples sit in
 * file-level variables shared by the whole process under sLoadMutex, and the first call only
 * stores one. UpdateGMTOffset stores the next zone change in an atomic, which
 * _TakeFiredDstTransitionTimer clears once that time has passed.
 */
#include "XMacSystem.h"
#include "VFilePath.h"

#include <atomic>
#include <mutex>
#include <string>

#include "Alert.h"
#include "LocalTime.h"
#include "PosixThread.h"
#include "ProcessTable.h"
#include "SystemFacts.h"
#include "VJSONValue.h"
#include "VString.h"
#include "VTextConverter.h"
#include "XBSDSystem.h"

namespace plim {

namespace {

// The daylight-saving transition, seconds since 1970; 0 when none is armed.
std::atomic<int64> sInstalledDstTransition{0};

// The previous samples of the load measurements; one task owns each measurement.
std::mutex sLoadMutex;
// The two flags tell a first call, which has nothing to subtract from, from later ones. They are
// guarded by sLoadMutex together with the samples.
bool sHaveCPUTicks = false;
ProcessorTimes sSavedCPUTicks;
bool sHaveNetworkTotals = false;
uint64 sLastNetworkQueryMs = 0;
double sLastReceived = 0;
double sLastSent = 0;

}  // namespace

// Alerts.

std::vector<XMacSystem::AlertButton> XMacSystem::GetAlertButtons(uint32 inFlags)
{
	// The default button is shown by position: it goes first in the list, since
	// DisplayNotification passes on only the titles in this order. A set not named below gets a
	// single OK.
	const uint32 set = inFlags & kAlertButtonSetMask;
	const bool firstIsDefault = (inFlags & kAlertFirstIsDefault) != 0;
	const AlertButton ok{"OK", kAlertAnswerOK}, cancel{"Cancel", kAlertAnswerCancel}, yes{"Yes", kAlertAnswerYes},
		no{"No", kAlertAnswerNo}, retry{"Retry", kAlertAnswerRetry}, ignore{"Ignore", kAlertAnswerIgnore},
		abort{"Abort", kAlertAnswerAbort};
	switch (set)
	{
		case kAlertOKCancel:
			return firstIsDefault ? std::vector<AlertButton>{ok, cancel} : std::vector<AlertButton>{cancel, ok};
		case kAlertYesNo:
			return firstIsDefault ? std::vector<AlertButton>{yes, no} : std::vector<AlertButton>{no, yes};
		case kAlertYesNoCancel:
			// Three buttons need the whole default field and not just the first-button flag. When
			// neither the first nor the second is chosen, Cancel leads.
			switch (inFlags & kAlertDefaultMask)
			{
				case kAlertFirstIsDefault:
					return {yes, no, cancel};
				case kAlertSecondIsDefault:
					return {no, yes, cancel};
				default:
					return {cancel, no, yes};
			}
		case kAlertRetryIgnoreAbort:
			// This set has a fixed order; the default flags do not change it.
			return {retry, ignore, abort};
		default:
			return {ok};
	}
}

bool XMacSystem::DisplayNotification(const VString& inTitle, const VString& inMessage, uint32 inFlags,
                                     uint32* outAnswer)
{
	AlertRequest request;
	// Without a title the message is the header.
	if (!inTitle.IsEmpty())
	{
		request.fHeader = ToUTF8(inTitle);
		request.fMessage = ToUTF8(inMessage);
	}
	else
		request.fHeader = ToUTF8(inMessage);
	request.fCaution = (inFlags & kAlertCaution) != 0;
	const std::vector<AlertButton> buttons = GetAlertButtons(inFlags);
	for (const AlertButton& button : buttons)
		request.fButtons.push_back(button.fTitle);

	// With nowhere to put an answer, the alert takes a separate call and no button is mapped.
	if (outAnswer == nullptr)
		return ShowAlertWithoutAnswer(request);
	*outAnswer = kAlertNoAnswer;
	// The index that comes back refers to the titles in the order they were added, so the same
	// list turns it into an answer. An index outside the list, such as the -1 set here, reads as
	// dismissed; when the alert cannot be run, the answer stays kAlertNoAnswer.
	int pressed = -1;
	if (!RunAlert(request, pressed))
		return false;
	*outAnswer = pressed >= 0 && size_t(pressed) < buttons.size() ? buttons[size_t(pressed)].fAnswer : uint32(kAlertAnswerDismissed);
	return true;
}

void XMacSystem::CancelAllPendingUserNotifications() { CancelPendingAlerts(); }

// Processes.

void XMacSystem::GetProcessList(std::vector<int32>& ioIDs) { ListRunningProcessIDs(ioIDs); }

void XMacSystem::GetProcessName(uint32 inPid, VString& ioName)
{
	std::string name;
	if (ReadProcessName(inPid, name))
		ioName = FromUTF8(name);
}

void XMacSystem::GetProcessPath(uint32 inPid, VString& ioPath)
{
	std::string path;
	if (ReadProcessPath(inPid, path))
		ioPath = FromUTF8(path);
}

// Process 0 is refused because a POSIX kill takes 0 to mean the caller's whole process group.
bool XMacSystem::KillProcess(uint32 inPid) { return inPid != 0 && SendKillSignal(inPid); }

bool XMacSystem::WaitForSubProcess(uint32 inPid, bool inWait, int32& outReason)
{
	// The reason is written only on failure: 1 for a process that is not a child, 2 for one that
	// has not ended, 4 for any other result. On success outReason keeps its old value.
	switch (WaitForChildExit(inPid, inWait))
	{
		case eChildEnded:
			return true;
		case eChildNotChild:
			outReason = 1;
			return false;
		case eChildNotEnded:
			outReason = 2;
			return false;
		default:
			outReason = 4;
			return false;
	}
}

// Load.

bool XMacSystem::GetProcessorsPercentageUse(double& outShare)
{
	outShare = 0;
	ProcessorTimes now;
	if (!ReadProcessorTimes(now))
		return false;
	std::lock_guard<std::mutex> lock(sLoadMutex);
	// The first call has no earlier sample, so it stores one and returns false with a share of 0;
	// a caller has to ask again later for a figure.
	if (!sHaveCPUTicks)
	{
		sSavedCPUTicks = now;
		sHaveCPUTicks = true;
		return false;
	}
	const double user = double(now.fUser - sSavedCPUTicks.fUser);
	const double system = double(now.fSystem - sSavedCPUTicks.fSystem);
	const double idle = double(now.fIdle - sSavedCPUTicks.fIdle);
	const double nice = double(now.fNice - sSavedCPUTicks.fNice);
	double total = user + system + idle + nice;
	if (total == 0)
		total = 1;
	// The result is a share from 0 to 1 and not a percentage: 30 user, 10 system, 60 idle and 0
	// nice ticks since the last call give (100 - 60) / 100 = 0.4.
	outShare = (total - idle) / total;
	sSavedCPUTicks = now;
	return true;
}

double XMacSystem::GetApplicationProcessorsPercentageUse()
{
	// The process's processor time over its lifetime, as a share of all processors.
	double cpu = 0, elapsed = 0;
	// -1 cannot be a real share, so it marks a failed read; an elapsed time of 0 gives 0 instead
	// of a division by zero.
	if (!ReadProcessTimes(cpu, elapsed))
		return -1;
	if (elapsed <= 0)
		return 0;
	// 20 seconds of processor time over 10 seconds on 4 processors give 20 / 10 / 4 = 0.5.
	return cpu / elapsed / double(GetNumberOfProcessors());
}

uint64 XMacSystem::GetApplicationPhysicalMemSize() { return ProcessResidentSize(); }

int32 XMacSystem::GetNumberOfProcessors()
{
	const int32 count = OnlineProcessorCount();
	// Never below 1, because GetApplicationProcessorsPercentageUse divides by this count.
	return count > 0 ? count : 1;
}

int32 XMacSystem::GetEnabledCoresNumber()
{
	const int32 cores = PhysicalCoreCount();
	// When the physical cores cannot be counted, the number of online processors stands in.
	if (cores > 0)
		return cores;
	return GetNumberOfProcessors();
}

void XMacSystem::GetProcessorTypeString(VString& ioText)
{
	std::string brand;
	if (ReadProcessorBrand(brand))
		ioText = FromUTF8(brand.substr(0, 511));
}

bool XMacSystem::GetInOutNetworkStats(std::vector<double>& outRates)
{
	double received = 0, sent = 0;
	if (!ReadNetworkTotals(received, sent))
		return false;
	const uint64 now = MonotonicMilliseconds();
	std::lock_guard<std::mutex> lock(sLoadMutex);
	bool result = false;
	// A total lower than the last one would give a negative rate, so such a call yields no rates
	// and only stores the new totals as the next base.
	if (sHaveNetworkTotals && received >= sLastReceived && sent >= sLastSent)
	{
		const double elapsed = double(now - sLastNetworkQueryMs);
		// Two calls within the same millisecond would divide by zero.
		if (elapsed > 0)
		{
			// Elapsed time is in milliseconds, so the factor 1000 makes it a rate per second: 5000
			// more over 500 ms gives 10000. The received rate is appended before the sent one, and
			// outRates is not cleared first.
			outRates.push_back((received - sLastReceived) / elapsed * 1000.0);
			outRates.push_back((sent - sLastSent) / elapsed * 1000.0);
			result = true;
		}
	}
	// The base moves forward after every successful read, even when no rate came out of it.
	sHaveNetworkTotals = true;
	sLastNetworkQueryMs = now;
	sLastReceived = received;
	sLastSent = sent;
	return result;
}

void XMacSystem::GetNetworkAdaptersInformations(VJSONArray& outAdapters)
{
	std::vector<NetworkAdapter> adapters;
	ReadNetworkAdapters(adapters);
	for (const NetworkAdapter& adapter : adapters)
	{
		// The reference that comes with new belongs to this function. It is released once the
		// object has been handed to its container, and the pointer is not used after that; the
		// same holds for the other objects built here.
		VJSONArray* addresses = new VJSONArray();
		for (const auto& address : adapter.fAddresses)
		{
			VJSONObject* entry = new VJSONObject();
			VString text;
			text = FromUTF8(address.first);
			entry->SetProperty(VString("ip"), VJSONValue(text));
			text = FromUTF8(address.second);
			entry->SetProperty(VString("type"), VJSONValue(text));
			addresses->Push(VJSONValue(entry));
			entry->Release();
		}
		VJSONObject* object = new VJSONObject();
		VString text;
		text = FromUTF8(adapter.fType);
		object->SetProperty(VString("type"), VJSONValue(text));
		text = FromUTF8(adapter.fName);
		object->SetProperty(VString("name"), VJSONValue(text));
		// Set even when the adapter has no addresses, so readers find an empty array rather than a
		// missing property.
		object->SetProperty(VString("ipAddresses"), VJSONValue(addresses));
		addresses->Release();
		outAdapters.Push(VJSONValue(object));
		object->Release();
	}
}

void XMacSystem::GetDiskPartitionsInfos(VJSONArray& outPartitions)
{
	std::vector<MountedVolume> volumes;
	ReadMountedVolumes(volumes);
	for (const MountedVolume& volume : volumes)
	{
		VJSONObject* object = new VJSONObject();
		VString text;
		text = FromUTF8(volume.fMountPoint);
		object->SetProperty(VString("mountPoint"), VJSONValue(text));
		// Sizes go out in KiB as doubles, which hold whole numbers exactly up to 2^53.
		object->SetProperty(VString("capacity"), VJSONValue(double(volume.fCapacityKiB)));
		object->SetProperty(VString("available"), VJSONValue(double(volume.fAvailableKiB)));
		text = FromUTF8(volume.fFileSystem);
		object->SetProperty(VString("filesystem"), VJSONValue(text));
		text = FromUTF8(volume.fName);
		object->SetProperty(VString("name"), VJSONValue(text));
		// A volume that is neither on the network nor backed by a known disk gets no disk
		// property. A network volume has no disk to describe, so its description and identifier
		// are empty and its own capacity serves as the size.
		if (volume.fNetwork || volume.fHasDisk)
		{
			VJSONObject* disk = new VJSONObject();
			text = FromUTF8(volume.fNetwork ? std::string("network") : volume.fDiskInterface);
			disk->SetProperty(VString("interface"), VJSONValue(text));
			text = FromUTF8(volume.fNetwork ? std::string() : volume.fDiskDescription);
			disk->SetProperty(VString("description"), VJSONValue(text));
			text = FromUTF8(volume.fNetwork ? std::string() : volume.fDiskIdentifier);
			disk->SetProperty(VString("identifier"), VJSONValue(text));
			disk->SetProperty(VString("size"),
			                  VJSONValue(double(volume.fNetwork ? volume.fCapacityKiB : volume.fDiskSizeKiB)));
			object->SetProperty(VString("disk"), VJSONValue(disk));
			disk->Release();
		}
		outPartitions.Push(VJSONValue(object));
		object->Release();
	}
}

// Zone offset.

void XMacSystem::UpdateGMTOffset(int32* outStandardOffset, int32* outOffsetWithDaylightSaving)
{
	int64 now = 0;
	int32 nanoseconds = 0;
	CurrentWallClock(now, nanoseconds);
	int32 offset = 0;
	bool daylightSaving = false;
	LocalZoneOffsetAt(now, offset, daylightSaving);
	if (outOffsetWithDaylightSaving != nullptr)
		*outOffsetWithDaylightSaving = offset;
	// Daylight saving is counted as one hour: an offset of 7200 with daylight saving in force
	// gives a standard offset of 3600.
	if (outStandardOffset != nullptr)
		*outStandardOffset = daylightSaving ? offset - 3600 : offset;
	int64 transition = 0;
	// Each call arms the next transition anew; when none is known, 0.0 disarms it.
	_SetupDstTransitionTimer(NextLocalZoneTransition(now, transition) ? double(transition) : 0.0);
}

// No timer runs here. Only the date is stored, replacing an earlier one, and it takes effect when
// _TakeFiredDstTransitionTimer compares it with the clock.
void XMacSystem::_SetupDstTransitionTimer(double inFireDate)
{
	sInstalledDstTransition.exchange(inFireDate > 0 ? int64(inFireDate) : 0);
}

bool XMacSystem::_TakeFiredDstTransitionTimer()
{
	// The loaded date is kept for the exchange at the end, which succeeds only while the stored
	// value is still the same. A date armed in between is therefore not wiped, and the caller gets
	// false.
	int64 fireDate = sInstalledDstTransition.load();
	if (fireDate <= 0)
		return false;
	int64 now = 0;
	int32 nanoseconds = 0;
	CurrentWallClock(now, nanoseconds);
	if (now < fireDate)
		return false;
	// Only the caller that uninstalls it sees it fire.
	return sInstalledDstTransition.compare_exchange_strong(fireDate, 0);
}

// Names and version. Linux reports its kernel: "Linux 6.1.0 (6.1.0-18-amd64)".

int32 XMacSystem::GetMacOSXVersionDecimal()
{
	KernelVersion version;
	if (!ReadKernelVersion(version))
		return 0;
	// Minor and patch take two decimal places each: 6.1.0 gives 60100. A failed read gives 0.
	return version.fMajor * 10000 + version.fMinor * 100 + version.fPatch;
}

bool XMacSystem::IsSystemVersionOrAbove(SystemVersion)
{
	// Every Linux system the toolbox builds on satisfies the macOS versions it asks for.
	return true;
}

void XMacSystem::GetFullOSName(VString& outText)
{
	KernelVersion version;
	if (!ReadKernelVersion(version))
		return;
	const std::string text = version.fName + " " + std::to_string(version.fMajor) + "." + std::to_string(version.fMinor) +
	                         "." + std::to_string(version.fPatch) + " (" + version.fRelease + ")";
	outText = FromUTF8(text);
}

void XMacSystem::GetSystemBuildNumber(VString& ioText)
{
	KernelVersion version;
	if (ReadKernelVersion(version) && !version.fRelease.empty())
		ioText = FromUTF8(version.fRelease);
}

void XMacSystem::GetHostName(VString& ioText)
{
	std::string name;
	if (ReadHostName(name))
		ioText = FromUTF8(name);
}

void XMacSystem::GetLoginUserName(VString& ioText)
{
	std::string name;
	if (ReadUserFullName(name))
		ioText = FromUTF8(name);
}

void XMacSystem::GetCurrentUserName(VString& ioText)
{
	std::string name;
	if (ReadUserShortName(name))
		ioText = FromUTF8(name);
}

void XMacSystem::GetComputerManufacturer(VString& ioText)
{
	std::string model;
	if (ReadMachineModel(model))
		ioText = FromUTF8(model);
}

bool XMacSystem::SearchExecutablePath(const VString& inName, VFilePath& outPath)
{
	// Launch Services' search of applications by name has no counterpart: the POSIX search only.
	return XBSDSystem::SearchExecutablePath(inName, outPath);
}

bool XMacSystem::SearchExecutablePath(const VString& inName, VString& outPosixPath)
{
	// Launch Services' search of applications by name has no counterpart: the POSIX search only.
	return XBSDSystem::SearchExecutablePosixPath(inName, outPosixPath);
}

// Time bases and other.

uint32 XMacSystem::GetCurrentTicks() { return uint32(MonotonicNanoseconds() * 60u / 1000000000u); }

// Cut to 32 bits, the value starts again from 0 after about 49.7 days, so intervals should be
// taken by unsigned subtraction and not by comparing two readings.
uint32 XMacSystem::GetCurrentTime() { return uint32(MonotonicMilliseconds()); }

uint64 XMacSystem::GetUptime()
{
	const uint64 nanoseconds = BootTimeNanoseconds();
	// A reading of 0 is reported as all bits set, which no real uptime reaches, so it cannot pass
	// for a system that has just started.
	return nanoseconds == 0 ? ~uint64(0) : nanoseconds / 1000000000ull;
}

long long XMacSystem::GetProfilingFrequency() { return 1000000000LL; }

void XMacSystem::Delay(int32 inMs) { SleepThreadMilliseconds(inMs); }

int32 XMacSystem::Random(bool inUseRandom) { return RandomNumber(inUseRandom); }

void* XMacSystem::VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outFirstTry)
{
	if (outFirstTry != nullptr)
		*outFirstTry = false;
	const size_t page = VirtualPageSize();
	// Rounds up to whole pages: with 4096-byte pages, 5000 bytes become (5000 + 4095) / 4096 *
	// 4096 = 8192.
	const size_t size = (inSize + page - 1) / page * page;
	// If adding page - 1 overflows, the sum wraps to a small number and the rounded size falls
	// below the request; mapping it would hand out too little memory.
	if (size < inSize)
		return nullptr;
	void* address = MapPages(size, inHint);
	if (address != nullptr)
	{
		if (outFirstTry != nullptr)
			*outFirstTry = true;
		return address;
	}
	// Tries once more with the same arguments. outFirstTry stays false here, so the caller can
	// tell a second-try success from an immediate one.
	return MapPages(size, inHint);
}

}  // namespace plim
