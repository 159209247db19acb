// What a caller learns when a child cannot start, and how a time limit bounds the reading of a
// child's output when a grandchild keeps the pipes open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "LauncherTestSupport.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VProcessLauncher.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

using FailureClock = std::chrono::steady_clock;

struct FailureScratch
{
	FailureScratch()
	{
		char pattern[] = "/tmp/plim-launcher-fail-XXXXXX";
		fPath = ::mkdtemp(pattern);
	}
	~FailureScratch() { fs::remove_all(fPath); }
	std::string Write(const std::string& inName, const std::string& inBody, mode_t inMode) const
	{
		const std::string path = fPath + "/" + inName;
		std::ofstream(path, std::ios::binary) << inBody;
		::chmod(path.c_str(), inMode);
		return path;
	}
	std::string fPath;
};

std::string StartErrorParam(const VErrorBase& inError, const char* inName)
{
	VString value;
	inError.GetBag()->GetValue(StPackedDictionaryKey(inName), value);
	return ToUTF8(value);
}

// The errors a call left: the system's reason first, then the launcher's naming the program.
void ExpectStartErrors(const VErrorContext& inContext, int inErrno, const std::string& inProgram,
					   const std::string& inCall)
{
	const auto& errors = inContext.GetErrors();
	ASSERT_EQ(errors.size(), 2u) << inCall << " " << inProgram;
	EXPECT_EQ(errors[0]->GetError(), MakeVError(kPosixErrorSignature, inErrno)) << inCall << " " << inProgram;
	EXPECT_EQ(errors[1]->GetError(), VE_PROCESS_CANNOT_START) << inCall << " " << inProgram;
	EXPECT_EQ(StartErrorParam(*errors[1], "path"), inProgram) << inCall;
	// A person reads what failed, on which program, and why.
	VString dump;
	errors[1]->DumpToString(dump);
	const std::string text = ToUTF8(dump);
	EXPECT_NE(text.find("Cannot start the program: \"" + inProgram + "\""), std::string::npos) << text;
	EXPECT_NE(text.find(std::strerror(inErrno)), std::string::npos) << text;
}

TEST(LauncherStartFailure, EachKindOfProgramThatCannotStartSaysWhyOnBothCalls)
{
	FailureScratch scratch;
	const std::string folder = scratch.fPath + "/a folder";
	fs::create_directory(folder);
	struct Case
	{
		std::string program;
		int error;
	};
	const Case cases[] = {
		{scratch.fPath + "/missing", ENOENT},
		{scratch.Write("plain", "#!/bin/sh\necho never\n", 0644), EACCES},
		{folder, EACCES},
		{scratch.Write("orphan", "#!/nonexistent/interpreter\n", 0755), ENOENT},
		{scratch.Write("garbage", std::string("\x01\x02\x03 not a program\n", 18), 0755), ENOEXEC},
		{"plim-no-such-program-anywhere", ENOENT},
	};
	for (const Case& c : cases)
	{
		{
			StErrorContextInstaller context(false);
			VProcessLauncher launcher;
			launcher.SetBinaryPath(VString(c.program.c_str()));
			EXPECT_EQ(launcher.Start(), -1) << c.program;
			ExpectStartErrors(*context.GetContext(), c.error, c.program, "Start");
			launcher.Shutdown();
		}
		{
			StErrorContextInstaller context(false);
			VProcessLauncher::Buffer output, error;
			// Quoted, so that the folder's space stays inside the one argument.
			const std::string line = "\"" + c.program + "\" an-argument";
			int status = -999;
			EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString(line.c_str()), 0, nullptr, &output, &error,
														   nullptr, nullptr, &status),
					  0xFFFFFFFFu)
				<< c.program;
			ExpectStartErrors(*context.GetContext(), c.error, c.program, "ExecuteCommandLine");
			// The child's own message, the program as it was given, reaches the caller's buffer.
			const std::string expected = "Error: [" + c.program + "] execve/execv failed (" +
										 std::strerror(c.error) + ")\n";
			EXPECT_NE(Text(error).find(expected), std::string::npos) << Text(error);
			EXPECT_EQ(status, -999) << c.program;
		}
	}
}

TEST(LauncherStartFailure, TheErrorsOfAStartThatSucceedsAreNone)
{
	StErrorContextInstaller context(false);
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("/bin/true"));
	ASSERT_EQ(launcher.Start(), 0);
	launcher.Shutdown();
	EXPECT_EQ(launcher.GetExitStatus(), 0);
	EXPECT_TRUE(context.GetContext()->GetErrors().empty());
}

// A grandchild in a session of its own keeps the output pipes open past the child's end; once
// the limit has ended the child, reading ends too, long before the grandchild.
TEST(LauncherTimeLimit, ReadingEndsWhenTheLimitEndsTheChildThoughAGrandchildHoldsThePipes)
{
	FailureScratch scratch;
	const std::string marker = scratch.fPath + "/grandchild-ended";
	const std::string pidFile = scratch.fPath + "/grandchild-pid";
	const std::string line = "sh -c 'setsid sh -c \"echo \\$\\$ > " + pidFile + "; sleep 6; touch " + marker +
							 "\" & echo x; sleep 5'";
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString(line.c_str()));
	launcher.SetWaitClosingChildProcess(500);
	StErrorContextInstaller context(false);
	const FailureClock::time_point start = FailureClock::now();
	ASSERT_EQ(launcher.Start(), 0);
	std::string out;
	bool outEnded = false, errEnded = false;
	char block[256];
	while (!outEnded || !errEnded)
	{
		const int32 ready = launcher.WaitForData();
		if (ready == 0 || ready == 4)
			break;
		if (!outEnded)
		{
			const long count = launcher.ReadFromChild(block, sizeof(block));
			if (count < 0)
				outEnded = true;
			else
				out.append(block, size_t(count));
		}
		if (!errEnded && launcher.ReadErrorFromChild(block, sizeof(block)) < 0)
			errEnded = true;
	}
	const bool grandchildEndedFirst = fs::exists(marker);
	const auto elapsed = FailureClock::now() - start;
	// The grandchild still holds the input, but the child it was for has gone.
	EXPECT_EQ(launcher.WriteToChild("y", 1, false), -1);
	launcher.Shutdown();

	// The grandchild is this test's to end.
	std::string pidText;
	std::ifstream(pidFile) >> pidText;
	if (!pidText.empty())
		::kill(-std::stoi(pidText), SIGKILL);

	EXPECT_FALSE(grandchildEndedFirst);
	EXPECT_TRUE(outEnded && errEnded);
	EXPECT_EQ(out, "x\n");
	EXPECT_LT(elapsed, std::chrono::seconds(4)) << "the reading waited for the grandchild";
	EXPECT_EQ(context.GetLastError(), MakeKernelError(8));
	EXPECT_EQ(launcher.GetExitStatus(), -127);
}

} // namespace
} // namespace plim::test
