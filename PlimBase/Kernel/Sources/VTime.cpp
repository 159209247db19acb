#include "VTime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "VIntlMgr.h"
#include "CNumericLocale.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VStream.h"
#include "VString.h"
#include "VSystem.h"
#include "VTimePrivate.h"

namespace plim
{

// The descriptors of the durations and the times, registered in this order before main.
const VDuration::InfoType VDuration::sInfo;
const VTime_info VTime::sInfo;

const int16 VTime::sNbDaysPerMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int16 VTime::sNbDayInMonthArray[13] = {0, 306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};

namespace
{

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLowerMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A time of day from its parts, computed in 64 bits and kept in 32 as the field holds it.
int32 TimeOfDay(int64 inHour, int64 inMinute, int64 inSecond, int64 inMillisecond)
{
	return int32(inHour * kMsPerHour + inMinute * kMsPerMinute + inSecond * kMsPerSecond + inMillisecond);
}

uint64 ReadStamp(const void* inData)
{
	uint64 stamp;
	std::memcpy(&stamp, inData, sizeof(stamp));
	return stamp;
}

// The date of a day number (the inverse of VTime::ComputeJulianDay for every valid date). The
// divisions by 3,652,425 and 36,525 are floored in double precision, as are those by 4; the
// others truncate toward zero.
void DateOfDayNumber(int64 inDayNumber, int16& outYear, uint8& outMonth, uint8& outDay)
{
	const double b = 100.0 * double(inDayNumber) - 172111800.0;
	const double x = std::floor((b - 25.0) / 3652425.0);
	const double c = x - std::floor(x / 4.0);
	const double y = std::floor((b + 100.0 * c - 25.0) / 36525.0);
	const int64 r = inDayNumber + int64(c) - 365 * int64(y) - 1721118 - int64(std::floor(y / 4.0));
	const int64 m = (5 * r + 456) / 153;
	const int64 d = r - (153 * m - 457) / 5;
	if (m > 12)
	{
		outYear = int16(int64(y) + 1);
		outMonth = uint8(m - 12);
	}
	else
	{
		outYear = int16(int64(y));
		outMonth = uint8(m);
	}
	outDay = uint8(d);
}

// The text in UTF-8 with a terminator, cut at a whole character to fit the 256 bytes.
void ToScanBuffer(const VString& inText, char (&outBuffer)[256])
{
	outBuffer[0] = 0;
	inText.ToBlock(outBuffer, sizeof(outBuffer), VTC_UTF_8, true, false);
}

// The 1-based position of the last occurrence of the unit, 0 when there is none.
int32 FindLast(const VString& inText, UniChar inUnit)
{
	for (int32 position = inText.GetLength(); position >= 1; --position)
		if (inText.GetUniChar(position) == inUnit)
			return position;
	return 0;
}

// Whether the first units of the text are all ASCII (one byte each in UTF-8).
bool AllASCII(const VString& inText, int32 inCount)
{
	for (int32 position = 1; position <= inCount && position <= inText.GetLength(); ++position)
		if (inText.GetUniChar(position) >= 0x80)
			return false;
	return true;
}

// A run of decimal digits for the readers of number lists: saturates instead of overflowing.
struct DigitRun
{
	int64 fValue = 0;
	void Add(int inDigit)
	{
		if (fValue < 1000000000)
			fValue = fValue * 10 + inDigit;
	}
};

// A date field read from a text: the value when it fits the 16-bit field, else no field.
bool FitsField(int64 inValue) { return inValue >= 0 && inValue <= 32767; }

// The years the RFC 3339 writer spells in four digits, which its reader reads back. A reader's
// result outside them (a text's offset moves 0000-01-01 or 9999-12-31 past the end) is no date.
bool WithinFourDigitYears(int32 inYear) { return inYear >= 0 && inYear <= 9999; }

// The RFC 3339 text of a null time, which reads back as a null time.
constexpr const char* kNoTimeText = "0000-00-00T00:00:00Z";

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

VTime::VTime(VTimeInitParam inParam) : fYear(0), fMonth(0), fDay(0), fMilliseconds(0)
{
	if (inParam == VTimeInitParam_Now)
		Now(*this);
	SetDirty(true);
}

VTime::VTime(uint64 inStamp) : fYear(0), fMonth(0), fDay(0), fMilliseconds(0) { FromStamp(inStamp); }

VTime::VTime(const uint64* inData, bool inZero) : fYear(0), fMonth(0), fDay(0), fMilliseconds(0)
{
	if (!inZero)
		FromStamp(*inData);
}

VTime::VTime(const unsigned long long* inData, bool inZero) : fYear(0), fMonth(0), fDay(0), fMilliseconds(0)
{
	if (!inZero)
		FromStamp(uint64(*inData));
}

VTime& VTime::operator=(const VTime& inOther)
{
	FromTime(inOther);
	return *this;
}

const VValueInfo* VTime::GetValueInfo() const { return &sInfo; }

// ---------------------------------------------------------------------------------------------
// Setting

void VTime::_Store(int16 inYear, uint8 inMonth, uint8 inDay, int32 inMilliseconds)
{
	fYear = inYear;
	fMonth = inMonth;
	fDay = inDay;
	fMilliseconds = inMilliseconds;
	SetNull(false);
	SetDirty(true);
}

void VTime::_SetNullTime()
{
	fYear = 0;
	fMonth = 0;
	fDay = 0;
	fMilliseconds = 0;
	SetNull(true);
	SetDirty(true);
}

void VTime::Clear() { _Store(0, 0, 0, 0); }

void VTime::NullIfZero()
{
	if (fYear == 0 && fMonth == 0 && fDay == 0)
		SetNull(true);
}

void VTime::FromUTCTime(int16 inYear, int16 inMonth, int16 inDay, int16 inHour, int16 inMinute,
                        int16 inSecond, int16 inMillisecond)
{
	if (inYear == 0 && inMonth == 0 && inDay == 0)
	{
		// A time of day without a date, taken as it is, unless its milliseconds are past the
		// 32-bit field, where they would wrap (600 hours into -593).
		const int64 milliseconds = int64(inHour) * kMsPerHour + int64(inMinute) * kMsPerMinute +
		                           int64(inSecond) * kMsPerSecond + inMillisecond;
		if (milliseconds >= INT32_MIN && milliseconds <= INT32_MAX)
			_Store(0, 0, 0, int32(milliseconds));
		else
		{
			Clear();
			SetNull(true);
		}
		return;
	}
	// Compared as unsigned 16-bit numbers, so negative fields fail.
	if (CheckDate(inYear, inMonth, inDay) && uint16(inHour) <= 23 && uint16(inMinute) <= 59 &&
	    uint16(inSecond) <= 59 && uint16(inMillisecond) <= 999)
		_Store(inYear, uint8(inMonth), uint8(inDay), TimeOfDay(inHour, inMinute, inSecond, inMillisecond));
	else
	{
		Clear();
		SetNull(true);
	}
}

void VTime::FromLocalTime(int16 inYear, int16 inMonth, int16 inDay, int16 inHour, int16 inMinute,
                          int16 inSecond, int16 inMillisecond)
{
	int16 dateTime[kDateTimeCount] = {inYear, inMonth, inDay, inHour, inMinute, inSecond, inMillisecond};
	_FromLocalArray(dateTime);
}

void VTime::_FromLocalArray(int16* ioDateTime)
{
	// The conversion carries impossible fields over (31 February becomes 2 or 3 March), so they
	// are refused before it, as FromUTCTime refuses them.
	const bool zeroDate =
	    ioDateTime[kDateTimeYear] == 0 && ioDateTime[kDateTimeMonth] == 0 && ioDateTime[kDateTimeDay] == 0;
	if (!zeroDate &&
	    !(CheckDate(ioDateTime[kDateTimeYear], ioDateTime[kDateTimeMonth], ioDateTime[kDateTimeDay]) &&
	      uint16(ioDateTime[kDateTimeHour]) <= 23 && uint16(ioDateTime[kDateTimeMinute]) <= 59 &&
	      uint16(ioDateTime[kDateTimeSecond]) <= 59 && uint16(ioDateTime[kDateTimeMillisecond]) <= 999))
	{
		Clear();
		SetNull(true);
		return;
	}
	VSystem::LocalToUTCTime(ioDateTime);
	FromUTCTime(ioDateTime[kDateTimeYear], ioDateTime[kDateTimeMonth], ioDateTime[kDateTimeDay],
	            ioDateTime[kDateTimeHour], ioDateTime[kDateTimeMinute], ioDateTime[kDateTimeSecond],
	            ioDateTime[kDateTimeMillisecond]);
}

void VTime::Now(VTime& outTime)
{
	int16 dateTime[kDateTimeCount] = {};
	VSystem::GetSystemUTCTime(dateTime);
	outTime.FromUTCTime(dateTime[kDateTimeYear], dateTime[kDateTimeMonth], dateTime[kDateTimeDay],
	                    dateTime[kDateTimeHour], dateTime[kDateTimeMinute], dateTime[kDateTimeSecond],
	                    dateTime[kDateTimeMillisecond]);
}

void VTime::FromSystemTime()
{
	int16 dateTime[kDateTimeCount] = {};
	VSystem::GetSystemUTCTime(dateTime);
	_Store(dateTime[kDateTimeYear], uint8(dateTime[kDateTimeMonth]), uint8(dateTime[kDateTimeDay]),
	       TimeOfDay(dateTime[kDateTimeHour], dateTime[kDateTimeMinute], dateTime[kDateTimeSecond],
	                 dateTime[kDateTimeMillisecond]));
}

void VTime::FromMilliseconds(int64 inMilliseconds)
{
	if (inMilliseconds == 0)
	{
		_Store(0, 0, 0, 0);
		return;
	}
	if (inMilliseconds == -1)
	{
		SetNull(true);
		return;
	}
	_SetDayNumber(inMilliseconds / kMsPerDay);
	_Store(fYear, fMonth, fDay, int32(inMilliseconds % kMsPerDay));
}

void VTime::_SetDayNumber(int64 inDayNumber) { DateOfDayNumber(inDayNumber, fYear, fMonth, fDay); }

void VTime::FromStamp(uint64 inStamp)
{
	_Store(int16(uint16(inStamp >> 48)), uint8(inStamp >> 40), uint8(inStamp >> 32), int32(uint32(inStamp)));
}

void VTime::FromJulianDay(int32 inDayNumber)
{
	_SetDayNumber(inDayNumber);
	_Store(fYear, fMonth, fDay, 0);
}

void VTime::FromJulianDate(int16 inYear, int16 inMonth, int16 inDay)
{
	// The Julian calendar: a leap year every fourth year, no century rule.
	const bool valid = inYear >= 0 && inMonth >= 1 && inMonth <= 12 && inDay >= 1 &&
	                   inDay <= sNbDaysPerMonth[inMonth] && (inMonth != 2 || inDay != 29 || inYear % 4 == 0);
	if (!valid)
	{
		_SetNullTime();
		return;
	}
	const int64 y = inMonth < 3 ? inYear - 1 : inYear;
	const int64 dayNumber =
	    inDay + sNbDayInMonthArray[inMonth] + 365 * y + int64(std::floor(double(y) / 4.0)) + 1721116;
	FromJulianDay(int32(dayNumber));
}

void VTime::FromToday(int32 inMilliseconds)
{
	int16 dateTime[kDateTimeCount] = {};
	VSystem::GetSystemLocalTime(dateTime);
	dateTime[kDateTimeHour] = 0;
	dateTime[kDateTimeMinute] = 0;
	dateTime[kDateTimeSecond] = 0;
	dateTime[kDateTimeMillisecond] = 0;
	_FromLocalArray(dateTime);
	AddMilliseconds(inMilliseconds);
}

void VTime::FromTime(const VTime& inValue)
{
	fYear = inValue.fYear;
	fMonth = inValue.fMonth;
	fDay = inValue.fDay;
	fMilliseconds = inValue.fMilliseconds;
	SetNull(inValue.IsNull());
	SetDirty(true);
}

bool VTime::FromValueSameKind(const VValue* inValue)
{
	FromTime(*static_cast<const VTime*>(inValue));
	return true;
}

void VTime::FromValue(const VValueSingle& inValue)
{
	inValue.GetTime(*this);
	SetNull(inValue.IsNull());
	SetDirty(true);
}

// ---------------------------------------------------------------------------------------------
// Reading

void VTime::GetUTCTime(int16& outYear, int16& outMonth, int16& outDay, int16& outHour, int16& outMinute,
                       int16& outSecond, int16& outMillisecond) const
{
	if (IsNull())
	{
		outYear = outMonth = outDay = outHour = outMinute = outSecond = outMillisecond = 0;
		return;
	}
	outYear = fYear;
	outMonth = fMonth;
	outDay = fDay;
	outHour = int16(fMilliseconds / kMsPerHour);
	outMinute = int16((fMilliseconds % kMsPerHour) / kMsPerMinute);
	outSecond = int16((fMilliseconds % kMsPerMinute) / kMsPerSecond);
	outMillisecond = int16(fMilliseconds % kMsPerSecond);
}

void VTime::_GetLocalArray(int16* outDateTime) const
{
	GetUTCTime(outDateTime[kDateTimeYear], outDateTime[kDateTimeMonth], outDateTime[kDateTimeDay],
	           outDateTime[kDateTimeHour], outDateTime[kDateTimeMinute], outDateTime[kDateTimeSecond],
	           outDateTime[kDateTimeMillisecond]);
	VSystem::UTCToLocalTime(outDateTime);
}

void VTime::GetLocalTime(int16& outYear, int16& outMonth, int16& outDay, int16& outHour, int16& outMinute,
                         int16& outSecond, int16& outMillisecond) const
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	outYear = dateTime[kDateTimeYear];
	outMonth = dateTime[kDateTimeMonth];
	outDay = dateTime[kDateTimeDay];
	outHour = dateTime[kDateTimeHour];
	outMinute = dateTime[kDateTimeMinute];
	outSecond = dateTime[kDateTimeSecond];
	outMillisecond = dateTime[kDateTimeMillisecond];
}

int16 VTime::_GetLocalField(int32 inField) const
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	return dateTime[inField];
}

