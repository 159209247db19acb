// Sets one member of the JSON object held in a file to a text, keeps the other members, writes
// the file back and prints the object as one line of JSON. It then reads the file once more and
// ends with exit code 1 when it does not hold what was written; a failure prints the errors'
// codes and parameters and ends with exit code 1 too.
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
#include <PlimBase/VValueBag.h>

using namespace plim;

namespace
{

// The errors of the context, oldest first: each one's component and number, then its
// parameters, which say what went wrong ("'plim' 550 (source /tmp/a.json, , line 1, position
// 11)"). An error's DumpToString gives only its code, component and task.
std::string ErrorsText(StErrorContextInstaller& inErrors)
{
	std::string text;
	for (const VRefPtr<VErrorBase>& error : inErrors.GetContext()->GetErrors())
	{
		const uint32 component = ErrorComponent(error->GetError());
		const char name[] = {char(component >> 24), char(component >> 16), char(component >> 8), char(component), 0};
		text += (text.empty() ? "'" : "; '") + std::string(name) + "' " + std::to_string(ErrorNumber(error->GetError()));
		const VValueBag* parameters = error->GetBag();
		const int32 count = parameters != nullptr ? parameters->GetAttributesCount() : 0;
		for (int32 i = 1; i <= count; ++i)
		{
			VString key, value;
			parameters->GetNthAttribute(i, &key)->GetString(value);
			text += (i == 1 ? " (" : ", ") + ToUTF8(key) + " " + ToUTF8(value) + (i == count ? ")" : "");
		}
	}
	return text;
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
			return Fail("json-edit: " + ErrorsText(errors));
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
			return Fail("json-edit: " + ErrorsText(errors));

		// What the file holds now: the member set, the others kept.
		VJSONValue written;
		if (VJSONImporter::ParseFile(file.Get(), written) != VE_OK || !written.IsObject())
			return Fail("json-edit: the file written back does not read: " + ErrorsText(errors));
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
