#include "VFolder.h"

#include <cerrno>

#include "VErrorContext.h"
#include "VFile.h"
#include "VFileError.h"
#include "VFileIterator.h"
#include "VFileSystem.h"
#include "VTask.h"
#include "VURL.h"

namespace plim
{

namespace
{

// A text that names a folder, full or relative, ends with the style's separator.
VString WithFolderSeparator(const VString& inRelative, FilePathStyle inStyle)
{
	VString relative(inRelative);
	const UniChar separator = inStyle == FilePathStyle_Posix ? UniChar('/') : UniChar(':');
	if (!relative.IsEmpty() && !relative.IsNull() && relative.GetUniChar(relative.GetLength()) != separator)
		relative.AppendUniChar(separator);
	return relative;
}

} // namespace

VFolder::VFolder(const VFilePath& inPath, VFileSystem* inFileSystem)
    : fPath(inPath), fFileSystem(RetainRefCountable(inFileSystem))
{
	fImpl.Init(this);
}

VFolder::VFolder(const VFolder& inOther)
    : VObject(), IFolder(), fPath(inOther.GetPath()), fFileSystem(RetainRefCountable(inOther.fFileSystem))
{
	fImpl.Init(this);
}

VFolder::VFolder(const VString& inFullPath, FilePathStyle inStyle) : fFileSystem(nullptr)
{
	// A text without the final separator would be read as a file's path, and every change would
	// then be made beside the folder it names.
	fPath.FromFullPath(WithFolderSeparator(inFullPath, inStyle), inStyle);
	fImpl.Init(this);
}

VFolder::VFolder(const VFolder& inParent, const VString& inRelative, FilePathStyle inStyle)
    : fFileSystem(RetainRefCountable(inParent.GetFileSystem()))
{
	fPath.FromRelativePath(inParent.GetPath(), WithFolderSeparator(inRelative, inStyle), inStyle,
						   fFileSystem != nullptr);
	if (fFileSystem != nullptr && !fPath.IsSameOrChildOf(fFileSystem->GetRoot()))
		ReleaseRefCountable(&fFileSystem);
	fImpl.Init(this);
}

VFolder::VFolder(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem)
    : fImpl(inPosixPath), fPath(inPath), fFileSystem(RetainRefCountable(inFileSystem))
{
	fImpl.Init(this);
}

VFolder::~VFolder() { ReleaseRefCountable(&fFileSystem); }

CharSet VFolder::DebugDump(char* outBuffer, int& ioSize) const { return fPath.DebugDump(outBuffer, ioSize); }

VError VFolder::_Wrap(VError inResult, VError inOperation) const
{
	return WrapFileError(inResult, fPath, inOperation);
}

// Queries

bool VFolder::Exists() const { return fPath.IsFolder() && fImpl.Exists(true); }

bool VFolder::IsEmpty() const
{
	if (!Exists())
		return true;
	XMacFolderIterator folders(this, FSIteratorOptions_Folders | FSIteratorOptions_Invisibles);
	VRefPtr<VFolder> folder(folders.Next(), true);
	if (folder)
		return false;
	XMacFileIterator files(this, FSIteratorOptions_Files | FSIteratorOptions_Invisibles);
	VRefPtr<VFile> file(files.Next(), true);
	return !file;
}

void VFolder::GetPlatformPath(VString& outPath, FilePathStyle inStyle) const
{
	if (inStyle == FilePathStyle_Native)
		outPath = fPath.GetPath();
	else if (inStyle == FilePathStyle_Posix)
	{
		if (fImpl.GetPosixPath(outPath) != VE_OK)
			fPath.GetPosixPath(outPath);
	}
	else
		outPath.Clear();
}

VString VFolder::GetPathWithFileSystem() const
{
	VString result;
	if (fFileSystem == nullptr || !fFileSystem->GetPathWithName(fPath, result))
		GetPlatformPath(result, FilePathStyle_Posix);
	return result;
}

VError VFolder::GetContents(std::vector<VRefPtr<VFile>>* outFiles, std::vector<VRefPtr<VFolder>>* outFolders) const
{
	if (!fPath.IsFolder())
		return VE_OK;
	// Only a folder that is not there lists as nothing; one that cannot be examined (a parent
	// the user may not enter, an I/O error, a path longer than the system takes) is an error.
	const VError checked = fImpl.CheckIsFolder();
	if (XMacFolder::IsMissingFolderError(checked))
		return VE_OK;
	if (checked != VE_OK)
		return _Wrap(checked, VE_FILE_CANNOT_OPEN);
	// Gathered apart, so that a listing cut short by an unreadable folder adds nothing.
	std::vector<VRefPtr<VFile>> files;
	std::vector<VRefPtr<VFolder>> folders;
	VError error = VE_OK;
	if (outFiles != nullptr)
	{
		XMacFileIterator it(this, FSIteratorOptions_Files);
		while (VFile* file = it.Next())
			files.emplace_back(file, true);
		error = it.ReportError(*this);
	}
	if (outFolders != nullptr && error == VE_OK)
	{
		XMacFolderIterator it(this, FSIteratorOptions_Folders);
		while (VFolder* folder = it.Next())
			folders.emplace_back(folder, true);
		error = it.ReportError(*this);
	}
	if (error != VE_OK)
		return error;
	if (outFiles != nullptr)
		outFiles->insert(outFiles->end(), files.begin(), files.end());
	if (outFolders != nullptr)
		outFolders->insert(outFolders->end(), folders.begin(), folders.end());
	return VE_OK;
}

VError VFolder::GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders) const
{
	std::vector<VRefPtr<VFile>> files;
	std::vector<VRefPtr<VFolder>> folders;
	const VError error =
		GetContents(outFiles != nullptr ? &files : nullptr, outFolders != nullptr ? &folders : nullptr);
	for (auto& file : files)
		outFiles->emplace_back(static_cast<IFile*>(file.Get()));
	for (auto& folder : folders)
		outFolders->emplace_back(static_cast<IFolder*>(folder.Get()));
	return error;
}

