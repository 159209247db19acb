/*
 * Lets a string act as one of the library's values: it can be cloned, hashed, collated, stored,
 * streamed and exchanged with other value classes. The stored form is a 32-bit unit count followed
 * by the UTF-16 units, with no terminator; it is written, loaded, swapped, measured and compared
 * in separate functions, which must agree on that layout. The comparison methods lead to a few
 * collation helpers and differ in which text comes first, which one is cut and whether the wild
 * character counts. Streams use another layout, where the sign of the first number separates the
 * current form from the earlier one.
 */
#include "VString.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <cwchar>
#include <vector>

#include "CNumericLocale.h"
#include "VCollator.h"
#include "VError.h"
#include "VIntlMgr.h"
#include "VJSONValue.h"
#include "VJSONValue.h"
#include "VMemory.h"
#include "VMemoryBuffer.h"
#include "VValueBag.h"
#include "Base64Coder.h"
#include "VStream.h"
// The string array is built with the typed arrays; splitting into one waits for it.
#include "VArrayString.h"
#include "VStringPrivate.h"

namespace plim {

using namespace vstring_detail;

// ---------------------------------------------------------------------------------------------
// The value of kind 10

const VValueInfo* VString::GetValueInfo() const { return &sInfo; }

// The caller owns the copy.
VValue* VString::Clone() const { return new VString(*this); }

// Copies raw units in host order and reports the bytes written through ioSize. Two bytes are held
// back and the rest is rounded down to whole units: a size of 11 leaves 9, then 8 bytes, or 4
// units. No terminator is written.
CharSet VString::DebugDump(char* outBuffer, int& ioSize) const
{
	const int64 room = ioSize > 2 ? int64(ioSize - 2) & ~int64(1) : 0;
	const int64 bytes = std::min<int64>(room, int64(fLength) * 2);
	if (bytes > 0)
		std::memcpy(outBuffer, fString, size_t(bytes));
	ioSize = int(bytes);
	return VTC_UTF_16;
}

// The cast is not checked, so inValue must be a VString. A null pointer is refused and leaves the
// text alone.
bool VString::FromValueSameKind(const VValue* inValue)
{
	if (inValue == nullptr)
		return false;
	FromString(*static_cast<const VString*>(inValue));
	return true;
}

// Reads the stored form and returns the position after it, so values laid end to end can be
// walked. The position passes the units even if no buffer could be had; a negative count raises an
// error and passes the count alone.
const void* VString::LoadFromPtr(const void* inData, uint8)
{
	const char* data = static_cast<const char*>(inData);
	int32 length = 0;
	// Copied bytewise, since the data may stand at an address where a direct int32 read would be
	// misaligned.
	std::memcpy(&length, data, sizeof(length));
	data += sizeof(length);
	if (length < 0)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return data;
	}
	if (_PrepareWriteReplace(length))
	{
		if (length > 0)
			std::memcpy(fString, data, size_t(length) * sizeof(UniChar));
		_Complete(length);
	}
	return data + size_t(length) * sizeof(UniChar);
}

// Returns the position after the value. An inMax of 0 means no limit; a smaller limit than needed
// shortens the text to whole units. With 10 units and inMax 15, 24 bytes would be needed, so the
// count becomes (15 - 4) / 2 = 5 and 14 bytes are written.
void* VString::WriteToPtr(void* ioData, uint8, uint64 inMax) const
{
	int32 count = fLength;
	if (inMax != 0 && inMax < 4 + 2 * uint64(fLength))
	{
		// Too small for even the length field: nothing is written.
		if (inMax < 4)
			return ioData;
		count = int32((inMax - 4) / 2);
	}
	char* data = static_cast<char*>(ioData);
	// The count stored is the shortened one, so LoadFromPtr does not read beyond the units written
	// here.
	std::memcpy(data, &count, sizeof(count));
	data += sizeof(count);
	if (count > 0)
		std::memcpy(data, fString, size_t(count) * sizeof(UniChar));
	return data + size_t(count) * sizeof(UniChar);
}

// Four bytes for the count and two for each unit, capped by inMax unless that is 0.
uint64 VString::GetSpace(unsigned long long&, uint64 inMax) const
{
	const uint64 space = 4 + 2 * uint64(fLength);
	return (inMax != 0 && inMax < space) ? inMax : space;
}

