// The scalar values (boolean, byte, word, long, long8, real): conversions between every pair of
// kinds with their null and dirty flags, the setters' narrowing rules, comparisons, descriptors,
// and the pointer, stream, JSON and XML forms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "VJSONValue.h"
#include "VLong.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::KindOf;
using plim::test::Text;

namespace {

// The content of a scalar as one number: a boolean's byte, an integer, a real.
double ContentOf(const VValueSingle& inValue)
{
	// Booleans are read as their raw byte, so 0xFF gives 255 and not 1. Integers pass through a
	// double, which holds the numbers used in these tests exactly.
	switch (KindOf(inValue))
	{
		case ValueKind_Boolean:
			return inValue.GetBoolean();
		case ValueKind_Real:
			return inValue.GetReal();
		default:
			return double(inValue.GetLong8());
	}
}

// The order is the column order of ConversionCase::fExpected. Adding or moving a kind means
// changing each row of kConversions and the count 6 used with it.
const ValueKind kScalarKinds[] = {ValueKind_Boolean, ValueKind_Byte,  ValueKind_Word,
								  ValueKind_Long,	 ValueKind_Long8, ValueKind_Real};

std::unique_ptr<VValueSingle> NewScalar(ValueKind inKind)
{
	std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(inKind));
	EXPECT_NE(value, nullptr) << inKind;
	// IsVValueSingle gives the same object under its single-value type, so ownership moves from
	// the first pointer to the returned one and the object is deleted once.
	return std::unique_ptr<VValueSingle>(value.release()->IsVValueSingle());
}

// One source value and what every scalar kind holds once converted from it, in the order of
// kScalarKinds. The two directions (the source's GetValue into the target, the target's
// FromValue from the source) and ConvertTo give the same numbers for scalars.
struct ConversionCase
{
	const char* fName;
	// Makes a new object on the heap at each call; the caller owns it.
	std::function<VValueSingle*()> fMake;
	double fExpected[6];
};

// What a VLong holds after taking a real outside the 32-bit range. Its low 8 and 16 bits are zero,
// which fits the 0 that the byte and the word show for 5e9.
const double kRealTruncatedOut = double(std::numeric_limits<int32>::min());

// Integer targets keep the low bits: 300 is 0x12C, so a byte holds 0x2C = 44; 70000 is 0x11170, so
// a word holds 0x1170 = 4464 and a byte 0x70 = 112. Reals are truncated toward zero first, so
// 300.7 also ends as 44 in a byte. Boolean targets hold 1 for anything but zero, judged on the
// full source: 0.25 gives 1 although every integer kind gets 0, and 2^40 gives 1 although its low
// 32 bits are zero.
const ConversionCase kConversions[] = {
	{"boolean true", [] { return new VBoolean(true); }, {1, 1, 1, 1, 1, 1}},
	{"boolean false", [] { return new VBoolean(false); }, {0, 0, 0, 0, 0, 0}},
	// A boolean may hold any byte: it travels as that byte, unsigned except into the byte.
	{"boolean 0xFF", [] { auto* v = new VBoolean(); v->FromByte(-1); return v; }, {255, -1, 255, 255, 255, 255}},
	{"byte -1", [] { return new VByte(int8(-1)); }, {1, -1, -1, -1, -1, -1}},
	{"byte 0", [] { return new VByte(int8(0)); }, {0, 0, 0, 0, 0, 0}},
	{"word 300", [] { return new VWord(int16(300)); }, {1, 44, 300, 300, 300, 300}},
	{"word -32768", [] { return new VWord(int16(-32768)); }, {1, 0, -32768, -32768, -32768, -32768}},
	{"long 70000", [] { return new VLong(70000); }, {1, 112, 4464, 70000, 70000, 70000}},
	{"long -1", [] { return new VLong(-1); }, {1, -1, -1, -1, -1, -1}},
	{"long8 2^32+5", [] { return new VLong8((int64(1) << 32) + 5); }, {1, 5, 5, 5, 4294967301.0, 4294967301.0}},
	{"long8 2^40", [] { return new VLong8(int64(1) << 40); }, {1, 0, 0, 0, 1099511627776.0, 1099511627776.0}},
	{"real -2.9", [] { return new VReal(-2.9); }, {1, -2, -2, -2, -2, -2.9}},
	{"real 300.7", [] { return new VReal(300.7); }, {1, 44, 300, 300, 300, 300.7}},
	{"real 0.25", [] { return new VReal(0.25); }, {1, 0, 0, 0, 0, 0.25}},
	{"real 0", [] { return new VReal(0.0); }, {0, 0, 0, 0, 0, 0}},
	{"real 5e9", [] { return new VReal(5e9); }, {1, 0, 0, kRealTruncatedOut, 5e9, 5e9}},
};

void ExpectContent(const VValueSingle& inValue, double inExpected, const std::string& inWhat)
{
	// NaN is not equal even to itself, so an expected NaN needs its own test; other numbers are
	// compared exactly, without a tolerance.
	if (std::isnan(inExpected))
		EXPECT_TRUE(std::isnan(ContentOf(inValue))) << inWhat;
	else
		EXPECT_EQ(ContentOf(inValue), inExpected) << inWhat;
}

}  // namespace

