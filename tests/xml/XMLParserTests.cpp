// The SAX front end: the handler stack's rules, style-sheet instructions, errors with their
// positions, and the refusal of entities that would expand without bound or reach outside.
#include "VFile.h"
#include "VFolder.h"
#include "VLong.h"
#include "VXMLBagHandler.h"
#include "VXMLParser.h"
#include "XMLTestSupport.h"

using namespace plim;
using namespace xmltest;

namespace
{

// Writes every call it gets into a shared log; returns a child recorder for each element except
// those named "skip".
class Recorder : public VObject, public IXMLHandler
{
public:
	explicit Recorder(std::vector<std::string>& ioLog) : fLog(ioLog) {}

	// A null result tells the parser to pass over the element and all it contains. Otherwise the
	// child gets a handler of its own that writes to the same log.
	IXMLHandler* StartElement(const VString& inName) override
	{
		fLog.push_back("start " + S(inName));
		if (inName.EqualToStringRaw(VString("skip")))
			return nullptr;
		return new Recorder(fLog);
	}
	// Arrives at the handler that was returned for the element, not at its parent: the expected
	// log of the fixture has no end for skip, which got no handler.
	void EndElement(const VString& inName) override { fLog.push_back("end " + S(inName)); }
	void SetAttribute(const VString& inName, const VString& inValue) override
	{
		fLog.push_back("attr " + S(inName) + "=" + S(inValue));
	}
	void SetText(const VString& inText) override
	{
		// Runs made up of blanks are dropped, so the indentation of a fixture does not clutter the
		// log. A run with anything else in it is logged whole, blanks included.
		std::string text = S(inText);
		if (text.find_first_not_of(" \n\t") != std::string::npos)
			fLog.push_back("text " + text);
	}
	void StartStyleSheet() override { fLog.push_back("sheet{"); }
	void SetStyleSheetAttribute(const VString& inName, const VString& inValue) override
	{
		fLog.push_back("sheet " + S(inName) + "=" + S(inValue));
	}
	void EndStyleSheet() override { fLog.push_back("}sheet"); }

private:
	std::vector<std::string>& fLog;
};

// Each part serves a check below: the DTD gives item a default attribute, the root has an escaped
// ampersand, skip hides a subtree, and a comment splits the text of the last item.
const char kFixture[] = R"(<?xml version="1.0"?>
<!DOCTYPE root [ <!ATTLIST item kind CDATA "plain"> ]>
<root a="1&amp;2">
  <item id="x"/>
  <skip><item id="hidden">secret</item></skip>
  <item id="y">te<!--c-->xt</item>
</root>)";

// Runs the fixture with fresh objects, so calls with different options can be compared. The result
// of the parse is handed out only to callers that pass a pointer for it.
std::vector<std::string> ParseFixture(XMLParseOptions inOptions, bool* outResult = nullptr)
{
	std::vector<std::string> log;
	Recorder root(log);
	VXMLParser parser;
	// The array size includes the terminating zero, which is not part of the document, hence the
	// minus one.
	const bool result = parser.Parse(kFixture, sizeof(kFixture) - 1, &root, inOptions);
	if (outResult != nullptr)
		*outResult = result;
	return log;
}

TEST(XMLParser, HandlerStackDeliversStartAttributesTextAndEnd)
{
	bool ok = false;
	const std::vector<std::string> log = ParseFixture(kXMLParseValidateNever, &ok);
	EXPECT_TRUE(ok);
	// The empty element ends at once; the skipped subtree reaches no handler; text cut by a
	// comment arrives in two runs; the sibling after the skipped element is handled again.
	const std::vector<std::string> expected = {
		"start root", "attr a=1&2",	 "start item", "attr id=x",		 "end item", "start skip",
		"start item", "attr id=y",	 "text te",	   "text xt",		 "end item", "end root"};
	EXPECT_EQ(log, expected);
}

