#pragma once
// `VTime` is the toolbox's one date type (kind 8): a calendar date and a time of day in UTC, to
// the millisecond, on the proleptic Gregorian calendar. Local time exists only at its edges:
// every local accessor converts with the process's current time zone at the moment of the
// call. A time is null, a valid date and time, or the zero date (year, month and day 0), which
// may carry a time of day alone. Arithmetic goes through the millisecond count (`GetMilliseconds`).
// Its texts are RFC 3339 (the XML form and the base of the JSON form), RFC 822 and a few others.

#include "VDuration.h"

namespace plim
{

class VTime_info;

// The argument of the plain constructor.
enum VTimeInitParam : int32
{
	VTimeInitParam_Zero = 0,
	VTimeInitParam_Now = 1
};

// The options of GetXMLString and GetRfc3339String. With neither UTC nor local, the form is
// local time followed by the offset from UTC in force at the value's date (a time of day on the
// zero date takes the zone's current offset). The offset is written in whole minutes, cut toward
// zero, and the fields written are the instant moved by that offset: before a zone's first
// standard time (local mean time, off UTC by seconds) they are the wall clock less those seconds,
// and the text still names the instant. A date so moved outside the years 0000 to 9999 is written
// at offset +00:00.
using XMLTimeOptions = uint32;
constexpr XMLTimeOptions kXMLTimeUTC = 0x01;            // UTC fields followed by "Z"
constexpr XMLTimeOptions kXMLTimeLocal = 0x02;          // local fields, no zone (ignored with UTC)
constexpr XMLTimeOptions kXMLTimeOnlyTime = 0x04;       // the time of day alone
constexpr XMLTimeOptions kXMLTimeOnlyDate = 0x08;       // the date alone (ignored with only-time)
constexpr XMLTimeOptions kXMLTimeZeroDate = 0x10;       // year, month and day written as 0
constexpr XMLTimeOptions kXMLTimeNoMilliseconds = 0x20; // no fraction in the UTC and local forms

class VTime : public VValueSingle
{
public:
	using InfoType = VTime_info;

	// Every constructor leaves the value dirty. The current UTC time, or the zero date.
	explicit VTime(VTimeInitParam inParam = VTimeInitParam_Zero);
	// Copies the fields and the null flag.
	VTime(const VTime& inOther) = default;
	// The fields of a stamp, unchecked; not null.
	explicit VTime(uint64 inStamp);
	// With inZero the zero date, otherwise the fields of the stamp at inData; not null.
	VTime(const uint64* inData, bool inZero);
	VTime(const unsigned long long* inData, bool inZero);
	// Copies the fields and the null flag.
	VTime& operator=(const VTime& inOther);
	~VTime() override = default;

	const VValueInfo* GetValueInfo() const override;
	// The zero date with time of day 0, not null, dirty.
	void Clear() override;
	VValue* Clone() const override { return new VTime(*this); }
	bool CanBeEvaluated() const override { return true; }

	// Setting. Each clears the null flag and sets the dirty flag when it succeeds; an
	// impossible date or time clears the fields and makes the time null.
	// Year, month and day all 0 are taken as they are: the zero date with that time of day,
	// impossible only when its milliseconds are past 32 bits.
	void FromUTCTime(int16 inYear, int16 inMonth, int16 inDay, int16 inHour, int16 inMinute, int16 inSecond,
	                 int16 inMillisecond);
	void FromLocalTime(int16 inYear, int16 inMonth, int16 inDay, int16 inHour, int16 inMinute, int16 inSecond,
	                   int16 inMillisecond);
	static void Now(VTime& outTime);
	// The current UTC time stored without the range check.
	void FromSystemTime();
	// 0 gives the zero date, -1 a null time (fields kept); any other count the day number
	// count / 86,400,000 and the time of day count % 86,400,000 (both truncating toward zero).
	void FromMilliseconds(int64 inMilliseconds);
	void FromStamp(uint64 inStamp);
	void FromJulianDay(int32 inDayNumber);
	// A date on the Julian calendar stored as the same day; an impossible date gives a null time.
	void FromJulianDate(int16 inYear, int16 inMonth, int16 inDay);
	// Local midnight of today, in UTC, moved forward by the milliseconds.
	void FromToday(int32 inMilliseconds);
	// Makes the time null when year, month and day are all 0.
	void NullIfZero();

