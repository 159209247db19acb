#include "VUpdateEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "BuildKeys.h"
#include "MacUtils.h"
#include "UpdaterLog.h"
#include "VComponentManager.h"
#include "VContainedFile.h"
#include "VJSONImporter.h"
#include "VProcessLauncher.h"
#include "VLog4jMsgFileLogger.h"
#include "VLogger.h"
#include "VLocalizationManager.h"
#include "VIntlMgr.h"
#include "VTime.h"
#include "VXMLBagHandler.h"
#include "UpdaterInstallLock.h"
#include "UpdaterPlatform.h"
#include "UpdaterSwap.h"
#include "UpdaterRecovery.h"
#include "UpdaterSwapRecord.h"
#include "VErrorContext.h"
#include "VFileError.h"
#include "VSystem.h"
#include "VTask.h"
#include "VUTIManager.h"
#include "XMacFile.h"

using namespace plim;

int32 VUpdateEngine::sRenameRetryDelay = 3000;
// Longer than a whole run of the other updater: its wait for its caller (60 s), its rename
// retries and the copy.
int32 VUpdateEngine::sInstallLockWait = 300000;
void (*VUpdateEngine::sBetweenRenames)() = nullptr;

namespace
{

constexpr int32 kPidPollInterval = 500;
constexpr uint32 kPidMaxWait = 60000;
constexpr int32 kPidQuitPause = 1000;
constexpr int32 kLockPollInterval = 50;
// The error components whose texts the updater's localiser gives, in registration order.
constexpr uint32 kLocalizedComponents[] = {FourCC("plim"), FourCC("xmlc"), FourCC("QX40"), FourCC("UP7J")};

// A text in double quotes, its double quotes and backslashes escaped, so that the launcher's
// splitting gives it back as one argument.
VString Quoted(const VString& inText)
{
	VString quoted("\"");
	for (int32 i = 1; i <= inText.GetLength(); ++i)
	{
		UniChar c = inText.GetUniChar(i);
		if (c == '"' || c == '\\')
			quoted.AppendUniChar('\\');
		quoted.AppendUniChar(c);
	}
	quoted.AppendUniChar('"');
	return quoted;
}

VString QuotedPosixPath(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	return Quoted(posix);
}

// The `open` program in the running updater's folder, quoted; never one from the current folder
// or PATH.
VString QuotedOpenProgram()
{
	VString program;
	if (const VProcess* process = VProcess::Get())
		process->GetExecutableFolderPath().GetPosixPath(program);
	if (!program.IsEmpty() && program.GetUniChar(program.GetLength()) == '/')
		program.Truncate(program.GetLength() - 1);
	program += VString("/open");
	return Quoted(program);
}

// The executable name of a bundle must name a file inside Contents/MacOS itself.
bool IsPlainFileName(const VString& inName)
{
	std::string name = ToUTF8(inName);
	return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
	       name.find(':') == std::string::npos && name.find('\0') == std::string::npos;
}

// Whether a POSIX path text has a "." or ".." component. Such a bundle path names another folder
// than the bundle it spells ("Name.app/.." is the folder that holds every application), and the
// path object made from it already names that other folder.
bool HasDotComponent(const VString& inPosixText)
{
	const std::string posix = ToUTF8(inPosixText);
	for (size_t start = 0; start <= posix.size();)
	{
		size_t end = posix.find('/', start);
		if (end == std::string::npos)
			end = posix.size();
		const std::string_view component(posix.data() + start, end - start);
		if (component == "." || component == "..")
			return true;
		start = end + 1;
	}
	return false;
}

// The last component of a POSIX path text (its final slashes left out) as a native name: composed,
// as the path made from the text holds it, and a ':' in it as '/'.
VString GivenName(const VString& inPosixText)
{
	std::string posix = ToUTF8(inPosixText);
	while (posix.size() > 1 && posix.back() == '/')
		posix.pop_back();
	VString name = FromUTF8(posix.substr(posix.rfind('/') + 1));
	name.Compose();
	for (int32 i = 1; i <= name.GetLength(); ++i)
		if (name.GetUniChar(i) == ':')
			name.SetUniChar(i, '/');
	return name;
}

// The install place under the one spelling that its records are named and looked up by,
// whichever letter case the command gave it in (inGivenName): the path made from the text before
// the lock was taken may name a folder found in another letter case, or none.
VFilePath InstallPlaceUnderItsSpelling(const VFilePath& inInstall, const VString& inGivenName)
{
	VString name;
	inInstall.GetName(name);
	if (!inGivenName.IsEmpty() && XMacFile::EqualNamesIgnoringCase(inGivenName, name))
		name = inGivenName;
	VFilePath place;
	inInstall.GetParent(place);
	place.ToSubFolder(updater_swap::InstallPlaceSpelling(place, name));
	return place;
}

// The copy of the up-to-date bundle keeps the download's modes. While it lives, a folder of the
// copy that its owner may not write (the copy of a read-only download) is given the owner's write
// right, for the customisation that writes in it; its mode is put back afterwards. A link there
// is left alone (the customisation refuses it).
class StOwnerWritableFolder
{
public:
	explicit StOwnerWritableFolder(const VFilePath& inFolder) : fFolder(new VFolder(inFolder), true)
	{
		StErrorContextInstaller ignored(false, true);
		unsigned short mode = 0;
		fChanged = fFolder->GetImpl().Exists(false) && fFolder->MAC_GetPermissions(&mode) == VE_OK && (mode & 0200) == 0 &&
		           fFolder->MAC_SetPermissions(mode | 0200) == VE_OK;
		fMode = mode;
	}
	~StOwnerWritableFolder()
	{
		StErrorContextInstaller ignored(false, true);
		if (fChanged)
			fFolder->MAC_SetPermissions(fMode);
	}
	StOwnerWritableFolder(const StOwnerWritableFolder&) = delete;
	StOwnerWritableFolder& operator=(const StOwnerWritableFolder&) = delete;

private:
	VRefPtr<VFolder> fFolder;
	unsigned short fMode = 0;
	bool fChanged = false;
};

// Takes the lock of the folder holding the install place, waiting for another run that holds it
// for at most sInstallLockWait. The code of the last error recorded when it is not had. With
// outAbsent, a folder that does not exist is no error: outAbsent tells, and no lock is held.
VError LockInstallPlace(const VFilePath& inInstall, updater_platform::FolderLock& ioLock, bool* outAbsent = nullptr)
{
	VFilePath parentPath;
	inInstall.GetParent(parentPath);
	const VString posix = PosixText(parentPath);
	const std::string folder = ToUTF8(posix);
	bool openFailed = false;
	int error = ioLock.TryLock(folder, openFailed);
	if (outAbsent != nullptr)
	{
		*outAbsent = openFailed && (error == ENOENT || error == ENOTDIR);
		if (*outAbsent)
			return VE_OK;
	}
	if (error == EWOULDBLOCK)
	{
		LogInfo("Waiting for another update in %S to end", &posix);
		const uint32 start = VSystem::GetCurrentTime();
		while (error == EWOULDBLOCK && VSystem::GetCurrentTime() - start < uint32(VUpdateEngine::sInstallLockWait))
		{
			VTask::Sleep(kLockPollInterval);
			error = ioLock.TryLock(folder, openFailed);
		}
	}
	if (error == 0)
		return VE_OK;
	if (error == EWOULDBLOCK)
	{
		LogError("Another update in %S did not end in time", &posix);
		ThrowErrorWithPath(VE_UPDATER_INSTALL_BUSY, parentPath);
		return VE_UPDATER_INSTALL_BUSY;
	}
	// The lock could not be taken at all: the message says which step failed and why (a folder
	// the user may write but not read cannot be opened for its lock).
	ThrowErrorWithPath(MakePosixError(error), parentPath);
	const VError code = openFailed ? VE_UPDATER_INSTALL_NOT_OPENED : VE_UPDATER_INSTALL_NOT_LOCKED;
	StThrowError<VErrorBase> failure(code);
	failure.SetParam("path", parentPath.GetPath());
	failure.SetParam("reason", FromUTF8(std::strerror(error)));
	return code;
}

} // namespace

