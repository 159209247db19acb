// JSON text and binary forms on a generated document of about 10 MB (objects, arrays, numbers
// and strings with escapes): parsing and writing text against RapidJSON and nlohmann-json, and
// writing and reading the binary form. The toolbox reads UTF-16 text, so the document is
// converted once beforehand, outside the measures. The other libraries are measured when their
// headers are installed (rapidjson-dev, nlohmann-json3-dev).
//
// Reading is measured three ways for each library: the whole (parse, then free the document),
// the parse alone (the freeing not timed) and the freeing alone. The whole also counts the heap
// blocks taken per value of the document (allocs_per_value): this program puts a counting malloc
// in front of the C library's, where the global operator new and the toolbox's memory manager
// both end (calloc and realloc are not counted: the toolbox's reader calls neither).

#include <benchmark/benchmark.h>

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#define PLIM_BENCH_RAPIDJSON 1
#endif
#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define PLIM_BENCH_NLOHMANN 1
#endif

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "VJSONBinaryWriter.h"
#include "VJSONImporter.h"
#include "VJSONValue.h"
#include "VJSONWriter.h"

using namespace plim;

// Blocks taken from the C library on this thread.
namespace {
thread_local uint64_t tMallocCount = 0;
}

extern "C" void* __libc_malloc(size_t inSize);

extern "C" void* malloc(size_t inSize) noexcept
{
	++tMallocCount;
	return __libc_malloc(inSize);
}

namespace {

// Records of a few kinds of values, until the text passes the size.
const std::string& Document()
{
	static const std::string text = [] {
		std::string out = "[";
		uint32 seed = 12345;
		auto next = [&seed] {
			seed = seed * 1103515245u + 12345u;
			return seed >> 8;
		};
		for (int i = 0; out.size() < 10u * 1024u * 1024u; ++i)
		{
			if (i > 0)
				out += ',';
			out += "{\"id\":" + std::to_string(i) + ",\"name\":\"item \\\"" + std::to_string(next() % 100000) +
			       "\\\" \\u00e9\\n\",\"price\":" + std::to_string(next() % 100000) + "." + std::to_string(next() % 100) +
			       ",\"ratio\":" + std::to_string(double(next() % 1000000) / 7919.0) + ",\"active\":" +
			       ((next() & 1) ? "true" : "false") + ",\"tags\":[\"a\",\"bc\",\"def\"],\"nested\":{\"x\":" +
			       std::to_string(next() % 1000) + ",\"y\":[1,2,3,4,5],\"z\":null}}";
		}
		out += "]";
		return out;
	}();
	return text;
}

// Made once and kept to the end of the process: the values must not outlive the JSON model's
// own statics at exit.
const VString& DocumentUTF16()
{
	static const VString* text = new VString(Document().data(), Document().size(), VTC_UTF_8);
	return *text;
}

const VJSONValue& Parsed()
{
	static const VJSONValue* value = [] {
		VJSONValue* parsed = new VJSONValue();
		VJSONImporter::ParseString(DocumentUTF16(), *parsed, 0);
		return parsed;
	}();
	return *value;
}

void SetBytes(benchmark::State& ioState) { ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(Document().size())); }

// The values of a document, containers included (not the names of members).
size_t CountValues(const VJSONValue& inValue)
{
	size_t count = 1;
	if (const VJSONObject* object = inValue.GetObject())
	{
		for (size_t i = 0; i < object->GetPropertyCount(); ++i)
			count += CountValues(object->GetNthPropertyValue(i));
	}
	else if (const VJSONArray* array = inValue.GetArray())
	{
		for (size_t i = 0; i < array->GetCount(); ++i)
			count += CountValues(array->GetAt(i));
	}
	return count;
}

// The blocks taken per iteration and per value of the document.
void SetAllocations(benchmark::State& ioState, uint64_t inMallocs, size_t inValues)
{
	if (ioState.iterations() > 0 && inValues > 0)
		ioState.counters["allocs_per_value"] = double(inMallocs) / double(ioState.iterations()) / double(inValues);
}

