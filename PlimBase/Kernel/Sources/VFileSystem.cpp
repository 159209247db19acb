/*
 * Ties a folder tree to a name, an optional byte quota and a test of whether a path lies in the
 * tree. The root folder is retained for the object's whole life, and the path methods ask it for
 * its path through GetRoot at each call. The quota is a counter only: callers report sizes through
 * Request and Relinquish, and nothing here measures files.
 */
#include "VFileSystem.h"

#include "VErrorContext.h"
#include "VFileError.h"
#include "VFileIterator.h"
#include "VFolder.h"

namespace plim
{

VFileSystem* VFileSystem::Create(const VString& inName, IFolder* inRoot, unsigned int inOptions, unsigned long inQuota,
								 unsigned long inUsed, VError* outError)
{
	// A slash inside the name would blur where the name ends in the text GetPathWithName builds.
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

// Usage above the quota counts as nothing left, since the unsigned difference would wrap: a quota
// of 100 with 150 used gives 0.
VFileSystem::VFileSystem(const VString& inName, IFolder* inRoot, unsigned int inOptions, unsigned long inQuota,
						 unsigned long inUsed)
    : fName(inName), fRoot(RetainRefCountable(inRoot)), fQuota(inQuota), fOptions(inOptions),
      fAvailable(inQuota >= inUsed ? inQuota - inUsed : 0)
{
}

VFileSystem::~VFileSystem()
{
	// Must come before the release below, as the folder is reached through the reference held in
	// fRoot.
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

bool VFileSystem::GetPathWithName(const VFilePath& inPath, VString& outPath) const
{
	VString relative;
	if (!inPath.GetRelativePosixPath(GetRoot(), relative))
		return false;
	outPath = "/";
	outPath.AppendString(fName);
	outPath.AppendUniChar('/');
	outPath.AppendString(relative);
	return true;
}

VFolder* VFileSystem::RetainRootFolder() const
{
	VRefPtr<VFolder> root(new VFolder(GetRoot(), nullptr), true);
	return root->RetainRelativeFolder(VString(), FilePathStyle_Posix, const_cast<VFileSystem*>(this));
}

VError VFileSystem::Request(unsigned long inSize)
{
	if (!IsWritable())
		return VE_FS_NOT_WRITABLE;
	// A quota of 0 means no limit. Otherwise, with 100 available, asking for 150 is refused and
	// changes nothing, while asking for 60 leaves 40.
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

bool VFileSystem::IsAuthorized(const VFilePath& inPath) const
{
	const VFilePath root = GetRoot();
	if (!inPath.IsSameOrChildOf(root))
		return false;
	// The spelling alone can be fooled by a symbolic link inside the tree or by a case variant
	// on a case-insensitive volume: the real path of the candidate (or of its nearest existing
	// ancestor) must also lie inside the root's real path, compared byte for byte on a
	// component boundary.
	VString rootText;
	VString candidateText;
	root.GetPosixPath(rootText);
	inPath.GetPosixPath(candidateText);
	// Both converters are named locals so that the texts behind their pointers last through the
	// call below.
	const StStringConverter<char> rootPosix(rootText, VTC_UTF_8);
	const StStringConverter<char> candidatePosix(candidateText, VTC_UTF_8);
	return XMacFSObjectIterator::IsSameOrInsideRealPath(rootPosix.GetCPointer(), candidatePosix.GetCPointer());
}

} // namespace plim
