// One writer of a shared log folder, run by the log-file tests as a child process, so that
// several processes write one series of log files as runs of the updater do:
//   log_writer <folder> <base name> <tag> <lines> <size limit>
// It starts a file logger on the folder and the base name (continuing the newest file of the
// series), prints "started", then reads one command byte at a time from standard input:
// 'l' writes its next line (the first says "Updater starting - <tag>", the last "Update
// successful - <tag>", the others "<tag> step <n>") and answers "ok"; 'q' or the end of the
// input stops the logger and ends the program. The test decides the order of every line.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VFolder.h"
#include "VLog4jMsgFileLogger.h"
#include "VLogger.h"
#include "VTask.h"
#include "VValueBag.h"

using namespace plim;

int main(int argc, char** argv)
{
	if (argc != 6)
	{
		std::fprintf(stderr, "usage: log_writer <folder> <base name> <tag> <lines> <size limit>\n");
		return 2;
	}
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
	}
	VTaskMgr::sInstance.KillAllTasks(2000);
	VTaskMgr::DeInit();
	return result;
}
