// The command-line parser. The input is cut at its zero bytes into at most 32 arguments (after
// the program path), parsed against options of every kind the parser reads: a flag, signed and
// unsigned numbers, texts, a list, a JSON value, paths, files and folders, and the positional
// arguments. What was parsed is then exported as JSON and as a manual page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VCommandLineParser.h"
#include "VFilePath.h"
#include "VJSONValue.h"

using namespace plim;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	std::vector<VString> arguments{VString("prog")};
	for (const std::string& piece : fuzz::Pieces(inData, inSize, 32))
		arguments.push_back(fuzz::TextOf(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
	StErrorContextInstaller errors(false, true);

	bool verbose = false;
	bool quiet = false;
	int count = 0;
	unsigned int size = 0;
	long long offset = 0;
	unsigned long long total = 0;
	VString output;
	std::vector<VString> items;
	VJSONValue json;
	VFilePath path;
	VRefPtr<VFile> file;
	VRefPtr<VFolder> folder;
	std::vector<VString> rest;
	VCommandLineParser parser(arguments);
	parser.AddOption(verbose, 'v', VString("verbose"), VString("More messages"));
	parser.AddOption(quiet, 'q', VString(), VString("No messages"));
	parser.AddOption(count, 'n', VString("count"), VString("How many"));
	parser.AddOption(size, 's', VString("size"), VString("How big"));
	parser.AddOption(offset, VString("offset"), VString("Where"));
	parser.AddOption(total, VString("total"), VString("All of it"));
	parser.AddOption(output, 'o', VString("output"), VString("Output file"));
	parser.AddOption(items, 'i', VString("item"), VString("One item"));
	parser.AddOption(json, 'j', VString("json"), VString("A JSON value"));
	parser.AddOption(path, 'p', VString("path"), VString("A path"));
	parser.AddOption(file, VString("file"), VString("An existing file"));
	parser.AddOption(folder, VString("folder"), VString("An existing folder"));
	parser.AddOption(verbose, 'x', VString("x-flag"), VString("A flag that takes a value"), true);
	parser.AddHelpParagraph(VString("What the tool does."));
	parser.AddRemainingArguments(rest);
	parser.Parse();
	VString text;
	parser.ExportAsJSON(&text);
	parser.ExportAsManPage(&text);
	return 0;
}
