// The swap where the file system cannot exchange two folders, when it goes wrong, in real runs of
// the test variant of the updater: a delete of the old bundle that fails partway (an overlay's
// upper layer out of room) puts the whole old bundle back, or says at ERROR level what the install
// place holds and where the whole bundle is; an item that takes the install name between the two
// renames is moved aside under a hidden name, never followed nor deleted, or, where the run may
// not move it (another user's, in a sticky folder), reported with where the old bundle is; a run
// killed between the renames or during the delete is undone by the next one, from a record that
// no item at its name blocks, also once the file system is mounted again from another device or
// where it gives no birth times, and what the user changed since in the part a stopped delete left
// is never deleted, where no Trash takes it either, nor a write made during the repair lost; a
// look-alike of the backup is not put back where they tell it apart.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "UpdaterTestSupport.h"
#include "../support/SpecialFiles.h"

using namespace updatertest;
namespace fs = std::filesystem;

namespace
{

class UpdaterFallback : public TwoVersionsFolder
{
protected:
	void SetUp() override
	{
		TwoVersionsFolder::SetUp();
		fRecord = fRoot + "/run/record";
		fs::create_directories(fRoot + "/run");
	}

	// The options of an overlay of fRoot/lower under an upper layer in fRoot/upper/{data,work},
	// without directory redirects: a folder renamed in it is copied up whole.
	std::string OverlayOptions() const
	{
		return "lowerdir=" + fRoot + "/lower,upperdir=" + fRoot + "/upper/data,workdir=" + fRoot +
		       "/upper/work,redirect_dir=off";
	}

	// Moves the out-of-date bundle into the lower layer of such an overlay, to be mounted at
	// inVolume in a namespace of its own (IsReady tells whether it could be).
	std::unique_ptr<MountNamespace> OverlayOfOldBundle(const std::string& inVolume)
	{
		for (const char* folder : {"/lower", "/upper/data", "/upper/work"})
			fs::create_directories(fRoot + folder);
		fs::rename(fOld, fRoot + "/lower/My App.app");
		return std::make_unique<MountNamespace>(
		    std::vector<MountNamespace::Mount>{{std::string(), inVolume, "overlay", OverlayOptions()}});
	}

