// Editing and search of strings: inserting, removing, replacing and extracting units, exact and
// collated search and replacement, splitting and joining, white space, case mapping and line
// endings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VIntlMgr.h"
#include "VString.h"
#include "StringTestSupport.h"

using namespace plim;
using plim::test::LikeCase;
using plim::test::Str;
using plim::test::Units;

namespace {

// Flattens split results into standard strings, so that one EXPECT_EQ checks the number, the order
// and the text of the pieces together.
std::vector<std::u16string> AllUnits(const std::vector<VString>& inStrings)
{
	std::vector<std::u16string> units;
	for (const VString& s : inStrings)
		units.push_back(Units(s));
	return units;
}

}  // namespace

TEST(StringEdit, InsertRemoveReplaceAndSubStringKeepTheirRangeRules)
{
	// Positions count from 1: inserting X at 2 turns "abc" into "aXbc". Position 0 and below leave
	// the text alone, whereas an insert position past the end appends. For removal and
	// replacement, a start past the end changes nothing, but a count that runs over the end is
	// clipped.
	struct Case
	{
		const char* what;
		// A plain function pointer is enough because the lambdas in the table capture nothing; a
		// lambda with a capture would not convert to it.
		void (*edit)(VString&);
		const char16_t* before;
		const char16_t* after;
	} cases[] = {
		{"insert unit in the middle", [](VString& s) { s.Insert(u'X', 2); }, u"abc", u"aXbc"},
		{"insert unit at position 0", [](VString& s) { s.Insert(u'X', 0); }, u"abc", u"abc"},
		{"insert unit 0", [](VString& s) { s.Insert(UniChar(0), 1); }, u"abc", u"abc"},
		{"insert unit past the end", [](VString& s) { s.Insert(u'X', 4); }, u"abc", u"abcX"},
		{"insert text at the front", [](VString& s) { s.Insert(Str(u"XY"), 1); }, u"abc", u"XYabc"},
		{"insert text far past the end", [](VString& s) { s.Insert(Str(u"XY"), 100); }, u"abc", u"abcXY"},
		{"insert text at position -1", [](VString& s) { s.Insert(Str(u"XY"), -1); }, u"abc", u"abc"},
		{"remove inside", [](VString& s) { s.Remove(2, 2); }, u"abcde", u"ade"},
		{"remove past the end cuts", [](VString& s) { s.Remove(3, 100); }, u"abcde", u"ab"},
		{"remove after the end", [](VString& s) { s.Remove(6, 1); }, u"abcde", u"abcde"},
		{"remove negative count", [](VString& s) { s.Remove(2, -1); }, u"abcde", u"abcde"},
		{"replace same length in place", [](VString& s) { s.Replace(Str(u"XY"), 2, 2); }, u"abcdef", u"aXYdef"},
		{"replace by longer", [](VString& s) { s.Replace(Str(u"XYZW"), 2, 1); }, u"abcdef", u"aXYZWcdef"},
		{"replace by shorter", [](VString& s) { s.Replace(Str(u"X"), 2, 4); }, u"abcdef", u"aXf"},
		{"replace past the end cuts then appends", [](VString& s) { s.Replace(Str(u"XY"), 2, 10); }, u"abcdef",
		 u"aXY"},
		{"replace count 0", [](VString& s) { s.Replace(Str(u"XY"), 2, 0); }, u"abcdef", u"abcdef"},
		{"replace at length + 1", [](VString& s) { s.Replace(Str(u"XY"), 7, 1); }, u"abcdef", u"abcdef"},
		{"substring in the middle", [](VString& s) { s.SubString(2, 3); }, u"abcdef", u"bcd"},
		{"substring clipped at the end", [](VString& s) { s.SubString(5, 10); }, u"abcdef", u"ef"},
		{"substring at length + 1", [](VString& s) { s.SubString(7, 1); }, u"abcdef", u""},
		{"truncate", [](VString& s) { s.Truncate(2); }, u"abcdef", u"ab"},
		{"truncate negative", [](VString& s) { s.Truncate(-4); }, u"abcdef", u""},
		{"exchange unit from a position, limited", [](VString& s) { s.Exchange(u'a', u'-', 2, 2); }, u"abaaba",
		 u"ab--ba"},
		{"exchange unit, position past the end", [](VString& s) { s.Exchange(u'a', u'-', 7, 9); }, u"abaaba",
		 u"abaaba"},
		{"set unit", [](VString& s) { s.SetUniChar(3, u'Z'); }, u"abc", u"abZ"},
	};
	for (const Case& c : cases)
	{
		VString text = Str(c.before);
		c.edit(text);
		EXPECT_EQ(Units(text), c.after) << c.what;
		// The unit behind the text must be 0 after an edit as well. An edit that shortens the text
		// could otherwise leave an old unit there, which the comparison above need not notice.
		EXPECT_EQ(text.GetCPointer()[text.GetLength()], 0) << c.what;
	}
}

