/*
 * Formats dates, times and durations, names months and weekdays, maps case and makes text
 * converters for one dialect, over ICU wrappers. The date and time overloads narrow down to
 * FormatVTime on VIntlTime: a VTime is split into UTC fields, an EOSFormats value becomes a
 * formatter style, and the fields become one instant that is laid out in the locale. Durations
 * take another path: only the locale's time pattern is fetched and the digits are filled in here.
 * The locale and the calendar names are caches filled on first use under fCacheLock and published
 * through atomics.
 */
#include "XMacIntlMgr.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ICUDateFormat.h"
#include "ICULocale.h"
#include "VDuration.h"
#include "VIntlMgr.h"
#include "VString.h"
#include "VStringPrivate.h"
#include "VTime.h"
#include "XMacTextConverter.h"

namespace plim {

namespace {

// A style outside the four maps to kNone, the value that leaves the date or the time half out of
// the text.
ICUDateStyle _ICUStyle(XDateFormatterStyle inStyle)
{
	switch (inStyle)
	{
		case kXDateFormatterShortStyle: return ICUDateStyle::kShort;
		case kXDateFormatterMediumStyle: return ICUDateStyle::kMedium;
		case kXDateFormatterLongStyle: return ICUDateStyle::kLong;
		case kXDateFormatterFullStyle: return ICUDateStyle::kFull;
		default: return ICUDateStyle::kNone;
	}
}

void _SetString(VString& outText, const std::u16string& inText)
{
	outText.FromUniString(inText.data(), int32(inText.size()));
}


void _AppendNumber(std::u16string& ioText, int64 inValue, int inWidth)
{
	// 32 bytes hold the longest int64, 20 characters with its sign, because the widths passed here
	// are at most 2. The width only pads with zeros and never cuts: 125 at width 2 stays 125. The
	// digits are ASCII whatever the locale.
	char buf[32];
	std::snprintf(buf, sizeof(buf), "%0*lld", inWidth, static_cast<long long>(inValue));
	for (const char* p = buf; *p != 0; ++p)
		ioText.push_back(char16_t(*p));
}

bool _IsSpaceUnit(char16_t c) { return c == u' ' || c == 0x00A0 || c == 0x202F || c == 0x2009; }

// Lays a duration out on a time pattern: the hour fields count every hour of the duration,
// days included; minute, second and fraction fields are the duration's; AM/PM, time zone and
// date fields are dropped together with the spaces they leave.
std::u16string _FormatDurationWithPattern(const std::u16string& inPattern, int64 inMilliseconds)
{
	bool negative = inMilliseconds < 0;
	// Negating the smallest int64 directly would overflow, so one is added before the negation and
	// again after it as unsigned: -1500 gives 1499 + 1 = 1500.
	uint64 ms = negative ? uint64(-(inMilliseconds + 1)) + 1 : uint64(inMilliseconds);
	// Hours are not reduced modulo 24, while the smaller units are reduced: 90061001 ms gives 25
	// hours, 1 minute, 1 second and 1 millisecond.
	uint64 hours = ms / 3600000;
	uint64 minutes = (ms / 60000) % 60;
	uint64 seconds = (ms / 1000) % 60;
	uint64 millis = ms % 1000;

	std::u16string out;
	size_t i = 0;
	while (i < inPattern.size())
	{
		char16_t c = inPattern[i];
		if (c == u'\'')
		{
			// A quoted literal; two quotes stand for one.
			size_t j = i + 1;
			if (j < inPattern.size() && inPattern[j] == u'\'')
			{
				out.push_back(u'\'');
				i = j + 1;
				continue;
			}
			while (j < inPattern.size())
			{
				if (inPattern[j] == u'\'')
				{
					// A doubled quote inside a literal stands for one quote and does not close it:
					// 'o''clock' gives o'clock.
					if (j + 1 < inPattern.size() && inPattern[j + 1] == u'\'')
					{
						out.push_back(u'\'');
						j += 2;
						continue;
					}
					break;
				}
				out.push_back(inPattern[j++]);
			}
			// j stands on the closing quote, or at the end of the pattern when the quote is never
			// closed; in that case i passes the end and the loop stops.
			i = j + 1;
			continue;
		}
		if (!vstring_detail::IsASCIILetter(c))
		{
			out.push_back(c);
			++i;
			continue;
		}
		// A field is a run of one repeated letter, so HH is a single field of width 2 and not two
		// fields.
		size_t run = 1;
		while (i + run < inPattern.size() && inPattern[i + run] == c)
			++run;
		// Padding stops at two digits: 5 hours reads 5 under H and 05 under HH or HHH.
		int width = run > 2 ? 2 : int(run);
		switch (c)
		{
			// For a clock time these letters differ in range (0-23, 1-12, 1-24, 0-11). A duration
			// has no clock range, so each writes the plain count, and 13 hours stays 13 even in a
			// 12-hour pattern.
			case u'H':
			case u'h':
			case u'k':
			case u'K': _AppendNumber(out, int64(hours), width); break;
			case u'm': _AppendNumber(out, int64(minutes), width); break;
			case u's': _AppendNumber(out, int64(seconds), width); break;
			case u'S':
			{
				// Fraction digits are cut, not rounded, and filled with zeros past the third: 45
				// ms is held as 045 and reads 0 under S, 04 under SS and 0450 under SSSS.
				char buf[8];
				std::snprintf(buf, sizeof(buf), "%03u", unsigned(millis));
				for (size_t k = 0; k < run; ++k)
					out.push_back(k < 3 ? char16_t(buf[k]) : u'0');
				break;
			}
			// Under h:mm a, the space before a goes away with it, so 65 minutes reads 1:05.
			default:
				// A dropped field also takes the spaces in front of it.
				while (!out.empty() && _IsSpaceUnit(out.back()))
					out.pop_back();
				break;
		}
		i += run;
	}
	// A field dropped at the very start, such as a leading AM/PM marker, leaves the space that
	// followed it, so the text is trimmed at both ends.
	size_t first = 0;
	while (first < out.size() && _IsSpaceUnit(out[first]))
		++first;
	size_t last = out.size();
	while (last > first && _IsSpaceUnit(out[last - 1]))
		--last;
	std::u16string result = out.substr(first, last - first);
	// The sign goes in after the trimming, in front of the whole text rather than the hour field.
	// It follows the duration and not the digits shown: -500 ms under H:mm:ss gives -0:00:00.
	if (negative)
		result.insert(result.begin(), u'-');
	return result;
}

}  // namespace

XMacIntlMgr::XMacIntlMgr(DialectCode inDialect) : fDialect(inDialect) {}

// The mutex and the atomics cannot be copied, so the cache members take their default initialisers
// and start empty.
XMacIntlMgr::XMacIntlMgr(const XMacIntlMgr& inOther) : fDialect(inOther.fDialect) {}

XMacIntlMgr::~XMacIntlMgr() = default;

std::shared_ptr<const ICULocale> XMacIntlMgr::CreateCFLocaleRef(DialectCode inDialect)
{
	VString tag;
	VIntlMgr::GetBCP47LanguageCode(inDialect, tag);
	std::string utf8;
	// Language tags are plain ASCII, so each UTF-16 unit is narrowed to seven bits without a
	// converter.
	for (int32 i = 0; i < tag.GetLength(); ++i)
		utf8.push_back(char(tag.GetCPointer()[i] & 0x7F));
	// A dialect that yields no tag falls back to en-US.
	return ICULocale::CreateFromLanguageTag(utf8.empty() ? std::string("en-US") : utf8);
}

std::shared_ptr<const ICULocale> XMacIntlMgr::GetCFLocaleRef()
{
	// The acquire load pairs with the release store below: a thread that sees true also sees the
	// finished fLocale and may copy it without the lock.
	if (fLocaleReady.load(std::memory_order_acquire))
		return fLocale;
	const std::lock_guard<std::mutex> lock(fCacheLock);
	// Tested again under the lock, because another thread may have filled the cache while this one
	// waited.
	if (fLocale == nullptr)
	{
		std::shared_ptr<const ICULocale> locale;
		// Only the dialect that code 0 resolves to may take the user's own locale; another dialect
		// gets the plain locale of its tag.
		if (fDialect == VIntlMgr::ResolveDialectCode(0))
		{
			std::shared_ptr<const ICULocale> current = ICULocale::CreateCurrent();
			const char* iso = VIntlMgr::GetISO6391LanguageCode(fDialect);
			if (current != nullptr && iso != nullptr)
			{
				std::string language = current->GetLanguage();
				std::string code(iso);
				// Comparing the lengths first keeps the index inside both strings. Letter case is
				// ignored, and the casts to unsigned char are needed because tolower is undefined
				// for negative values other than EOF.
				bool same = language.size() == code.size();
				for (size_t i = 0; same && i < code.size(); ++i)
					same = std::tolower(static_cast<unsigned char>(language[i])) ==
						   std::tolower(static_cast<unsigned char>(code[i]));
				if (same)
					locale = current;
			}
		}
		// Reached with null for another dialect, for a missing current locale or language code, or
		// when the user's language differs from the dialect's.
		if (locale == nullptr)
			locale = CreateCFLocaleRef(fDialect);
		// A locale that cannot be made is tried again on the next call.
		if (locale == nullptr)
			return nullptr;
		fLocale = std::move(locale);
		// Must come after the assignment: with the flag raised first, a reader without the lock
		// could copy the shared pointer while it is being written.
		fLocaleReady.store(true, std::memory_order_release);
	}
	return fLocale;
}

bool XMacIntlMgr::ToUpperLowerCase(const UniChar* inSrc, int inLength, UniChar* outDst, int& ioLength, bool inUpper)
{
	bool ok = false;
	int32 mapped = ICUToUpperLower(inSrc, inLength, outDst, ioLength, inUpper, ok);
	// A failed mapping reports length 0, so the caller does not read a stale capacity as a length.
	// An empty result counts as failure unless the source was empty too.
	ioLength = ok ? mapped : 0;
	return (ok && mapped != 0) || inLength == 0;
}

double XMacIntlMgr::InstantOf(const VIntlTime& inTime)
{
	// Milliseconds are dropped, as the platform formatter never shows them.
	ICUTimeFields fields;
	fields.fYear = inTime.fYear;
	fields.fMonth = inTime.fMonth;
	fields.fDay = inTime.fDay;
	fields.fHour = inTime.fHour;
	fields.fMinute = inTime.fMinute;
	fields.fSecond = inTime.fSecond;
	return ICUInstantFromUTCFields(fields);
}

void XMacIntlMgr::FormatVTime(const VIntlTime& inTime, VString& outText, XDateFormatterStyle inDateStyle,
							  XDateFormatterStyle inTimeStyle, bool inUTC)
{
	outText.Clear();
	std::shared_ptr<const ICULocale> locale = GetCFLocaleRef();
	if (locale == nullptr)
		return;
	std::u16string text;
	if (ICUFormatInstant(locale->GetName(), _ICUStyle(inDateStyle), _ICUStyle(inTimeStyle), InstantOf(inTime), inUTC,
						 text))
		_SetString(outText, text);
}

void XMacIntlMgr::FormatVTimeWithTemplate(const VIntlTime& inTime, VString& outText, const VString& inTemplate,
										  bool inUTC)
{
	outText.Clear();
	std::shared_ptr<const ICULocale> locale = GetCFLocaleRef();
	if (locale == nullptr)
		return;
	// Built from pointer and length, so a zero unit inside the template does not end it early.
	std::u16string templ(inTemplate.GetCPointer(), size_t(inTemplate.GetLength()));
	std::u16string text;
	if (ICUFormatInstantWithTemplate(locale->GetName(), templ, InstantOf(inTime), inUTC, text))
		_SetString(outText, text);
}

void XMacIntlMgr::FormatDate(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	XDateFormatterStyle style;
	switch (inFormat)
	{
		case eOS_SHORT_FORMAT: style = kXDateFormatterShortStyle; break;
		case eOS_MEDIUM_FORMAT: style = kXDateFormatterMediumStyle; break;
		// Long means the full style for dates but the long style for times (see _TimeStyle), so
		// the two switches cannot be merged.
		case eOS_LONG_FORMAT: style = kXDateFormatterFullStyle; break;
		default: return;
	}
	FormatVTime(inTime, outText, style, kXDateFormatterNoStyle, inUTC);
}

// Shared by the time and the duration formatters, so one format value selects the same locale
// pattern for both.
static XDateFormatterStyle _TimeStyle(EOSFormats inFormat)
{
	switch (inFormat)
	{
		case eOS_SHORT_FORMAT: return kXDateFormatterShortStyle;
		case eOS_MEDIUM_FORMAT: return kXDateFormatterMediumStyle;
		case eOS_LONG_FORMAT: return kXDateFormatterLongStyle;
		default: return kXDateFormatterNoStyle;
	}
}

void XMacIntlMgr::FormatTime(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	FormatVTime(inTime, outText, kXDateFormatterNoStyle, _TimeStyle(inFormat), inUTC);
}

VIntlTime XMacIntlMgr::IntlTimeOf(const VTime& inTime)
{
	VIntlTime t;
	inTime.GetUTCTime(t.fYear, t.fMonth, t.fDay, t.fHour, t.fMinute, t.fSecond, t.fMillisecond);
	return t;
}

void XMacIntlMgr::FormatVTime(const VTime& inTime, VString& outText, XDateFormatterStyle inDateStyle,
							  XDateFormatterStyle inTimeStyle, bool inUTC)
{
	// The converted VIntlTime argument selects the other overload, so this does not call itself;
	// the null test has to come before the split into fields.
	if (inTime.IsNull())
		outText.Clear();
	else
		FormatVTime(IntlTimeOf(inTime), outText, inDateStyle, inTimeStyle, inUTC);
}

void XMacIntlMgr::FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	if (inTime.IsNull())
		outText.Clear();
	else
		FormatDate(IntlTimeOf(inTime), outText, inFormat, inUTC);
}