TEST(ValueScalars, EveryKindConvertsIntoEveryOther)
{
	for (const ConversionCase& c : kConversions)
	{
		std::unique_ptr<VValueSingle> source(c.fMake());
		// The index picks the target kind and its expected number together.
		for (size_t t = 0; t < 6; ++t)
		{
			const ValueKind kind = kScalarKinds[t];
			const std::string what = std::string(c.fName) + " -> kind " + std::to_string(kind);

			for (bool sourceNull : {false, true})
			{
				// Setting the null flag leaves the number in place, which is why one expected
				// number serves both rounds.
				source->SetNull(sourceNull);

				// GetValue: the target's own setter converts; it clears the target's null flag
				// and sets its dirty flag, whatever the source's null flag.
				std::unique_ptr<VValueSingle> target = NewScalar(kind);
				// The target starts null and clean, the opposite of what is expected, so both
				// flags can only come from the conversion.
				target->SetNull(true);
				target->SetDirty(false);
				source->GetValue(*target);
				ExpectContent(*target, c.fExpected[t], what + " (GetValue)");
				EXPECT_FALSE(target->IsNull()) << what;
				EXPECT_TRUE(target->IsDirty()) << what;

				// FromValue: the same number, and the source's null flag.
				std::unique_ptr<VValueSingle> reader = NewScalar(kind);
				// Starts with the opposite of the source's flag, so a FromValue that left the flag
				// alone would fail in both rounds.
				reader->SetNull(!sourceNull);
				reader->SetDirty(false);
				reader->FromValue(*source);
				ExpectContent(*reader, c.fExpected[t], what + " (FromValue)");
				EXPECT_EQ(reader->IsNull(), sourceNull) << what;
				EXPECT_TRUE(reader->IsDirty()) << what;

				// ConvertTo: a new value of the kind with the source's null flag.
				std::unique_ptr<VValue> converted(source->ConvertTo(kind));
				ASSERT_NE(converted, nullptr) << what;
				EXPECT_EQ(KindOf(*converted), kind) << what;
				ExpectContent(*converted->IsVValueSingle(), c.fExpected[t], what + " (ConvertTo)");
				EXPECT_EQ(converted->IsNull(), sourceNull) << what;
				EXPECT_TRUE(converted->IsDirty()) << what;
			}
			source->SetNull(false);
		}
	}
}

TEST(ValueScalars, NumericSettersAndClearMakeTheValueNotNull)
{
	for (ValueKind kind : kScalarKinds)
	{
		std::unique_ptr<VValueSingle> value = NewScalar(kind);
		value->SetNull(true);
		value->SetDirty(false);
		// The number 1 fits every scalar kind, the boolean included, so no narrowing mixes with
		// the check of the flags.
		value->FromLong(1);
		EXPECT_FALSE(value->IsNull()) << kind;
		EXPECT_TRUE(value->IsDirty()) << kind;
		value->SetNull(true);
		// Clear differs from SetNull(true): it sets the number to 0 and makes a null value not
		// null.
		value->Clear();
		EXPECT_FALSE(value->IsNull()) << kind;
		EXPECT_EQ(ContentOf(*value), 0.0) << kind;
	}
}

TEST(ValueScalars, SettersNarrowAsTheirKindSays)
{
	VByte byte;
	byte.FromLong(300);
	EXPECT_EQ(byte.GetByte(), 44);
	// The bits are kept and read as signed, so 0xFF becomes -1. A real given the same boolean
	// further down reads it as unsigned and holds 255.
	byte.FromBoolean(0xFF);
	EXPECT_EQ(byte.GetByte(), -1);
	// In 16 bits -129 is 0xFF7F; its low byte 0x7F is 127, so the sign is lost.
	byte.FromReal(-129.9);  // truncated to -129, then the low 8 bits
	EXPECT_EQ(byte.GetByte(), 127);

	VWord word;
	word.FromLong8(0x12345678);
	EXPECT_EQ(word.GetWord(), 0x5678);
	word.FromByte(-3);
	EXPECT_EQ(word.GetWord(), -3);

	VLong number;
	number.FromReal(-2.9);
	EXPECT_EQ(number.GetLong(), -2);
	// Only the low 32 bits stay: 0x100000007 loses its top digit and leaves 7.
	number.FromLong8(int64(0x100000007));
	EXPECT_EQ(number.GetLong(), 7);
	number.FromReal(std::nan(""));  // the host conversion's answer, without undefined behaviour
	EXPECT_EQ(number.GetLong(), std::numeric_limits<int32>::min());

	VLong8 wide;
	// A double still holds the half at this size. Truncation toward zero drops it; rounding down
	// would give -1000000000000001.
	wide.FromReal(-1e15 - 0.5);
	EXPECT_EQ(wide.GetLong8(), int64(-1000000000000000));
	// A real beyond the 64-bit range gives the smallest int64, just as the NaN above gives the
	// smallest int32.
	wide.FromReal(1e300);
	EXPECT_EQ(wide.GetLong8(), std::numeric_limits<int64>::min());

	VBoolean boolean;
	// FromByte stores the byte as it is, so a boolean can hold 2. The wider setters below reduce
	// to 0 or 1.
	boolean.FromByte(2);
	EXPECT_EQ(boolean.GetBoolean(), 2);
	// The low byte of 256 is zero, so cutting the word to a byte would give false; the whole
	// number is tested instead. The same holds for 2^40 below, whose low 32 bits are zero.
	boolean.FromWord(256);
	EXPECT_EQ(boolean.GetBoolean(), 1);
	boolean.FromLong8(int64(1) << 40);
	EXPECT_EQ(boolean.GetBoolean(), 1);
	// NaN counts as true because it is not equal to 0.
	boolean.FromReal(std::nan(""));
	EXPECT_EQ(boolean.GetBoolean(), 1);
	boolean.FromReal(0.0);
	EXPECT_EQ(boolean.GetBoolean(), 0);

	VReal real;
	real.FromBoolean(0xFF);
	EXPECT_EQ(real.GetReal(), 255.0);
	real.FromReal(std::nan(""));
	EXPECT_EQ(real.GetBoolean(), 1);
}

