// Real runs of the built updater as a plain user: the backup of an update made from a read-only
// download (its folders 0555) goes to the Trash on the next update, and both updates succeed.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "UpdaterTestSupport.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

constexpr uid_t kNobody = 65534;

class UpdaterAsUser : public TwoVersionsFolder
{
protected:
	void SetUp() override
	{
		TwoVersionsFolder::SetUp();
		fUpdater = UpdaterExecutableForAnyUser(fRoot + "/tools");
		ASSERT_FALSE(fUpdater.empty());
	}

	// Runs the copy of the updater as this user, or as "nobody" (who then owns the whole folder)
	// when this is root, whom folders without write rights do not bind.
	RunResult Update(const std::vector<std::string>& inArguments)
	{
		if (::getuid() != 0)
			return RunProgram(fUpdater, inArguments, fEnvironment, fRoot);
		for (const auto& entry : fs::recursive_directory_iterator(fRoot))
			EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
		EXPECT_EQ(::chown(fRoot.c_str(), kNobody, kNobody), 0);
		std::vector<std::string> arguments{"--reuid=65534", "--regid=65534", "--clear-groups", fUpdater};
		arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
		return RunProgram("/usr/bin/setpriv", arguments, fEnvironment, fRoot);
	}

	static std::string Version(const std::string& inBundle)
	{
		const std::string data = ReadFile(inBundle + "/Contents/Resources/data.txt");
		return data.rfind("resource of ", 0) == 0 ? data.substr(12, data.size() - 13) : "<" + data + ">";
	}

	static mode_t ModeOf(const std::string& inPath)
	{
		struct stat status;
		return ::lstat(inPath.c_str(), &status) == 0 ? (status.st_mode & 07777) : mode_t(-1);
	}

	std::string fUpdater;
};

TEST_F(UpdaterAsUser, BackupOfAReadOnlyDownloadGoesToTheTrashOnTheNextUpdate)
{
	for (const auto& entry : fs::recursive_directory_iterator(fNew))
		if (entry.is_directory())
			fs::permissions(entry.path(), static_cast<fs::perms>(0555));
	fs::permissions(fNew, static_cast<fs::perms>(0555));
	const std::string third = fRoot + "/third/My App.app";
	MakeApp(third, "3.0", fProof);

	RunResult result = Update({"--log-dir=" + fRoot + "/logs", fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(Version(fOld), "2.0");
	EXPECT_EQ(ModeOf(fOld + "/Contents"), mode_t(0555));
	// The restarted application writes its proof in the folder the next run hands over to
	// "nobody": let it finish first.
	ASSERT_TRUE(WaitForFile(fProof, 5000)) << "the updated application did not start";
	EXPECT_EQ(ReadFile(fProof).rfind("2.0", 0), 0u) << ReadFile(fProof);
	fs::remove(fProof);

	// The installed bundle is now the read-only one; its backup must go to the Trash too.
	result = Update({"--log-dir=" + fRoot + "/logs", fOld, third});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(Version(fOld), "3.0");
	ASSERT_TRUE(WaitForFile(fProof, 5000)) << "the updated application did not start";
	EXPECT_EQ(ReadFile(fProof).rfind("3.0", 0), 0u) << ReadFile(fProof);

	const std::string trash = fRoot + "/xdg/Trash/files";
	std::set<std::string> versions;
	for (const std::string& name : ListFolder(trash))
	{
		versions.insert(Version(trash + "/" + name));
		if (Version(trash + "/" + name) == "2.0")
		{
			EXPECT_EQ(ModeOf(trash + "/" + name), mode_t(0555)) << "the mode is put back";
			EXPECT_EQ(ModeOf(trash + "/" + name + "/Contents"), mode_t(0555));
		}
	}
	EXPECT_EQ(versions, (std::set<std::string>{"1.0", "2.0"}));
	EXPECT_EQ(ListFolder(fRoot + "/xdg/Trash/info").size(), 2u);
}

} // namespace