void XMacIntlMgr::FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	if (inTime.IsNull())
		outText.Clear();
	else
		FormatTime(IntlTimeOf(inTime), outText, inFormat, inUTC);
}

void XMacIntlMgr::FormatVDuration(const VDuration& inDuration, VString& outText, XDateFormatterStyle inTimeStyle)
{
	if (inDuration.IsNull())
		outText.Clear();
	else
		FormatVDuration(inDuration.ConvertToMilliseconds(), outText, inTimeStyle);
}

void XMacIntlMgr::FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat)
{
	FormatVDuration(inDuration, outText, _TimeStyle(inFormat));
}

// Asks for the locale's time pattern alone, with no date style, and fills it with the duration's
// own numbers. Formatting the duration as an instant would start again at 24 hours and bring in a
// time zone.
void XMacIntlMgr::FormatVDuration(int64 inMilliseconds, VString& outText, XDateFormatterStyle inTimeStyle)
{
	outText.Clear();
	std::shared_ptr<const ICULocale> locale = GetCFLocaleRef();
	std::u16string pattern;
	if (locale == nullptr || !ICUGetDatePattern(locale->GetName(), ICUDateStyle::kNone, _ICUStyle(inTimeStyle), pattern))
		return;
	_SetString(outText, _FormatDurationWithPattern(pattern, inMilliseconds));
}

