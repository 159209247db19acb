// The usage help (name columns, wrapping, colour only on a terminal, the built-in help line),
// the JSON document of the arguments and options, and the manual-page section.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VCommandLineParser.h"
#include "../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;

namespace {

std::string Spaces(size_t inCount)
{
	return std::string(inCount, ' ');
}

// A tool whose options cover every layout of the help.
struct HelpFixture : public ::testing::Test
{
	// Registers the options but does not parse, so only their layout matters and several can share
	// one variable. The order of the calls is the order of the lines in kHelp.
	HelpFixture() : fArguments{VString("/usr/bin/tool"), VString("--pid=3")}, fParser(fArguments)
	{
		fParser.AddOption(fPid, VString("pid"), VString("Wait for the caller's pid"));
		// The tab is dropped without a space in its place, which gives "Moremessages" in the help.
		fParser.AddOption(fFlag, 'v', VString("verbose"), VString("More\tmessages"));
		fParser.AddOption(fPid, 'n', VString(), VString("How many"));
		fParser.AddOption(fFlag, 'q', VString(), VString("Quiet"));
		fParser.AddOption(fFlag, VString("restart-headless"), VString("Restart the application in headless mode."));
		// Six columns of indent, two dashes and 21 letters fill all 29 columns of the name, so the
		// description moves to the next line.
		fParser.AddOption(fFlag, VString("abcdefghijklmnopqrstu"), VString("Long name"));
		// The value marker counts too: 6 + 2 + 15 letters + 6 for "=VALUE" is again 29.
		fParser.AddOption(fText, VString("abcdefghijklmno"), VString("Long valued"));
		fParser.AddOption(fFlag, VString("silent"),
						  VString("ensure that no message is displayed in case of error. Errors are still logged though"));
		// The description fills its fifty columns exactly and must not be wrapped.
		fParser.AddOption(fFlag, VString("fifty"), VString("Exactly fifty characters of description text here."));
		// Longer than fifty columns and with a space to cut at, yet it stays on one line.
		fParser.AddOption(fFlag, VString("sixty"), VString("aaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
		// The line break in the text is kept and the second part is indented to the description
		// column.
		fParser.AddOption(fFlag, VString("lines"), VString("First part of a description\nthat goes on past the fifty columns"));
		fParser.AddOption(fFlag, VString("secret"), VString("Hidden \"one\""));
		// GetLastItem refers to the item added just before, so this has to follow its AddOption
		// directly. kHelp has no line for a hidden option.
		fParser.GetLastItem()->fHidden = true;
		fParser.AddHelpParagraph(VString("\nHelp:\n"));
		fParser.AddHelpParagraph(VString());
		fParser.AddHelpParagraph(VString(
			"This paragraph is long enough to be wrapped at eighty columns by the help printer, which cuts it at spaces"));
	}

	// Has to stay in front of fParser, which the constructor builds from it.
	std::vector<VString> fArguments;
	VCommandLineParser fParser;
	int fPid = 0;
	bool fFlag = false;
	VString fText;
};

// Descriptions start at column 29 where there is a long name, but at 24 for short names alone: "
// -n VALUE" is 10 characters plus 14 spaces, "  -q" is 4 plus 20. A paragraph gets one more line
// break after its own.
const std::string kHelp =
	"Usage: /usr/bin/tool [OPTION]...\n"
	"\n"
	"      --pid=VALUE" + Spaces(12) + "Wait for the caller's pid\n"
	"  -v, --verbose" + Spaces(14) + "Moremessages\n"
	"  -n VALUE" + Spaces(14) + "How many\n"
	"  -q" + Spaces(20) + "Quiet\n"
	"      --restart-headless" + Spaces(5) + "Restart the application in headless mode.\n"
	"      --abcdefghijklmnopqrstu\n" + Spaces(29) + "Long name\n"
	"      --abcdefghijklmno=VALUE\n" + Spaces(29) + "Long valued\n"
	"      --silent" + Spaces(15) + "ensure that no message is displayed in case of\n" +
	Spaces(29) + "error. Errors are still logged though\n"
	"      --fifty" + Spaces(16) + "Exactly fifty characters of description text here.\n"
	"      --sixty" + Spaces(16) + "aaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
	"      --lines" + Spaces(16) + "First part of a description\n" + Spaces(29) + "that goes on past the fifty columns\n"
	"\nHelp:\n\n"
	"This paragraph is long enough to be wrapped at eighty columns by the help\n"
	"printer, which cuts it at spaces\n"
	"  -h, --help" + Spaces(17) + "Display the help and exit\n";

TEST_F(HelpFixture, HelpLaysOutColumnsAndWrapsLongTexts)
{
	VString help;
	fParser.GetOptionsInfos().BuildHelpUsage(VString("/usr/bin/tool"), false, help);
	EXPECT_EQ(kHelp, UTF8(help));
}

TEST_F(HelpFixture, HelpOnRedirectedOutputHasNoColour)
{
	// Captured output goes to a file and not to a terminal, so HelpUsage has to choose the plain
	// form by itself.
	testing::internal::CaptureStdout();
	fParser.GetOptionsInfos().HelpUsage(VString("/usr/bin/tool"));
	EXPECT_EQ(kHelp, testing::internal::GetCapturedStdout());
}

TEST_F(HelpFixture, ColouredHelpWrapsNamesAndParagraphs)
{
	VString help;
	fParser.GetOptionsInfos().BuildHelpUsage(VString("/usr/bin/tool"), true, help);
	std::string text = UTF8(help);
	// The padding lies inside the coloured part, and the colour ends right before the description.
	// The escape codes do not count towards the 29 columns.
	EXPECT_NE(std::string::npos, text.find("\033[0;32m      --pid=VALUE" + Spaces(12) + "\033[0mWait for the caller's pid\n"));
	EXPECT_NE(std::string::npos, text.find("\033[0;33m\nHelp:\n\033[0m\n"));
	EXPECT_NE(std::string::npos, text.find("\033[0;32m  -h, --help" + Spaces(17) + "\033[0mDisplay the help and exit\n"));
	// An empty paragraph writes nothing, not even its colours.
	EXPECT_EQ(std::string::npos, text.find("\033[0;33m\033[0m"));
}

TEST(CommandLineHelp, BuiltInHelpLineYieldsToRegisteredNames)
{
	struct Case
	{
		UniChar fShortName;
		const char* fLongName;
		const char* fBuiltIn;  // null: no built-in line
	};
	// A taken "h" removes only the short form from the built-in line. A taken "help" removes the
	// whole line.
	const Case cases[] = {
		{'x', "extra", "  -h, --help"},
		{'h', "high", "      --help"},
		{' ', "help", nullptr},
	};
	for (const Case& c : cases)
	{
		std::vector<VString> arguments{VString("p")};
		bool flag = false;
		VCommandLineParser parser(arguments);
		parser.AddOption(flag, c.fShortName, VString(c.fLongName), VString("d"));
		VString help;
		parser.GetOptionsInfos().BuildHelpUsage(VString("p"), false, help);
		std::string text = UTF8(help);
		if (c.fBuiltIn == nullptr)
		{
			EXPECT_EQ(std::string::npos, text.find("Display the help and exit")) << text;
			continue;
		}
		// Pads the name to the description column: 12 characters of "  -h, --help" leave 17
		// spaces.
		std::string builtIn = std::string(c.fBuiltIn) + Spaces(29 - strlen(c.fBuiltIn)) + "Display the help and exit\n";
		// Without this check a short text would make the start position below wrap around, as
		// sizes are unsigned.
		ASSERT_GE(text.size(), builtIn.size());
		// The built-in line comes last, so only the end of the text is compared.
		EXPECT_EQ(builtIn, text.substr(text.size() - builtIn.size())) << text;
	}
}

TEST(CommandLineHelp, NoBlankLineWhenTheFirstItemIsAParagraph)
{
	std::vector<VString> arguments{VString("p")};
	std::vector<VString> files;
	bool flag = false;
	VCommandLineParser parser(arguments);
	parser.AddHelpParagraph(VString("Tool"));
	parser.AddOption(flag, VString("go"), VString("Go"));
	parser.AddRemainingArguments(files);
	VString help;
	parser.GetOptionsInfos().BuildHelpUsage(VString("p"), false, help);
	// No empty line follows the usage line here, unlike in kHelp, where the first item is an
	// option. The list for remaining arguments adds "[FILE]..." to the usage but no line of its
	// own.
	EXPECT_EQ("Usage: p [OPTION]... [FILE]...\nTool\n      --go" + Spaces(19) + "Go\n  -h, --help" + Spaces(17) +
				  "Display the help and exit\n",
			  UTF8(help));
}

TEST(CommandLineHelp, ParseOfHelpPrintsTheUsageOnStandardOutput)
{
	std::vector<VString> arguments{VString("/usr/bin/tool"), VString("--help")};
	VCommandLineParser parser(arguments);
	testing::internal::CaptureStdout();
	// Help ends the parse with 2, which lets a caller tell it from the 1 returned for an invalid
	// value.
	EXPECT_EQ(2, parser.Parse());
	EXPECT_EQ("Usage: /usr/bin/tool [OPTION]...\n  -h, --help" + Spaces(17) + "Display the help and exit\n",
			  testing::internal::GetCapturedStdout());
}

TEST(CommandLineHelp, JSONDocumentListsArgumentsAndEveryItem)
{
	std::vector<VString> arguments{VString("/bin/t\"q"), VString("--pid=3")};
	int pid = 0;
	bool flag = false;
	VCommandLineParser parser(arguments);
	parser.AddHelpParagraph(VString("Intro\tline\n"));
	parser.AddOption(pid, 'p', VString("pid"), VString("The pid"));
	parser.AddOption(flag, 'q', VString(), VString("Quiet"));
	// Hiding affects the help only: the option is still listed and counted among the 3 items.
	parser.GetLastItem()->fHidden = true;
	// The export replaces what the string held.
	VString json("old content");
	parser.ExportAsJSON(&json);
	// Quotes, tabs and line breaks are escaped, not dropped as in the help. A field with nothing
	// to say is left out: "q" has neither a longName nor a requiresValue entry.
	EXPECT_EQ(
		"{\n"
		"\t\"arguments\": {\n"
		"\t\t\"count\": 2,\n"
		"\t\t\"values\": [\n"
		"\t\t\t\"/bin/t\\\"q\",\n"
		"\t\t\t\"--pid=3\"\n"
		"\t\t]\n"
		"\t},\n"
		"\t\"options\": {\n"
		"\t\t\"count\": 3,\n"
		"\t\t\"values\": [\n"
		"\t\t\t{\n"
		"\t\t\t\t\"paragraph\": \"Intro\\tline\\n\"\n"
		"\t\t\t},\n"
		"\t\t\t{\n"
		"\t\t\t\t\"shortName\": \"p\",\n"
		"\t\t\t\t\"longName\": \"pid\",\n"
		"\t\t\t\t\"requiresValue\": true,\n"
		"\t\t\t\t\"description\": \"The pid\"\n"
		"\t\t\t},\n"
		"\t\t\t{\n"
		"\t\t\t\t\"shortName\": \"q\",\n"
		"\t\t\t\t\"description\": \"Quiet\"\n"
		"\t\t\t}\n"
		"\t\t]\n"
		"\t}\n"
		"}\n",
		UTF8(json));

	testing::internal::CaptureStderr();
	parser.PrintAllArguments(true);
	// The printed form is the same document with one more line break, on standard error so that it
	// does not mix with the tool's output.
	EXPECT_EQ(UTF8(json) + "\n", testing::internal::GetCapturedStderr());
}

TEST(CommandLineHelp, JSONDocumentOfNothingKeepsItsFrame)
{
	std::vector<VString> arguments;
	VCommandLineParser parser(arguments);
	VString json;
	parser.ExportAsJSON(&json);
	// Both lists keep their brackets and a count of 0, so a reader finds the same structure in
	// every document.
	EXPECT_EQ("{\n\t\"arguments\": {\n\t\t\"count\": 0,\n\t\t\"values\": [\n\t\t]\n\t},\n\t\"options\": {\n\t\t\"count\": 0,\n"
			  "\t\t\"values\": [\n\t\t]\n\t}\n}\n",
			  UTF8(json));
}

// Paragraphs after the first option become subsection headings; one before it has no place in the
// section and is left out.
TEST(CommandLineHelp, ManualPageSectionOfOptionsAndParagraphs)
{
	std::vector<VString> arguments{VString("p")};
	int pid = 0;
	bool flag = false;
	VString text;
	VCommandLineParser parser(arguments);
	parser.AddHelpParagraph(VString("Left out: before any option"));
	// Both the tab and the line break vanish from the description, giving "Thepidof the caller".
	parser.AddOption(pid, 'p', VString("pid"), VString("The\tpid\nof the caller"));
	parser.AddOption(flag, 'q', VString("quiet"), VString("Quiet"));
	parser.AddOption(text, 'o', VString(), VString("Output"));
	parser.AddOption(flag, 'f', VString(), VString("Force"));
	parser.AddOption(text, VString("log-dir"), VString("Logs"));
	parser.AddOption(flag, VString("secret"), VString("Hidden"));
	// The manual page leaves hidden options out, unlike the JSON document.
	parser.GetLastItem()->fHidden = true;
	parser.AddHelpParagraph(VString("Help \"more\":\n"));
	parser.AddOption(flag, VString("version"), VString("Version"));
	// The section is added behind the existing text, so a caller can write the page header first.
	VString man(".TH TOOL 1\n");
	parser.ExportAsManPage(&man);
	// The leading dashes are escaped, but the one inside "log-dir" is not. A value follows a short
	// name after a space and a long name after "="; with both names given, only the long one shows
	// it. The heading loses its final line break and has its quotes escaped.
	EXPECT_EQ(".TH TOOL 1\n"
			  ".SH OPTIONS\n"
			  ".TP\n.BR \\-p \", \" \\-\\-pid=\\fIVALUE\\fR\nThepidof the caller\n"
			  ".TP\n.BR \\-q \", \" \\-\\-quiet\nQuiet\n"
			  ".TP\n.BR \\-o \\fIVALUE\\fR\nOutput\n"
			  ".TP\n.BR \\-f\nForce\n"
			  ".TP\n.BR \\-\\-log-dir=\\fIVALUE\\fR\nLogs\n"
			  ".SS \"Help \\\"more\\\":\"\n"
			  ".TP\n.BR \\-\\-version\nVersion\n",
			  UTF8(man));
}

}  // namespace
