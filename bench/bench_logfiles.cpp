// Log records per second written by the log-file listener, one batch of 100 records per flush as
// the process logger hands them over, against spdlog's basic file sink writing the same lines
// (its pattern gives the time, source and level, the message carries the sequence number and the
// error prefix) with one flush per 100 lines. The spdlog row exists only when the library was
// found at configure time.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VError.h"
#include "VFolder.h"
#include "VLog4jMsgFileLogger.h"
#include "VLogger.h"
#include "VTask.h"
#include "VValueBag.h"

#if PLIM_WITH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

using namespace plim;
namespace fs = std::filesystem;

namespace {

constexpr int kBatchSize = 100;
const char* const kMessage = "Copy failed: the file could not be written to the destination folder";

struct TaskManagerScope
{
	TaskManagerScope()
	{
		VTaskMgr::Init(nullptr);
		VErrorProcessLink::Attach(nullptr, nullptr, VString("Bench"));
	}
	~TaskManagerScope()
	{
		VErrorProcessLink::Detach();
		VTaskMgr::sInstance.KillAllTasks(2000);
		VTaskMgr::DeInit();
	}
};

void EnsureTaskManager() { static TaskManagerScope sScope; }

// A fresh temporary folder per benchmark, removed at the end.
struct TempFolder
{
	TempFolder()
	{
		char pattern[] = "/tmp/plim-bench-log-XXXXXX";
		fPath = ::mkdtemp(pattern);
	}
	~TempFolder() { fs::remove_all(fPath); }
	std::string fPath;
};

void BM_LogFileListener(benchmark::State& state)
{
	EnsureTaskManager();
	TempFolder temp;
	VRefPtr<VFolder> folder(new VFolder(VString((temp.fPath + "/").c_str()), FilePathStyle_Posix), true);
	VLog4jMsgFileLogger logger(*folder, VString("bench"));
	logger.Start();
	if (!logger.IsStarted())
	{
		state.SkipWithError("the log file cannot be opened");
		return;
	}
	std::vector<VValueBag*> records;
	for (int i = 0; i < kBatchSize; ++i)
	{
		VValueBag* bag = new VValueBag;
		ILoggerBagKeys::message.Set(bag, VString(kMessage));
		ILoggerBagKeys::level.Set(bag, ELogLevel_Error);
		ILoggerBagKeys::source.Set(bag, VString("Main"));
		ILoggerBagKeys::error_code.Set(bag, (uint64(FourCC("UP7J")) << 32) | 101u);
		records.push_back(bag);
	}
	std::vector<const VValueBag*> batch(records.begin(), records.end());
	for (auto _ : state)
		logger.GetListener().Put(batch);
	state.SetItemsProcessed(state.iterations() * kBatchSize);
	logger.Stop();
	for (VValueBag* bag : records)
		bag->Release();
}
BENCHMARK(BM_LogFileListener);

#if PLIM_WITH_SPDLOG
void BM_SpdlogBasicFileSink(benchmark::State& state)
{
	TempFolder temp;
	auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(temp.fPath + "/bench_1.txt", true);
	spdlog::logger logger("Main.UP7J", sink);
	logger.set_pattern("%Y-%m-%d %T [%n] %l - %v");
	unsigned long long sequence = 0;
	for (auto _ : state)
	{
		for (int i = 0; i < kBatchSize; ++i)
			logger.error("{} [{}] {}", ++sequence, 101, kMessage);
		logger.flush();
	}
	state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_SpdlogBasicFileSink);
#endif

} // namespace
