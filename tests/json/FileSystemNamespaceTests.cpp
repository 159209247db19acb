// Named file systems: registration and lookups through parents and hidden entries, paths with a
// file system and their confinement (also against symbolic links leaving the root), the
// definitions file "fileSystems.json" with its errors, and the JSON file forms.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "JSONTextTestSupport.h"
#include "VFile.h"
#include "VFileError.h"
#include "VFilePath.h"
#include "VFileSystem.h"
#include "VFileSystemNamespace.h"
#include "VFolder.h"
#include "VJSONImporter.h"
#include "VJSONPointerResolver.h"
#include "VJSONWriter.h"

using namespace plim;
using namespace plim::jsontest;
namespace fs = std::filesystem;

namespace {

// The callers pass paths that end in a slash, the form for folders. The `true` given to VRefPtr
// goes with a pointer that already carries a reference, from `new` here or from a Retain call in
// the tests.
VRefPtr<VFolder> Folder(const std::string& inPosix)
{
	VFilePath path;
	// A check that does not abort, since the ASSERT macros can only be used in functions that
	// return void.
	EXPECT_TRUE(path.FromFullPath(VString(inPosix.c_str()), FilePathStyle_Posix));
	return VRefPtr<VFolder>(new VFolder(path, nullptr), true);
}

// Answers "<null>" for a missing object, so a refusal and a found path are compared by the same
// EXPECT_EQ, and a lookup that wrongly succeeds shows the path it gave.
std::string PosixOf(const IFileSystemObject* inObject)
{
	if (inObject == nullptr)
		return "<null>";
	VString path;
	inObject->GetPlatformPath(path, FilePathStyle_Posix);
	return UTF8(path);
}

}  // namespace

TEST(FileSystemNamespace, RegistersAndLooksUpThroughParents)
{
	StTempTree tree;
	fs::create_directories(tree.Path("a"));
	VRefPtr<VFolder> root = Folder(tree.Path("a/"));
	{
		StCaughtErrors errors;
		VError error = VE_OK;
		// An empty name and a name with a slash are both refused. A slash ends the file system's
		// name in a path such as "/docs/a/b.txt", so a name holding one could not be found again.
		for (const char* bad : {"", "a/b"})
		{
			EXPECT_EQ(nullptr, VFileSystem::Create(VString(bad), root.Get(), 0, 0, 0, &error));
			EXPECT_EQ(VE_FS_INVALID_NAME, error);
		}
		// One report for each refused name, and nothing else, was raised in this scope.
		EXPECT_EQ((std::vector<VError>{VE_FS_INVALID_NAME, VE_FS_INVALID_NAME}), errors.Codes());
		EXPECT_EQ("", errors.Param(VE_FS_INVALID_NAME, "name"));
	}

	VRefPtr<VFileSystemNamespace> parent(new VFileSystemNamespace(nullptr), true);
	VRefPtr<VFileSystemNamespace> child(new VFileSystemNamespace(parent.Get()), true);
	ASSERT_EQ(VE_OK, parent->RegisterFileSystem(VString("shared"), root.Get(), 0));
	ASSERT_EQ(VE_OK, parent->RegisterFileSystem(VString(".USER_HOME_DIRECTORY"), root.Get(), FileSystemOptions_Hidden));
	// The same name is visible in the parent and hidden in the child, which the shadowing checks
	// below depend on.
	ASSERT_EQ(VE_OK, child->RegisterFileSystem(VString("shared"), root.Get(), FileSystemOptions_Hidden));

	// The answer is a string literal, so it stays valid after the retained file system is released
	// on return. IsHidden is read while the reference is still held.
	auto found = [&](const VFileSystemNamespace& inSpace, const char* inName, unsigned int inOptions) {
		VRefPtr<VFileSystem> fileSystem(inSpace.RetainFileSystem(VString(inName), inOptions), true);
		return fileSystem ? (fileSystem->IsHidden() ? "hidden" : "visible") : "none";
	};
	// Being hidden does not stop a lookup by name; only the SkipHidden option does. The child in
	// turn does not ask its parent unless SearchParents is given.
	EXPECT_STREQ("hidden", found(*parent, ".USER_HOME_DIRECTORY", 0));
	EXPECT_STREQ("none", found(*parent, ".USER_HOME_DIRECTORY", FileSystemLookupOptions_SkipHidden));
	EXPECT_STREQ("none", found(*child, ".USER_HOME_DIRECTORY", 0));
	EXPECT_STREQ("hidden", found(*child, ".USER_HOME_DIRECTORY", FileSystemLookupOptions_SearchParents));
	// The child's hidden entry hides the parent's visible one of the same name.
	EXPECT_STREQ("none", found(*child, "shared", 0x3));
	// The same options find the entry when the parent is asked directly, so the "none" before
	// comes from the child's entry and not from the options.
	EXPECT_STREQ("visible", found(*parent, "shared", 0x3));

	FileSystemMap map;
	child->RetainMapOfFileSystems(map, 0x3);
	// Hidden entries are skipped before they could replace the parent's visible one.
	EXPECT_EQ(1u, map.size());
	// Three entries are registered in the two namespaces under two different names, so "shared"
	// counts once and the map holds 2.
	child->RetainMapOfFileSystems(map, FileSystemLookupOptions_SearchParents);
	EXPECT_EQ(2u, map.size());

	// A second registration under a name replaces the first.
	VFileSystem* replacement = VFileSystem::Create(VString("shared"), root.Get(), FileSystemOptions_Writable, 0, 0, nullptr);
	// The namespace holds a reference of its own. The one from Create stays with the test, which
	// needs it for the pointer comparison and releases it afterwards.
	parent->RegisterFileSystem(replacement);
	VRefPtr<VFileSystem> now(parent->RetainFileSystem(VString("shared"), 0), true);
	EXPECT_EQ(replacement, now.Get());
	replacement->Release();
	parent->UnregisterFileSystem(VString("shared"));
	// Removing a name that was not registered must pass without effect.
	parent->UnregisterFileSystem(VString("never"));
	EXPECT_STREQ("none", found(*parent, "shared", 0));
}

