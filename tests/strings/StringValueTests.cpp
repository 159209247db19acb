// The string as a value of kind 10: the collated comparison family (values, pointer forms,
// LIKE, options), the pointer and stream forms in both byte orders, the hash, and the JSON value.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VIntlMgr.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "StringTestSupport.h"

using namespace plim;
using plim::test::LikeCase;
using plim::test::Str;
using plim::test::Units;

namespace {

// The pointer form of a text, at an offset of a buffer (an odd offset gives an unaligned form).
struct PtrForm
{
	PtrForm(const char16_t* inText, size_t inOffset = 0) : fBytes(inOffset + 4 + 2 * 64, 0), fOffset(inOffset)
	{
		Str(inText).WriteToPtr(fBytes.data() + inOffset);
	}
	const void* Get() const { return fBytes.data() + fOffset; }

	std::vector<char> fBytes;
	size_t fOffset;
};

std::vector<uint8> BytesAt(const void* inData, size_t inSize)
{
	const uint8* bytes = static_cast<const uint8*>(inData);
	return std::vector<uint8>(bytes, bytes + inSize);
}

// Writes the string's stream form, in big-endian order when asked, and returns its bytes.
std::vector<uint8> StreamBytes(const VString& inString, bool inBigEndian)
{
	VPtrStream stream;
	EXPECT_EQ(stream.OpenWriting(), VE_OK);
	stream.SetNeedSwap(inBigEndian);
	EXPECT_EQ(inString.WriteToStream(&stream), VE_OK);
	stream.CloseWriting();
	return BytesAt(stream.GetDataPtr(), stream.GetDataSize());
}

// Reads one string from the bytes; outPosition receives the stream's position afterwards.
VError ReadString(const std::vector<uint8>& inBytes, bool inBigEndian, VString& ioString, int64* outPosition = nullptr)
{
	VConstPtrStream stream(inBytes.data(), int64(inBytes.size()));
	stream.OpenReading();
	stream.SetNeedSwap(inBigEndian);
	VError error = ioString.ReadFromStream(&stream);
	if (outPosition != nullptr)
		*outPosition = stream.GetPos();
	stream.CloseReading();
	return error;
}

}  // namespace

TEST(StringValue, CollatedComparisonsIgnoreCaseAndDiacriticsUnlessDiacritical)
{
	const VString a = Str(u"Résumé");
	const VString b = Str(u"RESUME");
	EXPECT_EQ(a.CompareToSameKind(&b, false), CompareResult_Equal);
	EXPECT_TRUE(a.EqualToSameKind(&b, false));
	EXPECT_NE(a.CompareToSameKind(&b, true), CompareResult_Equal);
	EXPECT_FALSE(a.EqualToSameKind(&b, true));
	EXPECT_EQ(a.CompareTo(b, false), CompareResult_Equal);
	EXPECT_EQ(a.CompareTo(b, true), VValue::InvertCompResult(b.CompareTo(a, true)));

	// Collated order, not the order of the units: é comes before f.
	const VString e = Str(u"é");
	const VString f = Str(u"f");
	EXPECT_EQ(e.CompareToSameKind(&f, false), CompareResult_Smaller);
	EXPECT_EQ(e.CompareToSameKind(&f, true), CompareResult_Smaller);
	// Another kind is compared through its text.
	EXPECT_EQ(Str(u"42").CompareTo(VLong(42)), CompareResult_Equal);
	EXPECT_EQ(Str(u"41").CompareTo(VLong(42)), CompareResult_Smaller);

	// The pointer-form twins, in both operand orders.
	const PtrForm upper(u"RESUME");
	EXPECT_EQ(a.CompareToSameKindPtr(upper.Get(), false), CompareResult_Equal);
	EXPECT_TRUE(a.EqualToSameKindPtr(upper.Get(), false));
	EXPECT_FALSE(a.EqualToSameKindPtr(upper.Get(), true));
	const PtrForm later(u"zebra");
	EXPECT_EQ(a.CompareToSameKindPtr(later.Get()), CompareResult_Smaller);
	EXPECT_EQ(a.Swap_CompareToSameKindPtr(later.Get()), CompareResult_Bigger);
	EXPECT_EQ(VString::sInfo.CompareTwoPtrToData(PtrForm(u"côte").Get(), PtrForm(u"COTE").Get(), false),
			  CompareResult_Equal);
	EXPECT_NE(VString::sInfo.CompareTwoPtrToData(PtrForm(u"côte").Get(), PtrForm(u"COTE").Get(), true),
			  CompareResult_Equal);
	// A form at an odd address (packed storage) compares the same.
	EXPECT_EQ(VString::sInfo.CompareTwoPtrToData(PtrForm(u"côte", 1).Get(), PtrForm(u"COTE", 3).Get(), false),
			  CompareResult_Equal);
	EXPECT_EQ(a.CompareToSameKindPtr(PtrForm(u"zebra", 1).Get()), CompareResult_Smaller);
}

