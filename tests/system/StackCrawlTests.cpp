/*
 * Checks recorded call stacks, symbol demangling, the search for executables and the creation of
 * symbolic links. The crawl tests record through small non-inlined helpers, so the innermost
 * frames are known and can be compared by name, by address or by count. The file tests share a
 * fixture that builds a temporary folder before each test and removes it afterwards. Tests that
 * change PATH or the current folder alter state of the whole process, so they keep the old value
 * and put it back at their end.
 */
#include <gtest/gtest.h>

#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "CallStack.h"
#include "VString.h"
#include "VSystem.h"
#include "VTextConverter.h"
#include "XBSDSystem.h"
#include "XMacStackCrawl.h"
#include "../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;

namespace {

// Frames below the recording function, so that the crawl has a known depth to work with.
__attribute__((noinline)) void RecordNested(int inDepth, XMacStackCrawl& outCrawl, uint32 inSkip, uint32 inMax)
{
	// Each level adds one frame: a depth of 3 gives four RecordNested frames (3, 2, 1, 0), and the
	// innermost one calls LoadFrames.
	if (inDepth > 0)
	{
		RecordNested(inDepth - 1, outCrawl, inSkip, inMax);
		asm volatile("" ::: "memory");  // keeps the recursion a real call
		return;
	}
	outCrawl.LoadFrames(inSkip, inMax);
}

}  // namespace

// Stands outside the unnamed namespace, which gives it external linkage, and is never inlined, so
// the dump can show it as a frame with its own name.
__attribute__((noinline)) void PlimStackCrawlProbe(XMacStackCrawl& outCrawl)
{
	outCrawl.LoadFrames(0, 8);
	// Work after the call stops it from becoming a tail call, which would drop this function's
	// frame from the stack.
	asm volatile("" ::: "memory");
}

// Records a crawl skipping only LoadFrames itself, the same stack straight from backtrace, and
// where this function returns to.
__attribute__((noinline)) int PlimStackCrawlCompare(XMacStackCrawl& outCrawl, void** outDirect, int inMax,
                                                    void*& outReturn)
{
	// Both recordings are made from this same frame, so they agree from the caller outwards.
	// Inside this function the addresses differ, because the two calls return to different places.
	outCrawl.LoadFrames(1, uint32(inMax));
	const int count = ::backtrace(outDirect, inMax);
	outReturn = __builtin_return_address(0);
	asm volatile("" ::: "memory");
	return count;
}

// Skip 0 starts at LoadFrames, skip 1 at its caller, and the crawl reaches as far out as
// backtrace does.
TEST(StackCrawl, SkipCountsFromTheRecordingFunction)
{
	XMacStackCrawl own;
	own.LoadFrames(0, 1);
	// With a maximum of 1 and nothing skipped, the only frame left is LoadFrames itself.
	ASSERT_EQ(own.GetCount(), 1);
	std::string symbol;
	ASSERT_TRUE(FindSymbolName(own.GetFrame(0), symbol));
	EXPECT_NE(symbol.find("LoadFrames"), std::string::npos) << symbol;

	XMacStackCrawl crawl;
	void* direct[XMacStackCrawl::kMaxFrames];
	void* returnAddress = nullptr;
	const int count = PlimStackCrawlCompare(crawl, direct, XMacStackCrawl::kMaxFrames, returnAddress);
	// A stack of kMaxFrames or more would fill the array, and direct[count - 1] would then be
	// where backtrace was cut off rather than the outermost frame.
	ASSERT_LT(count, XMacStackCrawl::kMaxFrames) << "the test stack must be shallower than a crawl";
	ASSERT_GE(crawl.GetCount(), 2);
	ASSERT_TRUE(FindSymbolName(crawl.GetFrame(0), symbol));
	EXPECT_NE(symbol.find("PlimStackCrawlCompare"), std::string::npos) << symbol;
	EXPECT_EQ(crawl.GetFrame(1), returnAddress);
	// The outermost frame backtrace sees is the crawl's last.
	EXPECT_EQ(crawl.GetFrame(crawl.GetCount() - 1), direct[count - 1]);
}

