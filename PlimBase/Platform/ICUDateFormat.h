#pragma once
// Locale data and date formatting over ICU: number symbols, date and time patterns of the
// formatter styles, AM/PM and calendar names, formatting of an instant in a style or from a
// field-letter template, and splitting an instant into local (TZ database) or UTC fields.
// Times are milliseconds since 1970-01-01 00:00 UTC. The header uses plain types only.

#include <string>
#include <vector>

#include <cstdint>

namespace plim {

enum class ICUDateStyle
{
	kNone,
	kShort,
	kMedium,
	kLong,
	kFull
};

struct ICUNumberSymbols
{
	std::u16string fDecimal;
	std::u16string fGrouping;
	std::u16string fCurrency;
};

struct ICUCalendarSymbols
{
	std::vector<std::u16string> fWeekdays;		  // Sunday first
	std::vector<std::u16string> fMonths;		  // January first
	std::vector<std::u16string> fShortWeekdays;
	std::vector<std::u16string> fShortMonths;
};

// Broken-down time: year, month 1-12, day 1-31, hour, minute, second, millisecond.
struct ICUTimeFields
{
	int32_t fYear = 0, fMonth = 0, fDay = 0, fHour = 0, fMinute = 0, fSecond = 0, fMillisecond = 0;
};

bool ICUGetNumberSymbols(const std::string& inLocale, ICUNumberSymbols& outSymbols);
// The pattern of a formatter with these styles (both kNone gives false).
bool ICUGetDatePattern(const std::string& inLocale, ICUDateStyle inDate, ICUDateStyle inTime, std::u16string& outPattern);
bool ICUGetAmPmSymbols(const std::string& inLocale, std::u16string& outAM, std::u16string& outPM);
// The weekday and month names of the locale's Gregorian calendar, whatever its own calendar.
bool ICUGetCalendarSymbols(const std::string& inLocale, ICUCalendarSymbols& outSymbols);

// Formats an instant with a styled formatter, shown in GMT or in the local time zone. A calendar
// built on the Gregorian one shows the proleptic Gregorian day (no Julian days before
// 1582-10-15); a locale's other calendar (Hijri, Persian) shows its day of the same instant.
bool ICUFormatInstant(const std::string& inLocale, ICUDateStyle inDate, ICUDateStyle inTime, double inMillis,
					  bool inUTC, std::u16string& outText);
// Formats an instant with the locale's best pattern for a field-letter template ("yMMMd").
bool ICUFormatInstantWithTemplate(const std::string& inLocale, const std::u16string& inTemplate, double inMillis,
								  bool inUTC, std::u16string& outText);

// The fields of an instant in UTC or in the local time zone (TZ database).
bool ICUSplitInstant(double inMillis, bool inUTC, ICUTimeFields& outFields);
// The instant of UTC fields (proleptic Gregorian calendar; no range checks).
double ICUInstantFromUTCFields(const ICUTimeFields& inFields);

}  // namespace plim
