/*
 * Compares and searches UTF-16 texts with an ICU collator when one could be opened, and unit by
 * unit otherwise. Both constructors go through _Open, which leaves fCollator null without a locale
 * or a valid collator. The raw routines also step in when a single collator call fails.
 * EqualString rests on CompareString, so equality and order agree.
 */
#include "XMacStringCompare.h"

#include "ICUCollator.h"
#include "ICULocale.h"

namespace plim {

XMacStringCompare::XMacStringCompare(std::shared_ptr<const ICULocale> inLocale) : fLocale(std::move(inLocale))
{
	_Open();
}

XMacStringCompare::XMacStringCompare(const XMacStringCompare& inOther) : fLocale(inOther.fLocale)
{
	_Open();
}

XMacStringCompare::~XMacStringCompare() = default;

void XMacStringCompare::_Open()
{
	if (fLocale == nullptr)
		return;
	auto collator = std::make_unique<ICUCollator>(fLocale->GetName());
	if (collator->IsValid())
		fCollator = std::move(collator);
}

bool XMacStringCompare::HasCollator() const { return fCollator != nullptr; }

int XMacStringCompare::CompareRaw(const UniChar* inA, int inALength, const UniChar* inB, int inBLength)
{
	int n = inALength < inBLength ? inALength : inBLength;
	for (int i = 0; i < n; ++i)
	{
		// The order is that of UTF-16 units, not code points: a surrogate pair, starting at
		// 0xD800, sorts before U+FF01.
		if (inA[i] != inB[i])
			return inA[i] < inB[i] ? -1 : 1;
	}
	// With an equal common part the shorter text comes first: ab before abc.
	return inALength == inBLength ? 0 : (inALength < inBLength ? -1 : 1);
}

int XMacStringCompare::FindRaw(const UniChar* inText, int inTextLength, const UniChar* inPattern, int inPatternLength)
{
	// An empty pattern counts as not found, and one longer than the text cannot fit.
	if (inPatternLength <= 0 || inPatternLength > inTextLength)
		return 0;
	for (int i = 0; i + inPatternLength <= inTextLength; ++i)
	{
		int k = 0;
		while (k < inPatternLength && inText[i + k] == inPattern[k])
			++k;
		if (k == inPatternLength)
			return i + 1;
	}
	return 0;
}

bool XMacStringCompare::EqualString(const UniChar* inA, int inALength, const UniChar* inB, int inBLength,
									bool inDiacritical)
{
	return CompareString(inA, inALength, inB, inBLength, inDiacritical) == 0;
}

int XMacStringCompare::FindString(const UniChar* inText, int inTextLength, const UniChar* inPattern,
								  int inPatternLength, bool inDiacritical, int* outMatchedLength)
{
	if (fCollator != nullptr)
	{
		bool ok = false;
		int32 matched = 0;
		int32 pos = fCollator->Find(inText, inTextLength, inPattern, inPatternLength, inDiacritical, matched, ok);
		if (ok)
		{
			// Find counts from 0 and gives a negative value for no match; adding one frees 0 to
			// mean none. A search that worked but found nothing ends here and does not go on to
			// the raw search.
			if (outMatchedLength != nullptr)
				*outMatchedLength = pos >= 0 ? matched : 0;
			return pos >= 0 ? pos + 1 : 0;
		}
	}
	int pos = FindRaw(inText, inTextLength, inPattern, inPatternLength);
	if (outMatchedLength != nullptr)
		*outMatchedLength = pos > 0 ? inPatternLength : 0;
	return pos;
}

}  // namespace plim
