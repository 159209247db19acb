// The file-system change notifier on real temporary folders: the process shell's notifier (init
// flag 0x40) for the events, the platform part's snapshot comparison on a stream that is not
// running, and the inotify tree watch of the Linux layer on its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/RaceHold.h"
#include "FaultInjection.h"
#include "FolderChangeWatch.h"
#include "VError.h"
#include "VFileError.h"
#include "VFileSystemNotifier.h"
#include "VFolder.h"
#include "VProcessIPC.h"
#include "VTask.h"
#include "VTextConverter.h"
#include "XMacFileSystemNotification.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

using Kind = VFileSystemNotifier::EventKind;
constexpr Kind kCreated = VFileSystemNotifier::EventKind_Created;
constexpr Kind kDeleted = VFileSystemNotifier::EventKind_Deleted;
constexpr Kind kModified = VFileSystemNotifier::EventKind_Modified;
constexpr Kind kAllKinds = kCreated | kDeleted | kModified;

// The suite runs inside a process shell started with the notifier flag.
class NotifierProcess : public VProcessIPC
{
};

class NotifierEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		fProcess = new NotifierProcess;
		ASSERT_TRUE(fProcess->Init(VProcessIPC::EProcessInitFlags_FileSystemNotifier));
	}
	void TearDown() override
	{
		delete fProcess;
		fProcess = nullptr;
	}

private:
	NotifierProcess* fProcess = nullptr;
};
[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new NotifierEnvironment);

std::string UTF8(const VString& inText)
{
	StStringConverter<char> bytes(inText, VTC_UTF_8);
	return std::string(bytes.GetCPointer(), bytes.GetSize());
}

std::string Posix(const VFilePath& inPath)
{
	VString text;
	inPath.GetPosixPath(text);
	return UTF8(text);
}

struct Batch
{
	Kind kind;
	std::vector<std::string> paths; // relative to the watched folder

	bool operator==(const Batch& inOther) const { return kind == inOther.kind && paths == inOther.paths; }
};

void PrintTo(const Batch& inBatch, std::ostream* outStream)
{
	*outStream << "{kind " << int(inBatch.kind) << ":";
	for (const std::string& path : inBatch.paths)
		*outStream << " " << path;
	*outStream << "}";
}

// Records the batches it receives, with paths relative to its root.
class Recorder : public VFileSystemNotifier::IEventHandler
{
public:
	explicit Recorder(std::string inRoot) : fRoot(std::move(inRoot)) {}

	void OnFileSystemEvent(const std::vector<VFilePath>& inPaths, Kind inKind) override
	{
		Batch batch{inKind, {}};
		for (const VFilePath& path : inPaths)
		{
			std::string text = Posix(path);
			if (text.compare(0, fRoot.size(), fRoot) == 0)
				text.erase(0, fRoot.size());
			batch.paths.push_back(text);
		}
		fBatches.push_back(batch);
		if (fOnBatch)
			fOnBatch();
	}

	std::vector<Batch> fBatches;
	std::function<void()> fOnBatch;

private:
	std::string fRoot;
};

// Executes the task's messages until the predicate holds or about five seconds have passed.
bool RunMessagesUntil(const std::function<bool()>& inDone)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!inDone())
	{
		if (std::chrono::steady_clock::now() > end)
			return false;
		VTask::ExecuteMessagesWithTimeout(10, false);
	}
	return true;
}

// Runs the messages for a while, for checks that nothing (more) arrives.
void RunMessagesFor(int inMs)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(inMs);
	while (std::chrono::steady_clock::now() < end)
		VTask::ExecuteMessagesWithTimeout(10, false);
}

void WriteFile(const fs::path& inPath, const std::string& inText)
{
	std::ofstream(inPath, std::ios::binary | std::ios::app) << inText;
}

