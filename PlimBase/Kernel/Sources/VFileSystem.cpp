#include "VFileSystem.h"

#include "VErrorContext.h"
#include "VFileError.h"
#include "VFolder.h"

namespace plim
{

VFileSystem* VFileSystem::Create(const VString& inName, IFolder* inRoot, unsigned int inOptions, unsigned long inQuota,
								 unsigned long inUsed, VError* outError)
{
	if (inName.IsEmpty() || inName.IsNull() || inName.FindUniChar('/') > 0)
	{
		StThrowError<VErrorBase> error(VE_FS_INVALID_NAME);
		error.SetParam("name", inName);
		if (outError != nullptr)
			*outError = VE_FS_INVALID_NAME;
		return nullptr;
	}
	if (outError != nullptr)
		*outError = VE_OK;
	return new VFileSystem(inName, inRoot, inOptions, inQuota, inUsed);
}

VFileSystem::VFileSystem(const VString& inName, IFolder* inRoot, unsigned int inOptions, unsigned long inQuota,
						 unsigned long inUsed)
    : fName(inName), fRoot(RetainRefCountable(inRoot)), fQuota(inQuota), fOptions(inOptions),
      fAvailable(inQuota >= inUsed ? inQuota - inUsed : 0)
{
}

VFileSystem::~VFileSystem()
{
	if ((fOptions & FileSystemOptions_DeleteRoot) != 0)
	{
		VFolder* folder = dynamic_cast<VFolder*>(fRoot);
		if (folder != nullptr && folder->Exists())
		{
			StErrorContextInstaller context(false, true);
			folder->Delete(true);
		}
	}
	ReleaseRefCountable(&fRoot);
}

VFilePath VFileSystem::GetRoot() const { return fRoot != nullptr ? fRoot->GetPath() : VFilePath(); }

VFolder* VFileSystem::RetainRootFolder() const
{
	VRefPtr<VFolder> root(new VFolder(GetRoot(), nullptr), true);
	return root->RetainRelativeFolder(VString(), FilePathStyle_Posix, const_cast<VFileSystem*>(this));
}

VError VFileSystem::Request(unsigned long inSize)
{
	if (!IsWritable())
		return VE_FS_NOT_WRITABLE;
	if (fQuota == 0)
		return VE_OK;
	if (fAvailable < inSize)
		return VE_FS_QUOTA_EXCEEDED;
	fAvailable -= inSize;
	return VE_OK;
}

VError VFileSystem::Relinquish(unsigned long inSize)
{
	if (!IsWritable())
		return VE_FS_NOT_WRITABLE;
	if (fQuota != 0)
		fAvailable += inSize;
	return VE_OK;
}

bool VFileSystem::IsAuthorized(const VFilePath& inPath) const { return inPath.IsSameOrChildOf(GetRoot()); }

} // namespace plim
