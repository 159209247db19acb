// VString beside std::u16string: building from ASCII and from UTF-8 C strings, appending,
// copying then modifying one copy (copy-on-write against an eager copy), and finding a unit.

#include <benchmark/benchmark.h>

#include <codecvt>
#include <locale>
#include <string>

#include "VMemory.h"
#include "VString.h"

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

// ASCII C strings: VString widens pure ASCII without a converter.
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

}  // namespace
