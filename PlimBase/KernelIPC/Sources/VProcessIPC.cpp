/*
 * Starts the process shell, runs its message loop and tears it down. Init runs the base
 * initialisation, parses the stored command line, installs the quit signal handlers and creates
 * the notifiers; a failure before the notifiers ends it there. DoRun then executes messages until
 * the process stops running, which a quit signal requests through QuitOnSignal.
 */
#include "VProcessIPC.h"

#include <cstring>

#include "QuitSignals.h"
#include "VCommandLineParser.h"
#include "VFileSystemNotifier.h"
#include "VSleepNotifier.h"
#include "VTask.h"
#include "VTextConverter.h"

namespace plim
{

// Init reads both, so they must be set before it; a null argv gives an empty argument list.
int sProcessCommandLineArgc = 0;
char** sProcessCommandLineArgv = nullptr;

VProcessIPC* VProcessIPC::sInstance = nullptr;

namespace
{

// On the signal watcher thread, never in the handler itself.
void QuitOnSignal(int)
{
	if (VProcess* process = VProcess::Get())
		process->QuitAsynchronously(nullptr);
}

} // namespace

XPosixProcessIPC::~XPosixProcessIPC()
{
	DisarmQuitSignalHandlers();
}

bool XPosixProcessIPC::Init()
{
	return InstallQuitSignalHandlers(&QuitOnSignal);
}

VProcessIPC::VProcessIPC()
{
	sInstance = this;
}

VProcessIPC::~VProcessIPC()
{
	delete fFileSystemNotifier;
	fFileSystemNotifier = nullptr;
	delete fSleepNotifier;
	fSleepNotifier = nullptr;
	// The signal handlers go quiet, once a quit they began has ended, before the process goes.
	delete fSignalInstaller;
	fSignalInstaller = nullptr;
	sInstance = nullptr;
}

std::vector<VString> VProcessIPC::BuildArgumentList(int inArgc, char* const* inArgv)
{
	std::vector<VString> arguments;
	for (int i = 0; inArgv != nullptr && i < inArgc; ++i)
	{
		if (inArgv[i] == nullptr || std::strncmp(inArgv[i], "-psn_", 5) == 0)
			continue;
		arguments.push_back(VString(inArgv[i], std::strlen(inArgv[i]), VTC_UTF_8));
	}
	return arguments;
}

bool VProcessIPC::Init(unsigned int inFlags)
{
	// Set only once the base Init succeeded: a failed base Init is tried again, a failed parse is
	// not.
	if (fInitDone)
		return fInitResult;
	fInitResult = VProcess::Init(inFlags);
	if (!fInitResult)
	{
		fExitCode = 1;
		return false;
	}
	fInitDone = true;
	int result = 0;
	{
		// The parser keeps a reference to the list: it must outlive the parse.
		const std::vector<VString> arguments = BuildArgumentList(sProcessCommandLineArgc, sProcessCommandLineArgv);
		VCommandLineParser parser(arguments);
		result = DoParseCommandLine(parser);
	}
	// Result 2 stops the start without an error: Init answers false with exit code 0, whereas 1 or
	// 3 gives exit code 1.
	fExitCode = (result == 0 || result == 2) ? 0 : 1;
	fInitResult = (result == 0);
	if (result != 0)
		return false;

	fSignalInstaller = new XPosixProcessIPC;
	fInitResult = fSignalInstaller->Init();
	if (!fInitResult)
	{
		fExitCode = 1;
		return false;
	}
	if (inFlags & EProcessInitFlags_FileSystemNotifier)
		fFileSystemNotifier = new VFileSystemNotifier;
	fSleepNotifier = new VSleepNotifier;
	fSleepNotifier->Init();
	return true;
}

void VProcessIPC::DoRun()
{
	// The timeout lets the loop test IsRunning again when no message comes.
	while (VProcess::IsRunning())
		VTask::ExecuteMessagesWithTimeout(100, true);
}

int VProcessIPC::DoParseCommandLine(VCommandLineParser&)
{
	return 0;
}

} // namespace plim