namespace StartupParametersBagKeys
{
const StPackedDictionaryKey database_shortcut("database_shortcut");
const StBagKeyNoDefault<bool, VBoolean> is_remote("is_remote");
const StBagKeyNoDefault<VString, VString> server_database_name("server_database_name");
const StBagKeyNoDefault<VString, VString> server_path("server_path");
} // namespace StartupParametersBagKeys

void FixFolderPathSpec(VFilePath& ioPath)
{
	if (!ioPath.IsValid() || ioPath.IsEmpty() || !ioPath.IsFile())
		return;
	// A volume's name alone (the POSIX path of a mount point gives one) has no folder to go up to:
	// its folder path is the volume's top.
	if (!ioPath.HasParent())
	{
		VString top(ioPath.GetPath());
		top.AppendUniChar(':');
		ioPath.FromFullPath(top);
		return;
	}
	VString name;
	ioPath.GetFileName(name, true);
	ioPath.ToParent();
	ioPath.ToSubFolder(name);
}

VUpdateEngine::VUpdateEngine()
    : fPid(-1), fReportToCaller(false), fSilent(false), fRestartHeadless(false)
{
}

VUpdateEngine::~VUpdateEngine()
{
	// DoQuit has closed the log of a run; an engine that never ran has none.
	if (fLogFileLogger != nullptr)
		_DeInitLog();
	if (fLocalizationManager != nullptr)
	{
		if (GetLocalizer() == fLocalizationManager)
			SetLocalizer(nullptr);
		for (uint32 component : kLocalizedComponents)
		{
			if (VErrorBase::GetLocalizer(component) == fLocalizationManager)
				VErrorBase::RegisterLocalizer(component, nullptr);
		}
		VUTIManager::GetUTIManager()->SetLocalizationManager(nullptr);
		fLocalizationManager->Release();
		fLocalizationManager = nullptr;
	}
}

bool VUpdateEngine::Init(unsigned int inFlags)
{
	if (!VProcessIPC::Init(inFlags))
		return false;
	_InitLocalizationManager();
	return true;
}

