/*
 * Stateless Linux process helpers; the trap rereads the kernel's status file on each call, so a
 * debugger attached later is noticed.
 */
#include "DebugSupport.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace plim {

std::string FormatCurrentLocalDate(const char* inFormat)
{
	const std::time_t now = std::time(nullptr);
	struct tm fields;
	if (::localtime_r(&now, &fields) == nullptr)
		return std::string();
	char buffer[256];
	const size_t length = std::strftime(buffer, sizeof(buffer), inFormat, &fields);
	// strftime returns 0 when the text and its terminator exceed 256 bytes, so the result is then
	// empty.
	return std::string(buffer, length);
}

bool IsDebuggerAttached()
{
	// "TracerPid:\t<pid>" in /proc/self/status: 0 when nothing traces the process.
	std::FILE* file = std::fopen("/proc/self/status", "r");
	if (file == nullptr)
		return false;
	char line[256];
	bool traced = false;
	while (std::fgets(line, sizeof(line), file) != nullptr)
	{
		if (std::strncmp(line, "TracerPid:", 10) == 0)
		{
			// strtol skips the tab: "TracerPid:\t812" gives true, "TracerPid:\t0" false.
			traced = std::strtol(line + 10, nullptr, 10) != 0;
			break;
		}
	}
	std::fclose(file);
	return traced;
}

void TrapIntoDebugger()
{
	if (IsDebuggerAttached())
		::raise(SIGTRAP);
}

void EndProcessNow(int inExitCode)
{
	// _exit does not write out stdio buffers, so pending output would be lost.
	std::fflush(nullptr);
	::_exit(inExitCode);
}

}  // namespace plim
