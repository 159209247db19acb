#pragma once
// Locale-aware comparison and search over ICU. One ICUCollator serves one international
// manager: it holds a single ICU collator (and one reusable string search) and switches its
// strength per call: primary when diacritics and case are ignored (which also ignores width),
// tertiary when they count, after full-width and half-width forms were folded to their
// ordinary forms so that width never counts.

#include <string>

#include <cstdint>

namespace plim {

class ICUCollator
{
public:
	explicit ICUCollator(const std::string& inLocaleName);
	~ICUCollator();
	ICUCollator(const ICUCollator&) = delete;
	ICUCollator& operator=(const ICUCollator&) = delete;

	// False when ICU could not open a collator for the locale (nor its fallbacks).
	bool IsValid() const { return fCollator != nullptr; }

	// What Compare returns when no collation could be done (never to be taken for an order).
	static constexpr int kFailed = 2;
	// -1, 0 or 1, or kFailed. The result says both, so that the caller reads no flag back from
	// memory on every comparison.
	int Compare(const char16_t* inA, int32_t inALength, const char16_t* inB, int32_t inBLength, bool inDiacritical);

	// The 0-based position of the first match of the pattern in the text, -1 when none;
	// outMatchedLength receives the number of text units the match covers. outOK is false when
	// ICU could not search.
	int32_t Find(const char16_t* inText, int32_t inTextLength, const char16_t* inPattern, int32_t inPatternLength,
			   bool inDiacritical, int32_t& outMatchedLength, bool& outOK);

	// Folds full-width and half-width forms to their ordinary forms, unit for unit, so positions
	// in the folded text are positions in the original. Returns false when nothing changes.
	static bool FoldWidth(const char16_t* inText, int32_t inLength, std::u16string& outFolded);

private:
	bool _SetStrength(bool inDiacritical);
	const char16_t* _Prepare(const char16_t* inText, int32_t inLength, bool inDiacritical, std::u16string& ioScratch);

	void* fCollator = nullptr;  // UCollator*
	void* fSearch = nullptr;	// UStringSearch*, made on first search
	int fStrength = -1;			// the strength set on the collator, -1 before the first call
	int fSearchStrength = -1;	// the strength the search was last bound with
	std::u16string fScratchA;
	std::u16string fScratchB;
};

}  // namespace plim
