// One writer of a shared log folder, run by the log-file tests as a child process, so that
// several processes write one series of log files as runs of the updater do:
//   log_writer <folder> <base name> <tag> <lines> <size limit> [<file-size limit> default|ignore]
// With a file-size limit, it lowers its RLIMIT_FSIZE to that many bytes and leaves SIGXFSZ at
// its default disposition or ignores it. It starts a file logger on the folder and the base
// name (continuing the newest file of the series), prints "started", then reads one command
// byte at a time from standard input: 'l' writes its next line (the first says "Updater
// starting - <tag>", the last "Update successful - <tag>", the others "<tag> step <n>") and
// answers "ok"; 'h' has the next write stop once the logger has looked at the file's size,
// print "looked" and wait there for a 'g'; 'q' or the end of the input stops the logger, prints
// "lost <lines no file took> <last write error>" and ends the program. Whenever the logger waits
// for its file's append lock, it prints "waiting". The test decides the order of every line.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "VFolder.h"
#include "VLog4jMsgFileLogger.h"
#include "VLogger.h"
#include "VTask.h"
#include "VValueBag.h"

using namespace plim;

namespace
{

std::atomic<bool> sHoldAfterLook{false};

void Say(const char* inText)
{
	std::printf("%s\n", inText);
	std::fflush(stdout);
}

void OnRaceStep(RaceStep inStep, const void*)
{
	if (inStep == RaceStep::LogLockWaits)
		Say("waiting");
	else if (inStep == RaceStep::LogSizeLooked && sHoldAfterLook.exchange(false))
	{
		Say("looked");
		char command = 0;
		while (::read(0, &command, 1) == 1 && command != 'g')
		{
		}
	}
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 6 && argc != 8)
	{
		std::fprintf(stderr, "usage: log_writer <folder> <base name> <tag> <lines> <size limit> "
							 "[<file-size limit> default|ignore]\n");
		return 2;
	}
	if (argc == 8)
	{
		rlimit limit;
		::getrlimit(RLIMIT_FSIZE, &limit);
		limit.rlim_cur = rlim_t(std::atoll(argv[6]));
		if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
			return 5;
		std::signal(SIGXFSZ, std::strcmp(argv[7], "ignore") == 0 ? SIG_IGN : SIG_DFL);
	}
	// The test may stop reading before the last answer.
	std::signal(SIGPIPE, SIG_IGN);
	SetRaceHook(OnRaceStep);
	const std::string tag = argv[3];
	const int lines = std::atoi(argv[4]);
	VSplitableLogFile::sMaxLogFileSize = std::atoll(argv[5]);
	if (!VTaskMgr::Init(nullptr))
		return 3;
	int result = 0;
	{
		std::string path = argv[1];
		if (path.empty() || path.back() != '/')
			path += '/';
		VRefPtr<VFolder> folder(new VFolder(VString(path.c_str()), FilePathStyle_Posix), true);
		VLog4jMsgFileLogger logger(*folder, VString(argv[2]));
		logger.Start();
		if (!logger.IsStarted())
			result = 4;
		std::printf(result == 0 ? "started\n" : "not started\n");
		std::fflush(stdout);
		for (int line = 1; result == 0 && line <= lines;)
		{
			char command = 0;
			if (::read(0, &command, 1) != 1 || command == 'q')
				break;
			if (command == 'h')
				sHoldAfterLook = true;
			if (command != 'l')
				continue;
			const std::string text = line == 1       ? "Updater starting - " + tag
			                         : line == lines ? "Update successful - " + tag
			                                         : tag + " step " + std::to_string(line);
			VValueBag* record = new VValueBag;
			ILoggerBagKeys::message.Set(record, VString(text.c_str()));
			ILoggerBagKeys::source.Set(record, VString("Writer"));
			std::vector<const VValueBag*> batch{record};
			logger.GetListener().Put(batch);
			record->Release();
			++line;
			std::printf("ok\n");
			std::fflush(stdout);
		}
		logger.Stop();
		int openError = 0;
		int writeError = 0;
		int64 lost = 0;
		logger.GetFileFailures(openError, writeError, lost);
		std::printf("lost %lld %d\n", static_cast<long long>(lost), writeError);
		std::fflush(stdout);
	}
	VTaskMgr::sInstance.KillAllTasks(2000);
	VTaskMgr::DeInit();
	return result;
}
