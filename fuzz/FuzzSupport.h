#pragma once
// What the fuzz targets share: the input read as a stream in either byte order, and the list of
// character sets the converters serve.

#include <cstddef>
#include <cstdint>

#include "VMemoryStream.h"
#include "VTextConverter.h"

namespace plim::fuzz {

// A reading stream over the bytes, swapping when inBigEndian.
class StFuzzStream
{
public:
	StFuzzStream(const uint8_t* inData, size_t inSize, bool inBigEndian) : fStream(inData, int64(inSize))
	{
		if (inBigEndian)
			fStream.SetBigEndian();
		fStream.OpenReading();
	}
	~StFuzzStream() { fStream.CloseReading(); }
	StFuzzStream(const StFuzzStream&) = delete;
	StFuzzStream& operator=(const StFuzzStream&) = delete;

	VStream* operator->() { return &fStream; }
	VStream* Get() { return &fStream; }

private:
	VConstPtrStream fStream;
};

inline constexpr CharSet kCharSets[] = {
	VTC_UTF_16_BIGENDIAN, VTC_UTF_16,	 VTC_UTF_32_BIGENDIAN, VTC_UTF_32,	  VTC_UTF_32_RAW_BIGENDIAN,
	VTC_UTF_32_RAW,		  VTC_UTF_8,	 VTC_UTF_7,			   VTC_US_ASCII, VTC_EBCDIC_037,
	VTC_IBM437,			  VTC_MacOSAnsi, VTC_Win32Ansi,		   VTC_MacJapanese, VTC_ShiftJIS,
	VTC_Jis,			  VTC_Big5,		 VTC_Korean_EucKR,	   VTC_KOI8R,	  VTC_ISO_8859_1,
	VTC_GB2312,			  VTC_Windows31J, VTC_WinSimplifiedChinese,
};
inline constexpr size_t kCharSetCount = sizeof(kCharSets) / sizeof(kCharSets[0]);

}  // namespace plim::fuzz
