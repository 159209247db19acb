// The updater's pieces in process: the swap's rename retries, backup names, the restart command
// line, the build record, the file-copy utilities and accent removal.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <thread>

#include "FileSystemOps.h"
#include "MacUtils.h"
#include "UpdaterFileCopy.h"
#include "UpdaterLog.h"
#include "UpdaterTestSupport.h"
#include "VBuildAppInfo.h"
#include "VErrorContext.h"
#include "VFileDesc.h"
#include "VFileError.h"
#include "VFileKind.h"
#include "VJSONImporter.h"
#include "VLocalizationManager.h"
#include "VTask.h"
#include "VUpdateEngine.h"
#include "../support/FileProcessEnvironment.h"
#include "../support/PlistLib.h"

using namespace plim;
using namespace updatertest;

namespace
{

// Runs pieces of the updater inside the test process: an engine is parsed from a command line or
// handed folders directly, one of its steps is called, and the outcome is read from its getters,
// the error context and the disk. The fixtures build on TempFolder and work below fRoot, while
// small helpers carry text and paths between std::string and the toolbox's types. The rename delay
// and the forced rename fault belong to the whole process, so the fixture that changes them puts
// them back. The property list tests load, copy, set, save and close a list, then look at the file
// again.
[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new plim::test::FileProcessEnvironment("UpdaterTests"));

// The length goes along with the bytes, so the text doesn't depend on a terminating null.
VString V(const std::string& inUTF8)
{
	VString text;
	text.FromBlock(inUTF8.data(), inUTF8.size(), VTC_UTF_8);
	return text;
}

// The bytes are copied into the result while the converter still lives, so the returned string
// doesn't depend on it.
std::string S(const VString& inText)
{
	StStringConverter<char> converted(inText, VTC_UTF_8);
	return std::string(converted.GetCPointer(), converted.GetSize());
}

VFilePath FilePath(const std::string& inPosix) { return VFilePath(V(inPosix), FilePathStyle_Posix); }

// A folder path comes out with a trailing slash and a file path without one; the expectations
// below rely on this to tell which kind a path is.
std::string Posix(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	return S(posix);
}

// Keeps the order of the context, so back() is the error thrown last: the updater's own, after
// that of the layer below it.
std::vector<VError> Codes(const StErrorContextInstaller& inContext)
{
	std::vector<VError> codes;
	for (const auto& error : inContext.GetContext()->GetErrors())
		codes.push_back(error->GetError());
	return codes;
}

// An engine parsed from a command line (program name first).
int Parse(VUpdateEngine& ioEngine, const std::vector<std::string>& inArguments)
{
	std::vector<VString> arguments{VString("Updater")};
	for (const std::string& a : inArguments)
		arguments.push_back(V(a));
	VCommandLineParser parser(arguments);
	// The tests take 0 as a successful parse.
	return ioEngine.DoParseCommandLine(parser);
}

// Two bundles of one name, 1.0 at the install place and 2.0 under new, so that data.txt tells
// which version stands where after a swap.
class UpdaterSwap : public TempFolder
{
protected:
	void SetUp() override
	{
		TempFolder::SetUp();
		// Saved because the delay is static: the 10 ms that keep these retries short would
		// otherwise carry over into later tests.
		fSavedDelay = VUpdateEngine::sRenameRetryDelay;
		VUpdateEngine::sRenameRetryDelay = 10;
		MakeApp(fRoot + "/Name.app", "1.0", fRoot + "/proof");
		MakeApp(fRoot + "/new/Name.app", "2.0", fRoot + "/proof");
	}
	void TearDown() override
	{
		// Clears a fault that the swap may not have used up, which could otherwise hit a rename of
		// a later test.
		SetRenameFaultOnce(0);
		VUpdateEngine::sRenameRetryDelay = fSavedDelay;
		TempFolder::TearDown();
	}

	// The out-of-date bundle and the install place are the same path, so the app is replaced where
	// it stands. A non-null result is the backup folder, which the caller releases.
	VFolder* Swap(VUpdateEngine& ioEngine)
	{
		VRefPtr<VFolder> outdated(new VFolder(FolderPath(fRoot + "/Name.app")), true);
		VRefPtr<VFolder> upToDate(new VFolder(FolderPath(fRoot + "/new/Name.app")), true);
		VRefPtr<VFolder> install(new VFolder(FolderPath(fRoot + "/Name.app")), true);
		return ioEngine._SwapApplications(*outdated, *upToDate, *install);
	}

