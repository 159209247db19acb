// VString beside std::u16string: building from ASCII and from UTF-8 C strings, appending,
// copying then modifying one copy (copy-on-write against an eager copy), and finding a unit.
// Printf of a log line beside snprintf, and 1 MB of UTF-8 to VString and back beside ICU.
// Placeholders filled from a bag at two sizes, whose times give the cost's growth in one run.

#include <benchmark/benchmark.h>

#include <unicode/unistr.h>

#include <codecvt>
#include <cstdio>
#include <locale>
#include <string>

#include "VMemory.h"
#include "VString.h"
#include "VValueBag.h"

using namespace plim;

namespace {

void EnsureMemoryManager() { VCppMemMgr::Get(); }

const char kASCII[] = "The quick brown fox jumps over the lazy dog, then rests a while by the river bank.";
const char kUTF8[] = "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xE2\x82\xAC" "5 \xF0\x9F\x98\x80 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xC3\xBC\x62\x65r";

std::u16string LongText(size_t inLength)
{
	std::u16string text;
	for (size_t i = 0; i < inLength; ++i)
		text.push_back(char16_t(u'a' + i % 26));
	return text;
}

// ASCII C strings: VString widens pure ASCII without a converter. A literal's bytes are widened
// where it is written, as std::u16string's are.
void BM_VString_FromASCII(benchmark::State& state)
{
	EnsureMemoryManager();
	for (auto _ : state)
	{
		VString text(kASCII);
		benchmark::DoNotOptimize(text.GetCPointer());
	}
}
BENCHMARK(BM_VString_FromASCII);

void BM_u16string_FromASCII(benchmark::State& state)
{
	for (auto _ : state)
	{
		const size_t length = std::char_traits<char>::length(kASCII);
		std::u16string text(kASCII, kASCII + length);
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(BM_u16string_FromASCII);

// The same bytes where the compiler cannot see them (read from a file, say): widened at run time.
void BM_VString_FromASCIIAtRunTime(benchmark::State& state)
{
	EnsureMemoryManager();
	const char* bytes = kASCII;
	benchmark::DoNotOptimize(bytes);
	for (auto _ : state)
	{
		VString text(bytes);
		benchmark::DoNotOptimize(text.GetCPointer());
	}
}
BENCHMARK(BM_VString_FromASCIIAtRunTime);

void BM_u16string_FromASCIIAtRunTime(benchmark::State& state)
{
	const char* bytes = kASCII;
	benchmark::DoNotOptimize(bytes);
	for (auto _ : state)
	{
		const size_t length = std::char_traits<char>::length(bytes);
		std::u16string text(bytes, bytes + length);
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(BM_u16string_FromASCIIAtRunTime);

void BM_VString_FromUTF8(benchmark::State& state)
{
	EnsureMemoryManager();
	for (auto _ : state)
	{
		VString text(kUTF8);
		benchmark::DoNotOptimize(text.GetCPointer());
	}
}
BENCHMARK(BM_VString_FromUTF8);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_u16string_FromUTF8(benchmark::State& state)
{
	std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> converter;
	for (auto _ : state)
	{
		std::u16string text = converter.from_bytes(kUTF8);
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(BM_u16string_FromUTF8);
#pragma GCC diagnostic pop

// Appending units one at a time to an empty string.
void BM_VString_AppendUniChar(benchmark::State& state)
{
	EnsureMemoryManager();
	const int64_t count = state.range(0);
	for (auto _ : state)
	{
		VString text;
		for (int64_t i = 0; i < count; ++i)
			text.AppendUniChar(UniChar(u'a' + i % 26));
		benchmark::DoNotOptimize(text.GetCPointer());
	}
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_VString_AppendUniChar)->Arg(16)->Arg(1024)->Arg(65536);

void BM_u16string_AppendUniChar(benchmark::State& state)
{
	const int64_t count = state.range(0);
	for (auto _ : state)
	{
		std::u16string text;
		for (int64_t i = 0; i < count; ++i)
			text.push_back(char16_t(u'a' + i % 26));
		benchmark::DoNotOptimize(text.data());
	}
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_u16string_AppendUniChar)->Arg(16)->Arg(1024)->Arg(65536);

void BM_VString_AppendString(benchmark::State& state)
{
	EnsureMemoryManager();
	const std::u16string pieceText = LongText(40);
	const VString piece(pieceText.c_str());
	for (auto _ : state)
	{
		VString text;
		for (int i = 0; i < 100; ++i)
			text.AppendString(piece);
		benchmark::DoNotOptimize(text.GetCPointer());
	}
}
BENCHMARK(BM_VString_AppendString);

void BM_u16string_AppendString(benchmark::State& state)
{
	const std::u16string piece = LongText(40);
	for (auto _ : state)
	{
		std::u16string text;
		for (int i = 0; i < 100; ++i)
			text.append(piece);
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(BM_u16string_AppendString);

// Copy a text, then change one unit of the copy: VString copies the text only at the write.
void BM_VString_CopyThenModify(benchmark::State& state)
{
	EnsureMemoryManager();
	const std::u16string longText = LongText(size_t(state.range(0)));
	const VString source(longText.c_str());
	for (auto _ : state)
	{
		VString copy(source);
		copy.SetUniChar(1, u'X');
		benchmark::DoNotOptimize(copy.GetCPointer());
	}
}
BENCHMARK(BM_VString_CopyThenModify)->Arg(64)->Arg(4096);

void BM_u16string_CopyThenModify(benchmark::State& state)
{
	const std::u16string source = LongText(size_t(state.range(0)));
	for (auto _ : state)
	{
		std::u16string copy(source);
		copy[0] = u'X';
		benchmark::DoNotOptimize(copy.data());
	}
}
BENCHMARK(BM_u16string_CopyThenModify)->Arg(64)->Arg(4096);

// A copy that is only read: one atomic increment against a full copy.
void BM_VString_CopyOnly(benchmark::State& state)
{
	EnsureMemoryManager();
	const std::u16string longText = LongText(size_t(state.range(0)));
	const VString source(longText.c_str());
	for (auto _ : state)
	{
		VString copy(source);
		benchmark::DoNotOptimize(copy.GetCPointer());
	}
}
BENCHMARK(BM_VString_CopyOnly)->Arg(64)->Arg(4096);

void BM_u16string_CopyOnly(benchmark::State& state)
{
	const std::u16string source = LongText(size_t(state.range(0)));
	for (auto _ : state)
	{
		std::u16string copy(source);
		benchmark::DoNotOptimize(copy.data());
	}
}
BENCHMARK(BM_u16string_CopyOnly)->Arg(64)->Arg(4096);

// Find a unit near the end of the text.
void BM_VString_FindUniChar(benchmark::State& state)
{
	EnsureMemoryManager();
	std::u16string longText = LongText(size_t(state.range(0)));
	longText.back() = u'#';
	const VString text(longText.c_str());
	for (auto _ : state)
		benchmark::DoNotOptimize(text.FindUniChar(u'#'));
}
BENCHMARK(BM_VString_FindUniChar)->Arg(64)->Arg(4096);

void BM_u16string_FindUniChar(benchmark::State& state)
{
	std::u16string text = LongText(size_t(state.range(0)));
	text.back() = u'#';
	for (auto _ : state)
		benchmark::DoNotOptimize(text.find(u'#'));
}
BENCHMARK(BM_u16string_FindUniChar)->Arg(64)->Arg(4096);

// ---------------------------------------------------------------------------------------------
// Editing and search: exact search of a pattern and replacement of every occurrence by a longer
// text, beside the same work on std::u16string.

std::u16string SearchText()
{
	std::u16string text = LongText(10 * 1024);
	text.replace(text.size() - 20, 8, u"needle!!");
	return text;
}

void BM_VString_FindRawString(benchmark::State& state)
{
	EnsureMemoryManager();
	const std::u16string text = SearchText();
	const char16_t pattern[] = u"needle!!";
	for (auto _ : state)
		benchmark::DoNotOptimize(VString::FindRawString(text.data(), int32(text.size()), pattern, 8));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_VString_FindRawString);

void BM_u16string_FindString(benchmark::State& state)
{
	const std::u16string text = SearchText();
	const std::u16string pattern = u"needle!!";
	for (auto _ : state)
		benchmark::DoNotOptimize(text.find(pattern));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_u16string_FindString);

// Every 'q' of a text of the given length replaced by "<q>".
void BM_VString_ExchangeRawStringLonger(benchmark::State& state)
{
	EnsureMemoryManager();
	const VString source(LongText(size_t(state.range(0))).c_str());
	const VString pattern(u"q");
	const VString replacement(u"<q>");
	for (auto _ : state)
	{
		VString text(source);
		benchmark::DoNotOptimize(text.ExchangeRawString(pattern, replacement));
	}
}
BENCHMARK(BM_VString_ExchangeRawStringLonger)->Arg(1024)->Arg(65536);

void BM_u16string_ReplaceAllLonger(benchmark::State& state)
{
	const std::u16string source = LongText(size_t(state.range(0)));
	for (auto _ : state)
	{
		std::u16string text;
		text.reserve(source.size() + source.size() / 13);
		for (char16_t unit : source)
		{
			if (unit == u'q')
				text += u"<q>";
			else
				text += unit;
		}
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(BM_u16string_ReplaceAllLonger)->Arg(1024)->Arg(65536);


// A text of placeholders, half of them missing from the bag and kept, at 40,000 and 160,000
// units: the time per unit (the "units" rate) stays the same when the cost grows with the text,
// and the fitted complexity says so.
void BM_VString_FormatWithBag(benchmark::State& state)
{
	EnsureMemoryManager();
	VValueBag* bag = new VValueBag();
	bag->SetValue("name", VString("World"));
	const int32 units = int32(state.range(0));
	VString text;
	while (text.GetLength() < units)
		text.AppendCString("{missing}{name}");
	for (auto _ : state)
	{
		VString formatted(text);
		formatted.Format(bag, false);
		benchmark::DoNotOptimize(formatted.GetCPointer());
	}
	state.SetComplexityN(units);
	state.counters["units"] = benchmark::Counter(double(units), benchmark::Counter::kIsIterationInvariantRate);
	bag->Release();
}
BENCHMARK(BM_VString_FormatWithBag)->Arg(40000)->Arg(160000)->Complexity();

// A typical log line: a few numbers and two texts, formatted into a reused string.
void BM_VString_PrintfLogLine(benchmark::State& state)
{
	EnsureMemoryManager();
	const VString source("Updater");
	const VString path("/Applications/Example.app/Contents/MacOS/Example");
	VString line;
	for (auto _ : state)
	{
		line.Printf("%llu %04d-%02d-%02d [%S] %d - opened %S (%.1f ms)", 1234ULL, 2026, 12, 15, &source, 4, &path, 2.5);
		benchmark::DoNotOptimize(line.GetCPointer());
	}
}
BENCHMARK(BM_VString_PrintfLogLine);

void BM_snprintf_LogLine(benchmark::State& state)
{
	const char* source = "Updater";
	const char* path = "/Applications/Example.app/Contents/MacOS/Example";
	char line[1024];
	for (auto _ : state)
	{
		std::snprintf(line, sizeof(line), "%llu %04d-%02d-%02d [%s] %d - opened %s (%.1f ms)", 1234ULL, 2026, 12, 15,
					  source, 4, path, 2.5);
		benchmark::DoNotOptimize(line);
	}
}
BENCHMARK(BM_snprintf_LogLine);

// 1 MB of mixed UTF-8 (ASCII, accented letters, symbols, emoji).
std::string MegabyteOfUTF8()
{
	std::string text;
	while (text.size() < 1024 * 1024)
		text += kUTF8;
	return text;
}

void BM_VString_UTF8RoundTrip1MB(benchmark::State& state)
{
	EnsureMemoryManager();
	const std::string bytes = MegabyteOfUTF8();
	for (auto _ : state)
	{
		VString text;
		text.FromBlock(bytes.data(), bytes.size(), VTC_UTF_8);
		const StStringConverter<char> back(text, VTC_UTF_8);
		benchmark::DoNotOptimize(back.GetCPointer());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VString_UTF8RoundTrip1MB);

void BM_ICU_UTF8RoundTrip1MB(benchmark::State& state)
{
	const std::string bytes = MegabyteOfUTF8();
	for (auto _ : state)
	{
		icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), int32_t(bytes.size())));
		std::string back;
		text.toUTF8String(back);
		benchmark::DoNotOptimize(back.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ICU_UTF8RoundTrip1MB);

}  // namespace
