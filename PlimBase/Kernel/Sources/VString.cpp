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

// The order of texts when no collator can be made: unit by unit by value, ignoring the case of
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

std::atomic<int32> __VInlineString_tag{0};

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

void VString::GetString(VString& outValue) const { outValue.FromString(*this); }

void VString::GetValue(VValueSingle& outValue) const { outValue.FromString(*this); }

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

uint64 VString_info::GetSizeOfValueDataPtr(const void* inPtrToValueData) const
{
	int32 length = 0;
	std::memcpy(&length, inPtrToValueData, sizeof(length));
	return 4 + 2 * uint64(std::max<int32>(length, 0));
}

uint64 VString_info::GetAvgSpace() const { return 64; }

// ---------------------------------------------------------------------------------------------
// Editing and search

namespace {

constexpr UniChar kUnitSpace = 0x0020;
constexpr UniChar kUnitTab = 0x0009;
constexpr UniChar kUnitCR = 0x000D;
constexpr UniChar kUnitLF = 0x000A;

// Patterns shorter than this keep their failure table on the stack.
constexpr int32 kStackTableSize = 256;

// The manager of the collated operations: the current task's. Null only when no collator
// could be made at all; the operations then fall back on the unit order.
VIntlMgr* CurrentIntlMgr()
{
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	return (manager != nullptr && manager->GetCollator() != nullptr) ? manager : nullptr;
}

VCollator* CurrentCollator()
{
	VIntlMgr* manager = CurrentIntlMgr();
	return manager != nullptr ? manager->GetCollator() : nullptr;
}

inline CompareResult ToCompareResult(int inResult)
{
	return inResult < 0 ? CompareResult_Smaller : (inResult > 0 ? CompareResult_Bigger : CompareResult_Equal);
}

// A collated comparison of two texts, with or without the wild char of LIKE patterns.
CompareResult CollateTexts(VIntlMgr* inManager, const UniChar* inA, int32 inLengthA, const UniChar* inB,
						   int32 inLengthB, bool inDiacritical, bool inLike)
{
	if (inManager == nullptr || inManager->GetCollator() == nullptr)
		return CompareUnits(inA, inLengthA, inB, inLengthB, inDiacritical);
	if (inLike)
		return ToCompareResult(inManager->CompareString_Like(inA, inLengthA, inB, inLengthB, inDiacritical));
	return ToCompareResult(inManager->CompareString(inA, inLengthA, inB, inLengthB, inDiacritical));
}

bool CollateEqual(VIntlMgr* inManager, const UniChar* inA, int32 inLengthA, const UniChar* inB, int32 inLengthB,
				  bool inDiacritical, bool inLike)
{
	if (inManager == nullptr || inManager->GetCollator() == nullptr)
		return CompareUnits(inA, inLengthA, inB, inLengthB, inDiacritical) == CompareResult_Equal;
	if (inLike)
		return inManager->EqualString_Like(inA, inLengthA, inB, inLengthB, inDiacritical);
	return inManager->EqualString(inA, inLengthA, inB, inLengthB, inDiacritical);
}

// The manager of a comparison with options: the options' own, else the current task's.
VIntlMgr* OptionsIntlMgr(const VCompareOptions& inOptions)
{
	return inOptions.GetIntlMgr() != nullptr ? inOptions.GetIntlMgr() : CurrentIntlMgr();
}

CompareResult CompareWithOptions(const UniChar* inA, int32 inLengthA, const UniChar* inB, int32 inLengthB,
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
void TakePiece(const UniChar* inText, int32 inBegin, int32 inEnd, bool inTrimSpaces, VString& outPiece)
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

}  // namespace

bool VString::_IsInOwnBuffer(const UniChar* inUnits) const
{
	const uintptr_t address = reinterpret_cast<uintptr_t>(inUnits);
	const uintptr_t first = reinterpret_cast<uintptr_t>(fString);
	return address >= first && address <= first + uintptr_t(fMaxLength) * sizeof(UniChar);
}

VString& VString::AppendValue(const VValueSingle& inValue)
{
	VStr<255> text;
	inValue.GetString(text);
	return AppendString(text);
}

void VString::Insert(UniChar inUniChar, int32 inPosition)
{
	if (inUniChar == 0 || inPosition <= 0)
		return;
	if (inPosition > fLength)
	{
		AppendUniChar(inUniChar);
		return;
	}
	if (fLength == INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	if (!_PrepareWriteKeepContent(fLength + 1))
		return;
	CopyUnits(fString + inPosition, fString + inPosition - 1, fLength - inPosition + 1);
	fString[inPosition - 1] = inUniChar;
	_Complete(fLength + 1);
}

void VString::Insert(const VString& inString, int32 inPosition)
{
	if (inPosition <= 0 || inString.fLength == 0)
		return;
	if (inPosition > fLength)
	{
		AppendString(inString);
		return;
	}
	// A text read from this string's own buffer would move with the edit.
	if (_IsInOwnBuffer(inString.fString))
	{
		VString copy;
		copy.FromUniString(inString.fString, inString.fLength);
		Insert(copy, inPosition);
		return;
	}
	const int32 count = inString.fLength;
	if (int64(fLength) + count > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	if (!_PrepareWriteKeepContent(fLength + count))
		return;
	CopyUnits(fString + inPosition - 1 + count, fString + inPosition - 1, fLength - inPosition + 1);
	CopyUnits(fString + inPosition - 1, inString.fString, count);
	_Complete(fLength + count);
}

void VString::Remove(int32 inPosition, int32 inCount)
{
	if (inPosition <= 0 || inCount < 0 || inPosition > fLength || inCount == 0)
		return;
	if (int64(inPosition) + inCount - 1 >= fLength)
	{
		Truncate(inPosition - 1);
		return;
	}
	if (!_PrepareWriteKeepContent(fLength))
		return;
	CopyUnits(fString + inPosition - 1, fString + inPosition - 1 + inCount, fLength - (inPosition - 1 + inCount));
	_Complete(fLength - inCount);
}

void VString::Replace(const VString& inString, int32 inPosition, int32 inCount)
{
	if (inCount <= 0 || inPosition < 1 || inPosition > fLength)
		return;
	if (_IsInOwnBuffer(inString.fString))
	{
		VString copy;
		copy.FromUniString(inString.fString, inString.fLength);
		Replace(copy, inPosition, inCount);
		return;
	}
	const int32 count = inString.fLength;
	if (int64(inPosition) + inCount - 1 > fLength)
	{
		// The range reaches past the end: cut there, then append.
		if (int64(inPosition) - 1 + count > INT32_MAX)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return;
		}
		if (!_PrepareWriteKeepContent(inPosition - 1 + count))
			return;
		CopyUnits(fString + inPosition - 1, inString.fString, count);
		_Complete(inPosition - 1 + count);
		return;
	}
	const int64 newLength = int64(fLength) - inCount + count;
	if (newLength > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	if (!_PrepareWriteKeepContent(std::max(fLength, int32(newLength))))
		return;
	if (count != inCount)
		CopyUnits(fString + inPosition - 1 + count, fString + inPosition - 1 + inCount,
				  fLength - (inPosition - 1 + inCount));
	CopyUnits(fString + inPosition - 1, inString.fString, count);
	_Complete(int32(newLength));
}

void VString::SubString(int32 inPosition, int32 inCount)
{
	// Callers pass 1 <= position <= length + 1 and a count >= 0; anything else is clamped.
	const int32 position = std::clamp(inPosition, int32(1), int32(std::min<int64>(int64(fLength) + 1, INT32_MAX)));
	const int32 count = std::clamp(inCount, int32(0), fLength - position + 1);
	if (position == 1 && count == fLength)
		return;
	if (!_PrepareWriteKeepContent(fLength))
		return;
	CopyUnits(fString, fString + position - 1, count);
	_Complete(count);
}

void VString::Exchange(UniChar inOld, UniChar inNew, int32 inPosition, int32 inCount)
{
	if (IsNull() || fLength == 0 || inPosition < 1 || inPosition > fLength || inCount < 1)
		return;
	int32 made = 0;
	for (int32 i = inPosition - 1; i < fLength && made < inCount; ++i)
	{
		if (fString[i] != inOld)
			continue;
		// The buffer is made the string's own at the first occurrence only.
		if (made == 0 && !_PrepareWriteKeepContent(fLength))
			return;
		fString[i] = inNew;
		++made;
	}
	if (made > 0)
		_Complete(fLength);
}

int32 VString::ExchangeRawString(const VString& inPattern, const VString& inReplacement, int32 inPosition,
								 int32 inCount)
{
	if (inCount < 1 || inPattern.fLength == 0 || inPosition < 1 || int64(inPosition) > int64(fLength) + 1)
		return 0;
	if (_IsInOwnBuffer(inPattern.fString) || _IsInOwnBuffer(inReplacement.fString))
	{
		VString pattern;
		VString replacement;
		pattern.FromUniString(inPattern.fString, inPattern.fLength);
		replacement.FromUniString(inReplacement.fString, inReplacement.fLength);
		return ExchangeRawString(pattern, replacement, inPosition, inCount);
	}
	const int32 patternLength = inPattern.fLength;
	const int32 replacementLength = inReplacement.fLength;
	const RawSearcher searcher(inPattern.fString, patternLength);
	int32 found = searcher.Find(fString + inPosition - 1, fLength - inPosition + 1);
	if (found == 0)
		return 0;
	int32 match = inPosition - 1 + found - 1;	// 0-based start of the first match
	int32 made = 0;

	if (replacementLength <= patternLength)
	{
		if (!_PrepareWriteKeepContent(fLength))
			return 0;
		// Same length: overwritten in place. Shorter: compacted as the scan goes; the write
		// position never passes the read position, so the text still to search is intact.
		int32 read = 0;
		int32 write = 0;
		while (true)
		{
			if (write != read)
				CopyUnits(fString + write, fString + read, match - read);
			write += match - read;
			CopyUnits(fString + write, inReplacement.fString, replacementLength);
			write += replacementLength;
			read = match + patternLength;
			++made;
			if (made >= inCount)
				break;
			found = searcher.Find(fString + read, fLength - read);
			if (found == 0)
				break;
			match = read + found - 1;
		}
		if (write != read)
			CopyUnits(fString + write, fString + read, fLength - read);
		_Complete(write + (fLength - read));
		return made;
	}

	// Longer: the matches are collected first, the buffer grows once, and the pieces move from
	// the end backwards.
	std::vector<int32> matches;
	try
	{
		matches.reserve(1024);
		while (true)
		{
			matches.push_back(match);
			if (int32(matches.size()) >= inCount)
				break;
			const int32 read = match + patternLength;
			found = searcher.Find(fString + read, fLength - read);
			if (found == 0)
				break;
			match = read + found - 1;
		}
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return 0;
	}
	made = int32(matches.size());
	const int64 newLength = int64(fLength) + int64(made) * (replacementLength - patternLength);
	if (newLength > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return 0;
	}
	if (!_PrepareWriteKeepContent(int32(newLength)))
		return 0;
	int32 end = fLength;		 // end of the source piece still to move
	int32 write = int32(newLength);	 // end of the room it moves to
	for (int32 k = made - 1; k >= 0; --k)
	{
		const int32 tail = matches[size_t(k)] + patternLength;
		write -= end - tail;
		CopyUnits(fString + write, fString + tail, end - tail);
		write -= replacementLength;
		CopyUnits(fString + write, inReplacement.fString, replacementLength);
		end = matches[size_t(k)];
	}
	_Complete(int32(newLength));
	return made;
}

void VString::Exchange(const VString& inPattern, const VString& inReplacement, int32 inPosition, int32 inCount,
					   bool inDiacritical, VCollator* inCollator)
{
	if (inCount <= 0 || inPosition < 1 || int64(inPosition) > int64(fLength) + 1)
		return;
	VCollator* collator = inCollator != nullptr ? inCollator : CurrentCollator();
	if (collator == nullptr)
		return;
	int32 matched = 0;
	int32 found = collator->FindString(fString + inPosition - 1, fLength - inPosition + 1, inPattern.fString,
									   inPattern.fLength, inDiacritical, &matched);
	if (found == 0 || matched <= 0)
		return;

	// The result is built in a new string with room for the current length, then swapped in.
	VString result;
	if (!result._PrepareWriteReplace(fLength))
		return;
	int64 expected = 0;
	int32 copied = 0;  // units of this text already carried over
	int32 read = inPosition - 1;
	int32 made = 0;
	while (true)
	{
		const int32 start = read + found - 1;
		matched = std::min(matched, fLength - start);
		result.AppendUniChars(fString + copied, start - copied);
		result.AppendString(inReplacement);
		expected += int64(start - copied) + inReplacement.fLength;
		copied = read = start + matched;
		if (++made >= inCount || read >= fLength)
			break;
		found = collator->FindString(fString + read, fLength - read, inPattern.fString, inPattern.fLength,
									 inDiacritical, &matched);
		if (found == 0 || matched <= 0)
			break;
	}
	result.AppendUniChars(fString + copied, fLength - copied);
	expected += fLength - copied;
	// An append that failed for memory leaves this text as it was.
	if (result.fLength != expected)
		return;
	Swap(result);
	_MarkWritten();
}

void VString::GetSubString(int32 inPosition, int32 inCount, VString& outString) const
{
	if (inCount == 0 && inPosition >= 1 && int64(inPosition) <= int64(fLength) + 1)
	{
		outString.FromUniString(fString, 0);
		return;
	}
	if (inPosition < 1 || inCount < 0 || inPosition > fLength)
	{
		outString.Clear();
		return;
	}
	const int32 count = int32(std::min<int64>(inCount, int64(fLength) - inPosition + 1));
	outString.FromUniString(fString + inPosition - 1, count);
}

VString VString::Before(int32 inPosition) const
{
	VString result;
	if (inPosition > fLength)
		result.FromString(*this);
	else if (inPosition > 1)
		result.FromUniString(fString, inPosition - 1);
	if (result.IsNull())
		result.SetNull(false);
	return result;
}

VString VString::After(int32 inPosition) const
{
	VString result;
	if (inPosition < 1)
		result.FromString(*this);
	else if (inPosition < fLength)
		result.FromUniString(fString + inPosition, fLength - inPosition);
	if (result.IsNull())
		result.SetNull(false);
	return result;
}

int32 VString::FindRawString(const UniChar* inText, int32 inTextLength, const UniChar* inPattern,
							 int32 inPatternLength)
{
	const RawSearcher searcher(inPattern, std::max<int32>(inPatternLength, 0));
	return searcher.Find(inText, std::max<int32>(inTextLength, 0));
}

int32 VString::Find(const VString& inPattern, int32 inStart, bool inDiacritical, int32* outLengthFound) const
{
	if (outLengthFound != nullptr)
		*outLengthFound = 0;
	if (inStart < 1 || int64(inStart) > int64(fLength) + 1)
		return 0;
	int32 matched = 0;
	int32 found = 0;
	if (VCollator* collator = CurrentCollator())
	{
		found = collator->FindString(fString + inStart - 1, fLength - inStart + 1, inPattern.fString,
									 inPattern.fLength, inDiacritical, &matched);
	}
	else
	{
		found = FindRawString(fString + inStart - 1, fLength - inStart + 1, inPattern.fString, inPattern.fLength);
		matched = found != 0 ? inPattern.fLength : 0;
	}
	if (found == 0)
		return 0;
	if (outLengthFound != nullptr)
		*outLengthFound = matched;
	return inStart + found - 1;
}

bool VString::BeginsWith(const VString& inPattern, bool inDiacritical) const
{
	VCollator* collator = CurrentCollator();
	if (collator == nullptr)
		return BeginsWithRawString(inPattern);
	// A matching prefix is at most a little longer than the pattern (decomposed marks).
	const int32 length = int32(std::min<int64>(fLength, int64(inPattern.fLength) + 16));
	return collator->BeginsWithString(fString, length, inPattern.fString, inPattern.fLength, inDiacritical, nullptr);
}

bool VString::EndsWith(const VString& inPattern, bool inDiacritical) const
{
	VCollator* collator = CurrentCollator();
	if (collator == nullptr)
		return EndsWithRawString(inPattern);
	return collator->EndsWithString(fString, fLength, inPattern.fString, inPattern.fLength, inDiacritical, nullptr);
}

bool VString::BeginsWithRawString(const VString& inPattern) const
{
	if (inPattern.fLength > fLength)
		return false;
	return inPattern.fLength == 0 ||
		   std::memcmp(fString, inPattern.fString, size_t(inPattern.fLength) * sizeof(UniChar)) == 0;
}

bool VString::EndsWithRawString(const VString& inPattern) const
{
	if (inPattern.fLength > fLength)
		return false;
	return inPattern.fLength == 0 || std::memcmp(fString + fLength - inPattern.fLength, inPattern.fString,
												 size_t(inPattern.fLength) * sizeof(UniChar)) == 0;
}

bool VString::EqualToString(const VString& inString, bool inDiacritical) const
{
	return CollateEqual(CurrentIntlMgr(), fString, fLength, inString.fString, inString.fLength, inDiacritical, false);
}

CompareResult VString::CompareToString(const VString& inString, bool inDiacritical) const
{
	return CollateTexts(CurrentIntlMgr(), fString, fLength, inString.fString, inString.fLength, inDiacritical, false);
}

bool VString::EqualToString_Like(const VString& inPattern, bool inDiacritical) const
{
	return CollateEqual(CurrentIntlMgr(), fString, fLength, inPattern.fString, inPattern.fLength, inDiacritical, true);
}

CompareResult VString::CompareToString_Like(const VString& inPattern, bool inDiacritical) const
{
	return CollateTexts(CurrentIntlMgr(), fString, fLength, inPattern.fString, inPattern.fLength, inDiacritical, true);
}

bool VString::EqualToUSASCIICString(const char* inCString) const
{
	if (inCString == nullptr)
		return fLength == 0;
	int32 i = 0;
	for (; inCString[i] != 0; ++i)
	{
		// The string's terminator differs from any byte, so the scan never passes it.
		if (fString[i] != UniChar(uint8(inCString[i])))
			return false;
	}
	// A 0 unit inside the text is not the end of it.
	return i == fLength;
}

Real VString::SimilarToString(const VString& inString) const
{
	if (fLength == 0 || inString.fLength == 0)
		return 0.0;
	// The longest common subsequence, keeping one row of the table per unit of this text.
	try
	{
		std::vector<int32> previous(size_t(inString.fLength) + 1, 0);
		std::vector<int32> current(size_t(inString.fLength) + 1, 0);
		for (int32 i = 0; i < fLength; ++i)
		{
			for (int32 j = 0; j < inString.fLength; ++j)
			{
				current[size_t(j) + 1] = fString[i] == inString.fString[j]
											 ? previous[size_t(j)] + 1
											 : std::max(previous[size_t(j) + 1], current[size_t(j)]);
			}
			previous.swap(current);
		}
		const float common = float(previous[size_t(inString.fLength)]);
		return Real(common) / Real(fLength);
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return 0.0;
	}
}

bool VString::GetSubStrings(UniChar inSeparator, std::vector<VString>& outStrings, bool inAllowEmpty,
							bool inTrimSpaces) const
{
	outStrings.clear();
	if (fLength == 0 || IsNull())
	{
		if (inAllowEmpty)
			outStrings.push_back(*this);
		return false;
	}
	bool found = false;
	int32 begin = 0;
	while (true)
	{
		int32 end = begin;
		while (end < fLength && fString[end] != inSeparator)
			++end;
		VString piece;
		TakePiece(fString, begin, end, inTrimSpaces, piece);
		if (inAllowEmpty || !piece.IsEmpty())
			outStrings.push_back(std::move(piece));
		if (end >= fLength)
			break;
		found = true;
		begin = end + 1;
		if (begin == fLength)
		{
			// A separator as the last unit ends with an empty piece.
			if (inAllowEmpty)
				outStrings.emplace_back();
			break;
		}
	}
	return found;
}

bool VString::GetSubStrings(UniChar inSeparator, VArrayString& outStrings, bool inAllowEmpty,
							bool inTrimSpaces) const
{
	std::vector<VString> pieces;
	const bool found = GetSubStrings(inSeparator, pieces, inAllowEmpty, inTrimSpaces);
	outStrings.Clear();
	for (const VString& piece : pieces)
		outStrings.AppendString(piece);
	return found;
}

bool VString::GetSubStrings(const VString& inSeparator, std::vector<VString>& outStrings, bool inAllowEmpty,
							bool inTrimSpaces, bool inDiacritical) const
{
	outStrings.clear();
	if (fLength == 0 || IsNull())
		return false;
	VCollator* collator = CurrentCollator();
	int32 matched = 0;
	int32 found = 0;
	if (inSeparator.fLength > 0 && !inSeparator.IsNull() && collator != nullptr)
		found = collator->FindString(fString, fLength, inSeparator.fString, inSeparator.fLength, inDiacritical,
									 &matched);
	if (found == 0)
	{
		outStrings.push_back(*this);
		return false;
	}
	int32 begin = 0;
	while (true)
	{
		const int32 end = found != 0 ? begin + found - 1 : fLength;
		VString piece;
		TakePiece(fString, begin, end, inTrimSpaces, piece);
		if (inAllowEmpty || !piece.IsEmpty())
			outStrings.push_back(std::move(piece));
		if (found == 0)
			break;
		// The next piece starts behind the text the collator matched, which may be longer or
		// shorter than the separator itself.
		begin = end + (matched > 0 ? std::min(matched, fLength - end) : inSeparator.fLength);
		if (begin >= fLength)
		{
			if (inAllowEmpty)
				outStrings.emplace_back();
			break;
		}
		found = collator->FindString(fString + begin, fLength - begin, inSeparator.fString, inSeparator.fLength,
									 inDiacritical, &matched);
	}
	return true;
}

bool VString::Join(const std::vector<VString>& inStrings, const VString& inSeparator)
{
	if (inStrings.empty())
	{
		Clear();
		return true;
	}
	// A piece or separator that is this string itself: joined elsewhere, then swapped in.
	bool aliased = &inSeparator == this;
	for (const VString& piece : inStrings)
		aliased = aliased || &piece == this;
	if (aliased)
	{
		VString joined;
		if (!joined.Join(inStrings, inSeparator))
			return false;
		Swap(joined);
		_MarkWritten();
		return true;
	}
	int64 total = int64(inSeparator.fLength) * int64(inStrings.size() - 1);
	for (const VString& piece : inStrings)
		total += piece.fLength;
	if (total > 0x7FFFFFFE)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return false;
	}
	if (!_PrepareWriteKeepContent(int32(total)))
		return false;
	int32 write = 0;
	for (size_t i = 0; i < inStrings.size(); ++i)
	{
		if (i > 0)
		{
			CopyUnits(fString + write, inSeparator.fString, inSeparator.fLength);
			write += inSeparator.fLength;
		}
		CopyUnits(fString + write, inStrings[i].fString, inStrings[i].fLength);
		write += inStrings[i].fLength;
	}
	_Complete(write);
	return true;
}

bool VString::Join(const std::vector<VString>& inStrings, UniChar inSeparator)
{
	VStr<4> separator;
	separator.FromUniString(&inSeparator, 1);
	return Join(inStrings, separator);
}

void VString::TrimeSpaces()
{
	if (fLength == 0)
		return;
	int32 leading = 0;
	while (leading < fLength && fString[leading] == kUnitSpace)
		++leading;
	if (leading == fLength)
	{
		Clear();
		return;
	}
	int32 trailing = 0;
	while (fString[fLength - 1 - trailing] == kUnitSpace)
		++trailing;
	if (leading > 0 || trailing > 0)
		SubString(leading + 1, fLength - leading - trailing);
}

void VString::RemoveWhiteSpaces(bool inLeading, bool inTrailing, int32* outLeadingRemoved,
								int32* outTrailingRemoved, VIntlMgr* inIntlMgr, bool inClassFlag)
{
	auto isWhite = [&](UniChar inUnit) {
		return inIntlMgr != nullptr ? inIntlMgr->IsSpace(inUnit, inClassFlag) : IsSpaceOrTab(inUnit);
	};
	int32 leading = 0;
	int32 trailing = 0;
	if (inLeading)
	{
		while (leading < fLength && isWhite(fString[leading]))
			++leading;
		if (leading > 0)
			Remove(1, leading);
	}
	if (inTrailing)
	{
		while (trailing < fLength && isWhite(fString[fLength - 1 - trailing]))
			++trailing;
		if (trailing > 0)
			Truncate(fLength - trailing);
	}
	if (outLeadingRemoved != nullptr)
		*outLeadingRemoved = leading;
	if (outTrailingRemoved != nullptr)
		*outTrailingRemoved = trailing;
}

void VString::ToUpperCase(bool inStripDiacritics)
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->ToUpperLowerCase(*this, inStripDiacritics, true);
}

void VString::ToLowerCase(bool inStripDiacritics)
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->ToUpperLowerCase(*this, inStripDiacritics, false);
}