void BM_ParsePlim(benchmark::State& ioState)
{
	const VString& text = DocumentUTF16();
	const size_t values = CountValues(Parsed());
	const uint64_t before = tMallocCount;
	for (auto _ : ioState)
	{
		VJSONValue value;
		VJSONImporter::ParseString(text, value, 0);
		benchmark::DoNotOptimize(value);
	}
	SetAllocations(ioState, tMallocCount - before, values);
	SetBytes(ioState);
}

void BM_ParsePlimAlone(benchmark::State& ioState)
{
	const VString& text = DocumentUTF16();
	for (auto _ : ioState)
	{
		VJSONValue value;
		VJSONImporter::ParseString(text, value, 0);
		benchmark::DoNotOptimize(value);
		ioState.PauseTiming();
		value.SetUndefined();
		ioState.ResumeTiming();
	}
	SetBytes(ioState);
}

void BM_TeardownPlim(benchmark::State& ioState)
{
	const VString& text = DocumentUTF16();
	for (auto _ : ioState)
	{
		ioState.PauseTiming();
		VJSONValue value;
		VJSONImporter::ParseString(text, value, 0);
		ioState.ResumeTiming();
		value.SetUndefined();
		benchmark::DoNotOptimize(value);
	}
	SetBytes(ioState);
}

#if PLIM_BENCH_RAPIDJSON
size_t CountValues(const rapidjson::Value& inValue)
{
	size_t count = 1;
	if (inValue.IsObject())
	{
		for (auto it = inValue.MemberBegin(); it != inValue.MemberEnd(); ++it)
			count += CountValues(it->value);
	}
	else if (inValue.IsArray())
	{
		for (const rapidjson::Value& element : inValue.GetArray())
			count += CountValues(element);
	}
	return count;
}

void BM_ParseRapidJSON(benchmark::State& ioState)
{
	const std::string& text = Document();
	rapidjson::Document counted;
	counted.Parse(text.c_str(), text.size());
	const size_t values = CountValues(counted);
	const uint64_t before = tMallocCount;
	for (auto _ : ioState)
	{
		rapidjson::Document document;
		document.Parse(text.c_str(), text.size());
		benchmark::DoNotOptimize(document);
	}
	SetAllocations(ioState, tMallocCount - before, values);
	SetBytes(ioState);
}

void BM_ParseRapidJSONAlone(benchmark::State& ioState)
{
	const std::string& text = Document();
	for (auto _ : ioState)
	{
		auto document = std::make_unique<rapidjson::Document>();
		document->Parse(text.c_str(), text.size());
		benchmark::DoNotOptimize(*document);
		ioState.PauseTiming();
		document.reset();
		ioState.ResumeTiming();
	}
	SetBytes(ioState);
}

void BM_TeardownRapidJSON(benchmark::State& ioState)
{
	const std::string& text = Document();
	for (auto _ : ioState)
	{
		ioState.PauseTiming();
		auto document = std::make_unique<rapidjson::Document>();
		document->Parse(text.c_str(), text.size());
		ioState.ResumeTiming();
		document.reset();
		benchmark::DoNotOptimize(document);
	}
	SetBytes(ioState);
}
#endif

#if PLIM_BENCH_NLOHMANN
size_t CountValues(const nlohmann::json& inValue)
{
	size_t count = 1;
	if (inValue.is_structured())
	{
		for (const nlohmann::json& element : inValue)
			count += CountValues(element);
	}
	return count;
}

void BM_ParseNlohmann(benchmark::State& ioState)
{
	const std::string& text = Document();
	const size_t values = CountValues(nlohmann::json::parse(text));
	const uint64_t before = tMallocCount;
	for (auto _ : ioState)
	{
		nlohmann::json document = nlohmann::json::parse(text);
		benchmark::DoNotOptimize(document);
	}
	SetAllocations(ioState, tMallocCount - before, values);
	SetBytes(ioState);
}

void BM_ParseNlohmannAlone(benchmark::State& ioState)
{
	const std::string& text = Document();
	for (auto _ : ioState)
	{
		std::optional<nlohmann::json> document(nlohmann::json::parse(text));
		benchmark::DoNotOptimize(*document);
		ioState.PauseTiming();
		document.reset();
		ioState.ResumeTiming();
	}
	SetBytes(ioState);
}