void VString::GetString(VString& outValue) const { outValue.FromString(*this); }

void VString::GetValue(VValueSingle& outValue) const { outValue.FromString(*this); }

void VString::FromValue(const VValueSingle& inValue)
{
	// The text is fetched before the null state is set, so a null source leaves this string null
	// whatever GetString wrote into it.
	inValue.GetString(*this);
	if (inValue.IsNull())
		SetNull(true);
}

// Up to 16 units all count; beyond that only the first 8 and the last 8, so long texts of one
// length that differ only in the middle collide. For "A" the loop gives 1 * 257 + 65 = 322 and the
// last step 322 + 644 = 966. Raw units are hashed, with no collation option taken into account.
uint32 VString::GetHashValue() const
{
	const uint32 length = uint32(fLength);
	if (length == 0)
		return 0;
	// Starting from the length gives texts that share both ends but differ in length a different
	// seed.
	uint32 hash = length;
	if (length <= 16)
	{
		for (uint32 i = 0; i < length; ++i)
			hash = hash * 257 + fString[i];
	}
	else
	{
		for (uint32 i = 0; i < 8; ++i)
			hash = hash * 257 + fString[i];
		// From 17 units on, length - 8 is at least 9, so this range does not overlap the first
		// one.
		for (uint32 i = length - 8; i < length; ++i)
			hash = hash * 257 + fString[i];
	}
	// The modulo keeps the shift between 0 and 31, because shifting a 32-bit value by 32 or more
	// is undefined.
	return hash + (hash << (length % 32));
}

// ---------------------------------------------------------------------------------------------
// The descriptor of kind 10

VValue* VString_info::Generate() const { return new VString(); }

VValue* VString_info::Generate(VBlob*) const { return new VString(); }

// The caller owns the new value. It is returned even when the stored count was refused, so a
// non-null result does not prove that text was loaded.
VValue* VString_info::LoadFromPtr(const void* inBackStore, bool) const
{
	VString* value = new VString();
	value->LoadFromPtr(inBackStore);
	return value;
}

// Swaps the stored form in place and returns the position after it. The count is usable only while
// in host order: on a little-endian machine a count of 3 is 03 00 00 00 and must be read before it
// becomes 00 00 00 03, or after the swap in the other direction.
void* VString_info::ByteSwapPtr(void* inBackStore, bool inFromNative) const
{
	uint8* data = static_cast<uint8*>(inBackStore);
	int32 length = 0;
	// The length is read in host order: before the swap when the form was in host order.
	if (inFromNative)
		std::memcpy(&length, data, 4);
	std::swap(data[0], data[3]);
	std::swap(data[1], data[2]);
	if (!inFromNative)
		std::memcpy(&length, data, 4);
	// A negative count is taken as no units, so only its own four bytes are swapped.
	if (length < 0)
		length = 0;
	uint8* units = data + 4;
	for (int32 i = 0; i < length; ++i)
		std::swap(units[2 * i], units[2 * i + 1]);
	return units + size_t(length) * 2;
}

// Five units take 4 + 10 = 14 bytes. A negative count is measured as the count field alone, which
// agrees with where LoadFromPtr and ByteSwapPtr stop.
uint64 VString_info::GetSizeOfValueDataPtr(const void* inPtrToValueData) const
{
	int32 length = 0;
	std::memcpy(&length, inPtrToValueData, sizeof(length));
	return 4 + 2 * uint64(std::max<int32>(length, 0));
}

uint64 VString_info::GetAvgSpace() const { return 64; }


// ---------------------------------------------------------------------------------------------
// String as a value

CompareResult VString::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const
{
	// The cast is not checked: inValue must point to a VString.
	const VString* other = static_cast<const VString*>(inValue);
	return CompareWithOptions(fString, fLength, other->fString, other->fLength, inOptions, true, false);
}

// Asks CollateEqual directly, with the manager taken from the options, instead of deriving
// equality from an ordering.
bool VString::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const
{
	const VString* other = static_cast<const VString*>(inValue);
	return CollateEqual(OptionsIntlMgr(inOptions), fString, fLength, other->fString, other->fLength,
						inOptions.IsDiacritical(), inOptions.IsLike());
}

CompareResult VString::CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
													   const VCompareOptions& inOptions) const
{
	// Gives the units and length of the stored form, so no VString has to be loaded for the
	// comparison.
	const PtrFormText other(inPtrToValueData);
	return CompareWithOptions(fString, fLength, other.fUnits, other.fLength, inOptions, true, true);
}

