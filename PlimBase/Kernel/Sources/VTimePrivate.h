#pragma once
// What the readers of dates and durations share: the seconds of a decimal text, read digit by
// digit. Private to the kernel's sources.

#include "VLong.h"

namespace plim {

// Seconds read from their decimal digits: the whole seconds, truncated toward zero, and the
// milliseconds, the first three digits of the fraction whatever follows (no digit after them
// rounds up, as a reading through a double does: 59.9999999999999999 is not 60). Both carry the
// text's sign. Whole seconds beyond the signed 64 bits, an infinity or a NaN are marked beyond;
// their fields are then 0.
struct DecimalSeconds
{
	int64 fWhole = 0;
	int32 fMilliseconds = 0;
	bool fNegative = false;
	bool fBeyond = false;
};

// The seconds of a number that "%lf" read from the first inLength bytes of inText as inValue:
// from its digits when it is a decimal number, an exponent included, or else (a hexadecimal
// real, an infinity) from the value, truncated.
DecimalSeconds SecondsOfText(const char* inText, int32 inLength, Real inValue);

}  // namespace plim
