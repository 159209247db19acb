#pragma once
// Fixtures of the process tests: a temporary application bundle X.app, a process object whose
// executable lies in it, and a log listener that keeps the records it is handed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../support/ScopedEnvironment.h"
#include "VLogger.h"
#include "VProcess.h"
#include "VString.h"
#include "../support/UTF8.h"

namespace plim::test
{

inline void WriteFile(const std::string& inPath, const std::string& inBytes)
{
	std::ofstream out(inPath, std::ios::binary);
	out << inBytes;
}

inline std::string ReadFile(const std::string& inPath)
{
	std::ifstream in(inPath, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder holding X.app/Contents/{Info.plist, MacOS/, Resources/}; removed at the end.
class BundleFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/plim_process_XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fRoot = pattern;
		fBundle = fRoot + "/X.app";
		fContents = fBundle + "/Contents";
		fMacOS = fContents + "/MacOS";
		fResources = fContents + "/Resources";
		for (const std::string& folder : {fBundle, fContents, fMacOS, fResources})
			ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
		fExecutable = fMacOS + "/x";
		WriteInfoPlist("X", "1.2.3 build 17.456789");
	}

	void TearDown() override
	{
		if (!fRoot.empty())
			RemoveTree(fRoot);
	}

	void WriteInfoPlist(const std::string& inName, const std::string& inVersion)
	{
		WriteFile(fContents + "/Info.plist",
		          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
		          "<key>CFBundleName</key><string>" + inName +
		              "</string><key>CFBundleShortVersionString</key><string>" + inVersion +
		              "</string><key>CFBundleExecutable</key><string>x</string></dict></plist>\n");
	}

public:
	static void RemoveTree(const std::string& inPath);

protected:
	std::string fRoot, fBundle, fContents, fMacOS, fResources, fExecutable;
};

// A process object whose executable is the given path; it counts its version checks and can be
// told to fail them.
class TestProcess : public VProcess
{
public:
	TestProcess(const std::string& inExecutable, const std::string& inName, const std::string& inVersion)
	{
		_SetBundleFacts(FromUTF8(inExecutable), FromUTF8(inName), FromUTF8(inVersion));
	}

	bool DoCheckSystemVersion(SystemVersion inVersion) override
	{
		++fVersionChecks;
		fCheckedVersion = inVersion;
		// Every Linux system passes the toolbox's own check: a too old system is simulated.
		if (!fFailVersionCheck)
			return VProcess::DoCheckSystemVersion(inVersion);
		_ShowSystemVersionFailure(inVersion);
		return false;
	}
	void DoRun() override { ++fRuns; }

	int fVersionChecks = 0;
	int fRuns = 0;
	SystemVersion fCheckedVersion = MAC_10_9;
	bool fFailVersionCheck = false;
};

// Keeps the records the logger hands it.
class KeepingListener : public ILogListener
{
public:
	void Put(std::vector<const VValueBag*>& inBatch) override
	{
		std::lock_guard<std::mutex> lock(fMutex);
		for (const VValueBag* record : inBatch)
		{
			VString message;
			ILoggerBagKeys::message.Get(record, message);
			fLevels.push_back(ILoggerBagKeys::level.Get(record));
			fMessages.push_back(UTF8(message));
		}
	}

	std::mutex fMutex;
	std::vector<unsigned int> fLevels;
	std::vector<std::string> fMessages;
};

// Sets an environment variable for a scope.
using plim::test::StEnv;

} // namespace plim::test
