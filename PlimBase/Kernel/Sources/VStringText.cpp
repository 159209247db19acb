/*
 * Turns a string's text into other written forms and back: XML with its entities and references,
 * JSON strings, Base64, and byte blocks in a given character set. Where a conversion could write
 * over the text it is still reading, it works in a separate buffer or reads from a copy, and hands
 * the result over at the end. Buffers filled by index follow one order: obtain the space, write
 * the units, then set the length with Validate or _Complete. Base64 encoding of text and UTF-8
 * output go through the converter object at the end, which starts in an inline buffer and moves to
 * the heap when the text does not fit.
 */
#include "VString.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <cwchar>
#include <vector>

#include "CNumericLocale.h"
#include "VCollator.h"
#include "VError.h"
#include "VIntlMgr.h"
#include "VJSONValue.h"
#include "VJSONValue.h"
#include "VMemory.h"
#include "VMemoryBuffer.h"
#include "VValueBag.h"
#include "Base64Coder.h"
#include "VStream.h"
// The string array is built with the typed arrays; splitting into one waits for it.
#include "VArrayString.h"
#include "VStringPrivate.h"

namespace plim {

using namespace vstring_detail;

// ---------------------------------------------------------------------------------------------
// Text forms

namespace {

constexpr VError VE_STRING_NOT_ASCII = MakeKernelError(210);
constexpr VError VE_STRING_MEMORY_FULL = MakeKernelError(100);

// What XML escaping writes: the plain form, the form with control characters as references,
// and the attribute form (TAB, LF and CR as references, what XML cannot hold dropped).
enum class XMLEscaping
{
	// Only the five markup characters are replaced; control characters pass through.
	kText,
	// Adds 0x7F and the units below 0x20, except TAB, LF and CR, which stay literal here.
	kTextAndControls,
	// An XML parser turns a literal TAB, LF or CR in an attribute value into a space, so here they
	// must be references to survive a round trip.
	kAttribute
};

// The replacement of one unit (nullptr: the unit stays), with its length; kDrop drops it.
const char kDrop[] = "";

// The five entities apply in each mode; the rest depends on inMode. A reference is built in ioRef
// and returned from there, so the caller must use it up before the next call overwrites it. The
// neighbours of the unit are read only to judge surrogates, and within the bounds of the text.
const char* XMLEntityOf(const UniChar* inUnits, int32 inIndex, int32 inLength, XMLEscaping inMode, char (&ioRef)[12])
{
	const UniChar unit = inUnits[inIndex];
	switch (unit)
	{
		case u'"':
			return "&quot;";
		case u'&':
			return "&amp;";
		case u'\'':
			return "&apos;";
		case u'<':
			return "&lt;";
		case u'>':
			return "&gt;";
		default:
			break;
	}
	if (inMode == XMLEscaping::kAttribute)
	{
		if (unit == 9 || unit == 10 || unit == 13)
		{
			// A TAB gives "&#x09;": six characters and the closing zero, which fit in the twelve
			// of ioRef.
			std::snprintf(ioRef, sizeof(ioRef), "&#x%02X;", unsigned(unit));
			return ioRef;
		}
		// XML 1.0 holds neither the other control characters, nor U+FFFE and U+FFFF, nor a
		// surrogate that is not half of a pair.
		if (unit < 0x20 || unit == 0xFFFE || unit == 0xFFFF)
			return kDrop;
		// For the units D83D D83D DE00 the first is dropped, since another high surrogate follows
		// it, and the other two stay as a pair.
		if (IsHighSurrogate(unit))
			return (inIndex + 1 < inLength && IsLowSurrogate(inUnits[inIndex + 1])) ? nullptr : kDrop;
		if (IsLowSurrogate(unit))
			return (inIndex > 0 && IsHighSurrogate(inUnits[inIndex - 1])) ? nullptr : kDrop;
		return nullptr;
	}
	if (inMode == XMLEscaping::kTextAndControls && ((unit < 0x20 && unit != 9 && unit != 10 && unit != 13) || unit == 0x7F))
	{
		std::snprintf(ioRef, sizeof(ioRef), "&#x%02X;", unsigned(unit));
		return ioRef;
	}
	return nullptr;
}

// Escapes the units into outResult; false (outResult untouched) when nothing needs escaping.
// The whole text is read: an embedded 0 unit does not end it.
bool EscapeXML(const UniChar* inUnits, int32 inLength, XMLEscaping inMode, VString& outResult)
{
	char ref[12];
	// The first pass only counts, in 64 bits because one unit can become six. For a<b the count is
	// 1 + 4 + 1 = 6 units.
	int64 needed = 0;
	bool changed = false;
	for (int32 i = 0; i < inLength; ++i)
	{
		const char* entity = XMLEntityOf(inUnits, i, inLength, inMode, ref);
		if (entity == nullptr)
			++needed;
		else
		{
			needed += int64(std::strlen(entity));
			// Set for each non-null answer, a dropped unit included, so a text that only loses
			// units is also handed back.
			changed = true;
		}
	}
	if (!changed)
		return false;
	if (needed > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return false;
	}
	UniChar* out = outResult.GetCPointerForWrite(int32(needed));
	if (out == nullptr)
		return false;
	int32 written = 0;
	// The second pass asks the same questions in the same order, so it writes exactly the units
	// counted. XMLEntityOf must keep depending on its arguments alone, or this loop could run past
	// the buffer.
	for (int32 i = 0; i < inLength; ++i)
	{
		const char* entity = XMLEntityOf(inUnits, i, inLength, inMode, ref);
		if (entity == nullptr)
			out[written++] = inUnits[i];
		else
			for (; *entity != 0; ++entity)
				out[written++] = UniChar(uint8(*entity));
	}
	outResult.Validate(written);
	return true;
}

}  // namespace

// The escaped text is built in a separate string because EscapeXML reads fString until its last
// unit is written.
void VString::TranscodeToXML(bool inEscapeControls)
{
	VString result;
	if (EscapeXML(fString, fLength, inEscapeControls ? XMLEscaping::kTextAndControls : XMLEscaping::kText, result))
		FromString(result);
}

// Resolves the five named entities and hexadecimal references in one pass from left to right.
// Output is not read again, so "&amp;lt;" gives "&lt;" and not "<". Decimal references are left as
// text.
void VString::TranscodeFromXML()
{
	static const struct
	{
		const char16_t* fName;
		int32 fLength;
		UniChar fUnit;
	} kEntities[] = {{u"&amp;", 5, u'&'}, {u"&gt;", 4, u'>'}, {u"&quot;", 6, u'"'}, {u"&lt;", 4, u'<'}, {u"&apos;", 6, u'\''}};

	// Without an ampersand there is nothing to resolve, and no buffer is allocated.
	if (FindUniChar(u'&') == 0)
		return;
	// The result is never longer than the text; it is built apart and assigned only when a
	// reference was resolved. The whole text is read: an embedded 0 unit does not end it.
	VString result;
	UniChar* out = result.GetCPointerForWrite(fLength);
	if (out == nullptr)
		return;
	int32 written = 0;
	bool changed = false;
	int32 i = 0;
	while (i < fLength)
	{
		const UniChar unit = fString[i];
		if (unit != u'&')
		{
			out[written++] = unit;
			++i;
			continue;
		}
		bool resolved = false;
		for (const auto& entity : kEntities)
		{
			// The remaining length is tested first, so the comparison does not read past the end
			// when the text stops inside an entity.
			if (fLength - i >= entity.fLength &&
				std::memcmp(fString + i, entity.fName, size_t(entity.fLength) * sizeof(UniChar)) == 0)
			{
				out[written++] = entity.fUnit;
				i += entity.fLength;
				resolved = true;
				break;
			}
		}
		if (!resolved && fLength - i >= 4 && fString[i + 1] == u'#' && fString[i + 2] == u'x')
		{
			// "&#x" hexadecimal digits ";": a code point; 0, values beyond U+10FFFF and anything
			// malformed stay as they are.
			int32 j = i + 3;
			uint32 value = 0;
			while (j < fLength && HexDigitValue(fString[j]) >= 0)
			{
				// Once past U+10FFFF the value stops growing, so it cannot wrap round to a valid
				// code point however many digits follow. The digits are still consumed, and the
				// test below rejects the reference.
				if (value <= 0x10FFFF)
					value = value * 16 + uint32(HexDigitValue(fString[j]));
				++j;
			}
			if (j > i + 3 && j < fLength && fString[j] == u';' && value != 0 && value <= 0x10FFFF)
			{
				if (value <= 0xFFFF)
					out[written++] = UniChar(value);
				else
				{
					// A code point beyond U+FFFF becomes a surrogate pair. For 1F600 the remainder
					// is F600: its upper bits, 3D, give D83D and its lower ten bits, 200, give
					// DE00.
					out[written++] = UniChar(0xD800 + ((value - 0x10000) >> 10));
					out[written++] = UniChar(0xDC00 + ((value - 0x10000) & 0x3FF));
				}
				i = j + 1;
				resolved = true;
			}
		}
		if (resolved)
			changed = true;
		else
		{
			// An ampersand that starts nothing known is copied alone and reading resumes at the
			// next unit, so the second half of "&&lt;" is still resolved.
			out[written++] = unit;
			++i;
		}
	}
	if (!changed)
		return;
	result.Validate(written);
	FromString(result);
}

// Uses the attribute form, the strictest of the three. The escaped text is complete before
// outString is touched, so the source stays readable even when outString is this string.
void VString::GetXMLString(VString& outString, uint32) const
{
	VString result;
	if (EscapeXML(fString, fLength, XMLEscaping::kAttribute, result))
		outString.FromString(result);
	else
		outString.FromString(*this);
}

// Malformed references are kept as text and are not an error, so the answer is true for any input.
bool VString::FromXMLString(const VString& inString)
{
	FromString(inString);
	TranscodeFromXML();
	return true;
}

// Quotes and escaping are chosen separately. Raw mode skips the escaping, so quoted raw output is
// a valid JSON string only if the text has nothing to escape. A refused size or a missing buffer
// is reported by the returned code.
VError VString::GetJSONString(VString& outJSONString, uint32 inOptions) const
{
	const bool quote = (inOptions & kJSONStringifyQuoteStrings) != 0;
	// A copy sharing the buffer keeps the text readable when the target is this string.
	const VString aliasCopy(&outJSONString == this ? *this : sEmpty);
	// From here on the text is read through source, because preparing outJSONString for writing
	// may change this string's own buffer and length.
	const VString& source = &outJSONString == this ? aliasCopy : *this;
	const int32 length = source.fLength;
	if ((inOptions & kJSONStringifyRawStrings) != 0)
	{
		if (!quote)
		{
			outJSONString.FromString(source);
			return VE_OK;
		}
		// The sum with the two quotes is taken in 64 bits, before it serves as a 32-bit count.
		if (int64(length) + 2 > INT32_MAX)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return VE_STRING_ALLOC_FAILED;
		}
		UniChar* out = outJSONString.GetCPointerForWrite(length + 2);
		if (out == nullptr)
			return VE_STRING_ALLOC_FAILED;
		out[0] = u'"';
		CopyUnits(out + 1, source.fString, length);
		out[length + 1] = u'"';
		outJSONString.Validate(length + 2);
		return VE_OK;
	}
	// 6 units per unit and 4 more must fit in a 32-bit count.
	if (length >= 357913941)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return VE_STRING_ALLOC_FAILED;
	}
	const int32 reserved = 6 * length + 4;
	UniChar* out = outJSONString.GetCPointerForWrite(reserved);
	if (out == nullptr)
		return VE_STRING_ALLOC_FAILED;
	const bool escapeAmpApos = (inOptions & kJSONStringifyEscapeAmpApos) != 0;
	int32 written = 0;
	if (quote)
		out[written++] = u'"';
	// The call returns the position after its last unit; subtracting the start of the buffer gives
	// a count that includes the opening quote.
	written = int32(PutJSONEscapedUnits(out + written, source.fString, length, escapeAmpApos) - out);
	if (quote)
		out[written++] = u'"';
	outJSONString.Validate(written);
	// A long text that needed little escaping gives back the worst-case reserve.
	if (outJSONString.fMaxLength > 4096 && outJSONString.fMaxLength / 2 > written)
		outJSONString._ReallocBuffer(written, true);
	return VE_OK;
}

