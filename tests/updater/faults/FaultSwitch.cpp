// Linked only into the test variant of the updater (UpdaterFaults.app), never into the shipped
// one: before main runs it arms the forced failures named by the environment, so that a test
// can make any step of an update fail in a real run of the program.
//   PLIM_UPDATER_FAULTS="point:nth:times[:errno][,point:nth:times[:errno]...]"
//     point: rename, mkdir, create, data, chmod, remove, spawn; the nth call of the point fails,
//     and the times - 1 calls after it (times 0: every later call); errno defaults to EIO; with
//     a fifth field, only the calls whose path contains it count (each part after a '!' in it,
//     a part the path must not contain). A negative errno -N fails
//     nothing: at that call the process sends itself signal N (SIGSTOP pauses it there until a
//     SIGCONT, after which the call runs; SIGKILL ends it there).
//   PLIM_UPDATER_FAULT_RECORD=<file>: one line "point errno path" appended per forced failure
//     or signal, before the signal is sent.
//   PLIM_UPDATER_RENAME_DELAY=<ms>: the wait between rename attempts.
//   PLIM_UPDATER_LOCK_WAIT=<ms>: how long a run waits for another run on its install place.
//   PLIM_UPDATER_BETWEEN_RENAMES=<signal>: between the two renames of a swap without the
//     exchange, the process records the line "between-renames 0" and sends itself the signal
//     (SIGSTOP: a test changes the install place meanwhile, then sends SIGCONT).
//   PLIM_UPDATER_NO_BIRTH_TIMES=1: the folders' birth times are read as none.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "FaultInjection.h"
#include "UpdaterSwapRecord.h"
#include "VUpdateEngine.h"

namespace
{

std::string sRecordPath;
int sBetweenRenamesSignal = 0;

void RecordLine(const std::string& inLine)
{
	if (sRecordPath.empty())
		return;
	const int fd = ::open(sRecordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	if (::write(fd, inLine.data(), inLine.size()) < 0)
	{
		// Nothing to do: the record is a test aid.
	}
	::close(fd);
}

void RecordFault(plim::FaultPoint inPoint, const char* inPath, int inErrno)
{
	RecordLine(std::string(plim::FaultPointName(inPoint)) + " " + std::to_string(inErrno) + " " +
			   (inPath != nullptr ? inPath : "") + "\n");
}

void BetweenRenames()
{
	RecordLine("between-renames 0\n");
	::kill(::getpid(), sBetweenRenamesSignal);
}

// Told of every fault that fires: recorded first, so that the test knows the moment reached.
void OnFault(plim::FaultPoint inPoint, const char* inPath, int inErrno)
{
	RecordFault(inPoint, inPath, inErrno);
	if (inErrno < 0)
		::kill(::getpid(), -inErrno);
}

// Returns false (and arms nothing more) at the first malformed entry, which the test sees as
// an unfired fault.
bool ArmFromText(const std::string& inText)
{
	std::stringstream entries(inText);
	for (std::string entry; std::getline(entries, entry, ',');)
	{
		std::stringstream fields(entry);
		std::string name, nth, times, error, pathPart;
		std::getline(fields, name, ':');
		std::getline(fields, nth, ':');
		std::getline(fields, times, ':');
		std::getline(fields, error, ':');
		std::getline(fields, pathPart);
		const plim::FaultPoint point = plim::FaultPointFromName(name.c_str());
		if (point == plim::FaultPoint::Count || nth.empty() || times.empty())
			return false;
		const int errnoValue = error.empty() ? EIO : std::atoi(error.c_str());
		plim::ArmFault(point, unsigned(std::strtoul(nth.c_str(), nullptr, 10)),
					   unsigned(std::strtoul(times.c_str(), nullptr, 10)), errnoValue,
					   pathPart.empty() ? nullptr : pathPart.c_str());
	}
	return true;
}

struct FaultSwitch
{
	FaultSwitch()
	{
		if (const char* record = std::getenv("PLIM_UPDATER_FAULT_RECORD"))
			sRecordPath = record;
		plim::SetFaultObserver(OnFault);
		if (const char* delay = std::getenv("PLIM_UPDATER_RENAME_DELAY"))
			VUpdateEngine::sRenameRetryDelay = std::atoi(delay);
		if (const char* wait = std::getenv("PLIM_UPDATER_LOCK_WAIT"))
			VUpdateEngine::sInstallLockWait = std::atoi(wait);
		if (const char* signal = std::getenv("PLIM_UPDATER_BETWEEN_RENAMES"))
		{
			sBetweenRenamesSignal = std::atoi(signal);
			VUpdateEngine::sBetweenRenames = BetweenRenames;
		}
		if (const char* without = std::getenv("PLIM_UPDATER_NO_BIRTH_TIMES"))
			updater_swap::sWithoutBirthTimes = std::strcmp(without, "1") == 0;
		if (const char* faults = std::getenv("PLIM_UPDATER_FAULTS"))
			ArmFromText(faults);
	}
};

const FaultSwitch sSwitch;

} // namespace
