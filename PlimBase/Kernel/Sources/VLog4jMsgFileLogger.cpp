#include "VLog4jMsgFileLogger.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FaultInjection.h"
#include "LocalTime.h"
#include "LogFileAccess.h"
#include "VError.h"
#include "VFile.h"
#include "VFileError.h"
#include "VFolder.h"
#include "VTextConverter.h"
#include "VValueBag.h"
#include "XMacFile.h"

namespace plim
{

int32 VSplitableLogFile::sDefaultMaxLogsToKeep = 50;
int64 VSplitableLogFile::sMaxLogFileSize = VSplitableLogFile::kDefaultMaxLogFileSize;

namespace
{

// The most bytes a write takes, but for a single append larger than that.
constexpr size_t kWriteBufferSize = 64 * 1024;
// The most bytes kept for later while the file takes none (a full disk): past that, the oldest
// appends are given up.
constexpr size_t kMostPendingBytes = 16 * kWriteBufferSize;
// The numbers in a row that a move tries past the current one when none of them can be opened.
constexpr int kMostUnopenableNumbers = 8;

bool FileExistsAtPosixPath(const VString& inPath)
{
	if (inPath.IsEmpty())
		return false;
	VRefPtr<VFile> file(new VFile(inPath, FilePathStyle_Posix), true);
	return file->Exists();
}

// The UTF-8 form of a text into a buffer kept from call to call: ASCII units as they are,
// any other text through the converter.
void AppendUTF8(const VString& inText, std::string& outBytes)
{
	const UniChar* units = inText.GetCPointer();
	const int32 length = inText.GetLength();
	outBytes.resize(size_t(length));
	char* bytes = outBytes.data();
	UniChar all = 0;
	for (int32 i = 0; i < length; ++i)
	{
		all |= units[i];
		bytes[i] = char(units[i]);
	}
	if (all >= 0x80)
	{
		StStringConverter<char> converted(inText, VTC_UTF_8);
		outBytes.assign(converted.GetCPointer(), converted.GetSize());
	}
}

// Appends the UTF-8 text so that it cannot end or break the line, nor drive a terminal that
// shows the file: the backslash and the control characters are written in C style ("\\", "\n",
// "\r", "\t", "\xHH" for the other C0 controls and DEL, "\u00HH" for the C1 controls U+0080 to
// U+009F), every other byte as it is. The backslash is escaped too, so the text can be read back
// unambiguously.
void AppendEscapedForLine(const char* inText, size_t inLength, std::string& ioLine)
{
	static const char kHex[] = "0123456789ABCDEF";
	size_t clean = 0; // the start of the bytes not appended yet
	for (size_t i = 0; i < inLength; ++i)
	{
		const unsigned char c = static_cast<unsigned char>(inText[i]);
		if (c >= 0x20 && c != 0x7F && c != '\\' && c != 0xC2)
			continue;
		// U+0080 to U+009F are 0xC2 and 0x80 to 0x9F in UTF-8.
		const bool c1 = c == 0xC2 && i + 1 < inLength && (static_cast<unsigned char>(inText[i + 1]) & 0xE0) == 0x80;
		if (c == 0xC2 && !c1)
			continue;
		ioLine.append(inText + clean, i - clean);
		switch (c)
		{
			case '\\': ioLine.append("\\\\"); break;
			case '\n': ioLine.append("\\n"); break;
			case '\r': ioLine.append("\\r"); break;
			case '\t': ioLine.append("\\t"); break;
			default:
				if (c1)
				{
					const unsigned char unit = static_cast<unsigned char>(inText[++i]);
					const char escaped[] = {'\\', 'u', '0', '0', kHex[unit >> 4], kHex[unit & 0xF]};
					ioLine.append(escaped, sizeof(escaped));
				}
				else
				{
					const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
					ioLine.append(escaped, sizeof(escaped));
				}
				break;
		}
		clean = i + 1;
	}
	ioLine.append(inText + clean, inLength - clean);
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
	CloseLogFolder(fFolder);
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
		_Put(static_cast<const char*>(bytes.GetCPointer()), size_t(bytes.GetSize()));
}

void VSplitableLogFile::_BeginAppend()
{
	fCurrentAppend = fPending.size();
	if (fCurrentAppend > 0)
		fAppendStarts.push_back(fCurrentAppend);
}

void VSplitableLogFile::_EndAppend()
{
	if (fPending.size() > kWriteBufferSize)
		_WritePending();
}

void VSplitableLogFile::_Put(const char* inBytes, size_t inLength)
{
	if (inLength == 0)
		return;
	// The earlier appends go out first; the current one stays whole in the buffer.
	if (fCurrentAppend > 0 && fPending.size() + inLength > kWriteBufferSize)
		_WritePending(fCurrentAppend);
	fPending.append(inBytes, inLength);
}

void VSplitableLogFile::_Consume(size_t inLength)
{
	fPending.erase(0, inLength);
	size_t kept = 0;
	for (size_t at : fAppendStarts)
		if (at > inLength)
			fAppendStarts[kept++] = at - inLength;
	fAppendStarts.resize(kept);
	fCurrentAppend = fCurrentAppend > inLength ? fCurrentAppend - inLength : 0;
}

void VSplitableLogFile::_BoundPending()
{
	if (fPending.size() <= kMostPendingBytes || fCurrentAppend == 0)
		return;
	// The oldest whole appends go, never the one being made, until the rest fits the bound.
	const size_t excess = fPending.size() - kMostPendingBytes;
	size_t cut = fCurrentAppend;
	int64 appends = 1; // the one at the start
	for (size_t at : fAppendStarts)
	{
		if (at >= fCurrentAppend)
			break;
		if (at >= excess)
		{
			cut = at;
			break;
		}
		++appends;
	}
	fLostAppends += appends;
	_Consume(cut);
}

bool VSplitableLogFile::_Write(const char* inBytes, size_t inLength, size_t& outWritten)
{
	outWritten = WriteLogFile(fFile, inBytes, inLength);
	if (outWritten == inLength)
		return true;
	fWriteError = errno != 0 ? errno : EIO;
	return false;
}

size_t VSplitableLogFile::_FirstAppendEnd(size_t inEnd) const
{
	return fAppendStarts.empty() ? inEnd : std::min(fAppendStarts.front(), inEnd);
}

void VSplitableLogFile::_GiveUpFirstAppend(size_t& ioEnd)
{
	const size_t end = _FirstAppendEnd(ioEnd);
	++fLostAppends;
	_Consume(end);
	ioEnd -= end;
}

int64 VSplitableLogFile::_CurrentSize() const
{
	// Other writers may have appended since the last look.
	const int64 seen = LogFileSize(fFile);
	return seen >= 0 ? seen : fSize;
}

VSplitableLogFile::StAppendLock::StAppendLock(VSplitableLogFile& inFile)
	: fFile(inFile.fLockable && LockLogFileAppends(inFile.fFile) ? inFile.fFile : -1)
{
	// A lock not had is not asked for again on this file: the writes go on without it.
	if (fFile < 0)
		inFile.fLockable = false;
}

VSplitableLogFile::StAppendLock::~StAppendLock()
{
	if (fFile >= 0)
		UnlockLogFileAppends(fFile);
}

bool VSplitableLogFile::_WriteWholeOrNothing(const char* inBytes, size_t inLength)
{
	const StAppendLock lock(*this);
	const int64 size = _CurrentSize();
	if (size + int64(inLength) > LogFileSizeLimit())
		return false;
	size_t written = 0;
	if (_Write(inBytes, inLength, written))
	{
		fSize = size + int64(inLength);
		return true;
	}
	// Cut by the file-size limit after all: taken out again.
	if (written > 0)
		CutLogFileBack(fFile, int64(written));
	fSize = _CurrentSize();
	return false;
}

void VSplitableLogFile::_WritePending(size_t inEnd)
{
	while (inEnd > 0)
	{
		if (fFile < 0)
		{
			// No file to take them: the appends are given up.
			fLostAppends += int64(fAppendStarts.size()) + (fPending.empty() ? 0 : 1);
			fPending.clear();
			fAppendStarts.clear();
			fCurrentAppend = 0;
			return;
		}
		// An append that no file could hold under the process's file-size limit, not even an
		// empty one with its header, is given up before it could make a new number.
		if (int64(fHeaderBytes.size() + _FirstAppendEnd(inEnd)) > LogFileSizeLimit())
		{
			fWriteError = EFBIG;
			_GiveUpFirstAppend(inEnd);
			continue;
		}
		switch (_WriteWhatFits(inEnd))
		{
			case WriteStep::kDone:
				return;
			case WriteStep::kAgain:
				break;
			case WriteStep::kNextNumber:
				// When no number can be had, the current file takes the appends for a while.
				_MoveOn();
				break;
			case WriteStep::kNextNumberOrWait:
				if (!_MoveOn())
				{
					_BoundPending();
					return;
				}
				break;
			case WriteStep::kGiveUp:
				_GiveUpFirstAppend(inEnd);
				break;
			case WriteStep::kWait:
				_BoundPending();
				return;
		}
	}
}

VSplitableLogFile::WriteStep VSplitableLogFile::_WriteWhatFits(size_t& ioEnd)
{
	// The look at the file's size and the writes sized by it are one step for every writer of
	// the series that takes the lock, in this process or another.
	const StAppendLock lock(*this);
	const size_t header = fHeaderDue ? fHeaderBytes.size() : 0;
	const int64 size = _CurrentSize();
	CallRaceHook(RaceStep::LogSizeLooked, this);
	const int64 start = size + int64(header);
	fSize = size;
	// The first append that starts at or past the size limit, and every one after it, waits for
	// the next number; after a move that found no number to take them, the current file takes
	// them until it has grown some more.
	size_t cut = ioEnd;
	if (size < fMoveRetrySize)
		cut = ioEnd;
	else if (start >= sMaxLogFileSize && size > 0)
		return WriteStep::kNextNumber;
	else
	{
		// The appends' starts ascend: when the last one before the end fits, all of them do.
		const auto last = std::lower_bound(fAppendStarts.begin(), fAppendStarts.end(), ioEnd);
		if (last != fAppendStarts.begin() && start + int64(*(last - 1)) >= sMaxLogFileSize)
			cut = *std::find_if(fAppendStarts.begin(), last,
								[&](size_t inAt) { return start + int64(inAt) >= sMaxLogFileSize; });
	}
	// The process's file-size limit: a write past it would take the bytes below it only and cut
	// an append in two. The appends that end past it wait for the next number (an empty file
	// holds the first one, see _WritePending).
	const int64 limit = LogFileSizeLimit();
	if (start + int64(cut) > limit)
	{
		const auto fitting =
			std::upper_bound(fAppendStarts.begin(), fAppendStarts.end(), size_t(std::max<int64>(limit - start, 0)));
		cut = fitting == fAppendStarts.begin() ? 0 : std::min(*(fitting - 1), cut);
		if (cut == 0)
		{
			fWriteError = EFBIG;
			return WriteStep::kNextNumberOrWait;
		}
	}

	// Past the file-size limit, which the look above misses only when the limit was lowered
	// meanwhile or a program that takes no lock appended, a write takes part of its bytes: what
	// it cut in two is taken out of the file again and goes on whole, or is given up when the
	// file has changed since. What a write did not take for another reason (a full disk) waits
	// to go out to this file once it has room again.
	if (header > 0)
	{
		size_t written = 0;
		if (!_Write(fHeaderBytes.data(), header, written))
		{
			if (fWriteError != EFBIG)
			{
				fSize = size + int64(written);
				return WriteStep::kWait;
			}
			if (written > 0)
				CutLogFileBack(fFile, int64(written));
			fSize = _CurrentSize();
			return size == 0 ? WriteStep::kGiveUp : WriteStep::kNextNumberOrWait;
		}
		fHeaderDue = false;
	}
	size_t written = 0;
	const bool whole = _Write(fPending.data(), cut, written);
	if (written > 0)
		fWroteToFile = true;
	fSize = start + int64(written);
	if (whole || fWriteError != EFBIG)
	{
		_Consume(written);
		ioEnd -= written;
		if (!whole)
			return WriteStep::kWait;
		return ioEnd == 0 ? WriteStep::kDone : WriteStep::kAgain;
	}
	// The whole appends the write took stay; the one it cut is taken out again.
	size_t kept = written;
	if (!std::binary_search(fAppendStarts.begin(), fAppendStarts.end(), written))
	{
		const auto after = std::upper_bound(fAppendStarts.begin(), fAppendStarts.end(), written);
		kept = after == fAppendStarts.begin() ? 0 : *(after - 1);
	}
	if (kept < written && !CutLogFileBack(fFile, int64(written - kept)))
	{
		// Another writer's bytes came after it: its rest is given up, never written elsewhere.
		fSize = _CurrentSize();
		_Consume(written);
		ioEnd -= written;
		_GiveUpFirstAppend(ioEnd);
		return ioEnd == 0 ? WriteStep::kDone : WriteStep::kNextNumberOrWait;
	}
	fSize = _CurrentSize();
	_Consume(kept);
	ioEnd -= kept;
	if (kept == 0 && size == 0)
		return WriteStep::kGiveUp;
	return WriteStep::kNextNumberOrWait;
}

std::string VSplitableLogFile::_FileNameBytes(int32 inNumber) const
{
	VString name;
	BuildLogFileNameWithExt(fName, inNumber, fExtension, name);
	return ToUTF8(name);
}

bool VSplitableLogFile::_OpenFolder()
{
	if (fFolder >= 0)
		return true;
	VString path;
	fFolderPath.GetPosixPath(path);
	if (path.IsEmpty())
		return false;
	fFolder = OpenLogFolder(ToUTF8(path).c_str());
	return fFolder >= 0;
}

bool VSplitableLogFile::_OpenCurrent(LogFileOpening inOpening)
{
	_AdoptCurrent(OpenLogFileAt(fFolder, _FileNameBytes(fNumber).c_str(), inOpening));
	return fFile >= 0;
}

void VSplitableLogFile::_AdoptCurrent(int inFile)
{
	fFile = inFile;
	fSize = fFile >= 0 ? std::max<int64>(LogFileSize(fFile), 0) : 0;
	fMoveRetrySize = 0;
	fLockable = true;
	fHeaderDue = true;
	fHeaderBytes.clear();
	if (!fHeader.IsEmpty())
	{
		StStringConverter<char> bytes(fHeader, fCharSet);
		fHeaderBytes.assign(bytes.GetCPointer(), size_t(bytes.GetSize()));
	}
	fWroteToFile = false;
}

void VSplitableLogFile::_CloseCurrent()
{
	if (fFile < 0)
		return;
	if (fWroteToFile && !fFooter.IsEmpty())
	{
		// Whole or not at all: past the file-size limit it would be cut.
		StStringConverter<char> bytes(fFooter, fCharSet);
		_WriteWholeOrNothing(bytes.GetCPointer(), size_t(bytes.GetSize()));
	}
	CloseLogFile(fFile);
	fFile = -1;
}

bool VSplitableLogFile::Open(bool inTruncate, bool inFindUnused)
{
	return _Open(inTruncate ? LogFileOpening::StartAfresh : LogFileOpening::Continue, inFindUnused);
}

bool VSplitableLogFile::_Open(LogFileOpening inOpening, bool inFindUnused)
{
	if (fFile < 0)
	{
		VString path;
		_BuildFilePath(path, fNumber);
		if (path.IsEmpty() || !_OpenFolder())
		{
			fOpenError = path.IsEmpty() ? EINVAL : errno;
			fFresh = true;
			return false;
		}
		if (inFindUnused)
		{
			while (LogFileExistsAt(fFolder, _FileNameBytes(fNumber).c_str()))
				++fNumber;
		}
		// A file at or past the limit is opened all the same: the first append moves on.
		fOpenError = _OpenCurrent(inOpening) ? 0 : errno;
		fPending.reserve(kWriteBufferSize);
	}
	fFresh = true;
	return fFile >= 0;
}

bool VSplitableLogFile::Open(int32 inNumber, bool inTruncate)
{
	fNumber = inNumber;
	return Open(inTruncate, false);
}

void VSplitableLogFile::SetLogNumber(int32 inNumber, bool inTruncate)
{
	fNumber = inNumber;
	if (fFile >= 0)
	{
		Close();
		Open(inTruncate, false);
	}
}

void VSplitableLogFile::Close()
{
	if (fFile < 0)
		return;
	_WritePending();
	if (fFile < 0)
		return;
	// What no write took is given up with the file.
	if (!fPending.empty())
	{
		fLostAppends += int64(fAppendStarts.size()) + 1;
		fPending.clear();
		fAppendStarts.clear();
		fCurrentAppend = 0;
	}
	// A file opened and closed without an append still gets its header and footer.
	if (fHeaderDue && !fHeaderBytes.empty() && _WriteWholeOrNothing(fHeaderBytes.data(), fHeaderBytes.size()))
		fWroteToFile = true;
	_CloseCurrent();
}

void VSplitableLogFile::Flush()
{
	if (fFile >= 0)
		_WritePending();
}

bool VSplitableLogFile::_MoveOn()
{
	if (fFolder < 0 || fFile < 0)
		return false;
	// The next number whose file opens and has room, found while the current file stays open:
	// a number that cannot be opened (a folder at its name) is passed over, and when none of
	// the next few opens, the current file goes on taking the appends. Another run that shares
	// the base name may have started a next file already and be writing it: it is continued,
	// never emptied. A link or a special file at its name is replaced.
	int32 next = fNumber;
	int file = -1;
	for (int unopenable = 0; unopenable < kMostUnopenableNumbers && next < INT32_MAX;)
	{
		++next;
		file = OpenLogFileAt(fFolder, _FileNameBytes(next).c_str(), LogFileOpening::ContinueOrReplace);
		if (file < 0)
		{
			fOpenError = errno;
			++unopenable;
			continue;
		}
		const int64 size = LogFileSize(file);
		if (size < sMaxLogFileSize || size <= 0)
			break;
		CloseLogFile(file);
		file = -1;
	}
	if (file < 0)
	{
		fMoveRetrySize = std::max(fSize, int64(0)) + int64(kWriteBufferSize);
		return false;
	}
	_CloseCurrent();
	// Each number passed removes the file that falls out of the number kept; a file that is
	// missing, cannot be removed or is still written by another run is left alone.
	for (int32 old = fNumber; old < next; ++old)
		if (fMaxLogsToKeep > 0 && old >= fMaxLogsToKeep)
			RemoveLogFileAt(fFolder, _FileNameBytes(old + 1 - fMaxLogsToKeep).c_str());
	fNumber = next;
	_AdoptCurrent(file);
	return true;
}

int32 VSplitableLogFile::CheckLogSize()
{
	if (fFile < 0 || fSize < fMoveRetrySize ||
		fSize + int64((fHeaderDue ? fHeaderBytes.size() : 0) + fPending.size()) < sMaxLogFileSize)
		return 0;
	// The pending appends were taken while the file had room: they go out first, to this file
	// or the next ones.
	const int32 old = fNumber;
	_WritePending();
	if (fFile >= 0 && fSize >= sMaxLogFileSize && fSize >= fMoveRetrySize)
		_MoveOn();
	if (fNumber == old)
		return 0;
	fFresh = true;
	return fNumber;
}

void VSplitableLogFile::CheckEndOfLine()
{
	if (fFresh)
		fFresh = false;
	else if (!fSeparator.IsEmpty() && fFile >= 0)
		_WriteText(fSeparator);
}

void VSplitableLogFile::AppendFormattedString(const char* inFormat, ...)
{
	CheckLogSize();
	if (fFile < 0)
		return;
	_BeginAppend();
	CheckEndOfLine();
	va_list args;
	va_start(args, inFormat);
	va_list again;
	va_copy(again, args);
	char text[512];
	const int length = std::vsnprintf(text, sizeof(text), inFormat, args);
	if (length >= 0 && size_t(length) < sizeof(text))
		_Put(text, size_t(length));
	else if (length >= 0)
	{
		std::string longer(size_t(length) + 1, '\0');
		std::vsnprintf(longer.data(), longer.size(), inFormat, again);
		_Put(longer.data(), size_t(length));
	}
	va_end(again);
	va_end(args);
	_EndAppend();
}

void VSplitableLogFile::AppendString(const char* inText)
{
	AppendString(inText, inText != nullptr ? std::strlen(inText) : 0);
}

void VSplitableLogFile::AppendString(const char* inText, size_t inLength)
{
	CheckLogSize();
	if (fFile < 0)
		return;
	_BeginAppend();
	CheckEndOfLine();
	if (inText != nullptr && inLength > 0)
		_Put(inText, inLength);
	_EndAppend();
}

void VSplitableLogFile::AppendString(const VString& inText)
{
	CheckLogSize();
	if (fFile < 0)
		return;
	_BeginAppend();
	CheckEndOfLine();
	_WriteText(inText);
	_EndAppend();
}

// ---------------------------------------------------------------------------------------------
// VLog4jMsgFileLogger

VLog4jMsgFileLogger::VLog4jMsgFileLogger(const VFolder& inFolder, const VString& inName)
	: fFolderPath(inFolder.GetPath()), fName(inName), fListener(this)
{
	// A folder made from a path without its final separator (a command line's path option
	// gives the text as it is) names the folder of that name, not its parent.
	if (fFolderPath.IsFile())
	{
		VString posix;
		fFolderPath.GetPosixPath(posix);
		if (!posix.IsEmpty())
		{
			posix.AppendUniChar('/');
			fFolderPath.FromFullPath(posix, FilePathStyle_Posix);
		}
	}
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
	{
		// Refused with its reason.
		Start(1);
		return;
	}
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
	// Without file 1, a series whose first files were pruned goes on from its newest file: were
	// it started again at 1, its next moves would pass the number kept, and prune this run's own
	// files before older ones.
	int32 newest = n - 1;
	if (newest == 0)
	{
		// The names BuildLogFileName gives.
		const std::string prefix = ToUTF8(fName) + "_";
		newest = HighestLogFileNumber(ToUTF8(folder).c_str(), prefix.c_str(), ".txt");
	}
	Start(newest > 0 ? newest : 1);
}

void VLog4jMsgFileLogger::Start(int32 inNumber)
{
	// Why the logger does not start, pushed once our lock is released: a pushed error is logged,
	// and the process logger's lock comes before ours.
	bool refused = false;
	int openError = -1;
	VString fileName;
	{
		StLocker locker(&fLock);
		if (fFile != nullptr)
			return;
		if (!_CanStart())
			refused = true;
		else
		{
			VRefPtr<VFolder> folder(new VFolder(fFolderPath), true);
			fFile = new VSplitableLogFile(*folder, fName, inNumber, false);
			if (fFile->Open(false, false))
			{
				fStarted = true;
				fLastOpenError = 0;
				fLastWriteError = 0;
				fLastLostLines = 0;
			}
			else
			{
				openError = fFile->GetOpenError();
				fFile->GetCurrentFileName(fileName);
				delete fFile;
				fFile = nullptr;
			}
		}
	}
	if (refused)
	{
		StThrowError<VErrorBase> error(VE_INVALID_PARAMETER);
		error.SetParam("path", fFolderPath.GetPath());
		error.SetParam("name", fName);
		return;
	}
	if (!fStarted)
	{
		VFilePath file(fFolderPath);
		file.ToSubFile(fileName);
		if (WrapFileError(MakePosixError(openError), file, VE_FILE_CANNOT_OPEN) == VE_OK)
			ThrowFileError(file, VE_FILE_CANNOT_OPEN);
		return;
	}
	// The process logger calls Put under its own lock, and Put takes ours: register only
	// once ours is released.
	if (ILogger* logger = VErrorProcessLink::GetLogger())
		logger->AddLogListener(&fListener);
}

void VLog4jMsgFileLogger::Stop()
{
	if (ILogger* logger = VErrorProcessLink::GetLogger())
	{
		// The records waiting in the process logger were logged while this logger was started:
		// they reach the file before the listener goes (without holding our lock, which Put takes).
		if (fStarted)
			logger->Flush();
		logger->RemoveLogListener(&fListener);
	}
	StLocker locker(&fLock);
	if (fFile != nullptr)
	{
		fFile->Close();
		fLastOpenError = fFile->GetOpenError();
		fLastWriteError = fFile->GetWriteError();
		fLastLostLines = fFile->GetLostAppends();
		delete fFile;
		fFile = nullptr;
		fStarted = false;
	}
}

void VLog4jMsgFileLogger::GetFileFailures(int& outOpenError, int& outWriteError, int64& outLostLines) const
{
	StLocker locker(&fLock);
	outOpenError = fFile != nullptr ? fFile->GetOpenError() : fLastOpenError;
	outWriteError = fFile != nullptr ? fFile->GetWriteError() : fLastWriteError;
	outLostLines = fFile != nullptr ? fFile->GetLostAppends() : fLastLostLines;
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
	// First the records still waiting in the process logger, which hands them to this logger's
	// listener (and its other listeners) now; our lock is not held meanwhile, since Put takes it.
	if (fStarted)
	{
		if (ILogger* logger = VErrorProcessLink::GetLogger())
			logger->Flush();
	}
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
	char prefix[16];
	_ReadRecord(inBag, outSource, outLevel, outMessage, prefix);
	if (prefix[0] != 0)
		outMessage.Insert(VString(prefix), 1);
}

void VLog4jMsgFileLogger::_ReadRecord(const VValueBag* inBag, VString& outSource, uint32& outLevel,
									  VString& outMessage, char (&outPrefix)[16])
{
	outPrefix[0] = 0;
	outLevel = ILoggerBagKeys::level.Get(inBag);
	if (inBag == nullptr)
	{
		outMessage.Clear();
		outSource = VErrorProcessLink::GetLogSourceIdentifier();
		return;
	}

	// The attributes read so far, to know whether any of the suffix attributes can be there.
	// The texts are read over what the strings held, which keeps their buffers.
	int32 read = 0;
	if (ILoggerBagKeys::source.Get(inBag, outSource))
		++read;
	else
		outSource = VErrorProcessLink::GetLogSourceIdentifier();
	// A level other than the default is stored; a stored default is not counted, which at worst
	// only sends the record through the suffix look-ups below.
	read += outLevel != ELogLevel_Info ? 1 : 0;
	if (ILoggerBagKeys::message.Get(inBag, outMessage))
		++read;
	else
		outMessage.Clear();
	// The attributes already read may be all there are: the look-ups of the others are spared.
	const int32 count = inBag->GetAttributesCount();
	unsigned long long errorCode = 0;
	if (read < count)
		read += ILoggerBagKeys::error_code.Get(inBag, errorCode) ? 1 : 0;

	unsigned int component = 0;
	if (read < count && ILoggerBagKeys::component_signature.Get(inBag, component))
		++read;
	else
		component = uint32(errorCode >> 32);
	if (component != 0 && !outSource.IsEmpty())
	{
		char code[6] = {'.', char(component >> 24), char(component >> 16), char(component >> 8), char(component), 0};
		bool printable = true;
		for (int i = 1; i < 5; ++i)
			printable = printable && code[i] >= 0x20 && code[i] < 0x7F;
		// The usual four letters take the plain ASCII path; other bytes go through the converter.
		if (printable)
			outSource.AppendCString(code);
		else
			outSource.AppendBlock(code, 5, VTC_UTF_8);
	}
	if (errorCode != 0)
	{
		// "[%d] " of the low 32 bits as a signed number.
		outPrefix[0] = '[';
		char* end = std::to_chars(outPrefix + 1, outPrefix + 13, int32(uint32(errorCode & 0xFFFFFFFFu))).ptr;
		*end++ = ']';
		*end++ = ' ';
		*end = 0;
	}
	// A record of only these attributes (the usual one) has none of the suffixes below.
	if (count <= read)
		return;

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
	// Their buffers serve every record of the batch.
	VString source;
	VString message;
	for (const VValueBag* record : inBatch)
	{
		uint32 level = 0;
		char prefix[16];
		_ReadRecord(record, source, level, message, prefix);
		if (fOwner->ShouldLog(level))
			_WriteLine(source, level, prefix, message);
	}
	fOwner->fFile->Flush();
}

void VLog4jMsgFileLogger::VLog4jLogListener::Log(const VString& inSource, uint32 inLevel, const VString& inMessage)
{
	if (fOwner->ShouldLog(inLevel))
		_WriteLine(inSource, inLevel, "", inMessage);
}

void VLog4jMsgFileLogger::VLog4jLogListener::Log(const char* inSource, uint32 inLevel, const char* inMessage)
{
	if (!fOwner->ShouldLog(inLevel) || fOwner->fFile == nullptr)
		return;
	// With their lengths: a NUL inside a text is escaped like the other controls.
	_BeginLine();
	if (inSource != nullptr)
		AppendEscapedForLine(inSource, std::strlen(inSource), fLine);
	_MiddleOfLine(inLevel);
	if (inMessage != nullptr)
		AppendEscapedForLine(inMessage, std::strlen(inMessage), fLine);
	_EndLine();
}

void VLog4jMsgFileLogger::VLog4jLogListener::_WriteLine(const VString& inSource, uint32 inLevel, const char* inPrefix,
														 const VString& inMessage)
{
	if (fOwner->fFile == nullptr)
		return;
	_BeginLine();
	_AppendText(inSource);
	_MiddleOfLine(inLevel);
	// Digits, brackets and a blank: nothing to escape.
	fLine.append(inPrefix);
	_AppendText(inMessage);
	_EndLine();
}

void VLog4jMsgFileLogger::VLog4jLogListener::_BeginLine()
{
	// "%llu %s [%s] %s - %s\n", put together here and written at once. The local time of
	// writing is as strftime's "%Y-%m-%d %X" gives it in the C locale; the stamp shows whole
	// seconds, so the zone is consulted once per second.
	int64 seconds = 0;
	int32 nanoseconds = 0;
	CurrentWallClock(seconds, nanoseconds);
	if (seconds != fStampSecond)
	{
		CalendarFields fields;
		fStamp[0] = 0;
		if (SecondsToLocalFields(seconds, fields))
			std::snprintf(fStamp, sizeof(fStamp), "%04d-%02d-%02d %02d:%02d:%02d", int(fields.fYear),
						  int(fields.fMonth), int(fields.fDay), int(fields.fHour), int(fields.fMinute),
						  int(fields.fSecond));
		fStampLength = std::strlen(fStamp);
		fStampSecond = seconds;
	}
	char digits[24];
	const std::to_chars_result number = std::to_chars(digits, digits + sizeof(digits), ILogger::GetSequenceNumber());
	fLine.assign(digits, number.ptr);
	fLine.push_back(' ');
	fLine.append(fStamp, fStampLength);
	fLine.append(" [", 2);
}

void VLog4jMsgFileLogger::VLog4jLogListener::_MiddleOfLine(uint32 inLevel)
{
	struct LevelName
	{
		const char* fText;
		size_t fLength;
	};
	// "] ", the name and " - " together.
	static const LevelName kLevels[] = {{"] DUMP - ", 9},  {"] TRACE - ", 10}, {"] ASSERT - ", 11}, {"] DEBUG - ", 10},
										{"] INFO - ", 9},  {"] WARN - ", 9},   {"] ERROR - ", 10},  {"] FATAL - ", 10}};
	const LevelName& level = kLevels[inLevel <= 7 ? inLevel : uint32(ELogLevel_Info)];
	fLine.append(level.fText, level.fLength);
}

void VLog4jMsgFileLogger::VLog4jLogListener::_EndLine()
{
	fLine.push_back('\n');
	fOwner->fFile->AppendString(fLine.data(), fLine.size());
}

void VLog4jMsgFileLogger::VLog4jLogListener::_AppendText(const VString& inText)
{
	const UniChar* units = inText.GetCPointer();
	const size_t length = size_t(std::max<int32>(inText.GetLength(), 0));
	const size_t at = fLine.size();
	fLine.resize(at + length);
	char* bytes = fLine.data() + at;
	// One pass that copies the units as bytes and notes any that is not a printable ASCII
	// character other than the backslash.
	UniChar other = 0;
	for (size_t i = 0; i < length; ++i)
	{
		const UniChar unit = units[i];
		bytes[i] = char(unit);
		other |= UniChar(UniChar(unit - 0x20) >= 0x5F) | UniChar(unit == '\\');
	}
	if (other == 0)
		return;
	fLine.resize(at);
	AppendUTF8(inText, fTextBytes);
	AppendEscapedForLine(fTextBytes.data(), fTextBytes.size(), fLine);
}

} // namespace plim