// Undoes JSON escapes. It expects the inside of the literal, as surrounding quotes are kept like
// other units. An escape reads at least two units and writes one, so a buffer of the input's
// length is enough.
VError VString::FromJSONString(const VString& inJSONString, uint32 inOptions)
{
	if ((inOptions & kJSONStringifyRawStrings) != 0)
	{
		FromString(inJSONString);
		return VE_OK;
	}
	const VString aliasCopy(&inJSONString == this ? *this : sEmpty);
	const VString& source = &inJSONString == this ? aliasCopy : inJSONString;
	const int32 length = source.fLength;
	const UniChar* in = source.fString;
	UniChar* out = GetCPointerForWrite(length);
	if (out == nullptr)
		return VE_OK;
	int32 written = 0;
	for (int32 i = 0; i < length; ++i)
	{
		const UniChar unit = in[i];
		if (unit != u'\\')
		{
			out[written++] = unit;
			continue;
		}
		// A backslash at the very end is dropped.
		if (++i >= length)
			break;
		const UniChar escape = in[i];
		switch (escape)
		{
			case u'b':
				out[written++] = 8;
				break;
			case u'f':
				out[written++] = 12;
				break;
			case u'n':
				out[written++] = 10;
				break;
			case u'r':
				out[written++] = 13;
				break;
			case u't':
				out[written++] = 9;
				break;
			case u'u':
			{
				// Four hexadecimal digits give their unit; anything short of that gives U+FFFD
				// and the reading goes on at the first unit that is not a digit.
				uint32 value = 0;
				int32 digits = 0;
				while (digits < 4 && i + 1 < length && HexDigitValue(in[i + 1]) >= 0)
				{
					value = value * 16 + uint32(HexDigitValue(in[++i]));
					++digits;
				}
				// JSON writes a character beyond U+FFFF as two such escapes. Each gives its own
				// surrogate, and the two units end up side by side as a pair.
				out[written++] = digits == 4 ? UniChar(value) : kReplacementChar;
				break;
			}
			default:
				// Covers the quote, the backslash and the slash, which stand for themselves. An
				// unknown letter is kept too, without its backslash.
				out[written++] = escape;
				break;
		}
	}
	Validate(written);
	return VE_OK;
}

