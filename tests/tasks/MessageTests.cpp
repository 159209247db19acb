// Messages between tasks: sends, posts, delays, coalescing, cancellation and the message loop.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "VMessage.h"

using namespace plim;
using namespace plim::test;

namespace {

// Records where and how often it ran.
class CountingMessage : public VMessage
{
public:
	explicit CountingMessage(std::atomic<int>* ioCount, int32 inSignature = 0, std::vector<int>* ioOrder = nullptr,
							 int inTag = 0)
		: fCount(ioCount), fSignature(inSignature), fOrder(ioOrder), fTag(inTag)
	{
	}
	// Messages with the same signature can collide for one target, as the coalescing test shows
	// with 7. The default 0 keeps them apart, so several can wait for one target.
	int32 GetCoalescingSignature() const override { return fSignature; }
	bool DoCoalesce(const VMessage&) override { return false; }
	void DoExecute() override
	{
		// The count rises before the tag is appended, so seeing the final count on another thread
		// does not prove that the order is complete. A test that reads the order after a server
		// filled it must first wait for the server's task to end.
		++*fCount;
		fTaskID = VTask::GetCurrentID();
		if (fOrder != nullptr)
			fOrder->push_back(fTag);
	}
	std::atomic<int>* fCount;
	int32 fSignature;
	std::vector<int>* fOrder;
	int fTag;
	std::atomic<int32> fTaskID{0};
};

// Counts only what arrives through DoMessage. A CountingMessage adds nothing here, because its
// DoExecute does not call the target; a plain VMessage does.
class CountingTarget : public IMessageable
{
public:
	void DoMessage(VMessage&) override { ++fReceived; }
	std::atomic<int> fReceived{0};
};

// A task that serves its queue until killed; the gate (when given) holds it back first.
struct Server
{
	// The task gets the address of fBody, and the lambda captures this, so a Server must not be
	// copied or moved and must outlive its task.
	explicit Server(VSyncEvent* inGate = nullptr) : fGate(inGate)
	{
		fBody = [this](VTask* inTask) {
			if (fGate != nullptr)
				fGate->Lock();
			// The wait is bounded at 20 so that the dying flag is looked at again even when no
			// message arrives. The true asks for idle passes, which bring delayed posts forward.
			while (!inTask->IsDying())
				VTask::ExecuteMessagesWithTimeout(20, true);
		};
		fTask = NewLambdaTask(&fBody);
		fTask->Run();
	}
	~Server()
	{
		// The gate opens before the kill, because a task still held there has not reached the loop
		// that checks for dying. The wait that follows keeps fBody and fGate in place until the
		// task has stopped using them.
		if (fGate != nullptr)
			fGate->Unlock();
		fTask->Kill();
		fTask->WaitForDeath(10000);
		fTask->Release();
	}
	VSyncEvent* fGate;
	std::function<void(VTask*)> fBody;
	VTask* fTask;
};

}  // namespace

TEST(MessageSend, ToATargetOfTheCallingTaskRunsAtOnce)
{
	std::atomic<int> count{0};
	CountingMessage* message = new CountingMessage(&count);
	CountingTarget target;
	// The target was created on this task and given no other, so the send executes the message
	// inline and the checks below need no waiting.
	EXPECT_TRUE(message->SendTo(&target));
	EXPECT_EQ(count.load(), 1);
	EXPECT_EQ(message->fTaskID.load(), VTask::GetCurrentID());
	EXPECT_TRUE(message->Answered());
	EXPECT_FALSE(message->IsPending());

	// The base message delivers itself to its target.
	VMessage* plain = new VMessage;
	EXPECT_TRUE(plain->SendTo(&target));
	EXPECT_EQ(target.fReceived.load(), 1);
	plain->Release();
	message->Release();
}