// A temporary folder (removed with everything in it) and a recorder for it.
class NotifierTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/plim-notifier-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fRoot = pattern;
		fRootSlash = fRoot.string() + "/";
		fFolder = VRefPtr<VFolder>(new VFolder(VString(fRootSlash.c_str()), FilePathStyle_Posix), true);
		fRecorder = std::make_unique<Recorder>(fRootSlash);
		fNotifier = VFileSystemNotifier::Instance();
		ASSERT_NE(fNotifier, nullptr);
	}
	void TearDown() override
	{
		if (fNotifier != nullptr)
			fNotifier->StopWatchingForChanges(*fFolder, fRecorder.get());
		RunMessagesFor(20);
		std::error_code ignored;
		fs::remove_all(fRoot, ignored);
	}

	VError Watch(Kind inKinds, int inLatency = 50)
	{
		return fNotifier->StartWatchingForChanges(*fFolder, inKinds, fRecorder.get(), inLatency);
	}
	bool WaitForBatches(size_t inCount)
	{
		return RunMessagesUntil([&] { return fRecorder->fBatches.size() >= inCount; });
	}
	// Waits until inRecorder has a batch of inKind holding inPath (relative).
	static bool WaitForPath(Recorder& inRecorder, Kind inKind, const std::string& inPath)
	{
		return RunMessagesUntil([&] {
			for (const Batch& batch : inRecorder.fBatches)
				if (batch.kind == inKind && std::find(batch.paths.begin(), batch.paths.end(), inPath) != batch.paths.end())
					return true;
			return false;
		});
	}
	// A watch made by hand, put in inNotifier's list with one pending change and its message
	// posted to this task, as a stream does once it found a change.
	VRefPtr<XMacFileSystemNotification::XMacChangeData> QueueChange(VFileSystemNotifier& inNotifier,
																	Recorder& inRecorder, const std::string& inName)
	{
		VRefPtr<XMacFileSystemNotification::XMacChangeData> watch(
			new XMacFileSystemNotification::XMacChangeData(fFolder->GetPathRef(), fRootSlash, kCreated, &inRecorder,
														   VTask::GetCurrent(), nullptr),
			true);
		{
			StLocker locker(&inNotifier.GetLock());
			inNotifier.PushChangeData(watch.Get());
			watch->GetPending().emplace_back(
				VFilePath(VString((fRootSlash + inName).c_str()), FilePathStyle_Posix), kCreated);
		}
		inNotifier.SignalChange(watch.Get());
		return watch;
	}

	fs::path fRoot;
	std::string fRootSlash;
	VRefPtr<VFolder> fFolder;
	std::unique_ptr<Recorder> fRecorder;
	VFileSystemNotifier* fNotifier = nullptr;
};

TEST_F(NotifierTest, CreateModifyRenameAndDeleteAreReportedInTurn)
{
	ASSERT_EQ(Watch(kAllKinds), VE_OK);

	WriteFile(fRoot / "a.txt", "one");
	ASSERT_TRUE(WaitForBatches(1));
	EXPECT_EQ(fRecorder->fBatches[0], (Batch{kCreated, {"a.txt"}}));

	// The creation was delivered after the latency, so the next write gives a new time.
	WriteFile(fRoot / "a.txt", "two");
	ASSERT_TRUE(WaitForBatches(2));
	EXPECT_EQ(fRecorder->fBatches[1], (Batch{kModified, {"a.txt"}}));

	fs::rename(fRoot / "a.txt", fRoot / "b.txt");
	ASSERT_TRUE(WaitForBatches(4));
	EXPECT_EQ(fRecorder->fBatches[2], (Batch{kDeleted, {"a.txt"}}));
	EXPECT_EQ(fRecorder->fBatches[3], (Batch{kCreated, {"b.txt"}}));

	fs::remove(fRoot / "b.txt");
	ASSERT_TRUE(WaitForBatches(5));
	EXPECT_EQ(fRecorder->fBatches[4], (Batch{kDeleted, {"b.txt"}}));
	// Nothing else came in between: the next change is the next batch.
	fs::create_directory(fRoot / "end");
	ASSERT_TRUE(WaitForBatches(6));
	EXPECT_EQ(fRecorder->fBatches[5], (Batch{kCreated, {"end/"}}));
	EXPECT_EQ(fRecorder->fBatches.size(), 6u);
}

TEST_F(NotifierTest, KindsOutsideTheMaskAreNotReported)
{
	WriteFile(fRoot / "old.txt", "x");
	ASSERT_EQ(Watch(kCreated), VE_OK);
	Recorder witness(fRootSlash);
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kAllKinds, &witness, 50), VE_OK);

	// Neither the write nor the deletion is asked for (the witness, which asks for them, has
	// seen them): the next creation is the first batch that arrives.
	WriteFile(fRoot / "old.txt", "more");
	fs::remove(fRoot / "old.txt");
	ASSERT_TRUE(WaitForPath(witness, kDeleted, "old.txt"));
	fs::create_directory(fRoot / "new");
	ASSERT_TRUE(WaitForBatches(1));
	EXPECT_EQ(fRecorder->fBatches, (std::vector<Batch>{{kCreated, {"new/"}}}));
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &witness), VE_OK);
}

TEST_F(NotifierTest, ChangesWithinTheLatencyArriveAsOneBatch)
{
	ASSERT_EQ(Watch(kAllKinds, 400), VE_OK);
	WriteFile(fRoot / "c", "1");
	WriteFile(fRoot / "a", "1");
	WriteFile(fRoot / "b", "1");
	for (int i = 0; i < 20; ++i)
		WriteFile(fRoot / "a", "more");
	// .DS_Store files are never reported.
	WriteFile(fRoot / ".DS_Store", "finder");
	ASSERT_TRUE(WaitForBatches(1));
	// The batch after it holds only what came after it.
	fs::create_directory(fRoot / "z");
	ASSERT_TRUE(WaitForBatches(2));
	EXPECT_EQ(fRecorder->fBatches, (std::vector<Batch>{{kCreated, {"a", "b", "c"}}, {kCreated, {"z/"}}}));
}

