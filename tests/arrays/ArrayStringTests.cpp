// The arrays of owned values: string elements cloned in and freed with their slots, searches
// through the collator, the sort with empty slots first, the tagged stream body, and the
// picture array's vector of its own.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../values/LargeFormSupport.h"
#include "ArrayTestSupport.h"
#include "VArrayString.h"
#include "VBlob.h"
#include "VFloat.h"
#include "VLong.h"
#include "VMemoryStream.h"
#include "VString.h"

using namespace plim;
using namespace arraytest;

namespace {

// The texts of the elements; "<empty>" for an empty slot.
std::vector<std::u16string> Texts(const VArrayString& inArray)
{
	std::vector<std::u16string> texts;
	for (int i = 1; i <= inArray.GetCount(); ++i)
	{
		VString text;
		// GetString gives an empty text both for an empty slot and for a stored empty string, so
		// the text alone cannot tell them apart.
		inArray.GetString(text, i);
		// An empty slot never matches a search; an empty string matches the empty text.
		const bool present = !text.IsEmpty() || inArray.Find(VString(), i, true, kCompareEqual) == i;
		texts.push_back(present ? std::u16string(text.GetCPointer(), size_t(text.GetLength())) : u"<empty>");
	}
	return texts;
}

// Builds the array in list order. A nullptr entry becomes an empty slot, made by inserting one
// element just past the end.
VArrayString MakeStrings(std::initializer_list<const char*> inTexts)
{
	VArrayString array;
	for (const char* text : inTexts)
	{
		if (text != nullptr)
			array.AppendString(VString(text));
		else
			array.Insert(array.GetCount() + 1, 1);
	}
	return array;
}

// The bytes a single string writes by itself, used to put together the expected form of an array.
Bytes StringForm(const char* inText, bool inBigEndian)
{
	return WrittenBytes(VString(inText), inBigEndian);
}

}  // namespace

TEST(ArrayString, SettingAnElementClonesTheStringAndEmptySlotsClearTheTarget)
{
	VArrayString array(2);
	VString a("a");
	array.FromString(a, 1);
	// Changing the source afterwards must not reach the element, which holds its own copy.
	a.FromString(VString("changed"));
	VString text;
	array.GetString(text, 1);
	EXPECT_TRUE(text.EqualToStringRaw(VString("a")));

	// The target is filled with "x" before each read, so a GetString that did nothing would be
	// noticed. Slot 2 is empty, and index 3 is past the end.
	text.FromString(VString("x"));
	array.GetString(text, 2);
	EXPECT_TRUE(text.IsEmpty());
	text.FromString(VString("x"));
	array.GetString(text, 3);
	EXPECT_TRUE(text.IsEmpty());

	// An existing element takes the new text in place; out of range nothing happens.
	array.FromString(VString("b"), 1);
	array.FromString(VString("c"), 3);
	array.GetString(text, 1);
	EXPECT_TRUE(text.EqualToStringRaw(VString("b")));
	EXPECT_EQ(2, array.GetCount());

	// From and to other single values.
	array.FromValue(VLong(42), 2);
	VLong number;
	array.GetValue(number, 2);
	EXPECT_EQ(42, number.GetLong());
	std::unique_ptr<VValueSingle> clone(array.CloneValue(2));
	ASSERT_NE(dynamic_cast<VString*>(clone.get()), nullptr);
	EXPECT_TRUE(static_cast<VString*>(clone.get())->EqualToStringRaw(VString("42")));
}

