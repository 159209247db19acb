#pragma once
// Shared helpers of the launcher tests.

#include <string>

#include "VProcessLauncher.h"

namespace plim::test
{

// The bytes a buffer holds, as a string.
inline std::string Text(const VProcessLauncher::Buffer& inBuffer)
{
	return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

} // namespace plim::test
