#pragma once
// The updater: replaces an installed, out-of-date application bundle by a newer one while the
// application is not running, keeping the old bundle as a backup that is restored when the
// install fails, then restarts the application and reports the outcome through its log, one
// line to its caller and its exit code.
//
// One instance runs one update: DoParseCommandLine fills the options, _ApplyUpdate performs it.

#include "VCommandLineParser.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VJSONObject.h"
#include "VFolder.h"
#include "VString.h"
#include "VValueBag.h"

namespace plim
{
class VLog4jMsgFileLogger;
class VLocalizationManager;
}

class VUpdateEngine
{
public:
	VUpdateEngine();
	~VUpdateEngine();
	VUpdateEngine(const VUpdateEngine&) = delete;
	VUpdateEngine& operator=(const VUpdateEngine&) = delete;

	// Registers the options, parses and fills the members: 0 run, 1 command-line error, 2 stop
	// with success (help or version printed).
	int DoParseCommandLine(plim::VCommandLineParser& ioParser);

	// Opens the log of the run, performs the update and reports its outcome (log lines, the
	// failure alert unless silent); the errors stay on the current context.
	void DoRun();
	// Closes the log.
	void DoQuit() { _DeInitLog(); }

	// Builds the updater's localiser from its own bundle's resources and makes it the process
	// localiser and the one of its error components.
	bool _InitLocalizationManager();

	bool _InitLog();
	void _DeInitLog();

	// The update itself; failures are recorded as errors on the current error context.
	void _ApplyUpdate();

	// "%s,%d\n" on standard output when the caller asked for a report.
	void _LogProgressToCaller(const char* inText, int inNumber);
	bool _WaitForPidToQuit();
	// Returns the retained backup folder on success, null on failure.
	plim::VFolder* _SwapApplications(plim::VFolder& ioOutdated, plim::VFolder& ioUpToDate, plim::VFolder& ioInstall);
	static bool _ComputeTempFolderPath(const plim::VFilePath& inPath, plim::VFilePath& outPath, const plim::VString* inSuffix);
	bool _LaunchApplication(const plim::VFilePath& inBundle) const;
	// The command line that restarts the bundle through `open`.
	plim::VString _BuildRestartCommandLine(const plim::VFilePath& inBundle) const;

	// Client customisation of the up-to-date bundle from the client-information file.
	bool _FinishClientCustomization();
	static plim::VJSONObject* _ReadJSON(plim::VFile& inFile);
	bool _SetIPAdressOnClientPref(const plim::VJSONObject& inInfo, const plim::VFilePath& inBundle);
	bool _FinishMacClientCustomization(const plim::VJSONObject& inInfo);

	// The product version printed by "--version".
	void SetVersionText(const plim::VString& inVersion) { fVersionText = inVersion; }

	const plim::VFilePath& GetLogFolderPath() const { return fLogFolderPath; }
	const plim::VFilePath& GetClientInfoPath() const { return fClientInfoPath; }
	const plim::VFilePath& GetOutdatedAppPath() const { return fOutdatedAppPath; }
	const plim::VFilePath& GetUpToDateAppPath() const { return fUpToDateAppPath; }
	const plim::VFilePath& GetInstallPath() const { return fInstallPath; }
	const plim::VFilePath& GetRestartParamsPath() const { return fRestartParamsPath; }
	plim::int32 GetPid() const { return fPid; }
	bool GetReportToCaller() const { return fReportToCaller; }
	bool GetSilent() const { return fSilent; }
	bool GetRestartHeadless() const { return fRestartHeadless; }

	// Waits between the attempts of the backup rename (ms); tests shorten it.
	static plim::int32 sRenameRetryDelay;

private:
	plim::VFilePath fLogFolderPath;
	plim::VLog4jMsgFileLogger* fLogFileLogger = nullptr;
	plim::VLocalizationManager* fLocalizationManager = nullptr;
	plim::VFilePath fClientInfoPath;
	plim::VFilePath fOutdatedAppPath;
	plim::VFilePath fUpToDateAppPath;
	plim::VFilePath fInstallPath;
	plim::int32 fPid;
	bool fReportToCaller;
	bool fSilent;
	plim::VFilePath fRestartParamsPath;
	bool fRestartHeadless;
	plim::VString fVersionText;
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
