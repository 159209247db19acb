// Blobs: positioned reads and writes, sizes and null, the owning and borrowed classes between
// each other, the pointer and stream forms, the descriptor, and the blob stream.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LargeFormSupport.h"
#include "VBlob.h"
#include "VLong.h"
#include "VMemoryStream.h"

using namespace plim;

namespace {

// Tests blobs as byte containers: positioned access, ownership, and the pointer and stream forms,
// in which a 4-byte length precedes the bytes. The helper copies a whole blob into a string for
// comparison and skips the read when the blob is empty. An owning blob accepts changes, while a
// borrowed one keeps pointing at the caller's bytes and refuses them, a difference that the
// conversion and stream cases build on. Streams are opened, used and closed in that order, and
// VBlobStream applies the same sequence to a blob.
std::string BlobBytes(const VBlob& inBlob)
{
	std::string out(size_t(inBlob.GetSize()), '\0');
	size_t read = 0;
	if (!out.empty())
	{
		EXPECT_EQ(inBlob.GetData(out.data(), out.size(), 0, &read), VE_OK);
	}
	EXPECT_EQ(read, out.size());
	return out;
}

}  // namespace

TEST(Blob, GetDataPastTheEndCopiesWhatIsThereAndReportsEndOfData)
{
	VBlobWithPtr blob("abcdefghijkl", 12);
	char out[10] = {};
	size_t read = 99;
	// Of 12 bytes, 6 lie beyond offset 6, so a request for 10 copies 6 and reports the shortfall.
	// The error therefore does not mean that nothing was read; the count tells.
	EXPECT_EQ(blob.GetData(out, 10, 6, &read), VBlob::kErrorEndOfData);
	EXPECT_EQ(read, 6u);
	EXPECT_EQ(std::string(out, 6), "ghijkl");
	// Beyond the end or before the start nothing is copied.
	EXPECT_EQ(blob.GetData(out, 1, 20, &read), VBlob::kErrorEndOfData);
	EXPECT_EQ(read, 0u);
	EXPECT_NE(blob.GetData(out, 1, -1, &read), VE_OK);
	EXPECT_EQ(read, 0u);
}

TEST(Blob, PutDataGrowsToOffsetPlusCountAndNeverShrinks)
{
	VBlobWithPtr blob;
	blob.SetNull(true);
	// Offset 10 plus 4 bytes makes 14, even from a null blob, and the write clears the null flag.
	// Only the bytes from 10 on are compared.
	EXPECT_EQ(blob.PutData("wxyz", 4, 10), VE_OK);
	EXPECT_EQ(blob.GetSize(), 14u);
	EXPECT_FALSE(blob.IsNull());
	EXPECT_EQ(BlobBytes(blob).substr(10), "wxyz");
	// This write ends at 2, inside the 14 bytes already there, so the size must not follow it
	// down.
	EXPECT_EQ(blob.PutData("AB", 2, 0), VE_OK);
	EXPECT_EQ(blob.GetSize(), 14u);
	EXPECT_EQ(BlobBytes(blob).substr(0, 2), "AB");

	// Many appends keep every byte.
	VBlobWithPtr appended;
	std::string expected;
	for (int i = 0; i < 3000; ++i)
	{
		char byte = char('a' + i % 26);
		// Appending byte by byte forces the blob to grow over and over, which would expose bytes
		// lost when it does.
		ASSERT_EQ(appended.PutData(&byte, 1, i), VE_OK);
		expected.push_back(byte);
	}
	EXPECT_EQ(BlobBytes(appended), expected);
	// Shrinking takes an explicit SetSize, and it keeps the leading bytes.
	EXPECT_EQ(appended.SetSize(5), VE_OK);
	EXPECT_EQ(BlobBytes(appended), expected.substr(0, 5));
}

TEST(Blob, NullBlobIsEmptyAndStaysEmptyWhenNullIsCleared)
{
	VBlobWithPtr blob("data", 4);
	// Going null discards the bytes, so clearing the flag afterwards gives an empty blob and not
	// the old "data".
	blob.SetNull(true);
	EXPECT_EQ(blob.GetSize(), 0u);
	blob.SetNull(false);
	EXPECT_EQ(blob.GetSize(), 0u);
	blob.FromData("xy", 2);
	// Clear empties the blob without making it null, so the two states stay distinct.
	blob.Clear();
	EXPECT_EQ(blob.GetSize(), 0u);
	EXPECT_FALSE(blob.IsNull());
}

