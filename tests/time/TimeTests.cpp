// Dates and times: validation, the day number and its inverse, calendar arithmetic across month
// ends and leap years, local time in fixed zones, the pointer, stream and JSON-value forms, the
// descriptor of kind 8, and conversions with the other kinds.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "TimeTestSupport.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VString.h"
#include "VTime.h"

using namespace plim;
using plim::timetest::Fields;
using plim::timetest::NullTime;
using plim::timetest::Text;
using plim::timetest::UTC;

// Three states look alike and must be told apart: the zero date with count 0 and stamp 0, a null
// time with count -1, and a time of day without a date.
TEST(Time, ZeroDateIsNotNull)
{
	VTime zero(VTimeInitParam_Zero);
	EXPECT_FALSE(zero.IsNull());
	EXPECT_EQ(zero.GetMilliseconds(), 0);
	EXPECT_EQ(zero.GetStamp(), 0u);
	zero.NullIfZero();
	EXPECT_TRUE(zero.IsNull());
	EXPECT_EQ(zero.GetMilliseconds(), -1);

	// A date is not touched by NullIfZero; a zero date with a time of day is.
	VTime date = UTC(2024, 1, 1);
	date.NullIfZero();
	EXPECT_FALSE(date.IsNull());
	// NullIfZero judges the date part alone: year, month and day are 0 here, so the 10 hours do
	// not keep the value from becoming null.
	VTime timeOnly = UTC(0, 0, 0, 10);
	timeOnly.NullIfZero();
	EXPECT_TRUE(timeOnly.IsNull());
}

TEST(Time, FromUTCTimeChecksDateAndTime)
{
	struct Case
	{
		// Year, month, day, hour, minute, second, millisecond, in the argument order of
		// FromUTCTime.
		int16 f[7];
		bool fValid;
	};
	// The pairs sit on both sides of each limit. 2000 is a leap year because 400 divides it, while
	// 1900 is not; year 0 is accepted once month and day are real, but year -1 is refused.
	const Case cases[] = {
	    {{2024, 2, 29, 0, 0, 0, 0}, true},  {{2000, 2, 29, 0, 0, 0, 0}, true},
	    {{2023, 2, 29, 0, 0, 0, 0}, false}, {{1900, 2, 29, 0, 0, 0, 0}, false},
	    {{2024, 4, 31, 0, 0, 0, 0}, false}, {{2024, 12, 31, 23, 59, 59, 999}, true},
	    {{2024, 13, 1, 0, 0, 0, 0}, false}, {{2024, 1, 0, 0, 0, 0, 0}, false},
	    {{2024, 1, 1, 24, 0, 0, 0}, false}, {{2024, 1, 1, 0, 60, 0, 0}, false},
	    {{2024, 1, 1, 0, 0, -1, 0}, false}, {{2024, 1, 1, 0, 0, 0, 1000}, false},
	    {{-1, 1, 1, 0, 0, 0, 0}, false},    {{0, 1, 1, 0, 0, 0, 0}, true},
	};
	for (const Case& c : cases)
	{
		// Starting from a valid date matters: a stamp of 0 after a refusal then shows that the old
		// fields were cleared, not just that the null flag was set.
		VTime time = UTC(2020, 1, 1);
		time.FromUTCTime(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5], c.f[6]);
		EXPECT_EQ(!time.IsNull(), c.fValid) << c.f[0] << "-" << c.f[1] << "-" << c.f[2] << " " << c.f[3];
		if (!c.fValid)
		{
			EXPECT_EQ(time.GetStamp(), 0u); // refused: fields cleared, then null
		}
	}

	// Year, month and day 0: a time of day without a date, not checked.
	VTime timeOnly;
	// Hour 25 would be refused with a real date. Here it is stored as it stands: 25 * 3,600,000 =
	// 90,000,000 ms in the low half of the stamp.
	timeOnly.FromUTCTime(0, 0, 0, 25, 0, 0, 0);
	EXPECT_FALSE(timeOnly.IsNull());
	EXPECT_EQ(timeOnly.GetStamp(), 90000000u);
	EXPECT_EQ(timeOnly.GetMilliseconds(), 0); // the count of a zero date drops the time of day

	EXPECT_FALSE(VTime::CheckDate(2023, 2, 29));
	EXPECT_TRUE(VTime::IsLeapYear(2000) && VTime::IsLeapYear(2024) && !VTime::IsLeapYear(2100));
}

