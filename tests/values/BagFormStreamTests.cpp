// The bag's stream forms: the 'VBAG' header, the minimal form with its keys blocks, records and
// indexes, both byte orders, the earlier form, and refusal of truncated or damaged data.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LargeFormSupport.h"
#include "VBlob.h"
#include "VDuration.h"
#include "VLong.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "VTime.h"
#include "VUUID.h"
#include "VValueBag.h"
#include "ValueTestSupport.h"

using namespace plim;
using plim::test::Text;
using plim::test::BagRef;
using plim::test::NewBag;

namespace {

using Bytes = std::vector<uint8>;

enum class Order
{
	kLittle,
	kBig
};

// Both helpers below call this after opening the stream and before any data passes, because each
// multi-byte number is converted as it is written or read.
void SetOrder(VStream& ioStream, Order inOrder)
{
	if (inOrder == Order::kBig)
		ioStream.SetBigEndian();
	else
		ioStream.SetLittleEndian();
}

// Writes through a stream of the given order and returns the bytes.
template <class Writer>
Bytes Write(Order inOrder, Writer inWriter, VError* outError = nullptr)
{
	// The stream lives only for this call, so the result is a copy of its bytes. A writer's error
	// fails the test right here unless the caller asked to receive it.
	VPtrStream stream;
	stream.SetCharSet(VTC_UTF_8);
	EXPECT_EQ(VE_OK, stream.OpenWriting());
	SetOrder(stream, inOrder);
	const VError error = inWriter(stream);
	if (outError != nullptr)
		*outError = error;
	else
		EXPECT_EQ(VE_OK, error);
	stream.CloseWriting(true);
	const uint8* data = static_cast<const uint8*>(stream.GetDataPtr());
	return Bytes(data, data + stream.GetDataSize());
}

// Writes the form with the signature and version header, and expects success; tests that look for
// a refusal use a stream of their own.
Bytes WriteBag(const VValueBag& inBag, Order inOrder)
{
	return Write(inOrder, [&](VStream& ioStream) { return inBag.WriteToStream(&ioStream); });
}

// Reads the bytes through a stream of the given order.
template <class Reader>
VError Read(const Bytes& inBytes, Order inOrder, Reader inReader)
{
	VConstPtrStream stream(inBytes.data(), int64(inBytes.size()));
	stream.SetCharSet(VTC_UTF_8);
	EXPECT_EQ(VE_OK, stream.OpenReading());
	SetOrder(stream, inOrder);
	// The error is handed back unchecked, since many callers feed in damaged data and expect a
	// certain failure.
	const VError error = inReader(stream);
	stream.CloseReading();
	return error;
}

VError ReadBag(const Bytes& inBytes, Order inOrder, VValueBag& ioBag)
{
	return Read(inBytes, inOrder, [&](VStream& ioStream) { return ioBag.ReadFromStream(&ioStream); });
}

// Bytes are copied in the machine's own order, and the hand-made data built with this is read as
// little-endian, so the two agree on a little-endian machine.
void AppendInt32(Bytes& ioBytes, int32 inValue)
{
	uint8 bytes[4];
	std::memcpy(bytes, &inValue, 4);
	ioBytes.insert(ioBytes.end(), bytes, bytes + 4);
}

// A description of a bag tree that covers names, kinds, texts and order at every level.
std::string Describe(const VValueBag& inBag)
{
	// Attributes come out as name:kind=text; and lists as name[...] with each child described in
	// turn. A bag with the Long 7 under "a" and one empty child under "c" gives {a:4=7;c[{}]}.
	// Because the kind is included, a value that came back with the same text but another type
	// would show.
	std::string out = "{";
	VString name;
	VString text;
	for (int32 i = 1; i <= inBag.GetAttributesCount(); ++i)
	{
		const VValueSingle* value = inBag.GetNthAttribute(i, &name);
		// The string is shared by all rounds, so a null value would otherwise be described with
		// the text of the attribute before it.
		text.Clear();
		if (value != nullptr)
			value->GetString(text);
		const int kind = (value != nullptr) ? int(value->GetValueInfo()->GetKind()) : -1;
		out += Text(name) + ":" + std::to_string(kind) + "=" + Text(text) + ";";
	}
	for (int32 i = 1; i <= inBag.GetElementNamesCount(); ++i)
	{
		const VBagArray* array = inBag.GetNthElementName(i, &name);
		out += Text(name) + "[";
		for (int32 n = 1; n <= array->GetCount(); ++n)
			out += Describe(*array->GetNth(n));
		out += "]";
	}
	return out + "}";
}

// A bag with every kind of attribute, a text, seven attributes (so an index), and two levels of
// children, one list holding two bags.
BagRef MakeRichBag()
{
	BagRef bag = NewBag();
	bag->SetValue("name", VString("h\u00e9llo"));
	bag->SetValue("count", VLong(-7));
	// Eight different bytes make any missed or partial swap visible in the value.
	bag->SetValue("big", VLong8(0x0102030405060708LL));
	bag->SetValue("ratio", VReal(2.5));
	bag->SetValue("flag", VBoolean(true));
	bag->SetValue("word", VWord(0x1234));
	bag->SetValue("wait", VDuration(90061001));
	VUUIDBuffer buffer;
	// Gives the bytes 0x00, 0x11, 0x22 and so on up to 0xFF, all different, so a moved byte cannot
	// go unnoticed.
	for (int i = 0; i < 16; ++i)
		buffer.fBytes[i] = uint8(i * 17);
	bag->SetValue("id", VUUID(buffer));
	VTime date;
	date.FromUTCTime(2023, 12, 31, 23, 59, 58, 997);
	bag->SetValue("date", date);
	bag->AppendToCData(VString("text"));

	BagRef first = NewBag();
	first->SetValue("x", VByte(3));
	BagRef grandChild = NewBag();
	grandChild->SetValue("deep", VString("down"));
	first->AddElement("leaf", grandChild.Get());
	BagRef second = NewBag();
	// An empty text exercises a string record with no characters behind its length.
	second->SetValue("x", VString(""));
	bag->AddElement("item", first.Get());
	bag->AddElement("item", second.Get());
	BagRef other = NewBag();
	bag->AddElement("other", other.Get());
	return bag;
}

}  // namespace