TEST(ValueScalars, StringsConvertBothWays)
{
	VString text;
	VByte(int8(-1)).GetString(text);
	EXPECT_EQ(Text(text), "-1");
	// This number lies outside the 32-bit range, so the text has to be made from all 64 bits.
	VLong8(int64(-9000000000)).GetString(text);
	EXPECT_EQ(Text(text), "-9000000000");
	VReal(1.5).GetString(text);
	EXPECT_EQ(Text(text), "1.5");

	VWord word;
	word.FromString(VString("70000"));	// read as a long (70000), then narrowed
	EXPECT_EQ(word.GetWord(), 4464);
	VLong number;
	number.FromString(VString("-123"));
	EXPECT_EQ(number.GetLong(), -123);
	EXPECT_FALSE(number.IsNull());

	// A null string makes the long8 and the real null and keeps their numbers.
	VString nullText(true);
	VLong8 wide(77);
	wide.FromString(nullText);
	EXPECT_TRUE(wide.IsNull());
	EXPECT_EQ(wide.GetLong8(), 77);
	VReal real(2.5);
	real.FromString(nullText);
	EXPECT_TRUE(real.IsNull());
	EXPECT_EQ(real.GetReal(), 2.5);
	// For the long only the null flag is checked here, not the number left behind.
	number.FromString(nullText);
	EXPECT_TRUE(number.IsNull());

	std::unique_ptr<VValue> converted(VLong(-42).ConvertTo(ValueKind_String));
	ASSERT_NE(converted, nullptr);
	EXPECT_EQ(Text(*static_cast<VString*>(converted.get())), "-42");
}

TEST(ValueScalars, CompareToReadsTheOtherValueInTheOwnWidth)
{
	struct Case
	{
		const char* fName;
		std::function<CompareResult()> fCompare;
		CompareResult fExpected;
	};
	// A byte or a word does not narrow the other value: 300 cut to a byte would be 44, and 65537
	// cut to a word would be 1, and both cases would then be equal. A real against a long is
	// truncated, so 5.9 counts as 5. Against a boolean the long 5 counts as 1: true equals it, the
	// byte 2 is bigger and false is smaller. An empty value counts as 0.
	const Case cases[] = {
		{"real 1.0 vs long 1", [] { return VReal(1.0).CompareTo(VLong(1)); }, CompareResult_Equal},
		{"real 1.0000005 vs 1.0", [] { return VReal(1.0000005).CompareTo(VReal(1.0)); }, CompareResult_Equal},
		{"real 1.00001 vs 1.0", [] { return VReal(1.00001).CompareTo(VReal(1.0)); }, CompareResult_Bigger},
		{"real NaN vs -1e300", [] { return VReal(std::nan("")).CompareTo(VReal(-1e300)); }, CompareResult_Smaller},
		{"long 5 vs real 5.9", [] { return VLong(5).CompareTo(VReal(5.9)); }, CompareResult_Equal},
		{"long 70000 vs word 4464", [] { return VLong(70000).CompareTo(VWord(4464)); }, CompareResult_Bigger},
		{"byte -1 vs long -1", [] { return VByte(int8(-1)).CompareTo(VLong(-1)); }, CompareResult_Equal},
		{"byte 44 vs long 300", [] { return VByte(int8(44)).CompareTo(VLong(300)); }, CompareResult_Smaller},
		{"long8 2^40 vs long 0", [] { return VLong8(int64(1) << 40).CompareTo(VLong(0)); }, CompareResult_Bigger},
		{"word 1 vs long 65537", [] { return VWord(1).CompareTo(VLong(65537)); }, CompareResult_Smaller},
		{"boolean true vs long 5", [] { return VBoolean(true).CompareTo(VLong(5)); }, CompareResult_Equal},
		{"boolean 2 vs long 5", [] { VBoolean b; b.FromByte(2); return b.CompareTo(VLong(5)); }, CompareResult_Bigger},
		{"boolean false vs long 5", [] { return VBoolean(false).CompareTo(VLong(5)); }, CompareResult_Smaller},
		{"boolean true vs real 1", [] { return VBoolean(true).CompareTo(VReal(1.0)); }, CompareResult_Equal},
		{"long 1 vs empty", [] { return VLong(1).CompareTo(VEmpty()); }, CompareResult_Bigger},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.fCompare(), c.fExpected) << c.fName;
	EXPECT_TRUE(VReal(2.0).EqualTo(VLong(2)));
	EXPECT_FALSE(VLong(2).EqualTo(VLong(3)));
}

