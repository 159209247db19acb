#include "VLong.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "VJSONValue.h"
#include "VStream.h"
#include "VString.h"

namespace plim {

// The descriptors of the single values, registered in this order before main.
const VEmpty_info VEmpty::sInfo;
const VWord::InfoType VWord::sInfo;
const VLong::InfoType VLong::sInfo;
const VLong8::InfoType VLong8::sInfo;
const VReal::InfoType VReal::sInfo;
const VBoolean::InfoType VBoolean::sInfo;
const VByte::InfoType VByte::sInfo;

namespace {

constexpr Real kRealEpsilon = 0.000001;

template <class T>
CompareResult CompareOrdered(T inA, T inB)
{
	return inA == inB ? CompareResult_Equal : (inA > inB ? CompareResult_Bigger : CompareResult_Smaller);
}

// Two reals closer than the epsilon are equal; otherwise bigger or smaller, a NaN being smaller.
CompareResult CompareReals(Real inA, Real inB, Real inEpsilon)
{
	if (std::fabs(inA - inB) < inEpsilon)
		return CompareResult_Equal;
	return inA > inB ? CompareResult_Bigger : CompareResult_Smaller;
}

// The option forms: equal when the epsilon is greater than the difference.
CompareResult CompareRealsWithEpsilon(Real inA, Real inB, Real inEpsilon)
{
	if (inEpsilon > std::fabs(inA - inB))
		return CompareResult_Equal;
	return inA > inB ? CompareResult_Bigger : CompareResult_Smaller;
}

// The plain boolean order: equal bytes are equal; otherwise a true value is the bigger one.
CompareResult CompareBooleans(uint8 inA, uint8 inB)
{
	if (inA == inB)
		return CompareResult_Equal;
	return inA != 0 ? CompareResult_Bigger : CompareResult_Smaller;
}

template <class CType>
CType ReadPtr(const void* inData)
{
	CType value;
	std::memcpy(&value, inData, sizeof(CType));
	return value;
}

template <class CType>
const void* AfterPtr(const void* inData)
{
	return static_cast<const uint8*>(inData) + sizeof(CType);
}

template <class CType>
void* WritePtr(void* ioData, CType inValue)
{
	std::memcpy(ioData, &inValue, sizeof(CType));
	return static_cast<uint8*>(ioData) + sizeof(CType);
}

// Writes one field of the stream form in the stream's byte order.
template <class CType>
VError PutStreamField(VStream* ioStream, CType inValue)
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	ioStream->Put(inValue);
	return ioStream->GetLastError();
}

// Reads one field of the stream form. The field starts at 0, so on a short read its unread
// bytes stay 0; the stream keeps the error.
template <class CType>
VError GetStreamField(VStream* ioStream, CType& outValue)
{
	outValue = 0;
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	ioStream->GetData(&outValue, sizeof(CType), nullptr);
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&outValue, sizeof(CType));
	return ioStream->GetLastError();
}

// The JSON number stored in an integer of CType: rounded down, kept when the host's integer of
// the conversion width (Wide) holds it and narrowing to CType gives it back, otherwise 0.
template <class CType, class Wide>
CType IntegerFromJSONNumber(double inNumber)
{
	double rounded = std::floor(inNumber);
	// Both bounds are powers of two, so exact as doubles; a NaN fails both tests.
	constexpr double kLow = -double(uint64(1) << (8 * sizeof(Wide) - 1));
	constexpr double kHigh = double(uint64(1) << (8 * sizeof(Wide) - 1));
	if (!(rounded >= kLow && rounded < kHigh))
		return 0;
	CType narrowed = CType(Wide(rounded));
	return double(narrowed) == rounded ? narrowed : CType(0);
}

// The C library's decimal point, which the real texts always write as '.'.
char LocaleDecimalPoint()
{
	const struct lconv* conventions = std::localeconv();
	if (conventions == nullptr || conventions->decimal_point == nullptr || conventions->decimal_point[0] == 0)
		return '.';
	return conventions->decimal_point[0];
}

