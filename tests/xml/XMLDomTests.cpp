// The DOM wrapper: walking into handlers, queries, attributes, serialisation, and bags.
#include "IXMLDomWrapper.h"
#include "VBlob.h"
#include "VLong.h"
#include "VXMLBagHandler.h"
#include "XMLTestSupport.h"

using namespace plim;
using namespace xmltest;

namespace
{

class Names : public VObject, public IXMLHandler
{
public:
	explicit Names(std::vector<std::string>& ioLog) : fLog(ioLog) {}
	IXMLHandler* StartElement(const VString& inName) override
	{
		fLog.push_back(S(inName));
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
	std::vector<std::string>& fLog;
};

struct Document
{
	explicit Document(const std::string& inXML)
		: fNode(IXMLDomWrapper::CreateNodeDocumentFromBuffer(inXML.data(), inXML.size()))
	{
	}
	~Document() { IXMLDomWrapper::ReleaseNode(fNode); }
	VXMLDOMNode_opaque* fNode;
};

TEST(XMLDom, WalkQueryAndChildren)
{
	Document doc("<r a=\"1\"><x id=\"k\">t<!--c--></x><skip/><y/></r>");
	ASSERT_NE(doc.fNode, nullptr);
	std::vector<std::string> log;
	Names root(log);
	// A later sibling walked successfully makes the walk succeed.
	EXPECT_TRUE(IXMLDomWrapper::Parse(doc.fNode, &root));
	EXPECT_EQ(log, (std::vector<std::string>{"r", "@a=1", "x", "@id=k", "'t'", "skip", "y"}));

	Document last("<r><y/><skip/></r>");
	log.clear();
	EXPECT_FALSE(IXMLDomWrapper::Parse(last.fNode, &root));

	VXMLDOMElement_opaque* r = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	ASSERT_NE(r, nullptr);
	VXMLDOMNode_opaque* rNode = IXMLDomWrapper::GetNodeFromNodeElement(r);
	EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(rNode), 3);
	EXPECT_EQ(IXMLDomWrapper::GetChildNode(rNode, 3), nullptr);
	VXMLDOMElement_opaque* x = IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rNode, 0));
	VString text;
	IXMLDomWrapper::GetNodeElementValueString(x, text);
	EXPECT_EQ(S(text), "t");

	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.fNode, V("k")), nullptr);
	IXMLDomWrapper::RegisterNodeIDs(doc.fNode);
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.fNode, V("k")), x);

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
	ASSERT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(r, V("xml:id"), V("me"), true, &isID));
	EXPECT_TRUE(isID);
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.fNode, V("me")), r);
	VString value;
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(r, V("xml:id"), value));
	EXPECT_EQ(S(value), "me");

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
	Document doc("<r>\n<a>1</a>\n<b>2</b>\n</r>");
	VBlobWithPtr blob;
	size_t size = 0;
	ASSERT_TRUE(IXMLDomWrapper::SerializeToBlob(doc.fNode, &blob, 0, &size, false));
	const std::string bytes(static_cast<const char*>(blob.GetDataPtr()), size);
	EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
	EXPECT_EQ(bytes.find('\n'), std::string::npos);
	EXPECT_NE(bytes.find("<r>\r<a>1</a>\r<b>2</b>\r</r>"), std::string::npos);
}

TEST(XMLDom, BagsToAndFromElements)
{
	Document doc("<bag/>");
	VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(doc.fNode);
	VRefPtr<VValueBag> bag(new VValueBag, true);
	bag->SetValue(StPackedDictionaryKey("count"), VLong(42));
	bag->SetValue(StPackedDictionaryKey("name"), V("a&b"));
	VRefPtr<VValueBag> child(new VValueBag, true);
	child->SetValue(StPackedDictionaryKey("k"), V("v"));
	bag->AddElement(StPackedDictionaryKey("item"), child.Get());
	std::vector<VXMLDOMElement_opaque*> created;
	ASSERT_EQ(WriteBagToDomXML(*bag, IXMLDomWrapper::GetNodeFromNodeElement(root), &created), VE_OK);
	EXPECT_EQ(created.size(), 1u);
	VString value;
	ASSERT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(root, V("count"), value));
	EXPECT_EQ(S(value), "42");

	VRefPtr<VValueBag> back(new VValueBag, true);
	ASSERT_EQ(ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(root), *back), VE_OK);
	back->GetValue(StPackedDictionaryKey("name"), value);
	EXPECT_EQ(S(value), "a&b");
	ASSERT_NE(back->GetElements(StPackedDictionaryKey("item")), nullptr);
	EXPECT_EQ(ReadBagFromDomXML(doc.fNode, *back), kXMLErrParse);
}

} // namespace
