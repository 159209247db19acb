#pragma once
// The platform part of an international manager, held by value inside it: the platform locale
// of the manager's dialect (made on first use and shared with the manager's collator), the
// calendar names of that locale (loaded on first use), date, time and duration formatting in the platform's styles,
// case mapping without a locale, and the factories of the platform text converters. Over ICU;
// the header includes no ICU header.

#include <atomic>
#include <memory>
#include <mutex>

#include "PlimTypes.h"

namespace plim {

class VString;
class VTime;
class VDuration;
class VToUnicodeConverter;
class VFromUnicodeConverter;
enum CharSet : int32;
class ICULocale;
struct ICUCalendarSymbols;
using DialectCode = uint32;

// The styles of the platform formats: 0 short, 1 medium, 2 long (dates: the full style).
enum EOSFormats
{
	eOS_SHORT_FORMAT = 0,
	eOS_MEDIUM_FORMAT = 1,
	eOS_LONG_FORMAT = 2
};

// A UTC date and time split into its fields, as a time value gives them (year, month 1-12,
// day 1-31, hour, minute, second, millisecond).
struct VIntlTime
{
	int16 fYear = 0;
	int16 fMonth = 0;
	int16 fDay = 0;
	int16 fHour = 0;
	int16 fMinute = 0;
	int16 fSecond = 0;
	int16 fMillisecond = 0;
};

// The styles of a platform date formatter (the CoreFoundation numbering: none, short, medium,
// long, full).
enum XDateFormatterStyle
{
	kXDateFormatterNoStyle = 0,
	kXDateFormatterShortStyle = 1,
	kXDateFormatterMediumStyle = 2,
	kXDateFormatterLongStyle = 3,
	kXDateFormatterFullStyle = 4
};

class XMacIntlMgr
{
public:
	explicit XMacIntlMgr(DialectCode inDialect);
	// Copies only the dialect: the copy loads its own caches.
	XMacIntlMgr(const XMacIntlMgr& inOther);
	XMacIntlMgr& operator=(const XMacIntlMgr&) = delete;
	virtual ~XMacIntlMgr();

	// A new locale made from the dialect's BCP 47 tag (en-US, fr-CA); null when none can be made.
	static std::shared_ptr<const ICULocale> CreateCFLocaleRef(DialectCode inDialect);
	// The cached locale, made on first use: for the system dialect the user's own locale when
	// its language is the dialect's, so the user's regional settings apply. The process's
	// manager is shared by every thread: whichever asks first fills the cache, once, under a
	// lock, and it never changes afterwards (the same for the calendar names).
	std::shared_ptr<const ICULocale> GetCFLocaleRef();
	std::shared_ptr<const ICULocale> RetainCFLocaleRef() { return GetCFLocaleRef(); }

	// Root-locale case mapping. ioLength gives the destination's capacity and receives the
	// mapped length; min(capacity, mapped length) units are written.
	bool ToUpperLowerCase(const UniChar* inSrc, int inLength, UniChar* outDst, int& ioLength, bool inUpper);

	// Formatting of a UTC time, shown in UTC or in the local time zone. The string is emptied,
	// then receives the text when it can be made.
	void FormatVTime(const VIntlTime& inTime, VString& outText, XDateFormatterStyle inDateStyle,
					 XDateFormatterStyle inTimeStyle, bool inUTC);
	void FormatVTimeWithTemplate(const VIntlTime& inTime, VString& outText, const VString& inTemplate, bool inUTC);
	// 0 short, 1 medium, 2 full date style; any other value leaves the string unchanged.
	void FormatDate(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	// 0 short, 1 medium, 2 long time style; any other value gives no style (an empty text).
	void FormatTime(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	// The same for a time value, from its UTC fields; a null time gives an empty text.
	void FormatVTime(const VTime& inTime, VString& outText, XDateFormatterStyle inDateStyle,
					 XDateFormatterStyle inTimeStyle, bool inUTC);
	void FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	void FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	// The UTC fields of a time value.
	static VIntlTime IntlTimeOf(const VTime& inTime);

	// A duration (signed milliseconds) in the layout of the locale's time pattern of the style.
	// The hour field counts all hours, days included, and no time zone or AM/PM applies.
	void FormatVDuration(int64 inMilliseconds, VString& outText, XDateFormatterStyle inTimeStyle);
	void FormatDuration(int64 inMilliseconds, VString& outText, EOSFormats inFormat);
	// The same for a duration value; a null duration gives an empty text.
	void FormatVDuration(const VDuration& inDuration, VString& outText, XDateFormatterStyle inTimeStyle);
	void FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat);

	// Month 1 to 12, day 0 to 6 in the locale's weekday list (Sunday first); the string is left
	// unchanged when the names cannot be loaded. Range checks are the caller's.
	void GetMonthName(int inMonth, bool inAbbreviated, VString& outName);
	void GetWeekDayName(int inDay, bool inAbbreviated, VString& outName);
	// Loads the calendar names once; false (and another try on the next call) when they cannot
	// be loaded.
	bool LoadCalendarSymbols();

	DialectCode GetDialectCode() const { return fDialect; }

	// The platform text converters of a character set, holding one reference; null when the
	// platform cannot convert that set.
	static VToUnicodeConverter* NewToUnicodeConverter(CharSet inCharSet);
	static VFromUnicodeConverter* NewFromUnicodeConverter(CharSet inCharSet);

	// The milliseconds since 1970 UTC of a UTC time.
	static double InstantOf(const VIntlTime& inTime);

private:
	// The calendar names once loaded, else null.
	const ICUCalendarSymbols* _CalendarSymbols();

	DialectCode fDialect;
	// The lazily filled caches: each is written once, under fCacheLock, before its flag or
	// pointer is published; a reader that sees the publication reads them without the lock.
	std::mutex fCacheLock;
	std::atomic<bool> fLocaleReady{false};
	std::shared_ptr<const ICULocale> fLocale;
	std::atomic<const ICUCalendarSymbols*> fCalendarReady{nullptr};
	std::unique_ptr<ICUCalendarSymbols> fCalendar;
};

}  // namespace plim