TEST(StringEdit, EditsOfASharedBufferLeaveTheOtherCopyAlone)
{
	const VString original = Str(u"a text long enough to sit on a heap buffer");
	VString copy(original);
	// Stops the test here if the copy does not share its buffer, because the edits below would
	// then say nothing about shared text.
	ASSERT_TRUE(original.IsShared());
	copy.Insert(Str(u">> "), 1);
	// The prefix has moved the text by three units, so position 4 is the old first unit. Removing
	// two units there drops "a " and leaves ">> text long ...", whose "t" the next line replaces.
	copy.Remove(4, 2);
	copy.Replace(Str(u"T"), 4, 1);
	copy.ExchangeRawString(Str(u"heap"), Str(u"HEAP"));
	EXPECT_EQ(Units(copy), u">> Text long enough to sit on a HEAP buffer");
	EXPECT_EQ(Units(original), u"a text long enough to sit on a heap buffer");
	// Editing the copy gave it a buffer of its own, so the original is the sole user of the old
	// one again.
	EXPECT_FALSE(original.IsShared());

	// A string edited with itself as the argument reads the text as it was before the edit.
	VString self = Str(u"abc");
	// Gives "a" + "abc" + "bc". Reading the argument while the tail is being moved would mix old
	// and new units.
	self.Insert(self, 2);
	EXPECT_EQ(Units(self), u"aabcbc");
	self.Replace(self, 1, 1);
	EXPECT_EQ(Units(self), u"aabcbcabcbc");
	VString grow = Str(u"ab");
	// Text and pattern are the same object here. The replacement contains "ab" again, yet the
	// count stays 1 because inserted text is not searched.
	EXPECT_EQ(grow.ExchangeRawString(grow, Str(u"[ab]")), 1);
	EXPECT_EQ(Units(grow), u"[ab]");
}

TEST(StringEdit, ReadingSubStringsBeforeAndAfter)
{
	const VString text = Str(u"abc");
	// Starts as a null string, so the check below also shows that reading a substring clears the
	// null state.
	VString target(true);
	text.GetSubString(2, 5, target);
	EXPECT_EQ(Units(target), u"bc");
	EXPECT_FALSE(target.IsNull());
	text.GetSubString(4, 0, target);  // count 0 up to length + 1: empty
	EXPECT_EQ(Units(target), u"");
	// Refilled before the next calls, so that a call that returned without touching the target
	// would show up as "keep".
	target = Str(u"keep");
	text.GetSubString(5, 0, target);
	EXPECT_EQ(Units(target), u"");
	target = Str(u"keep");
	text.GetSubString(5, 1, target);  // past the end: cleared
	EXPECT_EQ(Units(target), u"");
	target = Str(u"keep");
	// Position 0 lies in front of the first unit and is refused like one past the end: the target
	// is emptied, not given "a".
	text.GetSubString(0, 1, target);
	EXPECT_EQ(Units(target), u"");

	// Before and After leave out the unit at the given position: in "abc", Before(2) is "a" and
	// After(1) is "bc". Positions outside the text give the whole text or nothing, depending on
	// the side.
	EXPECT_EQ(Units(text.Before(2)), u"a");
	EXPECT_EQ(Units(text.Before(0)), u"");
	EXPECT_EQ(Units(text.Before(10)), u"abc");
	EXPECT_EQ(Units(text.After(1)), u"bc");
	EXPECT_EQ(Units(text.After(0)), u"abc");
	EXPECT_EQ(Units(text.After(3)), u"");
}