TEST(XMLParser, DefaultedAttributesOnlyWithTheAllAttributesOption)
{
	// The same document with and without the option, so the difference in the log can come from
	// nothing else. Not validating does not keep the DTD from supplying defaults.
	const std::vector<std::string> log = ParseFixture(kXMLParseValidateNever | kXMLParseAllAttributes);
	EXPECT_NE(std::find(log.begin(), log.end(), "attr kind=plain"), log.end());
	const std::vector<std::string> plain = ParseFixture(kXMLParseValidateNever);
	EXPECT_EQ(std::find(plain.begin(), plain.end(), "attr kind=plain"), plain.end());
}

TEST(XMLParser, NullRootHandlerSkipsTheWholeDocument)
{
	VXMLParser parser;
	StErrorContextInstaller context;
	// The document is still parsed to its end and counts as a success, although there is no one to
	// deliver it to.
	EXPECT_TRUE(parser.Parse(kFixture, sizeof(kFixture) - 1, nullptr, kXMLParseValidateNever));
	EXPECT_TRUE(Codes(context).empty());
}

TEST(XMLParser, StyleSheetPseudoAttributes)
{
	// An instruction and the calls it should cause. The first two differ in blanks around the
	// equals sign and in the kind of quotes, with the same outcome. The last shows that the target
	// name is matched by case, as the upper-case form causes no calls.
	struct Case
	{
		const char* fInstruction;
		std::vector<std::string> fExpected;
	} cases[] = {
		{R"(<?xml-stylesheet href="a.css" type="text/css"?>)", {"sheet{", "sheet href=a.css", "sheet type=text/css", "}sheet"}},
		{R"(<?xml-stylesheet href = 'a.css'  type='text/css'?>)", {"sheet{", "sheet href=a.css", "sheet type=text/css", "}sheet"}},
		// A quoted value is cut at its blank and keeps its opening quote.
		{R"(<?xml-stylesheet title="my sheet"?>)", {"sheet{", "sheet title=\"my", "}sheet"}},
		{R"(<?XML-STYLESHEET href="a.css"?>)", {}},
	};
	for (const Case& c : cases)
	{
		const std::string doc = std::string("<r>") + c.fInstruction + "</r>";
		std::vector<std::string> log;
		Recorder root(log);
		VXMLParser parser;
		parser.Parse(doc.data(), doc.size(), &root, 0);
		// Keeps the entries that begin with sheet or }sheet; a match of rfind at position 0 is a
		// test for a prefix. The start and end of r go, so an instruction that was passed over
		// leaves an empty log.
		log.erase(std::remove_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("sheet", 0) != 0 && e.rfind("}sheet", 0) != 0; }),
				  log.end());
		EXPECT_EQ(log, c.fExpected) << c.fInstruction;
	}
}

TEST(XMLParser, StringIsReadAsUTF16WhateverItsDeclarationSays)
{
	std::vector<std::string> log;
	Recorder root(log);
	VXMLParser parser;
	// The string is already decoded when it gets here. Following the declared UTF-8 would read its
	// 16-bit units as single bytes, so the accented letters coming back intact prove that the
	// declaration was passed over.
	EXPECT_TRUE(parser.Parse(V("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\xA9t\xC3\xA9</r>"), &root, 0));
	EXPECT_EQ(log, (std::vector<std::string>{"start r", "text \xC3\xA9t\xC3\xA9", "end r"}));
}

TEST(XMLParser, UnclosedElementGivesAFatalErrorWithItsPosition)
{
	const std::string doc = "<a>\n  <b>\n</a>";
	std::vector<std::string> log;
	Recorder root(log);
	VXMLParser parser;
	StErrorContextInstaller context;
	EXPECT_FALSE(parser.Parse(doc.data(), doc.size(), &root, 0));
	ASSERT_EQ(Codes(context), std::vector<VError>{kXMLErrFatal});
	VValueBag* bag = context.GetContext()->GetLast()->GetBag();
	VLong line, column;
	ASSERT_TRUE(bag->GetValue(StPackedDictionaryKey("line"), line));
	ASSERT_TRUE(bag->GetValue(StPackedDictionaryKey("column"), column));
	EXPECT_EQ(line.GetLong(), 3);
	// Only required to be positive, so the exact column the parser counts is left open.
	EXPECT_GT(column.GetLong(), 0);
	VString message;
	EXPECT_TRUE(bag->GetValue(StPackedDictionaryKey("message"), message));
	EXPECT_GT(message.GetLength(), 0);
	// What came before the error was delivered.
	EXPECT_EQ(log.front(), "start a");
}

