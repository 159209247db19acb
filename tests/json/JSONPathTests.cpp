/*
 * Checks how a path such as "a.b[2].c" is cut into names and indexes, and how reads, writes and
 * property stamps follow it through nested objects and arrays. Reads that lead nowhere give
 * undefined or a neutral value, while writes create the containers they need. Malformed paths and
 * steps that cannot be made on a write push errors, which the tests collect in a scoped StErrors.
 */
#include <gtest/gtest.h>

#include <vector>

#include "JSONModelTestSupport.h"
#include "VJSONObject.h"

using namespace plim;
using namespace plim::jsonmodel;

TEST(JSONPath, ExtractSplitsNamesAndIndexes)
{
	struct Case
	{
		const char* path;
		VError error;
		// On failure too, the parts found so far are returned, with the offending one last.
		std::vector<const char*> parts;
	};
	// What follows "[" must end in "]", and only that last bracket is removed: "2]]" gives "2]",
	// while "2]b" is refused. "[2]" fails earlier, because the name before its bracket is empty.
	const Case kCases[] = {
		{"a.b[2][3]", VE_OK, {"a", "b", "2", "3"}},
		{" a . b ", VE_OK, {"a", "b"}},
		{"a[2]]", VE_OK, {"a", "2]"}},
		{"[2]", kJSONErrPathEmptyPart, {""}},
		{"a..b", kJSONErrPathEmptyPart, {"a", ""}},
		{"a[]", kJSONErrPathEmptyPart, {"a", ""}},
		{"", kJSONErrPathEmptyPart, {""}},
		{"a[2", kJSONErrPathMissingBracket, {"a", "2"}},
		{"a[2]b", kJSONErrPathMissingBracket, {"a", "2]b"}},
	};
	for (const Case& c : kCases)
	{
		SCOPED_TRACE(c.path);
		StErrors errors;
		std::vector<VString> parts;
		EXPECT_EQ(c.error, VJSONObject::ExtractPath(VString(c.path), parts));
		// Stops on a size mismatch, because the loop below indexes both lists.
		ASSERT_EQ(c.parts.size(), parts.size());
		for (size_t i = 0; i < parts.size(); ++i)
			EXPECT_EQ(VString(c.parts[i]), parts[i]);
		EXPECT_EQ(c.error == VE_OK ? 0u : 1u, errors.Codes().size());
	}
}

TEST(JSONPath, ReadsWalkObjectsArraysAndLength)
{
	VJSONValue root(kJSONTypeObject);
	VJSONValue list(kJSONTypeArray);
	// The items are 10, 11 and 12, so a value read back also tells which index was used.
	for (int i = 0; i < 3; ++i)
		list.GetArray()->Push(Num(10 + i));
	root.GetObject()->SetProperty(VString("list"), list);
	root.GetObject()->SetProperty(VString("flag"), VJSONValue(kJSONTypeTrue));
	root.GetObject()->SetProperty(VString("name"), Str("n"));
	root.GetObject()->SetProperty(VString("big"), Num(1e12));
	EXPECT_EQ(3.0, root.GetObject()->GetPropertyWithPath(VString("list.length")).GetNumber());
	// "length" is matched without regard to case.
	EXPECT_EQ(3.0, root.GetObject()->GetPropertyWithPath(VString("list.LENGTH")).GetNumber());
	EXPECT_EQ(11.0, root.GetObject()->GetPropertyWithPath(VString("list[1]")).GetNumber());
	EXPECT_TRUE(root.GetObject()->GetPropertyWithPath(VString("list[5]")).IsUndefined());
	EXPECT_TRUE(root.GetObject()->GetPropertyWithPath(VString("list[-1]")).IsUndefined());
	EXPECT_TRUE(root.GetObject()->GetPropertyWithPath(VString("name.x")).IsUndefined());

	EXPECT_TRUE(VJSONValue::GetBoolByPath(root, VString("flag")));
	// A non-empty string does not count as true.
	EXPECT_FALSE(VJSONValue::GetBoolByPath(root, VString("name")));
	EXPECT_EQ(12, VJSONValue::GetLongByPath(root, VString("list[2]")));
	// 1e12 does not fit 32 bits and is held at the largest value.
	EXPECT_EQ(2147483647, VJSONValue::GetLongByPath(root, VString("big")));
	EXPECT_EQ(0, VJSONValue::GetLongByPath(root, VString("name")));
	// A failed read must leave the caller's string as it was.
	VString text("kept");
	EXPECT_FALSE(VJSONValue::GetStringByPath(root, VString("flag"), text));
	EXPECT_EQ(VString("kept"), text);
	EXPECT_TRUE(VJSONValue::GetStringByPath(root, VString("name"), text));
	EXPECT_EQ(VString("n"), text);
	EXPECT_FALSE(VJSONValue::GetBoolByPath(Num(1), VString("flag")));
}

