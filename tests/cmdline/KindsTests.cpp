// The option kinds: the conversions of option texts (booleans, the integer kinds and their
// ranges, JSON values), the flags set by options given without a value, and the message of a
// refused value.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "VCommandLineParser.h"
#include "../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;
using namespace plim::Extension::CommandLineParser;
using plim::Private::CommandLineParser::VArgOption;

namespace {

// Feeds option texts to the Argument conversions and checks both the answer and the bound
// variable, which has to keep its old value when a text is refused. The conversion tests call
// Append directly, with a Parser as its context; the toolbox 64-bit test goes through AddOption
// and Parse instead. The last tests build VArgOption objects on local variables and call SetFlag
// or AppendArgument. Messages are read by capturing standard error, so a capture has to start
// before the call that prints and end before the text is compared.
VString Text(const char16_t* inText)
{
	// No length is passed, so the text ends at its zero unit and a case cannot hold a zero inside.
	return VString(reinterpret_cast<const UniChar*>(inText));
}

struct Parser
{
	// Has to stay above fParser: members are initialised in declaration order, and the parser is
	// constructed from this vector.
	std::vector<VString> fArguments{VString("p")};
	VCommandLineParser fParser{fArguments};
};

}  // namespace

TEST(CommandLineKinds, IntegerTextsFollowTheNumericRule)
{
	// fValue counts only for accepted texts; a refused one is compared with the start value
	// instead.
	struct Case
	{
		const char16_t* fText;
		bool fAccepted;
		long long fValue;
	};
	// A leading zero means octal: "010" gives 8, and "09" is refused because 9 is no octal digit.
	// "4294967297" is 2^32 + 1, which would pass as 1 if it were cut to 32 bits before the range
	// check.
	const Case cases[] = {
		{u"12", true, 12},
		{u"010", true, 8},
		{u" 12", true, 12},
		{u"12 ", true, 12},
		{u"\t 12 \n", true, 12},
		{u"\u3000" u"12\u00A0", true, 12},
		{u"+7", true, 7},
		{u"-2147483648", true, INT_MIN},
		{u"2147483647", true, INT_MAX},
		{u"2147483648", false, 0},
		{u"4294967297", false, 0},
		{u"-2147483649", false, 0},
		{u"0x1F", false, 0},
		{u"09", false, 0},
		{u"1 2", false, 0},
		{u"", false, 0},
		{u"   ", false, 0},
		{u"--1", false, 0},
		{u"1-", false, 0},
		{u"000000000000000000000000000001", true, 1},   // 30 characters
		{u"0000000000000000000000000000001", false, 0}, // 31 characters
	};
	Parser parser;
	for (const Case& c : cases)
	{
		// No case expects -99, so a refused text that still wrote something, even 0, would show.
		int value = -99;
		EXPECT_EQ(c.fAccepted, Argument<int>::Append(parser.fParser, value, Text(c.fText))) << UTF8(Text(c.fText));
		EXPECT_EQ(c.fAccepted ? c.fValue : -99, value) << UTF8(Text(c.fText));
	}
}

