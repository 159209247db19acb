#pragma once
// The Linux layer under the process shell's quit signals. The handlers of SIGTERM, SIGINT and
// SIGQUIT only set a flag, write their notice with write(2) and wake a watcher thread through a
// pipe; the watcher (an ordinary thread) then calls the quit callback, which may do anything.
// Disarming leaves the handlers installed but makes them and the watcher do nothing, so the
// object the callback reaches may go.

namespace plim {

using QuitSignalCallback = void (*)(int inSignal);

// Installs the three handlers, in the order TERM, INT, QUIT (QUIT with SA_RESETHAND, so a second
// one takes the default action), and starts the watcher once. False at the first failure; the
// handlers installed before it stay.
bool InstallQuitSignalHandlers(QuitSignalCallback inCallback);

// From its return on, the handlers do nothing and the callback is not called; a callback under
// way has ended. Installing again arms them again. Not to be called from the callback.
void DisarmQuitSignalHandlers();

// The last quit signal received while armed, 0 when none.
int LastQuitSignal();

} // namespace plim
