// A whole update by the built updater (Updater.app, run as a child process, as its callers do)
// of a 200 MB bundle of 3,000 files, against what a shell would do for the same swap: `mv` of
// the installed bundle to a backup name and `cp -a` of the new bundle into its place. Each
// iteration times one of each on the same trees, in alternating order, so both see the same
// machine; the counters give their medians and the ratio of the updater to `cp -a` + `mv`.
//
// The updater runs without --pid, so it has no fixed waits (no polling of the caller, no pause
// after it quit): its whole time counts. It logs to a folder, restarts the new bundle through
// its `open` (the bundle's program exits at once) and moves the backup to a Trash under the
// tree's folder (a rename). The same update of a bundle of one small file, timed in each
// iteration too, gives the updater's fixed cost (its start, its restart of the bundle through
// `open`, its exit), and "ratio_beyond_fixed" the ratio without it.
//
// The updater writes the copy to the disk before it puts it in place (syncfs), and the install
// place's folder after (fsync), as package managers do; `cp -a` + `mv` does not. The same shell
// swap with those flushes (`cp -a` beside, `sync -f` of the copy, two `mv`, `sync` of the folder)
// is timed too: "cp_sync_mv_ms", and "ratio_to_flushed" the updater's time over it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FileSystemOps.h"

extern char** environ;

using namespace plim;

namespace
{

void WriteBytes(const std::string& inPath, size_t inSize)
{
	const int fd = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	std::vector<char> block(64 * 1024);
	for (size_t i = 0; i < block.size(); ++i)
		block[i] = char(i * 7);
	for (size_t done = 0; done < inSize;)
	{
		const size_t n = std::min(block.size(), inSize - done);
		if (::write(fd, block.data(), n) != ssize_t(n))
			break;
		done += n;
	}
	::close(fd);
}

void WriteText(const std::string& inPath, const std::string& inText, mode_t inMode)
{
	const int fd = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, inMode);
	if (::write(fd, inText.data(), inText.size()) < 0)
		std::abort();
	::close(fd);
	::chmod(inPath.c_str(), inMode);
}

