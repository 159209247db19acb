// Value bag attributes beside std::map: setting and reading 20 integer attributes through
// static keys (hash computed once, index above five keys) against string-keyed map entries.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "VLong.h"
#include "VValueBag.h"

using namespace plim;

namespace {

constexpr int kKeyCount = 20;

// Built on the first call and never changed afterwards: Keys() borrows pointers into these
// strings, so a later push_back or edit could leave its keys dangling.
const std::vector<std::string>& Names()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> result;
		for (int i = 0; i < kKeyCount; ++i)
			result.push_back("attribute_" + std::to_string(i));
		return result;
	}();
	return names;
}

// Borrowed keys over the names, as static keys of the system are.
const std::vector<StPackedDictionaryKey>& Keys()
{
	// The initializer calls Names(), so the names finish construction before the keys and, as
	// function statics, are destroyed after them.
	static const std::vector<StPackedDictionaryKey> keys = [] {
		std::vector<StPackedDictionaryKey> result;
		for (const std::string& name : Names())
			result.emplace_back(name.c_str());
		return result;
	}();
	return keys;
}

void BM_BagSet20(benchmark::State& state)
{
	const auto& keys = Keys();
	for (auto _ : state)
	{
		// Creation and Release sit inside the timed loop, so each iteration pays for the bag's
		// whole life, as BM_MapSet20 does for its map.
		VValueBag* bag = new VValueBag();
		VLong value;
		for (int i = 0; i < kKeyCount; ++i)
		{
			value.FromLong(i);
			bag->SetValue(keys[size_t(i)], value);
		}
		benchmark::DoNotOptimize(bag);
		bag->Release();
	}
	// Counts attributes, not bags: 1000 iterations report 20000 items, which keeps the rate
	// comparable with the map's.
	state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_MapSet20(benchmark::State& state)
{
	const auto& names = Names();
	for (auto _ : state)
	{
		std::map<std::string, int> map;
		for (int i = 0; i < kKeyCount; ++i)
			map[names[size_t(i)]] = i;
		benchmark::DoNotOptimize(map);
	}
	state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_BagGet20(benchmark::State& state)
{
	const auto& keys = Keys();
	// Filled once before the loop, so only the lookups are timed.
	VValueBag* bag = new VValueBag();
	for (int i = 0; i < kKeyCount; ++i)
		bag->SetValue(keys[size_t(i)], VLong(i));
	VLong value;
	for (auto _ : state)
	{
		int64 sum = 0;
		for (int i = 0; i < kKeyCount; ++i)
		{
			bag->GetValue(keys[size_t(i)], value);
			sum += value.GetLong();
		}
		// The sum, 0 + 1 + ... + 19 = 190, is handed over so that the compiler cannot drop the
		// reads.
		benchmark::DoNotOptimize(sum);
	}
	bag->Release();
	state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_MapGet20(benchmark::State& state)
{
	const auto& names = Names();
	std::map<std::string, int> map;
	for (int i = 0; i < kKeyCount; ++i)
		map[names[size_t(i)]] = i;
	for (auto _ : state)
	{
		int64 sum = 0;
		// The iterator is dereferenced without a check against end(), which relies on the fill
		// above having inserted every name.
		for (int i = 0; i < kKeyCount; ++i)
			sum += map.find(names[size_t(i)])->second;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kKeyCount);
}

}  // namespace

BENCHMARK(BM_BagSet20);
BENCHMARK(BM_MapSet20);
BENCHMARK(BM_BagGet20);
BENCHMARK(BM_MapGet20);
