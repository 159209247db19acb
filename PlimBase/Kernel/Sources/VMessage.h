#pragma once
// Messages between tasks. A `VMessage` is a reference-counted work item sent (waiting for its
// execution) or posted (optionally delayed) to an `IMessageable` target; the task that serves
// the target executes it from its `VMessageQueue`. `VMessagingContext` links a target to its task
// and outlives the target, so messages left for a destroyed target find none and do nothing.
// `VFunctionMessage` runs a function object on another task.

#include <atomic>
#include <deque>
#include <functional>

#include "VCriticalSection.h"
#include "VObject.h"

namespace plim {

class VMessage;
class VMessageQueue;
class IMessageable;
class VTask;

class VMessagingContext : public VObject, public IRefCountable
{
public:
	explicit VMessagingContext(IMessageable* inTarget);

	// The serving task's id while the target is alive, else 0.
	int32 GetMessagingTask() const;
	IMessageable* GetTarget() const;
	bool IsEnabled() const;

	void _SetTarget(IMessageable* inTarget);
	void _SetMessagingTask(int32 inTaskID);
	void _SetEnabled(bool inEnabled);

private:
	IMessageable* fTarget;
	int32 fMessagingTask;
	bool fEnabled;
};

class IMessageable
{
public:
	IMessageable();
	virtual ~IMessageable();
	IMessageable(const IMessageable&) = delete;
	IMessageable& operator=(const IMessageable&) = delete;

	virtual void DoMessage(VMessage& inMessage);

	void StartMessaging();
	void StopMessaging();
	int32 GetMessagingTask() const;
	void SetMessagingTask(int32 inTaskID);
	VMessagingContext* RetainMessagingContext() const;

private:
	VMessagingContext* fContext;
};

class VMessage : public VObject, public IRefCountable
{
public:
	VMessage();
	~VMessage() override;

	// 0 never coalesces.
	virtual int32 GetCoalescingSignature() const { return 0; }
	// The work; the base delivers the message to its target's DoMessage.
	virtual void DoExecute();
	// Called on the queued message with the same signature; false absorbs the new one.
	virtual bool DoCoalesce(const VMessage&) { return true; }

	// Sends and waits for the execution (without limit, or at most inMs).
	bool SendTo(IMessageable* inTarget);
	bool SendTo(IMessageable* inTarget, int32 inMs);
	bool PostTo(IMessageable* inTarget, bool inExecuteIfCurrent = false, int32 inDelayMs = 0);
	bool PostToAndWaitExecutingMessages(IMessageable* inTarget);
	bool PostToAndWaitExecutingMessages(IMessageable* inTarget, int32 inMs);
	bool SendOrPostTo(VMessagingContext* inContext, int32 inDelayMs, bool inExecuteIfCurrent, bool inSend,
					  int32 inMs);

	// Used by queues and the task manager.
	void Execute();
	void Abort();
	void RePost();

	// Read and written atomically: the executing task sets them while the sender reads them.
	bool Answered() const { return std::atomic_ref<bool>(const_cast<bool&>(fAnswered)).load(); }
	bool Aborted() const { return std::atomic_ref<bool>(const_cast<bool&>(fAborted)).load(); }
	void AnswerIt() { std::atomic_ref<bool>(fAnswered).store(true); }
	bool IsPending() const;
	bool ActivateContext(IMessageable* inTarget);
	// The target of the installed context (null when none or gone).
	IMessageable* GetTarget() const;

protected:
	// The target while DoExecute runs from Execute.
	IMessageable* GetExecutingTarget() const { return fExecutingTarget; }

private:
	VTask* _InstallContextAndRetainTask(VMessagingContext* inContext);
	bool _Send(VMessagingContext* inContext, int32 inMs, bool inWaitForever);
	bool _Post(VMessagingContext* inContext, bool inExecuteIfCurrent);
	bool _RegisterDelayed(VMessagingContext* inContext, int32 inDelayMs);
	VMessagingContext* _TakeContext();
	void _SignalWaiters();

	VMessagingContext* fContext = nullptr;
	VSyncEvent* fAnswerEvent = nullptr;
	VMessageQueue* fWaiterQueue = nullptr;
	bool fAnswered = false;
	bool fAborted = false;
	IMessageable* fExecutingTarget = nullptr;
};

class VMessageQueue : public VObject, public IRefCountable
{
public:
	VMessageQueue();
	~VMessageQueue() override;

	// false when coalesced away or when the queue is closed (the message is then aborted).
	bool AddMessage(VMessage* inMessage);
	VMessage* RetainMessage();
	VMessage* _RetainMessage();
	VMessage* RetainMessageWithTimeout(int32 inMs, bool* outTimedOut);
	void SetEvent();

	void CancelMessages();
	void CancelMessages(IMessageable* inTarget);
	bool RemoveMessage(VMessage* inMessage);
	// Aborts what is queued and refuses every later message: the serving task has ended.
	void Close();
	bool IsClosed() const;

	int32 CountMessages() const;
	int32 CountMessagesFor(IMessageable* inTarget) const;
	bool IsEmpty() const;
	int32 GetStamp() const;

private:
	void _CancelWhere(bool inAll, IMessageable* inTarget);

	std::deque<VMessage*> fMessages;
	mutable VCriticalSection* fLock;
	VSyncEvent* fEvent;
	int32 fStamp = 0;
	int32 fWaiters = 0;
	bool fWoken = false;
	bool fClosed = false;
};

class VFunctionMessage : public VMessage
{
public:
	explicit VFunctionMessage(std::function<void()>&& inFunction) : fFunction(std::move(inFunction)) {}
	void DoExecute() override;

	static bool PostToAndWait(VTask* inTask, std::function<void()>&& inFunction);
	static bool PostToMainTaskAndWait(std::function<void()>&& inFunction, bool inCallHere);
	static bool PostToMainTask(std::function<void()>&& inFunction, bool inCallHere);

private:
	std::function<void()> fFunction;
};

}  // namespace plim
