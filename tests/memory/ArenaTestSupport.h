#pragma once
// What the memory tests share: the tag their blocks are allocated with.

#include "PlimTypes.h"

namespace memorytest
{

inline constexpr int kMemb = int(plim::FourCC("memb"));

}  // namespace memorytest
