/*
 * Runs work on the task that serves a target, and lets the sender wait for the outcome. Sending or
 * posting installs a retained context in the message and puts the message in the serving task's
 * queue. That context pointer marks the message as pending: whoever exchanges it for null may
 * execute, abort or withdraw it, and all others find nothing to do. Execution and abort both end
 * by setting the answer event and waking the waiter's queue. A queue owns one reference to each
 * message it holds, and its lock guards the list together with the event that announces it.
 */
#include "VMessage.h"

#include <algorithm>
#include <atomic>

#include "VSystem.h"
#include "VTask.h"

namespace plim {

// ---------------------------------------------------------------------------------------------
// VMessagingContext

VMessagingContext::VMessagingContext(IMessageable* inTarget)
	: fTarget(inTarget), fMessagingTask(VTaskMgr::sInstance.GetCurrentTaskID()), fEnabled(true)
{
}

int32 VMessagingContext::GetMessagingTask() const
{
	// The id stays stored after the target is gone; testing the target first is what turns it into
	// 0, which _InstallContextAndRetainTask refuses.
	return GetTarget() != nullptr ? std::atomic_ref<int32>(const_cast<int32&>(fMessagingTask)).load() : 0;
}

IMessageable* VMessagingContext::GetTarget() const
{
	// The field is a plain pointer, so accesses from different tasks go through atomic_ref; the
	// const_cast is there because atomic_ref is built on a non-const object.
	return std::atomic_ref<IMessageable*>(const_cast<IMessageable*&>(fTarget)).load();
}

bool VMessagingContext::IsEnabled() const { return std::atomic_ref<bool>(const_cast<bool&>(fEnabled)).load(); }

void VMessagingContext::_SetTarget(IMessageable* inTarget) { std::atomic_ref<IMessageable*>(fTarget).store(inTarget); }
void VMessagingContext::_SetMessagingTask(int32 inTaskID) { std::atomic_ref<int32>(fMessagingTask).store(inTaskID); }
void VMessagingContext::_SetEnabled(bool inEnabled) { std::atomic_ref<bool>(fEnabled).store(inEnabled); }

// ---------------------------------------------------------------------------------------------
// IMessageable

IMessageable::IMessageable() : fContext(new VMessagingContext(this)) {}

IMessageable::~IMessageable()
{
	// Queued messages may still hold the context, so the target is cleared before the release:
	// they then find null instead of a destroyed object.
	fContext->_SetTarget(nullptr);
	fContext->Release();
}

void IMessageable::DoMessage(VMessage&) {}
void IMessageable::StartMessaging() { fContext->_SetEnabled(true); }
// Stops new sends and posts, and RePost; a message already queued still runs, as Execute does not
// look at the flag.
void IMessageable::StopMessaging() { fContext->_SetEnabled(false); }
int32 IMessageable::GetMessagingTask() const { return fContext->GetMessagingTask(); }
void IMessageable::SetMessagingTask(int32 inTaskID) { fContext->_SetMessagingTask(inTaskID); }
VMessagingContext* IMessageable::RetainMessagingContext() const { return RetainRefCountable(fContext); }

// ---------------------------------------------------------------------------------------------
// VMessage

VMessage::VMessage() = default;

VMessage::~VMessage()
{
	VMessagingContext* context = _TakeContext();
	ReleaseRefCountable(&context);
	ReleaseRefCountable(&fAnswerEvent);
	ReleaseRefCountable(&fWaiterQueue);
}

// Swaps the context for null in one atomic step, so of several tasks racing to execute, abort or
// withdraw the message, one gets the pointer and the others get null. The reference passes to the
// caller, who must release it.
VMessagingContext* VMessage::_TakeContext()
{
	return static_cast<VMessagingContext*>(VInterlocked::ExchangeVoidPtr(reinterpret_cast<void**>(&fContext), nullptr));
}

bool VMessage::IsPending() const
{
	return std::atomic_ref<VMessagingContext*>(const_cast<VMessagingContext*&>(fContext)).load() != nullptr;
}

// Also null while Execute runs, because the context has been taken out by then; fExecutingTarget
// stands in for it during the call.
IMessageable* VMessage::GetTarget() const
{
	VMessagingContext* context = std::atomic_ref<VMessagingContext*>(const_cast<VMessagingContext*&>(fContext)).load();
	return context != nullptr ? context->GetTarget() : nullptr;
}

void VMessage::DoExecute()
{
	// Null when the target was destroyed while the message was queued; the message still ends as
	// answered, without any call.
	if (fExecutingTarget != nullptr)
		fExecutingTarget->DoMessage(*this);
}

void VMessage::_SignalWaiters()
{
	VSyncEvent* answer = std::atomic_ref<VSyncEvent*>(fAnswerEvent).load();
	VMessageQueue* waiter = std::atomic_ref<VMessageQueue*>(fWaiterQueue).load();
	if (answer != nullptr)
		answer->Unlock();
	if (waiter != nullptr)
		waiter->SetEvent();
}

namespace {

// Settles a message taken from its context: runs inAction (the call, or the abort mark), then
// wakes whoever waits for the answer and drops the context. The event and queue are retained
// for the call: a waiter may release them once it is woken.
template <class Action>
void SettleMessage(VMessagingContext* ioContext, VSyncEvent*& ioAnswerEvent, VMessageQueue*& ioWaiterQueue,
				   Action inAction)
{
	VSyncEvent* answer = RetainRefCountable(std::atomic_ref<VSyncEvent*>(ioAnswerEvent).load());
	VMessageQueue* waiter = RetainRefCountable(std::atomic_ref<VMessageQueue*>(ioWaiterQueue).load());
	// The action comes before the wake-up, because the woken sender reads the answered and aborted
	// flags straight away.
	inAction();
	if (answer != nullptr)
		answer->Unlock();
	if (waiter != nullptr)
		waiter->SetEvent();
	ReleaseRefCountable(&answer);
	ReleaseRefCountable(&waiter);
	// Drops the reference handed over by _TakeContext, now that the action no longer needs the
	// context.
	ioContext->Release();
}

// The answer event of this thread's sends, kept from one send to the next: a send then costs no
// event to build (a block, a mutex and a condition) nor to destroy. A send takes it out for its
// duration, so a second send from the same thread meanwhile (another fibre) makes one of its own;
// whichever comes back first is kept. An event comes back only once its send is settled: the
// executor has set it (and touches nothing but its count afterwards) or the message
// was withdrawn before it ran, so nothing sets it late.
struct AnswerEventCache
{
	AnswerEventCache() = default;
	AnswerEventCache(const AnswerEventCache&) = delete;
	AnswerEventCache& operator=(const AnswerEventCache&) = delete;
	// Runs when the thread ends and releases the event still kept in the slot.
	~AnswerEventCache() { ReleaseRefCountable(&fEvent); }

