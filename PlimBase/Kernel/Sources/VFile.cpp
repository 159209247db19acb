/*
 * Carries out operations on one file through fImpl and turns their raw results into errors that
 * name the file and the failed operation. Nearly every method follows this path: clear the
 * outputs, call fImpl, pass the result through _Wrap or WrapFileError. A file may belong to a
 * VFileSystem, which it retains and passes on to files made from it where the destination allows.
 * SetContent goes further and writes a temporary sibling that then replaces the file. The only
 * other state kept here is a cache of the volume's free space.
 */
#include "VFile.h"

#include <cerrno>
#include <memory>

#include "TemporaryName.h"
#include "VErrorContext.h"
#include "VFileDesc.h"
#include "VFileKind.h"
#include "VFileSystem.h"
#include "VLong.h"
#include "VSystem.h"
#include "VTime.h"
#include "VURL.h"
#include "VUUID.h"

namespace plim
{

namespace
{

// Shared by copy and move, so that their errors carry the same two parameters whether the call was
// refused at once or failed on disk.
void AddDestination(VFileError& ioError, const VFilePath& inDestination, FileCopyOptions inOptions)
{
	ioError.SetParam("destination", inDestination.GetPath());
	ioError.SetParamLong("options", int32(inOptions));
}

} // namespace

// The copy shares the file system by a reference of its own but starts with an empty free-space
// cache and a fresh reference count.
VFile::VFile(const VFile& inOther)
    : VObject(), IFile(), fPath(inOther.GetPath()), fFileSystem(RetainRefCountable(inOther.fFileSystem)),
      fVolumeInfo(nullptr)
{
	fImpl.Init(this);
}

VFile::VFile(const VURL& inURL) : fFileSystem(nullptr), fVolumeInfo(nullptr)
{
	inURL.GetFilePath(fPath);
	fImpl.Init(this);
}

VFile::VFile(const VString& inFullPath, FilePathStyle inStyle) : fFileSystem(nullptr), fVolumeInfo(nullptr)
{
	fPath.FromFullPath(inFullPath, inStyle);
	fImpl.Init(this);
}

VFile::VFile(const VFilePath& inPath, VFileSystem* inFileSystem)
    : fPath(inPath), fFileSystem(RetainRefCountable(inFileSystem)), fVolumeInfo(nullptr)
{
	fImpl.Init(this);
}

// The file inherits the folder's file system only while its path stays under that file system's
// root. Once it is dropped, RetainParentFolder has nothing to ask for authorization and CopyTo by
// path passes none on.
VFile::VFile(const VFolder& inFolder, const VString& inRelative, FilePathStyle inStyle)
    : fFileSystem(RetainRefCountable(inFolder.GetFileSystem())), fVolumeInfo(nullptr)
{
	fPath.FromRelativePath(inFolder.GetPath(), inRelative, inStyle, fFileSystem != nullptr);
	// A path that leaves the file system's root does not belong to it.
	if (fFileSystem != nullptr && !fPath.IsChildOf(fFileSystem->GetRoot()))
		ReleaseRefCountable(&fFileSystem);
	fImpl.Init(this);
}

VFile::VFile(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle)
    : fFileSystem(nullptr), fVolumeInfo(nullptr)
{
	fPath.FromRelativePath(inBase, inRelative, inStyle);
	fImpl.Init(this);
}

VFile::VFile(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem)
    : fImpl(inPosixPath), fPath(inPath), fFileSystem(RetainRefCountable(inFileSystem)), fVolumeInfo(nullptr)
{
	fImpl.Init(this);
}

VFile::~VFile()
{
	// Exchange takes the cached record out in one step, as GetVolumeFreeSpace does, so that each
	// record has one owner who releases it.
	VVolumeInfo* info = fVolumeInfo.exchange(nullptr);
	ReleaseRefCountable(&info);
	ReleaseRefCountable(&fFileSystem);
}

CharSet VFile::DebugDump(char* outBuffer, int& ioSize) const { return fPath.DebugDump(outBuffer, ioSize); }

VError VFile::_Wrap(VError inResult, VError inOperation, const std::function<void(VFileError&)>& inParams) const
{
	return WrapFileError(inResult, fPath, inOperation, inParams);
}

// Queries

void VFile::GetPlatformPath(VString& outPath, FilePathStyle inStyle) const
{
	if (inStyle == FilePathStyle_Native)
		outPath = fPath.GetPath();
	else if (inStyle == FilePathStyle_Posix)
	{
		// The path held by fImpl comes first; the conversion of fPath is the fallback when fImpl
		// cannot give one.
		if (fImpl.GetPosixPath(outPath) != VE_OK)
			fPath.GetPosixPath(outPath);
	}
	else
		outPath.Clear();
}

VString VFile::GetPathWithFileSystem() const
{
	VString result;
	if (fFileSystem == nullptr || !fFileSystem->GetPathWithName(fPath, result))
		GetPlatformPath(result, FilePathStyle_Posix);
	return result;
}

// A path that does not have the form of a file gives false without a look at the disk, even if a
// folder stands there.
bool VFile::Exists() const { return fPath.IsFile() && fImpl.Exists(); }

// The caller owns the returned folder. Null means either that the path has no parent or that the
// file system does not authorize it; passing false for inSandboxed skips the second check, as
// SetContent does.
VFolder* VFile::RetainParentFolder(bool inSandboxed) const
{
	VFilePath parent;
	if (!fPath.GetParent(parent))
		return nullptr;
	if (fFileSystem != nullptr && inSandboxed && !fFileSystem->IsAuthorized(parent))
		return nullptr;
	return new VFolder(parent, fFileSystem);
}

// Compares path texts only and does not ask the disk, so a link and the file it leads to count as
// different.
bool VFile::IsSameFile(const VFile* inOther) const
{
	return inOther != nullptr && VFilePath::EqualItemTexts(fPath.GetPath(), inOther->fPath.GetPath());
}

// False covers both a kind that does not conform and a file whose kind could not be determined.
bool VFile::ConformsTo(const VFileKind& inKind) const
{
	bool conforms = false;
	return fImpl.ConformsTo(inKind, &conforms) == VE_OK && conforms;
}

bool VFile::ConformsTo(const VString& inKindID) const
{
	VFileKindManager* manager = VFileKindManager::Get();
	if (manager == nullptr)
		return false;
	VRefPtr<VFileKind> kind(manager->RetainFileKind(inKindID), true);
	return kind && ConformsTo(*kind);
}

VError VFile::GetURL(VString& outURL, bool inEncoded) const
{
	VURL url(fPath);
	url.GetAbsoluteURL(outURL, inEncoded);
	return VE_OK;
}

VError VFile::GetRelativeURL(VFolder* inBase, VString& outURL, bool inEncoded) const
{
	GetURL(outURL, inEncoded);
	if (inBase != nullptr)
	{
		VString base;
		inBase->GetURL(base, inEncoded);
		// Both URLs were made with the same encoding, otherwise their texts would not match. The
		// result is the length of the common head: for 20 matching characters, characters 1 to 20
		// are removed. Without a match outURL stays absolute.
		const int32 head = VFilePath::MatchFolderText(outURL, base, UniChar('/'));
		if (head > 0)
			outURL.Remove(1, head);
	}
	return VE_OK;
}

// Operations

VError VFile::Open(FileAccess inAccess, VFileDesc** outDesc, FileOpenOptions inOptions) const
{
	*outDesc = nullptr;
	return _Wrap(fImpl.Open(inAccess, inOptions, outDesc), VE_FILE_CANNOT_OPEN, [&](VFileError& inError) {
		inError.SetParamLong("access", int32(inAccess));
		inError.SetParamLong("options", int32(inOptions));
	});
}

VError VFile::Create(FileOpenOptions inOptions) const
{
	return _Wrap(fImpl.Create(inOptions), VE_FILE_CANNOT_CREATE,
				 [&](VFileError& inError) { inError.SetParamLong("options", int32(inOptions)); });
}

// The error names inErrorFile, and each caller passes the source there. So CopyFrom, which runs on
// the destination, still reports the file that was being read.
VError VFile::_CopyToPath(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
						  FileCopyOptions inOptions, const VFile* inErrorFile) const
{
	const VError result = fImpl.Copy(inDestination, inFileSystem, outFile, inOptions);
	return WrapFileError(result, inErrorFile->fPath, VE_FILE_CANNOT_COPY,
						 [&](VFileError& inError) { AddDestination(inError, inDestination, inOptions); });
}

VError VFile::CopyTo(const VFilePath& inDestination, VFile** outFile, FileCopyOptions inOptions) const
{
	if (outFile != nullptr)
		*outFile = nullptr;
	// An invalid path at either end is refused before the disk is touched.
	if (!fPath.IsValid() || !inDestination.IsValid())
		return ThrowFileError(fPath, VE_FILE_CANNOT_COPY,
							  [&](VFileError& inError) { AddDestination(inError, inDestination, inOptions); });
	// The new file joins this file's file system only if it lands inside the root; a copy made
	// elsewhere gets none.
	VFileSystem* fs =
	    (fFileSystem != nullptr && inDestination.IsSameOrChildOf(fFileSystem->GetRoot())) ? fFileSystem : nullptr;
	return _CopyToPath(inDestination, fs, outFile, inOptions, this);
}

VError VFile::CopyTo(const VFile& inDestination, FileCopyOptions inOptions) const
{
	return _CopyToPath(inDestination.fPath, nullptr, nullptr, inOptions, this);
}

VError VFile::CopyTo(const VFolder& inDestination, VFile** outFile, FileCopyOptions inOptions) const
{
	if (outFile != nullptr)
		*outFile = nullptr;
	return _CopyToPath(inDestination.GetPath(), inDestination.GetFileSystem(), outFile, inOptions, this);
}

VError VFile::CopyFrom(const VFile& inSource, FileCopyOptions inOptions) const
{
	return inSource._CopyToPath(fPath, nullptr, nullptr, inOptions, &inSource);
}

// Neither this method nor its callers update fPath: after a successful move this object still
// names the old place, and the moved file is available only through outFile.
VError VFile::_MoveToPath(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
						  FileCopyOptions inOptions) const
{
	if (outFile != nullptr)
		*outFile = nullptr;
	if (!inDestination.IsValid())
		return ThrowFileError(fPath, VE_FILE_CANNOT_MOVE,
							  [&](VFileError& inError) { AddDestination(inError, inDestination, inOptions); });
	return _Wrap(fImpl.Move(inDestination, inFileSystem, outFile, inOptions), VE_FILE_CANNOT_MOVE,
				 [&](VFileError& inError) { AddDestination(inError, inDestination, inOptions); });
}

VError VFile::Move(const VFilePath& inDestination, VFile** outFile, FileCopyOptions inOptions) const
{
	VFileSystem* fs =
	    (fFileSystem != nullptr && inDestination.IsSameOrChildOf(fFileSystem->GetRoot())) ? fFileSystem : nullptr;
	return _MoveToPath(inDestination, fs, outFile, inOptions);
}

VError VFile::Move(const VFile& inDestination, FileCopyOptions inOptions) const
{
	return _MoveToPath(inDestination.fPath, inDestination.fFileSystem, nullptr, inOptions);
}

VError VFile::Move(const VFolder& inDestination, VFile** outFile, FileCopyOptions inOptions) const
{
	return _MoveToPath(inDestination.GetPath(), inDestination.GetFileSystem(), outFile, inOptions);
}

VError VFile::Rename(const VString& inNewName, VFile** outFile) const
{
	if (outFile != nullptr)
		*outFile = nullptr;
	return _Wrap(fImpl.Rename(inNewName, outFile), VE_FILE_CANNOT_RENAME,
				 [&](VFileError& inError) { inError.SetParam("newname", inNewName); });
}

VError VFile::Exchange(const VFile& inOther) const
{
	return _Wrap(fImpl.Exchange(inOther), VE_FILE_CANNOT_EXCHANGE, [&](VFileError& inError) {
		inError.SetParam("source", fPath.GetPath());
		inError.SetParam("dest", inOther.fPath.GetPath());
	});
}

// A missing file counts as deleted and gives VE_OK, so the call can be repeated without an error.
// Only an invalid path or a failed removal is reported.
VError VFile::Delete() const
{
	if (!fPath.IsValid())
		return ThrowFileError(fPath, VE_FILE_CANNOT_DELETE);
	if (!fImpl.Exists())
		return VE_OK;
	return _Wrap(fImpl.Delete(), VE_FILE_CANNOT_DELETE);
}

VError VFile::MoveToTrash() const
{
	if (!fPath.IsValid())
		return ThrowFileError(fPath, VE_FILE_CANNOT_DELETE);
	if (!fImpl.Exists())
		return VE_OK;
	// Failure is reported with the code for deletion, the same one Delete uses.
	return _Wrap(fImpl.MoveToTrash(), VE_FILE_CANNOT_DELETE);
}

VError VFile::GetSize(int64* outSize) const
{
	// The size goes through a long long because that is the type fImpl fills. On failure the
	// caller gets 0, not a value left half set.
	long long size = 0;
	const VError result = _Wrap(fImpl.GetSize(&size), VE_FILE_CANNOT_GET_ATTRIBUTES);
	if (outSize != nullptr)
		*outSize = result == VE_OK ? size : 0;
	return result;
}

VError VFile::GetResourceForkSize(int64* outSize) const
{
	long long size = 0;
	const VError result = _Wrap(fImpl.GetResourceForkSize(&size), VE_FILE_CANNOT_GET_ATTRIBUTES);
	if (outSize != nullptr)
		*outSize = result == VE_OK ? size : 0;
	return result;
}

VError VFile::GetTimeAttributes(VTime* outLastModification, VTime* outCreation, VTime* outLastAccess) const
{
	const VError result = _Wrap(fImpl.GetTimeAttributes(outLastModification, outCreation, outLastAccess),
								VE_FILE_CANNOT_GET_ATTRIBUTES);
	// All three outputs are cleared on failure, so no time from a partly successful query is taken
	// for a valid one. Callers may pass null for those they do not want.
	if (result != VE_OK)
		for (VTime* time : {outLastModification, outCreation, outLastAccess})
			if (time != nullptr)
				time->Clear();
	return result;
}

VError VFile::SetTimeAttributes(const VTime* inLastModification, const VTime* inCreation,
								const VTime* inLastAccess) const
{
	return _Wrap(fImpl.SetTimeAttributes(inLastModification, inCreation, inLastAccess),
				 VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFile::GetFileAttributes(uint32& outAttributes) const
{
	unsigned attributes = 0;
	const VError result = _Wrap(fImpl.GetFileAttributes(attributes), VE_FILE_CANNOT_GET_ATTRIBUTES);
	outAttributes = attributes;
	return result;
}

VError VFile::SetFileAttributes(uint32 inAttributes) const
{
	return _Wrap(fImpl.SetFileAttributes(inAttributes), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

// A delay of 0 asks the system directly and neither reads nor renews the cache. Otherwise a cached
// answer is used when it is young enough and was made with the same quota setting. Both outputs
// may be null and are 0 on failure.
VError VFile::GetVolumeFreeSpace(int64* outFree, int64* outTotal, bool inWithQuotas, uint32 inAllowedCacheDelay,
								 const VFileDesc* inDesc) const
{
	long long freeBytes = 0, totalBytes = 0;
	VError result = VE_OK;
	if (inAllowedCacheDelay == 0)
		result = fImpl.GetVolumeFreeSpace(&freeBytes, &totalBytes, inWithQuotas, inDesc);
	else
	{
		const uint32 now = VSystem::GetCurrentTime();
		// Taking the record out leaves null behind, so a second caller at the same moment cannot
		// release it while it is read here; that caller just queries the system.
		VVolumeInfo* info = fVolumeInfo.exchange(nullptr);
		bool cached = false;
		if (info != nullptr)
		{
			// The distance is taken in both directions because the values are unsigned: with a
			// record from 1000 and a clock at 990, plain subtraction would wrap to a huge age
			// instead of 10. A record from 1000 read at 1500 has age 500, which a delay of 600
			// accepts and one of 400 rejects.
			const uint32 age = now >= info->fTime ? now - info->fTime : info->fTime - now;
			if (age <= inAllowedCacheDelay && info->fWithQuotas == inWithQuotas)
			{
				freeBytes = info->fFree;
				totalBytes = info->fTotal;
				cached = true;
			}
			else
				ReleaseRefCountable(&info);
		}
		if (!cached)
		{
			result = fImpl.GetVolumeFreeSpace(&freeBytes, &totalBytes, inWithQuotas, inDesc);
			if (result == VE_OK)
				info = new VVolumeInfo(now, inWithQuotas, freeBytes, totalBytes);
		}
		// Puts back the reused or new record, or null after a failed query, so no outdated one
		// remains. Whatever another caller stored meanwhile comes out and is released.
		VVolumeInfo* previous = fVolumeInfo.exchange(info);
		ReleaseRefCountable(&previous);
	}
	result = _Wrap(result, VE_FILE_CANNOT_GET_ATTRIBUTES);
	if (result != VE_OK)
		freeBytes = totalBytes = 0;
	if (outFree != nullptr)
		*outFree = freeBytes;
	if (outTotal != nullptr)
		*outTotal = totalBytes;
	return result;
}

bool VFile::RevealInFinder() const { return _Wrap(fImpl.RevealInFinder(), VE_FILE_CANNOT_REVEAL) == VE_OK; }

VError VFile::ResolveAlias(VFilePath& outTarget) const
{
	const VError result = _Wrap(fImpl.ResolveAlias(outTarget), VE_FILE_CANNOT_RESOLVE_ALIAS);
	if (result != VE_OK)
		outTarget.Clear();
	return result;
}

VError VFile::CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const
{
	return _Wrap(fImpl.CreateAlias(inTarget, inRelativeTo), VE_FILE_CANNOT_CREATE_ALIAS);
}

VError VFile::MAC_GetKind(uint32* outType) const
{
	unsigned kind = 0;
	const VError result = _Wrap(fImpl.GetKind(&kind), VE_FILE_CANNOT_GET_ATTRIBUTES);
	if (outType != nullptr)
		*outType = kind;
	return result;
}

VError VFile::MAC_GetCreator(uint32* outCreator) const
{
	unsigned creator = 0;
	const VError result = _Wrap(fImpl.GetCreator(&creator), VE_FILE_CANNOT_GET_ATTRIBUTES);
	if (outCreator != nullptr)
		*outCreator = creator;
	return result;
}

VError VFile::MAC_SetKind(uint32 inType) const { return _Wrap(fImpl.SetKind(inType), VE_FILE_CANNOT_SET_ATTRIBUTES); }

VError VFile::Mac_GetOwner(uint32& outUser, uint32& outGroup) const
{
	unsigned user = 0, group = 0;
	const VError result = _Wrap(fImpl.GetOwner(user, group), VE_FILE_CANNOT_GET_ATTRIBUTES);
	outUser = user;
	outGroup = group;
	return result;
}

VError VFile::MAC_MakeWritableByAll() const
{
	return _Wrap(fImpl.MakeWritableByAll(), VE_FILE_CANNOT_SET_ATTRIBUTES);
}

VError VFile::MAC_SetPermissions(uint16 inMode) const
{
	return _Wrap(fImpl.SetPermissions(inMode), VE_FILE_CANNOT_SET_ATTRIBUTES);
}

VError VFile::MAC_GetPermissions(uint16* outMode) const
{
	unsigned short mode = 0;
	const VError result = _Wrap(fImpl.GetPermissions(&mode), VE_FILE_CANNOT_GET_ATTRIBUTES);
	if (outMode != nullptr)
		*outMode = mode;
	return result;
}

VError VFile::MAC_CreateSymbolicLink(const VFilePath& inTarget, bool inRelative) const
{
	// The flag is reversed on the way: fImpl is told true when the link is not to be relative.
	// Unlike its neighbours, this method reports the raw result and does not wrap it in a file
	// error.
	const VError result = fImpl.CreateSymbolicLink(inTarget, !inRelative);
	if (result != VE_OK)
		_ThrowError(result);
	return result;
}

// Whole content

VError VFile::GetContent(VMemoryBuffer<>& outContent) const
{
	VFileDesc* desc = nullptr;
	VError result = Open(FileAccess_Read, &desc, FileOpenOptions_FollowLinks);
	if (result == VE_OK)
	{
		// The size is read once and sets both the buffer and the amount to read. An empty file
		// gives an empty buffer and VE_OK.
		const int64 size = desc->GetSize();
		if (size <= 0)
			outContent.Clear();
		else if (uint64(size) > uint64(SIZE_MAX) || !outContent.SetSize(size_t(size)))
		{
			outContent.Clear();
			result = ThrowFileError(fPath, VE_MEMORY_FULL);
		}
		// When this read fails the buffer keeps its size, so its content counts only if the result
		// is VE_OK.
		if (result == VE_OK && size > 0)
			result = desc->GetData(outContent.GetDataPtr(), size_t(size), 0, nullptr);
		delete desc;
	}
	return result;
}

// Works in fixed steps: make the parent folder, follow a link, lock the old file, write and flush
// the sibling, copy the permissions, replace. Until the replacement the old content stays in
// place, so a failed write does not damage it.
VError VFile::SetContent(const void* inData, size_t inSize) const
{
	VRefPtr<VFolder> parent(RetainParentFolder(false), true);
	// The result is not looked at here; if the folder is still missing, opening the sibling fails
	// and is reported.
	if (parent)
		parent->CreateRecursive(false);

	// The file a link points to is the one written; its folder receives the temporary sibling.
	VFilePath target(fPath);
	if (fImpl.IsSymbolicLink())
	{
		// A link that cannot be resolved is no error at this point: the target stays fPath, and
		// the quiet context drops whatever was pushed on the way.
		StErrorContextInstaller quiet(false, true);
		VFilePath resolved;
		if (fImpl.ResolveAlias(resolved) == VE_OK && resolved.IsFile())
			target = resolved;
	}
	VString name;
	target.GetName(name);
	VFilePath tempPath(target);
	// The sibling differs from the target only in its name, so both lie in the same folder and the
	// replacement does not have to cross volumes.
	tempPath.SetName(FromUTF8(TemporarySiblingName(ToUTF8(name))));
	VRefPtr<VFile> temp(new VFile(tempPath, nullptr), true);
	VRefPtr<VFile> old(new VFile(target, nullptr), true);
	const auto addOpenParameters = [](VFileError& inError) {
		inError.SetParamLong("access", int32(FileAccess_ReadWrite));
		inError.SetParamLong("options", int32(0x86));
	};

	// The file's own exclusive lock is held from before the sibling is written until it has
	// replaced the file: a file that another handle holds locked is refused and left in place,
	// so the writes through that handle are not lost. A missing file has nobody to hold it.
	VFileDesc* lock = nullptr;
	// Calling fImpl directly leaves the raw POSIX error, which the next test compares with ENOENT.
	// No create option is given, so a missing file is not made here and lock stays null.
	const VError locked = old->fImpl.Open(FileAccess_ReadWrite, FileOpenOptions_None, &lock);
	if (locked != VE_OK && locked != MakeVError(kPosixErrorSignature, ENOENT))
		return _Wrap(locked, VE_FILE_CANNOT_OPEN, addOpenParameters);
	// Holds the descriptor until the method returns, on every path, and so past the replacement
	// below.
	const std::unique_ptr<VFileDesc> lockHolder(lock);

	// Every failure on the way is reported for this file, as the caller named it, never for the
	// temporary sibling, whose name the caller does not know and which is gone afterwards: the
	// sibling's descriptor is held by a handle of this file, so its size, write and flush errors
	// carry this file's name and path.
	int fd = -1;
	VError result = _Wrap(
		MakePosixError(temp->fImpl._Open(FileAccess_ReadWrite, FileOpenOptions_Create | FileOpenOptions_Overwrite, &fd)),
		VE_FILE_CANNOT_OPEN, addOpenParameters);
	if (result == VE_OK)
	{
		// This descriptor lives only in this block and is closed before the sibling is renamed or
		// deleted.
		const VFileDesc desc(this, fd, FileAccess_ReadWrite);
		result = desc.SetSize(int64(inSize));
		if (result == VE_OK && inSize > 0)
			result = desc.PutData(inData, inSize, 0, nullptr);
		// Flushing comes before the replacement, so that a late write error still finds the old
		// file in place.
		if (result == VE_OK)
			result = desc.Flush();
	}
	if (result == VE_OK)
	{
		// The new content keeps the permissions of the file it replaces.
		unsigned short mode = 0;
		// Permissions are best effort: if they cannot be read or set, the new content still
		// replaces the old.
		if (old->fImpl.Exists() && old->fImpl.GetPermissions(&mode) == VE_OK)
			temp->fImpl.SetPermissions(mode);
		result = _Wrap(XMacFile::ReplacePath(temp->fImpl.GetPosixPathCString(), old->fImpl.GetPosixPathCString()),
					   VE_FILE_CANNOT_OPEN, addOpenParameters);
	}
	if (result != VE_OK)
	{
		// The result already holds the first failure. Cleaning up may fail as well, for instance
		// because the sibling was not created, and that must not add a second error.
		StErrorContextInstaller quiet(false, true);
		temp->fImpl.Delete();
	}
	return result;
}

bool VFile::IsWritable() const
{
	// Must be declared before Open: failing is a normal answer here, and the silent context that
	// does not keep its errors swallows it.
	StErrorContextInstaller quiet(false, true);
	VFileDesc* desc = nullptr;
	const VError result = Open(FileAccess_ReadWrite, &desc, FileOpenOptions_ReadAhead);
	delete desc;
	return result == VE_OK;
}

// Aliases and temporary files

VError VFile::ResolveAliasFile(VFile** ioFile, bool inDeleteInvalidAlias)
{
	if (ioFile == nullptr || *ioFile == nullptr || !(*ioFile)->IsAliasFile())
		return VE_OK;
	// Holds a second reference, since the caller's one is released below while the alias may still
	// be needed for the error.
	VRefPtr<VFile> alias(*ioFile);
	VFilePath target;
	VError result = alias->fImpl.ResolveAlias(target);
	if (result != VE_OK)
	{
		// A broken alias is removed without an error of its own. If that works the result is VE_OK
		// and *ioFile is still the old object, now naming a free path, so VE_OK does not mean that
		// a target was found.
		if (inDeleteInvalidAlias)
			return alias->Delete();
		return alias->_Wrap(result, VE_FILE_CANNOT_RESOLVE_ALIAS);
	}
	if (target.IsFile())
	{
		(*ioFile)->Release();
		*ioFile = new VFile(target, nullptr);
		return VE_OK;
	}
	// A link to a folder is no broken link: with the delete flag it is left alone and refused.
	return ThrowFileError(alias->fPath, VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE);
}

VError VFile::ResolveAliasFile(VRefPtr<VFile>& ioFile, bool inDeleteInvalidAlias)
{
	// Moves the reference out and back in, so the count stays balanced whether the file was
	// replaced or not.
	VFile* file = ioFile.Forget();
	const VError result = ResolveAliasFile(&file, inDeleteInvalidAlias);
	ioFile.Adopt(file);
	return result;
}

// The caller owns the returned file, which need not exist: a broken alias is deleted and its path
// handed back. Null means that the deletion failed or that the alias leads to something other than
// a file.
VFile* VFile::CreateAndResolveAlias(const VFolder& inFolder, const VString& inRelativePath, FilePathStyle inStyle)
{
	VFile* file = new VFile(inFolder, inRelativePath, inStyle);
	if (ResolveAliasFile(&file, true) != VE_OK)
	{
		ReleaseRefCountable(&file);
		return nullptr;
	}
	return file;
}

// Creates the file at once under a name made unique by a UUID, and returns it with a reference for
// the caller. Nothing here removes it later, so the caller has to delete it. Null means there was
// no temporary folder or the creation failed.
VFile* VFile::CreateTemporaryFile()
{
	VRefPtr<VFolder> folder(VFolder::RetainSystemFolder(ESystemFolderKind_Temporary, true), true);
	if (!folder)
		return nullptr;
	VString name("plm_");
	VString uuid;
	VUUID(true).GetString(uuid);
	name.AppendString(uuid);
	VFilePath path(folder->GetPath());
	path.ToSubFile(name);
	VFile* file = new VFile(path, nullptr);
	if (file->Create(0) != VE_OK)
	{
		file->Release();
		return nullptr;
	}
	return file;
}

} // namespace plim
