// Whole-folder copies, forced deletes and path conversions against their standard counterparts:
// VFolder::CopyTo of a 200 MB bundle-shaped tree of 3,000 files and of a tree of 20,000 small
// files and of a folder holding a 2 GiB sparse file (a few data blocks, holes elsewhere) against
// `cp -a` of the same trees in the same run, the forced delete of the small files
// and of a chain 3,000 deep against `rm -rf`, and native <-> POSIX conversion of 100,000 paths.
// The trees are made once under $TMPDIR (or /tmp) and removed at exit.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "VTextConverter.h"
#include "XMacFile.h"

extern char** environ;

using namespace plim;

namespace {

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

struct Trees
{
	std::string fRoot;
	std::string fBundle;
	std::string fSmall;
	std::string fSparse;
	std::vector<std::string> fPaths;

	Trees()
	{
		const char* tmp = std::getenv("TMPDIR");
		std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/plim-bench-XXXXXX";
		char* made = ::mkdtemp(pattern.data());
		char real[PATH_MAX];
		fRoot = made != nullptr && ::realpath(made, real) != nullptr ? real : pattern;
		// The bundle: 3,000 files in 60 folders, 200 MB in all, a few links and executables.
		fBundle = fRoot + "/Big.app";
		const size_t fileSize = (200u << 20) / 3000;
		for (int folder = 0; folder < 60; ++folder)
		{
			const std::string dir = fBundle + "/Contents/Resources/r" + std::to_string(folder);
			std::filesystem::create_directories(dir);
			for (int file = 0; file < 50; ++file)
				WriteBytes(dir + "/f" + std::to_string(file) + ".dat", fileSize);
			::symlink("f0.dat", (dir + "/current").c_str());
		}
		std::filesystem::create_directories(fBundle + "/Contents/MacOS");
		WriteBytes(fBundle + "/Contents/MacOS/tool", 4096);
		::chmod((fBundle + "/Contents/MacOS/tool").c_str(), 0755);
		// The small files: 20,000 files of 1 KiB in 200 folders.
		fSmall = fRoot + "/Small";
		for (int folder = 0; folder < 200; ++folder)
		{
			const std::string dir = fSmall + "/d" + std::to_string(folder);
			std::filesystem::create_directories(dir);
			for (int file = 0; file < 100; ++file)
			{
				const std::string path = dir + "/s" + std::to_string(file) + ".txt";
				WriteBytes(path, 1024);
				fPaths.push_back(path);
			}
		}
		// The sparse file: 2 GiB, 64 KiB of data at its start, middle and end.
		fSparse = fRoot + "/Sparse";
		std::filesystem::create_directories(fSparse);
		const int sparse = ::open((fSparse + "/disk.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		const std::vector<char> block(64 * 1024, 's');
		const off_t sparseSize = off_t(2) << 30;
		for (const off_t offset : {off_t(0), sparseSize / 2, sparseSize - off_t(block.size())})
			if (::pwrite(sparse, block.data(), block.size(), offset) != ssize_t(block.size()))
				std::abort();
		::close(sparse);
	}
	~Trees()
	{
		std::error_code ignored;
		std::filesystem::remove_all(fRoot, ignored);
	}
};

Trees& GetTrees()
{
	static Trees sTrees;
	return sTrees;
}

VFilePath FolderPath(const std::string& inPosix)
{
	VFilePath path;
	XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), true, path);
	return path;
}

void RunCpA(const std::string& inFrom, const std::string& inTo)
{
	const char* argv[] = {"cp", "-a", inFrom.c_str(), inTo.c_str(), nullptr};
	pid_t pid = 0;
	if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
	{
		int status = 0;
		::waitpid(pid, &status, 0);
	}
}

// With the overwrite option the folder is copied by one platform call; without it item by item.
void CopyWithFolder(benchmark::State& state, const std::string& inSource, unsigned inOptions)
{
	Trees& trees = GetTrees();
	VRefPtr<VFolder> source(new VFolder(FolderPath(inSource)), true);
	VRefPtr<VFolder> destination(new VFolder(FolderPath(trees.fRoot)), true);
	const VString name("Copy");
	for (auto _ : state)
	{
		VFolder* copy = nullptr;
		if (source->CopyTo(*destination, name, &copy, inOptions) != VE_OK)
			state.SkipWithError("copy failed");
		if (copy != nullptr)
			copy->Release();
		state.PauseTiming();
		DeleteTreeForced((trees.fRoot + "/Copy").c_str());
		state.ResumeTiming();
	}
}

void CopyWithCp(benchmark::State& state, const std::string& inSource)
{
	Trees& trees = GetTrees();
	for (auto _ : state)
	{
		RunCpA(inSource, trees.fRoot + "/Copy");
		state.PauseTiming();
		DeleteTreeForced((trees.fRoot + "/Copy").c_str());
		state.ResumeTiming();
	}
}

// The copy engine alone, without the folder object around it.
void CopyWithEngine(benchmark::State& state, const std::string& inSource)
{
	Trees& trees = GetTrees();
	for (auto _ : state)
	{
		CopyTree(inSource.c_str(), (trees.fRoot + "/Copy").c_str());
		state.PauseTiming();
		DeleteTreeForced((trees.fRoot + "/Copy").c_str());
		state.ResumeTiming();
	}
}

void BM_EngineCopySmallFiles(benchmark::State& state) { CopyWithEngine(state, GetTrees().fSmall); }
BENCHMARK(BM_EngineCopySmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FolderCopyToBundle(benchmark::State& state) { CopyWithFolder(state, GetTrees().fBundle, FileCopyOptions_Overwrite); }
void BM_CpABundle(benchmark::State& state) { CopyWithCp(state, GetTrees().fBundle); }
void BM_FolderCopyToSmallFiles(benchmark::State& state) { CopyWithFolder(state, GetTrees().fSmall, FileCopyOptions_Overwrite); }
void BM_FolderCopyItemByItemSmallFiles(benchmark::State& state) { CopyWithFolder(state, GetTrees().fSmall, 0); }
void BM_CpASmallFiles(benchmark::State& state) { CopyWithCp(state, GetTrees().fSmall); }
BENCHMARK(BM_FolderCopyToBundle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CpABundle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FolderCopyToSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CpASmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FolderCopyItemByItemSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FolderCopyToSparseFile(benchmark::State& state) { CopyWithFolder(state, GetTrees().fSparse, FileCopyOptions_Overwrite); }
void BM_CpASparseFile(benchmark::State& state) { CopyWithCp(state, GetTrees().fSparse); }
BENCHMARK(BM_FolderCopyToSparseFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CpASparseFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// The forced delete of a copy of the small files and of a chain 3,000 folders deep, against
// `rm -rf` of the same trees.
void MakeChain(const std::string& inRoot, int inDepth)
{
	::mkdir(inRoot.c_str(), 0755);
	int fd = ::open(inRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (int level = 0; fd >= 0 && level < inDepth; ++level)
	{
		// A file beside each folder, so that every level has something to remove.
		const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		if (file >= 0)
			::close(file);
		::mkdirat(fd, "d", 0755);
		const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		::close(fd);
		fd = next;
	}
	if (fd >= 0)
		::close(fd);
}

void RunRmRf(const std::string& inPath)
{
	const char* argv[] = {"rm", "-rf", inPath.c_str(), nullptr};
	pid_t pid = 0;
	if (::posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
	{
		int status = 0;
		::waitpid(pid, &status, 0);
	}
}

void DeleteTree(benchmark::State& state, bool inSmallFiles, bool inWithRm)
{
	Trees& trees = GetTrees();
	const std::string copy = trees.fRoot + "/Copy";
	for (auto _ : state)
	{
		state.PauseTiming();
		if (inSmallFiles)
			CopyTree(trees.fSmall.c_str(), copy.c_str());
		else
			MakeChain(copy, 3000);
		state.ResumeTiming();
		if (inWithRm)
			RunRmRf(copy);
		else if (DeleteTreeForced(copy.c_str()) != 0)
			state.SkipWithError("delete failed");
	}
}

void BM_DeleteForcedSmallFiles(benchmark::State& state) { DeleteTree(state, true, false); }
void BM_RmRfSmallFiles(benchmark::State& state) { DeleteTree(state, true, true); }
void BM_DeleteForcedDeepChain(benchmark::State& state) { DeleteTree(state, false, false); }
void BM_RmRfDeepChain(benchmark::State& state) { DeleteTree(state, false, true); }
BENCHMARK(BM_DeleteForcedSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RmRfSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeleteForcedDeepChain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RmRfDeepChain)->Unit(benchmark::kMillisecond)->Iterations(5);

// The forced delete of the chain 3,000 deep without inotify (a user at max_user_instances): each
// removal is checked by climbing to the top of the tree instead of by the watches.
void BM_DeleteForcedDeepChainWithoutInotify(benchmark::State& state)
{
	const std::string copy = GetTrees().fRoot + "/Copy";
	for (auto _ : state)
	{
		state.PauseTiming();
		MakeChain(copy, 3000);
		ArmFault(FaultPoint::Watch, 1, 0, EMFILE);
		state.ResumeTiming();
		if (DeleteTreeForced(copy.c_str()) != 0)
			state.SkipWithError("delete failed");
		state.PauseTiming();
		DisarmFault(FaultPoint::Watch);
		state.ResumeTiming();
	}
}
BENCHMARK(BM_DeleteForcedDeepChainWithoutInotify)->Unit(benchmark::kMillisecond)->Iterations(5);

// 100,000 conversions of existing paths per iteration, each way.
void BM_PosixToNative100k(benchmark::State& state)
{
	const std::vector<std::string>& paths = GetTrees().fPaths;
	VString native;
	for (auto _ : state)
		for (size_t i = 0; i < 100000; ++i)
			benchmark::DoNotOptimize(XMacFile::PosixFullPathToHFS(paths[i % paths.size()].c_str(), true, native));
	state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_PosixToNative100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NativeToPosix100k(benchmark::State& state)
{
	const std::vector<std::string>& paths = GetTrees().fPaths;
	std::vector<VString> natives;
	for (const std::string& path : paths)
	{
		VString native;
		XMacFile::PosixFullPathToHFS(path.c_str(), true, native);
		natives.push_back(native);
	}
	VString posix;
	for (auto _ : state)
		for (size_t i = 0; i < 100000; ++i)
			benchmark::DoNotOptimize(XMacFile::HFSFullPathToPosix(natives[i % natives.size()], posix));
	state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_NativeToPosix100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The standard counterpart of a conversion: realpath of the same paths.
void BM_RealPath100k(benchmark::State& state)
{
	const std::vector<std::string>& paths = GetTrees().fPaths;
	char real[PATH_MAX];
	for (auto _ : state)
		for (size_t i = 0; i < 100000; ++i)
			benchmark::DoNotOptimize(::realpath(paths[i % paths.size()].c_str(), real));
	state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_RealPath100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
