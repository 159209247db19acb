/*
 * Finds, starts, watches and ends processes through /proc and POSIX calls. Each start resolves the
 * program with FindProgram and builds its argument array before a process is made. Spawn serves
 * both RunProgramAndWait, which collects its child itself, and StartProgram, which leaves that to
 * a later WaitForChildExit. StartDetachedProgram forks twice instead and gives its caller no id to
 * wait for. The queries read /proc afresh and keep nothing, so an answer can be out of date once
 * it is returned.
 */
#include "ProcessTable.h"

#include "ChildProcess.h"
#include "FileSystemOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace plim {

namespace {

// The state letter of /proc/<pid>/stat ("pid (comm) S ..."; the name may hold parentheses, so
// the state follows the last ')'); 0 when the process does not exist.
char ProcessState(uint32 inPid)
{
	std::string stat;
	if (!ReadSmallFile("/proc/" + std::to_string(inPid) + "/stat", stat, 4096))
		return 0;
	const size_t close = stat.rfind(')');
	// The letter stands two places after the last parenthesis: in "7 (a) b) S 1" that is index 7,
	// so index 9 gives 'S'.
	if (close == std::string::npos || close + 2 >= stat.size())
		return 0;
	return stat[close + 2];
}

// A zombie keeps its /proc entry until its parent collects it, so an existing entry alone doesn't
// mean that the process runs.
bool IsEndedState(char inState) { return inState == 0 || inState == 'Z' || inState == 'X' || inState == 'x'; }

bool ParsePid(const char* inName, uint32& outPid)
{
	if (*inName == 0)
		return false;
	uint64 value = 0;
	for (const char* p = inName; *p != 0; ++p)
	{
		if (*p < '0' || *p > '9')
			return false;
		value = value * 10 + uint64(*p - '0');
		// Checked after every digit, so the 64-bit value can't overflow however long the name is,
		// and the id fits a positive int32.
		if (value > 0x7FFFFFFF)
			return false;
	}
	outPid = uint32(value);
	return true;
}

// The program's path: as given when it holds a "/", else the first executable match in PATH.
}  // namespace

bool FindProgram(const std::string& inName, std::string& outPath)
{
	if (inName.empty())
		return false;
	if (inName.find('/') != std::string::npos)
	{
		// A name with a slash is not tested here; a wrong path only shows when the program is
		// started.
		outPath = inName;
		return true;
	}
	const char* path = std::getenv("PATH");
	if (path == nullptr)
		return false;
	const std::string list(path);
	size_t start = 0;
	// For "/a:/b" the passes start at 0 and 3; the last one sets start to 6, beyond the size of 5,
	// which ends the loop.
	while (start <= list.size())
	{
		size_t end = list.find(':', start);
		if (end == std::string::npos)
			end = list.size();
		const std::string dir = list.substr(start, end - start);
		// Empty entries would mean the current folder: they are skipped.
		if (!dir.empty())
		{
			std::string candidate = dir;
			if (candidate.back() != '/')
				candidate += '/';
			candidate += inName;
			struct stat info;
			// Folders can pass the X_OK test too, hence the check for a regular file.
			if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
			{
				outPath = candidate;
				return true;
			}
		}
		start = end + 1;
	}
	return false;
}

