// Bundles that are themselves mount roots, in runs of the built updater in a mount namespace of
// their own: an up-to-date bundle mounted at its place (a bind mount of the bundle onto itself, a
// file system mounted there like a disk image) installs like a folder, and an install place that
// is a mount point is refused by name before anything changes.

#include <filesystem>

#include "UpdaterTestSupport.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

class UpdaterMountedBundle : public TwoVersionsFolder
{
protected:
	RunResult Update(const MountNamespace& inSpace, const std::string& inOld, const std::string& inNew)
	{
		return inSpace.Run(UpdaterExecutable(), {"--log-dir=" + fRoot + "/logs", inOld, inNew}, fEnvironment, fRoot);
	}
	std::string Log() const
	{
		std::string log;
		for (const std::string& name : ListFolder(fRoot + "/logs"))
			log += ReadFile(fRoot + "/logs/" + name);
		return log;
	}
};

TEST_F(UpdaterMountedBundle, UpToDateBundleThatIsAMountRootIsInstalledLikeAFolder)
{
	const std::string image = fRoot + "/image/My App.app";
	fs::create_directories(image);
	MountNamespace space({{fNew, fNew}, {std::string(), image, "tmpfs", "size=4m"}});
	if (!space.IsReady())
		GTEST_SKIP() << "no mounts in a namespace of its own (needs root)";
	// The "disk image" gets its content through the namespace's view.
	MakeApp(space.View(image), "2.0", fProof);
	const Snapshot expected = TakeSnapshot(fNew);
	ASSERT_EQ(TakeSnapshot(space.View(image)), expected);
	const struct
	{
		const char* fLabel;
		std::string fNew;
	} cases[] = {{"bind mount", fNew}, {"bind mount, given with '/'", fNew + "/"}, {"file system", image}};
	int site = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fLabel);
		const std::string installed = fRoot + "/site" + std::to_string(++site) + "/My App.app";
		MakeApp(installed, "1.0", fProof);
		const RunResult result = Update(space, installed, c.fNew);
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr << Log();
		EXPECT_EQ(TakeSnapshot(installed), expected);
		EXPECT_EQ(Log().find("''"), std::string::npos) << Log();
		fs::remove_all(fRoot + "/logs");
	}
	EXPECT_EQ(TakeSnapshot(fNew), expected) << "the given bundle changed";
}

TEST_F(UpdaterMountedBundle, MountInsideTheUpToDateBundleIsInstalledWithItsContents)
{
	// The up-to-date bundle's Contents/Resources is a mount, a memory file system or a bind mount
	// of a folder elsewhere, holding the resources: the installed bundle holds them.
	const std::string resources = fNew + "/Contents/Resources";
	const std::string elsewhere = fRoot + "/elsewhere";
	WriteFile(elsewhere + "/data.txt", "resource of 2.0, mounted\n");
	WriteFile(elsewhere + "/more/deep.txt", "deep\n");
	const struct
	{
		const char* fLabel;
		MountNamespace::Mount fMount;
	} cases[] = {{"memory file system", {std::string(), resources, "tmpfs", "size=1m"}}, {"bind mount", {elsewhere, resources}}};
	int site = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fLabel);
		MountNamespace space({c.fMount});
		if (!space.IsReady())
			GTEST_SKIP() << "no mounts in a namespace of its own (needs root)";
		if (c.fMount.fFileSystem != nullptr)
		{
			WriteFile(space.View(resources) + "/data.txt", "resource of 2.0, mounted\n");
			WriteFile(space.View(resources) + "/more/deep.txt", "deep\n");
		}
		const std::string installed = fRoot + "/site" + std::to_string(++site) + "/My App.app";
		MakeApp(installed, "1.0", fProof);
		const RunResult result = Update(space, installed, fNew);
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr << Log();
		EXPECT_EQ(ReadFile(installed + "/Contents/Resources/data.txt"), "resource of 2.0, mounted\n");
		EXPECT_EQ(ReadFile(installed + "/Contents/Resources/more/deep.txt"), "deep\n");
		EXPECT_EQ(ReadFile(installed + "/Contents/Info.plist"), ReadFile(fNew + "/Contents/Info.plist"));
		fs::remove_all(fRoot + "/logs");
	}
	EXPECT_EQ(ReadFile(resources + "/data.txt"), "resource of 2.0\n") << "the download's own folder changed";
}

TEST_F(UpdaterMountedBundle, InstallPlaceThatIsAMountPointIsRefusedByName)
{
	MountNamespace space({{fOld, fOld}});
	if (!space.IsReady())
		GTEST_SKIP() << "no mounts in a namespace of its own (needs root)";
	const Snapshot old = TakeSnapshot(fOld);
	for (const std::string& given : {fOld, fOld + "/"})
	{
		SCOPED_TRACE(given);
		const RunResult result = Update(space, given, fNew);
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
		const std::string log = Log();
		EXPECT_NE(log.find("The application to update, '" + fOld + "/', is the top of a mounted volume"), std::string::npos)
		    << log;
		EXPECT_NE(result.fStderr.find("The application to update, '" + fOld + "/', is the top of a mounted volume"),
		          std::string::npos)
		    << result.fStderr;
		EXPECT_EQ(log.find("''"), std::string::npos) << log;
		EXPECT_EQ(TakeSnapshot(space.View(fOld)), old);
		// Nothing was copied beside it, nor moved.
		EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"My App.app", "logs", "new"}));
		fs::remove_all(fRoot + "/logs");
	}
	EXPECT_FALSE(Exists(fProof)) << "the application was restarted";
}

} // namespace