TEST(StringEdit, FindRawStringIsExactAndHandlesLongPatterns)
{
	struct Case
	{
		const char16_t* text;
		const char16_t* pattern;
		// Counts from 1, with 0 for no match. An empty pattern is found at 1. In "abababc" the
		// search for "ababc" fails on its fifth unit, keeps the last "ab" as a new beginning and
		// so matches at 3.
		int32 position;
	} cases[] = {
		{u"aaab", u"aab", 2},	 // a partial match falls back through the failure table
		{u"abababc", u"ababc", 3},
		{u"abc", u"", 1},
		{u"abc", u"abcd", 0},
		{u"Abc", u"abc", 0},  // exact: case counts
		{u"", u"a", 0},
	};
	for (const Case& c : cases)
	{
		const VString text = Str(c.text);
		const VString pattern = Str(c.pattern);
		// The failure message shows one question mark per pattern unit, since the 16-bit text does
		// not go straight into a narrow stream.
		EXPECT_EQ(VString::FindRawString(text.GetCPointer(), text.GetLength(), pattern.GetCPointer(),
										 pattern.GetLength()),
				  c.position)
			<< std::string(pattern.GetLength(), '?');
	}

	// A pattern of 300 units takes its table from the heap.
	std::u16string pattern(299, u'x');
	pattern += u'y';
	std::u16string text(1000, u'x');
	text += u'y';
	// The text has 1001 units and its one "y" comes last, so the 300-unit match must begin at 1001
	// - 300 + 1 = 702. Before that, long runs of "x" keep failing at the last pattern unit.
	EXPECT_EQ(VString::FindRawString(reinterpret_cast<const UniChar*>(text.data()), int32(text.size()),
									 reinterpret_cast<const UniChar*>(pattern.data()), int32(pattern.size())),
			  702);
}

TEST(StringEdit, ExchangeRawStringReplacesWithoutOverlapInEachStrategy)
{
	struct Case
	{
		const char16_t* text;
		const char16_t* pattern;
		const char16_t* replacement;
		// The search begins at this unit, included: in "a,b,c,d" position 4 is the second comma,
		// which is replaced while the first one stays.
		int32 position;
		int32 count;
		// The number of replacements made, as returned by the call. In "aaa" the pattern "aa"
		// matches at 1 and the search goes on at 3, where one unit is left, so the count is 1.
		int32 made;
		const char16_t* result;
	} cases[] = {
		{u"aaa", u"aa", u"b", 1, INT32_MAX, 1, u"ba"},
		{u"x.y.z", u".", u"-", 1, INT32_MAX, 2, u"x-y-z"},	// same length
		{u"x..y..z..", u"..", u"", 1, INT32_MAX, 3, u"xyz"},	// shorter
		{u"a,b,c", u",", u" , ", 1, INT32_MAX, 2, u"a , b , c"},	 // longer
		{u"a,b,c,d", u",", u"<>", 1, 2, 2, u"a<>b<>c,d"},  // count limit
		{u"a,b,c,d", u",", u"<>", 4, INT32_MAX, 2, u"a,b<>c<>d"},	 // from a position
		{u"abc", u"x", u"yy", 1, INT32_MAX, 0, u"abc"},
		{u"abc", u"b", u"yy", 1, 0, 0, u"abc"},
	};
	for (const Case& c : cases)
	{
		VString text = Str(c.text);
		EXPECT_EQ(text.ExchangeRawString(Str(c.pattern), Str(c.replacement), c.position, c.count), c.made);
		EXPECT_EQ(Units(text), c.result);
	}

	// Many matches with a longer replacement: one growth, every piece moved once.
	std::u16string many;
	std::u16string expected;
	for (int i = 0; i < 3000; ++i)
	{
		many += u"ab;";
		expected += u"ab<sep>";
	}
	VString text(reinterpret_cast<const UniChar*>(many.c_str()));
	// Three units become seven in each of 3000 pieces, so the text grows from 9000 to 21000 units.
	EXPECT_EQ(text.ExchangeRawString(Str(u";"), Str(u"<sep>")), 3000);
	EXPECT_EQ(Units(text), expected);
}