TEST(Time, DayNumbersAndTheirInverse)
{
	// The day number belongs to the whole civil day from midnight, so 1 January 1970 is 2440587,
	// one less than the astronomers' number for noon of that day.
	EXPECT_EQ(VTime::ComputeJulianDay(1970, 1, 1), 2440587);
	EXPECT_EQ(VTime::ComputeJulianDay(2000, 3, 1), 2451604);
	EXPECT_EQ(VTime::ComputeWeekDay(1970, 1, 1), 4); // Thursday
	EXPECT_EQ(UTC(2024, 5, 6).GetWeekDay(), 1);      // Monday
	EXPECT_EQ(UTC(2024, 12, 31).GetYearDay(), 366);
	EXPECT_EQ(UTC(2023, 12, 31).GetYearDay(), 365);
	// 31 days of January, 29 of February in a leap year, and 1 make 61.
	EXPECT_EQ(UTC(2024, 3, 1).GetYearDay(), 61);
	// Null gives -1 from each of these getters, so a caller must not use the result as an index
	// without checking it.
	EXPECT_EQ(NullTime().GetWeekDay(), -1);
	EXPECT_EQ(NullTime().GetYearDay(), -1);
	EXPECT_EQ(NullTime().GetJulianDay(), -1);

	VTime epoch;
	// The millisecond count is the day number times 86,400,000 plus the time of day. The LL suffix
	// keeps the product in 64 bits.
	epoch.FromMilliseconds(2440587LL * 86400000);
	EXPECT_EQ(Fields(epoch), "1970-01-01 00:00:00.000");
	// Counts 0 and -1 are special on the way in as well: 0 becomes the zero date with all fields
	// 0, and -1 becomes null. They mirror what GetMilliseconds returns for these two.
	epoch.FromMilliseconds(0);
	EXPECT_FALSE(epoch.IsNull());
	EXPECT_EQ(epoch.GetStamp(), 0u);
	epoch.FromMilliseconds(-1);
	EXPECT_TRUE(epoch.IsNull());

	// Every day from year 1 to year 2500: the inverse gives a valid date with the same number,
	// and the dates follow each other.
	VTime previous;
	// The day before the first one, so that the ordering check already holds in the first pass of
	// the loop.
	previous.FromJulianDay(VTime::ComputeJulianDay(1, 1, 1) - 1);
	const int32 first = VTime::ComputeJulianDay(1, 1, 1);
	const int32 last = VTime::ComputeJulianDay(2500, 12, 31);
	for (int32 dayNumber = first; dayNumber <= last; ++dayNumber)
	{
		VTime day;
		day.FromJulianDay(dayNumber);
		int16 y, mo, d, h, mi, s, ms;
		day.GetUTCTime(y, mo, d, h, mi, s, ms);
		// ASSERT rather than EXPECT: the loop runs over some 913,000 days, and a wrong formula
		// would otherwise report a failure for a large part of them.
		ASSERT_TRUE(VTime::CheckDate(y, mo, d)) << dayNumber;
		ASSERT_EQ(day.GetJulianDay(), dayNumber) << y << "-" << mo << "-" << d;
		ASSERT_EQ(day.CompareTo(previous), CompareResult_Bigger) << dayNumber;
		previous = day;
	}
}

TEST(Time, JulianCalendarDates)
{
	int16 y, m, d;
	// The stored date is Gregorian and is converted through the day it names; in October 1582 the
	// two calendars are 10 days apart, so the 15th is the Julian 5th.
	UTC(1582, 10, 15).GetJulianDate(y, m, d);
	EXPECT_EQ(y, 1582);
	EXPECT_EQ(m, 10);
	EXPECT_EQ(d, 5);
	// All three outputs are overwritten with 0 for a null time; they held 1582, 10 and 5 before
	// the call.
	NullTime().GetJulianDate(y, m, d);
	EXPECT_EQ(y + m + d, 0);

	VTime time;
	time.FromJulianDate(1582, 10, 5);
	EXPECT_EQ(Fields(time), "1582-10-15 00:00:00.000");
	// The Julian calendar has a leap day every fourth year, so this date exists although the
	// Gregorian 1900 has none. It falls on 13 March Gregorian. 1901 is no leap year in either
	// calendar, so the next date is refused.
	time.FromJulianDate(1900, 2, 29); // a Julian leap year
	EXPECT_EQ(Fields(time), "1900-03-13 00:00:00.000");
	time.FromJulianDate(1901, 2, 29);
	EXPECT_TRUE(time.IsNull());
}

