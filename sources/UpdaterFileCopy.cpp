/*
 * Copies files and folder contents through VFile and VFolder, creating a missing destination
 * folder first, and finds a file by its extension. The copies raise their failures together with
 * the paths concerned, whereas the searches only return a code. The overloads taking paths wrap
 * them in folder objects and pass the work to the overloads taking folders.
 */
#include "UpdaterFileCopy.h"

#include "UpdaterLog.h"
#include "VFile.h"
#include "VFileIterator.h"

using namespace plim;

VError RobustCopyFile(const VFilePath& inSource, const VFilePath& inDestination, unsigned int inOptions)
{
	VFilePath folderPath;
	inDestination.GetParent(folderPath);
	VRefPtr<VFolder> folder(new VFolder(folderPath), true);
	if (!folder->Exists())
	{
		VError error = folder->CreateRecursive(false);
		if (error != VE_OK)
			return ThrowErrorWithPath(error, folderPath);
	}
	VRefPtr<VFile> source(new VFile(inSource), true);
	VFile* copy = nullptr;
	VError error = source->CopyTo(inDestination, &copy, FileCopyOptions(inOptions));
	// Released before the error is checked, so the early return cannot leak a file object handed
	// out by the copy.
	ReleaseRefCountable(&copy);
	// The code from CopyTo is replaced by the updater's own, while a failed folder creation above
	// keeps its code.
	if (error != VE_OK)
		return ThrowErrorWithPaths(VE_UPDATER_FILE_COPY_FAILED, inSource, inDestination);
	return VE_OK;
}

bool RobustCopyFolderContent(const VFolder& inSource, VFolder& ioDestination, unsigned int inOptions)
{
	if (!inSource.Exists())
	{
		ThrowErrorWithPath(MakeKernelError(650), inSource.GetPath());
		return false;
	}
	if (!ioDestination.Exists())
	{
		VError error = ioDestination.CreateRecursive(false);
		if (error != VE_OK)
		{
			ThrowErrorWithPath(error, ioDestination.GetPath());
			return false;
		}
	}
	// After a failure, nothing here removes items already copied.
	VError error = inSource.CopyContentsTo(ioDestination, inOptions);
	if (error != VE_OK)
	{
		ThrowErrorWithPath(error, ioDestination.GetPath());
		return false;
	}
	return true;
}

bool RobustCopyFolderContent(const VFilePath& inSource, const VFilePath& inDestination, unsigned int inOptions)
{
	VRefPtr<VFolder> source(new VFolder(inSource), true);
	VRefPtr<VFolder> destination(new VFolder(inDestination), true);
	return RobustCopyFolderContent(*source, *destination, inOptions);
}

VError FindFileByExt(const VFilePath& inFolder, const VString& inExtension, VFilePath& outPath)
{
	if (!inFolder.IsValid() || inFolder.IsEmpty() || !inFolder.IsFolder())
		return MakeKernelError(3);
	VRefPtr<VFolder> folder(new VFolder(inFolder), true);
	return FindFileByExt(*folder, inExtension, outPath);
}

VError FindFileByExt(const VFolder& inFolder, const VString& inExtension, VFilePath& outPath)
{
	// Cleared first, so a search without a match leaves an empty path. The path overload's code 3
	// returns earlier and leaves outPath untouched.
	outPath = VFilePath();
	for (VFileIterator it(&inFolder, FSIteratorOptions_Files); it.Current() != nullptr; ++it)
	{
		VString extension;
		it.Current()->GetPath().GetExtension(extension);
		if (extension.EqualToString(inExtension, false))
		{
			outPath = it.Current()->GetPath();
			return VE_OK;
		}
	}
	return MakeKernelError(600);
}
