// Formatting and number conversion: the printf family with the toolbox's %S, %A and %V among
// ordinary conversions, "{name}" placeholders filled from a bag, numbers to text and text to
// numbers.

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "VIntlMgr.h"
#include "VLong.h"
#include "VMemory.h"
#include "VString.h"
#include "VValueBag.h"
#include "StringTestSupport.h"

using namespace plim;
using plim::test::Units;

namespace {

// An object whose debug dump is a fixed UTF-8 text.
class DumpedObject : public VObject
{
public:
	CharSet DebugDump(char* outBuffer, int& ioSize) const override
	{
		static const char kText[] = "dump\xC3\xA9";
		ioSize = int(sizeof(kText) - 1);
		std::memcpy(outBuffer, kText, sizeof(kText) - 1);
		return VTC_UTF_8;
	}
};

// A bag released at the end of the scope.
struct BagHolder
{
	BagHolder() : fBag(new VValueBag()) {}
	~BagHolder() { fBag->Release(); }
	VValueBag* fBag;
};

}  // namespace

TEST(StringFormat, PrintfMixesToolboxAndOrdinaryConversions)
{
	VString name(u"xy");
	VLong number(42);
	DumpedObject object;
	VString text;
	text.Printf("%d-%S", 5, &name);
	EXPECT_EQ(Units(text), u"5-xy");

	// Every kind of ordinary argument in front of the toolbox ones: the walk over the arguments
	// must step over each of them by its real size.
	text.Printf("[%s|%5.2f|%lld|%c|%*d|%x|%S|%A|%V|%%|%Lg|%zu]", "abc", 3.14159, -7LL, 'Q', 4, 9, 255u, &name,
				&number, &object, 2.5L, size_t(77));
	EXPECT_EQ(Units(text), u"[abc| 3.14|-7|Q|   9|ff|xy|42|dump\u00E9|%|2.5|77]");

	// Printf replaces, AppendPrintf appends; a UTF-8 byte text from %s is decoded.
	text.AppendPrintf(" %s", "caf\xC3\xA9");
	EXPECT_EQ(Units(text), u"[abc| 3.14|-7|Q|   9|ff|xy|42|dump\u00E9|%|2.5|77] caf\u00E9");
	text.Printf("%S", &name);
	EXPECT_EQ(Units(text), u"xy");
}

TEST(StringFormat, PrintfObjectArgumentsThatAreNotWhatTheConversionWants)
{
	VString name(u"text");
	VLong number(3);
	DumpedObject object;
	VString text;
	text.Printf("%S", static_cast<VString*>(nullptr));
	EXPECT_EQ(Units(text), u"@@invalid VObject@@");
	// A string is a single value; an integer value is no string; a plain object is no value.
	text.Printf("%A|%S|%A", &name, &number, &object);
	EXPECT_EQ(Units(text), u"text|@@invalid VString@@|@@invalid VValueSingle@@");
}

TEST(StringFormat, PrintfWidthsOnToolboxConversionsAreSafeAndApplied)
{
	VString name(u"ab");
	VLong number(7);
	VString text;
	text.Printf("[%5S][%-5S][%.1S][%*S][%-*S][%A][%05S]", &name, &name, &name, 4, &name, -4, &name, &number, &name);
	EXPECT_EQ(Units(text), u"[   ab][ab   ][a][  ab][ab  ][7][   ab]");
	// A precision never splits a surrogate pair.
	VString emoji(u"\U0001F600x");
	text.Printf("[%.1S][%.2S]", &emoji, &emoji);
	EXPECT_EQ(Units(text), u"[][\U0001F600]");
	// A huge width is bounded (like the C part of the output).
	text.Printf("%99999S", &name);
	EXPECT_EQ(text.GetLength(), 1023);
}

TEST(StringFormat, PrintfMarkersCannotBeConfusedWithText)
{
	VString name(u"N");
	VString text(u"old;;;text");
	text.AppendPrintf("%S", &name);
	EXPECT_EQ(Units(text), u"old;;;textN");
	// Literal ";;;" in the format and in an ordinary argument stay where they are.
	text.Printf("a;;;b%s%S;;;", "x;;;y;;;", &name);
	EXPECT_EQ(Units(text), u"a;;;bx;;;y;;;N;;;");
	// An inserted text holding a marker shape is never searched again.
	VString tricky(u";;;(nil);;;");
	text.Printf("%S%S", &tricky, &name);
	EXPECT_EQ(Units(text), u";;;(nil);;;N");
}

TEST(StringFormat, PrintfOutputIsCutAt1023Bytes)
{
	const std::string longText(2000, 'a');
	VString text;
	text.Printf("%s", longText.c_str());
	EXPECT_EQ(text.GetLength(), 1023);

	// A toolbox text is not C output and takes none of the 1023 bytes: it is kept whole at its
	// place, also a long one, unless the output was cut in front of it.
	VString name(u"NAME");
	const std::string almost(1020, 'b');
	text.Printf("%s%S|%s", almost.c_str(), &name, "tail");
	EXPECT_EQ(Units(text), std::u16string(1020, u'b') + u"NAME|ta");
	const std::string full(1023, 'c');
	text.Printf("%s%S", full.c_str(), &name);
	EXPECT_EQ(Units(text), std::u16string(1023, u'c') + u"NAME");
	const std::string over(1030, 'd');
	text.Printf("%s%S", over.c_str(), &name);
	EXPECT_EQ(Units(text), std::u16string(1023, u'd'));
	const VString longName(std::u16string(2000, u'n').c_str());
	text.Printf("[%S]", &longName);
	EXPECT_EQ(Units(text), u"[" + std::u16string(2000, u'n') + u"]");
}

