#pragma once
// Helpers of the string tests: a string's units as a std::u16string, a string from a u"" text,
// and the row of the LIKE pattern tables.

#include <string>

#include "VString.h"

namespace plim::test {

inline std::u16string Units(const VString& inString)
{
	return std::u16string(inString.GetCPointer(), size_t(inString.GetLength()));
}

inline VString Str(const char16_t* inText)
{
	return VString(reinterpret_cast<const UniChar*>(inText));
}

// Whether text matches pattern (the wild char '@'), with or without diacritical sensitivity.
struct LikeCase
{
	const char16_t* text;
	const char16_t* pattern;
	bool diacritical;
	bool matches;
};

}  // namespace plim::test
