// The packed dictionary under value bags: keys and their hash, the index and its growth, the
// 16-bit backing store and its records, replacement in place, packing and copying.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VLong.h"
#include "VMemoryStream.h"
#include "VPackedDictionary.h"
#include "VString.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::KeyText;

namespace {

using Dictionary = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;

// Goes through the dictionary's own iteration, so comparing the result with a list checks the
// order of the entries as well as their names. Each name is built from a pointer and a length
// because the stored key bytes have no terminator.
std::vector<std::string> KeyNames(const Dictionary& inDictionary)
{
	std::vector<std::string> names;
	for (const auto& slot : inDictionary)
		names.emplace_back(inDictionary.GetKeyBytes(slot), inDictionary.GetKeyLength(slot));
	return names;
}

// A failed read is recorded with EXPECT and the name, so the calling test goes on with whatever
// the VLong then holds. The call is also a lookup, and a lookup can build the dictionary's index,
// so where a test calls this matters when it checks the index size.
int32 ReadLong(const Dictionary& inDictionary, const char* inName)
{
	VLong value;
	EXPECT_TRUE(inDictionary.GetValue(inName, value)) << inName;
	return value.GetLong();
}

// Names whose keys are distinct: "k1", "k2", ...
std::vector<std::string> MakeNames(int inCount)
{
	// The vector is zero-based and the names start at one, so names[11] is "k12" and a test's
	// value i belongs to "k" followed by i + 1.
	std::vector<std::string> names;
	for (int i = 1; i <= inCount; ++i)
		names.push_back("k" + std::to_string(i));
	return names;
}

}  // namespace

TEST(PackedDictionaryKey, HashFollowsTheKeyBytes)
{
	// A fixed number pins the function itself. Comparing two computed hashes would still pass if
	// the function changed.
	EXPECT_EQ(StPackedDictionaryKey::GetHashCode("a", 1), 354u);
	EXPECT_EQ(StPackedDictionaryKey("").GetHash(), 0u);
	EXPECT_EQ(StPackedDictionaryKey("a").GetHash(), 354u);

	// Past 16 bytes only the first 8 and the last 8 count.
	const std::string a = "abcdefghij0klmnopqrst";
	std::string b = a;
	// The name has 21 bytes, so the first 8 are 0 to 7 and the last 8 are 13 to 20. Index 10 lies
	// in the gap between them and must not affect the hash.
	b[10] = 'X';
	EXPECT_EQ(StPackedDictionaryKey::GetHashCode(a.data(), a.size()),
			  StPackedDictionaryKey::GetHashCode(b.data(), b.size()));
	// Up to 16 bytes, every byte counts.
	EXPECT_NE(StPackedDictionaryKey::GetHashCode("abcdefgh0", 9), StPackedDictionaryKey::GetHashCode("abcdefghX", 9));

	// Equality is length and bytes, case-sensitive.
	EXPECT_TRUE(StPackedDictionaryKey("name") == StPackedDictionaryKey("name", 4));
	EXPECT_FALSE(StPackedDictionaryKey("name") == StPackedDictionaryKey("Name"));
	EXPECT_FALSE(StPackedDictionaryKey("name") == StPackedDictionaryKey("nam"));
}

TEST(PackedDictionaryKey, KeysFromBytesAreBoundedAndReadNothingPastTheirSource)
{
	struct Case
	{
		size_t fLength;
		size_t fExpectedLength;
	};
	// 255 is the longest length that one length byte can hold. The row with 1000 tells refusal
	// from wrap-around: cut down to a byte, 1000 would give 232, while the expected length is 0.
	const Case cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 0}, {1000, 0}};
	for (const Case& c : cases)
	{
		// Exactly fLength bytes, no terminator: the sanitizer catches any read past them.
		std::unique_ptr<char[]> bytes(new char[c.fLength == 0 ? 1 : c.fLength]);
		// At length zero nothing is written, so the one byte allocated stays uninitialised and the
		// key has no reason to look at it.
		std::memset(bytes.get(), 'x', c.fLength);
		const StPackedDictionaryKey key(bytes.get(), c.fLength);
		EXPECT_EQ(key.GetKeyLength(), c.fExpectedLength) << c.fLength;
		EXPECT_EQ(key.GetKey()[key.GetKeyLength()], 0) << "the owned copy is terminated";
		// A refused name hashes as the empty key does, with 0, and not as the bytes that were
		// passed in. Length and hash therefore agree with each other.
		if (c.fExpectedLength == 0)
			EXPECT_EQ(key.GetHash(), 0u);
		else
			EXPECT_EQ(key.GetHash(), StPackedDictionaryKey::GetHashCode(bytes.get(), c.fLength));
	}

	// A literal beyond 255 bytes is the empty key too.
	const std::string longLiteral(300, 'y');
	// This constructor gets no length and must find the end of the text itself, yet the same limit
	// applies.
	EXPECT_EQ(StPackedDictionaryKey(longLiteral.c_str()).GetKeyLength(), 0u);
}