TEST_F(NotifierTest, NestedFoldersAreWatchedWithTheirFullPaths)
{
	fs::create_directory(fRoot / "existing");
	ASSERT_EQ(Watch(kAllKinds), VE_OK);

	// A new folder ends with a slash; an entry added to it does not report the folder itself.
	fs::create_directory(fRoot / "sub");
	ASSERT_TRUE(WaitForBatches(1));
	EXPECT_EQ(fRecorder->fBatches[0], (Batch{kCreated, {"sub/"}}));
	WriteFile(fRoot / "sub" / "x.txt", "x");
	ASSERT_TRUE(WaitForBatches(2));
	EXPECT_EQ(fRecorder->fBatches[1], (Batch{kCreated, {"sub/x.txt"}}));

	// Folders that existed at the start, two levels down.
	fs::create_directory(fRoot / "existing" / "deeper");
	ASSERT_TRUE(WaitForBatches(3));
	EXPECT_EQ(fRecorder->fBatches[2], (Batch{kCreated, {"existing/deeper/"}}));
	WriteFile(fRoot / "existing" / "deeper" / "y", "y");
	ASSERT_TRUE(WaitForBatches(4));
	EXPECT_EQ(fRecorder->fBatches[3], (Batch{kCreated, {"existing/deeper/y"}}));

	// A renamed folder is watched under its new name.
	fs::rename(fRoot / "sub", fRoot / "moved");
	ASSERT_TRUE(WaitForBatches(6));
	EXPECT_EQ(fRecorder->fBatches[4], (Batch{kDeleted, {"sub/"}}));
	EXPECT_EQ(fRecorder->fBatches[5], (Batch{kCreated, {"moved/"}}));
	fs::remove(fRoot / "moved" / "x.txt");
	ASSERT_TRUE(WaitForBatches(7));
	EXPECT_EQ(fRecorder->fBatches[6], (Batch{kDeleted, {"moved/x.txt"}}));
}

// A folder that cannot be watched (the system's watch limit reached) is polled instead: the
// changes in it, and in a folder made in it that cannot be watched either, are still reported.
TEST_F(NotifierTest, FoldersBeyondTheWatchLimitArePolled)
{
	fs::create_directory(fRoot / "full");
	struct Disarm
	{
		~Disarm() { DisarmAllFaults(); }
	} disarm;
	ArmFault(FaultPoint::Watch, 1, 0, ENOSPC, "/full/");
	ASSERT_EQ(Watch(kAllKinds), VE_OK);
	WriteFile(fRoot / "full" / "x", "x");
	fs::create_directory(fRoot / "full" / "deeper");
	EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "full/x"));
	EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "full/deeper/"));
	WriteFile(fRoot / "full" / "deeper" / "y", "y");
	fs::remove(fRoot / "full" / "x");
	EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "full/deeper/y"));
	EXPECT_TRUE(WaitForPath(*fRecorder, kDeleted, "full/x"));
}

TEST_F(NotifierTest, WatchRulesAndErrors)
{
	ASSERT_EQ(Watch(kAllKinds), VE_OK);
	// The same folder for the same handler, even spelt in another case, is refused.
	const std::string upper = fRoot.parent_path().string() + "/" + [&] {
		std::string name = fRoot.filename().string();
		for (char& c : name)
			c = char(std::toupper(static_cast<unsigned char>(c)));
		return name;
	}() + "/";
	VRefPtr<VFolder> sameInOtherCase(new VFolder(VString(upper.c_str()), FilePathStyle_Posix), true);
	EXPECT_EQ(fNotifier->StartWatchingForChanges(*sameInOtherCase, kAllKinds, fRecorder.get(), 50),
			  VE_FOLDER_ALREADY_WATCHED);
	EXPECT_EQ(Watch(kCreated), MakeKernelError(659));

	// Another handler gets a watch of its own and its own batches.
	Recorder other(fRootSlash);
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, &other, 50), VE_OK);
	WriteFile(fRoot / "both", "x");
	ASSERT_TRUE(RunMessagesUntil([&] { return fRecorder->fBatches.size() == 1 && other.fBatches.size() == 1; }));
	EXPECT_EQ(other.fBatches[0], (Batch{kCreated, {"both"}}));
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &other), VE_OK);
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &other), MakeKernelError(650));

	// Folders that cannot be watched give the system's error.
	VRefPtr<VFolder> missing(new VFolder(VString((fRootSlash + "missing/").c_str()), FilePathStyle_Posix), true);
	EXPECT_EQ(fNotifier->StartWatchingForChanges(*missing, kAllKinds, fRecorder.get(), 50),
			  MakeVError(kPosixErrorSignature, ENOENT));
	WriteFile(fRoot / "file", "x");
	VRefPtr<VFolder> notAFolder(new VFolder(VString((fRootSlash + "file/").c_str()), FilePathStyle_Posix), true);
	EXPECT_EQ(fNotifier->StartWatchingForChanges(*notAFolder, kAllKinds, fRecorder.get(), 50),
			  MakeVError(kPosixErrorSignature, ENOTDIR));
	// A refused start left no watch behind.
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*missing, fRecorder.get()), VE_FOLDER_NOT_FOUND);

	// Nor does a watch whose thread could not start: the folder can be watched afterwards.
	Recorder unlucky(fRootSlash);
	ArmFault(FaultPoint::StartThread, 1, 1, EAGAIN);
	EXPECT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, &unlucky, 50),
			  MakeVError(kPosixErrorSignature, EAGAIN));
	DisarmFault(FaultPoint::StartThread);
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &unlucky), VE_FOLDER_NOT_FOUND);
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, &unlucky, 50), VE_OK);
	WriteFile(fRoot / "after", "x");
	ASSERT_TRUE(WaitForPath(unlucky, kCreated, "after"));
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &unlucky), VE_OK);
}

