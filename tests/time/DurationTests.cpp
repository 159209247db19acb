// Durations: ISO 8601 texts both ways, the parts of a count, arithmetic, the JSON, pointer and
// stream forms, the descriptor of kind 9, and conversions with the other kinds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "TimeTestSupport.h"
#include "VDuration.h"
#include "VFloat.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VString.h"

using namespace plim;
using plim::timetest::Text;

namespace
{

VDuration NullDuration()
{
	VDuration duration(1234);
	duration.SetNull(true);
	return duration;
}

} // namespace

TEST(Duration, WritesISO8601)
{
	struct Case
	{
		int64 fMilliseconds;
		const char* fText;
	};
	const Case cases[] = {
	    {90000, "PT0H1M30S"},
	    {0, "PT0H0M0S"},
	    {5123, "PT0H0M5.12300014495850S"},
	    {90061500, "P1DT1H1M1.50000000000000S"},
	    {86400000, "P1DT0H0M0S"},
	    {-1500, "PT0H0M-1.50000000000000S"},
	    {-90000000, "P-1DT-1H0M0S"},
	};
	for (const Case& c : cases)
	{
		VString text;
		VDuration(c.fMilliseconds).GetXMLString(text, 0x1);
		EXPECT_EQ(Text(text), c.fText) << c.fMilliseconds;
	}

	VString text;
	NullDuration().GetXMLString(text, 0x1);
	EXPECT_EQ(Text(text), "P-1DT-1H-1M-1.00100004673004S");

	// Without the option: whole seconds, truncated toward zero.
	VDuration(1999).GetXMLString(text, 0);
	EXPECT_EQ(Text(text), "1");
	VDuration(-1999).GetXMLString(text, 0);
	EXPECT_EQ(Text(text), "-1");
}

TEST(Duration, ReadsISO8601AndSeconds)
{
	struct Case
	{
		const char* fText;
		int64 fMilliseconds;
	};
	const Case cases[] = {
	    {"P1Y", 31104000000LL}, // a year counts 360 days
	    {"P1M", 2592000000LL},  // a month 30 days
	    {"PT1M", 60000},
	    {"P1DT2H3M4.5S", 93784500},
	    {"P1Y2M3DT4H5M6S", (360LL + 60 + 3) * 86400000 + 4 * 3600000 + 5 * 60000 + 6000},
	    {"PT0H0M5.12300014495850S", 5123},
	    {"PT0.001S", 1},
	    {"P", 0},
	    {"PT", 0},
	    // A designator of the wrong part is text of the number, which no designator takes.
	    {"P5H", 0},
	    {"5", 5000}, // no "P" and no ":": seconds
	    {"-2", -2000},
	};
	for (const Case& c : cases)
	{
		VDuration duration(77);
		duration.SetNull(true);
		EXPECT_TRUE(duration.FromXMLString(VString(c.fText)));
		EXPECT_EQ(duration.ConvertToMilliseconds(), c.fMilliseconds) << c.fText;
		EXPECT_FALSE(duration.IsNull()) << c.fText;
	}
}

TEST(Duration, ISO8601RoundTripKeepsEveryMillisecond)
{
	// The written seconds are single-precision reals; reading them back must still give the
	// exact count, also where the real falls just below the millisecond (16.001 s).
	const int64 counts[] = {0,     1,      999,      1000,     16001,    59999,     60001,  123456,
	                        -1500, -16001, 90061500, 86400001, 86399999, -86400001, 3599999};
	for (int64 count : counts)
	{
		VString text;
		VDuration(count).GetXMLString(text, 0x1);
		VDuration back;
		back.FromXMLString(text);
		EXPECT_EQ(back.ConvertToMilliseconds(), count) << Text(text);
	}
	for (int64 count = 0; count < 60000; count += 7)
	{
		VString text;
		VDuration(count).GetXMLString(text, 0x1);
		VDuration back;
		back.FromXMLString(text);
		ASSERT_EQ(back.ConvertToMilliseconds(), count) << Text(text);
	}
}