TEST(ValueScalars, SameKindComparisons)
{
	// Integers: signed order, options ignored, pointer forms read unaligned.
	VLong minus(-5), plus(7);
	VCompareOptions options;
	EXPECT_EQ(minus.CompareToSameKind(&plus), CompareResult_Smaller);
	EXPECT_EQ(minus.CompareToSameKindWithOptions(&plus, options), CompareResult_Smaller);
	// The extra byte in front makes the number start at offset 1, where alignment for an int32 is
	// not promised; memcpy puts it there without needing any.
	uint8 unaligned[1 + sizeof(int32)];
	int32 seven = 7;
	std::memcpy(unaligned + 1, &seven, sizeof(seven));
	EXPECT_EQ(plus.CompareToSameKindPtr(unaligned + 1), CompareResult_Equal);
	EXPECT_TRUE(plus.EqualToSameKindPtrWithOptions(unaligned + 1, options));
	// The swapped form answers for the stored number against the object: 7 against -5 is Bigger.
	EXPECT_EQ(minus.Swap_CompareToSameKindPtr(unaligned + 1), CompareResult_Bigger);
	VLong8 wideMinus(-1), widePlus(1);
	EXPECT_EQ(wideMinus.CompareToSameKind(&widePlus), CompareResult_Smaller);
	EXPECT_TRUE(wideMinus.EqualToSameKindWithOptions(&wideMinus, options));

	// Booleans: a true value is bigger than anything it differs from, in both directions; the
	// option forms compare the bytes as numbers.
	VBoolean two, one(true);
	two.FromByte(2);
	EXPECT_EQ(two.CompareToSameKind(&one), CompareResult_Bigger);
	// Both directions answer Bigger, so for booleans holding bytes other than 0 and 1 this result
	// is no sorting order and cannot be had by inverting the opposite comparison. The option form
	// below does order them, 1 before 2.
	EXPECT_EQ(one.CompareToSameKind(&two), CompareResult_Bigger);
	EXPECT_FALSE(one.EqualToSameKind(&two));
	EXPECT_EQ(one.CompareToSameKindWithOptions(&two, options), CompareResult_Smaller);
	uint8 storedTwo = 2;
	EXPECT_EQ(one.CompareToSameKindPtr(&storedTwo), CompareResult_Bigger);
	EXPECT_EQ(one.CompareToSameKindPtrWithOptions(&storedTwo, options), CompareResult_Smaller);
	EXPECT_EQ(VBoolean(false).CompareToSameKind(&one), CompareResult_Smaller);

	// Reals: a fixed epsilon of 1e-6 without options, the options' epsilon with them.
	VReal a(1.0), b(1.0000005), c(1.4);
	EXPECT_EQ(a.CompareToSameKind(&b), CompareResult_Equal);
	EXPECT_TRUE(a.EqualToSameKind(&b, true));  // the diacritical flag does not make it exact
	EXPECT_EQ(a.CompareToSameKind(&c), CompareResult_Smaller);
	options.SetEpsilon(0.5);
	EXPECT_EQ(a.CompareToSameKindWithOptions(&c, options), CompareResult_Equal);
	EXPECT_TRUE(c.EqualToSameKindWithOptions(&a, options));
	// Equality needs a difference strictly below the epsilon, so with 0 nothing is equal, not even
	// a value and itself. CompareToSameKindWithOptions then falls back to plain order, and 1.0 is
	// Smaller than 1.0000005.
	options.SetEpsilon(0.0);
	EXPECT_EQ(a.CompareToSameKindWithOptions(&b, options), CompareResult_Smaller);
	EXPECT_FALSE(a.EqualToSameKindWithOptions(&a, options));  // 0 is not greater than 0
	double stored = 1.4;
	// Raised again because the two option checks below need 1.0 and 1.4 to be equal. The plain
	// pointer forms after them ignore the options and still tell the numbers apart.
	options.SetEpsilon(0.5);
	EXPECT_EQ(a.CompareToSameKindPtrWithOptions(&stored, options), CompareResult_Equal);
	EXPECT_EQ(a.Swap_CompareToSameKindPtrWithOptions(&stored, options), CompareResult_Equal);
	EXPECT_EQ(a.CompareToSameKindPtr(&stored), CompareResult_Smaller);
	EXPECT_EQ(a.Swap_CompareToSameKindPtr(&stored), CompareResult_Bigger);
}

TEST(ValueScalars, DescriptorsWorkOnPointerFormsWithoutValues)
{
	struct Case
	{
		const VValueInfo* fInfo;
		ValueKind fKind;
		uint64 fSize;
	};
	const Case cases[] = {
		{&VBoolean::sInfo, ValueKind_Boolean, 1}, {&VByte::sInfo, ValueKind_Byte, 1},
		{&VWord::sInfo, ValueKind_Word, 2},		  {&VLong::sInfo, ValueKind_Long, 4},
		{&VLong8::sInfo, ValueKind_Long8, 8},		  {&VReal::sInfo, ValueKind_Real, 8},
	};
	// All bytes differ, so a reversal that misses one is seen, and the first has its top bit set,
	// which makes the loaded byte value negative. Each kind uses only its first fSize bytes.
	const uint8 pattern[8] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
	for (const Case& c : cases)
	{
		EXPECT_EQ(c.fInfo->GetKind(), c.fKind);
		// The size does not depend on the content for these kinds, so the average space equals it.
		EXPECT_EQ(c.fInfo->GetSizeOfValueDataPtr(pattern), c.fSize) << c.fKind;
		EXPECT_EQ(c.fInfo->GetAvgSpace(), c.fSize) << c.fKind;

		// LoadFromPtr copies the stored number unchanged, not null and dirty; the value writes
		// the same bytes back (booleans reduce to 0 or 1 when written, see below).
		std::unique_ptr<VValue> loaded(c.fInfo->LoadFromPtr(pattern, false));
		ASSERT_NE(loaded, nullptr);
		EXPECT_EQ(KindOf(*loaded), c.fKind);
		EXPECT_FALSE(loaded->IsNull());
		EXPECT_TRUE(loaded->IsDirty());
		unsigned long long reference = 0;
		EXPECT_EQ(loaded->GetSpace(reference), c.fSize);
		if (c.fKind != ValueKind_Boolean)
		{
			uint8 written[8] = {};
			EXPECT_EQ(loaded->WriteToPtr(written), written + c.fSize);
			EXPECT_EQ(std::memcmp(written, pattern, c.fSize), 0) << c.fKind;
		}

		// ByteSwapPtr reverses the bytes in place and returns the end of the form.
		uint8 swapped[8];
		// Swapping works in place, so each kind gets a fresh copy of the pattern. For the long, 81
		// 02 03 04 becomes 04 03 02 81; kinds of one byte stay as they are.
		std::memcpy(swapped, pattern, 8);
		EXPECT_EQ(c.fInfo->ByteSwapPtr(swapped, true), swapped + c.fSize);
		for (uint64 i = 0; i < c.fSize; ++i)
			EXPECT_EQ(swapped[i], pattern[c.fSize - 1 - i]) << c.fKind;

		std::unique_ptr<VValue> generated(c.fInfo->Generate());
		EXPECT_EQ(generated->IsVValueSingle()->GetReal(), 0.0);
	}

	// The stored boolean byte is not reduced by the descriptor.
	uint8 two = 2;
	// Loading through the descriptor keeps the byte 2, whereas the value's own LoadFromPtr reduces
	// it to 1, as the round-trip test below shows with 5.
	std::unique_ptr<VValue> boolean(VBoolean::sInfo.LoadFromPtr(&two, false));
	EXPECT_EQ(boolean->IsVValueSingle()->GetBoolean(), 2);

	// Comparisons of two pointer forms: signed for integers, unsigned for booleans.
	int16 minus = -1, plus = 1;
	EXPECT_EQ(VWord::sInfo.CompareTwoPtrToData(&minus, &plus), CompareResult_Smaller);
	EXPECT_EQ(VWord::sInfo.CompareTwoPtrToDataBegining_Like(&plus, &minus), CompareResult_Bigger);
	// Read as signed, 0xFF would be -1 and smaller than 1; as a boolean it is 255 and bigger. The
	// byte kind below gives the opposite answer for the same bits.
	uint8 high = 0xFF, low = 1;
	EXPECT_EQ(VBoolean::sInfo.CompareTwoPtrToData(&high, &low), CompareResult_Bigger);
	int8 byteMinus = -1, byteOne = 1;
	EXPECT_EQ(VByte::sInfo.CompareTwoPtrToData(&byteMinus, &byteOne), CompareResult_Smaller);
	VCompareOptions options;
	int64 big = int64(1) << 40, bigger = (int64(1) << 40) + 1;
	EXPECT_EQ(VLong8::sInfo.CompareTwoPtrToDataWithOptions(&bigger, &big, options), CompareResult_Bigger);
}

