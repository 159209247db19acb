/*
 * Wraps a DecimalNumber as a value: the number sits in fNumber, and the inherited flags say
 * whether it is null or dirty. Arithmetic hands the numbers to DecimalNumber and sends a refused
 * result to _Refused, while the Get and From methods convert to and from the other kinds.
 * Comparisons go through DecimalNumber::Compare and look at numbers alone, not at null flags.
 * ReadForm and FormSize define how the pointer form is read, both for VFloat and for its
 * descriptor, and WriteToPtr must match them. The stream form has the same fields but is checked
 * before it is accepted, as its bytes may be truncated or in the other byte order.
 */
#include "VFloat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "VError.h"
#include "VMemory.h"
#include "VStream.h"
#include "VString.h"

#include "VDuration.h"

namespace plim {

const VFloat_info VFloat::sInfo;

namespace {

constexpr int32 kMinimumPlaces = 30;
// exponent (4), sign (1), digit count (4).
constexpr size_t kHeaderSize = 9;

// Copies byte by byte because the digit count sits at offset 5, where a direct int32 read would be
// misaligned. The value is taken in native byte order.
int32 ReadInt32(const void* inData)
{
	int32 value;
	std::memcpy(&value, inData, sizeof(value));
	return value;
}

}  // namespace

// Construction

VFloat::VFloat() = default;

VFloat::VFloat(const void* inPtrToValueData, bool inRefOnly)
{
	// LoadFromPtr ignores the reference flag, so inRefOnly has no effect on the value made here.
	LoadFromPtr(inPtrToValueData, inRefOnly);
}

VFloat::VFloat(const VFloat& inOther) : VValueSingle(inOther), fNumber(inOther.fNumber) {}

VFloat::VFloat(double inValue)
{
	// Sets the null bit directly and leaves the other flags as the base constructor made them.
	if (!fNumber.SetDouble(inValue))
		fFlags = uint8(fFlags | kFlagNull);
}

VFloat::VFloat(int inValue)
{
	fNumber.SetLong(inValue);
}

VFloat::VFloat(long inValue)
{
	fNumber.SetLong(inValue);
}

VFloat::VFloat(long long inValue)
{
	fNumber.SetLong(int64(inValue));
}

VFloat& VFloat::operator=(const VFloat& inOther)
{
	// Self-assignment changes nothing, not even the dirty flag.
	if (this != &inOther)
	{
		fNumber = inOther.fNumber;
		SetNull(inOther.IsNull());
		SetDirty(true);
	}
	return *this;
}

VFloat& VFloat::operator=(double inValue)
{
	if (!fNumber.SetDouble(inValue))
		SetNull(true);
	else
	{
		SetNull(false);
		SetDirty(true);
	}
	return *this;
}

VFloat& VFloat::operator=(int inValue)
{
	fNumber.SetLong(inValue);
	SetNull(false);
	SetDirty(true);
	return *this;
}

// Arithmetic

int32 VFloat::_WorkingPlaces() const
{
	return std::max(kMinimumPlaces, SignificantDigits());
}

// Common end of the operations that DecimalNumber can refuse. The caller gets no return value, so
// a refusal shows only in the null flag and the pushed error.
void VFloat::_Refused(VFloat& outResult)
{
	outResult.SetNull(true);
	_ThrowError(VE_FLOAT_OUT_OF_BOUNDS);
}

// Like the other operations below, works on the numbers alone: a null operand counts with the
// number it holds, and success does not clear a null flag already set on outResult.
void VFloat::Add(VFloat& outResult, const VFloat& inOther) const
{
	if (!DecimalNumber::Add(outResult.fNumber, fNumber, inOther.fNumber))
		_Refused(outResult);
}

void VFloat::Sub(VFloat& outResult, const VFloat& inOther) const
{
	if (!DecimalNumber::Subtract(outResult.fNumber, fNumber, inOther.fNumber))
		_Refused(outResult);
}

void VFloat::Multiply(VFloat& outResult, const VFloat& inOther) const
{
	if (!DecimalNumber::Multiply(outResult.fNumber, fNumber, inOther.fNumber))
		_Refused(outResult);
}

void VFloat::Divide(VFloat& outResult, const VFloat& inDivisor) const
{
	// The places depend on the dividend only. Dividing 1 by a 40-digit number works to 30 places,
	// while dividing a 40-digit number by 3 works to 40.
	if (!DecimalNumber::Divide(outResult.fNumber, _WorkingPlaces(), fNumber, inDivisor.fNumber))
		_Refused(outResult);
}

void VFloat::IntegerDivide(VFloat& outResult, const VFloat& inDivisor) const
{
	if (!DecimalNumber::IntegerDivide(outResult.fNumber, fNumber, inDivisor.fNumber))
		_Refused(outResult);
}

void VFloat::IntegerDivRemainder(VFloat& outRemainder, const VFloat& inDivisor) const
{
	// DecimalNumber yields quotient and remainder together, so the quotient needs somewhere to go.
	DecimalNumber quotient;
	if (!DecimalNumber::IntegerDivRemainder(quotient, outRemainder.fNumber, fNumber, inDivisor.fNumber))
		_Refused(outRemainder);
}

void VFloat::Pow(VFloat& outResult, const VFloat& inExponent) const
{
	const int32 places = std::max(_WorkingPlaces(), inExponent.SignificantDigits());
	if (!DecimalNumber::Pow(outResult.fNumber, places, fNumber, inExponent.fNumber))
		_Refused(outResult);
}

// Shared path of the one-argument functions below, so that they use the same places and the same
// handling of a refusal.
void VFloat::_Apply(VFloat& outResult, DecimalNumber::Function inFunction) const
{
	if (!DecimalNumber::Apply(outResult.fNumber, inFunction, _WorkingPlaces(), fNumber))
		_Refused(outResult);
}

void VFloat::Sqrt(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Sqrt); }
void VFloat::Cbrt(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Cbrt); }
void VFloat::Log(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Log); }
void VFloat::Exp(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Exp); }
void VFloat::Log10(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Log10); }
void VFloat::Sin(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Sin); }
void VFloat::Asin(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Asin); }
void VFloat::Cos(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Cos); }
void VFloat::Acos(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Acos); }
void VFloat::Tan(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Tan); }
void VFloat::Atan(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Atan); }
void VFloat::Sinh(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Sinh); }
void VFloat::Asinh(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Asinh); }
void VFloat::Cosh(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Cosh); }
void VFloat::Acosh(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Acosh); }
void VFloat::Tanh(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Tanh); }
void VFloat::Atanh(VFloat& outResult) const { _Apply(outResult, DecimalNumber::Function::Atanh); }

