// Value bags: attributes in insertion order, typed keys, text content, element lists and bag
// arrays with their reference counts, deep copies and the debug dump.

#include <gtest/gtest.h>
#include <limits>

#include <string>
#include <vector>

#include "VBlob.h"
#include "VError.h"
#include "VLogger.h"
#include "VLong.h"
#include "VString.h"
#include "VValueBag.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::Text;
using plim::test::BagRef;
using plim::test::NewBag;

namespace {

// Checks VValueBag and VBagArray through what callers can observe: attribute text and order,
// element lists, and reference counts. Two helpers reduce a bag to plain strings, one walking the
// 1-based attribute positions to collect names, the other reading a single attribute as text
// whatever kind was stored. The key constants tie a C++ type to the value class that stores it and
// serve the typed-key cases. The dump cases depend on a process-wide link: one requires it to be
// absent, while the fixture at the end attaches it before its test and detaches it afterwards.
std::vector<std::string> AttributeNames(const VValueBag& inBag)
{
	std::vector<std::string> names;
	VString name;
	for (int32 i = 1; i <= inBag.GetAttributesCount(); ++i)
	{
		inBag.GetNthAttribute(i, &name);
		names.push_back(Text(name));
	}
	return names;
}

// Reads through a VString, so a stored VLong 7 comes back as "7". A missing attribute marks the
// test failed but lets it run on, and the message names the key from its pointer and length.
std::string StringAttribute(const VValueBag& inBag, const StPackedDictionaryKey& inKey)
{
	VString text;
	EXPECT_TRUE(inBag.GetValue(inKey, text)) << std::string(inKey.GetKey(), inKey.GetKeyLength());
	return Text(text);
}

// With a default of 4, an absent attribute and a null bag both read as 4, and storing 4 removes
// the attribute.
const StBagKeyWithDefault<unsigned int, VLong> kLevel("level", 4);
const StBagKeyNoDefault<bool, VBoolean> kFlag("flag");
const StBagKeyNoDefault<int, VLong> kCount("count");
// An unsigned type over a signed 32-bit value: 0xFFFFFFF0 is held as -16 and has to come back
// unchanged.
const StBagKeyNoDefault<unsigned int, VLong> kMask("mask");
const StBagKeyNoDefault<long long, VLong8> kSize("size");
const StBagKeyNoDefault<unsigned long long, VLong8> kStamp("stamp");
const StBagKeyNoDefault<VString, VString> kName("name");
// Takes a C string for writing; the round-trip test reads it back as text instead of through the
// key.
const StBagKeyNoDefault<const char*, const char*> kSource("source");

}  // namespace

// The names are deliberately unsorted, so a bag that sorted or hashed its listing would fail.
// Values count up from 0, which makes the eighth name, "b", hold 7.
TEST(ValueBag, AttributesKeepInsertionOrder)
{
	BagRef bag = NewBag();
	const char* names[] = {"zeta", "alpha", "mid", "beta", "omega", "a", "k", "b"};
	int32 n = 0;
	for (const char* name : names)
		bag->SetValue(name, VLong(n++));
	// Replacing keeps the place.
	bag->SetValue("alpha", VString("replaced"));
	EXPECT_EQ(AttributeNames(*bag), std::vector<std::string>(std::begin(names), std::end(names)));
	EXPECT_EQ(StringAttribute(*bag, "alpha"), "replaced");
	EXPECT_EQ(StringAttribute(*bag, "b"), "7");

	// The name starts non-empty so that its clearing is visible. With eight attributes, 0 and 9
	// are the positions just outside either end.
	VString name("x");
	EXPECT_EQ(bag->GetNthAttribute(0, &name), nullptr);
	EXPECT_TRUE(name.IsEmpty());
	EXPECT_EQ(bag->GetNthAttribute(9, &name), nullptr);
}

