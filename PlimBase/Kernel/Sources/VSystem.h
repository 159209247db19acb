#pragma once
// The kernel's time bases: ticks of 1/60 s and milliseconds since the system started, both
// 32-bit and wrapping. Anything that compares two of them does it on the unsigned difference,
// so a wrap in between changes nothing. `VSystem` has static operations only.

#include "PlimTypes.h"

namespace plim {

class VSystem
{
public:
	VSystem() = delete;

	// Time since the system started in ticks of 1/60 s.
	static uint32 GetCurrentTicks();
	// The absolute difference between now and inSince, in ticks.
	static uint32 GetCurrentDeltaTicks(uint32 inSince);
	// Milliseconds since the system started; wraps after about 49.7 days.
	static uint32 GetCurrentTime();
	// Sleeps the calling thread for inMs milliseconds.
	static void Delay(int32 inMs);
};

// Milliseconds elapsed from inStart to inNow, correct across one wrap of the 32-bit clock.
inline uint32 ElapsedMilliseconds(uint32 inStart, uint32 inNow) { return inNow - inStart; }

}  // namespace plim
