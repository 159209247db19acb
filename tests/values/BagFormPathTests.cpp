// Bag paths, lookups by attribute, merging (UnionClone, Override) and element ordering.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VLong.h"
#include "VString.h"
#include "VValueBag.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::Text;
using plim::test::BagRef;
using plim::test::NewBag;
using plim::test::KeyText;

namespace {

// Returns the element names in the bag's own order, one entry per name however many children share
// it. Indexes run from 1 to the count inclusive. The merge and sort tests compare this order, so
// the names must not be sorted or filtered here.
std::vector<std::string> ElementNames(const VValueBag& inBag)
{
	std::vector<std::string> names;
	VString name;
	for (int32 i = 1; i <= inBag.GetElementNamesCount(); ++i)
	{
		// One VString serves every round, so its text is copied out before the next call
		// overwrites it.
		inBag.GetNthElementName(i, &name);
		names.push_back(Text(name));
	}
	return names;
}

// A missing attribute fails the calling test with its name but does not stop it, so the untouched
// VLong is then compared as well and may give a second failure.
int32 LongOf(const VValueBag& inBag, const char* inName)
{
	VLong value;
	EXPECT_TRUE(inBag.GetValue(inName, value)) << inName;
	return value.GetLong();
}

// The returned BagRef holds one reference of its own. Adding the bag to a parent adds another, so
// a test can keep changing or comparing the child after handing it over.
BagRef ChildWith(const char* inName, int32 inValue)
{
	BagRef bag = NewBag();
	bag->SetValue(inName, VLong(inValue));
	return bag;
}

}  // namespace

TEST(BagFormPath, SplittingPaths)
{
	// Only a trailing slash adds no name. An empty name at the start or in the middle is kept:
	// "a//b" gives three keys with an empty one between, and "/a" gives two. The empty path is
	// valid and gives no keys at all.
	const struct
	{
		const char* fPath;
		std::vector<std::string> fKeys;
	} cases[] = {
		{"a/b", {"a", "b"}}, {"a//b", {"a", "", "b"}}, {"/a", {"", "a"}}, {"a/", {"a"}}, {"", {}}, {"\u00e9t\u00e9", {"\u00e9t\u00e9"}},
	};
	for (const auto& c : cases)
	{
		std::vector<StPackedDictionaryKey> fromString;
		std::vector<StPackedDictionaryKey> fromUTF8;
		EXPECT_TRUE(VValueBag::GetKeysFromPath(VString(c.fPath), fromString));
		EXPECT_TRUE(VValueBag::GetKeysFromUTF8PathNoCopy(c.fPath, fromUTF8));
		// Keys are turned into plain strings so that both splitters can be compared with one
		// expected list.
		std::vector<std::string> a;
		std::vector<std::string> b;
		for (const auto& key : fromString)
			a.push_back(KeyText(key));
		for (const auto& key : fromUTF8)
			b.push_back(KeyText(key));
		EXPECT_EQ(a, c.fKeys) << c.fPath;
		EXPECT_EQ(b, c.fKeys) << c.fPath;
	}

	// A name longer than a key can hold is refused, not cut into another name.
	const std::string longName(256, 'x');
	std::vector<StPackedDictionaryKey> keys;
	EXPECT_FALSE(VValueBag::GetKeysFromPath(VString(("a/" + longName).c_str()), keys));
	EXPECT_FALSE(VValueBag::GetKeysFromUTF8PathNoCopy(("a/" + longName).c_str(), keys));
	// The valid "a" stands before the long name in both refused paths, so an empty vector shows
	// that a refusal leaves no half-split path for a caller to follow.
	EXPECT_TRUE(keys.empty());
	// 255 is the longest accepted name, the most a one-byte length can hold; the 256 used above is
	// the first refused.
	EXPECT_TRUE(VValueBag::GetKeysFromPath(VString(std::string(255, 'x').c_str()), keys));
	EXPECT_EQ(keys.size(), 1u);
}