TEST(ValueBag, LevelKeyRemovesAttributeAtDefault)
{
	BagRef bag = NewBag();
	EXPECT_EQ(kLevel.Get(bag.Get()), 4u) << "absent reads the default";
	EXPECT_EQ(kLevel.Get(nullptr), 4u);

	kLevel.Set(bag.Get(), 6);
	EXPECT_TRUE(bag->AttributeExists(kLevel));
	// Looks beneath the key: the unsigned 6 is kept as an ordinary VLong.
	const VValueSingle* stored = bag->GetAttribute(kLevel);
	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(stored->GetValueInfo()->GetKind(), ValueKind_Long);
	EXPECT_EQ(stored->GetLong(), 6);
	EXPECT_EQ(kLevel.Get(bag.Get()), 6u);

	// Writing the default erases the attribute instead of storing a 4; the empty bag proves that
	// nothing stays behind, and the next read gets its 4 from the key.
	kLevel.Set(bag.Get(), 4);
	EXPECT_FALSE(bag->AttributeExists(kLevel));
	EXPECT_TRUE(bag->IsEmpty());
	EXPECT_EQ(kLevel.Get(bag.Get()), 4u);

	kLevel.Set(nullptr, 7);	 // a null bag is ignored
}

TEST(ValueBag, TypedKeysRoundTrip)
{
	BagRef bag = NewBag();
	kFlag.Set(bag.Get(), true);
	kCount.Set(bag.Get(), -12);
	kMask.Set(bag.Get(), 0xFFFFFFF0u);
	// -(1LL << 40) is -1099511627776, which a 32-bit value would truncate.
	kSize.Set(bag.Get(), -(1LL << 40));
	// This exceeds the largest signed 64-bit number, so it survives only if the sign bit is
	// carried as plain data.
	kStamp.Set(bag.Get(), 0xFEDCBA9876543210ull);
	kName.Set(bag.Get(), VString("toolbox"));
	kSource.Set(bag.Get(), "literal");

	bool flag = false;
	int count = 0;
	unsigned int mask = 0;
	long long size = 0;
	unsigned long long stamp = 0;
	VString name;
	EXPECT_TRUE(kFlag.Get(bag.Get(), flag));
	EXPECT_TRUE(flag);
	EXPECT_TRUE(kCount.Get(bag.Get(), count));
	EXPECT_EQ(count, -12);
	EXPECT_TRUE(kMask.Get(bag.Get(), mask));
	EXPECT_EQ(mask, 0xFFFFFFF0u) << "stored as a VLong, read back through its bits";
	EXPECT_TRUE(kSize.Get(bag.Get(), size));
	EXPECT_EQ(size, -(1LL << 40));
	EXPECT_TRUE(kStamp.Get(bag.Get(), stamp));
	EXPECT_EQ(stamp, 0xFEDCBA9876543210ull);
	EXPECT_TRUE(kName.Get(bag.Get(), name));
	EXPECT_EQ(Text(name), "toolbox");
	EXPECT_EQ(StringAttribute(*bag, kSource), "literal");

	EXPECT_EQ(bag->GetAttribute(kMask)->GetValueInfo()->GetKind(), ValueKind_Long);
	EXPECT_EQ(bag->GetAttribute(kStamp)->GetValueInfo()->GetKind(), ValueKind_Long8);
	EXPECT_EQ(bag->GetAttribute(kFlag)->GetValueInfo()->GetKind(), ValueKind_Boolean);

	BagRef empty = NewBag();
	// Starting from 99 shows that a failed read leaves the caller's variable alone.
	count = 99;
	EXPECT_FALSE(kCount.Get(empty.Get(), count));
	EXPECT_EQ(count, 99);
	EXPECT_FALSE(kCount.Get(nullptr, count));
}