TEST(Blob, BorrowedBlobRefusesEveryChange)
{
	const char bytes[] = "borrowed";
	VConstBlobWithPtr blob(bytes, 8);
	EXPECT_EQ(blob.SetSize(2), VBlob::kErrorWriteRefused);
	EXPECT_EQ(blob.PutData("x", 1, 0), VBlob::kErrorWriteRefused);
	EXPECT_EQ(blob.FromData("x", 1), VBlob::kErrorWriteRefused);
	// Clear returns no error, so its refusal shows only in the unchanged bytes compared below.
	blob.Clear();
	VPtrStream stream;
	ASSERT_EQ(stream.OpenReading(), VE_OK);
	// The stream is empty, yet the error is the refusal: the blob declines before any reading
	// problem can surface.
	EXPECT_EQ(blob.ReadFromStream(&stream), VBlob::kErrorWriteRefused);
	EXPECT_EQ(BlobBytes(blob), "borrowed");
	EXPECT_EQ(std::memcmp(bytes, "borrowed", 8), 0);
	EXPECT_EQ(blob.LoadFromPtr("\x01\x00\x00\x00z"), nullptr);
}

TEST(Blob, ConversionsBetweenOwnedAndBorrowedBlobs)
{
	const char bytes[] = "shared";
	VConstBlobWithPtr borrowed(bytes, 6);
	VBlobWithPtr owned("old", 3);
	// A borrowed source gives nothing to FromValue...
	owned.SetNull(true);
	owned.FromValue(borrowed);
	EXPECT_EQ(owned.GetSize(), 0u);
	EXPECT_FALSE(owned.IsNull());
	// ...but GetValue from it copies the bytes.
	borrowed.GetValue(owned);
	EXPECT_EQ(BlobBytes(owned), "shared");

	VBlobWithPtr other("fresh", 5);
	owned.FromValue(other);
	EXPECT_EQ(BlobBytes(owned), "fresh");
	VBlobWithPtr same("same", 4);
	EXPECT_TRUE(owned.FromValueSameKind(&same));
	EXPECT_EQ(BlobBytes(owned), "same");
	// Both are blobs, but the borrowed class is not accepted as a source here, and the result says
	// so.
	EXPECT_FALSE(owned.FromValueSameKind(&borrowed));

	// The copies from a blob of any class.
	VBlobWithPtr copy(static_cast<const VBlob&>(borrowed));
	EXPECT_EQ(BlobBytes(copy), "shared");
	std::unique_ptr<VValue> clone(borrowed.Clone());
	// Cloning a borrowed blob copies the pointer and not the bytes, so the clone too is valid only
	// as long as the caller's array.
	EXPECT_EQ(static_cast<VConstBlobWithPtr*>(clone.get())->GetDataPtr(), bytes);

	// Blobs are never ordered, not even equal ones.
	VBlobWithPtr twin("shared", 6);
	EXPECT_EQ(copy.CompareTo(twin), CompareResult_Uncomparable);
	EXPECT_FALSE(copy.EqualTo(twin));
	EXPECT_EQ(copy.CompareTo(VLong(1)), CompareResult_Uncomparable);
}

