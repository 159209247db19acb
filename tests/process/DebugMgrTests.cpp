/*
 * Drives the shared debug manager and checks where thrown errors, failed assertions and debug
 * messages end up: in the handler's answer, in the logger's records and in the assert file. The
 * fixture starts a process, puts a listener on its logger and points the assert file into the
 * temporary folder. A test throws or asserts, then reads the kept records back by level. The
 * manager outlives the single test, so a test that installs a handler or switches a mode puts it
 * back at its end. The last two tests do without a started process.
 */
#include "ProcessTestSupport.h"

#include <algorithm>
#include <thread>

#include "VDebugMgr.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VTask.h"
#include "XMacSystem.h"

namespace plim::test
{

namespace
{

// Answers every question with a fixed action and counts the questions.
class AnsweringHandler : public VObject, public IDebugMessageHandler
{
public:
	explicit AnsweringHandler(EDebugAction inAnswer) : fAnswer(inAnswer) {}
	EDebugAction AssertFailed(VDebugContext&, const char* inTest, const char*, int) override
	{
		fAsserts.push_back(inTest);
		return fAnswer;
	}
	EDebugAction ErrorThrown(VDebugContext&, VErrorBase* inError) override
	{
		fErrors.push_back(inError->GetError());
		return fAnswer;
	}
	// Read at each call, so a test can change the answer between two throws without installing
	// another handler.
	EDebugAction fAnswer;
	std::vector<std::string> fAsserts;
	std::vector<VError> fErrors;
};

// A started process with a logger, a listener on it and the assert file in the fixture.
class DebugMgrFixture : public BundleFixture
{
protected:
	void SetUp() override
	{
		// Comes first because it fills fRoot and fExecutable, which the lines below use.
		BundleFixture::SetUp();
		fProcess = new TestProcess(fExecutable, "X", "1");
		ASSERT_TRUE(fProcess->Init(0x10));
		fListener = new KeepingListener;
		fProcess->GetLogger()->AddLogListener(fListener);
		fAssertFile = fRoot + "/X_asserts.txt";
		VDebugMgr::Get()->SetAssertFilePath(fAssertFile);
	}
	void TearDown() override
	{
		// The listener leaves the logger while the process that owns the logger still exists; the
		// folder goes last, after the process is gone.
		fProcess->GetLogger()->RemoveLogListener(fListener);
		fListener->Release();
		delete fProcess;
		BundleFixture::TearDown();
	}

	// Gives the messages kept at exactly this level, in order of arrival. Nothing is cleared, so a
	// later call in the same test returns the earlier messages again.
	std::vector<std::string> LoggedMessages(unsigned int inLevel)
	{
		// Flushing comes before the lock: Put takes the same non-recursive mutex, so a flush that
		// waits for Put while the lock is held would hang.
		fProcess->GetLogger()->Flush();
		std::lock_guard<std::mutex> lock(fListener->fMutex);
		std::vector<std::string> messages;
		for (size_t i = 0; i < fListener->fLevels.size(); ++i)
			if (fListener->fLevels[i] == inLevel)
				messages.push_back(fListener->fMessages[i]);
		return messages;
	}

	static void Throw(VError inError, const char* inDescription)
	{
		VString text(inDescription);
		VErrorBase* error = new VErrorBase(inError);
		// The description goes into the bag before the push, because the handler and the logger
		// see the error during or after it; this text is what the tests expect in the log.
		error->GetBag()->SetValue(StPackedDictionaryKey("error_description"), text);
		_PushRetainedError(error, 0);
	}

