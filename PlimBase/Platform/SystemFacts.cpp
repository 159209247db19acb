/*
 * Answers questions about the machine, the user and the process, mostly by reading text from
 * /proc, /sys and /etc and otherwise by asking the C library. The text readers share one path:
 * ReadSmallFile fetches the file, then FindKeyedLine, sscanf or a string stream picks out the
 * fields. Nothing is cached, so the answers follow the system from call to call. Failure shows as
 * false, as 0 or as nothing appended, depending on the return type. The last part maps and finds
 * memory pages and draws random numbers.
 */
#include "SystemFacts.h"

#include "FileSystemOps.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>

namespace plim {

namespace {

// Strips blanks and line ends from both ends; a text of nothing else gives an empty string.
std::string Trimmed(const std::string& inText)
{
	const size_t first = inText.find_first_not_of(" \t\r\n");
	if (first == std::string::npos)
		return std::string();
	const size_t last = inText.find_last_not_of(" \t\r\n");
	return inText.substr(first, last - first + 1);
}

// The value of "key<sep>value" lines; false when the key is missing.
bool FindKeyedLine(const std::string& inText, const std::string& inKey, char inSeparator, std::string& outValue)
{
	std::istringstream lines(inText);
	std::string line;
	while (std::getline(lines, line))
	{
		// The line is cut at its first separator, so the value may hold more of them. The first
		// line with the key wins: for a /proc/cpuinfo key that is the first processor's entry.
		// outValue is untouched when no line matches.
		const size_t separator = line.find(inSeparator);
		if (separator == std::string::npos)
			continue;
		if (Trimmed(line.substr(0, separator)) == inKey)
		{
			outValue = Trimmed(line.substr(separator + 1));
			return true;
		}
	}
	return false;
}

// A /proc/meminfo value in bytes.
uint64 MemInfoBytes(const char* inKey)
{
	std::string text, value;
	if (!ReadSmallFile("/proc/meminfo", text, 1 << 20) || !FindKeyedLine(text, inKey, ':', value))
		return 0;
	// The value reads like "16384 kB": strtoull skips the blanks, stops at the unit and gives
	// 16384, which becomes 16777216 bytes. A missing key gives 0 above, the same as a true zero.
	return std::strtoull(value.c_str(), nullptr, 10) * 1024u;
}

// The fields of /proc/self/statm, in pages.
bool ReadStatm(uint64& outVirtual, uint64& outResident)
{
	std::string text;
	if (!ReadSmallFile("/proc/self/statm", text, 256))
		return false;
	unsigned long long size = 0, resident = 0;
	// Only the first two numbers, total and resident size, are wanted; the callers multiply them
	// by the page size.
	if (std::sscanf(text.c_str(), "%llu %llu", &size, &resident) != 2)
		return false;
	outVirtual = size;
	outResident = resident;
	return true;
}

std::string UnescapeMountField(const std::string& inField)
{
	// mountinfo writes space, tab, newline and backslash as three octal digits after '\'.
	std::string out;
	for (size_t i = 0; i < inField.size(); ++i)
	{
		// The first digit stops at 3 so that the value fits a byte (\377 is 255). "\040" gives 0 *
		// 64 + 4 * 8 + 0 = 32, a space. A backslash without three such digits after it is copied
		// as it is.
		if (inField[i] == '\\' && i + 3 < inField.size() &&
		    inField[i + 1] >= '0' && inField[i + 1] <= '3' && inField[i + 2] >= '0' && inField[i + 2] <= '7' &&
		    inField[i + 3] >= '0' && inField[i + 3] <= '7')
		{
			out += char((inField[i + 1] - '0') * 64 + (inField[i + 2] - '0') * 8 + (inField[i + 3] - '0'));
			i += 3;
		}
		else
			out += inField[i];
	}
	return out;
}

bool IsNetworkFileSystem(const std::string& inType)
{
	// Types are compared whole, so a FUSE file system counts as a network one only under a listed
	// subtype such as "fuse.sshfs".
	static const char* const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "fuse.sshfs", "ceph", "glusterfs"};
	for (const char* type : kTypes)
		if (inType == type)
			return true;
	return false;
}

bool IsPseudoFileSystem(const std::string& inType)
{
	// tmpfs is not listed, so ReadMountedVolumes goes on to judge it by its block count.
	static const char* const kTypes[] = {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore",
	                                     "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf", "autofs",
	                                     "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "ramfs"};
	for (const char* type : kTypes)
		if (inType == type)
			return true;
	return false;
}

// The block device behind "major:minor", described from /sys.
void DescribeBlockDevice(const std::string& inMajorMinor, MountedVolume& ioVolume)
{
	char link[512];
	const std::string sysPath = "/sys/dev/block/" + inMajorMinor;
	// readlink does not terminate its result, hence the byte held back for the 0 written below.
	// The last component of the target is the kernel's device name: "sda1" from a link ending in
	// "block/sda/sda1".
	const ssize_t n = ::readlink(sysPath.c_str(), link, sizeof(link) - 1);
	if (n <= 0)
		return;
	link[n] = 0;
	std::string device = link;
	const size_t slash = device.rfind('/');
	const std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
	std::string text;
	if (!ReadSmallFile(sysPath + "/size", text, 64))
		return;
	ioVolume.fHasDisk = true;
	// The size file counts units of 512 bytes whatever the disk's own sector size: 2048 of them
	// are 1048576 bytes, or 1024 KiB.
	ioVolume.fDiskSizeKiB = (std::strtoull(text.c_str(), nullptr, 10) * 512u) >> 10;
	// The model is on the whole disk: the partition's parent folder for a partition.
	std::string model;
	// sysPath is itself a link, and the system resolves ".." from the link's target: for sda1 that
	// is the folder of sda, where the model is found.
	if (ReadSmallFile(sysPath + "/device/model", text, 256) ||
	    ReadSmallFile(sysPath + "/../device/model", text, 256))
		model = Trimmed(text);
	ioVolume.fDiskDescription = model;
	if (name.rfind("nvme", 0) == 0)
		ioVolume.fDiskInterface = "nvme";
	else if (name.rfind("vd", 0) == 0)
		ioVolume.fDiskInterface = "virtio";
	else if (name.rfind("sd", 0) == 0)
		ioVolume.fDiskInterface = "scsi";
	else if (name.rfind("mmcblk", 0) == 0)
		ioVolume.fDiskInterface = "mmc";
	else
		ioVolume.fDiskInterface = "";
	// The file system's UUID: the entry of /dev/disk/by-uuid that links to the device.
	if (DIR* uuids = ::opendir("/dev/disk/by-uuid"))
	{
		while (dirent* entry = ::readdir(uuids))
		{
			if (entry->d_name[0] == '.')
				continue;
			const std::string entryPath = std::string("/dev/disk/by-uuid/") + entry->d_name;
			// The link buffer can be used again because the device name was copied into a string
			// before.
			const ssize_t length = ::readlink(entryPath.c_str(), link, sizeof(link) - 1);
			if (length <= 0)
				continue;
			link[length] = 0;
			const char* base = std::strrchr(link, '/');
			// These links are relative, such as "../../sda1", so only the last component is
			// compared with the kernel name.
			if (name == (base != nullptr ? base + 1 : link))
			{
				ioVolume.fDiskIdentifier = entry->d_name;
				break;
			}
		}
		::closedir(uuids);
	}
}

}  // namespace

bool ReadKernelVersion(KernelVersion& outVersion)
{
	utsname names{};
	if (::uname(&names) != 0)
		return false;
	outVersion.fName = names.sysname;
	outVersion.fRelease = names.release;
	int major = 0, minor = 0, patch = 0;
	// Parsing stops at the first part that does not fit, and the numbers not reached stay 0:
	// "6.8.0-45-generic" gives 6, 8, 0 and "6.8-rc1" also gives 6, 8, 0.
	std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch);
	outVersion.fMajor = major;
	outVersion.fMinor = minor;
	outVersion.fPatch = patch;
	return true;
}

