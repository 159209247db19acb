#include "VXMLParser.h"

#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/util/BinMemInputStream.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "VContainedFile.h"
#include "VError.h"
#include "VFile.h"
#include "VLong.h"
#include "VMemoryBuffer.h"

XERCES_CPP_NAMESPACE_USE

namespace plim
{

namespace
{

// Internal entities may expand into at most this many references in one document.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

// The library's SAX parser, with its scanner's position open to the handlers.
class LocatedSAXParser : public SAXParser
{
public:
	const Locator* GetLocator() const { return getScanner().getLocator(); }
};

// Thrown from a callback to end the parse; the error is already on the context.
struct StopParse
{
};

// An external entity read from below an entity folder: its bytes, read before the parse goes on.
class EntityBytesSource : public InputSource
{
public:
	EntityBytesSource(const VMemoryBuffer<>& inBytes, const VString& inSystemID)
		: InputSource(inSystemID.GetCPointer()),
		  fBytes(static_cast<const char*>(inBytes.GetDataPtr()), inBytes.GetDataSize())
	{
	}
	BinInputStream* makeStream() const override
	{
		return new BinMemInputStream(reinterpret_cast<const XMLByte*>(fBytes.data()), fBytes.size(),
									 BinMemInputStream::BufOpt_Reference);
	}

private:
	std::string fBytes;
};

// The input of an entity file. Below one of the entity folders in use, the file is read by
// descriptor from that folder down, every component opened without following a link, so that no
// link inside the folder leads the parse to a file outside it; such a link refuses the entity
// (the file layer's error, then the library's). A file elsewhere is one a handler chose: the
// library reads it by its path.
InputSource* EntityInput(const VFile& inFile, std::initializer_list<const VFolder*> inFolders)
{
	VString path;
	inFile.GetPlatformPath(path, FilePathStyle_Posix);
	for (const VFolder* folder : inFolders)
	{
		if (folder == nullptr)
			continue;
		VString folderPath;
		folder->GetPlatformPath(folderPath, FilePathStyle_Posix);
		if (folderPath.GetLength() == 0 || folderPath.GetCPointer()[folderPath.GetLength() - 1] != u'/')
			folderPath.AppendUniChar(u'/');
		if (path.GetLength() <= folderPath.GetLength() || !path.BeginsWithRawString(folderPath))
			continue;
		VString relative(path);
		relative.Remove(1, folderPath.GetLength());
		VRefPtr<VContainedFile> file(new VContainedFile(folder->GetPath(), relative), true);
		VMemoryBuffer<> bytes;
		if (file->GetContent(bytes) != VE_OK)
			return nullptr;
		return new EntityBytesSource(bytes, path);
	}
	return new LocalFileInputSource(path.GetCPointer());
}

// Turns the library's callbacks into calls on the handler stack, for one parse.
class SAX_Handlers : public XMLDocumentHandler, public EntityResolver, public ErrorHandler
{
public:
	SAX_Handlers(LocatedSAXParser* inParser, VXMLParser* inXMLParser, IXMLHandler* inRoot)
		: fParser(inParser), fXMLParser(inXMLParser)
	{
		fStack.emplace_back(inRoot);
	}

