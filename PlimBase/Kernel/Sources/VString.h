#pragma once
// `VString` is the text type of every toolbox interface: UTF-16 code units with a 32-bit
// length, always followed by a 0 unit. Heap buffers come from the memory manager (tag "str ")
// and are shared copy-on-write between copies with an intrusive count; a string can also sit on
// its inline buffer (`VStr<N>` keeps up to N units in the object itself) or wrap a caller's
// buffer. A string can be null, which is distinct from empty. It is also the value of kind 10.
// Positions are 1-based.

#include <cstddef>

#include "VTextConverter.h"
#include "VValueSingle.h"

namespace plim {

class VString;
class VString_info;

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

// Read and bumped by the JSON value each time it stores a string; the string never touches it.
extern int32 __VInlineString_tag;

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
	// Pure ASCII is widened byte by byte; anything else is decoded as UTF-8.
	VString(const char* inCString);
	// The bytes decoded in the character set (FromBlock).
	VString(const void* inBuffer, size_t inNbBytes, CharSet inCharSet);
	// Shares the record's buffer (count + 1).
	explicit VString(const VInlineString& inString);
	// Borrows the record's buffer without a count; the bool has no effect.
	VString(const VInlineString& inString, bool inBorrow);

	~VString() override;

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
	// The bytes decoded in the character set, replacing the text.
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
	VString& AppendUniChar(UniChar inUniChar);
	VString& AppendUniChars(const UniChar* inUniChars, int32 inLength);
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
	bool _PrepareWriteKeepContent(int32 inNbUnits);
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
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;

	// Conversions to and from the other kinds.
	uint8 GetBoolean() const override;
	int16 GetWord() const override;
	int32 GetLong() const override;
	int64 GetLong8() const override;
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
	bool _IsShared() const;
	bool _PrepareWriteReplace(int32 inNbUnits);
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
		SetNull(false);
		if (!IsDirty())
			SetDirty(true);
	}
	void _InitInline(int32 inInlineCapacity);
	void _FromASCIIOrUTF8(const char* inCString, bool inAppend);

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
	~VStr() override = default;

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

}  // namespace plim
