// Decimals: exact arithmetic, the working precision of inexact operations, rounding, texts,
// conversions to and from the other kinds, comparisons, and the pointer and stream forms.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VError.h"
#include "VErrorContext.h"
#include "VFloat.h"
#include "VLong.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "VTask.h"

#include "VDuration.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::Text;

namespace {

VFloat Dec(const char* inText)
{
	VFloat value;
	value.FromString(VString(inText));
	return value;
}

std::string TextOf(const VFloat& inValue)
{
	VString text;
	inValue.GetString(text);
	return Text(text);
}

// The text of the number, whatever the null flag says.
std::string NumberText(const VFloat& inValue)
{
	VFloat copy(inValue);
	copy.SetNull(false);
	return TextOf(copy);
}

// Whether a function's result has every digit right: worked to max(30, digits of the argument)
// places, it is within one unit of its last digit of the reference (which has more).
::testing::AssertionResult HasEveryDigit(const VFloat& inResult, const char* inArgument, const char* inReference)
{
	if (inResult.IsNull())
		return ::testing::AssertionFailure() << inArgument << " gives null";
	const int32 digits = std::max(30, Dec(inArgument).SignificantDigits()) + 1;
	const VFloat reference = Dec(inReference);
	VFloat difference;
	inResult.Sub(difference, reference);
	if (difference.Sign() == 0 || difference.Exponent() <= reference.Exponent() - digits)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << inArgument << " gives " << TextOf(inResult) << ", not " << inReference;
}

std::vector<uint8> PtrForm(const VFloat& inValue)
{
	unsigned long long reference = 0;
	std::vector<uint8> form(size_t(inValue.GetSpace(reference)));
	EXPECT_EQ(inValue.WriteToPtr(form.data()), form.data() + form.size());
	return form;
}

}  // namespace

TEST(Decimal, ExactArithmetic)
{
	struct Case
	{
		const char* a;
		const char* b;
		const char* sum;
		const char* difference;
		const char* product;
	};
	const Case cases[] = {
		{"1.5", "2.25", "3.75", "-0.75", "3.375"},
		{"0.1", "0.2", "0.3", "-0.1", "0.02"},
		{"-7", "7", "0", "-14", "-49"},
		{"123456789012345678901234567890", "0.000000000000000000001", "123456789012345678901234567890.000000000000000000001",
		 "123456789012345678901234567889.999999999999999999999", "123456789.01234567890123456789"},
		{"1e400", "1", nullptr, nullptr, "1e400"},
	};
	for (const Case& c : cases)
	{
		VFloat result;
		Dec(c.a).Add(result, Dec(c.b));
		if (c.sum != nullptr)
		{
			EXPECT_EQ(TextOf(result), c.sum) << c.a << " + " << c.b;
		}
		Dec(c.a).Sub(result, Dec(c.b));
		if (c.difference != nullptr)
		{
			EXPECT_EQ(TextOf(result), c.difference) << c.a << " - " << c.b;
		}
		Dec(c.a).Multiply(result, Dec(c.b));
		EXPECT_TRUE(result == Dec(c.product)) << c.a << " * " << c.b << " = " << TextOf(result);
	}
	VFloat big;
	Dec("1e400").Add(big, Dec("1"));
	EXPECT_EQ(big.SignificantDigits(), 401);
	EXPECT_TRUE(big.IsInteger());
}

TEST(Decimal, IntegerDivisionAndRemainder)
{
	struct Case
	{
		const char* a;
		const char* b;
		const char* quotient;
		const char* remainder;
	};
	const Case cases[] = {
		{"7", "3", "2", "1"},
		{"-7", "3", "-2", "-1"},
		{"7.5", "2", "3", "1.5"},
		{"2", "7", "0", "2"},
		{"1e30", "7", "142857142857142857142857142857", "1"},
	};
	for (const Case& c : cases)
	{
		VFloat quotient;
		VFloat remainder(99);
		Dec(c.a).IntegerDivide(quotient, Dec(c.b));
		Dec(c.a).IntegerDivRemainder(remainder, Dec(c.b));
		EXPECT_EQ(TextOf(quotient), c.quotient) << c.a << " / " << c.b;
		EXPECT_EQ(TextOf(remainder), c.remainder) << c.a << " % " << c.b;
	}
}

TEST(Decimal, WorkingPrecisionOfInexactOperations)
{
	// Thirty places: 31 significant digits.
	VFloat third;
	Dec("1").Divide(third, Dec("3"));
	EXPECT_EQ(TextOf(third), "0." + std::string(31, '3'));
	VFloat twoThirds;
	Dec("2").Divide(twoThirds, Dec("3"));
	EXPECT_EQ(TextOf(twoThirds), "0." + std::string(30, '6') + "7");

	// A dividend of 40 digits works to 40 places.
	const std::string forty = std::string(39, '1') + "2";
	VFloat quotient;
	Dec(forty.c_str()).Divide(quotient, Dec("3"));
	EXPECT_EQ(quotient.SignificantDigits(), 41);
	// 39 integer digits and 2 decimals, the last rounded.
	EXPECT_EQ(TextOf(quotient), "370370370370370370370370370370370370370.67");

	// An exponent of 45 digits gives the power 45 places.
	const std::string exponent = "1." + std::string(43, '0') + "1";
	VFloat power;
	Dec("1.5").Pow(power, Dec(exponent.c_str()));
	EXPECT_EQ(power.SignificantDigits(), 46);
	EXPECT_EQ(TextOf(power).substr(0, 5), "1.500");

	// Exact quotients stay exact; division by zero gives 0.
	Dec("1").Divide(quotient, Dec("4"));
	EXPECT_EQ(TextOf(quotient), "0.25");
	Dec("1").Divide(quotient, Dec("0"));
	EXPECT_EQ(TextOf(quotient), "0");
	Dec("2").Pow(power, Dec("10"));
	EXPECT_EQ(TextOf(power), "1024");
}