void BM_TeardownNlohmann(benchmark::State& ioState)
{
	const std::string& text = Document();
	for (auto _ : ioState)
	{
		ioState.PauseTiming();
		std::optional<nlohmann::json> document(nlohmann::json::parse(text));
		ioState.ResumeTiming();
		document.reset();
		benchmark::DoNotOptimize(document);
	}
	SetBytes(ioState);
}
#endif

void BM_StringifyPlim(benchmark::State& ioState)
{
	const VJSONValue& value = Parsed();
	for (auto _ : ioState)
	{
		VString text;
		VJSONWriter(kJSONStringifyQuoteStrings).StringifyValue(value, text);
		benchmark::DoNotOptimize(text);
	}
	SetBytes(ioState);
}

#if PLIM_BENCH_RAPIDJSON
void BM_StringifyRapidJSON(benchmark::State& ioState)
{
	rapidjson::Document document;
	document.Parse(Document().c_str(), Document().size());
	for (auto _ : ioState)
	{
		rapidjson::StringBuffer buffer;
		rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
		document.Accept(writer);
		benchmark::DoNotOptimize(buffer.GetString());
	}
	SetBytes(ioState);
}
#endif

#if PLIM_BENCH_NLOHMANN
void BM_StringifyNlohmann(benchmark::State& ioState)
{
	const nlohmann::json document = nlohmann::json::parse(Document());
	for (auto _ : ioState)
	{
		std::string text = document.dump();
		benchmark::DoNotOptimize(text);
	}
	SetBytes(ioState);
}
#endif

void BM_BinaryWritePlim(benchmark::State& ioState)
{
	const VJSONValue& value = Parsed();
	for (auto _ : ioState)
	{
		VMemoryBuffer<> bytes;
		VJSONBinaryWriter().StreamValue(value, bytes);
		benchmark::DoNotOptimize(bytes.GetDataPtr());
	}
	SetBytes(ioState);
}

void BM_BinaryReadPlim(benchmark::State& ioState)
{
	VMemoryBuffer<> bytes;
	VJSONBinaryWriter().StreamValue(Parsed(), bytes);
	for (auto _ : ioState)
	{
		VJSONValue value;
		VJSONBinaryImporter(bytes.GetDataPtr(), bytes.GetDataSize()).GetValue(value);
		benchmark::DoNotOptimize(value);
	}
	SetBytes(ioState);
}

}  // namespace

BENCHMARK(BM_ParsePlim)->Unit(benchmark::kMillisecond);
#if PLIM_BENCH_RAPIDJSON
BENCHMARK(BM_ParseRapidJSON)->Unit(benchmark::kMillisecond);
#endif
#if PLIM_BENCH_NLOHMANN
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ParsePlimAlone)->Unit(benchmark::kMillisecond);
#if PLIM_BENCH_RAPIDJSON
BENCHMARK(BM_ParseRapidJSONAlone)->Unit(benchmark::kMillisecond);
#endif
#if PLIM_BENCH_NLOHMANN
BENCHMARK(BM_ParseNlohmannAlone)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_TeardownPlim)->Unit(benchmark::kMillisecond);
#if PLIM_BENCH_RAPIDJSON
// Its teardown takes about a millisecond: a fixed count keeps the untimed parses bounded.
BENCHMARK(BM_TeardownRapidJSON)->Unit(benchmark::kMillisecond)->Iterations(50);
#endif
#if PLIM_BENCH_NLOHMANN
BENCHMARK(BM_TeardownNlohmann)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_StringifyPlim)->Unit(benchmark::kMillisecond);
#if PLIM_BENCH_RAPIDJSON
BENCHMARK(BM_StringifyRapidJSON)->Unit(benchmark::kMillisecond);
#endif
#if PLIM_BENCH_NLOHMANN
BENCHMARK(BM_StringifyNlohmann)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_BinaryWritePlim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryReadPlim)->Unit(benchmark::kMillisecond);
