/*
 * Converts text between byte encodings and the UTF-16 units of VString, and looks up character
 * sets by name, MIB number or byte-order mark. A Convert call fills at most the room it is given
 * and reports what it consumed and produced; ConvertString and ConvertRealloc call it in rounds,
 * growing the target until the input is used up or no progress is made. VTextConverters hands out
 * reference-counted converters: shared ones for the native UTF forms, new ones or platform ones
 * for the rest, and a void one that fails when nothing else serves the set. The Convert methods
 * here write to their arguments only, which is what lets one shared object serve several callers.
 * A static table answers the lookups, and its row order decides between rows that match equally.
 */
#include "VTextConverter.h"

#include <algorithm>
#include <cstring>

#include "VError.h"
#include "VMemory.h"
#include "VString.h"
#include "VStringPrivate.h"
#include "XMacIntlMgr.h"

namespace plim {

namespace {

using vstring_detail::kReplacementChar;

// The bytes of the whole units, of inUnitSize bytes each (2 or 4), that both sides hold: at
// most inAvailableBytes on the byte side and inUnits units on the other.
inline uint64 WholeUnitBytes(uint64 inAvailableBytes, int32 inUnits, uint64 inUnitSize)
{
	// The mask works for powers of two only. A negative unit count is raised to 0 first, since the
	// cast to uint64 would turn it into a huge size. Example: 7 bytes against 10 units of 2 bytes
	// give min(7, 20) = 7, masked to 6.
	return std::min<uint64>(inAvailableBytes, inUnitSize * uint64(std::max<int32>(inUnits, 0))) & ~(inUnitSize - 1);
}

inline bool IsHighSurrogate(uint32 inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
inline bool IsLowSurrogate(uint32 inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }

// The constant takes off both surrogate bases and adds the 0x10000 offset in one step: (0xD800 <<
// 10) + 0xDC00 - 0x10000 = 0x35FDC00. Example: D83D DE00 gives 0x360F400 + 0xDE00 - 0x35FDC00 =
// 0x1F600. Both halves must have been checked before, as other values give a meaningless number.
inline uint32 CombineSurrogates(uint32 inHigh, uint32 inLow) { return (inHigh << 10) + inLow - 0x35FDC00; }

inline uint16 SwapUnit(uint16 inUnit) { return uint16((inUnit >> 8) | (inUnit << 8)); }

inline uint32 SwapLong(uint32 inValue)
{
	return (inValue >> 24) | ((inValue >> 8) & 0xFF00) | ((inValue << 8) & 0xFF0000) | (inValue << 24);
}

// Reports under the one code VE_CONVERSION_FAILED, with the text as detail. Callers bring their
// output into its final state before calling and still return false afterwards.
void ThrowConversionError(const char* inText)
{
	VString text(inText);
	_ThrowError(VE_CONVERSION_FAILED, &text);
}

// The number of bytes of the UTF-8 form of a code point (1 to 6, the original form's lengths).
inline int32 UTF8Length(uint32 inValue)
{
	// Lengths 5 and 6 are reached only from ConvertFrom_wchar, whose input can exceed U+10FFFF; a
	// UTF-16 unit or a combined pair needs 4 bytes at most.
	if (inValue < 0x80)
		return 1;
	if (inValue < 0x800)
		return 2;
	if (inValue < 0x10000)
		return 3;
	if (inValue < 0x200000)
		return 4;
	if (inValue < 0x4000000)
		return 5;
	return 6;
}

// Expects inLength to be UTF8Length(inValue) and room for that many bytes. With a shorter length,
// bits left in the value would spill into the mark of the first byte.
inline void WriteUTF8(uint8* outDest, uint32 inValue, int32 inLength)
{
	// Filled from the last byte back, each taking the low six bits, so that what remains belongs
	// to the first byte. Example: 0x20AC in 3 bytes writes AC, then 82, and the remaining 2 joins
	// the mark E0 to give E2.
	for (int32 i = inLength - 1; i > 0; --i)
	{
		outDest[i] = uint8(0x80 | (inValue & 0x3F));
		inValue >>= 6;
	}
	outDest[0] = uint8(sFirstByteMark[inLength] | inValue);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

const uint8 sUTFBytes[256] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

const uint32 sUTFOffsets[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};

// Indexed by the length in bytes as UTF8Length returns it, 1 to 6. The mark for length 1 is 0, so
// ASCII is written unchanged by the same line as the longer forms.
const uint8 sFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Row order matters: searches stop at the first match. The first row of a set gives its reported
// name, and a name or MIB number shared by two sets goes to the earlier one: "x-mac-ce" gives 102
// rather than 114, and 2025 gives 1016 rather than 116. The last field marks the rows listed by
// EnumWebCharsets, one per marked set. The row with the null name ends the loops over the table
// and must stay last.
const CharSetNameMapEntry sCharSetNameMap[] = {
	{CharSet(4), 1017, L"UCS4", "UCS4", 0},
	{CharSet(3), 1018, L"UCS4BE", "UCS4BE", 0},
	{CharSet(4), 1019, L"UCS4LE", "UCS4LE", 0},
	{CharSet(4), 1017, L"UCS_4", "UCS_4", 0},
	{CharSet(3), 1018, L"UCS_4BE", "UCS_4BE", 0},
	{CharSet(4), 1019, L"UCS_4LE", "UCS_4LE", 0},
	{CharSet(4), 1017, L"UCS-4", "UCS-4", 0},
	{CharSet(3), 1018, L"UCS-4BE", "UCS-4BE", 0},
	{CharSet(4), 1019, L"UCS-4LE", "UCS-4LE", 0},
	{CharSet(4), 1017, L"UTF-32", "UTF-32", 0},
	{CharSet(3), 1018, L"UTF-32BE", "UTF-32BE", 0},
	{CharSet(4), 1019, L"UTF-32LE", "UTF-32LE", 0},
	{CharSet(2), 1015, L"UTF-16", "UTF-16", 0},
	{CharSet(1), 1013, L"UTF-16BE", "UTF-16BE", 0},
	{CharSet(2), 1014, L"UTF-16LE", "UTF-16LE", 0},
	{CharSet(7), 106, L"UTF-8", "UTF-8", 1},
	{CharSet(8), 1012, L"UTF-7", "UTF-7", 1},
	{CharSet(9), 3, L"US-ASCII", "US-ASCII", 0},
	{CharSet(9), 3, L"ANSI_X3.4-1968", "ANSI_X3.4-1968", 0},
	{CharSet(9), 3, L"ANSI_X3.4-1986", "ANSI_X3.4-1986", 0},
	{CharSet(9), 3, L"ASCII", "ASCII", 0},
	{CharSet(9), 3, L"cp367", "cp367", 0},
	{CharSet(9), 3, L"csASCII", "csASCII", 0},
	{CharSet(9), 3, L"IBM367", "IBM367", 0},
	{CharSet(9), 3, L"iso-ir-6", "iso-ir-6", 0},
	{CharSet(9), 3, L"ISO_646.irv:1991", "ISO_646.irv:1991", 0},
	{CharSet(9), 3, L"ISO646-US", "ISO646-US", 0},
	{CharSet(9), 3, L"us", "us", 0},
	{CharSet(11), 2011, L"IBM437", "IBM437", 0},
	{CharSet(11), 2011, L"cp437", "cp437", 0},
	{CharSet(11), 2011, L"437", "437", 0},
	{CharSet(11), 2011, L"csPC8CodePage437", "csPC8CodePage437", 0},
	{CharSet(10), 2028, L"ebcdic-cp-us", "ebcdic-cp-us", 0},
	{CharSet(10), 2028, L"cp037", "cp037", 0},
	{CharSet(10), 2028, L"csIBM037", "csIBM037", 0},
	{CharSet(10), 2028, L"ebcdic-cp-ca", "ebcdic-cp-ca", 0},
	{CharSet(10), 2028, L"ebcdic-cp-nl", "ebcdic-cp-nl", 0},
	{CharSet(10), 2028, L"ebcdic-cp-wt", "ebcdic-cp-wt", 0},
	{CharSet(10), 2028, L"IBM037", "IBM037", 0},
	{CharSet(100), 2027, L"MacRoman", "MacRoman", 0},
	{CharSet(100), 2027, L"x-mac-roman", "x-mac-roman", 0},
	{CharSet(100), 2027, L"mac", "mac", 0},
	{CharSet(100), 2027, L"macintosh", "macintosh", 0},
	{CharSet(100), 2027, L"csMacintosh", "csMacintosh", 0},
	{CharSet(101), 2252, L"windows-1252", "windows-1252", 0},
	{CharSet(102), 1250, L"MacCE", "MacCE", 0},
	{CharSet(102), 1250, L"x-mac-ce", "x-mac-ce", 0},
	{CharSet(103), 2250, L"windows-1250", "windows-1250", 0},
	{CharSet(104), 1251, L"x-mac-cyrillic", "x-mac-cyrillic", 0},
	{CharSet(105), 2251, L"windows-1251", "windows-1251", 0},
	{CharSet(106), 1253, L"x-mac-greek", "x-mac-greek", 0},
	{CharSet(107), 2253, L"windows-1253", "windows-1253", 0},
	{CharSet(108), 1254, L"x-mac-turkish", "x-mac-turkish", 0},
	{CharSet(109), 2254, L"windows-1254", "windows-1254", 0},
	{CharSet(110), 1256, L"x-mac-arabic", "x-mac-arabic", 0},
	{CharSet(111), 2256, L"windows-1256", "windows-1256", 0},
	{CharSet(112), 1255, L"x-mac-hebrew", "x-mac-hebrew", 0},
	{CharSet(113), 2255, L"windows-1255", "windows-1255", 0},
	{CharSet(114), 1257, L"x-mac-ce", "x-mac-ce", 0},
	{CharSet(115), 2257, L"windows-1257", "windows-1257", 0},
	{CharSet(1000), 17, L"Shift_JIS", "Shift_JIS", 1},
	{CharSet(1000), 17, L"csShiftJIS", "csShiftJIS", 0},
	{CharSet(1000), 17, L"MS_Kanji", "MS_Kanji", 0},
	{CharSet(1000), 17, L"Shift-JIS", "Shift-JIS", 0},
	{CharSet(120), 1258, L"x-mac-japanese", "x-mac-japanese", 0},
	{CharSet(1019), 2024, L"Windows-31J", "Windows-31J", 0},
	{CharSet(1019), 2024, L"csWindows31J", "csWindows31J", 0},
	{CharSet(1001), 39, L"ISO-2022-JP", "ISO-2022-JP", 0},
	{CharSet(1001), 39, L"csISO2022JP", "csISO2022JP", 0},
	{CharSet(1002), 2026, L"Big5", "Big5", 1},
	{CharSet(1002), 2026, L"csBig5", "csBig5", 0},
	{CharSet(1003), 38, L"EUC-KR", "EUC-KR", 1},
	{CharSet(1003), 38, L"csEUCKR", "csEUCKR", 0},
	{CharSet(1004), 2084, L"KOI8-R", "KOI8-R", 1},
	{CharSet(1004), 2084, L"csKOI8R", "csKOI8R", 0},
	{CharSet(1005), 4, L"ISO-8859-1", "ISO-8859-1", 1},
	{CharSet(1005), 4, L"CP819", "CP819", 0},
	{CharSet(1005), 4, L"csISOLatin1", "csISOLatin1", 0},
	{CharSet(1005), 4, L"IBM819", "IBM819", 0},
	{CharSet(1005), 4, L"iso-ir-100", "iso-ir-100", 0},
	{CharSet(1005), 4, L"ISO_8859-1", "ISO_8859-1", 0},
	{CharSet(1005), 4, L"ISO_8859-1:1987", "ISO_8859-1:1987", 0},
	{CharSet(1005), 4, L"l1", "l1", 0},
	{CharSet(1005), 4, L"latin1", "latin1", 0},
	{CharSet(1006), 5, L"ISO-8859-2", "ISO-8859-2", 1},
	{CharSet(1006), 5, L"csISOLatin2", "csISOLatin2", 0},
	{CharSet(1006), 5, L"iso-ir-101", "iso-ir-101", 0},
	{CharSet(1006), 5, L"ISO_8859-2", "ISO_8859-2", 0},
	{CharSet(1006), 5, L"ISO_8859-2:1987", "ISO_8859-2:1987", 0},
	{CharSet(1006), 5, L"l2", "l2", 0},
	{CharSet(1006), 5, L"latin2", "latin2", 0},
	{CharSet(1007), 6, L"ISO-8859-3", "ISO-8859-3", 1},
	{CharSet(1007), 6, L"csISOLatin3", "csISOLatin3", 0},
	{CharSet(1007), 6, L"ISO-8859-3:1988", "ISO-8859-3:1988", 0},
	{CharSet(1007), 6, L"iso-ir-109", "iso-ir-109", 0},
	{CharSet(1007), 6, L"ISO_8859-3", "ISO_8859-3", 0},
	{CharSet(1007), 6, L"l3", "l3", 0},
	{CharSet(1007), 6, L"latin3", "latin3", 0},
	{CharSet(1008), 7, L"ISO-8859-4", "ISO-8859-4", 1},
	{CharSet(1008), 7, L"csISOLatin4", "csISOLatin4", 0},
	{CharSet(1008), 7, L"ISO-8859-4:1988", "ISO-8859-4:1988", 0},
	{CharSet(1008), 7, L"iso-ir-110", "iso-ir-110", 0},
	{CharSet(1008), 7, L"ISO_8859-4", "ISO_8859-4", 0},
	{CharSet(1008), 7, L"l4", "l4", 0},
	{CharSet(1008), 7, L"latin4", "latin4", 0},
	{CharSet(1009), 8, L"ISO-8859-5", "ISO-8859-5", 1},
	{CharSet(1009), 8, L"csISOLatinCyrillic", "csISOLatinCyrillic", 0},
	{CharSet(1009), 8, L"cyrillic", "cyrillic", 0},
	{CharSet(1009), 8, L"ISO-8859-5:1988", "ISO-8859-5:1988", 0},
	{CharSet(1009), 8, L"iso-ir-144", "iso-ir-144", 0},
	{CharSet(1009), 8, L"ISO_8859-5", "ISO_8859-5", 0},
	{CharSet(1010), 9, L"ISO-8859-6", "ISO-8859-6", 1},
	{CharSet(1010), 9, L"arabic", "arabic", 0},
	{CharSet(1010), 9, L"ASMO-708", "ASMO-708", 0},
	{CharSet(1010), 9, L"csISOLatinArabic", "csISOLatinArabic", 0},
	{CharSet(1010), 9, L"ECMA-114", "ECMA-114", 0},
	{CharSet(1010), 9, L"ISO-8859-6:1987", "ISO-8859-6:1987", 0},
	{CharSet(1010), 9, L"iso-ir-127", "iso-ir-127", 0},
	{CharSet(1010), 9, L"ISO_8859-6", "ISO_8859-6", 0},
	{CharSet(1011), 10, L"ISO-8859-7", "ISO-8859-7", 1},
	{CharSet(1011), 10, L"csISOLatinGreek", "csISOLatinGreek", 0},
	{CharSet(1011), 10, L"ECMA-118", "ECMA-118", 0},
	{CharSet(1011), 10, L"ELOT_928", "ELOT_928", 0},
	{CharSet(1011), 10, L"greek", "greek", 0},
	{CharSet(1011), 10, L"greek8", "greek8", 0},
	{CharSet(1011), 10, L"iso-ir-126", "iso-ir-126", 0},
	{CharSet(1011), 10, L"ISO_8859-7", "ISO_8859-7", 0},
	{CharSet(1011), 10, L"ISO_8859-7:1987", "ISO_8859-7:1987", 0},
	{CharSet(1012), 11, L"ISO-8859-8", "ISO-8859-8", 1},
	{CharSet(1012), 11, L"csISOLatinHebrew", "csISOLatinHebrew", 0},
	{CharSet(1012), 11, L"hebrew", "hebrew", 0},
	{CharSet(1012), 11, L"iso-ir-138", "iso-ir-138", 0},
	{CharSet(1012), 11, L"ISO_8859-8", "ISO_8859-8", 0},
	{CharSet(1012), 11, L"ISO_8859-8:1988", "ISO_8859-8:1988", 0},
	{CharSet(1013), 12, L"ISO-8859-9", "ISO-8859-9", 1},
	{CharSet(1013), 12, L"csISOLatin5", "csISOLatin5", 0},
	{CharSet(1013), 12, L"iso-ir-148", "iso-ir-148", 0},
	{CharSet(1013), 12, L"ISO_8859-9", "ISO_8859-9", 0},
	{CharSet(1013), 12, L"ISO_8859-9:1989", "ISO_8859-9:1989", 0},
	{CharSet(1013), 12, L"l5", "l5", 0},
	{CharSet(1013), 12, L"latin5", "latin5", 0},
	{CharSet(1014), 13, L"ISO-8859-10", "ISO-8859-10", 1},
	{CharSet(1014), 13, L"csISOLatin6", "csISOLatin6", 0},
	{CharSet(1014), 13, L"iso-ir-157", "iso-ir-157", 0},
	{CharSet(1014), 13, L"ISO_8859-10", "ISO_8859-10", 0},
	{CharSet(1014), 13, L"ISO_8859-10:1992", "ISO_8859-10:1992", 0},
	{CharSet(1014), 13, L"l6", "l6", 0},
	{CharSet(1014), 13, L"latin6", "latin6", 0},
	{CharSet(1015), 109, L"ISO-8859-13", "ISO-8859-13", 1},
	{CharSet(1018), 111, L"ISO-8859-15", "ISO-8859-15", 1},
	{CharSet(1018), 111, L"Latin-9", "Latin-9", 0},
	{CharSet(1016), 2025, L"GB2312", "GB2312", 1},
	{CharSet(1016), 2025, L"csGB2312", "csGB2312", 0},
	{CharSet(1016), 2025, L"x-mac-chinesesimp", "x-mac-chinesesimp", 0},
	{CharSet(116), 2025, L"x-mac-chinesesimp", "x-mac-chinesesimp", 0},
	{CharSet(1017), 57, L"GB_2312-80", "GB_2312-80", 0},
	{CharSet(1017), 57, L"csISO58GB231280", "csISO58GB231280", 0},
	{CharSet(117), 113, L"GBK", "GBK", 1},
	{CharSet(117), 113, L"CP936", "CP936", 0},
	{CharSet(117), 113, L"MS936", "MS936", 0},
	{CharSet(117), 113, L"windows-936", "windows-936", 0},
	{VTC_UNKNOWN, 0, nullptr, nullptr, 0}};

// Byte-order marks by id 1 to 7 (5 and 6 have none).
namespace {
// The size is kept beside the bytes because a mark may itself contain zero bytes, so no terminator
// could delimit it. Size 0 means that the set has no mark.
struct BOM
{
	uint8 fBytes[4];
	uint64 fSize;
};
// The index is the CharSet value itself, so the order of the entries is tied to the numbering of
// the sets. It must agree with the tests in ParseBOM.
const BOM kBOMs[8] = {{{0}, 0},
					  {{0xFE, 0xFF}, 2},
					  {{0xFF, 0xFE}, 2},
					  {{0x00, 0x00, 0xFE, 0xFF}, 4},
					  {{0xFF, 0xFE, 0x00, 0x00}, 4},
					  {{0}, 0},
					  {{0}, 0},
					  {{0xEF, 0xBB, 0xBF}, 3}};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Converter bases

VToUnicodeConverter::~VToUnicodeConverter() = default;

// RetainConverter asks this of a platform converter and replaces one that answers false with a
// void converter.
bool VToUnicodeConverter::IsValid() const { return true; }

int32 VToUnicodeConverter::GetCharSize() const { return 2; }

// Appends to ioString instead of replacing it. When Convert fails or no room can be had, the text
// is cut back to its former length and the consumed count stays 0, so a failure leaves no
// half-converted tail. Success does not mean that all was read: the caller compares the consumed
// count with the input size.
bool VToUnicodeConverter::ConvertString(const void* inSource, uint64 inSourceBytes, uint64* outBytesConsumed,
										VString& ioString)
{
	if (outBytesConsumed != nullptr)
		*outBytesConsumed = 0;
	const int32 formerLength = ioString.GetLength();
	const uint8* source = static_cast<const uint8*>(inSource);
	uint64 consumed = 0;
	// Rounds of room for one unit per remaining byte plus one, behind the text so far, until
	// the bytes are used up or a round takes none of them (an unfinished character at the end).
	while (consumed < inSourceBytes)
	{
		const int32 length = ioString.GetLength();
		// One unit per byte covers the converters here: a UTF-8 byte yields at most one unit, and
		// four bytes of UTF-8 or UTF-32 at most two. A converter that yields more just needs
		// another round.
		const uint64 room = inSourceBytes - consumed + 1;
		// Compared in 64 bits before the narrowing below, so that length + int32(room) cannot
		// overflow.
		if (room > uint64(INT32_MAX) - uint64(length))
		{
			ioString.Validate(formerLength);
			ThrowConversionError("conversion failed (EnsureSize failed).");
			return false;
		}
		UniChar* units = ioString.GetCPointerForWrite(length + int32(room));
		if (units == nullptr)
		{
			ioString.Validate(formerLength);
			ThrowConversionError("conversion failed (EnsureSize failed).");
			return false;
		}
		uint64 taken = 0;
		int32 produced = 0;
		// A false result discards the earlier rounds too. For UTF-32 input, one surrogate value or
		// one value above U+10FFFF therefore rejects the whole source.
		if (!Convert(source + consumed, inSourceBytes - consumed, taken, units + length, int32(room), produced))
		{
			ioString.Validate(formerLength);
			return false;
		}
		// The length was raised to the full room above; this brings it down to the units really
		// written. The next round starts from there.
		ioString.Validate(length + produced);
		// Without this the loop would not end on an unfinished character. Example: 7 bytes of
		// UTF-32 take 4 in the first round and 0 in the second, leaving consumed at 4.
		if (taken == 0)
			break;
		consumed += taken;
	}
	if (outBytesConsumed != nullptr)
		*outBytesConsumed = consumed;
	return true;
}

VFromUnicodeConverter::~VFromUnicodeConverter() = default;

bool VFromUnicodeConverter::IsValid() const { return true; }

// Appends the converted units at ioBytesUsed in a block that it enlarges as needed. Both
// references are updated on the way, so after a failure they may already hold the new block and
// the output of earlier rounds. inTrailingBytes is spare room kept behind the text, for instance
// for a terminator; the converter is not told of it.
bool VFromUnicodeConverter::ConvertRealloc(const UniChar* inSource, int32 inUnits, void*& ioBuffer,
										   uint64& ioBytesUsed, uint64 inTrailingBytes)
{
	if (inUnits <= 0)
		return true;
	// The two extra characters guarantee progress in UTF-8, where GetCharSize is 1: a single last
	// unit gets 3 bytes, its longest form, and a surrogate pair gets 4. For UTF-32 the reserve
	// holds the whole rest, which matters because that converter answers a full target with false.
	const uint64 reserve = uint64(GetCharSize()) * (uint64(inUnits) + 2);
	void* block = VMemory::SetPtrSize(ioBuffer, ioBytesUsed + inTrailingBytes + reserve);
	if (block == nullptr)
	{
		ThrowConversionError("mem failure");
		return false;
	}
	// Stored before converting, since resizing may have moved the block. When the resize fails,
	// the caller's pointer is left as it was.
	ioBuffer = block;
	// Fixed for all rounds below, while ioBytesUsed advances towards it; the trailing bytes lie
	// beyond.
	const uint64 spaceEnd = ioBytesUsed + reserve;
	int32 done = 0;
	int32 consumed = 0;
	uint64 produced = 0;
	// Ends when a round writes nothing. Example: 10 units of 3 UTF-8 bytes each get 12 bytes, so
	// the first round writes 4 units, the second none, and the 6 units left go to the recursive
	// call, which reserves 8 more bytes.
	do
	{
		if (!Convert(inSource + done, inUnits - done, consumed, static_cast<uint8*>(ioBuffer) + ioBytesUsed,
					 spaceEnd - ioBytesUsed, produced))
			return false;
		done += consumed;
		ioBytesUsed += produced;
	} while (done < inUnits && produced > 0);
	// The space is full: grow again for what remains.
	if (done < inUnits && done > 0)
		return ConvertRealloc(inSource + done, inUnits - done, ioBuffer, ioBytesUsed, inTrailingBytes);
	// Also reached when nothing was taken, which stops the recursion. A high surrogate as the last
	// unit is held back by the UTF-8 converter, so the result is true with that unit absent from
	// the buffer.
	return true;
}

// ---------------------------------------------------------------------------------------------
// UTF-16, native order and swapped

namespace {

// Copies the whole UTF-16 units that fit, unchanged.
void CopyUTF16(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
			   int32 inDestUnits, int32& outProducedUnits)
{
	const uint64 bytes = WholeUnitBytes(inSourceBytes, inDestUnits, 2);
	// Skipped for empty input, so that null pointers do not reach memcpy.
	if (bytes > 0)
		std::memcpy(outDest, inSource, bytes);
	outBytesConsumed = bytes;
	outProducedUnits = int32(bytes / 2);
}

// Encodes each UTF-16 unit that fits as one Unit (16 or 32 bits) made by inMake, with no
// surrogate handling: the units consumed are the units written.
template <class Unit, class Make>
void EncodeFixedUnits(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest,
					  uint64 inDestBytes, uint64& outBytesProduced, Make inMake)
{
	const uint64 bytes = WholeUnitBytes(inDestBytes, inUnits, sizeof(Unit));
	uint8* dest = static_cast<uint8*>(outDest);
	for (uint64 i = 0; i < bytes / sizeof(Unit); ++i)
	{
		const Unit unit = inMake(inSource[i]);
		// Copied bytewise because the target is a plain byte buffer that need not be aligned for
		// Unit.
		std::memcpy(dest + sizeof(Unit) * i, &unit, sizeof(Unit));
	}
	outUnitsConsumed = int32(bytes / sizeof(Unit));
	outBytesProduced = bytes;
}

}  // namespace

// Serves VTC_UTF_16, whose byte order is that of the machine, so decoding is a plain copy. A full
// target is no failure: the result is true and the rest stays unconsumed.
bool VToUnicodeConverter_Null::Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed,
									   UniChar* outDest, int32 inDestUnits, int32& outProducedUnits)
{
	CopyUTF16(inSource, inSourceBytes, outBytesConsumed, outDest, inDestUnits, outProducedUnits);
	return true;
}

bool VToUnicodeConverter_Null::ConvertString(const void* inSource, uint64 inSourceBytes, uint64* outBytesConsumed,
											 VString& ioString)
{
	// An odd last byte is half a unit: it stays unconsumed, for the caller to complete or replace.
	const uint64 wholeBytes = inSourceBytes & ~uint64(1);
	// The string takes the block directly, without the rounds of the base class, since the bytes
	// already have the form of its units.
	ioString.AppendBlock(inSource, size_t(wholeBytes), VTC_UTF_16);
	if (outBytesConsumed != nullptr)
		*outBytesConsumed = wholeBytes;
	return true;
}

bool VFromUnicodeConverter_Null::Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed,
										 void* outDest, uint64 inDestBytes, uint64& outBytesProduced)
{
	// A surrogate pair may be split between two calls when the target is full. The joined output
	// is still right, because units are copied one for one.
	const uint64 bytes = WholeUnitBytes(inDestBytes, inUnits, 2);
	if (bytes > 0)
		std::memcpy(outDest, inSource, bytes);
	outUnitsConsumed = int32(bytes / 2);
	outBytesProduced = bytes;
	return true;
}

int32 VFromUnicodeConverter_Null::GetCharSize() const { return 2; }

bool VToUnicodeConverter_Swap::Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed,
									   UniChar* outDest, int32 inDestUnits, int32& outProducedUnits)
{
	CopyUTF16(inSource, inSourceBytes, outBytesConsumed, outDest, inDestUnits, outProducedUnits);
	// Swapped after the copy, in outDest, because that array is aligned for UniChar while the
	// source bytes may not be. Example: the bytes 00 41 are copied as 0x4100 and become 0x0041.
	for (int32 i = 0; i < outProducedUnits; ++i)
		outDest[i] = SwapUnit(outDest[i]);
	return true;
}

bool VToUnicodeConverter_Swap::ConvertString(const void* inSource, uint64 inSourceBytes, uint64* outBytesConsumed,
											 VString& ioString)
{
	// An odd last byte is half a unit: it stays unconsumed, for the caller to complete or replace.
	const uint64 wholeBytes = inSourceBytes & ~uint64(1);
	// Remembered so that only the appended units are swapped; text that was already in the string
	// is in native order.
	const int32 formerLength = ioString.GetLength();
	ioString.AppendBlock(inSource, size_t(wholeBytes), VTC_UTF_16);
	const int32 length = ioString.GetLength();
	if (length > formerLength)
	{
		UniChar* units = ioString.GetCPointerForWrite(length);
		if (units != nullptr)
		{
			for (int32 i = formerLength; i < length; ++i)
				units[i] = SwapUnit(units[i]);
		}
	}
	if (outBytesConsumed != nullptr)
		*outBytesConsumed = wholeBytes;
	return true;
}

bool VFromUnicodeConverter_Swap::Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed,
										 void* outDest, uint64 inDestBytes, uint64& outBytesProduced)
{
	EncodeFixedUnits<uint16>(inSource, inUnits, outUnitsConsumed, outDest, inDestBytes, outBytesProduced,
							 [](UniChar inUnit) { return SwapUnit(inUnit); });
	return true;
}

int32 VFromUnicodeConverter_Swap::GetCharSize() const { return 2; }

// ---------------------------------------------------------------------------------------------
// UTF-32

bool VToUnicodeConverter_UTF32::Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed,
										UniChar* outDest, int32 inDestUnits, int32& outProducedUnits)
{
	const uint8* source = static_cast<const uint8*>(inSource);
	// One to three bytes left over at the end do not count, and the consumed size shows them to
	// the caller.
	const uint64 count = inSourceBytes / 4;
	uint64 read = 0;
	int32 produced = 0;
	bool result = true;
	for (; read < count; ++read)
	{
		uint32 value;
		std::memcpy(&value, source + 4 * read, 4);
		if (fSwap)
			value = SwapLong(value);
		// Unlike the UTF-8 and UTF-16 converters, a full target is answered with false here, with
		// the value left unconsumed. ConvertString does not meet this case, as its room exceeds
		// two units per value.
		if (produced >= inDestUnits)
		{
			result = false;
			break;
		}
		if (value < 0x10000)
		{
			// A surrogate is not a character in UTF-32. The conversion stops before it, so the
			// consumed count points at the offending value.
			if (value >= 0xD800 && value <= 0xDFFF)
			{
				result = false;
				break;
			}
			outDest[produced++] = UniChar(value);
		}
		else if (value <= 0x10FFFF)
		{
			// Both halves must fit; half a pair is not written.
			if (produced + 2 > inDestUnits)
			{
				result = false;
				break;
			}
			// Example: 0x1F600 less 0x10000 is 0xF600; the upper ten bits 0x3D give D83D and the
			// lower ten 0x200 give DE00.
			outDest[produced++] = UniChar(((value - 0x10000) >> 10) + 0xD800);
			outDest[produced++] = UniChar(((value - 0x10000) & 0x3FF) | 0xDC00);
		}
		else
		{
			// Not a code point: skipped, and the conversion reports the loss.
			result = false;
		}
	}
	// The count covers values that were skipped as well as those converted, so a false result with
	// everything consumed means that something was dropped on the way.
	outBytesConsumed = read * 4;
	outProducedUnits = produced;
	return result;
}

