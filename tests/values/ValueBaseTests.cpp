// The value base: null and dirty flags with their hooks, the defaults of the virtual
// operations, the registry of value kinds (creation by number, replacement, removal, the
// default descriptor, also when many threads ask for it first at once), comparison options and
// the conversion helpers of single values.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VJSONValue.h"
#include "VLong.h"
#include "VString.h"
#include "VValue.h"
#include "VValueSingle.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::KindOf;
using plim::test::Text;

namespace {

// A single value of no kind of its own: it reaches the default descriptor and counts the calls
// of the flag hooks. Its only comparison is CompareToSameKind (and CompareToSameKindPtr), which
// compare one number.
class HookedValue : public VValueSingle
{
public:
	explicit HookedValue(int32 inNumber = 0) : fNumber(inNumber) {}

	VValue* Clone() const override { return new HookedValue(*this); }
	CompareResult CompareTo(const VValueSingle&, uint8 = false) const override { return CompareResult_Equal; }
	CompareResult CompareToSameKind(const VValue* inValue, uint8 = false) const override
	{
		int32 other = static_cast<const HookedValue*>(inValue)->fNumber;
		return fNumber == other ? CompareResult_Equal : (fNumber > other ? CompareResult_Bigger : CompareResult_Smaller);
	}
	CompareResult CompareToSameKindPtr(const void* inData, uint8 = false) const override
	{
		int32 other = *static_cast<const int32*>(inData);
		return fNumber == other ? CompareResult_Equal : (fNumber > other ? CompareResult_Bigger : CompareResult_Smaller);
	}

	int fNullChanges = 0;
	int fDirtyChanges = 0;

protected:
	void DoNullChanged() override { ++fNullChanges; }
	void DoDirtyChanged() override { ++fDirtyChanges; }

private:
	int32 fNumber;
};

// A value that is not single and has no JSON form: the plain VValue defaults.
class PlainValue : public VValue
{
public:
	VValue* Clone() const override { return new PlainValue(*this); }
};

}  // namespace

TEST(ValueFlags, NewValuesAreDirtyAndOnlyTheEmptyValueIsNull)
{
	VLong number;
	EXPECT_FALSE(number.IsNull());
	EXPECT_TRUE(number.IsDirty());
	VEmpty empty;
	EXPECT_TRUE(empty.IsNull());
	EXPECT_TRUE(empty.IsDirty());

	// A copy takes the null flag and is dirty whatever the source's dirty flag.
	VLong source(5);
	source.SetNull(true);
	source.SetDirty(false);
	VLong copy(source);
	EXPECT_TRUE(copy.IsNull());
	EXPECT_TRUE(copy.IsDirty());
	std::unique_ptr<VValue> clone(source.Clone());
	EXPECT_TRUE(clone->IsNull());
	EXPECT_TRUE(clone->IsDirty());
}

TEST(ValueFlags, SetNullCallsItsHooksOnlyOnChange)
{
	HookedValue value;
	value.SetDirty(false);
	EXPECT_EQ(value.fDirtyChanges, 1);  // clearing the dirty flag is a change too

	value.SetNull(true);
	EXPECT_TRUE(value.IsNull());
	EXPECT_TRUE(value.IsDirty());
	EXPECT_EQ(value.fNullChanges, 1);
	EXPECT_EQ(value.fDirtyChanges, 2);

	value.SetNull(true);  // no change, no hook
	EXPECT_EQ(value.fNullChanges, 1);
	EXPECT_EQ(value.fDirtyChanges, 2);

	value.SetNull(false);  // already dirty: only the null hook
	EXPECT_FALSE(value.IsNull());
	EXPECT_EQ(value.fNullChanges, 2);
	EXPECT_EQ(value.fDirtyChanges, 2);

	value.SetDirty(true);  // already dirty
	EXPECT_EQ(value.fDirtyChanges, 2);
}

TEST(ValueBase, InvertCompResultSwapsOnlySmallerAndBigger)
{
	EXPECT_EQ(VValue::InvertCompResult(CompareResult_Smaller), CompareResult_Bigger);
	EXPECT_EQ(VValue::InvertCompResult(CompareResult_Bigger), CompareResult_Smaller);
	EXPECT_EQ(VValue::InvertCompResult(CompareResult_Equal), CompareResult_Equal);
	EXPECT_EQ(VValue::InvertCompResult(CompareResult_Uncomparable), CompareResult_Uncomparable);
}

