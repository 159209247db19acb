// The progress manager: registration by UUID (first one wins, unregistering removes whatever
// holds the UUID), lookups by UUID and by user info, the collection of published snapshots, the
// bag form of the registry, and lookups racing with the release of the last reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ProgressTestSupport.h"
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
