#pragma once
// `VString` is the text type of every toolbox interface: UTF-16 code units with a 32-bit
// length, always followed by a 0 unit. Heap buffers come from the memory manager (tag "str ")
// and are shared copy-on-write between copies with an intrusive count; a string can also sit on
// its inline buffer (`VStr<N>` keeps up to N units in the object itself) or wrap a caller's
// buffer. A string can be null, which is distinct from empty. It is also the value of kind 10.
// Positions are 1-based.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "VTextConverter.h"
#include "VValueSingle.h"

namespace plim {

class VString;
class VString_info;
class VValueBag;
template <std::size_t kRoundStep, std::size_t kGrowthDivisor, std::size_t kGrowthCap>
class VMemoryBuffer;
class VCollator;
class VIntlMgr;
class VArrayString;

// How line endings are written: kept as they are, CR LF, CR or LF.
enum ECarriageReturnMode
{
	eCRM_NONE = 1,
	eCRM_CRLF = 2,
	eCRM_CR = 3,
	eCRM_LF = 4
};

// A string held in place by the JSON value: its length, a shared heap buffer (null for an
// empty text) and the buffer's capacity, packed without gaps. It holds one count of its buffer
// (filled by VString::RetainBuffer).
#pragma pack(push, 1)
struct VInlineString
{
	int32 fLength;
	UniChar* fString;
	int32 fMaxLength;
};
#pragma pack(pop)

// Read and bumped by the JSON value each time it stores a string, from any task; the string
// never touches it.
extern std::atomic<int32> __VInlineString_tag;

class VString : public VValueSingle
{
public:
	// Bits of the flags byte used by the string, beside the value's null and dirty bits.
	static constexpr uint8 kFlagNotOwned = 0x10;  // the buffer is not the string's to free
	static constexpr uint8 kFlagPrivate = 0x40;	  // the buffer has no count and is never shared

	// Construction (every constructor sets the dirty flag).
	VString();
	explicit VString(bool inNull);
	VString(const VString& inOther);
	VString(VString&& inOther) noexcept;
	explicit VString(UniChar inUniChar);
	// Copies a 0-terminated text; a null pointer gives an empty string.
	VString(const UniChar* inUniCString);
	// Wraps a caller's 0-terminated buffer without copying; the capacity is inBufferSize / 2 - 1,
	// or the length when inBufferSize is (size_t) -1.
	VString(UniChar* inUniCString, size_t inBufferSize);
	// Wraps a caller's buffer of the given length; a null pointer gives a null string.
	VString(UniChar* inUniChars, int32 inLength, size_t inBufferSize);
	// Each wchar_t gives one unit, its low 16 bits (no surrogate pairs).
	VString(const wchar_t* inCString);
	VString(wchar_t* inCString, size_t inBufferSize);
	// For an object allocated with room for an inline buffer of inNbUnits units (NewString).
	VString(size_t inNbUnits, const wchar_t* inCString);
	// Pure ASCII is widened byte by byte; anything else is decoded as UTF-8. Inline, so that the
	// length of a literal is known where it is written. A short literal's bytes are then widened
	// inline, by a loop unrolled whole: GCC optimising (-O1 and up) widens them once, when it
	// builds the program (constant stores, as for a std::u16string of the literal), and only the
	// block is taken at run time; clang widens them inline, eight bytes a turn.
	VString(const char* inCString)
	{
		_InitInline(0);
		const size_t length = inCString != nullptr ? std::char_traits<char>::length(inCString) : 0;
#if defined(__GNUC__)
		if (__builtin_constant_p(length) && length <= kWidenedWhereWritten)
		{
			UniChar* const units = _TakeBlockForNew(inCString, length);
			if (units == nullptr)
				return;
			uint8 seen = 0;
#pragma GCC unroll 256 // kWidenedWhereWritten
			for (size_t i = 0; i < length; ++i)
			{
				seen = uint8(seen | uint8(inCString[i]));
				units[i] = UniChar(uint8(inCString[i]));
			}
			if (seen < 0x80)
			{
				fLength = int32(length);
				units[length] = 0;
			}
			else
				_DecodeIntoNew(inCString, length);
			return;
		}
#endif
		_FromCStringIntoNew(inCString, length);
	}
	// The bytes decoded in the character set (FromBlock).
	VString(const void* inBuffer, size_t inNbBytes, CharSet inCharSet);
	// Shares the record's buffer (count + 1).
	explicit VString(const VInlineString& inString);
	// Borrows the record's buffer without a count; the bool has no effect.
	VString(const VInlineString& inString, bool inBorrow);

	~VString() override { _ReleaseBuffer(); }

