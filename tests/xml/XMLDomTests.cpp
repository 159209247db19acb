// The DOM wrapper: walking into handlers, queries, attributes, serialisation, and bags.
#include "IXMLDomWrapper.h"
#include "VBlob.h"
#include "VDuration.h"
#include "VFile.h"
#include "VFileStream.h"
#include "VLong.h"
#include "VTime.h"
#include "VURL.h"
#include "VXMLBagHandler.h"
#include "XMLTestSupport.h"

#include <xercesc/dom/DOMDocument.hpp>

using namespace plim;
using namespace xmltest;

namespace
{

// Logs the calls it gets in a form where the kinds cannot be confused: element names are bare,
// attributes start with @, and text stands in quotes. EndElement is not overridden, so the log
// holds no closing entries and the nesting shows only through the order.
class Names : public VObject, public IXMLHandler
{
public:
	explicit Names(std::vector<std::string>& ioLog) : fLog(ioLog) {}
	IXMLHandler* StartElement(const VString& inName) override
	{
		fLog.push_back(S(inName));
		// The name is logged before this test, so a skipped element still shows up in the log
		// while its attributes and content do not.
		if (inName.EqualToStringRaw(VString("skip")))
			return nullptr;
		return new Names(fLog);
	}
	void SetAttribute(const VString& inName, const VString& inValue) override
	{
		fLog.push_back("@" + S(inName) + "=" + S(inValue));
	}
	void SetText(const VString& inText) override { fLog.push_back("'" + S(inText) + "'"); }

private:
	// A reference shared by the root handler and the children it makes, so one vector holds the
	// calls in the order they came. It must outlive them all.
	std::vector<std::string>& fLog;
};

// Ties a node to a scope. The destructor releases whatever fNode holds at that moment, so a test
// may swap the pointer, but must set it to null after releasing it by hand. A refused text leaves
// fNode null, and that null goes to ReleaseNode as well.
struct Document
{
	// The text may be a temporary, as in Document(nested(n)). It is gone once the declaration is
	// done, so the tree must not depend on its bytes.
	explicit Document(const std::string& inXML)
		: fNode(IXMLDomWrapper::CreateNodeDocumentFromBuffer(inXML.data(), inXML.size()))
	{
	}
	~Document() { IXMLDomWrapper::ReleaseNode(fNode); }
	VXMLDOMNode_opaque* fNode;
};

TEST(XMLDom, WalkQueryAndChildren)
{
	// x carries an attribute, text and a comment, so a single walk fixes the order of attribute
	// before text and shows that the comment reaches no handler.
	Document doc("<r a=\"1\"><x id=\"k\">t<!--c--></x><skip/><y/></r>");
	ASSERT_NE(doc.fNode, nullptr);
	std::vector<std::string> log;
	Names root(log);
	// A later sibling walked successfully makes the walk succeed.
	EXPECT_TRUE(IXMLDomWrapper::Parse(doc.fNode, &root));
	EXPECT_EQ(log, (std::vector<std::string>{"r", "@a=1", "x", "@id=k", "'t'", "skip", "y"}));

	// Same mix with the skipped element at the end: the walk now reports false although y was
	// visited before it. The order of the siblings decides the result.
	Document last("<r><y/><skip/></r>");
	log.clear();
	EXPECT_FALSE(IXMLDomWrapper::Parse(last.fNode, &root));

	VXMLDOMElement_opaque* r = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	ASSERT_NE(r, nullptr);
	VXMLDOMNode_opaque* rNode = IXMLDomWrapper::GetNodeFromNodeElement(r);
	// The children x, skip and y have the indices 0 to 2, so index 3 is one past the end and gives
	// null.
	EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(rNode), 3);
	EXPECT_EQ(IXMLDomWrapper::GetChildNode(rNode, 3), nullptr);
	VXMLDOMElement_opaque* x = IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rNode, 0));
	VString text;
	IXMLDomWrapper::GetNodeElementValueString(x, text);
	EXPECT_EQ(S(text), "t");

	// An attribute called id is an ordinary one until RegisterNodeIDs has gone over the tree, so
	// the first lookup finds nothing. The second gives the same handle that the child walk gave.
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.fNode, V("k")), nullptr);
	IXMLDomWrapper::RegisterNodeIDs(doc.fNode);
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.fNode, V("k")), x);

	// The comment is the first child, so the text after it does not count as the value. The
	// variable still holds "t" from above, which shows that the call empties it.
	Document comment("<r><!--c-->after</r>");
	IXMLDomWrapper::GetNodeElementValueString(IXMLDomWrapper::GetRootNodeElement(comment.fNode), text);
	EXPECT_EQ(S(text), "");
	EXPECT_EQ(IXMLDomWrapper::CreateNodeDocumentFromBuffer("<r>", 3), nullptr);
}