	int32 fSavedDelay = 0;
};

TEST_F(UpdaterSwap, RenameThatFailsOnceSucceedsOnRetryWithoutErrors)
{
	VUpdateEngine engine;
	StErrorContextInstaller context(true, true);
	// Raised from the fixture's 10 ms so that the wait shows in the measured time. Only a lower
	// bound is checked, since a busy machine may take longer.
	VUpdateEngine::sRenameRetryDelay = 300;
	SetRenameFaultOnce(EBUSY);
	auto start = std::chrono::steady_clock::now();
	VFolder* backup = Swap(engine);
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "one retry, after its wait";
	ASSERT_NE(backup, nullptr);
	EXPECT_EQ(Posix(backup->GetPath()), fRoot + "/Name_old0001.app/");
	backup->Release();
	// The error of the first attempt must not stay behind once the retry succeeds.
	EXPECT_TRUE(Codes(context).empty());
	EXPECT_EQ(ReadFile(fRoot + "/Name.app/Contents/Resources/data.txt"), "resource of 2.0\n");
	EXPECT_EQ(ReadFile(fRoot + "/Name_old0001.app/Contents/Resources/data.txt"), "resource of 1.0\n");
}

TEST_F(UpdaterSwap, BackupThatCannotBeMadeLeavesEverythingInPlace)
{
	// An existing folder under every backup name is not needed: the rename fails each time
	// when a file takes the backup name.
	WriteFile(fRoot + "/Name_old0001.app", "not a folder");
	VUpdateEngine engine;
	StErrorContextInstaller context(true, true);
	EXPECT_EQ(Swap(engine), nullptr);
	std::vector<VError> codes = Codes(context);
	// Unlike a retry that succeeds, a backup that fails for good leaves its errors in the context,
	// here the same code four times.
	EXPECT_EQ(std::count(codes.begin(), codes.end(), VE_UPDATER_BACKUP_RENAME_FAILED), 4);
	EXPECT_EQ(ReadFile(fRoot + "/Name.app/Contents/Resources/data.txt"), "resource of 1.0\n");
	// The copy that was already in place went back out, and nothing of it is left.
	EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"Name.app", "Name_old0001.app", "new"}));
}

TEST(UpdaterNames, BackupNamesKeepTheExtension)
{
	// The process id keeps parallel runs apart, as this test has no TempFolder to give it a root
	// of its own.
	const std::string root = std::filesystem::temp_directory_path() / ("updater-names-" + std::to_string(::getpid()));
	// With these two names taken, Name.app and Plain must move on to 0002, while Other.app, whose
	// first name is free, gets 0001.
	std::filesystem::create_directories(root + "/Name_old0001.app");
	std::filesystem::create_directories(root + "/Plain_old0001");
	const VString suffix("old");
	const struct
	{
		std::string fIn;
		// Null means no suffix, and then no underscore either: Bare.app gives Bare0001.app.
		const VString* fSuffix;
		std::string fOut;
	} cases[] = {
	    {"Name.app", &suffix, "Name_old0002.app/"},
	    {"Other.app", &suffix, "Other_old0001.app/"},
	    {"Plain", &suffix, "Plain_old0002/"},
	    {"Bare.app", nullptr, "Bare0001.app/"},
	};
	for (const auto& c : cases)
	{
		VFilePath result;
		EXPECT_TRUE(VUpdateEngine::_ComputeTempFolderPath(FolderPath(root + "/" + c.fIn), result, c.fSuffix));
		EXPECT_EQ(Posix(result), root + "/" + c.fOut) << c.fIn;
	}
	std::filesystem::remove_all(root);
}

TEST(UpdaterCommandLineParse, FillsTheMembersAsFolderPaths)
{
	VUpdateEngine engine;
	ASSERT_EQ(Parse(engine, {"--pid=42", "--silent", "--install-path=/elsewhere", "--log-dir=/tmp/logs", "--caller-log=x",
	                         "--restart-params=/p/x.7Jlink", "--client-info=/c/info.json", "--restart-headless",
	                         "--outdated-app=/A/OLD.app", "/a/old.app", "/b/new.app/"}),
	          0);
	EXPECT_EQ(engine.GetPid(), 42);
	EXPECT_TRUE(engine.GetSilent());
	// A caller log with a value turns this on; the empty one given to the second engine below
	// leaves it off.
	EXPECT_TRUE(engine.GetReportToCaller());
	EXPECT_TRUE(engine.GetRestartHeadless());
	// The option wins over an equal positional (letter case ignored); paths become folders.
	EXPECT_EQ(Posix(engine.GetOutdatedAppPath()), "/A/OLD.app/");
	// The install path is that of the out-of-date bundle; the /elsewhere given as --install-path
	// doesn't change it.
	EXPECT_EQ(Posix(engine.GetInstallPath()), "/A/OLD.app/");
	// The positional /a/old.app is taken as a repeat of the option, which leaves /b/new.app/ as
	// the up-to-date bundle.
	EXPECT_EQ(Posix(engine.GetUpToDateAppPath()), "/b/new.app/");
	EXPECT_EQ(Posix(engine.GetLogFolderPath()), "/tmp/logs/");
	// The restart parameters and the client information name files, so they get no trailing slash.
	EXPECT_EQ(Posix(engine.GetRestartParamsPath()), "/p/x.7Jlink");
	EXPECT_EQ(Posix(engine.GetClientInfoPath()), "/c/info.json");

	VUpdateEngine plain;
	ASSERT_EQ(Parse(plain, {"--caller-log=", "/a/old.app", "/b/new.app"}), 0);
	EXPECT_FALSE(plain.GetReportToCaller());
	// Without --pid the value is -1, which can't be mistaken for the id of a process.
	EXPECT_EQ(plain.GetPid(), -1);
	EXPECT_TRUE(plain.GetClientInfoPath().IsEmpty());
	EXPECT_TRUE(plain.GetRestartParamsPath().IsEmpty());
}