	// A run of the test variant of the updater with the faults armed. With inBetween, the run
	// pauses between the two renames while inBetween changes the install place. With inPrefix,
	// inProgram runs through setpriv with those options.
	RunResult Update(const std::string& inFaults, const std::function<void()>& inBetween = nullptr,
	                 const std::string& inProgram = FaultUpdaterExecutable(), const std::vector<std::string>& inPrefix = {})
	{
		std::vector<std::string> environment = fEnvironment;
		environment.push_back("PLIM_UPDATER_FAULTS=" + inFaults);
		environment.push_back("PLIM_UPDATER_FAULT_RECORD=" + fRecord);
		environment.push_back("PLIM_UPDATER_RENAME_DELAY=10");
		if (inBetween)
			environment.push_back("PLIM_UPDATER_BETWEEN_RENAMES=" + std::to_string(SIGSTOP));
		std::vector<std::string> arguments = inPrefix;
		if (!inPrefix.empty())
			arguments.push_back(inProgram);
		for (const std::string& argument : {"--log-dir=" + fRoot + "/run/logs", std::string("--restart-headless"), fOld, fNew})
			arguments.push_back(argument);
		const std::string program = inPrefix.empty() ? inProgram : "/usr/bin/setpriv";
		if (!inBetween && fSpace != nullptr)
			return fSpace->Run(program, arguments, environment, fRoot);
		if (!inBetween)
			return RunProgram(program, arguments, environment, fRoot);
		std::atomic<int> pid{0};
		RunResult result;
		std::thread run([&] { result = RunProgram(program, arguments, environment, fRoot, &pid); });
		bool reached = false;
		for (int waited = 0; waited < 30000 && !reached; waited += 10)
		{
			reached = ReadFile(fRecord).find("between-renames") != std::string::npos;
			if (!reached)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		const bool paused = reached && WaitForStop(pid, 10000);
		EXPECT_TRUE(paused) << "the run never reached the moment between the renames: " << ReadFile(fRecord);
		if (paused)
			inBetween();
		if (pid.load() > 0)
			::kill(pid.load(), SIGCONT);
		run.join();
		return result;
	}

	std::string Log() const
	{
		std::string log;
		for (const std::string& name : ListFolder(fRoot + "/run/logs"))
			log += ReadFile(fRoot + "/run/logs/" + name);
		return log;
	}

	std::string Backup() const { return fRoot + "/My App_old0001.app"; }

	// The names in the folder that do not start with a dot.
	static std::vector<std::string> VisibleNames(const std::string& inFolder)
	{
		std::vector<std::string> visible;
		for (const std::string& name : ListFolder(inFolder))
			if (name[0] != '.')
				visible.push_back(name);
		return visible;
	}

	// Moves the application into outShared, a folder of fRoot that every user may write (1777),
	// gives it, the runs' folder and the Trash to kRunner, and sets outUpdater and outPrefix so
	// that Update runs the test variant of the updater as kRunner. Needs root.
	void ShareWithRunner(std::string& outShared, std::string& outUpdater, std::vector<std::string>& outPrefix)
	{
		outShared = fRoot + "/shared";
		fs::create_directories(outShared);
		fs::rename(fOld, outShared + "/My App.app");
		fOld = outShared + "/My App.app";
		ASSERT_EQ(::chmod(outShared.c_str(), 01777), 0);
		ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
		for (const std::string& owned : {fOld, fRoot + "/run", fRoot + "/xdg"})
		{
			fs::create_directories(owned);
			ASSERT_EQ(::lchown(owned.c_str(), kRunner, kRunner), 0);
			for (const auto& entry : fs::recursive_directory_iterator(owned))
				ASSERT_EQ(::lchown(entry.path().c_str(), kRunner, kRunner), 0);
		}
		outUpdater = UpdaterExecutableForAnyUser(fRoot + "/updater", FaultUpdaterExecutable());
		ASSERT_FALSE(outUpdater.empty());
		outPrefix = {"--reuid=" + std::to_string(kRunner), "--regid=" + std::to_string(kRunner), "--clear-groups"};
	}

	static constexpr uid_t kRunner = 65534;
	static constexpr uid_t kOther = 4242;

	std::string fRecord;
	// Where the runs of Update run, when set (a namespace with mounts of its own).
	const MountNamespace* fSpace = nullptr;
};

TEST_F(UpdaterFallback, MountInsideTheOldBundleFailsBeforeAnythingChanges)
{
	// The old bundle cannot be renamed (EXDEV) and its Contents/Resources is a mount: a copy
	// cannot hold it as a folder of the bundle and no delete enters it. Every run fails before it
	// changes anything, says which folder is mounted, leaves no name beside the application and
	// never calls a copy the whole application.
	const std::string resources = fOld + "/Contents/Resources";
	MountNamespace space({{std::string(), resources, "tmpfs", "size=1m"}});
	if (!space.IsReady())
		GTEST_SKIP() << "no mounts in a namespace of its own (needs root)";
	WriteFile(space.View(resources) + "/data.txt", "resource of 1.0, mounted\n");
	fSpace = &space;
	const Snapshot old = TakeSnapshot(space.View(fOld));
	for (int run = 1; run <= 3; ++run)
	{
		SCOPED_TRACE(run);
		const RunResult result = Update("rename:1:2:18:/My App.app");
		const std::string log = Log();
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr << log;
		EXPECT_NE(log.find("ERROR - The out-of-date application " + fOld + "/ cannot be copied to its backup and deleted: " +
		                   resources + "/ inside it is a mount"),
		          std::string::npos)
		    << log;
		EXPECT_NE(result.fStderr.find("'" + resources + "/'"), std::string::npos) << result.fStderr;
		EXPECT_EQ(log.find("whole application"), std::string::npos) << log;
		EXPECT_EQ(result.fStderr.find("whole application"), std::string::npos) << result.fStderr;
		EXPECT_EQ(TakeSnapshot(space.View(fOld)), old);
		EXPECT_EQ(ListFolder(space.View(fRoot)), (std::vector<std::string>{"My App.app", "new", "run"}));
	}
}

TEST_F(UpdaterFallback, RunAfterAKillBetweenTheRenamesPutsAWholeBundleBackFirst)
{
	// A run without the exchange is killed between the old bundle's move to its backup name and
	// the copy's move into its place: the install place holds nothing. The next run on it puts
	// back the whole old bundle from the backup name the killed run gave it (or, when that is
	// gone, the killed run's whole copy), then updates. An item at either name that is not the
	// one the killed run left there is never taken for the application.
	struct Case
	{
		const char* fName;
		std::string fFaults;
		bool fDropBackup;      // the backup is removed after the kill
		bool fUnrelatedBackup; // another folder takes the backup name after the kill
		bool fUnrelatedCopy;   // another folder takes the copy's hidden name after the kill
		const char* fPutBack;  // what the next run logs it put back (null: nothing)
		const char* fForeign = nullptr; // given to another user after the kill: "record" or "backup"
		bool fFirstForm = false; // the record is rewritten in its first form, which kept a device number
	};
	const Case cases[] = {
	    {"two renames", kNoExchange, false, false, false, "the out-of-date application"},
	    {"copy then delete", "rename:1:2:18:/My App.app", false, false, false, "the out-of-date application"},
	    {"backup gone", kNoExchange, true, false, false, "the up-to-date application"},
	    {"unrelated folder at the backup name", kNoExchange, false, true, false, "the up-to-date application"},
	    {"unrelated folders at both names", kNoExchange, false, true, true, nullptr},
	    // Another user's record, or folder at the backup name, is never followed.
	    {"record of another user", kNoExchange, false, false, false, nullptr, "record"},
	    {"backup of another user", kNoExchange, false, false, false, "the up-to-date application", "backup"},
	    // A record that an earlier version of the updater left is still read; its device numbers
	    // are not used.
	    {"record of the first form", kNoExchange, false, false, false, "the out-of-date application", nullptr, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		if (c.fForeign != nullptr && ::geteuid() != 0)
			continue; // giving an item to another user needs root
		TearDown();
		SetUp();
		const Snapshot old = TakeSnapshot(fOld);
		fEnvironment.push_back("PLIM_UPDATER_BETWEEN_RENAMES=" + std::to_string(SIGKILL));
		const RunResult killed = Update(c.fFaults);
		fEnvironment.pop_back();
		ASSERT_NE(ReadFile(fRecord).find("between-renames"), std::string::npos) << ReadFile(fRecord);
		EXPECT_NE(killed.fExitCode, 0);
		ASSERT_FALSE(Exists(fOld));
		ASSERT_EQ(TakeSnapshot(Backup()), old);
		const std::string copy = fRoot + "/.My App.app.updating";
		if (c.fDropBackup)
			fs::remove_all(Backup());
		if (c.fUnrelatedBackup)
		{
			fs::rename(Backup(), fRoot + "/moved away");
			WriteFile(Backup() + "/theirs.txt", "their file\n");
		}
		if (c.fUnrelatedCopy)
		{
			fs::remove_all(copy);
			WriteFile(copy + "/theirs.txt", "their file\n");
		}
		if (c.fFirstForm)
		{
			std::string text = "plim-updater-swap 1\n";
			for (const auto& [label, name] : {std::pair<std::string, std::string>{"backup", "My App_old0001.app"},
			                                  std::pair<std::string, std::string>{"copy", ".My App.app.updating"}})
			{
				struct statx status;
				ASSERT_EQ(::statx(AT_FDCWD, (fRoot + "/" + name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &status),
				          0);
				std::string hex;
				for (const unsigned char byte : name)
				{
					char digits[3];
					std::snprintf(digits, sizeof(digits), "%02x", byte);
					hex += digits;
				}
				const unsigned long long birth =
				    (status.stx_mask & STATX_BTIME) != 0
				        ? (unsigned long long)status.stx_btime.tv_sec * 1000000000ull + status.stx_btime.tv_nsec
				        : 0;
				text += label + " " + hex + " 12345 " + std::to_string(status.stx_ino) + " " + std::to_string(birth) + "\n";
			}
			fs::remove(fRoot + "/.My App.app.swap");
			WriteFile(fRoot + "/.My App.app.swap", text);
		}
		if (c.fForeign != nullptr)
		{
			const std::string item = std::string(c.fForeign) == "record" ? fRoot + "/.My App.app.swap" : Backup();
			ASSERT_EQ(::lchown(item.c_str(), 65534, 65534), 0) << item;
		}
		fs::remove_all(fRoot + "/run/logs");
		const RunResult next = Update("");
		const std::string log = Log();
		if (c.fPutBack != nullptr)
		{
			EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
			EXPECT_NE(log.find(std::string("INFO - An earlier update was stopped between its renames: ") + c.fPutBack +
			                   " is put back at " + fOld + "/"),
			          std::string::npos)
			    << log;
			EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
			// The run's own backup went to the Trash; nothing hidden is left.
			for (const std::string& name : ListFolder(fRoot))
				EXPECT_NE(name[0], '.') << name << " is left";
		}
		else
		{
			EXPECT_EQ(next.fExitCode, 2) << next.fStderr << log;
			EXPECT_FALSE(Exists(fOld));
			EXPECT_TRUE(Exists(fRoot + "/.My App.app.swap")) << "the record was removed";
			if (c.fForeign != nullptr)
			{
				EXPECT_NE(next.fStderr.find("The application to update was not found"), std::string::npos) << next.fStderr;
				EXPECT_NE(log.find("INFO - The item at " + fRoot + "/.My App.app.swap is another user's: left as it is"),
				          std::string::npos)
				    << log;
			}
			else
			{
				// Nothing is moved; the log and the alert say where the killed run left the whole
				// application and where it belongs.
				EXPECT_NE(log.find("ERROR - An earlier update was stopped between its renames: the application was not put "
				                   "back at " + fOld + "/"),
				          std::string::npos)
				    << log;
				EXPECT_NE(log.find("That update left the whole application at " + Backup() + "/, and it belongs at " + fOld +
				                   "/: everything is left as it is"),
				          std::string::npos)
				    << log;
				EXPECT_NE(next.fStderr.find("The application to update could not be put back at '"), std::string::npos)
				    << next.fStderr;
				EXPECT_NE(next.fStderr.find("The application to update could not be put back at '" + fOld + "/': it is at '" +
				                            Backup() + "/'."),
				          std::string::npos)
				    << next.fStderr;
			}
		}
		if (c.fForeign != nullptr && std::string(c.fForeign) == "backup")
		{
			EXPECT_EQ(TakeSnapshot(Backup()), old) << "another user's folder was taken";
		}
		if (c.fUnrelatedBackup)
		{
			EXPECT_EQ(ListFolder(Backup()), std::vector<std::string>{"theirs.txt"}) << "the unrelated folder was taken";
			EXPECT_EQ(TakeSnapshot(fRoot + "/moved away"), old);
		}
		if (c.fUnrelatedCopy)
		{
			EXPECT_EQ(ListFolder(copy), std::vector<std::string>{"theirs.txt"}) << "the unrelated folder was taken";
		}
	}
}

TEST_F(UpdaterFallback, DeleteOfTheOldBundleThatFailsPartwayPutsTheWholeOneBack)
{
	// The old bundle cannot be renamed (EXDEV, as a folder of an overlay's lower layer): it is
	// copied to its backup name, then deleted, and the delete fails at its third removal (ENOSPC,
	// as an upper layer out of inodes for the whiteouts gives).
	struct Case
	{
		const char* fName;
		std::string fFaults;
		bool fRestored;      // the whole old bundle is back in place
		bool fPartAside;     // the part went under the hidden name, for the next run to remove
	};
	const Case cases[] = {
	    // The delete fails once: the rollback finishes it and renames the whole copy back.
	    {"passing", "rename:1:2:18:/My App.app,remove:3:1:28:/My App.app/", true, false},
	    // The delete keeps failing, but the part can be renamed: it goes aside, the whole copy back.
	    {"lasting, part movable", "rename:1:2:18:/My App.app,remove:3:0:28:/My App.app/", true, true},
	    // Neither: the part stays, and the log and the alert say where the whole bundle is.
	    {"lasting, part fixed", "rename:1:0:18:/My App.app,remove:3:0:28:/My App.app/", false, false},
	    // The delete refuses at its first removal: the old bundle is whole in place, and its copy
	    // goes rather than stay beside it under the backup name.
	    {"nothing removed, nothing movable", "rename:1:0:18:/My App.app,remove:1:0:28:/My App.app/", true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		const Snapshot old = TakeSnapshot(fOld);
		const RunResult result = Update(c.fFaults);
		const std::string log = Log();
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr << log;
		EXPECT_NE(log.find("INFO - Rolling back up-to-date application install"), std::string::npos) << log;
		const std::string hidden = fRoot + "/.My App.app.updating";
		const std::string partLine = "ERROR - The install place " + fOld +
		                             "/ holds a part of the out-of-date application, which could not be removed: the whole "
		                             "application is at " + Backup() + "/";
		if (c.fRestored)
		{
			EXPECT_EQ(TakeSnapshot(fOld), old) << "the old bundle is not back whole";
			EXPECT_FALSE(Exists(Backup()));
			EXPECT_EQ(log.find("holds a part"), std::string::npos) << log;
			if (c.fPartAside)
			{
				EXPECT_NE(log.find("INFO - Part of the out-of-date application left at " + hidden +
				                   " for the next update to remove"),
				          std::string::npos)
				    << log;
				EXPECT_TRUE(Exists(hidden));
			}
			else
			{
				EXPECT_FALSE(Exists(hidden)) << "the copy of the up-to-date bundle is left";
			}
		}
		else
		{
			// The whole old bundle is at its backup name, the part in place: said at ERROR level, in
			// the log and in the alert (headless: on standard error).
			EXPECT_EQ(TakeSnapshot(Backup()), old) << "the backup is not whole";
			EXPECT_NE(TakeSnapshot(fOld), old);
			EXPECT_NE(log.find(partLine), std::string::npos) << log;
			EXPECT_NE(result.fStderr.find("The application to update could not be put back at '"), std::string::npos)
			    << result.fStderr;
			EXPECT_NE(result.fStderr.find("', which holds only a part of it: the whole application is at '"), std::string::npos)
			    << result.fStderr;
			EXPECT_FALSE(Exists(hidden)) << "the copy of the up-to-date bundle is left";
		}
		if (c.fPartAside)
		{
			// The next run removes the part and updates.
			const RunResult next = Update("");
			EXPECT_EQ(next.fExitCode, 0) << next.fStderr << Log();
			EXPECT_FALSE(Exists(hidden));
			EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		}
	}
}

TEST_F(UpdaterFallback, WhatTakesTheInstallNameBetweenTheRenamesIsMovedAsideNeverFollowed)
{
	// Between the old bundle's rename to its backup name and the copy's rename into its place,
	// a link to another folder, or a folder, appears at the install name. It is moved aside under
	// a hidden name, whole and unfollowed, the copy takes the place and the run succeeds.
	struct Case
	{
		const char* fName;
		bool fLink;          // else a folder
		std::string fTail;   // after the other folder's path, in the link's text
		std::string fLogged; // after the other folder's path, in the log's description of a link
	};
	const Case cases[] = {
	    {"link", true, "", "'"},
	    // A line break in the link's text would forge a line of the log.
	    {"link with a line break", true, "\nERROR - forged", "?ERROR - forged'"},
	    {"folder", false, "", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		const std::string elsewhere = fRoot + "/elsewhere";
		WriteFile(elsewhere + "/kept.txt", "kept\n");
		const Snapshot old = TakeSnapshot(fOld);
		const RunResult result = Update(kNoExchange, [&] {
			if (c.fLink)
				fs::create_directory_symlink(elsewhere + c.fTail, fOld);
			else
				WriteFile(fOld + "/theirs.txt", "their file\n");
		});
		const std::string log = Log();
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		const std::string aside = fRoot + "/.My App.app.aside";
		const std::string holder = c.fLink ? "a symbolic link to '" + elsewhere + c.fLogged
		                                   : "a folder owned by user " + std::to_string(::getuid());
		EXPECT_NE(log.find("INFO - The install place " + fOld + "/ was taken meanwhile by " + holder + ": moved aside to " +
		                   aside + "\n"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(log.find("\nERROR - forged"), std::string::npos) << log;
		if (c.fLink)
		{
			ASSERT_TRUE(fs::is_symlink(fs::symlink_status(aside)));
			EXPECT_EQ(fs::read_symlink(aside), elsewhere + c.fTail);
		}
		else
		{
			ASSERT_TRUE(fs::is_directory(fs::symlink_status(aside)));
			EXPECT_EQ(ListFolder(aside), std::vector<std::string>{"theirs.txt"});
			EXPECT_EQ(ReadFile(aside + "/theirs.txt"), "their file\n");
		}
		EXPECT_EQ(ListFolder(elsewhere), std::vector<std::string>{"kept.txt"}) << "the link was followed";
		EXPECT_EQ(TakeSnapshot(fRoot + "/xdg/Trash/files/My App_old0001.app"), old) << "the backup is not whole";
	}
}

TEST_F(UpdaterFallback, OldBundleThatCannotGoBackIsReportedWithWhereItIs)
{
	// Every rename but the one of the old bundle's whole copy (under its hidden name) and the one
	// of the swap's record fails as across devices: the old bundle is copied to its backup name and deleted, the copy cannot
	// take its place and the backup cannot be renamed back. The install place holds nothing; the
	// log and the alert say where the old bundle is.
	const Snapshot old = TakeSnapshot(fOld);
	const RunResult result = Update("rename:1:0:18:App!.updating-!.swap");
	const std::string log = Log();
	EXPECT_EQ(result.fExitCode, 2) << result.fStderr << log;
	EXPECT_FALSE(Exists(fOld));
	EXPECT_EQ(TakeSnapshot(Backup()), old) << "the backup is not whole";
	EXPECT_NE(log.find("ERROR - The out-of-date application could not be put back at " + fOld + "/: it is at " + Backup() +
	                   "/"),
	          std::string::npos)
	    << log;
	EXPECT_NE(result.fStderr.find("The application to update could not be put back at '"), std::string::npos)
	    << result.fStderr;
	EXPECT_FALSE(Exists(fRoot + "/.My App.app.updating")) << "the copy of the up-to-date bundle is left";
}

TEST_F(UpdaterFallback, KillDuringTheCopyOfTheOldBundleLeavesOnlyAHiddenNameThatTheNextRunRemoves)
{
	// The old bundle cannot be renamed (EXDEV): it is copied to its backup name, and the run is
	// killed while that copy makes its files. No visible half copy is left; the old bundle is
	// whole in place, and the next run removes what the kill left and updates.
	WriteFile(fOld + "/Contents/Resources/only-old.txt", "old\n");
	const Snapshot old = TakeSnapshot(fOld);
	const RunResult killed = Update("rename:1:2:18:/My App.app,create:1:1:-" + std::to_string(SIGKILL) + ":only-old.txt");
	EXPECT_NE(killed.fExitCode, 0);
	ASSERT_NE(ReadFile(fRecord).find("create -" + std::to_string(SIGKILL)), std::string::npos) << ReadFile(fRecord);
	EXPECT_EQ(TakeSnapshot(fOld), old);
	std::vector<std::string> visible;
	for (const std::string& name : ListFolder(fRoot))
		if (name[0] != '.')
			visible.push_back(name);
	EXPECT_EQ(visible, (std::vector<std::string>{"My App.app", "new", "run"}));

	const RunResult next = Update("");
	EXPECT_EQ(next.fExitCode, 0) << next.fStderr << Log();
	EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
	for (const std::string& name : ListFolder(fRoot))
		EXPECT_NE(name[0], '.') << name << " is left";
	EXPECT_FALSE(Exists(Backup()));
}

TEST_F(UpdaterFallback, CopyOfTheOldBundleThatCannotTakeTheBackupNameFailsBeforeTheDelete)
{
	// Every rename but the one that writes the swap's record fails as across devices: the whole
	// copy of the old bundle cannot take its backup name either. The run fails with the old bundle untouched in place and nothing left.
	const Snapshot old = TakeSnapshot(fOld);
	const RunResult result = Update("rename:1:0:18:App!.swap");
	EXPECT_EQ(result.fExitCode, 2) << result.fStderr << Log();
	EXPECT_EQ(TakeSnapshot(fOld), old);
	EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"My App.app", "new", "run"}));
}

TEST_F(UpdaterFallback, CopyIsFlushedBeforeItTakesTheInstallPlaceAndTheFolderAfter)
{
	// Flushes, renames, exchanges and removals are marked in the record as they happen (a signal
	// that is ignored: the calls run): the copy's file system is flushed after the copy's last
	// file and before the exchange or the rename that makes it the application, the folder of
	// the install place after it; where the old bundle is copied to its backup, that copy is
	// flushed under its hidden name, before it takes the backup name and the old bundle is
	// deleted.
	const std::string mark = ":-" + std::to_string(SIGWINCH);
	const std::string marked = " -" + std::to_string(SIGWINCH) + " ";
	struct Case
	{
		const char* fName;
		std::string fFaults;
		std::vector<std::string> fOrder; // starts of record lines (whole lines with a final '$'), in order
	};
	// Made for each case's fresh folder.
	const auto makeCases = [&] {
		const std::string copy = fRoot + "/.My App.app.updating";
		// The flush of the install place's folder: that line whole.
		const std::string folder = "sync" + marked + fRoot + "$";
		return std::vector<Case>{
		    {"exchange", "create:1:0" + mark + ":.updating/,sync:1:0" + mark + ",rename:1:0" + mark + ":/My App.app/",
		     {"create" + marked + copy, "sync" + marked + copy, "rename" + marked + fOld + "/", folder}},
		    {"two renames", "sync:1:0" + mark + "," + kNoExchange,
		     {"sync" + marked + copy, "rename 22 " + fOld + "/", "between-renames", folder}},
		    {"copy then delete", "sync:1:0" + mark + ",rename:1:2:18:/My App.app,remove:1:1" + mark + ":/My App.app/",
		     {"sync" + marked + copy, "sync" + marked + copy + "-1$", "remove" + marked + fOld + "/", "between-renames",
		      folder}},
		};
	};
	for (size_t i = 0; i < makeCases().size(); ++i)
	{
		TearDown();
		SetUp();
		const Case c = makeCases()[i];
		SCOPED_TRACE(c.fName);
		fEnvironment.push_back("PLIM_UPDATER_BETWEEN_RENAMES=" + std::to_string(SIGWINCH));
		const RunResult result = Update(c.fFaults);
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr << Log();
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		std::vector<std::string> lines;
		std::stringstream record(ReadFile(fRecord));
		for (std::string line; std::getline(record, line);)
			lines.push_back(line);
		// The last line that starts with each expected start, in order: the copy's last file
		// before the first flush after it.
		auto at = lines.begin();
		for (const std::string& expected : c.fOrder)
		{
			const bool whole = expected.back() == '$';
			const std::string start = whole ? expected.substr(0, expected.size() - 1) : expected;
			const auto starts = [&](const std::string& inLine) { return whole ? inLine == start : inLine.rfind(start, 0) == 0; };
			at = std::find_if(at, lines.end(), starts);
			ASSERT_NE(at, lines.end()) << "no '" << start << "' in its place in:\n" << ReadFile(fRecord);
			if (start.rfind("create", 0) == 0)
				while (std::next(at) != lines.end() && starts(*std::next(at)))
					++at;
			++at;
		}
	}
}

TEST_F(UpdaterFallback, FlushThatFailsChangesNothing)
{
	// The flush of the copy of the up-to-date bundle, of the record of a swap by renames, or of
	// the old bundle's copy to its backup (where the old bundle cannot be renamed), fails: the run
	// fails with the old bundle in place and nothing left beside it.
	const std::pair<const char*, std::string> cases[] = {
	    {"the copy", "sync:1:1:5"},
	    {"the swap's record", "sync:2:1:5," + kNoExchange},
	    {"the old bundle's copy", "sync:1:1:5:.updating-1,rename:1:2:18:/My App.app"},
	};
	for (const auto& [name, faults] : cases)
	{
		SCOPED_TRACE(name);
		TearDown();
		SetUp();
		const Snapshot old = TakeSnapshot(fOld);
		const RunResult result = Update(faults);
		EXPECT_EQ(result.fExitCode, 2) << result.fStderr << Log();
		EXPECT_NE(ReadFile(fRecord).find("sync 5 "), std::string::npos) << ReadFile(fRecord);
		EXPECT_EQ(TakeSnapshot(fOld), old);
		EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"My App.app", "new", "run"}));
	}
}

// The kind and permissions of each named item in the folder, not followed nor opened:
// "fifo 600", "socket 755", "char 600", "missing".
std::vector<std::string> KindsOf(const std::string& inFolder, const std::vector<std::string>& inNames)
{
	std::vector<std::string> kinds;
	for (const std::string& name : inNames)
	{
		struct stat status;
		if (::lstat((inFolder + "/" + name).c_str(), &status) != 0)
		{
			kinds.push_back("missing");
			continue;
		}
		const char* kind = S_ISFIFO(status.st_mode) ? "fifo" : S_ISSOCK(status.st_mode) ? "socket"
		                 : S_ISCHR(status.st_mode)  ? "char"
		                                            : "other";
		kinds.push_back(std::string(kind) + " " + std::to_string(status.st_mode & 07777));
	}
	return kinds;
}

TEST_F(UpdaterFallback, CopyOfTheOldBundleKeepsItsSpecialFilesOrFailsBeforeTheDelete)
{
	// The old bundle cannot be renamed (EXDEV), so it is copied to its backup and deleted. Its
	// fifo, socket and (as root) device are in the backup in the Trash after a success, and in
	// the bundle a rollback puts back; a device that cannot be made anew fails the run before
	// anything is deleted.
	struct Case
	{
		const char* fName;
		std::string fFaults;
		bool fSucceeds;
		bool fNeedsDevice;
	};
	const Case cases[] = {
	    {"success", "rename:1:2:18:/My App.app", true, false},
	    // The copy cannot take the install place: the backup is renamed back.
	    {"rollback", "rename:1:0:18:App.app!.updating-!.swap", false, false},
	    {"device not made", "rename:1:2:18:/My App.app,create:1:1:1:/Contents/null", false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		std::vector<std::string> names;
		for (const std::string& path : plim::test::MakeSpecialFiles(fOld + "/Contents"))
			names.push_back(path.substr(path.rfind('/') + 1));
		ASSERT_GE(names.size(), 2u);
		if (c.fNeedsDevice && names.size() < 3)
			continue; // making a device needs root
		for (const std::string& name : names)
			ASSERT_EQ(::fchmodat(AT_FDCWD, (fOld + "/Contents/" + name).c_str(), 0640, 0), 0);
		const std::vector<std::string> kinds = KindsOf(fOld + "/Contents", names);
		const RunResult result = Update(c.fFaults);
		EXPECT_EQ(result.fExitCode, c.fSucceeds ? 0 : 2) << result.fStderr << Log();
		if (c.fSucceeds)
		{
			const std::string trashed = fRoot + "/xdg/Trash/files/My App_old0001.app";
			EXPECT_EQ(ReadFile(trashed + "/Contents/Resources/data.txt"), "resource of 1.0\n");
			EXPECT_EQ(KindsOf(trashed + "/Contents", names), kinds);
			EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		}
		else
		{
			EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 1.0\n");
			EXPECT_EQ(KindsOf(fOld + "/Contents", names), kinds);
			EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"My App.app", "new", "run"}));
		}
	}
}