TEST(ValueScalars, RealDescriptorComparesWithEpsilonOrExactly)
{
	double one = 1.0, near = 1.0000005, far = 1.1;
	// The two NaNs are made with different signs, so the equality expected below cannot rest on
	// equal bits.
	double nan = std::nan(""), otherNan = -std::nan("");
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToData(&one, &near, false), CompareResult_Equal);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToData(&one, &near, true), CompareResult_Smaller);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToData(&near, &one, true), CompareResult_Bigger);
	// With the last argument false, a NaN makes the answer Smaller whichever side it stands on, so
	// this form gives no consistent order once NaNs are present.
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToData(&nan, &one, false), CompareResult_Smaller);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToData(&one, &nan, false), CompareResult_Smaller);

	VCompareOptions options;
	options.SetEpsilon(0.2);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&one, &far, options), CompareResult_Equal);
	// The diacritical flag switches to the exact comparison and the epsilon, still 0.2, no longer
	// counts: 1.0 and 1.1 were equal a moment ago and now differ. In this mode NaNs do have a
	// consistent place.
	options.SetDiacritical(true);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&one, &far, options), CompareResult_Smaller);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&one, &one, options), CompareResult_Equal);
	// NaNs are equal to each other and below every number, in both positions.
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&nan, &otherNan, options), CompareResult_Equal);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&nan, &one, options), CompareResult_Smaller);
	EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&one, &nan, options), CompareResult_Bigger);
}

TEST(ValueScalars, PointerFormsRoundTripAndBooleansWriteZeroOrOne)
{
	VBoolean two;
	two.FromByte(2);
	// Filled with a byte that is neither 0 nor 1, so a WriteToPtr that wrote nothing would be
	// noticed.
	uint8 stored = 0xAA;
	EXPECT_EQ(two.WriteToPtr(&stored), &stored + 1);
	EXPECT_EQ(stored, 1);
	VBoolean read;
	// LoadFromPtr makes a null value not null, unlike ReadFromStream, which leaves the flag alone.
	read.SetNull(true);
	uint8 five = 5;
	EXPECT_EQ(read.LoadFromPtr(&five), &five + 1);
	EXPECT_EQ(read.GetBoolean(), 1);
	EXPECT_FALSE(read.IsNull());

	// A null value still writes its number.
	VReal real(-0.125);
	real.SetNull(true);
	uint8 buffer[8];
	real.WriteToPtr(buffer);
	VReal back;
	back.LoadFromPtr(buffer);
	EXPECT_EQ(back.GetReal(), -0.125);
	EXPECT_FALSE(back.IsNull());
}

namespace {

// The platform's default character set has no converter in a bare test process, and opening
// a stream makes the converter of its character set: the streams here use UTF-8.
template <class Stream>
Stream& WithUTF8(Stream& ioStream)
{
	// Call this before opening the stream. The reference handed back lets a caller set the
	// character set and open the stream in one expression.
	ioStream.SetCharSet(VTC_UTF_8);
	return ioStream;
}

// Writes the values to a memory stream in the chosen byte order and gives back the bytes.
std::vector<uint8> StreamBytes(const std::vector<const VValue*>& inValues, bool inBigEndian)
{
	VPtrStream stream;
	WithUTF8(stream);
	EXPECT_EQ(stream.OpenWriting(), VE_OK);
	// The byte order is chosen before the first value is written, since it decides how each number
	// is laid out.
	if (inBigEndian)
		stream.SetBigEndian();
	for (const VValue* value : inValues)
		EXPECT_EQ(value->WriteToStream(&stream), VE_OK);
	EXPECT_EQ(stream.CloseWriting(), VE_OK);
	const uint8* data = static_cast<const uint8*>(stream.GetDataPtr());
	// The bytes are copied because the stream, and its memory with it, is gone when the function
	// returns.
	return std::vector<uint8>(data, data + stream.GetDataSize());
}

}  // namespace

