// What a person reads of a run of the built updater: the failure alert (on standard error in a
// headless run) and the log. Each names its paths as POSIX paths, says in words what failed, on
// which file and what became of the old version, and points only to a log file that exists.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "UpdaterTestSupport.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

class UpdaterMessages : public TwoVersionsFolder
{
protected:
	RunResult Update(const std::vector<std::string>& inArguments, const std::vector<std::string>& inExtraEnvironment = {},
	                 const std::string& inProgram = UpdaterExecutable())
	{
		std::vector<std::string> environment = fEnvironment;
		environment.insert(environment.end(), inExtraEnvironment.begin(), inExtraEnvironment.end());
		std::vector<std::string> arguments{"--log-dir=" + fRoot + "/logs", "--restart-headless"};
		arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
		return RunProgram(inProgram, arguments, environment, fRoot);
	}

	std::string Log(const std::string& inFolder = std::string()) const
	{
		const std::string folder = inFolder.empty() ? fRoot + "/logs" : inFolder;
		std::string log;
		for (const std::string& name : ListFolder(folder))
			log += ReadFile(folder + "/" + name);
		return log;
	}

	// Neither text names a path in the native form, whose folders end with ':' ("vol:apps:x.app:").
	static void ExpectNoNativePath(const std::string& inText)
	{
		EXPECT_EQ(inText.find(":'"), std::string::npos) << inText;
		EXPECT_EQ(inText.find("Macintosh HD"), std::string::npos) << inText;
	}

	// Neither text is a bare code where words belong.
	static void ExpectNoBareCode(const std::string& inText)
	{
		EXPECT_EQ(inText.find("Error code:"), std::string::npos) << inText;
	}
};

