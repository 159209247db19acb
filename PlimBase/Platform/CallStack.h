#pragma once
// The frames of the calling thread's stack as text, for log records of failed assertions: one
// line per frame, "   {n} 0x<address> - <symbol>\n", numbered downwards to 0 at the outermost
// kept frame. Symbols are demangled; the dynamic linker names frames of shared objects, the
// executable's own symbol table those of the executable; a frame neither knows shows "<inline>".

#include <cstddef>
#include <string>

namespace plim
{

// Captures at most 58 return addresses, drops the first inSkip (this function counts as one)
// and keeps at most inKeep of the rest.
void CaptureCallStackText(unsigned int inSkip, unsigned int inKeep, std::string& outText);

// The pieces of a crawl. CaptureReturnAddresses fills at most inMax return addresses of the
// calling thread, innermost first (its caller's frame first, its own not included), and returns
// how many.
int CaptureReturnAddresses(void** outFrames, int inMax);
// The (mangled) symbol name of an address, from the dynamic linker or else from the running
// executable's symbol table; false when neither knows it.
bool FindSymbolName(const void* inAddress, std::string& outName);
// The demangled form of an Itanium-mangled name; false when it is not one.
bool DemangleSymbolName(const char* inSymbol, std::string& outName);
// backtrace_symbols' descriptions of the addresses, one per address.
void DescribeReturnAddresses(void* const* inFrames, int inCount, std::string* outDescriptions);

} // namespace plim