TEST(StringValue, BeginningComparisonsCutTheRightOperand)
{
	const VString abc = Str(u"abc");
	const VString abcdef = Str(u"abcdef");
	const VString upperAbc = Str(u"ABC");
	// abc is compared whole with abcdef; abcdef cut to three units equals ABC.
	EXPECT_EQ(abc.CompareBeginingToSameKind(&abcdef), CompareResult_Smaller);
	EXPECT_EQ(abcdef.CompareBeginingToSameKind(&upperAbc), CompareResult_Equal);
	EXPECT_NE(abcdef.CompareBeginingToSameKind(&upperAbc, true), CompareResult_Equal);
	EXPECT_EQ(abc.CompareBeginingToSameKindPtr(PtrForm(u"abcdef").Get()), CompareResult_Smaller);
	EXPECT_EQ(abcdef.CompareBeginingToSameKindPtr(PtrForm(u"ABC").Get()), CompareResult_Equal);
	// IsTheBegining cuts the other text instead.
	EXPECT_EQ(abc.IsTheBeginingToSameKindPtr(PtrForm(u"ABCDEF").Get()), CompareResult_Equal);
	EXPECT_EQ(abc.IsTheBeginingToSameKindPtr(PtrForm(u"ABD").Get()), CompareResult_Smaller);
	EXPECT_EQ(VString::sInfo.CompareTwoPtrToDataBegining(PtrForm(u"abcdef").Get(), PtrForm(u"ABC").Get()),
			  CompareResult_Equal);
	EXPECT_EQ(VString::sInfo.CompareTwoPtrToDataBegining(PtrForm(u"abc").Get(), PtrForm(u"abcdef").Get()),
			  CompareResult_Smaller);

	// With options and begins-with: the pointer form cuts both, the value form only this one.
	VCompareOptions options;
	options.SetIntlMgr(VIntlMgr::GetCurrentIntlManager());
	options.SetBeginsWith(true);
	EXPECT_EQ(abc.CompareToSameKindPtrWithOptions(PtrForm(u"abcdef").Get(), options), CompareResult_Equal);
	EXPECT_EQ(abc.Swap_CompareToSameKindPtrWithOptions(PtrForm(u"abcdef").Get(), options), CompareResult_Equal);
	EXPECT_EQ(abc.CompareToSameKindWithOptions(&abcdef, options), CompareResult_Smaller);
	EXPECT_EQ(abcdef.CompareToSameKindWithOptions(&abc, options), CompareResult_Equal);
	EXPECT_EQ(VString::sInfo.CompareTwoPtrToDataWithOptions(PtrForm(u"abc").Get(), PtrForm(u"ABCDEF").Get(), options),
			  CompareResult_Equal);
	// Begins-with plays no part in equality.
	EXPECT_FALSE(abc.EqualToSameKindWithOptions(&abcdef, options));
	EXPECT_FALSE(abc.EqualToSameKindPtrWithOptions(PtrForm(u"abcdef").Get(), options));
}

