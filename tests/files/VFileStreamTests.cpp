// The file stream: buffer sizes, reads and writes at every buffer boundary, positions past the
// end, sizes at close, text through the stream, the unopenable stream, and the write-back of a
// stream destroyed while writing.
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "FileTestSupport.h"
#include "VFile.h"
#include "VFileStream.h"

using namespace plim;
using namespace filetest;

namespace
{

class FileStreamTest : public platformtest::TempTree
{
protected:
	VRefPtr<VFile> File(const std::string& inRelative) const
	{
		return VRefPtr<VFile>(new VFile(Text(Path(inRelative)), FilePathStyle_Posix), true);
	}
};

// A stream over a file on a 1 MiB tmpfs of its own, "mnt", which a test may fill.
class FullFileStreamTest : public FileStreamTest
{
protected:
	void SetUp() override
	{
		FileStreamTest::SetUp();
		MakeFolder("mnt");
		if (::geteuid() != 0 || ::mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
			GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
		fMounted = true;
	}
	void TearDown() override
	{
		if (fMounted)
			::umount2(Path("mnt").c_str(), MNT_DETACH);
		FileStreamTest::TearDown();
	}
	// Fills the file system with the file "mnt/filler".
	void Fill() const
	{
		std::ofstream out(Path("mnt/filler"), std::ios::binary);
		const std::string block(65536, 'f');
		for (int i = 0; i < 32 && out; ++i)
			out.write(block.data(), std::streamsize(block.size()));
	}
	// Whether the file holds only bytes the stream was given: a prefix of the pattern written.
	bool HoldsOnlyWrittenBytes(const std::string& inRelative, const std::string& inWritten, size_t& outSize) const
	{
		const std::string bytes = platformtest::ReadFile(Path(inRelative));
		outSize = bytes.size();
		return bytes.size() <= inWritten.size() && inWritten.compare(0, bytes.size(), bytes) == 0;
	}

	bool fMounted = false;
};

// Small puts fill the buffer until the file system is full: the put whose buffer cannot be
// written answers 216, and so does the close, which leaves the file with only bytes that were
// written, however the size is set at close.
TEST_F(FullFileStreamTest, AFailedWriteLeavesOnlyTheBytesWritten)
{
	for (const bool setSize : {true, false})
	{
		SCOPED_TRACE(setSize ? "size set at close" : "size left at close");
		VRefPtr<VFile> file = File("mnt/big.bin");
		file->Create();
		const std::string pattern = Pattern(2 << 20);
		VFileStream stream(file.Get());
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		StErrorContextInstaller context;
		size_t taken = 0;
		VError failed = VE_OK;
		while (failed == VE_OK && taken + 1000 <= pattern.size())
		{
			failed = stream.PutData(pattern.data() + taken, 1000);
			if (failed == VE_OK)
				taken += 1000;
		}
		EXPECT_EQ(failed, Kernel(216));
		EXPECT_GT(taken, size_t(1 << 20)) << "the buffer took bytes the file system could not";
		EXPECT_EQ(stream.CloseWriting(setSize), Kernel(216));
		size_t size = 0;
		EXPECT_TRUE(HoldsOnlyWrittenBytes("mnt/big.bin", pattern, size)) << size << " bytes";
		EXPECT_LE(size, size_t(1 << 20));
		::unlink(Path("mnt/big.bin").c_str());
	}
}

// A move past the end whose flush fails does not grow the file over the bytes it could not
// write: the move answers 216, and the file is left without zeros in their place.
TEST_F(FullFileStreamTest, AMovePastTheEndWhoseFlushFailedDoesNotGrowTheFile)
{
	Fill();
	VRefPtr<VFile> file = File("mnt/moved.bin");
	file->Create();
	const std::string pattern = Pattern(1000);
	VFileStream stream(file.Get());
	ASSERT_EQ(stream.OpenWriting(), VE_OK);
	StErrorContextInstaller context;
	ASSERT_EQ(stream.PutData(pattern.data(), pattern.size()), VE_OK);
	EXPECT_EQ(stream.SetPos(100000), Kernel(216));
	EXPECT_EQ(stream.CloseWriting(true), Kernel(216));
	size_t size = 0;
	EXPECT_TRUE(HoldsOnlyWrittenBytes("mnt/moved.bin", pattern, size)) << size << " bytes";
}

// A flush that fails keeps what it could not write: flushed again once there is room, the bytes
// reach the file, which never holds zeros in their place.
TEST_F(FullFileStreamTest, AFlushThatFailedWritesItsBytesWhenTriedAgain)
{
	Fill();
	VRefPtr<VFile> file = File("mnt/late.bin");
	file->Create();
	const std::string pattern = Pattern(3000);
	VFileStream stream(file.Get());
	ASSERT_EQ(stream.OpenWriting(), VE_OK);
	StErrorContextInstaller context;
	ASSERT_EQ(stream.PutData(pattern.data(), 1000), VE_OK);
	EXPECT_EQ(stream.Flush(), Kernel(216));
	::unlink(Path("mnt/filler").c_str());
	EXPECT_EQ(stream.Flush(), VE_OK);
	EXPECT_EQ(stream.PutData(pattern.data() + 1000, 2000), VE_OK);
	EXPECT_EQ(stream.CloseWriting(true), VE_OK);
	EXPECT_TRUE(platformtest::ReadFile(Path("mnt/late.bin")) == pattern) << "the bytes of the failed flush are lost";
}

TEST_F(FileStreamTest, BufferSizesFollowTheFile)
{
	MakeFile("small", std::string(100, 'x'));
	MakeFile("empty", "");
	VFileStream small(File("small").Get());
	ASSERT_EQ(small.OpenReading(), VE_OK);
	EXPECT_EQ(small.GetBufferCapacity(), 100u);
	small.CloseReading();
	VFileStream empty(File("empty").Get());
	ASSERT_EQ(empty.OpenReading(), VE_OK);
	EXPECT_EQ(empty.GetBufferCapacity(), 32768u);
	empty.CloseReading();
}

TEST_F(FileStreamTest, ReadsAtEveryBufferBoundary)
{
	const size_t kBuffer = 64;
	const std::string content = Pattern(kBuffer * 4 + 3);
	MakeFile("data", content);
	// Chunk sizes around the buffer's capacity, read from offsets around its edges.
	for (size_t chunk : {size_t(1), kBuffer - 1, kBuffer, kBuffer + 1, kBuffer * 2 + 5})
		for (size_t start : {size_t(0), kBuffer - 1, kBuffer, kBuffer + 1})
		{
			VFileStream stream(File("data").Get());
			ASSERT_EQ(stream.OpenReading(), VE_OK);
			ASSERT_TRUE(stream.SetBufferSize(kBuffer));
			ASSERT_EQ(stream.SetPos(int64(start)), VE_OK);
			std::string read;
			std::string piece(chunk, '\0');
			for (;;)
			{
				size_t count = 0;
				const VError error = stream.GetData(piece.data(), chunk, &count);
				read.append(piece.data(), count);
				if (error != VE_OK)
				{
					EXPECT_EQ(error, VE_STREAM_END_OF_DATA);
					break;
				}
			}
			EXPECT_EQ(read, content.substr(start)) << "chunk " << chunk << " from " << start;
			stream.ResetLastError();
			stream.CloseReading();
		}
}

TEST_F(FileStreamTest, WritesAtEveryBufferBoundary)
{
	const size_t kBuffer = 64;
	for (size_t chunk : {size_t(1), kBuffer - 1, kBuffer, kBuffer + 1, kBuffer * 3})
	{
		const std::string content = Pattern(kBuffer * 5 + 7);
		VRefPtr<VFile> file = File("out" + std::to_string(chunk));
		ASSERT_EQ(file->Create(), VE_OK);
		VFileStream stream(file.Get());
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		ASSERT_TRUE(stream.SetBufferSize(kBuffer));
		for (size_t at = 0; at < content.size(); at += chunk)
			ASSERT_EQ(stream.PutData(content.data() + at, std::min(chunk, content.size() - at)), VE_OK);
		// Going back into written bytes and rewriting across the buffer's edge.
		ASSERT_EQ(stream.SetPos(int64(kBuffer - 2)), VE_OK);
		ASSERT_EQ(stream.PutData("WXYZ", 4), VE_OK);
		ASSERT_EQ(stream.CloseWriting(true), VE_OK);
		std::string expected = content;
		expected.replace(kBuffer - 2, 4, "WXYZ");
		EXPECT_EQ(platformtest::ReadFile(Path("out" + std::to_string(chunk))), expected) << chunk;
	}
}

TEST_F(FileStreamTest, SizesPositionsAndCloses)
{
	struct Case
	{
		std::string fName;
		size_t fWrite;
	} cases[] = {{"three", 3}, {"large", 40000}};
	for (const auto& c : cases)
	{
		VRefPtr<VFile> file = File(c.fName);
		file->Create();
		VFileStream stream(file.Get());
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		const std::string bytes = Pattern(c.fWrite);
		ASSERT_EQ(stream.PutData(bytes.data(), bytes.size()), VE_OK);
		ASSERT_EQ(stream.CloseWriting(true), VE_OK);
		EXPECT_EQ(platformtest::ReadFile(Path(c.fName)), bytes);
	}
	{
		// Ten bytes, bytes 2 and 3 replaced, moved to 10, closed without setting the size.
		VRefPtr<VFile> file = File("ten");
		file->Create();
		VFileStream stream(file.Get());
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		stream.PutData("0123456789", 10);
		stream.SetPos(2);
		stream.PutData("ab", 2);
		stream.SetPos(10);
		ASSERT_EQ(stream.CloseWriting(false), VE_OK);
		EXPECT_EQ(platformtest::ReadFile(Path("ten")), "01ab456789");
	}
	{
		VRefPtr<VFile> file = File("grow");
		file->Create();
		VFileStream stream(file.Get());
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		ASSERT_EQ(stream.SetPos(100), VE_OK);
		stream.CloseWriting(false);
		EXPECT_EQ(platformtest::ReadFile(Path("grow")).size(), 100u);
	}
	MakeFile("five", "12345");
	VFileStream reader(File("five").Get());
	ASSERT_EQ(reader.OpenReading(), VE_OK);
	EXPECT_EQ(reader.SetPos(5), VE_OK);
	{
		StErrorContextInstaller context;
		EXPECT_EQ(reader.SetPos(6), VE_STREAM_END_OF_DATA);
	}
	reader.ResetLastError();
	reader.CloseReading();
}

TEST_F(FileStreamTest, UnopenableStreamsStayClosed)
{
	StErrorContextInstaller context;
	VFileStream noFile(nullptr);
	EXPECT_EQ(noFile.OpenReading(), VE_STREAM_NO_FILE);
	EXPECT_FALSE(noFile.IsReading());
	VFileStream missing(File("missing").Get());
	EXPECT_EQ(missing.OpenReading(), Kernel(602));
	EXPECT_FALSE(missing.IsReading());
	// Once the file exists the same stream opens.
	MakeFile("missing", "now");
	missing.ResetLastError();
	EXPECT_EQ(missing.OpenReading(), VE_OK);
	missing.CloseReading();
}

TEST_F(FileStreamTest, DestroyedWhileWritingWritesBack)
{
	VRefPtr<VFile> file = File("pending");
	file->Create();
	{
		VFileStream stream(file.Get());
		ASSERT_EQ(stream.OpenWriting(), VE_OK);
		stream.PutData("buffered", 8);
	}
	EXPECT_EQ(platformtest::ReadFile(Path("pending")), "buffered");
}

TEST_F(FileStreamTest, TextThroughAFile)
{
	VRefPtr<VFile> file = File("strings.txt");
	file->Create();
	{
		VFileStream writer(file.Get());
		ASSERT_EQ(writer.OpenWriting(), VE_OK);
		writer.SetCharSet(VTC_UTF_16);
		writer.SetCarriageReturnMode(eCRM_LF);
		writer.WriteBOM();
		writer.PutText(V("\"k\" = \"v\u00E9\";\r\"k2\" = \"w\";"));
		ASSERT_EQ(writer.CloseWriting(true), VE_OK);
	}
	VFileStream reader(file.Get());
	ASSERT_EQ(reader.OpenReading(), VE_OK);
	bool mark = false;
	reader.GuessCharSetFromLeadingBytes(VTC_UTF_8, true, &mark);
	EXPECT_TRUE(mark);
	EXPECT_EQ(reader.GetCharSet(), VTC_UTF_16);
	VString line;
	EXPECT_EQ(reader.GetTextLine(line), VE_OK);
	EXPECT_EQ(S(line), "\"k\" = \"v\u00E9\";");
	EXPECT_EQ(reader.GetTextLine(line), VE_OK);
	EXPECT_EQ(S(line), "\"k2\" = \"w\";");
	EXPECT_EQ(reader.GetTextLine(line), VE_STREAM_END_OF_DATA);
	reader.ResetLastError();
	reader.CloseReading();
}

} // namespace