// inPlaces counts the digits after the first significant one, not those after the decimal point:
// 12.345 with 3 keeps four digits and gives 12.35.
void VFloat::Round(VFloat& outResult, int32 inPlaces) const
{
	if (!DecimalNumber::Round(outResult.fNumber, inPlaces, fNumber))
		_Refused(outResult);
}

// These six do not go through _Refused: no result of DecimalNumber is checked here, and the flags
// of outResult stay untouched.
void VFloat::Floor(VFloat& outResult) const { DecimalNumber::Floor(outResult.fNumber, fNumber); }
void VFloat::Ceil(VFloat& outResult) const { DecimalNumber::Ceil(outResult.fNumber, fNumber); }
void VFloat::Abs(VFloat& outResult) const { DecimalNumber::Abs(outResult.fNumber, fNumber); }
void VFloat::Negate(VFloat& outResult) const { DecimalNumber::Negate(outResult.fNumber, fNumber); }
void VFloat::Pi(VFloat& outResult) { DecimalNumber::Pi(outResult.fNumber); }
void VFloat::Random(VFloat& outResult) { DecimalNumber::Random(outResult.fNumber); }

// Queries

int VFloat::Sign() const
{
	return fNumber.GetSign();
}

int32 VFloat::Exponent() const
{
	// The stored form is 0.d1...dn × 10^e, one more than the scientific exponent: 1234.5 is
	// 0.12345 × 10^4, so the answer is 3. Zero has no leading digit and is answered apart.
	return fNumber.IsZero() ? 0 : fNumber.GetExponent() - 1;
}

int32 VFloat::SignificantDigits() const
{
	return fNumber.GetDigitCount();
}

bool VFloat::IsInteger() const
{
	return fNumber.IsInteger();
}

// Value interface

const VValueInfo* VFloat::GetValueInfo() const
{
	return &sInfo;
}

void VFloat::Clear()
{
	fNumber.SetZero();
}

uint8 VFloat::GetBoolean() const
{
	return fNumber.IsZero() ? 0 : 1;
}

int16 VFloat::GetWord() const
{
	// Narrows in two saturating steps, first to int32 and then to int16, so 70000 gives 32767
	// instead of wrapping to 4464.
	return int16(std::clamp<int32>(GetLong(), INT16_MIN, INT16_MAX));
}

