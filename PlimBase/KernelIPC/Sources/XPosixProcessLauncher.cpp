#include "XPosixProcessLauncher.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "ChildProcess.h"
#include "FaultInjection.h"
#include "PosixThread.h"
#include "VError.h"
#include "VFilePath.h"
#include "VTask.h"
#include "VTextConverter.h"

namespace plim
{

std::mutex XPosixProcessLauncher::sMutex;
XPosixProcessLauncher::WatchSet XPosixProcessLauncher::sWatchSet;

namespace
{

constexpr int32 kSignalWaitMs = 5000;
constexpr int32 kPollMs = 30;

constexpr const char kWaiterName[] = "Launch external proces waiter";
constexpr const char kTimeBombName[] = "Launch external proces time bomb";

// The error of a program that cannot be started. It is about the program, as run or, for a
// bare name found nowhere, as given: its parameter "path" and its subject.
class VProgramStartError final : public VErrorBase
{
public:
	explicit VProgramStartError(const VString& inProgram) : VErrorBase(VE_PROCESS_CANNOT_START), fProgram(inProgram)
	{
		GetBag()->SetValue(StPackedDictionaryKey("path"), inProgram);
	}
	void GetSubject(VString& outText) const override { outText = fProgram; }

private:
	VString fProgram;
};

// Pushes the system's reason, then the launcher's error naming the program.
void ThrowProgramStartError(const VString& inProgram, int inErrno)
{
	StThrowError<VProgramStartError> error(inProgram);
	if (inErrno != 0)
		error.SetNativeError(MakeVError(kPosixErrorSignature, inErrno));
}

} // namespace

// A helper on a task: the task holds its body, and with it what the body needs (the waiter's
// link, which outlives a launcher that let the waiter go).
class XPosixProcessLauncher::HelperTask final : public VTask
{
public:
	HelperTask(XPosixProcessLauncher* inOwner, std::function<void()> inBody)
		: VTask(inOwner, 0, eTaskStylePreemptive, &_Proc), fBody(std::move(inBody))
	{
	}

private:
	static int _Proc(VTask* inTask)
	{
		static_cast<HelperTask*>(inTask)->fBody();
		return 0;
	}