TEST(FileSystemNamespace, PathsStayInsideTheRoot)
{
	StTempTree tree;
	tree.Write("docs/a/b.txt", "inside");
	tree.Write("outside/secret.txt", "secret");
	// The target comes first and the link second: docs/link leads to the folder outside, which
	// lies next to the root and not in it.
	fs::create_directory_symlink(tree.Path("outside"), tree.Path("docs/link"));
	VRefPtr<VFileSystemNamespace> space(new VFileSystemNamespace(nullptr), true);
	ASSERT_EQ(VE_OK, space->RegisterFileSystem(VString("docs"), Folder(tree.Path("docs/")).Get(), 0));

	// The first part of the path names the file system and the rest is taken from its root, so
	// "/docs/a/b.txt" becomes a/b.txt below docs/.
	VRefPtr<IFile> file(space->RetainFile(VString("/docs/a/b.txt"), nullptr, 0), true);
	// PosixOf accepts null, so this may come before the ASSERT that guards the calls through the
	// pointer.
	EXPECT_EQ(tree.Path("docs/a/b.txt"), PosixOf(file.Get()));
	ASSERT_TRUE(file);
	ASSERT_NE(nullptr, file->GetFileSystem());
	EXPECT_EQ("docs", UTF8(file->GetFileSystem()->GetName()));

	// The target of the ".." path exists on disk, so null can only mean that leaving the root was
	// refused. The temporary VRefPtr lives until the end of the full expression, which keeps the
	// raw pointer valid inside PosixOf.
	EXPECT_EQ("<null>", PosixOf(VRefPtr<IFile>(space->RetainFile(VString("/docs/../outside/secret.txt"), nullptr, 0), true).Get()));
	// The root itself is a folder, so it is not answered as a file, with or without the last
	// slash. RetainFolder accepts both forms below.
	EXPECT_EQ("<null>", PosixOf(VRefPtr<IFile>(space->RetainFile(VString("/docs"), nullptr, 0), true).Get()));
	EXPECT_EQ("<null>", PosixOf(VRefPtr<IFile>(space->RetainFile(VString("/docs/"), nullptr, 0), true).Get()));
	EXPECT_EQ("<null>", PosixOf(VRefPtr<IFile>(space->RetainFile(VString("/nothing/a"), nullptr, 0), true).Get()));
	EXPECT_EQ(tree.Path("docs/"), PosixOf(VRefPtr<IFolder>(space->RetainFolder(VString("/docs"), nullptr, 0), true).Get()));
	EXPECT_EQ(tree.Path("docs/"), PosixOf(VRefPtr<IFolder>(space->RetainFolder(VString("/docs/"), nullptr, 0), true).Get()));

	// A symbolic link inside the tree does not lead out of it.
	EXPECT_EQ("<null>", PosixOf(VRefPtr<IFile>(space->RetainFile(VString("/docs/link/secret.txt"), nullptr, 0), true).Get()));
	VRefPtr<VFileSystem> docs(space->RetainFileSystem(VString("docs"), 0), true);
	VFilePath through;
	through.FromFullPath(VString(tree.Path("docs/link/secret.txt").c_str()), FilePathStyle_Posix);
	// By its text this path lies below docs/. It is refused because the link has to be followed
	// before the place is judged.
	EXPECT_FALSE(docs->IsAuthorized(through));
	// Neither "new" nor "file.txt" exists, but docs/a does and lies inside the root. Without this
	// rule no new file could be authorized before it is created.
	VFilePath missing;
	missing.FromFullPath(VString(tree.Path("docs/a/new/file.txt").c_str()), FilePathStyle_Posix);
	EXPECT_TRUE(docs->IsAuthorized(missing));  // judged by its nearest existing ancestor
	// "docsX" begins with the text "docs", so a prefix test that leaves out the separator would
	// accept this sibling folder.
	VFilePath sibling;
	sibling.FromFullPath(VString(tree.Path("docsX/file.txt").c_str()), FilePathStyle_Posix);
	EXPECT_FALSE(docs->IsAuthorized(sibling));

	// A relative path goes from the base; no namespace and a full path gives an unbound file.
	VRefPtr<VFolder> base = Folder(tree.Path("docs/"));
	EXPECT_EQ(tree.Path("docs/a/b.txt"), PosixOf(VRefPtr<IFile>(space->RetainFile(VString("a/b.txt"), base.Get(), 0), true).Get()));
	// The same file that was refused through "docs" is given here, because without a namespace
	// there is no root to confine it to.
	VRefPtr<IFile> unbound(VFileSystemNamespace::RetainFile(nullptr, VString(tree.Path("outside/secret.txt").c_str()), nullptr, 0), true);
	ASSERT_TRUE(unbound);
	EXPECT_EQ(nullptr, unbound->GetFileSystem());
}