bool ReadDistributionName(std::string& outName)
{
	std::string text, value;
	if (!ReadSmallFile("/etc/os-release", text, 65536) || !FindKeyedLine(text, "PRETTY_NAME", '=', value))
		return false;
	// os-release allows the value in double or single quotes. One pair is removed, only when both
	// ends match; the size test keeps a lone quote from counting as both ends.
	if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
		value = value.substr(1, value.size() - 2);
	if (value.empty())
		return false;
	outName = value;
	return true;
}

int32 OnlineProcessorCount()
{
	const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
	return count > 0 ? int32(count) : 0;
}

// Counts distinct pairs of package and core. Core ids start again in each package, so the id alone
// would merge cores; hardware threads of one core repeat its pair and count once. Two packages of
// four cores with two threads each list 16 processors but give 8 pairs. The result is 0 when the
// file has no "core id" lines, as on some architectures.
int32 PhysicalCoreCount()
{
	std::string text;
	if (!ReadSmallFile("/proc/cpuinfo", text, 8 << 20))
		return 0;
	std::set<std::pair<std::string, std::string>> cores;
	std::istringstream lines(text);
	std::string line, package;
	while (std::getline(lines, line))
	{
		const size_t colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		const std::string key = Trimmed(line.substr(0, colon));
		// The package is remembered for the "core id" line that follows it in the same processor's
		// entry.
		if (key == "physical id")
			package = Trimmed(line.substr(colon + 1));
		else if (key == "core id")
			cores.insert({package, Trimmed(line.substr(colon + 1))});
	}
	return int32(cores.size());
}

