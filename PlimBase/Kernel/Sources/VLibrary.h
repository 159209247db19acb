#pragma once
// A reference-counted handle on a code library loaded at run time: a bundle folder (whose
// executable is loaded) or a single shared-object file. It resolves exported functions by name
// and gives the bundle's folders. Every operation takes the library's lock, so one library can
// be shared between tasks.

#include "VCriticalSection.h"
#include "VFilePath.h"
#include "XMacLibrary.h"

namespace plim
{

class VFile;
class VFolder;
class VResourceFile;

enum BundleFolderKind
{
	kBundleFolder = 1,
	kBundleExecutableFolder = 2,
	kBundleResourcesFolder = 3,
	kBundleBuiltInPlugInsFolder = 5,
	kBundlePrivateFrameworksFolder = 6,
	kBundleSupportFilesFolder = 7
};

class VLibrary : public VObject, public IRefCountable
{
public:
	explicit VLibrary(const VFilePath& inPath);
	~VLibrary() override;
	VLibrary(const VLibrary&) = delete;
	VLibrary& operator=(const VLibrary&) = delete;

	bool Load();
	void Unload();
	bool IsLoaded() const;
	void* GetProcAddress(const VString& inName);
	// Keeps the loaded code mapped for the rest of the process, past Unload and the last
	// reference: for code that may still run once the handle goes (objects it made, functions it
	// handed out). Loading the same file again then finds the same code and statics. False when
	// not loaded or the loader refuses.
	bool KeepMappedForProcess();
	// Same native path text, ignoring case and diacritics.
	bool IsSameFile(const VFilePath& inPath) const;
	const VFilePath& GetPath() const { return fPath; }
	// New folder or file objects for the caller; null when not loaded or not a bundle.
	VFolder* RetainFolder(BundleFolderKind inKind) const;
	VFile* RetainExecutableFile() const;
	// No resource files on this platform: always null.
	VResourceFile* RetainResourceFile();

private:
	mutable VCriticalSection fLock;
	VFilePath fPath;
	XMacLibrary fPlatform;
	VResourceFile* fResourceFile = nullptr;
	bool fLoaded = false;
	bool fResourceFileFetched = false;
};

} // namespace plim
