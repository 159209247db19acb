#pragma once
// Starts a program as a child process, feeds its standard input, collects its standard output
// and error through pipes, waits for it (optionally killing it after a time limit) and reports
// its exit status. `ExecuteCommandLine` does all of it for one command line in a single call.

#include <memory>
#include <vector>

#include "VMemoryBuffer.h"
#include "XPosixProcessLauncher.h"

namespace plim
{

class VProcessLauncher : public VObject
{
public:
	using Buffer = VMemoryBuffer<1024ul, 2ul, 1048576ul>;
	// ExecuteCommandLine flag: neither wait for the child nor collect its output.
	static constexpr int kDoNotWait = 2;
	// ExecuteCommandLine's result for a call that would wait without the task manager: the low
	// word of kernel error 4, the error of a process whose start-up did not run.
	static constexpr uint32 kNoTaskManager = uint32(MakeKernelError(4));

	VProcessLauncher();
	~VProcessLauncher() override;

	void SetDefaultDirectory(const VString& inNativePath) { fImpl->SetDefaultDirectory(inNativePath); }
	void SetEnvironmentVariable(const VString& inName, const VString& inValue) { fImpl->SetEnvironmentVariable(inName, inValue); }
	void SetEnvironmentVariables(const EnvironmentVariables& inVariables) { fImpl->SetEnvironmentVariables(inVariables); }
	void SetBinaryPath(const VString& inPath) { fImpl->SetBinaryPath(inPath); }
	void CreateArgumentsFromFullCommandLine(const VString& inLine) { fImpl->CreateArgumentsFromFullCommandLine(inLine); }
	void AddArgument(const VString& inArgument, bool inQuote = false) { fImpl->AddArgument(inArgument, inQuote); }
	void ClearArguments() { fImpl->ClearArguments(); }
	const std::vector<VString>& GetArguments() const { return fImpl->GetArguments(); }
	void SetWaitClosingChildProcess(int inLimitMs) { fImpl->SetWaitClosingChildProcess(inLimitMs); }
	void SetRedirectStandardInput(bool inSet) { fImpl->SetRedirectStandardInput(inSet); }
	void SetRedirectStandardOutput(bool inSet) { fImpl->SetRedirectStandardOutput(inSet); }
	void SetQuoteArgumentsIfNeeded(bool inSet) { fImpl->SetQuoteArgumentsIfNeeded(inSet); }
	void EnableProcessTreeKill() { fImpl->EnableProcessTreeKill(); }

	int32 Start() { return fImpl->Start(); }
	int32 Start(const EnvironmentVariables& inVariables) { return fImpl->Start(inVariables); }
	bool IsRunning() { return fImpl->IsRunning(); }
	VError Shutdown(bool inForce = false, bool inKillTree = false) { return fImpl->Shutdown(inForce, inKillTree); }
	int32 GetExitStatus() const { return fImpl->GetExitStatus(); }
	int32 GetPid() const { return fImpl->GetPid(); }

	void CloseStandardInput() { fImpl->CloseStandardInput(); }
	long WriteToChild(const void* inData, unsigned int inLength, bool inCloseAfter = false)
	{
		return fImpl->WriteToChild(inData, inLength, inCloseAfter);
	}
	int32 WaitForData() { return fImpl->WaitForData(); }
	long ReadFromChild(char* outBuffer, long inSize) { return fImpl->ReadFromChild(outBuffer, inSize); }
	long ReadErrorFromChild(char* outBuffer, long inSize) { return fImpl->ReadErrorFromChild(outBuffer, inSize); }

	// SIGTERM to the process; false for a pid of 0 or less, or when kill fails.
	static bool KillProcess(int inPid) { return XPosixProcessLauncher::KillProcess(inPid); }

	// Runs one command line: 0 on success, 0xFFFFFFFF when the program cannot be started.
	// Every pointer may be null; a launcher handed out through outLauncher is the caller's.
	// Unless kDoNotWait is given, the call waits for the child, which needs the task manager:
	// without it (no process object started) the call returns kNoTaskManager at once and starts
	// nothing. No error is pushed then, as errors have no task's context to go to. Once it runs,
	// the call works from any thread, a toolbox task or a plain thread of the program.
	static uint32 ExecuteCommandLine(const VString& inCommandLine, int inFlags, Buffer* inStdinData,
									 Buffer* outStdoutData, Buffer* outStderrData,
									 EnvironmentVariables* inEnvironment, VString* inDefaultDirectory,
									 int* outExitStatus, VProcessLauncher** outLauncher = nullptr,
									 std::vector<VString>* inExtraArguments = nullptr, bool inQuoteIfNeeded = true,
									 bool inKillProcessTree = false);

private:
	// ExecuteCommandLine's exchange: writes the input as the child takes it and, with inWait,
	// reads its output and error into the buffers given (dropping what has none) until both end.
	static void _ExchangeWithChild(XPosixProcessLauncher& ioLauncher, Buffer* inStdinData, Buffer* outStdoutData,
								   Buffer* outStderrData, bool inWait);

	std::unique_ptr<XPosixProcessLauncher> fImpl;
};

} // namespace plim
