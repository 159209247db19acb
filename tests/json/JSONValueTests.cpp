#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VJSONValue.h"
#include "VString.h"

using namespace plim;

namespace {

std::string Text(const VString& inString)
{
	std::string out;
	for (int32 i = 0; i < inString.GetLength(); ++i)
		out += char(inString.GetCPointer()[i]);
	return out;
}

std::string TextOf(const VJSONValue& inValue)
{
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
	VJSONValue zeroDate(kJSONTypeDate);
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
	EXPECT_EQ(2, object->GetRefCount());
	value.Clear();
	EXPECT_TRUE(value.IsNull());
	EXPECT_EQ(1, object->GetRefCount());
	object->Release();

	value.SetDate(2000, 1, 1);
	value.Clear();
	int16 year, month, day;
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
		EXPECT_TRUE(value.IsString());
		EXPECT_EQ("", TextOf(value));
		EXPECT_EQ(Text(source), TextOf(moved));
	}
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
	uint32 stamp = copy.GetStamp();
	VJSONValue moved(std::move(copy));
	EXPECT_EQ(stamp, moved.GetStamp());
	moved.SetNumber(4);
	EXPECT_EQ(stamp, moved.GetStamp());
}

TEST(JSONObject, PropertiesKeepInsertionOrderAndUndefinedRemoves)
{
	VJSONValue root(kJSONTypeObject);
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
	EXPECT_FALSE(object->HasProperty(VString("Zeta")));

	bool flag = false;
	EXPECT_TRUE(object->GetPropertyAsBool(VString("alpha"), &flag));
	EXPECT_TRUE(flag);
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
	EXPECT_EQ("1,2,3,", TextOf(value));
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
	EXPECT_EQ("1,", TextOf(value));
	EXPECT_EQ("a,1,", TextOf(outer));
	// Emptying the array breaks the cycle so that it can go.
	array->Clear();
	EXPECT_EQ(0u, array->GetCount());
}
