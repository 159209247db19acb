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
	int32 GetCoalescingSignature() const override { return fSignature; }
	bool DoCoalesce(const VMessage&) override { return false; }
	void DoExecute() override
	{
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

class CountingTarget : public IMessageable
{
public:
	void DoMessage(VMessage&) override { ++fReceived; }
	std::atomic<int> fReceived{0};
};

// A task that serves its queue until killed; the gate (when given) holds it back first.
struct Server
{
	explicit Server(VSyncEvent* inGate = nullptr) : fGate(inGate)
	{
		fBody = [this](VTask* inTask) {
			if (fGate != nullptr)
				fGate->Lock();
			while (!inTask->IsDying())
				VTask::ExecuteMessagesWithTimeout(20, true);
		};
		fTask = NewLambdaTask(&fBody);
		fTask->Run();
	}
	~Server()
	{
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

TEST(MessageSend, TimedSendToATaskThatDoesNotServeIsWithdrawn)
{
	VSyncEvent* gate = new VSyncEvent;
	std::atomic<int> count{0};
	CountingMessage* message = new CountingMessage(&count);
	{
		Server server(gate);
		CountingTarget target;
		target.SetMessagingTask(server.fTask->GetID());
		const uint32 start = VSystem::GetCurrentTime();
		EXPECT_FALSE(message->SendTo(&target, 100));
		EXPECT_GE(VSystem::GetCurrentTime() - start, 99u);
		EXPECT_TRUE(message->Aborted());
		gate->Unlock();
		VSystem::Delay(100);  // the server now serves its queue
	}
	EXPECT_EQ(count.load(), 0) << "a withdrawn message never runs";
	message->Release();
	gate->Release();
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
		std::function<void(VTask*)> targetBody = [&](VTask*) { VSystem::Delay(round % 3); };
		VTask* targetTask = NewLambdaTask(&targetBody);
		CountingTarget target;
		target.SetMessagingTask(targetTask->GetID());
		std::atomic<int> count{0};
		std::function<void(VTask*)> senderBody = [&](VTask*) {
			for (int i = 0; i < 20; ++i)
			{
				CountingMessage* message = new CountingMessage(&count);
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
		for (int i = 0; i < 4; ++i)
		{
			messages.push_back(new CountingMessage(&count, 0, &order, tags[i]));
			EXPECT_TRUE(messages.back()->PostTo(targets[i]));
		}
		VTaskMgr::sInstance.CancelMessages(&a);
		EXPECT_TRUE(messages[0]->Aborted());
		EXPECT_TRUE(messages[2]->Aborted());
		EXPECT_EQ(VTaskMgr::sInstance.CountMessagesFor(&b), 2);
		EXPECT_EQ(VTaskMgr::sInstance.CountMessagesFor(&a), 0);
		gate->Unlock();
		ASSERT_TRUE(WaitUntil([&] { return count.load() == 2; }));
		for (CountingMessage* message : messages)
			message->Release();
	}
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
	EXPECT_TRUE(late->PostTo(&target, false, 1000));
	EXPECT_TRUE(soon->PostTo(&target, false, 100));
	EXPECT_EQ(VTaskMgr::sInstance.CountMessagesFor(&target), 2);
	uint32 soonAt = 0;
	while (count.load() < 2 && VSystem::GetCurrentTime() - start < 10000)
	{
		VTask::ExecuteMessagesWithTimeout(10, true);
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
	EXPECT_TRUE(task->WaitForDeath(10000));
	EXPECT_TRUE(done.load());
	EXPECT_EQ(where.load(), VTaskMgr::sInstance.GetMainTask()->GetID());
	task->Release();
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
	VTask::ExecuteMessagesWithTimeout(10, false);  // no idle pass asked for
	EXPECT_EQ(idler.fCalls, 1);
	idler.StopIdling();
	VSystem::Delay(40);
	VTask::ExecuteMessagesWithTimeout(10, true);
	EXPECT_EQ(idler.fCalls, 1);
	EXPECT_FALSE(idler.IsIdling());
}
