#pragma once
// `VFilePath` names a file or folder location in the native colon form: 'Volume:Users:bob:' is a
// folder (it ends with ':'), 'Volume:Users:bob:notes.txt' a file. The text is checked, cut, named
// and compared without touching the disk; conversion to and from POSIX text happens at the edge
// (`GetPosixPath`, `FromFullPath` with `FilePathStyle_Posix`) through the platform file layer.

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class VFolder;

// How a caller hands in a path text.
enum FilePathStyle
{
	FilePathStyle_Native = 0,
	FilePathStyle_Posix = 1
};

class VFilePath : public VObject
{
public:
	// Empty and invalid.
	VFilePath();
	VFilePath(const VFilePath& inOther);
	// The bool is accepted for the callers' sake and not used.
	VFilePath(const VString& inFullPath, FilePathStyle inStyle, bool inUnused = false);
	VFilePath(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle, bool inRelativeOnly = false);
	~VFilePath() override;

	VFilePath& operator=(const VFilePath& inOther)
	{
		FromFilePath(inOther);
		return *this;
	}

	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	using VObject::DebugDump;

	// Setting the text; each returns the new valid flag.
	bool FromFilePath(const VFilePath& inOther);
	// A POSIX text that does not begin with '/' names a place under the working folder at the
	// call; without a working folder it names nothing.
	bool FromFullPath(const VString& inFullPath, FilePathStyle inStyle = FilePathStyle_Native, bool inUnused = false);
	bool FromRelativePath(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle = FilePathStyle_Native,
						  bool inRelativeOnly = false);
	bool FromRelativePath(const VFolder& inBase, const VString& inRelative, FilePathStyle inStyle = FilePathStyle_Native,
						  bool inRelativeOnly = false);
	void Clear();

	// Queries. An invalid path answers false or an empty text.
	bool IsValid() const { return fIsValid; }
	bool IsEmpty() const { return fPath.IsEmpty(); }
	const VString& GetPath() const { return fPath; }
	void GetPath(VString& outPath) const { outPath = fPath; }
	void GetPosixPath(VString& outPath) const;
	bool IsFolder() const;
	bool IsFile() const;
	bool HasParent() const;
	int32 GetDepth() const;
	void GetName(VString& outName) const;
	void GetFileName(VString& outName, bool inWithExtension = true) const;
	void GetFolderName(VString& outName, bool inWithExtension = true) const;
	void GetExtension(VString& outExtension) const;
	bool MatchExtension(const VString& inExtension, bool inDiacritical = false) const;
	bool GetParent(VFilePath& outParent) const;
	bool GetFolder(VFilePath& outFolder) const;
	bool IsChildOf(const VFilePath& inFolder) const;
	bool IsSameOrChildOf(const VFilePath& inFolder) const;
	bool GetRelativePath(const VFilePath& inBase, VString& outRelative) const;
	bool _GetRelativePath(const VFilePath& inBase, VString& outRelative) const;
	bool GetRelativePosixPath(const VFilePath& inBase, VString& outRelative) const;

	// The comparisons that decide whether two texts name one item, or whether a text lies inside
	// a folder: unit for unit, or ignoring case only where the file layer's lookup ignores it
	// (full case folding, nothing else ignored). Never through the collator, which counts
	// ignorable characters (controls, soft hyphens, joiners) for nothing and equates names that
	// differ by an accent: two names that differ by a character are two items.
	static bool EqualItemTexts(const VString& inA, const VString& inB);
	// The length of the head of inText that names the folder inFolder (a text that ends with
	// inSeparator), compared as by EqualItemTexts; 0 when inText does not begin with it.
	static int32 MatchFolderText(const VString& inText, const VString& inFolder, UniChar inSeparator);

	// Exact comparison of the texts.
	bool operator==(const VFilePath& inOther) const { return fIsValid == inOther.fIsValid && fPath == inOther.fPath; }
	bool operator!=(const VFilePath& inOther) const { return !(*this == inOther); }

	// Editing; each returns the path itself or the new valid flag.
	VFilePath& ToParent();
	VFilePath& ToFolder();
	VFilePath& ToSubFolder(const VString& inName);
	VFilePath& ToSubFile(const VString& inName);
	bool SetName(const VString& inName);
	bool SetFileName(const VString& inName, bool inWithExtension = true);
	bool SetFolderName(const VString& inName, bool inWithExtension = true);
	void SetExtension(const VString& inExtension);
	void SetFileExtension(const VString& inExtension);
	void SetFolderExtension(const VString& inExtension);
	void RemoveBlanks();

	// Helpers on a bare text.
	// Resolves every parent step; false when the text begins with ':' before or after, or when a
	// step climbs above the volume (the first component). True for an empty text.
	static bool _ResolveRelative(VString& ioText);
	static void _RemoveBlanks(VString& ioText);
	static bool _GetParent(VString& ioText);
	static bool _GetFolder(VString& ioText);
	static bool _CheckInvalidChars(const VString& inText);

private:
	// Steps 2 to 4 of setting from a text: emptiness, NUL, leading ':', parent steps.
	bool _Validate();
	// The position (1-based) of the last '.' of the last component, 0 when there is none.
	int32 _FindExtensionDot(bool inFolder) const;

	VString fPath;
	bool fIsValid;
};

} // namespace plim
