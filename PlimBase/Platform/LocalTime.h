#pragma once
// The Linux layer under dates and time zones: the wall clock, the boot-time clock, and the
// conversion of calendar fields between UTC and the process's time zone through the TZ database
// (timegm, mktime, gmtime_r, localtime_r). The zone is the one TZ names (or /etc/localtime), read
// again by ResetLocalTimeZone and whenever TZ itself changes. Callers see no system header.

#include "PlimTypes.h"

namespace plim {

// Calendar fields of one instant: year, month 1-12, day 1-31, hour, minute, second.
struct CalendarFields
{
	int32 fYear = 0;
	int32 fMonth = 0;
	int32 fDay = 0;
	int32 fHour = 0;
	int32 fMinute = 0;
	int32 fSecond = 0;
};

// The wall clock: seconds since 1970-01-01 UTC and the nanoseconds of the current second.
void CurrentWallClock(int64& outSeconds, int32& outNanoseconds);
// Nanoseconds of CLOCK_BOOTTIME (time since the system started, suspend included); 0 when the
// clock cannot be read.
uint64 BootTimeNanoseconds();

// Seconds since 1970 of calendar fields read in UTC or in the local zone. Fields out of their
// range are carried over as the C library does. False when the instant cannot be represented.
bool UTCFieldsToSeconds(const CalendarFields& inFields, int64& outSeconds);
bool LocalFieldsToSeconds(const CalendarFields& inFields, int64& outSeconds);
// The calendar fields of an instant in UTC or in the local zone; false when out of range.
bool SecondsToUTCFields(int64 inSeconds, CalendarFields& outFields);
bool SecondsToLocalFields(int64 inSeconds, CalendarFields& outFields);

// The local zone at an instant: its offset from UTC in seconds east, daylight saving included,
// and whether daylight saving is in effect.
void LocalZoneOffsetAt(int64 inSeconds, int32& outOffset, bool& outDaylightSaving);
// The first instant after inSeconds, within about 400 days, at which the local zone's offset or
// daylight-saving state changes; false when there is none in that span.
bool NextLocalZoneTransition(int64 inSeconds, int64& outTransition);

// Makes the C library read the time zone again (TZ and /etc/localtime).
void ResetLocalTimeZone();

}  // namespace plim
