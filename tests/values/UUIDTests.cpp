// UUIDs: the text forms both ways, C-text setting, null rules, order, the pointer, stream and
// JSON forms, the cached text, conversions through strings, and generation.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "VJSONValue.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "VUUID.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::Text;

namespace {

std::string TextOf(const VUUID& inUUID)
{
	VString text;
	inUUID.GetString(text);
	return Text(text);
}

// Each byte equals its index, so no two are the same and a swapped or shifted byte shows up in the
// text and in the raw comparisons.
VUUIDBuffer Sequence()
{
	VUUIDBuffer buffer;
	for (int i = 0; i < 16; ++i)
		buffer.fBytes[i] = uint8(i);
	return buffer;
}

// The length is given explicitly because UUID bytes may be zero: read as a C string, an all-zero
// UUID would come out as an empty text instead of 16 NULs.
std::string Raw(const VUUID& inUUID)
{
	return std::string(reinterpret_cast<const char*>(inUUID.GetBytes()), 16);
}

}  // namespace

TEST(UUID, TextFormsBothWays)
{
	const VUUID uuid(Sequence());
	EXPECT_EQ(TextOf(uuid), "000102030405060708090A0B0C0D0E0F");

	const char* forms[] = {
		"000102030405060708090A0B0C0D0E0F",
		"000102030405060708090a0b0c0d0e0f",
		"00010203-0405-0607-0809-0a0b0c0d0e0f",
		"{00010203-0405-0607-0809-0A0B0C0D0E0F}",
		"000102030405060708090A0B0C0D0E0F77",  // digits after the 32nd are ignored
	};
	for (const char* form : forms)
	{
		VUUID parsed;
		parsed.FromString(VString(form));
		EXPECT_TRUE(parsed == uuid) << form;
		EXPECT_FALSE(parsed.IsNull()) << form;
	}
}

TEST(UUID, TextsWithoutThirtyTwoDigitsAreStoredAsPaddedUTF8)
{
	VUUID uuid;
	// One digit short, so nothing is parsed as hexadecimal: the first 16 characters themselves
	// become the 16 bytes and the other 15 are dropped.
	uuid.FromString(VString("0123456789abcdef0123456789abcde"));  // 31 digits
	EXPECT_FALSE(uuid.IsNull());
	EXPECT_EQ(Raw(uuid), "0123456789abcdef");

	// Padding counts bytes, not characters: the three letters take 2 + 1 + 2 = 5 bytes, which
	// leaves 11 spaces.
	uuid.FromString(VString("\xC3\xA9t\xC3\xA9"));  // "été" in UTF-8 bytes
	EXPECT_EQ(Raw(uuid), std::string("\xC3\xA9t\xC3\xA9") + std::string(11, ' '));
	uuid.FromString(VString());
	EXPECT_EQ(Raw(uuid), std::string(16, ' '));
	EXPECT_FALSE(uuid.IsNull());
}

TEST(UUID, ZeroUUIDsAndTheNullFlag)
{
	VUUID zero;
	// Parsing 32 zero digits gives zero bytes but a value that is not null. The clone comes out
	// null, so cloning does not carry the flag over as it stands.
	zero.FromString(VString(std::string(32, '0').c_str()));
	EXPECT_FALSE(zero.IsNull());
	std::unique_ptr<VValue> clone(zero.Clone());
	EXPECT_TRUE(clone->IsNull());

	VUUID uuid(Sequence());
	uuid.SetNull(true);
	EXPECT_EQ(Raw(uuid), std::string(16, '\0'));
	EXPECT_TRUE(VUUID().IsNull());
	EXPECT_TRUE(VUUID(false).IsNull());
	EXPECT_TRUE(VUUID::sNullUUID.IsNull());
	uuid.FromBuffer(Sequence());
	uuid.Clear();
	EXPECT_TRUE(uuid.IsNull());
	EXPECT_EQ(Raw(uuid), std::string(16, '\0'));
}

