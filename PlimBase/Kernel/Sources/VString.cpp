#include "VString.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VError.h"
#include "VMemory.h"

namespace plim {

namespace {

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

inline void CopyUnits(UniChar* outDest, const UniChar* inSource, int32 inCount)
{
	if (inCount > 0)
		std::memmove(outDest, inSource, size_t(inCount) * sizeof(UniChar));
}

inline UniChar FoldASCII(UniChar inUnit)
{
	return (inUnit >= u'A' && inUnit <= u'Z') ? UniChar(inUnit + 32) : inUnit;
}

// The order of texts until the collator takes over: unit by unit by value, ignoring the case of
// ASCII letters unless inDiacritical.
CompareResult CompareUnits(const UniChar* inA, int32 inLengthA, const UniChar* inB, int32 inLengthB,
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

}  // namespace

int32 __VInlineString_tag = 0;

const VString_info VString::sInfo(ValueKind_String, ValueKind_String);
const VString VString::sEmpty;

// ---------------------------------------------------------------------------------------------
// Construction

void VString::_InitInline(int32 inInlineCapacity)
{
	fInlineCapacity = inInlineCapacity;
	fString = _InlineBuffer();
	fLength = 0;
	fMaxLength = inInlineCapacity;
	fString[0] = 0;
}

VString::VString() { _InitInline(0); }

VString::VString(bool inNull) : VValueSingle(inNull) { _InitInline(0); }

VString::VString(InlineTag, int32 inInlineCapacity) { _InitInline(inInlineCapacity); }

VString::VString(const VString& inOther) : VValueSingle(inOther)
{
	_InitInline(0);
	if (inOther.IsNull())
		return;
	if (!inOther.IsInline() && (inOther.fFlags & kFlagPrivate) == 0)
	{
		VInterlocked::Increment(RefCountOf(inOther.fString, inOther.fMaxLength));
		fString = inOther.fString;
		fLength = inOther.fLength;
		fMaxLength = inOther.fMaxLength;
	}
	else
	{
		FromUniString(inOther.fString, inOther.fLength);
	}
}

VString::VString(VString&& inOther) noexcept : VValueSingle(inOther)
{
	_InitInline(0);
	if (!inOther.IsInline() && (inOther.fFlags & kFlagNotOwned) == 0)
	{
		fString = inOther.fString;
		fLength = inOther.fLength;
		fMaxLength = inOther.fMaxLength;
		fFlags = uint8(fFlags | (inOther.fFlags & kFlagPrivate));
		inOther.fFlags = uint8(inOther.fFlags & ~kBufferBits);
		inOther._InitInline(inOther.fInlineCapacity);
	}
	else if (!inOther.IsNull())
	{
		FromString(inOther);
	}
}

VString::VString(UniChar inUniChar)
{
	_InitInline(0);
	FromUniString(&inUniChar, 1);
}

VString::VString(const UniChar* inUniCString)
{
	_InitInline(0);
	if (inUniCString != nullptr)
		FromUniString(inUniCString, UniCStringLength(inUniCString));
}

// The capacity a caller's buffer of inBufferSize bytes gives a wrapped text of inLength units.
static int32 WrappedCapacity(int32 inLength, size_t inBufferSize)
{
	if (inBufferSize == size_t(-1))
		return inLength;
	const size_t units = inBufferSize / 2;
	const int64 capacity = units == 0 ? 0 : int64(std::min<size_t>(units - 1, size_t(INT32_MAX - 1)));
	// A stated size smaller than the text itself would make the text exceed its own buffer.
	return std::max<int32>(int32(capacity), inLength);
}

VString::VString(UniChar* inUniCString, size_t inBufferSize)
{
	_InitInline(0);
	if (inUniCString == nullptr)
		return;
	fString = inUniCString;
	fLength = UniCStringLength(inUniCString);
	fMaxLength = WrappedCapacity(fLength, inBufferSize);
	fFlags = uint8(fFlags | kBufferBits);
}

VString::VString(UniChar* inUniChars, int32 inLength, size_t inBufferSize)
{
	_InitInline(0);
	if (inUniChars == nullptr)
	{
		fFlags = uint8(fFlags | kFlagNull);
		return;
	}
	fString = inUniChars;
	fLength = std::max<int32>(inLength, 0);
	fMaxLength = WrappedCapacity(fLength, inBufferSize);
	fFlags = uint8(fFlags | kBufferBits);
}

// Each wchar_t gives its low 16 bits, as the raw 32-bit converter does.
static void AssignWide(VString& ioString, const wchar_t* inText)
{
	if (inText == nullptr)
		return;
	size_t length = 0;
	while (inText[length] != 0)
		++length;
	if (length > size_t(INT32_MAX))
	{
		_ThrowError(MakeKernelError(107));
		return;
	}
	UniChar* units = ioString.GetCPointerForWrite(int32(length));
	if (units == nullptr)
		return;
	for (size_t i = 0; i < length; ++i)
		units[i] = UniChar(uint32(inText[i]) & 0xFFFF);
	ioString.Validate(int32(length));
}

VString::VString(const wchar_t* inCString)
{
	_InitInline(0);
	AssignWide(*this, inCString);
}

VString::VString(wchar_t* inCString, size_t)
{
	_InitInline(0);
	AssignWide(*this, inCString);
}

VString::VString(size_t inNbUnits, const wchar_t* inCString)
{
	const int32 count = int32(std::min<size_t>(inNbUnits, size_t(INT32_MAX - 1)));
	_InitInline(count);
	for (int32 i = 0; i < count; ++i)
		fString[i] = inCString != nullptr ? UniChar(uint32(inCString[i]) & 0xFFFF) : 0;
	fString[count] = 0;
	fLength = count;
	fFlags = uint8(fFlags | kBufferBits);
}

VString::VString(const char* inCString)
{
	_InitInline(0);
	_FromASCIIOrUTF8(inCString, false);
}

VString::VString(const void* inBuffer, size_t inNbBytes, CharSet inCharSet)
{
	_InitInline(0);
	FromBlock(inBuffer, inNbBytes, inCharSet);
}

VString::VString(const VInlineString& inString)
{
	_InitInline(0);
	if (inString.fString == nullptr)
		return;
	VInterlocked::Increment(RefCountOf(inString.fString, inString.fMaxLength));
	fString = inString.fString;
	fLength = inString.fLength;
	fMaxLength = inString.fMaxLength;
}

VString::VString(const VInlineString& inString, bool)
{
	_InitInline(0);
	if (inString.fString == nullptr)
		return;
	fString = inString.fString;
	fLength = inString.fLength;
	fMaxLength = inString.fMaxLength;
	fFlags = uint8(fFlags | kFlagNotOwned);
}

VString::~VString() { _ReleaseBuffer(); }

VOsTypeString::VOsTypeString(unsigned int inOsType) : VString(InlineTag(), 4)
{
	const char bytes[4] = {char(inOsType >> 24), char(inOsType >> 16), char(inOsType >> 8), char(inOsType)};
	// ASCII decodes to itself: widened straight into the inline buffer.
	if ((inOsType & 0x80808080u) == 0)
	{
		for (int i = 0; i < 4; ++i)
			fString[i] = UniChar(uint8(bytes[i]));
		_Complete(4);
		return;
	}
	FromBlock(bytes, 4, VTC_UTF_8);
}

VString* VString::NewString(int32 inNbUnits)
{
	const int32 units = std::max<int32>(inNbUnits, 0);
	void* block = ::operator new(sizeof(VString) + size_t(units + 1) * sizeof(UniChar), std::nothrow);
	if (block == nullptr)
		return nullptr;
	return ::new (block) VString(InlineTag(), units);
}

int32 VString::UniCStringLength(const UniChar* inUniCString)
{
	if (inUniCString == nullptr)
		return 0;
	int32 length = 0;
	while (inUniCString[length] != 0 && length < INT32_MAX)
		++length;
	return length;
}

// ---------------------------------------------------------------------------------------------
// Buffers

bool VString::_IsShared() const
{
	if (IsInline() || (fFlags & kFlagPrivate) != 0)
		return false;
	return *RefCountOf(fString, fMaxLength) >= 2;
}

void VString::_ReleaseBuffer() const
{
	if (IsInline() || (fFlags & kFlagNotOwned) != 0)
		return;
	if ((fFlags & kFlagPrivate) != 0)
	{
		// A private block comes from the C heap (taken before the memory manager existed).
		std::free(fString);
		return;
	}
	if (VInterlocked::Decrement(RefCountOf(fString, fMaxLength)) == 0)
	{
		if (VObject::sCppMemMgr != nullptr)
			VObject::sCppMemMgr->Free(fString);
	}
}

UniChar* VString::_RetainBuffer() const
{
	if (IsNull() || IsInline() || (fFlags & kFlagPrivate) != 0)
		return nullptr;
	VInterlocked::Increment(RefCountOf(fString, fMaxLength));
	return fString;
}

UniChar* VString::RetainBuffer(int32* outLength, int32* outMaxLength) const
{
	*outLength = 0;
	*outMaxLength = 0;
	if (IsNull() || fLength == 0)
		return nullptr;
	if (!IsInline() && (fFlags & kFlagPrivate) == 0)
	{
		VInterlocked::Increment(RefCountOf(fString, fMaxLength));
		*outLength = fLength;
		*outMaxLength = fMaxLength;
		return fString;
	}
	// The record needs a counted buffer: a tight copy with its count behind the terminator.
	VCppMemMgr* manager = VObject::sCppMemMgr != nullptr ? VObject::sCppMemMgr : VCppMemMgr::Get();
	const int64 units = (int64(fLength) + 4) & ~int64(1);
	UniChar* block = manager != nullptr
						 ? static_cast<UniChar*>(manager->Malloc(size_t(units) * sizeof(UniChar), false,
																 kTagRetainedString, -1))
						 : nullptr;
	if (block == nullptr)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return nullptr;
	}
	CopyUnits(block, fString, fLength);
	block[fLength] = 0;
	*RefCountOf(block, fLength) = 1;
	*outLength = fLength;
	*outMaxLength = fLength;
	return block;
}

bool VString::_ReallocBuffer(int32 inNbUnits, bool inKeepContent)
{
	if (inNbUnits < 0)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return false;
	}
	const int32 kept = inKeepContent ? std::min(inNbUnits, fLength) : 0;

