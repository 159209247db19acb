#include "ICUCollator.h"

#include <unicode/coll.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/usearch.h>

#include <array>
#include <memory>
#include <new>

namespace plim {

namespace {

// The ordinary form of each unit of the Halfwidth and Fullwidth Forms block (U+FF00-U+FFEF),
// 0 where the compatibility mapping is not a single unit. Built once from ICU's NFKC data.
struct WidthTable
{
	std::array<char16_t, 0xF0> fMap{};

	WidthTable()
	{
		UErrorCode status = U_ZERO_ERROR;
		const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
		for (int i = 0; i < 0xF0; ++i)
		{
			UChar src = UChar(0xFF00 + i);
			UChar dst[4];
			UErrorCode one = U_ZERO_ERROR;
			int32_t len = (nfkc != nullptr && U_SUCCESS(status)) ? unorm2_normalize(nfkc, &src, 1, dst, 4, &one) : 0;
			fMap[size_t(i)] = (U_SUCCESS(one) && len == 1 && dst[0] != src) ? char16_t(dst[0]) : char16_t(0);
		}
	}
};

const WidthTable& _GetWidthTable()
{
	static const WidthTable sTable;
	return sTable;
}

inline UCollator* _Coll(void* p) { return static_cast<UCollator*>(p); }
inline UStringSearch* _Search(void* p) { return static_cast<UStringSearch*>(p); }

// Closes a string search made for one call.
struct SearchCloser
{
	void operator()(UStringSearch* inSearch) const { usearch_close(inSearch); }
};

}  // namespace

ICUCollator::ICUCollator(const std::string& inLocaleName)
{
	UErrorCode status = U_ZERO_ERROR;
	UCollator* coll = ucol_open(inLocaleName.c_str(), &status);
	if (U_FAILURE(status))
	{
		if (coll != nullptr)
			ucol_close(coll);
		return;
	}
	// Canonically equivalent texts (composed or decomposed accents) must compare equal.
	ucol_setAttribute(coll, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
	icu::Collator* tertiary = icu::Collator::fromUCollator(coll)->clone();
	if (U_FAILURE(status) || tertiary == nullptr)
	{
		delete tertiary;
		ucol_close(coll);
		return;
	}
	ucol_setStrength(coll, UCOL_PRIMARY);
	tertiary->setStrength(icu::Collator::TERTIARY);
	fCollators[0] = coll;
	fCollators[1] = tertiary->toUCollator();
}

ICUCollator::~ICUCollator()
{
	for (void* search : fSearches)
		if (search != nullptr)
			usearch_close(_Search(search));
	for (void* coll : fCollators)
		if (coll != nullptr)
			ucol_close(_Coll(coll));
}

bool ICUCollator::FoldWidth(const char16_t* inText, int32_t inLength, std::u16string& outFolded)
{
	int32_t first = 0;
	while (first < inLength && !(inText[first] == 0x3000 || (inText[first] >= 0xFF00 && inText[first] <= 0xFFEF)))
		++first;
	if (first == inLength)
		return false;
	const WidthTable& table = _GetWidthTable();
	outFolded.assign(inText, size_t(inLength));
	bool changed = false;
	for (int32_t i = first; i < inLength; ++i)
	{
		char16_t c = outFolded[size_t(i)];
		char16_t mapped = 0;
		if (c == 0x3000)
			mapped = 0x0020;
		else if (c >= 0xFF00 && c <= 0xFFEF)
			mapped = table.fMap[size_t(c - 0xFF00)];
		if (mapped != 0)
		{
			outFolded[size_t(i)] = mapped;
			changed = true;
		}
	}
	return changed;
}

const char16_t* ICUCollator::_Prepare(const char16_t* inText, int32_t inLength, bool inDiacritical,
									 std::u16string& ioScratch)
{
	// At primary strength width already does not count; at tertiary it would, so fold first.
	if (inDiacritical && FoldWidth(inText, inLength, ioScratch))
		return ioScratch.data();
	return inText;
}

int ICUCollator::Compare(const char16_t* inA, int32_t inALength, const char16_t* inB, int32_t inBLength,
						 bool inDiacritical) const
{
	UCollator* coll = _Coll(fCollators[inDiacritical ? 1 : 0]);
	if (coll == nullptr || inALength < 0 || inBLength < 0)
		return kFailed;
	try
	{
		const char16_t* a = inA;
		const char16_t* b = inB;
		std::u16string scratchA;
		std::u16string scratchB;
		if (inDiacritical)
		{
			a = _Prepare(inA, inALength, true, scratchA);
			b = _Prepare(inB, inBLength, true, scratchB);
		}
		// The collator behind the handle, called directly: ucol_strcoll only forwards to it,
		// through its tracing hooks, and drops the status. A failed comparison is no result.
		UErrorCode status = U_ZERO_ERROR;
		const UCollationResult r =
			icu::Collator::fromUCollator(coll)->compare(reinterpret_cast<const UChar*>(a), inALength,
														reinterpret_cast<const UChar*>(b), inBLength, status);
		if (U_FAILURE(status))
			return kFailed;
		return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
	}
	catch (const std::bad_alloc&)
	{
		return kFailed;
	}
}

int32_t ICUCollator::Find(const char16_t* inText, int32_t inTextLength, const char16_t* inPattern,
						  int32_t inPatternLength, bool inDiacritical, int32_t& outMatchedLength, bool& outOK)
{
	outMatchedLength = 0;
	outOK = false;
	const int strength = inDiacritical ? 1 : 0;
	UCollator* coll = _Coll(fCollators[strength]);
	if (coll == nullptr || inTextLength <= 0 || inPatternLength <= 0)
		return -1;
	try
	{
		std::u16string textScratch;
		std::u16string patternScratch;
		const UChar* text = reinterpret_cast<const UChar*>(_Prepare(inText, inTextLength, inDiacritical, textScratch));
		const UChar* pattern =
			reinterpret_cast<const UChar*>(_Prepare(inPattern, inPatternLength, inDiacritical, patternScratch));
		UErrorCode status = U_ZERO_ERROR;
		// The kept search of the strength, when no other thread is using it; else one for this
		// call. A kept search gets the new text and pattern (the previous ones may be gone).
		std::unique_lock<std::mutex> kept(fSearchLock, std::try_to_lock);
		std::unique_ptr<UStringSearch, SearchCloser> own;
		UStringSearch* search = kept.owns_lock() ? _Search(fSearches[strength]) : nullptr;
		if (search != nullptr)
		{
			usearch_setText(search, text, inTextLength, &status);
			usearch_setPattern(search, pattern, inPatternLength, &status);
			if (U_FAILURE(status))
				return -1;
		}
		else
		{
			own.reset(usearch_openFromCollator(pattern, inPatternLength, text, inTextLength, coll, nullptr, &status));
			if (U_FAILURE(status) || own == nullptr)
				return -1;
			search = own.get();
			if (kept.owns_lock())
				fSearches[strength] = own.release();
		}
		int32_t pos = usearch_first(search, &status);
		if (U_FAILURE(status))
			return -1;
		outOK = true;
		if (pos == USEARCH_DONE)
			return -1;
		outMatchedLength = usearch_getMatchedLength(search);
		return pos;
	}
	catch (const std::bad_alloc&)
	{
		return -1;
	}
}

}  // namespace plim
