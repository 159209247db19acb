// Locks and tasks against their standard-library counterparts: an uncontended critical section
// against std::recursive_mutex, and creating, running and reaping a task against creating and
// joining a std::thread.

#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "VCriticalSection.h"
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

}  // namespace
