/*
 * Implements the single-number values: a boolean, integers of 8, 16, 32 and 64 bits, and a double,
 * each a number with a null flag and a dirty flag. The template bodies of VScalarValue do storage,
 * raw memory, streams and conversion; VIntegerValue adds what the integers share, and the concrete
 * classes supply or override the rest. Conversion between kinds goes through the other value's
 * interface: _Export calls the From method of the target that suits the number's type, _Import the
 * matching Get method of the source. Numbers out of range are not reported as errors but become 0,
 * the lowest integer or the low bits, depending on the route. The comparisons look at the numbers
 * and not at the null flags.
 */
#include "VLong.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "CNumericLocale.h"
#include "VJSONValue.h"
#include "VJSONWriter.h"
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

// An absolute tolerance, used by the comparisons that take no options: 1.0 and 1.0000005 are
// equal, and so are 0.0000001 and 0.0000002. Such equality does not chain: 0 equals 0.0000006,
// which equals 0.0000012, yet 0 is smaller than 0.0000012.
constexpr Real kRealEpsilon = 0.000001;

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

// Copying the bytes, instead of dereferencing a cast pointer, works at any alignment. Nothing is
// swapped, so the data must be in the host's byte order.
template <class CType>
CType ReadPtr(const void* inData)
{
	CType value;
	std::memcpy(&value, inData, sizeof(CType));
	return value;
}

// The address just past a value of CType, which lets a caller load packed values one after the
// other.
template <class CType>
const void* AfterPtr(const void* inData)
{
	return static_cast<const uint8*>(inData) + sizeof(CType);
}

// The mirror of ReadPtr and AfterPtr in one step: stores the bytes unaligned in host order and
// returns the position for the next value.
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
	// The bytes arrive in the stream's order and are swapped in place when the stream asks for it.
	// This also runs after a short read, so the caller has to look at the returned error before
	// relying on the number.
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&outValue, sizeof(CType));
	return ioStream->GetLastError();
}

// The JSON number stored in an integer of CType: rounded down, kept when the host's integer of
// the conversion width (Wide) holds it and narrowing to CType gives it back, otherwise 0.
template <class CType, class Wide>
CType IntegerFromJSONNumber(double inNumber)
{
	// Rounds towards minus infinity, so -2.5 gives -3, whereas RealToLong cuts towards zero and
	// gives -2.
	double rounded = std::floor(inNumber);
	// Both bounds are powers of two, so exact as doubles; a NaN fails both tests.
	constexpr double kLow = -double(uint64(1) << (8 * sizeof(Wide) - 1));
	// The upper bound is excluded because it is one past the largest integer: for a 32-bit Wide it
	// is 2147483648, while the maximum is 2147483647.
	constexpr double kHigh = double(uint64(1) << (8 * sizeof(Wide) - 1));
	// This test must come before the cast to Wide, since converting a double outside the integer's
	// range is undefined in C++.
	if (!(rounded >= kLow && rounded < kHigh))
		return 0;
	// For a 16-bit CType, 70000 fits Wide but narrows to 4464; that differs from 70000, so the
	// result is 0 and not the wrapped number.
	CType narrowed = CType(Wide(rounded));
	return double(narrowed) == rounded ? narrowed : CType(0);
}