int16 VTime::GetLocalYear() const
{
	return _GetLocalField(kDateTimeYear);
}

int16 VTime::GetLocalMonth() const
{
	return _GetLocalField(kDateTimeMonth);
}

int16 VTime::GetLocalDay() const
{
	return _GetLocalField(kDateTimeDay);
}

int16 VTime::GetLocalHour() const
{
	return _GetLocalField(kDateTimeHour);
}

int16 VTime::GetLocalMinute() const
{
	return _GetLocalField(kDateTimeMinute);
}

int16 VTime::GetLocalSecond() const
{
	return _GetLocalField(kDateTimeSecond);
}

int16 VTime::GetLocalMillisecond() const
{
	return _GetLocalField(kDateTimeMillisecond);
}

VDuration VTime::GetLocalDurationSinceMidnight() const
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	return VDuration(dateTime[kDateTimeHour] * kMsPerHour + dateTime[kDateTimeMinute] * kMsPerMinute +
	                 dateTime[kDateTimeSecond] * kMsPerSecond + dateTime[kDateTimeMillisecond]);
}

int64 VTime::GetLocalUnixTime() const
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	std::tm fields = {};
	fields.tm_year = dateTime[kDateTimeYear] - 1900;
	fields.tm_mon = dateTime[kDateTimeMonth] - 1;
	fields.tm_mday = dateTime[kDateTimeDay];
	fields.tm_hour = dateTime[kDateTimeHour];
	fields.tm_min = dateTime[kDateTimeMinute];
	fields.tm_sec = dateTime[kDateTimeSecond];
	fields.tm_isdst = -1;
	return int64(std::mktime(&fields));
}

