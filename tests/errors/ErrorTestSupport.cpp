/*
 * Sets up what the error and logger tests share: a task manager that gtest starts before the first
 * test and stops after the last, a way to run a body on its own task, and in-memory logger and
 * localizer classes. The recording logger guards its list with one mutex, so tasks may log while a
 * test reads. The localizer's tables have no lock.
 */
#include "ErrorTestSupport.h"

namespace plim::test
{

namespace
{

// The task manager for the whole run: the test thread is the main task.
class TaskManagerEnvironment : public ::testing::Environment
{
public:
	void SetUp() override { ASSERT_TRUE(VTaskMgr::Init(nullptr)); }
	void TearDown() override
	{
		// Tasks that ended after the last purge are still listed; hand them back before the end.
		VTaskMgr::sInstance.PurgeDeadTasks();
		VTaskMgr::DeInit();
	}
};

// Registered during static initialization, before any test runs; gtest owns the environment and
// deletes it.
[[maybe_unused]] ::testing::Environment* const sTaskManager =
    ::testing::AddGlobalTestEnvironment(new TaskManagerEnvironment);

int RunFunction(VTask* inTask)
{
	(*static_cast<const std::function<void()>*>(inTask->GetKindData()))();
	return 0;
}

} // namespace

void RunOnNewTask(const std::function<void()>& inBody)
{
	VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive, &RunFunction);
	// Passes the address of the caller's function, not a copy, so inBody must stay alive while the
	// task runs.
	task->SetKindData(const_cast<std::function<void()>*>(&inBody));
	ASSERT_TRUE(task->Run());
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
}

// Properties a = 1 and b = "x" give {"a":1,"b":"x"}; an empty object gives {}. Fractions are cut
// and strings are not escaped.
std::string FlatJSON(const VJSONObject& inObject)
{
	std::string text = "{";
	for (size_t i = 0; i < inObject.GetPropertyCount(); ++i)
	{
		if (i > 0)
			text += ",";
		text += "\"" + ToUTF8(inObject.GetNthPropertyName(i)) + "\":";
		const VJSONValue& value = inObject.GetNthPropertyValue(i);
		if (value.GetType() == kJSONTypeNumber)
			text += std::to_string((long long)value.GetNumber());
		else
		{
			VString string;
			value.GetString(string);
			text += "\"" + ToUTF8(string) + "\"";
		}
	}
	return text + "}";
}

void RecordingLogger::LogBag(const VValueBag* inBag)
{
	std::lock_guard<std::mutex> guard(fMutex);
	fRecords.emplace_back(inBag);
}

std::vector<VError> RecordingLogger::LoggedCodes() const
{
	std::lock_guard<std::mutex> guard(fMutex);
	std::vector<VError> codes;
	for (const VRefPtr<const VValueBag>& record : fRecords)
	{
		unsigned long long code = 0;
		ErrorBagKeys::error_code.Get(record.Get(), code);
		// Each record adds one entry, so index i matches Records()[i].
		codes.push_back(code);
	}
	return codes;
}

std::vector<VRefPtr<const VValueBag>> RecordingLogger::Records() const
{
	std::lock_guard<std::mutex> guard(fMutex);
	// The copy holds its own references, so its bags outlive a later Clear.
	return fRecords;
}

void RecordingLogger::Clear()
{
	std::lock_guard<std::mutex> guard(fMutex);
	fRecords.clear();
}

bool TableLocalizer::LocalizeErrorMessage(VError inError, VString& outMessage)
{
	auto found = fTemplates.find(inError);
	if (found == fTemplates.end())
		return false;
	// The template goes out with placeholders such as {name} unfilled.
	outMessage = VString(found->second.c_str());
	return true;
}

bool TableLocalizer::LocalizeStringWithKey(const VString& inKey, VString& outText)
{
	auto found = fStrings.find(ToUTF8(inKey));
	if (found == fStrings.end())
		return false;
	outText = VString(found->second.c_str());
	return true;
}

} // namespace plim::test
