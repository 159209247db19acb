#include "VLogger.h"

#include <cstring>
#include <string>

#include "CallStack.h"
#include "VErrorContext.h"
#include "VTask.h"

namespace plim
{

// Built in this order by the static initialiser.
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::message("message");
const StBagKeyWithDefault<unsigned int, VLong> ILoggerBagKeys::level("level", ELogLevel_Info);
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::source("source");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::task_name("task_name");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::file_name("file_name");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::stack_crawl("stack_crawl");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::line_number("line_number");
const StBagKeyNoDefault<unsigned int, VLong> ILoggerBagKeys::component_signature("component_signature");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::elapsed_milliseconds("elapsed_milliseconds");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::count_bytes_sent("count_bytes_sent");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::count_bytes_received("count_bytes_received");
const StBagKeyNoDefault<VUUID, VUUID> ILoggerBagKeys::base_context_uuid("base_context_uuid");
const StBagKeyNoDefault<unsigned long long, VLong8> ILoggerBagKeys::error_code("error_code");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::count_bytes_asked("count_bytes_asked");
const StBagKeyNoDefault<long long, VLong8> ILoggerBagKeys::socket("socket");
const StBagKeyNoDefault<bool, VBoolean> ILoggerBagKeys::is_blocking("is_blocking");
const StBagKeyNoDefault<bool, VBoolean> ILoggerBagKeys::is_ssl("is_ssl");
const StBagKeyNoDefault<bool, VBoolean> ILoggerBagKeys::is_select_io("is_select_io");
const StBagKeyNoDefault<const char*, const char*> ILoggerBagKeys::payload("payload");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::ms_timeout("ms_timeout");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::ms_spent("ms_spent");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::dump_offset("dump_offset");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::dump_buffer("dump_buffer");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::local_addr("local_addr");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::peer_addr("peer_addr");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::local_port("local_port");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::peer_port("peer_port");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::task_id("task_id");
const StBagKeyNoDefault<bool, VBoolean> ILoggerBagKeys::exchange_id("exchange_id");
const StBagKeyNoDefault<long long, VLong8> ILoggerBagKeys::debug_context("debug_context");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::jobId("jobId");
const StBagKeyNoDefault<int, VLong> ILoggerBagKeys::jobState("jobState");
const StBagKeyNoDefault<VString, VString> ILoggerBagKeys::pipe("pipe");

int64 ILogger::sSequenceNumber = 0;

namespace
{

// The current task's property bag (retained), or null.
VValueBag* RetainCurrentTaskProperties()
{
	VTask* task = VTaskMgr::sInstanceInited ? VTask::GetCurrent() : nullptr;
	return task != nullptr ? task->RetainProperties() : nullptr;
}

// Gives up the calling task's activity token, so an idle reader does not count as activity.
template <class Task> void ReleaseActivityTokenOf()
{
	if constexpr (requires { Task::ReleaseCurrentActivityToken(); })
		Task::ReleaseCurrentActivityToken();
}

void RemoveAll(std::u16string& ioText, const std::u16string& inPattern)
{
	for (size_t at = ioText.find(inPattern); at != std::u16string::npos; at = ioText.find(inPattern, at))
		ioText.erase(at, inPattern.size());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ILogger

uint64 ILogger::GetSequenceNumber() { return uint64(VInterlocked::Increment(&sSequenceNumber)); }

void ILogger::LogErrorIfNecessary(VErrorBase* inError)
{
	if (inError == nullptr || !ShouldLog(ELogLevel_Error))
		return;
	VValueBag* bag = new VValueBag;
	ILoggerBagKeys::level.Set(bag, ELogLevel_Error);
	inError->SaveToBag(*bag);

	VString text;
	inError->GetErrorDescription(text);
	ILoggerBagKeys::message.Set(bag, text);

	uint32 component = ErrorComponent(inError->GetError());
	if (component != 0)
		ILoggerBagKeys::component_signature.Set(bag, component);

	bool hasSource = false;
	if (VValueBag* properties = RetainCurrentTaskProperties())
	{
		if (ILoggerBagKeys::source.Get(properties, text))
		{
			ILoggerBagKeys::source.Set(bag, text);
			hasSource = true;
		}
		if (ILoggerBagKeys::jobId.Get(properties, text))
			ILoggerBagKeys::jobId.Set(bag, text);
		properties->Release();
	}
	if (!hasSource)
		ILoggerBagKeys::source.Set(bag, VErrorProcessLink::GetLogSourceIdentifier());

	VString crawl;
	inError->GetStackCrawl(crawl);
	if (!crawl.IsEmpty())
	{
		GetOneLineStackCrawl(crawl, text);
		ILoggerBagKeys::stack_crawl.Set(bag, text);
	}
	LogBag(bag);
	bag->Release();
}

void ILogger::LogAssertIfNecessary(const char* inMessage, const char* inFile, int inLine)
{
	if (!ShouldLog(ELogLevel_Assert))
		return;
	VValueBag* bag = new VValueBag;
	ILoggerBagKeys::level.Set(bag, ELogLevel_Assert);

	const char* file = inFile != nullptr ? inFile : "";
	if (const char* slash = std::strrchr(file, '/'))
		file = slash + 1;
	ILoggerBagKeys::file_name.Set(bag, VString(file));
	ILoggerBagKeys::line_number.Set(bag, inLine);
	ILoggerBagKeys::message.Set(bag, VString(inMessage != nullptr ? inMessage : ""));

	// Skip the capture itself and this function; keep eight frames from the caller on.
	std::string frames;
	CaptureCallStackText(2, 8, frames);
	if (!frames.empty())
	{
		VString line;
		GetOneLineStackCrawl(VString(frames.c_str()), line);
		ILoggerBagKeys::stack_crawl.Set(bag, line);
	}
	LogBag(bag);
	bag->Release();
}

void ILogger::GetOneLineStackCrawl(const VString& inCrawl, VString& outLine)
{
	std::u16string text(inCrawl.GetCPointer(), size_t(inCrawl.GetLength()));
	std::u16string line;
	size_t start = 0;
	bool first = true;
	while (true)
	{
		size_t end = text.find(u'\n', start);
		std::u16string piece =
		    text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);

		size_t from = piece.find_first_not_of(u' ');
		if (from == std::u16string::npos)
			piece.clear();
		else
			piece = piece.substr(from, piece.find_last_not_of(u' ') - from + 1);

		size_t open = piece.find(u'(');
		size_t close = piece.find(u')');
		if (open != std::u16string::npos && close != std::u16string::npos && close > open)
			piece.erase(open, close - open + 1);

		RemoveAll(piece, u"plim::");
		RemoveAll(piece, u"non-virtual thunk to ");

		static const std::u16string kConst = u" const";
		size_t constAt = piece.find(kConst);
		if (constAt != std::u16string::npos && constAt + kConst.size() == piece.size())
			piece.erase(constAt);

		if (!first)
			line += u" <- ";
		line += piece;
		first = false;

		if (end == std::u16string::npos)
			break;
		start = end + 1;
	}
	outLine.Clear();
	outLine.AppendUniChars(line.data(), int32(line.size()));
}

// ---------------------------------------------------------------------------------------------
// VLogger

// The reader task holds its own reference to the shared ring and listeners.
class VLogger::ReaderTask : public VTask
{
public:
	ReaderTask(VLogger* inLogger, Shared* inShared)
		: VTask(inLogger, 64000, eTaskStylePreemptive, &VLogger::_ReaderProc), fShared(inShared)
	{
		fShared->fRefCount.fetch_add(1, std::memory_order_relaxed);
	}
	~ReaderTask() override { fShared->Release(); }

