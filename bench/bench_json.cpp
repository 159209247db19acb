// JSON text and binary forms on a generated document of about 10 MB (objects, arrays, numbers
// and strings with escapes): parsing and writing text against RapidJSON and nlohmann-json, and
// writing and reading the binary form. The toolbox reads UTF-16 text, so the document is
// converted once beforehand, outside the measures. The other libraries are measured when their
// headers are installed (rapidjson-dev, nlohmann-json3-dev).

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

#include <string>

#include "VJSONBinaryWriter.h"
#include "VJSONImporter.h"
#include "VJSONValue.h"
#include "VJSONWriter.h"

using namespace plim;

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

void BM_ParsePlim(benchmark::State& ioState)
{
	const VString& text = DocumentUTF16();
	for (auto _ : ioState)
	{
		VJSONValue value;
		VJSONImporter::ParseString(text, value, 0);
		benchmark::DoNotOptimize(value);
	}
	SetBytes(ioState);
}

#if PLIM_BENCH_RAPIDJSON
void BM_ParseRapidJSON(benchmark::State& ioState)
{
	const std::string& text = Document();
	for (auto _ : ioState)
	{
		rapidjson::Document document;
		document.Parse(text.c_str(), text.size());
		benchmark::DoNotOptimize(document);
	}
	SetBytes(ioState);
}
#endif

#if PLIM_BENCH_NLOHMANN
void BM_ParseNlohmann(benchmark::State& ioState)
{
	const std::string& text = Document();
	for (auto _ : ioState)
	{
		nlohmann::json document = nlohmann::json::parse(text);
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
BENCHMARK(BM_StringifyPlim)->Unit(benchmark::kMillisecond);
#if PLIM_BENCH_RAPIDJSON
BENCHMARK(BM_StringifyRapidJSON)->Unit(benchmark::kMillisecond);
#endif
#if PLIM_BENCH_NLOHMANN
BENCHMARK(BM_StringifyNlohmann)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_BinaryWritePlim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryReadPlim)->Unit(benchmark::kMillisecond);
