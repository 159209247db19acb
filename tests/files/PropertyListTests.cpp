// A property list saved in XML reads back the same in another program's reader (python's
// plistlib, over expat) as in our own: line breaks of every kind, the sign of zero, texts that
// need escaping. A key or string that XML 1.0 cannot carry fails the save, and the file that was
// there stays as it was.
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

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

}  // namespace