void VString::Decompose()
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->NormalizeString(*this, eNormalizationMode_Decompose);
}

void VString::Compose()
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->NormalizeString(*this, eNormalizationMode_Compose);
}

ECarriageReturnMode VString::GetCarriageReturnMode(ECarriageReturnMode inDefault) const
{
	for (int32 i = 0; i < fLength; ++i)
	{
		if (fString[i] == kUnitLF)
			return eCRM_LF;
		if (fString[i] == kUnitCR)
			return (i + 1 < fLength && fString[i + 1] == kUnitLF) ? eCRM_CRLF : eCRM_CR;
	}
	return inDefault;
}

void VString::ConvertCarriageReturns(ECarriageReturnMode inMode)
{
	if (inMode != eCRM_CRLF && inMode != eCRM_CR && inMode != eCRM_LF)
		return;
	if (fLength == 0 || !_PrepareWriteKeepContent(fLength))
		return;
	// The line ends are rewritten up to the first 0 unit; what follows it stays as it is.
	int32 scanEnd = 0;
	while (scanEnd < fLength && fString[scanEnd] != 0)
		++scanEnd;

	if (inMode == eCRM_CRLF)
	{
		int32 lone = 0;
		for (int32 i = 0; i < scanEnd; ++i)
		{
			if (fString[i] == kUnitCR && (i + 1 >= scanEnd || fString[i + 1] != kUnitLF))
				++lone;
			else if (fString[i] == kUnitLF && (i == 0 || fString[i - 1] != kUnitCR))
				++lone;
		}
		if (lone == 0)
			return;
		if (int64(fLength) + lone > INT32_MAX)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return;
		}
		const int32 newLength = fLength + lone;
		if (!_PrepareWriteKeepContent(newLength))
			return;
		// From the end backwards: the write position stays ahead of every unit still to read.
		CopyUnits(fString + scanEnd + lone, fString + scanEnd, fLength - scanEnd);
		int32 write = scanEnd + lone;
		for (int32 read = scanEnd - 1; read >= 0; --read)
		{
			const UniChar unit = fString[read];
			if (unit == kUnitLF || unit == kUnitCR)
			{
				if (unit == kUnitLF && read > 0 && fString[read - 1] == kUnitCR)
					--read;
				fString[--write] = kUnitLF;
				fString[--write] = kUnitCR;
			}
			else
			{
				fString[--write] = unit;
			}
		}
		_Complete(newLength);
		return;
	}

	// CR or LF: every line end becomes one unit, so the text is compacted forwards.
	const UniChar end = inMode == eCRM_CR ? kUnitCR : kUnitLF;
	int32 write = 0;
	for (int32 read = 0; read < scanEnd; ++read)
	{
		const UniChar unit = fString[read];
		if (unit == kUnitCR || unit == kUnitLF)
		{
			if (unit == kUnitCR && read + 1 < scanEnd && fString[read + 1] == kUnitLF)
				++read;
			fString[write++] = end;
		}
		else
		{
			fString[write++] = unit;
		}
	}
	CopyUnits(fString + write, fString + scanEnd, fLength - scanEnd);
	_Complete(write + (fLength - scanEnd));
}

