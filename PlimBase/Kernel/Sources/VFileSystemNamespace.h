#pragma once
// `VFileSystemNamespace` is a registry of named file systems: paths written "/name/relative"
// are found in the tree of the file system of that name, and stay confined to it. A namespace
// may fall back to a parent. "fileSystems.json" (a JSON array of {"name", "path", "parent",
// "writable"}) is read, checked and its roots resolved by LoadFromDefinitionFile; nothing of it
// is registered.

#include <map>
#include <unordered_map>

#include "PlimTypes.h"
#include "VCriticalSection.h"
#include "VFileSystem.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class VFileSystem;
class VFile;
class IFile;
class IFolder;
class VJSONArray;

enum
{
	FileSystemLookupOptions_SkipHidden = 0x1,
	FileSystemLookupOptions_SearchParents = 0x2
};

// The names in the order of their code units.
struct VFileSystemNameLess
{
	bool operator()(const VString& inA, const VString& inB) const { return inA.CompareToStringRaw(inB) == CompareResult_Smaller; }
};
using FileSystemMap = std::map<VString, VRefPtr<VFileSystem>, VFileSystemNameLess>;

class VFileSystemNamespace : public VObject, public IRefCountable
{
public:
	explicit VFileSystemNamespace(VFileSystemNamespace* inParent = nullptr);

	// The namespace retains the file system; the one held under the name before is released.
	void RegisterFileSystem(VFileSystem* inFileSystem);
	VError RegisterFileSystem(const VString& inName, IFolder* inRoot, unsigned int inOptions);
	void UnregisterFileSystem(const VString& inName);

	// Retained, or null.
	VFileSystem* RetainFileSystem(const VString& inName, unsigned int inOptions) const;
	IFolder* RetainFileSystemRootFolder(const VString& inName, unsigned int inOptions) const;
	VError RetainMapOfFileSystems(FileSystemMap& ioMap, unsigned int inOptions) const;

	// "/name/relative": the file system and the normalised relative path inside its root; false
	// when the path has no such form, the name is unknown, or the path climbs out of the root.
	bool ParsePathWithFileSystem(const VString& inPath, VRefPtr<VFileSystem>& outFileSystem, VString& outRelativePath,
	                             unsigned int inOptions) const;

	// A path with a file system, or a POSIX path relative to the base. Retained, or null.
	IFile* RetainFile(const VString& inPath, IFolder* inBase, unsigned int inOptions) const;
	IFolder* RetainFolder(const VString& inPath, IFolder* inBase, unsigned int inOptions) const;
	static IFile* RetainFile(const VFileSystemNamespace* inNamespace, const VString& inPath, IFolder* inBase,
	                         unsigned int inOptions);
	static IFolder* RetainFolder(const VFileSystemNamespace* inNamespace, const VString& inPath, IFolder* inBase,
	                             unsigned int inOptions);

	// Reads the definitions file (strict JSON); a file that does not parse pushes 687 with its
	// path after the importer's reports, and its error is returned. A null file is error 1.
	VError LoadFromDefinitionFile(VFile* inFile);
	// Reads each definition and resolves its root folder; registers nothing. Returns 0.
	VError LoadFromJSONArray(const VJSONArray* inDefinitions);

protected:
	~VFileSystemNamespace() override;

private:
	struct NameHash
	{
		size_t operator()(const VString& inName) const { return size_t(inName.GetHashValue()); }
	};
	struct NameEqual
	{
		bool operator()(const VString& inA, const VString& inB) const { return inA.EqualToStringRaw(inB); }
	};

	mutable VCriticalSection fLock;
	std::unordered_map<VString, VFileSystem*, NameHash, NameEqual> fMap;
	VFileSystemNamespace* fParent;
};

}  // namespace plim