// An exact value halfway between two results of the working precision goes away from zero
// whichever operation makes it: a power, a quotient, or the rounding of an exact product.
TEST(Decimal, OneExactValueIsAlwaysRoundedTheSameWay)
{
	const auto product = [](const char* inA, const char* inB, const char* inC) {
		VFloat result;
		Dec(inA).Multiply(result, Dec(inB));
		if (inC != nullptr)
			result.Multiply(result, Dec(inC));
		VFloat rounded;
		result.Round(rounded, 30);
		return rounded;
	};
	VFloat quotient;
	Dec("1").Divide(quotient, Dec("35184372088832"));
	struct Case
	{
		const char* base;
		const char* exponent;
		VFloat sameValue;  // the same exact value, rounded by Divide or Round
		const char* expected;
	};
	const Case cases[] = {
		// 2^-45 = 2.8421709430404007434844970703125e-14, 32 digits.
		{"2", "-45", quotient, "0.00000000000002842170943040400743484497070313"},
		// The squares have 32 digits, the last a 5.
		{"4.000000000000005", "2", product("4.000000000000005", "4.000000000000005", nullptr),
		 "16.00000000000004000000000000003"},
		{"4.000000000000015", "2", product("4.000000000000015", "4.000000000000015", nullptr),
		 "16.00000000000012000000000000023"},
		{"4.000000000000025", "2", product("4.000000000000025", "4.000000000000025", nullptr),
		 "16.00000000000020000000000000063"},
		{"4.000000000000035", "2", product("4.000000000000035", "4.000000000000035", nullptr),
		 "16.00000000000028000000000000123"},
		{"-4.000000000000015", "2", product("-4.000000000000015", "-4.000000000000015", nullptr),
		 "16.00000000000012000000000000023"},
		// t^2 to the power 1.5 is t^3, of 32 digits: an integer base and a decimal one.
		{"464158883562983079025", "1.5", product("21544346905", "21544346905", "21544346905"),
		 "10000000006518409871159629167630"},
		{"4.64158883562983079025", "1.5", product("2.1544346905", "2.1544346905", "2.1544346905"),
		 "10.00000000651840987115962916763"},
		{"4.64158883993870017225", "1.5", product("2.1544346915", "2.1544346915", "2.1544346915"),
		 "10.00000002044317638451242561088"},
	};
	for (const Case& c : cases)
	{
		VFloat power;
		Dec(c.base).Pow(power, Dec(c.exponent));
		EXPECT_EQ(TextOf(power), c.expected) << c.base << " to the " << c.exponent;
		EXPECT_EQ(TextOf(c.sameValue), c.expected) << c.base << " to the " << c.exponent;
	}
}

// Below the working precision of a decimal, a root, a power or a decimal logarithm can be
// exactly halfway too, and goes away from zero as the rounding does.
TEST(Decimal, ExactHalvesOfFunctionsGoAwayFromZero)
{
	using Function = DecimalNumber::Function;
	const auto number = [](const char* inText) {
		DecimalNumber value;
		value.SetString(inText, std::strlen(inText));
		return value;
	};
	struct Case
	{
		Function function;
		const char* argument;
		int32 places;
		const char* expected;
	};
	const Case cases[] = {
		{Function::Sqrt, "6.25", 0, "3"},        // 2.5, binary holds it
		{Function::Sqrt, "0.0225", 0, "0.2"},    // 0.15, binary does not
		{Function::Sqrt, "0.1225", 0, "0.4"},    // 0.35
		{Function::Sqrt, "0.01", 0, "0.1"},      // exact, no half
		{Function::Sqrt, "0.0226", 0, "0.2"},    // above the half
		{Function::Sqrt, "0.0224", 0, "0.1"},    // below it
		{Function::Sqrt, "0.2025", 0, "0.5"},    // 0.45
		{Function::Sqrt, "1.1025", 1, "1.1"},    // 1.05
		{Function::Cbrt, "3.375", 0, "2"},       // 1.5
		{Function::Cbrt, "-0.042875", 0, "-0.4"}, // -0.35
		{Function::Cbrt, "0.091125", 0, "0.5"},   // 0.45
		{Function::Log10, "1e15", 0, "20"},
		{Function::Log10, "1e-15", 0, "-20"},
		{Function::Log10, "1e-25", 0, "-30"},
	};
	for (const Case& c : cases)
	{
		DecimalNumber result;
		ASSERT_TRUE(DecimalNumber::Apply(result, c.function, c.places, number(c.argument))) << c.argument;
		EXPECT_EQ(result.ToFixedString(), c.expected) << c.argument;
	}
	const struct
	{
		const char* base;
		const char* exponent;
		int32 places;
		const char* expected;
	} powers[] = {
		{"6.25", "0.5", 0, "3"},
		{"0.0225", "0.5", 0, "0.2"},
		{"0.0225", "-0.5", 1, "6.7"},     // 6.666...
		{"0.04", "-0.5", 0, "5"},         // exact
		{"0.16", "-0.5", 0, "3"},         // 2.5
		{"0.125", "-1", 1, "8"},          // exact
		{"0.8", "-1", 1, "1.3"},          // 1.25
		{"0.2", "-3", 1, "130"},          // 125
		{"-0.35", "1", 0, "-0.4"},
		{"1.05", "2", 2, "1.10"},         // 1.1025
		{"0.0125", "1.5", 0, "0.001"},    // 0.001397...
		{"0.0225", "1.5", 2, "0.00338"},  // 0.003375
		{"1.1025", "1.5", 5, "1.15763"},  // 1.157625
		{"1.1025", "-0.5", 1, "0.95"},    // 0.952380...
	};
	for (const auto& c : powers)
	{
		DecimalNumber result;
		ASSERT_TRUE(DecimalNumber::Pow(result, c.places, number(c.base), number(c.exponent))) << c.base;
		EXPECT_TRUE(DecimalNumber::Compare(result, number(c.expected)) == 0)
			<< c.base << " to the " << c.exponent << " gives " << result.ToFixedString();
	}
}

