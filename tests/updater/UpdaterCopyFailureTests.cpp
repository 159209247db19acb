// An up-to-date bundle that holds a folder which cannot be read: the update must fail and roll
// back, never install the folder empty and trash the old bundle. As root a folder without rights
// is still readable, so the test variant of the updater (UpdaterFaults.app) fails the listing of
// that folder with EACCES, as a real unreadable folder does for any other user.

#include <filesystem>
#include <sstream>

#include "UpdaterTestSupport.h"

using namespace updatertest;

namespace
{

class UpdaterCopyFailure : public TempFolder
{
};

TEST_F(UpdaterCopyFailure, UnreadableFolderInTheNewBundleRollsTheUpdateBack)
{
	const std::string old = fRoot + "/My App.app";
	const std::string upToDate = fRoot + "/new/My App.app";
	const std::string proof = fRoot + "/proof.txt";
	MakeApp(old, "1.0", proof);
	MakeApp(upToDate, "2.0", proof);
	WriteFile(upToDate + "/Contents/Resources/Secret/key.txt", "key");

	const std::string shipped = UpdaterBundle();
	const std::string faults = shipped.substr(0, shipped.rfind('/')) + "/UpdaterFaults.app/Contents/MacOS/Updater";
	const std::vector<std::string> environment = {"XDG_DATA_HOME=" + fRoot + "/xdg", "PLIM_NO_DIALOGS=1",
	                                              "PLIM_UPDATER_FAULTS=read:1:0:13:/Secret",
	                                              "PLIM_UPDATER_FAULT_RECORD=" + fRoot + "/record"};
	const RunResult result = RunProgram(faults, {"--log-dir=" + fRoot + "/logs", "--restart-headless", old, upToDate},
	                                    environment, fRoot);
	ASSERT_NE(ReadFile(fRoot + "/record").find("read 13 "), std::string::npos) << "the listing was not failed";

	EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
	std::string log;
	for (const std::string& name : ListFolder(fRoot + "/logs"))
		log += ReadFile(fRoot + "/logs/" + name);
	EXPECT_EQ(log.find("Update successful"), std::string::npos) << log;
	EXPECT_NE(log.find("Rolling back up-to-date application install"), std::string::npos) << log;
	// The old bundle is back in its place, whole, and nothing went to the Trash.
	EXPECT_EQ(ReadFile(old + "/Contents/Resources/data.txt"), "resource of 1.0\n");
	EXPECT_FALSE(Exists(old + "/Contents/Resources/Secret"));
	EXPECT_FALSE(Exists(fRoot + "/My App_old0001.app"));
	EXPECT_TRUE(ListFolder(fRoot + "/xdg/Trash/files").empty());
	// The up-to-date bundle is untouched.
	EXPECT_EQ(ReadFile(upToDate + "/Contents/Resources/Secret/key.txt"), "key");
}

} // namespace
