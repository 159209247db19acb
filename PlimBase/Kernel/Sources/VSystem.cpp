#include "VSystem.h"

#include "PosixThread.h"

namespace plim {

uint32 VSystem::GetCurrentTicks() { return uint32(MonotonicMilliseconds() * 60u / 1000u); }

uint32 VSystem::GetCurrentDeltaTicks(uint32 inSince)
{
	const int32 delta = int32(GetCurrentTicks() - inSince);
	return delta < 0 ? uint32(-int64(delta)) : uint32(delta);
}

uint32 VSystem::GetCurrentTime() { return uint32(MonotonicMilliseconds()); }

void VSystem::Delay(int32 inMs) { SleepThreadMilliseconds(inMs); }

}  // namespace plim
