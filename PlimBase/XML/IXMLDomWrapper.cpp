/*
 * Wraps the Xerces-C++ DOM behind opaque handles: it builds a document from bytes in memory, reads
 * and edits its elements, replays a tree as handler events and writes it back as text. A parsed or
 * cloned document leaves through HandOut, which records it and takes a hold on the library, and
 * comes back through ReleaseNode, which frees it and then gives up that hold. Typed values are
 * turned into text first and share the text methods, so that the rules for an element's first
 * child are kept in one place. The same bound on element depth holds when a document is built and
 * when it is walked. FindNodeElementByID depends on attributes having been marked as IDs
 * beforehand, by RegisterNodeIDs or by SetNodeElementAttribute.
 */
#include "IXMLDomWrapper.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/DOMLSParserImpl.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "VBlob.h"
#include "VError.h"
#include "VDuration.h"
#include "VFile.h"
#include "VFileStream.h"
#include "VLong.h"
#include "VTime.h"
#include "VURL.h"

XERCES_CPP_NAMESPACE_USE

namespace plim
{

namespace
{

// A node handle holds a DOMNode pointer, an element handle a DOMElement pointer and a document
// handle a DOMDocument pointer: the library's classes inherit from several bases, so a handle is
// converted to its own class only, and between classes with static casts.
DOMNode* N(VXMLDOMNode_opaque* inNode) { return reinterpret_cast<DOMNode*>(inNode); }
DOMElement* E(VXMLDOMElement_opaque* inElement) { return reinterpret_cast<DOMElement*>(inElement); }
VXMLDOMNode_opaque* ToNode(DOMNode* inNode) { return reinterpret_cast<VXMLDOMNode_opaque*>(inNode); }
VXMLDOMElement_opaque* ToElement(DOMElement* inElement) { return reinterpret_cast<VXMLDOMElement_opaque*>(inElement); }

// The feature asked of the registry in SerializeToBlob: an implementation that can load and save.
const XMLCh kLS[] = u"LS";
// The namespaces standard binds the prefixes xml and xmlns to these two names, so a document may
// use them without declaring them.
const XMLCh kXMLNamespace[] = u"http://www.w3.org/XML/1998/namespace";
const XMLCh kXMLNSNamespace[] = u"http://www.w3.org/2000/xmlns/";

// The namespace of a qualified name's prefix on the element, null when it has none.
const XMLCh* PrefixNamespace(DOMElement* inElement, const VString& inName, VString& outLocal)
{
	// Positions count from 1 and 0 means not found, so the test below turns away both a name
	// without a colon and one that starts with it. For "xlink:href" the colon is at 6: the prefix
	// is the 5 characters from 1, the local name the 10 - 6 = 4 characters from 7.
	const int32 colon = inName.FindUniChar(u':');
	if (colon <= 1)
		return nullptr;
	VString prefix;
	inName.GetSubString(1, colon - 1, prefix);
	inName.GetSubString(colon + 1, inName.GetLength() - colon, outLocal);
	// The element's own declarations and those of its ancestors count, so the answer depends on
	// where the element stands in the tree.
	const XMLCh* uri = inElement->lookupNamespaceURI(prefix.GetCPointer());
	if (uri != nullptr)
		return uri;
	// Reached only when the tree itself gives no binding for the prefix.
	if (prefix.EqualToStringRaw(VString("xml")))
		return kXMLNamespace;
	if (prefix.EqualToStringRaw(VString("xmlns")))
		return kXMLNSNamespace;
	// An undeclared prefix: outLocal is filled by now, yet callers must go by the null result and
	// use the full name.
	return nullptr;
}

// True for "id" itself and for a prefixed name such as "xml:id" whose prefix resolves on this
// element. With an undeclared prefix p, "p:id" is no identifier.
bool IsIdentifierAttribute(DOMElement* inElement, const VString& inName)
{
	if (inName.EqualToStringRaw(VString("id")))
		return true;
	VString local;
	return PrefixNamespace(inElement, inName, local) != nullptr && local.EqualToStringRaw(VString("id"));
}

// The value of the element's first child when it is a node of the given type, else empty.
void FirstChildValue(VXMLDOMElement_opaque* inElement, DOMNode::NodeType inType, VString& outText)
{
	// Cleared first, so that a null element, a childless one and one that starts with another kind
	// of node all give empty text. In <a><b/>x</a> the first child is b, so the x is not found.
	outText.Clear();
	if (inElement == nullptr)
		return;
	DOMNode* first = E(inElement)->getFirstChild();
	if (first != nullptr && first->getNodeType() == inType)
		outText = VString(first->getNodeValue());
}

VString ElementText(VXMLDOMElement_opaque* inElement)
{
	VString text;
	FirstChildValue(inElement, DOMNode::TEXT_NODE, text);
	return text;
}

// The options go unread to the value's own XML conversion; callers with plain numbers pass 0.
VString XMLText(const VValueSingle& inValue, uint32 inOptions)
{
	VString text;
	inValue.GetXMLString(text, inOptions);
	return text;
}

VString BooleanText(bool inValue) { return VString(inValue ? "true" : "false"); }

VString LongText(int inValue)
{
	VString text;
	text.AppendLong(inValue);
	return text;
}

// Declared ahead because WalkChildren and WalkElement call each other.
bool WalkElement(DOMElement* inElement, IXMLHandler* inHandler, int32 inDepth);

// What a refusal of a tree nested too deep says.
VString TooDeepMessage()
{
	VString message("element nesting deeper than ");
	message.AppendLong(kXMLMaxElementDepth);
	message.AppendCString(" levels");
	return message;
}

// The library's DOM parser, stopped at the first element nested deeper than the readers take.
// The builder's cost grows faster than the square of the depth, so a document past the bound
// is refused as the scanner reaches that element, before the rest of it is built: the cost of
// a refusal grows with the text read up to there.
class DepthBoundParser : public DOMLSParserImpl
{
public:
	// Ends the parse; the error is already pushed.
	struct Stopped
	{
	};