TEST_F(UpdaterMessages, AlertsAndLogLinesNamePathsAsTheirPosixPaths)
{
	MakeApp(fOld + "/Contents/Inner.app", "2.0", fProof);
	struct Case
	{
		const char* fName;
		std::vector<std::string> fArguments;
		std::string fNamed;
	};
	const Case cases[] = {
	    {"application missing", {fRoot + "/none.app", fNew}, "'" + fRoot + "/none.app/'"},
	    {"up-to-date missing", {fOld, fRoot + "/none2.app"}, "'" + fRoot + "/none2.app/'"},
	    {"nested bundles", {fOld, fOld + "/Contents/Inner.app"}, "'" + fOld + "/'"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		fs::remove_all(fRoot + "/logs");
		const RunResult result = Update(c.fArguments);
		EXPECT_EQ(result.fExitCode, 2);
		EXPECT_NE(result.fStderr.find(c.fNamed), std::string::npos) << result.fStderr;
		const std::string log = Log();
		// The updater's own line and the error record.
		EXPECT_NE(log.find(c.fNamed), std::string::npos) << log;
		EXPECT_NE(log.find(c.fNamed, log.find(c.fNamed) + 1), std::string::npos) << log;
		ExpectNoNativePath(result.fStderr);
		ExpectNoNativePath(log);
	}
}

TEST_F(UpdaterMessages, APathOnAMountedVolumeIsNamedByWhereItIsMounted)
{
	const std::string volume = fRoot + "/vol";
	fs::create_directories(volume);
	MountNamespace space({{std::string(), volume, "tmpfs", "size=4m", {volume + "/apps"}}});
	if (!space.IsReady())
		GTEST_SKIP() << "no mounts in a namespace of its own (needs root)";
	const std::string missing = volume + "/apps/My App.app";
	const RunResult result =
	    space.Run(UpdaterExecutable(), {"--log-dir=" + fRoot + "/logs", missing, fNew}, fEnvironment, fRoot);
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_NE(result.fStderr.find("The application to update was not found at '" + missing + "/'."), std::string::npos)
	    << result.fStderr;
	EXPECT_NE(Log().find("The application to update was not found at '" + missing + "/'."), std::string::npos) << Log();
	ExpectNoNativePath(result.fStderr);
	ExpectNoNativePath(Log());
}

TEST_F(UpdaterMessages, AFailedCopySaysWhyOnWhichFolderAndThatTheApplicationIsLeftAsItWas)
{
	// The copy beside the install place fails: no permission, no room.
	for (const int error : {EACCES, ENOSPC})
	{
		SCOPED_TRACE(std::strerror(error));
		fs::remove_all(fRoot + "/logs");
		const RunResult result =
		    Update({fOld, fNew}, {"PLIM_UPDATER_FAULTS=data:1:0:" + std::to_string(error) + ":.updating"},
		           FaultUpdaterExecutable());
		EXPECT_EQ(result.fExitCode, 2);
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 1.0\n");
		const std::string log = Log();
		for (const std::string* text : {&result.fStderr, &log})
		{
			EXPECT_NE(text->find("The up-to-date application could not be installed at '" + fOld +
			                     "/': the application there is left as it was."),
			          std::string::npos)
			    << *text;
			EXPECT_NE(text->find("'" + fNew + "/' could not be copied to '" + fRoot + "/.My App.app.updating/'"),
			          std::string::npos)
			    << *text;
			EXPECT_NE(text->find(std::strerror(error)), std::string::npos) << *text;
			ExpectNoBareCode(*text);
			ExpectNoNativePath(*text);
		}
	}
}

TEST_F(UpdaterMessages, AClientInformationFileThatCannotBeUsedIsNamedWithTheReason)
{
	struct Case
	{
		const char* fName;
		std::function<void(const std::string&)> fMake;
		const char* fReason;
	};
	const Case cases[] = {
	    {"not JSON", [](const std::string& inPath) { WriteFile(inPath, "{\"ServerPlatform\": "); }, "it is not JSON text"},
	    {"an array", [](const std::string& inPath) { WriteFile(inPath, "[1]"); }, "it does not hold a JSON object"},
	    {"no platform", [](const std::string& inPath) { WriteFile(inPath, "{}"); }, "it has no string \"ServerPlatform\""},
	    {"too large", [](const std::string& inPath) { WriteFile(inPath, std::string(5 << 20, ' ')); }, "File too large"},
	    {"a FIFO", [](const std::string& inPath) { ASSERT_EQ(::mkfifo(inPath.c_str(), 0600), 0); },
	     "it could not be read"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		fs::remove_all(fRoot + "/logs");
		const std::string info = fRoot + "/client-info.json";
		fs::remove(info);
		c.fMake(info);
		const RunResult result = Update({"--client-info=" + info, fOld, fNew});
		EXPECT_EQ(result.fExitCode, 2);
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 1.0\n");
		const std::string log = Log();
		for (const std::string* text : {&result.fStderr, &log})
		{
			EXPECT_NE(text->find("The client customization file '" + info + "' cannot be used"), std::string::npos) << *text;
			EXPECT_NE(text->find(c.fReason), std::string::npos) << *text;
			EXPECT_NE(text->find("nothing was changed"), std::string::npos) << *text;
			ExpectNoBareCode(*text);
			ExpectNoNativePath(*text);
		}
	}
}

TEST_F(UpdaterMessages, ABackupThatNoTrashTakesIsSaidToBeDeletedBesideTheInstalledApplication)
{
	// The installed bundle on its own volume whose Trash folder names are taken by files, and a
	// home Trash under a data folder that is a file: no Trash takes the backup.
	std::string installed;
	std::vector<std::string> environment;
	if (!MountVolumeThatNoTrashServes(fProof, installed, environment))
		GTEST_SKIP() << "needs root to mount a volume";
	const std::string volume = fRoot + "/small";
	const RunResult result = Update({installed, fNew}, environment);
	const std::string log = Log();
	RunProgram("/bin/umount", {volume});
	EXPECT_EQ(result.fExitCode, 2);
	for (const std::string* text : {&result.fStderr, &log})
	{
		EXPECT_NE(text->find("The up-to-date application is installed at '" + installed +
		                     "/' and was restarted. The out-of-date application, its backup '" + volume +
		                     "/My App_old0001.app/', could not be moved to the Trash: it was deleted."),
		          std::string::npos)
		    << *text;
		ExpectNoBareCode(*text);
		ExpectNoNativePath(*text);
	}
}

TEST_F(UpdaterMessages, TheBackupMovedToTheTrashIsLoggedWithWhereItWent)
{
	const RunResult result = Update({fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_NE(Log().find("INFO - The backup " + fRoot + "/My App_old0001.app/ was moved to the Trash: " + fRoot +
	                     "/xdg/Trash/files/My App_old0001.app/\n"),
	          std::string::npos)
	    << Log();
}

TEST_F(UpdaterMessages, AnAlertPointsToNoLogFileThatWasNotWritten)
{
	// A plain user whose log folder exists but is root's: no log file can be made in it, so the
	// update is not attempted, and the alert says so, naming the folder, without pointing to a
	// log file.
	const std::string updater = UpdaterExecutableForAnyUser(fRoot + "/tools");
	ASSERT_FALSE(updater.empty());
	if (::getuid() != 0)
		GTEST_SKIP() << "needs root to run as another user";
	fs::create_directories(fRoot + "/logs");
	::chmod(fRoot.c_str(), 0755);
	const RunResult result =
	    RunProgram("/usr/bin/setpriv",
	               {"--reuid=65534", "--regid=65534", "--clear-groups", updater, "--log-dir=" + fRoot + "/logs",
	                fRoot + "/none.app", fNew},
	               fEnvironment, fRoot);
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_TRUE(ListFolder(fRoot + "/logs").empty());
	EXPECT_NE(result.fStderr.find("The log file could not be started."), std::string::npos) << result.fStderr;
	EXPECT_NE(result.fStderr.find("Permission denied"), std::string::npos) << result.fStderr;
	EXPECT_EQ(result.fStderr.find("More information is available in the log file"), std::string::npos) << result.fStderr;
	EXPECT_NE(result.fStderr.find("No log file could be written in the folder '" + fRoot + "/logs/'."), std::string::npos)
	    << result.fStderr;
}

TEST_F(UpdaterMessages, ARestartThatOpenRefusesIsLoggedWithWhatOpenSaid)
{
	// The up-to-date bundle's program cannot be run: `open` says so and exits non-zero. The update
	// is installed (the run ends as the launcher's result says: no failure), and the log says the
	// application was not restarted, with open's words.
	::chmod((fNew + "/Contents/MacOS/app").c_str(), 0644);
	const RunResult result = Update({fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	const std::string log = Log();
	EXPECT_NE(log.find("ERROR - The up-to-date application installed at " + fOld + "/ could not be restarted: open returned 2 (open: " +
	                   fOld + "/Contents/MacOS/app is not an executable file)\n"),
	          std::string::npos)
	    << log;
	EXPECT_EQ(log.find("Up-to-date application restarted"), std::string::npos) << log;
	EXPECT_EQ(log.find("Update successful"), std::string::npos) << log;
	EXPECT_EQ(log.find("Updated application restarted"), std::string::npos) << log;
	EXPECT_NE(log.find("INFO - Update installed, the application not restarted - "), std::string::npos) << log;
}

} // namespace
