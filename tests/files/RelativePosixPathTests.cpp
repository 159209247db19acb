// POSIX texts that do not begin with '/' given where a full path is expected: they name a place
// under the working folder at the call, as every POSIX call takes them, never one under '/'.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "FileTestSupport.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "XMacFile.h"

using namespace plim;
using namespace filetest;
using platformtest::Exists;

namespace
{

// A temporary tree whose folder "work" is the working folder while a test runs; the names the
// tests make carry the tree's own unique name, so that a stray one under '/' can be told apart.
class RelativePosixPath : public platformtest::TempTree
{
protected:
	void SetUp() override
	{
		TempTree::SetUp();
		char saved[PATH_MAX];
		ASSERT_NE(::getcwd(saved, sizeof(saved)), nullptr);
		fSaved = saved;
		fToken = fRoot.substr(fRoot.rfind('/') + 1);
		MakeFolder("work/" + fToken + "-sub");
		ASSERT_EQ(::chdir(Path("work").c_str()), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(::chdir(fSaved.c_str()), 0);
		TempTree::TearDown();
	}

	std::string fSaved;
	std::string fToken;
};

std::string Folder(const std::string& inPosix) { return inPosix + "/"; }

TEST_F(RelativePosixPath, FullPathConstructorsTakeTheWorkingFolder)
{
	struct Given
	{
		std::string fGiven;
		std::string fUnder;  // where the item belongs, from the tree's root
		std::string fTopName;  // its first component, which must not appear under '/'
	};
	const Given texts[] = {
	    {fToken + "-sub/out.json", "work/" + fToken + "-sub/out.json", fToken + "-sub"},
	    {"./" + fToken + "-x", "work/" + fToken + "-x", fToken + "-x"},
	    {"../" + fToken + "-y", fToken + "-y", fToken + "-y"},
	    {fToken + "-z", "work/" + fToken + "-z", fToken + "-z"},
	};
	// Each way of making an item from a full path text; it creates the item and gives its path.
	struct Maker
	{
		const char* fName;
		bool fFolder;
		std::function<VFilePath(const VString&)> fMake;
	};
	const auto createFile = [](const VFilePath& inPath) {
		VRefPtr<VFile> file(new VFile(inPath), true);
		EXPECT_EQ(file->Create(), VE_OK);
		return inPath;
	};
	const Maker makers[] = {
	    {"VFile", false,
	     [](const VString& inText) {
		     VRefPtr<VFile> file(new VFile(inText, FilePathStyle_Posix), true);
		     EXPECT_EQ(file->Create(), VE_OK);
		     return file->GetPath();
	     }},
	    {"VFolder", true,
	     [](const VString& inText) {
		     VRefPtr<VFolder> folder(new VFolder(inText, FilePathStyle_Posix), true);
		     EXPECT_EQ(folder->Create(), VE_OK);
		     return folder->GetPath();
	     }},
	    {"VFilePath", false, [&](const VString& inText) { return createFile(VFilePath(inText, FilePathStyle_Posix)); }},
	    {"FromFullPath", false,
	     [&](const VString& inText) {
		     VFilePath path;
		     EXPECT_TRUE(path.FromFullPath(inText, FilePathStyle_Posix));
		     return createFile(path);
	     }},
	    {"GetFilePathFromPosixPath", false,
	     [&](const VString& inText) {
		     VFilePath path;
		     XMacFile::GetFilePathFromPosixPath(UTF8(inText).c_str(), false, path);
		     return createFile(path);
	     }},
	};
	for (const Maker& maker : makers)
		for (const Given& text : texts)
		{
			const std::string label = std::string(maker.fName) + " " + text.fGiven;
			const std::string expected = Path(text.fUnder);
			const VFilePath path = maker.fMake(V(text.fGiven.c_str()));
			EXPECT_TRUE(maker.fFolder ? path.IsFolder() : path.IsFile()) << label;
			EXPECT_EQ(PosixOf(path), maker.fFolder ? Folder(expected) : expected) << label;
			EXPECT_TRUE(Exists(expected)) << label;
			// A name carrying the tree's unique name under '/' can only be this test's own.
			EXPECT_FALSE(Exists("/" + text.fTopName)) << label;
			std::filesystem::remove_all("/" + text.fTopName);
			::remove(expected.c_str());
		}

	// The working folder of the call, not of an earlier one.
	ASSERT_EQ(::chdir(fRoot.c_str()), 0);
	EXPECT_EQ(PosixOf(VFilePath(V((fToken + "-z").c_str()), FilePathStyle_Posix)), Path(fToken + "-z"));
	// The relative-path operations keep their base.
	const VFilePath base(Text(Path("work/")), FilePathStyle_Posix);
	EXPECT_EQ(PosixOf(VFilePath(base, V("a/b"), FilePathStyle_Posix)), Path("work/a/b"));
}

TEST_F(RelativePosixPath, NativeTextsThatAreNoFullPathStayInvalid)
{
	for (const char* native : {":a", ":a:b:", "::a"})
	{
		EXPECT_FALSE(VFilePath(V(native), FilePathStyle_Native).IsValid()) << native;
		EXPECT_FALSE(VRefPtr<VFile>(new VFile(V(native), FilePathStyle_Native), true)->GetPath().IsValid()) << native;
	}
	EXPECT_FALSE(VFilePath(VString(), FilePathStyle_Posix).IsValid());
}

TEST_F(RelativePosixPath, WithoutAWorkingFolderARelativeTextNamesNothing)
{
	MakeFolder("gone");
	ASSERT_EQ(::chdir(Path("gone").c_str()), 0);
	ASSERT_EQ(::rmdir(Path("gone").c_str()), 0);
	const VString text(V((fToken + "-w").c_str()));
	EXPECT_FALSE(VFilePath(text, FilePathStyle_Posix).IsValid());
	{
		StErrorContextInstaller context;
		VRefPtr<VFile> file(new VFile(text, FilePathStyle_Posix), true);
		EXPECT_NE(file->Create(), VE_OK);
	}
	EXPECT_FALSE(Exists("/" + fToken + "-w"));
	::remove(("/" + fToken + "-w").c_str());
	// A full path is still a full path.
	EXPECT_EQ(PosixOf(VFilePath(Text(Path("work/")), FilePathStyle_Posix)), Path("work/"));
}

} // namespace
