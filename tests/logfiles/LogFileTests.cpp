// The log-file listener and the split log files, on real files in a temporary folder, fed
// directly through the listener and through the process logger's reader task.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/PosixRegex.h"
#include "FaultInjection.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VFolder.h"
#include "VLog4jMsgFileLogger.h"
#include "VLogger.h"
#include "VTask.h"
#include "VValueBag.h"

namespace fs = std::filesystem;

extern char** environ;

namespace plim::test
{
namespace
{

VLogger* sProcessLogger = nullptr;

class LogFileEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		sProcessLogger = new VLogger;
		sProcessLogger->Start();
		VErrorProcessLink::Attach(sProcessLogger, nullptr, VString("LogTests"));
	}
	void TearDown() override
	{
		VErrorProcessLink::Detach();
		sProcessLogger->Stop();
		sProcessLogger->Release();
		VTaskMgr::sInstance.KillAllTasks(2000);
		VTaskMgr::DeInit();
	}
};
[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new LogFileEnvironment);

std::string ReadFile(const fs::path& inPath)
{
	std::ifstream in(inPath, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

std::vector<std::string> Lines(const std::string& inText)
{
	std::vector<std::string> lines;
	std::istringstream in(inText);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// A fresh temporary folder, and the size and keep thresholds restored after each test.
class LogFiles : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/plim-logfiles-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fDir = pattern;
		fFolder = new VFolder(VString((fDir.string() + "/").c_str()), FilePathStyle_Posix);
	}
	void TearDown() override
	{
		fFolder->Release();
		fs::remove_all(fDir);
		VSplitableLogFile::sMaxLogFileSize = VSplitableLogFile::kDefaultMaxLogFileSize;
		VSplitableLogFile::sDefaultMaxLogsToKeep = 50;
	}
	fs::path File(int inNumber, const std::string& inBase = "log") const
	{
		return fDir / (inBase + "_" + std::to_string(inNumber) + ".txt");
	}
	void Touch(int inNumber, const std::string& inText = "old\n") const
	{
		std::ofstream(File(inNumber), std::ios::binary) << inText;
	}
	std::vector<std::string> Names() const
	{
		std::vector<std::string> names;
		for (const auto& entry : fs::directory_iterator(fDir))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	fs::path fDir;
	VFolder* fFolder = nullptr;
};

VValueBag* MakeRecord(const char* inMessage, uint32 inLevel)
{
	VValueBag* bag = new VValueBag;
	if (inMessage != nullptr)
		ILoggerBagKeys::message.Set(bag, VString(inMessage));
	ILoggerBagKeys::level.Set(bag, inLevel);
	ILoggerBagKeys::source.Set(bag, VString("Main"));
	return bag;
}

void PutRecords(VLog4jMsgFileLogger& ioLogger, const std::vector<VValueBag*>& inRecords)
{
	std::vector<const VValueBag*> batch(inRecords.begin(), inRecords.end());
	ioLogger.GetListener().Put(batch);
	for (VValueBag* bag : inRecords)
		bag->Release();
}

TEST_F(LogFiles, LineHasSequenceLocalTimeSourceLevelAndMessage)
{
	VLog4jMsgFileLogger logger(*fFolder, VString("log"));
	logger.Start();
	ASSERT_TRUE(logger.IsStarted());

	VValueBag* record = MakeRecord("Copy failed", ELogLevel_Error);
	ILoggerBagKeys::error_code.Set(record, (uint64(FourCC("UP7J")) << 32) | 101u);
	const std::time_t before = std::time(nullptr);
	PutRecords(logger, {record});
	const std::time_t after = std::time(nullptr);
	logger.Stop();
	EXPECT_FALSE(logger.IsStarted());

	const std::string text = ReadFile(File(1));
	std::vector<std::string> match;
	ASSERT_TRUE(plim::test::RegexSearch(
		text,
		R"(^([0-9]+) ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) \[Main\.UP7J\] ERROR - \[101\] Copy failed
$)",
		&match))
		<< text;
	// The stamp is the local time of writing.
	std::vector<std::string> allowed;
	for (std::time_t t = before; t <= after; ++t)
	{
		std::tm local{};
		localtime_r(&t, &local);
		char stamp[64];
		std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %X", &local);
		allowed.push_back(stamp);
	}
	EXPECT_NE(std::find(allowed.begin(), allowed.end(), match[2]), allowed.end()) << match[2];
}

TEST_F(LogFiles, MaskDecidesLinesAndRefusedLevelsTakeNoSequenceNumber)
{
	VLog4jMsgFileLogger logger(*fFolder, VString("log"));
	logger.Start();
	PutRecords(logger, {MakeRecord("first", ELogLevel_Info), MakeRecord("dump", ELogLevel_Dump),
						MakeRecord("trace", ELogLevel_Trace), MakeRecord("nine", 9), MakeRecord(nullptr, ELogLevel_Warning)});
	logger.SetLevelMask(0xFC | (1u << 9));
	PutRecords(logger, {MakeRecord("nine", 9)});
	logger.Stop();

	const std::vector<std::string> lines = Lines(ReadFile(File(1)));
	ASSERT_EQ(lines.size(), 3u) << ReadFile(File(1));
	const unsigned long long first = std::stoull(lines[0]);
	EXPECT_EQ(std::stoull(lines[1]), first + 1);
	EXPECT_EQ(std::stoull(lines[2]), first + 2);
	EXPECT_NE(lines[0].find("[Main] INFO - first"), std::string::npos);
	// A record without a message gives empty text.
	EXPECT_EQ(lines[1].substr(lines[1].size() - 14), "[Main] WARN - ");
	EXPECT_NE(lines[2].find("[Main] INFO - nine"), std::string::npos);
}

TEST(LogRecords, RecordBecomesSourceLevelAndMessage)
{
	struct Case
	{
		const char* name;
		void (*fill)(VValueBag*);
		const char* source;
		uint32 level;
		const char* message;
	};
	const uint64 up7j = uint64(FourCC("UP7J")) << 32;
	static uint64 sUp7j;
	sUp7j = up7j;
	const Case cases[] = {
		{"component from error code", [](VValueBag* b) { ILoggerBagKeys::error_code.Set(b, sUp7j | 101u); },
		 "Main.UP7J", 4, "[101] msg"},
		{"component signature 0 wins",
		 [](VValueBag* b) {
			 ILoggerBagKeys::error_code.Set(b, sUp7j | 101u);
			 ILoggerBagKeys::component_signature.Set(b, 0u);
		 },
		 "Main", 4, "[101] msg"},
		{"negative low half", [](VValueBag* b) { ILoggerBagKeys::error_code.Set(b, 0xFFFFFFFEull); }, "Main", 4,
		 "[-2] msg"},
		{"stack crawl lines joined",
		 [](VValueBag* b) { ILoggerBagKeys::stack_crawl.Set(b, VString("first\nsecond\n")); }, "Main", 4,
		 "msg, {first ; second ; }"},
		{"suffixes in order",
		 [](VValueBag* b) {
			 ILoggerBagKeys::line_number.Set(b, 12);
			 ILoggerBagKeys::file_name.Set(b, VString("a.cpp"));
			 ILoggerBagKeys::ms_spent.Set(b, 7);
			 ILoggerBagKeys::is_ssl.Set(b, false);
			 ILoggerBagKeys::exchange_id.Set(b, true);
			 ILoggerBagKeys::socket.Set(b, 0x100000005ll);
			 ILoggerBagKeys::task_name.Set(b, VString());
			 ILoggerBagKeys::task_id.Set(b, -3);
			 ILoggerBagKeys::count_bytes_asked.Set(b, 9);
			 ILoggerBagKeys::ms_timeout.Set(b, 50);
		 },
		 "Main", 4,
		 "msg, task #-3, socket 5, exchange endpoint id, without SSL, with 50ms timeout, asked for 9 byte(s), done in "
		 "7ms, a.cpp, 12"},
		{"level kept", [](VValueBag* b) { ILoggerBagKeys::level.Set(b, 6u); }, "Main", 6, "msg"},
	};
	for (const Case& c : cases)
	{
		VValueBag* bag = new VValueBag;
		ILoggerBagKeys::message.Set(bag, VString("msg"));
		ILoggerBagKeys::source.Set(bag, VString("Main"));
		c.fill(bag);
		VString source, message;
		uint32 level = 0;
		VLog4jMsgFileLogger::GetLogInfosFromBag(bag, source, level, message);
		bag->Release();
		EXPECT_EQ(ToUTF8(source), c.source) << c.name;
		EXPECT_EQ(level, c.level) << c.name;
		EXPECT_EQ(ToUTF8(message), c.message) << c.name;
	}

	// A null record: Info, the process's source, nothing else.
	VString source, message("x");
	uint32 level = 0;
	VLog4jMsgFileLogger::GetLogInfosFromBag(nullptr, source, level, message);
	EXPECT_EQ(ToUTF8(source), "LogTests");
	EXPECT_EQ(level, 4u);
	EXPECT_TRUE(message.IsEmpty());
}

TEST_F(LogFiles, StartContinuesTheNewestFileOfAnUnbrokenSeries)
{
	struct Case
	{
		std::vector<int> present;
		int expected;
	};
	// Without file 1 (pruned), the newest file goes on.
	const Case cases[] = {{{}, 1}, {{1, 2, 3}, 3}, {{2}, 2}, {{1, 3}, 1}, {{4, 5, 7}, 7}};
	for (const Case& c : cases)
	{
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove(entry.path());
		for (int n : c.present)
			Touch(n);
		VLog4jMsgFileLogger logger(*fFolder, VString("log"));
		logger.Start();
		PutRecords(logger, {MakeRecord("new", ELogLevel_Info)});
		logger.Stop();
		const std::string text = ReadFile(File(c.expected));
		const bool existed = std::find(c.present.begin(), c.present.end(), c.expected) != c.present.end();
		EXPECT_EQ(text.rfind("old\n", 0) == 0, existed) << c.expected;
		EXPECT_NE(text.find("INFO - new\n"), std::string::npos) << c.expected;
	}
}

TEST_F(LogFiles, StartOnNumberAppendsOrCreatesAndRefusesBadFolders)
{
	Touch(5);
	{
		VLog4jMsgFileLogger logger(*fFolder, VString("log"));
		logger.SetLogMaxNumberToKeep(7);
		EXPECT_EQ(logger.GetLogMaxNumberToKeep(), 0);
		logger.Start(5);
		EXPECT_EQ(logger.GetLogMaxNumberToKeep(), 50);
		PutRecords(logger, {MakeRecord("five", ELogLevel_Info)});
		logger.Start(6); // already started: nothing
	}
	const std::string five = ReadFile(File(5));
	EXPECT_EQ(five.rfind("old\n", 0), 0u);
	EXPECT_NE(five.find("INFO - five"), std::string::npos);
	EXPECT_FALSE(fs::exists(File(6)));

	VLog4jMsgFileLogger unnamed(*fFolder, VString());
	unnamed.Start();
	EXPECT_FALSE(unnamed.IsStarted());

	VFolder* missing = new VFolder(VString((fDir.string() + "/missing/").c_str()), FilePathStyle_Posix);
	VLog4jMsgFileLogger nowhere(*missing, VString("log"));
	missing->Release();
	nowhere.Start();
	EXPECT_FALSE(nowhere.IsStarted());
}

// A folder given by a path without its final separator (as a command line's path option gives
// it) is the folder that path names: the logger starts there. A logger that cannot start says
// why on the error context, and IsStarted is false.
TEST_F(LogFiles, LoggerOnAFolderPathWithoutItsSeparatorStartsThereOrSaysWhy)
{
	const std::string posix = fDir.string();
	VFilePath path(VString(posix.c_str()), FilePathStyle_Posix);
	ASSERT_FALSE(path.IsFolder());
	{
		StErrorContextInstaller context;
		VRefPtr<VFolder> folder(new VFolder(path), true);
		VLog4jMsgFileLogger logger(*folder, VString("log"));
		logger.Start();
		ASSERT_TRUE(logger.IsStarted());
		PutRecords(logger, {MakeRecord("kept", ELogLevel_Info)});
		logger.Stop();
		EXPECT_NE(ReadFile(File(1)).find("INFO - kept"), std::string::npos);
		EXPECT_EQ(context.GetLastError(), VE_OK);
	}

	fs::create_symlink(fDir / "elsewhere", fDir / "linked_1.txt");
	struct Case
	{
		const char* name;
		std::string folder;
		const char* base;
	};
	const Case cases[] = {
		{"missing folder", posix + "/missing", "log"},
		{"missing folder with separator", posix + "/missing/", "log"},
		{"no base name", posix, ""},
		{"link at the file's name", posix, "linked"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		StErrorContextInstaller context;
		VRefPtr<VFolder> folder(new VFolder(VFilePath(VString(c.folder.c_str()), FilePathStyle_Posix)), true);
		VLog4jMsgFileLogger logger(*folder, VString(c.base));
		logger.Start();
		EXPECT_FALSE(logger.IsStarted());
		EXPECT_NE(context.GetLastError(), VE_OK);
	}
	EXPECT_FALSE(fs::exists(fDir / "missing"));
	EXPECT_FALSE(fs::exists(fDir / "elsewhere"));
}

// The next file may be one that another run sharing the base name has started: it is continued,
// never emptied.
TEST_F(LogFiles, AppendMovesOnPastTheLimitAndContinuesTheNextFile)
{
	VSplitableLogFile::sMaxLogFileSize = 10;
	Touch(2, "other\n");
	VSplitableLogFile file(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(file.Open(false, false));
	file.AppendString("123456789"); // position 9: below the limit
	EXPECT_EQ(file.CheckLogSize(), 0);
	file.AppendString("0"); // still file 1; position now 10
	EXPECT_EQ(file.GetLogNumber(), 1);
	file.AppendString("next");
	EXPECT_EQ(file.GetLogNumber(), 2);
	file.Close();
	EXPECT_EQ(ReadFile(File(1)), "1234567890");
	EXPECT_EQ(ReadFile(File(2)), "other\nnext");
}

// A file another writer has open is neither removed when it falls out of the kept number nor
// emptied by an opening that asks for truncation: it is left, and continued, whole.
TEST_F(LogFiles, FilesAnotherWriterHasOpenAreNeitherRemovedNorEmptied)
{
	for (int n = 1; n <= 3; ++n)
		Touch(n);
	VSplitableLogFile::sMaxLogFileSize = 8;
	VSplitableLogFile writer(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(writer.Open(false, false));
	VSplitableLogFile mover(*fFolder, VString("log"), 3, false);
	mover.SetMaxLogsToKeep(3);
	ASSERT_TRUE(mover.Open(false, false));
	mover.AppendString("1234");
	mover.AppendString("x"); // moves from 3 to 4: file 1 falls out, but it is being written
	EXPECT_EQ(mover.GetLogNumber(), 4);
	EXPECT_TRUE(fs::exists(File(1)));

	VSplitableLogFile truncating(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(truncating.Open(true, false));
	truncating.AppendString("t");
	truncating.Close();
	writer.AppendString("w");
	writer.Close();
	EXPECT_EQ(ReadFile(File(1)), "old\ntw");

	// File 2 is written by nobody: it goes when the mover passes 5.
	mover.AppendString("1234567");
	mover.AppendString("y");
	EXPECT_EQ(mover.GetLogNumber(), 5);
	mover.Close();
	EXPECT_FALSE(fs::exists(File(2)));
	EXPECT_TRUE(fs::exists(File(1)));
	// Nobody writes file 1 now: a truncating opening starts it afresh.
	VSplitableLogFile again(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(again.Open(true, false));
	again.AppendString("fresh");
	again.Close();
	EXPECT_EQ(ReadFile(File(1)), "fresh");
}

TEST_F(LogFiles, MovingOnRemovesTheFileThatFallsOutOfTheKeptNumber)
{
	struct Case
	{
		int keep;
		int from;
		std::vector<int> removed;
	};
	// Moving from file `from` to the next one with files 1..from present.
	const Case cases[] = {{3, 3, {1}}, {3, 2, {}}, {50, 50, {1}}, {50, 49, {}}, {0, 5, {}}, {-1, 5, {}}};
	for (const Case& c : cases)
	{
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove(entry.path());
		for (int n = 1; n <= c.from; ++n)
			Touch(n);
		VSplitableLogFile::sMaxLogFileSize = 8;
		VSplitableLogFile file(*fFolder, VString("log"), c.from, false);
		file.SetMaxLogsToKeep(c.keep);
		ASSERT_TRUE(file.Open(false, false));
		file.AppendString("1234"); // the file reaches the limit
		file.AppendString("x");
		EXPECT_EQ(file.GetLogNumber(), c.from + 1) << c.keep << " " << c.from;
		file.Close();
		for (int n = 1; n <= c.from + 1; ++n)
		{
			const bool removed = std::find(c.removed.begin(), c.removed.end(), n) != c.removed.end();
			EXPECT_EQ(fs::exists(File(n)), !removed) << c.keep << " " << c.from << " file " << n;
		}
	}
}

// A file at or past the limit is left as it is: the first record goes to the next number, which
// is continued when it exists (never emptied) and passed over too when it is full, and made
// when it is missing. Below the limit, the same file goes on.
TEST_F(LogFiles, OpeningAFileAtTheLimitMovesOnAtTheFirstRecord)
{
	struct Case
	{
		const char* name;
		std::vector<size_t> sizes; // of files 1, 2, ... before the run; 0: missing
		int number;				   // the file that takes the record
	};
	const Case cases[] = {
		{"below the limit", {99}, 1},
		{"at the limit, next missing", {100}, 2},
		{"past the limit, next continued", {150, 10}, 2},
		{"next full too", {100, 120, 0}, 3},
	};
	VSplitableLogFile::sMaxLogFileSize = 100;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove(entry.path());
		for (size_t n = 0; n < c.sizes.size(); ++n)
			if (c.sizes[n] > 0)
				Touch(int(n + 1), std::string(c.sizes[n] - 1, 'o') + "\n");
		VSplitableLogFile file(*fFolder, VString("log"), 1, false);
		ASSERT_TRUE(file.Open(false, false));
		file.AppendString("record\n");
		EXPECT_EQ(file.GetLogNumber(), c.number);
		file.Close();
		for (size_t n = 0; n < std::max(c.sizes.size(), size_t(c.number)); ++n)
		{
			const size_t before = n < c.sizes.size() ? c.sizes[n] : 0;
			const std::string text = fs::exists(File(int(n + 1))) ? ReadFile(File(int(n + 1))) : std::string();
			EXPECT_EQ(text.size(), before + (int(n + 1) == c.number ? 7u : 0u)) << "file " << n + 1;
			EXPECT_EQ(text.substr(0, before), before > 0 ? std::string(before - 1, 'o') + "\n" : "") << n + 1;
		}
	}
}

// Runs that each continue the newest file and log less than the limit: the limit counts the
// file's size, so a run that finds the file past it moves on, and no file passes the limit by
// more than one line. Every line of every run is kept, in the order of the runs.
TEST_F(LogFiles, ASeriesOfRunsKeepsEachFileWithinTheLimit)
{
	VSplitableLogFile::sMaxLogFileSize = 10000;
	constexpr int kRuns = 5;
	constexpr int kLinesPerRun = 60; // about 100 bytes a line: 6,000 bytes a run
	size_t longest = 0;
	std::vector<std::string> expected;
	for (int run = 0; run < kRuns; ++run)
	{
		VLog4jMsgFileLogger logger(*fFolder, VString("log"));
		logger.Start();
		ASSERT_TRUE(logger.IsStarted()) << run;
		std::vector<VValueBag*> batch;
		for (int line = 0; line < kLinesPerRun; ++line)
		{
			std::string text = "run " + std::to_string(run) + " line " + std::to_string(line) + " ";
			text.resize(64, 'x');
			expected.push_back(text);
			batch.push_back(MakeRecord(text.c_str(), ELogLevel_Info));
			// Batches of ten, as the process logger hands them over.
			if (batch.size() == 10)
			{
				PutRecords(logger, batch);
				batch.clear();
			}
		}
		logger.Stop();
	}
	std::vector<std::string> messages;
	const std::vector<std::string> names = Names();
	for (int n = 1; n <= int(names.size()); ++n)
	{
		ASSERT_TRUE(fs::exists(File(n))) << n;
		for (const std::string& line : Lines(ReadFile(File(n))))
		{
			longest = std::max(longest, line.size() + 1);
			messages.push_back(line.substr(line.find(" - ") + 3));
		}
	}
	for (const std::string& name : names)
		EXPECT_LE(fs::file_size(fDir / name), 10000u + longest) << name;
	EXPECT_GE(names.size(), 3u);
	EXPECT_EQ(messages, expected);
}

// Runs that each continue the series once its first files have been pruned: a run goes on from
// the newest file, so the series never holds more than the number kept and no run's lines are
// pruned before older ones.
TEST_F(LogFiles, ASeriesOfRunsKeepsTheNumberOfFilesAndTheNewestLines)
{
	VSplitableLogFile::sMaxLogFileSize = 200;
	VSplitableLogFile::sDefaultMaxLogsToKeep = 3;
	for (int run = 0; run < 8; ++run)
	{
		VLog4jMsgFileLogger logger(*fFolder, VString("log"));
		logger.Start();
		ASSERT_TRUE(logger.IsStarted()) << run;
		std::vector<VValueBag*> batch;
		std::vector<std::string> lines;
		for (int line = 0; line < 10; ++line)
		{
			lines.push_back("run " + std::to_string(run) + " line " + std::to_string(line));
			batch.push_back(MakeRecord(lines.back().c_str(), ELogLevel_Info));
		}
		PutRecords(logger, batch);
		logger.Stop();

		const std::vector<std::string> names = Names();
		EXPECT_LE(names.size(), 3u) << "run " << run;
		std::string all;
		for (const std::string& name : names)
			all += ReadFile(fDir / name);
		for (const std::string& line : lines)
			EXPECT_NE(all.find("INFO - " + line + "\n"), std::string::npos) << line;
	}
}

// A link planted at a log file's predictable name is never followed: neither when a file is
// continued nor when the next one is started with truncation. The target keeps its bytes.
TEST_F(LogFiles, FilesAreNeverOpenedThroughALinkAtTheirNames)
{
	const fs::path victim = fDir / "victim";
	std::ofstream(victim, std::ios::binary) << "precious";
	fs::create_symlink(victim, File(1));
	{
		VLog4jMsgFileLogger logger(*fFolder, VString("log"));
		logger.Start();
		EXPECT_FALSE(logger.IsStarted());
	}
	EXPECT_EQ(ReadFile(victim), "precious");
	fs::remove(File(1));

	VSplitableLogFile::sMaxLogFileSize = 4;
	fs::create_symlink(victim, File(2));
	VSplitableLogFile file(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(file.Open(false, false));
	file.AppendString("12345");
	file.AppendString("next");
	EXPECT_EQ(file.GetLogNumber(), 2);
	file.Close();
	EXPECT_EQ(ReadFile(victim), "precious");
	EXPECT_FALSE(fs::is_symlink(File(2)));
	EXPECT_EQ(ReadFile(File(2)), "next");
}

// The series stays in the folder it was opened in: when the folder's path is given to another
// folder meanwhile, the next file is made and the old one removed in the opened folder.
TEST_F(LogFiles, SeriesStaysInTheFolderItWasOpenedIn)
{
	for (int n = 1; n <= 3; ++n)
		Touch(n);
	VSplitableLogFile::sMaxLogFileSize = 8;
	VSplitableLogFile file(*fFolder, VString("log"), 3, false);
	file.SetMaxLogsToKeep(3);
	ASSERT_TRUE(file.Open(false, false));
	const fs::path moved = fDir.string() + "-moved";
	fs::rename(fDir, moved);
	fs::create_directory(fDir);
	Touch(1, "other folder\n");
	file.AppendString("1234");
	file.AppendString("x");
	EXPECT_EQ(file.GetLogNumber(), 4);
	file.Close();
	EXPECT_EQ(Names(), std::vector<std::string>{"log_1.txt"});
	EXPECT_EQ(ReadFile(File(1)), "other folder\n");
	EXPECT_FALSE(fs::exists(moved / "log_1.txt"));
	EXPECT_TRUE(fs::exists(moved / "log_4.txt"));
	fs::remove_all(moved);
}

TEST_F(LogFiles, SeriesThroughTheProcessLoggerKeepsTheLastFiles)
{
	VSplitableLogFile::sMaxLogFileSize = 200;
	VSplitableLogFile::sDefaultMaxLogsToKeep = 3;
	VLog4jMsgFileLogger logger(*fFolder, VString("run"));
	logger.Start();
	ASSERT_TRUE(logger.IsStarted());
	for (int i = 0; i < 40; ++i)
		sProcessLogger->LogMessage(ELogLevel_Info, VString(("line " + std::to_string(i)).c_str()), VString("Main"));
	sProcessLogger->Flush();
	logger.Stop();

	const std::vector<std::string> names = Names();
	ASSERT_EQ(names.size(), 3u);
	// Every line of the newest file comes from this run, in order, and the last one is last.
	std::vector<int> numbers;
	for (const std::string& name : names)
		numbers.push_back(std::stoi(name.substr(4)));
	std::sort(numbers.begin(), numbers.end());
	EXPECT_EQ(numbers[1], numbers[0] + 1);
	EXPECT_EQ(numbers[2], numbers[0] + 2);
	const std::vector<std::string> last = Lines(ReadFile(fDir / ("run_" + std::to_string(numbers[2]) + ".txt")));
	ASSERT_FALSE(last.empty());
	EXPECT_NE(last.back().find("[Main] INFO - line 39"), std::string::npos) << last.back();
	for (const std::string& name : names)
		EXPECT_LE(fs::file_size(fDir / name), 200u + 80u) << name;
}

// Runs that share a log folder: the one that creates the file and the one that continues it
// both append, so neither writes over the other's lines.
TEST_F(LogFiles, RunsThatCreateAndContinueAFileKeepEachOthersLines)
{
	VLog4jMsgFileLogger first(*fFolder, VString("run"));
	first.Start(); // creates run_1.txt
	VLog4jMsgFileLogger second(*fFolder, VString("run"));
	second.Start(); // continues it
	ASSERT_TRUE(first.IsStarted());
	ASSERT_TRUE(second.IsStarted());
	for (int i = 0; i < 20; ++i)
	{
		PutRecords(first, {MakeRecord(("first " + std::to_string(i)).c_str(), ELogLevel_Info)});
		PutRecords(second, {MakeRecord(("second " + std::to_string(i)).c_str(), ELogLevel_Info)});
	}
	first.Stop();
	second.Stop();

	ASSERT_EQ(Names(), std::vector<std::string>{"run_1.txt"});
	std::vector<std::string> messages;
	for (const std::string& line : Lines(ReadFile(File(1, "run"))))
	{
		const size_t dash = line.find("] INFO - ");
		ASSERT_NE(dash, std::string::npos) << line;
		messages.push_back(line.substr(dash + 9));
	}
	std::vector<std::string> expected;
	for (int i = 0; i < 20; ++i)
	{
		expected.push_back("first " + std::to_string(i));
		expected.push_back("second " + std::to_string(i));
	}
	EXPECT_EQ(messages, expected);
}

// Each write holds whole lines: a writer whose lines fill more than its buffer between two
// flushes never sends a part of a line, so another writer's line cannot land inside one.
TEST_F(LogFiles, LinesOfTwoWritersStayWholePastTheBuffer)
{
	Touch(1, ""); // both continue the file
	VSplitableLogFile batched(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(batched.Open(false, false));
	VSplitableLogFile eager(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(eager.Open(false, false));
	std::vector<std::string> expected;
	for (int i = 0; i < 2000; ++i)
	{
		// Lines of 12 to 120 bytes, so that buffer ends fall inside lines.
		const std::string line = "batched " + std::to_string(i) + " " + std::string(size_t(i * 37 % 109), 'b');
		batched.AppendString((line + "\n").c_str());
		const std::string other = "eager " + std::to_string(i);
		eager.AppendString((other + "\n").c_str());
		eager.Flush();
		expected.push_back(line);
		expected.push_back(other);
	}
	batched.Close();
	eager.Close();

	std::vector<std::string> lines = Lines(ReadFile(File(1)));
	std::sort(lines.begin(), lines.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_TRUE(lines == expected) << lines.size() << " lines for " << expected.size();
}

// A process logger whose reader task is gone: only a Flush delivers what waits in it, so what a
// file logger writes of it shows what its own calls deliver, with no batch of the reader between.
class QuietProcessLogger
{
public:
	QuietProcessLogger()
	{
		fLogger->Start();
		// The first listener starts the reader, which is created once in the logger's life; its
		// Stop ends it for good.
		fLogger->AddLogListener(&fDummy);
		fLogger->Stop();
		fLogger->RemoveLogListener(&fDummy);
		VErrorProcessLink::SetLogger(fLogger.Get());
	}
	~QuietProcessLogger() { VErrorProcessLink::SetLogger(sProcessLogger); }
	VLogger& operator*() { return *fLogger; }

private:
	class Dummy : public VObject, public ILogListener
	{
	public:
		void Put(std::vector<const VValueBag*>&) override {}
	};
	VRefPtr<VLogger> fLogger{new VLogger, true};
	Dummy fDummy;
};

// Every record logged while the file logger is started is in its file after the file logger's
// own Flush, its Stop or its destructor, without a Flush of the process logger first.
TEST_F(LogFiles, RecordsWaitingInTheProcessLoggerReachTheFileOnFlushStopAndDestruction)
{
	struct Case
	{
		const char* name;
		void (*end)(std::unique_ptr<VLog4jMsgFileLogger>&);
	};
	const Case cases[] = {
		{"flush", [](std::unique_ptr<VLog4jMsgFileLogger>& l) { l->Flush(); }},
		{"stop", [](std::unique_ptr<VLog4jMsgFileLogger>& l) { l->Stop(); }},
		{"destructor", [](std::unique_ptr<VLog4jMsgFileLogger>& l) { l.reset(); }},
	};
	QuietProcessLogger process;
	for (const Case& c : cases)
	{
		auto logger = std::make_unique<VLog4jMsgFileLogger>(*fFolder, VString(c.name));
		logger->Start();
		ASSERT_TRUE(logger->IsStarted()) << c.name;
		for (int i = 1; i <= 3; ++i)
			(*process).LogMessage(ELogLevel_Info, VString(("record " + std::to_string(i)).c_str()), VString("Main"));
		c.end(logger);
		std::vector<std::string> messages;
		for (const std::string& line : Lines(ReadFile(File(1, c.name))))
			messages.push_back(line.substr(line.find(" - ") + 3));
		EXPECT_EQ(messages, (std::vector<std::string>{"record 1", "record 2", "record 3"})) << c.name;
	}
}

// A record is one line whatever its texts hold: control characters and the backslash of the
// source and the message are written in C style (\n, \r, \t, \\, \xHH for the other C0 controls
// and DEL, \u00HH for the C1 controls); every other character is written as it is.
TEST_F(LogFiles, ControlCharactersOfARecordAreEscapedSoItStaysOneLine)
{
	struct Case
	{
		std::u16string text;
		const char* written;
	};
	const Case cases[] = {
		{u"a\nb", R"(a\nb)"},
		{u"x\n1 2026-01-01 00:00:00 [Main] INFO - forged", R"(x\n1 2026-01-01 00:00:00 [Main] INFO - forged)"},
		{u"cr\r tab\t", R"(cr\r tab\t)"},
		{u"\x1B[31mred", R"(\x1B[31mred)"},
		{u"del\x7F bell\a", R"(del\x7F bell\x07)"},
		{u"back\\slash \\n", R"(back\\slash \\n)"},
		{u"next line\u0085 csi\u009B", R"(next line\u0085 csi\u009B)"},
		{std::u16string(u"nul") + char16_t(0) + u"end", R"(nul\x00end)"},
		{u"caf\u00E9 \u2192 \u00A0kept", "caf\xC3\xA9 \xE2\x86\x92 \xC2\xA0kept"},
	};
	VLog4jMsgFileLogger logger(*fFolder, VString("log"));
	logger.Start();
	ASSERT_TRUE(logger.IsStarted());
	std::vector<VValueBag*> records;
	for (const Case& c : cases)
	{
		VValueBag* bag = new VValueBag;
		VString text;
		text.AppendUniChars(reinterpret_cast<const UniChar*>(c.text.data()), int32(c.text.size()));
		ILoggerBagKeys::message.Set(bag, text);
		ILoggerBagKeys::source.Set(bag, VString("Src\n\x1B"));
		records.push_back(bag);
	}
	PutRecords(logger, records);
	logger.Stop();

	const std::vector<std::string> lines = Lines(ReadFile(File(1)));
	ASSERT_EQ(lines.size(), std::size(cases)) << ReadFile(File(1));
	for (size_t i = 0; i < lines.size(); ++i)
	{
		const std::string& line = lines[i];
		EXPECT_NE(line.find(R"( [Src\n\x1B] INFO - )"), std::string::npos) << line;
		EXPECT_EQ(line.substr(line.find(" - ") + 3), cases[i].written) << line;
	}
}

// A log_writer child process on a log folder, driven line by line through its standard input.
class WriterProcess
{
public:
	// With inFileSizeLimit, the writer runs under that RLIMIT_FSIZE with SIGXFSZ at its default
	// ("default") or ignored ("ignore").
	WriterProcess(const fs::path& inFolder, const std::string& inBase, const std::string& inTag, int inLines,
				  long long inLimit, long long inFileSizeLimit = 0, const char* inSignal = "default")
	{
		int commands[2], answers[2];
		if (::pipe2(commands, O_CLOEXEC) != 0)
			return;
		if (::pipe2(answers, O_CLOEXEC) != 0)
		{
			::close(commands[0]);
			::close(commands[1]);
			return;
		}
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, commands[0], 0);
		posix_spawn_file_actions_adddup2(&actions, answers[1], 1);
		const std::string program = PLIM_LOG_WRITER;
		std::vector<std::string> arguments = {program, inFolder.string(), inBase, inTag, std::to_string(inLines),
											  std::to_string(inLimit)};
		if (inFileSizeLimit > 0)
		{
			arguments.push_back(std::to_string(inFileSizeLimit));
			arguments.push_back(inSignal);
		}
		std::vector<char*> argv;
		for (std::string& a : arguments)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		if (posix_spawn(&fPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
			fPid = -1;
		posix_spawn_file_actions_destroy(&actions);
		::close(commands[0]);
		::close(answers[1]);
		fCommands = commands[1];
		fAnswers = ::fdopen(answers[0], "r");
	}
	~WriterProcess() { Quit(); }
	WriterProcess(const WriterProcess&) = delete;
	WriterProcess& operator=(const WriterProcess&) = delete;

	// The writer's next answer line ("started", "ok"), empty at its end.
	std::string Answer()
	{
		char line[64];
		return fAnswers != nullptr && std::fgets(line, sizeof(line), fAnswers) != nullptr ? std::string(line) : std::string();
	}
	// Has the writer write its next line, written and flushed when this returns true.
	bool WriteLine() { return Send('l') && Answer() == "ok\n"; }
	bool Send(char inCommand) { return ::write(fCommands, &inCommand, 1) == 1; }
	// Ends the input and reads the answers up to the writer's "lost <lines> <error>".
	std::string Finish()
	{
		EndInput();
		for (std::string answer = Answer(); !answer.empty(); answer = Answer())
			if (answer.rfind("lost ", 0) == 0)
				return answer;
		return std::string();
	}
	// Tells the writer to end.
	void EndInput()
	{
		if (fCommands >= 0)
			::close(fCommands);
		fCommands = -1;
	}
	// Ends the writer; its exit code (-1 once ended or never started).
	int Quit()
	{
		EndInput();
		if (fAnswers != nullptr)
			std::fclose(fAnswers);
		fAnswers = nullptr;
		int status = 0;
		const pid_t pid = fPid;
		fPid = -1;
		if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
			return -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

private:
	pid_t fPid = -1;
	int fCommands = -1;
	FILE* fAnswers = nullptr;
};

// Runs started in the same second share a base name. Four writers continue the same first file,
// which other runs have already filled past 10 MiB, and write their lines in turns, moving on to
// the next files as their own bytes pass a small limit: no writer empties or removes a file
// another one writes, and every line of every writer is in the folder once.
TEST_F(LogFiles, WritersSharingASeriesKeepEveryLineAcrossMovesOn)
{
	const std::string base = "2026-12-14_16-05-09_log";
	{
		// Full of holes: quick to make.
		std::ofstream(File(1, base), std::ios::binary) << "earlier run\n";
		fs::resize_file(File(1, base), 11 * 1024 * 1024);
	}
	constexpr int kWriters = 4;
	constexpr int kLines = 30;
	std::vector<std::unique_ptr<WriterProcess>> writers;
	for (int w = 0; w < kWriters; ++w)
		writers.push_back(std::make_unique<WriterProcess>(fDir, base, "run" + std::to_string(w), kLines, 600));
	for (int w = 0; w < kWriters; ++w)
		ASSERT_EQ(writers[size_t(w)]->Answer(), "started\n") << w;
	// Every writer has opened the first file before any of them writes.
	for (int line = 0; line < kLines; ++line)
		for (int w = 0; w < kWriters; ++w)
			ASSERT_TRUE(writers[size_t(w)]->WriteLine()) << "writer " << w << " line " << line;
	for (auto& writer : writers)
		writer->EndInput();
	for (auto& writer : writers)
		EXPECT_EQ(writer->Quit(), 0);

	std::vector<std::string> messages;
	std::vector<std::string> names = Names();
	for (const std::string& name : names)
	{
		std::string text;
		if (name == base + "_1.txt")
		{
			// What the earlier runs left is still there, and the new lines follow it.
			constexpr std::streamoff kFilled = 11 * 1024 * 1024;
			ASSERT_GE(fs::file_size(fDir / name), uintmax_t(kFilled));
			std::ifstream in(fDir / name, std::ios::binary);
			std::string start(12, '\0');
			in.read(start.data(), std::streamsize(start.size()));
			EXPECT_EQ(start, "earlier run\n");
			in.seekg(kFilled);
			std::stringstream rest;
			rest << in.rdbuf();
			text = rest.str();
		}
		else
			text = ReadFile(fDir / name);
		for (const std::string& line : Lines(text))
		{
			ASSERT_TRUE(plim::test::RegexSearch(line, R"(^[0-9]+ [-0-9]{10} [:0-9]{8} \[Writer\] INFO - .+$)", nullptr))
				<< name << ": " << line;
			messages.push_back(line.substr(line.find(" - ") + 3));
		}
	}
	EXPECT_GT(names.size(), 2u) << "the writers moved on";
	// The writers write in turns: the file's size is seen before each line, so a file passes
	// the limit by its last line at most.
	for (const std::string& name : names)
	{
		if (name != base + "_1.txt")
		{
			EXPECT_LE(fs::file_size(fDir / name), 600u + 80u) << name;
		}
	}
	std::vector<std::string> expected;
	for (int w = 0; w < kWriters; ++w)
	{
		const std::string tag = "run" + std::to_string(w);
		expected.push_back("Updater starting - " + tag);
		for (int line = 2; line < kLines; ++line)
			expected.push_back(tag + " step " + std::to_string(line));
		expected.push_back("Update successful - " + tag);
	}
	std::sort(messages.begin(), messages.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(messages, expected);
}

// Two runs share a series under a file-size limit (RLIMIT_FSIZE) that the first file nearly
// fills: room for one line, not two. One writer looks at the file's size and is held there
// before its write while the other writes a line. The look and the write are one step for the
// writers of a series, so the second waits for the first and then moves on; neither is ended by
// SIGXFSZ, at its default disposition or ignored, and every line is whole in one file.
TEST_F(LogFiles, WritersSharingASeriesUnderAFileSizeLimitLiveAndKeepEachLineWhole)
{
	constexpr long long kFileSizeLimit = 64 * 1024;
	const std::string filler = std::string(63, 'e') + "\n";
	for (const char* signal : {"default", "ignore"})
	{
		SCOPED_TRACE(signal);
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove_all(entry.path());
		{
			// Whole lines up to 120 bytes below the limit; a writer's line is about 80 bytes.
			std::string earlier;
			while (earlier.size() + filler.size() <= size_t(kFileSizeLimit - 120))
				earlier += filler;
			earlier += std::string(size_t(kFileSizeLimit - 120) - earlier.size() - 1, 'e') + "\n";
			std::ofstream(File(1), std::ios::binary) << earlier;
		}
		WriterProcess first(fDir, "log", "first writer's tag", 2, 10 * 1024 * 1024, kFileSizeLimit, signal);
		WriterProcess second(fDir, "log", "other writer's tag", 2, 10 * 1024 * 1024, kFileSizeLimit, signal);
		ASSERT_EQ(first.Answer(), "started\n");
		ASSERT_EQ(second.Answer(), "started\n");
		ASSERT_TRUE(first.Send('h') && first.Send('l'));
		ASSERT_EQ(first.Answer(), "looked\n");
		ASSERT_TRUE(second.Send('l'));
		// Told that it waits for the first writer, or done when it did not wait.
		const std::string answer = second.Answer();
		ASSERT_TRUE(first.Send('g'));
		EXPECT_EQ(first.Answer(), "ok\n") << "the held writer did not live through its write";
		if (answer == "waiting\n")
		{
			std::string next = second.Answer();
			while (next == "waiting\n")
				next = second.Answer();
			EXPECT_EQ(next, "ok\n");
		}
		else
			EXPECT_EQ(answer, "ok\n");
		EXPECT_TRUE(first.WriteLine());
		EXPECT_TRUE(second.WriteLine());
		EXPECT_EQ(first.Finish().substr(0, 7), "lost 0 ");
		EXPECT_EQ(second.Finish().substr(0, 7), "lost 0 ");
		EXPECT_EQ(first.Quit(), 0) << "128 + 25: ended by SIGXFSZ";
		EXPECT_EQ(second.Quit(), 0) << "128 + 25: ended by SIGXFSZ";

		std::vector<std::string> messages;
		for (const std::string& name : Names())
		{
			const std::string text = ReadFile(fDir / name);
			EXPECT_LE(text.size(), size_t(kFileSizeLimit)) << name;
			EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " ends inside a line";
			for (const std::string& line : Lines(text))
			{
				if (line.find_first_not_of('e') == std::string::npos)
					continue;
				EXPECT_TRUE(plim::test::RegexSearch(line, R"(^[0-9]+ [-0-9]{10} [:0-9]{8} \[Writer\] INFO - .+$)", nullptr))
					<< name << ": " << line;
				messages.push_back(line.substr(line.find(" - ") + 3));
			}
		}
		std::sort(messages.begin(), messages.end());
		EXPECT_EQ(messages, (std::vector<std::string>{"Update successful - first writer's tag",
													  "Update successful - other writer's tag",
													  "Updater starting - first writer's tag",
													  "Updater starting - other writer's tag"}));
	}
}

// The lines "line 00" to "line NN" (inCount of them), each 8 bytes with its line feed.
std::vector<std::string> NumberedLines(int inCount)
{
	std::vector<std::string> lines;
	for (int i = 0; i < inCount; ++i)
	{
		char line[16];
		std::snprintf(line, sizeof(line), "line %02d", i);
		lines.push_back(line);
	}
	return lines;
}

// A number that cannot be opened (a folder at its name) is passed over: the lines go on to the
// number after it, and the opening error is kept. When no number near can be opened, the lines
// stay in the current file.
TEST_F(LogFiles, ANextFileThatCannotBeOpenedIsPassedOver)
{
	struct Case
	{
		const char* fName;
		std::vector<int> fFolders; // numbers with a folder at their name
		std::vector<int> fWithLines;
	};
	const Case cases[] = {
		{"one number", {2}, {1, 3, 4, 5}},
		{"several numbers", {2, 3, 5}, {1, 4, 6, 7}},
		{"every number near", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {1}},
	};
	const std::vector<std::string> lines = NumberedLines(20);
	for (const Case& c : cases)
	{
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove_all(entry.path());
		for (int n : c.fFolders)
			fs::create_directory(File(n));
		VSplitableLogFile::sMaxLogFileSize = 40; // five lines a file
		VSplitableLogFile file(*fFolder, VString("log"), 1, false);
		ASSERT_TRUE(file.Open(false, false));
		for (const std::string& line : lines)
			file.AppendString((line + "\n").c_str());
		file.Close();
		EXPECT_EQ(file.GetOpenError(), EISDIR) << c.fName;
		std::vector<std::string> written;
		std::vector<int> withLines;
		for (int n = 1; n <= 30; ++n)
			if (fs::is_regular_file(File(n)))
			{
				const std::vector<std::string> part = Lines(ReadFile(File(n)));
				written.insert(written.end(), part.begin(), part.end());
				if (!part.empty())
					withLines.push_back(n);
			}
		EXPECT_EQ(written, lines) << c.fName;
		EXPECT_EQ(withLines, c.fWithLines) << c.fName;
		for (int n : c.fFolders)
			EXPECT_TRUE(fs::is_directory(File(n))) << c.fName;
	}
}

// Through the logger: of 20 lines, none is lost past a number that cannot be opened, and the
// logger says what it met, also once it is stopped.
TEST_F(LogFiles, TheLoggerTellsOfTheFailuresOfItsFile)
{
	fs::create_directory(File(2));
	VSplitableLogFile::sMaxLogFileSize = 200;
	VLog4jMsgFileLogger logger(*fFolder, VString("log"));
	logger.Start(1);
	ASSERT_TRUE(logger.IsStarted());
	for (int i = 0; i < 20; ++i)
		PutRecords(logger, {MakeRecord(("record " + std::to_string(i)).c_str(), ELogLevel_Info)});
	logger.Stop();
	int openError = 0;
	int writeError = -1;
	int64 lost = -1;
	logger.GetFileFailures(openError, writeError, lost);
	EXPECT_EQ(openError, EISDIR);
	EXPECT_EQ(writeError, 0);
	EXPECT_EQ(lost, 0);
	std::string all;
	for (int n = 1; n <= 25; ++n)
		if (fs::is_regular_file(File(n)))
			all += ReadFile(File(n));
	for (int i = 0; i < 20; ++i)
		EXPECT_NE(all.find("INFO - record " + std::to_string(i) + "\n"), std::string::npos) << i;
}

// A write the file cannot take is not counted as written: what it did not take goes out with
// the next write, to the next number when the file cannot grow (the process's file-size limit),
// to the same file once there is room again (a full disk), and the failure is kept.
TEST_F(LogFiles, AFailedWriteKeepsItsBytesAndSaysSo)
{
	const std::vector<std::string> lines = NumberedLines(100);
	std::string all;
	for (const std::string& line : lines)
		all += line + "\n";

	// Over the file-size limit, in a child that the limit's signal does not end.
	const pid_t child = ::fork();
	if (child == 0)
	{
		std::signal(SIGXFSZ, SIG_IGN);
		const rlimit limit = {300, 300};
		if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
			std::_Exit(10);
		VSplitableLogFile file(*fFolder, VString("log"), 1, false);
		if (!file.Open(false, false))
			std::_Exit(11);
		for (const std::string& line : lines)
		{
			file.AppendString((line + "\n").c_str());
			file.Flush();
		}
		file.Close();
		std::_Exit(file.GetWriteError() == EFBIG ? 0 : 12);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set; 11: no file; 12: the failure was not kept";
	std::string series;
	for (int n = 1; fs::exists(File(n)); ++n)
	{
		EXPECT_LE(fs::file_size(File(n)), 300u) << n;
		series += ReadFile(File(n));
	}
	EXPECT_EQ(series, all);

	// On a full file system, until room is made.
	for (const auto& entry : fs::directory_iterator(fDir))
		fs::remove_all(entry.path());
	const fs::path mount = fDir / "mnt";
	fs::create_directory(mount);
	if (::geteuid() != 0 || ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=16k") != 0)
		GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
	std::ofstream(mount / "filler", std::ios::binary) << std::string(16 * 1024, 'f');
	VRefPtr<VFolder> folder(new VFolder(VString((mount.string() + "/").c_str()), FilePathStyle_Posix), true);
	VSplitableLogFile file(*folder, VString("log"), 1, false);
	ASSERT_TRUE(file.Open(false, false));
	const std::string big(2000, 'b');
	for (const std::string& line : lines)
	{
		file.AppendString((line + "\n").c_str());
		file.Flush();
	}
	file.AppendString((big + "\n").c_str());
	file.Flush();
	EXPECT_EQ(file.GetWriteError(), ENOSPC);
	fs::remove(mount / "filler");
	file.AppendString("last\n");
	file.Close();
	EXPECT_EQ(file.GetLostAppends(), 0);
	EXPECT_EQ(ReadFile(mount / "log_1.txt"), all + big + "\nlast\n");
	::umount2(mount.c_str(), MNT_DETACH);
}

// Lowers the process's file-size limit for its scope, with the limit's signal ignored so that a
// write past it fails with EFBIG, and puts both back. Nothing is asserted inside the scope: a
// failure's message could not be written to a log file past the limit.
class StFileSizeLimit
{
public:
	explicit StFileSizeLimit(rlim_t inBytes)
	{
		struct sigaction ignore = {};
		ignore.sa_handler = SIG_IGN;
		::sigaction(SIGXFSZ, &ignore, &fOldAction);
		::getrlimit(RLIMIT_FSIZE, &fOldLimit);
		const rlimit lowered = {inBytes, fOldLimit.rlim_max};
		fSet = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
	}
	~StFileSizeLimit()
	{
		::setrlimit(RLIMIT_FSIZE, &fOldLimit);
		::sigaction(SIGXFSZ, &fOldAction, nullptr);
	}
	StFileSizeLimit(const StFileSizeLimit&) = delete;
	StFileSizeLimit& operator=(const StFileSizeLimit&) = delete;
	bool IsSet() const { return fSet; }

private:
	struct sigaction fOldAction = {};
	rlimit fOldLimit = {};
	bool fSet = false;
};

// Under the process's file-size limit, at a size that the series fills several times and at one
// byte, which no line fits: every line is whole in exactly one file or counted lost, the lines
// written before the limit stay where they are, and a limit that lets no line in makes no new
// numbers (whose pruning would remove the files that hold lines).
TEST_F(LogFiles, UnderAFileSizeLimitEachLineIsWholeInOneFileOrCountedLost)
{
	struct Case
	{
		rlim_t limit;
		int before; // lines logged and written out before the limit is lowered
		int under;	// lines logged under the limit, written out by the logger's stop
		int64 lost;
	};
	const Case cases[] = {{100000, 40, 3000, 0}, {1, 200, 300, 300}};
	const std::string padding(60, 'x');
	const auto message = [&](int inNumber) {
		char number[16];
		std::snprintf(number, sizeof(number), "%05d", inNumber);
		return "record " + std::string(number) + " " + padding + " end";
	};
	for (const Case& c : cases)
	{
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove_all(entry.path());
		bool limited = false;
		int openError = -1;
		int writeError = -1;
		int64 lost = -1;
		{
			VLog4jMsgFileLogger logger(*fFolder, VString("log"));
			logger.Start(1);
			ASSERT_TRUE(logger.IsStarted());
			for (int i = 0; i < c.before; ++i)
				PutRecords(logger, {MakeRecord(message(i).c_str(), ELogLevel_Info)});
			logger.Flush();
			StFileSizeLimit limit(c.limit);
			limited = limit.IsSet();
			for (int i = c.before; i < c.before + c.under; ++i)
				PutRecords(logger, {MakeRecord(message(i).c_str(), ELogLevel_Info)});
			logger.Stop();
			logger.GetFileFailures(openError, writeError, lost);
		}
		ASSERT_TRUE(limited) << c.limit;

		std::vector<int> seen(size_t(c.before + c.under), 0);
		int broken = 0;
		const std::vector<std::string> names = Names();
		for (const std::string& name : names)
		{
			const std::string text = ReadFile(fDir / name);
			EXPECT_TRUE(text.empty() || text.back() == '\n') << c.limit << " " << name << " ends inside a line";
			if (name != "log_1.txt")
			{
				EXPECT_LE(text.size(), size_t(c.limit)) << c.limit << " " << name;
			}
			for (const std::string& line : Lines(text))
			{
				// "<sequence> <date> <time> [Main] INFO - record <number> ...", whole.
				int at = 0;
				int number = -1;
				std::sscanf(line.c_str(), "%*d %*10[-0-9] %*8[:0-9] [Main] INFO - %nrecord %d", &at, &number);
				if (at == 0 || number < 0 || number >= int(seen.size()) || line.substr(size_t(at)) != message(number))
					++broken;
				else
					++seen[size_t(number)];
			}
		}
		EXPECT_EQ(broken, 0) << c.limit;
		int missing = 0;
		for (size_t i = 0; i < seen.size(); ++i)
		{
			EXPECT_LE(seen[i], 1) << c.limit << " record " << i;
			missing += seen[i] == 0 ? 1 : 0;
			if (int(i) < c.before)
			{
				EXPECT_EQ(seen[i], 1) << c.limit << " record " << i << " written before the limit";
			}
		}
		EXPECT_EQ(lost, int64(missing)) << c.limit;
		EXPECT_EQ(lost, c.lost) << c.limit;
		EXPECT_EQ(openError, 0) << c.limit;
		EXPECT_EQ(writeError, EFBIG) << c.limit;
		if (c.limit == 1)
			EXPECT_EQ(names, std::vector<std::string>{"log_1.txt"});
		else
			EXPECT_GE(names.size(), 3u) << "the series moved on at the limit";
	}
}

// What another program (one that takes no lock) appends to the log file once the logger has
// looked at its size: bytes up to that many below the file-size limit.
std::string sForeignFile;
long long sForeignEnd = -1;

void AppendForeignBytes(RaceStep inStep, const void*)
{
	if (inStep != RaceStep::LogSizeLooked || sForeignEnd < 0)
		return;
	const int file = ::open(sForeignFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
	struct stat info;
	if (file >= 0 && ::fstat(file, &info) == 0 && info.st_size < sForeignEnd)
	{
		std::string bytes(size_t(sForeignEnd - info.st_size), 'f');
		bytes.back() = '\n';
		[[maybe_unused]] const ssize_t written = ::write(file, bytes.data(), bytes.size());
	}
	if (file >= 0)
		::close(file);
	sForeignEnd = -1;
}

int sFileSizeSignals = 0;
void CountFileSizeSignal(int) { ++sFileSizeSignals; }

// Another program appends to the log file between the logger's look at its size and its write,
// so that the write starts at the file-size limit or would pass it inside the line. The write
// raises no SIGXFSZ for the program, whether the signal is at its default, handled by the
// program or already blocked on the thread by it, and leaves the program's disposition and mask
// as they were; the part of the line that the limit let in is taken out again and the line goes
// whole to the next number.
TEST_F(LogFiles, AWritePastTheFileSizeLimitRaisesNoSignalAndCutsNoLine)
{
	enum class Signal
	{
		kDefault,
		kHandled,
		kBlocked
	};
	struct Case
	{
		Signal signal;
		long long below; // where the other program's bytes end, below the limit
	};
	constexpr long long kLimit = 4096;
	const std::string line = "a line that the other program's bytes meet\n";
	for (const Case c : {Case{Signal::kDefault, 0}, Case{Signal::kDefault, 10}, Case{Signal::kHandled, 0},
						 Case{Signal::kBlocked, 0}})
	{
		SCOPED_TRACE(int(c.signal) * 100 + int(c.below));
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove_all(entry.path());
		const pid_t child = ::fork();
		if (child == 0)
		{
			struct sigaction action = {};
			action.sa_handler = c.signal == Signal::kHandled ? CountFileSizeSignal : SIG_DFL;
			::sigaction(SIGXFSZ, &action, nullptr);
			sigset_t blocked;
			sigemptyset(&blocked);
			if (c.signal == Signal::kBlocked)
				sigaddset(&blocked, SIGXFSZ);
			::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
			const rlimit limit = {rlim_t(kLimit), RLIM_INFINITY};
			if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
				std::_Exit(10);
			VSplitableLogFile file(*fFolder, VString("log"), 1, false);
			if (!file.Open(false, false))
				std::_Exit(11);
			file.AppendString("first line\n");
			file.Flush();
			sForeignFile = File(1).string();
			sForeignEnd = kLimit - c.below;
			SetRaceHook(AppendForeignBytes);
			file.AppendString(line.c_str());
			file.Flush();
			SetRaceHook(nullptr);
			file.Close();
			struct sigaction now = {};
			::sigaction(SIGXFSZ, nullptr, &now);
			sigset_t mask;
			::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
			sigset_t pending;
			sigpending(&pending);
			if (file.GetLostAppends() != 0)
				std::_Exit(12);
			if (sFileSizeSignals != 0)
				std::_Exit(13);
			if (now.sa_handler != action.sa_handler || sigismember(&mask, SIGXFSZ) != (c.signal == Signal::kBlocked))
				std::_Exit(14);
			if (sigismember(&pending, SIGXFSZ) == 1)
				std::_Exit(15);
			std::_Exit(0);
		}
		int status = 0;
		ASSERT_EQ(::waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
		EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit; 11: no file; 12: a line lost; 13: the program's handler "
											 "ran; 14: its disposition or mask changed; 15: a signal left pending";
		const std::string first = ReadFile(File(1));
		EXPECT_EQ(first.size(), size_t(kLimit - c.below));
		EXPECT_EQ(first.substr(0, 11), "first line\n");
		EXPECT_EQ(first.back(), '\n');
		EXPECT_EQ(first.find("a line"), std::string::npos);
		EXPECT_EQ(ReadFile(File(2)), line);
	}
}

// A line longer than the file-size limit in a batch, before, between or after lines that fit:
// it is given up and counted, no new number is made for it, and the lines after it go on to the
// file that has room for them.
TEST_F(LogFiles, ALineLongerThanTheFileSizeLimitMakesNoNewNumber)
{
	const std::string tooLong(5000, 'L');
	for (size_t at = 0; at < 3; ++at)
	{
		SCOPED_TRACE(at);
		for (const auto& entry : fs::directory_iterator(fDir))
			fs::remove_all(entry.path());
		bool limited = false;
		int writeError = 0;
		int openError = 0;
		int64 lost = -1;
		{
			VLog4jMsgFileLogger logger(*fFolder, VString("log"));
			logger.Start(1);
			ASSERT_TRUE(logger.IsStarted());
			std::vector<VValueBag*> batch;
			for (size_t i = 0; i < 3; ++i)
				batch.push_back(MakeRecord(i == at ? tooLong.c_str() : ("line " + std::to_string(i)).c_str(), ELogLevel_Info));
			PutRecords(logger, {MakeRecord("before", ELogLevel_Info)});
			const StFileSizeLimit limit(4096);
			limited = limit.IsSet();
			PutRecords(logger, batch);
			PutRecords(logger, {MakeRecord("after", ELogLevel_Info)});
			logger.Stop();
			logger.GetFileFailures(openError, writeError, lost);
		}
		ASSERT_TRUE(limited);
		EXPECT_EQ(Names(), std::vector<std::string>{"log_1.txt"});
		EXPECT_EQ(lost, 1);
		EXPECT_EQ(writeError, EFBIG);
		std::vector<std::string> messages;
		for (const std::string& line : Lines(ReadFile(File(1))))
			messages.push_back(line.substr(line.find(" - ") + 3));
		std::vector<std::string> expected = {"before"};
		for (size_t i = 0; i < 3; ++i)
			if (i != at)
				expected.push_back("line " + std::to_string(i));
		expected.push_back("after");
		EXPECT_EQ(messages, expected);
	}
}

TEST(LogFileNames, NumberedNamesAndPaths)
{
	VString name;
	VSplitableLogFile::BuildLogFileName(VString("base"), 1, name);
	EXPECT_EQ(ToUTF8(name), "base_1.txt");
	VLog4jMsgFileLogger::BuildLogFileName(VString("base"), 12, name);
	EXPECT_EQ(ToUTF8(name), "base_12.txt");
	VSplitableLogFile::BuildLogFileNameWithExt(VString("base"), 3, VString(".log"), name);
	EXPECT_EQ(ToUTF8(name), "base_3.log");
	VSplitableLogFile::BuildLogFileNameWithExt(VString("base"), 3, VString(), name);
	EXPECT_EQ(ToUTF8(name), "base_3.txt");
}

} // namespace
} // namespace plim::test