// ---------------------------------------------------------------------------------------------
// String as a value

CompareResult VString::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const
{
	const VString* other = static_cast<const VString*>(inValue);
	return CompareWithOptions(fString, fLength, other->fString, other->fLength, inOptions, true, false);
}

bool VString::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const
{
	const VString* other = static_cast<const VString*>(inValue);
	return CollateEqual(OptionsIntlMgr(inOptions), fString, fLength, other->fString, other->fLength,
						inOptions.IsDiacritical(), inOptions.IsLike());
}

CompareResult VString::CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
													   const VCompareOptions& inOptions) const
{
	const PtrFormText other(inPtrToValueData);
	return CompareWithOptions(fString, fLength, other.fUnits, other.fLength, inOptions, true, true);
}

bool VString::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const
{
	const PtrFormText other(inPtrToValueData);
	return CollateEqual(OptionsIntlMgr(inOptions), fString, fLength, other.fUnits, other.fLength,
						inOptions.IsDiacritical(), inOptions.IsLike());
}

CompareResult VString::Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
															const VCompareOptions& inOptions) const
{
	const PtrFormText other(inPtrToValueData);
	return CompareWithOptions(other.fUnits, other.fLength, fString, fLength, inOptions, true, true);
}

namespace {

// The units of another string, set beside a pointer form's for the same-kind comparisons.
struct ValueText
{
	explicit ValueText(const VValue* inValue)
		: fUnits(static_cast<const VString*>(inValue)->GetCPointer()),
		  fLength(static_cast<const VString*>(inValue)->GetLength())
	{
	}

