// Strings made from literals. This file is always compiled optimised: an optimising compiler
// widens a short literal's bytes where the string is made, which an unoptimised unit never does,
// so only here do those strings meet the tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VString.h"
#include "StringTestSupport.h"

using namespace plim;
using plim::test::Units;

namespace {

#define PLIM_16 "abcdefghijklmnop"
#define PLIM_64 PLIM_16 PLIM_16 PLIM_16 PLIM_16
#define PLIM_256 PLIM_64 PLIM_64 PLIM_64 PLIM_64

struct Literal
{
	VString made;
	std::string bytes;
};

// Each literal is written where its string is made, so that the compiler sees its bytes there.
std::vector<Literal> Literals()
{
	std::vector<Literal> literals;
	auto add = [&literals](VString&& inMade, const char* inBytes) { literals.push_back({inMade, inBytes}); };
	add(VString(""), "");
	add(VString("a"), "a");
	add(VString("abcdefghijklmno"), "abcdefghijklmno");
	add(VString(PLIM_16), PLIM_16);
	add(VString(PLIM_16 "q"), PLIM_16 "q");
	add(VString(PLIM_64 "The quick brown fox"), PLIM_64 "The quick brown fox");
	add(VString(PLIM_256), PLIM_256);
	add(VString(PLIM_256 "x"), PLIM_256 "x");
	add(VString("caf\xC3\xA9"), "caf\xC3\xA9");
	add(VString(PLIM_16 "\xE2\x82\xAC" PLIM_16), PLIM_16 "\xE2\x82\xAC" PLIM_16);
	add(VString("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
	add(VString(PLIM_64 "\xFF"), PLIM_64 "\xFF");
	add(VString("\x7F\x01"), "\x7F\x01");
	return literals;
}

}  // namespace

// A string made from a literal reads as the same bytes set on a string later, ASCII or not, at
// lengths up to and past the longest literal widened where it is written, in a block of the
// same size; it shares its block with a copy until one of them is changed.
TEST(StringLiteral, StringsMadeFromLiteralsReadAsTheGeneralPathGivesThem)
{
	for (const Literal& literal : Literals())
	{
		SCOPED_TRACE(testing::Message() << literal.bytes.size() << " bytes: " << literal.bytes.substr(0, 20));
		VString set;
		set.FromCString(literal.bytes.c_str());
		EXPECT_EQ(Units(literal.made), Units(set));
		EXPECT_EQ(literal.made.GetMaxLength(), set.GetMaxLength());
		EXPECT_EQ(literal.made.IsDirty(), set.IsDirty());
		EXPECT_FALSE(literal.made.IsNull());
		EXPECT_EQ(literal.made.GetCPointer()[literal.made.GetLength()], 0);

		VString copy(literal.made);
		if (!literal.bytes.empty())
		{
			EXPECT_EQ(copy.GetCPointer(), literal.made.GetCPointer());
		}
		copy.AppendCString("!");
		EXPECT_EQ(Units(literal.made), Units(set));
		EXPECT_EQ(Units(copy), Units(set) + u"!");
	}
}