// Decimals work in MPFR, which a program may use itself: each function leaves the calling
// thread's flags and exponent range as the program had them, whatever they were, and computes
// its result the same under any of them.
TEST(Decimal, FunctionsLeaveTheProgramsMpfrStateAsTheyFoundIt)
{
	const mpfr_flags_t programFlags = mpfr_flags_save();
	const mpfr_exp_t programMin = mpfr_get_emin();
	const mpfr_exp_t programMax = mpfr_get_emax();

	struct Case
	{
		const char* what;
		std::function<void(VFloat&)> operation;
		const char* expected; // to 30 significant digits
	};
	// Pi first: it is computed on its first call, which this one is when the suite runs in order.
	const Case cases[] = {
		{"pi", [](VFloat& r) { VFloat::Pi(r); }, "3.14159265358979323846264338328"},
		{"sqrt(2)", [](VFloat& r) { Dec("2").Sqrt(r); }, "1.41421356237309504880168872421"},
		{"log(-1)", [](VFloat& r) { Dec("-1").Log(r); }, "0"},
		{"exp(1)", [](VFloat& r) { Dec("1").Exp(r); }, "2.71828182845904523536028747135"},
		{"exp(3e9)", [](VFloat& r) { Dec("3e9").Exp(r); }, nullptr},
		{"sin(1e50)", [](VFloat& r) { Dec("1e50").Sin(r); }, "-0.789672493429310082710289539917"},
		{"cos(0.1)", [](VFloat& r) { Dec("0.1").Cos(r); }, "0.995004165278025766095561987804"},
		{"tan(0.5)", [](VFloat& r) { Dec("0.5").Tan(r); }, "0.546302489843790513255179465780"},
		{"2^0.5", [](VFloat& r) { Dec("2").Pow(r, Dec("0.5")); }, "1.41421356237309504880168872421"},
	};
	const mpfr_flags_t states[] = {MPFR_FLAGS_ALL, 0, MPFR_FLAGS_OVERFLOW | MPFR_FLAGS_INEXACT,
								   MPFR_FLAGS_NAN | MPFR_FLAGS_UNDERFLOW | MPFR_FLAGS_ERANGE};
	for (const mpfr_flags_t state : states)
	{
		for (const Case& c : cases)
		{
			// A narrow range of the program's own, which the decimals' exponents lie outside.
			mpfr_set_emin(-100);
			mpfr_set_emax(100);
			mpfr_flags_clear(MPFR_FLAGS_ALL);
			mpfr_flags_set(state);
			VFloat result;
			c.operation(result);
			EXPECT_EQ(mpfr_flags_save(), state) << c.what << " with flags " << state;
			EXPECT_EQ(mpfr_get_emin(), -100) << c.what;
			EXPECT_EQ(mpfr_get_emax(), 100) << c.what;
			mpfr_set_emin(programMin);
			mpfr_set_emax(programMax);
			if (c.expected == nullptr)
				EXPECT_TRUE(result.IsNull()) << c.what;
			else
			{
				VFloat rounded;
				result.Round(rounded, 29);
				EXPECT_TRUE(rounded == Dec(c.expected)) << c.what << " gives " << TextOf(result);
			}
		}
	}
	mpfr_flags_restore(programFlags, MPFR_FLAGS_ALL);
}

TEST(Decimal, FunctionsAgreeWithKnownValues)
{
	VFloat pi;
	VFloat::Pi(pi);
	EXPECT_EQ(TextOf(pi).substr(0, 40), "3.14159265358979323846264338327950288419");

	struct Case
	{
		void (VFloat::*function)(VFloat&) const;
		const char* argument;
		const char* expected;  // to 30 significant digits
	};
	const Case cases[] = {
		{&VFloat::Sqrt, "2", "1.41421356237309504880168872421"},
		{&VFloat::Cbrt, "27", "3"},
		{&VFloat::Exp, "1", "2.71828182845904523536028747135"},
		{&VFloat::Log, "10", "2.30258509299404568401799145468"},
		{&VFloat::Log10, "1000", "3"},
		{&VFloat::Sin, "0.5", "0.479425538604203000273287935216"},
		{&VFloat::Atan, "1", "0.785398163397448309615660845820"},
		{&VFloat::Tanh, "0.5", "0.462117157260009758502318483644"},
		{&VFloat::Acosh, "1", "0"},
		{&VFloat::Sqrt, "-4", "0"},
		{&VFloat::Log, "0", "0"},
	};
	for (const Case& c : cases)
	{
		VFloat result;
		(Dec(c.argument).*c.function)(result);
		VFloat rounded;
		result.Round(rounded, 29);
		EXPECT_TRUE(rounded == Dec(c.expected)) << c.argument << " gives " << TextOf(result);
	}

	VFloat random;
	for (int i = 0; i < 100; ++i)
	{
		VFloat::Random(random);
		EXPECT_GE(random.CompareTo(VLong(0)), CompareResult_Equal);
		EXPECT_EQ(random.CompareTo(VLong(1)), CompareResult_Smaller);
	}
}