// Widths and precisions far beyond what is kept once made the C library build gigabytes;
// they now cost no more than what is kept, and the kept text is what they would have made.
TEST(StringFormat, PrintfHugeWidthsAndPrecisionsKeepTheirVisibleText)
{
	VString name(u"N");
	VString text;
	text.Printf("%.2000000000f", 1.0);
	EXPECT_EQ(Units(text), u"1." + std::u16string(1021, u'0'));
	text.Printf("%2000000000d", 5);
	EXPECT_EQ(Units(text), std::u16string(1023, u' '));
	text.Printf("%-2000000000d|", 5);
	EXPECT_EQ(Units(text), u"5" + std::u16string(1022, u' '));
	text.Printf("%.2000000000s|%S", "abc", &name);
	EXPECT_EQ(Units(text), u"abc|N");
	text.Printf("%.3000d", 7);
	EXPECT_EQ(Units(text), std::u16string(1023, u'0'));

	// '*' values: within the bound they stay with the C library; beyond it the conversion is
	// formatted alone and the arguments after it still reach theirs.
	text.Printf("[%*d|%.*f|%S]", 4, 9, 2, 1.5, &name);
	EXPECT_EQ(Units(text), u"[   9|1.50|N]");
	text.Printf("[%.*f|%S|%d]", 2000000000, 0.25, &name, 42);
	EXPECT_EQ(Units(text), u"[0.25" + std::u16string(1023 - 5, u'0'));
	text.Printf("[%.*s|%S|%lld|%s]", INT_MAX, "ab", &name, -3LL, "z");
	EXPECT_EQ(Units(text), u"[ab|N|-3|z]");
	text.Printf("%*d", INT_MIN + 1, 5);
	EXPECT_EQ(Units(text), u"5" + std::u16string(1022, u' '));
	text.Printf("%s%-*Lf", "x", 100000, 2.5L);
	EXPECT_EQ(Units(text).substr(0, 11), u"x2.500000  ");
}

namespace {

// The C library's output for the format, cut at 1023 bytes, as units (the tables' texts are ASCII).
template <typename... Args>
std::u16string CLibraryText(const std::string& inFormat, Args... inArgs)
{
	char output[1024];
	const int written = std::snprintf(output, sizeof(output), inFormat.c_str(), inArgs...);
	if (written < 0)
		return u"(C library error)";
	const std::string bytes(output);
	return std::u16string(bytes.begin(), bytes.end());
}

template <typename... Args>
void ExpectCLibraryText(const std::string& inFormat, Args... inArgs)
{
	VString text;
	text.Printf(inFormat.c_str(), inArgs...);
	EXPECT_EQ(Units(text), CLibraryText(inFormat, inArgs...)) << inFormat;
}

}  // namespace

// Widths and precisions past what the formatter lets the C library build are bounded without
// changing a byte of what is kept: the padding in front of a long conversion, zeros or spaces,
// is the C library's, whatever the conversion, the flags or the text around it.
TEST(StringFormat, PrintfBoundedWidthsAndPrecisionsGiveTheCLibrarysBytes)
{
	const char* const flags[] = {"", "-", "0", "+", " ", "#", "-+", "0+"};
	const char* const widths[] = {"", "7", "1010", "1022", "1023", "4100", "5000", "9000"};
	const char* const precisions[] = {"", ".0", ".3", ".1010", ".4000", ".4100", ".5000"};
	for (const char* flag : flags)
		for (const char* width : widths)
			for (const char* precision : precisions)
			{
				const std::string spec = std::string("%") + flag + width + precision;
				for (const char* around : {"", "ab"})
				{
					const std::string before(around), after = std::string("|") + around + "|end";
					ExpectCLibraryText(before + spec + "d" + after, 1);
					ExpectCLibraryText(before + spec + "lld" + after, -42LL);
					ExpectCLibraryText(before + spec + "x" + after, 255u);
					ExpectCLibraryText(before + spec + "o" + after, 8u);
					ExpectCLibraryText(before + spec + "f" + after, 1.5);
					ExpectCLibraryText(before + spec + "e" + after, -2.25e300);
					ExpectCLibraryText(before + spec + "g" + after, 3.0e-300);
					ExpectCLibraryText(before + spec + "Lg" + after, 1.0e4000L);
					ExpectCLibraryText(before + spec + "a" + after, 42.0);
					ExpectCLibraryText(before + spec + "s" + after, "hello");
					ExpectCLibraryText(before + spec + "c" + after, 'Q');
					ExpectCLibraryText(before + spec + "p" + after, reinterpret_cast<const void*>(0x1234));
				}
			}
	// A string longer than the bound, under a precision past it.
	const std::string longText(6000, 's');
	ExpectCLibraryText("%9000.5000s|end", longText.c_str());
	ExpectCLibraryText("%-9000.5500s|end", longText.c_str());
}

