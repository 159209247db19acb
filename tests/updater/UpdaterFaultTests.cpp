// Forced failures at every step of an update, in real runs of the test variant of the updater
// (UpdaterFaults.app, which arms failures named by its environment): whichever call fails, and
// whether it fails once or for good, the destination holds a runnable application, old or new,
// whole; the exit code and the log tell which; neither bundle loses anything.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <mutex>
#include <atomic>

#include "UpdaterTestSupport.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

std::string FaultUpdaterBundle()
{
	const std::string shipped = UpdaterBundle();
	return shipped.substr(0, shipped.rfind('/')) + "/UpdaterFaults.app";
}

// Every item of a tree by relative path: kind, mode and content (a link by its text, never
// followed).
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const std::string& inRoot)
{
	Snapshot snapshot;
	std::error_code error;
	if (!fs::is_directory(fs::symlink_status(inRoot, error)))
		return snapshot;
	for (auto it = fs::recursive_directory_iterator(inRoot, error); !error && it != fs::recursive_directory_iterator();
	     it.increment(error))
	{
		const std::string path = it->path().string();
		const std::string relative = path.substr(inRoot.size());
		struct stat status;
		if (::lstat(path.c_str(), &status) != 0)
			continue;
		std::string& entry = snapshot[relative];
		if (S_ISLNK(status.st_mode))
			entry = "link " + fs::read_symlink(path, error).string();
		else if (S_ISDIR(status.st_mode))
			entry = "folder " + std::to_string(status.st_mode & 07777);
		else
			entry = "file " + std::to_string(status.st_mode & 07777) + " " + ReadFile(path);
	}
	return snapshot;
}

struct FiredFault
{
	std::string fPoint;
	std::string fPath;
};

// One run: the faults armed, what fired and what the run left.
struct FaultRun
{
	std::string fFaults;
	RunResult fResult;
	std::vector<FiredFault> fFired;
	std::vector<std::string> fLog;

	bool Logged(const std::string& inLine) const
	{
		for (const std::string& line : fLog)
			if (line == inLine)
				return true;
		return false;
	}
	size_t CountLogged(const std::string& inText) const
	{
		size_t count = 0;
		for (const std::string& line : fLog)
			count += line.find(inText) != std::string::npos ? 1 : 0;
		return count;
	}
	bool Fired(const std::string& inPoint) const
	{
		for (const FiredFault& fault : fFired)
			if (fault.fPoint == inPoint)
				return true;
		return false;
	}
};

// The Trash of the root file system's top folder, which takes what the home Trash cannot.
std::string TopTrash() { return "/.Trash-" + std::to_string(::getuid()); }

// The item of that Trash that came from inPath ("" when none).
std::string TopTrashItemFrom(const std::string& inPath)
{
	std::string encoded;
	for (char c : inPath.substr(1))
		encoded += c == ' ' ? std::string("%20") : std::string(1, c);
	for (const std::string& info : ListFolder(TopTrash() + "/info"))
		if (ReadFile(TopTrash() + "/info/" + info).find("\nPath=" + encoded + "\n") != std::string::npos &&
		    info.size() > 10)
			return TopTrash() + "/files/" + info.substr(0, info.size() - 10);
	return std::string();
}

class UpdaterFaults : public TempFolder
{
protected:
	void SetUp() override
	{
		TempFolder::SetUp();
		fHadTopTrash = Exists(TopTrash());
	}
	// What the runs put in the top-folder Trash goes, and the Trash too when they made it.
	void TearDown() override
	{
		for (const std::string& info : ListFolder(TopTrash() + "/info"))
			if (ReadFile(TopTrash() + "/info/" + info).find("\nPath=" + fRoot.substr(1) + "/") != std::string::npos)
			{
				std::error_code error;
				fs::remove_all(TopTrash() + "/files/" + info.substr(0, info.size() - 10), error);
				fs::remove(TopTrash() + "/info/" + info, error);
			}
		if (!fHadTopTrash)
		{
			std::error_code error;
			fs::remove(TopTrash() + "/files", error);
			fs::remove(TopTrash() + "/info", error);
			fs::remove(TopTrash(), error);
		}
		TempFolder::TearDown();
	}