TEST(PackedDictionaryKey, KeysFromTextAreUTF8OfAtMost255Bytes)
{
	EXPECT_EQ(KeyText(StPackedDictionaryKey(VString("level"))), "level");
	// Text and literal forms of one name must hash alike, or a value stored under one form could
	// not be found through the index by the other.
	EXPECT_EQ(StPackedDictionaryKey(VString("level")).GetHash(), StPackedDictionaryKey("level").GetHash());

	// U+00E9 takes two bytes.
	VString accented;
	accented.AppendUniChar(0x00E9);
	EXPECT_EQ(KeyText(StPackedDictionaryKey(accented)), "\xC3\xA9");

	// ASCII takes one byte per character, so this text fills the limit exactly, and the one made
	// from it below is a single byte over.
	VString ascii255;
	for (int i = 0; i < 255; ++i)
		ascii255.AppendUniChar(u'a');
	EXPECT_EQ(StPackedDictionaryKey(ascii255).GetKeyLength(), 255u);

	VString ascii256 = ascii255;
	ascii256.AppendUniChar(u'a');
	const StPackedDictionaryKey tooLong(ascii256);
	EXPECT_EQ(tooLong.GetKeyLength(), 0u);
	EXPECT_EQ(tooLong.GetHash(), 0u);

	// 128 characters of two bytes make 256 bytes. The limit counts encoded bytes, so a text far
	// shorter than 255 characters can still be refused.
	VString twoByte128;
	for (int i = 0; i < 128; ++i)
		twoByte128.AppendUniChar(0x00E9);
	EXPECT_EQ(StPackedDictionaryKey(twoByte128).GetKeyLength(), 0u);

	EXPECT_EQ(KeyText(StPackedDictionaryKey(L"wide")), "wide");
	EXPECT_EQ(KeyText(StPackedDictionaryKey(L"\u00E9")), "\xC3\xA9");
}

TEST(PackedDictionaryKey, ANameThatCannotBeHeldIsInvalidNotJustEmpty)
{
	// The source strings are declared before the table and outlive it, because a key made from a
	// literal pointer or by Borrow may go on pointing at them.
	const std::string bytes300(300, 'v');
	VString text256;
	for (int i = 0; i < 256; ++i)
		text256.AppendUniChar(u'v');
	const std::wstring wide256(256, L'v');
	struct Case
	{
		const char* name;
		StPackedDictionaryKey key;
		bool valid;
	};
	// The first three rows have length zero and are valid, while the refused ones also end with
	// length zero. Length alone therefore cannot tell a real empty name from one that did not fit;
	// only IsValid can.
	const Case cases[] = {
	    {"empty literal", StPackedDictionaryKey(""), true},
	    {"empty text", StPackedDictionaryKey(VString()), true},
	    {"empty bytes", StPackedDictionaryKey("x", 0), true},
	    {"255 bytes", StPackedDictionaryKey(bytes300.data(), 255), true},
	    {"long literal", StPackedDictionaryKey(bytes300.c_str()), false},
	    {"long bytes", StPackedDictionaryKey(bytes300.data(), 256), false},
	    {"long borrowed bytes", StPackedDictionaryKey::Borrow(bytes300.data(), 256), false},
	    {"long text", StPackedDictionaryKey(text256), false},
	    {"long wide text", StPackedDictionaryKey(wide256.c_str()), false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.valid, c.key.IsValid());
		// Copies keep it.
		const StPackedDictionaryKey copy(c.key);
		EXPECT_EQ(c.valid, copy.IsValid());
		// The target starts out as a valid key, so an assignment that forgot to carry the flag
		// over would leave it valid and fail on the long names.
		StPackedDictionaryKey assigned("a");
		assigned = c.key;
		EXPECT_EQ(c.valid, assigned.IsValid());
	}
	// The stored form of an invalid key is still the empty key.
	EXPECT_EQ(0u, StPackedDictionaryKey(text256).GetKeyLength());
}

