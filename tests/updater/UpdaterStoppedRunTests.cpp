// What a run finds that another run on its install place left, in real runs of the test variant
// of the updater: a run that waited for the install place's lock while the run holding it was
// killed between its two renames puts the application back, then updates; a folder whose name
// differs from the install place's only in letter case is never taken for it, and a command that
// spells the install place in another letter case finishes what a run of it left; a run killed at
// the move of the old bundle into the Trash leaves it for the next run to send there.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "UpdaterTestSupport.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

class UpdaterStoppedRun : public TwoVersionsFolder
{
protected:
	struct Run
	{
		std::string fFaults;
		// Between the two renames of a swap without the exchange, the run sends itself this signal.
		int fBetweenRenames = 0;
		// The run's own folder under run/: its log folder and the record of its faults.
		std::string fName = "first";
		// The out-of-date bundle as the command names it (fOld when empty).
		std::string fOutdated{};
	};

	RunResult Update(const Run& inRun, std::atomic<int>* outPid = nullptr)
	{
		std::vector<std::string> environment = fEnvironment;
		environment.push_back("PLIM_UPDATER_FAULTS=" + inRun.fFaults);
		environment.push_back("PLIM_UPDATER_FAULT_RECORD=" + RecordOf(inRun.fName));
		environment.push_back("PLIM_UPDATER_RENAME_DELAY=10");
		if (inRun.fBetweenRenames != 0)
			environment.push_back("PLIM_UPDATER_BETWEEN_RENAMES=" + std::to_string(inRun.fBetweenRenames));
		fs::create_directories(fRoot + "/run/" + inRun.fName);
		return RunProgram(FaultUpdaterExecutable(),
		                  {"--caller-log=1", "--log-dir=" + fRoot + "/run/" + inRun.fName + "/logs", "--restart-headless",
		                   inRun.fOutdated.empty() ? fOld : inRun.fOutdated, fNew},
		                  environment, fRoot, outPid);
	}

	std::string RecordOf(const std::string& inName) const { return fRoot + "/run/" + inName + "/faults"; }

	std::string LogOf(const std::string& inName) const
	{
		std::string log;
		const std::string folder = fRoot + "/run/" + inName + "/logs";
		for (const std::string& name : ListFolder(folder))
			log += ReadFile(folder + "/" + name);
		return log;
	}

	std::string Backup() const { return fRoot + "/My App_old0001.app"; }

	// The names in the install place's folder that do not start with a dot, but the proof files
	// that the restarted applications write.
	std::vector<std::string> VisibleNames() const
	{
		std::vector<std::string> visible;
		for (const std::string& name : ListFolder(fRoot))
			if (name[0] != '.' && name.rfind("proof.txt", 0) != 0)
				visible.push_back(name);
		return visible;
	}

	// The versions of the bundles in the Trash, as their resource file tells.
	std::vector<std::string> TrashedVersions() const
	{
		std::vector<std::string> versions;
		const std::string files = fRoot + "/xdg/Trash/files";
		for (const std::string& name : ListFolder(files))
			versions.push_back(ReadFile(files + "/" + name + "/Contents/Resources/data.txt"));
		std::sort(versions.begin(), versions.end());
		return versions;
	}
};

