// Loadable libraries on a real shared object (tests/libraries/fixture), as a plain file, inside
// an application bundle and inside a framework whose links a copy turned into plain files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VError.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VFolder.h"
#include "VLibrary.h"
#include "VTask.h"
#include "VTextConverter.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

// Brings up what the library tests rely on, once for the whole run: the task manager first, then
// the error link on top of it. TearDown undoes the two in reverse order, so the link is gone
// before the task manager it was attached after.
class LibraryEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString("LibraryTests"));
	}
	void TearDown() override
	{
		VErrorProcessLink::Detach();
		VTaskMgr::DeInit();
	}
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The initializer runs
// before main, which registers it ahead of the first test.
[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// A path from std::filesystem carries no trailing separator, so inFolder adds the one that makes a
// VFilePath name a folder. Bundles and frameworks are passed with true, plain shared objects
// without it.
VFilePath PosixPath(const fs::path& inPath, bool inFolder = false)
{
	std::string text = inPath.string();
	if (inFolder)
		text += "/";
	return VFilePath(VString(text.c_str()), FilePathStyle_Posix);
}

// Gives -1 when the symbol does not resolve, so a failed lookup shows as a wrong answer against
// the expected 42 instead of a call through null.
int Answer(VLibrary& ioLibrary)
{
	auto function = reinterpret_cast<int (*)()>(ioLibrary.GetProcAddress(VString("PlimTestAnswer")));
	return function != nullptr ? function() : -1;
}

class Libraries : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp writes the chosen name over the X characters, so this has to be a writable array
		// and not a pointer to a literal.
		char pattern[] = "/tmp/plim-libraries-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fDir = pattern;
	}
	void TearDown() override { fs::remove_all(fDir); }
	// Creates the missing parent folders first, since ofstream makes none, and replaces what the
	// file held before.
	void Write(const fs::path& inPath, const std::string& inText)
	{
		fs::create_directories(inPath.parent_path());
		std::ofstream(inPath, std::ios::binary) << inText;
	}
	fs::path fDir;
};

