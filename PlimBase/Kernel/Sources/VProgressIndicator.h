#pragma once
// `VProgressIndicator` is what a long operation reports to. Its owner task opens nested
// sessions (message, value, maximum), reports values and closes them; other tasks read
// consistent copies through snapshots that the owner publishes when asked, without stopping it;
// and an indicator can mirror the sessions of one in another process through the records of
// VProgressIndicatorInfo.h. Every indicator registers itself by UUID with the progress manager.

#include <atomic>
#include <deque>

#include "PlimTypes.h"
#include "VCriticalSection.h"
#include "VObject.h"
#include "VProgressIndicatorInfo.h"
#include "VString.h"
#include "VUUID.h"

namespace plim {

class VStream;
class VValueBag;
class VValueSingle;

class VProgressIndicator : public VObject, public IRefCountable
{
public:
	// A new random UUID and session version 0, or the given ones; registered with the progress
	// manager when it exists.
	VProgressIndicator();
	VProgressIndicator(const VUUID& inUUID, int32 inSessionVersion);
	~VProgressIndicator() override;
	VProgressIndicator(const VProgressIndicator&) = delete;
	VProgressIndicator& operator=(const VProgressIndicator&) = delete;

	// The bag form: "UserInfo", "SessionCount", "Title", "CanInterrupt" and one "SessionInfo"
	// element per open session, outermost first. The owner task (the one that opened the outermost
	// session) and a mirror describe the live sessions; any other task, as the owner changes its
	// current session without the lock, describes the newest published snapshot (and asks for a
	// new one): its sessions and their count, none while no session is open or none is published.
	// A closed session leaves the published snapshot as it closes: the last one leaves none, an
	// inner one a new snapshot of the sessions around it.
	virtual void SaveInfoToBag(VValueBag& ioBag);
	virtual bool IsManagerValid() const { return true; }

	const VUUID& GetUUID() const { return fUUID; }
	void Lock() const { fLock.Lock(); }
	void Unlock() const { fLock.Unlock(); }

	// Sessions.
	void BeginSession(int64 inMax, int64 inValue, const VString& inMessage, bool inCanInterrupt,
					  IProgressInfoCollector* inCollector);
	void BeginSession(int64 inMax, const VString& inMessage);
	void BeginSession(int64 inMax, const VString& inMessage, IProgressInfoCollector* inCollector);
	void BeginSession(int64 inMax, const VString& inMessage, bool inCanInterrupt, IProgressInfoCollector* inCollector);
	void BeginUndeterminedSession(const VString& inMessage);
	void BeginUndeterminedSession(const VString& inMessage, bool inCanInterrupt, IProgressInfoCollector* inCollector);
	void EndSession();
	int32 GetSessionCount() const { return fDepth.load(std::memory_order_relaxed); }

	// Reporting, on the owner task. Without a session they change nothing (and answer true);
	// false tells the caller to stop.
	bool Progress(int64 inValue);
	bool Increment(int64 inDelta = 1);
	bool Decrement(int64 inDelta = 1);
	void SetMessage(const VString& inMessage);
	void SetMessageAndValue(const VString& inMessage, int64 inValue);
	void SetMessageAndIncrementValue(const VString& inMessage, int64 inDelta);
	void SetMaxValue(int64 inMax);
	int64 GetMaxValue() const;
	int64 GetCurrentValue() const { return fCurrent.GetValue(); }
	void GetMessage(VString& ioMessage) const;
	void Reset(const VString& inMessage, int64 inMax, int64 inValue);
	void SetCanInterrupt(bool inCanInterrupt, bool inForSession);
	bool GetCanInterrupt() const { return fCanInterrupt.load(std::memory_order_relaxed); }
	void SetAttribute(const VString& inName, const VValueSingle& inValue);
	void RemoveAttribute(const VString& inName);
	void SetProgressInfoCollector(IProgressInfoCollector* inCollector, IProgressInfoCollector** outPrevious);
	// The fraction done: outer sessions count whole units, each inner session fills one unit of
	// the session above it; an undetermined current session gives its value.
	float ComputePercentDone() const;