bool ReadProcessorBrand(std::string& outBrand)
{
	std::string text, value;
	if (!ReadSmallFile("/proc/cpuinfo", text, 1 << 20) || !FindKeyedLine(text, "model name", ':', value))
		return false;
	outBrand = value;
	return true;
}

bool ReadProcessorTimes(ProcessorTimes& outTimes)
{
	std::string text;
	if (!ReadSmallFile("/proc/stat", text, 4096))
		return false;
	unsigned long long user = 0, nice = 0, system = 0, idle = 0;
	// The first line of /proc/stat sums all processors. Its counters, in clock ticks, grow from
	// the system's start, so a load figure needs the difference of two readings.
	if (std::sscanf(text.c_str(), "cpu %llu %llu %llu %llu", &user, &nice, &system, &idle) != 4)
		return false;
	outTimes.fUser = user;
	outTimes.fNice = nice;
	outTimes.fSystem = system;
	outTimes.fIdle = idle;
	return true;
}

bool ReadProcessTimes(double& outCPUSeconds, double& outElapsedSeconds)
{
	timespec cpu{}, boot{};
	// CLOCK_BOOTTIME counts from the system's start, as the process's start time does, and is not
	// moved when the wall clock is set.
	if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
		return false;
	// The start time is field 22 of /proc/self/stat, in clock ticks since the system started.
	std::string stat;
	if (!ReadSmallFile("/proc/self/stat", stat, 4096))
		return false;
	// Field 2 is the program name in parentheses and may itself hold blanks or ")", so the fields
	// are counted from the last ")".
	const size_t close = stat.rfind(')');
	if (close == std::string::npos)
		return false;
	std::istringstream fields(stat.substr(close + 2));
	std::string field;
	unsigned long long start = 0;
	// The first field after the name is field 3, the state, hence the start of the index.
	for (int index = 3; fields >> field; ++index)
	{
		if (index == 22)
		{
			start = std::strtoull(field.c_str(), nullptr, 10);
			break;
		}
	}
	const long ticks = ::sysconf(_SC_CLK_TCK);
	if (ticks <= 0)
		return false;
	outCPUSeconds = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
	// With 1000.5 seconds since the system's start, a start time of 25000 and 100 ticks a second,
	// the process has run 1000.5 - 250 = 750.5 seconds.
	outElapsedSeconds = double(boot.tv_sec) + double(boot.tv_nsec) / 1e9 - double(start) / double(ticks);
	return true;
}