TEST(XMLDom, AttributesIdentifiersAndRemoval)
{
	Document doc("<r/>");
	VXMLDOMElement_opaque* r = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	bool isID = false;
	// Setting xml:id makes the element findable at once: the lookup below works without
	// RegisterNodeIDs, and the flag tells the caller that this attribute is an identifier.
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(r, V("xml:id"), V("me"), true, &isID));
	EXPECT_TRUE(isID);
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.fNode, V("me")), r);
	VString value;
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(r, V("xml:id"), value));
	EXPECT_EQ(S(value), "me");

	// The fourth argument decides what an empty value does. With false the attribute stays and
	// reads back as an empty string; with true an empty value removes it, and the getter then
	// returns false.
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(r, V("a"), V("1"), true, nullptr));
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(r, V("a"), VString(), false, nullptr));
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(r, V("a"), value));
	EXPECT_EQ(S(value), "");
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(r, V("a"), VString(), true, nullptr));
	EXPECT_FALSE(IXMLDomWrapper::GetNodeElementAttribute(r, V("a"), value));
	// A name that is not a legal XML name is refused, not thrown.
	EXPECT_FALSE(IXMLDomWrapper::SetNodeElementAttribute(r, V("<>"), V("x"), false, nullptr));
	EXPECT_FALSE(IXMLDomWrapper::SetNodeElementAttribute(nullptr, V("a"), V("x"), false, nullptr));
}

TEST(XMLDom, SerialisationEndsLinesWithCarriageReturns)
{
	// The line feeds between the elements are text nodes of the tree, so the carriage returns
	// expected below come from converting content on output.
	Document doc("<r>\n<a>1</a>\n<b>2</b>\n</r>");
	VBlobWithPtr blob;
	size_t size = 0;
	ASSERT_TRUE(IXMLDomWrapper::SerializeToBlob(doc.fNode, &blob, 0, &size, false));
	// The length comes from the size the call reported, so the checks below also depend on that
	// count being right.
	const std::string bytes(static_cast<const char*>(blob.GetDataPtr()), size);
	// These three bytes are the UTF-8 byte order mark, which precedes the markup.
	EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
	EXPECT_EQ(bytes.find('\n'), std::string::npos);
	// Searched for instead of compared as a whole, which leaves open what stands between the mark
	// and the root element.
	EXPECT_NE(bytes.find("<r>\r<a>1</a>\r<b>2</b>\r</r>"), std::string::npos);
}

TEST(XMLDom, BagsToAndFromElements)
{
	Document doc("<bag/>");
	VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	VRefPtr<VValueBag> bag(new VValueBag, true);
	// Plain values of a bag become attributes of the element, and a bag added with AddElement
	// becomes a child element. The ampersand makes the way there and back depend on it being
	// carried unchanged.
	bag->SetValue(StPackedDictionaryKey("count"), VLong(42));
	bag->SetValue(StPackedDictionaryKey("name"), V("a&b"));
	VRefPtr<VValueBag> child(new VValueBag, true);
	child->SetValue(StPackedDictionaryKey("k"), V("v"));
	bag->AddElement(StPackedDictionaryKey("item"), child.Get());
	std::vector<VXMLDOMElement_opaque*> created;
	ASSERT_EQ(WriteBagToDomXML(*bag, IXMLDomWrapper::GetNodeFromNodeElement(root), &created), VE_OK);
	// The list names the elements the call created: one for item. The root was there before and is
	// not in it.
	EXPECT_EQ(created.size(), 1u);
	VString value;
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(root, V("count"), value));
	EXPECT_EQ(S(value), "42");

	VRefPtr<VValueBag> back(new VValueBag, true);
	ASSERT_EQ(ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(root), *back), VE_OK);
	back->GetValue(StPackedDictionaryKey("name"), value);
	EXPECT_EQ(S(value), "a&b");
	ASSERT_NE(back->GetElements(StPackedDictionaryKey("item")), nullptr);
	// The document node itself is not an element, so reading a bag from it is a parse error, even
	// though its root was read without trouble just above.
	EXPECT_EQ(ReadBagFromDomXML(doc.fNode, *back), kXMLErrParse);
}

