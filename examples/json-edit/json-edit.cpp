// Sets one member of the JSON object held in a file to a text, keeps the other members, writes
// the file back and prints the object as one line of JSON. It then reads the file once more and
// ends with exit code 1 when it does not hold what was written; a failure prints the error's
// text and ends with exit code 1 too.
//   json-edit FILE.json MEMBER TEXT

#include <cstdio>
#include <filesystem>
#include <string>

#include <PlimBase/VError.h>
#include <PlimBase/VErrorContext.h>
#include <PlimBase/VFile.h>
#include <PlimBase/VJSONImporter.h>
#include <PlimBase/VJSONObject.h>
#include <PlimBase/VJSONValue.h>
#include <PlimBase/VJSONWriter.h>
#include <PlimBase/VProcess.h>
#include <PlimBase/VString.h>

using namespace plim;

namespace
{

// The text of the last error pushed on the context: its code, its description and parameters.
std::string LastErrorText(StErrorContextInstaller& inErrors)
{
	VString text;
	if (VErrorBase* last = inErrors.GetContext()->GetLast())
		last->DumpToString(text);
	return ToUTF8(text);
}

class JSONEdit : public VProcess
{
public:
	JSONEdit(const char* inPath, const char* inMember, const char* inText)
	    : fPath(std::filesystem::absolute(inPath).string()), fMember(FromUTF8(inMember)), fText(FromUTF8(inText))
	{
	}

	int GetExitCode() const { return fExitCode; }

	void DoRun() override
	{
		StErrorContextInstaller errors;
		VRefPtr<VFile> file(new VFile(FromUTF8(fPath), FilePathStyle_Posix), true);

		VJSONValue document;
		if (VJSONImporter::ParseFile(file.Get(), document) != VE_OK)
			return Fail("json-edit: " + LastErrorText(errors));
		if (!document.IsObject())
			return Fail("json-edit: " + fPath + " holds no JSON object");
		const size_t membersBefore = document.GetObject()->GetPropertyCount();
		const bool replaces = document.GetObject()->HasProperty(fMember);

		document.SetProperty(fMember, VJSONValue(fText));
		// The options word decides whether the text is JSON: kJSONStringifyQuoteStrings quotes
		// the member names and the strings. Without it the writer gives {name:value}, which no
		// JSON reader takes.
		if (VJSONWriter::StringifyValueToFile(file.Get(), document, kJSONStringifyQuoteStrings | kJSONStringifyPretty) !=
		    VE_OK)
			return Fail("json-edit: " + LastErrorText(errors));

		// What the file holds now: the member set, the others kept.
		VJSONValue written;
		if (VJSONImporter::ParseFile(file.Get(), written) != VE_OK || !written.IsObject())
			return Fail("json-edit: the file written back does not read: " + LastErrorText(errors));
		VString member;
		written.GetProperty(fMember).GetString(member);
		const size_t membersAfter = written.GetObject()->GetPropertyCount();
		if (member != fText || membersAfter != membersBefore + (replaces ? 0 : 1))
			return Fail("json-edit: the file written back holds " + std::to_string(membersAfter) + " members and \"" +
			            ToUTF8(member) + "\" for " + ToUTF8(fMember));

		VString line;
		written.Stringify(line, kJSONStringifyQuoteStrings);
		std::printf("%s\n", ToUTF8(line).c_str());
	}

private:
	void Fail(const std::string& inMessage)
	{
		std::fprintf(stderr, "%s\n", inMessage.c_str());
		fExitCode = 1;
	}

	std::string fPath;
	VString fMember;
	VString fText;
	int fExitCode = 0;
};

} // namespace

int main(int argc, char** argv)
{
	if (argc != 4)
	{
		std::fprintf(stderr, "usage: json-edit FILE.json MEMBER TEXT\n");
		return 2;
	}
	JSONEdit program(argv[1], argv[2], argv[3]);
	if (!program.Init(0))
	{
		std::fprintf(stderr, "json-edit: the toolbox did not start\n");
		return 2;
	}
	program.Run();
	return program.GetExitCode();
}