// The text as UTF-8 in a 255-byte buffer with its terminator. False when it does not fit in
// the 254 bytes, so that a longer text is never parsed cut short.
bool ToUTF8Buffer(const VString& inString, char (&outBuffer)[255], size_t& outLength)
{
	const UniChar* units = inString.GetCPointer();
	int32 length = inString.GetLength();
	size_t used = 0;
	auto put = [&](uint32 inByte) -> bool {
		if (used >= sizeof(outBuffer) - 1)
			return false;
		outBuffer[used++] = char(inByte);
		return true;
	};
	for (int32 i = 0; i < length; ++i)
	{
		uint32 code = units[i];
		if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
		{
			code = 0x10000 + ((code - 0xD800) << 10) + (uint32(units[i + 1]) - 0xDC00);
			++i;
		}
		else if (code >= 0xD800 && code <= 0xDFFF)
			code = 0xFFFD;
		bool fits;
		if (code < 0x80)
			fits = put(code);
		else if (code < 0x800)
			fits = put(0xC0 | (code >> 6)) && put(0x80 | (code & 0x3F));
		else if (code < 0x10000)
			fits = put(0xE0 | (code >> 12)) && put(0x80 | ((code >> 6) & 0x3F)) && put(0x80 | (code & 0x3F));
		else
			fits = put(0xF0 | (code >> 18)) && put(0x80 | ((code >> 12) & 0x3F)) && put(0x80 | ((code >> 6) & 0x3F)) &&
				   put(0x80 | (code & 0x3F));
		if (!fits)
			return false;
	}
	outBuffer[used] = 0;
	outLength = used;
	return true;
}

// "%.14G" of the number into a 255-character buffer.
void FormatReal(Real inValue, char (&outBuffer)[255])
{
	std::snprintf(outBuffer, sizeof(outBuffer), "%.14G", inValue);
}

const VString& TrueText()
{
	static const VString sTrue("true");
	return sTrue;
}

const VString& FalseText()
{
	static const VString sFalse("false");
	return sFalse;
}

}  // namespace

int32 RealToLong(Real inValue)
{
	if (!(inValue > -2147483649.0 && inValue < 2147483648.0))
		return std::numeric_limits<int32>::min();
	return int32(inValue);
}

int64 RealToLong8(Real inValue)
{
	if (!(inValue >= -9223372036854775808.0 && inValue < 9223372036854775808.0))
		return std::numeric_limits<int64>::min();
	return int64(inValue);
}

// ---------------------------------------------------------------------------------------------
// VBoolean

const VValueInfo* VBoolean::GetValueInfo() const
{
	return &sInfo;
}

void VBoolean::_Store(uint8 inValue)
{
	fValue = inValue;
	SetNull(false);
	SetDirty(true);
}

void VBoolean::Clear()
{
	_Store(0);
}

VError VBoolean::FromJSONString(const VString& inJSONString, uint32)
{
	if (!FromXMLString(inJSONString))
		_Store(0);
	return VE_OK;
}

VError VBoolean::GetJSONString(VString& outJSONString, uint32) const
{
	outJSONString.FromString(fValue != 0 ? TrueText() : FalseText());
	return VE_OK;
}

VError VBoolean::FromJSONValue(const VJSONValue& inJSONValue)
{
	fValue = inJSONValue.GetBool() ? 1 : 0;
	SetNull(inJSONValue.IsNull());
	SetDirty(true);
	return VE_OK;
}

VError VBoolean::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetBool(fValue != 0);
	return VE_OK;
}

CompareResult VBoolean::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareOrdered(fValue, static_cast<const VBoolean*>(inValue)->fValue);
}

bool VBoolean::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return fValue == static_cast<const VBoolean*>(inValue)->fValue;
}

CompareResult VBoolean::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareOrdered(fValue, ReadPtr<uint8>(inPtrToValueData));
}

bool VBoolean::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return fValue == ReadPtr<uint8>(inPtrToValueData);
}

CompareResult VBoolean::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareBooleans(fValue, static_cast<const VBoolean*>(inValue)->fValue);
}

bool VBoolean::EqualToSameKind(const VValue* inValue, uint8) const
{
	return fValue == static_cast<const VBoolean*>(inValue)->fValue;
}