TEST(StringEdit, CollatedSearchReportsPositionAndMatchedLength)
{
	const VString text = Str(u"Die Straße ist lang");
	// Starts at a value that no search reports, so the checks show that the length is written,
	// also when nothing is found.
	int32 length = -1;
	EXPECT_EQ(text.Find(Str(u"STRASSE"), 1, false, &length), 5);
	EXPECT_EQ(length, 6);  // "Straße" is six units for a seven-unit pattern
	// The single unit "ß" equals "ss" for the collator, so the matched length is 1 although the
	// pattern has two units.
	EXPECT_EQ(text.Find(Str(u"ss"), 1, false, &length), 9);
	EXPECT_EQ(length, 1);
	EXPECT_EQ(text.Find(Str(u"ss"), 1, true, &length), 0);
	EXPECT_EQ(length, 0);
	EXPECT_EQ(text.Find(Str(u"IST"), 12), 12);	// from a start: the position is in the whole text
	EXPECT_EQ(text.Find(Str(u"Die"), 2), 0);
	EXPECT_EQ(Str(u"Résumé").Find(Str(u"resume")), 1);
	EXPECT_EQ(Str(u"Résumé").Find(Str(u"resume"), 1, true), 0);

	// Collated replacement continues behind the matched length.
	VString street = Str(u"Straße, STRASSE, strasse");
	// The first match is six units long while the pattern has seven. Cutting by the pattern's
	// length would take the comma after "Straße" too.
	street.Exchange(Str(u"strasse"), Str(u"Weg"));
	EXPECT_EQ(Units(street), u"Weg, Weg, Weg");
	VString once = Str(u"Ähre ahre AHRE");
	// Starting at 2 skips "Ähre", which begins at 1, and the limit of 1 ends the work before
	// "AHRE".
	once.Exchange(Str(u"ahre"), Str(u"x"), 2, 1);
	EXPECT_EQ(Units(once), u"Ähre x AHRE");
	VString diacritical = Str(u"Ähre ahre");
	diacritical.Exchange(Str(u"ahre"), Str(u"x"), 1, INT32_MAX, true);
	EXPECT_EQ(Units(diacritical), u"Ähre x");
}

TEST(StringEdit, BeginsAndEndsWithCollatedOrRaw)
{
	const VString text = Str(u"Élan vital");
	EXPECT_TRUE(text.BeginsWith(Str(u"elan")));
	EXPECT_FALSE(text.BeginsWith(Str(u"elan"), true));
	EXPECT_TRUE(text.BeginsWith(Str(u"Élan"), true));
	EXPECT_TRUE(text.EndsWith(Str(u"VITAL")));
	// The flag makes case count as well as accents: the same suffix matched on the line above
	// without it.
	EXPECT_FALSE(text.EndsWith(Str(u"VITAL"), true));
	EXPECT_FALSE(text.EndsWith(Str(u"vita")));
	// An empty string counts as the beginning and the end of a text.
	EXPECT_TRUE(text.BeginsWith(VString()));
	EXPECT_TRUE(text.EndsWith(VString()));
	// Only the start of the text reaches the collator, whatever its length.
	std::u16string longText = u"prefix";
	longText.append(100000, u'z');
	EXPECT_TRUE(VString(reinterpret_cast<const UniChar*>(longText.c_str())).BeginsWith(Str(u"PREFIX")));

	EXPECT_TRUE(text.BeginsWithRawString(Str(u"Élan")));
	EXPECT_FALSE(text.BeginsWithRawString(Str(u"elan")));
	EXPECT_TRUE(text.EndsWithRawString(Str(u" vital")));
	// A suffix longer than the text has to be turned down by its length; 2 - 3 would place the
	// comparison in front of the first unit.
	EXPECT_FALSE(Str(u"ab").EndsWithRawString(Str(u"xab")));
}

