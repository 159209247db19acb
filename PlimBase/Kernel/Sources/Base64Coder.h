#pragma once
// `Base64Coder` turns bytes into standard Base64 text (RFC 4648 alphabet, '=' padding) and back,
// on growable memory buffers, and gives digests as Base64 or hexadecimal text. Encoding may break
// lines with CR LF every N groups of four characters; decoding is strict, or lenient about
// white space (SPACE, TAB, CR, LF) anywhere in the text.

#include <cstddef>
#include <cstdint>

#include "PlimTypes.h"
#include "VMemoryBuffer.h"

namespace plim {

class VString;

class Base64Coder
{
public:
	enum Conformance
	{
		eLenient = 0,
		eStrict = 1
	};

	static const char sBase64Alphabet[65];
	static uint8 sBase64Inverse[256];

	// Builds the inverse table once; every coding operation calls it first.
	static void Init();

	// inGroupsPerLine: groups of four characters per line, 0 or less for no line breaks.
	static bool Encode(const void* inData, size_t inLength, VMemoryBuffer<>& outBuffer, int inGroupsPerLine);
	static bool Decode(const void* inText, size_t inLength, VMemoryBuffer<>& outBuffer, Conformance inConformance);

	static void DO_EncodeChecksumBase64(const uint8_t* inBytes, size_t inLength, VString& outText);
	static void DO_EncodeChecksumHexa(const uint8_t* inBytes, size_t inLength, VString& outText);
};

}  // namespace plim
