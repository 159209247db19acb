// The size test counts the file's size (what other writers appended too, headers and separators
// as well), and records of the usual few attributes, texts beyond ASCII and stored defaults give
// the same lines as every other record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "VFolder.h"
#include "VLog4jMsgFileLogger.h"
#include "VLogger.h"
#include "VValueBag.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

std::string Contents(const fs::path& inPath)
{
	std::ifstream in(inPath, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

class LogFilePosition : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/plim-logpos-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fDir = pattern;
		fFolder = new VFolder(VString((fDir.string() + "/").c_str()), FilePathStyle_Posix);
	}
	void TearDown() override
	{
		fFolder->Release();
		fs::remove_all(fDir);
		VSplitableLogFile::sMaxLogFileSize = VSplitableLogFile::kDefaultMaxLogFileSize;
	}
	fs::path File(int inNumber) const { return fDir / ("log_" + std::to_string(inNumber) + ".txt"); }

	fs::path fDir;
	VFolder* fFolder = nullptr;
};

// The limit counts the file's size, what other writers appended to it included: a writer sees
// the size just before it writes, so its appends that would start past the limit go to the next
// number, and a file passes the limit by at most one append of each writer.
TEST_F(LogFilePosition, AppendsOfOtherWritersCount)
{
	VSplitableLogFile::sMaxLogFileSize = 10;
	VSplitableLogFile first(*fFolder, VString("log"), 1, false);
	VSplitableLogFile second(*fFolder, VString("log"), 1, false);
	ASSERT_TRUE(first.Open(false, false));
	ASSERT_TRUE(second.Open(false, false));
	first.AppendString("aaaaaa");
	first.Flush();
	second.AppendString("bbbbbb"); // starts at 6, below the limit: it stays in file 1
	second.Flush();
	first.AppendString("c"); // taken while first knows of 6 bytes only
	first.Flush();			 // the file holds 12 now: the append goes to file 2
	EXPECT_EQ(first.GetLogNumber(), 2);
	second.AppendString("d");
	EXPECT_EQ(second.GetLogNumber(), 2);
	first.Close();
	second.Close();
	EXPECT_EQ(Contents(File(1)), "aaaaaabbbbbb");
	EXPECT_EQ(Contents(File(2)), "cd");
}

TEST_F(LogFilePosition, HeaderSeparatorAndTextsAllCount)
{
	VSplitableLogFile::sMaxLogFileSize = 9;
	VSplitableLogFile file(*fFolder, VString("log"), 1, false);
	file.SetHeader(VString("H\n"));
	file.SetSeparator(VString("|"));
	ASSERT_TRUE(file.Open(true, false));
	file.AppendString(VString("ab")); // 2 + 2
	file.AppendString("cd");		  // + 1 + 2 = 7
	EXPECT_EQ(file.GetLogNumber(), 1);
	file.AppendString("e", 1); // + 1 + 1 = 9
	EXPECT_EQ(file.GetLogNumber(), 1);
	file.AppendString("f"); // position 9: moves on, the header starts the new file
	EXPECT_EQ(file.GetLogNumber(), 2);
	file.Close();
	EXPECT_EQ(Contents(File(1)), "H\nab|cd|e");
	EXPECT_EQ(Contents(File(2)), "H\nf");
}

TEST(LogRecordForms, UsualAndUnusualRecordsGiveTheSameParts)
{
	struct Case
	{
		const char* name;
		void (*fill)(VValueBag*);
		const char* source;
		uint32 level;
		const char* message;
	};
	const Case cases[] = {
		{"usual record",
		 [](VValueBag* b) {
			 ILoggerBagKeys::source.Set(b, VString("Main"));
			 ILoggerBagKeys::level.Set(b, ELogLevel_Error);
			 ILoggerBagKeys::message.Set(b, VString("Copy failed"));
			 ILoggerBagKeys::error_code.Set(b, (uint64(FourCC("UP7J")) << 32) | uint32(-5));
		 },
		 "Main.UP7J", ELogLevel_Error, "[-5] Copy failed"},
		// A stored level equal to the default still lets the suffixes be found.
		{"stored default level",
		 [](VValueBag* b) {
			 b->Append(ILoggerBagKeys::level, VLong(ELogLevel_Info));
			 ILoggerBagKeys::message.Set(b, VString("m"));
			 ILoggerBagKeys::task_id.Set(b, 7);
		 },
		 "LogTests", ELogLevel_Info, "m, task #7"},
		// A component whose bytes are no letters goes through the converter as before.
		{"component of other bytes",
		 [](VValueBag* b) {
			 ILoggerBagKeys::source.Set(b, VString("S"));
			 ILoggerBagKeys::message.Set(b, VString("x"));
			 ILoggerBagKeys::component_signature.Set(b, 0x41420A43u);
		 },
		 "S.AB\nC", ELogLevel_Info, "x"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		VValueBag* bag = new VValueBag;
		c.fill(bag);
		VString source, message;
		uint32 level = 99;
		// The strings' earlier contents never leak into the parts.
		source = VString("stale source");
		message = VString("stale message");
		VLog4jMsgFileLogger::GetLogInfosFromBag(bag, source, level, message);
		bag->Release();
		StStringConverter<char> sourceBytes(source, VTC_UTF_8);
		StStringConverter<char> messageBytes(message, VTC_UTF_8);
		EXPECT_EQ(std::string(sourceBytes.GetCPointer(), sourceBytes.GetSize()), c.source);
		EXPECT_EQ(level, c.level);
		EXPECT_EQ(std::string(messageBytes.GetCPointer(), messageBytes.GetSize()), c.message);
	}
}

TEST_F(LogFilePosition, TextsBeyondASCIIAreWrittenInUTF8)
{
	VLog4jMsgFileLogger logger(*fFolder, VString("log"));
	logger.Start();
	ASSERT_TRUE(logger.IsStarted());
	VValueBag* bag = new VValueBag;
	ILoggerBagKeys::source.Set(bag, VString("Mise \xC3\xA0 jour"));
	ILoggerBagKeys::level.Set(bag, ELogLevel_Warning);
	ILoggerBagKeys::message.Set(bag, VString("copie \xE2\x86\x92 \xF0\x9F\x93\x81 termin\xC3\xA9"));
	std::vector<const VValueBag*> batch{bag};
	logger.GetListener().Put(batch);
	logger.GetListener().Put(batch);
	bag->Release();
	logger.Stop();
	const std::string line = R"(\d+ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[Mise à jour\] WARN - copie → 📁 terminé\n)";
	EXPECT_TRUE(std::regex_match(Contents(File(1)), std::regex(line + line))) << Contents(File(1));
}

} // namespace
} // namespace plim::test
