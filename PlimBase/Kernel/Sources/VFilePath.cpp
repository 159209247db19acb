/*
 * Keeps a path as one native text, with ':' between components and a closing ':' for a folder, and
 * a flag that says whether the text is a usable full path. The constructors and From methods bring
 * full, relative and POSIX inputs to that form, and _Validate then refuses unusable texts and
 * resolves parent steps. Queries search the text by position, counted from 1. Editing methods
 * change it in place without a new validation; only running out of parents turns the flag off
 * there.
 */
#include "VFilePath.h"

#include <vector>

#include "VError.h"
#include "VFolder.h"
#include "VIntlMgr.h"
#include "VURL.h"
#include "XMacFile.h"

namespace plim
{

namespace
{

constexpr UniChar kSep = ':';

bool EndsWithSeparator(const VString& inText)
{
	return !inText.IsEmpty() && inText.GetUniChar(inText.GetLength()) == kSep;
}

// The position of the last ':' strictly before inBefore (1-based), 0 when there is none.
int32 FindSeparatorBefore(const VString& inText, int32 inBefore)
{
	// Positions count from 1 but the units from 0, hence the index i - 1. In "HD:a:b" a search
	// before position 5 skips the ':' at 5 and gives 3.
	const UniChar* units = inText.GetCPointer();
	for (int32 i = inBefore - 1; i >= 1; --i)
		if (units[i - 1] == kSep)
			return i;
	return 0;
}

// A NUL would end the path early wherever it is passed on as a C string, so _Validate refuses such
// a text.
bool HasNul(const VString& inText)
{
	const UniChar* units = inText.GetCPointer();
	for (int32 i = 0; i < inText.GetLength(); ++i)
		if (units[i] == 0)
			return true;
	return false;
}

bool ContainsSeparator(const VString& inName) { return inName.FindUniChar(kSep) > 0; }

} // namespace

VFilePath::VFilePath() : fIsValid(false) {}

VFilePath::VFilePath(const VFilePath& inOther) : VObject(), fPath(inOther.fPath), fIsValid(inOther.fIsValid) {}

VFilePath::VFilePath(const VString& inFullPath, FilePathStyle inStyle, bool inUnused) : fIsValid(false)
{
	FromFullPath(inFullPath, inStyle, inUnused);
}

VFilePath::VFilePath(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle, bool inRelativeOnly)
    : fIsValid(false)
{
	FromRelativePath(inBase, inRelative, inStyle, inRelativeOnly);
}

VFilePath::~VFilePath() = default;

CharSet VFilePath::DebugDump(char* outBuffer, int& ioSize) const { return fPath.DebugDump(outBuffer, ioSize); }

bool VFilePath::FromFilePath(const VFilePath& inOther)
{
	if (this != &inOther)
	{
		fPath = inOther.fPath;
		fIsValid = inOther.fIsValid;
	}
	return fIsValid;
}

bool VFilePath::FromFullPath(const VString& inFullPath, FilePathStyle inStyle, bool)
{
	fPath = inFullPath;
	if (inStyle == FilePathStyle_Posix && !fPath.IsEmpty() && fPath.GetUniChar(1) != '/')
	{
		// A full path that does not begin at the root names a place under the working folder at
		// the call, as every POSIX call takes it, never one under the root. When the working
		// folder cannot be named, the text stays a native relative text (one that begins with
		// ':'), which no full path accepts.
		VString native;
		if (XMacFile::PosixFullPathToHFS(fPath.MAC_RetainCFStringCopy().c_str(), true, native))
			fPath = native;
		else
		{
			VURL::Convert(fPath, eURL_POSIX_STYLE, eURL_HFS_STYLE, true);
			fPath.Insert(UniChar(':'), 1);
		}
	}
	else if (inStyle == FilePathStyle_Posix)
		VURL::Convert(fPath, eURL_POSIX_STYLE, eURL_HFS_STYLE, false);
	return _Validate();
}

bool VFilePath::FromRelativePath(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle,
								 bool inRelativeOnly)
{
	// Native text is appended as it stands, so a leading ':' in it acts as a parent step: the base
	// "HD:a:" with ":b" makes "HD:a::b", which _Validate resolves to "HD:b".
	if (inStyle == FilePathStyle_Native)
	{
		VString text(inBase.fPath);
		text.AppendString(inRelative);
		fPath = text;
	}
	else if (inRelativeOnly)
	{
		// The caller wants a location inside the base: an absolute POSIX text would name some
		// other place, so it is refused rather than glued after the base.
		if (!inBase.IsFolder() || (!inRelative.IsEmpty() && inRelative.GetUniChar(1) == '/'))
		{
			fPath.Clear();
			fIsValid = false;
			return false;
		}
		VString relative(inRelative);
		VURL::Convert(relative, eURL_POSIX_STYLE, eURL_HFS_STYLE, true);
		VString text(inBase.fPath);
		text.AppendString(relative);
		fPath = text;
	}
	else if (!inRelative.IsEmpty() && inRelative.GetUniChar(1) == '/')
	{
		VString text(inRelative);
		VURL::Convert(text, eURL_POSIX_STYLE, eURL_HFS_STYLE, false);
		fPath = text;
	}
	else
	{
		VString relative(inRelative);
		VURL::Convert(relative, eURL_POSIX_STYLE, eURL_HFS_STYLE, true);
		VString text(inBase.fPath);
		text.AppendString(relative);
		fPath = text;
	}
	return _Validate();
}

bool VFilePath::FromRelativePath(const VFolder& inBase, const VString& inRelative, FilePathStyle inStyle,
								 bool inRelativeOnly)
{
	return FromRelativePath(inBase.GetPath(), inRelative, inStyle, inRelativeOnly);
}

void VFilePath::Clear()
{
	fPath.Clear();
	fIsValid = false;
}

bool VFilePath::_Validate()
{
	// The flag stays off until every test has passed. After a failure fPath still holds a text,
	// possibly altered by the resolving, so only the flag tells whether it can be used.
	fIsValid = false;
	if (fPath.IsEmpty() || HasNul(fPath) || fPath.GetUniChar(1) == kSep)
		return false;
	fIsValid = _ResolveRelative(fPath) && !fPath.IsEmpty();
	return fIsValid;
}

// Resolves parent steps, which native text writes as two ':' in a row. "HD:a:b::c" keeps HD, a and
// b, the empty component then removes b, and the result is "HD:a:c". A text without such a step is
// left untouched; one that begins with ':' is refused.
bool VFilePath::_ResolveRelative(VString& ioText)
{
	if (ioText.IsEmpty())
		return true;
	if (ioText.GetUniChar(1) == kSep)
		return false;
	const UniChar* units = ioText.GetCPointer();
	const int32 length = ioText.GetLength();
	bool hasStep = false;
	for (int32 i = 1; i < length; ++i)
		if (units[i] == kSep && units[i - 1] == kSep)
		{
			hasStep = true;
			break;
		}
	if (!hasStep)
		return true;

	// Components before the last ':' are folders; an empty one is a parent step that removes the
	// folder before it. The text after the last ':' is the final name (empty for a folder path).
	std::vector<std::pair<int32, int32>> kept; // start (0-based) and length of each kept folder
	int32 start = 0;
	bool ok = true;
	int32 lastColon = -1;
	for (int32 i = 0; i < length; ++i)
	{
		if (units[i] != kSep)
			continue;
		const int32 count = i - start;
		if (count == 0)
		{
			if (kept.empty())
				ok = false; // climbs above the volume
			else
				kept.pop_back();
			// A step may not remove the volume either: "HD::x" fails, although a name follows.
			if (kept.empty())
				ok = false;
		}
		else
			kept.emplace_back(start, count);
		start = i + 1;
		lastColon = i;
	}
	// units still points into ioText, so the result is built in a string of its own and assigned
	// only at the end. It is assigned on failure too.
	VString result;
	for (const auto& component : kept)
	{
		result.AppendUniChars(units + component.first, component.second);
		result.AppendUniChar(kSep);
	}
	if (lastColon + 1 < length)
		result.AppendUniChars(units + lastColon + 1, length - lastColon - 1);
	ioText = result;
	return ok && !ioText.IsEmpty() && ioText.GetUniChar(1) != kSep;
}

// Strips the blanks at both ends and on both sides of each ':', but not those inside a name: "HD :
// a b :c" becomes "HD:a b:c".
void VFilePath::_RemoveBlanks(VString& ioText)
{
	VIntlMgr* intl = VIntlMgr::GetCurrentIntlManager();
	auto isBlank = [intl](UniChar inChar) { return intl->IsSpace(inChar); };
	int32 first = 1;
	while (first <= ioText.GetLength() && isBlank(ioText.GetUniChar(first)))
		++first;
	if (first > 1)
		ioText.Remove(1, first - 1);
	int32 last = ioText.GetLength();
	while (last >= 1 && isBlank(ioText.GetUniChar(last)))
		--last;
	if (last < ioText.GetLength())
		ioText.Truncate(last);
	// FindUniChar clamps its start to the text, so a start past the end must not be asked.
	for (int32 pos = ioText.FindUniChar(kSep); pos > 0;
		 pos = pos < ioText.GetLength() ? ioText.FindUniChar(kSep, pos + 1) : 0)
	{
		// The blanks after the ':' go first, because removing them does not move the ':' itself.
		int32 end = pos + 1;
		while (end <= ioText.GetLength() && isBlank(ioText.GetUniChar(end)))
			++end;
		if (end > pos + 1)
			ioText.Remove(pos + 1, end - pos - 1);
		int32 begin = pos - 1;
		while (begin >= 1 && isBlank(ioText.GetUniChar(begin)))
			--begin;
		if (begin < pos - 1)
		{
			ioText.Remove(begin + 1, pos - 1 - begin);
			// The ':' has moved left by the blanks removed before it, and the search must go on
			// from its new place.
			pos = begin + 1;
		}
	}
}

bool VFilePath::_GetParent(VString& ioText)
{
	const int32 length = ioText.GetLength();
	// The search begins before the last character, so a folder's own closing ':' is not found:
	// "HD:a:" and "HD:a" both become "HD:". A lone volume "HD:" has no parent, and its text is
	// emptied.
	const int32 colon = length >= 2 ? FindSeparatorBefore(ioText, length) : 0;
	if (colon > 0)
		ioText.Truncate(colon);
	else
		ioText.Clear();
	return !ioText.IsEmpty();
}

bool VFilePath::_GetFolder(VString& ioText)
{
	// Unlike _GetParent, this search includes the last character, so a folder is its own folder:
	// "HD:a:" stays, while "HD:a:b" becomes "HD:a:".
	const int32 colon = FindSeparatorBefore(ioText, ioText.GetLength() + 1);
	if (colon > 0)
		ioText.Truncate(colon);
	else
		ioText.Clear();
	return !ioText.IsEmpty();
}

bool VFilePath::_CheckInvalidChars(const VString&) { return true; }

// Queries

void VFilePath::GetPosixPath(VString& outPath) const
{
	outPath.Clear();
	if (fIsValid)
		XMacFile::HFSFullPathToPosix(fPath, outPath);
}

// The closing ':' alone decides; the disk is not asked, so the item need not exist.
bool VFilePath::IsFolder() const { return fIsValid && EndsWithSeparator(fPath); }

bool VFilePath::IsFile() const { return fIsValid && !fPath.IsEmpty() && !EndsWithSeparator(fPath); }

bool VFilePath::HasParent() const
{
	// This is the search of _GetParent without the change to the text, so the two have to stay in
	// step.
	return fIsValid && fPath.GetLength() >= 2 && FindSeparatorBefore(fPath, fPath.GetLength()) > 0;
}

int32 VFilePath::GetDepth() const
{
	if (!fIsValid || fPath.IsEmpty())
		return 0;
	// The volume counts as one level. "HD:a:" has two ':' and depth 2; "HD:a" has one, and its
	// file name adds the second level.
	int32 depth = 0;
	const UniChar* units = fPath.GetCPointer();
	for (int32 i = 0; i < fPath.GetLength(); ++i)
		if (units[i] == kSep)
			++depth;
	if (!EndsWithSeparator(fPath))
		++depth;
	return depth;
}

void VFilePath::GetName(VString& outName) const
{
	outName.Clear();
	if (!fIsValid)
		return;
	// end is the last character of the name, without a folder's closing ':'. In "HD:a:" end is 4
	// and the ':' before the name is at 3, which leaves one character, "a".
	int32 end = fPath.GetLength();
	if (EndsWithSeparator(fPath))
		--end;
	const int32 colon = FindSeparatorBefore(fPath, end + 1);
	fPath.GetSubString(colon + 1, end - colon, outName);
}

void VFilePath::GetFileName(VString& outName, bool inWithExtension) const
{
	outName.Clear();
	if (!IsFile())
		return;
	const int32 colon = FindSeparatorBefore(fPath, fPath.GetLength() + 1);
	int32 end = fPath.GetLength();
	if (!inWithExtension)
	{
		// Only the last extension is cut: in "HD:a.b.txt" the dot is at 7, end becomes 6 and the
		// name is "a.b".
		const int32 dot = _FindExtensionDot(false);
		if (dot > 0)
			end = dot - 1;
	}
	fPath.GetSubString(colon + 1, end - colon, outName);
}

void VFilePath::GetFolderName(VString& outName, bool inWithExtension) const
{
	outName.Clear();
	if (!IsFolder())
		return;
	const int32 trailing = fPath.GetLength();
	// The search has to start before the closing ':', or it would find that one instead of the ':'
	// in front of the name.
	const int32 colon = FindSeparatorBefore(fPath, trailing);
	int32 end = trailing - 1;
	if (!inWithExtension)
	{
		const int32 dot = _FindExtensionDot(true);
		if (dot > 0)
			end = dot - 1;
	}
	fPath.GetSubString(colon + 1, end - colon, outName);
}

int32 VFilePath::_FindExtensionDot(bool inFolder) const
{
	// A folder's closing ':' is left out, since it would stop the search at once.
	const int32 end = inFolder ? fPath.GetLength() - 1 : fPath.GetLength();
	const UniChar* units = fPath.GetCPointer();
	for (int32 i = end; i >= 1; --i)
	{
		// The search ends with the last component, so a dot in a parent's name is not taken:
		// "HD:a.b:c" gives 0.
		if (units[i - 1] == kSep)
			return 0;
		if (units[i - 1] == '.')
			return i;
	}
	return 0;
}

void VFilePath::GetExtension(VString& outExtension) const
{
	outExtension.Clear();
	if (!fIsValid || fPath.IsEmpty())
		return;
	const bool folder = EndsWithSeparator(fPath);
	const int32 dot = _FindExtensionDot(folder);
	const int32 end = folder ? fPath.GetLength() - 1 : fPath.GetLength();
	// A dot that ends the name has nothing after it and gives an empty extension.
	if (dot > 0 && dot < end)
		fPath.GetSubString(dot + 1, end - dot, outExtension);
}

bool VFilePath::MatchExtension(const VString& inExtension, bool inDiacritical) const
{
	if (!fIsValid || fPath.IsEmpty())
		return false;
	// The whole ending is compared, not the result of GetExtension, so an extension with a dot
	// inside, such as "tar.gz", can match. For a folder the pattern ends in ':' as the path does.
	VString pattern(".");
	pattern.AppendString(inExtension);
	if (EndsWithSeparator(fPath))
		pattern.AppendUniChar(kSep);
	return fPath.EndsWith(pattern, inDiacritical);
}

bool VFilePath::GetParent(VFilePath& outParent) const
{
	outParent.FromFilePath(*this);
	outParent.ToParent();
	return outParent.fIsValid;
}

bool VFilePath::GetFolder(VFilePath& outFolder) const
{
	outFolder.FromFilePath(*this);
	outFolder.ToFolder();
	return outFolder.fIsValid;
}

bool VFilePath::EqualItemTexts(const VString& inA, const VString& inB)
{
	// Texts that differ only in case are equal only while the platform layer reports that lookup
	// ignores case.
	if (inA.EqualToStringRaw(inB))
		return true;
	return XMacFile::IsCaseInsensitiveLookupOn() && XMacFile::EqualNamesIgnoringCase(inA, inB);
}

// Returns how many units at the start of inText stand for the folder, or 0 when inText is neither
// the folder nor below it. The folder must end with the separator, which keeps "HD:ab" from
// matching "HD:a:". Callers take the rest of the path from this length, not from the folder's own,
// because the two may differ when case is ignored.
int32 VFilePath::MatchFolderText(const VString& inText, const VString& inFolder, UniChar inSeparator)
{
	const int32 length = inFolder.GetLength();
	if (length == 0 || inFolder.GetUniChar(length) != inSeparator)
		return 0;
	if (inText.BeginsWithRawString(inFolder))
		return length;
	if (!XMacFile::IsCaseInsensitiveLookupOn())
		return 0;
	// Ignoring case, the head is cut after as many separators as the folder holds, so that a
	// name whose folded form has another length is compared whole.
	int32 separators = 0;
	const UniChar* folder = inFolder.GetCPointer();
	for (int32 i = 0; i < length; ++i)
		if (folder[i] == inSeparator)
			++separators;
	const UniChar* text = inText.GetCPointer();
	// For the folder "HD:A:" and the text "hd:a:b", two separators are counted down, head becomes
	// 5 and "hd:a:" is compared with the folder.
	int32 head = 0;
	for (int32 i = 0; i < inText.GetLength() && separators > 0; ++i)
		if (text[i] == inSeparator && --separators == 0)
			head = i + 1;
	// The text has fewer separators than the folder, so it cannot be the folder or lie below it.
	if (head == 0)
		return 0;
	VString headText;
	inText.GetSubString(1, head, headText);
	return XMacFile::EqualNamesIgnoringCase(headText, inFolder) ? head : 0;
}

bool VFilePath::IsChildOf(const VFilePath& inFolder) const
{
	if (!fIsValid || !inFolder.IsFolder())
		return false;
	const int32 head = MatchFolderText(fPath, inFolder.fPath, kSep);
	// When the match takes up the whole text, the path is the folder itself, which does not count
	// as its child.
	return head > 0 && head < fPath.GetLength();
}

bool VFilePath::IsSameOrChildOf(const VFilePath& inFolder) const
{
	return fIsValid && inFolder.IsFolder() && MatchFolderText(fPath, inFolder.fPath, kSep) > 0;
}

bool VFilePath::_GetRelativePath(const VFilePath& inBase, VString& outRelative) const
{
	// On false outRelative is not touched; the two public methods then fill it with the full path,
	// each in its own style.
	if (!fIsValid || !inBase.IsFolder())
		return false;
	const int32 head = MatchFolderText(fPath, inBase.fPath, kSep);
	if (head == 0)
		return false;
	fPath.GetSubString(head + 1, fPath.GetLength() - head, outRelative);
	return true;
}

bool VFilePath::GetRelativePath(const VFilePath& inBase, VString& outRelative) const
{
	if (_GetRelativePath(inBase, outRelative))
		return true;
	outRelative = fPath;
	return false;
}

bool VFilePath::GetRelativePosixPath(const VFilePath& inBase, VString& outRelative) const
{
	VString rest;
	if (_GetRelativePath(inBase, rest))
	{
		VURL::Convert(rest, eURL_HFS_STYLE, eURL_POSIX_STYLE, true);
		outRelative = rest;
		return true;
	}
	GetPosixPath(outRelative);
	return false;
}

// Editing

VFilePath& VFilePath::ToParent()
{
	// Going above a volume empties the text and turns the flag off, and an invalid path is left
	// alone, so a loop of calls can stop on IsFolder or HasParent.
	if (fIsValid)
		fIsValid = _GetParent(fPath);
	return *this;
}

VFilePath& VFilePath::ToFolder()
{
	if (fIsValid)
		fIsValid = _GetFolder(fPath);
	return *this;
}

VFilePath& VFilePath::ToSubFolder(const VString& inName)
{
	// On a file path or an invalid one nothing happens and no error is given, so a caller that
	// needs the step must check IsFolder first.
	if (IsFolder())
	{
		fPath.AppendString(inName);
		fPath.AppendUniChar(kSep);
	}
	return *this;
}

VFilePath& VFilePath::ToSubFile(const VString& inName)
{
	// With a plain name the result is a file path, so a second call in a row adds nothing.
	if (IsFolder())
		fPath.AppendString(inName);
	return *this;
}

bool VFilePath::SetName(const VString& inName)
{
	// A ':' would split the name into two components. It is refused before the path is touched, so
	// the old path survives this failure.
	if (ContainsSeparator(inName))
	{
		ThrowPlainError(VE_FILE_BAD_NAME);
		return false;
	}
	if (!fIsValid)
		return false;
	const bool folder = EndsWithSeparator(fPath);
	// For a folder the closing ':' is kept out of the search. Renaming "HD:a:" to "b" finds the
	// ':' at 3, cuts to "HD:", and adds the name and a new closing ':'.
	const int32 colon = FindSeparatorBefore(fPath, folder ? fPath.GetLength() : fPath.GetLength() + 1);
	if (colon == 0)
	{
		// A lone volume has no ':' before its name; this failure, unlike a refused name, leaves
		// the path empty and invalid.
		Clear();
		return false;
	}
	fPath.Truncate(colon);
	fPath.AppendString(inName);
	if (folder)
		fPath.AppendUniChar(kSep);
	return fIsValid;
}

bool VFilePath::SetFileName(const VString& inName, bool inWithExtension)
{
	if (ContainsSeparator(inName))
	{
		ThrowPlainError(VE_FILE_BAD_NAME);
		return false;
	}
	if (!fIsValid)
		return false;
	if (EndsWithSeparator(fPath))
	{
		// On a folder path the name is added as a file inside that folder, and inWithExtension
		// plays no part.
		fPath.AppendString(inName);
		return fIsValid;
	}
	VString extension;
	// When inName comes without an extension, the old one has to be read before the Truncate
	// removes it: "HD:a.txt" with the name "b" gives "HD:b.txt".
	if (!inWithExtension)
		GetExtension(extension);
	fPath.Truncate(FindSeparatorBefore(fPath, fPath.GetLength() + 1));
	fPath.AppendString(inName);
	if (!extension.IsEmpty())
	{
		fPath.AppendUniChar('.');
		fPath.AppendString(extension);
	}
	return fIsValid;
}

bool VFilePath::SetFolderName(const VString& inName, bool inWithExtension)
{
	if (!IsFolder())
		return false;
	VString extension;
	// The extension is read while the old name still stands, as in SetFileName.
	if (!inWithExtension)
		GetExtension(extension);
	const int32 colon = FindSeparatorBefore(fPath, fPath.GetLength());
	if (colon == 0)
	{
		Clear();
		return false;
	}
	fPath.Truncate(colon);
	fPath.AppendString(inName);
	if (!extension.IsEmpty())
	{
		fPath.AppendUniChar('.');
		fPath.AppendString(extension);
	}
	// The Truncate also removed the closing ':'; without a new one the result would be a file
	// path.
	fPath.AppendUniChar(kSep);
	return fIsValid;
}

void VFilePath::SetExtension(const VString& inExtension)
{
	if (!fIsValid || fPath.IsEmpty())
		return;
	if (EndsWithSeparator(fPath))
		SetFolderExtension(inExtension);
	else
		SetFileExtension(inExtension);
}

void VFilePath::SetFileExtension(const VString& inExtension)
{
	const int32 dot = _FindExtensionDot(false);
	if (inExtension.IsEmpty())
	{
		// Cutting at dot - 1 drops the dot as well, while the cut at dot further down keeps it for
		// the new extension: "HD:a.b.txt" with "doc" becomes "HD:a.b.doc".
		if (dot > 0)
			fPath.Truncate(dot - 1);
		return;
	}
	if (dot > 0)
		fPath.Truncate(dot);
	else
		fPath.AppendUniChar('.');
	fPath.AppendString(inExtension);
}

void VFilePath::SetFolderExtension(const VString& inExtension)
{
	if (!EndsWithSeparator(fPath))
		return;
	// The position of the closing ':', which has to stay last through each of the changes below.
	const int32 trailing = fPath.GetLength();
	const int32 dot = _FindExtensionDot(true);
	if (inExtension.IsEmpty())
	{
		// In "HD:a.x:" the dot is at 5 and the closing ':' at 7, so two units, ".x", are removed
		// and "HD:a:" is left.
		if (dot > 0)
			fPath.Remove(dot, trailing - dot);
		return;
	}
	if (dot > 0)
	{
		// Only the units between the dot and the closing ':' are replaced, so "HD:a.x:" with "y"
		// becomes "HD:a.y:".
		fPath.Remove(dot + 1, trailing - dot - 1);
		fPath.Insert(inExtension, dot + 1);
	}
	else
	{
		VString inserted(".");
		inserted.AppendString(inExtension);
		// Inserting at the position of the closing ':' puts the dot and the extension in front of
		// it.
		fPath.Insert(inserted, trailing);
	}
}

void VFilePath::RemoveBlanks() { _RemoveBlanks(fPath); }

} // namespace plim
