/*
 * Keeps a map from names to retained file systems and turns textual paths into retained files and
 * folders. Path lookups on a namespace split off the leading name in ParsePathWithFileSystem, find
 * that file system through RetainFileSystem, and then ask its root folder for the relative part.
 * fLock guards fMap, and pointers are retained while it is held, so an entry removed on another
 * thread stays alive for whoever just looked it up. fParent is set at construction and kept
 * retained, so walking up the chain needs no lock for it. The JSON loaders at the end use the same
 * lookup to resolve parents but leave fMap as it was.
 */
#include "VFileSystemNamespace.h"

#include "VError.h"
#include "VFile.h"
#include "VFileError.h"
#include "VFilePath.h"
#include "VFileSystem.h"
#include "VFolder.h"
#include "VJSONImporter.h"
#include "VJSONValue.h"

namespace plim {

namespace {

constinit const StPackedDictionaryKey sPathKey("path");

bool EndsWith(const VString& inText, UniChar inUnit)
{
	return inText.GetLength() > 0 && inText.GetCPointer()[inText.GetLength() - 1] == inUnit;
}

}  // namespace

VFileSystemNamespace::VFileSystemNamespace(VFileSystemNamespace* inParent)
	: fMap(11), fParent(RetainRefCountable(inParent))
{
}

VFileSystemNamespace::~VFileSystemNamespace()
{
	for (auto& entry : fMap)
		ReleaseRefCountable(&entry.second);
	ReleaseRefCountable(&fParent);
}

// The map takes its own reference, so the caller keeps and must still release the one it holds.
void VFileSystemNamespace::RegisterFileSystem(VFileSystem* inFileSystem)
{
	if (inFileSystem == nullptr)
		return;
	VFileSystem* previous = nullptr;
	{
		// The lock covers only the exchange of the slot. A new name makes fMap[] create a null
		// slot, which is filled before the lock is released, so other threads never see a null
		// entry.
		StLocker lock(&fLock);
		VFileSystem*& slot = fMap[inFileSystem->GetName()];
		if (slot == inFileSystem)
			return;
		previous = slot;
		slot = RetainRefCountable(inFileSystem);
	}
	// Released after the lock is dropped, because this may be the last reference and destroying a
	// file system should not run under fLock.
	ReleaseRefCountable(&previous);
}

VError VFileSystemNamespace::RegisterFileSystem(const VString& inName, IFolder* inRoot, unsigned int inOptions)
{
	VError error = VE_OK;
	VFileSystem* fileSystem = VFileSystem::Create(inName, inRoot, inOptions, 0, 0, &error);
	// A null result of Create is ignored by the other overload, so a failed creation registers
	// nothing and shows only in the returned error. The reference from Create is dropped next, as
	// the map now holds its own.
	RegisterFileSystem(fileSystem);
	ReleaseRefCountable(&fileSystem);
	return error;
}

void VFileSystemNamespace::UnregisterFileSystem(const VString& inName)
{
	VFileSystem* removed = nullptr;
	{
		StLocker lock(&fLock);
		auto found = fMap.find(inName);
		if (found == fMap.end())
			return;
		// The map's reference moves into removed, so erasing the entry does not change the count;
		// the release happens once the lock is gone.
		removed = found->second;
		fMap.erase(found);
	}
	ReleaseRefCountable(&removed);
}

VFileSystem* VFileSystemNamespace::RetainFileSystem(const VString& inName, unsigned int inOptions) const
{
	VFileSystem* found = nullptr;
	// The nearest namespace wins, since the walk stops at the first match. Without SearchParents
	// only this namespace is looked at. One lock is held at a time, and the retain happens inside
	// it, so the entry cannot be released between find and retain.
	for (const VFileSystemNamespace* space = this; space != nullptr && found == nullptr; space = space->fParent)
	{
		{
			StLocker lock(&space->fLock);
			auto entry = space->fMap.find(inName);
			if (entry != space->fMap.end())
				found = RetainRefCountable(entry->second);
		}
		if ((inOptions & FileSystemLookupOptions_SearchParents) == 0)
			break;
	}
	// A hidden file system hides a visible one of the same name further up.
	if (found != nullptr && (inOptions & FileSystemLookupOptions_SkipHidden) != 0 && found->IsHidden())
		ReleaseRefCountable(&found);
	return found;
}

IFolder* VFileSystemNamespace::RetainFileSystemRootFolder(const VString& inName, unsigned int inOptions) const
{
	// The true argument makes the pointer adopt the reference RetainFileSystem returned instead of
	// adding a second one.
	VRefPtr<VFileSystem> fileSystem(RetainFileSystem(inName, inOptions), true);
	return fileSystem ? fileSystem->RetainRootFolder() : nullptr;
}

VError VFileSystemNamespace::RetainMapOfFileSystems(FileSystemMap& ioMap,
                                                    unsigned int inOptions) const
{
	// Parents fill the map first, so an entry of this namespace overwrites a parent's entry of the
	// same name. The recursion ends before fLock is taken, so no two locks of the chain are held
	// together. Entries already in ioMap stay unless a name matches.
	if ((inOptions & FileSystemLookupOptions_SearchParents) != 0 && fParent != nullptr)
		fParent->RetainMapOfFileSystems(ioMap, inOptions);
	StLocker lock(&fLock);
	for (const auto& entry : fMap)
	{
		if ((inOptions & FileSystemLookupOptions_SkipHidden) != 0 && entry.second->IsHidden())
			continue;
		ioMap[entry.first] = VRefPtr<VFileSystem>(entry.second);
	}
	return VE_OK;
}

bool VFileSystemNamespace::ParsePathWithFileSystem(const VString& inPath, VRefPtr<VFileSystem>& outFileSystem,
                                                   VString& outRelativePath, unsigned int inOptions) const
{
	if (inPath.IsEmpty() || inPath.IsNull() || inPath.GetCPointer()[0] != u'/')
		return false;
	// Positions count from 1. In "/data/a/b.txt" the second slash is at 6, so the name is the 4
	// characters from 2, "data", and the rest is the 7 characters from 7, "a/b.txt". "/data" has
	// no second slash and is refused.
	const int32 second = inPath.FindUniChar(u'/', 2);
	if (second <= 0)
		return false;
	VString name;
	inPath.GetSubString(2, second - 2, name);
	VString relative;
	inPath.GetSubString(second + 1, inPath.GetLength() - second, relative);
	VRefPtr<VFileSystem> fileSystem(RetainFileSystem(name, inOptions), true);
	if (!fileSystem)
		return false;
	// Joining the relative path to the root and taking it back relative to that root is what
	// normalises it and keeps it confined: a path that climbs out has no relative form. Both
	// outputs are written only after this succeeds.
	const VFilePath root = fileSystem->GetRoot();
	const VFilePath full(root, relative, FilePathStyle_Posix);
	VString normalised;
	if (!full.GetRelativePosixPath(root, normalised))
		return false;
	outRelativePath = normalised;
	outFileSystem = fileSystem;
	return true;
}

IFile* VFileSystemNamespace::RetainFile(const VString& inPath, IFolder* inBase, unsigned int inOptions) const
{
	if (inPath.IsEmpty() || inPath.IsNull())
		return nullptr;
	if (inPath.GetCPointer()[0] != u'/')
		return inBase != nullptr ? inBase->_RetainRelativeIFile(inPath, FilePathStyle_Posix) : nullptr;
	VRefPtr<VFileSystem> fileSystem;
	VString relative;
	// An empty rest, as in "/data/", or a trailing slash names a folder, so neither can give a
	// file.
	if (!ParsePathWithFileSystem(inPath, fileSystem, relative, inOptions) || relative.IsEmpty() || EndsWith(relative, u'/'))
		return nullptr;
	VRefPtr<VFolder> root(fileSystem->RetainRootFolder(), true);
	return root ? root->_RetainRelativeIFile(relative, FilePathStyle_Posix) : nullptr;
}

IFolder* VFileSystemNamespace::RetainFolder(const VString& inPath, IFolder* inBase, unsigned int inOptions) const
{
	if (inPath.IsEmpty() || inPath.IsNull())
		return nullptr;
	if (inPath.GetCPointer()[0] != u'/')
		return inBase != nullptr ? inBase->RetainRelativeFolder(inPath, FilePathStyle_Posix, nullptr) : nullptr;
	// The added slash makes "/data" parse as the root of "data", with an empty relative path, and
	// marks "/data/a" as a folder.
	VString path(inPath);
	if (!EndsWith(path, u'/'))
		path.AppendUniChar(u'/');
	VRefPtr<VFileSystem> fileSystem;
	VString relative;
	if (!ParsePathWithFileSystem(path, fileSystem, relative, inOptions) || !(relative.IsEmpty() || EndsWith(relative, u'/')))
		return nullptr;
	VRefPtr<VFolder> root(fileSystem->RetainRootFolder(), true);
	return root ? root->RetainRelativeFolder(relative, FilePathStyle_Posix, nullptr) : nullptr;
}

IFile* VFileSystemNamespace::RetainFile(const VFileSystemNamespace* inNamespace, const VString& inPath, IFolder* inBase,
                                        unsigned int inOptions)
{
	// A namespace takes precedence, then the base, then the path as a full POSIX path. Without a
	// namespace a leading slash does not select a named file system, and inOptions has no effect.
	if (inNamespace != nullptr)
		return inNamespace->RetainFile(inPath, inBase, inOptions);
	if (inPath.IsEmpty() || inPath.IsNull())
		return nullptr;
	if (inBase != nullptr)
		return inBase->_RetainRelativeIFile(inPath, FilePathStyle_Posix);
	VFilePath path;
	if (!path.FromFullPath(inPath, FilePathStyle_Posix) || !path.IsFile())
		return nullptr;
	return new VFile(path);
}

IFolder* VFileSystemNamespace::RetainFolder(const VFileSystemNamespace* inNamespace, const VString& inPath,
                                            IFolder* inBase, unsigned int inOptions)
{
	if (inNamespace != nullptr)
		return inNamespace->RetainFolder(inPath, inBase, inOptions);
	if (inPath.IsEmpty() || inPath.IsNull())
		return nullptr;
	if (inBase != nullptr)
		return inBase->RetainRelativeFolder(inPath, FilePathStyle_Posix, nullptr);
	VFilePath path;
	if (!path.FromFullPath(inPath, FilePathStyle_Posix) || !path.IsFolder())
		return nullptr;
	return new VFolder(path, nullptr);
}

VError VFileSystemNamespace::LoadFromDefinitionFile(VFile* inFile)
{
	if (inFile == nullptr)
		return ThrowPlainError(VE_UNKNOWN_ERROR);
	VJSONValue definitions;
	// The importer's own error is what the caller gets back; VE_FS_INVALID_DEFINITION is only
	// pushed, with the path in its bag.
	const VError error = VJSONImporter::ParseFile(inFile, definitions, kJSONImportStrict | kJSONImportUndefinedOnError);
	if (error != VE_OK)
	{
		VErrorBase* report = new VErrorBase(VE_FS_INVALID_DEFINITION);
		VString path;
		inFile->GetPlatformPath(path, FilePathStyle_Native);
		report->GetBag()->SetValue(sPathKey, path);
		_PushRetainedError(report, 0);
		return error;
	}
	// Valid JSON whose top level is not an array is accepted and does nothing.
	if (const VJSONArray* array = definitions.GetArray())
		LoadFromJSONArray(array);
	return VE_OK;
}

VError VFileSystemNamespace::LoadFromJSONArray(const VJSONArray* inDefinitions)
{
	if (inDefinitions == nullptr)
		return VE_OK;
	// Held over the whole loop, while RetainFileSystem below takes fLock again on the same thread,
	// so the lock has to be re-entrant. A parent's lock may also be taken while this one is held,
	// which fixes the order as child before parent.
	StLocker lock(&fLock);
	for (size_t i = 0; i < inDefinitions->GetCount(); ++i)
	{
		const VJSONValue element = inDefinitions->GetNth(i);
		const VJSONObject* definition = element.GetObject();
		if (definition == nullptr)
			continue;
		VString name;
		VString path;
		VString parent;
		bool writable = false;
		definition->GetPropertyAsString(VString("name"), name);
		definition->GetPropertyAsString(VString("path"), path);
		definition->GetPropertyAsString(VString("parent"), parent);
		definition->GetPropertyAsBool(VString("writable"), &writable);
		// Makes the path a folder path: "docs" becomes "docs/", and an empty path becomes "/".
		if (!EndsWith(path, u'/') && !EndsWith(path, u'\\'))
			path.AppendUniChar(u'/');
		VRefPtr<IFolder> root;
		if (parent.IsEmpty())
		{
			VFilePath rootPath;
			if (rootPath.FromFullPath(path, FilePathStyle_Posix))
				root = VRefPtr<IFolder>(new VFolder(rootPath, nullptr), true);
		}
		else
		{
			// Parents are sought among registered file systems, here and up the chain. An earlier
			// element of the same array cannot serve as a parent, because the loop registers none.
			VRefPtr<VFileSystem> parentSystem(RetainFileSystem(parent, FileSystemLookupOptions_SearchParents), true);
			if (!parentSystem)
				continue;  // an unknown parent skips the definition
			VRefPtr<VFolder> parentRoot(parentSystem->RetainRootFolder(), true);
			if (parentRoot)
				root = VRefPtr<IFolder>(parentRoot->RetainRelativeFolder(path, FilePathStyle_Posix, nullptr), true);
		}
		// The definition is read and its root resolved; what it names is not registered.
		(void)writable;
	}
	return VE_OK;
}

}  // namespace plim