	const UniChar* fUnits;
	int32 fLength;
};

// How a same-kind comparison sets this text against the other one: whole; this one cut to the
// length they share; the other one cut so; or the other one first.
enum class TextCut
{
	kWhole,
	kThisBegining,
	kOtherBegining,
	kSwapped
};

// The collated same-kind comparison of this text with the other one (a ValueText or a
// PtrFormText), by the current task's manager, with or without the wild char.
template <class OtherText>
CompareResult CollateSameKind(const UniChar* inUnits, int32 inLength, const OtherText& inOther, TextCut inCut,
							  uint8 inDiacritical, bool inLike)
{
	const UniChar* a = inUnits;
	int32 lengthA = inLength;
	const UniChar* b = inOther.fUnits;
	int32 lengthB = inOther.fLength;
	switch (inCut)
	{
		case TextCut::kThisBegining:
			lengthA = std::min(lengthA, lengthB);
			break;
		case TextCut::kOtherBegining:
			lengthB = std::min(lengthA, lengthB);
			break;
		case TextCut::kSwapped:
			std::swap(a, b);
			std::swap(lengthA, lengthB);
			break;
		case TextCut::kWhole:
			break;
	}
	return CollateTexts(CurrentIntlMgr(), a, lengthA, b, lengthB, inDiacritical != 0, inLike);
}

template <class OtherText>
bool CollateSameKindEqual(const UniChar* inUnits, int32 inLength, const OtherText& inOther, bool inSwapped,
						  uint8 inDiacritical, bool inLike)
{
	if (inSwapped)
		return CollateEqual(CurrentIntlMgr(), inOther.fUnits, inOther.fLength, inUnits, inLength, inDiacritical != 0,
							inLike);
	return CollateEqual(CurrentIntlMgr(), inUnits, inLength, inOther.fUnits, inOther.fLength, inDiacritical != 0,
						inLike);
}

}  // namespace

CompareResult VString::CompareToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kWhole, inDiacritical, false);
}

CompareResult VString::CompareBeginingToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kThisBegining, inDiacritical, false);
}

bool VString::EqualToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, ValueText(inValue), false, inDiacritical, false);
}

CompareResult VString::CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kWhole, inDiacritical, false);
}

CompareResult VString::Swap_CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kSwapped, inDiacritical, false);
}

CompareResult VString::CompareBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kThisBegining, inDiacritical, false);
}

CompareResult VString::IsTheBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kOtherBegining, inDiacritical, false);
}

bool VString::EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, PtrFormText(inPtrToValueData), false, inDiacritical, false);
}

CompareResult VString::CompareToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kWhole, inDiacritical, true);
}

CompareResult VString::CompareBeginingToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, ValueText(inValue), TextCut::kThisBegining, inDiacritical, true);
}

bool VString::EqualToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, ValueText(inValue), false, inDiacritical, true);
}

CompareResult VString::CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kWhole, inDiacritical, true);
}

CompareResult VString::Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kSwapped, inDiacritical, true);
}

CompareResult VString::CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kThisBegining, inDiacritical, true);
}

CompareResult VString::IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKind(fString, fLength, PtrFormText(inPtrToValueData), TextCut::kOtherBegining, inDiacritical, true);
}

bool VString::EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, PtrFormText(inPtrToValueData), false, inDiacritical, true);
}

bool VString::Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CollateSameKindEqual(fString, fLength, PtrFormText(inPtrToValueData), true, inDiacritical, true);
}

CompareResult VString::CompareTo(const VValueSingle& inValue, uint8 inDiacritical) const
{
	VStr<255> text;
	inValue.GetString(text);
	return CollateTexts(CurrentIntlMgr(), fString, fLength, text.GetCPointer(), text.GetLength(), inDiacritical != 0,
						false);
}

VError VString::WriteToStream(VStream* ioStream, int32) const
{
	ioStream->Put<int32>(-fLength);
	if (fLength > 0)
		ioStream->PutWords(reinterpret_cast<const int16*>(fString), fLength);
	return ioStream->GetLastError();
}

bool VString::_ReadUnitsFromStream(VStream* ioStream, int32 inCount)
{
	// The buffer grows only as units actually arrive: a length taken from the stream is never
	// trusted beyond what the stream holds (plus one chunk, for streams that cannot tell).
	constexpr int32 kChunk = 0x10000;
	const int64 held = ioStream->GetRemainingSize() / int64(sizeof(UniChar));
	int32 asked = int32(std::min<int64>(inCount, std::max<int64>(held, kChunk)));
	int32 read = 0;
	bool prepared = _PrepareWriteReplace(asked);
	while (prepared)
	{
		int32 got = asked - read;
		ioStream->GetWords(reinterpret_cast<int16*>(fString + read), &got);
		read += got;
		if (read < asked || read >= inCount || ioStream->GetLastError() != VE_OK)
		{
			_Complete(read);
			return true;
		}
		asked = read + std::min(inCount - read, kChunk);
		prepared = _PrepareWriteKeepContent(asked);
	}
	// No buffer: the string is left empty and the stream behind the units.
	Clear();
	ioStream->SetPosByOffset(2 * (int64(inCount) - read));
	return false;
}

VError VString::ReadFromStream(VStream* ioStream, int32)
{
	int32 marker = 0;
	ioStream->GetData(&marker, sizeof(marker));
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&marker, sizeof(marker));

	if (marker == 0)
	{
		Clear();
		return VE_OK;
	}
	if (marker == INT32_MIN)
	{
		// 2^31 units: more than any string holds, so the data is not a string.
		Clear();
		_ThrowError(VE_STREAM_BAD_SIGNATURE);
		return VE_STREAM_BAD_SIGNATURE;
	}
	if (marker < 0)
	{
		_ReadUnitsFromStream(ioStream, -marker);
		return ioStream->GetLastError();
	}

	// The earlier form: the length, a kind, then the text with its terminator for kinds 1 and 2.
	int32 kind = 0;
	ioStream->GetData(&kind, sizeof(kind));
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&kind, sizeof(kind));
	if (kind != 1 && kind != 2)
	{
		ioStream->SetPosByOffset(int64(marker) + 1);
		return ioStream->GetLastError();
	}
	if (marker == INT32_MAX)
	{
		Clear();
		_ThrowError(VE_STREAM_BAD_SIGNATURE);
		return VE_STREAM_BAD_SIGNATURE;
	}
	// The terminator read with the text is not part of it.
	if (_ReadUnitsFromStream(ioStream, marker + 1) && fLength > marker)
		_Complete(marker);
	return ioStream->GetLastError();
}

