/*
 * Checks the array of the JSON model: access by index, resizing, removal, sorting, joining to
 * text, deep comparison and cloning. Arrays are built through small helpers and then driven
 * through the raw pointer, while the VJSONValue keeps them alive. Several cases use arrays that
 * hold themselves or are nested very deeply, where a plain recursion would not end or would run
 * out of stack.
 */
#include <gtest/gtest.h>

#include "../support/Sanitizers.h"
#include "JSONModelTestSupport.h"
#include "VJSONArray.h"
#include "VStorageLocker.h"
#include "VValue.h"

using namespace plim;
using namespace plim::jsonmodel;

namespace {

VJSONValue Numbers(std::initializer_list<double> inNumbers)
{
	VJSONValue value(kJSONTypeArray);
	for (double number : inNumbers)
		value.GetArray()->Push(Num(number));
	return value;
}

std::string Joined(VJSONArray* inArray, bool inKeepEmpty, bool inWithNulls)
{
	VString text;
	inArray->JoinAsString(VString(","), text, inKeepEmpty, inWithNulls);
	std::string out;
	for (int32 i = 0; i < text.GetLength(); ++i)
		out += char(text.GetCPointer()[i]);
	return out;
}

// Reverses the order by answering true for the larger number, so Sort puts the largest first.
class Descending : public IJSONValueComparator
{
public:
	bool IsLessThan(const VJSONValue& inFirst, const VJSONValue& inSecond) const override
	{
		return inFirst.GetNumber() > inSecond.GetNumber();
	}
};

}  // namespace

TEST(JSONArray, IndexesPastTheEndReadUndefinedAndStoreNothing)
{
	VJSONValue list = Numbers({1, 2, 3});
	VJSONArray* array = list.GetArray();
	EXPECT_TRUE(array->GetAt(3).IsUndefined());
	EXPECT_TRUE(array->GetAt(size_t(-1)).IsUndefined());
	// Storing past the end still answers true, so the result does not tell whether a value was
	// kept; the count staying at 3 does.
	EXPECT_TRUE(array->SetAt(5, Num(9)));
	EXPECT_TRUE(array->SetAt_unchecked(3, Num(9)));
	EXPECT_EQ(3u, array->GetCount());
	EXPECT_TRUE(array->SetAt(1, Str("x")));
	EXPECT_TRUE(array->GetAt(1).IsString());
}

TEST(JSONArray, ResizeFillsByKindAndShares)
{
	VJSONValue plain(kJSONTypeArray);
	ASSERT_TRUE(plain.GetArray()->Resize(5));
	EXPECT_EQ(5u, plain.GetArray()->GetCount());
	EXPECT_TRUE(plain.GetArray()->GetAt(4).IsNull());

	VJSONArray* shared = new VJSONArray(true);
	// The shared array is used only between Use and EndUse, and the lock is given back before the
	// release. New elements are undefined here, but null in a plain array.
	ASSERT_TRUE(shared->GetLocker()->Use());
	ASSERT_TRUE(shared->Resize(5));
	EXPECT_TRUE(shared->GetAt(4).IsUndefined());
	shared->GetLocker()->EndUse();
	shared->Release();

	VJSONValue objects(kJSONTypeArray);
	// All new elements hold the same object: a property set through element 0 is read through
	// element 2.
	ASSERT_TRUE(objects.GetArray()->Resize(3, kJSONTypeObject));
	objects.GetArray()->GetAt(0).GetObject()->SetProperty(VString("p"), Num(1));
	EXPECT_EQ(1.0, objects.GetArray()->GetAt(2).GetProperty(VString("p")).GetNumber());
	// The kind applies to the added elements 3 and 4 only.
	ASSERT_TRUE(objects.GetArray()->Resize(5, kJSONTypeString));
	EXPECT_TRUE(objects.GetArray()->GetAt(4).IsString());
}

TEST(JSONArray, RemoveConcatenateSwapAndSort)
{
	VJSONValue list = Numbers({1, 2, 3, 4});
	// Index 4 is the count, so nothing is removed. Removing 100 from index 1 is limited to the
	// three elements that are there.
	list.GetArray()->RemoveAt(4, 1);
	EXPECT_EQ(4u, list.GetArray()->GetCount());
	list.GetArray()->RemoveAt(1, 100);
	EXPECT_EQ(1u, list.GetArray()->GetCount());
	EXPECT_EQ(1.0, list.GetArray()->GetAt(0).GetNumber());

	VJSONValue twice = Numbers({1, 2});
	// Source and target are the same array, so the number of elements to copy must be fixed before
	// appending: [1,2] becomes [1,2,1,2].
	EXPECT_TRUE(twice.GetArray()->Concatenate(*twice.GetArray()));
	EXPECT_EQ(4u, twice.GetArray()->GetCount());
	EXPECT_EQ(2.0, twice.GetArray()->GetAt(3).GetNumber());

	std::vector<VJSONValue> values{Num(5), Num(7), Num(6)};
	// The array takes the three new values, and the vector comes back empty instead of holding the
	// old four.
	twice.GetArray()->SwapValues(values);
	EXPECT_TRUE(values.empty());
	Descending order;
	twice.GetArray()->Sort(&order);
	EXPECT_EQ(7.0, twice.GetArray()->GetAt(0).GetNumber());
	EXPECT_EQ(5.0, twice.GetArray()->GetAt(2).GetNumber());
}