TEST(ArrayString, SearchesIgnoreCaseAndPassOverEmptySlots)
{
	VArrayString array(2);
	array.FromString(VString("a"), 1);
	EXPECT_EQ(1, array.Find(VString("A"), 1, true, kCompareEqual));
	// Slot 2 is empty, not an empty string, so even the empty text does not match it.
	EXPECT_EQ(-1, array.Find(VString(""), 2, true, kCompareEqual));

	const VArrayString words = MakeStrings({"pear", nullptr, "Apple", "fig"});
	EXPECT_EQ(3, words.Find(VString("APPLE"), 1, true, kCompareEqual));
	// "pear" is not below "b" and slot 2 is passed over, so the first match is "Apple" at 3.
	EXPECT_EQ(3, words.Find(VString("b"), 1, true, kCompareLess));
	// Searching down from 4, "fig" equals the text, "Apple" is smaller and slot 2 is skipped,
	// which leaves "pear" at 1.
	EXPECT_EQ(1, words.Find(VString("fig"), 4, false, kCompareGreater));
	EXPECT_EQ(1, words.Find(VString("FIG"), 1, true, kCompareGreaterOrEqual));
	EXPECT_EQ(3, words.Find(VString("apple"), 2, true, kCompareLessOrEqual));
	EXPECT_EQ(-1, words.Find(VString("fig"), 0, true, kCompareEqual));
	// With method value 9 the search gives back its start position, even though that slot is
	// empty.
	EXPECT_EQ(2, words.Find(VString("fig"), 2, true, CompareMethod(9)));
	EXPECT_EQ(4, words.Find(VString("fig"), 1, true, kCompareEqual));

	const VArrayString sorted = MakeStrings({"Alpha", "beta", "Gamma", "delta"});
	VArrayString ordered(sorted);
	// The order becomes Alpha, beta, delta, Gamma with case ignored between letters, so "BETA" is
	// found at 2.
	ordered.Sort(1, 4, false);
	EXPECT_EQ(2, ordered.QuickFind(VString("BETA")));
	EXPECT_EQ(-1, ordered.QuickFind(VString("epsilon")));

	EXPECT_EQ(CompareResult_Equal, words.CompareTo(VString("PEAR"), false, 1));
	// The second argument makes case count, so "pear" and "PEAR" are no longer equal.
	EXPECT_NE(CompareResult_Equal, words.CompareTo(VString("PEAR"), true, 1));
	// An index past the end compares as smaller than the text.
	EXPECT_EQ(CompareResult_Smaller, words.CompareTo(VString("PEAR"), false, 9));
}

TEST(ArrayString, SortCountsCaseAndPutsEmptySlotsFirst)
{
	VArrayString array = MakeStrings({"b", nullptr, "a", "B", nullptr, "c"});
	array.Sort(1, array.GetCount(), false);
	std::vector<std::u16string> texts = Texts(array);
	ASSERT_EQ(6u, texts.size());
	EXPECT_EQ(u"<empty>", texts[0]);
	EXPECT_EQ(u"<empty>", texts[1]);
	EXPECT_EQ(u"a", texts[2]);
	// Case counts, so "b" and "B" are told apart and both come before "c".
	EXPECT_TRUE((texts[3] == u"b" && texts[4] == u"B") || (texts[3] == u"B" && texts[4] == u"b"));
	EXPECT_EQ(u"c", texts[5]);

	// Descending order turns the whole result round, so the empty slots go last.
	array.Sort(1, array.GetCount(), true);
	texts = Texts(array);
	EXPECT_EQ(u"c", texts[0]);
	EXPECT_EQ(u"<empty>", texts[5]);

	// Long enough for the partition loop.
	VArrayString many;
	// 17 and 40 have no common factor, so (i * 17) % 40 gives each of 0 to 39 once. Adding 100
	// makes all texts three digits long, so text order equals number order and element i must be
	// 99 + i.
	for (int i = 0; i < 40; ++i)
		many.AppendString(VString(std::to_string((i * 17) % 40 + 100).c_str()));
	many.Sort(1, 40, false);
	for (int i = 1; i <= 40; ++i)
	{
		VString text;
		many.GetString(text, i);
		EXPECT_TRUE(text.EqualToStringRaw(VString(std::to_string(99 + i).c_str())));
	}
}