int64 VTime::GetMilliseconds() const
{
	if (IsNull())
		return -1;
	if (fYear == 0 && fMonth == 0 && fDay == 0)
		return 0;
	return int64(ComputeJulianDay(fYear, fMonth, fDay)) * kMsPerDay + fMilliseconds;
}

int32 VTime::GetJulianDay() const { return IsNull() ? -1 : ComputeJulianDay(fYear, fMonth, fDay); }

int32 VTime::GetWeekDay() const { return IsNull() ? -1 : ComputeWeekDay(fYear, fMonth, fDay); }

int32 VTime::GetYearDay() const { return IsNull() ? -1 : ComputeYearDay(fYear, fMonth, fDay); }

uint64 VTime::GetStamp() const
{
	return (uint64(uint16(fYear)) << 48) | (uint64(fMonth) << 40) | (uint64(fDay) << 32) |
	       uint64(uint32(fMilliseconds));
}

void VTime::GetJulianDate(int16& outYear, int16& outMonth, int16& outDay) const
{
	if (IsNull())
	{
		outYear = outMonth = outDay = 0;
		return;
	}
	const int64 n = GetJulianDay();
	const int64 y = int64(std::floor((100.0 * double(n) - 172111625.0) / 36525.0));
	const int64 r = n - 365 * y - 1721116 - int64(std::floor(double(y) / 4.0));
	const int64 m = (5 * r + 456) / 153;
	const int64 d = r - (153 * m - 457) / 5;
	outYear = int16(m > 12 ? y + 1 : y);
	outMonth = int16(m > 12 ? m - 12 : m);
	outDay = int16(d);
}

// ---------------------------------------------------------------------------------------------
// Calendar computations

int32 VTime::ComputeJulianDay(int16 inYear, int16 inMonth, int16 inDay)
{
	// The tables cover months 0 to 12; a month read unchecked from outside beyond them (a
	// stream, a stamp) counts as month 0 rather than reading past the table.
	const int16 month = (inMonth >= 0 && inMonth <= 12) ? inMonth : 0;
	const double y = (inMonth < 3) ? double(inYear) - 1.0 : double(inYear);
	const double dayNumber = double(inDay) + double(sNbDayInMonthArray[month]) + 365.0 * y +
	                         std::floor(y / 4.0) - std::floor(y / 100.0) + std::floor(y / 400.0) + 1721118.0;
	return int32(int64(dayNumber));
}

int32 VTime::ComputeWeekDay(int16 inYear, int16 inMonth, int16 inDay)
{
	const int32 weekDay = (ComputeJulianDay(inYear, inMonth, inDay) + 2) % 7;
	return weekDay < 0 ? weekDay + 7 : weekDay;
}

int32 VTime::ComputeYearDay(int16 inYear, int16 inMonth, int16 inDay)
{
	return ComputeJulianDay(inYear, inMonth, inDay) - ComputeJulianDay(inYear, 1, 1) + 1;
}

bool VTime::IsLeapYear(int16 inYear) { return (inYear % 4 == 0 && inYear % 100 != 0) || inYear % 400 == 0; }

bool VTime::CheckDate(int16 inYear, int16 inMonth, int16 inDay)
{
	if (inMonth < 1 || inMonth > 12 || inYear < 0)
		return false;
	if (inDay < 1 || inDay > sNbDaysPerMonth[inMonth])
		return false;
	return inMonth != 2 || inDay != 29 || IsLeapYear(inYear);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

void VTime::AddDays(int32 inDays) { FromMilliseconds(WrapAdd(GetMilliseconds(), int64(inDays) * kMsPerDay)); }

void VTime::AddHours(int32 inHours)
{
	FromMilliseconds(WrapAdd(GetMilliseconds(), int64(inHours) * kMsPerHour));
}

void VTime::AddMinutes(int32 inMinutes)
{
	FromMilliseconds(WrapAdd(GetMilliseconds(), int64(inMinutes) * kMsPerMinute));
}

void VTime::AddSeconds(int32 inSeconds)
{
	FromMilliseconds(WrapAdd(GetMilliseconds(), int64(inSeconds) * kMsPerSecond));
}

void VTime::AddMilliseconds(int64 inMilliseconds)
{
	FromMilliseconds(WrapAdd(GetMilliseconds(), inMilliseconds));
}

void VTime::Add(const VDuration& inDuration)
{
	FromMilliseconds(WrapAdd(GetMilliseconds(), inDuration.ConvertToMilliseconds()));
}

void VTime::Substract(const VDuration& inDuration)
{
	FromMilliseconds(int64(uint64(GetMilliseconds()) - uint64(inDuration.ConvertToMilliseconds())));
}

void VTime::Substract(const VTime& inOther, VDuration& outResult) const
{
	outResult.FromNbMilliseconds(int64(uint64(GetMilliseconds()) - uint64(inOther.GetMilliseconds())));
}

void VTime::AddYears(int32 inYears)
{
	fYear = int16(int32(fYear) + inYears);
	SetDirty(true);
}

void VTime::AddMonths(int32 inMonths)
{
	// The carry is floored, so counts that go below January borrow from the year and the month
	// stays within 1 to 12.
	const int64 t = int64(fMonth) - 1 + inMonths;
	int64 years = t / 12;
	int64 month = t % 12;
	if (month < 0)
	{
		month += 12;
		--years;
	}
	fMonth = uint8(month + 1);
	fYear = int16(int64(fYear) + years);
	SetDirty(true);
}

void VTime::SetLocalYear(int32 inYear)
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	dateTime[kDateTimeYear] = int16(inYear);
	_FromLocalArray(dateTime);
}

