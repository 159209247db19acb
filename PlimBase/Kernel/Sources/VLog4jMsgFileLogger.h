#pragma once
// Log files. `VSplitableLogFile` writes a numbered series of text files "<base>_<n>.txt" in one
// folder and moves on to the next number once the current file passes its size limit, removing
// the file that falls out of the number kept. The folder is opened once, and the series is
// written and pruned in that folder whatever its path later names. `VLog4jMsgFileLogger`
// registers a listener with the process logger while it is started and writes one line per
// record into such a series.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "VCriticalSection.h"
#include "VFilePath.h"
#include "VLogger.h"
#include "VString.h"

namespace plim
{

class VFolder;
class VValueBag;
enum class LogFileOpening;

class VSplitableLogFile : public VObject
{
public:
	// Files kept by a new file object; 0 or less keeps every file.
	static int32 sDefaultMaxLogsToKeep;
	// A file whose size reaches this many bytes makes the next append move on (10 MiB and one
	// byte); tests lower it. The size is the file's, whoever wrote it: what earlier runs left
	// and what other writers append count too.
	static int64 sMaxLogFileSize;
	static constexpr int64 kDefaultMaxLogFileSize = 0xA00001;

	VSplitableLogFile(const VFolder& inFolder, const VString& inName, int32 inNumber, bool inBinary);
	VSplitableLogFile(const VSplitableLogFile&) = delete;
	VSplitableLogFile& operator=(const VSplitableLogFile&) = delete;
	~VSplitableLogFile() override;

	// Opens the current number, continuing an existing file; with inTruncate, a file that no
	// other writer (another run sharing the base name) has open is started afresh instead, one
	// that another writer has open is continued all the same. With inFindUnused, the number
	// first moves up past every existing file.
	bool Open(bool inTruncate, bool inFindUnused);
	bool Open(int32 inNumber, bool inTruncate);
	void SetLogNumber(int32 inNumber, bool inTruncate);
	void Close();
	void Flush();
	bool IsOpen() const { return fFile >= 0; }
	// The system's error number of the last opening that failed, 0 after an Open that worked
	// and until an opening fails: a move to the next number that passes over a number it
	// cannot open (a folder at its name) keeps that number's error.
	int GetOpenError() const { return fOpenError; }
	// The system's error number of the last write that failed (ENOSPC, ...), 0 while none did;
	// EFBIG once the process's file-size limit kept an append from a file. The bytes a write did
	// not take wait for the next write; past 1 MiB waiting, the oldest appends are given up. Under
	// the file-size limit each append is written whole to one file, the next number taking those
	// that would pass the limit, or given up when it is longer than the limit itself (which makes
	// no new number); writers of the series in other processes under the same limit included.
	int GetWriteError() const { return fWriteError; }
	// The appends that no file took: given up while waiting, or still waiting when the file
	// closed (appends made while no file is open are dropped and not counted).
	int64 GetLostAppends() const { return fLostAppends; }

	// Moves to the next number when the current file has reached the limit; the new number, or
	// 0 when nothing happened. The next file is continued when it exists (another run sharing
	// the base name may be writing it), never emptied, and passed over as well when it has
	// reached the limit too; the file that falls out of the number kept is removed unless
	// another writer still has it open. So a file passes the limit by at most one append of
	// each of its writers.
	int32 CheckLogSize();
	void CheckEndOfLine();

	void AppendFormattedString(const char* inFormat, ...) __attribute__((format(printf, 2, 3)));
	void AppendString(const char* inText);
	void AppendString(const char* inText, size_t inLength);
	void AppendString(const VString& inText);

	int32 GetLogNumber() const { return fNumber; }
	int32 GetMaxLogsToKeep() const { return fMaxLogsToKeep; }
	void SetMaxLogsToKeep(int32 inCount) { fMaxLogsToKeep = inCount; }
	void SetHeader(const VString& inText) { fHeader = inText; }
	void SetFooter(const VString& inText) { fFooter = inText; }
	void SetExtension(const VString& inText) { fExtension = inText; }
	void SetSeparator(const VString& inText) { fSeparator = inText; }

	void GetCurrentFileName(VString& outName) const;
	// The full POSIX path of a number; empty for an empty folder path.
	void _BuildFilePath(VString& outPath, int32 inNumber) const;