	// Strings made by NewString are larger than the class: delete them without a size.
	static void* operator new(size_t inSize) { return ::operator new(inSize); }
	static void* operator new(size_t, void* inPlace) noexcept { return inPlace; }
	static void operator delete(void* inBlock) { ::operator delete(inBlock); }

	VString& operator=(const VString& inOther)
	{
		FromString(inOther);
		return *this;
	}
	VString& operator=(VString&& inOther) noexcept;

	// Assignment and replacement of the whole text.
	void FromString(const VString& inString) override;
	void FromString(const VInlineString& inString);
	void FromUniString(const UniChar* inUniChars, int32 inLength);
	void FromUniChar(UniChar inUniChar);
	void FromCString(const char* inCString);
	// The bytes decoded in the character set, replacing the text. An unfinished character at the
	// end, an odd last byte of UTF-16 included, gives one U+FFFD, as AppendBlock does.
	void FromBlock(const void* inBuffer, size_t inNbBytes, CharSet inCharSet);

	// Back to an empty, not-null text on the inline buffer.
	void Clear() override;
	// The same without touching the flags.
	void _Clear();

	// For callers that wrote units straight into the buffer: sets the length (false when it is
	// negative or above the capacity), writes the terminator, clears the null flag.
	bool Validate(int32 inNewLength);

	// Accessors.
	int32 GetLength() const { return fLength; }
	int32 GetMaxLength() const { return fMaxLength; }
	bool IsEmpty() const { return fLength == 0; }
	const UniChar* GetCPointer() const { return fString; }
	// The buffer, made the string's own and able to hold inNbUnits units (the text is kept);
	// null when that fails. Finish with Validate.
	UniChar* GetCPointerForWrite(int32 inNbUnits);
	UniChar* GetCPointerForWrite() { return GetCPointerForWrite(fLength); }
	bool IsInline() const { return fString == _InlineBuffer(); }
	// True when the heap buffer is shared with another string.
	bool IsShared() const { return _IsShared(); }

	// A little editing and search on the buffer primitives.
	VString& AppendUniChar(UniChar inUniChar)
	{
		// Room left in a buffer no other string shares, on a string already written (not null,
		// dirty): no call out.
		const int32 length = fLength;
		const uint8 flags = fFlags;
		if (length < fMaxLength && (flags & (kFlagNull | kFlagDirty)) == kFlagDirty &&
			(IsInline() || (flags & kFlagPrivate) != 0 || !_IsCountShared()))
		{
			UniChar* const units = fString;
			units[length] = inUniChar;
			units[length + 1] = 0;
			fLength = length + 1;
			return *this;
		}
		return _AppendUniCharSlow(inUniChar);
	}
	VString& _AppendUniCharSlow(UniChar inUniChar);
	VString& AppendUniChars(const UniChar* inUniChars, int32 inLength)
	{
		// Room left in a buffer no other string shares, on a string already written: the units
		// are copied in place (memmove: they may come from this very buffer, which stays).
		const int32 length = fLength;
		const uint8 flags = fFlags;
		if (inLength > 0 && inLength <= fMaxLength - length && inUniChars != nullptr &&
			(flags & (kFlagNull | kFlagDirty)) == kFlagDirty &&
			(IsInline() || (flags & kFlagPrivate) != 0 || !_IsCountShared()))
		{
			UniChar* const units = fString;
			std::memmove(units + length, inUniChars, size_t(inLength) * sizeof(UniChar));
			units[length + inLength] = 0;
			fLength = length + inLength;
			return *this;
		}
		return _AppendUniCharsSlow(inUniChars, inLength);
	}
	VString& _AppendUniCharsSlow(const UniChar* inUniChars, int32 inLength);
	VString& AppendString(const VString& inString) { return AppendUniChars(inString.fString, inString.fLength); }
	VString& AppendCString(const char* inCString);
	VString& AppendBlock(const void* inBuffer, size_t inNbBytes, CharSet inCharSet);
	VString& operator+=(const VString& inString) { return AppendString(inString); }
	VString& operator+=(UniChar inUniChar) { return AppendUniChar(inUniChar); }
	// The unit at a position; 0 outside 1..length.
	UniChar GetUniChar(int32 inPosition) const;
	// Nothing outside 1..length.
	void SetUniChar(int32 inPosition, UniChar inUniChar);
	// The position of a unit, searched from inStart (clamped to 1..length) forwards or
	// backwards; 0 when absent.
	int32 FindUniChar(UniChar inUniChar, int32 inStart = 1, bool inBackwards = false) const;
	// Shortens the text (negative counts as 0); a length at or above the current one does nothing.
	void Truncate(int32 inLength);
	// Same length and same units.
	bool EqualToStringRaw(const VString& inString) const;
	// memcmp over the stored bytes of the common part, then the shorter first; -1, 0 or 1.
	CompareResult CompareToStringRaw(const VString& inString) const;
	bool operator==(const VString& inString) const { return EqualToStringRaw(inString); }

