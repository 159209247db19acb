// XML into value bags. The first byte picks the reader: bit 0 the DOM (the document built, its
// root element read into the bag), otherwise the SAX handlers with the parser options of bits
// 1 to 4. A bag read must survive its stream form (the bag's XML under "bag"): the bag read back
// has the same attributes, the same children under the same names, and the same text where it
// has no children (the writer puts a line break before each child, and the reader keeps the
// character data between children, so the text of a bag with children is not kept as it was;
// plain character data loses its controls, line breaks and tabs).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "IXMLDomWrapper.h"
#include "VXMLBagHandler.h"

using namespace plim;

namespace {

std::string Text(const VValueSingle* inValue)
{
	VString text;
	if (inValue != nullptr)
		inValue->GetString(text);
	return fuzz::UTF8Of(text);
}

// A text content without the units the writer leaves out of plain character data (controls,
// line breaks and tabs included) and that the parser rewrites (line ends).
std::string Content(const VValueSingle* inValue)
{
	std::string text;
	for (char c : Text(inValue))
		if (static_cast<unsigned char>(c) >= 0x20)
			text.push_back(c);
	return text;
}

// Where the two bags differ, or empty. The walk keeps its own stack: bags may be as deep as the
// reader lets them be.
std::string Difference(const VValueBag& inFirst, const VValueBag& inSecond)
{
	const VString textName = VString("<>");
	std::vector<std::pair<const VValueBag*, const VValueBag*>> pending{{&inFirst, &inSecond}};
	while (!pending.empty())
	{
		const auto [a, b] = pending.back();
		pending.pop_back();
		const bool leaf = a->GetElementNamesCount() == 0;
		std::vector<std::pair<std::string, std::string>> attributesA, attributesB;
		for (const auto& [bag, attributes] : {std::make_pair(a, &attributesA), std::make_pair(b, &attributesB)})
		{
			for (int32 i = 1; i <= bag->GetAttributesCount(); ++i)
			{
				VString name;
				const VValueSingle* value = bag->GetNthAttribute(i, &name);
				if (name != textName)
					attributes->emplace_back(fuzz::UTF8Of(name), Text(value));
				else if (leaf && !Content(value).empty())
					attributes->emplace_back(fuzz::UTF8Of(name), Content(value));
			}
		}
		if (attributesA != attributesB)
		{
			std::string detail = "attributes of a bag:";
			for (const auto& attributes : {attributesA, attributesB})
			{
				detail += "\n";
				for (const auto& [name, value] : attributes)
					detail += " [" + name + "]=[" + value + "]";
			}
			return detail;
		}
		if (a->GetElementNamesCount() != b->GetElementNamesCount())
			return "element names of a bag";
		for (int32 i = 1; i <= a->GetElementNamesCount(); ++i)
		{
			VString nameA, nameB;
			const VBagArray* childrenA = a->GetNthElementName(i, &nameA);
			const VBagArray* childrenB = b->GetNthElementName(i, &nameB);
			if (nameA != nameB || childrenA->GetCount() != childrenB->GetCount())
				return "children named " + fuzz::UTF8Of(nameA);
			for (int32 j = 1; j <= childrenA->GetCount(); ++j)
				pending.emplace_back(childrenA->GetNth(j), childrenB->GetNth(j));
		}
	}
	return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	StErrorContextInstaller errors(false, true);
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	if ((inData[0] & 1) != 0)
	{
		VXMLDOMNode_opaque* document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(inData + 1, inSize - 1);
		if (document == nullptr)
			return 0;
		VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(document);
		const VError error =
			root != nullptr ? ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(root), *bag) : kXMLErrParse;
		IXMLDomWrapper::ReleaseNode(document);
		if (error != VE_OK)
			return 0;
	}
	else
	{
		const XMLParseOptions options = XMLParseOptions((inData[0] >> 1) & 0x0F) & ~kXMLParseExternalDTD;
		if (LoadBagFromXML(fuzz::TextOf(inData + 1, inSize - 1), VString(), *bag, options) != VE_OK)
			return 0;
	}
	VString first;
	bag->DumpXML(first, VString("bag"), false);
	VPtrStream stream;
	stream.OpenWriting();
	if (WriteBagToStreamInXML(*bag, &stream) != VE_OK)
		fuzz::Broken("a bag read from XML does not write its stream form");
	stream.CloseWriting(true);
	VRefPtr<VValueBag> again(new VValueBag(), true);
	fuzz::StFuzzStream back(static_cast<const uint8_t*>(stream.GetDataPtr()), size_t(stream.GetDataSize()), false);
	if (ReadBagFromStreamInXML(*again, back.Get()) != VE_OK)
		fuzz::Broken("the bag's XML does not read back", fuzz::UTF8Of(first));
	const std::string difference = Difference(*bag, *again);
	if (!difference.empty())
		fuzz::Broken("the bag's XML reads back as another bag", difference + "\n" + fuzz::UTF8Of(first));
	return 0;
}