TEST(Duration, ISO8601OfCountsPast32BitDaysReadsBackTheSameCount)
{
	// Days past 2^31, negative ones, and the ends of the 64-bit count: the day count is
	// written in full and every millisecond comes back.
	constexpr int64 kDay = 86400000;
	struct Case
	{
		int64 fMilliseconds;
		const char* fText; // null: only the round trip is checked
	};
	const Case cases[] = {
	    {3000000000LL * kDay + 1, "P3000000000DT0H0M0.00100000004750S"},
	    {3000000000LL * kDay, "P3000000000DT0H0M0S"},
	    {2147483648LL * kDay + 3600000, "P2147483648DT1H0M0S"},
	    {2147483647LL * kDay + kDay - 1, "P2147483647DT23H59M59.99900054931641S"},
	    {-3000000000LL * kDay - 1500, "P-3000000000DT0H0M-1.50000000000000S"},
	    {-2147483649LL * kDay, "P-2147483649DT0H0M0S"},
	    {INT64_MAX, "P106751991167DT7H12M55.80699920654297S"},
	    {INT64_MIN, "P-106751991167DT-7H-12M-55.80799865722656S"},
	    {INT64_MAX - 59999, nullptr},
	    {INT64_MIN + 59999, nullptr},
	};
	for (const Case& c : cases)
	{
		VString text;
		VDuration(c.fMilliseconds).GetXMLString(text, 0x1);
		if (c.fText != nullptr)
		{
			EXPECT_EQ(Text(text), c.fText) << c.fMilliseconds;
		}
		VDuration back;
		back.FromXMLString(text);
		EXPECT_EQ(back.ConvertToMilliseconds(), c.fMilliseconds) << Text(text);
	}
	// Every millisecond of a minute, on either side of zero, past 2^31 days.
	for (int64 base : {5000000000LL * kDay, -5000000000LL * kDay})
	{
		for (int64 offset = 0; offset < 60000; offset += 3)
		{
			const int64 count = base < 0 ? base - offset : base + offset;
			VString text;
			VDuration(count).GetXMLString(text, 0x1);
			VDuration back;
			back.FromXMLString(text);
			ASSERT_EQ(back.ConvertToMilliseconds(), count) << Text(text);
		}
	}

	// The reader takes every part past 32 bits too.
	const std::pair<const char*, int64> texts[] = {
	    {"P3000000000D", 3000000000LL * kDay},
	    {"PT3000000000H", 3000000000LL * 3600000},
	    {"PT3000000000M", 3000000000LL * 60000},
	    {"P-3000000000DT-5H", -3000000000LL * kDay - 5 * 3600000},
	};
	for (const auto& [input, count] : texts)
	{
		VDuration duration;
		duration.FromXMLString(VString(input));
		EXPECT_EQ(duration.ConvertToMilliseconds(), count) << input;
	}

	// The parts joined by colons show the full day count as well.
	VString formatted;
	VDuration(3000000000LL * kDay + 1).GetFormattedString(formatted);
	EXPECT_EQ(Text(formatted), "3000000000:0:0:0:1");
}