TEST_F(NotifierTest, StoppedWatchDeliversNothingMore)
{
	Recorder witness(fRootSlash);
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, &witness, 0), VE_OK);

	// Found and posted but not delivered before the watch stops: dropped. The witness's
	// batch, posted later, comes after that message.
	QueueChange(*fNotifier, *fRecorder, "early");
	ASSERT_EQ(fNotifier->StopWatchingForChanges(*fFolder, fRecorder.get()), VE_OK);
	WriteFile(fRoot / "late", "x");
	ASSERT_TRUE(WaitForPath(witness, kCreated, "late"));
	EXPECT_TRUE(fRecorder->fBatches.empty());

	// A stopped watch of a running stream finds nothing more either.
	ASSERT_EQ(Watch(kCreated, 0), VE_OK);
	WriteFile(fRoot / "watched", "x");
	ASSERT_TRUE(WaitForBatches(1));
	ASSERT_EQ(fNotifier->StopWatchingForChanges(*fFolder, fRecorder.get()), VE_OK);
	WriteFile(fRoot / "unwatched", "x");
	ASSERT_TRUE(WaitForPath(witness, kCreated, "unwatched"));
	EXPECT_EQ(fRecorder->fBatches, (std::vector<Batch>{{kCreated, {"watched"}}}));
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &witness), VE_OK);
}

TEST_F(NotifierTest, HandlerMayStopItsOwnWatch)
{
	ASSERT_EQ(Watch(kAllKinds, 0), VE_OK);
	Recorder witness(fRootSlash);
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, &witness, 0), VE_OK);
	int stops = 0;
	fRecorder->fOnBatch = [&] { stops += fNotifier->StopWatchingForChanges(*fFolder, fRecorder.get()) == VE_OK; };
	WriteFile(fRoot / "one", "x");
	ASSERT_TRUE(WaitForBatches(1));
	WriteFile(fRoot / "two", "x");
	ASSERT_TRUE(WaitForPath(witness, kCreated, "two"));
	EXPECT_EQ(stops, 1);
	EXPECT_EQ(fRecorder->fBatches.size(), 1u);
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &witness), VE_OK);
}

// A handler may wait for another thread that starts or stops a watch: batches are handed over
// without the notifier's lock.
TEST_F(NotifierTest, HandlerMayWaitForAnotherThreadThatStopsAWatch)
{
	ASSERT_EQ(Watch(kCreated, 0), VE_OK);
	Recorder other(fRootSlash);
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, &other, 0), VE_OK);
	std::thread stopper;
	std::promise<VError> stopped;
	bool finishedInTime = false;
	fRecorder->fOnBatch = [&] {
		if (stopper.joinable())
			return;
		stopper = std::thread([&] { stopped.set_value(fNotifier->StopWatchingForChanges(*fFolder, &other)); });
		finishedInTime = stopped.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
	};
	WriteFile(fRoot / "one", "x");
	const bool delivered = WaitForBatches(1);
	if (stopper.joinable())
		stopper.join();
	ASSERT_TRUE(delivered);
	EXPECT_TRUE(finishedInTime);
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &other), VE_FOLDER_NOT_FOUND);
}

