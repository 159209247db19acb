// The JSON text importer: every error site with its codes, parameters, line and position; the
// outside-input table (RFC 8259 edge cases, lenient forms, deep nesting, invalid UTF-8); dates;
// the paths-and-lines map; the binary wrapper.

#include <cmath>

#include "../support/Sanitizers.h"
#include "JSONTextTestSupport.h"
#include "VJSONBinaryWriter.h"
#include "VJSONImporter.h"
#include "VJSONWriter.h"
#include "VTime.h"

using namespace plim;
using namespace plim::jsontest;

namespace {

const char* const kValue = "\" 0-9 null true false { [";
const char* const kFirstElement = "\" 0-9 null true false { [ ]";

}  // namespace

TEST(JSONImporter, ErrorSitesReportCodesTokensAndPlaces)
{
	struct Case
	{
		const char* text;
		JSONImportOptions options;
		VError first;           // the error pushed before the 550
		const char* param;      // "found" or "token"
		const char* value;
		const char* expected;   // null for the reports without one
		int line;
		int position;
	};
	const Case cases[] = {
	    {"", 0, kJSONErrUnexpectedEnd, "found", "", kValue, 1, 1},
	    {"  \n ", 0, kJSONErrUnexpectedEnd, "found", "", kValue, 2, 2},
	    {"a b", kJSONImportStrict, kJSONErrInvalidToken, "found", "a", kValue, 1, 1},
	    {"{a:1}", kJSONImportStrict, kJSONErrInvalidToken, "found", "a", "\"", 1, 2},
	    {"{\"a\":1,}", 0, kJSONErrExtraComma, "token", "}", nullptr, 1, 8},
	    {"[1,]", 0, kJSONErrExtraComma, "token", "]", nullptr, 1, 4},
	    {"{,}", 0, kJSONErrInvalidToken, "found", ",", "\" }", 1, 2},
	    {"{\"a\":1,,}", 0, kJSONErrInvalidToken, "found", ",", "\"", 1, 8},
	    {"[1 2]", 0, kJSONErrInvalidToken, "found", "2", "] ,", 1, 4},
	    {"{\"a\" 1}", 0, kJSONErrInvalidToken, "found", "1", ":", 1, 6},
	    {"{\"a\":1 \"b\":2}", 0, kJSONErrInvalidToken, "found", "\"", "} ,", 1, 8},
	    {"{\"a\":1", 0, kJSONErrUnexpectedEnd, "found", "", "} ,", 1, 7},
	    {"{\"a\":}", 0, kJSONErrInvalidToken, "found", "}", kValue, 1, 6},
	    {"[}", 0, kJSONErrInvalidToken, "found", "}", kFirstElement, 1, 2},
	    {"[1,}", 0, kJSONErrInvalidToken, "found", "}", kValue, 1, 4},
	    {"[", 0, kJSONErrUnexpectedEnd, "found", "", kFirstElement, 1, 2},
	    {"[x]", kJSONImportStrict, kJSONErrInvalidToken, "found", "x", kFirstElement, 1, 2},
	    {"01", 0, kJSONErrInvalidToken, "found", "01", "+- 0-9 eE", 1, 1},
	    {"[1.]", 0, kJSONErrInvalidToken, "found", "1.", "+- 0-9 eE", 1, 2},
	    {"[2e]", kJSONImportStrict, kJSONErrInvalidToken, "found", "2e", "+- 0-9 eE", 1, 2},
	    {"\"abc", kJSONImportStrict, kJSONErrUnterminated, "token", "\"", nullptr, 1, 1},
	    {"[\"abc", kJSONImportStrict, kJSONErrUnterminated, "token", "\"", nullptr, 1, 2},
	    // Lines count LFs; the column of CR LF text counts the LF.
	    {"[1,\n2,\n    }", 0, kJSONErrInvalidToken, "found", "}", kValue, 3, 5},
	    {"[1,\r\n2,\r\n    }", 0, kJSONErrInvalidToken, "found", "}", kValue, 3, 6},
	    {"[1,\r2,\r    }", 0, kJSONErrInvalidToken, "found", "}", kValue, 3, 5},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		StCaughtErrors errors;
		VJSONValue value;
		EXPECT_EQ(kJSONErrMalformed, VJSONImporter::ParseString(VString(c.text), value, c.options));
		EXPECT_EQ((std::vector<VError>{c.first, kJSONErrMalformed}), errors.Codes());
		EXPECT_EQ(c.value, errors.Param(c.first, c.param));
		if (c.expected != nullptr)
		{
			EXPECT_EQ(c.expected, errors.Param(c.first, "expected"));
		}
		EXPECT_EQ(std::to_string(c.line), errors.Param(kJSONErrMalformed, "line"));
		EXPECT_EQ(std::to_string(c.position), errors.Param(kJSONErrMalformed, "position"));
		EXPECT_EQ("", errors.Param(kJSONErrMalformed, "source"));
	}
}

