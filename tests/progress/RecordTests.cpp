// Progress session records: defaults and versions, message placeholders and the rate, the JSON
// form, the bag forms (full and as changes) of a session and of a remote mirror record, and
// the display summary's layout.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ProgressTestSupport.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VProgressIndicatorInfo.h"
#include "VSystem.h"
#include "VTask.h"
#include "VValueBag.h"

using namespace plim;
using namespace plim::progresstest;

namespace {

// Reads the update flags of a written bag. The preset is returned if Get writes nothing, so a bag
// without the attribute cannot pass for one that announces 0 flags, which the changes test expects
// as a real result.
uint32 Flags(const VValueBag& inBag)
{
	uint32 flags = 0xDEAD;
	VProgressIndicatorInfoBagKeys::fUpdateFlags.Get(&inBag, flags);
	return flags;
}

// Builds a record with a fixed start time of 1234, so later checks can tell whether a bag or a
// remote update carried the start over or left it alone.
VProgressIndicatorInfo MakeRecord(const char* inMessage, int64 inValue, int64 inMax)
{
	VProgressIndicatorInfo record;
	record.SetMessage(VString(inMessage));
	record.SetValue(inValue);
	record.SetMax(inMax);
	record.SetStartTime(1234);
	return record;
}

std::string Attribute(const VValueBag* inBag, const char* inName)
{
	VString text;
	if (inBag == nullptr || !inBag->GetValue(StPackedDictionaryKey(inName), text))
		return "<none>";
	return UTF8(text);
}

// The preset text shows whether GetMessage wrote at all: an empty template leaves the variable as
// it was.
std::string Message(const VProgressIndicatorInfo& inRecord)
{
	VString message("untouched");
	inRecord.GetMessage(message);
	return UTF8(message);
}

}  // namespace

TEST(ProgressRecord, NewRecordAndItsExtraInformationVersion)
{
	VProgressIndicatorInfo record;
	EXPECT_EQ(0, record.GetValue());
	EXPECT_EQ(0, record.GetMax());
	EXPECT_EQ(0u, record.GetStartTime());
	EXPECT_TRUE(record.GetCanInterrupt());
	EXPECT_FALSE(record.IsRemote());
	EXPECT_EQ(1u, record.GetExtraInfoBagVersion());
	EXPECT_EQ(nullptr, record.RetainExtraInfoBag());
	EXPECT_NE(record.GetUUID(), VProgressIndicatorInfo().GetUUID());
	// The creating task's id; 0 on a thread that is no task.
	EXPECT_EQ(VTask::GetCurrentID(), record.GetTaskID());
	EXPECT_NE(0, record.GetTaskID());
	// Starts at -1 so that the 0 checked below must have been written by the thread. The join
	// comes before the read.
	int32 foreignID = -1;
	std::thread([&] { foreignID = VProgressIndicatorInfo().GetTaskID(); }).join();
	EXPECT_EQ(0, foreignID);

	// The version counts real changes only. Removing an absent attribute keeps 1, the two sets
	// give 2 and 3 even though the second replaces the first, and the removal gives 4.
	record.RemoveAttribute(VString("none"));
	EXPECT_EQ(1u, record.GetExtraInfoBagVersion());
	record.SetAttribute(VString("file"), VString("a.txt"));
	record.SetAttribute(VString("file"), VString("b.txt"));
	EXPECT_EQ(3u, record.GetExtraInfoBagVersion());
	VValueBag* extra = record.RetainExtraInfoBag();
	EXPECT_EQ("b.txt", Attribute(extra, "file"));
	EXPECT_EQ(1, extra->GetAttributesCount());
	extra->Release();
	record.RemoveAttribute(VString("file"));
	EXPECT_EQ(4u, record.GetExtraInfoBagVersion());
	// Reset drops the bag but moves the version on from 4 to 5 instead of back to 1, so the
	// emptying counts as a change as well.
	record.Reset();
	EXPECT_EQ(5u, record.GetExtraInfoBagVersion());
	EXPECT_EQ(nullptr, record.RetainExtraInfoBag());
}

