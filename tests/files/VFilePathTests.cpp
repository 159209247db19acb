// Native paths: validity and parent steps, names and extensions, cutting and editing, collated
// comparisons, and the conversions to and from POSIX text over a fake and the real mount table.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../support/ScopedEnvironment.h"
#include "FileTestSupport.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VFolder.h"

using namespace plim;
using namespace filetest;

namespace
{

struct ValidityCase
{
	const char* fText;
	bool fValid;
	// What the path holds after parsing, also for refused texts; null where that text is not
	// checked.
	const char* fResolved;
};

TEST(FilePath, ValidityAndParentStepsFromNativeText)
{
	// Each colon beyond the first in a row climbs one folder. In "Volume:a:b:::c" the two extra
	// ones drop b and then a, which leaves "Volume:c". "Volume:a:::b" has one folder to drop and
	// two steps to make, so it would lose the volume.
	const ValidityCase cases[] = {
	    {"", false, ""},
	    {":Volume:a", false, ":Volume:a"},
	    {"Volume:a::b", true, "Volume:b"},
	    {"Volume:a:b::c", true, "Volume:a:c"},
	    {"Volume:a:b:::c", true, "Volume:c"},
	    {"Volume:a::", true, "Volume:"},
	    {"Volume:a:b::", true, "Volume:a:"},
	    {"Volume:", true, "Volume:"},
	    // Climbing above the volume leaves no volume: refused.
	    {"Volume::", false, nullptr},
	    {"Volume::a", false, nullptr},
	    {"Volume:a:::b", false, nullptr},
	};
	for (const auto& c : cases)
	{
		VFilePath path(V(c.fText), FilePathStyle_Native);
		EXPECT_EQ(path.IsValid(), c.fValid) << c.fText;
		if (c.fResolved != nullptr)
		{
			EXPECT_EQ(NativeOf(path), c.fResolved) << c.fText;
		}
	}
	// Given as an array with its length, because a C string would end at the NUL and the path
	// would never see it.
	const UniChar withNul[] = {'V', ':', 'a', 0, 'b'};
	VString text;
	text.FromUniString(withNul, 5);
	EXPECT_FALSE(VFilePath(text, FilePathStyle_Native).IsValid());
}

TEST(FilePath, VolumeRootQueriesAndCuts)
{
	VFilePath root(V("Volume:"), FilePathStyle_Native);
	EXPECT_TRUE(root.IsFolder());
	EXPECT_FALSE(root.IsFile());
	// The volume counts as the first level. Below, "Volume:a:" has depth 2 and "Volume:a:f" depth
	// 3: the trailing separator adds none.
	EXPECT_EQ(root.GetDepth(), 1);
	EXPECT_FALSE(root.HasParent());
	VString name;
	root.GetName(name);
	EXPECT_EQ(S(name), "Volume");
	root.GetFolderName(name);
	EXPECT_EQ(S(name), "Volume");

	// Stepping up from a volume leaves an empty path, not the volume itself. Callers that climb in
	// a loop can end on IsValid().
	VFilePath parent(root);
	parent.ToParent();
	EXPECT_FALSE(parent.IsValid());
	EXPECT_TRUE(parent.IsEmpty());

	// Renaming a volume root fails and also costs the path its content, so each attempt works on a
	// copy of root.
	VFilePath renamed(root);
	EXPECT_FALSE(renamed.SetName(V("Other")));
	EXPECT_FALSE(renamed.IsValid());
	VFilePath folderRenamed(root);
	EXPECT_FALSE(folderRenamed.SetFolderName(V("Other")));
	EXPECT_FALSE(folderRenamed.IsValid());

	VFilePath file(V("Volume:a:f"), FilePathStyle_Native);
	EXPECT_EQ(file.GetDepth(), 3);
	EXPECT_EQ(VFilePath(V("Volume:a:"), FilePathStyle_Native).GetDepth(), 2);
	VFilePath folder;
	EXPECT_TRUE(file.GetFolder(folder));
	EXPECT_EQ(NativeOf(folder), "Volume:a:");
	// For a file the parent and the folder are the same. The result is a folder path, so the next
	// ToParent() climbs from "Volume:a:" to the volume.
	EXPECT_TRUE(file.GetParent(folder));
	EXPECT_EQ(NativeOf(folder), "Volume:a:");
	folder.ToParent();
	EXPECT_EQ(NativeOf(folder), "Volume:");
}

TEST(FilePath, NamesAndExtensions)
{
	VFilePath file(V("Volume:a:b.tar.gz"), FilePathStyle_Native);
	VString text;
	// Without the extension only the part after the last dot goes: "b.tar.gz" gives "b.tar".
	file.GetFileName(text, false);
	EXPECT_EQ(S(text), "b.tar");
	file.GetFileName(text, true);
	EXPECT_EQ(S(text), "b.tar.gz");
	file.GetExtension(text);
	EXPECT_EQ(S(text), "gz");
	// The second argument asks for an exact match of letter case.
	EXPECT_TRUE(file.MatchExtension(V("GZ"), false));
	EXPECT_FALSE(file.MatchExtension(V("GZ"), true));
	// A file path has no folder name of its own: the output is emptied, not filled with the name
	// of the folder around the file. The folder path below does the same for the file name.
	file.GetFolderName(text);
	EXPECT_TRUE(text.IsEmpty());

	VFilePath folder(V("Volume:Docs.bak:"), FilePathStyle_Native);
	folder.GetExtension(text);
	EXPECT_EQ(S(text), "bak");
	EXPECT_TRUE(folder.MatchExtension(V("bak")));
	folder.GetFolderName(text, false);
	EXPECT_EQ(S(text), "Docs");
	folder.GetFileName(text);
	EXPECT_TRUE(text.IsEmpty());
	// An empty extension takes the dot away too: "Docs.bak" becomes "Docs", not "Docs.".
	folder.SetExtension(VString());
	EXPECT_EQ(NativeOf(folder), "Volume:Docs:");

	// A leading dot counts like any other, so the whole rest of the name is the extension.
	VFilePath dotted(V("Volume:.profile"), FilePathStyle_Native);
	dotted.GetExtension(text);
	EXPECT_EQ(S(text), "profile");
	VFilePath trailingDot(V("Volume:a."), FilePathStyle_Native);
	trailingDot.GetExtension(text);
	EXPECT_TRUE(text.IsEmpty());
	// The dot of a folder name before the last separator is no extension of the file.
	VFilePath inDottedFolder(V("Volume:a.b:c"), FilePathStyle_Native);
	inDottedFolder.GetExtension(text);
	EXPECT_TRUE(text.IsEmpty());
}

TEST(FilePath, ExtensionSetters)
{
	struct Case
	{
		const char* fPath;
		const char* fExtension;
		const char* fResult;
	} cases[] = {
	    {"Volume:a.txt", "csv", "Volume:a.csv"}, {"Volume:a.txt", "", "Volume:a"},
	    {"Volume:a", "txt", "Volume:a.txt"},     {"Volume:a.", "txt", "Volume:a.txt"},
	    {"Volume:b.d:a", "txt", "Volume:b.d:a.txt"}, {"Volume:Docs:", "bak", "Volume:Docs.bak:"},
	    {"Volume:Docs.:", "bak", "Volume:Docs.bak:"}, {"Volume:Docs.old:", "bak", "Volume:Docs.bak:"},
	    {"Volume:x.y:Docs:", "bak", "Volume:x.y:Docs.bak:"},
	};
	for (const auto& c : cases)
	{
		VFilePath path(V(c.fPath), FilePathStyle_Native);
		path.SetExtension(V(c.fExtension));
		EXPECT_EQ(NativeOf(path), c.fResult) << c.fPath << " + " << c.fExtension;
	}
}

TEST(FilePath, NameSettersRefuseSeparators)
{
	StErrorContextInstaller context;
	VFilePath path(V("Volume:a:old.txt"), FilePathStyle_Native);
	// A refused separator leaves the path as it was, unlike the refusal on a volume root, which
	// empties it. Both setters push error 614, hence two codes below.
	EXPECT_FALSE(path.SetName(V("x:y")));
	EXPECT_EQ(NativeOf(path), "Volume:a:old.txt");
	EXPECT_FALSE(path.SetFileName(V("x:y")));
	EXPECT_EQ(Codes(context), (std::vector<VError>{Kernel(614), Kernel(614)}));
	// The pushed errors are plain ones, not file errors.
	EXPECT_EQ(LastFileError(context), nullptr);

	// With false the old extension stays: "old.txt" becomes "new.txt". SetName() below replaces
	// the whole name, extension included.
	EXPECT_TRUE(path.SetFileName(V("new"), false));
	EXPECT_EQ(NativeOf(path), "Volume:a:new.txt");
	EXPECT_TRUE(path.SetName(V("other")));
	EXPECT_EQ(NativeOf(path), "Volume:a:other");

	VFilePath folder(V("Volume:a:"), FilePathStyle_Native);
	// On a folder path there is no file name to replace: the name is added inside the folder, and
	// no extension is carried over.
	EXPECT_TRUE(folder.SetFileName(V("new"), false));
	EXPECT_EQ(NativeOf(folder), "Volume:a:new");

	VFilePath sub(V("Volume:a:b.app:"), FilePathStyle_Native);
	// The folder setter does not refuse separators: "x:y" replaces "b.app" and makes two levels of
	// it.
	EXPECT_TRUE(sub.SetFolderName(V("x:y"), true));
	EXPECT_EQ(NativeOf(sub), "Volume:a:x:y:");
	VFilePath keep(V("Volume:a:b.app:"), FilePathStyle_Native);
	EXPECT_TRUE(keep.SetFolderName(V("c"), false));
	EXPECT_EQ(NativeOf(keep), "Volume:a:c.app:");
	// On a folder path SetName() renames the last folder, drops its ".app" and keeps the trailing
	// colon.
	EXPECT_TRUE(keep.SetName(V("d")));
	EXPECT_EQ(NativeOf(keep), "Volume:a:d:");
}

TEST(FilePath, AppendingOnlyToFolders)
{
	VFilePath path(V("Volume:a:"), FilePathStyle_Native);
	// Each call returns the path itself, so the steps chain and change path in place.
	path.ToSubFolder(V("b")).ToSubFile(V("c.txt"));
	EXPECT_EQ(NativeOf(path), "Volume:a:b:c.txt");
	// The path names a file by now. Appending to it changes nothing and reports nothing, so
	// callers must check for a folder first.
	path.ToSubFolder(V("d"));
	EXPECT_EQ(NativeOf(path), "Volume:a:b:c.txt");
}

TEST(FilePath, ChildTestsAndRelativePaths)
{
	VFilePath folder(V("Volume:a:"), FilePathStyle_Native);
	// Spelt in another case than the folder: containment ignores case unless the exact lookup is
	// set in the environment.
	VFilePath child(V("volume:A:b"), FilePathStyle_Native);
	EXPECT_TRUE(child.IsChildOf(folder));
	// A folder is not its own child; IsSameOrChildOf() is the test that includes it.
	EXPECT_FALSE(folder.IsChildOf(folder));
	EXPECT_TRUE(folder.IsSameOrChildOf(folder));
	// Without the trailing colon "Volume:a" is a file path, and nothing lies inside a file.
	EXPECT_FALSE(child.IsChildOf(VFilePath(V("Volume:a"), FilePathStyle_Native)));

	VFilePath file(V("Volume:a:b:c.txt"), FilePathStyle_Native);
	VString relative;
	EXPECT_TRUE(file.GetRelativePath(folder, relative));
	EXPECT_EQ(S(relative), "b:c.txt");
	// The two forms differ on failure: _GetRelativePath() leaves the output alone, while
	// GetRelativePath() fills it with the full native path. A caller of the second that ignores
	// the result gets an absolute text.
	VString untouched(V("keep"));
	EXPECT_FALSE(file._GetRelativePath(VFilePath(V("Volume:x:"), FilePathStyle_Native), untouched));
	EXPECT_EQ(S(untouched), "keep");
	EXPECT_FALSE(file.GetRelativePath(VFilePath(V("Volume:x:"), FilePathStyle_Native), relative));
	EXPECT_EQ(S(relative), "Volume:a:b:c.txt");
	EXPECT_TRUE(file.GetRelativePosixPath(folder, relative));
	EXPECT_EQ(S(relative), "b/c.txt");
}

// Whether each comparison that decides containment or identity takes inOther for the folder
// inFolder (both native folder texts) or for an item inside it.
struct Taken
{
	bool fChild;
	bool fSameOrChild;
	bool fRelative;
	bool fSameFolder;
	bool fSameFile;
	bool fRelativeURL;
};

// Both texts must end in a colon, because items are named by adding "x" to them. For "Macintosh
// HD:TMP:" and "Macintosh HD:tmp:" it asks, among other things, whether "Macintosh HD:TMP:x" lies
// in "Macintosh HD:tmp:".
Taken TakenFor(const std::string& inOther, const std::string& inFolder)
{
	const VFilePath folder(V(inFolder.c_str()), FilePathStyle_Native);
	const VFilePath other(V(inOther.c_str()), FilePathStyle_Native);
	const VFilePath inside(V((inOther + "x").c_str()), FilePathStyle_Native);
	VString relative;
	Taken taken{};
	taken.fChild = inside.IsChildOf(folder);
	// One hit is enough here, for the folder itself or for the item inside it. Where no match is
	// expected, both must therefore say no.
	taken.fSameOrChild = other.IsSameOrChildOf(folder) || inside.IsSameOrChildOf(folder);
	taken.fRelative = inside.GetRelativePath(folder, relative);
	VRefPtr<VFolder> folderObject(new VFolder(folder), true);
	VRefPtr<VFolder> otherObject(new VFolder(other), true);
	// Asked in both directions, so that a comparison that matches one way only still counts as a
	// match.
	taken.fSameFolder = otherObject->IsSameFolder(folderObject.Get()) || folderObject->IsSameFolder(otherObject.Get());
	// Both files are called "x", so only the folder part of their paths can tell them apart.
	VRefPtr<VFile> file(new VFile(VFilePath(V((inFolder + "x").c_str()), FilePathStyle_Native)), true);
	VRefPtr<VFile> otherFile(new VFile(inside), true);
	taken.fSameFile = otherFile->IsSameFile(file.Get());
	VString url;
	otherFile->GetRelativeURL(folderObject.Get(), url, false);
	// The bare name comes out only when the folder was accepted as the base of the URL. Any other
	// text counts as not taken.
	taken.fRelativeURL = url == V("x");
	return taken;
}

// All the comparisons must agree with each other. They are checked one by one, so a failure shows
// which of them went its own way.
void ExpectTaken(const Taken& inTaken, bool inExpected, const std::string& inLabel)
{
	EXPECT_EQ(inTaken.fChild, inExpected) << inLabel;
	EXPECT_EQ(inTaken.fSameOrChild, inExpected) << inLabel;
	EXPECT_EQ(inTaken.fRelative, inExpected) << inLabel;
	EXPECT_EQ(inTaken.fSameFolder, inExpected) << inLabel;
	EXPECT_EQ(inTaken.fSameFile, inExpected) << inLabel;
	EXPECT_EQ(inTaken.fRelativeURL, inExpected) << inLabel;
}

// A name that differs by one character is another folder, whatever the collator ignores.
TEST(FilePath, ContainmentAndIdentityCountEveryCharacter)
{
	// The characters are hard or impossible to see in a failure message, so each has a printable
	// name for the label.
	const struct
	{
		const char* fText;
		const char* fName;
	} extras[] = {
	    {"\u0001", "U+0001"}, {"\u001F", "U+001F"}, {"\u007F", "U+007F"}, {"\u00AD", "U+00AD"}, {"\u200B", "U+200B"},
	    {"\u200D", "U+200D"}, {"\uFEFF", "U+FEFF"}, {"\u0301", "U+0301"}, {"\u00A0", "U+00A0"},
	};
	for (const auto& extra : extras)
	{
		const std::string c = extra.fText;
		const std::string name = extra.fName;
		// The extra character is tried at the end of the name and in the middle, then in the
		// folder instead of the other path, since a comparison may ignore it on one side only.
		ExpectTaken(TakenFor("Macintosh HD:tmp" + c + ":", "Macintosh HD:tmp:"), false, "after " + name);
		ExpectTaken(TakenFor("Macintosh HD:t" + c + "mp:", "Macintosh HD:tmp:"), false, "inside " + name);
		ExpectTaken(TakenFor("Macintosh HD:tmp:", "Macintosh HD:tmp" + c + ":"), false, "folder " + name);
		// A name inside the folder that begins with the character is a child all the same.
		const VFilePath inside(V(("Macintosh HD:tmp:" + c + "x").c_str()), FilePathStyle_Native);
		// Here the character follows the separator directly. A combining mark such as U+0301 must
		// not join the colon and hide the end of the folder's name.
		EXPECT_TRUE(inside.IsChildOf(VFilePath(V("Macintosh HD:tmp:"), FilePathStyle_Native))) << name;
	}
	ExpectTaken(TakenFor("Macintosh HD:caf\u00E9:", "Macintosh HD:cafe:"), false, "accent");
	// The counterpart of the refusals above: equal texts must match everywhere, or a helper that
	// never matched would pass them all.
	ExpectTaken(TakenFor("Macintosh HD:tmp:", "Macintosh HD:tmp:"), true, "same");
}

// Letter case counts for nothing exactly when the lookup ignores it.
TEST(FilePath, ContainmentAndIdentityIgnoreCaseOnlyWhereTheLookupDoes)
{
	struct Case
	{
		const char* fOther;
		const char* fFolder;
	};
	// The last pair differs in length as well: the sharp s matches "SS", so the names cannot be
	// compared letter by letter.
	const Case cases[] = {
	    {"macintosh hd:A:", "Macintosh HD:a:"},
	    {"Macintosh HD:TMP:", "Macintosh HD:tmp:"},
	    {"Macintosh HD:STRASSE:", "Macintosh HD:stra\u00DFe:"},
	};
	for (const bool ignoring : {true, false})
	{
		// Lasts for one pass of the outer loop. TakenFor() builds its paths and compares them
		// within that time, so both steps see the same setting.
		plim::test::StEnv setting("PLIM_CASE_SENSITIVE", ignoring ? nullptr : "1");
		for (const Case& c : cases)
			ExpectTaken(TakenFor(c.fOther, c.fFolder), ignoring, std::string(c.fOther) + (ignoring ? " ignoring" : " exact"));
	}
}

TEST(FilePath, RelativeTexts)
{
	VFilePath fileBase(V("Volume:a.txt"), FilePathStyle_Native);
	// A relative native text is joined to the base as it stands. No separator is put in after a
	// file name, so "b" lengthens it to "a.txtb".
	EXPECT_EQ(NativeOf(VFilePath(fileBase, V("b"), FilePathStyle_Native)), "Volume:a.txtb");

	VFilePath base(V("Volume:f:"), FilePathStyle_Native);
	// The parent step starts at the base folder: ".." leaves "Volume:f:" for "Volume:", where x is
	// added.
	VFilePath up(base, V("../x"), FilePathStyle_Posix);
	EXPECT_TRUE(up.IsValid());
	EXPECT_EQ(NativeOf(up), "Volume:x");
	EXPECT_EQ(NativeOf(VFilePath(base, V("./a/b/"), FilePathStyle_Posix)), "Volume:f:a:b:");
	EXPECT_EQ(NativeOf(VFilePath(base, V("a/../b"), FilePathStyle_Posix)), "Volume:f:b");
	// The two styles swap their separators inside names: a colon is an ordinary character in a
	// POSIX name and is stored as a slash in the native one.
	EXPECT_EQ(NativeOf(VFilePath(base, V("a:b"), FilePathStyle_Posix)), "Volume:f:a/b");
	// An empty text names the base itself.
	EXPECT_EQ(NativeOf(VFilePath(base, VString(), FilePathStyle_Posix)), "Volume:f:");

	// Only inside the base: a base that is no folder, a text that starts at the POSIX root, and
	// a text that climbs out of the volume give no path.
	EXPECT_FALSE(VFilePath(VFilePath(), V("x"), FilePathStyle_Posix, true).IsValid());
	EXPECT_FALSE(VFilePath(fileBase, V("x"), FilePathStyle_Posix, true).IsValid());
	EXPECT_FALSE(VFilePath(base, V("/Users"), FilePathStyle_Posix, true).IsValid());
	// The first ".." reaches the volume, and the second has nothing left to climb.
	EXPECT_FALSE(VFilePath(base, V("../../x"), FilePathStyle_Posix, true).IsValid());
	// The same restriction lets a text through that stays below the base.
	EXPECT_EQ(NativeOf(VFilePath(base, V("in/x"), FilePathStyle_Posix, true)), "Volume:f:in:x");
}

TEST(FilePath, RemoveBlanks)
{
	// Blanks go at both ends of each name, not only at the ends of the path.
	VFilePath path(V("  Volume : a :b  "), FilePathStyle_Native);
	path.RemoveBlanks();
	EXPECT_EQ(NativeOf(path), "Volume:a:b");
	// The no-break space and the ideographic space count as blanks, but tabs do not and stay where
	// they are.
	VString text(V("\tVolume:\u00A0a\u3000:b\t"));
	VFilePath::_RemoveBlanks(text);
	EXPECT_EQ(S(text), "\tVolume:a:b\t");
	// The blank after the last colon goes, and the colon stays, so the text still names a folder.
	VString folder(V(" Volume : a : "));
	VFilePath::_RemoveBlanks(folder);
	EXPECT_EQ(S(folder), "Volume:a:");
}

// Conversions over the fake table: 'Macintosh HD' at "/" and 'Data' at <root>/vol.
class FilePathConversion : public FakeDataVolume
{
};

TEST_F(FilePathConversion, PosixToNativeFullPaths)
{
	MakeFolder("vol/Users/bob");
	MakeFile("vol/x.txt");
	const std::string vol = Path("vol");
	// Paths below vol belong to Data although "/" contains them too: the deeper mount point wins.
	// A trailing slash becomes a trailing colon, and without one even the mount point itself gives
	// plain "Data". In "a:b" the colon turns into a slash.
	struct Case
	{
		std::string fPosix;
		std::string fNative;
	} cases[] = {
	    {"/", "Macintosh HD:"},
	    {vol, "Data"},
	    {vol + "/", "Data:"},
	    {vol + "/x.txt", "Data:x.txt"},
	    {vol + "/Users/bob/", "Data:Users:bob:"},
	    {vol + "/Users/./bob/", "Data:Users:bob:"},
	    // The real path of a parent step names the folder itself, without a trailing separator.
	    {vol + "/Users/bob/..", "Data:Users"},
	    // Missing items convert through their nearest existing ancestor.
	    {vol + "/Users/bob/new/deeper/", "Data:Users:bob:new:deeper:"},
	    {vol + "/Users/bob/new/a:b", "Data:Users:bob:new:a/b"},
	    {Path("missing/f.txt"), RootNative("missing:f.txt")},
	};
	for (const auto& c : cases)
	{
		VFilePath path(Text(c.fPosix), FilePathStyle_Posix);
		EXPECT_TRUE(path.IsValid()) << c.fPosix;
		EXPECT_EQ(NativeOf(path), c.fNative) << c.fPosix;
	}
	// A symbolic link converts to its target's path.
	ASSERT_EQ(::symlink((vol + "/Users/bob").c_str(), Path("link").c_str()), 0);
	// The link lies outside vol, yet the result is on Data: the target decides the volume. The
	// slash after the link's name is kept as the trailing colon.
	EXPECT_EQ(NativeOf(VFilePath(Text(Path("link/")), FilePathStyle_Posix)), "Data:Users:bob:");
}

// A POSIX path spelt in another case than the disk's gives the names as stored, like the POSIX
// form of a native path does: the round trip holds and both spellings name one native path.
// What does not exist keeps the case it is given.
TEST_F(FilePathConversion, PosixToNativeGivesTheNamesAsStored)
{
	MakeFolder("vol/Users/bob");
	MakeFile("vol/Users/bob/x.txt");
	// A link outside the volume, so that a case below needs the stored spelling of the link, of
	// its target and of the items under it.
	ASSERT_EQ(::symlink(Path("vol/Users").c_str(), Path("link").c_str()), 0);
	const std::string vol = Path("vol");
	// The temporary root under "/TMP": only "/tmp" is on disk.
	ASSERT_EQ(fRoot.compare(0, 5, "/tmp/"), 0);
	// Only the first four characters, "/tmp", are replaced, so the rest of the root keeps its
	// spelling.
	const std::string upperRoot = "/TMP" + fRoot.substr(4);
	// Parts that exist take the disk's spelling and the rest stays as given: in "USERS/New/F.txt"
	// only "USERS" changes, to "Users".
	struct Case
	{
		std::string fPosix;
		std::string fNative;
	} cases[] = {
		{vol + "/USERS/Bob/X.TXT", "Data:Users:bob:x.txt"},
		{vol + "/users/BOB/", "Data:Users:bob:"},
		{vol + "/USERS/New/F.txt", "Data:Users:New:F.txt"},
		{Path("LINK/BOB/X.txt"), "Data:Users:bob:x.txt"},
		{upperRoot + "/vol/users/", "Data:Users:"},
		{upperRoot + "/Missing/f.txt", RootNative("Missing:f.txt")},
	};
	for (const auto& c : cases)
	{
		const VFilePath path(Text(c.fPosix), FilePathStyle_Posix);
		EXPECT_EQ(NativeOf(path), c.fNative) << c.fPosix;
		// Back through the POSIX form: the second conversion must arrive at the same native text,
		// which holds only if the first one already gave the stored names.
		const VFilePath back(Text(PosixOf(path)), FilePathStyle_Posix);
		EXPECT_EQ(NativeOf(back), c.fNative) << c.fPosix;
		EXPECT_TRUE(back == path) << c.fPosix;
	}

	// With the lookup turned off, names are taken as they are given, both ways.
	::setenv("PLIM_CASE_SENSITIVE", "1", 1);
	const VFilePath exact(Text(vol + "/USERS/x"), FilePathStyle_Posix);
	// Both texts are taken while the variable is set, since the conversion to POSIX reads the
	// disk's names too. The checks wait until it is removed, so they cannot leave it behind for
	// other tests.
	const std::string native = NativeOf(exact);
	const std::string posix = PosixOf(exact);
	::unsetenv("PLIM_CASE_SENSITIVE");
	// With the lookup on, the existing folder would have given "Users" here.
	EXPECT_EQ(native, "Data:USERS:x");
	EXPECT_EQ(posix, vol + "/USERS/x");
}

TEST_F(FilePathConversion, NativeToPosixFullPaths)
{
	// The test creates none of the items named here: the conversion works from the names and the
	// mount table. A slash in a native name becomes a colon, so "Data:a/b:" is one folder "a:b"
	// and not two levels.
	struct Case
	{
		const char* fNative;
		std::string fPosix;
	} cases[] = {
	    {"Macintosh HD:", "/"},
	    {"Data:x.txt", Path("vol/x.txt")},
	    {"Data:a/b:", Path("vol/a:b/")},
	    {"macintosh hd:tmp:", "/tmp/"},
	    {"DATA:x.txt", Path("vol/x.txt")},
	    // A volume that is not mounted names a folder under the POSIX root; a name that differs
	    // from a mounted one by more than case is another volume.
	    {"Nowhere:a", "/Nowhere/a"},
	    {"Da\u00ADta:x.txt", "/Da\u00ADta/x.txt"},
	    {"Data\u200B:x.txt", "/Data\u200B/x.txt"},
	    {"D\u00E0ta:x.txt", "/D\u00E0ta/x.txt"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(PosixOf(VFilePath(V(c.fNative), FilePathStyle_Native)), c.fPosix) << c.fNative;
	// An empty path gives an empty text, not "/".
	EXPECT_EQ(PosixOf(VFilePath()), "");

	// There and back for a folder: the trailing separator must survive both conversions, as it is
	// what makes the path a folder.
	VFilePath folder(Text(Path("vol/Users/")), FilePathStyle_Posix);
	EXPECT_EQ(NativeOf(folder), "Data:Users:");
	EXPECT_EQ(PosixOf(folder), Path("vol/Users/"));
}

TEST(FilePathRealMachine, RoundTripsThroughTheSystemMountTable)
{
	char cwd[PATH_MAX];
	ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
	std::string folder(cwd);
	// getcwd() gives no trailing slash below the root, and without one the path would name a file.
	folder += "/";
	VFilePath path(Text(folder), FilePathStyle_Posix);
	ASSERT_TRUE(path.IsFolder());
	// The conversion to native form follows symbolic links, so the way back is compared with the
	// real path.
	char real[PATH_MAX];
	ASSERT_NE(::realpath(cwd, real), nullptr);
	std::string expected(real);
	// At the root the real path is "/" already, and a second slash would never match.
	if (expected.back() != '/')
		expected += "/";
	EXPECT_EQ(PosixOf(path), expected);
	EXPECT_TRUE(VFilePath(V("/"), FilePathStyle_Posix).IsFolder());
}

} // namespace