// Integers, texts and characters, which the formatter prints without the C library, print its
// bytes: signs, prefixes, zero values under a precision of 0, the smallest values, the narrow
// lengths' wrapping, and NULs.
TEST(StringFormat, PrintfIntegersAndTextsAreTheCLibrarys)
{
	const char* const specs[] = {"%", "%+", "% ", "%#", "%0", "%-", "%08", "%-8", "%#08", "%+08", "% -8", "%.0",
								 "%#.0", "%.5", "%08.3", "%#8.3", "%-#8.3", "%+.0", "%3.0"};
	const long long values[] = {0, 1, -1, 8, 255, 65535, 65536, 123456789, INT_MIN, INT_MAX, LLONG_MIN, LLONG_MAX};
	for (const char* spec : specs)
		for (const char conversion : std::string("diuxXo"))
			for (const long long value : values)
			{
				const std::string base = std::string("[") + spec;
				const std::string tail = std::string(1, conversion) + "]";
				ExpectCLibraryText(base + tail, int(value));
				ExpectCLibraryText(base + "hh" + tail, int(value));
				ExpectCLibraryText(base + "h" + tail, int(value));
				ExpectCLibraryText(base + "l" + tail, long(value));
				ExpectCLibraryText(base + "ll" + tail, value);
				ExpectCLibraryText(base + "j" + tail, intmax_t(value));
				ExpectCLibraryText(base + "z" + tail, size_t(value));
				ExpectCLibraryText(base + "t" + tail, ptrdiff_t(value));
			}
	ExpectCLibraryText("[%*d|%-*d|%.*d|%*.*x]", -6, 42, 6, -42, -1, 0, 8, 3, 0xABu);
	ExpectCLibraryText("[%5s|%-5s|%.2s|%.0s|%7.3s|%s]", "abc", "abc", "abc", "abc", "abcdef", "");
	ExpectCLibraryText("[%s|%.3s|%10s|%-10s|%.8s]", static_cast<const char*>(nullptr),
					   static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
					   static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
	ExpectCLibraryText("[%c|%3c|%-3c|%*c]", 'a', 'b', 'c', -4, 'd');
	ExpectCLibraryText("[%3c|tail", 0);
	ExpectCLibraryText("[%-3c|tail", 0);
	ExpectCLibraryText("[%c|tail", 0);
}

// A letter the C library does not know is printed as the C library spells the conversion again
// (its flags in one order, no length, no argument number), and takes the arguments of its '*'
// width and precision, so that the conversions after it get theirs.
TEST(StringFormat, PrintfUnknownConversionsAreSpelledAsTheCLibrarys)
{
	for (const char* format : {"%y|%d", "%-01.3+G|%d", "%0-5y|%d", "%+ #y|%d", "% +y|%d", "%'y|%d", "%Iy|%d",
							   "%05.2y|%d", "%.y|%d", "%hhy|%lly|%d", "%#-+ 0'I7.9y|%d", "%00005y|%d", "%.-3y|%d"})
		ExpectCLibraryText(format, 1);
	ExpectCLibraryText("%*y|%.*y|%0*y|%s", 9, -1, -5, "tail");
	ExpectCLibraryText("%*.*yab%s|%d", 4, 2, "str", 7);
	ExpectCLibraryText("%1$*2$y|%1$d|%3$s", 7, 3, "tail");
	VString name(u"N");
	VString text;
	text.Printf("%*y|%S", 4, &name);
	EXPECT_EQ(Units(text), u"%4y|N");
}

// A '%' conversion with a '*' width or precision takes the '*' arguments as the C library does
// and prints a '%' alone (the C library ignores the flags, the width and the precision), so that
// the conversions after it get their own arguments; numbered '*' ones name their arguments.
TEST(StringFormat, PrintfPercentConversionsTakeTheirStarArguments)
{
	ExpectCLibraryText("%*%%d", 5, 42);
	ExpectCLibraryText("%*%|%d|%g", -5, 42, 2.5);
	ExpectCLibraryText("%-*.*%|%d|%x", 3, 4, 42, 255u);
	ExpectCLibraryText("%.*%|%d", 3, 42);
	ExpectCLibraryText("%0*.3%|%d", 7, 42);
	ExpectCLibraryText("%*.*%%*.*d|%d", 1, 2, 6, 3, 42, 7);
	ExpectCLibraryText("%*%%*%%*%|%lld", 1, 2, 3, -9LL);
	ExpectCLibraryText("%*%|%*d|%.*%|%s", 9000, 4, 42, -1, "tail");
	for (const char* format : {"%5%|%d", "%-05.3%|%d", "%'%|%d", "%#+ 9%|%d", "%hh%|%d", "%l%|%d", "%.%|%d"})
		ExpectCLibraryText(format, 42);
	// Numbered: the '*' arguments are named by their numbers and given their kind.
	ExpectCLibraryText("%*2$%%1$d", 42, 5);
	ExpectCLibraryText("%1$*2$%|%1$d", 42, 5);
	ExpectCLibraryText("%3$*1$.*2$%|%3$d", 4, 5, 42);
	ExpectCLibraryText("%1$.*2$%|%1$d|%3$s", 42, 5, "x");
	ExpectCLibraryText("%3$-*2$%|%1$s|%3$d", "tail", 8, 42);

	VString name(u"N");
	VString text;
	text.Printf("%*%|%S|%-*.*%|%d", 4, &name, 1, 2, 42);
	EXPECT_EQ(Units(text), u"%|N|%|42");
	text.Printf("%2$*1$%|%2$S", 4, &name);
	EXPECT_EQ(Units(text), u"%|N");
	// Mixed, or with an argument that only a '%' names, the format cannot be read safely.
	for (const char* format : {"%*2$%|%d", "%1$*%|%1$d", "%2$%|%1$d", "%1$d|%*%"})
	{
		text.Printf(format, 7, 8);
		EXPECT_EQ(Units(text), u"@@invalid format@@") << format;
	}
}

// '*' widths and precisions past the bound: the conversion and what follows it are cut at 1023
// bytes like any other output, and the toolbox conversions after it keep their places.
TEST(StringFormat, PrintfStarBoundsAreCutLikeTheRest)
{
	struct Case
	{
		int width;
		int precision;
	} cases[] = {{1022, 5000}, {1010, 5000}, {5000, 3}, {-5000, 3}, {5000, 5000}, {4100, -1},
				 {-1010, 6000}, {3, 6000}, {1018, 4100}, {9000, 4100}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.precision));
		ExpectCLibraryText("%*.*s|%d|end", c.width, c.precision, "hello", 7);
		ExpectCLibraryText("ab%*.*d|%d|end", c.width, c.precision, 12, 7);
		ExpectCLibraryText("%*.*f|%s|end", c.width, c.precision, 0.5, "tail");
		ExpectCLibraryText("%0*.*e|%c", c.width, c.precision, 0.5, 'z');
		ExpectCLibraryText("%*.*s%*.*s|end", c.width, c.precision, "one", c.width, c.precision, "two");
	}
	// Near the end of a long format, a conversion under a '*' bound takes no more of the format
	// than it is written with.
	const std::string prefix(1005, 'p');
	ExpectCLibraryText(prefix + "%.*s|%d|end", 9000, "hello", 7);
	ExpectCLibraryText(prefix + "%-*.*s|%3d", 6, 9000, "hello", 7);
	// A short conversion under a '*' bound leaves room for the toolbox text after it.
	VString name(u"NAME");
	VString text;
	text.Printf("%*.*s|%S|%d", 3, 6000, "abcdef", &name, 5);
	EXPECT_EQ(Units(text), u"abcdef|NAME|5");
	const std::string filler(1000, 'f');
	text.Printf("%s%.*s|%S", filler.c_str(), 6000, "ab", &name);
	EXPECT_EQ(Units(text), std::u16string(1000, u'f') + u"ab|NAME");
}

