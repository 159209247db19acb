// Native and POSIX path texts. The input is cut at its zero bytes into a path, a second path and
// a name; the first byte picks the style of each path. Every query and edit runs on the first
// path; a full POSIX path's native form converts back from its own POSIX form; and a path that
// lies under the second one by its exact text gives a relative POSIX text that leads from the
// second back to the same path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VFilePath.h"

using namespace plim;

namespace {

VString Piece(const std::vector<std::string>& inPieces, size_t inIndex)
{
	if (inIndex >= inPieces.size())
		return VString();
	return fuzz::TextOf(reinterpret_cast<const uint8_t*>(inPieces[inIndex].data()), inPieces[inIndex].size());
}

// True when a component of the native text is "." or "..": the relative POSIX form reads those
// as steps, so such a name cannot come back as a name.
bool HasDotName(const VString& inPath)
{
	const std::string text = ":" + fuzz::UTF8Of(inPath) + ":";
	return text.find(":.:") != std::string::npos || text.find(":..:") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	const FilePathStyle styleA = (inData[0] & 1) ? FilePathStyle_Posix : FilePathStyle_Native;
	const FilePathStyle styleB = (inData[0] & 2) ? FilePathStyle_Posix : FilePathStyle_Native;
	const std::vector<std::string> pieces = fuzz::Pieces(inData + 1, inSize - 1, 3);
	const VString textA = Piece(pieces, 0);
	const VString textB = Piece(pieces, 1);
	const VString name = Piece(pieces, 2);
	StErrorContextInstaller errors(false, true);

	const VFilePath a(textA, styleA);
	const VFilePath b(textB, styleB);
	VString text;
	a.GetPosixPath(text);
	a.IsFolder();
	a.HasParent();
	a.GetDepth();
	a.GetName(text);
	a.GetFileName(text, false);
	a.GetFolderName(text, false);
	a.GetExtension(text);
	a.MatchExtension(name, (inData[0] & 4) != 0);
	VFilePath parent;
	a.GetParent(parent);
	a.GetFolder(parent);
	a.IsChildOf(b);
	a.IsSameOrChildOf(b);
	a.GetRelativePath(b, text);

	VFilePath edited(a);
	edited.ToParent();
	edited = a;
	edited.ToFolder();
	edited.ToSubFolder(name).ToSubFile(name);
	edited = a;
	edited.SetName(name);
	edited = a;
	edited.SetFileName(name, (inData[0] & 8) != 0);
	edited = a;
	edited.SetFolderName(name, (inData[0] & 8) != 0);
	edited = a;
	edited.SetExtension(name);
	edited.SetFileExtension(name);
	edited.SetFolderExtension(name);
	edited = a;
	edited.RemoveBlanks();
	VFilePath relative(b, textA, styleA, (inData[0] & 0x10) != 0);
	relative.GetPosixPath(text);

	// A full POSIX path converts to the names as stored on disk, as the POSIX form of a native
	// path does: that form converts back to the same native path. (The root of a volume named
	// without its trailing '/' gives the bare volume name, whose POSIX form is the folder.)
	if (styleA == FilePathStyle_Posix && a.IsValid() && textA.BeginsWithRawString(VString("/")) &&
		a.GetPath().FindUniChar(':') > 0)
	{
		VString posixOfA;
		a.GetPosixPath(posixOfA);
		const VFilePath again(posixOfA, FilePathStyle_Posix);
		if (again != a)
			fuzz::Broken("a POSIX path does not convert back from its own POSIX form",
						 fuzz::UTF8Of(a.GetPath()) + "\n" + fuzz::UTF8Of(posixOfA) + "\n" + fuzz::UTF8Of(again.GetPath()));
	}

	// The relative POSIX text of a path under a folder, read back against that folder.
	VString posix;
	if (a.IsValid() && b.IsValid() && b.IsFolder() && a.GetPath().BeginsWithRawString(b.GetPath()) && a.GetPath() != b.GetPath() &&
		!HasDotName(a.GetPath()) && a.GetRelativePosixPath(b, posix))
	{
		const VFilePath back(b, posix, FilePathStyle_Posix, true);
		if (back != a)
			fuzz::Broken("a relative POSIX path does not lead back to its path",
						 fuzz::UTF8Of(a.GetPath()) + "\n" + fuzz::UTF8Of(posix) + "\n" + fuzz::UTF8Of(back.GetPath()));
	}
	return 0;
}