	// One update's folder: a fresh pair of bundles (a folder tree a few levels deep, a link in
	// the new one), the client-information file that makes the updater customise the new bundle, the
	// log, the Trash and the record of forced failures.
	struct Scenario
	{
		std::string fRun, fOld, fNew, fProof;
		Snapshot fOldSnapshot, fNewSnapshot;
	};

	Scenario Prepare(const std::string& inFolder)
	{
		Scenario scenario;
		scenario.fRun = inFolder;
		scenario.fOld = inFolder + "/My App.app";
		scenario.fNew = inFolder + "/new/My App.app";
		scenario.fProof = inFolder + "/proof.txt";
		MakeApp(scenario.fOld, "1.0", scenario.fProof);
		MakeApp(scenario.fNew, "2.0", scenario.fProof);
		fs::create_symlink("data.txt", scenario.fNew + "/Contents/Resources/texts");
		WriteFile(inFolder + "/client.json", R"({"ServerPlatform":"win","BuildIPAdress":"host","BuildIPPort":"1"})");
		scenario.fOldSnapshot = TakeSnapshot(scenario.fOld);
		scenario.fNewSnapshot = TakeSnapshot(scenario.fNew);
		return scenario;
	}

	static FaultRun Run(const Scenario& inScenario, const std::string& inFaults, bool inCustomise = true)
	{
		FaultRun run;
		run.fFaults = inFaults;
		const std::string& folder = inScenario.fRun;
		const std::string record = folder + "/record";
		const std::vector<std::string> environment = {"XDG_DATA_HOME=" + folder + "/xdg", "PLIM_NO_DIALOGS=1",
		                                              "PLIM_UPDATER_FAULTS=" + inFaults,
		                                              "PLIM_UPDATER_FAULT_RECORD=" + record,
		                                              "PLIM_UPDATER_RENAME_DELAY=10",
		                                              // Many short runs: the leak check at each exit is left to the
		                                              // other end-to-end tests.
		                                              "ASAN_OPTIONS=detect_leaks=0"};
		std::vector<std::string> arguments = {"--caller-log=1", "--log-dir=" + folder + "/logs", "--restart-headless"};
		if (inCustomise)
			arguments.push_back("--client-info=" + folder + "/client.json");
		arguments.push_back(inScenario.fOld);
		arguments.push_back(inScenario.fNew);
		run.fResult = RunProgram(FaultUpdaterBundle() + "/Contents/MacOS/Updater", arguments, environment, folder);
		std::stringstream fired(ReadFile(record));
		for (std::string line; std::getline(fired, line);)
		{
			const size_t first = line.find(' ');
			const size_t second = line.find(' ', first + 1);
			if (first != std::string::npos && second != std::string::npos)
				run.fFired.push_back({line.substr(0, first), line.substr(second + 1)});
		}
		for (const std::string& name : ListFolder(folder + "/logs"))
		{
			std::stringstream in(ReadFile(folder + "/logs/" + name));
			for (std::string line; std::getline(in, line);)
			{
				const size_t dash = line.find("] ");
				run.fLog.push_back(dash == std::string::npos ? line : line.substr(dash + 2));
			}
		}
		return run;
	}

	// The version the installed application proves when its executable runs (the whole bundle
	// is compared as well), or what went wrong.
	static std::string StartInstalled(const Scenario& inScenario)
	{
		fs::remove(inScenario.fProof);
		RunResult ran = RunProgram(inScenario.fOld + "/Contents/MacOS/app", {});
		if (ran.fExitCode != 0)
			return "<exit " + std::to_string(ran.fExitCode) + ": " + ran.fStderr + ">";
		return Exists(inScenario.fProof) ? ReadFile(inScenario.fProof) : std::string("<no proof>");
	}

