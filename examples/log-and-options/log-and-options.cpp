// A command-line program with options, which logs to a series of files. It writes COUNT records
// (and a warning with --verbose) to "log-and-options_1.txt" in the folder, reads the file back and
// ends with exit code 1 when it does not hold them; a command-line error is printed and ends the
// program with exit code 1, --help prints the help and ends it with 0.
//   log-and-options --log-folder FOLDER [--count COUNT] [-v | --verbose]

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <PlimBase/VCommandLineParser.h>
#include <PlimBase/VErrorContext.h>
#include <PlimBase/VFolder.h>
#include <PlimBase/VLog4jMsgFileLogger.h>
#include <PlimBase/VLogger.h>
#include <PlimBase/VProcessIPC.h>
#include <PlimBase/VString.h>

using namespace plim;

namespace
{

class LogAndOptions : public VProcessIPC
{
public:
	// Called by Init with the process's arguments. The options take effect only through Parse:
	// a program that registers them and returns 0 without it starts with every option ignored,
	// an unknown "--bogus" included.
	int DoParseCommandLine(VCommandLineParser& ioParser) override
	{
		ioParser.AddOption(fFolder, VString("log-folder"), VString("The folder of the log files (it must exist)."));
		ioParser.AddOption(fCount, VString("count"), VString("How many records to write (default 3)."));
		ioParser.AddOption(fVerbose, UniChar('v'), VString("verbose"), VString("Write a warning too."));
		ioParser.AddHelpParagraph(VString("Writes records to log-and-options_1.txt and checks them."));
		return ioParser.Parse();
	}

	void DoRun() override
	{
		if (fFolder.Get() == nullptr || fCount < 1)
			return Fail("log-and-options: give --log-folder and a --count of at least 1");
		StErrorContextInstaller errors;
		// The file logger is a listener of the process logger, which exists only when Init was
		// given EProcessInitFlags_Logger. Without it Start still opens the file and IsStarted
		// answers true, but no record ever reaches the file: it stays empty.
		VLog4jMsgFileLogger files(*fFolder, VString("log-and-options"));
		files.Start();
		VLogger* logger = GetLogger();
		if (!files.IsStarted() || logger == nullptr)
			return Fail("log-and-options: the log files did not start");

		const std::string run = "run " + std::to_string(getpid());
		for (int i = 1; i <= fCount; ++i)
			logger->LogMessage(ELogLevel_Info, FromUTF8(run + " record " + std::to_string(i)), VString("example"));
		if (fVerbose)
			logger->LogMessage(ELogLevel_Warning, FromUTF8(run + " verbose"), VString("example"));
		// Stop (like Flush and the destructor) first has the process logger deliver what waits
		// in it, so every record logged above is in the file once it returns.
		files.Stop();

		VString folder;
		fFolder->GetPath().GetPosixPath(folder);
		std::ifstream file(ToUTF8(folder) + "log-and-options_1.txt");
		int records = 0, warnings = 0;
		for (std::string line; std::getline(file, line);)
		{
			// "<sequence> <date> <time> [example] INFO - run <pid> record <n>"
			if (line.find("[example] INFO - " + run + " record ") != std::string::npos)
				++records;
			else if (line.find("[example] WARN - " + run + " verbose") != std::string::npos)
				++warnings;
		}
		std::printf("%d records and %d warnings in %slog-and-options_1.txt\n", records, warnings, ToUTF8(folder).c_str());
		if (records != fCount || warnings != (fVerbose ? 1 : 0))
			Fail("log-and-options: the file does not hold the records written");
	}

private:
	void Fail(const char* inMessage)
	{
		std::fprintf(stderr, "%s\n", inMessage);
		SetExitCode(1);
	}

	VRefPtr<VFolder> fFolder;
	int fCount = 3;
	bool fVerbose = false;
};

} // namespace

int main(int argc, char** argv)
{
	// The process shell parses these in Init.
	sProcessCommandLineArgc = argc;
	sProcessCommandLineArgv = argv;
	LogAndOptions program;
	// Init fails when the command line has an error (exit code 1, the parser printed it) or asked
	// for the help (exit code 0).
	if (!program.Init(VProcess::EProcessInitFlags_Logger))
		return program.GetExitCode();
	program.Run();
	return program.GetExitCode();
}