// Gives inDepth elements inside each other, all on one line, so a line number tells nothing about
// the level unless the caller adds breaks.
std::string Nested(int inDepth)
{
	std::string doc;
	for (int i = 0; i < inDepth; ++i)
		doc += "<a>";
	for (int i = 0; i < inDepth; ++i)
		doc += "</a>";
	return doc;
}

// The nesting a reader takes is bounded: the deepest allowed level still parses, one more stops
// the parse with a fatal error at the element that went too deep, even where no handler reads
// the subtree.
TEST(XMLParser, NestingDeeperThanTheBoundStopsTheParse)
{
	VXMLParser parser;
	{
		StErrorContextInstaller context;
		VRefPtr<VNullXMLHandler> all(new VNullXMLHandler, true);
		const std::string doc = Nested(kXMLMaxElementDepth);
		EXPECT_TRUE(parser.Parse(doc.data(), doc.size(), all.Get(), 0));
		EXPECT_TRUE(Codes(context).empty());
	}
	const std::string tooDeep = "<a>\n" + Nested(kXMLMaxElementDepth) + "\n</a>";
	for (const bool skipped : {false, true})
	{
		StErrorContextInstaller context;
		std::vector<std::string> log;
		Recorder recorder(log);
		VRefPtr<VNullXMLHandler> all(new VNullXMLHandler, true);
		// Both branches of the conditional need one type, hence the cast. With the recorder, skip
		// gets no handler, so the levels below it are counted although nobody reads them. The
		// wrapper adds a level but no line, which keeps the expected line at 2.
		IXMLHandler* root = skipped ? static_cast<IXMLHandler*>(&recorder) : all.Get();
		const std::string doc = skipped ? "<skip>" + tooDeep + "</skip>" : tooDeep;
		EXPECT_FALSE(parser.Parse(doc.data(), doc.size(), root, 0));
		ASSERT_EQ(Codes(context), std::vector<VError>{kXMLErrFatal});
		VValueBag* bag = context.GetContext()->GetLast()->GetBag();
		VLong line;
		ASSERT_TRUE(bag->GetValue(StPackedDictionaryKey("line"), line));
		EXPECT_EQ(line.GetLong(), 2);
		VString message;
		bag->GetValue(StPackedDictionaryKey("message"), message);
		EXPECT_NE(S(message).find("1000"), std::string::npos) << S(message);
	}
	// Far deeper input stops as early.
	StErrorContextInstaller context;
	VRefPtr<VNullXMLHandler> all(new VNullXMLHandler, true);
	// 100000 levels give a single fatal error, not one for each level past the bound.
	const std::string huge = Nested(100000);
	EXPECT_FALSE(parser.Parse(huge.data(), huge.size(), all.Get(), 0));
	EXPECT_EQ(Codes(context), std::vector<VError>{kXMLErrFatal});
}

TEST(XMLParser, ValidityErrorIsAParseErrorAndParsingGoesOn)
{
	// Well formed, but r is declared empty and holds x, so the fault is one of validity and shows
	// up only because validation is asked for.
	const std::string doc = "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><x/></r>";
	std::vector<std::string> log;
	Recorder root(log);
	VXMLParser parser;
	StErrorContextInstaller context;
	EXPECT_FALSE(parser.Parse(doc.data(), doc.size(), &root, kXMLParseValidateAlways));
	ASSERT_FALSE(Codes(context).empty());
	// Only the first code is compared, so further validity errors may follow it.
	EXPECT_EQ(Codes(context).front(), kXMLErrParse);
	// The closing entry of r shows that the document was read to its end even though the result is
	// false.
	EXPECT_EQ(log.back(), "end r");
}

class XMLEntities : public TempFolder
{
};

