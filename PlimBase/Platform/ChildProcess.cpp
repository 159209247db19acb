#include "ChildProcess.h"

#include "BundleInfo.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plim {

static_assert(kSignalTerm == SIGTERM && kSignalKill == SIGKILL && kSignalQuit == SIGQUIT &&
				  kSignalInterrupt == SIGINT && kSignalContinue == SIGCONT && kErrorNoSuchProcess == ESRCH,
			  "the signal and error numbers of the header are the system's");

namespace {

constexpr size_t kMaxCandidateLength = 1023;
constexpr int kCommonErrnos[] = {ENOENT, EACCES, ENOTDIR, ENOEXEC, ELOOP, ENAMETOOLONG, ENOMEM,
								 E2BIG, ETXTBSY, EPERM, EISDIR, EIO, EINVAL, EMFILE, ENFILE};

// A message for every common error number and one without the error text, so the child only
// picks and writes a ready text.
struct ChildMessages
{
	void Build(const std::string& inPrefix, const std::string& inSuffix)
	{
		for (int error : kCommonErrnos)
		{
			fErrnos.push_back(error);
			fTexts.push_back(inPrefix + std::strerror(error) + inSuffix);
		}
		fFallback = inPrefix + "error " ;
		fSuffix = inSuffix;
	}
	std::vector<int> fErrnos;
	std::vector<std::string> fTexts;
	std::string fFallback;
	std::string fSuffix;
};

// Async-signal-safe: writes the ready message for the error, or the fallback with its number.
void WriteChildMessage(const ChildMessages& inMessages, int inError)
{
	for (size_t i = 0; i < inMessages.fErrnos.size(); ++i)
	{
		if (inMessages.fErrnos[i] == inError)
		{
			WriteFully(2, inMessages.fTexts[i].data(), inMessages.fTexts[i].size());
			return;
		}
	}
	char digits[16];
	int length = 0;
	unsigned value = inError < 0 ? 0u : unsigned(inError);
	do
	{
		digits[sizeof(digits) - 1 - length++] = char('0' + value % 10);
		value /= 10;
	} while (value != 0 && length < 15);
	WriteFully(2, inMessages.fFallback.data(), inMessages.fFallback.size());
	WriteFully(2, digits + sizeof(digits) - length, size_t(length));
	WriteFully(2, inMessages.fSuffix.data(), inMessages.fSuffix.size());
}

bool MakePipe(int outFds[2])
{
	return ::pipe2(outFds, O_CLOEXEC) == 0;
}

void SetNonBlocking(int inFd)
{
	int flags = ::fcntl(inFd, F_GETFL);
	if (flags >= 0)
		::fcntl(inFd, F_SETFL, flags | O_NONBLOCK);
}

void CloseBoth(int ioFds[2])
{
	ClosePipeEnd(ioFds[0]);
	ClosePipeEnd(ioFds[1]);
}

} // namespace