TEST(Time, ArithmeticAcrossMonthEndsAndLeapYears)
{
	struct Case
	{
		VTime fStart;
		int32 fDays;
		const char* fResult;
	};
	// The starts at 12:00 show that the time of day survives day arithmetic. 366 days from 28
	// February 2000 reach the same date in 2001 because 29 February 2000 lies between them.
	const Case days[] = {
	    {UTC(2024, 2, 28, 12), 1, "2024-02-29 12:00:00.000"},
	    {UTC(2023, 2, 28, 12), 1, "2023-03-01 12:00:00.000"},
	    {UTC(2024, 12, 31), 1, "2025-01-01 00:00:00.000"},
	    {UTC(2024, 3, 1), -1, "2024-02-29 00:00:00.000"},
	    {UTC(2100, 3, 1), -1, "2100-02-28 00:00:00.000"},
	    {UTC(2000, 2, 28), 366, "2001-02-28 00:00:00.000"},
	    {UTC(1970, 1, 1), -1, "1969-12-31 00:00:00.000"},
	};
	for (const Case& c : days)
	{
		VTime time = c.fStart;
		time.AddDays(c.fDays);
		EXPECT_EQ(Fields(time), c.fResult) << Fields(c.fStart) << " + " << c.fDays;
	}

	// One value runs through all these steps, so each expected text depends on the step before it;
	// a step cannot be moved or dropped without changing those that follow.
	VTime time = UTC(2025, 1, 1);
	time.AddHours(-1);
	EXPECT_EQ(Fields(time), "2024-12-31 23:00:00.000");
	time.AddMinutes(61);
	EXPECT_EQ(Fields(time), "2025-01-01 00:01:00.000");
	time.AddSeconds(-61);
	EXPECT_EQ(Fields(time), "2024-12-31 23:59:59.000");
	time.AddMilliseconds(1001);
	EXPECT_EQ(Fields(time), "2025-01-01 00:00:00.001");
	time.Substract(VDuration(2));
	EXPECT_EQ(Fields(time), "2024-12-31 23:59:59.999");
	// 60 days are 5,184,000,000 ms, more than 32 bits hold, so this also checks that durations are
	// added in 64 bits. From 31 December, 31 days reach 31 January and 29 more reach 1 March.
	time.Add(VDuration(86400000LL * 60));
	EXPECT_EQ(Fields(time), "2025-03-01 23:59:59.999");

	// Months keep the day: 31 January plus a month holds 31 February, whose day number is that
	// of 3 March (2 March in a leap year); any day arithmetic then normalises it.
	VTime january = UTC(2023, 1, 31);
	january.AddMonths(1);
	EXPECT_EQ(Fields(january), "2023-02-31 00:00:00.000");
	// Adding 0 days still goes to the count and back, which is what turns the impossible date into
	// a real one.
	january.AddDays(0);
	EXPECT_EQ(Fields(january), "2023-03-03 00:00:00.000");
	VTime leap = UTC(2024, 1, 31);
	leap.AddMonths(1);
	leap.AddDays(0);
	EXPECT_EQ(Fields(leap), "2024-03-02 00:00:00.000");

	struct MonthCase
	{
		int32 fMonths;
		const char* fResult;
	};
	// From April, -4 and -16 land on month 0 and month -12, which must both become December of an
	// earlier year; a plain remainder would leave month 0. 11 gives month 15, March of the next
	// year.
	const MonthCase months[] = {
	    {11, "2025-03-15 00:00:00.000"}, {-4, "2023-12-15 00:00:00.000"}, {-16, "2022-12-15 00:00:00.000"},
	    {-3, "2024-01-15 00:00:00.000"}, {24, "2026-04-15 00:00:00.000"},
	};
	for (const MonthCase& c : months)
	{
		VTime t = UTC(2024, 4, 15);
		t.AddMonths(c.fMonths);
		EXPECT_EQ(Fields(t), c.fResult) << c.fMonths;
	}

	VTime leapDay = UTC(2024, 2, 29);
	leapDay.AddYears(1);
	EXPECT_EQ(Fields(leapDay), "2025-02-29 00:00:00.000"); // kept, not checked

	VDuration difference;
	// Half of 28 February plus the whole of 29 February is 36 hours. The result is the receiver
	// minus the argument.
	UTC(2024, 3, 1).Substract(UTC(2024, 2, 28, 12), difference);
	EXPECT_EQ(difference.ConvertToMilliseconds(), 36 * 3600000LL);
	EXPECT_FALSE(difference.IsNull());
}