TEST(CommandLineKinds, WiderAndUnsignedIntegerKindsKeepTheirRanges)
{
	Parser parser;
	unsigned int u32 = 5;
	EXPECT_TRUE(Argument<unsigned int>::Append(parser.fParser, u32, VString("4294967295")));
	EXPECT_EQ(4294967295u, u32);
	// The variable holds the largest value at this point, so reading 0 afterwards proves that "-0"
	// was stored.
	EXPECT_TRUE(Argument<unsigned int>::Append(parser.fParser, u32, VString("-0")));
	EXPECT_EQ(0u, u32);
	for (const char* refused : {"4294967296", "-1", "-4294967295", "-18446744073709551615", "abc"})
	{
		// Set again for each text, so one wrong write cannot disturb the checks of the next text.
		// "-4294967295" would wrap to 1 in 32 bits and "-18446744073709551615" to 1 in 64 bits,
		// both inside the range if the sign were ignored.
		u32 = 5;
		EXPECT_FALSE(Argument<unsigned int>::Append(parser.fParser, u32, VString(refused))) << refused;
		EXPECT_EQ(5u, u32);
	}

	long long i64 = 0;
	EXPECT_TRUE(Argument<long long>::Append(parser.fParser, i64, VString("-9223372036854775808")));
	EXPECT_EQ(LLONG_MIN, i64);
	// The int kind refuses this same text; here it fits and has to arrive without losing its upper
	// half.
	EXPECT_TRUE(Argument<long long>::Append(parser.fParser, i64, VString("4294967297")));
	EXPECT_EQ(4294967297LL, i64);
	EXPECT_FALSE(Argument<long long>::Append(parser.fParser, i64, VString("9223372036854775808")));

	unsigned long long u64 = 0;
	EXPECT_TRUE(Argument<unsigned long long>::Append(parser.fParser, u64, VString("18446744073709551615")));
	EXPECT_EQ(ULLONG_MAX, u64);
	EXPECT_TRUE(Argument<unsigned long long>::Append(parser.fParser, u64, VString("-0")));
	EXPECT_EQ(0u, u64);
	// The C library negates a negative text in unsigned arithmetic: "-1" would be the largest
	// value and "-18446744073709551615" would be 1.
	for (const char* refused : {"18446744073709551616", "-1", "-18446744073709551615", " -7 ", "abc"})
	{
		u64 = 5;
		// In " -7 " the minus stands behind a space, so testing the first character alone would
		// not find it.
		EXPECT_FALSE(Argument<unsigned long long>::Append(parser.fParser, u64, VString(refused))) << refused;
		EXPECT_EQ(5u, u64);
	}
}

// The toolbox's own 64-bit names are `long` and `unsigned long` here, types apart from the
// `long long` kinds: options of them parse the same full ranges, through a whole parse.
TEST(CommandLineKinds, ToolboxSixtyFourBitOptionsParseTheirFullRanges)
{
	struct Case
	{
		const char* fSigned;
		bool fSignedAccepted;
		int64 fSignedValue;
		const char* fUnsigned;
		bool fUnsignedAccepted;
		uint64 fUnsignedValue;
	};
	const Case cases[] = {
		{"-9223372036854775808", true, INT64_MIN, "18446744073709551615", true, UINT64_MAX},
		{"9223372036854775807", true, INT64_MAX, "4294967297", true, 4294967297ull},
		{"9223372036854775808", false, 0, "18446744073709551616", false, 0},
		{"-9223372036854775809", false, 0, "-1", false, 0},
		{" 010 ", true, 8, "-0", true, 0},
		{"0x10", false, 0, "-18446744073709551615", false, 0},
	};
	for (const Case& c : cases)
	{
		// Name and value are joined with "=" because a separate argument that begins with '-' is
		// taken as an option, which would break values such as "-9223372036854775808".
		std::vector<VString> arguments{VString("p"), VString((std::string("--signed=") + c.fSigned).c_str()),
									   VString((std::string("--unsigned=") + c.fUnsigned).c_str())};
		VCommandLineParser parser(arguments);
		// Both variables start at 5, a value no row expects, so 5 afterwards means nothing was
		// stored.
		int64 i64 = 5;
		uint64 u64 = 5;
		parser.AddOption(i64, VString("signed"), VString("a signed value"));
		parser.AddOption(u64, VString("unsigned"), VString("an unsigned value"));
		testing::internal::CaptureStderr();
		const int result = parser.Parse();
		const std::string printed = testing::internal::GetCapturedStderr();
		EXPECT_EQ(c.fSignedAccepted && c.fUnsignedAccepted ? 0 : 1, result) << c.fSigned << " " << c.fUnsigned;
		EXPECT_EQ(c.fSignedAccepted ? c.fSignedValue : 5, i64) << c.fSigned;
		// The parse stops at the first refused value.
		if (!c.fSignedAccepted)
		{
			// A part of the message is enough here; RefusedValueMessageNamesOptionValueAndReason
			// compares whole messages.
			EXPECT_NE(printed.find("expected a signed integral"), std::string::npos) << printed;
			continue;
		}
		EXPECT_EQ(c.fUnsignedAccepted ? c.fUnsignedValue : 5, u64) << c.fUnsigned;
		if (!c.fUnsignedAccepted)
		{
			EXPECT_NE(printed.find("expected an unsigned integral"), std::string::npos) << printed;
		}
	}
}

