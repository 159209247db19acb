/*
 * Holds the state of progress sessions and moves it between tasks and processes, in full or as
 * changes only. On the sending side FromProgressInfo gathers live sessions into a remote record
 * and flags what it holds, and SaveToBag writes the flagged parts. On the receiving side
 * LoadFromBag reads the same flags to know which keys to expect, and UpdateFromRemoteInfo applies
 * a session's changed fields to an existing one. Records own deep copies of their extra info bags
 * but share extra JSON objects by reference count. The same session records also yield a formatted
 * message, a JSON description, a three-session display summary and a reference-counted snapshot.
 */
#include "VProgressIndicatorInfo.h"

#include <cmath>

#include "VDuration.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VSystem.h"
#include "VTask.h"
#include "VTime.h"

namespace plim {

namespace VProgressIndicatorInfoBagKeys {
// Saving and loading go through the same key objects, so the name and type of a field cannot
// differ between the two directions.
const StBagKeyNoDefault<uint32, VLong> fUpdateFlags("fUpdateFlags");
const StBagKeyNoDefault<VString, VString> fMessage("fMessage");
const StBagKeyNoDefault<int64, VLong8> fValue("fValue");
const StBagKeyNoDefault<int64, VLong8> fMax("fMax");
const StBagKeyNoDefault<uint32, VLong> fStartTime("fStartTime");
const StBagKeyNoDefault<bool, VBoolean> fCanInterrupt("fCanInterrupt");
const StBagKeyNoDefault<uint32, VLong> fExtraInfoBagVersion("fExtraInfoBagVersion");
}  // namespace VProgressIndicatorInfoBagKeys

namespace {

namespace Keys = VProgressIndicatorInfoBagKeys;

const StPackedDictionaryKey kExtraInfo("ExtraInfo");

namespace RemoteKeys {
// fFlags tells the reader which of the other keys the bag holds. fCurrent and fSessionStack are
// alternatives: one bag carries either the current session or the whole list.
const StBagKeyNoDefault<uint32, VLong> fFlags("fFlags");
const StBagKeyNoDefault<int32, VLong> fSessionCount("fSessionCount");
const StBagKeyNoDefault<uint32, VLong> fChangesVersion("fChangesVersion");
const StBagKeyNoDefault<uint32, VLong> fSessionVersion("fSessionVersion");
const StBagKeyNoDefault<uint32, VLong> fMasterSessionVersion("fMasterSessionVersion");
const StBagKeyNoDefault<bool, VBoolean> fUserAbort("fUserAbort");
const StBagKeyNoDefault<bool, VBoolean> fCanInterrupt("fCanInterrupt");
const StPackedDictionaryKey fCurrent("fCurrent");
const StPackedDictionaryKey fSessionStack("fSessionStack");
}  // namespace RemoteKeys

// The one bag of an element list; null when the list holds none or several.
VValueBag* UniqueElement(const VValueBag& inBag, const StPackedDictionaryKey& inName)
{
	VBagArray* list = inBag.GetElements(inName);
	if (list == nullptr || list->GetCount() != 1)
		return nullptr;
	// Bag arrays count from 1. The callers use the result without releasing it.
	return list->GetNth(1);
}

void SetTextAttribute(VValueBag& ioBag, const char* inName, const VString& inText)
{
	ioBag.SetValue(StPackedDictionaryKey(inName), inText);
}

// The id of the current task; 0 on a thread that is no task.
int32 CurrentTaskID()
{
	VTask* task = VTask::GetCurrent();
	return task != nullptr ? task->GetID() : 0;
}

// The time the session began on the wall clock: now minus the elapsed milliseconds.
VTime StartOnWallClock(uint32 inElapsed)
{
	// For example, 5000 ms elapsed at 12:00:10 gives 12:00:05. The start is worked out again from
	// the present time on each call, so a change of the system clock moves it.
	VTime start;
	VTime::Now(start);
	start.Substract(VDuration(int64(inElapsed)));
	return start;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VProgressIndicatorInfo

VProgressIndicatorInfo::VProgressIndicatorInfo()
	: fTaskID(CurrentTaskID()),
	  fUUID(true),
	  fValue(0),
	  fMax(0),
	  fStartTime(0),
	  fCanInterrupt(true),
	  fRemote(false),
	  fExtraInfoBag(nullptr),
	  fExtraInfoBagVersion(0),
	  fCollector(nullptr),
	  fExtraJSON(nullptr)
{
	// Reset releases both reference-counted pointers, so the initializers must have set them to
	// null first. It also raises the extra info version, so a new record starts at 1.
	Reset();
}

// The extra info bag is cloned, so later attribute changes on one record do not show in the other;
// the extra JSON object is shared by retaining it. The UUID is copied too, so a copy can still be
// found as the same session. The collector is a plain pointer, copied without a retain.
VProgressIndicatorInfo::VProgressIndicatorInfo(const VProgressIndicatorInfo& inOther)
	: VObject(inOther),
	  fTaskID(inOther.fTaskID),
	  fUUID(inOther.fUUID),
	  fMessage(inOther.fMessage),
	  fValue(inOther.fValue),
	  fMax(inOther.fMax),
	  fStartTime(inOther.fStartTime),
	  fCanInterrupt(inOther.fCanInterrupt),
	  fRemote(inOther.fRemote),
	  fExtraInfoBag(inOther.fExtraInfoBag != nullptr ? inOther.fExtraInfoBag->Clone() : nullptr),
	  fExtraInfoBagVersion(inOther.fExtraInfoBagVersion),
	  fCollector(inOther.fCollector),
	  fExtraJSON(RetainRefCountable(inOther.fExtraJSON))
{
}

// Only the bag and the JSON object hold references to give back; the collector is not owned here.
VProgressIndicatorInfo::~VProgressIndicatorInfo()
{
	ReleaseRefCountable(&fExtraInfoBag);
	ReleaseRefCountable(&fExtraJSON);
}

// Copies the identity (UUID and task id) along with the values, but leaves fRemote as it is in the
// target, unlike the copy constructor.
void VProgressIndicatorInfo::_CopyFieldsFrom(const VProgressIndicatorInfo& inOther)
{
	fValue = inOther.fValue;
	fMax = inOther.fMax;
	fStartTime = inOther.fStartTime;
	fMessage.FromString(inOther.fMessage);
	fCanInterrupt = inOther.fCanInterrupt;
	_SetExtraInfoCopy(inOther.fExtraInfoBag);
	fExtraInfoBagVersion = inOther.fExtraInfoBagVersion;
	fTaskID = inOther.fTaskID;
	fUUID = inOther.fUUID;
	fCollector = inOther.fCollector;
	SetExtraJSON(inOther.fExtraJSON);
}

VProgressIndicatorInfo& VProgressIndicatorInfo::operator=(const VProgressIndicatorInfo& inOther)
{
	if (this != &inOther)
		_CopyFieldsFrom(inOther);
	return *this;
}

// Null empties the values but keeps the UUID, the task id and fRemote. Unlike Reset, it sets the
// extra info version to 0 and makes the session interruptible again.
// VProgressSessionInfo::FillFrom relies on this form to empty its unused slots.
VProgressIndicatorInfo& VProgressIndicatorInfo::operator=(const VProgressIndicatorInfo* inOther)
{
	if (inOther != nullptr)
		return *this = *inOther;
	fValue = 0;
	fMax = 0;
	fStartTime = 0;
	fMessage.Clear();
	fCanInterrupt = true;
	fExtraInfoBagVersion = 0;
	ReleaseRefCountable(&fExtraInfoBag);
	ReleaseRefCountable(&fExtraJSON);
	fCollector = nullptr;
	return *this;
}

// Prepares the record for another use; the UUID, the task id, fCanInterrupt and fRemote stay as
// they are.
void VProgressIndicatorInfo::Reset()
{
	fValue = 0;
	fMax = 0;
	fMessage.Clear();
	fStartTime = 0;
	ReleaseRefCountable(&fExtraInfoBag);
	// The version goes up instead of back to 0, so that a comparison with an earlier state sees a
	// difference.
	++fExtraInfoBagVersion;
	fCollector = nullptr;
	ReleaseRefCountable(&fExtraJSON);
}

void VProgressIndicatorInfo::SetExtraJSON(VJSONObject* inObject)
{
	CopyRefCountable(&fExtraJSON, inObject);
}

void VProgressIndicatorInfo::_SetExtraInfoCopy(const VValueBag* inBag)
{
	// The copy is made before the old bag is released, so the argument may be the record's own
	// bag.
	VValueBag* copy = inBag != nullptr ? inBag->Clone() : nullptr;
	ReleaseRefCountable(&fExtraInfoBag);
	fExtraInfoBag = copy;
}

void VProgressIndicatorInfo::SetAttribute(const VString& inName, const VValueSingle& inValue)
{
	if (fExtraInfoBag == nullptr)
		fExtraInfoBag = new VValueBag;
	fExtraInfoBag->SetValue(StPackedDictionaryKey(inName), inValue);
	// The version is what SaveToBag compares, not the bag's content, so every change of the bag
	// must raise it. It rises even when the new value equals the old one.
	++fExtraInfoBagVersion;
}

void VProgressIndicatorInfo::RemoveAttribute(const VString& inName)
{
	// Without a bag there is nothing to remove and the version stays; with one it rises even if
	// the name was not there.
	if (fExtraInfoBag == nullptr)
		return;
	fExtraInfoBag->Clear(StPackedDictionaryKey(inName));
	++fExtraInfoBagVersion;
}

// Gives the record's own bag, not a clone: later SetAttribute calls show in it. The caller must
// release it; it is null while no extra info is set.
VValueBag* VProgressIndicatorInfo::RetainExtraInfoBag() const
{
	return RetainRefCountable(fExtraInfoBag);
}

uint32 VProgressIndicatorInfo::_Elapsed() const
{
	// fStartTime is read on the clock of VSystem::GetCurrentTime, not as a date, which is why the
	// descriptions go through StartOnWallClock.
	return ElapsedMilliseconds(fStartTime, VSystem::GetCurrentTime());
}

// The percentage is cut, not rounded: 1 of 3 gives 33. It is not capped at 100, so 150 of 100
// gives 150, while a negative result gives 0.
int64 VProgressIndicatorInfo::GetRateValue() const
{
	// A maximum of 0 would divide to an infinity, which has no 64-bit value.
	if (fMax == 0)
		return 0;
	double rate = double(fValue) / double(fMax) * 100.0;
	if (std::isnan(rate) || rate < 0)
		return 0;
	// Converting a double beyond the int64 range is undefined, so values are clamped a little
	// below the limit of about 9.223e18.
	if (rate >= 9.2e18)
		return INT64_MAX;
	return int64(rate);
}

// The stored message is a template that is filled with the session's figures at each call. With an
// empty one ioMessage is left untouched, so the caller must pass a string whose old content may
// stay.
void VProgressIndicatorInfo::GetMessage(VString& ioMessage) const
{
	if (fMessage.IsNull() || fMessage.IsEmpty())
		return;
	// Read once, so that the start time and the duration in one message agree.
	uint32 elapsed = _Elapsed();
	VString startText;
	StartOnWallClock(elapsed).GetString(startText);
	VString durationText;
	VDuration(int64(elapsed)).GetString(durationText);

	// These names are the ones a message template can refer to, so renaming one breaks the
	// messages that use it.
	VValueBag* values = new VValueBag;
	SetTextAttribute(*values, "maxValue", VString().AppendLong8(fMax));
	SetTextAttribute(*values, "curValue", VString().AppendLong8(fValue));
	SetTextAttribute(*values, "rateValue", VString().AppendLong8(GetRateValue()));
	SetTextAttribute(*values, "startTime", startText);
	SetTextAttribute(*values, "duration", durationText);
	ioMessage.FromString(fMessage);
	ioMessage.Format(values, true);
	values->Release();
}

// Rebuilds the object from nothing: whatever properties the caller had put in it are removed
// first.
void VProgressIndicatorInfo::GetJSONObject(VJSONObject& outObject) const
{
	while (outObject.GetPropertyCount() > 0)
		outObject.RemoveProperty(VString(outObject.GetNthPropertyName(outObject.GetPropertyCount() - 1)));

	VString message;
	GetMessage(message);
	uint32 elapsed = _Elapsed();
	VString uuid;
	fUUID.GetString(uuid);
	VString start;
	StartOnWallClock(elapsed).GetStringLocalTime(start);

	outObject.SetProperty(VString("message"), VJSONValue(message));
	// Numbers go out as doubles, so 64-bit values beyond 2^53 may lose their last digits.
	outObject.SetProperty(VString("maxValue"), VJSONValue(double(fMax)));
	outObject.SetProperty(VString("currentValue"), VJSONValue(double(fValue)));
	outObject.SetProperty(VString("interruptible"), VJSONValue(fCanInterrupt ? 1.0 : 0.0));
	outObject.SetProperty(VString("remote"), VJSONValue(fRemote ? 1.0 : 0.0));
	outObject.SetProperty(VString("uuid"), VJSONValue(uuid));
	outObject.SetProperty(VString("taskId"), VJSONValue(double(fTaskID)));
	outObject.SetProperty(VString("startTime"), VJSONValue(start));
	outObject.SetProperty(VString("duration"), VJSONValue(double(elapsed)));

	// The extra properties go in last, so one named like a standard property, such as "message",
	// is set over it.
	if (fExtraJSON != nullptr)
	{
		for (size_t i = 0; i < fExtraJSON->GetPropertyCount(); ++i)
			outObject.SetProperty(fExtraJSON->GetNthPropertyName(i), fExtraJSON->GetNthPropertyValue(i));
	}
}

// With a previous state, only differences are written. If only the value went from 10 to 11, the
// bag holds fValue 11 and update flags with kProgressInfoValue alone. The UUID, the task id,
// fRemote and the extra JSON are not written in either form.
void VProgressIndicatorInfo::SaveToBag(VValueBag& ioBag, VString& outKind, const VProgressIndicatorInfo* inPrevious) const
{
	outKind.FromCString("VProgressIndicatorInfo");
	// Without a previous state every field is written under the full-update flag; otherwise only
	// the fields that changed, each marked in the update flags written last.
	const bool full = inPrevious == nullptr;
	if (full)
		Keys::fUpdateFlags.Set(&ioBag, kProgressInfoFull);
	uint32 flags = 0;
	auto put = [&](const auto& inKey, const auto& inValue, bool inChanged, uint32 inFlag) {
		if (full || inChanged)
		{
			inKey.Set(&ioBag, inValue);
			flags |= inFlag;
		}
	};
	// The test of full must come first in these arguments: they are evaluated before put runs, and
	// inPrevious is null in the full form.
	put(Keys::fMessage, fMessage, full || !fMessage.EqualToString(inPrevious->fMessage, false), kProgressInfoMessage);
	put(Keys::fValue, fValue, full || fValue != inPrevious->fValue, kProgressInfoValue);
	put(Keys::fMax, fMax, full || fMax != inPrevious->fMax, kProgressInfoMax);
	put(Keys::fStartTime, fStartTime, full || fStartTime != inPrevious->fStartTime, kProgressInfoStartTime);
	put(Keys::fCanInterrupt, fCanInterrupt, full || fCanInterrupt != inPrevious->fCanInterrupt, kProgressInfoCanInterrupt);
	put(Keys::fExtraInfoBagVersion, fExtraInfoBagVersion,
		full || fExtraInfoBagVersion != inPrevious->fExtraInfoBagVersion, kProgressInfoExtraInfoVersion);
	// The bag travels only together with a changed version, or in the full form. A clone is added,
	// so the written bag does not share the live one.
	if ((flags & kProgressInfoExtraInfoVersion) != 0 && fExtraInfoBag != nullptr)
	{
		VValueBag* copy = fExtraInfoBag->Clone();
		ioBag.AddElement(kExtraInfo, copy);
		copy->Release();
		flags |= kProgressInfoExtraInfo;
	}
	// Written even when it is 0: a bag without update flags is loaded as a full state, which would
	// clear the receiver's message when nothing had changed.
	if (!full)
		Keys::fUpdateFlags.Set(&ioBag, flags);
}

void VProgressIndicatorInfo::LoadFromBag(const VValueBag& inBag)
{
	uint32 flags = 0;
	// A bag counts as a list of changes only if it has update flags without the full bit; without
	// any flags it is read as a full state.
	bool changes = Keys::fUpdateFlags.Get(&inBag, flags) && (flags & kProgressInfoFull) == 0;
	if (changes)
	{
		if (flags & kProgressInfoMessage)
		{
			if (!Keys::fMessage.Get(&inBag, fMessage))
				fMessage.Clear();
		}
		if (flags & kProgressInfoValue)
			Keys::fValue.Get(&inBag, fValue);
		if (flags & kProgressInfoMax)
			Keys::fMax.Get(&inBag, fMax);
		if (flags & kProgressInfoCanInterrupt)
			Keys::fCanInterrupt.Get(&inBag, fCanInterrupt);
		if (flags & kProgressInfoStartTime)
			Keys::fStartTime.Get(&inBag, fStartTime);
		if (flags & kProgressInfoExtraInfoVersion)
			Keys::fExtraInfoBagVersion.Get(&inBag, fExtraInfoBagVersion);
		// Flagged extra info replaces the old bag as a whole; if the element is not there exactly
		// once, the record ends up with none.
		if (flags & kProgressInfoExtraInfo)
			_SetExtraInfoCopy(UniqueElement(inBag, kExtraInfo));
		return;
	}
	if (!Keys::fMessage.Get(&inBag, fMessage))
		fMessage.Clear();
	Keys::fValue.Get(&inBag, fValue);
	Keys::fMax.Get(&inBag, fMax);
	Keys::fStartTime.Get(&inBag, fStartTime);
	Keys::fCanInterrupt.Get(&inBag, fCanInterrupt);
	Keys::fExtraInfoBagVersion.Get(&inBag, fExtraInfoBagVersion);
	_SetExtraInfoCopy(UniqueElement(inBag, kExtraInfo));
}

// Outside a full update, only flagged fields may be taken: inOther was loaded from a bag of
// changes, and its other fields hold initial values, not the sender's.
void VProgressIndicatorInfo::UpdateFromRemoteInfo(const VProgressIndicatorInfo& inOther, uint32 inFlags)
{
	if (inFlags & kProgressInfoFull)
	{
		*this = inOther;
		return;
	}
	if (inFlags & kProgressInfoMessage)
		fMessage.FromString(inOther.fMessage);
	if (inFlags & kProgressInfoValue)
		fValue = inOther.fValue;
	if (inFlags & kProgressInfoMax)
		fMax = inOther.fMax;
	if (inFlags & kProgressInfoCanInterrupt)
		fCanInterrupt = inOther.fCanInterrupt;
	if (inFlags & kProgressInfoExtraInfoVersion)
		fExtraInfoBagVersion = inOther.fExtraInfoBagVersion;
	if (inFlags & kProgressInfoExtraInfo)
		_SetExtraInfoCopy(inOther.fExtraInfoBag);
}

// ---------------------------------------------------------------------------------------------
// VRemoteProgressSessionInfo

VRemoteProgressSessionInfo::VRemoteProgressSessionInfo()
	: fSessionCount(0),
	  fChangesVersion(0),
	  fMasterSessionVersion(0),
	  fSessionVersion(0),
	  fUserAbort(false),
	  fCanInterrupt(false),
	  fFlags(0),
	  fCurrentSessionUpdateFlags(0)
{
}

// Delegating to the default constructor first gives every field a value, so a null source yields
// an empty record.
VRemoteProgressSessionInfo::VRemoteProgressSessionInfo(const VRemoteProgressSessionInfo* inOther) : VRemoteProgressSessionInfo()
{
	if (inOther != nullptr)
		*this = *inOther;
}

VRemoteProgressSessionInfo::VRemoteProgressSessionInfo(const VRemoteProgressSessionInfo& inOther)
	: VRemoteProgressSessionInfo(&inOther)
{
}

// Sessions are copied with their extra info bags cloned. fCurrentSessionUpdateFlags is not carried
// over; it belongs to the bag last loaded into a record.
VRemoteProgressSessionInfo& VRemoteProgressSessionInfo::operator=(const VRemoteProgressSessionInfo& inOther)
{
	if (this == &inOther)
		return *this;
	fSessionCount = inOther.fSessionCount;
	fSessions = inOther.fSessions;
	fChangesVersion = inOther.fChangesVersion;
	fMasterSessionVersion = inOther.fMasterSessionVersion;
	fSessionVersion = inOther.fSessionVersion;
	fUserAbort = inOther.fUserAbort;
	fCanInterrupt = inOther.fCanInterrupt;
	fFlags = inOther.fFlags;
	return *this;
}

void VRemoteProgressSessionInfo::Reset()
{
	fFlags = 0;
	fSessionCount = 0;
	fChangesVersion = 0;
	fMasterSessionVersion = 0;
	fSessionVersion = 0;
	fUserAbort = false;
	fCanInterrupt = false;
	fSessions.clear();
}

void VRemoteProgressSessionInfo::SaveToBag(VValueBag& ioBag, VString& outKind, const VRemoteProgressSessionInfo* inPrevious) const
{
	// The flags are always written, as LoadFromBag decides from them which keys to read.
	RemoteKeys::fFlags.Set(&ioBag, fFlags);
	if (fFlags & kRemoteSessionCount)
		RemoteKeys::fSessionCount.Set(&ioBag, fSessionCount);
	if (fFlags & kRemoteChangesVersion)
		RemoteKeys::fChangesVersion.Set(&ioBag, fChangesVersion);
	if (fFlags & kRemoteSessionVersion)
		RemoteKeys::fSessionVersion.Set(&ioBag, fSessionVersion);
	if (fFlags & kRemoteMasterSessionVersion)
		RemoteKeys::fMasterSessionVersion.Set(&ioBag, fMasterSessionVersion);
	if (fFlags & kRemoteUserAbort)
		RemoteKeys::fUserAbort.Set(&ioBag, fUserAbort);
	if (fFlags & kRemoteCanInterrupt)
		RemoteKeys::fCanInterrupt.Set(&ioBag, fCanInterrupt);

	VString kind;
	if (fFlags & kRemoteCurrent)
	{
		if (!fSessions.empty())
		{
			const VProgressIndicatorInfo* previous = nullptr;
			// Changes make sense only against the same session, which an equal session count
			// stands for. Going from 2 sessions to 3 makes another session current, so it is
			// written in full; staying at 2 writes only its differences.
			if (inPrevious != nullptr && inPrevious->fSessionCount >= 0 && inPrevious->fSessionCount == fSessionCount &&
				!inPrevious->fSessions.empty())
				previous = &inPrevious->fSessions.back();
			VValueBag* current = new VValueBag;
			fSessions.back().SaveToBag(*current, kind, previous);
			ioBag.AddElement(RemoteKeys::fCurrent, current);
			current->Release();
		}
	}
	else if (fFlags & kRemoteSessionStack)
	{
		// Stacked sessions are always written in full, outermost first, and read back in that
		// order.
		for (const VProgressIndicatorInfo& session : fSessions)
		{
			VValueBag* bag = new VValueBag;
			session.SaveToBag(*bag, kind, nullptr);
			ioBag.AddElement(RemoteKeys::fSessionStack, bag);
			bag->Release();
		}
	}
	outKind.FromCString("DistantSessionInfo");
}

// Sessions are dropped before reading, but a field whose flag is not set keeps its earlier value.
void VRemoteProgressSessionInfo::LoadFromBag(const VValueBag& inBag)
{
	fSessions.clear();
	fCurrentSessionUpdateFlags = 0;
	RemoteKeys::fFlags.Get(&inBag, fFlags);
	if (fFlags & kRemoteSessionCount)
		RemoteKeys::fSessionCount.Get(&inBag, fSessionCount);
	if (fFlags & kRemoteChangesVersion)
		RemoteKeys::fChangesVersion.Get(&inBag, fChangesVersion);
	if (fFlags & kRemoteSessionVersion)
		RemoteKeys::fSessionVersion.Get(&inBag, fSessionVersion);
	if (fFlags & kRemoteMasterSessionVersion)
		RemoteKeys::fMasterSessionVersion.Get(&inBag, fMasterSessionVersion);
	if (fFlags & kRemoteUserAbort)
		RemoteKeys::fUserAbort.Get(&inBag, fUserAbort);
	if (fFlags & kRemoteCanInterrupt)
		RemoteKeys::fCanInterrupt.Get(&inBag, fCanInterrupt);

	if (fFlags & kRemoteCurrent)
	{
		if (VValueBag* current = UniqueElement(inBag, RemoteKeys::fCurrent))
		{
			fSessions.emplace_back();
			fSessions.back().LoadFromBag(*current);
			// The flags are kept beside the session, since the session itself cannot tell which of
			// its fields came from the bag. UpdateFromRemoteInfo needs them.
			Keys::fUpdateFlags.Get(current, fCurrentSessionUpdateFlags);
		}
	}
	else if (fFlags & kRemoteSessionStack)
	{
		if (VBagArray* stack = inBag.GetElements(RemoteKeys::fSessionStack))
		{
			for (int32 i = 1; i <= stack->GetCount(); ++i)
			{
				fSessions.emplace_back();
				fSessions.back().LoadFromBag(*stack->GetNth(i));
				fSessions.back().SetRemote(true);
			}
		}
	}
}

// Given a stack, the record holds all sessions with the current one last: two outer sessions and a
// current one make three entries. Without a stack it holds only the current one, and only if a
// session is open. The count is the caller's, so it can be 3 while fSessions holds a single entry.
void VRemoteProgressSessionInfo::FromProgressInfo(const VProgressIndicatorInfo* inCurrent,
												  const std::deque<VProgressIndicatorInfo>* inStack, int32 inSessionCount,
												  uint32 inChangesVersion, uint32 inSessionVersion,
												  uint32 inMasterSessionVersion)
{
	// Flags are added to those already set and a lone current session is appended to the list, so
	// a record used before needs a Reset first.
	fFlags |= kRemoteSessionCount | kRemoteChangesVersion | kRemoteSessionVersion | kRemoteMasterSessionVersion;
	fSessionCount = inSessionCount;
	fChangesVersion = inChangesVersion;
	fSessionVersion = inSessionVersion;
	fMasterSessionVersion = inMasterSessionVersion;
	if (inStack != nullptr)
	{
		fFlags |= kRemoteSessionStack;
		fSessions = *inStack;
		if (inCurrent != nullptr)
			fSessions.push_back(*inCurrent);
	}
	else if (inCurrent != nullptr && inSessionCount > 0)
	{
		fSessions.push_back(*inCurrent);
		fFlags |= kRemoteCurrent;
	}
}

// ---------------------------------------------------------------------------------------------
// VProgressSessionInfo and VRefCountedSessionInfo

VProgressSessionInfo& VProgressSessionInfo::operator=(const VProgressSessionInfo& inOther)
{
	if (this == &inOther)
		return *this;
	fSessionCount = inOther.fSessionCount;
	fDisplayDepth = inOther.fDisplayDepth;
	fPercentDone = inOther.fPercentDone;
	fChangeCounter = inOther.fChangeCounter;
	fFirst = inOther.fFirst;
	fSecond = inOther.fSecond;
	fThird = inOther.fThird;
	return *this;
}

// Keeps the outermost session and the two innermost ones: of 5 sessions the first, fourth and
// fifth, with a display depth of 3 and a session count of 5. The slots are copies, so the sessions
// may change afterwards. The percentage and the change counter are left to the caller.
void VProgressSessionInfo::FillFrom(const VProgressIndicatorInfo* const* inSessions, int32 inCount)
{
	fSessionCount = inCount;
	fDisplayDepth = uint32(inCount < 0 ? 0 : (inCount > 3 ? 3 : inCount));
	// Assigning a null pointer of this type selects the pointer form of the assignment, which
	// empties the slot.
	const VProgressIndicatorInfo* none = nullptr;
	fFirst = inCount >= 1 ? inSessions[0] : none;
	// With two sessions, inCount - 2 would give the outermost one a second time, so the inner one
	// is taken here.
	if (inCount == 2)
		fSecond = inSessions[1];
	else if (inCount >= 3)
		fSecond = inSessions[inCount - 2];
	else
		fSecond = none;
	fThird = inCount >= 3 ? inSessions[inCount - 1] : none;
}

VRefCountedSessionInfo::VRefCountedSessionInfo(std::vector<VProgressIndicatorInfo*>&& inSessions, uint32 inChangeCounter,
											   uint32 inSessionVersion)
	: fSessions(std::move(inSessions)), fChangeCounter(inChangeCounter), fSessionVersion(inSessionVersion)
{
}

// The snapshot took over the session objects with the vector, so whoever built it must not delete
// them. A session pointer from GetNth is valid only as long as the snapshot is retained.
VRefCountedSessionInfo::~VRefCountedSessionInfo()
{
	for (VProgressIndicatorInfo* session : fSessions)
		delete session;
}

const VProgressIndicatorInfo* VRefCountedSessionInfo::GetNth(int32 inIndex) const
{
	// Indexes count from 1, so the last one is the innermost session; 0, negative and too large
	// indexes give null. The sign is tested before the cast, which would turn a negative index
	// into a huge one.
	return (inIndex >= 1 && size_t(inIndex) <= fSessions.size()) ? fSessions[size_t(inIndex) - 1] : nullptr;
}

}  // namespace plim
