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

// What every temporary name of a sibling of inName starts with.
std::string SiblingNameStart(const std::string& inName)
{
	std::string start(1, '.');
	start.append(inName, 0, CutUTF8AtBoundary(inName.c_str(), kTemporaryPrefixMax));
	start.append(".plimcopy-");
	return start;
}

}  // namespace

std::string TemporarySiblingName(const std::string& inName)
{
	char suffix[64];
	std::snprintf(suffix, sizeof(suffix), "%x-%x-%016llx", unsigned(::getpid()),
				  sSiblingCounter.fetch_add(1, std::memory_order_relaxed),
				  static_cast<unsigned long long>(SiblingNonce()));
	static_assert(1 + kTemporaryPrefixMax + sizeof(".plimcopy-ffffffff-ffffffff-ffffffffffffffff") - 1 <=
				  kTemporaryNameMax);
	return SiblingNameStart(inName) + suffix;
}

bool IsTemporarySiblingName(const std::string& inCandidate, const std::string& inName)
{
	const std::string start = SiblingNameStart(inName);
	if (inCandidate.size() <= start.size() || inCandidate.compare(0, start.size(), start) != 0)
		return false;
	// The process id and the counter as %x writes them (1 to 8 lowercase hexadecimal digits, no
	// leading zero), each with a '-' after it, then the nonce (16 digits).
	const auto lowerHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
	size_t at = start.size();
	for (int field = 0; field < 2; ++field)
	{
		size_t digits = 0;
		while (at + digits < inCandidate.size() && lowerHex(inCandidate[at + digits]))
			++digits;
		if (digits == 0 || digits > 8 || (digits > 1 && inCandidate[at] == '0') || at + digits >= inCandidate.size() ||
			inCandidate[at + digits] != '-')
			return false;
		at += digits + 1;
	}
	if (inCandidate.size() - at != 16)
		return false;
	for (; at < inCandidate.size(); ++at)
		if (!lowerHex(inCandidate[at]))
			return false;
	return true;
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