TEST(CommandLineKinds, BooleanWordsIgnoreCase)
{
	Parser parser;
	struct Case
	{
		const char* fText;
		bool fAccepted;
		bool fValue;
	};
	const Case cases[] = {{"1", true, true},		{"true", true, true}, {"TRUE", true, true}, {"0", true, false},
						  {"False", true, false}, {"yes", false, false}, {"", false, false},	{"on", false, false}};
	for (const Case& c : cases)
	{
		// Each word runs from both start values: from false alone, an accepted "False" would look
		// the same as a variable left untouched.
		for (bool start : {false, true})
		{
			bool value = start;
			EXPECT_EQ(c.fAccepted, Argument<bool>::Append(parser.fParser, value, VString(c.fText))) << c.fText;
			EXPECT_EQ(c.fAccepted ? c.fValue : start, value) << c.fText;
		}
	}
}

TEST(CommandLineKinds, JSONValueTakesTextByItsCurrentKind)
{
	Parser parser;
	// The kind the value has now decides how a text is read. "On" turns this one true, and "off"
	// is then applied to a true value, so both boolean kinds take the switch words.
	VJSONValue flag(kJSONTypeFalse);
	EXPECT_TRUE(Argument<VJSONValue>::Append(parser.fParser, flag, VString("On")));
	EXPECT_TRUE(flag.IsTrue());
	EXPECT_TRUE(Argument<VJSONValue>::Append(parser.fParser, flag, VString("off")));
	EXPECT_EQ(kJSONTypeFalse, flag.GetType());
	EXPECT_FALSE(Argument<VJSONValue>::Append(parser.fParser, flag, VString("maybe")));
	EXPECT_EQ(kJSONTypeFalse, flag.GetType());

	// A string value takes the text as it is, replacing the old one rather than adding to it.
	VJSONValue string(VString("before"));
	EXPECT_TRUE(Argument<VJSONValue>::Append(parser.fParser, string, VString("after")));
	VString text;
	string.GetString(text);
	EXPECT_EQ("after", UTF8(text));

	// An object or undefined value is parsed from the text.
	for (JSONType parsed : {kJSONTypeObject, kJSONTypeUndefined})
	{
		VJSONValue value(parsed);
		EXPECT_TRUE(Argument<VJSONValue>::Append(parser.fParser, value, VString("{\"a\": 2}"))) << parsed;
		ASSERT_TRUE(value.IsObject());
		EXPECT_EQ(2, value.GetProperty(VString("a")).GetNumber());
		// By now the value is an object in both rounds. The cut-off text is refused, and the
		// property read next shows that the earlier object survived.
		EXPECT_FALSE(Argument<VJSONValue>::Append(parser.fParser, value, VString("{\"a\": "))) << parsed;
		EXPECT_EQ(2, value.GetProperty(VString("a")).GetNumber());
	}

	for (JSONType refusing : {kJSONTypeNull, kJSONTypeNumber, kJSONTypeArray, kJSONTypeDate})
	{
		// "1" would be a valid number, yet a number value refuses it too: the kind decides, not
		// the text.
		VJSONValue value(refusing);
		EXPECT_FALSE(Argument<VJSONValue>::Append(parser.fParser, value, VString("1"))) << refusing;
		EXPECT_EQ(refusing, value.GetType());
	}
}

TEST(CommandLineKinds, FlagsSetByOptionsWithoutValue)
{
	bool flag = false;
	int number = 0;
	VString text;
	std::vector<VString> list{VString("a"), VString("b")};
	// The option is a temporary bound to the variable, so the effect is read from the variable
	// after the option is gone. A blank short name or an empty long name means the option has
	// none.
	VArgOption<bool>(flag, 'f', VString(), VString(), false).SetFlag();
	VArgOption<int>(number, 'n', VString(), VString(), false).SetFlag();
	VArgOption<VString>(text, 't', VString(), VString(), false).SetFlag();
	VArgOption<std::vector<VString>>(list, ' ', VString(), VString(), false).SetFlag();
	EXPECT_TRUE(flag);
	EXPECT_EQ(1, number);
	EXPECT_EQ("1", UTF8(text));
	// The two old entries are replaced by a single empty one. The assertion stops the test before
	// list[0] is read from an empty list.
	ASSERT_EQ(1u, list.size());
	EXPECT_TRUE(list[0].IsEmpty());
}

