#pragma once
// Shared pieces of the progress tests: running a body on a task of its own, the UTF-8 text of a
// string, and a collector that counts its calls and returns a small JSON object.

#include <atomic>
#include <functional>
#include <string>

#include "VJSONValue.h"
#include "VProgressIndicatorInfo.h"
#include "VString.h"
#include "../support/UTF8.h"

namespace plim::progresstest {

// Runs the body on a new preemptive task and waits for its end.
void RunOnNewTask(const std::function<void()>& inBody);

using plim::test::UTF8;

// Returns {"calls": n, "first": true|false}.
class CountingCollector : public IProgressInfoCollector
{
public:
	VJSONObject* RetainProgressInfo(VProgressIndicator*, bool inFirstSession) override
	{
		int calls = ++fCalls;
		if (inFirstSession)
			++fFirstCalls;
		VJSONObject* object = new VJSONObject;
		object->SetProperty(VString("calls"), VJSONValue(double(calls)));
		object->SetProperty(VString("first"), VJSONValue(inFirstSession ? kJSONTypeTrue : kJSONTypeFalse));
		return object;
	}

	std::atomic<int> fCalls{0};
	std::atomic<int> fFirstCalls{0};
};

}  // namespace plim::progresstest