TEST_F(NotifierTest, DestroyedNotifierStopsItsWatches)
{
	Recorder own(fRootSlash);
	Recorder witness(fRootSlash);
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, &witness, 0), VE_OK);
	{
		VFileSystemNotifier notifier;
		// Creations only: on a slow machine the write after a creation can come as a batch of its own.
		ASSERT_EQ(notifier.StartWatchingForChanges(*fFolder, kCreated, &own, 0), VE_OK);
		WriteFile(fRoot / "first", "x");
		ASSERT_TRUE(RunMessagesUntil([&] { return own.fBatches.size() == 1; }));
		// A message is still queued for a watch of it when it goes.
		QueueChange(notifier, own, "queued");
	}
	// The witness's batch is posted after that message: once it is in, the message ran.
	WriteFile(fRoot / "third", "x");
	ASSERT_TRUE(WaitForPath(witness, kCreated, "third"));
	EXPECT_EQ(own.fBatches, (std::vector<Batch>{{kCreated, {"first"}}}));
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, &witness), VE_OK);
}

// The inotify instances the process holds open.
int CountInotifyDescriptors()
{
	int count = 0;
	std::error_code error;
	for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error))
	{
		std::error_code ignored;
		if (fs::read_symlink(entry.path(), ignored) == "anon_inode:inotify")
			++count;
	}
	return count;
}

// A watch's thread says it ended only once it has released its watch: when the notifier's
// destructor returns, its watches are gone with their inotify instance and their task's
// reference. The thread is held right after it said so, until the checks are done.
TEST_F(NotifierTest, DestroyedNotifierHasReleasedItsWatches)
{
	// The shared notifier's watches stopped by the tests before end on their own threads: once
	// their inotify instances are closed they hold no reference to the task either.
	ASSERT_TRUE(RunMessagesUntil([] { return CountInotifyDescriptors() == 0; }));
	RunMessagesFor(20);
	VTask* task = VTask::GetCurrent();
	const int32 references = task->GetRefCount();
	const int descriptors = CountInotifyDescriptors();
	VFileSystemNotifier* notifier = new VFileSystemNotifier;
	ASSERT_EQ(notifier->StartWatchingForChanges(*fFolder, kCreated, fRecorder.get(), 0), VE_OK);
	EXPECT_EQ(CountInotifyDescriptors(), descriptors + 1);
	RaceHold hold(RaceStep::WatchEnded, notifier);
	delete notifier;
	ASSERT_TRUE(hold.WaitHeld());
	EXPECT_EQ(task->GetRefCount(), references);
	EXPECT_EQ(CountInotifyDescriptors(), descriptors);
	hold.Done();
}

// The watch is on a path: once the watched folder is removed or renamed away, a folder made at
// the path again, later than the latency, is watched and reported; what happens in a folder
// renamed away is not.
TEST_F(NotifierTest, FolderMadeAgainAtTheWatchedPathIsWatchedAgain)
{
	const fs::path away = fRoot.string() + "-away";
	struct Case
	{
		const char* name;
		bool renamed;
	};
	for (const Case& test : {Case{"removed", false}, Case{"renamed away", true}})
	{
		SCOPED_TRACE(test.name);
		fRecorder->fBatches.clear();
		ASSERT_EQ(Watch(kAllKinds), VE_OK);
		WriteFile(fRoot / "before", "x");
		ASSERT_TRUE(WaitForPath(*fRecorder, kCreated, "before"));
		if (test.renamed)
			fs::rename(fRoot, away);
		else
			fs::remove_all(fRoot);
		RunMessagesFor(300);
		if (test.renamed)
			WriteFile(away / "elsewhere", "x");
		fs::create_directory(fRoot);
		WriteFile(fRoot / "again", "x");
		EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "again"));
		// Watched for good: a folder made in it is watched too.
		fs::create_directory(fRoot / "sub");
		EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "sub/"));
		WriteFile(fRoot / "sub" / "deeper", "x");
		EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "sub/deeper"));
		for (const Batch& batch : fRecorder->fBatches)
			for (const std::string& path : batch.paths)
				EXPECT_EQ(path.find("elsewhere"), std::string::npos) << path;
		EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, fRecorder.get()), VE_OK);
		RunMessagesFor(20);
		std::error_code ignored;
		fs::remove_all(away, ignored);
		fs::remove_all(fRoot / "sub", ignored);
		fs::remove(fRoot / "again", ignored);
		fs::remove(fRoot / "before", ignored);
	}
}