	if (inNbUnits <= fInlineCapacity)
	{
		if (!IsInline())
		{
			UniChar* inlineBuffer = _InlineBuffer();
			CopyUnits(inlineBuffer, fString, kept);
			_ReleaseBuffer();
			fString = inlineBuffer;
			fString[kept] = 0;
			fMaxLength = fInlineCapacity;
		}
		return true;
	}

	VCppMemMgr* manager = VObject::sCppMemMgr;
	if (manager != nullptr)
	{
		// First allocations and private copies of the same text are tight; growth reserves
		// slack so that repeated appends reallocate a logarithmic number of times.
		int64 slack;
		if (fLength == 0 || fLength == inNbUnits)
			slack = 2;
		else if (inNbUnits <= 64)
			slack = 32;
		else
			slack = std::min<int64>((int64(inNbUnits) + 1) / 2, 0xA00000);
		const int64 units = (int64(inNbUnits) + 1 + slack + 15) & ~int64(15);
		if (units > 0x7FFFFFFF)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return false;
		}
		UniChar* block = static_cast<UniChar*>(manager->Malloc(size_t(units) * sizeof(UniChar), false, kTagString, -1));
		if (block == nullptr)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return false;
		}
		CopyUnits(block, fString, kept);
		_ReleaseBuffer();
		fFlags = uint8(fFlags & ~kBufferBits);
		fString = block;
		fString[kept] = 0;
		fMaxLength = int32(units - 3);
		*RefCountOf(fString, fMaxLength) = 1;
		return true;
	}

	// Before the memory manager exists: a private block of the C heap, freed with it.
	UniChar* block = static_cast<UniChar*>(std::malloc((size_t(inNbUnits) + 1) * sizeof(UniChar)));
	if (block == nullptr)
		return false;
	CopyUnits(block, fString, kept);
	_ReleaseBuffer();
	fFlags = uint8((fFlags & ~kBufferBits) | kFlagPrivate);
	fString = block;
	fString[kept] = 0;
	fMaxLength = inNbUnits;
	return true;
}