TEST(ValueScalars, StreamFormsInTheStreamByteOrder)
{
	VBoolean boolean;
	boolean.FromByte(2);
	VByte byte(int8(-2));
	VWord word(int16(0x0102));
	VLong number(0x01020304);
	VLong8 wide(int64(0x0102030405060708));
	VReal real(1.0);
	const std::vector<const VValue*> values = {&boolean, &byte, &word, &number, &wide, &real};

	const std::vector<uint8> big = StreamBytes(values, true);
	// Booleans and bytes take two bytes in a stream: 2 is written as 00 02 and -2 is sign-extended
	// to FF FE. Then follow the word, the long, the long8 and the real 1.0, which begins 3F F0: 2
	// + 2 + 2 + 4 + 8 + 8 = 26 bytes.
	const std::vector<uint8> expected = {0x00, 0x02, 0xFF, 0xFE, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02,
										 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3F, 0xF0, 0,	   0,	 0,	   0,
										 0,	   0};
	EXPECT_EQ(big, expected);
	// The boolean keeps its byte 2 in the stream, while WriteToPtr reduces it to 1; the space also
	// differs, two bytes here against one in the pointer form.
	EXPECT_EQ(boolean.GetStreamSpace(), 2u);
	EXPECT_EQ(byte.GetStreamSpace(), 2u);
	EXPECT_EQ(word.GetStreamSpace(), 2u);
	EXPECT_EQ(number.GetStreamSpace(), 4u);
	EXPECT_EQ(wide.GetStreamSpace(), 8u);
	EXPECT_EQ(real.GetStreamSpace(), 8u);

	for (bool bigEndian : {true, false})
	{
		const std::vector<uint8> bytes = StreamBytes(values, bigEndian);
		VConstPtrStream input(bytes.data(), int64(bytes.size()));
		ASSERT_EQ(WithUTF8(input).OpenReading(), VE_OK);
		// The reader has to use the same order as the writer. In the second round both stay at the
		// order they start with.
		if (bigEndian)
			input.SetBigEndian();
		VBoolean b;
		VByte y;
		VWord w;
		VLong l;
		VLong8 l8;
		VReal r;
		// Reading leaves the flags alone: a null value read from a stream stays null.
		l.SetNull(true);
		// WriteToStream puts no kind before a number, so the values must be read in the order they
		// were written. A wrong kind would take the wrong number of bytes and shift all that
		// follows.
		for (VValue* value : std::vector<VValue*>{&b, &y, &w, &l, &l8, &r})
			EXPECT_EQ(value->ReadFromStream(&input), VE_OK);
		EXPECT_EQ(b.GetBoolean(), 1);  // read back as 1, not the byte 2
		EXPECT_EQ(y.GetByte(), -2);
		EXPECT_EQ(w.GetWord(), 0x0102);
		EXPECT_EQ(l.GetLong(), 0x01020304);
		EXPECT_TRUE(l.IsNull());
		EXPECT_EQ(l8.GetLong8(), int64(0x0102030405060708));
		EXPECT_EQ(r.GetReal(), 1.0);
		input.CloseReading();
	}
}

TEST(ValueScalars, ShortStreamReadKeepsTheBytesReadAndReportsEndOfData)
{
	const uint8 bytes[2] = {0x34, 0x12};
	VConstPtrStream input(bytes, 2);
	ASSERT_EQ(WithUTF8(input).OpenReading(), VE_OK);
	// Starting from -1 shows what happens to the two bytes that never arrive: they become 0, not
	// FF, so 34 12 in little-endian order gives 0x1234 and no trace of the old number.
	VLong number(-1);
	EXPECT_EQ(number.ReadFromStream(&input), VE_STREAM_EOF);
	EXPECT_EQ(number.GetLong(), 0x1234);
	// The error is sticky: the next value reads nothing and reports it again.
	VWord word(int16(9));
	EXPECT_EQ(word.ReadFromStream(&input), VE_STREAM_EOF);
	input.CloseReading();
}

TEST(ValueScalars, StreamValuesCarryTheirKind)
{
	VPtrStream stream;
	ASSERT_EQ(WithUTF8(stream).OpenWriting(), VE_OK);
	stream.SetBigEndian();
	VLong8 wide(-77);
	VBoolean boolean(true);
	EXPECT_EQ(stream.PutValue(wide, true), VE_OK);
	EXPECT_EQ(stream.PutValue(boolean, true), VE_OK);
	ASSERT_EQ(stream.CloseWriting(), VE_OK);

	VConstPtrStream input(stream.GetDataPtr(), int64(stream.GetDataSize()));
	ASSERT_EQ(WithUTF8(input).OpenReading(), VE_OK);
	// Must match the writer's order, or the numbers would be read with their bytes reversed.
	input.SetBigEndian();
	// GetValue is told no kind, so the kind of the new value has to come from the stream. The
	// caller owns the result.
	std::unique_ptr<VValue> first(input.GetValue());
	std::unique_ptr<VValue> second(input.GetValue());
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(KindOf(*first), ValueKind_Long8);
	EXPECT_EQ(first->IsVValueSingle()->GetLong8(), -77);
	EXPECT_EQ(KindOf(*second), ValueKind_Boolean);
	EXPECT_EQ(second->IsVValueSingle()->GetBoolean(), 1);
	input.CloseReading();
}