TEST(Time, ArithmeticOnNullAndZeroStartsFromTheirCounts)
{
	VTime time = NullTime();
	// The count of null is -1, so a day later is 86,400,000 - 1 = 86,399,999. Arithmetic clears
	// the null flag, so code that wants null to stay null must test for it first.
	time.AddDays(1); // from -1
	EXPECT_FALSE(time.IsNull());
	EXPECT_EQ(time.GetMilliseconds(), 86399999);

	time = NullTime();
	// -1 + 1 = 0, and count 0 is read back as the zero date.
	time.AddMilliseconds(1);
	EXPECT_FALSE(time.IsNull());
	EXPECT_EQ(time.GetStamp(), 0u); // the zero date

	// Starts at 5 so that the 0 below can come only from the subtraction: -1 minus -1.
	VDuration difference(5);
	NullTime().Substract(NullTime(), difference);
	EXPECT_EQ(difference.ConvertToMilliseconds(), 0);

	VTime zeroWithTime = UTC(0, 0, 0, 10);
	// The count starts at 0 without the 10 hours, and one second makes it 1000. That is no longer
	// the special count 0, so it is read as a real instant on day number 0, which is 25 November
	// of year -4713.
	zeroWithTime.AddSeconds(1);
	EXPECT_EQ(Fields(zeroWithTime), "-4713-11-25 00:00:01.000"); // the time of day was dropped
}

TEST(Time, ComparesFieldsNotNullFlags)
{
	EXPECT_EQ(UTC(2024, 5, 6).CompareTo(UTC(2024, 5, 7)), CompareResult_Smaller);
	EXPECT_EQ(UTC(2024, 6, 1).CompareTo(UTC(2024, 5, 30)), CompareResult_Bigger);
	EXPECT_EQ(UTC(2024, 5, 6, 0, 0, 0, 2).CompareTo(UTC(2024, 5, 6, 0, 0, 0, 1)), CompareResult_Bigger);
	// Both hold the same fields and differ in the null flag alone. Equality therefore says nothing
	// about null; callers have to ask IsNull separately.
	const VTime a = UTC(2024, 5, 6, 10, 20, 30), b = NullTime();
	EXPECT_EQ(a.CompareTo(b), CompareResult_Equal);
	EXPECT_TRUE(a == b);
	EXPECT_TRUE(a.EqualToSameKind(&b));
	EXPECT_TRUE(UTC(1999, 12, 31) < UTC(2000, 1, 1) && UTC(2000, 1, 1) >= UTC(1999, 12, 31));

	// The pointer forms compare against a raw 64-bit stamp in memory, not against a VTime object.
	const uint64 stamp = UTC(2024, 5, 7).GetStamp();
	EXPECT_EQ(a.CompareToSameKindPtr(&stamp), CompareResult_Smaller);
	EXPECT_FALSE(a.EqualToSameKindPtr(&stamp));

	// Against other kinds through their time: a string is read as a number list.
	EXPECT_EQ(a.CompareTo(VString("2024 5 6 10 20 30")), CompareResult_Equal);
}

TEST(Time, CopiesKeepTheNullFlag)
{
	const VTime null = NullTime();
	EXPECT_TRUE(VTime(null).IsNull());
	std::unique_ptr<VValue> clone(null.Clone());
	EXPECT_TRUE(clone->IsNull());
	// The field comparison ignores the null flag, so it takes this check and the one above to show
	// that the clone is complete.
	EXPECT_TRUE(static_cast<VTime*>(clone.get())->EqualToSameKind(&null));
	VTime assigned = UTC(2000, 1, 1);
	assigned = null;
	EXPECT_TRUE(assigned.IsNull());
	EXPECT_EQ(assigned, null);
}