// Paths are cut below the root by comparing the texts exactly (only case may differ, as the
// volume ignores it): a name that begins with a combining mark keeps it, and a folder whose
// name differs by an accent is not the root.
TEST(FileSystemNamespace, RelativePathsCompareTheRootExactly)
{
	StTempTree tree;
	const std::string mark = "\xCC\x81";  // U+0301 COMBINING ACUTE ACCENT
	tree.Write("docs/a/b.txt", "plain");
	// The mark stands directly after the slash. A comparison that joins a mark to the character
	// before it would not see the slash that ends the root, and would miss the root or lose the
	// mark.
	tree.Write("docs/" + mark + "a/b.txt", "marked");
	VRefPtr<VFileSystemNamespace> space(new VFileSystemNamespace(nullptr), true);
	ASSERT_EQ(VE_OK, space->RegisterFileSystem(VString("docs"), Folder(tree.Path("docs/")).Get(), 0));
	VRefPtr<VFileSystem> docs(space->RetainFileSystem(VString("docs"), 0), true);
	ASSERT_TRUE(docs);

	VRefPtr<IFile> marked(space->RetainFile(U("/docs/" + mark + "a/b.txt"), nullptr, 0), true);
	EXPECT_EQ(tree.Path("docs/" + mark + "a/b.txt"), PosixOf(marked.Get()));
	VRefPtr<VFileSystem> found;
	VString relative;
	// The same split as RetainFile needs, seen directly: the file system goes to `found` and the
	// rest, without a leading slash, to `relative`.
	ASSERT_TRUE(space->ParsePathWithFileSystem(U("/docs/" + mark + "a/b.txt"), found, relative, 0));
	EXPECT_EQ(mark + "a/b.txt", UTF8(relative));

	// One full path with the answer expected from GetPathWithName; fWithName is compared only when
	// fUnderRoot is true.
	struct Case
	{
		std::string fPosix;  // a full path
		bool fUnderRoot;
		std::string fWithName;
	};
	const std::string top = tree.Path("");
	// "DOCS" matches, and the answer carries the registered name "docs". The accented name is
	// tried both as one character and as "o" with the mark, and neither is the root. The literal
	// is split after \xB3 because the "c" that follows is a hexadecimal digit and would be read as
	// part of the escape.
	const Case cases[] = {
		{top + "docs/" + mark + "a/b.txt", true, "/docs/" + mark + "a/b.txt"},
		{top + "docs/a/b.txt", true, "/docs/a/b.txt"},
		{top + "DOCS/a/b.txt", true, "/docs/a/b.txt"},
		{top + "d\xC3\xB3" "cs/a/b.txt", false, ""},  // "dócs"
		{top + "do" + mark + "cs/a/b.txt", false, ""},
	};
	for (const Case& c : cases)
	{
		VFilePath path;
		ASSERT_TRUE(path.FromFullPath(U(c.fPosix), FilePathStyle_Posix)) << c.fPosix;
		VString withName;
		EXPECT_EQ(c.fUnderRoot, docs->GetPathWithName(path, withName)) << c.fPosix;
		if (c.fUnderRoot)
		{
			EXPECT_EQ(c.fWithName, UTF8(withName)) << c.fPosix;
		}
	}
}