	TestProcess* fProcess = nullptr;
	KeepingListener* fListener = nullptr;
	std::string fAssertFile;
};

constexpr uint32 kTestComponent = FourCC("dbgt");

// Four errors are thrown and two are logged. The fourth shows that neither the silent scope nor
// low-level mode lingers once it has ended.
TEST_F(DebugMgrFixture, ThrownErrorsReachTheLoggerUnlessSilencedOrLowLevel)
{
	Throw(MakeVError(kTestComponent, 1), "logged one");
	{
		StErrorContextInstaller silent(false, true);
		Throw(MakeVError(kTestComponent, 2), "silenced one");
	}
	VDebugMgr::Get()->StartLowLevelMode();
	Throw(MakeVError(kTestComponent, 3), "low-level one");
	VDebugMgr::Get()->StopLowLevelMode();
	Throw(MakeVError(kTestComponent, 4), "logged again");
	EXPECT_EQ(LoggedMessages(6), (std::vector<std::string>{"logged one", "logged again"}));
}

// The ignore answer sticks to the error code. The first error 10 is still logged, the second
// reaches neither handler nor log, and error 11 goes to both.
TEST_F(DebugMgrFixture, IgnoreAnswerDropsThatCodeOnly)
{
	VRefPtr<AnsweringHandler> handler(new AnsweringHandler(DebugAction_Ignore), true);
	VDebugMgr::Get()->SetDebugMessageHandler(handler.Get());
	Throw(MakeVError(kTestComponent, 10), "first of 10");
	Throw(MakeVError(kTestComponent, 10), "second of 10");
	handler->fAnswer = DebugAction_Continue;
	Throw(MakeVError(kTestComponent, 11), "one of 11");
	EXPECT_EQ(handler->fErrors, (std::vector<VError>{MakeVError(kTestComponent, 10), MakeVError(kTestComponent, 11)}));
	EXPECT_EQ(LoggedMessages(6), (std::vector<std::string>{"first of 10", "one of 11"}));
	// Taken off while the local handler still lives, since later tests use the same manager.
	VDebugMgr::Get()->SetDebugMessageHandler(nullptr);
}

TEST_F(DebugMgrFixture, AssertionsAndDebugMessagesAreLogged)
{
	VRefPtr<AnsweringHandler> handler(new AnsweringHandler(DebugAction_Continue), true);
	VDebugMgr::Get()->SetDebugMessageHandler(handler.Get());
	// Evaluates to the number of the next line, so the location passed is that of the call itself.
	const int line = __LINE__ + 1;
	EXPECT_FALSE(VDebugMgr::Get()->AssertFailed("x == 1", __FILE__, line));
	VDebugMgr::Get()->DebugMsg(VString("a debug line\n"));
	EXPECT_EQ(handler->fAsserts, std::vector<std::string>{"x == 1"});
	EXPECT_EQ(LoggedMessages(2), std::vector<std::string>{"x == 1"});
	// The newline that ended the message is gone from the record. Assertions are read at level 2,
	// debug messages at 3 and thrown errors at 6.
	EXPECT_EQ(LoggedMessages(3), std::vector<std::string>{"a debug line"});

	// Ignoring a location silences it for good.
	handler->fAnswer = DebugAction_Ignore;
	VDebugMgr::Get()->AssertFailed("y", "ignored.cpp", 7);
	VDebugMgr::Get()->AssertFailed("y", "ignored.cpp", 7);
	// The two entries are "x == 1" and a single "y": the second call with the same location no
	// longer asks the handler.
	EXPECT_EQ(handler->fAsserts.size(), 2u);
	VDebugMgr::Get()->SetDebugMessageHandler(nullptr);

	// Messages disabled: only the break flag comes back.
	VDebugMgr::Get()->SetMessagesEnabled(false);
	const bool previous = VDebugMgr::Get()->SetBreakOnAssert(true);
	EXPECT_TRUE(VDebugMgr::Get()->AssertFailed("z", "f.cpp", 1));
	VDebugMgr::Get()->SetBreakOnAssert(previous);
	VDebugMgr::Get()->SetMessagesEnabled(true);
	// "y" is there once, as the call that was answered with ignore is itself logged; "z" is absent
	// because messages were disabled.
	EXPECT_EQ(LoggedMessages(2), (std::vector<std::string>{"x == 1", "y"}));
}

TEST_F(DebugMgrFixture, UnregisterIdlerFromAnotherThreadIsCaughtByAnAssertion)
{
	VRefPtr<AnsweringHandler> handler(new AnsweringHandler(DebugAction_Continue), true);
	VDebugMgr::Get()->SetDebugMessageHandler(handler.Get());
	VTask* main = VTask::GetCurrent();
	// The lambda captures nothing, so the main task reaches it through a static. It is assigned
	// separately because a static's initialiser would run only once, even if the test is repeated.
	static VTask* sMain;
	sMain = main;
	VTask* caller = new VTask(nullptr, 0, eTaskStylePreemptive, [](VTask*) -> int {
		sMain->UnregisterIdler(nullptr);
		return 0;
	});
	ASSERT_TRUE(caller->Run());
	// The handler's list is filled on the other thread, so it is read only after that task has
	// ended.
	ASSERT_TRUE(caller->WaitForDeath(5000));
	caller->Release();
	EXPECT_EQ(handler->fAsserts, std::vector<std::string>{"GetCurrent() == this"});
	VDebugMgr::Get()->SetDebugMessageHandler(nullptr);
}

TEST_F(DebugMgrFixture, AssertFileStartsWithItsHeaderAndRotatesPastTenMiB)
{
	VDebugMgr::Get()->SetWriteToAssertFile(true);
	Throw(MakeVError(kTestComponent, 20), "into the file");
	VDebugMgr::Get()->AssertFailed("a > b", "file.cpp", 12);
	std::string text = ReadFile(fAssertFile);
	EXPECT_EQ(text.rfind("7J log file opened on ", 0), 0u) << text.substr(0, 80);
	EXPECT_NE(text.find("Error: "), std::string::npos);
	EXPECT_NE(text.find("into the file"), std::string::npos);
	EXPECT_NE(text.find("Assert Failed: a > b, file.cpp, 12\n"), std::string::npos);

	// Grown past 10 MiB: moved aside with suffix 0, and a new file counts 2.
	ASSERT_EQ(::truncate(fAssertFile.c_str(), VDebugMgr::kAssertFileMaxSize + 1), 0);
	// The truncate call lengthened the file to one byte over the limit without writing 10 MiB. The
	// size is noticed at this write, which moves the old file away and then lands in the new one.
	VDebugMgr::Get()->WriteToAssertFile(VString("after rotation\n"), false, false);
	text = ReadFile(fAssertFile);
	EXPECT_EQ(text.rfind("2 nth log opened on ", 0), 0u) << text.substr(0, 80);
	EXPECT_NE(text.find("after rotation\n"), std::string::npos);
	struct stat st;
	ASSERT_EQ(::stat((fAssertFile + "0").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, VDebugMgr::kAssertFileMaxSize + 1);

	ASSERT_EQ(::truncate(fAssertFile.c_str(), VDebugMgr::kAssertFileMaxSize + 1), 0);
	VDebugMgr::Get()->WriteToAssertFile(VString("third\n"), false, false);
	// The second rotation gives suffix 1 and count 3, so the suffix runs two behind the count.
	EXPECT_EQ(ReadFile(fAssertFile).rfind("3 nth log opened on ", 0), 0u);
	EXPECT_EQ(::stat((fAssertFile + "1").c_str(), &st), 0);
	VDebugMgr::Get()->SetWriteToAssertFile(false);
}

TEST(DebugMgrAnswers, NotificationAnswersTranslate)
{
	EXPECT_EQ(VNotificationDebugMessageHandler::_TranslateNotificationResponse(kAlertAnswerAbort), DebugAction_Break);
	EXPECT_EQ(VNotificationDebugMessageHandler::_TranslateNotificationResponse(kAlertAnswerRetry),
	          DebugAction_Continue);
	EXPECT_EQ(VNotificationDebugMessageHandler::_TranslateNotificationResponse(kAlertAnswerIgnore), DebugAction_Ignore);
	EXPECT_EQ(VNotificationDebugMessageHandler::_TranslateNotificationResponse(kAlertNoAnswer), DebugAction_Ignore);

	// Without a display the alert answers at once with its default button: continue.
	StEnv display("DISPLAY", nullptr);
	StEnv wayland("WAYLAND_DISPLAY", nullptr);
	VRefPtr<VNotificationDebugMessageHandler> handler(new VNotificationDebugMessageHandler, true);
	VDebugContext context;
	::testing::internal::CaptureStderr();
	EXPECT_EQ(handler->AssertFailed(context, "t", "f.cpp", 3), DebugAction_Continue);
	const std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Assert Failed"), std::string::npos) << err;
	context.StartNoAlert();
	EXPECT_EQ(handler->AssertFailed(context, "t", "f.cpp", 3), DebugAction_Continue);
}

TEST(DebugMgrAnswers, AbortEndsTheProcessWithANonZeroCode)
{
	// In this style the child runs the test binary anew instead of going on from a bare fork,
	// which matters when other threads may exist.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(VDebugMgr::Get()->Abort(), ::testing::ExitedWithCode(VDebugMgr::kAbortExitCode), "");
}

} // namespace

} // namespace plim::test