TEST(MessageSend, WaitsForTheServingTask)
{
	Server server;
	CountingTarget target;
	target.SetMessagingTask(server.fTask->GetID());
	std::atomic<int> count{0};
	CountingMessage* message = new CountingMessage(&count);
	EXPECT_TRUE(message->SendTo(&target));
	EXPECT_EQ(count.load(), 1);
	EXPECT_EQ(message->fTaskID.load(), server.fTask->GetID());
	EXPECT_TRUE(message->SendTo(&target, 10000)) << "a message can be sent again once answered";
	EXPECT_EQ(count.load(), 2);
	message->Release();
}

namespace {
// Sends a message with a 100 ms limit (inSend) to a task that does not serve its queue until
// the limit has passed: the send fails after the limit, the message is withdrawn (aborted), and
// it never runs once the task serves again. inSend checks what else its way of sending shows.
void ExpectTimedSendToAStalledTaskIsWithdrawn(const std::function<bool(CountingMessage*, CountingTarget*)>& inSend)
{
	VSyncEvent* gate = new VSyncEvent;
	std::atomic<int> count{0};
	CountingMessage* message = new CountingMessage(&count);
	{
		// The Server lives in an inner scope so that its task has ended before the count is read
		// and the gate released.
		Server server(gate);
		CountingTarget target;
		target.SetMessagingTask(server.fTask->GetID());
		const uint32 start = VSystem::GetCurrentTime();
		EXPECT_FALSE(inSend(message, &target));
		// The bound is 99 for a limit of 100, which leaves one unit for clock rounding. The
		// unsigned difference stays right if the clock wraps.
		EXPECT_GE(VSystem::GetCurrentTime() - start, 99u);
		EXPECT_TRUE(message->Aborted());
		gate->Unlock();
		// Without this pause a message still left in the queue might not have run yet, and the
		// zero count would prove little.
		VSystem::Delay(100);  // the server now serves its queue
	}
	EXPECT_EQ(count.load(), 0) << "a withdrawn message never runs";
	message->Release();
	gate->Release();
}
}  // namespace

TEST(MessageSend, TimedSendToATaskThatDoesNotServeIsWithdrawn)
{
	ExpectTimedSendToAStalledTaskIsWithdrawn(
		[](CountingMessage* inMessage, CountingTarget* inTarget) { return inMessage->SendTo(inTarget, 100); });
}

TEST(MessageSend, UntimedSendToATaskThatEndsReturnsAborted)
{
	// The target task never serves its queue and ends once the gate opens.
	VSyncEvent* gate = new VSyncEvent;
	std::function<void(VTask*)> targetBody = [&](VTask*) { gate->Lock(); };
	VTask* targetTask = NewLambdaTask(&targetBody);
	ASSERT_TRUE(targetTask->Run());
	CountingTarget target;
	target.SetMessagingTask(targetTask->GetID());

	std::atomic<int> count{0};
	std::atomic<bool> result{true};
	CountingMessage* message = new CountingMessage(&count);
	std::function<void(VTask*)> senderBody = [&](VTask*) { result = message->SendTo(&target); };
	VTask* sender = NewLambdaTask(&senderBody);
	ASSERT_TRUE(sender->Run());
	// The gate opens only once the message is in the target's queue, so the target ends with a
	// sender already waiting, not before the send.
	ASSERT_TRUE(WaitUntil([&] { return targetTask->CountMessagesFor(&target) == 1; }));
	gate->Unlock();
	EXPECT_TRUE(sender->WaitForDeath(10000)) << "the send must not hang";
	EXPECT_FALSE(result.load());
	EXPECT_EQ(count.load(), 0);
	EXPECT_TRUE(targetTask->WaitForDeath(10000));

	// Sends to the ended (but not yet destroyed) task fail at once.
	EXPECT_FALSE(message->SendTo(&target));
	sender->Release();
	targetTask->Release();
	message->Release();
	gate->Release();
}

