// A download that holds special files (a named pipe, a socket, a device): the built updater
// installs everything else, as every copy leaves such files out, and leaves the download as it was.

#include <sys/stat.h>

#include "UpdaterTestSupport.h"
#include "../support/SpecialFiles.h"

using namespace updatertest;

namespace
{

using UpdaterSpecialFiles = TwoVersionsFolder;

TEST_F(UpdaterSpecialFiles, DownloadHoldingSpecialFilesIsInstalledWithoutThem)
{
	const Snapshot download = TakeSnapshot(fNew);
	const std::vector<std::string> special = plim::test::MakeSpecialFiles(fNew + "/Contents");
	ASSERT_GE(special.size(), 2u);
	const std::string logs = fRoot + "/logs";
	const RunResult result = RunProgram(UpdaterExecutable(), {"--log-dir=" + logs, fOld, fNew}, fEnvironment, fRoot);
	std::string log;
	for (const std::string& name : ListFolder(logs))
		log += ReadFile(logs + "/" + name);
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr << log;
	EXPECT_EQ(TakeSnapshot(fOld), download);
	ASSERT_TRUE(WaitForFile(fProof, 5000)) << "the updated application did not start";
	EXPECT_EQ(ReadFile(fProof), "2.0");
	// The download keeps its special files; nothing is left beside the install place.
	for (const std::string& path : special)
		EXPECT_TRUE(Exists(path)) << path;
	EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"My App.app", "logs", "new", "proof.txt", "xdg"}));
}

} // namespace
