// Value bags read from XML and written to XML files and streams.
#include <sys/mount.h>
#include <unistd.h>

#include <functional>

#include "IXMLDomWrapper.h"
#include "VDebugMgr.h"
#include "VError.h"
#include "VFile.h"
#include "VMemoryStream.h"
#include "VXMLBagHandler.h"
#include "XMLTestSupport.h"

using namespace plim;
using namespace xmltest;

namespace
{

std::string Attr(const VValueBag* inBag, const char* inName)
{
	VString value;
	if (inBag == nullptr || !inBag->GetValue(StPackedDictionaryKey(inName), value))
		return "<none>";
	return S(value);
}

std::string Text(const VValueBag* inBag)
{
	VString value;
	inBag->GetValue(VValueBag::CDataAttributeName(), value);
	return S(value);
}

TEST(XMLBag, ReadsAttributesChildrenAndTextIntoTheBag)
{
	const VString xml = V("<Bag kind=\"a &amp; b\">\n\t<item n=\"1\"/>\n\t<item n=\"2\">two</item>\n\t<other/>\n</Bag>");
	VRefPtr<VValueBag> bag(new VValueBag, true);
	// Root name "bag" accepts a root element written in capitals.
	ASSERT_EQ(LoadBagFromXML(xml, V("bag"), *bag, 0), VE_OK);
	EXPECT_EQ(Attr(bag.Get(), "kind"), "a & b");
	VBagArray* items = bag->GetElements(StPackedDictionaryKey("item"));
	ASSERT_NE(items, nullptr);
	ASSERT_EQ(items->GetCount(), 2);
	EXPECT_EQ(Attr(items->GetNth(1), "n"), "1");
	EXPECT_EQ(Attr(items->GetNth(2), "n"), "2");
	EXPECT_EQ(Text(items->GetNth(2)), "two");
	ASSERT_NE(bag->GetElements(StPackedDictionaryKey("other")), nullptr);
	// The white space between the children accumulates in the parent's text.
	EXPECT_EQ(Text(bag.Get()), "\n\t\n\t\n\t\n");
}

TEST(XMLBag, RootNameDecidesWhetherTheDocumentIsTaken)
{
	const VString xml = V("<config a=\"1\"/>");
	VRefPtr<VValueBag> wrong(new VValueBag, true);
	EXPECT_EQ(LoadBagFromXML(xml, V("bag"), *wrong, 0), VE_OK);
	EXPECT_TRUE(wrong->IsEmpty());
	VRefPtr<VValueBag> any(new VValueBag, true);
	EXPECT_EQ(LoadBagFromXML(xml, VString(), *any, 0), VE_OK);
	EXPECT_EQ(Attr(any.Get(), "a"), "1");
}

TEST(XMLBag, RootAttributesReplaceWhatTheBagHeldAndNamesKeepTheirLetters)
{
	VRefPtr<VValueBag> bag(new VValueBag, true);
	bag->SetValue(StPackedDictionaryKey("a"), V("old"));
	bag->SetValue(StPackedDictionaryKey("kept"), V("k"));
	const VString xml = V("<bag a=\"new\"><caf\u00e9 \u00e9t\u00e9=\"chaud\" x=\"1\"/></bag>");
	ASSERT_EQ(LoadBagFromXML(xml, V("bag"), *bag, 0), VE_OK);
	EXPECT_EQ(bag->GetAttributesCount(), 2);
	EXPECT_EQ(Attr(bag.Get(), "a"), "new");
	EXPECT_EQ(Attr(bag.Get(), "kept"), "k");
	VBagArray* children = bag->GetElements(StPackedDictionaryKey(V("caf\u00e9")));
	ASSERT_NE(children, nullptr);
	VString value;
	ASSERT_TRUE(children->GetNth(1)->GetValue(StPackedDictionaryKey(V("\u00e9t\u00e9")), value));
	EXPECT_EQ(S(value), "chaud");
	EXPECT_EQ(Attr(children->GetNth(1), "x"), "1");
}

// The bag's whole XML text, to compare a bag before and after a load.
std::string Dump(const VValueBag& inBag)
{
	VString xml;
	inBag.DumpXML(xml, V("bag"), false);
	return S(xml);
}

// A bag that already holds an attribute to be replaced, one to keep, a child and a text.
VRefPtr<VValueBag> HeldBag()
{
	VRefPtr<VValueBag> bag(new VValueBag, true);
	bag->SetValue(StPackedDictionaryKey("a"), V("old"));
	bag->SetValue(StPackedDictionaryKey("kept"), V("k"));
	VRefPtr<VValueBag> child(new VValueBag, true);
	child->SetValue(StPackedDictionaryKey("n"), V("1"));
	bag->AddElement(StPackedDictionaryKey("item"), child.Get());
	bag->AppendToCData(V("t"));
	return bag;
}

// A load that fails leaves the caller's bag as it was, whatever stopped it after the root
// element's attributes, children and text had begun to arrive: a document that is not
// well-formed, one nested too deep, a name too long for a key, more entity expansions than are
// allowed, and one whose internal DTD declares its entities but not its elements, which the parser
// reads whole but, validating because the document has a grammar, finds invalid.
TEST(XMLBag, FailedLoadLeavesTheBagAsItWas)
{
	std::string deep = "<bag a=\"new\">x<item n=\"2\"/>";
	for (int i = 0; i < kXMLMaxElementDepth; ++i)
		deep += "<d>";
	std::string expansions = "<!DOCTYPE bag [<!ENTITY e \"abc\">]><bag a=\"new\"><item/>";
	for (int i = 0; i < 10001; ++i)
		expansions += "&e;";
	expansions += "</bag>";
	std::string undeclared = "<!DOCTYPE bag [<!ENTITY e \"" + std::string(4096, 'x') + "\">]><bag a=\"new\"><item/>";
	for (int i = 0; i < 16; ++i)
		undeclared += "&e;";
	undeclared += "</bag>";
	struct Case
	{
		const char* fName;
		std::string fDoc;
		VError fError;
	};
	const Case cases[] = {
		{"malformed", "<bag a=\"new\">x<item n=\"2\"/><open>", kXMLErrFatal},
		{"deep", deep, kXMLErrFatal},
		{"long name", "<bag a=\"new\">x<item n=\"2\"/><" + std::string(256, 'n') + "/></bag>", kXMLErrParse},
		{"expansions", expansions, kXMLErrFatal},
		{"undeclared", undeclared, kXMLErrParse},
	};
	for (const Case& c : cases)
	{
		VRefPtr<VValueBag> bag = HeldBag();
		const std::string before = Dump(*bag);
		StErrorContextInstaller context;
		EXPECT_EQ(LoadBagFromXML(V(c.fDoc), V("bag"), *bag, 0), c.fError) << c.fName;
		EXPECT_TRUE(Dump(*bag) == before) << c.fName;
	}
	// Read without validation, the same document is taken whole.
	VRefPtr<VValueBag> bag(new VValueBag, true);
	StErrorContextInstaller context;
	EXPECT_EQ(LoadBagFromXML(V(undeclared), V("bag"), *bag, kXMLParseValidateNever), VE_OK);
	EXPECT_EQ(Text(bag.Get()), std::string(16 * 4096, 'x'));
	EXPECT_TRUE(Codes(context).empty());

	// A stream whose text does not parse leaves the bag as it was too.
	VPtrStream stream;
	ASSERT_EQ(stream.OpenWriting(), VE_OK);
	stream.Put(int32(1));
	ASSERT_EQ(V("<bag a=\"new\"><item/><open>").WriteToStream(&stream), VE_OK);
	stream.CloseWriting();
	ASSERT_EQ(stream.OpenReading(), VE_OK);
	VRefPtr<VValueBag> held = HeldBag();
	const std::string before = Dump(*held);
	EXPECT_EQ(ReadBagFromStreamInXML(*held, &stream), kXMLErrFatal);
	stream.CloseReading();
	EXPECT_TRUE(Dump(*held) == before);
}

// A load that succeeds adds to the bag as reading into it would: the root's attributes replace
// the bag's, its children join the bag's lists, its text follows the bag's text.
TEST(XMLBag, LoadAddsTheDocumentToWhatTheBagHeld)
{
	VRefPtr<VValueBag> bag = HeldBag();
	ASSERT_EQ(LoadBagFromXML(V("<bag a=\"new\" b=\"2\">x<item n=\"2\"/>y<other/></bag>"), V("bag"), *bag, 0), VE_OK);
	EXPECT_EQ(Dump(*bag), "<bag a=\"new\" kept=\"k\" b=\"2\">\n<item n=\"1\"/>\n<item n=\"2\"/>\n<other/>txy</bag>");
}

// 50,000 nested elements (150 KB) are refused before they become a bag tree that deep; what
// was read is released with the load, and the bag stays empty.
TEST(XMLBag, DeeplyNestedDocumentIsRefused)
{
	std::string doc = "<bag a=\"1\">";
	for (int i = 0; i < 50000; ++i)
		doc += "<x>";
	for (int i = 0; i < 50000; ++i)
		doc += "</x>";
	doc += "</bag>";
	VRefPtr<VValueBag> bag(new VValueBag, true);
	StErrorContextInstaller outer;
	EXPECT_EQ(LoadBagFromXML(V(doc), V("bag"), *bag, 0), kXMLErrFatal);
	EXPECT_TRUE(bag->IsEmpty());
}

// A key holds 255 UTF-8 bytes at most: a document with a longer element or attribute name is
// refused, and nothing is ever stored under the empty name in its place.
TEST(XMLBag, NamesLongerThanAKeyRefuseTheDocument)
{
	const NamesAroundAKey names;
	const std::string& longest = names.fLongest;
	const std::string& ascii = names.fASCII;
	const std::string& wide = names.fWide;
	struct Case
	{
		std::string fDoc;
		VError fError;
	};
	const Case cases[] = {
		{"<bag><" + longest + " " + longest + "=\"v\"/></bag>", VE_OK},
		{"<bag><" + ascii + "/></bag>", kXMLErrParse},
		{"<bag><c " + ascii + "=\"v\"/></bag>", kXMLErrParse},
		{"<bag " + ascii + "=\"1\" " + ascii + "x=\"2\"/>", kXMLErrParse},
		{"<bag><" + wide + ">t</" + wide + "></bag>", kXMLErrParse},
		{"<bag><c " + wide + "=\"v\"/></bag>", kXMLErrParse},
	};
	for (const Case& c : cases)
	{
		VRefPtr<VValueBag> bag(new VValueBag, true);
		StErrorContextInstaller context;
		EXPECT_EQ(LoadBagFromXML(V(c.fDoc), V("bag"), *bag, 0), c.fError) << c.fDoc.substr(0, 12);
		EXPECT_FALSE(HoldsEmptyName(*bag)) << c.fDoc.substr(0, 12);
		if (c.fError == VE_OK)
		{
			VBagArray* children = bag->GetElements(StPackedDictionaryKey(V(longest)));
			ASSERT_NE(children, nullptr);
			EXPECT_EQ(Attr(children->GetNth(1), longest.c_str()), "v");
		}
	}
}

// Records what the task's debug context says when an error reaches the debug manager.
class DebugContextProbe : public VObject, public IDebugMessageHandler
{
public:
	EDebugAction AssertFailed(VDebugContext&, const char*, const char*, int) override { return DebugAction_Continue; }
	EDebugAction ErrorThrown(VDebugContext& inContext, VErrorBase*) override
	{
		fSeen.push_back({inContext.IsNoAlert(), inContext.IsNoBreak()});
		return DebugAction_Continue;
	}
	std::vector<std::pair<bool, bool>> fSeen;
};

TEST(XMLBag, LoadingQuietsTheDebuggerOnlyWhileItParses)
{
	VDebugMgr* manager = VDebugMgr::Get();
	VRefPtr<DebugContextProbe> probe(new DebugContextProbe, true);
	manager->SetDebugMessageHandler(probe.Get());
	const bool wasEnabled = manager->SetMessagesEnabled(true);
	VRefPtr<VValueBag> bag(new VValueBag, true);
	{
		StErrorContextInstaller outer;
		EXPECT_EQ(LoadBagFromXML(V("<bag><open>"), V("bag"), *bag, 0), kXMLErrFatal);
		// The same error outside a load reaches the manager with the depths back at rest.
		_ThrowError(kXMLErrFatal);
	}
	manager->SetMessagesEnabled(wasEnabled);
	manager->SetDebugMessageHandler(nullptr);
	ASSERT_EQ(probe->fSeen.size(), 2u);
	EXPECT_EQ(probe->fSeen[0], std::make_pair(true, true));
	EXPECT_EQ(probe->fSeen[1], std::make_pair(false, false));
}

// The units XML cannot hold are dropped before the text is cut at "]]>": a dropped unit inside
// "]?]>" leaves a "]]>" that must be split like any other, or it would end the section early.
TEST(XMLBag, CDataTextIsFilteredBeforeItsSectionEndsAreSplit)
{
	const struct
	{
		std::u16string fText;
		std::string fFiltered;
	} cases[] = {
		{u"]\u0001]>", "]]>"},
		{u"]]\u0002>", "]]>"},
		{u"]\uFFFE]>x", "]]>x"},
		{std::u16string(u"a]") + char16_t(0xD800) + u"]>b", "a]]>b"},
		{std::u16string(u"]]") + char16_t(0xDC00) + u">", "]]>"},
		{u"]\u0001]\u0001]>", "]]]>"},
		{u"x]\u000B]>]\u001F]>y", "x]]>]]>y"},
		{u"]]>\u0001]]\uFFFF>", "]]>]]>"},
	};
	for (const auto& c : cases)
	{
		VString text;
		text.AppendUniChars(c.fText.data(), int32(c.fText.size()));
		VRefPtr<VValueBag> bag(new VValueBag, true);
		bag->AppendToCData(text);
		VString xml;
		bag->DumpXML(xml, V("x"), false);
		VRefPtr<VValueBag> back(new VValueBag, true);
		StErrorContextInstaller context;
		EXPECT_EQ(LoadBagFromXML(xml, V("x"), *back, 0), VE_OK) << S(xml);
		EXPECT_EQ(Text(back.Get()), c.fFiltered) << S(xml);
	}
	// The one "]]>" left is split as the text had held it.
	VString text;
	text.AppendUniChars(cases[0].fText.data(), int32(cases[0].fText.size()));
	VRefPtr<VValueBag> bag(new VValueBag, true);
	bag->AppendToCData(text);
	VString xml;
	bag->DumpXML(xml, V("x"), false);
	EXPECT_EQ(S(xml), "<x><![CDATA[]]>]]<![CDATA[>]]></x>");
}

class XMLBagFiles : public TempFolder
{
};

TEST_F(XMLBagFiles, FileBytesAndReadingBackWithOutsideTextsEscaped)
{
	VRefPtr<VValueBag> bag(new VValueBag, true);
	// Names and addresses that come from outside, markup and control characters included.
	const std::string outside = "A&B <x> \"q\" 'a'\x01\tz";
	bag->SetValue(StPackedDictionaryKey("name"), V(outside));
	VRefPtr<VValueBag> child(new VValueBag, true);
	child->SetValue(StPackedDictionaryKey("url"), V("http://h/?a=1&b=<2>"));
	bag->AddElement(StPackedDictionaryKey("server"), child.Get());

	VRefPtr<VFile> file(new VFile(V(Path("conn.xml")), FilePathStyle_Posix), true);
	ASSERT_EQ(WriteBagToFileInXML(*bag, V("connection"), file.Get(), false), VE_OK);
	const std::string bytes = Read("conn.xml");
	const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><connection ";
	ASSERT_EQ(bytes.substr(0, head.size()), head);
	EXPECT_EQ(bytes.find('\x01'), std::string::npos);
	EXPECT_EQ(bytes.find("<x>"), std::string::npos);
	EXPECT_NE(bytes.find("A&amp;B &lt;x&gt; &quot;q&quot;"), std::string::npos);

	VRefPtr<VValueBag> back(new VValueBag, true);
	ASSERT_EQ(LoadBagFromXML(*file, V("connection"), *back, 0), VE_OK);
	// The control character is not an XML character and is dropped; the rest comes back.
	EXPECT_EQ(Attr(back.Get(), "name"), "A&B <x> \"q\" 'a'\tz");
	VBagArray* servers = back->GetElements(StPackedDictionaryKey("server"));
	ASSERT_NE(servers, nullptr);
	EXPECT_EQ(Attr(servers->GetNth(1), "url"), "http://h/?a=1&b=<2>");
}

// The file holds the UTF-8 of the bag's XML text exactly as the text layer encodes it: ASCII,
// two-, three- and four-byte characters, and unpaired surrogates (encoded alone, or left out when
// one ends the text), in attributes, element names, text and the root name.
TEST_F(XMLBagFiles, FileBytesAreTheTextsOwnUTF8)
{
	VRefPtr<VValueBag> bag(new VValueBag, true);
	bag->SetValue(StPackedDictionaryKey("n\xC3\xA4me"), V("caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 & <"));
	VString odd(V("a"));
	odd.AppendUniChar(0xD83D).AppendUniChar(u'b').AppendUniChar(0xDE00).AppendUniChar(0xE9);
	bag->SetValue(StPackedDictionaryKey("odd"), odd);
	VRefPtr<VValueBag> child(new VValueBag, true);
	child->SetValue(VValueBag::CDataAttributeName(), V("\xC3\xBC" "ber\n\xF0\x9F\x98\x80 ]]> x"));
	bag->AddElement(StPackedDictionaryKey("\xC3\xA9l\xC3\xA9ment"), child.Get());
	VString root(V("r\xC3\xB8\xC3\xB8t"));
	root.AppendUniChar(0xDBFF).AppendUniChar(u'z').AppendUniChar(0xD800);

	for (const bool indent : {false, true})
	{
		VRefPtr<VFile> file(new VFile(V(Path("u.xml")), FilePathStyle_Posix), true);
		ASSERT_EQ(WriteBagToFileInXML(*bag, root, file.Get(), indent), VE_OK);
		VString xml(V("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
		bag->DumpXML(xml, root, indent);
		VRefPtr<VFile> expected(new VFile(V(Path("expected.xml")), FilePathStyle_Posix), true);
		ASSERT_EQ(expected->SetContentAsString(xml, VTC_UTF_8, eCRM_NONE, true), VE_OK);
		const std::string bytes = Read("u.xml");
		EXPECT_EQ(bytes, Read("expected.xml")) << indent;
		EXPECT_NE(bytes.find("\xF0\x9F\x98\x80"), std::string::npos);
		// The root name's lone high surrogate before ASCII is there, encoded alone.
		EXPECT_NE(bytes.find("\xED\xAF\xBFz"), std::string::npos);
	}
}

// The file is sized from the text before it is encoded: texts made only of units of one UTF-8
// length (two, three, a surrogate pair's four), long enough to fill many pages, and texts that
// end in a lone surrogate still give the bytes the text layer writes for them.
TEST_F(XMLBagFiles, FileBytesHoldForTextsOfEveryUnitLength)
{
	auto repeated = [](std::u16string inUnits, int inCount) {
		std::u16string text;
		for (int i = 0; i < inCount; ++i)
			text += inUnits;
		return text;
	};
	const std::u16string texts[] = {
		repeated(u"\u00e9", 20000),
		repeated(u"\u4e2d", 20000),
		repeated(u"\U0001F600", 20000),
		repeated(u"a\u00e9\u4e2d\U0001F600", 5000) + char16_t(0xD83D),
		repeated(std::u16string(1, char16_t(0xDE00)), 10000) + char16_t(0xDBFF),
		std::u16string(1, char16_t(0xD800)),
	};
	for (const std::u16string& units : texts)
	{
		VString text;
		text.AppendUniChars(units.data(), int32(units.size()));
		VRefPtr<VValueBag> bag(new VValueBag, true);
		bag->AppendToCData(text);
		bag->SetValue(StPackedDictionaryKey("a"), text);
		VRefPtr<VFile> file(new VFile(V(Path("u.xml")), FilePathStyle_Posix), true);
		ASSERT_EQ(WriteBagToFileInXML(*bag, V("x"), file.Get(), false), VE_OK);
		VString xml(V("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
		bag->DumpXML(xml, V("x"), false);
		VRefPtr<VFile> expected(new VFile(V(Path("expected.xml")), FilePathStyle_Posix), true);
		ASSERT_EQ(expected->SetContentAsString(xml, VTC_UTF_8, eCRM_NONE, true), VE_OK);
		EXPECT_TRUE(Read("u.xml") == Read("expected.xml")) << units.size();
	}
}

TEST_F(XMLBagFiles, NullFileWritesNothingAndAFailedWriteMakesNoFile)
{
	VRefPtr<VValueBag> bag(new VValueBag, true);
	EXPECT_EQ(WriteBagToFileInXML(*bag, V("bag"), nullptr, false), VE_OK);
	// A file below a plain file cannot be written.
	Write("plain", "x");
	VRefPtr<VFile> file(new VFile(V(Path("plain/conn.xml")), FilePathStyle_Posix), true);
	StErrorContextInstaller context(true, true);
	EXPECT_NE(WriteBagToFileInXML(*bag, V("bag"), file.Get(), false), VE_OK);
	EXPECT_FALSE(file->Exists());
}

// A write that does not fit on the file system (a small tmpfs) answers its error and leaves the
// file as it was: an old file keeps its content, a new one is not made. Both XML file writers.
TEST_F(XMLBagFiles, AWriteThatDoesNotFitKeepsTheOldFile)
{
	std::filesystem::create_directories(Path("mnt"));
	if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
	const std::string big(200000, 'x');
	VRefPtr<VValueBag> bag(new VValueBag, true);
	bag->SetValue(StPackedDictionaryKey("a"), V(big));
	const std::string document = "<bag a=\"" + big + "\"/>";
	VXMLDOMNode_opaque* dom = IXMLDomWrapper::CreateNodeDocumentFromBuffer(document.data(), document.size());
	ASSERT_NE(dom, nullptr);
	struct Case
	{
		const char* fName;
		std::function<bool(const VFile*)> fWrite; // true when the write answered a failure
	};
	const Case cases[] = {
		{"bag", [&](const VFile* inFile) { return WriteBagToFileInXML(*bag, V("bag"), inFile, false) != VE_OK; }},
		{"DOM", [&](const VFile* inFile) { return !IXMLDomWrapper::WriteToFile(dom, inFile, false); }},
	};
	for (const Case& c : cases)
	{
		Write("mnt/old.xml", "<bag kept=\"1\"/>");
		VRefPtr<VFile> old(new VFile(V(Path("mnt/old.xml")), FilePathStyle_Posix), true);
		VRefPtr<VFile> fresh(new VFile(V(Path("mnt/new.xml")), FilePathStyle_Posix), true);
		StErrorContextInstaller context(true, true);
		EXPECT_TRUE(c.fWrite(old.Get())) << c.fName;
		EXPECT_EQ(Read("mnt/old.xml"), "<bag kept=\"1\"/>") << c.fName;
		EXPECT_TRUE(c.fWrite(fresh.Get())) << c.fName;
		EXPECT_FALSE(std::filesystem::exists(Path("mnt/new.xml"))) << c.fName;
		// Nothing is left beside them.
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("mnt")), std::filesystem::directory_iterator()), 1)
			<< c.fName;
	}
	IXMLDomWrapper::ReleaseNode(dom);
	::umount2(Path("mnt").c_str(), MNT_DETACH);
}

TEST(XMLBagStream, RoundTripAndVersionCheck)
{
	VRefPtr<VValueBag> bag(new VValueBag, true);
	bag->SetValue(StPackedDictionaryKey("k"), V("v<1>"));
	for (bool swap : {false, true})
	{
		VPtrStream stream;
		stream.SetNeedSwap(swap);
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		ASSERT_EQ(WriteBagToStreamInXML(*bag, &stream), VE_OK);
		stream.CloseWriting();
		const uint8* data = static_cast<const uint8*>(stream.GetDataPtr());
		EXPECT_EQ(swap ? data[3] : data[0], 1);

		ASSERT_EQ(stream.OpenReading(), VE_OK);
		VRefPtr<VValueBag> back(new VValueBag, true);
		// An error left on the task from before is not the read's.
		StErrorContextInstaller context(true, true);
		ThrowPlainError(VE_INVALID_PARAMETER);
		EXPECT_EQ(ReadBagFromStreamInXML(*back, &stream), VE_OK);
		stream.CloseReading();
		EXPECT_EQ(Attr(back.Get(), "k"), "v<1>");
	}

	// Another version is refused and the bag left as it was.
	const int32 two[2] = {2, 0};
	VConstPtrStream other(two, sizeof(two));
	ASSERT_EQ(other.OpenReading(), VE_OK);
	VRefPtr<VValueBag> untouched(new VValueBag, true);
	EXPECT_EQ(ReadBagFromStreamInXML(*untouched, &other), VE_BAG_STREAM_BAD_VERSION);
	EXPECT_TRUE(untouched->IsEmpty());
}

} // namespace
