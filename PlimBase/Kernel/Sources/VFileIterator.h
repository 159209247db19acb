#pragma once
// Iterators over the entries of one folder (not its subfolders): each hands out a new `VFile` or
// `VFolder` for every entry that passes the options (files, folders, invisible items, links and
// aliases replaced by their targets). `XMacFSObjectIterator` reads the directory;
// `VFSObjectIterator<T, X>` keeps the current item and the count. Use:
//   for (VFileIterator it(folder, FSIteratorOptions_Files); it.Current() != nullptr; ++it) ...

#include <type_traits>

#include "PlimTypes.h"
#include "VFile.h"
#include "VFolder.h"
#include "VObject.h"

namespace plim
{

class VFileSystem;

enum
{
	FSIteratorOptions_Folders = 2,
	FSIteratorOptions_Files = 4,
	FSIteratorOptions_Invisibles = 8,
	FSIteratorOptions_ResolveLinks = 0x10,
	FSIteratorOptions_Default = FSIteratorOptions_Folders | FSIteratorOptions_Files
};
using FSIteratorOptions = uint32;

class XMacFSObjectIterator : public VObject
{
public:
	XMacFSObjectIterator(const VFolder* inFolder, FSIteratorOptions inOptions);
	~XMacFSObjectIterator() override;
	XMacFSObjectIterator(const XMacFSObjectIterator&) = delete;
	XMacFSObjectIterator& operator=(const XMacFSObjectIterator&) = delete;

	// The next accepted item: its native path and its POSIX path (at most inSize bytes).
	bool GetNextPath(VFilePath& outPath, void** inUnused, char* outPosixPath, size_t inSize);

	// The errno that cut the walk short (the folder could not be opened or its entries read), or
	// 0. Such a walk is empty or ends early without an error being pushed; a caller for whom an
	// unreadable folder is not an empty one asks here.
	int GetError() const { return fError; }

	// Whether inCandidate is inFolder or lies inside it once links are resolved (a folder that
	// does not exist yet is judged by its nearest existing ancestor).
	static bool IsSameOrInsideRealPath(const char* inFolder, const char* inCandidate);

protected:
	FSIteratorOptions fOptions;
	VFileSystem* fFileSystem;
	void* fDirectory; // the open directory stream (DIR*)
	char* fFolderPath;
	int fError = 0;
};

class XMacFileIterator : public XMacFSObjectIterator
{
public:
	using XMacFSObjectIterator::XMacFSObjectIterator;
	VFile* Next();
};

class XMacFolderIterator : public XMacFSObjectIterator
{
public:
	using XMacFSObjectIterator::XMacFSObjectIterator;
	VFolder* Next();
};

template <class T, class X>
class VFSObjectIterator : public VObject
{
public:
	VFSObjectIterator(const VFolder* inFolder, FSIteratorOptions inOptions = FSIteratorOptions_Default)
	    : fFolder(RetainRefCountable(inFolder)), fCurrent(nullptr), fCount(0), fOptions(inOptions), fImpl(nullptr)
	{
		_Init();
	}
	~VFSObjectIterator() override
	{
		delete fImpl;
		ReleaseRefCountable(&fFolder);
		ReleaseRefCountable(&fCurrent);
	}
	VFSObjectIterator(const VFSObjectIterator&) = delete;
	VFSObjectIterator& operator=(const VFSObjectIterator&) = delete;

	T* Current() const { return fCurrent; }
	T* operator->() const { return fCurrent; }
	bool IsValid() const { return fCurrent != nullptr; }
	int32 GetCount() const { return fCount; }
	VFSObjectIterator& operator++()
	{
		_Next();
		return *this;
	}

	void _Init()
	{
		fCount = 0;
		if (fFolder == nullptr)
			return;
		const FSIteratorOptions options =
		    std::is_same_v<T, VFile> ? (fOptions & ~FSIteratorOptions(FSIteratorOptions_Folders))
		                             : (fOptions & ~FSIteratorOptions(FSIteratorOptions_Files));
		fImpl = new X(fFolder, options);
		_Next();
	}

	void _Next()
	{
		if (fImpl == nullptr)
			return;
		ReleaseRefCountable(&fCurrent);
		fCurrent = fImpl->Next();
		if (fCurrent != nullptr)
			++fCount;
		else
		{
			delete fImpl;
			fImpl = nullptr;
		}
	}

private:
	const VFolder* fFolder;
	T* fCurrent;
	int32 fCount;
	FSIteratorOptions fOptions;
	X* fImpl;
};

using VFileIterator = VFSObjectIterator<VFile, XMacFileIterator>;
using VFolderIterator = VFSObjectIterator<VFolder, XMacFolderIterator>;

} // namespace plim