TEST_F(UpdaterStoppedRun, RunThatWaitedForTheLockPutsBackWhatTheHolderLeft)
{
	// The first run holds the install place's lock and is paused while it copies the new bundle
	// beside the install place, before it made any record. The second run starts and waits for the
	// lock. The first run goes on, without the exchange, and is killed between its two renames:
	// the install place is empty. The second run, once it holds the lock, puts the old bundle back
	// from the first run's record, then updates.
	std::atomic<int> firstPid{0};
	RunResult first;
	std::thread firstRun([&] {
		first = Update({kNoExchange + ",mkdir:1:1:-" + std::to_string(SIGSTOP) + ":/.My App.app.updating", SIGKILL}, &firstPid);
	});
	const bool paused = WaitUntil([&] { return !ReadFile(RecordOf("first")).empty(); }, 30000) && WaitForStop(firstPid, 10000);
	EXPECT_TRUE(paused) << "the first run never reached its copy: " << ReadFile(RecordOf("first"));

	RunResult second;
	std::atomic<bool> secondDone{false};
	std::thread secondRun([&] {
		second = Update({"", 0, "second"});
		secondDone = true;
	});
	EXPECT_TRUE(WaitUntil([&] { return LogOf("second").find("Waiting for another update") != std::string::npos; }, 30000))
	    << "the second run did not wait: " << LogOf("second");
	if (firstPid.load() > 0)
		::kill(firstPid.load(), SIGCONT);
	firstRun.join();
	secondRun.join();

	EXPECT_EQ(first.fExitCode, 128 + SIGKILL) << first.fStderr;
	EXPECT_NE(ReadFile(RecordOf("first")).find("between-renames"), std::string::npos) << ReadFile(RecordOf("first"));
	const std::string log = LogOf("second");
	EXPECT_EQ(second.fExitCode, 0) << second.fStderr << log;
	EXPECT_EQ(second.fStdout, "waitquit,-1\n");
	EXPECT_NE(log.find("INFO - An earlier update was stopped between its renames: the out-of-date application is put back at " +
	                   fOld + "/"),
	          std::string::npos)
	    << log;
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	EXPECT_EQ(TrashedVersions(), std::vector<std::string>{"resource of 1.0\n"});
	EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"My App.app", "new", "run", "xdg"}));
	for (const std::string& name : ListFolder(fRoot))
		EXPECT_NE(name[0], '.') << name << " is left";
}

TEST_F(UpdaterStoppedRun, AFolderWhoseNameDiffersOnlyInLetterCaseIsNeverTakenForTheInstallPlace)
{
	// Beside "My App.app" lies the user's other application "my app.app" (the file system tells
	// letter case apart). A run without the exchange is killed between its renames: the exact
	// install name is free. The next run, with the exchange or without, puts the old bundle back at
	// the exact name from the record, then updates it; the other application is never moved,
	// replaced nor sent to the Trash, and what lies at its own hidden name stays for its runs.
	for (const std::string& nextFaults : {std::string(), kNoExchange})
	{
		SCOPED_TRACE(nextFaults.empty() ? "next run with the exchange" : "next run without the exchange");
		TearDown();
		SetUp();
		const std::string other = fRoot + "/my app.app";
		MakeApp(other, "other", fRoot + "/other-proof.txt");
		const Snapshot otherBefore = TakeSnapshot(other);
		const std::string otherHidden = fRoot + "/.my app.app.updating";
		MakeApp(otherHidden, "other's copy", fRoot + "/other-proof.txt");
		const Snapshot otherHiddenBefore = TakeSnapshot(otherHidden);
		const Snapshot old = TakeSnapshot(fOld);

		const RunResult killed = Update({kNoExchange, SIGKILL});
		ASSERT_NE(ReadFile(RecordOf("first")).find("between-renames"), std::string::npos) << ReadFile(RecordOf("first"));
		EXPECT_NE(killed.fExitCode, 0);
		ASSERT_FALSE(Exists(fOld));
		ASSERT_EQ(TakeSnapshot(Backup()), old);

		const RunResult next = Update({nextFaults, 0, "second"});
		const std::string log = LogOf("second");
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_NE(log.find("INFO - An earlier update was stopped between its renames: the out-of-date application is put "
		                   "back at " + fOld + "/"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(TakeSnapshot(other), otherBefore) << "the other application was taken";
		EXPECT_EQ(TakeSnapshot(otherHidden), otherHiddenBefore) << "the other application's hidden copy was taken";
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		EXPECT_EQ(TrashedVersions(), std::vector<std::string>{"resource of 1.0\n"});
		EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"My App.app", "my app.app", "new", "run", "xdg"}));
		for (const std::string& name : ListFolder(fRoot))
			EXPECT_TRUE(name[0] != '.' || name == ".my app.app.updating") << name << " is left";
	}
}