	// Buffer-level operations.
	// A new empty string followed by room for an inline buffer of inNbUnits units, made with
	// the global operator new; the caller deletes it.
	static VString* NewString(int32 inNbUnits);
	static int32 UniCStringLength(const UniChar* inUniCString);
	bool IsStringValid() const;
	// A counted buffer for a VInlineString, with its length and capacity; null and 0, 0 for an
	// empty or null string or when no buffer can be had.
	UniChar* RetainBuffer(int32* outLength, int32* outMaxLength) const;
	UniChar* _RetainBuffer() const;
	void _ReleaseBuffer() const;
	bool _PrepareWriteKeepContent(int32 inNbUnits)
	{
		// Inline when the buffer is this string's alone and large enough: every append asks.
		if (inNbUnits >= 0 && inNbUnits <= fMaxLength && !_IsShared())
			return true;
		return _PrepareWriteKeepContentSlow(inNbUnits);
	}
	bool _PrepareWriteKeepContentSlow(int32 inNbUnits);
	bool _ReallocBuffer(int32 inNbUnits, bool inKeepContent);
	void Swap(VString& ioOther);

	// The value of kind 10.
	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override;
	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	bool FromValueSameKind(const VValue* inValue) override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	// The pointer form: int32 length, then the units (no terminator), host byte order.
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;

	// Conversions to and from the other kinds.
	uint8 GetBoolean() const override;
	int16 GetWord() const override;
	int32 GetLong() const override;
	int64 GetLong8() const override;
	// The number GetLong8 reads; false when its digits name a number beyond the signed 64 bits,
	// whose low 64 bits GetLong8 gives.
	bool GetExactLong8(int64& outValue) const;
	Real GetReal() const override;
	void GetString(VString& outValue) const override;
	void GetValue(VValueSingle& outValue) const override;
	void FromBoolean(uint8 inValue) override;
	void FromByte(int8 inValue) override;
	void FromWord(int16 inValue) override;
	void FromLong(int32 inValue) override;
	void FromLong8(int64 inValue) override;
	void FromReal(Real inValue) override;
	void FromValue(const VValueSingle& inValue) override;
	virtual uint32 GetHashValue() const;
	virtual void FromULong8(uint64 inValue);

	// ------------------------------------------------------------------------------------------
	// Editing and search. Raw operations compare code units; collated ones go through the
	// current task's international manager and its collator (inDiacritical true: case and
	// diacritics count). Positions are 1-based; a failed search gives 0.

	// The value's text, appended.
	VString& AppendValue(const VValueSingle& inValue);

	// In front of the position (past the end appends); unit 0 or a position <= 0 does nothing.
	void Insert(UniChar inUniChar, int32 inPosition);
	void Insert(const VString& inString, int32 inPosition);
	// Removes inCount units from the position; a range reaching past the end cuts there.
	void Remove(int32 inPosition, int32 inCount);
	// Replaces inCount units from the position by the text; a range reaching past the end cuts
	// there and appends the text.
	void Replace(const VString& inString, int32 inPosition, int32 inCount);
	// Keeps, in place, inCount units from the position (clipped at the end).
	void SubString(int32 inPosition, int32 inCount);
	// Replaces, from the position on, up to inCount occurrences of a unit.
	void Exchange(UniChar inOld, UniChar inNew, int32 inPosition = 1, int32 inCount = INT32_MAX);
	// Replaces up to inCount exact occurrences of the pattern, left to right without overlap;
	// returns the number of replacements.
	int32 ExchangeRawString(const VString& inPattern, const VString& inReplacement, int32 inPosition = 1,
							int32 inCount = INT32_MAX);
	// Replaces up to inCount occurrences found by the collator (the current task's when null).
	void Exchange(const VString& inPattern, const VString& inReplacement, int32 inPosition = 1,
				  int32 inCount = INT32_MAX, bool inDiacritical = false, VCollator* inCollator = nullptr);

	// Copies inCount units from the position into outString (clipped at the end); a count of 0
	// empties it, a range outside the text clears it. outString always ends not null.
	void GetSubString(int32 inPosition, int32 inCount, VString& outString) const;
	// The units in front of, and after, the position.
	VString Before(int32 inPosition) const;
	VString After(int32 inPosition) const;