bool VString::_PrepareWriteReplace(int32 inNbUnits)
{
	if (_IsShared() || inNbUnits < 0 || inNbUnits > fMaxLength)
		return _ReallocBuffer(inNbUnits, false);
	return true;
}

bool VString::_PrepareWriteKeepContent(int32 inNbUnits)
{
	if (_IsShared())
	{
		if (inNbUnits < 0)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return false;
		}
		return _ReallocBuffer(std::max(fLength, inNbUnits), true);
	}
	if (inNbUnits < 0 || inNbUnits > fMaxLength)
		return _ReallocBuffer(inNbUnits, true);
	return true;
}

void VString::_EmptyForReuse()
{
	if (fLength == 0)
		return;
	const int32 oldLength = fLength;
	if (IsInline())
	{
		fLength = 0;
	}
	else if (!_IsShared())
	{
		fLength = 0;
		if (fMaxLength > 32 && !_ReallocBuffer(0, true))
			fLength = oldLength;
	}
	else
	{
		fLength = 0;
		if (!_ReallocBuffer(0, true))
			fLength = oldLength;
	}
	fString[fLength] = 0;
}

UniChar* VString::GetCPointerForWrite(int32 inNbUnits)
{
	if (!_PrepareWriteKeepContent(inNbUnits))
		return nullptr;
	return fString;
}