TEST(BagFormStream, EmptyBagHeaderInBothOrders)
{
	// Four signature bytes, a two-byte version of 1 and two zero bytes make the header. The ninth
	// byte holds the flags of the bag, and zero says it has neither attributes nor elements.
	// Signature and version both turn with the byte order.
	const struct
	{
		Order fOrder;
		Bytes fBytes;
	} cases[] = {
		{Order::kBig, {0x56, 0x42, 0x41, 0x47, 0x00, 0x01, 0x00, 0x00, 0x00}},
		{Order::kLittle, {0x47, 0x41, 0x42, 0x56, 0x01, 0x00, 0x00, 0x00, 0x00}},
	};
	for (const auto& c : cases)
	{
		BagRef bag = NewBag();
		EXPECT_EQ(WriteBag(*bag, c.fOrder), c.fBytes);
		BagRef read = NewBag();
		// Reading replaces the content: an attribute from before must not survive, even when the
		// stream holds an empty bag.
		read->SetValue("stale", VLong(1));
		EXPECT_EQ(VE_OK, ReadBag(c.fBytes, c.fOrder, *read));
		EXPECT_TRUE(read->IsEmpty());
	}
}

TEST(BagFormStream, MinimalFormLaysOutKeysAndRecords)
{
	BagRef bag = NewBag();
	bag->SetValue("a", VLong(7));
	// Flags 1 means attributes only. Then come the key count 1, the key bytes 2, the key as a
	// length and its letter, and 0 for no index. The records take 3 units of two bytes: one for
	// the kind (4) and two for the value 7.
	const Bytes expected = {0x01, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 'a', 0x00, 0x03, 0, 0, 0, 0x04, 0x00, 0x07, 0, 0, 0};
	EXPECT_EQ(expected, Write(Order::kLittle, [&](VStream& s) { return bag->WriteToStreamMinimal(&s, true); }));

	// The same in big-endian: counts, kind and value swapped, key bytes not.
	const Bytes big = {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0x01, 'a', 0x00, 0, 0, 0, 0x03, 0x00, 0x04, 0, 0, 0, 0x07};
	EXPECT_EQ(big, Write(Order::kBig, [&](VStream& s) { return bag->WriteToStreamMinimal(&s, true); }));

	// A boolean takes two units: the kind, its byte and a zero padding byte.
	BagRef flag = NewBag();
	flag->SetValue("b", VBoolean(true));
	// Records are counted in units of two bytes, so the single byte of a boolean has to be padded
	// for the next record to start on a whole unit.
	const Bytes withFlag = {0x01, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 'b', 0x00, 0x02, 0, 0, 0, 0x01, 0x00, 0x01, 0x00};
	EXPECT_EQ(withFlag, Write(Order::kLittle, [&](VStream& s) { return flag->WriteToStreamMinimal(&s, false); }));
}

