#pragma once
// The records that describe progress sessions and travel between tasks and processes:
// `VProgressIndicatorInfo` is one session (message template with placeholders, value, maximum,
// start, extra attributes) with its JSON form and its bag form, whole or as changes against an
// earlier state; `VRemoteProgressSessionInfo` mirrors a whole indicator in another process;
// `VProgressSessionInfo` is the three-session summary a display reads; `VRefCountedSessionInfo`
// is the immutable snapshot of all sessions handed to other tasks.

#include <deque>
#include <vector>

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"
#include "VUUID.h"
#include "VValueBag.h"

namespace plim {

class VJSONObject;
class VValueSingle;
class VProgressIndicator;

// Supplies fresh extra JSON for a session when a snapshot is taken; the first flag is true for
// the outermost session walked. Returns an object with one reference for the caller, or null.
class IProgressInfoCollector
{
public:
	virtual VJSONObject* RetainProgressInfo(VProgressIndicator* inIndicator, bool inFirstSession) = 0;

protected:
	~IProgressInfoCollector() = default;
};

namespace VProgressIndicatorInfoBagKeys {
extern const StBagKeyNoDefault<uint32, VLong> fUpdateFlags;
extern const StBagKeyNoDefault<VString, VString> fMessage;
extern const StBagKeyNoDefault<int64, VLong8> fValue;
extern const StBagKeyNoDefault<int64, VLong8> fMax;
extern const StBagKeyNoDefault<uint32, VLong> fStartTime;
extern const StBagKeyNoDefault<bool, VBoolean> fCanInterrupt;
extern const StBagKeyNoDefault<uint32, VLong> fExtraInfoBagVersion;
}  // namespace VProgressIndicatorInfoBagKeys

// The bits of "fUpdateFlags": which fields a session bag carries.
constexpr uint32 kProgressInfoMessage = 0x1;
constexpr uint32 kProgressInfoValue = 0x2;
constexpr uint32 kProgressInfoMax = 0x4;
constexpr uint32 kProgressInfoStartTime = 0x8;
constexpr uint32 kProgressInfoCanInterrupt = 0x10;
constexpr uint32 kProgressInfoExtraInfoVersion = 0x20;
constexpr uint32 kProgressInfoExtraInfo = 0x40;
constexpr uint32 kProgressInfoFull = 0x400;

class VProgressIndicatorInfo : public VObject
{
public:
	// The current task's id, a new UUID, then reset: value and maximum 0, extra-information
	// version 1, can interrupt.
	VProgressIndicatorInfo();
	// Copies every field, the remote flag included; the extra information is cloned, the extra
	// JSON shared.
	VProgressIndicatorInfo(const VProgressIndicatorInfo& inOther);
	~VProgressIndicatorInfo() override;

	// Copies every field but the remote flag.
	VProgressIndicatorInfo& operator=(const VProgressIndicatorInfo& inOther);
	// The same for a record; null clears the record (task id, UUID and remote flag stay).
	VProgressIndicatorInfo& operator=(const VProgressIndicatorInfo* inOther);

	void Reset();

	// Fields.
	int32 GetTaskID() const { return fTaskID; }
	const VUUID& GetUUID() const { return fUUID; }
	void SetUUID(const VUUID& inUUID) { fUUID = inUUID; }
	const VString& GetMessageTemplate() const { return fMessage; }
	void SetMessage(const VString& inMessage) { fMessage.FromString(inMessage); }
	int64 GetValue() const { return fValue; }
	void SetValue(int64 inValue) { fValue = inValue; }
	int64 GetMax() const { return fMax; }
	void SetMax(int64 inMax) { fMax = inMax; }
	// A maximum below 1 marks an undetermined session.
	bool IsUndetermined() const { return fMax < 1; }
	uint32 GetStartTime() const { return fStartTime; }
	void SetStartTime(uint32 inStart) { fStartTime = inStart; }
	bool GetCanInterrupt() const { return fCanInterrupt; }
	void SetCanInterrupt(bool inCanInterrupt) { fCanInterrupt = inCanInterrupt; }
	bool IsRemote() const { return fRemote; }
	void SetRemote(bool inRemote) { fRemote = inRemote; }
	uint32 GetExtraInfoBagVersion() const { return fExtraInfoBagVersion; }
	IProgressInfoCollector* GetCollector() const { return fCollector; }
	void SetCollector(IProgressInfoCollector* inCollector) { fCollector = inCollector; }
	VJSONObject* GetExtraJSON() const { return fExtraJSON; }
	// Retains the object (null releases the current one).
	void SetExtraJSON(VJSONObject* inObject);

	// Extra information: each change adds one to its version.
	void SetAttribute(const VString& inName, const VValueSingle& inValue);
	void RemoveAttribute(const VString& inName);
	VValueBag* RetainExtraInfoBag() const;

	// The message with {maxValue}, {curValue}, {rateValue}, {startTime} and {duration} filled;
	// an empty template leaves the text unchanged.
	void GetMessage(VString& ioMessage) const;
	// {rateValue}: value as a whole percentage of the maximum; 0 when that is not a number, is
	// negative, or the maximum is 0.
	int64 GetRateValue() const;
	// The JSON form; the object is emptied first.
	void GetJSONObject(VJSONObject& outObject) const;