bool VString::Validate(int32 inNewLength)
{
	if (inNewLength < 0 || inNewLength > fMaxLength)
		return false;
	_Complete(inNewLength);
	return true;
}

bool VString::IsStringValid() const
{
	if (!IsInline() && (fFlags & kBufferBits) == 0 && VObject::sCppMemMgr != nullptr &&
		!VObject::sCppMemMgr->CheckPtr(fString))
		return false;
	if (fLength > 0 && fString[fLength] != 0)
		return false;
	return true;
}

void VString::_Clear()
{
	_ReleaseBuffer();
	fFlags = uint8(fFlags & ~kBufferBits);
	fString = _InlineBuffer();
	fLength = 0;
	fMaxLength = fInlineCapacity;
	fString[0] = 0;
}

void VString::Clear()
{
	_Clear();
	_Complete(0);
}

void VString::DoNullChanged()
{
	if (IsNull())
		_Clear();
}

// ---------------------------------------------------------------------------------------------
// Assignment

void VString::FromString(const VString& inString)
{
	if (inString.IsNull())
	{
		SetNull(true);
		return;
	}
	if (inString.fString == fString)
		return;
	if (!inString.IsInline() && (inString.fFlags & kFlagPrivate) == 0)
	{
		VInterlocked::Increment(RefCountOf(inString.fString, inString.fMaxLength));
		_ReleaseBuffer();
		fFlags = uint8(fFlags & ~kBufferBits);
		fString = inString.fString;
		fLength = inString.fLength;
		fMaxLength = inString.fMaxLength;
		_MarkWritten();
		return;
	}
	if (_PrepareWriteReplace(inString.fLength))
	{
		CopyUnits(fString, inString.fString, inString.fLength);
		_Complete(inString.fLength);
	}
}

VString& VString::operator=(VString&& inOther) noexcept
{
	if (this == &inOther)
		return *this;
	if (inOther.IsInline() || (inOther.fFlags & kFlagNotOwned) != 0)
	{
		FromString(inOther);
		return *this;
	}
	_ReleaseBuffer();
	fFlags = uint8((fFlags & ~kBufferBits) | (inOther.fFlags & kFlagPrivate));
	fString = inOther.fString;
	fLength = inOther.fLength;
	fMaxLength = inOther.fMaxLength;
	inOther.fFlags = uint8(inOther.fFlags & ~kBufferBits);
	inOther._InitInline(inOther.fInlineCapacity);
	_MarkWritten();
	return *this;
}

void VString::FromString(const VInlineString& inString)
{
	if (inString.fString != nullptr && inString.fString == fString)
		return;
	if (inString.fString != nullptr)
	{
		VInterlocked::Increment(RefCountOf(inString.fString, inString.fMaxLength));
		_ReleaseBuffer();
		fFlags = uint8(fFlags & ~kBufferBits);
		fString = inString.fString;
		fLength = inString.fLength;
		fMaxLength = inString.fMaxLength;
	}
	else
	{
		_Clear();
	}
	_MarkWritten();
}

void VString::FromUniString(const UniChar* inUniChars, int32 inLength)
{
	if (inLength > 0 && inUniChars == nullptr)
		return;
	// A source inside this string's own buffer could be freed by the reallocation.
	if (inLength > 0 && inUniChars >= fString && inUniChars <= fString + fMaxLength && inLength > fMaxLength)
	{
		VString copy;
		copy.FromUniString(inUniChars, inLength);
		FromString(copy);
		return;
	}
	if (_PrepareWriteReplace(inLength))
	{
		CopyUnits(fString, inUniChars, inLength);
		_Complete(inLength);
	}
}

void VString::FromUniChar(UniChar inUniChar)
{
	if (inUniChar == 0)
		Clear();
	else
		FromUniString(&inUniChar, 1);
}

