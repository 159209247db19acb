#pragma once
// What the debug manager needs of the system: the local date as text, whether a debugger traces
// this process, a breakpoint trap, and ending the process at once.

#include <string>

namespace plim {

// The current local date and time formatted by strftime's format.
std::string FormatCurrentLocalDate(const char* inFormat);

// True when a debugger (a tracer) is attached to this process.
bool IsDebuggerAttached();

// Raises a breakpoint trap when a debugger is attached; does nothing otherwise (an untraced
// process would be killed by the signal).
void TrapIntoDebugger();

// Flushes the C streams and ends the process with the code, without running exit handlers
// or static destructors while other threads may still run.
[[noreturn]] void EndProcessNow(int inExitCode);

}  // namespace plim