// An overlay without `redirect_dir` whose lower layer holds the installed bundle (300 files) and
// whose upper layer is a memory file system of its own, in a mount namespace of a child process
// that keeps it until the test ends; the up-to-date bundle (400 files) lies outside it. The test
// reaches the overlay through the child's root and runs the updater in the namespace by nsenter.
class UpdaterFallbackOverlay : public UpdaterFallback
{
protected:
	void SetUp() override
	{
		UpdaterFallback::SetUp();
		for (const char* folder : {"/lower", "/upper", "/merged"})
			fs::create_directories(fRoot + folder);
		MakeApp(fRoot + "/lower/My App.app", "1.0", fProof);
		for (int i = 0; i < 300; ++i)
			WriteFile(fRoot + "/lower/My App.app/Contents/Resources/old" + std::to_string(i), "old\n");
		for (int i = 0; i < 400; ++i)
			WriteFile(fNew + "/Contents/Resources/new" + std::to_string(i), "new\n");
		const std::string upper = fRoot + "/upper";
		const std::string options = "lowerdir=" + fRoot + "/lower,upperdir=" + upper + "/data,workdir=" + upper +
		                            "/work,redirect_dir=off";
		fSpace = std::make_unique<MountNamespace>(std::vector<MountNamespace::Mount>{
		    {std::string(), upper, "tmpfs", "size=64m", {upper + "/data", upper + "/work"}},
		    {std::string(), fRoot + "/merged", "overlay", options}});
		if (!fSpace->IsReady())
			GTEST_SKIP() << "no overlay on a memory file system in a namespace of its own (needs root)";
		fView = fSpace->View(std::string());
		fOld = fRoot + "/merged/My App.app";
	}
	void TearDown() override
	{
		fSpace.reset();
		UpdaterFallback::TearDown();
	}

