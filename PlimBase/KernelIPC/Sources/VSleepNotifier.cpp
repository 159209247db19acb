/*
 * Keeps a set of reference-counted handlers and passes sleep and wake events to them.
 * Registration, removal and dispatch share the set under one lock, but handlers are called and
 * released outside it, so they can call back into the notifier.
 */
#include "VSleepNotifier.h"

#include <vector>

#include "VError.h"
#include "VLogger.h"
#include "VProcessIPC.h"

namespace plim
{

VSleepNotifier::VSleepNotifier() : fPlatform(new XMacSleepNotifier(this)) {}

VSleepNotifier::~VSleepNotifier()
{
	// Done while the members are still alive, because a handler's destructor may call the
	// notifier.
	UnregisterSleepHandlers();
	delete fPlatform;
}

VSleepNotifier* VSleepNotifier::Instance()
{
	// Null until a process object exists, so callers must check the result.
	return VProcessIPC::sInstance != nullptr ? VProcessIPC::sInstance->GetSleepNotifier() : nullptr;
}

VError VSleepNotifier::Init()
{
	if (fPlatform == nullptr)
		return ThrowPlainError(VE_INVALID_PARAMETER);
	const VError error = fPlatform->Init();
	if (error != VE_OK)
		return ThrowPlainError(error);
	return VE_OK;
}

VError VSleepNotifier::RegisterSleepHandler(ISleepHandler* inHandler)
{
	if (inHandler == nullptr)
		return VE_INVALID_PARAMETER;
	StLocker locker(&fLock);
	// Registering a handler twice keeps one reference, so a single unregistration balances it.
	if (fHandlers.insert(inHandler).second)
		inHandler->Retain();
	return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandler(ISleepHandler* inHandler)
{
	if (inHandler == nullptr)
		return VE_INVALID_PARAMETER;
	bool removed = false;
	{
		StLocker locker(&fLock);
		// Only the call that really removed the handler releases it; an unknown handler still
		// gives VE_OK.
		removed = fHandlers.erase(inHandler) != 0;
	}
	// Released outside the lock: the handler's destructor may call the notifier.
	if (removed)
		inHandler->Release();
	return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandlers()
{
	// The set is emptied before any handler is released, so a handler whose destructor takes
	// itself off finds nothing to remove; one registered by a destructor goes in the next round.
	for (;;)
	{
		std::set<ISleepHandler*> handlers;
		{
			StLocker locker(&fLock);
			handlers.swap(fHandlers);
		}
		if (handlers.empty())
			return VE_OK;
		for (ISleepHandler* handler : handlers)
			handler->Release();
	}
}

void VSleepNotifier::_Dispatch(bool inSleep)
{
	std::vector<ISleepHandler*> copy;
	{
		StLocker locker(&fLock);
		for (ISleepHandler* handler : fHandlers)
		{
			// This reference keeps the handler alive if it is unregistered during the round; it is
			// then still called once more.
			handler->Retain();
			copy.push_back(handler);
		}
	}
	for (ISleepHandler* handler : copy)
	{
		if (inSleep)
			handler->OnSleepNotification();
		else
			handler->OnWakeUp();
		// May be the last reference, so the handler must not be touched afterwards.
		handler->Release();
	}
}

void VSleepNotifier::HaveSleepNotification()
{
	_Dispatch(true);
}

void VSleepNotifier::HaveWakeupNotification()
{
	_Dispatch(false);
}

namespace
{

void LogTrace(const char* inMessage)
{
	// Without a logger, or with trace level off, the message is dropped before any string is
	// built.
	ILogger* logger = VErrorProcessLink::GetLogger();
	if (logger != nullptr && logger->ShouldLog(ELogLevel_Trace))
		logger->LogMessage(ELogLevel_Trace, VString(inMessage), VString("testSleepNotifications"));
}

} // namespace

void VSleepDebugHandler::OnSleepNotification()
{
	LogTrace("System is going to sleep");
}

void VSleepDebugHandler::OnWakeUp()
{
	LogTrace("System woke up");
}

} // namespace plim
