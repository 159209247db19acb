/*
 * Checks in-place changes to JSON values and the iteration over arrays and property names. A
 * VJSONAlter does its work in its constructor, so the variables of that type are statements whose
 * effect is read back from the target. A VJSONIter is run to its end by Walk, which turns the
 * values into one text to compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "JSONModelTestSupport.h"
#include "VJSONAlter.h"

using namespace plim;
using namespace plim::jsonmodel;

namespace {

// Each value is followed by a space, so "3 4 " means two values. Units are cut to char, which
// suits ASCII only.
std::string Walk(VJSONIter& ioIter)
{
	std::string out;
	VJSONValue value;
	while (ioIter.NextValue(value))
	{
		VString text;
		value.GetString(text);
		for (int32 i = 0; i < text.GetLength(); ++i)
			out += char(text.GetCPointer()[i]);
		out += ' ';
	}
	EXPECT_TRUE(value.IsUndefined());
	return out;
}

}  // namespace

TEST(JSONAlter, StatementsChangeTheTargetInPlace)
{
	VJSONValue target(3.0);
	VJSONAlter make(target);
	ASSERT_TRUE(target.IsObject());
	VJSONObject* object = target.GetObject();
	// The first statement replaced the number by an object; a second one must keep that object.
	VJSONAlter again(target);
	EXPECT_EQ(object, target.GetObject());

	VJSONValue number(1.0);
	VJSONAlter noRemoval(number, VString("a"));
	EXPECT_TRUE(number.IsNumber());

	VJSONValue null(kJSONTypeNull);
	VJSONAlter setTrue(null, VString("a.b"), true);
	EXPECT_TRUE(VJSONValue::GetBoolByPath(null, VString("a.b")));
	VJSONAlter setInt(null, VString("n"), 5);
	VJSONAlter setText(null, VString("t"), "x");
	VJSONAlter dotted(null, VString("d"), 1.5);
	// Setting "a.b" by statement made b inside a. This call adds a property literally named "a.b",
	// and the removal takes only that one.
	null.GetObject()->SetProperty(VString("a.b"), Num(1));
	VJSONAlter removeDotted(null, VString("a.b"));
	EXPECT_FALSE(null.GetObject()->HasProperty(VString("a.b")));
	EXPECT_TRUE(VJSONValue::GetBoolByPath(null, VString("a.b"))) << "the name is no path";
	EXPECT_EQ(5, VJSONValue::GetLongByPath(null, VString("n")));

	// A pointer that is neither null nor valid shows that the statement writes the output: the new
	// array, or null for an object.
	VJSONArray* list = reinterpret_cast<VJSONArray*>(1);
	VJSONAlter makeArray(null, VString("l"), kJSONTypeArray, &list);
	ASSERT_NE(nullptr, list);
	EXPECT_EQ(list, null.GetProperty(VString("l")).GetArray());
	EXPECT_EQ(0u, list->GetCount());
	VJSONAlter makeObject(null, VString("o"), kJSONTypeObject, &list);
	EXPECT_EQ(nullptr, list);
	EXPECT_TRUE(null.GetProperty(VString("o")).IsObject());
}

TEST(JSONAlter, IteratorSlicesArraysAndListsNames)
{
	VJSONValue list(kJSONTypeArray);
	for (int i = 0; i < 5; ++i)
		list.GetArray()->Push(Num(i));
	struct Case
	{
		int32 start, end;
		bool toEnd;
		const char* expected;
	};
	// With 5 elements, -2 starts at index 3 and -1 ends before index 4. Bounds outside the array
	// are clamped, and toEnd overrides the end of 0.
	for (const Case& c : {Case{-2, 0, true, "3 4 "}, Case{1, -1, false, "1 2 3 "}, Case{4, 2, false, ""},
						  Case{-9, 99, false, "0 1 2 3 4 "}})
	{
		SCOPED_TRACE(c.expected);
		VJSONIter iter(list.GetArray(), c.start, c.end, c.toEnd);
		EXPECT_EQ(c.expected, Walk(iter));
	}

	VJSONValue object(kJSONTypeObject);
	object.GetObject()->SetProperty(VString("z"), Num(1));
	object.GetObject()->SetProperty(VString("a"), Num(2));
	// The names are collected here, so "late" is not visited.
	VJSONIter names(object.GetObject(), 0, 0, false);
	object.GetObject()->SetProperty(VString("late"), Num(3));
	EXPECT_EQ("z a ", Walk(names));
}
