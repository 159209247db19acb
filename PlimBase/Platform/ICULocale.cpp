/*
 * Turns language tags and ICU's default locale into shared, immutable ICULocale objects, maps text
 * between cases, and reads the user's language choices from the environment. A locale object keeps
 * only ICU's id string, and an ICU locale is rebuilt from it when needed. Case mapping and the
 * language list are free functions that share no state with these objects.
 */
#include "ICULocale.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace plim {

std::shared_ptr<const ICULocale> ICULocale::CreateFromLanguageTag(const std::string& inTag)
{
	UErrorCode status = U_ZERO_ERROR;
	icu::Locale locale = icu::Locale::forLanguageTag(inTag, status);
	if (U_FAILURE(status) || locale.isBogus())
		return nullptr;
	// The stored name is ICU's own id, not the tag passed in: "fr-CA" is kept as "fr_CA".
	return std::make_shared<const ICULocale>(std::string(locale.getName()));
}

std::shared_ptr<const ICULocale> ICULocale::CreateCurrent()
{
	const icu::Locale& locale = icu::Locale::getDefault();
	// The C locale ("en_US_POSIX") is no regional choice of the user's, and its collation
	// orders ASCII by code point with case as a primary difference: not a user locale.
	if (locale.isBogus() || std::strcmp(locale.getVariant(), "POSIX") == 0)
		return nullptr;
	return std::make_shared<const ICULocale>(std::string(locale.getName()));
}

std::string ICULocale::GetLanguage() const
{
	icu::Locale locale(fName.c_str());
	return locale.getLanguage();
}

int32_t ICUToUpperLower(const char16_t* inSrc, int32_t inLength, char16_t* outDst, int32_t inCapacity, bool inUpper,
					  bool& outOK)
{
	UErrorCode status = U_ZERO_ERROR;
	int32_t mapped = inUpper ? u_strToUpper(outDst, inCapacity, inSrc, inLength, "", &status)
						   : u_strToLower(outDst, inCapacity, inSrc, inLength, "", &status);
	// A destination that is too small still reports the full length, which callers use.
	if (status == U_BUFFER_OVERFLOW_ERROR && mapped > 0)
	{
		// ICU writes nothing when the destination is too small: map in full, copy what fits.
		std::vector<UChar> full(static_cast<size_t>(mapped));
		// ICU calls return at once when the status already holds an error, so the overflow must be
		// cleared before the second pass.
		status = U_ZERO_ERROR;
		int32_t again = inUpper ? u_strToUpper(full.data(), mapped, inSrc, inLength, "", &status)
							  : u_strToLower(full.data(), mapped, inSrc, inLength, "", &status);
		if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
		{
			outOK = false;
			return 0;
		}
		// With room for 3 units, "straße" in upper case copies "STR" and returns 7, the length of
		// "STRASSE".
		if (inCapacity > 0)
			std::memcpy(outDst, full.data(), size_t(inCapacity < again ? inCapacity : again) * sizeof(UChar));
		outOK = true;
		return again;
	}
	outOK = U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
	return outOK ? mapped : 0;
}

static std::string _StripCodesetAndModifier(std::string inEntry)
{
	std::string::size_type cut = inEntry.find_first_of(".@");
	if (cut != std::string::npos)
		inEntry.erase(cut);
	return inEntry;
}

std::vector<std::string> ICUGetPreferredLanguages()
{
	std::vector<std::string> languages;
	if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != 0)
	{
		std::string all(list);
		std::string::size_type start = 0;
		// A start equal to the size is still valid for substr and gives an empty entry, so "fr:"
		// and "fr::en" simply lose their empty parts.
		while (start <= all.size())
		{
			std::string::size_type colon = all.find(':', start);
			std::string entry = _StripCodesetAndModifier(all.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
			if (!entry.empty())
				languages.push_back(entry);
			if (colon == std::string::npos)
				break;
			start = colon + 1;
		}
		// A LANGUAGE with nothing but colons or codesets counts as unset and falls through to the
		// locale variables.
		if (!languages.empty())
			return languages;
	}
	for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
	{
		const char* value = std::getenv(name);
		if (value != nullptr && *value != 0)
		{
			std::string entry = _StripCodesetAndModifier(value);
			if (!entry.empty())
				languages.push_back(entry);
			// The first variable with a value decides, even if stripping leaves nothing of it:
			// ".UTF-8" in LC_ALL gives an empty list without a look at LANG.
			break;
		}
	}
	return languages;
}

}  // namespace plim