namespace {

// The pointers refer to the strings of inArgv, which must stay alive and unchanged while the array
// is in use.
std::vector<char*> MakeArgv(const std::vector<std::string>& inArgv)
{
	std::vector<char*> argv;
	for (const std::string& argument : inArgv)
		argv.push_back(const_cast<char*>(argument.c_str()));
	argv.push_back(nullptr);
	return argv;
}

// posix_spawn of the resolved program, standard input on /dev/null, standard output on
// inOutputFd when it is not negative.
bool Spawn(const std::vector<std::string>& inArgv, int inOutputFd, pid_t& outPid)
{
	std::string program;
	if (inArgv.empty() || !FindProgram(inArgv[0], program))
		return false;
	std::vector<char*> argv = MakeArgv(inArgv);
	posix_spawn_file_actions_t actions;
	if (::posix_spawn_file_actions_init(&actions) != 0)
		return false;
	::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	// The pipe's own descriptors are close-on-exec; the duplicate made as descriptor 1 is not, so
	// it alone survives into the program.
	if (inOutputFd >= 0)
		::posix_spawn_file_actions_adddup2(&actions, inOutputFd, 1);
	// The spawn gives caught signals their default action itself; an ignored SIGPIPE is reset
	// as the other launchers do (ResetSignalsForExec).
	posix_spawnattr_t attributes;
	if (::posix_spawnattr_init(&attributes) != 0)
	{
		::posix_spawn_file_actions_destroy(&actions);
		return false;
	}
	sigset_t pipeOnly;
	::sigemptyset(&pipeOnly);
	::sigaddset(&pipeOnly, SIGPIPE);
	::posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
	::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
	const int result = ::posix_spawn(&outPid, program.c_str(), &actions, &attributes, argv.data(), environ);
	::posix_spawnattr_destroy(&attributes);
	::posix_spawn_file_actions_destroy(&actions);
	return result == 0;
}

}  // namespace

bool RunProgramAndWait(const std::vector<std::string>& inArgv, std::string& outOutput, size_t inMaxOutput,
                       int& outExitCode)
{
	outOutput.clear();
	int output[2];
	if (::pipe2(output, O_CLOEXEC) != 0)
		return false;
	pid_t pid = -1;
	if (!Spawn(inArgv, output[1], pid))
	{
		::close(output[0]);
		::close(output[1]);
		return false;
	}
	::close(output[1]);
	char buffer[512];
	// End of file comes only when every copy of the write end is closed, which is why the parent
	// has closed its own. A descendant that still holds the program's output keeps this loop
	// waiting.
	for (;;)
	{
		const ssize_t n = ::read(output[0], buffer, sizeof(buffer));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		// Output beyond the limit is read and dropped, since a full pipe would block the program.
		// With a limit of 600, two reads of 512 bytes add 512 and then 88.
		if (outOutput.size() < inMaxOutput)
			outOutput.append(buffer, std::min(size_t(n), inMaxOutput - outOutput.size()));
	}
	::close(output[0]);
	int status = 0;
	while (::waitpid(pid, &status, 0) < 0)
	{
		if (errno != EINTR)
			return false;
	}
	// Death by a signal is reported as shells do: SIGKILL (9) gives 137.
	outExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
	return true;
}

// The child remains a zombie after its end until it is collected, for example by WaitForChildExit.
bool StartProgram(const std::vector<std::string>& inArgv, int32& outPid)
{
	pid_t pid = -1;
	if (!Spawn(inArgv, -1, pid))
		return false;
	outPid = int32(pid);
	return true;
}

void ListRunningProcessIDs(std::vector<int32>& ioIDs)
{
	DIR* proc = ::opendir("/proc");
	if (proc == nullptr)
		return;
	// Gathered apart so that only the new ids are sorted; what ioIDs already held stays in front,
	// untouched.
	std::vector<int32> ids;
	while (dirent* entry = ::readdir(proc))
	{
		uint32 pid = 0;
		if (ParsePid(entry->d_name, pid) && !IsEndedState(ProcessState(pid)))
			ids.push_back(int32(pid));
	}
	::closedir(proc);
	std::sort(ids.begin(), ids.end());
	ioIDs.insert(ioIDs.end(), ids.begin(), ids.end());
}

bool IsProcessRunning(uint32 inPid) { return inPid != 0 && !IsEndedState(ProcessState(inPid)); }

bool ReadProcessName(uint32 inPid, std::string& outName)
{
	if (!IsProcessRunning(inPid))
		return false;
	std::string name;
	if (!ReadSmallFile("/proc/" + std::to_string(inPid) + "/comm", name, 64))
		return false;
	while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
		name.pop_back();
	if (name.empty())
		return false;
	outName = name;
	return true;
}

