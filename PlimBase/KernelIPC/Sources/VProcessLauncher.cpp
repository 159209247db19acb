/*
 * Runs one command line by driving a platform launcher through a fixed sequence: parse, configure,
 * start, exchange data over the pipes, shut down. The exchange comes before the shutdown because
 * an unforced shutdown waits for the child, and a child blocked on a full output pipe would never
 * end.
 */
#include "VProcessLauncher.h"

namespace plim
{

VProcessLauncher::VProcessLauncher() : fImpl(std::make_unique<XPosixProcessLauncher>()) {}

VProcessLauncher::~VProcessLauncher() = default;

uint32 VProcessLauncher::ExecuteCommandLine(const VString& inCommandLine, int inFlags, Buffer* inStdinData,
											Buffer* outStdoutData, Buffer* outStderrData,
											EnvironmentVariables* inEnvironment, VString* inDefaultDirectory,
											int* outExitStatus, VProcessLauncher** outLauncher,
											std::vector<VString>* inExtraArguments, bool inQuoteIfNeeded,
											bool inKillProcessTree)
{
	auto launcher = std::make_unique<VProcessLauncher>();
	XPosixProcessLauncher& impl = *launcher->fImpl;
	// This clears the argument list first, so the extra arguments below must be added after it.
	impl.CreateArgumentsFromFullCommandLine(inCommandLine);
	if (inEnvironment != nullptr)
		impl.SetEnvironmentVariables(*inEnvironment);
	if (inDefaultDirectory != nullptr)
		impl.SetDefaultDirectory(*inDefaultDirectory);
	const bool wait = (inFlags & kDoNotWait) == 0;
	if (!wait)
	{
		// With a limit of 0, `CanWait` passes without the task manager and `Start` creates no
		// waiter.
		impl.SetWaitClosingChildProcess(0);
		impl.SetRedirectStandardOutput(false);
	}
	impl.SetQuoteArgumentsIfNeeded(inQuoteIfNeeded);
	if (inExtraArguments != nullptr)
		for (const VString& argument : *inExtraArguments)
			impl.AddArgument(argument, false);
	if (inKillProcessTree)
		impl.EnableProcessTreeKill();
	// `Start` would refuse too, but its -1 would look like a program that cannot be started.
	if (!impl.CanWait())
		return kNoTaskManager;

	if (impl.Start() != 0)
	{
		// The child that reported its failure wrote why on its standard error and ends at once:
		// its message goes to the caller's buffer, then the child is reaped here.
		impl.CloseStandardInput();
		_ExchangeWithChild(impl, nullptr, outStdoutData, outStderrData, wait);
		impl.Shutdown(false, false);
		return 0xFFFFFFFFu;
	}
	_ExchangeWithChild(impl, inStdinData, outStdoutData, outStderrData, wait);

	// The child may still be running here, so outExitStatus is left untouched on this path.
	if (outLauncher != nullptr)
	{
		*outLauncher = launcher.release();
		return 0;
	}
	// Must precede `GetExitStatus`, since the status is recorded when the child is reaped. A child
	// still running under kDoNotWait is left to the watch set, and the status reads 0.
	const VError result = impl.Shutdown(false, inKillProcessTree);
	if (outExitStatus != nullptr)
		*outExitStatus = impl.GetExitStatus();
	return uint32(result);
}

void VProcessLauncher::_ExchangeWithChild(XPosixProcessLauncher& ioLauncher, Buffer* inStdinData, Buffer* outStdoutData,
										  Buffer* outStderrData, bool inWait)
{
	// Input is written as the child takes it, interleaved with reading its output, so a child
	// that writes much before it has read everything cannot block both sides.
	const char* input = inStdinData != nullptr ? static_cast<const char*>(inStdinData->GetDataPtr()) : nullptr;
	size_t inputLeft = inStdinData != nullptr ? inStdinData->GetDataSize() : 0;
	if (inputLeft == 0)
		ioLauncher.CloseStandardInput();

	char block[4096];
	while (ioLauncher._HasStdin() || (inWait && (ioLauncher._HasStdout() || ioLauncher._HasStderr())))
	{
		// Bits: 1 output, 2 error, 8 input. After a timeout every open pipe is reported, so the
		// loop closes them all and ends.
		const int32 ready = ioLauncher._WaitForPipes(true, -1);
		if ((ready & 8) != 0 && ioLauncher._HasStdin())
		{
			// A write may take only part: 100000 bytes go as 65536 and then 34464 at best.
			const long written = ioLauncher.WriteToChild(input, uint32(std::min<size_t>(inputLeft, 65536)), false);
			if (written < 0)
				inputLeft = 0;
			else
			{
				input += written;
				inputLeft -= size_t(written);
			}
			if (inputLeft == 0)
				ioLauncher.CloseStandardInput();
		}
		if ((ready & 1) != 0)
		{
			// Read even without a buffer, or the child could block. Zero means nothing yet; only a
			// negative count closes the pipe.
			const long count = ioLauncher.ReadFromChild(block, sizeof(block));
			if (count < 0)
				ioLauncher._CloseStdout();
			else if (count > 0 && outStdoutData != nullptr)
				outStdoutData->PutData(block, size_t(count));
		}
		if ((ready & 2) != 0)
		{
			const long count = ioLauncher.ReadErrorFromChild(block, sizeof(block));
			if (count < 0)
				ioLauncher._CloseStderr();
			else if (count > 0 && outStderrData != nullptr)
				outStderrData->PutData(block, size_t(count));
		}
		if (ready == 0)
			break;
	}
}

} // namespace plim