TEST(JSONPath, WritesCreateTheMissingContainers)
{
	VJSONValue root(kJSONTypeObject);
	VJSONObject* object = root.GetObject();
	// The part after "b" is an index, so "b" is created as an array. Writing to index 2 fills 0
	// and 1 with null, which gives a count of 3.
	EXPECT_TRUE(object->SetPropertyWithPath(VString("a.b[2].c"), Num(1)));
	VJSONValue b = object->GetPropertyWithPath(VString("a.b"));
	ASSERT_TRUE(b.IsArray());
	ASSERT_EQ(3u, b.GetArray()->GetCount());
	EXPECT_TRUE(b.GetArray()->GetAt(0).IsNull());
	EXPECT_EQ(1.0, object->GetPropertyWithPath(VString("a.b[2].c")).GetNumber());

	object->SetProperty(VString("s"), Str("text"));
	{
		StErrors errors;
		// The string "s" cannot take a further step. The call still returns true, so the result
		// alone does not show that an error was pushed; false comes back only for the malformed
		// paths below.
		EXPECT_TRUE(object->SetPropertyWithPath(VString("s.b"), Num(1)));
		EXPECT_EQ(std::vector<VError>{kJSONErrPathBadIndex}, errors.Codes());
		EXPECT_EQ(VString("s"), errors.P1(kJSONErrPathBadIndex));
	}
	{
		StErrors errors;
		EXPECT_TRUE(object->SetPropertyWithPath(VString("s.0"), Num(1)));
		EXPECT_EQ(std::vector<VError>{kJSONErrPathIndexOnNonArray}, errors.Codes());
	}
	// A negative index adds nothing: b shares the array in the tree and still counts 3.
	EXPECT_TRUE(object->SetPropertyWithPath(VString("a.b[-1]"), Num(1)));
	EXPECT_EQ(3u, b.GetArray()->GetCount());
	{
		StErrors errors;
		EXPECT_FALSE(object->SetPropertyWithPath(VString("a[2"), Num(1)));
		// Nothing follows the bracket, so the empty part is reported before the missing "]".
		EXPECT_FALSE(object->SetPropertyWithPath(VString("a["), Num(1)));
		EXPECT_EQ((std::vector<VError>{kJSONErrPathMissingBracket, kJSONErrPathEmptyPart}), errors.Codes());
	}
	std::vector<std::pair<VString, VJSONValue>> batch{{VString("x.y"), Num(2)}, {VString("z"), Str("w")}};
	EXPECT_TRUE(object->SetPropertiesWithPaths(batch));
	EXPECT_EQ(2.0, object->GetPropertyWithPath(VString("x.y")).GetNumber());
}

TEST(JSONPath, PropertyStampsAreRenewedByTouchAndReadByPath)
{
	VJSONValue root(kJSONTypeObject);
	VJSONObject* object = root.GetObject();
	object->SetProperty(VString("x"), Num(1));
	object->SetPropertyWithPath(VString("a.list[1]"), Num(2));
	const uint32 before = object->GetPropertyStamp(VString("x"));
	EXPECT_NE(0u, before);
	EXPECT_EQ(before, object->GetPropertyStampWithPath(VString("x")));
	// Touching renews the stamp without a new value being set; both ways of reading it must then
	// agree.
	object->TouchPropertyStampWithPath(VString("x"));
	const uint32 after = object->GetPropertyStampWithPath(VString("x"));
	EXPECT_NE(before, after);
	EXPECT_EQ(after, object->GetPropertyStamp(VString("x")));
	// 0 means that there is no such property, which is why stamps of existing ones are checked
	// against 0.
	EXPECT_EQ(0u, object->GetPropertyStamp(VString("missing")));

	const uint32 element = object->GetPropertyStampWithPath(VString("a.list[1]"));
	EXPECT_NE(0u, element);
	object->TouchPropertyStampWithPath(VString("a.list[1]"));
	EXPECT_NE(element, object->GetPropertyStampWithPath(VString("a.list[1]")));
	// For "length" the result is the item count, here 2 with the null at index 0, and not a stamp.
	EXPECT_EQ(2u, object->GetPropertyStampWithPath(VString("a.list.length")));
	EXPECT_EQ(0u, object->GetPropertyStampWithPath(VString("a.list[7]")));
}