TEST(BagFormStream, IndexIsWrittenFromSixKeys)
{
	// Five and six lie on the two sides of the limit from which an index is written.
	for (int keys : {5, 6})
	{
		BagRef bag = NewBag();
		for (int i = 0; i < keys; ++i)
			bag->SetValue(StPackedDictionaryKey(VString(std::string(1, char('a' + i)).c_str())), VBoolean(true));
		const Bytes bytes = Write(Order::kLittle, [&](VStream& s) { return bag->WriteToStreamMinimal(&s, true); });
		// flags, count, size, then keys of 2 bytes each, then the index flag.
		const size_t flagAt = 1 + 4 + 4 + size_t(keys) * 2;
		// Stops the test before a short result is indexed beyond its end.
		ASSERT_GT(bytes.size(), flagAt);
		if (keys == 5)
		{
			// The index was asked for, but five keys are too few to get one.
			EXPECT_EQ(bytes[flagAt], 0);
			continue;
		}
		ASSERT_EQ(bytes[flagAt], 1);
		int32 buckets = 0;
		// For six keys the flag is at 9 + 12 = 21, so this count starts at byte 22. That is no
		// multiple of four, hence the copy instead of a cast.
		std::memcpy(&buckets, &bytes[flagAt + 1], 4);
		EXPECT_EQ(buckets, 11);
		// Then the 11 buckets, the units count (6 records of 2 units) and the records.
		int32 units = 0;
		std::memcpy(&units, &bytes[flagAt + 5 + 44], 4);
		EXPECT_EQ(units, 12);
		// With the flag at 21 the total is 21 + 5 + 44 + 4 + 24 = 98 bytes: flag and bucket count,
		// 11 buckets of four bytes, the units count, and 12 units of two bytes. Nothing may follow
		// the records.
		EXPECT_EQ(bytes.size(), flagAt + 5 + 44 + 4 + 24);

		// Without asking, no index is written even for six keys.
		const Bytes plain = Write(Order::kLittle, [&](VStream& s) { return bag->WriteToStreamMinimal(&s, false); });
		EXPECT_EQ(plain[flagAt], 0);
	}
}

TEST(BagFormStream, RoundTripsInBothOrders)
{
	BagRef bag = MakeRichBag();
	const std::string description = Describe(*bag);
	Bytes little = WriteBag(*bag, Order::kLittle);
	Bytes big = WriteBag(*bag, Order::kBig);
	EXPECT_NE(little, big);
	// The order changes only how bytes are arranged inside a number, never which fields are
	// written, so the sizes must match.
	EXPECT_EQ(little.size(), big.size());
	// Writing in the other order converts copies: the bag itself is unchanged.
	EXPECT_EQ(Describe(*bag), description);

	// Each form is read with the order it was written in; the order comes from the stream, and a
	// mismatch would already fail at the signature.
	for (const auto& [bytes, order] : {std::pair{little, Order::kLittle}, std::pair{big, Order::kBig}})
	{
		BagRef read = NewBag();
		ASSERT_EQ(VE_OK, ReadBag(bytes, order, *read));
		EXPECT_EQ(Describe(*read), description);
		// The index read from the stream finds every key.
		VLong8 big8;
		EXPECT_TRUE(read->GetValue("big", big8));
		EXPECT_EQ(big8.GetLong8(), 0x0102030405060708LL);
		VString name;
		EXPECT_TRUE(read->GetValue("name", name));
		EXPECT_EQ(name, VString("h\u00e9llo"));
		EXPECT_EQ(read->GetValue("missing", name), false);
		// And writing again gives the same bytes.
		EXPECT_EQ(WriteBag(*read, order), bytes);
	}
}

