/*
 * Implements arrays of strings, decimals, blobs and pictures whose elements are separate heap
 * objects owned by the array. The first three keep one pointer per element in the byte block of
 * the base class, null meaning an empty slot, and share the slot templates below for scanning,
 * cloning, deleting and streaming. Pictures live in a vector instead, with fCount kept equal to
 * its size. Public element indexes start at 1 while slots start at 0, hence the many inIndex - 1.
 * Storing a value copies it, and copying an array clones its elements, so no two arrays own the
 * same object.
 */
#include "VArrayString.h"

#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

#include "VError.h"
#include "VStream.h"
#include "VString.h"
// The decimal and blob arrays are built with the decimal and blob values.
#include "VFloat.h"
#include "VBlob.h"

namespace plim {

namespace {

// These tags are part of the stream form: WriteTaggedSlots and ReadTaggedSlots must be given the
// same one, and changing a value makes data already written unreadable.
constexpr int32 kTagStringSlots = 2;
constexpr int32 kTagFloat = int32(FourCC("FLOA"));
constexpr int32 kTagNull = int32(FourCC("NULL"));

// The pointer held by a slot of the block (0-based), null for an empty slot.
template <class E>
E* ReadSlot(const uint8* inData, int inPos)
{
	// Copied bytewise because the block is plain uint8 storage. The position is not checked here;
	// callers make sure it lies within the array.
	E* element = nullptr;
	std::memcpy(&element, inData + size_t(inPos) * sizeof(E*), sizeof(E*));
	return element;
}

template <class E>
void WriteSlot(uint8* ioData, int inPos, E* inElement)
{
	std::memcpy(ioData + size_t(inPos) * sizeof(E*), &inElement, sizeof(E*));
}

template <class E>
void SwapSlots(uint8* ioData, int inA, int inB)
{
	// Only the pointers change places. No element is copied or destroyed, so ownership is
	// unaffected.
	E* a = ReadSlot<E>(ioData, inA);
	WriteSlot<E>(ioData, inA, ReadSlot<E>(ioData, inB));
	WriteSlot<E>(ioData, inB, a);
}

// Deletes the present elements of the 0-based range and empties their slots.
template <class E>
void DeleteSlots(uint8* ioData, int inCount, int inFirst, int inNumber)
{
	// A range that does not fit is refused whole, not clipped. The sum is taken in 64 bits so that
	// a large first position and number cannot wrap and pass the test.
	if (inFirst < 0 || inNumber < 0 || ioData == nullptr || int64(inFirst) + inNumber > inCount)
		return;
	for (int pos = inFirst; pos < inFirst + inNumber; ++pos)
	{
		delete ReadSlot<E>(ioData, pos);
		// Leaving the old pointer would make a later deletion of the same slot destroy the element
		// twice; deleting null does nothing.
		WriteSlot<E>(ioData, pos, static_cast<E*>(nullptr));
	}
}

// After a byte copy: every present pointer is replaced by a clone of its element.
template <class E>
void CloneSlots(uint8* ioData, int inCount)
{
	if (ioData == nullptr)
		return;
	// Until this loop has run, the block holds the source array's own pointers, and both arrays
	// would delete them. The old pointer is overwritten without a delete because it still belongs
	// to the source.
	for (int pos = 0; pos < inCount; ++pos)
		if (E* element = ReadSlot<E>(ioData, pos))
			WriteSlot<E>(ioData, pos, static_cast<E*>(element->Clone()));
}

// Whether the sign of a comparison of element with value satisfies the method.
bool SignMatches(CompareResult inResult, CompareMethod inMethod)
{
	// An uncomparable result satisfies none of the methods, not even the ones that include
	// equality.
	switch (inMethod)
	{
		case kCompareEqual:
			return inResult == CompareResult_Equal;
		case kCompareLess:
			return inResult == CompareResult_Smaller;
		case kCompareLessOrEqual:
			return inResult == CompareResult_Smaller || inResult == CompareResult_Equal;
		case kCompareGreater:
			return inResult == CompareResult_Bigger;
		case kCompareGreaterOrEqual:
			return inResult == CompareResult_Bigger || inResult == CompareResult_Equal;
	}
	return false;
}

// The scan of every typed Find over owned elements; empty slots never match.
template <class E, class Matcher>
int ScanSlots(int inCount, const uint8* inData, int inStart, uint8 inForward, CompareMethod inMethod,
			  Matcher inMatches)
{
	// Positions are 1-based and the start itself is searched. A start outside 1..count finds
	// nothing.
	if (inCount == 0 || inStart > inCount || inStart < 1 || inData == nullptr)
		return -1;
	// An unknown method matches at once: the start position comes back without a look at its slot.
	if (!IsKnownCompareMethod(inMethod))
		return inStart;
	// Going backward from 3, slots 2, 1 and 0 are tried, and a hit is reported as 3, 2 or 1.
	const int step = inForward ? 1 : -1;
	for (int pos = inStart - 1; pos >= 0 && pos < inCount; pos += step)
	{
		const E* element = ReadSlot<E>(inData, pos);
		if (element != nullptr && inMatches(*element))
			return pos + 1;
	}
	return -1;
}

// The stream body of a tagged owned array: each present element as inTag and its own form, each
// empty slot as the null tag.
template <class E>
void WriteTaggedSlots(VStream* ioStream, const uint8* inData, int inCount, int32 inTag)
{
	// The error state is tested before each slot, so writing stops at the first failure; the
	// callers then return that error.
	for (int pos = 0; pos < inCount && ioStream->GetLastError() == VE_OK; ++pos)
	{
		if (const E* element = inData != nullptr ? ReadSlot<E>(inData, pos) : nullptr)
		{
			ioStream->Put<int32>(inTag);
			element->WriteToStream(ioStream, 0);
		}
		else
			ioStream->Put<int32>(kTagNull);
	}
}

// Reads what WriteTaggedSlots wrote into the slots of a block already sized for inCount: a slot
// tagged inTag gets (or reuses) an element, any other tag empties the slot.
template <class E>
void ReadTaggedSlots(VStream* ioStream, uint8* ioData, int inCount, int32 inTag)
{
	for (int pos = 0; pos < inCount && ioStream->GetLastError() == VE_OK; ++pos)
	{
		int32 tag = 0;
		// GetLongs takes the wanted number and gives back the number read. Anything but 1 means
		// that there is no whole tag, so the remaining slots keep what they hold.
		int32 read = 1;
		ioStream->GetLongs(&tag, &read);
		if (read != 1)
			break;
		E* element = ioData != nullptr ? ReadSlot<E>(ioData, pos) : nullptr;
		if (tag == inTag)
		{
			if (element == nullptr)
			{
				element = new E();
				WriteSlot<E>(ioData, pos, element);
			}
			// An element that is already there is overwritten in place, so only empty slots need
			// an allocation.
			element->ReadFromStream(ioStream, 0);
		}
		else if (element != nullptr)
		{
			// Only the tag is consumed for such a slot. That suits the null tag, which has nothing
			// after it.
			delete element;
			WriteSlot<E>(ioData, pos, static_cast<E*>(nullptr));
		}
	}
}

// The binary search of an array sorted ascending; an empty slot compares as a default element.
// inCompare gives the searched value against an element.
template <class E, class Compare>
int QuickFindSlots(int inCount, const uint8* inData, Compare inCompare)
{
	if (inData == nullptr)
		return -1;
	const E empty;
	int lo = 0;
	int hi = inCount - 1;
	while (lo <= hi)
	{
		// Searching for the fourth of five elements tries slot 2, moves lo to 3, tries slot 3 and
		// returns 4. Among equal elements the one met first by halving is returned, which need not
		// be the one with the lowest position.
		int mid = (lo + hi) >> 1;
		const E* element = ReadSlot<E>(inData, mid);
		CompareResult result = inCompare(element != nullptr ? *element : empty);
		if (result == CompareResult_Equal)
			return mid + 1;
		// The result is the searched value against the element, the reverse of what SignMatches
		// expects. Turning the comparison round would send the search into the wrong half.
		if (result == CompareResult_Smaller)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VArrayOwned

template <class E>
VArrayOwned<E>::VArrayOwned(int inCount) : VArrayValue(sizeof(E*))
{
	// New slots have to read as null, since lookups and the destructor take any other content for
	// a live element.
	_AllocateElements(inCount);
}

template <class E>
VArrayOwned<E>::~VArrayOwned()
{
	// The elements must go here, while their class is still known: the base works on slots of
	// bytes and cannot destroy what they point to.
	DeleteElements(0, fCount);
}

template <class E>
E* VArrayOwned<E>::_GetElement(int inPos) const
{
	// Takes a 0-based slot and tests only for a missing block, so callers check the range first,
	// mostly through ValidIndex.
	return fDataPtr != nullptr ? ReadSlot<E>(fDataPtr, inPos) : nullptr;
}

template <class E>
void VArrayOwned<E>::_SetElement(int inPos, E* inElement)
{
	// Overwrites the slot without deleting what it held and takes ownership of the new element. It
	// also needs an existing block, which _GetElement does not.
	WriteSlot<E>(fDataPtr, inPos, inElement);
}

template <class E>
void VArrayOwned<E>::DeleteElements(int inFirst, int inNumber)
{
	// inFirst is a 0-based slot here. The slots are emptied but stay in the array, so fCount does
	// not change.
	uint8* data = LockAndGetData();
	DeleteSlots<E>(data, fCount, inFirst, inNumber);
	UnlockData();
}

template <class E>
bool VArrayOwned<E>::Copy(const VArrayValue& inOther)
{
	// Cloning an array onto itself would replace each pointer without deleting the old element, so
	// this case ends early.
	if (this == &inOther)
		return true;
	if (!VArrayValue::Copy(inOther))
		return false;
	CloneSlots<E>(fDataPtr, fCount);
	return true;
}

template <class E>
void VArrayOwned<E>::_SwapElements(uint8* ioData, int inA, int inB)
{
	SwapSlots<E>(ioData, inA, inB);
}

// The template bodies are visible only here, so each element class has to be instantiated here; an
// array of another class needs its own line.
template class VArrayOwned<VString>;
template class VArrayOwned<VFloat>;
template class VArrayOwned<VValueSingle>;

// ---------------------------------------------------------------------------------------------
// VArrayString

VArrayString::VArrayString(int inCount) : VArrayOwned<VString>(inCount) {}

VArrayString::VArrayString(const VArrayString& inOther) : VArrayOwned<VString>(inOther)
{
	// The elements are cloned by this call, which gives the new array objects of its own.
	Copy(inOther);
}

void VArrayString::FromString(const VString& inValue, int inIndex)
{
	if (!ValidIndex(inIndex) || fDataPtr == nullptr)
		return;
	// A present element just takes the new text; an empty slot receives a clone, which the array
	// then owns. An index outside the array changes nothing.
	if (VString* element = _GetElement(inIndex - 1))
		element->FromString(inValue);
	else
		_SetElement(inIndex - 1, static_cast<VString*>(inValue.Clone()));
}

void VArrayString::GetString(VString& outValue, int inIndex) const
{
	// An invalid index and an empty slot look the same to the caller: both clear the output.
	const VString* element = ValidIndex(inIndex) ? _GetElement(inIndex - 1) : nullptr;
	if (element != nullptr)
		outValue.FromString(*element);
	else
		outValue.Clear();
}

void VArrayString::GetValue(VValueSingle& outValue, int inIndex) const
{
	const VString* element = ValidIndex(inIndex) ? _GetElement(inIndex - 1) : nullptr;
	if (element != nullptr)
		outValue.FromString(*element);
	else
		outValue.Clear();
}

void VArrayString::FromValue(const VValueSingle& inValue, int inIndex)
{
	// Any kind of value is first turned into text, and FromString then applies the same index and
	// slot rules.
	VString text;
	text.FromValue(inValue);
	FromString(text, inIndex);
}

VValueSingle* VArrayString::CloneValue(int inIndex) const
{
	return _CloneElementAs<VString>(inIndex);
}

CompareResult VArrayString::CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const
{
	// An index outside the array answers Smaller, whereas an empty slot is compared as an empty
	// string, so it equals an empty text.
	if (!ValidIndex(inIndex))
		return CompareResult_Smaller;
	VString text;
	inValue.GetString(text);
	if (const VString* element = _GetElement(inIndex - 1))
		return element->CompareTo(text, inDiacritical);
	return VString().CompareTo(text, inDiacritical);
}

int VArrayString::Find(const VString& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return ScanSlots<VString>(fCount, fDataPtr, inStart, inForward, inMethod, [&](const VString& inElement) {
		// Equality has its own string test; only the ordering methods need a full comparison
		// turned into a yes or no.
		if (inMethod == kCompareEqual)
			return inElement.EqualToString(inValue, false);
		return SignMatches(inElement.CompareToString(inValue, false), inMethod);
	});
}

int VArrayString::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	VString text;
	inValue.GetString(text);
	return Find(text, inStart, inForward, inMethod);
}

int VArrayString::QuickFind(const VString& inValue) const
{
	// Usable only on an array in ascending order. Empty slots are compared as empty strings.
	return QuickFindSlots<VString>(fCount, fDataPtr,
								  [&](const VString& inElement) { return inValue.CompareTo(inElement, false); });
}

void VArrayString::SwapElements(uint8* inData, int inA, int inB)
{
	_SwapElements(inData, inA, inB);
}

int VArrayString::CompareElements(uint8* inData, int inA, int inB)
{
	const VString* a = ReadSlot<VString>(inData, inA);
	const VString* b = ReadSlot<VString>(inData, inB);
	if (a != nullptr && b != nullptr)
		return a->CompareToString(*b, true);
	// Empty slots sort before present strings, even before a present empty string, and are equal
	// to each other.
	if (a == nullptr && b == nullptr)
		return 0;
	return a == nullptr ? -1 : 1;
}

VError VArrayString::WriteToStream(VStream* ioStream, int32 inParam) const
{
	_WriteHeader(ioStream, inParam);
	WriteTaggedSlots<VString>(ioStream, fDataPtr, fCount, kTagStringSlots);
	return ioStream->GetLastError();
}

VError VArrayString::ReadFromStream(VStream* ioStream, int32)
{
	VError result = VE_OK;
	// Every slot takes at least its four-byte tag.
	if (!_ReadHeader(ioStream, sizeof(int32), result))
		return result;
	ReadTaggedSlots<VString>(ioStream, fDataPtr, fCount, kTagStringSlots);
	return ioStream->GetLastError();
}

// ---------------------------------------------------------------------------------------------
// VArrayFloat

VArrayFloat::VArrayFloat(int inCount) : VArrayOwned<VFloat>(inCount) {}

VArrayFloat::VArrayFloat(const VArrayFloat& inOther) : VArrayOwned<VFloat>(inOther)
{
	Copy(inOther);
}

void VArrayFloat::FromFloat(const VFloat& inValue, int inIndex)
{
	if (!ValidIndex(inIndex) || fDataPtr == nullptr)
		return;
	// GetFloat writes into its argument, so this line stores inValue in the existing element, not
	// the other way round.
	if (VFloat* element = _GetElement(inIndex - 1))
		inValue.GetFloat(*element);
	else
		_SetElement(inIndex - 1, static_cast<VFloat*>(inValue.Clone()));
}

void VArrayFloat::GetFloat(VFloat& outValue, int inIndex) const
{
	const VFloat* element = ValidIndex(inIndex) ? _GetElement(inIndex - 1) : nullptr;
	if (element != nullptr)
		outValue.FromFloat(*element);
	else
		outValue.Clear();
}

void VArrayFloat::GetValue(VValueSingle& outValue, int inIndex) const
{
	const VFloat* element = ValidIndex(inIndex) ? _GetElement(inIndex - 1) : nullptr;
	if (element != nullptr)
		outValue.FromFloat(*element);
	else
		outValue.Clear();
}

void VArrayFloat::FromValue(const VValueSingle& inValue, int inIndex)
{
	VFloat number;
	number.FromValue(inValue);
	FromFloat(number, inIndex);
}

VValueSingle* VArrayFloat::CloneValue(int inIndex) const
{
	return _CloneElementAs<VFloat>(inIndex);
}

CompareResult VArrayFloat::CompareTo(const VValueSingle& inValue, uint8, int inIndex) const
{
	VFloat number;
	// GetFloat clears the number for an invalid index as well as for an empty slot, so both
	// compare as a cleared value. A string array answers Smaller for the invalid index instead.
	GetFloat(number, inIndex);
	return number.CompareTo(inValue, false);
}

int VArrayFloat::Find(const VFloat& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	return ScanSlots<VFloat>(fCount, fDataPtr, inStart, inForward, inMethod, [&](const VFloat& inElement) {
		// Uses the operators of VFloat directly in place of SignMatches. The false after the
		// switch only completes the function, since ScanSlots deals with unknown methods before
		// calling it.
		switch (inMethod)
		{
			case kCompareEqual:
				return inElement == inValue;
			case kCompareLess:
				return inElement < inValue;
			case kCompareLessOrEqual:
				return inElement <= inValue;
			case kCompareGreater:
				return inElement > inValue;
			case kCompareGreaterOrEqual:
				return inElement >= inValue;
		}
		return false;
	});
}

int VArrayFloat::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	VFloat number;
	inValue.GetFloat(number);
	return Find(number, inStart, inForward, inMethod);
}

int VArrayFloat::QuickFind(const VFloat& inValue) const
{
	return QuickFindSlots<VFloat>(fCount, fDataPtr,
								  [&](const VFloat& inElement) { return inValue.CompareToSameKind(&inElement, false); });
}

void VArrayFloat::SwapElements(uint8* inData, int inA, int inB)
{
	_SwapElements(inData, inA, inB);
}

int VArrayFloat::CompareElements(uint8* inData, int inA, int inB)
{
	const VFloat* a = ReadSlot<VFloat>(inData, inA);
	const VFloat* b = ReadSlot<VFloat>(inData, inB);
	if (a == nullptr && b == nullptr)
		return 0;
	// An empty slot sorts as a default number. QuickFindSlots treats it the same way and both use
	// CompareToSameKind, so the order made here is the one the binary search expects.
	const VFloat empty;
	return (a != nullptr ? a : &empty)->CompareToSameKind(b != nullptr ? b : &empty, false);
}

VError VArrayFloat::WriteToStream(VStream* ioStream, int32 inParam) const
{
	_WriteHeader(ioStream, inParam);
	WriteTaggedSlots<VFloat>(ioStream, fDataPtr, fCount, kTagFloat);
	return ioStream->GetLastError();
}

VError VArrayFloat::ReadFromStream(VStream* ioStream, int32)
{
	VError result = VE_OK;
	// On false, result already holds what to return and the slots must not be read.
	if (!_ReadHeader(ioStream, sizeof(int32), result))
		return result;
	ReadTaggedSlots<VFloat>(ioStream, fDataPtr, fCount, kTagFloat);
	return ioStream->GetLastError();
}

// ---------------------------------------------------------------------------------------------
// VArrayBlob

VArrayBlob::VArrayBlob(int inCount) : VArrayOwned<VValueSingle>(inCount) {}

VArrayBlob::VArrayBlob(const VArrayBlob& inOther) : VArrayOwned<VValueSingle>(inOther)
{
	Copy(inOther);
}

namespace {

// The bytes of a blob value (empty for any other value).
std::vector<uint8> BlobBytes(const VValueSingle& inValue)
{
	std::vector<uint8> bytes;
	if (const VBlob* blob = dynamic_cast<const VBlob*>(&inValue))
	{
		bytes.resize(size_t(blob->GetSize()));
		size_t read = 0;
		// When the read fails, only the bytes that really arrived are kept, so a partly readable
		// blob is searched by its beginning.
		if (!bytes.empty() && blob->GetData(bytes.data(), bytes.size(), 0, &read) != VE_OK)
			bytes.resize(read);
	}
	return bytes;
}

}  // namespace

void VArrayBlob::GetValue(VValueSingle& outValue, int inIndex) const
{
	if (!ValidIndex(inIndex))
	{
		outValue.Clear();
		return;
	}
	outValue.FromValueSameKind(_GetElement(inIndex - 1));
}

void VArrayBlob::FromValue(const VValueSingle& inValue, int inIndex)
{
	if (!ValidIndex(inIndex) || fDataPtr == nullptr)
		return;
	// Only blobs are taken, and each is copied into a blob of the array's own class: any other
	// value would be written in its own stream form, which the reader takes for a blob.
	const VBlob* source = dynamic_cast<const VBlob*>(&inValue);
	if (source == nullptr)
		return;
	std::vector<uint8> bytes;
	try
	{
		// The bytes are taken before the slot is touched. A failed allocation leaves the old
		// element as it was, and a source that is the element itself does no harm.
		bytes = BlobBytes(*source);
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_MEMORY_FULL);
		return;
	}
	VBlob* element = dynamic_cast<VBlob*>(_GetElement(inIndex - 1));
	if (element == nullptr)
	{
		element = new (std::nothrow) VBlobWithPtr();
		if (element == nullptr)
		{
			_ThrowError(VE_MEMORY_FULL);
			return;
		}
		_SetElement(inIndex - 1, element);
	}
	// The null mark follows the data only if the blob accepted it; after a failure the source's
	// mark is not applied.
	if (element->FromData(bytes.data(), bytes.size()) == VE_OK)
		element->SetNull(source->IsNull());
}

VValueSingle* VArrayBlob::CloneValue(int inIndex) const
{
	return _CloneElementAs<VBlobWithPtr>(inIndex);
}

CompareResult VArrayBlob::CompareTo(const VValueSingle& inValue, uint8, int inIndex) const
{
	if (!ValidIndex(inIndex))
		return CompareResult_Smaller;
	// Both branches compare the element with the value, in that order; an empty slot is
	// represented by a temporary empty blob.
	if (const VValueSingle* element = _GetElement(inIndex - 1))
		return element->CompareToSameKind(&inValue, false);
	return VBlobWithPtr().CompareToSameKind(&inValue, false);
}


// Blobs have no order of their own (they compare as equal or uncomparable), so the search
// orders them by their bytes: lexicographically, a shorter prefix first.
int VArrayBlob::Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const
{
	VBlobWithPtr blob;
	blob.FromValueSameKind(&inValue);
	const std::vector<uint8> searched = BlobBytes(blob);
	return ScanSlots<VValueSingle>(fCount, fDataPtr, inStart, inForward, inMethod,
								   [&](const VValueSingle& inElement) {
									   const std::vector<uint8> bytes = BlobBytes(inElement);
									   // The bytes 1, 2 come before 1, 2, 0, which come before 1,
									   // 3. Empty slots never get this far, so searching for an
									   // empty blob finds only present blobs without bytes.
									   CompareResult result = bytes == searched ? CompareResult_Equal
															  : bytes < searched ? CompareResult_Smaller
																				 : CompareResult_Bigger;
									   return SignMatches(result, inMethod);
								   });
}

void VArrayBlob::SwapElements(uint8* inData, int inA, int inB)
{
	_SwapElements(inData, inA, inB);
}

int VArrayBlob::CompareElements(uint8* inData, int inA, int inB)
{
	const VValueSingle* a = ReadSlot<VValueSingle>(inData, inA);
	const VValueSingle* b = ReadSlot<VValueSingle>(inData, inB);
	if (a != nullptr && b != nullptr)
		return a->CompareToSameKind(b, false);
	if (a == nullptr && b == nullptr)
		return 0;
	return a == nullptr ? -1 : 1;
}

VError VArrayBlob::WriteToStream(VStream* ioStream, int32 inParam) const
{
	// A blob its length cannot carry refuses the whole array, before the header.
	for (int pos = 0; pos < fCount; ++pos)
	{
		const VBlob* element = dynamic_cast<const VBlob*>(_GetElement(pos));
		if (element != nullptr && !element->FitsForms())
			return ioStream->RefuseValue(VE_INVALID_PARAMETER);
	}
	_WriteHeader(ioStream, inParam);
	// Blob entries carry no tag, so an empty slot is written as an empty blob. Reading it back
	// gives a present blob, not an empty slot as with strings and decimals.
	const VBlobWithPtr empty;
	for (int pos = 0; pos < fCount && ioStream->GetLastError() == VE_OK; ++pos)
	{
		const VValueSingle* element = _GetElement(pos);
		(element != nullptr ? element : static_cast<const VValueSingle*>(&empty))->WriteToStream(ioStream, 0);
	}
	return ioStream->GetLastError();
}

VError VArrayBlob::ReadFromStream(VStream* ioStream, int32)
{
	VError result = VE_OK;
	if (!_ReadHeader(ioStream, sizeof(int32), result))
		return result;
	// Each slot must end up with an element, because each entry in the stream is a blob. Blobs
	// already present are reused.
	for (int pos = 0; pos < fCount && ioStream->GetLastError() == VE_OK; ++pos)
	{
		VValueSingle* element = _GetElement(pos);
		if (element == nullptr)
		{
			element = new VBlobWithPtr();
			_SetElement(pos, element);
		}
		element->ReadFromStream(ioStream, 0);
	}
	return ioStream->GetLastError();
}

// ---------------------------------------------------------------------------------------------
// VArrayImage

VArrayImage::VArrayImage(int inCount) : VArrayValue(0)
{
	// The element size of 0 passed to the base goes with keeping the pictures in fElements. Each
	// change of that vector has to be matched in fCount, on which the index checks depend.
	if (inCount > 0)
	{
		fElements.assign(size_t(inCount), nullptr);
		fCount = inCount;
	}
}

VArrayImage::~VArrayImage()
{
	for (VValueSingle* element : fElements)
		delete element;
}

bool VArrayImage::SetCount(int inCount)
{
	int count = inCount > 0 ? inCount : 0;
	// The vector holds raw pointers, so shrinking it would free nothing. Going from 5 to 3 deletes
	// slots 3 and 4 first; growing adds empty slots.
	for (size_t pos = size_t(count); pos < fElements.size(); ++pos)
		delete fElements[pos];
	fElements.resize(size_t(count), nullptr);
	fCount = count;
	return true;
}

bool VArrayImage::Copy(const VArrayValue& inOther)
{
	// Only an array of exactly the same class is accepted. The test comes before anything is
	// deleted, so a refused copy leaves this array intact.
	const VArrayImage* other = dynamic_cast<const VArrayImage*>(&inOther);
	if (other == nullptr || typeid(*other) != typeid(*this))
		return false;
	if (other == this)
		return true;
	DeleteAllElements();
	fElements.reserve(other->fElements.size());
	for (const VValueSingle* element : other->fElements)
	{
		VValue* clone = element != nullptr ? element->Clone() : nullptr;
		// A clone that is not a single value cannot be stored: it is deleted and its slot stays
		// empty, which keeps the later positions aligned with the source.
		VValueSingle* single = clone != nullptr ? clone->IsVValueSingle() : nullptr;
		if (clone != nullptr && single == nullptr)
			delete clone;
		fElements.push_back(single);
	}
	fCount = int(fElements.size());
	return true;
}

int VArrayImage::Find(const VValueSingle&, int, uint8, CompareMethod) const
{
	// Pictures are not searched. The 0 is not a valid position, but it also differs from the -1
	// that the other arrays return for no match.
	return 0;
}

void VArrayImage::FromValue(const VValueSingle& inValue, int inIndex)
{
	if (!ValidIndex(inIndex))
		return;
	// Cloned before the old element is deleted, so passing in the element that is already stored
	// at this index works.
	VValue* clone = inValue.Clone();
	VValueSingle* single = clone != nullptr ? clone->IsVValueSingle() : nullptr;
	if (clone != nullptr && single == nullptr)
		delete clone;
	delete fElements[size_t(inIndex - 1)];
	fElements[size_t(inIndex - 1)] = single;
}

void VArrayImage::GetValue(VValueSingle& outValue, int inIndex) const
{
	if (!ValidIndex(inIndex))
		return;
	// Only the null and dirty marks are handed over, not the picture itself. An empty slot or
	// invalid index leaves outValue unchanged, where the other arrays clear it; CloneValue gives
	// the whole element.
	if (const VValueSingle* element = fElements[size_t(inIndex - 1)])
	{
		outValue.SetNull(element->IsNull());
		outValue.SetDirty(element->IsDirty());
	}
}

VValueSingle* VArrayImage::CloneValue(int inIndex) const
{
	if (!ValidIndex(inIndex) || fElements[size_t(inIndex - 1)] == nullptr)
		return nullptr;
	// The clone belongs to the caller, and the array keeps its own element.
	VValue* clone = fElements[size_t(inIndex - 1)]->Clone();
	VValueSingle* single = clone != nullptr ? clone->IsVValueSingle() : nullptr;
	if (clone != nullptr && single == nullptr)
		delete clone;
	return single;
}

void VArrayImage::DeleteElements(int inFirst, int inNumber)
{
	// inFirst is 1-based here, unlike the 0-based slot in VArrayOwned. A range running past the
	// end is clipped: from 4 for 10 elements in an array of 5 empties positions 4 and 5.
	if (fCount == 0 || inNumber <= 0 || inFirst < 1)
		return;
	for (int index = inFirst; int64(index) < int64(inFirst) + inNumber && index <= fCount; ++index)
	{
		delete fElements[size_t(index - 1)];
		fElements[size_t(index - 1)] = nullptr;
	}
}

void VArrayImage::DeleteAllElements()
{
	// Must come before fCount is reset, because DeleteElements does nothing once the count is 0.
	DeleteElements(1, fCount);
	fCount = 0;
	fElements.clear();
}

void VArrayImage::SwapElements(uint8*, int, int) {}

int VArrayImage::CompareElements(uint8*, int, int)
{
	// No pair of pictures is ordered and SwapElements moves nothing, so the two together leave the
	// array as it stands.
	return CompareResult_Uncomparable;
}

VError VArrayImage::WriteToStream(VStream* ioStream, int32) const
{
	// Only a bare count precedes the entries, not the header of the other arrays. An empty slot
	// takes 8 zero bytes, which the reader passes to a new element like any other entry.
	ioStream->Put<int32>(fCount);
	static const uint8 kEmptyEntry[8] = {};
	for (int pos = 0; pos < fCount && ioStream->GetLastError() == VE_OK; ++pos)
	{
		if (const VValueSingle* element = fElements[size_t(pos)])
			element->WriteToStream(ioStream, 0);
		else
			ioStream->PutData(kEmptyEntry, sizeof(kEmptyEntry));
	}
	return ioStream->GetLastError();
}

VError VArrayImage::ReadFromStream(VStream* ioStream, int32)
{
	// Emptied before anything is read, so no old picture survives a failed or empty read.
	DeleteAllElements();
	int32 count = 0;
	int32 read = 1;
	ioStream->GetLongs(&count, &read);
	if (read != 1 || count <= 0)
		return ioStream->GetLastError();
	// Without a picture descriptor no element can be made, nor skipped (its form has no
	// length): the array stays empty.
	const VValueInfo* info = VValue::ValueInfoFromValueKind(ValueKind_Image);
	if (info == nullptr)
		return ioStream->GetLastError();
	// Elements are added one by one and nothing is reserved from the count, so an excessive count
	// in a short stream ends when the bytes run out.
	for (int32 n = 0; n < count && ioStream->GetLastError() == VE_OK && ioStream->GetRemainingSize() > 0; ++n)
	{
		VValue* value = info->Generate();
		VValueSingle* single = value != nullptr ? value->IsVValueSingle() : nullptr;
		if (single == nullptr)
		{
			// Nothing tells how long the entry is, so reading cannot go on behind it. The elements
			// read so far are kept.
			delete value;
			break;
		}
		single->ReadFromStream(ioStream, 0);
		fElements.push_back(single);
		// Updated with each element, so the count is right even if the next read fails and ends
		// the loop.
		fCount = int(fElements.size());
	}
	return ioStream->GetLastError();
}

}  // namespace plim