// Documents read from text nest at most as deep as the SAX readers take; a tree built deeper by
// code is refused by the walk with a fatal error, and a bag too deep for a DOM is not written.
TEST(XMLDom, NestingIsBoundedOnEveryPath)
{
	// Builds inDepth elements inside each other; 2 gives <a><a></a></a>.
	auto nested = [](int inDepth) {
		std::string text;
		for (int i = 0; i < inDepth; ++i)
			text += "<a>";
		for (int i = 0; i < inDepth; ++i)
			text += "</a>";
		return text;
	};
	{
		Document atBound(nested(kXMLMaxElementDepth));
		EXPECT_NE(atBound.fNode, nullptr);
		Document tooDeep(nested(kXMLMaxElementDepth + 1));
		EXPECT_EQ(tooDeep.fNode, nullptr);
	}

	// Far past the bound. The chain is made node by node, so the limit applied when reading text
	// does not come into play and the tree really gets this deep.
	constexpr int kDepth = 50000;
	Document doc("<bag/>");
	VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	VXMLDOMElement_opaque* last = root;
	for (int i = 0; i < kDepth; ++i)
		last = IXMLDomWrapper::AddNodeElement(last, V("a"));
	ASSERT_NE(last, nullptr);
	// The attribute goes on the innermost element, so finding it proves that registering
	// identifiers covers the full 50000 levels. Only the walks below are refused for depth.
	IXMLDomWrapper::SetNodeElementAttribute(last, V("id"), V("deepest"), false, nullptr);
	IXMLDomWrapper::RegisterNodeIDs(doc.fNode);
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.fNode, V("deepest")), last);
	{
		// The errors raised in this block are gathered here, so the check of the codes sees the
		// one from the walk and nothing from the building above.
		StErrorContextInstaller context;
		VRefPtr<VNullXMLHandler> all(new VNullXMLHandler, true);
		EXPECT_FALSE(IXMLDomWrapper::Parse(doc.fNode, all.Get()));
		EXPECT_EQ(Codes(context), std::vector<VError>{kXMLErrFatal});
		VRefPtr<VValueBag> bag(new VValueBag, true);
		EXPECT_EQ(ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(root), *bag), kXMLErrFatal);
		// The walk stopped below the top: nothing of what it read reaches the bag.
		EXPECT_TRUE(bag->IsEmpty());
	}

	VRefPtr<VValueBag> deep(new VValueBag, true);
	// A plain pointer to the innermost bag so far. It stays valid after child leaves its scope
	// because the parent bag it was added to keeps it.
	VValueBag* tail = deep.Get();
	for (int i = 0; i < kDepth; ++i)
	{
		VRefPtr<VValueBag> child(new VValueBag, true);
		tail->AddElement(StPackedDictionaryKey("c"), child.Get());
		tail = child.Get();
	}
	Document target("<bag/>");
	EXPECT_EQ(WriteBagToDomXML(*deep, IXMLDomWrapper::GetNodeFromNodeElement(
										  IXMLDomWrapper::GetRootNodeElement(target.fNode))),
			  VE_UNKNOWN_ERROR);
}

