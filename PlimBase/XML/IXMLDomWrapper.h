#pragma once
// Static functions over the DOM of xerces-c: load a memory block into a document, walk a tree
// into IXMLHandler objects, read and write element values and attributes, mark "id" attributes
// as identifiers, and serialise a node. Callers see opaque handles only. Every function catches
// the library's exceptions and returns its failure value.

#include "VString.h"
#include "VXMLParser.h"

namespace plim
{

class VBlob;
class VDuration;
class VFile;
class VFileStream;
class VTime;
class VURL;
class VValueSingle;

struct VXMLDOMNode_opaque;
struct VXMLDOMElement_opaque;
struct VXMLDOMDocument_opaque;
struct VXMLMemBufFormatTarget_opaque;

using XMLDOMNode = VXMLDOMNode_opaque*;
using XMLDOMElement = VXMLDOMElement_opaque*;

class IXMLDomWrapper
{
public:
	// Documents. A document made here belongs to the caller, who frees it with ReleaseNode.
	// Text that is not well-formed gives null. So does text nested deeper than the readers take
	// (kXMLMaxElementDepth): the parse stops at the first element past the bound, pushing
	// kXMLErrFatal with the element's line and column, and builds nothing more.
	static VXMLDOMNode_opaque* CreateNodeDocumentFromBuffer(const void* inData, size_t inSize,
															 const char* inEncoding = nullptr);
	static VXMLDOMNode_opaque* GetNodeDocument(VXMLDOMNode_opaque* inNode);
	// The document URI of the node's document; false without one or when it does not split into
	// a URL's parts. A "file://" URI is read as not yet encoded, any other as encoded.
	static bool GetDocumentURL(VXMLDOMNode_opaque* inNode, VURL& outURL);
	// A deep copy carrying the same document URI, owned by the caller. The node form takes a
	// document node only.
	static VXMLDOMNode_opaque* CloneNodeDocument(VXMLDOMNode_opaque* inDocument);
	static VXMLDOMDocument_opaque* CloneNodeDocument(VXMLDOMDocument_opaque* inDocument);
	static void ReleaseNode(VXMLDOMNode_opaque* inNode);
	static VXMLDOMElement_opaque* GetRootNodeElement(VXMLDOMNode_opaque* inNode);
	static VXMLDOMElement_opaque* FindNodeElementByID(VXMLDOMNode_opaque* inNode, const VString& inID);
	static void RegisterNodeIDs(VXMLDOMNode_opaque* inNode);

	// Walking into handlers: the result is that of the last element child walked.
	// outError, when given, receives kXMLErrFatal for a tree nested deeper than the readers
	// take (the walk stops there), else 0.
	static bool Parse(VXMLDOMNode_opaque* inNode, IXMLHandler* inHandler, VError* outError = nullptr);
	static int32 GetNumberOfChildrenNodes(VXMLDOMNode_opaque* inNode);
	static VXMLDOMNode_opaque* GetChildNode(VXMLDOMNode_opaque* inNode, int32 inIndex);
	static VXMLDOMElement_opaque* GetNodeElement(VXMLDOMNode_opaque* inNode);
	static VXMLDOMNode_opaque* GetNodeFromNodeElement(VXMLDOMElement_opaque* inElement);
	static void GetNodeElementName(VXMLDOMElement_opaque* inElement, VString& outName);

	// Elements.
	static VXMLDOMElement_opaque* CreateElement(VXMLDOMNode_opaque* inDocument, VXMLDOMElement_opaque* inParent,
												const VString& inQualifiedName);
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName);
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
												 const VString& inText);
	// The typed forms write the value's XML text; a value of another kind than boolean, long,
	// real, time, duration or string gives null.
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
												 const VDuration& inValue, uint32 inOptions);
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
												 const VTime& inValue, uint32 inOptions);
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName, double inValue);
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName, bool inValue);
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName, int inValue);
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
												 const VValueSingle* inValue);
	// A C string would silently pick the bool form: texts go as VString.
	static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque*, const VString&, const char*) = delete;
	static bool AppendChild(VXMLDOMElement_opaque* inParent, VXMLDOMElement_opaque* inChild);

	// The element's value: its first child's text when that is a text node; setting replaces it,
	// or all the children when the first one is not text.
	static bool SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VString& inText);
	static bool SetNodeElementValue(VXMLDOMElement_opaque* inElement, bool inValue);
	static bool SetNodeElementValue(VXMLDOMElement_opaque* inElement, int inValue);
	static bool SetNodeElementValue(VXMLDOMElement_opaque* inElement, double inValue);
	static bool SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VTime& inValue, uint32 inOptions);
	static bool SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VDuration& inValue, uint32 inOptions);
	static bool SetNodeElementValue(VXMLDOMElement_opaque*, const char*) = delete;
	static void GetNodeElementValueString(VXMLDOMElement_opaque* inElement, VString& outText);
	// Text that does not read as the type gives false, 0 and 0.0 (the readings' own defaults).
	static bool GetNodeElementValueBoolean(VXMLDOMElement_opaque* inElement);
	static int32 GetNodeElementValueLong(VXMLDOMElement_opaque* inElement);
	static Real GetNodeElementValueReal(VXMLDOMElement_opaque* inElement);
	// The value's XML reading of the text; false when the text does not read as a time (a
	// duration reads any text).
	static bool GetNodeElementValueTime(VXMLDOMElement_opaque* inElement, VTime& outValue);
	static bool GetNodeElementValueDuration(VXMLDOMElement_opaque* inElement, VDuration& outValue);
	static void GetNodeElementCDATA(VXMLDOMElement_opaque* inElement, VString& outText);
	static bool GetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName, VString& outValue);
	static bool SetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName, const VString& inValue,
										bool inRemoveIfEmpty, bool* outIsIdentifier);

	// Serialising: a byte-order mark, the document's encoding (UTF-8 by default), lines ended
	// by carriage returns.
	static bool SerializeToBlob(VXMLDOMNode_opaque* inNode, VBlob* ioBlob, int32 inOffset, size_t* outSize,
								bool inPrettyPrint);
	// Serialises into memory, then writes the bytes to a stream already open for writing.
	static bool SerializeToFile(VXMLDOMNode_opaque* inNode, VFileStream& ioStream, size_t* outSize, bool inPrettyPrint);
	// Replaces the file's content whole with the serialised node: a failed write leaves the
	// file as it was.
	static bool WriteToFile(VXMLDOMNode_opaque* inNode, const VFile* inFile, bool inPrettyPrint);
	static bool CopyMemBufFormatTargetToBlob(VBlob* ioBlob, int32 inOffset, size_t* outSize,
											 VXMLMemBufFormatTarget_opaque* inTarget, const VString& inEncoding,
											 bool inConvertLineEnds);
};

} // namespace plim
