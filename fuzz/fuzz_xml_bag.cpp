// XML into value bags. The first byte picks the reader: bit 0 the DOM (the document built, its
// root element read into the bag), otherwise the SAX handlers with the parser options of bits
// 1 to 4. A bag read must survive its stream form (the bag's XML under "bag"): the bag read back
// writes the same XML.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "IXMLDomWrapper.h"
#include "VXMLBagHandler.h"

using namespace plim;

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
	VString second;
	again->DumpXML(second, VString("bag"), false);
	if (second != first)
		fuzz::Broken("the bag's XML reads back as another bag", fuzz::UTF8Of(first) + "\n" + fuzz::UTF8Of(second));
	return 0;
}
