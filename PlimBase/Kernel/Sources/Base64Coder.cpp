/*
 * Converts bytes to Base64 text and back, and renders digests as text. Encode and Decode each
 * empty the caller's buffer, size it up front for the longest possible result, fill it through a
 * raw pointer and then set the length actually written. They share the alphabet and its inverse
 * table; Init fills the latter, so it has to run before a lookup there. Of the two checksum
 * routines, one goes through Encode and the other writes hexadecimal digits straight into the
 * string's own storage.
 */
#include "Base64Coder.h"

#include <cstring>
#include <mutex>

#include "VError.h"
#include "VMemory.h"
#include "VString.h"

namespace plim {

const char Base64Coder::sBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
uint8 Base64Coder::sBase64Inverse[256];

void Base64Coder::Init()
{
	// Two tasks coding for the first time at once: the table is written once, before either reads.
	static std::once_flag sInitialized;
	std::call_once(sInitialized, [] {
		// 0xFF marks a byte outside the alphabet and cannot collide with a real value, since those
		// run from 0 to 63. '=' maps to 0xFF as well, which is why Decode looks for padding in the
		// text itself.
		std::memset(sBase64Inverse, 0xFF, sizeof(sBase64Inverse));
		for (int i = 0; i < 64; ++i)
			sBase64Inverse[uint8(sBase64Alphabet[i])] = uint8(i);
	});
}

bool Base64Coder::Encode(const void* inData, size_t inLength, VMemoryBuffer<>& outBuffer, int inGroupsPerLine)
{
	Init();
	outBuffer.Clear();
	if (inData == nullptr || inLength == 0)
		return false;
	// Rounded up without adding to inLength, which could wrap: 7 bytes give 2 + 1 = 3 groups. A
	// group needs at most 4 characters plus 2 for a line break, so the limit of a sixth of the
	// size range keeps the sums below from overflowing.
	size_t groups = inLength / 3 + (inLength % 3 != 0 ? 1 : 0);
	if (groups > (~size_t(0)) / 6)
		return false;
	size_t size = 4 * groups;
	// May reserve one break too many, because the last group gets none: 4 groups at 2 per line
	// reserve 16 + 4 = 20 characters but write 18. The final SetDataSize drops the surplus.
	if (inGroupsPerLine > 0)
		size += 2 * (groups / size_t(inGroupsPerLine));
	if (!outBuffer.SetSize(size))
		return false;

	const uint8* src = static_cast<const uint8*>(inData);
	char* dst = static_cast<char*>(outBuffer.GetDataPtr());
	size_t written = 0;
	size_t full = inLength / 3;
	for (size_t g = 0; g < groups; ++g)
	{
		if (g < full)
		{
			uint8 b0 = src[3 * g], b1 = src[3 * g + 1], b2 = src[3 * g + 2];
			// Three bytes become four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46, which is
			// "TWFu".
			dst[written++] = sBase64Alphabet[b0 >> 2];
			dst[written++] = sBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
			dst[written++] = sBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)];
			dst[written++] = sBase64Alphabet[b2 & 63];
		}
		else
		{
			// One or two bytes are left here. The missing bits count as zero, so the single byte
			// 4D gives 19, 16 and two pads: "TQ==".
			size_t rest = inLength - 3 * g;
			uint8 b0 = src[3 * g];
			uint8 b1 = rest > 1 ? src[3 * g + 1] : 0;
			dst[written++] = sBase64Alphabet[b0 >> 2];
			dst[written++] = sBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
			dst[written++] = rest > 1 ? sBase64Alphabet[(b1 & 15) << 2] : '=';
			dst[written++] = '=';
		}
		// A line break after every N-th group, except after the last group of the text.
		if (inGroupsPerLine > 0 && (g + 1) % size_t(inGroupsPerLine) == 0 && g + 1 < groups)
		{
			dst[written++] = '\r';
			dst[written++] = '\n';
		}
	}
	outBuffer.SetDataSize(written);
	return true;
}