TEST(BagFormStream, StaleValuesArePackedBeforeWriting)
{
	BagRef bag = NewBag();
	bag->SetValue("v", VLong(1));
	bag->SetValue("w", VLong(2));
	bag->SetValue("v", VString("now a longer text"));	// cached, record out of date
	// Makes sure the test reaches its subject: if the new text had gone straight into the record,
	// the write below would pass without packing anything.
	ASSERT_TRUE(bag->GetAttributes().IsStale());
	const Bytes bytes = WriteBag(*bag, Order::kBig);
	BagRef read = NewBag();
	ASSERT_EQ(VE_OK, ReadBag(bytes, Order::kBig, *read));
	// "v" keeps its place before "w" although its kind changed from Long (4) to String (10) and
	// its record grew.
	EXPECT_EQ(Describe(*read), "{v:10=now a longer text;w:4=2;}");
}

TEST(BagFormStream, WrongSignatureOrVersionLeavesTheBagEmpty)
{
	// The first case differs from a valid empty bag only in the version byte, the second only in
	// one signature byte, so each error can be put down to a single field.
	const struct
	{
		Bytes fBytes;
		VError fError;
	} cases[] = {
		{{0x47, 0x41, 0x42, 0x56, 0x02, 0x00, 0x00, 0x00, 0x00}, VE_BAG_STREAM_BAD_VERSION},
		{{0x58, 0x41, 0x42, 0x56, 0x01, 0x00, 0x00, 0x00, 0x00}, VE_STREAM_BAD_SIGNATURE},
		// The big-endian header read as little-endian is another signature.
		{{0x56, 0x42, 0x41, 0x47, 0x00, 0x01, 0x00, 0x00, 0x00}, VE_STREAM_BAD_SIGNATURE},
	};
	// Pins the number behind the name, so renumbering the error would fail here.
	EXPECT_EQ(VE_BAG_STREAM_BAD_VERSION, MakeVError(kKernelSignature, 212));
	for (const auto& c : cases)
	{
		BagRef bag = NewBag();
		// An old attribute in the bag shows that it is cleared even when the header is refused and
		// nothing can replace it.
		bag->SetValue("old", VLong(1));
		EXPECT_EQ(c.fError, ReadBag(c.fBytes, Order::kLittle, *bag));
		EXPECT_TRUE(bag->IsEmpty());
	}
}

TEST(BagFormStream, EveryTruncationIsRefused)
{
	BagRef bag = MakeRichBag();
	for (Order order : {Order::kLittle, Order::kBig})
	{
		const Bytes bytes = WriteBag(*bag, order);
		// Runs from no bytes at all up to one byte short of the full form.
		for (size_t length = 0; length < bytes.size(); ++length)
		{
			const Bytes cut(bytes.begin(), bytes.begin() + length);
			BagRef read = NewBag();
			// No beginning of the form may pass as a complete bag, so a cut that falls exactly
			// between two fields has to be noticed as well.
			EXPECT_NE(VE_OK, ReadBag(cut, order, *read)) << "length " << length;
		}
	}
}