TEST(Blob, PointerFormRoundTripAndZeroLength)
{
	VBlobWithPtr blob("payload", 7);
	unsigned long long reference = 0;
	// 4 bytes of length and 7 of payload.
	ASSERT_EQ(blob.GetSpace(reference), 11u);
	std::vector<uint8> form(11);
	EXPECT_EQ(blob.WriteToPtr(form.data()), form.data() + 11);
	EXPECT_EQ(VBlob::sInfo.GetSizeOfValueDataPtr(form.data()), 11u);

	std::unique_ptr<VValue> loaded(VBlob::sInfo.LoadFromPtr(form.data(), false));
	EXPECT_EQ(BlobBytes(*static_cast<VBlob*>(loaded.get())), "payload");

	// A zero length leaves an owning blob's content; the descriptor gives an empty blob.
	const uint8 empty[4] = {0, 0, 0, 0};
	// The returned position is just past the length, so the form counts as consumed even though
	// the blob keeps its content.
	EXPECT_EQ(blob.LoadFromPtr(empty), empty + 4);
	EXPECT_EQ(BlobBytes(blob), "payload");
	std::unique_ptr<VValue> fresh(VBlob::sInfo.LoadFromPtr(empty, false));
	EXPECT_EQ(static_cast<VBlob*>(fresh.get())->GetSize(), 0u);

	// The borrowed blob writes the same form.
	VConstBlobWithPtr borrowed("payload", 7);
	std::vector<uint8> borrowedForm(11);
	borrowed.WriteToPtr(borrowedForm.data());
	EXPECT_EQ(borrowedForm, form);

	// The descriptor swaps the length only.
	EXPECT_EQ(VBlob::sInfo.ByteSwapPtr(form.data(), true), form.data() + 4);
	EXPECT_EQ(form[0], 0);
	EXPECT_EQ(form[3], 7);
	EXPECT_EQ(std::string(form.begin() + 4, form.end()), "payload");

	std::unique_ptr<VValue> generated(VValue::NewValueFromValueKind(ValueKind_Blob));
	ASSERT_NE(dynamic_cast<VBlobWithPtr*>(generated.get()), nullptr);
	EXPECT_FALSE(generated->IsNull());
}

TEST(Blob, StreamFormRoundTripInBothByteOrders)
{
	for (bool bigEndian : {false, true})
	{
		VPtrStream stream;
		if (bigEndian)
			stream.SetBigEndian();
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		EXPECT_EQ(VBlobWithPtr("stream", 6).WriteToStream(&stream), VE_OK);
		EXPECT_EQ(VConstBlobWithPtr("", 0).WriteToStream(&stream), VE_OK);
		ASSERT_EQ(stream.CloseWriting(), VE_OK);
		// 4 + 6 bytes for the first blob and 4 + 0 for the empty one.
		ASSERT_EQ(stream.GetDataSize(), 14u);
		const uint8* raw = static_cast<const uint8*>(stream.GetDataPtr());
		// The low byte of the length 6 comes last in big-endian order and first in little-endian
		// order.
		EXPECT_EQ(bigEndian ? raw[3] : raw[0], 6);

		ASSERT_EQ(stream.OpenReading(), VE_OK);
		VBlobWithPtr first;
		// Starts with content because a zero length read from a stream must empty the blob,
		// whereas LoadFromPtr leaves it alone.
		VBlobWithPtr second("keep?", 5);
		EXPECT_EQ(first.ReadFromStream(&stream), VE_OK);
		EXPECT_EQ(second.ReadFromStream(&stream), VE_OK);
		EXPECT_EQ(BlobBytes(first), "stream");
		EXPECT_EQ(second.GetSize(), 0u);
		stream.CloseReading();
	}
}

TEST(Blob, StreamFormRefusesLengthsTheStreamCannotHold)
{
	struct Case
	{
		const char* name;
		uint8 form[8];
		size_t size;
	};
	// Read as little-endian, the lengths are -1, 1073741824 with 2 bytes following, and 3 with 2
	// bytes following.
	const Case cases[] = {
		{"negative", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 5},
		{"beyond the stream", {0x00, 0x00, 0x00, 0x40, 'a', 'b'}, 6},
		{"short by one", {0x03, 0x00, 0x00, 0x00, 'a', 'b'}, 6},
	};
	for (const Case& c : cases)
	{
		VConstPtrStream stream(c.form, int64(c.size));
		ASSERT_EQ(stream.OpenReading(), VE_OK);
		VBlobWithPtr blob("old", 3);
		EXPECT_NE(blob.ReadFromStream(&stream), VE_OK) << c.name;
		// The old content survives, so the length has to be checked before the blob is touched.
		EXPECT_EQ(BlobBytes(blob), "old") << c.name;
		stream.CloseReading();
	}
}