	// Leaves the upper layer inInodes more inodes than it uses now.
	void LimitUpperLayer(unsigned long inInodes)
	{
		struct statvfs upper;
		ASSERT_EQ(::statvfs((fView + fRoot + "/upper").c_str(), &upper), 0);
		const unsigned long used = upper.f_files - upper.f_ffree;
		const RunResult remounted =
		    fSpace->Run("mount", {"-o", "remount,nr_inodes=" + std::to_string(used + inInodes), fRoot + "/upper"});
		ASSERT_EQ(remounted.fExitCode, 0) << remounted.fStderr;
	}

	std::unique_ptr<MountNamespace> fSpace;
	std::string fView;
};

TEST_F(UpdaterFallbackOverlay, UpperLayerOutOfInodesDuringTheDeletePutsTheWholeBundleBack)
{
	// The run is paused at the first removal of the old bundle's delete, the upper layer is left
	// 20 inodes, and the whiteouts of the delete use them up: the delete fails partway. The copy
	// of the up-to-date bundle goes first, the delete then ends and the whole old bundle, copied
	// to its backup name, is renamed back.
	const Snapshot old = TakeSnapshot(fView + fOld);
	ASSERT_EQ(old.size(), 306u);
	fEnvironment.push_back("PLIM_UPDATER_FAULTS=remove:1:1:-" + std::to_string(SIGSTOP) + ":/merged/My App.app/");
	fEnvironment.push_back("PLIM_UPDATER_FAULT_RECORD=" + fRecord);
	fEnvironment.push_back("PLIM_UPDATER_RENAME_DELAY=10");
	std::atomic<int> pid{0};
	RunResult result;
	std::thread run([&] {
		result = fSpace->Run(FaultUpdaterExecutable(),
		                     {"--log-dir=" + fRoot + "/run/logs", "--restart-headless", fOld, fNew}, fEnvironment, fRoot,
		                     &pid);
	});
	const bool paused = WaitForFile(fRecord, 30000) && WaitForStop(pid, 10000);
	EXPECT_TRUE(paused) << "the run never reached the delete";
	if (paused)
		LimitUpperLayer(20);
	if (pid.load() > 0)
		::kill(pid.load(), SIGCONT);
	run.join();
	const std::string log = Log();
	EXPECT_EQ(result.fExitCode, 2) << result.fStderr << log;
	EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
	EXPECT_EQ(TakeSnapshot(fView + fOld), old) << "the old bundle is not back whole";
	EXPECT_EQ(ListFolder(fView + fRoot + "/merged"), std::vector<std::string>{"My App.app"});
}

TEST_F(UpdaterFallback, ItemOfAnotherUserAtTheInstallNameInAStickyFolderIsReported)
{
	// A shared folder (1777) holds the application of an unprivileged user, who runs the update;
	// another user takes the install name between the renames. The run may not move that item:
	// it stays, untouched, the old bundle whole under its backup name, and the log and the alert
	// say what holds the install name and where the old bundle is.
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to run the updater as one user and plant the item as another";
	std::string shared, updater;
	std::vector<std::string> prefix;
	ASSERT_NO_FATAL_FAILURE(ShareWithRunner(shared, updater, prefix));
	const std::string elsewhere = fRoot + "/elsewhere";
	WriteFile(elsewhere + "/kept.txt", "kept\n");
	const Snapshot old = TakeSnapshot(fOld);
	const RunResult result = Update(
	    kNoExchange,
	    [&] {
		    fs::create_directory_symlink(elsewhere, fOld);
		    ASSERT_EQ(::lchown(fOld.c_str(), kOther, kOther), 0);
	    },
	    updater, prefix);
	const std::string log = Log();
	const std::string backup = shared + "/My App_old0001.app";
	EXPECT_EQ(result.fExitCode, 2) << result.fStderr << log;
	ASSERT_TRUE(fs::is_symlink(fs::symlink_status(fOld)));
	EXPECT_EQ(fs::read_symlink(fOld), elsewhere);
	EXPECT_EQ(ListFolder(elsewhere), std::vector<std::string>{"kept.txt"}) << "the link was followed";
	EXPECT_EQ(TakeSnapshot(backup), old) << "the old bundle is not whole under its backup name";
	EXPECT_EQ(ListFolder(shared), (std::vector<std::string>{"My App.app", "My App_old0001.app"}));
	EXPECT_NE(log.find("ERROR - The install place " + fOld + "/ holds a symbolic link to '" + elsewhere +
	                   "', which the update did not put there: the out-of-date application is at " + backup + "/"),
	          std::string::npos)
	    << log;
	EXPECT_NE(result.fStderr.find("which holds a symbolic link to '" + elsewhere +
	                              "' that the update did not put there: the application is at '"),
	          std::string::npos)
	    << result.fStderr;
}