	// Reading. The UTC fields (all 0 for a null time), and the same converted to local time.
	void GetUTCTime(int16& outYear, int16& outMonth, int16& outDay, int16& outHour, int16& outMinute,
	                int16& outSecond, int16& outMillisecond) const;
	void GetLocalTime(int16& outYear, int16& outMonth, int16& outDay, int16& outHour, int16& outMinute,
	                  int16& outSecond, int16& outMillisecond) const;
	int16 GetLocalYear() const;
	int16 GetLocalMonth() const;
	int16 GetLocalDay() const;
	int16 GetLocalHour() const;
	int16 GetLocalMinute() const;
	int16 GetLocalSecond() const;
	int16 GetLocalMillisecond() const;
	VDuration GetLocalDurationSinceMidnight() const;
	// The local fields through the C library's mktime: seconds since 1970.
	int64 GetLocalUnixTime() const;
	// -1 for a null time, 0 for the zero date, else day number × 86,400,000 + time of day.
	int64 GetMilliseconds() const;
	// The Julian Day Number minus 1 (1 January 1970 is 2,440,587); -1 for a null time.
	int32 GetJulianDay() const;
	// 0 Sunday to 6 Saturday; -1 for a null time.
	int32 GetWeekDay() const;
	// 1 for 1 January; -1 for a null time.
	int32 GetYearDay() const;
	// year << 48 | month << 40 | day << 32 | milliseconds.
	uint64 GetStamp() const;
	// The date on the Julian calendar of this day; all 0 for a null time.
	void GetJulianDate(int16& outYear, int16& outMonth, int16& outDay) const;

	// Calendar computations on plain numbers.
	static int32 ComputeJulianDay(int16 inYear, int16 inMonth, int16 inDay);
	static int32 ComputeWeekDay(int16 inYear, int16 inMonth, int16 inDay);
	static int32 ComputeYearDay(int16 inYear, int16 inMonth, int16 inDay);
	static bool IsLeapYear(int16 inYear);
	static bool CheckDate(int16 inYear, int16 inMonth, int16 inDay);

	// Arithmetic, through the millisecond count (so a null time starts from -1 and the zero date
	// from 0, dropping its time of day).
	void AddDays(int32 inDays);
	void AddHours(int32 inHours);
	void AddMinutes(int32 inMinutes);
	void AddSeconds(int32 inSeconds);
	void AddMilliseconds(int64 inMilliseconds);
	void Add(const VDuration& inDuration);
	void Substract(const VDuration& inDuration);
	// The difference of the two millisecond counts, not null.
	void Substract(const VTime& inOther, VDuration& outResult) const;
	// The year alone changes (29 February may be left in a common year).
	void AddYears(int32 inYears);
	// The month and year change; the day is kept (31 January plus one month holds 31 February).
	void AddMonths(int32 inMonths);
	// Local setters: the local fields are changed and converted back to UTC; an impossible
	// result is a null time. Days, hours, minutes, seconds and milliseconds carry over.
	void SetLocalYear(int32 inYear);
	void SetLocalMonth(int32 inMonth);
	void SetLocalDay(int32 inDay);
	void SetLocalHour(int32 inHour);
	void SetLocalMinute(int32 inMinute);
	void SetLocalSecond(int32 inSecond);
	void SetLocalMillisecond(int32 inMillisecond);

	// The order of (year, month, day, time of day); the null flag plays no part.
	CompareResult CompareTo(const VTime& inOther) const;
	bool operator==(const VTime& inOther) const;
	bool operator!=(const VTime& inOther) const { return !(*this == inOther); }
	bool operator<(const VTime& inOther) const { return CompareTo(inOther) == CompareResult_Smaller; }
	bool operator>(const VTime& inOther) const { return CompareTo(inOther) == CompareResult_Bigger; }
	bool operator<=(const VTime& inOther) const { return CompareTo(inOther) != CompareResult_Bigger; }
	bool operator>=(const VTime& inOther) const { return CompareTo(inOther) != CompareResult_Smaller; }

