#pragma once
// Facts about the Linux system and this process, from uname, sysconf, sysinfo, /proc and /sys:
// the kernel's name and version, processors, memory, user and host names, the machine's model,
// processor and network load, network adapters and mounted volumes; and the virtual memory calls
// (mmap, munmap, /proc/self/maps) and random numbers. Texts are UTF-8; a false result means the
// system gave nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PlimTypes.h"

namespace plim {

// The kernel: its name ("Linux"), its release text (for example "6.1.0-18-amd64") and the
// numbers at the start of the release.
struct KernelVersion
{
	std::string fName;
	std::string fRelease;
	int32 fMajor = 0;
	int32 fMinor = 0;
	int32 fPatch = 0;
};
bool ReadKernelVersion(KernelVersion& outVersion);
// PRETTY_NAME of /etc/os-release (for example "Debian GNU/Linux 12 (bookworm)").
bool ReadDistributionName(std::string& outName);

int32 OnlineProcessorCount();
// Distinct (package, core) pairs of /proc/cpuinfo; 0 when unknown.
int32 PhysicalCoreCount();
// The "model name" of the first processor of /proc/cpuinfo.
bool ReadProcessorBrand(std::string& outBrand);

// Counters of all processors together, in clock ticks (/proc/stat).
struct ProcessorTimes
{
	uint64 fUser = 0;
	uint64 fSystem = 0;
	uint64 fIdle = 0;
	uint64 fNice = 0;
};
bool ReadProcessorTimes(ProcessorTimes& outTimes);
// This process's processor time and the time since it started, both in seconds.
bool ReadProcessTimes(double& outCPUSeconds, double& outElapsedSeconds);

// Bytes; 0 when unknown.
uint64 PhysicalMemorySize();
uint64 PhysicalFreeMemorySize();
uint64 ProcessResidentSize();
uint64 ProcessVirtualSize();

// The full name of the effective user (from the user database's comment field) and the short
// login name; the host name; the machine's model (DMI product name).
bool ReadUserFullName(std::string& outName);
bool ReadUserShortName(std::string& outName);
bool ReadHostName(std::string& outName);
bool ReadMachineModel(std::string& outModel);

// Bytes received and sent by all interfaces but the loopback (/proc/net/dev).
bool ReadNetworkTotals(double& outReceived, double& outSent);

// The addresses of one network interface that is up, multicast-capable, neither a loopback nor
// point-to-point; IPv6 addresses that are tentative, failed, deprecated or temporary are left out.
struct NetworkAdapter
{
	std::string fName;   // the interface name
	std::string fType;   // "wifi", "ethernet", or the kernel's link type number
	std::vector<std::pair<std::string, std::string>> fAddresses;  // (text, "ipv4" or "ipv6")
};
void ReadNetworkAdapters(std::vector<NetworkAdapter>& outAdapters);

// One mounted file system with blocks (pseudo file systems left out).
struct MountedVolume
{
	std::string fMountPoint;
	std::string fFileSystem;
	std::string fName;         // label, else the mount point's last component ("/" for the root)
	uint64 fCapacityKiB = 0;
	uint64 fAvailableKiB = 0;  // blocks reserved for the superuser included
	bool fNetwork = false;
	bool fHasDisk = false;     // a block device describes it
	std::string fDiskInterface;
	std::string fDiskDescription;
	uint64 fDiskSizeKiB = 0;
	std::string fDiskIdentifier;
};
void ReadMountedVolumes(std::vector<MountedVolume>& outVolumes);

// Virtual memory.
size_t VirtualPageSize();
// Anonymous read-write pages; with a hint, exactly there or nothing. Null when refused.
void* MapPages(size_t inSize, const void* inHint);
void UnmapPages(void* inAddress, size_t inSize);
// The mapping holding inAddress or the first one above it: false when there is none.
bool FindMapping(const void* inAddress, uintptr_t& outStart, uintptr_t& outEnd);

// 31 random bits: from random() with inUseRandom, else from the kernel's generator.
int32 RandomNumber(bool inUseRandom);

}  // namespace plim