bool VFromUnicodeConverter_UTF32::Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed,
										  void* outDest, uint64 inDestBytes, uint64& outBytesProduced)
{
	uint8* dest = static_cast<uint8*>(outDest);
	int32 read = 0;
	uint64 written = 0;
	bool result = true;
	while (read < inUnits)
	{
		uint32 value = inSource[read];
		int32 taken = 1;
		if (IsHighSurrogate(value))
		{
			// A high surrogate at the very end counts as an error here, whereas the UTF-8
			// converter keeps it for the next call. A caller feeding UTF-32 in pieces must not cut
			// between the halves of a pair.
			if (read + 1 >= inUnits || !IsLowSurrogate(inSource[read + 1]))
			{
				result = false;
				break;
			}
			value = CombineSurrogates(value, inSource[read + 1]);
			taken = 2;
		}
		else if (IsLowSurrogate(value))
		{
			result = false;
			break;
		}
		// The counts still describe the whole characters written so far, so a caller can go on
		// from there with a new buffer despite the false result.
		if (written + 4 > inDestBytes)
		{
			result = false;
			break;
		}
		// Swapped only now, after the surrogate tests and the combination, which need the value in
		// native order.
		if (fSwap)
			value = SwapLong(value);
		std::memcpy(dest + written, &value, 4);
		written += 4;
		read += taken;
	}
	outUnitsConsumed = read;
	outBytesProduced = written;
	return result;
}