void VTime::SetLocalMonth(int32 inMonth)
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	// Floored like AddMonths: month 0 is December of the year before.
	const int64 t = int64(inMonth) - 1;
	int64 years = t / 12;
	int64 month = t % 12;
	if (month < 0)
	{
		month += 12;
		--years;
	}
	dateTime[kDateTimeYear] = int16(dateTime[kDateTimeYear] + years);
	dateTime[kDateTimeMonth] = int16(month + 1);
	_FromLocalArray(dateTime);
}

void VTime::SetLocalDay(int32 inDay)
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	const int64 dayNumber =
	    int64(ComputeJulianDay(dateTime[kDateTimeYear], dateTime[kDateTimeMonth], dateTime[kDateTimeDay])) +
	    (int64(inDay) - dateTime[kDateTimeDay]);
	int16 year;
	uint8 month, day;
	DateOfDayNumber(dayNumber, year, month, day);
	dateTime[kDateTimeYear] = year;
	dateTime[kDateTimeMonth] = month;
	dateTime[kDateTimeDay] = day;
	_FromLocalArray(dateTime);
}

void VTime::_MoveLocalField(int32 inField, int64 inMilliseconds)
{
	int16 dateTime[kDateTimeCount];
	_GetLocalArray(dateTime);
	dateTime[inField] = 0;
	VTime moved;
	moved.FromUTCTime(dateTime[kDateTimeYear], dateTime[kDateTimeMonth], dateTime[kDateTimeDay],
	                  dateTime[kDateTimeHour], dateTime[kDateTimeMinute], dateTime[kDateTimeSecond],
	                  dateTime[kDateTimeMillisecond]);
	moved.AddMilliseconds(inMilliseconds);
	moved.GetUTCTime(dateTime[kDateTimeYear], dateTime[kDateTimeMonth], dateTime[kDateTimeDay],
	                 dateTime[kDateTimeHour], dateTime[kDateTimeMinute], dateTime[kDateTimeSecond],
	                 dateTime[kDateTimeMillisecond]);
	_FromLocalArray(dateTime);
}

// The products are taken in 64 bits, so large counts carry into the days instead of wrapping.
void VTime::SetLocalHour(int32 inHour) { _MoveLocalField(kDateTimeHour, int64(inHour) * kMsPerHour); }

void VTime::SetLocalMinute(int32 inMinute)
{
	_MoveLocalField(kDateTimeMinute, int64(inMinute) * kMsPerMinute);
}

void VTime::SetLocalSecond(int32 inSecond)
{
	_MoveLocalField(kDateTimeSecond, int64(inSecond) * kMsPerSecond);
}

void VTime::SetLocalMillisecond(int32 inMillisecond) { _MoveLocalField(kDateTimeMillisecond, inMillisecond); }

// ---------------------------------------------------------------------------------------------
// Comparisons

CompareResult VTime::CompareTo(const VTime& inOther) const
{
	if (fYear != inOther.fYear)
		return CompareOrdered(fYear, inOther.fYear);
	if (fMonth != inOther.fMonth)
		return CompareOrdered(fMonth, inOther.fMonth);
	if (fDay != inOther.fDay)
		return CompareOrdered(fDay, inOther.fDay);
	return CompareOrdered(fMilliseconds, inOther.fMilliseconds);
}

bool VTime::operator==(const VTime& inOther) const
{
	return fYear == inOther.fYear && fMonth == inOther.fMonth && fDay == inOther.fDay &&
	       fMilliseconds == inOther.fMilliseconds;
}

CompareResult VTime::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareTo(*static_cast<const VTime*>(inValue));
}

bool VTime::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return *this == *static_cast<const VTime*>(inValue);
}

CompareResult VTime::CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                     const VCompareOptions&) const
{
	return CompareTo(VTime(ReadStamp(inPtrToValueData)));
}

bool VTime::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return CompareTo(VTime(ReadStamp(inPtrToValueData))) == CompareResult_Equal;
}

CompareResult VTime::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareTo(*static_cast<const VTime*>(inValue));
}

bool VTime::EqualToSameKind(const VValue* inValue, uint8) const
{
	return *this == *static_cast<const VTime*>(inValue);
}

CompareResult VTime::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareTo(VTime(ReadStamp(inPtrToValueData)));
}

bool VTime::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareTo(VTime(ReadStamp(inPtrToValueData))) == CompareResult_Equal;
}

CompareResult VTime::CompareTo(const VValueSingle& inValue, uint8) const
{
	VTime other;
	inValue.GetTime(other);
	return CompareTo(other);
}

// ---------------------------------------------------------------------------------------------
// Pointer, stream and JSON-value forms

const void* VTime::LoadFromPtr(const void* inData, uint8)
{
	FromStamp(ReadStamp(inData));
	return static_cast<const uint8*>(inData) + sizeof(uint64);
}

void* VTime::WriteToPtr(void* ioData, uint8, uint64) const
{
	const uint64 stamp = GetStamp();
	std::memcpy(ioData, &stamp, sizeof(stamp));
	return static_cast<uint8*>(ioData) + sizeof(stamp);
}

uint64 VTime::GetSpace(unsigned long long&, uint64) const { return sizeof(uint64); }

VError VTime::ReadFromStream(VStream* ioStream, int32 inParam)
{
	VError error = VValueSingle::ReadFromStream(ioStream, inParam);
	if (ioStream == nullptr || error != VE_OK)
		return error;
	int16 year = 0;
	uint8 month = 0;
	uint8 day = 0;
	int32 milliseconds = 0;
	ioStream->GetData(&year, sizeof(year), nullptr);
	ioStream->GetData(&month, sizeof(month), nullptr);
	ioStream->GetData(&day, sizeof(day), nullptr);
	ioStream->GetData(&milliseconds, sizeof(milliseconds), nullptr);
	error = ioStream->GetLastError();
	// A short read leaves the time as it was rather than half replaced.
	if (error != VE_OK)
		return error;
	if (ioStream->NeedSwap())
	{
		VStream::SwapBytes(&year, sizeof(year));
		VStream::SwapBytes(&milliseconds, sizeof(milliseconds));
	}
	fYear = year;
	fMonth = month;
	fDay = day;
	fMilliseconds = milliseconds;
	return VE_OK;
}

VError VTime::WriteToStream(VStream* ioStream, int32 inParam) const
{
	VError error = VValueSingle::WriteToStream(ioStream, inParam);
	if (ioStream == nullptr || error != VE_OK)
		return error;
	ioStream->Put(fYear);
	ioStream->Put(fMonth);
	ioStream->Put(fDay);
	return ioStream->Put(fMilliseconds);
}

VError VTime::GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else if ((inOptions & 0x1) != 0)
		outJSONValue.SetTime(*this);
	else
	{
		VString text;
		GetJSONString(text, 0);
		outJSONValue.SetString(text);
	}
	return VE_OK;
}