bool VString::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const
{
	const PtrFormText other(inPtrToValueData);
	return CollateEqual(OptionsIntlMgr(inOptions), fString, fLength, other.fUnits, other.fLength,
						inOptions.IsDiacritical(), inOptions.IsLike());
}

// The stored text goes first, so the result tells how it stands to this string, the reverse of
// CompareToSameKindPtrWithOptions.
CompareResult VString::Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
															const VCompareOptions& inOptions) const
{
	const PtrFormText other(inPtrToValueData);
	return CompareWithOptions(other.fUnits, other.fLength, fString, fLength, inOptions, true, true);
}

namespace {

// The units of another string, set beside a pointer form's for the same-kind comparisons.
struct ValueText
{
	// Borrows the other string's pointer and length, so that string must stay alive and unchanged
	// while this object is in use. The field names match those of PtrFormText, which lets the
	// templates below take either type.
	explicit ValueText(const VValue* inValue)
		: fUnits(static_cast<const VString*>(inValue)->GetCPointer()),
		  fLength(static_cast<const VString*>(inValue)->GetLength())
	{
	}

	const UniChar* fUnits;
	int32 fLength;
};

// How a same-kind comparison sets this text against the other one: whole; this one cut to the
// length they share; the other one cut so; or the other one first.
enum class TextCut
{
	kWhole,
	// With this text "abcdef" and the other "abc", the first 3 units of this one are compared. If
	// this text is the shorter one nothing is cut, and "ab" is set against the whole of "abc".
	kThisBegining,
	// The mirror case: "abc" set against "abcdef" cuts the other text to "abc".
	kOtherBegining,
	kSwapped
};

// The collated same-kind comparison of this text with the other one (a ValueText or a
// PtrFormText), by the current task's manager, with or without the wild char.
template <class OtherText>
CompareResult CollateSameKind(const UniChar* inUnits, int32 inLength, const OtherText& inOther, TextCut inCut,
							  uint8 inDiacritical, bool inLike)
{
	// Pointers and lengths are local copies: a cut changes only a length and a swap only the
	// order, so no units are copied or altered.
	const UniChar* a = inUnits;
	int32 lengthA = inLength;
	const UniChar* b = inOther.fUnits;
	int32 lengthB = inOther.fLength;
	switch (inCut)
	{
		case TextCut::kThisBegining:
			lengthA = std::min(lengthA, lengthB);
			break;
		case TextCut::kOtherBegining:
			lengthB = std::min(lengthA, lengthB);
			break;
		case TextCut::kSwapped:
			std::swap(a, b);
			std::swap(lengthA, lengthB);
			break;
		case TextCut::kWhole:
			break;
	}
	// inDiacritical is only tested for zero, so its non-zero values all have the same effect.
	return CollateTexts(CurrentIntlMgr(), a, lengthA, b, lengthB, inDiacritical != 0, inLike);
}

// Equality has no cut, so both texts are taken whole and only their order can change.
template <class OtherText>
bool CollateSameKindEqual(const UniChar* inUnits, int32 inLength, const OtherText& inOther, bool inSwapped,
						  uint8 inDiacritical, bool inLike)
{
	if (inSwapped)
		return CollateEqual(CurrentIntlMgr(), inOther.fUnits, inOther.fLength, inUnits, inLength, inDiacritical != 0,
							inLike);
	return CollateEqual(CurrentIntlMgr(), inUnits, inLength, inOther.fUnits, inOther.fLength, inDiacritical != 0,
						inLike);
}

}  // namespace

// Whole text against whole text, without the wild character. The methods that follow vary the
// source of the other text, the cut and the last argument.
CompareResult VString::CompareToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kWhole, inDiacritical, false);
}

// Limits this text to the other's length, so extra units at the end of this text have no
// influence.
CompareResult VString::CompareBeginingToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kThisBegining, inDiacritical, false);
}

bool VString::EqualToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, ValueText(inValue), false, inDiacritical, false);
}

CompareResult VString::CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kWhole, inDiacritical, false);
}

// The result describes the stored text relative to this string, for a caller whose operands stand
// the other way round.
CompareResult VString::Swap_CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kSwapped, inDiacritical, false);
}

