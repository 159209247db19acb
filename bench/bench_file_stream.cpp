// VFileStream against the C library's buffered streams: sequential write and read of 256 MB in
// 4 KiB pieces, each beside its fwrite/fread counterpart in the same run; and VFile::SetContent of
// 2 GiB and 1 MiB, more than one write call moves, beside pwrite calls of the same bytes (each
// checks that the whole file was written). The files live under
// $TMPDIR (or /tmp) and are removed at exit. Benchmarks run in any order (random interleaving),
// so the readers read a file of their own, made before the first one is timed.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VFile.h"
#include "VFileStream.h"
#include "VTextConverter.h"

using namespace plim;

namespace {

constexpr size_t kTotal = size_t(256) << 20;
constexpr size_t kPiece = 4096;

std::string TempPath(const char* inName)
{
	const char* dir = std::getenv("TMPDIR");
	std::string path = (dir != nullptr && *dir != 0) ? dir : "/tmp";
	return path + "/plim-bench-" + std::to_string(::getpid()) + "-" + inName;
}

const std::vector<char>& Piece()
{
	static const std::vector<char> piece = [] {
		std::vector<char> bytes(kPiece);
		for (size_t i = 0; i < bytes.size(); ++i)
			bytes[i] = char(i * 13);
		return bytes;
	}();
	return piece;
}

VRefPtr<VFile> FileAt(const std::string& inPath)
{
	VString posix;
	posix.FromBlock(inPath.data(), inPath.size(), VTC_UTF_8);
	return VRefPtr<VFile>(new VFile(posix, FilePathStyle_Posix), true);
}

struct Cleanup
{
	~Cleanup()
	{
		::unlink(TempPath("stream").c_str());
		::unlink(TempPath("stdio").c_str());
		::unlink(TempPath("input").c_str());
		::unlink(TempPath("content").c_str());
		::unlink(TempPath("pwrite").c_str());
	}
} sCleanup;

// The file both readers read: written once, with the C library, the first time a reader asks.
// Empty when it cannot be made, and the reader then reports the error.
std::string InputFile()
{
	static const std::string path = [] {
		const std::string input = TempPath("input");
		FILE* out = std::fopen(input.c_str(), "wb");
		if (out == nullptr)
			return std::string();
		bool written = true;
		for (size_t done = 0; done < kTotal && written; done += kPiece)
			written = std::fwrite(Piece().data(), 1, kPiece, out) == kPiece;
		if (std::fclose(out) != 0 || !written)
		{
			::unlink(input.c_str());
			return std::string();
		}
		return input;
	}();
	return path;
}

void BM_VFileStreamWrite(benchmark::State& state)
{
	const std::string path = TempPath("stream");
	for (auto _ : state)
	{
		::unlink(path.c_str());
		VRefPtr<VFile> file = FileAt(path);
		file->Create();
		VFileStream stream(file.Get());
		stream.OpenWriting();
		for (size_t done = 0; done < kTotal; done += kPiece)
			stream.PutData(Piece().data(), kPiece);
		if (stream.CloseWriting(true) != VE_OK)
			state.SkipWithError("write failed");
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void BM_fwrite(benchmark::State& state)
{
	const std::string path = TempPath("stdio");
	for (auto _ : state)
	{
		FILE* out = std::fopen(path.c_str(), "wb");
		for (size_t done = 0; done < kTotal; done += kPiece)
			std::fwrite(Piece().data(), 1, kPiece, out);
		// The stream's close syncs the file to disk; so does this one.
		std::fflush(out);
		::fsync(::fileno(out));
		std::fclose(out);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void BM_VFileStreamRead(benchmark::State& state)
{
	const std::string path = InputFile();
	if (path.empty())
	{
		state.SkipWithError("cannot make the file to read");
		return;
	}
	std::vector<char> buffer(kPiece);
	for (auto _ : state)
	{
		VFileStream stream(FileAt(path).Get());
		if (stream.OpenReading() != VE_OK)
		{
			state.SkipWithError("cannot open the file to read");
			break;
		}
		size_t total = 0;
		for (;;)
		{
			size_t count = 0;
			const VError error = stream.GetData(buffer.data(), kPiece, &count);
			total += count;
			if (error != VE_OK)
				break;
		}
		stream.ResetLastError();
		stream.CloseReading();
		benchmark::DoNotOptimize(total);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void BM_fread(benchmark::State& state)
{
	const std::string path = InputFile();
	if (path.empty())
	{
		state.SkipWithError("cannot make the file to read");
		return;
	}
	std::vector<char> buffer(kPiece);
	for (auto _ : state)
	{
		FILE* in = std::fopen(path.c_str(), "rb");
		if (in == nullptr)
		{
			state.SkipWithError("cannot open the file to read");
			break;
		}
		size_t total = 0;
		for (size_t count; (count = std::fread(buffer.data(), 1, kPiece, in)) > 0;)
			total += count;
		std::fclose(in);
		benchmark::DoNotOptimize(total);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

// More than the 2 GiB - 4 KiB one write call moves, taken from mapped memory that is never
// touched: every page reads as the zero page, so the bytes cost no memory.
constexpr size_t kLarge = (size_t(2) << 30) + (size_t(1) << 20);

const char* LargeZeros()
{
	static void* const sBytes =
		::mmap(nullptr, kLarge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return sBytes == MAP_FAILED ? nullptr : static_cast<const char*>(sBytes);
}

bool IsWhole(const std::string& inPath)
{
	struct stat info;
	return ::stat(inPath.c_str(), &info) == 0 && uint64_t(info.st_size) == kLarge;
}

void BM_VFileSetContentPastOneCall(benchmark::State& state)
{
	const std::string path = TempPath("content");
	for (auto _ : state)
	{
		if (LargeZeros() == nullptr || FileAt(path)->SetContent(LargeZeros(), kLarge) != VE_OK || !IsWhole(path))
		{
			state.SkipWithError("the content was not written whole");
			break;
		}
	}
	::unlink(path.c_str());
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLarge));
}

void BM_pwritePastOneCall(benchmark::State& state)
{
	const std::string path = TempPath("pwrite");
	for (auto _ : state)
	{
		const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		size_t done = 0;
		for (ssize_t n = 0; fd >= 0 && LargeZeros() != nullptr && done < kLarge; done += size_t(n))
			if ((n = ::pwrite(fd, LargeZeros() + done, kLarge - done, off_t(done))) <= 0)
				break;
		// SetContent syncs the file to disk; so does this one.
		const bool synced = fd >= 0 && ::fsync(fd) == 0;
		if (fd >= 0)
			::close(fd);
		if (!synced || !IsWhole(path))
		{
			state.SkipWithError("the file was not written whole");
			break;
		}
	}
	::unlink(path.c_str());
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLarge));
}

}  // namespace

BENCHMARK(BM_VFileSetContentPastOneCall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_pwritePastOneCall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VFileStreamWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_fwrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VFileStreamRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_fread)->Unit(benchmark::kMillisecond)->Iterations(5);