int32 VFromUnicodeConverter_UTF32::GetCharSize() const { return 4; }

bool VToUnicodeConverter_UTF32_Raw::Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed,
											UniChar* outDest, int32 inDestUnits, int32& outProducedUnits)
{
	const uint8* source = static_cast<const uint8*>(inSource);
	// One unit comes out of each 4 bytes, whatever the value, so the smaller of the two sides
	// fixes the count in advance and the loop needs no checks.
	const uint64 bytes = WholeUnitBytes(inSourceBytes, inDestUnits, 4);
	for (uint64 i = 0; i < bytes / 4; ++i)
	{
		uint32 value;
		std::memcpy(&value, source + 4 * i, 4);
		if (fSwap)
			value = SwapLong(value);
		// Keeps the low 16 bits without pairing or checking: 0x1F600 becomes the single unit
		// 0xF600, and surrogate values pass through. This is what separates the raw form from
		// VToUnicodeConverter_UTF32.
		outDest[i] = UniChar(value & 0xFFFF);
	}
	outBytesConsumed = bytes;
	outProducedUnits = int32(bytes / 4);
	return true;
}

bool VToUnicodeConverter_UTF32_Raw::ConvertString(const void* inSource, uint64 inSourceBytes,
												  uint64* outBytesConsumed, VString& ioString)
{
	if (outBytesConsumed != nullptr)
		*outBytesConsumed = 0;
	// The exact number of units is known beforehand, so one request for room replaces the rounds
	// of the base class. Fewer than 4 bytes give true with nothing consumed.
	const uint64 count = inSourceBytes / 4;
	const int32 formerLength = ioString.GetLength();
	if (count == 0)
		return true;
	// Subtracting from INT32_MAX keeps the sum below from overflowing. Failures here just return
	// false, without the error the base class reports.
	if (count > uint64(INT32_MAX - formerLength))
		return false;
	UniChar* units = ioString.GetCPointerForWrite(formerLength + int32(count));
	if (units == nullptr)
		return false;
	uint64 consumed = 0;
	int32 produced = 0;
	// The result can be ignored because the raw Convert returns true in every case.
	Convert(inSource, count * 4, consumed, units + formerLength, int32(count), produced);
	ioString.Validate(formerLength + produced);
	if (outBytesConsumed != nullptr)
		*outBytesConsumed = consumed;
	return true;
}