	// Exact search (Knuth-Morris-Pratt): the position of the first occurrence; an empty pattern
	// gives 1.
	static int32 FindRawString(const UniChar* inText, int32 inTextLength, const UniChar* inPattern,
							   int32 inPatternLength);
	// Collated search from inStart (1..length + 1); outLengthFound (may be null) receives the
	// number of text units matched, which may differ from the pattern's length.
	int32 Find(const VString& inPattern, int32 inStart = 1, bool inDiacritical = false,
			   int32* outLengthFound = nullptr) const;
	bool BeginsWith(const VString& inPattern, bool inDiacritical = false) const;
	bool EndsWith(const VString& inPattern, bool inDiacritical = false) const;
	bool BeginsWithRawString(const VString& inPattern) const;
	bool EndsWithRawString(const VString& inPattern) const;

	// Collated equality and order (-1, 0, 1), and the same with the wild char of LIKE patterns
	// (inPattern is the pattern).
	bool EqualToString(const VString& inString, bool inDiacritical = false) const;
	CompareResult CompareToString(const VString& inString, bool inDiacritical = false) const;
	bool EqualToString_Like(const VString& inPattern, bool inDiacritical = false) const;
	CompareResult CompareToString_Like(const VString& inPattern, bool inDiacritical = false) const;
	// Unit by byte, for ASCII C strings.
	bool EqualToUSASCIICString(const char* inCString) const;
	// The length of the longest common subsequence divided by this string's length.
	Real SimilarToString(const VString& inString) const;

	// Splits at a unit; true when the separator occurs.
	bool GetSubStrings(UniChar inSeparator, std::vector<VString>& outStrings, bool inAllowEmpty = false,
					   bool inTrimSpaces = false) const;
	bool GetSubStrings(UniChar inSeparator, VArrayString& outStrings, bool inAllowEmpty = false,
					   bool inTrimSpaces = false) const;
	// Splits at a text found by the collator; true when it occurs.
	bool GetSubStrings(const VString& inSeparator, std::vector<VString>& outStrings, bool inAllowEmpty = false,
					   bool inTrimSpaces = false, bool inDiacritical = false) const;
	// Replaces the text with the pieces joined by the separator.
	bool Join(const std::vector<VString>& inStrings, const VString& inSeparator);
	bool Join(const std::vector<VString>& inStrings, UniChar inSeparator);

	// Removes leading and trailing U+0020.
	void TrimeSpaces();
	// Removes white space at the chosen ends: what the manager's IsSpace says, or U+0020 and
	// TAB without a manager. The counts removed go through the pointers that are not null.
	void RemoveWhiteSpaces(bool inLeading = true, bool inTrailing = true, int32* outLeadingRemoved = nullptr,
						   int32* outTrailingRemoved = nullptr, VIntlMgr* inIntlMgr = nullptr,
						   bool inClassFlag = false);
	// Case mapping and normalisation through the current task's international manager.
	void ToUpperCase(bool inStripDiacritics = false);
	void ToLowerCase(bool inStripDiacritics = false);
	void Decompose();
	void Compose();

	// The mode of the first line end of the text, inDefault without one.
	ECarriageReturnMode GetCarriageReturnMode(ECarriageReturnMode inDefault) const;
	// Rewrites every line end (CR LF, lone CR, lone LF) to the mode; eCRM_NONE does nothing.
	void ConvertCarriageReturns(ECarriageReturnMode inMode);

	// ------------------------------------------------------------------------------------------
	// String as a value: the comparison family of the value layer (collated through the
	// current task's international manager, or the options' one), the text conversions to the
	// other kinds, and the stream and JSON forms.

	CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
												  const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const override;
	CompareResult Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
													   const VCompareOptions& inOptions) const override;
	CompareResult CompareBeginingToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	CompareResult Swap_CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	CompareResult CompareBeginingToSameKindPtr(const void* inPtrToValueData,
											   uint8 inDiacritical = false) const override;
	CompareResult IsTheBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	CompareResult CompareToSameKind_Like(const VValue* inValue, uint8 inDiacritical = false) const override;
	CompareResult CompareBeginingToSameKind_Like(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind_Like(const VValue* inValue, uint8 inDiacritical = false) const override;
	CompareResult CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	CompareResult Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData,
												 uint8 inDiacritical = false) const override;
	CompareResult CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData,
													uint8 inDiacritical = false) const override;
	CompareResult IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData,
												  uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	bool Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	// The stream form: int32 -n then the n units (0 alone for an empty text), in the stream's
	// byte order; the earlier form (n > 0, a kind, n + 1 units) is still read.
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	// The size of the earlier stream form: 2 x length + 10, or 4 for an empty text.
	uint64 GetSizeInStream() const;

	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;

	// The decimal, duration, time and UUID read this text, and give theirs.
	void GetFloat(VFloat& outValue) const override;
	void GetDuration(VDuration& outValue) const override;
	void GetTime(VTime& outValue) const override;
	void GetVUUID(VUUID& outValue) const override;
	void FromFloat(const VFloat& inValue) override;
	void FromDuration(const VDuration& inValue) override;
	void FromTime(const VTime& inValue) override;
	void FromVUUID(const VUUID& inValue) override;

	// ------------------------------------------------------------------------------------------
	// Formatting and number conversion. The printf family takes the C library's conversions and
	// three of the toolbox: %S a VString*, %A a VValueSingle* (its text), %V a VObject* (its
	// debug dump); flags, width and precision apply to those in units ('-' left-justifies,
	// precision cuts). Conversions may name their arguments by number ("%2$d", "%1$*2$S") when
	// all of them do; a format mixing numbered and unnumbered arguments, or leaving an argument
	// without exactly one kind, prints "@@invalid format@@" instead. The output is the C
	// library's with each toolbox text at its own conversion, whatever the texts spell. The C
	// library's part is cut at 1023 bytes and ends at a NUL it prints (a %c of 0); a toolbox text
	// takes none of those bytes and is kept whole unless the output was cut in front of it. %n
	// takes its pointer and stores and prints nothing. Format fills "{name}"
	// placeholders from the attributes of a bag. The From operations replace the text (keeping a
	// small buffer for reuse), the Append operations append.

	// Empties the string, then appends the formatted text.
	VString& Printf(const char* inFormat, ...);
	VString& VPrintf(const char* inFormat, va_list inArgs);
	VString& AppendPrintf(const char* inFormat, ...);
	// The formatter: appends; with inEmptyFirst the text is emptied for reuse once the
	// arguments have been read (so a string may be formatted from itself).
	void _Printf(const char* inFormat, va_list inArgs, bool inEmptyFirst = false);
	// Replaces each "{name}" by the text of the bag's attribute of that name; a placeholder
	// without attribute is removed with inRemoveMissing, else left. "{{" and "}}" stay as they
	// are, and so do names that are empty or hold a space. Nothing happens for a null or empty bag.
	VString& Format(const VValueBag* inBag, bool inRemoveMissing);

	// Decimal texts ('-' for negatives, 0 for zero). FromReal writes "%.14G".
	VString& AppendLong(int32 inValue);
	VString& AppendLong8(int64 inValue);
	VString& AppendULong8(uint64 inValue);
	VString& AppendReal(Real inValue);
	// The four bytes of the code, most significant first, decoded as UTF-8.
	void FromOsType(uint32 inOsType);
	VString& AppendOsType(uint32 inOsType);
	// Upper-case hexadecimal without leading zeros; with inPrefixed, "0x" and the digits padded
	// to 4 or 8 (16 for 64-bit values of more than 8 digits; 2 for 8-bit values). Signed values
	// give their two's-complement bits.
	void FromHexLong(unsigned long long inValue, bool inPrefixed);
	void FromHexLong(long long inValue, bool inPrefixed);
	void FromHexLong(unsigned long inValue, bool inPrefixed);
	void FromHexLong(long inValue, bool inPrefixed);
	void FromHexLong(unsigned int inValue, bool inPrefixed);
	void FromHexLong(int inValue, bool inPrefixed);
	void FromHexLong(unsigned char inValue, bool inPrefixed);
	void FromHexLong(char inValue, bool inPrefixed);

	// The text encoded as UTF-8 into at most 4 bytes, padded with spaces, read big-endian.
	uint32 GetOsType() const;
	// The hexadecimal digits of the text (other units skipped), 64-bit, wrapping.
	uint64 GetHexLong() const;

	// ------------------------------------------------------------------------------------------
	// Text forms: XML and JSON escaping, Base64, bytes in a character set, platform strings.

	// Escapes & < > " ' as entities in place; with inEscapeControls, also the control units other
	// than TAB, LF and CR, and 0x7F, as "&#xHH;".
	void TranscodeToXML(bool inEscapeControls = false);
	// Resolves the five entities and "&#x...;" references in place (a value above U+FFFF gives
	// its surrogate pair); anything malformed stays.
	void TranscodeFromXML();
	// The text as an XML attribute value: escaped, TAB, LF and CR as character references and
	// the units XML cannot hold dropped, so that an XML reader gives the text back. The options
	// are not used.
	void GetXMLString(VString& outString, uint32 inOptions = 0) const override;
	// The text with its entities and references resolved; true.
	bool FromXMLString(const VString& inString) override;

	// The JSON string form (options: 0x001 quotes, 0x010 raw, 0x400 also & and ' as \u00XX);
	// 'plim' 107 when the text is too long for it.
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	// Reads a JSON string body (without its quotes), leniently: an unknown escape gives its unit,
	// an invalid \u escape gives U+FFFD. Returns 0.
	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	// The ASCII letters, digits, '_' and '$' of the text, with '_' in front of a leading digit.
	void GetCleanJSName(VString& outName) const;
	// Shape tests: "dddd-dd-dd", and the same between "!!" and "!!".
	bool IsISODate() const;
	bool IsNonAmbigousDate() const;

	// Base64 without line breaks. EncodeBase64 of bytes fails, leaving the text, for no bytes;
	// the CharSet forms encode the text's bytes, and decode into a text, in that set (an empty
	// text is left and succeeds).
	bool EncodeBase64(const void* inData, size_t inSize);
	bool EncodeBase64(CharSet inCharSet);
	bool DecodeBase64(VMemoryBuffer<1024, 2, 1048576>& outBuffer) const;
	bool DecodeBase64(CharSet inCharSet);

	// FromBlock after an optional byte-order mark, whose set then replaces the given one;
	// returns the set used.
	CharSet FromBlockWithOptionalBOM(const void* inBuffer, size_t inNbBytes, CharSet inCharSet);
	// Encodes what fits into the buffer, optionally after a length prefix (16-bit units for
	// UTF-16, else one byte of bytes; 0 when the text does not fit it) and before a terminator.
	// Returns the bytes of text written.
	size_t ToBlock(void* outBuffer, size_t inBufferSize, CharSet inCharSet, bool inWithZero,
				   bool inWithLength) const;

	// Platform strings. On Linux they are UTF-8 bytes: a null pointer does nothing, and the copy
	// belongs to the caller (nothing to release).
	void MAC_FromCFString(const char* inUTF8);
	void MAC_FromCFString(const std::string& inUTF8);
	std::string MAC_RetainCFStringCopy() const;

	// The empty, not-null string, built before main.
	static const VString sEmpty;
	static const VString_info sInfo;

