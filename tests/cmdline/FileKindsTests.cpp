// The path, file and folder option kinds on a real folder tree: resolution to absolute paths,
// folder paths ending with the separator, links followed, and refusals of what does not exist
// or is of the other kind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "VCommandLineParser.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;
using namespace plim::Extension::CommandLineParser;

namespace {

// A temporary tree: file.txt, sub/, link.txt -> file.txt, dangling -> missing.
class FileKinds : public ::testing::Test
{
protected:
	// Builds the tree and remembers the working folder, which belongs to the whole process and
	// which a test may change.
	void SetUp() override
	{
		// mkdtemp writes the final name over the X characters, so this has to be a writable array
		// and not a pointer to a literal.
		char pattern[] = "/tmp/plim-cmdline-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(pattern));
		// The temporary folder may itself be reached through a link. The expected paths are built
		// from fRoot, so it must already be resolved. realpath allocates the result, which is
		// released with free.
		char* resolved = realpath(pattern, nullptr);
		fRoot = resolved;
		std::free(resolved);
		std::ofstream(fRoot + "/file.txt") << "x";
		ASSERT_EQ(0, mkdir((fRoot + "/sub").c_str(), 0755));
		// The target is relative, so it is looked up from the folder holding the link and not from
		// the working folder.
		ASSERT_EQ(0, symlink("file.txt", (fRoot + "/link.txt").c_str()));
		// symlink does not check its target, so a link to nothing can be created.
		ASSERT_EQ(0, symlink("missing", (fRoot + "/dangling").c_str()));
		char* cwd = getcwd(nullptr, 0);
		fSavedFolder = cwd;
		std::free(cwd);
	}
	void TearDown() override
	{
		// The working folder is restored before the tree goes. rmdir removes only empty folders,
		// hence files and links first, then sub, then the root; unlink removes a link itself, not
		// its target.
		EXPECT_EQ(0, chdir(fSavedFolder.c_str()));
		for (const char* name : {"/file.txt", "/link.txt", "/dangling"})
			unlink((fRoot + name).c_str());
		rmdir((fRoot + "/sub").c_str());
		rmdir(fRoot.c_str());
	}

	VString Path(const std::string& inRelative) const { return VString((fRoot + inRelative).c_str()); }

