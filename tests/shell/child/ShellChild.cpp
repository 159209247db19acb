// A command-line program on the process shell, run by the shell tests. Its first argument
// chooses what it does:
//   parse <code> ... - prints every argument the parser gets ("ARG <text>"), answers <code>
//   run              - prints "READY", runs the default message loop, prints "LOOP ENDED"
//   slowquit         - as run, then sleeps 5 s in DoQuit (time for a second SIGQUIT)
// A refused start exits with the shell's exit code.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "VCommandLineParser.h"
#include "VProcessIPC.h"
#include "VTextConverter.h"

using namespace plim;

namespace
{

std::string UTF8(const VString& inText)
{
	StStringConverter<char> bytes(inText, VTC_UTF_8);
	return std::string(bytes.GetCPointer(), bytes.GetSize());
}

class ShellChild : public VProcessIPC
{
public:
	int DoParseCommandLine(VCommandLineParser&) override
	{
		const std::vector<VString> arguments = BuildArgumentList(sProcessCommandLineArgc, sProcessCommandLineArgv);
		fMode = arguments.size() > 1 ? UTF8(arguments[1]) : std::string();
		if (fMode != "parse")
			return 0;
		for (size_t i = 1; i < arguments.size(); ++i)
			std::printf("ARG %s\n", UTF8(arguments[i]).c_str());
		std::fflush(stdout);
		return arguments.size() > 2 ? std::atoi(UTF8(arguments[2]).c_str()) : 0;
	}
	void DoRun() override
	{
		std::printf("READY\n");
		std::fflush(stdout);
		VProcessIPC::DoRun();
		std::printf("LOOP ENDED\n");
		std::fflush(stdout);
	}
	void DoQuit() override
	{
		if (fMode == "slowquit")
			std::this_thread::sleep_for(std::chrono::seconds(5));
	}

private:
	std::string fMode;
};

} // namespace

int main(int argc, char** argv)
{
	sProcessCommandLineArgc = argc;
	sProcessCommandLineArgv = argv;
	int code = 0;
	{
		ShellChild process;
		if (process.Init(0))
			process.Run();
		else
			code = process.GetExitCode();
	}
	return code;
}