uint64 PhysicalMemorySize()
{
	struct sysinfo info{};
	if (::sysinfo(&info) != 0)
		return 0;
	// totalram counts units of mem_unit bytes, so both are widened before the product to keep it
	// from overflowing 32 bits.
	return uint64(info.totalram) * uint64(info.mem_unit);
}

uint64 PhysicalFreeMemorySize() { return MemInfoBytes("MemFree"); }

uint64 ProcessResidentSize()
{
	uint64 size = 0, resident = 0;
	return ReadStatm(size, resident) ? resident * VirtualPageSize() : 0;
}

uint64 ProcessVirtualSize()
{
	uint64 size = 0, resident = 0;
	return ReadStatm(size, resident) ? size * VirtualPageSize() : 0;
}

bool ReadUserFullName(std::string& outName)
{
	passwd entry{};
	passwd* found = nullptr;
	char buffer[4096];
	// The lookup goes by the effective user. A return of 0 with no entry found means that the user
	// is unknown, so both are tested. The strings of the entry lie in the local buffer and must be
	// copied before the return.
	if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr)
		return false;
	// The comment field is "Full Name,room,phone,...".
	std::string gecos = found->pw_gecos != nullptr ? found->pw_gecos : "";
	// Without a comma, find gives npos and the whole field is kept. An empty name falls back to
	// the login name.
	gecos = gecos.substr(0, gecos.find(','));
	outName = gecos.empty() ? std::string(found->pw_name) : gecos;
	return !outName.empty();
}

bool ReadUserShortName(std::string& outName)
{
	passwd entry{};
	passwd* found = nullptr;
	char buffer[4096];
	if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr ||
	    found->pw_name == nullptr || *found->pw_name == 0)
		return false;
	outName = found->pw_name;
	return true;
}

bool ReadHostName(std::string& outName)
{
	char name[256] = {};
	// The last byte is held back and stays 0, since a name that is cut short need not be
	// terminated.
	if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0)
		return false;
	outName = name;
	return true;
}

bool ReadMachineModel(std::string& outModel)
{
	std::string text;
	if (!ReadSmallFile("/sys/devices/virtual/dmi/id/product_name", text, 256))
		return false;
	text = Trimmed(text);
	if (text.empty())
		return false;
	// At most the first 24 bytes of the model are handed out.
	outModel = text.substr(0, 24);
	return true;
}

bool ReadNetworkTotals(double& outReceived, double& outSent)
{
	std::string text;
	if (!ReadSmallFile("/proc/net/dev", text, 1 << 20))
		return false;
	std::istringstream lines(text);
	std::string line;
	double received = 0, sent = 0;
	while (std::getline(lines, line))
	{
		// "  name: rx_bytes rx_packets ... (8 receive fields) tx_bytes ..."
		const size_t colon = line.find(':');
		// The two heading lines have no colon and drop out here.
		if (colon == std::string::npos)
			continue;
		// Loopback traffic never leaves the machine, so it is kept out of the totals.
		if (Trimmed(line.substr(0, colon)) == "lo")
			continue;
		unsigned long long values[9] = {};
		// Received bytes are the first number and sent bytes the ninth, after the eight receive
		// fields; a line with fewer numbers is passed over.
		if (std::sscanf(line.c_str() + colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu", &values[0], &values[1],
		                &values[2], &values[3], &values[4], &values[5], &values[6], &values[7], &values[8]) != 9)
			continue;
		received += double(values[0]);
		sent += double(values[8]);
	}
	outReceived = received;
	outSent = sent;
	return true;
}