// Paths are reported under the watched path as it is spelt, never under where a link leads:
// neither for a watched folder replaced by a link nor for a link made in it.
TEST_F(NotifierTest, LinksAreReportedUnderTheWatchedPath)
{
	const fs::path target = fRoot.string() + "-target";
	const fs::path old = fRoot.string() + "-old";
	fs::create_directory(target);
	struct Cleanup
	{
		std::vector<fs::path> paths;
		~Cleanup()
		{
			std::error_code ignored;
			for (const fs::path& path : paths)
				fs::remove_all(path, ignored);
		}
	} cleanup{{target, old}};
	ASSERT_EQ(Watch(kAllKinds), VE_OK);
	fs::create_symlink(target, fRoot / "link");
	ASSERT_TRUE(WaitForPath(*fRecorder, kCreated, "link"));

	WriteFile(target / "t", "x");
	fs::rename(fRoot, old);
	fs::create_directory_symlink(target, fRoot);
	RunMessagesFor(300);
	WriteFile(target / "u", "x");
	EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "u"));
	EXPECT_TRUE(WaitForPath(*fRecorder, kCreated, "t"));
	for (const Batch& batch : fRecorder->fBatches)
		for (const std::string& path : batch.paths)
			EXPECT_EQ(path.find(target.string()), std::string::npos) << path;
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, fRecorder.get()), VE_OK);
	fs::remove(fRoot);
	fs::rename(old, fRoot);
}

// A handler that takes a moment: a stop from another thread returns only once the call it
// stops has returned, so that the caller may free the handler then.
TEST_F(NotifierTest, StopFromAnotherThreadWaitsForTheRunningHandler)
{
	struct Slow : VFileSystemNotifier::IEventHandler
	{
		std::promise<void> entered;
		std::shared_future<void> stopReturned;
		bool* stopReturnedDuringCall = nullptr;
		int calls = 0;
		bool returning = false;
		void OnFileSystemEvent(const std::vector<VFilePath>&, Kind) override
		{
			if (++calls == 1)
				entered.set_value();
			*stopReturnedDuringCall =
				stopReturned.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
			// Written after the wait: had the stop returned, the handler would be freed by now.
			returning = true;
		}
	};
	bool stopReturnedDuringCall = false;
	std::promise<void> stopReturned;
	Slow* handler = new Slow;
	handler->stopReturned = stopReturned.get_future().share();
	handler->stopReturnedDuringCall = &stopReturnedDuringCall;
	std::future<void> entered = handler->entered.get_future();
	ASSERT_EQ(fNotifier->StartWatchingForChanges(*fFolder, kCreated, handler, 0), VE_OK);

	std::atomic<VError> stopped{VE_UNKNOWN_ERROR};
	std::thread stopper([&] {
		if (entered.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
			return;
		stopped = fNotifier->StopWatchingForChanges(*fFolder, handler);
		stopReturned.set_value();
		delete handler;
	});
	WriteFile(fRoot / "one", "x");
	const bool delivered = RunMessagesUntil([&] { return stopped.load() != VE_UNKNOWN_ERROR; });
	stopper.join();
	ASSERT_TRUE(delivered);
	EXPECT_EQ(stopped.load(), VE_OK);
	EXPECT_FALSE(stopReturnedDuringCall);
}

// A change message that has found its watch running while its notifier is destroyed on another
// thread: the destruction waits for the delivery, which then delivers nothing.
TEST_F(NotifierTest, DestroyedNotifierWaitsForADeliveryUnderWay)
{
	Recorder own(fRootSlash);
	VFileSystemNotifier* notifier = new VFileSystemNotifier;
	VRefPtr<XMacFileSystemNotification::XMacChangeData> watch = QueueChange(*notifier, own, "queued");
	RaceHold hold(RaceStep::ChangeChecked, watch.Get());
	bool deletedWhileHeld = true;
	std::thread destroyer([&] {
		if (!hold.WaitHeld())
			return;
		std::future<void> deleted = std::async(std::launch::async, [notifier] { delete notifier; });
		deletedWhileHeld = deleted.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
		hold.Done();
		deleted.wait();
	});
	RunMessagesUntil([&] { return hold.HeldUntilDone(); });
	destroyer.join();
	EXPECT_TRUE(hold.HeldUntilDone());
	EXPECT_FALSE(deletedWhileHeld);
	EXPECT_TRUE(own.fBatches.empty());
}

// A watch delivers on the task that started it: where there is none, the start is refused, and
// the changes of a watch whose task has ended are not kept.
TEST_F(NotifierTest, ChangesWithNoTaskToDeliverToAreNeitherWatchedNorKept)
{
	VError started = VE_OK;
	std::thread([&] { started = Watch(kAllKinds); }).join();
	EXPECT_EQ(started, VE_INVALID_PARAMETER);
	EXPECT_EQ(fNotifier->StopWatchingForChanges(*fFolder, fRecorder.get()), VE_FOLDER_NOT_FOUND);

	VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive, [](VTask*) -> int { return 0; });
	ASSERT_TRUE(task->Run());
	ASSERT_TRUE(task->WaitForDeath(5000));
	VRefPtr<VFileSystemNotifier::VChangeData> watch(
		new VFileSystemNotifier::VChangeData(fFolder->GetPathRef(), kCreated, fRecorder.get(), task, nullptr), true);
	task->Release();
	{
		StLocker locker(&fNotifier->GetLock());
		watch->GetPending().emplace_back(VFilePath(VString((fRootSlash + "x").c_str()), FilePathStyle_Posix),
										 kCreated);
	}
	fNotifier->SignalChange(watch.Get());
	StLocker locker(&fNotifier->GetLock());
	EXPECT_TRUE(watch->GetPending().empty());
}

