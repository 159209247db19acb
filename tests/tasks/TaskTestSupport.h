#pragma once
// Shared helpers of the task tests: the task manager is initialised once for the executable
// (main thread = main task), and small tasks run a lambda as their run procedure.

#include <atomic>
#include <functional>

#include "VSystem.h"
#include "VTask.h"

namespace plim::test {

// A thread task that runs inBody; the caller holds the creation reference.
inline VTask* NewLambdaTask(std::function<void(VTask*)>* inBody, ETaskStyle inStyle = eTaskStylePreemptive,
							unsigned long inStackSize = 0)
{
	VTask* task = new VTask(nullptr, inStackSize, inStyle, [](VTask* inTask) -> int {
		(*static_cast<std::function<void(VTask*)>*>(inTask->GetKindData()))(inTask);
		return 0;
	});
	task->SetKindData(inBody);
	return task;
}

// Waits (polling) until inCondition holds or inMs have passed; whether it holds.
inline bool WaitUntil(const std::function<bool()>& inCondition, uint32 inMs = 5000)
{
	const uint32 start = VSystem::GetCurrentTime();
	while (!inCondition())
	{
		if (VSystem::GetCurrentTime() - start > inMs)
			return false;
		VSystem::Delay(1);
	}
	return true;
}

}  // namespace plim::test