TEST(MessageSend, UntimedSendsRacingTheTargetsEndAllReturn)
{
	for (int round = 0; round < 40; ++round)
	{
		// round % 3 gives a delay of 0, 1 or 2, so over the 40 rounds the target can end before,
		// among or after the 20 sends.
		std::function<void(VTask*)> targetBody = [&](VTask*) { VSystem::Delay(round % 3); };
		VTask* targetTask = NewLambdaTask(&targetBody);
		CountingTarget target;
		target.SetMessagingTask(targetTask->GetID());
		std::atomic<int> count{0};
		std::function<void(VTask*)> senderBody = [&](VTask*) {
			for (int i = 0; i < 20; ++i)
			{
				CountingMessage* message = new CountingMessage(&count);
				// The result is ignored because the way a send fails depends on timing; what
				// counts is that it returns. The target never serves its queue, so none of the
				// messages may run.
				message->SendTo(&target);
				message->Release();
			}
		};
		VTask* sender = NewLambdaTask(&senderBody);
		ASSERT_TRUE(targetTask->Run());
		ASSERT_TRUE(sender->Run());
		ASSERT_TRUE(sender->WaitForDeath(20000)) << "a send hung in round " << round;
		EXPECT_TRUE(targetTask->WaitForDeath(10000));
		EXPECT_EQ(count.load(), 0);
		sender->Release();
		targetTask->Release();
	}
}

TEST(MessageQueue, ClosedQueueAbortsWhatIsAdded)
{
	VMessageQueue* queue = new VMessageQueue;
	std::atomic<int> count{0};
	CountingMessage* queued = new CountingMessage(&count);
	CountingTarget target;
	// The message goes into a queue directly, not through PostTo or SendTo, so the test ties it to
	// its target by hand first.
	ASSERT_TRUE(queued->ActivateContext(&target));
	EXPECT_TRUE(queue->AddMessage(queued));
	queue->Close();
	EXPECT_TRUE(queued->Aborted());
	EXPECT_TRUE(queue->IsEmpty());

	CountingMessage* late = new CountingMessage(&count);
	ASSERT_TRUE(late->ActivateContext(&target));
	EXPECT_FALSE(queue->AddMessage(late));
	EXPECT_TRUE(late->Aborted());
	EXPECT_FALSE(late->IsPending());
	EXPECT_EQ(count.load(), 0);
	late->Release();
	queued->Release();
	queue->Release();
}

TEST(MessagePost, PendingMessageIsQueuedOnceAndStoppedTargetsRefuse)
{
	VSyncEvent* gate = new VSyncEvent;
	std::atomic<int> count{0};
	CountingMessage* message = new CountingMessage(&count);
	{
		Server server(gate);
		CountingTarget target;
		target.SetMessagingTask(server.fTask->GetID());
		EXPECT_TRUE(message->PostTo(&target));
		EXPECT_TRUE(message->PostTo(&target)) << "already pending: true, nothing queued";
		EXPECT_EQ(server.fTask->CountMessagesFor(&target), 1);

		CountingTarget stopped;
		stopped.SetMessagingTask(server.fTask->GetID());
		stopped.StopMessaging();
		CountingMessage* refused = new CountingMessage(&count);
		EXPECT_FALSE(refused->PostTo(&stopped));
		EXPECT_FALSE(refused->PostTo(nullptr));
		refused->Release();

		gate->Unlock();
		ASSERT_TRUE(WaitUntil([&] { return count.load() == 1; }));
	}
	message->Release();
	gate->Release();
}