bool VUpdateEngine::_InitLocalizationManager()
{
	VFolder* bundle = RetainFolder(kBundleFolder_Bundle);
	// The localisation of the updater's own bundle that the user's languages prefer.
	const DialectCode language = VComponentManager::GetLocalizationLanguage(bundle, true, 0);
	fLocalizationManager = new VLocalizationManager(language);
	if (bundle != nullptr)
		fLocalizationManager->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle);
	SetLocalizer(fLocalizationManager);
	VUTIManager::GetUTIManager()->SetLocalizationManager(fLocalizationManager);
	for (uint32 component : kLocalizedComponents)
		VErrorBase::RegisterLocalizer(component, fLocalizationManager);
	ReleaseRefCountable(&bundle);
	return true;
}

VError VUpdateEngine::_InitLog()
{
	if (!fLogFolderPath.IsValid() || fLogFolderPath.IsEmpty() || !fLogFolderPath.IsFolder())
		return VE_OK;
	VRefPtr<VFolder> folder(new VFolder(fLogFolderPath), true);
	if (!folder->Exists())
	{
		if (const VError created = folder->CreateRecursive(false); created != VE_OK)
			return created;
	}
	VTime now;
	now.FromSystemTime();
	int16 year, month, day, hour, minute, second, millisecond;
	now.GetLocalTime(year, month, day, hour, minute, second, millisecond);
	VString name;
	name.Printf("%04d-%02d-%02d_%02d-%02d-%02d_log", int(year), int(month), int(day), int(hour), int(minute), int(second));
	fLogFileLogger = new VLog4jMsgFileLogger(*folder, name);
	fLogFileLogger->Start();
	if (fLogFileLogger->IsStarted())
		return VE_OK;
	return ThrowPlainError(VE_UPDATER_LOG_NOT_STARTED);
}

void VUpdateEngine::_DeInitLog()
{
	if (ILogger* logger = VErrorProcessLink::GetLogger())
		logger->Flush();
	if (fLogFileLogger != nullptr)
	{
		fLogFileLogger->Stop();
		delete fLogFileLogger;
		fLogFileLogger = nullptr;
	}
}

void VUpdateEngine::DoRun()
{
	StErrorContextInstaller context(true, true);
	fRunResult = _InitLog();
	if (fRunResult != VE_OK)
		fSilent = false;

	VString date, time;
	VTime now;
	now.FromSystemTime();
	now.FormatByOS(date, time, false);
	LogInfo("Updater starting - %S - %S", &date, &time);

	if (fRunResult == VE_OK)
		fRunResult = _ApplyUpdate();

	DumpErrorStack(context.GetContext(), true);

	VTime end;
	VTime::Now(end);
	end.FormatByOS(date, time, false);

	VString logFile;
	VFilePath logFolder;
	if (fLogFileLogger != nullptr)
	{
		VFilePath path;
		fLogFileLogger->GetLogFolderPath(path);
		logFolder = path;
		VString name;
		fLogFileLogger->GetLogName(name);
		name += VString("_1.txt");
		path.ToSubFile(name);
		path.GetPosixPath(logFile);
	}

	if (fRunResult != VE_OK)
	{
		LogInfo("Update failed - %S - %S", &date, &time);
		if (!fSilent)
		{
			// The newest error first, then each older one that says more (what failed on which file,
			// and why), as the log lists them; a text met already is not repeated.
			VString message;
			std::vector<VString> shown;
			const auto& errors = context.GetContext()->GetErrors();
			for (auto it = errors.rbegin(); it != errors.rend(); ++it)
			{
				const VString text = ReadableDescription(**it);
				if (text.IsEmpty() ||
				    std::any_of(shown.begin(), shown.end(), [&](const VString& inShown) { return inShown.EqualToStringRaw(text); }))
					continue;
				if (!message.IsEmpty())
					message.AppendCString("\r\n");
				message += text;
				shown.push_back(text);
			}
			// A log folder in which no file could be written (one the user may not write) holds no
			// log file to point to.
			if (!logFile.IsEmpty())
			{
				if (ILogger* logger = VErrorProcessLink::GetLogger())
					logger->Flush();
				VFilePath path;
				path.FromFullPath(logFile, FilePathStyle_Posix);
				if (!VRefPtr<VFile>(new VFile(path), true)->Exists())
				{
					VString none = LocalizeString(VString("NoLogFileInFolder"),
					                              "No log file could be written in the folder '{LogFolderPath}'.");
					VValueBag* bag = new VValueBag;
					bag->SetValue(StPackedDictionaryKey("LogFolderPath"), PosixText(logFolder));
					none.Format(bag, false);
					bag->Release();
					message.AppendPrintf("\r\n%S", &none);
					logFile.Clear();
				}
			}
			if (!logFile.IsEmpty())
			{
				VString more = LocalizeString(VString("MoreInformationsAvailableInLogFile"),
				                              "More information is available in the log file '{LogFilePath}'");
				if (!more.IsEmpty())
				{
					VValueBag* bag = new VValueBag;
					bag->SetValue(StPackedDictionaryKey("LogFilePath"), logFile);
					more.Format(bag, false);
					bag->Release();
					message.AppendPrintf("\r\n%S", &more);
				}
			}
			// Yes/No, default No; the headless back end answers with the default at once.
			uint32 answer = 0;
			VSystem::DisplayNotification(VString(), message, 2, &answer);
			if (answer == 3 && !logFile.IsEmpty())
				_OpenLogFile(logFile);
		}
	}
	else if (fRestartRefused)
	{
		LogInfo("Update installed, the application not restarted - %S - %S", &date, &time);
	}
	else
	{
		LogInfo("Update successful - %S - %S", &date, &time);
	}
	// The error records written when the context closes read as the lines above.
	if (context.GetContext() != nullptr)
		MakeErrorsReadable(*context.GetContext());
}

