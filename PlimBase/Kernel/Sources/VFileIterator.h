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
	// 0. Such a walk is empty or ends early; Next pushes nothing.
	int GetError() const { return fError; }
	// Pushes the error that cut the walk short, for inFolder (the system's error, then 'plim' 602)
	// and returns 602; VE_OK when the walk ended with the folder's entries or there is no folder
	// at the path (ENOENT, ENOTDIR), which walks as nothing, not as an error. Called once, at the
	// walk's end.
	VError ReportError(const VFolder& inFolder) const;

	// Whether inCandidate is inFolder or lies inside it once links are resolved (a folder that
	// does not exist yet is judged by its nearest existing ancestor).
	static bool IsSameOrInsideRealPath(const char* inFolder, const char* inCandidate);

protected:
	// Closes the directory stream after a failed read or at its end; false.
	bool _End();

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
	// VE_OK, or 'plim' 602 once the walk has ended on a folder that exists but whose entries could
	// not be read (the walk is then empty or cut short): the system's error and the 602 were
	// pushed on the task's error context when it ended, so an unreadable folder is told from an
	// empty one. A missing folder walks as nothing without an error.
	VError GetError() const { return fError; }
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
			fError = fImpl->ReportError(*fFolder);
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
	VError fError = VE_OK;
};

using VFileIterator = VFSObjectIterator<VFile, XMacFileIterator>;
using VFolderIterator = VFSObjectIterator<VFolder, XMacFolderIterator>;

} // namespace plim
