// JSON text read straight into a value bag: the mapping of members, arrays and scalars, the
// lenient grammar, the errors, dates under the bag's options, the text content and binary
// payload members, deep nesting, and bags written as JSON and read back.

#include <cmath>

#include "../support/Sanitizers.h"
#include "JSONTextTestSupport.h"
#include "VJSONBinaryWriter.h"
#include "VJSONImporter.h"
#include "VTime.h"
#include "VValueBag.h"

using namespace plim;
using namespace plim::jsontest;

namespace {

// A missing attribute gives 0xFFFF, so comparing it with an expected kind fails as an ordinary
// expectation instead of dereferencing null.
ValueKind KindOf(const VValueSingle* inValue) { return inValue == nullptr ? ValueKind(0xFFFF) : inValue->GetValueInfo()->GetKind(); }

// Keeps an absent attribute ("<missing>") apart from one that holds an empty string (""), which
// the checks on JSON null depend on.
std::string TextOf(const VValueSingle* inValue)
{
	if (inValue == nullptr)
		return "<missing>";
	VString text;
	inValue->GetString(text);
	return UTF8(text);
}

// The result may be null; KindOf and TextOf accept that, but a cast or a direct call on it needs
// an ASSERT first.
const VValueSingle* Attribute(const VValueBag& inBag, const char* inName)
{
	return inBag.GetAttribute(StPackedDictionaryKey(inName));
}

}  // namespace

TEST(JSONObjectToBag, MembersBecomeAttributesAndElements)
{
	VRefPtr<VValueBag> bagRef(new VValueBag(), true);
	VValueBag& bag = *bagRef;
	// In w:word neither the key nor the value is quoted, so this also covers lenient key reading.
	ASSERT_EQ(VE_OK, bag.FromJSONString(VString("{\"s\":\"text\", \"i\":12, \"r\":2.5, \"b\":true, \"n\":null, w:word,"
	                                             "\"o\":{\"x\":1}, \"list\":[1, 2.5, null, \"q\", {\"y\":2}]}")));
	EXPECT_EQ(ValueKind_String, KindOf(Attribute(bag, "s")));
	EXPECT_EQ(ValueKind_Long8, KindOf(Attribute(bag, "i")));
	EXPECT_EQ("12", TextOf(Attribute(bag, "i")));
	EXPECT_EQ(ValueKind_Real, KindOf(Attribute(bag, "r")));
	EXPECT_EQ(ValueKind_Boolean, KindOf(Attribute(bag, "b")));
	// null is a string marked null; the bag's packed store keeps it as an empty string.
	EXPECT_EQ(ValueKind_String, KindOf(Attribute(bag, "n")));
	EXPECT_EQ("", TextOf(Attribute(bag, "n")));
	// An unquoted word that is no number goes through the integer conversion.
	EXPECT_EQ(ValueKind_Long8, KindOf(Attribute(bag, "w")));

	// An object member is stored under its name as an element array of one bag. The
	// "____objectunic" flag on that bag tells a lone object from an array that holds one object,
	// which would otherwise look the same. GetNth counts from 1.
	VBagArray* objects = bag.GetElements(StPackedDictionaryKey("o"));
	ASSERT_NE(nullptr, objects);
	ASSERT_EQ(1, objects->GetCount());
	EXPECT_EQ(ValueKind_Boolean, KindOf(Attribute(*objects->GetNth(1), "____objectunic")));
	EXPECT_EQ("1", TextOf(Attribute(*objects->GetNth(1), "x")));

	// Elements are bags, so a scalar item gets a bag of its own with the value in
	// "____FakeArrayElement", while an object item is the bag itself. The five items therefore
	// give five elements, in their order.
	VBagArray* list = bag.GetElements(StPackedDictionaryKey("list"));
	ASSERT_NE(nullptr, list);
	ASSERT_EQ(5, list->GetCount());
	EXPECT_EQ(ValueKind_Long8, KindOf(Attribute(*list->GetNth(1), "____FakeArrayElement")));
	EXPECT_EQ(ValueKind_Real, KindOf(Attribute(*list->GetNth(2), "____FakeArrayElement")));
	EXPECT_EQ(ValueKind_String, KindOf(Attribute(*list->GetNth(3), "____FakeArrayElement")));
	EXPECT_EQ("", TextOf(Attribute(*list->GetNth(3), "____FakeArrayElement")));
	EXPECT_EQ("q", TextOf(Attribute(*list->GetNth(4), "____FakeArrayElement")));
	// An object item has no marker.
	EXPECT_FALSE(list->GetNth(5)->AttributeExists(StPackedDictionaryKey("____objectunic")));
	EXPECT_EQ("2", TextOf(Attribute(*list->GetNth(5), "y")));
}