// With a flag, a width or a precision, A is the C library's hexadecimal float; alone and given
// an object, it is the toolbox's value conversion.
TEST(StringFormat, PrintfFloatingAWithFlagsIsTheCLibrarys)
{
	for (const char* spec : {"%10A", "%-12A", "%.3A", "%+A", "%#A", "%010.2A", "% A", "%lA"})
		ExpectCLibraryText(std::string("[") + spec + "|%d]", 1.0 / 3.0, 7);
	ExpectCLibraryText("[%*A|%d]", 20, -1.5, 7);
	ExpectCLibraryText("[%LA|%d]", 0.75L, 7);
	VLong number(9);
	VString text;
	text.Printf("%A|%5A", &number, 2.0);
	EXPECT_EQ(Units(text), u"9|" + CLibraryText("%5A", 2.0));
}

// A NUL that the C library prints ends its output as a C string, also when the formatter
// prints the conversion on its own to bound it.
TEST(StringFormat, PrintfNulFromABoundedConversionEndsTheOutput)
{
	EXPECT_EQ(CLibraryText("ab%.*cZ|tail", 5000, 0), u"ab");
	ExpectCLibraryText("ab%.*cZ|tail", 5000, 0);
	ExpectCLibraryText("ab%-*cZ|tail", 5000, 0);
	ExpectCLibraryText("ab%-*.*lc|%d", 5000, 5000, wint_t(0), 3);
	ExpectCLibraryText("ab%.5000cZ|tail", 0);
	VString name(u"NAME");
	VString text;
	text.Printf("ab%.*c|%S|%d", 5000, 0, &name, 7);
	EXPECT_EQ(Units(text), u"ab");
}

