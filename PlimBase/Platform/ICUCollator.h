#pragma once
// Locale-aware comparison and search over ICU. One ICUCollator serves one international
// manager: it holds one ICU collator of each strength, primary when diacritics and case are
// ignored (which also ignores width), tertiary when they count, after full-width and half-width
// forms were folded to their ordinary forms so that width never counts. The process's manager
// is shared by every thread, so any number of threads may compare and search at once: the
// collators are never changed after they are made, and a search runs on a string search of
// its own.

#include <mutex>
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
	bool IsValid() const { return fCollators[0] != nullptr && fCollators[1] != nullptr; }

	// What Compare returns when no collation could be done (never to be taken for an order).
	static constexpr int kFailed = 2;
	// -1, 0 or 1, or kFailed. The result says both, so that the caller reads no flag back from
	// memory on every comparison.
	int Compare(const char16_t* inA, int32_t inALength, const char16_t* inB, int32_t inBLength,
				bool inDiacritical) const;

	// The 0-based position of the first match of the pattern in the text, -1 when none;
	// outMatchedLength receives the number of text units the match covers. outOK is false when
	// ICU could not search. The string search of each strength is kept for the next call; a call
	// that finds it in use by another thread makes one for itself.
	int32_t Find(const char16_t* inText, int32_t inTextLength, const char16_t* inPattern, int32_t inPatternLength,
			   bool inDiacritical, int32_t& outMatchedLength, bool& outOK);

	// Folds full-width and half-width forms to their ordinary forms, unit for unit, so positions
	// in the folded text are positions in the original. Returns false when nothing changes.
	static bool FoldWidth(const char16_t* inText, int32_t inLength, std::u16string& outFolded);

private:
	static const char16_t* _Prepare(const char16_t* inText, int32_t inLength, bool inDiacritical,
									std::u16string& ioScratch);

	// UCollator*: [0] primary, [1] tertiary strength, read-only once made.
	void* fCollators[2] = {nullptr, nullptr};
	// UStringSearch* of each strength, made on first search; used under fSearchLock only.
	std::mutex fSearchLock;
	void* fSearches[2] = {nullptr, nullptr};
};

}  // namespace plim
