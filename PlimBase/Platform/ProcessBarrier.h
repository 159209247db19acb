#pragma once
// A memory barrier run at once on every thread of the process. It lets a thread that rarely
// needs to see other threads' plain stores (a flusher of per-thread caches) pay for the
// ordering, so that the threads' own frequent paths need no fence or locked instruction.

namespace plim {

// Prepares the process for ProcessBarrier (once; later calls only answer). False when the
// system offers no such barrier: ProcessBarrier must not be relied on then.
bool EnableProcessBarrier();

// Every thread of the process that is running executes a full memory barrier before this
// returns; threads that are not running have passed one when they stopped. Only after
// EnableProcessBarrier answered true.
void ProcessBarrier();

}  // namespace plim
