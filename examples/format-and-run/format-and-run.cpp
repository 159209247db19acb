// Formats a text with printf conversions and one with "{name}" placeholders, writes a date in
// three forms, then runs two child processes: one that gets a text on its standard input and
// gives it back in capitals, one that fails with a message on its standard error. It prints what
// it made and got, and ends with exit code 1 when any of it is not the text expected.
//   format-and-run

#include <cstdio>
#include <string>

#include <PlimBase/VIntlMgr.h>
#include <PlimBase/VLong.h>
#include <PlimBase/VProcess.h>
#include <PlimBase/VProcessLauncher.h>
#include <PlimBase/VString.h>
#include <PlimBase/VTime.h>
#include <PlimBase/VValueBag.h>

using namespace plim;

namespace
{

std::string Text(const VProcessLauncher::Buffer& inBuffer)
{
	return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

class FormatAndRun : public VProcess
{
public:
	int GetExitCode() const { return fExitCode; }

	void DoRun() override
	{
		// printf conversions, with %S for a VString (its address).
		const VString user("Ada");
		VString line;
		line.Printf("%S copied %d files (%.1f MiB) in %03d ms", &user, 42, 3.26, 7);
		Check("printf", ToUTF8(line), "Ada copied 42 files (3.3 MiB) in 007 ms");

		// Placeholders filled from a bag's attributes. A bag is reference-counted: it is made
		// with new and released, never declared on the stack (its destructor is not public).
		VValueBag* bag = new VValueBag;
		bag->SetValue("name", VString("Ada"));
		bag->SetValue("count", VLong(3));
		VString message("{name} has {count} new messages{missing}");
		message.Format(bag, true);
		bag->Release();
		Check("placeholders", ToUTF8(message), "Ada has 3 new messages");

		// A date: the RFC 3339 and RFC 822 forms, and a pattern of the international manager
		// (the month names of a pattern come in the user's language, so only digits are checked).
		VTime date;
		date.FromUTCTime(2024, 2, 29, 12, 30, 5, 0);
		VString rfc3339, rfc822, pattern, named;
		date.GetRfc3339String(rfc3339, kXMLTimeUTC | kXMLTimeNoMilliseconds);
		date.GetRfc822String(rfc822);
		VIntlMgr* intl = VIntlMgr::GetCurrentIntlManager();
		intl->FormatDateTimeWithPattern(date, VString("yyyy-MM-dd HH:mm"), true, nullptr, pattern);
		intl->FormatDateTimeWithPattern(date, VString("d MMMM yyyy"), true, nullptr, named);
		Check("RFC 3339", ToUTF8(rfc3339), "2024-02-29T12:30:05Z");
		Check("RFC 822", ToUTF8(rfc822), "Thu, 29 Feb 2024 12:30:05 GMT");
		Check("pattern", ToUTF8(pattern), "2024-02-29 12:30");
		std::printf("in words: %s\n", ToUTF8(named).c_str());

		// A child fed on its standard input, its output collected. A bare program name is looked
		// up in this program's own folder, then on PATH, never in the current folder.
		VProcessLauncher::Buffer input, output, errors;
		const std::string text = ToUTF8(line);
		input.PutData(text.data(), text.size());
		int status = -1;
		uint32 result = VProcessLauncher::ExecuteCommandLine(VString("tr a-z A-Z"), 0, &input, &output, &errors,
		                                                     nullptr, nullptr, &status);
		Check("tr", std::to_string(result) + " " + std::to_string(status) + " " + Text(output),
		      "0 0 ADA COPIED 42 FILES (3.3 MIB) IN 007 MS");

		// A child that fails: the call itself succeeds (0); the child's exit code is the status.
		// The arguments after the command line are passed as they are, spaces and all.
		VProcessLauncher::Buffer failedOutput, failedErrors;
		std::vector<VString> arguments{VString("-c"), VString("echo no such page >&2; exit 3")};
		result = VProcessLauncher::ExecuteCommandLine(VString("sh"), 0, nullptr, &failedOutput, &failedErrors, nullptr,
		                                              nullptr, &status, nullptr, &arguments);
		Check("sh", std::to_string(result) + " " + std::to_string(status) + " " + Text(failedErrors),
		      "0 3 no such page\n");
	}

private:
	void Check(const char* inWhat, const std::string& inGot, const std::string& inExpected)
	{
		std::printf("%s: %s\n", inWhat, inGot.c_str());
		if (inGot != inExpected)
		{
			std::fprintf(stderr, "format-and-run: %s gave \"%s\", not \"%s\"\n", inWhat, inGot.c_str(),
			             inExpected.c_str());
			fExitCode = 1;
		}
	}

	int fExitCode = 0;
};

} // namespace

int main()
{
	FormatAndRun program;
	// The task manager that Init starts is what a launcher waits for its child with: without it
	// ExecuteCommandLine returns kNoTaskManager at once and runs nothing.
	if (!program.Init(0))
	{
		std::fprintf(stderr, "format-and-run: the toolbox did not start\n");
		return 2;
	}
	program.Run();
	return program.GetExitCode();
}