bool VBoolean::FromValueSameKind(const VValue* inValue)
{
	const VBoolean* other = static_cast<const VBoolean*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VBoolean::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareBooleans(fValue, ReadPtr<uint8>(inPtrToValueData));
}

bool VBoolean::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return fValue == ReadPtr<uint8>(inPtrToValueData);
}

const void* VBoolean::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadPtr<uint8>(inData) != 0 ? 1 : 0);
	return AfterPtr<uint8>(inData);
}

void* VBoolean::WriteToPtr(void* ioData, uint8, uint64) const
{
	return WritePtr<uint8>(ioData, fValue != 0 ? 1 : 0);
}

uint64 VBoolean::GetSpace(unsigned long long&, uint64) const
{
	return sizeof(uint8);
}

VError VBoolean::ReadFromStream(VStream* ioStream, int32)
{
	int16 field;
	VError error = GetStreamField(ioStream, field);
	fValue = field != 0 ? 1 : 0;
	return error;
}

VError VBoolean::WriteToStream(VStream* ioStream, int32) const
{
	return PutStreamField<int16>(ioStream, int16(fValue));
}

void VBoolean::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromBoolean(fValue);
}

void VBoolean::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromBoolean(fValue);
}

void VBoolean::GetString(VString& outValue) const
{
	outValue.FromBoolean(fValue);
}

void VBoolean::GetValue(VValueSingle& outValue) const
{
	outValue.FromBoolean(fValue);
}

void VBoolean::FromBoolean(uint8 inValue)
{
	_Store(inValue);
}

void VBoolean::FromByte(int8 inValue)
{
	_Store(uint8(inValue));
}

void VBoolean::FromWord(int16 inValue)
{
	_Store(inValue != 0 ? 1 : 0);
}

void VBoolean::FromLong(int32 inValue)
{
	_Store(inValue != 0 ? 1 : 0);
}

void VBoolean::FromLong8(int64 inValue)
{
	_Store(inValue != 0 ? 1 : 0);
}

void VBoolean::FromReal(Real inValue)
{
	// A NaN is not 0.0, so it gives true.
	_Store(inValue != 0.0 ? 1 : 0);
}

void VBoolean::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VBoolean::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VBoolean::FromString(const VString& inValue)
{
	FromValue(inValue);
}

void VBoolean::FromValue(const VValueSingle& inValue)
{
	fValue = inValue.GetBoolean();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

void VBoolean::GetXMLString(VString& outString, uint32) const
{
	outString.FromString(fValue != 0 ? TrueText() : FalseText());
}

bool VBoolean::FromXMLString(const VString& inString)
{
	const UniChar* units = inString.GetCPointer();
	int32 length = inString.GetLength();
	// The words match in any case: each unit is compared with bit 0x20 set.
	auto matchesWord = [&](const char* inWord, int32 inLength) {
		if (length != inLength)
			return false;
		for (int32 i = 0; i < length; ++i)
		{
			if (UniChar(units[i] | 0x20) != UniChar(inWord[i]))
				return false;
		}
		return true;
	};
	if ((length == 1 && units[0] == u'1') || matchesWord("true", 4))
		_Store(1);
	else if ((length == 1 && units[0] == u'0') || matchesWord("false", 5))
		_Store(0);
	else
		return false;
	return true;
}

CompareResult VBoolean::CompareTo(const VValueSingle& inValue, uint8) const
{
	return CompareBooleans(fValue, inValue.GetBoolean());
}

// ---------------------------------------------------------------------------------------------
// VByte

const VValueInfo* VByte::GetValueInfo() const
{
	return &sInfo;
}

void VByte::_Store(int8 inValue)
{
	fValue = inValue;
	SetNull(false);
	SetDirty(true);
}

void VByte::Clear()
{
	_Store(0);
}

VError VByte::FromJSONValue(const VJSONValue& inJSONValue)
{
	fValue = IntegerFromJSONNumber<int8, int32>(inJSONValue.GetNumber());
	SetNull(inJSONValue.IsNull());
	SetDirty(true);
	return VE_OK;
}

VError VByte::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetNumber(fValue);
	return VE_OK;
}