TEST(ProgressRecord, MessagePlaceholdersAndRate)
{
	struct Case
	{
		const char* fTemplate;
		int64 fValue;
		int64 fMax;
		const char* fMessage;
	};
	// The rate is value * 100 / max, cut to a whole number: 50 of 200 gives 25, and 2 of 3 gives
	// 66.67 and so 66. Negative, infinite and undefined results become 0, but nothing caps the
	// top, so 300 of 100 stays 300. An unknown placeholder is replaced by nothing.
	const Case cases[] = {
		{"{curValue} of {maxValue} ({rateValue}%)", 50, 200, "50 of 200 (25%)"},
		{"{curValue} of {maxValue} ({rateValue}%)", 7, -1, "7 of -1 (0%)"},
		{"{rateValue}", 5, 0, "0"},   // no infinite rate
		{"{rateValue}", 0, 0, "0"},   // no NaN rate
		{"{rateValue}", -5, 10, "0"}, // no negative rate
		{"{rateValue}", 2, 3, "66"},  // truncated
		{"{rateValue}", 300, 100, "300"},
		{"a{unknown}b", 1, 2, "ab"},
		{"", 1, 2, "untouched"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.fMessage, Message(MakeRecord(c.fTemplate, c.fValue, c.fMax))) << c.fTemplate << " " << c.fValue << "/" << c.fMax;

	// The texts for duration and start time depend on the clock, so the checks only ask that no
	// brace is left and that the two results are not both empty.
	VProgressIndicatorInfo timed = MakeRecord("[{duration}] [{startTime}]", 0, 1);
	timed.SetStartTime(VSystem::GetCurrentTime());
	std::string message = Message(timed);
	EXPECT_EQ(std::string::npos, message.find('{')) << message;
	EXPECT_NE("[] []", message);
}

TEST(ProgressRecord, JSONFormPropertiesAndMergedExtraJSON)
{
	VProgressIndicatorInfo record = MakeRecord("{curValue}/{maxValue}", 3, 4);
	record.SetStartTime(VSystem::GetCurrentTime());
	record.SetCanInterrupt(false);
	VJSONObject* extra = new VJSONObject;
	// This name collides with one of the record's own properties, to show that the extra JSON is
	// merged after them and wins.
	extra->SetProperty(VString("maxValue"), VJSONValue(VString("replaced")));
	extra->SetProperty(VString("file"), VJSONValue(VString("a.txt")));
	record.SetExtraJSON(extra);
	// The record holds its own reference to the extra object, so the creator can let go before the
	// JSON form is built.
	extra->Release();

	VJSONObject* object = new VJSONObject;
	// GetJSONObject empties the object it is given before filling it. The count of ten and the
	// names below leave no room for this property.
	object->SetProperty(VString("stale"), VJSONValue(1.0));
	record.GetJSONObject(*object);
	const char* names[] = {"message", "maxValue", "currentValue", "interruptible", "remote", "uuid", "taskId", "startTime", "duration", "file"};
	ASSERT_EQ(std::size(names), object->GetPropertyCount());
	// The order matters too: the replaced "maxValue" keeps its second place, while "file", which
	// is new, is appended at the end.
	for (size_t i = 0; i < std::size(names); ++i)
		EXPECT_EQ(names[i], UTF8(object->GetNthPropertyName(i)));
	VString text;
	object->GetProperty(VString("message")).GetString(text);
	EXPECT_EQ("3/4", UTF8(text));
	object->GetProperty(VString("maxValue")).GetString(text);
	EXPECT_EQ("replaced", UTF8(text));
	EXPECT_EQ(3, object->GetProperty(VString("currentValue")).GetNumber());
	// Both flags are written as the numbers 1 or 0 and not as JSON booleans, so a reader that
	// tests for a boolean type would miss them.
	EXPECT_EQ(kJSONTypeNumber, object->GetProperty(VString("interruptible")).GetType());
	EXPECT_EQ(0, object->GetProperty(VString("interruptible")).GetNumber());
	EXPECT_EQ(kJSONTypeNumber, object->GetProperty(VString("remote")).GetType());
	EXPECT_EQ(0, object->GetProperty(VString("remote")).GetNumber());
	object->GetProperty(VString("uuid")).GetString(text);
	VString expectedUUID;
	record.GetUUID().GetString(expectedUUID);
	EXPECT_EQ(32, text.GetLength());
	EXPECT_EQ(UTF8(expectedUUID), UTF8(text));
	EXPECT_EQ(std::string::npos, UTF8(text).find('-'));
	EXPECT_EQ(record.GetTaskID(), object->GetProperty(VString("taskId")).GetNumber());
	EXPECT_EQ(kJSONTypeString, object->GetProperty(VString("startTime")).GetType());
	// The start time was set to the current time a moment ago, so the duration must be small. The
	// bound leaves room for a slow run.
	EXPECT_LT(object->GetProperty(VString("duration")).GetNumber(), 60000);

	// An empty template gives an empty message.
	VProgressIndicatorInfo empty;
	// The object is reused on purpose: "file" must be gone afterwards. The message is written as
	// an empty string here, unlike GetMessage, which leaves its argument alone for an empty
	// template.
	empty.GetJSONObject(*object);
	object->GetProperty(VString("message")).GetString(text);
	EXPECT_TRUE(text.IsEmpty());
	EXPECT_FALSE(object->HasProperty(VString("file")));
	object->Release();
}

TEST(ProgressRecord, FullBagFormReadsBackIntoANewRecord)
{
	VProgressIndicatorInfo record = MakeRecord("Copying {curValue}", 5, 9);
	record.SetCanInterrupt(false);
	record.SetAttribute(VString("file"), VString("a.txt"));

	VValueBag* bag = new VValueBag;
	VString kind;
	record.SaveToBag(*bag, kind);
	EXPECT_EQ("VProgressIndicatorInfo", UTF8(kind));
	EXPECT_EQ(kProgressInfoFull, Flags(*bag));
	// The seven are the update flags, message, value, maximum, start time, interruptible flag and
	// extra information version. The extra information itself is an element, counted on the next
	// line.
	EXPECT_EQ(7, bag->GetAttributesCount());
	EXPECT_EQ(1, bag->GetElements(StPackedDictionaryKey("ExtraInfo"))->GetCount());

	VProgressIndicatorInfo read;
	// Loading must replace the extra information and not merge into it, so this attribute has to
	// disappear.
	read.SetAttribute(VString("old"), VString("x"));
	read.LoadFromBag(*bag);
	EXPECT_EQ("Copying {curValue}", UTF8(read.GetMessageTemplate()));
	EXPECT_EQ(5, read.GetValue());
	EXPECT_EQ(9, read.GetMax());
	EXPECT_EQ(1234u, read.GetStartTime());
	EXPECT_FALSE(read.GetCanInterrupt());
	EXPECT_EQ(record.GetExtraInfoBagVersion(), read.GetExtraInfoBagVersion());
	VValueBag* extra = read.RetainExtraInfoBag();
	EXPECT_EQ("a.txt", Attribute(extra, "file"));
	EXPECT_EQ("<none>", Attribute(extra, "old"));
	extra->Release();

	// A bag without a message empties the message; missing numbers stay.
	VValueBag* sparse = new VValueBag;
	// A bag without update flags is read like a full one: the absent message and extra information
	// are cleared, while the value keeps the 5 from the previous load.
	read.LoadFromBag(*sparse);
	EXPECT_TRUE(read.GetMessageTemplate().IsEmpty());
	EXPECT_EQ(5, read.GetValue());
	EXPECT_EQ(nullptr, read.RetainExtraInfoBag());
	sparse->Release();
	bag->Release();
}

TEST(ProgressRecord, ChangesBagCarriesOnlyWhatDiffers)
{
	VProgressIndicatorInfo previous = MakeRecord("Copying", 5, 9);
	VProgressIndicatorInfo same(previous);
	// Messages are compared without regard to case, so this counts as no change. A message that
	// differs only in case is therefore not sent in a changes bag.
	same.SetMessage(VString("COPYING"));
	VValueBag* bag = new VValueBag;
	VString kind;
	same.SaveToBag(*bag, kind, &previous);
	EXPECT_EQ(0u, Flags(*bag));
	// The single attribute is the update flags, which are written even when they are 0. That lets
	// a reader tell "nothing changed" from a bag that has no flags.
	EXPECT_EQ(1, bag->GetAttributesCount());
	EXPECT_EQ(0, bag->GetElementNamesCount());
	bag->Release();

	VProgressIndicatorInfo changed(previous);
	changed.SetValue(6);
	changed.SetCanInterrupt(false);
	changed.SetAttribute(VString("file"), VString("b.txt"));
	bag = new VValueBag;
	changed.SaveToBag(*bag, kind, &previous);
	EXPECT_EQ(kProgressInfoValue | kProgressInfoCanInterrupt | kProgressInfoExtraInfoVersion | kProgressInfoExtraInfo, Flags(*bag));
	// The flags, the value, the interruptible flag and the extra information version. The message,
	// maximum and start time equal those of the previous record and stay out.
	EXPECT_EQ(4, bag->GetAttributesCount());

	// The reader starts with values unlike those of either record, so a field that was wrongly
	// overwritten shows: the message and the maximum of 2 must survive the load.
	VProgressIndicatorInfo reader = MakeRecord("Reader", 1, 2);
	reader.SetAttribute(VString("file"), VString("a.txt"));
	reader.LoadFromBag(*bag);
	EXPECT_EQ("Reader", UTF8(reader.GetMessageTemplate()));
	EXPECT_EQ(6, reader.GetValue());
	EXPECT_EQ(2, reader.GetMax());
	EXPECT_FALSE(reader.GetCanInterrupt());
	EXPECT_EQ(changed.GetExtraInfoBagVersion(), reader.GetExtraInfoBagVersion());
	VValueBag* extra = reader.RetainExtraInfoBag();
	EXPECT_EQ("b.txt", Attribute(extra, "file"));
	extra->Release();
	bag->Release();

	// An announced attribute that is missing leaves its field; a missing message empties it.
	bag = new VValueBag;
	// A bag built by hand that announces two fields and holds neither, to separate what the flags
	// say from what is there.
	VProgressIndicatorInfoBagKeys::fUpdateFlags.Set(bag, kProgressInfoMessage | kProgressInfoValue);
	reader.LoadFromBag(*bag);
	EXPECT_TRUE(reader.GetMessageTemplate().IsEmpty());
	EXPECT_EQ(6, reader.GetValue());
	bag->Release();
}

TEST(ProgressRecord, CopyKeepsTheRemoteFlagAssignmentDoesNot)
{
	VProgressIndicatorInfo remote = MakeRecord("m", 1, 2);
	remote.SetRemote(true);
	remote.SetAttribute(VString("k"), VString("v"));
	VJSONObject* json = new VJSONObject;
	remote.SetExtraJSON(json);

	VProgressIndicatorInfo copy(remote);
	EXPECT_TRUE(copy.IsRemote());
	EXPECT_EQ(json, copy.GetExtraJSON());
	// One reference each for this test, the original record and the copy: copies share the extra
	// JSON, whereas the extra information bag is duplicated.
	EXPECT_EQ(3, json->GetRefCount());
	// The extra information is a copy: changing the original does not reach it.
	remote.SetAttribute(VString("k"), VString("w"));
	VValueBag* extra = copy.RetainExtraInfoBag();
	EXPECT_EQ("v", Attribute(extra, "k"));
	extra->Release();

	VProgressIndicatorInfo assigned;
	// Assignment takes over the UUID and the content, but the target keeps its own remote flag.
	assigned = remote;
	EXPECT_FALSE(assigned.IsRemote());
	EXPECT_EQ(remote.GetUUID(), assigned.GetUUID());
	EXPECT_EQ("m", UTF8(assigned.GetMessageTemplate()));

	// Assigning a null pointer clears the content and sets the extra information version to 0, not
	// to the 1 of a new record. The UUID and the remote flag stay, so the record keeps its
	// identity.
	copy = static_cast<const VProgressIndicatorInfo*>(nullptr);
	EXPECT_TRUE(copy.IsRemote());
	EXPECT_EQ(remote.GetUUID(), copy.GetUUID());
	EXPECT_EQ(0, copy.GetValue());
	EXPECT_EQ(0, copy.GetMax());
	EXPECT_TRUE(copy.GetMessageTemplate().IsEmpty());
	EXPECT_EQ(0u, copy.GetExtraInfoBagVersion());
	EXPECT_EQ(nullptr, copy.GetExtraJSON());
	EXPECT_EQ(nullptr, copy.RetainExtraInfoBag());
	json->Release();
}

TEST(ProgressRecord, RemoteUpdateTakesTheFlaggedFieldsButNeverTheStart)
{
	VProgressIndicatorInfo source = MakeRecord("new", 8, 16);
	source.SetStartTime(999);
	source.SetCanInterrupt(false);
	source.SetAttribute(VString("k"), VString("v"));

	VProgressIndicatorInfo target = MakeRecord("old", 1, 2);
	// The start time is flagged here and still not taken: the target keeps 1234 and not 999. The
	// other two flagged fields are copied, and unflagged ones such as the maximum stay.
	target.UpdateFromRemoteInfo(source, kProgressInfoValue | kProgressInfoStartTime | kProgressInfoExtraInfo);
	EXPECT_EQ("old", UTF8(target.GetMessageTemplate()));
	EXPECT_EQ(8, target.GetValue());
	EXPECT_EQ(2, target.GetMax());
	EXPECT_EQ(1234u, target.GetStartTime());
	EXPECT_TRUE(target.GetCanInterrupt());
	VValueBag* extra = target.RetainExtraInfoBag();
	EXPECT_EQ("v", Attribute(extra, "k"));
	extra->Release();

	// The full set of flags does bring the start time along, so 1234 becomes 999.
	target.UpdateFromRemoteInfo(source, kProgressInfoFull);
	EXPECT_EQ(999u, target.GetStartTime());
	EXPECT_EQ(16, target.GetMax());
}

TEST(ProgressRemoteRecord, CurrentSessionOnlyAndWholeStackForms)
{
	VRemoteProgressSessionInfo record;
	std::deque<VProgressIndicatorInfo> stack{MakeRecord("outer", 1, 10)};
	VProgressIndicatorInfo current = MakeRecord("inner", 2, 20);
	// The stack holds the outer sessions and the current one is passed apart; FromProgressInfo
	// appends it last, giving outer, inner. The numbers are the session count 2, then the changes,
	// session and master session versions 7, 3 and 1.
	record.FromProgressInfo(&current, &stack, 2, 7, 3, 1);
	// Given a stack, the record announces the stack form. Adding kRemoteCurrent by hand makes it
	// announce both, and the abort value is announced by a flag of its own.
	record.fFlags |= kRemoteCurrent | kRemoteUserAbort;
	record.fUserAbort = true;
	EXPECT_EQ(2u, record.fSessions.size());

	// With both forms announced only the current session is written.
	VValueBag* bag = new VValueBag;
	VString kind;
	record.SaveToBag(*bag, kind);
	EXPECT_EQ("DistantSessionInfo", UTF8(kind));
	EXPECT_EQ(nullptr, bag->GetElements(StPackedDictionaryKey("fSessionStack")));
	ASSERT_NE(nullptr, bag->GetElements(StPackedDictionaryKey("fCurrent")));

	VRemoteProgressSessionInfo read;
	read.LoadFromBag(*bag);
	EXPECT_EQ(record.fFlags, read.fFlags);
	EXPECT_EQ(2, read.fSessionCount);
	EXPECT_EQ(7u, read.fChangesVersion);
	EXPECT_EQ(3u, read.fSessionVersion);
	EXPECT_EQ(1u, read.fMasterSessionVersion);
	EXPECT_TRUE(read.fUserAbort);
	ASSERT_EQ(1u, read.fSessions.size());
	EXPECT_EQ("inner", UTF8(read.fSessions[0].GetMessageTemplate()));
	// A session read from "fCurrent" is not marked remote, unlike those read from the whole stack
	// further down.
	EXPECT_FALSE(read.fSessions[0].IsRemote());
	EXPECT_EQ(kProgressInfoFull, read.fCurrentSessionUpdateFlags);

	// A second bag in "fCurrent" makes it count as absent.
	VValueBag* extra = new VValueBag;
	bag->AddElement(StPackedDictionaryKey("fCurrent"), extra);
	extra->Release();
	// The record was filled by the previous load, so this also shows that loading drops the old
	// session and its update flags.
	read.LoadFromBag(*bag);
	EXPECT_TRUE(read.fSessions.empty());
	EXPECT_EQ(0u, read.fCurrentSessionUpdateFlags);
	bag->Release();

	// The whole stack: every session in full, marked remote when read.
	record.fFlags &= ~kRemoteCurrent;
	bag = new VValueBag;
	record.SaveToBag(*bag, kind);
	EXPECT_EQ(nullptr, bag->GetElements(StPackedDictionaryKey("fCurrent")));
	read.LoadFromBag(*bag);
	ASSERT_EQ(2u, read.fSessions.size());
	EXPECT_EQ("outer", UTF8(read.fSessions[0].GetMessageTemplate()));
	EXPECT_EQ("inner", UTF8(read.fSessions[1].GetMessageTemplate()));
	EXPECT_TRUE(read.fSessions[0].IsRemote());
	EXPECT_TRUE(read.fSessions[1].IsRemote());
	bag->Release();
}

TEST(ProgressRemoteRecord, CurrentSessionIsSentAsChangesAgainstAnEqualCount)
{
	VProgressIndicatorInfo current = MakeRecord("inner", 2, 20);
	VRemoteProgressSessionInfo previous;
	previous.FromProgressInfo(&current, nullptr, 1, 1, 1, 0);
	// A null stack selects the current-session form: kRemoteCurrent is set and no stack is
	// announced.
	EXPECT_EQ(kRemoteSessionCount | kRemoteChangesVersion | kRemoteSessionVersion | kRemoteMasterSessionVersion | kRemoteCurrent,
			  previous.fFlags);

	current.SetValue(3);
	VRemoteProgressSessionInfo next;
	next.FromProgressInfo(&current, nullptr, 1, 2, 1, 0);
	VValueBag* bag = new VValueBag;
	VString kind;
	next.SaveToBag(*bag, kind, &previous);
	VRemoteProgressSessionInfo read;
	read.LoadFromBag(*bag);
	EXPECT_EQ(kProgressInfoValue, read.fCurrentSessionUpdateFlags);
	bag->Release();

	// A different count sends the session in full.
	previous.fSessionCount = 2;
	bag = new VValueBag;
	next.SaveToBag(*bag, kind, &previous);
	read.LoadFromBag(*bag);
	EXPECT_EQ(kProgressInfoFull, read.fCurrentSessionUpdateFlags);
	bag->Release();

	// Without a current session or a positive count nothing is appended.
	VRemoteProgressSessionInfo idle;
	idle.FromProgressInfo(&current, nullptr, 0, 1, 1, 0);
	EXPECT_TRUE(idle.fSessions.empty());
	EXPECT_EQ(0u, idle.fFlags & kRemoteCurrent);

	// Copies leave the current-session update flags out; Reset empties the record.
	read.fCurrentSessionUpdateFlags = 5;
	VRemoteProgressSessionInfo copy(read);
	EXPECT_EQ(0u, copy.fCurrentSessionUpdateFlags);
	EXPECT_EQ(read.fSessions.size(), copy.fSessions.size());
	copy.Reset();
	EXPECT_EQ(0u, copy.fFlags);
	EXPECT_TRUE(copy.fSessions.empty());
	EXPECT_EQ(0, copy.fSessionCount);
}

TEST(ProgressSessionSummary, ThreePlacesForAnyDepth)
{
	VProgressIndicatorInfo sessions[] = {MakeRecord("s1", 0, 1), MakeRecord("s2", 0, 1), MakeRecord("s3", 0, 1),
										 MakeRecord("s4", 0, 1)};
	const VProgressIndicatorInfo* pointers[] = {&sessions[0], &sessions[1], &sessions[2], &sessions[3]};
	struct Case
	{
		int32 fCount;
		uint32 fDepth;
		const char* fLayout;
	};
	// Up to three sessions fill the places in order. Beyond that the first place keeps the
	// outermost and the other two take the last two, so four sessions show s1, s3 and s4 and skip
	// s2, with the depth held at 3.
	const Case cases[] = {{0, 0, "||"}, {1, 1, "s1||"}, {2, 2, "s1|s2|"}, {3, 3, "s1|s2|s3"}, {4, 3, "s1|s3|s4"}};
	for (const Case& c : cases)
	{
		VProgressSessionInfo summary;
		// Filling all three places first shows that a shorter fill blanks the rest: with a count
		// of 1, "s1|s3|s4" must become "s1||".
		summary.FillFrom(pointers, 4);
		summary.FillFrom(pointers, c.fCount);
		EXPECT_EQ(c.fCount, summary.fSessionCount);
		EXPECT_EQ(c.fDepth, summary.fDisplayDepth);
		std::string layout = UTF8(summary.fFirst.GetMessageTemplate()) + "|" + UTF8(summary.fSecond.GetMessageTemplate()) + "|" +
							 UTF8(summary.fThird.GetMessageTemplate());
		EXPECT_EQ(c.fLayout, layout) << c.fCount;
	}
}