	// Counts the element before the base class builds its node. With a bound of n, the element
	// that brings fDepth to n is still built, and the next one nested in it ends the parse with no
	// node made for it.
	void startElement(const XMLElementDecl& inDecl, const unsigned int inURIId, const XMLCh* const inPrefix,
					  const RefVectorOf<XMLAttr>& inAttributes, const XMLSize_t inCount, const bool inEmpty,
					  const bool inRoot) override
	{
		// An empty element is a level too: the builder ends it through endElement below.
		if (++fDepth > kXMLMaxElementDepth)
			_Stop();
		DOMLSParserImpl::startElement(inDecl, inURIId, inPrefix, inAttributes, inCount, inEmpty, inRoot);
	}
	void endElement(const XMLElementDecl& inDecl, const unsigned int inURIId, const bool inRoot,
					const XMLCh* const inPrefix) override
	{
		// Pairs with the increment in startElement, so that siblings do not add up: after
		// <a><b></b><c> the depth is 2, not 3.
		--fDepth;
		DOMLSParserImpl::endElement(inDecl, inURIId, inRoot, inPrefix);
	}

private:
	// Pushes kXMLErrFatal naming the bound and the element's line and column, and ends the parse.
	[[noreturn]] void _Stop()
	{
		// The error carries the place in the text because the caller gets no document to look it
		// up in.
		StThrowError<VErrorBase> error(kXMLErrFatal);
		error.SetParam("message", TooDeepMessage());
		if (const Locator* locator = getScanner()->getLocator())
		{
			if (const XMLCh* systemID = locator->getSystemId())
				error.SetParam("systemID", VString(systemID));
			error.GetBag()->SetValue(StPackedDictionaryKey("line"), VLong(int32(locator->getLineNumber())));
			error.GetBag()->SetValue(StPackedDictionaryKey("column"), VLong(int32(locator->getColumnNumber())));
		}
		// Unwinds out of the library's scanner to the catch around parse in
		// CreateNodeDocumentFromBuffer, which then gives no document.
		throw Stopped();
	}

