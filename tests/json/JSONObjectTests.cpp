/*
 * Exercises one JSON object from the outside: property order and lookup, typed reads, merging,
 * deep equality, cloning, change counting, delegates and iterators. Names flattens the property
 * order into a string, so that order can be checked with a plain comparison. TestDelegate answers
 * the object's hooks with statuses that a test sets in its fields, and counts the calls it gets.
 * Objects, delegates and stamps made with new start with a reference that the test must release,
 * while a VJSONValue built on an object holds one of its own. A raw pointer is therefore good just
 * as long as some holder is alive.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "JSONModelTestSupport.h"
#include "VJSONObject.h"
#include "VStorageLocker.h"
#include "VValue.h"

using namespace plim;
using namespace plim::jsonmodel;

namespace {

// Puts a space after each name, the last included, so expected strings end in a space. Units are
// narrowed to char, which gives the right text for ASCII names such as those used here.
std::string Names(const VJSONObject* inObject)
{
	std::string out;
	for (VJSONPropertyConstOrderedIterator it(inObject, true); it.IsValid(); ++it)
	{
		VString name = it.GetName();
		for (int32 i = 0; i < name.GetLength(); ++i)
			out += char(name.GetCPointer()[i]);
		out += ' ';
	}
	return out;
}

// A delegate that keeps every default but the hooks a test sets.
class TestDelegate : public IJSONObject
{
public:
	// Not handled is the starting answer, so a fresh delegate lets the object fall back on its
	// stored properties.
	EJSONStatus fGetStatus = kJSONStatusNotHandled;
	EJSONStatus fSetStatus = kJSONStatusNotHandled;
	EJSONStatus fClassStatus = kJSONStatusNotHandled;
	bool fFormula = false;
	int fSetCalls = 0;
	int fCalls = 0;

	EJSONStatus IJSON_GetProperty(const VJSONObject*, const VString&, VJSONValue& outValue) const override
	{
		// The value is written for the handled status alone; with the failed status the caller
		// gets outValue back as it passed it in.
		if (fGetStatus == kJSONStatusHandled)
			outValue = VJSONValue(42.0);
		return fGetStatus;
	}
	EJSONStatus IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&) override
	{
		++fSetCalls;
		return fSetStatus;
	}
	EJSONStatus IJSON_GetClassName(const VJSONObject*, VString&) const override { return fClassStatus; }
	// Reports handled for any name but writes the flag just for "Formula" with fFormula set. For
	// other names the flag keeps what the caller put there.
	EJSONStatus IJSON_TypeOf(const VJSONObject*, const VString& inName, bool* outIsType) const override
	{
		if (fFormula && inName.EqualToStringRaw(VString("Formula")))
			*outIsType = true;
		return kJSONStatusHandled;
	}
	// Gives the sum of the parameters as the result, so 2 and 3 give 5. The parameter list is
	// reached through a pointer the context fills in, and is not freed here.
	EJSONStatus IJSON_CallAsFunction(const VJSONObject*, IJSONFunctionContext* inContext) override
	{
		++fCalls;
		std::vector<VJSONValue>* parameters = nullptr;
		inContext->GetParametersAsJSONValues(&parameters);
		double sum = 0;
		for (const VJSONValue& value : *parameters)
			sum += value.GetNumber();
		inContext->SetResult(VJSONValue(sum));
		// The counter was already raised, so the first call sees 1 and succeeds; later calls set a
		// result and still report failure.
		return fCalls == 1 ? kJSONStatusHandled : kJSONStatusFailed;
	}
};

}  // namespace

TEST(JSONObject, InsertionOrderAndIndexesFollowSetAndRemove)
{
	VJSONObject* object = new VJSONObject;
	VJSONValue holder(object);
	// The holder took its own reference first, so giving up the creator's leaves the object alive
	// and the raw pointer usable.
	object->Release();
	for (const char* name : {"a", "b", "c", "d"})
		EXPECT_TRUE(object->SetProperty(VString(name), Num(1)));
	EXPECT_EQ("a b c d ", Names(object));
	object->SetProperty(VString("b"), Num(2));  // replacing keeps the place
	EXPECT_EQ("a b c d ", Names(object));
	EXPECT_TRUE(object->SetProperty(VString("b"), VJSONValue()));  // undefined removes
	EXPECT_EQ("a c d ", Names(object));
	object->SetProperty(VString("b"), Num(3));  // re-added goes last
	EXPECT_EQ("a c d b ", Names(object));
	EXPECT_EQ(3.0, object->GetProperty(VString("b")).GetNumber());
	EXPECT_TRUE(object->GetProperty(VString("missing")).IsUndefined());
	// Past the small-object bound lookups go through the index; it follows removals.
	for (int i = 0; i < 20; ++i)
		object->SetProperty(VString("k").AppendLong(i), Num(i));
	object->RemoveProperty(VString("k3"));
	EXPECT_FALSE(object->HasProperty(VString("k3")));
	EXPECT_EQ(19.0, object->GetProperty(VString("k19")).GetNumber());
	// Places 0 to 3 are a, c, d and b, then k0, k1 and k2 take 4 to 6. With k3 gone, k4 moves up
	// to 7.
	EXPECT_EQ(VString("k4"), object->GetNthPropertyName(4 + 3));
}

TEST(JSONObject, TypedReadsAndClearProperty)
{
	VJSONValue value(kJSONTypeObject);
	VJSONObject* object = value.GetObject();
	object->SetProperty(VString("t"), VJSONValue(kJSONTypeTrue));
	object->SetProperty(VString("s"), Str("text"));
	object->SetProperty(VString("n"), Num(5));
	object->SetProperty(VString("o"), VJSONValue(kJSONTypeObject));
	object->SetProperty(VString("z"), VJSONValue(kJSONTypeNull));

	// A preset text shows that a read of the wrong kind returns false and leaves the output
	// untouched.
	VString text("kept");
	EXPECT_FALSE(object->GetPropertyAsString(VString("n"), text));
	EXPECT_EQ(VString("kept"), text);
	EXPECT_TRUE(object->GetPropertyAsString(VString("s"), text));
	EXPECT_EQ(VString("text"), text);
	bool flag = false;
	EXPECT_TRUE(object->GetPropertyAsBool(VString("t"), &flag));
	EXPECT_TRUE(flag);
	EXPECT_FALSE(object->GetPropertyAsBool(VString("s"), &flag));

	struct Case
	{
		const char* name;
		JSONType after;
	};
	// Clearing empties a value within its kind where it can: true becomes false, strings and
	// numbers keep their type, an object becomes null. A missing name stays missing and is not
	// created.
	for (const Case& c : {Case{"t", kJSONTypeFalse}, Case{"s", kJSONTypeString}, Case{"n", kJSONTypeNumber},
						  Case{"o", kJSONTypeNull}, Case{"z", kJSONTypeNull}, Case{"missing", kJSONTypeUndefined}})
	{
		SCOPED_TRACE(c.name);
		object->ClearProperty(VString(c.name));
		VJSONValue after = object->GetProperty(VString(c.name));
		EXPECT_EQ(c.after, after.GetType());
		EXPECT_FALSE(after.GetBool());
	}
	EXPECT_FALSE(object->HasProperty(VString("missing")));
}

TEST(JSONObject, MergeKeepsOrReplacesExistingValues)
{
	VJSONValue mine(kJSONTypeObject);
	VJSONValue theirs(kJSONTypeObject);
	mine.GetObject()->SetProperty(VString("a"), Num(1));
	theirs.GetObject()->SetProperty(VString("a"), Num(2));
	theirs.GetObject()->SetProperty(VString("b"), Num(3));
	// With true the existing a stays 1 and just the new b is added; with false, below, a becomes
	// 2.
	EXPECT_EQ(VE_OK, mine.GetObject()->MergeWith(theirs.GetObject(), true));
	EXPECT_EQ(1.0, mine.GetProperty(VString("a")).GetNumber());
	EXPECT_EQ(3.0, mine.GetProperty(VString("b")).GetNumber());
	EXPECT_EQ(VE_OK, mine.GetObject()->MergeWith(theirs.GetObject(), false));
	EXPECT_EQ(2.0, mine.GetProperty(VString("a")).GetNumber());
	// Merging an object with itself walks the same properties it writes, and must end with the two
	// it had.
	EXPECT_EQ(VE_OK, mine.GetObject()->MergeWith(mine.GetObject(), false));
	EXPECT_EQ(2u, mine.GetObject()->GetPropertyCount());
}

TEST(JSONObject, DeepEqualityComparesKindsAndContents)
{
	VCompareOptions options;
	VJSONValue a(kJSONTypeObject);
	VJSONValue b(kJSONTypeObject);
	EXPECT_TRUE(a.GetObject()->DeepEqualTo(b.GetObject(), options));
	// Two distinct empty objects are deep-equal yet do not compare as equal, so CompareTo cannot
	// stand in for DeepEqualTo.
	EXPECT_NE(0, a.CompareTo(b, options));
	EXPECT_TRUE(a.DeepEqualTo(b, options));
	a.GetObject()->SetProperty(VString("a"), VJSONValue(kJSONTypeNull));
	b.GetObject()->SetProperty(VString("a"), VJSONValue(kJSONTypeObject));
	EXPECT_FALSE(a.DeepEqualTo(b, options));
	a.GetObject()->SetProperty(VString("a"), VJSONValue(kJSONTypeObject));
	EXPECT_TRUE(a.DeepEqualTo(b, options));
	// The value read back refers to the same inner object, so this change shows up inside b.
	b.GetProperty(VString("a")).GetObject()->SetProperty(VString("x"), Str("y"));
	EXPECT_FALSE(a.DeepEqualTo(b, options));
	// An object that holds itself is deep-equal to itself.
	a.GetObject()->SetProperty(VString("self"), a);
	EXPECT_TRUE(a.DeepEqualTo(a, options));
	// Undoes the self-reference before the values go out of scope.
	a.GetObject()->RemoveProperty(VString("self"));
}

TEST(JSONObject, CloneCopiesOnceAndKeepsTheShapeOfCycles)
{
	// Declared first so that it is destroyed last, after the values below have let go of their
	// containers.
	StNoLeak noLeak;
	VJSONValue source(kJSONTypeObject);
	VJSONValue shared(kJSONTypeArray);
	shared.GetArray()->Push(Num(7));
	source.GetObject()->SetProperty(VString("self"), source);
	source.GetObject()->SetProperty(VString("one"), shared);
	source.GetObject()->SetProperty(VString("two"), shared);
	VJSONValue copy;
	{
		// The cloner is gone before the checks, so the copy has to stand without it.
		VJSONCloner cloner;
		ASSERT_EQ(VE_OK, cloner.CloneObject(source.GetObject(), copy));
	}
	ASSERT_TRUE(copy.IsObject());
	EXPECT_NE(source.GetObject(), copy.GetObject());
	// The cycle must close on the copy itself, not lead back to the source.
	EXPECT_EQ(copy.GetObject(), copy.GetProperty(VString("self")).GetObject());
	VJSONArray* one = copy.GetProperty(VString("one")).GetArray();
	EXPECT_NE(shared.GetArray(), one);
	// An array reached by two names is copied once, and both names in the copy lead to that one
	// array.
	EXPECT_EQ(one, copy.GetProperty(VString("two")).GetArray());
	EXPECT_EQ(7.0, one->GetAt(0).GetNumber());
	VCompareOptions options;
	EXPECT_TRUE(copy.GetProperty(VString("one")).DeepEqualTo(shared, options));
	source.SetNull();
	copy.SetNull();
	shared.SetNull();
}

TEST(JSONObject, StampCountsChangesOfItsContainers)
{
	VJSONStamp* stamp = new VJSONStamp;
	VJSONValue value(kJSONTypeObject);
	value.GetObject()->SetJSONStamp(stamp);
	value.GetObject()->SetProperty(VString("a"), Num(1));
	value.GetObject()->RemoveProperty(VString("nothing"));
	value.GetObject()->Clear();
	// The set, the removal of a name that was not there and the clear count one each; attaching
	// the stamp does not count.
	EXPECT_EQ(3, stamp->GetCount());
	stamp->Release();
}

TEST(JSONObject, DelegateAnswersBeforeTheStoredProperties)
{
	TestDelegate* delegate = new TestDelegate;
	VJSONObject* object = new VJSONObject(delegate, false, nullptr);
	// The object keeps its own reference to the delegate, so the pointer can still be used below
	// to change its answers.
	delegate->Release();
	VJSONValue value(object);
	object->Release();
	object->SetProperty(VString("x"), Num(1));
	EXPECT_EQ(1.0, object->GetProperty(VString("x")).GetNumber()) << "defaults read stored properties";
	std::unique_ptr<VValue> typed(value.CreateVValue(true));
	EXPECT_TRUE(typed->IsNull()) << "an object with a delegate has no container marker";

	// A failed read hides the stored x instead of falling back on it.
	delegate->fGetStatus = kJSONStatusFailed;
	EXPECT_TRUE(object->GetProperty(VString("x")).IsUndefined());
	EXPECT_FALSE(object->HasProperty(VString("x")));
	delegate->fGetStatus = kJSONStatusHandled;
	EXPECT_EQ(42.0, object->GetProperty(VString("x")).GetNumber());
	// Reads must go to the stored properties again, or the HasProperty checks below would test the
	// delegate's answer instead of what was stored.
	delegate->fGetStatus = kJSONStatusNotHandled;

	delegate->fSetStatus = kJSONStatusHandled;
	// A handled set counts as success although the object stores nothing itself.
	EXPECT_TRUE(object->SetProperty(VString("taken"), Num(2)));
	EXPECT_FALSE(object->HasProperty(VString("taken")));
	delegate->fSetStatus = kJSONStatusFailed;
	EXPECT_FALSE(object->SetProperty(VString("refused"), Num(2)));
	// The three calls are x, taken and refused: the delegate is asked even when it leaves the
	// storing to the object.
	EXPECT_EQ(3, delegate->fSetCalls);

	VString name;
	object->GetClassName(name);
	EXPECT_EQ(VString("Object"), name);
	EXPECT_TRUE(object->TypeOf(VString("Object")));
	EXPECT_FALSE(IsObjectAFormula(value));
	delegate->fFormula = true;
	EXPECT_TRUE(IsObjectAFormula(value));
	EXPECT_FALSE(IsObjectAFormula(Num(1)));
	VJSONValue plain(kJSONTypeObject);
	EXPECT_FALSE(IsObjectAFormula(plain));
}

TEST(JSONObject, CallAsFunctionGoesToTheDelegateOnly)
{
	std::vector<VJSONValue> parameters{Num(2), Num(3)};
	VJSONValue result(Num(-1));
	VJSONValue plain(kJSONTypeObject);
	// Without a delegate there is nothing to call, and the result keeps its earlier -1.
	EXPECT_EQ(kJSONStatusNotHandled, plain.GetObject()->CallAsFunction(nullptr, nullptr, &parameters, result, nullptr, nullptr));
	EXPECT_EQ(-1.0, result.GetNumber());

	TestDelegate* delegate = new TestDelegate;
	VJSONObject* object = new VJSONObject(delegate, true, nullptr);
	delegate->Release();
	EXPECT_EQ(kJSONStatusHandled, object->CallAsFunction(object, nullptr, &parameters, result, nullptr, nullptr));
	EXPECT_EQ(5.0, result.GetNumber());
	EXPECT_EQ(kJSONStatusFailed, object->CallAsFunction(object, nullptr, &parameters, result, nullptr, nullptr));
	VString name;
	object->GetClassName(name);
	EXPECT_EQ(VString("Shared Object"), name) << "an empty delegate name falls back";
	EXPECT_TRUE(object->TypeOf(VString("Shared Object")));
	// No VJSONValue holds this object, so the creator's reference is kept until the last use.
	object->Release();
}

TEST(JSONObject, DescriptionIsTheObjectText)
{
	VJSONValue value(kJSONTypeObject);
	value.GetObject()->SetProperty(VString("a"), Num(1));
	VString text;
	value.GetObject()->GetDescription(text);
	EXPECT_EQ(VString("{\"a\":1}"), text);
	value.GetObject()->GetString(text);
	EXPECT_EQ(VString("[object Object]"), text);
}

TEST(JSONObject, PropertyIteratorSetsValuesAndNeverRemovesTheCurrentEntry)
{
	VJSONValue value(kJSONTypeObject);
	value.GetObject()->SetProperty(VString("a"), Num(1));
	value.GetObject()->SetProperty(VString("b"), Num(2));
	for (VJSONPropertyIterator it(value.GetObject()); it.IsValid(); ++it)
	{
		// Setting undefined through the iterator neither removes the entry nor changes its value:
		// the next line still reads 2 for b and makes it 20.
		it.SetValue(VJSONValue());
		it.SetValue(Num(it.GetValue().GetNumber() * 10));
	}
	EXPECT_EQ("a b ", Names(value.GetObject()));
	EXPECT_EQ(20.0, value.GetProperty(VString("b")).GetNumber());

	// On a shared object the iterator holds the group in use, so it may change it.
	VJSONObject* shared = new VJSONObject(nullptr, true, nullptr);
	{
		VJSONPropertyIterator it(shared);
		EXPECT_TRUE(shared->GetLocker()->IsInUseByCurrentTask());
		EXPECT_TRUE(shared->SetProperty(VString("x"), Num(1)));
	}
	// The hold ends with the iterator's scope, which is why the block above is needed.
	EXPECT_FALSE(shared->GetLocker()->IsInUseByCurrentTask());
	VJSONPropertyConstIterator it(shared);
	ASSERT_TRUE(it.IsValid());
	EXPECT_EQ(VString("x"), it.GetName());
	EXPECT_EQ(1.0, it.GetValue().GetNumber());
	shared->Release();
}
