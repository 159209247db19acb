#pragma once
// Helpers of the value tests: a value's text as plain characters, a value's kind, a new bag held
// by the test, and the text of a bag key.

#include <string>

#include "VObject.h"
#include "VPackedDictionary.h"
#include "VString.h"
#include "VValue.h"
#include "VValueBag.h"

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

// Holds one reference and releases it at the end of the test.
using BagRef = VRefPtr<VValueBag>;
inline BagRef NewBag() { return BagRef(new VValueBag(), true); }

inline std::string KeyText(const StPackedDictionaryKey& inKey) { return std::string(inKey.GetKey(), inKey.GetKeyLength()); }

}  // namespace plim::test