TEST(FileSystemNamespace, DefinitionsFile)
{
	StTempTree tree;
	fs::create_directories(tree.Path("resources/data"));
	VRefPtr<VFileSystemNamespace> space(new VFileSystemNamespace(nullptr), true);
	// The definitions refer to this file system by name as their parent, so it has to be
	// registered before they are loaded.
	ASSERT_EQ(VE_OK, space->RegisterFileSystem(VString(".PRODUCT_RESOURCES"), Folder(tree.Path("resources/")).Get(), 0));

	// Each call overwrites the same file and returns a new VFile for it, so a load must follow its
	// own call before the next one changes the content.
	auto file = [&](const std::string& inContent) {
		tree.Write("resources/fileSystems.json", inContent);
		VFilePath path;
		path.FromFullPath(VString(tree.Path("resources/fileSystems.json").c_str()), FilePathStyle_Posix);
		return VRefPtr<VFile>(new VFile(path), true);
	};
	{
		StCaughtErrors errors;
		// Only the first entry is complete with a known parent. The number 3, the entry without a
		// parent and the one with an unknown parent must not fail the load or raise an error.
		EXPECT_EQ(VE_OK, space->LoadFromDefinitionFile(file("[{\"name\":\"data\",\"path\":\"data\",\"parent\":\".PRODUCT_RESOURCES\","
		                                                     "\"writable\":true}, 3, {\"name\":\"abs\",\"path\":\"/tmp\"},"
		                                                     "{\"name\":\"orphan\",\"path\":\"x\",\"parent\":\"none\"}]").Get()));
		EXPECT_TRUE(errors.Codes().empty());
		// Read and resolved, not registered.
		EXPECT_EQ(nullptr, VRefPtr<VFileSystem>(space->RetainFileSystem(VString("data"), 0x2), true).Get());
		// Valid JSON whose root is no array is accepted too; only text that does not parse makes
		// the load fail.
		EXPECT_EQ(VE_OK, space->LoadFromDefinitionFile(file("{\"not\":\"an array\"}").Get()));
	}
	{
		StCaughtErrors errors;
		VRefPtr<VFile> bad = file("[{name:\"x\"}]");
		EXPECT_EQ(kJSONErrMalformed, space->LoadFromDefinitionFile(bad.Get()));
		VString native;
		bad->GetPlatformPath(native, FilePathStyle_Native);
		// The errors come from the inside out: the bad token, then the importer's failure, then
		// the definitions file that could not be used. The load returns the importer's code, not
		// the last one raised.
		EXPECT_EQ((std::vector<VError>{kJSONErrInvalidToken, kJSONErrMalformed, VE_FS_INVALID_DEFINITION}), errors.Codes());
		EXPECT_EQ(UTF8(native), errors.Param(VE_FS_INVALID_DEFINITION, "path"));
		// The importer's report names the file.
		EXPECT_EQ(tree.Path("resources/fileSystems.json") + ", ", errors.Param(kJSONErrMalformed, "source"));
	}
	{
		StCaughtErrors errors;
		EXPECT_EQ(kJSONErrMalformed, space->LoadFromDefinitionFile(file("[1,]").Get()));
		EXPECT_EQ((std::vector<VError>{kJSONErrExtraComma, kJSONErrMalformed, VE_FS_INVALID_DEFINITION}), errors.Codes());
		// Stands after the comparison of the codes, so that an error raised for the null file
		// could not change that list.
		EXPECT_EQ(VE_UNKNOWN_ERROR, space->LoadFromDefinitionFile(nullptr));
	}
}