protected:
	// For VStr<N> and VOsTypeString: an empty string with an inline buffer of inInlineCapacity
	// units that the derived class provides right behind this object's fields.
	struct InlineTag
	{
	};
	VString(InlineTag, int32 inInlineCapacity);

	// The null flag was set: the string returns to its empty inline buffer.
	void DoNullChanged() override;

	// The inline buffer starts at fInlineTerminator; VStr<N> places its units right behind it,
	// in the tail of this object.
	UniChar* _InlineBuffer() const { return const_cast<UniChar*>(&fInlineTerminator); }
	// Whether other strings share the counted buffer (the count sits behind the terminator).
	bool _IsShared() const
	{
		if (IsInline() || (fFlags & kFlagPrivate) != 0)
			return false;
		return _IsCountShared();
	}
	// The count of a heap buffer (not inline, not private) says it is shared. Other tasks change
	// it atomically while this one reads it; the acquire load orders their reads of the text
	// before any write this string then makes.
	bool _IsCountShared() const
	{
		int32* const count = reinterpret_cast<int32*>(fString + ((fMaxLength + 2) & ~1));
		return std::atomic_ref<int32>(*count).load(std::memory_order_acquire) >= 2;
	}
	bool _PrepareWriteReplace(int32 inNbUnits)
	{
		if (inNbUnits >= 0 && inNbUnits <= fMaxLength && !_IsShared())
			return true;
		return _ReallocBuffer(inNbUnits, false);
	}
	// Leaves the text empty for reuse by a writer (keeps a small private buffer).
	void _EmptyForReuse();
	// Completion of a successful write of inLength units.
	void _Complete(int32 inLength)
	{
		fLength = inLength;
		fString[inLength] = 0;
		_MarkWritten();
	}
	// The same for a buffer taken over with its terminator in place (shared text is never
	// written, not even its terminator).
	void _MarkWritten()
	{
		// Tested inline first, in one comparison: after the first write both flags are already
		// as wanted.
		if ((fFlags & (kFlagNull | kFlagDirty)) != kFlagDirty)
		{
			if (IsNull())
				SetNull(false);
			if (!IsDirty())
				SetDirty(true);
		}
	}
	void _InitInline(int32 inInlineCapacity)
	{
		fInlineCapacity = inInlineCapacity;
		fString = _InlineBuffer();
		fLength = 0;
		fMaxLength = inInlineCapacity;
		fString[0] = 0;
	}
	void _FromASCIIOrUTF8(const char* inCString, bool inAppend);
	// The longest literal whose bytes the constructor widens where it is written.
	static constexpr size_t kWidenedWhereWritten = 256;
	// The text of inLength C bytes into a string just made (empty, inline, nothing shared); a
	// null inCString leaves it empty.
	void _FromCStringIntoNew(const char* inCString, size_t inLength);
	// For a string just made: its tight block for inLength units (the same size class, tag and
	// count as a first write of the text takes), with the count set and the units left to the
	// caller. Null when the general path has made the string of inCString instead (before the
	// memory manager, an empty or oversized text) or the block cannot be had (the string stays
	// empty and the error is thrown, as a first write throws it).
	UniChar* _TakeBlockForNew(const char* inCString, size_t inLength);
	// The inLength bytes, not all ASCII, decoded as UTF-8 into the block just taken (UTF-8 never
	// gives more units than bytes).
	void _DecodeIntoNew(const char* inCString, size_t inLength);
	// Editing and search: whether units lie in this string's current buffer (an edit would
	// move or overwrite them).
	bool _IsInOwnBuffer(const UniChar* inUnits) const;
	// String as a value: replaces the text with up to inCount units read from the stream,
	// growing the buffer only as they arrive; false (text empty, units skipped) without memory.
	bool _ReadUnitsFromStream(VStream* ioStream, int32 inCount);

	UniChar* fString;	 // the units in use: inline, heap or a wrapped caller buffer
	int32 fLength;		 // units, terminator excluded
	int32 fMaxLength;	 // units the current buffer holds in front of its terminator
	int32 fInlineCapacity;
	UniChar fInlineTerminator;	// the inline buffer: room for the terminator in a plain string
};

