#pragma once
// Error objects and the ways to raise them. A failing operation creates a `VErrorBase` with a
// 64-bit code and a bag of named parameters, pushes it on the current task's error context and
// returns false or the code. Texts are never stored: they come on demand from the localizer
// registered for the code's component, from the system's text of a native code, from the
// parameter "error_description", from the toolbox's own English texts of its codes, or from the
// code itself.

#include <map>
#include <utility>

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"
#include "VValueBag.h"

namespace plim
{

class VJSONObject;
class ILogger;

// Component signatures of native codes.
constexpr uint32 kPosixErrorSignature = FourCC("POSX");
constexpr uint32 kMachErrorSignature = FourCC("MACH");
constexpr uint32 kCarbonErrorSignature = FourCC("CARB");
constexpr uint32 kCocoaErrorSignature = FourCC("COCO");

// The dialect of a localizer.
using DialectCode = uint32;

// A source of localised texts, registered per error component. It has no destructor slot:
// whoever registers one unregisters it before destroying it.
class ILocalizer
{
public:
	virtual DialectCode GetLocalizationLanguage() = 0;
	virtual bool LocalizeErrorMessage(VError inError, VString& outMessage) = 0;
	virtual bool LocalizeStringWithKey(const VString& inKey, VString& outText) = 0;
	virtual bool LocalizeStringWithDotStringsKey(const VString& inKey, VString& outText) = 0;
	virtual VValueBag* RetainGroupBag(const VString& inGroupName) = 0;

protected:
	~ILocalizer() = default;
};

// The keys of an error's bag form.
namespace ErrorBagKeys
{
extern const StBagKeyNoDefault<unsigned long long, VLong8> error_code;
extern const StBagKeyNoDefault<int, VLong> task_id;
extern const StBagKeyNoDefault<VString, VString> task_name;
extern const StPackedDictionaryKey parameters;
extern const StPackedDictionaryKey error;
extern const StPackedDictionaryKey error_stack;
} // namespace ErrorBagKeys

// What the error layer needs of the process object. The process object publishes itself here
// during its start-up (before the task manager exists) and withdraws at the start of its
// shut-down; while no process is attached, thrown errors are dropped and nothing is logged.
class VErrorProcessLink
{
public:
	static void Attach(ILogger* inLogger, ILocalizer* inLocalizer, const VString& inLogSourceIdentifier);
	static void Detach();
	static bool IsAttached();

	// The process logger (null when the process has none) and the process's localizer (the one
	// `LocalizeString` asks; null until the application sets one).
	static ILogger* GetLogger();
	static void SetLogger(ILogger* inLogger);
	static ILocalizer* GetLocalizer();
	static void SetLocalizer(ILocalizer* inLocalizer);

	// The text that names this process in log records.
	static VString GetLogSourceIdentifier();
	static void SetLogSourceIdentifier(const VString& inIdentifier);
};

class VErrorBase : public VObject, public IRefCountable
{
public:
	VErrorBase();
	// Records the current task's id and name when there is a current task.
	explicit VErrorBase(VError inError);
	VErrorBase(const VErrorBase& inOther);
	VErrorBase& operator=(const VErrorBase&) = delete;
	~VErrorBase() override;

	// The dump text as UTF-16 while a process exists, else a short UTF-8 line.
	CharSet DebugDump(char* outBuffer, int& ioSize) const override;

	// "Error code: %d (%.4s)".
	virtual void GetErrorString(VString& outText) const;
	// The message: the template of the localizer registered for the component, the system's
	// text of a native code, "error_description", the toolbox's own text of a 'plim' code
	// followed by the subject ("Cannot open the file or folder: \"/tmp/a.txt\"."), then the error
	// string. A registered localizer thus overrides the toolbox's texts where it has a text.
	virtual void GetErrorDescription(VString& outText) const;
	// The parameter "action_description" with its placeholders filled.
	virtual void GetActionDescription(VString& outText) const;
	// "plimbase" for kernel errors, else "component: 'abcd'".
	virtual void GetLocation(VString& outText) const;
	virtual void GetTaskName(VString& outName, int32* outTaskID = nullptr) const;
	// Error string, description, the system's reason when the error has a native cause
	// ("Reason: No such file or directory (Error code: 2 (POSX))"), location and task, one per
	// line.
	virtual void DumpToString(VString& outText) const;
	// What the error is about, for the texts people read: a file's POSIX path, a program. Empty
	// by default.
	virtual void GetSubject(VString& outText) const;

	VError GetError() const { return fError; }
	VValueBag* GetBag() const { return fBag; }
	// The system's error pushed just before this one as its cause (by `_PushRetainedError`, so by
	// `StThrowError` with a native code); 0 when there is none. It travels with the object, not
	// with its bag form.
	VError GetNativeCause() const { return fNativeCause; }
	void SetNativeCause(VError inNativeError) { fNativeCause = inNativeError; }