TEST(ValueBase, DerivedComparisonsFollowTheOverriddenOne)
{
	HookedValue three(3), five(5), otherThree(3);
	EXPECT_TRUE(three.EqualToSameKind(&otherThree));
	EXPECT_FALSE(three.EqualToSameKind(&five));
	EXPECT_EQ(three.CompareBeginingToSameKind(&five), CompareResult_Smaller);
	EXPECT_EQ(five.CompareToSameKind_Like(&three), CompareResult_Bigger);
	EXPECT_FALSE(three.EqualToSameKind_Like(&five));

	int32 stored = 5;
	EXPECT_EQ(three.CompareToSameKindPtr(&stored), CompareResult_Smaller);
	EXPECT_EQ(three.Swap_CompareToSameKindPtr(&stored), CompareResult_Bigger);
	EXPECT_EQ(three.Swap_CompareToSameKindPtr_Like(&stored), CompareResult_Bigger);
	EXPECT_EQ(three.IsTheBeginingToSameKindPtr_Like(&stored), CompareResult_Smaller);
	for (int32 data : {3, 5})
	{
		EXPECT_EQ(three.Swap_EqualToSameKindPtr_Like(&data), three.EqualToSameKindPtr(&data)) << data;
		EXPECT_EQ(three.EqualToSameKindPtr_Like(&data), data == 3) << data;
	}

	// The option forms are not derived from the plain ones: equal by default.
	VCompareOptions options;
	EXPECT_EQ(three.CompareToSameKindWithOptions(&five, options), CompareResult_Equal);
	EXPECT_TRUE(three.EqualToSameKindPtrWithOptions(&stored, options));
}

TEST(ValueBase, DefaultsOfTheBaseAndOfSingleValues)
{
	PlainValue plain;
	EXPECT_EQ(plain.IsVValueSingle(), nullptr);
	EXPECT_FALSE(plain.CanBeStreamed());
	EXPECT_EQ(KindOf(plain), ValueKind_Default);

	// Without a JSON form: the base reports "not implemented" and makes the JSON value undefined;
	// a single value reports the same, making it null and clearing itself on reading.
	VJSONValue json(1.0);
	EXPECT_EQ(plain.GetJSONValue(json), VE_UNIMPLEMENTED);
	EXPECT_TRUE(json.IsUndefined());
	EXPECT_EQ(plain.FromJSONValue(json), VE_UNIMPLEMENTED);
	VString text("x");
	EXPECT_EQ(plain.GetJSONString(text), VE_UNIMPLEMENTED);
	EXPECT_EQ(plain.FromJSONString(text), VE_UNIMPLEMENTED);

	HookedValue single;
	EXPECT_EQ(single.IsVValueSingle(), &single);
	EXPECT_TRUE(single.CanBeStreamed());
	json.SetNumber(2.0);
	EXPECT_EQ(single.GetJSONValue(json), VE_UNIMPLEMENTED);
	EXPECT_TRUE(json.IsNull());
	EXPECT_EQ(single.FromJSONValue(json), VE_UNIMPLEMENTED);
	VLong cleared(5);
	cleared.SetNull(true);
	EXPECT_EQ(cleared.VValueSingle::FromJSONValue(json), VE_UNIMPLEMENTED);
	EXPECT_EQ(cleared.GetLong(), 0);  // cleared: 0 and not null
	EXPECT_FALSE(cleared.IsNull());

	// The getters of an abstract single value clear their target; the setters do nothing.
	VString target("kept?");
	single.GetString(target);
	EXPECT_TRUE(target.IsEmpty());
	EXPECT_FALSE(target.IsNull());
	VLong number(9);
	number.SetNull(true);
	single.GetValue(number);
	EXPECT_EQ(number.GetLong(), 0);
	EXPECT_FALSE(number.IsNull());

	// No pointer or stream form.
	unsigned long long reference = 0;
	uint8 buffer[4] = {1, 2, 3, 4};
	EXPECT_EQ(plain.GetSpace(reference), 0u);
	EXPECT_EQ(plain.WriteToPtr(buffer), buffer);
	EXPECT_EQ(plain.LoadFromPtr(buffer), buffer);
	EXPECT_EQ(buffer[0], 1);
	EXPECT_EQ(plain.GetStreamSpace(), 0u);
}