TEST_F(XMLEntities, ExpansionWithoutBoundIsRefused)
{
	// Each entity names the one before it ten times, so lol9 stands for 10 to the 9th copies of
	// three letters, about 3 billion characters from a text of a few hundred.
	std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
	for (int i = 1; i <= 9; ++i)
	{
		doc += "<!ENTITY lol" + std::to_string(i) + " \"";
		// The first round refers to the plain lol, which has no number; later ones use the number
		// below their own.
		for (int j = 0; j < 10; ++j)
			doc += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
		doc += "\">\n";
	}
	doc += "]>\n<lolz>&lol9;</lolz>";
	std::vector<std::string> log;
	Recorder root(log);
	VXMLParser parser;
	StErrorContextInstaller context;
	EXPECT_FALSE(parser.Parse(doc.data(), doc.size(), &root, kXMLParseValidateNever));
	EXPECT_FALSE(Codes(context).empty());
	// Sums the log entries with their prefixes, a little more than the text itself. The parse may
	// deliver something before it gives up, but it has to stay far below the full expansion.
	size_t delivered = 0;
	for (const std::string& e : log)
		delivered += e.size();
	EXPECT_LT(delivered, 200000u);
}

TEST_F(XMLEntities, OutsideFilesAndURLsAreNeverRead)
{
	// The file really exists, so a refusal cannot be put down to a missing file. It is named as a
	// file URL and as a bare path; the third target is a web address on the local machine.
	Write("secret.txt", "TOPSECRET");
	const std::string targets[] = {"file://" + Path("secret.txt"), Path("secret.txt"), "http://127.0.0.1:9/x.dtd"};
	for (const std::string& target : targets)
	{
		const std::string doc = "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + target + "\">]><r>&e;</r>";
		std::vector<std::string> log;
		Recorder root(log);
		VXMLParser parser;
		StErrorContextInstaller context;
		EXPECT_FALSE(parser.Parse(doc.data(), doc.size(), &root, kXMLParseValidateNever)) << target;
		EXPECT_FALSE(Codes(context).empty()) << target;
		// The entries logged before the failure are searched too, since a false result alone would
		// not rule out that the content was delivered first.
		for (const std::string& e : log)
			EXPECT_EQ(e.find("TOPSECRET"), std::string::npos) << target;
	}
}

TEST_F(XMLEntities, EntityFolderResolvesBelowItselfOnly)
{
	// One file lies below the entity folder and one beside it, so a path that climbs out would
	// find something to read.
	Write("ents/sub/e.ent", "inside");
	Write("secret.txt", "TOPSECRET");
	VRefPtr<VFolder> folder(new VFolder(V(Path("ents/")), FilePathStyle_Posix), true);

	// The first part of the identifier is compared with the prefix without regard to case and then
	// dropped: DTD/sub/e.ent becomes sub/e.ent below the folder.
	VRefPtr<VFile> file(VXMLParser::ResolveEntityFromFolder(V("dtd"), folder.Get(), V("DTD/sub/e.ent")), true);
	ASSERT_TRUE(file);
	VString posix;
	file->GetPlatformPath(posix, FilePathStyle_Posix);
	EXPECT_EQ(S(posix), Path("ents/sub/e.ent"));
	// Null is the answer to each of these: another prefix, a step up with two dots, an absolute
	// path, and no folder at all.
	EXPECT_EQ(VXMLParser::ResolveEntityFromFolder(V("dtd"), folder.Get(), V("other/e.ent")), nullptr);
	EXPECT_EQ(VXMLParser::ResolveEntityFromFolder(V("dtd"), folder.Get(), V("dtd/../secret.txt")), nullptr);
	EXPECT_EQ(VXMLParser::ResolveEntityFromFolder(V(""), folder.Get(), V(Path("secret.txt"))), nullptr);
	EXPECT_EQ(VXMLParser::ResolveEntityFromFolder(V("dtd"), nullptr, V("dtd/sub/e.ent")), nullptr);

	// Through a parse: the current handler has no folder, so the parser's folder gives the text.
	const std::string doc = "<!DOCTYPE r [<!ENTITY e SYSTEM \"dtd/sub/e.ent\">]><r>&e;</r>";
	std::vector<std::string> log;
	Recorder root(log);
	VXMLParser parser;
	// Has to be set before Parse, as the entity is looked up while the document is being read.
	parser.SetEntitiesLocalFolder(V("dtd"), folder.Get());
	StErrorContextInstaller context;
	EXPECT_TRUE(parser.Parse(doc.data(), doc.size(), &root, kXMLParseValidateNever));
	EXPECT_TRUE(Codes(context).empty());
	EXPECT_EQ(log, (std::vector<std::string>{"start r", "text inside", "end r"}));
}

