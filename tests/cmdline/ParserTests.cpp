// The command-line parser: long and grouped short options, "=" and separate values, "--",
// values that never begin with '-', the help requests and every error with its text and result.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "VCommandLineParser.h"
#include "../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;

namespace {

std::vector<VString> Arguments(const std::vector<std::string>& inArguments)
{
	std::vector<VString> arguments{VString("prog")};
	for (const std::string& argument : inArguments)
		arguments.emplace_back(argument.c_str());
	return arguments;
}


// The options of a small tool, bound to fields, and a one-line summary of what they received.
struct Tool
{
	int fPid = -1;
	bool fSilent = false;
	bool fVerbose = false;
	int fCount = 0;
	VString fLogDir;
	VString fOutput{true};
	std::vector<VString> fFiles;

	void Register(VCommandLineParser& ioParser, bool inWithFiles)
	{
		ioParser.AddOption(fPid, VString("pid"), VString("Wait for the caller's pid"));
		ioParser.AddOption(fSilent, VString("silent"), VString("No message"));
		ioParser.AddOption(fVerbose, 'v', VString("verbose"), VString("More messages"));
		ioParser.AddOption(fCount, 'n', VString(), VString("How many"));
		ioParser.AddOption(fLogDir, VString("log-dir"), VString("Where the log goes"));
		ioParser.AddOption(fOutput, 'o', VString("output"), VString("Output file"));
		if (inWithFiles)
			ioParser.AddRemainingArguments(fFiles);
	}

	std::string Summary() const
	{
		std::string summary = "pid=" + std::to_string(fPid) + " silent=" + std::to_string(fSilent) +
							  " verbose=" + std::to_string(fVerbose) + " n=" + std::to_string(fCount) +
							  " log=" + UTF8(fLogDir) + " out=" + (fOutput.IsNull() ? "null" : "'" + UTF8(fOutput) + "'") + " files=";
		for (const VString& file : fFiles)
			summary += "[" + UTF8(file) + "]";
		return summary;
	}
};

struct Outcome
{
	int fResult;
	std::string fOut;
	std::string fErr;
	std::string fSummary;
};

Outcome ParseArguments(const std::vector<std::string>& inArguments, bool inWithFiles = true)
{
	std::vector<VString> arguments = Arguments(inArguments);
	Tool tool;
	VCommandLineParser parser(arguments);
	if (parser.HasArguments())
		tool.Register(parser, inWithFiles);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	int result = parser.Parse();
	std::string err = testing::internal::GetCapturedStderr();
	std::string out = testing::internal::GetCapturedStdout();
	return Outcome{result, out, err, tool.Summary()};
}

const std::string kDefaults = "pid=-1 silent=0 verbose=0 n=0 log= out=null files=";

}  // namespace

