// Progress indicators: reporting without and within sessions, the fraction done of nested
// sessions, session versions, interruption by a dying task or a remote user abort, snapshots
// for other tasks, the records for a remote mirror and the mirroring itself, the bag forms.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "ProgressTestSupport.h"
#include "VLong.h"
#include "VMemoryStream.h"
#include "VStream.h"
#include "VProgressIndicator.h"
#include "VTask.h"
#include "VValueBag.h"

using namespace plim;
using namespace plim::progresstest;

namespace {

// Records the hooks' depths.
class HookedIndicator : public VProgressIndicator
{
public:
	std::string fHooks;
	bool fProgressAnswer = true;

protected:
	void DoBeginSession(int32 inDepth) override { fHooks += "+" + std::to_string(inDepth); }
	void DoEndSession(int32 inDepth) override { fHooks += "-" + std::to_string(inDepth); }
	bool DoProgress() override { return VProgressIndicator::DoProgress() && fProgressAnswer; }
};

std::string Message(const VProgressIndicator& inIndicator)
{
	VString message("none");
	inIndicator.GetMessage(message);
	return UTF8(message);
}

}  // namespace

TEST(ProgressIndicator, ReportingWithoutASessionChangesNothing)
{
	VRefPtr<HookedIndicator> indicator(new HookedIndicator, true);
	EXPECT_TRUE(indicator->Progress(5));
	EXPECT_TRUE(indicator->Increment(2));
	indicator->SetMessage(VString("ignored"));
	indicator->SetMaxValue(40);
	EXPECT_EQ(0, indicator->GetCurrentValue());
	EXPECT_EQ(0, indicator->GetMaxValue());
	EXPECT_EQ("none", Message(*indicator));
	EXPECT_EQ(0, indicator->GetChangeCounter());
	EXPECT_EQ(0.0f, indicator->ComputePercentDone());

	indicator->BeginSession(10, VString("Step {curValue}"));
	EXPECT_TRUE(indicator->Progress(4));
	EXPECT_TRUE(indicator->Decrement(1));
	EXPECT_EQ("Step 3", Message(*indicator));
	indicator->EndSession();
	indicator->EndSession();
	EXPECT_EQ("+1-1", indicator->fHooks);
	// The closed session's values stay readable where a Part of them is.
	EXPECT_EQ(3, indicator->GetCurrentValue());
	EXPECT_EQ(0, indicator->GetMaxValue());
	EXPECT_EQ(0, indicator->GetSessionCount());
}

TEST(ProgressIndicator, FractionDoneOfNestedSessions)
{
	struct Case
	{
		std::vector<std::pair<int64, int64>> fSessions;  // (value, maximum), outermost first
		float fFraction;
	};
	const Case cases[] = {
		{{{2, 10}, {50, 100}}, 0.25f},
		{{{1, 4}}, 0.25f},
		{{{7, -1}}, 7.0f},
		{{{2, 10}, {7, 0}}, 7.0f},
		{{{2, 0}, {50, 100}}, 0.0f},
		{{{1, 2}, {1, 2}, {1, 2}}, 0.875f},
	};
	for (const Case& c : cases)
	{
		VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
		for (auto [value, max] : c.fSessions)
		{
			indicator->BeginSession(max, VString("s"));
			indicator->Progress(value);
		}
		EXPECT_FLOAT_EQ(c.fFraction, indicator->ComputePercentDone()) << c.fSessions.size();
	}
}

TEST(ProgressIndicator, SessionVersionCountsOutermostOpeningsAndClosings)
{
	VRefPtr<HookedIndicator> indicator(new HookedIndicator, true);
	indicator->BeginSession(10, VString("outer"));
	EXPECT_EQ(1u, indicator->GetSessionVersion());
	indicator->BeginSession(5, VString("inner"));
	indicator->Progress(3);
	indicator->EndSession();
	EXPECT_EQ(1u, indicator->GetSessionVersion());
	EXPECT_EQ("outer", Message(*indicator));
	EXPECT_EQ(0, indicator->GetCurrentValue());
	indicator->EndSession();
	EXPECT_EQ(2u, indicator->GetSessionVersion());
	EXPECT_EQ("+1+2-2-1", indicator->fHooks);

	VRefPtr<VProgressIndicator> numbered(new VProgressIndicator(VUUID(true), 40), true);
	numbered->BeginUndeterminedSession(VString("u"));
	EXPECT_EQ(-1, numbered->GetMaxValue());
	EXPECT_EQ(41u, numbered->GetSessionVersion());
}

