// The updater's hidden sibling of the install place and the bundle it is given, in real runs of
// the built updater: whatever is planted at the hidden name is removed without being followed, an
// up-to-date bundle kept there is refused, the name is found whatever its letter case and stays
// short for long bundle names; the given bundle is only read (the copy is customised); and an
// install place whose file system cannot exchange two folders is still updated.

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "UpdaterTestSupport.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

class UpdaterHiddenName : public TwoVersionsFolder
{
protected:
	RunResult Update(const std::vector<std::string>& inArguments, const std::string& inFaults = std::string())
	{
		if (inFaults.empty())
			return RunProgram(UpdaterExecutable(), inArguments, fEnvironment, fRoot);
		std::vector<std::string> environment = fEnvironment;
		environment.push_back("PLIM_UPDATER_FAULTS=" + inFaults);
		environment.push_back("PLIM_UPDATER_FAULT_RECORD=" + fRoot + "/record");
		environment.push_back("PLIM_UPDATER_RENAME_DELAY=10");
		return RunProgram(FaultUpdaterExecutable(), inArguments, environment, fRoot);
	}

	// The version of the installed bundle, from its resource.
	std::string Installed(const std::string& inBundle) const
	{
		const std::string data = ReadFile(inBundle + "/Contents/Resources/data.txt");
		return data.rfind("resource of ", 0) == 0 ? data.substr(12, data.size() - 13) : "<" + data + ">";
	}

	// The names beside the install place, the run's own folders left out.
	std::vector<std::string> Beside() const
	{
		std::vector<std::string> names;
		for (const std::string& name : ListFolder(fRoot))
			if (name != "new" && name != "xdg" && name != "record" && name != "client.json" && name.rfind("proof", 0) != 0)
				names.push_back(name);
		return names;
	}

	std::string Hidden() const { return fRoot + "/.My App.app.updating"; }
};

TEST_F(UpdaterHiddenName, WhatIsPlantedThereIsRemovedWithoutBeingFollowed)
{
	const std::string elsewhere = fRoot + "/elsewhere";
	WriteFile(elsewhere + "/kept.txt", "kept");
	const struct
	{
		const char* fLabel;
		std::function<void(const std::string&)> fPlant;
	} cases[] = {
	    {"link to a folder", [&](const std::string& inAt) { fs::create_directory_symlink(elsewhere, inAt); }},
	    {"dangling link", [&](const std::string& inAt) { fs::create_symlink(fRoot + "/nowhere", inAt); }},
	    {"file", [&](const std::string& inAt) { WriteFile(inAt, "planted"); }},
	    {"FIFO", [&](const std::string& inAt) { ASSERT_EQ(::mkfifo(inAt.c_str(), 0644), 0); }},
	    {"folder", [&](const std::string& inAt) { WriteFile(inAt + "/Contents/half", "half copy"); }},
	};
	const Snapshot elsewhereBefore = TakeSnapshot(elsewhere);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fLabel);
		fs::remove_all(fOld);
		fs::remove_all(Hidden());
		MakeApp(fOld, "1.0", fProof);
		c.fPlant(Hidden());
		const RunResult result = Update({fOld, fNew});
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
		EXPECT_EQ(Installed(fOld), "2.0");
		EXPECT_EQ(TakeSnapshot(elsewhere), elsewhereBefore) << "the link's target changed";
		EXPECT_EQ(Beside(), (std::vector<std::string>{"My App.app", "elsewhere"}));
	}
}

