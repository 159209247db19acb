#pragma once
// A library built on the toolbox: it counts up the member "count" of a JSON object. Its users see
// these functions only; they include no toolbox header and link no toolbox library.

#include <string>

#define PLIM_COUNTER_API __attribute__((visibility("default")))

namespace counter
{

// Starts the toolbox inside the library, on the calling thread, which is then the only one that
// calls Increment and Stop. Once per process, before any other call; false when it did not start.
PLIM_COUNTER_API bool Start();

// Adds 1 to the member "count" of the JSON object in inText (a missing member counts as 0) and
// gives the object's text back in outText; on failure false, and outText holds the error's text.
PLIM_COUNTER_API bool Increment(const std::string& inText, std::string& outText);

// Shuts the toolbox down; after it the library cannot start it again.
PLIM_COUNTER_API void Stop();

} // namespace counter
