// The bundle-information reader that the memory manager consults for "MemoryAllocator", and the
// manager's choice in a program laid out as a bundle (this test program, copied into one).

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "BundleInfo.h"
#include "VMemory.h"

extern char** environ;

using namespace plim;
namespace fs = std::filesystem;

namespace {

// Presence of this environment variable turns the program into a reporter; its value is the path
// of the file the report goes to.
constexpr const char* kReportVariable = "PLIM_MEMORY_BUNDLE_REPORT";

// Wraps the body in the header and the closing tag without checking it, so the refusal tests can
// pass unbalanced or cut-off bodies through here.
std::string XMLPlist(const std::string& inBody)
{
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
		   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
		   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
		   "<plist version=\"1.0\">\n" +
		   inBody + "\n</plist>\n";
}

// Serialises the tree through libplist and leaves inRoot to the caller, who still has to free it.
std::string BinaryPlist(plist_t inRoot)
{
	char* data = nullptr;
	uint32_t length = 0;
	plist_to_bin(inRoot, &data, &length);
	// The length is passed explicitly because a binary list contains zero bytes, at which a plain
	// C string copy would stop.
	std::string bytes(data, length);
	std::free(data);
	return bytes;
}

// Arrays nested inDepth deep under the key "deep" of a root dictionary with "name" = "x".
plist_t NestedArrays(int inDepth)
{
	// The caller owns the returned root. Setting or appending an item hands the child to its
	// container, so one plist_free on the root releases the whole chain. A depth of 2 gives "deep"
	// = [["leaf"]], built from the inside out.
	plist_t root = plist_new_dict();
	plist_dict_set_item(root, "name", plist_new_string("x"));
	plist_t inner = plist_new_string("leaf");
	for (int i = 0; i < inDepth; ++i)
	{
		plist_t array = plist_new_array();
		plist_array_append_item(array, inner);
		inner = array;
	}
	plist_dict_set_item(root, "deep", inner);
	return root;
}

// Gives a test its own temporary folder to build bundles and lists in, and removes the folder with
// its contents afterwards.
class BundleFolder : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp writes the chosen name over the X characters, so this has to be a writable array
		// and not a pointer to a literal. fRoot is set after the call for the same reason.
		char pattern[] = "/tmp/plim-bundle-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fRoot = pattern;
	}
	void TearDown() override
	{
		// With an error_code, remove_all reports a failed clean-up through it and does not throw
		// out of TearDown.
		std::error_code ignored;
		fs::remove_all(fRoot, ignored);
	}

	// Makes <root>/<name>/Contents/MacOS and, when inPlist is given, the property list.
	fs::path MakeBundle(const std::string& inName, const std::string* inPlist,
						const std::string& inPlistName = "Info.plist")
	{
		const fs::path bundle = fRoot / inName;
		// Creates the missing parents too, so the bundle folder itself comes into being here. A
		// null inPlist leaves Contents without a list, which is how the tests get a bare bundle.
		fs::create_directories(bundle / "Contents" / "MacOS");
		if (inPlist != nullptr)
			WriteFile(bundle / "Contents" / inPlistName, *inPlist);
		return bundle;
	}

	static void WriteFile(const fs::path& inPath, const std::string& inBytes)
	{
		// Binary mode and the string's own length keep binary lists intact, zero bytes included.
		// The stream closes on return, so the file is complete when the caller loads it.
		std::ofstream out(inPath, std::ios::binary);
		out << inBytes;
	}

	fs::path fRoot;
};

