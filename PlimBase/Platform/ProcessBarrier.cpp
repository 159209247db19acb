#include "ProcessBarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace plim {

namespace {

long Membarrier(int inCommand) { return syscall(__NR_membarrier, inCommand, 0, 0); }

// 0 not asked yet, 1 available, 2 not available.
std::atomic<int> sState{0};

}  // namespace

bool EnableProcessBarrier()
{
	int state = sState.load(std::memory_order_acquire);
	if (state == 0)
	{
		// Registering twice is harmless, so two racing first callers need no lock.
		const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
		const bool available = commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
							   (commands & MEMBARRIER_CMD_GLOBAL) != 0 &&
							   Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
		state = available ? 1 : 2;
		sState.store(state, std::memory_order_release);
	}
	return state == 1;
}

void ProcessBarrier()
{
	if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
	{
		// The registration did not hold (a child made by fork may not inherit it): register
		// again, else take the slower barrier that needs none.
		if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0 ||
			Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
			(void)Membarrier(MEMBARRIER_CMD_GLOBAL);
	}
	std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace plim