	Shared* GetShared() const { return fShared; }

private:
	Shared* fShared;
};

VLogger::Shared::~Shared()
{
	for (ILogListener* listener : fListeners)
		listener->Release();
	fListeners.clear();
	for (int32 i = fReadIndex.load(); i != fWriteIndex.load(); i = Next(i))
		ReleaseRefCountable(&fRing[size_t(i)]);
}

VLogger::VLogger() : fShared(new Shared) {}

VLogger::~VLogger()
{
	Stop();
	VTask* reader = fReaderTask.exchange(nullptr);
	// The listeners go now, unless the reader has not ended (it is inside a listener, or this
	// logger is destroyed from one): it keeps the shared part alive, listeners included, and
	// frees it when it ends, so nothing here waits for it. A dead reader's task object may stay
	// in the task list until a purge, and must not hold them until then.
	const TaskState state = reader != nullptr ? reader->GetState() : TaskState_Dead;
	if (state == TaskState_Dead || state == TaskState_Created)
	{
		std::vector<ILogListener*> listeners;
		{
			StLocker locker(&fShared->fLock);
			listeners.swap(fShared->fListeners);
		}
		for (ILogListener* listener : listeners)
			listener->Release();
	}
	if (reader != nullptr)
		reader->Release();
	fShared->Release();
	fShared = nullptr;
}

void VLogger::Start() { fStarted.store(true); }

void VLogger::Stop()
{
	if (VTask* reader = fReaderTask.load())
	{
		reader->Kill();
		// Its pause between flushes ends now, not at its end: a quitting process does not wait.
		reader->WakeUp();
		reader->WaitForDeath(3000);
	}
}

bool VLogger::IsStarted() const { return fStarted.load(); }

bool VLogger::ShouldLog(unsigned int inLevel) const
{
	return fStarted.load() && (fLevelMask.load() & (1u << (inLevel % 32))) != 0;
}

bool VLogger::WithTag(unsigned int inLevel, bool inSet)
{
	uint32 bit = 1u << (inLevel % 32);
	uint32 previous = inSet ? fLevelMask.fetch_or(bit) : fLevelMask.fetch_and(~bit);
	return (previous & bit) != 0;
}

void VLogger::LogBag(const VValueBag* inBag)
{
	if (inBag == nullptr)
		return;
	if (!ShouldLog(ILoggerBagKeys::level.Get(inBag)))
		return;
	Shared& shared = *fShared;
	StLocker locker(&shared.fLock);
	int32 write = shared.fWriteIndex.load();
	int32 next = Next(write);
	if (next == shared.fReadIndex.load())
		return; // full: at most 999 records wait
	inBag->Retain();
	shared.fRing[size_t(write)] = inBag;
	shared.fWriteIndex.store(next);
}

void VLogger::LogMessage(unsigned int inLevel, const VString& inMessage, const VString& inSource)
{
	VValueBag* bag = new VValueBag;
	VString source = inSource;
	if (source.IsEmpty() || source.IsNull())
	{
		source.Clear();
		if (VValueBag* properties = RetainCurrentTaskProperties())
		{
			ILoggerBagKeys::source.Get(properties, source);
			properties->Release();
		}
		if (source.IsEmpty())
			source = VErrorProcessLink::GetLogSourceIdentifier();
	}
	ILoggerBagKeys::source.Set(bag, source);
	ILoggerBagKeys::level.Set(bag, inLevel);
	ILoggerBagKeys::message.Set(bag, inMessage);
	LogBag(bag);
	bag->Release();
}

int32 VLogger::Shared::Read(std::vector<const VValueBag*>& outRecords, bool inLocked)
{
	outRecords.clear();
	if (fReadIndex.load() == fWriteIndex.load())
		return 0;
	if (!inLocked)
		fLock.Lock();
	int32 write = fWriteIndex.load();
	for (int32 i = fReadIndex.load(); i != write; i = Next(i))
	{
		outRecords.push_back(fRing[size_t(i)]);
		fRing[size_t(i)] = nullptr;
	}
	fReadIndex.store(write);
	if (!inLocked)
		fLock.Unlock();
	return int32(outRecords.size());
}

void VLogger::Shared::Flush()
{
	std::vector<const VValueBag*> records;
	records.reserve(size_t(kRingSize));
	{
		StLocker locker(&fLock);
		Read(records, true);
		if (!records.empty())
		{
			// Listeners get a vector of their own: whatever they do with it, the records
			// taken here are the ones released below.
			std::vector<const VValueBag*> batch(records);
			for (ILogListener* listener : fListeners)
				listener->Put(batch);
		}
	}
	for (const VValueBag* record : records)
		record->Release();
}

void VLogger::Flush() { fShared->Flush(); }

bool VLogger::AddLogListener(ILogListener* inListener)
{
	if (inListener == nullptr)
		return false;
	Shared& shared = *fShared;
	{
		StLocker locker(&shared.fLock);
		for (ILogListener* listener : shared.fListeners)
			if (listener == inListener)
				return false;
		inListener->Retain();
		shared.fListeners.insert(shared.fListeners.begin(), inListener);
	}
	// The reader is made and started outside the logger's lock (and after the listener is in
	// place, so the records already waiting reach it): starting a task takes the task-list
	// lock, and a task's dying hook may log while that lock is held elsewhere.
	if (fReaderTask.load() == nullptr && !fReaderStarting.exchange(true))
	{
		ReaderTask* reader = new ReaderTask(this, fShared);
		reader->SetName(VString("Logger"));
		reader->SetKind(kReaderTaskKind);
		reader->SetKindData(this);
		fReaderTask.store(reader);
		// A reader whose thread could not be made has pushed its error: records are then
		// delivered by Flush only.
		reader->Run();
	}
	return true;
}

bool VLogger::RemoveLogListener(ILogListener* inListener)
{
	if (inListener == nullptr)
		return false;
	Shared& shared = *fShared;
	StLocker locker(&shared.fLock);
	for (auto listener = shared.fListeners.begin(); listener != shared.fListeners.end(); ++listener)
	{
		if (*listener == inListener)
		{
			shared.fListeners.erase(listener);
			inListener->Release();
			return true;
		}
	}
	return false;
}

int VLogger::_ReaderProc(VTask* inTask)
{
	// Only the shared part is touched: the logger may be gone while a listener runs.
	Shared* shared = static_cast<ReaderTask*>(inTask)->GetShared();
	ReleaseActivityTokenOf<VTask>();
	while (!inTask->IsDying())
	{
		shared->Flush();
		VTask::Sleep(100);
	}
	return 0;
}

} // namespace plim