// A document is refused as its parse reaches the first element past the bound, before the rest
// is built: the error names the bound and the line of that element, not the end of the text.
// Empty elements count as a level of their own and close it again.
TEST(XMLDom, DeepDocumentIsRefusedAtTheElementPastTheBound)
{
	// inLevels nested elements, one a line, each after an empty element of its own level.
	auto nested = [](int inLevels, bool inEmptyInDeepest) {
		// For three levels the lines are <a>, then <e/><a> twice, so the element at level n stands
		// on line n. The extra empty element goes on the line after the last opening tag, and the
		// closing tags share one line.
		std::string text;
		for (int i = 0; i < inLevels; ++i)
			text += i == 0 ? "<a>\n" : "<e/><a>\n";
		if (inEmptyInDeepest)
			text += "<e/>\n";
		for (int i = 0; i < inLevels; ++i)
			text += "</a>";
		return text;
	};
	// One depth to try. The line is the place where the refusal is expected, and zero stands for a
	// document that must be built.
	struct Case
	{
		int fLevels;
		bool fEmptyInDeepest;
		int fStoppedLine;	 // 0: the document is built
	};
	// The cases close in on the bound from both sides. One level less plus an empty element just
	// reaches it; the bound itself plus an empty element goes one over, on line bound + 1. The
	// last case stops on that same line although 100000 levels follow.
	const Case cases[] = {
		{kXMLMaxElementDepth - 1, false, 0},
		{kXMLMaxElementDepth - 1, true, 0},
		{kXMLMaxElementDepth, false, 0},
		{kXMLMaxElementDepth, true, kXMLMaxElementDepth + 1},
		{kXMLMaxElementDepth + 1, false, kXMLMaxElementDepth + 1},
		{100000, false, kXMLMaxElementDepth + 1},
	};
	for (const Case& c : cases)
	{
		// The checks below are shared by the cases, so a failure needs this text to say which one
		// it belongs to.
		SCOPED_TRACE(std::to_string(c.fLevels) + (c.fEmptyInDeepest ? " levels and an empty one" : " levels"));
		// Installed inside the loop and before the parse, so each case starts without errors from
		// the one before.
		StErrorContextInstaller context;
		Document doc(nested(c.fLevels, c.fEmptyInDeepest));
		if (c.fStoppedLine == 0)
		{
			EXPECT_NE(doc.fNode, nullptr);
			EXPECT_TRUE(Codes(context).empty());
			continue;
		}
		EXPECT_EQ(doc.fNode, nullptr);
		// Has to be an ASSERT: the next line takes the last error from the context, which needs
		// one to be there.
		ASSERT_EQ(Codes(context), std::vector<VError>{kXMLErrFatal});
		VValueBag* bag = context.GetContext()->GetLast()->GetBag();
		VString message;
		bag->GetValue(StPackedDictionaryKey("message"), message);
		// The bound is written out as 1000 here, so changing kXMLMaxElementDepth means changing
		// this text too.
		EXPECT_NE(S(message).find("1000"), std::string::npos) << S(message);
		VLong line;
		ASSERT_TRUE(bag->GetValue(StPackedDictionaryKey("line"), line));
		EXPECT_EQ(line.GetLong(), c.fStoppedLine);
	}
}