// The toolbox's own int64, uint64 and VError are long and unsigned long here, other types than
// the long long kinds of a key: they are read through the same keys, at their full ranges, and
// the value's space is asked through a uint64 as through an unsigned long long.
TEST(ValueBag, SixtyFourBitKeysAndSpacesTakeTheToolboxsOwnTypes)
{
	BagRef bag = NewBag();
	// The two extremes would expose any narrowing or sign conversion on the way through the key.
	kSize.Set(bag.Get(), std::numeric_limits<int64>::min());
	kStamp.Set(bag.Get(), std::numeric_limits<uint64>::max());
	const VError code = MakeVError(FourCC("test"), -7);
	ILoggerBagKeys::error_code.Set(bag.Get(), code);
	ILoggerBagKeys::socket.Set(bag.Get(), int64(-1));

	int64 size = 0;
	uint64 stamp = 0;
	VError read = 0;
	int64 socket = 0;
	EXPECT_TRUE(kSize.Get(bag.Get(), size));
	EXPECT_EQ(size, std::numeric_limits<int64>::min());
	EXPECT_TRUE(kStamp.Get(bag.Get(), stamp));
	EXPECT_EQ(stamp, std::numeric_limits<uint64>::max());
	EXPECT_TRUE(ILoggerBagKeys::error_code.Get(bag.Get(), read));
	EXPECT_EQ(read, code);
	EXPECT_TRUE(ILoggerBagKeys::socket.Get(bag.Get(), socket));
	EXPECT_EQ(socket, -1);
	// Absent: false, the variable untouched.
	int64 untouched = 42;
	// This key was not set above, and the null bag on the next line fails the same way; both share
	// one variable, so a write by either would show.
	EXPECT_FALSE(ILoggerBagKeys::debug_context.Get(bag.Get(), untouched));
	EXPECT_FALSE(kSize.Get(nullptr, untouched));
	EXPECT_EQ(untouched, 42);

	// Each class that gives its own space, through the class and through a VValue.
	uint64 reference = 0;
	const VLong8 number(int64(5));
	const VString text("four");
	const VBlobWithPtr blob("payload", 7);
	// The 64-bit number takes its 8 bytes. The blob takes a 4-byte length plus 7 bytes, 11 in all.
	EXPECT_EQ(number.GetSpace(reference), 8u);
	EXPECT_EQ(text.GetSpace(reference), 12u);
	// The second argument limits the answer: 6 comes back although the whole string needs 12.
	EXPECT_EQ(text.GetSpace(reference, 6), 6u);
	EXPECT_EQ(blob.GetSpace(reference), 11u);
	const VValue& value = text;
	EXPECT_EQ(value.GetSpace(reference), 12u);
	unsigned long long longLongReference = 0;
	// The two reference types are compared with each other instead of with a fixed number, since
	// only their agreement matters here.
	EXPECT_EQ(blob.GetFullSpaceOnDisk(reference), blob.GetFullSpaceOnDisk(longLongReference));
	EXPECT_EQ(value.GetFullSpaceOnDisk(reference), value.GetFullSpaceOnDisk(longLongReference));
}

TEST(ValueBag, StoredLongReadIntoAStringGivesItsDecimalText)
{
	BagRef bag = NewBag();
	// Spelled as a subtraction because 2147483648 does not fit an int, so the plain negative
	// literal would have a wider type.
	bag->SetValue("n", VLong(-2147483647 - 1));
	bag->SetValue("m", VLong(305));
	EXPECT_EQ(StringAttribute(*bag, "n"), "-2147483648");
	EXPECT_EQ(StringAttribute(*bag, "m"), "305");

	// Setting stores a copy: the caller's value stays its own.
	VLong value(1);
	bag->SetValue("v", value);
	value.FromLong(2);
	VLong read;
	EXPECT_TRUE(bag->GetValue("v", read));
	EXPECT_EQ(read.GetLong(), 1);
}

TEST(ValueBag, RemovingTheMiddleOfThreeAttributesKeepsTheOthers)
{
	BagRef bag = NewBag();
	bag->SetValue("first", VLong(1));
	bag->SetValue("second", VString("two"));
	bag->SetValue("third", VLong(3));
	// Taking out the middle entry is the case where both neighbours must stay reachable, by
	// position and by name.
	bag->Clear("second");
	EXPECT_EQ(AttributeNames(*bag), (std::vector<std::string>{"first", "third"}));
	EXPECT_EQ(StringAttribute(*bag, "first"), "1");
	EXPECT_EQ(StringAttribute(*bag, "third"), "3");
	// Clearing an unknown name is harmless: the count stays at 2.
	bag->Clear("absent");
	EXPECT_EQ(bag->GetAttributesCount(), 2);
}