TEST(Duration, TextsGiveTheirExactCountOrAreRefused)
{
	// Every part past 32 bits, counts at and one past the ends of the 64-bit milliseconds, and
	// parts that fit alone but not together: a text that fits gives its exact count, any other
	// is refused (a null duration, and false), never a wrapped count.
	constexpr int64 kDay = 86400000;
	constexpr int64 kRefused = 0;
	struct Case
	{
		const char* fText;
		bool fFits;
		int64 fMilliseconds;
	};
	const Case cases[] = {
	    // Seconds past 2^31 and their fractions.
	    {"PT2147483648S", true, 2147483648000LL},
	    {"PT3000000000S", true, 3000000000000LL},
	    {"PT-3000000000S", true, -3000000000000LL},
	    {"PT3000000000.5S", true, 3000000000500LL},
	    {"PT-3000000000.5S", true, -3000000000500LL},
	    {"PT3e9S", true, 3000000000000LL},
	    {"PT9223372036854775S", true, 9223372036854775000LL},
	    {"PT9223372036854775.807S", true, INT64_MAX},
	    {"PT-9223372036854775.808S", true, INT64_MIN},
	    {"PT9223372036854775.808S", false, kRefused},
	    {"PT-9223372036854775.809S", false, kRefused},
	    {"PT9223372036854776S", false, kRefused},
	    {"PT99999999999999999999S", false, kRefused},
	    {"PT1e20S", false, kRefused},
	    {"PT-1e20S", false, kRefused},
	    {"PTinfS", false, kRefused},
	    {"PTnanS", false, kRefused},
	    // Each other part at its last count and one past it.
	    {"PT153722867280912M", true, 153722867280912LL * 60000},
	    {"PT153722867280913M", false, kRefused},
	    {"PT2562047788015H", true, 2562047788015LL * 3600000},
	    {"PT2562047788016H", false, kRefused},
	    {"P106751991167D", true, 106751991167LL * kDay},
	    {"P-106751991167D", true, -106751991167LL * kDay},
	    {"P106751991168D", false, kRefused},
	    {"P-106751991168D", false, kRefused},
	    {"P3558399705M", true, 3558399705LL * 30 * kDay},
	    {"P3558399706M", false, kRefused},
	    {"P296533308Y", true, 296533308LL * 360 * kDay},
	    {"P-296533309Y", false, kRefused},
	    // Counts past 64 bits that wrap to small ones.
	    {"P9223372036854775807D", false, kRefused},
	    {"P9007199254740992D", false, kRefused},
	    {"P18446744073709551617D", false, kRefused},
	    {"PT18446744073709551617H", false, kRefused},
	    {"P-9223372036854775808Y", false, kRefused},
	    // The sum of the parts at the ends, and past them by parts that fit alone.
	    {"P106751991167DT7H12M55.807S", true, INT64_MAX},
	    {"P-106751991167DT-7H-12M-55.808S", true, INT64_MIN},
	    {"P106751991167DT7H12M55.808S", false, kRefused},
	    {"P-106751991167DT-7H-12M-55.809S", false, kRefused},
	    {"P106751991167DT8H", false, kRefused},
	    {"P1Y106751991000D", false, kRefused},
	    {"P296533308Y10M", false, kRefused},
	    {"PT2562047788015H1000000M", false, kRefused},
	    {"PT153722867280912M60S", false, kRefused},
	    // A part past the end brought back by another gives the exact sum.
	    {"P106751991168DT-24H", true, 106751991167LL * kDay},
	    {"PT-1M9223372036854775.808S", true, INT64_MAX - 60000 + 1},
	    // Leading zeros, however many, leave the count as it is.
	    {"PT000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
	     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
	     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
	     "3000000000.5S",
	     true, 3000000000500LL},
	    // Past a minute's seconds the writer's single-precision image names no one millisecond:
	    // 16777216 seconds and 1 ms write as 16777216 seconds.
	    {"PT16777216.00000000000000S", true, 16777216000LL},
	    // Whole seconds of a text without "P" or ":".
	    {"9223372036854775", true, 9223372036854775000LL},
	    {"-9223372036854775", true, -9223372036854775000LL},
	    {"9223372036854776", false, kRefused},
	    {"-9223372036854776", false, kRefused},
	    {"99999999999999999999", false, kRefused},
	};
	for (const Case& c : cases)
	{
		VDuration duration(77);
		EXPECT_EQ(duration.FromXMLString(VString(c.fText)), c.fFits) << c.fText;
		EXPECT_EQ(duration.IsNull(), !c.fFits) << c.fText;
		EXPECT_EQ(duration.ConvertToMilliseconds(), c.fMilliseconds) << c.fText;
	}

	// The texts of milliseconds (FromString, the JSON text) keep the same rule.
	const Case milliseconds[] = {
	    {"9223372036854775807", true, INT64_MAX},
	    {"-9223372036854775808", true, INT64_MIN},
	    {"9223372036854775808", false, kRefused},
	    {"-9223372036854775809", false, kRefused},
	    {"18446744073709551617", false, kRefused},
	};
	for (const Case& c : milliseconds)
	{
		VDuration duration(77);
		duration.FromString(VString(c.fText));
		EXPECT_EQ(duration.IsNull(), !c.fFits) << c.fText;
		EXPECT_EQ(duration.ConvertToMilliseconds(), c.fMilliseconds) << c.fText;
		VDuration json(77);
		EXPECT_EQ(json.FromJSONString(VString(c.fText)), VE_OK);
		EXPECT_EQ(json.IsNull(), !c.fFits) << c.fText;
		EXPECT_EQ(json.ConvertToMilliseconds(), c.fMilliseconds) << c.fText;
		VDuration converted(77);
		converted.FromValue(VString(c.fText));
		EXPECT_EQ(converted.IsNull(), !c.fFits) << c.fText;
		EXPECT_EQ(converted.ConvertToMilliseconds(), c.fMilliseconds) << c.fText;
	}

	// A JSON number of seconds past the 64-bit milliseconds is refused as well.
	struct Number
	{
		double fSeconds;
		bool fFits;
		int64 fMilliseconds;
	};
	const Number numbers[] = {
	    {9e15, true, 9000000000000000000LL},
	    {-9223372036854775.808, true, INT64_MIN},
	    {9223372036854775.808, false, kRefused},
	    {-1e300, false, kRefused},
	};
	for (const Number& n : numbers)
	{
		VDuration duration(77);
		EXPECT_EQ(duration.FromJSONValue(VJSONValue(n.fSeconds)), VE_OK);
		EXPECT_EQ(duration.IsNull(), !n.fFits) << n.fSeconds;
		EXPECT_EQ(duration.ConvertToMilliseconds(), n.fMilliseconds) << n.fSeconds;
	}
}