int32 VFloat::GetLong() const
{
	// Drops the fraction and then saturates: 3000000000 gives 2147483647, and -2.7 gives -2.
	return int32(std::clamp<int64>(fNumber.ToTruncatedInt64(), INT32_MIN, INT32_MAX));
}

int64 VFloat::GetLong8() const
{
	return fNumber.ToTruncatedInt64();
}

Real VFloat::GetReal() const
{
	return fNumber.ToDouble();
}

void VFloat::GetFloat(VFloat& outValue) const
{
	// The number is copied even when this value is null, and the null flag follows it in either
	// direction, so a non-null source also clears the flag of outValue.
	if (&outValue != this)
		outValue.fNumber = fNumber;
	outValue.SetNull(IsNull());
}

void VFloat::GetDuration(VDuration& outValue) const
{
	if (IsNull())
	{
		outValue.SetNull(true);
		return;
	}
	// The decimal counts milliseconds, as FromDuration makes it.
	const Real milliseconds = GetReal();
	int64 count;
	// Only a NaN differs from itself. The limits of 9.2e18 lie just inside the int64 range, about
	// 9.223e18, because converting a double beyond that range is undefined behaviour; anything
	// past them saturates. In between the fraction is cut off, so 1500.9 gives 1500. Passing
	// through a double also means that counts above 2^53 may lose their last digits.
	if (!(milliseconds == milliseconds))
		count = 0;
	else if (milliseconds >= 9.2e18)
		count = INT64_MAX;
	else if (milliseconds <= -9.2e18)
		count = INT64_MIN;
	else
		count = int64(milliseconds);
	outValue.FromNbMilliseconds(count);
}

void VFloat::GetString(VString& outValue) const
{
	if (IsNull())
	{
		outValue.SetNull(true);
		return;
	}
	const std::string text = fNumber.ToFixedString();
	outValue.FromBlock(text.data(), text.size(), VTC_UTF_8);
}

void VFloat::GetValue(VValueSingle& outValue) const
{
	// Lets the target do the conversion through its own FromFloat. FromValue is the mirror image
	// and asks the source for its GetFloat.
	outValue.FromFloat(*this);
}

void VFloat::FromBoolean(uint8 inValue)
{
	SetNull(false);
	fNumber.SetLong(inValue != 0 ? 1 : 0);
}

void VFloat::FromWord(int16 inValue)
{
	SetNull(false);
	fNumber.SetLong(inValue);
}

void VFloat::FromLong(int32 inValue)
{
	SetNull(false);
	fNumber.SetLong(inValue);
}

void VFloat::FromLong8(int64 inValue)
{
	SetNull(false);
	fNumber.SetLong(inValue);
}

void VFloat::FromReal(Real inValue)
{
	if (!fNumber.SetDouble(inValue))
	{
		SetNull(true);
		return;
	}
	SetNull(false);
	SetDirty(true);
}

void VFloat::FromFloat(const VFloat& inValue)
{
	if (&inValue == this)
		return;
	SetNull(inValue.IsNull());
	fNumber = inValue.fNumber;
}

void VFloat::FromDuration(const VDuration& inValue)
{
	// When _AsSingle gives no value, this decimal is left unchanged. Otherwise the duration
	// arrives as a whole number of milliseconds, the unit GetDuration reads back.
	if (const VValueSingle* source = _AsSingle(inValue))
		FromLong8(source->GetLong8OrMilliSeconds());
}

void VFloat::FromString(const VString& inValue)
{
	if (inValue.IsNull())
	{
		SetNull(true);
		return;
	}
	SetNull(false);
	StStringConverter<char> text(inValue, VTC_UTF_8);
	// The length is passed along with the pointer, so parsing does not depend on a terminator. The
	// null flag was cleared above and is set again if the text is refused.
	if (!fNumber.SetString(text.GetCPointer(), text.GetSize()))
	{
		SetNull(true);
		_ThrowError(VE_FLOAT_OUT_OF_BOUNDS);
	}
}

void VFloat::FromValue(const VValueSingle& inValue)
{
	if (&inValue != this)
		inValue.GetFloat(*this);
}

// Comparisons

CompareResult VFloat::CompareTo(const VValueSingle& inValue, uint8) const
{
	// The other value is first converted to a decimal, so kinds are compared as numbers; a 64-bit
	// integer does not have to pass through a double on this side.
	VFloat other;
	inValue.GetFloat(other);
	return CompareResultOfOrder(_Compare(other));
}

