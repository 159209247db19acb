/*
 * Keeps the progress of a piece of work as a stack of nested sessions, with the innermost in
 * fCurrent, and lets other tasks read it without stopping the worker. Opening and closing sessions
 * takes fLock, while the worker's reports change the current session without it and tell by their
 * result whether to go on. Another task therefore raises a request, and the worker answers at a
 * later report by publishing reference-counted copies, swapped in under fSnapshotLock. An
 * indicator can also mirror the sessions of a remote one: these sit above its own, change under
 * fLock and are read live.
 */
#include "VProgressIndicator.h"

#include <vector>

#include "VJSONValue.h"
#include "VLong.h"
#include "VProgressManager.h"
#include "VStream.h"
#include "VSystem.h"
#include "VTask.h"
#include "VValueBag.h"

namespace plim {

namespace {

// These names form the saved layout: a reader finds the values by the same text. kSessionInfo
// names child bags, one for each session, while the others name single values.
const StBagKeyNoDefault<VString, VString> kUserInfo("UserInfo");
const StBagKeyNoDefault<int32, VLong> kSessionCount("SessionCount");
const StBagKeyNoDefault<VString, VString> kTitle("Title");
const StBagKeyNoDefault<bool, VBoolean> kCanInterrupt("CanInterrupt");
const StPackedDictionaryKey kSessionInfo("SessionInfo");
const StBagKeyNoDefault<VUUID, VUUID> kUUID("uuid");
const StBagKeyNoDefault<int32, VLong> kVersion("version");

// The sessions of an indicator, outermost first, as pointers.
std::vector<const VProgressIndicatorInfo*> SessionList(const std::deque<VProgressIndicatorInfo>& inStack,
													   const VProgressIndicatorInfo& inCurrent)
{
	// The pointers refer to the caller's own records, so the list is valid only until a session is
	// pushed or popped.
	std::vector<const VProgressIndicatorInfo*> sessions;
	sessions.reserve(inStack.size() + 1);
	for (const VProgressIndicatorInfo& session : inStack)
		sessions.push_back(&session);
	sessions.push_back(&inCurrent);
	return sessions;
}

bool IsCurrentTaskDying()
{
	// Code that runs outside a task has no current one and counts as not dying.
	VTask* task = VTask::GetCurrent();
	return task != nullptr && task->IsDying();
}

}  // namespace

float ComputeProgressFraction(const VProgressIndicatorInfo* const* inSessions, int32 inCount)
{
	if (inCount <= 0)
		return 0;
	const VProgressIndicatorInfo& current = *inSessions[inCount - 1];
	// A current session without a usable maximum, such as an undetermined one with -1, yields its
	// raw value, so the result is then no fraction.
	if (current.GetMax() < 1)
		return float(current.GetValue());
	float divisor = 1;
	float sum = 0;
	for (int32 i = 0; i < inCount - 1; ++i)
	{
		const VProgressIndicatorInfo& outer = *inSessions[i];
		// An outer session without a maximum gives no scale for the inner ones, so the whole
		// result is 0.
		if (outer.GetMax() < 1)
			return 0;
		divisor *= float(outer.GetMax());
		sum += float(outer.GetValue()) / divisor;
	}
	return sum + float(current.GetValue()) / (float(current.GetMax()) * divisor);
}

// ---------------------------------------------------------------------------------------------
// Construction

VProgressIndicator::VProgressIndicator() : fUUID(true), fSessionVersion(0)
{
	_Init();
}

// Takes over a given identity, the UUID and session version that WriteInfoForRemote writes,
// instead of making a new UUID.
VProgressIndicator::VProgressIndicator(const VUUID& inUUID, int32 inSessionVersion)
	: fUUID(inUUID), fSessionVersion(uint32(inSessionVersion))
{
	_Init();
}

void VProgressIndicator::_Init()
{
	fDepth = 0;
	fOwnerID = 0;
	fMirroring = false;
	fMasterSessionVersion = 0;
	fBaseDepth = 0;
	fCanInterrupt = true;
	fUserAbort = 0;
	fChangeCounter = 0;
	fDefaultCollector = nullptr;
	fSnapshot = nullptr;
	// Differs from the request counter's start value of 0, so the first report inside an open
	// session publishes a snapshot even if nobody has asked yet.
	fServedRequest = 0xFFFFFFFF;
	fRequestCounter = 0;
	// Registration comes last because the manager can meet the indicator from here on, and the
	// fields set above must be ready by then.
	VProgressManager::RegisterProgress(this);
}

VProgressIndicator::~VProgressIndicator()
{
	// First, while every member is intact: the manager may meet this indicator until then.
	VProgressManager::UnregisterProgress(this);
	fSnapshotLock.Lock();
	// Gives up only the indicator's own reference; a reader that has retained the snapshot can go
	// on using it.
	ReleaseRefCountable(&fSnapshot);
	fSnapshotLock.Unlock();
}

// ---------------------------------------------------------------------------------------------
// Sessions

void VProgressIndicator::BeginSession(int64 inMax, int64 inValue, const VString& inMessage, bool inCanInterrupt,
									  IProgressInfoCollector* inCollector)
{
	// The lock is held through DoBeginSession, so an override runs under it and readers that only
	// try the lock give up meanwhile.
	StLocker locker(&fLock);
	++fChangeCounter;
	// Only the outermost session sets the owner and starts a new session version. The default
	// collector also replaces a null one only here; a nested session begun with a null collector
	// has none.
	if (fDepth == 0)
	{
		++fSessionVersion;
		fOwnerID = VTaskMgr::sInstance.GetCurrentOwnerID();
		if (inCollector == nullptr)
			inCollector = fDefaultCollector;
	}
	else
	{
		// The stack holds just the enclosing sessions, so its size is the depth less one: at depth
		// 3 it has two records and fCurrent is the third.
		fStack.push_back(fCurrent);
	}
	fCurrent.SetMessage(inMessage);
	fCurrent.SetValue(inValue);
	fCurrent.SetMax(inMax);
	fCurrent.SetCanInterrupt(inCanInterrupt);
	fCurrent.SetStartTime(VSystem::GetCurrentTime());
	fCurrent.SetCollector(inCollector);
	fCurrent.SetExtraJSON(nullptr);
	int32 depth = ++fDepth;
	DoBeginSession(depth);
}

void VProgressIndicator::BeginSession(int64 inMax, const VString& inMessage)
{
	BeginSession(inMax, 0, inMessage, GetCanInterrupt(), fDefaultCollector);
}

void VProgressIndicator::BeginSession(int64 inMax, const VString& inMessage, IProgressInfoCollector* inCollector)
{
	BeginSession(inMax, 0, inMessage, GetCanInterrupt(), inCollector);
}

void VProgressIndicator::BeginSession(int64 inMax, const VString& inMessage, bool inCanInterrupt,
									  IProgressInfoCollector* inCollector)
{
	BeginSession(inMax, 0, inMessage, inCanInterrupt, inCollector);
}

void VProgressIndicator::BeginUndeterminedSession(const VString& inMessage)
{
	// A maximum of -1 marks the session as undetermined, since ComputeProgressFraction treats any
	// maximum below 1 as unknown.
	BeginSession(-1, 0, inMessage, GetCanInterrupt(), fDefaultCollector);
}

void VProgressIndicator::BeginUndeterminedSession(const VString& inMessage, bool inCanInterrupt,
												  IProgressInfoCollector* inCollector)
{
	BeginSession(-1, 0, inMessage, inCanInterrupt, inCollector);
}

void VProgressIndicator::EndSession()
{
	StLocker locker(&fLock);
	// A surplus call, with no session open, does nothing.
	if (fDepth == 0)
		return;
	// Mirrored sessions lie above the indicator's own and must go first. The call below then
	// closes one own session, or nothing when the mirror had none beneath it.
	if (fMirroring)
		_EndMirror();
	_CloseOneSession();
}

void VProgressIndicator::_CloseOneSession()
{
	if (fDepth == 0)
		return;
	// Answers a waiting reader while the session's last values are still there; popping the stack
	// below overwrites them.
	_ServeSnapshotRequest();
	++fChangeCounter;
	if (!fStack.empty())
	{
		fCurrent = fStack.back();
		fStack.pop_back();
	}
	// The hook gets the depth of the session being closed, so the count drops only after it
	// returns. At that point fCurrent already holds the enclosing session, if there is one.
	int32 depth = fDepth;
	DoEndSession(depth);
	--fDepth;
	// The version moves both when the outermost session opens and when it closes. From 0, the
	// first session runs as 1, its end makes 2, and the next one runs as 3.
	if (depth == 1)
		++fSessionVersion;
	// Other tasks never collect a closed session: a published snapshot is replaced by one of the
	// sessions still open, or dropped with the last one.
	bool published = false;
	{
		StLocker locker(&fSnapshotLock);
		published = fSnapshot != nullptr;
	}
	if (published)
		_PublishSnapshot();
}

void VProgressIndicator::_CloseMirroredSessions()
{
	// The count is taken once because each closing lowers fDepth: with depth 5 and base depth 2,
	// three sessions are closed.
	for (int32 count = fDepth - fBaseDepth; count > 0; --count)
		_CloseOneSession();
}

void VProgressIndicator::_EndMirror()
{
	_CloseMirroredSessions();
	fMirroring = false;
}

void VProgressIndicator::_OpenRemoteSessions(const VRemoteProgressSessionInfo& inInfo)
{
	// The sessions come outermost first, so the last one ends up in fCurrent. Unlike BeginSession,
	// this leaves the change counter, session version and owner alone; the caller sets the counter
	// and version from the remote info.
	for (const VProgressIndicatorInfo& session : inInfo.fSessions)
	{
		if (fDepth > 0)
			fStack.push_back(fCurrent);
		fCurrent = session;
		int32 depth = ++fDepth;
		DoBeginSession(depth);
	}
}

void VProgressIndicator::DoBeginSession(int32) {}

void VProgressIndicator::DoEndSession(int32) {}

bool VProgressIndicator::DoProgress()
{
	// A fiber must give way by itself, so each report is also the point where other fibers get
	// their turn.
	VTask* task = VTask::GetCurrent();
	if (task != nullptr && task->IsFiber())
		VTaskMgr::sInstance.Yield();
	return fUserAbort.load(std::memory_order_relaxed) == 0;
}

// ---------------------------------------------------------------------------------------------
// Reporting

void VProgressIndicator::_ServeSnapshotRequest()
{
	// One comparison of two counters when nothing was asked.
	uint32 request = fRequestCounter.load(std::memory_order_acquire);
	// With no session open the request stays unserved and is answered by the first report of a
	// later session.
	if (request == fServedRequest || fDepth == 0)
		return;
	_PublishSnapshot();
	// Stores the number read before publishing, so a request that arrives meanwhile still differs
	// and is served by a later report.
	fServedRequest = request;
}

void VProgressIndicator::_PublishSnapshot()
{
	// Stays null when no session is open, and publishing null is how the last snapshot is
	// withdrawn.
	VRefCountedSessionInfo* snapshot = nullptr;
	if (fDepth > 0)
	{
		std::vector<VProgressIndicatorInfo*> copies;
		copies.reserve(fStack.size() + 1);
		bool first = true;
		auto collect = [&](VProgressIndicatorInfo& ioSession) {
			if (IProgressInfoCollector* collector = ioSession.GetCollector())
			{
				// Collectors run on the publishing task before fSnapshotLock is taken, so a slow
				// one does not hold up readers. The flag is true for the outermost session only.
				VJSONObject* extra = collector->RetainProgressInfo(this, first);
				ioSession.SetExtraJSON(extra);
				ReleaseRefCountable(&extra);
			}
			first = false;
			copies.push_back(new VProgressIndicatorInfo(ioSession));
		};
		for (VProgressIndicatorInfo& session : fStack)
			collect(session);
		collect(fCurrent);
		snapshot = new VRefCountedSessionInfo(std::move(copies), uint32(GetChangeCounter()), fSessionVersion);
	}
	// Only the pointers are swapped under the lock. The old snapshot is released after it, so
	// freeing the copies never happens while readers wait.
	fSnapshotLock.Lock();
	VRefCountedSessionInfo* previous = fSnapshot;
	fSnapshot = snapshot;
	fSnapshotLock.Unlock();
	ReleaseRefCountable(&previous);
}

bool VProgressIndicator::_ReportResult()
{
	// DoProgress runs even in a dying task, so its yield and any override still take place. A
	// dying task turns the result to false only when interruption is allowed, whereas the abort
	// flag tested in DoProgress counts either way.
	bool result = DoProgress();
	if (GetCanInterrupt() && IsCurrentTaskDying())
		return false;
	return result;
}

bool VProgressIndicator::Progress(int64 inValue)
{
	// The request is served before the new value is stored, so a snapshot shows the state of the
	// previous report: with the value at 5, Progress(6) publishes 5.
	_ServeSnapshotRequest();
	// Without a session there is nothing to report, and the answer is to go on.
	if (fDepth == 0)
		return true;
	++fChangeCounter;
	fCurrent.SetValue(inValue);
	return _ReportResult();
}

bool VProgressIndicator::Increment(int64 inDelta)
{
	_ServeSnapshotRequest();
	if (fDepth == 0)
		return true;
	++fChangeCounter;
	fCurrent.SetValue(fCurrent.GetValue() + inDelta);
	return _ReportResult();
}

bool VProgressIndicator::Decrement(int64 inDelta)
{
	_ServeSnapshotRequest();
	if (fDepth == 0)
		return true;
	++fChangeCounter;
	fCurrent.SetValue(fCurrent.GetValue() - inDelta);
	return _ReportResult();
}

void VProgressIndicator::SetMessage(const VString& inMessage)
{
	_ServeSnapshotRequest();
	if (fDepth == 0)
		return;
	++fChangeCounter;
	fCurrent.SetMessage(inMessage);
}

void VProgressIndicator::SetMessageAndValue(const VString& inMessage, int64 inValue)
{
	_ServeSnapshotRequest();
	if (fDepth == 0)
		return;
	++fChangeCounter;
	fCurrent.SetMessage(inMessage);
	fCurrent.SetValue(inValue);
}

void VProgressIndicator::SetMessageAndIncrementValue(const VString& inMessage, int64 inDelta)
{
	_ServeSnapshotRequest();
	if (fDepth == 0)
		return;
	++fChangeCounter;
	fCurrent.SetMessage(inMessage);
	fCurrent.SetValue(fCurrent.GetValue() + inDelta);
}

void VProgressIndicator::SetMaxValue(int64 inMax)
{
	if (fDepth == 0)
		return;
	++fChangeCounter;
	fCurrent.SetMax(inMax);
}

int64 VProgressIndicator::GetMaxValue() const
{
	return fDepth == 0 ? 0 : fCurrent.GetMax();
}

void VProgressIndicator::GetMessage(VString& ioMessage) const
{
	if (fDepth != 0)
		fCurrent.GetMessage(ioMessage);
}

void VProgressIndicator::Reset(const VString& inMessage, int64 inMax, int64 inValue)
{
	// Restarts the current session in place: depth, enclosing sessions and session version stay,
	// but it loses its collector and becomes interruptible.
	if (fDepth == 0)
		return;
	fCurrent.SetMessage(inMessage);
	fCurrent.SetValue(inValue);
	fCurrent.SetMax(inMax);
	fCurrent.SetCanInterrupt(true);
	fCurrent.SetStartTime(VSystem::GetCurrentTime());
	fCurrent.SetCollector(nullptr);
	fCurrent.SetExtraJSON(nullptr);
}

void VProgressIndicator::SetCanInterrupt(bool inCanInterrupt, bool inForSession)
{
	// Without inForSession the flag of the whole indicator changes, even when no session is open;
	// with it, only the current session's.
	if (!inForSession)
		fCanInterrupt = inCanInterrupt;
	else if (fDepth != 0)
		fCurrent.SetCanInterrupt(inCanInterrupt);
}

void VProgressIndicator::SetAttribute(const VString& inName, const VValueSingle& inValue)
{
	if (fDepth == 0)
		return;
	++fChangeCounter;
	fCurrent.SetAttribute(inName, inValue);
}

void VProgressIndicator::RemoveAttribute(const VString& inName)
{
	if (fDepth == 0)
		return;
	++fChangeCounter;
	fCurrent.RemoveAttribute(inName);
}

void VProgressIndicator::SetProgressInfoCollector(IProgressInfoCollector* inCollector, IProgressInfoCollector** outPrevious)
{
	// With no session open, outPrevious is left untouched, so a caller that restores the old
	// collector later should set it beforehand.
	if (fDepth == 0)
		return;
	if (outPrevious != nullptr)
		*outPrevious = fCurrent.GetCollector();
	fCurrent.SetCollector(inCollector);
}

// Gives a fraction, 0.5 for half done, computed from the live sessions without a lock; it is
// therefore meant for the task that reports.
float VProgressIndicator::ComputePercentDone() const
{
	if (fDepth == 0)
		return 0;
	std::vector<const VProgressIndicatorInfo*> sessions = SessionList(fStack, fCurrent);
	return ComputeProgressFraction(sessions.data(), int32(sessions.size()));
}

// ---------------------------------------------------------------------------------------------
// Readers

void VProgressIndicator::UpdateSessionsInfos()
{
	// Only asks and does not wait: the owner publishes at a later report, so a snapshot retained
	// right after this call may be an older one, or null.
	if (fDepth > 0)
		RequestSnapshot();
}

VRefCountedSessionInfo* VProgressIndicator::RetainSessionsInfos() const
{
	fSnapshotLock.Lock();
	// Retaining under the lock keeps the owner from swapping and releasing the snapshot between
	// the read of the pointer and the new reference. The caller must release the result.
	VRefCountedSessionInfo* snapshot = RetainRefCountable(fSnapshot);
	fSnapshotLock.Unlock();
	return snapshot;
}

bool VProgressIndicator::GetProgressInfo(VProgressSessionInfo& outInfo)
{
	if (fMirroring)
	{
		// A reader never waits for the task that feeds the mirror.
		if (!fLock.TryToLock())
			return false;
		bool filled = false;
		if (fDepth > 0)
		{
			std::vector<const VProgressIndicatorInfo*> sessions = SessionList(fStack, fCurrent);
			outInfo.FillFrom(sessions.data(), int32(sessions.size()));
			outInfo.fPercentDone = ComputeProgressFraction(sessions.data(), int32(sessions.size()));
			outInfo.fChangeCounter = uint32(GetChangeCounter());
			filled = true;
		}
		fLock.Unlock();
		return filled;
	}

	UpdateSessionsInfos();
	VRefCountedSessionInfo* snapshot = RetainSessionsInfos();
	if (snapshot == nullptr)
		return false;
	// The owner changes its live sessions without a lock, so the fraction comes from the
	// snapshot's own copies.
	const std::vector<VProgressIndicatorInfo*>& sessions = snapshot->GetSessions();
	outInfo.FillFrom(sessions.data(), int32(sessions.size()));
	outInfo.fPercentDone = ComputeProgressFraction(sessions.data(), int32(sessions.size()));
	outInfo.fChangeCounter = uint32(GetChangeCounter());
	snapshot->Release();
	return true;
}

bool VProgressIndicator::_ReadsLive() const
{
	// Live reading is for the owner, which is the one making the changes, and for anyone on a
	// mirror, provided fLock is held.
	return fMirroring || fOwnerID == VTaskMgr::sInstance.GetCurrentOwnerID();
}

// Fills a record for a remote mirror, with only the differences when the previous record is given.
// False means there is nothing to send now: the lock was busy, no snapshot exists yet, or nothing
// has changed since the previous record.
bool VProgressIndicator::GetProgressInfo(VRemoteProgressSessionInfo& outInfo, VRemoteProgressSessionInfo* inPrevious) const
{
	if (!fLock.TryToLock())
		return false;
	int32 depth = fDepth;
	uint32 changes = uint32(GetChangeCounter());
	uint32 sessionVersion = fSessionVersion;
	const VProgressIndicatorInfo* current = &fCurrent;
	const std::deque<VProgressIndicatorInfo>* stack = &fStack;
	// At depth 0 the current record keeps the last closed session, which another task is not
	// shown: its record says that no session is open, and carries none.
	if (depth == 0 && !_ReadsLive())
	{
		current = nullptr;
		stack = nullptr;
	}
	// Another task reads the published copies (at depth 0 nothing changes the live ones
	// without the lock).
	VRefCountedSessionInfo* snapshot = nullptr;
	std::deque<VProgressIndicatorInfo> copiedStack;
	if (depth > 0 && !_ReadsLive())
	{
		RequestSnapshot();
		snapshot = RetainSessionsInfos();
		if (snapshot == nullptr || snapshot->GetCount() < 1)
		{
			fLock.Unlock();
			ReleaseRefCountable(&snapshot);
			return false;
		}
		const std::vector<VProgressIndicatorInfo*>& sessions = snapshot->GetSessions();
		for (size_t i = 0; i + 1 < sessions.size(); ++i)
			copiedStack.push_back(*sessions[i]);
		// Depth, counter and version come from the snapshot too, so that they agree with the
		// copies and not with a later live state.
		depth = snapshot->GetCount();
		changes = snapshot->GetChangeCounter();
		sessionVersion = snapshot->GetSessionVersion();
		current = sessions.back();
		stack = &copiedStack;
	}
	outInfo.fFlags = 0;
	bool sendStack = true;
	bool unchanged = false;
	if (inPrevious != nullptr)
	{
		if (changes == inPrevious->fChangesVersion)
			unchanged = true;
		else
		{
			if (GetUserAbort() != inPrevious->fUserAbort)
			{
				outInfo.fUserAbort = GetUserAbort();
				outInfo.fFlags |= kRemoteUserAbort;
			}
			if (GetCanInterrupt() != inPrevious->fCanInterrupt)
			{
				outInfo.fCanInterrupt = GetCanInterrupt();
				outInfo.fFlags |= kRemoteCanInterrupt;
			}
			// The start time serves as the identity of the current session. If a nested session
			// ends and another begins, the depth is again 2 but the start time differs, so the
			// whole stack is sent; otherwise the current session is enough.
			bool sameStart = current != nullptr && !inPrevious->fSessions.empty() &&
							 current->GetStartTime() == inPrevious->fSessions.back().GetStartTime();
			if (depth == inPrevious->fSessionCount && (depth < 1 || sameStart))
				sendStack = false;
		}
	}
	else
	{
		outInfo.fUserAbort = GetUserAbort();
		outInfo.fCanInterrupt = GetCanInterrupt();
		outInfo.fFlags |= kRemoteUserAbort | kRemoteCanInterrupt;
	}
	if (!unchanged)
		outInfo.FromProgressInfo(current, sendStack ? stack : nullptr, depth, changes, sessionVersion, fMasterSessionVersion);
	fLock.Unlock();
	// Released only now, since the current session passed to FromProgressInfo may point into the
	// snapshot.
	ReleaseRefCountable(&snapshot);
	return !unchanged;
}

bool VProgressIndicator::GetProgressInfo(const VUUID& inUUID, VProgressIndicatorInfo& outInfo) const
{
	StLocker locker(&fLock);
	std::vector<const VProgressIndicatorInfo*> sessions;
	VRefCountedSessionInfo* snapshot = nullptr;
	if (_ReadsLive())
		sessions = SessionList(fStack, fCurrent);
	else if (fDepth > 0)
	{
		RequestSnapshot();
		snapshot = RetainSessionsInfos();
		if (snapshot != nullptr)
			sessions.assign(snapshot->GetSessions().begin(), snapshot->GetSessions().end());
	}
	// The current session first, then the last equal stacked one.
	const VProgressIndicatorInfo* found = nullptr;
	if (!sessions.empty() && sessions.back()->GetUUID() == inUUID)
		found = sessions.back();
	else
	{
		// The loop does not stop at a match, so among equal stacked sessions the innermost one
		// wins.
		for (size_t i = 0; i + 1 < sessions.size(); ++i)
			if (sessions[i]->GetUUID() == inUUID)
				found = sessions[i];
	}
	// The copy has to be made before the release below, because the match may belong to the
	// snapshot.
	if (found != nullptr)
		outInfo = *found;
	ReleaseRefCountable(&snapshot);
	return found != nullptr;
}

void VProgressIndicator::SetProgressInfo(const VProgressIndicatorInfo& inInfo)
{
	StLocker locker(&fLock);
	if (fDepth == 0)
		return;
	++fChangeCounter;
	fCurrent = inInfo;
}

void VProgressIndicator::UpdateFromRemoteInfo(const VRemoteProgressSessionInfo& inInfo)
{
	StLocker locker(&fLock);
	// An abort is one-way here: a remote record can raise the flag but cannot clear one already
	// set.
	if ((inInfo.fFlags & kRemoteUserAbort) && fUserAbort == 0)
		fUserAbort = inInfo.fUserAbort ? 1 : 0;
	if (inInfo.fFlags & kRemoteCanInterrupt)
		fCanInterrupt = inInfo.fCanInterrupt;

	if (!fMirroring)
	{
		// A mirror starts only from a record with a full stack and at least one session; other
		// records just update the two flags above.
		if ((inInfo.fFlags & kRemoteSessionStack) && inInfo.fSessionCount != 0)
		{
			fMirroring = true;
			// Remembers how many own sessions lie beneath the mirror, so that ending it leaves
			// them open.
			fBaseDepth = fDepth;
			fMasterSessionVersion = inInfo.fSessionVersion;
			if (fDepth == 0)
				fSessionVersion = inInfo.fSessionVersion;
			fChangeCounter = int32(inInfo.fChangesVersion);
			_OpenRemoteSessions(inInfo);
		}
		return;
	}
	if (inInfo.fSessionCount == 0)
	{
		_EndMirror();
		return;
	}
	// When the mirror sits on own sessions, the record must name this indicator's session version
	// as its master. A different number ends the mirror.
	if (fBaseDepth != 0 && inInfo.fMasterSessionVersion != fSessionVersion)
	{
		_EndMirror();
		return;
	}
	if (inInfo.fFlags & kRemoteCurrent)
	{
		// A record whose counter is already held brings nothing new. Otherwise its last session is
		// the current one, and the flags say which parts of it to take over.
		if (uint32(GetChangeCounter()) != inInfo.fChangesVersion && !inInfo.fSessions.empty() && fDepth > 0)
		{
			fCurrent.UpdateFromRemoteInfo(inInfo.fSessions.back(), inInfo.fCurrentSessionUpdateFlags);
			fChangeCounter = int32(inInfo.fChangesVersion);
		}
	}
	else if (inInfo.fFlags & kRemoteSessionStack)
	{
		if (inInfo.fSessionVersion != fMasterSessionVersion)
		{
			_CloseMirroredSessions();
			fSessionVersion = inInfo.fSessionVersion;
			// Set after the closings, because each of them counts a change itself.
			fChangeCounter = int32(inInfo.fChangesVersion);
			_OpenRemoteSessions(inInfo);
		}
		else if (uint32(GetChangeCounter()) != inInfo.fChangesVersion)
		{
			// The mirrored sessions are the stacked ones above the base depth, then the current.
			size_t index = 0;
			for (int32 level = fBaseDepth + 1; level <= fDepth && index < inInfo.fSessions.size(); ++level, ++index)
			{
				// Level n of the stack is at index n - 1, and the deepest level is fCurrent. With
				// base depth 1 and depth 3, the first session goes to fStack[1] and the second to
				// fCurrent.
				VProgressIndicatorInfo& target = (level == fDepth) ? fCurrent : fStack[size_t(level - 1)];
				target = inInfo.fSessions[index];
			}
			fChangeCounter = int32(inInfo.fChangesVersion);
		}
	}
}

void VProgressIndicator::SaveInfoToBag(VValueBag& ioBag)
{
	StLocker locker(&fLock);
	VString userInfo, title;
	CopyUserInfo(userInfo);
	CopyTitle(title);
	VString kind;
	auto add = [&](const VProgressIndicatorInfo& inSession) {
		VValueBag* bag = new VValueBag;
		inSession.SaveToBag(*bag, kind, nullptr);
		ioBag.AddElement(kSessionInfo, bag);
		bag->Release();
	};
	// The owner's setters and reports change the current session without the lock: only the
	// owner itself reads it live, or anyone while the sessions are a mirror's (changed under
	// the lock). Other tasks read the published copies.
	if (_ReadsLive())
	{
		kUserInfo.Set(&ioBag, userInfo);
		kSessionCount.Set(&ioBag, fDepth.load());
		kTitle.Set(&ioBag, title);
		kCanInterrupt.Set(&ioBag, GetCanInterrupt());
		for (const VProgressIndicatorInfo& session : fStack)
			add(session);
		if (fDepth > 0)
			add(fCurrent);
		return;
	}
	UpdateSessionsInfos();
	// The count saved below comes from this snapshot and not from the live depth, so it matches
	// the number of session bags; it is 0 when nothing has been published.
	VRefCountedSessionInfo* snapshot = fDepth > 0 ? RetainSessionsInfos() : nullptr;
	const int32 count = snapshot != nullptr ? int32(snapshot->GetSessions().size()) : 0;
	kUserInfo.Set(&ioBag, userInfo);
	kSessionCount.Set(&ioBag, count);
	kTitle.Set(&ioBag, title);
	kCanInterrupt.Set(&ioBag, GetCanInterrupt());
	if (snapshot != nullptr)
	{
		for (const VProgressIndicatorInfo* session : snapshot->GetSessions())
			add(*session);
		snapshot->Release();
	}
}

void VProgressIndicator::SetTitle(const VString& inTitle)
{
	// Title and user info are guarded by fSnapshotLock, not fLock, so they can be set and read
	// while another task is feeding a mirror under fLock.
	StLocker locker(&fSnapshotLock);
	fTitle.FromString(inTitle);
}

void VProgressIndicator::SetUserInfo(const VString& inUserInfo)
{
	StLocker locker(&fSnapshotLock);
	fUserInfo.FromString(inUserInfo);
}

void VProgressIndicator::CopyTitle(VString& outTitle) const
{
	StLocker locker(&fSnapshotLock);
	outTitle.FromString(fTitle);
}

void VProgressIndicator::CopyUserInfo(VString& outUserInfo) const
{
	StLocker locker(&fSnapshotLock);
	outUserInfo.FromString(fUserInfo);
}

bool VProgressIndicator::UserInfoEquals(const VString& inText) const
{
	StLocker locker(&fSnapshotLock);
	return fUserInfo.EqualToString(inText, false);
}

VError VProgressIndicator::WriteInfoForRemote(VStream& ioStream) const
{
	// Writes only the identity, not the sessions. A reader must take the fields in this order: a
	// 16-bit 1, the UUID, then the session version as 32 bits.
	ioStream.Put<int16>(1);
	ioStream.PutValue(fUUID, false);
	return ioStream.Put<int32>(int32(fSessionVersion));
}

void VProgressIndicator::WriteInfoForRemote(VValueBag& ioBag, VString& outKind) const
{
	// The same identity in bag form; the kind goes back to the caller separately and is not stored
	// in the bag.
	ioBag.SetValue(kUUID, fUUID);
	kVersion.Set(&ioBag, int32(fSessionVersion));
	outKind.FromCString("VProgressIndicator");
}

}  // namespace plim
