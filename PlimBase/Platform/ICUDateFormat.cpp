#include "ICUDateFormat.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/unistr.h>
#include <unicode/unum.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace plim {

namespace {

const UChar kGMT[] = {'G', 'M', 'T', 0};

UDateFormatStyle _Style(ICUDateStyle inStyle)
{
	switch (inStyle)
	{
		case ICUDateStyle::kShort: return UDAT_SHORT;
		case ICUDateStyle::kMedium: return UDAT_MEDIUM;
		case ICUDateStyle::kLong: return UDAT_LONG;
		case ICUDateStyle::kFull: return UDAT_FULL;
		default: return UDAT_NONE;
	}
}

struct DateFormatCloser
{
	void operator()(UDateFormat* f) const { udat_close(f); }
};
using DateFormatPtr = std::unique_ptr<UDateFormat, DateFormatCloser>;

DateFormatPtr _OpenStyled(const std::string& inLocale, ICUDateStyle inDate, ICUDateStyle inTime)
{
	UDateFormatStyle date = _Style(inDate);
	UDateFormatStyle time = _Style(inTime);
	if (date == UDAT_NONE && time == UDAT_NONE)
		return nullptr;
	UErrorCode status = U_ZERO_ERROR;
	UDateFormat* f = udat_open(time, date, inLocale.c_str(), nullptr, -1, nullptr, 0, &status);
	if (U_FAILURE(status))
	{
		if (f != nullptr)
			udat_close(f);
		return nullptr;
	}
	return DateFormatPtr(f);
}

// Runs an ICU call that fills a UChar buffer, growing the buffer once when it is too small.
template <class Fn>
bool _FillString(std::u16string& outText, Fn inCall)
{
	UChar stack[256];
	UErrorCode status = U_ZERO_ERROR;
	int32_t len = inCall(stack, 256, &status);
	if (status == U_BUFFER_OVERFLOW_ERROR && len > 0)
	{
		std::u16string big(size_t(len), u'\0');
		status = U_ZERO_ERROR;
		len = inCall(reinterpret_cast<UChar*>(big.data()), len, &status);
		if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
			return false;
		big.resize(size_t(len));
		outText = std::move(big);
		return true;
	}
	if (U_FAILURE(status))
		return false;
	outText.assign(reinterpret_cast<const char16_t*>(stack), size_t(len));
	return true;
}

bool _Symbol(const UDateFormat* inFormat, UDateFormatSymbolType inType, int32_t inIndex, std::u16string& outText)
{
	return _FillString(outText, [&](UChar* buf, int32_t cap, UErrorCode* st) {
		return udat_getSymbols(inFormat, inType, inIndex, buf, cap, st);
	});
}

bool _SymbolList(const UDateFormat* inFormat, UDateFormatSymbolType inType, int32_t inFirst,
				 std::vector<std::u16string>& outList)
{
	outList.clear();
	int32_t count = udat_countSymbols(inFormat, inType);
	for (int32_t i = inFirst; i < count; ++i)
	{
		std::u16string s;
		if (!_Symbol(inFormat, inType, i, s))
			return false;
		outList.push_back(std::move(s));
	}
	return !outList.empty();
}

// The earliest instant ICU takes for the Gregorian change: from it on, the calendar is Gregorian.
constexpr UDate kAlwaysGregorian = -1e300;

// The pattern with its year fields (y, outside quotes) made extended years (u): before the
// year 1 a year of the era counts backwards (year 0 is "1" BC), the extended year is the year
// the time holds (0, -1, ...).
icu::UnicodeString _WithExtendedYears(const icu::UnicodeString& inPattern)
{
	icu::UnicodeString pattern(inPattern);
	bool quoted = false;
	for (int32_t i = 0; i < pattern.length(); ++i)
	{
		const char16_t unit = pattern.charAt(i);
		if (unit == u'\'')
			quoted = !quoted;
		else if (!quoted && unit == u'y')
			pattern.setCharAt(i, u'u');
	}
	return pattern;
}

// Formats one instant (and takes the formatter), in GMT or in the default zone. Every calendar
// built on the Gregorian one (itself, and the Buddhist, Japanese and Minguo calendars that count
// its years otherwise) has its change from the Julian calendar moved to the beginning of time,
// so that it shows the proleptic Gregorian day the time holds, not ICU's Julian days before
// 1582-10-15. The C interface refuses that change to all but the Gregorian calendar itself,
// hence the C++ classes. The Gregorian calendar shows a year before 1 as the year the time holds
// (0, -1, ...), not by era. Other calendars (Hijri, Persian) show their day of the same instant.
bool _FormatInstant(icu::DateFormat* inFormat, UDate inMillis, bool inUTC, std::u16string& outText)
{
	std::unique_ptr<icu::DateFormat> format(inFormat);
	if (!format)
		return false;
	if (inUTC)
		format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
	const icu::Calendar* own = format->getCalendar();
	std::unique_ptr<icu::Calendar> calendar(own != nullptr ? own->clone() : nullptr);
	if (!calendar)
		return false;
	UErrorCode status = U_ZERO_ERROR;
	if (auto* gregorian = dynamic_cast<icu::GregorianCalendar*>(calendar.get()))
		gregorian->setGregorianChange(kAlwaysGregorian, status);
	calendar->setTime(inMillis, status);
	const bool beforeYearOne = U_SUCCESS(status) && std::strcmp(calendar->getType(), "gregorian") == 0 &&
							   calendar->get(UCAL_ERA, status) == icu::GregorianCalendar::BC && U_SUCCESS(status);
	if (U_FAILURE(status))
		return false;
	format->adoptCalendar(calendar.release());
	if (beforeYearOne)
	{
		auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
		if (simple == nullptr)
			return false;
		icu::UnicodeString pattern;
		simple->toPattern(pattern);
		simple->applyPattern(_WithExtendedYears(pattern));
	}
	icu::UnicodeString text;
	format->format(inMillis, text);
	if (text.isBogus())
		return false;
	outText.assign(text.getBuffer(), size_t(text.length()));
	return true;
}

// The C++ formatter's styles are those of the C one, value for value.
static_assert(int(icu::DateFormat::kFull) == int(UDAT_FULL) && int(icu::DateFormat::kLong) == int(UDAT_LONG) &&
			  int(icu::DateFormat::kMedium) == int(UDAT_MEDIUM) && int(icu::DateFormat::kShort) == int(UDAT_SHORT) &&
			  int(icu::DateFormat::kNone) == int(UDAT_NONE));
icu::DateFormat::EStyle _CppStyle(ICUDateStyle inStyle) { return icu::DateFormat::EStyle(_Style(inStyle)); }

}  // namespace