uint64 VString::GetSizeInStream() const { return fLength > 0 ? 2 * uint64(fLength) + 10 : 4; }

VError VString::FromJSONValue(const VJSONValue& inJSONValue)
{
	if (inJSONValue.IsNull())
	{
		SetNull(true);
		return VE_OK;
	}
	return inJSONValue.GetString(*this);
}

VError VString::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else
		outJSONValue.SetString(*this);
	return VE_OK;
}

// The decimal, duration, time and UUID classes read and write their own text forms; while one
// of them is not part of the build, _AsSingle gives null and the conversion does nothing.
void VString::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

void VString::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

void VString::GetTime(VTime& outValue) const
{
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

void VString::GetVUUID(VUUID& outValue) const
{
	if (VValueSingle* value = _AsSingle(outValue))
		value->FromString(*this);
}

void VString::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

void VString::FromDuration(const VDuration& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

void VString::FromTime(const VTime& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

void VString::FromVUUID(const VUUID& inValue)
{
	if (const VValueSingle* value = _AsSingle(inValue))
		value->GetString(*this);
}

CompareResult VString_info::CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
												uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, a.fLength, b.fUnits, b.fLength, inDiacritical != 0, false);
}

CompareResult VString_info::CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
														uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, std::min(a.fLength, b.fLength), b.fUnits, b.fLength,
						inDiacritical != 0, false);
}

CompareResult VString_info::CompareTwoPtrToData_Like(const void* inPtrToValueData1, const void* inPtrToValueData2,
													 uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, a.fLength, b.fUnits, b.fLength, inDiacritical != 0, true);
}

CompareResult VString_info::CompareTwoPtrToDataBegining_Like(const void* inPtrToValueData1,
															 const void* inPtrToValueData2, uint8 inDiacritical) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CollateTexts(CurrentIntlMgr(), a.fUnits, std::min(a.fLength, b.fLength), b.fUnits, b.fLength,
						inDiacritical != 0, true);
}

CompareResult VString_info::CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1,
														   const void* inPtrToValueData2,
														   const VCompareOptions& inOptions) const
{
	const PtrFormText a(inPtrToValueData1);
	const PtrFormText b(inPtrToValueData2);
	return CompareWithOptions(a.fUnits, a.fLength, b.fUnits, b.fLength, inOptions, true, true);
}


// ---------------------------------------------------------------------------------------------
// Formatting and number conversion

