#pragma once
// `DecimalNumber` is the arbitrary-precision decimal behind `VFloat`: an exact coefficient (GMP)
// times a power of ten. It keeps the classic decimal library's model: a number is
// sign × 0.d1d2...dn × 10^e, n significant digits stored two per byte in base 100; exact addition,
// subtraction and multiplication; division, roots, logarithms and the trigonometric family
// (MPFR) rounded to a number of places, that is places + 1 significant digits.

#include <string>

#include "PlimTypes.h"

namespace plim {

class DecimalNumber
{
public:
	DecimalNumber();
	~DecimalNumber();
	DecimalNumber(const DecimalNumber& inOther);
	DecimalNumber& operator=(const DecimalNumber& inOther);

	// Setting.
	void SetZero();
	void SetLong(int64 inValue);
	// The double's nearest 15-digit decimal; false (number unchanged) for a NaN or an infinity.
	bool SetDouble(double inValue);
	// "[spaces][+|-]digits[.digits][e|E[+|-]digits]": what can be read is taken, the rest of the
	// text ignored; a text without digits gives 0. False (the number 0) for a number outside
	// the bounds below.
	bool SetString(const char* inText, size_t inLength);

	// The stored layout. The exponent is that of 0.d1...dn × 10^e (0 for zero), within 32 bits.
	int8 GetSign() const;
	int32 GetExponent() const;
	// n; zero counts one digit.
	int32 GetDigitCount() const;
	// The ceil(n / 2) base-100 bytes, most significant first; an odd count ends with d(n) × 10.
	void GetBase100Digits(uint8* outBytes) const;
	// The number read from the layout; bytes above 99 count as 99, n < 1 or sign 0 give zero.
	// False (the number 0) for a number outside the bounds below.
	bool SetBase100Digits(int8 inSign, int32 inExponent, int32 inDigitCount, const uint8* inBytes);

	// The bounds of every number: at most kMaxDigits significant digits and a scientific
	// exponent (d1.d2... × 10^x) within +-kMaxExponent. Readers refuse what lies outside, and so
	// do the exact operations before they build such a coefficient.
	static constexpr int64 kMaxDigits = 1000000;
	static constexpr int64 kMaxExponent = 1000000000;
	// Whether a sign, layout exponent and digit count describe a number within the bounds.
	static bool LayoutFits(int32 inExponent, int64 inDigitCount);

	// Texts. Fixed point with all digits and no exponent (the exponential text instead when the
	// fixed text would need more than kMaxFixedZeros zeros); "d.ddd...E+x" with all digits.
	std::string ToFixedString() const;
	std::string ToExponentialString() const;
	static constexpr int64 kMaxFixedZeros = 100000;

	// Conversions: the nearest double; the integer part, saturated to 64 bits.
	double ToDouble() const;
	int64 ToTruncatedInt64() const;

	// Queries.
	bool IsZero() const;
	bool IsInteger() const;
	// -1, 0 or 1.
	static int Compare(const DecimalNumber& inA, const DecimalNumber& inB);

	// Exact operations. The result may be one of the operands. False (the results 0, and
	// nothing computed) when the exact result or a step of it would lie outside the bounds.
	static bool Add(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB);
	static bool Subtract(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB);
	static bool Multiply(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB);
	// The quotient truncated toward zero; the remainder has the dividend's sign. A zero divisor
	// gives 0 for both.
	static bool IntegerDivide(DecimalNumber& outQuotient, const DecimalNumber& inA, const DecimalNumber& inB);
	static bool IntegerDivRemainder(DecimalNumber& outQuotient, DecimalNumber& outRemainder, const DecimalNumber& inA,
									const DecimalNumber& inB);
	static void Negate(DecimalNumber& outResult, const DecimalNumber& inA);
	static void Abs(DecimalNumber& outResult, const DecimalNumber& inA);
	static void Floor(DecimalNumber& outResult, const DecimalNumber& inA);
	static void Ceil(DecimalNumber& outResult, const DecimalNumber& inA);
	// Rounded to places + 1 significant digits, halves away from zero. False (the result 0)
	// when rounding up carries past the bounds.
	static bool Round(DecimalNumber& outResult, int32 inPlaces, const DecimalNumber& inA);

	// Inexact operations, rounded to places + 1 significant digits (kMaxDigits at most: the
	// bound rounds the result of a number of the largest size) as Round rounds the exact result,
	// an exact half away from zero, over the whole range of the bounds. The arguments count as the exact numbers they are, however many of their digits
	// the result turns on (the sine of 1e300, the logarithm of 1 + 1e-40, (1 + 1e-40)^1e49). A
	// result outside the function's domain (division by zero, root or logarithm of a negative, a
	// pole) is 0. False (the result 0) when the result lies beyond the bounds, for the sine,
	// cosine and tangent of an argument past 1e100000, too large to reduce, and for arguments
	// whose binary neighbours still give values apart after a few tries with more bits. The
	// calling thread's MPFR flags and exponent range are left as they were.
	static bool Divide(DecimalNumber& outResult, int32 inPlaces, const DecimalNumber& inA, const DecimalNumber& inB);
	static bool Pow(DecimalNumber& outResult, int32 inPlaces, const DecimalNumber& inX, const DecimalNumber& inY);

	enum class Function
	{
		Sqrt, Cbrt, Log, Exp, Log10,
		Sin, Asin, Cos, Acos, Tan, Atan,
		Sinh, Asinh, Cosh, Acosh, Tanh, Atanh
	};
	static bool Apply(DecimalNumber& outResult, Function inFunction, int32 inPlaces, const DecimalNumber& inA);

	// π to kPiDigits significant digits.
	static void Pi(DecimalNumber& outResult);
	static constexpr int32 kPiDigits = 128;
	// A pseudo-random number in [0, 1) with up to 15 digits.
	static void Random(DecimalNumber& outResult);

private:
	// The coefficient (an mpz_t, kept opaque so that callers do not see GMP) and the power of
	// ten: value = coefficient × 10^fScale, the coefficient without trailing decimal zeros.
	void* _Coefficient();
	const void* _Coefficient() const;
	void _Normalize();
	std::string _Digits() const;
	// The number of decimal digits of the coefficient (0 for zero), without making its text.
	int64 _DigitCount() const;
	// Whether the number lies within the bounds; when not, it becomes 0.
	bool _KeepWithinBounds();
	// The number of decimal digits (without a sign) × 10^inScale, without the bound checks, for
	// the steps of an operation.
	void _SetDigits(bool inNegative, const std::string& inDigits, int64 inScale);
	// Whether two numbers are the same, from their layout (the coefficients have no trailing zeros).
	static bool _Same(const DecimalNumber& inA, const DecimalNumber& inB);
	// inA^inN exactly, without the bound checks; inN >= 0, 0^0 = 1.
	static void _IntegerPower(DecimalNumber& outResult, const DecimalNumber& inA, uint64 inN);
	// The exact operations without the bound checks, for the steps of one that checked them.
	static void _Add(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB);
	static void _Multiply(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB);

	alignas(8) unsigned char fCoefficient[16];
	int64 fScale;
};

}  // namespace plim
