#pragma once
// What the string's sources share: its error code, memory tags, buffer bits, unit helpers and
// the collation and search helpers of comparisons. Private to the kernel's sources: the string's
// own, and the few others that read units as the string does (hex digits, ASCII letters, the
// replacement character).

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VCollator.h"
#include "VIntlMgr.h"
#include "VMemory.h"
#include "VString.h"

namespace plim {
namespace vstring_detail {

constexpr VError VE_STRING_ALLOC_FAILED = MakeKernelError(107);
constexpr int kTagString = int(FourCC("str "));
constexpr int kTagRetainedString = int(FourCC("strX"));
constexpr uint8 kBufferBits = VString::kFlagNotOwned | VString::kFlagPrivate;
constexpr UniChar kReplacementChar = 0xFFFD;

// The count of a counted buffer of capacity inMaxLength: the int32 at unit (capacity + 2) with
// the lowest bit cleared (the last two units of a "str " block).
inline int32* RefCountOf(const UniChar* inBuffer, int32 inMaxLength)
{
	return reinterpret_cast<int32*>(const_cast<UniChar*>(inBuffer) + ((inMaxLength + 2) & ~1));
}

// The process's memory manager, or null before it exists. Another thread may install it at any
// moment, so the pointer is read atomically (acquire: the manager it points at is fully built).
inline VCppMemMgr* MemMgr()
{
	return std::atomic_ref<VCppMemMgr*>(VObject::sCppMemMgr).load(std::memory_order_acquire);
}

#if defined(__SSE2__)
// Sixteen bytes widened to sixteen units, their bits gathered into ioSeen.
inline void WidenSixteen(UniChar* outDest, const char* inSource, __m128i& ioSeen)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inSource));
	ioSeen = _mm_or_si128(ioSeen, bytes);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(outDest), _mm_unpacklo_epi8(bytes, zero));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(outDest + 8), _mm_unpackhi_epi8(bytes, zero));
}
#endif

// Widens bytes to units and tells whether they were all ASCII (no high bit set): one pass for
// the common pure-ASCII text; the caller decodes the bytes otherwise. The restrict qualifiers
// tell the compiler the char source does not alias the destination, so the loop vectorises.
inline bool WidenIfASCII(UniChar* __restrict outDest, const char* __restrict inSource, size_t inCount)
{
#if defined(__SSE2__)
	// Sixteen bytes a step, two steps a turn, the high bits gathered by one mask at the end; a
	// text of 16 bytes or more ends with one step over its final 16 bytes (rewriting a few units)
	// instead of a byte loop.
	if (inCount >= 16)
	{
		__m128i seen = _mm_setzero_si128();
		const char* const lastStep = inSource + inCount - 16;
		const char* source = inSource;
		UniChar* dest = outDest;
		for (; source + 16 < lastStep; source += 32, dest += 32)
		{
			WidenSixteen(dest, source, seen);
			WidenSixteen(dest + 16, source + 16, seen);
		}
		if (source < lastStep)
			WidenSixteen(dest, source, seen);
		WidenSixteen(outDest + (inCount - 16), lastStep, seen);
		return _mm_movemask_epi8(seen) == 0;
	}
#endif
	uint8 high = 0;
	for (size_t i = 0; i < inCount; ++i)
	{
		const uint8 byte = uint8(inSource[i]);
		high |= byte;
		outDest[i] = UniChar(byte);
	}
	return (high & 0x80) == 0;
}

// Whether no byte has its high bit set (pure ASCII widens to UTF-16 unit for unit).
inline bool IsASCIIBytes(const char* inBytes, size_t inCount)
{
	uint8 high = 0;
	for (size_t i = 0; i < inCount; ++i)
		high |= uint8(inBytes[i]);
	return (high & 0x80) == 0;
}

// Widens ASCII bytes to units. The restrict qualifiers tell the compiler the char source does not
// alias the destination, so the loop vectorises.
inline void WidenASCII(UniChar* __restrict outDest, const char* __restrict inSource, size_t inCount)
{
	for (size_t i = 0; i < inCount; ++i)
		outDest[i] = UniChar(uint8(inSource[i]));
}

inline void CopyUnits(UniChar* outDest, const UniChar* inSource, int32 inCount)
{
	if (inCount > 0)
		std::memmove(outDest, inSource, size_t(inCount) * sizeof(UniChar));
}

inline UniChar FoldASCII(UniChar inUnit)
{
	return (inUnit >= u'A' && inUnit <= u'Z') ? UniChar(inUnit + 32) : inUnit;
}