void VString::FromCString(const char* inCString) { _FromASCIIOrUTF8(inCString, false); }

void VString::_FromASCIIOrUTF8(const char* inCString, bool inAppend)
{
	if (inCString == nullptr)
	{
		if (!inAppend)
			Clear();
		return;
	}
	size_t length = 0;
	bool ascii = true;
	while (inCString[length] != 0)
	{
		if (uint8(inCString[length]) >= 0x80)
			ascii = false;
		++length;
	}
	if (!ascii)
	{
		if (inAppend)
			AppendBlock(inCString, length, VTC_UTF_8);
		else
			FromBlock(inCString, length, VTC_UTF_8);
		return;
	}
	const int64 total = (inAppend ? int64(fLength) : 0) + int64(length);
	if (total > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	const int32 start = inAppend ? fLength : 0;
	if (!(inAppend ? _PrepareWriteKeepContent(int32(total)) : _PrepareWriteReplace(int32(total))))
		return;
	for (size_t i = 0; i < length; ++i)
		fString[start + int32(i)] = UniChar(uint8(inCString[i]));
	_Complete(int32(total));
}

void VString::FromBlock(const void* inBuffer, size_t inNbBytes, CharSet inCharSet)
{
	if (inCharSet == VTC_UTF_16)
	{
		const size_t units = inNbBytes / 2;
		if (units > size_t(INT32_MAX))
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return;
		}
		if (_PrepareWriteReplace(int32(units)))
		{
			if (units > 0)
				std::memcpy(fString, inBuffer, units * sizeof(UniChar));
			_Complete(int32(units));
		}
		return;
	}
	// Back to the empty inline buffer; the converter's completion clears the null flag.
	_ReleaseBuffer();
	fFlags = uint8(fFlags & ~kBufferBits);
	fString = _InlineBuffer();
	fLength = 0;
	fMaxLength = fInlineCapacity;
	fString[0] = 0;
	AppendBlock(inBuffer, inNbBytes, inCharSet);
}

void VString::Swap(VString& ioOther)
{
	if (this == &ioOther)
		return;
	const bool thisHeap = !IsInline();
	const bool otherHeap = !ioOther.IsInline();
	if (thisHeap && otherHeap)
	{
		std::swap(fString, ioOther.fString);
		std::swap(fLength, ioOther.fLength);
		std::swap(fMaxLength, ioOther.fMaxLength);
		const uint8 thisBits = uint8(fFlags & kBufferBits);
		fFlags = uint8((fFlags & ~kBufferBits) | (ioOther.fFlags & kBufferBits));
		ioOther.fFlags = uint8((ioOther.fFlags & ~kBufferBits) | thisBits);
		_MarkWritten();
		ioOther._MarkWritten();
		return;
	}
	if (thisHeap || otherHeap)
	{
		VString& heapSide = thisHeap ? *this : ioOther;
		VString& inlineSide = thisHeap ? ioOther : *this;
		UniChar* const buffer = heapSide.fString;
		const int32 length = heapSide.fLength;
		const int32 maxLength = heapSide.fMaxLength;
		const uint8 bits = uint8(heapSide.fFlags & kBufferBits);
		// Detach the heap buffer, then copy the inline text across.
		heapSide.fFlags = uint8(heapSide.fFlags & ~kBufferBits);
		heapSide.fString = heapSide._InlineBuffer();
		heapSide.fLength = 0;
		heapSide.fMaxLength = heapSide.fInlineCapacity;
		if (!heapSide._PrepareWriteReplace(inlineSide.fLength))
		{
			// Give the buffer back: nothing changes.
			heapSide._Clear();
			heapSide.fString = buffer;
			heapSide.fLength = length;
			heapSide.fMaxLength = maxLength;
			heapSide.fFlags = uint8(heapSide.fFlags | bits);
			return;
		}
		CopyUnits(heapSide.fString, inlineSide.fString, inlineSide.fLength);
		heapSide._Complete(inlineSide.fLength);
		inlineSide.fString = buffer;
		inlineSide.fLength = length;
		inlineSide.fMaxLength = maxLength;
		inlineSide.fFlags = uint8((inlineSide.fFlags & ~kBufferBits) | bits);
		inlineSide._MarkWritten();
		return;
	}
	VString copy(*this);
	FromUniString(ioOther.fString, ioOther.fLength);
	ioOther.FromUniString(copy.fString, copy.fLength);
}