bool VFromUnicodeConverter_UTF32_Raw::Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed,
											  void* outDest, uint64 inDestBytes, uint64& outBytesProduced)
{
	const bool swap = fSwap;
	// Each half of a surrogate pair becomes a 32-bit value of its own, the counterpart of the raw
	// reading above. Swapped, 0x0041 is stored as 0x41000000.
	EncodeFixedUnits<uint32>(inSource, inUnits, outUnitsConsumed, outDest, inDestBytes, outBytesProduced,
							 [swap](UniChar inUnit) { return swap ? SwapLong(inUnit) : uint32(inUnit); });
	return true;
}

int32 VFromUnicodeConverter_UTF32_Raw::GetCharSize() const { return 4; }

// ---------------------------------------------------------------------------------------------
// UTF-8

bool VToUnicodeConverter_UTF8::Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed,
									   UniChar* outDest, int32 inDestUnits, int32& outProducedUnits)
{
	const uint8* source = static_cast<const uint8*>(inSource);
	uint64 read = 0;
	int32 produced = 0;
	// Ill-formed input is replaced and not refused, so this converter returns true in every case.
	// Stopping early, for lack of room or of bytes, shows only in the consumed count.
	while (read < inSourceBytes && produced < inDestUnits)
	{
		const uint8 lead = source[read];
		if (lead < 0x80)
		{
			outDest[produced++] = lead;
			++read;
			continue;
		}
		// The well-formed sequences: the bounds of the second byte exclude overlong forms,
		// surrogates and values above U+10FFFF; the other trailing bytes are 80-BF.
		int32 trailing;
		// What the narrowed bounds shut out: E0 9F BF would be 0x7FF, which fits in 2 bytes; ED A0
		// 80 would be the surrogate 0xD800; F0 8F BF BF would be 0xFFFF, which fits in 3; F4 90 80
		// 80 would be 0x110000.
		uint8 lower = 0x80;
		uint8 upper = 0xBF;
		if (lead >= 0xC2 && lead <= 0xDF)
			trailing = 1;
		else if (lead >= 0xE0 && lead <= 0xEF)
		{
			trailing = 2;
			if (lead == 0xE0)
				lower = 0xA0;
			else if (lead == 0xED)
				upper = 0x9F;
		}
		else if (lead >= 0xF0 && lead <= 0xF4)
		{
			trailing = 3;
			if (lead == 0xF0)
				lower = 0x90;
			else if (lead == 0xF4)
				upper = 0x8F;
		}
		else
		{
			// A stray continuation byte, an overlong lead (C0, C1) or a lead beyond U+10FFFF.
			outDest[produced++] = kReplacementChar;
			++read;
			continue;
		}
		// Keeps the payload bits of the lead byte: 5, 4 or 3 bits for 1, 2 or 3 trailing bytes.
		// Example: E2 & 0x0F is 2; the trailing 82 makes it 0x82 and AC makes it 0x20AC.
		uint32 value = lead & (0xFF >> (trailing + 2));
		int32 valid = 0;
		bool incomplete = false;
		for (int32 k = 1; k <= trailing; ++k)
		{
			// Bytes are tested in order, so only a sequence that is good up to the end of the
			// input counts as cut. E2 82 at the end waits for more bytes, while E2 41 is already
			// broken and is replaced.
			if (read + uint64(k) >= inSourceBytes)
			{
				incomplete = true;
				break;
			}
			const uint8 next = source[read + uint64(k)];
			// Only the second byte has narrowed bounds. The loop leaves with valid below trailing,
			// which the code after it takes as ill-formed.
			if (next < (k == 1 ? lower : 0x80) || next > (k == 1 ? upper : 0xBF))
				break;
			value = (value << 6) | (next & 0x3F);
			++valid;
		}
		if (incomplete)
			break;	// a sequence cut at the end of the input is left unconsumed
		if (valid < trailing)
		{
			// The longest ill-formed start gives one replacement; the byte that broke it is read
			// again as the start of what follows.
			outDest[produced++] = kReplacementChar;
			// The lead and the good trailing bytes are passed over, the offending byte is not.
			// Example: F0 9F 41 has valid = 1, gives one replacement, moves on by 2 and then reads
			// 41 as the letter A.
			read += uint64(valid) + 1;
			continue;
		}
		if (value < 0x10000)
		{
			outDest[produced++] = UniChar(value);
		}
		else
		{
			// The read position has not moved yet, so the whole 4-byte sequence is decoded again
			// in the next call. A target of a single unit would make no progress here.
			if (produced + 2 > inDestUnits)
				break;
			outDest[produced++] = UniChar(((value - 0x10000) >> 10) + 0xD800);
			outDest[produced++] = UniChar(((value - 0x10000) & 0x3FF) | 0xDC00);
		}
		read += uint64(trailing) + 1;
	}
	outBytesConsumed = read;
	outProducedUnits = produced;
	return true;
}

