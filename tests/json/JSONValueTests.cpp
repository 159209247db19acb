/*
 * Pins down how a JSON value behaves across its kinds: conversion to bool, number and text,
 * clearing, copying and moving, ordering, and the typed values it turns into. Objects and arrays
 * are mostly made by constructing a value of that kind and then filled through the pointer it
 * hands out, so the value has to outlive the pointer. Text checks go through two small helpers
 * that turn library strings into standard ones. The tests share no state of their own, and each
 * builds its values afresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "VJSONValue.h"
#include "VString.h"
#include "VTime.h"
#include "VValue.h"

using namespace plim;

namespace {

// Narrows each UTF-16 unit to one char, so it is only faithful for ASCII text, which is what the
// tests here use.
std::string Text(const VString& inString)
{
	std::string out;
	for (int32 i = 0; i < inString.GetLength(); ++i)
		out += char(inString.GetCPointer()[i]);
	return out;
}

std::string TextOf(const VJSONValue& inValue)
{
	// The text starts out filled so that a GetString that leaves its argument alone can't pass
	// where an empty text is expected.
	VString text("not cleared");
	EXPECT_EQ(VE_OK, inValue.GetString(text));
	return Text(text);
}

}  // namespace

TEST(JSONValue, NullInputsGiveNullValues)
{
	VString nullString;
	nullString.SetNull(true);
	EXPECT_TRUE(VJSONValue(nullString).IsNull());
	EXPECT_TRUE(VJSONValue(static_cast<VJSONObject*>(nullptr)).IsNull());
	EXPECT_TRUE(VJSONValue(static_cast<VJSONArray*>(nullptr)).IsNull());
	EXPECT_TRUE(VJSONValue().IsUndefined());

	// Starting from a number shows that the setters themselves change the kind to null.
	VJSONValue value(1.0);
	value.SetString(nullString);
	EXPECT_TRUE(value.IsNull());
	value.SetObject(nullptr);
	EXPECT_TRUE(value.IsNull());
	// An empty string is a string, not null.
	EXPECT_TRUE(VJSONValue(VString()).IsString());
}

TEST(JSONValue, ConversionsFollowTheKind)
{
	// One row gives a value and the three results expected of it; the name only labels a failure.
	struct Case
	{
		const char* name;
		VJSONValue value;
		bool asBool;
		double asNumber;
		const char* asText;
	};
	VJSONValue date;
	date.SetDate(2024, 2, 29);
	// Made from the kind alone, with no day set: it reads as false and as 0000-00-00, while a set
	// date is true.
	VJSONValue zeroDate(kJSONTypeDate);
	// A string's bool depends on whether it is empty, not on the number it spells: "0" is true yet
	// converts to 0. A prefix with no digits, "0X", also gives 0, while "0x1f" gives 31.
	const Case kCases[] = {
		{"null", VJSONValue(kJSONTypeNull), false, 0, ""},
		{"undefined", VJSONValue(), false, 0, ""},
		{"false", VJSONValue(kJSONTypeFalse), false, 0, "false"},
		{"true", VJSONValue(kJSONTypeTrue), true, 1, "true"},
		{"hex string", VJSONValue(VString("0x1f")), true, 31, "0x1f"},
		{"bare prefix", VJSONValue(VString("0X")), true, 0, "0X"},
		{"exponent", VJSONValue(VString("1e3")), true, 1000, "1e3"},
		{"zero digit", VJSONValue(VString("0")), true, 0, "0"},
		{"empty string", VJSONValue(VString("")), false, 0, ""},
		{"number", VJSONValue(2.5), true, 2.5, "2.5"},
		{"zero", VJSONValue(0.0), false, 0, "0"},
		{"object", VJSONValue(kJSONTypeObject), true, 0, "[object Object]"},
		{"date", date, true, 0, "2024-02-29"},
		{"zero date", zeroDate, false, 0, "0000-00-00"},
	};
	for (const Case& c : kCases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.asBool, c.value.GetBool());
		EXPECT_EQ(c.asNumber, c.value.GetNumber());
		EXPECT_EQ(c.asText, TextOf(c.value));
	}

	// A NaN is true and its text is null.
	VJSONValue nan(std::numeric_limits<double>::quiet_NaN());
	// NaN equals nothing, itself included, so a table row expecting it in asNumber could not pass.
	EXPECT_TRUE(nan.GetBool());
	EXPECT_EQ("null", TextOf(nan));
}

TEST(JSONValue, ClearKeepsTheKindExceptForContainers)
{
	VJSONValue value(kJSONTypeTrue);
	value.Clear();
	EXPECT_EQ(kJSONTypeFalse, value.GetType());

	value.SetString(VString("text"));
	value.Clear();
	EXPECT_TRUE(value.IsString());
	EXPECT_EQ("", TextOf(value));

	VJSONObject* object = new VJSONObject();
	value.SetObject(object);
	// One reference comes from new and one is held by the value; Clear must give back only the
	// latter, leaving 1 for the Release below.
	EXPECT_EQ(2, object->GetRefCount());
	value.Clear();
	EXPECT_TRUE(value.IsNull());
	EXPECT_EQ(1, object->GetRefCount());
	object->Release();

	value.SetDate(2000, 1, 1);
	value.Clear();
	int16 year, month, day;
	// A cleared date is still a date, so GetDate succeeds and yields zeros.
	EXPECT_TRUE(value.GetDate(year, month, day));
	EXPECT_EQ(0, year + month + day);
}

TEST(JSONValue, StringsShareTheirBufferAndOutliveTheSource)
{
	VJSONValue copy;
	{
		VString source("a string long enough to sit in a heap buffer");
		VJSONValue value(source);
		copy = value;
		VJSONValue moved(std::move(value));
		// A moved-from string value stays a string with empty text, so it can still be read.
		EXPECT_TRUE(value.IsString());
		EXPECT_EQ("", TextOf(value));
		EXPECT_EQ(Text(source), TextOf(moved));
	}
	// By now the source, the first value and the moved one are all gone, and the copy alone keeps
	// the text.
	EXPECT_EQ("a string long enough to sit in a heap buffer", TextOf(copy));

	// Setting the same text again keeps it; replacing it gives the new text.
	VString other("other");
	copy.SetString(other);
	copy.SetString(other);
	EXPECT_EQ("other", TextOf(copy));
}

TEST(JSONValue, CopiesTakeNewStampsAndMovesKeepThem)
{
	VJSONValue value(3.0);
	VJSONValue copy(value);
	EXPECT_NE(value.GetStamp(), copy.GetStamp());
	// Read before the move, since the check below is about the stamp the source had until then.
	uint32 stamp = copy.GetStamp();
	VJSONValue moved(std::move(copy));
	EXPECT_EQ(stamp, moved.GetStamp());
	moved.SetNumber(4);
	EXPECT_EQ(stamp, moved.GetStamp());
}

TEST(JSONObject, PropertiesKeepInsertionOrderAndUndefinedRemoves)
{
	VJSONValue root(kJSONTypeObject);
	// The pointer is used without a Release; root keeps the object alive.
	VJSONObject* object = root.GetObject();
	ASSERT_NE(nullptr, object);
	object->SetProperty(VString("zeta"), VJSONValue(1.0));
	object->SetProperty(VString("alpha"), VJSONValue(kJSONTypeTrue));
	object->SetProperty(VString("mid"), VJSONValue(VString("x")));
	// Replacing keeps the place; undefined removes.
	object->SetProperty(VString("zeta"), VJSONValue(2.0));
	object->SetProperty(VString("mid"), VJSONValue());

	ASSERT_EQ(2u, object->GetPropertyCount());
	EXPECT_EQ("zeta", Text(object->GetNthPropertyName(0)));
	EXPECT_EQ(2.0, object->GetNthPropertyValue(0).GetNumber());
	EXPECT_EQ("alpha", Text(object->GetNthPropertyName(1)));
	EXPECT_TRUE(root.GetProperty(VString("mid")).IsUndefined());
	// Names are matched with case: "zeta" exists, "Zeta" does not.
	EXPECT_FALSE(object->HasProperty(VString("Zeta")));

	bool flag = false;
	EXPECT_TRUE(object->GetPropertyAsBool(VString("alpha"), &flag));
	EXPECT_TRUE(flag);
	// Reset so that the final check proves the failed lookups wrote nothing. The property zeta
	// holds 2.0, which GetBool would turn into true, but this call accepts only real booleans.
	flag = false;
	EXPECT_FALSE(object->GetPropertyAsBool(VString("zeta"), &flag));
	EXPECT_FALSE(object->GetPropertyAsBool(VString("missing"), &flag));
	EXPECT_FALSE(flag);

	// A value of another kind ignores properties.
	VJSONValue number(1.0);
	number.SetProperty(VString("a"), VJSONValue(1.0));
	EXPECT_TRUE(number.GetProperty(VString("a")).IsUndefined());
	EXPECT_EQ(nullptr, number.RetainObject());
}

TEST(JSONArray, TextJoinsElementsWithCommas)
{
	VJSONValue value(kJSONTypeArray);
	VJSONArray* array = value.GetArray();
	ASSERT_NE(nullptr, array);
	VJSONValue inner(kJSONTypeArray);
	inner.GetArray()->Push(VJSONValue(2.0));
	inner.GetArray()->Push(VJSONValue(3.0));
	array->Push(VJSONValue(1.0));
	array->Push(inner);
	array->Push(VJSONValue(kJSONTypeNull));
	EXPECT_EQ(3u, array->GetCount());
	// The inner array contributes "2,3" and the null an empty text after its comma, hence the
	// trailing comma.
	EXPECT_EQ("1,2,3,", TextOf(value));
	// Index 3 is one past the end and gives undefined rather than an error.
	EXPECT_TRUE(array->GetNth(3).IsUndefined());
	EXPECT_EQ("", TextOf(VJSONValue(kJSONTypeArray)));
}

TEST(JSONArray, TextOfAnArrayHoldingItselfStops)
{
	VJSONValue value(kJSONTypeArray);
	VJSONArray* array = value.GetArray();
	array->Push(VJSONValue(1.0));
	array->Push(value);
	VJSONValue outer(kJSONTypeArray);
	outer.GetArray()->Push(VJSONValue(VString("a")));
	outer.GetArray()->Push(value);
	// The array met again inside itself gives an empty text: "1", a comma, then nothing. From
	// outer the same text follows "a" and a comma.
	EXPECT_EQ("1,", TextOf(value));
	EXPECT_EQ("a,1,", TextOf(outer));
	// Emptying the array breaks the cycle so that it can go.
	array->Clear();
	EXPECT_EQ(0u, array->GetCount());
}

TEST(JSONValue, CreateVValueGivesTheTypedFormOfEachKind)
{
	VJSONValue date;
	date.SetDate(2024, 2, 29);
	// The marked field is the argument for CreateVValue; a null text means the row checks only
	// whether the result is null.
	struct Case
	{
		const char* name;
		VJSONValue value;
		bool marked;
		bool isNull;
		const char* text;
	};
	// An object or array asked for with marking becomes a short string of control characters,
	// whose fourth unit is 1 for an object and 2 for an array. The last 0 ends the string.
	const UniChar objectMarker[] = {1, 2, 3, 1, 0};
	const UniChar arrayMarker[] = {1, 2, 3, 2, 0};
	const Case kCases[] = {
		{"true", VJSONValue(kJSONTypeTrue), false, false, nullptr},
		{"string", VJSONValue(VString("abc")), false, false, "abc"},
		{"number", VJSONValue(2.5), false, false, nullptr},
		{"date", date, false, false, nullptr},
		{"object", VJSONValue(kJSONTypeObject), false, true, nullptr},
		{"marked object", VJSONValue(kJSONTypeObject), true, false, nullptr},
		{"marked array", VJSONValue(kJSONTypeArray), true, false, nullptr},
		{"null", VJSONValue(kJSONTypeNull), true, true, nullptr},
		{"undefined", VJSONValue(), true, true, nullptr},
	};
	for (const Case& c : kCases)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<VValue> typed(c.value.CreateVValue(c.marked));
		ASSERT_NE(nullptr, typed);
		// Without marking an object gives a null value; null and undefined stay null even with it.
		EXPECT_EQ(c.isNull, typed->IsNull());
		if (c.text != nullptr)
		{
			VString text;
			static_cast<VValueSingle*>(typed.get())->GetString(text);
			EXPECT_EQ(VString(c.text), text);
		}
	}
	std::unique_ptr<VValue> object(VJSONValue(kJSONTypeObject).CreateVValue(true));
	EXPECT_EQ(VString(objectMarker), *static_cast<VString*>(object.get()));
	std::unique_ptr<VValue> array(VJSONValue(kJSONTypeArray).CreateVValue(true));
	EXPECT_EQ(VString(arrayMarker), *static_cast<VString*>(array.get()));
	std::unique_ptr<VValue> number(VJSONValue(2.5).CreateVValue(false));
	EXPECT_EQ(2.5, static_cast<VValueSingle*>(number.get())->GetReal());
	std::unique_ptr<VValue> time(date.CreateVValue(false));
	int16 y, m, d, h, mi, s, ms;
	static_cast<VTime*>(time.get())->GetUTCTime(y, m, d, h, mi, s, ms);
	// The date becomes midnight UTC of its day, so the hour is 0 whatever the local zone.
	EXPECT_EQ((std::vector<int>{2024, 2, 29, 0}), (std::vector<int>{y, m, d, h}));
}

TEST(JSONValue, CompareToOrdersKindsAndDeepEqualToNeedsTheSameKind)
{
	VCompareOptions options;
	const VJSONValue null(kJSONTypeNull);
	const VJSONValue undefined;
	// Ordering treats null and undefined as equal, but deep equality tells the two kinds apart.
	EXPECT_EQ(0, null.CompareTo(undefined, options));
	EXPECT_FALSE(null.DeepEqualTo(undefined, options));
	EXPECT_EQ(-1, VJSONValue(kJSONTypeFalse).CompareTo(VJSONValue(1.0), options));
	EXPECT_EQ(1, VJSONValue(VString("b")).CompareTo(VJSONValue(VString("a")), options));
	// With default options the comparison ignores case.
	EXPECT_EQ(0, VJSONValue(VString("a")).CompareTo(VJSONValue(VString("A")), options));
	EXPECT_EQ(0, VJSONValue(3.0).CompareTo(VJSONValue(3.0), options));
	EXPECT_EQ(-1, VJSONValue(2.0).CompareTo(VJSONValue(3.0), options));
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// NaN needs a fixed place for a consistent order: equal to itself and before other numbers,
	// here 0.
	EXPECT_EQ(0, VJSONValue(nan).CompareTo(VJSONValue(nan), options));
	EXPECT_EQ(-1, VJSONValue(nan).CompareTo(VJSONValue(0.0), options));
	VJSONValue early, late;
	early.SetDate(2020, 1, 1);
	late.SetDate(2021, 1, 1);
	EXPECT_EQ(-1, early.CompareTo(late, options));
	const VJSONValue object(kJSONTypeObject);
	const VJSONValue same = object;
	EXPECT_EQ(0, object.CompareTo(same, options));
	EXPECT_TRUE(VJSONValue(3.0).DeepEqualTo(VJSONValue(3.0), options));
}

TEST(JSONValue, StampsAreDrawnAtomicallyAndKeptBySetters)
{
	VJSONValue value(1.0);
	const uint32 stamp = value.GetStamp();
	value.SetString(VString("x"));
	EXPECT_EQ(stamp, value.GetStamp()) << "setters keep the stamp";
	// Two threads drawing stamps at once never get the same one.
	std::vector<uint32> first, second;
	// Each thread fills its own vector, so the drawing of stamps is the only thing they contend
	// for.
	std::thread a([&] { for (int i = 0; i < 20000; ++i) first.push_back(VJSONValue().GetStamp()); });
	std::thread b([&] { for (int i = 0; i < 20000; ++i) second.push_back(VJSONValue().GetStamp()); });
	a.join();
	b.join();
	first.insert(first.end(), second.begin(), second.end());
	std::sort(first.begin(), first.end());
	// Sorting puts equal stamps side by side, so finding no adjacent pair means all 40000 differ.
	EXPECT_EQ(first.end(), std::adjacent_find(first.begin(), first.end()));
}

TEST(JSONValue, DateFromATimeKeepsTheUTCDay)
{
	// Half past midnight of the 29th one hour east of UTC is still the 28th in UTC.
	VTime time;
	time.FromUTCTime(2024, 2, 28, 23, 30, 0, 0);
	VJSONValue value(time);
	int16 year, month, day;
	ASSERT_TRUE(value.GetDate(year, month, day));
	EXPECT_EQ(28, day);
	VTime back;
	value.GetTime(back);
	int16 h, mi, s, ms;
	back.GetUTCTime(year, month, day, h, mi, s, ms);
	// Only the day is kept: 23:30 goes in and 00:00 of the same UTC day comes back.
	EXPECT_EQ((std::vector<int>{2024, 2, 28, 0, 0}), (std::vector<int>{year, month, day, h, mi}));
	VTime null;
	null.SetNull(true);
	EXPECT_TRUE(VJSONValue(null).IsNull());
}