std::string RunningExecutableFolder()
{
	const std::string path = BundleInfo::GetExecutablePath();
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return std::string();
	return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsRegularFile(const std::string& inPath)
{
	struct stat status;
	return !inPath.empty() && ::stat(inPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string FindProgram(const std::string& inProgram, const std::string& inFirstFolder,
						const std::string& inSearchPath)
{
	if (inProgram.empty() || inProgram.find('/') != std::string::npos)
		return inProgram;
	auto tryFolder = [&](const std::string& inFolder, std::string& outPath) {
		if (inFolder.empty())
			return false;
		std::string candidate = inFolder;
		if (candidate.back() != '/')
			candidate += '/';
		candidate += inProgram;
		if (candidate.size() > kMaxCandidateLength || !IsRegularFile(candidate))
			return false;
		outPath = candidate;
		return true;
	};
	std::string found;
	if (tryFolder(inFirstFolder, found))
		return found;
	size_t start = 0;
	while (start <= inSearchPath.size())
	{
		size_t end = inSearchPath.find(':', start);
		if (end == std::string::npos)
			end = inSearchPath.size();
		// An empty entry would mean the current folder: skipped, as is ".".
		std::string folder = inSearchPath.substr(start, end - start);
		if (!folder.empty() && folder != "." && folder[0] == '/' && tryFolder(folder, found))
			return found;
		start = end + 1;
	}
	return std::string();
}

void ResetSignalsForExec()
{
	for (int signal = 1; signal < NSIG; ++signal)
	{
		struct sigaction action;
		if (::sigaction(signal, nullptr, &action) != 0)
			continue;
		if ((action.sa_flags & SA_SIGINFO) != 0 ||
		    (action.sa_handler != SIG_DFL && (action.sa_handler != SIG_IGN || signal == SIGPIPE)))
		{
			action.sa_handler = SIG_DFL;
			action.sa_flags = 0;
			::sigemptyset(&action.sa_mask);
			::sigaction(signal, &action, nullptr);
		}
	}
}

namespace {

// What the child of SpawnChild needs, all of it built before the vfork.
struct ChildPlan
{
	const char* fProgram = nullptr;
	std::vector<char*> fArgv;
	std::vector<char*> fEnvp;
	const char* fDirectory = nullptr;
	ChildMessages fChdirMessages, fSetpgidMessages, fExecMessages, fWriteMessages;
	bool fWithEnvironment = false;
	bool fNotFound = false;
	int fInput = -1;  // the ends the child reads and writes
	int fOutput = -1;
	int fError = -1;
	int fReport = -1; // the exec-error pipe's write end, closed by a successful exec
	sigset_t fAllSignals;
	sigset_t fCallerSignals;
};

// The child after the vfork: system calls on the plan only (async-signal-safe, no memory of
// the parent written), then the program or _exit.
[[noreturn]] void RunChild(const ChildPlan& inPlan)
{
	ResetSignalsForExec();
	::sigprocmask(SIG_SETMASK, &inPlan.fCallerSignals, nullptr);
	if (inPlan.fInput >= 0)
		::dup2(inPlan.fInput, 0);
	if (inPlan.fOutput >= 0)
		::dup2(inPlan.fOutput, 1);
	if (inPlan.fError >= 0)
		::dup2(inPlan.fError, 2);
	// Every other descriptor is closed; the report pipe closes itself at the exec.
	const int reportFd = inPlan.fReport;
	if (reportFd > 3)
		::close_range(3, unsigned(reportFd - 1), 0);
	::close_range(unsigned(reportFd + 1), ~0u, 0);
	if (inPlan.fDirectory != nullptr && ::chdir(inPlan.fDirectory) != 0)
	{
		WriteChildMessage(inPlan.fChdirMessages, errno);
		::_exit(255);
	}
	if (::setpgid(0, 0) != 0)
	{
		WriteChildMessage(inPlan.fSetpgidMessages, errno);
		::_exit(255);
	}
	int failure = ENOENT;
	if (!inPlan.fNotFound)
	{
		if (inPlan.fWithEnvironment)
			::execve(inPlan.fProgram, inPlan.fArgv.data(), inPlan.fEnvp.data());
		else
			::execv(inPlan.fProgram, inPlan.fArgv.data());
		failure = errno;
	}
	WriteChildMessage(inPlan.fExecMessages, failure);
	const char* bytes = reinterpret_cast<const char*>(&failure);
	if (::write(reportFd, bytes, sizeof(failure)) != ssize_t(sizeof(failure)))
		WriteChildMessage(inPlan.fWriteMessages, errno);
	::_exit(1);
}

} // namespace

int SpawnChild(const ChildSpawnRequest& inRequest, ChildSpawnResult& outResult)
{
	outResult = ChildSpawnResult();
	// A forced failure stands for a fork that fails.
	if (const int fault = TakeFault(FaultPoint::StartProcess, inRequest.fProgram.c_str()))
	{
		errno = fault;
		outResult.fSpawnErrno = fault;
		return -1;
	}
	int execError[2] = {-1, -1};
	int input[2] = {-1, -1};
	int output[2] = {-1, -1};
	int error[2] = {-1, -1};
	auto closeAll = [&] {
		CloseBoth(execError);
		CloseBoth(input);
		CloseBoth(output);
		CloseBoth(error);
	};
	if (!MakePipe(execError) || (inRequest.fRedirectStdin && !MakePipe(input)) ||
		(inRequest.fRedirectStdout && (!MakePipe(output) || !MakePipe(error))))
	{
		outResult.fSpawnErrno = errno;
		closeAll();
		return -1;
	}

	// Everything the child uses is ready before the vfork.
	const std::string& programText = inRequest.fProgram;
	ChildPlan plan;
	plan.fProgram = programText.c_str();
	for (const std::string& argument : inRequest.fArguments)
		plan.fArgv.push_back(const_cast<char*>(argument.c_str()));
	if (plan.fArgv.empty())
		plan.fArgv.push_back(const_cast<char*>(plan.fProgram));
	plan.fArgv.push_back(nullptr);
	for (const std::string& entry : inRequest.fEnvironment)
		plan.fEnvp.push_back(const_cast<char*>(entry.c_str()));
	plan.fEnvp.push_back(nullptr);
	plan.fDirectory = inRequest.fDirectory.empty() ? nullptr : inRequest.fDirectory.c_str();
	const std::string lead = "********** XPosixProcessLauncher::Start/fork() -> child -> Error: ";
	plan.fChdirMessages.Build(lead + "[" + inRequest.fDirectory + "] chdir failed (", ")\n");
	plan.fSetpgidMessages.Build(lead + "setpgid failed (", ")\n");
	plan.fExecMessages.Build(lead + "[" + programText + "] execve/execv failed (", ")\n");
	plan.fWriteMessages.Build(lead + "[" + programText + "] write failed (", ")\n");
	plan.fWithEnvironment = inRequest.fWithEnvironment;
	plan.fNotFound = programText.empty() || programText.find('/') == std::string::npos;
	plan.fInput = input[0];
	plan.fOutput = output[1];
	plan.fError = error[1];
	plan.fReport = execError[1];

	// The child shares the parent's memory until it runs the program (vfork): no page tables
	// to copy and no copy-on-write faults in the parent, which make fork cost several times
	// the program's own start. Signals stay blocked until the child has put back the default
	// action of every caught signal, so no handler of the parent runs in it.
	::sigfillset(&plan.fAllSignals);
	::pthread_sigmask(SIG_SETMASK, &plan.fAllSignals, &plan.fCallerSignals);
	const pid_t pid = ::vfork();
	if (pid == 0)
		RunChild(plan);
	const int forkError = errno;
	::pthread_sigmask(SIG_SETMASK, &plan.fCallerSignals, nullptr);
	if (pid < 0)
	{
		outResult.fSpawnErrno = forkError;
		closeAll();
		return -1;
	}
	// The parent: its own ends stay, the child's are closed. The child made itself the leader
	// of its group before its program ran; this only repeats it for a child that failed early.
	::setpgid(pid, pid);
	ClosePipeEnd(execError[1]);
	ClosePipeEnd(input[0]);
	ClosePipeEnd(output[1]);
	ClosePipeEnd(error[1]);
	int reported = 0;
	size_t got = 0;
	while (got < sizeof(reported))
	{
		ssize_t count = ::read(execError[0], reinterpret_cast<char*>(&reported) + got, sizeof(reported) - got);
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0)
			break;
		got += size_t(count);
	}
	ClosePipeEnd(execError[0]);
	outResult.fPid = pid;
	outResult.fStdin = input[1];
	outResult.fStdout = output[0];
	outResult.fStderr = error[0];
	for (int fd : {outResult.fStdin, outResult.fStdout, outResult.fStderr})
		if (fd >= 0)
			SetNonBlocking(fd);
	if (got > 0)
	{
		outResult.fExecErrno = got == sizeof(reported) ? reported : EIO;
		return -1;
	}
	return 0;
}

int32 DecodeChildStatus(int inRawStatus)
{
	if (WIFEXITED(inRawStatus))
		return WEXITSTATUS(inRawStatus);
	if (WIFSIGNALED(inRawStatus))
		return -127;
	return 0;
}

int ReapChild(int32 inPid, bool inBlock, bool inWithStops, int32& outStatus)
{
	if (inPid <= 0)
		return -1;
	int options = (inBlock ? 0 : WNOHANG) | (inWithStops ? (WUNTRACED | WCONTINUED) : 0);
	for (;;)
	{
		int raw = 0;
		pid_t result = ::waitpid(inPid, &raw, options);
		if (result == inPid)
		{
			outStatus = DecodeChildStatus(raw);
			return WIFEXITED(raw) || WIFSIGNALED(raw) ? 1 : 2;
		}
		if (result == 0)
			return 0;
		if (errno == EINTR)
			continue;
		return -1;
	}
}

bool WaitChildEndWithoutReaping(int32 inPid)
{
	if (inPid <= 0)
		return false;
	for (;;)
	{
		siginfo_t info;
		std::memset(&info, 0, sizeof(info));
		if (::waitid(P_PID, id_t(inPid), &info, WEXITED | WNOWAIT) == 0)
			return true;
		if (errno != EINTR)
			return false;
	}
}

int SignalProcess(int32 inPidOrGroup, int inSignal)
{
	if (inPidOrGroup == 0 || inPidOrGroup == -1 || inPidOrGroup == INT_MIN)
		return EINVAL;
	return ::kill(inPidOrGroup, inSignal) == 0 ? 0 : errno;
}

int WaitChildPipes(int inStdin, int inStdout, int inStderr, int32 inTimeoutMs, int inWake)
{
	struct pollfd fds[4];
	int bits[4];
	nfds_t count = 0;
	if (inWake >= 0)
	{
		fds[count] = {inWake, POLLIN, 0};
		bits[count++] = 16;
	}
	if (inStdout >= 0)
	{
		fds[count] = {inStdout, POLLIN, 0};
		bits[count++] = 1;
	}
	if (inStderr >= 0)
	{
		fds[count] = {inStderr, POLLIN, 0};
		bits[count++] = 2;
	}
	if (inStdin >= 0)
	{
		fds[count] = {inStdin, POLLOUT, 0};
		bits[count++] = 8;
	}
	// The wake alone is nothing to wait for.
	if (count == (inWake >= 0 ? 1u : 0u))
		return 0;
	int ready = ::poll(fds, count, inTimeoutMs < 0 ? -1 : int(inTimeoutMs));
	if (ready < 0)
		return errno == EINTR ? 4 : 0;
	int result = 0;
	for (nfds_t i = 0; i < count; ++i)
		if (fds[i].revents != 0)
			result |= bits[i];
	return result;
}

bool MakeWakePipe(int outFds[2])
{
	return ::pipe2(outFds, O_CLOEXEC | O_NONBLOCK) == 0;
}

void WakePipe(int inWriteEnd)
{
	if (inWriteEnd < 0)
		return;
	// One byte is enough and is never read: a full pipe is awake already.
	const char byte = 1;
	while (::write(inWriteEnd, &byte, 1) < 0 && errno == EINTR)
	{
	}
}

long ReadChildPipe(int inFd, char* outBuffer, long inSize)
{
	if (inFd < 0 || outBuffer == nullptr || inSize <= 0)
		return -1;
	for (;;)
	{
		ssize_t count = ::read(inFd, outBuffer, size_t(inSize));
		if (count > 0)
			return long(count);
		if (count == 0)
			return -1;
		if (errno == EINTR)
			continue;
		return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
	}
}

long WriteChildPipe(int inFd, const void* inData, unsigned long inSize)
{
	if (inFd < 0 || inData == nullptr)
		return -1;
	if (inSize == 0)
		return 0;
	// Hold SIGPIPE back for this thread; a SIGPIPE raised by this write is consumed before the
	// mask is restored, so a reader that went away gives EPIPE and nothing else.
	sigset_t pipeOnly, previous;
	sigemptyset(&pipeOnly);
	sigaddset(&pipeOnly, SIGPIPE);
	sigset_t pending;
	sigemptyset(&pending);
	::sigpending(&pending);
	const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
	::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
	ssize_t count;
	do
		count = ::write(inFd, inData, size_t(inSize));
	while (count < 0 && errno == EINTR);
	const int writeError = errno;
	if (count < 0 && writeError == EPIPE && !wasPending)
	{
		struct timespec zero = {0, 0};
		while (::sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR)
		{
		}
	}
	::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
	if (count >= 0)
		return long(count);
	return (writeError == EAGAIN || writeError == EWOULDBLOCK) ? 0 : -1;
}

void ClosePipeEnd(int& ioFd)
{
	if (ioFd >= 0)
	{
		::close(ioFd);
		ioFd = -1;
	}
}

} // namespace plim
