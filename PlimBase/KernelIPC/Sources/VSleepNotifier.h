#pragma once
// Tells registered handlers when the computer is about to sleep and when it has woken up. The
// process shell creates one per process; `Instance()` returns it. On Linux no source delivers
// power notifications (no run loop runs), so the handlers are called only through
// `HaveSleepNotification` and `HaveWakeupNotification`.

#include <set>

#include "VCriticalSection.h"
#include "VString.h"

namespace plim
{

class VSleepNotifier;

// The platform part: no power notification source on this platform, so Init only succeeds.
class XMacSleepNotifier : public VObject
{
public:
	explicit XMacSleepNotifier(VSleepNotifier* inOwner) : fOwner(inOwner) {}
	VError Init() { return VE_OK; }
	VSleepNotifier* GetOwner() const { return fOwner; }

private:
	VSleepNotifier* fOwner;
};

class VSleepNotifier : public VObject
{
public:
	class ISleepHandler : public IRefCountable
	{
	public:
		virtual void OnSleepNotification() = 0;
		virtual void OnWakeUp() = 0;
		virtual VString GetInfoTag() = 0;
	};

	VSleepNotifier();
	~VSleepNotifier() override;

	static VSleepNotifier* Instance();

	VError Init();
	// A registered handler holds one reference of the notifier's, given back outside the lock
	// when it is unregistered, so its destructor may call the notifier (take itself off,
	// register another handler). UnregisterSleepHandlers, which the destructor calls, releases
	// each handler once and leaves the notifier empty.
	VError RegisterSleepHandler(ISleepHandler* inHandler);
	VError UnregisterSleepHandler(ISleepHandler* inHandler);
	VError UnregisterSleepHandlers();

	// Called by the platform part: each handler of a copy of the set, in address order, without
	// the lock, so a handler may register or unregister handlers.
	void HaveSleepNotification();
	void HaveWakeupNotification();

private:
	void _Dispatch(bool inSleep);

	std::set<ISleepHandler*> fHandlers;
	mutable VCriticalSection fLock;
	XMacSleepNotifier* fPlatform;
};

// Writes a trace record for each notification through the process logger.
class VSleepDebugHandler : public VObject, public VSleepNotifier::ISleepHandler
{
public:
	void OnSleepNotification() override;
	void OnWakeUp() override;
	VString GetInfoTag() override { return VString("VSleepDebugHandler"); }
};

} // namespace plim
