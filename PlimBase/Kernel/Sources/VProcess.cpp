/*
 * Starts, runs and ends the process and answers questions about its bundle, folders, version and
 * current activity. Init does the start-up work once and remembers the result; Run calls it when
 * nobody has, insists on the running main task, and then goes through messaging, DoRun and DoQuit.
 * The destructor undoes the start-up through _DeInit. Folder lookups derive their paths from the
 * executable path taken at construction, and the version methods all parse the one product version
 * string. Activity tokens register themselves in a set guarded by a lock, which also guards the
 * time the last one left.
 */
#include "VProcess.h"

#include <cstdio>
#include <string>

#include "Alert.h"
#include "BundleInfo.h"
#include "ProcessSupport.h"
#include "QuitSignals.h"
#include "VDebugMgr.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VFileKind.h"
#include "VFileSystemNamespace.h"
#include "VFolder.h"
#include "VIntlMgr.h"
#include "VLogger.h"
#include "VProgressManager.h"
#include "VResourceFile.h"
#include "VTask.h"

namespace plim
{

// Null until _Init stores the process and again from the first step of _DeInit. The release stores
// let a thread that loads the pointer with acquire order see what was written before them.
std::atomic<VProcess*> VProcess::sInstance{nullptr};

namespace
{

bool IsBlank(UniChar inChar) { return inChar == ' ' || inChar == '\t'; }

// Removes spaces and tabs at both ends.
void TrimBlanks(VString& ioText)
{
	const UniChar* units = ioText.GetCPointer();
	int32 start = 0, end = ioText.GetLength();
	while (start < end && IsBlank(units[start]))
		++start;
	// A text of blanks alone has already brought start up to end, so this loop does nothing and
	// the result is empty. For "  12 " start is 2 and end is 4, which asks for 2 characters from
	// 1-based position 3.
	while (end > start && IsBlank(units[end - 1]))
		--end;
	VString trimmed;
	ioText.GetSubString(start + 1, end - start, trimmed);
	ioText = trimmed;
}

// The 1-based position of "build " in the text, found from position 1 without regard to ASCII
// case; 0 when missing.
int32 FindBuildMarker(const VString& inText)
{
	static const char kMarker[] = "build ";
	const int32 markerLength = 6;
	const UniChar* units = inText.GetCPointer();
	// The bound keeps all six compared characters inside the text, so a text shorter than the
	// marker gives 0. In "7.2 build 7.1234" the match is at index 4 and the result is 5.
	for (int32 at = 0; at + markerLength <= inText.GetLength(); ++at)
	{
		int32 i = 0;
		for (; i < markerLength; ++i)
		{
			UniChar c = units[at + i];
			if (c >= 'A' && c <= 'Z')
				c = UniChar(c - 'A' + 'a');
			if (c != UniChar(kMarker[i]))
				break;
		}
		if (i == markerLength)
			return at + 1;
	}
	return 0;
}

// The fall-back of a product system folder kind (0 when none), and whether the kind names a
// folder shared by every user of the machine.
ESystemFolderKind FallbackKind(ESystemFolderKind inKind)
{
	// ESystemFolderKind_ExecutableFolder serves as the "no fall-back" answer that callers test
	// for. The three per-user kinds returned here have no fall-back themselves, so a chain ends
	// after one step.
	switch (inKind)
	{
		case ESystemFolderKind_UserDocuments:
		case ESystemFolderKind_Temporary:
		case ESystemFolderKind_CommonAppSupport: return ESystemFolderKind_UserAppSupport;
		case ESystemFolderKind_CommonAppData: return ESystemFolderKind_UserAppData;
		case ESystemFolderKind_CommonCaches: return ESystemFolderKind_UserCaches;
		default: return ESystemFolderKind_ExecutableFolder;
	}
}

bool IsSharedKind(ESystemFolderKind inKind)
{
	return inKind == ESystemFolderKind_Temporary || inKind == ESystemFolderKind_CommonAppSupport ||
		   inKind == ESystemFolderKind_CommonAppData || inKind == ESystemFolderKind_CommonCaches;
}

std::string PosixPathOf(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	return posix.MAC_RetainCFStringCopy();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and shut-down

VProcess::VProcess()
	: fLastTokenTime(VSystem::GetCurrentTime()), fFileSystemNamespace(new VFileSystemNamespace(nullptr))
{
	// Facts missing from the bundle become empty strings. An empty name matters later:
	// RetainProductSystemFolder then gives null for the product kinds.
	const BundleInfo& bundle = BundleInfo::GetMain();
	_SetBundleFacts(FromUTF8(BundleInfo::GetExecutablePath()),
	                FromUTF8(bundle.GetString("CFBundleName").value_or(std::string())),
	                FromUTF8(bundle.GetString("CFBundleShortVersionString").value_or(std::string())));
}

// _DeInit runs whenever Init was called, even if start-up failed half-way, so its calls can reach
// managers that were not started.
VProcess::~VProcess()
{
	ReleaseRefCountable(&fResourceFile);
	ReleaseRefCountable(&fFileSystemNamespace);
	if (fLogger != nullptr)
	{
		// The error layer lets go of the logger before the reference is released, so no error is
		// sent to a logger that may be gone.
		VErrorProcessLink::SetLogger(nullptr);
		ReleaseRefCountable(&fLogger);
	}
	if (fInitCalled)
		_DeInit();
}

void VProcess::_SetBundleFacts(const VString& inExecutablePosixPath, const VString& inName, const VString& inVersion)
{
	if (inExecutablePosixPath.IsEmpty())
		fExecutablePath.Clear();
	else
		fExecutablePath.FromFullPath(inExecutablePosixPath, FilePathStyle_Posix);
	fProductName = inName;
	fProductVersion = inVersion;
	fProductFolderName = inName;
}

void VProcess::_DeInit()
{
	// Cleared before anything is torn down: a token destroyed from here on no longer finds its
	// process current and skips unregistering.
	sInstance.store(nullptr, std::memory_order_release);
	VErrorProcessLink::Detach();
	VDebugMgr::Get()->DeInit();
	VErrorBase::DeInit();
	// The tasks that ended since the last purge (the logger's reader among them) are still
	// listed: let them go before the manager goes.
	if (VTaskMgr::sInstanceInited)
		VTaskMgr::sInstance.PurgeDeadTasks();
	VTaskMgr::DeInit();
	VResourceFile::DeInit();
	VFileKindManager::DeInit();
	VFile::DeInit();
	VProgressManager::Deinit();
	// The international manager is created first in _Init and goes last here. The shared pointer
	// is cleared before the reference is released, and ICU is cleaned up after that because its
	// cleanup requires that no ICU object is still in use.
	VIntlMgr::SetProcessIntlManager(nullptr);
	ReleaseRefCountable(&fIntlMgr);
	VIntlMgr::ICU_Cleanup();
}

// ---------------------------------------------------------------------------------------------
// Start-up

bool VProcess::Init(unsigned int inFlags)
{
	if (!fInitCalled)
	{
		// Set before the work starts, so a nested call returns the stored result instead of
		// starting again. A failure is remembered as well; a second call does not retry.
		fInitCalled = true;
		fInitResult = _Init(inFlags);
	}
	return fInitResult;
}

bool VProcess::_Init(unsigned int inFlags)
{
	// The answer is kept until the process and the error layer are linked, so even a refused
	// system version leaves the process attached, and _DeInit undoes that.
	const bool versionOK = _Init_CheckSystemVersion();
	sInstance.store(this, std::memory_order_release);
	// From here on errors can be thrown: the error layer links to this process.
	VErrorProcessLink::Attach(nullptr, fLocalizer, GetLogSourceIdentifier());
	fFiberMode = (inFlags & EProcessInitFlags_FiberMode) != 0;
	if (!versionOK)
		return false;

	fIntlMgr = VIntlMgr::Create(0, 0, 1);
	if (fIntlMgr == nullptr)
		return false;
	VIntlMgr::SetProcessIntlManager(fIntlMgr);

	if (!VFile::Init() || !VFileKindManager::Init() || !VResourceFile::Init())
		return false;
	// Needs the file layer for its folder objects, but comes before the task manager. That is why
	// _ShowInitFailure can find no task manager and writes its texts to standard error too.
	if (!_CheckCaseInsensitiveInstallFolder())
		return false;
	if (!VTaskMgr::Init(this, fFiberMode))
		return false;
	if (!VErrorBase::Init() || !VDebugMgr::Get()->Init())
		return false;
	if (!VProgressManager::Init())
		return false;
	const bool result = _Init_FileSystems();
	if (result && (inFlags & EProcessInitFlags_Logger) != 0)
	{
		// Made only when all earlier steps succeeded, and started before the error layer gets it,
		// so that errors do not reach a logger that has not been started.
		fLogger = new VLogger;
		fLogger->Start();
		VErrorProcessLink::SetLogger(fLogger);
	}
	return result;
}

bool VProcess::DoCheckSystemVersion(SystemVersion inVersion)
{
	if (VSystem::IsSystemVersionOrAbove(inVersion))
		return true;
	_ShowSystemVersionFailure(inVersion);
	return false;
}

void VProcess::_ShowSystemVersionFailure(SystemVersion inVersion)
{
	// Only MAC_10_12 has a text of its own; any other version passed in gets the 10.7 message.
	_ShowInitFailure(inVersion == MAC_10_12 ? "This application needs at least OS X 10.12"
	                                        : "This application needs at least OS X 10.7");
}

void VProcess::_ShowInitFailure(const char* inMessage)
{
	static const char kTitle[] = "Initialization failed";
	// Without a display the alert itself writes to standard error; with one, the texts are
	// written there too when no task manager exists yet to keep a trace of the failure.
	if (!VTaskMgr::sInstanceInited && CanShowAlertDialogs())
	{
		std::fprintf(stderr, "%s\n%s\n", kTitle, inMessage);
		std::fflush(stderr);
	}
	VSystem::DisplayNotification(VString(kTitle), VString(inMessage), 0, nullptr);
}

// Looks up the Resources folder a second time with the case of its first letter flipped, as
// "resources". If only one of the two exists, the file system tells case apart and start-up is
// refused. Without a folder path or name there is nothing to compare and the check passes.
bool VProcess::_CheckCaseInsensitiveInstallFolder()
{
	VRefPtr<VFolder> resources(RetainFolder(kBundleFolder_Resources), true);
	if (resources.Get() == nullptr)
		return true;
	VFilePath path = resources->GetPath();
	VString name;
	path.GetName(name);
	if (name.IsEmpty())
		return true;
	UniChar* units = name.GetCPointerForWrite();
	if (units[0] >= 'a' && units[0] <= 'z')
		units[0] = UniChar(units[0] - 'a' + 'A');
	else if (units[0] >= 'A' && units[0] <= 'Z')
		units[0] = UniChar(units[0] - 'A' + 'a');
	VFilePath flipped(path);
	flipped.SetName(name);
	VRefPtr<VFolder> other(new VFolder(flipped), true);
	// Compares the two answers instead of requiring both, so a bundle without a Resources folder
	// passes as well.
	if (resources->Exists() != other->Exists())
	{
		_ShowInitFailure("Please install the application on a case insensitive file system.");
		return false;
	}
	return true;
}

// A folder that cannot be obtained is skipped and is no failure; a registration or load that
// returns an error is one, and stops the steps after it.
bool VProcess::_Init_FileSystems()
{
	VError error = 0;
	VRefPtr<VFolder> home(VFolder::RetainSystemFolder(ESystemFolderKind_UserDocuments, false), true);
	if (home.Get() != nullptr)
		error = fFileSystemNamespace->RegisterFileSystem(VString(".USER_HOME_DIRECTORY"), home.Get(), 0x10);
	VRefPtr<VFolder> resources(RetainFolder(kBundleFolder_Resources), true);
	if (error == 0 && resources.Get() != nullptr)
		error = fFileSystemNamespace->RegisterFileSystem(VString(".PRODUCT_RESOURCES"), resources.Get(), 0);
	if (error == 0 && resources.Get() != nullptr)
	{
		VRefPtr<VFile> definitions(new VFile(*resources, VString("fileSystems.json")), true);
		// The definition file is optional: without it start-up goes on with the folders registered
		// above.
		if (definitions->Exists())
			error = fFileSystemNamespace->LoadFromDefinitionFile(definitions.Get());
	}
	return error == 0;
}

// ---------------------------------------------------------------------------------------------
// Running

void VProcess::Run()
{
	VTask* main = VTaskMgr::sInstanceInited ? VTaskMgr::sInstance.GetMainTask() : nullptr;
	// After an earlier Init only the main task, while running, may go on. If that Init ended
	// before the task manager came up, main is null and the call returns here.
	if (fInitCalled && (main == nullptr || VTask::GetCurrent() != main || main->GetState() != TaskState_Running))
		return;
	if (!fInitCalled)
	{
		// Fiber mode is not among these flags, so a caller that wants it must call Init itself
		// before Run. The main task is fetched again because it can exist only after this call.
		Init(EProcessInitFlags_FileSystemNotifier | EProcessInitFlags_Logger);
		main = VTaskMgr::sInstanceInited ? VTaskMgr::sInstance.GetMainTask() : nullptr;
	}
	if (!fInitResult)
	{
		VString text("VApplication::DoInit failed");
		_ThrowError(MakeKernelError(4), &text);
		return;
	}
	// Repeats the first check for the case where Init ran just now, since the caller may not be on
	// the main task.
	if (main == nullptr || VTask::GetCurrent() != main || main->GetState() != TaskState_Running)
		return;
	VTask::FlushErrors();
	StartMessaging();
	DoRun();
	DoQuit();
	// The run is over: a quit signal has nothing left to end. Once this returns, a quit that
	// one began has ended and no other begins, so the object's destructors run alone.
	DisarmQuitSignalHandlers();
	main->Kill();
	StopMessaging();
}

// Returns without waiting for the end; the text passed in is not used. Setting the queue event
// wakes a main task that is waiting for messages, so that it can notice the kill.
void VProcess::QuitAsynchronously(const VString*)
{
	VTask* main = VTaskMgr::sInstanceInited ? VTaskMgr::sInstance.GetMainTask() : nullptr;
	if (main != nullptr)
	{
		main->Kill();
		main->SetMessageQueueEvent();
	}
}

// True as soon as a main task exists that is not dying, which can be before Run is called.
bool VProcess::IsRunning()
{
	VTask* main = VTaskMgr::sInstanceInited ? VTaskMgr::sInstance.GetMainTask() : nullptr;
	return main != nullptr && !main->IsDying();
}

int32 VProcess::GetSystemID() { return CurrentProcessID(); }

// Kept in the field for _Init, which hands it to the error layer on attaching, and also passed on
// at once, so the call works before and after Init.
void VProcess::SetLocalizer(ILocalizer* inLocalizer)
{
	fLocalizer = inLocalizer;
	VErrorProcessLink::SetLocalizer(inLocalizer);
}

VResourceFile* VProcess::RetainResourceFile() { return RetainRefCountable(fResourceFile); }

// ---------------------------------------------------------------------------------------------
// Folders and files

VFolder* VProcess::RetainFolder(unsigned int inKind) const
{
	// Paths are built from the executable's folder and its parent. For /opt/App/Contents/Linux/App
	// the bundle is /opt/App, the resources are /opt/App/Contents/Resources and the DTDs lie in
	// DTD below that. The folder returned need not exist, so callers test that themselves; the
	// caller owns the reference. An unknown kind or an unusable path gives null.
	if (!fExecutablePath.IsValid())
		return nullptr;
	VFilePath exec;
	if (!fExecutablePath.GetFolder(exec))
		return nullptr;
	VFilePath contents(exec);
	contents.ToParent();
	VFilePath path;
	switch (inKind)
	{
		case kBundleFolder_Executable: path = exec; break;
		case kBundleFolder_InfoPlist: path = contents; break;
		case kBundleFolder_Bundle: path = contents; path.ToParent(); break;
		case kBundleFolder_Resources: path = contents; path.ToSubFolder(VString("Resources")); break;
		case kBundleFolder_NativeComponents: path = contents; path.ToSubFolder(VString("Native Components")); break;
		case kBundleFolder_DTDs:
		case kBundleFolder_XSDs:
		case kBundleFolder_XSLs:
		case kBundleFolder_JSONSchemas:
		{
			path = contents;
			path.ToSubFolder(VString("Resources"));
			const char* sub = inKind == kBundleFolder_DTDs   ? "DTD"
			                  : inKind == kBundleFolder_XSDs ? "XSD"
			                  : inKind == kBundleFolder_XSLs ? "XSL"
			                                                 : "JSONSchemas";
			path.ToSubFolder(VString(sub));
			break;
		}
		default: return nullptr;
	}
	if (!path.IsValid())
		return nullptr;
	return new VFolder(path);
}

VFile* VProcess::RetainFile(unsigned int inKind, const VString& inName, unsigned int inFallbackKind) const
{
	// Tries the wanted kind, then the fall-back; a kind of 0 is skipped. Only a file that exists
	// is returned, with a reference for the caller, and a candidate that does not exist is
	// released before the next try.
	for (unsigned int kind : {inKind, inFallbackKind})
	{
		if (kind == 0)
			continue;
		VRefPtr<VFolder> folder(RetainFolder(kind), true);
		if (folder.Get() == nullptr || (kind == inFallbackKind && !folder->Exists()))
			continue;
		VFile* file = new VFile(*folder, inName);
		if (file->Exists())
			return file;
		file->Release();
	}
	return nullptr;
}

VFile* VProcess::RetainExecutableFile() const
{
	return fExecutablePath.IsValid() ? new VFile(fExecutablePath) : nullptr;
}

VFilePath VProcess::GetExecutableFolderPath() const
{
	VFilePath folder;
	fExecutablePath.GetFolder(folder);
	return folder;
}

// A product folder on Linux: created for this user only (mode 0700), never made writable by
// everybody; in a folder shared by every user, a symbolic link (which another local user could
// plant) is neither followed nor used, and the per-user fall-back is taken instead.
VFolder* VProcess::RetainProductSystemFolder(ESystemFolderKind inKind, bool inCreate) const
{
	const bool productKind = inKind == ESystemFolderKind_UserDocuments || inKind == ESystemFolderKind_Temporary ||
							 inKind == ESystemFolderKind_CommonAppSupport || inKind == ESystemFolderKind_UserAppSupport ||
							 inKind == ESystemFolderKind_CommonAppData || inKind == ESystemFolderKind_UserAppData ||
							 inKind == ESystemFolderKind_CommonCaches || inKind == ESystemFolderKind_UserCaches;
	if (!productKind)
		return VFolder::RetainSystemFolder(inKind, inCreate);
	const ESystemFolderKind fallback = FallbackKind(inKind);
	const bool shared = IsSharedKind(inKind);
	VRefPtr<VFolder> system(VFolder::RetainSystemFolder(inKind, inCreate), true);
	// Without a product name there is no subfolder to add, and the candidate would be the system
	// folder itself.
	if (system.Get() == nullptr || fProductFolderName.IsEmpty())
		return nullptr;

	VFilePath candidate(system->GetPath());
	candidate.ToSubFolder(fProductFolderName);
	const std::string posix = PosixPathOf(candidate);
	const EProductFolderState state = GetProductFolderState(posix, shared);
	if (state == eProductFolderUsable)
		return new VFolder(candidate);
	// Only a per-user folder that is missing is looked up as an alias; in shared folders links are
	// not followed.
	if (!shared && state == eProductFolderMissing)
	{
		// A per-user folder may hold a link (an alias) to the product's folder.
		VRefPtr<VFile> alias(new VFile(system->GetPath(), fProductFolderName, FilePathStyle_Native), true);
		VFilePath target;
		if (alias->Exists() && alias->IsAliasFile() && alias->ResolveAlias(target) == 0 && target.IsFolder())
		{
			VRefPtr<VFolder> resolved(new VFolder(target), true);
			// The extra reference is the caller's, because resolved drops its own on leaving the
			// block.
			if (resolved->Exists())
				return RetainRefCountable(resolved.Get());
		}
	}
	// A plain lookup ends here without trying the fall-back kind, which is used only when
	// creating.
	if (!inCreate)
		return nullptr;
	// A state that is neither usable nor missing skips creation, as the name is already taken, and
	// goes on to the fall-back.
	if (state == eProductFolderMissing)
	{
		if (fallback != ESystemFolderKind_ExecutableFolder)
		{
			// Errors are silenced here because the fall-back may still succeed. Kinds without one
			// throw the error below instead.
			StErrorContextInstaller silent(false, true);
			if (CreatePrivateProductFolder(posix, shared) == 0)
				return new VFolder(candidate);
		}
		else
		{
			const int error = CreatePrivateProductFolder(posix, shared);
			if (error == 0)
				return new VFolder(candidate);
			VString text;
			candidate.GetPosixPath(text);
			// The signature fills the upper 32 bits and the error number the lower ones. The cast
			// to uint32 keeps a negative number from spreading its sign over the signature.
			_ThrowError((VError(kPosixErrorSignature) << 32) | VError(uint32(error)), &text);
			return nullptr;
		}
	}
	// Goes one level deep at most, for example from CommonCaches to UserCaches, which has no
	// fall-back.
	if (fallback != ESystemFolderKind_ExecutableFolder)
		return RetainProductSystemFolder(fallback, true);
	return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Product version texts

void VProcess::GetShortProductVersion(VString& outVersion) const
{
	// For "7.2 build 7.1234" the marker is at 5, so the first 4 characters, "7.2 ", are taken and
	// trimmed to "7.2". Without a marker the whole text is used.
	const int32 at = FindBuildMarker(fProductVersion);
	if (at > 0)
		fProductVersion.GetSubString(1, at - 1, outVersion);
	else
		outVersion = fProductVersion;
	TrimBlanks(outVersion);
}

void VProcess::GetMainProductVersion(VString& outVersion) const
{
	GetShortProductVersion(outVersion);
	const int32 dot = outVersion.FindUniChar('.');
	// Positions are 1-based: in "7.2" the dot is at 2 and one character, "7", is kept. A version
	// without a dot stays whole.
	if (dot > 0)
		outVersion.Truncate(dot - 1);
}

void VProcess::GetBuildNumber(VString& outNumber) const
{
	outNumber.Clear();
	const int32 at = FindBuildMarker(fProductVersion);
	if (at > 0)
	{
		// Skips the six characters of the marker. With the marker at 5 in the 16 characters of
		// "7.2 build 7.1234", this takes 16 - 10 = 6 characters from position 11, "7.1234".
		fProductVersion.GetSubString(at + 6, fProductVersion.GetLength() - (at + 5), outNumber);
		TrimBlanks(outNumber);
	}
}

int32 VProcess::GetChangeListNumber() const
{
	VString build;
	GetBuildNumber(build);
	// Searches backwards from the end for the last dot, so "7.1234" gives 1234. A build text that
	// is missing or has no dot gives 0.
	const int32 dot = build.FindUniChar('.', build.GetLength(), true);
	if (dot <= 0)
		return 0;
	VString tail;
	build.GetSubString(dot + 1, build.GetLength() - dot, tail);
	return tail.GetLong();
}

// ---------------------------------------------------------------------------------------------
// Activity tokens

void VProcess::RegisterActivityToken(VActivityToken* inToken)
{
	fTokenLock.Lock();
	// The set holds plain pointers and owns nothing; a token takes itself out in its destructor.
	fTokens.insert(inToken);
	fTokenLock.Unlock();
}

void VProcess::UnregisterActivityToken(VActivityToken* inToken)
{
	fTokenLock.Lock();
	// The time is noted only when the last registered token leaves; erasing an unknown token
	// changes nothing.
	if (fTokens.erase(inToken) != 0 && fTokens.empty())
		fLastTokenTime = VSystem::GetCurrentTime();
	fTokenLock.Unlock();
}

bool VProcess::HasSomeActivityTokens(unsigned int inMs) const
{
	fTokenLock.Lock();
	// Activity lingers for inMs after the last token left: if that was 300 ms ago, 500 gives true
	// and 200 gives false. The time is also set at construction, so a new process counts as active
	// for its first inMs without any token.
	const bool result = !fTokens.empty() || VSystem::GetCurrentTime() - fLastTokenTime < inMs;
	fTokenLock.Unlock();
	return result;
}

// The process is looked up once. A token made while there is none stays unregistered for its whole
// life, even if a process starts later.
VActivityToken::VActivityToken(const VString& inName) : fName(inName), fProcess(VProcess::Get())
{
	if (fProcess != nullptr)
		fProcess->RegisterActivityToken(this);
}

VActivityToken::~VActivityToken()
{
	// A process that is shutting down (or gone) no longer keeps its tokens.
	if (fProcess != nullptr && VProcess::Get() == fProcess)
		fProcess->UnregisterActivityToken(this);
}

} // namespace plim