TEST(Decimal, RoundingFloorCeilAbsNegate)
{
	struct Case
	{
		const char* value;
		int32 places;
		const char* rounded;
		const char* floor;
		const char* ceil;
	};
	const Case cases[] = {
		{"2.345", 2, "2.35", "2", "3"},
		{"-2.345", 2, "-2.35", "-3", "-2"},
		{"2.344", 2, "2.34", "2", "3"},
		{"12345", 1, "12000", "12345", "12345"},
		{"9.99", 1, "10", "9", "10"},
		{"-0.5", 0, "-0.5", "-1", "0"},
		{"0.96", 0, "1", "0", "1"},
	};
	for (const Case& c : cases)
	{
		VFloat result;
		Dec(c.value).Round(result, c.places);
		EXPECT_EQ(TextOf(result), c.rounded) << c.value;
		Dec(c.value).Floor(result);
		EXPECT_EQ(TextOf(result), c.floor) << c.value;
		Dec(c.value).Ceil(result);
		EXPECT_EQ(TextOf(result), c.ceil) << c.value;
	}
	// Tiny and huge magnitudes round without spelling out their powers of ten.
	VFloat result;
	Dec("-1e-999999999").Floor(result);
	EXPECT_EQ(TextOf(result), "-1");
	Dec("1e-999999999").Ceil(result);
	EXPECT_EQ(TextOf(result), "1");
	Dec("1e999999999").Floor(result);
	EXPECT_EQ(result.Exponent(), 999999999);
	EXPECT_EQ(result.SignificantDigits(), 1);

	Dec("-3.5").Abs(result);
	EXPECT_EQ(TextOf(result), "3.5");
	Dec("3.5").Negate(result);
	EXPECT_EQ(TextOf(result), "-3.5");
	// The result's flags are its own.
	VFloat nullResult;
	nullResult.SetNull(true);
	Dec("1").Add(nullResult, Dec("1"));
	EXPECT_TRUE(nullResult.IsNull());
}

TEST(Decimal, TextsBothWays)
{
	struct Case
	{
		const char* input;
		const char* text;
		int32 digits;
		int32 exponent;
	};
	const Case cases[] = {
		{"1500", "1500", 2, 3},
		{"  -0012.3400", "-12.34", 4, 1},
		{"0.001", "0.001", 1, -3},
		{"1.5e-3", "0.0015", 2, -3},
		{"+7E2", "700", 1, 2},
		{"12abc", "12", 2, 1},
		{"abc", "0", 1, 0},
		{"", "0", 1, 0},
		{"1e400", nullptr, 1, 400},
	};
	for (const Case& c : cases)
	{
		VFloat value = Dec(c.input);
		EXPECT_FALSE(value.IsNull()) << c.input;
		if (c.text != nullptr)
		{
			EXPECT_EQ(TextOf(value), c.text) << c.input;
		}
		EXPECT_EQ(value.SignificantDigits(), c.digits) << c.input;
		EXPECT_EQ(value.Exponent(), c.exponent) << c.input;
	}
	EXPECT_EQ(TextOf(Dec("1e400")), "1" + std::string(400, '0'));

	// A null string only makes the decimal null; a null decimal only makes the string null.
	VFloat value(5);
	value.FromString(VString(true));
	EXPECT_TRUE(value.IsNull());
	EXPECT_TRUE(value == VFloat(5));
	VString text("kept");
	value.GetString(text);
	EXPECT_TRUE(text.IsNull());
}

TEST(Decimal, ConversionsWithOtherKinds)
{
	EXPECT_EQ(Dec("2.5").GetLong(), 2);
	EXPECT_EQ(Dec("-2.5").GetLong(), -2);
	EXPECT_EQ(Dec("123456789012.9").GetLong8(), 123456789012LL);
	EXPECT_EQ(Dec("1e30").GetLong8(), std::numeric_limits<int64>::max());
	EXPECT_EQ(Dec("-70000").GetWord(), std::numeric_limits<int16>::min());
	EXPECT_FALSE(Dec("0.000").GetBoolean());
	EXPECT_TRUE(Dec("0.001").GetBoolean());
	EXPECT_EQ(Dec("0.1").GetReal(), 0.1);
	EXPECT_EQ(Dec("-1.25e-10").GetReal(), -1.25e-10);
	EXPECT_TRUE(std::isinf(Dec("1e400").GetReal()));

	VFloat value;
	value.FromReal(0.1);
	EXPECT_EQ(TextOf(value), "0.1");
	value.FromReal(1.0 / 3.0);
	EXPECT_EQ(TextOf(value), "0.333333333333333");
	EXPECT_TRUE(VFloat(std::numeric_limits<double>::quiet_NaN()).IsNull());
	EXPECT_TRUE(VFloat(-std::numeric_limits<double>::infinity()).IsNull());
	EXPECT_EQ(TextOf(VFloat(9223372036854775807LL)), "9223372036854775807");

	// A NaN keeps the number and makes the value null.
	VFloat five(5);
	five.FromReal(std::numeric_limits<double>::quiet_NaN());
	EXPECT_TRUE(five.IsNull());
	EXPECT_EQ(five.GetLong(), 5);
	five = 2.5;
	EXPECT_FALSE(five.IsNull());
	EXPECT_EQ(five.GetReal(), 2.5);

	// Through strings and scalars.
	VString text("2.5");
	VFloat fromText;
	text.GetFloat(fromText);
	EXPECT_TRUE(fromText == Dec("2.5"));
	VString back;
	back.FromFloat(Dec("-0.125"));
	EXPECT_EQ(Text(back), "-0.125");
	VFloat fromLong;
	fromLong.FromValue(VLong(42));
	EXPECT_EQ(TextOf(fromLong), "42");
	VLong toLong;
	Dec("41.9").GetValue(toLong);
	EXPECT_EQ(toLong.GetLong(), 41);
	std::unique_ptr<VValue> converted(Dec("3.5").ConvertTo(ValueKind_Real));
	ASSERT_NE(converted, nullptr);
	EXPECT_EQ(converted->IsVValueSingle()->GetReal(), 3.5);
}

TEST(Decimal, DurationsCountInMilliseconds)
{
	VDuration duration;
	Dec("1500").GetDuration(duration);
	EXPECT_EQ(duration.GetLong8OrMilliSeconds(), 1500);
	VFloat value;
	value.FromDuration(duration);
	EXPECT_EQ(TextOf(value), "1500");
	VFloat null(7);
	null.SetNull(true);
	null.GetDuration(duration);
	EXPECT_TRUE(duration.IsNull());
}

