/*
 * Uses the C streams for output and input but asks the file descriptors directly whether a stream
 * is a terminal or standard input is open.
 */
#include "StandardStreams.h"

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace plim {

bool IsStandardStreamTerminal(EStandardStream inStream)
{
	return ::isatty(inStream == eStandardError ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

void WriteStandardStream(EStandardStream inStream, const std::string& inBytes)
{
	FILE* stream = inStream == eStandardError ? stderr : stdout;
	if (!inBytes.empty())
		std::fwrite(inBytes.data(), 1, inBytes.size(), stream);
	std::fflush(stream);
}

bool ReadStandardInput(std::string& outBytes, size_t inBlockSize)
{
	// A closed descriptor 0 counts as missing standard input.
	if (stdin == nullptr || ::fcntl(STDIN_FILENO, F_GETFD) == -1)
		return false;
	// With a block of no bytes, fread would return 0 and 0 < 0 would not end the loop, so a size
	// of 0 becomes 1024.
	std::vector<char> block(inBlockSize == 0 ? 1024 : inBlockSize);
	for (;;)
	{
		size_t got = std::fread(block.data(), 1, block.size(), stdin);
		outBytes.append(block.data(), got);
		if (got < block.size())
			return std::ferror(stdin) == 0;
	}
}

}  // namespace plim
