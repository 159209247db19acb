#pragma once
// The volumes behind the native path form: the volume name of a mount path and the mount path of
// a volume name, over the mount table of the platform layer. Names of mount paths are cached for
// about two seconds, so a volume mounted again or renamed shows after that without notifications.
// One process-wide instance, made on first use.

#include <string>
#include <unordered_map>
#include <vector>

#include "MountTable.h"
#include "VCriticalSection.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class XMacVolumes : public VObject
{
public:
	XMacVolumes();
	~XMacVolumes() override;

	static XMacVolumes& Get();

	// The name of the volume mounted exactly at inMountPath (UTF-8, at most inSize - 1 bytes and a
	// zero written into outName); false when no volume is mounted there.
	bool GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize);
	// The mount path of the browsable volume of that name (case and diacritics not counting; the
	// first in table order wins), else the translocation mount when its name matches.
	bool GetMountPathFromVolumeName(const VString& inName, VString& outMountPath);
	// The mount path of the volume that holds the absolute path inPath (what statfs tells on
	// macOS); false when the table has no volume for it.
	bool GetMountPathOfPath(const char* inPath, std::string& outMountPath);

	// The application runs from a read-only "nullfs" mount: its name and mount path are kept so
	// that the name maps back to it even when the mount is not browsable.
	void _CheckTranslocation();
	void _ClearCacheIfNecessary();
	bool _GetTranslocationMountPathForVolume(const VString& inName, VString& outMountPath);

	// Forgets every cached answer now (tests that change the table).
	void ClearCache();

private:
	// The table snapshot, read again when the cache is cleared.
	const std::vector<MountEntry>& _GetTable();

	std::unordered_map<std::string, std::string> fNameCache;
	VCriticalSection fLock;
	VString fTranslocatedVolumeName;
	VString fTranslocationMountPath;
	uint32 fLastClearingTime;
	std::vector<MountEntry> fTable;
	bool fTableRead = false;
	uint64_t fTableGeneration = 0;
};

}  // namespace plim
