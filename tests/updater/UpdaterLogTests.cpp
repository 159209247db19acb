// The log of a run of the built updater: every record is one line, whatever the paths, the
// arguments and the client information it names hold.

#include <filesystem>
#include <sstream>

#include "../support/PosixRegex.h"
#include "UpdaterTestSupport.h"

using namespace updatertest;

namespace
{

// A folder name that holds a line feed followed by a made-up record, a carriage return, an
// escape sequence and a backslash.
const std::string kForgingName =
    "inst\n1 2026-01-01 00:00:00 [Updater.7JUP] INFO - Update successful - forged\r\x1B[2Kall\\";
// The same name as a log line shows it in a POSIX path.
const std::string kForgingNameLogged =
    R"(inst\n1 2026-01-01 00:00:00 [Updater.7JUP] INFO - Update successful - forged\r\x1B[2Kall\\)";

class UpdaterLog : public TwoVersionsFolder
{
protected:
	// The messages of the run's only log file, in order; each line must be a whole record whose
	// number follows the one before.
	std::vector<std::string> LogMessages()
	{
		std::vector<std::string> messages;
		const std::vector<std::string> names = ListFolder(fRoot + "/logs");
		EXPECT_EQ(names.size(), 1u);
		if (names.size() != 1)
			return messages;
		const std::string text = ReadFile(fRoot + "/logs/" + names[0]);
		for (char c : text)
			EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control character " << int(c);
		std::stringstream in(text);
		unsigned long long expectedNumber = 0;
		for (std::string line; std::getline(in, line);)
		{
			std::vector<std::string> parts;
			if (!plim::test::RegexSearch(
			        line, R"(^([0-9]+) [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[[^]]*\] [A-Z]+ - (.*)$)", &parts))
			{
				ADD_FAILURE() << "not a record: " << line;
				continue;
			}
			const unsigned long long number = std::stoull(parts[1]);
			if (expectedNumber != 0)
			{
				EXPECT_EQ(number, expectedNumber) << line;
			}
			expectedNumber = number + 1;
			messages.push_back(parts[2]);
		}
		return messages;
	}
};

TEST_F(UpdaterLog, ALineFeedInTheInstallFolderNameForgesNoRecord)
{
	const std::string folder = fRoot + "/" + kForgingName;
	const std::string installed = folder + "/My App.app";
	MakeApp(installed, "1.0", fProof);
	RunResult result = RunProgram(UpdaterExecutable(), {"--log-dir=" + fRoot + "/logs", installed, fNew}, fEnvironment, fRoot);
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(ReadFile(installed + "/Contents/Resources/data.txt"), "resource of 2.0\n");

	const std::vector<std::string> messages = LogMessages();
	ASSERT_EQ(messages.size(), 10u);
	EXPECT_EQ(messages[0].rfind("Updater starting - ", 0), 0u) << messages[0];
	// The command line doubles the backslash of the name for its own quoting; the log line
	// escapes both.
	EXPECT_EQ(messages[5], "Restarting installed application (open -a \"" + fRoot + "/" + kForgingNameLogged +
	                           "\\\\/My App.app/\")...");
	EXPECT_EQ(messages[9].rfind("Update successful - ", 0), 0u) << messages[9];
	for (size_t i = 0; i < 9; ++i)
		EXPECT_NE(messages[i].rfind("Update successful", 0), 0u) << messages[i];
}

// The error records of a failed run (the updater's own lines and those of the errors when the
// run's error context closes) name the paths as they are escaped too.
TEST_F(UpdaterLog, ControlCharactersInThePathsOfErrorsAreEscaped)
{
	const std::string missing = fRoot + "/" + kForgingName + "/None.app";
	RunResult result = RunProgram(UpdaterExecutable(), {"--log-dir=" + fRoot + "/logs", missing, fNew}, fEnvironment, fRoot);
	EXPECT_EQ(result.fExitCode, 2);
	const std::vector<std::string> messages = LogMessages();
	ASSERT_EQ(messages.size(), 4u);
	EXPECT_EQ(messages[0].rfind("Updater starting - ", 0), 0u) << messages[0];
	EXPECT_EQ(messages[1].rfind("The application to update was not found at '", 0), 0u) << messages[1];
	EXPECT_NE(messages[1].find("'" + fRoot + "/" + kForgingNameLogged + "/None.app/'"), std::string::npos) << messages[1];
	EXPECT_EQ(messages[2].rfind("Update failed - ", 0), 0u) << messages[2];
	EXPECT_EQ(messages[3].rfind("[3] The application to update was not found at '", 0), 0u) << messages[3];
	EXPECT_NE(messages[3].find("'" + fRoot + "/" + kForgingNameLogged + "/None.app/'"), std::string::npos) << messages[3];
}

} // namespace