TEST(ProgressIndicator, DyingTaskStopsInterruptibleWork)
{
	struct Case
	{
		bool fCanInterrupt;
		bool fProgressAnswer;
		bool fResult;
	};
	for (const Case& c : {Case{true, true, false}, Case{false, true, true}, Case{false, false, false}})
	{
		VRefPtr<HookedIndicator> indicator(new HookedIndicator, true);
		indicator->SetCanInterrupt(c.fCanInterrupt, false);
		indicator->fProgressAnswer = c.fProgressAnswer;
		bool alive = false;
		bool dying = true;
		RunOnNewTask([&] {
			indicator->BeginSession(10, VString("work"));
			alive = indicator->Progress(1);
			VTask::GetCurrent()->Kill();
			dying = indicator->Progress(2);
			indicator->EndSession();
		});
		EXPECT_EQ(c.fProgressAnswer, alive);
		EXPECT_EQ(c.fResult, dying) << c.fCanInterrupt << c.fProgressAnswer;
	}
}

TEST(ProgressIndicator, RemoteUserAbortStopsEveryLaterReport)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->BeginSession(10, VString("work"));
	VRemoteProgressSessionInfo record;
	record.fFlags = kRemoteUserAbort;
	record.fUserAbort = true;
	indicator->UpdateFromRemoteInfo(record);
	EXPECT_TRUE(indicator->GetUserAbort());
	EXPECT_FALSE(indicator->Progress(1));
	// Never cleared by a later record.
	record.fUserAbort = false;
	indicator->UpdateFromRemoteInfo(record);
	EXPECT_FALSE(indicator->Increment(1));
}

TEST(ProgressIndicator, DisplaySummaryComesFromTheOwnersSnapshots)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	VProgressSessionInfo summary;
	EXPECT_FALSE(indicator->GetProgressInfo(summary));
	EXPECT_EQ(nullptr, indicator->RetainSessionsInfos());

	// No snapshot before the owner's first report.
	indicator->BeginSession(10, VString("outer"));
	EXPECT_FALSE(indicator->GetProgressInfo(summary));
	indicator->Progress(2);
	indicator->BeginSession(100, VString("inner"));
	indicator->Progress(50);
	// A report serves the request before it changes the value, and the newest snapshot
	// predates this request: one session, taken before it reached 2.
	ASSERT_TRUE(indicator->GetProgressInfo(summary));
	EXPECT_EQ(1, summary.fSessionCount);
	EXPECT_EQ(0, summary.fFirst.GetValue());
	EXPECT_FLOAT_EQ(0.0f, summary.fPercentDone);
	// The owner's next report serves it: 2 of 10, then 50 of 100.
	indicator->Progress(60);
	ASSERT_TRUE(indicator->GetProgressInfo(summary));
	EXPECT_EQ(2, summary.fSessionCount);
	EXPECT_EQ(2u, summary.fDisplayDepth);
	EXPECT_EQ("outer", UTF8(summary.fFirst.GetMessageTemplate()));
	EXPECT_EQ("inner", UTF8(summary.fSecond.GetMessageTemplate()));
	EXPECT_EQ(50, summary.fSecond.GetValue());
	EXPECT_TRUE(summary.fThird.GetMessageTemplate().IsEmpty());
	EXPECT_FLOAT_EQ(0.25f, summary.fPercentDone);
	EXPECT_EQ(uint32(indicator->GetChangeCounter()), summary.fChangeCounter);

	// A request is served once, by the next report.
	VRefCountedSessionInfo* first = indicator->RetainSessionsInfos();
	indicator->Progress(61);
	VRefCountedSessionInfo* second = indicator->RetainSessionsInfos();
	EXPECT_NE(first, second);
	indicator->Progress(62);
	VRefCountedSessionInfo* third = indicator->RetainSessionsInfos();
	EXPECT_EQ(second, third);
	EXPECT_EQ(60, third->GetNth(2)->GetValue());
	EXPECT_EQ(nullptr, third->GetNth(3));
	first->Release();
	second->Release();
	third->Release();
}