namespace {

// U+1F600, four bytes in UTF-8 and two units in UTF-16.
const std::string kSmile = "\xF0\x9F\x98\x80";

// Repeats a whole text, since the std::string constructor can repeat only a single byte and kSmile
// has four. A count of zero or less gives an empty text.
std::string Repeated(const std::string& inText, int inCount)
{
	std::string text;
	for (int i = 0; i < inCount; ++i)
		text += inText;
	return text;
}

}  // namespace

TEST(CommandLineKinds, RefusedValueMessageNamesOptionValueAndReason)
{
	Parser parser;
	bool flag = false;
	int number = 0;
	const std::string hundred(100, 'x');
	struct Case
	{
		// A base pointer lets bool and int options share one table; AppendArgument still reaches
		// the typed option.
		Private::CommandLineParser::VOptionBase* fOption;
		std::string fValue;
		std::string fMessage;
	};
	// The options have to outlive the table, which holds their addresses. The int options can
	// share one variable because every value given to them is refused.
	VArgOption<bool> longOnly(flag, ' ', VString("name"), VString(), true);
	VArgOption<int> both(number, 'c', VString("count"), VString(), true);
	VArgOption<int> shortOnly(number, 'c', VString(), VString(), true);
	VArgOption<int> anonymous(number, ' ', VString(), VString(), true);
	// Up to 80 characters are shown whole. 79 x's and one smile make exactly 80, although they
	// take 81 UTF-16 units and 83 bytes, so nothing is cut; a second smile makes 81, and the
	// message keeps the first 80 and adds "...".
	const Case cases[] = {
		{&longOnly, "yes", "invalid value for argument '--name' got \"yes\" expected 0, 1, true or false\n"},
		{&both, "", "invalid value for argument '-c, --count' got empty value expected a signed integral\n"},
		{&shortOnly, "x", "invalid value for argument '-c' got \"x\" expected a signed integral\n"},
		{&anonymous, hundred, "invalid value for argument '<anonymous>' got \"" + hundred.substr(0, 80) + "...\" expected a signed integral\n"},
		// The cut counts characters: a character outside the basic plane (two units) is shown
		// whole or not at all.
		{&anonymous, std::string(79, 'x') + kSmile, "invalid value for argument '<anonymous>' got \"" + std::string(79, 'x') + kSmile + "\" expected a signed integral\n"},
		{&anonymous, std::string(79, 'x') + kSmile + kSmile, "invalid value for argument '<anonymous>' got \"" + std::string(79, 'x') + kSmile + "...\" expected a signed integral\n"},
		{&anonymous, Repeated(kSmile, 100), "invalid value for argument '<anonymous>' got \"" + Repeated(kSmile, 80) + "...\" expected a signed integral\n"},
	};
	for (const Case& c : cases)
	{
		testing::internal::CaptureStderr();
		// Size and encoding are given explicitly so that the bytes of kSmile are decoded as UTF-8.
		// The result 1 stands for a refusal.
		EXPECT_EQ(1, c.fOption->AppendArgument(parser.fParser, VString(c.fValue.data(), c.fValue.size(), VTC_UTF_8)));
		EXPECT_EQ(c.fMessage, testing::internal::GetCapturedStderr());
	}
	// The base option refuses every value and prints nothing.
	Private::CommandLineParser::VOptionBase plain('x', VString(), VString(), true);
	// Captured although no output is expected: comparing with an empty text is what proves the
	// silence.
	testing::internal::CaptureStderr();
	EXPECT_EQ(1, plain.AppendArgument(parser.fParser, VString("v")));
	EXPECT_EQ("", testing::internal::GetCapturedStderr());
}