TEST(Decimal, ComparisonsAcrossKindsAndForms)
{
	EXPECT_EQ(Dec("1").CompareTo(VLong(1)), CompareResult_Equal);
	EXPECT_EQ(Dec("1").CompareTo(VReal(0.5)), CompareResult_Bigger);
	EXPECT_EQ(Dec("1").CompareTo(VString("1.0001")), CompareResult_Smaller);

	// Ascending order, checked on values, pointer forms and the descriptor.
	const char* ordered[] = {"-1e400", "-2", "-1.5", "-0.001", "0", "0.5", "0.50001", "1", "10", "1e400"};
	const size_t count = sizeof(ordered) / sizeof(ordered[0]);
	for (size_t i = 0; i < count; ++i)
		for (size_t j = 0; j < count; ++j)
		{
			const CompareResult expected =
				i < j ? CompareResult_Smaller : (i > j ? CompareResult_Bigger : CompareResult_Equal);
			const VFloat a = Dec(ordered[i]);
			const VFloat b = Dec(ordered[j]);
			const std::vector<uint8> formA = PtrForm(a);
			const std::vector<uint8> formB = PtrForm(b);
			EXPECT_EQ(a.CompareToSameKind(&b), expected) << ordered[i] << " vs " << ordered[j];
			EXPECT_EQ(a.CompareToSameKindPtr(formB.data()), expected) << ordered[i] << " vs " << ordered[j];
			EXPECT_EQ(VFloat::sInfo.CompareTwoPtrToData(formA.data(), formB.data()), expected);
			EXPECT_EQ(a < b, i < j);
			EXPECT_EQ(a == b, i == j);
		}
	EXPECT_TRUE(Dec("2.50") == Dec("2.5"));
}

TEST(Decimal, PointerFormLayout)
{
	const std::vector<uint8> big = PtrForm(Dec("1e400"));
	EXPECT_EQ(big.size(), 10u);

	const std::vector<uint8> form = PtrForm(Dec("-1.2345"));
	ASSERT_EQ(form.size(), 14u);
	int32 exponent;
	int32 digits;
	std::memcpy(&exponent, form.data(), 4);
	std::memcpy(&digits, form.data() + 5, 4);
	EXPECT_EQ(exponent, 1);
	EXPECT_EQ(int8(form[4]), -1);
	EXPECT_EQ(digits, 5);
	EXPECT_EQ(std::vector<uint8>(form.begin() + 9, form.end()), (std::vector<uint8>{12, 34, 50, 0, 0}));
	EXPECT_EQ(VFloat::sInfo.GetSizeOfValueDataPtr(form.data()), 14u);

	const std::vector<uint8> zero = PtrForm(VFloat());
	EXPECT_EQ(zero, (std::vector<uint8>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));

	// Loading leaves the flags; the descriptor makes a value from the form.
	VFloat loaded;
	loaded.SetNull(true);
	EXPECT_EQ(loaded.LoadFromPtr(form.data()), form.data() + 14);
	EXPECT_TRUE(loaded.IsNull());
	EXPECT_EQ(NumberText(loaded), "-1.2345");
	std::unique_ptr<VValue> made(VFloat::sInfo.LoadFromPtr(form.data(), false));
	EXPECT_TRUE(*static_cast<VFloat*>(made.get()) == Dec("-1.2345"));

	// Swapping twice restores the form; each swap returns the position after it.
	std::vector<uint8> swapped = form;
	EXPECT_EQ(VFloat::sInfo.ByteSwapPtr(swapped.data(), true), swapped.data() + 14);
	EXPECT_EQ(swapped[8], 5);
	EXPECT_EQ(VFloat::sInfo.ByteSwapPtr(swapped.data(), false), swapped.data() + 14);
	EXPECT_EQ(swapped, form);
}

TEST(Decimal, StreamFormRoundTrip)
{
	const char* values[] = {"0", "1", "-1.2345", "1e400", "-1e-400", "3.14159265358979323846264338327950288419716939937510"};
	for (bool bigEndian : {false, true})
	{
		VPtrStream stream;
		if (bigEndian)
			stream.SetBigEndian();
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		for (const char* value : values)
			EXPECT_EQ(Dec(value).WriteToStream(&stream), VE_OK);
		stream.CloseWriting();
		const uint8* raw = static_cast<const uint8*>(stream.GetDataPtr());
		// The second value, 1: exponent 1 in the stream's order.
		EXPECT_EQ(bigEndian ? raw[10 + 3] : raw[10], 1);

		ASSERT_EQ(stream.OpenReading(), VE_OK);
		for (const char* value : values)
		{
			VFloat read(77);
			read.SetNull(true);
			EXPECT_EQ(read.ReadFromStream(&stream), VE_OK) << value;
			EXPECT_TRUE(read == Dec(value)) << value << " read as " << NumberText(read);
			EXPECT_TRUE(read.IsNull());
		}
		VFloat past;
		EXPECT_NE(past.ReadFromStream(&stream), VE_OK);
		stream.CloseReading();
	}
}

TEST(Decimal, StreamFormRefusesDigitCountsTheStreamCannotHold)
{
	struct Case
	{
		const char* name;
		std::vector<uint8> form;
	};
	const Case cases[] = {
		{"negative count", {1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 10}},
		{"count beyond the stream", {1, 0, 0, 0, 1, 0, 0, 0, 0x7F, 10}},
		{"truncated header", {1, 0, 0, 0, 1, 2}},
	};
	for (const Case& c : cases)
	{
		VConstPtrStream stream(c.form.data(), int64(c.form.size()));
		ASSERT_EQ(stream.OpenReading(), VE_OK);
		VFloat value(5);
		EXPECT_NE(value.ReadFromStream(&stream), VE_OK) << c.name;
		EXPECT_TRUE(value == VFloat(5)) << c.name;
		stream.CloseReading();
	}
}

// Errors travel only with a task manager (the test thread is its main task) and the process
// link attached.
class DecimalBounds : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString("DecimalTests"));
	}
	static void TearDownTestSuite()
	{
		VErrorProcessLink::Detach();
		VTaskMgr::sInstance.PurgeDeadTasks();
		VTaskMgr::DeInit();
	}
};