TEST(ProgressIndicator, CollectorsFeedTheSnapshotsExtraJSON)
{
	CountingCollector outerCollector;
	CountingCollector innerCollector;
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->SetDefaultCollector(&outerCollector);
	indicator->BeginSession(10, VString("outer"));
	indicator->BeginUndeterminedSession(VString("inner"), true, &innerCollector);
	indicator->UpdateSessionsInfos();
	indicator->Progress(1);
	EXPECT_EQ(1, outerCollector.fFirstCalls.load());
	EXPECT_EQ(1, innerCollector.fCalls.load());
	EXPECT_EQ(0, innerCollector.fFirstCalls.load());

	VRefCountedSessionInfo* snapshot = indicator->RetainSessionsInfos();
	ASSERT_NE(nullptr, snapshot);
	ASSERT_EQ(2, snapshot->GetCount());
	VJSONObject* json = new VJSONObject;
	snapshot->GetNth(2)->GetJSONObject(*json);
	EXPECT_EQ(kJSONTypeFalse, json->GetProperty(VString("first")).GetType());
	EXPECT_EQ(1, json->GetProperty(VString("calls")).GetNumber());
	json->Release();
	snapshot->Release();

	IProgressInfoCollector* previous = nullptr;
	indicator->SetProgressInfoCollector(nullptr, &previous);
	EXPECT_EQ(&innerCollector, previous);
	// An inner session opened without a collector has none; the short form takes the default.
	indicator->BeginSession(3, VString("third"), nullptr);
	indicator->SetProgressInfoCollector(nullptr, &previous);
	EXPECT_EQ(nullptr, previous);
	indicator->BeginSession(3, VString("fourth"));
	indicator->SetProgressInfoCollector(nullptr, &previous);
	EXPECT_EQ(&outerCollector, previous);
}

TEST(ProgressIndicator, RemoteRecordReportsOnlyChanges)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->BeginSession(10, VString("outer"));
	indicator->BeginSession(4, VString("inner"));
	indicator->Progress(1);

	VRemoteProgressSessionInfo first;
	ASSERT_TRUE(indicator->GetProgressInfo(first, nullptr));
	EXPECT_EQ(kRemoteSessionStack | kRemoteUserAbort | kRemoteCanInterrupt, first.fFlags & 0xF0);
	EXPECT_EQ(2, first.fSessionCount);
	ASSERT_EQ(2u, first.fSessions.size());
	EXPECT_EQ("inner", UTF8(first.fSessions[1].GetMessageTemplate()));

	VRemoteProgressSessionInfo unchanged;
	EXPECT_FALSE(indicator->GetProgressInfo(unchanged, &first));

	indicator->Progress(2);
	VRemoteProgressSessionInfo next;
	ASSERT_TRUE(indicator->GetProgressInfo(next, &first));
	EXPECT_EQ(kRemoteCurrent, next.fFlags & 0xF0);
	ASSERT_EQ(1u, next.fSessions.size());
	EXPECT_EQ(2, next.fSessions[0].GetValue());

	// Another depth sends the stack again.
	indicator->BeginSession(8, VString("other"));
	indicator->Progress(3);
	VRemoteProgressSessionInfo changed;
	ASSERT_TRUE(indicator->GetProgressInfo(changed, &next));
	EXPECT_TRUE(changed.fFlags & kRemoteSessionStack);

	// The lock held by another task makes the reader give up rather than wait.
	std::atomic<bool> locked{false};
	std::atomic<bool> release{false};
	std::thread holder([&] {
		indicator->Lock();
		locked = true;
		while (!release)
			std::this_thread::yield();
		indicator->Unlock();
	});
	while (!locked)
		std::this_thread::yield();
	VRemoteProgressSessionInfo busy;
	EXPECT_FALSE(indicator->GetProgressInfo(busy, nullptr));
	release = true;
	holder.join();
}