int VUpdateEngine::DoParseCommandLine(VCommandLineParser& ioParser)
{
	VString installPath;
	VString restartParams;
	VString callerLog;
	VString logFolder;
	VString clientInfo;
	VString outdatedApp;
	VString upToDateApp;
	bool version = false;
	std::vector<VString> positionals;

	if (ioParser.WithHelpParagraphs())
		ioParser.AddHelpParagraph(VString("\n7J Updater\n\t\tUpdates an existing 7J application residing at <path of app to update> using \t\tnewer versions tored <path of update>\n\n"));
	if (ioParser.HasArguments())
	{
		fPid = -1;
		ioParser.AddOption(fPid, VString("pid"), VString("Wait for the caller's pid"));
		fSilent = false;
		ioParser.AddOption(fSilent, VString("silent"), VString("ensure that no message is displayed in case of error. Errors are still logged though"));
		ioParser.AddOption(installPath, VString("install-path"), VString("indicates where the updated app should be installed instead of <path of app to update>."));
		ioParser.AddOption(restartParams, VString("restart-params"), VString("indicates the full path to the 7JLink \t\tfile that will be passed back to the restarted application. This does not \t\tapply if the application is started as a service"));
		ioParser.AddOption(callerLog, VString("caller-log"), VString("Restart params"));
		ioParser.AddOption(logFolder, VString("log-dir"), VString("specifies a folder for the updater where log file should be written"));
		ioParser.AddOption(clientInfo, VString("client-info"), VString("path of the client customization file. Using this \t\toption IMPLIES that application is a 7J-based client, which incurs special processing."));
		ioParser.AddOption(outdatedApp, VString("outdated-app"), VString("Outdated application bundle path"));
		ioParser.AddOption(upToDateApp, VString("uptodate-app"), VString("Up-to-date application bundle path"));
		fRestartHeadless = false;
		ioParser.AddOption(fRestartHeadless, VString("restart-headless"), VString("Restart the application in headless mode."));
	}
	if (ioParser.WithHelpParagraphs())
		ioParser.AddHelpParagraph(VString("\nHelp:\n"));
	if (ioParser.HasArguments())
	{
		ioParser.AddOption(version, VString("version"), VString("Print the version and exits"));
		ioParser.AddRemainingArguments(positionals);
	}

	int result = ioParser.Parse();
	if (result != 0)
		return result;

	if (version)
	{
		VCommandLineParser::Print(GetProductVersion());
		return 2;
	}

	if (positionals.size() >= 3)
	{
		VCommandLineParser::PrintArgumentError(VString("two many arguments from the command line"));
		return 1;
	}
	if (positionals.size() == 1)
	{
		VCommandLineParser::PrintArgumentError(VString("not enough arguments from the command line (required <dest> <src>)\n"));
		return 1;
	}
	if (positionals.size() == 2)
	{
		bool outdatedMismatch = false;
		if (outdatedApp.IsEmpty())
			outdatedApp = positionals[0];
		else if (!outdatedApp.EqualToString(positionals[0], false))
		{
			VCommandLineParser::PrintArgumentError(VString("mismatched value for option --outdated-app\n"));
			outdatedMismatch = true;
		}
		if (upToDateApp.IsEmpty())
			upToDateApp = positionals[1];
		else if (!upToDateApp.EqualToString(positionals[1], false))
		{
			VCommandLineParser::PrintArgumentError(VString("mismatched value for option --uptodate-app\n"));
			return 1;
		}
		if (outdatedMismatch)
			return 1;
	}

	bool upToDateMissing = false;
	if (upToDateApp.IsEmpty())
	{
		VCommandLineParser::PrintArgumentError(VString("mismatched value for option --uptodate-app\n"));
		upToDateMissing = true;
	}
	if (outdatedApp.IsEmpty())
	{
		VCommandLineParser::PrintArgumentError(VString("mismatched value for option --outdated-app\n"));
		return 1;
	}
	if (upToDateMissing)
		return 1;

	fBundlePathsWithDots.clear();
	for (const VString* text : {&outdatedApp, &upToDateApp})
	{
		if (HasDotComponent(*text))
			fBundlePathsWithDots.push_back(*text);
	}
	fOutdatedAppPath.FromFullPath(outdatedApp, FilePathStyle_Posix);
	FixFolderPathSpec(fOutdatedAppPath);
	fUpToDateAppPath.FromFullPath(upToDateApp, FilePathStyle_Posix);
	FixFolderPathSpec(fUpToDateAppPath);
	fInstallPath = fOutdatedAppPath;
	FixFolderPathSpec(fInstallPath);
	fOutdatedAppText = outdatedApp;
	if (!restartParams.IsEmpty())
		fRestartParamsPath.FromFullPath(restartParams, FilePathStyle_Posix);
	fReportToCaller = !callerLog.IsEmpty();
	if (!logFolder.IsEmpty())
	{
		fLogFolderPath.FromFullPath(logFolder, FilePathStyle_Posix);
		FixFolderPathSpec(fLogFolderPath);
	}
	if (!clientInfo.IsEmpty())
		fClientInfoPath.FromFullPath(clientInfo, FilePathStyle_Posix);
	return 0;
}