TEST_F(DecimalBounds, ExactOperationsRefuseResultsBeyondTheDigitBound)
{
	// Each of these would build a coefficient of about a billion digits.
	const std::string many(600000, '7');
	const VFloat big = Dec(many.c_str());
	ASSERT_FALSE(big.IsNull());
	struct Case
	{
		const char* what;
		std::function<void(VFloat&)> operation;
	};
	const Case cases[] = {
		{"huge plus one", [](VFloat& r) { Dec("1e999999999").Add(r, Dec("1")); }},
		{"tiny minus one", [](VFloat& r) { Dec("1e-999999999").Sub(r, Dec("1")); }},
		{"long times long", [&](VFloat& r) { big.Multiply(r, big); }},
		{"exponent past the bound", [](VFloat& r) { Dec("1e600000000").Multiply(r, Dec("1e600000000")); }},
		{"huge integer quotient", [](VFloat& r) { Dec("1e999999999").IntegerDivide(r, Dec("3")); }},
		{"huge remainder", [](VFloat& r) { Dec("1e999999999").IntegerDivRemainder(r, Dec("1e-999999999")); }},
	};
	for (const Case& c : cases)
	{
		StErrorContextInstaller errors(false, true);
		VFloat result(5);
		c.operation(result);
		EXPECT_TRUE(result.IsNull()) << c.what;
		EXPECT_EQ(errors.GetLastError(), VE_FLOAT_OUT_OF_BOUNDS) << c.what;
	}

	// Within the bounds the same operations stay exact, and adding zero aligns nothing.
	VFloat result;
	Dec("1.5e999999999").Add(result, VFloat(0));
	EXPECT_EQ(result.Exponent(), 999999999);
	VFloat(0).Sub(result, Dec("1e-999999999"));
	EXPECT_EQ(result.Exponent(), -999999999);
	EXPECT_EQ(result.Sign(), -1);
	Dec("1e999").Add(result, Dec("1"));
	EXPECT_FALSE(result.IsNull());
	EXPECT_EQ(result.SignificantDigits(), 1000);
	big.Add(result, big);
	EXPECT_EQ(result.SignificantDigits(), 600001);
	Dec("1e500000000").Multiply(result, Dec("1e499999999"));
	EXPECT_EQ(result.Exponent(), 999999999);
}

TEST_F(DecimalBounds, ReadersRefuseExponentsBeyondTheBound)
{
	{
		StErrorContextInstaller errors(false, true);
		VFloat value(5);
		value.FromString(VString("1e2000000000"));
		EXPECT_TRUE(value.IsNull());
		EXPECT_EQ(errors.GetLastError(), VE_FLOAT_OUT_OF_BOUNDS);
		value.FromString(VString("-12e-1000000002"));
		EXPECT_TRUE(value.IsNull());
		value.FromString(VString("1e1000000000"));
		EXPECT_FALSE(value.IsNull());
		EXPECT_EQ(value.Exponent(), 1000000000);
	}

	// The stream form: exponent 0x7FFFFFF0, sign 1, one digit.
	const std::vector<uint8> form = {0xF0, 0xFF, 0xFF, 0x7F, 1, 1, 0, 0, 0, 10};
	VConstPtrStream stream(form.data(), int64(form.size()));
	ASSERT_EQ(stream.OpenReading(), VE_OK);
	VFloat value(5);
	EXPECT_NE(value.ReadFromStream(&stream), VE_OK);
	EXPECT_TRUE(value == VFloat(5));
	stream.CloseReading();
}