// Keeps ASCII letters, digits, the underscore and the dollar sign and leaves out the rest, so "my
// name" gives "myname". A text with none of these gives an empty name.
void VString::GetCleanJSName(VString& outName) const
{
	const VString aliasCopy(&outName == this ? *this : sEmpty);
	const VString& source = &outName == this ? aliasCopy : *this;
	outName.Clear();
	if (source.fLength == 0)
		return;
	auto isDigit = [](UniChar inUnit) { return inUnit >= u'0' && inUnit <= u'9'; };
	// A JavaScript identifier cannot begin with a digit, so "2nd" becomes "_2nd".
	if (isDigit(source.fString[0]))
		outName.AppendUniChar(u'_');
	for (int32 i = 0; i < source.fLength; ++i)
	{
		const UniChar unit = source.fString[i];
		if (isDigit(unit) || (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || unit == u'_' ||
			unit == u'$')
			outName.AppendUniChar(unit);
	}
}

namespace {

// Checks the shape and not the calendar, so "2024-99-99" passes. It reads ten units without a
// length, which the caller must have checked.
bool IsISODateShape(const UniChar* inUnits)
{
	for (int32 i = 0; i < 10; ++i)
	{
		const bool dash = i == 4 || i == 7;
		if (dash ? inUnits[i] != u'-' : (inUnits[i] < u'0' || inUnits[i] > u'9'))
			return false;
	}
	return true;
}

}  // namespace

bool VString::IsISODate() const { return fLength == 10 && IsISODateShape(fString); }

// A date between two pairs of exclamation marks, as in "!!2024-01-31!!": 2 + 10 + 2 = 14 units.
// The length test comes first and keeps the index accesses inside the text.
bool VString::IsNonAmbigousDate() const
{
	return fLength == 14 && fString[0] == u'!' && fString[1] == u'!' && fString[12] == u'!' && fString[13] == u'!' &&
		   IsISODateShape(fString + 2);
}

// The encoded bytes go to their own buffer first, so inData may point into this string, and a
// failed encoding leaves the text alone.
bool VString::EncodeBase64(const void* inData, size_t inSize)
{
	VMemoryBuffer<> buffer;
	if (!Base64Coder::Encode(inData, inSize, buffer, 0))
		return false;
	const size_t count = buffer.GetDataSize();
	if (count > size_t(INT32_MAX))
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return false;
	}
	if (!_PrepareWriteReplace(int32(count)))
		return false;
	const uint8* bytes = static_cast<const uint8*>(buffer.GetDataPtr());
	// Base64 output is ASCII, so widening each byte gives its UTF-16 unit without a converter.
	for (size_t i = 0; i < count; ++i)
		fString[i] = UniChar(bytes[i]);
	_Complete(int32(count));
	return true;
}

