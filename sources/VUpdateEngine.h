#pragma once
// The updater: replaces an installed, out-of-date application bundle by a newer one while the
// application is not running, keeping the old bundle as a backup that is restored when the
// install fails, then restarts the application and reports the outcome through its log, one
// line to its caller and its exit code.
//
// The updater process itself: exactly one instance, made on the stack of the entry point. Init
// starts the toolbox, parses the command line (DoParseCommandLine fills the options) and builds
// the localiser; Run then calls DoRun, which performs the update (_ApplyUpdate) on the main task
// and reports it, and DoQuit, which closes the log.

#include "VCommandLineParser.h"
#include "VError.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VJSONObject.h"
#include "VFolder.h"
#include "VProcessIPC.h"
#include "VString.h"
#include "VValueBag.h"

#include <vector>

namespace plim
{
class VLog4jMsgFileLogger;
class VLocalizationManager;
}

class VUpdateEngine : public plim::VProcessIPC
{
public:
	VUpdateEngine();
	~VUpdateEngine() override;
	VUpdateEngine(const VUpdateEngine&) = delete;
	VUpdateEngine& operator=(const VUpdateEngine&) = delete;

	// The toolbox and the command line (through the process shell), then the localiser. False
	// when the process must end at once; the exit code is then the shell's.
	bool Init(unsigned int inFlags) override;

	// Registers the options, parses and fills the members: 0 run, 1 command-line error, 2 stop
	// with success (help or version printed).
	int DoParseCommandLine(plim::VCommandLineParser& ioParser) override;

	// Opens the log of the run, performs the update and reports its outcome (log lines, the
	// failure alert unless silent); the errors pass on to the main task's error context.
	void DoRun() override;
	// The outcome of DoRun: 0, or the code of the failure; kernel error 4 while DoRun has not run.
	plim::VError GetRunResult() const { return fRunResult; }
	// Closes the log.
	void DoQuit() override { _DeInitLog(); }

	// Builds the updater's localiser from its own bundle's resources and makes it the process
	// localiser, the type-identifier registry's and the one of its error components.
	bool _InitLocalizationManager();

	// Starts the log of the run in the log folder, when one is given: 0, or the failure's code.
	plim::VError _InitLog();
	void _DeInitLog();

	// The update itself: 0, or the code of the failure (the last error recorded on the current
	// error context).
	plim::VError _ApplyUpdate();

	// "%s,%d\n" on standard output when the caller asked for a report.
	void _LogProgressToCaller(const char* inText, int inNumber);
	bool _WaitForPidToQuit();
	// Refuses nested bundles, removes what lies at the install place's hidden names and copies the
	// up-to-date bundle under the first free one (GetIncomingPath). False, with the errors
	// recorded and nothing changed, on failure.
	bool _PrepareIncoming(plim::VFolder& ioOutdated, plim::VFolder& ioUpToDate, plim::VFolder& ioInstall);
	// Removes the prepared copy, when there is one.
	void _DiscardIncoming();
	// Puts the prepared copy in place (preparing it first when it is not), keeping the out-of-date
	// bundle as the backup (UpdaterSwap). Returns the retained backup folder on success, null on
	// failure.
	plim::VFolder* _SwapApplications(plim::VFolder& ioOutdated, plim::VFolder& ioUpToDate, plim::VFolder& ioInstall);
	static bool _ComputeTempFolderPath(const plim::VFilePath& inPath, plim::VFilePath& outPath, const plim::VString* inSuffix);
	bool _LaunchApplication(const plim::VFilePath& inBundle) const;
	// The command line that restarts the bundle through `open`.
	plim::VString _BuildRestartCommandLine(const plim::VFilePath& inBundle) const;
	// Opens the log file of a failed run with the default application, through the `open`
	// beside the updater. False when it could not be started.
	static bool _OpenLogFile(const plim::VString& inPosixPath);