namespace {

constexpr size_t kPrintfBufferSize = 1024;
// Widths of toolbox conversions are bounded like the C part of the output.
constexpr int32 kMaxObjectWidth = 1023;
// Widths and precisions of ordinary conversions handed to the C library. The output keeps 1023
// bytes; a bound of four times that leaves those bytes as the unbounded values would make them
// (a conversion's own text is far shorter than the rest of the bound), while the C library never
// builds more than a few kilobytes for one conversion.
constexpr int64 kMaxCWidth = 4096;
constexpr char kMarker[] = ";;;";

const char16_t kUpperHexDigits[] = u"0123456789ABCDEF";

inline bool IsHighSurrogate(UniChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
inline bool IsLowSurrogate(UniChar inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }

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

// Appends bytes of C-formatted output: ASCII is widened straight into the buffer, anything
// else is decoded as UTF-8.
void AppendFormattedBytes(VString& ioString, const char* inBytes, size_t inCount)
{
	if (inCount == 0)
		return;
	for (size_t i = 0; i < inCount; ++i)
	{
		if (uint8(inBytes[i]) >= 0x80)
		{
			ioString.AppendBlock(inBytes, inCount, VTC_UTF_8);
			return;
		}
	}
	const int32 start = ioString.GetLength();
	if (int64(start) + int64(inCount) > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	const int32 total = start + int32(inCount);
	UniChar* units = ioString.GetCPointerForWrite(total);
	if (units == nullptr)
		return;
	for (size_t i = 0; i < inCount; ++i)
		units[start + int32(i)] = UniChar(uint8(inBytes[i]));
	ioString.Validate(total);
}

// The decimal text of a magnitude (with '-' in front for a negative value), appended in one go.
void AppendDecimal(VString& ioString, uint64 inMagnitude, bool inNegative)
{
	UniChar units[21];
	int32 start = 21;
	do
	{
		units[--start] = UniChar(u'0' + inMagnitude % 10);
		inMagnitude /= 10;
	} while (inMagnitude != 0);
	if (inNegative)
		units[--start] = u'-';
	ioString.AppendUniChars(units + start, 21 - start);
}

inline uint64 Magnitude(int64 inValue) { return inValue < 0 ? 0 - uint64(inValue) : uint64(inValue); }

// The text of a toolbox conversion: %S a VString, %A a single value, %V any object.
void GetObjectText(char inConversion, const void* inPointer, VString& outText)
{
	VCppMemMgr* manager = VObject::sCppMemMgr;
	const void* checked = manager != nullptr ? manager->CheckVObject(inPointer) : inPointer;
	if (checked == nullptr)
	{
		outText.FromCString("@@invalid VObject@@");
		return;
	}
	const VObject* object = static_cast<const VObject*>(checked);
	switch (inConversion)
	{
		case 'S':
			if (const VString* string = dynamic_cast<const VString*>(object))
				outText.FromString(*string);
			else
				outText.FromCString("@@invalid VString@@");
			break;
		case 'A':
			if (const VValueSingle* value = dynamic_cast<const VValueSingle*>(object))
				value->GetString(outText);
			else
				outText.FromCString("@@invalid VValueSingle@@");
			break;
		default:
			object->DebugDump(outText);
			break;
	}
}

// Flags, width and precision of a toolbox conversion, applied in units: precision cuts (never
// between the halves of a surrogate pair), width pads with spaces, on the left unless '-'.
void ApplyWidth(VString& ioText, bool inLeftAlign, int32 inWidth, int32 inPrecision)
{
	if (inPrecision >= 0 && ioText.GetLength() > inPrecision)
	{
		int32 cut = inPrecision;
		if (cut > 0 && IsHighSurrogate(ioText.GetUniChar(cut)) && IsLowSurrogate(ioText.GetUniChar(cut + 1)))
			--cut;
		ioText.Truncate(cut);
	}
	const int32 pad = std::min(inWidth, kMaxObjectWidth) - ioText.GetLength();
	if (pad <= 0)
		return;
	if (inLeftAlign)
	{
		for (int32 i = 0; i < pad; ++i)
			ioText.AppendUniChar(u' ');
		return;
	}
	VString padded;
	for (int32 i = 0; i < pad; ++i)
		padded.AppendUniChar(u' ');
	padded.AppendString(ioText);
	ioText.FromString(padded);
}

}  // namespace

void _AdjustPrintfFormat(const char* inFormat, char* outFormat, unsigned long inSize, std::vector<VString>& outTexts,
						 va_list inArgs, std::vector<std::string>* outMarkers)
{
	if (outFormat == nullptr || inSize == 0)
		return;
	const size_t room = size_t(inSize) - 1;
	size_t used = 0;
	auto put = [&](const char* inBytes, size_t inCount) {
		if (inCount > room - used)
			return false;
		std::memcpy(outFormat + used, inBytes, inCount);
		used += inCount;
		return true;
	};
	auto isDigit = [](char inChar) { return inChar >= '0' && inChar <= '9'; };

	va_list args;
	va_copy(args, inArgs);
	const char* p = inFormat != nullptr ? inFormat : "";
	while (*p != 0)
	{
		if (*p != '%')
		{
			// Literal text, which may be cut anywhere.
			const char* end = p;
			while (*end != 0 && *end != '%')
				++end;
			const size_t count = std::min(size_t(end - p), room - used);
			put(p, count);
			if (p + count != end)
				break;
			p = end;
			continue;
		}
		const char* spec = p++;
		if (*p == '%')
		{
			if (!put("%%", 2))
				break;
			++p;
			continue;
		}

		// % [flags] [width | *] [. precision | .*] [length] conversion
		bool positional = false;
		const char* q = p;
		while (isDigit(*q))
			++q;
		if (q != p && *q == '$')
			positional = true;
		bool leftAlign = false;
		const char* flagsBegin = p;
		while (*p != 0 && std::strchr("-+ #0'I", *p) != nullptr)
		{
			if (*p == '-')
				leftAlign = true;
			++p;
		}
		const std::string_view flags(flagsBegin, size_t(p - flagsBegin));
		bool starWidth = false;
		int64 width = 0;
		if (*p == '*')
		{
			starWidth = true;
			++p;
			while (isDigit(*p) || *p == '$')
				if (*p++ == '$')
					positional = true;
		}
		else
		{
			for (; isDigit(*p); ++p)
				width = std::min<int64>(width * 10 + (*p - '0'), INT32_MAX);
		}
		bool starPrecision = false;
		int64 precision = -1;
		if (*p == '.')
		{
			++p;
			precision = 0;
			if (*p == '*')
			{
				starPrecision = true;
				++p;
				while (isDigit(*p) || *p == '$')
					if (*p++ == '$')
						positional = true;
			}
			else
			{
				for (; isDigit(*p); ++p)
					precision = std::min<int64>(precision * 10 + (*p - '0'), INT32_MAX);
			}
		}
		// Length modifiers: 'H' hh, 'h', 'l', 'L' ll/q/L, 'j', 'z', 't'.
		const char* lengthBegin = p;
		char length = 0;
		if (p[0] == 'h' && p[1] == 'h')
		{
			length = 'H';
			p += 2;
		}
		else if (p[0] == 'l' && p[1] == 'l')
		{
			length = 'L';
			p += 2;
		}
		else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 't')
			length = *p++;
		else if (*p == 'L' || *p == 'q')
		{
			length = 'L';
			++p;
		}
		else if (*p == 'z' || *p == 'Z')
		{
			length = 'z';
			++p;
		}
		const std::string_view lengthText(lengthBegin, size_t(p - lengthBegin));
		const char conversion = *p;
		if (conversion != 0)
			++p;
		const size_t specLength = size_t(p - spec);

		if (conversion == '%')
		{
			if (!put("%%", 2))
				break;
			continue;
		}
		// Conversions this walk cannot follow the arguments of (positional ones, unknown
		// letters, a format ending inside a conversion) are printed as literal text.
		const bool known = conversion != 0 && std::strchr("diouxXbBcCsSpnaAeEfFgGmV", conversion) != nullptr;
		if (positional || !known)
		{
			if (!put("%%", 2) || !put(spec + 1, specLength - 1))
				break;
			continue;
		}

		const bool isObject =
			conversion == 'S' || conversion == 'V' || conversion == 'n' || (conversion == 'A' && length == 0);
		if (isObject)
		{
			// The C pass prints the argument's pointer between two markers (and the low byte of
			// each '*' argument, to consume it); the text replaces the whole span later. '%n'
			// is taken as a conversion with an empty text: nothing is written through it.
			char markerFormat[32] = ";;;";
			char marker[64] = ";;;";
			size_t markerLength = 3;
			int starValues[2];
			int starCount = 0;
			if (starWidth)
			{
				const int value = va_arg(args, int);
				starValues[starCount++] = value;
				if (value < 0)
				{
					leftAlign = true;
					width = -int64(value);
				}
				else
					width = value;
			}
			if (starPrecision)
			{
				const int value = va_arg(args, int);
				starValues[starCount++] = value;
				precision = value < 0 ? -1 : value;
			}
			const void* pointer = va_arg(args, const void*);
			for (int i = 0; i < starCount; ++i)
			{
				std::strcat(markerFormat, "%hhx");
				markerLength += size_t(std::snprintf(marker + markerLength, sizeof(marker) - markerLength, "%hhx",
													 (unsigned char)starValues[i]));
			}
			std::strcat(markerFormat, "%p;;;");
			markerLength += size_t(std::snprintf(marker + markerLength, sizeof(marker) - markerLength, "%p;;;", pointer));
			if (!put(markerFormat, std::strlen(markerFormat)))
				break;
			VString text;
			if (conversion != 'n')
			{
				GetObjectText(conversion, pointer, text);
				ApplyWidth(text, leftAlign, int32(std::min<int64>(width, INT32_MAX)),
						   int32(std::min<int64>(precision, INT32_MAX)));
			}
			outTexts.push_back(std::move(text));
			if (outMarkers != nullptr)
				outMarkers->emplace_back(marker, markerLength);
			continue;
		}

		// An ordinary conversion goes to the C library with its width and precision bounded.
		// Literal ones are rewritten; '*' ones stay for the C pass to take its arguments, unless
		// a value is out of the bound: then this pass formats the conversion itself and the C
		// pass prints a marker in its place, as for the toolbox conversions.
		int starValues[2];
		int starCount = 0;
		bool starOutOfBound = false;
		if (starWidth)
		{
			const int value = va_arg(args, int);
			starValues[starCount++] = value;
			width = value < 0 ? -int64(value) : int64(value);
			if (value < 0)
				leftAlign = true;
			starOutOfBound = width > kMaxCWidth;
		}
		if (starPrecision)
		{
			const int value = va_arg(args, int);
			starValues[starCount++] = value;
			precision = value < 0 ? -1 : value;
			starOutOfBound = starOutOfBound || precision > kMaxCWidth;
		}
		auto boundedSpec = [&](bool inLiteralStars) {
			std::string bounded("%");
			bounded.append(flags);
			if (inLiteralStars && leftAlign && flags.find('-') == std::string_view::npos)
				bounded.push_back('-');
			if (starWidth && !inLiteralStars)
				bounded.push_back('*');
			else if (starWidth || width > 0)
				bounded.append(std::to_string(std::min(width, kMaxCWidth)));
			if (starPrecision && !inLiteralStars)
				bounded.append(".*");
			else if (precision >= 0)
				bounded.append(".").append(std::to_string(std::min(precision, kMaxCWidth)));
			bounded.append(lengthText);
			bounded.push_back(conversion);
			return bounded;
		};

		// The argument's class, stepped over so that the toolbox conversions after it find
		// theirs, and the C conversion that prints it exactly for a marker.
		enum class ArgKind { kNone, kInt, kLong, kLongLong, kIntMax, kSize, kPtrDiff, kWint, kPointer, kDouble, kLongDouble };
		ArgKind kind = ArgKind::kNone;
		switch (conversion)
		{
			case 'd':
			case 'i':
			case 'o':
			case 'u':
			case 'x':
			case 'X':
			case 'b':
			case 'B':
				switch (length)
				{
					case 'l': kind = ArgKind::kLong; break;
					case 'L': kind = ArgKind::kLongLong; break;
					case 'j': kind = ArgKind::kIntMax; break;
					case 'z': kind = ArgKind::kSize; break;
					case 't': kind = ArgKind::kPtrDiff; break;
					default: kind = ArgKind::kInt; break;
				}
				break;
			case 'c':
			case 'C':
				kind = (length == 'l' || conversion == 'C') ? ArgKind::kWint : ArgKind::kInt;
				break;
			case 's':
			case 'p':
				kind = ArgKind::kPointer;
				break;
			case 'a':
			case 'A':
			case 'e':
			case 'E':
			case 'f':
			case 'F':
			case 'g':
			case 'G':
				kind = length == 'L' ? ArgKind::kLongDouble : ArgKind::kDouble;
				break;
			default:  // 'm' takes no argument
				break;
		}

		if (!starOutOfBound)
		{
			const std::string bounded = boundedSpec(false);
			if (!put(bounded.data(), bounded.size()))
				break;
			switch (kind)
			{
				case ArgKind::kNone: break;
				case ArgKind::kInt: (void)va_arg(args, int); break;
				case ArgKind::kLong: (void)va_arg(args, long); break;
				case ArgKind::kLongLong: (void)va_arg(args, long long); break;
				case ArgKind::kIntMax: (void)va_arg(args, intmax_t); break;
				case ArgKind::kSize: (void)va_arg(args, size_t); break;
				case ArgKind::kPtrDiff: (void)va_arg(args, ptrdiff_t); break;
				case ArgKind::kWint: (void)va_arg(args, wint_t); break;
				case ArgKind::kPointer: (void)va_arg(args, const void*); break;
				case ArgKind::kDouble: (void)va_arg(args, double); break;
				case ArgKind::kLongDouble: (void)va_arg(args, long double); break;
			}
			continue;
		}

		// Formatted here with literal bounds; the marker consumes the same arguments.
		const std::string bounded = boundedSpec(true);
		std::string markerFormat(kMarker);
		for (int i = 0; i < starCount; ++i)
			markerFormat.append("%hhx");
		char formatted[kPrintfBufferSize] = "";
		char valueText[64] = "";
		int formattedLength = 0;
		switch (kind)
		{
			case ArgKind::kNone:
				formattedLength = std::snprintf(formatted, sizeof(formatted), bounded.c_str());
				break;
#define PLIM_FORMAT_ARG(kindName, type, valueFormat)                                   \
			case ArgKind::kindName:                                                      \
			{                                                                            \
				type const value = va_arg(args, type);                                   \
				formattedLength = std::snprintf(formatted, sizeof(formatted), bounded.c_str(), value); \
				std::snprintf(valueText, sizeof(valueText), valueFormat, value);         \
				markerFormat.append(valueFormat);                                        \
				break;                                                                   \
			}
			PLIM_FORMAT_ARG(kInt, int, "%x")
			PLIM_FORMAT_ARG(kLong, long, "%lx")
			PLIM_FORMAT_ARG(kLongLong, long long, "%llx")
			PLIM_FORMAT_ARG(kIntMax, intmax_t, "%jx")
			PLIM_FORMAT_ARG(kSize, size_t, "%zx")
			PLIM_FORMAT_ARG(kPtrDiff, ptrdiff_t, "%tx")
			PLIM_FORMAT_ARG(kWint, wint_t, "%x")
			PLIM_FORMAT_ARG(kPointer, const void*, "%p")
			PLIM_FORMAT_ARG(kDouble, double, "%a")
			PLIM_FORMAT_ARG(kLongDouble, long double, "%La")
#undef PLIM_FORMAT_ARG
		}
		markerFormat.append(kMarker);
		std::string marker(kMarker);
		for (int i = 0; i < starCount; ++i)
		{
			char hex[8];
			std::snprintf(hex, sizeof(hex), "%hhx", (unsigned char)starValues[i]);
			marker.append(hex);
		}
		marker.append(valueText).append(kMarker);
		if (!put(markerFormat.data(), markerFormat.size()))
			break;
		VString text;
		text.AppendBlock(formatted, std::strlen(formatted), VTC_UTF_8);
		outTexts.push_back(std::move(text));
		if (outMarkers != nullptr)
			outMarkers->push_back(std::move(marker));
		// A text that fills what is kept leaves no room for anything after it.
		if (formattedLength >= int(sizeof(formatted)) - 1)
			break;
	}
	outFormat[used] = 0;
	va_end(args);
}

VString& VString::Printf(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_Printf(inFormat, args, true);
	va_end(args);
	return *this;
}

VString& VString::VPrintf(const char* inFormat, va_list inArgs)
{
	_Printf(inFormat, inArgs, true);
	return *this;
}

VString& VString::AppendPrintf(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_Printf(inFormat, args, false);
	va_end(args);
	return *this;
}

void VString::_Printf(const char* inFormat, va_list inArgs, bool inEmptyFirst)
{
	// First pass: the format rewritten for the C library, the toolbox objects' texts and the
	// exact marker the C pass prints where each of them goes.
	char format[kPrintfBufferSize];
	std::vector<VString> texts;
	std::vector<std::string> markers;
	va_list args;
	va_copy(args, inArgs);
	_AdjustPrintfFormat(inFormat, format, sizeof(format), texts, args, &markers);
	va_end(args);
	if (inEmptyFirst)
		_EmptyForReuse();

	// Second pass: the C library's formatting, cut at 1023 bytes.
	char output[kPrintfBufferSize];
	va_copy(args, inArgs);
	const int written = std::vsnprintf(output, sizeof(output), format, args);
	va_end(args);
	if (written < 0)
		return;
	const bool cut = size_t(written) >= sizeof(output);
	const std::string_view text(output, std::strlen(output));

	// Each marker is found by its exact text (pointer included) in the new output only, so
	// neither the string's earlier text nor literal ";;;" in the output can be taken for one.
	size_t position = 0;
	for (size_t i = 0; i < texts.size(); ++i)
	{
		const std::string& marker = markers[i];
		const size_t found = text.find(marker, position);
		if (found == std::string_view::npos)
		{
			// The cut fell in front of or inside this marker: a partial marker is dropped and
			// the texts from here on have no place.
			size_t end = text.size();
			if (cut)
			{
				for (size_t k = std::min(marker.size() - 1, end - position); k > 0; --k)
				{
					if (text.compare(end - k, k, marker, 0, k) == 0)
					{
						end -= k;
						break;
					}
				}
			}
			AppendFormattedBytes(*this, output + position, end - position);
			return;
		}
		AppendFormattedBytes(*this, output + position, found - position);
		AppendString(texts[i]);
		position = found + marker.size();
	}
	AppendFormattedBytes(*this, output + position, text.size() - position);
}

VString& VString::Format(const VValueBag* inBag, bool inRemoveMissing)
{
	if (inBag == nullptr || inBag->IsEmpty())
		return *this;
	// The text is read from a copy sharing its buffer; the result is built apart and assigned
	// once, so inserted texts are never scanned again.
	const VString source(*this);
	const UniChar* units = source.fString;
	const int32 length = source.fLength;
	auto find = [&](UniChar inUnit, int32 inFrom) {
		for (int32 i = inFrom; i < length; ++i)
			if (units[i] == inUnit)
				return i;
		return int32(-1);
	};
	VString result;
	int32 copied = 0;
	bool changed = false;
	int32 position = 0;
	while (position < length)
	{
		const int32 open = find(u'{', position);
		if (open < 0)
			break;
		if (open + 1 < length && units[open + 1] == u'{')
		{
			position = open + 2;
			continue;
		}
		const int32 close = find(u'}', open + 1);
		if (close < 0)
			break;
		if (close + 1 < length && units[close + 1] == u'}')
		{
			position = close + 2;
			continue;
		}
		const int32 space = find(u' ', open + 1);
		if (close == open + 1 || (space >= 0 && space < close))
		{
			position = open + 1;
			continue;
		}
		VString name;
		name.FromUniString(units + open + 1, close - open - 1);
		const StPackedDictionaryKey key(name);
		const VValueSingle* value = key.GetKeyLength() > 0 ? inBag->GetAttribute(key) : nullptr;
		if (value == nullptr && !inRemoveMissing)
		{
			position = open + 1;
			continue;
		}
		result.AppendUniChars(units + copied, open - copied);
		if (value != nullptr)
		{
			VString valueText;
			value->GetString(valueText);
			result.AppendString(valueText);
		}
		copied = close + 1;
		position = close + 1;
		changed = true;
	}
	if (changed)
	{
		result.AppendUniChars(units + copied, length - copied);
		FromString(result);
	}
	return *this;
}

// Numbers to text.

void VString::FromByte(int8 inValue) { FromLong8(inValue); }

void VString::FromWord(int16 inValue) { FromLong8(inValue); }

void VString::FromLong(int32 inValue) { FromLong8(inValue); }

void VString::FromLong8(int64 inValue)
{
	_EmptyForReuse();
	AppendDecimal(*this, Magnitude(inValue), inValue < 0);
}

void VString::FromULong8(uint64 inValue)
{
	_EmptyForReuse();
	AppendDecimal(*this, inValue, false);
}

void VString::FromReal(Real inValue)
{
	char buffer[64];
	std::snprintf(buffer, sizeof(buffer), "%.14G", inValue);
	_EmptyForReuse();
	AppendCString(buffer);
}

void VString::FromBoolean(uint8 inValue) { FromCString(inValue ? "true" : "false"); }

VString& VString::AppendLong(int32 inValue)
{
	AppendDecimal(*this, Magnitude(inValue), inValue < 0);
	return *this;
}

VString& VString::AppendLong8(int64 inValue)
{
	AppendDecimal(*this, Magnitude(inValue), inValue < 0);
	return *this;
}

VString& VString::AppendULong8(uint64 inValue)
{
	AppendDecimal(*this, inValue, false);
	return *this;
}

VString& VString::AppendReal(Real inValue)
{
	char buffer[64];
	std::snprintf(buffer, sizeof(buffer), "%.14G", inValue);
	return AppendCString(buffer);
}

void VString::FromOsType(uint32 inOsType)
{
	const char bytes[4] = {char(inOsType >> 24), char(inOsType >> 16), char(inOsType >> 8), char(inOsType)};
	FromBlock(bytes, 4, VTC_UTF_8);
}

VString& VString::AppendOsType(uint32 inOsType)
{
	const char bytes[4] = {char(inOsType >> 24), char(inOsType >> 16), char(inOsType >> 8), char(inOsType)};
	return AppendBlock(bytes, 4, VTC_UTF_8);
}

template <class T>
void StringFromHexLong(VString& outString, T inValue, bool inPrefixed)
{
	constexpr int32 kMaxDigits = int32(sizeof(T) * 2);
	UniChar* units = outString.GetCPointerForWrite(2 * int32(inPrefixed) + kMaxDigits);
	if (units == nullptr)
	{
		outString.Clear();
		return;
	}
	UniChar digits[16];
	int32 count = 0;
	uint64 value = inValue;
	do
	{
		digits[count++] = kUpperHexDigits[value & 0xF];
		value >>= 4;
	} while (value != 0);
	int32 padded = count;
	if (inPrefixed)
	{
		if (sizeof(T) == 1)
			padded = 2;
		else if (count <= 4)
			padded = 4;
		else if (count <= 8)
			padded = 8;
		else
			padded = 16;
	}
	int32 written = 0;
	if (inPrefixed)
	{
		units[written++] = u'0';
		units[written++] = u'x';
	}
	for (int32 i = count; i < padded; ++i)
		units[written++] = u'0';
	while (count > 0)
		units[written++] = digits[--count];
	outString.Validate(written);
}

template void StringFromHexLong<uint64>(VString&, uint64, bool);
template void StringFromHexLong<uint32>(VString&, uint32, bool);
template void StringFromHexLong<uint8>(VString&, uint8, bool);

void VString::FromHexLong(unsigned long long inValue, bool inPrefixed)
{
	StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed);
}