TEST(Duration, TextsOfTheValueAreMilliseconds)
{
	VDuration duration;
	duration.FromString(VString("5"));
	EXPECT_EQ(duration.ConvertToMilliseconds(), 5);
	EXPECT_EQ(duration.FromJSONString(VString("5")), VE_OK);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 5);

	// A text with ":" that is no ISO form goes to FromString.
	EXPECT_TRUE(duration.FromXMLString(VString("7:")));
	EXPECT_EQ(duration.ConvertToMilliseconds(), 7);

	VString text;
	VDuration(-1500).GetString(text);
	EXPECT_EQ(Text(text), "-1500");
	VDuration(-1500).GetJSONString(text);
	EXPECT_EQ(Text(text), "-1500");
	NullDuration().GetString(text);
	EXPECT_TRUE(text.IsEmpty());
}

TEST(Duration, JSONValueInSecondsOrMilliseconds)
{
	VDuration duration;
	EXPECT_EQ(duration.FromJSONValue(VJSONValue(5.0)), VE_OK);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 5000);
	duration.FromJSONValue(VJSONValue(1.2346));
	EXPECT_EQ(duration.ConvertToMilliseconds(), 1235); // to the nearest millisecond
	duration.FromJSONValue(VJSONValue(-1.2346));
	EXPECT_EQ(duration.ConvertToMilliseconds(), -1235);
	duration.FromJSONValue(VJSONValue(1.2344));
	EXPECT_EQ(duration.ConvertToMilliseconds(), 1234);

	duration.FromJSONValue(VJSONValue(kJSONTypeNull));
	EXPECT_TRUE(duration.IsNull());
	EXPECT_EQ(duration.ConvertToMilliseconds(), 1234); // the count stays

	VJSONValue value;
	VDuration(1500).GetJSONValue(value, 0);
	ASSERT_TRUE(value.IsNumber());
	EXPECT_DOUBLE_EQ(value.GetNumber(), 1.5);
	VDuration(1500).GetJSONValue(value, 0x2);
	EXPECT_DOUBLE_EQ(value.GetNumber(), 1500.0);
	NullDuration().GetJSONValue(value, 0x2);
	EXPECT_TRUE(value.IsNull());
}