// Relative option paths are taken from the working folder of the run, never from '/'.
TEST(UpdaterCommandLineParse, TakesRelativePathsFromTheWorkingFolder)
{
	// An array rather than a pointer to the literal, because mkdtemp writes the generated name
	// over the X's.
	char pattern[] = "/tmp/plim-updater-cwd-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	char real[PATH_MAX];
	// On macOS /tmp is a link to /private/tmp and getcwd gives the resolved path, so expectations
	// built on the unresolved name would not match.
	ASSERT_NE(::realpath(pattern, real), nullptr);
	const std::string root = real;
	char saved[PATH_MAX];
	ASSERT_NE(::getcwd(saved, sizeof(saved)), nullptr);
	ASSERT_EQ(::chdir(root.c_str()), 0);
	VUpdateEngine engine;
	// Covers both ways to give an option its value, as the next argument and after an equals sign.
	// The result is kept rather than asserted here, so that a failed parse can't skip the return
	// to the saved folder.
	const int parsed = Parse(engine, {"--log-dir", "logs", "--restart-params=p/x.7Jlink", "--client-info=./info.json",
	                                  "old.app", "../new.app"});
	// The working folder belongs to the whole process, so it is put back before any check on the
	// parse, and before the folder is removed.
	EXPECT_EQ(::chdir(saved), 0);
	EXPECT_EQ(parsed, 0);
	EXPECT_EQ(Posix(engine.GetLogFolderPath()), root + "/logs/");
	EXPECT_EQ(Posix(engine.GetRestartParamsPath()), root + "/p/x.7Jlink");
	EXPECT_EQ(Posix(engine.GetClientInfoPath()), root + "/info.json");
	EXPECT_EQ(Posix(engine.GetOutdatedAppPath()), root + "/old.app/");
	// The parent is root cut at its last slash: for /private/tmp/x the argument ../new.app gives
	// /private/tmp/new.app/.
	EXPECT_EQ(Posix(engine.GetUpToDateAppPath()), root.substr(0, root.rfind('/')) + "/new.app/");
	std::filesystem::remove_all(root);
}

TEST(UpdaterCommandLineParse, RestartCommandLineQuotesEveryPath)
{
	// The open command passes on to the app what follows --args, so that word appears only when
	// there is something to pass, and the parameter file comes before --headless. Inside the
	// double quotes a quote or a backslash gets a backslash in front, while the apostrophe stays
	// as it is: it's "q"\x becomes it's \"q\"\\x.
	const struct
	{
		std::vector<std::string> fOptions;
		std::string fExpected;
	} cases[] = {
	    {{}, "open -a \"/a/My App.app/\""},
	    {{"--restart-headless"}, "open -a \"/a/My App.app/\" --args --headless"},
	    {{"--restart-params=/p/it's \"q\"\\x"}, "open -a \"/a/My App.app/\" --args \"/p/it's \\\"q\\\"\\\\x\""},
	    {{"--restart-params=/p/l", "--restart-headless"}, "open -a \"/a/My App.app/\" --args \"/p/l\" --headless"},
	};
	for (const auto& c : cases)
	{
		VUpdateEngine engine;
		std::vector<std::string> arguments = c.fOptions;
		arguments.push_back("/a/My App.app");
		arguments.push_back("/b/new.app");
		ASSERT_EQ(Parse(engine, arguments), 0);
		EXPECT_EQ(S(engine._BuildRestartCommandLine(engine.GetInstallPath())), c.fExpected);
	}
}

