#pragma once
// The XML layer's entry points as a program calls them when it has never started the XML
// library itself: each must work, or fail with its error, and none may crash. A program that
// does start the library (VXMLParser::Init) and stops it again (DeInit) parses after as
// before. Run in a child process, since a crash is what this looks for.

#include <filesystem>
#include <fstream>
#include <string>

#include "IXMLDomWrapper.h"
#include "VBlob.h"
#include "VFile.h"
#include "VIntlMgr.h"
#include "VLocalizationManager.h"
#include "VMemoryStream.h"
#include "VUTIManager.h"
#include "VXMLBagHandler.h"
#include "VXMLParser.h"

namespace plim::test
{

inline VRefPtr<VFile> FileAt(const std::string& inPath)
{
	return VRefPtr<VFile>(new VFile(VString(inPath.data(), inPath.size(), VTC_UTF_8), FilePathStyle_Posix), true);
}

// One well-formed bag document read the given way; true when its attribute arrived.
inline bool ReadsBag(const VString& inText)
{
	VRefPtr<VValueBag> bag(new VValueBag, true);
	VString value;
	return LoadBagFromXML(inText, VString("bag"), *bag, 0) == VE_OK && bag->GetValue(StPackedDictionaryKey("a"), value) &&
		   value.EqualToStringRaw(VString("1"));
}

// 0 when every entry point behaved, else 100 plus the number of the first one that did not (a
// child that crashes under a sanitizer exits with 1). inFolder is an empty folder the steps
// write into.
inline int UseXMLWithoutStartUp(const std::string& inFolder)
{
	const VString text("<bag a=\"1\"><child/></bag>");
	const std::string bagPath = inFolder + "/bag.xml";
	std::ofstream(bagPath) << "<bag a=\"1\"/>";

	// 1-3: a text, a file, a document that is not well-formed.
	if (!ReadsBag(text))
		return 101;
	{
		VRefPtr<VValueBag> bag(new VValueBag, true);
		if (LoadBagFromXML(*FileAt(bagPath), VString("bag"), *bag, 0) != VE_OK || !bag->AttributeExists(StPackedDictionaryKey("a")))
			return 102;
		if (LoadBagFromXML(VString("<bag><a></bag>"), VString("bag"), *bag, 0) != kXMLErrFatal)
			return 103;
	}
	// 4: a memory block through a parser object.
	{
		const char bytes[] = "<root><x/></root>";
		VXMLParser parser;
		VRefPtr<VNullXMLHandler> handler(new VNullXMLHandler, true);
		if (!parser.Parse(bytes, sizeof(bytes) - 1, handler.Get(), 0))
			return 104;
	}
	// 5: a bag to a stream and back; a bag to a file.
	{
		VRefPtr<VValueBag> bag(new VValueBag, true);
		bag->SetValue(StPackedDictionaryKey("a"), VString("1"));
		VPtrStream stream;
		VRefPtr<VValueBag> back(new VValueBag, true);
		if (stream.OpenWriting() != VE_OK || WriteBagToStreamInXML(*bag, &stream) != VE_OK || stream.CloseWriting() != VE_OK ||
			stream.OpenReading() != VE_OK || ReadBagFromStreamInXML(*back, &stream) != VE_OK ||
			!back->AttributeExists(StPackedDictionaryKey("a")))
			return 105;
		stream.CloseReading();
		if (WriteBagToFileInXML(*bag, VString("bag"), FileAt(inFolder + "/out.xml").Get(), false) != VE_OK)
			return 105;
	}
	// 6-7: a DOM document outlives the calls that made it: it is read, cloned, serialised and
	// written after other parses have come and gone around it.
	{
		const char bytes[] = "<bag a=\"1\"><child id=\"c\"/></bag>";
		VXMLDOMNode_opaque* document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(bytes, sizeof(bytes) - 1);
		if (document == nullptr)
			return 106;
		if (!ReadsBag(text))
			return 106;
		VXMLDOMNode_opaque* copy = IXMLDomWrapper::CloneNodeDocument(document);
		IXMLDomWrapper::ReleaseNode(document);
		if (copy == nullptr)
			return 107;
		VRefPtr<VValueBag> bag(new VValueBag, true);
		VBlobWithPtr blob;
		size_t size = 0;
		const bool read =
			ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(copy)), *bag) == VE_OK &&
			bag->AttributeExists(StPackedDictionaryKey("a"));
		const bool serialised = IXMLDomWrapper::SerializeToBlob(copy, &blob, 0, &size, false) && size > 0;
		const bool written = IXMLDomWrapper::WriteToFile(copy, FileAt(inFolder + "/dom.xml").Get(), false);
		IXMLDomWrapper::ReleaseNode(copy);
		if (!read || !serialised || !written)
			return 107;
	}
	// 8: an XLIFF file through a localisation manager, then a parse once it is gone.
	{
		const std::string xliff = inFolder + "/en.xlf";
		std::ofstream(xliff) << "<xliff><file target-language=\"en\"><body><trans-unit resname=\"k\"><target>v</target>"
								"</trans-unit></body></file></xliff>";
		VLocalizationManager* manager = new VLocalizationManager(DC_ENGLISH_US);
		VString value;
		const bool loaded = manager->LoadFile(FileAt(xliff).Get(), true) == VE_OK &&
							manager->LocalizeStringWithKey(VString("k"), value) && value.EqualToStringRaw(VString("v"));
		manager->Release();
		if (!loaded || !ReadsBag(text))
			return 108;
	}
	// 9: type declarations through a type-identifier registry, then a parse once it is gone.
	{
		const std::string plist = inFolder + "/types.plist";
		std::ofstream(plist) << "<plist><dict><key>UTExportedTypeDeclarations</key><array><dict>"
								"<key>UTTypeIdentifier</key><string>com.acme.x</string></dict></array></dict></plist>";
		VUTIManager* manager = new VUTIManager;
		const int32 before = manager->GetUTIsCount();
		const bool loaded = manager->LoadXMLFile(FileAt(plist).Get()) && manager->GetUTIsCount() == before + 1;
		manager->Release();
		if (!loaded || !ReadsBag(text))
			return 109;
	}
	// 10: the program's own start and stop, then a parse that starts the library again.
	{
		if (!VXMLParser::Init())
			return 110;
		const bool inside = ReadsBag(text);
		VXMLParser::DeInit();
		if (!inside || !ReadsBag(text))
			return 110;
	}
	return 0;
}

} // namespace plim::test
