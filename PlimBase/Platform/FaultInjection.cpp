/*
 * Decides, call by call, whether a test's forced failure applies, and holds the hooks and limits
 * that tests set. ArmFault writes one record per point under sMutex; TakeFault first reads an
 * atomic flag, and only when some point is armed does it lock, match the path and count the call.
 * The flag is recomputed under the same mutex whenever a record is armed or cleared. The observer,
 * hooks and transfer limits are separate atomics, used without the mutex.
 */
#include "FaultInjection.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace plim
{

namespace
{

constexpr int kPointCount = int(FaultPoint::Count);
// Indexed by FaultPoint, so the order must follow the enum; an enumerator without a name here
// would leave a null for strcmp in FaultPointFromName.
constexpr const char* kPointNames[kPointCount] = {"rename", "mkdir", "create", "data", "chmod", "remove", "spawn", "read",
	"thread", "stat", "sync", "watch", "xattr"};

struct Arming
{
	unsigned fNth = 0;
	unsigned fTimes = 0;
	// 0 marks the record as unarmed, whatever the other fields hold.
	int fErrno = 0;
	unsigned fCalls = 0;
	std::string fPathPart;
};

// Any point armed: the fast test of every unarmed call.
std::atomic<bool> sAnyFaultArmed{false};
std::atomic<FaultObserver> sObserver{nullptr};
std::atomic<WalkHook> sWalkHook{nullptr};
std::atomic<RaceHook> sRaceHook{nullptr};
std::atomic<size_t> sTransferCallLimit{0};
std::atomic<bool> sInterruptTransferCall{false};
std::mutex sMutex;

// Made on first use: a test may arm points from a static initialiser of its own.
Arming* Armings()
{
	static Arming sArmings[kPointCount];
	return sArmings;
}

// The caller holds sMutex, since the records are read here.
void UpdateArmed()
{
	bool any = false;
	for (int i = 0; i < kPointCount; ++i)
	{
		const Arming& arming = Armings()[i];
		any = any || arming.fErrno != 0;
	}
	sAnyFaultArmed.store(any);
}

// Whether the path contains the part before the first '!' of inPathPart and none of the parts
// after each '!'.
bool PathMatches(const char* inPath, const std::string& inPathPart)
{
	if (inPath == nullptr)
		return false;
	const std::string_view path(inPath);
	size_t start = 0;
	// The first part must occur and later ones must not; empty parts test nothing. "App!.tmp"
	// takes "/App/x" and refuses "/App.tmp", while "!.tmp" only excludes.
	for (bool wanted = true;; wanted = false)
	{
		const size_t end = inPathPart.find('!', start);
		const std::string_view part = std::string_view(inPathPart).substr(start, end == std::string::npos ? end : end - start);
		if (!part.empty() && (path.find(part) != std::string_view::npos) != wanted)
			return false;
		if (end == std::string::npos)
			return true;
		start = end + 1;
	}
}

}  // namespace

void ArmFault(FaultPoint inPoint, unsigned inNth, unsigned inTimes, int inErrno, const char* inPathPart)
{
	if (int(inPoint) < 0 || int(inPoint) >= kPointCount)
		return;
	std::lock_guard<std::mutex> lock(sMutex);
	Armings()[int(inPoint)] = Arming{inNth == 0 ? 1 : inNth, inTimes, inErrno, 0, inPathPart != nullptr ? inPathPart : ""};
	UpdateArmed();
}

void DisarmFault(FaultPoint inPoint)
{
	ArmFault(inPoint, 1, 1, 0);
}

void DisarmAllFaults()
{
	std::lock_guard<std::mutex> lock(sMutex);
	for (int i = 0; i < kPointCount; ++i)
		Armings()[i] = Arming();
	UpdateArmed();
}

int TakeFault(FaultPoint inPoint, const char* inPath)
{
	if (!sAnyFaultArmed.load(std::memory_order_relaxed) || int(inPoint) < 0 || int(inPoint) >= kPointCount)
		return 0;
	int fired = 0;
	{
		std::lock_guard<std::mutex> lock(sMutex);
		Arming& arming = Armings()[int(inPoint)];
		if (arming.fErrno == 0)
			return 0;
		// A call on another path leaves the count as it is, so the nth call is the nth matching
		// one.
		if (!arming.fPathPart.empty() && !PathMatches(inPath, arming.fPathPart))
			return 0;
		const unsigned call = ++arming.fCalls;
		// With fNth 3 and fTimes 2, calls 3 and 4 fire and call 5 clears the record. Subtracting,
		// rather than adding fNth and fTimes, cannot wrap.
		if (call >= arming.fNth && (arming.fTimes == 0 || call - arming.fNth < arming.fTimes))
			fired = arming.fErrno;
		else if (call > arming.fNth && arming.fTimes != 0)
		{
			// Spent: the point no longer slows its calls.
			arming = Arming();
			UpdateArmed();
		}
	}
	// The mutex is released by now, so an observer may arm or disarm points itself.
	if (fired != 0)
		if (FaultObserver observer = sObserver.load())
			observer(inPoint, inPath, fired);
	// A negative errno marks a moment for the observer; the call itself runs.
	return fired > 0 ? fired : 0;
}

void SetFaultObserver(FaultObserver inObserver) { sObserver.store(inObserver); }

void SetWalkHook(WalkHook inHook) { sWalkHook.store(inHook); }

void CallWalkHook(WalkStep inStep, const char* inPath)
{
	if (WalkHook hook = sWalkHook.load(std::memory_order_acquire))
		hook(inStep, inPath);
}

void SetRaceHook(RaceHook inHook) { sRaceHook.store(inHook); }

void CallRaceHook(RaceStep inStep, const void* inObject)
{
	if (RaceHook hook = sRaceHook.load(std::memory_order_acquire))
		hook(inStep, inObject);
}

void SetTransferCallLimit(size_t inMost) { sTransferCallLimit.store(inMost); }

size_t GetTransferCallLimit() { return sTransferCallLimit.load(std::memory_order_relaxed); }

void InterruptNextTransferCall() { sInterruptTransferCall.store(true); }

bool TakeTransferInterrupt()
{
	// The plain load spares the usual call a write; the exchange then lets just one of several
	// threads take the mark.
	return sInterruptTransferCall.load(std::memory_order_relaxed) && sInterruptTransferCall.exchange(false);
}

const char* FaultPointName(FaultPoint inPoint)
{
	return int(inPoint) >= 0 && int(inPoint) < kPointCount ? kPointNames[int(inPoint)] : "";
}

FaultPoint FaultPointFromName(const char* inName)
{
	for (int i = 0; inName != nullptr && i < kPointCount; ++i)
		if (std::strcmp(inName, kPointNames[i]) == 0)
			return FaultPoint(i);
	// Count is no valid point: ArmFault ignores it and TakeFault returns 0 for it.
	return FaultPoint::Count;
}

}  // namespace plim