VError VTime::FromJSONValue(const VJSONValue& inJSONValue)
{
	if (inJSONValue.GetType() == kJSONTypeNull)
		SetNull(true);
	else
	{
		VString text;
		inJSONValue.GetString(text);
		FromXMLString(text);
	}
	return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// The value interface

void VTime::GetTime(VTime& outValue) const { outValue.FromTime(*this); }

void VTime::GetString(VString& outValue) const { FormatByOS(outValue, true); }

void VTime::GetValue(VValueSingle& outValue) const { outValue.FromTime(*this); }

// ---------------------------------------------------------------------------------------------
// Text forms: writers

void VTime::GetXMLString(VString& outString, uint32 inOptions) const
{
	GetRfc3339String(outString, inOptions);
}

void VTime::GetRfc3339String(VString& outString, uint32 inOptions) const
{
	if (IsNull())
	{
		outString.FromCString(kNoTimeText);
		return;
	}

	int16 year, month, day, hour, minute, second, millisecond;
	if ((inOptions & kXMLTimeUTC) != 0)
		GetUTCTime(year, month, day, hour, minute, second, millisecond);
	else
		GetLocalTime(year, month, day, hour, minute, second, millisecond);

	// The form with an offset: the offset in force at the value's instant (the local fields less
	// the UTC ones), so that the text names that instant. The zero date has no instant; its time
	// of day is written with the zone's current offset.
	int32 offset = 0;
	if ((inOptions & (kXMLTimeUTC | kXMLTimeLocal)) == 0)
	{
		offset = VSystem::GetGMTOffset(true);
		if (fYear != 0 || fMonth != 0 || fDay != 0)
		{
			const int64 local = int64(ComputeJulianDay(year, month, day)) * kMsPerDay +
			                    TimeOfDay(hour, minute, second, millisecond);
			// The offset is written in whole minutes, while local mean time, before a zone's
			// first standard time, is off UTC by seconds too (Berlin +00:53:28): the offset is
			// cut toward zero to its minutes and the fields written are those of the instant
			// moved by the cut offset, not the wall clock, so that the two still name the
			// instant. A date so moved outside the four-digit years is written at offset 0.
			offset = int32((local - GetMilliseconds()) / kMsPerSecond) / 60 * 60;
			VTime moved(*this);
			moved.AddMilliseconds(int64(offset) * kMsPerSecond);
			if (moved.IsNull() || !WithinFourDigitYears(moved.fYear))
			{
				offset = 0;
				moved = *this;
			}
			moved.GetUTCTime(year, month, day, hour, minute, second, millisecond);
		}
	}

	// The date written in the forms with a "T".
	int tYear = year, tMonth = month, tDay = day;
	if ((inOptions & kXMLTimeZeroDate) != 0)
		tYear = tMonth = tDay = 0;

	const bool onlyTime = (inOptions & kXMLTimeOnlyTime) != 0;
	const bool onlyDate = !onlyTime && (inOptions & kXMLTimeOnlyDate) != 0;
	const bool noMilliseconds = (inOptions & kXMLTimeNoMilliseconds) != 0;

	// A written date reads back only within the reader's four digits of year, and only as an
	// instant in them: a text past 9999 or before 0 read as another time, and a local text that
	// names an instant past 9999 as no time. A local wall clock at hour 0 of year 0 reads back
	// unconverted (such fields are taken for the zero date's), so it names this instant only
	// when its UTC fields were left as they are. Such times are written as no time is.
	const bool localForm = (inOptions & kXMLTimeUTC) == 0 && (inOptions & kXMLTimeLocal) != 0;
	const bool writesDate = onlyDate || (!onlyTime && (inOptions & kXMLTimeZeroDate) == 0);
	const bool readsAsUTC = localForm && !onlyDate && year == 0 && hour == 0 &&
	                        (fYear != 0 || fMilliseconds >= kMsPerHour);
	if (writesDate && (!WithinFourDigitYears(fYear) || !WithinFourDigitYears(year) || readsAsUTC))
	{
		outString.FromCString(kNoTimeText);
		return;
	}

	char buffer[255];
	if ((inOptions & kXMLTimeUTC) != 0 || (inOptions & kXMLTimeLocal) != 0)
	{
		const char* zone = (inOptions & kXMLTimeUTC) != 0 ? "Z" : "";
		if (onlyTime)
			std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d%s", hour, minute, second, zone);
		else if (onlyDate)
			std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", year, month, day);
		else if (noMilliseconds)
			std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d%s", tYear, tMonth, tDay,
			              hour, minute, second, zone);
		else
			std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tYear, tMonth, tDay,
			              hour, minute, second, millisecond, zone);
	}
	else
	{
		const char sign = offset < 0 ? '-' : '+';
		const int32 magnitude = offset < 0 ? -offset : offset;
		const int offsetHours = magnitude / 3600;
		const int offsetMinutes = (magnitude % 3600) / 60;
		if (onlyTime)
			std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d%c%02d:%02d", hour, minute, second, sign,
			              offsetHours, offsetMinutes);
		else if (onlyDate)
			std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d%c%02d:%02d", year, month, day, sign,
			              offsetHours, offsetMinutes);
		else
			std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", tYear, tMonth,
			              tDay, hour, minute, second, sign, offsetHours, offsetMinutes);
	}
	outString.FromCString(buffer);
}

VError VTime::GetJSONString(VString& outJSONString, uint32 inOptions) const
{
	uint32 form = kXMLTimeUTC;
	if ((inOptions & kJSONStringifyDateOnly) != 0 && fMilliseconds == 0)
		form = kXMLTimeUTC | kXMLTimeOnlyDate;
	VString text;
	GetRfc3339String(text, form);

	const bool quoted = (inOptions & kJSONStringifyQuoteStrings) != 0;
	const bool marked = (inOptions & kJSONStringifyMarkCircular) != 0;
	outJSONString.Clear();
	if (quoted)
		outJSONString.AppendUniChar(u'"');
	if (marked)
		outJSONString.AppendCString("!!");
	outJSONString.AppendString(text);
	if (marked)
		outJSONString.AppendCString("!!");
	if (quoted)
		outJSONString.AppendUniChar(u'"');
	return VE_OK;
}

void VTime::GetRfc822String(VString& outText) const
{
	int16 year, month, day, hour, minute, second, millisecond;
	GetUTCTime(year, month, day, hour, minute, second, millisecond);
	const char* dayName = "";
	const char* monthName = "";
	// A year outside four digits is one the reader does not take: written as no time is.
	const bool spelled = !IsNull() && WithinFourDigitYears(year);
	if (!spelled)
		year = month = day = hour = minute = second = 0;
	if (spelled)
	{
		const int32 weekDay = GetWeekDay();
		if (weekDay >= 0 && weekDay <= 6)
			dayName = kDayNames[weekDay];
		if (month >= 1 && month <= 12)
			monthName = kMonthNames[month - 1];
	}
	char buffer[255];
	std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT", dayName, day, monthName,
	              year, hour, minute, second);
	outText.FromCString(buffer);
}

void VTime::toSimpleDateString(VString& outText) const
{
	if (IsNull())
	{
		outText.Clear();
		outText.SetNull(true);
		return;
	}
	outText.Clear();
	outText.AppendLong(fDay);
	outText.AppendUniChar(u'!');
	outText.AppendLong(fMonth);
	outText.AppendUniChar(u'!');
	outText.AppendLong(fYear);
}

void VTime::GetStringLocalTime(VString& outText) const
{
	if (IsNull())
	{
		outText.Clear();
		return;
	}
	int16 year, month, day, hour, minute, second, millisecond;
	GetLocalTime(year, month, day, hour, minute, second, millisecond);
	char buffer[255];
	std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d:%03d", year, month, day, hour,
	              minute, second, millisecond);
	outText.FromCString(buffer);
}