TEST(BagFormStream, DamagedCountsAndLengthsAreRefused)
{
	// Minimal forms (after a valid header) whose fields do not hold together.
	auto attributes = [](int32 inCount, int32 inSize, Bytes inKeys, uint8 inIndexFlag, Bytes inRest) {
		// Builds flags, key count, key size, key bytes, index flag and the rest exactly as given.
		// Count and size are not derived from the keys, which is what lets a case contradict
		// itself.
		Bytes bytes = {0x01};
		AppendInt32(bytes, inCount);
		AppendInt32(bytes, inSize);
		bytes.insert(bytes.end(), inKeys.begin(), inKeys.end());
		bytes.push_back(inIndexFlag);
		bytes.insert(bytes.end(), inRest.begin(), inRest.end());
		return bytes;
	};
	// A correct store for one Long: 3 units holding kind 4 and the value 7. Cases that damage an
	// earlier field end with it, so that the field under test is the only wrong one.
	Bytes units1Long = {};
	AppendInt32(units1Long, 3);
	units1Long.insert(units1Long.end(), {0x04, 0x00, 7, 0, 0, 0});

	// A string record announcing 0x7FFFFFFF characters inside a store of just 3 units. The units
	// count itself is right, so only a check of the record can catch it.
	Bytes hugeString;
	AppendInt32(hugeString, 3);
	hugeString.insert(hugeString.end(), {0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0x7F});
	Bytes negativeString;
	AppendInt32(negativeString, 3);
	negativeString.insert(negativeString.end(), {0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
	Bytes negativeUnits;
	AppendInt32(negativeUnits, -1);
	Bytes hugeUnits;
	AppendInt32(hugeUnits, 0x7FFFFFFF);
	Bytes registeredArrayKind;	// a typed array is no attribute value
	AppendInt32(registeredArrayKind, 3);
	registeredArrayKind.insert(registeredArrayKind.end(), {103, 0x00, 1, 0, 0, 0});
	// One bucket that names slot 5 although the bag has a single key.
	Bytes indexOutOfRange;
	AppendInt32(indexOutOfRange, 1);
	AppendInt32(indexOutOfRange, 5);
	indexOutOfRange.insert(indexOutOfRange.end(), units1Long.begin(), units1Long.end());
	// Of the two buckets the first is empty (-1) and the second names slot 0. The slot number
	// itself is valid, but a lookup for "a" starts at bucket 0 and would never find the key.
	Bytes indexWithoutHome;	 // "a" hashes to 354, home bucket 354 % 2 = 0, which is empty
	AppendInt32(indexWithoutHome, 2);
	AppendInt32(indexWithoutHome, -1);
	AppendInt32(indexWithoutHome, 0);
	indexWithoutHome.insert(indexWithoutHome.end(), units1Long.begin(), units1Long.end());
	Bytes negativeBuckets;
	AppendInt32(negativeBuckets, -3);

	// Flags 2 means elements only: one name "c", no index, then the number of bags in its list.
	// The huge count is followed by a single byte, enough for one empty bag.
	Bytes hugeBagCount = {0x02};
	AppendInt32(hugeBagCount, 1);
	AppendInt32(hugeBagCount, 2);
	hugeBagCount.insert(hugeBagCount.end(), {0x01, 'c', 0x00});
	AppendInt32(hugeBagCount, 0x7FFFFFFF);
	hugeBagCount.push_back(0x00);
	Bytes negativeBagCount = {0x02};
	AppendInt32(negativeBagCount, 1);
	AppendInt32(negativeBagCount, 2);
	negativeBagCount.insert(negativeBagCount.end(), {0x01, 'c', 0x00});
	AppendInt32(negativeBagCount, -1);

	// Fields that contradict each other or are negative count as damage, while a size that is
	// plausible but larger than the rest of the stream counts as the end of the data. Keeping the
	// two apart shows which check stopped the read.
	constexpr VError kDamaged = VE_BAG_STREAM_DAMAGED;
	constexpr VError kShort = VE_STREAM_END_OF_DATA;	// a size the data does not hold
	// Three keys need at least three length bytes, so a key size of 2 cannot hold them. In the
	// same way one key of two bytes leaves a byte over when the size says 3, and a length of 5
	// runs past the two bytes given.
	const struct
	{
		const char* fWhat;
		Bytes fMinimal;
		VError fError;
	} cases[] = {
		{"negative key count", attributes(-1, 2, {0x01, 'a'}, 0, units1Long), kDamaged},
		{"more keys than bytes", attributes(3, 2, {0x01, 'a'}, 0, units1Long), kDamaged},
		{"key running past the key bytes", attributes(1, 2, {0x05, 'a'}, 0, units1Long), kDamaged},
		{"key bytes left over", attributes(1, 3, {0x01, 'a', 'b'}, 0, units1Long), kDamaged},
		{"huge key size", attributes(1, 0x7FFFFFFF, {0x01, 'a'}, 0, units1Long), kShort},
		{"negative units", attributes(1, 2, {0x01, 'a'}, 0, negativeUnits), kDamaged},
		{"huge units", attributes(1, 2, {0x01, 'a'}, 0, hugeUnits), kShort},
		{"string longer than the store", attributes(1, 2, {0x01, 'a'}, 0, hugeString), kDamaged},
		{"negative string length", attributes(1, 2, {0x01, 'a'}, 0, negativeString), kDamaged},
		{"kind that is no single value", attributes(1, 2, {0x01, 'a'}, 0, registeredArrayKind), kDamaged},
		{"bucket naming no slot", attributes(1, 2, {0x01, 'a'}, 1, indexOutOfRange), kDamaged},
		{"key without its home bucket", attributes(1, 2, {0x01, 'a'}, 1, indexWithoutHome), kDamaged},
		{"negative bucket count", attributes(1, 2, {0x01, 'a'}, 1, negativeBuckets), kDamaged},
		{"huge bag count", hugeBagCount, kShort},
		{"negative bag count", negativeBagCount, kDamaged},
	};
	for (const auto& c : cases)
	{
		// A valid little-endian header, so that each refusal comes from the minimal form behind
		// it.
		Bytes bytes = {0x47, 0x41, 0x42, 0x56, 0x01, 0x00, 0x00, 0x00};
		bytes.insert(bytes.end(), c.fMinimal.begin(), c.fMinimal.end());
		BagRef bag = NewBag();
		EXPECT_EQ(c.fError, ReadBag(bytes, Order::kLittle, *bag)) << c.fWhat;
		EXPECT_TRUE(bag->IsEmpty()) << c.fWhat;
	}

	// The same string record in the other byte order is checked before it is converted.
	Bytes bigHuge = {0x56, 0x42, 0x41, 0x47, 0x00, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0, 2, 0x01, 'a', 0x00,
					 0, 0, 0, 3, 0x00, 0x0A, 0x7F, 0xFF, 0xFF, 0xFF};
	BagRef bag = NewBag();
	EXPECT_EQ(VE_BAG_STREAM_DAMAGED, ReadBag(bigHuge, Order::kBig, *bag));
}

TEST(BagFormStream, ChangedBytesReadOrFailButNeverCrash)
{
	BagRef bag = MakeRichBag();
	for (Order order : {Order::kLittle, Order::kBig})
	{
		const Bytes bytes = WriteBag(*bag, order);
		// Starts behind the eight header bytes, whose refusal has its own test.
		for (size_t at = 8; at < bytes.size(); ++at)
		{
			// Zero, the largest positive and the all-ones byte push counts and lengths to their
			// extremes. Flipping the lowest bit gives a value that surely differs from the old
			// one, even where the others happen to equal it.
			for (uint8 value : {uint8(0x00), uint8(0x7F), uint8(0xFF), uint8(bytes[at] ^ 0x01)})
			{
				Bytes changed = bytes;
				changed[at] = value;
				BagRef read = NewBag();
				const VError error = ReadBag(changed, order, *read);
				// What was read, if anything, is a bag that can be written again.
				if (error == VE_OK)
				{
					// Either outcome is accepted, because a changed byte inside a number or a text
					// can still give a valid bag. Writing the result walks all that was read, so a
					// bag with broken insides would show here.
					EXPECT_FALSE(WriteBag(*read, order).empty());
				}
			}
		}
	}
}

TEST(BagFormStream, NestingIsBounded)
{
	// Each level: elements only, one name "c" holding one bag; the innermost bag is empty.
	auto nested = [](int inLevels) {
		// Levels can be laid out in a plain loop because a child's bytes follow directly after the
		// count of its list, and nothing has to be closed after the innermost bag.
		Bytes bytes = {0x47, 0x41, 0x42, 0x56, 0x01, 0x00, 0x00, 0x00};
		for (int i = 0; i < inLevels; ++i)
		{
			bytes.push_back(0x02);
			AppendInt32(bytes, 1);
			AppendInt32(bytes, 2);
			bytes.insert(bytes.end(), {0x01, 'c', 0x00});
			AppendInt32(bytes, 1);
		}
		bytes.push_back(0x00);
		return bytes;
	};
	BagRef bag = NewBag();
	// The limit is inclusive: exactly kMaxStreamNesting levels are read, and one more is refused.
	EXPECT_EQ(VE_OK, ReadBag(nested(VValueBag::kMaxStreamNesting), Order::kLittle, *bag));
	EXPECT_NE(bag->GetUniqueElementByPath(VString("c/c/c")), nullptr);
	EXPECT_EQ(VE_BAG_STREAM_DAMAGED, ReadBag(nested(VValueBag::kMaxStreamNesting + 1), Order::kLittle, *bag));
	// Depth has to be checked while going down. A reader that took a stack frame for each level
	// before checking could run out of stack on this input.
	EXPECT_EQ(VE_BAG_STREAM_DAMAGED, ReadBag(nested(100000), Order::kLittle, *bag));
	// The bag was filled by the first read, so being empty now shows that a refused read also
	// drops earlier content.
	EXPECT_TRUE(bag->IsEmpty());
}

TEST(BagFormStream, TreesDeeperThanTheReaderTakesAreNotWritten)
{
	// A chain of bags, each holding the next under "c": one list per level.
	auto chain = [](int inLevels) {
		BagRef root = NewBag();
		VValueBag* bag = root.Get();
		for (int i = 0; i < inLevels; ++i)
		{
			BagRef child = NewBag();
			bag->AddElement("c", child.Get());
			// The plain pointer stays valid after the local reference is gone, because the list of
			// the parent holds one of its own.
			bag = child.Get();
		}
		// Marks the deepest bag with its level, so a lost level shows in the description.
		bag->SetValue("end", VLong(inLevels));
		return root;
	};
	const BagRef deepest = chain(VValueBag::kMaxStreamNesting);
	BagRef read = NewBag();
	// Tree and reader share one limit: the deepest tree that may be written can also be read back.
	ASSERT_EQ(VE_OK, ReadBag(WriteBag(*deepest, Order::kLittle), Order::kLittle, *read));
	EXPECT_EQ(Describe(*read), Describe(*deepest));

	const BagRef tooDeep = chain(VValueBag::kMaxStreamNesting + 1);
	// Both entry points must refuse, since the minimal form can be written without going through
	// the one with the header.
	for (const bool minimal : {false, true})
	{
		VPtrStream stream;
		ASSERT_EQ(VE_OK, stream.OpenWriting());
		const VError error = minimal ? tooDeep->WriteToStreamMinimal(&stream, true) : tooDeep->WriteToStream(&stream);
		EXPECT_EQ(VE_INVALID_PARAMETER, error) << minimal;
		// The refusal comes before the first byte, so no header or partial tree is left in the
		// stream.
		EXPECT_EQ(0u, stream.GetDataSize()) << minimal;
		// The stream keeps the error and reports it again on closing, so a caller that checks only
		// the close still learns of it.
		EXPECT_EQ(VE_INVALID_PARAMETER, stream.CloseWriting(true)) << minimal;
	}
}

TEST(BagFormStream, BlobsPastTheLengthFieldAreNeverStored)
{
	// One byte more than the largest length a record can state.
	const uint64 size = plim::test::kLargestFormLength + 1;
	plim::test::StReservedZeros zeros{size_t(size)};
	ASSERT_NE(nullptr, zeros.Bytes());
	const VConstBlobWithPtr huge(zeros.Bytes(), size);
	BagRef bag = NewBag();
	bag->SetValue("n", VLong(1));
	// No record can hold its length: as a new attribute and over an old one, it is refused.
	bag->SetValue("b", huge);
	ASSERT_FALSE(bag->AttributeExists("b"));
	// A refused value must not damage the one it was meant to replace: "n" still holds 1
	// afterwards.
	bag->SetValue("n", huge);
	bag->Append("a", huge);
	// Three refusals, for a new name, an old name and an append, leave the bag as it was before
	// them.
	EXPECT_EQ(Describe(*bag), "{n:4=1;}");
	BagRef read = NewBag();
	ASSERT_EQ(VE_OK, ReadBag(WriteBag(*bag, Order::kBig), Order::kBig, *read));
	EXPECT_EQ(Describe(*read), "{n:4=1;}");
}

TEST(BagFormStream, BlobGrownPastTheLengthFieldRefusesTheBag)
{
	BagRef bag = NewBag();
	bag->SetValue("b", VBlobWithPtr("ab", 2));
	VValueBag::VAttributes& attributes = bag->GetAttributes();
	// The value object is taken out of the bag's cache so that it can grow there directly. Going
	// through SetValue would not get this far, as the size is refused there.
	VBlob* blob = dynamic_cast<VBlob*>(attributes._GetValue(attributes._Find("b")));
	ASSERT_NE(nullptr, blob);
	// Allocated, never touched: address space only.
	if (blob->SetSize(plim::test::kLargestFormLength + 1) != VE_OK)
		GTEST_SKIP() << "the memory manager gives no block of 2 GiB";
	// Tells the bag that the cached value is newer than its record. The record still holds the two
	// bytes, and the write has to look at the grown value instead.
	attributes._SetStale();
	plim::test::CountingStream stream;
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	EXPECT_EQ(VE_INVALID_PARAMETER, bag->WriteToStream(&stream));
	// Counting the bytes proves that the size was checked before any output, the header included.
	EXPECT_EQ(0u, stream.Count());
	EXPECT_EQ(VE_INVALID_PARAMETER, stream.CloseWriting());
	// The cached value still holds the truth.
	EXPECT_EQ(plim::test::kLargestFormLength + 1, static_cast<const VBlob*>(bag->GetAttribute("b"))->GetSize());
}

TEST(BagFormStream, BagArrayMinimalFormAppends)
{
	VRefPtr<VBagArray> array(new VBagArray(), true);
	BagRef one = NewBag();
	one->SetValue("n", VLong(1));
	array->AddTail(one.Get());
	array->AddTail(one.Get());
	const Bytes bytes = Write(Order::kBig, [&](VStream& s) { return array->WriteToStreamMinimal(&s); });
	// The list form has no signature; it starts directly with the number of bags.
	EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0, 0, 0, 2}));

	VRefPtr<VBagArray> read(new VBagArray(), true);
	// A bag already in the list tells appending from replacing: 1 kept and 2 read give the 3
	// checked below. The temporary lasts to the end of the statement, after which the list's
	// reference keeps the bag alive.
	read->AddTail(NewBag().Get());
	ASSERT_EQ(VE_OK, Read(bytes, Order::kBig, [&](VStream& s) { return read->ReadFromStreamMinimal(&s); }));
	ASSERT_EQ(read->GetCount(), 3);
	EXPECT_TRUE(read->GetNth(1)->IsEmpty());
	EXPECT_EQ(Describe(*read->GetNth(3)), "{n:4=1;}");
}

