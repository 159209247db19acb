#include "VValueBag.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "Base64Coder.h"
#include "CNumericLocale.h"
#include "VBlob.h"
#include "VError.h"
#include "VIntlMgr.h"
#include "VJSONImporter.h"
#include "VJSONValue.h"
#include "VStream.h"
#include "VUUID.h"

namespace plim {

// Registered before main like every value descriptor.
const VValueInfo_default<VValueBag, ValueKind_Bag> VValueBag::sInfo;

namespace {

constinit const StPackedDictionaryKey sCDataKey("<>");

// A child's own dump on a 1024-byte buffer, decoded by the character set it reports.
void AppendObjectDump(const VObject& inObject, VString& ioText)
{
	char buffer[1024];
	int size = int(sizeof(buffer));
	const CharSet charSet = inObject.DebugDump(buffer, size);
	if (size <= 0)
		return;
	VString text(buffer, size_t(std::min(size, int(sizeof(buffer)))), charSet);
	ioText.AppendString(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bag arrays

VBagArray::VBagArray(const VBagArray& inOther) : VObject(inOther), IRefCountable()
{
	try
	{
		fArray.reserve(inOther.fArray.size());
		for (const VValueBag* bag : inOther.fArray)
		{
			if (bag == nullptr)
				continue;
			VValueBag* copy = bag->Clone();
			fArray.push_back(copy);	 // room was reserved: cannot throw
		}
	}
	catch (const std::bad_alloc&)
	{
		// The copy keeps the bags copied so far.
	}
}

VBagArray::~VBagArray() { Destroy(); }

bool VBagArray::AddTail(VValueBag* inBag)
{
	// Positions and counts are int32: the list holds at most INT32_MAX bags.
	if (inBag == nullptr || fArray.size() >= size_t(INT32_MAX))
		return false;
	try
	{
		fArray.push_back(inBag);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	inBag->Retain();
	return true;
}

bool VBagArray::AddNth(VValueBag* inBag, int32 inIndex)
{
	if (inBag == nullptr || fArray.size() >= size_t(INT32_MAX))
		return false;
	const int32 count = GetCount();
	const int32 position = std::clamp(inIndex, int32(1), count + 1);
	try
	{
		fArray.insert(fArray.begin() + (position - 1), inBag);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	inBag->Retain();
	return true;
}

void VBagArray::SetNth(VValueBag* inBag, int32 inIndex)
{
	if (inBag == nullptr || inIndex < 1 || inIndex > GetCount())
		return;
	VValueBag*& slot = fArray[size_t(inIndex) - 1];
	if (slot == inBag)
		return;
	inBag->Retain();
	if (slot != nullptr)
		slot->Release();
	slot = inBag;
}

void VBagArray::DeleteNth(int32 inIndex)
{
	if (inIndex < 1 || inIndex > GetCount())
		return;
	VValueBag* bag = fArray[size_t(inIndex) - 1];
	fArray.erase(fArray.begin() + (inIndex - 1));
	if (bag != nullptr)
		bag->Release();
}

void VBagArray::Delete(VValueBag* inBag)
{
	const auto found = std::find(fArray.begin(), fArray.end(), inBag);
	if (found != fArray.end())
		fArray.erase(found);
}

void VBagArray::Destroy()
{
	std::vector<VValueBag*> bags;
	bags.swap(fArray);
	for (VValueBag* bag : bags)
	{
		if (bag != nullptr)
			bag->Release();
	}
}

int32 VBagArray::Find(VValueBag* inBag) const
{
	const auto found = std::find(fArray.begin(), fArray.end(), inBag);
	return (found == fArray.end()) ? 0 : int32(found - fArray.begin()) + 1;
}

VValueBag* VBagArray::RetainNth(int32 inIndex) const
{
	VValueBag* bag = GetNth(inIndex);
	if (bag == nullptr)
		return new VValueBag();
	bag->Retain();
	return bag;
}

// ---------------------------------------------------------------------------------------------
// Construction

VValueBag::VValueBag() {}

VValueBag::VValueBag(const VValueBag& inOther) : VValue(inOther), IRefCountable()
{
	try
	{
		fAttributes = inOther.fAttributes;
	}
	catch (const std::bad_alloc&)
	{
		fAttributes.Clear();
	}
	if (inOther.fElements != nullptr)
	{
		try
		{
			fElements = new VElements(*inOther.fElements);
		}
		catch (const std::bad_alloc&)
		{
			fElements = nullptr;
		}
	}
}

namespace {

// The element stores being released on this thread, while one is. Deleting a store releases
// its children, whose own stores are handed over here instead of being deleted inside, so that
// releasing a tree takes the same stack at any depth.
thread_local std::vector<VValueBag::VElements*>* tPendingElements = nullptr;

void DeleteElements(VValueBag::VElements* inElements)
{
	if (inElements == nullptr)
		return;
	if (tPendingElements != nullptr)
	{
		try
		{
			tPendingElements->push_back(inElements);
			return;
		}
		catch (const std::bad_alloc&)
		{
			// Out of memory: deleted here and now, one level deeper on the stack.
			delete inElements;
			return;
		}
	}
	std::vector<VValueBag::VElements*> pending;
	tPendingElements = &pending;
	delete inElements;
	while (!pending.empty())
	{
		VValueBag::VElements* next = pending.back();
		pending.pop_back();
		delete next;
	}
	tPendingElements = nullptr;
}

}  // namespace

VValueBag::~VValueBag()
{
	VElements* elements = fElements;
	fElements = nullptr;
	DeleteElements(elements);
}

VValueBag* VValueBag::Clone() const { return new VValueBag(*this); }

void VValueBag::Destroy()
{
	fAttributes.Clear();
	VElements* elements = fElements;
	fElements = nullptr;
	DeleteElements(elements);
}

const VValueInfo* VValueBag::GetValueInfo() const { return &sInfo; }

// ---------------------------------------------------------------------------------------------
// Text content

const StPackedDictionaryKey& VValueBag::CDataAttributeName() { return sCDataKey; }

void VValueBag::AppendToCData(const VString& inText)
{
	const VAttributes::iterator slot = fAttributes._Find(sCDataKey);
	VValueSingle* value = (slot != fAttributes.end()) ? fAttributes._GetValue(slot) : nullptr;
	if (value == nullptr)
	{
		fAttributes.SetValue(sCDataKey, inText);
		return;
	}

	// The cached value changes, so its record is out of date from here on.
	fAttributes._SetStale();
	if (value->GetValueInfo()->GetKey() == ValueKind_String)
	{
		static_cast<VString*>(value)->AppendString(inText);
		return;
	}
	VString* text = static_cast<VString*>(VString::sInfo.Generate());
	value->GetString(*text);
	text->AppendString(inText);
	delete slot->fValue;
	slot->fValue = text;
}

// ---------------------------------------------------------------------------------------------
// Elements

VValueBag::VElements* VValueBag::_GetOrCreateElements()
{
	if (fElements == nullptr)
		fElements = new (std::nothrow) VElements();
	return fElements;
}

VBagArray* VValueBag::GetElements(const StPackedDictionaryKey& inName) const
{
	return (fElements == nullptr) ? nullptr : fElements->GetValue(inName);
}

void VValueBag::SetElements(const StPackedDictionaryKey& inName, VBagArray* inArray)
{
	// A name always maps to an array: the writers of the bag's forms rely on it.
	if (inArray == nullptr)
		return;
	if (VElements* elements = _GetOrCreateElements())
		elements->SetValue(inName, inArray);
}

int32 VValueBag::GetElementNamesCount() const
{
	return (fElements == nullptr) ? 0 : int32(fElements->GetCount());
}

VBagArray* VValueBag::GetNthElementName(int32 inIndex, VString* outName) const
{
	if (fElements == nullptr)
	{
		if (outName != nullptr)
			outName->Clear();
		return nullptr;
	}
	const VElements::const_iterator slot = fElements->_FindNth(inIndex, outName);
	return (slot == fElements->end()) ? nullptr : slot->fValue;
}

void VValueBag::AddElement(const StPackedDictionaryKey& inName, VValueBag* inBag)
{
	if (inBag == nullptr)
		return;
	if (VBagArray* array = GetElements(inName))
	{
		array->AddTail(inBag);
		return;
	}
	VBagArray* array = new (std::nothrow) VBagArray();
	if (array == nullptr)
		return;
	if (array->AddTail(inBag))
	{
		if (VElements* elements = _GetOrCreateElements())
			elements->SetValue(inName, array);
	}
	array->Release();
}

void VValueBag::RemoveElements(const StPackedDictionaryKey& inName)
{
	if (fElements != nullptr)
		fElements->Clear(inName);
}

bool VValueBag::ReplaceElement(const StPackedDictionaryKey& inName, VValueBag* inBag)
{
	if (inBag == nullptr)
	{
		RemoveElements(inName);
		return false;
	}
	if (VBagArray* array = GetElements(inName))
	{
		if (array->GetCount() == 1 && array->GetNth(1) == inBag)
			return false;
		// The bag may be one of the children being released: hold it across the emptying.
		inBag->Retain();
		array->Destroy();
		const bool added = array->AddTail(inBag);
		inBag->Release();
		return added;
	}
	VBagArray* array = new (std::nothrow) VBagArray();
	if (array == nullptr)
		return false;
	bool added = array->AddTail(inBag);
	if (added)
	{
		VElements* elements = _GetOrCreateElements();
		if (elements != nullptr)
		{
			elements->SetValue(inName, array);
			added = (elements->GetValue(inName) == array);
		}
		else
		{
			added = false;
		}
	}
	array->Release();
	return added;
}

bool VValueBag::IsEmpty() const { return fAttributes.IsEmpty() && GetElementNamesCount() == 0; }

// ---------------------------------------------------------------------------------------------
// Debug dump

void VValueBag::_BuildDebugText(VString& outText) const
{
	outText.Clear();
	VString name;
	VString text;
	for (int32 i = 1; i <= GetAttributesCount(); ++i)
	{
		const VValueSingle* value = GetNthAttribute(i, &name);
		text.Clear();
		if (value != nullptr)
			value->GetString(text);
		else
			text.FromCString("@@invalid VObject@@");
		outText.AppendString(name).AppendCString(" = ").AppendString(text).AppendUniChar(u'\n');
	}
	for (int32 i = 1; i <= GetElementNamesCount(); ++i)
	{
		const VBagArray* array = GetNthElementName(i, &name);
		const int32 count = (array != nullptr) ? array->GetCount() : 0;
		VString number;
		number.FromLong(count);
		outText.AppendCString("=======\n").AppendString(number).AppendUniChar(u' ').AppendString(name).AppendCString(
			" :\n");
		for (int32 n = 1; n <= count; ++n)
		{
			outText.AppendCString("--\n");
			// An empty slot prints as an empty bag: nothing.
			if (const VValueBag* child = array->GetNth(n))
				AppendObjectDump(*child, outText);
		}
	}
}

CharSet VValueBag::DebugDump(char* outBuffer, int& ioSize) const
{
	// Without a process object the dump writes nothing, as every value's does.
	if (!VErrorProcessLink::IsAttached())
	{
		ioSize = 0;
		return VTC_UTF_16;
	}
	VString text;
	_BuildDebugText(text);
	const int32 units = std::min(text.GetLength(), int32(std::max(ioSize, 0) / 2));
	if (units > 0 && outBuffer != nullptr)
		std::memcpy(outBuffer, text.GetCPointer(), size_t(units) * sizeof(UniChar));
	ioSize = (outBuffer != nullptr) ? units * int32(sizeof(UniChar)) : 0;
	return VTC_UTF_16;
}

// ---------------------------------------------------------------------------------------------
// Objects saved in bags

VError IBaggable::LoadFromBagWithLoader(const VValueBag& inBag, VBagLoader*, void*) { return LoadFromBag(inBag); }

VError IBaggable::LoadFromBag(const VValueBag&) { return VE_OK; }

VError VValueBag::AddElement(const IBaggable* inObject)
{
	if (inObject == nullptr)
		return VE_OK;
	VValueBag* bag = new (std::nothrow) VValueBag();
	if (bag == nullptr)
	{
		_ThrowError(VE_MEMORY_FULL);
		return VE_MEMORY_FULL;
	}
	VStr<31> name;
	const VError error = inObject->SaveToBag(*bag, name);
	if (error == VE_OK)
		AddElement(StPackedDictionaryKey(name), bag);
	// A bag that was not added dies here.
	bag->Release();
	return error;
}

// ---------------------------------------------------------------------------------------------
// Stream forms

namespace {

constexpr int32 kBagSignature = 0x56424147;	 // 'VBAG'
constexpr int16 kBagStreamVersion = 1;
constexpr int32 kStringArrayElementTag = 2;

VError DamagedBagStream()
{
	_ThrowError(VE_BAG_STREAM_DAMAGED);
	return VE_BAG_STREAM_DAMAGED;
}

VError NoMemory()
{
	_ThrowError(VE_MEMORY_FULL);
	return VE_MEMORY_FULL;
}

template <class T>
VError GetSwapped(VStream* ioStream, T& outValue)
{
	outValue = T(0);
	const VError error = ioStream->GetData(&outValue, sizeof(T));
	if (error == VE_OK && ioStream->NeedSwap())
		VStream::SwapBytes(&outValue, sizeof(T));
	return error;
}

// The stream form of a string array: int32 count, then per slot the int32 tag 2 and a string's
// stream form, or another tag for an empty slot (read as an empty string).
VError ReadStringList(VStream* ioStream, std::vector<VString>& outStrings)
{
	outStrings.clear();
	int32 count = 0;
	VError error = GetSwapped(ioStream, count);
	if (error != VE_OK)
		return error;
	if (count < 0)
		return DamagedBagStream();
	// Every slot takes at least its tag.
	outStrings.reserve(size_t(std::min<int64>(count, ioStream->GetRemainingSize() / 4)));
	for (int32 i = 0; i < count; ++i)
	{
		int32 tag = 0;
		error = GetSwapped(ioStream, tag);
		if (error != VE_OK)
			return error;
		outStrings.emplace_back();
		if (tag == kStringArrayElementTag)
		{
			error = outStrings.back().ReadFromStream(ioStream, 0);
			if (error != VE_OK)
				return error;
		}
	}
	return ioStream->GetLastError();
}

}  // namespace

bool VValueBag::_FitsStreamForm(int32 inDepth) const
{
	if (!fAttributes._FitsStreamForm())
		return false;
	if (fElements == nullptr || fElements->IsEmpty())
		return true;
	// The lists of this bag's names sit one level deeper, where the reader may refuse them.
	if (inDepth + 1 > kMaxStreamNesting || !fElements->_KeysFitStreamForm())
		return false;
	for (VElements::const_iterator slot = fElements->begin(); slot != fElements->end(); ++slot)
	{
		if (slot->fValue != nullptr && !slot->fValue->_FitsStreamForm(inDepth + 1))
			return false;
	}
	return true;
}

bool VBagArray::_FitsStreamForm(int32 inDepth) const
{
	// The reader refuses a list nested deeper, even an empty one.
	if (inDepth > VValueBag::kMaxStreamNesting || fArray.size() > VStream::kMaxFormLength)
		return false;
	for (const VValueBag* bag : fArray)
	{
		if (bag != nullptr && !bag->_FitsStreamForm(inDepth))
			return false;
	}
	return true;
}

VError VValueBag::WriteToStream(VStream* ioStream, int32) const
{
	if (!_FitsStreamForm(0))
		return ioStream->RefuseValue(VE_INVALID_PARAMETER);
	ioStream->Put(kBagSignature);
	ioStream->Put(kBagStreamVersion);
	ioStream->Put(int16(0));
	return _WriteToStreamMinimal(ioStream, true);
}

VError VValueBag::WriteToStreamMinimal(VStream* ioStream, bool inWithIndex) const
{
	if (!_FitsStreamForm(0))
		return ioStream->RefuseValue(VE_INVALID_PARAMETER);
	return _WriteToStreamMinimal(ioStream, inWithIndex);
}

VError VValueBag::_WriteToStreamMinimal(VStream* ioStream, bool inWithIndex) const
{
	const bool hasAttributes = !fAttributes.IsEmpty();
	const bool hasElements = fElements != nullptr && !fElements->IsEmpty();
	VError error = ioStream->Put(uint8((hasAttributes ? 1 : 0) | (hasElements ? 2 : 0)));
	if (error == VE_OK && hasAttributes)
		error = fAttributes.WriteToStream(ioStream, inWithIndex);
	if (error == VE_OK && hasElements)
	{
		error = fElements->_WriteKeysToStream(ioStream, inWithIndex);
		for (VElements::const_iterator slot = fElements->begin(); error == VE_OK && slot != fElements->end(); ++slot)
			error = (slot->fValue != nullptr) ? slot->fValue->_WriteToStreamMinimal(ioStream) : ioStream->Put(int32(0));
	}
	return (error != VE_OK) ? error : ioStream->GetLastError();
}

VError VBagArray::WriteToStreamMinimal(VStream* ioStream) const
{
	if (!_FitsStreamForm(0))
		return ioStream->RefuseValue(VE_INVALID_PARAMETER);
	return _WriteToStreamMinimal(ioStream);
}

VError VBagArray::_WriteToStreamMinimal(VStream* ioStream) const
{
	VError error = ioStream->Put(int32(fArray.size()));
	for (size_t i = 0; error == VE_OK && i < fArray.size(); ++i)
		error = (fArray[i] != nullptr) ? fArray[i]->_WriteToStreamMinimal(ioStream, true) : ioStream->Put(uint8(0));
	return (error != VE_OK) ? error : ioStream->GetLastError();
}

VError VValueBag::ReadFromStream(VStream* ioStream, int32)
{
	Destroy();
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	int32 signature = 0;
	int16 version = 0;
	int16 reserved = 0;
	GetSwapped(ioStream, signature);
	GetSwapped(ioStream, version);
	GetSwapped(ioStream, reserved);
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	if (signature != kBagSignature)
		return VE_STREAM_BAD_SIGNATURE;
	if (version != kBagStreamVersion)
		return VE_BAG_STREAM_BAD_VERSION;
	return _ReadFromStreamMinimal(ioStream, 0);
}

VError VValueBag::ReadFromStreamMinimal(VStream* ioStream) { return _ReadFromStreamMinimal(ioStream, 0); }

VError VValueBag::_ReadFromStreamMinimal(VStream* ioStream, int32 inDepth)
{
	Destroy();
	uint8 flags = 0;
	VError error = ioStream->GetData(&flags, 1);
	if (error == VE_OK && (flags & 1) != 0)
		error = fAttributes.ReadFromStream(ioStream);
	if (error == VE_OK && (flags & 2) != 0)
	{
		fElements = new (std::nothrow) VElements();
		if (fElements == nullptr)
			return NoMemory();
		error = fElements->ReadFromStream(ioStream, inDepth + 1);
		if (error != VE_OK)
		{
			delete fElements;
			fElements = nullptr;
		}
	}
	return error;
}

VError VBagArray::ReadFromStreamMinimal(VStream* ioStream, int32 inDepth)
{
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	if (inDepth > VValueBag::kMaxStreamNesting)
		return DamagedBagStream();
	int32 count = 0;
	const VError countError = GetSwapped(ioStream, count);
	if (countError != VE_OK)
		return countError;
	if (count < 0)
		return DamagedBagStream();
	try
	{
		// Every bag takes at least its flags byte.
		fArray.reserve(fArray.size() + size_t(std::min<int64>(count, ioStream->GetRemainingSize())));
		for (int32 i = 0; i < count; ++i)
		{
			VValueBag* bag = new VValueBag();
			const VError error = bag->_ReadFromStreamMinimal(ioStream, inDepth);
			if (error != VE_OK)
			{
				bag->Release();
				return error;
			}
			try
			{
				fArray.push_back(bag);
			}
			catch (const std::bad_alloc&)
			{
				bag->Release();
				throw;
			}
		}
	}
	catch (const std::bad_alloc&)
	{
		return NoMemory();
	}
	return ioStream->GetLastError();
}

VError VValueBag::_ReadFromStream_v1(VStream* ioStream)
{
	Destroy();
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	try
	{
		std::vector<VString> names;
		VError error = ReadStringList(ioStream, names);
		int32 count = 0;
		if (error == VE_OK)
			error = GetSwapped(ioStream, count);
		if (error != VE_OK)
			return error;
		// Each value belongs to the name of its position.
		if (count < 0 || size_t(count) > names.size())
			return DamagedBagStream();
		for (int32 i = 0; i < count; ++i)
		{
			int32 kind = 0;
			error = GetSwapped(ioStream, kind);
			if (error != VE_OK)
				return error;
			// A value without class cannot be skipped (its length cannot be told): the rest of
			// the stream cannot be read.
			std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(ValueKind(uint32(kind) & 0xFFFF)));
			VValueSingle* single = (value != nullptr) ? value->IsVValueSingle() : nullptr;
			if (single == nullptr)
				return DamagedBagStream();
			error = single->ReadFromStream(ioStream, 0);
			if (error != VE_OK)
				return error;
			fAttributes.Append(StPackedDictionaryKey(names[size_t(i)]), *single);
		}

		std::vector<VString> elementNames;
		error = ReadStringList(ioStream, elementNames);
		int32 lists = 0;
		if (error == VE_OK)
			error = GetSwapped(ioStream, lists);
		if (error != VE_OK)
			return error;
		if (lists < 0 || size_t(lists) > elementNames.size())
			return DamagedBagStream();
		for (int32 i = 0; i < lists; ++i)
		{
			VElements* elements = _GetOrCreateElements();
			VBagArray* array = new (std::nothrow) VBagArray();
			if (elements == nullptr || array == nullptr)
			{
				ReleaseRefCountable(&array);
				return NoMemory();
			}
			error = array->ReadFromStreamMinimal(ioStream, 0);
			if (error == VE_OK)
				elements->SetValue(StPackedDictionaryKey(elementNames[size_t(i)]), array);
			array->Release();
			if (error != VE_OK)
				return error;
		}
	}
	catch (const std::bad_alloc&)
	{
		return NoMemory();
	}
	return ioStream->GetLastError();
}

// ---------------------------------------------------------------------------------------------
// XML form

constinit const StPackedDictionaryKey VValueBag::sObjectUnicKey("____objectunic");
constinit const StPackedDictionaryKey VValueBag::sFakeArrayElementKey("____FakeArrayElement");

namespace {

constinit const StPackedDictionaryKey sPropertyNameInJSArrayKey("____property_name_in_jsarray");

constexpr int kMaxXMLIndentation = 100;

// The characters that force a text into CDATA sections.
constexpr UniChar sXMLMarkupCharacters[] = {u'&', u'>', u'"', u'<', u'\''};

bool IsXMLLineBreakOrTab(UniChar inChar) { return inChar == u'\t' || inChar == u'\n' || inChar == u'\r'; }

// The position of the first unit at or after inFrom that XML 1.0 does not allow in a document
// (TAB, LF and CR are allowed only with inKeepBreaks), or inCount: other controls, U+FFFE,
// U+FFFF and unpaired surrogates. A complete surrogate pair is allowed.
int32 FindNonXMLCharacter(const UniChar* inUnits, int32 inFrom, int32 inCount, bool inKeepBreaks)
{
	for (int32 i = inFrom; i < inCount; ++i)
	{
		const UniChar c = inUnits[i];
		if (c >= 0xD800 && c <= 0xDBFF && i + 1 < inCount && inUnits[i + 1] >= 0xDC00 && inUnits[i + 1] <= 0xDFFF)
		{
			++i;
			continue;
		}
		if (!((c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (inKeepBreaks && IsXMLLineBreakOrTab(c))))
			return i;
	}
	return inCount;
}

bool HoldsOnlyXMLCharacters(const UniChar* inUnits, int32 inCount, bool inKeepBreaks)
{
	return FindNonXMLCharacter(inUnits, 0, inCount, inKeepBreaks) == inCount;
}

// Appends the units XML 1.0 allows in a document and drops the others.
void AppendXMLCharacters(VString& ioXML, const UniChar* inUnits, int32 inCount, bool inKeepBreaks)
{
	int32 runStart = 0;
	for (int32 i = FindNonXMLCharacter(inUnits, 0, inCount, inKeepBreaks); i < inCount;
		 i = FindNonXMLCharacter(inUnits, runStart, inCount, inKeepBreaks))
	{
		ioXML.AppendUniChars(inUnits + runStart, i - runStart);
		runStart = i + 1;
	}
	ioXML.AppendUniChars(inUnits + runStart, inCount - runStart);
}

// Whether a text needs escaping: a unit of the set, or line breaks or TABs among other units.
bool NeedsEscapeUnits(const UniChar* inUnits, int32 inLength, const UniChar* inSetBegin, const UniChar* inSetEnd)
{
	bool hasBreak = false;
	bool hasOther = false;
	const UniChar* units = inUnits;
	for (int32 i = 0; i < inLength; ++i)
	{
		const UniChar c = units[i];
		if (std::find(inSetBegin, inSetEnd, c) != inSetEnd)
			return true;
		if (IsXMLLineBreakOrTab(c))
			hasBreak = true;
		else if (c != u' ')
			hasOther = true;
		if (hasBreak && hasOther)
			return true;
	}
	return false;
}

// The name of a key: ASCII bytes widened as they are, others decoded from UTF-8.
void AppendKeyName(VString& ioXML, const char* inBytes, size_t inLength)
{
	size_t i = 0;
	while (i < inLength && uint8(inBytes[i]) < 0x80)
		++i;
	if (i == inLength)
	{
		for (size_t j = 0; j < inLength; ++j)
			ioXML.AppendUniChar(UniChar(uint8(inBytes[j])));
		return;
	}
	VStr<50> name;
	name.FromBlock(inBytes, inLength, VTC_UTF_8);
	ioXML.AppendString(name);
}

// The units of a slot that holds a string in its record and has no value object made yet, read
// in place; null otherwise (another kind, a made value, or a record that does not hold its
// length), for the caller to go through the value.
const UniChar* StringUnitsOf(const VValueBag::VAttributes& inAttributes, VValueBag::VAttributes::const_iterator inSlot,
							 int32& outLength)
{
	if (inSlot == inAttributes.end() || inSlot->fValue != nullptr)
		return nullptr;
	const size_t extent = inAttributes.GetRecordUnits(inSlot);
	if (extent < 3)
		return nullptr;
	const uint16* record = inAttributes.GetRecord(*inSlot);
	ValueKind kind = 0;
	std::memcpy(&kind, record, sizeof(kind));
	if (kind != ValueKind_String)
		return nullptr;
	int32 length = 0;
	std::memcpy(&length, record + 1, sizeof(length));
	if (length < 0 || size_t(length) > extent - 3)
		return nullptr;
	outLength = length;
	return reinterpret_cast<const UniChar*>(record + 3);
}

// Appends the units escaped as an attribute value, in one pass: the five markup characters as
// entities, TAB, LF and CR as character references, and what XML 1.0 cannot hold (other
// controls, U+FFFE, U+FFFF, unpaired surrogates) dropped: the text of a string's XML form.
void AppendXMLAttributeText(VString& ioXML, const UniChar* inUnits, int32 inLength)
{
	int32 runStart = 0;
	auto flush = [&](int32 inEnd) {
		if (inEnd > runStart)
			ioXML.AppendUniChars(inUnits + runStart, inEnd - runStart);
	};
	for (int32 i = 0; i < inLength; ++i)
	{
		const UniChar c = inUnits[i];
		if (c >= 0x40 && c < 0xD800)
			continue;
		const char* entity = nullptr;
		bool drop = false;
		switch (c)
		{
			case u'"': entity = "&quot;"; break;
			case u'&': entity = "&amp;"; break;
			case u'\'': entity = "&apos;"; break;
			case u'<': entity = "&lt;"; break;
			case u'>': entity = "&gt;"; break;
			case 9: entity = "&#x09;"; break;
			case 10: entity = "&#x0A;"; break;
			case 13: entity = "&#x0D;"; break;
			default:
				if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
					drop = true;
				else if (c >= 0xD800 && c <= 0xDBFF)
				{
					if (i + 1 < inLength && inUnits[i + 1] >= 0xDC00 && inUnits[i + 1] <= 0xDFFF)
						++i;  // a complete pair passes whole
					else
						drop = true;
				}
				else if (c >= 0xDC00 && c <= 0xDFFF)
					drop = true;  // a low half without its high half: pairs were stepped over
				break;
		}
		if (entity == nullptr && !drop)
			continue;
		flush(i);
		for (; entity != nullptr && *entity != 0; ++entity)
			ioXML.AppendUniChar(UniChar(uint8(*entity)));
		runStart = i + 1;
	}
	flush(inLength);
}

// About the length of a bag's XML text, from what its attribute stores and names hold, so that
// the text is made in one block rather than grown (and copied) a dozen times on the way. Values
// that need escaping or are not strings can make the text longer: it then grows as usual.
int64 EstimateXMLLength(const VValueBag& inBag, int64 inNameLength, int32 inDepth)
{
	const VValueBag::VAttributes& attributes = inBag.GetAttributes();
	int64 length = 2 * inNameLength + 6 + int64(attributes.GetBackingStore().size()) +
				   int64(attributes.GetKeyBytesBlock().size()) + 4 * int64(attributes.GetCount());
	if (inDepth >= 64)
		return length;
	VString name;
	for (int32 i = 1; i <= inBag.GetElementNamesCount(); ++i)
	{
		const VBagArray* children = inBag.GetNthElementName(i, &name);
		for (int32 n = 1; children != nullptr && n <= children->GetCount(); ++n)
		{
			if (const VValueBag* child = children->GetNth(n))
				length += EstimateXMLLength(*child, name.GetLength(), inDepth + 1);
		}
	}
	return length;
}

bool IsReservedXMLAttribute(const VValueBag::VAttributes& inAttributes, VValueBag::VAttributes::const_iterator inSlot)
{
	const char* bytes = inAttributes.GetKeyBytes(*inSlot);
	const size_t length = inAttributes.GetKeyLength(*inSlot);
	return VValueBag::CDataAttributeName().Equals(bytes, length) || VValueBag::sObjectUnicKey.Equals(bytes, length) ||
		   sPropertyNameInJSArrayKey.Equals(bytes, length);
}

}  // namespace

void VValueBag::DumpXML(VString& ioXML, const VString& inName, bool inIndent) const
{
	// The text is made in one block sized from the bag rather than grown (and copied) on the way.
	// The block is a fresh string's first one, which holds just what is asked: a growth of ioXML
	// would add half as much again for later appends, and a block past the allocator's mapping
	// limit is handed back to the system and faulted in again at every write.
	const int64 wanted = int64(ioXML.GetLength()) + EstimateXMLLength(*this, inName.GetLength(), 0);
	if (wanted > ioXML.GetMaxLength() && wanted < INT32_MAX / 2)
	{
		VString sized;
		if (sized.GetCPointerForWrite(int32(wanted)) != nullptr)
		{
			sized.AppendString(ioXML);
			ioXML = std::move(sized);
		}
	}
	_DumpXML(ioXML, inName, inIndent ? 0 : -1);
}

void VValueBag::DumpXMLIndentation(VString& ioXML, int inLevel)
{
	if (inLevel < 1)
		return;
	VStr<100> tabs;
	for (int i = 0; i < std::min(inLevel, kMaxXMLIndentation); ++i)
		tabs.AppendUniChar(u'\t');
	ioXML.AppendString(tabs);
}

void VValueBag::_DumpXML(VString& ioXML, const VString& inName, int inLevel) const
{
	// The tree is walked with a stack of the open elements rather than by recursion, so that a
	// bag nested however deep is written without running out of stack. An element is open from
	// its opening tag to its closing tag; the name of its children being written is kept with it,
	// and is the name that closes the child.
	struct OpenElement
	{
		OpenElement(const VValueBag* inBag, int inLevel, int inTextIndex)
			: fBag(inBag), fLevel(inLevel), fTextIndex(inTextIndex)
		{
		}
		const VValueBag* fBag;
		int fLevel;
		int fTextIndex;
		int32 fNameIndex = 0;
		int32 fChildIndex = 0;
		const VBagArray* fChildren = nullptr;
		VStr<50> fChildName;
	};
	std::vector<OpenElement> open;
	open.reserve(16);

	// Writes the opening tag; an element with text or children stays open.
	auto start = [&](const VValueBag* inBag, const VString& inElementName, int inElementLevel) {
		if (inElementLevel > 0)
			DumpXMLIndentation(ioXML, inElementLevel);
		const VAttributes& attributes = inBag->fAttributes;
		const VAttributes::const_iterator textSlot = attributes._Find(sCDataKey);
		const int textIndex = (textSlot == attributes.end()) ? 0 : int(textSlot - attributes.begin()) + 1;
		inBag->DumpXMLAttributes(ioXML, inElementName, textIndex, inElementLevel);
		if (textIndex > 0 || inBag->GetElementNamesCount() > 0)
			open.emplace_back(inBag, inElementLevel, textIndex);
	};

	start(this, inName, inLevel);
	while (!open.empty())
	{
		OpenElement& top = open.back();
		const VValueBag* child = nullptr;
		while (child == nullptr)
		{
			if (top.fChildren != nullptr && top.fChildIndex < top.fChildren->GetCount())
				child = top.fChildren->GetNth(++top.fChildIndex);
			else if (top.fNameIndex < top.fBag->GetElementNamesCount())
			{
				top.fChildren = top.fBag->GetNthElementName(++top.fNameIndex, &top.fChildName);
				top.fChildIndex = 0;
			}
			else
				break;
		}
		if (child != nullptr)
		{
			ioXML.AppendUniChar(u'\n');
			// The child's name stays in its parent's entry, which the new entry cannot move: it
			// is read before the entry is added.
			start(child, top.fChildName, (top.fLevel < 0) ? -1 : top.fLevel + 1);
			continue;
		}

		const bool plain = (top.fTextIndex > 0) ? top.fBag->DumpXMLCData(ioXML, top.fTextIndex) : true;
		// After CDATA the closing tag follows at once; otherwise it goes on a line of its own.
		if (top.fLevel >= 0 && plain)
		{
			ioXML.AppendUniChar(u'\n');
			DumpXMLIndentation(ioXML, top.fLevel);
		}
		const VString& name = (open.size() == 1) ? inName : open[open.size() - 2].fChildName;
		ioXML.AppendUniChar(u'<').AppendUniChar(u'/').AppendString(name).AppendUniChar(u'>');
		open.pop_back();
	}
}

void VValueBag::DumpXMLAttributes(VString& ioXML, const VString& inName, int inCDataAttributeIndex, int) const
{
	// The tag goes straight into the text: names from the key bytes, string values escaped from
	// their records in one pass, without a value object or a copy on the way.
	ioXML.AppendUniChar(u'<').AppendString(inName);
	VString text;
	int32 index = 0;
	for (VAttributes::const_iterator slot = fAttributes.begin(); slot != fAttributes.end(); ++slot)
	{
		if (++index == inCDataAttributeIndex || IsReservedXMLAttribute(fAttributes, slot))
			continue;
		ioXML.AppendUniChar(u' ');
		AppendKeyName(ioXML, fAttributes.GetKeyBytes(*slot), fAttributes.GetKeyLength(*slot));
		ioXML.AppendUniChar(u'=').AppendUniChar(u'"');
		int32 length = 0;
		if (const UniChar* units = StringUnitsOf(fAttributes, slot, length))
			AppendXMLAttributeText(ioXML, units, length);
		else if (const VValueSingle* value = fAttributes._GetValue(slot))
		{
			text.Clear();
			value->GetXMLString(text, 1);
			ioXML.AppendString(text);
		}
		ioXML.AppendUniChar(u'"');
	}
	if (inCDataAttributeIndex == 0 && GetElementNamesCount() == 0)
		ioXML.AppendUniChar(u'/').AppendUniChar(u'>');
	else
		ioXML.AppendUniChar(u'>');
}

bool VValueBag::NeedsEscapeSequence(const VString& inText, const UniChar* inSetBegin, const UniChar* inSetEnd)
{
	return NeedsEscapeUnits(inText.GetCPointer(), inText.GetLength(), inSetBegin, inSetEnd);
}

bool VValueBag::DumpXMLCData(VString& ioXML, int inCDataAttributeIndex) const
{
	// The text is read where it lies when it is a string; another kind is written by its text.
	const VAttributes::const_iterator slot = fAttributes._FindNth(inCDataAttributeIndex, nullptr);
	VStr<1000> text;
	int32 stringLength = 0;
	const UniChar* stringUnits = StringUnitsOf(fAttributes, slot, stringLength);
	if (stringUnits == nullptr)
	{
		if (const VValueSingle* value = fAttributes._GetValue(slot))
			value->GetString(text);
	}
	else
		text.Clear();

	const UniChar* units = (stringUnits != nullptr) ? stringUnits : text.GetCPointer();
	const int32 length = (stringUnits != nullptr) ? stringLength : text.GetLength();
	if (!NeedsEscapeUnits(units, length, std::begin(sXMLMarkupCharacters), std::end(sXMLMarkupCharacters)))
	{
		AppendXMLCharacters(ioXML, units, length, false);
		return true;
	}

	// The units XML cannot hold go first: one dropped from inside "]?]>" leaves a "]]>" that
	// must be split like the others.
	VStr<1000> filtered;
	const UniChar* kept = units;
	int32 keptLength = length;
	if (!HoldsOnlyXMLCharacters(units, length, true))
	{
		AppendXMLCharacters(filtered, units, length, true);
		kept = filtered.GetCPointer();
		keptLength = filtered.GetLength();
	}

	// Each "]]>" of the text closes the section; "]]" then stays outside and ">" opens the next
	// section, so that a reader collects the three characters again.
	static constexpr UniChar kSectionEnd[] = {u']', u']', u'>'};
	ioXML.AppendCString("<![CDATA[");
	int32 position = 0;
	while (position < keptLength)
	{
		const int32 found = VString::FindRawString(kept + position, keptLength - position, kSectionEnd, 3);
		if (found == 0)
			break;
		const int32 through = position + found - 1 + 3;
		ioXML.AppendUniChars(kept + position, through - position);
		ioXML.AppendCString("]]<![CDATA[>");
		position = through;
	}
	ioXML.AppendUniChars(kept + position, keptLength - position);
	ioXML.AppendCString("]]>");
	return false;
}

namespace {

bool IsASCIIDigit(UniChar inChar) { return inChar >= u'0' && inChar <= u'9'; }
bool IsMinusSign(UniChar inChar) { return inChar == u'-' || inChar == 0x2212; }
bool IsSign(UniChar inChar) { return inChar == u'+' || IsMinusSign(inChar); }

bool UnitsEqual(const UniChar* inUnits, int32 inLength, const char* inASCII)
{
	const size_t length = std::strlen(inASCII);
	if (size_t(inLength) != length)
		return false;
	for (size_t i = 0; i < length; ++i)
	{
		if (inUnits[i] != UniChar(uint8(inASCII[i])))
			return false;
	}
	return true;
}

// A number that ends exactly at the end of the units (after the sign): a VReal with a fraction
// or an exponent, else a VLong below 2^31, else a VLong8 whose digits read back the same.
VValueSingle* ParseXMLNumber(const UniChar* inUnits, int32 inLength, bool inNegative)
{
	int32 i = 0;
	while (i < inLength && IsASCIIDigit(inUnits[i]))
		++i;
	const int32 integerDigits = i;
	bool isReal = false;
	if (i < inLength && inUnits[i] == u'.')
	{
		const int32 start = ++i;
		while (i < inLength && IsASCIIDigit(inUnits[i]))
			++i;
		if (i == start)
			return nullptr;
		isReal = true;
	}
	if (i < inLength && (inUnits[i] == u'e' || inUnits[i] == u'E'))
	{
		++i;
		if (i < inLength && IsSign(inUnits[i]))
			++i;
		const int32 start = i;
		while (i < inLength && IsASCIIDigit(inUnits[i]))
			++i;
		if (i == start)
			return nullptr;
		isReal = true;
	}
	if (i != inLength)
		return nullptr;

	if (isReal)
	{
		constexpr size_t kMaxRealText = 199;
		std::string ascii;
		if (inNegative)
			ascii.push_back('-');
		for (int32 n = 0; n < inLength; ++n)
		{
			const UniChar c = inUnits[n];
			if (IsMinusSign(c))
				ascii.push_back('-');
			else
				ascii.push_back(char(c));
		}
		if (ascii.size() > kMaxRealText)
			return nullptr;
		errno = 0;
		char* end = nullptr;
		double number;
		{
			StCNumericLocale cLocale;
			number = std::strtod(ascii.c_str(), &end);
		}
		if (errno == ERANGE || end != ascii.c_str() + ascii.size())
			return nullptr;
		return new VReal(number);
	}

	uint64 value = 0;
	for (int32 n = 0; n < integerDigits; ++n)
	{
		const uint64 digit = uint64(inUnits[n] - u'0');
		if (value > (UINT64_MAX - digit) / 10)
			return nullptr;	 // beyond 64 bits
		value = value * 10 + digit;
	}
	if (value < (uint64(1) << 31))
		return new VLong(inNegative ? -int32(value) : int32(value));
	// A leading zero, or a value beyond the signed 64-bit range, would not read back the same.
	if (inUnits[0] == u'0')
		return nullptr;
	if (value > (inNegative ? uint64(1) << 63 : uint64(INT64_MAX)))
		return nullptr;
	return new VLong8(inNegative ? int64(0 - value) : int64(value));
}

// 32 hexadecimal digits, two per byte, high digit first, optionally inside one pair of braces,
// with dashes allowed between digits.
bool ParseXMLUUID(const UniChar* inUnits, int32 inLength, VUUIDBuffer& outBuffer)
{
	if (inLength < 32)
		return false;
	if (inUnits[0] == u'{' && inUnits[inLength - 1] == u'}')
	{
		++inUnits;
		inLength -= 2;
	}
	std::memset(outBuffer.fBytes, 0, sizeof(outBuffer.fBytes));
	int32 digits = 0;
	for (int32 i = 0; i < inLength; ++i)
	{
		const UniChar c = inUnits[i];
		int nibble = -1;
		if (c >= u'0' && c <= u'9')
			nibble = c - u'0';
		else if (c >= u'a' && c <= u'f')
			nibble = c - u'a' + 10;
		else if (c >= u'A' && c <= u'F')
			nibble = c - u'A' + 10;
		if (nibble >= 0)
		{
			if (digits == 32)
				return false;
			outBuffer.fBytes[digits / 2] = uint8(outBuffer.fBytes[digits / 2] | (nibble << ((digits % 2 == 0) ? 4 : 0)));
			++digits;
		}
		else if (!IsMinusSign(c) || digits == 0 || digits == 32)
		{
			return false;
		}
	}
	return digits == 32;
}

}  // namespace

VValueSingle* ParseXMLValue(const VString& inText)
{
	const VIntlMgr* intl = VIntlMgr::GetCurrentIntlManager();
	auto isSpace = [intl](UniChar inChar) {
		return (intl != nullptr) ? intl->IsSpace(inChar)
								 : (inChar == u' ' || inChar == u'\t' || inChar == u'\n' || inChar == u'\r');
	};
	const UniChar* units = inText.GetCPointer();
	int32 begin = 0;
	int32 end = inText.GetLength();
	while (begin < end && isSpace(units[begin]))
		++begin;
	while (end > begin && isSpace(units[end - 1]))
		--end;
	const UniChar* text = units + begin;
	const int32 length = end - begin;

	const bool hasSign = length > 0 && IsSign(text[0]);
	const bool negative = hasSign && IsMinusSign(text[0]);
	const UniChar* rest = text + (hasSign ? 1 : 0);
	const int32 restLength = length - (hasSign ? 1 : 0);

	if (restLength > 0 && IsASCIIDigit(rest[0]))
	{
		if (VValueSingle* number = ParseXMLNumber(rest, restLength, negative))
			return number;
	}
	if (UnitsEqual(rest, restLength, "INF") && (!hasSign || negative))
		return new VReal(negative ? -std::numeric_limits<Real>::infinity() : std::numeric_limits<Real>::infinity());
	if (!hasSign)
	{
		if (UnitsEqual(text, length, "NaN"))
			return new VReal(std::numeric_limits<Real>::quiet_NaN());
		if (UnitsEqual(text, length, "true"))
			return new VBoolean(true);
		if (UnitsEqual(text, length, "false"))
			return new VBoolean(false);
		if (length > 0 && (text[0] == u'{' || text[0] == u'f' || IsASCIIDigit(text[0])))
		{
			VUUIDBuffer buffer;
			if (ParseXMLUUID(text, length, buffer))
				return new VUUID(buffer);
		}
	}
	return static_cast<VString*>(inText.Clone());
}

// ---------------------------------------------------------------------------------------------
// JSON form

namespace {

constexpr uint32 kJSONAttributeValueOptions = 0x201;  // quoted strings, dates alone at midnight

void AppendTabs(VString& ioJSONString, int inLevel)
{
	for (int i = 0; i < inLevel; ++i)
		ioJSONString.AppendUniChar(u'\t');
}

// A blob's bytes as a quoted Base64 text (JSON has no form for raw bytes); false when the bytes
// cannot be read or encoded.
bool AppendJSONBlob(VString& ioJSONString, const VBlob& inBlob)
{
	std::vector<uint8> bytes(size_t(inBlob.GetSize()));
	if (!bytes.empty() && inBlob.GetData(bytes.data(), bytes.size(), 0, nullptr) != VE_OK)
		return false;
	VMemoryBuffer<> encoded;
	if (!bytes.empty() && !Base64Coder::Encode(bytes.data(), bytes.size(), encoded, 0))
		return false;
	ioJSONString.AppendUniChar(u'"');
	if (encoded.GetDataSize() > 0)
		ioJSONString.AppendBlock(encoded.GetDataPtr(), encoded.GetDataSize(), VTC_US_ASCII);
	ioJSONString.AppendUniChar(u'"');
	return true;
}

// A value's JSON text: null for a missing or null value and for a value that has no JSON text,
// so that the document stays well formed; a blob as its bytes in Base64.
void AppendJSONValue(VString& ioJSONString, const VValueSingle* inValue)
{
	if (inValue == nullptr || inValue->IsNull())
	{
		ioJSONString.AppendCString("null");
		return;
	}
	if (const VBlob* blob = dynamic_cast<const VBlob*>(inValue))
	{
		if (!AppendJSONBlob(ioJSONString, *blob))
			ioJSONString.AppendCString("null");
		return;
	}
	VString text;
	inValue->GetJSONString(text, kJSONAttributeValueOptions);
	if (text.IsEmpty())
		ioJSONString.AppendCString("null");
	else
		ioJSONString.AppendString(text);
}

// The bag's text content as a JSON string: the reader keeps the "__CDATA" member's token as the
// text, so a value whose JSON form is no string (a number, a boolean, null) is written as that
// form in quotes, and a null or missing value as the empty text.
void AppendJSONText(VString& ioJSONString, const VValueSingle* inValue)
{
	if (inValue == nullptr || inValue->IsNull())
	{
		ioJSONString.AppendCString("\"\"");
		return;
	}
	VString text;
	AppendJSONValue(text, inValue);
	if (text.GetLength() > 0 && text.GetCPointer()[0] == u'"')
	{
		ioJSONString.AppendString(text);
		return;
	}
	VString quoted;
	text.GetJSONString(quoted, kJSONStringifyQuoteStrings);
	ioJSONString.AppendString(quoted);
}

}  // namespace

void AppendJSONNewline(VString& ioJSONString, bool inPretty)
{
	if (inPretty)
		ioJSONString.AppendUniChar(u'\n');
}

void AjustJSONTab(VString& ioJSONString, int inLevel, bool inPretty)
{
	if (inPretty && inLevel > 0)
		AppendTabs(ioJSONString, inLevel);
}

void AppendBeginJSONObject(VString& ioJSONString, int& ioLevel, bool inPretty)
{
	AppendJSONNewline(ioJSONString, inPretty);
	AjustJSONTab(ioJSONString, ioLevel, inPretty);
	ioJSONString.AppendUniChar(u'{');
	++ioLevel;
}

void AppendBeginJSONArray(VString& ioJSONString, int& ioLevel, bool inPretty)
{
	AppendJSONNewline(ioJSONString, inPretty);
	AjustJSONTab(ioJSONString, ioLevel, inPretty);
	ioJSONString.AppendUniChar(u'[');
	++ioLevel;
}

void AppendEndJSONObject(VString& ioJSONString, int& ioLevel, bool inPretty)
{
	AppendJSONNewline(ioJSONString, inPretty);
	--ioLevel;
	AjustJSONTab(ioJSONString, ioLevel, inPretty);
	ioJSONString.AppendUniChar(u'}');
}

void AppendEndJSONArray(VString& ioJSONString, int& ioLevel, bool inPretty)
{
	AppendJSONNewline(ioJSONString, inPretty);
	--ioLevel;
	AjustJSONTab(ioJSONString, ioLevel, inPretty);
	ioJSONString.AppendUniChar(u']');
}

void AppendJSONPropertyName(VString& ioJSONString, int inLevel, const VString& inName, bool inPretty)
{
	AppendJSONNewline(ioJSONString, inPretty);
	AjustJSONTab(ioJSONString, inLevel, inPretty);
	VString quoted;
	inName.GetJSONString(quoted, kJSONStringifyQuoteStrings);
	ioJSONString.AppendString(quoted);
	ioJSONString.AppendCString(inPretty ? " : " : ":");
}

VError VValueBag::GetJSONString(VString& outJSONString, uint32 inOptions) const
{
	outJSONString.Clear();
	int level = 0;
	_GetJSONString(outJSONString, level, (inOptions & kJSONStringifyPretty) != 0, inOptions);
	return VE_OK;
}

void VValueBag::_GetJSONString(VString& ioJSONString, int& ioLevel, bool inPretty, uint32 inOptions) const
{
	// A bag standing for a scalar inside a JSON array is written as that scalar alone.
	const VAttributes::const_iterator fake = fAttributes._Find(VValueBag::sFakeArrayElementKey);
	if (fake != fAttributes.end())
	{
		AppendJSONValue(ioJSONString, fAttributes._GetValue(fake));
		return;
	}

	AppendBeginJSONObject(ioJSONString, ioLevel, inPretty);
	bool first = true;
	VString name;
	for (int32 i = 1; i <= GetAttributesCount(); ++i)
	{
		const VAttributes::const_iterator slot = fAttributes._FindNth(i, &name);
		const char* bytes = fAttributes.GetKeyBytes(*slot);
		const size_t length = fAttributes.GetKeyLength(*slot);
		if (VValueBag::sObjectUnicKey.Equals(bytes, length) || sPropertyNameInJSArrayKey.Equals(bytes, length))
			continue;
		if (!first)
			ioJSONString.AppendUniChar(u',');
		first = false;
		const bool isText = sCDataKey.Equals(bytes, length);
		if (isText)
			name.FromCString("__CDATA");
		AppendJSONPropertyName(ioJSONString, ioLevel, name, inPretty);
		if (isText)
			AppendJSONText(ioJSONString, fAttributes._GetValue(slot));
		else
			AppendJSONValue(ioJSONString, fAttributes._GetValue(slot));
	}
	for (int32 i = 1; i <= GetElementNamesCount(); ++i)
	{
		const VBagArray* array = GetNthElementName(i, &name);
		if (!first)
			ioJSONString.AppendUniChar(u',');
		first = false;
		AppendJSONPropertyName(ioJSONString, ioLevel, name, inPretty);
		const VValueBag* only = (array != nullptr && array->GetCount() == 1) ? array->GetNth(1) : nullptr;
		if (only != nullptr &&
			((inOptions & kJSONStringifyUniqueElementAsObject) != 0 || only->AttributeExists(VValueBag::sObjectUnicKey)))
			only->_GetJSONString(ioJSONString, ioLevel, inPretty, inOptions);
		else if (array != nullptr)
			array->_GetJSONString(ioJSONString, ioLevel, inPretty, inOptions);
		else
			ioJSONString.AppendCString("[]");
	}
	AppendEndJSONObject(ioJSONString, ioLevel, inPretty);
}

void VBagArray::_GetJSONString(VString& ioJSONString, int& ioLevel, bool inPretty, uint32 inOptions) const
{
	AppendBeginJSONArray(ioJSONString, ioLevel, inPretty);
	bool first = true;
	for (const VValueBag* bag : fArray)
	{
		if (bag == nullptr)
			continue;
		if (!first)
			ioJSONString.AppendUniChar(u',');
		first = false;
		bag->_GetJSONString(ioJSONString, ioLevel, inPretty, inOptions);
	}
	AppendEndJSONArray(ioJSONString, ioLevel, inPretty);
}

VError VValueBag::FromJSONString(const VString& inJSONString, uint32 inOptions)
{
	// Only the bag's non-ambiguous-dates option (0x1000) reaches the importer, as 0x200.
	VJSONImporter importer(inJSONString, (inOptions >> 3) & kJSONImportNonAmbiguousDates);
	return importer.JSONObjectToBag(*this);
}

VJSONObject* VValueBag::BuildJSONObject(VError& outError) const
{
	VString text;
	outError = GetJSONString(text, 0);
	if (outError != VE_OK)
		return nullptr;
	VJSONValue value;
	outError = value.ParseFromString(text, true, false);
	if (outError != VE_OK || value.GetType() != kJSONTypeObject)
		return nullptr;
	return value.RetainObject();
}

VError VValueBag::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	VError error = VE_OK;
	VJSONObject* object = BuildJSONObject(error);
	if (object != nullptr)
	{
		outJSONValue.SetObject(object);
		object->Release();
	}
	else
	{
		outJSONValue.SetUndefined();
	}
	return error;
}

VError VValueBag::FromJSONValue(const VJSONValue& inJSONValue)
{
	VString text;
	const VError error = inJSONValue.Stringify(text, kJSONStringifyQuoteStrings);
	if (error != VE_OK)
		return error;
	return FromJSONString(text, 0);
}

// Binary JSON has no reader in this library yet: say so instead of leaving the bag unchanged
// as if it had been read.
VError VValueBag::FromBinaryJSONValue(const VJSONValue&)
{
	return ThrowPlainError(VE_UNIMPLEMENTED);
}

// ---------------------------------------------------------------------------------------------
// Paths

namespace {

// A name of a path as a key; false when its UTF-8 form is longer than a key can hold.
bool AppendPathKey(const UniChar* inUnits, int32 inLength, std::vector<StPackedDictionaryKey>& ioKeys)
{
	VString name;
	name.FromUniString(inUnits, inLength);
	StPackedDictionaryKey key(name);
	if (key.GetKeyLength() == 0 && inLength > 0)
		return false;
	ioKeys.push_back(std::move(key));
	return true;
}

}  // namespace

bool VValueBag::GetKeysFromPath(const VString& inPath, std::vector<StPackedDictionaryKey>& outKeys)
{
	std::vector<StPackedDictionaryKey> keys;
	const UniChar* units = inPath.GetCPointer();
	const int32 length = inPath.GetLength();
	int32 start = 0;
	for (int32 i = 0; i < length; ++i)
	{
		if (units[i] != u'/')
			continue;
		if (!AppendPathKey(units + start, i - start, keys))
			return false;
		start = i + 1;
	}
	if (start < length && !AppendPathKey(units + start, length - start, keys))
		return false;
	outKeys.insert(outKeys.end(), keys.begin(), keys.end());
	return true;
}

bool VValueBag::GetKeysFromUTF8PathNoCopy(const char* inPath, std::vector<StPackedDictionaryKey>& outKeys)
{
	if (inPath == nullptr)
		return true;
	std::vector<StPackedDictionaryKey> keys;
	const char* start = inPath;
	for (const char* p = inPath;; ++p)
	{
		if (*p != '/' && *p != 0)
			continue;
		const size_t length = size_t(p - start);
		// The last name counts only when it has bytes.
		if (*p == '/' || length > 0)
		{
			if (length > StPackedDictionaryKey::kMaxKeyLength)
				return false;
			keys.push_back(StPackedDictionaryKey::Borrow(start, length));
		}
		if (*p == 0)
			break;
		start = p + 1;
	}
	outKeys.insert(outKeys.end(), keys.begin(), keys.end());
	return true;
}

VValueBag* VValueBag::GetUniqueElementByPath(const std::vector<StPackedDictionaryKey>& inKeys) const
{
	const VValueBag* bag = this;
	for (const StPackedDictionaryKey& key : inKeys)
	{
		const VBagArray* array = bag->GetElements(key);
		bag = (array != nullptr) ? array->GetNth(1) : nullptr;
		if (bag == nullptr)
			return nullptr;
	}
	return const_cast<VValueBag*>(bag);
}

VValueBag* VValueBag::GetUniqueElementByPath(const VString& inPath) const
{
	std::vector<StPackedDictionaryKey> keys;
	if (!GetKeysFromPath(inPath, keys))
		return nullptr;
	return GetUniqueElementByPath(keys);
}

VValueBag* VValueBag::GetElementByPathAndCreateIfDontExists(const std::vector<StPackedDictionaryKey>& inKeys)
{
	VValueBag* bag = this;
	for (const StPackedDictionaryKey& key : inKeys)
	{
		const VBagArray* array = bag->GetElements(key);
		if (VValueBag* first = (array != nullptr) ? array->GetNth(1) : nullptr)
		{
			bag = first;
			continue;
		}
		VValueBag* created = new (std::nothrow) VValueBag();
		if (created == nullptr)
			continue;  // stays at the current bag
		const bool attached = bag->ReplaceElement(key, created);
		created->Release();
		if (attached)
			bag = created;
	}
	return bag;
}

bool VValueBag::ReplaceElementByPath(const std::vector<StPackedDictionaryKey>& inKeys, VValueBag* inBag)
{
	if (inKeys.empty())
		return false;
	if (inKeys.size() == 1)
		return ReplaceElement(inKeys.front(), inBag);
	const std::vector<StPackedDictionaryKey> parentKeys(inKeys.begin(), inKeys.end() - 1);
	if (inBag != nullptr)
	{
		VValueBag* parent = GetElementByPathAndCreateIfDontExists(parentKeys);
		return parent != nullptr && parent->ReplaceElement(inKeys.back(), inBag);
	}
	if (VValueBag* parent = GetUniqueElementByPath(parentKeys))
		parent->RemoveElements(inKeys.back());
	return true;
}

VValueBag* VValueBag::RetainUniqueElementWithAttribute(const StPackedDictionaryKey& inElementName,
													   const StPackedDictionaryKey& inAttributeName,
													   const VValueSingle& inValue) const
{
	const VBagArray* array = GetElements(inElementName);
	if (array == nullptr)
		return nullptr;
	std::unique_ptr<VValue> clone;
	try
	{
		clone.reset(inValue.Clone());
	}
	catch (const std::bad_alloc&)
	{
		return nullptr;
	}
	VValueSingle* scratch = (clone != nullptr) ? clone->IsVValueSingle() : nullptr;
	if (scratch == nullptr)
		return nullptr;

	int32 found = 0;
	int32 matches = 0;
	for (int32 n = 1; n <= array->GetCount() && matches < 2; ++n)
	{
		// Cleared first: a child without the attribute, or with an unreadable one, compares as
		// the cleared value, never as the previous child's.
		scratch->Clear();
		if (const VValueBag* child = array->GetNth(n))
			child->GetValue(inAttributeName, *scratch);
		if (scratch->EqualTo(inValue, false))
		{
			++matches;
			found = n;
		}
	}
	return (matches == 1) ? array->RetainNth(found) : nullptr;
}

VValueBag* VValueBag::GetUniqueElementAnyKind(VString& outName) const
{
	if (GetElementNamesCount() == 1)
	{
		const VBagArray* array = GetNthElementName(1, &outName);
		if (array != nullptr && array->GetCount() == 1)
			return array->GetNth(1);
	}
	outName.Clear();
	return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Merging

void VValueBag::_MergeAttributes(const VValueBag& inOther)
{
	const VAttributes& attributes = inOther.fAttributes;
	for (VAttributes::const_iterator slot = attributes.begin(); slot != attributes.end(); ++slot)
	{
		if (const VValueSingle* value = attributes._GetValue(slot))
			fAttributes.SetValue(attributes.GetKey(*slot), *value);
	}
}

bool VValueBag::_AddClones(const StPackedDictionaryKey& inName, const VBagArray& inArray, int32 inCount)
{
	for (int32 n = 1; n <= inCount; ++n)
	{
		const VValueBag* child = inArray.GetNth(n);
		if (child == nullptr)
			continue;
		VValueBag* clone = nullptr;
		try
		{
			clone = child->Clone();
		}
		catch (const std::bad_alloc&)
		{
			return false;
		}
		AddElement(inName, clone);
		clone->Release();
	}
	return true;
}

template <class Merge>
bool VValueBag::_MergeFrom(const VValueBag* inOther, Merge inMerge)
{
	if (inOther == nullptr)
		return true;
	_MergeAttributes(*inOther);
	if (inOther->fElements == nullptr)
		return true;
	// Counts are taken first: merging a bag into itself adds to the very lists being read.
	const int32 names = int32(inOther->fElements->GetCount());
	for (int32 i = 1; i <= names; ++i)
	{
		const VElements::const_iterator slot = inOther->fElements->_FindNth(i, nullptr);
		if (slot->fValue == nullptr)
			continue;
		const StPackedDictionaryKey name = inOther->fElements->GetKey(*slot);
		if (!inMerge(name, *slot->fValue))
			return false;
	}
	return true;
}

bool VValueBag::UnionClone(const VValueBag* inOther)
{
	return _MergeFrom(inOther, [this](const StPackedDictionaryKey& inName, const VBagArray& inTheirs) {
		return _AddClones(inName, inTheirs, inTheirs.GetCount());
	});
}

bool VValueBag::Override(const VValueBag* inOther)
{
	return _MergeFrom(inOther, [this](const StPackedDictionaryKey& inName, const VBagArray& inTheirs) {
		const VBagArray* mine = GetElements(inName);
		if (mine != nullptr && mine->GetCount() == 1 && inTheirs.GetCount() == 1)
			return mine->GetNth(1)->Override(inTheirs.GetNth(1));
		return _AddClones(inName, inTheirs, inTheirs.GetCount());
	});
}

// ---------------------------------------------------------------------------------------------
// Element ordering

namespace {

constexpr int kMaxOrderedNames = 10;

const VValueBag::StBagElementsOrdering* FindOrderingRow(const VValueBag::StBagElementsOrdering* inTable,
														const char* inName, size_t inLength)
{
	for (const VValueBag::StBagElementsOrdering* row = inTable; row->fNames[0] != nullptr; ++row)
	{
		if (row->fNames[0]->Equals(inName, inLength))
			return row;
	}
	return nullptr;
}

// 1 to 10 for a name the row lists, 0 for one it does not.
int PositionInRow(const VValueBag::StBagElementsOrdering* inRow, const char* inName, size_t inLength)
{
	for (int i = 1; i <= kMaxOrderedNames && inRow->fNames[i] != nullptr; ++i)
	{
		if (inRow->fNames[i]->Equals(inName, inLength))
			return i;
	}
	return 0;
}

}  // namespace

void VValueBag::SortElements(const StPackedDictionaryKey& inName, const StBagElementsOrdering* inTable)
{
	if (inTable == nullptr || GetElementNamesCount() == 0)
		return;
	if (const StBagElementsOrdering* row = FindOrderingRow(inTable, inName.GetKey(), inName.GetKeyLength()))
		_SortElements(row, inTable);
}

void VValueBag::_SortElements(const StBagElementsOrdering* inRow, const StBagElementsOrdering* inTable)
{
	if (fElements == nullptr)
		return;
	const size_t count = fElements->GetCount();
	if (count >= 2)
	{
		std::vector<std::pair<int, int>> positions;
		positions.reserve(count);
		bool wrong = false;
		for (size_t i = 0; i < count; ++i)
		{
			const VElements::Slot& slot = *(fElements->begin() + i);
			const int position = PositionInRow(inRow, fElements->GetKeyBytes(slot), fElements->GetKeyLength(slot));
			if (i > 0 && position > 0 && positions.back().second > position)
				wrong = true;
			positions.emplace_back(int(i), position);
		}
		if (wrong)
		{
			std::stable_sort(positions.begin(), positions.end(), PositionComparatorStrict);
			VElements* sorted = new (std::nothrow) VElements();
			if (sorted != nullptr)
			{
				for (const std::pair<int, int>& entry : positions)
				{
					const VElements::Slot& slot = *(fElements->begin() + entry.first);
					if (entry.second > 0)
						sorted->SetValue(*inRow->fNames[entry.second], slot.fValue);
					else
						sorted->SetValue(fElements->GetKey(slot), slot.fValue);
				}
				// A store that could not take every name is dropped: the order stays as it was.
				if (sorted->GetCount() == count)
					std::swap(sorted, fElements);
				delete sorted;
			}
		}
	}

	for (VElements::const_iterator slot = fElements->begin(); slot != fElements->end(); ++slot)
	{
		const VBagArray* array = slot->fValue;
		if (array == nullptr)
			continue;
		const StBagElementsOrdering* row =
			FindOrderingRow(inTable, fElements->GetKeyBytes(*slot), fElements->GetKeyLength(*slot));
		if (row == nullptr)
			continue;
		for (int32 n = 1; n <= array->GetCount(); ++n)
		{
			VValueBag* child = array->GetNth(n);
			if (child != nullptr && child->GetElementNamesCount() > 0)
				child->_SortElements(row, inTable);
		}
	}
}

}  // namespace plim