TEST(Time, StampPointerAndStreamForms)
{
	const VTime time = UTC(2024, 2, 29, 10, 20, 30, 250);
	const uint64 stamp = time.GetStamp();
	// Layout of the stamp: year from bit 48, month from bit 40, day from bit 32, and the
	// milliseconds of the day in the low 32 bits. 10:20:30.250 is 36,000,000 + 1,200,000 + 30,250
	// = 37,230,250.
	EXPECT_EQ(stamp, (uint64(2024) << 48) | (uint64(2) << 40) | (uint64(29) << 32) | 37230250u);
	EXPECT_EQ(VTime(stamp), time);
	EXPECT_DOUBLE_EQ(time.GetReal(), double(stamp));
	EXPECT_EQ(time.GetLong8OrMilliSeconds(), time.GetMilliseconds());
	// The date occupies the higher bits, so comparing stamps as numbers orders times correctly:
	// 23:00 on the last day of 1999 stays below midnight of 2000.
	EXPECT_TRUE(UTC(1999, 12, 31, 23).GetStamp() < UTC(2000, 1, 1).GetStamp());

	uint8 data[8];
	unsigned long long reference = 0;
	EXPECT_EQ(time.GetSpace(reference), 8u);
	EXPECT_EQ(time.WriteToPtr(data), data + 8);
	VTime loaded = NullTime();
	EXPECT_EQ(loaded.LoadFromPtr(data), data + 8);
	// Loading from memory clears the null flag, unlike reading from a stream further down.
	EXPECT_FALSE(loaded.IsNull());
	EXPECT_EQ(loaded, time);

	using timetest::ReadBack;
	using timetest::StreamBytes;
	// Year, month, day, time of day: 2024 = 0x07E8, 37,230,250 = 0x023816AA.
	EXPECT_EQ(StreamBytes(time, true), (std::vector<uint8>{0x07, 0xE8, 2, 29, 0x02, 0x38, 0x16, 0xAA}));
	// The byte order applies to each field by itself: the two bytes of the year and the four of
	// the time of day are reversed, while month and day are single bytes and keep their places. It
	// is not a reversal of the whole stamp.
	EXPECT_EQ(StreamBytes(time, false), (std::vector<uint8>{0xE8, 0x07, 2, 29, 0xAA, 0x16, 0x38, 0x02}));
	for (bool bigEndian : {true, false})
	{
		VTime back = NullTime();
		EXPECT_EQ(ReadBack(back, StreamBytes(time, bigEndian), bigEndian), VE_OK);
		EXPECT_EQ(back, time);
		EXPECT_TRUE(back.IsNull()); // reading leaves the null flag
	}
	VTime untouched = UTC(2000, 1, 1);
	// Five of the eight bytes are there, so the read fails; the value must then keep its old
	// fields and not hold a half-read date.
	EXPECT_NE(ReadBack(untouched, std::vector<uint8>{1, 2, 3, 4, 5}, false), VE_OK);
	EXPECT_EQ(Fields(untouched), "2000-01-01 00:00:00.000");

	// A month beyond the tables, read unchecked, computes without reading past them.
	VTime odd((uint64(2024) << 48) | (uint64(200) << 40) | (uint64(1) << 32));
	EXPECT_FALSE(odd.IsNull());
	EXPECT_GT(odd.GetJulianDay(), 0);
}

TEST(Time, DescriptorComparesStampsUnsigned)
{
	const VValueInfo* info = VValue::ValueInfoFromValueKind(ValueKind_Time);
	ASSERT_NE(info, nullptr);
	// Descriptors are compared by address: a value and the lookup by kind give the same object.
	EXPECT_EQ(info, UTC(2024, 1, 1).GetValueInfo());
	EXPECT_EQ(info->GetKind(), ValueKind_Time);

	std::unique_ptr<VValue> generated(info->Generate());
	EXPECT_FALSE(generated->IsNull());
	EXPECT_EQ(static_cast<VTime*>(generated.get())->GetStamp(), 0u);

	// The top bit of this stamp is set, so a signed comparison would take it for a negative number
	// and sort it before 2024.
	const uint64 small = UTC(2024, 1, 1).GetStamp(), big = 0xFFFF000000000000ULL;
	EXPECT_EQ(info->CompareTwoPtrToData(&small, &big), CompareResult_Smaller);
	EXPECT_EQ(info->CompareTwoPtrToDataWithOptions(&big, &small, VCompareOptions()), CompareResult_Bigger);
	EXPECT_EQ(info->CompareTwoPtrToDataBegining(&small, &small), CompareResult_Equal);
	std::unique_ptr<VValue> loaded(info->LoadFromPtr(&small, false));
	EXPECT_EQ(Fields(*static_cast<VTime*>(loaded.get())), "2024-01-01 00:00:00.000");
	uint64 swapped = small;
	// The descriptor swaps the eight bytes as one 64-bit unit, unlike the stream form with its
	// field-by-field order, and returns the address just past the value.
	EXPECT_EQ(info->ByteSwapPtr(&swapped, true), &swapped + 1);
	EXPECT_EQ(swapped, __builtin_bswap64(small));
	EXPECT_EQ(info->GetSizeOfValueDataPtr(&small), 8u);
}

