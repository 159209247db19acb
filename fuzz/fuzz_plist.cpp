// Property lists, XML and binary, as the bundle reader hands them to libplist. A list read whole
// is written back in XML, which must hold no control character but TAB and LF: a CR is written
// as a reference, and a list whose texts XML cannot carry has no XML form at all.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BundleInfo.h"
#include "PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	plim::BundleInfo info;
	info.LoadPlistData(reinterpret_cast<const char*>(inData), inSize);

	plim::PropertyList list;
	if (list.LoadData(reinterpret_cast<const char*>(inData), inSize))
	{
		for (const char c : list.ToXML())
		{
			if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
				std::abort();
		}
	}
	return 0;
}
