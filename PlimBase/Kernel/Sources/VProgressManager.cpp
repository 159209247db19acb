#include "VProgressManager.h"

#include "VProgressIndicator.h"
#include "VString.h"
#include "VValueBag.h"

namespace plim {

VProgressManager* VProgressManager::sProgressManager = nullptr;

namespace {

const StPackedDictionaryKey kProgressInfo("ProgressInfo");

}  // namespace

bool VProgressManager::Init()
{
	if (sProgressManager == nullptr)
		sProgressManager = new VProgressManager;
	return true;
}

bool VProgressManager::Deinit()
{
	// The registry goes; the indicators are not the manager's.
	delete sProgressManager;
	sProgressManager = nullptr;
	return true;
}

void VProgressManager::RegisterProgress(VProgressIndicator* inIndicator)
{
	if (sProgressManager != nullptr && inIndicator != nullptr)
		sProgressManager->_RegisterProgress(inIndicator);
}

void VProgressManager::UnregisterProgress(VProgressIndicator* inIndicator)
{
	if (sProgressManager != nullptr && inIndicator != nullptr)
		sProgressManager->_UnregisterProgress(inIndicator);
}

VProgressIndicator* VProgressManager::RetainProgress(const VUUID& inUUID)
{
	return sProgressManager != nullptr ? sProgressManager->_RetainProgress(inUUID) : nullptr;
}

void VProgressManager::_RegisterProgress(VProgressIndicator* inIndicator)
{
	StLocker locker(&fLock);
	fIndicators.emplace(inIndicator->GetUUID(), inIndicator);
}

void VProgressManager::_UnregisterProgress(VProgressIndicator* inIndicator)
{
	StLocker locker(&fLock);
	fIndicators.erase(inIndicator->GetUUID());
}

VProgressIndicator* VProgressManager::_RetainLive(VProgressIndicator* inIndicator)
{
	// Called under the manager's lock. An indicator whose count already reached zero is on its
	// way to its destructor, which unregisters it under this same lock before anything of it is
	// destroyed: the count is put back and the indicator is not handed out.
	if (inIndicator->Retain() == 1)
	{
		inIndicator->DecrementRefCount();
		return nullptr;
	}
	return inIndicator;
}

VProgressIndicator* VProgressManager::_RetainProgress(const VUUID& inUUID)
{
	StLocker locker(&fLock);
	auto found = fIndicators.find(inUUID);
	return found == fIndicators.end() ? nullptr : _RetainLive(found->second);
}

void VProgressManager::GetAllProgressInfo(std::vector<VRefPtr<VRefCountedSessionInfo>>& ioInfos)
{
	StLocker locker(&fLock);
	for (const auto& [uuid, indicator] : fIndicators)
	{
		if (indicator->GetSessionCount() < 1)
			continue;
		indicator->RequestSnapshot();
		// Taken under the indicator's snapshot lock: the manager's lock comes first.
		if (VRefCountedSessionInfo* snapshot = indicator->RetainSessionsInfos())
			ioInfos.emplace_back(snapshot, true);
	}
}

void VProgressManager::_RetainAll(std::vector<VProgressIndicator*>& outIndicators, const VString* inUserInfo)
{
	StLocker locker(&fLock);
	for (const auto& [uuid, indicator] : fIndicators)
	{
		// The user info is compared under the indicator's snapshot lock, which comes after ours.
		if (inUserInfo != nullptr && !indicator->UserInfoEquals(*inUserInfo))
			continue;
		if (VProgressIndicator* retained = _RetainLive(indicator))
		{
			outIndicators.push_back(retained);
			if (inUserInfo != nullptr)
				break;
		}
	}
}

VProgressIndicator* VProgressManager::_RetainProgressIndicator(const VString& inUserInfo)
{
	std::vector<VProgressIndicator*> found;
	_RetainAll(found, &inUserInfo);
	return found.empty() ? nullptr : found.front();
}

void VProgressManager::_GetProgressInfo(VValueBag& ioBag, const VString* inUserInfo)
{
	// The indicators are retained under the manager's lock and described after it is left, so
	// the manager never holds its lock while it takes an indicator's lock.
	std::vector<VProgressIndicator*> indicators;
	_RetainAll(indicators, inUserInfo);
	for (VProgressIndicator* indicator : indicators)
	{
		_ProgressInfoToBag(ioBag, indicator);
		indicator->Release();
	}
}

void _ProgressInfoToBag(VValueBag& ioBag, VProgressIndicator* inIndicator)
{
	if (inIndicator == nullptr)
		return;
	VValueBag* element = new VValueBag;
	inIndicator->SaveInfoToBag(*element);
	ioBag.AddElement(kProgressInfo, element);
	element->Release();
}

}  // namespace plim
