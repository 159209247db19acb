/*
 * Finds an executable by path or through PATH, and creates symbolic links with errors reported as
 * VError codes. SearchExecutablePath wraps SearchExecutablePosixPath and only converts its result,
 * so both follow the same search rules. On failure the output path is cleared.
 */
#include "XBSDSystem.h"
#include "VFilePath.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "FileStatus.h"
#include "VError.h"
#include "VString.h"
#include "VTextConverter.h"

namespace plim {

namespace {

constexpr size_t kMaxCandidate = 1024;

}  // namespace

bool XBSDSystem::SearchExecutablePath(const VString& inName, VFilePath& outPath)
{
	VString posix;
	if (!SearchExecutablePosixPath(inName, posix))
	{
		outPath.Clear();
		return false;
	}
	return outPath.FromFullPath(posix, FilePathStyle_Posix);
}

bool XBSDSystem::SearchExecutablePosixPath(const VString& inName, VString& outPosixPath)
{
	StStringConverter<char> converted(inName, VTC_UTF_8);
	// Built with an explicit size, as the converter gives a pointer and a length.
	const std::string name(converted.GetCPointer(), converted.GetSize());
	std::string found;
	if (!name.empty() && converted.IsOK())
	{
		if (name.find('/') != std::string::npos)
		{
			// realpath allocates the result: no fixed buffer to overflow.
			if (char* resolved = ::realpath(name.c_str(), nullptr))
			{
				if (IsExecutableFile(resolved))
					found = resolved;
				std::free(resolved);
			}
		}
		else if (const char* path = std::getenv("PATH"))
		{
			const std::string list(path);
			size_t start = 0;
			// The bound is inclusive and start moves past the separator. For "/usr/bin:/bin" (13
			// characters) start is 0, then 9, then 14, which ends the loop. The first match stops
			// it earlier, so PATH order decides.
			while (found.empty() && start <= list.size())
			{
				size_t end = list.find(':', start);
				if (end == std::string::npos)
					end = list.size();
				const std::string directory = list.substr(start, end - start);
				if (!directory.empty())
				{
					std::string candidate = directory;
					if (candidate.back() != '/')
						candidate += '/';
					candidate += name;
					if (candidate.size() > kMaxCandidate)
						candidate.resize(kMaxCandidate);
					if (IsExecutableFile(candidate))
						found = candidate;
				}
				start = end + 1;
			}
		}
	}
	if (found.empty())
	{
		outPosixPath.Clear();
		return false;
	}
	outPosixPath.FromBlock(found.data(), found.size(), VTC_UTF_8);
	return true;
}

VError XBSDSystem::CreateSymbolicLink(const char* inTarget, const char* inLinkPath)
{
	errno = 0;
	if (inTarget != nullptr && inLinkPath != nullptr && ::symlink(inTarget, inLinkPath) == 0)
		return 0;
	// With a null argument symlink was never called and errno says nothing, so EINVAL stands in.
	const int error = (inTarget == nullptr || inLinkPath == nullptr) ? EINVAL : errno;
	if (error == 0)
		return 0;
	// The cast to uint32 keeps the error in the low 32 bits, so it cannot disturb the signature
	// above it.
	const VError code = (VError(kPosixErrorSignature) << 32) | VError(uint32(error));
	_ThrowError(code);
	return code;
}

}  // namespace plim