bool VFromUnicodeConverter_UTF8::Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed,
										 void* outDest, uint64 inDestBytes, uint64& outBytesProduced)
{
	uint8* dest = static_cast<uint8*>(outDest);
	int32 read = 0;
	uint64 written = 0;
	// Returns true even when it stops early; a full target or a high surrogate held back at the
	// end shows in the units consumed.
	while (read < inUnits)
	{
		uint32 value = inSource[read];
		int32 taken = 1;
		if (IsHighSurrogate(value))
		{
			// Kept for the next call when the low half may still come; combined only with a low
			// surrogate, otherwise encoded alone.
			if (read + 1 >= inUnits)
				break;
			if (IsLowSurrogate(inSource[read + 1]))
			{
				value = CombineSurrogates(value, inSource[read + 1]);
				taken = 2;
			}
		}
		// A surrogate without partner arrives here as it is and takes 3 bytes: D800 becomes ED A0
		// 80. The decoder above does not accept that form and would put replacement characters in
		// its place.
		const int32 length = UTF8Length(value);
		// Tested for the whole form, so the target is not left with part of a character.
		if (written + uint64(length) > inDestBytes)
			break;
		// With a null target only the lengths are added up, which measures the output. inDestBytes
		// still limits the count, so it must be large enough for the measure to be complete.
		if (dest != nullptr)
			WriteUTF8(dest + written, value, length);
		written += uint64(length);
		read += taken;
	}
	outUnitsConsumed = read;
	outBytesProduced = written;
	return true;
}