TEST(JSONImporter, SilentTokenErrorsStillFail)
{
	StCaughtErrors errors;
	VJSONValue value;
	EXPECT_EQ(kJSONErrMalformed, VJSONImporter::ParseString(VString("[1 2]"), value, kJSONImportSilentTokenErrors));
	EXPECT_TRUE(errors.Codes().empty());
	// The extra-comma report is not a token error: it is still pushed.
	EXPECT_EQ(kJSONErrMalformed, VJSONImporter::ParseString(VString("[1,]"), value, kJSONImportSilentTokenErrors));
	EXPECT_EQ((std::vector<VError>{kJSONErrExtraComma, kJSONErrMalformed}), errors.Codes());
}

TEST(JSONImporter, FailedParseGivesPartialValueOrUndefined)
{
	StCaughtErrors errors;
	VJSONValue value;
	EXPECT_EQ(kJSONErrMalformed, VJSONImporter::ParseString(VString("[1, x"), value, kJSONImportStrict));
	EXPECT_EQ("[1]", Compact(value));
	EXPECT_EQ(kJSONErrMalformed,
	          VJSONImporter::ParseString(VString("[1, x"), value, kJSONImportStrict | kJSONImportUndefinedOnError));
	EXPECT_TRUE(value.IsUndefined());
	EXPECT_EQ(kJSONErrMalformed, VJSONImporter::ParseString(VString("{\"a\":1,\"b\":[2,}"), value, 0));
	EXPECT_EQ("{\"a\":1}", Compact(value));
}