void VTime::FormatByOS(VString& outDate, VString& outTime, bool inUTC) const
{
	outDate.Clear();
	outTime.Clear();
	if (IsNull())
		return;
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	if (manager == nullptr)
		return;
	manager->FormatDate(*this, outDate, eOS_SHORT_FORMAT, inUTC);
	manager->FormatTime(*this, outTime, eOS_SHORT_FORMAT, inUTC);
}

void VTime::FormatByOS(VString& outText, bool inUTC) const
{
	VString date, time;
	FormatByOS(date, time, inUTC);
	outText.Clear();
	if (IsNull())
		return;
	outText.AppendString(date);
	outText.AppendUniChar(u' ');
	outText.AppendString(time);
}

// ---------------------------------------------------------------------------------------------
// Text forms: readers

bool VTime::FromXMLString(const VString& inString)
{
	const int32 length = inString.GetLength();
	if (length > 2 && inString.GetUniChar(1) == u'!' && inString.GetUniChar(2) == u'!')
	{
		VString inner;
		inner.FromUniString(inString.GetCPointer() + 2, length > 4 ? length - 4 : 0);
		return FromRfc3339String(inner);
	}
	if (inString.FindUniChar(u'!') == 0)
		return FromRfc3339String(inString);
	FromString(inString);
	return true;
}

VError VTime::FromJSONString(const VString& inJSONString, uint32)
{
	FromXMLString(inJSONString);
	return VE_OK;
}

namespace
{

bool IsDecimalDigit(char inByte) { return inByte >= '0' && inByte <= '9'; }

// Reads [blanks][sign]digits[.digits][e[sign]digits], digits on at least one side of the point,
// at the start of inText; returns the count of bytes read, 0 when no such number starts there.
int32 ReadDecimalSeconds(const char* inText, DecimalSeconds& outSeconds)
{
	const char* position = inText;
	while (*position == ' ' || (*position >= '\t' && *position <= '\r'))
		++position;
	const bool negative = *position == '-';
	if (*position == '+' || *position == '-')
		++position;
	// Every digit, and how many of them stand before the point.
	std::string digits;
	while (IsDecimalDigit(*position))
		digits.push_back(*position++);
	int64 point = int64(digits.size());
	if (*position == '.')
	{
		++position;
		while (IsDecimalDigit(*position))
			digits.push_back(*position++);
	}
	if (digits.empty())
		return 0;
	if (*position == 'e' || *position == 'E')
	{
		const char* exponentText = position + 1;
		const bool negativeExponent = *exponentText == '-';
		if (*exponentText == '+' || *exponentText == '-')
			++exponentText;
		if (IsDecimalDigit(*exponentText))
		{
			// Bounded: past a million places every digit of the text is on one side.
			int64 exponent = 0;
			while (IsDecimalDigit(*exponentText))
			{
				if (exponent < 1000000)
					exponent = exponent * 10 + (*exponentText - '0');
				++exponentText;
			}
			point += negativeExponent ? -exponent : exponent;
			position = exponentText;
		}
	}
	auto digitAt = [&digits](int64 inIndex)
	{ return inIndex >= 0 && inIndex < int64(digits.size()) ? digits[size_t(inIndex)] - '0' : 0; };

	const uint64 limit = negative ? uint64(INT64_MAX) + 1 : uint64(INT64_MAX);
	uint64 whole = 0;
	bool beyond = false;
	for (int64 index = 0; index < point && !beyond; ++index)
	{
		if (index >= int64(digits.size()) && whole == 0)
			break;
		const uint64 digit = uint64(digitAt(index));
		beyond = whole > (limit - digit) / 10;
		whole = whole * 10 + digit;
	}
	int32 milliseconds = 0;
	for (int64 index = point; index < point + 3; ++index)
		milliseconds = milliseconds * 10 + digitAt(index);

	outSeconds = DecimalSeconds();
	outSeconds.fNegative = negative;
	outSeconds.fBeyond = beyond;
	if (!beyond)
	{
		outSeconds.fWhole = negative ? int64(0 - whole) : int64(whole);
		outSeconds.fMilliseconds = negative ? -milliseconds : milliseconds;
	}
	return int32(position - inText);
}

} // namespace

DecimalSeconds SecondsOfText(const char* inText, int32 inLength, Real inValue)
{
	DecimalSeconds seconds;
	if (inLength > 0 && ReadDecimalSeconds(inText, seconds) == inLength)
		return seconds;
	seconds = DecimalSeconds();
	seconds.fNegative = std::signbit(inValue);
	seconds.fBeyond = !RealFitsLong8(inValue);
	if (!seconds.fBeyond)
	{
		seconds.fWhole = RealToLong8(inValue);
		seconds.fMilliseconds = RealToLong((inValue - Real(seconds.fWhole)) * 1000.0);
	}
	return seconds;
}