TEST(ValueBag, SixOrMoreAttributesGetTheIndexAndAreAllFound)
{
	BagRef bag = NewBag();
	for (int i = 0; i < 30; ++i)
	{
		const std::string name = "attribute" + std::to_string(i);
		// The name string dies at the end of each pass, so the later lookups succeed only if the
		// bag does not depend on the caller's characters.
		bag->SetValue(StPackedDictionaryKey(name.c_str()), VLong(i * 10));
		// At i == 4 the bag holds five attributes. A lookup is made before the map is inspected,
		// so the check also shows that looking up does not build the index this early.
		if (i == 4)
		{
			EXPECT_EQ(StringAttribute(*bag, "attribute0"), "0");
			EXPECT_TRUE(bag->GetAttributes().GetHashKeyMap().IsEmpty());
		}
	}
	for (int i = 0; i < 30; ++i)
	{
		const std::string name = "attribute" + std::to_string(i);
		EXPECT_EQ(StringAttribute(*bag, StPackedDictionaryKey(name.c_str())), std::to_string(i * 10));
	}
	EXPECT_FALSE(bag->GetAttributes().GetHashKeyMap().IsEmpty());
	// "attribute3" does exist, so a lookup that compared only a prefix would wrongly succeed here.
	EXPECT_FALSE(bag->AttributeExists("attribute30"));
}

TEST(ValueBag, AppendToCDataCreatesAndConcatenates)
{
	BagRef bag = NewBag();
	bag->AppendToCData(VString("ab"));
	bag->AppendToCData(VString("cd"));
	EXPECT_EQ(StringAttribute(*bag, VValueBag::CDataAttributeName()), "abcd");
	EXPECT_EQ(std::string(VValueBag::CDataAttributeName().GetKey()), "<>");

	BagRef number = NewBag();
	// Puts a number where the text belongs. Appending has to turn it into a string first: 12
	// becomes "12", and adding "ab" gives "12ab".
	number->SetValue(VValueBag::CDataAttributeName(), VLong(12));
	number->AppendToCData(VString("ab"));
	const VValueSingle* text = number->GetAttribute(VValueBag::CDataAttributeName());
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text->GetValueInfo()->GetKind(), ValueKind_String);
	EXPECT_EQ(StringAttribute(*number, "<>"), "12ab");

	// The appended text reaches the records: a copy holds it.
	BagRef copy(number->Clone(), true);
	EXPECT_EQ(StringAttribute(*copy, "<>"), "12ab");
}

TEST(ValueBag, ChildElementListsKeepOrder)
{
	BagRef parent = NewBag();
	BagRef children[3] = {NewBag(), NewBag(), NewBag()};
	for (int i = 0; i < 3; ++i)
	{
		children[i]->SetValue("i", VLong(i));
		parent->AddElement("item", children[i].Get());
	}
	BagRef other = NewBag();
	parent->AddElement("other", other.Get());
	// A null child is ignored, which is why the "item" list still counts three below.
	parent->AddElement("item", nullptr);

	EXPECT_EQ(parent->GetElementNamesCount(), 2);
	VBagArray* items = parent->GetElements("item");
	ASSERT_NE(items, nullptr);
	ASSERT_EQ(items->GetCount(), 3);
	for (int i = 0; i < 3; ++i)
	{
		// Positions in the array start at 1, the loop at 0.
		EXPECT_EQ(items->GetNth(i + 1), children[i].Get());
		EXPECT_EQ(children[i]->GetRefCount(), 2) << "the list holds one reference";
	}

	VString name;
	// Names are listed in the order in which their lists were first created, and the call returns
	// the list itself along with the name.
	EXPECT_EQ(parent->GetNthElementName(1, &name), items);
	EXPECT_EQ(Text(name), "item");
	EXPECT_EQ(parent->GetNthElementName(2, &name), parent->GetElements("other"));
	EXPECT_EQ(Text(name), "other");
	EXPECT_EQ(parent->GetNthElementName(3, &name), nullptr);
	EXPECT_TRUE(name.IsEmpty());
	EXPECT_EQ(parent->GetElements("missing"), nullptr);

	// Attribute and element names are separate name spaces.
	parent->SetValue("item", VLong(5));
	EXPECT_EQ(parent->GetElements("item"), items);

	// Dropping the list releases its reference on each child, taking the count from 2 back to 1.
	parent->RemoveElements("item");
	EXPECT_EQ(children[0]->GetRefCount(), 1);
	parent->RemoveElements("other");
	// The attribute named "item" is untouched by RemoveElements and has to be cleared on its own
	// before the bag can be empty.
	parent->Clear("item");
	EXPECT_EQ(parent->GetElementNamesCount(), 0);
	EXPECT_TRUE(parent->IsEmpty()) << "an emptied element store counts as empty";
}

