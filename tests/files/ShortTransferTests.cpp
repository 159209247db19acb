// Reads and writes whose system calls move fewer bytes than asked, as Linux does past
// 2 GiB - 4 KiB in one call: every layer of the files goes on until the whole count is moved or
// the end of the file is reached. The calls are cut short by the transfer seam, on small files.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <string>

#include "FaultInjection.h"
#include "FileTestSupport.h"
#include "VFile.h"
#include "VFileDesc.h"
#include "VFileStream.h"
#include "VMemoryBuffer.h"
#include "XMacFileDesc.h"

using namespace plim;
using namespace filetest;
using platformtest::ReadFile;

namespace
{

class ShortTransfers : public platformtest::TempTree
{
protected:
	void TearDown() override
	{
		SetTransferCallLimit(0);
		TempTree::TearDown();
	}
	VRefPtr<VFile> File(const std::string& inRelative) const
	{
		return VRefPtr<VFile>(new VFile(Text(Path(inRelative)), FilePathStyle_Posix), true);
	}
	VFileDesc* Open(const std::string& inRelative, FileAccess inAccess, FileOpenOptions inOptions = 0) const
	{
		VFileDesc* desc = nullptr;
		EXPECT_EQ(File(inRelative)->Open(inAccess, &desc, inOptions), VE_OK) << inRelative;
		return desc;
	}
};

TEST_F(ShortTransfers, EveryLayerMovesTheWholeCountCallAfterCall)
{
	struct Case
	{
		size_t most; // the most bytes one call moves
		size_t size;
	};
	const Case cases[] = {{1, 3001}, {7, 100003}, {4096, 100003}, {65535, 300007}};
	for (const Case& c : cases)
	{
		const std::string content = Pattern(c.size);
		const std::string at = std::to_string(c.most) + " " + std::to_string(c.size);
		MakeFile("data", content);
		for (const char* name : {"written", "streamed", "replaced"})
			::unlink(Path(name).c_str());
		SetTransferCallLimit(c.most);

		// The handle, at absolute offsets and at its position.
		std::unique_ptr<VFileDesc> desc(Open("data", FileAccess_Read));
		ASSERT_NE(desc, nullptr);
		std::string read(c.size, '\0');
		size_t count = 0;
		EXPECT_EQ(desc->GetData(read.data(), c.size, 0, &count), VE_OK) << at;
		EXPECT_EQ(count, c.size) << at;
		EXPECT_TRUE(read == content) << at;
		std::string rest(c.size, '\0');
		ASSERT_EQ(desc->SetPos(3, true), VE_OK);
		EXPECT_EQ(desc->GetDataAtPos(rest.data(), c.size - 3, 0, &count), VE_OK) << at;
		EXPECT_EQ(count, c.size - 3) << at;
		EXPECT_EQ(desc->GetPos(), int64(c.size)) << at;
		EXPECT_TRUE(rest.substr(0, c.size - 3) == content.substr(3)) << at;
		{
			// The end of the file still ends a read, with the bytes before it.
			StErrorContextInstaller quiet(false, true);
			ASSERT_EQ(desc->SetPos(10, true), VE_OK);
			EXPECT_EQ(desc->GetDataAtPos(rest.data(), c.size, 0, &count), VE_STREAM_END_OF_DATA) << at;
			EXPECT_EQ(count, c.size - 10) << at;
			EXPECT_EQ(desc->GetPos(), int64(c.size)) << at;
			EXPECT_EQ(desc->GetData(read.data(), c.size, 1, &count), VE_STREAM_END_OF_DATA) << at;
			EXPECT_EQ(count, c.size - 1) << at;
		}
		desc.reset(Open("written", FileAccess_ReadWrite, FileOpenOptions_Create));
		ASSERT_NE(desc, nullptr);
		EXPECT_EQ(desc->PutData(content.data(), c.size, 5, &count), VE_OK) << at;
		EXPECT_EQ(count, c.size) << at;
		ASSERT_EQ(desc->SetPos(int64(c.size) + 5, true), VE_OK);
		EXPECT_EQ(desc->PutDataAtPos(content.data(), c.size, 0, &count), VE_OK) << at;
		EXPECT_EQ(desc->GetPos(), 2 * int64(c.size) + 5) << at;
		desc.reset();
		EXPECT_TRUE(ReadFile(Path("written")) == std::string(5, '\0') + content + content) << at;

		// The stream, its transfers larger than its buffer going to the handle directly.
		{
			VFileStream out(File("streamed").Get(), FileOpenOptions_Create);
			ASSERT_EQ(out.OpenWriting(), VE_OK) << at;
			EXPECT_EQ(out.PutData(content.data(), c.size), VE_OK) << at;
			EXPECT_EQ(out.CloseWriting(), VE_OK) << at;
		}
		EXPECT_TRUE(ReadFile(Path("streamed")) == content) << at;
		{
			VFileStream in(File("streamed").Get());
			ASSERT_EQ(in.OpenReading(), VE_OK) << at;
			ASSERT_TRUE(in.SetBufferSize(512));
			std::string streamed(c.size, '\0');
			EXPECT_EQ(in.GetData(streamed.data(), c.size, &count), VE_OK) << at;
			EXPECT_EQ(count, c.size) << at;
			EXPECT_TRUE(streamed == content) << at;
			in.CloseReading();
		}

		// The whole content, read and written.
		VMemoryBuffer<> whole;
		EXPECT_EQ(File("data")->GetContent(whole), VE_OK) << at;
		EXPECT_TRUE(std::string(static_cast<const char*>(whole.GetDataPtr()), whole.GetDataSize()) == content) << at;
		EXPECT_EQ(File("replaced")->SetContent(content.data(), c.size), VE_OK) << at;
		EXPECT_TRUE(ReadFile(Path("replaced")) == content) << at;
	}
}

// A call that fails after others moved bytes ends the transfer with its own code, the count
// moved kept: here the process's file-size limit (its signal ignored, both put back after).
TEST_F(ShortTransfers, AFailureAfterSomeCallsGivesItsCodeAndTheCountMoved)
{
	const std::string content = Pattern(3000);
	std::unique_ptr<VFileDesc> desc(Open("limited", FileAccess_ReadWrite, FileOpenOptions_Create));
	ASSERT_NE(desc, nullptr);
	XMacFileDesc& impl = const_cast<XMacFileDesc&>(desc->GetImpl());
	SetTransferCallLimit(300);
	struct sigaction ignore = {}, old = {};
	ignore.sa_handler = SIG_IGN;
	::sigaction(SIGXFSZ, &ignore, &old);
	rlimit before = {};
	::getrlimit(RLIMIT_FSIZE, &before);
	const rlimit lowered = {1000, before.rlim_max};
	const bool limited = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
	size_t count = content.size();
	const VError result = impl.PutData(content.data(), count, 0, false);
	long long position = -1;
	impl.GetPos(&position);
	::setrlimit(RLIMIT_FSIZE, &before);
	::sigaction(SIGXFSZ, &old, nullptr);
	ASSERT_TRUE(limited);
	EXPECT_EQ(result, Posix(EFBIG));
	EXPECT_EQ(count, 1000u);
	EXPECT_EQ(position, 1000);
	desc.reset();
	EXPECT_TRUE(ReadFile(Path("limited")) == content.substr(0, 1000));
}

}  // namespace