TEST(UUID, FromCTextByLength)
{
	VUUID uuid;
	// Eight characters are copied as they are and filled up with zero bytes, where FromString
	// fills up with spaces.
	uuid.FromBuffer("abcdefgh");
	EXPECT_EQ(Raw(uuid), std::string("abcdefgh") + std::string(8, '\0'));
	EXPECT_FALSE(uuid.IsNull());
	uuid.FromBuffer("01234567890123456789");  // 20 characters: unchanged
	EXPECT_EQ(Raw(uuid), std::string("abcdefgh") + std::string(8, '\0'));
	// Exactly 32 characters are read as hexadecimal pairs. The last pair, ZZ, gives 0x00 where the
	// sequence has 0x0F; the 15 pairs before it keep their values.
	uuid.FromBuffer("000102030405060708090a0b0c0d0eZZ");  // other characters count as 0
	VUUIDBuffer expected = Sequence();
	expected.fBytes[15] = 0;
	EXPECT_TRUE(uuid == VUUID(expected));
	uuid.FromBuffer("");
	EXPECT_TRUE(uuid.IsNull());
}

TEST(UUID, OrderIsBytewiseUnsignedAndOtherKindsAreUncomparable)
{
	VUUIDBuffer low = Sequence();
	VUUIDBuffer high = Sequence();
	// As signed bytes 0x80 would be -128 and sort below 0x7F. The difference sits in the last
	// byte, so the comparison also has to run through all 16.
	low.fBytes[15] = 0x7F;
	high.fBytes[15] = 0x80;
	const VUUID a(low);
	const VUUID b(high);
	EXPECT_EQ(a.CompareTo(b), CompareResult_Smaller);
	EXPECT_EQ(b.CompareTo(a), CompareResult_Bigger);
	EXPECT_TRUE(a < b);
	EXPECT_TRUE(a != b);
	EXPECT_EQ(a.CompareToSameKindPtr(high.fBytes), CompareResult_Smaller);
	EXPECT_EQ(VUUID::sInfo.CompareTwoPtrToData(high.fBytes, low.fBytes), CompareResult_Bigger);

	VString text;
	a.GetString(text);
	// The text spells the very same UUID, yet CompareTo does not convert it: another kind gives
	// Uncomparable, not Equal.
	EXPECT_EQ(a.CompareTo(text), CompareResult_Uncomparable);
}

TEST(UUID, PointerAndStreamFormsTreatNullDifferently)
{
	const VUUID null;
	uint8 form[16];
	// The pointer form has no room for a null flag. A null UUID writes 16 zero bytes, and
	// LoadFromPtr turns 16 zero bytes back into null, here over a value that was not null.
	EXPECT_EQ(null.WriteToPtr(form), form + 16);
	VUUID fromPtr(Sequence());
	EXPECT_EQ(fromPtr.LoadFromPtr(form), form + 16);
	EXPECT_TRUE(fromPtr.IsNull());
	std::unique_ptr<VValue> loaded(VUUID::sInfo.LoadFromPtr(Sequence().fBytes, false));
	EXPECT_TRUE(*static_cast<VUUID*>(loaded.get()) == VUUID(Sequence()));

	VPtrStream stream;
	stream.SetBigEndian();  // never swapped
	ASSERT_EQ(stream.OpenWriting(), VE_OK);
	EXPECT_EQ(null.WriteToStream(&stream), VE_OK);
	EXPECT_EQ(VUUID(Sequence()).WriteToStream(&stream), VE_OK);
	stream.CloseWriting();
	ASSERT_EQ(stream.GetDataSize(), 32u);
	// The second UUID starts at offset 16, so offset 17 is its byte 1, still in its place although
	// the stream is big-endian.
	EXPECT_EQ(static_cast<const uint8*>(stream.GetDataPtr())[17], 1);

	ASSERT_EQ(stream.OpenReading(), VE_OK);
	// Starting from the sequence shows that the zeros really overwrite it. Unlike LoadFromPtr,
	// reading zeros from a stream leaves the value not null.
	VUUID first(Sequence());
	VUUID second;
	EXPECT_EQ(first.ReadFromStream(&stream), VE_OK);
	EXPECT_EQ(second.ReadFromStream(&stream), VE_OK);
	EXPECT_FALSE(first.IsNull());
	EXPECT_EQ(Raw(first), std::string(16, '\0'));
	EXPECT_TRUE(second == VUUID(Sequence()));
	// Two UUIDs used up the 32 bytes, so a third read has to report an error.
	EXPECT_NE(second.ReadFromStream(&stream), VE_OK);
	stream.CloseReading();
}