TEST(Time, JSONValueForms)
{
	const VTime time = UTC(2024, 5, 6, 10, 20, 30);
	VJSONValue value;
	// With 0x1 the time becomes a JSON date, which keeps the day and loses 10:20:30; with 0 it
	// becomes a UTC text with milliseconds. Only the text form brings the time of day back.
	time.GetJSONValue(value, 0x1);
	ASSERT_TRUE(value.IsDate());
	int16 y, m, d;
	ASSERT_TRUE(value.GetDate(y, m, d));
	EXPECT_EQ(y * 10000 + m * 100 + d, 20240506);

	time.GetJSONValue(value, 0);
	ASSERT_TRUE(value.IsString());
	VString text;
	value.GetString(text);
	EXPECT_EQ(Text(text), "2024-05-06T10:20:30.000Z");
	// Null takes precedence over the requested form: the result is JSON null, not a date.
	NullTime().GetJSONValue(value, 0x1);
	EXPECT_TRUE(value.IsNull());

	VTime back;
	EXPECT_EQ(back.FromJSONValue(VJSONValue(VString("2024-05-06T10:20:30.500Z"))), VE_OK);
	EXPECT_EQ(Fields(back), "2024-05-06 10:20:30.500");
	back.FromJSONValue(VJSONValue(time)); // a JSON date: midnight UTC of the day
	EXPECT_EQ(Fields(back), "2024-05-06 00:00:00.000");
	back.FromJSONValue(VJSONValue(kJSONTypeNull));
	EXPECT_TRUE(back.IsNull());

	// The JSON value's own date entry points.
	EXPECT_TRUE(VJSONValue(NullTime()).IsNull());
	// Starts as a string so that the type change made by SetTime is visible.
	VJSONValue date(VString("x"));
	date.SetTime(time);
	EXPECT_TRUE(date.IsDate());
	date.SetTime(NullTime());
	EXPECT_TRUE(date.IsNull());
	VTime fromJSON;
	VJSONValue(time).GetTime(fromJSON);
	EXPECT_EQ(Fields(fromJSON), "2024-05-06 00:00:00.000");
	// The text is split into numbers at the separators. This one has the day first and the year
	// last, whereas the strings compared elsewhere begin with the year.
	VJSONValue(VString("6!5!2024")).GetTime(fromJSON);
	EXPECT_EQ(Fields(fromJSON), "2024-05-06 00:00:00.000");
	// A JSON number gives a null time, while FromValue of a VLong gives the zero date in the next
	// test.
	VJSONValue(3.0).GetTime(fromJSON);
	EXPECT_TRUE(fromJSON.IsNull());
}

TEST(Time, ConvertsWithTheOtherKinds)
{
	const VTime time = UTC(2024, 5, 6, 10, 20, 30);
	VTime target;
	target.FromValue(VString("2024-05-06 10:20:30")); // the number list of FromString
	EXPECT_EQ(target, time);
	VString nullText;
	nullText.SetNull(true);
	target.FromValue(nullText);
	EXPECT_TRUE(target.IsNull());

	// Kinds without a time give the zero date.
	target = time;
	target.FromValue(VLong(5));
	EXPECT_FALSE(target.IsNull());
	EXPECT_EQ(target.GetStamp(), 0u);

	VTime other;
	time.GetValue(other);
	EXPECT_EQ(other, time);
	VTime copy;
	copy.FromValue(time);
	EXPECT_EQ(copy, time);

	// A string takes the time's text (the short formats of the international manager).
	VString text;
	time.GetValue(text);
	VString expected;
	time.FormatByOS(expected, true);
	// Two empty texts would compare equal below, so the result is first checked to have content.
	// The text itself depends on the system's formats and is compared with FormatByOS instead of a
	// fixed string.
	EXPECT_FALSE(text.IsEmpty());
	EXPECT_EQ(Text(text), Text(expected));

	std::unique_ptr<VValue> converted(VString("6!5!2024").ConvertTo(ValueKind_Time));
	ASSERT_NE(converted, nullptr);
	EXPECT_EQ(Fields(*static_cast<VTime*>(converted.get())), "2024-05-06 00:00:00.000");
	std::unique_ptr<VValue> real(time.ConvertTo(ValueKind_Real));
	// Conversion does not go through the time's own GetReal, which returns the stamp as a number;
	// the target real is 0.
	EXPECT_EQ(real->IsVValueSingle()->GetReal(), 0.0); // numbers have no time form
	EXPECT_EQ(VValueSingle::ValueKindToJsonType(ValueKind_Time), kJSONTypeDate);
}

