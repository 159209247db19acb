#include "UpdaterPlatform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "FaultInjection.h"

namespace updater_platform {

void OpenClosedStandardStreams()
{
	for (int fd = 0; fd <= 2; ++fd)
	{
		if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		// open takes the lowest free descriptor, which is fd itself as the ones below are open.
		const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
		if (opened >= 0 && opened != fd)
		{
			::dup2(opened, fd);
			::close(opened);
		}
	}
}

void DetachStandardStreams()
{
	std::fflush(stdout);
	std::fflush(stderr);
	int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
	if (null < 0)
		return;
	for (int fd = 0; fd <= 2; ++fd)
	{
		if (null != fd)
			::dup2(null, fd);
	}
	if (null > 2)
		::close(null);
}

std::string GetExecutableFolder()
{
	char buffer[PATH_MAX];
	ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
	if (length <= 0)
		return std::string();
	std::string path(buffer, size_t(length));
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

char16_t FirstUnitOfDecomposition(char16_t inUnit)
{
	UErrorCode status = U_ZERO_ERROR;
	const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
	if (U_FAILURE(status) || nfd == nullptr)
		return inUnit;
	icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(inUnit), status);
	if (U_FAILURE(status) || decomposed.length() == 0)
		return inUnit;
	return decomposed.charAt(0);
}

int SetRegularFileMode(const std::string& inPath, unsigned inMode)
{
	// O_NOFOLLOW refuses a link in the last component; the mode is then set through the
	// descriptor, so the file checked is the file changed (an O_PATH descriptor needs no read
	// permission; its /proc link names exactly that inode).
	if (const int fault = plim::TakeFault(plim::FaultPoint::SetMode, inPath.c_str()))
		return fault;
	int fd = ::open(inPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return errno;
	struct stat status;
	int result = 0;
	if (::fstat(fd, &status) != 0)
		result = errno;
	else if (!S_ISREG(status.st_mode))
		result = EINVAL;
	else if (::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode_t(inMode)) != 0)
		result = errno;
	::close(fd);
	return result;
}

}  // namespace updater_platform