TEST(UpdaterBuildInfo, ReadsOnlyStringProperties)
{
	// The number 12 and the null are not strings: they are left out rather than converted, and the
	// read still answers VE_OK.
	const char* json = "{\"BuildName\":\"App\",\"BuildInfoVersion\":12,\"BuildCopyright\":\"(c)\","
	                   "\"BuildLegalTRADEMARKS\":\"TM\",\"Icon\":\"i.png\",\"IconFolder\":\"icons\",\"BuildComment\":null}";
	VJSONValue value;
	ASSERT_EQ(VJSONImporter::ParseString(V(json), value), VE_OK);
	VBuildAppInfo info;
	EXPECT_EQ(info.FromJSON(*value.GetObject()), VE_OK);
	EXPECT_EQ(S(info.GetField(1)), "App");
	EXPECT_EQ(S(info.GetField(11)), "");
	EXPECT_EQ(S(info.GetField(12)), "(c)");
	EXPECT_EQ(S(info.GetField(13)), "");
	EXPECT_EQ(S(info.GetField(15)), "TM");
	EXPECT_EQ(S(info.GetField(21)), "i.png");
	EXPECT_EQ(S(info.GetField(22)), "icons");
	// Nothing in this JSON fills these indexes, and asking for them gives an empty text.
	for (int unused : {2, 10, 23, 31})
		EXPECT_TRUE(info.GetField(unused).IsEmpty());

	// A second read of an empty object empties what the first one filled.
	ASSERT_EQ(VJSONImporter::ParseString(V("{}"), value), VE_OK);
	EXPECT_EQ(info.FromJSON(*value.GetObject()), VE_OK);
	EXPECT_TRUE(info.GetField(1).IsEmpty());
}

// Adds nothing to TempFolder: it gives each test its own fRoot, which the property list tests
// further down use as well.
class UpdaterFileCopy : public TempFolder
{
};

TEST_F(UpdaterFileCopy, CopyCreatesTheFolderAndReportsFailuresWithPaths)
{
	WriteFile(fRoot + "/src.txt", "data");
	StErrorContextInstaller context(true, true);
	// Neither a nor b exists yet, so the copy has to make the whole chain of folders above the
	// file.
	EXPECT_EQ(RobustCopyFile(FilePath(fRoot + "/src.txt"), FilePath(fRoot + "/a/b/file.txt"), 0), VE_OK);
	EXPECT_EQ(ReadFile(fRoot + "/a/b/file.txt"), "data");
	EXPECT_TRUE(Codes(context).empty());

	// The folder a exists since the first copy, which leaves the missing source as the only reason
	// to fail.
	EXPECT_EQ(RobustCopyFile(FilePath(fRoot + "/missing.txt"), FilePath(fRoot + "/a/c.txt"), 0), VE_UPDATER_FILE_COPY_FAILED);
	std::vector<VError> codes = Codes(context);
	// An assertion, because back() on an empty vector is undefined.
	ASSERT_GE(codes.size(), 2u) << "the file layer's error and the updater's";
	EXPECT_EQ(codes.back(), VE_UPDATER_FILE_COPY_FAILED);

	// A new context, so that the last error read below can't be the file copy's, still held by the
	// outer one.
	StErrorContextInstaller folders(true, true);
	EXPECT_FALSE(RobustCopyFolderContent(FolderPath(fRoot + "/none"), FolderPath(fRoot + "/out"), 0));
	EXPECT_EQ(Codes(folders).back(), MakeKernelError(650));
	// Only what is inside a gets copied: its subfolder b lands directly in out/deep, with no a in
	// between.
	EXPECT_TRUE(RobustCopyFolderContent(FolderPath(fRoot + "/a"), FolderPath(fRoot + "/out/deep"), 0));
	EXPECT_EQ(ReadFile(fRoot + "/out/deep/b/file.txt"), "data");
}

TEST_F(UpdaterFileCopy, FindFileByExtLooksAtTheFolderItselfOnly)
{
	WriteFile(fRoot + "/one/data.xml", "x");
	WriteFile(fRoot + "/two/sub/inner.xml", "x");
	VFilePath found;
	// The extension is compared without regard to letter case, so XML finds data.xml.
	EXPECT_EQ(FindFileByExt(FolderPath(fRoot + "/one"), VString("XML"), found), VE_OK);
	EXPECT_EQ(Posix(found), fRoot + "/one/data.xml");
	EXPECT_EQ(FindFileByExt(FolderPath(fRoot + "/two"), VString("xml"), found), MakeKernelError(600));
	// The variable still held one/data.xml from the search before, so this shows that a search
	// without a match clears its result.
	EXPECT_TRUE(found.IsEmpty());
	VFilePath unchanged = FilePath(fRoot + "/keep.txt");
	// A file given in place of the folder is refused with the result left untouched, unlike a
	// search that finds nothing.
	EXPECT_EQ(FindFileByExt(FilePath(fRoot + "/one/data.xml"), VString("xml"), unchanged), MakeKernelError(3));
	EXPECT_EQ(Posix(unchanged), fRoot + "/keep.txt");
}

