#pragma once
// Helpers of the value tests: a value's text as plain characters, and a value's kind.

#include <string>

#include "VString.h"
#include "VValue.h"

namespace plim::test {

// The units of a text as one char each (the tests' texts are ASCII).
inline std::string Text(const VString& inText)
{
	std::string out;
	for (int32 i = 1; i <= inText.GetLength(); ++i)
		out.push_back(char(inText.GetUniChar(i)));
	return out;
}

inline ValueKind KindOf(const VValue& inValue)
{
	return inValue.GetValueInfo()->GetKind();
}

}  // namespace plim::test