TEST(ProgressIndicator, MirrorsARemoteIndicatorAboveLocalSessions)
{
	VRefPtr<VProgressIndicator> remote(new VProgressIndicator, true);
	remote->BeginSession(10, VString("remote outer"));
	remote->BeginSession(5, VString("remote inner"));
	remote->Progress(2);
	VRemoteProgressSessionInfo record;
	ASSERT_TRUE(remote->GetProgressInfo(record, nullptr));

	// Through the bag form, as between processes.
	VValueBag* bag = new VValueBag;
	VString kind;
	record.SaveToBag(*bag, kind);
	VRemoteProgressSessionInfo received;
	received.LoadFromBag(*bag);
	bag->Release();

	VRefPtr<HookedIndicator> local(new HookedIndicator, true);
	local->BeginSession(3, VString("local"));
	local->UpdateFromRemoteInfo(received);
	EXPECT_TRUE(local->IsMirroring());
	EXPECT_EQ(3, local->GetSessionCount());
	EXPECT_EQ(1, local->GetBaseDepth());
	EXPECT_EQ("remote inner", Message(*local));
	EXPECT_EQ(2, local->GetCurrentValue());
	EXPECT_EQ(1u, local->GetSessionVersion());

	// The remote's sessions ended: the mirror closes back to the local session.
	VRemoteProgressSessionInfo ended;
	ended.fFlags = kRemoteSessionCount;
	local->UpdateFromRemoteInfo(ended);
	EXPECT_FALSE(local->IsMirroring());
	EXPECT_EQ(1, local->GetSessionCount());
	EXPECT_EQ("local", Message(*local));
	EXPECT_EQ("+1+2+3-3-2", local->fHooks);

	// Above local sessions, a record whose master version is not the local session version
	// ends the mirror too.
	local->UpdateFromRemoteInfo(received);
	EXPECT_EQ(3, local->GetSessionCount());
	VRemoteProgressSessionInfo foreign(received);
	foreign.fChangesVersion += 1;
	foreign.fMasterSessionVersion = local->GetSessionVersion() + 1;
	local->UpdateFromRemoteInfo(foreign);
	EXPECT_FALSE(local->IsMirroring());
	EXPECT_EQ(1, local->GetSessionCount());
}

TEST(ProgressIndicator, MirrorFollowsTheRemotesChanges)
{
	VRefPtr<VProgressIndicator> remote(new VProgressIndicator, true);
	remote->BeginSession(10, VString("remote outer"));
	remote->BeginSession(5, VString("remote inner"));
	remote->Progress(2);
	VRemoteProgressSessionInfo record;
	ASSERT_TRUE(remote->GetProgressInfo(record, nullptr));

	VRefPtr<VProgressIndicator> local(new VProgressIndicator, true);
	local->UpdateFromRemoteInfo(record);
	EXPECT_EQ(2, local->GetSessionCount());
	EXPECT_EQ(0, local->GetBaseDepth());
	EXPECT_EQ(remote->GetSessionVersion(), local->GetSessionVersion());

	// Only the current session changed: it travels as changes.
	remote->Progress(4);
	VRemoteProgressSessionInfo update;
	ASSERT_TRUE(remote->GetProgressInfo(update, &record));
	ASSERT_TRUE(update.fFlags & kRemoteCurrent);
	VValueBag* bag = new VValueBag;
	VString kind;
	update.SaveToBag(*bag, kind, &record);
	VRemoteProgressSessionInfo received;
	received.LoadFromBag(*bag);
	bag->Release();
	EXPECT_EQ(kProgressInfoValue, received.fCurrentSessionUpdateFlags);
	local->UpdateFromRemoteInfo(received);
	EXPECT_EQ(4, local->GetCurrentValue());
	EXPECT_EQ(uint32(local->GetChangeCounter()), update.fChangesVersion);

	// A whole stack with the same session version refreshes the mirrored sessions in order.
	remote->EndSession();
	remote->BeginSession(8, VString("remote other"));
	remote->Progress(6);
	VRemoteProgressSessionInfo stack;
	ASSERT_TRUE(remote->GetProgressInfo(stack, nullptr));
	local->UpdateFromRemoteInfo(stack);
	EXPECT_EQ(2, local->GetSessionCount());
	EXPECT_EQ("remote other", Message(*local));
	EXPECT_EQ(6, local->GetCurrentValue());

	// A new remote run (another session version) reopens the mirror on the new sessions.
	remote->EndSession();
	remote->EndSession();
	remote->BeginSession(3, VString("second run"));
	VRemoteProgressSessionInfo rerun;
	ASSERT_TRUE(remote->GetProgressInfo(rerun, nullptr));
	local->UpdateFromRemoteInfo(rerun);
	EXPECT_EQ(1, local->GetSessionCount());
	EXPECT_EQ("second run", Message(*local));
	EXPECT_TRUE(local->IsMirroring());

	// A local EndSession closes every mirrored session and one more.
	local->EndSession();
	EXPECT_FALSE(local->IsMirroring());
	EXPECT_EQ(0, local->GetSessionCount());
}

