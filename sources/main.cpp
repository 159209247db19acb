// The updater's entry point: starts the toolbox pieces the update needs, parses the command line
// and runs one update on the main task. Exit code: 0 success (or help, version), 1 command-line
// error, 2 failed update.

#include <string>
#include <vector>

#include "BundleInfo.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VFileKind.h"
#include "VLogger.h"
#include "VTask.h"
#include "VUpdateEngine.h"

using namespace plim;

namespace
{

VString FromUTF8(const std::string& inText)
{
	VString text;
	text.FromBlock(inText.data(), inText.size(), VTC_UTF_8);
	return text;
}

int _main(int argc, char** argv)
{
	if (!VTaskMgr::Init(nullptr))
		return 1;
	// The process logger: the log-file listener of a run registers with it.
	VLogger* logger = new VLogger;
	logger->Start();
	VErrorProcessLink::Attach(logger, nullptr, VString("7J Updater"));
	VFileKindManager::Init();

	int exitCode = 1;
	{
		std::vector<VString> arguments;
		for (int i = 0; i < argc; ++i)
			arguments.push_back(FromUTF8(argv[i] != nullptr ? argv[i] : ""));
		VCommandLineParser parser(arguments);
		VUpdateEngine engine;
		engine.SetVersionText(FromUTF8(BundleInfo::GetMain().GetString("CFBundleShortVersionString").value_or("")));
		int parsed = engine.DoParseCommandLine(parser);
		if (parsed == 1)
			exitCode = 1;
		else if (parsed == 2)
			exitCode = 0;
		else
		{
			engine._InitLocalizationManager();
			StErrorContextInstaller context(false, true);
			engine.DoRun();
			engine.DoQuit();
			VError last = context.GetLastError();
			exitCode = last == VE_OK ? 0 : (last == MakeKernelError(4) ? 1 : 2);
		}
	}

	VFileKindManager::DeInit();
	VErrorProcessLink::Detach();
	logger->Stop();
	logger->Release();
	VTaskMgr::sInstance.PurgeDeadTasks();
	VTaskMgr::DeInit();
	return exitCode;
}

} // namespace

int main(int argc, char** argv) { return _main(argc, argv); }