TEST(XMLDom, TypedValuesRoundTrip)
{
	Document doc("<r/>");
	VXMLDOMElement_opaque* r = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	// Reads the stored text itself, so the written form and the typed getter are checked apart
	// from each other.
	auto text = [](VXMLDOMElement_opaque* inElement) {
		VString value;
		IXMLDomWrapper::GetNodeElementValueString(inElement, value);
		return S(value);
	};

	// The C++ type of the argument picks the overload: true, -42 and 2.5 go to the boolean,
	// integer and real forms. A changed literal type would test another one.
	VXMLDOMElement_opaque* b = IXMLDomWrapper::AddNodeElement(r, V("b"), true);
	EXPECT_EQ(text(b), "true");
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueBoolean(b));
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementValue(b, false));
	EXPECT_EQ(text(b), "false");
	EXPECT_FALSE(IXMLDomWrapper::GetNodeElementValueBoolean(b));

	VXMLDOMElement_opaque* n = IXMLDomWrapper::AddNodeElement(r, V("n"), -42);
	EXPECT_EQ(text(n), "-42");
	EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(n), -42);
	// The largest signed 32-bit value, the upper end of what the getter has to bring back.
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementValue(n, 2147483647));
	EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(n), 2147483647);

	VXMLDOMElement_opaque* d = IXMLDomWrapper::AddNodeElement(r, V("d"), 2.5);
	EXPECT_EQ(text(d), "2.5");
	EXPECT_DOUBLE_EQ(IXMLDomWrapper::GetNodeElementValueReal(d), 2.5);
	// Checked through the getter alone, so the way a small number is written, with or without an
	// exponent, stays open.
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementValue(d, -1.0e-3));
	EXPECT_DOUBLE_EQ(IXMLDomWrapper::GetNodeElementValueReal(d), -1.0e-3);

	VTime when;
	// A leap day two seconds before midnight: a shift into a local time zone, or a wrong month
	// length, would change the date in the text. The milliseconds are zero, so leaving them out
	// loses nothing.
	when.FromUTCTime(2024, 2, 29, 23, 59, 58, 0);
	VXMLDOMElement_opaque* t = IXMLDomWrapper::AddNodeElement(r, V("t"), when, kXMLTimeUTC | kXMLTimeNoMilliseconds);
	EXPECT_EQ(text(t), "2024-02-29T23:59:58Z");
	VTime back;
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementValueTime(t, back));
	EXPECT_EQ(back.GetMilliseconds(), when.GetMilliseconds());
	when.FromUTCTime(1999, 12, 31, 0, 0, 1, 0);
	// Without the option that drops milliseconds the text takes another form, which the getter
	// must read as well. Only the value is compared here.
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementValue(t, when, kXMLTimeUTC));
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementValueTime(t, back));
	EXPECT_EQ(back.GetMilliseconds(), when.GetMilliseconds());

	VDuration span;
	// One hour, two minutes and three seconds, 3723000 milliseconds in all.
	span.SetDuration(0, 1, 2, 3, 0);
	VXMLDOMElement_opaque* s = IXMLDomWrapper::AddNodeElement(r, V("s"), span, 1);
	EXPECT_EQ(text(s), "PT1H2M3S");
	VDuration spanBack;
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementValueDuration(s, spanBack));
	EXPECT_EQ(spanBack.ConvertToMilliseconds(), span.ConvertToMilliseconds());
	// Without option 1 the text is whole seconds, read back as seconds.
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementValue(s, VDuration(90000), 0));
	// 90000 milliseconds are written as 90, and the getter multiplies back to 90000. Fractions of
	// a second have no place in this form.
	EXPECT_EQ(text(s), "90");
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementValueDuration(s, spanBack));
	EXPECT_EQ(spanBack.ConvertToMilliseconds(), 90000);

	// The value form picks the text by the value's kind; a kind without a text form gives null.
	const VLong eight(8);
	EXPECT_EQ(text(IXMLDomWrapper::AddNodeElement(r, V("v"), &eight)), "8");
	const VBoolean yes(true);
	EXPECT_EQ(text(IXMLDomWrapper::AddNodeElement(r, V("v"), &yes)), "true");
	const VString words = V("a<b");
	EXPECT_EQ(text(IXMLDomWrapper::AddNodeElement(r, V("v"), &words)), "a<b");
	// A duration passed as a value gets the same text as option 1 gave above, not the count of
	// seconds.
	EXPECT_EQ(text(IXMLDomWrapper::AddNodeElement(r, V("v"), &span)), "PT1H2M3S");
	const VEmpty empty;
	EXPECT_EQ(IXMLDomWrapper::AddNodeElement(r, V("v"), &empty), nullptr);
	// The cast selects the overload that takes a value pointer, so it is that form that is shown
	// to answer null with null.
	EXPECT_EQ(IXMLDomWrapper::AddNodeElement(r, V("v"), static_cast<const VValueSingle*>(nullptr)), nullptr);
	EXPECT_EQ(IXMLDomWrapper::AddNodeElement(nullptr, V("v"), 1), nullptr);
	EXPECT_FALSE(IXMLDomWrapper::SetNodeElementValue(nullptr, 1));

	// A value set over mixed content replaces all of it.
	Document mixed("<r><!--c--><x/>tail</r>");
	VXMLDOMElement_opaque* m = IXMLDomWrapper::GetRootNodeElement(mixed.fNode);
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementValue(m, 7));
	// The comment, the element x and the text tail were three children; one text node is left.
	EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(IXMLDomWrapper::GetNodeFromNodeElement(m)), 1);
	EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(m), 7);
}