bool ReadProcessPath(uint32 inPid, std::string& outPath)
{
	if (inPid == 0)
		return false;
	const std::string link = "/proc/" + std::to_string(inPid) + "/exe";
	char buffer[4097];
	const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
	// readlink neither terminates the text nor reports a cut, so a result that fills all 4096
	// bytes is taken as cut and refused.
	if (n <= 0 || size_t(n) >= sizeof(buffer) - 1)
		return false;
	outPath.assign(buffer, size_t(n));
	return true;
}

bool SendKillSignal(uint32 inPid)
{
	// Id 0 would signal the whole process group, and ids above INT_MAX are negative pid_t
	// values (process groups, or every process for -1).
	// Its own id would end this process.
	if (inPid == 0 || inPid > 0x7FFFFFFF || pid_t(inPid) == ::getpid())
		return false;
	return ::kill(pid_t(inPid), SIGKILL) == 0;
}

EChildWait WaitForChildExit(uint32 inPid, bool inBlock)
{
	if (inPid == 0 || inPid > 0x7FFFFFFF)
		return eChildNotChild;
	for (;;)
	{
		siginfo_t info;
		std::memset(&info, 0, sizeof(info));
		const int result = ::waitid(P_PID, id_t(inPid), &info, WEXITED | (inBlock ? 0 : WNOHANG));
		// With WNOHANG, waitid also returns 0 when the child is still running; si_pid, zero in
		// that case, tells the two apart. A reported end also collects the child, so its id may
		// then be reused.
		if (result == 0)
			return info.si_pid == pid_t(inPid) ? eChildEnded : eChildNotEnded;
		if (errno == EINTR)
			continue;
		return errno == ECHILD ? eChildNotChild : eChildOtherFailure;
	}
}

bool StartDetachedProgram(const std::vector<std::string>& inArgv)
{
	std::string program;
	if (inArgv.empty() || !FindProgram(inArgv[0], program))
		return false;
	// Everything that allocates memory is done before the fork: another thread could hold the
	// allocator's lock at that moment, and the child would wait for it forever.
	std::vector<char*> argv = MakeArgv(inArgv);

	// The grandchild reports a failed exec through a close-on-exec pipe; a successful exec
	// closes the pipe with nothing written.
	int report[2];
	if (::pipe2(report, O_CLOEXEC) != 0)
		return false;
	const pid_t child = ::fork();
	if (child < 0)
	{
		::close(report[0]);
		::close(report[1]);
		return false;
	}
	if (child == 0)
	{
		// Only async-signal-safe calls from here on.
		::setsid();
		const int devNull = ::open("/dev/null", O_RDWR);
		if (devNull >= 0)
		{
			::dup2(devNull, 0);
			::dup2(devNull, 1);
			::dup2(devNull, 2);
			if (devNull > 2)
				::close(devNull);
		}
		// The second fork lets the middle process exit at once and be collected below. The
		// grandchild isn't a session leader, so it can't gain a controlling terminal by opening
		// one.
		const pid_t grandchild = ::fork();
		if (grandchild == 0)
		{
			ResetSignalsForExec();
			::execve(program.c_str(), argv.data(), environ);
			const int error = errno;
			(void)!::write(report[1], &error, sizeof(error));
			::_exit(127);
		}
		::_exit(grandchild < 0 ? 1 : 0);
	}
	::close(report[1]);
	int status = 0;
	while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
	{
	}
	int execError = 0;
	ssize_t n;
	while ((n = ::read(report[0], &execError, sizeof(execError))) < 0 && errno == EINTR)
	{
	}
	::close(report[0]);
	// Success needs both a clean exit of the middle process, meaning the second fork worked, and
	// an empty pipe; a failed exec leaves its errno there, making n positive.
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace plim
