#pragma once
// The operating system's own message for a native error number, as UTF-8 text. The error layer
// asks here for the texts of 'POSX' codes; the other native families have no system text on
// Linux.

#include <cstddef>
#include <cstdint>

namespace plim
{

// Writes the errno text into the buffer (zero-terminated, cut to its size) and returns true when
// the system has a non-empty text for the number.
bool GetPosixErrorText(int32_t inErrno, char* outBuffer, size_t inSize);

} // namespace plim