// Delivery from a pending list built by hand: one batch per run of one kind, repeated paths once.
TEST(NotifierDelivery, PendingChangesAreGroupedByKindInOrder)
{
	VFileSystemNotifier notifier;
	Recorder recorder("/base/");
	VFilePath folder(VString("/base/"), FilePathStyle_Posix);
	VRefPtr<VFileSystemNotifier::VChangeData> watch(
		new VFileSystemNotifier::VChangeData(folder, kAllKinds, &recorder, nullptr, nullptr), true);
	auto path = [](const char* inPath) { return VFilePath(VString(inPath), FilePathStyle_Posix); };
	watch->GetPending() = {{path("/base/a"), kCreated},
						   {path("/base/A"), kCreated},
						   {path("/base/b"), kDeleted},
						   {path("/base/c"), kCreated},
						   {path("/base/d"), kCreated}};
	notifier.EventSignaledCallback(watch.Get());
	EXPECT_EQ(recorder.fBatches, (std::vector<Batch>{{kCreated, {"a"}}, {kDeleted, {"b"}}, {kCreated, {"c", "d"}}}));
	EXPECT_TRUE(watch->GetPending().empty());

	// A second message for the same changes finds nothing left.
	notifier.EventSignaledCallback(watch.Get());
	EXPECT_EQ(recorder.fBatches.size(), 3u);

	// A watch without handler drops its batches.
	VRefPtr<VFileSystemNotifier::VChangeData> silent(
		new VFileSystemNotifier::VChangeData(folder, kAllKinds, nullptr, nullptr, nullptr), true);
	silent->GetPending() = {{path("/base/a"), kCreated}};
	notifier.EventSignaledCallback(silent.Get());
	EXPECT_TRUE(silent->GetPending().empty());
}

// The snapshot comparison of the platform part, driven by hand on a stream that is opened but
// not running, so that the batches can say what a real stream seldom does.
class SnapshotTest : public NotifierTest
{
protected:
	using Platform = XMacFileSystemNotification;

	void StartStill(Kind inKinds)
	{
		fPlatform = std::make_unique<Platform>(&fOwnNotifier);
		fWatch = VRefPtr<Platform::XMacChangeData>(
			new Platform::XMacChangeData(fFolder->GetPathRef(), fRootSlash, inKinds, fRecorder.get(),
										 VTask::GetCurrent(), fPlatform.get()),
			true);
		fWatch->fStream = std::make_unique<FolderTreeWatch>();
		ASSERT_EQ(fWatch->fStream->Open(fRootSlash), 0);
		Platform::CreateDirectorySnapshot(fRootSlash, fWatch->fSnapshot, true);
	}
	void TearDown() override
	{
		RunMessagesFor(20);
		if (fWatch)
			fWatch->SetStopped();
		fWatch = nullptr;
		fPlatform.reset();
		NotifierTest::TearDown();
	}

	VFileSystemNotifier fOwnNotifier;
	std::unique_ptr<Platform> fPlatform;
	VRefPtr<Platform::XMacChangeData> fWatch;
};

TEST_F(SnapshotTest, LostEventsCompareEveryFolderOfTheTree)
{
	fs::create_directories(fRoot / "a" / "b");
	WriteFile(fRoot / "a" / "b" / "old", "x");
	StartStill(kAllKinds);
	WriteFile(fRoot / "top", "x");
	WriteFile(fRoot / "a" / "b" / "new", "x");
	fs::remove(fRoot / "a" / "b" / "old");

	FolderChangeBatch lost;
	lost.fRescanAll = true;
	fPlatform->StreamCallback(fWatch.Get(), lost);
	ASSERT_TRUE(WaitForBatches(3));
	EXPECT_EQ(fRecorder->fBatches, (std::vector<Batch>{{kCreated, {"top"}},
													  {kDeleted, {"a/b/old"}},
													  {kCreated, {"a/b/new"}}}));
	// The snapshot now holds the tree as it is: the same batch again finds nothing.
	fPlatform->StreamCallback(fWatch.Get(), lost);
	{
		StLocker locker(&fOwnNotifier.GetLock());
		EXPECT_TRUE(fWatch->GetPending().empty());
	}
	EXPECT_EQ(fRecorder->fBatches.size(), 3u);
}