bool Base64Coder::Decode(const void* inText, size_t inLength, VMemoryBuffer<>& outBuffer, Conformance inConformance)
{
	Init();
	outBuffer.Clear();
	if (inText == nullptr || inLength == 0)
		return false;

	const uint8* text = static_cast<const uint8*>(inText);
	uint8* copy = nullptr;
	size_t n = inLength;
	if (inConformance == eLenient)
	{
		size_t spaces = 0;
		for (size_t i = 0; i < inLength; ++i)
		{
			uint8 c = text[i];
			if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
				++spaces;
		}
		if (spaces != 0)
		{
			// The extra byte keeps the request above zero when the text is nothing but white
			// space.
			copy = static_cast<uint8*>(VMemory::NewPtr(inLength - spaces + 1, int(FourCC("memb"))));
			if (copy == nullptr)
			{
				_ThrowError(VE_MEMORY_FULL);
				return false;
			}
			n = 0;
			for (size_t i = 0; i < inLength; ++i)
			{
				uint8 c = text[i];
				if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r'))
					copy[n++] = c;
			}
			text = copy;
		}
	}

	// From here on each return goes through finish, because the stripped copy is a raw block that
	// nothing else frees.
	auto finish = [&](bool inResult) {
		if (copy != nullptr)
			VMemory::DisposePtr(copy);
		return inResult;
	};

	// Reached only when lenient mode stripped everything: white space alone decodes successfully
	// to nothing, while a zero-length input was refused above.
	if (n == 0)
		return finish(true);
	if (n % 4 != 0)
		return finish(false);
	if (!outBuffer.SetSize(n / 4 * 3 + 1))
		return finish(false);

	uint8* dst = static_cast<uint8*>(outBuffer.GetDataPtr());
	size_t out = 0;
	size_t groups = n / 4;
	for (size_t g = 0; g < groups; ++g)
	{
		const uint8* q = text + 4 * g;
		uint8 v0 = sBase64Inverse[q[0]];
		uint8 v1 = sBase64Inverse[q[1]];
		uint8 v2 = sBase64Inverse[q[2]];
		uint8 v3 = sBase64Inverse[q[3]];
		if (g + 1 < groups)
		{
			if (v0 == 0xFF || v1 == 0xFF || v2 == 0xFF || v3 == 0xFF)
				return finish(false);
			dst[out++] = uint8((v0 << 2) | (v1 >> 4));
			dst[out++] = uint8((v1 << 4) | (v2 >> 2));
			dst[out++] = uint8((v2 << 6) | v3);
			continue;
		}
		// The last group: padding is allowed here only, with its unused bits zero.
		if (v0 == 0xFF || v1 == 0xFF)
			return finish(false);
		// "TQ==" passes because the low four bits of 16 are zero, and yields 4D; "TR==" carries 17
		// and is refused. Bytes therefore have just one accepted spelling, white space aside.
		if (v2 != 0xFF && v3 != 0xFF)
		{
			dst[out++] = uint8((v0 << 2) | (v1 >> 4));
			dst[out++] = uint8((v1 << 4) | (v2 >> 2));
			dst[out++] = uint8((v2 << 6) | v3);
		}
		else if (q[2] == '=' && q[3] == '=' && (v1 & 15) == 0)
		{
			dst[out++] = uint8((v0 << 2) | (v1 >> 4));
		}
		else if (v2 != 0xFF && q[3] == '=' && (v2 & 3) == 0)
		{
			dst[out++] = uint8((v0 << 2) | (v1 >> 4));
			dst[out++] = uint8((v1 << 4) | (v2 >> 2));
		}
		else
			return finish(false);
	}
	outBuffer.SetDataSize(out);
	return finish(true);
}

void Base64Coder::DO_EncodeChecksumBase64(const uint8_t* inBytes, size_t inLength, VString& outText)
{
	outText.Clear();
	VMemoryBuffer<> buffer;
	if (Encode(inBytes, inLength, buffer, 0))
		outText.FromBlock(buffer.GetDataPtr(), buffer.GetDataSize(), VTC_UTF_8);
}

void Base64Coder::DO_EncodeChecksumHexa(const uint8_t* inBytes, size_t inLength, VString& outText)
{
	static const char sDigits[] = "0123456789abcdef";
	// Two characters per byte must fit a signed 32-bit count: 2 * 0x3FFFFFFF is 0x7FFFFFFE.
	if (inLength > size_t(0x3FFFFFFF))
	{
		outText.Clear();
		return;
	}
	UniChar* units = outText.GetCPointerForWrite(int32(2 * inLength));
	if (units == nullptr)
	{
		outText.Clear();
		return;
	}
	for (size_t i = 0; i < inLength; ++i)
	{
		units[2 * i] = UniChar(sDigits[inBytes[i] >> 4]);
		units[2 * i + 1] = UniChar(sDigits[inBytes[i] & 15]);
	}
	outText.Validate(int32(2 * inLength));
}

}  // namespace plim