// A VString whose first N units live in the object itself.
template <int32 N>
class VStr : public VString
{
public:
	VStr() : VString(InlineTag(), N) {}
	VStr(const VString& inString) : VString(InlineTag(), N) { FromString(inString); }
	VStr(const VStr& inString) : VString(InlineTag(), N) { FromString(inString); }
	VStr(const UniChar* inUniCString) : VString(InlineTag(), N)
	{
		if (inUniCString != nullptr)
			FromUniString(inUniCString, UniCStringLength(inUniCString));
	}
	VStr(const char* inCString) : VString(InlineTag(), N)
	{
		if (inCString != nullptr)
			FromCString(inCString);
	}
	VStr(const void* inBuffer, size_t inNbBytes, CharSet inCharSet) : VString(InlineTag(), N)
	{
		FromBlock(inBuffer, inNbBytes, inCharSet);
	}
	~VStr() override
	{
		// The base writes the inline units from its terminator on, so this class's units must
		// follow that terminator with no gap: true where the base's tail padding is reused (the
		// Itanium C++ ABI of Linux). Another layout would put the units elsewhere, and is
		// refused here rather than overwritten at run time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
		static_assert(offsetof(VStr, fMoreInline) == offsetof(VStr, fInlineTerminator) + sizeof(UniChar),
					  "VStr's inline units must follow the base's inline terminator");
#pragma GCC diagnostic pop
	}

	VStr& operator=(const VString& inString)
	{
		FromString(inString);
		return *this;
	}
	VStr& operator=(const VStr& inString)
	{
		FromString(inString);
		return *this;
	}

private:
	UniChar fMoreInline[N];
};

// The text of a four-character code (its bytes, most significant first, decoded as UTF-8).
class VOsTypeString : public VString
{
public:
	explicit VOsTypeString(unsigned int inOsType);
	~VOsTypeString() override = default;

private:
	UniChar fMoreInline[4];
};

// The descriptor of kind 10.
class VString_info : public VValueInfo
{
public:
	VString_info(ValueKind inKind, uint16 inKey) : VValueInfo(inKind, inKey) {}

