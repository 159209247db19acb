// Locks and tasks against their standard-library counterparts: an uncontended critical section
// against std::recursive_mutex, and creating, running and reaping a task against creating and
// joining a std::thread, and a message round trip between two tasks (a send that waits for the
// serving task's answer) against a ping-pong between two threads over a std::condition_variable.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VCriticalSection.h"
#include "VMessage.h"
#include "VTask.h"

using namespace plim;

namespace {

// The task manager is initialised on first use (after every static initialiser has run) and
// ended at exit; the main thread is its main task.
struct TaskManagerScope
{
	TaskManagerScope() { VTaskMgr::Init(nullptr); }
	~TaskManagerScope()
	{
		VTaskMgr::sInstance.KillAllTasks(2000);
		VTaskMgr::DeInit();
	}
};

void EnsureTaskManager() { static TaskManagerScope sScope; }

void BM_CriticalSectionLockUnlock(benchmark::State& state)
{
	EnsureTaskManager();
	VCriticalSection section;
	for (auto _ : state)
	{
		section.Lock();
		section.Unlock();
	}
}
BENCHMARK(BM_CriticalSectionLockUnlock);

void BM_RecursiveMutexLockUnlock(benchmark::State& state)
{
	std::recursive_mutex mutex;
	for (auto _ : state)
	{
		mutex.lock();
		mutex.unlock();
	}
}
BENCHMARK(BM_RecursiveMutexLockUnlock);

void BM_CriticalSectionNestedLock(benchmark::State& state)
{
	EnsureTaskManager();
	VCriticalSection section;
	section.Lock();
	for (auto _ : state)
	{
		section.Lock();
		section.Unlock();
	}
	section.Unlock();
}
BENCHMARK(BM_CriticalSectionNestedLock);

int EmptyRun(VTask*) { return 0; }

void BM_TaskCreateRunReap(benchmark::State& state)
{
	EnsureTaskManager();
	for (auto _ : state)
	{
		VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive, &EmptyRun);
		task->Run();
		task->WaitForDeath(10000);
		task->Release();
		VTaskMgr::sInstance.PurgeDeadTasks();
	}
}
BENCHMARK(BM_TaskCreateRunReap)->UseRealTime();

void BM_StdThreadCreateJoin(benchmark::State& state)
{
	for (auto _ : state)
	{
		std::thread thread([] {});
		thread.join();
	}
}
BENCHMARK(BM_StdThreadCreateJoin)->UseRealTime();

// The serving task answers each message by counting it; the sender waits for the execution.
class AnsweringTarget : public IMessageable
{
public:
	void DoMessage(VMessage&) override { ++fAnswers; }
	int64 fAnswers = 0;
};

int ServeUntilKilled(VTask* inTask)
{
	while (!inTask->IsDying())
		VTask::WaitAndExecuteMessages(1000, nullptr);
	return 0;
}

void BM_MessageSendRoundTrip(benchmark::State& state)
{
	EnsureTaskManager();
	VTask* server = new VTask(nullptr, 0, eTaskStylePreemptive, &ServeUntilKilled);
	AnsweringTarget target;
	target.SetMessagingTask(server->GetID());
	server->Run();
	VMessage* message = new VMessage;
	for (auto _ : state)
	{
		if (!message->SendTo(&target))
		{
			state.SkipWithError("send failed");
			break;
		}
	}
	message->Release();
	server->Kill();
	server->SetMessageQueueEvent();
	server->WaitForDeath(10000);
	server->Release();
	VTaskMgr::sInstance.PurgeDeadTasks();
	state.counters["answers"] = double(target.fAnswers);
}
BENCHMARK(BM_MessageSendRoundTrip)->UseRealTime();

void BM_ConditionVariablePingPong(benchmark::State& state)
{
	std::mutex mutex;
	std::condition_variable condition;
	bool request = false;
	bool stop = false;
	int64 answers = 0;
	std::thread server([&] {
		std::unique_lock<std::mutex> lock(mutex);
		for (;;)
		{
			condition.wait(lock, [&] { return request || stop; });
			if (stop)
				return;
			++answers;
			request = false;
			condition.notify_all();
		}
	});
	for (auto _ : state)
	{
		std::unique_lock<std::mutex> lock(mutex);
		request = true;
		condition.notify_all();
		condition.wait(lock, [&] { return !request; });
	}
	{
		std::lock_guard<std::mutex> lock(mutex);
		stop = true;
	}
	condition.notify_all();
	server.join();
	state.counters["answers"] = double(answers);
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

}  // namespace
