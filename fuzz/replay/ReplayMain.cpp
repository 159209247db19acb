// Runs a fuzz target's entry point once on every input file of the folders (or files) given,
// without the fuzzer: the replay of seeds and of kept regression inputs in the ordinary build.
// Every target is linked in, its entry points renamed after it (ReplayTargets.h, made by the
// build); the first argument names the one to run.
//   fuzz_replay <target> <folder or file>...
// A file named *.repeat describes a large input instead of holding it, one directive a line:
//   count N      how many times the open and close pieces are repeated
//   head TEXT    put once before them; open TEXT, close TEXT: the repeated pieces; tail TEXT
// where TEXT may use \n, \t, \\ and \xHH. Lines starting with '#' are comments.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct ReplayTarget
{
	const char* fName;
	int (*fTestOneInput)(const uint8_t* inData, size_t inSize);
	int (*fInitialize)(int* ioArgc, char*** ioArgv);
};

#include "ReplayTargets.h"

namespace fs = std::filesystem;

namespace {

std::string Unescaped(const std::string& inText)
{
	std::string text;
	for (size_t i = 0; i < inText.size(); ++i)
	{
		if (inText[i] != '\\' || i + 1 >= inText.size())
		{
			text.push_back(inText[i]);
			continue;
		}
		const char c = inText[++i];
		if (c == 'n')
			text.push_back('\n');
		else if (c == 't')
			text.push_back('\t');
		else if (c == 'x' && i + 2 < inText.size())
		{
			text.push_back(char(std::stoi(inText.substr(i + 1, 2), nullptr, 16)));
			i += 2;
		}
		else
			text.push_back(c);
	}
	return text;
}

bool Expanded(const std::string& inDescription, std::string& outInput)
{
	std::istringstream lines(inDescription);
	std::string line;
	long count = 0;
	std::string head, open, close, tail;
	while (std::getline(lines, line))
	{
		if (line.empty() || line[0] == '#')
			continue;
		const size_t space = line.find(' ');
		const std::string word = line.substr(0, space);
		const std::string value = space == std::string::npos ? std::string() : Unescaped(line.substr(space + 1));
		if (word == "count")
			count = std::strtol(value.c_str(), nullptr, 10);
		else if (word == "head")
			head = value;
		else if (word == "open")
			open = value;
		else if (word == "close")
			close = value;
		else if (word == "tail")
			tail = value;
		else
			return false;
	}
	if (count < 0 || count > 10'000'000)
		return false;
	outInput = head;
	for (long i = 0; i < count; ++i)
		outInput += open;
	for (long i = 0; i < count; ++i)
		outInput += close;
	outInput += tail;
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc < 3)
	{
		std::fprintf(stderr, "usage: %s <target> <folder or file>...\n", argv[0]);
		return 2;
	}
	const ReplayTarget* target = nullptr;
	for (const ReplayTarget& one : kReplayTargets)
		if (std::strcmp(one.fName, argv[1]) == 0)
			target = &one;
	if (target == nullptr)
	{
		std::fprintf(stderr, "replay: no fuzz target named %s\n", argv[1]);
		return 2;
	}
	if (target->fInitialize != nullptr)
		target->fInitialize(&argc, &argv);
	std::vector<fs::path> files;
	for (int i = 2; i < argc; ++i)
	{
		const fs::path place(argv[i]);
		if (fs::is_directory(place))
		{
			for (const fs::directory_entry& entry : fs::directory_iterator(place))
				if (entry.is_regular_file())
					files.push_back(entry.path());
		}
		else if (fs::is_regular_file(place))
			files.push_back(place);
		else
		{
			std::fprintf(stderr, "replay: no input at %s\n", argv[i]);
			return 2;
		}
	}
	std::sort(files.begin(), files.end());
	if (files.empty())
	{
		std::fprintf(stderr, "replay: no input files\n");
		return 2;
	}
	for (const fs::path& file : files)
	{
		std::ifstream in(file, std::ios::binary);
		std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		if (file.extension() == ".repeat" && !Expanded(std::string(input), input))
		{
			std::fprintf(stderr, "replay: %s is not a repeat description\n", file.c_str());
			return 2;
		}
		std::printf("replay: %s (%zu bytes)\n", file.c_str(), input.size());
		std::fflush(stdout);
		// A copy of its own, so that reading past the input's end is seen by the sanitizer.
		std::vector<uint8_t> bytes(input.begin(), input.end());
		bytes.reserve(1);
		target->fTestOneInput(bytes.data(), bytes.size());
	}
	std::printf("replay: %zu inputs passed\n", files.size());
	return 0;
}
