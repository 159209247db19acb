#pragma once
// The Linux layer under the child-process launcher: program look-up, starting a child with
// pipes (vfork and execve, everything the child needs prepared before the vfork), reaping with a
// decoded status, signals, and waits on the pipes with poll. Plain C++ types only.

#include <string>
#include <vector>

#include "PlimTypes.h"

namespace plim {

// The folder of the running executable (from /proc/self/exe), with no final slash; empty when
// it cannot be read.
std::string RunningExecutableFolder();

// The program a launcher runs. A path with a slash is used as given. A bare name is looked up
// in inFirstFolder (when not empty), then in the non-empty entries of inSearchPath (a PATH-style
// colon list), never in the current folder; candidates longer than 1,023 bytes are skipped.
// Empty when a bare name is found nowhere.
std::string FindProgram(const std::string& inProgram, const std::string& inFirstFolder,
						const std::string& inSearchPath);

// Whether a path names a regular file (links followed).
bool IsRegularFile(const std::string& inPath);

// For a child between its fork and its exec (async-signal-safe): every caught signal gets its
// default action, so no handler of the parent runs in the child, and so does SIGPIPE when
// ignored. A process ignores SIGPIPE to see a failed write as an error; passed on through the
// exec, the ignored signal would keep a program that relies on it writing into a closed pipe.
// Other ignored signals stay ignored, as a caller like nohup set them for the whole tree.
void ResetSignalsForExec();

struct ChildSpawnRequest
{
	// The path to run. A bare name (no slash) is one found nowhere: it is not run (never taken
	// from the current folder) and fails as ENOENT, the child's message naming it as given.
	std::string fProgram;
	std::vector<std::string> fArguments; // the first is the program's name
	bool fWithEnvironment = false;		// false: the child inherits the environment
	std::vector<std::string> fEnvironment; // "name=value"
	std::string fDirectory;				// empty: the current folder
	bool fRedirectStdin = true;
	bool fRedirectStdout = true;		// standard output and standard error
};

struct ChildSpawnResult
{
	int32 fPid = 0;
	int fStdin = -1;  // write end, non-blocking
	int fStdout = -1; // read end, non-blocking
	int fStderr = -1; // read end, non-blocking
	int fExecErrno = 0; // the exec failure the child reported, 0 when the program runs
	int fSpawnErrno = 0; // the pipe or vfork failure when no child was started, else 0
};

// Starts the child in a new process group. 0 when the program runs; -1 when a pipe or the vfork
// fails (fSpawnErrno set, nothing left open) or when the exec failed (fExecErrno set; the pipes
// stay open so the child's message on standard error can be read). The child writes its
// messages with write(2), runs only async-signal-safe calls and ends with _exit.
int SpawnChild(const ChildSpawnRequest& inRequest, ChildSpawnResult& outResult);

// The launcher's exit status of a raw wait status: the exit code when the child ended, -127
// when a signal killed it, 0 when it was stopped or continued.
int32 DecodeChildStatus(int inRawStatus);

// Waits for the child (inBlock) or looks once. 1: reaped, outStatus decoded; 0: still running;
// -1: no such child (already reaped elsewhere: it has ended). inWithStops also reports stopped
// and continued children: 2, outStatus 0, and the child is not reaped (it still has to be).
int ReapChild(int32 inPid, bool inBlock, bool inWithStops, int32& outStatus);

// Blocks until the child has ended without reaping it, so that its pid stays reserved until
// the caller reaps it. False when there is no such child.
bool WaitChildEndWithoutReaping(int32 inPid);

// kill(2) that never signals a process group of 0 or every process: a pid (or group, when
// negative) of 0, -1 or INT_MIN is refused with EINVAL. 0 on success, else the errno value.
int SignalProcess(int32 inPidOrGroup, int inSignal);
constexpr int kSignalTerm = 15;
constexpr int kSignalKill = 9;
constexpr int kSignalQuit = 3;
constexpr int kSignalInterrupt = 2;
constexpr int kSignalContinue = 18;
constexpr int kErrorNoSuchProcess = 3; // ESRCH

// Waits (poll) until the standard output or error can be read or has ended, or until the input
// can be written: bit 1 output, bit 2 error, bit 8 input; bit 16 when inWake (a wake pipe's read
// end, -1 for none) has been woken. inTimeoutMs < 0 waits without limit. 4 when a signal
// interrupted the wait; 0 on time-out or when no descriptor is open.
int WaitChildPipes(int inStdin, int inStdout, int inStderr, int32 inTimeoutMs, int inWake = -1);

// A pipe that wakes the waits on it for good: once woken, its read end stays readable. Both ends
// close-on-exec and non-blocking; false when it cannot be made (nothing left open).
bool MakeWakePipe(int outFds[2]);
// Wakes the waits on the pipe (async-signal-safe); nothing for -1.
void WakePipe(int inWriteEnd);

// One read: the count; 0 when no data is there yet; -1 at the end or on an error.
long ReadChildPipe(int inFd, char* outBuffer, long inSize);
// One write: the count (0 when the pipe is full); -1 on an error, a closed reader included.
// SIGPIPE is held back for the calling thread during the write, so it never ends the process.
long WriteChildPipe(int inFd, const void* inData, unsigned long inSize);
void ClosePipeEnd(int& ioFd);

} // namespace plim
