// The bag's text forms: the XML writer (tags, attributes, plain and CDATA text, indentation),
// the guessing of values from XML attribute texts, and the JSON writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "VBlob.h"
#include "VDuration.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VString.h"
#include "VTask.h"
#include "VUUID.h"
#include "VValueBag.h"
#include "ValueTestSupport.h"

#include "VTime.h"

using namespace plim;
using plim::test::KindOf;
using plim::test::Text;
using plim::test::BagRef;
using plim::test::NewBag;

namespace {

// UTF-16 units of the XML text, so that dropped and kept surrogates can be checked.
std::u16string Units(const VString& inText) { return std::u16string(inText.GetCPointer(), size_t(inText.GetLength())); }

std::string XML(const VValueBag& inBag, const char* inName, bool inIndent)
{
	VString xml;
	inBag.DumpXML(xml, VString(inName), inIndent);
	return Text(xml);
}

std::string JSON(const VValueBag& inBag, uint32 inOptions)
{
	VString json;
	EXPECT_EQ(VE_OK, inBag.GetJSONString(json, inOptions));
	return Text(json);
}

BagRef WithText(const VString& inText)
{
	BagRef bag = NewBag();
	bag->AppendToCData(inText);
	return bag;
}

}  // namespace

TEST(BagFormXML, ElementsAndIndentation)
{
	BagRef empty = NewBag();
	EXPECT_EQ(XML(*empty, "x", true), "<x/>");

	BagRef root = NewBag();
	BagRef child = NewBag();
	root->AddElement("c", child.Get());
	EXPECT_EQ(XML(*root, "root", true), "<root>\n\t<c/>\n</root>");
	EXPECT_EQ(XML(*root, "root", false), "<root>\n<c/></root>");

	// Two levels, attributes in order, a text at the deepest level.
	BagRef deep = WithText(VString("12"));
	child->AddElement("d", deep.Get());
	child->SetValue("n", VLong(5));
	root->SetValue("flag", VBoolean(false));
	root->AddElement("c", NewBag().Get());
	EXPECT_EQ(XML(*root, "root", true),
			  "<root flag=\"false\">\n\t<c n=\"5\">\n\t\t<d>12\n\t\t</d>\n\t</c>\n\t<c/>\n</root>");
	EXPECT_EQ(XML(*root, "root", false), "<root flag=\"false\">\n<c n=\"5\">\n<d>12</d></c>\n<c/></root>");
}

// A chain of bags, each the only child "c" of the one before; the last holds the text "end".
BagRef Chain(int inDepth)
{
	BagRef root = NewBag();
	VValueBag* last = root.Get();
	for (int i = 0; i < inDepth; ++i)
	{
		BagRef child = NewBag();
		last->AddElement("c", child.Get());
		last = child.Get();
	}
	last->SetValue(VValueBag::CDataAttributeName(), VString("end"));
	return root;
}

// A chain far deeper than any stack frame per level could hold, built by code: the writer gives
// every level, and the release of the root frees them all.
TEST(BagFormXML, ChainDeeperThanTheStackIsWrittenAndReleased)
{
	constexpr int kDepth = 50000;
	BagRef root = Chain(kDepth);
	std::string expected = "<r>";
	for (int i = 0; i < kDepth; ++i)
		expected += "\n<c>";
	expected += "end";
	for (int i = 0; i < kDepth; ++i)
		expected += "</c>";
	expected += "</r>";
	// The text is sized first: without a memory manager a string grows by what is appended.
	VString plain;
	plain.GetCPointerForWrite(int32(expected.size()));
	root->DumpXML(plain, VString("r"), false);
	EXPECT_EQ(plain.GetLength(), int32(expected.size()));
	// Compared whole, without printing megabytes on a mismatch.
	EXPECT_TRUE(Text(plain) == expected);

	// With indentation each line of level L starts with min(L, 100) TABs.
	constexpr int kIndented = 150;
	std::string lines = "<r>";
	for (int level = 1; level <= kIndented; ++level)
		lines += "\n" + std::string(size_t(std::min(level, 100)), '\t') + "<c>";
	lines += "end";
	for (int level = kIndented; level >= 1; --level)
		lines += "\n" + std::string(size_t(std::min(level, 100)), '\t') + "</c>";
	lines += "\n</r>";
	EXPECT_EQ(XML(*Chain(kIndented), "r", true), lines);
}