// Outside input: each text is accepted with the right value or refused with an error, never a
// crash. "!" starts the code of a refusal.
TEST(JSONImporter, OutsideInputTable)
{
	struct Case
	{
		std::string text;
		JSONImportOptions options;
		std::string result;  // the compact quoted text of the value, or "!" and the error number
	};
	const std::string deepArrays(50000, '[');
	std::string deepObjects;
	for (int i = 0; i < 30000; ++i)
		deepObjects += "{\"a\":";
	const Case cases[] = {
	    // Escapes and surrogates.
	    {"\"\\u0041\\u00e9\\uD83D\\uDE00\"", 0, "\"A\xC3\xA9\xF0\x9F\x98\x80\""},
	    {"\"\\/\\\"\\\\\"", 0, "\"/\\\"\\\\\""},
	    {"\"\\b\\f\\n\\r\\t\"", 0, "\"\\b\\f\\n\\r\\t\""},
	    {"\"a\\u0000b\"", 0, "\"ab\""},
	    {"\"\\q\"", 0, "\"q\""},
	    {"\"\\u00zz41\"", 0, "\"41\""},
	    {"\"\\u12\"", 0, "\"\""},                  // runs out inside the escape: unterminated
	    {"\"\\u12\"", kJSONImportStrict, "!552"},
	    {"\"a\tb\nc\"", kJSONImportStrict, "\"a\\tb\\nc\""},  // raw control characters stay
	    {std::string("\"a\x01" "b\"", 5), kJSONImportStrict, "\"a\\u0001b\""},
	    {"\"abc", 0, "\"abc\""},
	    {"\"abc", kJSONImportStrict, "!552"},
	    // Numbers.
	    {"-0", kJSONImportStrict, "-0.0"},
	    // A sign with no digits before the fraction or the exponent, or none at all, is a number.
	    {"-", kJSONImportStrict, "0"},
	    {"-e5", kJSONImportStrict, "0"},
	    {"-.5", kJSONImportStrict, "-0.5"},
	    {"1.5e+3", kJSONImportStrict, "1500"},
	    {"-12.5E-2", kJSONImportStrict, "-0.125"},
	    {"1e\xE2\x88\x92" "2", kJSONImportStrict, "0.01"},   // an exponent signed with U+2212
	    {"\xE2\x88\x92" "1", 0, "\"\xE2\x88\x92" "1\""},     // a leading U+2212 is a word
	    {"\xE2\x88\x92" "1", kJSONImportStrict, "!551"},
	    {"1E400", kJSONImportStrict, "null"},                 // out of range: infinity, written null
	    {"123456789012345678901234567890", 0, "1.2345678901234568E+29"},
	    {"01", 0, "!551"},
	    {"-01", 0, "!551"},
	    {"1.", 0, "!551"},
	    {".5", 0, "\".5\""},
	    {".5", kJSONImportStrict, "!551"},
	    {"+1", 0, "\"+1\""},
	    {"+1", kJSONImportStrict, "!551"},
	    {"1e", 0, "!551"},
	    {"1x", 0, "!551"},
	    {"NaN", 0, "\"NaN\""},
	    {"Infinity", kJSONImportStrict, "!551"},
	    // Words and structure.
	    {"nul", 0, "\"nul\""},
	    {"nul", kJSONImportStrict, "!551"},
	    {" true ", kJSONImportStrict, "true"},
	    {"[1,2] trailing", kJSONImportStrict, "[1,2]"},        // text after the value is not read
	    {"{\"a\":1}}", kJSONImportStrict, "{\"a\":1}"},
	    {"{\"a\":1,\"a\":2}", kJSONImportStrict, "{\"a\":2}"},
	    {"{}", kJSONImportStrict, "{}"},
	    {"[]", kJSONImportStrict, "[]"},
	    {"[[],{}]", kJSONImportStrict, "[[],{}]"},
	    {"{a:b}", 0, "{\"a\":\"b\"}"},
	    {"[", 0, "!554"},
	    {"]", 0, "!551"},
	    // A byte-order mark inside the text is not whitespace: it starts a word.
	    {"\xEF\xBB\xBF" "1", 0, "\"\xEF\xBB\xBF" "1\""},
	    {"\xEF\xBB\xBF" "1", kJSONImportStrict, "!551"},
	    // Deep nesting is refused before the stack runs out.
	    {deepArrays, 0, "!108"},
	    {deepObjects, 0, "!108"},
	    {std::string(100, '[') + std::string(100, ']'), kJSONImportStrict,
	     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]"
	     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"},
	};
	for (const Case& c : cases)
	{
		// The deep rows (recursion to the stack's limit) run in the address-sanitizer build.
		if (plim::test::kUnderThreadSanitizer && c.text.size() > 10000)
			continue;
		SCOPED_TRACE(c.text.substr(0, 40));
		StCaughtErrors errors;
		VJSONValue value;
		const VError error = VJSONImporter::ParseString(U(c.text), value, c.options);
		if (c.result[0] == '!')
		{
			// Refused: the first error pushed is the one named, and the parse fails.
			EXPECT_NE(VE_OK, error);
			ASSERT_FALSE(errors.Codes().empty());
			EXPECT_EQ(c.result.substr(1), std::to_string(ErrorNumber(errors.Codes().front())));
		}
		else
		{
			EXPECT_EQ(VE_OK, error);
			EXPECT_EQ(c.result, Compact(value));
		}
		// Deep partial trees are let go from the top, one level at a time.
		while (value.IsArray() && value.GetArray()->GetCount() == 1)
			value = VJSONValue(value.GetArray()->GetNth(0));
		while (value.IsObject() && value.GetObject()->GetPropertyCount() == 1)
			value = VJSONValue(value.GetObject()->GetNthPropertyValue(0));
	}
}

// The writer escapes U+0000 as "\u0000", and the reader drops that escape: such a string does
// not read back.
TEST(JSONImporter, AZeroUnitWrittenInAStringDoesNotReadBack)
{
	VString text("a");
	text.AppendUniChar(0);
	text.AppendUniChar(u'b');
	ASSERT_EQ(text.GetLength(), 3);
	VString written;
	ASSERT_EQ(VE_OK, VJSONValue(text).Stringify(written, kJSONStringifyQuoteStrings));
	EXPECT_EQ("\"a\\u0000b\"", ToUTF8(written));
	VJSONValue back;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(written, back, kJSONImportStrict));
	VString read;
	back.GetString(read);
	EXPECT_EQ("ab", ToUTF8(read));
}

TEST(JSONImporter, LoneSurrogatesAndInvalidUTF8AreKeptAsUnits)
{
	VJSONValue value;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("[\"\\uD800x\", \"\\uDC00\"]"), value, kJSONImportStrict));
	VString text;
	value.GetArray()->GetNth(0).GetString(text);
	ASSERT_EQ(2, text.GetLength());
	EXPECT_EQ(0xD800, text.GetCPointer()[0]);
	value.GetArray()->GetNth(1).GetString(text);
	ASSERT_EQ(1, text.GetLength());
	EXPECT_EQ(0xDC00, text.GetCPointer()[0]);

	// Invalid UTF-8 decodes to replacement characters before the importer sees the text.
	const std::string bytes = "[\"a\xFF\xC3(\xED\xA0\x80z\"]";
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString(bytes.data(), bytes.size(), VTC_UTF_8), value, kJSONImportStrict));
	value.GetArray()->GetNth(0).GetString(text);
	EXPECT_EQ(u'a', text.GetCPointer()[0]);
	EXPECT_EQ(u'z', text.GetCPointer()[text.GetLength() - 1]);
}

