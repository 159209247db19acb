/*
 * Holds a 16-byte identifier, its null flag and an optional cached text, and keeps the three in
 * step. The setters write the bytes first, then settle the flag, and refresh the cached text last,
 * because that refresh reads both. Text that supplies too few hexadecimal digits is stored as raw
 * characters instead. Comparisons look at the bytes alone, and the pointer and stream forms carry
 * the bytes without the flag.
 */
#include "VUUID.h"

#include <cstring>

#include "VJSONValue.h"
#include "VStream.h"
#include "VString.h"
#include "VStringPrivate.h"
#include "XMacUUID.h"

namespace plim {

// The descriptor first: the null UUID after it.
const VUUID_info VUUID::sInfo;
const VUUID VUUID::sNullUUID;

namespace {

// Both pointers must give 16 readable bytes. Bytes compare as unsigned values from the first on,
// so a leading 0x7F sorts before 0x80.
CompareResult CompareBytes(const void* inA, const void* inB)
{
	const int order = std::memcmp(inA, inB, 16);
	// memcmp promises only the sign of its result, so the sign is mapped to the enum instead of
	// being cast.
	return order < 0 ? CompareResult_Smaller : (order > 0 ? CompareResult_Bigger : CompareResult_Equal);
}

}  // namespace

// Construction

VUUID::VUUID() : VValueSingle(true), fCachedString(nullptr)
{
	std::memset(fData.fBytes, 0, sizeof(fData.fBytes));
}

VUUID::VUUID(bool inGenerate) : VValueSingle(!inGenerate), fCachedString(nullptr)
{
	std::memset(fData.fBytes, 0, sizeof(fData.fBytes));
	if (inGenerate)
		XMacUUID::Generate(&fData);
}

VUUID::VUUID(const VUUIDBuffer& inBuffer) : fCachedString(nullptr)
{
	fData = inBuffer;
	_NullFromBytes();
}

VUUID::VUUID(const char* inCString) : VValueSingle(true), fCachedString(nullptr)
{
	// FromBuffer leaves the bytes alone for lengths it does not take, so they need a value first:
	// a 20-character text ends as a zero, null UUID.
	std::memset(fData.fBytes, 0, sizeof(fData.fBytes));
	FromBuffer(inCString);
}

VUUID::VUUID(const VUUID& inOther) : VValueSingle(inOther), fData(inOther.fData), fCachedString(nullptr) {}

VUUID& VUUID::operator=(const VUUID& inOther)
{
	if (this != &inOther)
	{
		fData = inOther.fData;
		VValueSingle::operator=(inOther);
		// Runs after the base assignment because it reads the null flag. The target keeps its own
		// cached string object and only rewrites its content.
		_UpdateCachedString();
	}
	return *this;
}

VUUID::~VUUID()
{
	delete fCachedString;
}

// Helpers

bool VUUID::_IsZero() const
{
	for (uint8 byte : fData.fBytes)
		if (byte != 0)
			return false;
	return true;
}

void VUUID::_NullFromBytes()
{
	// The flag alone: the zero bytes are already in place when it becomes set.
	if (_IsZero())
		fFlags = uint8(fFlags | kFlagNull);
	else
		fFlags = uint8(fFlags & ~kFlagNull);
}

// Does nothing until a text has been asked for. It is const because const readers create the text
// through the mutable pointer.
void VUUID::_UpdateCachedString() const
{
	if (fCachedString == nullptr)
		return;
	GetString(*fCachedString);
	fCachedString->SetNull(IsNull());
}

// Going null wipes the bytes, so a null UUID compares and prints as zero; leaving null keeps the
// bytes as they are.
void VUUID::DoNullChanged()
{
	if (IsNull())
		std::memset(fData.fBytes, 0, sizeof(fData.fBytes));
	_UpdateCachedString();
}

// Setting

void VUUID::FromBuffer(const VUUIDBuffer& inBuffer)
{
	fData = inBuffer;
	_NullFromBytes();
	SetDirty(true);
	_UpdateCachedString();
}

void VUUID::FromBuffer(const char* inCString)
{
	// A null pointer counts as an empty text and gives the null UUID.
	const size_t length = inCString == nullptr ? 0 : std::strlen(inCString);
	if (length <= 16)
	{
		std::memset(fData.fBytes, 0, sizeof(fData.fBytes));
		if (length > 0)
			std::memcpy(fData.fBytes, inCString, length);
	}
	else if (length == 32)
	{
		for (size_t i = 0; i < 16; ++i)
		{
			// The cast to uint8 keeps characters above 0x7F from being sign-extended into large
			// code units. The pair "4F" gives 4 and 15, hence the byte 0x4F.
			const int high = vstring_detail::HexDigitValue(UniChar(uint8(inCString[2 * i])));
			const int low = vstring_detail::HexDigitValue(UniChar(uint8(inCString[2 * i + 1])));
			fData.fBytes[i] = uint8(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
		}
	}
	_NullFromBytes();
	SetDirty(true);
	_UpdateCachedString();
}

void VUUID::BuildFromAnsiString(const VString& inString)
{
	std::memset(fData.fBytes, ' ', sizeof(fData.fBytes));
	StStringConverter<char> bytes(inString, VTC_UTF_8);
	// The cut counts bytes, not characters, so a multi-byte character at the end may be split.
	// "AB" becomes 0x41 0x42 followed by fourteen 0x20.
	const size_t count = bytes.GetSize() < 16 ? bytes.GetSize() : 16;
	if (count > 0)
		std::memcpy(fData.fBytes, bytes.GetCPointer(), count);
	fFlags = uint8(fFlags & ~kFlagNull);
	SetDirty(true);
	_UpdateCachedString();
}

void VUUID::FromString(const VString& inValue)
{
	// Digits gather in a local buffer, so the fallback below starts from an untouched object.
	VUUIDBuffer digits;
	std::memset(digits.fBytes, 0, sizeof(digits.fBytes));
	int32 found = 0;
	const UniChar* units = inValue.GetCPointer();
	for (int32 i = 0; i < inValue.GetLength() && found < 32; ++i)
	{
		const int value = vstring_detail::HexDigitValue(units[i]);
		if (value < 0)
			continue;
		// Even positions fill the high half of a byte, odd ones the low half: 'A' then '3' gives
		// 0xA0, then 0xA3. The OR relies on the buffer starting at zero.
		digits.fBytes[found / 2] = uint8(digits.fBytes[found / 2] | (found % 2 == 0 ? value << 4 : value));
		++found;
	}
	if (found < 32)
	{
		// The digits found so far are dropped and the whole text is used: with 31 digits, the
		// first 16 characters become the bytes.
		BuildFromAnsiString(inValue);
		return;
	}
	// Thirty-two digits make a UUID, zero or not; it is not null.
	fData = digits;
	fFlags = uint8(fFlags & ~kFlagNull);
	SetDirty(true);
	_UpdateCachedString();
}

void VUUID::Regenerate()
{
	XMacUUID::Generate(&fData);
	fFlags = uint8(fFlags & ~kFlagNull);
	SetDirty(true);
	_UpdateCachedString();
}

void VUUID::FromVUUID(const VUUID& inValue)
{
	fData = inValue.fData;
	// Only the null bit is taken from the source; the other flags stay this object's own. A zero
	// UUID that is not null therefore stays so.
	fFlags = uint8((fFlags & ~kFlagNull) | (inValue.fFlags & kFlagNull));
	SetDirty(true);
	_UpdateCachedString();
}

bool VUUID::FromValueSameKind(const VValue* inValue)
{
	// The cast is unchecked: the caller must pass a VUUID.
	FromVUUID(*static_cast<const VUUID*>(inValue));
	return true;
}

void VUUID::FromValue(const VValueSingle& inValue)
{
	// The source picks the conversion; a VUUID source calls back into FromVUUID.
	inValue.GetVUUID(*this);
}

void VUUID::Clear()
{
	std::memset(fData.fBytes, 0, sizeof(fData.fBytes));
	fFlags = uint8(fFlags | kFlagNull);
	_UpdateCachedString();
}

// Reading

void VUUID::ToBuffer(VUUIDBuffer& outBuffer) const
{
	outBuffer = fData;
}

void VUUID::GetString(VString& outValue) const
{
	static const char kDigits[] = "0123456789ABCDEF";
	// Two digits for each of the 16 bytes plus the terminator. A null UUID gives 32 zeros, not an
	// empty text.
	char text[33];
	for (size_t i = 0; i < 16; ++i)
	{
		text[2 * i] = kDigits[fData.fBytes[i] >> 4];
		text[2 * i + 1] = kDigits[fData.fBytes[i] & 0x0F];
	}
	text[32] = 0;
	outValue.FromCString(text);
}

const VString* VUUID::GetCachedConvertedString(bool inCreate) const
{
	if (fCachedString == nullptr && inCreate)
	{
		fCachedString = new VString();
		_UpdateCachedString();
	}
	// Later changes rewrite this same string in place, so the pointer lasts as long as the UUID
	// does.
	return fCachedString;
}

void VUUID::GetVUUID(VUUID& outValue) const
{
	outValue.FromVUUID(*this);
}

void VUUID::GetValue(VValueSingle& outValue) const
{
	outValue.FromVUUID(*this);
}

VError VUUID::GetJSONString(VString& outJSONString, uint32 inOptions) const
{
	VString text;
	GetString(text);
	return text.GetJSONString(outJSONString, inOptions);
}

VError VUUID::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	// The flag decides, not the bytes: a zero UUID that is not null is written as 32 zeros.
	if (IsNull())
		outJSONValue.SetNull();
	else
	{
		VString text;
		GetString(text);
		outJSONValue.SetString(text);
	}
	return VE_OK;
}

VError VUUID::FromJSONValue(const VJSONValue& inJSONValue)
{
	if (inJSONValue.IsNull())
	{
		Clear();
		// Clear does not mark the value dirty, so it is done here.
		SetDirty(true);
		return VE_OK;
	}
	VString text;
	inJSONValue.GetString(text);
	// Both outcomes of FromString clear the null flag, so only a JSON null gives a null UUID.
	FromString(text);
	return VE_OK;
}

// Comparing

CompareResult VUUID::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareBytes(fData.fBytes, static_cast<const VUUID*>(inValue)->fData.fBytes);
}