// Encodes the text's bytes in inCharSet, so the same text gives different Base64 for UTF-8 and
// UTF-16. Line endings are left as they are.
bool VString::EncodeBase64(CharSet inCharSet)
{
	if (fLength == 0)
		return true;
	const StStringConverter<char> bytes(*this, inCharSet, eCRM_NONE);
	return EncodeBase64(bytes.GetCPointer(), bytes.GetSize());
}

bool VString::DecodeBase64(VMemoryBuffer<>& outBuffer) const
{
	for (int32 i = 0; i < fLength; ++i)
	{
		// Checked before the narrowing to char below: U+0141 would otherwise lose its high byte
		// and pass as the letter A.
		if (fString[i] >= 128)
		{
			_ThrowError(VE_STRING_NOT_ASCII);
			return false;
		}
	}
	VMemoryBuffer<> text;
	if (fLength > 0 && !text.SetSize(size_t(fLength)))
	{
		_ThrowError(VE_STRING_MEMORY_FULL);
		return false;
	}
	char* bytes = static_cast<char*>(text.GetDataPtr());
	for (int32 i = 0; i < fLength; ++i)
		bytes[i] = char(fString[i]);
	return Base64Coder::Decode(bytes, size_t(fLength), outBuffer, Base64Coder::eLenient);
}

