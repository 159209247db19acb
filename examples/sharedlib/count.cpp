// A program on a shared library that is built on the toolbox: it hands the JSON text of its
// command line to the library, which counts up its member "count", and prints the text it gets
// back. A failure prints the error's text and ends the program with exit code 1.
//   count '{"count": 41}'

#include <cstdio>
#include <string>

#include "counter.h"

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: count JSON\n");
		return 2;
	}
	if (!counter::Start())
	{
		std::fprintf(stderr, "count: the toolbox did not start\n");
		return 2;
	}
	std::string text;
	const bool counted = counter::Increment(argv[1], text);
	counter::Stop();
	if (!counted)
	{
		std::fprintf(stderr, "count: %s\n", text.c_str());
		return 1;
	}
	std::printf("%s\n", text.c_str());
	return 0;
}