	VValue* Generate() const override;
	VValue* Generate(VBlob* inBlob) const override;
	VValue* LoadFromPtr(const void* inBackStore, bool inRefOnly) const override;
	void* ByteSwapPtr(void* inBackStore, bool inFromNative) const override;
	CompareResult CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
									  uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
											  uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToData_Like(const void* inPtrToValueData1, const void* inPtrToValueData2,
										   uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataBegining_Like(const void* inPtrToValueData1, const void* inPtrToValueData2,
												   uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1, const void* inPtrToValueData2,
												 const VCompareOptions& inOptions) const override;
	uint64 GetSizeOfValueDataPtr(const void* inPtrToValueData) const override;
	uint64 GetAvgSpace() const override;
};

// Hash and equality for the toolbox's unordered maps keyed by strings.
struct hash_VString
{
	size_t operator()(const VString& inString) const { return inString.GetHashValue(); }
	static uint32 hash(const VString& inString) { return inString.GetHashValue(); }
	struct equal_to
	{
		bool operator()(const VString& inA, const VString& inB) const { return inA.EqualToStringRaw(inB); }
	};
};

VString operator+(const VString& inA, const VString& inB);

// ---------------------------------------------------------------------------------------------
// Formatting and number conversion

// The format rewritten for a pass of the C library's printf over the same arguments: copies the
// format into outFormat (at most inSize - 1 bytes, cut between pieces), replacing each toolbox
// conversion by a marker that the C pass prints around the argument's pointer, and appends the
// conversion's text to outTexts. When outMarkers is given it receives, for each text, the exact
// marker the C pass will print. A marker is no more than text in that output: the printf family
// itself does not search for them, it prints each conversion at its own place.
// Arguments are taken in order or, when every conversion names its own ("%2$d", "*3$"), by
// number; a format that mixes the two, or whose numbers leave an argument without exactly one
// kind, is refused: outFormat gets "@@invalid format@@" and no text is appended.
void _AdjustPrintfFormat(const char* inFormat, char* outFormat, unsigned long inSize, std::vector<VString>& outTexts,
						 va_list inArgs, std::vector<std::string>* outMarkers = nullptr);

// The hexadecimal text of an unsigned value of 64, 32 or 8 bits (see VString::FromHexLong).
template <class T>
void StringFromHexLong(VString& outString, T inValue, bool inPrefixed);

VString ToString(int inValue);
VString ToString(long inValue);
VString ToString(long long inValue);
VString ToString(unsigned long inValue);
VString ToString(unsigned long long inValue);

// ---------------------------------------------------------------------------------------------
// Text forms

// A scoped conversion of a string into a zero-terminated byte block of a character set, for C
// and system calls: `StStringConverter<char> path(text, VTC_UTF_8);` then `path.GetCPointer()`.
// Short texts stay in the 512-byte inline buffer; longer ones go to a heap block. A failed
// conversion gives an empty, terminated block and IsOK() false.
class StStringConverterBase
{
public:
	StStringConverterBase(CharSet inCharSet, ECarriageReturnMode inLineEndingMode);
	~StStringConverterBase();
	StStringConverterBase(const StStringConverterBase&) = delete;
	StStringConverterBase& operator=(const StStringConverterBase&) = delete;

	// Converts inCount units and writes inZeroBytes zero bytes behind the result.
	void _ConvertString(const UniChar* inUniChars, int32 inCount, size_t inZeroBytes);

	bool IsOK() const { return fOK; }
	// The bytes produced, the trailing zero bytes not counted.
	size_t GetSize() const { return fOutputLength; }
	size_t GetLength() const { return fOutputLength; }

protected:
	static constexpr size_t kInlineSize = 512;

	// Converts the text (its line endings first rewritten unless the mode is eCRM_NONE).
	void _ConvertVString(const VString& inString, size_t inZeroBytes);

	char* fOutput;
	size_t fOutputLength;
	ECarriageReturnMode fLineEndingMode;
	bool fOK;
	size_t fOutputCapacity;
	void* fHeapOutput;
	VFromUnicodeConverter* fConverter;
	char fInlineBuffer[kInlineSize];
};

template <class T>
class StStringConverter : public StStringConverterBase
{
public:
	StStringConverter(const VString& inString, CharSet inCharSet, ECarriageReturnMode inLineEndingMode = eCRM_NONE)
		: StStringConverterBase(inCharSet, inLineEndingMode)
	{
		ConvertString(inString);
	}
	explicit StStringConverter(CharSet inCharSet, ECarriageReturnMode inLineEndingMode = eCRM_NONE)
		: StStringConverterBase(inCharSet, inLineEndingMode)
	{
		_ConvertString(nullptr, 0, sizeof(T));
	}

	// Converts another text with the same set and mode; sizeof(T) zero bytes follow it.
	const T* ConvertString(const VString& inString)
	{
		_ConvertVString(inString, sizeof(T));
		return GetCPointer();
	}

	const T* GetCPointer() const { return reinterpret_cast<const T*>(fOutput); }
	operator const T*() const { return GetCPointer(); }
};

// The UTF-8 bytes of a text, for system calls and the platform layer (as StStringConverter with
// VTC_UTF_8: a text that does not convert gives an empty result), and a text decoded from UTF-8
// bytes (as FromBlock with VTC_UTF_8).
std::string ToUTF8(const VString& inText);
VString FromUTF8(const char* inBytes, size_t inLength);
VString FromUTF8(const std::string& inBytes);

}  // namespace plim