TEST(BagFormPath, FollowingGoesThroughFirstChildren)
{
	BagRef root = NewBag();
	BagRef a1 = ChildWith("n", 1);
	BagRef a2 = ChildWith("n", 2);
	BagRef b2 = NewBag();
	// Only the second "a" gets a "b". A lookup that tried every "a" in turn would find it, so the
	// null result for a/b below proves that just the first child is followed.
	a2->AddElement("b", b2.Get());
	root->AddElement("a", a1.Get());
	root->AddElement("a", a2.Get());

	EXPECT_EQ(root->GetUniqueElementByPath(VString("a")), a1.Get());
	// a/b goes through the first a, which has no b.
	EXPECT_EQ(root->GetUniqueElementByPath(VString("a/b")), nullptr);
	// With no keys there is no step to take, so the walk ends where it began, at the bag itself.
	EXPECT_EQ(root->GetUniqueElementByPath(VString("")), root.Get());
	EXPECT_EQ(root->GetUniqueElementByPath(VString("x")), nullptr);

	std::vector<StPackedDictionaryKey> keys;
	VValueBag::GetKeysFromUTF8PathNoCopy("a/b/c", keys);
	// Only the missing part of the path is made: "a" exists, so "b" and "c" are created below its
	// first bag.
	VValueBag* created = root->GetElementByPathAndCreateIfDontExists(keys);
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(root->GetUniqueElementByPath(keys), created);
	// The existing first a was used; a second call finds the same bag.
	EXPECT_EQ(a1->GetUniqueElementByPath(VString("b/c")), created);
	EXPECT_EQ(root->GetElementByPathAndCreateIfDontExists(keys), created);
	// Still the two bags added at the start, so neither call made a third "a".
	EXPECT_EQ(root->GetElements("a")->GetCount(), 2);
}

TEST(BagFormPath, ReplacingByPath)
{
	std::vector<StPackedDictionaryKey> keys;
	VValueBag::GetKeysFromUTF8PathNoCopy("a/b", keys);

	BagRef root = NewBag();
	BagRef leaf = ChildWith("v", 1);
	// The root is empty, so "a" is created on the way and the leaf becomes its child "b".
	EXPECT_TRUE(root->ReplaceElementByPath(keys, leaf.Get()));
	ASSERT_EQ(root->GetElements("a")->GetCount(), 1);
	EXPECT_EQ(root->GetUniqueElementByPath(keys), leaf.Get());
	// One reference is the test's and one the list's: the bag itself was stored, not a clone.
	EXPECT_EQ(leaf->GetRefCount(), 2);

	// A second bag replaces the first as the only child.
	BagRef other = ChildWith("v", 2);
	EXPECT_TRUE(root->ReplaceElementByPath(keys, other.Get()));
	// Falling from 2 to 1 shows that the list gave up its reference to the replaced bag.
	EXPECT_EQ(leaf->GetRefCount(), 1);
	EXPECT_EQ(root->GetUniqueElementByPath(VString("a"))->GetElements("b")->GetCount(), 1);

	// A null bag removes the last name where it exists, and creates nothing where it does not.
	EXPECT_TRUE(root->ReplaceElementByPath(keys, nullptr));
	// Removing the last child takes the name away too; an empty list left under "b" would still
	// count as one name.
	EXPECT_EQ(root->GetUniqueElementByPath(VString("a"))->GetElementNamesCount(), 0);
	BagRef empty = NewBag();
	// Having nothing to remove counts as success, and the check below shows that not even the
	// intermediate "a" was created.
	EXPECT_TRUE(empty->ReplaceElementByPath(keys, nullptr));
	EXPECT_TRUE(empty->IsEmpty());
	// Without a last name there is no place to put the bag, so an empty key list is refused even
	// though the bag is valid.
	EXPECT_FALSE(empty->ReplaceElementByPath({}, leaf.Get()));
}

TEST(BagFormPath, UniqueChildByAttribute)
{
	BagRef root = NewBag();
	BagRef one = ChildWith("id", 1);
	BagRef two = ChildWith("id", 2);
	// A different bag with an equal attribute value: the search for 2 then has two matches, and
	// neither may be picked.
	BagRef twoAgain = ChildWith("id", 2);
	BagRef none = NewBag();
	root->AddElement("c", one.Get());
	root->AddElement("c", two.Get());
	root->AddElement("c", twoAgain.Get());
	root->AddElement("c", none.Get());

	VValueBag* found = root->RetainUniqueElementWithAttribute("c", "id", VLong(1));
	// The caller receives a reference of its own with the bag, which is why a Release follows once
	// the count is checked.
	EXPECT_EQ(found, one.Get());
	EXPECT_EQ(one->GetRefCount(), 3);  // ours, the list's and the one returned
	found->Release();
	// Null covers several cases alike: two matches here, no match for 3, and no list of that name
	// for "x". There is nothing to release after any of them.
	EXPECT_EQ(root->RetainUniqueElementWithAttribute("c", "id", VLong(2)), nullptr);
	EXPECT_EQ(root->RetainUniqueElementWithAttribute("c", "id", VLong(3)), nullptr);
	EXPECT_EQ(root->RetainUniqueElementWithAttribute("x", "id", VLong(1)), nullptr);
	// The child without the attribute matches the value's cleared state.
	found = root->RetainUniqueElementWithAttribute("c", "id", VLong(0));
	EXPECT_EQ(found, none.Get());
	// An EXPECT lets the test run on after a failure, so a null result has to be kept away from
	// Release.
	if (found != nullptr)
		found->Release();
}