TEST_F(DecimalBounds, FunctionsAndPowersWorkAcrossTheWholeExponentRange)
{
	// The arguments and the results lie anywhere within the bounds (a scientific exponent of
	// +-1e9), well past the 3.2e8 decimal digits of the arbitrary-precision library's default
	// range. A result beyond the bounds is refused (a null 0 and the error) as the exact
	// operations refuse theirs; a result outside a function's domain stays 0.
	struct Case
	{
		const char* what;
		std::function<void(VFloat&)> operation;
		const char* expected; // null: refused
	};
	const Case cases[] = {
		{"log10 of 1e400000000", [](VFloat& r) { Dec("1e400000000").Log10(r); }, "400000000"},
		{"log10 of the largest power", [](VFloat& r) { Dec("1e1000000000").Log10(r); }, "1000000000"},
		{"log10 of the smallest power", [](VFloat& r) { Dec("1e-1000000000").Log10(r); }, "-1000000000"},
		{"log of the largest power", [](VFloat& r) { Dec("1e1000000000").Log(r); },
		 "2302585092.994045684017991454684"},
		{"sqrt of 1e400000000", [](VFloat& r) { Dec("1e400000000").Sqrt(r); }, "1e200000000"},
		{"sqrt of the smallest power", [](VFloat& r) { Dec("1e-1000000000").Sqrt(r); }, "1e-500000000"},
		{"cbrt of 1e999999999", [](VFloat& r) { Dec("1e999999999").Cbrt(r); }, "1e333333333"},
		{"exp of 800000000", [](VFloat& r) { Dec("800000000").Exp(r); }, "3.331205785693050319797634983943e347435585"},
		{"exp of -800000000", [](VFloat& r) { Dec("-800000000").Exp(r); }, "3.001916015800723384383671867621e-347435586"},
		{"exp just below the top", [](VFloat& r) { Dec("2302585092").Exp(r); },
		 "3.700764459467603397564318812162e999999999"},
		{"cosh just below the top", [](VFloat& r) { Dec("2302585092").Cosh(r); },
		 "1.850382229733801698782159406081e999999999"},
		{"atan of a huge number", [](VFloat& r) { Dec("1e999999999").Atan(r); }, "1.570796326794896619231321691640"},
		{"tanh of a huge negative", [](VFloat& r) { Dec("-9e999999999").Tanh(r); }, "-1"},
		{"sin of a tiny number", [](VFloat& r) { Dec("1e-999999999").Sin(r); }, "1e-999999999"},
		{"10 to the billion", [](VFloat& r) { Dec("10").Pow(r, Dec("1000000000")); }, "1e1000000000"},
		{"2 to three billion", [](VFloat& r) { Dec("2").Pow(r, Dec("3000000000")); },
		 "9.816204233623505350831385407878e903089986"},
		{"tiny squared", [](VFloat& r) { Dec("1e-500000000").Pow(r, Dec("2")); }, "1e-1000000000"},
		{"huge over tiny", [](VFloat& r) { Dec("1e500000000").Divide(r, Dec("1e-500000000")); }, "1e1000000000"},
		{"sqrt of a negative", [](VFloat& r) { Dec("-1e999999999").Sqrt(r); }, "0"},
		{"log of zero", [](VFloat& r) { VFloat(0).Log(r); }, "0"},

		{"exp past the top", [](VFloat& r) { Dec("2302585096").Exp(r); }, nullptr},
		{"exp past the bottom", [](VFloat& r) { Dec("-2302585096").Exp(r); }, nullptr},
		{"exp of a huge number", [](VFloat& r) { Dec("9e999999999").Exp(r); }, nullptr},
		{"cosh past the top", [](VFloat& r) { Dec("2302585096").Cosh(r); }, nullptr},
		{"sinh past the bottom", [](VFloat& r) { Dec("-2302585096").Sinh(r); }, nullptr},
		{"10 past the billion", [](VFloat& r) { Dec("10").Pow(r, Dec("1000000001")); }, nullptr},
		{"huge squared", [](VFloat& r) { Dec("1e600000000").Pow(r, Dec("2")); }, nullptr},
		{"tiny squared past the bottom", [](VFloat& r) { Dec("1e-600000000").Pow(r, Dec("2")); }, nullptr},
		{"near one to a huge power", [](VFloat& r) { Dec("1.0000001").Pow(r, Dec("1e999999999")); }, nullptr},
		{"huge over tiny past the top", [](VFloat& r) { Dec("1e600000000").Divide(r, Dec("1e-600000000")); }, nullptr},
		{"tiny over huge past the bottom", [](VFloat& r) { Dec("1e-600000000").Divide(r, Dec("1e600000000")); },
		 nullptr},
		{"rounding carried past the top", [](VFloat& r) { Dec("9.99e1000000000").Round(r, 0); }, nullptr},
	};
	for (const Case& c : cases)
	{
		StErrorContextInstaller errors(false, true);
		VFloat result(5);
		c.operation(result);
		if (c.expected == nullptr)
		{
			EXPECT_TRUE(result.IsNull()) << c.what << ": " << NumberText(result);
			EXPECT_EQ(errors.GetLastError(), VE_FLOAT_OUT_OF_BOUNDS) << c.what;
		}
		else
		{
			EXPECT_FALSE(result.IsNull()) << c.what;
			EXPECT_TRUE(result == Dec(c.expected)) << c.what << ": " << NumberText(result);
			EXPECT_EQ(errors.GetLastError(), VE_OK) << c.what;
		}
	}
}

TEST_F(DecimalBounds, InexactOperationsWorkAtTheDigitBound)
{
	// A number of the largest size works to as many places as it has digits, one digit more
	// than a number may hold: its results are rounded to the bound instead.
	// 10^999999 + 1, of 1,000,000 digits, over 3 is 333...333.666...: 999,999 threes and ".7".
	const std::string largest = "1" + std::string(999998, '0') + "1";
	const VFloat number = Dec(largest.c_str());
	ASSERT_EQ(number.SignificantDigits(), DecimalNumber::kMaxDigits);
	{
		StErrorContextInstaller errors(false, true);
		VFloat quotient;
		number.Divide(quotient, Dec("3"));
		EXPECT_FALSE(quotient.IsNull());
		EXPECT_EQ(errors.GetLastError(), VE_OK);
		EXPECT_EQ(quotient.SignificantDigits(), DecimalNumber::kMaxDigits);
		EXPECT_TRUE(TextOf(quotient) == std::string(999999, '3') + ".7") << TextOf(quotient).substr(0, 10) << "...";
	}
	// The square of 10^999999 + 5 × 10^499999 + 1 is 10^1999998 + 10^1499999 + 4 × 10^999999
	// + 5 × 10^999998 + 10^500000 + 1: to 1,000,000 digits, 10^1999998 + 10^1499999 + 5 × 10^999999.
	{
		const std::string base = "1" + std::string(499999, '0') + "5" + std::string(499998, '0') + "1";
		const std::string expected = "1" + std::string(499998, '0') + "1" + std::string(499999, '0') + "5e999999";
		StErrorContextInstaller errors(false, true);
		VFloat square;
		Dec(base.c_str()).Pow(square, Dec("2"));
		EXPECT_FALSE(square.IsNull());
		EXPECT_EQ(errors.GetLastError(), VE_OK);
		EXPECT_TRUE(square == Dec(expected.c_str())) << square.SignificantDigits() << " digits";
	}
}

TEST_F(DecimalBounds, CircularFunctionsRefuseArgumentsTooLargeToReduce)
{
	// Reducing such an argument modulo 2 pi would take digits of pi by the hundred million.
	for (const char* argument : {"1e999999999", "-3e400000000", "1e100001"})
	{
		for (auto function : {&VFloat::Sin, &VFloat::Cos, &VFloat::Tan})
		{
			StErrorContextInstaller errors(false, true);
			VFloat result(5);
			(Dec(argument).*function)(result);
			EXPECT_TRUE(result.IsNull()) << argument;
			EXPECT_EQ(errors.GetLastError(), VE_FLOAT_OUT_OF_BOUNDS) << argument;
		}
	}
}

