// A program that never starts the XML library itself: every parse starts it for its own length
// and stops it after, counted with the program's own starts, from any number of threads.
// The suite's environment has started the library, so each test runs in a child that first
// gives that start back.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "../support/XMLWithoutStartUp.h"
#include "XMLTestSupport.h"

using namespace plim;
using namespace xmltest;

namespace
{

// The exit code of inBody run in a forked child without the suite's start of the library; -1
// when it did not end within the limit (it is then killed), -2 when it died of a signal.
int RunWithoutStartUp(const std::function<int()>& inBody)
{
	const pid_t pid = ::fork();
	if (pid == 0)
	{
		VXMLParser::DeInit();
		std::_Exit(inBody());
	}
	if (pid < 0)
		return -3;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	for (;;)
	{
		int status = 0;
		if (::waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
		if (std::chrono::steady_clock::now() >= deadline)
		{
			::kill(pid, SIGKILL);
			::waitpid(pid, &status, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

class XMLWithoutStartUp : public TempFolder
{
};

TEST_F(XMLWithoutStartUp, EveryEntryPointWorks)
{
	EXPECT_EQ(RunWithoutStartUp([this] { return plim::test::UseXMLWithoutStartUp(fRoot); }), 0)
		<< "1 or -2: crashed; 100 + n: the n-th entry point failed";
}

// Parses on several threads start and stop the library under one another; a document kept by
// one of them keeps the library up for it.
TEST(XMLWithoutStartUpThreads, ParsesOnSeveralThreadsShareTheLibrary)
{
	const int result = RunWithoutStartUp([] {
		const char bytes[] = "<bag a=\"1\"/>";
		VXMLDOMNode_opaque* document = nullptr;
		std::atomic<int> failures{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t)
			threads.emplace_back([&failures, &document, &bytes, t] {
				for (int i = 0; i < 25; ++i)
				{
					if (!plim::test::ReadsBag(VString("<bag a=\"1\"/>")))
						++failures;
					if (t == 0 && i == 10)
						document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(bytes, sizeof(bytes) - 1);
				}
			});
		for (std::thread& thread : threads)
			thread.join();
		if (failures != 0)
			return 101;
		VBlobWithPtr blob;
		size_t size = 0;
		const bool serialised = IXMLDomWrapper::SerializeToBlob(document, &blob, 0, &size, false) && size > 0;
		IXMLDomWrapper::ReleaseNode(document);
		return serialised ? 0 : 102;
	});
	EXPECT_EQ(result, 0) << "1 or -2: crashed; 101: a parse failed; 102: the kept document could not be written";
}

} // namespace