	void docCharacters(const XMLCh* const inChars, const XMLSize_t inLength, const bool) override
	{
		IXMLHandler* current = fStack.back().Get();
		if (current == nullptr)
			return;
		VStr<255> text;
		text.AppendUniChars(inChars, int32(inLength));
		current->SetText(text);
	}
	void docComment(const XMLCh* const) override {}
	void docPI(const XMLCh* const inTarget, const XMLCh* const inData) override
	{
		IXMLHandler* current = fStack.back().Get();
		if (current != nullptr && inTarget != nullptr && inData != nullptr)
			current->processingInstruction(VString(inTarget), VString(inData));
	}
	void endDocument() override {}
	void endElement(const XMLElementDecl& inDecl, const unsigned int, const bool, const XMLCh* const) override
	{
		if (IXMLHandler* current = fStack.back().Get())
			current->EndElement(VStr<63>(inDecl.getFullName()));
		// The root entry stays: a document with more ends than starts cannot reach here.
		if (fStack.size() > 1)
			fStack.pop_back();
	}
	void endEntityReference(const XMLEntityDecl&) override {}
	void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
	void resetDocument() override {}
	void startDocument() override {}
	void startElement(const XMLElementDecl& inDecl, const unsigned int, const XMLCh* const,
					  const RefVectorOf<XMLAttr>& inAttributes, const XMLSize_t inCount, const bool inEmpty,
					  const bool) override
	{
		// The stack holds the root entry and one entry per open element.
		if (fStack.size() > size_t(kXMLMaxElementDepth))
			_StopTooDeep();
		IXMLHandler* current = fStack.back().Get();
		if (current == nullptr)
		{
			if (!inEmpty)
				fStack.emplace_back(nullptr);
			return;
		}
		// Names and values are read into strings with inline buffers: the usual ones cost no
		// heap allocation.
		const VStr<63> name(inDecl.getFullName());
		VRefPtr<IXMLHandler> child(current->StartElement(name), true);
		if (!child)
		{
			if (!inEmpty)
				fStack.emplace_back(nullptr);
			return;
		}
		if (!inEmpty)
			fStack.push_back(child);
		const bool all = (fXMLParser != nullptr) && fXMLParser->GetAllAttributes();
		VStr<63> attributeName;
		VStr<255> attributeValue;
		for (XMLSize_t i = 0; i < inCount; ++i)
		{
			const XMLAttr* attribute = inAttributes.elementAt(i);
			if (attribute->getSpecified() || all)
			{
				attributeName.FromUniString(attribute->getQName(), int32(XMLString::stringLen(attribute->getQName())));
				attributeValue.FromUniString(attribute->getValue(), int32(XMLString::stringLen(attribute->getValue())));
				child->SetAttribute(attributeName, attributeValue);
			}
		}
		if (inEmpty)
			child->EndElement(name);
	}
	void startEntityReference(const XMLEntityDecl&) override {}
	void XMLDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}

	InputSource* resolveEntity(const XMLCh* const, const XMLCh* const inSystemID) override
	{
		IXMLHandler* current = fStack.back().Get();
		if (current == nullptr || inSystemID == nullptr)
			return nullptr;
		const VString systemID(inSystemID);
		VRefPtr<VFile> file(current->ResolveEntity(systemID), true);
		if (!file && fXMLParser != nullptr)
			file.Adopt(fXMLParser->ResolveEntity(systemID));
		if (!file)
			return nullptr;
		return EntityInput(*file, {current->GetEntitiesLocalFolder(),
								   fXMLParser != nullptr ? fXMLParser->GetEntitiesLocalFolder() : nullptr});
	}

	void warning(const SAXParseException&) override {}
	void error(const SAXParseException& inException) override { _Throw(kXMLErrParse, inException); }
	void fatalError(const SAXParseException& inException) override { _Throw(kXMLErrFatal, inException); }
	void resetErrors() override {}

private:
	// Reports the element at the parser's position as nested too deep and ends the parse.
	[[noreturn]] void _StopTooDeep()
	{
		VString message("element nesting deeper than ");
		message.AppendLong(kXMLMaxElementDepth);
		message.AppendCString(" levels");
		const Locator* locator = fParser->GetLocator();
		_Throw(kXMLErrFatal, SAXParseException(message.GetCPointer(), *locator));
		throw StopParse();
	}