TEST(ArrayString, CopiesOwnTheirElements)
{
	// Held on the heap so that it can be destroyed before the copies are read.
	std::unique_ptr<VArrayString> source(new VArrayString(MakeStrings({"one", nullptr, "three"})));
	std::unique_ptr<VValue> clone(source->Clone());
	VArrayString copied(*source);
	// Has one element more than the source, so Copy must also drop an element and not just
	// overwrite.
	VArrayString assigned = MakeStrings({"x", "y", "z", "w"});
	EXPECT_TRUE(assigned.Copy(*source));
	// From here on the copies stand alone. A copy that shared its strings with the source would
	// read freed memory below.
	source.reset();
	for (const VArrayString* array :
		 {static_cast<const VArrayString*>(clone.get()), static_cast<const VArrayString*>(&copied),
		  static_cast<const VArrayString*>(&assigned)})
		EXPECT_EQ((std::vector<std::u16string>{u"one", u"<empty>", u"three"}), Texts(*array));

	// Shrinking, deleting and clearing free the elements they drop (the leak checker sees any).
	VArrayString three = MakeStrings({"a", "b", "c"});
	EXPECT_TRUE(three.SetCount(1));
	EXPECT_EQ((std::vector<std::u16string>{u"a"}), Texts(three));
	// Growing back gives empty slots, not the strings that were there before.
	EXPECT_TRUE(three.SetCount(3));
	EXPECT_EQ((std::vector<std::u16string>{u"a", u"<empty>", u"<empty>"}), Texts(three));
	VArrayString four = MakeStrings({"a", "b", "c", "d"});
	four.Delete(2, 2);
	EXPECT_EQ((std::vector<std::u16string>{u"a", u"d"}), Texts(four));
	four.Insert(1, 1);
	EXPECT_EQ((std::vector<std::u16string>{u"<empty>", u"a", u"d"}), Texts(four));
	four.Unsort();
	// The order after Unsort is not checked; Clear has to empty the array whatever it is.
	four.Clear();
	EXPECT_EQ(0, four.GetCount());
}

TEST(ArrayString, StreamFormTagsEverySlot)
{
	for (bool big : {false, true})
	{
		SCOPED_TRACE(big);
		VArrayString array(2);
		array.FromString(VString("a"), 1);
		const Bytes written = WrittenBytes(array, big);
		// The first 2 is the count and the second is the tag of slot 1, followed by the string's
		// own form. The empty slot is the NULL tag alone, with no body.
		EXPECT_EQ(Concat({Int32Bytes(2, big), Int32Bytes(2, big), StringForm("a", big), Int32Bytes(FourCC("NULL"), big)}),
				  written);

		VArrayString read;
		ASSERT_EQ(VE_OK, ReadBytes(read, written, big));
		EXPECT_EQ((std::vector<std::u16string>{u"a", u"<empty>"}), Texts(read));

		// Reading into slots that held strings: the tagged one is overwritten, the empty one
		// deletes its string.
		VArrayString full = MakeStrings({"old", "gone", "extra"});
		// The count drops from three to two, so "extra" has to go as well.
		ASSERT_EQ(VE_OK, ReadBytes(full, written, big));
		EXPECT_EQ((std::vector<std::u16string>{u"a", u"<empty>"}), Texts(full));

		VArrayString prefixed = MakeStrings({"é", "ü"});
		const Bytes withKind = WrittenBytes(prefixed, big, int32(FourCC("VVAL")));
		// With this kind argument four bytes precede the count, so the read below starts after
		// them.
		EXPECT_EQ(Int32Bytes(65535, big), Bytes(withKind.begin(), withKind.begin() + 4));
		VArrayString back;
		ASSERT_EQ(VE_OK, ReadBytes(back, Bytes(withKind.begin() + 4, withKind.end()), big));
		EXPECT_EQ((std::vector<std::u16string>{u"é", u"ü"}), Texts(back));
	}

	// A truncated element is the stream's error; what was read stays owned and is freed.
	VArrayString array = MakeStrings({"abc", "def"});
	Bytes written = WrittenBytes(array, false);
	// The cut falls inside the last element, so the count and the first string are still intact
	// when the read fails.
	written.resize(written.size() - 3);
	VArrayString read;
	EXPECT_NE(VE_OK, ReadBytes(read, written, false));
}