	// Which step of the update a forced failure hit, from the path it concerned.
	static std::string StepOf(const Scenario& inScenario, const FiredFault& inFault, const FaultRun& inRun)
	{
		const auto under = [&](const std::string& inFolder) { return inFault.fPath.rfind(inFolder, 0) == 0; };
		const std::string backup = inScenario.fRun + "/My App_old0001.app";
		if (inFault.fPoint == "spawn")
			return "restart";
		if (under(inScenario.fRun + "/logs"))
			return "log";
		if (under(inScenario.fNew))
			return "customisation";
		if (inFault.fPath.find("Trash") != std::string::npos || under(inScenario.fRun + "/xdg"))
			return "trash";
		if (under(backup))
		{
			if (inFault.fPoint == "remove")
				return "backup delete";
			if (inFault.fPoint == "rename")
				return inRun.Logged("INFO - Rolling back up-to-date application install") ? "rollback rename" : "trash";
		}
		if (under(inScenario.fOld))
		{
			if (inFault.fPoint == "rename")
				return "backup rename";
			return inFault.fPoint == "remove" ? "copy clean-up or rollback delete" : "copy";
		}
		return "other: " + inFault.fPoint + " " + inFault.fPath;
	}

	// What must hold after every run, whatever failed.
	static void CheckRun(const Scenario& inScenario, const FaultRun& inRun)
	{
		SCOPED_TRACE("faults " + inRun.fFaults + ", log:\n" + [&] {
			std::string all;
			for (const std::string& line : inRun.fLog)
				all += "  " + line + "\n";
			return all;
		}());
		const std::string& folder = inScenario.fRun;
		const int code = inRun.fResult.fExitCode;
		ASSERT_TRUE(code == 0 || code == 2) << code << " " << inRun.fResult.fStderr;

		// The up-to-date bundle is read, never moved nor taken apart; the customisation only adds
		// its folder and file.
		const Snapshot source = TakeSnapshot(inScenario.fNew);
		Snapshot uncustomised = source;
		uncustomised.erase("/Contents/Database");
		uncustomised.erase("/Contents/Database/EnginedServer.7Jlink");
		EXPECT_EQ(uncustomised, inScenario.fNewSnapshot) << "the up-to-date bundle changed";

		// The destination holds one whole bundle, old or new (as customised), and it runs.
		const Snapshot installed = TakeSnapshot(inScenario.fOld);
		const bool isOld = installed == inScenario.fOldSnapshot;
		const bool isNew = installed == source;
		ASSERT_TRUE(isOld || isNew) << "the destination is neither bundle whole (" << installed.size() << " items)";
		EXPECT_EQ(StartInstalled(inScenario), isOld ? "1.0" : "2.0");

		// The old bundle is kept whole: in place, as the backup beside it, or in a Trash. Only a
		// backup that no Trash took is deleted (and may be left in part when that fails too),
		// once the new application runs.
		const std::string backup = folder + "/My App_old0001.app";
		std::string trashed = folder + "/xdg/Trash/files/My App_old0001.app";
		if (!Exists(trashed))
			trashed = TopTrashItemFrom(backup);
		const bool backupBeside = Exists(backup);
		const bool backupTrashed = !trashed.empty() && Exists(trashed);
		const bool restarted = inRun.Logged("INFO - Up-to-date application restarted");
		if (backupBeside && !restarted)
		{
			EXPECT_EQ(TakeSnapshot(backup), inScenario.fOldSnapshot) << "the backup beside is not whole";
		}
		if (backupTrashed)
		{
			EXPECT_EQ(TakeSnapshot(trashed), inScenario.fOldSnapshot) << "the backup in the Trash is not whole";
		}
		if (isOld)
		{
			EXPECT_FALSE(backupBeside || backupTrashed) << "a restored bundle leaves no backup";
		}

		// Nothing else is left beside the destination, but for what the rollback could not
		// delete, moved aside and logged.
		const std::string aside = "My App_failed0001.app";
		for (const std::string& name : ListFolder(folder))
			EXPECT_TRUE(name == "My App.app" || name == "new" || name == "logs" || name == "xdg" || name == "record" ||
			            name == "proof.txt" || name == "client.json" || (name == "My App_old0001.app" && isNew) ||
			            (name == aside && isOld && inRun.Logged("INFO - Incomplete install moved aside to " + folder + "/" + aside + "/")))
			    << "left beside the destination: " << name;

		// The exit code and the log tell the same story as the destination.
		const bool logged = !inRun.fLog.empty();
		if (code == 0)
		{
			EXPECT_TRUE(isNew);
			EXPECT_TRUE(backupTrashed && !backupBeside);
			EXPECT_EQ(inRun.fResult.fStdout, "waitquit,-1\n");
			ASSERT_TRUE(logged);
			EXPECT_EQ(inRun.fLog.back().rfind("INFO - Update successful - ", 0), 0u);
			EXPECT_EQ(inRun.CountLogged("ERROR - "), 0u);
			return;
		}
		if (logged)
		{
			// The outcome line, then each error once more as an error record with its number.
			size_t outcome = inRun.fLog.size();
			while (outcome > 0 && inRun.fLog[outcome - 1].rfind("ERROR - [", 0) == 0)
				--outcome;
			ASSERT_GT(outcome, 0u);
			EXPECT_EQ(inRun.fLog[outcome - 1].rfind("INFO - Update failed - ", 0), 0u) << inRun.fLog[outcome - 1];
			EXPECT_LT(outcome, inRun.fLog.size()) << "the errors are logged again as error records";
		}
		const bool installStarted = inRun.Logged("INFO - Proceeding with up-to-date application install...");
		if (isOld)
		{
			// Stopped before the swap (log, customisation: the caller is not told), or the
			// install failed and was rolled back.
			if (installStarted)
			{
				EXPECT_TRUE(inRun.Logged("ERROR - Up-to-date application install failed"));
			}
			else if (logged && !inRun.Logged("INFO - Waiting for external process to quit"))
			{
				EXPECT_EQ(inRun.fResult.fStdout, "");
			}
		}
		else if (inRun.Logged("ERROR - Up-to-date application restart failed"))
		{
			EXPECT_TRUE(backupBeside && !backupTrashed) << "a failed restart keeps the backup beside";
			EXPECT_GE(inRun.CountLogged("ERROR - Failed to restart updated application (returned error "), 1u);
		}
		else
		{
			// The new application runs; only the backup's disposal failed.
			ASSERT_TRUE(logged);
			EXPECT_TRUE(restarted);
			EXPECT_FALSE(backupTrashed);
		}
	}

