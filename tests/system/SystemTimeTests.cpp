#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "../support/TimeZone.h"
#include "VSystem.h"

using namespace plim;
using plim::test::StTimeZone;

namespace {

struct DateTime
{
	int16 f[7];
};

// Seconds since 1970 of a UTC date and time, by the civil calendar (days from civil dates, as
// in Howard Hinnant's algorithm), so that the comparison does not lean on the C library.
long long UTCSeconds(const int16* inDateTime)
{
	const long long month = inDateTime[1];
	const long long year = inDateTime[0] - (month <= 2 ? 1 : 0);
	const long long era = (year >= 0 ? year : year - 399) / 400;
	const long long yearOfEra = year - era * 400;
	const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + inDateTime[2] - 1;
	const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
	const long long days = era * 146097 + dayOfEra - 719468;
	return days * 86400 + inDateTime[3] * 3600LL + inDateTime[4] * 60LL + inDateTime[5];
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
	// The toolbox's own int64 (long here, not long long) takes the counter too.
	int64 own = 0;
	EXPECT_GE(VSystem::GetProfilingCounter(own), second);
	EXPECT_GE(own, second);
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
	ExpectSame(DateTime{{0, 5, 1, 10, 29, 51, 0}}, converted.f, "year 0 with a month and hour");
}

TEST(SystemTime, ConversionsFollowTheZoneRulesAtTheDate)
{
	// Local times whose offsets are known: Paris +1 (+2 from the last Sunday of March, none in
	// 1969), New York -5 (-4 from the second Sunday of March), Lord Howe +11 in its summer,
	// +10:30 in its winter and +10 before 1981, and the POSIX rule of New York.
	struct Case
	{
		const char* zone;
		DateTime utc;
		DateTime local;
	};
	const Case cases[] = {
		{"Europe/Paris", {{2026, 1, 15, 12, 0, 0, 123}}, {{2026, 1, 15, 13, 0, 0, 123}}},
		{"Europe/Paris", {{2026, 7, 15, 23, 30, 59, 999}}, {{2026, 7, 16, 1, 30, 59, 999}}},
		{"Europe/Paris", {{2024, 2, 29, 0, 15, 0, 1}}, {{2024, 2, 29, 1, 15, 0, 1}}},
		{"Europe/Paris", {{2026, 3, 29, 0, 30, 0, 0}}, {{2026, 3, 29, 1, 30, 0, 0}}},
		{"Europe/Paris", {{2026, 3, 29, 1, 30, 0, 0}}, {{2026, 3, 29, 3, 30, 0, 0}}},
		{"Europe/Paris", {{1969, 12, 31, 23, 59, 59, 500}}, {{1970, 1, 1, 0, 59, 59, 500}}},
		{"Europe/Paris", {{2100, 12, 31, 23, 0, 0, 7}}, {{2101, 1, 1, 0, 0, 0, 7}}},
		{"America/New_York", {{2026, 1, 15, 12, 0, 0, 123}}, {{2026, 1, 15, 7, 0, 0, 123}}},
		{"America/New_York", {{2026, 7, 15, 23, 30, 59, 999}}, {{2026, 7, 15, 19, 30, 59, 999}}},
		{"America/New_York", {{2024, 2, 29, 0, 15, 0, 1}}, {{2024, 2, 28, 19, 15, 0, 1}}},
		{"America/New_York", {{2026, 3, 29, 1, 30, 0, 0}}, {{2026, 3, 28, 21, 30, 0, 0}}},
		{"America/New_York", {{1969, 12, 31, 23, 59, 59, 500}}, {{1969, 12, 31, 18, 59, 59, 500}}},
		{"America/New_York", {{2100, 12, 31, 23, 0, 0, 7}}, {{2100, 12, 31, 18, 0, 0, 7}}},
		{"Australia/Lord_Howe", {{2026, 1, 15, 12, 0, 0, 123}}, {{2026, 1, 15, 23, 0, 0, 123}}},
		{"Australia/Lord_Howe", {{2026, 7, 15, 23, 30, 59, 999}}, {{2026, 7, 16, 10, 0, 59, 999}}},
		{"Australia/Lord_Howe", {{2024, 2, 29, 0, 15, 0, 1}}, {{2024, 2, 29, 11, 15, 0, 1}}},
		{"Australia/Lord_Howe", {{1969, 12, 31, 23, 59, 59, 500}}, {{1970, 1, 1, 9, 59, 59, 500}}},
		{"Australia/Lord_Howe", {{2100, 12, 31, 23, 0, 0, 7}}, {{2101, 1, 1, 10, 0, 0, 7}}},
		{"UTC", {{2024, 2, 29, 0, 15, 0, 1}}, {{2024, 2, 29, 0, 15, 0, 1}}},
		{"UTC", {{1969, 12, 31, 23, 59, 59, 500}}, {{1969, 12, 31, 23, 59, 59, 500}}},
		{"EST5EDT,M3.2.0,M11.1.0", {{2026, 1, 15, 12, 0, 0, 123}}, {{2026, 1, 15, 7, 0, 0, 123}}},
		{"EST5EDT,M3.2.0,M11.1.0", {{2026, 7, 15, 23, 30, 59, 999}}, {{2026, 7, 15, 19, 30, 59, 999}}},
		{"EST5EDT,M3.2.0,M11.1.0", {{2024, 2, 29, 0, 15, 0, 1}}, {{2024, 2, 28, 19, 15, 0, 1}}},
		{"EST5EDT,M3.2.0,M11.1.0", {{2100, 12, 31, 23, 0, 0, 7}}, {{2100, 12, 31, 18, 0, 0, 7}}},
	};
	for (const Case& c : cases)
	{
		StTimeZone zone(c.zone);
		const std::string what = std::string(c.zone) + " " + std::to_string(c.utc.f[0]) + "-" +
		                         std::to_string(c.utc.f[1]) + "-" + std::to_string(c.utc.f[2]);
		DateTime d = c.utc;
		VSystem::UTCToLocalTime(d.f);
		ExpectSame(c.local, d.f, what + " to local");
		VSystem::LocalToUTCTime(d.f);
		ExpectSame(c.utc, d.f, what + " back to UTC");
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
