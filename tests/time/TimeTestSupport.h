#pragma once
// Helpers of the date and duration tests: texts as plain characters, stream bytes in a chosen
// byte order, and a fixture that runs a test in a fixed time zone.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VMemoryStream.h"
#include "VString.h"
#include "VSystem.h"
#include "VTime.h"

namespace plim::timetest
{

// The units of a text as one char each (the tests' texts are ASCII).
inline std::string Text(const VString& inText)
{
	std::string out;
	for (int32 i = 1; i <= inText.GetLength(); ++i)
		out.push_back(char(inText.GetUniChar(i)));
	return out;
}

// The value's stream form in the chosen byte order.
inline std::vector<uint8> StreamBytes(const VValue& inValue, bool inBigEndian)
{
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	EXPECT_EQ(stream.OpenWriting(), VE_OK);
	if (inBigEndian)
		stream.SetBigEndian();
	EXPECT_EQ(inValue.WriteToStream(&stream), VE_OK);
	EXPECT_EQ(stream.CloseWriting(), VE_OK);
	const uint8* data = static_cast<const uint8*>(stream.GetDataPtr());
	return std::vector<uint8>(data, data + stream.GetDataSize());
}

// Reads the value back from bytes in the chosen byte order; returns the read's error.
inline VError ReadBack(VValue& ioValue, const std::vector<uint8>& inBytes, bool inBigEndian)
{
	VConstPtrStream input(inBytes.data(), int64(inBytes.size()));
	input.SetCharSet(VTC_UTF_8);
	EXPECT_EQ(input.OpenReading(), VE_OK);
	if (inBigEndian)
		input.SetBigEndian();
	VError error = ioValue.ReadFromStream(&input);
	input.CloseReading();
	return error;
}

// The UTC fields of a time as "YYYY-MM-DD hh:mm:ss.mmm" (zero date and time of day included).
inline std::string Fields(const VTime& inTime)
{
	int16 y, mo, d, h, mi, s, ms;
	inTime.GetUTCTime(y, mo, d, h, mi, s, ms);
	char buffer[64];
	std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
	return buffer;
}

// Checks what a reader made of inText: the UTC fields inFields, or a null time when inFields is
// null.
inline void ExpectReadAs(const VTime& inTime, const char* inFields, const char* inText)
{
	if (inFields == nullptr)
		EXPECT_TRUE(inTime.IsNull()) << inText << " gave " << Fields(inTime);
	else
	{
		EXPECT_FALSE(inTime.IsNull()) << inText;
		EXPECT_EQ(Fields(inTime), inFields) << inText;
	}
}

inline VTime UTC(int16 inYear, int16 inMonth, int16 inDay, int16 inHour = 0, int16 inMinute = 0,
                 int16 inSecond = 0, int16 inMillisecond = 0)
{
	VTime time;
	time.FromUTCTime(inYear, inMonth, inDay, inHour, inMinute, inSecond, inMillisecond);
	return time;
}

// A null time whose fields were set first.
inline VTime NullTime()
{
	VTime time = UTC(2024, 5, 6, 10, 20, 30);
	time.SetNull(true);
	return time;
}

// Sets TZ to a zone for its lifetime (POSIX rules, so no zone database is needed) and puts the
// process's zone back afterwards.
class StFixedZone
{
public:
	explicit StFixedZone(const char* inZone)
	{
		const char* previous = std::getenv("TZ");
		fHadZone = previous != nullptr;
		if (fHadZone)
			fPreviousZone = previous;
		::setenv("TZ", inZone, 1);
		VSystem::SystemDateTimeChanged();
	}
	StFixedZone(const StFixedZone&) = delete;
	StFixedZone& operator=(const StFixedZone&) = delete;
	~StFixedZone()
	{
		if (fHadZone)
			::setenv("TZ", fPreviousZone.c_str(), 1);
		else
			::unsetenv("TZ");
		VSystem::SystemDateTimeChanged();
	}

private:
	bool fHadZone = false;
	std::string fPreviousZone;
};

// Runs each test with TZ set to the zone the subclass names.
class FixedZoneTest : public ::testing::Test
{
protected:
	virtual const char* Zone() const = 0;

	void SetUp() override { fZone = std::make_unique<StFixedZone>(Zone()); }
	void TearDown() override { fZone.reset(); }

private:
	std::unique_ptr<StFixedZone> fZone;
};

// Three hours east of UTC all year: the offset at every date is the current one.
class EastZoneTest : public FixedZoneTest
{
protected:
	const char* Zone() const override { return "<+03>-3"; }
};

// Five hours west of UTC all year.
class WestZoneTest : public FixedZoneTest
{
protected:
	const char* Zone() const override { return "<-05>5"; }
};

// Central European time (Europe/Berlin since 1996): UTC+1, and UTC+2 from the last Sunday of
// March (02:00) to the last Sunday of October (03:00).
inline constexpr const char* kCentralEuropeZone = "CET-1CEST,M3.5.0,M10.5.0/3";
// US Eastern time (America/New_York since 2007): UTC-5, and UTC-4 from the second Sunday of
// March to the first Sunday of November (02:00 both).
inline constexpr const char* kUSEasternZone = "EST5EDT,M3.2.0,M11.1.0";

class CentralEuropeTest : public FixedZoneTest
{
protected:
	const char* Zone() const override { return kCentralEuropeZone; }
};

} // namespace plim::timetest