	bool fHadTopTrash = false;
};

TEST_F(UpdaterFaults, EveryStepThatFailsLeavesARunnableApplication)
{
	struct Row
	{
		std::string fPoint;
		unsigned fTimes; // 1: a passing failure; 0: for good from that call on
		// Armed beside the row's point; "data:1:0" makes every file copy fail, so that the
		// row's failure strikes the clean-up and the rollback.
		std::string fAlso;
	};
	const Row rows[] = {
	    {"rename", 1, ""}, {"rename", 0, ""}, {"mkdir", 1, ""}, {"mkdir", 0, ""}, {"create", 1, ""},
	    {"create", 0, ""}, {"data", 1, ""}, {"data", 0, ""}, {"chmod", 1, ""}, {"chmod", 0, ""},
	    {"spawn", 1, ""}, {"remove", 1, "data:1:0"}, {"remove", 0, "data:1:0"}, {"rename", 1, "data:1:0"},
	    // Four failures in a row: the last attempt a rename gets succeeds.
	    {"rename", 4, "data:1:0"},
	    // No Trash (no folder of one can be made): the failure strikes the deletion of the backup.
	    {"remove", 1, "mkdir:1:0:5:Trash"}, {"remove", 0, "mkdir:1:0:5:Trash"},
	};
	// The rows run side by side, each in folders of its own; within a row the nth call of its
	// point fails, for n = 1, 2, ... until a run makes fewer calls than n.
	std::mutex mutex;
	std::set<std::string> steps;
	std::atomic<size_t> nextRow{0};
	std::atomic<int> runs{0};
	const auto work = [&] {
		for (size_t r = nextRow++; r < std::size(rows); r = nextRow++)
		{
			const Row& row = rows[r];
			for (unsigned nth = 1; nth <= 60; ++nth)
			{
				const Scenario scenario = Prepare(fRoot + "/run" + std::to_string(++runs));
				std::string faults = row.fPoint + ":" + std::to_string(nth) + ":" + std::to_string(row.fTimes);
				if (!row.fAlso.empty())
					faults += "," + row.fAlso;
				const FaultRun run = Run(scenario, faults);
				if (!run.Fired(row.fPoint))
					break;
				{
					std::lock_guard<std::mutex> lock(mutex);
					for (const FiredFault& fault : run.fFired)
						if (fault.fPoint == row.fPoint)
							steps.insert(StepOf(scenario, fault, run));
				}
				CheckRun(scenario, run);
			}
		}
	};
	std::vector<std::thread> workers;
	for (int i = 0; i < 4; ++i)
		workers.emplace_back(work);
	for (std::thread& worker : workers)
		worker.join();
	// Every step was struck at least once.
	for (const char* step : {"log", "customisation", "backup rename", "copy", "copy clean-up or rollback delete",
	                         "rollback rename", "restart", "trash", "backup delete"})
		EXPECT_EQ(steps.count(step), 1u) << step;
	for (const std::string& step : steps)
		EXPECT_EQ(step.rfind("other", 0), std::string::npos) << step;
	std::printf("%d forced-failure runs\n", runs.load());
}