TEST(JSONObjectToBag, LenientGrammarAndErrors)
{
	struct Case
	{
		const char* text;
		VError first;  // 0 for success
		// In a failing row, found is the token that was met and expected lists what could have
		// stood there; both are null in the success rows.
		const char* found;
		const char* expected;
		int attributes;  // attributes read, also on failure
	};
	// In {"a":1,,"b":2} the first comma is taken after the value and the second stands where a key
	// must begin. So the error reports "," as found and a quote as expected, with one attribute
	// already stored.
	const Case cases[] = {
	    {"{}", VE_OK, nullptr, nullptr, 0},
	    {"{\"a\":1 \"b\":2}", VE_OK, nullptr, nullptr, 2},  // commas are optional
	    {"{\"a\":1,}", VE_OK, nullptr, nullptr, 1},        // and may come before the brace
	    {"{\"a\":1, \"b\":2", VE_OK, nullptr, nullptr, 2},  // the closing brace may be missing
	    {"{\"a\":1}, garbage", VE_OK, nullptr, nullptr, 1},
	    {"", kJSONErrUnexpectedEnd, "", "{", 0},
	    {"[1]", kJSONErrInvalidToken, "[", "{", 0},
	    {"{\"a\":1,,\"b\":2}", kJSONErrInvalidToken, ",", "\"", 1},
	    {"{:1}", kJSONErrInvalidToken, ":", "\" }", 0},
	    {"{\"a\" 1}", kJSONErrInvalidToken, "1", ":", 0},
	    {"{\"a\":}", kJSONErrInvalidToken, "}", "\" 0-9 null true false { [", 0},
	    // An array straight inside an array: its bracket is an item 0, then the outer bracket
	    // stands where a key should.
	    {"{\"a\":[[1]]}", kJSONErrInvalidToken, "]", "\"", 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		StCaughtErrors errors;
		VRefPtr<VValueBag> bagRef(new VValueBag(), true);
	VValueBag& bag = *bagRef;
		const VError error = bag.FromJSONString(VString(c.text));
		// Checked for failures too: a failed read does not roll back, and the attributes stored
		// before the error stay in the bag.
		EXPECT_EQ(c.attributes, bag.GetAttributesCount());
		if (c.first == VE_OK)
		{
			EXPECT_EQ(VE_OK, error);
			// Success rows must stop here, since their found and expected are null and cannot be
			// compared as strings.
			continue;
		}
		EXPECT_EQ(kJSONErrMalformed, error);
		// The precise cause is pushed first and the general kJSONErrMalformed after it, while the
		// call returns only the general one.
		EXPECT_EQ((std::vector<VError>{c.first, kJSONErrMalformed}), errors.Codes());
		EXPECT_EQ(c.found, errors.Param(c.first, "found"));
		EXPECT_EQ(c.expected, errors.Param(c.first, "expected"));
	}
	// A nested array's items were read before the failure.
	VRefPtr<VValueBag> bagRef(new VValueBag(), true);
	VValueBag& bag = *bagRef;
	StCaughtErrors errors;
	bag.FromJSONString(VString("{\"a\":[[1]]}"));
	ASSERT_NE(nullptr, bag.GetElements(StPackedDictionaryKey("a")));
	// The inner bracket gives an item 0 and the 1 gives a second item. The first closing bracket
	// then ends the list and the second one is refused, so two elements remain.
	EXPECT_EQ(2, bag.GetElements(StPackedDictionaryKey("a"))->GetCount());
	EXPECT_EQ("0", TextOf(Attribute(*bag.GetElements(StPackedDictionaryKey("a"))->GetNth(1), "____FakeArrayElement")));
}

TEST(JSONObjectToBag, DatesUnderTheBagOptions)
{
	const char* text = "{\"iso\":\"2024-02-29\", \"marked\":\"!!2024-02-29!!\", \"list\":[\"2024-02-29\"]}";
	VRefPtr<VValueBag> bagRef(new VValueBag(), true);
	VValueBag& bag = *bagRef;
	// With the default options the plain ISO text becomes a time and the "!!" form stays a string;
	// the strict bag below turns both around.
	ASSERT_EQ(VE_OK, bag.FromJSONString(VString(text)));
	EXPECT_EQ(ValueKind_Time, KindOf(Attribute(bag, "iso")));
	EXPECT_EQ(ValueKind_String, KindOf(Attribute(bag, "marked")));
	// Array items are never dates.
	EXPECT_EQ(ValueKind_String, KindOf(Attribute(*bag.GetElements(StPackedDictionaryKey("list"))->GetNth(1), "____FakeArrayElement")));

	// The bag's option 0x1000: only the "!!" form is a date.
	VRefPtr<VValueBag> strictRef(new VValueBag(), true);
	VValueBag& strict = *strictRef;
	ASSERT_EQ(VE_OK, strict.FromJSONString(VString(text), 0x1000));
	EXPECT_EQ(ValueKind_String, KindOf(Attribute(strict, "iso")));
	// This has to be an ASSERT, because the static_cast to VTime below is valid only for a value
	// of the time kind.
	ASSERT_EQ(ValueKind_Time, KindOf(Attribute(strict, "marked")));
	VTime expected;
	// A date without a time of day is read as midnight UTC.
	expected.FromUTCTime(2024, 2, 29, 0, 0, 0, 0);
	EXPECT_EQ(expected.GetMilliseconds(), static_cast<const VTime*>(Attribute(strict, "marked"))->GetMilliseconds());
}

TEST(JSONObjectToBag, TextContentAndBinaryPayload)
{
	VRefPtr<VValueBag> bagRef(new VValueBag(), true);
	VValueBag& bag = *bagRef;
	ASSERT_EQ(VE_OK, bag.FromJSONString(VString("{\"__CDATA\":\"inner text\", \"a\":1}")));
	// The "__CDATA" member is not kept under that name; its text goes to the attribute that
	// CDataAttributeName() names.
	EXPECT_EQ("inner text", TextOf(bag.GetAttribute(VValueBag::CDataAttributeName())));

	// The binary payload refills the bag through the bag's JSON value form.
	VJSONObject* object = new VJSONObject();
	object->SetProperty(VString("from"), VJSONValue(VString("binary")));
	VMemoryBuffer<> bytes;
	ASSERT_EQ(VE_OK, VJSONBinaryWriter().StreamValue(VJSONValue(object), bytes));
	// Drops the reference from new, which had to last until the object was streamed.
	object->Release();
	VString base64;
	// Base64 uses no quotes or backslashes, so the bytes can be put between JSON quotes below
	// without escaping.
	ASSERT_TRUE(base64.EncodeBase64(bytes.GetDataPtr(), bytes.GetDataSize()));
	VString text("{\"__PRIVATE_BINARY_OBJECT\":\"");
	text.AppendString(base64);
	text.AppendCString("\"}");
	VRefPtr<VValueBag> fromBinaryRef(new VValueBag(), true);
	VValueBag& fromBinary = *fromBinaryRef;
	ASSERT_EQ(VE_OK, fromBinary.FromJSONString(text));
	EXPECT_EQ("binary", TextOf(Attribute(fromBinary, "from")));

	StCaughtErrors errors;
	VRefPtr<VValueBag> cutRef(new VValueBag(), true);
	VValueBag& cut = *cutRef;
	// Four base64 characters give only three bytes, and the payload ends before its value is
	// complete. The stream's own error is returned here, not the kJSONErrMalformed that bad JSON
	// text gives.
	EXPECT_EQ(VE_STREAM_EOF, cut.FromJSONString(VString("{\"__PRIVATE_BINARY_OBJECT\":\"BQEA\"}")));
}

// Each value is written, read into a fresh bag and written again. The kind may change on the way,
// as the integer 5 comes back from the quoted text "5", so the two texts are compared and not the
// values.
TEST(JSONObjectToBag, TextContentOfAnyKindIsWrittenAsTheTextItReadsBackAs)
{
	// The reader takes the "__CDATA" member's token as the text, so the writer gives the text
	// content as a JSON string whatever the kind of the value that holds it.
	struct Case
	{
		const char* what;
		VValueSingle* value;
		const char* written;
	};
	VString quote("a\"b");
	VLong8 integer(5);
	VReal real(2.5);
	// JSON has no number for infinity, so the text written is the word null, still inside quotes
	// like any other text content.
	VReal infinite(HUGE_VAL);
	VBoolean flag(true);
	VTime morning;
	// The 9 milliseconds check the zero padding: they must be written as .009, not .9.
	morning.FromUTCTime(2024, 3, 5, 6, 7, 8, 9);
	const Case cases[] = {
	    {"string", &quote, "{\"__CDATA\":\"a\\\"b\"}"},
	    {"integer", &integer, "{\"__CDATA\":\"5\"}"},
	    {"real", &real, "{\"__CDATA\":\"2.5\"}"},
	    {"infinite real", &infinite, "{\"__CDATA\":\"null\"}"},
	    {"boolean", &flag, "{\"__CDATA\":\"true\"}"},
	    {"time", &morning, "{\"__CDATA\":\"2024-03-05T06:07:08.009Z\"}"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		VRefPtr<VValueBag> bag(new VValueBag(), true);
		bag->SetValue(VValueBag::CDataAttributeName(), *c.value);
		VString text;
		ASSERT_EQ(VE_OK, bag->GetJSONString(text));
		EXPECT_EQ(c.written, UTF8(text));
		VRefPtr<VValueBag> back(new VValueBag(), true);
		ASSERT_EQ(VE_OK, back->FromJSONString(text));
		VString again;
		ASSERT_EQ(VE_OK, back->GetJSONString(again));
		EXPECT_EQ(UTF8(text), UTF8(again));
	}

	// A member named as the text's own attribute fills the text with a value of its kind.
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	ASSERT_EQ(VE_OK, bag->FromJSONString(VString("{\"<>\":5}")));
	// The unquoted 5 keeps its integer kind when it comes in under "<>", although the writer then
	// gives it back as the quoted "__CDATA" text.
	EXPECT_EQ(ValueKind_Long8, KindOf(bag->GetAttribute(VValueBag::CDataAttributeName())));
	VString text;
	ASSERT_EQ(VE_OK, bag->GetJSONString(text));
	EXPECT_EQ("{\"__CDATA\":\"5\"}", UTF8(text));
}

TEST(JSONObjectToBag, DeepNestingFailsCleanly)
{
	if (plim::test::kUnderThreadSanitizer)
		GTEST_SKIP() << plim::test::kDeepRecursionSkipped;
	StCaughtErrors errors;
	std::string text;
	// The objects are never closed. A missing closing brace is accepted elsewhere, so the failure
	// here must come from the depth alone.
	for (int i = 0; i < 30000; ++i)
		text += "{\"a\":";
	VRefPtr<VValueBag> bagRef(new VValueBag(), true);
	VValueBag& bag = *bagRef;
	// Running out of stack is returned under its own code and is not turned into
	// kJSONErrMalformed.
	EXPECT_EQ(kJSONErrStackExhausted, bag.FromJSONString(VString(text.c_str())));
}

TEST(JSONObjectToBag, BagsReadBackFromTheirJSONForm)
{
	VRefPtr<VValueBag> bagRef(new VValueBag(), true);
	VValueBag& bag = *bagRef;
	// The quote in the value makes the writer escape it and the reader undo the escape.
	bag.SetValue(StPackedDictionaryKey("name"), VString("x\"y"));
	bag.SetValue(StPackedDictionaryKey("count"), VLong8(3));
	bag.SetValue(StPackedDictionaryKey("ratio"), VReal(0.5));
	bag.SetValue(StPackedDictionaryKey("flag"), VBoolean(true));
	VTime when;
	when.FromUTCTime(2024, 2, 29, 0, 0, 0, 0);
	bag.SetValue(StPackedDictionaryKey("when"), when);
	// Two bags added under one name come out as a JSON array and must read back as two elements of
	// "items".
	for (int i = 0; i < 2; ++i)
	{
		VValueBag* child = new VValueBag();
		child->SetValue(StPackedDictionaryKey("i"), VLong8(i));
		bag.AddElement(StPackedDictionaryKey("items"), child);
		// The parent holds its own reference after AddElement, so the one from new is given up
		// here; without this the child would leak.
		child->Release();
	}
	VString text;
	ASSERT_EQ(VE_OK, bag.GetJSONString(text));
	VRefPtr<VValueBag> backRef(new VValueBag(), true);
	VValueBag& back = *backRef;
	ASSERT_EQ(VE_OK, back.FromJSONString(text));
	VString again;
	ASSERT_EQ(VE_OK, back.GetJSONString(again));
	EXPECT_EQ(UTF8(text), UTF8(again));
	// JSON has no date type: the time travels as a string and becomes a time again only because
	// the default options read ISO text as dates.
	EXPECT_EQ(ValueKind_Time, KindOf(Attribute(back, "when")));
	ASSERT_NE(nullptr, back.GetElements(StPackedDictionaryKey("items")));
	EXPECT_EQ(2, back.GetElements(StPackedDictionaryKey("items"))->GetCount());

	// The JSON value forms go through the writer and the importer.
	VJSONValue value;
	ASSERT_EQ(VE_OK, bag.GetJSONValue(value));
	ASSERT_TRUE(value.IsObject());
	// GetString fills an argument instead of returning the text, so the lambda wraps it for use
	// inside the expectation.
	EXPECT_EQ("x\"y", [&] {
		VString name;
		value.GetProperty(VString("name")).GetString(name);
		return UTF8(name);
	}());
	VRefPtr<VValueBag> fromValueRef(new VValueBag(), true);
	VValueBag& fromValue = *fromValueRef;
	ASSERT_EQ(VE_OK, fromValue.FromJSONValue(value));
	EXPECT_EQ("3", TextOf(Attribute(fromValue, "count")));
	EXPECT_EQ(2, fromValue.GetElements(StPackedDictionaryKey("items"))->GetCount());
}

TEST(JSONObjectToBag, NumbersWithExponentsOrSignedZeroAreReals)
{
	struct Case
	{
		const char* text;
		ValueKind kind;
		double value;
	};
	// The largest 64-bit integer has no exact double: both the literal and GetReal() round to
	// 2^63, so the value check passes either way. It is the kind check that proves the number was
	// kept as an integer.
	const Case cases[] = {
	    {"12", ValueKind_Long8, 12},
	    {"-7", ValueKind_Long8, -7},
	    {"9223372036854775807", ValueKind_Long8, 9223372036854775807.0},
	    {"2.5", ValueKind_Real, 2.5},
	    {"1E+20", ValueKind_Real, 1e20},
	    {"1e3", ValueKind_Real, 1000},
	    {"1E-05", ValueKind_Real, 1e-5},
	    {"-1.5e2", ValueKind_Real, -150},
	    {"-0", ValueKind_Real, -0.0},
	    // Digits beyond a 64-bit integer are not wrapped.
	    {"123456789012345678901234", ValueKind_Real, 123456789012345678901234.0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		// Each number is read twice, as a plain member {"v":12} and as the only item of an array
		// {"v":[12]}, and both must give the same kind and value.
		for (const std::string& text : {std::string("{\"v\":") + c.text + "}", std::string("{\"v\":[") + c.text + "]}"})
		{
			VRefPtr<VValueBag> bag(new VValueBag(), true);
			ASSERT_EQ(VE_OK, bag->FromJSONString(VString(text.c_str())));
			const VValueSingle* value = Attribute(*bag, "v");
			// In the array form "v" is an element and not an attribute, so the first lookup gives
			// null and the value is taken from the wrapper bag of item 1.
			if (value == nullptr && bag->GetElements(StPackedDictionaryKey("v")) != nullptr)
				value = Attribute(*bag->GetElements(StPackedDictionaryKey("v"))->GetNth(1), "____FakeArrayElement");
			ASSERT_NE(nullptr, value);
			EXPECT_EQ(c.kind, KindOf(value));
			EXPECT_EQ(c.value, value->GetReal());
			// -0.0 compares equal to 0.0, so the check above cannot see a lost sign; only signbit
			// can.
			EXPECT_EQ(std::signbit(c.value), std::signbit(value->GetReal()));
		}
	}

	// What the writer writes for reals reads back as the same reals.
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	// Some of these are whole numbers. -2.5e15 would fit a 64-bit integer, and if it were written
	// as plain digits it would read back as ValueKind_Long8, so the writer has to choose a form
	// that the reader takes for a real.
	const double reals[] = {1e20, -0.0, 1e-5, 1.5e-300, -2.5e15};
	for (size_t i = 0; i < std::size(reals); ++i)
		bag->SetValue(StPackedDictionaryKey(VString(("r" + std::to_string(i)).c_str())), VReal(reals[i]));
	VString text;
	ASSERT_EQ(VE_OK, bag->GetJSONString(text));
	VRefPtr<VValueBag> back(new VValueBag(), true);
	ASSERT_EQ(VE_OK, back->FromJSONString(text));
	for (size_t i = 0; i < std::size(reals); ++i)
	{
		SCOPED_TRACE(i);
		const VValueSingle* value = Attribute(*back, ("r" + std::to_string(i)).c_str());
		ASSERT_NE(nullptr, value);
		EXPECT_EQ(ValueKind_Real, KindOf(value));
		EXPECT_EQ(reals[i], value->GetReal());
		EXPECT_EQ(std::signbit(reals[i]), std::signbit(value->GetReal()));
	}
}

TEST(JSONObjectToBag, KeysLongerThan255BytesAreRefused)
{
	const std::string long256(256, 'k');
	std::string accented128;
	// Each accented letter takes two bytes, so 128 letters make 256 bytes. This shows that the
	// limit counts UTF-8 bytes and not characters.
	for (int i = 0; i < 128; ++i)
		accented128 += "\xC3\xA9";  // 256 bytes in UTF-8
	// The long key is tried before a scalar, an object and an array, inside a nested object, and
	// twice in one text, since each must be refused before anything is stored for it.
	const std::string cases[] = {
	    "{\"a\":1, \"" + long256 + "\":2}",
	    "{\"a\":1, \"" + accented128 + "\":2}",
	    "{\"a\":1, \"" + long256 + "\":{\"x\":1}}",
	    "{\"a\":1, \"" + long256 + "\":[1, {\"x\":1}]}",
	    "{\"a\":1, \"o\":{\"" + long256 + "\":2}}",
	    "{\"a\":1, \"" + long256 + "\":2, \"" + long256 + "x\":3}",
	};
	for (const std::string& text : cases)
	{
		SCOPED_TRACE(text.substr(0, 20));
		StCaughtErrors errors;
		VRefPtr<VValueBag> bag(new VValueBag(), true);
		EXPECT_EQ(kJSONErrMalformed, bag->FromJSONString(U(text)));
		// One pair of errors is expected even for the text with two long keys, because reading
		// stops at the first.
		EXPECT_EQ((std::vector<VError>{kJSONErrInvalidToken, kJSONErrMalformed}), errors.Codes());
		// Nothing is stored under the empty name; what came before stays.
		EXPECT_EQ(nullptr, bag->GetAttribute(StPackedDictionaryKey("")));
		EXPECT_EQ(nullptr, bag->GetElements(StPackedDictionaryKey("")));
		EXPECT_EQ("1", TextOf(Attribute(*bag, "a")));
	}

	// 255 bytes still make a name.
	const std::string long255(255, 'k');
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	// With 256 refused above, this fixes the boundary from the other side.
	ASSERT_EQ(VE_OK, bag->FromJSONString(U("{\"" + long255 + "\":2}")));
	EXPECT_EQ("2", TextOf(Attribute(*bag, long255.c_str())));
}

TEST(JSONObjectToBag, LoneSurrogatesInKeysBecomeOneReplacementEach)
{
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	ASSERT_EQ(VE_OK, bag->FromJSONString(VString("{\"a\\ud800b\":1, \"\\udc00\":{\"x\":1}, \"z\\ud83d\":[2]}")));
	// The names as stored: U+FFFD is EF BF BD.
	std::vector<std::string> names;
	// Attributes and elements are listed separately, both counted from 1. The scalar member's name
	// therefore comes first in names, followed by those of the object and the array.
	for (int32 i = 1; i <= bag->GetAttributesCount(); ++i)
	{
		VString name;
		bag->GetNthAttribute(i, &name);
		names.push_back(UTF8(name));
	}
	for (int32 i = 1; i <= bag->GetElementNamesCount(); ++i)
	{
		VString name;
		bag->GetNthElementName(i, &name);
		names.push_back(UTF8(name));
	}
	// The literal is split before "b" because b is a hex digit and would otherwise be read as part
	// of the \xBD escape.
	EXPECT_EQ((std::vector<std::string>{"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD", "z\xEF\xBF\xBD"}), names);

	// The bag's JSON form is stable from the first store on.
	VString text;
	// The stored names already hold U+FFFD in place of the surrogates, so a second trip has
	// nothing left to replace and must give the same text.
	ASSERT_EQ(VE_OK, bag->GetJSONString(text));
	VRefPtr<VValueBag> back(new VValueBag(), true);
	ASSERT_EQ(VE_OK, back->FromJSONString(text));
	VString again;
	ASSERT_EQ(VE_OK, back->GetJSONString(again));
	EXPECT_EQ(UTF8(text), UTF8(again));
}