TEST(XMLDom, TypedGettersOfTextThatDoesNotReadAsTheType)
{
	// The children are reached by index below, in the order b, n, d, t, s, c from 0 to 5.
	// Inserting one here shifts the indices in the checks.
	Document doc("<r><b>maybe</b><n>twelve</n><d>abc</d><t>last tuesday</t><s>soon</s><c><!--x-->1</c></r>");
	VXMLDOMElement_opaque* r = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	VXMLDOMNode_opaque* rNode = IXMLDomWrapper::GetNodeFromNodeElement(r);
	auto child = [&](int32 inIndex) { return IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rNode, inIndex)); };
	// These getters have no way to report a failure: unreadable text gives false or zero, the same
	// as a stored false or 0.
	EXPECT_FALSE(IXMLDomWrapper::GetNodeElementValueBoolean(child(0)));
	EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(child(1)), 0);
	EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueReal(child(2)), 0.0);
	// Starts as the current time, so being null afterwards shows that the failed read cleared it.
	VTime when(VTimeInitParam_Now);
	EXPECT_FALSE(IXMLDomWrapper::GetNodeElementValueTime(child(3), when));
	EXPECT_TRUE(when.IsNull());
	// A duration reads any text; one that is no number is no time at all.
	VDuration span(5000);
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueDuration(child(4), span));
	EXPECT_EQ(span.ConvertToMilliseconds(), 0);
	// A first child that is not text gives no value, whatever text follows.
	EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(child(5)), 0);
	EXPECT_FALSE(IXMLDomWrapper::GetNodeElementValueBoolean(nullptr));
}

TEST(XMLDom, CloneIsIndependentAndKeepsTheDocumentURI)
{
	Document doc("<r a=\"1\"><x>t</x></r>");
	// Turns the opaque handle back into the Xerces class behind it. The first cast undoes the one
	// of the wrapper; the second goes down to the document class, which is valid for a document
	// node and no other.
	auto document = [](VXMLDOMNode_opaque* inNode) {
		return static_cast<xercesc::DOMDocument*>(reinterpret_cast<xercesc::DOMNode*>(inNode));
	};
	document(doc.fNode)->setDocumentURI(u"file:///tmp/my%20docs/a%20b.xml");

	// Document can only be built from text, so a throwaway tree is made and released first. The
	// clone then takes its place and is released by the destructor.
	Document copy("<unused/>");
	IXMLDomWrapper::ReleaseNode(copy.fNode);
	copy.fNode = IXMLDomWrapper::CloneNodeDocument(doc.fNode);
	ASSERT_NE(copy.fNode, nullptr);
	ASSERT_NE(copy.fNode, doc.fNode);
	VURL url;
	ASSERT_TRUE(IXMLDomWrapper::GetDocumentURL(copy.fNode, url));
	VString path;
	url.GetPath(path, eURL_POSIX_STYLE, false);
	// A file URI is taken as not yet encoded: its escapes stay as they are written.
	EXPECT_EQ(S(path), "tmp/my%20docs/a%20b.xml");
	// Any other URI is taken as encoded.
	document(copy.fNode)->setDocumentURI(u"http://example.com/my%20docs/a.xml");
	ASSERT_TRUE(IXMLDomWrapper::GetDocumentURL(copy.fNode, url));
	url.GetPath(path, eURL_POSIX_STYLE, false);
	EXPECT_EQ(S(path), "my docs/a.xml");

	// Changes to the copy do not reach the original, and the copy outlives it.
	VXMLDOMElement_opaque* copyRoot = IXMLDomWrapper::GetRootNodeElement(copy.fNode);
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(copyRoot, V("a"), V("2"), false, nullptr));
	IXMLDomWrapper::AddNodeElement(copyRoot, V("y"), 3);
	VString value;
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(IXMLDomWrapper::GetRootNodeElement(doc.fNode), V("a"), value));
	EXPECT_EQ(S(value), "1");
	EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(
				  IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(doc.fNode))),
			  1);
	// Released early to show that the copy does not lean on it. The null stops the destructor from
	// releasing the same tree again.
	IXMLDomWrapper::ReleaseNode(doc.fNode);
	doc.fNode = nullptr;
	// x came with the clone and y was added, while the source had one child. The handle copyRoot
	// was taken before the release and is still good.
	EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(IXMLDomWrapper::GetNodeFromNodeElement(copyRoot)), 2);

	// Only a document is cloned; a document without a URI has no URL.
	EXPECT_EQ(IXMLDomWrapper::CloneNodeDocument(IXMLDomWrapper::GetNodeFromNodeElement(copyRoot)), nullptr);
	document(copy.fNode)->setDocumentURI(nullptr);
	EXPECT_FALSE(IXMLDomWrapper::GetDocumentURL(copy.fNode, url));
}