// The text as UTF-8 in a 255-byte buffer with its terminator. False when it does not fit in
// the 254 bytes, so that a longer text is never parsed cut short.
bool ToUTF8Buffer(const VString& inString, char (&outBuffer)[255], size_t& outLength)
{
	const UniChar* units = inString.GetCPointer();
	int32 length = inString.GetLength();
	size_t used = 0;
	auto put = [&](uint32 inByte) -> bool {
		// One byte of the 255 is held back for the terminator, so the last index a text byte can
		// take is 253.
		if (used >= sizeof(outBuffer) - 1)
			return false;
		outBuffer[used++] = char(inByte);
		return true;
	};
	for (int32 i = 0; i < length; ++i)
	{
		uint32 code = units[i];
		// A high surrogate counts as half of a pair only when a low one follows within the length.
		// A lone half of either sort falls to the next branch and becomes U+FFFD, which keeps the
		// output valid UTF-8.
		if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
		{
			// Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
			// The low half is then stepped over so that it is not encoded again.
			code = 0x10000 + ((code - 0xD800) << 10) + (uint32(units[i + 1]) - 0xDC00);
			++i;
		}
		else if (code >= 0xD800 && code <= 0xDFFF)
			code = 0xFFFD;
		bool fits;
		// One to four bytes by size of the code: 0xE9 gives 0xC3 0xA9. The && chain stops at the
		// first byte that finds no room.
		if (code < 0x80)
			fits = put(code);
		else if (code < 0x800)
			fits = put(0xC0 | (code >> 6)) && put(0x80 | (code & 0x3F));
		else if (code < 0x10000)
			fits = put(0xE0 | (code >> 12)) && put(0x80 | ((code >> 6) & 0x3F)) && put(0x80 | (code & 0x3F));
		else
			fits = put(0xF0 | (code >> 18)) && put(0x80 | ((code >> 12) & 0x3F)) && put(0x80 | ((code >> 6) & 0x3F)) &&
				   put(0x80 | (code & 0x3F));
		// On this exit the buffer holds a partial text without terminator and outLength is not
		// set, so the caller must use neither.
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
	// snprintf takes its decimal point from the numeric locale, so this guard has to be alive
	// during the call.
	StCNumericLocale cLocale;
	// Fourteen significant digits do not always read back as the same double: the sum of 0.1 and
	// 0.2 prints as 0.3.
	std::snprintf(outBuffer, sizeof(outBuffer), "%.14G", inValue);
}

// The text is built on first use, so it is ready even when called during static initialisation.
// Callers get a reference to the one shared string.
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

// Cuts towards zero and gives the lowest int32 for a NaN or a number that does not fit, so 3e9
// becomes -2147483648. The caller cannot tell this from a real -2147483648.
int32 RealToLong(Real inValue)
{
	// The lower bound is one below the minimum because the fraction is dropped: -2147483648.9
	// still becomes -2147483648. Written as a negated test, it also catches a NaN.
	if (!(inValue > -2147483649.0 && inValue < 2147483648.0))
		return std::numeric_limits<int32>::min();
	return int32(inValue);
}

// The lower bound is included and the upper one, 2^63, is not. Doubles of this size lie far more
// than 1 apart, so no fraction below the minimum has to be allowed for, as RealToLong does. A NaN
// fails both tests.
bool RealFitsLong8(Real inValue) { return inValue >= -9223372036854775808.0 && inValue < 9223372036854775808.0; }

// Since -2^63 itself also converts to the lowest int64, a caller that must tell it from a failure
// has to ask RealFitsLong8.
int64 RealToLong8(Real inValue) { return RealFitsLong8(inValue) ? int64(inValue) : std::numeric_limits<int64>::min(); }

// ---------------------------------------------------------------------------------------------
// The bodies every scalar shares

namespace {

// The integer type in which a scalar meets the other values' integers: 32 bits, or 64 for the
// 64-bit integer.
template <class CType>
using WideInteger = std::conditional_t<(sizeof(CType) <= 4), int32, int64>;

}  // namespace

template <class Derived, class CType>
const VValueInfo* VScalarValue<Derived, CType>::GetValueInfo() const
{
	return &Derived::sInfo;
}

// The common way to set a number that is known: it ends non-null and dirty. Methods whose null
// state must follow a source write fValue and the flags themselves.
template <class Derived, class CType>
void VScalarValue<Derived, CType>::_Store(CType inValue)
{
	fValue = inValue;
	SetNull(false);
	SetDirty(true);
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::Clear()
{
	// Clearing leaves a valid zero, not a null.
	_Store(0);
}

template <class Derived, class CType>
VValue* VScalarValue<Derived, CType>::Clone() const
{
	return new Derived(*static_cast<const Derived*>(this));
}

// The cast is unchecked: the caller must pass a non-null pointer to a value of the same concrete
// class. Null state is copied together with the number.
template <class Derived, class CType>
bool VScalarValue<Derived, CType>::FromValueSameKind(const VValue* inValue)
{
	const VScalarValue* other = static_cast<const Derived*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

// The raw form has no room for a null mark, so a loaded value is always non-null. The returned
// pointer is where the next packed value begins.
template <class Derived, class CType>
const void* VScalarValue<Derived, CType>::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadPtr<CType>(inData));
	return AfterPtr<CType>(inData);
}

// A null value still writes its stored number; whoever needs the null state back must keep it
// elsewhere.
template <class Derived, class CType>
void* VScalarValue<Derived, CType>::WriteToPtr(void* ioData, uint8, uint64) const
{
	return WritePtr<CType>(ioData, fValue);
}

// Has to match the number of bytes by which WriteToPtr advances, so a change to the raw form must
// be made in both.
template <class Derived, class CType>
uint64 VScalarValue<Derived, CType>::GetSpace(unsigned long long&, uint64) const
{
	return sizeof(CType);
}

template <class Derived, class CType>
VError VScalarValue<Derived, CType>::ReadFromStream(VStream* ioStream, int32)
{
	// The field in the stream has the type StreamType, which may differ from CType, and is
	// converted after reading. The number is assigned even when an error is returned, and the null
	// and dirty flags are not touched.
	StreamType field;
	VError error = GetStreamField(ioStream, field);
	fValue = CType(field);
	return error;
}

template <class Derived, class CType>
VError VScalarValue<Derived, CType>::WriteToStream(VStream* ioStream, int32) const
{
	return PutStreamField<StreamType>(ioStream, StreamType(fValue));
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::_Export(VValueSingle& outValue) const
{
	// The uint8 test must come first: a boolean is also no larger than two bytes and would
	// otherwise be passed on as a word. An int8 does take the word branch, which widens it without
	// loss. Only the number is handed over, not this value's null flag.
	if constexpr (std::is_same_v<CType, uint8>)
		outValue.FromBoolean(fValue);
	else if constexpr (std::is_floating_point_v<CType>)
		outValue.FromReal(fValue);
	else if constexpr (sizeof(CType) <= 2)
		outValue.FromWord(fValue);
	else if constexpr (sizeof(CType) == 4)
		outValue.FromLong(fValue);
	else
		outValue.FromLong8(fValue);
}

template <class Derived, class CType>
CType VScalarValue<Derived, CType>::_Import(const VValueSingle& inValue)
{
	// The branches follow the same order as in _Export. The 8-bit integer reads the source as a
	// word and keeps the low byte, so 300 becomes 44.
	if constexpr (std::is_same_v<CType, uint8>)
		return inValue.GetBoolean();
	else if constexpr (std::is_floating_point_v<CType>)
		return inValue.GetReal();
	else if constexpr (sizeof(CType) <= 2)
		return CType(inValue.GetWord());
	else if constexpr (sizeof(CType) == 4)
		return inValue.GetLong();
	else
		return inValue.GetLong8();
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::GetFloat(VFloat& outValue) const
{
	// When _AsSingle yields null, the target is left as it was.
	if (VValueSingle* target = _AsSingle(outValue))
		_Export(*target);
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		_Export(*target);
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::GetString(VString& outValue) const
{
	_Export(outValue);
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::GetValue(VValueSingle& outValue) const
{
	_Export(outValue);
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::FromFloat(const VFloat& inValue)
{
	// Without a usable source this value, flags included, stays unchanged.
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

template <class Derived, class CType>
void VScalarValue<Derived, CType>::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		FromValue(*source);
}

// The number is imported even from a null source; the null flag then follows the source, so
// _Store, which clears it, would not do here.
template <class Derived, class CType>
void VScalarValue<Derived, CType>::FromValue(const VValueSingle& inValue)
{
	fValue = _Import(inValue);
	SetNull(inValue.IsNull());
	SetDirty(true);
}

// ---------------------------------------------------------------------------------------------
// The bodies the integers share

template <class Derived, class CType>
VError VIntegerValue<Derived, CType>::FromJSONValue(const VJSONValue& inJSONValue)
{
	// A number that does not fit is stored as 0 and the result is still VE_OK, so the caller gets
	// no sign of it.
	this->fValue = IntegerFromJSONNumber<CType, WideInteger<CType>>(inJSONValue.GetNumber());
	this->SetNull(inJSONValue.IsNull());
	this->SetDirty(true);
	return VE_OK;
}

template <class Derived, class CType>
VError VIntegerValue<Derived, CType>::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	// JSON numbers travel as doubles, so a 64-bit integer beyond 2^53 may be rounded:
	// 9007199254740993 goes out as 9007199254740992.
	if (this->IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetNumber(double(this->fValue));
	return VE_OK;
}

template <class Derived, class CType>
CompareResult VIntegerValue<Derived, CType>::CompareToSameKindWithOptions(const VValue* inValue,
																		   const VCompareOptions&) const
{
	// Integers compare exactly, so the options have no effect. The qualified name calls this
	// class's own body without virtual dispatch, so an override of the plain form in a derived
	// class would not be used here.
	return VIntegerValue::CompareToSameKind(inValue);
}

template <class Derived, class CType>
bool VIntegerValue<Derived, CType>::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return VIntegerValue::EqualToSameKind(inValue);
}

template <class Derived, class CType>
CompareResult VIntegerValue<Derived, CType>::CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
																			  const VCompareOptions&) const
{
	return VIntegerValue::CompareToSameKindPtr(inPtrToValueData);
}

template <class Derived, class CType>
bool VIntegerValue<Derived, CType>::EqualToSameKindPtrWithOptions(const void* inPtrToValueData,
																   const VCompareOptions&) const
{
	return VIntegerValue::EqualToSameKindPtr(inPtrToValueData);
}

// The cast goes down through Derived and is unchecked: the argument must be of the same concrete
// class as this value.
template <class Derived, class CType>
CType VIntegerValue<Derived, CType>::_Number(const VValue* inValue)
{
	const VIntegerValue* other = static_cast<const Derived*>(inValue);
	return other->fValue;
}

template <class Derived, class CType>
CompareResult VIntegerValue<Derived, CType>::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareOrdered(this->fValue, _Number(inValue));
}

template <class Derived, class CType>
bool VIntegerValue<Derived, CType>::EqualToSameKind(const VValue* inValue, uint8) const
{
	return this->fValue == _Number(inValue);
}

template <class Derived, class CType>
CompareResult VIntegerValue<Derived, CType>::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	// The pointer must address a number in the raw form that WriteToPtr produces.
	return CompareOrdered(this->fValue, ReadPtr<CType>(inPtrToValueData));
}

template <class Derived, class CType>
bool VIntegerValue<Derived, CType>::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return this->fValue == ReadPtr<CType>(inPtrToValueData);
}

template <class Derived, class CType>
void VIntegerValue<Derived, CType>::FromBoolean(uint8 inValue)
{
	this->_Store(CType(inValue));
}

template <class Derived, class CType>
void VIntegerValue<Derived, CType>::FromByte(int8 inValue)
{
	this->_Store(CType(inValue));
}

template <class Derived, class CType>
void VIntegerValue<Derived, CType>::FromWord(int16 inValue)
{
	this->_Store(CType(inValue));
}

template <class Derived, class CType>
void VIntegerValue<Derived, CType>::FromLong(int32 inValue)
{
	// Narrowing keeps the low bits without notice: a 16-bit value given 70000 holds 4464.
	this->_Store(CType(inValue));
}

template <class Derived, class CType>
void VIntegerValue<Derived, CType>::FromLong8(int64 inValue)
{
	this->_Store(CType(inValue));
}

template <class Derived, class CType>
void VIntegerValue<Derived, CType>::FromReal(Real inValue)
{
	// The real becomes an int32 first and is then narrowed. For a 16-bit value 70000.9 gives
	// 70000, then 4464; 1e10 gives the lowest int32, whose low 16 bits are 0.
	if constexpr (sizeof(CType) <= 4)
		this->_Store(CType(RealToLong(inValue)));
	else
		this->_Store(RealToLong8(inValue));
}

template <class Derived, class CType>
CompareResult VIntegerValue<Derived, CType>::CompareTo(const VValueSingle& inValue, uint8) const
{
	// The smaller integers are widened instead of narrowing the other side: a 16-bit 5000 is
	// compared with 70000 itself and is smaller, where the narrowed 4464 would have made it
	// bigger.
	if constexpr (sizeof(CType) <= 4)
		return CompareOrdered(int32(this->fValue), inValue.GetLong());
	else
		return CompareOrdered(int64(this->fValue), inValue.GetLong8());
}

// The template bodies are in this source file, so other sources can link only to the
// instantiations listed here. A new scalar type needs its own line, placed after the definitions.
// VBoolean and VReal have no VIntegerValue line because they write their own comparisons and
// conversions.
template class VScalarValue<VBoolean, uint8>;
template class VScalarValue<VByte, int8>;
template class VScalarValue<VWord, int16>;
template class VScalarValue<VLong, int32>;
template class VScalarValue<VLong8, int64>;
template class VScalarValue<VReal, Real>;
template class VIntegerValue<VByte, int8>;
template class VIntegerValue<VWord, int16>;
template class VIntegerValue<VLong, int32>;
template class VIntegerValue<VLong8, int64>;

// ---------------------------------------------------------------------------------------------
// VBoolean

VError VBoolean::FromJSONString(const VString& inJSONString, uint32)
{
	// Text that is not a boolean becomes a non-null false, and the call still succeeds.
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
	// Whatever non-zero byte was stored, it is loaded as 1.
	_Store(ReadPtr<uint8>(inData) != 0 ? 1 : 0);
	return AfterPtr<uint8>(inData);
}

void* VBoolean::WriteToPtr(void* ioData, uint8, uint64) const
{
	// FromBoolean and FromByte keep the byte they are given, so it is reduced to 0 or 1 on the way
	// out.
	return WritePtr<uint8>(ioData, fValue != 0 ? 1 : 0);
}

VError VBoolean::ReadFromStream(VStream* ioStream, int32)
{
	int16 field;
	VError error = GetStreamField(ioStream, field);
	// Testing the whole 16-bit field matters: 256 is true, though its low byte alone is 0.
	fValue = field != 0 ? 1 : 0;
	return error;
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
	// Compared with 0 before narrowing, for the same reason as in ReadFromStream; the wider
	// integers below do likewise.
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

void VBoolean::FromString(const VString& inValue)
{
	FromValue(inValue);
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
			// Setting the bit turns 'T' (0x54) into 't' (0x74). The letters of both words already
			// have it set, so just their two cases match, and units above 0xFF keep their high
			// bits and fail.
			if (UniChar(units[i] | 0x20) != UniChar(inWord[i]))
				return false;
		}
		return true;
	};
	// The length is tested before units[0] is read, so an empty text is not indexed. Text with
	// blanks around it, like any other unknown text, returns false and leaves the value unchanged.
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

void VByte::FromString(const VString& inValue)
{
	// Goes through _Import, which reads the text as a word and keeps the low eight bits; the null
	// flag follows the text.
	FromValue(inValue);
}

// ---------------------------------------------------------------------------------------------
// VWord

void VWord::FromString(const VString& inValue)
{
	// Through the 32-bit reading of the text, narrowed.
	fValue = int16(inValue.GetLong());
	SetNull(inValue.IsNull());
	SetDirty(true);
}

// ---------------------------------------------------------------------------------------------
// VLong

void VLong::FromString(const VString& inValue)
{
	FromValue(inValue);
}

// ---------------------------------------------------------------------------------------------
// VLong8

void VLong8::FromString(const VString& inValue)
{
	// A null text sets the null flag but leaves the previous number in fValue.
	if (!inValue.IsNull())
		fValue = inValue.GetLong8();
	SetNull(inValue.IsNull());
	SetDirty(true);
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
	// Past this point both are numbers, so the comparisons below need no NaN case.
	if (std::isnan(b))
		return CompareResult_Bigger;
	// With this option set the order is exact and the epsilon is not used.
	if (inOptions.IsDiacritical())
		return CompareOrdered(a, b);
	return CompareRealsWithEpsilon(a, b, inOptions.GetEpsilon());
}

VError VReal::FromJSONString(const VString& inJSONString, uint32)
{
	// Text that cannot be read as a number, "null" included, becomes a non-null 0.0, and the call
	// still succeeds.
	if (!FromXMLString(inJSONString))
		_Store(0.0);
	return VE_OK;
}

VError VReal::GetJSONString(VString& outJSONString, uint32) const
{
	// The writer's form: the shortest digits that read back as the same double, "null" for NaN
	// (of either sign) and the infinities.
	char buffer[32];
	// The buffer is filled while the arguments are evaluated, before FromBlock reads it, and the
	// returned length says how much of it to take.
	outJSONString.FromBlock(buffer, FormatJSONNumber(fValue, buffer), VTC_US_ASCII);
	return VE_OK;
}

VError VReal::FromJSONValue(const VJSONValue& inJSONValue)
{
	// A JSON null leaves the stored number alone, unlike the integers, which assign one in that
	// case too.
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
	// The same test as in CompareRealsWithEpsilon, so equality and order agree on which numbers
	// are equal. A NaN equals nothing here, itself included.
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
	// Must keep the same tolerance and strictness as CompareReals, or the equality and the order
	// would disagree.
	return std::fabs(fValue - static_cast<const VReal*>(inValue)->fValue) < kRealEpsilon;
}

CompareResult VReal::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareReals(fValue, ReadPtr<Real>(inPtrToValueData), kRealEpsilon);
}