TEST(Blob, StreamFormRefusesBlobsItsLengthCannotCarry)
{
	using plim::test::kLargestFormLength;
	// 2^31 bytes would read back refused, 2^32 + 8 bytes as an 8-byte blob.
	for (const uint64 size : {kLargestFormLength + 1, (uint64(1) << 32) + 8})
	{
		plim::test::StReservedZeros zeros{size_t(size)};
		ASSERT_NE(zeros.Bytes(), nullptr);
		const VConstBlobWithPtr blob(zeros.Bytes(), size);
		plim::test::CountingStream stream;
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		// Four bytes go in first, so a count still at 4 proves that not even the blob's length was
		// written.
		ASSERT_EQ(stream.Put(int32(7)), VE_OK);
		EXPECT_EQ(blob.WriteToStream(&stream), VE_INVALID_PARAMETER) << size;
		// Nothing of the blob is written, and the stream that misses it does not close well.
		EXPECT_EQ(stream.Count(), 4u) << size;
		EXPECT_EQ(stream.CloseWriting(), VE_INVALID_PARAMETER) << size;
		// Nor has it a pointer form.
		uint8 form[8] = {1, 2, 3, 4, 5, 6, 7, 8};
		// The buffer is prefilled, so a length written before the refusal would show in its first
		// byte.
		EXPECT_EQ(blob.WriteToPtr(form), nullptr) << size;
		EXPECT_EQ(form[0], 1) << size;
	}

	// The largest length is written whole.
	plim::test::StReservedZeros zeros{size_t(kLargestFormLength)};
	ASSERT_NE(zeros.Bytes(), nullptr);
	const VConstBlobWithPtr largest(zeros.Bytes(), kLargestFormLength);
	plim::test::CountingStream stream;
	ASSERT_EQ(stream.OpenWriting(), VE_OK);
	EXPECT_EQ(largest.WriteToStream(&stream), VE_OK);
	EXPECT_EQ(stream.CloseWriting(), VE_OK);
	// The largest length is 2^31 - 1, written as FF FF FF 7F, and the 4 extra bytes are that
	// prefix.
	EXPECT_EQ(stream.Count(), kLargestFormLength + 4);
	ASSERT_GE(stream.Kept().size(), 4u);
	EXPECT_EQ(std::vector<uint8>(stream.Kept().begin(), stream.Kept().begin() + 4),
			  (std::vector<uint8>{0xFF, 0xFF, 0xFF, 0x7F}));
}

TEST(BlobStream, WritesReadsAndSeeksThroughTheBlob)
{
	VBlobWithPtr blob;
	{
		VBlobStream stream(&blob);
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		EXPECT_EQ(stream.PutData("hello world", 11), VE_OK);
		// Seeking back to 6 overwrites only the "w"; the text keeps its 11 bytes.
		EXPECT_EQ(stream.SetPos(6), VE_OK);
		EXPECT_EQ(stream.PutData("W", 1), VE_OK);
		EXPECT_EQ(stream.CloseWriting(), VE_OK);
	}
	EXPECT_EQ(BlobBytes(blob), "hello World");

	VBlobStream reader(&blob);
	ASSERT_EQ(reader.OpenReading(), VE_OK);
	char out[16] = {};
	size_t read = 0;
	EXPECT_EQ(reader.GetData(out, 5, &read), VE_OK);
	EXPECT_EQ(std::string(out, read), "hello");
	// Five bytes are already consumed, so 6 of the 16 requested remain: the call fails but still
	// delivers them and their count.
	EXPECT_NE(reader.GetData(out, 16, &read), VE_OK);
	EXPECT_EQ(std::string(out, read), " World");
	reader.CloseReading();

	// A borrowed blob can be read but not written.
	VConstBlobWithPtr borrowed("ro", 2);
	VBlobStream readOnly(&borrowed);
	// Opening succeeds even on a borrowed blob; the refusal comes only with the first write.
	ASSERT_EQ(readOnly.OpenWriting(), VE_OK);
	EXPECT_NE(readOnly.PutData("x", 1), VE_OK);
	readOnly.CloseWriting();
	EXPECT_EQ(BlobBytes(borrowed), "ro");

	// Without a blob the stream owns one.
	VBlobStream own;
	ASSERT_EQ(own.OpenWriting(), VE_OK);
	EXPECT_EQ(own.PutData("abc", 3), VE_OK);
	own.CloseWriting();
	EXPECT_EQ(BlobBytes(*own.GetBlob()), "abc");
}
