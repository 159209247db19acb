#pragma once
// `VFloat` is the value of kind 7: an arbitrary-precision decimal number. Addition, subtraction,
// multiplication, integer division and rounding are exact; division, roots, logarithms,
// exponentials and the trigonometric and hyperbolic functions work to max(30, digits of the
// operand) places (the power also counts the exponent's digits), their results rounded to at
// most DecimalNumber::kMaxDigits digits. A number is
// sign × 0.d1...dn × 10^e; its pointer and stream forms hold e, the sign, n and the digits two per
// byte in base 100. A number has at most DecimalNumber::kMaxDigits significant digits and an
// exponent within +-DecimalNumber::kMaxExponent: the readers refuse any other, and an exact
// operation whose result would lie outside makes its result null and pushes
// VE_FLOAT_OUT_OF_BOUNDS. Decimals keep global state: use them from one task at a time.

#include "DecimalNumber.h"
#include "VValueSingle.h"

namespace plim {

class VFloat_info;

// A decimal that would have more digits or a larger exponent than a number may have.
constexpr VError VE_FLOAT_OUT_OF_BOUNDS = MakeKernelError(120);

class VFloat : public VValueSingle
{
public:
	// 0, not null, dirty.
	VFloat();
	// Read from a pointer form.
	VFloat(const void* inPtrToValueData, bool inRefOnly);
	VFloat(const VFloat& inOther);
	// A NaN or an infinity gives a null 0.
	explicit VFloat(double inValue);
	explicit VFloat(int inValue);
	explicit VFloat(long inValue);
	explicit VFloat(long long inValue);
	~VFloat() override = default;

	// The number and the null flag, dirty. A NaN or an infinity only makes the value null.
	VFloat& operator=(const VFloat& inOther);
	VFloat& operator=(double inValue);
	VFloat& operator=(int inValue);

	// Arithmetic: each writes its result into the first argument, whose flags stay as they are,
	// except that a result beyond the bounds makes it a null 0 (the error is pushed).
	void Add(VFloat& outResult, const VFloat& inOther) const;
	void Sub(VFloat& outResult, const VFloat& inOther) const;
	void Multiply(VFloat& outResult, const VFloat& inOther) const;
	void Divide(VFloat& outResult, const VFloat& inDivisor) const;
	void IntegerDivide(VFloat& outResult, const VFloat& inDivisor) const;
	// The remainder of the integer division (the quotient is dropped).
	void IntegerDivRemainder(VFloat& outRemainder, const VFloat& inDivisor) const;
	void Pow(VFloat& outResult, const VFloat& inExponent) const;
	void Sqrt(VFloat& outResult) const;
	void Cbrt(VFloat& outResult) const;
	void Log(VFloat& outResult) const;
	void Exp(VFloat& outResult) const;
	void Log10(VFloat& outResult) const;
	void Sin(VFloat& outResult) const;
	void Asin(VFloat& outResult) const;
	void Cos(VFloat& outResult) const;
	void Acos(VFloat& outResult) const;
	void Tan(VFloat& outResult) const;
	void Atan(VFloat& outResult) const;
	void Sinh(VFloat& outResult) const;
	void Asinh(VFloat& outResult) const;
	void Cosh(VFloat& outResult) const;
	void Acosh(VFloat& outResult) const;
	void Tanh(VFloat& outResult) const;
	void Atanh(VFloat& outResult) const;
	// Rounded to inPlaces + 1 significant digits, halves away from zero.
	void Round(VFloat& outResult, int32 inPlaces) const;
	void Floor(VFloat& outResult) const;
	void Ceil(VFloat& outResult) const;
	void Abs(VFloat& outResult) const;
	void Negate(VFloat& outResult) const;
	static void Pi(VFloat& outResult);
	// In [0, 1).
	static void Random(VFloat& outResult);

	// Queries: -1, 0 or 1; the exponent in scientific notation (0 for zero); n.
	int Sign() const;
	int32 Exponent() const;
	int32 SignificantDigits() const;
	bool IsInteger() const;

	// Overrides of the value interface.
	const VValueInfo* GetValueInfo() const override;
	void Clear() override;
	VValue* Clone() const override { return new VFloat(*this); }
	bool CanBeEvaluated() const override { return true; }

	CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
												  const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool FromValueSameKind(const VValue* inValue) override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	// The forms leave the null and dirty flags alone. Reading a stream form refuses a digit
	// count that is negative or larger than the stream's remaining bytes, and a number beyond
	// the bounds; a pointer form beyond them reads as 0. A text beyond them gives a null 0 and
	// pushes VE_FLOAT_OUT_OF_BOUNDS.
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	uint64 GetStreamSpace() const override;

	uint8 GetBoolean() const override;
	int16 GetWord() const override;
	int32 GetLong() const override;
	int64 GetLong8() const override;
	Real GetReal() const override;
	void GetFloat(VFloat& outValue) const override;
	void GetDuration(VDuration& outValue) const override;
	// Fixed point with all significant digits; a null decimal only makes the string null.
	void GetString(VString& outValue) const override;
	void GetValue(VValueSingle& outValue) const override;

	void FromBoolean(uint8 inValue) override;
	void FromWord(int16 inValue) override;
	void FromLong(int32 inValue) override;
	void FromLong8(int64 inValue) override;
	void FromReal(Real inValue) override;
	void FromFloat(const VFloat& inValue) override;
	void FromDuration(const VDuration& inValue) override;
	void FromString(const VString& inValue) override;
	void FromValue(const VValueSingle& inValue) override;

	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	bool operator==(const VFloat& inOther) const { return _Compare(inOther) == 0; }
	bool operator!=(const VFloat& inOther) const { return _Compare(inOther) != 0; }
	bool operator<(const VFloat& inOther) const { return _Compare(inOther) < 0; }
	bool operator<=(const VFloat& inOther) const { return _Compare(inOther) <= 0; }
	bool operator>(const VFloat& inOther) const { return _Compare(inOther) > 0; }
	bool operator>=(const VFloat& inOther) const { return _Compare(inOther) >= 0; }

	// The pointer form's layout, shared with the descriptor.
	static const uint8* ReadForm(const void* inData, DecimalNumber& outNumber);
	static uint64 FormSize(const void* inData);

	static const VFloat_info sInfo;

private:
	int _Compare(const VFloat& inOther) const { return DecimalNumber::Compare(fNumber, inOther.fNumber); }
	// The places of inexact operations: max(30, digits of this number).
	int32 _WorkingPlaces() const;
	// Makes the result of a refused exact operation null and pushes the error.
	static void _Refused(VFloat& outResult);
	void _Apply(VFloat& outResult, DecimalNumber::Function inFunction) const;

	DecimalNumber fNumber;
};

// The descriptor of kind 7: pointer forms read in place and compared as numbers.
class VFloat_info : public VValueInfo_default<VFloat, ValueKind_Float>
{
public:
	VValue* LoadFromPtr(const void* inBackStore, bool inRefOnly) const override;
	// Swaps the exponent and the digit count in place; returns the position after the form.
	void* ByteSwapPtr(void* inBackStore, bool inFromNative) const override;
	CompareResult CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
									  uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
											  uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1, const void* inPtrToValueData2,
												 const VCompareOptions& inOptions) const override;
	uint64 GetSizeOfValueDataPtr(const void* inPtrToValueData) const override;
	uint64 GetAvgSpace() const override { return 25; }
};

}  // namespace plim