TEST(ValueScalars, IntegersFromJSONNumbersRoundDownAndRefuseWhatDoesNotFit)
{
	struct Case
	{
		ValueKind fKind;
		double fNumber;
		double fStored;
	};
	// JSON numbers are rounded down, so -3.2 gives -4 where FromReal would truncate to -3. A
	// number that does not fit gives 0 and is not cut to its low bits: 300 gives 0 in a byte,
	// while FromLong(300) gives 44. The fraction does not count against the limit, so 127.9 and
	// 32767.5 still fit, and the smallest value of each range is accepted. NaN and infinity give
	// 0.
	const Case cases[] = {
		{ValueKind_Long, 3.7, 3},
		{ValueKind_Long, -3.2, -4},
		{ValueKind_Long, 3e9, 0},
		{ValueKind_Long, -2147483648.0, -2147483648.0},
		{ValueKind_Long, std::nan(""), 0},
		{ValueKind_Byte, 127.9, 127},
		{ValueKind_Byte, 300, 0},
		{ValueKind_Byte, -128, -128},
		{ValueKind_Word, -32769, 0},
		{ValueKind_Word, 32767.5, 32767},
		{ValueKind_Long8, 1e15 + 0.5, 1e15},
		{ValueKind_Long8, 1e19, 0},
		{ValueKind_Long8, -9223372036854775808.0, -9223372036854775808.0},
		{ValueKind_Long8, std::numeric_limits<double>::infinity(), 0},
	};
	for (const Case& c : cases)
	{
		std::unique_ptr<VValueSingle> value = NewScalar(c.fKind);
		// Starts at 99, null and clean, so an expected 0 comes from the refusal and not from the
		// starting state.
		value->FromLong(99);
		value->SetNull(true);
		value->SetDirty(false);
		// A refused number is not reported: the result is VE_OK and the value ends as 0, not null,
		// which a caller cannot tell from a real 0.
		EXPECT_EQ(value->FromJSONValue(VJSONValue(c.fNumber)), VE_OK);
		EXPECT_EQ(ContentOf(*value), c.fStored) << c.fKind << " " << c.fNumber;
		EXPECT_FALSE(value->IsNull());
		EXPECT_TRUE(value->IsDirty());
	}

	VLong number(5);
	// For a long, JSON null sets the flag and also zeroes the number; the real in the next test
	// keeps its number.
	number.FromJSONValue(VJSONValue(kJSONTypeNull));
	EXPECT_TRUE(number.IsNull());
	EXPECT_EQ(number.GetLong(), 0);
	number.FromJSONValue(VJSONValue(kJSONTypeTrue));
	EXPECT_EQ(number.GetLong(), 1);
	EXPECT_FALSE(number.IsNull());
}

TEST(ValueScalars, JSONValuesOfScalars)
{
	VJSONValue json;
	for (ValueKind kind : {ValueKind_Byte, ValueKind_Word, ValueKind_Long, ValueKind_Long8, ValueKind_Real})
	{
		std::unique_ptr<VValueSingle> value = NewScalar(kind);
		value->FromLong(-7);
		EXPECT_EQ(value->GetJSONValue(json), VE_OK);
		EXPECT_TRUE(json.IsNumber()) << kind;
		EXPECT_EQ(json.GetNumber(), -7.0) << kind;
		// The null flag wins over the number: -7 is still stored, but the JSON value becomes null.
		value->SetNull(true);
		value->GetJSONValue(json);
		EXPECT_TRUE(json.IsNull()) << kind;
	}

	VBoolean boolean;
	// Any byte but 0 gives JSON true, so the 2 is lost on the way through JSON.
	boolean.FromByte(2);
	boolean.GetJSONValue(json);
	EXPECT_TRUE(json.IsTrue());
	boolean.FromJSONValue(VJSONValue(kJSONTypeFalse));
	EXPECT_EQ(boolean.GetBoolean(), 0);
	EXPECT_FALSE(boolean.IsNull());
	boolean.FromJSONValue(VJSONValue(kJSONTypeNull));
	EXPECT_TRUE(boolean.IsNull());
	boolean.GetJSONValue(json);
	EXPECT_TRUE(json.IsNull());

	// A JSON null only makes the real null; its number stays.
	VReal real(2.5);
	real.FromJSONValue(VJSONValue(kJSONTypeNull));
	EXPECT_TRUE(real.IsNull());
	EXPECT_EQ(real.GetReal(), 2.5);
	real.FromJSONValue(VJSONValue(0.75));
	EXPECT_FALSE(real.IsNull());
	EXPECT_EQ(real.GetReal(), 0.75);
}

TEST(ValueScalars, RealTexts)
{
	struct Case
	{
		double fNumber;
		const char* fXML;
		const char* fJSON;
	};
	const double inf = std::numeric_limits<double>::infinity();
	// XML texts carry 14 significant digits, so 0.1 + 0.2 becomes 0.3, while JSON texts carry as
	// many as it takes to show the difference, 0.30000000000000004. JSON has no infinity or NaN
	// and the text "null" stands in for them, whatever the value's own null flag; XML spells them
	// INF, -INF and NaN.
	const Case cases[] = {
		{1.5, "1.5", "1.5"},
		{-0.001, "-0.001", "-0.001"},
		{1e20, "1E+20", "1E+20"},
		{1.0 / 3.0, "0.33333333333333", "0.3333333333333333"},
		{0.1 + 0.2, "0.3", "0.30000000000000004"},
		{-0.0, "-0", "-0.0"},
		{inf, "INF", "null"},
		{-inf, "-INF", "null"},
		{std::nan(""), "NaN", "null"},
		// The NaN of 0/0 has its sign bit set on this host ("%G" writes "-NAN").
		{-std::nan(""), "NaN", "null"},
	};
	for (const Case& c : cases)
	{
		VReal real(c.fNumber);
		real.SetNull(true);  // the texts do not look at the null flag
		VString text;
		real.GetXMLString(text);
		EXPECT_EQ(Text(text), c.fXML) << c.fNumber;
		// The result is VE_OK for infinities and NaNs as well, although their text is only "null".
		EXPECT_EQ(real.GetJSONString(text), VE_OK);
		EXPECT_EQ(Text(text), c.fJSON) << c.fNumber;
	}
}

