// The progress manager: registration by UUID (first one wins, unregistering removes whatever
// holds the UUID), lookups by UUID and by user info, the collection of published snapshots, the
// bag form of the registry, and lookups racing with the release of the last reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProgressTestSupport.h"
#include "VLong.h"
#include "VProgressIndicator.h"
#include "VProgressManager.h"
#include "VValueBag.h"

using namespace plim;
using namespace plim::progresstest;

TEST(ProgressManager, FirstRegistrationOfAUUIDKeepsTheEntry)
{
	VUUID uuid(true);
	VProgressIndicator* first = new VProgressIndicator(uuid, 0);
	VProgressIndicator* second = new VProgressIndicator(uuid, 0);
	VProgressIndicator* found = VProgressManager::RetainProgress(uuid);
	EXPECT_EQ(first, found);
	EXPECT_EQ(2, first->GetRefCount());
	found->Release();

	// Destroying the second removes the first one's entry.
	second->Release();
	EXPECT_EQ(nullptr, VProgressManager::RetainProgress(uuid));
	first->Release();
	EXPECT_EQ(nullptr, VProgressManager::RetainProgress(VUUID(true)));
}

TEST(ProgressManager, NothingIsRegisteredWithoutAnInstance)
{
	ASSERT_TRUE(VProgressManager::Deinit());
	EXPECT_EQ(nullptr, VProgressManager::sProgressManager);
	VProgressIndicator* before = new VProgressIndicator;
	EXPECT_EQ(nullptr, VProgressManager::RetainProgress(before->GetUUID()));
	ASSERT_TRUE(VProgressManager::Init());
	ASSERT_TRUE(VProgressManager::Init());
	EXPECT_EQ(nullptr, VProgressManager::RetainProgress(before->GetUUID()));
	before->Release();

	VProgressIndicator* during = new VProgressIndicator;
	ASSERT_TRUE(VProgressManager::Deinit());
	EXPECT_EQ(nullptr, VProgressManager::RetainProgress(during->GetUUID()));
	during->Release();
	ASSERT_TRUE(VProgressManager::Init());
}

TEST(ProgressManager, CollectsPublishedSnapshotsOfBusyIndicators)
{
	VRefPtr<VProgressIndicator> idle(new VProgressIndicator, true);
	VRefPtr<VProgressIndicator> unpublished(new VProgressIndicator, true);
	VRefPtr<VProgressIndicator> published(new VProgressIndicator, true);
	unpublished->BeginSession(10, VString("unpublished"));
	published->BeginSession(10, VString("published"));
	published->Progress(1);

	std::vector<VRefPtr<VRefCountedSessionInfo>> infos;
	infos.emplace_back(new VRefCountedSessionInfo({}), true);
	VProgressManager::sProgressManager->GetAllProgressInfo(infos);
	ASSERT_EQ(2u, infos.size());
	EXPECT_EQ(0, infos[0]->GetCount());
	ASSERT_EQ(1, infos[1]->GetCount());
	EXPECT_EQ("published", UTF8(infos[1]->GetNth(1)->GetMessageTemplate()));

	// The collection asked the busy ones for a new snapshot, which their next report serves.
	unpublished->Progress(3);
	published->Progress(4);
	infos.clear();
	VProgressManager::sProgressManager->GetAllProgressInfo(infos);
	ASSERT_EQ(2u, infos.size());
	// Each snapshot was taken as the report began, before its new value.
	for (const auto& info : infos)
	{
		std::string message = UTF8(info->GetNth(1)->GetMessageTemplate());
		EXPECT_EQ(message == "published" ? 1 : 0, info->GetNth(1)->GetValue()) << message;
	}
}

