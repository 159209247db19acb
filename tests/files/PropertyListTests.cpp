// A property list saved in XML reads back the same in another program's reader (python's
// plistlib, over expat) as in our own: line breaks of every kind, the sign of zero, texts that
// need escaping. A key or string that XML 1.0 cannot carry fails the save, and the file that was
// there stays as it was; so do the values of binary lists that the XML form would change.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PlatformTestSupport.h"
#include "PropertyList.h"
#include "../support/PlistLib.h"

using namespace plim;
using platformtest::EntriesOf;
using platformtest::ReadFile;
using plim::test::PlistLibReads;

namespace
{

const char kHeader[] =
	"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
	"<plist version=\"1.0\">";

// Objects of the binary form: an ASCII string, a UTF-16 string, a date (seconds from 2001), a
// one-element array of another object (which the caller places right after it).
std::string Ascii(const std::string& inText) { return char(0x50 | inText.size()) + inText; }
std::string Utf16(const std::u16string& inText)
{
	std::string out(1, char(0x60 | inText.size()));
	for (const char16_t unit : inText)
		out += std::string{char(unit >> 8), char(unit & 0xFF)};
	return out;
}
std::string BigEndian(uint64_t inValue, int inBytes)
{
	std::string out;
	for (int i = inBytes - 1; i >= 0; --i)
		out += char((inValue >> (8 * i)) & 0xFF);
	return out;
}
std::string Date(double inSeconds)
{
	uint64_t bits = 0;
	std::memcpy(&bits, &inSeconds, sizeof(bits));
	return char(0x33) + BigEndian(bits, 8);
}

// A binary list of a dictionary (object 0) whose keys and values are given object by object;
// the objects after them (an array's element) follow in order. References and offsets are one
// byte wide: at most 14 entries and 200 bytes of objects.
std::string BinaryList(const std::vector<std::pair<std::string, std::string>>& inEntries,
					   const std::vector<std::string>& inMore = {})
{
	std::vector<std::string> objects(1, std::string(1, char(0xD0 | inEntries.size())));
	for (std::size_t i = 0; i < inEntries.size(); ++i)
		objects[0] += char(1 + 2 * i);
	for (std::size_t i = 0; i < inEntries.size(); ++i)
		objects[0] += char(2 + 2 * i);
	for (const auto& entry : inEntries)
	{
		objects.push_back(entry.first);
		objects.push_back(entry.second);
	}
	objects.insert(objects.end(), inMore.begin(), inMore.end());
	std::string out = "bplist00";
	std::string offsets;
	for (const std::string& object : objects)
	{
		offsets += char(out.size());
		out += object;
	}
	const std::size_t table = out.size();
	return out + offsets + std::string(6, '\0') + "\x01\x01" + BigEndian(objects.size(), 8) + BigEndian(0, 8) +
		   BigEndian(table, 8);
}

class PropertyListFile : public platformtest::TempTree
{
protected:
	// A list read from the XML body of a dictionary.
	static void Load(PropertyList& ioList, const std::string& inDictBody)
	{
		const std::string xml = kHeader + std::string("<dict>") + inDictBody + "</dict></plist>";
		ASSERT_TRUE(ioList.LoadData(xml.data(), xml.size())) << xml;
	}
};

TEST_F(PropertyListFile, IndependentReaderIsThereAndRefusesAControl)
{
	// The independent reader itself: it must be there, and refuse what XML cannot carry.
	MakeFile("good.plist", kHeader + std::string("<dict><key>a</key><string>b</string></dict></plist>"));
	EXPECT_EQ(PlistLibReads(Path("good.plist")), "{'a': 'b'}") << "python3 with plistlib is needed by these tests";
	MakeFile("bad.plist", kHeader + std::string("<dict><key>a</key><string>\x07</string></dict></plist>"));
	EXPECT_EQ(PlistLibReads(Path("bad.plist")), std::nullopt);
}

TEST_F(PropertyListFile, SavedTextsReadBackTheSameInPythonAndHere)
{
	const struct
	{
		const char* fWhat;
		std::string fKey;
		std::string fValue;
		const char* fPython;  // ascii() of the dictionary python reads
	} cases[] = {
		{"lone CR", "k", "a\rb", "{'k': 'a\\rb'}"},
		{"CR LF", "k", "a\r\nb", "{'k': 'a\\r\\nb'}"},
		{"CRs at both ends", "k", "\r\rmiddle\r", "{'k': '\\r\\rmiddle\\r'}"},
		{"LF and TAB", "k", "a\n\tb\n", "{'k': 'a\\n\\tb\\n'}"},
		{"CR in a key", "a\rb", "v", "{'a\\rb': 'v'}"},
		{"markup", "<&>", "]]> <real>0.0</real> &#13; \"'", "{'<&>': ']]> <real>0.0</real> &#13; \"\\''}"},
		{"edges of XML's characters", "k", " \xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
		 "{'k': ' \\ud7ff\\ue000\\ufffd\\U00010000\\U0010ffff'}"},
	};
	for (const auto& c : cases)
	{
		const std::string path = Path("Info.plist");
		PropertyList list;
		list.SetString(c.fKey, c.fValue);
		ASSERT_EQ(list.SaveXMLFile(path), 0) << c.fWhat;
		EXPECT_EQ(PlistLibReads(path), c.fPython) << c.fWhat << "\n" << ReadFile(path);
		PropertyList read;
		ASSERT_TRUE(read.LoadFile(path)) << c.fWhat;
		EXPECT_EQ(read.GetString(c.fKey), c.fValue) << c.fWhat;
	}
}

TEST_F(PropertyListFile, RawLineEndsReadAsXMLReadersReadThem)
{
	// A list written with CR LF or CR line ends (in its layout and in its texts) is read as
	// every XML reader reads it, and written back it reads the same in python as it did.
	const std::string path = Path("Info.plist");
	MakeFile("Info.plist",
			 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n<dict>\r"
			 "<key>a\r\nb</key><string>x\r\ny\rz\r</string>\r\n"
			 "<key>kept</key><string>&#13;\r\n&#13;&#10;</string><key>data</key><data>\r\nAAEC\r\nAw==\r</data>\r\n"
			 "</dict>\r\n</plist>\r\n");
	const char* python = "{'a\\nb': 'x\\ny\\nz\\n', 'kept': '\\r\\n\\r\\n', 'data': b'\\x00\\x01\\x02\\x03'}";
	ASSERT_EQ(PlistLibReads(path), python);
	PropertyList list;
	ASSERT_TRUE(list.LoadFile(path));
	EXPECT_EQ(list.GetString("a\nb"), "x\ny\nz\n");
	EXPECT_EQ(list.GetString("kept"), "\r\n\r\n");
	list.SetString("new", "1");
	ASSERT_EQ(list.SaveXMLFile(path), 0);
	EXPECT_EQ(PlistLibReads(path), std::string(python, std::strlen(python) - 1) + ", 'new': '1'}") << ReadFile(path);
}

TEST_F(PropertyListFile, SavedZerosKeepTheirSign)
{
	// A key that looks like a real element stands before the reals, so that only real elements
	// are taken for reals; the others are in the order they are written.
	PropertyList list;
	Load(list,
		 "<key>&lt;real&gt;0.0&lt;/real&gt;</key><string>&lt;real&gt;0.0&lt;/real&gt;</string>"
		 "<key>negative</key><real>-0.0</real><key>positive</key><real>0</real>"
		 "<key>mixed</key><array><real>-0</real><real>1.5</real><dict><key>z</key><real>-0.0</real></dict>"
		 "<real>0.0</real><real>-2.5</real></array>");
	const std::string path = Path("Info.plist");
	ASSERT_EQ(list.SaveXMLFile(path), 0);
	const char* python = "{'<real>0.0</real>': '<real>0.0</real>', 'negative': -0.0, 'positive': 0.0, "
						 "'mixed': [-0.0, 1.5, {'z': -0.0}, 0.0, -2.5]}";
	EXPECT_EQ(PlistLibReads(path), python) << ReadFile(path);
	// Read back here and saved again, the same.
	PropertyList read;
	ASSERT_TRUE(read.LoadFile(path));
	const std::string again = Path("again.plist");
	ASSERT_EQ(read.SaveXMLFile(again), 0);
	EXPECT_EQ(ReadFile(again), ReadFile(path));
	EXPECT_EQ(PlistLibReads(again), python);
}

TEST_F(PropertyListFile, TextXMLCannotCarryFailsTheSaveAndKeepsTheOldFile)
{
	const struct
	{
		const char* fWhat;
		std::string fText;
	} cases[] = {
		{"U+0000", std::string("a\0z", 3)},
		{"U+0000 alone", std::string(1, '\0')},
		{"U+0000 last", std::string("CFBundleExecutable\0", 19)},
		{"U+0007", "a\x07z"},
		{"U+001B", "\x1b[0m"},
		{"U+0001", "\x01"},
		{"U+000B", "a\x0bz"},
		{"U+000C", "a\x0cz"},
		{"U+001F", "a\x1fz"},
		{"U+FFFE", "a\xef\xbf\xbez"},
		{"U+FFFF", "a\xef\xbf\xbfz"},
		{"lone high surrogate", "a\xed\xa0\x80z"},
		{"lone low surrogate", "a\xed\xbf\xbfz"},
		{"byte that starts nothing", "a\xffz"},
		{"cut sequence", "a\xc3"},
		{"continuation byte alone", "a\x80z"},
		{"overlong form", "a\xc0\xafz"},
		{"past U+10FFFF", "a\xf4\x90\x80\x80z"},
	};
	const std::string path = Path("Info.plist");
	PropertyList old;
	old.SetString("CFBundleExecutable", "exe");
	ASSERT_EQ(old.SaveXMLFile(path), 0);
	const std::string before = ReadFile(path);
	for (const auto& c : cases)
	{
		for (const bool inKey : {false, true})
		{
			PropertyList list;
			list.SetString("CFBundleExecutable", "new");
			if (inKey)
				list.SetString(c.fText, "value");
			else
				list.SetString("Copyright", c.fText);
			EXPECT_EQ(list.ToXML(), "") << c.fWhat << (inKey ? " in a key" : " in a value");
			EXPECT_EQ(list.SaveXMLFile(path), EILSEQ) << c.fWhat << (inKey ? " in a key" : " in a value");
			EXPECT_EQ(ReadFile(path), before) << c.fWhat;
			EXPECT_EQ(EntriesOf(fRoot), std::set<std::string>{"Info.plist"}) << c.fWhat;
			// Where there was no file, none is made.
			EXPECT_EQ(list.SaveXMLFile(Path("new.plist")), EILSEQ) << c.fWhat;
			EXPECT_EQ(EntriesOf(fRoot), std::set<std::string>{"Info.plist"}) << c.fWhat;
		}
	}
	EXPECT_EQ(PlistLibReads(path), "{'CFBundleExecutable': 'exe'}");
}

TEST_F(PropertyListFile, TextsHoldingNULAreHeldWhole)
{
	// libplist takes C strings: a key or string holding U+0000 is kept whole beside its tree, so
	// that it reads back as it was set and replaces no other entry (not the one of the key cut at
	// the NUL); copies keep it; the list saves again once it holds none.
	const std::string nulKey("a\0b", 3);
	const std::string nulValue("x\0y", 3);
	PropertyList list;
	list.SetString("a", "first");
	list.SetString(nulKey, "second");
	list.SetString("v", nulValue);
	EXPECT_EQ(list.GetString("a"), "first");
	EXPECT_EQ(list.GetString(nulKey), "second");
	EXPECT_EQ(list.GetString("v"), nulValue);
	EXPECT_EQ(list.GetString(std::string("a\0c", 3)), std::nullopt);
	PropertyList copy;
	copy.CopyFrom(list);
	EXPECT_EQ(copy.GetString(nulKey), "second");
	EXPECT_EQ(copy.GetString("v"), nulValue);
	EXPECT_EQ(copy.SaveXMLFile(Path("copy.plist")), EILSEQ);

	list.SetString("v", "clean");
	EXPECT_EQ(list.GetString("v"), "clean");
	EXPECT_EQ(list.SaveXMLFile(Path("Info.plist")), EILSEQ);
	EXPECT_TRUE(EntriesOf(fRoot).empty());
	list.SetString(nulKey, "also clean");  // the key itself cannot be carried
	EXPECT_EQ(list.SaveXMLFile(Path("Info.plist")), EILSEQ);
	// A list read in place of the content holds none of them.
	const std::string xml = kHeader + std::string("<dict><key>a</key><string>read</string></dict></plist>");
	ASSERT_TRUE(list.LoadData(xml.data(), xml.size()));
	EXPECT_EQ(list.GetString(nulKey), std::nullopt);
	list.SetString("v", "clean");
	ASSERT_EQ(list.SaveXMLFile(Path("Info.plist")), 0);
	EXPECT_EQ(PlistLibReads(Path("Info.plist")), "{'a': 'read', 'v': 'clean'}");
}

TEST_F(PropertyListFile, ControlReadDeepInAListFailsItsSave)
{
	// Our reader takes a control from a character reference anywhere in the tree; the list then
	// cannot be written in XML, wherever the control lies.
	const char* bodies[] = {
		"<key>a</key><array><dict><key>b</key><string>x&#7;y</string></dict></array>",
		"<key>a</key><dict><key>&#27;</key><true/></dict>",
		"<key>a</key><array><string>&#xFFFF;</string></array>",
		"<key>a</key><string>&#xD800;</string>",
	};
	for (const char* body : bodies)
	{
		PropertyList list;
		Load(list, body);
		EXPECT_EQ(list.SaveXMLFile(Path("Info.plist")), EILSEQ) << body;
		EXPECT_TRUE(EntriesOf(fRoot).empty()) << body;
	}
}

TEST_F(PropertyListFile, BinaryStringHoldingNULIsRefusedWhole)
{
	// The value would be cut at the NUL, and a save would then drop the rest with success: the
	// list is not read at all, as for a NUL in a key. The same lists without the NUL are read.
	const struct
	{
		const char* fWhat;
		std::string fWithNUL;
		std::string fWithout;
		const char* fPython;
	} cases[] = {
		{"ASCII", BinaryList({{Ascii("k"), Ascii(std::string("a\0b", 3))}}), BinaryList({{Ascii("k"), Ascii("ab")}}),
		 "{'k': 'a\\x00b'}"},
		{"UTF-16", BinaryList({{Ascii("k"), Utf16(std::u16string(u"\u00e9\0b", 3))}}), BinaryList({{Ascii("k"), Utf16(u"\u00e9b")}}),
		 "{'k': '\\xe9\\x00b'}"},
		{"NUL first, in an array", BinaryList({{Ascii("k"), "\xA1\x03"}}, {Ascii(std::string("\0z", 2))}),
		 BinaryList({{Ascii("k"), "\xA1\x03"}}, {Ascii("z")}), "{'k': ['\\x00z']}"},
	};
	for (const auto& c : cases)
	{
		MakeFile("with.plist", c.fWithNUL);
		MakeFile("without.plist", c.fWithout);
		ASSERT_EQ(PlistLibReads(Path("with.plist")), c.fPython) << c.fWhat;
		PropertyList list;
		list.SetString("before", "kept");
		EXPECT_FALSE(list.LoadFile(Path("with.plist"))) << c.fWhat;
		EXPECT_EQ(list.GetString("before"), "kept") << c.fWhat;
		EXPECT_FALSE(list.LoadData(c.fWithNUL.data(), c.fWithNUL.size())) << c.fWhat;
		EXPECT_TRUE(list.LoadFile(Path("without.plist"))) << c.fWhat;
		EXPECT_EQ(list.GetString("before"), std::nullopt) << c.fWhat;
	}
}

TEST_F(PropertyListFile, BinaryTextHoldingALoneSurrogateIsRefusedWhole)
{
	// libplist would drop the unit ("a" U+D800 "b" read as "ab", a key U+D800 as the empty key):
	// the list is not read at all, as for U+0000. A pair in its order is read.
	const struct
	{
		const char* fWhat;
		std::string fList;
	} refused[] = {
		{"high in a value", BinaryList({{Ascii("k"), Utf16(u"a\xD800" u"b")}})},
		{"low in a value", BinaryList({{Ascii("k"), Utf16(u"a\xDC00")}})},
		{"high last", BinaryList({{Ascii("k"), Utf16(u"ab\xD83D")}})},
		{"pair reversed", BinaryList({{Ascii("k"), Utf16(u"\xDE00\xD83D")}})},
		{"key", BinaryList({{Utf16(u"\xD800"), Ascii("v")}})},
		{"in an array", BinaryList({{Ascii("k"), "\xA1\x03"}}, {Utf16(u"x\xDFFF")})},
	};
	for (const auto& c : refused)
	{
		PropertyList list;
		list.SetString("before", "kept");
		EXPECT_FALSE(list.LoadData(c.fList.data(), c.fList.size())) << c.fWhat;
		EXPECT_EQ(list.GetString("before"), "kept") << c.fWhat;
	}
	const std::string pair = BinaryList({{Ascii("k"), Utf16(u"a\U0001F600")}});
	PropertyList list;
	ASSERT_TRUE(list.LoadData(pair.data(), pair.size()));
	EXPECT_EQ(list.GetString("k"), "a\U0001F600");
}

TEST_F(PropertyListFile, BinaryUIDFailsTheSave)
{
	// The XML form has no UID: written as the dictionary {"CF$UID": n}, it would read back as
	// that dictionary. The save is refused and the old file stays whole.
	const std::string path = Path("Info.plist");
	PropertyList old;
	old.SetString("CFBundleExecutable", "exe");
	ASSERT_EQ(old.SaveXMLFile(path), 0);
	const std::string before = ReadFile(path);
	for (const std::string& binary :
		 {BinaryList({{Ascii("u"), "\x80\x07"}}), BinaryList({{Ascii("a"), "\xA1\x03"}}, {"\x81\x01\x02"})})
	{
		PropertyList list;
		ASSERT_TRUE(list.LoadData(binary.data(), binary.size()));
		EXPECT_EQ(list.ToXML(), "");
		EXPECT_EQ(list.SaveXMLFile(path), EILSEQ);
		EXPECT_EQ(ReadFile(path), before);
	}
	EXPECT_EQ(EntriesOf(fRoot), std::set<std::string>{"Info.plist"});
}

TEST_F(PropertyListFile, BinaryValuesXMLWouldChangeFailTheSave)
{
	// Dates the XML form cannot write or read back (not a number, past its four-digit years) and
	// a key held twice, anywhere in the tree, fail the save and leave the old file whole.
	const struct
	{
		const char* fWhat;
		std::string fList;
	} refused[] = {
		{"date NaN", BinaryList({{Ascii("d"), Date(std::nan(""))}})},
		{"date 1e300 s", BinaryList({{Ascii("d"), Date(1e300)}})},
		{"date -1e300 s", BinaryList({{Ascii("d"), Date(-1e300)}})},
		{"date in the year 100002", BinaryList({{Ascii("d"), Date(3092612852952.0)}})},
		{"date in the year 10000", BinaryList({{Ascii("d"), Date(252423993600.0)}})},
		{"date in the year 999", BinaryList({{Ascii("d"), Date(-31588531201.0)}})},
		{"date in an array", BinaryList({{Ascii("a"), "\xA1\x03"}}, {Date(std::nan(""))})},
		{"key twice", BinaryList({{Ascii("k"), Ascii("1")}, {Ascii("k"), Ascii("2")}})},
		{"key twice, in ASCII and in UTF-16", BinaryList({{Ascii("k"), Ascii("1")}, {Utf16(u"k"), Ascii("2")}})},
		{"key twice in an inner dictionary",
		 BinaryList({{Ascii("a"), "\xA1\x03"}}, {"\xD2\x04\x05\x06\x07", Ascii("k"), Ascii("k"), Ascii("1"), Ascii("2")})},
	};
	const std::string path = Path("Info.plist");
	PropertyList old;
	old.SetString("CFBundleExecutable", "exe");
	ASSERT_EQ(old.SaveXMLFile(path), 0);
	const std::string before = ReadFile(path);
	for (const auto& c : refused)
	{
		PropertyList list;
		ASSERT_TRUE(list.LoadData(c.fList.data(), c.fList.size())) << c.fWhat;
		EXPECT_EQ(list.ToXML(), "") << c.fWhat;
		EXPECT_EQ(list.SaveXMLFile(path), EILSEQ) << c.fWhat;
		EXPECT_EQ(ReadFile(path), before) << c.fWhat;
	}
	EXPECT_EQ(EntriesOf(fRoot), std::set<std::string>{"Info.plist"});

	// The first and last seconds of the four-digit years, and keys alike but for case, are saved
	// and read back as they were.
	const std::string edges = BinaryList({{Ascii("first"), Date(-31588531200.0)},
										  {Ascii("last"), Date(252423993599.0)},
										  {Ascii("zero"), Date(0)},
										  {Ascii("K"), Ascii("1")},
										  {Ascii("k"), Ascii("2")}});
	PropertyList list;
	ASSERT_TRUE(list.LoadData(edges.data(), edges.size()));
	ASSERT_EQ(list.SaveXMLFile(path), 0);
	EXPECT_EQ(PlistLibReads(path),
			  "{'first': datetime.datetime(1000, 1, 1, 0, 0), 'last': datetime.datetime(9999, 12, 31, 23, 59, 59), "
			  "'zero': datetime.datetime(2001, 1, 1, 0, 0), 'K': '1', 'k': '2'}")
		<< ReadFile(path);
	PropertyList read;
	ASSERT_TRUE(read.LoadFile(path));
	EXPECT_EQ(read.ToXML(), ReadFile(path));
}

}  // namespace
