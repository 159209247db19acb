#pragma once
// The process logger: the one sink for log records (value bags named by `ILoggerBagKeys`).
// Producers hand a record to the logger, which queues it by reference in a fixed ring of 1,000
// slots; its reader task, "Logger", hands the waiting records every 100 ms, oldest first and as
// one batch, to each registered `ILogListener`. The logger itself writes nothing anywhere.

#include <array>
#include <atomic>
#include <vector>

#include "VCriticalSection.h"
#include "VError.h"
#include "VValueBag.h"

namespace plim
{

class VTask;

enum ELogLevel : uint32
{
	ELogLevel_Dump = 0,
	ELogLevel_Trace = 1,
	ELogLevel_Assert = 2,
	ELogLevel_Debug = 3,
	ELogLevel_Info = 4,
	ELogLevel_Warning = 5,
	ELogLevel_Error = 6,
	ELogLevel_Fatal = 7
};

// The attributes of a log record.
class ILoggerBagKeys
{
public:
	static const StBagKeyNoDefault<VString, VString> message;
	// A record without it is Info; writing Info leaves it out.
	static const StBagKeyWithDefault<unsigned int, VLong> level;
	static const StBagKeyNoDefault<VString, VString> source;
	static const StBagKeyNoDefault<VString, VString> task_name;
	static const StBagKeyNoDefault<VString, VString> file_name;
	static const StBagKeyNoDefault<VString, VString> stack_crawl;
	static const StBagKeyNoDefault<int, VLong> line_number;
	static const StBagKeyNoDefault<unsigned int, VLong> component_signature;
	static const StBagKeyNoDefault<int, VLong> elapsed_milliseconds;
	static const StBagKeyNoDefault<int, VLong> count_bytes_sent;
	static const StBagKeyNoDefault<int, VLong> count_bytes_received;
	static const StBagKeyNoDefault<VUUID, VUUID> base_context_uuid;
	static const StBagKeyNoDefault<unsigned long long, VLong8> error_code;
	static const StBagKeyNoDefault<int, VLong> count_bytes_asked;
	static const StBagKeyNoDefault<long long, VLong8> socket;
	static const StBagKeyNoDefault<bool, VBoolean> is_blocking;
	static const StBagKeyNoDefault<bool, VBoolean> is_ssl;
	static const StBagKeyNoDefault<bool, VBoolean> is_select_io;
	static const StBagKeyNoDefault<const char*, const char*> payload;
	static const StBagKeyNoDefault<int, VLong> ms_timeout;
	static const StBagKeyNoDefault<int, VLong> ms_spent;
	static const StBagKeyNoDefault<int, VLong> dump_offset;
	static const StBagKeyNoDefault<VString, VString> dump_buffer;
	static const StBagKeyNoDefault<VString, VString> local_addr;
	static const StBagKeyNoDefault<VString, VString> peer_addr;
	static const StBagKeyNoDefault<int, VLong> local_port;
	static const StBagKeyNoDefault<int, VLong> peer_port;
	static const StBagKeyNoDefault<int, VLong> task_id;
	static const StBagKeyNoDefault<bool, VBoolean> exchange_id;
	static const StBagKeyNoDefault<long long, VLong8> debug_context;
	static const StBagKeyNoDefault<VString, VString> jobId;
	static const StBagKeyNoDefault<int, VLong> jobState;
	static const StBagKeyNoDefault<VString, VString> pipe;
};

// Receives batches of records, oldest first, on the task that delivers them. The bags may be
// read during the call only.
class ILogListener : public IRefCountable
{
public:
	virtual void Put(std::vector<const VValueBag*>& inBatch) = 0;
};

class ILogger : public IRefCountable
{
public:
	virtual void Start() = 0;
	virtual void Stop() = 0;
	virtual bool IsStarted() const = 0;
	virtual bool ShouldLog(unsigned int inLevel) const = 0;
	// Queues a record; the caller keeps (and releases) its own reference.
	virtual void LogBag(const VValueBag* inBag) = 0;
	virtual void LogMessage(unsigned int inLevel, const VString& inMessage, const VString& inSource) = 0;
	virtual void Flush() = 0;
	// Each sets or clears one level's bit and returns the bit's previous state.
	virtual bool WithTrace(bool inSet) = 0;
	virtual bool WithDump(bool inSet) = 0;
	virtual bool WithDebug(bool inSet) = 0;
	virtual bool WithWarning(bool inSet) = 0;
	virtual bool WithError(bool inSet) = 0;
	virtual bool WithFatal(bool inSet) = 0;
	virtual bool WithAssert(bool inSet) = 0;
	virtual bool WithInfo(bool inSet) = 0;
	virtual bool AddLogListener(ILogListener* inListener) = 0;
	virtual bool RemoveLogListener(ILogListener* inListener) = 0;