CompareResult VByte::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareOrdered(fValue, static_cast<const VByte*>(inValue)->fValue);
}

bool VByte::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return fValue == static_cast<const VByte*>(inValue)->fValue;
}

CompareResult VByte::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareOrdered(fValue, ReadPtr<int8>(inPtrToValueData));
}

bool VByte::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return fValue == ReadPtr<int8>(inPtrToValueData);
}

CompareResult VByte::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareOrdered(fValue, static_cast<const VByte*>(inValue)->fValue);
}

bool VByte::EqualToSameKind(const VValue* inValue, uint8) const
{
	return fValue == static_cast<const VByte*>(inValue)->fValue;
}

bool VByte::FromValueSameKind(const VValue* inValue)
{
	const VByte* other = static_cast<const VByte*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VByte::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareOrdered(fValue, ReadPtr<int8>(inPtrToValueData));
}

bool VByte::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return fValue == ReadPtr<int8>(inPtrToValueData);
}

const void* VByte::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadPtr<int8>(inData));
	return AfterPtr<int8>(inData);
}

void* VByte::WriteToPtr(void* ioData, uint8, uint64) const
{
	return WritePtr<int8>(ioData, fValue);
}

uint64 VByte::GetSpace(unsigned long long&, uint64) const
{
	return sizeof(int8);
}

VError VByte::ReadFromStream(VStream* ioStream, int32)
{
	int16 field;
	VError error = GetStreamField(ioStream, field);
	fValue = int8(field);
	return error;
}

VError VByte::WriteToStream(VStream* ioStream, int32) const
{
	return PutStreamField<int16>(ioStream, int16(fValue));
}

void VByte::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromWord(fValue);
}

void VByte::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromWord(fValue);
}

void VByte::GetString(VString& outValue) const
{
	outValue.FromWord(fValue);
}

void VByte::GetValue(VValueSingle& outValue) const
{
	outValue.FromWord(fValue);
}

void VByte::FromBoolean(uint8 inValue)
{
	_Store(int8(inValue));
}

void VByte::FromByte(int8 inValue)
{
	_Store(inValue);
}

void VByte::FromWord(int16 inValue)
{
	_Store(int8(inValue));
}

void VByte::FromLong(int32 inValue)
{
	_Store(int8(inValue));
}

void VByte::FromLong8(int64 inValue)
{
	_Store(int8(inValue));
}

void VByte::FromReal(Real inValue)
{
	_Store(int8(RealToLong(inValue)));
}

void VByte::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VByte::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VByte::FromString(const VString& inValue)
{
	FromValue(inValue);
}

void VByte::FromValue(const VValueSingle& inValue)
{
	fValue = int8(inValue.GetWord());
	SetNull(inValue.IsNull());
	SetDirty(true);
}

CompareResult VByte::CompareTo(const VValueSingle& inValue, uint8) const
{
	return CompareOrdered(int32(fValue), inValue.GetLong());
}

// ---------------------------------------------------------------------------------------------
// VWord

const VValueInfo* VWord::GetValueInfo() const
{
	return &sInfo;
}

void VWord::_Store(int16 inValue)
{
	fValue = inValue;
	SetNull(false);
	SetDirty(true);
}

void VWord::Clear()
{
	_Store(0);
}

VError VWord::FromJSONValue(const VJSONValue& inJSONValue)
{
	fValue = IntegerFromJSONNumber<int16, int32>(inJSONValue.GetNumber());
	SetNull(inJSONValue.IsNull());
	SetDirty(true);
	return VE_OK;
}

VError VWord::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetNumber(fValue);
	return VE_OK;
}

CompareResult VWord::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareOrdered(fValue, static_cast<const VWord*>(inValue)->fValue);
}

bool VWord::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return fValue == static_cast<const VWord*>(inValue)->fValue;
}

CompareResult VWord::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareOrdered(fValue, ReadPtr<int16>(inPtrToValueData));
}

bool VWord::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return fValue == ReadPtr<int16>(inPtrToValueData);
}