TEST(StringValue, LikeTwinsMatchPatternsWithTheWildChar)
{
	const LikeCase cases[] = {
		{u"Ångström", u"ang@", false, true},	 // wild char at the end
		{u"Ångström", u"ang@", true, false},
		{u"Ångström", u"@STROM", false, true},  // at the start
		{u"Ångström", u"@strom", true, false},
		{u"Ångström", u"Å@m", true, true},	 // in the middle
		{u"Ångström", u"A@x", false, false},
		{u"", u"@", false, true},
	};
	for (const LikeCase& c : cases)
	{
		const VString text = Str(c.text);
		const VString pattern = Str(c.pattern);
		const PtrForm patternForm(c.pattern);
		const PtrForm textForm(c.text);
		const std::string where = std::to_string(&c - cases);
		EXPECT_EQ(text.EqualToSameKind_Like(&pattern, c.diacritical), c.matches) << where;
		EXPECT_EQ(text.CompareToSameKind_Like(&pattern, c.diacritical) == CompareResult_Equal, c.matches) << where;
		EXPECT_EQ(text.EqualToSameKindPtr_Like(patternForm.Get(), c.diacritical), c.matches) << where;
		EXPECT_EQ(text.CompareToSameKindPtr_Like(patternForm.Get(), c.diacritical) == CompareResult_Equal,
				  c.matches)
			<< where;
		// The Swap forms take the pointer form as the text and this string as the pattern.
		EXPECT_EQ(pattern.Swap_EqualToSameKindPtr_Like(textForm.Get(), c.diacritical), c.matches) << where;
		EXPECT_EQ(pattern.Swap_CompareToSameKindPtr_Like(textForm.Get(), c.diacritical) == CompareResult_Equal,
				  c.matches)
			<< where;
		EXPECT_EQ(VString::sInfo.CompareTwoPtrToData_Like(textForm.Get(), patternForm.Get(), c.diacritical) ==
					  CompareResult_Equal,
				  c.matches)
			<< where;

		VCompareOptions options;
		options.SetIntlMgr(VIntlMgr::GetCurrentIntlManager());
		options.SetLike(true);
		options.SetDiacritical(c.diacritical);
		EXPECT_EQ(text.EqualToSameKindWithOptions(&pattern, options), c.matches) << where;
		EXPECT_EQ(text.CompareToSameKindWithOptions(&pattern, options) == CompareResult_Equal, c.matches) << where;
	}
	// The beginning forms cut the text to the pattern's length before matching.
	const VString text = Str(u"abcdef");
	const VString pattern = Str(u"@B");
	EXPECT_EQ(text.CompareBeginingToSameKind_Like(&pattern), CompareResult_Equal);	// "ab" ends with b
	EXPECT_NE(text.CompareToSameKind_Like(&pattern), CompareResult_Equal);
	EXPECT_EQ(VString::sInfo.CompareTwoPtrToDataBegining_Like(PtrForm(u"abcdef").Get(), PtrForm(u"@B").Get()),
			  CompareResult_Equal);
	EXPECT_EQ(text.CompareBeginingToSameKindPtr_Like(PtrForm(u"@B").Get()), CompareResult_Equal);
	// IsTheBegining cuts the pattern: "@bcdefgh" becomes "@bcdef".
	EXPECT_EQ(text.IsTheBeginingToSameKindPtr_Like(PtrForm(u"@bcdefgh").Get()), CompareResult_Equal);
}

TEST(StringValue, OptionsWithoutAManagerUseTheCurrentOne)
{
	VCompareOptions options;  // no manager, case and diacritics ignored
	const VString a = Str(u"Noël");
	const VString b = Str(u"NOEL");
	EXPECT_EQ(a.CompareToSameKindWithOptions(&b, options), CompareResult_Equal);
	EXPECT_TRUE(a.EqualToSameKindWithOptions(&b, options));
	options.SetDiacritical(true);
	EXPECT_FALSE(a.EqualToSameKindWithOptions(&b, options));
}

TEST(StringValue, HashFollowsItsFormula)
{
	EXPECT_EQ(VString().GetHashValue(), 0u);
	EXPECT_EQ(Str(u"A").GetHashValue(), 966u);
	// "AB": h = ((2 x 257 + 0x41) x 257 + 0x42) = 148869, plus h << 2.
	EXPECT_EQ(Str(u"AB").GetHashValue(), 148869u * 5u);
	// Past 16 units only the first and last eight count...
	EXPECT_EQ(Str(u"abcdefghijklmnopqrst").GetHashValue(), Str(u"abcdefghiXklmnopqrst").GetHashValue());
	EXPECT_NE(Str(u"abcdefghijklmnop").GetHashValue(), Str(u"abcdefghiXklmnop").GetHashValue());
	// ...and the length separates texts sharing them.
	EXPECT_NE(Str(u"abcdefgh_12345678").GetHashValue(), Str(u"abcdefgh__12345678").GetHashValue());
	EXPECT_EQ(hash_VString::hash(Str(u"key")), Str(u"key").GetHashValue());
	EXPECT_TRUE(hash_VString::equal_to()(Str(u"key"), Str(u"key")));
	EXPECT_FALSE(hash_VString::equal_to()(Str(u"key"), Str(u"KEY")));
}