CompareResult VFloat::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	// The cast is unchecked, here and in the other SameKind methods: the caller must already know
	// that inValue is a VFloat. The comparison options do not matter for numbers.
	return CompareResultOfOrder(_Compare(*static_cast<const VFloat*>(inValue)));
}

bool VFloat::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return _Compare(*static_cast<const VFloat*>(inValue)) == 0;
}

CompareResult VFloat::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareToSameKindPtr(inPtrToValueData);
}

bool VFloat::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareToSameKindPtr(inPtrToValueData) == CompareResult_Equal;
}

CompareResult VFloat::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareResultOfOrder(_Compare(*static_cast<const VFloat*>(inValue)));
}

bool VFloat::EqualToSameKind(const VValue* inValue, uint8) const
{
	return _Compare(*static_cast<const VFloat*>(inValue)) == 0;
}

bool VFloat::FromValueSameKind(const VValue* inValue)
{
	const VFloat* other = static_cast<const VFloat*>(inValue);
	// Only the copy is skipped for the value itself; it is still marked dirty, and the result is
	// true in either case.
	if (other != this)
		fNumber = other->fNumber;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VFloat::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	// Decodes the stored form into a temporary and compares numerically, leaving this value
	// untouched.
	DecimalNumber other;
	ReadForm(inPtrToValueData, other);
	return CompareResultOfOrder(DecimalNumber::Compare(fNumber, other));
}

bool VFloat::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareToSameKindPtr(inPtrToValueData) == CompareResult_Equal;
}

// Pointer and stream forms

const uint8* VFloat::ReadForm(const void* inData, DecimalNumber& outNumber)
{
	// Layout: exponent at 0, sign at 4, digit count at 5, digits from 9. The form reserves one
	// byte for each digit although base 100 needs half as many, so the returned position skips
	// count bytes: 5 digits end at offset 14. No length is passed, so the caller must supply a
	// complete form in native byte order. A negative count advances past the header only.
	const uint8* bytes = static_cast<const uint8*>(inData);
	const int32 exponent = ReadInt32(bytes);
	const int8 sign = int8(bytes[4]);
	const int32 count = ReadInt32(bytes + 5);
	outNumber.SetBase100Digits(sign, exponent, count, bytes + kHeaderSize);
	return bytes + kHeaderSize + (count > 0 ? count : 0);
}

// Must agree with the end position returned by ReadForm and with GetSpace, or a walk over
// consecutive values would lose its place.
uint64 VFloat::FormSize(const void* inData)
{
	const int32 count = ReadInt32(static_cast<const uint8*>(inData) + 5);
	return kHeaderSize + uint64(count > 0 ? count : 0);
}

const void* VFloat::LoadFromPtr(const void* inData, uint8)
{
	return ReadForm(inData, fNumber);
}

void* VFloat::WriteToPtr(void* ioData, uint8, uint64) const
{
	// The buffer must have room for GetSpace() bytes, since inMax is not looked at.
	uint8* bytes = static_cast<uint8*>(ioData);
	const int32 exponent = fNumber.GetExponent();
	const int32 count = fNumber.GetDigitCount();
	std::memcpy(bytes, &exponent, sizeof(exponent));
	bytes[4] = uint8(fNumber.GetSign());
	std::memcpy(bytes + 5, &count, sizeof(count));
	// Two digits share a byte, with an odd one rounded up: 5 digits take 3 bytes, and the 2
	// reserved bytes left over are cleared so that no old buffer contents remain in the form.
	const size_t digitBytes = (size_t(count) + 1) / 2;
	fNumber.GetBase100Digits(bytes + kHeaderSize);
	std::memset(bytes + kHeaderSize + digitBytes, 0, size_t(count) - digitBytes);
	return bytes + kHeaderSize + count;
}

uint64 VFloat::GetSpace(unsigned long long&, uint64) const
{
	return kHeaderSize + uint64(fNumber.GetDigitCount());
}

uint64 VFloat::GetStreamSpace() const
{
	return kHeaderSize + uint64(fNumber.GetDigitCount());
}

VError VFloat::WriteToStream(VStream* ioStream, int32) const
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	const int32 count = fNumber.GetDigitCount();
	// Sized one byte per digit and zero-filled, so the unused second half goes out as padding, as
	// in the pointer form. GetStreamSpace counts these bytes too.
	std::string digits(size_t(count), '\0');
	fNumber.GetBase100Digits(reinterpret_cast<uint8*>(digits.data()));
	ioStream->Put<int32>(fNumber.GetExponent());
	ioStream->Put<int8>(fNumber.GetSign());
	ioStream->Put<int32>(count);
	ioStream->PutData(digits.data(), digits.size());
	// The writes above are not checked one by one; a failure is picked up here from the stream's
	// last error.
	return ioStream->GetLastError();
}

