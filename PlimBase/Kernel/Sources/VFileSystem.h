#pragma once
// `VFileSystem` gives a folder tree a short name and confines the files and folders made for it
// to that tree; it can keep a byte quota. Files and folders hold one (retained) and ask it for its
// root and whether a path is allowed. The registry of names comes with the named-file-system
// namespace.

#include "IFileSystemObject.h"
#include "VFilePath.h"

namespace plim
{

class VFolder;

enum
{
	FileSystemOptions_Writable = 0x1,
	FileSystemOptions_DeleteRoot = 0x4,
	FileSystemOptions_Hidden = 0x10
};

class VFileSystem : public VObject, public IRefCountable
{
public:
	// A name that is empty or holds "/" pushes 686 (parameter "name") and gives null.
	static VFileSystem* Create(const VString& inName, IFolder* inRoot, unsigned int inOptions, unsigned long inQuota,
							   unsigned long inUsed, VError* outError);
	VFileSystem(const VString& inName, IFolder* inRoot, unsigned int inOptions, unsigned long inQuota,
				unsigned long inUsed);

	const VString& GetName() const { return fName; }
	VFilePath GetRoot() const;
	VFolder* RetainRootFolder() const;
	// "/<name>/<relative POSIX path>" of a path inside the root; false for a path outside it.
	bool GetPathWithName(const VFilePath& inPath, VString& outPath) const;
	unsigned int GetOptions() const { return fOptions; }
	bool IsWritable() const { return (fOptions & FileSystemOptions_Writable) != 0; }
	bool IsHidden() const { return (fOptions & FileSystemOptions_Hidden) != 0; }

	// Quota bookkeeping; codes are returned, nothing is pushed.
	VError Request(unsigned long inSize);
	VError Relinquish(unsigned long inSize);

	// The root itself or a path under it.
	bool IsAuthorized(const VFilePath& inPath) const;

protected:
	~VFileSystem() override;

private:
	VString fName;
	IFolder* fRoot;
	unsigned long fQuota;
	unsigned int fOptions;
	unsigned long fAvailable;
};

} // namespace plim
