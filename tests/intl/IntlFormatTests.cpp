/*
 * Checks how locale managers turn times, durations and names into text, and how they find words
 * and direction runs in text. The first group goes from scanning locale patterns for separators
 * and field order, through the styled formatters, to the formatter driven by field letters.
 * Expected texts are spelled out or built from the fields a time reports; regular expressions
 * stand in where only part of a text is pinned. Output strings and lists often start with leftover
 * content, so a call that fails to replace it is noticed. Word and match positions count from 1,
 * while direction runs start at 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../support/PosixRegex.h"
#include "../support/TimeZone.h"
#include "IntlTestSupport.h"
#include "VDuration.h"
#include "VIntlMgr.h"
#include "VString.h"
#include "VSystem.h"
#include "VTime.h"
#include "VValue.h"
#include "XMacIntlMgr.h"

using namespace plim;
using plim::test::IntlMgrHolder;
using plim::test::ToUTF8;

namespace {

// Takes UTC fields and sets the milliseconds to 0. The formatters called with their UTC flag true
// must show these same fields, whatever the zone of the machine.
VTime Time(int y, int mo, int d, int h, int mi, int s)
{
	VTime t;
	t.FromUTCTime(int16(y), int16(mo), int16(d), int16(h), int16(mi), int16(s), 0);
	return t;
}

// Searches for the expression anywhere in the UTF-8 form of the text; a test that means the whole
// text has to write ^ and $ itself.
bool Matches(const VString& inText, const char* inRegex)
{
	return plim::test::RegexSearch(ToUTF8(inText), inRegex);
}

}  // namespace

TEST(IntlLocale, PatternScanningGivesSeparatorsAndOrder)
{
	struct DateCase
	{
		const char* pattern;
		const char* separator;
		// As the rows show, 0 is month-day-year, 1 day-month-year, 2 year-month-day and 3
		// month-year-day. A pattern with a year alone gives 0.
		int order;
	} dates[] = {
		{"dd.MM.yy", ".", 1}, {"M/d/yy", "/", 0}, {"y/MM/dd", "/", 2}, {"y-MM-dd", "-", 2},
		{"'Le' d MMM y", " ", 1}, {"MM'x'yy/dd", "/", 3}, {"d'.'M'.'y", "", 1}, {"yy", "", 0},
	};
	for (const DateCase& c : dates)
	{
		// The "?" has to go even when no separator is found. Quoted text does not count:
		// "MM'x'yy/dd" skips the x and gives "/", and "d'.'M'.'y" gives an empty separator.
		VString sep("?");
		int32 order = -1;
		VIntlMgr::ScanDatePattern(VString(c.pattern), sep, order);
		EXPECT_EQ(ToUTF8(sep), c.separator) << c.pattern;
		EXPECT_EQ(order, c.order) << c.pattern;
	}
	struct TimeCase
	{
		const char* pattern;
		const char* separator;
		// Only an unquoted a marks a 12-hour clock; in "'a'HH.mm" it is literal text.
		bool ampm;
	} times[] = {
		{"h:mm a", ":", true}, {"HH:mm", ":", false}, {"HH 'h' mm", " ", false}, {"'a'HH.mm", ".", false},
	};
	for (const TimeCase& c : times)
	{
		VString sep;
		// Starts as the opposite of the expected value, so the scan must write the flag in both
		// cases.
		bool ampm = !c.ampm;
		VIntlMgr::ScanTimePattern(VString(c.pattern), ampm, sep);
		EXPECT_EQ(ToUTF8(sep), c.separator) << c.pattern;
		EXPECT_EQ(ampm, c.ampm) << c.pattern;
	}
}

TEST(IntlLocale, ManagerLocaleFieldsAreFilled)
{
	IntlMgrHolder mgr(1033);
	EXPECT_FALSE(mgr->GetDecimalSeparator().IsEmpty());
	EXPECT_FALSE(mgr->GetThousandSeparator().IsEmpty());
	EXPECT_FALSE(mgr->GetCurrency().IsEmpty());
	EXPECT_NE(ToUTF8(mgr->GetCurrency()), "\xC2\xA4");	 // never the generic currency sign
	EXPECT_FALSE(mgr->GetAMString().IsEmpty());
	EXPECT_FALSE(mgr->GetTimeSeparator().IsEmpty());
	// Three fields can be ordered in six ways, hence the range 0 to 5.
	EXPECT_GE(mgr->GetDateOrder(), 0);
	EXPECT_LE(mgr->GetDateOrder(), 5);
	for (EOSFormats f : {eOS_SHORT_FORMAT, eOS_MEDIUM_FORMAT, eOS_LONG_FORMAT})
	{
		EXPECT_TRUE(Matches(mgr->GetDatePattern(f), "y")) << ToUTF8(mgr->GetDatePattern(f));
		EXPECT_TRUE(Matches(mgr->GetTimePattern(f), "mm")) << ToUTF8(mgr->GetTimePattern(f));
	}
	EXPECT_TRUE(Matches(mgr->GetFullDatePattern(), "EEEE"));
	// The fields agree with the short patterns they were read from.
	VString sep;
	// -1 is no valid order, so a scan that left it alone could not pass the check below.
	int32 order = -1;
	VIntlMgr::ScanDatePattern(mgr->GetDatePattern(eOS_SHORT_FORMAT), sep, order);
	EXPECT_TRUE(sep.EqualToStringRaw(mgr->GetDateSeparator()));
	EXPECT_EQ(order, mgr->GetDateOrder());
}

TEST(IntlLocale, FormatsDatesAndTimesByStyle)
{
	// The codes select British English (2057) and French (1036); both show a 24-hour clock in the
	// tests below.
	IntlMgrHolder uk(2057);
	IntlMgrHolder fr(1036);
	VTime t = Time(2024, 3, 5, 14, 7, 9);
	VString s;
	uk->FormatDate(t, s, eOS_SHORT_FORMAT, true);
	// The year may have two or four digits here; day, month and their order are fixed.
	EXPECT_TRUE(Matches(s, "^05/03/(20)?24$")) << ToUTF8(s);
	fr->FormatDate(t, s, eOS_MEDIUM_FORMAT, true);
	EXPECT_TRUE(Matches(s, "5 mars 2024")) << ToUTF8(s);
	fr->FormatDate(t, s, eOS_LONG_FORMAT, true);	// the full style: with the weekday
	EXPECT_TRUE(Matches(s, "mardi.*5 mars 2024")) << ToUTF8(s);
	fr->FormatTime(t, s, eOS_SHORT_FORMAT, true);
	EXPECT_TRUE(Matches(s, "^14:07$")) << ToUTF8(s);
	fr->FormatTime(t, s, eOS_MEDIUM_FORMAT, true);
	EXPECT_TRUE(Matches(s, "^14:07:09$")) << ToUTF8(s);
	uk->FormatTime(t, s, eOS_LONG_FORMAT, true);
	EXPECT_TRUE(Matches(s, "14:07:09.*(GMT|UTC)")) << ToUTF8(s);

	// An unknown date style leaves the text; an unknown time style gives no text.
	s.FromCString("kept");
	// 3 is none of the three styles used in these tests.
	fr->FormatDate(t, s, EOSFormats(3), true);
	EXPECT_EQ(ToUTF8(s), "kept");
	fr->FormatTime(t, s, EOSFormats(3), true);
	EXPECT_TRUE(s.IsEmpty());
	VTime null;
	null.SetNull(true);
	s.FromCString("old");
	// A null time empties the text, while the unknown date style above left it alone.
	fr->FormatDate(null, s, eOS_SHORT_FORMAT, true);
	EXPECT_TRUE(s.IsEmpty());

	// Local time: the hour is the one the TZ database gives (ICU's default zone, read once
	// per process, so it is compared with the C library's view of the same zone).
	std::time_t utc = 1709647629;	// 2024-03-05 14:07:09 UTC
	std::tm local{};
	::localtime_r(&utc, &local);
	fr->FormatTime(t, s, eOS_MEDIUM_FORMAT, false);
	char expected[64];
	// Only hour and minute come from the C library. The seconds can be fixed as 09 because current
	// zone offsets are whole minutes.
	std::snprintf(expected, sizeof(expected), "%02d:%02d:09", local.tm_hour, local.tm_min);
	EXPECT_EQ(ToUTF8(s), expected);
}

TEST(IntlLocale, StyledDatesShowTheDayTheTimeHoldsBeforeAndAfter1582)
{
	// The times are proleptic Gregorian: a styled formatter shows the very fields the time
	// holds, on either side of the Julian calendar's end (1582-10-15), and the year 0 as 0.
	static const char* const kMonths[] = {"January", "February", "March",	  "April",	 "May",		 "June",
										  "July",	 "August",	 "September", "October", "November", "December"};
	// Starts with Sunday, as the array is indexed directly with GetWeekDay().
	static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
	IntlMgrHolder us(1033);
	IntlMgrHolder fr(1036);
	struct Case
	{
		// The rows close in on 1582-10-15 from both sides. A calendar that switches from Julian to
		// Gregorian there has no 5 to 14 October 1582, so 10 and 14 October would come out as
		// other days.
		int year, month, day;
	} cases[] = {
		{0, 6, 15},	   {1, 1, 1},	   {1000, 6, 15},  {1500, 2, 28}, {1582, 10, 4}, {1582, 10, 10}, {1582, 10, 14},
		{1582, 10, 15}, {1600, 2, 29}, {1700, 3, 1},  {1899, 12, 31}, {2024, 3, 5},
	};
	for (const Case& c : cases)
	{
		VTime t = Time(c.year, c.month, c.day, 14, 7, 9);
		int16 year, month, day, hour, minute, second, millisecond;
		// The expected text is built from the fields read back from the time, not from the row, so
		// the test compares the formatter with what the time holds.
		t.GetUTCTime(year, month, day, hour, minute, second, millisecond);
		ASSERT_FALSE(t.IsNull()) << c.year << "-" << c.month << "-" << c.day;
		const std::string name = kMonths[month - 1];
		const std::string date = std::to_string(day) + ", " + std::to_string(year);
		VString s;
		us->FormatDate(t, s, eOS_MEDIUM_FORMAT, true);
		// The short month name is the first three letters of the full one: "Oct 10, 1582" for
		// 1582-10-10.
		EXPECT_EQ(ToUTF8(s), name.substr(0, 3) + " " + date);
		us->FormatDate(t, s, eOS_LONG_FORMAT, true);
		// For 2024-03-05 this gives "Tuesday, March 5, 2024".
		EXPECT_EQ(ToUTF8(s), std::string(kDays[t.GetWeekDay()]) + ", " + name + " " + date);
		fr->FormatTime(t, s, eOS_MEDIUM_FORMAT, true);
		EXPECT_EQ(ToUTF8(s), "14:07:09") << year;
	}
}

TEST(IntlLocale, ThaiDatesShowTheDayTheTimeHoldsInTheBuddhistEra)
{
	// The Buddhist calendar of a Thai locale is the Gregorian one with years counted 543 more:
	// every styled form and the template form show the proleptic Gregorian day the time holds,
	// before the Julian calendar's end (1582-10-15) as after it, as the pattern formatter does.
	static const char* const kMonths[] = {"มกราคม",  "กุมภาพันธ์", "มีนาคม", "เมษายน", "พฤษภาคม",  "มิถุนายน",
	                                      "กรกฎาคม", "สิงหาคม",  "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม"};
	// The Thai short forms are no prefixes of the full names, so they need a table of their own,
	// unlike the English ones.
	static const char* const kShortMonths[] = {"ม.ค.", "ก.พ.", "มี.ค.", "เม.ย.", "พ.ค.",  "มิ.ย.",
	                                           "ก.ค.", "ส.ค.", "ก.ย.",  "ต.ค.",  "พ.ย.", "ธ.ค."};
	static const char* const kDays[] = {"อาทิตย์", "จันทร์", "อังคาร", "พุธ", "พฤหัสบดี", "ศุกร์", "เสาร์"};
	IntlMgrHolder thai(1054);
	struct Case
	{
		int year, month, day;
	} cases[] = {
		{0, 6, 15},	   {1, 1, 1},		{1000, 6, 15},	{1500, 2, 28},	{1582, 10, 4}, {1582, 10, 13},
		{1582, 10, 14}, {1582, 10, 15}, {1600, 2, 29}, {1899, 12, 31}, {2024, 3, 5},  {9999, 12, 31},
	};
	for (const Case& c : cases)
	{
		VTime t = Time(c.year, c.month, c.day, 14, 7, 9);
		int16 year, month, day, hour, minute, second, millisecond;
		t.GetUTCTime(year, month, day, hour, minute, second, millisecond);
		ASSERT_FALSE(t.IsNull()) << c.year << "-" << c.month << "-" << c.day;
		// 2024 becomes 2567, the year 0 becomes 543 and 9999 becomes 10542, a year of five digits.
		const std::string buddhist = std::to_string(year + 543);
		const std::string dayText = std::to_string(day);
		const std::string name = kMonths[month - 1];
		VString s;
		thai->FormatDate(t, s, eOS_SHORT_FORMAT, true);
		// The short style shows only the last two digits of the Buddhist year: 67 for 2567 and 42
		// for 10542.
		EXPECT_EQ(ToUTF8(s), dayText + "/" + std::to_string(month) + "/" + buddhist.substr(buddhist.size() - 2))
			<< year;
		thai->FormatDate(t, s, eOS_MEDIUM_FORMAT, true);
		EXPECT_EQ(ToUTF8(s), dayText + " " + kShortMonths[month - 1] + " " + buddhist);
		thai->FormatDate(t, s, eOS_LONG_FORMAT, true);
		// The long style wraps the weekday in fixed words and puts the era before the year; the
		// medium style above names no era.
		EXPECT_EQ(ToUTF8(s), std::string("วัน") + kDays[t.GetWeekDay()] + "ที่ " + dayText + " " + name + " พ.ศ. " + buddhist);
		// Calls the implementation object directly. The template names the wanted fields only;
		// their order in the result is that of the locale, with the day first.
		thai->GetImpl().FormatVTimeWithTemplate(XMacIntlMgr::IntlTimeOf(t), s, VString("yMMMMd"), true);
		EXPECT_EQ(ToUTF8(s), dayText + " " + name + " " + buddhist) << year;
		// The pattern formatter keeps the Gregorian year: the same day reads 2024 here and 2567 in
		// the styled forms.
		thai->FormatDateTimeWithPattern(t, VString("d MMMM y"), true, nullptr, s);
		EXPECT_EQ(ToUTF8(s), dayText + " " + name + " " + std::to_string(year));
		thai->FormatTime(t, s, eOS_MEDIUM_FORMAT, true);
		EXPECT_EQ(ToUTF8(s), "14:07:09") << year;
	}
}

TEST(IntlLocale, LocalesOfOtherCalendarsShowTheDayOfTheSameInstant)
{
	// Arabic of Saudi Arabia keeps the Umm al-Qura Hijri calendar and Persian the Solar Hijri
	// one: 2024-03-05 is 24 Sha'ban 1445 and 15 Esfand 1402. Their days follow the instant
	// day by day across 1582-10-15 (11 days from 1582-10-04, 2 from 1582-10-13), while the
	// pattern formatter writes the time's Gregorian fields with the Gregorian month names.
	IntlMgrHolder arabic(1025);
	IntlMgrHolder persian(1065);
	VString s;
	arabic->FormatDate(Time(2024, 3, 5, 14, 7, 9), s, eOS_MEDIUM_FORMAT, true);
	EXPECT_EQ(ToUTF8(s), "٢٤ شعبان ١٤٤٥ هـ");
	persian->FormatDate(Time(2024, 3, 5, 14, 7, 9), s, eOS_MEDIUM_FORMAT, true);
	EXPECT_EQ(ToUTF8(s), "۱۵ اسفند ۱۴۰۲");

	// The day of the month of a medium text, the first number in it (Arabic-Indic digits).
	auto dayOf = [](VIntlMgr* inManager, const VTime& inTime)
	{
		VString text;
		inManager->FormatDate(inTime, text, eOS_MEDIUM_FORMAT, true);
		int value = 0;
		bool seen = false;
		// GetUniChar counts from 1, so the loop includes GetLength().
		for (int32 i = 1; i <= text.GetLength(); ++i)
		{
			// Two digit ranges are needed: U+0660 to U+0669 for the Arabic text and U+06F0 to
			// U+06F9 for the Persian one. Other units give -1.
			const UniChar unit = text.GetUniChar(i);
			const int digit = unit >= 0x0660 && unit <= 0x0669   ? unit - 0x0660
			                  : unit >= 0x06F0 && unit <= 0x06F9 ? unit - 0x06F0
			                                                     : -1;
			// Ends at the first unit after the number, or the digits of the year would be added to
			// the day. For "٢٤ شعبان ١٤٤٥" the value goes from 2 to 24 and the space stops it.
			if (digit < 0 && seen)
				break;
			if (digit >= 0)
			{
				value = value * 10 + digit;
				seen = true;
			}
		}
		return value;
	};
	for (VIntlMgr* manager : {arabic.Get(), persian.Get()})
	{
		const int before = dayOf(manager, Time(1582, 10, 4, 12, 0, 0));
		// dayOf returns 0 when the text holds no digit of either range; the differences below
		// would mean nothing then.
		ASSERT_GT(before, 0);
		// Adding days to the number works only while the dates stay within one month of the
		// calendar in question. Other dates must be chosen with that in mind for both calendars.
		EXPECT_EQ(dayOf(manager, Time(1582, 10, 13, 12, 0, 0)), before + 9);
		EXPECT_EQ(dayOf(manager, Time(1582, 10, 14, 12, 0, 0)), before + 10);
		EXPECT_EQ(dayOf(manager, Time(1582, 10, 15, 12, 0, 0)), before + 11);
	}

	arabic->FormatDateTimeWithPattern(Time(2024, 3, 5, 14, 7, 9), VString("d MMMM y"), true, nullptr, s);
	EXPECT_EQ(ToUTF8(s), "5 مارس 2024");
	persian->FormatDateTimeWithPattern(Time(1582, 10, 13, 14, 7, 9), VString("d MMMM y"), true, nullptr, s);
	EXPECT_EQ(ToUTF8(s), "13 اکتبر 1582");
	// Month names are those of the Gregorian calendar too: 12 gives December, not the twelfth
	// Hijri month.
	arabic->GetMonthName(12, false, s);
	EXPECT_EQ(ToUTF8(s), "ديسمبر");
}

TEST(IntlLocale, FormatDurationKeepsDaysAndIgnoresTimeZone)
{
	IntlMgrHolder fr(1036);
	IntlMgrHolder us(1033);
	// 26 hours, 3 minutes and 4 seconds are 93784 seconds, so the value is 93784500 milliseconds.
	// The last 500 do not show in any style.
	const int64 oneDayTwoHours = ((24 + 2) * 3600 + 3 * 60 + 4) * 1000LL + 500;
	VString s;
	fr->FormatDuration(VDuration(oneDayTwoHours), s, eOS_MEDIUM_FORMAT);
	EXPECT_EQ(ToUTF8(s), "26:03:04");
	fr->FormatDuration(VDuration(oneDayTwoHours), s, eOS_SHORT_FORMAT);
	// The short style drops the seconds without rounding and still counts 26 hours instead of
	// starting again after a day.
	EXPECT_EQ(ToUTF8(s), "26:03");
	// A 12-hour locale shows the hours counted, with no AM/PM marker and no zone.
	us->FormatDuration(VDuration(oneDayTwoHours), s, eOS_MEDIUM_FORMAT);
	EXPECT_EQ(ToUTF8(s), "26:03:04");
	us->FormatDuration(VDuration(5 * 60 * 1000), s, eOS_LONG_FORMAT);
	// The hour has one digit in the US locale and two in the French one below, following each
	// locale's own time pattern.
	EXPECT_EQ(ToUTF8(s), "0:05:00");
	fr->FormatDuration(VDuration(-90 * 1000), s, eOS_MEDIUM_FORMAT);
	// One sign stands in front of the whole text; the fields are those of the absolute value, 1
	// minute 30 seconds.
	EXPECT_EQ(ToUTF8(s), "-00:01:30");
	fr->FormatDuration(VDuration(1000), s, EOSFormats(3));
	EXPECT_TRUE(s.IsEmpty());
	VDuration null;
	null.SetNull(true);
	s.FromCString("old");
	fr->FormatDuration(null, s, eOS_MEDIUM_FORMAT);
	EXPECT_TRUE(s.IsEmpty());
}

TEST(IntlLocale, MonthAndWeekdayNames)
{
	IntlMgrHolder fr(1036);
	VString s;
	// Months are numbered from 1 but weekdays from 0, which is Sunday. The first number past
	// either range, 13 or 7, empties the text.
	fr->GetMonthName(3, false, s);
	EXPECT_EQ(ToUTF8(s), "mars");
	fr->GetMonthName(12, true, s);
	EXPECT_TRUE(Matches(s, "^déc")) << ToUTF8(s);
	fr->GetWeekDayName(0, false, s);
	EXPECT_EQ(ToUTF8(s), "dimanche");
	fr->GetWeekDayName(6, false, s);
	EXPECT_EQ(ToUTF8(s), "samedi");
	fr->GetMonthName(13, false, s);
	EXPECT_TRUE(s.IsEmpty());
	s.FromCString("x");
	fr->GetWeekDayName(7, false, s);
	EXPECT_TRUE(s.IsEmpty());
}

TEST(IntlLocale, FormatsByFieldLetters)
{
	IntlMgrHolder en(2057);
	VString march("Mars!");
	struct Case
	{
		VTime time;
		const char* pattern;
		// Replaces the month name for MMM but leaves the number of MM and the single letter of
		// MMMMM as they are. Null means the locale's own name.
		const VString* month;
		// Some results differ from the usual reading of such patterns. "yy" gives the full year,
		// "ddd" reads as dd and d and gives 05 and 5, and quotes are copied while the h between
		// them is still a field. In "zzz Q S xb" the z, Q and S write nothing, which leaves three
		// spaces, and x and b are copied.
		const char* expected;
	} cases[] = {
		{Time(2024, 3, 5, 9, 4, 2), "dd/MM/yyyy", nullptr, "05/03/2024"},
		{Time(2024, 3, 5, 9, 4, 2), "yy", nullptr, "2024"},
		{Time(2024, 3, 5, 9, 4, 2), "y M d", nullptr, "2024 3 5"},
		{Time(2024, 3, 5, 9, 4, 2), "MMM MMMM MMMMM", nullptr, "Mar March M"},
		{Time(2024, 3, 5, 9, 4, 2), "MMM|MMMMM", &march, "Mars!|M"},
		{Time(2024, 3, 5, 9, 4, 2), "MM", &march, "03"},
		{Time(2024, 3, 5, 9, 4, 2), "EEE EEEE EEEEE EEEEEE", nullptr, "Tue Tuesday T Tu"},
		{Time(2024, 3, 5, 12, 30, 0), "'h' a", nullptr, "'12' PM"},
		{Time(2024, 3, 5, 0, 5, 7), "H k K h m:ss a", nullptr, "0 24 0 12 5:07 AM"},
		{Time(2024, 3, 5, 23, 5, 7), "HH kk KK hh", nullptr, "23 23 11 11"},
		{Time(2024, 3, 5, 9, 4, 2), "D DDD", nullptr, "65 065"},
		{Time(1970, 1, 1, 0, 0, 0), "g", nullptr, "2440587"},
		{Time(2024, 3, 5, 9, 4, 2), "G GGGG GGGGG", nullptr, "AD Anno Domini A"},
		{Time(2024, 3, 5, 9, 4, 2), "ddd", nullptr, "055"},
		{Time(2024, 3, 5, 9, 4, 2), "zzz Q S xb", nullptr, "   xb"},
		{Time(2024, 3, 5, 9, 4, 2), "yyyyyy", nullptr, "002024"},
	};
	// Midnight shows the four hour letters apart: H gives 0, k 24, K 0 and h 12. The day of the
	// year for 2024-03-05 is 31 + 29 + 5 = 65. The Julian date of 1970-01-01 at 0:00 UTC is
	// 2440587.5, and g writes its whole part.
	for (const Case& c : cases)
	{
		// The result must replace this text, not follow it.
		VString s("previous");
		en->FormatDateTimeWithPattern(c.time, VString(c.pattern), true, c.month, s);
		EXPECT_EQ(ToUTF8(s), c.expected) << c.pattern;
	}
	// In local time the fields follow the zone: Paris is an hour east of UTC in March.
	// Paris: one hour east of UTC in early March.
	plim::test::StTimeZone paris("Europe/Paris");
	VString s;
	en->FormatDateTimeWithPattern(Time(2024, 3, 5, 14, 7, 9), VString("yyyy-MM-dd HH:mm"), false, nullptr, s);
	EXPECT_EQ(ToUTF8(s), "2024-03-05 15:07");
	// The hour added for the zone passes midnight, so the date must move to the 6th as well; the
	// shift applies to all fields together.
	en->FormatDateTimeWithPattern(Time(2024, 3, 5, 23, 30, 0), VString("yyyy-MM-dd HH:mm"), false, nullptr, s);
	EXPECT_EQ(ToUTF8(s), "2024-03-06 00:30");
}

TEST(IntlWords, WordBoundaries)
{
	IntlMgrHolder mgr(1033);
	// The entry {9, 9} must be gone afterwards: the call replaces the list and does not append to
	// it.
	std::vector<std::pair<int, int>> words{{9, 9}};
	EXPECT_TRUE(mgr->GetWordBoundariesWithOptions(VString("ab, cd1 e"), words, 1));
	// Pairs of start and length. In "ab, cd1 e" the words start at 1, 5 and 9; the digit belongs
	// to its word, the comma and the spaces to none.
	std::vector<std::pair<int, int>> expected{{1, 2}, {5, 3}, {9, 1}};
	EXPECT_EQ(words, expected);
	EXPECT_TRUE(mgr->GetWordBoundariesWithOptions(VString("  héllo\tw\u00F6rld!"), words, 1));
	// The tab at 8 separates the words, and the final "!" is not counted in the second one.
	expected = {{3, 5}, {9, 5}};
	EXPECT_EQ(words, expected);
	EXPECT_FALSE(mgr->GetWordBoundariesWithOptions(VString("ab cd"), words, 4));
	// A call that returns false still empties the list, so old words cannot be taken for a result.
	EXPECT_TRUE(words.empty());
	words = {{1, 1}};
	// An empty text is a success with no words, not a failure.
	EXPECT_TRUE(mgr->GetWordBoundariesWithOptions(VString(), words, 0));
	EXPECT_TRUE(words.empty());
}

TEST(IntlWords, FindWordMatchesWholeWordsOnly)
{
	IntlMgrHolder mgr(1033);
	VCompareOptions options;
	struct Case
	{
		const char* text;
		const char* word;
		bool like;
		bool found;
	} cases[] = {
		{"concatenate", "cat", false, false}, {"a cat.", "cat", false, true}, {"cat", "cat", false, true},
		{"a CAT", "cat", false, true},		  {"cats cat", "cat", false, true}, {"scat", "cat", false, false},
		{"the caterpillar", "cat@", true, true}, {"the dog", "cat@", true, false}, {"concat", "@cat", true, true},
		{"", "cat", false, false},
	};
	for (const Case& c : cases)
	{
		options.SetLike(c.like);
		// In "cats cat" the first hit lies inside a longer word, so the search must go on to the
		// whole word at 6. The wild char works within one word: "cat@" accepts "caterpillar".
		EXPECT_EQ(mgr->FindWord(VString(c.text), VString(c.word), options), c.found) << c.text << " / " << c.word;
	}
	options.SetLike(false);
	options.SetDiacritical(true);
	// With diacritical on, case counts, so the same "a CAT" that matched in the table is refused.
	EXPECT_FALSE(mgr->FindWord(VString("a CAT"), VString("cat"), options));
}

TEST(IntlWords, FindStringsWithWordFilters)
{
	IntlMgrHolder mgr(1033);
	// As with the word lists, the leftover pair must not survive the call.
	std::vector<std::pair<int, int>> found{{7, 7}};
	mgr->FindStrings(VString("abab"), VString("ab"), eFindStringMode_All, false, found);
	std::vector<std::pair<int, int>> expected{{1, 2}, {3, 2}};
	EXPECT_EQ(found, expected);

	// "xab ab abx": matches at 2 (starts inside "xab"), 5 (a whole word), 8 (ends inside "abx").
	VString text("xab ab abx");
	mgr->FindStrings(text, VString("AB"), eFindStringMode_All, false, found);
	expected = {{2, 2}, {5, 2}, {8, 2}};
	EXPECT_EQ(found, expected);
	mgr->FindStrings(text, VString("ab"), eFindStringMode_NotInsideWord, false, found);
	// Each mode drops matches by where they touch a word: the one at 2 starts inside "xab" and the
	// one at 8 ends inside "abx". Only the match at 5 passes both tests; the two modes below apply
	// one test each.
	expected = {{5, 2}};
	EXPECT_EQ(found, expected);
	mgr->FindStrings(text, VString("ab"), eFindStringMode_StartNotInsideWord, false, found);
	expected = {{5, 2}, {8, 2}};
	EXPECT_EQ(found, expected);
	mgr->FindStrings(text, VString("ab"), eFindStringMode_EndNotInsideWord, false, found);
	expected = {{2, 2}, {5, 2}};
	EXPECT_EQ(found, expected);
	mgr->FindStrings(text, VString("AB"), eFindStringMode_All, true, found);
	// The last flag makes case count, and "AB" does not occur in capitals.
	EXPECT_TRUE(found.empty());
	mgr->FindStrings(text, VString(), eFindStringMode_All, false, found);
	// An empty search text finds nothing here, although the collator's own FindString reports it
	// at position 1.
	EXPECT_TRUE(found.empty());
	// Matched lengths are the text's: "ss" covers the one unit ß.
	mgr->FindStrings(VString("Maße"), VString("ss"), eFindStringMode_All, false, found);
	expected = {{3, 1}};
	EXPECT_EQ(found, expected);
}

TEST(IntlWords, ApostropheAndBidi)
{
	IntlMgrHolder mgr(1040);
	// The typewriter apostrophe and the typographic U+2019 both count, and so does a capital
	// vowel.
	EXPECT_TRUE(mgr->_HasApostropheSecondFollowedByVowel(VString("l'Amico"), 1, 7));
	EXPECT_TRUE(mgr->_HasApostropheSecondFollowedByVowel(VString("l\u2019ora"), 1, 5));
	EXPECT_FALSE(mgr->_HasApostropheSecondFollowedByVowel(VString("l'tro"), 1, 5));
	// A vowel after the apostrophe is not enough by itself: this text of three units is refused.
	EXPECT_FALSE(mgr->_HasApostropheSecondFollowedByVowel(VString("l'a"), 1, 3));
	EXPECT_TRUE(mgr->_IsItaDeadChar(u'\''));
	EXPECT_FALSE(mgr->_IsItaDeadChar(u'e'));
	// Besides the apostrophe, a control character counts as dead too; an ordinary letter does not.
	EXPECT_TRUE(mgr->_IsItaDeadChar(0x0001));

	std::vector<VBidiRun> runs;
	std::vector<int> order{5, 6};
	const UniChar text[] = {u'a', u'b', u'c', u'd', 0x000D};
	// With these last two arguments the closing carriage return is left out of the run, hence 4
	// units of 5, and Latin letters are reported with direction 1.
	EXPECT_TRUE(mgr->GetBidiRuns(text, 5, runs, order, 1, true));
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_EQ(runs[0].fStart, 0);
	EXPECT_EQ(runs[0].fLength, 4);
	EXPECT_EQ(runs[0].fDirection, 1);
	VString dump;
	runs[0].DebugDump(dump);
	EXPECT_EQ(ToUTF8(dump), "start 0 length 4 direction 1");
	// The old entries 5 and 6 are replaced by the index of the single run.
	EXPECT_EQ(order, std::vector<int>{0});
	// The false result does not mean that nothing was written: the run is filled in, now with all
	// 5 units and direction 0.
	EXPECT_FALSE(mgr->GetBidiRuns(text, 5, runs, order, 0, false));
	EXPECT_EQ(runs[0].fLength, 5);
	EXPECT_EQ(runs[0].fDirection, 0);
}
