#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ErrorTestSupport.h"
#include "VTask.h"

namespace plim::test
{

namespace
{

// Copies the message of every record of every batch, and the size of each batch.
class CollectingListener : public ILogListener
{
public:
	void Put(std::vector<const VValueBag*>& inBatch) override
	{
		std::lock_guard<std::mutex> guard(fMutex);
		fBatchSizes.push_back(inBatch.size());
		for (const VValueBag* record : inBatch)
		{
			VString text;
			ILoggerBagKeys::message.Get(record, text);
			fMessages.push_back(ToUTF8(text));
		}
		if (fOnPut)
			fOnPut();
		fChanged.notify_all();
	}

	// Waits until at least inCount messages arrived; whether they did within 5 s.
	bool WaitForMessages(size_t inCount)
	{
		std::unique_lock<std::mutex> lock(fMutex);
		return fChanged.wait_for(lock, std::chrono::seconds(5), [&] { return fMessages.size() >= inCount; });
	}

	std::vector<std::string> Messages()
	{
		std::lock_guard<std::mutex> guard(fMutex);
		return fMessages;
	}
	std::vector<size_t> BatchSizes()
	{
		std::lock_guard<std::mutex> guard(fMutex);
		return fBatchSizes;
	}

	std::function<void()> fOnPut;

private:
	std::mutex fMutex;
	std::condition_variable fChanged;
	std::vector<std::string> fMessages;
	std::vector<size_t> fBatchSizes;
};

// A started logger whose records are released at the end of the test.
struct StartedLogger
{
	StartedLogger() { fLogger->Start(); }
	VRefPtr<VLogger> fLogger{new VLogger, true};
};

// Polls inCondition every millisecond until it holds or inMs have passed; whether it holds.
bool WaitUntil(const std::function<bool()>& inCondition, int inMs = 5000)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inMs);
	while (!inCondition())
	{
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

void LogText(ILogger& ioLogger, unsigned int inLevel, const std::string& inText)
{
	ioLogger.LogMessage(inLevel, VString(inText.c_str()), VString("test"));
}

} // namespace

TEST(Logger, LevelMaskStartAndWithBits)
{
	VRefPtr<VLogger> logger(new VLogger, true);
	for (unsigned int level = 0; level < 8; ++level)
		EXPECT_FALSE(logger->ShouldLog(level)) << "not started, level " << level;
	logger->Start();
	EXPECT_TRUE(logger->IsStarted());
	const bool admitted[8] = {false, false, true, true, true, true, true, true};
	for (unsigned int level = 0; level < 8; ++level)
	{
		EXPECT_EQ(logger->ShouldLog(level), admitted[level]) << "level " << level;
		// A level of 32 or more tests bit (level mod 32).
		EXPECT_EQ(logger->ShouldLog(level + 32), admitted[level]) << "level " << level + 32;
	}
	EXPECT_FALSE(logger->WithDump(true));
	EXPECT_TRUE(logger->ShouldLog(ELogLevel_Dump));
	EXPECT_TRUE(logger->WithDump(false));
	EXPECT_FALSE(logger->ShouldLog(ELogLevel_Dump));
	EXPECT_TRUE(logger->WithError(false));
	EXPECT_FALSE(logger->ShouldLog(ELogLevel_Error));
	EXPECT_FALSE(logger->WithTag(20, true));
	EXPECT_TRUE(logger->ShouldLog(20));
}

TEST(Logger, RingHoldsAtMost999AndTheReaderDeliversThemOldestFirst)
{
	StartedLogger started;
	VLogger& logger = *started.fLogger;
	LogText(logger, ELogLevel_Trace, "refused by the default mask");
	for (int i = 0; i < 1000; ++i)
		LogText(logger, ELogLevel_Info, std::to_string(i));

	VRefPtr<CollectingListener> listener(new CollectingListener, true);
	ASSERT_TRUE(logger.AddLogListener(listener.Get()));
	ASSERT_TRUE(listener->WaitForMessages(999));
	std::vector<std::string> messages = listener->Messages();
	ASSERT_EQ(messages.size(), 999u);
	for (int i = 0; i < 999; ++i)
		ASSERT_EQ(messages[size_t(i)], std::to_string(i));
	EXPECT_EQ(listener->BatchSizes(), std::vector<size_t>{999});

	// Later records come in later batches, still in order.
	LogText(logger, ELogLevel_Error, "after");
	ASSERT_TRUE(listener->WaitForMessages(1000));
	EXPECT_EQ(listener->Messages().back(), "after");

	VTask* reader = logger.GetReaderTask();
	ASSERT_NE(reader, nullptr);
	VString name;
	reader->GetName(name);
	EXPECT_EQ(ToUTF8(name), "Logger");
	EXPECT_EQ(reader->GetKind(), FourCC("LOGG"));
	EXPECT_EQ(reader->GetKindData(), &logger);
}

// The reader task is started outside the logger's lock: a thread that holds the task-list lock
// (as KillAllTasks does around nothing but the list now, and dying hooks that log did before)
// can still log while another thread adds the first listener.
TEST(Logger, AddingTheFirstListenerDoesNotHoldTheLoggerLockWhileTheReaderStarts)
{
	StartedLogger started;
	VLogger& logger = *started.fLogger;
	VRefPtr<CollectingListener> listener(new CollectingListener, true);
	std::future<bool> logged;
	std::thread adder;
	{
		StTaskListLocker taskList;
		adder = std::thread([&] { logger.AddLogListener(listener.Get()); });
		// Gives the adder time to reach the task-list lock while it starts the reader.
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		logged = std::async(std::launch::async, [&] {
			LogText(logger, ELogLevel_Warning, "while adding");
			return true;
		});
		EXPECT_EQ(logged.wait_for(std::chrono::seconds(2)), std::future_status::ready)
			<< "logging waits for the task-list lock through the logger's lock";
	}
	adder.join();
	EXPECT_TRUE(logged.get());
	// The adder is no task, so it cannot start the reader: the record waits for a Flush.
	logger.Flush();
	EXPECT_EQ(listener->Messages(), (std::vector<std::string>{"while adding"}));
}

// Destroying a logger waits a bounded time for its reader, even when a listener does not return
// or the logger is destroyed from inside a listener, on the reader itself.
TEST(Logger, DestructionEndsInBoundedTime)
{
	std::mutex gate;
	std::condition_variable opened;
	bool open = false;
	auto* logger = new VLogger;
	logger->Start();
	VRefPtr<CollectingListener> stuck(new CollectingListener, true);
	std::atomic<bool> inside{false};
	stuck->fOnPut = [&]
	{
		inside = true;
		std::unique_lock<std::mutex> lock(gate);
		opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
	};
	ASSERT_TRUE(logger->AddLogListener(stuck.Get()));
	LogText(*logger, ELogLevel_Warning, "blocks");
	ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
	const auto start = std::chrono::steady_clock::now();
	logger->Release();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
	{
		std::lock_guard<std::mutex> lock(gate);
		open = true;
	}
	opened.notify_all();

	// Released by its own listener: the reader cannot wait for itself.
	logger = new VLogger;
	logger->Start();
	VRefPtr<CollectingListener> releasing(new CollectingListener, true);
	std::atomic<bool> released{false};
	VLogger* toRelease = logger;
	releasing->fOnPut = [&]
	{
		if (!released.exchange(true))
			toRelease->Release();
	};
	ASSERT_TRUE(logger->AddLogListener(releasing.Get()));
	LogText(*logger, ELogLevel_Warning, "last");
	EXPECT_TRUE(WaitUntil([&] { return released.load(); }, 5000));
	EXPECT_TRUE(releasing->WaitForMessages(1));
	// The reader ends by itself and lets go of the listeners it kept.
	EXPECT_TRUE(WaitUntil(
		[&]
		{
			VTaskMgr::sInstance.PurgeDeadTasks();
			return stuck->GetRefCount() == 1 && releasing->GetRefCount() == 1;
		},
		5000));
}

// Releasing the last reference lets go of the listeners at once: the reader has ended, and its
// dead task, which the task list keeps until a purge, holds none of them.
TEST(Logger, ReleasingTheLoggerReleasesItsListeners)
{
	VRefPtr<CollectingListener> listener(new CollectingListener, true);
	auto* logger = new VLogger;
	logger->Start();
	ASSERT_TRUE(logger->AddLogListener(listener.Get()));
	LogText(*logger, ELogLevel_Warning, "before");
	ASSERT_TRUE(listener->WaitForMessages(1));
	EXPECT_EQ(listener->GetRefCount(), 2);
	logger->Release();
	EXPECT_EQ(listener->GetRefCount(), 1);
}

TEST(Logger, ListenersNewestFirstDuplicatesRefusedAndStopEndsTheReader)
{
	StartedLogger started;
	VLogger& logger = *started.fLogger;
	std::vector<std::string> order;
	std::mutex orderMutex;
	VRefPtr<CollectingListener> older(new CollectingListener, true);
	VRefPtr<CollectingListener> newer(new CollectingListener, true);
	older->fOnPut = [&]
	{
		std::lock_guard<std::mutex> guard(orderMutex);
		order.push_back("older");
	};
	newer->fOnPut = [&]
	{
		std::lock_guard<std::mutex> guard(orderMutex);
		order.push_back("newer");
	};
	EXPECT_FALSE(logger.AddLogListener(nullptr));
	EXPECT_TRUE(logger.AddLogListener(older.Get()));
	EXPECT_TRUE(logger.AddLogListener(newer.Get()));
	EXPECT_FALSE(logger.AddLogListener(older.Get()));
	EXPECT_EQ(older->GetRefCount(), 2); // no second reference for the refused duplicate

	logger.Stop();
	VTask* reader = logger.GetReaderTask();
	ASSERT_NE(reader, nullptr);
	EXPECT_EQ(reader->GetState(), TaskState_Dead);

	// After Stop records wait until an explicit Flush, which delivers them once per listener.
	LogText(logger, ELogLevel_Warning, "one");
	LogText(logger, ELogLevel_Warning, "two");
	std::this_thread::sleep_for(std::chrono::milliseconds(250));
	EXPECT_TRUE(older->Messages().empty());
	logger.Flush();
	EXPECT_EQ(older->Messages(), (std::vector<std::string>{"one", "two"}));
	EXPECT_EQ(newer->Messages(), (std::vector<std::string>{"one", "two"}));
	EXPECT_EQ(order, (std::vector<std::string>{"newer", "older"}));

	EXPECT_TRUE(logger.RemoveLogListener(older.Get()));
	EXPECT_FALSE(logger.RemoveLogListener(older.Get()));
	EXPECT_EQ(older->GetRefCount(), 1);
	LogText(logger, ELogLevel_Warning, "three");
	logger.Flush();
	EXPECT_EQ(older->Messages().size(), 2u);
	EXPECT_EQ(newer->Messages().size(), 3u);
}

TEST(Logger, MessageRecordsLeaveInfoLevelOutAndFindTheirSource)
{
	RecordingLogger sink;
	StProcessLink link(&sink, nullptr, "ProcessName");
	StartedLogger started;
	VLogger& logger = *started.fLogger;
	logger.LogMessage(ELogLevel_Info, VString("info"), VString());
	logger.LogMessage(ELogLevel_Warning, VString("warn"), VString("given"));

	struct Collector : ILogListener
	{
		std::vector<VRefPtr<const VValueBag>> fRecords;
		void Put(std::vector<const VValueBag*>& inBatch) override
		{
			for (const VValueBag* record : inBatch)
				fRecords.emplace_back(record);
		}
	};
	VRefPtr<Collector> collector(new Collector, true);
	// Whether the reader or the Flush after Stop delivers them, each record arrives once.
	logger.AddLogListener(collector.Get());
	logger.Stop();
	logger.Flush();
	ASSERT_EQ(collector->fRecords.size(), 2u);

	const VValueBag* info = collector->fRecords[0].Get();
	EXPECT_FALSE(info->AttributeExists(ILoggerBagKeys::level));
	EXPECT_EQ(ILoggerBagKeys::level.Get(info), 4u);
	VString text;
	ASSERT_TRUE(ILoggerBagKeys::source.Get(info, text));
	EXPECT_EQ(ToUTF8(text), "ProcessName");

	const VValueBag* warn = collector->fRecords[1].Get();
	EXPECT_EQ(ILoggerBagKeys::level.Get(warn), 5u);
	ASSERT_TRUE(ILoggerBagKeys::source.Get(warn, text));
	EXPECT_EQ(ToUTF8(text), "given");
}

TEST(Logger, ErrorRecordCarriesTheErrorsAttributes)
{
	RecordingLogger sink;
	StProcessLink link(&sink, nullptr, "ProcessName");
	VRefPtr<VErrorBase> error(new VErrorBase(MakeVError(FourCC("UP7J"), 101)), true);
	error->GetBag()->SetValue(StPackedDictionaryKey("error_description"), VString("Cannot open {path}"));
	error->GetBag()->SetValue(StPackedDictionaryKey("path"), VString("/logs"));

	VRefPtr<VValueBag> properties(new VValueBag, true);
	ILoggerBagKeys::source.Set(properties.Get(), VString("worker"));
	ILoggerBagKeys::jobId.Set(properties.Get(), VString("job-7"));

	struct Case
	{
		const char* fName;
		const VValueBag* fTaskProperties;
		std::string fSource;
		bool fHasJob;
	};
	const Case cases[] = {
	    {"task without properties", nullptr, "ProcessName", false},
	    {"task with source and job", properties.Get(), "worker", true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		sink.Clear();
		VTask::GetCurrent()->SetProperties(c.fTaskProperties);
		sink.LogErrorIfNecessary(error.Get());
		VTask::GetCurrent()->SetProperties(nullptr);

		std::vector<VRefPtr<const VValueBag>> records = sink.Records();
		ASSERT_EQ(records.size(), 1u);
		const VValueBag* record = records[0].Get();
		EXPECT_EQ(ILoggerBagKeys::level.Get(record), 6u);
		unsigned long long code = 0;
		EXPECT_TRUE(ILoggerBagKeys::error_code.Get(record, code));
		EXPECT_EQ(code, error->GetError());
		int taskID = 0;
		EXPECT_TRUE(ILoggerBagKeys::task_id.Get(record, taskID));
		EXPECT_EQ(taskID, VTask::GetCurrent()->GetID());
		EXPECT_TRUE(record->AttributeExists(ILoggerBagKeys::task_name));
		EXPECT_NE(record->GetElements(ErrorBagKeys::parameters), nullptr);
		VString text;
		EXPECT_TRUE(ILoggerBagKeys::message.Get(record, text));
		EXPECT_EQ(ToUTF8(text), "Cannot open /logs");
		unsigned int component = 0;
		EXPECT_TRUE(ILoggerBagKeys::component_signature.Get(record, component));
		EXPECT_EQ(component, FourCC("UP7J"));
		EXPECT_TRUE(ILoggerBagKeys::source.Get(record, text));
		EXPECT_EQ(ToUTF8(text), c.fSource);
		EXPECT_EQ(ILoggerBagKeys::jobId.Get(record, text), c.fHasJob);
		// Errors carry no stack crawl.
		EXPECT_FALSE(record->AttributeExists(ILoggerBagKeys::stack_crawl));
	}
}

TEST(Logger, AssertRecordNamesFileAndLine)
{
	RecordingLogger sink;
	struct Case
	{
		const char* fPath;
		const char* fFileName;
	};
	const Case cases[] = {{"src/kernel/VTask.cpp", "VTask.cpp"}, {"VTask.cpp", "VTask.cpp"}, {"dir/", ""}};
	for (const Case& c : cases)
	{
		sink.Clear();
		sink.LogAssertIfNecessary("x != 0", c.fPath, 12);
		std::vector<VRefPtr<const VValueBag>> records = sink.Records();
		ASSERT_EQ(records.size(), 1u);
		const VValueBag* record = records[0].Get();
		EXPECT_EQ(ILoggerBagKeys::level.Get(record), 2u);
		VString text;
		EXPECT_TRUE(ILoggerBagKeys::file_name.Get(record, text));
		EXPECT_EQ(ToUTF8(text), c.fFileName) << c.fPath;
		int line = 0;
		EXPECT_TRUE(ILoggerBagKeys::line_number.Get(record, line));
		EXPECT_EQ(line, 12);
		EXPECT_TRUE(ILoggerBagKeys::message.Get(record, text));
		EXPECT_EQ(ToUTF8(text), "x != 0");

		// Eight frames from the caller on, numbered down from 7, as one line; the crawl's
		// final line feed leaves an empty last piece.
		ASSERT_TRUE(ILoggerBagKeys::stack_crawl.Get(record, text));
		const std::string crawl = ToUTF8(text);
		EXPECT_EQ(crawl.rfind("{7} ", 0), 0u) << crawl;
		size_t joiners = 0;
		for (size_t at = crawl.find(" <- "); at != std::string::npos; at = crawl.find(" <- ", at + 1))
			++joiners;
		EXPECT_EQ(joiners, 8u) << crawl;
		EXPECT_NE(crawl.find("{0} "), std::string::npos) << crawl;
	}
}

TEST(Logger, OneLineStackCrawl)
{
	struct Case
	{
		const char* fCrawl;
		const char* fLine;
	};
	const Case cases[] = {
	    {"   {1} A - plim::VTask::Run() const\n   {0} B - non-virtual thunk to plim::VObject::Go(int)\n",
	     "{1} A - VTask::Run <- {0} B - VObject::Go <- "},
	    {"one", "one"},
	    {"", ""},
	    {"f) (g", "f) (g"},
	    {"x const y", "x const y"},
	    {"a\n\nb", "a <-  <- b"},
	    {"plim::plim::X::f(a, (b)) const", "X::f)"},
	    // Only a first " const" that ends the frame goes.
	    {"X::f const y const", "X::f const y const"},
	};
	for (const Case& c : cases)
	{
		VString line;
		ILogger::GetOneLineStackCrawl(VString(c.fCrawl), line);
		EXPECT_EQ(ToUTF8(line), c.fLine) << c.fCrawl;
	}
}

TEST(Logger, SequenceNumbersIncreaseAcrossTasks)
{
	uint64 first = ILogger::GetSequenceNumber();
	uint64 other = 0;
	std::thread thread([&] { other = ILogger::GetSequenceNumber(); });
	thread.join();
	EXPECT_EQ(other, first + 1);
	EXPECT_EQ(ILogger::GetSequenceNumber(), first + 2);
}

TEST(Logger, ErrorMadeOnTheReaderTaskNamesIt)
{
	StartedLogger started;
	VLogger& logger = *started.fLogger;
	VRefPtr<CollectingListener> listener(new CollectingListener, true);
	std::string dump;
	listener->fOnPut = [&]
	{
		VRefPtr<VErrorBase> error(new VErrorBase(MakeKernelError(1)), true);
		VString text;
		error->DumpToString(text);
		dump = ToUTF8(text);
	};
	LogText(logger, ELogLevel_Info, "wake");
	ASSERT_TRUE(logger.AddLogListener(listener.Get()));
	ASSERT_TRUE(listener->WaitForMessages(1));
	logger.Stop();
	const std::string lastLine = dump.substr(dump.rfind("task "));
	EXPECT_EQ(lastLine, "task " + std::to_string(logger.GetReaderTask()->GetID()) + ", name: 'Logger'\n");
}

} // namespace plim::test
