#pragma once
// The UTF-8 bytes of a text, to compare it with a literal and to print it when a check fails.

#include <string>

#include "VString.h"

namespace plim::test
{

inline std::string UTF8(const VString& inText) { return inText.MAC_RetainCFStringCopy(); }

}  // namespace plim::test
