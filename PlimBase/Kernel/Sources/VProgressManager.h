#pragma once
// `VProgressManager` is the process-wide registry of live progress indicators, keyed by UUID:
// a task that knows only a UUID or an indicator's user info can reach the indicator, and a
// status display can collect the published snapshots of every busy indicator at once. The
// process creates it with `Init` during start-up and deletes it with `Deinit`.

#include <map>
#include <vector>

#include "VCriticalSection.h"
#include "VObject.h"
#include "VUUID.h"

namespace plim {

class VProgressIndicator;
class VRefCountedSessionInfo;
class VString;
class VValueBag;

class VProgressManager : public VObject
{
public:
	// Both always succeed.
	static bool Init();
	static bool Deinit();

	// Called by indicators from their constructors and destructor; nothing without an instance.
	static void RegisterProgress(VProgressIndicator* inIndicator);
	static void UnregisterProgress(VProgressIndicator* inIndicator);
	// The indicator with one reference for the caller, or null.
	static VProgressIndicator* RetainProgress(const VUUID& inUUID);

	// The first registration of a UUID keeps the entry.
	void _RegisterProgress(VProgressIndicator* inIndicator);
	// Removes the entry under the indicator's UUID, whichever indicator it holds.
	void _UnregisterProgress(VProgressIndicator* inIndicator);
	VProgressIndicator* _RetainProgress(const VUUID& inUUID);
	// Requests new snapshots of the busy indicators and appends the ones published so far.
	void GetAllProgressInfo(std::vector<VRefPtr<VRefCountedSessionInfo>>& ioInfos);
	// The first indicator, in UUID order, whose user info equals the text (ignoring case and
	// diacritics), retained; null when none.
	VProgressIndicator* _RetainProgressIndicator(const VString& inUserInfo);
	// One "ProgressInfo" element per indicator, or for the first one with the user info.
	void _GetProgressInfo(VValueBag& ioBag, const VString* inUserInfo);

	static VProgressManager* sProgressManager;

private:
	VProgressManager() = default;
	~VProgressManager() override = default;

	// Retains a registered indicator unless its last reference is being released (its count
	// already reached zero): such an indicator is about to leave the registry.
	static VProgressIndicator* _RetainLive(VProgressIndicator* inIndicator);
	void _RetainAll(std::vector<VProgressIndicator*>& outIndicators, const VString* inUserInfo);

	VCriticalSection fLock;
	std::map<VUUID, VProgressIndicator*> fIndicators;
};

// Adds a "ProgressInfo" element to the bag filled with the indicator's bag form.
void _ProgressInfoToBag(VValueBag& ioBag, VProgressIndicator* inIndicator);

}  // namespace plim
