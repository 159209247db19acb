#include "LocalTime.h"

#include <cerrno>
#include <ctime>

namespace plim {

namespace {

void FieldsToTm(const CalendarFields& inFields, std::tm& outTm)
{
	outTm = std::tm{};
	outTm.tm_year = inFields.fYear - 1900;
	outTm.tm_mon = inFields.fMonth - 1;
	outTm.tm_mday = inFields.fDay;
	outTm.tm_hour = inFields.fHour;
	outTm.tm_min = inFields.fMinute;
	outTm.tm_sec = inFields.fSecond;
	outTm.tm_isdst = -1;
}

void TmToFields(const std::tm& inTm, CalendarFields& outFields)
{
	outFields.fYear = inTm.tm_year + 1900;
	outFields.fMonth = inTm.tm_mon + 1;
	outFields.fDay = inTm.tm_mday;
	outFields.fHour = inTm.tm_hour;
	outFields.fMinute = inTm.tm_min;
	outFields.fSecond = inTm.tm_sec;
}

}  // namespace

void CurrentWallClock(int64& outSeconds, int32& outNanoseconds)
{
	timespec now{};
	::clock_gettime(CLOCK_REALTIME, &now);
	outSeconds = int64(now.tv_sec);
	outNanoseconds = int32(now.tv_nsec);
}

uint64 BootTimeNanoseconds()
{
	timespec now{};
	if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
		return 0;
	return uint64(now.tv_sec) * 1000000000ull + uint64(now.tv_nsec);
}

bool UTCFieldsToSeconds(const CalendarFields& inFields, int64& outSeconds)
{
	std::tm fields;
	FieldsToTm(inFields, fields);
	fields.tm_isdst = 0;
	errno = 0;
	const time_t seconds = ::timegm(&fields);
	if (seconds == time_t(-1) && errno != 0)
		return false;
	outSeconds = int64(seconds);
	return true;
}

bool LocalFieldsToSeconds(const CalendarFields& inFields, int64& outSeconds)
{
	// mktime reads the zone again itself; tm_isdst -1 lets the zone's rules at that date decide.
	std::tm fields;
	FieldsToTm(inFields, fields);
	errno = 0;
	const time_t seconds = ::mktime(&fields);
	if (seconds == time_t(-1) && errno != 0)
		return false;
	outSeconds = int64(seconds);
	return true;
}

bool SecondsToUTCFields(int64 inSeconds, CalendarFields& outFields)
{
	const time_t seconds = time_t(inSeconds);
	std::tm fields{};
	if (::gmtime_r(&seconds, &fields) == nullptr)
		return false;
	TmToFields(fields, outFields);
	return true;
}

bool SecondsToLocalFields(int64 inSeconds, CalendarFields& outFields)
{
	// localtime_r does not look at TZ again by itself: tzset does, cheaply when nothing changed.
	::tzset();
	const time_t seconds = time_t(inSeconds);
	std::tm fields{};
	if (::localtime_r(&seconds, &fields) == nullptr)
		return false;
	TmToFields(fields, outFields);
	return true;
}

void LocalZoneOffsetAt(int64 inSeconds, int32& outOffset, bool& outDaylightSaving)
{
	::tzset();
	const time_t seconds = time_t(inSeconds);
	std::tm fields{};
	if (::localtime_r(&seconds, &fields) == nullptr)
	{
		outOffset = 0;
		outDaylightSaving = false;
		return;
	}
	outOffset = int32(fields.tm_gmtoff);
	outDaylightSaving = fields.tm_isdst > 0;
}

bool NextLocalZoneTransition(int64 inSeconds, int64& outTransition)
{
	// The zone's rules are not exposed, so the first change is found by sampling every 6 hours
	// (no zone changes twice within that) and then halving the interval down to the second.
	int32 offset = 0;
	bool dst = false;
	LocalZoneOffsetAt(inSeconds, offset, dst);
	constexpr int64 kStep = 6 * 3600;
	constexpr int64 kSpan = 400 * 24 * 3600;
	for (int64 low = inSeconds; low < inSeconds + kSpan; low += kStep)
	{
		int32 nextOffset = 0;
		bool nextDst = false;
		int64 high = low + kStep;
		LocalZoneOffsetAt(high, nextOffset, nextDst);
		if (nextOffset == offset && nextDst == dst)
			continue;
		// The change lies in (low, high]: keep low on the old side and high on the new one.
		while (high - low > 1)
		{
			const int64 middle = low + (high - low) / 2;
			int32 middleOffset = 0;
			bool middleDst = false;
			LocalZoneOffsetAt(middle, middleOffset, middleDst);
			if (middleOffset == offset && middleDst == dst)
				low = middle;
			else
				high = middle;
		}
		outTransition = high;
		return true;
	}
	return false;
}

void ResetLocalTimeZone() { ::tzset(); }

}  // namespace plim
