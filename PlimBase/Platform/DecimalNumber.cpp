#include "DecimalNumber.h"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

namespace plim {

static_assert(sizeof(mpz_t) <= 16, "the coefficient storage holds one mpz_t");

namespace {

mpz_ptr Z(void* inStorage) { return static_cast<mpz_ptr>(inStorage); }
mpz_srcptr Z(const void* inStorage) { return static_cast<mpz_srcptr>(inStorage); }

// A scoped GMP integer.
struct StMpz
{
	StMpz() { mpz_init(f); }
	~StMpz() { mpz_clear(f); }
	StMpz(const StMpz&) = delete;
	StMpz& operator=(const StMpz&) = delete;
	mpz_t f;
};

// A scoped MPFR number of a given precision in bits.
struct StMpfr
{
	explicit StMpfr(mpfr_prec_t inBits) { mpfr_init2(f, inBits); }
	~StMpfr() { mpfr_clear(f); }
	StMpfr(const StMpfr&) = delete;
	StMpfr& operator=(const StMpfr&) = delete;
	mpfr_t f;
};

// ioValue × 10^inPower, inPower >= 0.
void MulPow10(mpz_ptr ioValue, int64 inPower)
{
	if (inPower <= 0)
		return;
	StMpz power;
	mpz_ui_pow_ui(power.f, 10, (unsigned long) inPower);
	mpz_mul(ioValue, ioValue, power.f);
}

// The significant digits of places; places below 0 count as 0.
int64 DigitsForPlaces(int32 inPlaces)
{
	return int64(std::max<int32>(inPlaces, 0)) + 1;
}

// The significant digits of an inexact operation's result: those of its places, at most as many
// as a number may hold. A number of the largest size works to as many places as it has digits,
// one digit more than the bound: its results are rounded to the bound.
int64 ResultDigitsForPlaces(int32 inPlaces)
{
	return std::min<int64>(DigitsForPlaces(inPlaces), DecimalNumber::kMaxDigits);
}

// Bits that carry inDigits decimal digits with room to spare.
mpfr_prec_t BitsForDigits(int64 inDigits)
{
	return mpfr_prec_t((inDigits + 20) * 3322 / 1000 + 64);
}

// MPFR's state for the life of one operation: the widest exponent range, so that every number of
// the type (decimal exponents to +-1e9, binary ones to about +-3.3e9) and every step on the way
// converts and computes without overflowing to an infinity or underflowing to 0 (the default
// range ends near 3.2e8 decimal digits), and flags of the operation's own, which it reads to
// tell a result beyond the range. A program may use MPFR itself: the range and the flags are
// put back as the program had them on every way out. They are the calling thread's own where
// MPFR keeps them per thread, as Debian's build does; elsewhere the operations take turns.
class StMpfrWorkingState
{
public:
	StMpfrWorkingState() : fLock(SharedStateMutex(), std::defer_lock)
	{
		if (!mpfr_buildopt_tls_p())
			fLock.lock();
		fFlags = mpfr_flags_save();
		fMin = mpfr_get_emin();
		fMax = mpfr_get_emax();
		mpfr_set_emin(mpfr_get_emin_min());
		mpfr_set_emax(mpfr_get_emax_max());
		mpfr_clear_flags();
	}
	~StMpfrWorkingState()
	{
		mpfr_set_emin(fMin);
		mpfr_set_emax(fMax);
		mpfr_flags_restore(fFlags, MPFR_FLAGS_ALL);
	}
	StMpfrWorkingState(const StMpfrWorkingState&) = delete;
	StMpfrWorkingState& operator=(const StMpfrWorkingState&) = delete;

private:
	static std::mutex& SharedStateMutex()
	{
		static std::mutex sMutex;
		return sMutex;
	}
	std::unique_lock<std::mutex> fLock;
	mpfr_flags_t fFlags = 0;
	mpfr_exp_t fMin = 0;
	mpfr_exp_t fMax = 0;
};

// The largest scientific exponent of an argument that the circular functions reduce modulo
// 2 pi: the reduction needs pi to about as many digits as the exponent, which past this takes
// seconds, and hours at the type's bound.
constexpr int64 kMaxReducedExponent = 100000;

// The bits up to which a power's half is looked for by comparing two integer powers.
constexpr double kMaxHalfPowerBits = 1 << 20;

// The tries at converting an argument that binary cannot hold, each with more bits, before the
// function refuses it.
constexpr int kArgumentTries = 4;

}  // namespace

// Storage

void* DecimalNumber::_Coefficient() { return fCoefficient; }
const void* DecimalNumber::_Coefficient() const { return fCoefficient; }

DecimalNumber::DecimalNumber() : fScale(0)
{
	mpz_init(Z(_Coefficient()));
}

DecimalNumber::~DecimalNumber()
{
	mpz_clear(Z(_Coefficient()));
}

DecimalNumber::DecimalNumber(const DecimalNumber& inOther) : fScale(inOther.fScale)
{
	mpz_init_set(Z(_Coefficient()), Z(inOther._Coefficient()));
}

DecimalNumber& DecimalNumber::operator=(const DecimalNumber& inOther)
{
	if (this != &inOther)
	{
		mpz_set(Z(_Coefficient()), Z(inOther._Coefficient()));
		fScale = inOther.fScale;
	}
	return *this;
}

void DecimalNumber::_Normalize()
{
	mpz_ptr c = Z(_Coefficient());
	if (mpz_sgn(c) == 0)
	{
		fScale = 0;
		return;
	}
	StMpz ten;
	mpz_set_ui(ten.f, 10);
	fScale += int64(mpz_remove(c, c, ten.f));
}

int64 DecimalNumber::_DigitCount() const
{
	mpz_srcptr c = Z(_Coefficient());
	if (mpz_sgn(c) == 0)
		return 0;
	// The size in base 10 may be one too many.
	int64 count = int64(mpz_sizeinbase(c, 10));
	if (count > 1)
	{
		StMpz power;
		mpz_ui_pow_ui(power.f, 10, (unsigned long) (count - 1));
		if (mpz_cmpabs(c, power.f) < 0)
			--count;
	}
	return count;
}

bool DecimalNumber::_KeepWithinBounds()
{
	const int64 count = _DigitCount();
	if (count == 0)
		return true;
	const int64 exponent = fScale + count - 1;
	if (count <= kMaxDigits && exponent >= -kMaxExponent && exponent <= kMaxExponent)
		return true;
	SetZero();
	return false;
}

void DecimalNumber::_SetDigits(bool inNegative, const std::string& inDigits, int64 inScale)
{
	mpz_ptr c = Z(_Coefficient());
	mpz_set_str(c, inDigits.c_str(), 10);
	if (inNegative)
		mpz_neg(c, c);
	fScale = inScale;
	_Normalize();
}

bool DecimalNumber::_Same(const DecimalNumber& inA, const DecimalNumber& inB)
{
	return inA.fScale == inB.fScale && mpz_cmp(Z(inA._Coefficient()), Z(inB._Coefficient())) == 0;
}

void DecimalNumber::_IntegerPower(DecimalNumber& outResult, const DecimalNumber& inA, uint64 inN)
{
	mpz_srcptr c = Z(inA._Coefficient());
	const int64 scale = inA.fScale * int64(inN);
	// A coefficient of 1 or -1 keeps its size however large the power.
	if (mpz_cmpabs_ui(c, 1) == 0)
		mpz_set_si(Z(outResult._Coefficient()), mpz_sgn(c) < 0 && (inN & 1) != 0 ? -1 : 1);
	else
		mpz_pow_ui(Z(outResult._Coefficient()), c, (unsigned long) inN);
	outResult.fScale = scale;
	outResult._Normalize();
}

bool DecimalNumber::LayoutFits(int32 inExponent, int64 inDigitCount)
{
	const int64 scientific = int64(inExponent) - 1;
	return inDigitCount <= kMaxDigits && scientific >= -kMaxExponent && scientific <= kMaxExponent;
}

std::string DecimalNumber::_Digits() const
{
	mpz_srcptr c = Z(_Coefficient());
	std::string digits(mpz_sizeinbase(c, 10) + 2, '\0');
	mpz_get_str(digits.data(), 10, c);
	digits.resize(std::strlen(digits.c_str()));
	if (!digits.empty() && digits[0] == '-')
		digits.erase(0, 1);
	return digits;
}

// Setting

void DecimalNumber::SetZero()
{
	mpz_set_ui(Z(_Coefficient()), 0);
	fScale = 0;
}

void DecimalNumber::SetLong(int64 inValue)
{
	char text[32];
	auto result = std::to_chars(text, text + sizeof(text), inValue);
	*result.ptr = 0;
	mpz_set_str(Z(_Coefficient()), text, 10);
	fScale = 0;
	_Normalize();
}

bool DecimalNumber::SetDouble(double inValue)
{
	if (!(inValue == inValue) || inValue - inValue != 0.0)
		return false;
	// 15 significant digits, as the double's decimal form is meant to be read.
	char text[64];
	auto result = std::to_chars(text, text + sizeof(text), inValue, std::chars_format::scientific, 14);
	SetString(text, size_t(result.ptr - text));
	return true;
}

bool DecimalNumber::SetString(const char* inText, size_t inLength)
{
	size_t i = 0;
	while (i < inLength && (inText[i] == ' ' || inText[i] == '\t' || inText[i] == '\n' || inText[i] == '\r'))
		++i;
	bool negative = false;
	if (i < inLength && (inText[i] == '+' || inText[i] == '-'))
		negative = inText[i++] == '-';

	std::string digits;
	int64 fractionDigits = 0;
	bool seenPoint = false;
	bool seenDigit = false;
	for (; i < inLength; ++i)
	{
		char c = inText[i];
		if (c >= '0' && c <= '9')
		{
			seenDigit = true;
			// Leading zeros carry nothing.
			if (!(digits.empty() && c == '0'))
				digits.push_back(c);
			if (seenPoint)
				++fractionDigits;
		}
		else if (c == '.' && !seenPoint)
			seenPoint = true;
		else
			break;
	}
	int64 exponent = 0;
	if (seenDigit && i < inLength && (inText[i] == 'e' || inText[i] == 'E'))
	{
		size_t j = i + 1;
		bool negativeExponent = false;
		if (j < inLength && (inText[j] == '+' || inText[j] == '-'))
			negativeExponent = inText[j++] == '-';
		// Saturated past the bound, which then refuses the number.
		for (; j < inLength && inText[j] >= '0' && inText[j] <= '9'; ++j)
			exponent = std::min<int64>(exponent * 10 + (inText[j] - '0'), 4 * kMaxExponent);
		if (negativeExponent)
			exponent = -exponent;
	}
	if (digits.empty())
	{
		SetZero();
		return true;
	}
	// The scientific exponent is the exponent plus the integer digits less one; leading
	// fraction zeros were dropped, trailing zeros count until normalised.
	const int64 scientific = exponent - fractionDigits + int64(digits.size()) - 1;
	if (int64(digits.size()) > 2 * kMaxDigits || scientific > kMaxExponent + 2 * kMaxDigits ||
		scientific < -kMaxExponent - 2 * kMaxDigits)
	{
		SetZero();
		return false;
	}
	if (negative)
		digits.insert(digits.begin(), '-');
	mpz_set_str(Z(_Coefficient()), digits.c_str(), 10);
	fScale = exponent - fractionDigits;
	_Normalize();
	return _KeepWithinBounds();
}

// The stored layout

int8 DecimalNumber::GetSign() const
{
	return int8(mpz_sgn(Z(_Coefficient())));
}

int32 DecimalNumber::GetDigitCount() const
{
	if (IsZero())
		return 1;
	return int32(std::min<size_t>(_Digits().size(), INT32_MAX));
}

int32 DecimalNumber::GetExponent() const
{
	if (IsZero())
		return 0;
	int64 exponent = fScale + int64(_Digits().size());
	return int32(std::clamp<int64>(exponent, INT32_MIN, INT32_MAX));
}

void DecimalNumber::GetBase100Digits(uint8* outBytes) const
{
	std::string digits = IsZero() ? std::string("0") : _Digits();
	for (size_t i = 0; i < digits.size(); i += 2)
	{
		int high = digits[i] - '0';
		int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0;
		outBytes[i / 2] = uint8(high * 10 + low);
	}
}

bool DecimalNumber::SetBase100Digits(int8 inSign, int32 inExponent, int32 inDigitCount, const uint8* inBytes)
{
	if (inSign == 0 || inDigitCount < 1)
	{
		SetZero();
		return true;
	}
	if (!LayoutFits(inExponent, inDigitCount))
	{
		SetZero();
		return false;
	}
	std::string digits;
	digits.reserve(size_t(inDigitCount) + 1);
	if (inSign < 0)
		digits.push_back('-');
	for (int32 i = 0; i < inDigitCount; ++i)
	{
		int byte = std::min<int>(inBytes[i / 2], 99);
		digits.push_back(char('0' + ((i % 2) == 0 ? byte / 10 : byte % 10)));
	}
	mpz_set_str(Z(_Coefficient()), digits.c_str(), 10);
	fScale = int64(inExponent) - inDigitCount;
	_Normalize();
	return _KeepWithinBounds();
}

// Texts and conversions

std::string DecimalNumber::ToFixedString() const
{
	if (IsZero())
		return "0";
	std::string digits = _Digits();
	const int64 n = int64(digits.size());
	const int64 zeros = fScale >= 0 ? fScale : std::max<int64>(-fScale - n, 0);
	if (zeros > kMaxFixedZeros)
		return ToExponentialString();
	std::string text = GetSign() < 0 ? "-" : "";
	if (fScale >= 0)
		text += digits + std::string(size_t(fScale), '0');
	else if (-fScale < n)
		text += digits.substr(0, size_t(n + fScale)) + "." + digits.substr(size_t(n + fScale));
	else
		text += "0." + std::string(size_t(zeros), '0') + digits;
	return text;
}

std::string DecimalNumber::ToExponentialString() const
{
	if (IsZero())
		return "0.0E+0";
	std::string digits = _Digits();
	int64 exponent = fScale + int64(digits.size()) - 1;
	std::string text = GetSign() < 0 ? "-" : "";
	text += digits.substr(0, 1);
	text += ".";
	text += digits.size() > 1 ? digits.substr(1) : std::string("0");
	text += exponent < 0 ? "E-" : "E+";
	text += std::to_string(exponent < 0 ? -exponent : exponent);
	return text;
}

double DecimalNumber::ToDouble() const
{
	if (IsZero())
		return 0.0;
	std::string text = ToExponentialString();
	double value = 0.0;
	auto result = std::from_chars(text.data(), text.data() + text.size(), value);
	if (result.ec == std::errc::result_out_of_range)
	{
		// Beyond the double's range: an infinity or zero of the number's sign.
		const bool negative = GetSign() < 0;
		value = GetExponent() > 0 ? HUGE_VAL : 0.0;
		return negative ? -value : value;
	}
	return value;
}

int64 DecimalNumber::ToTruncatedInt64() const
{
	if (IsZero() || GetExponent() <= 0)
		return 0;
	// More than 19 integer digits cannot fit in 64 bits.
	if (GetExponent() > 19)
		return GetSign() < 0 ? INT64_MIN : INT64_MAX;
	StMpz integer;
	mpz_set(integer.f, Z(_Coefficient()));
	if (fScale >= 0)
		MulPow10(integer.f, fScale);
	else
	{
		StMpz power;
		mpz_ui_pow_ui(power.f, 10, (unsigned long) -fScale);
		mpz_tdiv_q(integer.f, integer.f, power.f);
	}
	if (!mpz_fits_slong_p(integer.f))
		return mpz_sgn(integer.f) < 0 ? INT64_MIN : INT64_MAX;
	return int64(mpz_get_si(integer.f));
}

// Queries

bool DecimalNumber::IsZero() const
{
	return mpz_sgn(Z(_Coefficient())) == 0;
}

bool DecimalNumber::IsInteger() const
{
	return IsZero() || fScale >= 0;
}

int DecimalNumber::Compare(const DecimalNumber& inA, const DecimalNumber& inB)
{
	const int signA = inA.GetSign();
	const int signB = inB.GetSign();
	if (signA != signB)
		return signA < signB ? -1 : 1;
	if (signA == 0)
		return 0;
	// Same sign: the magnitudes decide, first by the exponent, then digit by digit.
	int magnitude = 0;
	const int64 expA = inA.fScale + int64(inA._Digits().size());
	const int64 expB = inB.fScale + int64(inB._Digits().size());
	if (expA != expB)
		magnitude = expA < expB ? -1 : 1;
	else
	{
		std::string a = inA._Digits();
		std::string b = inB._Digits();
		const size_t length = std::max(a.size(), b.size());
		a.resize(length, '0');
		b.resize(length, '0');
		const int order = a.compare(b);
		magnitude = order < 0 ? -1 : (order > 0 ? 1 : 0);
	}
	return signA < 0 ? -magnitude : magnitude;
}

// Exact operations

bool DecimalNumber::Add(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB)
{
	// Zero is the other operand, without aligning it on zero's power of ten.
	if (inA.IsZero() || inB.IsZero())
	{
		outResult = inA.IsZero() ? inB : inA;
		return true;
	}
	// The exact sum spans from the lower of the lowest digits to the higher of the highest,
	// plus a carry: refused before the coefficient is aligned when that is too long.
	{
		const int64 top = std::max(inA.fScale + inA._DigitCount(), inB.fScale + inB._DigitCount());
		const int64 low = std::min(inA.fScale, inB.fScale);
		if (top - low + 1 > kMaxDigits)
		{
			outResult.SetZero();
			return false;
		}
	}
	_Add(outResult, inA, inB);
	return outResult._KeepWithinBounds();
}

void DecimalNumber::_Add(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB)
{
	const int64 scale = std::min(inA.fScale, inB.fScale);
	StMpz a;
	StMpz b;
	mpz_set(a.f, Z(inA._Coefficient()));
	mpz_set(b.f, Z(inB._Coefficient()));
	if (mpz_sgn(a.f) != 0)
		MulPow10(a.f, inA.fScale - scale);
	if (mpz_sgn(b.f) != 0)
		MulPow10(b.f, inB.fScale - scale);
	mpz_add(Z(outResult._Coefficient()), a.f, b.f);
	outResult.fScale = scale;
	outResult._Normalize();
}

bool DecimalNumber::Subtract(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB)
{
	DecimalNumber negated;
	Negate(negated, inB);
	return Add(outResult, inA, negated);
}

bool DecimalNumber::Multiply(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB)
{
	if (inA._DigitCount() + inB._DigitCount() > kMaxDigits + 1)
	{
		outResult.SetZero();
		return false;
	}
	_Multiply(outResult, inA, inB);
	return outResult._KeepWithinBounds();
}

void DecimalNumber::_Multiply(DecimalNumber& outResult, const DecimalNumber& inA, const DecimalNumber& inB)
{
	const int64 scale = inA.fScale + inB.fScale;
	mpz_mul(Z(outResult._Coefficient()), Z(inA._Coefficient()), Z(inB._Coefficient()));
	outResult.fScale = scale;
	outResult._Normalize();
}

bool DecimalNumber::IntegerDivide(DecimalNumber& outQuotient, const DecimalNumber& inA, const DecimalNumber& inB)
{
	DecimalNumber remainder;
	return IntegerDivRemainder(outQuotient, remainder, inA, inB);
}

bool DecimalNumber::IntegerDivRemainder(DecimalNumber& outQuotient, DecimalNumber& outRemainder,
										const DecimalNumber& inA, const DecimalNumber& inB)
{
	if (inB.IsZero())
	{
		outQuotient.SetZero();
		outRemainder.SetZero();
		return true;
	}
	DecimalNumber absA;
	DecimalNumber absB;
	Abs(absA, inA);
	Abs(absB, inB);
	if (Compare(absA, absB) < 0)
	{
		// The quotient is 0 and the dividend is the remainder.
		DecimalNumber dividend(inA);
		outQuotient.SetZero();
		outRemainder = dividend;
		return true;
	}
	// The two coefficients are aligned on the lower power of ten: refused when that makes one
	// longer than the bound.
	const int64 shift = inA.fScale - inB.fScale;
	if ((shift >= 0 ? inA._DigitCount() + shift : inB._DigitCount() - shift) > kMaxDigits)
	{
		outQuotient.SetZero();
		outRemainder.SetZero();
		return false;
	}
	StMpz numerator;
	StMpz denominator;
	mpz_set(numerator.f, Z(inA._Coefficient()));
	mpz_set(denominator.f, Z(inB._Coefficient()));
	if (shift >= 0)
		MulPow10(numerator.f, shift);
	else
		MulPow10(denominator.f, -shift);
	DecimalNumber quotient;
	mpz_tdiv_q(Z(quotient._Coefficient()), numerator.f, denominator.f);
	quotient.fScale = 0;
	quotient._Normalize();
	DecimalNumber product;
	_Multiply(product, quotient, inB);
	DecimalNumber negated;
	Negate(negated, product);
	DecimalNumber remainder;
	_Add(remainder, inA, negated);
	outQuotient = quotient;
	outRemainder = remainder;
	return true;
}

void DecimalNumber::Negate(DecimalNumber& outResult, const DecimalNumber& inA)
{
	outResult = inA;
	mpz_neg(Z(outResult._Coefficient()), Z(outResult._Coefficient()));
}

void DecimalNumber::Abs(DecimalNumber& outResult, const DecimalNumber& inA)
{
	outResult = inA;
	mpz_abs(Z(outResult._Coefficient()), Z(outResult._Coefficient()));
}

void DecimalNumber::Floor(DecimalNumber& outResult, const DecimalNumber& inA)
{
	if (inA.IsInteger())
	{
		outResult = inA;
		return;
	}
	// Below 1 in magnitude the result is 0 or -1, without a power of ten as long as the number.
	if (inA.GetExponent() <= 0)
	{
		outResult.SetLong(inA.GetSign() < 0 ? -1 : 0);
		return;
	}
	StMpz power;
	mpz_ui_pow_ui(power.f, 10, (unsigned long) -inA.fScale);
	mpz_fdiv_q(Z(outResult._Coefficient()), Z(inA._Coefficient()), power.f);
	outResult.fScale = 0;
	outResult._Normalize();
}

void DecimalNumber::Ceil(DecimalNumber& outResult, const DecimalNumber& inA)
{
	if (inA.IsInteger())
	{
		outResult = inA;
		return;
	}
	// Below 1 in magnitude the result is 0 or 1, without a power of ten as long as the number.
	if (inA.GetExponent() <= 0)
	{
		outResult.SetLong(inA.GetSign() > 0 ? 1 : 0);
		return;
	}
	StMpz power;
	mpz_ui_pow_ui(power.f, 10, (unsigned long) -inA.fScale);
	mpz_cdiv_q(Z(outResult._Coefficient()), Z(inA._Coefficient()), power.f);
	outResult.fScale = 0;
	outResult._Normalize();
}

bool DecimalNumber::Round(DecimalNumber& outResult, int32 inPlaces, const DecimalNumber& inA)
{
	const int64 keep = DigitsForPlaces(inPlaces);
	const int64 n = inA.IsZero() ? 1 : inA._DigitCount();
	if (n <= keep)
	{
		// The steps of an operation may hand a number past the bounds.
		outResult = inA;
		return outResult._KeepWithinBounds();
	}
	const int64 dropped = n - keep;
	StMpz power;
	StMpz quotient;
	StMpz remainder;
	mpz_ui_pow_ui(power.f, 10, (unsigned long) dropped);
	mpz_tdiv_qr(quotient.f, remainder.f, Z(inA._Coefficient()), power.f);
	// Halves go away from zero.
	mpz_abs(remainder.f, remainder.f);
	mpz_mul_ui(remainder.f, remainder.f, 2);
	if (mpz_cmp(remainder.f, power.f) >= 0)
	{
		if (mpz_sgn(Z(inA._Coefficient())) < 0)
			mpz_sub_ui(quotient.f, quotient.f, 1);
		else
			mpz_add_ui(quotient.f, quotient.f, 1);
	}
	const int64 scale = inA.fScale + dropped;
	mpz_set(Z(outResult._Coefficient()), quotient.f);
	outResult.fScale = scale;
	outResult._Normalize();
	// Rounding up at the top bound may carry past it.
	return outResult._KeepWithinBounds();
}

// Inexact operations

bool DecimalNumber::Divide(DecimalNumber& outResult, int32 inPlaces, const DecimalNumber& inA,
						   const DecimalNumber& inB)
{
	if (inB.IsZero())
	{
		outResult.SetZero();
		return true;
	}
	if (inA.IsZero())
	{
		outResult.SetZero();
		return true;
	}
	const int64 keep = ResultDigitsForPlaces(inPlaces);
	const int64 digitsA = inA._DigitCount();
	const int64 digitsB = inB._DigitCount();
	// Enough digits in the truncated quotient for the rounding, plus a sticky digit for any
	// remainder so that a true half is told apart from a bit more.
	const int64 shift = std::max<int64>(keep + 2 + digitsB - digitsA, 0);
	StMpz numerator;
	StMpz quotient;
	StMpz remainder;
	mpz_set(numerator.f, Z(inA._Coefficient()));
	MulPow10(numerator.f, shift);
	mpz_tdiv_qr(quotient.f, remainder.f, numerator.f, Z(inB._Coefficient()));
	int64 scale = inA.fScale - inB.fScale - shift;
	if (mpz_sgn(remainder.f) != 0)
	{
		mpz_mul_ui(quotient.f, quotient.f, 10);
		// The quotient has at least keep + 1 digits here, so its sign is the result's.
		if (mpz_sgn(quotient.f) < 0)
			mpz_sub_ui(quotient.f, quotient.f, 1);
		else
			mpz_add_ui(quotient.f, quotient.f, 1);
		scale -= 1;
	}
	DecimalNumber exact;
	mpz_set(Z(exact._Coefficient()), quotient.f);
	exact.fScale = scale;
	exact._Normalize();
	return Round(outResult, int32(keep - 1), exact) && outResult._KeepWithinBounds();
}

namespace {

// The digits read past those of a result, to tell where a binary value lies against the half
// between two results. The value is right to 20 digits more than the result's.
constexpr int64 kGuardDigits = 10;

// Whether the exact result of an operation is the half between two results, given as its
// sign, its digits (the last a 5) and its power of ten.
using HalfTest = std::function<bool(bool inNegative, const std::string& inDigits, int64 inScale)>;

}  // namespace

// The result of an MPFR operation made within a StMpfrWorkingState, rounded to inDigits
// significant digits as the exact operations round: to the nearest, a half away from zero. A
// result outside the function's domain (a NaN, or an infinity of a pole such as the logarithm of
// 0) is 0. One beyond the type's bounds, or beyond MPFR's own range, is refused: false, the
// number 0. The value is read to kGuardDigits more digits; only where they put it within a hair
// of a half is it weighed against the half exactly. inExact says that the value is the exact
// result: it is then the half when it equals it. Otherwise inIsHalf, when given, tells whether
// the exact result is the half (a root that squares back to its argument); when it is not, the
// value's side of the half decides, as it does for any value off the half (a value on the half
// itself goes away from zero).
static bool FromMpfr(DecimalNumber& outResult, mpfr_srcptr inValue, int64 inDigits, bool inExact = false,
					 const HalfTest& inIsHalf = nullptr)
{
	if (mpfr_overflow_p() || mpfr_underflow_p())
	{
		outResult.SetZero();
		return false;
	}
	if (!mpfr_number_p(inValue) || mpfr_zero_p(inValue))
	{
		outResult.SetZero();
		return true;
	}
	mpfr_exp_t exponent = 0;
	char* text = mpfr_get_str(nullptr, &exponent, 10, size_t(inDigits + kGuardDigits), inValue, MPFR_RNDN);
	if (text == nullptr)
	{
		outResult.SetZero();
		return false;
	}
	// text is [-]d1...dk with value 0.d1...dk × 10^exponent, k = inDigits + kGuardDigits.
	std::string digits(text);
	mpfr_free_str(text);
	const bool negative = digits[0] == '-';
	if (negative)
		digits.erase(0, 1);
	const std::string guard = digits.substr(size_t(inDigits));
	digits.resize(size_t(inDigits));
	// The result's digits d1...d(inDigits) × 10^scale, and the half after them.
	const int64 scale = int64(exponent) - inDigits;
	bool up = guard[0] >= '5';
	const bool nearHalf = (guard[0] == '5' && guard.find_first_not_of('0', 1) == std::string::npos) ||
						  (guard[0] == '4' && guard.find_first_not_of('9', 1) == std::string::npos);
	if (nearHalf)
	{
		const std::string halfDigits = digits + "5";
		const std::string half = (negative ? "-" : "") + halfDigits + "E" + std::to_string(scale - 1);
		// At the value's precision, the half's nearest binary number lies on the half's side of
		// the value, or is the value, and then the rounding of the half says the side.
		StMpfr binaryHalf(mpfr_get_prec(inValue));
		const int rounding = mpfr_strtofr(binaryHalf.f, half.c_str(), nullptr, 10, MPFR_RNDN);
		int side = mpfr_cmpabs(inValue, binaryHalf.f);
		if (side == 0)
			side = negative ? -rounding : rounding;
		if (side == 0 || (!inExact && inIsHalf && inIsHalf(negative, halfDigits, scale - 1)))
			up = true;
		else
			up = side > 0;
	}
	if (up)
	{
		// Away from zero: add one unit of the last digit, carrying.
		size_t i = digits.size();
		while (i > 0 && digits[i - 1] == '9')
			digits[--i] = '0';
		if (i == 0)
			digits.insert(digits.begin(), '1');
		else
			++digits[i - 1];
	}
	std::string form = (negative ? "-" : "") + digits + "E" + std::to_string(scale);
	return outResult.SetString(form.c_str(), form.size());
}

namespace {

// An argument of a function: its decimal text and the bits it is converted to first.
struct Argument
{
	std::string text;
	mpfr_prec_t bits;
};

// inEvaluate(result, points) at the arguments as the exact numbers they are, worked to inBits
// and rounded to inDigits significant digits by FromMpfr, within a StMpfrWorkingState. When
// binary holds every argument at its bits, MPFR's value is correctly rounded. Otherwise each
// argument lies between two binary numbers, and the function is evaluated at every corner of
// the box they make. Each function here is monotonic in each argument over such a box when its
// values there are regular and of one sign (a pole inside puts the tangent's values on both
// sides of 0; the power's box holds no base of 1 and no exponent of 0 inside, as binary holds
// both), so that its value at the arguments lies between the least and the largest, each
// within half an ulp. The sine and the cosine are not, but move by no more than their argument
// (inLipschitz): the nearest point alone bounds them. The arguments take more bits while these
// bounds, whose sum is below 4 times the largest, could reach the bits the result needs (those
// of inDigits digits and 20 more, which the decimal rounding reads); after kArgumentTries the
// function is refused. inEvaluate gives MPFR's ternary value, 0 when its value is exact; inIsHalf
// goes to FromMpfr.
template <size_t N, class Evaluator>
bool ValueAtExactArguments(DecimalNumber& outResult, int64 inDigits, mpfr_prec_t inBits, std::array<Argument, N> inArguments,
						   bool inLipschitz, Evaluator inEvaluate, const HalfTest& inIsHalf = nullptr)
{
	const mpfr_prec_t needed = inBits - 64;
	StMpfr nearest(inBits);
	StMpfr value(inBits);
	StMpfr low(inBits);
	StMpfr high(inBits);
	StMpfr difference(64);
	for (int attempt = 0; attempt < kArgumentTries; ++attempt)
	{
		std::array<std::unique_ptr<StMpfr>, N> near;
		std::array<std::unique_ptr<StMpfr>, N> other;
		std::array<int, N> rounding{};
		bool exact = true;
		for (size_t i = 0; i < N; ++i)
		{
			near[i] = std::make_unique<StMpfr>(inArguments[i].bits);
			other[i] = std::make_unique<StMpfr>(inArguments[i].bits);
			rounding[i] = mpfr_strtofr(near[i]->f, inArguments[i].text.c_str(), nullptr, 10, MPFR_RNDN);
			// The neighbour on the argument's other side.
			mpfr_set(other[i]->f, near[i]->f, MPFR_RNDN);
			if (rounding[i] > 0)
				mpfr_nextbelow(other[i]->f);
			else if (rounding[i] < 0)
				mpfr_nextabove(other[i]->f);
			exact = exact && rounding[i] == 0;
		}
		bool allNaN = true;
		bool bounded = true;
		for (size_t corner = 0; corner < (size_t(1) << N); ++corner)
		{
			std::array<mpfr_srcptr, N> points;
			bool skip = false;
			for (size_t i = 0; i < N; ++i)
			{
				const bool otherSide = (corner >> i) & 1;
				skip = skip || (otherSide && (rounding[i] == 0 || inLipschitz));
				points[i] = otherSide ? other[i]->f : near[i]->f;
			}
			if (skip)
				continue;
			const int ternary = inEvaluate(corner == 0 ? nearest.f : value.f, points);
			mpfr_srcptr result = corner == 0 ? nearest.f : value.f;
			if (exact)
				return FromMpfr(outResult, nearest.f, inDigits, ternary == 0, inIsHalf);
			allNaN = allNaN && mpfr_nan_p(result);
			bounded = bounded && mpfr_regular_p(result) && mpfr_sgn(result) == mpfr_sgn(nearest.f);
			if (corner == 0 || mpfr_cmp(result, low.f) < 0)
				mpfr_set(low.f, result, MPFR_RNDN);
			if (corner == 0 || mpfr_cmp(result, high.f) > 0)
				mpfr_set(high.f, result, MPFR_RNDN);
		}
		// Beyond the range, or outside the domain everywhere (its edges binary holds): as is.
		if (mpfr_overflow_p() || mpfr_underflow_p() || allNaN)
			return FromMpfr(outResult, nearest.f, inDigits, false, inIsHalf);
		if (!bounded)
		{
			for (Argument& argument : inArguments)
				argument.bits *= 2;
			continue;
		}
		mpfr_sub(difference.f, high.f, low.f, MPFR_RNDA);
		mpfr_exp_t largest = std::max(mpfr_get_exp(low.f), mpfr_get_exp(high.f)) - inBits;
		if (!mpfr_zero_p(difference.f))
			largest = std::max(largest, mpfr_get_exp(difference.f));
		if (inLipschitz)
			for (size_t i = 0; i < N; ++i)
				largest = std::max(largest, std::max(mpfr_get_exp(near[i]->f), mpfr_get_exp(other[i]->f)) - inArguments[i].bits);
		// The bits of the value that are right.
		const mpfr_exp_t known = std::min(mpfr_get_exp(low.f), mpfr_get_exp(high.f)) - 1 - (largest + 2);
		if (known >= needed)
			return FromMpfr(outResult, nearest.f, inDigits, false, inIsHalf);
		// The bits missing and 64 more, at most as many again as an argument has.
		for (size_t i = 0; i < N; ++i)
			if (rounding[i] != 0)
				inArguments[i].bits += std::min<mpfr_prec_t>(mpfr_prec_t(needed - known) + 64, inArguments[i].bits);
	}
	outResult.SetZero();
	return false;
}

}  // namespace

bool DecimalNumber::Pow(DecimalNumber& outResult, int32 inPlaces, const DecimalNumber& inX, const DecimalNumber& inY)
{
	const int64 keep = ResultDigitsForPlaces(inPlaces);
	if (inY.IsZero())
	{
		outResult.SetLong(1);
		return true;
	}
	// An integer power is worked exactly and rounded as a product is, and a negative one as the
	// quotient 1 / x^n, so that an exact value halfway between two results is rounded as
	// everywhere else. That takes x^n wherever it or its reciprocal can be such a half, of
	// keep + 1 digits: x^n has n (bits of x - 1) log10(2) digits at least, and a reciprocal that
	// is a finite decimal (x's coefficient a power of 2 or of 5) at least 1 / 2.33 as many.
	if (inY.IsInteger() && !inX.IsZero() && inY.GetExponent() <= 18)
	{
		const int64 y = inY.ToTruncatedInt64();
		const uint64 n = y < 0 ? uint64(0) - uint64(y) : uint64(y);
		const double bits = double(mpz_sizeinbase(Z(inX._Coefficient()), 2));
		if (double(n) * (bits - 1) * 0.30103 <= double(3 * keep + 64))
		{
			// A power of ten past the bounds is refused before its exponent is formed.
			if (inX.fScale != 0 && n > uint64(4 * kMaxExponent / std::abs(inX.fScale)))
			{
				outResult.SetZero();
				return false;
			}
			DecimalNumber power;
			_IntegerPower(power, inX, n);
			if (y > 0)
				return Round(outResult, int32(keep - 1), power);
			DecimalNumber one;
			one.SetLong(1);
			return Divide(outResult, int32(keep - 1), one, power);
		}
	}
	const int64 digits = std::max<int64>({keep, inX.GetDigitCount(), inY.GetDigitCount()});
	const mpfr_prec_t bits = BitsForDigits(digits);
	// Any other power is a finite decimal only as x^(p/q) = h of x^p = h^q, y = p/q in lowest
	// terms (q > 1): for a half h, compared exactly while the two powers stay within
	// kMaxHalfPowerBits, or 16 times the result's bits where those are more. Past that the
	// binary value's side decides.
	const double largestPowerBits = std::max<double>(kMaxHalfPowerBits, 16.0 * double(bits));
	const HalfTest isHalf = [&inX, &inY, largestPowerBits](bool inNegative, const std::string& inDigits, int64 inScale) {
		if (inNegative || inX.GetSign() <= 0 || inY.fScale >= 0 || inY.fScale < -18)
			return false;
		StMpz p;
		StMpz q;
		StMpz divisor;
		mpz_abs(p.f, Z(inY._Coefficient()));
		mpz_ui_pow_ui(q.f, 10, (unsigned long) -inY.fScale);
		mpz_gcd(divisor.f, p.f, q.f);
		mpz_divexact(p.f, p.f, divisor.f);
		mpz_divexact(q.f, q.f, divisor.f);
		if (!mpz_fits_ulong_p(p.f))
			return false;
		DecimalNumber half;
		half._SetDigits(false, inDigits, inScale);
		const double halfBits = double(mpz_sizeinbase(Z(half._Coefficient()), 2)) * mpz_get_d(q.f);
		const double baseBits = double(mpz_sizeinbase(Z(inX._Coefficient()), 2)) * mpz_get_d(p.f);
		if (halfBits > largestPowerBits || baseBits > largestPowerBits)
			return false;
		// The exponents of ten must fit the powers' scales.
		if (std::abs(double(inScale)) * mpz_get_d(q.f) > 1e15 || std::abs(double(inX.fScale)) * mpz_get_d(p.f) > 1e15)
			return false;
		DecimalNumber halfPower;
		DecimalNumber basePower;
		_IntegerPower(halfPower, half, mpz_get_ui(q.f));
		_IntegerPower(basePower, inX, mpz_get_ui(p.f));
		if (mpz_sgn(Z(inY._Coefficient())) > 0)
			return _Same(halfPower, basePower);
		// x^-p = h^q: h^q x^p = 1.
		DecimalNumber product;
		_Multiply(product, halfPower, basePower);
		DecimalNumber one;
		one.SetLong(1);
		return _Same(product, one);
	};
	StMpfrWorkingState state;
	// A base near 1 raised to a large exponent takes the base's bits beyond these, as the
	// result's bits and more: the tries add them.
	return ValueAtExactArguments<2>(
		outResult, keep, bits, {Argument{inX.ToExponentialString(), bits + 32}, Argument{inY.ToExponentialString(), bits + 32}},
		false,
		[](mpfr_ptr outValue, const std::array<mpfr_srcptr, 2>& inPoints) {
			return mpfr_pow(outValue, inPoints[0], inPoints[1], MPFR_RNDN);
		},
		isHalf);
}

namespace {

// MPFR's ternary value: 0 when the value is exact.
int Evaluate(mpfr_ptr outResult, DecimalNumber::Function inFunction, mpfr_srcptr inX)
{
	using Function = DecimalNumber::Function;
	switch (inFunction)
	{
		case Function::Sqrt: return mpfr_sqrt(outResult, inX, MPFR_RNDN);
		case Function::Cbrt: return mpfr_cbrt(outResult, inX, MPFR_RNDN);
		case Function::Log: return mpfr_log(outResult, inX, MPFR_RNDN);
		case Function::Exp: return mpfr_exp(outResult, inX, MPFR_RNDN);
		case Function::Log10: return mpfr_log10(outResult, inX, MPFR_RNDN);
		case Function::Sin: return mpfr_sin(outResult, inX, MPFR_RNDN);
		case Function::Asin: return mpfr_asin(outResult, inX, MPFR_RNDN);
		case Function::Cos: return mpfr_cos(outResult, inX, MPFR_RNDN);
		case Function::Acos: return mpfr_acos(outResult, inX, MPFR_RNDN);
		case Function::Tan: return mpfr_tan(outResult, inX, MPFR_RNDN);
		case Function::Atan: return mpfr_atan(outResult, inX, MPFR_RNDN);
		case Function::Sinh: return mpfr_sinh(outResult, inX, MPFR_RNDN);
		case Function::Asinh: return mpfr_asinh(outResult, inX, MPFR_RNDN);
		case Function::Cosh: return mpfr_cosh(outResult, inX, MPFR_RNDN);
		case Function::Acosh: return mpfr_acosh(outResult, inX, MPFR_RNDN);
		case Function::Tanh: return mpfr_tanh(outResult, inX, MPFR_RNDN);
		case Function::Atanh: return mpfr_atanh(outResult, inX, MPFR_RNDN);
	}
	return 1;
}

}  // namespace

bool DecimalNumber::Apply(DecimalNumber& outResult, Function inFunction, int32 inPlaces, const DecimalNumber& inA)
{
	const bool circular = inFunction == Function::Sin || inFunction == Function::Cos || inFunction == Function::Tan;
	if (circular && !inA.IsZero() && int64(inA.GetExponent()) - 1 > kMaxReducedExponent)
	{
		outResult.SetZero();
		return false;
	}
	const int64 keep = ResultDigitsForPlaces(inPlaces);
	const mpfr_prec_t bits = BitsForDigits(std::max<int64>(keep, inA.GetDigitCount()));
	// The function is only as good as the argument it is given, and near a point where it
	// turns steep (the logarithm near 1, the arc cosine near 1, the sine of a large number,
	// reduced modulo pi) it takes all of its digits. The argument is converted to the bits of
	// the result and 32 more, and for the functions whose values turn with the argument's
	// units, the circular ones and the exponentials, to the bits of its integer part too: an
	// integer then converts exactly (the exponentials overflow long before 1e20). Any other
	// takes more while it needs them.
	const int64 integerDigits = std::max<int64>(inA.GetExponent(), 0);
	mpfr_prec_t argumentBits = bits + 32;
	if (circular)
		argumentBits += mpfr_prec_t(integerDigits * 3322 / 1000 + 1);
	else if (inFunction == Function::Exp || inFunction == Function::Sinh || inFunction == Function::Cosh)
		argumentBits += mpfr_prec_t(std::min<int64>(integerDigits, 20) * 3322 / 1000 + 1);
	// Of these functions only the roots and the decimal logarithm have results that are finite
	// decimals at decimal arguments other than their trivial points (Lindemann's theorem rules
	// out the others): a half h of the result is told exactly by h^2 = x, h^3 = x, or x a power of
	// ten whose exponent is h.
	HalfTest isHalf;
	if (inFunction == Function::Sqrt || inFunction == Function::Cbrt)
		isHalf = [&inA, inFunction](bool inNegative, const std::string& inDigits, int64 inScale) {
			DecimalNumber half;
			half._SetDigits(inNegative, inDigits, inScale);
			DecimalNumber power;
			_Multiply(power, half, half);
			if (inFunction == Function::Cbrt)
				_Multiply(power, power, half);
			return _Same(power, inA);
		};
	else if (inFunction == Function::Log10)
		isHalf = [&inA](bool inNegative, const std::string& inDigits, int64 inScale) {
			if (mpz_cmp_ui(Z(inA._Coefficient()), 1) != 0)
				return false;
			DecimalNumber half;
			half._SetDigits(inNegative, inDigits, inScale);
			DecimalNumber exponent;
			exponent.SetLong(inA.fScale);
			return _Same(half, exponent);
		};
	StMpfrWorkingState state;
	return ValueAtExactArguments<1>(
		outResult, keep, bits, {Argument{inA.ToExponentialString(), argumentBits}},
		inFunction == Function::Sin || inFunction == Function::Cos,
		[inFunction](mpfr_ptr outValue, const std::array<mpfr_srcptr, 1>& inPoints) {
			return Evaluate(outValue, inFunction, inPoints[0]);
		},
		isHalf);
}

void DecimalNumber::Pi(DecimalNumber& outResult)
{
	// Computed once, then copied.
	static const DecimalNumber sPi = [] {
		DecimalNumber pi;
		StMpfr value(BitsForDigits(kPiDigits));
		StMpfrWorkingState state;
		mpfr_const_pi(value.f, MPFR_RNDN);
		FromMpfr(pi, value.f, kPiDigits);
		mpfr_free_cache();
		return pi;
	}();
	outResult = sPi;
}

void DecimalNumber::Random(DecimalNumber& outResult)
{
	static std::mutex sMutex;
	static std::mt19937_64 sGenerator(uint64(std::chrono::steady_clock::now().time_since_epoch().count()) ^
									  std::random_device{}());
	uint64 draw;
	{
		std::lock_guard<std::mutex> lock(sMutex);
		draw = sGenerator() % 1000000000000000ULL;
	}
	// draw × 10^-15, in [0, 1).
	mpz_set_ui(Z(outResult._Coefficient()), (unsigned long) draw);
	outResult.fScale = -15;
	outResult._Normalize();
}

}  // namespace plim
