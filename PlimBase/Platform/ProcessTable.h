#pragma once
// The Linux process table: the running processes are the numeric entries of /proc, a process's
// name is its "comm", its path the target of its "exe" link. A zombie (ended, not yet collected)
// counts as ended: it is neither listed nor named. Also the signals and waits on processes, and
// the start of detached helper programs (argv only, never a shell).

#include <string>
#include <vector>

#include "PlimTypes.h"

namespace plim {

// Appends the ids of the running processes, in ascending order.
void ListRunningProcessIDs(std::vector<int32>& ioIDs);
// True when the process exists and has not ended.
bool IsProcessRunning(uint32 inPid);
// The short command name (at most 15 bytes on Linux); false when the process is not running.
bool ReadProcessName(uint32 inPid, std::string& outName);
// The absolute path of the process's executable; false when it cannot be read.
bool ReadProcessPath(uint32 inPid, std::string& outPath);
// Sends SIGKILL; false when it cannot be sent.
bool SendKillSignal(uint32 inPid);

// What a look at (or a wait for) a child's end found.
enum EChildWait
{
	eChildEnded = 0,      // ended and collected
	eChildNotChild = 1,   // not a child of this process
	eChildNotEnded = 2,   // still running
	eChildOtherFailure = 4
};
EChildWait WaitForChildExit(uint32 inPid, bool inBlock);

// The path of a program: the name itself when it holds a "/", else the first regular,
// executable file of that name in the non-empty PATH entries (never the current folder).
bool FindProgram(const std::string& inName, std::string& outPath);

// Runs the program with the arguments and waits for its end; the standard input is /dev/null,
// the standard output is collected into outOutput (at most inMaxOutput bytes kept, the rest read
// and dropped) and the exit code stored (128 + the signal number when a signal ended it). False
// when it could not be started.
bool RunProgramAndWait(const std::vector<std::string>& inArgv, std::string& outOutput, size_t inMaxOutput,
                       int& outExitCode);
// Starts the program without waiting; the caller collects it (WaitForChildExit). False when it
// could not be started.
bool StartProgram(const std::vector<std::string>& inArgv, int32& outPid);

// Starts the program (looked up in PATH when it has no "/") with the arguments, in a new session
// with its standard streams on /dev/null, and does not wait for it; the process is reaped by an
// intermediate child, so no zombie is left behind. False when it could not be started.
bool StartDetachedProgram(const std::vector<std::string>& inArgv);

}  // namespace plim