// getifaddrs gives one item per address, so an interface with several addresses comes up several
// times; the items are gathered by name into one adapter. An adapter is added only once an address
// of it has passed the tests, so none is added without addresses.
void ReadNetworkAdapters(std::vector<NetworkAdapter>& outAdapters)
{
	ifaddrs* list = nullptr;
	if (::getifaddrs(&list) != 0)
		return;
	// IPv6 address flags (IFA_F_*) from /proc/net/if_inet6: address, index, prefix, scope, flags.
	std::string inet6;
	ReadSmallFile("/proc/net/if_inet6", inet6, 1 << 20);
	constexpr unsigned kRefusedFlags = 0x01 /*temporary*/ | 0x08 /*dad failed*/ | 0x20 /*deprecated*/ | 0x40 /*tentative*/;
	for (ifaddrs* item = list; item != nullptr; item = item->ifa_next)
	{
		if (item->ifa_addr == nullptr || item->ifa_netmask == nullptr || item->ifa_name == nullptr)
			continue;
		const int family = item->ifa_addr->sa_family;
		if ((family != AF_INET && family != AF_INET6) || item->ifa_netmask->sa_family != family)
			continue;
		const unsigned flags = item->ifa_flags;
		// Keeps interfaces that are up and can multicast, and leaves out loopback and
		// point-to-point links such as many tunnels.
		if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0)
			continue;
		char text[INET6_ADDRSTRLEN] = {};
		const void* address = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr)
		                                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(item->ifa_addr)->sin6_addr);
		if (::inet_ntop(family, address, text, sizeof(text)) == nullptr)
			continue;
		if (family == AF_INET6)
		{
			const unsigned char* bytes = reinterpret_cast<sockaddr_in6*>(item->ifa_addr)->sin6_addr.s6_addr;
			char hex[33];
			// if_inet6 writes an address as 32 hex digits without colons, so the inet_ntop text
			// cannot be compared with it. Each snprintf writes two digits and a 0 that the next
			// one overwrites; the last 0 lands in hex[32].
			for (int i = 0; i < 16; ++i)
				std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
			bool refused = false;
			std::istringstream lines(inet6);
			std::string line;
			while (std::getline(lines, line))
			{
				char lineAddress[33] = {};
				unsigned index = 0, prefix = 0, scope = 0, addressFlags = 0;
				char name[IF_NAMESIZE + 1] = {};
				// The interface name must match too, since the same link-local address may be on
				// several interfaces. An address with no line here is not refused.
				if (std::sscanf(line.c_str(), "%32s %x %x %x %x %16s", lineAddress, &index, &prefix, &scope, &addressFlags, name) == 6 &&
				    std::strcmp(lineAddress, hex) == 0 && std::strcmp(name, item->ifa_name) == 0)
					refused = (addressFlags & kRefusedFlags) != 0;
			}
			if (refused)
				continue;
		}
		auto adapter = std::find_if(outAdapters.begin(), outAdapters.end(),
		                            [&](const NetworkAdapter& a) { return a.fName == item->ifa_name; });
		if (adapter == outAdapters.end())
		{
			NetworkAdapter added;
			added.fName = item->ifa_name;
			struct stat info;
			const std::string sys = std::string("/sys/class/net/") + item->ifa_name;
			std::string type;
			// A wireless interface usually reports type 1 as well, so its "wireless" folder must
			// be looked for before the type is tested. Other types are kept as the kernel's
			// number.
			if (::stat((sys + "/wireless").c_str(), &info) == 0)
				added.fType = "wifi";
			else if (ReadSmallFile(sys + "/type", type, 16) && Trimmed(type) == "1")
				added.fType = "ethernet";
			else
				added.fType = Trimmed(type);
			outAdapters.push_back(added);
			// push_back may move the elements, which makes the old iterator invalid, so it is
			// taken anew.
			adapter = outAdapters.end() - 1;
		}
		adapter->fAddresses.push_back({text, family == AF_INET ? "ipv4" : "ipv6"});
	}
	::freeifaddrs(list);
}