TEST(JSONFileForms, ReadAndWriteFiles)
{
	StTempTree tree;
	// The file starts with the UTF-8 byte-order mark, which must be skipped before parsing, and
	// holds a two-byte character that shows the content is decoded as UTF-8.
	tree.Write("value.json", "\xEF\xBB\xBF{\"when\":\"2024-02-29\",\"text\":\"\xC3\xA9\"}");
	VFilePath path;
	path.FromFullPath(VString(tree.Path("value.json").c_str()), FilePathStyle_Posix);
	VRefPtr<VFile> file(new VFile(path), true);
	VJSONValue value;
	ASSERT_EQ(VE_OK, value.LoadFromFile(file.Get(), true));
	EXPECT_TRUE(value.GetProperty(VString("when")).IsDate());
	VString text;
	value.GetProperty(VString("text")).GetString(text);
	EXPECT_EQ("\xC3\xA9", UTF8(text));
	// A null file counts as success with an undefined value. The value still held the object read
	// before, so the check shows that it was really overwritten.
	EXPECT_EQ(VE_OK, VJSONImporter::ParseFile(nullptr, value, 0));
	EXPECT_TRUE(value.IsUndefined());

	// Written as UTF-8 with a byte-order mark; a failed write leaves the file as it was.
	VJSONObject* object = new VJSONObject();
	object->SetProperty(VString("a"), VJSONValue(1.0));
	// Shares the object instead of copying it, so the properties changed through `object` further
	// down are seen by `written` as well.
	const VJSONValue written(object);
	ASSERT_EQ(VE_OK, written.SaveToFile(file.Get(), kJSONStringifyQuoteStrings));
	std::string bytes;
	// The output has no line break, so one getline reads the whole file, byte-order mark included.
	std::getline(std::ifstream(tree.Path("value.json")), bytes);
	EXPECT_EQ("\xEF\xBB\xBF{\"a\":1}", bytes);
	// The object now holds itself, which no JSON text can express.
	object->SetProperty(VString("self"), written);
	{
		StCaughtErrors errors;
		EXPECT_EQ(kJSONErrCircular, VJSONWriter::StringifyValueToFile(file.Get(), written, kJSONStringifyQuoteStrings));
	}
	std::getline(std::ifstream(tree.Path("value.json")), bytes);
	EXPECT_EQ("\xEF\xBB\xBF{\"a\":1}", bytes);
	// Breaks the circle before the last release; an object that holds a reference to itself would
	// never be freed.
	object->RemoveProperty(VString("self"));
	object->Release();
	EXPECT_EQ(VE_OK, VJSONWriter::StringifyValueToFile(nullptr, written, 0));
}

