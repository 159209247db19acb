// Transfers larger than one system call can move (2 GiB - 4 KiB on Linux), with the real calls:
// reads of sparse files past 4 GiB into mapped memory that is given back at once, and a write to
// /dev/null, which takes every call whole without copying it. The bytes marked at both sides of
// each call's end and of 4 GiB show where each call landed. A suite of its own, not run under
// ThreadSanitizer: these tests start no task, and its checks of 2 GiB ranges would fill 8 GiB of
// shadow memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../files/PlatformTestSupport.h"
#include "../support/FileProcessEnvironment.h"
#include "VError.h"
#include "VFile.h"
#include "VFileDesc.h"
#include "VFileKind.h"
#include "VFileStream.h"
#include "VMemoryBuffer.h"
#include "VTask.h"

using namespace plim;

namespace
{

[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new plim::test::FileProcessEnvironment("LargeFileTests"));

// The most bytes one read or write call moves on Linux.
constexpr size_t kCallMost = 0x7FFFF000;
constexpr int64 kGiB = int64(1) << 30;

// Anonymous memory reserved without backing: only the pages a transfer fills take memory, and
// they go with the mapping.
class MappedBuffer
{
public:
	explicit MappedBuffer(size_t inSize) : fSize(inSize)
	{
		void* at = ::mmap(nullptr, inSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		fBytes = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
	}
	~MappedBuffer()
	{
		if (fBytes != nullptr)
			::munmap(fBytes, fSize);
	}
	MappedBuffer(const MappedBuffer&) = delete;
	MappedBuffer& operator=(const MappedBuffer&) = delete;
	char* Bytes() const { return fBytes; }

private:
	size_t fSize;
	char* fBytes;
};

// Four distinct bytes for each mark.
std::string Mark(size_t inIndex) { return "M" + std::to_string(inIndex % 10) + "k" + char('a' + inIndex % 26); }

// A temporary folder on a tmpfs where there is one: a tmpfs reads holes from its one zero page,
// where a disk's file system first fills the page cache with zeros.
class LargeTransfers : public ::testing::Test
{
protected:
	void SetUp() override
	{
		for (const char* parent : {"/dev/shm", "/tmp"})
		{
			struct statfs info;
			if (std::strcmp(parent, "/dev/shm") == 0 && (::statfs(parent, &info) != 0 || info.f_type != TMPFS_MAGIC))
				continue;
			std::string pattern = std::string(parent) + "/plim-large-XXXXXX";
			if (::mkdtemp(pattern.data()) != nullptr)
			{
				fRoot = pattern;
				break;
			}
		}
		ASSERT_FALSE(fRoot.empty());
	}
	void TearDown() override
	{
		std::error_code ignored;
		if (!fRoot.empty())
			std::filesystem::remove_all(fRoot, ignored);
	}
	std::string Path(const std::string& inRelative) const { return fRoot + "/" + inRelative; }
	VRefPtr<VFile> File(const std::string& inRelative) const
	{
		return VRefPtr<VFile>(new VFile(platformtest::Text(Path(inRelative)), FilePathStyle_Posix), true);
	}
	// A sparse file of inSize bytes, holding the marks at the given offsets and holes elsewhere.
	void MakeSparse(const std::string& inRelative, int64 inSize, const std::vector<int64>& inMarks) const
	{
		const int fd = ::open(Path(inRelative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(::ftruncate(fd, off_t(inSize)), 0);
		for (size_t i = 0; i < inMarks.size(); ++i)
			ASSERT_EQ(::pwrite(fd, Mark(i).data(), 4, off_t(inMarks[i])), 4);
		::close(fd);
	}
	// Whether the inSize bytes read from inStart hold every mark at its place and zeros beside
	// it; the marks' bytes are put back to zero for the next read.
	static bool HoldsMarks(char* ioBytes, int64 inStart, size_t inSize, const std::vector<int64>& inMarks,
						   std::string& outWrong)
	{
		outWrong.clear();
		for (size_t i = 0; i < inMarks.size(); ++i)
		{
			char* at = ioBytes + (inMarks[i] - inStart);
			const bool zerosBefore = inMarks[i] == inStart || at[-1] == 0;
			const bool zerosAfter = inMarks[i] + 4 == inStart + int64(inSize) || at[4] == 0;
			if (std::string(at, 4) != Mark(i) || !zerosBefore || !zerosAfter)
				outWrong += " mark " + std::to_string(i) + " at " + std::to_string(inMarks[i]);
			std::memset(at, 0, 4);
		}
		return outWrong.empty();
	}

	std::string fRoot;
};

// 2 GiB - 4 KiB and a little more, read from 3 GiB - 1 MiB of a 6 GiB file: the second call
// starts past 4 GiB.
TEST_F(LargeTransfers, AReadOfMoreThanOneCallMovesTheWholeCountFromPast4GiB)
{
	const size_t count = kCallMost + 2 * 1024 * 1024 + 3;
	const int64 start = 3 * kGiB - 1024 * 1024 + 5;
	const int64 end = start + int64(count);
	ASSERT_GT(end, 4 * kGiB + int64(1024 * 1024));
	const std::vector<int64> marks = {start, start + int64(kCallMost) - 2, 4 * kGiB - 2, end - 4};
	MakeSparse("big", 6 * kGiB, marks);
	MappedBuffer buffer(count);
	ASSERT_NE(buffer.Bytes(), nullptr);
	std::string wrong;

	VFileDesc* opened = nullptr;
	ASSERT_EQ(File("big")->Open(FileAccess_Read, &opened), VE_OK);
	std::unique_ptr<VFileDesc> desc(opened);
	size_t moved = 0;
	EXPECT_EQ(desc->GetData(buffer.Bytes(), count, start, &moved), VE_OK);
	EXPECT_EQ(moved, count);
	EXPECT_TRUE(HoldsMarks(buffer.Bytes(), start, count, marks, wrong)) << wrong;
	desc.reset();

	VFileStream stream(File("big").Get());
	ASSERT_EQ(stream.OpenReading(), VE_OK);
	ASSERT_EQ(stream.SetPos(start), VE_OK);
	moved = 0;
	EXPECT_EQ(stream.GetData(buffer.Bytes(), count, &moved), VE_OK);
	EXPECT_EQ(moved, count);
	EXPECT_EQ(stream.GetPos(), end);
	EXPECT_TRUE(HoldsMarks(buffer.Bytes(), start, count, marks, wrong)) << wrong;
	stream.CloseReading();
}

// A file of 2 GiB and 8 bytes, read whole.
TEST_F(LargeTransfers, TheWholeContentOfAFileLargerThanOneCallIsRead)
{
	const int64 size = 2 * kGiB + 8;
	const std::vector<int64> marks = {0, int64(kCallMost) - 2, size - 4};
	MakeSparse("whole", size, marks);
	VMemoryBuffer<> content;
	ASSERT_EQ(File("whole")->GetContent(content), VE_OK);
	ASSERT_EQ(content.GetDataSize(), size_t(size));
	std::string wrong;
	EXPECT_TRUE(HoldsMarks(static_cast<char*>(content.GetDataPtr()), 0, size_t(size), marks, wrong)) << wrong;
}

// /dev/null takes each call whole, up to the most one call moves.
TEST_F(LargeTransfers, AWriteOfMoreThanOneCallMovesTheWholeCount)
{
	const size_t count = kCallMost + 1024 * 1024 + 3;
	MappedBuffer buffer(count);
	ASSERT_NE(buffer.Bytes(), nullptr);
	const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	VFileDesc desc(nullptr, fd, FileAccess_ReadWrite);
	size_t moved = 0;
	EXPECT_EQ(desc.PutData(buffer.Bytes(), count, 0, &moved), VE_OK);
	EXPECT_EQ(moved, count);
	ASSERT_EQ(desc.SetPos(5 * kGiB, true), VE_OK);
	moved = 0;
	EXPECT_EQ(desc.PutDataAtPos(buffer.Bytes(), count, 0, &moved), VE_OK);
	EXPECT_EQ(moved, count);
	EXPECT_EQ(desc.GetPos(), 5 * kGiB + int64(count));
}

} // namespace