	std::string fRoot;
	std::string fSavedFolder;
	// Must stay declared before fParser: members are initialised in this order, and the parser is
	// built from this list.
	std::vector<VString> fArguments{VString("p")};
	VCommandLineParser fParser{fArguments};
};

std::string PosixPath(const VFilePath& inPath)
{
	VString text;
	inPath.GetPosixPath(text);
	return UTF8(text);
}

TEST_F(FileKinds, PathKindResolvesWhatExistsAndKeepsTheRest)
{
	// The relative rows below are resolved against the working folder, so it has to be the root of
	// the tree.
	ASSERT_EQ(0, chdir(fRoot.c_str()));
	struct Case
	{
		std::string fText;
		bool fResolved;
		std::string fPath;
	};
	// An existing folder gains the final separator and a link gives way to its target. A path that
	// does not exist is still made absolute with its "." and ".." removed, and ends with a
	// separator only if the text did: "./missing/" keeps it, "sub/../missing" gets none.
	const Case cases[] = {
		{fRoot + "/sub", true, fRoot + "/sub/"},
		{fRoot + "/sub/../file.txt", true, fRoot + "/file.txt"},
		{"sub", true, fRoot + "/sub/"},
		{"link.txt", true, fRoot + "/file.txt"},
		{"/", true, "/"},
		{fRoot + "/missing/x.txt", false, fRoot + "/missing/x.txt"},
		// A relative text that names nothing yet is still taken from the working folder.
		{"missing/x.txt", false, fRoot + "/missing/x.txt"},
		{"./missing/", false, fRoot + "/missing/"},
		{"sub/../missing", false, fRoot + "/missing"},
	};
	for (const Case& c : cases)
	{
		VFilePath path;
		EXPECT_EQ(c.fResolved, NormalizePathAccordingToFileSystem(VString(c.fText.c_str()), path)) << c.fText;
		EXPECT_EQ(c.fPath, PosixPath(path)) << c.fText;
		// The path option accepts every row, also those that did not resolve, since it may name
		// something yet to be created.
		EXPECT_TRUE(Argument<VFilePath>::Append(fParser, path, VString(c.fText.c_str())));
		EXPECT_EQ(c.fPath, PosixPath(path)) << c.fText;
	}
	// Starts with a valid path to show that an empty text clears it.
	VFilePath path(VString("/tmp/"), FilePathStyle_Posix);
	EXPECT_FALSE(NormalizePathAccordingToFileSystem(VString(), path));
	EXPECT_FALSE(path.IsValid());
}

TEST_F(FileKinds, FileKindTakesOnlyExistingFiles)
{
	struct Case
	{
		const char* fRelative;
		const char* fFile;  // null: refused
	};
	const Case cases[] = {
		{"/file.txt", "/file.txt"}, {"/link.txt", "/file.txt"}, {"/sub", nullptr}, {"/missing", nullptr}, {"/dangling", nullptr},
	};
	for (const Case& c : cases)
	{
		// Starts with a file already set, so a refusal has to reset the pointer, not merely leave
		// it untouched.
		VRefPtr<VFile> file(new VFile(VFilePath(Path("/sub/"), FilePathStyle_Posix)), true);
		bool accepted = Argument<VRefPtr<VFile>>::Append(fParser, file, Path(c.fRelative));
		EXPECT_EQ(c.fFile != nullptr, accepted) << c.fRelative;
		if (c.fFile == nullptr)
		{
			EXPECT_FALSE(file) << c.fRelative;
			continue;
		}
		ASSERT_TRUE(file);
		EXPECT_TRUE(file->Exists());
		EXPECT_EQ(fRoot + c.fFile, PosixPath(file->GetPath()));
	}
}

TEST_F(FileKinds, FolderKindTakesOnlyExistingFolders)
{
	VRefPtr<VFolder> folder;
	EXPECT_TRUE(Argument<VRefPtr<VFolder>>::Append(fParser, folder, Path("/sub")));
	ASSERT_TRUE(folder);
	EXPECT_TRUE(folder->Exists());
	EXPECT_EQ(fRoot + "/sub/", PosixPath(folder->GetPath()));
	for (const char* refused : {"/file.txt", "/missing", ""})
	{
		VRefPtr<VFolder> previous(folder);
		// Path("") would be the root of the tree, which exists and would be accepted; the empty
		// text therefore needs its own value.
		EXPECT_FALSE(Argument<VRefPtr<VFolder>>::Append(fParser, folder, *refused ? Path(refused) : VString())) << refused;
		EXPECT_FALSE(folder) << refused;
		// Put back so that each refusal starts from a folder that is set.
		folder = previous;
	}
}

TEST_F(FileKinds, FileAndFolderOptionsReportRefusedValues)
{
	VRefPtr<VFile> input;
	VRefPtr<VFolder> output;
	VFilePath log;
	std::string missing = fRoot + "/missing";
	// Covers both ways of giving a value: attached with "=" for log and output, and as the next
	// argument for input. The bad value comes last, so the earlier two are already stored when it
	// is refused.
	std::vector<VString> arguments{VString("p"), VString(("--log=" + missing).c_str()), VString(("--output=" + fRoot + "/sub").c_str()),
								   VString("--input"), Path("/sub")};
	VCommandLineParser parser(arguments);
	parser.AddOption(input, VString("input"), VString("Input file"));
	parser.AddOption(output, VString("output"), VString("Output folder"));
	parser.AddOption(log, VString("log"), VString("Log path"));
	testing::internal::CaptureStderr();
	EXPECT_EQ(1, parser.Parse());
	EXPECT_EQ("invalid value for argument '--input' got \"" + fRoot + "/sub\" expected an existing file\n",
			  testing::internal::GetCapturedStderr());
	// The same missing path that a file option would refuse is fine for a path option.
	EXPECT_EQ(missing, PosixPath(log));
	ASSERT_TRUE(output);
	EXPECT_FALSE(input);
}

}  // namespace
