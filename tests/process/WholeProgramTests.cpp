/*
 * Runs a real program on the process object in a child process and judges it from outside, by exit
 * code, standard output, standard error and assert file. The fixture copies the program into the
 * temporary bundle, and Start launches it with a mode word and a filtered environment, waits for
 * it and returns what it wrote. The exit codes expected are 0 for a good run, 1 for an error in
 * the run, 2 for a failed Init and 70 for an abort.
 */
#include "ProcessTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

// POSIX leaves this declaration to the program; Start reads the parent's environment through it.
extern char** environ;

namespace plim::test
{

namespace
{

struct ChildResult
{
	int fExitCode = -1;
	std::string fOut, fErr;
};

// A program on the process object laid out as X.app/Contents/MacOS/xchild.
class WholeProgram : public BundleFixture
{
protected:
	void SetUp() override
	{
		BundleFixture::SetUp();
		fChild = fMacOS + "/xchild";
		// The program is copied because the folders it reports follow from where its executable
		// lies.
		std::filesystem::copy_file(PLIM_PROCESS_CHILD, fChild);
		::chmod(fChild.c_str(), 0755);
		WriteInfoPlist("XChild", "1.2.3 build 17.456789");
	}

	// Blocks until the child has ended. The exit code stays -1 if the child could not be started
	// or was ended by a signal. Output goes to files, so a child that writes a lot cannot stall on
	// a full pipe.
	ChildResult Start(const char* inMode, const std::vector<std::string>& inExtraEnv = {})
	{
		const std::string out = fRoot + "/out.txt", err = fRoot + "/err.txt";
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		std::vector<std::string> env;
		for (char** item = environ; *item != nullptr; ++item)
		{
			// Without the display variables no alert can wait for an answer on a screen, and the
			// case setting comes from inExtraEnv alone.
			const std::string entry(*item);
			if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
			    entry.rfind("PLIM_CASE_SENSITIVE=", 0) != 0)
				env.push_back(entry);
		}
		env.insert(env.end(), inExtraEnv.begin(), inExtraEnv.end());
		std::vector<char*> envp;
		// The pointers refer to the strings in env, so the extra entries had to be added before;
		// growing env later would leave them dangling.
		for (std::string& entry : env)
			envp.push_back(entry.data());
		envp.push_back(nullptr);
		std::string mode(inMode);
		char* argv[] = {fChild.data(), mode.data(), nullptr};
		pid_t pid = -1;
		ChildResult result;
		const int spawned = ::posix_spawn(&pid, fChild.c_str(), &actions, nullptr, argv, envp.data());
		posix_spawn_file_actions_destroy(&actions);
		if (spawned != 0)
			return result;
		int status = 0;
		if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
			result.fExitCode = WEXITSTATUS(status);
		result.fOut = ReadFile(out);
		result.fErr = ReadFile(err);
		return result;
	}

	std::string fChild;
};

TEST_F(WholeProgram, StartsRunsAndQuitsWithExitCodeZero)
{
	const ChildResult result = Start("ok");
	EXPECT_EQ(result.fExitCode, 0) << result.fErr;
	const std::string expected[] = {
	    "FOLDER EXEC=" + fMacOS + "/\n",
	    "FOLDER PLST=" + fContents + "/\n",
	    "FOLDER BNDL=" + fBundle + "/\n",
	    "FOLDER RSRC=" + fResources + "/\n",
	    "FOLDER JSNs=" + fResources + "/JSONSchemas/\n",
	    "VERSION short=1.2.3 main=1 build=17.456789 changelist=456789 name=XChild\n",
	};
	for (const std::string& line : expected)
		EXPECT_NE(result.fOut.find(line), std::string::npos) << line << "in:\n" << result.fOut;
	// A good run logs nothing that the child would print as a record.
	EXPECT_EQ(result.fOut.find("LOG "), std::string::npos);
}

TEST_F(WholeProgram, ErrorOfTheRunIsLoggedAndGivesExitCodeOne)
{
	const ChildResult result = Start("error");
	EXPECT_EQ(result.fExitCode, 1) << result.fErr;
	EXPECT_NE(result.fOut.find("LOG level=6 message=Error code: "), std::string::npos) << result.fOut;
	EXPECT_NE(result.fOut.find("AFTER THE ERROR"), std::string::npos) << result.fOut;
	// The assert file beside the bundle: the bundle path without its extension.
	const std::string asserts = ReadFile(fRoot + "/X_asserts.txt");
	EXPECT_EQ(asserts.rfind("7J log file opened on ", 0), 0u) << asserts.substr(0, 80);
	EXPECT_NE(asserts.find("Error: "), std::string::npos);
}

TEST_F(WholeProgram, HandlerAnswerEndEndsWithANonZeroCode)
{
	const ChildResult result = Start("abort");
	EXPECT_EQ(result.fExitCode, 70) << result.fErr;
	// The process ends inside the push: nothing after it runs.
	EXPECT_NE(result.fOut.find("FOLDER EXEC="), std::string::npos) << result.fOut;
	EXPECT_EQ(result.fOut.find("AFTER THE ERROR"), std::string::npos) << result.fOut;
}

TEST_F(WholeProgram, CaseSensitiveInstallFailsInitWithItsTextsOnStderr)
{
	const ChildResult result = Start("ok", {"PLIM_CASE_SENSITIVE=1"});
	EXPECT_EQ(result.fExitCode, 2);
	EXPECT_NE(result.fErr.find("Initialization failed"), std::string::npos) << result.fErr;
	EXPECT_NE(result.fErr.find("Please install the application on a case insensitive file system."), std::string::npos)
	    << result.fErr;
	// Init failed, so the child stopped before it printed its folders.
	EXPECT_EQ(result.fOut.find("FOLDER"), std::string::npos);
}

} // namespace

} // namespace plim::test
