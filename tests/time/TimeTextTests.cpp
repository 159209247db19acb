// The text forms of dates and times: RFC 3339 (the XML form) both ways with zones and options,
// the JSON text and its "!!" marking, RFC 822, the build date, the day!month!year form, the
// number list and the short texts of the international manager.

#include <gtest/gtest.h>
#include <vector>

#include "../support/TimeZone.h"
#include "TimeTestSupport.h"
#include "VJSONValue.h"
#include "VString.h"
#include "VTime.h"

using namespace plim;
using plim::timetest::ExpectReadAs;
using plim::timetest::Fields;
using plim::timetest::NullTime;
using plim::timetest::Text;
using plim::timetest::UTC;

namespace
{

std::string Rfc3339(const VTime& inTime, uint32 inOptions)
{
	VString text;
	inTime.GetRfc3339String(text, inOptions);
	return Text(text);
}

struct ReadCase
{
	const char* fText;
	bool fResult;
	const char* fFields; // null: the time is null
};

void CheckReads(const ReadCase* inCases, size_t inCount)
{
	for (size_t i = 0; i < inCount; ++i)
	{
		const ReadCase& c = inCases[i];
		VTime time = UTC(1999, 1, 1);
		EXPECT_EQ(time.FromRfc3339String(VString(c.fText)), c.fResult) << c.fText;
		ExpectReadAs(time, c.fFields, c.fText);
	}
}

} // namespace

TEST(TimeText, Rfc3339WriterInUTC)
{
	const VTime time = UTC(2024, 2, 29, 10, 20, 30, 250);
	struct Case
	{
		uint32 fOptions;
		const char* fText;
	};
	const Case cases[] = {
	    {kXMLTimeUTC, "2024-02-29T10:20:30.250Z"},
	    {kXMLTimeUTC | kXMLTimeNoMilliseconds, "2024-02-29T10:20:30Z"},
	    {kXMLTimeUTC | kXMLTimeOnlyTime, "10:20:30Z"},
	    {kXMLTimeUTC | kXMLTimeOnlyDate, "2024-02-29"},
	    {kXMLTimeUTC | kXMLTimeOnlyTime | kXMLTimeOnlyDate, "10:20:30Z"},
	    {kXMLTimeUTC | kXMLTimeZeroDate, "0000-00-00T10:20:30.250Z"},
	    {kXMLTimeUTC | kXMLTimeZeroDate | kXMLTimeOnlyDate, "2024-02-29"}, // no "T": the date stays
	    {kXMLTimeUTC | kXMLTimeLocal, "2024-02-29T10:20:30.250Z"},         // UTC wins
	};
	for (const Case& c : cases)
		EXPECT_EQ(Rfc3339(time, c.fOptions), c.fText) << c.fOptions;

	// A null time writes the same text under every option.
	for (uint32 options = 0; options < 0x40; ++options)
		EXPECT_EQ(Rfc3339(NullTime(), options), "0000-00-00T00:00:00Z") << options;

	VString text;
	time.GetXMLString(text, kXMLTimeUTC);
	EXPECT_EQ(Text(text), "2024-02-29T10:20:30.250Z");
}

TEST(TimeText, Rfc3339ReaderWithoutLocalTime)
{
	const ReadCase cases[] = {
	    {"2024-02-29T10:20:30.250Z", true, "2024-02-29 10:20:30.250"},
	    {"2024-02-29T10:20:30Z", true, "2024-02-29 10:20:30.000"},
	    {"2024-05-06T10:20:30.123Z", true, "2024-05-06 10:20:30.123"},
	    {"2024-05-06T10:20:30.999Z", true, "2024-05-06 10:20:30.999"},
	    {"2024-05-06T23:59:59.999Z", true, "2024-05-06 23:59:59.999"},
	    {"2023-02-29T10:20:30Z", true, nullptr}, // an impossible date: null, but recognised
	    {"2024-13-01T00:00:00Z", true, nullptr},
	    {"2024-05-06T25:00:00Z", true, nullptr},
	    {"0000-00-00T00:00:00Z", true, nullptr}, // the text of a null time
	    {"0000-00-00T10:20:30Z", true, "0000-00-00 10:20:30.000"},
	    {"2024-02-29 12:34:56Z", true, "2024-02-29 12:34:56.000"}, // a blank for the "T"
	    {"2024-02-29 12:34:56.250Z", true, "2024-02-29 12:34:56.250"},
	    {"2024-02-29 12:34Z", false, nullptr}, // a time without its seconds, never the date alone
	    // Lower-case "t" and "z" are the upper-case ones.
	    {"2024-07-15t10:20:30Z", true, "2024-07-15 10:20:30.000"},
	    {"2024-07-15T10:20:30z", true, "2024-07-15 10:20:30.000"},
	    {"2024-07-15t10:20:30.250z", true, "2024-07-15 10:20:30.250"},
	    {"0000-00-00t10:20:30z", true, "0000-00-00 10:20:30.000"},
	    {"2023-02-29t10:20:30z", true, nullptr},
	    {"2024-07-15t10:20z", false, nullptr}, // a time without its seconds, never the date alone
	    {"10:20:30z", true, "0000-00-00 10:20:30.000"},
	    {"2024-05-06", true, "2024-05-06 00:00:00.000"}, // 10 characters: UTC
	    {"2023-02-30", true, "0000-00-00 00:00:00.000"}, // a failed date alone: the zero date
	    {"2024-05-06+02:00", false, nullptr},
	    {"2024-05-06T10:20:30+0200", false, nullptr},
	    {"2024-05-06T10:20", false, nullptr},
	    {"2024-05", false, nullptr},
	    {"12:30", true, "0000-00-00 12:30:00.000"},
	    {"12:30:15.250", true, "0000-00-00 12:30:15.250"},
	    {"123:30", true, "0000-00-00 123:30:00.000"},
	    {"3661", true, "0000-00-00 01:01:00.000"}, // seconds below a minute are not kept
	    {"12", true, "0000-00-00 00:00:00.000"},
	    {"", false, nullptr},
	    {"abc", false, nullptr},
	    {"T", false, nullptr},
	};
	CheckReads(cases, sizeof(cases) / sizeof(cases[0]));

	VString nullText;
	nullText.SetNull(true);
	VTime time;
	EXPECT_FALSE(time.FromRfc3339String(nullText));
	EXPECT_TRUE(time.IsNull());

	// A text longer than the reader's buffer is read from its beginning.
	std::string longText = "2024-05-06T10:20:30Z";
	longText.append(400, ' ');
	EXPECT_TRUE(time.FromRfc3339String(VString(longText.c_str())));
	EXPECT_EQ(Fields(time), "2024-05-06 10:20:30.000");
	// Leading zeros past the buffer's length leave the seconds as they are.
	const std::string zeros = "00:00:" + std::string(300, '0') + "5";
	EXPECT_TRUE(time.FromRfc3339String(VString(zeros.c_str())));
	EXPECT_EQ(Fields(time), "0000-00-00 00:00:05.000");
}