	void _Throw(VError inError, const SAXParseException& inException)
	{
		fError = inError;
		StThrowError<VErrorBase> error(inError);
		error.SetParam("message", VString(inException.getMessage()));
		error.SetParam("systemID", VString(inException.getSystemId()));
		error.SetParam("publicID", VString(inException.getPublicId()));
		error.GetBag()->SetValue(StPackedDictionaryKey("line"), VLong(int32(inException.getLineNumber())));
		error.GetBag()->SetValue(StPackedDictionaryKey("column"), VLong(int32(inException.getColumnNumber())));
	}

public:
	// The code of the last error reported, 0 while none was.
	VError fError = VE_OK;

private:
	LocatedSAXParser* fParser;
	VXMLParser* fXMLParser;
	std::deque<VRefPtr<IXMLHandler>> fStack;
};

// The parse's result: 0, or the code of the last error it reported.
VError SAXParse(VXMLParser* inParser, InputSource& inSource, IXMLHandler* inHandler, XMLParseOptions inOptions)
{
	try
	{
		LocatedSAXParser parser;
		if (inOptions & kXMLParseValidateAlways)
			parser.setValidationScheme(SAXParser::Val_Always);
		else if (inOptions & kXMLParseValidateNever)
			parser.setValidationScheme(SAXParser::Val_Never);
		else
			parser.setValidationScheme(SAXParser::Val_Auto);
		parser.setLoadExternalDTD((inOptions & kXMLParseExternalDTD) != 0);
		parser.setDoNamespaces((inOptions & kXMLParseNamespaces) != 0);
		// No fetch of what no handler resolved, and a bound on entity expansion.
		parser.setDisableDefaultEntityResolution(true);
		SecurityManager security;
		security.setEntityExpansionLimit(kEntityExpansionLimit);
		parser.setSecurityManager(&security);

		SAX_Handlers handlers(&parser, inParser, inHandler);
		if (inParser != nullptr)
			inParser->_SetAllAttributes((inOptions & kXMLParseAllAttributes) != 0);
		parser.installAdvDocHandler(&handlers);
		parser.setErrorHandler(&handlers);
		parser.setEntityResolver(&handlers);
		try
		{
			parser.parse(inSource);
		}
		catch (const StopParse&)
		{
			return handlers.fError;
		}
		catch (const XMLException& e)
		{
			StThrowError<VErrorBase> error(kXMLErrFatal);
			error.SetParam("message", VString(e.getMessage()));
			return kXMLErrFatal;
		}
		if (handlers.fError != VE_OK)
			return handlers.fError;
		return parser.getErrorCount() == 0 ? VE_OK : kXMLErrParse;
	}
	catch (const OutOfMemoryException&)
	{
		_ThrowError(VE_MEMORY_FULL);
		return VE_MEMORY_FULL;
	}
	catch (...)
	{
		_ThrowError(kXMLErrFatal);
	}
	return kXMLErrFatal;
}

} // namespace

// IXMLHandler

IXMLHandler::~IXMLHandler() { ReleaseRefCountable(&fEntityFolder); }

IXMLHandler* IXMLHandler::StartElement(const VString&) { return nullptr; }
void IXMLHandler::EndElement(const VString&) {}
void IXMLHandler::SetAttribute(const VString&, const VString&) {}
void IXMLHandler::SetText(const VString&) {}
void IXMLHandler::StartStyleSheet() {}
void IXMLHandler::SetStyleSheetAttribute(const VString&, const VString&) {}
void IXMLHandler::EndStyleSheet() {}

VFile* IXMLHandler::ResolveEntity(const VString& inSystemID)
{
	return VXMLParser::ResolveEntityFromFolder(fEntityPrefix, fEntityFolder, inSystemID);
}

void IXMLHandler::SetEntitiesLocalFolder(const VString& inPrefix, VFolder* inFolder)
{
	CopyRefCountable(&fEntityFolder, inFolder);
	fEntityPrefix = inPrefix;
}

bool IXMLHandler::WCharIsSpace(UniChar inChar)
{
	return inChar == 0x20 || inChar == 9 || inChar == 10 || inChar == 12 || inChar == 13;
}

bool IXMLHandler::IsXMLChar(UniChar inChar) { return XMLChar1_0::isXMLChar(inChar); }

namespace
{

// One pair of enclosing quotes removed, then the white space at both ends.
void StripToken(VString& ioToken)
{
	const int32 length = ioToken.GetLength();
	if (length >= 2)
	{
		const UniChar first = ioToken.GetCPointer()[0];
		const UniChar last = ioToken.GetCPointer()[length - 1];
		if ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\''))
			ioToken.SubString(2, length - 2);
	}
	int32 begin = 0;
	int32 end = ioToken.GetLength();
	const UniChar* units = ioToken.GetCPointer();
	while (begin < end && IXMLHandler::WCharIsSpace(units[begin]))
		++begin;
	while (end > begin && IXMLHandler::WCharIsSpace(units[end - 1]))
		--end;
	if (begin > 0 || end < ioToken.GetLength())
		ioToken.SubString(begin + 1, end - begin);
}

} // namespace

