#pragma once
// The POSIX half of the child-process launcher: starts a program with pipes on its standard
// streams, feeds and reads them, waits for the child (optionally killing it after a time limit)
// and keeps its exit status. `VProcessLauncher` is the portable facade over it.

#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VString.h"

namespace plim
{

class VTask;

// Strict code-unit order of texts, for the environment map.
struct VStringStrictLess
{
	bool operator()(const VString& inA, const VString& inB) const;
};
using EnvironmentVariables = std::map<VString, VString, VStringStrictLess>;

// A program that cannot be started (missing, not executable, a folder, an interpreter that is
// missing): pushed after the system's error, with the parameter "path", the program as run or,
// for a bare name found nowhere, as given.
constexpr VError VE_PROCESS_CANNOT_START = MakeKernelError(1200);

class XPosixProcessLauncher : public VObject
{
public:
	static constexpr uint32 kTaskKind = FourCC("PLEP");

	XPosixProcessLauncher();
	XPosixProcessLauncher(const XPosixProcessLauncher&) = delete;
	XPosixProcessLauncher& operator=(const XPosixProcessLauncher&) = delete;
	~XPosixProcessLauncher() override;

	// Configuration
	void SetDefaultDirectory(const VString& inNativePath);
	void SetEnvironmentVariable(const VString& inName, const VString& inValue);
	void SetEnvironmentVariables(const EnvironmentVariables& inVariables) { fEnvironment = inVariables; }
	void SetBinaryPath(const VString& inPath);
	void CreateArgumentsFromFullCommandLine(const VString& inCommandLine);
	void AddArgument(const VString& inArgument, bool inQuote);
	void ClearArguments();
	const std::vector<VString>& GetArguments() const { return fArgumentList; }
	void SetWaitClosingChildProcess(int32 inLimitMs) { fWaitLimit = inLimitMs; }
	void SetRedirectStandardInput(bool inSet) { fRedirectStdin = inSet; }
	void SetRedirectStandardOutput(bool inSet) { fRedirectStdout = inSet; }
	void SetQuoteArgumentsIfNeeded(bool inSet) { fQuoteIfNeeded = inSet; }
	void EnableProcessTreeKill() { fKillProcessTree = true; }

	// Running. A launcher that waits for its child (a wait limit above 0) does it on a waiter
	// beside the caller (and times it on a time bomb): toolbox tasks when the caller is a task,
	// threads of the launcher's own when it is not (a plain thread of the program), since only a
	// task may run a task. Either way it needs the task manager: without it (no process object
	// started) Start refuses at once, before anything is started, and returns -1. A waiter or
	// time bomb that cannot start stops the child, and Start returns -1.
	bool CanWait() const;
	int32 Start();
	int32 Start(const EnvironmentVariables& inVariables);
	// A child reported stopped or continued (job control, a debugger) counts as no longer
	// running; it is still reaped once it really ends, by the waiter, or else by the next start
	// of any launcher, and its exit status then becomes this launcher's. From then on nothing
	// waits for it: the destructor, the next Start and Shutdown leave it to the waiter, which
	// goes on waiting on its own, or to the watch set.
	bool IsRunning();
	// A gentle shutdown waits for a running child's end when a waiter waits for it. A forced one
	// ends a stopped child too (one IsRunning has not let go): it is continued after each
	// gentle signal.
	VError Shutdown(bool inForce, bool inKillTree);
	int32 GetExitStatus() const;
	int32 GetPid() const { return fChildPid; }

	// Pipes. Once the time limit has ended the child, the pipes count as ended although a
	// grandchild may still hold them open: the waits return at once, the reads give what the
	// pipes hold and then -1, and writes -1.
	void CloseStandardInput();
	long WriteToChild(const void* inData, uint32 inLength, bool inCloseAfter);
	int32 WaitForData();
	long ReadFromChild(char* outBuffer, long inSize);
	long ReadErrorFromChild(char* outBuffer, long inSize);
	// Standard input writable (8), output (1), error (2) readable or ended, within the limit
	// (inTimeoutMs < 0: none); every open one once the time limit has ended the child.
	int32 _WaitForPipes(bool inWithInput, int32 inTimeoutMs);
	bool _HasStdin() const { return fStdinPipe[1] >= 0; }
	bool _HasStdout() const { return fStdoutPipe[0] >= 0; }
	bool _HasStderr() const { return fStderrPipe[0] >= 0; }
	void _CloseStdout();
	void _CloseStderr();