void VUpdateEngine::_LogProgressToCaller(const char* inText, int inNumber)
{
	if (!fReportToCaller)
		return;
	// A caller that no longer reads (its pipe closed) changes nothing: the run goes on to its
	// end, and its log tells the outcome.
	const bool written = std::fprintf(stdout, "%s,%d\n", inText, inNumber) >= 0;
	if (std::fflush(stdout) != 0 || !written)
		LogInfo("The caller could not be told \"%s\" (%s)", inText, std::strerror(errno));
}

VError VUpdateEngine::_ApplyUpdate()
{
	StErrorContextInstaller context(true, true);

	if (!fBundlePathsWithDots.empty())
	{
		for (const VString& text : fBundlePathsWithDots)
		{
			StThrowError<VErrorBase> error(VE_UPDATER_DOT_IN_BUNDLE_PATH);
			error.SetParam("path", text);
		}
		return VE_UPDATER_DOT_IN_BUNDLE_PATH;
	}

	// Runs on one install place take turns: its folder stays locked from before the run looks at
	// the install place (a run that waited for another one finds what that one left) to the end of
	// the run. A run stopped between the two renames of a swap left the install place empty: a
	// whole bundle goes back there before anything else, by the exact names its record holds. A
	// folder that does not exist holds no bundle to update, and the check below says so; one made
	// meanwhile is locked then.
	updater_platform::FolderLock lock;
	bool unlocked = !fInstallPath.HasParent();
	const auto lockAndRecover = [&](bool* outAbsent) -> VError {
		if (const VError locked = LockInstallPlace(fInstallPath, lock, outAbsent); locked != VE_OK)
			return locked;
		if (outAbsent != nullptr && *outAbsent)
			return VE_OK;
		// The same command that started an update finishes it: the records are looked up under the
		// spelling that run found, and the bundle it puts back there is the one to update, not a
		// folder whose name differs only in letter case.
		fInstallPath = InstallPlaceUnderItsSpelling(fInstallPath, GivenName(fOutdatedAppText));
		fOutdatedAppPath = fInstallPath;
		// False only with an error pushed that says where the whole application may be.
		if (!updater_swap::RecoverInterruptedSwap(fInstallPath, fChangedPartInPlace))
			return VE_UPDATER_NOT_PUT_BACK;
		return VE_OK;
	};
	if (!unlocked)
	{
		if (const VError recovered = lockAndRecover(&unlocked); recovered != VE_OK)
			return recovered;
	}

	VRefPtr<VFolder> outdated(new VFolder(fOutdatedAppPath), true);
	VRefPtr<VFolder> upToDate(new VFolder(fUpToDateAppPath), true);
	VError missing = VE_OK;
	if (!outdated->Exists())
		missing = ThrowErrorWithPath(VE_UPDATER_OUTDATED_APP_NOT_FOUND, fOutdatedAppPath);
	if (!upToDate->Exists())
		missing = ThrowErrorWithPath(VE_UPDATER_UPTODATE_APP_NOT_FOUND, fUpToDateAppPath);
	if (missing != VE_OK)
		return missing;
	// The top of a volume (a mount point) has no folder to be copied beside in, and neither an
	// exchange nor a rename moves a mount point: it is refused before anything changes.
	if (!fInstallPath.HasParent())
	{
		StThrowError<VErrorBase> error(VE_UPDATER_INSTALL_IS_VOLUME);
		error.SetParam("path", fInstallPath.GetPath());
		error.SetParam("posixPath", PosixText(fInstallPath));
		return VE_UPDATER_INSTALL_IS_VOLUME;
	}

	if (unlocked)
	{
		if (const VError recovered = lockAndRecover(nullptr); recovered != VE_OK)
			return recovered;
	}

	// The up-to-date bundle is only read: it is copied beside the install place, and the copy is
	// customised, before the caller is told anything. A failure there leaves nothing behind.
	VRefPtr<VFolder> install(new VFolder(fInstallPath), true);
	// The failure of the install names the install place and says what it holds: the application
	// as it was, unless an error raised after it says otherwise.
	const auto throwInstallFailed = [&](bool inPutBack) {
		StThrowError<VErrorBase> error(VE_UPDATER_INSTALL_FAILED);
		error.SetParam("path", fInstallPath.GetPath());
		error.SetParam("outcome", VString(inPutBack ? "the application there is left as it was"
		                                            : "the application to update could not be put back there whole"));
		return VE_UPDATER_INSTALL_FAILED;
	};
	if (!_PrepareIncoming(*outdated, *upToDate, *install))
	{
		LogError("Up-to-date application install failed");
		return throwInstallFailed(true);
	}
	if (fClientInfoPath.IsValid() && fClientInfoPath.IsFile())
	{
		VFilePath contents(fIncomingPath);
		contents.ToSubFolder(VString("Contents"));
		VFilePath database(contents);
		database.ToSubFolder(VString("Database"));
		const StOwnerWritableFolder writableBundle(fIncomingPath), writableContents(contents), writableDatabase(database);
		if (const VError customised = _FinishClientCustomization(fIncomingPath); customised != VE_OK)
		{
			_DiscardIncoming();
			return customised;
		}
	}

	_LogProgressToCaller("waitquit", -1);
	if (fReportToCaller)
	{
		// The caller reads one line, then nothing more reaches it. The streams are pointed at
		// /dev/null rather than closed, so no later open can receive descriptors 0 to 2.
		updater_platform::DetachStandardStreams();
		fReportToCaller = false;
	}

	LogInfo("Waiting for external process to quit");
	if (!_WaitForPidToQuit())
	{
		LogError("External process wait failed");
		const VError failed = ThrowErrorWithPath(VE_UPDATER_WAIT_PID_FAILED, VFilePath());
		_DiscardIncoming();
		return failed;
	}

	LogInfo("Proceeding with up-to-date application install...");
	fLeftAtInstallPlace = nullptr;
	VFolder* backup = _SwapApplications(*outdated, *upToDate, *install);
	if (backup == nullptr)
	{
		LogError("Up-to-date application install failed");
		VError failed = throwInstallFailed(fLeftAtInstallPlace.Get() == nullptr ||
		                                   fLeftAtInstallPlace->GetError() == VE_UPDATER_MOUNT_IN_BUNDLE);
		// Newest, so that the failure alert says what the install place holds.
		if (fLeftAtInstallPlace.Get() != nullptr)
		{
			failed = fLeftAtInstallPlace->GetError();
			fLeftAtInstallPlace->Retain();
			_PushRetainedError(fLeftAtInstallPlace.Get(), VE_OK);
			fLeftAtInstallPlace = nullptr;
		}
		return failed;
	}

	LogInfo("Proceeding with up-to-date application restart...");
	if (!_LaunchApplication(fInstallPath))
	{
		LogError("Up-to-date application restart failed");
		ReleaseRefCountable(&backup);
		return VE_UPDATER_RESTART_FAILED;
	}

	if (!fRestartRefused)
		LogInfo("Up-to-date application restarted");
	// Until the backup is in the Trash, a record beside the install place names it: a run stopped
	// at the Trash step leaves it for the next run to send there, never beside the application for
	// good.
	VString backupName;
	backup->GetPath().GetName(backupName);
	updater_swap::SwapRecord trashRecord(fInstallPath);
	if (const int recorded = trashRecord.MakeForTrash(backupName); recorded != 0)
	{
		const VString reason = FromUTF8(std::strerror(recorded));
		LogInfo("The backup could not be recorded before it goes to the Trash (%S)", &reason);
	}
	// A backup that no Trash takes is deleted, but one that holds what the user changed, which is
	// kept; the run still fails, with an error that says where the up-to-date application is and
	// what became of the backup.
	VError disposed = MoveBackupToTrash(*backup);
	if (disposed != VE_OK && fChangedPartInPlace)
		updater_swap::KeepChangedPart(backup->GetPath(), fInstallPath);
	else if (disposed != VE_OK)
	{
		disposed = backup->DeleteForced() == VE_OK ? VE_UPDATER_BACKUP_DELETED : VE_UPDATER_BACKUP_LEFT;
		StThrowError<VErrorBase> error(disposed);
		error.SetParam("path", fInstallPath.GetPath());
		error.SetParam("backupPath", backup->GetPath().GetPath());
		error.SetParam("restarted", VString(fRestartRefused ? ", but could not be restarted" : " and was restarted"));
	}
	trashRecord.Remove();
	ReleaseRefCountable(&backup);
	return disposed;
}