void XMacIntlMgr::FormatDuration(int64 inMilliseconds, VString& outText, EOSFormats inFormat)
{
	FormatVDuration(inMilliseconds, outText, _TimeStyle(inFormat));
}

bool XMacIntlMgr::LoadCalendarSymbols() { return _CalendarSymbols() != nullptr; }

const ICUCalendarSymbols* XMacIntlMgr::_CalendarSymbols()
{
	// One pointer serves as both flag and value: non-null means the names are complete, and the
	// acquire load pairs with the release store below.
	if (const ICUCalendarSymbols* symbols = fCalendarReady.load(std::memory_order_acquire))
		return symbols;
	// The locale has to be fetched before the lock is taken: GetCFLocaleRef may lock the same
	// mutex, which is not recursive, and would deadlock from inside.
	std::shared_ptr<const ICULocale> locale = GetCFLocaleRef();
	if (locale == nullptr)
		return nullptr;
	const std::lock_guard<std::mutex> lock(fCacheLock);
	if (fCalendar == nullptr)
	{
		// Loaded into a local object first, so a failed load leaves fCalendar null and the next
		// call starts afresh.
		auto symbols = std::make_unique<ICUCalendarSymbols>();
		if (!ICUGetCalendarSymbols(locale->GetName(), *symbols))
			return nullptr;
		fCalendar = std::move(symbols);
		fCalendarReady.store(fCalendar.get(), std::memory_order_release);
	}
	// Once set, fCalendar is not replaced, so the pointer stays valid as long as the manager lives
	// and may be read after the lock is gone.
	return fCalendar.get();
}

