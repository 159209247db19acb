#pragma once
// Value bags read from their XML form and written to XML files and streams. The reader is a
// handler tree on VXMLParser: the document's root element is the target bag, each child element
// a child bag under its name, attributes string attributes, character data the bag's text.

#include <vector>

#include "IXMLDomWrapper.h"
#include "VValueBag.h"
#include "VXMLParser.h"

namespace plim
{

class IFile;
class VStream;

// A key holds at most 255 UTF-8 bytes: a longer name makes the empty key, under which nothing may
// be stored in its place. The XML readers refuse a document with such a name from there on, and
// say so with ThrowNameLongerThanAKey (kXMLErrParse).
bool IsKeyOfName(const StPackedDictionaryKey& inKey, const VString& inName);
void ThrowNameLongerThanAKey();

// Handles a whole subtree: every element becomes a bag appended to its parent's list. A name
// longer than a key holds (255 UTF-8 bytes) pushes kXMLErrParse and ends the filling of bags.
class VXMLBagHandler : public VObject, public IXMLHandler
{
public:
	explicit VXMLBagHandler(VValueBag* inBag);
	~VXMLBagHandler() override;

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString& inName, const VString& inValue) override;
	void SetText(const VString& inText) override;

	// Whether a name too long for a key refused the document (kXMLErrParse pushed).
	bool IsRefused() const { return fRefused; }

private:
	void _RefuseName();

	VBagArray* fBagStack;
	bool fRefused = false;
};

// The root handler of a document: accepts one root element, of the given name when one is given
// (compared without regard to case and diacritics).
class VXMLBagHandler_UniqueElement : public VObject, public IXMLHandler
{
public:
	VXMLBagHandler_UniqueElement(VValueBag* inBag, const VString& inRootName);
	~VXMLBagHandler_UniqueElement() override;

	IXMLHandler* StartElement(const VString& inElementName) override;
	void SetText(const VString&) override {}

	// kXMLErrParse when the document was refused for a name longer than a key, else 0.
	VError GetError() const;

private:
	VValueBag* fBag;
	VString fRootName;
	int32 fElementCount = 0;
	VRefPtr<VXMLBagHandler> fHandler;
};

// Parses the text when one is given (as UTF-16), else the file, and adds what the document holds
// to the bag only once it has been read whole: the root element's attributes replace the bag's,
// its children join the bag's lists, its text follows the bag's text. A document that fails (not
// well-formed, invalid where it is validated, refused) leaves the bag as it was. The last parse
// error is returned.
VError LoadBagFromXML(const VString* inXMLText, const IFile* inFile, const VString& inRootName, VValueBag& ioBag,
					  XMLParseOptions inOptions, const VString* inEntityPrefix, VFolder* inEntityFolder);
VError LoadBagFromXML(const VString& inXMLText, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions);
VError LoadBagFromXML(const IFile& inFile, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions);
VError LoadBagFromXML(const IFile& inFile, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions,
					  const VString* inEntityPrefix, VFolder* inEntityFolder);
VError LoadBagFromXML(const VString& inXMLText, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions,
					  const VString* inEntityPrefix, VFolder* inEntityFolder);

// The file's content becomes the UTF-8 byte-order mark, the UTF-8 declaration and the bag's XML.
// The file is replaced whole (IFile::SetContent): a failed write answers its error and leaves
// the file as it was. A null file writes nothing and gives 0.
VError WriteBagToFileInXML(const VValueBag& inBag, const VString& inRootName, const IFile* inFile, bool inIndent);
// Version 1 (int32), then the text (declaration and the bag under "bag") in its stream form.
VError WriteBagToStreamInXML(const VValueBag& inBag, VStream* ioStream);
// A version other than 1 gives VE_BAG_STREAM_BAD_VERSION and leaves the bag untouched; so does a
// text that fails to parse, as for LoadBagFromXML.
VError ReadBagFromStreamInXML(VValueBag& ioBag, VStream* ioStream);

// DOM forms: an element's attributes and content into a bag (added once the walk has succeeded,
// as LoadBagFromXML adds a document), and a bag into an element (every attribute as its XML text,
// every child bag as a child element, created elements optionally listed). A bag nested deeper
// than kXMLMaxElementDepth is not written: false (or 'plim' 1).
VError ReadBagFromDomXML(VXMLDOMNode_opaque* inNode, VValueBag& ioBag);
bool WriteBagToDomXMLElement(const VValueBag& inBag, VXMLDOMElement_opaque* inElement,
							 std::vector<VXMLDOMElement_opaque*>* outCreated = nullptr);
VError WriteBagToDomXML(const VValueBag& inBag, VXMLDOMNode_opaque* inNode,
						std::vector<VXMLDOMElement_opaque*>* outCreated = nullptr);

} // namespace plim
