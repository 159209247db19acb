#pragma once
// Shared pieces of the error and logger tests: a task manager for the whole run (so the test
// thread is the main task), a logger that keeps every record it is handed, a localizer with a
// table of templates, and a scoped attachment of the process link.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VError.h"
#include "VErrorContext.h"
#include "VJSONValue.h"
#include "VLogger.h"
#include "VTask.h"

namespace plim::test
{

// The text of an object whose properties are strings and integral numbers, in property order.
std::string FlatJSON(const VJSONObject& inObject);

// Runs the function on a new thread task and waits for the task's death.
void RunOnNewTask(const std::function<void()>& inBody);

// Keeps every record it is handed (retained), in order.
class RecordingLogger : public ILogger
{
public:
	void Start() override {}
	void Stop() override {}
	bool IsStarted() const override { return true; }
	bool ShouldLog(unsigned int) const override { return true; }
	void LogBag(const VValueBag* inBag) override;
	void LogMessage(unsigned int, const VString&, const VString&) override {}
	void Flush() override {}
	bool WithTrace(bool) override { return true; }
	bool WithDump(bool) override { return true; }
	bool WithDebug(bool) override { return true; }
	bool WithWarning(bool) override { return true; }
	bool WithError(bool) override { return true; }
	bool WithFatal(bool) override { return true; }
	bool WithAssert(bool) override { return true; }
	bool WithInfo(bool) override { return true; }
	bool AddLogListener(ILogListener*) override { return false; }
	bool RemoveLogListener(ILogListener*) override { return false; }

	// The "error_code" of each record so far.
	std::vector<VError> LoggedCodes() const;
	std::vector<VRefPtr<const VValueBag>> Records() const;
	void Clear();

private:
	mutable std::mutex fMutex;
	std::vector<VRefPtr<const VValueBag>> fRecords;
};

class TableLocalizer : public ILocalizer
{
public:
	std::map<VError, std::string> fTemplates;
	std::map<std::string, std::string> fStrings;

	DialectCode GetLocalizationLanguage() override { return 1033; }
	bool LocalizeErrorMessage(VError inError, VString& outMessage) override;
	bool LocalizeStringWithKey(const VString& inKey, VString& outText) override;
	bool LocalizeStringWithDotStringsKey(const VString& inKey, VString& outText) override
	{
		return LocalizeStringWithKey(inKey, outText);
	}
	VValueBag* RetainGroupBag(const VString&) override { return nullptr; }
};

// Attaches the process link for a scope: errors travel and reach the given logger.
class StProcessLink
{
public:
	explicit StProcessLink(ILogger* inLogger, ILocalizer* inLocalizer = nullptr,
	                       const char* inSource = "TestSource")
	{
		// As the process object does at start-up: pushed errors reach the debug manager, which
		// hands them to the logger.
		VErrorProcessLink::Attach(inLogger, inLocalizer, VString(inSource));
		VDebugMgr::Get()->Init();
	}
	~StProcessLink()
	{
		VDebugMgr::Get()->DeInit();
		VErrorProcessLink::Detach();
	}
	StProcessLink(const StProcessLink&) = delete;
	StProcessLink& operator=(const StProcessLink&) = delete;
};

} // namespace plim::test
