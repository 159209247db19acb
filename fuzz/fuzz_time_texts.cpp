// Date and duration texts: the XML (ISO 8601), RFC 3339, RFC 822 and JSON forms of dates, and the
// texts of durations, each written again once read.

#include <cstddef>
#include <cstdint>

#include "VDuration.h"
#include "VString.h"
#include "VTime.h"

using namespace plim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1 || inSize > 4096)
		return 0;
	VString text;
	text.FromBlock(inData + 1, inSize - 1, VTC_UTF_8);
	VString written;
	VTime time;
	switch (inData[0] % 6)
	{
		case 0: time.FromXMLString(text); break;
		case 1: time.FromRfc3339String(text); break;
		case 2: time.FromRfc822String(text); break;
		case 3: time.FromJSONString(text); break;
		case 4: time.FromString(text); break;
		default:
		{
			VDuration duration;
			duration.FromXMLString(text);
			duration.GetXMLString(written, 0x1);
			duration.FromString(text);
			duration.GetString(written);
			return 0;
		}
	}
	time.GetXMLString(written);
	time.GetRfc3339String(written);
	time.GetString(written);
	return 0;
}