TEST_F(UpdaterHiddenName, LeftoverThatCannotBeRemovedGivesWayToAFreshName)
{
	// The leftover holds an item whose removal fails, as one owned by another user would.
	WriteFile(Hidden() + "/stuck/item", "another user's");
	RunResult result = Update({fOld, fNew}, "remove:1:0:13:/stuck/item");
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(Installed(fOld), "2.0");
	EXPECT_EQ(Beside(), (std::vector<std::string>{".My App.app.updating", "My App.app"}));
	EXPECT_EQ(ReadFile(Hidden() + "/stuck/item"), "another user's");

	// A later run removes it.
	fs::remove_all(fNew);
	MakeApp(fNew, "3.0", fProof);
	result = Update({fOld, fNew});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(Installed(fOld), "3.0");
	EXPECT_EQ(Beside(), std::vector<std::string>{"My App.app"});
}

TEST_F(UpdaterHiddenName, UpToDateBundleKeptAtAHiddenNameIsRefused)
{
	// At the hidden name, inside it, at a fresh hidden name, at the name in another letter case,
	// and reached through a link: each is refused before anything changes.
	fs::create_directories(fRoot + "/links");
	fs::create_directory_symlink(fRoot + "/.My App.app.updating", fRoot + "/links/via");
	const struct
	{
		std::string fFolder; // the folder kept beside the install place
		std::string fBundle; // the up-to-date bundle given
	} cases[] = {
	    {Hidden(), Hidden()},
	    {Hidden(), Hidden() + "/inner/My App.app"},
	    {fRoot + "/.My App.app.updating-3", fRoot + "/.My App.app.updating-3"},
	    {fRoot + "/.my app.APP.updating", fRoot + "/.my app.APP.updating"},
	    {Hidden(), fRoot + "/links/via"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fBundle);
		const std::string real = c.fBundle == fRoot + "/links/via" ? Hidden() : c.fBundle;
		MakeApp(real, "2.0", fProof);
		const Snapshot before = TakeSnapshot(c.fFolder);
		const RunResult result = Update({fOld, c.fBundle});
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
		EXPECT_EQ(TakeSnapshot(c.fFolder), before);
		EXPECT_EQ(Installed(fOld), "1.0");
		EXPECT_FALSE(Exists(fRoot + "/xdg")) << "nothing went to the Trash";
		fs::remove_all(c.fFolder);
	}
}

TEST_F(UpdaterHiddenName, LeftoverSpelledInAnotherCaseIsRemoved)
{
	WriteFile(fRoot + "/.my app.app.UPDATING/Contents/half", "half copy");
	WriteFile(fRoot + "/.MY APP.APP.updating", "planted");
	for (const char* version : {"2.0", "3.0"})
	{
		SCOPED_TRACE(version);
		fs::remove_all(fNew);
		MakeApp(fNew, version, fProof);
		const RunResult result = Update({fOld, fNew});
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
		EXPECT_EQ(Installed(fOld), version);
		EXPECT_EQ(Beside(), std::vector<std::string>{"My App.app"});
	}
}

TEST_F(UpdaterHiddenName, LongBundleNamesAreUpdated)
{
	// Names of 250 and 255 bytes, one of two-byte characters.
	std::string accented;
	for (int i = 0; i < 125; ++i)
		accented += "\xC3\xA9";
	for (const std::string& name : {std::string(246, 'L') + ".app", accented + ".app", std::string(251, 'M') + ".app"})
	{
		SCOPED_TRACE(name.size());
		const std::string folder = fRoot + "/long" + std::to_string(name.size()) + (name[0] == 'M' ? "M" : "");
		const std::string old = folder + "/" + name;
		const std::string upToDate = folder + "/new/" + name;
		MakeApp(old, "1.0", fProof);
		MakeApp(upToDate, "2.0", fProof);
		// A first run whose copy fails and whose clean-up fails too leaves its hidden copy; the next
		// run finds it under the same name and removes it.
		RunResult result = Update({old, upToDate}, "data:1:0,remove:1:0");
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
		std::vector<std::string> left = ListFolder(folder);
		ASSERT_EQ(left.size(), 3u) << "the hidden copy is left";
		EXPECT_EQ(left[0][0], '.');
		EXPECT_LE(left[0].size(), 255u);
		result = Update({old, upToDate});
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
		EXPECT_EQ(Installed(old), "2.0");
		std::vector<std::string> expected{name, "new"};
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(ListFolder(folder), expected);
	}
}