void VString::FromHexLong(long long inValue, bool inPrefixed)
{
	StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed);
}

void VString::FromHexLong(unsigned long inValue, bool inPrefixed)
{
	StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed);
}

void VString::FromHexLong(long inValue, bool inPrefixed) { StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed); }

void VString::FromHexLong(unsigned int inValue, bool inPrefixed)
{
	StringFromHexLong<uint32>(*this, uint32(inValue), inPrefixed);
}

void VString::FromHexLong(int inValue, bool inPrefixed) { StringFromHexLong<uint32>(*this, uint32(inValue), inPrefixed); }

void VString::FromHexLong(unsigned char inValue, bool inPrefixed)
{
	StringFromHexLong<uint8>(*this, uint8(inValue), inPrefixed);
}

void VString::FromHexLong(char inValue, bool inPrefixed) { StringFromHexLong<uint8>(*this, uint8(inValue), inPrefixed); }

VString ToString(int inValue)
{
	VString text;
	text.FromLong(inValue);
	return text;
}

VString ToString(long inValue)
{
	VString text;
	text.FromLong8(inValue);
	return text;
}

VString ToString(long long inValue)
{
	VString text;
	text.FromLong8(int64(inValue));
	return text;
}

VString ToString(unsigned long inValue)
{
	VString text;
	text.FromULong8(inValue);
	return text;
}