// The smallest size per unit, not the largest. ConvertRealloc reserves by it and grows again when
// the text is not plain ASCII.
int32 VFromUnicodeConverter_UTF8::GetCharSize() const { return 1; }

// Takes both widths of wchar_t: a 32-bit unit carries a whole code point such as 0x1F600 and is
// written in 4 bytes, and surrogate pairs are combined as in Convert. As there, a high surrogate
// at the end stays unconsumed with a true result.
bool VFromUnicodeConverter_UTF8::ConvertFrom_wchar(const wchar_t* inSource, int32 inUnits, int32& outUnitsConsumed,
												   void* outDest, uint64 inDestBytes, uint64& outBytesProduced)
{
	uint8* dest = static_cast<uint8*>(outDest);
	int32 read = 0;
	uint64 written = 0;
	bool result = true;
	while (read < inUnits)
	{
		// Widened first, so that a negative value of a signed wchar_t is recognised; as uint32 it
		// would pass for a huge code point. It stops the conversion with false, after what was
		// written before it.
		const int64 raw = int64(inSource[read]);
		if (raw < 0)
		{
			result = false;
			break;
		}
		uint32 value = uint32(raw);
		int32 taken = 1;
		if (IsHighSurrogate(value))
		{
			if (read + 1 >= inUnits)
				break;
			const int64 next = int64(inSource[read + 1]);
			// The sign is tested before the cast for the same reason. A negative partner leaves
			// the high surrogate alone, and the next pass fails on the negative value itself.
			if (next >= 0 && IsLowSurrogate(uint32(next)))
			{
				value = CombineSurrogates(value, uint32(next));
				taken = 2;
			}
		}
		const int32 length = UTF8Length(value);
		if (written + uint64(length) > inDestBytes)
			break;
		if (dest != nullptr)
			WriteUTF8(dest + written, value, length);
		written += uint64(length);
		read += taken;
	}
	outUnitsConsumed = read;
	outBytesProduced = written;
	return result;
}

// ---------------------------------------------------------------------------------------------
// Invalid converters

bool VToUnicodeConverter_Void::IsValid() const { return false; }

// Sets both counts although it fails, so callers that add them up do not read indeterminate
// values.
bool VToUnicodeConverter_Void::Convert(const void*, uint64, uint64& outBytesConsumed, UniChar*, int32,
									   int32& outProducedUnits)
{
	outBytesConsumed = 0;
	outProducedUnits = 0;
	return false;
}

int32 VToUnicodeConverter_Void::GetCharSize() const { return 1; }

bool VFromUnicodeConverter_Void::IsValid() const { return false; }

bool VFromUnicodeConverter_Void::Convert(const UniChar*, int32, int32& outUnitsConsumed, void*, uint64,
										 uint64& outBytesProduced)
{
	outUnitsConsumed = 0;
	outBytesProduced = 0;
	return false;
}

int32 VFromUnicodeConverter_Void::GetCharSize() const { return 2; }

// ---------------------------------------------------------------------------------------------
// The registry

VTextConverters* VTextConverters::sInstance = nullptr;