// A JSON text that does not fit on the file system (a 64 KiB tmpfs) answers the write's error,
// named for the file given, never for the hidden sibling it was written to; the old file stays.
TEST(JSONFileForms, AWriteThatDoesNotFitNamesTheFileGiven)
{
	StTempTree tree;
	fs::create_directories(tree.Path("mnt"));
	// The mount is tried only as root, since the condition stops at the first true part. From here
	// on only EXPECT checks are used: an ASSERT would return before the umount2 at the end and
	// leave the file system mounted.
	if (::geteuid() != 0 || ::mount("tmpfs", tree.Path("mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
	tree.Write("mnt/big.json", "{}");
	VFilePath path;
	path.FromFullPath(VString(tree.Path("mnt/big.json").c_str()), FilePathStyle_Posix);
	VRefPtr<VFile> file(new VFile(path), true);
	// 200000 characters need more than the 65536 bytes of the mount even at one byte each.
	const VJSONValue text(VString(std::string(200000, 'j').c_str()));
	{
		StCaughtErrors errors;
		EXPECT_EQ(MakeKernelError(216), VJSONWriter::StringifyValueToFile(file.Get(), text, 0));
		// The system's own error, ENOSPC, is raised first and the write error after it; the caller
		// gets the latter.
		EXPECT_EQ((std::vector<VError>{MakeVError(FourCC("POSX"), ENOSPC), MakeKernelError(216)}), errors.Codes());
		EXPECT_EQ("big.json", errors.Param(MakeKernelError(216), "name"));
		EXPECT_EQ(UTF8(path.GetPath()), errors.Param(MakeKernelError(216), "path"));
	}
	EXPECT_EQ("{}", tree.Read("mnt/big.json"));
	// One entry in the folder means that the hidden sibling was removed after the failure.
	EXPECT_EQ(1, std::distance(fs::directory_iterator(tree.Path("mnt")), fs::directory_iterator()));
	::umount2(tree.Path("mnt").c_str(), MNT_DETACH);
}

TEST(JSONPointerResolver, ReferencesAcrossTwoFilesShareOneCache)
{
	StTempTree tree;
	// The inner reference names c.json without a folder, and is met only when "back" is taken over
	// from this file.
	tree.Write("docs/b.json", "{\"x\": {\"v\": 1}, \"back\": {\"inner\": {\"$ref\": \"c.json#/n\"}}}");
	tree.Write("docs/c.json", "{\"n\": 42}");
	tree.Write("docs/bad.json", "{bad}");
	VRefPtr<VFolder> base = Folder(tree.Path("docs/"));
	VJSONValue document;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("{\"one\": {\"$ref\": \"b.json#/x\"}, \"two\": {\"$ref\": \"b.json#/back\"},"
	                                                    " \"whole\": {\"$ref\": \"c.json\"}, \"missing\": [{\"$ref\": \"none.json#/a\"}],"
	                                                    " \"invalid\": {\"$ref\": \"bad.json#/a\"}}"),
	                                            document, 0));
	VRefPtr<VJSONPointerResolver> resolver(new VJSONPointerResolver(document, base.Get(), nullptr, nullptr), true);
	// Replaces the references inside `document` itself, so the result is read from the same value.
	resolver->ResolveRecursively(document, false);
	VString text;
	// The two failures differ in their result: the reference to a file that is not there becomes
	// null, while the one to a file that does not parse keeps its "$ref".
	VJSONWriter(kJSONStringifyQuoteStrings).StringifyValue(document, text);
	// References inside content taken from b.json resolve relative to b.json.
	EXPECT_EQ("{\"one\":{\"v\":1},\"two\":{\"inner\":42},\"whole\":{\"n\":42},\"missing\":[null],\"invalid\":{\"$ref\":\"bad.json#/a\"}}",
	          UTF8(text));
	const VJSONArray* errors = resolver->GetErrors();
	ASSERT_NE(nullptr, errors);
	ASSERT_EQ(2u, errors->GetCount());
	EXPECT_EQ(913, errors->GetNth(0).GetProperty(VString("code")).GetNumber());
	EXPECT_EQ(912, errors->GetNth(1).GetProperty(VString("code")).GetNumber());

	// The cache parses each file once: a change on disk is not seen by the same cache.
	tree.Write("docs/c.json", "{\"n\": 7}");
	VJSONValue again;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("{\"$ref\": \"c.json#/n\"}"), again, 0));
	VJSONValue out;
	// The file now says 7, but this resolver read c.json for the first document and still answers
	// 42. The result goes to `out`, which leaves `again` with its reference for the next resolver.
	EXPECT_TRUE(resolver->ResolveOnePointer(again.GetObject(), false, out));
	EXPECT_EQ(42, out.GetNumber());
	// A new resolver starts with a cache of its own and therefore reads the changed file.
	VRefPtr<VJSONPointerResolver> fresh(new VJSONPointerResolver(again, base.Get(), nullptr, nullptr), true);
	EXPECT_TRUE(fresh->ResolveOnePointer(again.GetObject(), false, out));
	EXPECT_EQ(7, out.GetNumber());

	// Through a namespace, a document part may name a file system.
	VRefPtr<VFileSystemNamespace> space(new VFileSystemNamespace(nullptr), true);
	ASSERT_EQ(VE_OK, space->RegisterFileSystem(VString("docs"), base.Get(), 0));
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("{\"$ref\": \"/docs/b.json#/x/v\"}"), again, 0));
	// No base folder is given, so "/docs/b.json#/x/v" can only be found through the namespace:
	// file system docs, file b.json, then x and v, which is 1.
	VRefPtr<VJSONPointerResolver> named(new VJSONPointerResolver(again, nullptr, space.Get(), nullptr), true);
	EXPECT_TRUE(named->ResolveOnePointer(again.GetObject(), false, out));
	EXPECT_EQ(1, out.GetNumber());
}
