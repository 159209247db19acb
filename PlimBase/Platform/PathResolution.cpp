/*
 * Lets realpath follow the links, copies and frees the text it allocated, then stats the resolved
 * path; a failed stat merely reports that it is no folder.
 */
#include "PathResolution.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

namespace plim {

bool ResolveExistingPath(const std::string& inPath, std::string& outResolved, bool& outIsFolder)
{
	outIsFolder = false;
	if (inPath.empty())
		return false;
	char* resolved = ::realpath(inPath.c_str(), nullptr);
	if (resolved == nullptr)
		return false;
	outResolved = resolved;
	std::free(resolved);
	struct stat status;
	outIsFolder = ::stat(outResolved.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
	return true;
}

}  // namespace plim