namespace {
// The platform converters of the international layer serve every set the registry does not.
VTextConverters::NewToUnicodeConverterProc sNewPlatformToUnicode = &XMacIntlMgr::NewToUnicodeConverter;
// Either maker may be null, which means that no platform converter exists for that direction.
VTextConverters::NewFromUnicodeConverterProc sNewPlatformFromUnicode = &XMacIntlMgr::NewFromUnicodeConverter;

// inKey has lost its type, so it must point to what inMatch casts it to: a CharSet, an int32 or a
// VString. The end row is not offered to inMatch, and null means that no row fits.
const CharSetNameMapEntry* FindRow(bool (*inMatch)(const CharSetNameMapEntry&, const void*), const void* inKey)
{
	for (const CharSetNameMapEntry* row = sCharSetNameMap; row->fName != nullptr; ++row)
		if (inMatch(*row, inKey))
			return row;
	return nullptr;
}

bool MatchCharSet(const CharSetNameMapEntry& inRow, const void* inKey)
{
	return inRow.fCharSet == *static_cast<const CharSet*>(inKey);
}
bool MatchMIB(const CharSetNameMapEntry& inRow, const void* inKey)
{
	return inRow.fMIBEnum == *static_cast<const int32*>(inKey);
}
// Names match by the current collation without diacritics: case and width do not count.
bool MatchName(const CharSetNameMapEntry& inRow, const void* inKey)
{
	return static_cast<const VString*>(inKey)->EqualToString(VString(inRow.fName), false);
}

// Leaves outName alone when there is no row, which is why the callers clear it first.
void SetRowName(const CharSetNameMapEntry* inRow, VString& outName)
{
	if (inRow != nullptr)
		outName = VString(inRow->fName);
}

// The converter in ioSlot, made by inMaker for the default set when the slot is empty. Two
// first calls at once: the one that installs its converter wins, the other one is released.
template <class Converter>
Converter* GetOrMakeShared(Converter*& ioSlot, Converter* (*inMaker)(CharSet))
{
	// Exchanging null for null changes nothing and serves as an atomic read of the slot.
	Converter* converter = static_cast<Converter*>(
		VInterlocked::CompareExchangePtr(reinterpret_cast<void**>(&ioSlot), nullptr, nullptr));
	if (converter != nullptr || inMaker == nullptr)
		return converter;
	// When the maker yields nothing the slot stays empty, so the next request tries again.
	Converter* created = inMaker(VTC_DefaultTextExport);
	if (created == nullptr)
		return nullptr;
	void* found = VInterlocked::CompareExchangePtr(reinterpret_cast<void**>(&ioSlot), nullptr, created);
	if (found != nullptr)
	{
		created->Release();
		return static_cast<Converter*>(found);
	}
	// The slot keeps the reference from creation. What is returned here is borrowed, and
	// RetainShared adds the reference handed to the caller.
	return created;
}

// A new reference to a shared converter, or a void converter when there is none.
template <class Void, class Converter>
Converter* RetainShared(Converter* inShared)
{
	// Callers may thus use and release the result without a null test; a missing converter shows
	// up as IsValid and Convert returning false.
	if (inShared == nullptr)
		return new Void();
	inShared->Retain();
	return inShared;
}

// The registry's own converters of one direction.
template <class Converter>
struct SharedConverters
{
	Converter* fUTF16;
	Converter* fUTF16Swapped;
	Converter* fUTF32;
	Converter* fUTF32Raw;
	Converter* fUTF8;
};

// The converter of one direction for a set: a shared one for the native UTF forms, a new one
// for the big-endian UTF-32 forms, else a valid platform one, else a void one.
template <class UTF32, class UTF32Raw, class Void, class Converter>
Converter* RetainConverter(CharSet inCharSet, const SharedConverters<Converter>& inShared,
						   Converter* (*inPlatformMaker)(CharSet))
{
	// In each case the caller gets one reference to release, whether the converter is shared or
	// new. The four UTF-32 sets differ in two respects, byte order and raw or checked form, and
	// only the native order has shared objects.
	switch (inCharSet)
	{
		case VTC_UTF_16_BIGENDIAN:
			return RetainShared<Void>(inShared.fUTF16Swapped);
		case VTC_UTF_16:
			return RetainShared<Void>(inShared.fUTF16);
		case VTC_UTF_32_BIGENDIAN:
			return new UTF32(true);
		case VTC_UTF_32:
			return RetainShared<Void>(inShared.fUTF32);
		case VTC_UTF_32_RAW_BIGENDIAN:
			return new UTF32Raw(true);
		case VTC_UTF_32_RAW:
			return RetainShared<Void>(inShared.fUTF32Raw);
		case VTC_UTF_8:
			return RetainShared<Void>(inShared.fUTF8);
		default:
			break;
	}
	if (inPlatformMaker != nullptr)
	{
		// The result is made anew for each request and not cached. One that declares itself
		// invalid is released here, since the caller gets the void converter in its place.
		Converter* platform = inPlatformMaker(inCharSet);
		if (platform != nullptr && platform->IsValid())
			return platform;
		ReleaseRefCountable(&platform);
	}
	return new Void();
}
}  // namespace

// Affects later requests only: a default converter already made stays in its slot. The makers are
// plain variables without a lock, so they should be set before other threads ask for converters.
void VTextConverters::SetPlatformConverterMakers(NewToUnicodeConverterProc inToUnicode,
												 NewFromUnicodeConverterProc inFromUnicode)
{
	sNewPlatformToUnicode = inToUnicode;
	sNewPlatformFromUnicode = inFromUnicode;
}

VTextConverters* VTextConverters::Get()
{
	// An atomic read, as in GetOrMakeShared, so a thread that finds the registry also finds it
	// fully built.
	VTextConverters* instance = static_cast<VTextConverters*>(VInterlocked::CompareExchangePtr(
		reinterpret_cast<void**>(&sInstance), nullptr, nullptr));
	if (instance != nullptr)
		return instance;
	// Two first calls at once: the one that installs its registry wins, the other is dropped.
	VTextConverters* created = new VTextConverters();
	void* found = VInterlocked::CompareExchangePtr(reinterpret_cast<void**>(&sInstance), nullptr, created);
	if (found != nullptr)
	{
		delete created;
		return static_cast<VTextConverters*>(found);
	}
	return created;
}

// The UTF converters exist from the start and need no lock afterwards. The two defaults stay null
// until first asked for, so the makers in force at that moment decide what they are.
VTextConverters::VTextConverters()
	: fToDefault(nullptr),
	  fFromDefault(nullptr),
	  fToNull(new VToUnicodeConverter_Null()),
	  fFromNull(new VFromUnicodeConverter_Null()),
	  fToSwap(new VToUnicodeConverter_Swap()),
	  fFromSwap(new VFromUnicodeConverter_Swap()),
	  fToUTF32Raw(new VToUnicodeConverter_UTF32_Raw(false)),
	  fFromUTF32Raw(new VFromUnicodeConverter_UTF32_Raw(false)),
	  fToUTF32(new VToUnicodeConverter_UTF32(false)),
	  fFromUTF32(new VFromUnicodeConverter_UTF32(false)),
	  fToUTF8(new VToUnicodeConverter_UTF8()),
	  fFromUTF8(new VFromUnicodeConverter_UTF8())
{
}

// Gives up the registry's own references. A converter that a caller still retains lives on until
// that caller releases it.
VTextConverters::~VTextConverters()
{
	ReleaseRefCountable(&fToDefault);
	ReleaseRefCountable(&fFromDefault);
	ReleaseRefCountable(&fToNull);
	ReleaseRefCountable(&fFromNull);
	ReleaseRefCountable(&fToSwap);
	ReleaseRefCountable(&fFromSwap);
	ReleaseRefCountable(&fToUTF32Raw);
	ReleaseRefCountable(&fFromUTF32Raw);
	ReleaseRefCountable(&fToUTF32);
	ReleaseRefCountable(&fFromUTF32);
	ReleaseRefCountable(&fToUTF8);
	ReleaseRefCountable(&fFromUTF8);
}

VToUnicodeConverter* VTextConverters::_GetDefaultToUnicode()
{
	return GetOrMakeShared(fToDefault, sNewPlatformToUnicode);
}

VFromUnicodeConverter* VTextConverters::_GetDefaultFromUnicode()
{
	return GetOrMakeShared(fFromDefault, sNewPlatformFromUnicode);
}

VToUnicodeConverter* VTextConverters::RetainToUnicodeConverter(CharSet inCharSet)
{
	// Handled apart because the default converter is cached in its slot; through RetainConverter,
	// each request would make a new platform converter.
	if (inCharSet == VTC_DefaultTextExport)
		return RetainShared<VToUnicodeConverter_Void>(_GetDefaultToUnicode());
	const SharedConverters<VToUnicodeConverter> shared = {fToNull, fToSwap, fToUTF32, fToUTF32Raw, fToUTF8};
	return RetainConverter<VToUnicodeConverter_UTF32, VToUnicodeConverter_UTF32_Raw, VToUnicodeConverter_Void>(
		inCharSet, shared, sNewPlatformToUnicode);
}

VFromUnicodeConverter* VTextConverters::RetainFromUnicodeConverter(CharSet inCharSet)
{
	if (inCharSet == VTC_DefaultTextExport)
		return RetainShared<VFromUnicodeConverter_Void>(_GetDefaultFromUnicode());
	const SharedConverters<VFromUnicodeConverter> shared = {fFromNull, fFromSwap, fFromUTF32, fFromUTF32Raw,
															fFromUTF8};
	return RetainConverter<VFromUnicodeConverter_UTF32, VFromUnicodeConverter_UTF32_Raw, VFromUnicodeConverter_Void>(
		inCharSet, shared, sNewPlatformFromUnicode);
}