// Another task than the owner makes the record for a mirror from the published snapshot, at the
// change counter the snapshot was taken at; the owner makes it from its live sessions.
TEST(ProgressIndicator, RemoteRecordOnAnotherTaskComesFromThePublishedSnapshot)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->BeginSession(10, VString("outer"));
	indicator->BeginSession(4, VString("first"));
	auto readOnAnotherTask = [&](VRemoteProgressSessionInfo& outRecord, VRemoteProgressSessionInfo* inPrevious) {
		bool read = false;
		RunOnNewTask([&] { read = indicator->GetProgressInfo(outRecord, inPrevious); });
		return read;
	};
	VRemoteProgressSessionInfo record;
	EXPECT_FALSE(readOnAnotherTask(record, nullptr));
	const uint32 published = uint32(indicator->GetChangeCounter());
	indicator->SetMessage(VString("second"));
	ASSERT_TRUE(readOnAnotherTask(record, nullptr));
	EXPECT_EQ(2, record.fSessionCount);
	EXPECT_EQ(published, record.fChangesVersion);
	ASSERT_EQ(2u, record.fSessions.size());
	EXPECT_EQ("first", UTF8(record.fSessions[1].GetMessageTemplate()));

	// Nothing newer is published yet; then the owner's next report publishes the new message.
	VRemoteProgressSessionInfo unchanged;
	EXPECT_FALSE(readOnAnotherTask(unchanged, &record));
	indicator->Progress(1);
	VRemoteProgressSessionInfo update;
	ASSERT_TRUE(readOnAnotherTask(update, &record));
	EXPECT_TRUE(update.fFlags & kRemoteCurrent);
	ASSERT_EQ(1u, update.fSessions.size());
	EXPECT_EQ("second", UTF8(update.fSessions[0].GetMessageTemplate()));
	EXPECT_EQ(0, update.fSessions[0].GetValue());

	VRemoteProgressSessionInfo live;
	ASSERT_TRUE(indicator->GetProgressInfo(live, nullptr));
	ASSERT_EQ(2u, live.fSessions.size());
	EXPECT_EQ(1, live.fSessions[1].GetValue());
}

TEST(ProgressIndicator, BagAndIdentityForms)
{
	VUUID uuid(true);
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator(uuid, 7), true);
	indicator->SetTitle(VString("Copy"));
	indicator->SetUserInfo(VString("job-1"));
	indicator->BeginSession(10, VString("outer"));
	indicator->BeginSession(4, VString("inner"));

	VValueBag* bag = new VValueBag;
	indicator->SaveInfoToBag(*bag);
	VString text;
	bag->GetValue(StPackedDictionaryKey("UserInfo"), text);
	EXPECT_EQ("job-1", UTF8(text));
	bag->GetValue(StPackedDictionaryKey("Title"), text);
	EXPECT_EQ("Copy", UTF8(text));
	VLong count;
	ASSERT_TRUE(bag->GetValue(StPackedDictionaryKey("SessionCount"), count));
	EXPECT_EQ(2, count.GetLong());
	VBagArray* sessions = bag->GetElements(StPackedDictionaryKey("SessionInfo"));
	ASSERT_NE(nullptr, sessions);
	ASSERT_EQ(2, sessions->GetCount());
	VProgressIndicatorInfo read;
	read.LoadFromBag(*sessions->GetNth(2));
	EXPECT_EQ("inner", UTF8(read.GetMessageTemplate()));
	bag->Release();

	bag = new VValueBag;
	VString kind;
	indicator->WriteInfoForRemote(*bag, kind);
	EXPECT_EQ("VProgressIndicator", UTF8(kind));
	VUUID stored;
	ASSERT_TRUE(bag->GetValue(StPackedDictionaryKey("uuid"), stored));
	EXPECT_EQ(uuid, stored);
	VLong version;
	ASSERT_TRUE(bag->GetValue(StPackedDictionaryKey("version"), version));
	EXPECT_EQ(8, version.GetLong());
	bag->Release();

	// Big-endian, behind a byte-order marker.
	VPtrStream stream;
	ASSERT_EQ(VE_OK, stream.OpenWriting());
	stream.SetBigEndian();
	EXPECT_EQ(VE_OK, indicator->WriteInfoForRemote(stream));
	stream.CloseWriting();
	const uint8* bytes = static_cast<const uint8*>(stream.GetDataPtr());
	ASSERT_EQ(size_t(2 + 16 + 4), stream.GetDataSize());
	EXPECT_EQ(0, bytes[0]);
	EXPECT_EQ(1, bytes[1]);
	EXPECT_EQ(0, std::memcmp(bytes + 2, uuid.GetBytes(), 16));
	EXPECT_EQ(8, (bytes[18] << 24) | (bytes[19] << 16) | (bytes[20] << 8) | bytes[21]);
}