TEST_F(UpdaterFaults, PassingRenameFailureIsRetriedAndLastingOneChangesNothing)
{
	const Scenario once = Prepare(fRoot + "/once");
	const FaultRun passing = Run(once, "rename:1:1", false);
	ASSERT_TRUE(passing.Fired("rename"));
	EXPECT_EQ(passing.fResult.fExitCode, 0);
	EXPECT_EQ(passing.CountLogged("ERROR - "), 0u) << "the failed attempt leaves no error";
	CheckRun(once, passing);

	const Scenario lasting = Prepare(fRoot + "/lasting");
	const FaultRun failing = Run(lasting, "rename:1:0", false);
	EXPECT_EQ(failing.fResult.fExitCode, 2);
	EXPECT_EQ(failing.fFired.size(), 5u) << "the first attempt and four retries";
	// Four errors, each logged by the updater and once more as an error record.
	EXPECT_EQ(failing.CountLogged("could not be renamed to '"), 8u);
	EXPECT_EQ(failing.CountLogged("ERROR - [11] "), 4u);
	EXPECT_TRUE(failing.Logged("ERROR - Up-to-date application install failed"));
	EXPECT_FALSE(failing.Logged("INFO - Rolling back up-to-date application install"));
	CheckRun(lasting, failing);
}

TEST_F(UpdaterFaults, RollbackThatCannotDeleteTheCopyMovesItAsideAndRestores)
{
	// Every file copy fails, and so does every removal: the half copy stays, under its own name.
	const Scenario scenario = Prepare(fRoot + "/aside");
	const FaultRun run = Run(scenario, "data:1:0,remove:1:0", false);
	EXPECT_EQ(run.fResult.fExitCode, 2);
	EXPECT_TRUE(run.Logged("INFO - Incomplete install moved aside to " + scenario.fRun + "/My App_failed0001.app/"));
	EXPECT_TRUE(Exists(scenario.fRun + "/My App_failed0001.app"));
	EXPECT_EQ(TakeSnapshot(scenario.fOld), scenario.fOldSnapshot);
	CheckRun(scenario, run);
}

TEST_F(UpdaterFaults, ShippedUpdaterIgnoresTheFaultSwitch)
{
	const Scenario scenario = Prepare(fRoot + "/shipped");
	const std::vector<std::string> environment = {"XDG_DATA_HOME=" + scenario.fRun + "/xdg", "PLIM_NO_DIALOGS=1",
	                                              "PLIM_UPDATER_FAULTS=rename:1:0,data:1:0,spawn:1:0",
	                                              "PLIM_UPDATER_FAULT_RECORD=" + scenario.fRun + "/record"};
	RunResult result = RunProgram(UpdaterExecutable(), {scenario.fOld, scenario.fNew}, environment, scenario.fRun);
	EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
	EXPECT_FALSE(Exists(scenario.fRun + "/record"));
	EXPECT_EQ(StartInstalled(scenario), "2.0");
	// Nor is the switch anywhere in the shipped bundle's program.
	EXPECT_EQ(ReadFile(UpdaterExecutable()).find("PLIM_UPDATER_FAULTS"), std::string::npos);
}

} // namespace