TEST(CommandLineParser, CasesGiveTheirResultsMessagesAndValues)
{
	struct Case
	{
		std::vector<std::string> fArguments;
		bool fWithFiles;
		int fResult;
		std::string fError;
		std::string fSummary;
	};
	const Case cases[] = {
		// Values with "=" and as the next argument.
		{{"--pid=-1"}, true, 0, "", kDefaults},
		{{"--pid=42", "--silent", "--log-dir", "/x"}, true, 0, "", "pid=42 silent=1 verbose=0 n=0 log=/x out=null files="},
		{{"--output="}, true, 0, "", "pid=-1 silent=0 verbose=0 n=0 log= out='' files="},
		// A value never begins with '-': the dash arguments in between are options of their own.
		{{"--log-dir", "--silent", "/x"}, true, 0, "", "pid=-1 silent=1 verbose=0 n=0 log=/x out=null files="},
		{{"--pid", "-1", "5"}, true, 1, "error: unknown option `1`\n", "pid=5 silent=0 verbose=0 n=0 log= out=null files="},
		{{"--pid", "-v"}, true, 1, "error: missing value for option --pid\n", kDefaults},
		// Grouped short options: a value is the next free argument, never the rest of the group.
		{{"-vn", "3", "a"}, true, 0, "", "pid=-1 silent=0 verbose=1 n=3 log= out=null files=[a]"},
		{{"-nv", "3"}, true, 0, "", "pid=-1 silent=0 verbose=1 n=3 log= out=null files="},
		{{"-no", "3", "out.txt", "b"}, true, 0, "", "pid=-1 silent=0 verbose=0 n=3 log= out='out.txt' files=[b]"},
		{{"-o"}, true, 1, "error: missing value for option -o, --output\n", kDefaults},
		{{"-n"}, true, 1, "error: missing value for option -n\n", kDefaults},
		// Positional arguments and the end of the options.
		{{"a", "", "b"}, true, 0, "", "pid=-1 silent=0 verbose=0 n=0 log= out=null files=[a][][b]"},
		{{"--", "-x", "--pid=3"}, true, 0, "", "pid=-1 silent=0 verbose=0 n=0 log= out=null files=[-x][--pid=3]"},
		{{"--output", "--", "-v"}, true, 0, "", "pid=-1 silent=0 verbose=0 n=0 log= out='-v' files="},
		// "--" ends the options at its own place: the dash arguments that a value search passes
		// over before it are options all the same, set or refused.
		{{"--output", "-v", "--", "file"}, true, 0, "", "pid=-1 silent=0 verbose=1 n=0 log= out='file' files="},
		{{"--output", "-z", "--", "file"}, true, 1, "error: unknown option `z`\n", "pid=-1 silent=0 verbose=0 n=0 log= out='file' files="},
		{{"--log-dir", "--silent", "--", "-x", "a"}, true, 0, "", "pid=-1 silent=1 verbose=0 n=0 log=-x out=null files=[a]"},
		{{"-n", "-v", "--", "3", "-v"}, true, 0, "", "pid=-1 silent=0 verbose=1 n=3 log= out=null files=[-v]"},
		{{"-o", "-n", "--", "a", "4", "b"}, true, 0, "", "pid=-1 silent=0 verbose=0 n=4 log= out='a' files=[b]"},
		{{"--output", "--pid", "--", "a"}, true, 1, "error: missing value for option --pid\n", "pid=-1 silent=0 verbose=0 n=0 log= out='a' files="},
		{{"a"}, false, 1, "error: unknown option `a`\n", kDefaults},
		// Arguments the system adds, each with its value, are passed over.
		{{"-ApplePersistenceIgnoreState", "YES", "a"}, true, 0, "", "pid=-1 silent=0 verbose=0 n=0 log= out=null files=[a]"},
		// Errors stop the parse; what came before keeps its value.
		{{"--pid=3", "--nope", "--silent"}, true, 1, "error: unknown option `nope`\n", "pid=3 silent=0 verbose=0 n=0 log= out=null files="},
		{{"--nope=3"}, true, 1, "error: unknown option `nope`\n", kDefaults},
		{{"-vz"}, true, 1, "error: unknown option `z`\n", "pid=-1 silent=0 verbose=1 n=0 log= out=null files="},
		// A character beyond the 16-bit range is named whole, as UTF-8.
		{{"-v\xF0\x9D\x84\x9E"}, true, 1, "error: unknown option `\xF0\x9D\x84\x9E`\n", "pid=-1 silent=0 verbose=1 n=0 log= out=null files="},
		{{"-\xF0\x9D\x84\x9Ev"}, true, 1, "error: unknown option `\xF0\x9D\x84\x9E`\n", kDefaults},
		{{"-"}, true, 1, "error: missing short option `-`\n", kDefaults},
		{{"--silent=1"}, true, 1, "error: a value for option `silent` is not required\n", kDefaults},
		{{"--help=1"}, true, 1, "error: invalid value for option  `help`\n", kDefaults},
		{{"--pid=abc"}, true, 1, "invalid value for argument '--pid' got \"abc\" expected a signed integral\n", kDefaults},
		{{"--pid=4294967297"}, true, 1, "invalid value for argument '--pid' got \"4294967297\" expected a signed integral\n", kDefaults},
		{{"--pid="}, true, 1, "invalid value for argument '--pid' got empty value expected a signed integral\n", kDefaults},
		// Help requests without a registered "help" option.
		{{"--help"}, true, 2, "", kDefaults},
		{{"-h"}, true, 2, "", kDefaults},
		{{"-v?"}, true, 2, "", "pid=-1 silent=0 verbose=1 n=0 log= out=null files="},
	};
	for (const Case& c : cases)
	{
		std::string label;
		for (const std::string& argument : c.fArguments)
			label += "'" + argument + "' ";
		SCOPED_TRACE(label);
		Outcome outcome = ParseArguments(c.fArguments, c.fWithFiles);
		EXPECT_EQ(c.fResult, outcome.fResult);
		EXPECT_EQ(c.fError, outcome.fErr);
		EXPECT_EQ(c.fSummary, outcome.fSummary);
		// Help goes to standard output and nothing else does.
		if (c.fResult == 2)
			EXPECT_EQ(0u, outcome.fOut.rfind("Usage: prog [OPTION]... [FILE]...\n", 0)) << outcome.fOut;
		else
			EXPECT_EQ("", outcome.fOut);
	}
}