TEST(UpdaterMacUtils, AccentsAreRemovedUnitByUnit)
{
	VString out;
	MacUtils::GetNameWithoutAccent(V("Éléphant ç ñ"), out);
	// Letter case and spaces are kept: É gives E, é gives e.
	EXPECT_EQ(S(out), "Elephant c n");
}

TEST_F(UpdaterFileCopy, ReadingAPropertyListNeverWritesOne)
{
	std::filesystem::create_directories(fRoot + "/B.app/Contents");
	VRefPtr<VFolder> bundle(new VFolder(FolderPath(fRoot + "/B.app")), true);
	EXPECT_EQ(MacUtils::LoadInfoPlist(*bundle), nullptr);
	EXPECT_EQ(MacUtils::LoadInfoPlist(FilePath(fRoot + "/B.app/Contents/info.plist")), nullptr);
	// A load that made a default file for the missing one would show up here.
	EXPECT_TRUE(ListFolder(fRoot + "/B.app/Contents").empty());

	MakeApp(fRoot + "/C.app", "1.0", fRoot + "/proof", "exe");
	VRefPtr<VFolder> other(new VFolder(FolderPath(fRoot + "/C.app")), true);
	const void* list = MacUtils::LoadInfoPlist(*other);
	VString value;
	MacUtils::GetKeyValueFromBundle(list, VString("CFBundleExecutable"), value);
	EXPECT_EQ(S(value), "exe");
	// The variable holds exe from the call before, so an empty value shows that a missing key
	// clears it.
	MacUtils::GetKeyValueFromBundle(list, VString("Missing"), value);
	EXPECT_TRUE(value.IsEmpty());
	MacUtils::CloseInfoPList(list);
}

} // namespace

