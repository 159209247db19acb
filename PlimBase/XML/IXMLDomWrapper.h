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
class VFile;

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
	static VXMLDOMNode_opaque* CreateNodeDocumentFromBuffer(const void* inData, size_t inSize,
															 const char* inEncoding = nullptr);
	static VXMLDOMNode_opaque* GetNodeDocument(VXMLDOMNode_opaque* inNode);
	static void ReleaseNode(VXMLDOMNode_opaque* inNode);
	static VXMLDOMElement_opaque* GetRootNodeElement(VXMLDOMNode_opaque* inNode);
	static VXMLDOMElement_opaque* FindNodeElementByID(VXMLDOMNode_opaque* inNode, const VString& inID);
	static void RegisterNodeIDs(VXMLDOMNode_opaque* inNode);

	// Walking into handlers: the result is that of the last element child walked.
	static bool Parse(VXMLDOMNode_opaque* inNode, IXMLHandler* inHandler);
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
	static bool AppendChild(VXMLDOMElement_opaque* inParent, VXMLDOMElement_opaque* inChild);
	static bool SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VString& inText);
	static void GetNodeElementValueString(VXMLDOMElement_opaque* inElement, VString& outText);
	static void GetNodeElementCDATA(VXMLDOMElement_opaque* inElement, VString& outText);
	static bool GetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName, VString& outValue);
	static bool SetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName, const VString& inValue,
										bool inRemoveIfEmpty, bool* outIsIdentifier);

	// Serialising: a byte-order mark, the document's encoding (UTF-8 by default), lines ended
	// by carriage returns.
	static bool SerializeToBlob(VXMLDOMNode_opaque* inNode, VBlob* ioBlob, int32 inOffset, size_t* outSize,
								bool inPrettyPrint);
	static bool WriteToFile(VXMLDOMNode_opaque* inNode, const VFile* inFile, bool inPrettyPrint);
	static bool CopyMemBufFormatTargetToBlob(VBlob* ioBlob, int32 inOffset, size_t* outSize,
											 VXMLMemBufFormatTarget_opaque* inTarget, const VString& inEncoding,
											 bool inConvertLineEnds);
};

} // namespace plim