bool VReal::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return std::fabs(fValue - ReadPtr<Real>(inPtrToValueData)) < kRealEpsilon;
}

int8 VReal::GetByte() const
{
	// Cut to an int32 first, then to its low byte: 300.7 gives 300, then 44. A number beyond the
	// int32 range gives 0, the low byte of the lowest int32.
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
	// Integers beyond 2^53 may be rounded to the nearest double.
	_Store(Real(inValue));
}

void VReal::FromReal(Real inValue)
{
	_Store(inValue);
}

void VReal::FromString(const VString& inValue)
{
	// As in VLong8, a null text keeps the old number behind the null flag.
	if (!inValue.IsNull())
		fValue = inValue.GetReal();
	SetNull(inValue.IsNull());
	SetDirty(true);
}

void VReal::RealToXMLString(Real inValue, VString& outString)
{
	char buffer[255];
	// The infinities come out as "INF" and "-INF", which FromXMLString reads back through strtod.
	FormatReal(inValue, buffer);
	// Every NaN reads "NaN", whatever its sign bit ("%G" gives "NAN" or "-NAN").
	if (std::isnan(inValue))
		std::strcpy(buffer, "NaN");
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
	// ',' is taken as the decimal point too.
	for (size_t i = 0; i < length; ++i)
	{
		// There is no support for grouping: "3,5" reads as 3.5, but "1,234.5" becomes "1.234.5",
		// where strtod stops at the second point and the text is refused.
		if (buffer[i] == ',')
			buffer[i] = '.';
	}
	char* end = nullptr;
	Real value;
	{
		// strtod also follows the numeric locale; the block ends the guard as soon as the number
		// is read.
		StCNumericLocale cLocale;
		value = std::strtod(buffer, &end);
	}
	// The whole text must have been used: "12abc" stops after two characters and is refused, as
	// are trailing blanks or an embedded zero unit. Leading blanks are skipped by strtod. An empty
	// text passes, since nothing is left over, and gives 0.0. A refusal leaves the value
	// unchanged.
	if (end != buffer + length)
		return false;
	_Store(value);
	return true;
}

CompareResult VReal::CompareTo(const VValueSingle& inValue, uint8) const
{
	// The other value is read as a real, so an integer or a text is compared with the same fixed
	// tolerance.
	return CompareReals(fValue, inValue.GetReal(), kRealEpsilon);
}

}  // namespace plim
