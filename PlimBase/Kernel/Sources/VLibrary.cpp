/*
 * Guards one platform library with a lock and a loaded flag. Load sets the flag, and symbol
 * look-ups, bundle paths and mapping requests give null or false until it is set. Unload, which
 * the destructor also runs, clears it, so the same object can be loaded again.
 */
#include "VLibrary.h"

#include "VFile.h"
#include "VFolder.h"
#include "VResourceFile.h"
#include "VTextConverter.h"

namespace plim
{

VLibrary::VLibrary(const VFilePath& inPath) : fPath(inPath) {}

VLibrary::~VLibrary()
{
	Unload();
}

bool VLibrary::Load()
{
	StLocker locker(&fLock);
	// Loads are not counted: repeated calls do nothing more and one Unload undoes them all. After
	// a failure the next call tries again.
	if (!fLoaded)
		fLoaded = fPlatform.Load(fPath);
	return fLoaded;
}

void VLibrary::Unload()
{
	StLocker locker(&fLock);
	if (!fLoaded)
		return;
	fPlatform.Unload();
	fLoaded = false;
	if (fResourceFile != nullptr)
		fResourceFile->Release();
	fResourceFile = nullptr;
	fResourceFileFetched = false;
}

bool VLibrary::IsLoaded() const
{
	StLocker locker(&fLock);
	return fLoaded;
}

void* VLibrary::GetProcAddress(const VString& inName)
{
	StLocker locker(&fLock);
	// The lock covers only the look-up; the code must stay mapped while the caller uses the
	// address.
	return fLoaded ? fPlatform.GetProcAddress(inName) : nullptr;
}

bool VLibrary::KeepMappedForProcess()
{
	StLocker locker(&fLock);
	return fLoaded && fPlatform.KeepMapped();
}

bool VLibrary::IsSameFile(const VFilePath& inPath) const
{
	StLocker locker(&fLock);
	return VFilePath::EqualItemTexts(fPath.GetPath(), inPath.GetPath());
}

VFolder* VLibrary::RetainFolder(BundleFolderKind inKind) const
{
	StLocker locker(&fLock);
	if (!fLoaded || !fPlatform.IsBundle())
		return nullptr;
	std::string path;
	switch (inKind)
	{
		case kBundleFolder: path = fPlatform.GetBundlePath(); break;
		case kBundleExecutableFolder:
			// Cutting at the last slash turns "/A/N.app/Contents/MacOS/N" into
			// "/A/N.app/Contents/MacOS".
			path = fPlatform.GetExecutablePath().substr(0, fPlatform.GetExecutablePath().rfind('/'));
			break;
		case kBundleResourcesFolder: path = fPlatform.GetBundlePath() + "/Contents/Resources"; break;
		case kBundleBuiltInPlugInsFolder: path = fPlatform.GetBundlePath() + "/Contents/PlugIns"; break;
		case kBundlePrivateFrameworksFolder: path = fPlatform.GetBundlePath() + "/Contents/Frameworks"; break;
		case kBundleSupportFilesFolder: path = fPlatform.GetBundlePath() + "/Contents/SharedSupport"; break;
		default: return nullptr;
	}
	// The final slash makes the path name a folder rather than a file. Whether that folder exists
	// is not checked here.
	path += "/";
	return new VFolder(VString(path.data(), path.size(), VTC_UTF_8), FilePathStyle_Posix);
}

VFile* VLibrary::RetainExecutableFile() const
{
	StLocker locker(&fLock);
	if (!fLoaded || !fPlatform.IsBundle())
		return nullptr;
	const std::string& path = fPlatform.GetExecutablePath();
	return new VFile(VString(path.data(), path.size(), VTC_UTF_8), FilePathStyle_Posix);
}

VResourceFile* VLibrary::RetainResourceFile()
{
	StLocker locker(&fLock);
	if (!fLoaded)
		return fResourceFile;
	fResourceFileFetched = true;
	if (fResourceFile != nullptr)
		fResourceFile->Retain();
	return fResourceFile;
}

} // namespace plim