// Every count written as seconds (a JSON number, its JSON text, a real, a decimal hour) reads back
// as the same count: 1,001 ms is the double 1.0009999999999999, and its count of milliseconds,
// truncated, was 1,000 (741 of the counts 1 to 100,000 came back one less).
TEST(Duration, CountsWrittenAsSecondsReadBackTheSame)
{
	struct Miss
	{
		int64 fFirst = 0;
		int32 fCount = 0;
		void Add(int64 inCount)
		{
			if (fCount++ == 0)
				fFirst = inCount;
		}
	};
	Miss jsonValue, jsonText, real, decimalHour;
	for (int64 count = -100000; count <= 100000; ++count)
	{
		const VDuration duration(count);
		VDuration back;

		VJSONValue value;
		duration.GetJSONValue(value, 0);
		back.FromJSONValue(value);
		if (back.ConvertToMilliseconds() != count)
			jsonValue.Add(count);

		if (count > 0 && count % 7 == 0) // the text path is the same number, read back from text
		{
			VString text;
			ASSERT_EQ(value.Stringify(text), VE_OK);
			VJSONValue parsed;
			ASSERT_EQ(parsed.ParseFromString(text), VE_OK);
			back.FromJSONValue(parsed);
			if (back.ConvertToMilliseconds() != count)
				jsonText.Add(count);
		}

		back.FromValue(VReal(duration.GetReal()));
		if (back.ConvertToMilliseconds() != count)
			real.Add(count);
		back.FromDecimalHour(duration.GetDecimalHour());
		if (back.ConvertToMilliseconds() != count)
			decimalHour.Add(count);
		back.FromNbMilliseconds(5);
		back.AddDecimalHour(duration.GetDecimalHour());
		if (back.ConvertToMilliseconds() != count + 5)
			decimalHour.Add(count);
	}
	EXPECT_EQ(jsonValue.fCount, 0) << "first " << jsonValue.fFirst;
	EXPECT_EQ(jsonText.fCount, 0) << "first " << jsonText.fFirst;
	EXPECT_EQ(real.fCount, 0) << "first " << real.fFirst;
	EXPECT_EQ(decimalHour.fCount, 0) << "first " << decimalHour.fFirst;

	// Long counts, up to where the seconds' real still tells each millisecond from the next.
	for (const int64 count : {int64(86400000) * 36500 + 1, (int64(1) << 50) + 1, -(int64(1) << 50) - 3})
	{
		VJSONValue value;
		VDuration(count).GetJSONValue(value, 0);
		VDuration back;
		back.FromJSONValue(value);
		EXPECT_EQ(back.ConvertToMilliseconds(), count);
	}
}

TEST(Duration, SplitsIntoParts)
{
	struct Case
	{
		int64 fMilliseconds;
		int32 fParts[5];
		const char* fFormatted;
	};
	const Case cases[] = {
	    {-1500, {0, 0, 0, -1, -500}, "0:0:0:-1:-500"},
	    {90061500, {1, 1, 1, 1, 500}, "1:1:1:1:500"},
	    {86399999, {0, 23, 59, 59, 999}, "0:23:59:59:999"},
	    {-90061500, {-1, -1, -1, -1, -500}, "-1:-1:-1:-1:-500"},
	};
	for (const Case& c : cases)
	{
		VDuration duration(c.fMilliseconds);
		int32 parts[5];
		duration.GetDuration(parts[0], parts[1], parts[2], parts[3], parts[4]);
		for (int i = 0; i < 5; ++i)
			EXPECT_EQ(parts[i], c.fParts[i]) << c.fMilliseconds << " part " << i;
		EXPECT_EQ(duration.GetDay(), c.fParts[0]);
		EXPECT_EQ(duration.GetMillisecond(), c.fParts[4]);
		VString text("x=");
		duration.GetFormattedString(text);
		EXPECT_EQ(Text(text), std::string("x=") + c.fFormatted);
	}

	int32 parts[5];
	NullDuration().GetDuration(parts[0], parts[1], parts[2], parts[3], parts[4]);
	for (int32 part : parts)
		EXPECT_EQ(part, -1);
	VString text;
	NullDuration().GetFormattedString(text);
	EXPECT_EQ(Text(text), "-1:-1:-1:-1:-1");
}