TEST_F(Libraries, SharedObjectLoadsOnceResolvesAndUnloads)
{
	const fs::path copy = fDir / "libanswer.so";
	// Works on a copy, so the chmod below does not touch the built fixture.
	fs::copy_file(PLIM_TEST_LIBRARY, copy);
	::chmod(copy.c_str(), 0600);
	VLibrary* library = new VLibrary(PosixPath(copy));
	EXPECT_EQ(library->GetProcAddress(VString("PlimTestAnswer")), nullptr);
	ASSERT_TRUE(library->Load());
	EXPECT_TRUE(library->Load());
	EXPECT_EQ(Answer(*library), 42);
	EXPECT_EQ(library->GetProcAddress(VString("NoSuchFunction")), nullptr);
	// Not a bundle: no folders.
	EXPECT_EQ(library->RetainFolder(kBundleFolder), nullptr);
	EXPECT_EQ(library->RetainExecutableFile(), nullptr);
	// Its permission bits are never widened.
	struct stat status;
	ASSERT_EQ(::stat(copy.c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0600u);
	// One Unload is enough after two successful Loads: the second did not add a load to be undone.
	library->Unload();
	EXPECT_EQ(library->GetProcAddress(VString("PlimTestAnswer")), nullptr);
	// No file of this spelling was created; the match comes from comparing names without regard to
	// case.
	EXPECT_TRUE(library->IsSameFile(PosixPath(fDir / "LIBANSWER.so")));
	EXPECT_FALSE(library->IsSameFile(PosixPath(fDir / "other.so")));
	library->Release();
}

// Whether the loader has the file mapped, asked without loading it.
bool IsMapped(const fs::path& inPath)
{
	// RTLD_NOLOAD yields a handle only for an object already mapped, but that handle still counts
	// as a reference. Without the dlclose, asking would itself keep the library mapped and the
	// later checks would be wrong.
	void* handle = ::dlopen(inPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (handle != nullptr)
		::dlclose(handle);
	return handle != nullptr;
}

// A library kept mapped stays so past Unload and its last reference; loaded again, it is the
// same code. Without that, its last reference unmaps it.
TEST_F(Libraries, CodeKeptMappedOutlivesTheLibrary)
{
	const fs::path kept = fDir / "libkept.so";
	const fs::path plain = fDir / "libplain.so";
	// Two separate files, because the loader recognises an object by its file: with a single copy,
	// keeping one library mapped would keep the other mapped too.
	fs::copy_file(PLIM_TEST_LIBRARY, kept);
	fs::copy_file(PLIM_TEST_LIBRARY, plain);
	VLibrary* library = new VLibrary(PosixPath(kept));
	// Before Load there is no mapping to keep, so the request is refused.
	EXPECT_FALSE(library->KeepMappedForProcess());
	ASSERT_TRUE(library->Load());
	void* answer = library->GetProcAddress(VString("PlimTestAnswer"));
	EXPECT_TRUE(library->KeepMappedForProcess());
	library->Unload();
	EXPECT_TRUE(IsMapped(kept));
	library->Release();
	EXPECT_TRUE(IsMapped(kept));
	VLibrary* again = new VLibrary(PosixPath(kept));
	ASSERT_TRUE(again->Load());
	// An equal address shows that the second object got the mapping that was kept, not a new one.
	EXPECT_EQ(again->GetProcAddress(VString("PlimTestAnswer")), answer);
	again->Release();

	VLibrary* other = new VLibrary(PosixPath(plain));
	ASSERT_TRUE(other->Load());
	EXPECT_TRUE(IsMapped(plain));
	other->Release();
	EXPECT_FALSE(IsMapped(plain));
}

TEST_F(Libraries, FailedLoadRaisesTheFileErrorWithTheLoadersReason)
{
	Write(fDir / "garbage.so", "not an object");
	for (const char* name : {"garbage.so", "missing.so"})
	{
		// Installed anew for each name, so the error read below belongs to this load and not to
		// the previous one.
		StErrorContextInstaller context;
		VLibrary* library = new VLibrary(PosixPath(fDir / name));
		EXPECT_FALSE(library->Load()) << name;
		EXPECT_EQ(context.GetLastError(), MakeKernelError(1010)) << name;
		library->Release();
	}
}

TEST_F(Libraries, BundleExecutableAndFolders)
{
	const fs::path bundle = fDir / "Plug.app";
	Write(bundle / "Contents/Info.plist",
		  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
		  "<key>CFBundleExecutable</key><string>plug</string></dict></plist>\n");
	fs::create_directories(bundle / "Contents/MacOS");
	fs::copy_file(PLIM_TEST_LIBRARY, bundle / "Contents/MacOS/plug");
	VLibrary* library = new VLibrary(PosixPath(bundle, true));
	ASSERT_TRUE(library->Load());
	EXPECT_EQ(Answer(*library), 42);
	struct Case
	{
		BundleFolderKind kind;
		std::string expected;
	};
	// Contents/Resources and Contents/PlugIns are never created in this test, yet a folder object
	// is expected for both: the result follows from the bundle's layout, not from what is on disk.
	const Case cases[] = {{kBundleFolder, bundle.string() + "/"},
						  {kBundleExecutableFolder, (bundle / "Contents/MacOS").string() + "/"},
						  {kBundleResourcesFolder, (bundle / "Contents/Resources").string() + "/"},
						  {kBundleBuiltInPlugInsFolder, (bundle / "Contents/PlugIns").string() + "/"}};
	for (const Case& c : cases)
	{
		VFolder* folder = library->RetainFolder(c.kind);
		ASSERT_NE(folder, nullptr) << c.kind;
		VString posix;
		folder->GetPath().GetPosixPath(posix);
		EXPECT_EQ(ToUTF8(posix), c.expected) << c.kind;
		folder->Release();
	}
	EXPECT_EQ(library->RetainFolder(BundleFolderKind(4)), nullptr);
	VFile* executable = library->RetainExecutableFile();
	ASSERT_NE(executable, nullptr);
	VString posix;
	executable->GetPath().GetPosixPath(posix);
	EXPECT_EQ(ToUTF8(posix), (bundle / "Contents/MacOS/plug").string());
	executable->Release();
	EXPECT_EQ(library->RetainResourceFile(), nullptr);
	library->Release();
}

TEST_F(Libraries, FrameworkLinksTurnedIntoFilesAreRepairedInsideTheBundleOnly)
{
	const fs::path framework = fDir / "Kit.framework";
	fs::create_directories(framework / "Versions/A/Resources");
	fs::copy_file(PLIM_TEST_LIBRARY, framework / "Versions/A/Kit");
	// Two forms of a flattened link are covered: a file holding just the target text, and an XSym
	// file whose fourth line is the target. Once repaired, Kit leads through Versions/Current to
	// Versions/A/Kit, the real library.
	Write(framework / "Versions/Current", "A");
	Write(framework / "Resources", "XSym\n0028\n0123456789abcdef\nVersions/Current/Resources\n");
	Write(framework / "Kit", "Versions/Current/Kit");
	VLibrary* library = new VLibrary(PosixPath(framework, true));
	ASSERT_TRUE(library->Load());
	EXPECT_EQ(Answer(*library), 42);
	EXPECT_EQ(fs::read_symlink(framework / "Versions/Current"), "A");
	EXPECT_EQ(fs::read_symlink(framework / "Resources"), "Versions/Current/Resources");
	EXPECT_EQ(fs::read_symlink(framework / "Kit"), "Versions/Current/Kit");
	library->Release();

	// Targets that are absolute or climb out of the bundle stay plain files.
	for (const char* target : {"/etc", "../../..", "A/../../../etc"})
	{
		const fs::path other = fDir / "Bad.framework";
		fs::remove_all(other);
		// Targets count from the Versions folder. "A/../../../etc" starts inside the bundle, but
		// its three steps up go from A to Versions, to Bad.framework, then to fDir, so it ends
		// outside.
		Write(other / "Versions/Current", target);
		StErrorContextInstaller context;
		VLibrary* bad = new VLibrary(PosixPath(other, true));
		EXPECT_FALSE(bad->Load()) << target;
		EXPECT_EQ(context.GetLastError(), VE_ACCESS_DENIED) << target;
		// is_symlink looks at the entry itself without following it, so this checks that the text
		// file was not replaced.
		EXPECT_FALSE(fs::is_symlink(other / "Versions/Current")) << target;
		bad->Release();
	}

	// An XSym text with fewer than four lines ends the repair with its error.
	const fs::path shortLink = fDir / "Short.framework";
	// Only the marker and one more line, so there is no fourth line to take a target from. The
	// load fails with an error of its own, distinct from the access error of a refused target.
	Write(shortLink / "Versions/Current", "XSym\n0001\n");
	StErrorContextInstaller context;
	VLibrary* broken = new VLibrary(PosixPath(shortLink, true));
	EXPECT_FALSE(broken->Load());
	EXPECT_EQ(context.GetLastError(), MakeKernelError(617));
	broken->Release();
}

} // namespace
} // namespace plim::test