TEST(BagFormStream, EarlierFormIsRead)
{
	for (Order order : {Order::kLittle, Order::kBig})
	{
		// Names come as a block of their own: the count, then for each name a number and its text.
		// Attribute names and element names both use it.
		auto putStrings = [](VStream& ioStream, std::vector<const char*> inNames) {
			ioStream.Put(int32(inNames.size()));
			for (const char* name : inNames)
			{
				ioStream.Put(int32(2));
				VString(name).WriteToStream(&ioStream);
			}
		};
		const Bytes bytes = Write(order, [&](VStream& s) {
			// The order of calls is the layout itself: attribute names, value count, each value
			// behind its kind, element names, list count, and last the lists with their bags.
			// Values match names by position, so 7 belongs to "a" and "hi" to "b".
			putStrings(s, {"a", "b"});
			s.Put(int32(2));
			s.Put(int32(ValueKind_Long));
			VLong(7).WriteToStream(&s);
			s.Put(int32(ValueKind_String));
			VString("hi").WriteToStream(&s);
			putStrings(s, {"c"});
			s.Put(int32(1));
			s.Put(int32(1));	 // one bag in the list
			return s.Put(uint8(0));	 // an empty bag
		});
		BagRef bag = NewBag();
		// Called directly, because these bytes have no signature that ReadFromStream could
		// recognise.
		ASSERT_EQ(VE_OK, Read(bytes, order, [&](VStream& s) { return bag->_ReadFromStream_v1(&s); }));
		EXPECT_EQ(Describe(*bag), "{a:4=7;b:10=hi;c[{}]}");
	}

	// A kind without value class cannot be skipped: the read stops with an error.
	const Bytes unknown = Write(Order::kLittle, [&](VStream& s) {
		s.Put(int32(1));
		s.Put(int32(2));
		VString("a").WriteToStream(&s);
		s.Put(int32(1));
		s.Put(int32(999));
		return s.Put(int32(0));
	});
	BagRef bag = NewBag();
	// The length of an unknown value is not known either, so whatever follows it cannot be
	// located.
	EXPECT_EQ(VE_BAG_STREAM_DAMAGED, Read(unknown, Order::kLittle, [&](VStream& s) { return bag->_ReadFromStream_v1(&s); }));
}

TEST(BagFormStream, ValueOperationsCarryBags)
{
	BagRef bag = MakeRichBag();
	const Bytes bytes = Write(Order::kBig, [&](VStream& s) { return s.PutValue(*bag, true); });
	VValue* value = nullptr;
	Read(bytes, Order::kBig, [&](VStream& s) {
		// GetValue is not told which class to expect, so the stream itself has to say that a bag
		// follows.
		value = s.GetValue();
		return s.GetLastError();
	});
	VValueBag* read = dynamic_cast<VValueBag*>(value);
	// A failed read leaves the pointer null, and a value of another class is turned into null by
	// the cast, so this one check covers both.
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(Describe(*read), Describe(*bag));
	// The value was made for the caller, and the reference that came with it is given back here.
	read->Release();
}