TEST(ValueBag, ReplaceElementLeavesOneChild)
{
	BagRef parent = NewBag();
	BagRef b = NewBag();
	EXPECT_TRUE(parent->ReplaceElement("x", b.Get()));
	// The result tells whether a child was put in place, so repeating the call gives false and
	// leaves the reference count at 2.
	EXPECT_FALSE(parent->ReplaceElement("x", b.Get())) << "already the only child";
	ASSERT_NE(parent->GetElements("x"), nullptr);
	EXPECT_EQ(parent->GetElements("x")->GetCount(), 1);
	EXPECT_EQ(b->GetRefCount(), 2);

	// Null removes the whole list and releases its child, yet the result is false; callers cannot
	// take false to mean that nothing changed.
	EXPECT_FALSE(parent->ReplaceElement("x", nullptr));
	EXPECT_EQ(parent->GetElements("x"), nullptr);
	EXPECT_EQ(b->GetRefCount(), 1);

	// A bag that is one of three children stays, alive, as the only one, even when the list
	// held its only reference.
	BagRef c1 = NewBag(), c3 = NewBag();
	VValueBag* c2 = new VValueBag();
	c2->SetValue("kept", VLong(2));
	parent->AddElement("y", c1.Get());
	parent->AddElement("y", c2);
	parent->AddElement("y", c3.Get());
	// From here the list holds the sole reference to c2. ReplaceElement must keep that bag alive
	// while it drops the old children, or it would store a destroyed object.
	c2->Release();
	EXPECT_TRUE(parent->ReplaceElement("y", c2));
	VBagArray* y = parent->GetElements("y");
	ASSERT_EQ(y->GetCount(), 1);
	EXPECT_EQ(y->GetNth(1), c2);
	EXPECT_EQ(c2->GetRefCount(), 1);
	EXPECT_EQ(StringAttribute(*c2, "kept"), "2");
	EXPECT_EQ(c1->GetRefCount(), 1);
	EXPECT_EQ(c3->GetRefCount(), 1);
}

TEST(ValueBag, SetElementsRetainsTheNewArrayAndReleasesTheOld)
{
	BagRef parent = NewBag();
	VRefPtr<VBagArray> first(new VBagArray(), true);
	VRefPtr<VBagArray> second(new VBagArray(), true);
	parent->SetElements("list", first.Get());
	EXPECT_EQ(first->GetRefCount(), 2);
	// Setting the array that is already there must leave its count at 2, neither leaking a
	// reference nor dropping one.
	parent->SetElements("list", first.Get());
	EXPECT_EQ(first->GetRefCount(), 2);
	parent->SetElements("list", second.Get());
	EXPECT_EQ(first->GetRefCount(), 1);
	EXPECT_EQ(second->GetRefCount(), 2);
	// Null is ignored here and the old list stays, unlike ReplaceElement, where null removes it.
	parent->SetElements("list", nullptr);
	EXPECT_EQ(parent->GetElements("list"), second.Get());
}