bool VUpdateEngine::_WaitForPidToQuit()
{
	if (fPid < 0)
	{
		LogInfo("Skipping process wait (negative pid)");
		return true;
	}
	LogInfo("Waiting for process %d to quit", fPid);
	uint32 start = VSystem::GetCurrentTime();
	uint32 elapsed = 0;
	bool found = true;
	while (found && elapsed < kPidMaxWait)
	{
		std::vector<int32> ids;
		VSystem::GetProcessList(ids);
		if (!ids.empty())
			found = std::find(ids.begin(), ids.end(), fPid) != ids.end();
		VTask::Sleep(kPidPollInterval);
		elapsed = VSystem::GetCurrentTime() - start;
	}
	if (elapsed >= kPidMaxWait && found)
	{
		LogError("Process %d still exists after maximum wait time. Giving up.", fPid);
		StThrowError<VErrorBase> error(VE_UPDATER_WAIT_PID_FAILED);
		return false;
	}
	VTask::Sleep(kPidQuitPause);
	LogInfo("Process %d has quit. Proceeding.", fPid);
	return true;
}

bool VUpdateEngine::_ComputeTempFolderPath(const VFilePath& inPath, VFilePath& outPath, const VString* inSuffix)
{
	return updater_swap::ComputeTempFolderPath(inPath, outPath, inSuffix);
}