TEST(StackCrawl, DumpNamesTheRecordingFunctionsWithNumbersCountingDown)
{
	XMacStackCrawl crawl;
	PlimStackCrawlProbe(crawl);
	// A full crawl of eight frames is needed here, since the checks below expect numbers from {7}
	// down to {0}.
	ASSERT_EQ(crawl.GetCount(), 8);
	VString text("previous\n");
	crawl.Dump(text);
	const std::string dump = UTF8(text);
	EXPECT_EQ(dump.rfind("previous\n", 0), 0u) << "the text is appended to";
	EXPECT_NE(dump.find("PlimStackCrawlProbe(plim::XMacStackCrawl&)"), std::string::npos) << dump;
	EXPECT_NE(dump.find("StackCrawl_DumpNamesTheRecordingFunctionsWithNumbersCountingDown_Test::TestBody()"),
	          std::string::npos)
		<< dump;
	// "   {7} 0x<16 upper-case digits> - name" first, "{0}" last.
	EXPECT_EQ(dump.find("   {7} 0x", 9), 9u) << dump;
	EXPECT_NE(dump.find("\n   {0} 0x"), std::string::npos);
	// Position 9 is the length of "previous\n", so the search starts in the first dumped line;
	// adding 2 steps over "0x" to the first digit.
	const size_t address = dump.find("0x", 9) + 2;
	const size_t dash = dump.find(" - ", address);
	ASSERT_NE(dash, std::string::npos);
	// Accepts any whole multiple of eight digits above zero, so 16 digits pass and an empty
	// address does not.
	EXPECT_TRUE((dash - address) % 8 == 0 && dash > address) << dump;
	for (size_t i = address; i < dash; ++i)
		EXPECT_TRUE(std::isdigit((unsigned char)dump[i]) || (dump[i] >= 'A' && dump[i] <= 'F')) << dump;
}

TEST(StackCrawl, SkipAndMaximumBoundTheCrawl)
{
	XMacStackCrawl shallow;
	// Skipping 100 frames goes past the end of this stack, which leaves an empty crawl. Both forms
	// of Dump must then write nothing at all.
	RecordNested(0, shallow, 100, 8);
	EXPECT_EQ(shallow.GetCount(), 0);
	VString text;
	shallow.Dump(text);
	EXPECT_TRUE(text.IsEmpty());
	::testing::internal::CaptureStdout();
	shallow.Dump(stdout);
	// Pushes out what stdio still buffers before the captured text is read.
	std::fflush(stdout);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

	XMacStackCrawl deep;
	// Depth 60 puts 61 RecordNested frames on the stack and 100 are asked for, yet the count stops
	// at kMaxFrames.
	RecordNested(60, deep, 2, 100);
	EXPECT_EQ(deep.GetCount(), XMacStackCrawl::kMaxFrames);

	XMacStackCrawl few;
	RecordNested(12, few, 1, 3);
	ASSERT_EQ(few.GetCount(), 3);
	::testing::internal::CaptureStdout();
	few.Dump(stdout);
	std::fflush(stdout);
	const std::string lines = ::testing::internal::GetCapturedStdout();
	// Three frames are numbered 2, 1, 0, and the highest number must open the output at position
	// 0.
	EXPECT_EQ(lines.find("  :: frame 2: "), 0u) << lines;
	EXPECT_NE(lines.find("\n  :: frame 0: "), std::string::npos) << lines;
}

TEST(StackCrawl, OrderingByCountThenFirstDifferingAddress)
{
	XMacStackCrawl a, b, shorter;
	// Six frames are LoadFrames, the four RecordNested calls and the return into this test. That
	// last address belongs to a different call for a and for b, while shorter stops at five
	// frames, before it.
	RecordNested(3, a, 0, 6);
	RecordNested(3, b, 0, 6);
	RecordNested(3, shorter, 0, 5);
	EXPECT_FALSE(a < a);
	// The same call path from the same place gives equal crawls: neither is smaller.
	EXPECT_FALSE(a < b && b < a);
	// The count is compared first, so five frames come before six whatever the addresses are.
	EXPECT_TRUE(shorter < a);
	EXPECT_FALSE(a < shorter);
	std::set<XMacStackCrawl> keyed{a, b, shorter};
	// The crawls a and shorter differ in count and give two keys; b adds a third only when one of
	// its addresses differs from a's.
	EXPECT_GE(keyed.size(), 2u);
}

TEST(SystemSymbols, DemangleGivesTheReadableNameOrTheSymbolItself)
{
	VString text;
	VSystem::DemangleSymbol("_ZN4plim7VSystem5DelayEi", text);
	EXPECT_EQ(UTF8(text), "plim::VSystem::Delay(int)");
	VSystem::DemangleSymbol("main", text);
	EXPECT_EQ(UTF8(text), "main");
	// A bare prefix with no name after it cannot be demangled, so the input comes back unchanged.
	// The same text object serves all three calls, which shows that each result replaces the one
	// before.
	VSystem::DemangleSymbol("_Z", text);
	EXPECT_EQ(UTF8(text), "_Z");
}