TEST_F(UpdaterStoppedRun, AnotherApplicationsUpdateLeavesWhatAStoppedRunLeftBesideItsEmptyInstallPlace)
{
	// Beside "My App.app" lies the user's other application "MY APP.app" (the file system tells
	// letter case apart; the file layer's lookup ignores it). A run on "My App.app" without the
	// exchange is killed between its renames: its install place is empty, its record names its old
	// bundle at "My App_old0001.app" and its copy of the new one at ".My App.app.updating". The
	// update of "MY APP.app" meanwhile moves and removes none of these: the hidden names of another
	// application are matched exactly. The next run on "My App.app" then puts its old bundle back
	// and updates it.
	const std::string other = fRoot + "/MY APP.app";
	MakeApp(other, "other", fRoot + "/other-proof.txt");
	const Snapshot old = TakeSnapshot(fOld);
	const Snapshot incoming = TakeSnapshot(fNew);

	const RunResult killed = Update({kNoExchange, SIGKILL});
	ASSERT_NE(ReadFile(RecordOf("first")).find("between-renames"), std::string::npos)
	    << ReadFile(RecordOf("first")) << killed.fStderr << LogOf("first");
	EXPECT_NE(killed.fExitCode, 0);
	ASSERT_FALSE(Exists(fOld));
	ASSERT_EQ(TakeSnapshot(Backup()), old);
	const std::string copy = fRoot + "/.My App.app.updating";
	ASSERT_EQ(TakeSnapshot(copy), incoming);
	const std::string record = fRoot + "/.My App.app.swap";
	ASSERT_TRUE(Exists(record));

	const RunResult otherRun = Update({"", 0, "other", other});
	const std::string otherLog = LogOf("other");
	EXPECT_EQ(otherRun.fExitCode, 0) << otherRun.fStderr << otherLog;
	EXPECT_EQ(ReadFile(other + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	EXPECT_EQ(otherLog.find(copy), std::string::npos) << otherLog;
	EXPECT_EQ(TakeSnapshot(copy), incoming) << "the stopped run's copy was taken";
	EXPECT_EQ(TakeSnapshot(Backup()), old) << "the stopped run's backup was taken";
	EXPECT_TRUE(Exists(record)) << "the stopped run's record was taken";

	const RunResult next = Update({"", 0, "second"});
	const std::string log = LogOf("second");
	EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
	EXPECT_NE(log.find("INFO - An earlier update was stopped between its renames: the out-of-date application is put "
	                   "back at " + fOld + "/"),
	          std::string::npos)
	    << log;
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	EXPECT_EQ(TrashedVersions(), (std::vector<std::string>{"resource of 1.0\n", "resource of other\n"}));
	EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"MY APP.app", "My App.app", "new", "run", "xdg"}));
	for (const std::string& name : ListFolder(fRoot))
		EXPECT_NE(name[0], '.') << name << " is left";
}

TEST_F(UpdaterStoppedRun, RunKilledAtTheTrashStepLeavesItsBackupForTheNextRunToTrash)
{
	// A run is killed once its Trash info file is written, or just before the backup's move into
	// the Trash: the new bundle is in place and the backup still beside it. The next run on the
	// install place sends that backup to the Trash before it updates, so that no backup stays in
	// sight.
	struct Case
	{
		const char* fName;
		std::string fFaults;
	};
	const std::string kill = std::to_string(SIGKILL);
	const Case cases[] = {
	    {"info file written", "sync:1:1:-" + kill + ":.trashinfo"},
	    {"move into the Trash", "rename:1:1:-" + kill + ":/My App_old0001.app"},
	    {"info file written, swap without the exchange", kNoExchange + ",sync:1:1:-" + kill + ":.trashinfo"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		const Snapshot old = TakeSnapshot(fOld);
		const RunResult killed = Update({c.fFaults});
		ASSERT_EQ(killed.fExitCode, 128 + SIGKILL) << killed.fStderr << LogOf("first");
		ASSERT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		ASSERT_EQ(TakeSnapshot(Backup()), old);

		const RunResult next = Update({"", 0, "second"});
		const std::string log = LogOf("second");
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_NE(log.find("INFO - An earlier update was stopped before it ended: its backup " + Backup() +
		                   "/ goes to the Trash"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		// The killed run's backup (1.0) and this run's (a copy of 2.0), both whole in the Trash, each
		// with its info file, and no info file without its item.
		EXPECT_EQ(TrashedVersions(), (std::vector<std::string>{"resource of 1.0\n", "resource of 2.0\n"}));
		std::vector<std::string> infos;
		for (const std::string& name : ListFolder(fRoot + "/xdg/Trash/files"))
			infos.push_back(name + ".trashinfo");
		std::sort(infos.begin(), infos.end());
		EXPECT_EQ(ListFolder(fRoot + "/xdg/Trash/info"), infos);
		EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"My App.app", "new", "run", "xdg"}));
		for (const std::string& name : ListFolder(fRoot))
			EXPECT_NE(name[0], '.') << name << " is left";
	}
}