CompareResult VWord::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareOrdered(fValue, static_cast<const VWord*>(inValue)->fValue);
}

bool VWord::EqualToSameKind(const VValue* inValue, uint8) const
{
	return fValue == static_cast<const VWord*>(inValue)->fValue;
}

bool VWord::FromValueSameKind(const VValue* inValue)
{
	const VWord* other = static_cast<const VWord*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VWord::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareOrdered(fValue, ReadPtr<int16>(inPtrToValueData));
}

bool VWord::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return fValue == ReadPtr<int16>(inPtrToValueData);
}

const void* VWord::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadPtr<int16>(inData));
	return AfterPtr<int16>(inData);
}

void* VWord::WriteToPtr(void* ioData, uint8, uint64) const
{
	return WritePtr<int16>(ioData, fValue);
}

uint64 VWord::GetSpace(unsigned long long&, uint64) const
{
	return sizeof(int16);
}

VError VWord::ReadFromStream(VStream* ioStream, int32)
{
	return GetStreamField(ioStream, fValue);
}

VError VWord::WriteToStream(VStream* ioStream, int32) const
{
	return PutStreamField<int16>(ioStream, fValue);
}

void VWord::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromWord(fValue);
}

void VWord::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromWord(fValue);
}

void VWord::GetString(VString& outValue) const
{
	outValue.FromWord(fValue);
}

void VWord::GetValue(VValueSingle& outValue) const
{
	outValue.FromWord(fValue);
}

void VWord::FromBoolean(uint8 inValue)
{
	_Store(int16(inValue));
}

void VWord::FromByte(int8 inValue)
{
	_Store(inValue);
}

void VWord::FromWord(int16 inValue)
{
	_Store(inValue);
}

void VWord::FromLong(int32 inValue)
{
	_Store(int16(inValue));
}

void VWord::FromLong8(int64 inValue)
{
	_Store(int16(inValue));
}

void VWord::FromReal(Real inValue)
{
	_Store(int16(RealToLong(inValue)));
}

void VWord::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VWord::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VWord::FromString(const VString& inValue)
{
	// Through the 32-bit reading of the text, narrowed.
	fValue = int16(inValue.GetLong());
	SetNull(inValue.IsNull());
	SetDirty(true);
}

void VWord::FromValue(const VValueSingle& inValue)
{
	fValue = inValue.GetWord();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

CompareResult VWord::CompareTo(const VValueSingle& inValue, uint8) const
{
	return CompareOrdered(int32(fValue), inValue.GetLong());
}

// ---------------------------------------------------------------------------------------------
// VLong

const VValueInfo* VLong::GetValueInfo() const
{
	return &sInfo;
}

void VLong::_Store(int32 inValue)
{
	fValue = inValue;
	SetNull(false);
	SetDirty(true);
}

void VLong::Clear()
{
	_Store(0);
}

VError VLong::FromJSONValue(const VJSONValue& inJSONValue)
{
	fValue = IntegerFromJSONNumber<int32, int32>(inJSONValue.GetNumber());
	SetNull(inJSONValue.IsNull());
	SetDirty(true);
	return VE_OK;
}

VError VLong::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetNumber(fValue);
	return VE_OK;
}

CompareResult VLong::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareOrdered(fValue, static_cast<const VLong*>(inValue)->fValue);
}

bool VLong::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return fValue == static_cast<const VLong*>(inValue)->fValue;
}

CompareResult VLong::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareOrdered(fValue, ReadPtr<int32>(inPtrToValueData));
}

bool VLong::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return fValue == ReadPtr<int32>(inPtrToValueData);
}

CompareResult VLong::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareOrdered(fValue, static_cast<const VLong*>(inValue)->fValue);
}

bool VLong::EqualToSameKind(const VValue* inValue, uint8) const
{
	return fValue == static_cast<const VLong*>(inValue)->fValue;
}

bool VLong::FromValueSameKind(const VValue* inValue)
{
	const VLong* other = static_cast<const VLong*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VLong::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareOrdered(fValue, ReadPtr<int32>(inPtrToValueData));
}

bool VLong::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return fValue == ReadPtr<int32>(inPtrToValueData);
}

