#pragma once
// The frames of the calling thread's stack as text, for log records of failed assertions: one
// line per frame, "   {n} 0x<address> - <symbol>\n", numbered downwards to 0 at the outermost
// kept frame. Symbols are demangled; a frame whose symbol the dynamic linker does not know
// shows "<inline>".

#include <cstddef>
#include <string>

namespace plim
{

// Captures at most 58 return addresses, drops the first inSkip (this function counts as one)
// and keeps at most inKeep of the rest.
void CaptureCallStackText(unsigned int inSkip, unsigned int inKeep, std::string& outText);

} // namespace plim