VString ToString(unsigned long long inValue)
{
	VString text;
	text.FromULong8(uint64(inValue));
	return text;
}

// Text to numbers.

int64 VString::GetLong8() const
{
	// Digits accumulate (wrapping), a '-' while the value is still 0 makes the result negative,
	// the first unit of the decimal separator ends the reading, every other unit is skipped. The
	// separator is asked for only when a unit other than a digit or '-' comes.
	uint64 value = 0;
	bool negative = false;
	bool separatorKnown = false;
	UniChar separator = 0;
	for (int32 i = 0; i < fLength; ++i)
	{
		const UniChar unit = fString[i];
		if (unit >= u'0' && unit <= u'9')
		{
			value = value * 10 + uint64(unit - u'0');
			continue;
		}
		if (unit == u'-')
		{
			if (value == 0)
				negative = true;
			continue;
		}
		if (!separatorKnown)
		{
			separatorKnown = true;
			if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
			{
				const VString& decimal = manager->GetDecimalSeparator();
				separator = decimal.IsEmpty() ? 0 : decimal.GetUniChar(1);
			}
		}
		if (separator != 0 && unit == separator)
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
	if (fLength == 0)
		return 0;
	const StStringConverter<char> text(*this, VTC_UTF_8);
	StCNumericLocale cLocale;
	return std::strtod(text.GetCPointer(), nullptr);
}

uint8 VString::GetBoolean() const
{
	static const UniChar kTrue[] = u"true";
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	return manager != nullptr && manager->EqualString(fString, fLength, kTrue, 4, false);
}

uint32 VString::GetOsType() const
{
	uint8 converted[4] = {0, 0, 0, 0};
	int32 consumed = 0;
	uint64 produced = 0;
	VTextConverters::Get()->ConvertFromVString(*this, consumed, converted, 4, produced, VTC_UTF_8);
	uint8 bytes[4] = {0x20, 0x20, 0x20, 0x20};
	std::memcpy(bytes, converted, size_t(std::min<uint64>(produced, 4)));
	return (uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8) | uint32(bytes[3]);
}

uint64 VString::GetHexLong() const
{
	uint64 value = 0;
	for (int32 i = 0; i < fLength; ++i)
	{
		const int digit = HexDigitValue(fString[i]);
		if (digit >= 0)
			value = value * 16 + uint64(digit);
	}
	return value;
}

// ---------------------------------------------------------------------------------------------
// Text forms

namespace {

constexpr VError VE_STRING_NOT_ASCII = MakeKernelError(210);
constexpr VError VE_STRING_MEMORY_FULL = MakeKernelError(100);

// What XML escaping writes: the plain form, the form with control characters as references,
// and the attribute form (TAB, LF and CR as references, what XML cannot hold dropped).
enum class XMLEscaping
{
	kText,
	kTextAndControls,
	kAttribute
};

// The replacement of one unit (nullptr: the unit stays), with its length; kDrop drops it.
const char kDrop[] = "";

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
			std::snprintf(ioRef, sizeof(ioRef), "&#x%02X;", unsigned(unit));
			return ioRef;
		}
		// XML 1.0 holds neither the other control characters, nor U+FFFE and U+FFFF, nor a
		// surrogate that is not half of a pair.
		if (unit < 0x20 || unit == 0xFFFE || unit == 0xFFFF)
			return kDrop;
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

void VString::TranscodeToXML(bool inEscapeControls)
{
	VString result;
	if (EscapeXML(fString, fLength, inEscapeControls ? XMLEscaping::kTextAndControls : XMLEscaping::kText, result))
		FromString(result);
}

void VString::TranscodeFromXML()
{
	static const struct
	{
		const char16_t* fName;
		int32 fLength;
		UniChar fUnit;
	} kEntities[] = {{u"&amp;", 5, u'&'}, {u"&gt;", 4, u'>'}, {u"&quot;", 6, u'"'}, {u"&lt;", 4, u'<'}, {u"&apos;", 6, u'\''}};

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
			out[written++] = unit;
			++i;
		}
	}
	if (!changed)
		return;
	result.Validate(written);
	FromString(result);
}

void VString::GetXMLString(VString& outString, uint32) const
{
	VString result;
	if (EscapeXML(fString, fLength, XMLEscaping::kAttribute, result))
		outString.FromString(result);
	else
		outString.FromString(*this);
}

bool VString::FromXMLString(const VString& inString)
{
	FromString(inString);
	TranscodeFromXML();
	return true;
}

VError VString::GetJSONString(VString& outJSONString, uint32 inOptions) const
{
	const bool quote = (inOptions & kJSONStringifyQuoteStrings) != 0;
	// A copy sharing the buffer keeps the text readable when the target is this string.
	const VString aliasCopy(&outJSONString == this ? *this : sEmpty);
	const VString& source = &outJSONString == this ? aliasCopy : *this;
	const int32 length = source.fLength;
	if ((inOptions & kJSONStringifyRawStrings) != 0)
	{
		if (!quote)
		{
			outJSONString.FromString(source);
			return VE_OK;
		}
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
	for (int32 i = 0; i < length; ++i)
	{
		const UniChar unit = source.fString[i];
		UniChar escape = 0;
		switch (unit)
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
		if (escape != 0)
		{
			out[written++] = u'\\';
			out[written++] = escape;
		}
		else if (unit < 0x20 || unit == 0x7F || (escapeAmpApos && (unit == u'&' || unit == u'\'')))
		{
			out[written++] = u'\\';
			out[written++] = u'u';
			out[written++] = u'0';
			out[written++] = u'0';
			out[written++] = kUpperHexDigits[unit >> 4];
			out[written++] = kUpperHexDigits[unit & 0xF];
		}
		else
			out[written++] = unit;
	}
	if (quote)
		out[written++] = u'"';
	outJSONString.Validate(written);
	// A long text that needed little escaping gives back the worst-case reserve.
	if (outJSONString.fMaxLength > 4096 && outJSONString.fMaxLength / 2 > written)
		outJSONString._ReallocBuffer(written, true);
	return VE_OK;
}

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
				out[written++] = digits == 4 ? UniChar(value) : kReplacementChar;
				break;
			}
			default:
				out[written++] = escape;
				break;
		}
	}
	Validate(written);
	return VE_OK;
}

void VString::GetCleanJSName(VString& outName) const
{
	const VString aliasCopy(&outName == this ? *this : sEmpty);
	const VString& source = &outName == this ? aliasCopy : *this;
	outName.Clear();
	if (source.fLength == 0)
		return;
	auto isDigit = [](UniChar inUnit) { return inUnit >= u'0' && inUnit <= u'9'; };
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

bool VString::IsNonAmbigousDate() const
{
	return fLength == 14 && fString[0] == u'!' && fString[1] == u'!' && fString[12] == u'!' && fString[13] == u'!' &&
		   IsISODateShape(fString + 2);
}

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
	for (size_t i = 0; i < count; ++i)
		fString[i] = UniChar(bytes[i]);
	_Complete(int32(count));
	return true;
}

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
	if (inWithZero)
		std::memset(bytes + offset + result, 0, unit);
	return result;
}

void VString::MAC_FromCFString(const char* inUTF8)
{
	if (inUTF8 != nullptr)
		FromCString(inUTF8);
}

void VString::MAC_FromCFString(const std::string& inUTF8)
{
	if (inUTF8.find('\0') == std::string::npos)
		FromCString(inUTF8.c_str());
	else
		FromBlock(inUTF8.data(), inUTF8.size(), VTC_UTF_8);
}

std::string VString::MAC_RetainCFStringCopy() const
{
	const StStringConverter<char> bytes(*this, VTC_UTF_8);
	return std::string(bytes.GetCPointer(), bytes.GetSize());
}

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
	if (fHeapOutput != nullptr)
		VMemory::DisposePtr(fHeapOutput);
	if (fConverter != nullptr)
		fConverter->Release();
}

void StStringConverterBase::_ConvertString(const UniChar* inUniChars, int32 inCount, size_t inZeroBytes)
{
	fOutputLength = 0;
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
		if (fOK && consumed >= inCount)
			fOutputLength = size_t(produced);
		else if (fOK)
		{
			// It did not fit: the whole text again, into a heap block the converter grows.
			void* block = fHeapOutput;
			uint64 used = 0;
			fOK = fConverter->ConvertRealloc(inUniChars, inCount, block, used, inZeroBytes);
			fHeapOutput = block;
			if (fOK && block != nullptr)
			{
				fOutput = static_cast<char*>(block);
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