	VSyncEvent* fEvent = nullptr;
};
thread_local AnswerEventCache tAnswerEvent;

// An event that is not set, for one send.
VSyncEvent* TakeAnswerEvent()
{
	VSyncEvent* event = tAnswerEvent.fEvent;
	if (event == nullptr)
		return new VSyncEvent;
	tAnswerEvent.fEvent = nullptr;
	// The executor of an earlier send may have left the event set, which would end the next wait
	// before its answer.
	event->Reset();
	return event;
}

void GiveBackAnswerEvent(VSyncEvent* inEvent)
{
	if (tAnswerEvent.fEvent == nullptr)
		tAnswerEvent.fEvent = inEvent;
	else
		inEvent->Release();
}

// Withdraws a message whose context inTaken was taken before it started (null when it has
// started or was settled): marks it aborted, so it never runs. Whether it was withdrawn.
bool WithdrawMessage(VMessagingContext* inTaken, bool& ioAborted)
{
	if (inTaken == nullptr)
		return false;
	// The message may still sit in the serving task's queue; Execute will find no context there
	// and return. No waiter is signalled, since the caller is the waiter.
	std::atomic_ref<bool>(ioAborted).store(true);
	inTaken->Release();
	return true;
}

}  // namespace

void VMessage::Execute()
{
	// Null when the message was executed, aborted or withdrawn earlier, so a stale queue entry
	// does nothing.
	VMessagingContext* context = _TakeContext();
	if (context == nullptr)
		return;
	SettleMessage(context, fAnswerEvent, fWaiterQueue, [&] {
		fExecutingTarget = context->GetTarget();
		DoExecute();
		fExecutingTarget = nullptr;
		// Set after the work is done, so a sender that sees the flag also sees what DoExecute
		// stored.
		std::atomic_ref<bool>(fAnswered).store(true);
	});
}

void VMessage::Abort()
{
	VMessagingContext* context = _TakeContext();
	if (context == nullptr)
		return;
	SettleMessage(context, fAnswerEvent, fWaiterQueue, [&] { std::atomic_ref<bool>(fAborted).store(true); });
}

void VMessage::RePost()
{
	// Held outside the message during the checks, so nobody can execute or abort it meanwhile. The
	// early returns release the context instead of putting it back, which ends the pending state.
	VMessagingContext* context = _TakeContext();
	if (context == nullptr)
		return;
	if (!context->IsEnabled() || context->GetTarget() == nullptr)
	{
		context->Release();
		return;
	}
	// The task is looked up afresh, so a SetMessagingTask made since the message was installed
	// takes effect here.
	VTask* task = VTaskMgr::sInstance.RetainTaskByID(context->GetMessagingTask());
	if (task == nullptr)
	{
		context->Release();
		return;
	}
	// Back in place before AddMessage: the other task may execute the message as soon as it is
	// queued, and Execute needs the context.
	VInterlocked::ExchangeVoidPtr(reinterpret_cast<void**>(&fContext), context);
	if (!task->AddMessage(this))
	{
		// Absorbed by a queued message of the same kind (an ended task's queue aborts it
		// itself): it is no longer pending.
		VMessagingContext* left = _TakeContext();
		ReleaseRefCountable(&left);
	}
	task->Release();
}

// Makes the message pending for the target without queueing it or checking that a task can serve
// it. A null target just drops the present context and gives false.
bool VMessage::ActivateContext(IMessageable* inTarget)
{
	VMessagingContext* context = inTarget != nullptr ? inTarget->RetainMessagingContext() : nullptr;
	VMessagingContext* previous =
		static_cast<VMessagingContext*>(VInterlocked::ExchangeVoidPtr(reinterpret_cast<void**>(&fContext), context));
	ReleaseRefCountable(&previous);
	return context != nullptr;
}

// Takes over the caller's reference to inContext: installs it in the message and returns the
// retained serving task, or releases it and returns null when the target cannot be served.
VTask* VMessage::_InstallContextAndRetainTask(VMessagingContext* inContext)
{
	// A message can be used again, and the flags of its last run would make the new one look
	// finished before it started.
	std::atomic_ref<bool>(fAnswered).store(false);
	std::atomic_ref<bool>(fAborted).store(false);
	VTask* task = nullptr;
	if (inContext->IsEnabled() && inContext->GetTarget() != nullptr && inContext->GetMessagingTask() != 0)
		task = VTaskMgr::sInstance.RetainTaskByID(inContext->GetMessagingTask());
	if (task == nullptr)
	{
		inContext->Release();
		return nullptr;
	}
	VMessagingContext* previous = static_cast<VMessagingContext*>(
		VInterlocked::ExchangeVoidPtr(reinterpret_cast<void**>(&fContext), inContext));
	ReleaseRefCountable(&previous);
	return task;
}

bool VMessage::SendTo(IMessageable* inTarget)
{
	// A message has room for one context and one answer event, so one that is still pending is
	// refused rather than sent twice.
	if (inTarget == nullptr || IsPending())
		return false;
	return _Send(inTarget->RetainMessagingContext(), 0, true);
}

bool VMessage::SendTo(IMessageable* inTarget, int32 inMs)
{
	if (inTarget == nullptr || IsPending())
		return false;
	return _Send(inTarget->RetainMessagingContext(), inMs, false);
}

bool VMessage::_Send(VMessagingContext* inContext, int32 inMs, bool inWaitForever)
{
	if (inContext == nullptr)
		return false;
	VTask* task = _InstallContextAndRetainTask(inContext);
	if (task == nullptr)
		return false;
	bool result;
	if (task == VTask::GetCurrent())
	{
		// This task serves the target itself: waiting for its own queue would block it for good,
		// so the message runs here, ahead of what is queued.
		Execute();
		result = true;
	}
	else
	{
		VSyncEvent* answer = TakeAnswerEvent();
		// Stored before AddMessage, since the other task may settle the message at once and must
		// find the event to set.
		std::atomic_ref<VSyncEvent*>(fAnswerEvent).store(answer);
		if (!task->AddMessage(this))
		{
			// Coalesced away, or refused by a task that has ended (then aborted).
			result = false;
		}
		else
		{
			const int32 previous = VTask::_SetWaitReason(kWaitReason_Answer);
			bool set = true;
			if (inWaitForever)
				answer->Lock();
			else
				set = answer->Lock(inMs);
			// After a timeout the sender tries to take the context back. If it succeeds, the
			// message never started and the send returns false. If not, the message is running or
			// just settled, so the sender waits for the event without limit. With inMs 50, a
			// message that starts at 40 and works for 200 makes the send return true at about 240.
			if (!set && !WithdrawMessage(_TakeContext(), fAborted))
				answer->Lock();	 // executing or just finished
			VTask* current = VTask::GetCurrent();
			if (current != nullptr)
				current->_RestoreWaitReason(previous);
			result = !std::atomic_ref<bool>(fAborted).load();
		}
		// The message holds no reference of its own to this event, so the pointer must go before
		// the event is kept for another send; the destructor would otherwise release it.
		std::atomic_ref<VSyncEvent*>(fAnswerEvent).store(nullptr);
		GiveBackAnswerEvent(answer);
	}
	// Still installed when the message was coalesced away; clearing it lets the message be sent
	// again.
	VMessagingContext* left = _TakeContext();
	ReleaseRefCountable(&left);
	task->Release();
	return result;
}

bool VMessage::PostTo(IMessageable* inTarget, bool inExecuteIfCurrent, int32 inDelayMs)
{
	if (inTarget == nullptr)
		return false;
	// Already on its way, so nothing more is queued; the earlier target and delay stand even if
	// the arguments differ.
	if (IsPending())
		return true;
	VMessagingContext* context = inTarget->RetainMessagingContext();
	if (context == nullptr)
		return false;
	if (inDelayMs != 0)
		return _RegisterDelayed(context, inDelayMs);
	return _Post(context, inExecuteIfCurrent);
}

bool VMessage::_RegisterDelayed(VMessagingContext* inContext, int32 inDelayMs)
{
	VTask* task = _InstallContextAndRetainTask(inContext);
	if (task == nullptr)
		return false;
	// The task was retained just to check that the target can be served. The context stays
	// installed, so the message counts as pending during the delay.
	task->Release();
	VTaskMgr::sInstance.RegisterDelayedMessage(this, inDelayMs);
	return true;
}

bool VMessage::_Post(VMessagingContext* inContext, bool inExecuteIfCurrent)
{
	VTask* task = _InstallContextAndRetainTask(inContext);
	if (task == nullptr)
		return false;
	bool result = true;
	if (inExecuteIfCurrent && task == VTask::GetCurrent())
		Execute();
	else if (!task->AddMessage(this))
	{
		// A message that was not queued must not stay pending, or a later PostTo would return true
		// without posting it.
		VMessagingContext* context = _TakeContext();
		ReleaseRefCountable(&context);
		result = false;
	}
	task->Release();
	return result;
}

bool VMessage::SendOrPostTo(VMessagingContext* inContext, int32 inDelayMs, bool inExecuteIfCurrent, bool inSend,
							int32 inMs)
{
	if (inContext == nullptr || IsPending())
		return false;
	// The functions below take over a reference to the context; this one is made for them, and the
	// caller keeps its own.
	inContext->Retain();
	// A delay wins over inSend: the message is registered and nobody waits for it.
	if (inDelayMs != 0)
		return _RegisterDelayed(inContext, inDelayMs);
	if (inSend)
		return _Send(inContext, inMs, false);
	return _Post(inContext, inExecuteIfCurrent);
}

bool VMessage::PostToAndWaitExecutingMessages(IMessageable* inTarget)
{
	return PostToAndWaitExecutingMessages(inTarget, -1);
}

// inMs < 0 waits without limit.
bool VMessage::PostToAndWaitExecutingMessages(IMessageable* inTarget, int32 inMs)
{
	VTask* current = VTask::GetCurrent();
	if (inTarget == nullptr || IsPending() || current == nullptr)
		return false;
	VMessageQueue* queue = current->RetainMessageQueue();
	// Set before the post, because the message may be settled before _Post returns. The field owns
	// the reference just retained, and the exchange at the end gives it back.
	std::atomic_ref<VMessageQueue*>(fWaiterQueue).store(queue);
	const uint32 start = VSystem::GetCurrentTime();
	const bool timed = inMs >= 0;
	VMessagingContext* context = inTarget->RetainMessagingContext();
	// When the current task serves the target, _Post has already run the message and the wait is
	// skipped.
	if (context != nullptr && _Post(context, true) && !Answered())
	{
		for (;;)
		{
			uint32 slice = 1000;
			if (timed)
			{
				// Unsigned subtraction stays right when the clock wraps: from 4294967290 to 10 it
				// gives 16.
				const uint32 elapsed = VSystem::GetCurrentTime() - start;
				if (elapsed >= uint32(inMs))
					break;
				// Waiting in slices lets the flags and the dying state be checked regularly. With
				// inMs 2500, slices that run their full length are 1000, 1000 and 500.
				slice = std::min<uint32>(slice, uint32(inMs) - elapsed);
			}
			const int32 previous = VTask::_SetWaitReason(kWaitReason_Answer);
			VTask::ExecuteMessagesWithTimeout(int32(slice), true);
			current->_RestoreWaitReason(previous);
			if (Answered() || Aborted())
				break;
			// A dying task gives up a timed wait only; an unlimited one goes on until the message
			// is settled.
			if (timed && current->IsDying())
				break;
		}
		// A message that has not started is withdrawn, so it cannot run after the caller was told
		// false. One that is running is waited for, even past inMs; an aborted one has no context
		// left and leaves the loop below at once.
		if (!Answered() && !WithdrawMessage(_TakeContext(), fAborted))
		{
			// Executing or just finished.
			while (!Answered() && !Aborted())
				VTask::Sleep(10);
		}
	}
	VMessageQueue* waiter = static_cast<VMessageQueue*>(
		VInterlocked::ExchangeVoidPtr(reinterpret_cast<void**>(&fWaiterQueue), nullptr));
	ReleaseRefCountable(&waiter);
	return Answered();
}

// ---------------------------------------------------------------------------------------------
// VMessageQueue

VMessageQueue::VMessageQueue() : fLock(new VCriticalSection), fEvent(new VSyncEvent) {}

VMessageQueue::~VMessageQueue()
{
	// Only gives up the queue's references; Close is what aborts queued messages and wakes their
	// senders.
	for (VMessage* message : fMessages)
		message->Release();
	delete fLock;
	fEvent->Release();
}

bool VMessageQueue::AddMessage(VMessage* inMessage)
{
	if (inMessage == nullptr)
		return false;
	const int32 signature = inMessage->GetCoalescingSignature();
	StLocker locker(fLock);
	if (fClosed)
	{
		// The serving task has ended: nobody would ever execute it.
		inMessage->Abort();
		return false;
	}
	if (signature != 0)
	{
		for (VMessage* queued : fMessages)
		{
			if (queued->GetCoalescingSignature() == signature)
			{
				// The first queued message with this signature decides alone. If it absorbs the
				// new one, that one is neither retained nor aborted, and the caller must clear its
				// pending state.
				if (!queued->DoCoalesce(*inMessage))
					return false;
				break;
			}
		}
	}
	// The event stays set while messages remain, so only the first one into an empty queue has to
	// set it.
	if (fMessages.empty())
		fEvent->Unlock();
	++fStamp;
	inMessage->Retain();
	fMessages.push_back(inMessage);
	return true;
}

VMessage* VMessageQueue::RetainMessage()
{
	StLocker locker(fLock);
	return _RetainMessage();
}

// Does no locking: the caller must hold fLock. The queue's reference passes to the caller, who
// releases the message after use.
VMessage* VMessageQueue::_RetainMessage()
{
	if (fMessages.empty())
		return nullptr;
	VMessage* message = fMessages.front();
	fMessages.pop_front();
	if (fMessages.empty())
		fEvent->Reset();
	return message;
}

VMessage* VMessageQueue::RetainMessageWithTimeout(int32 inMs, bool* outTimedOut)
{
	{
		StLocker locker(fLock);
		++fWaiters;
	}
	// Waits without holding fLock, because AddMessage and SetEvent need it to set the event.
	const bool set = fEvent->Lock(inMs);
	if (outTimedOut != nullptr)
		*outTimedOut = !set;
	StLocker locker(fLock);
	--fWaiters;
	// A wake-up goes before queued messages: the call returns null and reports no timeout, even if
	// the wait ran out just before SetEvent. Messages stay for the next call, and the event stays
	// set for them.
	if (fWoken)
	{
		fWoken = false;
		if (outTimedOut != nullptr)
			*outTimedOut = false;
		if (fMessages.empty())
			fEvent->Reset();
		return nullptr;
	}
	// Can still be null after a set event, when another caller took the last message before the
	// lock was regained.
	return set ? _RetainMessage() : nullptr;
}

void VMessageQueue::SetEvent()
{
	StLocker locker(fLock);
	++fStamp;
	// Lets RetainMessageWithTimeout tell this wake-up from the arrival of a message.
	fWoken = true;
	fEvent->Unlock();
}

// The caller must hold fLock. Messages that are kept stay in their order.
void VMessageQueue::_CancelWhere(bool inAll, IMessageable* inTarget)
{
	std::deque<VMessage*> kept;
	std::vector<VMessage*> cancelled;
	for (VMessage* message : fMessages)
	{
		// A message whose target was destroyed gives null here, so it no longer matches that
		// target and stays queued.
		if (inAll || message->GetTarget() == inTarget)
			cancelled.push_back(message);
		else
			kept.push_back(message);
	}
	fMessages.swap(kept);
	for (VMessage* message : cancelled)
	{
		message->Abort();
		message->Release();
	}
	// A wake-up not yet consumed keeps the event set although no message is left.
	if (fMessages.empty() && !fWoken)
		fEvent->Reset();
}

void VMessageQueue::CancelMessages()
{
	StLocker locker(fLock);
	_CancelWhere(true, nullptr);
}

void VMessageQueue::CancelMessages(IMessageable* inTarget)
{
	StLocker locker(fLock);
	_CancelWhere(false, inTarget);
}

void VMessageQueue::Close()
{
	StLocker locker(fLock);
	// Set under the same lock as the cancelling, so no message can slip in between; AddMessage
	// aborts later ones.
	fClosed = true;
	_CancelWhere(true, nullptr);
}

bool VMessageQueue::IsClosed() const
{
	StLocker locker(fLock);
	return fClosed;
}

bool VMessageQueue::RemoveMessage(VMessage* inMessage)
{
	StLocker locker(fLock);
	auto found = std::find(fMessages.begin(), fMessages.end(), inMessage);
	if (found == fMessages.end())
		return false;
	fMessages.erase(found);
	// Gives up the queue's reference without aborting: the context stays installed and no waiter
	// is woken. A caller that goes on using the message needs its own reference.
	inMessage->Release();
	if (fMessages.empty() && !fWoken)
		fEvent->Reset();
	return true;
}

int32 VMessageQueue::CountMessages() const
{
	StLocker locker(fLock);
	return int32(fMessages.size());
}

int32 VMessageQueue::CountMessagesFor(IMessageable* inTarget) const
{
	StLocker locker(fLock);
	int32 count = 0;
	for (VMessage* message : fMessages)
		if (message->GetTarget() == inTarget)
			++count;
	return count;
}

bool VMessageQueue::IsEmpty() const
{
	StLocker locker(fLock);
	return fMessages.empty();
}

// Rises by one for each message queued and each SetEvent, not for removals, so a changed value
// tells that something arrived.
int32 VMessageQueue::GetStamp() const
{
	StLocker locker(fLock);
	return fStamp;
}

// ---------------------------------------------------------------------------------------------
// VFunctionMessage

// An empty function wrapper throws std::bad_function_call, which does not cross the message loop.
void VFunctionMessage::DoExecute()
{
	try
	{
		fFunction();
	}
	catch (...)
	{
	}
}

bool VFunctionMessage::PostToAndWait(VTask* inTask, std::function<void()>&& inFunction)
{
	if (inTask == nullptr)
		return false;
	VFunctionMessage* message = new VFunctionMessage(std::move(inFunction));
	const bool result = message->PostToAndWaitExecutingMessages(inTask);
	message->Release();
	return result;
}

bool VFunctionMessage::PostToMainTaskAndWait(std::function<void()>&& inFunction, bool inCallHere)
{
	VTask* main = VTaskMgr::sInstance.GetMainTask();
	// The function runs directly when asked to, on the main task, or when there is no main task.
	// Its exceptions then reach the caller, while DoExecute swallows those of a posted one.
	if (!inCallHere && !VTask::IsCurrentMain() && main != nullptr)
		return PostToAndWait(main, std::move(inFunction));
	if (inFunction)
		inFunction();
	return true;
}

bool VFunctionMessage::PostToMainTask(std::function<void()>&& inFunction, bool inCallHere)
{
	if (inCallHere)
	{
		if (inFunction)
			inFunction();
		return true;
	}
	VTask* main = VTaskMgr::sInstance.GetMainTask();
	if (main == nullptr)
		return false;
	VFunctionMessage* message = new VFunctionMessage(std::move(inFunction));
	// Queued even when the caller is the main task, so true means accepted, not yet executed.
	const bool result = message->PostTo(main, false, 0);
	// Drops the creation reference; the queue holds its own until the message has been taken out.
	message->Release();
	return result;
}

}  // namespace plim
