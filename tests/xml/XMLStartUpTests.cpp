// A program that never starts the XML library through the toolbox: the first parse starts it,
// from any number of threads, and it stays started beside the program's own use of xerces-c.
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

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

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

// Parses on several threads share the library the first of them starts; a document kept by
// one of them outlives the parses.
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

// What a program that uses the XML library itself does: start it, read a document, stop it.
bool ParseOnItsOwn()
{
	using namespace xercesc;
	XMLPlatformUtils::Initialize();
	bool read = false;
	{
		static const char bytes[] = "<own><x/></own>";
		MemBufInputSource input(reinterpret_cast<const XMLByte*>(bytes), sizeof(bytes) - 1, "own");
		XercesDOMParser parser;
		parser.parse(input);
		const DOMDocument* document = parser.getDocument();
		if (parser.getErrorCount() == 0 && document != nullptr && document->getDocumentElement() != nullptr)
		{
			char* name = XMLString::transcode(document->getDocumentElement()->getTagName());
			read = std::string(name) == "own";
			XMLString::release(&name);
		}
	}
	XMLPlatformUtils::Terminate();
	return read;
}

// A thread of the program starts, uses and stops the library on its own, round after round,
// while the toolbox parses on other threads: neither side stops it under the other.
TEST(XMLWithoutStartUpThreads, ProgramsOwnStartsAndStopsBesideToolboxParses)
{
	const int result = RunWithoutStartUp([] {
		if (!plim::test::ReadsBag(VString("<bag a=\"1\"/>")))
			return 101;
		std::atomic<bool> programDone{false};
		std::atomic<int> programFailures{0};
		std::atomic<int> toolboxFailures{0};
		std::atomic<int> toolboxParses{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < 3; ++t)
			threads.emplace_back([&] {
				for (int i = 0; i < 100000 && !programDone; ++i)
				{
					if (!plim::test::ReadsBag(VString("<bag a=\"1\"/>")))
						++toolboxFailures;
					++toolboxParses;
				}
			});
		threads.emplace_back([&] {
			// The rounds begin once the toolbox's threads parse.
			while (toolboxParses < 3)
				std::this_thread::yield();
			for (int round = 0; round < 64; ++round)
				if (!ParseOnItsOwn())
					++programFailures;
			programDone = true;
		});
		for (std::thread& thread : threads)
			thread.join();
		if (programFailures != 0)
			return 102;
		if (toolboxFailures != 0)
			return 103;
		// The program's last stop left the toolbox's start in place, and the toolbox's parses
		// keep the library they started.
		if (!plim::test::ReadsBag(VString("<bag a=\"1\"/>")))
			return 104;
		if (xercesc::XMLPlatformUtils::fgMemoryManager == nullptr)
			return 105;
		// A DeInit that balances the program's Init stops it; the next parse starts it again.
		if (!VXMLParser::Init())
			return 106;
		VXMLParser::DeInit();
		if (xercesc::XMLPlatformUtils::fgMemoryManager != nullptr)
			return 106;
		return plim::test::ReadsBag(VString("<bag a=\"1\"/>")) ? 0 : 104;
	});
	EXPECT_EQ(result, 0) << "1 or -2: crashed; 101, 103, 104: a toolbox parse failed; 102: the program's own parse "
							"failed; 105: the library was stopped after a parse; 106: a balanced DeInit left it started";
}

} // namespace