TEST_F(DecimalBounds, CircularFunctionsOfLargeArgumentsKeepEveryDigit)
{
	// Each argument is reduced modulo pi as the exact number it is: integers with trailing
	// zeros, which take more bits than their digits, and decimals close to a multiple of pi and
	// to an odd multiple of pi/2, where the reduced argument keeps only the argument's last
	// digits. The references are mpmath's (Python), computed at 500 significant digits (600 and
	// 700 for the decimals), and at 100300 for the exponents near 1e100000, where each argument
	// is exact (and again after reducing it modulo 2 pi at 100700); sin and cos directly, tan as
	// their quotient.
	struct Case
	{
		const char* argument;
		const char* sine;
		const char* cosine;
		const char* tangent;
	};
	const Case cases[] = {
		{"1e50", "-0.789672493429310082710289539917407753960083405", "-0.61352860823366356226485295130376280010719044",
		 "1.28709970950297036450135358363518342360152622"},
		{"1e101", "-0.624184244188170970900772212866746152253486476", "-0.78127717828389288843088893363256128914705155",
		 "0.798928039289739732008889271151457535538333427"},
		{"2.5e300", "-0.934887938615898777056141778716643779296423306", "0.354943012652053034076945486803509678380377553",
		 "-2.6339099666468424283799166109272048924686355"},
		{"-2.5e300", "0.934887938615898777056141778716643779296423306", "0.354943012652053034076945486803509678380377553",
		 "2.6339099666468424283799166109272048924686355"},
		{"1e99999", "0.999850184232031627570083674734579064384371914", "0.0173092198314196965029832344409986422211848909",
		 "57.7640236804378401122152326241248147327061287"},
		{"1e100000", "0.17223767424731233089379299512940259270131773", "-0.985055421572754312755291468606074268906355497",
		 "-0.174850744917798703890030595560314301847626333"},
		// pi × 1e40 and pi × (1e40 + 0.5), to 20 decimals: 61 digits, worked to 62.
		{"31415926535897932384626433832795028841971.69399375105820974945",
		 "4.07692183593713791001371965174657882932016722518371797417387540584902924948e-21",
		 "0.999999999999999999999999999999999999999991689354171829478379319687471033336",
		 "4.07692183593713791001371965174657882932020110703716558245283637296365498357e-21"},
		{"31415926535897932384626433832795028841973.26479007785310636868",
		 "0.999999999999999999999999999999999999999996204353283013266085062800816775625",
		 "-2.75523019618569581142901996419366834184787887926651446884532612719853099803e-21",
		 "-362946080289184821751.901849302319347088870733410969866163155485210663462624"},
		// pi and pi/2 to 50 decimals, within 1e-50 of a zero and of a pole.
		{"3.14159265358979323846264338327950288419716939937511",
		 "-4.179025055407692183593713791001371965174657882932017851913486717693353e-51", "-1",
		 "4.179025055407692183593713791001371965174657882932017851913486717693353e-51"},
		{"1.57079632679489661923132169163975144209858469968755", "1",
		 "2.910487472296153908203143104499314017412671058533991074043256641153324e-51",
		 "343585055602756411034312625429992103795521602010689.3225768177902006349"},
	};
	for (const Case& c : cases)
	{
		const std::pair<void (VFloat::*)(VFloat&) const, const char*> functions[] = {
			{&VFloat::Sin, c.sine}, {&VFloat::Cos, c.cosine}, {&VFloat::Tan, c.tangent}};
		for (const auto& [function, expected] : functions)
		{
			StErrorContextInstaller errors(false, true);
			VFloat result;
			(Dec(c.argument).*function)(result);
			EXPECT_TRUE(HasEveryDigit(result, c.argument, expected));
			EXPECT_EQ(errors.GetLastError(), VE_OK) << c.argument;
		}
	}
}

TEST_F(DecimalBounds, FunctionsWhereTheyTurnSteepKeepEveryDigit)
{
	// Near 1 the logarithms, the arc cosine, the inverse hyperbolic tangent and cosine turn on
	// the argument's last digits, which its binary form must keep. References: mpmath (Python)
	// at 400 significant digits (300 for the powers).
	struct Case
	{
		void (VFloat::*function)(VFloat&) const;
		const char* argument;
		const char* expected;
	};
	const Case cases[] = {
		{&VFloat::Log, "1.0000000000000000000000000000000000000001", "9.9999999999999999999999999999999999999995e-41"},
		{&VFloat::Log10, "1.0000000000000000000000000000000000000001",
		 "4.3429448190325182765112891891660508229437529107957140352307122672e-41"},
		{&VFloat::Log, "0.99999999999999999999999999999999999999999", "-1.000000000000000000000000000000000000000005e-41"},
		{&VFloat::Acos, "0.99999999999999999999999999999999999999999999999999",
		 "1.4142135623730950488016887242096980785696718753769492516879817156e-25"},
		{&VFloat::Atanh, "0.99999999999999999999999999999999999999999999999999",
		 "57.911200915131114755158402427838193474065287282899449527893537529"},
		{&VFloat::Acosh, "1.0000000000000000000000000000000000000000000000001",
		 "4.4721359549995793928183473374625524708812367192230141807421694943e-25"},
	};
	for (const Case& c : cases)
	{
		StErrorContextInstaller errors(false, true);
		VFloat result;
		(Dec(c.argument).*c.function)(result);
		EXPECT_TRUE(HasEveryDigit(result, c.argument, c.expected));
		EXPECT_EQ(errors.GetLastError(), VE_OK) << c.argument;
	}

	// So does a base near 1 raised to a large power, on either side of 1.
	const struct
	{
		const char* base;
		const char* exponent;
		const char* expected;
	} powers[] = {
		{"1.0000000000000000000000000000000000000001", "1e49", "8.00298177066097253304190937436460053969378194854972246988773e+434294481"},
		{"0.99999999999999999999999999999999999999999", "-3e48", "2.86482141758964540629768710812030930867251456756993479638192e+13028834"},
	};
	for (const auto& c : powers)
	{
		StErrorContextInstaller errors(false, true);
		VFloat result;
		Dec(c.base).Pow(result, Dec(c.exponent));
		EXPECT_TRUE(HasEveryDigit(result, c.base, c.expected)) << "to the " << c.exponent;
		EXPECT_EQ(errors.GetLastError(), VE_OK) << c.base;
	}
}