TEST(BagFormPath, OnlyChildOfAnyName)
{
	// The old text shows that the name is cleared when no child is found, instead of keeping what
	// the caller passed in.
	VString name("stale");
	BagRef root = NewBag();
	EXPECT_EQ(root->GetUniqueElementAnyKind(name), nullptr);
	EXPECT_TRUE(name.IsEmpty());
	BagRef child = NewBag();
	root->AddElement("only", child.Get());
	EXPECT_EQ(root->GetUniqueElementAnyKind(name), child.Get());
	EXPECT_EQ(Text(name), "only");
	// The same bag under the same name again still makes two children. Entries are what counts
	// here, not distinct names or bags, so there is no longer an only child.
	root->AddElement("only", child.Get());
	EXPECT_EQ(root->GetUniqueElementAnyKind(name), nullptr);
	EXPECT_TRUE(name.IsEmpty());
}

TEST(BagFormMerge, UnionCloneSetsAttributesAndAppendsClones)
{
	// "x" is in both bags with different values and "keep" only in the target, which separates
	// overwriting from replacing the whole attribute set.
	BagRef target = ChildWith("x", 2);
	target->SetValue("keep", VLong(9));
	BagRef own = ChildWith("n", 1);
	target->AddElement("c", own.Get());

	BagRef other = ChildWith("x", 1);
	BagRef theirs = ChildWith("n", 2);
	other->AddElement("c", theirs.Get());
	// One bag sits in two lists of the source, so the merge has to extend an existing list ("c")
	// and start a new one ("d").
	other->AddElement("d", theirs.Get());

	EXPECT_TRUE(target->UnionClone(other.Get()));
	EXPECT_EQ(LongOf(*target, "x"), 1);
	EXPECT_EQ(LongOf(*target, "keep"), 9);
	const VBagArray* c = target->GetElements("c");
	ASSERT_EQ(c->GetCount(), 2);
	// The target's own child stays first and is the same object; what comes from the other bag
	// goes behind it.
	EXPECT_EQ(c->GetNth(1), own.Get());
	EXPECT_EQ(LongOf(*c->GetNth(2), "n"), 2);
	EXPECT_NE(c->GetNth(2), theirs.Get());	// a clone
	EXPECT_EQ((std::vector<std::string>{"c", "d"}), ElementNames(*target));
	// A null source counts as nothing to merge and is a success.
	EXPECT_TRUE(target->UnionClone(nullptr));

	// Merged into itself, each list is doubled once.
	EXPECT_TRUE(target->UnionClone(target.Get()));
	// "c" held the own child and one clone, so 2 becomes 4, while "d" goes from 1 to 2. Source and
	// target are the same list here, so a loop that read the count while appending would never
	// reach the end.
	EXPECT_EQ(target->GetElements("c")->GetCount(), 4);
	EXPECT_EQ(target->GetElements("d")->GetCount(), 2);
}

TEST(BagFormMerge, OverrideMergesSingleChildren)
{
	BagRef target = NewBag();
	BagRef mine = ChildWith("a", 1);
	mine->SetValue("b", VLong(1));
	BagRef grandChild = ChildWith("g", 1);
	mine->AddElement("g", grandChild.Get());
	target->AddElement("c", mine.Get());
	BagRef two1 = ChildWith("m", 1);
	target->AddElement("many", two1.Get());
	// The same bag is added twice just to give "many" two entries, which rules out merging into a
	// single child.
	target->AddElement("many", two1.Get());

	BagRef other = NewBag();
	BagRef theirs = ChildWith("a", 2);
	BagRef theirGrandChild = ChildWith("g", 2);
	theirs->AddElement("g", theirGrandChild.Get());
	BagRef newGrandChild = NewBag();
	theirs->AddElement("h", newGrandChild.Get());
	other->AddElement("c", theirs.Get());
	other->AddElement("many", theirs.Get());

	EXPECT_TRUE(target->Override(other.Get()));
	const VBagArray* c = target->GetElements("c");
	ASSERT_EQ(c->GetCount(), 1);
	// The child was merged in place: the list still holds the same object, so references held
	// elsewhere see the new values.
	EXPECT_EQ(c->GetNth(1), mine.Get());
	EXPECT_EQ(LongOf(*mine, "a"), 2);
	// "b" is missing from the other child, so overriding leaves it alone.
	EXPECT_EQ(LongOf(*mine, "b"), 1);
	ASSERT_EQ(mine->GetElements("g")->GetCount(), 1);
	// Read through the test's own reference, this shows that the merge went down a level and
	// changed the existing grandchild from 1 to 2.
	EXPECT_EQ(LongOf(*grandChild, "g"), 2);
	// A name found only in the other child is added to the one being merged into.
	EXPECT_EQ(mine->GetElements("h")->GetCount(), 1);
	// Where this bag has two children of the name, the other's child is added.
	EXPECT_EQ(target->GetElements("many")->GetCount(), 3);
	EXPECT_TRUE(target->Override(target.Get()));
	// Merging the single child with itself must not append it.
	EXPECT_EQ(target->GetElements("c")->GetCount(), 1);
}