TEST(BagFormXML, AttributesAreEscapedAndReservedOnesHidden)
{
	BagRef bag = NewBag();
	bag->SetValue("s", VString("a<b&\"c'"));
	bag->SetValue("____objectunic", VBoolean(true));
	bag->SetValue("____property_name_in_jsarray", VString("p"));
	bag->SetValue("r", VReal(2.5));
	bag->SetValue("w", VDuration(3600000));
	// The duration writes its own ISO 8601 text.
	VString duration;
	VDuration(3600000).GetXMLString(duration, 1);
	const std::string attributes = "<e s=\"a&lt;b&amp;&quot;c&apos;\" r=\"2.5\" w=\"" + Text(duration) + "\"";
	EXPECT_EQ(XML(*bag, "e", false), attributes + "/>");
	bag->AppendToCData(VString("t"));
	EXPECT_EQ(XML(*bag, "e", false), attributes + ">t</e>");
}

TEST(BagFormXML, TextIsPlainOrCData)
{
	const struct
	{
		VString fText;
		std::string fXML;
	} cases[] = {
		{VString("a&b"), "<x><![CDATA[a&b]]></x>"},
		{VString("12"), "<x>12\n</x>"},
		{VString("  \n \n"), "<x>   \n</x>"},
		{VString("a\nb"), "<x><![CDATA[a\nb]]></x>"},
		{VString("a\tb"), "<x><![CDATA[a\tb]]></x>"},
		{VString("x]]>y"), "<x><![CDATA[x]]>]]<![CDATA[>y]]></x>"},
		{VString("]]>]]>"), "<x><![CDATA[]]>]]<![CDATA[>]]>]]<![CDATA[>]]></x>"},
		{VString("<>"), "<x><![CDATA[<>]]></x>"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(XML(*WithText(c.fText), "x", true), c.fXML) << Text(c.fText);

	// A number as text is written by its text.
	BagRef number = NewBag();
	number->SetValue(VValueBag::CDataAttributeName(), VLong(42));
	EXPECT_EQ(XML(*number, "x", false), "<x>42</x>");
}

TEST(BagFormXML, CharactersXMLCannotHoldAreDropped)
{
	const UniChar plainUnits[] = {u'a', 0x0001, 0xD83D, 0xDE00, 0xDC00, 0xFFFE, u'b', 0};
	VString xml;
	WithText(VString(plainUnits))->DumpXML(xml, VString("x"), false);
	EXPECT_EQ(Units(xml), (std::u16string{u"<x>a"} + char16_t(0xD83D) + char16_t(0xDE00) + u"b</x>"));

	const UniChar cdataUnits[] = {u'<', 0x0001, u'\t', 0xD800, u'z', 0};
	xml.Clear();
	WithText(VString(cdataUnits))->DumpXML(xml, VString("x"), false);
	EXPECT_EQ(Units(xml), std::u16string(u"<x><![CDATA[<\tz]]></x>"));
}

TEST(BagFormXML, NeedsEscapeSequenceOverASet)
{
	const UniChar set[] = {u'#'};
	EXPECT_TRUE(VValueBag::NeedsEscapeSequence(VString("a#"), set, set + 1));
	EXPECT_FALSE(VValueBag::NeedsEscapeSequence(VString("a&"), set, set + 1));
	EXPECT_TRUE(VValueBag::NeedsEscapeSequence(VString("\ta"), set, set + 1));
	EXPECT_FALSE(VValueBag::NeedsEscapeSequence(VString("\t \r\n"), set, set + 1));
	EXPECT_FALSE(VValueBag::NeedsEscapeSequence(VString(""), set, set));
}

TEST(BagFormXML, ValuesGuessedFromAttributeTexts)
{
	const struct
	{
		const char* fText;
		ValueKind fKind;
		const char* fValue;	 // the value's text
	} cases[] = {
		{"42", ValueKind_Long, "42"},
		{"  -17 ", ValueKind_Long, "-17"},
		{"+8", ValueKind_Long, "8"},
		{"007", ValueKind_Long, "7"},
		{"-3.5e2", ValueKind_Real, "-350"},
		{"1.25", ValueKind_Real, "1.25"},
		{"1e400", ValueKind_String, "1e400"},
		{"1.", ValueKind_String, "1."},
		{"4000000000", ValueKind_Long8, "4000000000"},
		{"-2147483648", ValueKind_Long8, "-2147483648"},
		{"-9223372036854775808", ValueKind_Long8, "-9223372036854775808"},
		{"9223372036854775808", ValueKind_String, "9223372036854775808"},
		{"12345678901234567890", ValueKind_String, "12345678901234567890"},
		{"04000000000", ValueKind_String, "04000000000"},
		{"true", ValueKind_Boolean, "true"},
		{"false", ValueKind_Boolean, "false"},
		{"True", ValueKind_String, "True"},
		{"-true", ValueKind_String, "-true"},
		{"+INF", ValueKind_String, "+INF"},
		{"12abc", ValueKind_String, "12abc"},
		{"{00112233-4455-6677-8899-AABBCCDDEEFF}", ValueKind_UUID, "00112233445566778899AABBCCDDEEFF"},
		{"0011223344556677-8899aabbccddeeff", ValueKind_UUID, "00112233445566778899AABBCCDDEEFF"},
		{"-0011223344556677-8899aabbccddeeff", ValueKind_String, "-0011223344556677-8899aabbccddeeff"},
		{"0011223344556677-8899aabbccddeeff-", ValueKind_String, "0011223344556677-8899aabbccddeeff-"},
		{"00112233445566778899aabbccddeeff00", ValueKind_String, "00112233445566778899aabbccddeeff00"},
		{"a0112233445566778899aabbccddeeff", ValueKind_String, "a0112233445566778899aabbccddeeff"},
		{"hello", ValueKind_String, "hello"},
	};
	for (const auto& c : cases)
	{
		VValueSingle* value = ParseXMLValue(VString(c.fText));
		ASSERT_NE(value, nullptr) << c.fText;
		EXPECT_EQ(KindOf(*value), c.fKind) << c.fText;
		VString text;
		value->GetString(text);
		EXPECT_EQ(Text(text), c.fValue) << c.fText;
		delete value;
	}

	const struct
	{
		const char* fText;
		double fExpected;
	} specials[] = {{"INF", INFINITY}, {"-INF", -INFINITY}};
	for (const auto& c : specials)
	{
		VValueSingle* value = ParseXMLValue(VString(c.fText));
		EXPECT_EQ(KindOf(*value), ValueKind_Real);
		EXPECT_EQ(value->GetReal(), c.fExpected);
		delete value;
	}
	VValueSingle* nan = ParseXMLValue(VString("NaN"));
	EXPECT_EQ(KindOf(*nan), ValueKind_Real);
	EXPECT_TRUE(std::isnan(nan->GetReal()));
	delete nan;
}

TEST(BagFormJSON, ObjectsArraysAndOptions)
{
	BagRef empty = NewBag();
	EXPECT_EQ(JSON(*empty, 0), "{}");
	EXPECT_EQ(JSON(*empty, kJSONStringifyPretty), "\n{\n}");

	BagRef bag = NewBag();
	bag->SetValue("a", VLong(1));
	bag->AppendToCData(VString("hi"));
	BagRef child = NewBag();
	child->SetValue("b", VBoolean(true));
	bag->AddElement("c", child.Get());
	EXPECT_EQ(JSON(*bag, 0), "{\"a\":1,\"__CDATA\":\"hi\",\"c\":[{\"b\":true}]}");
	EXPECT_EQ(JSON(*bag, kJSONStringifyUniqueElementAsObject), "{\"a\":1,\"__CDATA\":\"hi\",\"c\":{\"b\":true}}");

	child->SetValue("____objectunic", VBoolean(true));
	child->SetValue("____property_name_in_jsarray", VString("x"));
	EXPECT_EQ(JSON(*bag, 0), "{\"a\":1,\"__CDATA\":\"hi\",\"c\":{\"b\":true}}");
	// With two children the list stays an array, marker or not.
	bag->AddElement("c", child.Get());
	EXPECT_EQ(JSON(*bag, kJSONStringifyUniqueElementAsObject),
			  "{\"a\":1,\"__CDATA\":\"hi\",\"c\":[{\"b\":true},{\"b\":true}]}");
}

TEST(BagFormJSON, PrettyLines)
{
	BagRef bag = NewBag();
	bag->SetValue("a", VLong(1));
	BagRef child = NewBag();
	child->SetValue("b", VBoolean(true));
	bag->AddElement("c", child.Get());
	EXPECT_EQ(JSON(*bag, kJSONStringifyPretty),
			  "\n{\n\t\"a\" : 1,\n\t\"c\" : \n\t[\n\t\t{\n\t\t\t\"b\" : true\n\t\t}\n\t]\n}");
}

TEST(BagFormJSON, FakeElementsNullsAndEscapedNames)
{
	BagRef bag = NewBag();
	for (int32 n : {1, 2})
	{
		BagRef fake = NewBag();
		fake->SetValue("____FakeArrayElement", VLong(n));
		fake->SetValue("ignored", VLong(0));
		bag->AddElement("list", fake.Get());
	}
	// A null UUID stays null in its record.
	bag->SetValue("q\"uote", VUUID());
	bag->SetValue("s", VString("l\ni"));
	EXPECT_EQ(JSON(*bag, 0), "{\"q\\\"uote\":null,\"s\":\"l\\ni\",\"list\":[1,2]}");
	EXPECT_EQ(JSON(*bag, kJSONStringifyPretty),
			  "\n{\n\t\"q\\\"uote\" : null,\n\t\"s\" : \"l\\ni\",\n\t\"list\" : \n\t[1,2\n\t]\n}");

	// A list emptied by hand gives an empty array.
	bag->GetElements("list")->Destroy();
	EXPECT_EQ(JSON(*bag, 0), "{\"q\\\"uote\":null,\"s\":\"l\\ni\",\"list\":[]}");
}

TEST(BagFormText, DatesInXMLAndJSON)
{
	VTime morning;
	morning.FromUTCTime(2024, 3, 5, 6, 7, 8, 9);
	VTime midnight;
	midnight.FromUTCTime(2024, 3, 5, 0, 0, 0, 0);
	BagRef bag = NewBag();
	bag->SetValue("at", morning);
	bag->SetValue("day", midnight);

	// XML: the RFC 3339 form in UTC, ending in Z.
	VString at;
	morning.GetXMLString(at, kXMLTimeUTC);
	const std::string atText = Text(at);
	EXPECT_EQ(atText.rfind("2024-03-05T06:07:08", 0), 0u) << atText;
	EXPECT_EQ(atText.back(), 'Z');
	const std::string xml = XML(*bag, "e", false);
	EXPECT_EQ(xml.rfind("<e at=\"" + atText + "\" day=\"2024-03-05T00:00:00", 0), 0u) << xml;

	// JSON: quoted RFC 3339, the date alone at midnight.
	const std::string json = JSON(*bag, 0);
	EXPECT_EQ(json.rfind("{\"at\":\"2024-03-05T06:07:08", 0), 0u) << json;
	EXPECT_NE(json.find(",\"day\":\"2024-03-05\"}"), std::string::npos) << json;
}

TEST(BagFormJSON, BlobAttributesAreBase64Strings)
{
	BagRef bag = NewBag();
	VBlobWithPtr blob;
	blob.FromData("\x00\xFFhi", 4);
	bag->SetValue("b", blob);
	bag->SetValue("e", VBlobWithPtr());
	bag->SetValue("n", VLong(1));
	const std::string json = JSON(*bag, 0);
	EXPECT_EQ(json, "{\"b\":\"AP9oaQ==\",\"e\":\"\",\"n\":1}");
}

// Errors travel only with a task manager (the test thread is its main task) and the process
// link attached.
class BagFormJSONErrors : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString("BagFormTextTests"));
	}
	static void TearDownTestSuite()
	{
		VErrorProcessLink::Detach();
		VTaskMgr::sInstance.PurgeDeadTasks();
		VTaskMgr::DeInit();
	}
};