	// The number of elements open at this point of the scan.
	int32 fDepth = 0;
};

// The library frees its DOM objects through release(), not delete, so the unique_ptr needs this
// deleter.
struct ParserReleaser
{
	void operator()(DOMLSParser* inParser) const { inParser->release(); }
};

// Ends a walk that went too deep; the error is already pushed.
struct TooDeep
{
};

// The next node after inNode in document order within the subtree of inRoot, null at its end;
// ioDepth follows the node's depth below inRoot. With inElementsOnly, only the root and
// elements are entered. Walks a tree of any depth without recursion.
DOMNode* NextInTree(DOMNode* inRoot, DOMNode* inNode, int32& ioDepth, bool inElementsOnly = false)
{
	// The root is entered whatever its type, since a walk may start at a document, which is not an
	// element.
	const bool enter = !inElementsOnly || inNode == inRoot || inNode->getNodeType() == DOMNode::ELEMENT_NODE;
	if (DOMNode* first = enter ? inNode->getFirstChild() : nullptr)
	{
		++ioDepth;
		return first;
	}
	// Climbs until an ancestor has a next sibling, and stops at inRoot so that the root's own
	// siblings are not visited. For a root with children a (holding b) and c, the calls give a at
	// depth 1, b at 2, then c at 1: from b the climb to a lowers the depth once before c is found.
	for (DOMNode* node = inNode; node != inRoot; node = node->getParentNode(), --ioDepth)
		if (DOMNode* next = node->getNextSibling())
			return next;
	return nullptr;
}

// Whether no element below inRoot lies deeper than the readers take.
bool NestsWithinBound(DOMNode* inRoot)
{
	// Each node on the way down counts as a level, an entity reference between two elements
	// included. Started at a document, the root element has depth 1. Only elements are refused:
	// the text inside an element at the bound lies one level deeper and passes.
	int32 depth = 0;
	for (DOMNode* node = inRoot; node != nullptr; node = NextInTree(inRoot, node, depth))
		if (depth > kXMLMaxElementDepth && node->getNodeType() == DOMNode::ELEMENT_NODE)
			return false;
	return true;
}

// Notes whether the load met an error: a document that is not well-formed gives no document.
class LoadErrors : public DOMErrorHandler
{
public:
	// Returning true lets the parse go on, which is granted to warnings alone. An error or fatal
	// error sets fFailed and asks the parser to stop.
	bool handleError(const DOMError& inError) override
	{
		if (inError.getSeverity() != DOMError::DOM_SEVERITY_WARNING)
			fFailed = true;
		return inError.getSeverity() == DOMError::DOM_SEVERITY_WARNING;
	}
	// Read after the parse, since the parser may return a document in spite of an error.
	bool fFailed = false;
};

// inDepth is the number of elements open around inNode's children.
bool WalkChildren(DOMNode* inNode, IXMLHandler* inHandler, int32 inDepth)
{
	// Text goes to the handler of the element around it, while each child element gets a handler
	// of its own in WalkElement.
	bool result = true;
	for (DOMNode* child = inNode->getFirstChild(); child != nullptr; child = child->getNextSibling())
	{
		switch (child->getNodeType())
		{
			case DOMNode::ELEMENT_NODE:
				result = WalkElement(static_cast<DOMElement*>(child), inHandler, inDepth + 1);
				break;
			case DOMNode::TEXT_NODE:
			// Handlers are not told whether characters came from plain text or from a CDATA
			// section.
			case DOMNode::CDATA_SECTION_NODE:
				inHandler->SetText(VString(child->getNodeValue()));
				break;
			case DOMNode::PROCESSING_INSTRUCTION_NODE:
			{
				auto* pi = static_cast<DOMProcessingInstruction*>(child);
				// An instruction is reported only when it has both a target and data; VString is
				// not built from a null pointer here.
				if (pi->getTarget() != nullptr && pi->getData() != nullptr)
					inHandler->processingInstruction(VString(pi->getTarget()), VString(pi->getData()));
				break;
			}
			default:
				break;
		}
	}
	return result;
}

// The walk holds one stack frame per open element, so that it stops, as a SAX parse does, at
// an element nested deeper than the readers take.
bool WalkElement(DOMElement* inElement, IXMLHandler* inHandler, int32 inDepth)
{
	// Tested before StartElement, so the handler never hears of the refused element. The throw
	// leaves the whole walk at once, and the elements still open get no EndElement.
	if (inDepth > kXMLMaxElementDepth)
	{
		StThrowError<VErrorBase> error(kXMLErrFatal);
		error.SetParam("message", TooDeepMessage());
		throw TooDeep();
	}
	const VString name(inElement->getNodeName());
	// The parent's handler chooses the handler for this element. When it gives none, the element
	// is skipped with its attributes and whole subtree, and the walk goes on with the next
	// sibling.
	VRefPtr<IXMLHandler> child(inHandler->StartElement(name), true);
	if (!child)
		return false;
	// Attributes are sent before any child or text, the order in which a handler of a text parse
	// would meet them.
	if (DOMNamedNodeMap* attributes = inElement->getAttributes())
		for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
		{
			DOMNode* attribute = attributes->item(i);
			child->SetAttribute(VString(attribute->getNodeName()), VString(attribute->getNodeValue()));
		}
	const bool result = WalkChildren(inElement, child.Get(), inDepth);
	// Goes to the element's own handler, not to the parent's that received StartElement.
	child->EndElement(name);
	return result;
}

// Marks the identifier attributes of the subtree as IDs. The library's getElementById looks only
// at attributes so marked; the name "id" alone means nothing to it.
void RegisterIDs(DOMNode* inRoot)
{
	int32 depth = 0;
	for (DOMNode* node = inRoot; node != nullptr; node = NextInTree(inRoot, node, depth, true))
	{
		// Limiting the walk to elements decides which nodes are entered, not which are returned,
		// so texts and comments still arrive here.
		if (node->getNodeType() != DOMNode::ELEMENT_NODE)
			continue;
		auto* element = static_cast<DOMElement*>(node);
		if (DOMNamedNodeMap* attributes = element->getAttributes())
			for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
			{
				auto* attribute = static_cast<DOMAttr*>(attributes->item(i));
				const VString name(attribute->getNodeName());
				if (IsIdentifierAttribute(element, name))
					element->setIdAttributeNode(attribute, true);
			}
	}
}

// The documents handed to callers: each holds the XML library started until ReleaseNode frees
// it, since its nodes live in the library's memory.
struct HeldDocuments
{
	// Guards fDocuments, since documents may be created and released on several threads.
	std::mutex fLock;
	// Keyed by the DOMNode pointer, the same class a node handle holds. A DOMDocument pointer may
	// have another address and must be converted before a lookup.
	std::set<const DOMNode*> fDocuments;
};

HeldDocuments& Held()
{
	// Built at the first call, which the language makes thread-safe.
	static HeldDocuments held;
	return held;
}

// Hands a new document (or null) to the caller with a hold of its own on the library.
VXMLDOMNode_opaque* HandOut(DOMDocument* inDocument)
{
	// Takes over the document: on each failure below it is released here, and the caller gets null
	// with nothing left to free. Null passes through, so callers need not test the result of a
	// parse or a clone first.
	if (inDocument == nullptr)
		return nullptr;
	if (!VXMLParser::_RetainLibrary())
	{
		inDocument->release();
		return nullptr;
	}
	HeldDocuments& held = Held();
	try
	{
		const std::lock_guard<std::mutex> lock(held.fLock);
		// The insertion can run out of memory, hence the catch that undoes the steps before it.
		held.fDocuments.insert(inDocument);
	}
	catch (...)
	{
		// The document goes before the hold, because its nodes live in the library's memory.
		inDocument->release();
		VXMLParser::_ReleaseLibrary();
		return nullptr;
	}
	return ToNode(inDocument);
}

// Whether the node is a document handed out, no longer counted as one.
bool TakeBack(const DOMNode* inNode)
{
	HeldDocuments& held = Held();
	const std::lock_guard<std::mutex> lock(held.fLock);
	// The test and the removal are one step under the lock, so that for one entry only one caller
	// gets true and gives up the library hold.
	return held.fDocuments.erase(inNode) > 0;
}

} // namespace

VXMLDOMNode_opaque* IXMLDomWrapper::CreateNodeDocumentFromBuffer(const void* inData, size_t inSize, const char* inEncoding)
{
	// Keeps the library started for the parser and its helpers. It is declared before them and so
	// ends after them; the document returned has a separate hold from HandOut.
	const StXMLLibraryHold library;
	if (!library.IsHeld())
		return nullptr;
	try
	{
		// The parser the library's implementation makes (synchronous, no grammar pool), with the
		// depth bound added.
		const std::unique_ptr<DOMLSParser, ParserReleaser> parser(new DepthBoundParser);
		DOMConfiguration* config = parser->getDomConfig();
		config->setParameter(XMLUni::fgDOMEntities, true);
		config->setParameter(XMLUni::fgDOMNamespaces, true);
		config->setParameter(XMLUni::fgDOMValidate, false);
		config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
		config->setParameter(XMLUni::fgXercesContinueAfterFatalError, false);
		config->setParameter(XMLUni::fgXercesValidationErrorAsFatal, true);
		// Makes the document the caller's. Otherwise the parser would free it on its own release,
		// at the end of this function.
		config->setParameter(XMLUni::fgXercesUserAdoptsDOMDocument, true);
		// Nothing is fetched from outside, and entity expansion is bounded.
		config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
		SecurityManager security;
		security.setEntityExpansionLimit(10000);
		config->setParameter(XMLUni::fgXercesSecurityManager, &security);
		LoadErrors errors;
		config->setParameter(XMLUni::fgDOMErrorHandler, &errors);
		// The bytes are used in place, neither copied nor freed, so inData must stay valid until
		// the parse ends. "Blob" is the system ID an error message can show.
		MemBufInputSource source(static_cast<const XMLByte*>(inData), inSize, u"Blob", false);
		if (inEncoding != nullptr)
		{
			VString name(inEncoding);
			// An encoding given by the caller takes the place of the one the parser would find
			// from the text itself.
			source.setEncoding(name.GetCPointer());
		}
		// The flag false keeps the wrapper from deleting the source, which is on the stack.
		Wrapper4InputSource input(&source, false);
		DOMDocument* document = nullptr;
		try
		{
			document = parser->parse(&input);
		}
		catch (...)
		{
			// A stopped or failed parse carries on as a null document, which HandOut returns as
			// null.
			document = nullptr;
		}
		// Elements deeper than the bound were refused by the parser; a tree that entity
		// references make deeper is refused here.
		if (document != nullptr && (errors.fFailed || !NestsWithinBound(document)))
		{
			// The document was adopted from the parser, so it has to be released here when it is
			// refused.
			document->release();
			document = nullptr;
		}
		return HandOut(document);
	}
	catch (...)
	{
		return nullptr;
	}
}

// A document has no owner document in the DOM, so its own handle is the answer; asking the library
// would give null.
VXMLDOMNode_opaque* IXMLDomWrapper::GetNodeDocument(VXMLDOMNode_opaque* inNode)
{
	if (inNode == nullptr)
		return nullptr;
	DOMNode* node = N(inNode);
	return node->getNodeType() == DOMNode::DOCUMENT_NODE ? inNode : ToNode(node->getOwnerDocument());
}

// Works from any node of the document. False means no document, no URI, or a text the URL class
// did not parse; in the last case outURL has been written already.
bool IXMLDomWrapper::GetDocumentURL(VXMLDOMNode_opaque* inNode, VURL& outURL)
{
	try
	{
		auto* document = static_cast<DOMDocument*>(N(GetNodeDocument(inNode)));
		if (document == nullptr || document->getDocumentURI() == nullptr)
			return false;
		const VString text(document->getDocumentURI());
		outURL.FromString(text, !text.BeginsWith(VString("file://"), false));
		return outURL.IsParsed();
	}
	catch (...)
	{
		return false;
	}
}

VXMLDOMNode_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMNode_opaque* inDocument)
{
	if (inDocument == nullptr || N(inDocument)->getNodeType() != DOMNode::DOCUMENT_NODE)
		return nullptr;
	// The two handle types hold pointers to different base classes, so the pointer goes through
	// DOMNode to DOMDocument with a static cast before it is turned into a document handle.
	auto* copy = reinterpret_cast<DOMDocument*>(
		CloneNodeDocument(reinterpret_cast<VXMLDOMDocument_opaque*>(static_cast<DOMDocument*>(N(inDocument)))));
	return ToNode(copy);
}