// The output is the C library's with each toolbox text at its own conversion, whatever the
// arguments and the literal text spell: texts shaped like what the formatter once searched the C
// output for (";;;", a pointer between two of them) are data like any other.
TEST(StringFormat, PrintfTextsThatSpellMarkersStayData)
{
	VString name(u"N");
	char pointerText[32];
	std::snprintf(pointerText, sizeof(pointerText), ";;;%p;;;", static_cast<void*>(&name));
	const std::string texts[] = {";;;(nil);;;", pointerText, ";;;", ";;;;;;", ";;;881;;;", ";;;5(nil);;;"};
	struct Case
	{
		const char* format;
		const char* cFormat;  // the same, with the toolbox conversion as %s of its text
		bool objectFirst;	  // whether the object is the first argument
	} cases[] = {
		{"%s%S", "%s%s", false},
		{"%S%s", "%s%s", true},
		{"[%s]%S;;;", "[%s]%s;;;", false},
		{";;;(nil);;;%S%s", ";;;(nil);;;%s%s", true},
		{"%s%-4.2S|", "%s%-4.2s|", false},
		{"%2$S%1$s%2$S", "%2$s%1$s%2$s", false},
	};
	for (const std::string& data : texts)
		for (VString* object : {static_cast<VString*>(nullptr), &name})
		{
			const char* objectText = object != nullptr ? "N" : "@@invalid VObject@@";
			for (const Case& c : cases)
			{
				VString text;
				if (c.objectFirst)
					text.Printf(c.format, object, data.c_str());
				else
					text.Printf(c.format, data.c_str(), object);
				const std::u16string expected = c.objectFirst ? CLibraryText(c.cFormat, objectText, data.c_str())
															: CLibraryText(c.cFormat, data.c_str(), objectText);
				EXPECT_EQ(Units(text), expected) << c.format << " with " << data;
			}
			VString text;
			text.Printf("%s%*S|%d", data.c_str(), 5, object, 7);
			EXPECT_EQ(Units(text), CLibraryText("%s%*s|%d", data.c_str(), 5, objectText, 7)) << data;
		}
	// A conversion bounded by a '*' past the limit, behind a text that spells its old marker.
	ExpectCLibraryText("%s|%*d", ";;;881;;;", 5000, 1);
	ExpectCLibraryText("%s|%-*d|%s", ";;;881;;;", 5000, 1, "tail");
	ExpectCLibraryText(";;;881;;;%*d|", 5000, 1);
}

// %n prints nothing, takes no room and stores nothing; it takes its pointer argument.
TEST(StringFormat, PrintfCountConversionTakesNoRoom)
{
	const std::string filler(1015, 'x');
	int count = 77;
	long longCount = 78;
	VString name(u"NAME");
	VString text;
	text.Printf((filler + "%nabcdefgh").c_str(), &count);
	EXPECT_EQ(Units(text), std::u16string(1015, u'x') + u"abcdefgh");
	for (const char* conversion : {"%n", "%hhn", "%ln", "%5n", "%1$n"})
	{
		const bool numbered = conversion[1] == '1';
		text.Printf((filler + conversion + (numbered ? "%2$S" : "%S")).c_str(), &longCount, &name);
		EXPECT_EQ(Units(text), std::u16string(1015, u'x') + u"NAME") << conversion;
	}
	text.Printf("a%nb%nc|%d", &count, &count, 5);
	EXPECT_EQ(Units(text), u"abc|5");
	EXPECT_EQ(count, 77);
	EXPECT_EQ(longCount, 78);
}

// Numbered conversions ("%2$d", "*3$") are the C library's, bounded like the others; the
// toolbox conversions take the argument of their number.
TEST(StringFormat, PrintfNumberedConversionsAreTheCLibrarys)
{
	ExpectCLibraryText("%1$d|", 7);
	ExpectCLibraryText("%2$d %1$d", 1, 2);
	ExpectCLibraryText("%1$*2$d|", 7, 5);
	ExpectCLibraryText("%1$.*2$f|", 1.25, 3);
	ExpectCLibraryText("%2$*1$.*3$e|%2$g", 12, 0.5, 2);
	ExpectCLibraryText("%2$s%1$s%2$s|%%|%4$c%3$lld", "a", "b", -3LL, 'Q');
	ExpectCLibraryText("%1$-*2$s|%3$Lg|%4$zu", "x", -4, 2.5L, size_t(9));
	// Past the bounds: written as digits, or formatted on its own when a '*' argument is past them.
	ExpectCLibraryText("%1$.5000f|%2$d", 1.0, 7);
	ExpectCLibraryText("%2$9000d|%1$s", "tail", 7);
	ExpectCLibraryText("%1$*2$d|%3$s", 7, 6000, "tail");
	ExpectCLibraryText("ab%3$.*1$s|%2$d", 9000, 7, "hello");
	ExpectCLibraryText("ab%2$.*1$cZ|%3$d", 5000, 0, 7);
	// More arguments than are kept on the stack, named backwards.
	std::string backwards;
	for (int number = 12; number >= 1; --number)
		backwards += "%" + std::to_string(number) + "$d,";
	ExpectCLibraryText(backwards + "%13$s", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "end");

	VString name(u"xy");
	VLong number(42);
	VString text;
	text.Printf("%2$S-%1$d-%2$S|%3$A|%1$x", 5, &name, &number);
	EXPECT_EQ(Units(text), u"xy-5-xy|42|5");
	text.Printf("[%1$*2$S][%1$-*2$.1S][%3$.*2$s]", &name, 4, "abcdef");
	EXPECT_EQ(Units(text), u"[  xy][x   ][abcd]");
	text.Printf("%2$.*1$S|%2$S|%3$d", 6000, &name, 3);
	EXPECT_EQ(Units(text), u"xy|xy|3");
	int count = 77;
	text.Printf("%2$d%1$n|%3$S", &count, 4, &name);
	EXPECT_EQ(Units(text), u"4|xy");
	EXPECT_EQ(count, 77);
	// With a flag, a width or a precision A is the C library's again.
	text.Printf("%2$A|%1$5A", 2.0, &number);
	EXPECT_EQ(Units(text), u"42|" + CLibraryText("%5A", 2.0));
}