void IXMLHandler::processingInstruction(const VString& inTarget, const VString& inData)
{
	if (inTarget.GetLength() == 0 || inData.GetLength() == 0 || !inTarget.EqualToStringRaw(VString("xml-stylesheet")))
		return;
	StartStyleSheet();
	VString token;
	VString name;
	bool hasEquals = false;
	const UniChar* units = inData.GetCPointer();
	// Quotes do not protect white space: a quoted value holding a blank is cut at the blank.
	for (int32 i = 0; i < inData.GetLength(); ++i)
	{
		const UniChar c = units[i];
		if (WCharIsSpace(c))
		{
			if (token.GetLength() > 0)
			{
				StripToken(token);
				if (!hasEquals)
					name = token;
				else
				{
					if (name.GetLength() > 0)
						SetStyleSheetAttribute(name, token);
					hasEquals = false;
				}
				token.Clear();
			}
		}
		else if (c == u'=')
		{
			if (token.GetLength() > 0)
			{
				name = token;
				token.Clear();
			}
			hasEquals = true;
		}
		else
			token.AppendUniChar(c);
	}
	if (token.GetLength() > 0 && hasEquals)
	{
		StripToken(token);
		if (name.GetLength() > 0)
			SetStyleSheetAttribute(name, token);
	}
	EndStyleSheet();
}

IXMLHandler* VNullXMLHandler::StartElement(const VString&)
{
	Retain();
	return this;
}

// VXMLParser

VXMLParser::~VXMLParser() { ReleaseRefCountable(&fEntityFolder); }

namespace
{

// The library's start by the toolbox, shared with the program: xerces-c counts the calls to
// Initialize and Terminate of every caller in the process, without a lock, and a program may
// make its own. The toolbox starts it once, at the first Init or parse, and keeps it started so
// that neither side's stop pulls it from under the other's parse. Only a DeInit that balances the
// program's last Init stops it, once the parses and documents in use (the holds) are done with
// it. Started and stopped only under the lock.
struct LibraryStarts
{
	std::mutex fLock;
	int64 fInits = 0;
	int64 fHolds = 0;
	bool fRunning = false;
	bool fStopWanted = false;
};

LibraryStarts& Starts()
{
	static LibraryStarts starts;
	return starts;
}

// Starts the library when it is not running; the lock is held.
bool StartLocked(LibraryStarts& ioStarts)
{
	if (!ioStarts.fRunning)
	{
		try
		{
			XMLPlatformUtils::Initialize();
			ioStarts.fRunning = true;
		}
		catch (...)
		{
		}
	}
	return ioStarts.fRunning;
}

// Stops the library when the program's last DeInit asked for it and nothing uses it any more;
// the lock is held.
void StopWantedLocked(LibraryStarts& ioStarts)
{
	if (!ioStarts.fStopWanted || !ioStarts.fRunning || ioStarts.fInits > 0 || ioStarts.fHolds > 0)
		return;
	try
	{
		XMLPlatformUtils::Terminate();
	}
	catch (...)
	{
	}
	ioStarts.fRunning = false;
	ioStarts.fStopWanted = false;
}

// The error of a parse for which the library would not start.
VError ThrowNotStarted()
{
	StThrowError<VErrorBase> error(kXMLErrFatal);
	error.SetParam("message", VString("the XML library could not be started"));
	return kXMLErrFatal;
}

} // namespace

bool VXMLParser::Init()
{
	LibraryStarts& starts = Starts();
	const std::lock_guard<std::mutex> lock(starts.fLock);
	++starts.fInits;
	starts.fStopWanted = false;
	return StartLocked(starts);
}

void VXMLParser::DeInit()
{
	LibraryStarts& starts = Starts();
	const std::lock_guard<std::mutex> lock(starts.fLock);
	// A DeInit without its Init would take away the start of another caller.
	if (starts.fInits == 0)
		return;
	if (--starts.fInits == 0)
	{
		starts.fStopWanted = true;
		StopWantedLocked(starts);
	}
}

bool VXMLParser::_RetainLibrary()
{
	LibraryStarts& starts = Starts();
	const std::lock_guard<std::mutex> lock(starts.fLock);
	if (!StartLocked(starts))
		return false;
	++starts.fHolds;
	return true;
}

void VXMLParser::_ReleaseLibrary()
{
	LibraryStarts& starts = Starts();
	const std::lock_guard<std::mutex> lock(starts.fLock);
	if (starts.fHolds == 0)
		return;
	--starts.fHolds;
	StopWantedLocked(starts);
}

