// Names compared ignoring case, as the lookup compares them: case is folded where a character
// has one, and what has none (a surrogate without its pair, bytes that are no UTF-8) is compared
// unit for unit or byte for byte, so two names that differ there are never taken for one.
#include <gtest/gtest.h>

#include <string>

#include "FileSystemOps.h"
#include "FileTestSupport.h"
#include "MountTable.h"
#include "PlatformTestSupport.h"
#include "VFile.h"
#include "VFilePath.h"
#include "XMacFile.h"

using namespace plim;
using namespace platformtest;

namespace
{

VString Units(const std::u16string& inUnits)
{
	VString text;
	text.FromUniString(inUnits.data(), int32(inUnits.size()));
	return text;
}

VFilePath Native(const std::u16string& inUnits) { return VFilePath(Units(inUnits), FilePathStyle_Native); }

TEST(NameCase, UnitsWithoutCaseAreComparedUnitForUnit)
{
	struct Case
	{
		std::u16string fA;
		std::u16string fB;
		bool fEqual;
	};
	const Case cases[] = {
	    {u"\xD800", u"\xDC00", false},
	    {u"\xD800", u"\xFFFD", false},
	    {u"\xD800x", u"\xDC00x", false},
	    {u"a\xD800", u"a", false}, // a final high surrogate
	    {u"a\xDC00", u"a", false},
	    {u"\xDC00\xD800", u"\xD800\xDC00", false},
	    {u"\xD83D", u"\xD83D\xDE00", false},
	    {u"\xD83D\xDE00", u"\xD83D\xDE00", true},
	    {u"a\xD800", u"A\xD800", true}, // the letter beside it still folds
	    {u"\xDC00x", u"\xDC00X", true},
	    {u"STRASSE", u"stra\u00DFe", true},
	    {u"\U00010428", u"\U00010400", true}, // a pair with a case: DESERET small and capital long I
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(XMacFile::EqualNamesIgnoringCase(Units(c.fA), Units(c.fB)), c.fEqual)
		    << testing::PrintToString(c.fA) << " / " << testing::PrintToString(c.fB);
		EXPECT_EQ(XMacFile::EqualNamesIgnoringCase(Units(c.fB), Units(c.fA)), c.fEqual);
	}

	// The decisions on paths that go through the comparison.
	const VFilePath high = Native(u"Volume:\xD800:");
	const VFilePath low = Native(u"Volume:\xDC00:");
	EXPECT_FALSE(Native(u"Volume:\xDC00:a").IsChildOf(high));
	EXPECT_FALSE(low.IsSameOrChildOf(high));
	VString relative;
	EXPECT_FALSE(Native(u"Volume:\xDC00:a").GetRelativePath(high, relative));
	VRefPtr<VFile> withSurrogate(new VFile(Native(u"Volume:x:a\xD800")), true);
	VRefPtr<VFile> without(new VFile(Native(u"Volume:x:a")), true);
	EXPECT_FALSE(withSurrogate->IsSameFile(without.Get()));
	EXPECT_TRUE(Native(u"volume:\xD800:a").IsChildOf(high));
}

TEST(NameCase, BytesThatAreNoUTF8AreComparedByteForByte)
{
	struct Case
	{
		std::string fA;
		std::string fB;
		bool fEqual;
	};
	const Case cases[] = {
	    {"\xFF", "\xFE", false},
	    {"\xFF", "\xEF\xBF\xBD", false}, // U+FFFD itself
	    {"a\xC3", "a", false},           // a sequence cut short
	    {"a\xC3", "a\xC2", false},
	    {"\xED\xA0\x80", "\xED\xB0\x80", false}, // surrogates spelled in UTF-8
	    {"A\xFF" "B", "a\xFF" "b", true},
	    {"\xC3\x89t\xE9", "\xC3\xA9T\xE9", true}, // "Ét" then a Latin-1 byte
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(EqualNamesIgnoringCase(c.fA, c.fB), c.fEqual) << testing::PrintToString(c.fA);
		EXPECT_EQ(EqualNamesIgnoringCase(c.fB, c.fA), c.fEqual) << testing::PrintToString(c.fA);
		// The folded names that key a folder's entries agree with the comparison.
		EXPECT_EQ(FoldedName(c.fA) == FoldedName(c.fB), c.fEqual) << testing::PrintToString(c.fA);
	}
	EXPECT_EQ(FoldedName("A\xFF" "B\xC3\x89"), "a\xFF" "b\xC3\xA9");
}

// Volume names are the toolbox's texts, in which bytes that are no UTF-8 read as U+FFFD: two
// mounts named by such bytes still get two names.
TEST(NameCase, VolumesNamedByBytesThatAreNoUTF8KeepTwoNames)
{
	const std::string text = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
	                         "25 21 8:3 / /mnt/\xFF rw - ext4 /dev/sda3 rw\n"
	                         "26 21 8:4 / /mnt/\xFE rw - ext4 /dev/sda4 rw\n";
	std::vector<MountEntry> table;
	ParseMountInfo(text, "Macintosh HD", {}, nullptr, table);
	ASSERT_EQ(table.size(), 3u);
	const VString first = filetest::V(table[1].fVolumeName.c_str());
	const VString second = filetest::V(table[2].fVolumeName.c_str());
	EXPECT_FALSE(XMacFile::EqualNamesIgnoringCase(first, second))
	    << filetest::S(first) << " / " << filetest::S(second);
}

class NameCaseOnDisk : public TempTree
{
};

TEST_F(NameCaseOnDisk, ALookupIgnoringCaseFindsNoOtherBytes)
{
	MakeFile("\xFF");
	MakeFile("Ab\xFE");
	struct Case
	{
		const char* fAsked;
		const char* fFound;
	};
	const Case cases[] = {
	    {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}, // U+FFFD names no file named by the byte FF
	    {"\xFE", "\xFE"},
	    {"aB\xFE", "Ab\xFE"},
	};
	for (const Case& c : cases)
	{
		std::string path = Path(c.fAsked);
		ResolvePathCase(path);
		EXPECT_EQ(path, Path(c.fFound)) << testing::PrintToString(c.fAsked);
	}
}

} // namespace