TEST(ArrayImage, KeepsItsOwnVectorAndNeverCompares)
{
	VArrayImage pictures(2);
	EXPECT_EQ(2, pictures.GetCount());
	EXPECT_TRUE(pictures.SetCount(1));
	EXPECT_EQ(1, pictures.GetCount());
	// The picture array answers a search with 0, where the other arrays here give -1 for no match.
	EXPECT_EQ(0, pictures.Find(VLong(1), 1, true, kCompareEqual));
	EXPECT_EQ(nullptr, pictures.Clone());
	EXPECT_FALSE(pictures.CanBeEvaluated());
	// The slot exists but holds nothing, so there is nothing to clone.
	EXPECT_EQ(nullptr, pictures.CloneValue(1));

	// Elements are clones of what they are set from, and are freed with their entries.
	VLong nullNumber;
	// A null number makes the stored clone recognisable: its null state must come back out through
	// GetValue and CloneValue.
	nullNumber.SetNull(true);
	pictures.FromValue(nullNumber, 1);
	// The count is 1 at this point, so this index is out of range and the value is not taken.
	pictures.FromValue(VLong(3), 2);
	EXPECT_TRUE(pictures.Insert(2, 2));
	EXPECT_EQ(3, pictures.GetCount());
	VLong target(5);
	// The target starts as 5 and must become null, which shows that the element was really read.
	pictures.GetValue(target, 1);
	EXPECT_TRUE(target.IsNull());
	std::unique_ptr<VValueSingle> clone(pictures.CloneValue(1));
	ASSERT_NE(clone, nullptr);
	EXPECT_TRUE(clone->IsNull());

	pictures.Sort(1, 3, false);
	pictures.Delete(1, 1);
	// Delete is expected to leave the count at 3 here, whereas in the string and boolean arrays it
	// lowers the count.
	EXPECT_EQ(3, pictures.GetCount());
	pictures.GetValue(target, 1);

	// Written as a count and the element forms; no picture kind is registered, so a read
	// creates nothing and the array stays empty.
	const Bytes written = WrittenBytes(pictures, false, int32(FourCC("VVAL")));
	// The kind argument adds no prefix for pictures: the count comes first, so the read below
	// takes the bytes without cutting any off.
	EXPECT_EQ(Int32Bytes(3, false), Bytes(written.begin(), written.begin() + 4));
	EXPECT_EQ(VE_OK, ReadBytes(pictures, written, false));
	EXPECT_EQ(0, pictures.GetCount());
}

TEST(ArrayFloat, SearchesPassOverEmptySlotsAndCopiesOwnTheirDecimals)
{
	// Slot 2 is left empty on purpose; the searches below have to step over it in both directions.
	std::unique_ptr<VArrayFloat> numbers(new VArrayFloat(3));
	numbers->FromFloat(VFloat(1), 1);
	numbers->FromFloat(VFloat(3), 3);
	EXPECT_EQ(3, numbers->Find(VFloat(2), 1, true, kCompareGreater));
	EXPECT_EQ(1, numbers->Find(VFloat(2), 3, false, kCompareLess));
	// A whole number can be compared with the decimals directly, without the caller converting it.
	EXPECT_EQ(3, numbers->Find(VLong(3), 1, true, kCompareEqual));
	EXPECT_EQ(CompareResult_Equal, numbers->CompareTo(VLong(3), false, 3));

	// Starts as 7, so the 0 read from the empty slot shows that the target was overwritten.
	VFloat out(7);
	numbers->GetFloat(out, 2);
	EXPECT_EQ(0.0, out.GetReal());
	numbers->GetFloat(out, 3);
	EXPECT_EQ(3.0, out.GetReal());

	// Cloned before the descending sort, so element 1 of the copy must still be 1 after the
	// original has been sorted and freed.
	std::unique_ptr<VValue> clone(numbers->Clone());
	numbers->Sort(1, 3, true);
	numbers.reset();
	VArrayFloat* copy = static_cast<VArrayFloat*>(clone.get());
	copy->GetFloat(out, 1);
	EXPECT_EQ(1.0, out.GetReal());
	copy->Sort(1, 3, false);
	// Ascending order puts the empty slot first, then 1, then 3, so 1 is found at 2.
	EXPECT_EQ(2, copy->QuickFind(VFloat(1)));

	for (bool big : {false, true})
	{
		const Bytes written = WrittenBytes(*copy, big);
		// After the count: the empty slot sorted first, then a tagged decimal.
		EXPECT_EQ(Int32Bytes(FourCC("NULL"), big), Bytes(written.begin() + 4, written.begin() + 8));
		// The empty slot takes just its 4-byte tag, so the next element's tag starts at offset 8.
		EXPECT_EQ(Int32Bytes(FourCC("FLOA"), big), Bytes(written.begin() + 8, written.begin() + 12));
		// Five slots with a value in the first one: the read must shrink the array to three and
		// empty slot 1, which held 9.
		VArrayFloat read(5);
		read.FromFloat(VFloat(9), 1);
		ASSERT_EQ(VE_OK, ReadBytes(read, written, big));
		ASSERT_EQ(3, read.GetCount());
		for (int i = 1; i <= 3; ++i)
		{
			// Slot 1 is empty, yet CloneValue must give an object for it too, because the result
			// is dereferenced below.
			std::unique_ptr<VValueSingle> expected(copy->CloneValue(i));
			EXPECT_EQ(CompareResult_Equal, read.CompareTo(*expected, false, i));
		}
		// The empty slot came back empty.
		EXPECT_EQ(-1, read.Find(VFloat(0), 1, true, kCompareEqual));
	}
}