TEST(JSONImporter, DatesByOption)
{
	struct Case
	{
		const char* text;
		JSONImportOptions options;
		bool isDate;
	};
	const Case cases[] = {
	    {"\"!!2024-02-29T00:00:00Z!!\"", kJSONImportMarkedDates, true},
	    {"\"!!2024-02-29!!\"", kJSONImportMarkedDates, true},
	    {"\"!!2024-02-29!!\"", 0, false},
	    {"\"!!not a date!!\"", kJSONImportMarkedDates, false},  // keeps its string
	    {"\"!!!!\"", kJSONImportMarkedDates, false},
	    {"\"2024-02-29\"", kJSONImportMarkedDates, false},
	    {"\"2024-02-29\"", kJSONImportISODates, true},
	    {"\"2024-02-29x\"", kJSONImportISODates, false},
	    {"2024-02-29", kJSONImportISODates, false},  // an unquoted word is never a date
	    {"\"!!2024-02-29!!\"", kJSONImportMarkedDates | kJSONImportNonAmbiguousDates, true},
	    {"\"!!2024-02-29T00:00:00Z!!\"", kJSONImportMarkedDates | kJSONImportNonAmbiguousDates, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		StCaughtErrors errors;
		VJSONValue value;
		const VError error = VJSONImporter::ParseString(VString(c.text), value, c.options);
		if (std::string(c.text) == "2024-02-29")
			EXPECT_EQ(kJSONErrMalformed, error);  // a malformed number
		else
			EXPECT_EQ(VE_OK, error);
		EXPECT_EQ(c.isDate, value.IsDate());
		if (c.isDate)
		{
			// The parts of the stored calendar date.
			int16 year, month, day;
			value.GetDate(year, month, day);
			EXPECT_EQ(2024, year);
			EXPECT_EQ(2, month);
			EXPECT_EQ(29, day);
		}
		else if (error == VE_OK)
		{
			EXPECT_TRUE(value.IsString());
		}
	}
	// The value's entry point chooses the options.
	VJSONValue value;
	ASSERT_EQ(VE_OK, value.ParseFromString(VString("[\"2024-02-29\", \"!!2024-03-01!!\"]"), true, false));
	EXPECT_TRUE(value.GetArray()->GetNth(0).IsDate());
	EXPECT_TRUE(value.GetArray()->GetNth(1).IsDate());
	ASSERT_EQ(VE_OK, value.ParseFromString(VString("[\"2024-02-29\", \"!!2024-03-01!!\"]"), true, true));
	EXPECT_FALSE(value.GetArray()->GetNth(0).IsDate());
	EXPECT_TRUE(value.GetArray()->GetNth(1).IsDate());
	ASSERT_EQ(VE_OK, value.ParseFromString(VString("[\"2024-02-29\"]")));
	EXPECT_TRUE(value.GetArray()->GetNth(0).IsString());
}

TEST(JSONImporter, LineBreaksInsideStringsAndWordsAreCounted)
{
	StCaughtErrors errors;
	VJSONValue value;
	EXPECT_EQ(kJSONErrMalformed, VJSONImporter::ParseString(VString("[\"a\nb\",\nword\n,\n}"), value, 0));
	EXPECT_EQ("5", errors.Param(kJSONErrMalformed, "line"));
	EXPECT_EQ("1", errors.Param(kJSONErrMalformed, "position"));
}

TEST(JSONImporter, PathsAndLines)
{
	const char* text =
	    "{\n"
	    "  \"a\": {\n"
	    "    \"b\": [1,\n"
	    "      {\"c\": 2}]\n"
	    "  }\n"
	    "}";
	VJSONImporter importer(VString(text), kJSONImportRecordPathsLines);
	VJSONValue value;
	ASSERT_EQ(VE_OK, importer.Parse(value));
	const VJSONObject* map = importer.GetPathsLines();
	ASSERT_NE(nullptr, map);
	struct Entry
	{
		const char* path;
		int line;
		int offset;
	};
	const Entry entries[] = {{"a", 2, 2}, {"a.b", 3, 4}, {"a.b[0]", 3, 10}, {"a.b[1]", 4, 6}, {"a.b[1].c", 4, 7}, {"}", 6, 0}};
	ASSERT_EQ(std::size(entries), map->GetPropertyCount());
	for (const Entry& e : entries)
	{
		SCOPED_TRACE(e.path);
		const VJSONValue entry = map->GetProperty(VString(e.path));
		ASSERT_TRUE(entry.IsObject());
		EXPECT_EQ(e.line, entry.GetProperty(sLineAttribute).GetNumber());
		EXPECT_EQ(e.offset, entry.GetProperty(sOffsetAttribute).GetNumber());
	}
	VJSONImporter plain(VString("{}"), 0);
	EXPECT_EQ(nullptr, plain.GetPathsLines());
}

TEST(JSONImporter, BinaryWrapperObjectBecomesItsValue)
{
	// The document of [true, "x", undefined] in binary form.
	VJSONArray* array = new VJSONArray(false);
	array->Push(VJSONValue::sTrue);
	array->Push(VJSONValue(VString("x")));
	const VJSONValue source(array);
	array->Release();
	VMemoryBuffer<> bytes;
	ASSERT_EQ(VE_OK, VJSONBinaryWriter().StreamValue(source, bytes));
	VString base64;
	ASSERT_TRUE(base64.EncodeBase64(bytes.GetDataPtr(), bytes.GetDataSize()));

	VString text("{\"__PRIVATE_BINARY_OBJECT\":\"");
	text.AppendString(base64);
	text.AppendCString("\"}");
	VJSONValue value;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(text, value, kJSONImportStrict));
	EXPECT_EQ("[true,\"x\"]", Compact(value));

	// Inside an array too; a payload cut short fails with the reader's error.
	VString truncated(base64);
	truncated.Truncate(4);
	text.FromCString("[{\"__PRIVATE_BINARY_OBJECT\":\"");
	text.AppendString(truncated);
	text.AppendCString("\"}]");
	StCaughtErrors errors;
	EXPECT_EQ(VE_STREAM_EOF, VJSONImporter::ParseString(text, value, 0));
	// A property of another kind is an ordinary property.
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("{\"__PRIVATE_BINARY_OBJECT\":1}"), value, 0));
	EXPECT_EQ("{\"__PRIVATE_BINARY_OBJECT\":1}", Compact(value));
}

