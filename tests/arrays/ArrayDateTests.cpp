// The date and duration arrays: stamps and millisecond counts held inline, their conversions
// with single values, order, search and stream bodies.

#include <gtest/gtest.h>

#include <memory>

#include "ArrayTestSupport.h"
#include "VArrayValue.h"
#include "VDuration.h"
#include "VLong.h"
#include "VTime.h"

using namespace plim;
using namespace arraytest;

namespace {

// The time of day is fixed at noon UTC, so two calls for the same day give equal stamps and the
// tests can compare them directly.
VTime Date(int16 inYear, int16 inMonth, int16 inDay)
{
	VTime time;
	time.FromUTCTime(inYear, inMonth, inDay, 12, 0, 0, 0);
	return time;
}

}  // namespace

TEST(ArrayTime, HoldsStampsInDateOrder)
{
	VArrayTime dates;
	dates.AppendTime(Date(2000, 1, 1));
	dates.AppendTime(Date(1999, 12, 31));
	dates.AppendTime(Date(2000, 1, 1));
	// Three stamps of 8 bytes each, held in the block itself.
	EXPECT_EQ(24, dates.GetDataSize());
	dates.Sort(1, 3, false);
	VTime first;
	dates.GetTime(first, 1);
	EXPECT_EQ(Date(1999, 12, 31).GetStamp(), first.GetStamp());
	// After the sort the two equal dates are at 2 and 3. Searching upward from 1 meets the one at
	// 2 first; searching down from 3 for an earlier date reaches 1.
	EXPECT_EQ(2, dates.Find(Date(2000, 1, 1), 1, true, kCompareEqual));
	EXPECT_EQ(1, dates.Find(Date(2000, 1, 1), 3, false, kCompareLess));
	EXPECT_EQ(-1, dates.Find(Date(2001, 1, 1), 1, true, kCompareGreaterOrEqual));
	// Element 1 is the 1999 date, which is earlier than the argument, so the element is the
	// smaller side.
	EXPECT_EQ(CompareResult_Smaller, dates.CompareTo(Date(2000, 1, 1), false, 1));
	EXPECT_EQ(CompareResult_Equal, dates.CompareTo(Date(2000, 1, 1), false, 3));

	// Index 0: GetTime leaves the date as it was, GetValue gives the zero date.
	VTime kept = Date(2010, 5, 5);
	dates.GetTime(kept, 0);
	EXPECT_EQ(Date(2010, 5, 5).GetStamp(), kept.GetStamp());
	VTime zero = Date(2010, 5, 5);
	dates.GetValue(zero, 0);
	EXPECT_EQ(VTime().GetStamp(), zero.GetStamp());

	// The caller owns the clone, hence the unique_ptr. The cast below checks that it has the
	// element's own type.
	std::unique_ptr<VValueSingle> clone(dates.CloneValue(2));
	ASSERT_NE(dynamic_cast<VTime*>(clone.get()), nullptr);
	EXPECT_EQ(Date(2000, 1, 1).GetStamp(), static_cast<VTime*>(clone.get())->GetStamp());

	for (bool big : {false, true})
	{
		const Bytes written = WrittenBytes(dates, big);
		// A 4-byte count, then 3 stamps of 8 bytes.
		EXPECT_EQ(4u + 3 * 8, written.size());
		VArrayTime read;
		ASSERT_EQ(VE_OK, ReadBytes(read, written, big));
		ASSERT_EQ(3, read.GetCount());
		for (int i = 1; i <= 3; ++i)
		{
			// Fresh dates for each element: GetTime can leave its target unchanged, so a reused
			// one could hide a failed read.
			VTime a;
			VTime b;
			dates.GetTime(a, i);
			read.GetTime(b, i);
			EXPECT_EQ(a.GetStamp(), b.GetStamp());
		}
	}
}

TEST(ArrayDuration, HoldsSignedMilliseconds)
{
	VArrayDuration durations;
	durations.AppendDuration(VDuration(3));
	durations.AppendDuration(VDuration(-5));
	durations.Sort(1, 2, false);
	VDuration value(99);
	durations.GetDuration(value, 1);
	EXPECT_EQ(-5, value.ConvertToMilliseconds());
	// An index past the end sets the target to zero. The value still held -5 from the call before,
	// so the overwrite is visible; GetTime on index 0 behaves differently.
	durations.GetDuration(value, 9);
	EXPECT_EQ(0, value.ConvertToMilliseconds());
	// Sorting put -5 at 1 and 3 at 2. A value that is absent gives -1.
	EXPECT_EQ(2, durations.QuickFind(VDuration(3)));
	EXPECT_EQ(-1, durations.QuickFind(VDuration(4)));
	EXPECT_EQ(1, durations.Find(VDuration(0), 1, true, kCompareLess));
	EXPECT_EQ(2, durations.Find(VDuration(3), 1, true, kCompareEqual));
	EXPECT_EQ(CompareResult_Bigger, durations.CompareTo(VDuration(-6), false, 1));

	// The setter chain of the multiple value does not reach durations.
	durations.AppendLong(5);
	// AppendLong did add a third element, but its value is zero and not 5.
	durations.GetDuration(value, 3);
	EXPECT_EQ(0, value.ConvertToMilliseconds());

	for (bool big : {false, true})
	{
		// With this kind argument four more bytes come before the count: 4 + 4 + 3 * 8 = 32.
		const Bytes written = WrittenBytes(durations, big, int32(FourCC("VVAL")));
		EXPECT_EQ(8u + 3 * 8, written.size());
		VArrayDuration read;
		// The read starts at the count, so the four kind bytes are cut off first.
		ASSERT_EQ(VE_OK, ReadBytes(read, Bytes(written.begin() + 4, written.end()), big));
		ASSERT_EQ(3, read.GetCount());
		read.GetDuration(value, 1);
		EXPECT_EQ(-5, value.ConvertToMilliseconds());
		read.GetDuration(value, 2);
		EXPECT_EQ(3, value.ConvertToMilliseconds());
	}
}