TEST(ProgressManager, BagFormAndUserInfoLookupInUUIDOrder)
{
	std::vector<VRefPtr<VProgressIndicator>> indicators;
	for (const char* info : {"alpha", "beta", "Gamma"})
	{
		indicators.emplace_back(new VProgressIndicator, true);
		indicators.back()->SetUserInfo(VString(info));
	}
	std::vector<std::string> expected;
	std::vector<VProgressIndicator*> ordered;
	for (const auto& indicator : indicators)
		ordered.push_back(indicator.Get());
	std::sort(ordered.begin(), ordered.end(), [](VProgressIndicator* a, VProgressIndicator* b) { return a->GetUUID() < b->GetUUID(); });
	for (VProgressIndicator* indicator : ordered)
		expected.push_back(UTF8(indicator->GetUserInfo()));

	VValueBag* bag = new VValueBag;
	VProgressManager::sProgressManager->_GetProgressInfo(*bag, nullptr);
	VBagArray* elements = bag->GetElements(StPackedDictionaryKey("ProgressInfo"));
	ASSERT_NE(nullptr, elements);
	ASSERT_EQ(3, elements->GetCount());
	for (int32 i = 1; i <= 3; ++i)
	{
		VString info;
		elements->GetNth(i)->GetValue(StPackedDictionaryKey("UserInfo"), info);
		EXPECT_EQ(expected[size_t(i - 1)], UTF8(info));
	}
	bag->Release();

	bag = new VValueBag;
	VString gamma("gamma");
	VProgressManager::sProgressManager->_GetProgressInfo(*bag, &gamma);
	ASSERT_EQ(1, bag->GetElements(StPackedDictionaryKey("ProgressInfo"))->GetCount());
	bag->Release();

	VProgressIndicator* found = VProgressManager::sProgressManager->_RetainProgressIndicator(VString("BETA"));
	EXPECT_EQ(indicators[1].Get(), found);
	ReleaseRefCountable(&found);
	EXPECT_EQ(nullptr, VProgressManager::sProgressManager->_RetainProgressIndicator(VString("delta")));
}

TEST(ProgressManager, LookupsNeverHandOutAnIndicatorBeingReleased)
{
	// Owners create and drop indicators while other threads look them up and collect their
	// snapshots; a lookup must either get a live reference or nothing.
	std::vector<VUUID> uuids;
	for (int i = 0; i < 8; ++i)
		uuids.emplace_back(true);
	std::atomic<bool> done{false};
	std::vector<std::thread> readers;
	for (int r = 0; r < 3; ++r)
	{
		readers.emplace_back([&] {
			while (!done)
			{
				for (const VUUID& uuid : uuids)
				{
					if (VProgressIndicator* indicator = VProgressManager::RetainProgress(uuid))
					{
						indicator->UpdateSessionsInfos();
						indicator->Release();
					}
				}
				std::vector<VRefPtr<VRefCountedSessionInfo>> infos;
				VProgressManager::sProgressManager->GetAllProgressInfo(infos);
			}
		});
	}
	RunOnNewTask([&] {
		for (int round = 0; round < 400; ++round)
		{
			const VUUID& uuid = uuids[size_t(round) % uuids.size()];
			VProgressIndicator* indicator = new VProgressIndicator(uuid, 0);
			indicator->BeginSession(2, VString("work"));
			indicator->Progress(1);
			indicator->Release();
		}
	});
	done = true;
	for (std::thread& reader : readers)
		reader.join();
	for (const VUUID& uuid : uuids)
		EXPECT_EQ(nullptr, VProgressManager::RetainProgress(uuid));
}

namespace {

// What another task collects of the indicator with that user info: the session count and the
// message template of each session element.
std::pair<int32, std::vector<std::string>> CollectOnAnotherTask(const char* inUserInfo)
{
	std::pair<int32, std::vector<std::string>> collected{-1, {}};
	RunOnNewTask([&] {
		VValueBag* bag = new VValueBag;
		VString userInfo(inUserInfo);
		VProgressManager::sProgressManager->_GetProgressInfo(*bag, &userInfo);
		if (VBagArray* elements = bag->GetElements(StPackedDictionaryKey("ProgressInfo")); elements != nullptr && elements->GetCount() == 1)
		{
			const VValueBag* element = elements->GetNth(1);
			VLong count;
			if (element->GetValue(StPackedDictionaryKey("SessionCount"), count))
				collected.first = count.GetLong();
			if (const VBagArray* sessions = element->GetElements(StPackedDictionaryKey("SessionInfo")))
			{
				for (int32 i = 1; i <= sessions->GetCount(); ++i)
				{
					VProgressIndicatorInfo read;
					read.LoadFromBag(*sessions->GetNth(i));
					collected.second.push_back(UTF8(read.GetMessageTemplate()));
				}
			}
		}
		bag->Release();
	});
	return collected;
}

}  // namespace