// Integers are summed from their digits up to 15 digits, which a double holds exactly; longer
// ones, and other numbers, go through the general conversion. Both give the nearest double.
TEST(JSONImporter, IntegersReadExactlyAroundTheDigitBound)
{
	struct Case
	{
		const char* text;
		double value;
	};
	const Case cases[] = {
	    {"0", 0.0},
	    {"7", 7.0},
	    {"-42", -42.0},
	    {"999999999999999", 999999999999999.0},            // 15 digits
	    {"-123456789012345", -123456789012345.0},
	    {"1234567890123456", 1234567890123456.0},          // 16 digits
	    {"9007199254740993", 9007199254740992.0},          // past 2^53: the nearest double
	    {"18446744073709551617", 18446744073709551616.0},  // past 64 bits
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		VJSONValue value;
		ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString(c.text), value, kJSONImportStrict));
		ASSERT_TRUE(value.IsNumber());
		EXPECT_EQ(c.value, value.GetNumber());
	}
	VJSONValue zero;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("-0"), zero, kJSONImportStrict));
	EXPECT_TRUE(std::signbit(zero.GetNumber()));
}

// The entry point reads the caller's text in place: the value keeps nothing of it, whether the
// text's buffer is private (decoded from bytes) or shared, and whether the parse ends or fails.
TEST(JSONImporter, ValueOutlivesTheTextItWasReadFrom)
{
	const std::string bytes = "{\"name\":\"a long enough string value to need its own buffer\",\"list\":[1,\"x\"]}";
	VJSONValue value;
	{
		VString text(bytes.data(), bytes.size(), VTC_UTF_8);
		ASSERT_EQ(VE_OK, VJSONImporter::ParseString(text, value, 0));
		text.Clear();
		text.AppendCString("overwritten");
	}
	EXPECT_EQ(bytes, Compact(value));
	VJSONValue partial;
	{
		StCaughtErrors errors;
		VString text("[\"kept string of some length\", x");
		EXPECT_NE(VE_OK, VJSONImporter::ParseString(text, partial, kJSONImportStrict));
	}
	EXPECT_EQ("[\"kept string of some length\"]", Compact(partial));
}
