#pragma once
// Holds a releasing thread at one race step of one object (FaultInjection.h) until the other
// side of the race says it is done, so that a test reproduces the order "the waiter frees the
// object while the releasing call is still inside it" every time. The hold is bounded: after
// ten seconds the held thread goes on and the hold tells that the other side never came.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "FaultInjection.h"

namespace plim::test {

class RaceHold
{
public:
	RaceHold(RaceStep inStep, const void* inObject)
	{
		State& state = Shared();
		std::lock_guard<std::mutex> lock(state.fMutex);
		state.fStep = inStep;
		state.fObject = inObject;
		state.fHeld = false;
		state.fDone = false;
		state.fDoneWhileHeld = false;
		SetRaceHook(&Hook);
	}
	~RaceHold()
	{
		SetRaceHook(nullptr);
		Done();
	}
	RaceHold(const RaceHold&) = delete;
	RaceHold& operator=(const RaceHold&) = delete;

	// The other side is done: the held thread goes on.
	void Done()
	{
		State& state = Shared();
		std::lock_guard<std::mutex> lock(state.fMutex);
		state.fDone = true;
		state.fChanged.notify_all();
	}
	// Whether the thread was held at the step and the other side was done before it went on.
	bool HeldUntilDone() const
	{
		State& state = Shared();
		std::lock_guard<std::mutex> lock(state.fMutex);
		return state.fHeld && state.fDoneWhileHeld;
	}
	// Waits (bounded) until a thread reached the step.
	bool WaitHeld() const
	{
		State& state = Shared();
		std::unique_lock<std::mutex> lock(state.fMutex);
		return state.fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return state.fHeld; });
	}

private:
	struct State
	{
		std::mutex fMutex;
		std::condition_variable fChanged;
		RaceStep fStep = RaceStep::EventSet;
		const void* fObject = nullptr;
		bool fHeld = false;
		bool fDone = false;
		bool fDoneWhileHeld = false;
	};

	static State& Shared()
	{
		static State sState;
		return sState;
	}

	static void Hook(RaceStep inStep, const void* inObject)
	{
		State& state = Shared();
		std::unique_lock<std::mutex> lock(state.fMutex);
		if (inStep != state.fStep || inObject != state.fObject || state.fHeld)
			return;
		state.fHeld = true;
		state.fChanged.notify_all();
		state.fDoneWhileHeld = state.fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return state.fDone; });
	}
};

}  // namespace plim::test
