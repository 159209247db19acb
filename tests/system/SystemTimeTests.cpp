#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "VSystem.h"

using namespace plim;

namespace {

// Sets TZ for one test and restores the previous value (or its absence) afterwards.
class StTimeZone
{
public:
	explicit StTimeZone(const char* inZone)
	{
		const char* previous = std::getenv("TZ");
		fHadPrevious = previous != nullptr;
		if (fHadPrevious)
			fPrevious = previous;
		::setenv("TZ", inZone, 1);
		::tzset();
		VSystem::SystemDateTimeChanged();
	}
	~StTimeZone()
	{
		if (fHadPrevious)
			::setenv("TZ", fPrevious.c_str(), 1);
		else
			::unsetenv("TZ");
		::tzset();
		VSystem::SystemDateTimeChanged();
	}

private:
	bool fHadPrevious = false;
	std::string fPrevious;
};

struct DateTime
{
	int16 f[7];
};

// The expected local fields of a UTC instant, straight from the C library.
DateTime ExpectedLocal(const DateTime& inUTC)
{
	std::tm utc{};
	utc.tm_year = inUTC.f[0] - 1900;
	utc.tm_mon = inUTC.f[1] - 1;
	utc.tm_mday = inUTC.f[2];
	utc.tm_hour = inUTC.f[3];
	utc.tm_min = inUTC.f[4];
	utc.tm_sec = inUTC.f[5];
	const time_t seconds = ::timegm(&utc);
	std::tm local{};
	::localtime_r(&seconds, &local);
	return DateTime{{int16(local.tm_year + 1900), int16(local.tm_mon + 1), int16(local.tm_mday),
	                 int16(local.tm_hour), int16(local.tm_min), int16(local.tm_sec), inUTC.f[6]}};
}

long long UTCSeconds(const int16* inDateTime)
{
	std::tm utc{};
	utc.tm_year = inDateTime[0] - 1900;
	utc.tm_mon = inDateTime[1] - 1;
	utc.tm_mday = inDateTime[2];
	utc.tm_hour = inDateTime[3];
	utc.tm_min = inDateTime[4];
	utc.tm_sec = inDateTime[5];
	return (long long)::timegm(&utc);
}

void ExpectSame(const DateTime& inExpected, const int16* inActual, const std::string& inWhat)
{
	for (int i = 0; i < 7; ++i)
		EXPECT_EQ(inExpected.f[i], inActual[i]) << inWhat << " field " << i;
}

}  // namespace

TEST(SystemTime, TicksAndMillisecondsAdvanceTogether)
{
	const uint32 ticks = VSystem::GetCurrentTicks();
	const uint32 ms = VSystem::GetCurrentTime();
	VSystem::Delay(120);
	const uint32 elapsedMs = ElapsedMilliseconds(ms, VSystem::GetCurrentTime());
	const uint32 elapsedTicks = VSystem::GetCurrentDeltaTicks(ticks);
	EXPECT_GE(elapsedMs, 120u);
	EXPECT_LT(elapsedMs, 5000u);
	// 120 ms is 7.2 ticks; the tick count may round down by one.
	EXPECT_GE(elapsedTicks, 7u);
	EXPECT_LE(elapsedTicks, elapsedMs * 60 / 1000 + 1);
}

TEST(SystemTime, DeltaTicksIsAbsoluteAndWrapSafe)
{
	const uint32 now = VSystem::GetCurrentTicks();
	EXPECT_LE(VSystem::GetCurrentDeltaTicks(now + 5), 5u);
	EXPECT_GE(VSystem::GetCurrentDeltaTicks(now + 5), 4u);
	// A start time just before a wrap of the 32-bit counters still gives the short distance.
	EXPECT_EQ(ElapsedMilliseconds(0xFFFFFFF0u, 0x10u), 0x20u);
	const uint32 delta = VSystem::GetCurrentDeltaTicks(now - 0x7FFFFFF0u);
	EXPECT_GE(delta, 0x7FFFFFF0u);
}

TEST(SystemTime, UptimeAndProfilingCounterAreConsistent)
{
	const uint64 uptime = VSystem::GetUptime();
	EXPECT_NE(uptime, ~uint64(0));
	EXPECT_GE(uptime + 1, uint64(VSystem::GetCurrentTime() / 1000));
	long long first = 0;
	const long long returned = VSystem::GetProfilingCounter(first);
	EXPECT_EQ(returned, first);
	VSystem::Delay(10);
	long long second = 0;
	VSystem::GetProfilingCounter(second);
	EXPECT_GE(second - first, VSystem::GetProfilingFrequency() / 100);
	EXPECT_GE(VSystem::GetMicrosecFromProfilingCounter(), uint64(second / 1000));
}

