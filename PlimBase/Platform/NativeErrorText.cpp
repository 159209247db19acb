#include "NativeErrorText.h"

#include <cerrno>
#include <cstring>
#include <string.h>

namespace plim
{

namespace
{

// strerror_r comes in two forms: the XSI one returns a status and fills the buffer, the GNU one
// returns a pointer to the text (which may or may not be the buffer). Overloading on the result
// type picks the right reading without preprocessor tests.
[[maybe_unused]] bool TakeResult(int inStatus, char*, size_t)
{
	// 0, or ERANGE when the text was cut to the buffer: both leave a usable text.
	return inStatus == 0 || inStatus == ERANGE;
}

[[maybe_unused]] bool TakeResult(char* inText, char* ioBuffer, size_t inSize)
{
	if (inText == nullptr)
		return false;
	if (inText != ioBuffer)
	{
		std::strncpy(ioBuffer, inText, inSize - 1);
		ioBuffer[inSize - 1] = 0;
	}
	return true;
}

} // namespace

bool GetPosixErrorText(int32_t inErrno, char* outBuffer, size_t inSize)
{
	if (outBuffer == nullptr || inSize == 0)
		return false;
	outBuffer[0] = 0;
	bool ok = TakeResult(::strerror_r(inErrno, outBuffer, inSize), outBuffer, inSize);
	outBuffer[inSize - 1] = 0;
	return ok && outBuffer[0] != 0;
}

} // namespace plim