// ---------------------------------------------------------------------------------------------
// Local time

class CentralEuropeTime : public timetest::CentralEuropeTest
{
};

TEST_F(CentralEuropeTime, ConvertsWithTheZoneRulesOfTheDate)
{
	int16 y, mo, d, h, mi, s, ms;
	// The offset is that of the converted date, not of the day the test runs: two hours in July,
	// one in January.
	UTC(2024, 7, 1, 10, 0, 0, 250).GetLocalTime(y, mo, d, h, mi, s, ms);
	EXPECT_EQ(h, 12); // summer time
	EXPECT_EQ(ms, 250);
	UTC(2024, 1, 15, 23, 30).GetLocalTime(y, mo, d, h, mi, s, ms);
	// Day and hour in one number: 23:30 UTC on the 15th is 00:30 on the 16th, so 16 * 100 + 0.
	EXPECT_EQ(d * 100 + h, 1600); // winter time, into the next day
	EXPECT_EQ(mi, 30);
	UTC(2024, 12, 31, 23).GetLocalTime(y, mo, d, h, mi, s, ms);
	EXPECT_EQ(y * 10000 + mo * 100 + d, 20250101);

	// Both sides of the spring change (02:00 local becomes 03:00 on 31 March 2024).
	EXPECT_EQ(UTC(2024, 3, 31, 0, 59).GetLocalHour(), 1);
	// One minute of real time after 01:59 local, the hour reads 3; local hour 2 does not occur on
	// this day.
	EXPECT_EQ(UTC(2024, 3, 31, 1, 0).GetLocalHour(), 3);

	VTime time;
	time.FromLocalTime(2024, 7, 1, 12, 0, 0, 500);
	EXPECT_EQ(Fields(time), "2024-07-01 10:00:00.500");
	time.FromLocalTime(2024, 1, 1, 0, 30, 0, 0);
	EXPECT_EQ(Fields(time), "2023-12-31 23:30:00.000");
	// Local fields are checked like UTC ones, so 30 February gives null instead of carrying into
	// March.
	time.FromLocalTime(2024, 2, 30, 0, 0, 0, 0);
	EXPECT_TRUE(time.IsNull());

	// The zero date is never shifted.
	NullTime().GetLocalTime(y, mo, d, h, mi, s, ms);
	EXPECT_EQ(y + mo + d + h + mi + s + ms, 0);
	EXPECT_EQ(UTC(0, 0, 0, 10).GetLocalHour(), 10);

	EXPECT_EQ(UTC(2024, 7, 1, 10, 5, 6, 7).GetLocalDurationSinceMidnight().ConvertToMilliseconds(),
	          12 * 3600000 + 5 * 60000 + 6007);
	// Local time is 01:00 at this instant, yet the result is 0: the seconds are counted from the
	// UTC epoch and no zone offset enters.
	EXPECT_EQ(UTC(1970, 1, 1).GetLocalUnixTime(), 0);
	EXPECT_EQ(UTC(2024, 7, 1, 10).GetLocalUnixTime(), 1719828000);

	VString text;
	UTC(2024, 7, 1, 10, 5, 6, 7).GetStringLocalTime(text);
	EXPECT_EQ(Text(text), "2024-07-01 12:05:06:007");
	NullTime().GetStringLocalTime(text);
	EXPECT_TRUE(text.IsEmpty());
}

