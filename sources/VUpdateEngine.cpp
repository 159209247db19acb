#include "VUpdateEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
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
#include "VErrorContext.h"
#include "VFileError.h"
#include "VFileIterator.h"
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
constexpr int kRenameRetries = 4;
constexpr int kMaxBackupNumber = 9999;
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

// A step tried again like the backup rename: up to kRenameRetries more attempts, each after the
// retry delay; inOnFailedRetry (when given) runs after each retry that fails. No attempt follows
// one after which inHopeless (when given) answers true: a failure that no wait can mend.
VError WithRetries(const std::function<VError()>& inAttempt, const std::function<void()>& inOnFailedRetry = nullptr,
                   const std::function<bool()>& inHopeless = nullptr)
{
	VError result = inAttempt();
	for (int retry = 1; result != VE_OK && retry <= kRenameRetries && !(inHopeless && inHopeless()); ++retry)
	{
		VTask::Sleep(VUpdateEngine::sRenameRetryDelay);
		result = inAttempt();
		if (result != VE_OK && inOnFailedRetry)
			inOnFailedRetry();
	}
	return result;
}

VString PosixText(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	return posix;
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

// Whether a failed exchange is one the file system cannot make at all (an overlay whose lower
// layer holds a folder, NFS, FUSE file systems): retrying it cannot help.
bool IsUnsupportedExchange(VError inNative)
{
	for (int code : {EINVAL, EXDEV, ENOSYS, EOPNOTSUPP})
		if (inNative == MakePosixError(code))
			return true;
	return false;
}

// Swaps two folders in one step (both stay whole under the other's name), on one file system.
// outUnsupported tells whether the file system cannot make the exchange at all.
VError ExchangeFolders(const VFilePath& inA, const VFilePath& inB, bool& outUnsupported)
{
	char* a = XMacFile::AllocatePosixPathFromFilePath(inA);
	char* b = XMacFile::AllocatePosixPathFromFilePath(inB);
	const VError native = XMacFile::ExchangePaths(a, b);
	outUnsupported = IsUnsupportedExchange(native);
	const VError result = WrapFileError(native, inA, VE_FILE_CANNOT_EXCHANGE,
	                                    [&](VFileError& inError) { inError.SetParam("destination", inB.GetPath()); });
	XMacFile::FreePosixPath(a);
	XMacFile::FreePosixPath(b);
	return result;
}

// Renames a folder in place, never over an existing item; outNative receives the file system's
// answer (EXDEV: a folder of an overlay's lower layer; EEXIST: something holds the new name).
VError RenameFolder(const VFolder& inFolder, const VString& inNewName, VFolder** outRenamed, VError& outNative)
{
	outNative = inFolder.GetImpl().Rename(inNewName, outRenamed);
	return WrapFileError(outNative, inFolder.GetPath(), VE_FOLDER_CANNOT_RENAME,
	                     [&](VFileError& inError) { inError.SetParam("newname", inNewName); });
}

// Copies a folder whole as inName in inParent, which must hold nothing of that name: the copy's
// top folder is created exclusively (whatever appeared there meanwhile, a link included, fails
// the copy and is left alone: outTaken, when given, tells) and everything below it is made by
// descriptor. A copy that fails removes what it made.
VError CopyFolderAsNew(const VFolder& inSource, const VFolder& inParent, const VString& inName, bool* outTaken = nullptr)
{
	VFilePath target(inParent.GetPath());
	target.ToSubFolder(inName);
	const VError native = inSource.GetImpl().CopyToNonExistingFolder(inParent, inName);
	if (outTaken != nullptr)
		*outTaken = native == MakePosixError(EEXIST);
	return WrapFileError(native, inSource.GetPath(),
	                     VE_FILE_CANNOT_COPY,
	                     [&](VFileError& inError) { inError.SetParam("destination", target.GetPath()); });
}

constexpr size_t kMaxNameBytes = 255;
// The hidden names an install place may use: its own, then fresh ones while earlier ones hold
// what could not be removed.
constexpr int kHiddenNames = 100;

// The longest start of a UTF-8 text that fits in inMax bytes without cutting a character.
std::string UTF8Start(const std::string& inText, size_t inMax)
{
	if (inText.size() <= inMax)
		return inText;
	size_t end = inMax;
	while (end > 0 && (static_cast<unsigned char>(inText[end]) & 0xC0) == 0x80)
		--end;
	return inText.substr(0, end);
}

// The name of a hidden sibling of the install place: ".Name.app.updating", then
// ".Name.app.updating-1" and on for the fresh ones (inNumber > 0); with another suffix, the same
// names ending with it. A name that would not fit in 255 bytes keeps the start of the install
// place's name and ends with a hash of the whole name, its letter case ignored as the lookup
// ignores it, so later runs find the same name.
VString HiddenName(const VString& inInstallName, int inNumber, const char* inSuffix = ".updating")
{
	const std::string name = ToUTF8(inInstallName);
	std::string suffix(inSuffix);
	if (inNumber > 0)
	{
		suffix.push_back('-');
		suffix += std::to_string(inNumber);
	}
	std::string hidden(".");
	hidden += name;
	hidden += suffix;
	if (hidden.size() <= kMaxNameBytes)
		return FromUTF8(hidden);
	VString lowered(inInstallName);
	lowered.ToLowerCase();
	uint64 hash = 14695981039346656037ull; // FNV-1a
	for (const unsigned char c : ToUTF8(lowered))
	{
		hash ^= c;
		hash *= 1099511628211ull;
	}
	char hex[20];
	std::snprintf(hex, sizeof(hex), "~%016llx", static_cast<unsigned long long>(hash));
	std::string tail(hex);
	tail += suffix;
	std::string shortened(".");
	shortened += UTF8Start(name, kMaxNameBytes - 1 - tail.size());
	shortened += tail;
	return FromUTF8(shortened);
}

// Whether anything (a link not followed) is at inName in the folder.
bool SomethingAt(const VFilePath& inFolder, const VString& inName)
{
	// Named as a file: a folder path's final slash would make a file or link there look absent.
	VFilePath path(inFolder);
	path.ToSubFile(inName);
	char* posix = XMacFile::AllocatePosixPathFromFilePath(path);
	unsigned attributes = 0;
	const VError result = XMacFile::GetPathAttributes(posix, false, attributes);
	XMacFile::FreePosixPath(posix);
	return result != MakePosixError(ENOENT) && result != MakePosixError(ENOTDIR);
}

// What lies at inName in the folder, examined without following a link, for the log: "a symbolic
// link to '...'" (control characters of its text shown as '?'), "a folder owned by user N", "a
// file owned by user N", or "an item".
VString DescribeItemAt(const VFilePath& inFolder, const VString& inName)
{
	VFilePath path(inFolder);
	path.ToSubFile(inName);
	VRefPtr<VFile> file(new VFile(path), true);
	VRefPtr<VFolder> folder(new VFolder(VFilePath(inFolder).ToSubFolder(inName)), true);
	StErrorContextInstaller ignored(false, true);
	VString description;
	uint32 user = 0, group = 0;
	if (file->MAC_IsSymbolicLink())
	{
		VString target;
		file->GetImpl().ReadSymbolicLink(target);
		// The text is anyone's: a line break in it would forge lines of the log.
		for (int32 i = 1; i <= target.GetLength(); ++i)
			if (target.GetUniChar(i) < 0x20 || target.GetUniChar(i) == 0x7F)
				target.SetUniChar(i, '?');
		description.AppendPrintf("a symbolic link to '%S'", &target);
	}
	else if (folder->GetImpl().Exists(false) && folder->Mac_GetOwner(user, group) == VE_OK)
		description.AppendPrintf("a folder owned by user %u", unsigned(user));
	else if (file->GetImpl().Exists() && file->Mac_GetOwner(user, group) == VE_OK)
		description.AppendPrintf("a file owned by user %u", unsigned(user));
	else
		description = VString("an item");
	return description;
}

// Moves what lies at inName in the folder (a link itself, never its target) to the first hidden
// name with inSuffix that holds nothing, never over an existing item. outAside receives where it
// went. The file system's answer otherwise (EPERM: another user's item in a sticky folder).
VError MoveAside(const VFilePath& inFolder, const VString& inName, const char* inSuffix, VFilePath& outAside)
{
	// Named as files: a folder path's final slash would make a link there be followed.
	VFilePath from(inFolder);
	from.ToSubFile(inName);
	char* posix = XMacFile::AllocatePosixPathFromFilePath(from);
	VError native = MakePosixError(EEXIST);
	for (int n = 0; n < kHiddenNames && native == MakePosixError(EEXIST); ++n)
	{
		const VString name = HiddenName(inName, n, inSuffix);
		if (SomethingAt(inFolder, name))
			continue;
		outAside = inFolder;
		outAside.ToSubFile(name);
		native = XMacFile::RenamePath(posix, outAside);
	}
	XMacFile::FreePosixPath(posix);
	return native;
}

// Renames inFolder, a folder of the run's own beside the install place, to the install place's
// name. What took that name meanwhile (another user, in a shared folder) is moved aside under a
// hidden name of its own, never followed nor deleted, and the rename is tried again. When the
// name stays taken, outHolder describes what holds it. Failed attempts leave their errors only
// when the rename fails in the end.
VError TakeInstallPlace(const VFolder& inFolder, const VFilePath& inInstallPath, VFolder** outPlaced, VString& outHolder)
{
	VFilePath parent;
	inInstallPath.GetParent(parent);
	VString installName;
	inInstallPath.GetName(installName);
	outHolder.Clear();
	for (int moved = 0;; ++moved)
	{
		StErrorContextInstaller attempts(true, true);
		VError native = VE_OK;
		const VError renamed = WithRetries([&] { return RenameFolder(inFolder, installName, outPlaced, native); }, nullptr,
		                                   [&] { return native == MakePosixError(EEXIST); });
		if (renamed == VE_OK)
		{
			attempts.Flush();
			return VE_OK;
		}
		if (native != MakePosixError(EEXIST))
			return renamed;
		const VString holder = DescribeItemAt(parent, installName);
		VFilePath aside;
		const VError movedAside = moved < kRenameRetries ? MoveAside(parent, installName, ".aside", aside) : native;
		if (movedAside != VE_OK)
		{
			WrapFileError(movedAside, VFilePath(parent).ToSubFile(installName), VE_FILE_CANNOT_RENAME);
			outHolder = holder;
			return renamed;
		}
		attempts.Flush();
		const VString installPosix = PosixText(inInstallPath);
		const VString asidePosix = PosixText(aside);
		LogInfo("The install place %S was taken meanwhile by %S: moved aside to %S", &installPosix, &holder, &asidePosix);
	}
}

// The names in the install place's folder at which something lies that has one of the hidden
// names: each entry whose name is one of them whatever its letter case, then each of them spelled
// exactly (an item that the listing leaves out, such as a FIFO).
std::vector<VString> FindHiddenItems(const VFilePath& inParent, const std::vector<VString>& inNames)
{
	std::vector<VString> found;
	const auto add = [&](const VString& inName) {
		if (std::none_of(found.begin(), found.end(), [&](const VString& inKnown) { return inKnown.EqualToString(inName, true); }))
			found.push_back(inName);
	};
	const auto addWhenHidden = [&](const VFilePath& inPath) {
		VString name;
		inPath.GetName(name);
		if (std::any_of(inNames.begin(), inNames.end(),
		                [&](const VString& inHidden) { return XMacFile::EqualNamesIgnoringCase(name, inHidden); }))
			add(name);
	};
	VRefPtr<VFolder> parent(new VFolder(inParent), true);
	const FSIteratorOptions options = FSIteratorOptions_Invisibles;
	for (VFolderIterator it(parent.Get(), options | FSIteratorOptions_Folders); it.Current() != nullptr; ++it)
		addWhenHidden(it.Current()->GetPath());
	for (VFileIterator it(parent.Get(), options | FSIteratorOptions_Files); it.Current() != nullptr; ++it)
		addWhenHidden(it.Current()->GetPath());
	for (const VString& name : inNames)
		if (SomethingAt(inParent, name))
			add(name);
	return found;
}

// Removes the hidden sibling and everything in it; what cannot be removed stays hidden, and the
// next run on the install place removes it.
void DiscardIncoming(const VFolder& inIncoming)
{
	// Only a real folder: a link of that name is never followed.
	if (!inIncoming.GetImpl().Exists(false))
		return;
	if (inIncoming.DeleteForced() != VE_OK)
	{
		const VString posix = PosixText(inIncoming.GetPath());
		LogInfo("Incomplete install left at %S for the next update to remove", &posix);
	}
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
// for at most sInstallLockWait. False, with the errors recorded, when it is not had.
bool LockInstallPlace(const VFilePath& inInstall, updater_platform::FolderLock& ioLock)
{
	VFilePath parentPath;
	inInstall.GetParent(parentPath);
	const VString posix = PosixText(parentPath);
	const std::string folder = ToUTF8(posix);
	bool openFailed = false;
	int error = ioLock.TryLock(folder, openFailed);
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
		return true;
	if (error == EWOULDBLOCK)
	{
		LogError("Another update in %S did not end in time", &posix);
		ThrowErrorWithPath(VE_UPDATER_INSTALL_BUSY, parentPath);
		return false;
	}
	// The lock could not be taken at all: the message says which step failed and why (a folder
	// the user may write but not read cannot be opened for its lock).
	ThrowErrorWithPath(MakePosixError(error), parentPath);
	StThrowError<VErrorBase> failure(openFailed ? VE_UPDATER_INSTALL_NOT_OPENED : VE_UPDATER_INSTALL_NOT_LOCKED);
	failure.SetParam("path", parentPath.GetPath());
	failure.SetParam("reason", FromUTF8(std::strerror(error)));
	return false;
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

bool VUpdateEngine::_InitLog()
{
	if (!fLogFolderPath.IsValid() || fLogFolderPath.IsEmpty() || !fLogFolderPath.IsFolder())
		return false;
	VRefPtr<VFolder> folder(new VFolder(fLogFolderPath), true);
	if (!folder->Exists() && folder->CreateRecursive(false) != VE_OK)
		return false;
	VTime now;
	now.FromSystemTime();
	int16 year, month, day, hour, minute, second, millisecond;
	now.GetLocalTime(year, month, day, hour, minute, second, millisecond);
	VString name;
	name.Printf("%04d-%02d-%02d_%02d-%02d-%02d_log", int(year), int(month), int(day), int(hour), int(minute), int(second));
	fLogFileLogger = new VLog4jMsgFileLogger(*folder, name);
	fLogFileLogger->Start();
	if (fLogFileLogger->IsStarted())
		return true;
	StThrowError<VErrorBase> error(VE_UPDATER_LOG_NOT_STARTED);
	return false;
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
	_InitLog();
	if (context.GetLastError() != VE_OK)
		fSilent = false;

	VString date, time;
	VTime now;
	now.FromSystemTime();
	now.FormatByOS(date, time, false);
	LogInfo("Updater starting - %S - %S", &date, &time);

	if (context.GetLastError() == VE_OK)
		_ApplyUpdate();

	DumpErrorStack(context.GetContext(), true);

	VTime end;
	VTime::Now(end);
	end.FormatByOS(date, time, false);

	VString logFile;
	if (fLogFileLogger != nullptr)
	{
		VFilePath path;
		fLogFileLogger->GetLogFolderPath(path);
		VString name;
		fLogFileLogger->GetLogName(name);
		name += VString("_1.txt");
		path.ToSubFile(name);
		path.GetPosixPath(logFile);
	}

	if (context.GetLastError() != VE_OK)
	{
		LogInfo("Update failed - %S - %S", &date, &time);
		if (!fSilent)
		{
			VString message;
			const auto& errors = context.GetContext()->GetErrors();
			if (!errors.empty())
			{
				errors.back()->GetErrorDescription(message);
				if (message.IsEmpty())
					errors.back()->GetErrorString(message);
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
	else
	{
		LogInfo("Update successful - %S - %S", &date, &time);
	}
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

void VUpdateEngine::_ApplyUpdate()
{
	StErrorContextInstaller context(true, true);

	if (!fBundlePathsWithDots.empty())
	{
		for (const VString& text : fBundlePathsWithDots)
		{
			StThrowError<VErrorBase> error(VE_UPDATER_DOT_IN_BUNDLE_PATH);
			error.SetParam("path", text);
		}
		return;
	}

	VRefPtr<VFolder> outdated(new VFolder(fOutdatedAppPath), true);
	VRefPtr<VFolder> upToDate(new VFolder(fUpToDateAppPath), true);
	if (!outdated->Exists())
		ThrowErrorWithPath(VE_UPDATER_OUTDATED_APP_NOT_FOUND, fOutdatedAppPath);
	if (!upToDate->Exists())
		ThrowErrorWithPath(VE_UPDATER_UPTODATE_APP_NOT_FOUND, fUpToDateAppPath);
	if (context.GetLastError() != VE_OK)
		return;
	// The top of a volume (a mount point) has no folder to be copied beside in, and neither an
	// exchange nor a rename moves a mount point: it is refused before anything changes.
	if (!fInstallPath.HasParent())
	{
		StThrowError<VErrorBase> error(VE_UPDATER_INSTALL_IS_VOLUME);
		error.SetParam("path", fInstallPath.GetPath());
		error.SetParam("posixPath", PosixText(fInstallPath));
		return;
	}

	// Runs on one install place take turns: its folder stays locked from before the first change
	// (the copy of the up-to-date bundle beside the install place) to the end of the run.
	updater_platform::FolderLock lock;
	if (!LockInstallPlace(fInstallPath, lock))
		return;

	// The up-to-date bundle is only read: it is copied beside the install place, and the copy is
	// customised, before the caller is told anything. A failure there leaves nothing behind.
	VRefPtr<VFolder> install(new VFolder(fInstallPath), true);
	if (!_PrepareIncoming(*outdated, *upToDate, *install))
	{
		LogError("Up-to-date application install failed");
		StThrowError<VErrorBase> error(VE_UPDATER_INSTALL_FAILED);
		return;
	}
	if (fClientInfoPath.IsValid() && fClientInfoPath.IsFile())
	{
		VFilePath contents(fIncomingPath);
		contents.ToSubFolder(VString("Contents"));
		VFilePath database(contents);
		database.ToSubFolder(VString("Database"));
		const StOwnerWritableFolder writableBundle(fIncomingPath), writableContents(contents), writableDatabase(database);
		_FinishClientCustomization(fIncomingPath);
		if (context.GetLastError() != VE_OK)
		{
			_DiscardIncoming();
			return;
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
	_WaitForPidToQuit();
	if (context.GetLastError() != VE_OK)
	{
		LogError("External process wait failed");
		ThrowErrorWithPath(VE_UPDATER_WAIT_PID_FAILED, VFilePath());
		_DiscardIncoming();
		return;
	}

	LogInfo("Proceeding with up-to-date application install...");
	fLeftAtInstallPlace = nullptr;
	VFolder* backup = _SwapApplications(*outdated, *upToDate, *install);
	if (context.GetLastError() != VE_OK)
	{
		LogError("Up-to-date application install failed");
		ThrowPlainError(VE_UPDATER_INSTALL_FAILED);
		// Newest, so that the failure alert says what the install place holds.
		if (fLeftAtInstallPlace.Get() != nullptr)
		{
			fLeftAtInstallPlace->Retain();
			_PushRetainedError(fLeftAtInstallPlace.Get(), VE_OK);
			fLeftAtInstallPlace = nullptr;
		}
		ReleaseRefCountable(&backup);
		return;
	}

	LogInfo("Proceeding with up-to-date application restart...");
	_LaunchApplication(fInstallPath);
	if (context.GetLastError() != VE_OK)
	{
		LogError("Up-to-date application restart failed");
		ReleaseRefCountable(&backup);
		return;
	}

	LogInfo("Up-to-date application restarted");
	if (backup != nullptr)
	{
		VError trashed = backup->MoveToTrash();
		if (trashed != VE_OK || context.GetLastError() != VE_OK)
			backup->DeleteForced();
		ReleaseRefCountable(&backup);
	}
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
	VString name;
	inPath.GetFolderName(name, false);
	VString fullName;
	inPath.GetName(fullName);
	// The extension and its dot, kept after the number.
	const size_t extensionBytes = ToUTF8(fullName).size() - ToUTF8(name).size();
	outPath = inPath;
	for (int n = 1; n <= kMaxBackupNumber; ++n)
	{
		VString tail;
		if (inSuffix != nullptr && !inSuffix->IsEmpty())
			tail.AppendPrintf("_%S%04d", inSuffix, n);
		else
			tail.AppendPrintf("%04d", n);
		// A name that would not fit in 255 bytes keeps as much of its start as fits.
		const size_t room = kMaxNameBytes - std::min(kMaxNameBytes, extensionBytes + ToUTF8(tail).size());
		VString candidate = FromUTF8(UTF8Start(ToUTF8(name), room));
		candidate += tail;
		outPath = inPath;
		outPath.SetFolderName(candidate, false);
		VRefPtr<VFolder> folder(new VFolder(outPath), true);
		if (!folder->Exists())
			return true;
	}
	return false;
}

bool VUpdateEngine::_PrepareIncoming(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall)
{
	fIncomingPath = VFilePath();
	// Either bundle inside the other is refused: copying one into the place of the other would
	// destroy the source while it is read.
	const VFilePath outdatedPath = ioOutdated.GetPath();
	const VFilePath upToDatePath = ioUpToDate.GetPath();
	VFilePath parentPath;
	ioInstall.GetPath().GetParent(parentPath);
	char* parentPosix = XMacFile::AllocatePosixPathFromFilePath(parentPath);
	const bool holdsInstallPlace =
	    XMacFSObjectIterator::IsSameOrInsideRealPath(ioUpToDate.GetImpl().GetPosixPathCString(), parentPosix);
	XMacFile::FreePosixPath(parentPosix);
	if (ioOutdated.IsSameFolder(&ioUpToDate) || upToDatePath.IsChildOf(outdatedPath) || outdatedPath.IsChildOf(upToDatePath) ||
	    holdsInstallPlace)
	{
		ThrowErrorWithPath(VE_UPDATER_NESTED_BUNDLES, outdatedPath);
		return false;
	}

	VFolder* parent = ioInstall.RetainParentFolder();
	if (parent == nullptr || (!parent->Exists() && parent->CreateRecursive(false) != VE_OK))
	{
		ThrowErrorWithPath(VE_UPDATER_INSTALL_PARENT_FAILED, parentPath);
		ReleaseRefCountable(&parent);
		return false;
	}

	// The install place never holds a part of a bundle: the up-to-date one is copied beside it
	// under a hidden name first, then takes its place in one exchange. The hidden names are the
	// updater's own: what an earlier run that was killed left there, or anything else, goes
	// first, removed without being followed; no other run uses them, as runs take turns. An
	// up-to-date bundle kept under one of them is refused, before anything changes.
	VString installName;
	ioInstall.GetPath().GetName(installName);
	std::vector<VString> names;
	for (int n = 0; n < kHiddenNames; ++n)
		names.push_back(HiddenName(installName, n));
	std::vector<VFilePath> leftovers;
	for (const VString& name : FindHiddenItems(parentPath, names))
		leftovers.push_back(VFilePath(parentPath).ToSubFolder(name));
	for (const VFilePath& leftover : leftovers)
	{
		VRefPtr<VFolder> folder(new VFolder(leftover), true);
		if (folder->GetImpl().Exists(false) &&
		    XMacFSObjectIterator::IsSameOrInsideRealPath(folder->GetImpl().GetPosixPathCString(),
		                                                  ioUpToDate.GetImpl().GetPosixPathCString()))
		{
			ThrowErrorWithPath(VE_UPDATER_NESTED_BUNDLES, upToDatePath);
			ReleaseRefCountable(&parent);
			return false;
		}
	}
	for (const VFilePath& leftover : leftovers)
	{
		VString name;
		leftover.GetName(name);
		// Gone already when it was the same item as another spelling found.
		if (!SomethingAt(parentPath, name))
			continue;
		const VString posix = PosixText(leftover);
		LogInfo("Removing the incomplete install of an earlier update (%S)", &posix);
		StErrorContextInstaller ignored(false, true);
		VRefPtr<VFolder> folder(new VFolder(leftover), true);
		if (folder->DeleteForced() != VE_OK)
			LogInfo("Incomplete install left at %S for the next update to remove", &posix);
	}

	// The first hidden name that holds nothing now receives the copy. The copy creates it
	// exclusively: an item that appeared there meanwhile fails the copy and is left alone.
	VError copied = VE_OK;
	bool taken = false;
	VFilePath incomingPath;
	for (const VString& name : names)
	{
		if (SomethingAt(parentPath, name))
			continue;
		incomingPath = parentPath;
		incomingPath.ToSubFolder(name);
		copied = CopyFolderAsNew(ioUpToDate, *parent, name, &taken);
		break;
	}
	ReleaseRefCountable(&parent);
	if (incomingPath.IsEmpty() || copied != VE_OK)
	{
		StThrowError<VErrorBase> error(VE_UPDATER_COPY_FAILED);
		error.SetParam("from", upToDatePath.GetPath());
		error.SetParam("to", ioInstall.GetPath().GetPath());
		LogInfo("Rolling back up-to-date application install");
		// What took the name meanwhile is not the updater's copy: it stays.
		if (!incomingPath.IsEmpty() && !taken)
			DiscardIncoming(*VRefPtr<VFolder>(new VFolder(incomingPath), true));
		return false;
	}
	fIncomingPath = incomingPath;
	return true;
}

void VUpdateEngine::_DiscardIncoming()
{
	if (fIncomingPath.IsEmpty())
		return;
	DiscardIncoming(*VRefPtr<VFolder>(new VFolder(fIncomingPath), true));
	fIncomingPath = VFilePath();
}

VFolder* VUpdateEngine::_SwapApplications(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall)
{
	if (fIncomingPath.IsEmpty() && !_PrepareIncoming(ioOutdated, ioUpToDate, ioInstall))
		return nullptr;
	const VFilePath incomingPath = fIncomingPath;
	fIncomingPath = VFilePath();
	VRefPtr<VFolder> incoming(new VFolder(incomingPath), true);

	const VFilePath outdatedPath = ioOutdated.GetPath();
	const VString suffix("old");
	VFilePath backupPath;
	_ComputeTempFolderPath(outdatedPath, backupPath, &suffix);
	VString backupName;
	backupPath.GetName(backupName);

	// The out-of-date bundle leaves the install place by the exchange, then takes its backup
	// name. Each step is tried again when it fails; the errors of failed attempts survive only
	// when the last attempt fails too. A file system that cannot exchange is told at the first
	// attempt: the two renames replace the exchange.
	const auto failedRetry = [&] { ThrowErrorWithPaths(VE_UPDATER_BACKUP_RENAME_FAILED, outdatedPath, backupPath); };
	bool unsupported = false;
	{
		StErrorContextInstaller attempts(true, true);
		const VError exchanged = WithRetries([&] { return ExchangeFolders(ioInstall.GetPath(), incomingPath, unsupported); },
		                                     failedRetry, [&] { return unsupported; });
		if (exchanged != VE_OK && !unsupported)
		{
			// Nothing changed at the install place: the copy goes.
			DiscardIncoming(*incoming);
			return nullptr;
		}
		attempts.Flush();
	}
	if (unsupported)
		return _SwapByRenames(ioOutdated, ioUpToDate, ioInstall, *incoming, backupPath);

	VFolder* backup = nullptr;
	{
		StErrorContextInstaller attempts(true, true);
		VError native = VE_OK;
		if (WithRetries([&] { return RenameFolder(*incoming, backupName, &backup, native); }, failedRetry) == VE_OK)
			attempts.Flush();
	}
	if (backup != nullptr)
		return backup;

	// The out-of-date bundle goes back in place, the copy goes; an exchange that keeps failing
	// leaves the up-to-date bundle installed and the out-of-date one whole beside it.
	LogInfo("Rolling back up-to-date application install");
	bool ignored = false;
	if (WithRetries([&] { return ExchangeFolders(incomingPath, ioInstall.GetPath(), ignored); }) == VE_OK)
		DiscardIncoming(*incoming);
	else
	{
		const VString posix = PosixText(incomingPath);
		LogInfo("Out-of-date application left at %S", &posix);
	}
	return nullptr;
}

VFolder* VUpdateEngine::_SwapByRenames(VFolder& ioOutdated, VFolder& ioUpToDate, VFolder& ioInstall, VFolder& ioIncoming,
                                       const VFilePath& inBackupPath)
{
	const VFilePath outdatedPath = ioOutdated.GetPath();
	const VFilePath installPath = ioInstall.GetPath();
	VString installName, backupName;
	installPath.GetName(installName);
	inBackupPath.GetName(backupName);
	VFilePath parentPath;
	installPath.GetParent(parentPath);
	const VString parentPosix = PosixText(parentPath);
	const VString installPosix = PosixText(installPath);
	const VString backupPosix = PosixText(inBackupPath);
	LogInfo("Folders cannot be exchanged in %S: the application is replaced by two renames", &parentPosix);

	// The out-of-date bundle takes its backup name. Where the file system cannot rename it
	// (EXDEV: a folder of an overlay's lower layer), it is moved as mv does: copied whole to its
	// backup name, then deleted.
	const auto failedRetry = [&] { ThrowErrorWithPaths(VE_UPDATER_BACKUP_RENAME_FAILED, outdatedPath, inBackupPath); };
	VRefPtr<VFolder> install(new VFolder(installPath), true);
	VFolder* backup = nullptr;
	VError native = VE_OK;
	const auto crossDevice = [&] { return native == MakePosixError(EXDEV); };
	{
		StErrorContextInstaller attempts(true, true);
		const VError renamed = WithRetries([&] { return RenameFolder(*install, backupName, &backup, native); }, failedRetry,
		                                   crossDevice);
		if (renamed != VE_OK && !crossDevice())
		{
			DiscardIncoming(ioIncoming);
			return nullptr;
		}
		attempts.Flush();
	}
	// Whether the install place holds a part of the out-of-date bundle, which its delete left.
	bool partLeft = false;
	if (crossDevice())
	{
		LogInfo("Moving the out-of-date application to %S by a copy", &backupPosix);
		VRefPtr<VFolder> parent(install->RetainParentFolder(), true);
		if (parent == nullptr || CopyFolderAsNew(*install, *parent, backupName) != VE_OK)
		{
			ThrowErrorWithPaths(VE_UPDATER_BACKUP_RENAME_FAILED, outdatedPath, inBackupPath);
			DiscardIncoming(ioIncoming);
			return nullptr;
		}
		backup = new VFolder(inBackupPath);
		// From here until the copy takes its place, the install place holds no whole bundle. A
		// delete that fails (an overlay's upper layer out of room for the whiteouts) fails the
		// install, and the rollback below puts the whole bundle back.
		partLeft = install->DeleteForced() != VE_OK;
	}

	// The copy takes the install place, moving aside what took its name meanwhile.
	VFolder* installed = nullptr;
	VString holder;
	if (!partLeft)
	{
		if (sBetweenRenames != nullptr)
			sBetweenRenames();
		if (TakeInstallPlace(ioIncoming, installPath, &installed, holder) != VE_OK)
		{
			StThrowError<VErrorBase> error(VE_UPDATER_COPY_FAILED);
			error.SetParam("from", ioUpToDate.GetPath().GetPath());
			error.SetParam("to", installPath.GetPath());
		}
	}
	if (installed != nullptr)
	{
		installed->Release();
		return backup;
	}

	// The out-of-date bundle goes back in place, the copy goes (first: on an overlay out of room,
	// what it frees lets the rest of the delete run). What is left of the out-of-date bundle at the
	// install place is removed, or else moved aside under a hidden name that the next run removes;
	// what took the name is moved aside, never removed. A bundle that cannot go back stays whole
	// under its backup name, and the error that says where waits for the install's failure.
	LogInfo("Rolling back up-to-date application install");
	DiscardIncoming(ioIncoming);
	if (partLeft)
	{
		StErrorContextInstaller ignored(false, true);
		VFilePath aside;
		if (install->DeleteForced() == VE_OK)
			partLeft = false;
		else if (MoveAside(parentPath, installName, ".updating", aside) == VE_OK)
		{
			const VString asidePosix = PosixText(aside);
			LogInfo("Part of the out-of-date application left at %S for the next update to remove", &asidePosix);
			partLeft = false;
		}
	}
	VFolder* restored = nullptr;
	if (!partLeft && TakeInstallPlace(*backup, installPath, &restored, holder) == VE_OK)
	{
		ReleaseRefCountable(&restored);
		ReleaseRefCountable(&backup);
		return nullptr;
	}
	VError left = VE_UPDATER_NOT_PUT_BACK;
	if (partLeft)
	{
		LogError("The install place %S holds a part of the out-of-date application, which could not be removed: the whole "
		         "application is at %S",
		         &installPosix, &backupPosix);
		left = VE_UPDATER_PART_LEFT_IN_PLACE;
	}
	else if (!holder.IsEmpty())
	{
		LogError("The install place %S holds %S, which the update did not put there: the out-of-date application is at %S",
		         &installPosix, &holder, &backupPosix);
		left = VE_UPDATER_INSTALL_PLACE_TAKEN;
	}
	else
		LogError("The out-of-date application could not be put back at %S: it is at %S", &installPosix, &backupPosix);
	fLeftAtInstallPlace = VRefPtr<VErrorBase>(new VErrorBase(left), true);
	VValueBag* parameters = fLeftAtInstallPlace->GetBag();
	parameters->SetValue(StPackedDictionaryKey("path"), installPath.GetPath());
	parameters->SetValue(StPackedDictionaryKey("backupPath"), inBackupPath.GetPath());
	if (!holder.IsEmpty())
		parameters->SetValue(StPackedDictionaryKey("item"), holder);
	ReleaseRefCountable(&backup);
	return nullptr;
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

VJSONObject* VUpdateEngine::_ReadJSON(VFile& inFile)
{
	// The client-information file is a few hundred bytes; a larger one is refused unread. It is
	// read only when it is a regular file, opened without blocking: a FIFO would otherwise hold
	// the updater up for ever before it tells its caller anything.
	constexpr int64 kMaxClientInfoSize = 4 * 1024 * 1024;
	VString posix;
	inFile.GetPath().GetPosixPath(posix);
	const std::string path = ToUTF8(posix);
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return nullptr;
	VFilePath folder;
	folder.FromFullPath(FromUTF8(path.substr(0, slash + 1)), FilePathStyle_Posix);
	VRefPtr<VContainedFile> file(new VContainedFile(folder, FromUTF8(path.substr(slash + 1)), true), true);
	file->SetMaxContentSize(kMaxClientInfoSize);
	// A leading byte-order mark is skipped.
	VJSONValue value;
	if (VJSONImporter::ParseFile(file.Get(), value, 0) != VE_OK)
		return nullptr;
	return value.RetainObject();
}

bool VUpdateEngine::_FinishClientCustomization(const VFilePath& inBundle)
{
	StErrorContextInstaller context(true, true);
	VRefPtr<VFile> file(new VFile(fClientInfoPath), true);
	VJSONObject* info = _ReadJSON(*file);
	if (info == nullptr)
	{
		StThrowError<VErrorBase> error(VE_UPDATER_BAD_CLIENT_INFO);
	}
	else
	{
		VString platform;
		if (!info->GetPropertyAsString(VString(BABuildServerPlatform), platform))
		{
			StThrowError<VErrorBase> error(VE_UPDATER_BAD_CLIENT_INFO);
		}
		else
		{
			_SetIPAdressOnClientPref(*info, inBundle);
			platform.ToLowerCase();
			if (platform.EqualToString(VString("win"), false))
				_FinishMacClientCustomization(*info, inBundle);
		}
		info->Release();
	}
	return context.GetLastError() == VE_OK;
}

bool VUpdateEngine::_SetIPAdressOnClientPref(const VJSONObject& inInfo, const VFilePath& inBundle)
{
	VString serverPath;
	if (!inInfo.GetPropertyAsString(VString(BABuildInfoIPAdress), serverPath))
		return true;
	VString port;
	if (inInfo.GetPropertyAsString(VString(BABuildInfoIPPort), port))
		serverPath.AppendPrintf(":%S", &port);
	VString databaseName;
	if (!inInfo.GetPropertyAsString(VString(BABuildInfoPublishName), databaseName))
		databaseName.Clear();

	// The folder and the file are reached from the bundle's folder without following a link: one
	// at "Contents", "Database" or the file itself would lead the write out of the bundle.
	if (VContainedFile::CreateFolders(inBundle, VString("Contents/Database")) != VE_OK)
		return true;

	VValueBag* bag = new VValueBag;
	StartupParametersBagKeys::is_remote.Set(bag, true);
	StartupParametersBagKeys::server_database_name.Set(bag, databaseName);
	StartupParametersBagKeys::server_path.Set(bag, serverPath);
	VRefPtr<VContainedFile> file(new VContainedFile(inBundle, VString("Contents/Database/EnginedServer.7Jlink")), true);
	WriteBagToFileInXML(*bag, VString("database_shortcut"), file.Get(), false);
	bag->Release();
	return true;
}

bool VUpdateEngine::_FinishMacClientCustomization(const VJSONObject&, const VFilePath& inBundle)
{
	StErrorContextInstaller context(true, true);
	VFilePath contents(inBundle);
	contents.ToSubFolder(VString("Contents"));
	VFilePath plistPath(contents);
	plistPath.ToSubFile(VString("info.plist"));
	VString executable;
	const void* list = MacUtils::LoadInfoPlist(plistPath);
	MacUtils::GetKeyValueFromBundle(list, VString("CFBundleExecutable"), executable);
	MacUtils::CloseInfoPList(list);
	if (executable.IsEmpty())
		return true;
	// A name with a separator or a parent step could reach outside the bundle: refused.
	if (!IsPlainFileName(executable))
	{
		ThrowErrorWithPath(MakeKernelError(3), plistPath);
		return false;
	}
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
		contained->SetPermissions(0755);
	}
	return context.GetLastError() == VE_OK;
}