// Makes a deep copy that is the caller's own, to be given back through ReleaseNode like a parsed
// document, on its node handle. The source stays untouched and may be released first.
VXMLDOMDocument_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMDocument_opaque* inDocument)
{
	const StXMLLibraryHold library;
	if (!library.IsHeld())
		return nullptr;
	try
	{
		auto* document = reinterpret_cast<DOMDocument*>(inDocument);
		if (document == nullptr)
			return nullptr;
		auto* copy = static_cast<DOMDocument*>(document->cloneNode(true));
		// Set by hand so that GetDocumentURL gives the same answer for the copy as for the source.
		if (copy != nullptr)
			copy->setDocumentURI(document->getDocumentURI());
		return reinterpret_cast<VXMLDOMDocument_opaque*>(static_cast<DOMDocument*>(N(HandOut(copy))));
	}
	catch (...)
	{
		return nullptr;
	}
}

void IXMLDomWrapper::ReleaseNode(VXMLDOMNode_opaque* inNode)
{
	if (inNode == nullptr)
		return;
	// Done before the release: once the memory is free, another thread could be given a new
	// document at the same address, and its entry would be the one removed.
	const bool handedOut = TakeBack(N(inNode));
	try
	{
		// Freeing a document frees all its nodes, so handles to them end with it. For a node still
		// attached to a parent the library throws instead, which is swallowed, and the node stays
		// in its tree.
		N(inNode)->release();
	}
	catch (...)
	{
	}
	// The library stops, when nothing else holds it, once the document's memory is given back.
	if (handedOut)
		VXMLParser::_ReleaseLibrary();
}