TEST(SystemTime, ZeroDatesAreNeverShifted)
{
	StTimeZone zone("Europe/Paris");
	const DateTime untouched[] = {{{0, 0, 0, 10, 20, 30, 0}}, {{0, 5, 1, 0, 20, 30, 0}}};
	for (const DateTime& c : untouched)
	{
		DateTime d = c;
		VSystem::UTCToLocalTime(d.f);
		ExpectSame(c, d.f, "UTCToLocal of a zero date");
		VSystem::LocalToUTCTime(d.f);
		ExpectSame(c, d.f, "LocalToUTC of a zero date");
	}
	// Paris kept its local mean time (+0:09:21) in year 0: the minutes move.
	DateTime converted{{0, 5, 1, 10, 20, 30, 0}};
	VSystem::UTCToLocalTime(converted.f);
	ExpectSame(ExpectedLocal(DateTime{{0, 5, 1, 10, 20, 30, 0}}), converted.f, "year 0 with a month and hour");
	EXPECT_NE(converted.f[4], 20);
}

TEST(SystemTime, ConversionsFollowTheZoneRulesAtTheDate)
{
	const char* zones[] = {"Europe/Paris", "America/New_York", "Australia/Lord_Howe", "UTC", "EST5EDT,M3.2.0,M11.1.0"};
	const DateTime instants[] = {
		{{2026, 1, 15, 12, 0, 0, 123}},   // winter in the north
		{{2026, 7, 15, 23, 30, 59, 999}}, // summer, crossing midnight in the east
		{{2024, 2, 29, 0, 15, 0, 1}},     // leap day, crossing midnight in the west
		{{2026, 3, 29, 1, 30, 0, 0}},     // the hour of the European spring change
		{{1969, 12, 31, 23, 59, 59, 500}},
		{{2100, 12, 31, 23, 0, 0, 7}},
	};
	for (const char* name : zones)
	{
		StTimeZone zone(name);
		for (const DateTime& utc : instants)
		{
			const std::string what = std::string(name) + " " + std::to_string(utc.f[0]) + "-" +
			                         std::to_string(utc.f[1]) + "-" + std::to_string(utc.f[2]);
			const DateTime expected = ExpectedLocal(utc);
			DateTime d = utc;
			VSystem::UTCToLocalTime(d.f);
			ExpectSame(expected, d.f, what + " to local");
			VSystem::LocalToUTCTime(d.f);
			ExpectSame(utc, d.f, what + " back to UTC");
		}
	}
}

TEST(SystemTime, OffsetsFollowTheZone)
{
	{
		StTimeZone zone("UTC");
		EXPECT_EQ(VSystem::GetGMTOffset(true), 0);
		EXPECT_EQ(VSystem::GetGMTOffset(false), 0);
	}
	{
		// A fixed zone three and a half hours east without daylight saving.
		StTimeZone zone("XYZ-3:30");
		EXPECT_EQ(VSystem::GetGMTOffset(true), 3 * 3600 + 1800);
		EXPECT_EQ(VSystem::GetGMTOffset(false), 3 * 3600 + 1800);
	}
	{
		// Daylight saving all year round: the standard offset is an hour less.
		StTimeZone zone("AAA5BBB,0/0,J365/25");
		EXPECT_EQ(VSystem::GetGMTOffset(true), -4 * 3600);
		EXPECT_EQ(VSystem::GetGMTOffset(false), -5 * 3600);
	}
}

TEST(SystemTime, CurrentTimeInBothZonesAgree)
{
	StTimeZone zone("America/New_York");
	int16 utc[7] = {};
	int16 local[7] = {};
	VSystem::GetSystemUTCTime(utc);
	VSystem::GetSystemLocalTime(local);
	EXPECT_GE(utc[0], 2024);
	EXPECT_GE(utc[6], 0);
	EXPECT_LT(utc[6], 1000);
	VSystem::LocalToUTCTime(local);
	// The two readings are taken a moment apart.
	EXPECT_LE(std::llabs(UTCSeconds(utc) - UTCSeconds(local)), 2);
}

TEST(SystemTime, CenturyPivotYearIsKept)
{
	const int16 previous = VSystem::GetCenturyPivotYear();
	VSystem::SetCenturyPivotYear(1950);
	EXPECT_EQ(VSystem::GetCenturyPivotYear(), 1950);
	VSystem::SetCenturyPivotYear(previous);
}