TEST_F(UpdaterStoppedRun, CommandThatSpellsTheInstallPlaceInAnotherLetterCaseFinishesItsStoppedRun)
{
	// The command names ".../my app.app" while the disk holds "My App.app", which the lookup that
	// ignores letter case finds. A run of that command is killed with the exchange taken away:
	// between its renames (the install place is empty), partway through the delete of the
	// copy-then-delete fallback, or at the Trash step. The same command again finds the record the
	// killed run left, deals with what it left, and updates: the whole new bundle in place under
	// the disk's spelling, nothing beside it, the old bundle whole in the Trash.
	struct Case
	{
		const char* fName;
		std::string fKilled;
		int fBetweenRenames;
		std::string fNext;
		std::vector<std::string> fTrashed;
	};
	const std::string kill = std::to_string(SIGKILL);
	const Case cases[] = {
	    {"between the renames", kNoExchange, SIGKILL, kNoExchange, {"resource of 1.0\n"}},
	    {"during the delete", "rename:1:0:18:/My App.app,remove:3:1:-" + kill + ":/My App.app/", 0,
	     "rename:1:0:18:/My App.app", {"resource of 1.0\n"}},
	    {"at the Trash step", kNoExchange + ",sync:1:1:-" + kill + ":.trashinfo", 0, "",
	     {"resource of 1.0\n", "resource of 2.0\n"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		const std::string given = fRoot + "/my app.app";
		const Snapshot old = TakeSnapshot(fOld);
		const RunResult killed = Update({c.fKilled, c.fBetweenRenames, "first", given});
		ASSERT_EQ(killed.fExitCode, 128 + SIGKILL) << killed.fStderr << LogOf("first");
		ASSERT_EQ(TakeSnapshot(Backup()), old);
		ASSERT_TRUE(Exists(fRoot + "/.My App.app.swap"));

		const RunResult next = Update({c.fNext, 0, "second", given});
		const std::string log = LogOf("second");
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n") << log;
		EXPECT_EQ(TrashedVersions(), c.fTrashed) << log;
		const std::string files = fRoot + "/xdg/Trash/files";
		const std::vector<std::string> trashed = ListFolder(files);
		EXPECT_TRUE(std::any_of(trashed.begin(), trashed.end(),
		                        [&](const std::string& inName) { return TakeSnapshot(files + "/" + inName) == old; }))
		    << "the old bundle is not whole in the Trash";
		EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"My App.app", "new", "run", "xdg"}));
		for (const std::string& name : ListFolder(fRoot))
			EXPECT_NE(name[0], '.') << name << " is left";
	}
}