	std::function<void()> fBody;
};

bool VStringStrictLess::operator()(const VString& inA, const VString& inB) const
{
	return inA.CompareToStringRaw(inB) == CompareResult_Smaller;
}

XPosixProcessLauncher::XPosixProcessLauncher() = default;

XPosixProcessLauncher::~XPosixProcessLauncher()
{
	if (fRunning)
		Shutdown(false, false);
	_ClosePipes();
	_ReleaseTasks();
	_CloseWakePipe();
}

void XPosixProcessLauncher::SetDefaultDirectory(const VString& inNativePath)
{
	fDefaultDirectory.Clear();
	if (inNativePath.IsEmpty())
		return;
	VFilePath path(inNativePath, FilePathStyle_Native);
	if (path.IsValid())
		path.GetPosixPath(fDefaultDirectory);
}

void XPosixProcessLauncher::SetEnvironmentVariable(const VString& inName, const VString& inValue)
{
	if (!inName.IsEmpty())
		fEnvironment[inName] = inValue;
}

void XPosixProcessLauncher::SetBinaryPath(const VString& inPath)
{
	fBinaryPath = inPath;
	if (fArgumentList.empty())
		fArgumentList.push_back(inPath);
	else
		fArgumentList[0] = inPath;
}

void XPosixProcessLauncher::CreateArgumentsFromFullCommandLine(const VString& inCommandLine)
{
	ClearArguments();
	const std::string line = ToUTF8(inCommandLine);
	std::vector<std::string> arguments;
	size_t i = 0;
	while (i < line.size())
	{
		while (i < line.size() && line[i] == ' ')
			++i;
		if (i >= line.size())
			break;
		std::string argument;
		char quote = 0;
		if (line[i] == '"' || line[i] == '\'')
			quote = line[i++];
		while (i < line.size())
		{
			const char c = line[i];
			if (c == '\\' && i + 1 < line.size())
			{
				argument += line[i + 1];
				i += 2;
				continue;
			}
			if (c == '\\')
			{
				++i;
				continue;
			}
			if (quote != 0 ? c == quote : c == ' ')
			{
				++i;
				break;
			}
			argument += c;
			++i;
		}
		arguments.push_back(argument);
	}
	for (const std::string& argument : arguments)
		fArgumentList.push_back(FromUTF8(argument));
	if (!fArgumentList.empty())
		fBinaryPath = fArgumentList[0];
}

void XPosixProcessLauncher::AddArgument(const VString& inArgument, bool inQuote)
{
	if (inArgument.IsEmpty())
		return;
	if (inQuote)
	{
		VString quoted("\"");
		quoted.AppendString(inArgument);
		quoted.AppendCString("\"");
		fArgumentList.push_back(quoted);
	}
	else
	{
		fArgumentList.push_back(inArgument);
	}
}

void XPosixProcessLauncher::ClearArguments()
{
	fArgumentList.clear();
	fBinaryPath.Clear();
}

VString XPosixProcessLauncher::ResolveProgram(const VString& inProgram)
{
	const char* searchPath = std::getenv("PATH");
	if (searchPath == nullptr)
		searchPath = std::getenv("path");
	return FromUTF8(FindProgram(ToUTF8(inProgram), RunningExecutableFolder(), searchPath != nullptr ? searchPath : ""));
}

int32 XPosixProcessLauncher::Start()
{
	return Start(fEnvironment);
}

bool XPosixProcessLauncher::CanWait() const
{
	return fWaitLimit <= 0 || std::atomic_ref<bool>(VTaskMgr::sInstanceInited).load(std::memory_order_acquire);
}

int32 XPosixProcessLauncher::Start(const EnvironmentVariables& inVariables)
{
	// A child that nothing waits for would never be seen to end, and every wait for the waiter
	// task would last for ever.
	if (!CanWait())
		return -1;
	// A launcher is started again only after its child ended: the old tasks have done.
	_ReleaseTasks();
	_ClosePipes();
	_CloseWakePipe();

	ChildSpawnRequest request;
	// A bare name found nowhere stays as given, so that the child's message and the error name
	// it; it is never run.
	VString program = ResolveProgram(fBinaryPath);
	if (program.IsEmpty())
		program = fBinaryPath;
	request.fProgram = ToUTF8(program);
	for (const VString& argument : fArgumentList)
		request.fArguments.push_back(ToUTF8(argument));
	request.fWithEnvironment = !inVariables.empty();
	for (const auto& [name, value] : inVariables)
		if (!name.IsEmpty())
			request.fEnvironment.push_back(ToUTF8(name) + "=" + ToUTF8(value));
	request.fDirectory = ToUTF8(fDefaultDirectory);
	request.fRedirectStdin = fRedirectStdin;
	request.fRedirectStdout = fRedirectStdout;

	{
		// A new child's status replaces the one of a child let go before.
		std::lock_guard<std::mutex> guard(fStatusMutex);
		fLetGoRecord.reset();
		fLetGoPid = 0;
	}
	{
		// Children left running by an earlier Shutdown, or let go when stopped, are reaped once
		// they have ended.
		std::lock_guard<std::mutex> guard(sMutex);
		for (auto it = sWatchSet.begin(); it != sWatchSet.end();)
		{
			if (_ReapWatchedLocked(it) == 0)
				++it;
		}
	}

	fTimedOut = false;
	// With a time limit, the bomb wakes the reading when it ends the child.
	if (fWaitLimit > 0 && fWaitLimit != INT_MAX && !MakeWakePipe(fWakePipe))
	{
		fWakePipe[0] = fWakePipe[1] = -1;
		ThrowProgramStartError(program, errno);
		return -1;
	}
	ChildSpawnResult result;
	const int spawned = SpawnChild(request, result);
	if (result.fPid <= 0)
	{
		ThrowProgramStartError(program, result.fSpawnErrno);
		return -1;
	}
	// The exec failed (the program is missing, not executable, a folder, its interpreter is
	// missing): the caller learns why, beside the message the child wrote on its standard error.
	if (spawned != 0)
		ThrowProgramStartError(program, result.fExecErrno);
	{
		std::lock_guard<std::mutex> guard(fStatusMutex);
		fEnded = false;
		fReapPid = result.fPid;
		fBombCancelled = false;
		fExitStatus = 0;
	}
	fRunning = true;
	fChildPid = result.fPid;
	fChildGroup = -result.fPid;
	fStdinPipe[1] = result.fStdin;
	fStdoutPipe[0] = result.fStdout;
	fStderrPipe[0] = result.fStderr;

	if (fWaitLimit > 0)
	{
		auto link = std::make_shared<WaiterLink>();
		link->fOwner = this;
		link->fPid = result.fPid;
		fWaiterLink = link;
		const bool helped =
			_StartHelper(fWaiter, [link] { _WaitForChild(link); }, kWaiterName) &&
			(fWaitLimit == INT_MAX || _StartHelper(fTimeBomb, [this] { _RunTimeBomb(); }, kTimeBombName));
		if (!helped)
		{
			// A child that nothing waits for, or nothing times, is not left running: the caller
			// would wait for it without end.
			Shutdown(true, false);
			return -1;
		}
	}
	return spawned == 0 ? 0 : -1;
}

bool XPosixProcessLauncher::_StartHelper(Helper& outHelper, std::function<void()> inBody, const char* inName)
{
	if (VTask::GetCurrent() != nullptr)
	{
		VTask* task = new HelperTask(this, inBody);
		task->SetKind(kTaskKind);
		task->SetKindData(this);
		task->SetName(VString(inName));
		if (task->Run())
		{
			outHelper.fTask = task;
			return true;
		}
		task->Release();
	}
	// Only a task runs a task: for a caller that is none (a thread of the program's own), or a
	// task that could not start, the helper is a thread of the launcher's.
	if (TakeFault(FaultPoint::StartThread, inName) != 0)
		return false;
	try
	{
		outHelper.fThread = std::thread(std::move(inBody));
	}
	catch (const std::system_error&)
	{
		return false;
	}
	return true;
}

void XPosixProcessLauncher::_EndHelper(Helper& ioHelper)
{
	if (ioHelper.fTask != nullptr)
	{
		ioHelper.fTask->WaitForDeath(INT_MAX);
		ioHelper.fTask->Release();
		ioHelper.fTask = nullptr;
	}
	if (ioHelper.fThread.joinable())
		ioHelper.fThread.join();
}

void XPosixProcessLauncher::_EndWaiter()
{
	if (fWaiter.fTask == nullptr && !fWaiter.fThread.joinable())
		return;
	bool letGo = false;
	{
		std::lock_guard<std::mutex> link(fWaiterLink->fMutex);
		std::lock_guard<std::mutex> guard(fStatusMutex);
		// Not running, not ended: IsRunning let the child go when it saw it stopped, and the
		// waiter waits for an end that only whoever continues the child brings.
		if (!fRunning && !fEnded)
		{
			_HandChildToWatchSet();
			fWaiterLink->fOwner = nullptr;
			letGo = true;
		}
	}
	if (letGo)
	{
		// The waiter goes on alone; the task manager keeps its task until it has ended.
		if (fWaiter.fTask != nullptr)
		{
			fWaiter.fTask->SetKindData(nullptr);
			fWaiter.fTask->Release();
			fWaiter.fTask = nullptr;
		}
		if (fWaiter.fThread.joinable())
			fWaiter.fThread.detach();
	}
	else
		_EndHelper(fWaiter);
	fWaiterLink.reset();
}

void XPosixProcessLauncher::_EndTimeBomb()
{
	if (fTimeBomb.fTask == nullptr && !fTimeBomb.fThread.joinable())
		return;
	{
		std::lock_guard<std::mutex> guard(fStatusMutex);
		fBombCancelled = true;
	}
	fBombWake.notify_all();
	if (fTimeBomb.fTask != nullptr)
		fTimeBomb.fTask->Kill();
	_EndHelper(fTimeBomb);
}

void XPosixProcessLauncher::_RecordExit(int32 inStatus)
{
	fExitStatus = inStatus;
	fEnded = true;
}

int XPosixProcessLauncher::_TryReap(bool inWithStops)
{
	std::lock_guard<std::mutex> guard(fStatusMutex);
	if (fEnded)
		return -1;
	int32 status = 0;
	const int reaped = ReapChild(fReapPid, false, inWithStops, status);
	if (reaped == 1)
		_RecordExit(status);
	else if (reaped < 0)
		fEnded = true; // reaped elsewhere: it has ended, its status stays
	else if (reaped == 2)
	{
		// A stop report is taken for the end, as the caller asks, but the child is not reaped:
		// whoever reaps it later records its real status.
		fExitStatus = status;
		_LetStoppedChildGo();
	}
	return reaped;
}

void XPosixProcessLauncher::_LetStoppedChildGo()
{
	// A waiter reaps the child when it ends; it keeps the pid for that.
	if (fWaiter.fTask != nullptr || fWaiter.fThread.joinable())
		return;
	_HandChildToWatchSet();
}

void XPosixProcessLauncher::_HandChildToWatchSet()
{
	auto record = std::make_shared<ExitRecord>();
	{
		std::lock_guard<std::mutex> watch(sMutex);
		sWatchSet[fReapPid] = record;
	}
	fLetGoRecord = record;
	fLetGoPid = fReapPid;
	fReapPid = 0;
	fEnded = true;
}

void XPosixProcessLauncher::_CollectLetGoChild() const
{
	if (fLetGoRecord == nullptr)
		return;
	std::lock_guard<std::mutex> watch(sMutex);
	if (!fLetGoRecord->fReaped)
	{
		auto it = sWatchSet.find(fLetGoPid);
		if (it == sWatchSet.end() || it->second != fLetGoRecord || _ReapWatchedLocked(it) == 0)
			return;
	}
	fExitStatus = fLetGoRecord->fStatus;
	fLetGoRecord.reset();
	fLetGoPid = 0;
}

void XPosixProcessLauncher::_WaitForChild(const std::shared_ptr<WaiterLink>& inLink)
{
	// Whether the child is still to be reaped by this waiter: by its launcher's, or, let go with
	// it, by the watch set's (another start or the launcher's GetExitStatus may have done it).
	auto stillToReap = [&inLink]
	{
		if (XPosixProcessLauncher* owner = inLink->fOwner)
		{
			std::lock_guard<std::mutex> guard(owner->fStatusMutex);
			return !owner->fEnded;
		}
		std::lock_guard<std::mutex> watch(sMutex);
		return sWatchSet.count(inLink->fPid) != 0;
	};
	// A child reaped already (by a forced Shutdown when the start failed) is not waited for:
	// its pid may by now be another child's.
	{
		std::lock_guard<std::mutex> link(inLink->fMutex);
		if (!stillToReap())
			return;
	}
	// Wait without reaping, then reap under a lock: the pid stays reserved until then.
	WaitChildEndWithoutReaping(inLink->fPid);
	std::lock_guard<std::mutex> link(inLink->fMutex);
	if (XPosixProcessLauncher* owner = inLink->fOwner)
	{
		owner->_TryReap(false);
		return;
	}
	std::lock_guard<std::mutex> watch(sMutex);
	if (auto it = sWatchSet.find(inLink->fPid); it != sWatchSet.end())
		_ReapWatchedLocked(it);
}

int XPosixProcessLauncher::_ReapWatchedLocked(WatchSet::iterator& ioEntry)
{
	int32 status = 0;
	const int reaped = ReapChild(ioEntry->first, false, false, status);
	if (reaped == 0)
		return 0;
	if (ioEntry->second != nullptr)
	{
		ioEntry->second->fReaped = true;
		if (reaped == 1)
			ioEntry->second->fStatus = status;
	}
	ioEntry = sWatchSet.erase(ioEntry);
	return reaped;
}

void XPosixProcessLauncher::_RunTimeBomb()
{
	// The same wait on a task and on a thread: the limit, or until the bomb is called off.
	std::unique_lock<std::mutex> guard(fStatusMutex);
	fBombWake.wait_for(guard, std::chrono::milliseconds(fWaitLimit), [this] { return fBombCancelled; });
	if (fBombCancelled || fEnded)
		return;
	int32 status = 0;
	int reaped = ReapChild(fReapPid, false, false, status);
	if (reaped == 0)
	{
		SignalProcess(fChildGroup, kSignalKill);
		fTimedOut = true;
		reaped = ReapChild(fReapPid, false, false, status);
		if (reaped == 0)
			SignalProcess(fReapPid, kSignalKill);
		// A grandchild outside the group may hold the pipes open for long: the reading ends now.
		WakePipe(fWakePipe[1]);
	}
	if (reaped == 1)
		_RecordExit(status);
	else if (reaped < 0)
		fEnded = true;
}

bool XPosixProcessLauncher::IsRunning()
{
	return _IsRunning(true);
}

bool XPosixProcessLauncher::_IsRunning(bool inWithStops)
{
	if (!fRunning)
		return false;
	if (fChildPid == 0)
		return true;
	if (_TryReap(inWithStops) == 0)
		return true;
	fChildPid = 0;
	fRunning = false;
	_ClosePipes();
	return false;
}

int32 XPosixProcessLauncher::GetExitStatus() const
{
	std::lock_guard<std::mutex> guard(fStatusMutex);
	_CollectLetGoChild();
	return fExitStatus;
}

VError XPosixProcessLauncher::Shutdown(bool inForce, bool inKillTree)
{
	// Without force, the waiter's end is the child's end. With force the child is stopped
	// first, since a waiter without limit would otherwise wait for ever.
	if (!inForce)
		_EndWaiter();
	if (fTimeBomb.fTask != nullptr || fTimeBomb.fThread.joinable())
	{
		_EndTimeBomb();
		if (fTimedOut)
			ThrowPlainError(MakeKernelError(8));
	}
	const int32 group = fChildGroup;
	// A forced shutdown ends a stopped child as well, so it never takes a stop for the end.
	if (_IsRunning(!inForce))
	{
		_ClosePipes();
		if (!inForce)
		{
			std::lock_guard<std::mutex> guard(fStatusMutex);
			int32 status = 0;
			const int reaped = fEnded ? -1 : ReapChild(fReapPid, false, false, status);
			if (reaped == 1)
				_RecordExit(status);
			else if (reaped == 0)
			{
				std::lock_guard<std::mutex> watch(sMutex);
				sWatchSet[fReapPid] = nullptr;
			}
			// From here on the pid is no longer this launcher's to signal.
			fReapPid = 0;
			fEnded = true;
		}
		else
		{
			for (int signal : {kSignalTerm, kSignalQuit, kSignalKill})
			{
				int error = 0;
				{
					std::lock_guard<std::mutex> guard(fStatusMutex);
					error = fEnded ? kErrorNoSuchProcess : SignalProcess(fReapPid, signal);
					// A stopped child acts on the signal only once it is continued.
					if (error == 0 && signal != kSignalKill)
						SignalProcess(fReapPid, kSignalContinue);
				}
				if (error != 0 && error == kErrorNoSuchProcess)
					break;
				bool ended = false;
				for (int32 waited = 0; waited < kSignalWaitMs; waited += kPollMs)
				{
					if (!_IsRunning(false))
					{
						ended = true;
						break;
					}
					SleepThreadMilliseconds(kPollMs);
				}
				if (ended)
					break;
			}
			_TryReap(false);
		}
		fChildPid = 0;
		fRunning = false;
	}
	_EndWaiter();
	if (inKillTree && fKillProcessTree && group < 0)
		SignalProcess(group, kSignalKill);
	return VE_OK;
}

bool XPosixProcessLauncher::KillProcess(int32 inPid)
{
	if (inPid <= 0)
		return false;
	return SignalProcess(inPid, kSignalTerm) == 0;
}

void XPosixProcessLauncher::CloseStandardInput()
{
	ClosePipeEnd(fStdinPipe[1]);
}

long XPosixProcessLauncher::WriteToChild(const void* inData, uint32 inLength, bool inCloseAfter)
{
	if (inData == nullptr || !fRunning || fStdinPipe[1] < 0)
		return -1;
	long written = 0;
	if (fTimedOut)
		written = -1;
	else if (inLength != 0)
		written = WriteChildPipe(fStdinPipe[1], inData, inLength);
	if (inCloseAfter)
		CloseStandardInput();
	return written;
}

int32 XPosixProcessLauncher::_WaitForPipes(bool inWithInput, int32 inTimeoutMs)
{
	const int input = inWithInput ? fStdinPipe[1] : -1;
	const int32 ready = WaitChildPipes(input, fStdoutPipe[0], fStderrPipe[0], inTimeoutMs, fWakePipe[0]);
	if ((ready & 16) == 0)
		return ready;
	// The limit ended the child: every open pipe is to be read (or written) to its end now.
	return (fStdoutPipe[0] >= 0 ? 1 : 0) | (fStderrPipe[0] >= 0 ? 2 : 0) | (input >= 0 ? 8 : 0);
}

int32 XPosixProcessLauncher::WaitForData()
{
	const int32 ready = _WaitForPipes(false, -1);
	if (ready == 4)
		return IsRunning() ? 0 : 4;
	return ready & 3;
}

long XPosixProcessLauncher::ReadFromChild(char* outBuffer, long inSize)
{
	return _ReadPipe(fStdoutPipe[0], outBuffer, inSize);
}

long XPosixProcessLauncher::ReadErrorFromChild(char* outBuffer, long inSize)
{
	return _ReadPipe(fStderrPipe[0], outBuffer, inSize);
}

long XPosixProcessLauncher::_ReadPipe(int inFd, char* outBuffer, long inSize) const
{
	const long count = ReadChildPipe(inFd, outBuffer, inSize);
	return count == 0 && fTimedOut ? -1 : count;
}

void XPosixProcessLauncher::_CloseWakePipe()
{
	ClosePipeEnd(fWakePipe[0]);
	ClosePipeEnd(fWakePipe[1]);
}

void XPosixProcessLauncher::_CloseStdout()
{
	ClosePipeEnd(fStdoutPipe[0]);
}

void XPosixProcessLauncher::_CloseStderr()
{
	ClosePipeEnd(fStderrPipe[0]);
}

void XPosixProcessLauncher::_ClosePipes()
{
	for (int* pipe : {fStdinPipe, fStdoutPipe, fStderrPipe})
	{
		ClosePipeEnd(pipe[0]);
		ClosePipeEnd(pipe[1]);
	}
}

void XPosixProcessLauncher::_ReleaseTasks()
{
	_EndTimeBomb();
	_EndWaiter();
}

} // namespace plim