VError VFloat::ReadFromStream(VStream* ioStream, int32)
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	// fNumber is assigned only once the whole form has been accepted, so each error return leaves
	// the old number in place.
	int32 exponent = 0;
	int8 sign = 0;
	int32 count = 0;
	ioStream->GetData(&exponent, sizeof(exponent), nullptr);
	ioStream->GetData(&sign, sizeof(sign), nullptr);
	ioStream->GetData(&count, sizeof(count), nullptr);
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	// The swap has to come before the checks, which would otherwise judge a count in the wrong
	// byte order. The sign is a single byte and needs none.
	if (ioStream->NeedSwap())
	{
		VStream::SwapBytes(&exponent, sizeof(exponent));
		VStream::SwapBytes(&count, sizeof(count));
	}
	// The digit count is bounded by what the stream still holds before anything is allocated.
	if (count < 0)
		return VE_INVALID_PARAMETER;
	if (int64(count) > ioStream->GetRemainingSize())
		return VE_STREAM_END_OF_DATA;
	// Bounds matter only for a number with a sign and digits; the layout of a zero is not tested.
	if (sign != 0 && count > 0 && !DecimalNumber::LayoutFits(exponent, count))
		return VE_INVALID_PARAMETER;
	// No digits means zero, whatever exponent and sign were read, and needs no buffer.
	if (count == 0)
	{
		fNumber.SetZero();
		return VE_OK;
	}
	VCppMemMgr* memory = VCppMemMgr::Get();
	void* block = memory == nullptr ? nullptr : memory->Malloc((unsigned long) count, false, int(FourCC("mapm")));
	if (block == nullptr)
		return VE_MEMORY_FULL;
	// The digits go through a temporary block of count bytes, padding included, which leaves the
	// stream just after the form. The block is freed whether or not the read succeeded.
	VError error = ioStream->GetData(block, size_t(count), nullptr);
	if (error == VE_OK)
		fNumber.SetBase100Digits(sign, exponent, count, static_cast<const uint8*>(block));
	memory->Free(block);
	return error;
}

// The descriptor

VValue* VFloat_info::LoadFromPtr(const void* inBackStore, bool inRefOnly) const
{
	return new VFloat(inBackStore, inRefOnly);
}

void* VFloat_info::ByteSwapPtr(void* inBackStore, bool inFromNative) const
{
	uint8* bytes = static_cast<uint8*>(inBackStore);
	int32 count = 0;
	// The count is needed to find the end of the form and is readable only in native order: before
	// the swap when the form starts out native, after it when the form becomes native. Sign and
	// digits are single bytes and stay as they are.
	if (inFromNative)
		count = ReadInt32(bytes + 5);
	VStream::SwapBytes(bytes, 4);
	VStream::SwapBytes(bytes + 5, 4);
	if (!inFromNative)
		count = ReadInt32(bytes + 5);
	return bytes + kHeaderSize + (count > 0 ? count : 0);
}

CompareResult VFloat_info::CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
											   uint8) const
{
	// Both forms are decoded, because comparing raw bytes would not give numeric order: the
	// exponent comes first in native byte order, and the sign only after it.
	DecimalNumber a;
	DecimalNumber b;
	VFloat::ReadForm(inPtrToValueData1, a);
	VFloat::ReadForm(inPtrToValueData2, b);
	return CompareResultOfOrder(DecimalNumber::Compare(a, b));
}

CompareResult VFloat_info::CompareTwoPtrToDataBegining(const void* inPtrToValueData1,
													   const void* inPtrToValueData2, uint8 inDiacritical) const
{
	// Numbers have no prefix match like texts, so this is the full comparison: 12 does not count
	// as the beginning of 123.
	return CompareTwoPtrToData(inPtrToValueData1, inPtrToValueData2, inDiacritical);
}

CompareResult VFloat_info::CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1,
														  const void* inPtrToValueData2,
														  const VCompareOptions&) const
{
	// The options are dropped, as they are in the VFloat methods that take them, so both routes
	// order values alike.
	return CompareTwoPtrToData(inPtrToValueData1, inPtrToValueData2);
}

uint64 VFloat_info::GetSizeOfValueDataPtr(const void* inPtrToValueData) const
{
	return VFloat::FormSize(inPtrToValueData);
}

}  // namespace plim
