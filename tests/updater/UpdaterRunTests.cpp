// The built updater run as a child process: its command line, whole updates, the caller's
// report, the wait for the caller, the failures that must leave a runnable application.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "UpdaterTestSupport.h"

using namespace updatertest;

namespace
{

// One run of the updater and what it must give back. Both streams are compared whole, so the
// newlines at the end of a message belong to the expected text.
struct CommandLineCase
{
	std::vector<std::string> fArguments;
	int fExitCode;
	std::string fStdout;
	std::string fStderr;
};

// Each case here ends while the command line is read, with 1 for a refusal and 0 for `--version`.
// A failed update ends with 2 in the tests below, so a caller can tell the two apart.
TEST(UpdaterCommandLine, MessagesAndExitCodes)
{
	// With nothing given, the up-to-date option is named first. When options and paths are mixed,
	// the outdated one comes first, so that case spells out its own text instead of using this
	// one.
	const std::string missingBoth = "mismatched value for option --uptodate-app\n\nmismatched value for option --outdated-app\n\n";
	const CommandLineCase cases[] = {
	    {{}, 1, "", missingBoth},
	    {{"--version"}, 0, "1.0.0\n", ""},
	    {{"--version", "--bogus"}, 1, "", "error: unknown option `bogus`\n"},
	    {{"/a", "/b", "/c"}, 1, "", "two many arguments from the command line\n"},
	    {{"/a"}, 1, "", "not enough arguments from the command line (required <dest> <src>)\n\n"},
	    {{"--outdated-app=/x", "--uptodate-app=/y", "/a", "/b"}, 1, "",
	     "mismatched value for option --outdated-app\n\nmismatched value for option --uptodate-app\n\n"},
	    {{"--uptodate-app=/y", "/a", "/b"}, 1, "", "mismatched value for option --uptodate-app\n\n"},
	    {{"--outdated-app=/x"}, 1, "", "mismatched value for option --uptodate-app\n\n"},
	    {{"--uptodate-app=/y"}, 1, "", "mismatched value for option --outdated-app\n\n"},
	    // "--pid -1" takes the value past "-1": the first path is not a number.
	    {{"--pid", "-1", "/a", "/b"}, 1, "", "invalid value for argument '--pid' got \"/a\" expected a signed integral\n"},
	};
	for (const CommandLineCase& c : cases)
	{
		RunResult result = RunProgram(UpdaterExecutable(), c.fArguments);
		// The cases have no names, so the joined arguments tell them apart in a failure. The label
		// of the first case is empty.
		std::string label;
		for (const std::string& a : c.fArguments)
			label += a + " ";
		EXPECT_EQ(result.fExitCode, c.fExitCode) << label;
		EXPECT_EQ(result.fStdout, c.fStdout) << label;
		EXPECT_EQ(result.fStderr, c.fStderr) << label;
	}
}

TEST(UpdaterCommandLine, HelpListsTheOptionsWithoutTabs)
{
	RunResult result = RunProgram(UpdaterExecutable(), {"--help"});
	EXPECT_EQ(result.fExitCode, 0);
	EXPECT_NE(result.fStdout.find("newer versions tored <path of update>"), std::string::npos);
	EXPECT_EQ(result.fStdout.find('\t'), std::string::npos);
	for (const char* option : {"--pid=VALUE", "--silent", "--install-path=VALUE", "--restart-params=VALUE",
	                           "--caller-log=VALUE", "--log-dir=VALUE", "--client-info=VALUE", "--outdated-app=VALUE",
	                           "--uptodate-app=VALUE", "--restart-headless", "--version", "-h, --help"})
		EXPECT_NE(result.fStdout.find(option), std::string::npos) << option;
	// The loop above has already reported an option that is missing, which matters because npos is
	// the largest value and would pass as the right-hand side of these comparisons. "Help:" is not
	// in that loop: if it were absent, the last comparison would fail, since npos is less than
	// nothing.
	EXPECT_LT(result.fStdout.find("--pid"), result.fStdout.find("--uptodate-app"));
	EXPECT_LT(result.fStdout.find("--restart-headless"), result.fStdout.find("Help:"));
	EXPECT_LT(result.fStdout.find("Help:"), result.fStdout.find("--version"));
}

// Runs against the two bundles of the base folder: version 1.0 installed at fOld and 2.0 waiting
// at fNew. The tests tell which one is in place by data.txt, or by the proof file that an
// application writes when it starts.
class UpdaterRun : public TwoVersionsFolder
{
protected:

	// Passes the arguments on as they are. A test that reads the log must give `--log-dir` itself,
	// and one that expects a report on standard output must give `--caller-log`.
	RunResult Update(std::vector<std::string> inArguments)
	{
		return RunProgram(UpdaterExecutable(), inArguments, fEnvironment, fRoot);
	}

	// The installed application still starts and proves which version it is.
	std::string RunInstalled()
	{
		// A proof left by an earlier restart would be taken for this start's, so it goes first.
		std::filesystem::remove(fProof);
		RunResult opened = RunProgram(UpdaterBundle() + "/Contents/MacOS/open", {"-a", fOld});
		EXPECT_EQ(opened.fExitCode, 0) << opened.fStderr;
		return WaitForFile(fProof, 5000) ? ReadFile(fProof) : std::string("<no proof>");
	}
};

TEST_F(UpdaterRun, SuccessfulUpdateRestartsTheNewVersionAndTrashesTheBackup)
{
	// A restart-parameters path with a space, a double quote, a backslash and an apostrophe.
	const std::string params = fRoot + "/my \"link\\ it's.7Jlink";
	WriteFile(params, "x");
	RunResult result = Update({"--caller-log=x", "--restart-params=" + params, "--restart-headless", fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	// The number is not the process waited for: WaitsForTheCallerToQuit passes a real `--pid` and
	// gets the same line.
	EXPECT_EQ(result.fStdout, "waitquit,-1\n");
	ASSERT_TRUE(WaitForFile(fProof, 5000));
	// The proof is the version followed by the arguments received, separated by '|'. The path must
	// arrive as one argument with its quotes and backslash intact, and `--headless` comes after
	// it.
	EXPECT_EQ(ReadFile(fProof), "2.0|" + params + "|--headless");
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	EXPECT_TRUE(Exists(fNew + "/Contents/Info.plist")) << "the up-to-date bundle is copied, not moved";
	EXPECT_FALSE(Exists(fRoot + "/My App_old0001.app"));
	// The whole list is compared, so the Trash must hold the backup under its own name and nothing
	// else.
	EXPECT_EQ(ListFolder(fRoot + "/xdg/Trash/files"), std::vector<std::string>{"My App_old0001.app"});
	// A freedesktop.org Trash keeps a record for each item in its info folder, named as the item
	// with ".trashinfo" added. Without it a file manager could not put the backup back.
	const std::string info = ReadFile(fRoot + "/xdg/Trash/info/My App_old0001.app.trashinfo");
	EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
	EXPECT_NE(info.find("DeletionDate="), std::string::npos);
	EXPECT_EQ(ReadFile(fRoot + "/xdg/Trash/files/My App_old0001.app/Contents/Resources/data.txt"), "resource of 1.0\n");
}

// The lines of the run's log file (its only file), without their number and time stamp.
std::vector<std::string> LogLines(const std::string& inFolder)
{
	// An unexpected number of files is reported but does not stop the test here. With no file the
	// result is empty, and the callers' ASSERT on the line count stops them before they index into
	// it.
	std::vector<std::string> names = ListFolder(inFolder);
	EXPECT_EQ(names.size(), 1u);
	std::vector<std::string> lines;
	if (names.empty())
		return lines;
	// The length is tested first because size() - 10 is unsigned and would wrap round for a
	// shorter name, making substr throw.
	EXPECT_TRUE(names[0].size() > 10 && names[0].substr(names[0].size() - 10) == "_log_1.txt") << names[0];
	std::stringstream in(ReadFile(inFolder + "/" + names[0]));
	for (std::string line; std::getline(in, line);)
	{
		// Cuts after the first "] ", the end of the bracketed source: "1 2026-01-01 00:00:00
		// [Updater.7JUP] INFO - Done" becomes "INFO - Done". A line without it is kept whole, so
		// it shows up in the failed comparison.
		size_t dash = line.find("] ");
		lines.push_back(dash == std::string::npos ? line : line.substr(dash + 2));
	}
	return lines;
}

TEST_F(UpdaterRun, LogHoldsEveryStepInOrder)
{
	RunResult result = Update({"--log-dir=" + fRoot + "/logs", fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	std::vector<std::string> lines = LogLines(fRoot + "/logs");
	ASSERT_EQ(lines.size(), 10u);
	EXPECT_EQ(lines[0].rfind("INFO - Updater starting - ", 0), 0u);
	EXPECT_EQ(lines[1], "INFO - Waiting for external process to quit");
	EXPECT_EQ(lines[2], "INFO - Skipping process wait (negative pid)");
	EXPECT_EQ(lines[3], "INFO - Proceeding with up-to-date application install...");
	EXPECT_EQ(lines[4], "INFO - Proceeding with up-to-date application restart...");
	EXPECT_EQ(lines[5], "INFO - Restarting installed application (open -a \"" + fOld + "/\")...");
	// The path was given without a final '/', but the updater names a bundle as a folder, with
	// one.
	EXPECT_EQ(lines[6], "INFO - Updated application restarted, returned 0");
	EXPECT_EQ(lines[7], "INFO - Up-to-date application restarted");
	// The backup goes to the Trash only after the restart.
	// RestartFailureKeepsTheNewBundleAndTheBackup relies on this order: when the restart fails,
	// the old version is still beside the new one.
	EXPECT_EQ(lines[8], "INFO - The backup " + fRoot + "/My App_old0001.app/ was moved to the Trash: " + fRoot +
	                        "/xdg/Trash/files/My App_old0001.app/");
	EXPECT_EQ(lines[9].rfind("INFO - Update successful - ", 0), 0u);
}

TEST_F(UpdaterRun, FailedRunLogsItsErrorsAndShowsTheAlertHeadless)
{
	// Both bundles are missing, so one run has two errors and the order in which they are logged
	// can be checked.
	RunResult result = Update({"--log-dir=" + fRoot + "/logs", fRoot + "/none.app", fRoot + "/none2.app"});
	EXPECT_EQ(result.fExitCode, 2);
	std::vector<std::string> lines = LogLines(fRoot + "/logs");
	ASSERT_EQ(lines.size(), 6u);
	// The updater's own lines, newest error first; the texts come from the updater bundle's
	// resources.
	EXPECT_EQ(lines[0].rfind("INFO - Updater starting - ", 0), 0u) << lines[0];
	EXPECT_EQ(lines[1].rfind("ERROR - The up-to-date application was not found at '", 0), 0u) << lines[1];
	EXPECT_EQ(lines[2].rfind("ERROR - The application to update was not found at '", 0), 0u) << lines[2];
	EXPECT_EQ(lines[3].rfind("INFO - Update failed - ", 0), 0u) << lines[3];
	// Then each error once more, as an error record with its number, when the run's error
	// context closes.
	EXPECT_EQ(lines[4].rfind("ERROR - [3] The application to update was not found at '", 0), 0u) << lines[4];
	// These closing records come in the reverse order of the updater's own lines above: the
	// application to update first, then the up-to-date one.
	EXPECT_EQ(lines[5].rfind("ERROR - [2] The up-to-date application was not found at '", 0), 0u) << lines[5];
	// Without a display the alert goes to standard error, with the log sentence.
	EXPECT_NE(result.fStderr.find("More information is available in the log file '" + fRoot + "/logs/"), std::string::npos)
	    << result.fStderr;

	// `--silent` drops the alert but not the exit code. It does not cover a log that cannot be
	// started, as LogFolderThatCannotBeMadeStopsTheUpdateAndAlertsEvenWhenSilent shows.
	RunResult silent = Update({"--silent", "--log-dir=" + fRoot + "/logs2", fRoot + "/none.app", fNew});
	EXPECT_EQ(silent.fExitCode, 2);
	EXPECT_EQ(silent.fStderr, "");
}

TEST_F(UpdaterRun, AlertAnsweredYesOpensTheLogFileThroughOurOpen)
{
	// A display whose dialog program answers at once: zenity's exit 1 is its cancel button,
	// which holds "Yes" (the default is "No"). The desktop opener records what it is given; an
	// `open` on PATH or in the current folder must never run.
	const std::string bin = fRoot + "/bin";
	std::filesystem::create_directories(bin);
	// The script writes to a temporary name and then renames it, so "opened" appears only when
	// complete and the wait below cannot read half a path.
	WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + fRoot + "/opened.tmp'; mv '" + fRoot +
	                                 "/opened.tmp' '" + fRoot + "/opened'\n", 0755);
	// Decoys in both places where a search by bare name could find an `open`. Either leaves a mark
	// that is checked once at the end and not removed between cases, so it covers them all.
	WriteFile(bin + "/open", "#!/bin/sh\ntouch '" + fRoot + "/wrong-open'\n", 0755);
	WriteFile(fRoot + "/open", "#!/bin/sh\ntouch '" + fRoot + "/wrong-open'\n", 0755);
	struct AnswerCase
	{
		int fZenityExit;
		bool fWithLog;
		bool fOpens;
	};
	// The log opens only when the answer is "Yes" and there is a log: exit 1 with a log opens it,
	// exit 0 is "No", and exit 1 without `--log-dir` has no file to open.
	for (const AnswerCase& c : {AnswerCase{1, true, true}, AnswerCase{0, true, false}, AnswerCase{1, false, false}})
	{
		// What an earlier case opened or logged must not count for this one; LogFolder checks
		// below also expect a single file.
		std::filesystem::remove(fRoot + "/opened");
		std::filesystem::remove_all(fRoot + "/logs");
		WriteFile(bin + "/zenity", "#!/bin/sh\nexit " + std::to_string(c.fZenityExit) + "\n", 0755);
		// Built afresh instead of from fEnvironment, because this run must take the dialog path:
		// PLIM_NO_DIALOGS is empty and a display is named. The display need not exist, as the
		// zenity script only exits.
		std::vector<std::string> environment = {"XDG_DATA_HOME=" + fRoot + "/xdg", "PLIM_NO_DIALOGS=", "DISPLAY=:77",
		                                        "PATH=" + bin + ":/usr/bin:/bin"};
		std::vector<std::string> arguments = {fRoot + "/none.app", fNew};
		if (c.fWithLog)
			arguments.insert(arguments.begin(), "--log-dir=" + fRoot + "/logs");
		RunResult result = RunProgram(UpdaterExecutable(), arguments, environment, fRoot);
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
		if (c.fOpens)
		{
			ASSERT_TRUE(WaitForFile(fRoot + "/opened", 5000));
			std::vector<std::string> names = ListFolder(fRoot + "/logs");
			ASSERT_EQ(names.size(), 1u);
			EXPECT_EQ(ReadFile(fRoot + "/opened"), fRoot + "/logs/" + names[0]);
			EXPECT_EQ(names[0].substr(names[0].size() - 10), "_log_1.txt");
		}
		else
		{
			::usleep(300 * 1000);
			// The opener may still be running when the updater has ended, so a missing file proves
			// something only after the pause above.
			EXPECT_FALSE(Exists(fRoot + "/opened")) << c.fZenityExit << c.fWithLog;
		}
	}
	EXPECT_FALSE(Exists(fRoot + "/wrong-open"));
}

TEST_F(UpdaterRun, ErrorTextsComeFromTheBundleLocalisationTheUserPrefers)
{
	// A copy of the updater bundle with a French localisation besides the English one.
	const std::string bundle = fRoot + "/Localized.app";
	std::filesystem::create_directories(bundle + "/Contents/MacOS");
	std::filesystem::copy_file(UpdaterExecutable(), bundle + "/Contents/MacOS/Updater");
	std::filesystem::copy_file(UpdaterBundle() + "/Contents/Info.plist", bundle + "/Contents/Info.plist");
	std::filesystem::copy(UpdaterBundle() + "/Contents/Resources", bundle + "/Contents/Resources",
	                      std::filesystem::copy_options::recursive);
	std::filesystem::create_directories(bundle + "/Contents/Resources/fr.lproj");
	// Only the text of error 3 is translated, which is the one a missing application to update
	// gives.
	WriteFile(bundle + "/Contents/Resources/fr.lproj/Localizable.strings",
	          "\"ERR_UP7J_3\" = \"Application introuvable : '{path}'.\";\n");
	// "fr" has a folder of its own in the bundle. "de" has none and "C" names no language, so both
	// must fall back to English.
	const struct
	{
		const char* fLanguage;
		const char* fText;
	} cases[] = {{"fr", "ERROR - Application introuvable : '"},
	             {"de", "ERROR - The application to update was not found at '"},
	             {"C", "ERROR - The application to update was not found at '"}};
	for (const auto& c : cases)
	{
		std::filesystem::remove_all(fRoot + "/logs");
		std::vector<std::string> environment = fEnvironment;
		// All four variables get the same value, since any one of them left over with another
		// language could decide the choice.
		for (const char* name : {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG="})
			environment.push_back(std::string(name) + c.fLanguage);
		RunResult result = RunProgram(bundle + "/Contents/MacOS/Updater",
		                              {"--silent", "--log-dir=" + fRoot + "/logs", fRoot + "/none.app", fNew}, environment, fRoot);
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
		std::vector<std::string> lines = LogLines(fRoot + "/logs");
		ASSERT_GE(lines.size(), 2u) << c.fLanguage;
		EXPECT_EQ(lines[1].rfind(c.fText, 0), 0u) << c.fLanguage << ": " << lines[1];
	}
}

TEST_F(UpdaterRun, OpenStartsBundlesAndDocumentsOrSaysWhyNot)
{
	// The desktop opener records what it is given.
	const std::string bin = fRoot + "/bin";
	std::filesystem::create_directories(bin);
	WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + fRoot + "/opened.tmp'; mv '" + fRoot +
	                                 "/opened.tmp' '" + fRoot + "/opened'\n", 0755);
	WriteFile(fRoot + "/-doc.txt", "x");
	const std::vector<std::string> environment = {"PATH=" + bin + ":/usr/bin:/bin"};
	const std::string open = UpdaterBundle() + "/Contents/MacOS/open";
	// The exit codes tell the reasons apart: 1 for arguments that make no sense, 2 for a target
	// that is missing, and 3, checked after the loop, for an opener that cannot be started.
	const struct
	{
		std::vector<std::string> fArguments;
		int fExitCode;
		std::string fOpened;
	} cases[] = {
	    {{}, 1, ""},
	    {{"-a"}, 1, ""},
	    {{"-a", fOld, "extra"}, 1, ""},
	    {{fRoot + "/missing.txt"}, 2, ""},
	    {{"-a", fRoot + "/missing.app"}, 2, ""},
	    {{fRoot + "/-doc.txt"}, 0, fRoot + "/-doc.txt"},
	    // A relative name that looks like an option reaches the opener as a path.
	    {{"-doc.txt"}, 0, "./-doc.txt"},
	};
	for (const auto& c : cases)
	{
		std::filesystem::remove(fRoot + "/opened");
		RunResult result = RunProgram(open, c.fArguments, environment, fRoot);
		std::string label;
		for (const std::string& a : c.fArguments)
			label += a + " ";
		EXPECT_EQ(result.fExitCode, c.fExitCode) << label << result.fStderr;
		// Cases with an empty fOpened are judged by the exit code alone.
		if (!c.fOpened.empty())
		{
			ASSERT_TRUE(WaitForFile(fRoot + "/opened", 5000)) << label;
			EXPECT_EQ(ReadFile(fRoot + "/opened"), c.fOpened);
		}
	}
	// No opener on PATH: it cannot be started.
	EXPECT_EQ(RunProgram(open, {fRoot + "/-doc.txt"}, {"PATH=" + fRoot + "/none"}, fRoot).fExitCode, 3);
	EXPECT_EQ(RunInstalled(), "1.0");
}

TEST_F(UpdaterRun, LogFolderThatCannotBeMadeStopsTheUpdateAndAlertsEvenWhenSilent)
{
	// A folder cannot be made below a regular file, not even by root, so this failure does not
	// depend on who runs the tests.
	WriteFile(fRoot + "/file", "x");
	RunResult result = Update({"--silent", "--log-dir=" + fRoot + "/file/logs", fOld, fNew});
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_FALSE(result.fStderr.empty());
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 1.0\n");
	EXPECT_FALSE(Exists(fProof));
}

TEST_F(UpdaterRun, HeadlessWithoutParamsAndNoReportWithEmptyCallerLog)
{
	// An empty `--caller-log=` counts as no report. The pid is joined with '=' because "-1" as a
	// separate argument is not taken as its value, as the command line cases show.
	RunResult result = Update({"--caller-log=", "--restart-headless", "--pid=-1", fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(result.fStdout, "");
	ASSERT_TRUE(WaitForFile(fProof, 5000));
	// Without restart parameters the application gets `--headless` alone, with no empty argument
	// before it.
	EXPECT_EQ(ReadFile(fProof), "2.0|--headless");
}

TEST_F(UpdaterRun, BackupTakesTheFirstFreeNumber)
{
	// Takes the first backup name. It gets a proof path of its own, so that it could not be
	// mistaken for the installed application if it were started.
	MakeApp(fRoot + "/My App_old0001.app", "0.9", fRoot + "/unused");
	RunResult result = Update({fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_TRUE(Exists(fRoot + "/My App_old0001.app/Contents/Info.plist"));
	// Number 0001 was taken, so the backup became 0002; the bundle that held 0001 stayed where it
	// was.
	EXPECT_EQ(ListFolder(fRoot + "/xdg/Trash/files"), std::vector<std::string>{"My App_old0002.app"});
}

TEST_F(UpdaterRun, MissingBundlesChangeNothing)
{
	// Each pair has one bundle that exists and one that does not, so neither check can hide behind
	// the other.
	for (const auto& [outdated, upToDate] : {std::pair{fRoot + "/none.app", fNew}, std::pair{fOld, fRoot + "/none.app"}})
	{
		RunResult result = Update({"--caller-log=x", outdated, upToDate});
		EXPECT_EQ(result.fExitCode, 2);
		EXPECT_EQ(result.fStdout, "") << "the caller is not told to quit";
	}
	EXPECT_EQ(RunInstalled(), "1.0");
	// No Trash folder was made, so the run did not get as far as disposing of a backup.
	EXPECT_FALSE(Exists(fRoot + "/xdg"));
}

TEST_F(UpdaterRun, NestedBundlesAreRefusedBothWays)
{
	const std::string inside = fOld + "/Contents/Inner.app";
	MakeApp(inside, "3.0", fProof);
	EXPECT_EQ(Update({fOld, inside}).fExitCode, 2);
	EXPECT_EQ(Update({inside, fOld}).fExitCode, 2);
	// The same bundle on both sides, spelled differently: a plain comparison of the two strings
	// would let it through.
	EXPECT_EQ(Update({fOld, fOld + "/"}).fExitCode, 2);
	// No backup and no half-made copy is left. The listing comes before RunInstalled, whose
	// application writes a proof file.
	EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"My App.app", "new"}));
	EXPECT_EQ(RunInstalled(), "1.0");
}

TEST_F(UpdaterRun, CopyFailureRestoresTheOldApplication)
{
	// The installed bundle lives on a 64 KiB volume that the new bundle does not fit on.
	const std::string volume = fRoot + "/small";
	std::filesystem::create_directories(volume);
	// The user is tested first, so a plain user does not attempt the mount. From here on the test
	// uses only EXPECT checks, because an ASSERT would return before the volume is unmounted at
	// the end.
	if (::getuid() != 0 || RunProgram("/bin/mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", volume}).fExitCode != 0)
		GTEST_SKIP() << "needs root to mount a small volume";
	const std::string installed = volume + "/My App.app";
	MakeApp(installed, "1.0", fProof);
	// At 256 KiB this one file is four times the size of the volume, so the copy must run out of
	// room.
	WriteFile(fNew + "/Contents/Resources/big.bin", std::string(256 * 1024, 'x'));
	RunResult result = Update({installed, fNew});
	EXPECT_EQ(result.fExitCode, 2);
	// Neither a partial copy nor a backup remains on the volume, only the application under its
	// own name.
	EXPECT_EQ(ListFolder(volume), std::vector<std::string>{"My App.app"});
	EXPECT_EQ(ReadFile(installed + "/Contents/Resources/data.txt"), "resource of 1.0\n");
	// RunInstalled opens fOld, but the bundle under test is on the volume, so it is opened here
	// directly.
	RunResult opened = RunProgram(UpdaterBundle() + "/Contents/MacOS/open", {"-a", installed});
	EXPECT_EQ(opened.fExitCode, 0) << opened.fStderr;
	EXPECT_TRUE(WaitForFile(fProof, 5000));
	EXPECT_EQ(ReadFile(fProof), "1.0");
	RunProgram("/bin/umount", {volume});
}

TEST_F(UpdaterRun, RestartFailureKeepsTheNewBundleAndTheBackup)
{
	// A copy of the updater without the `open` beside it; an `open` in the current folder and on
	// PATH is never used.
	const std::string copy = fRoot + "/Copy.app/Contents/MacOS";
	std::filesystem::create_directories(copy);
	std::filesystem::copy_file(UpdaterExecutable(), copy + "/Updater");
	std::filesystem::copy_file(UpdaterBundle() + "/Contents/Info.plist", fRoot + "/Copy.app/Contents/Info.plist");
	WriteFile(fRoot + "/open", "#!/bin/sh\ntouch '" + fRoot + "/wrong-open'\n", 0755);
	std::vector<std::string> environment = fEnvironment;
	environment.push_back("PATH=" + fRoot + ":/usr/bin:/bin");
	RunResult result = RunProgram(copy + "/Updater", {fOld, fNew}, environment, fRoot);
	// An `open` that cannot be started at all fails the run. One that starts and reports an error
	// does not: see ARestartThatOpenRefusesIsLoggedWithWhatOpenSaid in UpdaterMessageTests.cpp.
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_FALSE(Exists(fRoot + "/wrong-open"));
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	// The backup was not sent to the Trash, so the old version can still be put back by hand.
	EXPECT_EQ(ReadFile(fRoot + "/My App_old0001.app/Contents/Resources/data.txt"), "resource of 1.0\n");
	EXPECT_EQ(RunInstalled(), "2.0");
}

TEST_F(UpdaterRun, TrashFailureAfterTheRestartFailsTheRun)
{
	// The installed bundle on its own volume whose Trash folder name is taken by a file, and a
	// home Trash under a data folder that is a file: no Trash takes the backup. It is deleted
	// instead, the new application runs, and the run still ends as failed.
	std::string installed;
	std::vector<std::string> environment;
	// Fills in the path of the installed bundle and the environment to run with, which takes the
	// place of fEnvironment below.
	if (!MountVolumeThatNoTrashServes(fProof, installed, environment))
		GTEST_SKIP() << "needs root to mount a volume";
	const std::string volume = fRoot + "/small";
	RunResult result = RunProgram(UpdaterExecutable(), {installed, fNew}, environment, fRoot);
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_TRUE(WaitForFile(fProof, 5000));
	EXPECT_EQ(ReadFile(fProof), "2.0");
	// Deleted rather than left on the volume, although the run counts as failed.
	EXPECT_FALSE(Exists(volume + "/My App_old0001.app"));
	RunProgram("/bin/umount", {volume});
}

TEST_F(UpdaterRun, WaitsForTheCallerToQuit)
{
	pid_t caller = ::fork();
	if (caller == 0)
	{
		::usleep(1500 * 1000);
		// _exit ends the child without running the exit handlers or flushing the buffers it
		// inherited from the test process.
		_exit(0);
	}
	// The caller is our child: once it ends it stays a zombie until reaped, and still counts as
	// ended.
	auto start = std::chrono::steady_clock::now();
	// Update returns only when the updater has ended, so the child is not reaped until then and
	// the updater must recognise a zombie as ended, or it would go on waiting.
	RunResult result = Update({"--pid=" + std::to_string(caller), "--caller-log=1", fOld, fNew});
	auto elapsed = std::chrono::steady_clock::now() - start;
	int status = 0;
	::waitpid(caller, &status, 0);
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(result.fStdout, "waitquit,-1\n");
	// The caller's 1.5 s plus the 1 s pause after it quit.
	EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
	EXPECT_EQ(RunInstalled(), "2.0");
}

TEST_F(UpdaterRun, ClientCustomizationWritesTheServerConnectionFile)
{
	const std::string info = fRoot + "/client.json";
	// The address holds the five characters that XML escapes; its \" is JSON's own escape for a
	// double quote. The program of the new bundle is then made non-executable, to show that
	// customising gives it its mode back.
	WriteFile(info, R"({"ServerPlatform":"WIN","BuildIPAdress":"host<&>\"'","BuildIPPort":"19813","PublishName":"Base & Co"})");
	::chmod((fNew + "/Contents/MacOS/app").c_str(), 0644);
	RunResult result = Update({"--client-info=" + info, fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	// The installed copy is customised, not the given bundle.
	EXPECT_FALSE(std::filesystem::exists(fNew + "/Contents/Database"));
	std::string link = ReadFile(fOld + "/Contents/Database/EnginedServer.7Jlink");
	// A UTF-8 byte order mark is accepted but not required, so it is removed before the start is
	// compared.
	if (link.rfind("\xEF\xBB\xBF", 0) == 0)
		link.erase(0, 3);
	EXPECT_EQ(link.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << link;
	// Address and port are joined with ':' into one attribute, and the special characters are
	// escaped in both attributes: "Base & Co" becomes "Base &amp; Co".
	EXPECT_NE(link.find("<database_shortcut is_remote=\"true\" server_database_name=\"Base &amp; Co\" "
	                    "server_path=\"host&lt;&amp;&gt;&quot;&apos;:19813\""),
	          std::string::npos)
	    << link;
	struct stat status;
	ASSERT_EQ(::stat((fOld + "/Contents/MacOS/app").c_str(), &status), 0);
	// The bundle was given with 0644. Without client information that mode is kept and `open`
	// refuses the program, so the change to 0755 comes from the customising step.
	EXPECT_EQ(status.st_mode & 0777, 0755u);
	EXPECT_EQ(RunInstalled(), "2.0");
}

TEST_F(UpdaterRun, BadClientInformationStopsBeforeTheCallerIsTold)
{
	// In turn: not an object, no ServerPlatform, a ServerPlatform that is not a string, and text
	// that is not JSON.
	for (const char* content : {"[1,2]", "{\"BuildIPAdress\":\"h\"}", "{\"ServerPlatform\":3}", "not json"})
	{
		const std::string info = fRoot + "/client.json";
		WriteFile(info, content);
		RunResult result = Update({"--caller-log=x", "--client-info=" + info, fOld, fNew});
		EXPECT_EQ(result.fExitCode, 2) << content;
		// The file is checked before the caller is told to quit, so a caller whose update cannot
		// go ahead keeps running.
		EXPECT_EQ(result.fStdout, "") << content;
	}
	EXPECT_EQ(RunInstalled(), "1.0");
}

TEST_F(UpdaterRun, ExecutableNameOutsideTheBundleIsNeverTouched)
{
	// A name that climbs out of Contents/MacOS, and a link in its place: neither changes mode.
	const std::string victim = fRoot + "/victim";
	// Mode 0600 differs from the 0755 given to a bundle's program, so a change through either
	// route would show at the end.
	WriteFile(victim, "x", 0600);
	// Three steps up from fRoot/My App.app/Contents/MacOS lead to fRoot, so in the installed place
	// this name means exactly the victim file.
	WriteFile(fNew + "/Contents/Info.plist",
	          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>../../../victim</string></dict></plist>");
	const std::string info = fRoot + "/client.json";
	// Client information is what makes the updater set the program's mode; without it neither run
	// would reach the step under test.
	WriteFile(info, R"({"ServerPlatform":"win"})");
	EXPECT_EQ(Update({"--client-info=" + info, fOld, fNew}).fExitCode, 2);

	// Writes the bundle again with "linked" as its program, which also replaces the climbing name
	// in Info.plist. The program is then swapped for a link to the victim, which a chmod would
	// follow.
	MakeApp(fNew, "2.0", fProof, "linked");
	std::filesystem::remove(fNew + "/Contents/MacOS/linked");
	std::filesystem::create_symlink(victim, fNew + "/Contents/MacOS/linked");
	EXPECT_EQ(Update({"--client-info=" + info, fOld, fNew}).fExitCode, 2);
	struct stat status;
	ASSERT_EQ(::stat(victim.c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0600u);
	// Both refusals left the old version installed and able to start.
	EXPECT_EQ(RunInstalled(), "1.0");
}

} // namespace