TEST(ProgressIndicator, SessionLookupByUUIDAndAssignment)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	VProgressIndicatorInfo found;
	EXPECT_TRUE(indicator->GetProgressInfo(found.GetUUID(), found) == false);
	indicator->BeginSession(10, VString("outer"));
	indicator->BeginSession(4, VString("inner"));
	VRefCountedSessionInfo* none = indicator->RetainSessionsInfos();
	EXPECT_EQ(nullptr, none);

	VProgressIndicatorInfo replacement;
	replacement.SetMessage(VString("replaced"));
	replacement.SetMax(9);
	int32 changes = indicator->GetChangeCounter();
	indicator->SetProgressInfo(replacement);
	EXPECT_EQ(changes + 1, indicator->GetChangeCounter());
	EXPECT_EQ("replaced", Message(*indicator));
	EXPECT_EQ(9, indicator->GetMaxValue());
	ASSERT_TRUE(indicator->GetProgressInfo(replacement.GetUUID(), found));
	EXPECT_EQ("replaced", UTF8(found.GetMessageTemplate()));

	indicator->Reset(VString("reset"), 20, 5);
	EXPECT_EQ(changes + 1, indicator->GetChangeCounter());
	EXPECT_EQ(20, indicator->GetMaxValue());
	EXPECT_EQ(5, indicator->GetCurrentValue());
}

TEST(ProgressIndicator, ReadersOnOtherTasksSeeConsistentSnapshots)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	std::atomic<bool> done{false};
	std::atomic<int> seen{0};
	std::atomic<bool> consistent{true};
	std::thread reader([&] {
		while (!done)
		{
			VProgressSessionInfo summary;
			if (indicator->GetProgressInfo(summary))
			{
				++seen;
				// Every published snapshot holds the outer session, maybe the inner one, each with
				// a value no greater than its maximum.
				bool twoLevels = summary.fSessionCount == 2;
				if ((summary.fSessionCount != 1 && !twoLevels) || summary.fFirst.GetValue() > summary.fFirst.GetMax() ||
					(twoLevels && summary.fSecond.GetValue() > summary.fSecond.GetMax()))
					consistent = false;
			}
			std::this_thread::yield();
		}
	});
	RunOnNewTask([&] {
		indicator->BeginSession(1000000, VString("outer"));
		// Long enough for the reader to see snapshots, bounded in case it never does.
		for (int outer = 0; outer < 1000000 && (seen < 20 || outer < 10); ++outer)
		{
			indicator->BeginSession(1000, VString("inner"));
			for (int inner = 0; inner <= 1000; inner += 10)
				indicator->Progress(inner);
			indicator->EndSession();
			indicator->Progress(outer + 1);
		}
		indicator->EndSession();
	});
	done = true;
	reader.join();
	EXPECT_TRUE(consistent.load());
	EXPECT_GT(seen.load(), 0);
}

namespace {

// What another task collects of an indicator: the messages of the sessions of its bag form and
// of its record for a mirror (none when it has nothing to tell), and the record's session version.
struct Collected
{
	std::string fBagSessions;
	std::string fRecordSessions;
	uint32 fRecordVersion = 0;
};

Collected CollectOnAnotherTask(VProgressIndicator& ioIndicator)
{
	Collected collected;
	RunOnNewTask([&] {
		VValueBag* bag = new VValueBag;
		ioIndicator.SaveInfoToBag(*bag);
		VLong count;
		if (bag->GetValue(StPackedDictionaryKey("SessionCount"), count))
			collected.fBagSessions = std::to_string(count.GetLong()) + ":";
		if (VBagArray* sessions = bag->GetElements(StPackedDictionaryKey("SessionInfo")))
		{
			for (int32 i = 1; i <= sessions->GetCount(); ++i)
			{
				VProgressIndicatorInfo read;
				read.LoadFromBag(*sessions->GetNth(i));
				collected.fBagSessions += " " + UTF8(read.GetMessageTemplate()) + "=" + std::to_string(read.GetValue());
			}
		}
		bag->Release();
		VRemoteProgressSessionInfo record;
		if (ioIndicator.GetProgressInfo(record, nullptr))
		{
			collected.fRecordSessions = std::to_string(record.fSessionCount) + ":";
			for (const VProgressIndicatorInfo& session : record.fSessions)
				collected.fRecordSessions += " " + UTF8(session.GetMessageTemplate()) + "=" + std::to_string(session.GetValue());
			collected.fRecordVersion = record.fSessionVersion;
		}
	});
	return collected;
}

}  // namespace