	// Stack crawls are not recorded with errors: the text is left as it is.
	void GetStackCrawl(VString& ioText) const;

	// Bag form: "error_code", "task_id", "task_name" and the element "parameters". Both return 0.
	VError LoadFromBag(const VValueBag& inBag);
	VError SaveToBag(VValueBag& ioBag) const;

	// {"code": signed number, "component": "abcd", "message": description}; the caller owns it.
	VJSONObject* CreateJSONObject() const;

	// Fills the localizer's template for the code with the parameters. True for code 0 (text
	// untouched) and on success; otherwise the text is cleared.
	bool CallLocalizer(ILocalizer* inLocalizer, VError inError, VString& outText) const;

	static bool Init();
	static void DeInit();

	// Native codes.
	static VError MAC_MapCarbonErrorToVError(int32 inStatus);
	static VError EncodedNativeErrorToVError(VError inError, VError inFallback);

	// The localizer registry, by component signature. It holds no reference.
	static void RegisterLocalizer(uint32 inComponent, ILocalizer* inLocalizer);
	static void UnregisterLocalizer(uint32 inComponent);
	static ILocalizer* GetLocalizer(uint32 inComponent);

	// Copies every attribute of the source into the target, replacing those of the same name.
	static void MergeParameters(VValueBag* ioTarget, const VValueBag* inSource);

private:
	// The system's own text of a native code, empty when it has none.
	void _GetNativeErrorText(VString& outText) const;

	VError fError;
	VError fNativeCause = 0;
	int32 fTaskID;
	VString fTaskName;
	VValueBag* fBag;

	static std::map<uint32, ILocalizer*> sLocalizers;
};

// An error raised with a message of its own, which is its description and its dump.
class VErrorUserGenerated : public VErrorBase
{
public:
	VErrorUserGenerated(VError inError, const VString& inMessage);

	void GetErrorDescription(VString& outText) const override;
	void DumpToString(VString& outText) const override;

private:
	VString fMessage;
};

// An error received from elsewhere with its description already made.
class VErrorImported : public VErrorBase
{
public:
	VErrorImported(VError inError, const VString& inDescription);

	void GetErrorDescription(VString& outText) const override;
	void DumpToString(VString& outText) const override;
	void GetLocation(VString& outText) const override;

private:
	VString fDescription;
};

// The toolbox's own short English text for one of its numbers (component 'plim'), without
// final stop; null for a number it has none for.
const char* GetKernelErrorText(int32 inNumber);

// Creates an error with the code and the non-null strings as "p1".."p3" and pushes it on the
// current task's error context. Without a process object the error is dropped.
void _ThrowError(VError inError, const VString* inP1 = nullptr, const VString* inP2 = nullptr,
                 const VString* inP3 = nullptr);

// Pushes an error without parameters and gives its code back, for `return ThrowPlainError(...)`.
inline VError ThrowPlainError(VError inError)
{
	_ThrowError(inError);
	return inError;
}

// Pushes the error, taking over the caller's reference. A non-zero native code is pushed first as
// an error of its own, unless the current context filters the error's code, and becomes the
// error's native cause either way.
void _PushRetainedError(VErrorBase* inError, VError inNativeError);

// Pushes a user-generated error with the message and returns the code.
VError vThrowUserGeneratedError(VError inError, const VString& inMessage);

// The text of the process localizer for the key; the fallback (UTF-8) when there is none.
VString LocalizeString(const VString& inKey, const char* inFallback);

// Builds an error whose parameters the caller fills while it is in scope, and pushes it (with
// its native code when one is set) when the scope ends.
template <class T> class StThrowError
{
public:
	// The arguments of T's constructor: the code, or for file errors the path and the code.
	template <class... Args>
	explicit StThrowError(Args&&... inArgs) : fError(new T(std::forward<Args>(inArgs)...)), fNativeError(0)
	{
	}
	StThrowError(const StThrowError&) = delete;
	StThrowError& operator=(const StThrowError&) = delete;
	~StThrowError() { _PushRetainedError(fError, fNativeError); }

	T* GetError() const { return fError; }
	T* operator->() const { return fError; }
	VValueBag* GetBag() const { return fError->GetBag(); }

	void SetNativeError(VError inNativeError) { fNativeError = inNativeError; }
	VError GetNativeError() const { return fNativeError; }

	// Stores a text parameter in the error's bag.
	void SetParam(const char* inName, const VString& inValue)
	{
		fError->GetBag()->SetValue(StPackedDictionaryKey(inName), inValue);
	}

private:
	T* fError;
	VError fNativeError;
};

} // namespace plim