bool VUUID::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareBytes(fData.fBytes, static_cast<const VUUID*>(inValue)->fData.fBytes) == CompareResult_Equal;
}

CompareResult VUUID::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareBytes(fData.fBytes, inPtrToValueData);
}

bool VUUID::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareBytes(fData.fBytes, inPtrToValueData) == CompareResult_Equal;
}

CompareResult VUUID::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareBytes(fData.fBytes, static_cast<const VUUID*>(inValue)->fData.fBytes);
}

bool VUUID::EqualToSameKind(const VValue* inValue, uint8) const
{
	return CompareBytes(fData.fBytes, static_cast<const VUUID*>(inValue)->fData.fBytes) == CompareResult_Equal;
}

CompareResult VUUID::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareBytes(fData.fBytes, inPtrToValueData);
}

bool VUUID::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareBytes(fData.fBytes, inPtrToValueData) == CompareResult_Equal;
}

CompareResult VUUID::CompareTo(const VValueSingle& inValue, uint8 inDiacritical) const
{
	// This check must precede the call below, which casts without looking at the kind.
	if (inValue.GetValueInfo()->GetKind() != ValueKind_UUID)
		return CompareResult_Uncomparable;
	return CompareToSameKind(&inValue, inDiacritical);
}

bool VUUID::operator==(const VUUID& inOther) const
{
	return std::memcmp(fData.fBytes, inOther.fData.fBytes, 16) == 0;
}