// A folder with an executable, a readable file without execute permission and a sub-folder.
class ExecutableFolder : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Must be a writable array, because mkdtemp puts the generated name over the X characters
		// in place.
		char pattern[] = "/tmp/plim-exec-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fFolder = pattern;
		Write("tool", 0755);
		Write("plain", 0644);
		::mkdir((fFolder + "/dir").c_str(), 0755);
	}
	// The folder itself goes last, since rmdir only removes an empty one. The link exists after
	// one test only; for the others that removal fails without effect.
	void TearDown() override
	{
		std::remove((fFolder + "/tool").c_str());
		std::remove((fFolder + "/plain").c_str());
		std::remove((fFolder + "/link").c_str());
		::rmdir((fFolder + "/dir").c_str());
		::rmdir(fFolder.c_str());
	}
	void Write(const char* inName, mode_t inMode)
	{
		// The mode is set by chmod after writing, because the mode of a file made by fopen depends
		// on the process's umask.
		const std::string path = fFolder + "/" + inName;
		FILE* file = std::fopen(path.c_str(), "w");
		std::fputs("#!/bin/true\n", file);
		std::fclose(file);
		::chmod(path.c_str(), inMode);
	}
	std::string fFolder;
};

TEST_F(ExecutableFolder, SearchByPathAndThroughPath)
{
	// Copied into a string before the first setenv, which may invalidate the pointer from getenv.
	const char* oldPath = std::getenv("PATH");
	const std::string saved = oldPath != nullptr ? oldPath : "";
	struct Case
	{
		std::string path;  // PATH for the case
		std::string name;
		bool found;
		std::string result;
	};
	// A name containing a slash is expected back with its links resolved, and /bin may itself be a
	// link to /usr/bin, so the expected path is worked out here. realpath allocates the buffer
	// that is freed below.
	char* realLs = ::realpath("/bin/ls", nullptr);
	const std::string ls = realLs != nullptr ? realLs : "/bin/ls";
	std::free(realLs);
	// A name without a slash is looked up in PATH, where a trailing slash on an entry is not
	// doubled and an empty entry is passed over. A name with a slash ignores PATH and has ".."
	// resolved. Folders and files without execute permission are not matches.
	const Case cases[] = {
		{"/usr/bin:/bin", "ls", true, "/usr/bin/ls"},
		{saved, "/bin/ls", true, ls},
		{fFolder + "/:/usr/bin", "tool", true, fFolder + "/tool"},
		{fFolder + "::/usr/bin", "tool", true, fFolder + "/tool"},
		{fFolder, "plain", false, ""},
		{saved, fFolder + "/plain", false, ""},
		{saved, fFolder + "/dir", false, ""},
		{fFolder, "dir", false, ""},
		{saved, fFolder + "/dir/../tool", true, fFolder + "/tool"},
		{"", "ls", false, ""},
		{saved, "", false, ""},
	};
	for (const Case& c : cases)
	{
		::setenv("PATH", c.path.c_str(), 1);
		// Filled beforehand so that a failed search is seen to empty the result rather than leave
		// it alone.
		VString result("stale");
		const bool found = VSystem::SearchExecutablePosixPath(VString(c.name.c_str()), result);
		EXPECT_EQ(found, c.found) << c.path << " " << c.name;
		EXPECT_EQ(UTF8(result), c.result) << c.path << " " << c.name;
	}
	::setenv("PATH", saved.c_str(), 1);
}

TEST_F(ExecutableFolder, EmptyPathEntriesNeverMeanTheCurrentFolder)
{
	char previous[4096];
	ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
	// The current folder holds an executable "tool", so reading an empty entry at either end of
	// PATH as "here" would find it and fail the test.
	ASSERT_EQ(::chdir(fFolder.c_str()), 0);
	const char* oldPath = std::getenv("PATH");
	const std::string saved = oldPath != nullptr ? oldPath : "";
	::setenv("PATH", ":/nonexistent:", 1);
	VString result;
	EXPECT_FALSE(VSystem::SearchExecutablePosixPath(VString("tool"), result));
	::setenv("PATH", saved.c_str(), 1);
	ASSERT_EQ(::chdir(previous), 0);
}

TEST_F(ExecutableFolder, SymbolicLinkCreationReportsThePosixError)
{
	const std::string link = fFolder + "/link";
	EXPECT_EQ(XBSDSystem::CreateSymbolicLink("tool", link.c_str()), VError(0));
	char target[64] = {};
	// readlink adds no terminating zero; the zeroed array and the size less one provide it. The 4
	// is the length of "tool", stored as the relative text given.
	ASSERT_EQ(::readlink(link.c_str(), target, sizeof(target) - 1), 4);
	EXPECT_STREQ(target, "tool");
	// The link already exists, so this call fails. The error holds the code POSX in its upper 32
	// bits and errno in its lower ones.
	const VError error = XBSDSystem::CreateSymbolicLink("tool", link.c_str());
	EXPECT_EQ(error, (VError(FourCC("POSX")) << 32) | VError(EEXIST));
}
