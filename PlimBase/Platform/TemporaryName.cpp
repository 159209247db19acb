#include "TemporaryName.h"

#include "PosixThread.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace plim
{

namespace
{

std::atomic<unsigned> sSiblingCounter{0};

// Names tried before giving up when every one is taken.
constexpr unsigned kSiblingAttempts = 100;

// 64 unguessable bits; where the kernel gives none at once, the clock's (still unique with the
// process id and the counter beside them).
uint64_t SiblingNonce()
{
	uint64_t nonce = 0;
	if (::getrandom(&nonce, sizeof(nonce), GRND_NONBLOCK) == ssize_t(sizeof(nonce)))
		return nonce;
	return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
}

}  // namespace

std::string TemporarySiblingName(const std::string& inName)
{
	const size_t cut = CutUTF8AtBoundary(inName.c_str(), kTemporaryPrefixMax);
	char suffix[64];
	std::snprintf(suffix, sizeof(suffix), ".plimcopy-%x-%x-%016llx", unsigned(::getpid()),
				  sSiblingCounter.fetch_add(1, std::memory_order_relaxed),
				  static_cast<unsigned long long>(SiblingNonce()));
	static_assert(1 + kTemporaryPrefixMax + sizeof(".plimcopy-ffffffff-ffffffff-ffffffffffffffff") - 1 <=
				  kTemporaryNameMax);
	std::string name(1, '.');
	name.append(inName, 0, cut);
	name.append(suffix);
	return name;
}

int CreateTemporarySiblingAt(int inFolder, const std::string& inName, unsigned inMode, std::string& outTemporary,
							 int& outDescriptor)
{
	outDescriptor = -1;
	for (unsigned attempt = 0; attempt < kSiblingAttempts; ++attempt)
	{
		outTemporary = TemporarySiblingName(inName);
		const int fd = ::openat(inFolder, outTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
								mode_t(inMode));
		if (fd >= 0)
		{
			outDescriptor = fd;
			return 0;
		}
		if (errno != EEXIST)
			break;
	}
	const int error = errno;
	outTemporary.clear();
	return error;
}

}  // namespace plim