// Any node of the document will do, not just the document itself. A document without a root
// element gives null.
VXMLDOMElement_opaque* IXMLDomWrapper::GetRootNodeElement(VXMLDOMNode_opaque* inNode)
{
	auto* document = static_cast<DOMDocument*>(N(GetNodeDocument(inNode)));
	return document == nullptr ? nullptr : ToElement(document->getDocumentElement());
}

// Finds only attributes already marked as IDs. Parsing here does not mark them by name, so
// RegisterNodeIDs is to be called first on a loaded document.
VXMLDOMElement_opaque* IXMLDomWrapper::FindNodeElementByID(VXMLDOMNode_opaque* inNode, const VString& inID)
{
	try
	{
		DOMNode* document = N(GetNodeDocument(inNode));
		if (document == nullptr)
			return nullptr;
		return ToElement(static_cast<DOMDocument*>(document)->getElementById(inID.GetCPointer()));
	}
	catch (...)
	{
		return nullptr;
	}
}

// Covers the whole document, whichever of its nodes is given, because it starts from the root
// element.
void IXMLDomWrapper::RegisterNodeIDs(VXMLDOMNode_opaque* inNode)
{
	try
	{
		if (DOMElement* root = E(GetRootNodeElement(inNode)))
			RegisterIDs(root);
	}
	catch (...)
	{
	}
}

// Sends the node's content to the handler in document order. Only nesting past the bound sets
// outError; a null argument, a refused element or an exception from a handler gives false with
// outError still VE_OK.
bool IXMLDomWrapper::Parse(VXMLDOMNode_opaque* inNode, IXMLHandler* inHandler, VError* outError)
{
	if (outError != nullptr)
		*outError = VE_OK;
	if (inNode == nullptr || inHandler == nullptr)
		return false;
	try
	{
		DOMNode* node = N(inNode);
		// An element is reported itself and counts as level 1. For a document only the children
		// are reported, starting from 0 so that its root element is level 1 too.
		if (node->getNodeType() == DOMNode::ELEMENT_NODE)
			return WalkElement(static_cast<DOMElement*>(node), inHandler, 1);
		return WalkChildren(node, inHandler, 0);
	}
	catch (const TooDeep&)
	{
		if (outError != nullptr)
			*outError = kXMLErrFatal;
		return false;
	}
	catch (...)
	{
		return false;
	}
}