void XMacIntlMgr::GetMonthName(int inMonth, bool inAbbreviated, VString& outName)
{
	const ICUCalendarSymbols* symbols = _CalendarSymbols();
	if (symbols == nullptr)
		return;
	const auto& list = inAbbreviated ? symbols->fShortMonths : symbols->fMonths;
	// Months count from 1 and the list from 0, so month 12 reads index 11. The lower bound is
	// tested before the cast, which would turn a negative month into a huge index; a month out of
	// range leaves outName as it was.
	if (inMonth >= 1 && size_t(inMonth) <= list.size())
		_SetString(outName, list[size_t(inMonth - 1)]);
}

void XMacIntlMgr::GetWeekDayName(int inDay, bool inAbbreviated, VString& outName)
{
	const ICUCalendarSymbols* symbols = _CalendarSymbols();
	if (symbols == nullptr)
		return;
	const auto& list = inAbbreviated ? symbols->fShortWeekdays : symbols->fWeekdays;
	// Days already count from 0, so unlike a month the day is the index itself.
	if (inDay >= 0 && size_t(inDay) < list.size())
		_SetString(outName, list[size_t(inDay)]);
}

// ---------------------------------------------------------------------------------------------
// Text converters

namespace {

// A platform converter of the set, or null (released) when the platform cannot convert it.
template <class Converter, class Base>
Base* _NewValidConverter(CharSet inCharSet)
{
	// Held through the base type because ReleaseRefCountable takes the pointer's address and
	// leaves it null; the one return below then serves both outcomes.
	Base* converter = new Converter(inCharSet);
	if (!converter->IsValid())
		ReleaseRefCountable(&converter);
	return converter;
}

}  // namespace

VToUnicodeConverter* XMacIntlMgr::NewToUnicodeConverter(CharSet inCharSet)
{
	return _NewValidConverter<XMacToUnicodeConverter, VToUnicodeConverter>(inCharSet);
}

VFromUnicodeConverter* XMacIntlMgr::NewFromUnicodeConverter(CharSet inCharSet)
{
	return _NewValidConverter<XMacFromUnicodeConverter, VFromUnicodeConverter>(inCharSet);
}

}  // namespace plim