// The given bundle's every item with its bytes and mode, and the files' inode change times: a
// write or mode change that leaves the same content still shows.
std::string Fingerprints(const std::string& inRoot)
{
	std::string all;
	for (const auto& [relative, entry] : TakeSnapshot(inRoot))
	{
		struct stat status;
		::lstat((inRoot + relative).c_str(), &status);
		all += relative + " " + entry + " " + std::to_string(status.st_ctim.tv_sec) + "." +
		       std::to_string(status.st_ctim.tv_nsec) + "\n";
	}
	return all;
}

class UpdaterGivenBundle : public UpdaterHiddenName
{
protected:
	std::string ClientInfo(const std::string& inName, const std::string& inServer)
	{
		const std::string path = fRoot + "/" + inName;
		WriteFile(path, R"({"ServerPlatform":"win")" + (inServer.empty() ? std::string() : R"(,"BuildIPAdress":")" + inServer + "\"") + "}");
		return path;
	}
	std::string Server(const std::string& inBundle)
	{
		return ReadFile(inBundle + "/Contents/Database/EnginedServer.7Jlink");
	}
};

TEST_F(UpdaterGivenBundle, CustomisationWritesTheCopyNeverTheGivenBundle)
{
	::chmod((fNew + "/Contents/MacOS/app").c_str(), 0644);
	const std::string before = Fingerprints(fNew);
	// Two sites, each with its server, and a third without one, all from the one download.
	const struct
	{
		std::string fSite, fServer;
	} sites[] = {{"site1", "one.example"}, {"site2", "two.example"}, {"site3", ""}};
	for (const auto& site : sites)
	{
		SCOPED_TRACE(site.fSite);
		const std::string installed = fRoot + "/" + site.fSite + "/My App.app";
		MakeApp(installed, "1.0", fProof);
		const RunResult result = Update({"--client-info=" + ClientInfo(site.fSite + ".json", site.fServer), installed, fNew});
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
		EXPECT_EQ(Installed(installed), "2.0");
		if (site.fServer.empty())
			EXPECT_FALSE(Exists(installed + "/Contents/Database"));
		else
			EXPECT_NE(Server(installed).find("server_path=\"" + site.fServer + "\""), std::string::npos) << Server(installed);
		struct stat status;
		ASSERT_EQ(::stat((installed + "/Contents/MacOS/app").c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 0777, 0755u);
		EXPECT_EQ(Fingerprints(fNew), before) << "the given bundle changed";
	}
}

TEST_F(UpdaterGivenBundle, ReadOnlyDownloadIsInstalledAndCustomised)
{
	// Read-only for anyone: its folders are immutable (for root) and have no write rights.
	std::vector<std::string> folders;
	for (const auto& entry : fs::recursive_directory_iterator(fNew))
		if (entry.is_directory())
			folders.push_back(entry.path().string());
	folders.push_back(fNew);
	const auto setImmutable = [&](bool inOn) {
		bool all = true;
		for (const std::string& folder : folders)
		{
			const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			int flags = 0;
			all = all && fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
			flags = inOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
			all = all && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
			if (fd >= 0)
				::close(fd);
		}
		return all;
	};
	if (!setImmutable(true))
	{
		setImmutable(false);
		GTEST_SKIP() << "the immutable flag cannot be set here";
	}
	const std::string before = Fingerprints(fNew);
	const RunResult result = Update({"--client-info=" + ClientInfo("client.json", "ro.example"), fOld, fNew});
	const std::string after = Fingerprints(fNew);
	setImmutable(false);
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(Installed(fOld), "2.0");
	EXPECT_NE(Server(fOld).find("server_path=\"ro.example\""), std::string::npos);
	EXPECT_EQ(after, before);
}

TEST_F(UpdaterGivenBundle, DownloadWithoutWriteRightsIsInstalledAndCustomised)
{
	// Folders without write rights bind any user but root: as root, the run is made as "nobody",
	// who owns the trees, from a copy of the updater that "nobody" can reach.
	const std::string info = ClientInfo("client.json", "user.example");
	std::vector<std::string> runAs;
	if (::getuid() == 0)
	{
		for (const auto& entry : fs::recursive_directory_iterator(fRoot))
			ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
		ASSERT_EQ(::chown(fRoot.c_str(), 65534, 65534), 0);
		const std::string updater = UpdaterExecutableForAnyUser(fRoot + "/updater");
		ASSERT_FALSE(updater.empty());
		runAs = {"--reuid=65534", "--regid=65534", "--clear-groups", updater};
	}
	std::vector<std::string> folders{fNew};
	for (const auto& entry : fs::recursive_directory_iterator(fNew))
		if (entry.is_directory())
			folders.push_back(entry.path().string());
	for (const std::string& folder : folders)
		ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
	const std::string before = Fingerprints(fNew);
	std::vector<std::string> arguments = runAs;
	for (const std::string& argument : {"--client-info=" + info, fOld, fNew})
		arguments.push_back(argument);
	const RunResult result =
	    RunProgram(runAs.empty() ? UpdaterExecutable() : "/usr/bin/setpriv", arguments, fEnvironment, fRoot);
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(Installed(fOld), "2.0");
	EXPECT_NE(Server(fOld).find("server_path=\"user.example\""), std::string::npos);
	// The installed bundle keeps the download's modes.
	struct stat status;
	ASSERT_EQ(::stat((fOld + "/Contents").c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0555u);
	EXPECT_EQ(Fingerprints(fNew), before);
}

TEST_F(UpdaterGivenBundle, FailedCustomisationLeavesNoCopyBehind)
{
	// A link where the customisation writes fails it: the copy made for it goes too.
	fs::create_directory_symlink(fRoot + "/elsewhere", fNew + "/Contents/Database");
	fs::create_directories(fRoot + "/elsewhere");
	const RunResult result = Update({"--caller-log=x", "--client-info=" + ClientInfo("client.json", "h"), fOld, fNew});
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_EQ(result.fStdout, "") << "the caller is not told";
	EXPECT_EQ(Installed(fOld), "1.0");
	EXPECT_EQ(Beside(), (std::vector<std::string>{"My App.app", "elsewhere"}));
	EXPECT_TRUE(ListFolder(fRoot + "/elsewhere").empty());
}

// Install places whose file system cannot exchange two folders, shown by forced failures of
// the exchange and the renames (EXDEV, as an overlay's lower layer gives).
class UpdaterWithoutExchange : public UpdaterHiddenName
{
protected:
	// The forced failures of exchanges and renames that moved the install place itself.
	size_t FaultsAtTheInstallPlace() const
	{
		std::stringstream record(ReadFile(fRoot + "/record"));
		size_t count = 0;
		for (std::string line; std::getline(record, line);)
			count += line.find(" " + fOld) != std::string::npos ? 1 : 0;
		return count;
	}
};

TEST_F(UpdaterWithoutExchange, OldBundleIsMovedAsideThenTheCopyRenamedIntoPlace)
{
	// Every exchange and rename of the install place fails as across devices: no retry, the old
	// bundle is copied to its backup name and deleted, the copy renamed into place.
	const Snapshot old = TakeSnapshot(fOld);
	const RunResult result = Update({"--log-dir=" + fRoot + "/logs", fOld, fNew}, "rename:1:0:18:/My App.app");
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_EQ(FaultsAtTheInstallPlace(), 2u) << "one exchange and one rename, neither tried again";
	EXPECT_EQ(Installed(fOld), "2.0");
	EXPECT_EQ(TakeSnapshot(fRoot + "/xdg/Trash/files/My App_old0001.app"), old) << "the backup is whole";
	EXPECT_EQ(Beside(), (std::vector<std::string>{"My App.app", "logs"}));
}

TEST_F(UpdaterWithoutExchange, CopyThatCannotTakeThePlaceRollsBack)
{
	// The copy's rename into place fails too (not the one of the old bundle's whole copy to its
	// backup name, nor the one that writes the swap's record): the old bundle goes back, whole.
	const Snapshot old = TakeSnapshot(fOld);
	const RunResult result = Update({"--log-dir=" + fRoot + "/logs", fOld, fNew}, "rename:1:0:18:App.app!.updating-!.swap");
	EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
	EXPECT_EQ(TakeSnapshot(fOld), old);
	EXPECT_EQ(Beside(), (std::vector<std::string>{"My App.app", "logs"}));
	std::string log;
	for (const std::string& name : ListFolder(fRoot + "/logs"))
		log += ReadFile(fRoot + "/logs/" + name);
	EXPECT_NE(log.find("Rolling back up-to-date application install"), std::string::npos) << log;
	EXPECT_EQ(FaultsAtTheInstallPlace(), 2u) << "one exchange and one rename, neither tried again";
}

// An overlay mount whose lower layer holds the installed bundle (redirect_dir off, as in
// containers), in a mount namespace of a child process that keeps it until the test ends. The
// test reaches it through the child's root and runs the updater in the namespace by nsenter.
class UpdaterOverlay : public UpdaterHiddenName
{
protected:
	void SetUp() override
	{
		UpdaterHiddenName::SetUp();
		for (const char* folder : {"/lower", "/upper", "/work", "/merged"})
			fs::create_directories(fRoot + folder);
		MakeApp(fRoot + "/lower/My App.app", "1.0", fProof);
		const std::string options = "lowerdir=" + fRoot + "/lower,upperdir=" + fRoot + "/upper,workdir=" + fRoot +
		                            "/work,redirect_dir=off";
		fSpace = std::make_unique<MountNamespace>(
		    std::vector<MountNamespace::Mount>{{std::string(), fRoot + "/merged", "overlay", options}});
		if (!fSpace->IsReady())
			GTEST_SKIP() << "no overlay mount in a namespace of its own (needs root)";
		fInstalled = fRoot + "/merged/My App.app";
		fView = fSpace->View(std::string());
	}
	void TearDown() override
	{
		fSpace.reset();
		UpdaterHiddenName::TearDown();
	}

	RunResult UpdateInOverlay(const std::string& inProgram, const std::vector<std::string>& inExtraEnvironment)
	{
		std::vector<std::string> environment = fEnvironment;
		environment.insert(environment.end(), inExtraEnvironment.begin(), inExtraEnvironment.end());
		return fSpace->Run(inProgram, {"--log-dir=" + fRoot + "/logs", fInstalled, fNew}, environment, fRoot);
	}

	std::string Log() const
	{
		std::string log;
		for (const std::string& name : ListFolder(fRoot + "/logs"))
			log += ReadFile(fRoot + "/logs/" + name);
		return log;
	}

	std::unique_ptr<MountNamespace> fSpace;
	std::string fInstalled, fView;
};

TEST_F(UpdaterOverlay, InstallPlaceInTheLowerLayerIsUpdated)
{
	const Snapshot old = TakeSnapshot(fView + fInstalled);
	ASSERT_FALSE(old.empty());
	const RunResult result = UpdateInOverlay(UpdaterExecutable(), {});
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr << Log();
	EXPECT_EQ(Installed(fView + fInstalled), "2.0");
	EXPECT_EQ(TakeSnapshot(fView + fInstalled), TakeSnapshot(fNew));
	// The backup went to the Trash of the overlay's top folder, whole.
	EXPECT_EQ(TakeSnapshot(fView + fRoot + "/merged/.Trash-" + std::to_string(::getuid()) + "/files/My App_old0001.app"), old);
	EXPECT_EQ(ListFolder(fView + fRoot + "/merged"),
	          (std::vector<std::string>{".Trash-" + std::to_string(::getuid()), "My App.app"}));
	EXPECT_EQ(ReadFile(fRoot + "/lower/My App.app/Contents/Resources/data.txt"), "resource of 1.0\n");
}

TEST_F(UpdaterOverlay, RunsKilledAsTheirRecordIsReplacedLeaveNoCopiesOfIt)
{
	// The old bundle in the lower layer can only be copied and deleted. Once its copy is whole, the
	// record is replaced by a copy written beside it and renamed over it; two runs are killed
	// between the two, each leaving its copy of the record. The runs after them remove the copies,
	// and two plain runs leave nothing beside the application.
	const std::string merged = fView + fRoot + "/merged";
	const auto recordCopies = [&] {
		std::vector<std::string> copies;
		for (const std::string& name : ListFolder(merged))
			if (name.rfind("..My App.app.swap.plimcopy-", 0) == 0)
				copies.push_back(name);
		return copies;
	};
	for (int run = 1; run <= 2; ++run)
	{
		SCOPED_TRACE(run);
		fs::remove(fRoot + "/record");
		const RunResult killed =
		    UpdateInOverlay(FaultUpdaterExecutable(), {"PLIM_UPDATER_FAULTS=rename:1:1:-" + std::to_string(SIGKILL) +
		                                                   ":/.My App.app.swap",
		                                               "PLIM_UPDATER_FAULT_RECORD=" + fRoot + "/record",
		                                               "PLIM_UPDATER_RENAME_DELAY=10"});
		ASSERT_EQ(killed.fExitCode, 128 + SIGKILL) << killed.fStderr << Log();
		ASSERT_NE(ReadFile(fRoot + "/record").find("rename -" + std::to_string(SIGKILL) + " " + fRoot + "/merged/.My App.app.swap"),
		          std::string::npos)
		    << ReadFile(fRoot + "/record");
		EXPECT_EQ(Installed(fView + fInstalled), "1.0");
		// The kill left a copy of the record (the run after a kill removes the one before).
		EXPECT_FALSE(recordCopies().empty());
	}
	const std::string trash = ".Trash-" + std::to_string(::getuid());
	for (int run = 1; run <= 2; ++run)
	{
		SCOPED_TRACE(run);
		const RunResult plain = UpdateInOverlay(UpdaterExecutable(), {});
		EXPECT_EQ(plain.fExitCode, 0) << plain.fStderr << Log();
		EXPECT_EQ(Installed(fView + fInstalled), "2.0");
		EXPECT_EQ(ListFolder(merged), (std::vector<std::string>{trash, "My App.app"}));
	}
	EXPECT_NE(Log().find("INFO - Removed the copy of a swap record that an earlier update left at " + fRoot +
	                     "/merged/..My App.app.swap.plimcopy-"),
	          std::string::npos)
	    << Log();
}

TEST_F(UpdaterOverlay, FailedStepRollsBack)
{
	// The copy cannot take the place once the old bundle has been moved aside: the old bundle goes
	// back, whole.
	const Snapshot old = TakeSnapshot(fView + fInstalled);
	const RunResult result = UpdateInOverlay(FaultUpdaterExecutable(), {"PLIM_UPDATER_FAULTS=rename:1:0:5:/.My App.app.updating!.updating-",
	                                                                    "PLIM_UPDATER_RENAME_DELAY=10"});
	EXPECT_EQ(result.fExitCode, 2) << result.fStderr;
	EXPECT_NE(Log().find("Rolling back up-to-date application install"), std::string::npos) << Log();
	EXPECT_EQ(TakeSnapshot(fView + fInstalled), old);
	EXPECT_EQ(ListFolder(fView + fRoot + "/merged"), std::vector<std::string>{"My App.app"});
}

} // namespace