// Counts nodes of every kind, so the white space between elements adds text nodes: <a> <b/> </a>
// has 3 children, not 1.
int32 IXMLDomWrapper::GetNumberOfChildrenNodes(VXMLDOMNode_opaque* inNode)
{
	return inNode == nullptr ? 0 : int32(N(inNode)->getChildNodes()->getLength());
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetChildNode(VXMLDOMNode_opaque* inNode, int32 inIndex)
{
	if (inNode == nullptr || inIndex < 0)
		return nullptr;
	// The index starts at 0 and uses the same count as GetNumberOfChildrenNodes; past the end the
	// library returns null.
	return ToNode(N(inNode)->getChildNodes()->item(XMLSize_t(inIndex)));
}

VXMLDOMElement_opaque* IXMLDomWrapper::GetNodeElement(VXMLDOMNode_opaque* inNode)
{
	if (inNode == nullptr || N(inNode)->getNodeType() != DOMNode::ELEMENT_NODE)
		return nullptr;
	return ToElement(static_cast<DOMElement*>(N(inNode)));
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetNodeFromNodeElement(VXMLDOMElement_opaque* inElement)
{
	// The static cast may change the address, as DOMElement and DOMNode are different classes;
	// reinterpreting the handle would not. Null stays null.
	return ToNode(static_cast<DOMNode*>(E(inElement)));
}

void IXMLDomWrapper::GetNodeElementName(VXMLDOMElement_opaque* inElement, VString& outName)
{
	outName.Clear();
	if (inElement != nullptr)
		outName = VString(E(inElement)->getNodeName());
}

// Makes an element without putting it into the tree; AppendChild does that. inParent serves only
// to find the namespace the new name belongs to.
VXMLDOMElement_opaque* IXMLDomWrapper::CreateElement(VXMLDOMNode_opaque* inDocument, VXMLDOMElement_opaque* inParent,
													 const VString& inQualifiedName)
{
	try
	{
		auto* document = static_cast<DOMDocument*>(N(GetNodeDocument(inDocument)));
		if (document == nullptr)
			return nullptr;
		if (inParent != nullptr)
		{
			VString local;
			const XMLCh* uri = PrefixNamespace(E(inParent), inQualifiedName, local);
			// A name without a prefix takes the default namespace in force at the parent. Under
			// xmlns="urn:a", "item" is created in urn:a. A prefixed name whose prefix is
			// undeclared is not given the default: it falls to createElement below, with no
			// namespace.
			if (uri == nullptr && inQualifiedName.FindUniChar(u':') == 0)
				uri = E(inParent)->lookupNamespaceURI(nullptr);
			if (uri != nullptr)
				return ToElement(document->createElementNS(uri, inQualifiedName.GetCPointer()));
		}
		return ToElement(document->createElement(inQualifiedName.GetCPointer()));
	}
	catch (...)
	{
		return nullptr;
	}
}

// A child that already has a parent is moved, not copied. The library throws when the child
// belongs to another document or contains the parent, which gives false here.
bool IXMLDomWrapper::AppendChild(VXMLDOMElement_opaque* inParent, VXMLDOMElement_opaque* inChild)
{
	try
	{
		if (inParent == nullptr || inChild == nullptr)
			return false;
		E(inParent)->appendChild(E(inChild));
		return true;
	}
	catch (...)
	{
		return false;
	}
}

// Creates and appends in one step, with no namespace lookup: for an element that must be in the
// parent's namespace, use CreateElement and AppendChild. A name that is not legal in XML gives
// null and leaves the parent unchanged.
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName)
{
	try
	{
		if (inParent == nullptr)
			return nullptr;
		DOMElement* child = E(inParent)->getOwnerDocument()->createElement(inName.GetCPointer());
		E(inParent)->appendChild(child);
		return ToElement(child);
	}
	catch (...)
	{
		return nullptr;
	}
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
													  const VString& inText)
{
	VXMLDOMElement_opaque* child = AddNodeElement(inParent, inName);
	if (child != nullptr && !SetNodeElementValue(child, inText))
		return nullptr;
	return child;
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
													  const VDuration& inValue, uint32 inOptions)
{
	return AddNodeElement(inParent, inName, XMLText(inValue, inOptions));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
													  const VTime& inValue, uint32 inOptions)
{
	return AddNodeElement(inParent, inName, XMLText(inValue, inOptions));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
													  double inValue)
{
	return AddNodeElement(inParent, inName, XMLText(VReal(inValue), 0));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName, bool inValue)
{
	return AddNodeElement(inParent, inName, BooleanText(inValue));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName, int inValue)
{
	return AddNodeElement(inParent, inName, LongText(inValue));
}

// Picks the text form by the value's kind. Kinds without a case add no element and return null.
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
													  const VValueSingle* inValue)
{
	if (inValue == nullptr)
		return nullptr;
	const VValueInfo* info = inValue->GetValueInfo();
	switch (info != nullptr ? info->GetKind() : ValueKind(0))
	{
		case ValueKind_Boolean:
			return AddNodeElement(inParent, inName, inValue->GetBoolean() != 0);
		case ValueKind_Long:
			// The cast chooses the int overload, as the comparison and the cast to double beside
			// it choose theirs.
			return AddNodeElement(inParent, inName, int(inValue->GetLong()));
		case ValueKind_Real:
			return AddNodeElement(inParent, inName, double(inValue->GetReal()));
		case ValueKind_Time:
		case ValueKind_Duration:
			return AddNodeElement(inParent, inName, XMLText(*inValue, 1));
		case ValueKind_String:
		{
			VString text;
			inValue->GetString(text);
			return AddNodeElement(inParent, inName, text);
		}
		default:
			return nullptr;
	}
}

// Leaves the text as the element's first child, where GetNodeElementValueString looks for it. If
// the first child is text, only that node changes: <a>x<b/></a> set to "y" gives <a>y<b/></a>.
// Otherwise all children are replaced: <a><b/>x</a> gives <a>y</a>.
bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VString& inText)
{
	try
	{
		if (inElement == nullptr)
			return false;
		DOMElement* element = E(inElement);
		DOMNode* first = element->getFirstChild();
		if (first != nullptr && first->getNodeType() == DOMNode::TEXT_NODE)
			first->setNodeValue(inText.GetCPointer());
		else
		{
			// Taken out of the tree before the release, because the library refuses to free a node
			// that has a parent. Handles to these children are no longer valid.
			while (DOMNode* child = element->getFirstChild())
				element->removeChild(child)->release();
			element->appendChild(element->getOwnerDocument()->createTextNode(inText.GetCPointer()));
		}
		return true;
	}
	catch (...)
	{
		return false;
	}
}

bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, bool inValue)
{
	return SetNodeElementValue(inElement, BooleanText(inValue));
}

bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, int inValue)
{
	return SetNodeElementValue(inElement, LongText(inValue));
}

bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, double inValue)
{
	return SetNodeElementValue(inElement, XMLText(VReal(inValue), 0));
}

bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VTime& inValue, uint32 inOptions)
{
	return SetNodeElementValue(inElement, XMLText(inValue, inOptions));
}

bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VDuration& inValue, uint32 inOptions)
{
	return SetNodeElementValue(inElement, XMLText(inValue, inOptions));
}

void IXMLDomWrapper::GetNodeElementValueString(VXMLDOMElement_opaque* inElement, VString& outText)
{
	FirstChildValue(inElement, DOMNode::TEXT_NODE, outText);
}

// False stands for a false value as well as for missing or unreadable text; a caller that must
// tell them apart reads the string.
bool IXMLDomWrapper::GetNodeElementValueBoolean(VXMLDOMElement_opaque* inElement)
{
	VBoolean value(false);
	return value.FromXMLString(ElementText(inElement)) && value.GetBoolean() != 0;
}