TEST(TimeText, Rfc3339FieldsPastTheirBoundsAreNull)
{
	// Seconds, hours and counts of seconds that the time's fields cannot hold make a null time
	// rather than wrap into a time of day: 65,537 seconds are not 1, nor 2^31 seconds 0.
	const ReadCase cases[] = {
	    {"2024-01-01T00:00:65537Z", true, nullptr},
	    {"2024-01-01T00:00:2147483648Z", true, nullptr},
	    {"2024-01-01T00:00:2147483649.5Z", true, nullptr},
	    {"2024-01-01T00:00:1e30Z", true, nullptr},
	    {"0000-00-00T00:00:65537Z", true, nullptr},
	    {"00:00:40000", true, nullptr},
	    {"00:00:65537", true, nullptr},
	    {"00:00:32767", true, "0000-00-00 09:06:07.000"},
	    // A time of day alone up to the 32-bit count of milliseconds, and not past it.
	    {"596:31:23.647", true, "0000-00-00 596:31:23.647"},
	    {"597:00:00", true, nullptr},
	    {"99999999999:00:00", true, nullptr},
	    // A count of seconds past the fields.
	    {"4294967297", true, nullptr},
	    {"99999999999", true, nullptr},
	};
	CheckReads(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(TimeText, Rfc3339RoundTripKeepsEveryMillisecond)
{
	for (int16 ms = 0; ms < 1000; ++ms)
	{
		const VTime time = UTC(2024, 2, 29, 23, 59, 59, ms);
		VString text;
		time.GetRfc3339String(text, kXMLTimeUTC);
		VTime back;
		ASSERT_TRUE(back.FromXMLString(text)) << Text(text);
		ASSERT_EQ(back, time) << Text(text);
	}
	const VTime dates[] = {UTC(1, 1, 1), UTC(1970, 1, 1), UTC(2000, 2, 29, 12),
	                       UTC(9999, 12, 31, 23, 59, 59, 999)};
	for (const VTime& time : dates)
	{
		VString text;
		time.GetXMLString(text, kXMLTimeUTC);
		VTime back;
		EXPECT_TRUE(back.FromXMLString(text));
		EXPECT_EQ(back, time) << Text(text);
	}
}

// The milliseconds of a fraction are its first three digits, whatever follows them: no digit
// after them rounds the time up, into the next second, year or past the last date.
TEST(TimeText, FractionsKeepTheirFirstThreeDigits)
{
	enum class Reader
	{
		Rfc3339,
		XML,
		JSON,
		Duration
	};
	struct Case
	{
		Reader fReader;
		const char* fText;
		const char* fResult; // the UTC fields of a time, the milliseconds of a duration
	};
	const Case cases[] = {
	    {Reader::Rfc3339, "2024-12-31T23:59:59.999999999Z", "2024-12-31 23:59:59.999"},
	    {Reader::Rfc3339, "9999-12-31T23:59:59.999999999Z", "9999-12-31 23:59:59.999"},
	    {Reader::Rfc3339, "2024-03-10T12:34:56.1239999999Z", "2024-03-10 12:34:56.123"},
	    {Reader::Rfc3339, "2024-03-10T12:34:56.9999999999999999999999Z", "2024-03-10 12:34:56.999"},
	    {Reader::Rfc3339, "2024-03-10T12:34:56.1Z", "2024-03-10 12:34:56.100"},
	    {Reader::Rfc3339, "2024-03-10T12:34:56.0009Z", "2024-03-10 12:34:56.000"},
	    {Reader::Rfc3339, "2024-03-10T12:34:56.12Z", "2024-03-10 12:34:56.120"},
	    {Reader::Rfc3339, "2024-03-10T12:34:56.Z", "2024-03-10 12:34:56.000"},
	    {Reader::Rfc3339, "2024-03-10T12:34:5.61239999999e1Z", "2024-03-10 12:34:56.123"},
	    {Reader::Rfc3339, "2024-12-31T23:59:59.9999999999+00:00", "2024-12-31 23:59:59.999"},
	    {Reader::Rfc3339, "2024-03-10T12:34:56.1239999999-01:30", "2024-03-10 14:04:56.123"},
	    {Reader::Rfc3339, "12:30:15.2509999999999", "0000-00-00 12:30:15.250"},
	    {Reader::Rfc3339, "23:59:59.99999999999999999", "0000-00-00 23:59:59.999"},
	    {Reader::XML, "!!2024-12-31T23:59:59.999999999Z!!", "2024-12-31 23:59:59.999"},
	    {Reader::XML, "9999-12-31T23:59:59.9999999999999Z", "9999-12-31 23:59:59.999"},
	    {Reader::JSON, "2024-03-10T12:34:56.1239999999Z", "2024-03-10 12:34:56.123"},
	    {Reader::Duration, "PT0.1239999999S", "123"},
	    {Reader::Duration, "PT59.99999999999999999S", "59999"},
	    {Reader::Duration, "P1DT0H0M0.9995S", "86400999"},
	    {Reader::Duration, "PT0H0M-1.9999999S", "-1999"},
	    {Reader::Duration, "PT1.2e-3S", "1"},
	    // The writer's single-precision image of 16.001 s, and a text near it that is not.
	    {Reader::Duration, "PT0H0M16.00099945068359S", "16001"},
	    {Reader::Duration, "PT0H0M16.0009994S", "16000"},
	};
	for (const Case& c : cases)
	{
		if (c.fReader == Reader::Duration)
		{
			VDuration duration(77);
			EXPECT_TRUE(duration.FromXMLString(VString(c.fText)));
			EXPECT_EQ(std::to_string(duration.ConvertToMilliseconds()), c.fResult) << c.fText;
			continue;
		}
		VTime time = UTC(1999, 1, 1);
		if (c.fReader == Reader::Rfc3339)
			EXPECT_TRUE(time.FromRfc3339String(VString(c.fText))) << c.fText;
		else if (c.fReader == Reader::XML)
			EXPECT_TRUE(time.FromXMLString(VString(c.fText))) << c.fText;
		else
			EXPECT_EQ(time.FromJSONString(VString(c.fText)), VE_OK) << c.fText;
		ExpectReadAs(time, c.fResult, c.fText);
	}
}

TEST(TimeText, XMLReaderChoosesTheForm)
{
	VTime time;
	EXPECT_TRUE(time.FromXMLString(VString("!!2024-05-06T10:20:30Z!!")));
	EXPECT_EQ(Fields(time), "2024-05-06 10:20:30.000");
	EXPECT_TRUE(time.FromXMLString(VString("6!5!2024"))); // a "!" without the marks: a number list
	EXPECT_EQ(Fields(time), "2024-05-06 00:00:00.000");
	EXPECT_FALSE(time.FromXMLString(VString("nonsense")));
	EXPECT_TRUE(time.IsNull());
	EXPECT_FALSE(time.FromXMLString(VString("!!x")));
	EXPECT_TRUE(time.IsNull());

	EXPECT_EQ(time.FromJSONString(VString("2024-05-06T10:20:30.500Z")), VE_OK);
	EXPECT_EQ(Fields(time), "2024-05-06 10:20:30.500");
}

TEST(TimeText, JSONText)
{
	const VTime time = UTC(2024, 5, 6, 10, 20, 30);
	const VTime midnight = UTC(2024, 5, 6);
	struct Case
	{
		const VTime* fTime;
		uint32 fOptions;
		const char* fText;
	};
	const Case cases[] = {
	    {&time, 0, "2024-05-06T10:20:30.000Z"},
	    {&time, kJSONStringifyQuoteStrings, "\"2024-05-06T10:20:30.000Z\""},
	    {&time, kJSONStringifyQuoteStrings | kJSONStringifyMarkCircular, "\"!!2024-05-06T10:20:30.000Z!!\""},
	    {&time, kJSONStringifyMarkCircular, "!!2024-05-06T10:20:30.000Z!!"},
	    {&time, kJSONStringifyDateOnly, "2024-05-06T10:20:30.000Z"}, // a time of day: kept
	    {&midnight, kJSONStringifyDateOnly, "2024-05-06"},
	    {&midnight, kJSONStringifyDateOnly | kJSONStringifyQuoteStrings, "\"2024-05-06\""},
	};
	for (const Case& c : cases)
	{
		VString text;
		EXPECT_EQ(c.fTime->GetJSONString(text, c.fOptions), VE_OK);
		EXPECT_EQ(Text(text), c.fText) << c.fOptions;
	}

	// The marked text reads back.
	VString marked;
	time.GetJSONString(marked, kJSONStringifyMarkCircular);
	VTime back;
	back.FromJSONString(marked);
	EXPECT_EQ(back, time);
}

TEST(TimeText, Rfc822BothWays)
{
	VString text;
	UTC(1994, 11, 6, 8, 49, 37, 500).GetRfc822String(text);
	EXPECT_EQ(Text(text), "Sun, 06 Nov 1994 08:49:37 GMT");
	UTC(2024, 2, 29).GetRfc822String(text);
	EXPECT_EQ(Text(text), "Thu, 29 Feb 2024 00:00:00 GMT");
	NullTime().GetRfc822String(text);
	EXPECT_EQ(Text(text), ", 00  0000 00:00:00 GMT");

	struct Case
	{
		const char* fText;
		const char* fFields; // null: the time is null
	};
	const Case cases[] = {
	    {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000"},
	    {"06 NOV 1994", "1994-11-06 00:00:00.000"},
	    {"Thu, 29 Feb 2024 23:05:00 +0100", "2024-02-29 22:05:00.000"},
	    {"Thu, 29 Feb 2024 23:05 +0100", "2024-02-29 22:05:00.000"}, // no seconds
	    {"6 dec 2024 1:2:3", "2024-12-06 01:02:03.000"},
	    {"", "0000-00-00 00:00:00.000"}, // no digit: the zero date
	    {"Sunday", "0000-00-00 00:00:00.000"},
	    {"06 Foo 1994", nullptr},           // unknown month
	    {"31 Feb 2024", nullptr},           // impossible date
	    {"06 Nov 99999 10:00:00", nullptr}, // a year beyond its field
	};
	for (const Case& c : cases)
	{
		VTime time = UTC(2000, 1, 1);
		time.FromRfc822String(VString(c.fText));
		ExpectReadAs(time, c.fFields, c.fText);
	}

	// Whatever the writer writes, the reader reads back (to the second).
	for (int32 dayNumber = VTime::ComputeJulianDay(2020, 1, 1);
	     dayNumber < VTime::ComputeJulianDay(2021, 1, 1); dayNumber += 13)
	{
		VTime time;
		time.FromJulianDay(dayNumber);
		time.AddSeconds(dayNumber % 86400);
		time.GetRfc822String(text);
		VTime back;
		back.FromRfc822String(text);
		EXPECT_EQ(back, time) << Text(text);
	}
}

// Zones and two-digit years move the time as python's email.utils.parsedate_to_datetime reads them
// (the instants below are its results, in UTC).
TEST(TimeText, Rfc822ZonesAndTwoDigitYears)
{
	struct Case
	{
		const char* fText;
		const char* fFields; // null: the time is null
	};
	const Case cases[] = {
	    {"Mon, 01 Jul 2024 12:00:00 +0200", "2024-07-01 10:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 -0430", "2024-07-01 16:30:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 +0000", "2024-07-01 12:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 -0000", "2024-07-01 12:00:00.000"},
	    {"Mon, 01 Jul 2024 00:30:00 +0100", "2024-06-30 23:30:00.000"}, // to the day before
	    {"Thu, 31 Dec 2099 23:00:00 -0200", "2100-01-01 01:00:00.000"}, // to the next year
	    {"Mon,01 Jul 2024 12:00:00+0200", "2024-07-01 10:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 +0200 (CEST)", "2024-07-01 10:00:00.000"},
	    {"01 Jul 24 12:00 UT", "2024-07-01 12:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 UTC", "2024-07-01 12:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 Z", "2024-07-01 12:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 EST", "2024-07-01 17:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 EDT", "2024-07-01 16:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 CST", "2024-07-01 18:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 CDT", "2024-07-01 17:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 MST", "2024-07-01 19:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 MDT", "2024-07-01 18:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 PST", "2024-07-01 20:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 PDT", "2024-07-01 19:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 est", "2024-07-01 17:00:00.000"},
	    {"Mon, 01 Jul 2024 12:00:00 A", "2024-07-01 12:00:00.000"}, // an unknown name: no offset
	    {"Sun, 06 Nov 94 08:49:37 GMT", "1994-11-06 08:49:37.000"},
	    {"01 Jan 00 00:00:00 GMT", "2000-01-01 00:00:00.000"},
	    {"01 Jan 49 00:00:00 GMT", "2049-01-01 00:00:00.000"},
	    {"01 Jan 69 00:00:00 GMT", "1969-01-01 00:00:00.000"},
	    // Two cases read by the RFC's rule where python departs from it: it takes 50 to 68 as
	    // 2050 to 2068, and any year below 100 as two digits.
	    {"01 Jan 50 00:00:00 GMT", "1950-01-01 00:00:00.000"},
	    {"01 Jul 0024 12:00:00 GMT", "0024-07-01 12:00:00.000"},
	    // A three-digit year is 1900 more. Python agrees on 094; it reads 050 as 2050, 000 as
	    // 2000, and 100 and 999 as they stand.
	    {"Sun, 06 Nov 094 08:49:37 GMT", "1994-11-06 08:49:37.000"},
	    {"01 Jan 050 00:00:00 GMT", "1950-01-01 00:00:00.000"},
	    {"01 Jan 000 00:00:00 GMT", "1900-01-01 00:00:00.000"},
	    {"01 Jan 100 00:00:00 GMT", "2000-01-01 00:00:00.000"},
	    {"31 Dec 999 23:00:00 -0200", "2900-01-01 01:00:00.000"},
	    // A numeric zone of other than four digits is refused rather than misread.
	    {"Mon, 01 Jul 2024 12:00:00 +02", nullptr},
	    {"Mon, 01 Jul 2024 12:00:00 +02:00", nullptr},
	    {"Mon, 01 Jul 2024 12:00:00 +020000", nullptr},
	};
	for (const Case& c : cases)
	{
		VTime time = UTC(2000, 1, 1);
		time.FromRfc822String(VString(c.fText));
		ExpectReadAs(time, c.fFields, c.fText);
	}
}

// The RFC 3339 writer spells years 0000 to 9999 (year -1 came out as "-001", year 10000 as
// "10000", texts its reader takes for other instants): a reading that ends outside them is a null
// time, as an impossible date is.
TEST(TimeText, ReadingsOutsideTheFourDigitYearsAreNull)
{
	const ReadCase rfc3339[] = {
	    {"0000-01-01T00:00:00+01:00", true, nullptr},
	    {"0000-01-01T00:59:59.999+01:00", true, nullptr},
	    {"0000-01-01T01:00:00+01:00", true, "0000-01-01 00:00:00.000"},
	    {"0000-01-01t00:00:00.500-00:01", true, "0000-01-01 00:01:00.500"},
	    {"9999-12-31T23:00:00-02:00", true, nullptr},
	    {"9999-12-31T22:00:00-02:00", true, nullptr},
	    {"9999-12-31T21:59:59.999-02:00", true, "9999-12-31 23:59:59.999"},
	    {"9999-12-31T23:59:59.999+00:01", true, "9999-12-31 23:58:59.999"},
	    {"9999-12-31T23:59:59.999Z", true, "9999-12-31 23:59:59.999"},
	};
	CheckReads(rfc3339, sizeof(rfc3339) / sizeof(rfc3339[0]));

	struct Case
	{
		const char* fText;
		const char* fFields; // null: the time is null
	};
	const Case rfc822[] = {
	    {"1 Jan 0000 00:00:00 +0100", nullptr},
	    {"1 Jan 0000 01:00:00 +0100", "0000-01-01 00:00:00.000"},
	    {"1 Jan 0000 00:00:00 -0100", "0000-01-01 01:00:00.000"},
	    {"31 Dec 9999 23:00:00 -0200", nullptr},
	    {"31 Dec 9999 21:59:59 -0200", "9999-12-31 23:59:59.000"},
	    {"31 Dec 9999 20:00:00 EST", nullptr},
	    {"31 Dec 9999 23:59:59 GMT", "9999-12-31 23:59:59.000"},
	    {"06 Nov 10000 08:49:37 GMT", nullptr},
	    {"31 Dec 32767 23:00:00 +0200", nullptr},
	    {"31 Dec 32767 23:00:00 -0200", nullptr},
	};
	for (const Case& c : rfc822)
	{
		VTime time = UTC(2000, 1, 1);
		time.FromRfc822String(VString(c.fText));
		ExpectReadAs(time, c.fFields, c.fText);
	}
}

TEST(TimeText, DayMonthYearAndNumberLists)
{
	VString text;
	UTC(2024, 5, 6, 10).toSimpleDateString(text);
	EXPECT_EQ(Text(text), "6!5!2024");
	NullTime().toSimpleDateString(text);
	EXPECT_TRUE(text.IsNull());

	struct Case
	{
		const char* fText;
		const char* fFields; // null: the time is null
	};
	const Case cases[] = {
	    {"6!5!2024", "2024-05-06 00:00:00.000"},
	    {"06!05!2024 10:20", "2024-05-06 00:00:00.000"},        // the first three numbers only
	    {"0!0!0", "0000-00-00 00:00:00.000"},                   // the zero date
	    {"31!2!2024", nullptr},                                 // fails the date check
	    {"2024-05-06 10:20:30:250", "2024-05-06 10:20:30.250"}, // year to millisecond
	    {"2024/5/6", "2024-05-06 00:00:00.000"},
	    {"-2024-05-06", "2024-05-06 00:00:00.000"}, // signs are not read
	    {"2024-05-06 25:00", nullptr},              // FromUTCTime refuses it
	    {"2024-05-06!07", nullptr},                 // the "!" ends the scan: day 0
	    {"", "0000-00-00 00:00:00.000"},
	    {"99999-01-01", nullptr},                         // beyond the 16-bit field: no wrapped year
	    {"1 2 3 4 5 6 7 8 9", "0001-02-03 04:05:06.007"}, // seven numbers at most
	};
	for (const Case& c : cases)
	{
		VTime time = UTC(2000, 1, 1);
		time.FromString(VString(c.fText));
		ExpectReadAs(time, c.fFields, c.fText);
	}
}

TEST(TimeText, ShortTextsOfTheInternationalManager)
{
	const VTime time = UTC(2024, 5, 6, 10, 20);
	VString date, clock, whole;
	time.FormatByOS(date, clock, true);
	EXPECT_FALSE(date.IsEmpty());
	EXPECT_FALSE(clock.IsEmpty());
	time.GetString(whole);
	EXPECT_EQ(Text(whole), Text(date) + " " + Text(clock));
	EXPECT_NE(Text(date).find("24"), std::string::npos) << Text(date);

	NullTime().FormatByOS(date, clock, true);
	EXPECT_TRUE(date.IsEmpty() && clock.IsEmpty());
	NullTime().GetString(whole);
	EXPECT_TRUE(whole.IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Forms that involve the local zone

class EastZoneText : public timetest::EastZoneTest
{
};

class WestZoneText : public timetest::WestZoneTest
{
};

TEST_F(EastZoneText, Rfc3339LocalAndOffsetForms)
{
	const VTime time = UTC(2024, 2, 29, 22, 20, 30, 250); // 01:20:30 on 1 March at +03:00
	struct Case
	{
		uint32 fOptions;
		const char* fText;
	};
	const Case cases[] = {
	    {kXMLTimeLocal, "2024-03-01T01:20:30.250"},
	    {kXMLTimeLocal | kXMLTimeNoMilliseconds, "2024-03-01T01:20:30"},
	    {kXMLTimeLocal | kXMLTimeOnlyTime, "01:20:30"},
	    {kXMLTimeLocal | kXMLTimeOnlyDate, "2024-03-01"},
	    {kXMLTimeLocal | kXMLTimeZeroDate, "0000-00-00T01:20:30.250"},
	    {0, "2024-03-01T01:20:30+03:00"}, // never milliseconds
	    {kXMLTimeOnlyTime, "01:20:30+03:00"},
	    {kXMLTimeOnlyDate, "2024-03-01+03:00"},
	    {kXMLTimeZeroDate, "0000-00-00T01:20:30+03:00"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Rfc3339(time, c.fOptions), c.fText) << c.fOptions;
}

TEST_F(WestZoneText, OffsetFormHasANegativeSign)
{
	const VTime time = UTC(2024, 3, 1, 2, 0, 0);
	EXPECT_EQ(Rfc3339(time, 0), "2024-02-29T21:00:00-05:00");
	EXPECT_EQ(Rfc3339(time, kXMLTimeOnlyTime), "21:00:00-05:00");
	EXPECT_EQ(Rfc3339(time, kXMLTimeOnlyDate), "2024-02-29-05:00");

	// Each form reads back to the same instant.
	VTime back;
	EXPECT_TRUE(back.FromRfc3339String(VString("2024-02-29T21:00:00-05:00")));
	EXPECT_EQ(back, time);
	EXPECT_TRUE(back.FromRfc3339String(VString("2024-02-29T21:00:00.000"))); // local time
	EXPECT_EQ(back, time);
}

TEST_F(EastZoneText, Rfc3339ReaderWithZones)
{
	const ReadCase cases[] = {
	    {"2024-05-06T10:20:30+02:00", true, "2024-05-06 08:20:30.000"},
	    {"2024-05-06T10:20:30.500+02:00", true, "2024-05-06 08:20:30.500"},
	    {"2024-05-06T10:20:30-05:00", true, "2024-05-06 15:20:30.000"},
	    {"2024-05-06T10:20:30-05:30", true, "2024-05-06 15:50:30.000"},
	    {"2024-05-06T01:00:00+05:00", true, "2024-05-05 20:00:00.000"},
	    {"2024-05-06T10:20:30+00:00", true, "2024-05-06 10:20:30.000"},
	    {"2024-05-06T10:20:30", true, "2024-05-06 07:20:30.000"}, // local time
	    {"2024-05-06T10:20:30.250", true, "2024-05-06 07:20:30.250"},
	    {"2024-05-06 10:20:30", true, "2024-05-06 07:20:30.000"}, // a blank for the "T": local time
	    {"2024-05-06 10:20:30-05:00", true, "2024-05-06 15:20:30.000"},
	    {"2024-05-06T10:20:30Z+02:00", true, "2024-05-06 10:20:30.000"}, // "Z" wins
	    {"2024-05-06t10:20:30+02:00", true, "2024-05-06 08:20:30.000"},
	    {"2024-05-06t10:20:30.250-05:00", true, "2024-05-06 15:20:30.250"},
	    {"2024-05-06t10:20:30", true, "2024-05-06 07:20:30.000"}, // local time
	    {"2024-05-06T10:20:30z+02:00", true, "2024-05-06 10:20:30.000"},
	    {"2024-05-06T10:20:30+", false, nullptr},
	    {"12:30+02:00", true, "0000-00-00 12:30:00.000"}, // a time alone ignores zones
	    // Local time moved out of the four-digit years.
	    {"0000-01-01T02:59:59", true, nullptr},
	    {"0000-01-01T03:00:00", true, "0000-01-01 00:00:00.000"},
	};
	CheckReads(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(WestZoneText, LocalTimeMovedPastTheLastFourDigitYearIsNull)
{
	const ReadCase cases[] = {
	    {"9999-12-31T19:00:00", true, nullptr},
	    {"9999-12-31T18:59:59.999", true, "9999-12-31 23:59:59.999"},
	    {"9999-12-31t19:00:00", true, nullptr},
	};
	CheckReads(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(EastZoneText, BuildDateIsLocalTime)
{
	struct Case
	{
		const char* fDate;
		const char* fTime;
		const char* fFields; // null: the time is null
	};
	const Case cases[] = {
	    {"Feb 29 2024", "12:00:00", "2024-02-29 09:00:00.000"},
	    {"Mar  1 2024", "02:30:15", "2024-02-29 23:30:15.000"}, // the compiler pads the day
	    {"mar 1, 2024", "02:30:15", "2024-02-29 23:30:15.000"},
	    {"Feb 30 2024", "12:00:00", nullptr},
	    {"Foo 1 2024", "12:00:00", nullptr},
	    {"Feb 29 2024", "25:00:00", nullptr},
	};
	for (const Case& c : cases)
	{
		VTime time;
		time.FromCompilerDateTime(c.fDate, c.fTime);
		if (c.fFields == nullptr)
			EXPECT_TRUE(time.IsNull()) << c.fDate << " " << c.fTime;
		else
			EXPECT_EQ(Fields(time), c.fFields) << c.fDate << " " << c.fTime;
	}

	VTime time;
	time.FromCompilerDateTime(__DATE__, __TIME__);
	EXPECT_FALSE(time.IsNull());
	EXPECT_GE(time.GetLocalYear(), 2024);
}

// ---------------------------------------------------------------------------------------------
// Offsets in zones with daylight saving: a summer and a winter date in each zone, so that
// whichever half of the year today is in, a reading or writing by today's offset shows.

TEST(TimeTextZones, AnOffsetNamesOneInstantWhateverTheZoneAndTheSeason)
{
	// The instants `date -u -d` gives for each text.
	const ReadCase cases[] = {
	    {"2024-07-01T12:00:00+02:00", true, "2024-07-01 10:00:00.000"},
	    {"2024-12-17T12:00:00+01:00", true, "2024-12-17 11:00:00.000"},
	    {"2024-07-01T12:00:00-04:00", true, "2024-07-01 16:00:00.000"},
	    {"2024-01-15T08:30:00-05:00", true, "2024-01-15 13:30:00.000"},
	    {"2024-07-01T12:00:00+05:30", true, "2024-07-01 06:30:00.000"},
	    {"2024-12-31T23:30:00.250-05:00", true, "2025-01-01 04:30:00.250"},
	    // Fields that fall in an hour the local zone skips or repeats.
	    {"2024-03-31T02:30:00+02:00", true, "2024-03-31 00:30:00.000"},
	    {"2024-03-10T02:30:00-04:00", true, "2024-03-10 06:30:00.000"},
	    {"2024-10-27T02:30:00+02:00", true, "2024-10-27 00:30:00.000"},
	    {"2024-10-27T02:30:00+01:00", true, "2024-10-27 01:30:00.000"},
	};
	for (const char* zone : {timetest::kCentralEuropeZone, timetest::kUSEasternZone})
	{
		SCOPED_TRACE(zone);
		timetest::StFixedZone fixed(zone);
		CheckReads(cases, sizeof(cases) / sizeof(cases[0]));
	}
}

// A date written in the offset form of a zone, and the text expected.
struct OffsetFormCase
{
	const char* fZone;
	VTime fTime;
	uint32 fOptions;
	const char* fText;
};

TEST(TimeTextZones, OffsetFormWritesTheOffsetInForceAtTheDate)
{
	// The texts `TZ=Europe/Berlin date -d` and `TZ=America/New_York date -d` give.
	const OffsetFormCase cases[] = {
	    {timetest::kCentralEuropeZone, UTC(2024, 7, 1, 10), 0, "2024-07-01T12:00:00+02:00"},
	    {timetest::kCentralEuropeZone, UTC(2024, 1, 15, 10), 0, "2024-01-15T11:00:00+01:00"},
	    {timetest::kCentralEuropeZone, UTC(2024, 12, 31, 23, 30), 0, "2025-01-01T00:30:00+01:00"},
	    {timetest::kCentralEuropeZone, UTC(2024, 10, 27, 0, 30), 0, "2024-10-27T02:30:00+02:00"},
	    {timetest::kCentralEuropeZone, UTC(2024, 10, 27, 1, 30), 0, "2024-10-27T02:30:00+01:00"},
	    {timetest::kCentralEuropeZone, UTC(2024, 7, 1, 10), kXMLTimeOnlyTime, "12:00:00+02:00"},
	    {timetest::kCentralEuropeZone, UTC(2024, 1, 15, 10), kXMLTimeOnlyDate, "2024-01-15+01:00"},
	    {timetest::kUSEasternZone, UTC(2024, 7, 1, 10), 0, "2024-07-01T06:00:00-04:00"},
	    {timetest::kUSEasternZone, UTC(2024, 1, 15, 10), 0, "2024-01-15T05:00:00-05:00"},
	    {timetest::kUSEasternZone, UTC(2024, 12, 31, 23, 30), 0, "2024-12-31T18:30:00-05:00"},
	};
	for (const OffsetFormCase& c : cases)
	{
		timetest::StFixedZone fixed(c.fZone);
		EXPECT_EQ(Rfc3339(c.fTime, c.fOptions), c.fText) << c.fZone;
		if (c.fOptions == 0)
		{
			VTime back;
			EXPECT_TRUE(back.FromRfc3339String(VString(c.fText)));
			EXPECT_EQ(back, c.fTime) << c.fText;
		}
	}
}

// ---------------------------------------------------------------------------------------------
// The offset form in the zone database's zones, before their first standard time too. Local mean
// time is off UTC by seconds (Berlin +00:53:28, New York -04:56:02) that an RFC 3339 offset cannot
// carry: the written offset is cut to whole minutes and the written wall clock is the instant
// moved by that offset, so that the text names the instant itself.

// Zones whose early offsets hold seconds: Monrovia's stayed -00:44:30 until 1972, Kolkata's
// local mean time was +05:53:28.
const char* const kDatabaseZones[] = {"Europe/Berlin", "America/New_York", "Africa/Monrovia", "Asia/Kolkata"};

TEST(TimeTextZones, OffsetFormBeforeStandardTimeNamesTheInstant)
{
	// Each text reads back in python's datetime.fromisoformat as the instant it was written from.
	const OffsetFormCase cases[] = {
	    {"Europe/Berlin", UTC(1, 1, 1), 0, "0001-01-01T00:53:00+00:53"},
	    {"Europe/Berlin", UTC(1850, 6, 15, 12), 0, "1850-06-15T12:53:00+00:53"},
	    {"Europe/Berlin", UTC(1893, 3, 31, 23, 6, 31), 0, "1893-03-31T23:59:31+00:53"}, // the last LMT second
	    {"Europe/Berlin", UTC(1893, 3, 31, 23, 6, 32), 0, "1893-04-01T00:06:32+01:00"}, // the first CET one
	    {"Europe/Berlin", UTC(1850, 6, 15, 12), kXMLTimeOnlyTime, "12:53:00+00:53"},
	    {"Europe/Berlin", UTC(1850, 6, 15, 23, 10), kXMLTimeOnlyDate, "1850-06-16+00:53"},
	    {"Europe/Berlin", UTC(1850, 6, 15, 12), kXMLTimeZeroDate, "0000-00-00T12:53:00+00:53"},
	    {"America/New_York", UTC(1700, 7, 4, 12), 0, "1700-07-04T07:04:00-04:56"},
	    {"America/New_York", UTC(1883, 11, 18, 16, 59, 59), 0, "1883-11-18T12:03:59-04:56"},
	    {"America/New_York", UTC(1883, 11, 18, 17), 0, "1883-11-18T12:00:00-05:00"},
	    {"Africa/Monrovia", UTC(1900, 1, 1), 0, "1899-12-31T23:17:00-00:43"},
	    {"Africa/Monrovia", UTC(1971, 6, 1, 12), 0, "1971-06-01T11:16:00-00:44"},
	    {"Africa/Monrovia", UTC(1972, 6, 1, 12), 0, "1972-06-01T12:00:00+00:00"},
	    {"Asia/Kolkata", UTC(1800, 1, 1), 0, "1800-01-01T05:53:00+05:53"},
	    // A local date outside the four-digit years is written at offset 0, the text its reader
	    // takes for the instant.
	    {"Europe/Berlin", UTC(9999, 12, 31, 23, 30), 0, "9999-12-31T23:30:00+00:00"},
	    {"Europe/Berlin", UTC(9999, 12, 31, 22, 30), 0, "9999-12-31T23:30:00+01:00"},
	    {"America/New_York", UTC(0, 1, 1, 1), 0, "0000-01-01T01:00:00+00:00"},
	    {"America/New_York", UTC(0, 1, 1, 6), 0, "0000-01-01T01:04:00-04:56"},
	};
	for (const OffsetFormCase& c : cases)
	{
		timetest::StFixedZone fixed(c.fZone);
		EXPECT_EQ(Rfc3339(c.fTime, c.fOptions), c.fText) << c.fZone << " " << Fields(c.fTime);
	}
}

TEST(TimeTextZones, OffsetFormReadsBackAsTheInstantInEveryEra)
{
	// Instants spread over the years 1 to 2200 by a fixed sequence, and a second-by-second walk
	// across each zone's first switch to standard time.
	std::vector<VTime> instants;
	uint64 state = 0x9E3779B97F4A7C15ull;
	const int64 first = UTC(1, 1, 1).GetMilliseconds();
	const int64 last = UTC(2200, 1, 1).GetMilliseconds();
	for (int32 i = 0; i < 3000; ++i)
	{
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		VTime time;
		time.FromMilliseconds(first + int64((state >> 11) % uint64(last - first)) / 1000 * 1000);
		instants.push_back(time);
	}
	const VTime switches[] = {UTC(1893, 3, 31, 23, 6, 32), UTC(1883, 11, 18, 17), UTC(1882, 1, 1, 0, 43, 8),
	                          UTC(1919, 3, 1, 0, 43, 8), UTC(1972, 1, 7), UTC(1854, 6, 27, 18, 6, 32)};
	for (const VTime& at : switches)
	{
		for (int32 second = -90; second <= 90; ++second)
		{
			VTime time = at;
			time.AddSeconds(second);
			instants.push_back(time);
		}
	}
	instants.push_back(UTC(0, 1, 1, 1));
	instants.push_back(UTC(9999, 12, 31, 23, 59, 59));

	for (const char* zone : kDatabaseZones)
	{
		SCOPED_TRACE(zone);
		timetest::StFixedZone fixed(zone);
		int32 failures = 0;
		for (const VTime& time : instants)
		{
			VString text;
			time.GetRfc3339String(text, 0);
			VTime back;
			EXPECT_TRUE(back.FromRfc3339String(text)) << Text(text);
			if (back != time && ++failures <= 5)
				ADD_FAILURE() << Fields(time) << " written " << Text(text) << " read as " << Fields(back);
		}
		EXPECT_EQ(failures, 0);
	}
}

// ---------------------------------------------------------------------------------------------
// Every writer of a date, in UTC and in the local zone, near the ends of the years a time holds:
// its text reads back as the time it was written from, or it is the text of no time. Berlin's
// local form of 9999-12-31T23:30Z was "10000-01-01T00:30:00", read as the zero date at 02:46:00.

namespace
{

// The time with its milliseconds dropped, as the forms without them read back.
VTime WholeSeconds(const VTime& inTime)
{
	int16 y, mo, d, h, mi, s, ms;
	inTime.GetUTCTime(y, mo, d, h, mi, s, ms);
	return UTC(y, mo, d, h, mi, s);
}

const char* const kNoTime = "0000-00-00T00:00:00Z";

std::string NoTimeRfc822()
{
	VString text;
	NullTime().GetRfc822String(text);
	return Text(text);
}

// The writers a check covers: the RFC 3339 forms with a date by their options, the JSON text
// (its date alone too), the XML text and RFC 822.
enum class Writer
{
	Rfc3339,
	JSON,
	XML,
	Rfc822
};

struct WrittenForm
{
	Writer fWriter;
	uint32 fOptions;
};

const WrittenForm kDateForms[] = {
    {Writer::Rfc3339, kXMLTimeUTC},
    {Writer::Rfc3339, kXMLTimeUTC | kXMLTimeNoMilliseconds},
    {Writer::Rfc3339, kXMLTimeUTC | kXMLTimeOnlyDate},
    {Writer::Rfc3339, kXMLTimeLocal},
    {Writer::Rfc3339, kXMLTimeLocal | kXMLTimeNoMilliseconds},
    {Writer::Rfc3339, kXMLTimeLocal | kXMLTimeOnlyDate},
    {Writer::Rfc3339, 0}, // with an offset
    {Writer::JSON, 0},
    {Writer::JSON, kJSONStringifyDateOnly},
    {Writer::XML, kXMLTimeUTC},
    {Writer::Rfc822, 0},
};

// Writes the time in the form; tells whether the text is the form's text of no time, and what
// the text reads back as: the time itself for the forms with a time of day, the day (at 00:00 UTC)
// for the date alone.
struct Written
{
	std::string fText;
	bool fNoTime = false;
	VTime fBack;
	VTime fExpected;
};

Written Write(const VTime& inTime, const WrittenForm& inForm)
{
	Written out;
	VString text;
	switch (inForm.fWriter)
	{
	case Writer::Rfc3339:
		inTime.GetRfc3339String(text, inForm.fOptions);
		out.fNoTime = Text(text) == kNoTime;
		out.fBack.FromRfc3339String(text);
		break;
	case Writer::JSON:
		EXPECT_EQ(inTime.GetJSONString(text, inForm.fOptions), VE_OK);
		out.fNoTime = Text(text) == kNoTime;
		EXPECT_EQ(out.fBack.FromJSONString(text), VE_OK);
		break;
	case Writer::XML:
		inTime.GetXMLString(text, inForm.fOptions);
		out.fNoTime = Text(text) == kNoTime;
		out.fBack.FromXMLString(text);
		break;
	case Writer::Rfc822:
		inTime.GetRfc822String(text);
		out.fNoTime = Text(text) == NoTimeRfc822();
		out.fBack.FromRfc822String(text);
		break;
	}
	out.fText = Text(text);

	int16 y, mo, d, h, mi, s, ms;
	const bool local = inForm.fWriter == Writer::Rfc3339 && (inForm.fOptions & kXMLTimeLocal) != 0;
	if (local)
		inTime.GetLocalTime(y, mo, d, h, mi, s, ms);
	else
		inTime.GetUTCTime(y, mo, d, h, mi, s, ms);
	const bool dateAlone = (inForm.fWriter == Writer::Rfc3339 && (inForm.fOptions & kXMLTimeOnlyDate) != 0) ||
	                       (inForm.fWriter == Writer::JSON && (inForm.fOptions & kJSONStringifyDateOnly) != 0 &&
	                        h == 0 && mi == 0 && s == 0 && ms == 0);
	const bool wholeSeconds = inForm.fWriter == Writer::Rfc822 || (inForm.fOptions & kXMLTimeNoMilliseconds) != 0 ||
	                          (inForm.fWriter == Writer::Rfc3339 && (inForm.fOptions & (kXMLTimeUTC | kXMLTimeLocal)) == 0);
	out.fExpected = dateAlone ? UTC(y, mo, d) : wholeSeconds ? WholeSeconds(inTime) : inTime;
	return out;
}

// Every form of the time reads back as the time or is no time; with inSpelled, none is no time.
void CheckEveryWriter(const VTime& inTime, bool inSpelled)
{
	SCOPED_TRACE(Fields(inTime));
	for (const WrittenForm& form : kDateForms)
	{
		const Written written = Write(inTime, form);
		const std::string trace = "writer " + std::to_string(int(form.fWriter)) + " options " +
		                          std::to_string(form.fOptions) + " wrote " + written.fText;
		if (written.fNoTime)
			EXPECT_FALSE(inSpelled) << trace;
		else
			EXPECT_EQ(Fields(written.fBack), Fields(written.fExpected)) << trace;
	}
}

} // namespace

TEST(TimeTextZones, EveryWriterReadsBackOrWritesNoTimeInBerlin)
{
	test::StTimeZone zone("Europe/Berlin");
	struct Case
	{
		VTime fTime;
		bool fSpelled; // every form is written
	};
	const Case cases[] = {
	    {UTC(2024, 7, 1, 12, 0, 0, 250), true},
	    {UTC(9999, 12, 31, 22, 59, 59, 999), true},
	    {UTC(9999, 12, 31, 23), false},
	    {UTC(9999, 12, 31, 23, 30), false},
	    {UTC(9999, 12, 31, 23, 59, 59, 999), false},
	    {UTC(10000, 1, 1, 0, 30), false},
	    {UTC(32767, 12, 31, 23, 59, 59, 999), false},
	    {UTC(0, 1, 1), true},
	    {UTC(0, 1, 1, 0, 30, 0, 1), true},
	    {UTC(0, 1, 1, 1), true},
	    // Local midnight of year 0, whose local fields the reader takes as they stand.
	    {UTC(0, 1, 1, 23, 10), false},
	    {UTC(0, 12, 31, 23, 10), false},
	    {UTC(1, 1, 1, 0, 10), true},
	};
	for (const Case& c : cases)
		CheckEveryWriter(c.fTime, c.fSpelled);

	// The case as it was met, and where the other forms still spell the instant.
	EXPECT_EQ(Rfc3339(UTC(9999, 12, 31, 23, 30), kXMLTimeLocal | kXMLTimeNoMilliseconds), kNoTime);
	EXPECT_EQ(Rfc3339(UTC(9999, 12, 31, 23, 30), kXMLTimeUTC), "9999-12-31T23:30:00.000Z");
	EXPECT_EQ(Rfc3339(UTC(9999, 12, 31, 23, 30), 0), "9999-12-31T23:30:00+00:00");
	EXPECT_EQ(Rfc3339(UTC(9999, 12, 31, 23, 30), kXMLTimeLocal | kXMLTimeOnlyTime), "00:30:00");
	EXPECT_EQ(Rfc3339(UTC(10000, 1, 1, 0, 30), kXMLTimeUTC | kXMLTimeZeroDate), "0000-00-00T00:30:00.000Z");
	VString rfc822;
	UTC(10000, 1, 1, 0, 30).GetRfc822String(rfc822);
	EXPECT_EQ(Text(rfc822), ", 00  0000 00:00:00 GMT");
}

TEST(TimeTextZones, EveryWriterReadsBackOrWritesNoTimeInNewYork)
{
	test::StTimeZone zone("America/New_York");
	// New York's local mean time is 4:56:02 behind UTC: 0000-01-01T04:56:02Z is its first local
	// instant of year 0 (local midnight, which the reader takes unconverted).
	struct Case
	{
		VTime fTime;
		bool fSpelled;
	};
	const Case cases[] = {
	    {UTC(0, 1, 1), true},
	    {UTC(0, 1, 1, 1), false},
	    {UTC(0, 1, 1, 4, 56, 1, 999), false},
	    {UTC(0, 1, 1, 4, 56, 2), false},
	    {UTC(0, 1, 1, 5, 56, 2), true},
	    {UTC(0, 1, 2, 12), true},
	    {UTC(9999, 12, 31, 23, 59, 59, 999), true},
	    {UTC(10000, 1, 1, 3), false}, // local 9999-12-31T22:00, an instant past 9999
	};
	for (const Case& c : cases)
		CheckEveryWriter(c.fTime, c.fSpelled);
}
