// Forced failures at every step of an update, in real runs of the test variant of the updater
// (UpdaterFaults.app, which arms failures named by its environment): whichever call fails, and
// whether it fails once or for good, the destination holds a runnable application, old or new,
// whole; the exit code and the log tell which; neither bundle loses anything.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <mutex>
#include <atomic>
#include <chrono>
#include <cstring>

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
	// Starts the installed application with a proof file of its own: one that an update
	// restarted may still be writing the shared one.
	static std::string StartInstalled(const Scenario& inScenario)
	{
		const std::string proof = inScenario.fProof + ".check";
		fs::remove(proof);
		RunResult ran = RunProgram(inScenario.fOld + "/Contents/MacOS/app", {}, {"PLIM_TEST_PROOF=" + proof});
		if (ran.fExitCode != 0)
			return "<exit " + std::to_string(ran.fExitCode) + ": " + ran.fStderr + ">";
		return Exists(proof) ? ReadFile(proof) : std::string("<no proof>");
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
		// The customisation writes into the copy under the hidden name.
		if (under(inScenario.fRun + "/.My App.app.updating/Contents/Database"))
			return "customisation";
		if (inFault.fPath.find("Trash") != std::string::npos || under(inScenario.fRun + "/xdg"))
			return "trash";
		// The record that names the backup until it is in the Trash.
		if (under(inScenario.fRun + "/.My App.app.swap"))
			return "backup record";
		if (under(backup))
		{
			if (inFault.fPoint == "remove")
				return "backup delete";
			if (inFault.fPoint == "rename")
				return inRun.Logged("INFO - Rolling back up-to-date application install") ? "rollback rename" : "trash";
		}
		// The hidden sibling that receives the copy, and then holds the old bundle until it takes
		// its backup name (or goes back in place).
		if (under(inScenario.fRun + "/.My App.app.updating"))
		{
			if (inFault.fPoint == "rename")
				return inRun.Logged("INFO - Rolling back up-to-date application install") ? "rollback rename" : "backup rename";
			return inFault.fPoint == "remove" ? "copy clean-up or rollback delete" : "copy";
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

		// The up-to-date bundle is only read; its copy is customised.
		EXPECT_EQ(TakeSnapshot(inScenario.fNew), inScenario.fNewSnapshot) << "the up-to-date bundle changed";

		// The destination holds one whole bundle, old or new (as customised), and it runs.
		const Snapshot installed = TakeSnapshot(inScenario.fOld);
		Snapshot uncustomised = installed;
		uncustomised.erase("/Contents/Database");
		uncustomised.erase("/Contents/Database/EnginedServer.7Jlink");
		const bool isOld = installed == inScenario.fOldSnapshot;
		const bool isNew = uncustomised == inScenario.fNewSnapshot;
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

		// Nothing else is left beside the destination, but for what the rollback could not remove
		// or put back, under the hidden name the next run cleans, and logged.
		const std::string incoming = folder + "/.My App.app.updating";
		const bool incomingLeft = inRun.Logged("INFO - Incomplete install left at " + incoming + "/ for the next update to remove");
		const bool oldLeft = inRun.Logged("INFO - Out-of-date application left at " + incoming + "/");
		// The record of the backup that a failed removal left beside the new bundle, spent: the next
		// run removes it.
		const std::string record = folder + "/.My App.app.swap";
		const bool recordLeft = std::any_of(inRun.fFired.begin(), inRun.fFired.end(), [&](const FiredFault& inFault) {
			return inFault.fPoint == "remove" && inFault.fPath == record;
		});
		for (const std::string& name : ListFolder(folder))
			EXPECT_TRUE(name == "My App.app" || name == "new" || name == "logs" || name == "xdg" || name == "record" ||
			            name.rfind("proof.txt", 0) == 0 || name == "client.json" || (name == "My App_old0001.app" && isNew) ||
			            (name == ".My App.app.updating" && ((isOld && incomingLeft) || (isNew && oldLeft))) ||
			            (name == ".My App.app.swap" && isNew && recordLeft))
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
		else if (inRun.Logged("ERROR - Up-to-date application install failed"))
		{
			// The backup rename and then the rollback's exchange kept failing: the new bundle
			// stays installed, the old one whole under the hidden name.
			EXPECT_TRUE(oldLeft);
			EXPECT_EQ(TakeSnapshot(incoming), inScenario.fOldSnapshot);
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
	    {"spawn", 1, ""}, {"remove", 1, "data:1:0"}, {"remove", 0, "data:1:0"},
	    // Five failures of the backup rename, then one or four of the rollback's exchange (the
	    // last attempt it gets succeeds).
	    {"rename", 6, ""}, {"rename", 9, ""},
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
	                         "rollback rename", "restart", "backup record", "trash", "backup delete"})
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

TEST_F(UpdaterFaults, RollbackThatCannotDeleteTheCopyLeavesItHiddenForTheNextRun)
{
	// Every file copy fails, and so does every removal: the half copy stays under its hidden
	// name beside the untouched application, and the next run removes it before it updates.
	const Scenario scenario = Prepare(fRoot + "/aside");
	const FaultRun run = Run(scenario, "data:1:0,remove:1:0", false);
	EXPECT_EQ(run.fResult.fExitCode, 2);
	const std::string incoming = scenario.fRun + "/.My App.app.updating";
	EXPECT_TRUE(Exists(incoming));
	EXPECT_EQ(TakeSnapshot(scenario.fOld), scenario.fOldSnapshot);
	CheckRun(scenario, run);

	const FaultRun next = Run(scenario, "", false);
	EXPECT_EQ(next.fResult.fExitCode, 0);
	EXPECT_TRUE(next.Logged("INFO - Removing the incomplete install of an earlier update (" + incoming + "/)"));
	EXPECT_FALSE(Exists(incoming));
	EXPECT_EQ(StartInstalled(scenario), "2.0");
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

// Whether two trees hold the same items (kind, mode, link text, bytes); "" when they do, else the
// first difference. Contents are compared in chunks, so large files cost no memory.
std::string CompareTrees(const std::string& inA, const std::string& inB)
{
	std::vector<std::string> a, b;
	std::error_code error;
	for (const auto& [root, names] : {std::pair<const std::string&, std::vector<std::string>&>{inA, a}, {inB, b}})
	{
		if (!fs::is_directory(fs::symlink_status(root, error)))
			return root + " is not a folder";
		for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
		     it.increment(error))
			names.push_back(it->path().string().substr(root.size()));
	}
	std::sort(a.begin(), a.end());
	std::sort(b.begin(), b.end());
	if (a != b)
		return "different items (" + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ")";
	for (const std::string& relative : a)
	{
		struct stat sa, sb;
		if (::lstat((inA + relative).c_str(), &sa) != 0 || ::lstat((inB + relative).c_str(), &sb) != 0 ||
		    sa.st_mode != sb.st_mode || (S_ISREG(sa.st_mode) && sa.st_size != sb.st_size))
			return relative + ": kind, mode or size differ";
		if (S_ISLNK(sa.st_mode) && fs::read_symlink(inA + relative, error) != fs::read_symlink(inB + relative, error))
			return relative + ": link differs";
		if (!S_ISREG(sa.st_mode))
			continue;
		const int fa = ::open((inA + relative).c_str(), O_RDONLY | O_CLOEXEC);
		const int fb = ::open((inB + relative).c_str(), O_RDONLY | O_CLOEXEC);
		std::vector<char> ba(1 << 20), bb(1 << 20);
		bool same = fa >= 0 && fb >= 0;
		while (same)
		{
			const ssize_t na = ::read(fa, ba.data(), ba.size());
			const ssize_t nb = ::read(fb, bb.data(), bb.size());
			same = na == nb && na >= 0 && std::memcmp(ba.data(), bb.data(), size_t(na)) == 0;
			if (na <= 0)
				break;
		}
		::close(fa);
		::close(fb);
		if (!same)
			return relative + ": bytes differ";
	}
	return std::string();
}

// Updates of an up-to-date bundle of 200 MB in ten large files, kept on a memory file system
// when there is one, so that each copy costs little. The bundles installed are small.
class UpdaterLargeBundle : public UpdaterFaults
{
protected:
	void SetUp() override
	{
		UpdaterFaults::SetUp();
		char pattern[] = "/dev/shm/updater-large-XXXXXX";
		fBase = ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(pattern) != nullptr ? std::string(pattern) : fRoot + "/large";
		fSource = fBase + "/source/Fresh.app";
		MakeApp(fSource, "2.0", fBase + "/proof.txt");
		MakeApp(OldTemplate(), "1.0", fBase + "/proof.txt");
		for (int i = 0; i < 10; ++i)
		{
			// Mostly a hole: cheap to make, but every byte is copied.
			const std::string blob = fSource + "/Contents/Resources/blob" + std::to_string(i);
			const int fd = ::open(blob.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
			ASSERT_GE(fd, 0);
			const std::string mark = "blob " + std::to_string(i) + " of 2.0\n";
			ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), 20 * 1024 * 1024 - off_t(mark.size())), ssize_t(mark.size()));
			::close(fd);
		}
	}
	void TearDown() override
	{
		std::error_code error;
		fs::remove_all(fBase, error);
		UpdaterFaults::TearDown();
	}

	// A folder of its own with a small installed bundle (version 1.0).
	Scenario PrepareInstall(const std::string& inName)
	{
		Scenario scenario;
		scenario.fRun = fBase + "/" + inName;
		scenario.fOld = scenario.fRun + "/My App.app";
		scenario.fNew = fSource;
		scenario.fProof = fBase + "/proof.txt";
		MakeApp(scenario.fOld, "1.0", scenario.fProof);
		return scenario;
	}

	static std::vector<std::string> Environment(const Scenario& inScenario, const std::string& inRecord,
	                                            const std::string& inFaults)
	{
		return {"XDG_DATA_HOME=" + inScenario.fRun + "/xdg", "PLIM_NO_DIALOGS=1", "PLIM_UPDATER_FAULTS=" + inFaults,
		        "PLIM_UPDATER_FAULT_RECORD=" + inScenario.fRun + "/" + inRecord, "PLIM_UPDATER_RENAME_DELAY=10",
		        "ASAN_OPTIONS=detect_leaks=0"};
	}

	static RunResult Update(const Scenario& inScenario, const std::string& inUpToDate, const std::string& inLogs,
	                        const std::string& inRecord, const std::string& inFaults,
	                        std::atomic<int>* outPid = nullptr)
	{
		return RunProgram(FaultUpdaterBundle() + "/Contents/MacOS/Updater",
		                  {"--log-dir=" + inScenario.fRun + "/" + inLogs, "--restart-headless", inScenario.fOld, inUpToDate},
		                  Environment(inScenario, inRecord, inFaults), inScenario.fRun, outPid);
	}

	// The installed bundle as it was, for comparisons that never read a large tree into memory.
	std::string OldTemplate() const { return fBase + "/template/My App.app"; }

	// Every old bundle kept whole beside the destination or in the run's Trash.
	size_t WholeOldCopies(const Scenario& inScenario, const std::vector<std::string>& inWhere) const
	{
		size_t count = 0;
		for (const std::string& folder : inWhere)
			for (const std::string& name : ListFolder(folder))
				if (folder + "/" + name != inScenario.fOld && CompareTrees(folder + "/" + name, OldTemplate()).empty())
					++count;
		return count;
	}

	// The destination holds the old or the new bundle whole, and it starts: "1.0" or "2.0".
	std::string CheckDestination(const Scenario& inScenario) const
	{
		const bool isOld = CompareTrees(inScenario.fOld, OldTemplate()).empty();
		const std::string newDifference = CompareTrees(inScenario.fOld, fs::path(inScenario.fNew).string());
		EXPECT_TRUE(isOld || newDifference.empty()) << "neither bundle whole: " << newDifference;
		// The bundles share one proof file.
		static std::mutex sProofMutex;
		std::unique_lock<std::mutex> proof(sProofMutex);
		const std::string started = StartInstalled(inScenario);
		proof.unlock();
		EXPECT_EQ(started, isOld ? "1.0" : "2.0");
		return started;
	}

	static bool LogHolds(const std::string& inFolder, const std::string& inText)
	{
		for (const std::string& name : ListFolder(inFolder))
			if (ReadFile(inFolder + "/" + name).find(inText) != std::string::npos)
				return true;
		return false;
	}

	std::string fBase, fSource;
};