	static void BuildLogFileName(const VString& inName, int32 inNumber, VString& outName);
	static void BuildLogFileNameWithExt(const VString& inName, int32 inNumber, const VString& inExtension,
										VString& outName);

private:
	bool _Open(LogFileOpening inOpening, bool inFindUnused);
	void _WriteText(const VString& inText);
	// The file name of a number in UTF-8.
	std::string _FileNameBytes(int32 inNumber) const;
	bool _OpenFolder();
	// The steps of every append around its text: the append starts a unit of what goes out,
	// and the text goes out once the buffer is full.
	void _BeginAppend();
	void _EndAppend();
	// Appends the bytes to what goes out with the next write. Each write holds whole appends,
	// and the logger appends one line at a time, so another process appending to the file
	// meanwhile never lands inside a line: the pending appends go out first when this one would
	// pass the buffer's size, and an append larger than that goes out alone in one write.
	void _Put(const char* inBytes, size_t inLength);
	// Writes the pending appends that start before inEnd. The file's size is looked at just
	// before the write: the appends that start at or past the limit go to the next number (an
	// empty file takes the first one whatever its size), and so do those that would end past the
	// process's file-size limit; an append that no file could hold under that limit is given up
	// and counted where it stands, and the appends after it go on to the same file.
	void _WritePending(size_t inEnd);
	void _WritePending() { _WritePending(fPending.size()); }
	// What _WritePending does after one step of writing.
	enum class WriteStep
	{
		kDone,			  // every append before the end went out
		kAgain,			  // some went out: look again
		kNextNumber,	  // the file reached the size limit: the next number, or this file a while more
		kNextNumberOrWait, // the file-size limit: the next number, or the appends wait
		kGiveUp,		  // an empty file took nothing of the first append: it is given up
		kWait			  // the file took no more for now (a full disk): the appends wait
	};
	// One look at the file's size and the writes it allows, as one step for every writer of the
	// series (under the append lock); the appends written leave the buffer and ioEnd.
	WriteStep _WriteWhatFits(size_t& ioEnd);
	// Writes the bytes when they fit within the file-size limit, under the append lock; a write
	// cut by the limit after all is taken out again. Whether they were written.
	bool _WriteWholeOrNothing(const char* inBytes, size_t inLength);
	// Holds the append lock of the current file for its scope, when the file can be locked.
	class StAppendLock
	{
	public:
		explicit StAppendLock(VSplitableLogFile& inFile);
		~StAppendLock();
		StAppendLock(const StAppendLock&) = delete;
		StAppendLock& operator=(const StAppendLock&) = delete;

	private:
		int fFile;
	};
	// Opens the next number and closes the current file, passing over the files that have
	// reached the limit already and the numbers that cannot be opened, and pruning the series
	// at each step. False when none of the next numbers could be opened: the current file
	// stays and takes the appends until it has grown by another buffer, when a move is tried
	// again.
	bool _MoveOn();
	// Opens the current number's file and learns its size.
	bool _OpenCurrent(LogFileOpening inOpening);
	// Makes the descriptor (or -1) the current file.
	void _AdoptCurrent(int inFile);
	// One write to the current file; false, with the error kept, when it took fewer bytes.
	bool _Write(const char* inBytes, size_t inLength, size_t& outWritten);
	// Removes the first bytes of what waits, moving the appends' starts with them.
	void _Consume(size_t inLength);
	// Where the first pending append ends, at inEnd at most.
	size_t _FirstAppendEnd(size_t inEnd) const;
	// Counts the first pending append (or what is left of it) as lost and removes it; inEnd
	// moves with it.
	void _GiveUpFirstAppend(size_t& ioEnd);
	// The current file's size as it is now (other writers may have appended), else as last seen.
	int64 _CurrentSize() const;
	// Gives up the oldest whole appends while more than the bound waits.
	void _BoundPending();
	void _CloseCurrent();

	// The file, opened for appending (-1 when closed), and the bytes not written yet.
	int fFile = -1;
	std::string fPending;
	// Where the appends after the first start in fPending, and where the current one starts.
	std::vector<size_t> fAppendStarts;
	size_t fCurrentAppend = 0;
	// The folder's descriptor, opened with the first file and kept until destruction.
	int fFolder = -1;
	// The file's size when it was last looked at, plus what this object wrote since; the
	// pending bytes come on top.
	int64 fSize = 0;
	// After a move that found no number to open, the size below which the current file takes
	// every append; 0 otherwise.
	int64 fMoveRetrySize = 0;
	// Whether the current file's append lock is asked for: false once it could not be had.
	bool fLockable = true;
	// The header goes out with this object's first bytes in a file, the footer when it closes
	// a file that got them.
	bool fHeaderDue = false;
	bool fWroteToFile = false;
	// The header in the file's character set, converted once per file.
	std::string fHeaderBytes;
	VFilePath fFolderPath;
	VString fName;
	int32 fNumber;
	int32 fMaxLogsToKeep;
	CharSet fCharSet;
	VString fHeader;
	VString fFooter;
	VString fExtension;
	VString fSeparator;
	bool fFresh = false;
	int fOpenError = 0;
	int fWriteError = 0;
	int64 fLostAppends = 0;
	// Text and binary files are written alike on Linux.
	bool fBinary;
};

class VLog4jMsgFileLogger : public VObject
{
public:
	VLog4jMsgFileLogger(const VFolder& inFolder, const VString& inName);
	VLog4jMsgFileLogger(const VLog4jMsgFileLogger&) = delete;
	VLog4jMsgFileLogger& operator=(const VLog4jMsgFileLogger&) = delete;
	~VLog4jMsgFileLogger() override;