TEST(BagArray, PositionsAndReferences)
{
	VRefPtr<VBagArray> array(new VBagArray(), true);
	BagRef a = NewBag(), b = NewBag(), c = NewBag();
	EXPECT_FALSE(array->AddTail(nullptr));
	EXPECT_TRUE(array->AddTail(a.Get()));
	// The array goes from [a] to [b, a], and the next insertion makes it [b, a, c].
	EXPECT_TRUE(array->AddNth(b.Get(), 0)) << "below 1 means 1";
	EXPECT_TRUE(array->AddNth(c.Get(), 10)) << "past the end means count + 1";
	EXPECT_EQ(array->Find(b.Get()), 1);
	EXPECT_EQ(array->Find(a.Get()), 2);
	EXPECT_EQ(array->Find(c.Get()), 3);
	BagRef stranger = NewBag();
	EXPECT_EQ(array->Find(stranger.Get()), 0);

	// Out of range gives a new empty bag each time, never null.
	for (int32 n : {0, 4})
	{
		VValueBag* fresh = array->RetainNth(n);
		ASSERT_NE(fresh, nullptr);
		EXPECT_TRUE(fresh->IsEmpty());
		EXPECT_EQ(fresh->GetRefCount(), 1);
		EXPECT_EQ(array->Find(fresh), 0);
		// RetainNth hands a reference to the caller, who must release it even when the bag was
		// made on the spot.
		fresh->Release();
	}
	VValueBag* first = array->RetainNth(1);
	EXPECT_EQ(first, b.Get());
	// Three holders: the test's handle, the array and the retained pointer.
	EXPECT_EQ(b->GetRefCount(), 3);
	first->Release();

	// Delete hands the array's reference to the caller; DeleteNth releases it.
	array->Delete(a.Get());
	// Still 2 although the array no longer lists it: the array's former reference now belongs to
	// the test, which gives it up on the next line.
	EXPECT_EQ(a->GetRefCount(), 2);
	a->Release();
	EXPECT_EQ(array->GetCount(), 2);
	// The array is [b, c] by now, so position 1 is b.
	array->DeleteNth(1);
	EXPECT_EQ(b->GetRefCount(), 1);
	// Only one bag is left, and a position past the end removes nothing.
	array->DeleteNth(5);
	EXPECT_EQ(array->GetCount(), 1);

	// Replacing moves the array's reference: c drops from 2 to 1 and stranger rises from 1 to 2.
	array->SetNth(stranger.Get(), 1);
	EXPECT_EQ(c->GetRefCount(), 1);
	EXPECT_EQ(stranger->GetRefCount(), 2);
	array->SetNth(a.Get(), 2);	// out of range
	array->SetNth(nullptr, 1);
	EXPECT_EQ(array->GetNth(1), stranger.Get());

	// Destroy empties the array and releases its bags, but the array object itself remains usable.
	array->Destroy();
	EXPECT_EQ(array->GetCount(), 0);
	EXPECT_EQ(stranger->GetRefCount(), 1);
}

TEST(ValueBag, CopiesAreDeep)
{
	BagRef source = NewBag();
	source->SetValue("n", VLong(1));
	source->SetValue("s", VString("text"));
	// A cached value newer than its record: the copy must see it.
	source->SetValue("n", VString("now a string"));
	BagRef child = NewBag();
	child->SetValue("depth", VLong(1));
	BagRef grandchild = NewBag();
	grandchild->SetValue("depth", VLong(2));
	child->AddElement("inner", grandchild.Get());
	source->AddElement("child", child.Get());

	BagRef copy(source->Clone(), true);
	// A count of 1 shows that the handle took over the reference from Clone instead of adding a
	// second.
	EXPECT_EQ(copy->GetRefCount(), 1);
	EXPECT_EQ(StringAttribute(*copy, "n"), "now a string");
	EXPECT_EQ(StringAttribute(*copy, "s"), "text");
	EXPECT_EQ(AttributeNames(*copy), AttributeNames(*source));

	VBagArray* copiedChildren = copy->GetElements("child");
	ASSERT_NE(copiedChildren, nullptr);
	ASSERT_EQ(copiedChildren->GetCount(), 1);
	VValueBag* copiedChild = copiedChildren->GetNth(1);
	// Different addresses at both levels show that the copy recurses, since sharing even the
	// grandchild would let a change leak back.
	EXPECT_NE(copiedChild, child.Get());
	EXPECT_NE(copiedChildren, source->GetElements("child"));
	VValueBag* copiedGrandchild = copiedChild->GetElements("inner")->GetNth(1);
	EXPECT_NE(copiedGrandchild, grandchild.Get());
	EXPECT_EQ(StringAttribute(*copiedGrandchild, "depth"), "2");

	// Changing the copy leaves the source alone.
	copiedChild->SetValue("depth", VLong(10));
	copiedGrandchild->AppendToCData(VString("x"));
	// The temporary handle is gone once the statement ends; the new bag lives on through the
	// list's own reference.
	copiedChild->AddElement("inner", NewBag().Get());
	copy->SetValue("s", VString("changed"));
	EXPECT_EQ(StringAttribute(*child, "depth"), "1");
	EXPECT_FALSE(grandchild->AttributeExists("<>"));
	EXPECT_EQ(child->GetElements("inner")->GetCount(), 1);
	EXPECT_EQ(StringAttribute(*source, "s"), "text");
	EXPECT_EQ(child->GetRefCount(), 2) << "copying takes no reference on the source's children";

	// Destroy empties the bag; the children go with their lists.
	source->Destroy();
	EXPECT_TRUE(source->IsEmpty());
	EXPECT_EQ(source->GetElements("child"), nullptr);
	// Back to 1 while the copy is still alive, which again shows that the copy holds its own
	// children.
	EXPECT_EQ(child->GetRefCount(), 1);
}