bool VTime::FromRfc3339String(const VString& inText)
{
	if (inText.IsNull() || inText.IsEmpty())
	{
		_SetNullTime();
		return false;
	}
	// The format allows "t" and "z" in lower case: they are read as "T" and "Z".
	VString text(inText);
	for (int32 position = 1; position <= text.GetLength(); ++position)
	{
		const UniChar unit = text.GetUniChar(position);
		if (unit == u't' || unit == u'z')
			text.SetUniChar(position, unit == u't' ? u'T' : u'Z');
	}

	enum class Form
	{
		DateTime,
		TimeAlone,
		DateAlone,
		Seconds
	};

	// Whole: leading zeros may make a short number long.
	std::string scanned = ToUTF8(text);
	char* const buffer = scanned.data();
	int year = 0, month = 0, day = 0, minute = 0;
	// Read in 64 bits: the time alone takes hours of any length, which the check below bounds.
	long hour = 0;
	double seconds = 0.0;
	// Where the text of the seconds starts and ends in the buffer, once they are read.
	int secondsStart = 0, secondsEnd = 0;
	int assigned = 0;
	Form form = Form::Seconds;
	{
		StCNumericLocale cLocale;
		// A blank may stand for the "T" between the date and the time: it is read as one when a
		// digit follows it.
		const bool blankForT = text.GetLength() > 11 && text.GetUniChar(11) == u' ' &&
		                       text.GetUniChar(12) >= u'0' && text.GetUniChar(12) <= u'9' &&
		                       text.FindUniChar(u'-') == 5 && AllASCII(text, 10);
		if (blankForT)
			buffer[10] = 'T';
		if (blankForT || text.FindUniChar(u'T') == 11)
		{
			assigned = std::sscanf(buffer, "%4d-%2d-%2dT%2ld:%2d:%n%lf%n", &year, &month, &day, &hour, &minute,
			                       &secondsStart, &seconds, &secondsEnd);
			if (year != 0 || month != 0 || day != 0 || assigned == 6)
				form = Form::DateTime;
			else
			{
				// An incomplete text on the all-0 date is read as a time of day alone.
				form = Form::TimeAlone;
				year = month = day = hour = minute = 0;
				seconds = 0.0;
				secondsStart = secondsEnd = 0;
				assigned = std::sscanf(buffer, "%ld:%2d:%n%lf%n", &hour, &minute, &secondsStart, &seconds, &secondsEnd);
			}
		}
		else if (const int32 colon = text.FindUniChar(u':'); colon >= 3 && colon <= 5)
		{
			form = Form::TimeAlone;
			assigned = std::sscanf(buffer, "%ld:%2d:%n%lf%n", &hour, &minute, &secondsStart, &seconds, &secondsEnd);
		}
		else if (text.FindUniChar(u'-') == 5)
		{
			form = Form::DateAlone;
			assigned = std::sscanf(buffer, "%4d-%2d-%2d", &year, &month, &day);
		}
		else
		{
			form = Form::Seconds;
			long count = 0;
			assigned = 0;
			if (std::sscanf(buffer, "%ld", &count) == 1)
			{
				hour = count / 3600;
				minute = (count % 3600) / 60;
				assigned = 3;
			}
		}
	}

	// The whole seconds truncated and the milliseconds of the fraction's first three digits, read
	// from the digits: a double rounds 23:59:59.9999999999999999 up to the next day.
	const DecimalSeconds parts =
	    SecondsOfText(buffer + secondsStart, int32(secondsEnd - secondsStart), seconds);
	int64 wholeSeconds = parts.fWhole;
	int32 milliseconds = parts.fMilliseconds;
	bool beyond = parts.fBeyond;

	// Zone markers.
	const int32 length = text.GetLength();
	const bool isUTC = length < 11 || text.FindUniChar(u'Z') != 0;
	int32 signPosition = FindLast(text, u'+');
	bool negative = false;
	if (signPosition == 0)
	{
		const int32 minus = FindLast(text, u'-');
		const bool afterDate = form == Form::DateTime || form == Form::DateAlone;
		if (minus != 0 && (!afterDate || minus > 10))
		{
			signPosition = minus;
			negative = true;
		}
	}

	// The date check; a failed one zeroes every field and the reading goes on.
	if (year != 0 || month != 0 || day != 0)
	{
		const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
		const bool valid = month >= 1 && month <= 12 && year >= 0 && year <= 22000 && day >= 1 &&
		                   day <= sNbDaysPerMonth[month] && (month != 2 || day != 29 || leap);
		if (!valid)
		{
			year = month = day = hour = minute = 0;
			seconds = 0.0;
			wholeSeconds = milliseconds = 0;
			beyond = false;
		}
	}

	bool recognised = false;
	switch (form)
	{
	case Form::DateTime:
		recognised = assigned == 6;
		break;
	case Form::TimeAlone:
	case Form::Seconds:
		recognised = assigned == 2 || assigned == 3;
		break;
	case Form::DateAlone:
		recognised = assigned == 3;
		break;
	}
	if (!recognised)
	{
		_SetNullTime();
		return false;
	}
	// Hours or seconds that the 16-bit fields cannot hold name no time: narrowed, they would
	// wrap into others (65,537 seconds into 1).
	auto fitsSixteenBits = [](int64 inField) { return inField >= INT16_MIN && inField <= INT16_MAX; };
	if (beyond || !fitsSixteenBits(hour) || !fitsSixteenBits(wholeSeconds))
	{
		_SetNullTime();
		return true;
	}

	const bool zeroDate = year == 0 && month == 0 && day == 0;
	if (form == Form::DateTime && zeroDate && hour == 0 && minute == 0 && wholeSeconds == 0 &&
	    milliseconds == 0)
	{
		_SetNullTime();
		return true;
	}
	if (zeroDate)
	{
		FromUTCTime(0, 0, 0, int16(hour), int16(minute), int16(wholeSeconds), int16(milliseconds));
		return true;
	}

	if (isUTC && form == Form::DateTime)
		FromUTCTime(int16(year), int16(month), int16(day), int16(hour), int16(minute), int16(wholeSeconds),
		            0);
	else if (isUTC)
		FromUTCTime(int16(year), int16(month), int16(day), 0, 0, 0, 0);
	else if (signPosition != 0 && form == Form::DateTime)
	{
		VString zone;
		zone.FromUniString(text.GetCPointer() + signPosition, length - signPosition);
		char zoneBuffer[256];
		ToScanBuffer(zone, zoneBuffer);
		int offsetHours = 0, offsetMinutes = 0;
		if (std::sscanf(zoneBuffer, "%2d:%2d", &offsetHours, &offsetMinutes) < 2)
		{
			_SetNullTime();
			return false;
		}
		if (negative)
		{
			offsetHours = -offsetHours;
			offsetMinutes = -offsetMinutes;
		}
		// The fields less the text's offset name one instant, whatever the local zone says.
		FromUTCTime(int16(year), int16(month), int16(day), int16(hour), int16(minute), int16(wholeSeconds), 0);
		if (!IsNull())
			AddMilliseconds(-(int64(offsetHours) * 60 + offsetMinutes) * 60 * kMsPerSecond);
	}
	else if (signPosition != 0)
	{
		// A date alone with an offset has no meaning.
		_SetNullTime();
		return false;
	}
	else if (form == Form::DateTime)
		FromLocalTime(int16(year), int16(month), int16(day), int16(hour), int16(minute), int16(wholeSeconds),
		              0);
	else
		FromLocalTime(int16(year), int16(month), int16(day), 0, 0, 0, 0);

	if (milliseconds != 0 && !IsNull())
		AddMilliseconds(milliseconds);
	if (!IsNull() && !WithinFourDigitYears(fYear))
		_SetNullTime();
	return true;
}