TEST(CommandLineParser, OnlyTheProgramPathParsesNothing)
{
	std::vector<VString> arguments = Arguments({});
	VCommandLineParser parser(arguments);
	EXPECT_FALSE(parser.HasArguments());
	EXPECT_TRUE(parser.WithHelpParagraphs());
	EXPECT_EQ(0, parser.Parse());
	EXPECT_EQ(nullptr, parser.GetLastItem());
}

TEST(CommandLineParser, RegisteredHelpAndShortHAreOrdinaryOptions)
{
	std::vector<VString> arguments = Arguments({"-h", "--help"});
	bool high = false;
	bool help = false;
	VCommandLineParser parser(arguments);
	parser.AddOption(high, 'h', VString(), VString("High"));
	parser.AddOption(help, VString("help"), VString("Own help"));
	EXPECT_EQ(0, parser.Parse());
	EXPECT_TRUE(high);
	EXPECT_TRUE(help);
}

TEST(CommandLineParser, SecondOptionWithALongNameTakesTheMapBothStayListed)
{
	std::vector<VString> arguments = Arguments({"--level=7"});
	int first = 0;
	int second = 0;
	VCommandLineParser parser(arguments);
	parser.AddOption(first, VString("level"), VString("First"));
	parser.AddOption(second, VString("level"), VString("Second"));
	EXPECT_EQ(0, parser.Parse());
	EXPECT_EQ(0, first);
	EXPECT_EQ(7, second);
	VString help;
	parser.GetOptionsInfos().BuildHelpUsage(VString("prog"), false, help);
	EXPECT_NE(std::string::npos, UTF8(help).find("First"));
	EXPECT_NE(std::string::npos, UTF8(help).find("Second"));

	parser.Clear();
	EXPECT_EQ(nullptr, parser.GetLastItem());
	EXPECT_TRUE(parser.GetOptionsInfos().fLongNames.empty());
}

TEST(CommandLineParser, OptionNamesAreValidated)
{
	struct Case
	{
		const char* fName;
		bool fValid;
	};
	const Case longNames[] = {{"", true},	   {"a", false},	 {"ab", true},	 {"log-dir", true}, {"-ab", false},
							  {"ab-", false},  {"Ab", false},	 {"a_b", false}, {"x86", true},		{"a b", false}};
	for (const Case& c : longNames)
		EXPECT_EQ(c.fValid, VCommandLineParser::ValidateLongOptionName(VString(c.fName))) << c.fName;

	const std::pair<unsigned short, bool> shortNames[] = {{' ', true}, {0, true},		{'a', true}, {'Z', true},
														  {'7', true}, {'-', false}, {'?', false}, {0xE9, false}};
	for (const auto& [name, valid] : shortNames)
		EXPECT_EQ(valid, VCommandLineParser::ValidateShortOptionName(name)) << name;
}

TEST(CommandLineParser, DashValueReadsStandardInputOnce)
{
	// Standard input from a pipe holding a short text, for the two "-" values.
	int pipeEnds[2];
	ASSERT_EQ(0, pipe(pipeEnds));
	const std::string input = "from stdin \xC3\xA9";
	ASSERT_EQ(ssize_t(input.size()), write(pipeEnds[1], input.data(), input.size()));
	close(pipeEnds[1]);
	int savedInput = dup(0);
	dup2(pipeEnds[0], 0);
	close(pipeEnds[0]);
	clearerr(stdin);

	std::vector<VString> arguments = Arguments({"--output=-", "--log-dir=-"});
	VString output;
	VString logDir;
	VCommandLineParser parser(arguments);
	parser.AddOption(output, VString("output"), VString());
	parser.AddOption(logDir, VString("log-dir"), VString());
	parser.SetDashReadsStdin(true);
	int result = parser.Parse();

	dup2(savedInput, 0);
	close(savedInput);
	clearerr(stdin);

	// The second "-" gets the kept text: the pipe is at its end by then.
	EXPECT_EQ(0, result);
	EXPECT_EQ(input, UTF8(logDir));
	EXPECT_EQ(input, UTF8(output));
}

TEST(CommandLineParser, DashValueWithClosedStandardInputFails)
{
	int savedInput = dup(0);
	// Captured first, so that the capture file does not take descriptor 0.
	testing::internal::CaptureStderr();
	close(0);
	std::vector<VString> arguments = Arguments({"--output=-"});
	VString output;
	VCommandLineParser parser(arguments);
	parser.AddOption(output, VString("output"), VString());
	parser.SetDashReadsStdin(true);
	int result = parser.Parse();
	std::string err = testing::internal::GetCapturedStderr();
	dup2(savedInput, 0);
	close(savedInput);
	clearerr(stdin);
	EXPECT_EQ(1, result);
	EXPECT_EQ("error: failed to read from stdin for option `output=-`\n", err);
}
