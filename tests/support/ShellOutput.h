#pragma once
// What a shell command line that a test builds (a call of an independent reader, such as python3)
// writes on its standard output, and how it ended.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace plim::test
{

// The command's standard output; outStatus receives its wait status, -1 when it could not start.
inline std::string ShellOutput(const std::string& inCommand, int& outStatus)
{
	std::string output;
	std::FILE* pipe = ::popen(inCommand.c_str(), "r");
	if (pipe == nullptr)
	{
		outStatus = -1;
		return output;
	}
	char buffer[4096];
	for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
		output.append(buffer, got);
	outStatus = ::pclose(pipe);
	return output;
}

}  // namespace plim::test