TEST(MessagePost, CoalescedMessageIsRefused)
{
	VSyncEvent* gate = new VSyncEvent;
	std::atomic<int> count{0};
	{
		Server server(gate);
		CountingTarget target;
		target.SetMessagingTask(server.fTask->GetID());
		CountingMessage* first = new CountingMessage(&count, 7);
		CountingMessage* second = new CountingMessage(&count, 7);
		CountingMessage* unrelated = new CountingMessage(&count, 8);
		EXPECT_TRUE(first->PostTo(&target));
		// first is still queued with signature 7 for this target, so second is turned away and its
		// post returns false, unlike a repeated post of a message that is itself pending, which
		// returns true. Signature 8 does not match and is queued.
		EXPECT_FALSE(second->PostTo(&target));
		EXPECT_FALSE(second->IsPending());
		EXPECT_TRUE(unrelated->PostTo(&target));
		EXPECT_EQ(server.fTask->CountMessagesFor(&target), 2);
		gate->Unlock();
		ASSERT_TRUE(WaitUntil([&] { return count.load() == 2; }));
		first->Release();
		second->Release();
		unrelated->Release();
	}
	gate->Release();
}

TEST(MessagePost, CancellingOneTargetKeepsTheOthersInOrder)
{
	VSyncEvent* gate = new VSyncEvent;
	std::atomic<int> count{0};
	std::vector<int> order;
	{
		Server server(gate);
		CountingTarget a, b;
		a.SetMessagingTask(server.fTask->GetID());
		b.SetMessagingTask(server.fTask->GetID());
		std::vector<CountingMessage*> messages;
		const int tags[] = {1, 2, 3, 4};
		IMessageable* targets[] = {&a, &b, &a, &b};
		// Messages 1 and 3 go to a, 2 and 4 to b. They all carry signature 0 and still queue
		// separately.
		for (int i = 0; i < 4; ++i)
		{
			messages.push_back(new CountingMessage(&count, 0, &order, tags[i]));
			EXPECT_TRUE(messages.back()->PostTo(targets[i]));
		}
		// A sender waiting for a message to a is woken with false by the cancellation.
		CountingMessage* sent = new CountingMessage(&count, 0, &order, 5);
		std::atomic<int> sendResult{-1};
		std::function<void(VTask*)> senderBody = [&](VTask*) { sendResult = sent->SendTo(&a) ? 1 : 0; };
		VTask* sender = NewLambdaTask(&senderBody);
		ASSERT_TRUE(sender->Run());
		// Three for a means messages 1 and 3 plus the sender's 5. Cancelling before 5 is queued
		// would miss it and leave the untimed send waiting.
		ASSERT_TRUE(WaitUntil([&] { return server.fTask->CountMessagesFor(&a) == 3; }, 10000));

		VTaskMgr::sInstance.CancelMessages(&a);
		EXPECT_TRUE(messages[0]->Aborted());
		EXPECT_TRUE(messages[2]->Aborted());
		EXPECT_EQ(VTaskMgr::sInstance.CountMessagesFor(&b), 2);
		EXPECT_EQ(VTaskMgr::sInstance.CountMessagesFor(&a), 0);
		// The gate is still closed, so the server cannot have answered; only the cancellation can
		// have let the sender go.
		EXPECT_TRUE(sender->WaitForDeath(10000));
		EXPECT_EQ(sendResult.load(), 0);
		EXPECT_TRUE(sent->Aborted());
		gate->Unlock();
		ASSERT_TRUE(WaitUntil([&] { return count.load() == 2; }));
		for (CountingMessage* message : messages)
			message->Release();
		sent->Release();
		sender->Release();
	}
	// Read only after the Server has waited for its task, so both appends are finished. 1, 3 and 5
	// were cancelled, which leaves 2 then 4 in posting order.
	EXPECT_EQ(order, (std::vector<int>{2, 4}));
	gate->Release();
}

TEST(MessagePost, MessageForADestroyedTargetDoesNothing)
{
	VSyncEvent* gate = new VSyncEvent;
	VMessage* message = new VMessage;
	{
		Server server(gate);
		auto* target = new CountingTarget;
		target->SetMessagingTask(server.fTask->GetID());
		EXPECT_TRUE(message->PostTo(target));
		delete target;
		gate->Unlock();
		// The message ends up answered although its target is gone. A delayed post that is dropped
		// for the same reason ends unanswered instead.
		ASSERT_TRUE(WaitUntil([&] { return message->Answered(); }));
	}
	message->Release();
	gate->Release();
}

