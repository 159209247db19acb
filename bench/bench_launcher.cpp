// Starting and reaping 1,000 children running /bin/true: through the launcher (pipes for the
// standard streams, the waiter task, the exit status), without collected output, and with
// posix_spawn and waitpid as the floor.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VProcessLauncher.h"
#include "VTask.h"

extern char** environ;

using namespace plim;

namespace {

constexpr int kChildren = 1000;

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

void BM_PosixSpawnAndWaitpid(benchmark::State& state)
{
	char program[] = "/bin/true";
	char* argv[] = {program, nullptr};
	for (auto _ : state)
	{
		for (int i = 0; i < kChildren; ++i)
		{
			pid_t pid = 0;
			if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
			{
				state.SkipWithError("posix_spawn failed");
				return;
			}
			int status = 0;
			::waitpid(pid, &status, 0);
			benchmark::DoNotOptimize(status);
		}
	}
	state.SetItemsProcessed(state.iterations() * kChildren);
}
BENCHMARK(BM_PosixSpawnAndWaitpid)->Unit(benchmark::kMillisecond)->Iterations(3);

// The one-call form: the child's output is collected until it ends, then its status is read.
void BM_LauncherExecuteCommandLine(benchmark::State& state)
{
	EnsureTaskManager();
	const VString line("/bin/true");
	for (auto _ : state)
	{
		for (int i = 0; i < kChildren; ++i)
		{
			int status = -1;
			if (VProcessLauncher::ExecuteCommandLine(line, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &status) !=
					0 ||
				status != 0)
			{
				state.SkipWithError("the launcher failed");
				return;
			}
		}
	}
	state.SetItemsProcessed(state.iterations() * kChildren);
}
BENCHMARK(BM_LauncherExecuteCommandLine)->Unit(benchmark::kMillisecond)->Iterations(3);

// Start and a waiting Shutdown, the standard streams left to the child.
void BM_LauncherStartAndShutdown(benchmark::State& state)
{
	EnsureTaskManager();
	for (auto _ : state)
	{
		for (int i = 0; i < kChildren; ++i)
		{
			VProcessLauncher launcher;
			launcher.SetBinaryPath(VString("/bin/true"));
			launcher.SetRedirectStandardInput(false);
			launcher.SetRedirectStandardOutput(false);
			if (launcher.Start() != 0 || launcher.Shutdown() != VE_OK || launcher.GetExitStatus() != 0)
			{
				state.SkipWithError("the launcher failed");
				return;
			}
		}
	}
	state.SetItemsProcessed(state.iterations() * kChildren);
}
BENCHMARK(BM_LauncherStartAndShutdown)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