// The output is cut at 1023 bytes; the arguments that only the cut part named are still read as
// their conversions say, so that the others are found.
TEST(StringFormat, PrintfNumberedArgumentsOnlyNamedPastTheCutKeepTheirKinds)
{
	const std::string filler(1030, 'p');
	ExpectCLibraryText("%2$s" + filler + "%1$Lf", 2.5L, "abc");
	EXPECT_EQ(CLibraryText("%2$s" + filler + "%1$Lf", 2.5L, "abc"), u"abc" + std::u16string(1020, u'p'));
	ExpectCLibraryText("%3$s" + filler + "%2$d%1$*4$.*5$e", 0.5, 7, "z", 3, 2);
}

// Numbered and unnumbered arguments in one format, an argument without a conversion naming it or
// with two kinds, cannot be read safely: the format is refused and prints a fixed text.
TEST(StringFormat, PrintfRefusesNumberedFormatsItCannotRead)
{
	VString name(u"me");
	const char* const refused[] = {
		"%1$d %d",	   "%d %1$d",	 "%1$d|%S",		"%S|%1$d", "%1$*d",		 "%*1$d",   "%2$d",
		"%1$d %3$d", "%1$d %1$ld", "%1$s %1$f", "%1$m",	  "%4097$d", "%1$f|%2$*1$s",
	};
	for (const char* format : refused)
	{
		VString text(u"old");
		text.Printf(format, 7, 8, &name);
		EXPECT_EQ(Units(text), u"@@invalid format@@") << format;
		text.AppendPrintf(format, 7, 8, &name);
		EXPECT_EQ(Units(text), u"@@invalid format@@@@invalid format@@") << format;
	}
	// A percent sign and an unknown conversion take no argument, so they mix with either.
	VString text;
	text.Printf("%%|%y|%2$d%1$d|%m", 1, 2);
	EXPECT_EQ(Units(text).substr(0, 8), u"%|%y|21|");
}

namespace {

// The public first pass over the arguments, into a format buffer of inSize bytes.
std::string AdjustedFormat(std::vector<VString>& outTexts, size_t inSize, const char* inFormat, ...)
{
	std::vector<char> buffer(inSize);
	va_list args;
	va_start(args, inFormat);
	_AdjustPrintfFormat(inFormat, buffer.data(), inSize, outTexts, args);
	va_end(args);
	return buffer.data();
}

}  // namespace

// The first pass names a toolbox conversion's argument by its number; a refused format, or a
// numbered one whose arguments cannot all be named in the room given, leaves the fixed text and
// no object text.
TEST(StringFormat, AdjustPrintfFormatNamesNumberedArguments)
{
	VString name(u"xy");
	std::vector<VString> texts;
	EXPECT_EQ(AdjustedFormat(texts, 64, "%2$S|%1$d", 5, &name), ";;;%2$p;;;|%1$d");
	ASSERT_EQ(texts.size(), 1u);
	EXPECT_EQ(Units(texts[0]), u"xy");
	EXPECT_EQ(AdjustedFormat(texts, 64, "%1$d|%S", 5, &name), "@@invalid format@@");
	EXPECT_EQ(AdjustedFormat(texts, 20, "%2$s|%3$S|%1$dppppppppppppp", 5, "a", &name), "@@invalid format@@");
	EXPECT_EQ(AdjustedFormat(texts, 20, "%2$S|pppppppppppppppppppp%1$d", 5, &name), "@@invalid format@@");
	EXPECT_EQ(texts.size(), 1u);
	EXPECT_EQ(AdjustedFormat(texts, 8, "%1$d|%2$S", 5, &name), "%1$d|");
	EXPECT_EQ(texts.size(), 1u);
}

// The first pass leaves the '*' arguments of a '%' conversion for the C pass to take, as the
// C library takes them from the format as written.
TEST(StringFormat, AdjustPrintfFormatLeavesPercentStarArgumentsToTheCPass)
{
	for (const char* format : {"%*%%d|%d", "%-*.*%|%d", "%.*%%d%d", "%5%|%d", "%*%%*%|%d", "%3$*1$.*2$%|%3$d",
							   "%*2$%%1$d", "%2$.*1$%|%2$d"})
	{
		std::vector<VString> texts;
		const std::string adjusted = AdjustedFormat(texts, 64, format, 5, 6, 42);
		EXPECT_EQ(CLibraryText(adjusted, 5, 6, 42), CLibraryText(format, 5, 6, 42)) << format << " -> " << adjusted;
	}
}