// ---------------------------------------------------------------------------------------------
// Editing and search

VString& VString::AppendUniChars(const UniChar* inUniChars, int32 inLength)
{
	if (inLength <= 0 || inUniChars == nullptr)
		return *this;
	if (int64(fLength) + inLength > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return *this;
	}
	// A source inside this string's own buffer could move with the reallocation.
	if (inUniChars >= fString && inUniChars <= fString + fMaxLength)
	{
		VString copy;
		copy.FromUniString(inUniChars, inLength);
		return AppendUniChars(copy.fString, copy.fLength);
	}
	const int32 newLength = fLength + inLength;
	if (_PrepareWriteKeepContent(newLength))
	{
		CopyUnits(fString + fLength, inUniChars, inLength);
		_Complete(newLength);
	}
	return *this;
}

VString& VString::AppendUniChar(UniChar inUniChar)
{
	if (fLength == INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return *this;
	}
	if (_PrepareWriteKeepContent(fLength + 1))
	{
		fString[fLength] = inUniChar;
		_Complete(fLength + 1);
	}
	return *this;
}

VString& VString::AppendCString(const char* inCString)
{
	_FromASCIIOrUTF8(inCString, true);
	return *this;
}

VString& VString::AppendBlock(const void* inBuffer, size_t inNbBytes, CharSet inCharSet)
{
	if (inCharSet == VTC_UTF_16)
	{
		const size_t units = inNbBytes / 2;
		if (units == 0)
			return *this;
		if (int64(fLength) + int64(std::min<size_t>(units, size_t(INT32_MAX) + 1)) > INT32_MAX)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return *this;
		}
		const int32 newLength = fLength + int32(units);
		if (_PrepareWriteKeepContent(newLength))
		{
			std::memcpy(fString + fLength, inBuffer, units * sizeof(UniChar));
			_Complete(newLength);
		}
		return *this;
	}
	if (inNbBytes == 0)
		return *this;
	VToUnicodeConverter* converter = VTextConverters::Get()->RetainToUnicodeConverter(inCharSet);
	uint64 consumed = 0;
	const bool done = converter->ConvertString(inBuffer, inNbBytes, &consumed, *this);
	converter->Release();
	// The block is the whole text: an incomplete sequence at its end stands for one
	// replacement character instead of being dropped silently.
	if (done && consumed < inNbBytes)
		AppendUniChar(kReplacementChar);
	return *this;
}

UniChar VString::GetUniChar(int32 inPosition) const
{
	if (inPosition < 1 || inPosition > fLength)
		return 0;
	return fString[inPosition - 1];
}

void VString::SetUniChar(int32 inPosition, UniChar inUniChar)
{
	if (IsNull() || inPosition < 1 || inPosition > fLength)
		return;
	if (_PrepareWriteKeepContent(fLength))
	{
		fString[inPosition - 1] = inUniChar;
		_Complete(fLength);
	}
}

int32 VString::FindUniChar(UniChar inUniChar, int32 inStart, bool inBackwards) const
{
	if (fLength == 0)
		return 0;
	const int32 start = std::clamp(inStart, int32(1), fLength);
	if (inBackwards)
	{
		for (int32 i = start; i >= 1; --i)
			if (fString[i - 1] == inUniChar)
				return i;
		return 0;
	}
	const UniChar* found = std::char_traits<UniChar>::find(fString + start - 1, size_t(fLength - start + 1), inUniChar);
	return found == nullptr ? 0 : int32(found - fString) + 1;
}

void VString::Truncate(int32 inLength)
{
	const int32 newLength = std::max<int32>(inLength, 0);
	if (newLength >= fLength)
		return;
	const int32 oldLength = fLength;
	if (IsInline())
	{
		fLength = newLength;
	}
	else if (!_IsShared())
	{
		fLength = newLength;
		// Keep the buffer unless it would waste more than an eighth of the text plus 32 units.
		if (int64(newLength) + newLength / 8 + 32 < fMaxLength && !_ReallocBuffer(newLength, true))
		{
			fLength = oldLength;
			return;
		}
	}
	else
	{
		fLength = newLength;
		if (!_ReallocBuffer(newLength, true))
		{
			fLength = oldLength;
			return;
		}
	}
	_Complete(fLength);
}

bool VString::EqualToStringRaw(const VString& inString) const
{
	return fLength == inString.fLength &&
		   (fLength == 0 || std::memcmp(fString, inString.fString, size_t(fLength) * sizeof(UniChar)) == 0);
}

