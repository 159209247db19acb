#pragma once
// The few Linux facilities the updater needs beyond the toolbox, in plain C++ types: pointing
// the standard streams at /dev/null, ignoring SIGPIPE and a unit's canonical decomposition.

#include <string>

namespace updater_platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called first thing, before
// anything opens a file: a process started with them closed would otherwise hand them to the
// first files it opens, and what it writes to its standard streams would land there.
void OpenClosedStandardStreams();

// Ignores SIGPIPE for the whole process: a write to a pipe whose reader is gone (a caller that
// stopped reading the report) then fails with EPIPE instead of ending the run mid-update.
// Programs the updater starts get the default action back (the launcher resets it).
void IgnoreBrokenPipes();

// Flushes the C streams and points descriptors 0, 1 and 2 at /dev/null. They stay open, so a
// later open never receives one of them.
void DetachStandardStreams();

// The first UTF-16 unit of the unit's canonical decomposition (form D), or the unit itself when
// the decomposition is empty or fails.
char16_t FirstUnitOfDecomposition(char16_t inUnit);

}  // namespace updater_platform