VError VFolder::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const
{
	return _Wrap(fImpl.GetTimeAttributes(outModified, outCreated, outAccessed), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::GetVolumeCapacity(int64* outTotal) const
{
	long long total = 0;
	const VError result = _Wrap(fImpl.GetVolumeCapacity(&total), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
	if (outTotal != nullptr)
		*outTotal = result == VE_OK ? total : 0;
	return result;
}

VError VFolder::GetVolumeFreeSpace(int64* outFree, bool inWithQuotas) const
{
	long long freeBytes = 0;
	const VError result = _Wrap(fImpl.GetVolumeFreeSpace(&freeBytes, inWithQuotas), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
	if (outFree != nullptr)
		*outFree = result == VE_OK ? freeBytes : 0;
	return result;
}

VError VFolder::GetFolderAttributes(unsigned& outAttributes) const { return fImpl.GetFolderAttributes(outAttributes); }

VError VFolder::IsHidden(bool& outHidden) const { return fImpl.IsHidden(outHidden); }

bool VFolder::IsWritableByAll() const { return fImpl.IsWritableByAll(); }

bool VFolder::MAC_IsPackage() const { return fImpl.IsPackage(); }

VError VFolder::MAC_GetPermissions(unsigned short* outMode) const
{
	return _Wrap(fImpl.GetPermissions(outMode), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::Mac_GetOwner(unsigned& outUser, unsigned& outGroup) const
{
	return _Wrap(fImpl.GetOwner(outUser, outGroup), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::GetURL(VString& outURL, bool inEncoded) const
{
	VURL url(fPath);
	url.GetAbsoluteURL(outURL, inEncoded);
	return VE_OK;
}

VError VFolder::GetRelativeURL(VFolder* inBase, VString& outURL, bool inEncoded) const
{
	GetURL(outURL, inEncoded);
	if (inBase != nullptr)
	{
		VString base;
		inBase->GetURL(base, inEncoded);
		const int32 head = VFilePath::MatchFolderText(outURL, base, UniChar('/'));
		if (head > 0)
			outURL.Remove(1, head);
	}
	return VE_OK;
}

// Related objects

VFolder* VFolder::RetainParentFolder(bool inInsideFileSystem) const
{
	VFilePath parent;
	if (!fPath.GetParent(parent))
		return nullptr;
	if (fFileSystem != nullptr)
	{
		if (fFileSystem->IsAuthorized(parent))
			return new VFolder(parent, fFileSystem);
		if (inInsideFileSystem)
			return nullptr;
	}
	return new VFolder(parent, nullptr);
}

VFolder* VFolder::RetainRelativeFolder(const VString& inRelative, FilePathStyle inStyle,
									   VFileSystem* inFileSystem) const
{
	VFileSystem* fs = inFileSystem != nullptr ? inFileSystem : fFileSystem;
	VFilePath path;
	path.FromRelativePath(fPath, WithFolderSeparator(inRelative, inStyle), inStyle, fs != nullptr);
	if (!path.IsFolder() || (fs != nullptr && !fs->IsAuthorized(path)))
		return nullptr;
	return new VFolder(path, fs);
}

VFile* VFolder::RetainRelativeFile(const VString& inRelative, FilePathStyle inStyle) const
{
	VFilePath path(fPath, inRelative, inStyle, fFileSystem != nullptr);
	if (!path.IsFile() || (fFileSystem != nullptr && !fFileSystem->IsAuthorized(path)))
		return nullptr;
	return new VFile(path, fFileSystem);
}

IFile* VFolder::_RetainRelativeIFile(const VString& inRelative, FilePathStyle inStyle) const
{
	return RetainRelativeFile(inRelative, inStyle);
}

VFolder* VFolder::RetainSystemFolder(ESystemFolderKind inKind, bool inCreate)
{
	VFolder* folder = nullptr;
	if (XMacFolder::RetainSystemFolder(inKind, inCreate, &folder) != VE_OK)
		ReleaseRefCountable(&folder);
	return folder;
}

VFolder* VFolder::CreateAndResolveAlias(const VFolder& inParent, const VString& inName)
{
	VFolder* folder = inParent.RetainRelativeFolder(inName, FilePathStyle_Native, nullptr);
	if (folder != nullptr && ResolveAliasFolder(&folder, true) != VE_OK)
		ReleaseRefCountable(&folder);
	return folder;
}

// Changes

VError VFolder::Create() const
{
	if (fImpl.Exists(true))
		return VE_OK;
	const VError result = fImpl.Create();
	// Another process may make the folder between the check and the mkdir: a folder found there
	// then is success, as one found before.
	if (result == MakePosixError(EEXIST) && fImpl.Exists(true))
		return VE_OK;
	return _Wrap(result, VE_FOLDER_CANNOT_CREATE);
}

VError VFolder::CreateRecursive(bool inMakeWritableByAll) const
{
	if (fImpl.Exists(true))
		return VE_OK;
	VRefPtr<VFolder> parent(RetainParentFolder(false), true);
	if (parent)
	{
		const VError result = parent->CreateRecursive(inMakeWritableByAll);
		if (result != VE_OK)
			return result;
	}
	VError result = Create();
	if (result == VE_OK && inMakeWritableByAll)
		result = MakeWritableByAll();
	return result;
}

VError VFolder::MakeWritableByAll() const { return _Wrap(fImpl.MakeWritableByAll(), VE_FOLDER_CANNOT_SET_ATTRIBUTES); }

VError VFolder::MAC_SetPermissions(unsigned short inMode) const
{
	return _Wrap(fImpl.SetPermissions(inMode), VE_FOLDER_CANNOT_SET_ATTRIBUTES);
}

VError VFolder::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const
{
	return _Wrap(fImpl.SetTimeAttributes(inModified, inCreated, inAccessed), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFolder::SetFolderAttributes(unsigned inAttributes) const { return fImpl.SetFolderAttributes(inAttributes); }

VError VFolder::DeleteContents(bool inWithSubfolders) const
{
	// The walk is the file layer's: by descriptor, so a folder swapped for a link on the way is
	// never entered, and a path that names a link is not emptied. Other tasks run after each
	// subfolder.
	std::string failedPath;
	bool failedIsFolder = false;
	const VError result = fImpl.DeleteContents(
	    inWithSubfolders, [](void*) { VTaskMgr::sInstance.Yield(); }, nullptr, failedPath, failedIsFolder);
	if (result == VE_OK || failedPath.empty())
		return _Wrap(result, VE_FOLDER_CANNOT_DELETE);
	// The error names the item that could not go, as its own deletion would have.
	VFilePath item;
	XMacFile::GetFilePathFromPosixPath(failedPath.c_str(), failedIsFolder, item);
	if (failedIsFolder && (result == MakePosixError(ENOTEMPTY) || result == MakePosixError(EEXIST)))
		return ThrowFileError(item, VE_FOLDER_NOT_EMPTY);
	return WrapFileError(result, item, failedIsFolder ? VE_FOLDER_CANNOT_DELETE : VE_FILE_CANNOT_DELETE);
}

VError VFolder::Delete(bool inWithContents) const
{
	VError result = VE_OK;
	if (IsEmpty())
		result = fImpl.Delete();
	else if (inWithContents)
	{
		result = DeleteContents(true);
		if (result != VE_OK)
			return result;
		result = fImpl.Delete();
	}
	else
		return ThrowFileError(fPath, VE_FOLDER_NOT_EMPTY);
	return _Wrap(result, VE_FOLDER_CANNOT_DELETE);
}

VError VFolder::DeleteForced() const
{
	const VError result = fImpl.DeleteForced();
	if (result == VE_OK)
		return VE_OK;
	return _Wrap(result, VE_ACCESS_DENIED);
}

VError VFolder::MoveToTrash(VFilePath* outTrashed) const
{
	if (outTrashed != nullptr)
		*outTrashed = VFilePath();
	if (!Exists())
		return VE_OK;
	return _Wrap(fImpl.MoveToTrash(outTrashed), VE_FOLDER_CANNOT_MOVE_TO_TRASH);
}

VError VFolder::Rename(const VString& inNewName, VFolder** outRenamed) const
{
	return WrapFileError(fImpl.Rename(inNewName, outRenamed), fPath, VE_FOLDER_CANNOT_RENAME,
						 [&](VFileError& inError) { inError.SetParam("newname", inNewName); });
}

VError VFolder::Move(VFolder& inDestination, VFolder** outMoved) const
{
	return _Wrap(fImpl.Move(inDestination, nullptr, outMoved), VE_FOLDER_CANNOT_RENAME);
}

VError VFolder::Move(VFolder& inDestination, const VString& inNewName, VFolder** outMoved) const
{
	return _Wrap(fImpl.Move(inDestination, &inNewName, outMoved), VE_FOLDER_CANNOT_RENAME);
}

VError VFolder::_CheckCopyDestination(const VFolder& inDestination) const
{
	// The test is made on the native texts and on the real paths, so a destination reached
	// through a link into this folder is refused too.
	if (IsSameFolder(&inDestination) || inDestination.fPath.IsChildOf(fPath) ||
		XMacFSObjectIterator::IsSameOrInsideRealPath(fImpl.GetPosixPathCString(),
													 inDestination.fImpl.GetPosixPathCString()))
		return ThrowFileError(fPath, VE_FOLDER_CANNOT_COPY_INTO_ITSELF,
							  [&](VFileError& inError) { inError.SetParam("destination", inDestination.fPath.GetPath()); });
	return VE_OK;
}

VError VFolder::CopyTo(VFolder& inDestination, VFolder** outCopy, unsigned inOptions) const
{
	VString name;
	fPath.GetName(name);
	return CopyTo(inDestination, name, outCopy, inOptions);
}

VError VFolder::CopyTo(VFolder& inDestination, const VString& inName, VFolder** outCopy, unsigned inOptions) const
{
	if (outCopy != nullptr)
		*outCopy = nullptr;
	VError result = _CheckCopyDestination(inDestination);
	if (result != VE_OK)
		return result;
	// A copy whose source is missing, or is no folder, fails on it before anything is made.
	result = fImpl.CheckIsFolder();
	if (result != VE_OK)
		return _Wrap(result, VE_FILE_CANNOT_COPY);
	VRefPtr<VFolder> copy(new VFolder(inDestination, inName, FilePathStyle_Native), true);
	if ((inOptions & FileCopyOptions_Overwrite) == 0)
		result = CopyContentsTo(*copy, inOptions);
	else if (copy->fImpl.Exists(false))
	{
		// The old copy stays whole until the new one is complete, then takes its place; when the
		// copy fails the old one is kept and the failure reported. An old copy that could not be
		// deleted after the exchange is left beside it, hidden, and does not fail the copy.
		result = WrapFileError(fImpl.CopyReplacingFolder(inDestination, inName), fPath, VE_FILE_CANNOT_COPY,
							   [&](VFileError& inError) {
								   inError.SetParam("destination", copy->fPath.GetPath());
								   inError.SetParamLong("options", int32(inOptions));
							   });
	}
	else if (fImpl.CopyToNonExistingFolder(inDestination, inName) != VE_OK)
		// The whole-folder copy failed and removed what it made (never a folder that appeared
		// in its place meanwhile): the copy is made item by item, which reports what fails.
		result = CopyContentsTo(*copy, inOptions);
	if (outCopy != nullptr)
		*outCopy = copy.Forget();
	return result;
}

VError VFolder::CopyContentsTo(VFolder& inDestination, unsigned inOptions) const
{
	VError result = fImpl.CheckIsFolder();
	if (result != VE_OK)
		return _Wrap(result, VE_FILE_CANNOT_COPY);
	const bool created = !inDestination.Exists();
	if (created)
	{
		result = inDestination.Create();
		if (result != VE_OK)
			return result;
	}
	else
	{
		result = _CheckCopyDestination(inDestination);
		if (result != VE_OK)
			return result;
	}
	// The walk is the file layer's own, by descriptor; each item that failed is reported here as
	// its own copy would have: on the item, with the operation's code. A merge that stops at its
	// first failure checks first that no item is in its way, so it copies the whole source or
	// changes nothing. A folder made here takes the source's permissions and times once its
	// contents are in, so a read-only source folder does not refuse its own items.
	std::vector<XMacFolder::CopyFailure> failures;
	const VError walked = fImpl.CopyContentsTo(inDestination, inOptions, created, failures);
	VError first = failures.empty() ? _Wrap(walked, VE_FILE_CANNOT_COPY) : VE_OK;
	for (const XMacFolder::CopyFailure& failure : failures)
	{
		const auto addDestination = [&](VFileError& inError) {
			inError.SetParam("destination", failure.fTarget.GetPath());
			inError.SetParamLong("options", int32(inOptions));
		};
		VError error = VE_OK;
		switch (failure.fStep)
		{
			case XMacFolder::CopyFailure::eListFolder:
				error = WrapFileError(failure.fError, failure.fSource, VE_FILE_CANNOT_COPY);
				break;
			case XMacFolder::CopyFailure::eMakeFolder:
				error = WrapFileError(failure.fError, failure.fTarget, VE_FOLDER_CANNOT_CREATE);
				break;
			case XMacFolder::CopyFailure::eIntoItself:
				error = ThrowFileError(failure.fSource, VE_FOLDER_CANNOT_COPY_INTO_ITSELF, [&](VFileError& inError) {
					inError.SetParam("destination", failure.fTarget.GetPath());
				});
				break;
			case XMacFolder::CopyFailure::eCopyFolder:
			case XMacFolder::CopyFailure::eCopyItem:
				error = WrapFileError(failure.fError, failure.fSource, VE_FILE_CANNOT_COPY, addDestination);
				break;
			case XMacFolder::CopyFailure::eSetMode:
				error = WrapFileError(failure.fError, failure.fTarget, VE_FOLDER_CANNOT_SET_ATTRIBUTES);
				break;
		}
		if (first == VE_OK)
			first = error;
	}
	return first;
}

bool VFolder::RevealInFinder(bool inShowContents) const
{
	if (inShowContents)
	{
		XMacFileIterator files(this, FSIteratorOptions_Files | FSIteratorOptions_ResolveLinks);
		VRefPtr<VFile> file(files.Next(), true);
		if (file)
		{
			if (file->RevealInFinder())
				return true;
		}
		else
		{
			XMacFolderIterator folders(this, FSIteratorOptions_Folders | FSIteratorOptions_ResolveLinks);
			VRefPtr<VFolder> folder(folders.Next(), true);
			if (folder && folder->RevealInFinder(false))
				return true;
		}
	}
	return _Wrap(fImpl.RevealInFinder(), VE_FOLDER_CANNOT_REVEAL) == VE_OK;
}

VError VFolder::ResolveAliasFolder(VFolder** ioFolder, bool inDeleteBrokenAlias)
{
	if (ioFolder == nullptr || *ioFolder == nullptr || !(*ioFolder)->fPath.IsFolder() ||
		(*ioFolder)->fImpl.Exists(false))
		return VE_OK;
	VString text((*ioFolder)->fPath.GetPath());
	text.Truncate(text.GetLength() - 1);
	VRefPtr<VFile> alias(new VFile(text, FilePathStyle_Native), true);
	if (!alias->IsAliasFile())
		return VE_OK;
	VFilePath target;
	VError result = alias->GetImpl().ResolveAlias(target);
	if (result != VE_OK)
	{
		if (inDeleteBrokenAlias)
			return alias->Delete();
		return WrapFileError(result, alias->GetPath(), VE_FILE_CANNOT_RESOLVE_ALIAS);
	}
	if (target.IsFolder())
	{
		(*ioFolder)->Release();
		*ioFolder = new VFolder(target, nullptr);
		return VE_OK;
	}
	// A link to a file is not broken: it is refused, never deleted.
	return ThrowFileError((*ioFolder)->fPath, VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FOLDER);
}

} // namespace plim