TEST(ArrayBlob, ElementsAreOwnedClonesAndEmptySlotsWriteAsEmptyBlobs)
{
	std::unique_ptr<VArrayBlob> blobs(new VArrayBlob(3));
	blobs->FromValue(VBlobWithPtr("zz", 2), 1);
	blobs->FromValue(VBlobWithPtr("abc", 3), 3);
	VBlobWithPtr out;
	blobs->GetValue(out, 3);
	EXPECT_EQ(3u, out.GetSize());
	EXPECT_EQ(3, blobs->Find(VBlobWithPtr("abc", 3), 1, true, kCompareEqual));
	EXPECT_EQ(-1, blobs->Find(VBlobWithPtr("q", 1), 1, true, kCompareEqual));
	// The content decides, not the size: "abc" is longer than "b" but sorts before it, while "zz"
	// does not.
	EXPECT_EQ(3, blobs->Find(VBlobWithPtr("b", 1), 1, true, kCompareLess));
	// Searching down from 3, "abc" is equal and not greater, and slot 2 is empty, so "zz" at 1 is
	// the match.
	EXPECT_EQ(1, blobs->Find(VBlobWithPtr("abc", 3), 3, false, kCompareGreater));
	EXPECT_EQ(CompareResult_Smaller, blobs->CompareTo(VBlobWithPtr("a", 1), false, 4));

	std::unique_ptr<VValue> clone(blobs->Clone());
	blobs->Sort(1, 3, false);
	blobs.reset();
	VArrayBlob* copy = static_cast<VArrayBlob*>(clone.get());
	std::unique_ptr<VValueSingle> first(copy->CloneValue(1));
	ASSERT_NE(dynamic_cast<VBlobWithPtr*>(first.get()), nullptr);
	// Size 2 identifies "zz": the copy keeps the order from before the sort and lives on after the
	// original is freed.
	EXPECT_EQ(2u, static_cast<VBlobWithPtr*>(first.get())->GetSize());

	for (bool big : {false, true})
	{
		VArrayBlob read;
		ASSERT_EQ(VE_OK, ReadBytes(read, WrittenBytes(*copy, big), big));
		ASSERT_EQ(3, read.GetCount());
		// The empty slot comes back as a blob of size 0, so the elements after it keep their
		// positions.
		read.GetValue(out, 2);
		EXPECT_EQ(0u, out.GetSize());
		read.GetValue(out, 3);
		EXPECT_EQ(3u, out.GetSize());
	}
}