TEST(ValueRegistry, CreatesEveryScalarKindByNumber)
{
	struct Case
	{
		ValueKind fKind;
		const VValueInfo* fInfo;
		bool fNull;
	};
	const Case cases[] = {
		{ValueKind_Empty, &VEmpty::sInfo, true},	 {ValueKind_Boolean, &VBoolean::sInfo, false},
		{ValueKind_Byte, &VByte::sInfo, false},	 {ValueKind_Word, &VWord::sInfo, false},
		{ValueKind_Long, &VLong::sInfo, false},	 {ValueKind_Long8, &VLong8::sInfo, false},
		{ValueKind_Real, &VReal::sInfo, false},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(VValue::ValueInfoFromValueKind(c.fKind), c.fInfo) << c.fKind;
		EXPECT_EQ(c.fInfo->GetKind(), c.fKind);
		std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(c.fKind));
		ASSERT_NE(value, nullptr) << c.fKind;
		EXPECT_EQ(value->GetValueInfo(), c.fInfo);
		EXPECT_EQ(value->IsNull(), c.fNull) << c.fKind;
		EXPECT_TRUE(value->IsDirty());
		ASSERT_NE(value->IsVValueSingle(), nullptr);
		EXPECT_EQ(value->IsVValueSingle()->GetReal(), 0.0);
	}

	// The image kind has no class; unknown kinds give nothing.
	EXPECT_EQ(VValue::NewValueFromValueKind(ValueKind_Image), nullptr);
	EXPECT_EQ(VValue::ValueInfoFromValueKind(4321), nullptr);
	EXPECT_EQ(VValue::NewValueFromValueKind(4321), nullptr);
}

TEST(ValueRegistry, StringKindIsRegistered)
{
	std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(ValueKind_String));
	ASSERT_NE(value, nullptr);
	EXPECT_EQ(KindOf(*value), ValueKind_String);
	EXPECT_NE(dynamic_cast<VString*>(value.get()), nullptr);
}

TEST(ValueRegistry, SecondDescriptorReplacesFirstAndEitherRemovalEmptiesTheKey)
{
	constexpr ValueKind kTestKind = 4000;
	using TestInfo = VValueInfo_default<VLong, kTestKind>;

	auto first = std::make_unique<TestInfo>();
	EXPECT_EQ(VValue::ValueInfoFromValueKind(kTestKind), first.get());
	auto second = std::make_unique<TestInfo>();
	EXPECT_EQ(VValue::ValueInfoFromValueKind(kTestKind), second.get());

	std::unique_ptr<VValue> made(VValue::NewValueFromValueKind(kTestKind));
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(KindOf(*made), ValueKind_Long);

	// Destroying the replaced one removes the entry, whatever it holds.
	first.reset();
	EXPECT_EQ(VValue::ValueInfoFromValueKind(kTestKind), nullptr);
	second.reset();
	EXPECT_EQ(VValue::ValueInfoFromValueKind(kTestKind), nullptr);

	// A descriptor registered under a key other than its kind is found by the key.
	{
		TestInfo keyed(ValueKind_Long, 4001);
		EXPECT_EQ(VValue::ValueInfoFromValueKind(4001), &keyed);
		EXPECT_EQ(keyed.GetKind(), ValueKind_Long);
		EXPECT_EQ(keyed.GetKey(), 4001);
	}
	EXPECT_EQ(VValue::ValueInfoFromValueKind(4001), nullptr);
	EXPECT_EQ(VValue::ValueInfoFromValueKind(ValueKind_Long), &VLong::sInfo);
}

TEST(ValueRegistry, DefaultDescriptorRegistersOnFirstUseAndMakesEmptyValues)
{
	HookedValue abstractKind;
	const VValueInfo* info = abstractKind.GetValueInfo();
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->GetKind(), ValueKind_Default);
	EXPECT_EQ(VValue::ValueInfoFromValueKind(ValueKind_Default), info);
	std::unique_ptr<VValue> made(VValue::NewValueFromValueKind(ValueKind_Default));
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(KindOf(*made), ValueKind_Empty);
	EXPECT_TRUE(made->IsNull());
}