namespace
{

TEST_F(UpdaterFileCopy, SavedPropertyListChangesOnlyTheKeysSet)
{
	const std::string contents = fRoot + "/C.app/Contents";
	std::filesystem::create_directories(contents);
	// The entries cover types besides strings, which the save must carry over. Mode 0600 differs
	// from the usual default, so a save that put a new file with default rights in place would be
	// noticed.
	WriteFile(contents + "/Info.plist",
	          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
	          "<key>CFBundleExecutable</key><string>exe</string>"
	          "<key>CFBundleShortVersionString</key><string>1.0</string>"
	          "<key>LSUIElement</key><true/><key>Count</key><integer>7</integer>"
	          "<key>Types</key><array><dict><key>Name</key><string>doc</string></dict></array>"
	          "</dict></plist>",
	          0600);
	VRefPtr<VFolder> bundle(new VFolder(FolderPath(fRoot + "/C.app")), true);
	const void* loaded = MacUtils::LoadInfoPlist(*bundle);
	ASSERT_NE(loaded, nullptr);
	void* list = MacUtils::CopyMutableInfoPlist(loaded);
	// The loaded list is closed before the copy is changed, so the copy must not depend on it.
	// Each of the two is closed on its own.
	MacUtils::CloseInfoPList(loaded);
	// Values longer than any fixed buffer, and texts that need escaping in XML, stay whole.
	const std::string longValue(1500, 'v');
	MacUtils::SetKeyValueFromBundle(list, VString("CFBundleShortVersionString"), V("2.0 \"<&>\" é"));
	// Here the key is plain char text, and in the next call the value is an integer: the other
	// forms of the setter.
	MacUtils::SetKeyValueFromBundle(list, "NSHumanReadableCopyright", V(longValue));
	MacUtils::SetKeyValueFromBundle(list, VString("BuildNumber"), -42);
	MacUtils::SaveInfoPlist(*bundle, list);
	MacUtils::CloseInfoPList(list);

	// The existing file is replaced in place: its name and mode kept, no temporary file left.
	EXPECT_EQ(ListFolder(contents), std::vector<std::string>{"Info.plist"});
	struct stat status;
	ASSERT_EQ(::stat((contents + "/Info.plist").c_str(), &status), 0);
	// The mask drops the file type bits, which st_mode holds together with the permissions.
	EXPECT_EQ(status.st_mode & 0777, 0600u);
	// The untouched entries are looked for in the raw XML because the getter answers with text
	// alone and would not show their types.
	const std::string xml = ReadFile(contents + "/Info.plist");
	EXPECT_NE(xml.find("<true/>"), std::string::npos) << xml;
	EXPECT_NE(xml.find("<integer>7</integer>"), std::string::npos) << xml;
	EXPECT_NE(xml.find("<string>doc</string>"), std::string::npos) << xml;

	const void* reread = MacUtils::LoadInfoPlist(*bundle);
	ASSERT_NE(reread, nullptr);
	// Count, an integer in the file, reads as empty, while the -42 set above comes back as text:
	// the integer form of the setter stores its number as a string.
	const struct
	{
		const char* fKey;
		std::string fValue;
	} expected[] = {{"CFBundleExecutable", "exe"},
	                {"CFBundleShortVersionString", "2.0 \"<&>\" é"},
	                {"NSHumanReadableCopyright", longValue},
	                {"BuildNumber", "-42"},
	                {"Count", ""}};
	for (const auto& e : expected)
	{
		VString value;
		MacUtils::GetKeyValueFromBundle(reread, VString(e.fKey), value);
		EXPECT_EQ(S(value), e.fValue) << e.fKey;
	}
	MacUtils::CloseInfoPList(reread);
}

TEST_F(UpdaterFileCopy, SavingWritesInfoPlistOnlyInsideAnExistingContentsFolder)
{
	std::filesystem::create_directories(fRoot + "/New.app/Contents");
	std::filesystem::create_directories(fRoot + "/Bare.app");
	// Copying null gives an empty list that can be filled, for a bundle without a property list.
	void* list = MacUtils::CopyMutableInfoPlist(nullptr);
	MacUtils::SetKeyValueFromBundle(list, VString("CFBundleExecutable"), VString("exe"));
	VRefPtr<VFolder> fresh(new VFolder(FolderPath(fRoot + "/New.app")), true);
	MacUtils::SaveInfoPlist(*fresh, list);
	// With no file there yet, the save makes one named info.plist in small letters, whereas an
	// existing Info.plist keeps its name. The listing shows the exact name even on a disk that
	// ignores letter case.
	EXPECT_EQ(ListFolder(fRoot + "/New.app/Contents"), std::vector<std::string>{"info.plist"});
	const void* reread = MacUtils::LoadInfoPlist(*fresh);
	VString value;
	MacUtils::GetKeyValueFromBundle(reread, VString("CFBundleExecutable"), value);
	EXPECT_EQ(S(value), "exe");
	MacUtils::CloseInfoPList(reread);

	// The failure to write is ignored and creates nothing.
	VRefPtr<VFolder> bare(new VFolder(FolderPath(fRoot + "/Bare.app")), true);
	// The list saved once is saved again as it is: a save doesn't use it up, and it stays the
	// caller's to close.
	MacUtils::SaveInfoPlist(*bare, list);
	EXPECT_TRUE(ListFolder(fRoot + "/Bare.app").empty());
	MacUtils::CloseInfoPList(list);
}

TEST_F(UpdaterFileCopy, CustomisedPropertyListReadsBackInAnotherReader)
{
	// A lone CR, a CR LF and a negative zero, changed by nothing, come back from the saved file
	// as they were in python's plistlib too.
	const std::string contents = fRoot + "/C.app/Contents";
	std::filesystem::create_directories(contents);
	// The CRs are written as character references because an XML parser turns a literal CR, or CR
	// LF, into one LF. If the save wrote them raw, Lines would read back as a, b and c with a
	// single LF between them.
	WriteFile(contents + "/Info.plist",
	          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
	          "<key>CFBundleExecutable</key><string>exe</string>"
	          "<key>Lines</key><string>a&#13;b&#13;\nc</string><key>Zero</key><real>-0.0</real>"
	          "</dict></plist>");
	VRefPtr<VFolder> bundle(new VFolder(FolderPath(fRoot + "/C.app")), true);
	const void* loaded = MacUtils::LoadInfoPlist(*bundle);
	ASSERT_NE(loaded, nullptr);
	void* list = MacUtils::CopyMutableInfoPlist(loaded);
	MacUtils::CloseInfoPList(loaded);
	// A CR in a value set by the program needs the same escaping as one that came from the file.
	MacUtils::SetKeyValueFromBundle(list, VString("CFBundleShortVersionString"), V("2.0\r"));
	MacUtils::SaveInfoPlist(*bundle, list);
	MacUtils::CloseInfoPList(list);
	// The expected text is Python's printed form of the dictionary, so the doubled backslashes
	// stand for its own escapes. The key that was added follows those already in the list.
	EXPECT_EQ(plim::test::PlistLibReads(contents + "/Info.plist"),
	          "{'CFBundleExecutable': 'exe', 'Lines': 'a\\rb\\r\\nc', 'Zero': -0.0, 'CFBundleShortVersionString': '2.0\\r'}")
	    << ReadFile(contents + "/Info.plist");
}

TEST_F(UpdaterFileCopy, PropertyListXMLCannotCarryLeavesTheOldFileWhole)
{
	// The list read holds a control (from a character reference): its copy keeps every value,
	// and its save writes nothing, so the file stays as it was.
	const std::string contents = fRoot + "/C.app/Contents";
	std::filesystem::create_directories(contents);
	// XML 1.0 doesn't allow character 7 even as a reference, but the load accepts it, so such a
	// value can reach a save.
	const std::string old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
	                        "<key>CFBundleExecutable</key><string>exe</string>"
	                        "<key>Bell</key><string>ring&#7;</string></dict></plist>";
	WriteFile(contents + "/Info.plist", old);
	VRefPtr<VFolder> bundle(new VFolder(FolderPath(fRoot + "/C.app")), true);
	const void* loaded = MacUtils::LoadInfoPlist(*bundle);
	ASSERT_NE(loaded, nullptr);
	void* list = MacUtils::CopyMutableInfoPlist(loaded);
	MacUtils::CloseInfoPList(loaded);
	VString value;
	MacUtils::GetKeyValueFromBundle(list, VString("CFBundleExecutable"), value);
	EXPECT_EQ(S(value), "exe");
	MacUtils::GetKeyValueFromBundle(list, VString("Bell"), value);
	EXPECT_EQ(S(value), "ring\x07");
	// A save is all or nothing: this valid change, made beside the value XML can't hold, must not
	// reach the file either.
	MacUtils::SetKeyValueFromBundle(list, VString("CFBundleShortVersionString"), VString("2.0"));
	MacUtils::SaveInfoPlist(*bundle, list);
	EXPECT_EQ(ReadFile(contents + "/Info.plist"), old);
	// No temporary file is left by the refused save.
	EXPECT_EQ(ListFolder(contents), std::vector<std::string>{"Info.plist"});

	// Nor does a value set with such a control reach a file.
	MacUtils::SetKeyValueFromBundle(list, VString("Bell"), V("\x1b[0m"));
	MacUtils::SaveInfoPlist(*bundle, list);
	EXPECT_EQ(ReadFile(contents + "/Info.plist"), old);
	MacUtils::CloseInfoPList(list);
}

} // namespace