CompareResult VString::CompareToStringRaw(const VString& inString) const
{
	const int32 common = std::min(fLength, inString.fLength);
	const int result = common == 0 ? 0 : std::memcmp(fString, inString.fString, size_t(common) * sizeof(UniChar));
	if (result != 0)
		return result < 0 ? CompareResult_Smaller : CompareResult_Bigger;
	if (fLength == inString.fLength)
		return CompareResult_Equal;
	return fLength < inString.fLength ? CompareResult_Smaller : CompareResult_Bigger;
}

VString operator+(const VString& inA, const VString& inB)
{
	VString result(inA);
	result.AppendString(inB);
	return result;
}

// ---------------------------------------------------------------------------------------------
// The value of kind 10

const VValueInfo* VString::GetValueInfo() const { return &sInfo; }

VValue* VString::Clone() const { return new VString(*this); }

CharSet VString::DebugDump(char* outBuffer, int& ioSize) const
{
	const int64 room = ioSize > 2 ? int64(ioSize - 2) & ~int64(1) : 0;
	const int64 bytes = std::min<int64>(room, int64(fLength) * 2);
	if (bytes > 0)
		std::memcpy(outBuffer, fString, size_t(bytes));
	ioSize = int(bytes);
	return VTC_UTF_16;
}

bool VString::FromValueSameKind(const VValue* inValue)
{
	if (inValue == nullptr)
		return false;
	FromString(*static_cast<const VString*>(inValue));
	return true;
}

CompareResult VString::CompareToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	const VString* other = static_cast<const VString*>(inValue);
	return CompareUnits(fString, fLength, other->fString, other->fLength, inDiacritical != 0);
}

bool VString::EqualToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CompareToSameKind(inValue, inDiacritical) == CompareResult_Equal;
}

CompareResult VString::CompareTo(const VValueSingle& inValue, uint8 inDiacritical) const
{
	VStr<255> text;
	inValue.GetString(text);
	return CompareUnits(fString, fLength, text.GetCPointer(), text.GetLength(), inDiacritical != 0);
}

const void* VString::LoadFromPtr(const void* inData, uint8)
{
	const char* data = static_cast<const char*>(inData);
	int32 length = 0;
	std::memcpy(&length, data, sizeof(length));
	data += sizeof(length);
	if (length < 0)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return data;
	}
	if (_PrepareWriteReplace(length))
	{
		if (length > 0)
			std::memcpy(fString, data, size_t(length) * sizeof(UniChar));
		_Complete(length);
	}
	return data + size_t(length) * sizeof(UniChar);
}

void* VString::WriteToPtr(void* ioData, uint8, uint64 inMax) const
{
	int32 count = fLength;
	if (inMax != 0 && inMax < 4 + 2 * uint64(fLength))
	{
		// Too small for even the length field: nothing is written.
		if (inMax < 4)
			return ioData;
		count = int32((inMax - 4) / 2);
	}
	char* data = static_cast<char*>(ioData);
	std::memcpy(data, &count, sizeof(count));
	data += sizeof(count);
	if (count > 0)
		std::memcpy(data, fString, size_t(count) * sizeof(UniChar));
	return data + size_t(count) * sizeof(UniChar);
}

uint64 VString::GetSpace(unsigned long long&, uint64 inMax) const
{
	const uint64 space = 4 + 2 * uint64(fLength);
	return (inMax != 0 && inMax < space) ? inMax : space;
}

uint8 VString::GetBoolean() const
{
	static const UniChar kTrue[] = u"true";
	return CompareUnits(fString, fLength, kTrue, 4, false) == CompareResult_Equal;
}

int64 VString::GetLong8() const
{
	// Digits accumulate (wrapping), a '-' before any digit makes the result negative, the
	// decimal separator ends the reading and every other unit is skipped.
	uint64 value = 0;
	bool negative = false;
	for (int32 i = 0; i < fLength; ++i)
	{
		const UniChar unit = fString[i];
		if (unit >= u'0' && unit <= u'9')
			value = value * 10 + uint64(unit - u'0');
		else if (unit == u'-')
		{
			if (value == 0)
				negative = true;
		}
		else if (unit == u'.')
			break;
	}
	return negative ? int64(0 - value) : int64(value);
}

int32 VString::GetLong() const
{
	const int64 value = GetLong8();
	return (value >= INT32_MIN && value <= INT32_MAX) ? int32(value) : 0;
}

