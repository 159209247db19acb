#include "ICUCollator.h"

#include <unicode/coll.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/usearch.h>

#include <array>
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
	fCollator = coll;
}

ICUCollator::~ICUCollator()
{
	if (fSearch != nullptr)
		usearch_close(_Search(fSearch));
	if (fCollator != nullptr)
		ucol_close(_Coll(fCollator));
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

bool ICUCollator::_SetStrength(bool inDiacritical)
{
	int wanted = inDiacritical ? int(UCOL_TERTIARY) : int(UCOL_PRIMARY);
	if (fStrength != wanted)
	{
		ucol_setStrength(_Coll(fCollator), UCollationStrength(wanted));
		fStrength = wanted;
	}
	return true;
}

const char16_t* ICUCollator::_Prepare(const char16_t* inText, int32_t inLength, bool inDiacritical,
									 std::u16string& ioScratch)
{
	// At primary strength width already does not count; at tertiary it would, so fold first.
	if (inDiacritical && FoldWidth(inText, inLength, ioScratch))
		return ioScratch.data();
	return inText;
}

int ICUCollator::Compare(const char16_t* inA, int32_t inALength, const char16_t* inB, int32_t inBLength, bool inDiacritical)
{
	if (fCollator == nullptr || inALength < 0 || inBLength < 0)
		return kFailed;
	try
	{
		const char16_t* a = inA;
		const char16_t* b = inB;
		if (inDiacritical)
		{
			a = _Prepare(inA, inALength, true, fScratchA);
			b = _Prepare(inB, inBLength, true, fScratchB);
		}
		_SetStrength(inDiacritical);
		// The collator behind the handle, called directly: ucol_strcoll only forwards to it,
		// through its tracing hooks, and drops the status. A failed comparison is no result.
		UErrorCode status = U_ZERO_ERROR;
		const UCollationResult r = icu::Collator::fromUCollator(_Coll(fCollator))
									   ->compare(reinterpret_cast<const UChar*>(a), inALength,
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

int32_t ICUCollator::Find(const char16_t* inText, int32_t inTextLength, const char16_t* inPattern, int32_t inPatternLength,
						bool inDiacritical, int32_t& outMatchedLength, bool& outOK)
{
	outMatchedLength = 0;
	outOK = false;
	if (fCollator == nullptr || inTextLength <= 0 || inPatternLength <= 0)
		return -1;
	try
	{
		const char16_t* text = _Prepare(inText, inTextLength, inDiacritical, fScratchA);
		const char16_t* pattern = _Prepare(inPattern, inPatternLength, inDiacritical, fScratchB);
		_SetStrength(inDiacritical);
		UErrorCode status = U_ZERO_ERROR;
		const UChar* utext = reinterpret_cast<const UChar*>(text);
		const UChar* upattern = reinterpret_cast<const UChar*>(pattern);
		// The search keeps what it derived from the collator's strength: a new strength needs a
		// new search. Otherwise text and pattern are replaced (the previous ones may be gone).
		if (fSearch != nullptr && fSearchStrength != fStrength)
		{
			usearch_close(_Search(fSearch));
			fSearch = nullptr;
		}
		if (fSearch == nullptr)
		{
			fSearch = usearch_openFromCollator(upattern, inPatternLength, utext, inTextLength, _Coll(fCollator), nullptr,
											   &status);
			if (U_FAILURE(status))
			{
				if (fSearch != nullptr)
					usearch_close(_Search(fSearch));
				fSearch = nullptr;
				return -1;
			}
			fSearchStrength = fStrength;
		}
		else
		{
			usearch_setText(_Search(fSearch), utext, inTextLength, &status);
			usearch_setPattern(_Search(fSearch), upattern, inPatternLength, &status);
			if (U_FAILURE(status))
				return -1;
		}
		int32_t pos = usearch_first(_Search(fSearch), &status);
		if (U_FAILURE(status))
			return -1;
		outOK = true;
		if (pos == USEARCH_DONE)
			return -1;
		outMatchedLength = usearch_getMatchedLength(_Search(fSearch));
		return pos;
	}
	catch (const std::bad_alloc&)
	{
		return -1;
	}
}

}  // namespace plim
