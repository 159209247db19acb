#include "VXMLBagHandler.h"

#include <cstring>
#include <memory>

#include "VDebugMgr.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VStream.h"
#include "VTask.h"
#include "VTextConverter.h"

namespace plim
{

namespace
{

// The dictionary key of a name. ASCII names (those of nearly every document) are copied as they
// are into the caller's bytes, which the key borrows; others go through the UTF-8 converter.
StPackedDictionaryKey NameKey(const VString& inName, char (&ioBytes)[StPackedDictionaryKey::kMaxKeyLength])
{
	const int32 length = inName.GetLength();
	if (length <= int32(StPackedDictionaryKey::kMaxKeyLength))
	{
		const UniChar* units = inName.GetCPointer();
		int32 i = 0;
		for (; i < length && units[i] < 0x80; ++i)
			ioBytes[i] = char(units[i]);
		if (i == length)
			return StPackedDictionaryKey::Borrow(ioBytes, size_t(length));
	}
	return StPackedDictionaryKey(inName);
}

} // namespace

bool IsKeyOfName(const StPackedDictionaryKey& inKey, const VString& inName)
{
	return inKey.GetKeyLength() > 0 || inName.GetLength() == 0;
}

void ThrowNameLongerThanAKey()
{
	StThrowError<VErrorBase> error(kXMLErrParse);
	error.SetParam("message", VString("a name is longer than 255 UTF-8 bytes"));
}

VXMLBagHandler::VXMLBagHandler(VValueBag* inBag) : fBagStack(new VBagArray)
{
	fBagStack->AddTail(inBag);
}

VXMLBagHandler::~VXMLBagHandler() { fBagStack->Release(); }

void VXMLBagHandler::_RefuseName()
{
	// The document is refused from here on: nothing more is stored, what was read stays.
	fRefused = true;
	ThrowNameLongerThanAKey();
}

IXMLHandler* VXMLBagHandler::StartElement(const VString& inElementName)
{
	if (fRefused)
		return nullptr;
	char bytes[StPackedDictionaryKey::kMaxKeyLength];
	const StPackedDictionaryKey key(NameKey(inElementName, bytes));
	if (!IsKeyOfName(key, inElementName))
	{
		_RefuseName();
		return nullptr;
	}
	VRefPtr<VValueBag> bag(new VValueBag, true);
	if (VValueBag* parent = fBagStack->GetNth(fBagStack->GetCount()))
		parent->AddElement(key, bag.Get());
	fBagStack->AddTail(bag.Get());
	Retain();
	return this;
}

void VXMLBagHandler::EndElement(const VString&) { fBagStack->DeleteNth(fBagStack->GetCount()); }

void VXMLBagHandler::SetAttribute(const VString& inName, const VString& inValue)
{
	VValueBag* bag = fBagStack->GetNth(fBagStack->GetCount());
	if (bag == nullptr || fRefused)
		return;
	char bytes[StPackedDictionaryKey::kMaxKeyLength];
	const StPackedDictionaryKey key(NameKey(inName, bytes));
	if (!IsKeyOfName(key, inName))
	{
		_RefuseName();
		return;
	}
	// A bag made here holds only its element's attributes, which the parser has already found
	// to be unique: they are appended without a look-up. The target bag may hold attributes of
	// its own, which an attribute of the root element replaces.
	if (fBagStack->GetCount() > 1)
		bag->Append(key, inValue);
	else
		bag->SetValue(key, inValue);
}

void VXMLBagHandler::SetText(const VString& inText)
{
	if (fRefused)
		return;
	if (VValueBag* bag = fBagStack->GetNth(fBagStack->GetCount()))
		bag->AppendToCData(inText);
}

VXMLBagHandler_UniqueElement::VXMLBagHandler_UniqueElement(VValueBag* inBag, const VString& inRootName)
	: fBag(inBag), fRootName(inRootName)
{
	if (fBag != nullptr)
		fBag->Retain();
}

VXMLBagHandler_UniqueElement::~VXMLBagHandler_UniqueElement()
{
	if (fBag != nullptr)
		fBag->Release();
}

IXMLHandler* VXMLBagHandler_UniqueElement::StartElement(const VString& inElementName)
{
	++fElementCount;
	if (fRootName.GetLength() > 0 && !inElementName.EqualToString(fRootName, false))
		return nullptr;
	if (fElementCount != 1)
		return nullptr;
	if (fRootName.GetLength() == 0)
		fRootName = inElementName;
	fHandler.Adopt(new VXMLBagHandler(fBag));
	// The handler of the whole tree resolves the entities that its elements refer to.
	fHandler->SetEntitiesLocalFolder(fEntityPrefix, fEntityFolder);
	fHandler->Retain();
	return fHandler.Get();
}

VError VXMLBagHandler_UniqueElement::GetError() const
{
	return fHandler && fHandler->IsRefused() ? kXMLErrParse : VE_OK;
}

namespace
{

// Raises the current task's no-alert and no-break depths for a scope: a document that does not
// parse is an expected outcome of loading, reported through the result, not a reason to stop.
class StQuietDebugger
{
public:
	StQuietDebugger() : fContext(GetCurrentDebugContext())
	{
		if (fContext != nullptr)
		{
			fContext->StartNoAlert();
			fContext->StartNoBreak();
		}
	}
	~StQuietDebugger()
	{
		if (fContext != nullptr)
		{
			fContext->StopNoBreak();
			fContext->StopNoAlert();
		}
	}
	StQuietDebugger(const StQuietDebugger&) = delete;
	StQuietDebugger& operator=(const StQuietDebugger&) = delete;

private:
	VDebugContext* fContext;
};

// Adds a document read into a bag of its own to the caller's bag as reading straight into it
// would have: the root element's attributes replace the bag's, its text follows the bag's text,
// and its children join the bag's lists (the child bags themselves, not copies).
void AddReadBag(const VValueBag& inRead, VValueBag& ioBag)
{
	VString name;
	char bytes[StPackedDictionaryKey::kMaxKeyLength];
	for (int32 i = 1; i <= inRead.GetAttributesCount(); ++i)
	{
		const VValueSingle* value = inRead.GetNthAttribute(i, &name);
		if (value == nullptr)
			continue;
		const StPackedDictionaryKey key(NameKey(name, bytes));
		if (key == VValueBag::CDataAttributeName())
		{
			VString text;
			value->GetString(text);
			ioBag.AppendToCData(text);
		}
		else
			ioBag.SetValue(key, *value);
	}
	for (int32 i = 1; i <= inRead.GetElementNamesCount(); ++i)
	{
		const VBagArray* children = inRead.GetNthElementName(i, &name);
		const StPackedDictionaryKey key(NameKey(name, bytes));
		for (int32 n = 1; children != nullptr && n <= children->GetCount(); ++n)
			ioBag.AddElement(key, children->GetNth(n));
	}
}

// The result of a parse into the bag inRead: the parser's error, else the refusal of a name too
// long for a key, else a parse error when the parser gave up without a code. Only a whole read
// reaches the caller's bag.
VError AddReadBagOnceWhole(bool inParsed, const VXMLParser& inParser, const VXMLBagHandler_UniqueElement& inRoot,
						   const VValueBag& inRead, VValueBag& ioBag)
{
	VError error = inParser.GetError() != VE_OK ? inParser.GetError() : inRoot.GetError();
	if (error == VE_OK && !inParsed)
		error = kXMLErrParse;
	if (error == VE_OK)
		AddReadBag(inRead, ioBag);
	return error;
}

} // namespace

VError LoadBagFromXML(const VString* inXMLText, const IFile* inFile, const VString& inRootName, VValueBag& ioBag,
					  XMLParseOptions inOptions, const VString* inEntityPrefix, VFolder* inEntityFolder)
{
	StQuietDebugger quiet;
	VXMLParser parser;
	// The document is read into a bag of its own, which reaches the caller's bag only when the
	// whole document has been read: a failure leaves that bag as it was.
	VRefPtr<VValueBag> read(new VValueBag, true);
	VXMLBagHandler_UniqueElement root(read.Get(), inRootName);
	if (inEntityPrefix != nullptr && inEntityFolder != nullptr && inEntityFolder->Exists())
		root.SetEntitiesLocalFolder(*inEntityPrefix, inEntityFolder);
	bool parsed = false;
	if (inXMLText != nullptr)
		parsed = parser.Parse(*inXMLText, &root, inOptions);
	else if (inFile != nullptr)
		parsed = parser.Parse(inFile, &root, inOptions);
	return AddReadBagOnceWhole(parsed, parser, root, *read, ioBag);
}

VError LoadBagFromXML(const VString& inXMLText, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions)
{
	return LoadBagFromXML(&inXMLText, nullptr, inRootName, ioBag, inOptions, nullptr, nullptr);
}

VError LoadBagFromXML(const IFile& inFile, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions)
{
	return LoadBagFromXML(nullptr, &inFile, inRootName, ioBag, inOptions, nullptr, nullptr);
}

VError LoadBagFromXML(const IFile& inFile, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions,
					  const VString* inEntityPrefix, VFolder* inEntityFolder)
{
	return LoadBagFromXML(nullptr, &inFile, inRootName, ioBag, inOptions, inEntityPrefix, inEntityFolder);
}

VError LoadBagFromXML(const VString& inXMLText, const VString& inRootName, VValueBag& ioBag, XMLParseOptions inOptions,
					  const VString* inEntityPrefix, VFolder* inEntityFolder)
{
	return LoadBagFromXML(&inXMLText, nullptr, inRootName, ioBag, inOptions, inEntityPrefix, inEntityFolder);
}

namespace
{

// The most bytes the UTF-8 form of the text can take, within a few bytes of what it takes: one per
// ASCII unit, two per unit below U+0800 and three per other unit, exact but for surrogates (a pair,
// four bytes, counts six; a high one that ends the text, left out, three).
size_t UTF8SizeBound(const UniChar* inUnits, int32 inLength)
{
	// Without branches, so that the compiler reads many units at a time.
	size_t size = size_t(inLength);
	for (int32 i = 0; i < inLength; ++i)
		size += size_t(inUnits[i] >= 0x80) + size_t(inUnits[i] >= 0x800);
	return size;
}

// The file's bytes: the UTF-8 byte order mark, then the text in UTF-8, in one block sized by
// UTF8SizeBound so that nothing is copied again; null when the converter is missing. Runs of
// ASCII, nearly all of a bag's XML, are narrowed here; the rest goes through the UTF-8 converter,
// each run with the ASCII unit after it, so that a high surrogate before ASCII is encoded as it is
// in a whole text and only one that ends the text is left out.
std::unique_ptr<uint8[]> EncodeFileBytes(const VString& inText, size_t& outSize)
{
	static constexpr uint8 kBOM[] = {0xEF, 0xBB, 0xBF};
	VRefPtr<VFromUnicodeConverter> converter(VTextConverters::Get()->RetainFromUnicodeConverter(VTC_UTF_8), true);
	if (!converter || !converter->IsValid())
		return nullptr;
	const UniChar* units = inText.GetCPointer();
	const int32 length = inText.GetLength();
	const size_t capacity = sizeof(kBOM) + UTF8SizeBound(units, length);
	std::unique_ptr<uint8[]> bytes(new uint8[capacity]);
	uint8* out = bytes.get();
	std::memcpy(out, kBOM, sizeof(kBOM));
	size_t written = sizeof(kBOM);
	int32 i = 0;
	while (i < length)
	{
		while (i < length && units[i] < 0x80)
			out[written++] = uint8(units[i++]);
		if (i == length)
			break;
		int32 end = i;
		while (end < length && units[end] >= 0x80)
			++end;
		if (end < length)
			++end;
		int32 consumed = 0;
		uint64 produced = 0;
		converter->Convert(units + i, end - i, consumed, out + written, uint64(capacity - written), produced);
		written += size_t(produced);
		if (consumed == 0)
			break;
		i += consumed;
	}
	outSize = written;
	return bytes;
}

} // namespace

VError WriteBagToFileInXML(const VValueBag& inBag, const VString& inRootName, const IFile* inFile, bool inIndent)
{
	if (inFile == nullptr)
		return VE_OK;
	VError error = VE_OK;
	{
		std::unique_ptr<uint8[]> bytes;
		size_t size = 0;
		try
		{
			// The writer sizes the text from the bag before it starts.
			VString xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
			inBag.DumpXML(xml, inRootName, inIndent);
			bytes = EncodeFileBytes(xml, size);
			if (!bytes)
				error = ThrowPlainError(MakeKernelError(208));
		}
		catch (const std::bad_alloc&)
		{
			error = ThrowPlainError(VE_MEMORY_FULL);
		}
		// The content is written beside the file and takes its name once whole, so a failed
		// write leaves the old file as it was and no half file.
		if (bytes)
			error = inFile->SetContent(bytes.get(), size);
	}
	return error;
}

VError WriteBagToStreamInXML(const VValueBag& inBag, VStream* ioStream)
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	VString xml("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
	inBag.DumpXML(xml, VString("bag"), false);
	ioStream->Put(int32(1));
	return xml.WriteToStream(ioStream);
}

VError ReadBagFromStreamInXML(VValueBag& ioBag, VStream* ioStream)
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	int32 version = 0;
	int32 count = 1;
	ioStream->GetLongs(&version, &count);
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	// A record of another version is not ours to read: say so rather than report success.
	if (version != 1)
		return VE_BAG_STREAM_BAD_VERSION;
	VString xml;
	const VError error = xml.ReadFromStream(ioStream);
	if (error != VE_OK)
		return error;
	VXMLParser parser;
	VRefPtr<VValueBag> read(new VValueBag, true);
	VXMLBagHandler_UniqueElement root(read.Get(), VString("bag"));
	const bool parsed = parser.Parse(xml, &root, 0);
	return AddReadBagOnceWhole(parsed, parser, root, *read, ioBag);
}