TEST(Duration, SettersAndArithmetic)
{
	VDuration duration;
	duration.SetDuration(1, 2, 3, 4, 5);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 86400000 + 2 * 3600000 + 3 * 60000 + 4005);
	duration.FromNbDays(3);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 3 * 86400000LL);
	duration.FromDecimalHour(1.5);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 5400000);
	EXPECT_DOUBLE_EQ(duration.GetDecimalHour(), 1.5);

	duration.FromNbMilliseconds(0);
	duration.AddDays(30);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 2592000000LL);
	duration.AddDuration(0, 1, 1, 1, 1);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 2592000000LL + 3661001);

	// Adjusting a part carries a value beyond its range into the larger units.
	duration.SetDuration(0, 1, 30, 0, 0);
	duration.AdjustHour(25);
	EXPECT_EQ(duration.GetDay(), 1);
	EXPECT_EQ(duration.GetHour(), 1);
	EXPECT_EQ(duration.GetMinute(), 30);
	duration.AdjustDay(3);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 3 * 86400000LL + 5400000);
	duration.AdjustMillisecond(1250);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 3 * 86400000LL + 5401250);

	duration.FromNbSeconds(10);
	duration.Multiply(1.5);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 15000);
	duration.Divide(4.0);
	EXPECT_EQ(duration.ConvertToMilliseconds(), 3750);
	duration.Divide(-8.0);
	EXPECT_EQ(duration.ConvertToMilliseconds(), -468); // truncated toward zero
	EXPECT_DOUBLE_EQ(duration.Divide(VDuration(1000)), -0.468);
	duration.Remainder(VDuration(100));
	EXPECT_EQ(duration.ConvertToMilliseconds(), -68);
	duration.Remainder(VDuration(0)); // no remainder by zero: the count stays
	EXPECT_EQ(duration.ConvertToMilliseconds(), -68);

	// Add and friends leave the null flag; the count setters clear it.
	VDuration null = NullDuration();
	null.Add(VDuration(1));
	EXPECT_TRUE(null.IsNull());
	EXPECT_EQ(null.ConvertToMilliseconds(), 1235);
	null.AddSeconds(1);
	EXPECT_FALSE(null.IsNull());
	EXPECT_EQ(null.ConvertToMilliseconds(), 2235);
}

TEST(Duration, CopiesOfANullDurationAreNotNull)
{
	const VDuration null = NullDuration();
	VDuration copy(null);
	EXPECT_FALSE(copy.IsNull());
	EXPECT_EQ(copy.ConvertToMilliseconds(), 1234);
	std::unique_ptr<VValue> clone(null.Clone());
	EXPECT_FALSE(clone->IsNull());
	VDuration assigned(5);
	assigned = null;
	EXPECT_FALSE(assigned.IsNull());
	EXPECT_EQ(assigned.ConvertToMilliseconds(), 1234);

	// FromValueSameKind and FromValue carry the null flag.
	VDuration same;
	same.FromValueSameKind(&null);
	EXPECT_TRUE(same.IsNull());
	VDuration other;
	other.FromValue(null);
	EXPECT_TRUE(other.IsNull());
	EXPECT_EQ(other.ConvertToMilliseconds(), 1234);
}

TEST(Duration, ComparesBySignedCount)
{
	const VDuration minus(-5), plus(3), null = NullDuration();
	EXPECT_EQ(minus.CompareTo(plus), CompareResult_Smaller);
	EXPECT_EQ(plus.CompareToSameKind(&minus), CompareResult_Bigger);
	VDuration same(1234);
	EXPECT_EQ(same.CompareToSameKind(&null), CompareResult_Equal); // null flags do not count
	EXPECT_TRUE(same.EqualToSameKind(&null));
	EXPECT_TRUE(minus < plus && plus >= minus && same == null);

	const int64 stored = -5;
	EXPECT_EQ(plus.CompareToSameKindPtr(&stored), CompareResult_Bigger);
	EXPECT_TRUE(minus.EqualToSameKindPtr(&stored));

	// Against other kinds, through their duration: integers are seconds.
	EXPECT_EQ(VDuration(2000).CompareTo(VLong(2)), CompareResult_Equal);
	EXPECT_EQ(VDuration(1999).CompareTo(VLong(2)), CompareResult_Smaller);
}

