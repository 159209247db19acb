// Bundles that hold one file under several names: the built updater installs the download with
// those names as links of one inode, and the backup of the old bundle, copied where it cannot be
// renamed, keeps them the same way.

#include <sys/stat.h>
#include <unistd.h>

#include "UpdaterTestSupport.h"

using namespace updatertest;

namespace
{

using UpdaterHardLinks = TwoVersionsFolder;

const char* const kNames[] = {"/Contents/Resources/big.bin", "/Contents/Resources/again.bin", "/Contents/MacOS/big.bin"};

TEST_F(UpdaterHardLinks, NamesOfOneFileStayLinksInTheInstalledBundleAndTheBackup)
{
	for (const std::string& bundle : {fOld, fNew})
	{
		WriteFile(bundle + kNames[0], std::string(1 << 16, 'b'));
		for (const char* name : {kNames[1], kNames[2]})
			ASSERT_EQ(::link((bundle + kNames[0]).c_str(), (bundle + name).c_str()), 0) << name;
	}
	struct stat download;
	ASSERT_EQ(::stat((fNew + kNames[0]).c_str(), &download), 0);
	// The old bundle cannot be renamed (EXDEV, as a folder of an overlay's lower layer): it is
	// copied to its backup, which goes to the Trash.
	std::vector<std::string> environment = fEnvironment;
	environment.push_back("PLIM_UPDATER_FAULTS=rename:1:2:18:/My App.app");
	environment.push_back("PLIM_UPDATER_RENAME_DELAY=10");
	const RunResult result = RunProgram(FaultUpdaterExecutable(),
	                                    {"--log-dir=" + fRoot + "/logs", "--restart-headless", fOld, fNew}, environment, fRoot);
	ASSERT_EQ(result.fExitCode, 0) << result.fStderr;
	ASSERT_TRUE(WaitForFile(fProof, 5000)) << "the updated application did not start";
	EXPECT_EQ(ReadFile(fProof).substr(0, 3), "2.0");
	for (const std::string& bundle : {fOld, fRoot + "/xdg/Trash/files/My App_old0001.app"})
	{
		SCOPED_TRACE(bundle);
		struct stat first;
		ASSERT_EQ(::stat((bundle + kNames[0]).c_str(), &first), 0);
		EXPECT_NE(first.st_ino, download.st_ino);
		EXPECT_EQ(first.st_nlink, nlink_t(3));
		for (const char* name : kNames)
		{
			struct stat other;
			ASSERT_EQ(::stat((bundle + name).c_str(), &other), 0) << name;
			EXPECT_EQ(other.st_ino, first.st_ino) << name;
			EXPECT_EQ(ReadFile(bundle + name), std::string(1 << 16, 'b')) << name;
		}
	}
}

} // namespace
