/*
 * Opens a shared object from a single file or from a bundle folder and looks up its symbols. Load
 * first drops what was open; for a folder it mends the links of a .framework, finds the executable
 * inside and opens that. The other methods work on fHandle, while fBundle and fExecutable are
 * filled only after a bundle has opened. Unload resets all three.
 */
#include "XMacLibrary.h"

#include "DynamicLibrary.h"
#include "VError.h"
#include "VFileError.h"
#include "VTextConverter.h"

namespace plim
{

namespace
{

std::string PosixOf(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	return ToUTF8(posix);
}

void ThrowLoadError(const VFilePath& inPath, const std::string& inReason)
{
	StThrowError<VFileError> error(inPath, MakeKernelError(1010));
	error->SetParam("reason", VString(inReason.data(), inReason.size(), VTC_UTF_8));
}

} // namespace

bool XMacLibrary::Load(const VFilePath& inPath)
{
	Unload();
	if (!inPath.IsValid() || inPath.IsEmpty())
		return false;
	std::string path = PosixOf(inPath);
	if (inPath.IsFolder())
	{
		// Trailing slashes would defeat the suffix test and the name cut below; a lone / is kept.
		while (path.size() > 1 && path.back() == '/')
			path.pop_back();
		// The suffix has 10 characters, and the cut removes it with the folder part:
		// /L/Foo.framework has 16, its last slash is at 2, and 16 - 2 - 11 = 3 characters leave
		// Foo.
		if (path.size() > 10 && path.compare(path.size() - 10, 10, ".framework") == 0)
		{
			// Links a copy turned into plain files; the first failure ends the repair.
			const std::string name = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 11);
			for (const std::string& entry : {std::string("Versions/Current"), std::string("Resources"), name})
			{
				int error = 0;
				const LinkRepair repair = RepairBundleLink(path, entry, error);
				if (repair == LinkRepair::kDone)
					continue;
				if (repair == LinkRepair::kBadXSym)
					ThrowPlainError(MakeKernelError(617));
				else if (repair == LinkRepair::kUnsafeTarget)
					ThrowPlainError(VE_ACCESS_DENIED);
				else if (repair != LinkRepair::kReadFailed)
					ThrowPlainError(MakeVError(FourCC("POSX"), error));
				// A failed repair does not end the load; finding and opening the executable
				// decides the result.
				break;
			}
		}
		const std::string executable = BundleExecutablePath(path);
		if (executable.empty())
			return false;
		std::string reason;
		fHandle = OpenSharedObject(executable, reason);
		if (fHandle == nullptr)
		{
			ThrowLoadError(inPath, reason);
			return false;
		}
		fBundle = path;
		fExecutable = executable;
		return true;
	}
	std::string reason;
	fHandle = OpenSharedObject(path, reason);
	if (fHandle == nullptr)
	{
		ThrowLoadError(inPath, reason);
		return false;
	}
	return true;
}

void XMacLibrary::Unload()
{
	CloseSharedObject(fHandle);
	fHandle = nullptr;
	fBundle.clear();
	fExecutable.clear();
}

bool XMacLibrary::KeepMapped() const
{
	return KeepSharedObjectMapped(fHandle);
}

void* XMacLibrary::GetProcAddress(const VString& inName) const
{
	return FindSharedObjectSymbol(fHandle, ToUTF8(inName));
}

} // namespace plim
