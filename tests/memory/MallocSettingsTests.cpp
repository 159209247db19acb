// The toolbox leaves the C library's malloc settings to its program: a program that tunes them
// (by mallopt or by its environment) before its first toolbox call keeps them after it. Each
// case runs tests/memory/child/MallocGuest.cpp as a fresh process.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct GuestRun
{
	int status = -1;
	std::string output;
};

// Runs the guest program with inMode, its environment this one's plus inExtraEnv.
GuestRun RunGuest(const char* inMode, const std::vector<std::string>& inExtraEnv)
{
	GuestRun run;
	int pipeFds[2];
	if (::pipe(pipeFds) != 0)
		return run;
	std::vector<std::string> env;
	for (char** e = environ; *e != nullptr; ++e)
		env.emplace_back(*e);
	env.insert(env.end(), inExtraEnv.begin(), inExtraEnv.end());
	std::vector<char*> envp;
	for (std::string& e : env)
		envp.push_back(e.data());
	envp.push_back(nullptr);
	std::string program = PLIM_MALLOC_GUEST;
	std::string mode = inMode;
	char* argv[] = {program.data(), mode.data(), nullptr};

	posix_spawn_file_actions_t actions;
	::posix_spawn_file_actions_init(&actions);
	::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
	::posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
	pid_t pid = 0;
	const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
	::posix_spawn_file_actions_destroy(&actions);
	::close(pipeFds[1]);
	if (spawned == 0)
	{
		char buffer[256];
		ssize_t got = 0;
		while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
			run.output.append(buffer, std::size_t(got));
		int status = 0;
		if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
			run.status = WEXITSTATUS(status);
	}
	::close(pipeFds[0]);
	return run;
}

TEST(MallocSettings, ProgramsOwnThresholdsHoldAfterTheFirstToolboxCall)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "the sanitizer's allocator replaces the C library's malloc and its settings";
#endif
	struct Case
	{
		const char* mode;
		std::vector<std::string> env;
	};
	const Case cases[] = {
		{"mallopt", {}},
		{"inherited", {"MALLOC_MMAP_THRESHOLD_=65536", "MALLOC_TRIM_THRESHOLD_=131072"}},
	};
	for (const Case& c : cases)
	{
		const GuestRun run = RunGuest(c.mode, c.env);
		EXPECT_EQ(run.status, 0) << c.mode << ": " << run.output;
	}
}

}  // namespace