	// SIGTERM to the process; a pid of 0 or less is refused (false).
	static bool KillProcess(int32 inPid);
	// The program path a start would run.
	static VString ResolveProgram(const VString& inProgram);

private:
	// A helper that works beside the caller (the waiter, the time bomb): a task or a thread.
	struct Helper
	{
		VTask* fTask = nullptr;
		std::thread fThread;
	};
	// The waiter's tie to its launcher, shared by both: a launcher that lets its waiter go
	// clears the owner, and the waiter then reaps the child into the watch set alone.
	struct WaiterLink
	{
		std::mutex fMutex; // taken before the status lock
		XPosixProcessLauncher* fOwner = nullptr;
		int32 fPid = 0;
	};
	class HelperTask;
	static void _WaitForChild(const std::shared_ptr<WaiterLink>& inLink);
	void _RunTimeBomb();
	// Starts the helper beside the caller, running inBody: on a task when the caller is a task,
	// else on a thread. False when neither could start.
	bool _StartHelper(Helper& outHelper, std::function<void()> inBody, const char* inName);
	// Waits (without limit) until the helper has ended, and forgets it.
	static void _EndHelper(Helper& ioHelper);
	// Ends the waiter: waits for it, unless the child it waits for was let go (IsRunning saw
	// it stopped): that child goes to the watch set and the waiter is let go with it.
	void _EndWaiter();
	// Wakes the time bomb without letting it act, then ends it.
	void _EndTimeBomb();
	// The only place that stores a reaped status; every reaper calls it with the status lock.
	void _RecordExit(int32 inStatus);
	// Reaps once without blocking, under the status lock: 1 reaped, 0 running, -1 gone; 2 with
	// inWithStops when the child was reported stopped or continued (it is let go, see IsRunning).
	int _TryReap(bool inWithStops);
	// IsRunning, with or without taking a stop report for the child's end.
	bool _IsRunning(bool inWithStops);
	// With the status lock: a child reported stopped that no waiter waits for goes to the watch
	// set, with a record that the reaper fills in.
	void _LetStoppedChildGo();
	// With the status lock: hands the child to the watch set, with a record that its reaper fills
	// in; from then on the pid is no longer this launcher's to signal or reap.
	void _HandChildToWatchSet();
	// With the status lock: takes the status of the child let go once it has been reaped (by
	// the watch set's reaper, or here).
	void _CollectLetGoChild() const;
	void _ClosePipes();
	void _CloseWakePipe();
	void _ReleaseTasks();
	// A read of one pipe: ReadChildPipe, and the end once the limit has ended the child and
	// the pipe holds nothing more.
	long _ReadPipe(int inFd, char* outBuffer, long inSize) const;

	// Set by the time bomb when it ended the child (read by the reading calls on the caller's
	// task, hence atomic).
	std::atomic<bool> fTimedOut{false};
	VString fDefaultDirectory; // POSIX form; empty when none
	EnvironmentVariables fEnvironment;
	VString fBinaryPath;
	std::vector<VString> fArgumentList;
	bool fRunning = false;
	mutable int32 fExitStatus = 0; // filled in by GetExitStatus from a child let go
	int32 fWaitLimit = INT_MAX;
	int32 fChildPid = 0;
	int fStdinPipe[2] = {-1, -1};
	int fStdoutPipe[2] = {-1, -1};
	int fStderrPipe[2] = {-1, -1};
	// Woken by the time bomb once it has ended the child, so that the waits on the pipes return
	// although a grandchild may hold them open: from then on reading ends once what the pipes
	// hold has been read. Made by a start with a time limit, closed only when no bomb runs.
	int fWakePipe[2] = {-1, -1};
	bool fRedirectStdin = true;
	bool fRedirectStdout = true;
	bool fQuoteIfNeeded = true;
	bool fKillProcessTree = false;
	int32 fChildGroup = 0;
	Helper fWaiter;
	std::shared_ptr<WaiterLink> fWaiterLink;
	Helper fTimeBomb;

	// The status of a child left in the watch set, filled in by whoever reaps it (under sMutex).
	struct ExitRecord
	{
		bool fReaped = false;
		int32 fStatus = 0;
	};

	// Guards the child's end: fEnded, fReapPid, fExitStatus, and every reap and kill, so a
	// signal is never sent to a pid that was reaped (and may have been reused).
	mutable std::mutex fStatusMutex;
	bool fEnded = true;
	// The child this launcher still has to reap (its pid stays reserved until then); kept when
	// IsRunning lets a stopped child go, for the waiter that reaps it.
	int32 fReapPid = 0;
	// A stopped child handed to the watch set, whose status this launcher still wants.
	mutable std::shared_ptr<ExitRecord> fLetGoRecord;
	mutable int32 fLetGoPid = 0;
	bool fBombCancelled = false;
	// Signalled, with the status lock, when the time bomb is called off.
	std::condition_variable fBombWake;

	// The children still to be reaped that no launcher waits for (left running by a gentle
	// shutdown, or let go when stopped), reaped by every start and by a waiter let go with its
	// child; a record, when there is one, receives the status.
	using WatchSet = std::map<int32, std::shared_ptr<ExitRecord>>;
	static std::mutex sMutex;
	static WatchSet sWatchSet;

	// With sMutex: reaps the child of ioEntry without blocking once it has ended, hands its
	// status to the entry's record (when a launcher still wants it) and erases the entry,
	// ioEntry then the next one. 1 reaped, -1 reaped elsewhere, 0 still running (ioEntry kept).
	static int _ReapWatchedLocked(WatchSet::iterator& ioEntry);
};

} // namespace plim
