/*
 * Turns the text of /proc/self/mountinfo into a table of named volumes and answers name and path
 * questions about it. A read checks first for an injected fake table, under sFakeLock; without one
 * it reads the system's file, gathers labels from udev's links and passes both to the parser,
 * which drops hidden and system mounts and then makes the names unique. The name comparison used
 * there is the public one, so a name unique in the table is also unique to code that looks volumes
 * up with it. Nothing is cached here: callers that cache can watch the generation counter, which
 * moves with each call that sets or clears the fake table.
 */
#include "MountTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>

namespace plim
{

namespace
{

// Guards sFakeTable, which is null while the system's table is in force. The two counters are
// atomic, so they are read without this lock.
std::mutex sFakeLock;
std::unique_ptr<std::vector<MountEntry>> sFakeTable;
std::atomic<uint64_t> sReadCount{0};
std::atomic<uint64_t> sGeneration{0};

// File systems that hold no user files: never volumes.
const std::set<std::string>& PseudoFileSystems()
{
	static const std::set<std::string> sTypes = {
		"proc",      "sysfs",    "devpts",     "devtmpfs", "cgroup",  "cgroup2",    "securityfs", "pstore",
		"bpf",       "debugfs",  "tracefs",    "mqueue",   "hugetlbfs", "configfs", "fusectl",    "binfmt_misc",
		"autofs",    "nsfs",     "efivarfs",   "rpc_pipefs", "selinuxfs", "ramfs",  "nfsd",       "overlay_meta"};
	return sTypes;
}

// The character after the prefix must end the path or be '/': "/dev/shm" is under "/dev", while
// "/devices" is not.
bool IsUnderSystemFolder(const std::string& inPath)
{
	for (const char* prefix : {"/proc", "/sys", "/dev", "/run/credentials"})
	{
		const size_t n = std::strlen(prefix);
		if (inPath.compare(0, n, prefix) == 0 && (inPath.size() == n || inPath[n] == '/'))
			return true;
	}
	return false;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string UnescapeOctal(const std::string& inText)
{
	std::string out;
	out.reserve(inText.size());
	for (size_t i = 0; i < inText.size(); ++i)
	{
		// The first digit stops at 3 because \377 is the largest value a byte holds. "\040" gives
		// (0 << 6) | (4 << 3) | 0 = 32, a space; a backslash without three fitting digits is
		// copied as it stands.
		if (inText[i] == '\\' && i + 3 < inText.size() && inText[i + 1] >= '0' && inText[i + 1] <= '3' && inText[i + 2] >= '0' && inText[i + 2] <= '7' &&
			inText[i + 3] >= '0' && inText[i + 3] <= '7')
		{
			out += char(((inText[i + 1] - '0') << 6) | ((inText[i + 2] - '0') << 3) | (inText[i + 3] - '0'));
			i += 3;
		}
		else
			out += inText[i];
	}
	return out;
}

// udev writes unsafe bytes of labels as \xHH.
std::string UnescapeHex(const std::string& inText)
{
	std::string out;
	for (size_t i = 0; i < inText.size(); ++i)
	{
		// The escape is four characters long, so "\x20" becomes one space and the loop's own step
		// passes its last digit. Anything else after a backslash is kept unchanged.
		if (inText[i] == '\\' && i + 3 < inText.size() && inText[i + 1] == 'x' && std::isxdigit((unsigned char)inText[i + 2]) &&
			std::isxdigit((unsigned char)inText[i + 3]))
		{
			out += char(std::strtol(inText.substr(i + 2, 2).c_str(), nullptr, 16));
			i += 3;
		}
		else
			out += inText[i];
	}
	return out;
}

std::string BaseName(const std::string& inPath)
{
	const size_t slash = inPath.rfind('/');
	return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

// A volume name as the toolbox's texts hold it: a ':' is a '/', and bytes that are no UTF-8 are
// U+FFFD, so that names are made unique as the toolbox reads them.
std::string ToNativeName(const std::string& inName)
{
	std::string name;
	// ICU's reading puts U+FFFD in place of malformed bytes, so the text written back is
	// well-formed whatever the label or folder name held.
	icu::UnicodeString::fromUTF8(inName).toUTF8String(name);
	for (char& c : name)
		if (c == ':')
			c = '/';
	return name;
}

// Maps "major:minor" to the label, the form in which mountinfo gives a mount's device, so that the
// parser can look labels up directly. Without the by-label folder the map is empty and mounts are
// named by their mount points.
std::map<std::string, std::string> ReadLabels()
{
	std::map<std::string, std::string> labels;
	DIR* dir = ::opendir("/dev/disk/by-label");
	if (dir == nullptr)
		return labels;
	while (dirent* entry = ::readdir(dir))
	{
		if (entry->d_name[0] == '.')
			continue;
		struct stat st;
		const std::string path = std::string("/dev/disk/by-label/") + entry->d_name;
		// The entries are links to device nodes: stat follows them, and st_rdev is the number of
		// the device itself, where st_dev would be that of the file system holding the node.
		if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
			labels[std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))] = UnescapeHex(entry->d_name);
	}
	::closedir(dir);
	return labels;
}

bool IsFolder(const std::string& inPath)
{
	struct stat st;
	return ::stat(inPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads in chunks until the end, since files under /proc report a size of 0 and cannot be sized
// beforehand.
bool ReadWholeFile(const char* inPath, std::string& outText)
{
	outText.clear();
	const int fd = ::open(inPath, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buffer[8192];
	for (;;)
	{
		const ssize_t n = ::read(fd, buffer, sizeof(buffer));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		outText.append(buffer, size_t(n));
		if (outText.size() > (64u << 20))  // a mount table is never that large
			break;
	}
	::close(fd);
	return true;
}

}  // namespace

// An unset or empty variable, or a value with a ':' in it, gives the default name.
std::string GetRootVolumeName()
{
	const char* name = std::getenv("PLIM_ROOT_VOLUME_NAME");
	if (name != nullptr && name[0] != 0 && std::strchr(name, ':') == nullptr)
		return name;
	return "Macintosh HD";
}

namespace
{

// A name's bytes cut into runs of well-formed UTF-8 and runs of bytes that are none: the first
// have a letter case, the second are compared byte for byte (read as U+FFFD, two names that
// differ there would be one).
struct NameRun
{
	bool fWellFormed;
	std::string_view fBytes;
};

// Walks the name one code point at a time and widens the last run while the kind stays the same,
// so neighbouring runs differ in kind. The views point into inName, which must outlive them.
// "a\xFFb" gives three runs: "a", the byte FF and "b".
std::vector<NameRun> SplitName(const std::string& inName)
{
	std::vector<NameRun> runs;
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(inName.data());
	const int32_t length = int32_t(inName.size());
	int32_t position = 0;
	while (position < length)
	{
		const int32_t start = position;
		UChar32 c = 0;
		// U8_NEXT moves position past what it read and sets c negative for a malformed sequence,
		// so the loop advances on bad bytes too.
		U8_NEXT(bytes, position, length, c);
		const bool wellFormed = c >= 0;
		if (!runs.empty() && runs.back().fWellFormed == wellFormed)
			runs.back().fBytes = std::string_view(runs.back().fBytes.data(), runs.back().fBytes.size() + size_t(position - start));
		else
			runs.push_back({wellFormed, std::string_view(inName.data() + start, size_t(position - start))});
	}
	return runs;
}

icu::UnicodeString FromWellFormed(std::string_view inBytes)
{
	return icu::UnicodeString::fromUTF8(icu::StringPiece(inBytes.data(), int32_t(inBytes.size())));
}

}  // namespace

bool EqualNamesIgnoringCase(const std::string& inA, const std::string& inB)
{
	if (inA == inB)
		return true;
	// ICU counts in int32_t, so longer names are equal only when their bytes are, which the test
	// above has settled.
	if (inA.size() > INT32_MAX || inB.size() > INT32_MAX)
		return false;
	const std::vector<NameRun> a = SplitName(inA);
	const std::vector<NameRun> b = SplitName(inB);
	// Folding changes neither the number nor the kind of the runs, so a different count already
	// means different names.
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i)
	{
		if (a[i].fWellFormed != b[i].fWellFormed)
			return false;
		// Byte lengths are not compared first, because full folding can change them: "Straße" and
		// "STRASSE" are equal here.
		const bool same = a[i].fWellFormed
		                      ? FromWellFormed(a[i].fBytes).caseCompare(FromWellFormed(b[i].fBytes), U_FOLD_CASE_DEFAULT) == 0
		                      : a[i].fBytes == b[i].fBytes;
		if (!same)
			return false;
	}
	return true;
}

bool EqualNamesIgnoringCase(const char16_t* inA, size_t inLengthA, const char16_t* inB, size_t inLengthB)
{
	if (inLengthA == inLengthB && std::char_traits<char16_t>::compare(inA, inB, inLengthA) == 0)
		return true;
	if (inLengthA > INT32_MAX || inLengthB > INT32_MAX)
		return false;
	// ICU reads a surrogate without its pair as a code point of its own, with no letter case.
	const icu::UnicodeString a(false, inA, int32_t(inLengthA));
	// This constructor borrows the caller's units without copying them, and false says that no
	// terminating zero need follow.
	const icu::UnicodeString b(false, inB, int32_t(inLengthB));
	return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

// Names that the UTF-8 comparison calls equal fold to the same bytes, so the result can serve as a
// lookup key for it.
std::string FoldedName(const std::string& inName)
{
	std::string folded;
	// Returned unfolded, in step with the comparison, which at this length accepts identical bytes
	// only.
	if (inName.size() > INT32_MAX)
		return inName;
	for (const NameRun& run : SplitName(inName))
	{
		if (run.fWellFormed)
			FromWellFormed(run.fBytes).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(folded);
		else
			folded.append(run.fBytes);
	}
	return folded;
}

// Works in two passes: the first collects the visible mounts of all kinds, the second filters and
// names them. Hiding has to be settled before filtering, since a pseudo file system mounted over a
// disk's mount point hides that disk. Lines that lack the needed fields are skipped.
void ParseMountInfo(const std::string& inText, const std::string& inRootName,
					const std::map<std::string, std::string>& inLabels,
					const std::function<bool(const std::string&)>& inIsFolder, std::vector<MountEntry>& outTable)
{
	outTable.clear();
	std::vector<MountEntry> raw;
	std::istringstream lines(inText);
	std::string line;
	while (std::getline(lines, line))
	{
		std::istringstream fields(line);
		std::vector<std::string> words;
		std::string word;
		while (fields >> word)
			words.push_back(word);
		// id parent major:minor root mountpoint options [optional...] - type source superoptions
		size_t dash = 6;
		// The number of optional fields varies, so the lone "-" is searched for from index 6 on.
		// In "36 35 98:0 / /mnt/a rw shared:1 - ext4 /dev/sdb1 rw" it is at index 7, the type at 8
		// and the source at 9.
		while (dash < words.size() && words[dash] != "-")
			++dash;
		if (words.size() < 7 || dash + 1 >= words.size())
			continue;
		MountEntry entry;
		entry.fDevice = words[2];
		entry.fMountPath = UnescapeOctal(words[4]);
		entry.fFileSystemType = words[dash + 1];
		entry.fSource = dash + 2 < words.size() ? UnescapeOctal(words[dash + 2]) : std::string();
		if (entry.fMountPath.empty() || entry.fMountPath[0] != '/')
			continue;
		while (entry.fMountPath.size() > 1 && entry.fMountPath.back() == '/')
			entry.fMountPath.pop_back();
		// A later mount on the same point hides the earlier one.
		for (size_t i = 0; i < raw.size(); ++i)
			if (raw[i].fMountPath == entry.fMountPath)
			{
				raw.erase(raw.begin() + long(i));
				break;
			}
		// The replacing mount goes to the end, so it takes its turn in the naming at its own place
		// in the table.
		raw.push_back(entry);
	}

	// The root first, then the others in table order.
	for (const MountEntry& entry : raw)
		if (entry.fMountPath == "/")
		{
			MountEntry root = entry;
			root.fVolumeName = ToNativeName(inRootName);
			outTable.push_back(root);
		}
	for (const MountEntry& entry : raw)
	{
		// The folder test comes last, so mounts ruled out by type or path are never passed to
		// inIsFolder. An empty inIsFolder accepts every mount point.
		if (entry.fMountPath == "/" || PseudoFileSystems().count(entry.fFileSystemType) != 0 ||
			IsUnderSystemFolder(entry.fMountPath) || (inIsFolder && !inIsFolder(entry.fMountPath)))
			continue;
		const auto label = inLabels.find(entry.fDevice);
		std::string base = ToNativeName(label != inLabels.end() && !label->second.empty() ? label->second
																						 : BaseName(entry.fMountPath));
		std::string name = base;
		// The root is already in outTable, so its name counts as taken. With "Data" and "data 2"
		// present, another "Data" tries "Data 2", which is equal ignoring case, and becomes "Data
		// 3".
		for (int suffix = 2;; ++suffix)
		{
			bool taken = false;
			for (const MountEntry& other : outTable)
				if (EqualNamesIgnoringCase(other.fVolumeName, name))
				{
					taken = true;
					break;
				}
			if (!taken)
				break;
			name = base + " " + std::to_string(suffix);
		}
		MountEntry named = entry;
		named.fVolumeName = name;
		outTable.push_back(named);
	}
}

bool ReadMountTable(std::vector<MountEntry>& outTable)
{
	// Counted before the outcome is known, so a failed read counts as well.
	sReadCount.fetch_add(1, std::memory_order_relaxed);
	{
		// Held for the copy only: the system's table is read and its mount points are tested after
		// the release, so a slow stat does not block SetFakeMountTable.
		std::lock_guard<std::mutex> hold(sFakeLock);
		if (sFakeTable)
		{
			outTable = *sFakeTable;
			return true;
		}
	}
	std::string text;
	if (!ReadWholeFile("/proc/self/mountinfo", text))
	{
		outTable.clear();
		return false;
	}
	ParseMountInfo(text, GetRootVolumeName(), ReadLabels(), IsFolder, outTable);
	// A text from which no volume could be built also counts as a failure.
	return !outTable.empty();
}

bool ReadMountPoints(std::vector<std::string>& outPaths)
{
	outPaths.clear();
	{
		std::lock_guard<std::mutex> hold(sFakeLock);
		if (sFakeTable)
		{
			for (const MountEntry& entry : *sFakeTable)
				outPaths.push_back(entry.fMountPath);
			return true;
		}
	}
	std::string text;
	if (!ReadWholeFile("/proc/self/mountinfo", text))
		return false;
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line))
	{
		// id parent major:minor root mountpoint ...
		std::istringstream fields(line);
		std::string word;
		int field = 0;
		// Stops after the fifth word, which leaves the mount point in word; a shorter line ends
		// with field below 5 and is skipped.
		while (field < 5 && fields >> word)
			++field;
		if (field < 5)
			continue;
		std::string path = UnescapeOctal(word);
		if (path.empty() || path[0] != '/')
			continue;
		while (path.size() > 1 && path.back() == '/')
			path.pop_back();
		outPaths.push_back(path);
	}
	return !outPaths.empty();
}

void SetFakeMountTable(const std::vector<MountEntry>* inTable)
{
	std::lock_guard<std::mutex> hold(sFakeLock);
	if (inTable == nullptr)
		sFakeTable.reset();
	else
		sFakeTable = std::make_unique<std::vector<MountEntry>>(*inTable);
	// Raised under the lock, after the table has changed, and also by a reset that found no fake
	// table.
	sGeneration.fetch_add(1);
}

uint64_t GetMountTableGeneration() { return sGeneration.load(); }

bool HasFakeMountTable()
{
	std::lock_guard<std::mutex> hold(sFakeLock);
	return sFakeTable != nullptr;
}

uint64_t GetMountTableReadCount() { return sReadCount.load(std::memory_order_relaxed); }

int FindMountOfPath(const std::vector<MountEntry>& inTable, const std::string& inPath)
{
	int best = -1;
	size_t bestLength = 0;
	for (size_t i = 0; i < inTable.size(); ++i)
	{
		const std::string& mount = inTable[i].fMountPath;
		bool prefix;
		// "/" needs its own case: the general test would look for another '/' at index 1 and miss
		// "/home".
		if (mount == "/")
			prefix = !inPath.empty() && inPath[0] == '/';
		else
			prefix = inPath.compare(0, mount.size(), mount) == 0 &&
					 (inPath.size() == mount.size() || inPath[mount.size()] == '/');
		// The longest match wins, and the first one among equals. With "/" and "/mnt/a" in the
		// table, "/mnt/a/x" belongs to "/mnt/a", but "/mnt/ab" to "/", since 'b' follows the
		// prefix.
		if (prefix && (best < 0 || mount.size() > bestLength))
		{
			best = int(i);
			bestLength = mount.size();
		}
	}
	return best;
}

}  // namespace plim