// The default descriptor is made and registered by whichever thread asks first. Run in a fresh
// process (the death-test child), so that it has not been made yet: many threads ask for it at
// the same moment while others look kinds up; all must see the one registered descriptor. In the
// ThreadSanitizer build (PLIM_TSAN, TSAN_OPTIONS=halt_on_error=1) an unsynchronised insertion
// into the registry makes the child fail.
static void RaceForTheDefaultDescriptor()
{
	if (VValue::ValueInfoFromValueKind(ValueKind_Default) != nullptr)
		std::_Exit(3);	// not a fresh registry: the race would not happen
	constexpr int kThreads = 16;
	std::latch start(kThreads);
	std::atomic<const VValueInfo*> seen[kThreads] = {};
	std::atomic<bool> lookupsFailed(false);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; ++i)
	{
		threads.emplace_back([&, i] {
			start.arrive_and_wait();
			if (i % 2 == 0)
			{
				HookedValue value;
				seen[i] = value.GetValueInfo();
			}
			for (int round = 0; round < 2000; ++round)
			{
				if (VValue::ValueInfoFromValueKind(ValueKind_Long) != &VLong::sInfo)
					lookupsFailed = true;
				VValue::ValueInfoFromValueKind(ValueKind_Default);
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	const VValueInfo* registered = VValue::ValueInfoFromValueKind(ValueKind_Default);
	bool ok = registered != nullptr && registered->GetKind() == ValueKind_Default && !lookupsFailed;
	for (int i = 0; i < kThreads; i += 2)
		ok = ok && seen[i].load() == registered;
	std::_Exit(ok ? 0 : 1);
}

TEST(ValueRegistryDeathTest, DefaultDescriptorIsRegisteredOnceWhenThreadsStartTogether)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(RaceForTheDefaultDescriptor(), ::testing::ExitedWithCode(0), "");
}

TEST(ValueCompareOptions, JSONFormHoldsOnlyDiacritical)
{
	VRefPtr<VJSONObject> object(new VJSONObject(), true);
	VCompareOptions options;
	options.SetDiacritical(true);
	options.SetEpsilon(0.5);
	EXPECT_EQ(options.ToJSON(object.Get()), VE_OK);
	EXPECT_EQ(object->GetPropertyCount(), 1u);
	bool diacritical = false;
	ASSERT_TRUE(object->GetPropertyAsBool(VString("diacritical"), &diacritical));
	EXPECT_TRUE(diacritical);

	VCompareOptions read;
	EXPECT_EQ(read.FromJSON(object.Get()), VE_OK);
	EXPECT_TRUE(read.IsDiacritical());
	EXPECT_EQ(read.GetEpsilon(), 0.0);

	// A text "true" is not a JSON boolean: the flag stays as it was.
	object->SetProperty(VString("diacritical"), VJSONValue(VString("true")));
	VCompareOptions unchanged;
	EXPECT_EQ(unchanged.FromJSON(object.Get()), VE_OK);
	EXPECT_FALSE(unchanged.IsDiacritical());
	object->SetProperty(VString("diacritical"), VJSONValue(kJSONTypeFalse));
	read.FromJSON(object.Get());
	EXPECT_FALSE(read.IsDiacritical());

	EXPECT_EQ(read.ToJSON(nullptr), VE_INVALID_PARAMETER);
}

TEST(ValueSingle, ConvertToMakesAValueOfTheKindWithTheSourceNullFlag)
{
	VReal real(-2.9);
	real.SetNull(true);
	std::unique_ptr<VValue> converted(real.ConvertTo(ValueKind_Long));
	ASSERT_NE(converted, nullptr);
	EXPECT_EQ(KindOf(*converted), ValueKind_Long);
	EXPECT_TRUE(converted->IsNull());
	EXPECT_EQ(converted->IsVValueSingle()->GetLong(), -2);

	// The empty value ignores the filling, then takes the source's null flag.
	VLong number(3);
	std::unique_ptr<VValue> empty(number.ConvertTo(ValueKind_Empty));
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(KindOf(*empty), ValueKind_Empty);
	EXPECT_FALSE(empty->IsNull());

	EXPECT_EQ(number.ConvertTo(ValueKind_Image), nullptr);
	EXPECT_EQ(number.ConvertTo(ValueKind_Bag), nullptr);	 // not registered or not single: null either way
	EXPECT_EQ(number.ConvertTo(4321), nullptr);
}

TEST(ValueSingle, EmptyValueComparesWithNothing)
{
	VEmpty a, b;
	VLong number;
	EXPECT_EQ(a.CompareTo(b), CompareResult_Uncomparable);
	EXPECT_EQ(a.CompareTo(number), CompareResult_Uncomparable);
	EXPECT_FALSE(a.EqualTo(b));
	EXPECT_FALSE(a.CanBeEvaluated());

	a.FromLong(5);
	EXPECT_TRUE(a.IsNull());
	EXPECT_EQ(a.GetLong(), 0);
	std::unique_ptr<VValue> clone(a.Clone());
	EXPECT_TRUE(clone->IsNull());
	EXPECT_EQ(KindOf(*clone), ValueKind_Empty);

	// No pointer form: nothing is written or read.
	unsigned long long reference = 0;
	uint8 data[1] = {7};
	EXPECT_EQ(a.GetSpace(reference), 0u);
	EXPECT_EQ(a.WriteToPtr(data), data);
	std::unique_ptr<VValue> loaded(VEmpty::sInfo.LoadFromPtr(data, false));
	EXPECT_EQ(KindOf(*loaded), ValueKind_Empty);
	EXPECT_EQ(VEmpty::sInfo.ByteSwapPtr(data, true), data);
}

TEST(ValueSingle, JSONScalarsAndTheirTypes)
{
	struct Case
	{
		std::unique_ptr<VValueSingle> fValue;
		ValueKind fResultKind;
	};
	std::vector<Case> cases;
	cases.push_back({std::make_unique<VByte>(int8(-4)), ValueKind_Real});
	cases.push_back({std::make_unique<VWord>(int16(300)), ValueKind_Real});
	cases.push_back({std::make_unique<VLong>(70000), ValueKind_Real});
	cases.push_back({std::make_unique<VLong8>(int64(1) << 40), ValueKind_Real});
	cases.push_back({std::make_unique<VReal>(2.5), ValueKind_Real});
	cases.push_back({std::make_unique<VBoolean>(true), ValueKind_Boolean});
	cases.push_back({std::make_unique<VEmpty>(), ValueKind_Empty});
	cases.push_back({std::make_unique<VString>("text"), ValueKind_String});
	for (Case& c : cases)
	{
		for (bool null : {false, true})
		{
			if (c.fResultKind != ValueKind_Empty)
				c.fValue->SetNull(null);
			std::unique_ptr<VValueSingle> scalar(VValueSingle::ConvertVValueToJSONScalar(*c.fValue, false));
			ASSERT_NE(scalar, nullptr);
			EXPECT_EQ(KindOf(*scalar), c.fResultKind);
			EXPECT_EQ(scalar->IsNull(), c.fValue->IsNull());
			EXPECT_EQ(scalar->GetReal(), c.fValue->GetReal());
		}
	}

	EXPECT_EQ(VValueSingle::ValueKindToJsonType(ValueKind_Boolean), kJSONTypeTrue);
	EXPECT_EQ(VValueSingle::ValueKindToJsonType(ValueKind_Real), kJSONTypeNumber);
	EXPECT_EQ(VValueSingle::ValueKindToJsonType(ValueKind_Time), kJSONTypeDate);
	EXPECT_EQ(VValueSingle::ValueKindToJsonType(ValueKind_String), kJSONTypeString);
	for (ValueKind kind : {ValueKind_Empty, ValueKind_Byte, ValueKind_Long, ValueKind_Default})
		EXPECT_EQ(VValueSingle::ValueKindToJsonType(kind), kJSONTypeNull) << kind;
}

TEST(ValueSingle, DebugDumpWritesNothingWithoutAProcessObject)
{
	VLong number(42);
	char buffer[16] = {};
	int size = 7;
	EXPECT_EQ(number.DebugDump(buffer, size), VTC_UTF_16);
	EXPECT_EQ(size, 0);
}

TEST(ValueSingle, XMLAndJSONStringDefaultsAreThePlainText)
{
	VLong number(-12);
	VString text;
	number.GetXMLString(text);
	EXPECT_EQ(Text(text), "-12");
	EXPECT_EQ(number.GetJSONString(text), VE_OK);
	EXPECT_EQ(Text(text), "-12");
	EXPECT_TRUE(number.FromXMLString(VString("77")));
	EXPECT_EQ(number.GetLong(), 77);
	EXPECT_EQ(number.FromJSONString(VString("-5")), VE_OK);
	EXPECT_EQ(number.GetLong(), -5);
}
