// The updater's entry point. The process object does the work: Init starts the toolbox with the
// process logger, parses the command line and builds the localiser; Run performs one update on
// the main task. Exit code: 0 success (or help, version), 1 command-line error or failed
// start-up, 2 failed update.

#include "VError.h"
#include "VErrorContext.h"
#include "VMemory.h"
#include "VObject.h"
#include "VProcessIPC.h"
#include "VTask.h"
#include "UpdaterPlatform.h"
#include "VUpdateEngine.h"

using namespace plim;

namespace
{

// The process logger and the file-system change notifier.
constexpr unsigned int kInitFlags = VProcessIPC::EProcessInitFlags_Logger | VProcessIPC::EProcessInitFlags_FileSystemNotifier;

int _main()
{
	if (VObject::sCppMemMgr == nullptr)
	{
		VObject::sCppMemMgr = new VCppMemMgr(VCppMemMgr::eAllocatorFromInfoPlist);
		if (VObject::sCppMemMgr == nullptr)
			return 1;
	}

	int exitCode = 1;
	{
		VUpdateEngine engine;
		if (!engine.Init(kInitFlags))
			exitCode = engine.GetExitCode();
		else
		{
			exitCode = 0;
			engine.Run();
			const VError last = engine.GetRunResult();
			if (last == VE_OK)
				exitCode = 0;
			else if (last == MakeKernelError(4))
				exitCode = 1;
			else
				exitCode = 2;
		}
	}
	return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
	updater_platform::OpenClosedStandardStreams();
	updater_platform::IgnoreBrokenPipes();
	sProcessCommandLineArgc = argc;
	sProcessCommandLineArgv = argv;
	return _main();
}
