#include "XMacVolumes.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "BundleInfo.h"
#include "VSystem.h"
#include "XMacFile.h"

namespace plim
{

namespace
{
constexpr uint32 kCacheLifeMs = 2001;
}  // namespace

XMacVolumes::XMacVolumes() : fLastClearingTime(VSystem::GetCurrentTime())
{
	fNameCache.max_load_factor(1.0f);
	_CheckTranslocation();
}

XMacVolumes::~XMacVolumes() = default;

XMacVolumes& XMacVolumes::Get()
{
	static XMacVolumes sInstance;
	return sInstance;
}

void XMacVolumes::_ClearCacheIfNecessary()
{
	const uint32 now = VSystem::GetCurrentTime();
	// A test that swaps the table is seen at once.
	const uint64_t generation = GetMountTableGeneration();
	if (generation != fTableGeneration)
	{
		fTableGeneration = generation;
		fLastClearingTime = now - kCacheLifeMs;
	}
	if (uint32(now - fLastClearingTime) >= kCacheLifeMs)
	{
		if (!fNameCache.empty())
			fNameCache.clear();
		fTableRead = false;
		fLastClearingTime = now;
	}
}

void XMacVolumes::ClearCache()
{
	StLocker hold(&fLock);
	fNameCache.clear();
	fTableRead = false;
	fLastClearingTime = VSystem::GetCurrentTime();
}

const std::vector<MountEntry>& XMacVolumes::_GetTable()
{
	if (!fTableRead)
	{
		ReadMountTable(fTable);
		fTableRead = true;
	}
	return fTable;
}

bool XMacVolumes::GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize)
{
	if (inMountPath == nullptr || outName == nullptr || inSize == 0)
		return false;
	StLocker hold(&fLock);
	_ClearCacheIfNecessary();
	const auto found = fNameCache.find(inMountPath);
	if (found != fNameCache.end())
	{
		const size_t n = std::min(found->second.size(), inSize - 1);
		std::memcpy(outName, found->second.data(), n);
		outName[n] = 0;
		return true;
	}
	if (!XMacFile::GetVolumeNameFromMountPath(inMountPath, outName, inSize))
		return false;
	fNameCache.emplace(inMountPath, outName);
	return true;
}

bool XMacVolumes::GetMountPathFromVolumeName(const VString& inName, VString& outMountPath)
{
	StLocker hold(&fLock);
	_ClearCacheIfNecessary();
	// The listing is the snapshot of the cache's life, not a fresh read per call: every native
	// path conversion asks here.
	const std::vector<MountEntry>& table = _GetTable();
	for (const MountEntry& entry : table)
	{
		if (!entry.fBrowsable)
			continue;
		char name[1025];
		// Volume names are told apart ignoring case only (they are made unique that way); a
		// name that differs by any other character, one the collator ignores included, is
		// another volume.
		if (GetVolumeNameFromMountPath(entry.fMountPath.c_str(), name, sizeof(name)) &&
			XMacFile::EqualNamesIgnoringCase(FromUTF8(name), inName))
		{
			outMountPath = FromUTF8(entry.fMountPath);
			return true;
		}
	}
	return _GetTranslocationMountPathForVolume(inName, outMountPath);
}

bool XMacVolumes::GetMountPathOfPath(const char* inPath, std::string& outMountPath)
{
	if (inPath == nullptr)
		return false;
	StLocker hold(&fLock);
	_ClearCacheIfNecessary();
	const std::vector<MountEntry>& table = _GetTable();
	const int index = FindMountOfPath(table, inPath);
	if (index < 0)
		return false;
	outMountPath = table[size_t(index)].fMountPath;
	return true;
}

bool XMacVolumes::_GetTranslocationMountPathForVolume(const VString& inName, VString& outMountPath)
{
	StLocker hold(&fLock);
	if (fTranslocatedVolumeName.GetLength() == 0 || !XMacFile::EqualNamesIgnoringCase(fTranslocatedVolumeName, inName))
		return false;
	outMountPath = fTranslocationMountPath;
	return true;
}

void XMacVolumes::_CheckTranslocation()
{
	// The executable's folder stands for the main bundle; Linux has no translocation, so this
	// finds something only on a "nullfs" mount (which a test's fake table can give).
	StLocker hold(&fLock);
	fTranslocatedVolumeName.Clear();
	fTranslocationMountPath.Clear();
	const std::string exe = BundleInfo::GetExecutablePath();
	if (exe.empty())
		return;
	std::vector<MountEntry> table;
	ReadMountTable(table);
	const int index = FindMountOfPath(table, exe);
	if (index < 0 || table[size_t(index)].fFileSystemType != "nullfs")
		return;
	char name[1025];
	if (XMacFile::GetVolumeNameFromMountPath(table[size_t(index)].fMountPath.c_str(), name, sizeof(name)))
	{
		fTranslocatedVolumeName = FromUTF8(name);
		fTranslocationMountPath = FromUTF8(table[size_t(index)].fMountPath);
	}
}

}  // namespace plim