	// The full form without a previous record, else the changes against it.
	void SaveToBag(VValueBag& ioBag, VString& outKind, const VProgressIndicatorInfo* inPrevious = nullptr) const;
	void LoadFromBag(const VValueBag& inBag);
	// Takes the fields the update flags name (never the start: it comes from another clock).
	void UpdateFromRemoteInfo(const VProgressIndicatorInfo& inOther, uint32 inFlags);

private:
	void _CopyFieldsFrom(const VProgressIndicatorInfo& inOther);
	void _SetExtraInfoCopy(const VValueBag* inBag);
	// Milliseconds since the start, on the system's wrapping counter.
	uint32 _Elapsed() const;

	int32 fTaskID;
	VUUID fUUID;
	VString fMessage;
	int64 fValue;
	int64 fMax;
	uint32 fStartTime;
	bool fCanInterrupt;
	bool fRemote;
	VValueBag* fExtraInfoBag;
	uint32 fExtraInfoBagVersion;
	IProgressInfoCollector* fCollector;
	VJSONObject* fExtraJSON;
};

// The bits of "fFlags" of a remote record.
constexpr uint32 kRemoteSessionCount = 0x1;
constexpr uint32 kRemoteChangesVersion = 0x2;
constexpr uint32 kRemoteSessionVersion = 0x4;
constexpr uint32 kRemoteMasterSessionVersion = 0x8;
constexpr uint32 kRemoteUserAbort = 0x10;
constexpr uint32 kRemoteCanInterrupt = 0x20;
constexpr uint32 kRemoteCurrent = 0x40;
constexpr uint32 kRemoteSessionStack = 0x80;

class VRemoteProgressSessionInfo : public VObject
{
public:
	VRemoteProgressSessionInfo();
	// Null gives an empty record. Copies do not take the current-session update flags.
	explicit VRemoteProgressSessionInfo(const VRemoteProgressSessionInfo* inOther);
	VRemoteProgressSessionInfo(const VRemoteProgressSessionInfo& inOther);
	VRemoteProgressSessionInfo& operator=(const VRemoteProgressSessionInfo& inOther);

	void Reset();
	void SaveToBag(VValueBag& ioBag, VString& outKind, const VRemoteProgressSessionInfo* inPrevious = nullptr) const;
	void LoadFromBag(const VValueBag& inBag);
	// Fills the record from an indicator: the whole stack when one is given, else the current
	// session alone (when there is one and the count is above 0).
	void FromProgressInfo(const VProgressIndicatorInfo* inCurrent, const std::deque<VProgressIndicatorInfo>* inStack,
						  int32 inSessionCount, uint32 inChangesVersion, uint32 inSessionVersion,
						  uint32 inMasterSessionVersion);

	int32 fSessionCount;
	std::deque<VProgressIndicatorInfo> fSessions;
	uint32 fChangesVersion;
	uint32 fMasterSessionVersion;
	uint32 fSessionVersion;
	bool fUserAbort;
	bool fCanInterrupt;
	uint32 fFlags;
	uint32 fCurrentSessionUpdateFlags;
};

// What a display shows: the outermost session, the one above the innermost, the innermost.
class VProgressSessionInfo
{
public:
	VProgressSessionInfo() = default;
	VProgressSessionInfo(const VProgressSessionInfo& inOther) { *this = inOther; }
	VProgressSessionInfo& operator=(const VProgressSessionInfo& inOther);

	// Lays out the sessions (outermost first) in the three places; empty places are cleared.
	void FillFrom(const VProgressIndicatorInfo* const* inSessions, int32 inCount);

	VProgressIndicatorInfo fFirst;
	VProgressIndicatorInfo fSecond;
	VProgressIndicatorInfo fThird;
	int32 fSessionCount = 0;
	uint32 fDisplayDepth = 0;
	float fPercentDone = 0;
	uint32 fChangeCounter = 0;
};

// A published snapshot: heap copies of every session, outermost first, never changed.
class VRefCountedSessionInfo : public VObject, public IRefCountable
{
public:
	// Takes over the copies, taken when the indicator's change counter was inChangeCounter and
	// its session version inSessionVersion.
	explicit VRefCountedSessionInfo(std::vector<VProgressIndicatorInfo*>&& inSessions, uint32 inChangeCounter = 0,
									uint32 inSessionVersion = 0);
	~VRefCountedSessionInfo() override;
	VRefCountedSessionInfo(const VRefCountedSessionInfo&) = delete;
	VRefCountedSessionInfo& operator=(const VRefCountedSessionInfo&) = delete;

	int32 GetCount() const { return int32(fSessions.size()); }
	// 1-based; null out of range.
	const VProgressIndicatorInfo* GetNth(int32 inIndex) const;
	const std::vector<VProgressIndicatorInfo*>& GetSessions() const { return fSessions; }
	uint32 GetChangeCounter() const { return fChangeCounter; }
	uint32 GetSessionVersion() const { return fSessionVersion; }

private:
	std::vector<VProgressIndicatorInfo*> fSessions;
	uint32 fChangeCounter;
	uint32 fSessionVersion;
};

}  // namespace plim