// Runs a program and waits for it; its exit code, or -1.
int Run(const std::vector<std::string>& inArguments, const std::vector<std::string>& inExtraEnvironment = {})
{
	std::vector<std::string> environment;
	for (char** e = environ; *e != nullptr; ++e)
		environment.emplace_back(*e);
	environment.insert(environment.end(), inExtraEnvironment.begin(), inExtraEnvironment.end());
	std::vector<char*> envp;
	for (std::string& e : environment)
		envp.push_back(e.data());
	envp.push_back(nullptr);
	std::vector<char*> argv;
	for (const std::string& a : inArguments)
		argv.push_back(const_cast<char*>(a.c_str()));
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	pid_t pid = 0;
	int status = -1;
	if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
		::waitpid(pid, &status, 0);
	posix_spawn_file_actions_destroy(&actions);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct UpdateTrees
{
	std::string fRoot;
	std::string fNew;		// the up-to-date bundle, never changed
	std::string fInstalled; // the installed bundle, replaced by each update
	std::string fTinyNew, fTinyInstalled; // the same with one small file

	UpdateTrees()
	{
		const char* tmp = std::getenv("TMPDIR");
		std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/plim-bench-update-XXXXXX";
		char* made = ::mkdtemp(pattern.data());
		char real[PATH_MAX];
		fRoot = made != nullptr && ::realpath(made, real) != nullptr ? real : pattern;
		fNew = fRoot + "/download/Big.app";
		fInstalled = fRoot + "/Big.app";
		// 3,000 files in 60 folders, 200 MB in all, a link in each folder, and the program.
		const size_t fileSize = (200u << 20) / 3000;
		for (int folder = 0; folder < 60; ++folder)
		{
			const std::string dir = fNew + "/Contents/Resources/r" + std::to_string(folder);
			std::filesystem::create_directories(dir);
			for (int file = 0; file < 50; ++file)
				WriteBytes(dir + "/f" + std::to_string(file) + ".dat", fileSize);
			::symlink("f0.dat", (dir + "/current").c_str());
		}
		std::filesystem::create_directories(fNew + "/Contents/MacOS");
		WriteText(fNew + "/Contents/Info.plist",
				  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
				  "<key>CFBundleExecutable</key><string>big</string></dict></plist>\n",
				  0644);
		WriteText(fNew + "/Contents/MacOS/big", "#!/bin/sh\nexit 0\n", 0755);
		Run({"cp", "-a", fNew, fInstalled});
		fTinyNew = fRoot + "/download/Tiny.app";
		fTinyInstalled = fRoot + "/Tiny.app";
		std::filesystem::create_directories(fTinyNew + "/Contents/MacOS");
		WriteText(fTinyNew + "/Contents/Info.plist",
				  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
				  "<key>CFBundleExecutable</key><string>big</string></dict></plist>\n",
				  0644);
		WriteText(fTinyNew + "/Contents/MacOS/big", "#!/bin/sh\nexit 0\n", 0755);
		Run({"cp", "-a", fTinyNew, fTinyInstalled});
	}
	~UpdateTrees()
	{
		std::error_code ignored;
		std::filesystem::remove_all(fRoot, ignored);
	}

	// What an update leaves besides the installed bundle: the backup (beside or in the Trash)
	// and the logs.
	void Tidy() const
	{
		for (const char* leftover : {"/Big_old0001.app", "/Tiny_old0001.app", "/backup.app", "/trash", "/logs"})
			DeleteTreeForced((fRoot + leftover).c_str());
	}
};

double Seconds(std::chrono::steady_clock::duration inDuration)
{
	return std::chrono::duration<double>(inDuration).count();
}

double Median(std::vector<double> inValues)
{
	std::sort(inValues.begin(), inValues.end());
	return inValues.empty() ? 0 : inValues[inValues.size() / 2];
}

void BM_UpdaterWholeUpdateAgainstCpAndMv(benchmark::State& state)
{
	static UpdateTrees sTrees;
	const std::string updater = PLIM_BENCH_UPDATER;
	std::vector<double> updates, shells, flushedShells, tiny;
	int failures = 0;
	for (auto _ : state)
	{
		// Rotate which goes first, so none always meets another's dirty pages.
		const size_t first = updates.size() % 3;
		for (size_t turn = 0; turn < 3; ++turn)
		{
			const size_t which = (turn + first) % 3;
			sTrees.Tidy();
			::sync();
			const auto start = std::chrono::steady_clock::now();
			if (which == 0)
			{
				failures += Run({updater, "--log-dir=" + sTrees.fRoot + "/logs", sTrees.fInstalled, sTrees.fNew},
								{"XDG_DATA_HOME=" + sTrees.fRoot + "/trash", "PLIM_NO_DIALOGS=1"}) != 0;
				updates.push_back(Seconds(std::chrono::steady_clock::now() - start));
			}
			else if (which == 1)
			{
				failures += Run({"mv", sTrees.fInstalled, sTrees.fRoot + "/backup.app"}) != 0;
				failures += Run({"cp", "-a", sTrees.fNew, sTrees.fInstalled}) != 0;
				shells.push_back(Seconds(std::chrono::steady_clock::now() - start));
			}
			else
			{
				const std::string incoming = sTrees.fRoot + "/incoming.app";
				failures += Run({"cp", "-a", sTrees.fNew, incoming}) != 0;
				failures += Run({"sync", "-f", incoming}) != 0;
				failures += Run({"mv", sTrees.fInstalled, sTrees.fRoot + "/backup.app"}) != 0;
				failures += Run({"mv", incoming, sTrees.fInstalled}) != 0;
				failures += Run({"sync", sTrees.fRoot}) != 0;
				flushedShells.push_back(Seconds(std::chrono::steady_clock::now() - start));
			}
		}
		sTrees.Tidy();
		::sync();
		const auto start = std::chrono::steady_clock::now();
		failures += Run({updater, "--log-dir=" + sTrees.fRoot + "/logs", sTrees.fTinyInstalled, sTrees.fTinyNew},
						{"XDG_DATA_HOME=" + sTrees.fRoot + "/trash", "PLIM_NO_DIALOGS=1"}) != 0;
		tiny.push_back(Seconds(std::chrono::steady_clock::now() - start));
		state.SetIterationTime(updates.back());
	}
	sTrees.Tidy();
	if (failures != 0)
		state.SkipWithError("an update or a shell command failed");
	state.counters["updater_ms"] = Median(updates) * 1000;
	state.counters["cp_mv_ms"] = Median(shells) * 1000;
	state.counters["cp_sync_mv_ms"] = Median(flushedShells) * 1000;
	state.counters["ratio_to_flushed"] = Median(flushedShells) > 0 ? Median(updates) / Median(flushedShells) : 0;
	state.counters["ratio"] = Median(shells) > 0 ? Median(updates) / Median(shells) : 0;
	state.counters["updater_fixed_ms"] = Median(tiny) * 1000;
	state.counters["ratio_beyond_fixed"] = Median(shells) > 0 ? (Median(updates) - Median(tiny)) / Median(shells) : 0;
}
BENCHMARK(BM_UpdaterWholeUpdateAgainstCpAndMv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

} // namespace
