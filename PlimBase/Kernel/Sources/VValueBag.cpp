#include "VValueBag.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VError.h"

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
	if (inBag == nullptr)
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
	if (inBag == nullptr)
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

VValueBag::~VValueBag()
{
	delete fElements;
	fElements = nullptr;
}

VValueBag* VValueBag::Clone() const { return new VValueBag(*this); }

void VValueBag::Destroy()
{
	fAttributes.Clear();
	delete fElements;
	fElements = nullptr;
}

const VValueInfo* VValueBag::GetValueInfo() const { return &sInfo; }

// ---------------------------------------------------------------------------------------------
// Forms written by other layers

VError VValueBag::FromJSONString(const VString& inJSONString, uint32 inOptions)
{
	return VValue::FromJSONString(inJSONString, inOptions);
}

VError VValueBag::GetJSONString(VString& outJSONString, uint32 inOptions) const
{
	return VValue::GetJSONString(outJSONString, inOptions);
}

VError VValueBag::FromJSONValue(const VJSONValue& inJSONValue) { return VValue::FromJSONValue(inJSONValue); }

VError VValueBag::GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions) const
{
	return VValue::GetJSONValue(outJSONValue, inOptions);
}

VError VValueBag::ReadFromStream(VStream*, int32)
{
	// Reading nothing and reporting the stream's state would pass for an empty bag.
	_ThrowError(VE_UNIMPLEMENTED);
	return VE_UNIMPLEMENTED;
}

VError VValueBag::WriteToStream(VStream*, int32) const
{
	_ThrowError(VE_UNIMPLEMENTED);
	return VE_UNIMPLEMENTED;
}

VError VValueBag::AddElement(const IBaggable*)
{
	_ThrowError(VE_UNIMPLEMENTED);
	return VE_UNIMPLEMENTED;
}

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

}  // namespace plim