// TEST_F takes the suite name from a class, so this one exists to give the temporary folder
// helpers Path, Read and Write to tests under their own name.
class XMLDomFiles : public TempFolder
{
};

TEST_F(XMLDomFiles, SerializeToARealFileAndParseItBack)
{
	// Holds what could be lost on the way to a file: an escaped ampersand in an attribute, a line
	// break between elements, and letters outside ASCII.
	Document doc("<r><a k=\"v&amp;w\">1</a>\n<b>\u00e9t\u00e9</b></r>");
	VRefPtr<VFile> file(new VFile(V(Path("out.xml")), FilePathStyle_Posix), true);
	ASSERT_EQ(file->Create(), VE_OK);
	size_t size = 0;
	{
		// The block closes and destroys the stream before the file is read back below.
		VFileStream stream(file.Get());
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		ASSERT_TRUE(IXMLDomWrapper::SerializeToFile(doc.fNode, stream, &size, false));
		ASSERT_EQ(stream.CloseWriting(), VE_OK);
	}
	const std::string bytes = Read("out.xml");
	// The reported size counts the byte order mark too, since it equals the length of the whole
	// file.
	EXPECT_EQ(bytes.size(), size);
	EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
	EXPECT_EQ(bytes.find('\n'), std::string::npos);

	Document back(bytes);
	ASSERT_NE(back.fNode, nullptr);
	VXMLDOMNode_opaque* rNode = IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(back.fNode));
	VXMLDOMElement_opaque* a = IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rNode, 0));
	VString value;
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(a, V("k"), value));
	EXPECT_EQ(S(value), "v&w");
	EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(a), 1);
	// Index 2, because the line break between a and b is child 1. It was written as a carriage
	// return, and XML parsing turns that back into a line feed, so the text node is still there.
	IXMLDomWrapper::GetNodeElementValueString(IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rNode, 2)), value);
	EXPECT_EQ(S(value), "\u00e9t\u00e9");

	// WriteToFile replaces what the file held; a node that cannot be written leaves it alone.
	Write("old.xml", "previous content that is longer than the document");
	VRefPtr<VFile> old(new VFile(V(Path("old.xml")), FilePathStyle_Posix), true);
	ASSERT_TRUE(IXMLDomWrapper::WriteToFile(doc.fNode, old.Get(), false));
	// Comparing the whole content also shows that no tail of the old text is left behind the new
	// document.
	EXPECT_EQ(Read("old.xml"), bytes);
	EXPECT_FALSE(IXMLDomWrapper::WriteToFile(nullptr, old.Get(), false));
	EXPECT_EQ(Read("old.xml"), bytes);
	// A stream that cannot take the bytes is a failure.
	VFileStream closed(old.Get());
	// The stream was not opened for writing. size still held the count of the first write, so the
	// zero shows that a failure resets it.
	EXPECT_FALSE(IXMLDomWrapper::SerializeToFile(doc.fNode, closed, &size, false));
	EXPECT_EQ(size, 0u);
}

} // namespace