VError ReadBagFromDomXML(VXMLDOMNode_opaque* inNode, VValueBag& ioBag)
{
	VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
	if (element == nullptr)
		return kXMLErrParse;
	VString name;
	IXMLDomWrapper::GetNodeElementName(element, name);
	VRefPtr<VValueBag> read(new VValueBag, true);
	VXMLBagHandler_UniqueElement root(read.Get(), name);
	VError walkError = VE_OK;
	const bool ok = IXMLDomWrapper::Parse(inNode, &root, &walkError);
	if (walkError != VE_OK)
		return walkError;
	if (root.GetError() != VE_OK)
		return root.GetError();
	if (ok)
		AddReadBag(*read, ioBag);
	return ok ? VE_OK : kXMLErrParse;
}

namespace
{

// One level of the bag's tree into one element; inDepth counts the element itself. A tree
// deeper than the readers take is not written: no reader would take it back.
bool WriteBagToDomXMLElement(const VValueBag& inBag, VXMLDOMElement_opaque* inElement,
							 std::vector<VXMLDOMElement_opaque*>* outCreated, int32 inDepth)
{
	if (inDepth > kXMLMaxElementDepth)
		return false;
	VXMLDOMNode_opaque* document = IXMLDomWrapper::GetNodeDocument(IXMLDomWrapper::GetNodeFromNodeElement(inElement));
	if (inElement == nullptr || document == nullptr)
		return false;
	VString name;
	for (int32 i = 1; i <= inBag.GetAttributesCount(); ++i)
	{
		const VValueSingle* value = inBag.GetNthAttribute(i, &name);
		if (value == nullptr)
			continue;
		VString text;
		if (const VString* string = dynamic_cast<const VString*>(value))
			text = *string;
		else
		{
			value->GetXMLString(text, 1);
			text.TranscodeFromXML();
		}
		// A name that is not a legal XML name (the text's own key among them) is refused and skipped.
		IXMLDomWrapper::SetNodeElementAttribute(inElement, name, text, false, nullptr);
	}
	for (int32 i = 1; i <= inBag.GetElementNamesCount(); ++i)
	{
		const VBagArray* children = inBag.GetNthElementName(i, &name);
		for (int32 n = 1; children != nullptr && n <= children->GetCount(); ++n)
		{
			const VValueBag* child = children->GetNth(n);
			if (child == nullptr)
				continue;
			VXMLDOMElement_opaque* element = IXMLDomWrapper::CreateElement(document, inElement, name);
			if (element == nullptr)
				continue;
			if (outCreated != nullptr)
				outCreated->push_back(element);
			IXMLDomWrapper::AppendChild(inElement, element);
			if (!WriteBagToDomXMLElement(*child, element, outCreated, inDepth + 1))
				return false;
		}
	}
	return true;
}

} // namespace

bool WriteBagToDomXMLElement(const VValueBag& inBag, VXMLDOMElement_opaque* inElement,
							 std::vector<VXMLDOMElement_opaque*>* outCreated)
{
	return WriteBagToDomXMLElement(inBag, inElement, outCreated, 1);
}

VError WriteBagToDomXML(const VValueBag& inBag, VXMLDOMNode_opaque* inNode, std::vector<VXMLDOMElement_opaque*>* outCreated)
{
	VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
	if (element == nullptr)
		return VE_INVALID_PARAMETER;
	return WriteBagToDomXMLElement(inBag, element, outCreated) ? VE_OK : VE_UNKNOWN_ERROR;
}

} // namespace plim