	// Text forms.
	// RFC 3339 by the XMLTimeOptions; a null time always gives "0000-00-00T00:00:00Z". So does a
	// form with a date that its reader would not read back as this time: an instant or a written
	// date outside the years 0000 to 9999, or a local wall clock at hour 0 of year 0 that the
	// conversion gave.
	void GetXMLString(VString& outString, uint32 inOptions = 0) const override;
	void GetRfc3339String(VString& outString, uint32 inOptions = 0) const;
	// "!!" marked texts and texts without "!" are RFC 3339; any other text is a number list.
	bool FromXMLString(const VString& inString) override;
	// RFC 3339 (a blank may stand for the "T", "t" and "z" are "T" and "Z"), a time alone, a date
	// alone or a count of seconds. A text with an offset names the instant of its fields less that
	// offset; one without a zone is local time. A date that ends outside the years 0000 to 9999
	// is a null time. False (and a null time) when the text is not recognised; true otherwise,
	// even when the result is null.
	bool FromRfc3339String(const VString& inText);
	// The UTC form with milliseconds (or the date alone with option 0x200 at midnight), quoted
	// with option 0x1 and marked with "!!" with option 0x1000. Reading is FromXMLString.
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	// "Sun, 06 Nov 1994 08:49:37 GMT", in UTC. The reader moves the time by the zone after it
	// ("+hhmm", "-hhmm", or the names UT, GMT, Z, EST, EDT, CST, CDT, MST, MDT, PST, PDT; other
	// names count as UTC; a numeric zone of other than four digits gives a null time), reads
	// a two-digit year as 2000 to 2049 or 1950 to 1999 and a three-digit one as 1900 more, and
	// gives a null time for a date that ends outside the years 0000 to 9999. A time outside
	// those years is written as a null time is (", 00  0000 00:00:00 GMT").
	void GetRfc822String(VString& outText) const;
	void FromRfc822String(const VString& inText);
	// The compiler's build date ("Feb 29 2024") and time ("12:00:00"), in local time.
	void FromCompilerDateTime(const char* inDate, const char* inTime);
	// "day!month!year"; a null time makes the text null.
	void toSimpleDateString(VString& outText) const;
	// "%04d-%02d-%02d %02d:%02d:%02d:%03d" of the local fields; empty for a null time.
	void GetStringLocalTime(VString& outText) const;
	// The short date and time of the current international manager, in UTC or local time.
	void FormatByOS(VString& outText, bool inUTC) const;
	void FormatByOS(VString& outDate, VString& outTime, bool inUTC) const;

	// JSON value: null for a null time; a JSON date with option 0x1, else the JSON text.
	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;

	// Comparisons by the fields; options and the diacritical flag play no part.
	CompareResult CompareToSameKindWithOptions(const VValue* inValue,
	                                           const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
	                                              const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData,
	                                   const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool FromValueSameKind(const VValue* inValue) override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData,
	                                   uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	// The pointer form is the 8-byte stamp in host order. The stream form is year (int16),
	// month, day (a byte each) and time of day (int32) in the stream's order; reading leaves
	// the null flag as it is.
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	uint64 GetStreamSpace() const override { return 8; }

	// The value interface: the millisecond count, the stamp as a real, the short text of
	// FormatByOS in UTC, and the number-list reader (year, month, day, hour, minute, second,
	// millisecond, or day!month!year).
	int64 GetLong8OrMilliSeconds() const override { return GetMilliseconds(); }
	Real GetReal() const override { return Real(GetStamp()); }
	void GetTime(VTime& outValue) const override;
	void GetString(VString& outValue) const override;
	void GetValue(VValueSingle& outValue) const override;
	void FromTime(const VTime& inValue) override;
	void FromString(const VString& inValue) override;
	void FromValue(const VValueSingle& inValue) override;

	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	// Days per month indexed by month (February 29), and days from 1 March to the first of each
	// month in a year that starts in March (entry 0 serves the zero date).
	static const int16 sNbDaysPerMonth[13];
	static const int16 sNbDayInMonthArray[13];

	static const VTime_info sInfo;

private:
	friend class VTime_info;
	// Stores the fields unchecked, clears the null flag and sets the dirty flag.
	void _Store(int16 inYear, uint8 inMonth, uint8 inDay, int32 inMilliseconds);
	// The fields cleared, then the null flag set.
	void _SetNullTime();
	// The date of a day number (time of day unchanged).
	void _SetDayNumber(int64 inDayNumber);
	// The local fields as a date-time array; all 0 for a null time.
	void _GetLocalArray(int16* outDateTime) const;
	// One field of the local date-time array (a kDateTime... index).
	int16 _GetLocalField(int32 inField) const;
	// The fields of a local date-time array converted to UTC and stored by FromUTCTime.
	void _FromLocalArray(int16* ioDateTime);
	// Sets one local field to 0, then moves the local fields by the count and stores them.
	void _MoveLocalField(int32 inField, int64 inMilliseconds);

	int16 fYear;
	uint8 fMonth;
	uint8 fDay;
	int32 fMilliseconds;
};

// The descriptor of kind 8: pointer forms are stamps, compared as unsigned 64-bit numbers.
class VTime_info : public VValueInfo
{
public:
	VTime_info() : VValueInfo(ValueKind_Time) {}

	VValue* Generate() const override { return new VTime(); }
	VValue* Generate(VBlob*) const override { return new VTime(); }
	VValue* LoadFromPtr(const void* inBackStore, bool inRefOnly) const override;
	void* ByteSwapPtr(void* inBackStore, bool inFromNative) const override;
	CompareResult CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
	                                  uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
	                                          uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1, const void* inPtrToValueData2,
	                                             const VCompareOptions& inOptions) const override;
	uint64 GetSizeOfValueDataPtr(const void*) const override { return 8; }
	uint64 GetAvgSpace() const override { return 8; }
};

} // namespace plim
