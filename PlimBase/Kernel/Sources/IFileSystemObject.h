#pragma once
// The interfaces through which files and folders are handed between subsystems: the JSON, XML,
// localisation and library code take an `IFile` or an `IFolder` rather than `VFile`/`VFolder`.
// Both share `IFileSystemObject`. The objects are reference counted and die through `Release`.

#include <vector>

#include "PlimTypes.h"
#include "VFilePath.h"
#include "VMemoryBuffer.h"
#include "VObject.h"
#include "VString.h"
#include "VTextConverter.h"

namespace plim
{

class VFileSystem;
class VTime;
class IFolder;
class IFile;

class IFileSystemObject : public IRefCountable
{
public:
	virtual VFilePath GetPath() const = 0;
	// The named file system the object belongs to (not retained; may be null).
	virtual VFileSystem* GetFileSystem() const = 0;
	virtual void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const = 0;
	// "/" + file-system name + "/" + relative POSIX path, or the POSIX path without one.
	virtual VString GetPathWithFileSystem() const = 0;
	virtual IFolder* RetainParentFolder(bool inSandboxed) const = 0;
	virtual bool Exists() const = 0;
	virtual void GetNameWithoutExtension(VString& outName) const = 0;
	// Any of the three may be null.
	virtual VError GetTimeAttributes(VTime* outLastModification, VTime* outCreation, VTime* outLastAccess) const = 0;

	void GetName(VString& outName) const { GetPath().GetName(outName); }
	void GetExtension(VString& outExtension) const { GetPath().GetExtension(outExtension); }
	bool MatchExtension(const VString& inExtension) const { return GetPath().MatchExtension(inExtension, false); }

protected:
	~IFileSystemObject() override = default;
};

class IFile : public IFileSystemObject
{
public:
	virtual VError GetContent(VMemoryBuffer<>& outContent) const = 0;
	virtual VError SetContent(const void* inData, size_t inSize) const = 0;
	virtual VError Delete() const = 0;
	virtual bool IsWritable() const = 0;
	virtual VError GetSize(int64* outSize) const = 0;

	void GetNameWithoutExtension(VString& outName) const override { GetPath().GetFileName(outName, false); }

	// The whole content as text: a leading byte-order mark overrides the default set; line ends
	// are converted to the mode. Returns the read's error (the text is then empty), or 0.
	VError GetContentAsString(VString& outText, CharSet inDefaultCharSet, ECarriageReturnMode inMode) const;
	// Writes the text in the set (with its byte-order mark when asked and the text is not empty).
	// A failed conversion writes nothing and is reported; a failed write returns the write's error.
	VError SetContentAsString(const VString& inText, CharSet inCharSet, ECarriageReturnMode inMode,
							  bool inWithByteOrderMark) const;

protected:
	~IFile() override = default;
};

class IFolder : public IFileSystemObject
{
public:
	virtual IFolder* RetainRelativeFolder(const VString& inRelativePath, FilePathStyle inStyle,
										  VFileSystem* inFileSystem) const = 0;
	virtual VError GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders) const = 0;
	virtual IFile* _RetainRelativeIFile(const VString& inRelativePath, FilePathStyle inStyle) const = 0;

	void GetNameWithoutExtension(VString& outName) const override { GetPath().GetFolderName(outName, false); }
	// Same native text, case and diacritics not counting; false for null.
	bool IsSameFolder(const IFolder* inOther) const;

protected:
	~IFolder() override = default;
};

} // namespace plim
