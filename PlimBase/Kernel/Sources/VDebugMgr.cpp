/*
 * Receives failed asserts, thrown errors and debug text, and passes them to the assert file, the
 * logger, stderr and an optional handler whose answer decides whether to continue, ignore, break
 * or end the process. One shared manager holds the switches, the ignore lists and the file state;
 * Init must run before messages are passed on. Flags in the current task's debug context steer
 * each report: busy stops a report raised while another is being handled, and low-level mode
 * bypasses the file, the logger and the handler.
 */
#include "VDebugMgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BundleInfo.h"
#include "CallStack.h"
#include "DebugSupport.h"
#include "VArrayString.h"
#include "VError.h"
#include "VLogger.h"
#include "VString.h"
#include "VSystem.h"
#include "VTask.h"
#include "XMacSystem.h"

namespace plim
{

namespace
{

// Marks the task's context busy for a scope.
class StBusy
{
public:
	explicit StBusy(VDebugContext& inContext) : fContext(inContext) { fContext.SetBusy(true); }
	// Sets false rather than restoring an earlier value, so these must not nest on one context:
	// the methods below test IsBusy before making one.
	~StBusy() { fContext.SetBusy(false); }
	StBusy(const StBusy&) = delete;
	StBusy& operator=(const StBusy&) = delete;

private:
	VDebugContext& fContext;
};

// The default assert file: the main bundle's path cut at its last "." (within its last name),
// then "_asserts.txt". A program outside a bundle uses its executable's path the same way.
std::string DefaultAssertFilePath()
{
	std::string base = BundleInfo::GetMain().GetBundlePath();
	if (base.empty())
		base = BundleInfo::GetExecutablePath();
	if (base.empty())
		return std::string();
	// A path with any non-ASCII byte gives no default file, and writing to the assert file then
	// does nothing.
	for (unsigned char c : base)
		if (c >= 0x80)
			return std::string();
	const size_t slash = base.rfind('/');
	const size_t dot = base.rfind('.');
	// "/Apps/My.app" becomes "/Apps/My_asserts.txt", while in "/opt/v1.2/tool" the dot lies before
	// the last slash and the path is kept whole.
	if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
		base.resize(dot);
	return base + "_asserts.txt";
}

} // namespace

VDebugContext* GetCurrentDebugContext()
{
	VTask* task = VTask::GetCurrent();
	return task != nullptr ? &task->GetDebugContext() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// VNotificationDebugMessageHandler

EDebugAction VNotificationDebugMessageHandler::AssertFailed(VDebugContext& inContext, const char* inTest,
                                                            const char* inFile, int inLine)
{
	// Continue, not Ignore: the silenced alert must not put this assert on the ignore list.
	if (inContext.IsNoAlert())
		return DebugAction_Continue;
	VString message;
	message.Printf("Condition: %s\nFile: %s, %d", inTest != nullptr ? inTest : "", inFile != nullptr ? inFile : "",
	               inLine);
	uint32 answer = kAlertNoAnswer;
	VSystem::DisplayNotification(VString("Assert Failed"), message, kAlertRetryIgnoreAbort, &answer);
	return _TranslateNotificationResponse(answer);
}

EDebugAction VNotificationDebugMessageHandler::ErrorThrown(VDebugContext& inContext, VErrorBase* inError)
{
	if (inContext.IsNoAlert())
		return DebugAction_Continue;
	VString message("Error: ");
	if (inError != nullptr)
	{
		VString dump;
		inError->DumpToString(dump);
		message.AppendString(dump);
	}
	message.AppendCString("\n");
	uint32 answer = kAlertNoAnswer;
	VSystem::DisplayNotification(VString("Error Thrown"), message, kAlertRetryIgnoreAbort, &answer);
	return _TranslateNotificationResponse(answer);
}

// Any answer but Abort and Retry, including none, becomes Ignore, which the manager remembers for
// that assert location or error code.
EDebugAction VNotificationDebugMessageHandler::_TranslateNotificationResponse(uint32 inAnswer)
{
	switch (inAnswer)
	{
		case kAlertAnswerAbort:
			// With the console flag set, Abort leads to a break instead of ending the process.
			return VDebugMgr::Get()->GetConsoleFlag() ? DebugAction_Break : DebugAction_Abort;
		case kAlertAnswerRetry:
			return DebugAction_Continue;
		default:
			return DebugAction_Ignore;
	}
}

// ---------------------------------------------------------------------------------------------
// VDebugMgr

VDebugMgr::VDebugMgr() = default;

VDebugMgr::~VDebugMgr()
{
	ReleaseRefCountable(&fHandler);
	delete fIgnoredAsserts;
	// The path comes from strdup, so it is given back with free, not delete.
	std::free(fAssertFilePath);
}

VDebugMgr* VDebugMgr::Get()
{
	static VDebugMgr sInstance;
	return &sInstance;
}

bool VDebugMgr::Init()
{
	fMessagesEnabled = true;
	return true;
}

void VDebugMgr::DeInit()
{
	ReleaseRefCountable(&fHandler);
	fMessagesEnabled = false;
	fWriteToAssertFile = false;
	std::free(fAssertFilePath);
	fAssertFilePath = nullptr;
	// Forgetting that a path was set makes the next GetAssertFilePath work out the default again.
	fAssertFilePathSet = false;
}

void VDebugMgr::SetDebugMessageHandler(IDebugMessageHandler* inHandler)
{
	if (inHandler == fHandler)
		return;
	// The new handler is retained and installed before the old one is released, so whatever that
	// release sets off already finds the new handler in place.
	if (inHandler != nullptr)
		inHandler->Retain();
	IDebugMessageHandler* previous = fHandler;
	fHandler = inHandler;
	ReleaseRefCountable(&previous);
}

void VDebugMgr::SetAssertFilePath(const std::string& inPath)
{
	std::free(fAssertFilePath);
	// An empty path is stored as null but still counts as set: it turns the file off rather than
	// bringing back the default.
	fAssertFilePath = inPath.empty() ? nullptr : ::strdup(inPath.c_str());
	fAssertFilePathSet = true;
	// The next write starts the new file from scratch, and rotation numbers begin again at 0.
	fAssertFileOpened = false;
	fRotationCount = 0;
}

std::string VDebugMgr::GetAssertFilePath()
{
	// Worked out on first use and kept, even when the result is empty.
	if (!fAssertFilePathSet)
	{
		const std::string path = DefaultAssertFilePath();
		fAssertFilePath = path.empty() ? nullptr : ::strdup(path.c_str());
		fAssertFilePathSet = true;
	}
	return fAssertFilePath != nullptr ? std::string(fAssertFilePath) : std::string();
}

void VDebugMgr::StartLowLevelMode()
{
	if (VDebugContext* context = GetCurrentDebugContext())
		context->StartLowLevelMode();
}

void VDebugMgr::StopLowLevelMode()
{
	if (VDebugContext* context = GetCurrentDebugContext())
		context->StopLowLevelMode();
}

void VDebugMgr::ErrorThrown(VErrorBase* inError)
{
	bool breakNow = fBreakOnThrownError;
	VDebugContext* context = GetCurrentDebugContext();
	// When this test fails nothing is reported, yet the break at the end still follows
	// fBreakOnThrownError.
	if (inError != nullptr && fMessagesEnabled && context != nullptr && !context->IsLowLevel() && !context->IsBusy())
	{
		StBusy busy(*context);
		// Returning here also skips that final break, so an ignored error never stops the program.
		if (fIgnoreAllErrors || fIgnoredErrors.count(inError->GetError()) != 0)
			return;
		VString text("Error: ");
		VString dump;
		inError->DumpToString(dump);
		text.AppendString(dump);
		text.AppendCString("\n");
		if (fWriteToAssertFile)
			WriteToAssertFile(text, true, true);
		if (ILogger* logger = VErrorProcessLink::GetLogger())
			logger->LogErrorIfNecessary(inError);
		if (fLogInDebugger && fConsole)
		{
			const std::string bytes = ToUTF8(text);
			std::fwrite(bytes.data(), 1, bytes.size(), stderr);
		}
		if (fHandler != nullptr)
		{
			switch (fHandler->ErrorThrown(*context, inError))
			{
				case DebugAction_Break:
					if (!fConsole)
						Abort();
					breakNow = true;
					break;
				case DebugAction_Abort:
					// Relies on Abort not returning; otherwise control would run on into the
					// Ignore case.
					Abort();
				case DebugAction_Ignore:
					// Keyed by error code, so later errors with the same code are silenced
					// wherever they are thrown.
					fIgnoredErrors.insert(inError->GetError());
					break;
				case DebugAction_IgnoreAll:
					fIgnoreAllErrors = true;
					break;
				default:
					break;
			}
		}
	}
	// Done outside the block above, when the busy mark is already cleared.
	if (breakNow)
		Break();
}

// Does not trap by itself: the result tells the caller whether to break. Once a handler has been
// asked, only its Break answer gives true; fBreakOnAssert decides when there is no handler or the
// report is cut short before the ignore lists are consulted.
bool VDebugMgr::AssertFailed(const char* inTest, const char* inFile, int inLine)
{
	if (!fMessagesEnabled)
		return fBreakOnAssert;
	const char* test = inTest != nullptr ? inTest : "";
	const char* file = inFile != nullptr ? inFile : "";
	// Printed before the ignore lists are consulted, so ignored asserts still show on stderr.
	if (fLogInDebugger && fConsole)
		std::fprintf(stderr, "Assert Failed: %s, %s, %d\n", test, file, inLine);
	VDebugContext* context = GetCurrentDebugContext();
	if (context == nullptr || context->IsLowLevel() || context->IsBusy())
		return fBreakOnAssert;

	StBusy busy(*context);
	VString location;
	location.Printf("%s%d", file, inLine);
	if (fIgnoreAllAsserts || (fIgnoredAsserts != nullptr && fIgnoredAsserts->Find(location, 1, 1, kCompareEqual) > 0))
		return false;
	if (fWriteToAssertFile)
	{
		VString text;
		text.Printf("Assert Failed: %s, %s, %d\n", test, file, inLine);
		WriteToAssertFile(text, true, true);
	}
	if (ILogger* logger = VErrorProcessLink::GetLogger())
		logger->LogAssertIfNecessary(test, file, inLine);
	if (fHandler == nullptr)
		return fBreakOnAssert;
	switch (fHandler->AssertFailed(*context, test, file, inLine))
	{
		case DebugAction_Break:
			if (!fConsole)
				Abort();
			return true;
		case DebugAction_Abort:
			Abort();
		case DebugAction_Ignore:
			if (fIgnoredAsserts == nullptr)
				fIgnoredAsserts = new VArrayString;
			fIgnoredAsserts->AppendString(location);
			break;
		case DebugAction_IgnoreAll:
			fIgnoreAllAsserts = true;
			break;
		default:
			break;
	}
	return false;
}

void VDebugMgr::DebugMsg(const char* inFormat, va_list inArgs)
{
	if (!fMessagesEnabled || inFormat == nullptr)
		return;
	VDebugContext* context = GetCurrentDebugContext();
	// Low-level mode prints straight from the format, without building a VString or touching the
	// file or logger.
	if (context != nullptr && context->IsLowLevel())
	{
		if (fLogInDebugger && fConsole)
			std::vfprintf(stderr, inFormat, inArgs);
		if (fBreakOnDebugMsg && !context->IsNoBreak())
			_Trap();
		return;
	}
	VStr<255> text;
	text.VPrintf(inFormat, inArgs);
	DebugMsg(text);
}

void VDebugMgr::DebugMsg(const VString& inText)
{
	VDebugContext* context = GetCurrentDebugContext();
	if (!fMessagesEnabled || context == nullptr)
		return;
	// A message sent while the task is busy is dropped, but the break test at the end still
	// applies.
	if (!context->IsBusy())
	{
		StBusy busy(*context);
		if (!context->IsLowLevel())
		{
			if (fWriteToAssertFile)
				WriteToAssertFile(inText, true, true);
			ILogger* logger = VErrorProcessLink::GetLogger();
			if (logger != nullptr && logger->ShouldLog(ELogLevel_Debug))
			{
				VString message(inText);
				const int32 length = message.GetLength();
				// Characters are counted from 1: for "abc\n" the length is 4, character 4 is the
				// newline, and truncating to 3 leaves "abc".
				if (length > 0 && message.GetUniChar(length) == '\n')
					message.Truncate(length - 1);
				VValueBag* bag = new VValueBag;
				ILoggerBagKeys::level.Set(bag, ELogLevel_Debug);
				ILoggerBagKeys::message.Set(bag, message);
				logger->LogBag(bag);
				// Drops the creation reference, so a logger that keeps the bag needs a reference
				// of its own.
				bag->Release();
			}
		}
		if (fLogInDebugger && fConsole)
		{
			const std::string bytes = ToUTF8(inText);
			std::fwrite(bytes.data(), 1, bytes.size(), stderr);
		}
	}
	if (fBreakOnDebugMsg && !context->IsNoBreak())
		_Trap();
}

void VDebugMgr::Break()
{
	VDebugContext* context = GetCurrentDebugContext();
	// Without a current task nothing can forbid the break, so it traps.
	if (context == nullptr || !context->IsNoBreak())
		_Trap();
}

void VDebugMgr::_Trap() { TrapIntoDebugger(); }

void VDebugMgr::Abort() { EndProcessNow(kAbortExitCode); }

void VDebugMgr::fprintf_console(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	vfprintf_console(inFormat, args);
	va_end(args);
}

void VDebugMgr::vfprintf_console(const char* inFormat, va_list inArgs)
{
	if (inFormat != nullptr)
		std::vfprintf(stderr, inFormat, inArgs);
}

bool VDebugMgr::_GetDebuggerType(VDebuggerType* outType)
{
	if (outType != nullptr)
		*outType = 2;
	return true;
}

void VDebugMgr::WriteToAssertFile(const VString& inText, bool inWithTimeStamp, bool inWithStack)
{
	_WriteToAssertFile(ToUTF8(inText), inWithTimeStamp, inWithStack);
}

void VDebugMgr::_WriteToAssertFile(const std::string& inUTF8, bool inWithTimeStamp, bool inWithStack)
{
	FILE* file = _OpenAssertFile(inWithTimeStamp, inWithStack);
	if (file == nullptr)
		return;
	std::fwrite(inUTF8.data(), 1, inUTF8.size(), file);
	// Closing after each message flushes it, so the text is already out of the process's buffers
	// if the handler's answer then ends the process.
	std::fclose(file);
}

FILE* VDebugMgr::_OpenAssertFile(bool inWithTimeStamp, bool inWithStack)
{
	const std::string path = GetAssertFilePath();
	if (path.empty())
		return nullptr;
	FILE* file = nullptr;
	// The first successful open truncates what an earlier run left; later ones append. The flag is
	// set only after success, so a failed open is tried again as a first one.
	if (!fAssertFileOpened)
	{
		file = std::fopen(path.c_str(), "w");
		if (file == nullptr)
			return nullptr;
		fAssertFileOpened = true;
		std::fprintf(file, "7J log file opened on %s\n\n",
		             FormatCurrentLocalDate("%A, %B %d, %Y %I:%M:%S %p").c_str());
	}
	else
	{
		file = std::fopen(path.c_str(), "a");
		if (file == nullptr)
			return nullptr;
		// The position of a stream opened for appending need not be at the end before the first
		// write, so it is moved there for ftell to give the size.
		std::fseek(file, 0, SEEK_END);
		if (std::ftell(file) > kAssertFileMaxSize)
		{
			std::fclose(file);
			char rotated[4096];
			// The first rotation renames "x_asserts.txt" to "x_asserts.txt0"; the count then
			// becomes 1 and the fresh file's heading says 2.
			std::snprintf(rotated, sizeof(rotated), "%s%d", path.c_str(), int(fRotationCount));
			std::rename(path.c_str(), rotated);
			++fRotationCount;
			file = std::fopen(path.c_str(), "w");
			if (file == nullptr)
				return nullptr;
			std::fprintf(file, "%d nth log opened on %s\n\n", int(fRotationCount + 1),
			             FormatCurrentLocalDate("%A, %B %d, %Y %I:%M:%S %p").c_str());
		}
	}
	if (inWithTimeStamp)
		std::fprintf(file, "\n%s\n", FormatCurrentLocalDate("%m/%d/%y, %X").c_str());
	else if (inWithStack)
		std::fprintf(file, "\n");
	if (inWithStack)
	{
		std::string frames;
		CaptureCallStackText(4, 8, frames);
		std::fwrite(frames.data(), 1, frames.size(), file);
	}
	// Left open and positioned after the headings; the caller writes its text and closes it.
	return file;
}

} // namespace plim