TEST(MessageDelay, DelayedPostsAreDeliveredByIdlePassesInDueOrder)
{
	std::atomic<int> count{0};
	std::vector<int> order;
	CountingTarget target;	// served by the main task
	CountingMessage* late = new CountingMessage(&count, 0, &order, 1000);
	CountingMessage* soon = new CountingMessage(&count, 0, &order, 100);
	const uint32 start = VSystem::GetCurrentTime();
	// The later one is posted first, so the order 100, 1000 can only come from the due times, not
	// from the order of posting.
	EXPECT_TRUE(late->PostTo(&target, false, 1000));
	EXPECT_TRUE(soon->PostTo(&target, false, 100));
	EXPECT_EQ(VTaskMgr::sInstance.CountMessagesFor(&target), 2);
	uint32 soonAt = 0;
	while (count.load() < 2 && VSystem::GetCurrentTime() - start < 10000)
	{
		VTask::ExecuteMessagesWithTimeout(10, true);
		// Notes the time of the first pass after which exactly one message has run; 0 means not
		// yet noted. If both ran in one pass, soonAt would stay 0 and fail the check for 90.
		if (count.load() == 1 && soonAt == 0)
			soonAt = VSystem::GetCurrentTime() - start;
	}
	ASSERT_EQ(count.load(), 2);
	EXPECT_EQ(order, (std::vector<int>{100, 1000}));
	EXPECT_GE(soonAt, 90u);
	EXPECT_GE(VSystem::GetCurrentTime() - start, 990u);
	late->Release();
	soon->Release();
}

TEST(MessageDelay, DelayedPostForADestroyedTargetIsDropped)
{
	std::atomic<int> count{0};
	CountingMessage* message = new CountingMessage(&count);
	auto* target = new CountingTarget;
	EXPECT_TRUE(message->PostTo(target, false, 50));
	delete target;
	EXPECT_TRUE(message->IsPending());
	// Idle passes take it out once due and drop it: not queued, not run, not aborted.
	ASSERT_TRUE(WaitUntil([&] {
		// The condition itself runs the idle passes, because the target was served by this task
		// and the test starts no other that could take the message out.
		VTask::ExecuteMessagesWithTimeout(10, true);
		return !message->IsPending();
	}, 10000));
	VTask::ExecuteMessages(false);
	EXPECT_EQ(count.load(), 0);
	EXPECT_FALSE(message->Answered());
	EXPECT_FALSE(message->Aborted());
	EXPECT_FALSE(VTask::GetCurrent()->IsAnyMessagePending());
	message->Release();
}

TEST(MessageLoop, WaitAndExecuteEndsAtItsTimeOrAtAWakeUp)
{
	bool timedOut = false;
	uint32 start = VSystem::GetCurrentTime();
	VTask::WaitAndExecuteMessages(150, &timedOut);
	EXPECT_TRUE(timedOut);
	EXPECT_GE(VSystem::GetCurrentTime() - start, 149u);
	EXPECT_TRUE(VTaskMgr::sInstance.GetMainTask()->IsResponding());

	VTask* main = VTaskMgr::sInstance.GetMainTask();
	std::thread waker([&] {
		VSystem::Delay(50);
		main->SetMessageQueueEvent();
	});
	start = VSystem::GetCurrentTime();
	VTask::WaitAndExecuteMessages(30000, &timedOut);
	// timedOut is still true from the first wait, so the call must write false itself. The limit
	// of 30000 against a bound of 20000 shows that the wake-up, not the time, ended the wait.
	EXPECT_FALSE(timedOut);
	EXPECT_LT(VSystem::GetCurrentTime() - start, 20000u);
	waker.join();

	std::thread wakerAgain([&] {
		VSystem::Delay(50);
		main->SetMessageQueueEvent();
	});
	VTask::WaitAndExecuteMessages();  // untimed: returns on the wake-up
	wakerAgain.join();
}

