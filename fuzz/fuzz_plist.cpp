// Property lists, XML and binary, as the bundle reader hands them to libplist.

#include <cstddef>
#include <cstdint>

#include "BundleInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	plim::BundleInfo info;
	info.LoadPlistData(reinterpret_cast<const char*>(inData), inSize);
	return 0;
}
