/*
 * Runs the collator of a German-locale manager through comparison, equality, searching, prefix and
 * suffix tests and LIKE patterns, mostly with tables of inputs and expected results. The fixture
 * holds the manager, and its helpers pass literals on with their lengths. Where two calls answer
 * the same question, as a comparison giving zero and an equality test, the tests ask both and
 * expect one verdict. Found positions count from 1, with 0 for no match, and matched lengths are
 * units of the text, not of the pattern. One last test takes a comparer that has no platform
 * collator and checks its plain unit order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "IntlTestSupport.h"
#include "VCollator.h"
#include "VIntlMgr.h"
#include "VString.h"
#include "XMacStringCompare.h"

using namespace plim;
using plim::test::IntlMgrHolder;
using plim::test::Len;

namespace {

// googletest builds a new fixture object for each test, so each one gets its own manager holder.
// Tests that change the options or the wild char rely on this and do not put the old values back.
class CollatorTest : public ::testing::Test
{
protected:
	IntlMgrHolder fMgr{1031};  // German: a locale whose data covers ß and umlauts
	VCollator* Coll() const { return fMgr->GetCollator(); }

	// The sign follows the argument order: negative when a sorts before b, positive when it sorts
	// after, 0 when they are equal at the given strength.
	int Compare(const char16_t* a, const char16_t* b, bool diacritical)
	{
		return Coll()->CompareString(a, Len(a), b, Len(b), diacritical);
	}
	// The LIKE comparison reports a match as 0, so the helper turns that into a bool. The text
	// comes first and the pattern second; swapping them would take the wild chars from the wrong
	// side.
	bool Like(const char16_t* text, const char16_t* pattern, bool diacritical = false)
	{
		return Coll()->CompareString_Like(text, Len(text), pattern, Len(pattern), diacritical) == 0;
	}
	// Asks the separate equality entry point, so that a table can hold its answer against that of
	// Like().
	bool EqualLike(const char16_t* text, const char16_t* pattern, bool diacritical = false)
	{
		return Coll()->EqualString_Like(text, Len(text), pattern, Len(pattern), diacritical);
	}
};

TEST_F(CollatorTest, ManagerHasSystemCollatorOfItsDialect)
{
	ASSERT_NE(fMgr.Get(), nullptr);
	ASSERT_NE(Coll(), nullptr);
	EXPECT_EQ(Coll()->GetDialectCode(), 1031u);
	EXPECT_EQ(Coll()->GetWildChar(), u'@');
	VString signature;
	fMgr->GetStringComparisonAlgorithmSignature(signature);
	// rfind with start 0 can only match at index 0, which makes this a prefix test.
	EXPECT_EQ(plim::test::ToUTF8(signature).rfind("system:", 0), 0u);
	// "system:" is 7 units long, so a longer signature must carry something after the prefix.
	EXPECT_GT(signature.GetLength(), 7);
}

TEST_F(CollatorTest, EqualityIgnoresCaseDiacriticsAndWidthOnlyWithoutDiacritical)
{
	struct Case
	{
		const char16_t* a;
		const char16_t* b;
		bool equalWithout;	// diacritical false
		bool equalWith;		// diacritical true
	} cases[] = {
		{u"Résumé", u"resume", true, false},
		{u"ABC", u"abc", true, false},
		{u"\uFF21", u"A", true, true},	 // full-width A: width never counts
		{u"\uFF41bc", u"abc", true, true},
		{u"e\u0301", u"\u00E9", true, true},  // decomposed and composed accents
		{u"Straße", u"strasse", true, false},
		{u"abc", u"abd", false, false},
		{u"", u"", true, true},
	};
	for (const Case& c : cases)
	{
		// Each row runs at both strengths and through both calls. "Résumé" and "resume", for
		// instance, must be equal without diacritical and different with it, for EqualString and
		// CompareString alike.
		EXPECT_EQ(Coll()->EqualString(c.a, Len(c.a), c.b, Len(c.b), false), c.equalWithout)
			<< plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.a)));
		EXPECT_EQ(Coll()->EqualString(c.a, Len(c.a), c.b, Len(c.b), true), c.equalWith)
			<< plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.a)));
		// Only zero or not zero matters here; the sign for unequal texts is the subject of the
		// order test.
		EXPECT_EQ(Compare(c.a, c.b, false) == 0, c.equalWithout);
		EXPECT_EQ(Compare(c.a, c.b, true) == 0, c.equalWith);
	}
}

TEST_F(CollatorTest, OrderIsCollatedNotRaw)
{
	// Raw order puts 'B' (0x42) before 'a' (0x61) and 'é' after 'f'; collation does not.
	EXPECT_EQ(Compare(u"a", u"B", false), -1);
	EXPECT_EQ(Compare(u"B", u"a", true), 1);
	EXPECT_EQ(Compare(u"é", u"f", false), -1);
	EXPECT_EQ(Compare(u"é", u"f", true), -1);
	// With diacritical, case and accents decide between otherwise equal texts.
	EXPECT_NE(Compare(u"a", u"A", true), 0);
	EXPECT_NE(Compare(u"e", u"é", true), 0);
	// Swapping the arguments must negate the result. This fixes a consistent order without saying
	// which of the two comes first.
	EXPECT_EQ(Compare(u"e", u"é", true), -Compare(u"é", u"e", true));
}

TEST_F(CollatorTest, EmptyTextsCompareByTheirRules)
{
	// The empty text sorts before a text with a letter, whichever side it is on, and equals
	// itself.
	EXPECT_EQ(Coll()->CompareString(u"", 0, u"a", 1, false), -1);
	EXPECT_EQ(Coll()->CompareString(u"a", 1, u"", 0, false), 1);
	EXPECT_EQ(Coll()->CompareString(u"", 0, u"", 0, true), 0);
}

TEST_F(CollatorTest, FindReportsPositionAndMatchedLength)
{
	struct Case
	{
		const char16_t* text;
		const char16_t* pattern;
		bool diacritical;
		// Counted from 1. In "Die Straße" the ß is the ninth unit, hence 9 with length 1; in "die
		// strasse" the matching "ss" also starts at 9 but covers 2 units.
		int position;
		int length;
	} cases[] = {
		{u"Die Straße", u"ss", false, 9, 1},	 // ß matches "ss" and covers one unit
		{u"die strasse", u"ß", false, 9, 2},	 // and the other way round
		{u"abc", u"", false, 1, 0},				 // empty pattern: found at once
		{u"", u"b", false, 0, 0},				 // empty text: nothing
		{u"Résumé", u"SUM", false, 3, 3},
		{u"Résumé", u"SUM", true, 0, 0},
		{u"x\uFF21y", u"A", true, 2, 1},		 // width folded before a diacritical search
		{u"abcabc", u"ca", false, 3, 2},
	};
	for (const Case& c : cases)
	{
		// Starting from -1 shows that the call writes the length on a miss too: those rows expect
		// 0.
		int length = -1;
		int pos = Coll()->FindString(c.text, Len(c.text), c.pattern, Len(c.pattern), c.diacritical, &length);
		EXPECT_EQ(pos, c.position) << plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.text)));
		EXPECT_EQ(length, c.length) << plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.text)));
	}
	// The out parameter may be null.
	EXPECT_EQ(Coll()->FindString(u"abc", 3, u"c", 1, false, nullptr), 3);
}

TEST_F(CollatorTest, ReversedFindGivesLastOverlappingMatch)
{
	int length = 0;
	// "ab" starts at 1, 3 and 5, and the last start wins.
	EXPECT_EQ(Coll()->ReversedFindString(u"ababab", 6, u"ab", 2, false, &length), 5);
	EXPECT_EQ(length, 2);
	// "aa" starts at 1, 2 and 3 in "aaaa"; the match at 3 shares a unit with the one at 2.
	EXPECT_EQ(Coll()->ReversedFindString(u"aaaa", 4, u"aa", 2, false, &length), 3);
	EXPECT_EQ(Coll()->ReversedFindString(u"abc", 3, u"x", 1, false, &length), 0);
	// The variable still held 2 from the search before, so 0 proves that a miss resets it.
	EXPECT_EQ(length, 0);
}

TEST_F(CollatorTest, BeginsAndEndsWithReportMatchedLength)
{
	int length = -1;
	EXPECT_TRUE(Coll()->EndsWithString(u"abc", 3, u"c", 1, false, &length));
	EXPECT_EQ(length, 1);
	// Three pattern units match two text units: ß stands for "SS" and e for "E". A caller that
	// cuts the suffix off must use the reported length, not that of the pattern.
	EXPECT_TRUE(Coll()->EndsWithString(u"Maße", 4, u"SSE", 3, false, &length));
	EXPECT_EQ(length, 2);  // "ße" in the text
	EXPECT_FALSE(Coll()->EndsWithString(u"abcd", 4, u"c", 1, false, &length));
	EXPECT_EQ(length, 0);
	EXPECT_TRUE(Coll()->BeginsWithString(u"Résumé", 6, u"RES", 3, false, &length));
	EXPECT_EQ(length, 3);
	EXPECT_FALSE(Coll()->BeginsWithString(u"Résumé", 6, u"RES", 3, true, &length));
	// The pattern occurs at position 2, but a match that does not start at the first unit is no
	// prefix.
	EXPECT_FALSE(Coll()->BeginsWithString(u"xabc", 4, u"abc", 3, false, &length));
	// An empty pattern is a prefix and a suffix of a text, with a matched length of 0.
	EXPECT_TRUE(Coll()->BeginsWithString(u"abc", 3, u"", 0, false, &length));
	EXPECT_EQ(length, 0);
	EXPECT_TRUE(Coll()->EndsWithString(u"abc", 3, u"", 0, false, &length));
}

TEST_F(CollatorTest, LikePatternsWithWildCharAtStartMiddleAndEnd)
{
	struct Case
	{
		const char16_t* text;
		const char16_t* pattern;
		bool matches;
	} cases[] = {
		{u"a", u"a@", true},		{u"abc", u"a@", true},		{u"bac", u"a@", false},
		{u"", u"@", true},			{u"anything", u"@", true},	{u"abc", u"@c", true},
		{u"abcd", u"@c", false},	{u"abc", u"a@c", true},		{u"acb", u"a@c", false},
		{u"ABC", u"ab@", true},		{u"xxabcxx", u"@abc@", true}, {u"xxabxx", u"@abc@", false},
		{u"a1b2c", u"a@b@c", true}, {u"a1c2b", u"a@b@c", false}, {u"Résumé", u"res@", true},
		{u"abc", u"abc", true},		{u"abc", u"ab", false},		{u"cabcab", u"@ab", true},
		{u"Straße", u"@SSE", true},
	};
	for (const Case& c : cases)
	{
		// Some rows need more than the first hit. For "cabcab" LIKE "@ab" the "ab" at 2 is not at
		// the end, so the match has to go on to the one at 5. For "a1c2b" LIKE "a@b@c" all the
		// letters are there, but no c follows the b.
		EXPECT_EQ(Like(c.text, c.pattern), c.matches)
			<< plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.text))) << " LIKE "
			<< plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.pattern)));
		// The equality form must give the same verdict as the comparison for each row.
		EXPECT_EQ(EqualLike(c.text, c.pattern), c.matches)
			<< plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.text))) << " =LIKE "
			<< plim::test::ToUTF8(VString(reinterpret_cast<const UniChar*>(c.pattern)));
	}
	// With diacritical the accents count.
	EXPECT_FALSE(Like(u"Résumé", u"res@", true));
	EXPECT_TRUE(Like(u"Résumé", u"Rés@", true));
}

TEST_F(CollatorTest, EqualLikeFastPathRules)
{
	EXPECT_TRUE(EqualLike(u"ab", u"a@b"));
	// Without a wild char the whole text must match; a common beginning is not enough.
	EXPECT_FALSE(EqualLike(u"abc", u"ab"));
	EXPECT_TRUE(EqualLike(u"ab\u0001", u"ab"));	 // ignorable unit
	EXPECT_TRUE(EqualLike(u"é", u"e"));				 // decided by the collator
	EXPECT_FALSE(EqualLike(u"é", u"e", true));
	EXPECT_FALSE(EqualLike(u"ab", u"AB", true));
	EXPECT_TRUE(EqualLike(u"ab", u"AB", false));
}

// A text of ignorable units (U+0000, controls) is equal to the empty text for the collator:
// its order, its equality and both LIKE forms agree on it, in both argument orders.
TEST_F(CollatorTest, IgnorableTextsAgreeWithTheEmptyText)
{
	// Built from a count and a unit, because a string made from the literal u"\0" would stop at
	// the terminator and be empty. For the same reason the calls below pass data() and size()
	// instead of using Len().
	const std::u16string nul(1, u'\0');
	const std::u16string ignorables[] = {nul, u"\u0001\u0002", nul + u"\u007F"};
	for (const std::u16string& text : ignorables)
	{
		// The first unit is traced as a number, since a control character would not be readable in
		// the output.
		SCOPED_TRACE(int(text[0]));
		for (bool diacritical : {false, true})
		{
			EXPECT_EQ(Coll()->CompareString(text.data(), int(text.size()), u"", 0, diacritical), 0);
			EXPECT_EQ(Coll()->CompareString(u"", 0, text.data(), int(text.size()), diacritical), 0);
			EXPECT_TRUE(Coll()->EqualString(text.data(), int(text.size()), u"", 0, diacritical));
			// An empty pattern has no wild char, yet it matches a text that holds only ignorable
			// units.
			EXPECT_EQ(Coll()->CompareString_Like(text.data(), int(text.size()), u"", 0, diacritical), 0);
			EXPECT_TRUE(Coll()->EqualString_Like(text.data(), int(text.size()), u"", 0, diacritical));
			EXPECT_EQ(Coll()->CompareString_Like(u"", 0, text.data(), int(text.size()), diacritical), 0);
			EXPECT_TRUE(Coll()->EqualString_Like(u"", 0, text.data(), int(text.size()), diacritical));
		}
	}
	// A text that is not ignorable still comes after the empty text.
	EXPECT_GT(Coll()->CompareString(u"a", 1, u"", 0, false), 0);
	EXPECT_LT(Coll()->CompareString(u"", 0, u"a", 1, false), 0);
	// The counterpart: one unit that counts is enough for an empty pattern to fail.
	EXPECT_NE(Coll()->CompareString_Like(u"a", 1, u"", 0, false), 0);
	EXPECT_FALSE(Coll()->EqualString_Like(u"a", 1, u"", 0, false));
}

// Ignorable units around and between wild chars, with a wild char in the middle taken as one and
// taken literally: the units are skipped on both sides, so the verdict is that of the same text
// and pattern without them, and the equality and the comparison give it alike.
TEST_F(CollatorTest, LikeVerdictsAgreeWhenIgnorableUnitsSurroundWildChars)
{
	const std::u16string nul(1, u'\0');
	const std::u16string texts[] = {u"",	   nul,			 u"a",		  u"a" + nul,		 nul + u"a",
									u"ab",	   u"a" + nul + u"b", nul + u"ab", u"\u0001ba",	 u"\u0001ab",
									u"x",	   u"ab\u0001",	 u"a@b",	  u"xa@b" + nul,	 u"\u007Fb"};
	const std::u16string patterns[] = {
		nul + u"@" + nul,	   u"@" + nul,		  nul + u"@",		   u"@" + nul + u"a",	u"a" + nul + u"@",
		nul + u"@a" + nul,	   u"a@" + nul + u"b", u"@" + nul + u"@",	   nul + u"a@",			u"@a" + nul,
		u"a" + nul,			   nul,				  u"\u007F@\u0001b",	   u"a@",				u"@b",
		u"a@b",				   u"a" + nul + u"@b", u"\u0001@a@b@\u0001", u"@" + nul + u"@b",	u"@@" + nul + u"@",
		u"a@" + nul + u"@"};
	// Reduces a text or pattern to the units that count: NUL, '@', NUL becomes "@". The expected
	// verdicts come from these reduced strings and plain code, without asking the collator.
	auto strip = [](const std::u16string& inText) {
		std::u16string out;
		for (char16_t c : inText)
		{
			// U+0009 to U+000D, tab to carriage return, are kept; the other controls below U+0020
			// and U+007F are dropped.
			if (!(c <= 0x0008 || (c >= 0x000E && c <= 0x001F) || c == 0x007F))
				out += c;
		}
		return out;
	};
	// Whether the stripped text matches the stripped pattern, '@' any run (lower-case ASCII only).
	std::function<bool(const char16_t*, const char16_t*)> anyRun = [&](const char16_t* t, const char16_t* p) {
		// Walks both strings up to their terminator, which works because strip has removed each
		// U+0000 inside them. The lambda calls itself by name, hence the std::function captured by
		// reference.
		if (*p == 0)
			return *t == 0;
		// The wild char either stands for nothing or takes one unit and stays in place. For "xa@b"
		// against "@b" it takes x, a and '@' in turn, then b meets b.
		if (*p == u'@')
			return anyRun(t, p + 1) || (*t != 0 && anyRun(t + 1, p));
		// At the end of the text *t is 0 while *p is not, so the comparison fails before either
		// pointer runs past its terminator.
		return *t == *p && anyRun(t + 1, p + 1);
	};
	// The same with only a leading and a trailing '@' as wild chars: the rest is literal text.
	auto endsOnly = [](const std::u16string& t, const std::u16string& p) {
		const bool atStart = !p.empty() && p.front() == u'@';
		const bool atEnd = !p.empty() && p.back() == u'@';
		// Must come before the one-sided cases, since such a pattern satisfies those too. "@" and
		// "@@" leave nothing to look for and match any text. For "@a@b@" the piece is substr(1,
		// 3), "a@b", which is found in "xa@b".
		if (atStart && atEnd)
			return p.size() < 3 || t.find(p.substr(1, p.size() - 2)) != std::u16string::npos;
		if (atEnd)
			return t.starts_with(p.substr(0, p.size() - 1));
		if (atStart)
			return t.ends_with(p.substr(1));
		return t == p;
	};
	for (bool literal : {false, true})
	{
		// Sets or clears just this one bit and keeps the others. The cast is needed because the
		// bit operators yield int.
		Coll()->SetOptions(literal ? uint8(Coll()->GetOptions() | VCollator::kOptionWildCharInMiddleIsLiteral)
								   : uint8(Coll()->GetOptions() & ~VCollator::kOptionWildCharInMiddleIsLiteral));
		for (const std::u16string& text : texts)
		{
			for (const std::u16string& pattern : patterns)
			{
				for (bool diacritical : {false, true})
				{
					std::string trace;
					for (char16_t c : text)
						trace += c < 0x20 || c == 0x7F ? '.' : char(c);
					trace += " LIKE ";
					for (char16_t c : pattern)
						trace += c < 0x20 || c == 0x7F ? '.' : char(c);
					SCOPED_TRACE(trace + (diacritical ? " (diacritical)" : "") + (literal ? " (middle literal)" : ""));
					// Does not depend on diacritical: what remains after stripping is lower-case
					// ASCII and '@', where case and accents have no part.
					const bool expected = literal ? endsOnly(strip(text), strip(pattern))
												  : anyRun(strip(text).c_str(), strip(pattern).c_str());
					const int compared = Coll()->CompareString_Like(text.data(), int(text.size()), pattern.data(),
																	int(pattern.size()), diacritical);
					const bool equal = Coll()->EqualString_Like(text.data(), int(text.size()), pattern.data(),
																int(pattern.size()), diacritical);
					EXPECT_EQ(expected, compared == 0) << "comparison gave " << compared;
					EXPECT_EQ(expected, equal) << "equality";
				}
			}
		}
	}
}

TEST_F(CollatorTest, WildCharInMiddleTakenLiterallyWithOption)
{
	Coll()->SetOptions(uint8(Coll()->GetOptions() | VCollator::kOptionWildCharInMiddleIsLiteral));
	// The '@' now asks for a real '@' between a and c; at either end of a pattern it keeps its
	// wild meaning.
	EXPECT_FALSE(Like(u"axc", u"a@c"));
	EXPECT_TRUE(Like(u"a@c", u"a@c"));
	EXPECT_TRUE(Like(u"abc", u"ab@"));
	EXPECT_TRUE(Like(u"abc", u"@bc"));
	EXPECT_TRUE(Like(u"xabcx", u"@abc@"));
	EXPECT_FALSE(Like(u"xabx", u"@abc@"));
}

TEST_F(CollatorTest, SetWildCharCloneAndReset)
{
	Coll()->SetWildChar(u'*');
	EXPECT_TRUE(Like(u"abc", u"a*"));
	// Once '*' is the wild char, '@' is an ordinary unit that "abc" does not contain.
	EXPECT_FALSE(Like(u"abc", u"a@"));
	// The clone takes over the changed wild char and the dialect. It is the caller's to give up,
	// hence the Release below.
	VCollator* copy = Coll()->Clone();
	EXPECT_EQ(copy->GetWildChar(), u'*');
	EXPECT_EQ(copy->GetDialectCode(), 1031u);
	EXPECT_TRUE(copy->EqualString(u"Ä", 1, u"a", 1, false));
	copy->Release();
	// Resetting the manager brings back '@', undoing the change made through its collator.
	fMgr->Reset();
	EXPECT_EQ(fMgr->GetWildChar(), u'@');
}

TEST_F(CollatorTest, DichotomyCompatibility)
{
	// Texts with a common beginning lie together in a sorted list, so a wild char at the end suits
	// a search by halves, while one in the middle does not. The katakana letter passes alone but
	// not before a wild char.
	EXPECT_TRUE(Coll()->IsPatternCompatibleWithDichotomyAndDiacritics(u"abc@", 4));
	EXPECT_FALSE(Coll()->IsPatternCompatibleWithDichotomyAndDiacritics(u"a@c", 3));
	EXPECT_FALSE(Coll()->IsPatternCompatibleWithDichotomyAndDiacritics(u"\u30AB@", 2));
	EXPECT_TRUE(Coll()->IsPatternCompatibleWithDichotomyAndDiacritics(u"\u30AB", 1));
}

TEST(StringCompare, FailedCollationIsNeverEquality)
{
	// A comparer without a platform collator falls back on unit order: different texts stay
	// different, in a stable order, and only identical texts are equal.
	XMacStringCompare compare(nullptr);
	EXPECT_FALSE(compare.HasCollator());
	EXPECT_NE(compare.CompareString(u"a", 1, u"b", 1, false), 0);
	EXPECT_EQ(compare.CompareString(u"a", 1, u"b", 1, false), -compare.CompareString(u"b", 1, u"a", 1, false));
	// Unlike the platform collator, the fallback does not fold case even when diacritical is
	// false.
	EXPECT_FALSE(compare.EqualString(u"abc", 3, u"ABC", 3, false));
	EXPECT_TRUE(compare.EqualString(u"abc", 3, u"abc", 3, false));
	int length = 0;
	// Searching works without a collator too, with the same positions from 1 and lengths in units.
	EXPECT_EQ(compare.FindString(u"xxabc", 5, u"ab", 2, false, &length), 3);
	EXPECT_EQ(length, 2);
}

}  // namespace