bool VUpdateEngine::_PrepareIncoming(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall)
{
	return updater_swap::PrepareIncoming(ioOutdated, ioUpToDate, ioInstall, fIncomingPath);
}

void VUpdateEngine::_DiscardIncoming()
{
	updater_swap::DiscardIncoming(fIncomingPath);
	fIncomingPath = VFilePath();
}

VFolder* VUpdateEngine::_SwapApplications(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall)
{
	if (fIncomingPath.IsEmpty() && !_PrepareIncoming(ioOutdated, ioUpToDate, ioInstall))
		return nullptr;
	const VFilePath incomingPath = fIncomingPath;
	fIncomingPath = VFilePath();
	return updater_swap::SwapApplications(ioOutdated, ioUpToDate, ioInstall, incomingPath, fLeftAtInstallPlace);
}

VString VUpdateEngine::_BuildRestartCommandLine(const VFilePath& inBundle) const
{
	VString commandLine("open -a ");
	commandLine += QuotedPosixPath(inBundle);
	if (fRestartParamsPath.IsEmpty())
	{
		if (fRestartHeadless)
			commandLine += VString(" --args --headless");
	}
	else
	{
		commandLine += VString(" --args ");
		commandLine += QuotedPosixPath(fRestartParamsPath);
		if (fRestartHeadless)
			commandLine += VString(" --headless");
	}
	return commandLine;
}

bool VUpdateEngine::_LaunchApplication(const VFilePath& inBundle) const
{
	VString commandLine = _BuildRestartCommandLine(inBundle);
	LogInfo("Restarting installed application (%S)...", &commandLine);

	// The `open` that runs is the one beside the updater, named by its full path, never one
	// found in the current folder or on PATH; the line logged above stays as written.
	VString executed = QuotedOpenProgram();
	// The rest of the line after the program name "open".
	executed.AppendUniChars(commandLine.GetCPointer() + 4, commandLine.GetLength() - 4);
	VProcessLauncher::Buffer output;
	VProcessLauncher::Buffer errors;
	int exitStatus = 0;
	uint32 error = VProcessLauncher::ExecuteCommandLine(executed, 0, nullptr, &output, &errors, nullptr, nullptr,
	                                                    &exitStatus, nullptr, nullptr, true, false);
	if (error != 0)
	{
		LogError("Failed to restart updated application (returned error %d - exit status %d)", int(error), 0);
		StThrowError<VErrorBase> thrown(VE_UPDATER_RESTART_FAILED);
		return false;
	}
	if (exitStatus != 0)
	{
		// Not a failure of the run: the update is installed. What `open` said tells why the
		// application did not start.
		const VString installed = PosixText(inBundle);
		std::string said(static_cast<const char*>(errors.GetDataPtr()) != nullptr ? static_cast<const char*>(errors.GetDataPtr()) : "",
		                 errors.GetDataPtr() != nullptr ? errors.GetDataSize() : 0);
		while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
			said.pop_back();
		for (char& c : said)
			if (c == '\n')
				c = ' ';
		const VString text = FromUTF8(said.empty() ? std::string("it said nothing") : said);
		LogError("The up-to-date application installed at %S could not be restarted: open returned %d (%S)", &installed,
		         exitStatus, &text);
		fRestartRefused = true;
		return true;
	}
	LogInfo("Updated application restarted, returned %d", exitStatus);
	return true;
}

bool VUpdateEngine::_OpenLogFile(const VString& inPosixPath)
{
	VString commandLine = QuotedOpenProgram();
	commandLine += VString(" ");
	commandLine += Quoted(inPosixPath);
	VProcessLauncher::Buffer output;
	VProcessLauncher::Buffer errors;
	int exitStatus = 0;
	uint32 error = VProcessLauncher::ExecuteCommandLine(commandLine, 0, nullptr, &output, &errors, nullptr, nullptr,
	                                                    &exitStatus, nullptr, nullptr, true, false);
	return error == 0 && exitStatus == 0;
}

