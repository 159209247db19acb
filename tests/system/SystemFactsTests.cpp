/*
 * Compares what VSystem reports about the machine with what the operating system says directly,
 * and where no exact value can be known, with bounds that must hold. It also covers page
 * allocation, random numbers and the search for the next change of local time. The load and
 * network measures work between two calls, so their tests call twice with a delay in between. The
 * time zone test changes TZ for the whole process and restores it at the end.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "LocalTime.h"
#include "VJSONValue.h"
#include "VString.h"
#include "VSystem.h"
#include "VTextConverter.h"
#include "../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;

namespace {

// Gives the value's string form as UTF-8, so that it can be compared with plain literals.
std::string JSONText(const VJSONValue& inValue)
{
	VString text;
	inValue.GetString(text);
	return UTF8(text);
}

}  // namespace

TEST(SystemFacts, OSVersionIsTheKernelAndSatisfiesEveryCheck)
{
	VString kept, full, build;
	VSystem::GetOSVersionString(kept);
	VSystem::GetFullOSName(full);
	VSystem::GetSystemBuildNumber(build);
	const std::string text = UTF8(kept);
	EXPECT_EQ(text, UTF8(full));
	EXPECT_EQ(text.rfind("Linux ", 0), 0u) << text;
	EXPECT_NE(text.find(" (" + UTF8(build) + ")"), std::string::npos) << text;
	// The number is major * 10000 + minor * 100 plus a remainder: 51500 gives 5 and 15, so the
	// text must contain "5.15.". The lower bound of 30000 stands for version 3.0.
	const int32 decimal = VSystem::MAC_GetSystemVersionDecimal();
	EXPECT_GE(decimal, 30000);
	EXPECT_NE(text.find(std::to_string(decimal / 10000) + "." + std::to_string(decimal / 100 % 100) + "."), std::string::npos);
	// Counts in int and casts back, since an enumeration has no increment of its own.
	for (int v = MAC_10_9; v <= MAC_10_16; ++v)
		EXPECT_TRUE(VSystem::IsSystemVersionOrAbove(SystemVersion(v)));
}

TEST(SystemFacts, ProcessorsMemoryAndNames)
{
	EXPECT_GE(VSystem::GetNumberOfProcessors(), 1);
	EXPECT_EQ(VSystem::GetNumberOfProcessors(), int32(::sysconf(_SC_NPROCESSORS_ONLN)));
	EXPECT_GE(VSystem::GetEnabledCoresNumber(), 1);
	EXPECT_LE(VSystem::GetEnabledCoresNumber(), VSystem::GetNumberOfProcessors());

	const uint64 total = VSystem::GetPhysicalMemSize();
	EXPECT_GT(total, 0u);
	EXPECT_LE(VSystem::GetPhysicalFreeMemSize(), total);
	// Resident pages are part of the mapped address space, so the virtual size read afterwards may
	// not be smaller.
	const uint64 resident = VSystem::GetApplicationPhysicalMemSize();
	EXPECT_GT(resident, 0u);
	EXPECT_GE(VSystem::VirtualMemoryUsedSize(), resident);

	// The preset text exposes a getter that returns without writing anything.
	VString host("unset"), user("unset");
	VSystem::GetHostName(host);
	VSystem::GetCurrentUserName(user);
	// One byte is held back so that the zeroed buffer still ends the name if gethostname cuts it
	// off.
	char expectedHost[256] = {};
	::gethostname(expectedHost, sizeof(expectedHost) - 1);
	EXPECT_EQ(UTF8(host), expectedHost);
	EXPECT_FALSE(user.IsEmpty());
	EXPECT_NE(UTF8(user), "unset");
	EXPECT_TRUE(VSystem::AllowedToGetSystemInfo());
}

TEST(SystemFacts, ProcessorTextIsCleanedOnceAndKept)
{
	VString cleaned, again;
	VSystem::GetProcessorTypeString(cleaned, true);
	// Asks without cleaning, yet expects the cleaned text, because the first call's result is
	// kept. The order of the two calls matters.
	VSystem::GetProcessorTypeString(again, false);
	const std::string text = UTF8(cleaned);
	EXPECT_EQ(text, UTF8(again));
	ASSERT_FALSE(text.empty());
	EXPECT_NE(text.front(), ' ');
	EXPECT_NE(text.back(), ' ');
	EXPECT_EQ(text.find("  "), std::string::npos) << text;
}

TEST(SystemFacts, LoadMeasuresNeedAPreviousSample)
{
	// Starts at a value outside the valid range, so the zero below must have been written by the
	// call. The first call has no earlier sample to measure from, hence false; this relies on
	// nothing in the process having sampled before.
	double share = 5;
	EXPECT_FALSE(VSystem::GetProcessorsPercentageUse(share));
	EXPECT_EQ(share, 0);
	VSystem::Delay(50);
	EXPECT_TRUE(VSystem::GetProcessorsPercentageUse(share));
	EXPECT_GE(share, 0.0);
	EXPECT_LE(share, 1.0);

	const double application = VSystem::GetApplicationProcessorsPercentageUse();
	EXPECT_GE(application, 0.0);
	EXPECT_LE(application, 1.0);

	// Three entries go in and two must come out, so the vector is resized and not just
	// overwritten. The first call's answer is ignored, since it only provides the sample for the
	// second.
	std::vector<double> rates{1, 2, 3};
	VSystem::GetInOutNetworkStats(rates);
	VSystem::Delay(20);
	EXPECT_TRUE(VSystem::GetInOutNetworkStats(rates));
	ASSERT_EQ(rates.size(), 2u);
	EXPECT_GE(rates[0], 0.0);
	EXPECT_GE(rates[1], 0.0);
}

TEST(SystemFacts, ReportsHaveTheirKeys)
{
	VJSONArray adapters;
	VSystem::GetNetworkAdaptersInformations(adapters);
	// The loopback adapter must be left out, and an adapter is listed only with at least one
	// address. A machine with no adapters passes with an empty list.
	for (size_t i = 0; i < adapters.GetCount(); ++i)
	{
		VJSONObject* adapter = adapters.GetNth(i).GetObject();
		ASSERT_NE(adapter, nullptr);
		EXPECT_TRUE(adapter->HasProperty(VString("type")));
		EXPECT_NE(JSONText(adapter->GetProperty(VString("name"))), "lo");
		VJSONArray* addresses = adapter->GetProperty(VString("ipAddresses")).GetArray();
		ASSERT_NE(addresses, nullptr);
		EXPECT_GT(addresses->GetCount(), 0u);
	}

	VJSONArray volumes;
	VSystem::GetDiskPartitionsInfos(volumes);
	bool root = false;
	for (size_t i = 0; i < volumes.GetCount(); ++i)
	{
		VJSONObject* volume = volumes.GetNth(i).GetObject();
		ASSERT_NE(volume, nullptr);
		// Looked up by index, so the order of the properties is checked as well as their names.
		const char* keys[] = {"mountPoint", "capacity", "available", "filesystem", "name"};
		for (size_t k = 0; k < 5; ++k)
			EXPECT_EQ(UTF8(volume->GetNthPropertyName(k)), keys[k]);
		EXPECT_GT(volume->GetProperty(VString("capacity")).GetNumber(), 0.0);
		if (JSONText(volume->GetProperty(VString("mountPoint"))) == "/")
			root = true;
	}
	EXPECT_TRUE(root);
}

TEST(SystemVirtualMemory, PagesAreAllocatedQueriedAndFreed)
{
	const size_t page = VSystem::GetVMPageSize();
	EXPECT_EQ(page, size_t(::sysconf(_SC_PAGESIZE)));
	EXPECT_EQ(VSystem::RoundUpVMPageSize(1), page);
	EXPECT_EQ(VSystem::RoundUpVMPageSize(page), page);
	// No multiple of the page size at or above this value fits in size_t, and the overflow is
	// reported as 0.
	EXPECT_EQ(VSystem::RoundUpVMPageSize(SIZE_MAX - 2), 0u);

	// Three pages, the middle one given back: a gap between two regions.
	char* block = static_cast<char*>(VSystem::VirtualAlloc(3 * page - 5, nullptr));
	ASSERT_NE(block, nullptr);
	block[0] = 1;
	// The request was five bytes short of three pages; writing the very last byte shows that it
	// was rounded up.
	block[3 * page - 1] = 1;
	VSystem::VirtualFree(block + page, page, false);

	size_t size = 0;
	bool isFree = false;
	const void* base = nullptr;
	const char* inGap = block + page + 100;
	EXPECT_TRUE(VSystem::VirtualQuery(inGap, &size, &isFree, &base));
	EXPECT_TRUE(isFree);
	// In a gap the base is the queried address itself and the size runs to the gap's end: with
	// pages of 4096 bytes, 3996 remain after offset 100.
	EXPECT_EQ(base, inGap);
	EXPECT_EQ(size, page - 100);

	EXPECT_TRUE(VSystem::VirtualQuery(block + 2 * page + 7, &size, &isFree, &base));
	EXPECT_FALSE(isFree);
	// Only bounds are checked, because the system may join neighbouring mappings into one larger
	// region.
	EXPECT_LE(static_cast<const char*>(base), block + 2 * page);
	EXPECT_GE(size, page);
	EXPECT_TRUE(VSystem::VirtualQuery(block, nullptr, nullptr, nullptr));

	// A hint is taken exactly, or refused when it is in use.
	void* atHint = VSystem::VirtualAlloc(page, block + page);
	EXPECT_EQ(atHint, block + page);
	// The first page is still mapped, so a hint there gives null instead of memory at some other
	// place.
	EXPECT_EQ(VSystem::VirtualAlloc(page, block), nullptr);
	// The hint refilled the gap, so one call can free all three pages again.
	VSystem::VirtualFree(block, 3 * page, false);

	bool firstTry = false;
	void* physical = VSystem::VirtualAllocPhysicalMemory(10, nullptr, &firstTry);
	ASSERT_NE(physical, nullptr);
	EXPECT_TRUE(firstTry);
	// Passes true where the pages from VirtualAlloc pass false, and the same unrounded 10 that was
	// allocated.
	VSystem::VirtualFree(physical, 10, true);
}

TEST(SystemRandom, NumbersAreNonNegative31Bits)
{
	EXPECT_TRUE(VSystem::Init());
	bool differ = false;
	int32 previous = VSystem::Random(false);
	for (int i = 0; i < 50; ++i)
	{
		const int32 a = VSystem::Random(true);
		const int32 b = VSystem::Random(false);
		EXPECT_GE(a, 0);
		EXPECT_GE(b, 0);
		// A single change between neighbouring values is enough, since a random sequence may
		// repeat a number.
		differ = differ || b != previous;
		previous = b;
	}
	EXPECT_TRUE(differ);
}

TEST(LocalZone, NextTransitionIsFoundToTheSecond)
{
	const char* old = std::getenv("TZ");
	const std::string saved = old != nullptr ? old : "";
	::setenv("TZ", "Europe/Paris", 1);
	// Follows every change of TZ in this test, before the zone is used again.
	ResetLocalTimeZone();
	int64 transition = 0;
	// From 2026-01-01 00:00 UTC, the next change is 2026-03-29 01:00 UTC.
	ASSERT_TRUE(NextLocalZoneTransition(1767225600, transition));
	// The distance is 7520400 seconds: 87 days from 1 January to 29 March, plus one hour.
	EXPECT_EQ(transition, 1774746000);
	::setenv("TZ", "UTC", 1);
	ResetLocalTimeZone();
	// UTC has no daylight saving, so there is no next change to find.
	EXPECT_FALSE(NextLocalZoneTransition(1767225600, transition));
	// An unset TZ and an empty one mean different things to the C library, so a variable that was
	// not set is removed again.
	if (old != nullptr)
		::setenv("TZ", saved.c_str(), 1);
	else
		::unsetenv("TZ");
	ResetLocalTimeZone();
	VSystem::SystemDateTimeChanged();
}