const void* VLong::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadPtr<int32>(inData));
	return AfterPtr<int32>(inData);
}

void* VLong::WriteToPtr(void* ioData, uint8, uint64) const
{
	return WritePtr<int32>(ioData, fValue);
}

uint64 VLong::GetSpace(unsigned long long&, uint64) const
{
	return sizeof(int32);
}

VError VLong::ReadFromStream(VStream* ioStream, int32)
{
	return GetStreamField(ioStream, fValue);
}

VError VLong::WriteToStream(VStream* ioStream, int32) const
{
	return PutStreamField<int32>(ioStream, fValue);
}

void VLong::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromLong(fValue);
}

void VLong::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromLong(fValue);
}

void VLong::GetString(VString& outValue) const
{
	outValue.FromLong(fValue);
}

void VLong::GetValue(VValueSingle& outValue) const
{
	outValue.FromLong(fValue);
}

void VLong::FromBoolean(uint8 inValue)
{
	_Store(int32(inValue));
}

void VLong::FromByte(int8 inValue)
{
	_Store(inValue);
}

void VLong::FromWord(int16 inValue)
{
	_Store(inValue);
}

void VLong::FromLong(int32 inValue)
{
	_Store(inValue);
}

void VLong::FromLong8(int64 inValue)
{
	_Store(int32(inValue));
}

void VLong::FromReal(Real inValue)
{
	_Store(RealToLong(inValue));
}

void VLong::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VLong::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VLong::FromString(const VString& inValue)
{
	FromValue(inValue);
}

void VLong::FromValue(const VValueSingle& inValue)
{
	fValue = inValue.GetLong();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

CompareResult VLong::CompareTo(const VValueSingle& inValue, uint8) const
{
	return CompareOrdered(fValue, inValue.GetLong());
}

// ---------------------------------------------------------------------------------------------
// VLong8

const VValueInfo* VLong8::GetValueInfo() const
{
	return &sInfo;
}

void VLong8::_Store(int64 inValue)
{
	fValue = inValue;
	SetNull(false);
	SetDirty(true);
}

void VLong8::Clear()
{
	_Store(0);
}

VError VLong8::FromJSONValue(const VJSONValue& inJSONValue)
{
	fValue = IntegerFromJSONNumber<int64, int64>(inJSONValue.GetNumber());
	SetNull(inJSONValue.IsNull());
	SetDirty(true);
	return VE_OK;
}

VError VLong8::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetNumber(double(fValue));
	return VE_OK;
}

CompareResult VLong8::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareOrdered(fValue, static_cast<const VLong8*>(inValue)->fValue);
}

bool VLong8::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return fValue == static_cast<const VLong8*>(inValue)->fValue;
}

CompareResult VLong8::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareOrdered(fValue, ReadPtr<int64>(inPtrToValueData));
}

bool VLong8::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return fValue == ReadPtr<int64>(inPtrToValueData);
}

CompareResult VLong8::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareOrdered(fValue, static_cast<const VLong8*>(inValue)->fValue);
}

bool VLong8::EqualToSameKind(const VValue* inValue, uint8) const
{
	return fValue == static_cast<const VLong8*>(inValue)->fValue;
}

bool VLong8::FromValueSameKind(const VValue* inValue)
{
	const VLong8* other = static_cast<const VLong8*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VLong8::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareOrdered(fValue, ReadPtr<int64>(inPtrToValueData));
}

bool VLong8::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return fValue == ReadPtr<int64>(inPtrToValueData);
}

const void* VLong8::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadPtr<int64>(inData));
	return AfterPtr<int64>(inData);
}

void* VLong8::WriteToPtr(void* ioData, uint8, uint64) const
{
	return WritePtr<int64>(ioData, fValue);
}

uint64 VLong8::GetSpace(unsigned long long&, uint64) const
{
	return sizeof(int64);
}

VError VLong8::ReadFromStream(VStream* ioStream, int32)
{
	return GetStreamField(ioStream, fValue);
}

VError VLong8::WriteToStream(VStream* ioStream, int32) const
{
	return PutStreamField<int64>(ioStream, fValue);
}