TEST(Duration, PointerStreamAndDescriptorForms)
{
	const VDuration duration(0x0102030405060708LL);
	uint8 data[8];
	unsigned long long reference = 0;
	EXPECT_EQ(duration.GetSpace(reference), 8u);
	EXPECT_EQ(duration.WriteToPtr(data), data + 8);
	int64 raw;
	std::memcpy(&raw, data, 8);
	EXPECT_EQ(raw, 0x0102030405060708LL);

	VDuration loaded;
	loaded.SetNull(true);
	EXPECT_EQ(loaded.LoadFromPtr(data), data + 8);
	EXPECT_FALSE(loaded.IsNull());
	EXPECT_EQ(loaded, duration);

	using timetest::ReadBack;
	using timetest::StreamBytes;
	EXPECT_EQ(StreamBytes(duration, true), (std::vector<uint8>{1, 2, 3, 4, 5, 6, 7, 8}));
	EXPECT_EQ(StreamBytes(duration, false), (std::vector<uint8>{8, 7, 6, 5, 4, 3, 2, 1}));
	for (bool bigEndian : {true, false})
	{
		VDuration back = NullDuration();
		back.SetNull(true);
		EXPECT_EQ(ReadBack(back, StreamBytes(VDuration(-42), bigEndian), bigEndian), VE_OK);
		EXPECT_EQ(back.ConvertToMilliseconds(), -42);
		EXPECT_TRUE(back.IsNull()); // reading leaves the null flag
	}
	// A short read fails with the stream's error.
	VDuration back;
	EXPECT_NE(ReadBack(back, std::vector<uint8>{1, 2, 3}, false), VE_OK);

	const VValueInfo* info = VValue::ValueInfoFromValueKind(ValueKind_Duration);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info, duration.GetValueInfo());
	std::unique_ptr<VValue> generated(info->Generate());
	EXPECT_EQ(static_cast<VDuration*>(generated.get())->ConvertToMilliseconds(), 0);
	EXPECT_FALSE(generated->IsNull());
	std::unique_ptr<VValue> fromPtr(info->LoadFromPtr(data, false));
	EXPECT_EQ(*static_cast<VDuration*>(fromPtr.get()), duration);
	const int64 minusOne = -1, one = 1;
	EXPECT_EQ(info->CompareTwoPtrToData(&minusOne, &one), CompareResult_Smaller);
	EXPECT_EQ(info->GetSizeOfValueDataPtr(data), 8u);
	info->ByteSwapPtr(data, true);
	std::memcpy(&raw, data, 8);
	EXPECT_EQ(raw, 0x0807060504030201LL);
}

TEST(Duration, ConvertsWithTheOtherKinds)
{
	const VDuration duration(2500);
	VLong number;
	duration.GetValue(number);
	EXPECT_EQ(number.GetLong(), 2); // seconds
	VReal real;
	duration.GetValue(real);
	EXPECT_DOUBLE_EQ(real.GetReal(), 2.5);
	VString text;
	duration.GetValue(text);
	EXPECT_EQ(Text(text), "2500"); // milliseconds
	EXPECT_EQ(duration.GetLong8OrMilliSeconds(), 2500);
	EXPECT_EQ(duration.GetWord(), 2);
	EXPECT_TRUE(duration.GetBoolean());

	VDuration target;
	target.FromValue(VLong(3));
	EXPECT_EQ(target.ConvertToMilliseconds(), 3000);
	target.FromValue(VReal(1.25));
	EXPECT_EQ(target.ConvertToMilliseconds(), 1250);
	target.FromValue(VBoolean(true));
	EXPECT_EQ(target.ConvertToMilliseconds(), 1000);
	target.FromValue(VString("750"));
	EXPECT_EQ(target.ConvertToMilliseconds(), 750);
	VString nullText;
	nullText.SetNull(true);
	target.FromValue(nullText);
	EXPECT_TRUE(target.IsNull());

	// Decimals: the duration gives its seconds and takes the decimal's number as milliseconds.
	VFloat decimal;
	duration.GetFloat(decimal);
	EXPECT_DOUBLE_EQ(decimal.GetReal(), 2.5);
	target.FromFloat(VFloat(1500LL));
	EXPECT_EQ(target.ConvertToMilliseconds(), 1500);

	// Through the registry of kinds.
	std::unique_ptr<VValue> converted(duration.ConvertTo(ValueKind_Long8));
	ASSERT_NE(converted, nullptr);
	EXPECT_EQ(converted->IsVValueSingle()->GetLong8(), 2);
	std::unique_ptr<VValue> back(VLong8(7).ConvertTo(ValueKind_Duration));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->IsVValueSingle()->GetLong8OrMilliSeconds(), 7000);
	std::unique_ptr<VValue> fromText(VString("99").ConvertTo(ValueKind_Duration));
	EXPECT_EQ(fromText->IsVValueSingle()->GetLong8OrMilliSeconds(), 99);

	// Prepared for JSON: seconds by default, milliseconds when asked.
	std::unique_ptr<VValueSingle> scalar(VValueSingle::ConvertVValueToJSONScalar(duration, false));
	EXPECT_DOUBLE_EQ(scalar->GetReal(), 2.5);
	scalar.reset(VValueSingle::ConvertVValueToJSONScalar(duration, true));
	EXPECT_DOUBLE_EQ(scalar->GetReal(), 2500.0);
}
