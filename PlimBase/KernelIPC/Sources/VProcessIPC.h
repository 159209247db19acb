#pragma once
// The base class of a command-line application process: the process object plus the parsing of
// the process arguments through `DoParseCommandLine`, the quit signals (TERM, INT, QUIT end the
// default message loop), the sleep notifier, the file-system change notifier of init flag 0x40
// and the exit code of a refused start. An application's main sets `sProcessCommandLineArgc`/
// `sProcessCommandLineArgv` before `Init`.

#include "VProcess.h"

namespace plim
{

class VCommandLineParser;
class VFileSystemNotifier;
class VSleepNotifier;

extern int sProcessCommandLineArgc;
extern char** sProcessCommandLineArgv;

// Installs the quit-signal handlers; destroying it disarms them (they stay installed and do
// nothing), once a quit they began has ended.
class XPosixProcessIPC : public VObject
{
public:
	~XPosixProcessIPC() override;
	virtual bool Init();
};

class VProcessIPC : public VProcess
{
public:
	VProcessIPC();
	~VProcessIPC() override;

	bool Init(unsigned int inFlags) override;
	// Waits for messages, 100 ms at a time, until the main task is asked to quit.
	void DoRun() override;
	// 0 to go on, 1 for a command-line error, 2 to end at once with success (help, version).
	virtual int DoParseCommandLine(VCommandLineParser& ioParser);

	int32 GetExitCode() const { return fExitCode; }
	void SetExitCode(int32 inCode) { fExitCode = inCode; }
	VSleepNotifier* GetSleepNotifier() const { return fSleepNotifier; }
	// Null unless Init was given EProcessInitFlags_FileSystemNotifier.
	VFileSystemNotifier* GetFileSystemNotifier() const { return fFileSystemNotifier; }

	// The arguments the parser gets: the process's, without the "-psn_" ones.
	static std::vector<VString> BuildArgumentList(int inArgc, char* const* inArgv);

	static VProcessIPC* sInstance;

private:
	bool fInitDone = false;
	bool fInitResult = false;
	XPosixProcessIPC* fSignalInstaller = nullptr;
	VFileSystemNotifier* fFileSystemNotifier = nullptr;
	VSleepNotifier* fSleepNotifier = nullptr;
	int32 fExitCode = 1;
};

} // namespace plim