TEST(JSONArray, JoinAndTextForms)
{
	VJSONValue list(kJSONTypeArray);
	list.GetArray()->Push(Num(1));
	list.GetArray()->Push(VJSONValue(kJSONTypeNull));
	list.GetArray()->Push(Str(""));
	list.GetArray()->Push(Str("x"));
	// The first flag keeps empty texts and the second writes nulls, so the four elements give two,
	// three or four parts.
	EXPECT_EQ("1,x", Joined(list.GetArray(), false, false));
	EXPECT_EQ("1,null,x", Joined(list.GetArray(), false, true));
	EXPECT_EQ("1,null,,x", Joined(list.GetArray(), true, true));

	VJSONValue nested = Numbers({1});
	nested.GetArray()->Push(Numbers({2, 3}));
	nested.GetArray()->Push(VJSONValue(kJSONTypeNull));
	VString text;
	EXPECT_EQ(VE_OK, nested.GetArray()->GetString(text));
	// The inner array is joined into the same list, and the last null gives an empty text, hence
	// the comma at the end.
	EXPECT_EQ(VString("1,2,3,"), text);
	// An array that holds itself gives an empty text where it meets itself.
	nested.GetArray()->Push(nested);
	EXPECT_EQ(VE_OK, nested.GetString(text));
	EXPECT_EQ(VString("1,2,3,,"), text);
	// Takes the array out of itself; otherwise its own reference would keep it from being freed.
	nested.GetArray()->RemoveAt(3);
}

TEST(JSONArray, DeepEqualityAndClone)
{
	VCompareOptions options;
	VJSONValue a = Numbers({1, 2});
	VJSONValue b = Numbers({1, 2});
	EXPECT_TRUE(a.DeepEqualTo(b, options));
	// CompareTo does not look into the content: two separate arrays differ for it even when they
	// are deeply equal.
	EXPECT_NE(0, a.CompareTo(b, options));
	b.GetArray()->Push(VJSONValue(kJSONTypeObject));
	EXPECT_FALSE(a.DeepEqualTo(b, options));
	VJSONValue copy;
	VJSONCloner cloner;
	ASSERT_EQ(VE_OK, cloner.CloneArray(b.GetArray(), copy));
	EXPECT_TRUE(copy.DeepEqualTo(b, options));
	EXPECT_NE(b.GetArray()->GetAt(2).GetObject(), copy.GetArray()->GetAt(2).GetObject());
}

TEST(JSONArray, DeepComparisonsOfVeryDeepTreesStopWithTheDepthError)
{
	if (plim::test::kUnderThreadSanitizer)
		GTEST_SKIP() << plim::test::kDeepRecursionSkipped;
	StErrors errors;
	const VJSONValue a = NestedArrays(20000);
	const VJSONValue b = NestedArrays(20000);
	VCompareOptions options;
	EXPECT_FALSE(a.DeepEqualTo(b, options));
	// The comparison can only answer false, so the reason has to be read from the errors raised.
	EXPECT_EQ(kJSONErrStackExhausted, errors.Codes().empty() ? VE_OK : errors.Codes().front());
	VJSONValue copy;
	VJSONCloner cloner;
	EXPECT_EQ(kJSONErrStackExhausted, cloner.CloneArray(a.GetArray(), copy));
}

TEST(JSONArray, SortWithAComparatorThatIsNoOrderKeepsEveryElement)
{
	// Says that a is less than b and b less than a, which breaks the ordering that std::sort
	// requires and would make its behaviour undefined.
	class Always : public IJSONValueComparator
	{
	public:
		bool IsLessThan(const VJSONValue&, const VJSONValue&) const override { return true; }
	};
	VJSONValue list(kJSONTypeArray);
	for (int i = 0; i < 100; ++i)
		list.GetArray()->Push(Num(i % 7));
	Always always;
	list.GetArray()->Sort(&always);
	ASSERT_EQ(100u, list.GetArray()->GetCount());
	// The sum shows that no element was lost or doubled: 14 full rounds of 0 to 6 give 294, and
	// the last two elements add 0 and 1, so 295.
	double sum = 0;
	for (size_t i = 0; i < 100; ++i)
		sum += list.GetArray()->GetAt(i).GetNumber();
	double expected = 0;
	for (int i = 0; i < 100; ++i)
		expected += i % 7;
	EXPECT_EQ(expected, sum);
}