void VLong8::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromLong8(fValue);
}

void VLong8::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromLong8(fValue);
}

void VLong8::GetString(VString& outValue) const
{
	outValue.FromLong8(fValue);
}

void VLong8::GetValue(VValueSingle& outValue) const
{
	outValue.FromLong8(fValue);
}

void VLong8::FromBoolean(uint8 inValue)
{
	_Store(int64(inValue));
}

void VLong8::FromByte(int8 inValue)
{
	_Store(inValue);
}

void VLong8::FromWord(int16 inValue)
{
	_Store(inValue);
}

void VLong8::FromLong(int32 inValue)
{
	_Store(inValue);
}

void VLong8::FromLong8(int64 inValue)
{
	_Store(inValue);
}

void VLong8::FromReal(Real inValue)
{
	_Store(RealToLong8(inValue));
}

void VLong8::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VLong8::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VLong8::FromString(const VString& inValue)
{
	if (!inValue.IsNull())
		fValue = inValue.GetLong8();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

void VLong8::FromValue(const VValueSingle& inValue)
{
	fValue = inValue.GetLong8();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

CompareResult VLong8::CompareTo(const VValueSingle& inValue, uint8) const
{
	return CompareOrdered(fValue, inValue.GetLong8());
}

// ---------------------------------------------------------------------------------------------
// VReal

CompareResult VReal::VValueInfo_real::CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1,
																	 const void* inPtrToValueData2,
																	 const VCompareOptions& inOptions) const
{
	Real a = ReadPtr<Real>(inPtrToValueData1);
	Real b = ReadPtr<Real>(inPtrToValueData2);
	// NaNs are equal to each other and smaller than any number.
	if (std::isnan(a))
		return std::isnan(b) ? CompareResult_Equal : CompareResult_Smaller;
	if (std::isnan(b))
		return CompareResult_Bigger;
	if (inOptions.IsDiacritical())
		return CompareOrdered(a, b);
	return CompareRealsWithEpsilon(a, b, inOptions.GetEpsilon());
}

const VValueInfo* VReal::GetValueInfo() const
{
	return &sInfo;
}

void VReal::_Store(Real inValue)
{
	fValue = inValue;
	SetNull(false);
	SetDirty(true);
}

void VReal::Clear()
{
	_Store(0.0);
}

VError VReal::FromJSONString(const VString& inJSONString, uint32)
{
	if (!FromXMLString(inJSONString))
		_Store(0.0);
	return VE_OK;
}

VError VReal::GetJSONString(VString& outJSONString, uint32) const
{
	char buffer[255];
	// JSON has no NaN nor infinities (a NaN of either sign included).
	if (std::isnan(fValue) || std::isinf(fValue))
	{
		outJSONString.FromCString("null");
		return VE_OK;
	}
	FormatReal(fValue, buffer);
	char point = LocaleDecimalPoint();
	if (point != '.')
	{
		if (char* found = std::strchr(buffer, point))
			*found = '.';
	}
	outJSONString.FromCString(buffer);
	return VE_OK;
}

VError VReal::FromJSONValue(const VJSONValue& inJSONValue)
{
	if (inJSONValue.IsNull())
		SetNull(true);
	else
		_Store(inJSONValue.GetNumber());
	return VE_OK;
}

VError VReal::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetNumber(fValue);
	return VE_OK;
}

CompareResult VReal::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const
{
	return CompareRealsWithEpsilon(fValue, static_cast<const VReal*>(inValue)->fValue, inOptions.GetEpsilon());
}

bool VReal::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const
{
	return inOptions.GetEpsilon() > std::fabs(fValue - static_cast<const VReal*>(inValue)->fValue);
}

CompareResult VReal::CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
													 const VCompareOptions& inOptions) const
{
	return CompareRealsWithEpsilon(fValue, ReadPtr<Real>(inPtrToValueData), inOptions.GetEpsilon());
}

bool VReal::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const
{
	return inOptions.GetEpsilon() > std::fabs(fValue - ReadPtr<Real>(inPtrToValueData));
}