int16 VString::GetWord() const
{
	const int64 value = GetLong8();
	return (value >= INT16_MIN && value <= INT16_MAX) ? int16(value) : 0;
}

Real VString::GetReal() const
{
	// The text as ASCII (other units end the number), parsed with '.' as the decimal point.
	char buffer[128];
	int32 start = 0;
	while (start < fLength && (fString[start] == ' ' || (fString[start] >= 9 && fString[start] <= 13)))
		++start;
	int32 count = 0;
	while (start + count < fLength && count < int32(sizeof(buffer)) - 1 && fString[start + count] < 0x80)
	{
		buffer[count] = char(fString[start + count]);
		++count;
	}
	const char* first = buffer;
	if (count > 0 && buffer[0] == '+')
		++first;
	double value = 0.0;
	std::from_chars(first, buffer + count, value);
	return value;
}

void VString::GetString(VString& outValue) const { outValue.FromString(*this); }

void VString::GetValue(VValueSingle& outValue) const { outValue.FromString(*this); }

void VString::FromBoolean(uint8 inValue) { FromCString(inValue ? "true" : "false"); }

void VString::FromByte(int8 inValue) { FromLong8(inValue); }

void VString::FromWord(int16 inValue) { FromLong8(inValue); }

void VString::FromLong(int32 inValue) { FromLong8(inValue); }

void VString::FromLong8(int64 inValue)
{
	char buffer[24];
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, inValue);
	*result.ptr = 0;
	_EmptyForReuse();
	FromCString(buffer);
}

void VString::FromULong8(uint64 inValue)
{
	char buffer[24];
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, inValue);
	*result.ptr = 0;
	_EmptyForReuse();
	FromCString(buffer);
}

void VString::FromReal(Real inValue)
{
	char buffer[64];
	std::snprintf(buffer, sizeof(buffer), "%.14G", inValue);
	_EmptyForReuse();
	FromCString(buffer);
}

void VString::FromValue(const VValueSingle& inValue)
{
	inValue.GetString(*this);
	if (inValue.IsNull())
		SetNull(true);
}

uint32 VString::GetHashValue() const
{
	const uint32 length = uint32(fLength);
	if (length == 0)
		return 0;
	uint32 hash = length;
	if (length <= 16)
	{
		for (uint32 i = 0; i < length; ++i)
			hash = hash * 257 + fString[i];
	}
	else
	{
		for (uint32 i = 0; i < 8; ++i)
			hash = hash * 257 + fString[i];
		for (uint32 i = length - 8; i < length; ++i)
			hash = hash * 257 + fString[i];
	}
	return hash + (hash << (length % 32));
}

// ---------------------------------------------------------------------------------------------
// The descriptor of kind 10

VValue* VString_info::Generate() const { return new VString(); }

VValue* VString_info::Generate(VBlob*) const { return new VString(); }

VValue* VString_info::LoadFromPtr(const void* inBackStore, bool) const
{
	VString* value = new VString();
	value->LoadFromPtr(inBackStore);
	return value;
}

void* VString_info::ByteSwapPtr(void* inBackStore, bool inFromNative) const
{
	uint8* data = static_cast<uint8*>(inBackStore);
	int32 length = 0;
	// The length is read in host order: before the swap when the form was in host order.
	if (inFromNative)
		std::memcpy(&length, data, 4);
	std::swap(data[0], data[3]);
	std::swap(data[1], data[2]);
	if (!inFromNative)
		std::memcpy(&length, data, 4);
	if (length < 0)
		length = 0;
	uint8* units = data + 4;
	for (int32 i = 0; i < length; ++i)
		std::swap(units[2 * i], units[2 * i + 1]);
	return units + size_t(length) * 2;
}

CompareResult VString_info::CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
												uint8 inDiacritical) const
{
	VString a;
	VString b;
	a.LoadFromPtr(inPtrToValueData1);
	b.LoadFromPtr(inPtrToValueData2);
	return a.CompareToSameKind(&b, inDiacritical);
}

uint64 VString_info::GetSizeOfValueDataPtr(const void* inPtrToValueData) const
{
	int32 length = 0;
	std::memcpy(&length, inPtrToValueData, sizeof(length));
	return 4 + 2 * uint64(std::max<int32>(length, 0));
}

uint64 VString_info::GetAvgSpace() const { return 64; }

}  // namespace plim