bool ICUGetNumberSymbols(const std::string& inLocale, ICUNumberSymbols& outSymbols)
{
	UErrorCode status = U_ZERO_ERROR;
	UNumberFormat* f = unum_open(UNUM_DECIMAL, nullptr, 0, inLocale.c_str(), nullptr, &status);
	if (U_FAILURE(status))
	{
		if (f != nullptr)
			unum_close(f);
		return false;
	}
	auto get = [f](UNumberFormatSymbol inSymbol, std::u16string& outText) {
		return _FillString(outText, [&](UChar* buf, int32_t cap, UErrorCode* st) {
			return unum_getSymbol(f, inSymbol, buf, cap, st);
		});
	};
	bool ok = get(UNUM_DECIMAL_SEPARATOR_SYMBOL, outSymbols.fDecimal) &&
			  get(UNUM_GROUPING_SEPARATOR_SYMBOL, outSymbols.fGrouping) &&
			  get(UNUM_CURRENCY_SYMBOL, outSymbols.fCurrency);
	unum_close(f);
	return ok;
}

bool ICUGetDatePattern(const std::string& inLocale, ICUDateStyle inDate, ICUDateStyle inTime, std::u16string& outPattern)
{
	DateFormatPtr f = _OpenStyled(inLocale, inDate, inTime);
	if (!f)
		return false;
	return _FillString(outPattern, [&](UChar* buf, int32_t cap, UErrorCode* st) {
		return udat_toPattern(f.get(), false, buf, cap, st);
	});
}

bool ICUGetAmPmSymbols(const std::string& inLocale, std::u16string& outAM, std::u16string& outPM)
{
	DateFormatPtr f = _OpenStyled(inLocale, ICUDateStyle::kNone, ICUDateStyle::kShort);
	if (!f)
		return false;
	return _Symbol(f.get(), UDAT_AM_PMS, 0, outAM) && _Symbol(f.get(), UDAT_AM_PMS, 1, outPM);
}

