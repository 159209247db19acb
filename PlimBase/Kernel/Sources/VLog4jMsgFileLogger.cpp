#include "VLog4jMsgFileLogger.h"

#include <cstdarg>
#include <cstdio>

#include "LocalTime.h"
#include "VError.h"
#include "VFile.h"
#include "VFolder.h"
#include "VTextConverter.h"
#include "VValueBag.h"

namespace plim
{

int32 VSplitableLogFile::sDefaultMaxLogsToKeep = 50;
int64 VSplitableLogFile::sMaxLogFileSize = VSplitableLogFile::kDefaultMaxLogFileSize;

namespace
{

bool FileExistsAtPosixPath(const VString& inPath)
{
	if (inPath.IsEmpty())
		return false;
	VRefPtr<VFile> file(new VFile(inPath, FilePathStyle_Posix), true);
	return file->Exists();
}

bool CanOpenForReading(const char* inPath)
{
	FILE* probe = std::fopen(inPath, "r");
	if (probe == nullptr)
		return false;
	std::fclose(probe);
	return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// VSplitableLogFile

VSplitableLogFile::VSplitableLogFile(const VFolder& inFolder, const VString& inName, int32 inNumber, bool inBinary)
	: fFolderPath(inFolder.GetPath()),
	  fName(inName),
	  fNumber(inNumber),
	  fMaxLogsToKeep(sDefaultMaxLogsToKeep),
	  fCharSet(VTC_UTF_8),
	  fBinary(inBinary)
{
}

VSplitableLogFile::~VSplitableLogFile()
{
	Close();
}

void VSplitableLogFile::BuildLogFileNameWithExt(const VString& inName, int32 inNumber, const VString& inExtension,
												VString& outName)
{
	outName = inName;
	outName.AppendCString("_");
	outName.AppendLong(inNumber);
	if (inExtension.IsEmpty())
		outName.AppendCString(".txt");
	else
		outName.AppendString(inExtension);
}

void VSplitableLogFile::BuildLogFileName(const VString& inName, int32 inNumber, VString& outName)
{
	BuildLogFileNameWithExt(inName, inNumber, VString(), outName);
}

void VSplitableLogFile::GetCurrentFileName(VString& outName) const
{
	BuildLogFileNameWithExt(fName, fNumber, fExtension, outName);
}

void VSplitableLogFile::_BuildFilePath(VString& outPath, int32 inNumber) const
{
	outPath.Clear();
	if (fFolderPath.IsEmpty())
		return;
	fFolderPath.GetPosixPath(outPath);
	if (outPath.IsEmpty())
		return;
	if (outPath.GetUniChar(outPath.GetLength()) != UniChar('/'))
		outPath.AppendCString("/");
	VString name;
	BuildLogFileNameWithExt(fName, inNumber, fExtension, name);
	outPath.AppendString(name);
}

void VSplitableLogFile::_WriteText(const VString& inText)
{
	StStringConverter<char> bytes(inText, fCharSet);
	if (bytes.GetSize() > 0)
		std::fwrite(bytes.GetCPointer(), 1, bytes.GetSize(), fStream);
}

bool VSplitableLogFile::Open(bool inTruncate, bool inFindUnused)
{
	if (fStream == nullptr)
	{
		VString path;
		_BuildFilePath(path, fNumber);
		if (path.IsEmpty())
		{
			fFresh = true;
			return false;
		}
		if (inFindUnused)
		{
			while (FileExistsAtPosixPath(path))
			{
				++fNumber;
				_BuildFilePath(path, fNumber);
			}
		}
		StStringConverter<char> native(path, VTC_UTF_8);
		const char* posix = native.GetCPointer();
		if (inTruncate)
			fStream = std::fopen(posix, fBinary ? "wb" : "w");
		else if (CanOpenForReading(posix))
			fStream = std::fopen(posix, fBinary ? "ab" : "a");
		else
			fStream = std::fopen(posix, fBinary ? "wb" : "w");
	}
	if (fStream != nullptr && !fHeader.IsEmpty())
		_WriteText(fHeader);
	fFresh = true;
	return fStream != nullptr;
}

bool VSplitableLogFile::Open(int32 inNumber, bool inTruncate)
{
	fNumber = inNumber;
	return Open(inTruncate, false);
}

void VSplitableLogFile::SetLogNumber(int32 inNumber, bool inTruncate)
{
	fNumber = inNumber;
	if (fStream != nullptr)
	{
		Close();
		Open(inTruncate, false);
	}
}

void VSplitableLogFile::Close()
{
	if (fStream == nullptr)
		return;
	if (!fFooter.IsEmpty())
		_WriteText(fFooter);
	std::fclose(fStream);
	fStream = nullptr;
}

void VSplitableLogFile::Flush()
{
	if (fStream != nullptr)
		std::fflush(fStream);
}

int32 VSplitableLogFile::CheckLogSize()
{
	if (fStream == nullptr || std::ftell(fStream) < sMaxLogFileSize)
		return 0;
	Close();
	const int32 old = fNumber;
	fNumber = old + 1;
	if (fMaxLogsToKeep > 0 && old >= fMaxLogsToKeep)
	{
		VString path;
		_BuildFilePath(path, old + 1 - fMaxLogsToKeep);
		if (!path.IsEmpty())
		{
			StStringConverter<char> native(path, VTC_UTF_8);
			// A file that is missing or cannot be removed is left alone.
			if (CanOpenForReading(native.GetCPointer()))
				std::remove(native.GetCPointer());
		}
	}
	Open(true, false);
	return fNumber;
}

void VSplitableLogFile::CheckEndOfLine()
{
	if (fFresh)
		fFresh = false;
	else if (!fSeparator.IsEmpty() && fStream != nullptr)
		_WriteText(fSeparator);
}

void VSplitableLogFile::AppendFormattedString(const char* inFormat, ...)
{
	CheckLogSize();
	if (fStream == nullptr)
		return;
	CheckEndOfLine();
	va_list args;
	va_start(args, inFormat);
	std::vfprintf(fStream, inFormat, args);
	va_end(args);
}

void VSplitableLogFile::AppendString(const char* inText)
{
	CheckLogSize();
	if (fStream == nullptr)
		return;
	CheckEndOfLine();
	if (inText != nullptr)
		std::fputs(inText, fStream);
}

void VSplitableLogFile::AppendString(const VString& inText)
{
	CheckLogSize();
	if (fStream == nullptr)
		return;
	CheckEndOfLine();
	_WriteText(inText);
}

// ---------------------------------------------------------------------------------------------
// VLog4jMsgFileLogger

VLog4jMsgFileLogger::VLog4jMsgFileLogger(const VFolder& inFolder, const VString& inName)
	: fFolderPath(inFolder.GetPath()), fName(inName), fListener(this)
{
}

VLog4jMsgFileLogger::~VLog4jMsgFileLogger()
{
	Stop();
}

bool VLog4jMsgFileLogger::_CanStart() const
{
	return !fFolderPath.IsEmpty() && fFolderPath.IsValid() && fFolderPath.IsFolder() && !fName.IsEmpty();
}

void VLog4jMsgFileLogger::BuildLogFileName(const VString& inName, int32 inNumber, VString& outName)
{
	VSplitableLogFile::BuildLogFileName(inName, inNumber, outName);
}

void VLog4jMsgFileLogger::Start()
{
	if (!_CanStart())
		return;
	VString folder;
	fFolderPath.GetPosixPath(folder);
	if (!folder.IsEmpty() && folder.GetUniChar(folder.GetLength()) != UniChar('/'))
		folder.AppendCString("/");
	int32 n = 1;
	for (;;)
	{
		VString name;
		BuildLogFileName(fName, n, name);
		VString path(folder);
		path.AppendString(name);
		if (!FileExistsAtPosixPath(path))
			break;
		++n;
	}
	Start(n > 1 ? n - 1 : 1);
}

void VLog4jMsgFileLogger::Start(int32 inNumber)
{
	{
		StLocker locker(&fLock);
		if (fFile != nullptr || !_CanStart())
			return;
		VRefPtr<VFolder> folder(new VFolder(fFolderPath), true);
		fFile = new VSplitableLogFile(*folder, fName, inNumber, false);
		if (!fFile->Open(false, false))
		{
			delete fFile;
			fFile = nullptr;
			return;
		}
		fStarted = true;
	}
	// The process logger calls Put under its own lock, and Put takes ours: register only
	// once ours is released.
	if (ILogger* logger = VErrorProcessLink::GetLogger())
		logger->AddLogListener(&fListener);
}

void VLog4jMsgFileLogger::Stop()
{
	if (ILogger* logger = VErrorProcessLink::GetLogger())
		logger->RemoveLogListener(&fListener);
	StLocker locker(&fLock);
	if (fFile != nullptr)
	{
		fFile->Close();
		delete fFile;
		fFile = nullptr;
		fStarted = false;
	}
}

bool VLog4jMsgFileLogger::IsStarted() const
{
	return fStarted;
}

bool VLog4jMsgFileLogger::_IsStarted() const
{
	StLocker locker(&fLock);
	return fFile != nullptr && fFile->IsOpen();
}

bool VLog4jMsgFileLogger::ShouldLog(uint32 inLevel) const
{
	return fStarted && (fLevelMask.load() & (1u << (inLevel % 32))) != 0;
}

void VLog4jMsgFileLogger::Flush()
{
	StLocker locker(&fLock);
	if (fFile != nullptr)
		fFile->Flush();
}

void VLog4jMsgFileLogger::SetLogMaxNumberToKeep(int32 inCount)
{
	StLocker locker(&fLock);
	if (fFile != nullptr)
		fFile->SetMaxLogsToKeep(inCount);
}

int32 VLog4jMsgFileLogger::GetLogMaxNumberToKeep() const
{
	StLocker locker(&fLock);
	return fFile != nullptr ? fFile->GetMaxLogsToKeep() : 0;
}

void VLog4jMsgFileLogger::GetLogInfosFromBag(const VValueBag* inBag, VString& outSource, uint32& outLevel,
											 VString& outMessage)
{
	outMessage.Clear();
	outSource.Clear();
	outLevel = ILoggerBagKeys::level.Get(inBag);
	if (inBag == nullptr || !ILoggerBagKeys::source.Get(inBag, outSource))
		outSource = VErrorProcessLink::GetLogSourceIdentifier();
	if (inBag == nullptr)
		return;

	ILoggerBagKeys::message.Get(inBag, outMessage);
	unsigned long long errorCode = 0;
	ILoggerBagKeys::error_code.Get(inBag, errorCode);

	unsigned int component = 0;
	if (!ILoggerBagKeys::component_signature.Get(inBag, component))
		component = uint32(errorCode >> 32);
	if (component != 0 && !outSource.IsEmpty())
	{
		char code[6] = {'.', char(component >> 24), char(component >> 16), char(component >> 8), char(component), 0};
		outSource.AppendBlock(code, 5, VTC_UTF_8);
	}
	if (errorCode != 0)
	{
		VString prefix;
		prefix.Printf("[%d] ", int(int32(uint32(errorCode & 0xFFFFFFFFu))));
		prefix.AppendString(outMessage);
		outMessage = prefix;
	}

	auto appendInt = [&](const StBagKeyNoDefault<int, VLong>& inKey, const char* inBefore, const char* inAfter) {
		int value = 0;
		if (inKey.Get(inBag, value))
		{
			outMessage.AppendCString(inBefore);
			outMessage.AppendLong(value);
			outMessage.AppendCString(inAfter);
		}
	};
	auto appendText = [&](const StBagKeyNoDefault<VString, VString>& inKey, const char* inBefore, bool inSkipEmpty) {
		VString value;
		if (inKey.Get(inBag, value) && !(inSkipEmpty && value.IsEmpty()))
		{
			outMessage.AppendCString(inBefore);
			outMessage.AppendString(value);
		}
	};
	auto appendBool = [&](const StBagKeyNoDefault<bool, VBoolean>& inKey, const char* inTrue, const char* inFalse) {
		bool value = false;
		if (inKey.Get(inBag, value))
			outMessage.AppendCString(value ? inTrue : inFalse);
	};

	appendInt(ILoggerBagKeys::task_id, ", task #", "");
	appendText(ILoggerBagKeys::task_name, ", task name is ", true);
	long long socket = 0;
	if (ILoggerBagKeys::socket.Get(inBag, socket))
	{
		outMessage.AppendCString(", socket ");
		outMessage.AppendLong(int32(uint32(uint64(socket) & 0xFFFFFFFFu)));
	}
	appendText(ILoggerBagKeys::local_addr, ", local addr is ", false);
	appendText(ILoggerBagKeys::peer_addr, ", peer addr is ", false);
	appendInt(ILoggerBagKeys::local_port, ", local port is ", "");
	appendInt(ILoggerBagKeys::peer_port, ", peer port is ", "");
	appendBool(ILoggerBagKeys::exchange_id, ", exchange endpoint id", ", do not exchange endpoint id");
	appendBool(ILoggerBagKeys::is_blocking, ", is blocking", ", is not blocking");
	appendBool(ILoggerBagKeys::is_ssl, ", with SSL", ", without SSL");
	appendBool(ILoggerBagKeys::is_select_io, ", with SelectIO", ", without SelectIO");
	appendInt(ILoggerBagKeys::ms_timeout, ", with ", "ms timeout");
	appendInt(ILoggerBagKeys::count_bytes_asked, ", asked for ", " byte(s)");
	appendInt(ILoggerBagKeys::count_bytes_sent, ", sent ", " byte(s)");
	appendInt(ILoggerBagKeys::count_bytes_received, ", received ", " byte(s)");
	appendInt(ILoggerBagKeys::ms_spent, ", done in ", "ms");
	appendInt(ILoggerBagKeys::dump_offset, ", offset ", "");
	appendText(ILoggerBagKeys::dump_buffer, ", data : ", false);
	appendText(ILoggerBagKeys::file_name, ", ", false);
	appendInt(ILoggerBagKeys::line_number, ", ", "");
	VString crawl;
	if (ILoggerBagKeys::stack_crawl.Get(inBag, crawl))
	{
		crawl.ExchangeRawString(VString("\n"), VString(" ; "));
		outMessage.AppendCString(", {");
		outMessage.AppendString(crawl);
		outMessage.AppendCString("}");
	}
}

// ---------------------------------------------------------------------------------------------
// VLog4jLogListener

void VLog4jMsgFileLogger::VLog4jLogListener::Put(std::vector<const VValueBag*>& inBatch)
{
	StLocker locker(&fOwner->fLock);
	if (fOwner->fFile == nullptr)
		return;
	for (const VValueBag* record : inBatch)
	{
		VString source;
		VString message;
		uint32 level = 0;
		GetLogInfosFromBag(record, source, level, message);
		Log(source, level, message);
	}
	fOwner->fFile->Flush();
}

void VLog4jMsgFileLogger::VLog4jLogListener::Log(const VString& inSource, uint32 inLevel, const VString& inMessage)
{
	StStringConverter<char> source(inSource, VTC_UTF_8);
	StStringConverter<char> message(inMessage, VTC_UTF_8);
	Log(source.GetCPointer(), inLevel, message.GetCPointer());
}

void VLog4jMsgFileLogger::VLog4jLogListener::Log(const char* inSource, uint32 inLevel, const char* inMessage)
{
	if (!fOwner->ShouldLog(inLevel) || fOwner->fFile == nullptr)
		return;

	// The local time of writing, as strftime's "%Y-%m-%d %X" gives it in the C locale.
	int64 seconds = 0;
	int32 nanoseconds = 0;
	CurrentWallClock(seconds, nanoseconds);
	CalendarFields fields;
	char stamp[512] = {0};
	if (SecondsToLocalFields(seconds, fields))
		std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d", int(fields.fYear), int(fields.fMonth),
					  int(fields.fDay), int(fields.fHour), int(fields.fMinute), int(fields.fSecond));

	const unsigned long long sequence = ILogger::GetSequenceNumber();
	static const char* const kLevelNames[] = {"DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
	const char* levelName = inLevel <= 7 ? kLevelNames[inLevel] : "INFO";
	fOwner->fFile->AppendFormattedString("%llu %s [%s] %s - %s\n", sequence, stamp,
										 inSource != nullptr ? inSource : "", levelName,
										 inMessage != nullptr ? inMessage : "");
}

} // namespace plim