// Decodes into a separate buffer and reads the bytes as inCharSet; the string changes only after
// the decoding has succeeded.
bool VString::DecodeBase64(CharSet inCharSet)
{
	if (fLength == 0)
		return true;
	VMemoryBuffer<> decoded;
	if (!DecodeBase64(decoded))
		return false;
	FromBlock(decoded.GetDataPtr(), decoded.GetDataSize(), inCharSet);
	return true;
}

// A recognised byte order mark overrides inCharSet and is left out of the text. The returned set
// is the one actually used.
CharSet VString::FromBlockWithOptionalBOM(const void* inBuffer, size_t inNbBytes, CharSet inCharSet)
{
	uint64 markSize = 0;
	CharSet markCharSet = VTC_UNKNOWN;
	CharSet used = inCharSet;
	if (VTextConverters::ParseBOM(inBuffer, inNbBytes, &markSize, &markCharSet) && markSize <= inNbBytes)
		used = markCharSet;
	else
		markSize = 0;
	FromBlock(static_cast<const char*>(inBuffer) + markSize, inNbBytes - size_t(markSize), used);
	return used;
}

// Lays out an optional count, the text and an optional zero. With both, "abc" in UTF-8 gives 03 61
// 62 63 00 and returns 3: the result is the size of the text alone, in bytes even for UTF-16. A
// buffer too small for the count and the zero gets nothing.
size_t VString::ToBlock(void* outBuffer, size_t inBufferSize, CharSet inCharSet, bool inWithZero,
						bool inWithLength) const
{
	// UTF-16 counts and terminates in 16-bit units, every other set in bytes.
	const size_t unit = inCharSet == VTC_UTF_16 ? 2 : 1;
	const size_t offset = inWithLength ? unit : 0;
	const size_t reserved = offset + (inWithZero ? unit : 0);
	if (outBuffer == nullptr || inBufferSize < reserved)
		return 0;
	uint8* bytes = static_cast<uint8*>(outBuffer);
	int32 consumed = 0;
	uint64 produced = 0;
	// The converter is offered only the room left beside the prefix and the zero, so both can be
	// written afterwards without another bounds test.
	VTextConverters::Get()->ConvertFromVString(*this, consumed, bytes + offset, inBufferSize - reserved, produced,
											   inCharSet);
	size_t result = size_t(produced);
	if (inWithLength)
	{
		// The prefix holds the count; a text too long for it is written as an empty one.
		const size_t count = result / unit;
		if (count > (unit == 2 ? 0xFFFFu : 0xFFu))
			result = 0;
		if (unit == 2)
		{
			const uint16 prefix = uint16(result / 2);
			std::memcpy(bytes, &prefix, 2);
		}
		else
			bytes[0] = uint8(result);
	}
	// Placed after the final result, so when a text too long for its count was reset to 0, the
	// zero follows the prefix directly.
	if (inWithZero)
		std::memset(bytes + offset + result, 0, unit);
	return result;
}

// A null pointer leaves the text unchanged instead of clearing it.
void VString::MAC_FromCFString(const char* inUTF8)
{
	if (inUTF8 != nullptr)
		FromCString(inUTF8);
}

