// Reporting progress: one report with no snapshot asked for (one comparison of two counters, no
// lock, no allocation), against a plain store; and a report that serves a snapshot request, with
// two nested sessions copied.

#include <benchmark/benchmark.h>

#include "VProgressIndicator.h"
#include "VTask.h"

using namespace plim;

namespace {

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

void BM_PlainStore(benchmark::State& state)
{
	volatile long long value = 0;
	long long i = 0;
	for (auto _ : state)
		value = ++i;
	benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_PlainStore);

void BM_ProgressWithoutRequest(benchmark::State& state)
{
	EnsureTaskManager();
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->BeginSession(1LL << 60, VString("work"));
	indicator->Progress(0);
	long long i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(indicator->Progress(++i));
	indicator->EndSession();
}
BENCHMARK(BM_ProgressWithoutRequest);

void BM_ProgressServingARequest(benchmark::State& state)
{
	EnsureTaskManager();
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->BeginSession(100, VString("outer"));
	indicator->BeginSession(1LL << 60, VString("inner {curValue}"));
	long long i = 0;
	for (auto _ : state)
	{
		indicator->UpdateSessionsInfos();
		benchmark::DoNotOptimize(indicator->Progress(++i));
	}
	indicator->EndSession();
	indicator->EndSession();
}
BENCHMARK(BM_ProgressServingARequest);

}  // namespace