TEST_F(UpdaterLargeBundle, KilledRunLeavesAWholeBundleAndTheNextRunCleansUp)
{
	// One install place, updated again and again by runs killed at a moment of their update:
	// before each of the ten large files' bytes, then at the two renames that put the new bundle
	// in place. Each run first removes what the killed one before it left; a last run succeeds.
	const auto killAt = [](const std::string& inPoint, int inNth, const std::string& inPathPart) {
		return inPoint + ":" + std::to_string(inNth) + ":1:-" + std::to_string(SIGKILL) + ":" + inPathPart;
	};
	std::vector<std::string> moments;
	for (int k = 1; k <= 10; ++k)
		moments.push_back(killAt("data", k, "blob"));
	moments.push_back(killAt("rename", 1, "My App"));
	moments.push_back(killAt("rename", 2, "My App"));
	const Scenario scenario = PrepareInstall("kill");
	for (size_t m = 0; m < moments.size(); ++m)
	{
		SCOPED_TRACE("killed at " + moments[m]);
		const RunResult killed = Update(scenario, fSource, "logs", "record" + std::to_string(m), moments[m]);
		ASSERT_EQ(killed.fExitCode, 128 + SIGKILL) << killed.fStderr;
		// The old bundle is in place, or kept whole under another name.
		if (CheckDestination(scenario) == "2.0")
		{
			EXPECT_EQ(WholeOldCopies(scenario, {scenario.fRun, scenario.fRun + "/xdg/Trash/files"}), 1u)
			    << "the old bundle is lost";
		}
		// Nothing is left beside it but the old bundle kept whole, and what the next run removes.
		for (const std::string& name : ListFolder(scenario.fRun))
			EXPECT_TRUE(name == "My App.app" || name == "logs" || name == "xdg" || name.rfind("record", 0) == 0 ||
			            name == ".My App.app.updating")
			    << "left beside the destination: " << name;
	}
	const RunResult last = Update(scenario, fSource, "logs", "record", "");
	EXPECT_EQ(last.fExitCode, 0) << last.fStderr;
	EXPECT_EQ(CheckDestination(scenario), "2.0");
	for (const std::string& name : ListFolder(scenario.fRun))
		EXPECT_TRUE(name == "My App.app" || name == "logs" || name == "xdg" || name.rfind("record", 0) == 0)
		    << "left beside the destination: " << name;
}