int32 IXMLDomWrapper::GetNodeElementValueLong(VXMLDOMElement_opaque* inElement) { return ElementText(inElement).GetLong(); }

Real IXMLDomWrapper::GetNodeElementValueReal(VXMLDOMElement_opaque* inElement) { return ElementText(inElement).GetReal(); }

// The result tells whether the text could be read as a time. A null element is read as empty text.
bool IXMLDomWrapper::GetNodeElementValueTime(VXMLDOMElement_opaque* inElement, VTime& outValue)
{
	return outValue.FromXMLString(ElementText(inElement));
}

bool IXMLDomWrapper::GetNodeElementValueDuration(VXMLDOMElement_opaque* inElement, VDuration& outValue)
{
	return outValue.FromXMLString(ElementText(inElement));
}

// Sees only a CDATA section that is the first child; GetNodeElementValueString does not return
// such content, nor this method plain text.
void IXMLDomWrapper::GetNodeElementCDATA(VXMLDOMElement_opaque* inElement, VString& outText)
{
	FirstChildValue(inElement, DOMNode::CDATA_SECTION_NODE, outText);
}

// outValue is written only when the result is true. An attribute that is present but empty counts
// as found.
bool IXMLDomWrapper::GetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName, VString& outValue)
{
	try
	{
		if (inElement == nullptr)
			return false;
		DOMElement* element = E(inElement);
		VString local;
		DOMAttr* attribute = nullptr;
		if (const XMLCh* uri = PrefixNamespace(element, inName, local))
			attribute = element->getAttributeNodeNS(uri, local.GetCPointer());
		// The second try finds an attribute stored under its full name without a namespace, as
		// setAttribute leaves it, even when the prefix resolves now.
		if (attribute == nullptr)
			attribute = element->getAttributeNode(inName.GetCPointer());
		if (attribute == nullptr || attribute->getValue() == nullptr)
			return false;
		outValue = VString(attribute->getValue());
		return true;
	}
	catch (...)
	{
		return false;
	}
}

// Sets the attribute, or removes it when the value is empty and inRemoveIfEmpty is set.
// outIsIdentifier tells whether the name is an identifier's, after a removal too, so that the
// caller can update what it keeps by ID.
bool IXMLDomWrapper::SetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName,
											 const VString& inValue, bool inRemoveIfEmpty, bool* outIsIdentifier)
{
	if (outIsIdentifier != nullptr)
		*outIsIdentifier = false;
	if (inElement == nullptr)
		return false;
	try
	{
		DOMElement* element = E(inElement);
		VString local;
		const XMLCh* uri = PrefixNamespace(element, inName, local);
		bool removed = false;
		if (inValue.GetLength() == 0 && inRemoveIfEmpty)
		{
			// Removing and marking take the local name, while setAttributeNS takes the qualified
			// name, so that the prefix is kept in the written text.
			if (uri != nullptr)
				element->removeAttributeNS(uri, local.GetCPointer());
			else
				element->removeAttribute(inName.GetCPointer());
			removed = true;
		}
		else if (uri != nullptr)
			element->setAttributeNS(uri, inName.GetCPointer(), inValue.GetCPointer());
		else
			element->setAttribute(inName.GetCPointer(), inValue.GetCPointer());
		if (IsIdentifierAttribute(element, inName))
		{
			// An attribute must exist to be marked: the library throws for a missing one, which
			// would turn a successful removal into false.
			if (!removed)
			{
				if (uri != nullptr)
					element->setIdAttributeNS(uri, local.GetCPointer(), true);
				else
					element->setIdAttribute(inName.GetCPointer(), true);
			}
			if (outIsIdentifier != nullptr)
				*outIsIdentifier = true;
		}
		return true;
	}
	catch (...)
	{
		return false;
	}
}

