// Reading a 10 MB XML bag file into a value bag and writing it back, against xerces SAX alone
// on the same file with handlers that do nothing: the cost of the handler stack and the bags.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include "VError.h"
#include "VFile.h"
#include "VTask.h"
#include "VXMLBagHandler.h"

using namespace plim;

namespace {

// A bag file of about 10 MB: records with attributes and text, in groups.
const std::string& BagFile()
{
	static const std::string path = [] {
		VTaskMgr::Init(nullptr);
		VXMLParser::Init();
		std::string file = "/tmp/plim_bench_bag_" + std::to_string(::getpid()) + ".xml";
		std::ofstream out(file, std::ios::binary);
		out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><bag>";
		size_t written = 0;
		for (int group = 0; written < 10u * 1024 * 1024; ++group)
		{
			std::string chunk = "<group id=\"" + std::to_string(group) + "\">";
			for (int i = 0; i < 50; ++i)
				chunk += "<record name=\"record " + std::to_string(i) + "\" address=\"12 Main St &amp; 3rd\" n=\"" +
						 std::to_string(group * 50 + i) + "\">text of the record</record>";
			chunk += "</group>";
			out << chunk;
			written += chunk.size();
		}
		out << "</bag>";
		std::atexit([] { std::remove(BagFile().c_str()); });
		return file;
	}();
	return path;
}

void BM_ReadAndWriteBag(benchmark::State& state)
{
	VRefPtr<VFile> file(new VFile(VString(BagFile().c_str()), FilePathStyle_Posix), true);
	const std::string outPath = BagFile() + ".out";
	VRefPtr<VFile> out(new VFile(VString(outPath.c_str()), FilePathStyle_Posix), true);
	for (auto _ : state)
	{
		VRefPtr<VValueBag> bag(new VValueBag, true);
		benchmark::DoNotOptimize(LoadBagFromXML(*file, VString("bag"), *bag, kXMLParseValidateNever));
		benchmark::DoNotOptimize(WriteBagToFileInXML(*bag, VString("bag"), out.Get(), false));
	}
	std::remove(outPath.c_str());
}
BENCHMARK(BM_ReadAndWriteBag)->Unit(benchmark::kMillisecond);

void BM_ReadBag(benchmark::State& state)
{
	VRefPtr<VFile> file(new VFile(VString(BagFile().c_str()), FilePathStyle_Posix), true);
	for (auto _ : state)
	{
		VRefPtr<VValueBag> bag(new VValueBag, true);
		benchmark::DoNotOptimize(LoadBagFromXML(*file, VString("bag"), *bag, kXMLParseValidateNever));
	}
}
BENCHMARK(BM_ReadBag)->Unit(benchmark::kMillisecond);

// The front end alone: the same file through VXMLParser into a handler that takes every element
// and drops it, so that the handler stack and the strings are counted without the bags.
void BM_ParseIntoNullHandler(benchmark::State& state)
{
	VRefPtr<VFile> file(new VFile(VString(BagFile().c_str()), FilePathStyle_Posix), true);
	for (auto _ : state)
	{
		VXMLParser parser;
		VRefPtr<VNullXMLHandler> handler(new VNullXMLHandler, true);
		benchmark::DoNotOptimize(parser.Parse(file.Get(), handler.Get(), kXMLParseValidateNever));
	}
}
BENCHMARK(BM_ParseIntoNullHandler)->Unit(benchmark::kMillisecond);

void BM_XercesSAXAlone(benchmark::State& state)
{
	const std::string& path = BagFile();
	for (auto _ : state)
	{
		xercesc::SAXParser parser;
		parser.setValidationScheme(xercesc::SAXParser::Val_Never);
		xercesc::HandlerBase handler;
		parser.setDocumentHandler(&handler);
		parser.setErrorHandler(&handler);
		parser.parse(path.c_str());
		benchmark::DoNotOptimize(parser.getErrorCount());
	}
}
BENCHMARK(BM_XercesSAXAlone)->Unit(benchmark::kMillisecond);

} // namespace