TEST(StringValue, PointerFormRoundTripsInBothByteOrders)
{
	const VString text = Str(u"día");
	unsigned long long reference = 0;
	ASSERT_EQ(text.GetSpace(reference), 10u);
	uint8 form[16] = {};
	EXPECT_EQ(static_cast<uint8*>(text.WriteToPtr(form)), form + 10);
	EXPECT_EQ(BytesAt(form, 10), (std::vector<uint8>{3, 0, 0, 0, 'd', 0, 0xED, 0, 'a', 0}));

	// Swapped to the other order and back, reading the length on the right side of each swap.
	EXPECT_EQ(static_cast<uint8*>(VString::sInfo.ByteSwapPtr(form, true)), form + 10);
	EXPECT_EQ(BytesAt(form, 10), (std::vector<uint8>{0, 0, 0, 3, 0, 'd', 0, 0xED, 0, 'a'}));
	EXPECT_EQ(static_cast<uint8*>(VString::sInfo.ByteSwapPtr(form, false)), form + 10);
	VString back;
	EXPECT_EQ(static_cast<const uint8*>(back.LoadFromPtr(form)), form + 10);
	EXPECT_EQ(Units(back), u"día");
	VValue* loaded = VString::sInfo.LoadFromPtr(form, false);
	EXPECT_EQ(Units(*static_cast<VString*>(loaded)), u"día");
	delete loaded;

	// Limits: a limit below the form keeps whole units; one too small for the length writes
	// nothing at all.
	uint8 limited[16];
	std::memset(limited, 0xAA, sizeof(limited));
	EXPECT_EQ(static_cast<uint8*>(text.WriteToPtr(limited, false, 7)), limited + 6);
	EXPECT_EQ(BytesAt(limited, 7), (std::vector<uint8>{1, 0, 0, 0, 'd', 0, 0xAA}));
	std::memset(limited, 0xAA, sizeof(limited));
	EXPECT_EQ(static_cast<uint8*>(text.WriteToPtr(limited, false, 3)), limited);
	EXPECT_EQ(BytesAt(limited, 4), (std::vector<uint8>{0xAA, 0xAA, 0xAA, 0xAA}));

	char dump[8];
	std::memset(dump, 'x', sizeof(dump));
	int size = 2;
	EXPECT_EQ(text.DebugDump(dump, size), VTC_UTF_16);
	EXPECT_EQ(size, 0);
	EXPECT_EQ(dump[0], 'x');
	size = 7;
	text.DebugDump(dump, size);
	EXPECT_EQ(size, 4);
}

TEST(StringValue, StreamFormRoundTripsInBothByteOrders)
{
	EXPECT_EQ(StreamBytes(VString(), false), (std::vector<uint8>{0, 0, 0, 0}));
	EXPECT_EQ(StreamBytes(Str(u"abc"), true),
			  (std::vector<uint8>{0xFF, 0xFF, 0xFF, 0xFD, 0, 'a', 0, 'b', 0, 'c'}));
	EXPECT_EQ(StreamBytes(Str(u"abc"), false),
			  (std::vector<uint8>{0xFD, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0, 'c', 0}));

	const VString samples[] = {VString(), Str(u"x"), Str(u"Ünïcödé ☃ text"),
							   VString(std::u16string(5000, u'\u00E9').c_str())};
	for (bool bigEndian : {false, true})
	{
		for (const VString& sample : samples)
		{
			VString back(true);
			int64 position = 0;
			EXPECT_EQ(ReadString(StreamBytes(sample, bigEndian), bigEndian, back, &position), VE_OK);
			EXPECT_TRUE(back.EqualToStringRaw(sample));
			EXPECT_FALSE(back.IsNull());
			EXPECT_EQ(position, int64(4 + 2 * sample.GetLength()));
		}
	}
	EXPECT_EQ(Str(u"abc").GetSizeInStream(), 16u);
	EXPECT_EQ(VString().GetSizeInStream(), 4u);
}