TEST(StringFormat, PrintfOddFormatsAreHarmless)
{
	VString name(u"me");
	VString text(u"old");
	// A string formatted from itself sees its text before it is emptied.
	text.Printf("%S!", &text);
	EXPECT_EQ(Units(text), u"old!");
	// Unknown conversions are printed as they are; %n writes nothing.
	int count = 77;
	text.Printf("%y|ab%n|%S|%", &count, &name);
	EXPECT_EQ(Units(text), u"%y|ab|me|%");
	EXPECT_EQ(count, 77);
	text.Printf(nullptr);
	EXPECT_TRUE(text.IsEmpty());
}

TEST(StringFormat, FormatFillsPlaceholdersFromBag)
{
	BagHolder bag;
	bag.fBag->SetValue("name", VString(u"World"));
	bag.fBag->SetValue("count", VLong(3));
	bag.fBag->SetValue("loop", VString(u"{name}"));
	struct Case
	{
		const char16_t* fText;
		bool fRemoveMissing;
		const char16_t* fExpected;
	};
	const Case kCases[] = {
		{u"Hello {name}", false, u"Hello World"},
		{u"{count} items for {name}.", false, u"3 items for World."},
		{u"Hello {{name}", false, u"Hello {{name}"},
		{u"{{name}}", true, u"{{name}}"},
		{u"{a}} {name}", true, u"{a}} World"},
		{u"{first name} {name}", true, u"{first name} World"},
		{u"{} {name}", true, u"{} World"},
		{u"<{missing}>", false, u"<{missing}>"},
		{u"<{missing}>{name}", true, u"<>World"},
		{u"{loop}{name", false, u"{name}{name"},
		{u"tail {", false, u"tail {"},
	};
	for (const Case& c : kCases)
	{
		VString text(c.fText);
		text.Format(bag.fBag, c.fRemoveMissing);
		EXPECT_EQ(Units(text), std::u16string(c.fExpected));
	}

	// A null or empty bag leaves the text as it is.
	BagHolder empty;
	VString text(u"{name}");
	text.Format(nullptr, true);
	text.Format(empty.fBag, true);
	EXPECT_EQ(Units(text), u"{name}");
}

// Texts of 200,000 units: placeholders kept or filled all along, an opening brace whose name
// runs to the end, and names that run up to a far closing brace or space.
TEST(StringFormat, FormatWithABagReadsALargeTextWhole)
{
	BagHolder bag;
	bag.fBag->SetValue("name", VString(u"World"));
	constexpr size_t kUnits = 200000;
	struct Case
	{
		std::u16string fUnit;		// repeated to fill the text
		std::u16string fTail;		// written once after it
		bool fRemoveMissing;
		std::u16string fExpectedUnit;
		std::u16string fExpectedTail;
	};
	const Case kCases[] = {
		{u"{missing}{name}", u"", false, u"{missing}World", u""},
		{u"{missing}{name}", u"", true, u"World", u""},
		{u"{a", u"}{name}", false, u"{a", u"}World"},
		{u"{a", u" }{name}", true, u"{a", u" }World"},
		{u"{", u"{name}", false, u"{", u"World"},
	};
	for (const Case& c : kCases)
	{
		std::u16string text;
		std::u16string expected;
		while (text.size() < kUnits)
		{
			text += c.fUnit;
			expected += c.fExpectedUnit;
		}
		text += c.fTail;
		expected += c.fExpectedTail;
		VString formatted;
		formatted.FromUniString(reinterpret_cast<const UniChar*>(text.data()), int32(text.size()));
		formatted.Format(bag.fBag, c.fRemoveMissing);
		EXPECT_TRUE(Units(formatted) == expected) << Units(formatted).size() << " units, from " << text.size();
	}
}

TEST(StringFormat, NumbersToText)
{
	VString text;
	struct Case
	{
		void (*fWrite)(VString&);
		const char16_t* fExpected;
	};
	const Case kCases[] = {
		{[](VString& s) { s.FromLong(0); }, u"0"},
		{[](VString& s) { s.FromLong(INT32_MIN); }, u"-2147483648"},
		{[](VString& s) { s.FromLong8(INT64_MIN); }, u"-9223372036854775808"},
		{[](VString& s) { s.FromLong8(INT64_MAX); }, u"9223372036854775807"},
		{[](VString& s) { s.FromULong8(UINT64_MAX); }, u"18446744073709551615"},
		{[](VString& s) { s.FromByte(-128); }, u"-128"},
		{[](VString& s) { s.FromWord(-32768); }, u"-32768"},
		{[](VString& s) { s.FromReal(0.1); }, u"0.1"},
		{[](VString& s) { s.FromReal(-2.5e20); }, u"-2.5E+20"},
		{[](VString& s) { s.FromReal(1.0 / 3.0); }, u"0.33333333333333"},
		{[](VString& s) { s.FromBoolean(true); }, u"true"},
		{[](VString& s) { s.FromBoolean(false); }, u"false"},
		{[](VString& s) { s.FromOsType(FourCC("abcd")); }, u"abcd"},
		{[](VString& s) { s.FromLong(1); s.AppendLong(-2).AppendLong8(-3).AppendULong8(4).AppendReal(0.5); }, u"1-2-340.5"},
		{[](VString& s) { s.FromCString("x"); s.AppendOsType(FourCC("TEXT")); }, u"xTEXT"},
		{[](VString& s) { s.FromHexLong(31u, true); }, u"0x001F"},
		{[](VString& s) { s.FromHexLong(0x12345u, true); }, u"0x00012345"},
		{[](VString& s) { s.FromHexLong(0x123456789ULL, true); }, u"0x0000000123456789"},
		{[](VString& s) { s.FromHexLong(0ULL, true); }, u"0x0000"},
		{[](VString& s) { s.FromHexLong((unsigned char)0, false); }, u"0"},
		{[](VString& s) { s.FromHexLong((char)-1, true); }, u"0xFF"},
		{[](VString& s) { s.FromHexLong(-1, false); }, u"FFFFFFFF"},
		{[](VString& s) { s.FromHexLong(-1LL, false); }, u"FFFFFFFFFFFFFFFF"},
		{[](VString& s) { s.FromHexLong(uint64(0xABCDEF), false); }, u"ABCDEF"},
	};
	for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i)
	{
		text.FromCString("previous text that is replaced");
		kCases[i].fWrite(text);
		EXPECT_EQ(Units(text), std::u16string(kCases[i].fExpected)) << "case " << i;
		EXPECT_FALSE(text.IsNull());
	}

	EXPECT_EQ(Units(ToString(-12)), u"-12");
	EXPECT_EQ(Units(ToString(int64(-5))), u"-5");
	EXPECT_EQ(Units(ToString(~0UL)), u"18446744073709551615");
	EXPECT_EQ(Units(ToString(~0ULL)), u"18446744073709551615");

	// A null string becomes a number's text.
	VString null(true);
	null.FromLong(8);
	EXPECT_FALSE(null.IsNull());
	EXPECT_EQ(Units(null), u"8");
}

