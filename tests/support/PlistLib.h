#pragma once
// What python's plistlib (an independent property-list reader, over expat) reads from a file.

#include <sys/wait.h>

#include <optional>
#include <string>

#include "ShellOutput.h"

namespace plim::test
{

// The ascii() text of the value plistlib reads from the file (every character past ASCII and
// every control written as an escape); absent when it refuses the file (its complaint is not
// shown) or python3 cannot run.
// The path is quoted for the shell and must hold no single quote.
inline std::optional<std::string> PlistLibReads(const std::string& inPath)
{
	const char* script = "import plistlib, sys; print(ascii(plistlib.load(open(sys.argv[1], 'rb'))))";
	const std::string command = std::string("python3 -c \"") + script + "\" '" + inPath + "' 2>/dev/null";
	int status = 0;
	std::string out = ShellOutput(command, status);
	if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return std::nullopt;
	if (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

}  // namespace plim::test