void VXMLParser::SetEntitiesLocalFolder(const VString& inPrefix, VFolder* inFolder)
{
	CopyRefCountable(&fEntityFolder, inFolder);
	fEntityPrefix = inPrefix;
}

VFile* VXMLParser::ResolveEntity(const VString& inSystemID)
{
	return ResolveEntityFromFolder(fEntityPrefix, fEntityFolder, inSystemID);
}

VFile* VXMLParser::ResolveEntityFromFolder(const VString& inPrefix, const VFolder* inFolder, const VString& inSystemID)
{
	if (inFolder == nullptr || !inSystemID.BeginsWith(inPrefix, false))
		return nullptr;
	VString relative(inSystemID);
	if (inPrefix.GetLength() > 0)
	{
		const int32 position = relative.Find(inPrefix, 1, false);
		if (position > 0)
			relative.Remove(position, inPrefix.GetLength());
	}
	// The path stays below the folder: no absolute path and no step up.
	std::vector<VString> steps;
	relative.GetSubStrings(u'/', steps, true, false);
	if (relative.GetLength() == 0 || relative.GetCPointer()[relative.GetLength() - 1] == u'/')
		return nullptr;
	for (size_t i = 0; i < steps.size(); ++i)
	{
		if (steps[i].EqualToStringRaw(VString("..")))
			return nullptr;
		if (i > 0 && steps[i].GetLength() == 0)
			return nullptr;
	}
	if (steps.empty() || (relative.GetCPointer()[0] == u'/' && inPrefix.GetLength() == 0))
		return nullptr;
	// A leading slash left by the prefix's removal is not a root.
	while (relative.GetLength() > 0 && relative.GetCPointer()[0] == u'/')
		relative.Remove(1, 1);
	if (relative.GetLength() == 0)
		return nullptr;
	return new VFile(*inFolder, relative, FilePathStyle_Posix);
}

bool VXMLParser::Parse(const IFile* inFile, IXMLHandler* inHandler, XMLParseOptions inOptions)
{
	fError = inFile == nullptr ? VE_INVALID_PARAMETER : VE_OK;
	if (inFile == nullptr)
		return false;
	const StXMLLibraryHold library;
	if (!library.IsHeld())
	{
		fError = ThrowNotStarted();
		return false;
	}
	VString path;
	inFile->GetPlatformPath(path, FilePathStyle_Posix);
	if (dynamic_cast<const VFile*>(inFile) != nullptr)
	{
		try
		{
			LocalFileInputSource source(path.GetCPointer());
			fError = SAXParse(this, source, inHandler, inOptions);
		}
		catch (const XMLException& e)
		{
			StThrowError<VErrorBase> error(kXMLErrFatal);
			error.SetParam("message", VString(e.getMessage()));
			error.SetParam("systemID", path);
			fError = kXMLErrFatal;
		}
		return fError == VE_OK;
	}
	VMemoryBuffer<> content;
	fError = inFile->GetContent(content);
	if (fError != VE_OK)
		return false;
	MemBufInputSource source(static_cast<const XMLByte*>(content.GetDataPtr()), content.GetDataSize(),
							 path.GetCPointer(), false);
	fError = SAXParse(this, source, inHandler, inOptions);
	return fError == VE_OK;
}

bool VXMLParser::Parse(const void* inData, size_t inSize, IXMLHandler* inHandler, XMLParseOptions inOptions)
{
	const StXMLLibraryHold library;
	if (!library.IsHeld())
	{
		fError = ThrowNotStarted();
		return false;
	}
	MemBufInputSource source(static_cast<const XMLByte*>(inData), inSize, u"frommem", false);
	fError = SAXParse(this, source, inHandler, inOptions);
	return fError == VE_OK;
}

bool VXMLParser::Parse(const VString& inText, IXMLHandler* inHandler, XMLParseOptions inOptions)
{
	const StXMLLibraryHold library;
	if (!library.IsHeld())
	{
		fError = ThrowNotStarted();
		return false;
	}
	MemBufInputSource source(reinterpret_cast<const XMLByte*>(inText.GetCPointer()),
							 size_t(inText.GetLength()) * sizeof(UniChar), u"frommem", false);
	source.setEncoding(u"UTF-16LE");
	fError = SAXParse(this, source, inHandler, inOptions);
	return fError == VE_OK;
}

} // namespace plim