TEST(MessageLoop, FunctionsRunOnTheirTask)
{
	// Posted from the main task to itself: queued, run at the next pass.
	std::atomic<int> ran{0};
	EXPECT_TRUE(VFunctionMessage::PostToMainTask([&] { ++ran; }, false));
	EXPECT_EQ(ran.load(), 0);
	VTask::ExecuteMessages(false);
	EXPECT_EQ(ran.load(), 1);

	Server server;
	std::atomic<int32> where{0};
	EXPECT_TRUE(VFunctionMessage::PostToAndWait(server.fTask, [&] { where = VTask::GetCurrentID(); }));
	EXPECT_EQ(where.load(), server.fTask->GetID());

	// From another task to the main task, which keeps executing its messages meanwhile.
	std::atomic<bool> done{false};
	std::function<void(VTask*)> body = [&](VTask*) {
		done = VFunctionMessage::PostToMainTaskAndWait([&] { where = VTask::GetCurrentID(); }, false);
	};
	VTask* task = NewLambdaTask(&body);
	ASSERT_TRUE(task->Run());
	// This wait has to execute the main task's messages: the other task cannot end until its
	// function has run here, so a plain block would last until the limit.
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_TRUE(done.load());
	EXPECT_EQ(where.load(), VTaskMgr::sInstance.GetMainTask()->GetID());
	task->Release();
}

namespace {
// Runs a function on its serving task when executed.
class CallingTarget : public IMessageable
{
public:
	explicit CallingTarget(std::function<void()> inCall) : fCall(std::move(inCall)) {}
	void DoMessage(VMessage&) override { fCall(); }
	std::function<void()> fCall;
};
}  // namespace

TEST(MessagePostAndWait, WaiterKeepsServingItsOwnMessages)
{
	// The poster's target is served by the poster's task; the server answers by sending to it,
	// which only returns because the poster executes its messages while it waits.
	Server server;
	std::atomic<int> backCount{0};
	std::atomic<bool> backSent{false};
	std::atomic<bool> answered{false};
	std::atomic<int32> backRanOn{0};
	std::function<void(VTask*)> posterBody = [&](VTask*) {
		CountingTarget back;  // served by this task
		CallingTarget there([&] {
			CountingMessage* reply = new CountingMessage(&backCount);
			// The limit of 20000 is shorter than the 30000 wait for the poster's end, so a poster
			// that failed to serve would show as a false result, not as a deadlock.
			backSent = reply->SendTo(&back, 20000);
			backRanOn = reply->fTaskID.load();
			reply->Release();
		});
		there.SetMessagingTask(server.fTask->GetID());
		VMessage* message = new VMessage;
		answered = message->PostToAndWaitExecutingMessages(&there);
		message->Release();
	};
	VTask* poster = NewLambdaTask(&posterBody);
	ASSERT_TRUE(poster->Run());
	EXPECT_TRUE(poster->WaitForDeath(30000));
	EXPECT_TRUE(answered.load());
	EXPECT_TRUE(backSent.load());
	EXPECT_EQ(backCount.load(), 1);
	EXPECT_EQ(backRanOn.load(), poster->GetID());
	poster->Release();
}

TEST(MessagePostAndWait, TimedWaitOnATaskThatDoesNotServeWithdrawsTheMessage)
{
	ExpectTimedSendToAStalledTaskIsWithdrawn([](CountingMessage* inMessage, CountingTarget* inTarget) {
		const bool answered = inMessage->PostToAndWaitExecutingMessages(inTarget, 100);
		EXPECT_FALSE(inMessage->IsPending());
		return answered;
	});
}

namespace {
class CountingIdler : public IIdleable
{
public:
	void DoIdle() override { ++fCalls; }
	int fCalls = 0;
};
}  // namespace

