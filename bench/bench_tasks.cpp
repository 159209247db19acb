// Locks and tasks against their standard-library counterparts: an uncontended critical section
// against std::recursive_mutex, and creating, running and reaping a task against creating and
// joining a std::thread, and a message round trip between two tasks (a send that waits for the
// serving task's answer) against a ping-pong between two threads over a std::condition_variable.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

// Contended: two or four tasks take one section in turn, each doing a short piece of work inside
// it, against the same threads on a std::recursive_mutex. Time is the wall clock of a round in
// which every contender locks kRoundLocks times.
constexpr int kRoundLocks = 2000;

struct ContendedRound
{
	VCriticalSection fSection;
	std::atomic<int> fStarted{0};
	std::atomic<int> fGo{0};
	std::atomic<int> fDone{0};
	int64 fShared = 0;
	int fContenders = 0;
};

ContendedRound* sRound = nullptr;

int ContendedRun(VTask*)
{
	ContendedRound* round = sRound;
	round->fStarted.fetch_add(1);
	while (round->fGo.load() == 0)
		std::this_thread::yield();
	for (int i = 0; i < kRoundLocks; ++i)
	{
		round->fSection.Lock();
		benchmark::DoNotOptimize(++round->fShared);
		round->fSection.Unlock();
	}
	round->fDone.fetch_add(1);
	return 0;
}

void BM_CriticalSectionContended(benchmark::State& state)
{
	EnsureTaskManager();
	const int contenders = int(state.range(0));
	for (auto _ : state)
	{
		state.PauseTiming();
		ContendedRound round;
		round.fContenders = contenders;
		sRound = &round;
		std::vector<VTask*> tasks;
		for (int i = 0; i < contenders; ++i)
		{
			VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive, &ContendedRun);
			task->Run();
			tasks.push_back(task);
		}
		while (round.fStarted.load() < contenders)
			std::this_thread::yield();
		state.ResumeTiming();
		round.fGo.store(1);
		while (round.fDone.load() < contenders)
			std::this_thread::yield();
		state.PauseTiming();
		for (VTask* task : tasks)
		{
			task->WaitForDeath(10000);
			task->Release();
		}
		VTaskMgr::sInstance.PurgeDeadTasks();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * contenders * kRoundLocks);
}
BENCHMARK(BM_CriticalSectionContended)->Arg(2)->Arg(4)->UseRealTime();

void BM_RecursiveMutexContended(benchmark::State& state)
{
	const int contenders = int(state.range(0));
	for (auto _ : state)
	{
		state.PauseTiming();
		std::recursive_mutex mutex;
		std::atomic<int> started{0};
		std::atomic<int> go{0};
		int64 shared = 0;
		std::vector<std::thread> threads;
		for (int i = 0; i < contenders; ++i)
			threads.emplace_back([&] {
				started.fetch_add(1);
				while (go.load() == 0)
					std::this_thread::yield();
				for (int j = 0; j < kRoundLocks; ++j)
				{
					mutex.lock();
					benchmark::DoNotOptimize(++shared);
					mutex.unlock();
				}
			});
		while (started.load() < contenders)
			std::this_thread::yield();
		state.ResumeTiming();
		go.store(1);
		for (std::thread& thread : threads)
			thread.join();
	}
	state.SetItemsProcessed(state.iterations() * contenders * kRoundLocks);
}
BENCHMARK(BM_RecursiveMutexContended)->Arg(2)->Arg(4)->UseRealTime();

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