	// Continues the newest file of an unbroken series 1, 2, ...; without file 1 (a series whose
	// first files were pruned), the file of the highest number; or starts file 1. A folder path
	// without its final separator names that folder. A logger that cannot start (no folder path
	// or base name, a folder that cannot be opened, a file that cannot be opened or made) pushes
	// the reason on the error context and IsStarted stays false.
	virtual void Start();
	// Has the process logger deliver the records waiting in it, unregisters, then closes the file:
	// every record logged while this logger was started is in it. The destructor does the same.
	virtual void Stop();
	virtual bool IsStarted() const;
	// Opens the file of that number for appending and registers with the process logger.
	void Start(int32 inNumber);

	bool ShouldLog(uint32 inLevel) const;
	// Has the process logger deliver the records waiting in it, then writes out the file's bytes.
	void Flush();
	void GetLogFolderPath(VFilePath& outPath) const { outPath = fFolderPath; }
	void GetLogName(VString& outName) const { outName = fName; }
	void SetLogMaxNumberToKeep(int32 inCount);
	int32 GetLogMaxNumberToKeep() const;
	void SetLevelMask(uint32 inMask) { fLevelMask = inMask; }
	uint32 GetLevelMask() const { return fLevelMask; }
	bool _IsStarted() const;
	// How the log file has fared since the logger started: the system's error numbers of its
	// last failed opening (a number passed over when moving on) and of its last failed write,
	// 0 when none failed, and the lines that no file took. A stopped logger answers for the
	// file it last had.
	void GetFileFailures(int& outOpenError, int& outWriteError, int64& outLostLines) const;

	static void BuildLogFileName(const VString& inName, int32 inNumber, VString& outName);
	// The source, level and message text of a record's line.
	static void GetLogInfosFromBag(const VValueBag* inBag, VString& outSource, uint32& outLevel, VString& outMessage);

	// Registered with the process logger; the file logger holds its first reference.
	class VLog4jLogListener : public VObject, public ILogListener
	{
	public:
		explicit VLog4jLogListener(VLog4jMsgFileLogger* inOwner) : fOwner(inOwner) {}
		void Put(std::vector<const VValueBag*>& inBatch) override;
		// One line per record: the backslash and the control characters of the source and the
		// message (line feeds, carriage returns, escapes, C1 controls) are written escaped in C
		// style, so no text can end the line or make one up.
		void Log(const VString& inSource, uint32 inLevel, const VString& inMessage);
		void Log(const char* inSource, uint32 inLevel, const char* inMessage);

	private:
		// The line up to the source's place: the sequence number, the time stamp and " [".
		void _BeginLine();
		// From the source's end to the message's place: "] ", the level's name and " - ".
		void _MiddleOfLine(uint32 inLevel);
		// The line feed, and the line to the file.
		void _EndLine();
		// A record's texts, escaped as they are copied into the line: each is scanned once, and
		// one without control characters, backslash or units beyond ASCII is copied whole.
		void _AppendText(const VString& inText);
		void _WriteLine(const VString& inSource, uint32 inLevel, const char* inPrefix, const VString& inMessage);

		VLog4jMsgFileLogger* fOwner;
		// The time stamp of the last line and its second: the local time is worked out once a
		// second, not once a line.
		int64 fStampSecond = -1;
		char fStamp[512] = {0};
		size_t fStampLength = 0;
		// Buffers reused from line to line: a text in UTF-8 when it needs escaping, and the line.
		std::string fTextBytes;
		std::string fLine;
	};

	// The listener, for callers that deliver batches themselves.
	VLog4jLogListener& GetListener() { return fListener; }

private:
	bool _CanStart() const;
	// The parts of a record's line as GetLogInfosFromBag gives them, but for the error code's
	// "[%d] " before the message, which comes apart (empty without an error code).
	static void _ReadRecord(const VValueBag* inBag, VString& outSource, uint32& outLevel, VString& outMessage,
							char (&outPrefix)[16]);

	mutable VCriticalSection fLock;
	VFilePath fFolderPath;
	VString fName;
	VSplitableLogFile* fFile = nullptr;
	// The failures of the last file, kept when it goes.
	int fLastOpenError = 0;
	int fLastWriteError = 0;
	int64 fLastLostLines = 0;
	std::atomic<bool> fStarted{false};
	std::atomic<uint32> fLevelMask{0xFC};
	VLog4jLogListener fListener;
};

} // namespace plim