TEST(MessageLoop, IdlersRunOncePerIdlePassWhileRegistered)
{
	CountingIdler idler;
	idler.StartIdling();
	idler.StartIdling();  // registered once only
	VSystem::Delay(40);	  // more than two ticks since any earlier pass
	VTask::ExecuteMessagesWithTimeout(10, true);
	EXPECT_EQ(idler.fCalls, 1);
	VSystem::Delay(40);
	// The delay before it makes an idle pass due, so the unchanged count comes from the false
	// argument and not from the tick spacing.
	VTask::ExecuteMessagesWithTimeout(10, false);  // no idle pass asked for
	EXPECT_EQ(idler.fCalls, 1);
	idler.StopIdling();
	VSystem::Delay(40);
	VTask::ExecuteMessagesWithTimeout(10, true);
	EXPECT_EQ(idler.fCalls, 1);
	EXPECT_FALSE(idler.IsIdling());
}

namespace {
// Registers its partner with the current task on its first call.
class RegisteringIdler : public IIdleable
{
public:
	void DoIdle() override
	{
		++fCalls;
		// The check keeps the list unchanged from the second pass on, which lets that pass run to
		// its end.
		if (fPartner != nullptr && !fPartner->IsIdling())
			fPartner->StartIdling();
	}
	IIdleable* fPartner = nullptr;
	int fCalls = 0;
};
}  // namespace

TEST(MessageLoop, RegisteringAnIdlerDuringAPassEndsThatPass)
{
	RegisteringIdler first;
	CountingIdler last;
	CountingIdler added;
	first.fPartner = &added;
	// first has to be registered ahead of last: its call changes the list before last is reached,
	// so the first pass counts 1, 0, 0 and the second, with no change, brings the totals to 2, 1,
	// 1.
	first.StartIdling();
	last.StartIdling();
	VSystem::Delay(40);
	VTask::ExecuteMessagesWithTimeout(10, true);
	EXPECT_EQ(first.fCalls, 1);
	EXPECT_EQ(last.fCalls, 0) << "the list changed: the rest of the pass is skipped";
	EXPECT_EQ(added.fCalls, 0);
	VSystem::Delay(40);
	VTask::ExecuteMessagesWithTimeout(10, true);
	EXPECT_EQ(first.fCalls, 2);
	EXPECT_EQ(last.fCalls, 1);
	EXPECT_EQ(added.fCalls, 1);
	first.StopIdling();
	last.StopIdling();
	added.StopIdling();
}

TEST(MessageLoop, IdleMessageRepeatsWhileItsIdlerIsEnabled)
{
	// The main task runs no idle pass of its own here, so its idler is only reached through the
	// idle messages; the server's idle passes re-post them from the delayed list when due.
	Server server;
	VTask* main = VTask::GetCurrent();
	CountingIdler idler;
	idler.StartIdling();
	XIdleMessage* message = new XIdleMessage(&idler);
	EXPECT_TRUE(message->PostTo(main, false, 0));
	message->Release();
	ASSERT_TRUE(WaitUntil([&] {
		// The false keeps this task's own idle passes off, so the calls counted here come from
		// idle messages. Reaching 3 from a single post shows that the message is posted again
		// after it runs.
		VTask::ExecuteMessagesWithTimeout(10, false);
		return idler.fCalls >= 3;
	}, 10000));

	// Disabled: the next idle message finds it so and the chain ends.
	idler.StopIdling();
	ASSERT_TRUE(WaitUntil([&] {
		VTask::ExecuteMessagesWithTimeout(10, false);
		// Delayed posts are counted too, so 0 means that no idle message is left for this task,
		// not just none due at the moment.
		return VTaskMgr::sInstance.CountMessagesFor(main) == 0;
	}, 10000));
	const int calls = idler.fCalls;
	for (int i = 0; i < 10; ++i)
		VTask::ExecuteMessagesWithTimeout(10, false);
	EXPECT_EQ(VTaskMgr::sInstance.CountMessagesFor(main), 0);
	EXPECT_EQ(idler.fCalls, calls);
}
