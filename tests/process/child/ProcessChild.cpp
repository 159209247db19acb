// A whole program on the process object, run by the process tests from inside a bundle
// (X.app/Contents/MacOS/). Its first argument chooses what it does:
//   ok     - starts, prints its bundle folders and version texts, quits: exit 0
//   error  - pushes an error in DoRun: the error is logged (printed by a log listener and
//            written to the assert file beside the bundle): exit 1
//   abort  - a debug handler answers "end the process" to the pushed error: exit 70
// A failed Init exits 2. The exit code otherwise follows the main task's last error: 0 when
// there is none, 3 for kernel error 4, 1 for any other.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "VDebugMgr.h"
#include "VError.h"
#include "VFolder.h"
#include "VLogger.h"
#include "VProcess.h"
#include "VTask.h"
#include "../../support/UTF8.h"

using namespace plim;
using plim::test::UTF8;

namespace
{

class PrintingListener : public ILogListener
{
public:
	void Put(std::vector<const VValueBag*>& inBatch) override
	{
		for (const VValueBag* record : inBatch)
		{
			VString message;
			ILoggerBagKeys::message.Get(record, message);
			std::printf("LOG level=%u message=%s\n", ILoggerBagKeys::level.Get(record),
			            UTF8(message).c_str());
		}
	}
};

class EndingHandler : public VObject, public IDebugMessageHandler
{
public:
	EDebugAction AssertFailed(VDebugContext&, const char*, const char*, int) override { return DebugAction_Abort; }
	EDebugAction ErrorThrown(VDebugContext&, VErrorBase*) override { return DebugAction_Abort; }
};

class ChildProcess : public VProcess
{
public:
	explicit ChildProcess(const char* inMode) : fMode(inMode) {}

	void DoRun() override
	{
		static const struct
		{
			const char* fName;
			uint32 fKind;
		} kKinds[] = {{"EXEC", kBundleFolder_Executable}, {"PLST", kBundleFolder_InfoPlist},
		              {"BNDL", kBundleFolder_Bundle},     {"RSRC", kBundleFolder_Resources},
		              {"JSNs", kBundleFolder_JSONSchemas}};
		for (const auto& kind : kKinds)
		{
			VRefPtr<VFolder> folder(RetainFolder(kind.fKind), true);
			VString path;
			if (folder.Get() != nullptr)
				folder->GetPath().GetPosixPath(path);
			std::printf("FOLDER %s=%s\n", kind.fName, UTF8(path).c_str());
		}
		VString text;
		GetShortProductVersion(text);
		std::printf("VERSION short=%s", UTF8(text).c_str());
		GetMainProductVersion(text);
		std::printf(" main=%s", UTF8(text).c_str());
		GetBuildNumber(text);
		std::printf(" build=%s changelist=%d name=%s\n", UTF8(text).c_str(), int(GetChangeListNumber()),
		            UTF8(GetProductName()).c_str());

		if (fMode == "error" || fMode == "abort")
		{
			VDebugMgr::Get()->SetWriteToAssertFile(true);
			if (fMode == "abort")
			{
				VRefPtr<EndingHandler> handler(new EndingHandler, true);
				VDebugMgr::Get()->SetDebugMessageHandler(handler.Get());
			}
			VRefPtr<PrintingListener> listener(new PrintingListener, true);
			GetLogger()->AddLogListener(listener.Get());
			VString parameter("from the child");
			_ThrowError(MakeVError(FourCC("test"), 42), &parameter);
			std::printf("AFTER THE ERROR\n");
			GetLogger()->Flush();
			GetLogger()->RemoveLogListener(listener.Get());
		}
		std::fflush(stdout);
	}

private:
	std::string fMode;
};

} // namespace

int main(int argc, char** argv)
{
	const char* mode = argc > 1 ? argv[1] : "ok";
	int code = 0;
	{
		ChildProcess process(mode);
		if (!process.Init(VProcess::EProcessInitFlags_Logger | VProcess::EProcessInitFlags_FileSystemNotifier))
			code = 2;
		else
		{
			process.Run();
			const VError last = VTaskMgr::sInstance.GetMainTask()->GetLastError();
			code = last == 0 ? 0 : last == MakeKernelError(4) ? 3 : 1;
		}
	}
	std::fflush(stdout);
	return code;
}