CompareResult VReal::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareReals(fValue, static_cast<const VReal*>(inValue)->fValue, kRealEpsilon);
}

bool VReal::EqualToSameKind(const VValue* inValue, uint8) const
{
	return std::fabs(fValue - static_cast<const VReal*>(inValue)->fValue) < kRealEpsilon;
}

bool VReal::FromValueSameKind(const VValue* inValue)
{
	const VReal* other = static_cast<const VReal*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VReal::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareReals(fValue, ReadPtr<Real>(inPtrToValueData), kRealEpsilon);
}

bool VReal::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return std::fabs(fValue - ReadPtr<Real>(inPtrToValueData)) < kRealEpsilon;
}

const void* VReal::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadPtr<Real>(inData));
	return AfterPtr<Real>(inData);
}

void* VReal::WriteToPtr(void* ioData, uint8, uint64) const
{
	return WritePtr<Real>(ioData, fValue);
}

uint64 VReal::GetSpace(unsigned long long&, uint64) const
{
	return sizeof(Real);
}

VError VReal::ReadFromStream(VStream* ioStream, int32)
{
	return GetStreamField(ioStream, fValue);
}

VError VReal::WriteToStream(VStream* ioStream, int32) const
{
	return PutStreamField<Real>(ioStream, fValue);
}

int8 VReal::GetByte() const
{
	return int8(RealToLong(fValue));
}

int16 VReal::GetWord() const
{
	return int16(RealToLong(fValue));
}

int32 VReal::GetLong() const
{
	return RealToLong(fValue);
}

int64 VReal::GetLong8() const
{
	return RealToLong8(fValue);
}

void VReal::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromReal(fValue);
}

void VReal::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromReal(fValue);
}

void VReal::GetString(VString& outValue) const
{
	outValue.FromReal(fValue);
}

void VReal::GetValue(VValueSingle& outValue) const
{
	outValue.FromReal(fValue);
}

void VReal::FromBoolean(uint8 inValue)
{
	_Store(inValue);
}

void VReal::FromByte(int8 inValue)
{
	_Store(inValue);
}

void VReal::FromWord(int16 inValue)
{
	_Store(inValue);
}

void VReal::FromLong(int32 inValue)
{
	_Store(inValue);
}

void VReal::FromLong8(int64 inValue)
{
	_Store(Real(inValue));
}

void VReal::FromReal(Real inValue)
{
	_Store(inValue);
}

void VReal::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VReal::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

void VReal::FromString(const VString& inValue)
{
	if (!inValue.IsNull())
		fValue = inValue.GetReal();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

void VReal::FromValue(const VValueSingle& inValue)
{
	fValue = inValue.GetReal();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

void VReal::RealToXMLString(Real inValue, VString& outString)
{
	char buffer[255];
	FormatReal(inValue, buffer);
	// Every NaN reads "NaN", whatever its sign bit ("%G" gives "NAN" or "-NAN").
	if (std::isnan(inValue))
		std::strcpy(buffer, "NaN");
	char point = LocaleDecimalPoint();
	if (point != '.')
	{
		for (char* p = buffer; *p != 0; ++p)
		{
			if (*p == point)
				*p = '.';
		}
	}
	outString.FromCString(buffer);
}

void VReal::GetXMLString(VString& outString, uint32) const
{
	RealToXMLString(fValue, outString);
}

bool VReal::FromXMLString(const VString& inString)
{
	char buffer[255];
	size_t length = 0;
	if (!ToUTF8Buffer(inString, buffer, length))
		return false;
	// ',' is taken as the decimal point too; the C library parses with its locale's point.
	char point = LocaleDecimalPoint();
	for (size_t i = 0; i < length; ++i)
	{
		if (buffer[i] == ',' || buffer[i] == '.')
			buffer[i] = point;
	}
	char* end = nullptr;
	Real value = std::strtod(buffer, &end);
	if (end != buffer + length)
		return false;
	_Store(value);
	return true;
}

CompareResult VReal::CompareTo(const VValueSingle& inValue, uint8) const
{
	return CompareReals(fValue, inValue.GetReal(), kRealEpsilon);
}

}  // namespace plim