TEST_F(SnapshotTest, OnlyNamedFoldersAreCompared)
{
	fs::create_directory(fRoot / "sub");
	StartStill(kAllKinds);
	WriteFile(fRoot / "sub" / "inside", "x");
	WriteFile(fRoot / "outside", "x");

	FolderChangeBatch named;
	named.fFolders = {fRootSlash + "sub/"};
	fPlatform->StreamCallback(fWatch.Get(), named);
	ASSERT_TRUE(WaitForBatches(1));
	EXPECT_EQ(fRecorder->fBatches, (std::vector<Batch>{{kCreated, {"sub/inside"}}}));

	// A folder the snapshot does not know gives nothing; a changed root is compared when it
	// still exists. The root's entry that no batch compared yet was never taken into the
	// snapshot unseen: it is reported now, with the new one.
	FolderChangeBatch unknown;
	unknown.fFolders = {fRootSlash + "nowhere/"};
	unknown.fRootChanged = true;
	WriteFile(fRoot / "later", "x");
	fPlatform->StreamCallback(fWatch.Get(), unknown);
	ASSERT_TRUE(WaitForBatches(2));
	EXPECT_EQ(fRecorder->fBatches[1], (Batch{kCreated, {"later", "outside"}}));
}

// The inotify tree watch of the Linux layer alone.
class TreeWatchTest : public NotifierTest
{
protected:
	void StartWatch(int32 inLatency)
	{
		ASSERT_EQ(fWatch.Open(fRootSlash), 0);
		fWatch.WatchFolders({fRootSlash, fRootSlash + "sub/"});
		ASSERT_EQ(fWatch.Start(
					  inLatency,
					  [this](const FolderChangeBatch& inBatch) {
						  std::lock_guard<std::mutex> lock(fMutex);
						  fBatches.push_back(inBatch);
						  fChanged.notify_all();
					  },
					  [this] {
						  std::lock_guard<std::mutex> lock(fMutex);
						  fEnded = true;
						  fChanged.notify_all();
					  }),
				  0);
	}
	bool WaitFor(const std::function<bool()>& inDone)
	{
		std::unique_lock<std::mutex> lock(fMutex);
		return fChanged.wait_for(lock, std::chrono::seconds(5), inDone);
	}

	std::mutex fMutex;
	std::condition_variable fChanged;
	std::vector<FolderChangeBatch> fBatches;
	bool fEnded = false;
	// Last, so that its thread has ended before what its callbacks use goes.
	FolderTreeWatch fWatch;
};

TEST_F(TreeWatchTest, BatchNamesEachChangedFolderOnce)
{
	fs::create_directory(fRoot / "sub");
	StartWatch(300);
	WriteFile(fRoot / "sub" / "x", "1");
	WriteFile(fRoot / "y", "1");
	WriteFile(fRoot / "sub" / "z", "1");
	ASSERT_TRUE(WaitFor([&] { return fBatches.size() == 1; }));
	{
		std::lock_guard<std::mutex> lock(fMutex);
		EXPECT_EQ(fBatches[0].fFolders, (std::vector<std::string>{fRootSlash, fRootSlash + "sub/"}));
		EXPECT_FALSE(fBatches[0].fRescanAll);
		EXPECT_FALSE(fBatches[0].fRootChanged);
	}
	fWatch.Stop();
	ASSERT_TRUE(WaitFor([&] { return fEnded; }));
}

TEST_F(TreeWatchTest, RemovedRootIsReported)
{
	StartWatch(0);
	fs::remove_all(fRoot);
	ASSERT_TRUE(WaitFor([&] {
		for (const FolderChangeBatch& batch : fBatches)
			if (batch.fRootChanged)
				return true;
		return false;
	}));
	fWatch.Stop();
	ASSERT_TRUE(WaitFor([&] { return fEnded; }));
}

TEST(TreeWatch, ListingSkipsDotEntriesAndRecordsKinds)
{
	char pattern[] = "/tmp/plim-listing-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	const fs::path root = pattern;
	fs::create_directory(root / "folder");
	WriteFile(root / "b", "x");
	WriteFile(root / ".DS_Store", "x");
	fs::create_symlink(root / "folder", root / "link");
	std::vector<FolderEntryRecord> entries;
	ASSERT_TRUE(ListFolderEntries(root.string() + "/", entries));
	std::vector<std::pair<std::string, bool>> seen;
	for (const FolderEntryRecord& entry : entries)
		seen.emplace_back(entry.fName, entry.fIsFolder);
	// A link to a folder is no folder: the tree never leads out of itself.
	EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"b", false}, {"folder", true}, {"link", false}}));
	EXPECT_FALSE(ListFolderEntries(root.string() + "/missing/", entries));
	fs::remove_all(root);
}

} // namespace
} // namespace plim::test