CompareResult VString::CompareBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kThisBegining, inDiacritical, false);
}

// Here the stored text is the one cut, so "ab" in this string is compared with the first two units
// of a stored "abcd".
CompareResult VString::IsTheBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kOtherBegining, inDiacritical, false);
}

bool VString::EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, PtrFormText(inPtrToValueData), false, inDiacritical, false);
}

// From here on the same comparisons are made with the wild character recognised, through the last
// argument.
CompareResult VString::CompareToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kWhole, inDiacritical, true);
}

CompareResult VString::CompareBeginingToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kThisBegining, inDiacritical, true);
}

bool VString::EqualToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, ValueText(inValue), false, inDiacritical, true);
}

CompareResult VString::CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kWhole, inDiacritical, true);
}

CompareResult VString::Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kSwapped, inDiacritical, true);
}

CompareResult VString::CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kThisBegining, inDiacritical, true);
}

CompareResult VString::IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kOtherBegining, inDiacritical, true);
}

bool VString::EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, PtrFormText(inPtrToValueData), false, inDiacritical, true);
}

// Passes the stored text as the first operand and this string as the second.
bool VString::Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, PtrFormText(inPtrToValueData), true, inDiacritical, true);
}

// The other value is turned into text first, so a number is compared by its written form and not
// by its size.
CompareResult VString::CompareTo(const VValueSingle& inValue, uint8 inDiacritical) const
{
	VStr<255> text;
	inValue.GetString(text);
	return CollateTexts(CurrentIntlMgr(), fString, fLength, text.GetCPointer(), text.GetLength(), inDiacritical != 0,
						false);
}

// The count is written as a negative number, which tells ReadFromStream that this is the current
// form. Three units give -3 and then three 16-bit words; an empty string gives a single 0.
VError VString::WriteToStream(VStream* ioStream, int32) const
{
	ioStream->Put<int32>(-fLength);
	if (fLength > 0)
		ioStream->PutWords(reinterpret_cast<const int16*>(fString), fLength);
	return ioStream->GetLastError();
}

// Replaces the text with up to inCount units. True means a buffer was available, not that all
// units arrived: a short stream leaves the string with what was read, and the caller must look at
// the stream's last error.
bool VString::_ReadUnitsFromStream(VStream* ioStream, int32 inCount)
{
	// The buffer grows only as units actually arrive: a length taken from the stream is never
	// trusted beyond what the stream holds (plus one chunk, for streams that cannot tell).
	constexpr int32 kChunk = 0x10000;
	const int64 held = ioStream->GetRemainingSize() / int64(sizeof(UniChar));
	// With 200000 units announced and a stream reporting 0 bytes left, the loop aims at 65536,
	// 131072, 196608 and then 200000 units. A stream that reports enough bytes is asked for the
	// whole count at once.
	int32 asked = int32(std::min<int64>(inCount, std::max<int64>(held, kChunk)));
	int32 read = 0;
	bool prepared = _PrepareWriteReplace(asked);
	while (prepared)
	{
		// Goes in as the number of units wanted and comes back as the number read.
		int32 got = asked - read;
		ioStream->GetWords(reinterpret_cast<int16*>(fString + read), &got);
		read += got;
		// The loop ends when the stream ran short, the announced count is reached or an error is
		// set; _Complete then fixes the length at the units that arrived.
		if (read < asked || read >= inCount || ioStream->GetLastError() != VE_OK)
		{
			_Complete(read);
			return true;
		}
		// read equals asked at this point, so the buffer grows by one chunk, or by less for the
		// last part.
		asked = read + std::min(inCount - read, kChunk);
		prepared = _PrepareWriteKeepContent(asked);
	}
	// No buffer: the string is left empty and the stream behind the units.
	Clear();
	// Skips the unread units, two bytes each, so the next item in the stream is read from its own
	// start.
	ioStream->SetPosByOffset(2 * (int64(inCount) - read));
	return false;
}

