// Reading a 10 MB XML bag file into a value bag and writing it back, against xerces SAX alone
// on the same file with handlers that do nothing: the cost of the handler stack and the bags.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include "IXMLDomWrapper.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VMemory.h"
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
		// The path is copied where it outlives the static strings destroyed before exit handlers.
		static char sPath[256];
		std::snprintf(sPath, sizeof(sPath), "%s", file.c_str());
		std::atexit([] { std::remove(sPath); });
		return file;
	}();
	return path;
}

// state.range(0) nested elements.
std::string NestedText(int64_t inLevels)
{
	std::string text;
	for (int64_t i = 0; i < inLevels; ++i)
		text += "<a>";
	for (int64_t i = 0; i < inLevels; ++i)
		text += "</a>";
	return text;
}

// A DOM document of state.range(0) nested elements, refused at the depth bound: the time of a
// refusal grows with the text read up to the bound, not with the depth past it (the ratio of
// 80,000 to 10,000 levels is 8 or less when it grows no faster than the text).
void BM_RefuseNestedDOMDocument(benchmark::State& state)
{
	VXMLParser::Init();
	const std::string text = NestedText(state.range(0));
	for (auto _ : state)
	{
		StErrorContextInstaller context;
		VXMLDOMNode_opaque* document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(text.data(), text.size());
		if (document != nullptr)
		{
			IXMLDomWrapper::ReleaseNode(document);
			state.SkipWithError("a document past the depth bound was built");
			break;
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RefuseNestedDOMDocument)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The same refusal by a SAX parse, as the bag, localisation and type readers make it.
void BM_RefuseNestedSAXParse(benchmark::State& state)
{
	VXMLParser::Init();
	const std::string text = NestedText(state.range(0));
	VXMLParser parser;
	for (auto _ : state)
	{
		StErrorContextInstaller context;
		VRefPtr<VNullXMLHandler> handler(new VNullXMLHandler, true);
		if (parser.Parse(text.data(), text.size(), handler.Get(), 0))
		{
			state.SkipWithError("a document past the depth bound was read");
			break;
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RefuseNestedSAXParse)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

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

// The writing side alone: one bag read before the loop, written to a file on every turn.
void BM_WriteBag(benchmark::State& state)
{
	VRefPtr<VFile> file(new VFile(VString(BagFile().c_str()), FilePathStyle_Posix), true);
	const std::string outPath = BagFile() + ".out";
	VRefPtr<VFile> out(new VFile(VString(outPath.c_str()), FilePathStyle_Posix), true);
	VRefPtr<VValueBag> bag(new VValueBag, true);
	LoadBagFromXML(*file, VString("bag"), *bag, kXMLParseValidateNever);
	for (auto _ : state)
		benchmark::DoNotOptimize(WriteBagToFileInXML(*bag, VString("bag"), out.Get(), false));
	std::remove(outPath.c_str());
}
BENCHMARK(BM_WriteBag)->Unit(benchmark::kMillisecond);

// The text alone: the same bag into a string, without the encoding and the file.
void BM_DumpBagXML(benchmark::State& state)
{
	VRefPtr<VFile> file(new VFile(VString(BagFile().c_str()), FilePathStyle_Posix), true);
	VRefPtr<VValueBag> bag(new VValueBag, true);
	LoadBagFromXML(*file, VString("bag"), *bag, kXMLParseValidateNever);
	for (auto _ : state)
	{
		VString xml;
		bag->DumpXML(xml, VString("bag"), false);
		benchmark::DoNotOptimize(xml.GetLength());
	}
}
BENCHMARK(BM_DumpBagXML)->Unit(benchmark::kMillisecond);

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

// ---------------------------------------------------------------------------------------------
// A bag's text loaded before the memory manager exists (a program that has not called Init, or
// has started only the task manager): a 4 Mi-character text split by a reference every 4 KiB
// reaches the bag as a thousand pieces appended one after the other, against the same text
// without references. With appends in amortised linear time the ratio stays near 1; it grew
// with the length when every append copied the whole text.

// A bag document whose text is 4 Mi characters and a '>' after every 4 KiB, written as the
// reference "&gt;" or as the character itself: the same text either way.
VString BagText(bool inWithReferences)
{
	std::string xml = "<bag>";
	const std::string piece = std::string(4096, 'x') + (inWithReferences ? "&gt;" : ">");
	for (int i = 0; i < 1024; ++i)
		xml += piece;
	xml += "</bag>";
	return VString(xml.c_str());
}

// The seconds a bag load of inXML takes in a child of this program that has no memory manager
// yet (the pointer is cleared in the child only); negative when the child fails.
double SecondsToLoadWithoutMemoryManager(const VString& inXML)
{
	int channel[2];
	if (::pipe(channel) != 0)
		return -1;
	const pid_t pid = ::fork();
	if (pid == 0)
	{
		::close(channel[0]);
		VObject::sCppMemMgr = nullptr;
		const auto start = std::chrono::steady_clock::now();
		VValueBag* bag = new VValueBag;
		const VError error = LoadBagFromXML(inXML, VString("bag"), *bag, kXMLParseValidateNever);
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		const double result = error == VE_OK ? seconds : -1;
		const bool written = ::write(channel[1], &result, sizeof(result)) == ssize_t(sizeof(result));
		std::_Exit(written ? 0 : 1);
	}
	::close(channel[1]);
	double seconds = -1;
	if (pid < 0 || ::read(channel[0], &seconds, sizeof(seconds)) != ssize_t(sizeof(seconds)))
		seconds = -1;
	::close(channel[0]);
	if (pid > 0)
		::waitpid(pid, nullptr, 0);
	return seconds;
}

// The time is the load with references; "ratio" divides it by the load without them.
void BM_BagTextWithReferencesBeforeInit(benchmark::State& state)
{
	BagFile();
	const VString withReferences = BagText(true);
	const VString withoutReferences = BagText(false);
	double totalWith = 0;
	double totalWithout = 0;
	for (auto _ : state)
	{
		const double with = SecondsToLoadWithoutMemoryManager(withReferences);
		const double without = SecondsToLoadWithoutMemoryManager(withoutReferences);
		if (with < 0 || without < 0)
		{
			state.SkipWithError("the load failed in the child");
			return;
		}
		state.SetIterationTime(with);
		totalWith += with;
		totalWithout += without;
	}
	state.counters["without_refs_ms"] = benchmark::Counter(1000 * totalWithout / double(state.iterations()));
	state.counters["ratio"] = benchmark::Counter(totalWith / totalWithout);
}
BENCHMARK(BM_BagTextWithReferencesBeforeInit)->UseManualTime()->Unit(benchmark::kMillisecond);

// A bag whose text is mostly not ASCII (accented Latin, CJK, emoji as surrogate pairs), about
// 10 MB once written in UTF-8.
VValueBag* RetainWideBag()
{
	BagFile();
	VValueBag* bag = new VValueBag;
	const VString name(u"Cr\u00e8me br\u00fbl\u00e9e \u4e2d\u6587\u5b57 \U0001F600 \u00e9t\u00e9");
	const VString text(u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 \u00fcber \U0001F680\U0001F680 fin");
	for (int i = 0; i < 100000; ++i)
	{
		VRefPtr<VValueBag> record(new VValueBag, true);
		record->SetValue(StPackedDictionaryKey("name"), name);
		record->AppendToCData(text);
		bag->AddElement(StPackedDictionaryKey("record"), record.Get());
	}
	return bag;
}

// Minor page faults of the process so far: the pages it has had the system map in.
long MinorFaults()
{
	rusage usage{};
	::getrusage(RUSAGE_SELF, &usage);
	return usage.ru_minflt;
}

// One bag written to a file on every turn, with the page faults that each write costs (the
// encoded block is made on every write and handed back to the system after it) and the size of
// the file.
void WriteBagFile(benchmark::State& state, const VValueBag& inBag)
{
	const std::string outPath = BagFile() + ".file";
	VRefPtr<VFile> out(new VFile(VString(outPath.c_str()), FilePathStyle_Posix), true);
	const long before = MinorFaults();
	for (auto _ : state)
		benchmark::DoNotOptimize(WriteBagToFileInXML(inBag, VString("bag"), out.Get(), false));
	state.counters["faults"] = benchmark::Counter(double(MinorFaults() - before), benchmark::Counter::kAvgIterations);
	int64 size = 0;
	out->GetSize(&size);
	state.counters["MB"] = double(size) / (1024 * 1024);
	std::remove(outPath.c_str());
}

void BM_WriteASCIIBagFile(benchmark::State& state)
{
	VRefPtr<VFile> file(new VFile(VString(BagFile().c_str()), FilePathStyle_Posix), true);
	VRefPtr<VValueBag> bag(new VValueBag, true);
	LoadBagFromXML(*file, VString("bag"), *bag, kXMLParseValidateNever);
	WriteBagFile(state, *bag);
}
BENCHMARK(BM_WriteASCIIBagFile)->Unit(benchmark::kMillisecond);

void BM_WriteWideBagFile(benchmark::State& state)
{
	VRefPtr<VValueBag> bag(RetainWideBag(), true);
	WriteBagFile(state, *bag);
}
BENCHMARK(BM_WriteWideBagFile)->Unit(benchmark::kMillisecond);

} // namespace
