/*
 * Adjusts process-wide state, the standard descriptors and the SIGPIPE action, and asks ICU for a
 * unit's decomposition; no function here reports a failure to its caller.
 */
#include "UpdaterPlatform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>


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

void IgnoreBrokenPipes()
{
	struct sigaction action = {};
	action.sa_handler = SIG_IGN;
	::sigemptyset(&action.sa_mask);
	::sigaction(SIGPIPE, &action, nullptr);
}

void DetachStandardStreams()
{
	// Flushed before the descriptors move: text still buffered would otherwise end in /dev/null.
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
	// A descriptor from 0 to 2 was a closed stream's number and now serves as that stream, so it
	// stays open.
	if (null > 2)
		::close(null);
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
	// For U+00E9 the decomposition is U+0065 U+0301, so U+0065 is returned.
	return decomposed.charAt(0);
}

}  // namespace updater_platform
