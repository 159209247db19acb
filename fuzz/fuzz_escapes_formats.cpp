// Escapes and formats: XML entities and JSON string escapes read back, bag placeholders, and
// printf formats made only of floating-point conversions (so that the arguments always match;
// %A right after the '%' is the toolbox's value conversion, with a flag, width or precision the
// hexadecimal one) or only of integer and character ones, which may name their arguments by
// number ("%2$d", "*1$"). Their output must be the C library's when their numbers are small
// enough for the C library to print them unbounded; a format mixing numbered and unnumbered
// arguments, or skipping a number, is refused.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VLong.h"
#include "VString.h"
#include "VValueBag.h"

using namespace plim;

namespace {

// Copies the input's literal bytes (leaving NULs out) and hands each '%' to inConversion, with
// the index after it; the conversion reads its bytes, leaves the index on its last one and
// answers the text to put in the format ("%%" for one it does not keep).
template <typename Conversion>
std::string ScanFormat(const uint8_t* inData, size_t inSize, Conversion&& inConversion)
{
	std::string format;
	for (size_t i = 0; i < inSize; ++i)
	{
		const char c = char(inData[i]);
		if (c != '%')
		{
			if (c != 0)
				format.push_back(c);
			continue;
		}
		size_t j = i + 1;
		format += inConversion(j);
		i = j;
	}
	return format;
}

// The input as a format whose conversions all take a double, at most four of them.
// outSmall tells whether every width and precision has at most four digits.
std::string DoubleFormat(const uint8_t* inData, size_t inSize, bool& outSmall)
{
	outSmall = true;
	int conversions = 0;
	return ScanFormat(inData, inSize, [&](size_t& j) -> std::string {
		// Flags, width and precision, then a conversion taking a double; anything else (and a
		// percent sign with flags, which the C standard leaves undefined) is a plain "%%".
		std::string spec = "%";
		int digits = 0;
		while (j < inSize && std::string("-+ #0123456789.").find(char(inData[j])) != std::string::npos)
		{
			const bool digit = inData[j] >= '0' && inData[j] <= '9';
			digits = digit ? digits + 1 : 0;
			if (digits > 4)
				outSmall = false;
			spec.push_back(char(inData[j++]));
		}
		const bool floating = j < inSize && (std::string("feEgGa").find(char(inData[j])) != std::string::npos ||
											 (inData[j] == 'A' && spec.size() > 1));
		if (!floating || conversions == 4)
			return "%%";
		++conversions;
		return spec + char(inData[j]);
	});
}

// The arguments of the integer formats.
constexpr int kIntegers[] = {0x1441, 0, 'B', -0xBE, 3};

// Reads an argument's number ("1$" to "5$", as many as the integer formats are given) at
// inData[ioIndex]; 0 when there is none.
int ReadArgumentNumber(const uint8_t* inData, size_t inSize, size_t& ioIndex)
{
	if (ioIndex + 1 < inSize && inData[ioIndex] >= '1' && inData[ioIndex] <= '5' && inData[ioIndex + 1] == '$')
	{
		ioIndex += 2;
		return inData[ioIndex - 2] - '0';
	}
	return 0;
}

// The input as a format whose conversions all take an int (d, i, o, u, x, X, c), at most four of
// them and five arguments, with '*' widths and precisions and argument numbers. outSmall tells
// whether every width and precision has at most four digits; outValid whether the arguments are
// all taken in order or all by number, with every number up to the largest one named.
std::string IntegerFormat(const uint8_t* inData, size_t inSize, bool& outSmall, bool& outValid)
{
	outSmall = true;
	int conversions = 0;
	int taken = 0;
	bool numbered = false;
	bool unnumbered = false;
	unsigned named = 0;
	const std::string format = ScanFormat(inData, inSize, [&](size_t& j) -> std::string {
		std::string spec = "%";
		const size_t numberBegin = j;
		const int argNumber = ReadArgumentNumber(inData, inSize, j);
		spec.append(reinterpret_cast<const char*>(inData) + numberBegin, j - numberBegin);
		while (j < inSize && std::string("-+ #0").find(char(inData[j])) != std::string::npos)
			spec.push_back(char(inData[j++]));
		std::vector<int> refs;
		for (int part = 0; part < 2; ++part)
		{
			if (part == 1)
			{
				if (j >= inSize || inData[j] != '.')
					break;
				spec.push_back(char(inData[j++]));
			}
			if (j < inSize && inData[j] == '*')
			{
				spec.push_back(char(inData[j++]));
				const size_t begin = j;
				refs.push_back(ReadArgumentNumber(inData, inSize, j));
				spec.append(reinterpret_cast<const char*>(inData) + begin, j - begin);
				continue;
			}
			int digits = 0;
			while (j < inSize && inData[j] >= '0' && inData[j] <= '9')
			{
				if (++digits > 4)
					outSmall = false;
				spec.push_back(char(inData[j++]));
			}
		}
		refs.push_back(argNumber);
		const int inOrder = int(std::count(refs.begin(), refs.end(), 0));
		const bool integer = j < inSize && std::string("diouxXc").find(char(inData[j])) != std::string::npos;
		// No more arguments taken in order than there are.
		if (!integer || conversions == 4 || taken + inOrder > 5)
			return "%%";
		++conversions;
		taken += inOrder;
		for (const int ref : refs)
		{
			if (ref == 0)
				unnumbered = true;
			else
			{
				numbered = true;
				named |= 1u << ref;
			}
		}
		return spec + char(inData[j]);
	});
	// The numbers named must be 1 to the largest, with none left out.
	outValid = !(numbered && unnumbered) && (named & (named + 2)) == 0;
	return format;
}

// Printf's output for the format must be the C library's, of any length.
template <typename... Arguments>
void CheckAgainstTheCLibrary(const VString& inPrinted, const std::string& inFormat, Arguments... inArguments)
{
	char output[1024];
	const int written = std::snprintf(output, sizeof(output), inFormat.c_str(), inArguments...);
	VString expected;
	if (written >= 0)
		expected.FromBlock(output, std::strlen(output), VTC_UTF_8);
	if (written >= 0 && !inPrinted.EqualToStringRaw(expected))
		fuzz::Broken("Printf differs from the C library", inFormat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1 || inSize > 4096)
		return 0;
	VString text;
	text.FromBlock(inData + 1, inSize - 1, VTC_UTF_8);
	switch (inData[0] % 4)
	{
		case 0:
		{
			VString copy(text);
			copy.TranscodeFromXML();
			copy.TranscodeToXML(true);
			break;
		}
		case 1:
		{
			VString read;
			read.FromJSONString(text);
			VString json;
			read.GetJSONString(json, 0x001);
			break;
		}
		case 2:
		{
			VRefPtr<VValueBag> bag(new VValueBag(), true);
			bag->SetValue("a", VLong(1));
			bag->SetValue("name", VString("x"));
			VString formatted(text);
			formatted.Format(bag.Get(), (inData[0] & 4) != 0);
			break;
		}
		default:
		{
			// Bit 3 of the first byte chooses the integer formats (the seeds kept before them have it clear).
			if ((inData[0] & 8) != 0)
			{
				bool small = true;
				bool valid = true;
				const std::string format = IntegerFormat(inData + 1, inSize - 1, small, valid);
				VString printed;
				// Past the bounds, a NUL, and a negative width; as characters, all ASCII.
				printed.Printf(format.c_str(), kIntegers[0], kIntegers[1], kIntegers[2], kIntegers[3], kIntegers[4]);
				if (!valid)
				{
					if (!printed.EqualToStringRaw(VString("@@invalid format@@")))
						fuzz::Broken("Printf did not refuse a format mixing its arguments", format);
					break;
				}
				if (small)
					CheckAgainstTheCLibrary(printed, format, kIntegers[0], kIntegers[1], kIntegers[2], kIntegers[3],
											kIntegers[4]);
				break;
			}
			bool small = true;
			const std::string format = DoubleFormat(inData + 1, inSize - 1, small);
			VString printed;
			printed.Printf(format.c_str(), 1.5, -2.25e300, 3.0e-300, 42.0);
			if (small)
				CheckAgainstTheCLibrary(printed, format, 1.5, -2.25e300, 3.0e-300, 42.0);
			break;
		}
	}
	return 0;
}