// The owner changes its current session without the lock: another task's status request
// describes the snapshot the owner published, which the request asked for, and never reads the
// live sessions. The owner itself describes its live sessions.
TEST(ProgressManager, BagFormCollectedByAnotherTaskDescribesThePublishedSnapshot)
{
	using Collected = std::pair<int32, std::vector<std::string>>;
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->SetUserInfo(VString("snapshot-owner"));
	indicator->BeginSession(10, VString("outer"));
	indicator->BeginSession(4, VString("first"));

	// Nothing published yet; the request is served by the owner's next report, before its change.
	EXPECT_EQ(CollectOnAnotherTask("snapshot-owner"), (Collected{0, {}}));
	indicator->SetMessage(VString("second"));
	EXPECT_EQ(CollectOnAnotherTask("snapshot-owner"), (Collected{2, {"outer", "first"}}));
	indicator->Progress(2);
	EXPECT_EQ(CollectOnAnotherTask("snapshot-owner"), (Collected{2, {"outer", "second"}}));

	VValueBag* bag = new VValueBag;
	indicator->SetMessage(VString("third"));
	indicator->SaveInfoToBag(*bag);
	VBagArray* sessions = bag->GetElements(StPackedDictionaryKey("SessionInfo"));
	ASSERT_NE(nullptr, sessions);
	ASSERT_EQ(2, sessions->GetCount());
	VProgressIndicatorInfo read;
	read.LoadFromBag(*sessions->GetNth(2));
	EXPECT_EQ("third", UTF8(read.GetMessageTemplate()));
	bag->Release();

	// Once the sessions are closed there is nothing to describe.
	indicator->EndSession();
	indicator->EndSession();
	EXPECT_EQ(CollectOnAnotherTask("snapshot-owner"), (Collected{0, {}}));
}

// An owner that alternates short and long texts while another thread collects the progress
// information: the collector reads only published copies (the sanitizers tell otherwise).
TEST(ProgressManager, StatusRequestsRacingTheOwnerReadNoLiveText)
{
	VRefPtr<VProgressIndicator> indicator(new VProgressIndicator, true);
	indicator->SetUserInfo(VString("racing-owner"));
	indicator->BeginSession(1000, VString("start"));
	const VString shortText("s");
	const VString longText(std::string(300, 'L').c_str());
	std::atomic<bool> done{false};
	std::atomic<int> collected{0};
	std::thread collector([&] {
		while (!done)
		{
			VValueBag* bag = new VValueBag;
			VString userInfo("racing-owner");
			VProgressManager::sProgressManager->_GetProgressInfo(*bag, &userInfo);
			bag->Release();
			++collected;
		}
	});
	// The owner writes until the collector has collected 50 times meanwhile (at most 10 s).
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (collected == 0 && std::chrono::steady_clock::now() < end)
		std::this_thread::yield();
	const int target = collected + 50;
	for (int round = 0; collected < target && std::chrono::steady_clock::now() < end; ++round)
	{
		const VString& text = round % 2 == 0 ? shortText : longText;
		indicator->SetMessage(text);
		indicator->SetTitle(text);
		indicator->SetUserInfo(round % 2 == 0 ? VString("racing-owner") : VString("racing-owner-long-name"));
		indicator->Progress(round % 1000);
	}
	done = true;
	collector.join();
	EXPECT_GE(collected.load(), target);
	indicator->EndSession();
}
