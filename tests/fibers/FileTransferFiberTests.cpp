// Copies and moves started on a fibre run on a worker thread while the fibre waits.

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PosixThread.h"
#include "VTask.h"
#include "VFile.h"
#include "VFilePath.h"
#include "XMacFile.h"

using namespace plim;

namespace {

struct Probe
{
	// Stays 0 until RecordThread has run, so the test can tell a call that never happened from one
	// on the wrong thread.
	int32 fThread = 0;
};

int RecordThread(void* inContext)
{
	static_cast<Probe*>(inContext)->fThread = CurrentThreadSystemID();
	return 42;
}

}  // namespace

TEST(FiberFileTransfer, RunsOnAWorkerThreadAndHandsBackItsResult)
{
	// Holds because the global environment in FiberTests.cpp starts the task manager in fibre
	// mode.
	ASSERT_TRUE(VTask::GetCurrent()->IsFiber());
	Probe probe;
	// The probe lives on this stack and is read without a lock, which relies on the call returning
	// only after RecordThread has ended.
	EXPECT_EQ(RunOutsideFiber(RecordThread, &probe), 42);
	EXPECT_NE(probe.fThread, 0);
	EXPECT_NE(probe.fThread, CurrentThreadSystemID());
}

TEST(FiberFileTransfer, CopyFromAFibreCompletes)
{
	char pattern[] = "/tmp/plim-fiber-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	char real[PATH_MAX];
	// mkdtemp has replaced the XXXXXX in place, so pattern now names the new folder.
	ASSERT_NE(::realpath(pattern, real), nullptr);
	const std::string root = real;
	// The temporary stream closes at the end of the statement, so the bytes are written before the
	// copy starts.
	std::ofstream(root + "/a.txt") << "content";
	std::filesystem::create_directory(root + "/dest");
	VFilePath source;
	XMacFile::GetFilePathFromPosixPath((root + "/a.txt").c_str(), false, source);
	VFilePath dest;
	XMacFile::GetFilePathFromPosixPath((root + "/dest").c_str(), true, dest);
	VRefPtr<VFile> file(new VFile(source), true);
	VFile* copy = nullptr;
	// The target is the folder, and the copy keeps the source's name in it: dest/a.txt.
	ASSERT_EQ(file->GetImpl().Copy(dest, nullptr, &copy, 0), VE_OK);
	ASSERT_NE(copy, nullptr);
	copy->Release();
	std::ifstream in(root + "/dest/a.txt");
	std::string content;
	in >> content;
	EXPECT_EQ(content, "content");
	std::filesystem::remove_all(root);
}