TEST_F(BagFormJSONErrors, BinaryJSONReaderReportsItIsMissing)
{
	BagRef bag = NewBag();
	bag->SetValue("kept", VLong(3));
	StErrorContextInstaller errors(false, true);
	EXPECT_EQ(bag->FromBinaryJSONValue(VJSONValue(1.0)), VE_UNIMPLEMENTED);
	EXPECT_EQ(errors.GetLastError(), VE_UNIMPLEMENTED);
	EXPECT_EQ(JSON(*bag, 0), "{\"kept\":3}");
}

// A string attribute is written as the string's own XML form says, whether it is read from the
// bag's store or from a value already made from it, and whatever its name's script.
TEST(BagFormXML, StringAttributesAsTheirXMLForm)
{
	const UniChar units[][9] = {
		{u'a', u'\t', u'b', u'\n', u'\r', u'"', u'&', 0},
		{0x0001, 0x001F, u'x', 0xFFFE, 0xFFFF, 0xFFFD, 0x7F, 0},
		{0xD83D, 0xDE00, 0xD800, u'y', 0xDC00, 0xD800, 0xD800, 0xDC01, 0},
		{0xDC00, 0xD83D, 0xDE00, 0xDE00, u'<', u'>', u'\'', 0},
		{0},
	};
	for (const auto& text : units)
	{
		const VString value(text);
		VString escaped;
		value.GetXMLString(escaped, 1);
		const std::u16string expected = u"<e k=\"" + Units(escaped) + u"\" \u00E9t\u00E9=\"" + Units(escaped) + u"\"/>";
		BagRef bag = NewBag();
		bag->SetValue("k", value);
		bag->SetValue(StPackedDictionaryKey(VString(u"\u00E9t\u00E9")), value);
		VString xml;
		bag->DumpXML(xml, VString("e"), false);
		EXPECT_EQ(Units(xml), expected);
		// The same once the values are made from the store.
		ASSERT_NE(bag->GetAttribute("k"), nullptr);
		ASSERT_NE(bag->GetAttribute(StPackedDictionaryKey(VString(u"\u00E9t\u00E9"))), nullptr);
		xml.Clear();
		bag->DumpXML(xml, VString("e"), false);
		EXPECT_EQ(Units(xml), expected);
	}
}
