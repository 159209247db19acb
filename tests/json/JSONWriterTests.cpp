// The JSON text writer: golden texts compact and pretty under every option, dates with a pinned
// zone, circular structures, the binary fallback of the value's Stringify, long strings across
// the writer's buffers, and surrogates without their pair.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "JSONModelTestSupport.h"
#include "JSONTextTestSupport.h"
#include "VJSONImporter.h"
#include "VJSONWriter.h"
#include "VTime.h"

using namespace plim;
using namespace plim::jsontest;
using plim::jsonmodel::Num;
using plim::jsonmodel::Str;

namespace {

VJSONValue Object(std::initializer_list<std::pair<const char*, VJSONValue>> inProperties)
{
	VJSONObject* object = new VJSONObject();
	for (const auto& property : inProperties)
		object->SetProperty(VString(property.first), property.second);
	VJSONValue value(object);
	object->Release();
	return value;
}

VJSONValue Array(std::initializer_list<VJSONValue> inElements)
{
	VJSONArray* array = new VJSONArray(false);
	for (const VJSONValue& element : inElements)
		array->Push(element);
	VJSONValue value(array);
	array->Release();
	return value;
}

VJSONValue Date(int16 inYear, int16 inMonth, int16 inDay)
{
	VJSONValue value;
	value.SetDate(inYear, inMonth, inDay);
	return value;
}

// One document with every kind of value, nested containers, empty ones and escapes.
VJSONValue Sample()
{
	return Object({{"name", Str("a\"b\\c\n&'")},
	               {"n", Num(1.5)},
	               {"t", VJSONValue::sTrue},
	               {"f", VJSONValue::sFalse},
	               {"nil", VJSONValue::sNull},
	               {"arr", Array({Num(1), Object({{"x", Array({})}}), Object({})})},
	               {"d", Date(2024, 2, 29)}});
}

std::string Write(const VJSONValue& inValue, uint32 inOptions, VError* outError = nullptr)
{
	VString text;
	const VError error = VJSONWriter(inOptions).StringifyValue(inValue, text);
	if (outError != nullptr)
		*outError = error;
	else
		EXPECT_EQ(VE_OK, error);
	return UTF8(text);
}

VString Units(const std::u16string& inUnits)
{
	VString text;
	text.FromUniString(inUnits.data(), int32(inUnits.size()));
	return text;
}

std::u16string UnitsOf(const VString& inText)
{
	return std::u16string(inText.GetCPointer(), size_t(inText.GetLength()));
}

// The units in ASCII, every other unit as its four hexadecimal digits in angle brackets:
// failures tell a unit from its escape.
std::string Shown(const std::u16string& inUnits)
{
	std::string shown;
	for (const char16_t unit : inUnits)
	{
		if (unit >= 0x20 && unit < 0x7F)
		{
			shown += char(unit);
			continue;
		}
		char hex[8];
		std::snprintf(hex, sizeof(hex), "<%04X>", unsigned(unit));
		shown += hex;
	}
	return shown;
}

// The units of the value's text with strings quoted.
std::u16string WrittenUnits(const VJSONValue& inValue, uint32 inOptions = kJSONStringifyQuoteStrings)
{
	VString text;
	EXPECT_EQ(VE_OK, VJSONWriter(inOptions).StringifyValue(inValue, text));
	return UnitsOf(text);
}

}  // namespace