VJSONObject* VUpdateEngine::_ReadJSON(VFile& inFile, VString* outReason)
{
	const auto refuse = [&](const char* inReason) -> VJSONObject* {
		if (outReason != nullptr)
			*outReason = VString(inReason);
		return nullptr;
	};
	// The client-information file is a few hundred bytes; a larger one is refused unread. It is
	// read only when it is a regular file, opened without blocking: a FIFO would otherwise hold
	// the updater up for ever before it tells its caller anything.
	constexpr int64 kMaxClientInfoSize = 4 * 1024 * 1024;
	VString posix;
	inFile.GetPath().GetPosixPath(posix);
	const std::string path = ToUTF8(posix);
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return refuse("it is not a file path");
	VFilePath folder;
	folder.FromFullPath(FromUTF8(path.substr(0, slash + 1)), FilePathStyle_Posix);
	VRefPtr<VContainedFile> file(new VContainedFile(folder, FromUTF8(path.substr(slash + 1)), true), true);
	file->SetMaxContentSize(kMaxClientInfoSize);
	// A leading byte-order mark is skipped.
	VJSONValue value;
	const VError parsed = VJSONImporter::ParseFile(file.Get(), value, 0);
	if (parsed >= kJSONErrMalformed && parsed <= kJSONErrUnexpectedEnd)
		return refuse("it is not JSON text");
	if (parsed != VE_OK)
		return refuse("it could not be read as a regular file of at most 4 MiB");
	if (value.IsUndefined())
		return refuse("it is not JSON text");
	VJSONObject* object = value.RetainObject();
	return object != nullptr ? object : refuse("it does not hold a JSON object");
}

VError VUpdateEngine::_FinishClientCustomization(const VFilePath& inBundle)
{
	StErrorContextInstaller context(true, true);
	VRefPtr<VFile> file(new VFile(fClientInfoPath), true);
	// The file is named, with the reason in words; nothing has changed yet.
	const auto throwBadInfo = [&](const VString& inReason) {
		StThrowError<VErrorBase> error(VE_UPDATER_BAD_CLIENT_INFO);
		error.SetParam("path", fClientInfoPath.GetPath());
		error.SetParam("reason", inReason);
		return VE_UPDATER_BAD_CLIENT_INFO;
	};
	VString reason;
	VJSONObject* info = _ReadJSON(*file, &reason);
	if (info == nullptr)
		return throwBadInfo(reason);
	VError result = VE_OK;
	VString platform;
	if (!info->GetPropertyAsString(VString(BABuildServerPlatform), platform))
		result = throwBadInfo(VString("it has no string \"ServerPlatform\""));
	else
	{
		result = _SetIPAdressOnClientPref(*info, inBundle);
		platform.ToLowerCase();
		if (platform.EqualToString(VString("win"), false))
		{
			if (const VError mac = _FinishMacClientCustomization(*info, inBundle); mac != VE_OK)
				result = mac;
		}
	}
	info->Release();
	return result;
}

VError VUpdateEngine::_SetIPAdressOnClientPref(const VJSONObject& inInfo, const VFilePath& inBundle)
{
	VString serverPath;
	if (!inInfo.GetPropertyAsString(VString(BABuildInfoIPAdress), serverPath))
		return VE_OK;
	VString port;
	if (inInfo.GetPropertyAsString(VString(BABuildInfoIPPort), port))
		serverPath.AppendPrintf(":%S", &port);
	VString databaseName;
	if (!inInfo.GetPropertyAsString(VString(BABuildInfoPublishName), databaseName))
		databaseName.Clear();

	// The folder and the file are reached from the bundle's folder without following a link: one
	// at "Contents", "Database" or the file itself would lead the write out of the bundle.
	if (const VError created = VContainedFile::CreateFolders(inBundle, VString("Contents/Database")); created != VE_OK)
		return created;

	VValueBag* bag = new VValueBag;
	StartupParametersBagKeys::is_remote.Set(bag, true);
	StartupParametersBagKeys::server_database_name.Set(bag, databaseName);
	StartupParametersBagKeys::server_path.Set(bag, serverPath);
	VRefPtr<VContainedFile> file(new VContainedFile(inBundle, VString("Contents/Database/EnginedServer.7Jlink")), true);
	const VError written = WriteBagToFileInXML(*bag, VString("database_shortcut"), file.Get(), false);
	bag->Release();
	return written;
}

VError VUpdateEngine::_FinishMacClientCustomization(const VJSONObject&, const VFilePath& inBundle)
{
	VFilePath contents(inBundle);
	contents.ToSubFolder(VString("Contents"));
	VFilePath plistPath(contents);
	plistPath.ToSubFile(VString("info.plist"));
	VString executable;
	const void* list = MacUtils::LoadInfoPlist(plistPath);
	MacUtils::GetKeyValueFromBundle(list, VString("CFBundleExecutable"), executable);
	MacUtils::CloseInfoPList(list);
	if (executable.IsEmpty())
		return VE_OK;
	// A name with a separator or a parent step could reach outside the bundle: refused.
	if (!IsPlainFileName(executable))
		return ThrowErrorWithPath(MakeKernelError(3), plistPath);
	VFilePath executablePath(contents);
	executablePath.ToSubFolder(VString("MacOS")).ToSubFile(executable);
	VRefPtr<VFile> file(new VFile(executablePath), true);
	if (file->Exists())
	{
		// Reached from the bundle's folder without following a link (one at "Contents", "MacOS" or
		// the executable is refused), and only on a regular file.
		VString relative("Contents/MacOS/");
		relative += executable;
		VRefPtr<VContainedFile> contained(new VContainedFile(inBundle, relative), true);
		return contained->SetPermissions(0755);
	}
	return VE_OK;
}