void VString::MAC_FromCFString(const std::string& inUTF8)
{
	// A C string ends at its first zero byte, so bytes with a zero inside take the route that
	// carries a size.
	if (inUTF8.find('\0') == std::string::npos)
		FromCString(inUTF8.c_str());
	else
		FromBlock(inUTF8.data(), inUTF8.size(), VTC_UTF_8);
}

std::string VString::MAC_RetainCFStringCopy() const { return ToUTF8(*this); }

std::string ToUTF8(const VString& inText)
{
	const StStringConverter<char> bytes(inText, VTC_UTF_8);
	// Built from pointer and size, so zero characters inside the text are kept.
	return std::string(bytes.GetCPointer(), bytes.GetSize());
}

VString FromUTF8(const char* inBytes, size_t inLength) { return VString(inBytes, inLength, VTC_UTF_8); }

VString FromUTF8(const std::string& inBytes) { return FromUTF8(inBytes.data(), inBytes.size()); }

// The output starts as the inline buffer, and one converter reference is held for the object's
// life. Nothing is converted yet: fOK stays false until _ConvertString runs.
StStringConverterBase::StStringConverterBase(CharSet inCharSet, ECarriageReturnMode inLineEndingMode)
	: fOutput(fInlineBuffer),
	  fOutputLength(0),
	  fLineEndingMode(inLineEndingMode),
	  fOK(false),
	  fOutputCapacity(kInlineSize),
	  fHeapOutput(nullptr),
	  fConverter(VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet))
{
	fInlineBuffer[0] = 0;
}

StStringConverterBase::~StStringConverterBase()
{
	// The heap block is tracked apart from fOutput, which may point at the inline buffer and must
	// not be freed.
	if (fHeapOutput != nullptr)
		VMemory::DisposePtr(fHeapOutput);
	if (fConverter != nullptr)
		fConverter->Release();
}

// Tries the present output buffer first and falls back to a heap block. Empty or null input counts
// as success with no output, provided the converter is valid.
void StStringConverterBase::_ConvertString(const UniChar* inUniChars, int32 inCount, size_t inZeroBytes)
{
	fOutputLength = 0;
	// The terminator's room is taken off beforehand, so a text that just fills the buffer still
	// gets its zeros.
	const size_t room = fOutputCapacity > inZeroBytes ? fOutputCapacity - inZeroBytes : 0;
	int32 consumed = 0;
	uint64 produced = 0;
	if (fConverter == nullptr || !fConverter->IsValid())
		fOK = false;
	else if (inCount <= 0 || inUniChars == nullptr)
		fOK = true;
	else
	{
		fOK = fConverter->Convert(inUniChars, inCount, consumed, fOutput, room, produced);
		// Having consumed all units is the sign that the text fit; success with units left over
		// leads to the heap.
		if (fOK && consumed >= inCount)
			fOutputLength = size_t(produced);
		else if (fOK)
		{
			// It did not fit: the whole text again, into a heap block the converter grows.
			void* block = fHeapOutput;
			uint64 used = 0;
			fOK = fConverter->ConvertRealloc(inUniChars, inCount, block, used, inZeroBytes);
			// Stored before the result is judged, so the destructor frees the block handed back
			// even when the call failed.
			fHeapOutput = block;
			if (fOK && block != nullptr)
			{
				fOutput = static_cast<char*>(block);
				// The call was told to allow inZeroBytes beyond the text, so the capacity counts
				// them and the terminator test below finds its room.
				fOutputCapacity = size_t(used) + inZeroBytes;
				fOutputLength = size_t(used);
			}
			else
				fOK = false;
		}
	}
	if (!fOK)
		fOutputLength = 0;
	if (inZeroBytes > 0 && fOutputLength + inZeroBytes <= fOutputCapacity)
		std::memset(fOutput + fOutputLength, 0, inZeroBytes);
	else if (inZeroBytes > 0)
	{
		fOutputLength = 0;
		fOK = false;
		std::memset(fOutput, 0, std::min(inZeroBytes, fOutputCapacity));
	}
}

void StStringConverterBase::_ConvertVString(const VString& inString, size_t inZeroBytes)
{
	// Changing line endings needs a copy, as the source is const; without such a change the text
	// is converted directly.
	if (fLineEndingMode == eCRM_NONE)
	{
		_ConvertString(inString.GetCPointer(), inString.GetLength(), inZeroBytes);
		return;
	}
	VString copy(inString);
	copy.ConvertCarriageReturns(fLineEndingMode);
	_ConvertString(copy.GetCPointer(), copy.GetLength(), inZeroBytes);
}

}  // namespace plim