	// Identity and descriptions. The title and the user info are changed and copied under the
	// snapshot lock, so other tasks may read them while the owner sets them; the references are
	// for the owner task.
	const VString& GetTitle() const { return fTitle; }
	void SetTitle(const VString& inTitle);
	const VString& GetUserInfo() const { return fUserInfo; }
	void SetUserInfo(const VString& inUserInfo);
	void CopyTitle(VString& outTitle) const;
	void CopyUserInfo(VString& outUserInfo) const;
	// Whether the user info equals the text, ignoring case and diacritics.
	bool UserInfoEquals(const VString& inText) const;
	void SetDefaultCollector(IProgressInfoCollector* inCollector) { fDefaultCollector = inCollector; }
	uint32 GetSessionVersion() const { return fSessionVersion; }
	bool IsMirroring() const { return fMirroring.load(std::memory_order_relaxed); }
	int32 GetBaseDepth() const { return fBaseDepth; }
	bool GetUserAbort() const { return fUserAbort.load(std::memory_order_relaxed) != 0; }
	int32 GetChangeCounter() const { return fChangeCounter.load(std::memory_order_relaxed); }

	// Reading from other tasks and processes.
	// Asks the owner for a new snapshot (only while a session is open).
	void UpdateSessionsInfos();
	// The newest published snapshot, retained, or null.
	VRefCountedSessionInfo* RetainSessionsInfos() const;
	// The display summary; false when there is nothing to report yet.
	bool GetProgressInfo(VProgressSessionInfo& outInfo);
	// The record for a mirror; false when the lock is busy or nothing changed since inPrevious.
	// Like the bag form, on another task than the owner it is made of the published snapshot
	// (false while none is), with the change counter and session version the snapshot was taken
	// at; once no session is open, it holds no session.
	bool GetProgressInfo(VRemoteProgressSessionInfo& outInfo, VRemoteProgressSessionInfo* inPrevious) const;
	// The session with that UUID (the current one first, else the last equal stacked one); on
	// another task than the owner, among the published snapshot's sessions.
	bool GetProgressInfo(const VUUID& inUUID, VProgressIndicatorInfo& outInfo) const;
	void SetProgressInfo(const VProgressIndicatorInfo& inInfo);
	void UpdateFromRemoteInfo(const VRemoteProgressSessionInfo& inInfo);
	VError WriteInfoForRemote(VStream& ioStream) const;
	void WriteInfoForRemote(VValueBag& ioBag, VString& outKind) const;

	// The progress manager's side of the snapshot protocol: a request by atomic increment.
	void RequestSnapshot() const { fRequestCounter.fetch_add(1, std::memory_order_acq_rel); }

protected:
	// Called after a session was opened, with the new depth.
	virtual void DoBeginSession(int32 inDepth);
	// Called when a session is closed, once the outer one is current again, with the depth
	// before the closing.
	virtual void DoEndSession(int32 inDepth);
	// Yields to the fibre scheduler on a fibre; false once a user abort was received.
	virtual bool DoProgress();

private:
	void _Init();
	// Whether the caller may read the live sessions (called under the lock): the owner task,
	// whose reports change them without the lock, or anyone while they are a mirror's.
	bool _ReadsLive() const;
	// Publishes a snapshot when one was requested since the last one and a session is open.
	void _ServeSnapshotRequest();
	// Publishes a snapshot of the open sessions (none at depth 0) in place of the last one.
	void _PublishSnapshot();
	// One closing step: the outer session becomes current again.
	void _CloseOneSession();
	// The mirrored sessions (above the base depth) closed; the second also ends the mirror.
	void _CloseMirroredSessions();
	void _EndMirror();
	void _OpenRemoteSessions(const VRemoteProgressSessionInfo& inInfo);
	bool _ReportResult();

	VUUID fUUID;
	mutable VCriticalSection fLock;
	std::deque<VProgressIndicatorInfo> fStack;
	VProgressIndicatorInfo fCurrent;
	std::atomic<int32> fDepth;
	// The task that opened the outermost session (its task id; 0 before the first session).
	int32 fOwnerID;
	std::atomic<bool> fMirroring;
	uint32 fMasterSessionVersion;
	int32 fBaseDepth;
	std::atomic<bool> fCanInterrupt;
	VString fTitle;
	VString fUserInfo;
	// Changed by the owner under the lock, read by any task without it (the identity forms).
	std::atomic<uint32> fSessionVersion;
	std::atomic<int32> fUserAbort;
	std::atomic<int32> fChangeCounter;
	IProgressInfoCollector* fDefaultCollector;
	mutable VCriticalSection fSnapshotLock;
	VRefCountedSessionInfo* fSnapshot;
	uint32 fServedRequest;
	mutable std::atomic<uint32> fRequestCounter;
};

// The fraction done of sessions listed outermost first (the last is the current one).
float ComputeProgressFraction(const VProgressIndicatorInfo* const* inSessions, int32 inCount);

}  // namespace plim
