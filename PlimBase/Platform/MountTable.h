#pragma once
// The mounted volumes of the system and the names the toolbox gives them. The table comes from
// /proc/self/mountinfo: "/" is the root volume, named by PLIM_ROOT_VOLUME_NAME (default
// "Macintosh HD"); every other mount is named by its file-system label or, without one, by the
// last component of its mount point, made unique ignoring case in table order (" 2", " 3", ...
// are appended). Pseudo file systems, mounts under /proc, /sys and /dev, and mount points that are
// not folders are left out; of two mounts on one mount point the later one (the visible one)
// stays. Tests inject a fake table, which then replaces the system's everywhere.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace plim
{

struct MountEntry
{
	std::string fMountPath;   // absolute, without a trailing '/' except for "/"
	std::string fVolumeName;  // UTF-8, in native form (a ':' of the POSIX name written '/')
	std::string fFileSystemType;
	std::string fSource;
	std::string fDevice;      // "major:minor"
	bool fBrowsable = true;   // false for a mount that is listed but never found by name
};

// The table in force: the fake one when a test has set one, else the system's, read afresh.
// False (and an empty table) when the system's table cannot be read.
bool ReadMountTable(std::vector<MountEntry>& outTable);

// Every mount point of the process's mount table, as absolute paths without a trailing '/': the
// ones the named table leaves out (pseudo file systems, files, mounts hidden by a later one on
// the same point) too; with a fake table set, its mount paths. False when the table cannot be
// read.
bool ReadMountPoints(std::vector<std::string>& outPaths);

// Replaces the system's table by a copy of inTable for every later read; null goes back to the
// system's table.
void SetFakeMountTable(const std::vector<MountEntry>* inTable);
bool HasFakeMountTable();
// Counts the changes of the fake table, so that caches over the table know to forget.
uint64_t GetMountTableGeneration();

// How many times the table was read (fake or real), for tests of the callers' caches.
uint64_t GetMountTableReadCount();

// The name of the root volume ("/").
std::string GetRootVolumeName();

// Builds the named table from the text of a mountinfo file. inLabels maps "major:minor" to a
// file-system label; inIsFolder tells whether a mount point is a folder (the real one stats it).
void ParseMountInfo(const std::string& inText, const std::string& inRootName,
					const std::map<std::string, std::string>& inLabels,
					const std::function<bool(const std::string&)>& inIsFolder, std::vector<MountEntry>& outTable);

// The entry whose mount path is the longest component-wise prefix of the absolute path inPath;
// -1 when none (the table has no root).
int FindMountOfPath(const std::vector<MountEntry>& inTable, const std::string& inPath);

// Whether two UTF-8 names are equal ignoring case (full Unicode case folding). Bytes that are no
// UTF-8 have no case: they are compared byte for byte, never read as U+FFFD.
bool EqualNamesIgnoringCase(const std::string& inA, const std::string& inB);
// The same for two UTF-16 names, decided on their code units: case is folded where a unit or a
// pair has one, and a surrogate without its pair is compared unit for unit.
bool EqualNamesIgnoringCase(const char16_t* inA, size_t inLengthA, const char16_t* inB, size_t inLengthB);
// The name with its case folded as the UTF-8 comparison folds it (full Unicode case folding),
// the bytes that are no UTF-8 kept as they are.
std::string FoldedName(const std::string& inName);

}  // namespace plim