// The first number selects the form: 0 is an empty text, a negative number is minus the unit
// count, and a positive one opens the earlier form. An error while reading it returns before the
// string is touched.
VError VString::ReadFromStream(VStream* ioStream, int32)
{
	int32 marker = 0;
	ioStream->GetData(&marker, sizeof(marker));
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	// The number was fetched as raw bytes, so the swap for a stream in the other byte order is
	// done here.
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&marker, sizeof(marker));

	if (marker == 0)
	{
		Clear();
		return VE_OK;
	}
	// Has to come before the negation below, since -INT32_MIN does not fit in an int32.
	if (marker == INT32_MIN)
	{
		// 2^31 units: more than any string holds, so the data is not a string.
		Clear();
		_ThrowError(VE_STREAM_BAD_SIGNATURE);
		return VE_STREAM_BAD_SIGNATURE;
	}
	if (marker < 0)
	{
		_ReadUnitsFromStream(ioStream, -marker);
		return ioStream->GetLastError();
	}

	// The earlier form: the length, a kind, then the text with its terminator for kinds 1 and 2.
	int32 kind = 0;
	ioStream->GetData(&kind, sizeof(kind));
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&kind, sizeof(kind));
	if (kind != 1 && kind != 2)
	{
		// Steps over marker + 1 bytes, with the sum taken in 64 bits because marker may be
		// INT32_MAX here.
		ioStream->SetPosByOffset(int64(marker) + 1);
		return ioStream->GetLastError();
	}
	// Refused because marker + 1, the count with its terminator, would overflow below. An ordinary
	// marker of 5 makes the read ask for 6 units and then cuts the length back to 5.
	if (marker == INT32_MAX)
	{
		Clear();
		_ThrowError(VE_STREAM_BAD_SIGNATURE);
		return VE_STREAM_BAD_SIGNATURE;
	}
	// The terminator read with the text is not part of it.
	if (_ReadUnitsFromStream(ioStream, marker + 1) && fLength > marker)
		_Complete(marker);
	return ioStream->GetLastError();
}

uint64 VString::GetSizeInStream() const { return fLength > 0 ? 2 * uint64(fLength) + 10 : 4; }

// JSON null becomes the null state and not an empty text. Other values are left to GetString,
// whose error code is passed back.
VError VString::FromJSONValue(const VJSONValue& inJSONValue)
{
	if (inJSONValue.IsNull())
	{
		SetNull(true);
		return VE_OK;
	}
	return inJSONValue.GetString(*this);
}

// The reverse of FromJSONValue: a null string gives JSON null, so null and empty text stay
// distinct in both directions.
VError VString::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetString(*this);
	return VE_OK;
}

// The decimal, duration, time and UUID classes read and write their own text forms; while one
// of them is not part of the build, _AsSingle gives null and the conversion does nothing.
void VString::GetFloat(VFloat& outValue) const
{
	// The target parses the text itself, through its VValueSingle side. When _AsSingle gives null,
	// outValue keeps what it held.
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

void VString::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

void VString::GetTime(VTime& outValue) const
{
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

void VString::GetVUUID(VUUID& outValue) const
{
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

// The opposite direction: the value writes its own text into this string. When _AsSingle gives
// null, the old text stays.
void VString::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

void VString::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

void VString::FromTime(const VTime& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

void VString::FromVUUID(const VUUID& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

// Both operands are stored forms and are collated where they lie, in the order given, without
// building a VString.
CompareResult VString_info::CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
												uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, a.fLength, b.fUnits, b.fLength, inDiacritical != 0, false);
}

// Only the first text is cut: "abcdef" against "abc" is compared over 3 units, while a shorter
// first text is taken whole.
CompareResult VString_info::CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
														uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, std::min(a.fLength, b.fLength), b.fUnits, b.fLength,
						inDiacritical != 0, false);
}

CompareResult VString_info::CompareTwoPtrToData_Like(const void* inPtrToValueData1, const void* inPtrToValueData2,
													 uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, a.fLength, b.fUnits, b.fLength, inDiacritical != 0, true);
}

// The first text is cut as in CompareTwoPtrToDataBegining, and the wild character is recognised as
// well.
CompareResult VString_info::CompareTwoPtrToDataBegining_Like(const void* inPtrToValueData1,
															 const void* inPtrToValueData2, uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, std::min(a.fLength, b.fLength), b.fUnits, b.fLength,
						inDiacritical != 0, true);
}

// Hands inOptions on whole, where the variants above pass the current task's manager and a
// diacritical flag.
CompareResult VString_info::CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1,
														   const void* inPtrToValueData2,
														   const VCompareOptions& inOptions) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CompareWithOptions(a.fUnits, a.fLength, b.fUnits, b.fLength, inOptions, true, true);
}

}  // namespace plim
