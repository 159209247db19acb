#pragma once
// The debug manager: the process-wide receiver of failed assertions, debug messages and pushed
// errors that no error context silenced. It writes them to the process logger, optionally to
// standard error and to the assert file beside the application, and lets an installed
// `IDebugMessageHandler` answer continue, break, end the process or ignore from now on.
// `plim_assert(test)` and `plim_debug_msg(text)` are the entry points of toolbox code.

#include <cstdarg>
#include <set>
#include <string>

#include "PlimTypes.h"
#include "VObject.h"

namespace plim
{

class VString;
class VErrorBase;
class VArrayString;

// What the debug manager reads per task: while the low-level depth is above 0 the manager stays
// silent, while the no-alert depth is above 0 handlers answer continue without asking, while the
// no-break depth is above 0 nothing traps; busy is set while the manager works for the task.
class VDebugContext
{
public:
	int32 GetLowLevelDepth() const { return fLowLevelDepth; }
	bool IsLowLevel() const { return fLowLevelDepth > 0; }
	void StartLowLevelMode() { ++fLowLevelDepth; }
	void StopLowLevelMode() { --fLowLevelDepth; }

	bool IsNoAlert() const { return fNoAlertDepth > 0; }
	void StartNoAlert() { ++fNoAlertDepth; }
	void StopNoAlert() { --fNoAlertDepth; }

	bool IsNoBreak() const { return fNoBreakDepth > 0; }
	void StartNoBreak() { ++fNoBreakDepth; }
	void StopNoBreak() { --fNoBreakDepth; }

	bool IsBusy() const { return fBusy; }
	void SetBusy(bool inBusy) { fBusy = inBusy; }

private:
	int32 fLowLevelDepth = 0;
	int32 fNoAlertDepth = 0;
	int32 fNoBreakDepth = 0;
	bool fBusy = false;
};

// Answers of a debug message handler.
enum EDebugAction : int32
{
	DebugAction_Continue = 0,
	DebugAction_Break = 1,
	DebugAction_Abort = 2,
	DebugAction_Ignore = 3,
	DebugAction_IgnoreAll = 4
};

class IDebugMessageHandler : public IRefCountable
{
public:
	virtual EDebugAction AssertFailed(VDebugContext& inContext, const char* inTest, const char* inFile, int inLine) = 0;
	virtual EDebugAction ErrorThrown(VDebugContext& inContext, VErrorBase* inError) = 0;
};

// A handler that asks the user through a system alert. Without a display the alert does not
// wait: its default button (Retry) answers continue.
class VNotificationDebugMessageHandler : public VObject, public IDebugMessageHandler
{
public:
	EDebugAction AssertFailed(VDebugContext& inContext, const char* inTest, const char* inFile, int inLine) override;
	EDebugAction ErrorThrown(VDebugContext& inContext, VErrorBase* inError) override;
	// Abort breaks with the console flag set, else ends the process; Retry continues; any other
	// answer ignores from now on.
	static EDebugAction _TranslateNotificationResponse(uint32 inAnswer);
};

using VDebuggerType = int32;

class VDebugMgr : public VObject
{
public:
	// The exit code of a process ended by the manager (an "end" answer, or Abort). Never 0: the
	// caller of a program reads 0 as success.
	static constexpr int kAbortExitCode = 70;
	// The assert file is moved aside when it has grown past this size.
	static constexpr long kAssertFileMaxSize = 10 * 1024 * 1024;

	static VDebugMgr* Get();

	// Enables messages; DeInit releases the handler, disables messages, stops writing to the
	// assert file and forgets its path.
	bool Init();
	void DeInit();

	void SetDebugMessageHandler(IDebugMessageHandler* inHandler);
	IDebugMessageHandler* GetDebugMessageHandler() const { return fHandler; }

	// Setters return the previous value.
	bool SetBreakOnAssert(bool inSet) { return _Exchange(fBreakOnAssert, inSet); }
	bool SetBreakOnDebugMsg(bool inSet) { return _Exchange(fBreakOnDebugMsg, inSet); }
	bool SetMessagesEnabled(bool inSet) { return _Exchange(fMessagesEnabled, inSet); }
	bool SetLogInDebugger(bool inSet) { return _Exchange(fLogInDebugger, inSet); }
	bool GetBreakOnAssert() const { return fBreakOnAssert; }
	bool GetBreakOnDebugMsg() const { return fBreakOnDebugMsg; }
	bool GetMessagesEnabled() const { return fMessagesEnabled; }
	bool GetLogInDebugger() const { return fLogInDebugger; }
	bool GetConsoleFlag() const { return fConsole; }

	// The assert file: off until set; its path is computed from the main bundle (or, for a
	// program outside a bundle, its executable) unless one is set.
	bool SetWriteToAssertFile(bool inSet) { return _Exchange(fWriteToAssertFile, inSet); }
	bool GetWriteToAssertFile() const { return fWriteToAssertFile; }
	void SetAssertFilePath(const std::string& inPath);
	std::string GetAssertFilePath();

	// The current task's low-level mode.
	void StartLowLevelMode();
	void StopLowLevelMode();

	void DebugMsg(const char* inFormat, va_list inArgs);
	void DebugMsg(const VString& inText);
	// True when the caller is to break into the debugger.
	bool AssertFailed(const char* inTest, const char* inFile, int inLine);
	void ErrorThrown(VErrorBase* inError);

	// A breakpoint trap, unless the current task's no-break depth is above 0. Without a
	// debugger attached, nothing happens.
	void Break();
	// Ends the process with kAbortExitCode.
	[[noreturn]] void Abort();

	void fprintf_console(const char* inFormat, ...);
	void vfprintf_console(const char* inFormat, va_list inArgs);

	void WriteToAssertFile(const VString& inText, bool inWithTimeStamp, bool inWithStack);

	static bool _GetDebuggerType(VDebuggerType* outType);

private:
	VDebugMgr();
	~VDebugMgr() override;

	static bool _Exchange(bool& ioFlag, bool inSet)
	{
		const bool previous = ioFlag;
		ioFlag = inSet;
		return previous;
	}
	// The assert file opened for writing with its header written; null when it cannot be had.
	FILE* _OpenAssertFile(bool inWithTimeStamp, bool inWithStack);
	void _WriteToAssertFile(const std::string& inUTF8, bool inWithTimeStamp, bool inWithStack);
	static void _Trap();

	bool fConsole = true;
	bool fMessagesEnabled = false;
	bool fBreakOnAssert = false;
	bool fBreakOnDebugMsg = false;
	bool fBreakOnThrownError = false;
	bool fLogInDebugger = false;
	bool fWriteToAssertFile = false;
	IDebugMessageHandler* fHandler = nullptr;
	VArrayString* fIgnoredAsserts = nullptr;
	bool fIgnoreAllAsserts = false;
	std::set<VError> fIgnoredErrors;
	bool fIgnoreAllErrors = false;
	char* fAssertFilePath = nullptr;
	bool fAssertFilePathSet = false;
	bool fAssertFileOpened = false;
	int32 fRotationCount = 0;
};

// The current task's debug context; null without a task manager or a current task.
VDebugContext* GetCurrentDebugContext();

} // namespace plim

// Reports a failed test to the debug manager (and traps when it asks to break).
#define plim_assert(test)                                                                          \
	do                                                                                             \
	{                                                                                              \
		if (!(test) && ::plim::VDebugMgr::Get()->AssertFailed(#test, __FILE__, __LINE__))          \
			::plim::VDebugMgr::Get()->Break();                                                     \
	} while (0)