	// A record of level error made from the error, when that level is admitted.
	void LogErrorIfNecessary(VErrorBase* inError);
	// A record of level assert for a failed test, when that level is admitted.
	void LogAssertIfNecessary(const char* inMessage, const char* inFile, int inLine);

	// The next line number of the process, from 1, unique across tasks.
	static uint64 GetSequenceNumber();

	// A stack crawl text, one frame per line, as one line: parameter lists, "plim::",
	// "non-virtual thunk to " and a final " const" removed, frames joined by " <- ".
	static void GetOneLineStackCrawl(const VString& inCrawl, VString& outLine);

	static int64 sSequenceNumber;
};

class VLogger : public VObject, public ILogger
{
public:
	static constexpr int32 kRingSize = 1000;
	static constexpr uint32 kDefaultLevelMask = 0xFC;
	static constexpr uint32 kReaderTaskKind = FourCC("LOGG");

	// An empty ring, the default mask, not started, no listener and no reader task.
	VLogger();
	VLogger(const VLogger&) = delete;
	VLogger& operator=(const VLogger&) = delete;
	// Stops the reader task (waiting at most 3,000 ms for it), then lets go of the listeners and
	// the records still waiting; a reader that has not ended yet (stuck in a listener) frees
	// them when it ends.
	~VLogger() override;

	void Start() override;
	// Asks the reader task to die and waits up to 3,000 ms for it.
	void Stop() override;
	bool IsStarted() const override;
	void LogBag(const VValueBag* inBag) override;
	void LogMessage(unsigned int inLevel, const VString& inMessage, const VString& inSource) override;
	bool ShouldLog(unsigned int inLevel) const override;
	bool WithTrace(bool inSet) override { return WithTag(ELogLevel_Trace, inSet); }
	bool WithDump(bool inSet) override { return WithTag(ELogLevel_Dump, inSet); }
	bool WithDebug(bool inSet) override { return WithTag(ELogLevel_Debug, inSet); }
	bool WithWarning(bool inSet) override { return WithTag(ELogLevel_Warning, inSet); }
	bool WithError(bool inSet) override { return WithTag(ELogLevel_Error, inSet); }
	bool WithFatal(bool inSet) override { return WithTag(ELogLevel_Fatal, inSet); }
	bool WithAssert(bool inSet) override { return WithTag(ELogLevel_Assert, inSet); }
	bool WithInfo(bool inSet) override { return WithTag(ELogLevel_Info, inSet); }
	// Delivers the waiting records to the listeners now.
	void Flush() override;
	// The first call with a listener also starts the reader task.
	bool AddLogListener(ILogListener* inListener) override;
	bool RemoveLogListener(ILogListener* inListener) override;

	bool WithTag(unsigned int inLevel, bool inSet);

	// The reader task, once created (not retained for the caller).
	VTask* GetReaderTask() const { return fReaderTask.load(); }

private:
	class ReaderTask;

	// The ring and the listeners, shared by the logger and its reader task: whichever lets go
	// last frees them, so the logger's destruction never waits on a reader stuck in a listener.
	struct Shared
	{
		~Shared();
		// Moves every waiting record, oldest first, into outRecords; their number.
		int32 Read(std::vector<const VValueBag*>& outRecords, bool inLocked);
		void Flush();
		void Release()
		{
			if (fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
				delete this;
		}

		std::atomic<int32> fRefCount{1};
		std::array<const VValueBag*, kRingSize> fRing{};
		std::atomic<int32> fReadIndex{0};
		std::atomic<int32> fWriteIndex{0};
		mutable VCriticalSection fLock;
		std::vector<ILogListener*> fListeners;
	};

	static int32 Next(int32 inIndex) { return inIndex + 1 < kRingSize ? inIndex + 1 : 0; }
	static int _ReaderProc(VTask* inTask);

	Shared* fShared;
	// Read and written without the lock.
	std::atomic<uint32> fLevelMask{kDefaultLevelMask};
	std::atomic<bool> fStarted{false};
	// Set once, outside the lock, by the first AddLogListener.
	std::atomic<VTask*> fReaderTask{nullptr};
	// Makes the reader task once when several listeners are added at the same time.
	std::atomic<bool> fReaderStarting{false};
};

} // namespace plim