// Closing a session takes it out of what other tasks collect at once, before the owner's next
// report: an outermost one leaves nothing published, an inner one leaves the sessions around it.
TEST(ProgressIndicator, OtherTasksNeverCollectAClosedSession)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->BeginSession(10, VString("A"));
	CollectOnAnotherTask(*indicator);
	indicator->Progress(3);
	Collected collected = CollectOnAnotherTask(*indicator);
	EXPECT_EQ("1: A=0", collected.fBagSessions);
	EXPECT_EQ("1: A=0", collected.fRecordSessions);
	const uint32 versionA = indicator->GetSessionVersion();
	EXPECT_EQ(versionA, collected.fRecordVersion);

	// A closes and B opens: until B's first report serves a request, nothing is published.
	indicator->EndSession();
	indicator->BeginSession(20, VString("B"));
	collected = CollectOnAnotherTask(*indicator);
	EXPECT_EQ("0:", collected.fBagSessions);
	EXPECT_EQ("", collected.fRecordSessions);
	VProgressSessionInfo summary;
	bool summarised = true;
	RunOnNewTask([&] { summarised = indicator->GetProgressInfo(summary); });
	EXPECT_FALSE(summarised);
	indicator->Progress(5);
	collected = CollectOnAnotherTask(*indicator);
	EXPECT_EQ("1: B=0", collected.fBagSessions);
	EXPECT_EQ("1: B=0", collected.fRecordSessions);
	EXPECT_NE(versionA, indicator->GetSessionVersion());
	EXPECT_EQ(indicator->GetSessionVersion(), collected.fRecordVersion);

	// An inner session published, then closed: what is collected is B alone, at its value then.
	indicator->BeginSession(4, VString("C"));
	CollectOnAnotherTask(*indicator);
	indicator->Progress(1);
	collected = CollectOnAnotherTask(*indicator);
	EXPECT_EQ("2: B=5 C=0", collected.fBagSessions);
	indicator->EndSession();
	collected = CollectOnAnotherTask(*indicator);
	EXPECT_EQ("1: B=5", collected.fBagSessions);
	EXPECT_EQ("1: B=5", collected.fRecordSessions);

	// The last close leaves nothing to collect: the record tells a mirror that no session is
	// left, and carries none.
	indicator->EndSession();
	collected = CollectOnAnotherTask(*indicator);
	EXPECT_EQ("0:", collected.fBagSessions);
	EXPECT_EQ("0:", collected.fRecordSessions);
	EXPECT_EQ(nullptr, indicator->RetainSessionsInfos());
}

// The identity forms read the session version while the owner opens and closes sessions.
TEST(ProgressIndicator, IdentityFormsReadTheVersionWhileTheOwnerChangesIt)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	std::atomic<bool> done{false};
	std::atomic<bool> ordered{true};
	std::thread reader([&] {
		int32 last = 0;
		while (!done)
		{
			VValueBag* bag = new VValueBag;
			VString kind;
			indicator->WriteInfoForRemote(*bag, kind);
			VLong version;
			if (!bag->GetValue(StPackedDictionaryKey("version"), version) || version.GetLong() < last)
				ordered = false;
			last = version.GetLong();
			bag->Release();
			VPtrStream stream;
			if (stream.OpenWriting() == VE_OK)
			{
				indicator->WriteInfoForRemote(stream);
				stream.CloseWriting();
			}
		}
	});
	RunOnNewTask([&] {
		for (int i = 0; i < 2000; ++i)
		{
			indicator->BeginSession(1, VString("s"));
			indicator->EndSession();
		}
	});
	done = true;
	reader.join();
	EXPECT_TRUE(ordered.load());
	EXPECT_EQ(4000u, indicator->GetSessionVersion());
}
