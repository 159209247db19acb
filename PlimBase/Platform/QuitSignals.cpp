#include "QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace plim {

namespace {

// Written by the handlers on whichever threads take the signals, two at once when two threads
// take one each: a lock-free atomic, the one kind of shared variable a handler may write.
std::atomic<int> sLastSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int sWakePipe[2] = {-1, -1};
std::atomic<QuitSignalCallback> sCallback{nullptr};
// Read by the handlers, so lock-free.
std::atomic<bool> sHandlersArmed{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Held by the watcher while it calls the callback, so that disarming waits for a call under way.
std::mutex sCallbackMutex;

constexpr char kInterruptNotice[] = "\n (ctrl-c has been received - quit)\n\n";

void QuitSignalHandler(int inSignal)
{
	if (!sHandlersArmed.load(std::memory_order_acquire))
		return;
	const int savedErrno = errno;
	sLastSignal.store(inSignal, std::memory_order_relaxed);
	if (inSignal == SIGINT)
	{
		ssize_t ignored = ::write(1, kInterruptNotice, sizeof(kInterruptNotice) - 1);
		(void)ignored;
	}
	const unsigned char byte = static_cast<unsigned char>(inSignal);
	if (sWakePipe[1] >= 0)
	{
		ssize_t ignored = ::write(sWakePipe[1], &byte, 1);
		(void)ignored;
	}
	errno = savedErrno;
}

void WatchSignals()
{
	for (;;)
	{
		unsigned char byte = 0;
		const ssize_t count = ::read(sWakePipe[0], &byte, 1);
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0)
			return;
		std::lock_guard<std::mutex> guard(sCallbackMutex);
		if (QuitSignalCallback callback = sCallback.load())
			callback(byte);
	}
}

bool Install(int inSignal, int inBlocked1, int inBlocked2, int inFlags)
{
	struct sigaction action = {};
	action.sa_handler = &QuitSignalHandler;
	sigemptyset(&action.sa_mask);
	sigaddset(&action.sa_mask, inBlocked1);
	sigaddset(&action.sa_mask, inBlocked2);
	action.sa_flags = inFlags;
	return ::sigaction(inSignal, &action, nullptr) == 0;
}

} // namespace

bool InstallQuitSignalHandlers(QuitSignalCallback inCallback)
{
	{
		std::lock_guard<std::mutex> guard(sCallbackMutex);
		sCallback = inCallback;
		sHandlersArmed.store(true, std::memory_order_release);
	}
	static const bool sWatching = [] {
		if (::pipe2(sWakePipe, O_CLOEXEC) != 0)
			return false;
		// A full pipe must never block a handler: the watcher needs one byte to wake.
		::fcntl(sWakePipe[1], F_SETFL, ::fcntl(sWakePipe[1], F_GETFL) | O_NONBLOCK);
		std::thread(&WatchSignals).detach();
		return true;
	}();
	if (!sWatching)
		return false;
	return Install(SIGTERM, SIGINT, SIGQUIT, SA_RESTART) && Install(SIGINT, SIGQUIT, SIGTERM, SA_RESTART) &&
		   Install(SIGQUIT, SIGINT, SIGTERM, SA_RESTART | SA_RESETHAND);
}

void DisarmQuitSignalHandlers()
{
	sHandlersArmed.store(false, std::memory_order_release);
	std::lock_guard<std::mutex> guard(sCallbackMutex);
	sCallback = nullptr;
}

int LastQuitSignal()
{
	return sLastSignal.load(std::memory_order_relaxed);
}

} // namespace plim
