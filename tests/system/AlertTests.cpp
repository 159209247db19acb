/*
 * Checks what DisplayNotification answers and writes in two settings. With no display variables
 * set, its text must come out on standard error and the default button's answer must come back at
 * once. With a shell script called zenity first on PATH, each test writes the reply with Answer,
 * makes the call, and compares the answer or the arguments the script recorded. The kFlagCases
 * table drives both the headless answers and the check of the button order. StEnvironment holds
 * every change to the environment, so that one test's settings don't reach the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "VString.h"
#include "VSystem.h"
#include "XMacSystem.h"

using namespace plim;

namespace {

// Sets or removes environment variables for one test and puts the old values back.
class StEnvironment
{
public:
	~StEnvironment()
	{
		// Undone newest first, so that a name set twice ends with its first saved value: A then B
		// saved, B put back, then A.
		for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it)
		{
			if (it->fHad)
				::setenv(it->fName.c_str(), it->fValue.c_str(), 1);
			else
				::unsetenv(it->fName.c_str());
		}
	}
	void Set(const char* inName, const char* inValue)
	{
		const char* old = std::getenv(inName);
		// The old value is copied before the change below, because setenv may invalidate the
		// pointer getenv gave. fHad keeps a variable that was unset apart from one that was empty.
		fSaved.push_back({inName, old != nullptr, old != nullptr ? old : ""});
		if (inValue != nullptr)
			::setenv(inName, inValue, 1);
		else
			::unsetenv(inName);
	}

private:
	struct Saved
	{
		std::string fName;
		bool fHad;
		std::string fValue;
	};
	std::vector<Saved> fSaved;
};

struct FlagCase
{
	uint32 flags;
	uint32 defaultAnswer;
	uint32 alternateAnswer;  // 0: the set has a single button
	uint32 otherAnswer;      // 0: no third button
};

// In set 4 the bits 0x10 and 0x20 choose the first button: 0x10 gives Yes, 0x20 gives No, and both
// or neither give Cancel. The same 0x10 turns set 1 from Cancel first to OK first.
const FlagCase kFlagCases[] = {
	{1 | 0x10, kAlertAnswerOK, kAlertAnswerCancel, 0},
	{1, kAlertAnswerCancel, kAlertAnswerOK, 0},
	{2 | 0x10, kAlertAnswerYes, kAlertAnswerNo, 0},
	{2, kAlertAnswerNo, kAlertAnswerYes, 0},
	{4 | 0x10, kAlertAnswerYes, kAlertAnswerNo, kAlertAnswerCancel},
	{0x24, kAlertAnswerNo, kAlertAnswerYes, kAlertAnswerCancel},
	{4 | 0x30, kAlertAnswerCancel, kAlertAnswerNo, kAlertAnswerYes},
	{4, kAlertAnswerCancel, kAlertAnswerNo, kAlertAnswerYes},
	{5 | 0x200, kAlertAnswerRetry, kAlertAnswerIgnore, kAlertAnswerAbort},
	{0, kAlertAnswerOK, 0, 0},
	{3 | 0x10, kAlertAnswerOK, 0, 0},
};

std::string ReadFile(const std::string& inPath)
{
	std::ifstream file(inPath);
	std::stringstream text;
	// A file that cannot be opened leaves the text empty, so a search in it finds nothing and the
	// check fails.
	text << file.rdbuf();
	return text.str();
}

TEST(Alert, HeadlessRunAnswersTheDefaultButtonAtOnce)
{
	StEnvironment environment;
	environment.Set("DISPLAY", nullptr);
	environment.Set("WAYLAND_DISPLAY", nullptr);
	for (const FlagCase& c : kFlagCases)
	{
		uint32 answer = 99;
		const uint32 start = VSystem::GetCurrentTime();
		::testing::internal::CaptureStderr();
		EXPECT_TRUE(VSystem::DisplayNotification(VString("Update failed"), VString("See the log."), c.flags, &answer));
		const std::string written = ::testing::internal::GetCapturedStderr();
		EXPECT_LT(VSystem::GetCurrentTime() - start, 1000u);
		EXPECT_EQ(answer, c.defaultAnswer) << "flags " << c.flags;
		EXPECT_NE(written.find("Update failed"), std::string::npos);
		EXPECT_NE(written.find("See the log."), std::string::npos);
	}
}

TEST(Alert, WithoutTitleTheMessageIsTheHeaderAndNoAnswerReturnsAtOnce)
{
	StEnvironment environment;
	environment.Set("DISPLAY", nullptr);
	environment.Set("WAYLAND_DISPLAY", nullptr);
	::testing::internal::CaptureStderr();
	EXPECT_TRUE(VSystem::DisplayNotification(VString(), VString("Only a message"), 1, nullptr));
	// Compared whole: an empty title must leave no blank line before the message.
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Only a message\n");
	VSystem::CancelAllPendingUserNotifications();
}

TEST(Alert, ButtonSetsGiveTheirTitlesInOrder)
{
	const auto buttons = XMacSystem::GetAlertButtons(0x24);
	// Must stop the test here, since the indexes below would run past the end of a shorter list.
	ASSERT_EQ(buttons.size(), 3u);
	EXPECT_STREQ(buttons[0].fTitle, "No");
	EXPECT_STREQ(buttons[1].fTitle, "Yes");
	EXPECT_STREQ(buttons[2].fTitle, "Cancel");
	for (const FlagCase& c : kFlagCases)
	{
		const auto set = XMacSystem::GetAlertButtons(c.flags);
		// Each non-zero answer counts one button: flags 1 give 1 + 1 + 0 = 2, flags 0 give 1.
		ASSERT_EQ(set.size(), size_t(1 + (c.alternateAnswer != 0) + (c.otherAnswer != 0))) << c.flags;
		EXPECT_EQ(set[0].fAnswer, c.defaultAnswer);
		if (c.alternateAnswer != 0)
		{
			EXPECT_EQ(set[1].fAnswer, c.alternateAnswer);
		}
		if (c.otherAnswer != 0)
		{
			EXPECT_EQ(set[2].fAnswer, c.otherAnswer);
		}
	}
}

// A stand-in zenity on PATH records its arguments and answers as told by a file.
class FakeDialog : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/plim-alert-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fFolder = pattern;
		const std::string script = fFolder + "/zenity";
		std::ofstream out(script);
		// The script writes its arguments one to a line, then splits the answer line at the first
		// blank: "1 Yes" makes it print Yes and exit with 1, while "0" prints nothing and exits
		// with 0.
		out << "#!/bin/sh\n"
		    << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << fFolder << "/args'\n"
		    << "read code printed < '" << fFolder << "/answer'\n"
		    << "[ -n \"$printed\" ] && printf '%s\\n' \"$printed\"\n"
		    << "exit $code\n";
		out.close();
		::chmod(script.c_str(), 0755);
		fEnvironment.Set("DISPLAY", ":99");
		fEnvironment.Set("PLIM_NO_DIALOGS", nullptr);
		// The folder comes first, so that a zenity installed on the machine is not the one found.
		fEnvironment.Set("PATH", (fFolder + ":/usr/bin:/bin").c_str());
	}
	// rmdir removes only an empty folder, so the files go first; one that a test never made is
	// simply not there to remove. The environment comes back later, when fEnvironment is
	// destroyed.
	void TearDown() override
	{
		std::remove((fFolder + "/zenity").c_str());
		std::remove((fFolder + "/args").c_str());
		std::remove((fFolder + "/answer").c_str());
		::rmdir(fFolder.c_str());
	}
	// Replaces the previous line; call it before each notification, as the script reads the file
	// while it runs.
	void Answer(const std::string& inLine)
	{
		std::ofstream out(fFolder + "/answer");
		out << inLine << "\n";
	}

	StEnvironment fEnvironment;
	std::string fFolder;
};

TEST_F(FakeDialog, AnswersMapToTheButtonPressed)
{
	struct Case
	{
		uint32 flags;
		const char* answerLine;  // exit code, then the text zenity prints
		uint32 expected;
	};
	// Exit code 0 is the first button, 1 alone the second, and 1 with a text the button of that
	// title. So in set 4, which starts with Cancel, "0" is Cancel, "1" is No and "1 Yes" is Yes.
	// With a single button, 1 is a dismissal, as is the code 5.
	const Case cases[] = {
		{1 | 0x10, "0", kAlertAnswerOK},
		{1 | 0x10, "1", kAlertAnswerCancel},
		{4, "0", kAlertAnswerCancel},
		{4, "1", kAlertAnswerNo},
		{4, "1 Yes", kAlertAnswerYes},
		{5, "1 Abort", kAlertAnswerAbort},
		{0, "1", kAlertAnswerDismissed},
		{2, "5", kAlertAnswerDismissed},
	};
	for (const Case& c : cases)
	{
		Answer(c.answerLine);
		uint32 answer = 0;
		EXPECT_TRUE(VSystem::DisplayNotification(VString("Title <b>"), VString("Body & text"), c.flags, &answer));
		EXPECT_EQ(answer, c.expected) << c.flags << " " << c.answerLine;
	}
}

TEST_F(FakeDialog, TextsGoAsArgumentsWithMarkupOff)
{
	Answer("0");
	uint32 answer = 0;
	// The body holds a shell substitution that must arrive letter for letter, which shows that no
	// shell expands the text on its way to the dialog.
	ASSERT_TRUE(VSystem::DisplayNotification(VString("Title <b>"), VString("Body; $(touch x) & text"), 4 | 0x10 | 0x200, &answer));
	const std::string args = ReadFile(fFolder + "/args");
	EXPECT_NE(args.find("--no-markup\n"), std::string::npos);
	EXPECT_NE(args.find("--title=Title <b>\n"), std::string::npos);
	EXPECT_NE(args.find("--text=Title <b>\n\nBody; $(touch x) & text\n"), std::string::npos);
	EXPECT_NE(args.find("--ok-label=Yes\n"), std::string::npos);
	EXPECT_NE(args.find("--cancel-label=No\n"), std::string::npos);
	EXPECT_NE(args.find("--extra-button=Cancel\n"), std::string::npos);
	EXPECT_EQ(answer, kAlertAnswerYes);
}

}  // namespace
