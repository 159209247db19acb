// A first program on the toolbox: it starts the process object, reads the JSON file named on its
// command line, adds 1 to the member "count" of its object (a missing member counts as 0), and
// writes the file back. A failure prints the error's number (and where the text breaks off) and
// ends the program with exit code 1.
//   first FILE.json

#include <cstdio>
#include <filesystem>

#include <PlimBase/VError.h>
#include <PlimBase/VErrorContext.h>
#include <PlimBase/VFile.h>
#include <PlimBase/VJSONImporter.h>
#include <PlimBase/VJSONValue.h>
#include <PlimBase/VJSONWriter.h>
#include <PlimBase/VLong.h>
#include <PlimBase/VProcess.h>
#include <PlimBase/VString.h>
#include <PlimBase/VValueBag.h>

using namespace plim;

namespace
{

class FirstProgram : public VProcess
{
public:
	explicit FirstProgram(const char* inPath) : fPath(std::filesystem::absolute(inPath).string()) {}

	int GetExitCode() const { return fExitCode; }

	// Runs on the main task: the errors of the calls below go to its error context, where the
	// installer collects them.
	void DoRun() override
	{
		StErrorContextInstaller errors;
		// A file object is reference-counted: it starts at 1, and the holder adopts that reference
		// and releases it when it goes.
		VRefPtr<VFile> file(new VFile(FromUTF8(fPath), FilePathStyle_Posix), true);
		VJSONValue document;
		VError error = VJSONImporter::ParseFile(file.Get(), document);
		if (error == VE_OK && !document.IsObject())
		{
			std::fprintf(stderr, "first: %s holds no JSON object\n", fPath.c_str());
			fExitCode = 1;
			return;
		}
		if (error == VE_OK)
		{
			const VJSONValue count = document.GetProperty("count");
			document.SetProperty("count", VJSONValue(count.IsNumber() ? count.GetNumber() + 1 : 1.0));
			error = VJSONWriter::StringifyValueToFile(file.Get(), document,
			                                           kJSONStringifyQuoteStrings | kJSONStringifyPretty);
		}
		if (error != VE_OK)
		{
			// The last error pushed tells what failed in its parameters: for JSON that is not
			// well formed, the file (followed by ", "), the line and the position. Its
			// DumpToString gives only the code, the component and the task.
			VErrorBase* last = errors.GetContext()->GetLast();
			const VValueBag* parameters = last != nullptr ? last->GetBag() : nullptr;
			VString source;
			VLong line, position;
			if (parameters != nullptr && parameters->GetValue("line", line))
			{
				parameters->GetValue("source", source);
				parameters->GetValue("position", position);
				std::fprintf(stderr, "first: error %d in %sline %d, position %d\n", ErrorNumber(error),
				             ToUTF8(source).c_str(), int(line.GetLong()), int(position.GetLong()));
			}
			else
			{
				std::fprintf(stderr, "first: error %d reading %s\n", ErrorNumber(error), fPath.c_str());
			}
			fExitCode = 1;
		}
	}

private:
	std::string fPath;
	int fExitCode = 0;
};

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: first FILE.json\n");
		return 2;
	}
	// The process object starts the toolbox: the task manager with this thread as the main task,
	// the error layer, the international manager. Nothing of the toolbox may run before its Init.
	FirstProgram program(argv[1]);
	if (!program.Init(0))
	{
		std::fprintf(stderr, "first: the toolbox did not start\n");
		return 2;
	}
	program.Run();
	return program.GetExitCode();
}
