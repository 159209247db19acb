#pragma once
// The platform half of the system collator: locale-aware comparison and search of UTF-16 texts
// under one shared platform locale, over ICU. Without `diacritical` case, diacritics and width
// are ignored; with it only width is. When the platform cannot collate, texts are compared
// unit by unit instead, so a failure never makes two different texts equal.

#include <memory>

#include "ICUCollator.h"
#include "PlimTypes.h"

namespace plim {

class ICULocale;

class XMacStringCompare
{
public:
	// Retains the locale; a null locale gives a comparer that only compares unit by unit.
	explicit XMacStringCompare(std::shared_ptr<const ICULocale> inLocale);
	// Shares the locale object and opens a collator of its own.
	XMacStringCompare(const XMacStringCompare& inOther);
	XMacStringCompare& operator=(const XMacStringCompare&) = delete;
	virtual ~XMacStringCompare();

	bool HasCollator() const;
	const std::shared_ptr<const ICULocale>& GetLocale() const { return fLocale; }

	// -1, 0 or 1. Inline: every collated comparison of the toolbox passes here.
	int CompareString(const UniChar* inA, int inALength, const UniChar* inB, int inBLength, bool inDiacritical)
	{
		if (fCollator != nullptr)
		{
			const int result = fCollator->Compare(inA, inALength, inB, inBLength, inDiacritical);
			if (result != ICUCollator::kFailed)
				return result;
		}
		return CompareRaw(inA, inALength, inB, inBLength);
	}
	bool EqualString(const UniChar* inA, int inALength, const UniChar* inB, int inBLength, bool inDiacritical);
	// The 1-based position of the first match, 0 when none; outMatchedLength (may be null)
	// receives the number of text units matched.
	int FindString(const UniChar* inText, int inTextLength, const UniChar* inPattern, int inPatternLength,
				   bool inDiacritical, int* outMatchedLength);

	// Unit-by-unit order and search, the fallbacks when the platform cannot collate.
	static int CompareRaw(const UniChar* inA, int inALength, const UniChar* inB, int inBLength);
	static int FindRaw(const UniChar* inText, int inTextLength, const UniChar* inPattern, int inPatternLength);

private:
	void _Open();

	std::shared_ptr<const ICULocale> fLocale;
	std::unique_ptr<ICUCollator> fCollator;
};

}  // namespace plim