TEST(ArrayBlob, StreamFormRefusesAnElementPastTheLengthField)
{
	VArrayBlob blobs(2);
	blobs.FromValue(VBlobWithPtr("ab", 2), 1);
	blobs.FromValue(VBlobWithPtr("cd", 2), 2);
	// The second element, reached through the block of element pointers, grown in place to
	// 2^31 bytes: allocated, never touched, so address space only.
	VValueSingle* element = nullptr;
	// The block holds one pointer per element, so the second starts sizeof(element) bytes in.
	// Copying its bytes avoids reading a pointer through a uint8 address.
	std::memcpy(&element, blobs.LockAndGetData() + sizeof(element), sizeof(element));
	VBlob* blob = dynamic_cast<VBlob*>(element);
	ASSERT_NE(nullptr, blob);
	// One byte more than the largest length the form can hold. Without the memory for it the case
	// cannot be set up, so the test is skipped.
	if (blob->SetSize(plim::test::kLargestFormLength + 1) != VE_OK)
		GTEST_SKIP() << "the memory manager gives no block of 2 GiB";
	plim::test::CountingStream stream;
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	EXPECT_EQ(VE_INVALID_PARAMETER, blobs.WriteToStream(&stream, 0));
	// Nothing reached the stream, not even the count or the valid first element, so the refusal
	// comes before the first write.
	EXPECT_EQ(0u, stream.Count());
	// The stream keeps the error and reports it again on closing, so a caller who ignored the
	// result above still sees it.
	EXPECT_EQ(VE_INVALID_PARAMETER, stream.CloseWriting());
}

TEST(ArrayBlob, TakesOnlyBlobsSoItsStreamReadsBack)
{
	// A number in slot 1 would be written in its own form and read back as a blob length.
	VArrayBlob blobs(3);
	blobs.FromValue(VLong(0x7FFF0000), 1);
	blobs.FromValue(VString("text"), 2);
	blobs.FromValue(VConstBlobWithPtr("xyz", 3), 3);
	// The refused number left slot 1 without content, and its clone is a blob of size 0.
	std::unique_ptr<VValueSingle> kept(blobs.CloneValue(1));
	ASSERT_NE(dynamic_cast<VBlobWithPtr*>(kept.get()), nullptr);
	EXPECT_EQ(0u, static_cast<VBlobWithPtr*>(kept.get())->GetSize());
	kept.reset(blobs.CloneValue(3));
	// A constant blob is accepted, but its clone is of the type that owns its bytes.
	ASSERT_NE(dynamic_cast<VBlobWithPtr*>(kept.get()), nullptr);
	EXPECT_EQ(3u, static_cast<VBlobWithPtr*>(kept.get())->GetSize());

	// A value after the array is found where it was written.
	VPtrStream stream;
	stream.OpenWriting();
	blobs.WriteToStream(&stream, 0);
	// A marker directly behind the array. If reading the array took too many or too few bytes, the
	// number read back would differ.
	stream.Put(int32(12345));
	stream.CloseWriting(true);
	VConstPtrStream reader(stream.GetDataPtr(), int64(stream.GetDataSize()));
	reader.OpenReading();
	VArrayBlob read;
	ASSERT_EQ(VE_OK, read.ReadFromStream(&reader, 0));
	int32 after = 0;
	reader.GetData(&after, sizeof(after), nullptr);
	EXPECT_EQ(VE_OK, reader.GetLastError());
	EXPECT_EQ(12345, after);
	ASSERT_EQ(3, read.GetCount());
	VBlobWithPtr out;
	read.GetValue(out, 3);
	char bytes[3] = {};
	ASSERT_EQ(3u, out.GetSize());
	out.GetData(bytes, 3);
	EXPECT_EQ(std::string(bytes, 3), "xyz");
	reader.CloseReading();
}

TEST(ArrayString, IsTheListThatStringSplittingFills)
{
	// The earlier content must be gone after the split, because the pieces replace it and are not
	// appended.
	VArrayString pieces = MakeStrings({"left over"});
	// With these flags the empty piece between the two commas is dropped and the space before "c"
	// is trimmed.
	EXPECT_TRUE(VString("a,,b, c").GetSubStrings(u',', pieces, false, true));
	EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), Texts(pieces));
	EXPECT_TRUE(VString("a,,b").GetSubStrings(u',', pieces, true));
	// The kept empty piece is a stored empty string and not an empty slot, which Texts would show
	// as "<empty>".
	EXPECT_EQ((std::vector<std::u16string>{u"a", u"", u"b"}), Texts(pieces));
	// Without a separator in the text the result is false, yet the list still receives the whole
	// text as its single piece.
	EXPECT_FALSE(VString("abc").GetSubStrings(u',', pieces));
	EXPECT_EQ((std::vector<std::u16string>{u"abc"}), Texts(pieces));
}