TEST(ValueBag, IsAValueOfKind200)
{
	EXPECT_EQ(VValue::ValueInfoFromValueKind(ValueKind_Bag), &VValueBag::sInfo);
	BagRef bag = NewBag();
	EXPECT_EQ(bag->GetValueInfo(), &VValueBag::sInfo);
	// A bag refuses to be viewed as a single value, and this is how callers holding a plain VValue
	// can tell.
	EXPECT_EQ(bag->IsVValueSingle(), nullptr);
	EXPECT_FALSE(bag->IsNull());
	EXPECT_TRUE(bag->IsDirty());

	VValue* made = VValue::NewValueFromValueKind(ValueKind_Bag);
	ASSERT_NE(made, nullptr);
	VValueBag* madeBag = dynamic_cast<VValueBag*>(made);
	ASSERT_NE(madeBag, nullptr);
	EXPECT_TRUE(madeBag->IsEmpty());
	// The factory returns an object that the caller owns, given back by Release.
	madeBag->Release();

	// A bag is not a single value, so nothing converts into it.
	VLong number(3);
	EXPECT_EQ(number.ConvertTo(ValueKind_Bag), nullptr);
}

TEST(ValueBag, AddingANullObjectChangesNothing)
{
	BagRef bag = NewBag();
	bag->SetValue("a", VLong(1));
	// The cast gives the null a type, which binds the call to the IBaggable form. A null object
	// counts as success.
	EXPECT_EQ(bag->AddElement(static_cast<const IBaggable*>(nullptr)), VE_OK);
	EXPECT_EQ(bag->GetAttributesCount(), 1);
	EXPECT_EQ(bag->GetElementNamesCount(), 0);
}

TEST(ValueBag, DebugDumpWritesNothingWithoutAProcess)
{
	// A link left attached by another test would make the dump write, so the test stops here in
	// that case.
	ASSERT_FALSE(VErrorProcessLink::IsAttached());
	BagRef bag = NewBag();
	bag->SetValue("a", VLong(1));
	char buffer[64];
	// The size works both ways: it passes the capacity in bytes and returns the bytes written.
	int size = sizeof(buffer);
	EXPECT_EQ(bag->DebugDump(buffer, size), VTC_UTF_16);
	EXPECT_EQ(size, 0);
}

namespace {

// A process link for the length of one test: the debug dump writes only while one exists.
class ValueBagWithProcess : public ::testing::Test
{
protected:
	void SetUp() override { VErrorProcessLink::Attach(nullptr, nullptr, VString("bag tests")); }
	void TearDown() override { VErrorProcessLink::Detach(); }

	// Dumps into a buffer of exactly the given size plus one guard byte, then decodes only the
	// part reported as written. The size must come back even because UTF-16 units take two bytes.
	static std::string Dump(const VValueBag& inBag, int inSize)
	{
		std::vector<char> buffer(size_t(inSize) + 1, '#');
		int size = inSize;
		EXPECT_EQ(inBag.DebugDump(buffer.data(), size), VTC_UTF_16);
		EXPECT_EQ(buffer[size_t(inSize)], '#') << "nothing written past the given size";
		EXPECT_EQ(size % 2, 0);
		VString text(buffer.data(), size_t(size), VTC_UTF_16);
		return Text(text);
	}
};

TEST_F(ValueBagWithProcess, DebugDumpListsAttributesThenElements)
{
	BagRef bag = NewBag();
	bag->SetValue("a", VLong(1));
	bag->SetValue("s", VString("hi"));
	BagRef first = NewBag(), second = NewBag();
	first->SetValue("x", VLong(1));
	second->SetValue("x", VLong(2));
	bag->AddElement("kids", first.Get());
	bag->AddElement("kids", second.Get());

	// Attributes come first, then a separator line, then each list as its count and name, with
	// "--" before every child's own dump.
	EXPECT_EQ(Dump(*bag, 1000), "a = 1\ns = hi\n=======\n2 kids :\n--\nx = 1\n--\nx = 2\n");
	// An odd size keeps whole units only.
	EXPECT_EQ(Dump(*bag, 7), "a =");
	EXPECT_EQ(Dump(*bag, 0), "");
}

}  // namespace