namespace
{

TEST(UpdaterLocaliser, ServesTheErrorComponentsWhileTheEngineLives)
{
	const uint32 kComponents[] = {FourCC("plim"), FourCC("xmlc"), FourCC("QX40"), FourCC("UP7J")};
	{
		// The inner block ends the engine's life before the checks that follow it.
		VUpdateEngine engine;
		ASSERT_TRUE(engine._InitLocalizationManager());
		// The concrete class is needed to insert a text for the test below.
		auto* localizer = dynamic_cast<VLocalizationManager*>(engine.GetLocalizer());
		ASSERT_NE(localizer, nullptr);
		EXPECT_EQ(VErrorProcessLink::GetLocalizer(), localizer);
		for (uint32 component : kComponents)
			EXPECT_EQ(VErrorBase::GetLocalizer(component), localizer) << component;
		// An error of the updater is described by the localiser's text, its parameters filled.
		localizer->_InsertDotStringsKeyAndString(VString("ERR_UP7J_14"), VString("Nested: {path}"), true);
		StErrorContextInstaller context(true, true);
		ThrowErrorWithPath(VE_UPDATER_NESTED_BUNDLES, FolderPath("/a/b.app"));
		ASSERT_EQ(context.GetContext()->GetErrors().size(), 1u);
		VString description;
		context.GetContext()->GetErrors().back()->GetErrorDescription(description);
		// Finding the prefix at position 0 is a test for how the text starts; what the path
		// parameter reads as is not compared.
		EXPECT_EQ(S(description).rfind("Nested: ", 0), 0u) << S(description);
		context.Flush();
	}
	// Gone with the engine: nothing is left pointing at the released localiser.
	for (uint32 component : kComponents)
		EXPECT_EQ(VErrorBase::GetLocalizer(component), nullptr) << component;
	EXPECT_EQ(VErrorProcessLink::GetLocalizer(), nullptr);
}

} // namespace