TEST(StringFormat, TextToNumbers)
{
	struct LongCase
	{
		const char16_t* fText;
		int64 fLong8;
		int32 fLong;
		int16 fWord;
	};
	const LongCase kLongs[] = {
		{u"", 0, 0, 0},
		{u"1-2", 12, 12, 12},
		{u"-12", -12, -12, -12},
		{u"12.5", 12, 12, 12},
		{u"1 000", 1000, 1000, 1000},
		{u"a1b2", 12, 12, 12},
		{u"--5", -5, -5, -5},
		{u"0-5", -5, -5, -5},
		{u"5-", 5, 5, 5},
		{u"40000", 40000, 40000, 0},
		{u"3000000000", 3000000000LL, 0, 0},
		{u"-2147483648", INT32_MIN, INT32_MIN, 0},
		{u"18446744073709551617", 1, 1, 1},	// wraps
	};
	for (const LongCase& c : kLongs)
	{
		const VString text(c.fText);
		EXPECT_EQ(text.GetLong8(), c.fLong8);
		EXPECT_EQ(text.GetLong(), c.fLong);
		EXPECT_EQ(text.GetWord(), c.fWord);
	}

	struct RealCase
	{
		const char16_t* fText;
		Real fValue;
	};
	const RealCase kReals[] = {{u"  3.25xyz", 3.25}, {u"abc", 0.0}, {u"1e3", 1000.0}, {u"-0.5", -0.5}, {u"", 0.0},
							   {u"1,5", 1.0}};
	for (const RealCase& c : kReals)
		EXPECT_DOUBLE_EQ(VString(c.fText).GetReal(), c.fValue);

	EXPECT_TRUE(VString(u"TRUE").GetBoolean());
	EXPECT_TRUE(VString(u"true").GetBoolean());
	EXPECT_FALSE(VString(u"yes").GetBoolean());
	EXPECT_FALSE(VString(u"1").GetBoolean());

	EXPECT_EQ(VString(u"ab").GetOsType(), 0x61622020u);
	EXPECT_EQ(VString(u"TEXTmore").GetOsType(), FourCC("TEXT"));
	EXPECT_EQ(VString(u"").GetOsType(), 0x20202020u);

	EXPECT_EQ(VString(u"0x1F").GetHexLong(), 31u);
	EXPECT_EQ(VString(u"ff-FF").GetHexLong(), 0xFFFFu);
	EXPECT_EQ(VString(u"zz").GetHexLong(), 0u);
}

TEST(StringFormat, GetLong8StopsAtTheManagersDecimalSeparator)
{
	VIntlMgr* french = VIntlMgr::Create(1036, 1036, 0);
	ASSERT_NE(french, nullptr);
	if (!french->GetDecimalSeparator().EqualToStringRaw(VString(u",")))
	{
		french->Release();
		GTEST_SKIP() << "no French number format on this system";
	}
	VIntlMgr* previous = VIntlMgr::GetProcessIntlManager();
	VIntlMgr::SetProcessIntlManager(french);
	const bool usesProcessManager = VIntlMgr::GetCurrentIntlManager() == french;
	const int64 comma = VString(u"12,5").GetLong8();
	const int64 point = VString(u"12.5").GetLong8();
	VIntlMgr::SetProcessIntlManager(previous);
	french->Release();
	if (!usesProcessManager)
		GTEST_SKIP() << "a task manager is installed";
	EXPECT_EQ(comma, 12);
	EXPECT_EQ(point, 125);
	// GetReal keeps the C conventions whatever the dialect.
	EXPECT_DOUBLE_EQ(VString(u"12.5").GetReal(), 12.5);
}