TEST(UUID, JSONForms)
{
	VUUID uuid(Sequence());
	VJSONValue json;
	EXPECT_EQ(uuid.GetJSONValue(json), VE_OK);
	ASSERT_TRUE(json.IsString());
	VString text;
	json.GetString(text);
	EXPECT_EQ(Text(text), "000102030405060708090A0B0C0D0E0F");

	VString quoted;
	EXPECT_EQ(uuid.GetJSONString(quoted, 0x001), VE_OK);
	EXPECT_EQ(Text(quoted), "\"000102030405060708090A0B0C0D0E0F\"");

	VUUID back;
	EXPECT_EQ(back.FromJSONValue(json), VE_OK);
	EXPECT_TRUE(back == uuid);
	// A JSON null does more than set the flag: the 16 bytes read just before are zeroed too.
	EXPECT_EQ(back.FromJSONValue(VJSONValue(kJSONTypeNull)), VE_OK);
	EXPECT_TRUE(back.IsNull());
	EXPECT_EQ(Raw(back), std::string(16, '\0'));
	EXPECT_EQ(VUUID().GetJSONValue(json), VE_OK);
	EXPECT_TRUE(json.IsNull());
}

TEST(UUID, CachedTextFollowsEveryChange)
{
	VUUID uuid;
	// Passing false only looks for an existing cache, so this check has to come before the call
	// with true, which creates it.
	EXPECT_EQ(uuid.GetCachedConvertedString(false), nullptr);
	const VString* cached = uuid.GetCachedConvertedString(true);
	ASSERT_NE(cached, nullptr);
	EXPECT_TRUE(cached->IsNull());
	// The pointer taken above is not fetched again: the checks that follow rely on the cached
	// string being updated in place by each setter.
	uuid.FromBuffer(Sequence());
	EXPECT_EQ(Text(*cached), "000102030405060708090A0B0C0D0E0F");
	EXPECT_FALSE(cached->IsNull());
	uuid.SetNull(true);
	EXPECT_TRUE(cached->IsNull());
	uuid.FromString(VString("{00010203-0405-0607-0809-0A0B0C0D0E0F}"));
	EXPECT_EQ(Text(*cached), "000102030405060708090A0B0C0D0E0F");
	// A copy does not share the cache.
	VUUID copy(uuid);
	EXPECT_EQ(copy.GetCachedConvertedString(false), nullptr);
}

TEST(UUID, ConversionsThroughStrings)
{
	const VUUID uuid(Sequence());
	VString text;
	text.FromVUUID(uuid);
	EXPECT_EQ(Text(text), "000102030405060708090A0B0C0D0E0F");
	VUUID back;
	text.GetVUUID(back);
	EXPECT_TRUE(back == uuid);
	VUUID fromValue;
	fromValue.FromValue(text);
	EXPECT_TRUE(fromValue == uuid);
	VUUID copy;
	uuid.GetValue(copy);
	EXPECT_TRUE(copy == uuid);
}

TEST(UUID, GeneratedIdentifiersAreUniqueAndNotNull)
{
	std::set<VUUID> seen;
	for (int i = 0; i < 1000; ++i)
	{
		VUUID uuid(true);
		ASSERT_FALSE(uuid.IsNull());
		// Insertion into the set reports false for a UUID already there, so a repeated identifier
		// fails at the round that made it.
		EXPECT_TRUE(seen.insert(uuid).second);
	}
	VUUID regenerated(Sequence());
	regenerated.Regenerate();
	EXPECT_FALSE(regenerated.IsNull());
	EXPECT_EQ(seen.count(regenerated), 0u);
	EXPECT_FALSE(regenerated == VUUID(Sequence()));
}