void ReadMountedVolumes(std::vector<MountedVolume>& outVolumes)
{
	std::string text;
	if (!ReadSmallFile("/proc/self/mountinfo", text, 8 << 20))
		return;
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line))
	{
		// "id parent major:minor root mountpoint options [optional...] - type source superoptions"
		std::istringstream fields(line);
		std::string id, parent, majorMinor, root, mountPoint, options, field;
		if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint >> options))
			continue;
		// The number of optional fields varies and may be zero; the lone "-" marks their end, and
		// the file system type comes next.
		while (fields >> field && field != "-")
		{
		}
		std::string type, source;
		if (!(fields >> type >> source))
			continue;
		if (IsPseudoFileSystem(type))
			continue;
		MountedVolume volume;
		volume.fMountPoint = UnescapeMountField(mountPoint);
		struct statvfs info{};
		// The path must be unescaped by now, or a mount point with a space would not be found.
		// File systems that report no blocks are left out.
		if (::statvfs(volume.fMountPoint.c_str(), &info) != 0 || info.f_blocks == 0)
			continue;
		volume.fFileSystem = type;
		volume.fCapacityKiB = (uint64(info.f_frsize) * uint64(info.f_blocks)) >> 10;
		volume.fAvailableKiB = (uint64(info.f_frsize) * uint64(info.f_bfree)) >> 10;
		const size_t slash = volume.fMountPoint.find_last_of('/');
		// The name is the last component, "data" for "/mnt/data"; the root has none and keeps "/".
		volume.fName = volume.fMountPoint == "/" ? "/" : volume.fMountPoint.substr(slash + 1);
		volume.fNetwork = IsNetworkFileSystem(type);
		// Major number 0 marks file systems without a block device of their own, such as tmpfs, so
		// there is no disk to describe.
		if (!volume.fNetwork && majorMinor.rfind("0:", 0) != 0)
			DescribeBlockDevice(majorMinor, volume);
		outVolumes.push_back(volume);
	}
}

size_t VirtualPageSize()
{
	const long size = ::sysconf(_SC_PAGESIZE);
	return size > 0 ? size_t(size) : 4096;
}

void* MapPages(size_t inSize, const void* inHint)
{
	if (inSize == 0)
		return nullptr;
	// With a hint, the mapping is made exactly there or not at all: MAP_FIXED_NOREPLACE fails
	// where MAP_FIXED would silently replace pages in use. The hint must therefore be aligned to a
	// page. Without one the kernel picks the place.
	const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (inHint != nullptr ? MAP_FIXED_NOREPLACE : 0);
	void* address = ::mmap(const_cast<void*>(inHint), inSize, PROT_READ | PROT_WRITE, flags, -1, 0);
	if (address == MAP_FAILED)
		return nullptr;
	// Kernels before 4.17 take MAP_FIXED_NOREPLACE as a plain hint.
	if (inHint != nullptr && address != inHint)
	{
		::munmap(address, inSize);
		return nullptr;
	}
	return address;
}

void UnmapPages(void* inAddress, size_t inSize)
{
	// munmap works on whole pages: the address must be aligned to a page, and a size that ends
	// inside a page releases all of that page.
	if (inAddress != nullptr && inSize != 0)
		::munmap(inAddress, inSize);
}

bool FindMapping(const void* inAddress, uintptr_t& outStart, uintptr_t& outEnd)
{
	std::string text;
	if (!ReadSmallFile("/proc/self/maps", text, 64 << 20))
		return false;
	const uintptr_t address = reinterpret_cast<uintptr_t>(inAddress);
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line))
	{
		unsigned long long start = 0, end = 0;
		if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2)
			continue;
		// The lines are sorted by address: the first mapping that ends above the address.
		if (address < end)
		{
			// The start is not compared with the address: for an address in a gap, the next
			// mapping above comes back. With mappings 0x1000-0x2000 and 0x5000-0x6000, address
			// 0x3000 gives the second, and outStart above the address tells the caller so.
			outStart = uintptr_t(start);
			outEnd = uintptr_t(end);
			return true;
		}
	}
	return false;
}

int32 RandomNumber(bool inUseRandom)
{
	// random() repeats its sequence for a given srandom seed, while getrandom below cannot be
	// seeded; random() also steps in there when the system call fails.
	if (inUseRandom)
		return int32(::random() & 0x7FFFFFFF);
	uint32 value = 0;
	if (::getrandom(&value, sizeof(value), 0) != ssize_t(sizeof(value)))
		value = uint32(::random());
	// Clearing the top bit keeps the result from 0 to 2147483647, never negative.
	return int32(value & 0x7FFFFFFF);
}

}  // namespace plim