TEST(StringValue, StreamReaderTakesTheEarlierFormAndBoundsLengths)
{
	// Earlier form, kind 1: length, kind, the text and its terminator.
	VString text = Str(u"keep");
	int64 position = 0;
	EXPECT_EQ(ReadString({2, 0, 0, 0, 1, 0, 0, 0, 'h', 0, 'i', 0, 0, 0}, false, text, &position), VE_OK);
	EXPECT_EQ(Units(text), u"hi");
	EXPECT_EQ(position, 14);
	text = Str(u"keep");
	EXPECT_EQ(ReadString({0, 0, 0, 2, 0, 0, 0, 2, 0, 'h', 0, 'i', 0, 0}, true, text), VE_OK);
	EXPECT_EQ(Units(text), u"hi");
	// Another kind: n + 1 bytes skipped, the string unchanged, the next string read.
	text = Str(u"keep");
	std::vector<uint8> skipped = {2, 0, 0, 0, 7, 0, 0, 0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 'Z', 0};
	VConstPtrStream stream(skipped.data(), int64(skipped.size()));
	stream.OpenReading();
	EXPECT_EQ(text.ReadFromStream(&stream), VE_OK);
	EXPECT_EQ(Units(text), u"keep");
	EXPECT_EQ(stream.GetPos(), 11);
	EXPECT_EQ(text.ReadFromStream(&stream), VE_OK);
	EXPECT_EQ(Units(text), u"Z");
	stream.CloseReading();

	// A length claiming more than the stream holds: what is there is read, then the end of the
	// data is reported; nothing is reserved for the claim.
	for (const std::vector<uint8>& claim : {std::vector<uint8>{0xC0, 0xBD, 0xF0, 0xFF, 'a', 0, 'b', 0},	 // -1000000
											std::vector<uint8>{0x01, 0x00, 0x00, 0x80, 'a', 0, 'b', 0},	 // -INT32_MAX
											std::vector<uint8>{0xFE, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 'a', 0, 'b', 0}})
	{
		text = Str(u"keep");
		EXPECT_EQ(ReadString(claim, false, text), VE_STREAM_END_OF_DATA);
		EXPECT_EQ(Units(text), u"ab");
	}
	// INT32_MIN cannot be a length at all.
	text = Str(u"keep");
	EXPECT_EQ(ReadString({0, 0, 0, 0x80, 'a', 0}, false, text), VE_STREAM_BAD_SIGNATURE);
	EXPECT_TRUE(text.IsEmpty());
	// A marker cut short is the stream's end of data.
	EXPECT_EQ(ReadString({0xFD, 0xFF}, false, text), VE_STREAM_END_OF_DATA);
	// An empty text reads back empty and not null.
	VString null(true);
	EXPECT_EQ(ReadString({0, 0, 0, 0}, false, null), VE_OK);
	EXPECT_FALSE(null.IsNull());
}

TEST(StringValue, JSONValueForms)
{
	VString text = Str(u"before");
	EXPECT_EQ(text.FromJSONValue(VJSONValue(Str(u"from JSON"))), VE_OK);
	EXPECT_EQ(Units(text), u"from JSON");
	EXPECT_EQ(text.FromJSONValue(VJSONValue(kJSONTypeNull)), VE_OK);
	EXPECT_TRUE(text.IsNull());
	text.FromJSONValue(VJSONValue(2.5));
	EXPECT_EQ(Units(text), u"2.5");

	VJSONValue json;
	Str(u"to JSON, long enough for a heap buffer").GetJSONValue(json);
	EXPECT_EQ(json.GetType(), kJSONTypeString);
	VString back;
	json.GetString(back);
	EXPECT_EQ(Units(back), u"to JSON, long enough for a heap buffer");
	VString(true).GetJSONValue(json);
	EXPECT_EQ(json.GetType(), kJSONTypeNull);
}
