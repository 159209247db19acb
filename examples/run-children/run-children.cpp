// Runs three child processes at once, each from a plain thread of the program (a std::thread,
// no toolbox task) with a launcher of its own and a time limit: one that writes a result on its
// standard output, one that fails with a message on its standard error, and one that outlives
// its limit and is killed. Each thread reads its child's output while it runs, then ends the
// launcher with Shutdown and takes the exit status. A fourth child, run on the main task,
// shows the error that a time-out pushes there. The program prints what each child gave, and
// ends with exit code 1 when any of it is not what was expected.
//   run-children

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <PlimBase/VErrorContext.h>
#include <PlimBase/VProcess.h>
#include <PlimBase/VProcessLauncher.h>
#include <PlimBase/VString.h>

using namespace plim;

namespace
{

// What one child is to run and what it gave.
struct Child
{
	Child(const char* inCommandLine, int32 inLimitMs) : fCommandLine(inCommandLine), fLimitMs(inLimitMs) {}

	const char* fCommandLine;
	int32 fLimitMs;        // killed (with its process group) past this
	int32 fStarted = -1;   // Start's result: 0 when the program runs
	int32 fStatus = 0;     // its exit code, or -127 when a signal (the time limit's) ended it
	std::string fOutput;
	std::string fErrors;
	double fSeconds = 0;
};

// A text as one line: line feeds written "\n".
std::string Shown(const std::string& inText)
{
	std::string shown;
	for (char c : inText)
		shown += c == '\n' ? std::string("\\n") : std::string(1, c);
	return shown;
}

// Runs the child on the calling thread: starts it, reads both of its outputs until they end
// (a child that fills a pipe nobody reads would block until its limit), then waits for its end.
void RunChild(Child& ioChild)
{
	const auto begun = std::chrono::steady_clock::now();
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString(ioChild.fCommandLine));
	launcher.SetWaitClosingChildProcess(ioChild.fLimitMs);
	ioChild.fStarted = launcher.Start();
	if (ioChild.fStarted == 0)
	{
		// The child reads nothing: its standard input ends now.
		launcher.CloseStandardInput();
		bool outputEnded = false;
		bool errorsEnded = false;
		char block[4096];
		while (!outputEnded || !errorsEnded)
		{
			// Waits until either output has data or has ended: bit 1 the output, bit 2 the errors.
			const int32 ready = launcher.WaitForData();
			if ((ready & 1) != 0 && !outputEnded)
			{
				// The count read, 0 when nothing is there yet, -1 once the output has ended.
				const long count = launcher.ReadFromChild(block, sizeof(block));
				if (count < 0)
					outputEnded = true;
				else
					ioChild.fOutput.append(block, size_t(count));
			}
			if ((ready & 2) != 0 && !errorsEnded)
			{
				const long count = launcher.ReadErrorFromChild(block, sizeof(block));
				if (count < 0)
					errorsEnded = true;
				else
					ioChild.fErrors.append(block, size_t(count));
			}
		}
		// Without force, Shutdown returns once the child has ended (here, its outputs have ended
		// already); the status is then the child's.
		launcher.Shutdown();
		ioChild.fStatus = launcher.GetExitStatus();
	}
	ioChild.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

class RunChildren : public VProcess
{
public:
	int GetExitCode() const { return fExitCode; }

	void DoRun() override
	{
		std::vector<Child> children = {
			{"sh -c 'echo one two three | wc -w'", 10000},
			{"sh -c 'echo no such page >&2; exit 3'", 10000},
			{"sh -c 'echo started; sleep 30'", 1500},
		};
		// One thread per child, all at once. The launcher works from any thread once the
		// process object has started; on a plain thread its waiter and time bomb are threads of
		// its own, and the errors of the calls are dropped: the results tell what happened.
		std::vector<std::thread> threads;
		for (Child& child : children)
			threads.emplace_back(RunChild, std::ref(child));
		for (std::thread& thread : threads)
			thread.join();

		Check(children[0], "0 0 3\\n|");
		Check(children[1], "0 3 |no such page\\n");
		Check(children[2], "0 -127 started\\n|");

		// On the main task, the time-out also pushes an error, 'plim' 8, on the task's context
		// when Shutdown ends the launcher: the status alone (-127) does not tell a time-out from
		// another signal.
		StErrorContextInstaller errors(false);
		Child late("sleep 30", 500);
		RunChild(late);
		const bool timedOut = errors.GetLastError() == MakeKernelError(8);
		Check(late, "0 -127 |");
		std::printf("on the main task: the time-out's error %s\n", timedOut ? "'plim' 8" : "missing");
		if (!timedOut)
			fExitCode = 1;
	}

private:
	// Compares "started status output|errors" with what was expected.
	void Check(const Child& inChild, const std::string& inExpected)
	{
		const std::string got = std::to_string(inChild.fStarted) + " " + std::to_string(inChild.fStatus) + " " +
		                        Shown(inChild.fOutput) + "|" + Shown(inChild.fErrors);
		std::printf("%s (limit %d ms): started %d, status %d, %.1f s, output \"%s\", errors \"%s\"\n",
		            inChild.fCommandLine, inChild.fLimitMs, inChild.fStarted, inChild.fStatus, inChild.fSeconds,
		            Shown(inChild.fOutput).c_str(), Shown(inChild.fErrors).c_str());
		if (got != inExpected)
		{
			std::fprintf(stderr, "run-children: %s gave \"%s\", not \"%s\"\n", inChild.fCommandLine, got.c_str(),
			             inExpected.c_str());
			fExitCode = 1;
		}
	}

	int fExitCode = 0;
};

} // namespace

int main()
{
	RunChildren program;
	// Without Init no launcher that waits starts a child: Start returns -1 at once.
	if (!program.Init(0))
	{
		std::fprintf(stderr, "run-children: the toolbox did not start\n");
		return 2;
	}
	program.Run();
	return program.GetExitCode();
}
