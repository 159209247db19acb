/*
 * Builds the texts of an error, links the error layer to the process object, and puts errors on
 * the current task's error context. A throw creates an object that notes its task, fills its
 * parameter bag, pushes it and gives up the creator's reference. When a text is wanted, the
 * description tries one source after another until one gives words, and the dump assembles the
 * error string, description, native cause, location and task. The process pointers are atomics
 * behind an attached flag, while the localizer map and the log identifier each have their own
 * mutex.
 */
#include "VError.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "NativeErrorText.h"
#include "VErrorContext.h"
#include "VJSONValue.h"
#include "VTask.h"

namespace plim
{

namespace ErrorBagKeys
{
// Both SaveToBag and LoadFromBag go through these keys, so renaming one makes bags saved under the
// old name unreadable. The code is kept as a whole 64-bit value because it holds the component as
// well as the number.
const StBagKeyNoDefault<unsigned long long, VLong8> error_code("error_code");
const StBagKeyNoDefault<int, VLong> task_id("task_id");
const StBagKeyNoDefault<VString, VString> task_name("task_name");
const StPackedDictionaryKey parameters("parameters");
const StPackedDictionaryKey error("error");
const StPackedDictionaryKey error_stack("error_stack");
} // namespace ErrorBagKeys

// Every read and change of this map is made under LocalizersMutex.
std::map<uint32, ILocalizer*> VErrorBase::sLocalizers;

namespace
{

// The process link. The logger and localizer pointers are published once at start-up and read
// from any task, hence atomics.
std::atomic<bool> sProcessAttached{false};
std::atomic<ILogger*> sProcessLogger{nullptr};
std::atomic<ILocalizer*> sProcessLocalizer{nullptr};

// The log source identifier is set at start-up and read by every task that logs: copied under
// a lock of its own.
VString& LogSourceIdentifier()
{
	// Built on the first call, so it can be used whatever the order in which other static objects
	// are initialised. Use the reference only while holding LogSourceIdentifierMutex.
	static VString sIdentifier;
	return sIdentifier;
}

std::mutex& LogSourceIdentifierMutex()
{
	static std::mutex sMutex;
	return sMutex;
}

// Takes the mutex itself, which is not recursive: a caller must not already hold it.
void SetLogSourceIdentifierLocked(const VString& inIdentifier)
{
	std::lock_guard<std::mutex> guard(LogSourceIdentifierMutex());
	LogSourceIdentifier() = inIdentifier;
}

// The localizer registry is changed and read from any task.
std::mutex& LocalizersMutex()
{
	static std::mutex sMutex;
	return sMutex;
}

// The four letters of a component signature in reading order, zero-terminated.
void ComponentLetters(uint32 inComponent, char (&outLetters)[5])
{
	// The highest byte comes first: 0x504F5358 gives 'P', 'O', 'S', 'X'. A zero byte in the
	// signature ends the text early.
	outLetters[0] = char(inComponent >> 24);
	outLetters[1] = char(inComponent >> 16);
	outLetters[2] = char(inComponent >> 8);
	outLetters[3] = char(inComponent);
	outLetters[4] = 0;
}

const StPackedDictionaryKey kErrorDescriptionKey("error_description");
const StPackedDictionaryKey kActionDescriptionKey("action_description");

// Statuses of the classic system and the kernel errors they stand for, with the name and the
// comment that make their text.
struct CarbonStatus
{
	int32 fStatus;
	VError fError;
	const char* fName;
	const char* fComment;
};

// Several statuses share one kernel error (-45, -46 and -54 all give 5), so the mapping cannot be
// reversed. Lookup stops at the first matching row, which means that each status needs a single
// row.
const CarbonStatus sErrMap[] = {
    {0, 0, "noErr", "No error"},
    {-108, MakeKernelError(100), "memFullErr", "Not enough memory"},
    {-39, MakeKernelError(200), "eofErr", "End of file"},
    {-34, MakeKernelError(658), "dskFulErr", "Disk full"},
    {-43, MakeKernelError(600), "fnfErr", "File not found"},
    {-120, MakeKernelError(650), "dirNFErr", "Directory not found"},
    {-45, MakeKernelError(5), "fLckdErr", "File is locked"},
    {-46, MakeKernelError(5), "vLckdErr", "Volume is locked"},
    {-192, MakeKernelError(401), "resNotFound", "Resource not found"},
    {-37, MakeKernelError(614), "bdNamErr", "Bad file name"},
    {-54, MakeKernelError(5), "permErr", "Permission error"},
    {-128, MakeKernelError(6), "userCanceledErr", "User cancelled"},
};

// The generic kernel failure, which native-code conversion treats as "no better code known".
constexpr VError kGenericKernelError = MakeKernelError(1);

// Null means that the status is unknown, and callers choose their own fallback. The row belongs to
// the static table and stays valid.
const CarbonStatus* FindCarbonStatus(int32 inStatus)
{
	for (const CarbonStatus& row : sErrMap)
		if (row.fStatus == inStatus)
			return &row;
	return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Process link

void VErrorProcessLink::Attach(ILogger* inLogger, ILocalizer* inLocalizer,
                               const VString& inLogSourceIdentifier)
{
	// The flag is raised last, so a task that sees the process attached also sees the identifier,
	// logger and localizer stored before it.
	SetLogSourceIdentifierLocked(inLogSourceIdentifier);
	sProcessLogger.store(inLogger);
	sProcessLocalizer.store(inLocalizer);
	sProcessAttached.store(true);
}

void VErrorProcessLink::Detach()
{
	// The flag falls first, so the getters answer null before the pointers are cleared. A getter
	// that read the flag just before may still load a null pointer, so callers must test the
	// result even while attached. The log identifier is kept.
	sProcessAttached.store(false);
	sProcessLogger.store(nullptr);
	sProcessLocalizer.store(nullptr);
}

bool VErrorProcessLink::IsAttached() { return sProcessAttached.load(); }

ILogger* VErrorProcessLink::GetLogger() { return sProcessAttached.load() ? sProcessLogger.load() : nullptr; }

// Takes effect only while attached: a logger set earlier is hidden by GetLogger and then
// overwritten by Attach. SetLocalizer follows the same rule.
void VErrorProcessLink::SetLogger(ILogger* inLogger) { sProcessLogger.store(inLogger); }

ILocalizer* VErrorProcessLink::GetLocalizer()
{
	return sProcessAttached.load() ? sProcessLocalizer.load() : nullptr;
}

void VErrorProcessLink::SetLocalizer(ILocalizer* inLocalizer) { sProcessLocalizer.store(inLocalizer); }

VString VErrorProcessLink::GetLogSourceIdentifier()
{
	// The returned copy is made before the guard is released, so no reference to the shared string
	// leaves the lock.
	std::lock_guard<std::mutex> guard(LogSourceIdentifierMutex());
	return LogSourceIdentifier();
}

void VErrorProcessLink::SetLogSourceIdentifier(const VString& inIdentifier)
{
	SetLogSourceIdentifierLocked(inIdentifier);
}

// ---------------------------------------------------------------------------------------------
// VErrorBase

VErrorBase::VErrorBase() : fError(0), fTaskID(0), fBag(new VValueBag) {}

VErrorBase::VErrorBase(VError inError) : fError(inError), fTaskID(0), fBag(new VValueBag)
{
	// The identity is that of the task that builds the error, even if another task dumps it later.
	// With no current task the id stays 0 and the name empty.
	if (VTask* task = VTask::GetCurrent())
	{
		fTaskID = task->GetID();
		task->GetName(fTaskName);
	}
}

// The reference count starts afresh instead of being copied, since nobody holds the new object
// yet. The bag is cloned because each error releases its own in its destructor.
VErrorBase::VErrorBase(const VErrorBase& inOther)
    : VObject(inOther), IRefCountable(), fError(inOther.fError), fNativeCause(inOther.fNativeCause),
      fTaskID(inOther.fTaskID),
      fTaskName(inOther.fTaskName), fBag(inOther.fBag->Clone())
{
}

VErrorBase::~VErrorBase() { ReleaseRefCountable(&fBag); }

bool VErrorBase::Init() { return true; }

void VErrorBase::DeInit() {}

void VErrorBase::GetErrorString(VString& outText) const
{
	char letters[5];
	ComponentLetters(ErrorComponent(fError), letters);
	char buffer[64];
	// The longest result has 30 characters, so the buffer cannot cut it.
	std::snprintf(buffer, sizeof(buffer), "Error code: %d (%.4s)", ErrorNumber(fError), letters);
	outText.FromCString(buffer);
}

void VErrorBase::GetErrorDescription(VString& outText) const
{
	outText.Clear();
	// Code 0 has neither a localizer nor a native text and goes straight to the bag. A localizer
	// that succeeds with an empty text suppresses the native text, but the later sources are still
	// tried.
	if (fError != 0)
	{
		if (!CallLocalizer(GetLocalizer(ErrorComponent(fError)), fError, outText))
			_GetNativeErrorText(outText);
	}
	if (!outText.IsEmpty())
		return;

	VString description;
	if (fBag->GetValue(kErrorDescriptionKey, description) && !description.IsEmpty())
	{
		// The bag supplies both the template and the values for its placeholders.
		description.Format(fBag, true);
		outText = description;
		return;
	}
	if (ErrorComponent(fError) == kKernelSignature)
	{
		if (const char* text = GetKernelErrorText(ErrorNumber(fError)))
		{
			outText.FromCString(text);
			VString subject;
			GetSubject(subject);
			if (!subject.IsEmpty())
			{
				outText.AppendCString(": \"");
				outText.AppendString(subject);
				outText.AppendCString("\"");
			}
			outText.AppendCString(".");
			return;
		}
	}
	// Last resort, which keeps the description from being empty for a code that nothing else can
	// put into words.
	GetErrorString(outText);
}

void VErrorBase::GetSubject(VString& outText) const { outText.Clear(); }

void VErrorBase::_GetNativeErrorText(VString& outText) const
{
	outText.Clear();
	int32 number = ErrorNumber(fError);
	switch (ErrorComponent(fError))
	{
	case kPosixErrorSignature:
	{
		char buffer[1024];
		// When there is no text, outText stays empty, which is what sends GetErrorDescription on
		// to its next source.
		if (GetPosixErrorText(number, buffer, sizeof(buffer)))
			outText.FromCString(buffer);
		break;
	}
	case kCarbonErrorSignature:
	{
		// The comment and the name of the statuses this system knows; no system text exists
		// for the others.
		if (const CarbonStatus* row = FindCarbonStatus(number))
		{
			char buffer[256];
			// Status -43 gives "File not found (fnfErr).".
			std::snprintf(buffer, sizeof(buffer), "%s (%s).", row->fComment, row->fName);
			outText.FromCString(buffer);
		}
		break;
	}
	default:
		// Mach and Cocoa numbers have no system text on this platform; the description falls
		// back on the parameters and then on the error string.
		break;
	}
}

void VErrorBase::GetActionDescription(VString& outText) const
{
	outText.Clear();
	// Unlike the description, this has no fallback: without the parameter the text is empty.
	if (fBag->GetValue(kActionDescriptionKey, outText))
		outText.Format(fBag, true);
	else
		outText.Clear();
}

void VErrorBase::GetLocation(VString& outText) const
{
	uint32 component = ErrorComponent(fError);
	if (component == kKernelSignature)
	{
		outText.FromCString("plimbase");
		return;
	}
	char letters[5];
	ComponentLetters(component, letters);
	outText.FromCString("component: '");
	outText.AppendCString(letters);
	outText.AppendCString("'");
}

void VErrorBase::GetTaskName(VString& outName, int32* outTaskID) const
{
	outName = fTaskName;
	if (outTaskID != nullptr)
		*outTaskID = fTaskID;
}

void VErrorBase::DumpToString(VString& outText) const
{
	// The dump is appended to whatever outText already holds, whereas the overrides in the
	// subclasses below replace it. The getters are virtual, so a subclass's own description and
	// location appear here.
	VString part;
	GetErrorString(part);
	outText.AppendString(part);
	outText.AppendCString("\n");

	GetErrorDescription(part);
	if (!part.IsEmpty())
	{
		outText.AppendString(part);
		outText.AppendCString("\n");
	}

	// The system's words for the failure this error follows, which a person needs beside the
	// toolbox's code: "Reason: No such file or directory (Error code: 2 (POSX))".
	if (fNativeCause != 0)
	{
		// This temporary error only serves to put the native code into words and is never pushed.
		// A code without a text describes itself by its error string; without the comparison
		// below, the line would then show that same string twice.
		VRefPtr<VErrorBase> cause(new VErrorBase(fNativeCause), true);
		VString causeString;
		cause->GetErrorString(causeString);
		cause->GetErrorDescription(part);
		outText.AppendCString("Reason: ");
		if (!part.IsEmpty() && !(part == causeString))
		{
			outText.AppendString(part);
			outText.AppendCString(" (");
			outText.AppendString(causeString);
			outText.AppendCString(")");
		}
		else
			outText.AppendString(causeString);
		outText.AppendCString("\n");
	}

	GetLocation(part);
	if (!part.IsEmpty())
	{
		outText.AppendString(part);
		outText.AppendCString("\n");
	}

	char buffer[32];
	std::snprintf(buffer, sizeof(buffer), "task %d", fTaskID);
	outText.AppendCString(buffer);
	if (!fTaskName.IsEmpty())
	{
		outText.AppendCString(", name: '");
		outText.AppendString(fTaskName);
		outText.AppendCString("'");
	}
	outText.AppendCString("\n");
}

CharSet VErrorBase::DebugDump(char* outBuffer, int& ioSize) const
{
	// On entry ioSize is the room in bytes, on return the bytes written; no terminator is added.
	// The UTF-16 text is cut to whole units: room for 101 bytes takes 50 units, so 100 bytes.
	// Without a process, the line is formatted in fixed local buffers, with no VString.
	if (VErrorProcessLink::IsAttached())
	{
		VString text;
		DumpToString(text);
		int32 units = text.GetLength();
		if (units > ioSize / 2)
			units = ioSize / 2;
		if (units > 0)
			std::memcpy(outBuffer, text.GetCPointer(), size_t(units) * sizeof(UniChar));
		ioSize = units * int(sizeof(UniChar));
		return static_cast<CharSet>(2); // UTF-16 in host order
	}

	char letters[5];
	ComponentLetters(ErrorComponent(fError), letters);
	char buffer[128];
	// snprintf returns the length the full text needs, not what it stored. The longest line here
	// is 64 characters, so the copy below stays inside the buffer; lengthening the format means
	// checking this again.
	int length = std::snprintf(buffer, sizeof(buffer), "Error code: %ld, component: '%.4s', task ID: %d",
	                           long(ErrorNumber(fError)), letters, fTaskID);
	if (length < 0)
		length = 0;
	if (length > ioSize)
		length = ioSize;
	if (length > 0)
		std::memcpy(outBuffer, buffer, size_t(length));
	ioSize = length;
	return static_cast<CharSet>(7); // UTF-8
}

void VErrorBase::GetStackCrawl(VString&) const {}

VError VErrorBase::SaveToBag(VValueBag& ioBag) const
{
	ErrorBagKeys::error_code.Set(&ioBag, (unsigned long long)fError);
	ErrorBagKeys::task_id.Set(&ioBag, int(fTaskID));
	ErrorBagKeys::task_name.Set(&ioBag, fTaskName);
	// This passes the error's own parameter bag, not a clone; LoadFromBag is the side that clones.
	ioBag.ReplaceElement(ErrorBagKeys::parameters, fBag);
	return 0;
}

VError VErrorBase::LoadFromBag(const VValueBag& inBag)
{
	// A missing code or task id leaves the present value in place, but a missing task name clears
	// it. The native cause is not touched.
	unsigned long long code = 0;
	if (ErrorBagKeys::error_code.Get(&inBag, code))
		fError = code;
	int taskID = 0;
	if (ErrorBagKeys::task_id.Get(&inBag, taskID))
		fTaskID = taskID;
	if (!ErrorBagKeys::task_name.Get(&inBag, fTaskName))
		fTaskName.Clear();

	// Elements are numbered from 1 and only the first is used. The old bag is released only once a
	// clone exists, so a missing element or a failed clone keeps the present parameters and fBag
	// is not left null.
	VBagArray* parameters = inBag.GetElements(ErrorBagKeys::parameters);
	if (parameters != nullptr && parameters->GetCount() >= 1)
	{
		VValueBag* first = parameters->RetainNth(1);
		VValueBag* clone = first->Clone();
		first->Release();
		if (clone != nullptr)
		{
			ReleaseRefCountable(&fBag);
			fBag = clone;
		}
	}
	return 0;
}

VJSONObject* VErrorBase::CreateJSONObject() const
{
	VJSONObject* object = new VJSONObject(nullptr, false, nullptr);
	char letters[5];
	ComponentLetters(ErrorComponent(fError), letters);
	VString description;
	GetErrorDescription(description);
	// A double holds every 32-bit number exactly, so negative and large codes survive.
	object->SetProperty(VString("code"), VJSONValue(double(ErrorNumber(fError))));
	object->SetProperty(VString("component"), VJSONValue(VString(letters)));
	object->SetProperty(VString("message"), VJSONValue(description));
	return object;
}

// The result tells GetErrorDescription whether to go on to the native text. A null localizer
// counts as a failure, and clearing the text then removes anything a refusing localizer wrote.
bool VErrorBase::CallLocalizer(ILocalizer* inLocalizer, VError inError, VString& outText) const
{
	if (inError == 0)
		return true;
	if (inLocalizer != nullptr && inLocalizer->LocalizeErrorMessage(inError, outText))
	{
		outText.Format(fBag, true);
		return true;
	}
	outText.Clear();
	return false;
}

void VErrorBase::MergeParameters(VValueBag* ioTarget, const VValueBag* inSource)
{
	// Merging a bag into itself would write to it while it is being walked, so that case returns
	// at once. Only attributes are copied, numbered from 1; nested elements are not.
	if (ioTarget == nullptr || inSource == nullptr || ioTarget == inSource)
		return;
	VString name;
	for (int32 i = 1; i <= inSource->GetAttributesCount(); ++i)
	{
		if (const VValueSingle* value = inSource->GetNthAttribute(i, &name))
			ioTarget->SetValue(StPackedDictionaryKey(name), *value);
	}
}

// An unknown status is kept, not lost: -43 becomes kernel error 600, while -50, which has no row,
// becomes a code of the Carbon component with number -50.
VError VErrorBase::MAC_MapCarbonErrorToVError(int32 inStatus)
{
	if (inStatus == 0)
		return 0;
	if (const CarbonStatus* row = FindCarbonStatus(inStatus))
		return row->fError;
	return MakeVError(kCarbonErrorSignature, inStatus);
}

VError VErrorBase::EncodedNativeErrorToVError(VError inError, VError inFallback)
{
	uint32 component = ErrorComponent(inError);
	int32 number = ErrorNumber(inError);
	// Number 0 in the Carbon component means success and becomes plain 0; any other code with
	// number 0 passes through unchanged.
	if (number == 0)
		return component == kCarbonErrorSignature ? 0 : inError;
	switch (component)
	{
	case kCarbonErrorSignature:
	{
		// Here, unlike in MAC_MapCarbonErrorToVError, an unknown status gives way to the caller's
		// fallback.
		const CarbonStatus* row = FindCarbonStatus(number);
		return row != nullptr ? row->fError : inFallback;
	}
	case kMachErrorSignature:
	case kPosixErrorSignature:
	case kCocoaErrorSignature:
		return inFallback;
	default:
		// A specific code beats the fallback and the generic one yields to it: with fallback 600,
		// kernel error 650 stays 650 but kernel error 1 becomes 600.
		return inError == kGenericKernelError ? inFallback : inError;
	}
}

void VErrorBase::RegisterLocalizer(uint32 inComponent, ILocalizer* inLocalizer)
{
	std::lock_guard<std::mutex> guard(LocalizersMutex());
	// A second registration for the same component replaces the first.
	sLocalizers[inComponent] = inLocalizer;
}

void VErrorBase::UnregisterLocalizer(uint32 inComponent)
{
	std::lock_guard<std::mutex> guard(LocalizersMutex());
	sLocalizers.erase(inComponent);
}

ILocalizer* VErrorBase::GetLocalizer(uint32 inComponent)
{
	// The lock covers the lookup only; the pointer is used after it is released.
	std::lock_guard<std::mutex> guard(LocalizersMutex());
	auto found = sLocalizers.find(inComponent);
	return found != sLocalizers.end() ? found->second : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Subclasses

VErrorUserGenerated::VErrorUserGenerated(VError inError, const VString& inMessage)
    : VErrorBase(inError), fMessage(inMessage)
{
}

// The message is given as it stands: no localizer is asked and no placeholders are filled.
void VErrorUserGenerated::GetErrorDescription(VString& outText) const { outText = fMessage; }

void VErrorUserGenerated::DumpToString(VString& outText) const { outText = fMessage; }

VErrorImported::VErrorImported(VError inError, const VString& inDescription)
    : VErrorBase(inError), fDescription(inDescription)
{
}

void VErrorImported::GetErrorDescription(VString& outText) const { outText = fDescription; }

void VErrorImported::DumpToString(VString& outText) const { outText = fDescription; }

// The component of an imported code does not show in its location, which is this fixed text.
void VErrorImported::GetLocation(VString& outText) const { outText.FromCString("REST Imported Error"); }

// ---------------------------------------------------------------------------------------------
// Throwing

void _ThrowError(VError inError, const VString* inP1, const VString* inP2, const VString* inP3)
{
	// Tested before anything is allocated, so a dropped error costs nothing.
	if (!VErrorProcessLink::IsAttached())
		return;
	VErrorBase* error = new VErrorBase(inError);
	static const StPackedDictionaryKey kP1("p1"), kP2("p2"), kP3("p3");
	if (inP1 != nullptr)
		error->GetBag()->SetValue(kP1, *inP1);
	if (inP2 != nullptr)
		error->GetBag()->SetValue(kP2, *inP2);
	if (inP3 != nullptr)
		error->GetBag()->SetValue(kP3, *inP3);
	// The parameters are set before the push, so the context receives a complete error. The
	// release afterwards gives up only the reference from creation; the context keeps its own.
	VErrorTaskContext::PushErrorOnCurrentTask(error);
	error->Release();
}

void _PushRetainedError(VErrorBase* inError, VError inNativeError)
{
	// With no error object the native code is not pushed either.
	if (inError == nullptr)
		return;
	if (inNativeError != 0)
	{
		// Set before the filter test, so the cause is recorded even when the native error is not
		// pushed.
		inError->SetNativeCause(inNativeError);
		VErrorTaskContext* context = VErrorTaskContext::GetCurrent(false);
		// The filter is asked about the caller's code, not the native one; otherwise a filtered
		// failure would still leave its native error on the context. A missing context counts as
		// no filter. The new object's only reference passes to the push.
		if (context == nullptr || !context->IsErrorFiltered(inError->GetError()))
			VErrorTaskContext::PushRetainedErrorOnCurrentTask(new VErrorBase(inNativeError));
	}
	VErrorTaskContext::PushRetainedErrorOnCurrentTask(inError);
}

VError vThrowUserGeneratedError(VError inError, const VString& inMessage)
{
	VErrorUserGenerated* error = new VErrorUserGenerated(inError, inMessage);
	VErrorTaskContext::PushErrorOnCurrentTask(error);
	error->Release();
	return inError;
}

VString LocalizeString(const VString& inKey, const char* inFallback)
{
	VString text;
	ILocalizer* localizer = VErrorProcessLink::GetLocalizer();
	// A text that is found wins even when empty; the fallback serves only when the localizer is
	// absent or refuses the key. With a null fallback as well, a missing localizer gives an empty
	// string.
	bool found = localizer != nullptr && localizer->LocalizeStringWithKey(inKey, text);
	if (!found && inFallback != nullptr)
		text = VString(inFallback);
	return text;
}

} // namespace plim