bool VUUID::operator<(const VUUID& inOther) const
{
	return std::memcmp(fData.fBytes, inOther.fData.fBytes, 16) < 0;
}

// Pointer and stream forms

const void* VUUID::LoadFromPtr(const void* inData, uint8)
{
	// memcpy lets the data stand at any alignment. The returned address is just past the 16 bytes,
	// so consecutive values can be read in a row.
	std::memcpy(fData.fBytes, inData, 16);
	_NullFromBytes();
	SetDirty(true);
	_UpdateCachedString();
	return static_cast<const uint8*>(inData) + 16;
}

void* VUUID::WriteToPtr(void* ioData, uint8, uint64) const
{
	// The destination needs room for 16 bytes. The null flag is not written; LoadFromPtr derives
	// it again from the bytes.
	std::memcpy(ioData, fData.fBytes, 16);
	return static_cast<uint8*>(ioData) + 16;
}

uint64 VUUID::GetSpace(unsigned long long&, uint64) const
{
	return 16;
}

VError VUUID::ReadFromStream(VStream* ioStream, int32)
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	VError error = ioStream->GetData(fData.fBytes, 16, nullptr);
	fFlags = uint8(fFlags & ~kFlagNull);
	SetDirty(true);
	_UpdateCachedString();
	// The error is returned only after the refresh, so the cached text matches whatever bytes the
	// object now holds.
	return error;
}

VError VUUID::WriteToStream(VStream* ioStream, int32) const
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	return ioStream->PutData(fData.fBytes, 16);
}

VValue* VUUID::Clone() const
{
	// A zero UUID clones as null, whatever its own flag says.
	VUUID* clone = new VUUID(fData);
	return clone;
}

const VValueInfo* VUUID::GetValueInfo() const
{
	return &sInfo;
}

// The descriptor

VValue* VUUID_info::LoadFromPtr(const void* inBackStore, bool) const
{
	// The copy makes the new value independent of the stored data; its constructor makes it null
	// when the bytes are all zero.
	VUUIDBuffer buffer;
	std::memcpy(buffer.fBytes, inBackStore, 16);
	return new VUUID(buffer);
}

CompareResult VUUID_info::CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
											  uint8) const
{
	return CompareBytes(inPtrToValueData1, inPtrToValueData2);
}

CompareResult VUUID_info::CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
													  uint8) const
{
	// The size is fixed, so this compares all 16 bytes just as the full comparison does.
	return CompareBytes(inPtrToValueData1, inPtrToValueData2);
}

CompareResult VUUID_info::CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1,
														 const void* inPtrToValueData2, const VCompareOptions&) const
{
	return CompareBytes(inPtrToValueData1, inPtrToValueData2);
}

}  // namespace plim
