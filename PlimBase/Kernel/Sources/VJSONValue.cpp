/*
 * Gives JSON values their construction, copying, setting, conversion and comparison. The type tag
 * says which payload member is live, and the other methods rely on it: _Dispose gives back the
 * counted payload of the old type before a setter stores a new tag and payload, and _CopyFrom
 * shares the payload of the source under one more count. Strings share counted text buffers and
 * containers are shared by reference, so copying a value never clones its content. Conversions
 * read the tag and fall back to a neutral result for kinds they don't handle. The function at the
 * end tells recursive walks when to stop descending.
 */
#include "VJSONValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "SanitizerBuild.h"
#include "VError.h"
#include "VJSONGraph.h"
#include "VLong.h"
#include "VMemory.h"
#include "VStringPrivate.h"
#include "VTask.h"
#include "VTime.h"
#include "VValue.h"

namespace plim {

namespace {

// A string value holds one count of a shared string buffer. The count is the int32 that the
// string class keeps after the buffer's text area, at unit (capacity + 2) rounded down to an
// even unit; the last holder gives the block back to the memory manager.
int32* InlineBufferCount(const VInlineString& inString)
{
	// The even unit keeps the int32 aligned on four bytes. With capacity 5 the text takes units 0
	// to 4, the terminator unit 5 and the count units 6 and 7; with capacity 4 the index is again
	// 6 and unit 5 is padding. _SetUnits sizes its blocks by the same rule, so the two must change
	// together.
	return reinterpret_cast<int32*>(inString.fString + ((inString.fMaxLength + 2) & ~1));
}

// The count is changed with full-barrier atomic operations, as the string class changes it.
void RetainInlineBuffer(const VInlineString& inString)
{
	// An empty string may have no buffer at all, hence no count to touch.
	if (inString.fString != nullptr)
		std::atomic_ref<int32>(*InlineBufferCount(inString)).fetch_add(1, std::memory_order_seq_cst);
}

void ReleaseInlineBuffer(VInlineString& ioString)
{
	// fetch_sub returns the count before the subtraction, so 1 means that this was the last
	// holder.
	if (ioString.fString != nullptr &&
		std::atomic_ref<int32>(*InlineBufferCount(ioString)).fetch_sub(1, std::memory_order_seq_cst) == 1)
		VMemory::DisposePtr(ioString.fString);
	// Emptying the handle makes a second release harmless, and lets Clear use this function to
	// turn a string into an empty one.
	ioString.fString = nullptr;
	ioString.fLength = 0;
	ioString.fMaxLength = 0;
}

// The count taken by RetainBuffer passes to outString: the caller either stores it in a value
// without retaining again or releases it.
void MakeInlineString(const VString& inString, VInlineString& outString)
{
	int32 length = 0;
	int32 capacity = 0;
	outString.fString = inString.RetainBuffer(&length, &capacity);
	outString.fLength = (outString.fString != nullptr) ? length : 0;
	outString.fMaxLength = (outString.fString != nullptr) ? capacity : 0;
}

constexpr VInlineString kEmptyInlineString = {0, nullptr, 0};

// The string tag counts the strings that values store. It is a plain counter: its load and its
// store are separate relaxed accesses (no locked instruction), so two tasks storing at once may
// count one; nothing reads it as an exact figure.
void CountStoredString()
{
	__VInlineString_tag.store(__VInlineString_tag.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int32 PackDate(int16 inYear, int16 inMonth, int16 inDay)
{
	// The year takes the upper 16 bits, the month the next 8 and the day the lowest 8: 2024-03-15
	// becomes 0x07E8030F. Going through the unsigned types keeps a negative part from spreading
	// its sign bits over its neighbours. With the year on top, packed dates compare as plain
	// integers in calendar order, which CompareTo uses.
	return int32((uint32(uint16(inYear)) << 16) | (uint32(uint8(inMonth)) << 8) | uint32(uint8(inDay)));
}

// The 64-bit value of the hexadecimal digits of a text, other units skipped.
uint64 HexValue(const VString& inText)
{
	uint64 value = 0;
	const UniChar* units = inText.GetCPointer();
	for (int32 i = 0; i < inText.GetLength(); ++i)
	{
		// The prefix needs no special care: in "0x1F" the 0 adds nothing, the x is skipped, and 1
		// then F give 31. Beyond 16 digits the highest ones are shifted out.
		UniChar c = units[i];
		if (c >= '0' && c <= '9')
			value = (value << 4) | uint64(c - '0');
		else if (c >= 'A' && c <= 'F')
			value = (value << 4) | uint64(c - 'A' + 10);
		else if (c >= 'a' && c <= 'f')
			value = (value << 4) | uint64(c - 'a' + 10);
	}
	return value;
}

}  // namespace

// The constants, built in this order by this file's static initialiser: the graph lock first,
// so that it outlives every value destroyed at exit.
VCriticalSection StGraphLocker::sMutex;
std::atomic<uint32> VJSONValue::sStamp{0};
const VJSONValue VJSONValue::sUndefined;
const VJSONValue VJSONValue::sNull(kJSONTypeNull);
const VJSONValue VJSONValue::sTrue(kJSONTypeTrue);
const VJSONValue VJSONValue::sFalse(kJSONTypeFalse);
const VString VJSONValue::sUndefinedString("undefined");
const VString VJSONValue::sNullString("null");
const VString VJSONValue::sTrueString("true");
const VString VJSONValue::sFalseString("false");
const VString VJSONValue::sObjectString("[object Object]");

// ---------------------------------------------------------------------------------------------
// Construction

VJSONValue::VJSONValue(JSONType inType) : fType(inType), fStamp(_NewStamp()), fDate(0)
{
	switch (inType)
	{
		case kJSONTypeString:
			fString = kEmptyInlineString;
			break;
		case kJSONTypeNumber:
			fNumber = 0;
			break;
		case kJSONTypeObject:
			// The reference that comes with the new container becomes the value's own, so there is
			// no retain here; _Dispose gives it back.
			fObject = new VJSONObject(nullptr, false, nullptr);
			break;
		case kJSONTypeArray:
			fArray = new VJSONArray(false);
			break;
		case kJSONTypeNull:
		case kJSONTypeFalse:
		case kJSONTypeTrue:
		case kJSONTypeUndefined:
		case kJSONTypeDate:
			break;
		default:
			// Not a kind of JSON value: the value is null.
			fType = kJSONTypeNull;
			break;
	}
}

VJSONValue::VJSONValue(VJSONObject* inObject)
	: fType(inObject != nullptr ? kJSONTypeObject : kJSONTypeNull), fStamp(_NewStamp()), fObject(inObject)
{
	RetainRefCountable(inObject);
}

VJSONValue::VJSONValue(VJSONArray* inArray)
	: fType(inArray != nullptr ? kJSONTypeArray : kJSONTypeNull), fStamp(_NewStamp()), fArray(inArray)
{
	RetainRefCountable(inArray);
}

VJSONValue::VJSONValue(const VString& inString) : fType(kJSONTypeNull), fStamp(_NewStamp()), fDate(0)
{
	// A null string makes a JSON null, whereas an empty one makes a string value of length 0.
	if (!inString.IsNull())
	{
		fType = kJSONTypeString;
		MakeInlineString(inString, fString);
	}
}

VJSONValue::VJSONValue(const VInlineString& inString)
	: fType(kJSONTypeString), fStamp(_NewStamp()), fString(inString)
{
	// The member was copied bit by bit from the caller's handle, so the value needs a count of its
	// own for _Dispose to give back.
	RetainInlineBuffer(fString);
}

VJSONValue::VJSONValue(double inNumber) : fType(kJSONTypeNumber), fStamp(_NewStamp()), fNumber(inNumber) {}

VJSONValue::VJSONValue(const VTime& inTime) : fType(kJSONTypeNull), fStamp(_NewStamp()), fDate(0)
{
	// SetTime goes through _Dispose, which reads the tag; the initial null type makes that step do
	// nothing.
	SetTime(inTime);
}

VJSONValue::VJSONValue(const VJSONValue& inOther) : VObject(inOther), fType(kJSONTypeNull), fStamp(0), fDate(0)
{
	// _CopyFrom doesn't release what it overwrites, which is right here because a value being
	// built holds nothing yet.
	_CopyFrom(inOther);
}

VJSONValue& VJSONValue::operator=(const VJSONValue& inOther)
{
	// Without this test, assigning a value to itself would release its payload and then copy from
	// what is left.
	if (this != &inOther)
	{
		_Dispose();
		_CopyFrom(inOther);
	}
	return *this;
}

// Leaves the type tag as it was, so every caller must store a new tag and payload right after it;
// otherwise the value would still claim a payload whose count is gone.
void VJSONValue::_Dispose()
{
	switch (fType)
	{
		case kJSONTypeString:
			ReleaseInlineBuffer(fString);
			break;
		case kJSONTypeObject:
			ReleaseRefCountable(&fObject);
			break;
		case kJSONTypeArray:
			ReleaseRefCountable(&fArray);
			break;
		default:
			break;
	}
}

// Expects a value that holds nothing counted. The copy gets a new stamp rather than that of the
// source, and a container payload is the same object: a property set through one copy is seen
// through the other.
void VJSONValue::_CopyFrom(const VJSONValue& inOther)
{
	fType = inOther.fType;
	fStamp = _NewStamp();
	switch (fType)
	{
		case kJSONTypeString:
			fString = inOther.fString;
			RetainInlineBuffer(fString);
			break;
		case kJSONTypeNumber:
			fNumber = inOther.fNumber;
			break;
		case kJSONTypeObject:
			fObject = RetainRefCountable(inOther.fObject);
			break;
		case kJSONTypeArray:
			fArray = RetainRefCountable(inOther.fArray);
			break;
		default:
			fDate = inOther.fDate;
			break;
	}
}

// Makes the value a string with a private buffer holding a copy of the units. A length of zero or
// less allocates nothing and gives an empty string. When memory runs out, the error is thrown, the
// old content is dropped, the value becomes an empty string and the result is false.
bool VJSONValue::_SetUnits(const UniChar* inUnits, int32 inLength)
{
	VInlineString made = kEmptyInlineString;
	if (inLength > 0)
	{
		// The form of a retained string buffer: the text, its terminator, the count behind it.
		const size_t units = (size_t(inLength) + 4) & ~size_t(1);
		// For 5 units of text the size is (5 + 4) rounded down to even, 8 units: text in 0 to 4,
		// terminator in 5, count in 6 and 7.
		auto* block = static_cast<UniChar*>(VMemory::NewPtr(units * sizeof(UniChar), vstring_detail::kTagRetainedString));
		if (block == nullptr)
		{
			_ThrowError(vstring_detail::VE_STRING_ALLOC_FAILED);
			_Dispose();
			fType = kJSONTypeString;
			fString = kEmptyInlineString;
			return false;
		}
		std::memcpy(block, inUnits, size_t(inLength) * sizeof(UniChar));
		block[inLength] = 0;
		made.fLength = inLength;
		made.fString = block;
		// The capacity is what InlineBufferCount uses to find the count, so it must be set before
		// the count is written.
		made.fMaxLength = inLength;
		*InlineBufferCount(made) = 1;
	}
	// The old content goes only after the copy, so the units may come from the string this value
	// held.
	_Dispose();
	fType = kJSONTypeString;
	fString = made;
	CountStoredString();
	return true;
}

// ---------------------------------------------------------------------------------------------
// Setters

void VJSONValue::SetNull()
{
	_Dispose();
	fType = kJSONTypeNull;
}

void VJSONValue::SetUndefined()
{
	_Dispose();
	fType = kJSONTypeUndefined;
}

void VJSONValue::SetString(const VString& inString)
{
	if (inString.IsNull())
	{
		SetNull();
		return;
	}
	VInlineString shared;
	MakeInlineString(inString, shared);
	if (fType == kJSONTypeString && shared.fString != nullptr && shared.fString == fString.fString)
	{
		// The very same buffer: keep the reference already held.
		ReleaseInlineBuffer(shared);
		return;
	}
	_Dispose();
	fType = kJSONTypeString;
	fString = shared;
	CountStoredString();
}

void VJSONValue::SetString(const VInlineString& inString)
{
	// Retained before _Dispose, which could otherwise free the buffer when the value already
	// shares it.
	RetainInlineBuffer(inString);
	_Dispose();
	fType = kJSONTypeString;
	fString = inString;
}

void VJSONValue::SetNumber(double inNumber)
{
	_Dispose();
	fType = kJSONTypeNumber;
	fNumber = inNumber;
}

void VJSONValue::SetBool(bool inValue)
{
	_Dispose();
	fType = inValue ? kJSONTypeTrue : kJSONTypeFalse;
}

void VJSONValue::SetObject(VJSONObject* inObject)
{
	if (inObject == nullptr)
	{
		SetNull();
		return;
	}
	if (fType == kJSONTypeObject && fObject == inObject)
		return;
	// The new object may be kept alive only by the old payload, for instance when a value is set
	// to a child of the object it holds. Releasing first could destroy it.
	RetainRefCountable(inObject);
	_Dispose();
	fType = kJSONTypeObject;
	fObject = inObject;
}

void VJSONValue::SetArray(VJSONArray* inArray)
{
	if (inArray == nullptr)
	{
		SetNull();
		return;
	}
	if (fType == kJSONTypeArray && fArray == inArray)
		return;
	// Same order as in SetObject, for the same reason.
	RetainRefCountable(inArray);
	_Dispose();
	fType = kJSONTypeArray;
	fArray = inArray;
}

// Takes over the caller's reference instead of adding one, so the caller must not release it
// afterwards. A null pointer gives a JSON null.
void VJSONValue::_AdoptObject(VJSONObject* inObject)
{
	_Dispose();
	fType = (inObject != nullptr) ? kJSONTypeObject : kJSONTypeNull;
	fObject = inObject;
}

void VJSONValue::_AdoptArray(VJSONArray* inArray)
{
	_Dispose();
	fType = (inArray != nullptr) ? kJSONTypeArray : kJSONTypeNull;
	fArray = inArray;
}

void VJSONValue::SetDate(int16 inYear, int16 inMonth, int16 inDay)
{
	_Dispose();
	fType = kJSONTypeDate;
	// Nothing checks the parts against the calendar; month and day keep only their low 8 bits.
	fDate = PackDate(inYear, inMonth, inDay);
}

void VJSONValue::SetTime(const VTime& inTime)
{
	if (inTime.IsNull())
	{
		SetNull();
		return;
	}
	int16 year, month, day, hour, minute, second, millisecond;
	// The day is the UTC one and the time of day is lost: 23:30 on March 15 at five hours behind
	// UTC is stored as March 16.
	inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
	SetDate(year, month, day);
}

// Resets the content but keeps the kind where it can: a string becomes empty, a number or a date
// 0, and true becomes false. Containers become null instead, and the remaining kinds stay as they
// are.
void VJSONValue::Clear()
{
	switch (fType)
	{
		case kJSONTypeTrue:
			fType = kJSONTypeFalse;
			break;
		case kJSONTypeString:
			ReleaseInlineBuffer(fString);
			break;
		case kJSONTypeNumber:
			fNumber = 0;
			break;
		case kJSONTypeObject:
		case kJSONTypeArray:
			SetNull();
			break;
		case kJSONTypeDate:
			fDate = 0;
			break;
		default:
			break;
	}
}

// ---------------------------------------------------------------------------------------------
// Conversions

bool VJSONValue::GetBool() const
{
	switch (fType)
	{
		case kJSONTypeTrue:
		case kJSONTypeObject:
		case kJSONTypeArray:
			return true;
		case kJSONTypeString:
			// Only the length counts, so the texts "0" and "false" are both true.
			return fString.fLength > 0;
		case kJSONTypeNumber:
			return fNumber != 0;  // a NaN is true
		case kJSONTypeDate:
			return fDate != 0;
		default:
			return false;
	}
}

double VJSONValue::GetNumber() const
{
	switch (fType)
	{
		case kJSONTypeTrue:
			return 1;
		case kJSONTypeNumber:
			return fNumber;
		case kJSONTypeString:
		{
			VString text(fString, true);
			// Only a prefix at the very start selects hexadecimal: "0x1F" gives 31, while "-0x1F"
			// is left to GetReal.
			if (text.GetLength() >= 2 && text.GetCPointer()[0] == '0' &&
				(text.GetCPointer()[1] == 'x' || text.GetCPointer()[1] == 'X'))
				return double(HexValue(text));
			return text.GetReal();
		}
		default:
			return 0;
	}
}

// Null and undefined give a cleared string, not the words "null" or "undefined". Only numbers and
// arrays can return something other than VE_OK, since their own conversions supply the result.
VError VJSONValue::GetString(VString& outString) const
{
	switch (fType)
	{
		case kJSONTypeFalse:
			outString.FromString(sFalseString);
			return VE_OK;
		case kJSONTypeTrue:
			outString.FromString(sTrueString);
			return VE_OK;
		case kJSONTypeString:
			outString.FromString(fString);
			return VE_OK;
		case kJSONTypeNumber:
			return VReal(fNumber).GetJSONString(outString, 0);
		case kJSONTypeObject:
			outString.FromString(sObjectString);
			return VE_OK;
		case kJSONTypeArray:
			if (fArray == nullptr)
			{
				// A moved-from array value holds no array.
				outString.Clear();
				return VE_OK;
			}
			return fArray->GetString(outString);
		case kJSONTypeDate:
		{
			// RFC 3339 of the date at UTC midnight, written as the date alone.
			int16 year, month, day;
			GetDate(year, month, day);
			// The longest text has 14 characters: six for a year such as -32768 and four each for
			// the dashes with three-digit parts, as month and day were stored in 8 bits.
			char text[32];
			std::snprintf(text, sizeof(text), "%04d-%02d-%02d", int(year), int(month), int(day));
			outString.FromCString(text);
			return VE_OK;
		}
		default:
			outString.Clear();
			return VE_OK;
	}
}

void VJSONValue::GetTime(VTime& outTime) const
{
	switch (fType)
	{
		case kJSONTypeString:
			outTime.FromString(VString(fString, true));
			break;
		case kJSONTypeDate:
		{
			int16 year, month, day;
			GetDate(year, month, day);
			outTime.FromUTCTime(year, month, day, 0, 0, 0, 0);
			break;
		}
		default:
			// Numbers are not read as a time; every kind but string and date gives a null time.
			outTime.Clear();
			outTime.SetNull(true);
			break;
	}
}

bool VJSONValue::GetDate(int16& outYear, int16& outMonth, int16& outDay) const
{
	if (fType != kJSONTypeDate)
	{
		outYear = outMonth = outDay = 0;
		return false;
	}
	// The cast back to int16 restores the sign of the year: upper bits 0xFFFF give -1.
	outYear = int16(uint32(fDate) >> 16);
	outMonth = int16((uint32(fDate) >> 8) & 0xFF);
	outDay = int16(uint32(fDate) & 0xFF);
	return true;
}

// ---------------------------------------------------------------------------------------------
// Containers

VJSONObject* VJSONValue::RetainObject() const
{
	// The caller owns the added reference and has to release it; other kinds give null.
	return (fType == kJSONTypeObject) ? RetainRefCountable(fObject) : nullptr;
}

VJSONValue VJSONValue::GetProperty(const VString& inName) const
{
	if (fType == kJSONTypeObject && fObject != nullptr)
		return fObject->GetProperty(inName);
	return sUndefined;
}

// Can be const because the value itself doesn't change, only the object it refers to, and every
// value sharing that object sees the new property. On any other kind the call does nothing.
void VJSONValue::SetProperty(const VString& inName, const VJSONValue& inValue) const
{
	if (fType == kJSONTypeObject && fObject != nullptr)
		fObject->SetProperty(inName, inValue);
}

// ---------------------------------------------------------------------------------------------
// Typed values, paths, comparison

VValue* VJSONValue::CreateVValue(bool inMarkContainers) const
{
	// Each result is a separate object that the caller takes over. A delegate is asked first, so
	// an object that has one never yields the container marker, even when inMarkContainers is set.
	switch (fType)
	{
		case kJSONTypeFalse:
		case kJSONTypeTrue:
			return new VBoolean(fType == kJSONTypeTrue);
		case kJSONTypeString:
			return new VString(fString);
		case kJSONTypeNumber:
			return new VReal(fNumber);
		case kJSONTypeDate:
		{
			VTime* time = new VTime;
			GetTime(*time);
			return time;
		}
		case kJSONTypeObject:
			if (fObject != nullptr && fObject->GetDelegate() != nullptr)
			{
				if (VValue* value = fObject->GetDelegate()->IJSON_CreateVValue())
					return value;
				return new VString(true);
			}
			[[fallthrough]];
		case kJSONTypeArray:
			if (inMarkContainers)
			{
				// The marker is four units: 1, 2, 3, then 1 for an object or 2 for an array. It
				// tells the kind of container only and carries none of its content.
				VString* text = new VString;
				text->AppendUniChar(1);
				text->AppendUniChar(2);
				text->AppendUniChar(3);
				text->AppendUniChar(UniChar(fType == kJSONTypeObject ? 1 : 2));
				return text;
			}
			return new VString(true);
		default:
			return new VString(true);
	}
}

namespace {

VJSONValue ValueAtPath(const VJSONValue& inRoot, const VString& inPath)
{
	// A root that is not an object, arrays included, gives a default value, which the getters
	// below report as false or 0.
	const VJSONObject* object = inRoot.GetObject();
	return (object != nullptr) ? object->GetPropertyWithPath(inPath) : VJSONValue();
}

}  // namespace

bool VJSONValue::GetBoolByPath(const VJSONValue& inRoot, const VString& inPath)
{
	// Accepts only a stored true; a number 1 or a non-empty string gives false, unlike GetBool.
	return ValueAtPath(inRoot, inPath).IsTrue();
}

int32 VJSONValue::GetLongByPath(const VJSONValue& inRoot, const VString& inPath)
{
	VJSONValue value = ValueAtPath(inRoot, inPath);
	// No conversion takes place: a string "12" gives 0.
	if (!value.IsNumber())
		return 0;
	// Truncated toward zero; beyond the 32-bit range the nearest bound, NaN 0.
	const double number = value.GetNumber();
	// NaN fails both range tests below and would reach the cast, whose result is then undefined in
	// C++.
	if (std::isnan(number))
		return 0;
	if (number >= 2147483647.0)
		return std::numeric_limits<int32>::max();
	if (number <= -2147483648.0)
		return std::numeric_limits<int32>::min();
	return int32(number);
}

bool VJSONValue::GetStringByPath(const VJSONValue& inRoot, const VString& inPath, VString& outString)
{
	VJSONValue value = ValueAtPath(inRoot, inPath);
	// On failure outString keeps what it held before.
	if (!value.IsString())
		return false;
	value.GetString(outString);
	return true;
}

int32 VJSONValue::CompareTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const
{
	if (fType != inOther.fType)
	{
		// Null and undefined count as equal here; other mixed kinds are ordered by their type
		// constants, whatever their content.
		const bool thisVoid = (fType == kJSONTypeNull || fType == kJSONTypeUndefined);
		const bool otherVoid = (inOther.fType == kJSONTypeNull || inOther.fType == kJSONTypeUndefined);
		if (thisVoid && otherVoid)
			return 0;
		return (fType < inOther.fType) ? -1 : 1;
	}
	switch (fType)
	{
		case kJSONTypeString:
		{
			VString mine(fString, true);
			VString theirs(inOther.fString, true);
			const CompareResult result = mine.CompareToSameKindWithOptions(&theirs, inOptions);
			return (result < 0) ? -1 : (result > 0 ? 1 : 0);
		}
		case kJSONTypeNumber:
		{
			// Equal numbers are equal under any epsilon (the real comparison with options calls
			// them unequal when the epsilon is 0); NaN sorts first and equals NaN.
			const bool thisNaN = std::isnan(fNumber);
			const bool otherNaN = std::isnan(inOther.fNumber);
			if (fNumber == inOther.fNumber || (thisNaN && otherNaN))
				return 0;
			if (thisNaN || otherNaN)
				return thisNaN ? -1 : 1;
			VReal mine(fNumber);
			VReal theirs(inOther.fNumber);
			// The options may carry an epsilon, so two numbers that differ slightly can still
			// compare as equal.
			const CompareResult result = mine.CompareToSameKindWithOptions(&theirs, inOptions);
			return (result < 0) ? -1 : (result > 0 ? 1 : 0);
		}
		case kJSONTypeObject:
		case kJSONTypeArray:
		{
			// Containers compare by identity: two objects with the same members are different
			// here, and their order follows their addresses, so it can change from run to run.
			// DeepEqualTo compares the contents.
			const void* mine = (fType == kJSONTypeObject) ? static_cast<const void*>(fObject) : fArray;
			const void* theirs = (fType == kJSONTypeObject) ? static_cast<const void*>(inOther.fObject) : inOther.fArray;
			if (mine == theirs)
				return 0;
			// The built-in < gives no guaranteed order for pointers to unrelated objects;
			// std::less does.
			return std::less<const void*>()(mine, theirs) ? -1 : 1;
		}
		case kJSONTypeDate:
			return (fDate < inOther.fDate) ? -1 : (fDate > inOther.fDate ? 1 : 0);
		default:
			return 0;
	}
}

bool VJSONValue::DeepEqualTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const
{
	// Stricter than CompareTo: null and undefined are not equal here.
	if (fType != inOther.fType)
		return false;
	// A value whose array pointer is null equals only another such value; the walk into the
	// elements needs both pointers.
	if (fType == kJSONTypeArray)
		return (fArray == nullptr || inOther.fArray == nullptr) ? fArray == inOther.fArray
																: fArray->DeepEqualTo(inOther.fArray, inOptions);
	if (fType == kJSONTypeObject)
		return (fObject == nullptr || inOther.fObject == nullptr) ? fObject == inOther.fObject
																  : fObject->DeepEqualTo(inOther.fObject, inOptions);
	return CompareTo(inOther, inOptions) == 0;
}

// ---------------------------------------------------------------------------------------------
// The depth rule of the recursive walks

thread_local int32 StJSONDepth::sDepth = 0;

// Recursive walks ask this before going deeper; true means stop. The depth is counted per thread,
// as sDepth is thread_local, so walks in other tasks don't add to it.
bool JSONStackIsLow()
{
	// The bound for a thread whose stack bounds cannot be read; far deeper than any document a
	// reader accepts, far shallower than the recursion a default stack can hold.
	constexpr int32 kMaxDepth = 10000;
	if (StJSONDepth::Get() > kMaxDepth)
		return true;
#if PLIM_SANITIZER_BUILD
	// The sanitizers' own calls (allocation stack traces, reports) need far more room.
	constexpr unsigned long kMargin = 256 * 1024;
#else
	constexpr unsigned long kMargin = 10239;
#endif
	// At the normal margin a walk goes on only while at least 10240 units of stack, as the task
	// manager measures them, remain; 10239 already counts as low.
	return VTaskMgr::sInstance.GetCurrentFreeStackSize() <= kMargin;
}

}  // namespace plim