TEST(StringEdit, CollatedEqualityAndOrderFollowTheDiacriticalFlag)
{
	EXPECT_TRUE(Str(u"Résumé").EqualToString(Str(u"RESUME")));
	EXPECT_FALSE(Str(u"Résumé").EqualToString(Str(u"RESUME"), true));
	EXPECT_TRUE(Str(u"Résumé").EqualToString(Str(u"Résumé"), true));
	EXPECT_EQ(Str(u"côte").CompareToString(Str(u"COTE")), CompareResult_Equal);
	EXPECT_NE(Str(u"côte").CompareToString(Str(u"COTE"), true), CompareResult_Equal);
	// Collated, not raw: é sorts between e and f, whereas its unit is above every ASCII letter.
	EXPECT_EQ(Str(u"é").CompareToString(Str(u"f")), CompareResult_Smaller);
	// Raw order compares unit values: é is 0xE9 and f is 0x66, so the result is the reverse of the
	// collated one.
	EXPECT_EQ(Str(u"é").CompareToStringRaw(Str(u"f")), CompareResult_Bigger);
	EXPECT_EQ(Str(u"b").CompareToString(Str(u"A")), CompareResult_Bigger);
	EXPECT_EQ(Str(u"").CompareToString(Str(u"a")), CompareResult_Smaller);

	EXPECT_TRUE(Str(u"abc").EqualToStringRaw(Str(u"abc")));
	EXPECT_FALSE(Str(u"abc").EqualToStringRaw(Str(u"ABC")));
	EXPECT_TRUE(Str(u"abc").EqualToUSASCIICString("abc"));
	// This line and the next try a prefix in both directions, so the comparison must reach the end
	// of both texts.
	EXPECT_FALSE(Str(u"abc").EqualToUSASCIICString("ab"));
	EXPECT_FALSE(Str(u"ab").EqualToUSASCIICString("abc"));
	const UniChar withZero[] = {u'a', u'b', 0, u'c'};
	VString zero;
	// The explicit length keeps the 0 unit and the "c" behind it. A comparison that stopped at the
	// 0 would wrongly take this text for "ab".
	zero.FromUniString(withZero, 4);
	EXPECT_FALSE(zero.EqualToUSASCIICString("ab"));
	EXPECT_TRUE(VString().EqualToUSASCIICString(""));
}

TEST(StringEdit, LikePatternsWithTheWildCharAtStartMiddleAndEnd)
{
	// The wild char @ stands for any run of units, also an empty one, as "@" against an empty text
	// shows. The rest of the pattern must cover the text to its end: "a@c" fails on "acb" because
	// "b" is left over.
	const LikeCase cases[] = {
		{u"abcdef", u"abc@", false, true},	  // at the end: begins with
		{u"ABCDEF", u"abc@", false, true},
		{u"ABCDEF", u"abc@", true, false},
		{u"xabc", u"abc@", false, false},
		{u"the end", u"@END", false, true},	 // at the start: ends with
		{u"the end.", u"@end", false, false},
		{u"garçon", u"gar@on", false, true},  // in the middle
		{u"garçon", u"g@r@n", false, true},
		{u"gazon", u"gar@on", false, false},
		{u"acb", u"a@c", false, false},
		{u"inside", u"@SID@", false, true},	 // at both ends: contains
		{u"inside", u"@xyz@", false, false},
		{u"", u"@", false, true},
		{u"Crème", u"creme", false, true},	// no wild char: collated equality
		{u"Crème", u"creme", true, false},
	};
	for (const LikeCase& c : cases)
	{
		const VString text = Str(c.text);
		const VString pattern = Str(c.pattern);
		// The loop variable is a reference into the array, so the pointer difference names the
		// failing row; a copy would break that.
		EXPECT_EQ(text.EqualToString_Like(pattern, c.diacritical), c.matches) << int(&c - cases);
		// The comparing form has to agree with the one above about equality; which way a mismatch
		// sorts is left open.
		EXPECT_EQ(text.CompareToString_Like(pattern, c.diacritical) == CompareResult_Equal, c.matches)
			<< int(&c - cases);
	}
}