bool VTextConverters::ConvertToVString(const void* inSource, uint64 inSourceBytes, CharSet inCharSet,
									   VString& outString)
{
	// Needed because ConvertString appends. It also means that the roll-back in the base class
	// after a failure leaves an empty text.
	outString.Clear();
	if (inCharSet == VTC_UTF_16)
	{
		// The whole units only: the text holds what was decoded, as in the other sets below.
		outString.FromBlock(inSource, inSourceBytes - inSourceBytes % 2, VTC_UTF_16);
		// Example: 5 bytes decode to 2 units and give false for the byte left over.
		return (inSourceBytes % 2) == 0;
	}
	// Bytes left over (an unfinished character at the end) make the conversion incomplete: the
	// text holds what was decoded and the result says it is not all, as for an odd UTF-16 count.
	VToUnicodeConverter* converter = RetainToUnicodeConverter(inCharSet);
	uint64 consumed = 0;
	const bool result = converter->ConvertString(inSource, inSourceBytes, &consumed, outString);
	converter->Release();
	// ConvertString alone returns true for a source that ends inside a character, so the count has
	// to be compared as well.
	return result && consumed == inSourceBytes;
}

bool VTextConverters::ConvertFromVString(const VString& inString, int32& outUnitsConsumed, void* outDest,
										 uint64 inDestBytes, uint64& outBytesProduced, CharSet inCharSet)
{
	VFromUnicodeConverter* converter = RetainFromUnicodeConverter(inCharSet);
	// One pass into a buffer of fixed size, with no terminator added. Since the UTF-8 and UTF-16
	// converters return true on a full target, the caller must compare outUnitsConsumed with the
	// length of the string to know whether all of it fitted.
	const bool result = converter->Convert(inString.GetCPointer(), inString.GetLength(), outUnitsConsumed, outDest,
										   inDestBytes, outBytesProduced);
	converter->Release();
	return result;
}

void VTextConverters::GetNameFromCharSet(CharSet inCharSet, VString& outName) const
{
	outName.Clear();
	SetRowName(FindRow(MatchCharSet, &inCharSet), outName);
}

// Accepts the aliases in the table as well as the main name. A name found nowhere gives
// VTC_UNKNOWN.
CharSet VTextConverters::GetCharSetFromName(const VString& inName) const
{
	const CharSetNameMapEntry* row = FindRow(MatchName, &inName);
	return row != nullptr ? row->fCharSet : VTC_UNKNOWN;
}

int32 VTextConverters::GetMIBEnumFromCharSet(CharSet inCharSet) const
{
	// Several sets can share a number and one set can have several: set 4 has rows with 1017 and
	// 1019 and answers 1017, its first.
	const CharSetNameMapEntry* row = FindRow(MatchCharSet, &inCharSet);
	return row != nullptr ? row->fMIBEnum : 0;
}

int32 VTextConverters::GetMIBEnumFromName(const VString& inName) const
{
	const CharSetNameMapEntry* row = FindRow(MatchName, &inName);
	return row != nullptr ? row->fMIBEnum : 0;
}

CharSet VTextConverters::GetCharSetFromMIBEnum(int32 inMIBEnum) const
{
	// Not an exact inverse of GetMIBEnumFromCharSet: set 116 gives 2025, but 2025 leads back to
	// 1016, whose rows come first.
	const CharSetNameMapEntry* row = FindRow(MatchMIB, &inMIBEnum);
	return row != nullptr ? row->fCharSet : VTC_UNKNOWN;
}

void VTextConverters::GetNameFromMIBEnum(int32 inMIBEnum, VString& outName) const
{
	outName.Clear();
	SetRowName(FindRow(MatchMIB, &inMIBEnum), outName);
}

void VTextConverters::EnumCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const
{
	std::vector<VString> names;
	std::vector<CharSet> charSets;
	bool first = true;
	CharSet previous = VTC_UNKNOWN;
	for (const CharSetNameMapEntry* row = sCharSetNameMap; row->fName != nullptr; ++row)
	{
		// Compares with the row just before only, so each run of rows with the same set
		// contributes the first name of the run. The flag keeps the very first row from being
		// compared with the initial value of previous.
		if (!first && row->fCharSet == previous)
			continue;
		first = false;
		previous = row->fCharSet;
		VString name(row->fName);
		// Inserted before the first name not less than it (collated, without diacritics).
		const auto at = std::lower_bound(names.begin(), names.end(), name, [](const VString& inA, const VString& inB) {
			return inA.CompareToString(inB, false) < 0;
		});
		// Taken before the insertion, which invalidates the iterator. The same index keeps both
		// lists parallel, so that entry i of one belongs to entry i of the other.
		const auto index = at - names.begin();
		names.insert(at, name);
		charSets.insert(charSets.begin() + index, row->fCharSet);
	}
	// Swapped in at the end, so the previous contents of the caller's lists are replaced only once
	// both new lists are complete.
	outNames.swap(names);
	outCharSets.swap(charSets);
}

// Keeps the order of the table, in contrast to the sorted list of EnumCharsets. Repeated sets need
// no check, because a set has at most one marked row.
void VTextConverters::EnumWebCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const
{
	outNames.clear();
	outCharSets.clear();
	for (const CharSetNameMapEntry* row = sCharSetNameMap; row->fName != nullptr; ++row)
	{
		if (row->fWebCharSet != 0)
		{
			outNames.push_back(VString(row->fName));
			outCharSets.push_back(row->fCharSet);
		}
	}
}

// Recognises a mark at the start of the bytes without consuming it: the caller skips outBOMSize
// bytes itself. Without a mark, or with a null pointer, the result is false with size 0 and
// VTC_UNKNOWN. Both outputs are optional.
bool VTextConverters::ParseBOM(const void* inBytes, uint64 inByteCount, uint64* outBOMSize, CharSet* outCharSet)
{
	const uint8* bytes = static_cast<const uint8*>(inBytes);
	uint64 size = 0;
	CharSet charSet = VTC_UNKNOWN;
	if (bytes != nullptr)
	{
		// The order of the tests counts: FF FE 00 00 must be tried before FF FE, its own first
		// half, or little-endian UTF-32 would be taken for UTF-16. With only the three bytes FF FE
		// 00 at hand, the answer is UTF-16.
		if (inByteCount >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
		{
			size = 3;
			charSet = VTC_UTF_8;
		}
		else if (inByteCount >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0)
		{
			size = 4;
			charSet = VTC_UTF_32;
		}
		else if (inByteCount >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF)
		{
			size = 4;
			charSet = VTC_UTF_32_BIGENDIAN;
		}
		else if (inByteCount >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
		{
			size = 2;
			charSet = VTC_UTF_16_BIGENDIAN;
		}
		else if (inByteCount >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
		{
			size = 2;
			charSet = VTC_UTF_16;
		}
	}
	if (outBOMSize != nullptr)
		*outBOMSize = size;
	if (outCharSet != nullptr)
		*outCharSet = charSet;
	return size != 0;
}

// The returned bytes belong to the static table and must not be freed. They have no terminator, so
// outSize is the only measure of their length.
const uint8* VTextConverters::GetBOMForCharSet(CharSet inCharSet, uint64& outSize)
{
	// The range is tested before the table is indexed, since sets such as 1000 lie far beyond its
	// end. Sets inside the range but without a mark take the same way out as those outside: null
	// and size 0.
	if (inCharSet >= 1 && inCharSet <= 7 && kBOMs[inCharSet].fSize != 0)
	{
		outSize = kBOMs[inCharSet].fSize;
		return kBOMs[inCharSet].fBytes;
	}
	outSize = 0;
	return nullptr;
}

}  // namespace plim