// The state of a process from /proc ('T' when stopped), or 0 when it is gone.
char ProcessState(int inPid)
{
	const std::string stat = ReadFile("/proc/" + std::to_string(inPid) + "/stat");
	const size_t close = stat.rfind(')');
	return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST_F(UpdaterLargeBundle, RunsOnOneInstallPlaceTakeTurns)
{
	// Eight pairs of runs on one install place: the first is paused at a moment of its update,
	// from the start of its copy to its restart; the second starts meanwhile and must wait for
	// it. Both then succeed, the destination holds the new bundle whole and the old one is in the
	// Trash, whole.
	const auto pauseAt = [](const std::string& inPoint, int inNth, const std::string& inPathPart) {
		return inPoint + ":" + std::to_string(inNth) + ":1:-" + std::to_string(SIGSTOP) + ":" + inPathPart;
	};
	const std::string moments[] = {pauseAt("mkdir", 1, "My App"), pauseAt("data", 1, "blob"),  pauseAt("data", 4, "blob"),
	                               pauseAt("data", 7, "blob"),    pauseAt("data", 10, "blob"), pauseAt("rename", 1, "My App"),
	                               pauseAt("rename", 2, "My App"), pauseAt("spawn", 1, "open")};
	// Two pairs at a time, each on an install place of its own.
	std::atomic<size_t> next{0};
	const auto work = [&] {
		for (size_t m = next++; m < std::size(moments); m = next++)
		{
			SCOPED_TRACE("first run paused at " + moments[m]);
			const Scenario scenario = PrepareInstall("pair" + std::to_string(m));
			std::atomic<int> firstPid{0};
			RunResult first, second;
			std::atomic<bool> secondDone{false};
			std::thread firstRun([&] { first = Update(scenario, fSource, "logs1", "record1", moments[m], &firstPid); });
			const bool paused = WaitUntil([&] { return !ReadFile(scenario.fRun + "/record1").empty(); }, 60000) &&
			                    WaitUntil([&] { return ProcessState(firstPid.load()) == 'T'; }, 10000);
			EXPECT_TRUE(paused) << "the first run never reached its moment";

			std::thread secondRun([&] {
				second = Update(scenario, fSource, "logs2", "record2", "");
				secondDone = true;
			});
			// The second run either waits for the first, or (when nothing serialises them) ends.
			WaitUntil([&] { return secondDone.load() || LogHolds(scenario.fRun + "/logs2", "Waiting for another update"); },
			          30000);
			::kill(firstPid.load(), SIGCONT);
			firstRun.join();
			secondRun.join();
			EXPECT_EQ(first.fExitCode, 0) << first.fStderr;
			EXPECT_EQ(second.fExitCode, 0) << second.fStderr;
			EXPECT_TRUE(LogHolds(scenario.fRun + "/logs2", "Waiting for another update")) << "the second run did not wait";
			EXPECT_EQ(CheckDestination(scenario), "2.0");
			EXPECT_EQ(WholeOldCopies(scenario, {scenario.fRun + "/xdg/Trash/files"}), 1u) << "the old bundle is lost";
			for (const std::string& name : ListFolder(scenario.fRun))
				EXPECT_TRUE(name == "My App.app" || name == "logs1" || name == "logs2" || name == "xdg" || name == "record1")
				    << "left beside the destination: " << name;
			std::error_code error;
			fs::remove_all(scenario.fRun, error);
		}
	};
	std::thread workers[] = {std::thread(work), std::thread(work)};
	for (std::thread& worker : workers)
		worker.join();
}

TEST_F(UpdaterFaults, RunThatCannotGetTheInstallPlaceChangesNothing)
{
	// Another update holds the install place's folder: the run waits its time, then fails with
	// the caller not told and nothing changed.
	const Scenario scenario = Prepare(fRoot + "/busy");
	const int folder = ::open(scenario.fRun.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(folder, 0);
	ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
	const RunResult result = RunProgram(FaultUpdaterBundle() + "/Contents/MacOS/Updater",
	                                    {"--caller-log=1", "--log-dir=" + scenario.fRun + "/logs",
	                                     "--client-info=" + scenario.fRun + "/client.json", scenario.fOld, scenario.fNew},
	                                    {"XDG_DATA_HOME=" + scenario.fRun + "/xdg", "PLIM_NO_DIALOGS=1",
	                                     "PLIM_UPDATER_LOCK_WAIT=300"},
	                                    scenario.fRun);
	::close(folder);
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_EQ(result.fStdout, "");
	std::string log;
	for (const std::string& name : ListFolder(scenario.fRun + "/logs"))
		log += ReadFile(scenario.fRun + "/logs/" + name);
	EXPECT_NE(log.find("Another update is under way in '"), std::string::npos) << log;
	EXPECT_EQ(TakeSnapshot(scenario.fOld), scenario.fOldSnapshot);
	EXPECT_EQ(TakeSnapshot(scenario.fNew), scenario.fNewSnapshot) << "the up-to-date bundle is not customised";
	EXPECT_EQ(ListFolder(scenario.fRun), (std::vector<std::string>{"My App.app", "client.json", "logs", "new"}));
}

} // namespace