TEST(PackedDictionaryKey, LoneSurrogatesInTextBecomeOneReplacementCharacter)
{
	struct Case
	{
		std::u16string units;
		const char* bytes;
	};
	// The literals are split before "b" because b is a hex digit and would otherwise be read as
	// part of the escape. A low half followed by a high half is not a pair, so that row gives two
	// replacement characters, whereas D83D DE00 joins into U+1F600 and its four bytes.
	const Case cases[] = {
	    {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
	    {u"a\xDC00", "a\xEF\xBF\xBD"},
	    {u"\xD800", "\xEF\xBF\xBD"},  // a high half at the end
	    {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
	    {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a pair is one character
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.bytes);
		VString text;
		for (char16_t unit : c.units)
			text.AppendUniChar(UniChar(unit));
		const StPackedDictionaryKey key(text);
		EXPECT_TRUE(key.IsValid());
		EXPECT_EQ(c.bytes, KeyText(key));
		// Stored again from its own decoded name, the key does not change.
		VString decoded(key.GetKey(), key.GetKeyLength(), VTC_UTF_8);
		EXPECT_EQ(c.bytes, KeyText(StPackedDictionaryKey(decoded)));
	}
	// A lone half costs 3 bytes like U+FFFD: 85 of them still fit.
	VString halves;
	for (int i = 0; i < 85; ++i)
		halves.AppendUniChar(0xDC00);
	EXPECT_EQ(255u, StPackedDictionaryKey(halves).GetKeyLength());
}

TEST(PackedDictionaryKey, CopiesOwnOrBorrowLikeTheirSource)
{
	static const char kLiteral[] = "borrowed";
	const StPackedDictionaryKey borrowed(kLiteral);
	const StPackedDictionaryKey borrowedCopy(borrowed);
	// Equal pointers show that neither the key nor its copy duplicated the text. The literal
	// therefore has to outlive both.
	EXPECT_EQ(borrowedCopy.GetKey(), kLiteral);

	std::string source = "owned";
	const StPackedDictionaryKey owned(source.data(), source.size());
	// This key begins by borrowing a literal, so the assignment has to turn it into an owner as
	// well as copy the bytes.
	StPackedDictionaryKey ownedCopy("x");
	ownedCopy = owned;
	// Changing the source afterwards would show through in any key that still pointed at it.
	source[0] = 'X';
	EXPECT_NE(ownedCopy.GetKey(), owned.GetKey());
	EXPECT_EQ(KeyText(ownedCopy), "owned");
	EXPECT_EQ(ownedCopy.GetHash(), owned.GetHash());
}

TEST(PackedDictionaryIndex, TableSizesFollowTheBucketTable)
{
	struct Case
	{
		size_t fCount;
		size_t fSize;
	};
	// Many rows sit on both sides of a step: 8 keys still get 11 buckets and 9 get 23; 17 get 23
	// and 18 get 41. Beyond the largest count in the table the answer is 0, meaning there is no
	// size to offer.
	const Case cases[] = {{0, 5},	  {4, 5},		{5, 11},	   {6, 11},		   {8, 11},
						  {9, 23},	  {12, 23},		{17, 23},	   {18, 41},	   {29, 41},
						  {30, 67},	  {5778, 9349}, {5779, 15121}, {2537720636u, 4106118251u},
						  {2537720637u, 0}};
	for (const Case& c : cases)
		EXPECT_EQ(_VHashKeyMap::_ComputeHashVectorSize(c.fCount), c.fSize) << c.fCount;
}

TEST(PackedDictionaryIndex, PutProbesForwardAndReportsAFullTable)
{
	_VHashKeyMap map;
	// A count of zero still gives the smallest table, 5 buckets, which the hashes below are chosen
	// for.
	ASSERT_TRUE(map.Rebuild(0));
	ASSERT_EQ(map.GetSize(), 5u);
	// Hashes 3, 8 and 13 share bucket 3; the walk wraps past the last bucket.
	EXPECT_TRUE(map.Put(3, 0));
	// Hash 8 finds bucket 3 taken and goes to 4. Hash 13 finds 3 and 4 taken and wraps to 0. Hash
	// 4 passes 4 and 0 and lands in 1, and hash 0 passes 0 and 1 and lands in 2. Read by bucket,
	// the stored numbers are 2, 3, 4, 0, 1.
	EXPECT_TRUE(map.Put(8, 1));
	EXPECT_TRUE(map.Put(13, 2));
	EXPECT_TRUE(map.Put(4, 3));
	EXPECT_TRUE(map.Put(0, 4));
	EXPECT_EQ(map.GetBuckets(), (std::vector<int32>{2, 3, 4, 0, 1}));
	// With every bucket taken the walk has to end after one round, report failure and leave the
	// stored numbers as they were.
	EXPECT_FALSE(map.Put(1, 5));
	EXPECT_EQ(map.GetBuckets(), (std::vector<int32>{2, 3, 4, 0, 1}));

	_VHashKeyMap none;
	EXPECT_FALSE(none.Put(1, 0)) << "no table, no room";
}

TEST(PackedDictionaryIndex, BuiltAboveFiveKeysAndGrownWhenFull)
{
	Dictionary dictionary;
	const std::vector<std::string> names = MakeNames(40);
	for (int i = 0; i < 5; ++i)
		dictionary.SetValue(StPackedDictionaryKey(names[i].c_str()), VLong(i));
	// The lookups are repeated to show that no number of them builds an index while there are only
	// five keys.
	for (int pass = 0; pass < 3; ++pass)
		for (int i = 0; i < 5; ++i)
			EXPECT_EQ(ReadLong(dictionary, names[i].c_str()), i);
	EXPECT_TRUE(dictionary.GetHashKeyMap().IsEmpty()) << "five keys scan";

	dictionary.SetValue(StPackedDictionaryKey(names[5].c_str()), VLong(5));
	EXPECT_TRUE(dictionary.GetHashKeyMap().IsEmpty()) << "the index waits for a lookup";
	// This is the lookup that builds the index. Six keys give 11 buckets, as in the size table.
	EXPECT_EQ(ReadLong(dictionary, names[0].c_str()), 0);
	EXPECT_EQ(dictionary.GetHashKeyMap().GetSize(), 11u);

	// Keys 7 to 11 fill the 11-bucket table; the 12th rebuilds it to 23 buckets.
	for (int i = 6; i < 11; ++i)
		dictionary.SetValue(StPackedDictionaryKey(names[i].c_str()), VLong(i));
	EXPECT_EQ(dictionary.GetHashKeyMap().GetSize(), 11u);
	dictionary.SetValue(StPackedDictionaryKey(names[11].c_str()), VLong(11));
	EXPECT_EQ(dictionary.GetHashKeyMap().GetSize(), 23u);

	// More than 23 keys cannot fit in 23 buckets, so the table has to grow again on the way to 40.
	// The reads after it check that no key was lost while the buckets were laid out anew.
	for (int i = 12; i < 40; ++i)
		dictionary.SetValue(StPackedDictionaryKey(names[i].c_str()), VLong(i));
	EXPECT_EQ(dictionary.GetCount(), 40u);
	for (int i = 0; i < 40; ++i)
		EXPECT_EQ(ReadLong(dictionary, names[i].c_str()), i);
	VLong absent;
	EXPECT_FALSE(dictionary.GetValue("k41", absent));
	EXPECT_FALSE(dictionary.GetValue("", absent));
	EXPECT_EQ(KeyNames(dictionary), names) << "insertion order survives the index";
}

TEST(PackedDictionaryIndex, KeysSharingAHomeBucketAreBothFound)
{
	// Look for two names whose hashes meet in the same of 11 buckets, and one name whose home
	// bucket stays empty.
	Dictionary dictionary;
	std::vector<std::string> names;
	std::vector<bool> used(11, false);
	std::string twin;
	// Names whose home is already taken are skipped until six with different homes are found. Only
	// then is the twin sought, so it is certain to share a home with one of the six.
	for (int i = 0; names.size() < 6 || twin.empty(); ++i)
	{
		const std::string name = "n" + std::to_string(i);
		const size_t home = StPackedDictionaryKey::GetHashCode(name.data(), name.size()) % 11;
		if (!used[home] && names.size() < 6)
		{
			used[home] = true;
			names.push_back(name);
		}
		else if (used[home] && twin.empty() && names.size() == 6)
		{
			twin = name;
		}
	}
	for (size_t i = 0; i < names.size(); ++i)
		dictionary.SetValue(StPackedDictionaryKey(names[i].c_str()), VLong(int32(i)));
	// The twin goes in last, after the name whose home bucket it shares. Finding both means that a
	// lookup compares keys and walks on when the first bucket belongs to another name.
	dictionary.SetValue(StPackedDictionaryKey(twin.c_str()), VLong(99));
	EXPECT_EQ(ReadLong(dictionary, twin.c_str()), 99);
	for (size_t i = 0; i < names.size(); ++i)
		EXPECT_EQ(ReadLong(dictionary, names[i].c_str()), int32(i));
	// The homes above were computed modulo 11, so the test proves nothing unless the table really
	// has that size.
	ASSERT_EQ(dictionary.GetHashKeyMap().GetSize(), 11u);

	std::string homeless;
	for (int i = 0; homeless.empty(); ++i)
	{
		const std::string name = "z" + std::to_string(i);
		const size_t home = StPackedDictionaryKey::GetHashCode(name.data(), name.size()) % 11;
		// The real buckets are consulted rather than the used flags, because the twin also
		// occupies a bucket outside its home. Seven keys leave four of the 11 empty, and a lookup
		// that starts at an empty one must report a miss.
		if (dictionary.GetHashKeyMap().GetBuckets()[home] == _VHashKeyMap::tag_empty)
			homeless = name;
	}
	VLong value;
	EXPECT_FALSE(dictionary.GetValue(StPackedDictionaryKey(homeless.c_str()), value));
}

TEST(PackedDictionary, RecordsAreKindThenPointerFormInWholeUnits)
{
	Dictionary dictionary;
	dictionary.SetValue("a", VLong(7));
	dictionary.SetValue("b", VBoolean(true));
	dictionary.SetValue("c", VString("hi"));
	// VLong: kind 4 and 4 bytes (3 units); VBoolean: kind 1, one byte and padding (2 units);
	// VString: kind 10, int32 length 2 and two units (5 units).
	const std::vector<uint16> expected = {4, 7, 0, 1, 1, 10, 2, 0, u'h', u'i'};
	// Only the length of the expected list is compared as a whole: 3 + 2 + 5 = 10 units. The
	// contents are checked piece by piece below, which leaves the padding byte out.
	const std::vector<uint16>& store = dictionary.GetBackingStore();
	ASSERT_EQ(store.size(), expected.size());
	EXPECT_EQ(store[0], 4);
	int32 number = 0;
	// The number starts one 16-bit unit into the record and may not be aligned for an int32, so it
	// is copied out instead of read through a cast pointer.
	std::memcpy(&number, &store[1], 4);
	EXPECT_EQ(number, 7);
	EXPECT_EQ(store[3], 1);
	// The mask keeps the byte that holds the boolean and ignores the padding beside it.
	EXPECT_EQ(store[4] & 0xFF, 1);
	EXPECT_EQ(store[5], 10);
	EXPECT_EQ(store[8], u'h');
	EXPECT_EQ(store[9], u'i');

	// The size is in bytes, includes the two-byte kind and leaves padding out: 2 + 4 = 6 for the
	// VLong, 2 + 1 = 3 for the VBoolean, 2 + 4 + 4 = 10 for the string. The boolean still takes
	// two whole units in the store, so moving from one record to the next needs rounding up.
	EXPECT_EQ(VPackedValue_VValueSingle::GetValueAllocatedBytes(&store[0]), 6u);
	EXPECT_EQ(VPackedValue_VValueSingle::GetValueAllocatedBytes(&store[3]), 3u);
	EXPECT_EQ(VPackedValue_VValueSingle::GetValueAllocatedBytes(&store[5]), 10u);

	// The key bytes: a length byte, then the bytes, no terminator.
	EXPECT_EQ(dictionary.GetKeyBytesBlock(), (std::vector<uint8>{1, 'a', 1, 'b', 1, 'c'}));
}

TEST(PackedDictionary, SetValueReplacesAndAppendDoesNotLook)
{
	Dictionary dictionary;
	dictionary.SetValue("x", VLong(1));
	dictionary.SetValue("x", VLong(2));
	EXPECT_EQ(dictionary.GetCount(), 1u);
	EXPECT_EQ(ReadLong(dictionary, "x"), 2);

	// Append adds a second entry under the same name without searching. Which of the two a lookup
	// returns is left open, so either value is accepted below.
	dictionary.Append("x", VLong(3));
	EXPECT_EQ(dictionary.GetCount(), 2u);
	const int32 found = ReadLong(dictionary, "x");
	EXPECT_TRUE(found == 2 || found == 3);

	// This call only replaces: for a name that is missing it returns false and adds no entry.
	EXPECT_FALSE(dictionary.SetExistingValue("y", VLong(4)));
	EXPECT_EQ(dictionary.GetCount(), 2u);
}

TEST(PackedDictionary, SameSizeReplacementIsInPlaceOtherwiseCachedUntilPacked)
{
	Dictionary dictionary;
	dictionary.SetValue("n", VLong(6));
	dictionary.SetValue("m", VLong(1));
	const size_t units = dictionary.GetBackingStore().size();

	// Both VLong records take three units, so the new number overwrites the old one, with no
	// change in the store's size and nothing to pack.
	dictionary.SetValue("n", VLong(42));
	EXPECT_FALSE(dictionary.IsStale());
	EXPECT_EQ(dictionary.GetBackingStore().size(), units);
	EXPECT_EQ(ReadLong(dictionary, "n"), 42);

	// A record of another size cannot take the string: the cache does, the store is stale.
	dictionary.SetValue("n", VString("forty-two"));
	EXPECT_TRUE(dictionary.IsStale());
	// Until packing, the old VLong record stays in the store. Code that reads the raw store of a
	// stale dictionary sees the former value; GetValue sees the new one.
	EXPECT_EQ(dictionary.GetBackingStore()[0], ValueKind_Long);
	VString text;
	EXPECT_TRUE(dictionary.GetValue("n", text));
	EXPECT_EQ(ToUTF8(text), "forty-two");

	// The copy packs its source and holds the string in its own record.
	Dictionary copy;
	copy = dictionary;
	EXPECT_FALSE(dictionary.IsStale());
	EXPECT_FALSE(copy.IsStale());
	EXPECT_EQ(copy.GetBackingStore()[0], ValueKind_String);
	// Emptied first, so that the text left from the earlier read cannot make the next check pass.
	text.Clear();
	EXPECT_TRUE(copy.GetValue("n", text));
	EXPECT_EQ(ToUTF8(text), "forty-two");
	EXPECT_EQ(ReadLong(copy, "m"), 1);

	// The copy is independent of the source.
	dictionary.SetValue("m", VLong(5));
	EXPECT_EQ(ReadLong(copy, "m"), 1);
}

TEST(PackedDictionary, ReadingConvertsToTheCallersKind)
{
	Dictionary dictionary;
	dictionary.SetValue("n", VLong(-1234));
	VString text;
	EXPECT_TRUE(dictionary.GetValue("n", text));
	EXPECT_EQ(ToUTF8(text), "-1234");

	VLong8 wide;
	EXPECT_TRUE(dictionary.GetValue("n", wide));
	EXPECT_EQ(wide.GetLong8(), -1234);

	dictionary.SetValue("s", VString("77"));
	VLong number;
	EXPECT_TRUE(dictionary.GetValue("s", number));
	EXPECT_EQ(number.GetLong(), 77);
}

TEST(PackedDictionary, RemovingTheMiddleKeepsTheOthersInOrder)
{
	struct Case
	{
		int fCount;
		int fRemoved;
	};
	// Without and with an index.
	const Case cases[] = {{3, 2}, {8, 4}, {8, 1}, {8, 8}};
	for (const Case& c : cases)
	{
		Dictionary dictionary;
		std::vector<std::string> names = MakeNames(c.fCount);
		for (int i = 0; i < c.fCount; ++i)
		{
			// Mixed record sizes, so that later value offsets really move.
			if (i % 2 == 0)
				dictionary.SetValue(StPackedDictionaryKey(names[i].c_str()), VLong(i));
			else
				dictionary.SetValue(StPackedDictionaryKey(names[i].c_str()), VString(names[i].c_str()));
		}
		const std::string removed = names[c.fRemoved - 1];
		dictionary.Clear(StPackedDictionaryKey(removed.c_str()));
		EXPECT_TRUE(dictionary.GetHashKeyMap().IsEmpty()) << "removal empties the index";
		names.erase(names.begin() + (c.fRemoved - 1));
		EXPECT_EQ(KeyNames(dictionary), names);

		VString text;
		EXPECT_FALSE(dictionary.GetValue(StPackedDictionaryKey(removed.c_str()), text));
		// Names are rebuilt from i because one element has been erased from the vector, so its
		// positions no longer match the values. Even entries were stored as numbers and are read
		// into text: "k3" was set to 2 and must come back as "2".
		for (int i = 0; i < c.fCount; ++i)
		{
			const std::string name = "k" + std::to_string(i + 1);
			if (name == removed)
				continue;
			text.Clear();
			EXPECT_TRUE(dictionary.GetValue(StPackedDictionaryKey(name.c_str()), text)) << name;
			EXPECT_EQ(ToUTF8(text), (i % 2 == 0) ? std::to_string(i) : name) << name;
		}
	}
}

TEST(PackedDictionary, NthOutOfRangeGivesEndAndAnEmptyName)
{
	Dictionary dictionary;
	dictionary.SetValue("first", VLong(1));
	dictionary.SetValue("second", VLong(2));
	// The name starts with text in it, so the check shows that a failed search clears the caller's
	// string rather than leaving it alone.
	VString name("stale");
	EXPECT_EQ(dictionary._FindNth(0, &name), dictionary.end());
	EXPECT_TRUE(name.IsEmpty());
	name.FromCString("stale");
	// Positions count from one, so with two entries both 0 and 3 are out of range.
	EXPECT_EQ(dictionary._FindNth(3, &name), dictionary.end());
	EXPECT_TRUE(name.IsEmpty());
	EXPECT_EQ(dictionary._GetValue(dictionary.end()), nullptr);

	const auto second = dictionary._FindNth(2, &name);
	ASSERT_NE(second, dictionary.end());
	EXPECT_EQ(ToUTF8(name), "second");
	ASSERT_NE(dictionary._GetValue(second), nullptr);
	EXPECT_EQ(dictionary._GetValue(second)->GetLong(), 2);
}

TEST(PackedDictionary, RecordsOfUnknownOrDamagedKindsAreFoundButNotRead)
{
	Dictionary dictionary;
	// Kind 12 has no value class.
	auto slot = dictionary._Append("image", 2);
	ASSERT_NE(slot, dictionary.end());
	const_cast<uint16*>(dictionary.GetRecord(*slot))[0] = ValueKind_Image;
	// A string record whose length claims far more units than the record holds.
	slot = dictionary._Append("broken", 6);
	ASSERT_NE(slot, dictionary.end());
	// The record pointer is taken only after the append, since adding to the store may move its
	// memory.
	uint16* record = const_cast<uint16*>(dictionary.GetRecord(*slot));
	record[0] = ValueKind_String;
	const int32 claimed = 100000;
	std::memcpy(record + 1, &claimed, 4);

	// The starting value shows that nothing was written. GetValue returns true because the name
	// exists, even though its record cannot be read, so true alone does not mean that the caller's
	// value was set.
	VLong value(5);
	EXPECT_TRUE(dictionary.GetValue("image", value));
	EXPECT_EQ(value.GetLong(), 5);
	// Here the unreadable record does show: _GetValue gives null for it, so a caller must test the
	// pointer even when the name was found.
	EXPECT_EQ(dictionary._GetValue(dictionary._Find("image")), nullptr);
	EXPECT_EQ(VPackedValue_VValueSingle::GetValueAllocatedBytes(dictionary.GetRecord(*dictionary._Find("image"))), 2u);

	VString text("unchanged");
	EXPECT_TRUE(dictionary.GetValue("broken", text));
	EXPECT_EQ(ToUTF8(text), "unchanged");
	EXPECT_EQ(dictionary._GetValue(dictionary._Find("broken")), nullptr);

	// Replacing the unknown record goes through the cache and packing rewrites the store.
	dictionary.SetValue("image", VLong(9));
	EXPECT_TRUE(dictionary.IsStale());
	dictionary._Pack();
	EXPECT_FALSE(dictionary.IsStale());
	EXPECT_EQ(ReadLong(dictionary, "image"), 9);
	EXPECT_EQ(dictionary.GetBackingStore()[0], ValueKind_Long);
}

namespace {

// Returns a copy of the bytes, so the result does not depend on the stream, which ends with this
// function. Writing is closed before the data pointer and size are asked for.
std::vector<uint8> WrittenDictionary(const Dictionary& inDictionary)
{
	VPtrStream stream;
	stream.OpenWriting();
	EXPECT_EQ(VE_OK, inDictionary.WriteToStream(&stream, false));
	stream.CloseWriting(true);
	const uint8* data = static_cast<const uint8*>(stream.GetDataPtr());
	return std::vector<uint8>(data, data + stream.GetDataSize());
}

// Hands the error back instead of checking it, so that each test decides what to expect. The
// stream is closed on failure too.
VError ReadDictionary(Dictionary& ioDictionary, const std::vector<uint8>& inBytes)
{
	VConstPtrStream stream(inBytes.data(), int64(inBytes.size()));
	stream.OpenReading();
	const VError error = ioDictionary.ReadFromStream(&stream);
	stream.CloseReading();
	return error;
}

}  // namespace

TEST(PackedDictionary, StoreUnitsPastTheLastRecordAreNotKept)
{
	Dictionary written;
	written.Append("a", VLong(7));
	std::vector<uint8> bytes = WrittenDictionary(written);
	// The form ends with the unit count and the one record of three units (kind, 32 bits).
	ASSERT_GE(bytes.size(), 10u);
	// Ten bytes from the end: four for the count and six for the three units. The size check
	// before it keeps the unsigned subtraction from wrapping, and the check on the count confirms
	// that the offset is right.
	const size_t countAt = bytes.size() - 10;
	int32 units = 0;
	std::memcpy(&units, bytes.data() + countAt, sizeof(units));
	ASSERT_EQ(units, 3);
	for (int32 extra : {1, 40})
	{
		std::vector<uint8> padded = bytes;
		const int32 more = units + extra;
		// The count is raised together with the bytes added below, so the stream stays consistent:
		// one extra unit gives a count of 4 and 2 more bytes, 40 give 43 and 80 more bytes.
		std::memcpy(padded.data() + countAt, &more, sizeof(more));
		padded.insert(padded.end(), size_t(extra) * 2, 0xAB);

		// A value added after reading lands right behind the last record, so the saved form
		// reads back whole.
		Dictionary read;
		ASSERT_EQ(VE_OK, ReadDictionary(read, padded)) << extra;
		EXPECT_EQ(ReadLong(read, "a"), 7);
		read.Append("b", VLong(8));
		Dictionary again;
		// The second round trip is the real check. Units kept from the padding would lie between
		// the two records and could spoil what is read back for "b".
		ASSERT_EQ(VE_OK, ReadDictionary(again, WrittenDictionary(read))) << extra;
		EXPECT_EQ(KeyNames(again), (std::vector<std::string>{"a", "b"}));
		EXPECT_EQ(ReadLong(again, "a"), 7);
		EXPECT_EQ(ReadLong(again, "b"), 8);
	}
}