TEST(ValueScalars, RealFromTexts)
{
	struct Case
	{
		const char* fText;
		bool fAccepted;
		double fNumber;
	};
	// Comma and point both serve as the decimal separator. A leading space is skipped, but the
	// rest must be used up: a trailing space, letter or second comma refuses the whole text. An
	// empty text is accepted as 0.
	const Case cases[] = {
		{"1,5", true, 1.5},	  {"1.5", true, 1.5},	{" 2", true, 2.0},	{"", true, 0.0},
		{"-1E3", true, -1000}, {"1.5x", false, 0}, {"2 ", false, 0},  {"abc", false, 0},
		{"1,5,", false, 0},
	};
	for (const Case& c : cases)
	{
		// Starts at 42 and null, so a refusal can be seen to change neither the number nor the
		// flag.
		VReal real(42.0);
		real.SetNull(true);
		EXPECT_EQ(real.FromXMLString(VString(c.fText)), c.fAccepted) << c.fText;
		if (c.fAccepted)
		{
			EXPECT_EQ(real.GetReal(), c.fNumber) << c.fText;
			EXPECT_FALSE(real.IsNull());
		}
		else
		{
			EXPECT_EQ(real.GetReal(), 42.0) << c.fText;
			EXPECT_TRUE(real.IsNull());
		}

		// The JSON text reader turns a refusal into 0, not null.
		VReal json(42.0);
		json.SetNull(true);
		EXPECT_EQ(json.FromJSONString(VString(c.fText)), VE_OK);
		EXPECT_EQ(json.GetReal(), c.fAccepted ? c.fNumber : 0.0) << c.fText;
		EXPECT_FALSE(json.IsNull());
	}

	// A text too long for the 254-byte buffer is refused, not parsed cut short.
	std::string longNumber = "1" + std::string(300, '0');
	VReal real(7.0);
	EXPECT_FALSE(real.FromXMLString(VString(longNumber.c_str())));
	EXPECT_EQ(real.GetReal(), 7.0);
	// One digit and 253 zeros make 254 characters, which are still accepted and read in full.
	std::string fitting = "1" + std::string(253, '0');
	EXPECT_TRUE(real.FromXMLString(VString(fitting.c_str())));
	EXPECT_EQ(real.GetReal(), 1e253);
}

TEST(ValueScalars, BooleanTexts)
{
	struct Case
	{
		const char* fText;
		bool fAccepted;
		uint8 fValue;
	};
	// Letter case does not matter, but there is no trimming, and of the numbers only 1 and 0 are
	// accepted: "2" is refused although FromByte would store it.
	const Case cases[] = {
		{"TRUE", true, 1}, {"tRuE", true, 1}, {"1", true, 1},	 {"false", true, 0}, {"FALSE", true, 0},
		{"0", true, 0},	   {"yes", false, 0}, {"2", false, 0}, {"true ", false, 0}, {"", false, 0},
	};
	for (const Case& c : cases)
	{
		VBoolean boolean;
		// The byte 7 can come from no accepted text, so finding it afterwards proves that a
		// refusal left the value untouched.
		boolean.FromByte(7);
		boolean.SetNull(true);
		EXPECT_EQ(boolean.FromXMLString(VString(c.fText)), c.fAccepted) << c.fText;
		EXPECT_EQ(boolean.GetBoolean(), c.fAccepted ? c.fValue : 7) << c.fText;
		EXPECT_EQ(boolean.IsNull(), !c.fAccepted) << c.fText;

		// Starts true and null, so a refused text shows both effects: FromJSONString sets false
		// and clears the flag, yet still returns VE_OK.
		VBoolean json(true);
		json.SetNull(true);
		EXPECT_EQ(json.FromJSONString(VString(c.fText)), VE_OK);
		EXPECT_EQ(json.GetBoolean(), c.fAccepted ? c.fValue : 0) << c.fText;
		EXPECT_FALSE(json.IsNull());
	}

	VBoolean two;
	two.FromByte(2);
	VString text;
	two.GetXMLString(text);
	EXPECT_EQ(Text(text), "true");
	VBoolean(false).GetJSONString(text);
	EXPECT_EQ(Text(text), "false");
}

TEST(ValueScalars, CloneAndFromValueSameKindCopyContentAndNullFlag)
{
	for (ValueKind kind : kScalarKinds)
	{
		std::unique_ptr<VValueSingle> source = NewScalar(kind);
		source->FromLong(1);
		source->SetNull(true);
		// The source is clean, so the dirty flags expected on the clone and on the target are set
		// by the copying and not taken from the source.
		source->SetDirty(false);
		std::unique_ptr<VValue> clone(source->Clone());
		EXPECT_EQ(KindOf(*clone), kind);
		EXPECT_TRUE(clone->IsNull());
		EXPECT_TRUE(clone->IsDirty());
		EXPECT_EQ(ContentOf(*clone->IsVValueSingle()), 1.0) << kind;

		std::unique_ptr<VValueSingle> target = NewScalar(kind);
		target->SetDirty(false);
		// Works on two values of one kind and copies the null flag together with the number, so
		// the target ends null while holding 1.
		EXPECT_TRUE(target->FromValueSameKind(source.get()));
		EXPECT_TRUE(target->IsNull());
		EXPECT_TRUE(target->IsDirty());
		EXPECT_EQ(ContentOf(*target), 1.0) << kind;
	}

	// The constructor from data copies the number unless asked to start at 0.
	int32 seven = 7;
	EXPECT_EQ(VLong(&seven, false).GetLong(), 7);
	EXPECT_EQ(VLong(&seven, true).GetLong(), 0);
	uint8 five = 5;
	// The boolean constructor reduces the byte 5 to 1, unlike LoadFromPtr of the descriptor, which
	// keeps the stored byte.
	EXPECT_EQ(VBoolean(&five, false).GetBoolean(), 1);
	EXPECT_EQ(VBoolean(&five, true).GetBoolean(), 0);
}