TEST(StringEdit, SplitsAtAUnitOrACollatedTextAndJoins)
{
	// Reused by the calls below, so each of them must also replace the pieces of the previous one.
	std::vector<VString> pieces;
	// The result tells whether a separator was found. With empty pieces kept, the closing comma
	// yields a last empty piece, which makes four.
	EXPECT_TRUE(Str(u"a,,b,").GetSubStrings(u',', pieces, true));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"a", u"", u"b", u""}));
	EXPECT_TRUE(Str(u"a,,b,").GetSubStrings(u',', pieces, false));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"a", u"b"}));
	// Trimming comes before the test for emptiness: the piece between the commas is a lone space,
	// becomes empty and is dropped.
	EXPECT_TRUE(Str(u" a , , b ").GetSubStrings(u',', pieces, false, true));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"a", u"b"}));
	EXPECT_FALSE(Str(u"abc").GetSubStrings(u',', pieces, false));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"abc"}));
	// An empty text gives one empty piece when empty pieces are kept, and none otherwise.
	EXPECT_FALSE(VString().GetSubStrings(u',', pieces, true));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u""}));
	EXPECT_FALSE(VString().GetSubStrings(u',', pieces, false));
	EXPECT_TRUE(pieces.empty());

	// At a text found by the collator: the next piece starts behind what was matched.
	EXPECT_TRUE(Str(u"eins AND zwei and drei And ").GetSubStrings(Str(u" and "), pieces, true));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"eins", u"zwei", u"drei", u""}));
	// The last flag makes case count, so " AND " no longer separates and stays inside the first
	// piece.
	EXPECT_TRUE(Str(u"eins AND zwei and drei").GetSubStrings(Str(u" and "), pieces, false, false, true));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"eins AND zwei", u"drei"}));
	EXPECT_TRUE(Str(u"aßbssc").GetSubStrings(Str(u"ss"), pieces));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"a", u"b", u"c"}));
	EXPECT_FALSE(Str(u"abc").GetSubStrings(Str(u"x"), pieces));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"abc"}));
	// An empty separator matches nowhere, so the text comes back whole as one piece.
	EXPECT_FALSE(Str(u"abc").GetSubStrings(VString(), pieces));
	EXPECT_EQ(AllUnits(pieces), (std::vector<std::u16string>{u"abc"}));
	// Differs from splitting at a unit: here an empty text gives no piece even though empty ones
	// are to be kept.
	EXPECT_FALSE(VString().GetSubStrings(Str(u"x"), pieces, true));
	EXPECT_TRUE(pieces.empty());

	VString joined = Str(u"old text");
	EXPECT_TRUE(joined.Join({Str(u"a"), VString(), Str(u"b")}, Str(u", ")));
	// The old text is replaced, and the empty piece still gets its separators on both sides.
	EXPECT_EQ(Units(joined), u"a, , b");
	EXPECT_TRUE(joined.Join({Str(u"x"), joined}, u'/'));  // this string among the pieces
	EXPECT_EQ(Units(joined), u"x/a, , b");
	// Joining no pieces leaves an empty string, not a null one.
	EXPECT_TRUE(joined.Join({}, u'/'));
	EXPECT_TRUE(joined.IsEmpty());
	EXPECT_FALSE(joined.IsNull());
}

TEST(StringEdit, WhiteSpaceTrimming)
{
	VString text = Str(u"  a b  ");
	text.TrimeSpaces();
	EXPECT_EQ(Units(text), u"a b");
	text = Str(u"\t a \t");
	text.TrimeSpaces();	 // only U+0020
	EXPECT_EQ(Units(text), u"\t a \t");
	text = Str(u"    ");
	text.TrimeSpaces();
	EXPECT_TRUE(text.IsEmpty());

	int32 leading = -1;
	int32 trailing = -1;
	text = Str(u" \t a\u00A0\t ");
	text.RemoveWhiteSpaces(true, true, &leading, &trailing);
	EXPECT_EQ(Units(text), u"a\u00A0");	 // without a manager: space and TAB only
	// Space, TAB and space in front make 3; TAB and space behind make 2, where the no-break space
	// stops the trimming.
	EXPECT_EQ(leading, 3);
	EXPECT_EQ(trailing, 2);

	// With a manager, its character class decides (no-break space yes, TAB no).
	text = Str(u"\u00A0 a\u3000\t\u2003");
	text.RemoveWhiteSpaces(true, true, &leading, &trailing, VIntlMgr::GetCurrentIntlManager());
	// Trimming from the end takes the em space and stops at the TAB, so the ideographic space in
	// front of the TAB stays although it is white space too.
	EXPECT_EQ(Units(text), u"a\u3000\t");
	EXPECT_EQ(leading, 2);
	EXPECT_EQ(trailing, 1);

	text = Str(u"  a  ");
	text.RemoveWhiteSpaces(false, true, &leading, &trailing);
	EXPECT_EQ(Units(text), u"  a");
	// The count is written as 0 when the leading side is not trimmed; the 2 from the call before
	// must not survive.
	EXPECT_EQ(leading, 0);
}

