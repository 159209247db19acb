// Linked only into the test variant of the updater (UpdaterFaults.app), never into the shipped
// one: before main runs it arms the forced failures named by the environment, so that a test
// can make any step of an update fail in a real run of the program.
//   PLIM_UPDATER_FAULTS="point:nth:times[:errno][,point:nth:times[:errno]...]"
//     point: rename, mkdir, create, data, chmod, remove, spawn; the nth call of the point fails,
//     and the times - 1 calls after it (times 0: every later call); errno defaults to EIO; with
//     a fifth field, only the calls whose path contains it count.
//   PLIM_UPDATER_FAULT_RECORD=<file>: one line "point errno path" appended per forced failure.
//   PLIM_UPDATER_RENAME_DELAY=<ms>: the wait between rename attempts.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "FaultInjection.h"
#include "VUpdateEngine.h"

namespace
{

std::string sRecordPath;

void RecordFault(plim::FaultPoint inPoint, const char* inPath, int inErrno)
{
	if (sRecordPath.empty())
		return;
	const std::string line = std::string(plim::FaultPointName(inPoint)) + " " + std::to_string(inErrno) + " " +
							 (inPath != nullptr ? inPath : "") + "\n";
	const int fd = ::open(sRecordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	if (::write(fd, line.data(), line.size()) < 0)
	{
		// Nothing to do: the record is a test aid.
	}
	::close(fd);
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
		plim::SetFaultObserver(RecordFault);
		if (const char* delay = std::getenv("PLIM_UPDATER_RENAME_DELAY"))
			VUpdateEngine::sRenameRetryDelay = std::atoi(delay);
		if (const char* faults = std::getenv("PLIM_UPDATER_FAULTS"))
			ArmFromText(faults);
	}
};

const FaultSwitch sSwitch;

} // namespace