	// Client customisation, from the client-information file, of the bundle at inBundle (the copy
	// of the up-to-date bundle that is to be installed; the given bundle is never written).
	// Each returns 0, or the code of the failure.
	plim::VError _FinishClientCustomization(const plim::VFilePath& inBundle);
	// The file's JSON object, or null with outReason (when given) saying in words why not.
	static plim::VJSONObject* _ReadJSON(plim::VFile& inFile, plim::VString* outReason = nullptr);
	plim::VError _SetIPAdressOnClientPref(const plim::VJSONObject& inInfo, const plim::VFilePath& inBundle);
	plim::VError _FinishMacClientCustomization(const plim::VJSONObject& inInfo, const plim::VFilePath& inBundle);

	const plim::VFilePath& GetLogFolderPath() const { return fLogFolderPath; }
	const plim::VFilePath& GetClientInfoPath() const { return fClientInfoPath; }
	const plim::VFilePath& GetOutdatedAppPath() const { return fOutdatedAppPath; }
	const plim::VFilePath& GetUpToDateAppPath() const { return fUpToDateAppPath; }
	const plim::VFilePath& GetInstallPath() const { return fInstallPath; }
	const plim::VFilePath& GetRestartParamsPath() const { return fRestartParamsPath; }
	// The prepared copy of the up-to-date bundle beside the install place (empty when none).
	const plim::VFilePath& GetIncomingPath() const { return fIncomingPath; }
	plim::int32 GetPid() const { return fPid; }
	bool GetReportToCaller() const { return fReportToCaller; }
	bool GetSilent() const { return fSilent; }
	bool GetRestartHeadless() const { return fRestartHeadless; }

	// Waits between the attempts of the backup rename (ms); tests shorten it.
	static plim::int32 sRenameRetryDelay;
	// How long a run waits for another run on the same install place to end (ms).
	static plim::int32 sInstallLockWait;
	// Called between the two renames of a swap without the exchange, when set (the test variant
	// of the updater pauses the run there).
	static void (*sBetweenRenames)();

private:
	plim::VFilePath fLogFolderPath;
	plim::VFilePath fClientInfoPath;
	plim::VFilePath fOutdatedAppPath;
	plim::VFilePath fUpToDateAppPath;
	plim::VFilePath fInstallPath;
	plim::VFilePath fIncomingPath;
	// Raised after the failure of the install, so that the failure alert shows it: a failed swap
	// that could not put the out-of-date bundle back says what the install place holds instead.
	plim::VRefPtr<plim::VErrorBase> fLeftAtInstallPlace;
	// The recovery left at the install place a part of the out-of-date bundle that the user changed
	// after a run was stopped: where no Trash takes it, it is kept rather than deleted.
	bool fChangedPartInPlace = false;
	plim::VLog4jMsgFileLogger* fLogFileLogger = nullptr;
	plim::VLocalizationManager* fLocalizationManager = nullptr;
	plim::int32 fPid;
	bool fReportToCaller;
	bool fSilent;
	plim::VFilePath fRestartParamsPath;
	bool fRestartHeadless;
	plim::VError fRunResult = plim::MakeKernelError(4);
	// The bundle paths as given that have a "." or ".." component: the run refuses them.
	std::vector<plim::VString> fBundlePathsWithDots;
	// The out-of-date bundle's path as given. The path made from it names the folder found
	// ignoring letter case where the spelling given holds nothing.
	plim::VString fOutdatedAppText;
	// The `open` that restarts the application exited with a failure: the update is installed, and
	// the run says it was not restarted rather than successful.
	mutable bool fRestartRefused = false;
};

// The bag keys of the server-connection file.
namespace StartupParametersBagKeys
{
extern const plim::StPackedDictionaryKey database_shortcut;
extern const plim::StBagKeyNoDefault<bool, plim::VBoolean> is_remote;
extern const plim::StBagKeyNoDefault<plim::VString, plim::VString> server_database_name;
extern const plim::StBagKeyNoDefault<plim::VString, plim::VString> server_path;
} // namespace StartupParametersBagKeys

// Turns a file path into the folder path of the same name; folder and invalid paths stay.
void FixFolderPathSpec(plim::VFilePath& ioPath);