// Puts the serialised bytes into the blob at inOffset. outSize receives the number of bytes put
// there, without the offset, and stays 0 on failure.
bool IXMLDomWrapper::CopyMemBufFormatTargetToBlob(VBlob* ioBlob, int32 inOffset, size_t* outSize,
												  VXMLMemBufFormatTarget_opaque* inTarget, const VString& inEncoding,
												  bool inConvertLineEnds)
{
	if (outSize != nullptr)
		*outSize = 0;
	auto* target = reinterpret_cast<MemBufFormatTarget*>(inTarget);
	if (ioBlob == nullptr || target == nullptr)
		return false;
	const XMLByte* bytes = target->getRawBuffer();
	const size_t length = target->getLen();
	// The bytes of one code unit, 0 for a plain copy: no conversion asked for, or an encoding not
	// listed below. Line ends have to be compared by whole units, since in UTF-16 a character such
	// as U+010A contains the byte 0x0A without being a line end.
	size_t unit = 0;
	if (inConvertLineEnds)
	{
		if (inEncoding.EqualToString(VString("UTF-8"), false))
			unit = 1;
		else if (inEncoding.EqualToString(VString("UTF-16"), false))
			unit = 2;
		else if (inEncoding.EqualToString(VString("UTF-32"), false) || inEncoding.EqualToString(VString("UCS4"), false) ||
				 inEncoding.EqualToString(VString("UCS-4"), false) || inEncoding.EqualToString(VString("UCS_4"), false))
			unit = 4;
	}
	VError error = VE_OK;
	if (unit == 0)
		error = ioBlob->PutData(bytes, length, inOffset);
	else
	{
		std::vector<XMLByte> converted;
		try
		{
			// Each unit read adds at most one unit, so the result is never longer than the input,
			// and the insertions below need no further memory.
			converted.reserve(length);
		}
		catch (const std::bad_alloc&)
		{
			_ThrowError(MakeKernelError(5));
			return false;
		}
		// Units in the machine's order, as the library's transcoder wrote them.
		auto valueAt = [&](size_t inPosition) {
			// Starts at zero because fewer than 4 bytes may be copied in. memcpy also allows
			// positions that are not aligned for a wider type.
			uint32 value = 0;
			std::memcpy(&value, bytes + inPosition, unit);
			return value;
		};
		for (size_t position = 0; position + unit <= length; position += unit)
		{
			const uint32 value = valueAt(position);
			// A pair counts as one line end: the \r is kept and the \n skipped. In UTF-8
			// "a\r\nb\n" becomes "a\rb\r", 5 bytes to 4. The length test keeps the look at the
			// next unit inside the buffer.
			if (value == '\r' && position + 2 * unit <= length && valueAt(position + unit) == '\n')
			{
				converted.insert(converted.end(), bytes + position, bytes + position + unit);
				position += unit;
				continue;
			}
			if (value == '\n')
			{
				// A lone \n becomes \r in the width of the encoding: the first unit bytes of the
				// number are the character where the low byte comes first.
				const uint32 cr = '\r';
				const XMLByte* crBytes = reinterpret_cast<const XMLByte*>(&cr);
				converted.insert(converted.end(), crBytes, crBytes + unit);
			}
			else
				converted.insert(converted.end(), bytes + position, bytes + position + unit);
		}
		error = ioBlob->PutData(converted.data(), converted.size(), inOffset);
		if (error == VE_OK && outSize != nullptr)
			*outSize = converted.size();
		return error == VE_OK;
	}
	if (error == VE_OK && outSize != nullptr)
		*outSize = length;
	return error == VE_OK;
}

// Writes the node and its subtree, in the encoding the document declares or else in UTF-8. The
// text is gathered in memory first, so the blob is not touched when the serializer fails.
bool IXMLDomWrapper::SerializeToBlob(VXMLDOMNode_opaque* inNode, VBlob* ioBlob, int32 inOffset, size_t* outSize,
									 bool inPrettyPrint)
{
	if (outSize != nullptr)
		*outSize = 0;
	if (inNode == nullptr || ioBlob == nullptr)
		return false;
	const StXMLLibraryHold library;
	if (!library.IsHeld())
		return false;
	try
	{
		DOMNode* node = N(inNode);
		auto* document = static_cast<DOMDocument*>(N(GetNodeDocument(inNode)));
		DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(kLS);
		if (implementation == nullptr)
			return false;
		DOMLSSerializer* serializer = implementation->createLSSerializer();
		DOMLSOutput* output = implementation->createLSOutput();
		serializer->getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, inPrettyPrint);
		serializer->getDomConfig()->setParameter(XMLUni::fgDOMWRTBOM, true);
		// The serializer writes \n, and the copy into the blob turns each into \r.
		serializer->setNewLine(u"\n");
		VString encoding("UTF-8");
		// An encoding that is present but empty counts as none.
		if (document != nullptr && document->getXmlEncoding() != nullptr && document->getXmlEncoding()[0] != 0)
			encoding = VString(document->getXmlEncoding());
		output->setEncoding(encoding.GetCPointer());
		// 1023 is only the starting capacity; the target grows with the text.
		MemBufFormatTarget target(1023);
		output->setByteStream(&target);
		bool result = false;
		// The encoding passed on is the one just written in, which decides the unit width used for
		// the line ends.
		if (serializer->write(node, output))
			result = CopyMemBufFormatTargetToBlob(ioBlob, inOffset, outSize,
												  reinterpret_cast<VXMLMemBufFormatTarget_opaque*>(&target), encoding, true);
		output->release();
		serializer->release();
		return result;
	}
	catch (...)
	{
		return false;
	}
}

// Nothing reaches the stream until the whole text is ready. outSize is set only after the stream
// took it, so a failed write reports 0.
bool IXMLDomWrapper::SerializeToFile(VXMLDOMNode_opaque* inNode, VFileStream& ioStream, size_t* outSize,
									 bool inPrettyPrint)
{
	if (outSize != nullptr)
		*outSize = 0;
	VBlobWithPtr blob;
	size_t size = 0;
	if (!SerializeToBlob(inNode, &blob, 0, &size, inPrettyPrint))
		return false;
	// The count comes from the serialisation, not from the blob's own size.
	if (ioStream.PutData(blob.GetDataPtr(), size) != VE_OK)
		return false;
	if (outSize != nullptr)
		*outSize = size;
	return true;
}

bool IXMLDomWrapper::WriteToFile(VXMLDOMNode_opaque* inNode, const VFile* inFile, bool inPrettyPrint)
{
	if (inFile == nullptr)
		return false;
	// Serialised first, so that a node that cannot be written leaves the file as it was.
	VBlobWithPtr blob;
	// Receives the exact byte count that SetContent is to write.
	size_t size = 0;
	if (!SerializeToBlob(inNode, &blob, 0, &size, inPrettyPrint))
		return false;
	// Written beside the file and renamed over it once whole: a failed write leaves the old
	// file as it was and no half file.
	return inFile->SetContent(blob.GetDataPtr(), size) == VE_OK;
}

} // namespace plim