// A loop device attached to an image file until the object goes (or Detach); Path is empty where
// the process may not attach one.
class LoopDevice
{
public:
	explicit LoopDevice(const std::string& inImage)
	{
		const RunResult attached = RunProgram("/usr/sbin/losetup", {"--find", "--show", inImage});
		if (attached.fExitCode == 0 && attached.fStdout.rfind("/dev/", 0) == 0)
			fPath = attached.fStdout.substr(0, attached.fStdout.find('\n'));
	}
	~LoopDevice() { Detach(); }
	LoopDevice(const LoopDevice&) = delete;
	LoopDevice& operator=(const LoopDevice&) = delete;

	const std::string& Path() const { return fPath; }
	void Detach()
	{
		if (!fPath.empty())
			RunProgram("/usr/sbin/losetup", {"--detach", fPath});
		fPath.clear();
	}

private:
	std::string fPath;
};

TEST_F(UpdaterFallback, RunAfterAKillBetweenTheRenamesRecoversOnTheFileSystemMountedAgain)
{
	// A run without the exchange is killed between its renames; the file system is then mounted
	// again, so that its device number changes: an ext4 image attached to another loop device (as
	// after a reboot), with birth times (256-byte inodes) and without (128-byte), or an overlay
	// mounted anew (as when its container restarts; the old bundle in its lower layer, so it is
	// copied and deleted). The next run still knows the backup the killed run left, puts it back
	// whole and updates.
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to attach and mount a loop image or an overlay";
	for (const char* inodeSize : {"256", "128", static_cast<const char*>(nullptr)})
	{
		SCOPED_TRACE(inodeSize != nullptr ? std::string("ext4, inode size ") + inodeSize : std::string("overlay"));
		TearDown();
		SetUp();
		const Snapshot old = TakeSnapshot(fOld);
		const std::string volume = fRoot + "/volume";
		fs::create_directories(volume);
		std::unique_ptr<LoopDevice> firstDevice, secondDevice;
		std::vector<MountNamespace::Mount> first;
		const std::string image = fRoot + "/volume.img";
		const std::string overlay = OverlayOptions();
		if (inodeSize != nullptr)
		{
			const std::string content = fRoot + "/content";
			fs::create_directories(content);
			fs::rename(fOld, content + "/My App.app");
			const RunResult made =
			    RunProgram("/usr/sbin/mkfs.ext4", {"-q", "-F", "-I", inodeSize, "-d", content, image, "32M"});
			ASSERT_EQ(made.fExitCode, 0) << made.fStderr;
			firstDevice = std::make_unique<LoopDevice>(image);
			if (firstDevice->Path().empty())
				GTEST_SKIP() << "no loop device may be attached here";
			first = {{firstDevice->Path(), volume, "ext4"}};
		}
		else
		{
			for (const char* folder : {"/lower", "/upper/data", "/upper/work"})
				fs::create_directories(fRoot + folder);
			fs::rename(fOld, fRoot + "/lower/My App.app");
			first = {{std::string(), volume, "overlay", overlay}};
		}
		fOld = volume + "/My App.app";
		const std::string backup = volume + "/My App_old0001.app";
		dev_t device = 0;
		{
			MountNamespace space(first);
			if (!space.IsReady())
				GTEST_SKIP() << "the file system cannot be mounted here";
			struct stat status;
			ASSERT_EQ(::stat(space.View(volume).c_str(), &status), 0);
			device = status.st_dev;
			fSpace = &space;
			fEnvironment.push_back("PLIM_UPDATER_BETWEEN_RENAMES=" + std::to_string(SIGKILL));
			const RunResult killed = Update(kNoExchange);
			fEnvironment.pop_back();
			fSpace = nullptr;
			ASSERT_NE(ReadFile(fRecord).find("between-renames"), std::string::npos) << ReadFile(fRecord) << Log();
			EXPECT_NE(killed.fExitCode, 0);
			ASSERT_FALSE(Exists(space.View(fOld)));
			ASSERT_EQ(TakeSnapshot(space.View(backup)), old);
		}
		std::unique_ptr<MountNamespace> remounted;
		struct stat status;
		if (inodeSize != nullptr)
		{
			// Attached while the first device still holds the image: another device number.
			secondDevice = std::make_unique<LoopDevice>(image);
			ASSERT_FALSE(secondDevice->Path().empty());
			ASSERT_NE(secondDevice->Path(), firstDevice->Path());
			firstDevice->Detach();
			remounted = std::make_unique<MountNamespace>(
			    std::vector<MountNamespace::Mount>{{secondDevice->Path(), volume, "ext4"}});
			ASSERT_TRUE(remounted->IsReady());
			ASSERT_EQ(::stat(remounted->View(volume).c_str(), &status), 0);
		}
		else
		{
			// Memory file systems mounted first take the lowest free device numbers, which the
			// first overlay freed unless another process freed a lower one meanwhile (suites run
			// side by side): one more of them each time, until the overlay gets another number.
			std::vector<MountNamespace::Mount> second = {{std::string(), volume, "overlay", overlay}};
			for (int holders = 1; holders <= 8; ++holders)
			{
				const std::string holder = fRoot + "/holder" + std::to_string(holders);
				fs::create_directories(holder);
				second.insert(second.begin(), {std::string(), holder, "tmpfs", "size=1m"});
				remounted.reset();
				remounted = std::make_unique<MountNamespace>(second);
				ASSERT_TRUE(remounted->IsReady());
				ASSERT_EQ(::stat(remounted->View(volume).c_str(), &status), 0);
				if (status.st_dev != device)
					break;
			}
		}
		ASSERT_NE(status.st_dev, device) << "the device number did not change";
		const MountNamespace& space = *remounted;
		fSpace = &space;
		fs::remove_all(fRoot + "/run/logs");
		const RunResult next = Update("");
		fSpace = nullptr;
		const std::string log = Log();
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_NE(log.find("INFO - An earlier update was stopped between its renames: the out-of-date application is put "
		                   "back at " + fOld + "/ from " + backup + "/"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(ReadFile(space.View(fOld) + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		for (const std::string& name : ListFolder(space.View(volume)))
			EXPECT_TRUE(name == "My App.app" || name == "lost+found" || name.rfind(".Trash", 0) == 0) << name << " is left";
	}
}

// A FUSE file system (bindfs) mounted from inSource at inTarget for as long as the object lives.
class BindFuse
{
public:
	BindFuse(const std::string& inSource, const std::string& inTarget)
	{
		if (RunProgram("/usr/bin/bindfs", {inSource, inTarget}).fExitCode == 0)
			fTarget = inTarget;
	}
	~BindFuse()
	{
		if (!fTarget.empty())
			RunProgram("/bin/umount", {fTarget});
	}
	BindFuse(const BindFuse&) = delete;
	BindFuse& operator=(const BindFuse&) = delete;

	bool IsMounted() const { return !fTarget.empty(); }

private:
	std::string fTarget;
};

TEST_F(UpdaterFallback, KillPartwayThroughTheDeleteIsRepairedWithoutBirthTimes)
{
	// The old bundle can only be copied and deleted, and the run is killed at the third removal
	// of the delete: a part of the old bundle is left in place, and its folder is no longer known
	// by a birth time: ext4 without room for birth times (128-byte inodes, from a loop device),
	// an overlay (the delete copies the folder up into the upper layer, with a new birth time),
	// FUSE (bindfs gives none), or a run whose birth-time reads report none, also at the last
	// removal (only the empty folder is left). Or the power is cut there: the image, once what the
	// run wrote so far reached it, is mounted from another loop device without being unmounted
	// first. The next run knows the part from the backup whose entries it holds, ends the delete,
	// puts the whole backup back and updates: only the new application is left in sight, the old
	// one whole in the Trash.
	const std::pair<std::string, int> cases[] = {{"ext4 without birth times", 3},
	                                             {"power cut on ext4 without birth times", 3},
	                                             {"overlay", 3},
	                                             {"bindfs", 3},
	                                             {"birth times withheld", 3},
	                                             {"birth times withheld", 7}};
	for (const auto& [kind, removal] : cases)
	{
		SCOPED_TRACE(kind + ", killed at removal " + std::to_string(removal));
		const bool ext4 = kind.find("ext4") != std::string::npos;
		const bool powerCut = kind.rfind("power cut", 0) == 0;
		if (kind != "birth times withheld" && ::geteuid() != 0)
			continue; // loop images, overlays and FUSE mounts need root
		if (kind == "bindfs" && !Exists("/usr/bin/bindfs"))
			continue; // bindfs is not installed
		TearDown();
		SetUp();
		const Snapshot old = TakeSnapshot(fOld);
		const std::string volume = fRoot + "/volume";
		const std::string image = fRoot + "/volume.img";
		fs::create_directories(volume);
		std::unique_ptr<LoopDevice> device;
		std::unique_ptr<MountNamespace> space;
		std::unique_ptr<BindFuse> fuse;
		std::vector<std::string> extra;
		if (ext4)
		{
			const std::string content = fRoot + "/content";
			fs::create_directories(content);
			fs::rename(fOld, content + "/My App.app");
			const RunResult made = RunProgram("/usr/sbin/mkfs.ext4", {"-q", "-F", "-I", "128", "-d", content, image, "8M"});
			ASSERT_EQ(made.fExitCode, 0) << made.fStderr;
			device = std::make_unique<LoopDevice>(image);
			if (device->Path().empty())
				GTEST_SKIP() << "no loop device may be attached here";
			space = std::make_unique<MountNamespace>(std::vector<MountNamespace::Mount>{{device->Path(), volume, "ext4"}});
		}
		else if (kind == "overlay")
		{
			space = OverlayOfOldBundle(volume);
		}
		else if (kind == "bindfs")
		{
			const std::string source = fRoot + "/source";
			fs::create_directories(source);
			fs::rename(fOld, source + "/My App.app");
			fuse = std::make_unique<BindFuse>(source, volume);
			ASSERT_TRUE(fuse->IsMounted());
		}
		else
		{
			fs::rename(fOld, volume + "/My App.app");
			extra.push_back("PLIM_UPDATER_NO_BIRTH_TIMES=1");
		}
		if (space != nullptr && !space->IsReady())
			GTEST_SKIP() << "the file system cannot be mounted here";
		fSpace = space.get();
		const auto view = [&](const std::string& inPath) { return space != nullptr ? space->View(inPath) : inPath; };
		fOld = volume + "/My App.app";
		const std::string backup = volume + "/My App_old0001.app";
		fEnvironment.insert(fEnvironment.end(), extra.begin(), extra.end());

		const std::string faults = "rename:1:0:18:/My App.app,remove:" + std::to_string(removal) + ":1:-" +
		                           std::to_string(powerCut ? SIGSTOP : SIGKILL) + ":/volume/My App.app";
		if (!powerCut)
		{
			EXPECT_NE(Update(faults).fExitCode, 0);
		}
		else
		{
			std::vector<std::string> environment = fEnvironment;
			environment.push_back("PLIM_UPDATER_FAULTS=" + faults);
			environment.push_back("PLIM_UPDATER_FAULT_RECORD=" + fRecord);
			std::atomic<int> pid{0};
			std::thread run([&] {
				space->Run(FaultUpdaterExecutable(), {"--log-dir=" + fRoot + "/run/logs", "--restart-headless", fOld, fNew},
				           environment, fRoot, &pid);
			});
			const bool paused = WaitForFile(fRecord, 30000) && WaitForStop(pid, 10000);
			EXPECT_TRUE(paused) << "the run never reached the delete";
			const std::string cut = fRoot + "/cut.img";
			if (paused)
			{
				EXPECT_EQ(space->Run("/usr/bin/sync", {"-f", volume}).fExitCode, 0);
				EXPECT_EQ(RunProgram("/usr/bin/cp", {"--sparse=always", image, cut}).fExitCode, 0);
			}
			if (pid.load() > 0)
				::kill(pid.load(), SIGKILL);
			run.join();
			ASSERT_TRUE(paused);
			space.reset();
			device = std::make_unique<LoopDevice>(cut);
			ASSERT_FALSE(device->Path().empty());
			space = std::make_unique<MountNamespace>(std::vector<MountNamespace::Mount>{{device->Path(), volume, "ext4"}});
			ASSERT_TRUE(space->IsReady());
			fSpace = space.get();
		}
		ASSERT_NE(ReadFile(fRecord).find("remove -"), std::string::npos) << ReadFile(fRecord) << Log();
		ASSERT_EQ(TakeSnapshot(view(backup)), old);
		ASSERT_TRUE(Exists(view(fOld)));
		ASSERT_LT(TakeSnapshot(view(fOld)).size(), old.size()) << "the delete left the old bundle whole";

		fs::remove_all(fRoot + "/run/logs");
		const RunResult next = Update("rename:1:0:18:/My App.app");
		fSpace = nullptr;
		const std::string log = Log();
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_NE(log.find("INFO - The whole out-of-date application is put back at " + fOld + "/ from " + backup + "/"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(ReadFile(view(fOld) + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		for (const std::string& name : ListFolder(view(volume)))
			EXPECT_TRUE(name == "My App.app" || name == "lost+found" || name.rfind(".Trash", 0) == 0) << name << " is left";
		std::vector<std::string> trashed;
		for (const std::string& trash : {view(volume) + "/.Trash-0/files", fRoot + "/xdg/Trash/files"})
			for (const std::string& name : ListFolder(trash))
				trashed.push_back(trash + "/" + name);
		ASSERT_EQ(trashed.size(), 1u) << log;
		EXPECT_EQ(TakeSnapshot(trashed[0]), old);
	}
}

TEST_F(UpdaterFallback, StoppedDeleteRepairNeverDeletesWhatTheUserChangedSince)
{
	// The old bundle can only be copied and deleted, and the run is killed at the first removal of
	// its delete: the whole old bundle is still in place, in the very folder the record names (ext4
	// with the fallback forced; an overlay whose bundle folder an earlier change copied up, so that
	// it keeps its inode and birth time there), or, without birth times, in a folder known by its
	// entries. The user then changes the installed application: removes a file, and adds one of
	// their own or rewrites one with its size and modification time kept. The next run must not
	// take that for what the delete left: the install place is left as it is, with the whole backup
	// beside it, and the update moves it, the user's changes in it, into the Trash, never deletes it.
	struct Case
	{
		const char* fName;
		bool fOverlay;
		bool fWithoutBirthTimes;
		bool fRewrite; // a file rewritten, else one added
	};
	const Case cases[] = {{"ext4, a file removed and one added", false, false, false},
	                      {"without birth times, a file removed and one rewritten with its size and time", false, true,
	                       true},
	                      {"overlay copied up, a file removed and one added", true, false, false}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		if (c.fOverlay && ::geteuid() != 0)
			continue; // overlays need root
		TearDown();
		SetUp();
		WriteFile(fOld + "/Contents/Resources/extra.txt", "part of 1.0\n");
		std::unique_ptr<MountNamespace> space;
		const std::string volume = fRoot + "/volume";
		fs::create_directories(volume);
		if (c.fOverlay)
		{
			space = OverlayOfOldBundle(volume);
			if (!space->IsReady())
				GTEST_SKIP() << "no overlay can be mounted here";
		}
		else
			fs::rename(fOld, volume + "/My App.app");
		if (c.fWithoutBirthTimes)
			fEnvironment.push_back("PLIM_UPDATER_NO_BIRTH_TIMES=1");
		fSpace = space.get();
		const auto view = [&](const std::string& inPath) { return space != nullptr ? space->View(inPath) : inPath; };
		fOld = volume + "/My App.app";
		const std::string backup = volume + "/My App_old0001.app";
		if (c.fOverlay)
		{
			// An earlier change inside the bundle copies its folder up into the upper layer.
			WriteFile(view(fOld) + "/.earlier-change", "");
			fs::remove(view(fOld) + "/.earlier-change");
			ASSERT_TRUE(Exists(fRoot + "/upper/data/My App.app"));
		}
		const Snapshot old = TakeSnapshot(view(fOld));

		const RunResult killed =
		    Update("rename:1:0:18:/My App.app,remove:1:1:-" + std::to_string(SIGKILL) + ":/volume/My App.app");
		EXPECT_NE(killed.fExitCode, 0);
		ASSERT_NE(ReadFile(fRecord).find("remove -" + std::to_string(SIGKILL)), std::string::npos)
		    << ReadFile(fRecord) << Log();
		ASSERT_EQ(TakeSnapshot(view(backup)), old);
		ASSERT_EQ(TakeSnapshot(view(fOld)), old) << "the delete removed something before it was stopped";

		fs::remove(view(fOld) + "/Contents/Resources/extra.txt");
		if (c.fRewrite)
		{
			const std::string data = view(fOld) + "/Contents/Resources/data.txt";
			struct stat before;
			ASSERT_EQ(::stat(data.c_str(), &before), 0);
			WriteFile(data, "resource of 1.X\n");
			const struct timespec times[2] = {before.st_atim, before.st_mtim};
			ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
		}
		else
			WriteFile(view(fOld) + "/Contents/Resources/user-notes.txt", "the user's own notes\n");
		const Snapshot changed = TakeSnapshot(view(fOld));

		fs::remove_all(fRoot + "/run/logs");
		const RunResult next = Update("rename:1:0:18:/My App.app");
		fSpace = nullptr;
		const std::string log = Log();
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_EQ(log.find("the delete is ended"), std::string::npos) << log;
		EXPECT_NE(log.find("INFO - An earlier update was stopped before it ended: the install place " + fOld +
		                   "/ holds what is not all of the out-of-date application or has changed since: it is left as it "
		                   "is, with the whole backup at " + backup + "/"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(ReadFile(view(fOld) + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		EXPECT_EQ(TakeSnapshot(view(backup)), old) << "the whole backup is not left beside the application";
		std::vector<std::string> trashed;
		for (const std::string& trash : {view(volume) + "/.Trash-0/files", fRoot + "/xdg/Trash/files"})
			for (const std::string& name : ListFolder(trash))
				trashed.push_back(trash + "/" + name);
		EXPECT_EQ(trashed.size(), 1u) << log;
		EXPECT_TRUE(std::any_of(trashed.begin(), trashed.end(),
		                        [&](const std::string& inTrashed) { return TakeSnapshot(inTrashed) == changed; }))
		    << "what the user changed is not in the Trash whole";
	}
}

TEST_F(UpdaterFallback, ChangedPartThatNoTrashTakesIsKeptBesideTheApplication)
{
	// A plain user's application on a memory file system whose top folder is root's (0755): no
	// Trash can be made on it, and the user's home Trash lies on another file system. A run that
	// can only copy and delete the old bundle is killed partway through its delete; the user then
	// adds a file of their own to what is left at the install place. The next run leaves that part
	// as it is and updates it, with the exchange or by copy and delete: the part takes a backup
	// name, no Trash takes it, and it stays there whole, named by the log and the alert, beside the
	// new application and the whole old bundle. The run still ends as failed.
	if (::geteuid() != 0)
		GTEST_SKIP() << "a memory file system and a run as another user need root";
	for (const bool nextByExchange : {true, false})
	{
		SCOPED_TRACE(nextByExchange ? "next run with the exchange" : "next run by copy and delete");
		TearDown();
		SetUp();
		const std::string volume = fRoot + "/volume";
		const std::string apps = volume + "/apps";
		fs::create_directories(volume);
		MountNamespace space({{std::string(), volume, "tmpfs", "size=16m,mode=0755", {apps}}});
		if (!space.IsReady())
			GTEST_SKIP() << "no memory file system can be mounted here";
		fs::copy(fOld, space.View(apps) + "/My App.app", fs::copy_options::recursive);
		fs::remove_all(fOld);
		fOld = apps + "/My App.app";
		ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
		for (const std::string& owned : {space.View(apps), fRoot + "/run", fRoot + "/xdg"})
		{
			fs::create_directories(owned);
			ASSERT_EQ(::lchown(owned.c_str(), kRunner, kRunner), 0);
			for (const auto& entry : fs::recursive_directory_iterator(owned))
				ASSERT_EQ(::lchown(entry.path().c_str(), kRunner, kRunner), 0);
		}
		const std::string updater = UpdaterExecutableForAnyUser(fRoot + "/updater", FaultUpdaterExecutable());
		ASSERT_FALSE(updater.empty());
		const std::vector<std::string> prefix = {"--reuid=" + std::to_string(kRunner),
		                                         "--regid=" + std::to_string(kRunner), "--clear-groups"};
		fSpace = &space;
		const Snapshot old = TakeSnapshot(space.View(fOld));
		const std::string backup = apps + "/My App_old0001.app";

		const RunResult killed = Update("rename:1:0:18:/My App.app,remove:3:1:-" + std::to_string(SIGKILL) +
		                                    ":/apps/My App.app",
		                                nullptr, updater, prefix);
		EXPECT_NE(killed.fExitCode, 0);
		ASSERT_NE(ReadFile(fRecord).find("remove -" + std::to_string(SIGKILL)), std::string::npos)
		    << ReadFile(fRecord) << Log();
		ASSERT_EQ(TakeSnapshot(space.View(backup)), old);
		ASSERT_LT(TakeSnapshot(space.View(fOld)).size(), old.size()) << "the delete left the old bundle whole";

		// The user's own file, in what the delete left.
		const std::string resources = space.View(fOld) + "/Contents/Resources";
		fs::create_directories(resources);
		WriteFile(resources + "/user-notes.txt", "the user's own notes\n");
		for (const auto& entry : fs::recursive_directory_iterator(space.View(fOld)))
			ASSERT_EQ(::lchown(entry.path().c_str(), kRunner, kRunner), 0);
		const Snapshot changed = TakeSnapshot(space.View(fOld));

		fs::remove_all(fRoot + "/run/logs");
		const RunResult next = Update(nextByExchange ? std::string() : "rename:1:0:18:/My App.app", nullptr, updater, prefix);
		fSpace = nullptr;
		const std::string log = Log();
		EXPECT_EQ(next.fExitCode, 2) << next.fStderr << log;
		EXPECT_NE(log.find("has changed since: it is left as it is"), std::string::npos) << log;
		EXPECT_EQ(ReadFile(space.View(fOld) + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		EXPECT_EQ(TakeSnapshot(space.View(backup)), old) << "the whole backup is not left beside the application";
		// The part, whole, under a backup name that the log and the alert give as its POSIX path.
		std::vector<std::string> kept;
		for (const std::string& name : ListFolder(space.View(apps)))
			if (TakeSnapshot(space.View(apps) + "/" + name) == changed)
				kept.push_back(apps + "/" + name);
		ASSERT_EQ(kept.size(), 1u) << "what the user changed is not kept whole beside the application\n" << log;
		EXPECT_NE(kept[0], fOld);
		EXPECT_NE(log.find("ERROR - No Trash takes the out-of-date application, which holds what was changed in it after an "
		                   "earlier update was stopped: it is not deleted but kept, whole, at " + kept[0] + "/"),
		          std::string::npos)
		    << log;
		EXPECT_NE(next.fStderr.find("it is not deleted but kept, whole, at '" + kept[0] + "/'"), std::string::npos)
		    << next.fStderr;
	}
}

TEST_F(UpdaterFallback, WriteDuringTheRepairOfAStoppedDeleteIsNeverLost)
{
	// A run that can only copy and delete the old bundle is killed partway through its delete. The
	// next run repairs that: it compares what is left at the install place with the backup, and
	// deletes it. It is paused at a moment of that repair, and the user then appends a line to a
	// file of the install place: at the first removal of the delete (after the comparison), or at
	// the first rename of the part (before it leaves the install place). The line is found
	// afterwards, or the write was refused: what is deleted is what was compared.
	const std::string stop = std::to_string(SIGSTOP);
	const std::pair<const char*, std::string> moments[] = {{"first removal", "remove:1:1:-" + stop + ":/Contents/"},
	                                                       {"first rename", "rename:1:1:-" + stop + ":/My App.app"}};
	for (const auto& [moment, pause] : moments)
	{
		SCOPED_TRACE(moment);
		TearDown();
		SetUp();
		for (int i = 0; i < 20; ++i)
			WriteFile(fOld + "/Contents/Resources/file" + std::to_string(i) + ".txt", "part " + std::to_string(i) + " of 1.0\n");
		const Snapshot old = TakeSnapshot(fOld);
		const RunResult killed = Update("rename:1:0:18:/My App.app,remove:3:1:-" + std::to_string(SIGKILL) + ":/My App.app/");
		EXPECT_NE(killed.fExitCode, 0);
		ASSERT_NE(ReadFile(fRecord).find("remove -" + std::to_string(SIGKILL)), std::string::npos) << ReadFile(fRecord) << Log();
		ASSERT_EQ(TakeSnapshot(Backup()), old);
		std::string written;
		for (const auto& [path, entry] : TakeSnapshot(fOld))
			if (written.empty() && path.find(".txt") != std::string::npos)
				written = fOld + path;
		ASSERT_FALSE(written.empty()) << "the delete left no file of the old bundle";

		fs::remove_all(fRoot + "/run/logs");
		fs::remove(fRecord);
		std::vector<std::string> environment = fEnvironment;
		environment.push_back("PLIM_UPDATER_FAULTS=" + pause);
		environment.push_back("PLIM_UPDATER_FAULT_RECORD=" + fRecord);
		std::atomic<int> pid{0};
		RunResult next;
		std::thread run([&] {
			next = RunProgram(FaultUpdaterExecutable(), {"--log-dir=" + fRoot + "/run/logs", "--restart-headless", fOld, fNew},
			                  environment, fRoot, &pid);
		});
		const bool paused = WaitForFile(fRecord, 30000) && WaitForStop(pid, 10000);
		EXPECT_TRUE(paused) << "the run never reached that moment: " << ReadFile(fRecord);
		const std::string line = "a line the user wrote during the repair\n";
		bool appended = false;
		if (paused)
		{
			const int fd = ::open(written.c_str(), O_WRONLY | O_APPEND);
			appended = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
			if (fd >= 0)
				::close(fd);
		}
		if (pid.load() > 0)
			::kill(pid.load(), SIGCONT);
		run.join();
		const std::string log = Log();
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		// Before the part leaves the install place, the write reaches it.
		if (pause.rfind("rename", 0) == 0)
		{
			EXPECT_TRUE(appended);
		}
		if (appended)
		{
			bool found = false;
			for (const auto& entry : fs::recursive_directory_iterator(fRoot))
				found = found || (entry.is_regular_file() && ReadFile(entry.path()).find(line) != std::string::npos);
			EXPECT_TRUE(found) << "the line written to " << written << " during the repair is lost\n" << log;
		}
	}
}

TEST_F(UpdaterFallback, LookAlikeAtTheBackupNameIsNotPutBackWhereBirthTimesTellItApart)
{
	// A run without the exchange is killed between its renames; the backup is then replaced by a
	// look-alike: the same names, sizes and modification times, other bytes. Where the file system
	// gives birth times, the look-alike's own proves it another folder: the killed run's copy is
	// put back instead, and the look-alike is left as it is. Without birth times only the digest
	// of names, kinds, sizes and times is left, which cannot tell the two apart: the look-alike is
	// taken, and the log says by what.
	struct Case
	{
		const char* fName;
		bool fWithoutBirthTimes;
		const char* fPutBack;
	};
	const Case cases[] = {{"birth times", false, "the up-to-date application"},
	                      {"no birth times", true, "the out-of-date application"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		struct statx root;
		if (!c.fWithoutBirthTimes &&
		    (::statx(AT_FDCWD, fRoot.c_str(), 0, STATX_BTIME, &root) != 0 || (root.stx_mask & STATX_BTIME) == 0))
			continue; // the temporary folder's file system gives no birth times
		if (c.fWithoutBirthTimes)
			fEnvironment.push_back("PLIM_UPDATER_NO_BIRTH_TIMES=1");
		fEnvironment.push_back("PLIM_UPDATER_BETWEEN_RENAMES=" + std::to_string(SIGKILL));
		EXPECT_NE(Update(kNoExchange).fExitCode, 0);
		fEnvironment.pop_back();
		ASSERT_NE(ReadFile(fRecord).find("between-renames"), std::string::npos) << ReadFile(fRecord);
		ASSERT_FALSE(Exists(fOld));
		const std::string real = fRoot + "/moved away";
		fs::rename(Backup(), real);
		ASSERT_EQ(RunProgram("/usr/bin/cp", {"-a", real, Backup()}).fExitCode, 0);
		const std::string data = Backup() + "/Contents/Resources/data.txt";
		struct stat status;
		ASSERT_EQ(::stat(data.c_str(), &status), 0);
		WriteFile(data, "resource of 6.6\n");
		const struct timespec times[2] = {status.st_atim, status.st_mtim};
		ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);

		fs::remove_all(fRoot + "/run/logs");
		const RunResult next = Update("");
		const std::string log = Log();
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_NE(log.find(std::string("INFO - An earlier update was stopped between its renames: ") + c.fPutBack +
		                   " is put back at " + fOld + "/"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(log.find("INFO - The folder " + Backup() + "/ is taken for the one the record names by the names, kinds, "
		                   "sizes and modification times of what it holds") != std::string::npos,
		          c.fWithoutBirthTimes)
		    << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		if (!c.fWithoutBirthTimes)
		{
			EXPECT_EQ(ReadFile(data), "resource of 6.6\n") << "the look-alike was taken";
		}
	}
}

TEST_F(UpdaterFallback, ItemsAtTheRecordNameNeitherStopNorSteerTheUpdate)
{
	// Something lies at the swap record's first name before a run: a leftover of the user's own (a
	// folder, a link, a FIFO) or, in a shared sticky folder, another user's file. A run killed
	// between its renames still leaves a record, which the next run finds and puts the whole old
	// bundle back from before it updates. The user's leftover goes, like the other hidden names'
	// leftovers (a link is never followed); another user's file is left untouched.
	struct Case
	{
		const char* fName;
		const char* fKind; // "folder", "link", "fifo", "other place" or "foreign"
	};
	const Case cases[] = {
	    {"a folder of the user's own", "folder"},
	    {"a link of the user's own", "link"},
	    {"a FIFO of the user's own", "fifo"},
	    // A record of another install place whose long name shortens to the same hidden name.
	    {"a record of another install place", "other place"},
	    {"another user's file in a sticky folder", "foreign"},
	};
	// "Other.app", its backup and its copy, in hexadecimal.
	const std::string kOtherPlaceRecord = "plim-updater-swap 2\ninstall 4f746865722e617070\n"
	                                      "backup 4f746865725f6f6c64303030312e617070 1 1 1\n"
	                                      "copy 2e4f746865722e6170702e7570646174696e67 2 2 2\n"
	                                      "origin 4f746865722e617070 1 1 1\n";
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		const std::string kind = c.fKind;
		if (kind == "foreign" && ::geteuid() != 0)
			continue; // another user's file and a run as a plain user need root
		TearDown();
		SetUp();
		std::string folder = fRoot, updater = FaultUpdaterExecutable();
		std::vector<std::string> prefix;
		if (kind == "foreign")
		{
			ASSERT_NO_FATAL_FAILURE(ShareWithRunner(folder, updater, prefix));
		}
		const std::string taken = folder + "/.My App.app.swap";
		const std::string elsewhere = fRoot + "/elsewhere/kept.txt";
		WriteFile(elsewhere, "kept\n");
		if (kind == "folder")
			WriteFile(taken + "/inside.txt", "inside\n");
		else if (kind == "link")
			fs::create_symlink(elsewhere, taken);
		else if (kind == "fifo")
			ASSERT_EQ(::mkfifo(taken.c_str(), 0644), 0);
		else if (kind == "other place")
			WriteFile(taken, kOtherPlaceRecord);
		else
		{
			WriteFile(taken, "their file\n");
			ASSERT_EQ(::lchown(taken.c_str(), kOther, kOther), 0);
		}
		const Snapshot old = TakeSnapshot(fOld);
		fEnvironment.push_back("PLIM_UPDATER_BETWEEN_RENAMES=" + std::to_string(SIGKILL));
		const RunResult killed = Update(kNoExchange, nullptr, updater, prefix);
		fEnvironment.pop_back();
		ASSERT_NE(ReadFile(fRecord).find("between-renames"), std::string::npos) << killed.fStderr << Log();
		ASSERT_FALSE(Exists(fOld));
		ASSERT_EQ(TakeSnapshot(folder + "/My App_old0001.app"), old);

		fs::remove_all(fRoot + "/run/logs");
		const RunResult next = Update("", nullptr, updater, prefix);
		const std::string log = Log();
		EXPECT_EQ(next.fExitCode, 0) << next.fStderr << log;
		EXPECT_NE(log.find("An earlier update was stopped between its renames: the out-of-date application is put back at " +
		                   fOld + "/"),
		          std::string::npos)
		    << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		EXPECT_EQ(ReadFile(elsewhere), "kept\n");
		std::vector<std::string> hidden;
		for (const std::string& name : ListFolder(folder))
			if (name[0] == '.')
				hidden.push_back(name);
		if (kind == "other place")
		{
			EXPECT_EQ(hidden, std::vector<std::string>{".My App.app.swap"});
			EXPECT_EQ(ReadFile(taken), kOtherPlaceRecord);
		}
		else if (kind == "foreign")
		{
			EXPECT_EQ(hidden, std::vector<std::string>{".My App.app.swap"});
			EXPECT_EQ(ReadFile(taken), "their file\n");
			struct stat status;
			ASSERT_EQ(::lstat(taken.c_str(), &status), 0);
			EXPECT_EQ(status.st_uid, kOther);
		}
		else
		{
			EXPECT_EQ(hidden, std::vector<std::string>{}) << "the leftover or a record is left";
		}
	}
}

TEST_F(UpdaterFallback, RecordThatCannotBeMadeFailsTheRunNamingIt)
{
	// The swap's record cannot be created (no room left): the run fails before anything changes,
	// and the error names the record and the cause, not the backup's rename.
	const Snapshot old = TakeSnapshot(fOld);
	const RunResult result = Update(kNoExchange + ",create:1:1:28:.swap");
	const std::string log = Log();
	EXPECT_EQ(result.fExitCode, 2) << result.fStderr << log;
	EXPECT_NE(log.find("ERROR - The record of the swap " + fRoot + "/.My App.app.swap could not be made (No space left on "
	                   "device)"),
	          std::string::npos)
	    << log;
	EXPECT_EQ(log.find("could not be renamed"), std::string::npos) << log;
	EXPECT_EQ(TakeSnapshot(fOld), old);
	EXPECT_EQ(ListFolder(fRoot), (std::vector<std::string>{"My App.app", "new", "run"}));
}

TEST_F(UpdaterFallback, KilledCopyThenDeleteRunsLeaveNoBackupsBesideTheApplication)
{
	// The old bundle can only be copied and deleted (EXDEV). Runs are killed once the copy has
	// taken its backup name: three as the delete of the old bundle starts (the old bundle is whole
	// in place), or one partway through it (a part is left in place); then a run ends. Each run
	// deals with the backup the killed run before it left: sent to the Trash, or put back whole in
	// place of the part. The last run's backup went to the Trash too, and none is left beside the
	// application; what reached the Trash is the old version whole.
	struct Case
	{
		const char* fName;
		int fKilledRemoval; // the removal at which each run is killed
		int fKilledRuns;
		bool fPutBack; // the last run puts the whole backup back in place of the part first
	};
	const Case cases[] = {{"as the delete starts", 1, 3, false}, {"partway through the delete", 3, 1, true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		TearDown();
		SetUp();
		const Snapshot old = TakeSnapshot(fOld);
		const std::string kill =
		    "remove:" + std::to_string(c.fKilledRemoval) + ":1:-" + std::to_string(SIGKILL) + ":/My App.app/";
		for (int run = 1; run <= c.fKilledRuns; ++run)
		{
			SCOPED_TRACE(run);
			const RunResult killed = Update("rename:1:0:18:/My App.app," + kill);
			EXPECT_NE(killed.fExitCode, 0);
			ASSERT_NE(ReadFile(fRecord).find("remove -" + std::to_string(SIGKILL)), std::string::npos) << ReadFile(fRecord);
			fs::remove(fRecord);
			ASSERT_EQ(TakeSnapshot(Backup()), old);
		}
		fs::remove_all(fRoot + "/run/logs");
		const RunResult last = Update("rename:1:0:18:/My App.app");
		const std::string log = Log();
		EXPECT_EQ(last.fExitCode, 0) << last.fStderr << log;
		EXPECT_EQ(log.find("INFO - The whole out-of-date application is put back at " + fOld + "/ from " + Backup() + "/") !=
		              std::string::npos,
		          c.fPutBack)
		    << log;
		EXPECT_EQ(ReadFile(fOld + "/Contents/Resources/data.txt"), "resource of 2.0\n");
		for (const std::string& name : ListFolder(fRoot))
			EXPECT_TRUE(name.find("_old") == std::string::npos && name[0] != '.') << name << " is left";
		const std::string trash = fRoot + "/xdg/Trash/files";
		const std::vector<std::string> trashed = ListFolder(trash);
		EXPECT_FALSE(trashed.empty()) << log;
		for (const std::string& name : trashed)
			EXPECT_EQ(TakeSnapshot(trash + "/" + name), old) << name;
	}
}

} // namespace
