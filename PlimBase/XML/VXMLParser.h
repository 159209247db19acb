#pragma once
// The toolbox's front end over the SAX parser of xerces-c. A document (a file, a memory block
// or a VString) is parsed into a stack of handler objects: the handler of an element returns
// the handler of each child element, or null to skip the child's subtree. Parse errors become
// 'xmlc' errors on the current task's error context.
//
// Nothing is ever fetched from the network: an external entity that neither a handler nor an
// entity folder resolves is refused, and entity expansion is bounded.

#include "VFolder.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class IFile;
class VFile;

// Option bits of a parse.
using XMLParseOptions = uint32;
constexpr XMLParseOptions kXMLParseValidateAlways = 0x01;
constexpr XMLParseOptions kXMLParseValidateNever = 0x02;
constexpr XMLParseOptions kXMLParseNamespaces = 0x04;
constexpr XMLParseOptions kXMLParseExternalDTD = 0x08;
constexpr XMLParseOptions kXMLParseAllAttributes = 0x10;

constexpr uint32 kXMLSignature = FourCC("xmlc");
constexpr VError kXMLErrParse = MakeVError(kXMLSignature, 2);
constexpr VError kXMLErrFatal = MakeVError(kXMLSignature, 3);

// The deepest element nesting a reader accepts: a document whose elements nest deeper stops
// with kXMLErrFatal, so that no handler, and no tree built from the document, meets more.
constexpr int32 kXMLMaxElementDepth = 1000;

// The handler of one element.
class IXMLHandler : public IRefCountable
{
public:
	IXMLHandler() = default;
	~IXMLHandler() override;

	// The handler of the child element, retained for the caller, or null to skip its subtree.
	virtual IXMLHandler* StartElement(const VString& inElementName);
	virtual void EndElement(const VString& inElementName);
	virtual void SetAttribute(const VString& inName, const VString& inValue);
	virtual void SetText(const VString& inText);
	// A new file for an external entity, or null; by default looked up below the entity folder.
	virtual VFile* ResolveEntity(const VString& inSystemID);
	// By default reads the pseudo-attributes of "xml-stylesheet" instructions.
	virtual void processingInstruction(const VString& inTarget, const VString& inData);
	virtual void StartStyleSheet();
	virtual void SetStyleSheetAttribute(const VString& inName, const VString& inValue);
	virtual void EndStyleSheet();

	void SetEntitiesLocalFolder(const VString& inPrefix, VFolder* inFolder);
	const VFolder* GetEntitiesLocalFolder() const { return fEntityFolder; }

	// U+0020, TAB, LF, FF and CR.
	static bool WCharIsSpace(UniChar inChar);
	// A legal XML 1.0 character unit.
	static bool IsXMLChar(UniChar inChar);

protected:
	VString fEntityPrefix;
	VFolder* fEntityFolder = nullptr;
};

// Takes in a whole subtree and ignores it.
class VNullXMLHandler : public VObject, public IXMLHandler
{
public:
	IXMLHandler* StartElement(const VString& inElementName) override;
	void SetAttribute(const VString&, const VString&) override {}
	void SetText(const VString&) override {}
};

class VXMLParser : public VObject
{
public:
	VXMLParser() = default;
	VXMLParser(const VXMLParser&) = delete;
	VXMLParser& operator=(const VXMLParser&) = delete;
	~VXMLParser() override;

	// Each returns true when the library counted no error; GetError then tells which failure.
	bool Parse(const IFile* inFile, IXMLHandler* inHandler, XMLParseOptions inOptions);
	// A memory block (system id "frommem"); the library detects its encoding.
	bool Parse(const void* inData, size_t inSize, IXMLHandler* inHandler, XMLParseOptions inOptions);
	// The string's UTF-16 units, whatever the document's declaration says.
	bool Parse(const VString& inText, IXMLHandler* inHandler, XMLParseOptions inOptions);

	// The last parse's failure: the code of the last error it reported (a file's read error,
	// kXMLErrParse, kXMLErrFatal, VE_MEMORY_FULL), or 0 after a parse that succeeded.
	VError GetError() const { return fError; }

	void SetEntitiesLocalFolder(const VString& inPrefix, VFolder* inFolder);
	const VFolder* GetEntitiesLocalFolder() const { return fEntityFolder; }
	VFile* ResolveEntity(const VString& inSystemID);
	// A new file below the folder for a system id that begins with the prefix (the prefix
	// removed); null otherwise, and for a system id that would leave the folder. A parse reads
	// an entity file below the entity folder of its handler or parser without following a link
	// below that folder: a link there refuses the entity, wherever it points.
	static VFile* ResolveEntityFromFolder(const VString& inPrefix, const VFolder* inFolder, const VString& inSystemID);

	bool GetAllAttributes() const { return fAllAttributes; }
	void _SetAllAttributes(bool inAll) { fAllAttributes = inAll; }

	// The library's platform layer, counted: every Init is balanced by one DeInit. A program
	// need not call them: the first parse starts the library, and the toolbox keeps it started
	// until the DeInit that balances the program's last Init, or the end of the process, so a
	// program that also starts and stops xerces-c itself never has it stopped under its parses
	// by the toolbox's, nor the other way round. That DeInit stops it once no parse or DOM
	// document uses it any more. False when the library could not start; the call is counted all
	// the same, so its DeInit stays due.
	static bool Init();
	static void DeInit();

	// A hold on the library for one use: the first hold (or Init) starts it; a DeInit's stop
	// waits until the last hold is given back. False, and nothing held, when the library cannot
	// start. Safe from any thread.
	static bool _RetainLibrary();
	static void _ReleaseLibrary();

private:
	VString fEntityPrefix;
	VFolder* fEntityFolder = nullptr;
	bool fAllAttributes = false;
	VError fError = VE_OK;
};

// Holds the XML library started for the scope: a parse runs inside one.
class StXMLLibraryHold
{
public:
	StXMLLibraryHold() : fHeld(VXMLParser::_RetainLibrary()) {}
	~StXMLLibraryHold()
	{
		if (fHeld)
			VXMLParser::_ReleaseLibrary();
	}
	StXMLLibraryHold(const StXMLLibraryHold&) = delete;
	StXMLLibraryHold& operator=(const StXMLLibraryHold&) = delete;

	bool IsHeld() const { return fHeld; }

private:
	bool fHeld;
};

} // namespace plim