TEST_F(CentralEuropeTime, LocalSettersCarryOver)
{
	const VTime start = UTC(2024, 7, 1, 10, 20, 30); // 12:20:30 local

	VTime time = start;
	// An hour outside the day carries over: local midnight of 1 July plus 25 h is 01:20:30 on 2
	// July, which is 23:20:30 UTC on the 1st. Minutes, seconds and milliseconds below carry in the
	// same way and leave the smaller units as they were.
	time.SetLocalHour(25);
	EXPECT_EQ(Fields(time), "2024-07-01 23:20:30.000");
	time = start;
	time.SetLocalHour(-1);
	EXPECT_EQ(Fields(time), "2024-06-30 21:20:30.000");
	time = start;
	time.SetLocalMinute(90);
	EXPECT_EQ(Fields(time), "2024-07-01 11:30:30.000");
	time = start;
	time.SetLocalSecond(3600);
	EXPECT_EQ(Fields(time), "2024-07-01 11:20:00.000");
	time = start;
	time.SetLocalMillisecond(1500);
	EXPECT_EQ(Fields(time), "2024-07-01 10:20:31.500");
	time = start;
	// 1000 h are 3,600,000,000 ms, above the signed 32-bit limit of 2,147,483,647. They make 41
	// days and 16 hours, so the local result is 16:20:30 on 11 August.
	time.SetLocalHour(1000); // beyond what a 32-bit product of hours holds in milliseconds
	EXPECT_EQ(Fields(time), "2024-08-11 14:20:30.000");

	time = start;
	time.SetLocalDay(0); // the last day of the previous month
	EXPECT_EQ(Fields(time), "2024-06-30 10:20:30.000");
	time = start;
	time.SetLocalDay(32);
	EXPECT_EQ(Fields(time), "2024-08-01 10:20:30.000");
	time = UTC(2024, 3, 1, 12);
	time.SetLocalDay(0);
	EXPECT_EQ(Fields(time), "2024-02-29 12:00:00.000");

	time = start;
	// Month 13 is January of the next year. The local clock time 12:20:30 is what is kept, so the
	// UTC hour moves from 10 to 11 with the winter offset.
	time.SetLocalMonth(13);
	EXPECT_EQ(Fields(time), "2025-01-01 11:20:30.000"); // winter time in January
	time = start;
	time.SetLocalMonth(0);
	EXPECT_EQ(Fields(time), "2023-12-01 11:20:30.000");
	time = UTC(2024, 1, 31, 12);
	// The month setter carries months but checks the day, and gives null here; AddMonths would
	// have kept 31 February in the fields.
	time.SetLocalMonth(2); // 31 February does not exist
	EXPECT_TRUE(time.IsNull());

	time = UTC(2024, 2, 29, 12);
	time.SetLocalYear(2028);
	EXPECT_EQ(Fields(time), "2028-02-29 12:00:00.000");
	// Continues from 29 February 2028. The year setter refuses a day the new year lacks, where
	// AddYears keeps it unchecked.
	time.SetLocalYear(2027);
	EXPECT_TRUE(time.IsNull());
}

TEST_F(CentralEuropeTime, TodayAndNow)
{
	VTime today;
	today.FromToday(0);
	ASSERT_FALSE(today.IsNull());
	int16 y, mo, d, h, mi, s, ms;
	today.GetLocalTime(y, mo, d, h, mi, s, ms);
	EXPECT_EQ(h * 3600 + mi * 60 + s, 0); // local midnight

	// Taken after today, so the difference below cannot be negative while the clock runs forward.
	VTime now(VTimeInitParam_Now);
	ASSERT_FALSE(now.IsNull());
	VDuration sinceMidnight;
	now.Substract(today, sinceMidnight);
	EXPECT_GE(sinceMidnight.ConvertToMilliseconds(), 0);
	// The bound is 25 hours, not 24, because the October day on which this zone sets its clocks
	// back lasts that long.
	EXPECT_LT(sinceMidnight.ConvertToMilliseconds(), 25 * 3600000LL);

	VTime later;
	later.FromToday(3600000);
	VDuration hour;
	later.Substract(today, hour);
	EXPECT_EQ(hour.ConvertToMilliseconds(), 3600000);

	VTime system;
	system.FromSystemTime();
	EXPECT_FALSE(system.IsNull());
	// Read after now, so it may be later or, within the same millisecond, equal; the check
	// therefore excludes just the smaller result.
	EXPECT_NE(system.CompareTo(now), CompareResult_Smaller);
}
