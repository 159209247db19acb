// Collated comparison and word search through the international manager's collator, against
// the same work done with ICU directly (one Collator, one StringSearch), on a 10 KB text.

#include <benchmark/benchmark.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "VCollator.h"
#include "VIntlMgr.h"

using namespace plim;

namespace {

// About 10 KB of UTF-16 text of accented French words, with the searched word near the end.
const std::u16string& Text()
{
	static const std::u16string sText = [] {
		const std::u16string words[] = {u"été ", u"Résumé ", u"garçon ", u"forêt ", u"naïve ", u"cœur ", u"Noël ",
										u"déjà ", u"über ", u"façade "};
		std::u16string text;
		size_t i = 0;
		// Each UTF-16 unit takes two bytes, so the loop stops at the first word that brings the
		// text to 5,120 units or more. It always adds whole words, so the text can run a few units
		// past 10 KB.
		while (text.size() * 2 < 10 * 1024)
			text += words[i++ % 10];
		// Added once, after the loop, and matched by none of the ten words above, so a search has
		// to cross nearly the whole text before it succeeds.
		text += u"Élégance ";
		return text;
	}();
	return sText;
}

// Lower case and without accents: it equals the "Élégance" in the text only when the comparison
// ignores case and accents.
const char16_t kWord[] = u"elegance";
// Counts the letters without the terminating zero that the array also holds.
const int kWordLength = 8;

VIntlMgr* Manager()
{
	// Created by the first caller and kept until the process ends. The benchmarks call this before
	// their loops, so the creation isn't timed.
	static VIntlMgr* sMgr = VIntlMgr::Create(1036, 1036, 1);
	return sMgr;
}

void BM_Plim_CompareShort(benchmark::State& state)
{
	VCollator* collator = Manager()->GetCollator();
	for (auto _ : state)
		benchmark::DoNotOptimize(collator->CompareString(u"Résumé", 6, u"resume", 6, false));
}
BENCHMARK(BM_Plim_CompareShort);

void BM_ICU_CompareShort(benchmark::State& state)
{
	UErrorCode status = U_ZERO_ERROR;
	std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(icu::Locale("fr", "FR"), status));
	// Primary strength compares base letters only, so "Résumé" and "resume" come out equal and no
	// early difference ends the comparison.
	coll->setStrength(icu::Collator::PRIMARY);
	icu::UnicodeString a(u"Résumé"), b(u"resume");
	for (auto _ : state)
		benchmark::DoNotOptimize(coll->compare(a, b, status));
}
BENCHMARK(BM_ICU_CompareShort);

void BM_Plim_CompareText(benchmark::State& state)
{
	VCollator* collator = Manager()->GetCollator();
	std::u16string other = Text();
	// Replaces the final space, so the two texts differ only in their last unit and the comparison
	// has to get through everything before it.
	other.back() = u'x';
	for (auto _ : state)
		benchmark::DoNotOptimize(collator->CompareString(Text().data(), int(Text().size()), other.data(),
														 int(other.size()), false));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}
BENCHMARK(BM_Plim_CompareText);

void BM_ICU_CompareText(benchmark::State& state)
{
	UErrorCode status = U_ZERO_ERROR;
	std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(icu::Locale("fr", "FR"), status));
	coll->setStrength(icu::Collator::PRIMARY);
	std::u16string other = Text();
	other.back() = u'x';
	// The copies into ICU's own string type are made before the loop, so only the comparison is
	// timed.
	icu::UnicodeString a(Text().data(), int32_t(Text().size())), b(other.data(), int32_t(other.size()));
	for (auto _ : state)
		benchmark::DoNotOptimize(coll->compare(a, b, status));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}
BENCHMARK(BM_ICU_CompareText);

void BM_Plim_FindWord(benchmark::State& state)
{
	VCollator* collator = Manager()->GetCollator();
	int length = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(
			collator->FindString(Text().data(), int(Text().size()), kWord, kWordLength, false, &length));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}
BENCHMARK(BM_Plim_FindWord);

void BM_ICU_FindWord(benchmark::State& state)
{
	UErrorCode status = U_ZERO_ERROR;
	std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(icu::Locale("fr", "FR"), status));
	coll->setStrength(icu::Collator::PRIMARY);
	icu::UnicodeString text(Text().data(), int32_t(Text().size()));
	icu::UnicodeString pattern(kWord, kWordLength);
	// The search uses the collator without owning it, so coll must outlive it; being declared
	// first, it is destroyed last. The null break iterator leaves matches free of word boundary
	// limits.
	icu::StringSearch search(pattern, text, static_cast<icu::RuleBasedCollator*>(coll.get()), nullptr, status);
	for (auto _ : state)
	{
		// Puts the reused search back to its initial position, so that every iteration scans from
		// the start of the text.
		search.reset();
		benchmark::DoNotOptimize(search.first(status));
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}
BENCHMARK(BM_ICU_FindWord);

// A new StringSearch per call: what a caller without a cached search pays.
void BM_ICU_FindWordFreshSearch(benchmark::State& state)
{
	UErrorCode status = U_ZERO_ERROR;
	std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(icu::Locale("fr", "FR"), status));
	coll->setStrength(icu::Collator::PRIMARY);
	icu::UnicodeString text(Text().data(), int32_t(Text().size()));
	icu::UnicodeString pattern(kWord, kWordLength);
	for (auto _ : state)
	{
		// Built inside the loop on purpose: preparing the pattern is part of the measured time
		// here, while the collator and both strings are still shared.
		icu::StringSearch search(pattern, text, static_cast<icu::RuleBasedCollator*>(coll.get()), nullptr, status);
		benchmark::DoNotOptimize(search.first(status));
	}
}
BENCHMARK(BM_ICU_FindWordFreshSearch);

// The same comparison and search through VString, which reaches the collator of the current
// task's international manager.
void BM_VString_EqualToStringText(benchmark::State& state)
{
	// Read up to the terminating zero, which works because the text holds no zero unit. Both
	// strings are built before the timed loop.
	const VString text(Text().c_str());
	std::u16string other = Text();
	other.back() = u'x';
	const VString otherText(other.c_str());
	for (auto _ : state)
		benchmark::DoNotOptimize(text.EqualToString(otherText, false));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}
BENCHMARK(BM_VString_EqualToStringText);

void BM_VString_FindWord(benchmark::State& state)
{
	const VString text(Text().c_str());
	const VString word(kWord);
	int32 length = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(text.Find(word, 1, false, &length));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}
BENCHMARK(BM_VString_FindWord);

}  // namespace
