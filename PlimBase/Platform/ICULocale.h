#pragma once
// The locale layer over ICU: a locale object shared by reference between an international
// manager and its collator, root-locale case mapping, and the user's preferred languages read
// from the environment. The header uses plain types only; ICU stays inside the sources.

#include <memory>
#include <string>
#include <vector>

#include <cstdint>

namespace plim {

class ICULocale
{
public:
	// A locale from a BCP 47 tag ("en-US", "fr-CA", "zh-TW"); null when ICU cannot make one.
	static std::shared_ptr<const ICULocale> CreateFromLanguageTag(const std::string& inTag);
	// The user's current locale (ICU's default, which follows LC_ALL, LC_MESSAGES and LANG).
	static std::shared_ptr<const ICULocale> CreateCurrent();

	// ICU's locale id ("fr_CA") and its language ("fr").
	const std::string& GetName() const { return fName; }
	std::string GetLanguage() const;

	explicit ICULocale(std::string inName) : fName(std::move(inName)) {}

private:
	std::string fName;
};

// Maps to upper or lower case with the root locale. Writes at most inCapacity units to outDst
// and returns the full mapped length (which may exceed the capacity); outOK is false when ICU
// reports a failure other than a too-small destination.
int32_t ICUToUpperLower(const char16_t* inSrc, int32_t inLength, char16_t* outDst, int32_t inCapacity, bool inUpper,
					  bool& outOK);

// The user's preferred languages, first choice first: the entries of LANGUAGE (a colon list),
// else the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty. Each entry loses its
// codeset and modifier ("fr_CA.UTF-8@euro" gives "fr_CA"). "C" and "POSIX" are kept as they
// are, so callers can map them to English; an empty list means nothing is set.
std::vector<std::string> ICUGetPreferredLanguages();

}  // namespace plim
