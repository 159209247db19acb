#pragma once
// The process's standard streams as the command-line tools use them: whether one is a terminal,
// writing UTF-8 text to standard output or standard error (flushed at once), and reading all of
// standard input.

#include <string>

namespace plim {

enum EStandardStream
{
	eStandardOutput = 1,
	eStandardError = 2
};

// isatty on the stream's descriptor.
bool IsStandardStreamTerminal(EStandardStream inStream);
// Writes the bytes through the C stream and flushes it.
void WriteStandardStream(EStandardStream inStream, const std::string& inBytes);
// Reads standard input to its end in blocks of inBlockSize bytes, appending to outBytes; false
// when standard input is closed or a read fails.
bool ReadStandardInput(std::string& outBytes, size_t inBlockSize);

}  // namespace plim