void VTime::FromRfc822String(const VString& inText)
{
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	auto isDigit = [manager](UniChar inUnit)
	{ return manager != nullptr ? manager->IsDigit(inUnit) : (inUnit >= u'0' && inUnit <= u'9'); };
	auto isAlpha = [manager](UniChar inUnit)
	{
		return manager != nullptr
		           ? manager->IsAlpha(inUnit)
		           : ((inUnit >= u'a' && inUnit <= u'z') || (inUnit >= u'A' && inUnit <= u'Z'));
	};
	auto digitValue = [manager](UniChar inUnit)
	{
		const int value = manager != nullptr ? manager->CharDigitValue(inUnit) : int(inUnit - u'0');
		return value >= 0 && value <= 9 ? value : 0;
	};

	const UniChar* units = inText.GetCPointer();
	const int32 length = inText.GetLength();
	int32 position = 0;
	// The next run of digits and its number of digits, or false when no digit is left.
	int32 digits = 0;
	auto nextNumber = [&](int64& outValue)
	{
		while (position < length && !isDigit(units[position]))
			++position;
		if (position >= length)
			return false;
		DigitRun run;
		const int32 start = position;
		while (position < length && isDigit(units[position]))
			run.Add(digitValue(units[position++]));
		digits = position - start;
		outValue = run.fValue;
		return true;
	};
	auto skipBlanks = [&]()
	{
		while (position < length && (units[position] == u' ' || units[position] == u'\t'))
			++position;
	};

	int64 day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
	if (!nextNumber(day))
	{
		FromUTCTime(0, 0, 0, 0, 0, 0, 0);
		return;
	}
	while (position < length && !isAlpha(units[position]))
		++position;
	VString name;
	while (position < length && isAlpha(units[position]))
		name.AppendUniChar(units[position++]);
	for (int32 i = 0; i < 12 && !name.IsEmpty(); ++i)
	{
		if (name.EqualToString(VString(kMonthNames[i]), false))
		{
			month = i + 1;
			break;
		}
	}
	// The zone after the time, in seconds east of UTC.
	int64 offset = 0;
	if (nextNumber(year))
	{
		// A two-digit year is 2000 to 2049 or 1950 to 1999, and a three-digit one is 1900 more
		// ("094" is 1994, "100" is 2000), as RFC 2822 reads the years of old mail.
		if (digits == 2)
			year += year < 50 ? 2000 : 1900;
		else if (digits == 3)
			year += 1900;
		if (nextNumber(hour) && nextNumber(minute))
		{
			// The seconds are optional: a sign or a letter after the minute starts the zone.
			skipBlanks();
			const bool zoneNext = position < length && (units[position] == u'+' || units[position] == u'-' ||
			                                             isAlpha(units[position]));
			if (!zoneNext && nextNumber(second))
				skipBlanks();
			if (position < length && (units[position] == u'+' || units[position] == u'-'))
			{
				// "+hhmm" or "-hhmm", exactly four digits; any other is refused rather than misread.
				const bool negative = units[position] == u'-';
				++position;
				int64 zone = 0;
				const int32 zoneStart = position;
				if (position >= length || !isDigit(units[position]) || !nextNumber(zone) ||
				    position - zoneStart != 4)
				{
					_SetNullTime();
					return;
				}
				offset = ((zone / 100) * 60 + zone % 100) * 60;
				if (negative)
					offset = -offset;
			}
			else if (position < length && isAlpha(units[position]))
			{
				// The named North American zones move the time; any other name counts as UTC:
				// UT, GMT and Z are UTC, and a military letter or an unknown name tells nothing.
				VString zoneName;
				while (position < length && isAlpha(units[position]) && zoneName.GetLength() < 8)
					zoneName.AppendUniChar(units[position++]);
				static const struct
				{
					const char* fName;
					int32 fHours;
				} kZones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
				              {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
				for (const auto& zone : kZones)
				{
					if (zoneName.EqualToString(VString(zone.fName), false))
					{
						offset = int64(zone.fHours) * 3600;
						break;
					}
				}
			}
		}
	}

	// A number too large for its 16-bit field is no date rather than a wrapped one.
	if (!FitsField(day) || !FitsField(year) || !FitsField(hour) || !FitsField(minute) || !FitsField(second))
	{
		_SetNullTime();
		return;
	}
	FromUTCTime(int16(year), int16(month), int16(day), int16(hour), int16(minute), int16(second), 0);
	if (IsNull() || (fYear == 0 && fMonth == 0 && fDay == 0))
		return;
	// The fields less the zone's offset name the instant.
	if (offset != 0)
		AddMilliseconds(-offset * kMsPerSecond);
	if (!WithinFourDigitYears(fYear))
		_SetNullTime();
}

void VTime::FromCompilerDateTime(const char* inDate, const char* inTime)
{
	std::string joined(inDate != nullptr ? inDate : "");
	joined += ' ';
	joined += inTime != nullptr ? inTime : "";
	if (joined.size() > 255)
		joined.resize(255);

	int32 fields[6] = {0, 0, 0, 0, 0, 0};
	int32 count = 0;
	size_t start = 0;
	while (count < 6 && start < joined.size())
	{
		const size_t end = joined.find_first_of(" ,:", start);
		const std::string token =
		    joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
		start = end == std::string::npos ? joined.size() : end + 1;
		if (token.empty())
			continue;
		if (count == 0)
		{
			for (int32 i = 0; i < 12; ++i)
				if (token == kLowerMonthNames[i] || token == kMonthNames[i])
					fields[0] = i + 1;
		}
		else
		{
			// atoi's reading, bounded so that a long digit run cannot overflow.
			const long value = std::strtol(token.c_str(), nullptr, 10);
			fields[count] = (value >= INT16_MIN && value <= INT16_MAX) ? int32(value) : -1;
		}
		++count;
	}
	int16 dateTime[kDateTimeCount] = {int16(fields[2]),
	                                  int16(fields[0]),
	                                  int16(fields[1]),
	                                  int16(fields[3]),
	                                  int16(fields[4]),
	                                  int16(fields[5]),
	                                  0};
	_FromLocalArray(dateTime);
}

void VTime::FromString(const VString& inValue)
{
	int64 numbers[7] = {0, 0, 0, 0, 0, 0, 0};
	int32 stored = 0;
	bool dayMonthYear = false;
	bool inNumber = false;
	DigitRun current;
	const UniChar* units = inValue.GetCPointer();
	const int32 length = inValue.GetLength();
	for (int32 i = 0; i < length; ++i)
	{
		const UniChar unit = units[i];
		if (unit >= u'0' && unit <= u'9')
		{
			current.Add(unit - u'0');
			inNumber = true;
			continue;
		}
		if (unit == u'!')
		{
			if (stored == 0)
				dayMonthYear = true;
			else if (!dayMonthYear)
			{
				// A "!" later in a text of the other form ends it; the number being read is dropped.
				inNumber = false;
				break;
			}
		}
		if (inNumber)
		{
			if (stored < 7)
				numbers[stored++] = current.fValue;
			current = DigitRun();
			inNumber = false;
		}
	}
	if (inNumber && stored < 7)
		numbers[stored++] = current.fValue;

	for (int64 number : numbers)
	{
		if (!FitsField(number))
		{
			// A number too large for its 16-bit field is no date rather than a wrapped one.
			_SetNullTime();
			return;
		}
	}

	if (dayMonthYear)
	{
		const int16 day = int16(numbers[0]), month = int16(numbers[1]), year = int16(numbers[2]);
		if (day == 0 && month == 0 && year == 0)
			Clear();
		else if (CheckDate(year, month, day))
			_Store(year, uint8(month), uint8(day), 0);
		else
			_SetNullTime();
		return;
	}
	FromUTCTime(int16(numbers[0]), int16(numbers[1]), int16(numbers[2]), int16(numbers[3]), int16(numbers[4]),
	            int16(numbers[5]), int16(numbers[6]));
}

// ---------------------------------------------------------------------------------------------
// VTime_info

VValue* VTime_info::LoadFromPtr(const void* inBackStore, bool) const
{
	return new VTime(ReadStamp(inBackStore));
}

void* VTime_info::ByteSwapPtr(void* inBackStore, bool) const
{
	VStream::SwapBytes(inBackStore, sizeof(uint64));
	return static_cast<uint8*>(inBackStore) + sizeof(uint64);
}

CompareResult VTime_info::CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
                                              uint8) const
{
	return CompareOrdered(ReadStamp(inPtrToValueData1), ReadStamp(inPtrToValueData2));
}

CompareResult VTime_info::CompareTwoPtrToDataBegining(const void* inPtrToValueData1,
                                                      const void* inPtrToValueData2, uint8) const
{
	return CompareOrdered(ReadStamp(inPtrToValueData1), ReadStamp(inPtrToValueData2));
}

CompareResult VTime_info::CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1,
                                                         const void* inPtrToValueData2,
                                                         const VCompareOptions&) const
{
	return CompareOrdered(ReadStamp(inPtrToValueData1), ReadStamp(inPtrToValueData2));
}

} // namespace plim