namespace
{

// The update's steps answer their failure from what their own calls return: on a plain thread,
// where an error context keeps nothing, with the same code as on the main task.
class UpdaterStepResult : public TempFolder
{
protected:
	void SetUp() override
	{
		TempFolder::SetUp();
		// No folder can be made below a plain file, whatever rights the user has, so the log
		// folder fails on any machine.
		WriteFile(fRoot + "/plain", "x");
		MakeApp(fRoot + "/Name.app", "1.0", fRoot + "/proof");
		MakeApp(fRoot + "/new/Name.app", "2.0", fRoot + "/proof");
		// A link where the customisation writes its server file.
		std::filesystem::create_directories(fRoot + "/elsewhere");
		// The target is a real folder, so following the link would work and leave something in
		// elsewhere, which the test checks to be empty after each step.
		std::filesystem::create_directory_symlink(fRoot + "/elsewhere", fRoot + "/new/Name.app/Contents/Database");
		// Readable client information, so that the customisation gets past reading it and fails at
		// the link instead.
		WriteFile(fRoot + "/client.json", R"({"ServerPlatform":"mac","BuildIPAdress":"host"})");
	}
};

TEST_F(UpdaterStepResult, SameCodeOnTheMainTaskAndOnAPlainThread)
{
	const std::string newApp = fRoot + "/new/Name.app";
	const struct
	{
		const char* fName;
		std::vector<std::string> fArguments; // before the two bundles
		const char* fOutdated;
		VError fCode;
		// Called on an engine whose command line is already parsed. Some of the lambdas hold
		// newApp by reference, which is fine as it outlives the loop.
		std::function<VError(VUpdateEngine&)> fStep;
	} steps[] = {
	    {"log folder below a plain file", {"--log-dir=" + fRoot + "/plain/logs"}, "/Name.app", VE_FOLDER_CANNOT_CREATE,
	     [](VUpdateEngine& ioEngine) { return ioEngine._InitLog(); }},
	    {"missing client information", {"--client-info=" + fRoot + "/missing.json"}, "/Name.app",
	     VE_UPDATER_BAD_CLIENT_INFO,
	     [&](VUpdateEngine& ioEngine) { return ioEngine._FinishClientCustomization(FolderPath(newApp)); }},
	    {"customisation through a link", {"--client-info=" + fRoot + "/client.json"}, "/Name.app", VE_FOLDER_CANNOT_CREATE,
	     [&](VUpdateEngine& ioEngine) { return ioEngine._FinishClientCustomization(FolderPath(newApp)); }},
	    {"missing out-of-date bundle", {}, "/Gone.app", VE_UPDATER_OUTDATED_APP_NOT_FOUND,
	     [](VUpdateEngine& ioEngine) { return ioEngine._ApplyUpdate(); }},
	};
	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.fName);
		std::vector<std::string> arguments = step.fArguments;
		arguments.push_back(fRoot + step.fOutdated);
		arguments.push_back(newApp);
		VError onMainTask = VE_OK, onThread = VE_OK;
		{
			VUpdateEngine engine;
			ASSERT_EQ(Parse(engine, arguments), 0);
			StErrorContextInstaller context(false, true);
			onMainTask = step.fStep(engine);
		}
		{
			// A new engine, so that nothing left by the run on the main task can affect this one.
			VUpdateEngine engine;
			ASSERT_EQ(Parse(engine, arguments), 0);
			std::thread thread([&] {
				// If the thread did have a task, the step would not run, onThread would stay VE_OK
				// and the comparison below would fail: the test can't pass without a plain thread.
				if (VTask::GetCurrent() == nullptr)
					onThread = step.fStep(engine);
			});
			// Joined before the engine goes out of scope, and before onThread is read.
			thread.join();
		}
		EXPECT_EQ(onMainTask, step.fCode);
		EXPECT_EQ(onThread, step.fCode);
		EXPECT_TRUE(std::filesystem::is_empty(fRoot + "/elsewhere"));
	}
}

} // namespace

// A toolbox file error for which the updater has no text of its own reads as the toolbox's
// English text, which names the item by its POSIX path: the updater's readable copy of the
// error keeps that, as it turns the path parameters of its own texts into POSIX paths.
TEST(UpdaterReadableText, AToolboxFileErrorWithoutAnUpdaterTextNamesItsFileAsAPosixPath)
{
	const VFilePath path(VString("/tmp/some folder/Sample.app/Contents/server.xml"), FilePathStyle_Posix);
	// Reference counted, so it is released rather than deleted, once its description has been
	// copied to text.
	VFileError* error = new VFileError(path, VE_FILE_CANNOT_WRITE);
	const std::string text = ToUTF8(ReadableDescription(*error));
	error->Release();
	// The quotes are part of the search, so the path must stand between them whole, with nothing
	// before or after it.
	EXPECT_NE(text.find("\"/tmp/some folder/Sample.app/Contents/server.xml\""), std::string::npos) << text;
	// A volume name would be the sign of a path in the old colon-separated style.
	EXPECT_EQ(text.find("Macintosh HD"), std::string::npos) << text;
}