TEST(BundleInfo, BundleOfAnExecutableNeedsTheContentsMacOSLayout)
{
	struct Case
	{
		const char* executable;
		const char* bundle;
	};
	// The bundle is what remains after the program name, MacOS and Contents are taken off:
	// "/X.app/Contents/MacOS/x" gives "/X.app". Folder names must match in case, and
	// "Contents/MacOS/x" yields nothing because no folder stands before Contents.
	const Case cases[] = {
		{"/Applications/Updater.app/Contents/MacOS/updater", "/Applications/Updater.app"},
		{"/X.app/Contents/MacOS/x", "/X.app"},
		{"/opt/a b/Tool.app/Contents/MacOS/tool", "/opt/a b/Tool.app"},
		{"/usr/bin/ls", ""},
		{"/A/X.app/Contents/Resources/x", ""},
		{"/A/X.app/MacOS/x", ""},
		{"/A/X.app/contents/macos/x", ""},
		{"Contents/MacOS/x", ""},
		{"", ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BundleInfo::BundlePathOfExecutable(c.executable), c.bundle) << c.executable;
}

TEST(BundleInfo, ProgramOutsideABundleHasNoKeys)
{
	// Holds while the test program itself is started from an ordinary build folder. Its own path
	// is still known there; just the bundle path and the keys are empty.
	const BundleInfo& main = BundleInfo::GetMain();
	EXPECT_FALSE(BundleInfo::GetExecutablePath().empty());
	EXPECT_EQ(main.GetBundlePath(), "");
	EXPECT_TRUE(main.GetStrings().empty());
	EXPECT_FALSE(main.GetString("MemoryAllocator").has_value());
	EXPECT_FALSE(main.GetString("CFBundleName").has_value());
}

TEST_F(BundleFolder, ReadsTheTopLevelStringsOfAnXMLInfoPlist)
{
	const std::string plist = XMLPlist(
		"<dict>\n"
		"  <key>CFBundleName</key><string>Updater</string>\n"
		"  <key>CFBundleShortVersionString</key><string>20.1 &amp; more</string>\n"
		"  <key>MemoryAllocator</key><string>stdlib</string>\n"
		"  <key>Empty</key><string></string>\n"
		"  <key>Count</key><integer>4</integer>\n"
		"  <key>Nested</key><dict><key>Inner</key><string>hidden</string></dict>\n"
		"  <key>List</key><array><string>a</string></array>\n"
		"</dict>");
	const fs::path bundle = MakeBundle("Updater.app", &plist);

	BundleInfo info;
	// The slash added here must not show up in the bundle path that is checked next.
	ASSERT_TRUE(info.LoadBundle(bundle.string() + "/"));
	EXPECT_EQ(info.GetBundlePath(), bundle.string());
	EXPECT_EQ(info.GetPlistPath(), (bundle / "Contents" / "Info.plist").string());
	EXPECT_EQ(info.GetString("CFBundleName"), "Updater");
	EXPECT_EQ(info.GetString("CFBundleShortVersionString"), "20.1 & more");
	EXPECT_EQ(info.GetString("MemoryAllocator"), "stdlib");
	// An empty string is a present value, distinct from a missing key, for which GetString returns
	// no value.
	EXPECT_EQ(info.GetString("Empty"), "");
	EXPECT_TRUE(info.HasKey("Empty"));
	EXPECT_FALSE(info.GetString("Count").has_value()) << "not a string";
	EXPECT_FALSE(info.GetString("Nested").has_value());
	EXPECT_FALSE(info.GetString("Inner").has_value()) << "only top-level keys";
	EXPECT_FALSE(info.GetString("cfbundlename").has_value()) << "keys are case-sensitive";
	// The four are the two CFBundle names, MemoryAllocator and Empty; the integer, the dictionary
	// and the array are left out.
	EXPECT_EQ(info.GetStrings().size(), 4u);
}

TEST_F(BundleFolder, ReadsABinaryListAndFindsInfoPlistIgnoringCase)
{
	plist_t root = plist_new_dict();
	plist_dict_set_item(root, "CFBundleExecutable", plist_new_string("client"));
	plist_dict_set_item(root, "MemoryAllocator", plist_new_string("PLIM"));
	plist_dict_set_item(root, "Flag", plist_new_bool(1));
	const std::string bytes = BinaryPlist(root);
	plist_free(root);
	// Makes sure the test really feeds the binary form, which the reader has to tell from XML by
	// its content.
	ASSERT_EQ(bytes.compare(0, 8, "bplist00"), 0);

	// The file name is in lower case on disk, and the path reported below keeps that spelling.
	const fs::path bundle = MakeBundle("Client.app", &bytes, "info.plist");
	BundleInfo info;
	ASSERT_TRUE(info.LoadBundle(bundle.string()));
	EXPECT_EQ(info.GetString("CFBundleExecutable"), "client");
	EXPECT_EQ(info.GetString("MemoryAllocator"), "PLIM");
	EXPECT_FALSE(info.HasKey("Flag"));
	EXPECT_EQ(info.GetPlistPath(), (bundle / "Contents" / "info.plist").string());
}

// Feeds damaged, wrongly rooted, cyclic and too deeply nested lists, and expects a refusal that
// leaves no strings behind. The second half guards the other side: a limit that is too strict
// would fail there.
TEST_F(BundleFolder, RefusesWhatIsNotASoundDictionaryList)
{
	struct Case
	{
		const char* what;
		std::string bytes;
	};
	const std::string cyclic = [] {
		// Root dictionary {"k": array}, where the array (object 2) holds itself.
		std::string b = "bplist00";
		// Explicit lengths are needed in these literals wherever a zero byte could occur, and they
		// keep the object offsets easy to count.
		b += std::string("\xD1\x01\x02", 3);  // object 0 at 8: dict of one pair, key 1, value 2
		b += std::string("\x51k", 2);		  // object 1 at 11: the string "k"
		b += std::string("\xA1\x02", 2);	  // object 2 at 13: array holding object 2
		// The table starts at 8 + 3 + 2 + 2 = 15, and its entries 8, 11 and 13 are the starts of
		// the three objects. Changing an object's length means changing these offsets as well.
		const std::size_t table = b.size();
		b += std::string("\x08\x0B\x0D", 3);
		std::string trailer(32, '\0');
		// Offsets and references take one byte each, there are 3 objects, and the zero bytes in
		// between select object 0 as the root. Only the low byte of the table position is written,
		// so the position must stay below 256.
		trailer[6] = 1;
		trailer[7] = 1;
		trailer[15] = 3;
		trailer[31] = char(table);
		return b + trailer;
	}();
	// The XML header's first two lines take 142 bytes, so the cut at 150 falls inside the opening
	// plist tag. The two cases with an array or a string as root are well-formed lists and are
	// refused for the type of the root alone.
	const Case cases[] = {
		{"empty", ""},
		{"not a list", "hello world"},
		{"truncated XML", XMLPlist("<dict><key>a</key><string>b</string>").substr(0, 150)},
		{"array root", XMLPlist("<array><string>a</string></array>")},
		{"string root", XMLPlist("<string>a</string>")},
		{"truncated binary", [] {
			 plist_t root = NestedArrays(2);
			 // Twenty bytes keep the signature and the start of the objects but lose the 32-byte
			 // trailer, without which the objects cannot be located.
			 std::string bytes = BinaryPlist(root).substr(0, 20);
			 plist_free(root);
			 return bytes;
		 }()},
		{"binary cycle", cyclic},
		{"deep XML", XMLPlist("<dict><key>d</key>" + [] {
			 // Opening and closing tags balance, so depth is the one reason to refuse this list.
			 // The "name" string after them would be a readable key if the depth were not checked.
			 std::string open, close;
			 for (int i = 0; i < 200; ++i)
			 {
				 open += "<array>";
				 close += "</array>";
			 }
			 return open + close;
		 }() + "<key>name</key><string>x</string></dict>")},
		{"deep binary", [] {
			 plist_t root = NestedArrays(200);
			 std::string bytes = BinaryPlist(root);
			 plist_free(root);
			 return bytes;
		 }()},
	};
	for (const Case& c : cases)
	{
		BundleInfo info;
		EXPECT_FALSE(info.LoadPlistData(c.bytes.data(), c.bytes.size())) << c.what;
		EXPECT_TRUE(info.GetStrings().empty()) << c.what;
	}

	// Shallow nesting is fine in both forms, and so is a list that refers to one object often.
	plist_t shallow = NestedArrays(10);
	// Becomes part of the shallow tree below, so freeing that root releases these thousand strings
	// as well.
	plist_t repeated = plist_new_array();
	for (int i = 0; i < 1000; ++i)
		plist_array_append_item(repeated, plist_new_string("same"));
	plist_dict_set_item(shallow, "repeated", repeated);
	const std::string binary = BinaryPlist(shallow);
	plist_free(shallow);
	BundleInfo info;
	EXPECT_TRUE(info.LoadPlistData(binary.data(), binary.size()));
	EXPECT_EQ(info.GetString("name"), "x");
	const std::string xml = XMLPlist("<dict><key>d</key><array><array><dict/></array></array>"
									 "<key>name</key><string>y</string><key>e</key><array/></dict>");
	// Loads into the object that already holds the binary list's keys; "name" turning from "x"
	// into "y" shows that a new load replaces the old value.
	EXPECT_TRUE(info.LoadPlistData(xml.data(), xml.size()));
	EXPECT_EQ(info.GetString("name"), "y");
}

namespace {

// A binary list of the given objects (each its marker and contents), the first one the root,
// with one-byte offsets and references.
std::string HandMadeBinaryPlist(const std::vector<std::string>& inObjects)
{
	std::string bytes = "bplist00";
	std::string table;
	for (const std::string& object : inObjects)
	{
		// The offset is taken before the object is appended, so entry i is the start of object i
		// and the first entry is 8. One byte per offset limits objects and table position to
		// values below 256.
		table.push_back(char(bytes.size()));
		bytes += object;
	}
	const std::size_t tableOffset = bytes.size();
	bytes += table;
	std::string trailer(32, '\0');
	trailer[6] = 1;
	trailer[7] = 1;
	trailer[15] = char(inObjects.size());
	trailer[31] = char(tableOffset);
	return bytes + trailer;
}

std::string Repeated(const std::string& inText, int inCount)
{
	std::string out;
	for (int i = 0; i < inCount; ++i)
		out += inText;
	return out;
}

}  // namespace

TEST_F(BundleFolder, RefusesWhatLibplistCannotHold)
{
	struct Case
	{
		const char* what;
		std::string bytes;
	};
	// The root {key: "v"} with the key object given.
	const auto withKey = [](const std::string& inKey) {
		// The key is passed as a raw object, marker included, so a case can supply a malformed
		// one. Object 0 refers to it as 1 and to the value as 2.
		return HandMadeBinaryPlist({std::string("\xD1\x01\x02", 3), inKey, std::string("\x51v", 2)});
	};
	// Arrays of sixteen references to the next one, six deep: a hundred bytes that libplist
	// would expand into sixteen million nodes.
	std::vector<std::string> shared = {std::string("\xD1\x01\x02", 3), std::string("\x51k", 2)};
	// Array i is object 2 + i and refers sixteen times to object 3 + i, so the last one, object 7,
	// points at the string "x", object 8. Expanded, that makes 16^6 = 16,777,216 strings from a
	// list of 170 bytes.
	for (int i = 0; i < 6; ++i)
		shared.push_back(std::string("\xAF\x10\x10", 3) + std::string(16, char(3 + i)));
	shared.push_back(std::string("\x51x", 2));
	// The XML cases with a closing run put 1000 closing tags where they are not markup. A plain
	// count of tags would sink by 1000 there, and the 200 real arrays that follow would never
	// bring it up to a limit. The key past the objects claims 127 characters in a list of 51
	// bytes.
	const Case cases[] = {
		{"binary key with U+0000 in UTF-16", withKey(std::string("\x63\x00\x61\x00\x00\x00\x62", 7))},
		{"binary key with NUL in ASCII", withKey(std::string("\x53\x61\x00\x62", 4))},
		{"binary key that is a number", withKey(std::string("\x10\x05", 2))},
		{"binary key past the objects", withKey(std::string("\x5F\x10\x7F", 3))},
		{"binary objects shared into a huge tree", HandMadeBinaryPlist(shared)},
		// Closing tags inside a comment must not make room for deeper nesting.
		{"deep XML behind a commented closing run",
		 XMLPlist("<dict><!--" + Repeated("</dict>", 1000) + "--><key>d</key>" + Repeated("<array>", 200) +
				  Repeated("</array>", 200) + "</dict>")},
		{"deep XML behind a closing run in CDATA",
		 XMLPlist("<dict><key><![CDATA[" + Repeated("</array>", 1000) + "]]></key>" + Repeated("<array>", 200) +
				  Repeated("</array>", 200) + "</dict>")},
		{"deep XML behind a quoted closing run",
		 XMLPlist("<dict><key a=\"" + Repeated("</array>", 1000) + "\">k</key>" + Repeated("<array>", 200) +
				  Repeated("</array>", 200) + "</dict>")},
		{"deep XML behind a processing instruction",
		 XMLPlist("<dict><?x \"?>" + Repeated("</array>", 1000) + "\"?><key>k</key>" + Repeated("<array>", 200) +
				  Repeated("</array>", 200) + "</dict>")},
		{"more closing than opening tags", XMLPlist("<dict></dict></dict><dict>")},
		{"tags that never end", XMLPlist("<dict><key>k</key>" + Repeated("<dict ", 100000))},
		{"comment that never ends", XMLPlist("<dict><!-- <key>k</key></dict>")},
	};
	for (const Case& c : cases)
	{
		BundleInfo info;
		EXPECT_FALSE(info.LoadPlistData(c.bytes.data(), c.bytes.size())) << c.what;
		EXPECT_TRUE(info.GetStrings().empty()) << c.what;
	}

	// What only looks deep inside comments, CDATA, quotes, instructions and the document type
	// is read.
	const std::string deepLooking = Repeated("<array>", 200);
	// A quoted "]>" must not end the document type, nor a quoted "?>" the instruction; otherwise
	// the 200 unclosed arrays behind it would count as content and the list would be refused.
	const std::string xml =
		"<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY e \"]>" + deepLooking + "\"> ]>\n" +
		"<plist version=\"1.0\"><dict><!-- " + deepLooking + " --><?x \"?>" + deepLooking + "\"?>" +
		"<key a=\"" + deepLooking + "\">name</key><string><![CDATA[" + deepLooking + "]]></string></dict></plist>";
	BundleInfo info;
	ASSERT_TRUE(info.LoadPlistData(xml.data(), xml.size()));
	// The CDATA text comes back literally, tags and all, as the value.
	EXPECT_EQ(info.GetString("name"), deepLooking);
	// The counterpart to the refused U+0000 key: this UTF-16 key also contains a zero byte, but as
	// the upper half of "k", so it must be accepted.
	const std::string key = withKey(std::string("\x61\x00\x6B", 3));
	ASSERT_TRUE(info.LoadPlistData(key.data(), key.size()));
	EXPECT_EQ(info.GetString("k"), "v");
}

TEST_F(BundleFolder, RefusesAFileOverTheSizeBound)
{
	const std::string head = XMLPlist("<dict><key>name</key><string>");
	// Cuts the closing plist tag off, leaving the string element open for the filler; the tail
	// then closes the string, the dictionary and the list.
	const std::string prefix = head.substr(0, head.find("\n</plist>"));
	const std::string tail = "</string></dict>\n</plist>\n";
	const auto fileOfSize = [&](std::size_t inSize) {
		// The subtraction is unsigned, so inSize must be at least the length of prefix and tail
		// together.
		return prefix + std::string(inSize - prefix.size() - tail.size(), 'x') + tail;
	};
	const fs::path fits = fRoot / "fits.plist";
	const fs::path over = fRoot / "over.plist";
	// The bound is inclusive: a file of exactly the maximum is read, one byte more is refused.
	// Both are well-formed, so size is the sole difference.
	WriteFile(fits, fileOfSize(BundleInfo::kMaxPlistFileSize));
	WriteFile(over, fileOfSize(BundleInfo::kMaxPlistFileSize + 1));

	BundleInfo info;
	ASSERT_TRUE(info.LoadPlistFile(fits.string()));
	EXPECT_EQ(info.GetString("name")->size(), BundleInfo::kMaxPlistFileSize - prefix.size() - tail.size());
	EXPECT_FALSE(info.LoadPlistFile(over.string()));
	// The object still held "name" from the file that fitted, so this also shows that a refused
	// load drops the earlier keys.
	EXPECT_TRUE(info.GetStrings().empty());
	EXPECT_FALSE(info.LoadPlistFile((fRoot / "missing.plist").string()));
}

TEST_F(BundleFolder, BundleWithoutInfoPlistHasNoKeys)
{
	const fs::path bundle = MakeBundle("Bare.app", nullptr);
	BundleInfo info;
	EXPECT_FALSE(info.LoadBundle(bundle.string()));
	// The bundle path is kept although the load failed, while the list path stays empty because no
	// list was found.
	EXPECT_EQ(info.GetBundlePath(), bundle.string());
	EXPECT_EQ(info.GetPlistPath(), "");
	EXPECT_TRUE(info.GetStrings().empty());
	EXPECT_FALSE(info.LoadBundle((fRoot / "Missing.app").string()));
}

// Inside a copy of this program laid out as a bundle (see the test below), the program only
// reports what it sees of its main bundle and which back end the manager chose, then ends.
const bool sReportedMainBundle = [] {
	const char* report = std::getenv(kReportVariable);
	if (report == nullptr)
		return false;
	const BundleInfo& main = BundleInfo::GetMain();
	VCppMemMgr* mgr = VCppMemMgr::Get();
	{
		// The inner block closes the file before _Exit, which runs no destructors and would lose
		// buffered output.
		std::ofstream out(report);
		// One value per line, in the order in which the parent test reads them back; -1 stands for
		// no manager.
		out << main.GetBundlePath() << "\n"
			<< main.GetString("CFBundleName").value_or("(none)") << "\n"
			<< (mgr != nullptr ? int(mgr->GetAllocatorKind()) : -1) << "\n";
	}
	std::_Exit(0);
}();

TEST_F(BundleFolder, MainBundleInfoPlistChoosesTheAllocator)
{
	struct Case
	{
		const char* name;
		const char* plistBody;	// null: no Info.plist
		const char* bundleName;
		int kind;
	};
	// Covers a name that selects the arenas, one that selects the standard library, a list without
	// the key, and no list. The last two must fall back to the standard library.
	const Case cases[] = {
		{"Arenas.app", "<dict><key>CFBundleName</key><string>Arenas</string>"
					   "<key>MemoryAllocator</key><string>PLIM</string></dict>",
		 "Arenas", VCppMemMgr::eAllocatorToolboxArenas},
		{"Std.app", "<dict><key>CFBundleName</key><string>Std</string>"
					"<key>MemoryAllocator</key><string>STDLIB</string></dict>",
		 "Std", VCppMemMgr::eAllocatorStdLib},
		{"NoKey.app", "<dict><key>CFBundleName</key><string>NoKey</string></dict>", "NoKey",
		 VCppMemMgr::eAllocatorStdLib},
		{"Bare.app", nullptr, "(none)", VCppMemMgr::eAllocatorStdLib},
	};
	const std::string self = BundleInfo::GetExecutablePath();
	ASSERT_FALSE(self.empty());
	for (const Case& c : cases)
	{
		const std::string plist = c.plistBody != nullptr ? XMLPlist(c.plistBody) : std::string();
		const fs::path bundle = MakeBundle(c.name, c.plistBody != nullptr ? &plist : nullptr);
		const fs::path exe = bundle / "Contents" / "MacOS" / "tool";
		// The program has to be copied because the bundle is derived from where the executable
		// lies; the copy keeps the permissions and so can be started.
		fs::copy_file(self, exe);
		const fs::path report = fRoot / (std::string(c.name) + ".txt");

		std::vector<std::string> env;
		for (char** e = environ; *e != nullptr; ++e)
			env.emplace_back(*e);
		// Added before the pointers are collected: a later push_back could move the strings and
		// leave envp dangling.
		env.push_back(std::string(kReportVariable) + "=" + report.string());
		std::vector<char*> envp;
		for (std::string& e : env)
			envp.push_back(e.data());
		// posix_spawn finds the end of the environment by this null pointer, as it does for argv.
		envp.push_back(nullptr);
		std::string arg0 = exe.string();
		char* argv[] = {arg0.data(), nullptr};
		pid_t pid = 0;
		ASSERT_EQ(::posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, envp.data()), 0);
		int status = 0;
		// Waiting comes before reading, so the report is complete. A child that crashed or
		// returned an error ends the test at the next check.
		ASSERT_EQ(::waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;

		std::ifstream in(report);
		std::string bundlePath, bundleName, kind;
		std::getline(in, bundlePath);
		std::getline(in, bundleName);
		std::getline(in, kind);
		// If the child wrote no report, the strings stay empty and these comparisons fail.
		EXPECT_EQ(bundlePath, bundle.string()) << c.name;
		EXPECT_EQ(bundleName, c.bundleName) << c.name;
		EXPECT_EQ(kind, std::to_string(c.kind)) << c.name;
	}
}

}  // namespace
