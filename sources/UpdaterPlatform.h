#pragma once
// The few Linux facilities the updater needs beyond the toolbox, in plain C++ types: pointing
// the standard streams at /dev/null, the folder of the running executable, and running a
// command line (split into an argv, no shell) while waiting for it to end.

#include <string>
#include <vector>

namespace updater_platform {

// Flushes the C streams and points descriptors 0, 1 and 2 at /dev/null. They stay open, so a
// later open never receives one of them.
void DetachStandardStreams();

// The folder holding the running executable ("" when unknown).
std::string GetExecutableFolder();

// Splits a command line as the launcher does: blanks separate arguments, double quotes group,
// a backslash makes the next character literal inside quotes and outside.
std::vector<std::string> SplitCommandLine(const std::string& inCommandLine);

// Runs the program with the arguments (no shell, standard streams on /dev/null) and waits.
// A bare program name is looked up in the running executable's folder only. 0 and the exit
// status on success, an errno value when the program cannot be started.
int RunAndWait(const std::vector<std::string>& inArguments, int& outExitStatus);

// The first UTF-16 unit of the unit's canonical decomposition (form D), or the unit itself when
// the decomposition is empty or fails.
char16_t FirstUnitOfDecomposition(char16_t inUnit);

// Sets the permission bits of a regular file without following a symbolic link: 0, or ELOOP
// for a link, EFTYPE-like EINVAL for anything but a regular file, or the errno of the call.
int SetRegularFileMode(const std::string& inPath, unsigned inMode);

}  // namespace updater_platform