TEST(BagFormSort, ListedNamesFollowTheRowAfterUnlistedOnes)
{
	const StPackedDictionaryKey e("e");
	const StPackedDictionaryKey x("x");
	const StPackedDictionaryKey y("y");
	const StPackedDictionaryKey inner("inner");
	const StPackedDictionaryKey p("p");
	const StPackedDictionaryKey q("q");
	// Each row starts with the name of the bag being sorted, followed by its element names in the
	// wanted order. The row with a null pointer ends the table, so rows have to stand before it.
	const VValueBag::StBagElementsOrdering table[] = {
		{{&e, &x, &y}},
		{{&inner, &p, &q}},
		{{nullptr}},
	};

	// These cases are reordered only where a listed name directly follows a listed one that
	// belongs behind it. In b, y, x, a the pair y, x is wrong, so the unlisted b and a go first in
	// their old order, then x and y. In b, y, a, x the unlisted a parts the two, and the bag stays
	// as it is.
	const struct
	{
		std::vector<const char*> fNames;
		std::vector<std::string> fSorted;
	} cases[] = {
		// x follows z (position 0): counts as right, nothing moves.
		{{"y", "z", "x"}, {"y", "z", "x"}},
		{{"y", "x", "z"}, {"z", "x", "y"}},
		{{"x", "y"}, {"x", "y"}},
		{{"y", "x"}, {"x", "y"}},
		{{"b", "y", "a", "x"}, {"b", "y", "a", "x"}},
		{{"b", "y", "x", "a"}, {"b", "a", "x", "y"}},
	};
	for (const auto& c : cases)
	{
		BagRef bag = NewBag();
		for (const char* name : c.fNames)
		{
			BagRef child = ChildWith("of", 1);
			bag->AddElement(StPackedDictionaryKey(VString(name)), child.Get());
		}
		bag->SortElements(e, table);
		EXPECT_EQ(ElementNames(*bag), c.fSorted);
		// The lists moved with their names.
		for (const char* name : c.fNames)
			EXPECT_EQ(bag->GetElements(StPackedDictionaryKey(VString(name)))->GetCount(), 1);
	}

	// Children are sorted by the rows of their own element names.
	BagRef root = NewBag();
	BagRef child = NewBag();
	BagRef leaf = NewBag();
	// Added against the row for "inner", so the child needs sorting although SortElements is
	// called on the root alone.
	child->AddElement(q, leaf.Get());
	child->AddElement(p, leaf.Get());
	root->AddElement(inner, child.Get());
	root->AddElement(y, leaf.Get());
	root->AddElement(x, leaf.Get());
	root->SortElements(e, table);
	// "inner" is not in the row of "e" and already stands first; y directly before x is what sets
	// off the sort.
	EXPECT_EQ((std::vector<std::string>{"inner", "x", "y"}), ElementNames(*root));
	EXPECT_EQ((std::vector<std::string>{"p", "q"}), ElementNames(*child));
	// One reference is the test's own, two belong to the lists in the child and two to those in
	// the root. Sorting moved the lists without taking or dropping references.
	EXPECT_EQ(leaf->GetRefCount(), 5);

	// No row for the name, or no table: nothing changes.
	BagRef unsorted = NewBag();
	unsorted->AddElement(y, leaf.Get());
	unsorted->AddElement(x, leaf.Get());
	// "p" appears in the table only as an entry of the "inner" row. A row is chosen by its first
	// name, so this one does not match.
	unsorted->SortElements(p, table);
	unsorted->SortElements(e, nullptr);
	EXPECT_EQ((std::vector<std::string>{"y", "x"}), ElementNames(*unsorted));
}