// The entity folder's files are reached without following a link: one that stands for the entity
// or for a folder on the way to it is refused, wherever it points, so nothing outside the folder
// is read through it; a plain file below the folder is still read. The same holds for the folder
// a bag load gives its root handler.
TEST_F(XMLEntities, LinksInTheEntityFolderAreNotFollowed)
{
	Write("ents/sub/e.ent", "inside");
	Write("secret.txt", "TOPSECRET");
	// The first link stands for the entity itself, the second for a folder on the way to it. Both
	// lead to a file that exists, so following either would bring its text into the log.
	std::filesystem::create_symlink(Path("secret.txt"), Path("ents/file.ent"));
	std::filesystem::create_directory_symlink(fRoot, Path("ents/up"));
	VRefPtr<VFolder> folder(new VFolder(V(Path("ents/")), FilePathStyle_Posix), true);
	struct Case
	{
		const char* fSystemID;
		bool fRead;
	};
	const Case cases[] = {{"dtd/sub/e.ent", true}, {"dtd/file.ent", false}, {"dtd/up/secret.txt", false}};
	for (const Case& c : cases)
	{
		const std::string doc = std::string("<!DOCTYPE r [<!ENTITY e SYSTEM \"") + c.fSystemID + "\">]><r>&e;</r>";
		std::vector<std::string> log;
		Recorder root(log);
		VXMLParser parser;
		parser.SetEntitiesLocalFolder(V("dtd"), folder.Get());
		StErrorContextInstaller context;
		EXPECT_EQ(parser.Parse(doc.data(), doc.size(), &root, kXMLParseValidateNever), c.fRead) << c.fSystemID;
		std::string text;
		for (const std::string& e : log)
			text += e + ";";
		// A refused entity ends the parse inside r: the start is logged, but neither text nor the
		// end follows.
		EXPECT_EQ(text, c.fRead ? "start r;text inside;end r;" : "start r;") << c.fSystemID;
		EXPECT_EQ(Codes(context).empty(), c.fRead) << c.fSystemID;

		// The same document loaded into a bag. The text of r ends up in the CDATA attribute, which
		// makes it the place to look for content that came through the entity.
		VRefPtr<VValueBag> bag(new VValueBag, true);
		const VString prefix(V("dtd"));
		const VError error = LoadBagFromXML(V(doc), V("r"), *bag, kXMLParseValidateNever, &prefix, folder.Get());
		EXPECT_EQ(error == VE_OK, c.fRead) << c.fSystemID;
		// Starts empty and the result of GetValue is not looked at, so a bag without this
		// attribute compares equal to the empty text.
		VString cdata;
		bag->GetValue(VValueBag::CDataAttributeName(), cdata);
		EXPECT_EQ(S(cdata), c.fRead ? "inside" : "") << c.fSystemID;
	}
}

TEST(XMLParser, CharacterClasses)
{
	// Form feed counts as a space here although XML itself does not treat it as white space; the
	// vertical tab below does not count.
	for (UniChar c : {u' ', u'\t', u'\n', u'\f', u'\r'})
		EXPECT_TRUE(IXMLHandler::WCharIsSpace(c));
	EXPECT_FALSE(IXMLHandler::WCharIsSpace(u'\v'));
	EXPECT_TRUE(IXMLHandler::IsXMLChar(u'a'));
	EXPECT_FALSE(IXMLHandler::IsXMLChar(u'\x01'));
	EXPECT_FALSE(IXMLHandler::IsXMLChar(u'\xFFFE'));
}

} // namespace