// The order of texts when no collator can be made: unit by unit by value, ignoring the case of
// ASCII letters unless inDiacritical.
inline CompareResult CompareUnits(const UniChar* inA, int32 inLengthA, const UniChar* inB, int32 inLengthB,
						   bool inDiacritical)
{
	const int32 common = std::min(inLengthA, inLengthB);
	for (int32 i = 0; i < common; ++i)
	{
		const UniChar a = inDiacritical ? inA[i] : FoldASCII(inA[i]);
		const UniChar b = inDiacritical ? inB[i] : FoldASCII(inB[i]);
		if (a != b)
			return a < b ? CompareResult_Smaller : CompareResult_Bigger;
	}
	if (inLengthA == inLengthB)
		return CompareResult_Equal;
	return inLengthA < inLengthB ? CompareResult_Smaller : CompareResult_Bigger;
}

const char16_t kUpperHexDigits[] = u"0123456789ABCDEF";

inline bool IsHighSurrogate(UniChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
inline bool IsLowSurrogate(UniChar inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }

// JSON string escapes, shared by VString::GetJSONString and the JSON writer.
// What an ASCII unit is in JSON text: kJSONEscaped for the quote, the backslash, the control
// characters and DEL, kJSONPlainUnlessAmpApos for '&' and '\'', kJSONPlain for the others.
constexpr uint8 kJSONEscaped = 0;
constexpr uint8 kJSONPlain = 1;
constexpr uint8 kJSONPlainUnlessAmpApos = 2;
struct JSONASCIIKinds
{
	constexpr JSONASCIIKinds() : fKinds()
	{
		for (int unit = 0; unit < 128; ++unit)
		{
			if (unit < 0x20 || unit == '"' || unit == '\\' || unit == 0x7F)
				fKinds[unit] = kJSONEscaped;
			else if (unit == '&' || unit == '\'')
				fKinds[unit] = kJSONPlainUnlessAmpApos;
			else
				fKinds[unit] = kJSONPlain;
		}
	}
	uint8 fKinds[128];
};
inline constexpr JSONASCIIKinds kJSONASCIIKinds;

// The kinds of ASCII units written as they are: with '&' and '\'' escaped too, or not.
constexpr uint8 JSONPlainKinds(bool inEscapeAmpApos)
{
	return inEscapeAmpApos ? kJSONPlain : uint8(kJSONPlain | kJSONPlainUnlessAmpApos);
}

// Whether a unit other than a surrogate is written as it is, for the kinds JSONPlainKinds gives.
inline bool IsPlainJSONUnit(UniChar inUnit, uint8 inPlainKinds)
{
	return inUnit < 0x80 ? (kJSONASCIIKinds.fKinds[inUnit] & inPlainKinds) != 0 : (inUnit < 0xD800 || inUnit > 0xDFFF);
}

// How many units from inUnits on (inUnits < inEnd) are written as they are: 1 for a unit that is
// not a quote, backslash, control character or DEL (nor '&' or '\'' when those are escaped too),
// 2 for a surrogate pair, 0 for a unit that is escaped. A surrogate without its pair is escaped:
// JSON text is exchanged as UTF-8, which has no form for it.
inline int32 PlainJSONUnitsAt(const UniChar* inUnits, const UniChar* inEnd, bool inEscapeAmpApos)
{
	const UniChar unit = *inUnits;
	if (IsPlainJSONUnit(unit, JSONPlainKinds(inEscapeAmpApos)))
		return 1;
	if (unit >= 0xD800 && unit <= 0xDFFF)
		return IsHighSurrogate(unit) && inEnd - inUnits > 1 && IsLowSurrogate(inUnits[1]) ? 2 : 0;
	return 0;
}

// Writes the escape of a unit that is not plain (room for six units); returns the end.
inline UniChar* PutJSONEscape(UniChar* outUnits, UniChar inUnit)
{
	UniChar escape = 0;
	switch (inUnit)
	{
		case 8:
			escape = u'b';
			break;
		case 9:
			escape = u't';
			break;
		case 10:
			escape = u'n';
			break;
		case 12:
			escape = u'f';
			break;
		case 13:
			escape = u'r';
			break;
		case u'"':
			escape = u'"';
			break;
		case u'\\':
			escape = u'\\';
			break;
		default:
			break;
	}
	outUnits[0] = u'\\';
	if (escape != 0)
	{
		outUnits[1] = escape;
		return outUnits + 2;
	}
	outUnits[1] = u'u';
	outUnits[2] = kUpperHexDigits[inUnit >> 12];
	outUnits[3] = kUpperHexDigits[(inUnit >> 8) & 0xF];
	outUnits[4] = kUpperHexDigits[(inUnit >> 4) & 0xF];
	outUnits[5] = kUpperHexDigits[inUnit & 0xF];
	return outUnits + 6;
}

// Writes the JSON form of the units, without quotes, into at least 6 units per unit; returns
// the end.
inline UniChar* PutJSONEscapedUnits(UniChar* outUnits, const UniChar* inUnits, int32 inLength, bool inEscapeAmpApos)
{
	const uint8 plainKinds = JSONPlainKinds(inEscapeAmpApos);
	const UniChar* const end = inUnits + inLength;
	for (const UniChar* p = inUnits; p < end;)
	{
		// Plain units, the most of most texts, are copied in a loop of their own.
		if (IsPlainJSONUnit(*p, plainKinds))
		{
			*outUnits++ = *p++;
			continue;
		}
		if (PlainJSONUnitsAt(p, end, inEscapeAmpApos) == 2)
		{
			*outUnits++ = *p++;
			*outUnits++ = *p++;
		}
		else
		{
			outUnits = PutJSONEscape(outUnits, *p++);
		}
	}
	return outUnits;
}

inline bool IsASCIILetter(UniChar inUnit) { return (inUnit >= u'a' && inUnit <= u'z') || (inUnit >= u'A' && inUnit <= u'Z'); }

inline int HexDigitValue(UniChar inUnit)
{
	if (inUnit >= u'0' && inUnit <= u'9')
		return inUnit - u'0';
	if (inUnit >= u'A' && inUnit <= u'F')
		return inUnit - u'A' + 10;
	if (inUnit >= u'a' && inUnit <= u'f')
		return inUnit - u'a' + 10;
	return -1;
}

constexpr UniChar kUnitSpace = 0x0020;
constexpr UniChar kUnitTab = 0x0009;
constexpr UniChar kUnitCR = 0x000D;
constexpr UniChar kUnitLF = 0x000A;

// Patterns shorter than this keep their failure table on the stack.
constexpr int32 kStackTableSize = 256;

// The manager of the collated operations: the current task's. Null only when no collator
// could be made at all; the operations then fall back on the unit order.
inline VIntlMgr* CurrentIntlMgr()
{
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	return (manager != nullptr && manager->GetCollator() != nullptr) ? manager : nullptr;
}

inline VCollator* CurrentCollator()
{
	VIntlMgr* manager = CurrentIntlMgr();
	return manager != nullptr ? manager->GetCollator() : nullptr;
}

inline CompareResult ToCompareResult(int inResult)
{
	return inResult < 0 ? CompareResult_Smaller : (inResult > 0 ? CompareResult_Bigger : CompareResult_Equal);
}

// A collated comparison of two texts, with or without the wild char of LIKE patterns.
inline CompareResult CollateTexts(VIntlMgr* inManager, const UniChar* inA, int32 inLengthA, const UniChar* inB,
						   int32 inLengthB, bool inDiacritical, bool inLike)
{
	if (inManager == nullptr || inManager->GetCollator() == nullptr)
		return CompareUnits(inA, inLengthA, inB, inLengthB, inDiacritical);
	if (inLike)
		return ToCompareResult(inManager->CompareString_Like(inA, inLengthA, inB, inLengthB, inDiacritical));
	return ToCompareResult(inManager->CompareString(inA, inLengthA, inB, inLengthB, inDiacritical));
}

inline bool CollateEqual(VIntlMgr* inManager, const UniChar* inA, int32 inLengthA, const UniChar* inB, int32 inLengthB,
				  bool inDiacritical, bool inLike)
{
	if (inManager == nullptr || inManager->GetCollator() == nullptr)
		return CompareUnits(inA, inLengthA, inB, inLengthB, inDiacritical) == CompareResult_Equal;
	if (inLike)
		return inManager->EqualString_Like(inA, inLengthA, inB, inLengthB, inDiacritical);
	return inManager->EqualString(inA, inLengthA, inB, inLengthB, inDiacritical);
}

// The manager of a comparison with options: the options' own, else the current task's.
inline VIntlMgr* OptionsIntlMgr(const VCompareOptions& inOptions)
{
	return inOptions.GetIntlMgr() != nullptr ? inOptions.GetIntlMgr() : CurrentIntlMgr();
}

inline CompareResult CompareWithOptions(const UniChar* inA, int32 inLengthA, const UniChar* inB, int32 inLengthB,
								 const VCompareOptions& inOptions, bool inCutA, bool inCutB)
{
	if (inOptions.IsBeginsWith())
	{
		const int32 common = std::min(inLengthA, inLengthB);
		if (inCutA)
			inLengthA = common;
		if (inCutB)
			inLengthB = common;
	}
	return CollateTexts(OptionsIntlMgr(inOptions), inA, inLengthA, inB, inLengthB, inOptions.IsDiacritical(),
						inOptions.IsLike());
}

// The units of a pointer form (int32 length, then the units). They are read in place when they
// sit on a 2-byte boundary; a packed form at an odd address is copied first.
class PtrFormText
{
public:
	explicit PtrFormText(const void* inData)
	{
		int32 length = 0;
		std::memcpy(&length, inData, sizeof(length));
		length = std::max<int32>(length, 0);
		const char* units = static_cast<const char*>(inData) + sizeof(length);
		if ((reinterpret_cast<uintptr_t>(units) & 1) == 0)
		{
			fUnits = reinterpret_cast<const UniChar*>(units);
			fLength = length;
		}
		else
		{
			fCopy.FromBlock(units, size_t(length) * sizeof(UniChar), VTC_UTF_16);
			fUnits = fCopy.GetCPointer();
			fLength = fCopy.GetLength();
		}
	}
	PtrFormText(const PtrFormText&) = delete;
	PtrFormText& operator=(const PtrFormText&) = delete;

	const UniChar* fUnits;
	int32 fLength;

private:
	VStr<255> fCopy;
};

// Knuth-Morris-Pratt search of one pattern, possibly in several texts. The failure table has
// pattern length + 1 entries, entry 0 being -1; it lives on the stack for short patterns.
class RawSearcher
{
public:
	RawSearcher(const UniChar* inPattern, int32 inPatternLength) : fPattern(inPattern), fLength(inPatternLength)
	{
		fTable = fLength < kStackTableSize
					 ? fStackTable
					 : static_cast<int32*>(std::malloc((size_t(fLength) + 1) * sizeof(int32)));
		if (fTable == nullptr)
			return;
		fTable[0] = -1;
		int32 candidate = 0;
		for (int32 i = 1; i < fLength; ++i, ++candidate)
		{
			if (fPattern[i] == fPattern[candidate])
			{
				fTable[i] = fTable[candidate];
			}
			else
			{
				fTable[i] = candidate;
				while (candidate >= 0 && fPattern[i] != fPattern[candidate])
					candidate = fTable[candidate];
			}
		}
		if (fLength > 0)
			fTable[fLength] = candidate;
	}
	~RawSearcher()
	{
		if (fTable != fStackTable)
			std::free(fTable);
	}
	RawSearcher(const RawSearcher&) = delete;
	RawSearcher& operator=(const RawSearcher&) = delete;

	// The 1-based position of the first occurrence in the text, 0 when none; 1 for an empty
	// pattern.
	int32 Find(const UniChar* inText, int32 inTextLength) const
	{
		if (fLength == 0)
			return 1;
		if (inTextLength < fLength)
			return 0;
		if (fTable == nullptr)
			return _FindWithoutTable(inText, inTextLength);
		int32 j = 0;
		int32 k = 0;
		while (j < inTextLength)
		{
			// Outside any partial match, jump straight to the next unit that can start one.
			if (k == 0 && fPattern[0] != inText[j])
			{
				const UniChar* next =
					std::char_traits<UniChar>::find(inText + j, size_t(inTextLength - j), fPattern[0]);
				if (next == nullptr)
					return 0;
				j = int32(next - inText);
			}
			if (fPattern[k] == inText[j])
			{
				++j;
				++k;
				if (k == fLength)
					return j - k + 1;
			}
			else
			{
				k = fTable[k];
				if (k < 0)
				{
					++j;
					++k;
				}
			}
		}
		return 0;
	}

private:
	// When the table of a long pattern cannot be had: the plain quadratic scan.
	int32 _FindWithoutTable(const UniChar* inText, int32 inTextLength) const
	{
		for (int32 start = 0; start + fLength <= inTextLength; ++start)
			if (std::memcmp(inText + start, fPattern, size_t(fLength) * sizeof(UniChar)) == 0)
				return start + 1;
		return 0;
	}

	const UniChar* fPattern;
	int32 fLength;
	int32* fTable;
	int32 fStackTable[kStackTableSize];
};

inline bool IsSpaceOrTab(UniChar inUnit) { return inUnit == kUnitSpace || inUnit == kUnitTab; }

// The piece [inBegin, inEnd) of a text, without its leading and trailing U+0020 when asked.
inline void TakePiece(const UniChar* inText, int32 inBegin, int32 inEnd, bool inTrimSpaces, VString& outPiece)
{
	if (inTrimSpaces)
	{
		while (inBegin < inEnd && inText[inBegin] == kUnitSpace)
			++inBegin;
		while (inEnd > inBegin && inText[inEnd - 1] == kUnitSpace)
			--inEnd;
	}
	outPiece.FromUniString(inText + inBegin, inEnd - inBegin);
}

}  // namespace vstring_detail
}  // namespace plim