TEST(JSONWriter, GoldenTextsUnderEachOption)
{
	struct Case
	{
		uint32 options;
		const char* expected;
	};
	const Case cases[] = {
	    // Without quotes names, strings and dates are bare (the escapes remain).
	    {0, "{name:a\\\"b\\\\c\\n&',n:1.5,t:true,f:false,nil:null,arr:[1,{x:[]},{}],d:2024-02-29T00:00:00.000Z}"},
	    {kJSONStringifyQuoteStrings,
	     "{\"name\":\"a\\\"b\\\\c\\n&'\",\"n\":1.5,\"t\":true,\"f\":false,\"nil\":null,\"arr\":[1,{\"x\":[]},{}],"
	     "\"d\":\"2024-02-29T00:00:00.000Z\"}"},
	    {kJSONStringifyQuoteStrings | kJSONStringifyRawStrings,
	     "{\"name\":\"a\"b\\c\n&'\",\"n\":1.5,\"t\":true,\"f\":false,\"nil\":null,\"arr\":[1,{\"x\":[]},{}],"
	     "\"d\":\"2024-02-29T00:00:00.000Z\"}"},
	    {kJSONStringifyQuoteStrings | kJSONStringifyEscapeAmpApos,
	     "{\"name\":\"a\\\"b\\\\c\\n\\u0026\\u0027\",\"n\":1.5,\"t\":true,\"f\":false,\"nil\":null,"
	     "\"arr\":[1,{\"x\":[]},{}],\"d\":\"2024-02-29T00:00:00.000Z\"}"},
	    {kJSONStringifyQuoteStrings | kJSONStringifyDateOnly,
	     "{\"name\":\"a\\\"b\\\\c\\n&'\",\"n\":1.5,\"t\":true,\"f\":false,\"nil\":null,\"arr\":[1,{\"x\":[]},{}],"
	     "\"d\":\"2024-02-29\"}"},
	    // The circular mark also frames dates, inside the quotes.
	    {kJSONStringifyQuoteStrings | kJSONStringifyMarkCircular,
	     "{\"name\":\"a\\\"b\\\\c\\n&'\",\"n\":1.5,\"t\":true,\"f\":false,\"nil\":null,\"arr\":[1,{\"x\":[]},{}],"
	     "\"d\":\"!!2024-02-29T00:00:00.000Z!!\"}"},
	    {kJSONStringifyQuoteStrings | kJSONStringifyPretty,
	     "{\n"
	     "\t\"name\": \"a\\\"b\\\\c\\n&'\",\n"
	     "\t\"n\": 1.5,\n"
	     "\t\"t\": true,\n"
	     "\t\"f\": false,\n"
	     "\t\"nil\": null,\n"
	     "\t\"arr\": [\n"
	     "\t\t1,\n"
	     "\t\t{\n"
	     "\t\t\t\"x\": []\n"
	     "\t\t},\n"
	     "\t\t{}\n"
	     "\t],\n"
	     "\t\"d\": \"2024-02-29T00:00:00.000Z\"\n"
	     "}"},
	};
	const VJSONValue sample = Sample();
	for (const Case& c : cases)
		EXPECT_EQ(c.expected, Write(sample, c.options)) << "options " << std::hex << c.options;
}

TEST(JSONWriter, ScalarsAtTheRoot)
{
	EXPECT_EQ("null", Write(VJSONValue::sNull, 0));
	EXPECT_EQ("null", Write(VJSONValue::sUndefined, 0));
	EXPECT_EQ("null", Write(Num(std::nan("")), 0));
	EXPECT_EQ("null", Write(Num(std::numeric_limits<double>::infinity()), 0));
	EXPECT_EQ("1E+20", Write(Num(1e20), 0));
	EXPECT_EQ("-0.25", Write(Num(-0.25), 0));
	EXPECT_EQ("x", Write(Str("x"), 0));
	EXPECT_EQ("\"x\"", Write(Str("x"), kJSONStringifyQuoteStrings));
	EXPECT_EQ("[]", Write(Array({}), kJSONStringifyPretty));
	EXPECT_EQ("{}", Write(Object({}), kJSONStringifyPretty));
	// A nested empty object stays on its line in pretty mode.
	EXPECT_EQ("[\n\t{},\n\t[]\n]", Write(Array({Object({}), Array({})}), kJSONStringifyPretty));
	VString text;
	EXPECT_EQ(VE_OK, VJSONWriter(0).StringifyObject(nullptr, text));
	EXPECT_EQ("undefined", UTF8(text));
	EXPECT_EQ(VE_OK, VJSONWriter(0).StringifyArray(nullptr, text));
	EXPECT_EQ("undefined", UTF8(text));
}