TEST_F(UpdaterStoppedRun, TrashInfoOfABackupThatNoLongerGoesThereIsRemoved)
{
	// A run is killed once the info file of its backup's move into the Trash is written. Then the
	// backup is no longer the folder that run left: gone, or put back as a copy of itself (another
	// inode and birth time). The next run leaves what is there as it is, updates, and removes the
	// info file that the killed run made and did not use; the Trash holds no info file without
	// its item. Another info file that names the backup's path but has its item stays.
	struct Case
	{
		const char* fName;
		std::function<void(const std::string&)> fChange;
		bool fBackupStays;
	};
	const Case cases[] = {
	    {"backup removed", [](const std::string& inBackup) { fs::remove_all(inBackup); }, false},
	    {"backup copied anew",
	     [](const std::string& inBackup) {
		     fs::rename(inBackup, inBackup + ".moved");
		     fs::copy(inBackup + ".moved", inBackup, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
		     fs::remove_all(inBackup + ".moved");
	     },
	     true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		const RunResult killed = Update({"sync:1:1:-" + std::to_string(SIGKILL) + ":.trashinfo"});
		ASSERT_EQ(killed.fExitCode, 128 + SIGKILL) << killed.fStderr << LogOf("first");
		const std::string info = fRoot + "/xdg/Trash/info";
		ASSERT_EQ(ListFolder(info), std::vector<std::string>{"My App_old0001.app.trashinfo"});
		// An earlier move of a folder at the same path, which reached the Trash.
		const std::string earlierInfo = ReadFile(info + "/My App_old0001.app.trashinfo");
		WriteFile(info + "/My App_old0001 2.app.trashinfo", earlierInfo);
		WriteFile(fRoot + "/xdg/Trash/files/My App_old0001 2.app/kept.txt", "kept\n");
		const Snapshot backup = TakeSnapshot(Backup());
		c.fChange(Backup());

		const RunResult next = Update({"", 0, "second"});
		const std::string log = LogOf("second");
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_NE(log.find("INFO - Removed the Trash's info file " + info +
		                   "/My App_old0001.app.trashinfo, which an earlier update made for its backup and did not use"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		EXPECT_EQ(TakeSnapshot(Backup()), c.fBackupStays ? backup : Snapshot());
		std::vector<std::string> infos;
		for (const std::string& name : ListFolder(fRoot + "/xdg/Trash/files"))
			infos.push_back(name + ".trashinfo");
		std::sort(infos.begin(), infos.end());
		EXPECT_EQ(ListFolder(info), infos);
		EXPECT_EQ(ReadFile(info + "/My App_old0001 2.app.trashinfo"), earlierInfo);
	}
}

TEST_F(UpdaterStoppedRun, TrashInfoOfAStoppedRunsBackupThatNoLongerGoesThereIsRemoved)
{
	// A run is killed once its swap is done, before it removes its record: the next run sends
	// that run's backup to the Trash and is killed once the info file of the move is written.
	// Then the backup is removed. The run after updates and removes the info file made and not
	// used: the Trash holds no info file without its item.
	const std::string kill = std::to_string(SIGKILL);
	const RunResult first = Update({kNoExchange + ",remove:1:1:-" + kill + ":.swap"});
	ASSERT_EQ(first.fExitCode, 128 + SIGKILL) << first.fStderr << LogOf("first");
	ASSERT_TRUE(Exists(fRoot + "/.My App.app.swap"));
	const RunResult second = Update({"sync:1:1:-" + kill + ":.trashinfo", 0, "second"});
	ASSERT_EQ(second.fExitCode, 128 + SIGKILL) << second.fStderr << LogOf("second");
	const std::string info = fRoot + "/xdg/Trash/info";
	ASSERT_EQ(ListFolder(info).size(), 1u) << LogOf("second");
	const std::string infoName = ListFolder(info).front();
	fs::remove_all(Backup());

	const RunResult third = Update({"", 0, "third"});
	const std::string log = LogOf("third");
	EXPECT_EQ(third.fExitCode, 0) << third.fStderr << log;
	EXPECT_NE(log.find("INFO - Removed the Trash's info file " + info + "/" + infoName), std::string::npos) << log;
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	std::vector<std::string> infos;
	for (const std::string& name : ListFolder(fRoot + "/xdg/Trash/files"))
		infos.push_back(name + ".trashinfo");
	std::sort(infos.begin(), infos.end());
	EXPECT_EQ(ListFolder(info), infos);
}

TEST_F(UpdaterStoppedRun, RecordThatCannotBeReadBesideAnEmptyInstallPlaceSaysWhereTheBackupsAre)
{
	// A run without the exchange is killed between its renames: the install place is empty and the
	// application lies whole at its backup name. Its record is then cut short, overwritten with
	// garbage, or made 1 MiB long. Each run after says, in the log and in the alert, that the
	// record could not be read and where the backups beside the install place lie, and leaves
	// everything as it is.
	struct Case
	{
		const char* fName;
		std::function<std::string(const std::string&)> fDamage;
		const char* fWhy;
	};
	const Case cases[] = {
	    {"cut short", [](const std::string& inText) { return inText.substr(0, inText.size() / 2); },
	     "it does not hold a whole swap record"},
	    {"garbage", [](const std::string&) { return std::string("\x7f\x01garbage\n"); }, "it does not hold a whole swap record"},
	    {"1 MiB", [](const std::string& inText) { return inText + std::string(1 << 20, '0'); }, "File too large"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		// An older backup, left by a run killed at its restart.
		const std::string older = fRoot + "/My App_old0001.app";
		MakeApp(older, "0.9", fProof);
		const std::string backup = fRoot + "/My App_old0002.app";
		const RunResult killed = Update({kNoExchange, SIGKILL});
		ASSERT_NE(ReadFile(RecordOf("first")).find("between-renames"), std::string::npos) << ReadFile(RecordOf("first"));
		ASSERT_FALSE(Exists(fOld));
		const std::string record = fRoot + "/.My App.app.swap";
		WriteFile(record, c.fDamage(ReadFile(record)), 0600);
		const Snapshot before = TakeSnapshot(backup);
		ASSERT_FALSE(before.empty());
		const std::vector<std::string> names = ListFolder(fRoot);
		for (const char* run : {"second", "third"})
		{
			SCOPED_TRACE(run);
			const RunResult next = Update({"", 0, run});
			const std::string log = LogOf(run);
			EXPECT_EQ(next.fExitCode, 2) << next.fStderr << log;
			EXPECT_NE(log.find("ERROR - The application to update is not at " + fOld +
			                   "/, and the record that an earlier update left beside it, " + record + ", could not be read (" +
			                   c.fWhy + "): everything is left as it is. The application's backups beside it: " + older +
			                   "/, " + backup + "/\n"),
			          std::string::npos)
			    << log;
			EXPECT_NE(next.fStderr.find("could not be read. The application's backups beside it: '" + older + "/', '" +
			                            backup + "/'."),
			          std::string::npos)
			    << next.fStderr;
			EXPECT_EQ(next.fStderr.find("The application to update was not found"), std::string::npos) << next.fStderr;
			EXPECT_EQ(TakeSnapshot(backup), before);
			EXPECT_EQ(ListFolder(fRoot), names);
		}
	}
}

TEST_F(UpdaterStoppedRun, AlertOfAnUnreadableRecordNamesTheBackupsOrSaysHowManyMoreTheLogNames)
{
	// Six older backups take the numbers 2 to 7; the run killed between its renames leaves the
	// application whole at the first free one, "My App_old0001.app". Its record is then garbage.
	// The alert names the backups from the lowest number, that one first, and says how many more
	// there are and that the log names them all; the log does.
	std::vector<std::string> backups;
	for (int n = 1; n <= 7; ++n)
		backups.push_back(fRoot + "/My App_old000" + std::to_string(n) + ".app");
	for (size_t i = 1; i < backups.size(); ++i)
		MakeApp(backups[i], "0.9", fProof);
	const RunResult killed = Update({kNoExchange, SIGKILL});
	ASSERT_NE(ReadFile(RecordOf("first")).find("between-renames"), std::string::npos) << ReadFile(RecordOf("first"));
	ASSERT_FALSE(Exists(fOld));
	ASSERT_EQ(ReadFile(backups[0] + "/Contents/Resources/data.txt"), "resource of 1.0\n");
	WriteFile(fRoot + "/.My App.app.swap", "garbage\n", 0600);

	const RunResult next = Update({"", 0, "second"});
	EXPECT_EQ(next.fExitCode, 2) << next.fStderr;
	std::string named;
	for (size_t i = 0; i < 5; ++i)
		named += (i == 0 ? "'" : ", '") + backups[i] + "/'";
	EXPECT_NE(next.fStderr.find("The application's backups beside it: " + named +
	                            ", and 2 more, which the log names with all the others."),
	          std::string::npos)
	    << next.fStderr;
	std::string listed;
	for (size_t i = 0; i < backups.size(); ++i)
		listed += (i == 0 ? "" : ", ") + backups[i] + "/";
	EXPECT_NE(LogOf("second").find("The application's backups beside it: " + listed + "\n"), std::string::npos)
	    << LogOf("second");
	EXPECT_EQ(ReadFile(backups[0] + "/Contents/Resources/data.txt"), "resource of 1.0\n");
}

} // namespace