bool ICUGetCalendarSymbols(const std::string& inLocale, ICUCalendarSymbols& outSymbols)
{
	// The names of the Gregorian calendar's months, which the times' months are, also where the
	// locale's own calendar is another (the third month of Arabic of Saudi Arabia is March, not
	// Rabi' al-awwal).
	UErrorCode status = U_ZERO_ERROR;
	icu::Locale locale(inLocale.c_str());
	locale.setKeywordValue("calendar", "gregorian", status);
	if (U_FAILURE(status) || locale.isBogus())
		return false;
	DateFormatPtr f(udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.getName(), nullptr, -1, nullptr, 0, &status));
	if (U_FAILURE(status) || !f)
		return false;
	// ICU's weekday lists keep an empty entry 0; Sunday is entry 1.
	return _SymbolList(f.get(), UDAT_WEEKDAYS, 1, outSymbols.fWeekdays) &&
		   _SymbolList(f.get(), UDAT_MONTHS, 0, outSymbols.fMonths) &&
		   _SymbolList(f.get(), UDAT_SHORT_WEEKDAYS, 1, outSymbols.fShortWeekdays) &&
		   _SymbolList(f.get(), UDAT_SHORT_MONTHS, 0, outSymbols.fShortMonths);
}

bool ICUFormatInstant(const std::string& inLocale, ICUDateStyle inDate, ICUDateStyle inTime, double inMillis,
					  bool inUTC, std::u16string& outText)
{
	if (inDate == ICUDateStyle::kNone && inTime == ICUDateStyle::kNone)
		return false;
	return _FormatInstant(icu::DateFormat::createDateTimeInstance(_CppStyle(inDate), _CppStyle(inTime),
																  icu::Locale(inLocale.c_str())),
						  inMillis, inUTC, outText);
}

bool ICUFormatInstantWithTemplate(const std::string& inLocale, const std::u16string& inTemplate, double inMillis,
								  bool inUTC, std::u16string& outText)
{
	UErrorCode status = U_ZERO_ERROR;
	UDateTimePatternGenerator* gen = udatpg_open(inLocale.c_str(), &status);
	if (U_FAILURE(status))
	{
		if (gen != nullptr)
			udatpg_close(gen);
		return false;
	}
	std::u16string pattern;
	bool ok = _FillString(pattern, [&](UChar* buf, int32_t cap, UErrorCode* st) {
		return udatpg_getBestPattern(gen, reinterpret_cast<const UChar*>(inTemplate.data()), int32_t(inTemplate.size()),
									 buf, cap, st);
	});
	udatpg_close(gen);
	if (!ok)
		return false;
	auto format = std::make_unique<icu::SimpleDateFormat>(
		icu::UnicodeString(pattern.data(), int32_t(pattern.size())), icu::Locale(inLocale.c_str()), status);
	if (U_FAILURE(status))
		return false;
	return _FormatInstant(format.release(), inMillis, inUTC, outText);
}

bool ICUSplitInstant(double inMillis, bool inUTC, ICUTimeFields& outFields)
{
	UErrorCode status = U_ZERO_ERROR;
	UCalendar* cal = ucal_open(inUTC ? kGMT : nullptr, inUTC ? 3 : 0, "", UCAL_GREGORIAN, &status);
	if (U_FAILURE(status))
	{
		if (cal != nullptr)
			ucal_close(cal);
		return false;
	}
	// A pure Gregorian calendar, so old dates split the way they were built.
	ucal_setGregorianChange(cal, kAlwaysGregorian, &status);
	status = U_ZERO_ERROR;
	ucal_setMillis(cal, inMillis, &status);
	auto field = [&](UCalendarDateFields f) { return int32_t(ucal_get(cal, f, &status)); };
	int32_t era = field(UCAL_ERA);
	int32_t year = field(UCAL_YEAR);
	outFields.fYear = era == 0 ? 1 - year : year;
	outFields.fMonth = field(UCAL_MONTH) + 1;
	outFields.fDay = field(UCAL_DATE);
	outFields.fHour = field(UCAL_HOUR_OF_DAY);
	outFields.fMinute = field(UCAL_MINUTE);
	outFields.fSecond = field(UCAL_SECOND);
	outFields.fMillisecond = field(UCAL_MILLISECOND);
	ucal_close(cal);
	return U_SUCCESS(status);
}

double ICUInstantFromUTCFields(const ICUTimeFields& inFields)
{
	// Days from 1970-01-01 of a proleptic Gregorian date (the civil-from-days inverse).
	int64_t y = inFields.fYear - (inFields.fMonth <= 2 ? 1 : 0);
	int64_t era = (y >= 0 ? y : y - 399) / 400;
	int64_t yoe = y - era * 400;
	int64_t m = inFields.fMonth;
	int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + inFields.fDay - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	int64_t days = era * 146097 + doe - 719468;
	return double(days) * 86400000.0 + double(inFields.fHour) * 3600000.0 + double(inFields.fMinute) * 60000.0 +
		   double(inFields.fSecond) * 1000.0 + double(inFields.fMillisecond);
}

}  // namespace plim