// The writer formats numbers itself. Each text reads back, in the C library and in the strict
// reader, as the very double written, and has no fewer digits than it needs: with one digit less
// "%e" gives another double (integers below 1e14 are written whole, as their digits). Over the
// edges of the integer form, of the fixed and exponent forms, and random bit patterns.
TEST(JSONWriter, NumbersAreTheShortestTextsThatReadBack)
{
	std::vector<double> numbers = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1.5, 2.5, 1e13, 99999999999999.0, 1e14,
								   -1e14, 123456789012345.0, 1e15, 1e20, 1e-4, 1e-5, 0.00012345678901234,
								   123.456, 3.14159265358979, 2.0 / 3.0, 5e-324, 1.7976931348623157e308,
								   9007199254740993.0, 0.30000000000000004, 1234567.8901234567, -2.5e-7};
	std::mt19937_64 random(42);
	for (int i = 0; i < 20000; ++i)
	{
		const uint64 bits = random();
		double number = 0;
		std::memcpy(&number, &bits, sizeof(number));
		if (!std::isnan(number) && !std::isinf(number))
			numbers.push_back(number);
		// Numbers of a usual size: integers, and decimals with a few places.
		numbers.push_back(double(int64(random() % 2000000000000000ull) - 1000000000000000ll) / double(1 + (i % 7) * 10));
		// Decimals of 1 to 8 places, as documents hold them (prices, measures).
		numbers.push_back(double(int64(random() % 100000000000ull) - 50000000000ll) / std::pow(10.0, 1 + i % 8));
	}
	for (double number : numbers)
	{
		char text[64];
		const int32 length = FormatJSONNumber(number, text);
		ASSERT_LT(length, 32);
		text[length] = 0;
		ASSERT_EQ(std::string(text), Write(Num(number), 0));
		const double read = std::strtod(text, nullptr);
		ASSERT_EQ(0, std::memcmp(&read, &number, sizeof(double))) << text;
		VJSONValue parsed;
		ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString(text), parsed, kJSONImportStrict)) << text;
		const double parsedNumber = parsed.GetNumber();
		ASSERT_EQ(0, std::memcmp(&parsedNumber, &number, sizeof(double))) << text;
		ASSERT_EQ(nullptr, std::strchr(text, 'e')) << text;

		const bool integer = number == std::trunc(number);
		const bool negativeZero = number == 0 && std::signbit(number);
		if (integer && !negativeZero && std::fabs(number) < 1e14)
		{
			ASSERT_EQ(std::to_string(int64(number)), text);
			continue;
		}
		// The significant digits: those of the mantissa without the leading zeros.
		const char* mantissaEnd = std::strchr(text, 'E') != nullptr ? std::strchr(text, 'E') : text + length;
		int digits = 0;
		bool leading = true;
		for (const char* p = text; p < mantissaEnd; ++p)
		{
			if (*p < '0' || *p > '9' || (leading && *p == '0'))
				continue;
			leading = false;
			++digits;
		}
		if (digits > 1)
		{
			char shorter[64];
			std::snprintf(shorter, sizeof(shorter), "%.*e", digits - 2, number);
			ASSERT_NE(std::strtod(shorter, nullptr), number) << text << " could be " << shorter;
		}
		// A larger integer keeps an exponent, which bag readers take for a real.
		if (integer && !negativeZero)
		{
			ASSERT_NE(nullptr, std::strchr(text, 'E')) << text;
		}
	}
}

TEST(JSONWriter, LocalDatesTakeLocalMidnight)
{
	// Five hours west of UTC in February: local midnight is 05:00 UTC; east of UTC the UTC
	// instant falls on the previous day.
	{
		const StFixedZone zone("EST5EDT,M3.2.0,M11.1.0");
		EXPECT_EQ("\"2024-02-29T05:00:00.000Z\"", Write(Date(2024, 2, 29), kJSONStringifyQuoteStrings | kJSONStringifyLocalDates));
		EXPECT_EQ("\"2024-02-29T00:00:00.000Z\"", Write(Date(2024, 2, 29), kJSONStringifyQuoteStrings));
	}
	{
		const StFixedZone zone("UTC-3");
		EXPECT_EQ("\"2024-02-28T21:00:00.000Z\"", Write(Date(2024, 2, 29), kJSONStringifyQuoteStrings | kJSONStringifyLocalDates));
	}
}

TEST(JSONWriter, CircularStructures)
{
	StCaughtErrors errors;
	// An object inside itself: 900, or "[circular]" with the mark option.
	VJSONObject* object = new VJSONObject();
	object->SetProperty(VString("a"), Num(1));
	object->SetProperty(VString("self"), VJSONValue(object));
	const VJSONValue cyclic(object);
	object->Release();
	VError error = VE_OK;
	Write(cyclic, kJSONStringifyQuoteStrings, &error);
	EXPECT_EQ(kJSONErrCircular, error);
	EXPECT_EQ(std::vector<VError>{kJSONErrCircular}, errors.Codes());
	EXPECT_EQ("{\"a\":1,\"self\":\"[circular]\"}", Write(cyclic, kJSONStringifyQuoteStrings | kJSONStringifyMarkCircular));
	EXPECT_EQ("{a:1,self:\"[circular]\"}", Write(cyclic, kJSONStringifyMarkCircular));

	// An array inside itself fails even with the mark.
	VJSONArray* array = new VJSONArray(false);
	array->Push(Num(1));
	array->Push(VJSONValue(array));
	const VJSONValue cyclicArray(array);
	array->Release();
	Write(cyclicArray, kJSONStringifyMarkCircular, &error);
	EXPECT_EQ(kJSONErrCircular, error);

	// One object twice in an array, not nested in itself, is written twice.
	const VJSONValue shared = Object({{"k", Num(2)}});
	EXPECT_EQ("[{k:2},{k:2}]", Write(Array({shared, shared}), 0));

	// Break the cycles so that the test does not depend on the graph collecting them.
	cyclic.GetObject()->RemoveProperty(VString("self"));
	cyclicArray.GetArray()->Clear();
}

