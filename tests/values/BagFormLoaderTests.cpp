// Objects saved in bags (IBaggable, AddElement) and the bag loader's UUID regeneration.

#include <gtest/gtest.h>

#include "VBagLoader.h"
#include "VLong.h"
#include "VString.h"
#include "VUUID.h"
#include "VValueBag.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::Text;
using plim::test::BagRef;
using plim::test::NewBag;

namespace {

// Checks how objects are stored in bags as named elements, and which UUIDs a VBagLoader answers
// when bags are read. With true as its first argument the loader replaces stored UUIDs with new
// ones and remembers each pair, so that references can be translated; with false it keeps them.
// The tests build their UUIDs from a seed, 1 giving the bytes 1 to 16, so that a value can be made
// again for comparison.
VUUID MakeUUID(uint8 inSeed)
{
	VUUIDBuffer buffer;
	for (int i = 0; i < 16; ++i)
		buffer.fBytes[i] = uint8(inSeed + i);
	return VUUID(buffer);
}

BagRef BagWithUUID(const VUUID& inUUID)
{
	BagRef bag = NewBag();
	BagLoaderKeys::uuid.Set(bag.Get(), inUUID);
	return bag;
}

// The value and kind are written even when fResult is an error, so a failing save leaves a filled
// bag that AddElement must not keep.
class Saved : public IBaggable
{
public:
	explicit Saved(VError inResult) : fResult(inResult) {}

	VError SaveToBag(VValueBag& ioBag, VString& outKind) const override
	{
		ioBag.SetValue("v", VLong(5));
		outKind.FromCString("thing");
		return fResult;
	}

	VError LoadFromBag(const VValueBag& inBag) override
	{
		VLong value;
		// -1 marks a bag without the value, as distinct from the initial 0 of an object never
		// loaded.
		fLoaded = inBag.GetValue("v", value) ? value.GetLong() : -1;
		return VE_OK;
	}

	VError fResult;
	int32 fLoaded = 0;
};

}  // namespace

TEST(BagFormLoader, AddElementStoresWhatTheObjectSaves)
{
	BagRef bag = NewBag();
	Saved good(VE_OK);
	EXPECT_EQ(VE_OK, bag->AddElement(&good));
	// Saved under the same kind, the second element joins the first in one list.
	EXPECT_EQ(VE_OK, bag->AddElement(&good));
	const VBagArray* things = bag->GetElements("thing");
	ASSERT_NE(things, nullptr);
	ASSERT_EQ(things->GetCount(), 2);
	EXPECT_EQ(things->GetNth(1)->GetRefCount(), 1);	 // held by the list alone

	// The default loading with a loader goes to LoadFromBag.
	VBagLoader loader(false, false);
	EXPECT_EQ(VE_OK, good.LoadFromBagWithLoader(*things->GetNth(1), &loader));
	EXPECT_EQ(good.fLoaded, 5);

	Saved failing(VE_INVALID_PARAMETER);
	EXPECT_EQ(VE_INVALID_PARAMETER, bag->AddElement(&failing));
	EXPECT_EQ(bag->GetElements("thing")->GetCount(), 2);
	EXPECT_EQ(bag->GetElementNamesCount(), 1);
}

TEST(BagFormLoader, KeepsStoredUUIDsWithoutRegeneration)
{
	VBagLoader loader(false, false);
	const VUUID stored = MakeUUID(1);
	VUUID uuid;
	EXPECT_TRUE(loader.GetUUID(*BagWithUUID(stored), uuid));
	EXPECT_EQ(uuid, stored);

	// False tells that the bag had no UUID, yet a new one is still given.
	EXPECT_FALSE(loader.GetUUID(*NewBag(), uuid));
	EXPECT_FALSE(uuid.IsNull());
	EXPECT_FALSE(uuid == stored);

	VUUID reference = MakeUUID(9);
	EXPECT_TRUE(loader.ResolveUUID(reference));
	EXPECT_EQ(reference, MakeUUID(9));
}

TEST(BagFormLoader, RegenerationMapsOldUUIDsToNewOnes)
{
	VBagLoader loader(true, false);
	const VUUID old = MakeUUID(1);
	VUUID reference = old;
	// A reference to an object not loaded yet does not resolve.
	EXPECT_FALSE(loader.ResolveUUID(reference));
	EXPECT_EQ(reference, old);

	VUUID first;
	VUUID second;
	EXPECT_TRUE(loader.GetUUID(*BagWithUUID(old), first));
	// The same old UUID must give the same new one, or references to it would no longer match.
	EXPECT_TRUE(loader.GetUUID(*BagWithUUID(old), second));
	EXPECT_FALSE(first == old);
	EXPECT_FALSE(first.IsNull());
	EXPECT_EQ(first, second);
	EXPECT_TRUE(loader.ResolveUUID(reference));
	EXPECT_EQ(reference, first);

	VUUID other;
	EXPECT_TRUE(loader.GetUUID(*BagWithUUID(MakeUUID(50)), other));
	EXPECT_FALSE(other == first);

	// No "uuid": a new one and false; a stored null one: a new one and true.
	VUUID fresh;
	EXPECT_FALSE(loader.GetUUID(*NewBag(), fresh));
	EXPECT_FALSE(fresh.IsNull());
	BagRef withNull = NewBag();
	// Set directly, because the key's own Set leaves a null UUID out and the bag would stay empty.
	withNull->SetValue(BagLoaderKeys::uuid, VUUID());
	EXPECT_TRUE(loader.GetUUID(*withNull, fresh));
	EXPECT_FALSE(fresh.IsNull());
}

TEST(BagFormLoader, UUIDKeyLeavesTheNullUUIDOut)
{
	BagRef bag = NewBag();
	BagLoaderKeys::uuid.Set(bag.Get(), VUUID());
	EXPECT_TRUE(bag->IsEmpty());
	EXPECT_TRUE(BagLoaderKeys::uuid.Get(bag.Get()).IsNull());
	BagLoaderKeys::uuid.Set(bag.Get(), MakeUUID(3));
	EXPECT_EQ(BagLoaderKeys::uuid.Get(bag.Get()), MakeUUID(3));
	EXPECT_EQ(Text(VString(BagLoaderKeys::uuid.GetKey())), "uuid");
}