TEST(StringEdit, CaseMappingThroughTheInternationalManager)
{
	VString text = Str(u"straße école ǆ");
	text.ToUpperCase();
	EXPECT_EQ(Units(text), u"STRASSE ÉCOLE Ǆ");	 // full mapping: ß grows to SS
	text.ToLowerCase();
	// The way back is not the inverse: SS becomes "ss", and the "ß" is lost.
	EXPECT_EQ(Units(text), u"strasse école ǆ");
	VString empty;
	empty.ToUpperCase();
	EXPECT_TRUE(empty.IsEmpty());

	// Normalisation leaves the text as it is.
	VString composed = Str(u"é");
	composed.Decompose();
	EXPECT_EQ(Units(composed), u"é");
	composed.Compose();
	EXPECT_EQ(Units(composed), u"é");
}

TEST(StringEdit, LineEndingsAreDetectedAndRewritten)
{
	// The first line ending decides, whatever follows. The argument is the answer for a text
	// without one.
	EXPECT_EQ(Str(u"a\nb\r\n").GetCarriageReturnMode(eCRM_NONE), eCRM_LF);
	EXPECT_EQ(Str(u"a\r\nb\n").GetCarriageReturnMode(eCRM_NONE), eCRM_CRLF);
	EXPECT_EQ(Str(u"a\rb\n").GetCarriageReturnMode(eCRM_NONE), eCRM_CR);
	EXPECT_EQ(Str(u"abc").GetCarriageReturnMode(eCRM_NONE), eCRM_NONE);
	// A CR as the last unit has no successor to look at and still counts as CR, not as the default
	// passed in.
	EXPECT_EQ(Str(u"a\r").GetCarriageReturnMode(eCRM_LF), eCRM_CR);

	struct Case
	{
		ECarriageReturnMode mode;
		const char16_t* result;
	} cases[] = {
		{eCRM_CRLF, u"x\r\ny\r\nz\r\n\r\n"},
		{eCRM_CR, u"x\ry\rz\r\r"},
		{eCRM_LF, u"x\ny\nz\n\n"},
		{eCRM_NONE, u"x\ry\nz\r\n\n"},
	};
	for (const Case& c : cases)
	{
		// Holds a CR, an LF, a CRLF pair and another LF. The pair counts as one ending, so four
		// endings are written; eCRM_NONE leaves the text alone.
		VString text = Str(u"x\ry\nz\r\n\n");
		text.ConvertCarriageReturns(c.mode);
		EXPECT_EQ(Units(text), c.result) << int(c.mode);
	}

	// The rewriting stops at a 0 unit inside the text; what follows keeps its line ends.
	const UniChar withZero[] = {u'a', u'\n', 0, u'\n', u'b'};
	VString text;
	text.FromUniString(withZero, 5);
	text.ConvertCarriageReturns(eCRM_CRLF);
	// Five units become six, as only the first LF gains a CR. The length is passed because the
	// expected literal holds a 0 that would otherwise end it.
	EXPECT_EQ(Units(text), std::u16string(u"a\r\n\0\nb", 6));
}

TEST(StringEdit, SimilarityIsTheCommonSubsequenceOverThisLength)
{
	// The longest common subsequence is "ac", two units, divided by the three units of this
	// string.
	EXPECT_DOUBLE_EQ(Str(u"abc").SimilarToString(Str(u"axc")), double(2.0f) / 3.0);
	EXPECT_DOUBLE_EQ(Str(u"abcd").SimilarToString(Str(u"ab")), 0.5);
	// The measure is not symmetric: both units of "ab" occur in order in the longer text, which
	// gives 2 / 2. Asked the other way round, it would be 2 / 5.
	EXPECT_DOUBLE_EQ(Str(u"ab").SimilarToString(Str(u"xaxbx")), 1.0);
	EXPECT_DOUBLE_EQ(Str(u"abc").SimilarToString(VString()), 0.0);
	// An empty string on this side would mean dividing by 0; the result is defined as 0.
	EXPECT_DOUBLE_EQ(VString().SimilarToString(Str(u"abc")), 0.0);
}

TEST(StringEdit, AppendsTheTextOfAValue)
{
	VString text = Str(u"n = ");
	text.AppendValue(Str(u"forty-two"));
	EXPECT_EQ(Units(text), u"n = forty-two");
}