TEST(JSONWriter, DeepNestingFailsCleanly)
{
	StCaughtErrors errors;
	VJSONValue value = Num(0);
	for (int i = 0; i < 20000; ++i)
		value = Array({value});
	VError error = VE_OK;
	Write(value, 0, &error);
	EXPECT_EQ(kJSONErrStackExhausted, error);
	// Taken apart from the outside in, so that destruction does not recurse 20,000 deep.
	while (value.IsArray())
	{
		VJSONValue inner = value.GetArray()->GetNth(0);
		value = inner;
	}
}

TEST(JSONWriter, IndentHelpersForDelegates)
{
	VJSONWriter writer(kJSONStringifyPretty);
	writer.IncrementLevel();
	writer.IncrementLevel();
	VString text("x");
	writer.InsertIndentString(text);
	writer.AppendIndentString(text);
	EXPECT_EQ("\n\t\tx\n\t\t", UTF8(text));
	writer.DecrementLevel();
	text.FromCString("y");
	writer.AppendIndentString(text);
	EXPECT_EQ("y\n\t", UTF8(text));
	VJSONWriter compact(0);
	compact.IncrementLevel();
	text.FromCString("z");
	compact.InsertIndentString(text);
	EXPECT_EQ("z", UTF8(text));
}

TEST(JSONWriter, BinaryFallbackWrapsCircularValuesAndReadsBack)
{
	StCaughtErrors errors;
	VJSONObject* object = new VJSONObject();
	object->SetProperty(VString("n"), Num(std::nan("")));
	object->SetProperty(VString("self"), VJSONValue(object));
	const VJSONValue cyclic(object);
	object->Release();

	VString text;
	EXPECT_EQ(VE_OK, cyclic.Stringify(text, kJSONStringifyQuoteStrings | kJSONStringifyBinaryFallback));
	// The failed text attempt leaves no error behind.
	EXPECT_TRUE(errors.Codes().empty());
	const std::string wrapped = UTF8(text);
	ASSERT_EQ(0u, wrapped.find("{\"__PRIVATE_BINARY_OBJECT\":\"")) << wrapped;

	VJSONValue back;
	ASSERT_EQ(VE_OK, back.ParseFromString(text));
	ASSERT_TRUE(back.IsObject());
	EXPECT_TRUE(std::isnan(back.GetProperty(VString("n")).GetNumber()));
	EXPECT_EQ(back.GetObject(), back.GetProperty(VString("self")).GetObject());

	// Without the fallback the same value fails.
	EXPECT_EQ(kJSONErrCircular, cyclic.Stringify(text, kJSONStringifyQuoteStrings));
	cyclic.GetObject()->RemoveProperty(VString("self"));
	back.GetObject()->RemoveProperty(VString("self"));
}

