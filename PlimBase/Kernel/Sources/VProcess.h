#pragma once
// The process object: the base class of the application object. Exactly one exists per program;
// `Init` starts the kernel services in a fixed order, `Run` runs the application on the main
// task, and the destructor tears the services down again. It answers process-wide questions
// (bundle folders, product name and version, whether the process still runs) and keeps the
// process-wide international manager, the application's localizer, the optional process logger
// and the activity tokens that tell whether some work is going on.

#include <atomic>
#include <set>

#include "VCriticalSection.h"
#include "VFilePath.h"
#include "VMessage.h"
#include "VObject.h"
#include "VString.h"
#include "VSystem.h"
#include "XMacFolder.h"

namespace plim
{

class VActivityToken;
class VFile;
class VFileSystemNamespace;
class VFolder;
class VIntlMgr;
class VLogger;
class VResourceFile;
class ILocalizer;

// Bundle folder kinds of RetainFolder.
constexpr uint32 kBundleFolder_Executable = FourCC("EXEC");
constexpr uint32 kBundleFolder_InfoPlist = FourCC("PLST");
constexpr uint32 kBundleFolder_Bundle = FourCC("BNDL");
constexpr uint32 kBundleFolder_Resources = FourCC("RSRC");
constexpr uint32 kBundleFolder_NativeComponents = FourCC("NCMP");
constexpr uint32 kBundleFolder_DTDs = FourCC("DTDs");
constexpr uint32 kBundleFolder_XSDs = FourCC("XSDs");
constexpr uint32 kBundleFolder_XSLs = FourCC("XSLs");
constexpr uint32 kBundleFolder_JSONSchemas = FourCC("JSNs");

class VProcess : public VObject, public virtual IMessageable
{
public:
	// The flags of Init. The file-system change notifier is made by the process shell
	// (VProcessIPC); a plain process ignores that bit.
	enum EProcessInitFlags : unsigned int
	{
		EProcessInitFlags_FiberMode = 0x2,
		EProcessInitFlags_Logger = 0x10,
		EProcessInitFlags_FileSystemNotifier = 0x40
	};

	VProcess();
	~VProcess() override;

	static VProcess* Get() { return sInstance.load(std::memory_order_acquire); }

	// Runs the start-up once; later calls give the first result.
	virtual bool Init(unsigned int inFlags);
	virtual void QuitAsynchronously(const VString* inReason = nullptr);
	virtual VResourceFile* RetainResourceFile();
	virtual VFolder* RetainFolder(unsigned int inKind) const;
	virtual VString GetLogSourceIdentifier() const { return fProductName; }
	virtual void DoRun() {}
	virtual void DoQuit() {}
	virtual bool DoCheckSystemVersion(SystemVersion inVersion);

	// DoRun, then DoQuit; from then on quit signals no longer reach the object, so its
	// destruction never meets a quit that a signal asks for.
	void Run();

	static bool IsRunning();
	static int32 GetSystemID();

	VLogger* GetLogger() const { return fLogger; }
	// The process's named file systems (the process holds the one reference).
	VFileSystemNamespace* GetFileSystemNamespace() const { return fFileSystemNamespace; }
	VIntlMgr* GetIntlManager() const { return fIntlMgr; }
	ILocalizer* GetLocalizer() const { return fLocalizer; }
	void SetLocalizer(ILocalizer* inLocalizer);
	bool IsFiberMode() const { return fFiberMode; }
	bool IsInitCalled() const { return fInitCalled; }

	// The file of that name in the folder of the first kind, else (with a fall-back kind) in the
	// fall-back folder; null when neither holds it.
	VFile* RetainFile(unsigned int inKind, const VString& inName, unsigned int inFallbackKind) const;
	// The product's folder (named by the product folder name) in a system folder, with the
	// fall-backs from shared to per-user folders; see the source for the rules kept on Linux.
	VFolder* RetainProductSystemFolder(ESystemFolderKind inKind, bool inCreate) const;

	VFilePath GetExecutableFilePath() const { return fExecutablePath; }
	VFile* RetainExecutableFile() const;
	VFilePath GetExecutableFolderPath() const;

	// Product facts.
	const VString& GetProductName() const { return fProductName; }
	const VString& GetProductVersion() const { return fProductVersion; }
	const VString& GetProductFolderName() const { return fProductFolderName; }
	void GetShortProductVersion(VString& outVersion) const;
	void GetMainProductVersion(VString& outVersion) const;
	void GetBuildNumber(VString& outNumber) const;
	int32 GetChangeListNumber() const;

	// Activity tokens.
	void RegisterActivityToken(VActivityToken* inToken);
	void UnregisterActivityToken(VActivityToken* inToken);
	bool HasSomeActivityTokens(unsigned int inMs) const;

protected:
	// The facts the constructor reads from the main bundle: the executable's POSIX path, the
	// product name and version. A derived process (and a test) may set others before Init.
	void _SetBundleFacts(const VString& inExecutablePosixPath, const VString& inName, const VString& inVersion);

	// The alert of a system older than the version asked for.
	static void _ShowSystemVersionFailure(SystemVersion inVersion);
	bool _CheckCaseInsensitiveInstallFolder();
	bool _Init_CheckSystemVersion() { return DoCheckSystemVersion(MAC_10_12); }
	bool _Init_FileSystems();
	bool _Init(unsigned int inFlags);
	void _DeInit();

private:
	// Shows the start-up failure alert; before the task manager exists its texts also go to
	// standard error, since no error trace can be left.
	static void _ShowInitFailure(const char* inMessage);

	// Read by any thread (the signal watcher among them) while the main thread sets and clears it.
	static std::atomic<VProcess*> sInstance;

	mutable VCriticalSection fTokenLock;
	std::set<VActivityToken*> fTokens;
	uint32 fLastTokenTime;
	VResourceFile* fResourceFile = nullptr;
	bool fInitCalled = false;
	bool fInitResult = false;
	bool fFiberMode = false;
	VIntlMgr* fIntlMgr = nullptr;
	ILocalizer* fLocalizer = nullptr;
	VFileSystemNamespace* fFileSystemNamespace = nullptr;
	VString fProductName;
	VString fProductVersion;
	VString fProductFolderName;
	VLogger* fLogger = nullptr;
	VFilePath fExecutablePath;
};

// A named token registered with the process while it lives; every running task holds one.
class VActivityToken : public VObject, public IRefCountable
{
public:
	explicit VActivityToken(const VString& inName);
	const VString& GetName() const { return fName; }

protected:
	~VActivityToken() override;

private:
	VString fName;
	// The process it registered with (null when none existed then).
	VProcess* fProcess;
};

} // namespace plim