// The text is gathered in a first buffer of 512 units and then in heap chunks of 32 Ki units: a
// long string that starts while the text is still in the first buffer, or after a long member,
// of units written as they are, escaped, or beyond ASCII, is written whole and reads back.
TEST(JSONWriter, LongStringsAcrossTheBuffersAreWrittenWhole)
{
	const size_t lengths[] = {32700, 32757, 32758, 32767, 32768, 32769, 40000, 65536, 65537, 1 << 20};
	struct Unit
	{
		const char* name;
		char16_t unit;
		std::u16string written;
	};
	const Unit units[] = {{"a", u'a', u"a"}, {"quote", u'"', u"\\\""}, {"e acute", u'\u00E9', u"\u00E9"}};
	const std::u16string first(600, u'b');
	for (const Unit& unit : units)
	{
		for (const size_t length : lengths)
		{
			const std::u16string text(length, unit.unit);
			std::u16string written;
			for (size_t i = 0; i < length; ++i)
				written += unit.written;
			const VJSONValue string(Units(text));
			struct Layout
			{
				const char* name;
				VJSONValue value;
				std::u16string expected;
			};
			const Layout layouts[] = {
				{"alone", string, u"\"" + written + u"\""},
				{"first member", Object({{"long", string}}), u"{\"long\":\"" + written + u"\"}"},
				{"after a long member", Object({{"first", VJSONValue(Units(first))}, {"long", string}}),
				 u"{\"first\":\"" + first + u"\",\"long\":\"" + written + u"\"}"},
				{"in an array", Array({Num(1), string}), u"[1,\"" + written + u"\"]"},
			};
			for (const Layout& layout : layouts)
			{
				SCOPED_TRACE(std::string(unit.name) + " x " + std::to_string(length) + ", " + layout.name);
				const std::u16string got = WrittenUnits(layout.value);
				ASSERT_EQ(layout.expected.size(), got.size());
				ASSERT_TRUE(layout.expected == got);
				VJSONValue back;
				ASSERT_EQ(VE_OK, VJSONImporter::ParseString(Units(got), back, kJSONImportStrict));
				const VJSONValue read = back.IsString()  ? back
				                        : back.IsArray() ? back.GetArray()->GetNth(1)
				                                         : back.GetProperty(VString("long"));
				VString readText;
				read.GetString(readText);
				EXPECT_TRUE(UnitsOf(readText) == text);
			}
		}
	}
}

// A surrogate without its pair has no form in UTF-8: it is written as its \u escape, in upper-case
// hexadecimal like the other escapes, and the units after it are kept; a pair is written as it
// is. So are names, long strings (which are copied run by run), bare strings and the string's own
// JSON form; raw strings are copied untouched. What is written reads back as the same units.
TEST(JSONWriter, LoneSurrogatesAreEscapedAndPairsKept)
{
	struct Case
	{
		const char* name;
		std::u16string text;
		std::u16string written;
	};
	const Case cases[] = {
		{"lone high", u"\xD800", u"\\uD800"},
		{"lone low", u"\xDC00", u"\\uDC00"},
		{"high before a letter", u"a\xD800" u"b", u"a\\uD800b"},
		{"high at the end", u"x\xDBFF", u"x\\uDBFF"},
		{"low at the start", u"\xDFFF" u"y", u"\\uDFFFy"},
		{"pair", u"a\U0001F600b", u"a\U0001F600b"},
		{"two highs then a low", u"\xD83D\xD83D\xDE00", u"\\uD83D\U0001F600"},
		{"low then high", u"\xDE00\xD83D", u"\\uDE00\\uD83D"},
		{"between escapes", u"\"\xD800\n", u"\\\"\\uD800\\n"},
	};
	const std::u16string longPrefix(5000, u'a');
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::u16string quoted = u"\"" + c.written + u"\"";
		EXPECT_EQ(Shown(quoted), Shown(WrittenUnits(VJSONValue(Units(c.text)))));
		EXPECT_EQ(Shown(c.written), Shown(WrittenUnits(VJSONValue(Units(c.text)), 0)));
		const std::u16string longText = WrittenUnits(VJSONValue(Units(longPrefix + c.text)));
		EXPECT_TRUE(longText.starts_with(u"\"" + longPrefix));
		EXPECT_EQ(Shown(c.written + u"\""), Shown(longText.substr(std::min(longText.size(), longPrefix.size() + 1))));
		EXPECT_EQ(Shown(u"\"" + c.text + u"\""),
		          Shown(WrittenUnits(VJSONValue(Units(c.text)), kJSONStringifyQuoteStrings | kJSONStringifyRawStrings)));
		VString form;
		EXPECT_EQ(VE_OK, Units(c.text).GetJSONString(form, kJSONStringifyQuoteStrings));
		EXPECT_EQ(Shown(quoted), Shown(UnitsOf(form)));

		VJSONObject* object = new VJSONObject();
		object->SetProperty(Units(c.text), VJSONValue(Units(c.text)));
		const VJSONValue named(object);
		object->Release();
		const std::u16string text = WrittenUnits(named);
		EXPECT_EQ(Shown(u"{" + quoted + u":" + quoted + u"}"), Shown(text));
		VJSONValue back;
		ASSERT_EQ(VE_OK, VJSONImporter::ParseString(Units(text), back, kJSONImportStrict));
		VString value;
		back.GetProperty(Units(c.text)).GetString(value);
		EXPECT_EQ(Shown(c.text), Shown(UnitsOf(value)));
	}
}
