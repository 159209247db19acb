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

std::atomic<int32> __VInlineString_tag{0};

const VString_info VString::sInfo(ValueKind_String, ValueKind_String);
const VString VString::sEmpty;

// ---------------------------------------------------------------------------------------------
// Construction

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
	// The only holder frees without the locked decrement: nobody else can take a count on the
	// buffer any more (a count is only taken from a holder), and the acquire load orders the
	// other holders' earlier releases before the free. The locked decrement, issued right after
	// the text was written, waited for those stores to drain and was the main cost of a
	// short-lived string.
	int32* const count = RefCountOf(fString, fMaxLength);
	if (std::atomic_ref<int32>(*count).load(std::memory_order_acquire) == 1 || VInterlocked::Decrement(count) == 0)
	{
		if (VCppMemMgr* manager = MemMgr())
			manager->Free(fString);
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
	VCppMemMgr* manager = VCppMemMgr::Get();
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

// The units of the block that holds inNbUnits units for a string of inLength units: the text,
// its terminator and two units for the count, plus the room kept for later appends, rounded up
// to a multiple of 16; 0 when no block can hold them. First allocations and private copies of
// the same text are tight; growth keeps half the new length (at most 10 Mi units) so that
// repeated appends reallocate a logarithmic number of times. Near the largest block the room
// for later appends gives way first: a text that fits is not refused for it.
static int64 BlockUnitsFor(int32 inNbUnits, int32 inLength)
{
	constexpr int64 kLargestBlockUnits = 0x7FFFFFF0;
	int64 slack;
	if (inLength == 0 || inLength == inNbUnits)
		slack = 2;
	else if (inNbUnits <= 64)
		slack = 32;
	else
		slack = std::min<int64>((int64(inNbUnits) + 1) / 2, 0xA00000);
	const int64 units = (int64(inNbUnits) + 1 + slack + 15) & ~int64(15);
	if (units <= kLargestBlockUnits)
		return units;
	return int64(inNbUnits) + 3 <= kLargestBlockUnits ? kLargestBlockUnits : 0;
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

	// The same block size with or without the memory manager: a string grows by one rule.
	const int64 units = BlockUnitsFor(inNbUnits, fLength);
	if (units == 0)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return false;
	}
	VCppMemMgr* manager = MemMgr();
	if (manager != nullptr)
	{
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

	// Before the memory manager exists: a private block of the C heap, freed with it. Its last
	// two units hold no count (the block is never shared).
	UniChar* block = static_cast<UniChar*>(std::malloc(size_t(units) * sizeof(UniChar)));
	if (block == nullptr)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return false;
	}
	CopyUnits(block, fString, kept);
	_ReleaseBuffer();
	fFlags = uint8((fFlags & ~kBufferBits) | kFlagPrivate);
	fString = block;
	fString[kept] = 0;
	fMaxLength = int32(units - 3);
	return true;
}

bool VString::_PrepareWriteKeepContentSlow(int32 inNbUnits)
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
	VCppMemMgr* manager = MemMgr();
	if (!IsInline() && (fFlags & kBufferBits) == 0 && manager != nullptr && !manager->CheckPtr(fString))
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
	// The library's word-wide strlen, then one branch-free pass that widens and watches the high
	// bits: pure ASCII (the common case) is done in it, with no converter.
	const size_t length = std::strlen(inCString);
	const int64 total = (inAppend ? int64(fLength) : 0) + int64(length);
	if (total > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	const int32 start = inAppend ? fLength : 0;
	if (!(inAppend ? _PrepareWriteKeepContent(int32(total)) : _PrepareWriteReplace(int32(total))))
		return;
	if (WidenIfASCII(fString + start, inCString, length))
	{
		_Complete(int32(total));
		return;
	}
	// Not ASCII: the widened units are dropped and the whole text is decoded as UTF-8, into the
	// buffer just prepared (UTF-8 never gives more units than bytes).
	if (inAppend)
	{
		fString[start] = 0;
		AppendBlock(inCString, length, VTC_UTF_8);
	}
	else
	{
		fLength = 0;
		fString[0] = 0;
		AppendBlock(inCString, length, VTC_UTF_8);
	}
}

UniChar* VString::_TakeBlockForNew(const char* inCString, size_t inLength)
{
	// Taken at once rather than through the checks of a buffer that may hold or share a text.
	VCppMemMgr* const manager = MemMgr();
	if (manager == nullptr || inLength == 0 || inLength > size_t(INT32_MAX))
	{
		_FromASCIIOrUTF8(inCString, false);
		return nullptr;
	}
	const int64 units = BlockUnitsFor(int32(inLength), 0);
	UniChar* const block =
		units == 0 ? nullptr
				   : static_cast<UniChar*>(manager->Malloc(size_t(units) * sizeof(UniChar), false, kTagString, -1));
	if (block == nullptr)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return nullptr;
	}
	fString = block;
	fMaxLength = int32(units - 3);
	*RefCountOf(fString, fMaxLength) = 1;
	return block;
}

void VString::_DecodeIntoNew(const char* inCString, size_t inLength)
{
	fString[0] = 0;
	AppendBlock(inCString, inLength, VTC_UTF_8);
}

void VString::_FromCStringIntoNew(const char* inCString, size_t inLength)
{
	UniChar* const block = _TakeBlockForNew(inCString, inLength);
	if (block == nullptr)
		return;
	if (WidenIfASCII(block, inCString, inLength))
	{
		// A string just made is already dirty and not null: only its length and terminator.
		fLength = int32(inLength);
		block[inLength] = 0;
		return;
	}
	_DecodeIntoNew(inCString, inLength);
}

void VString::FromBlock(const void* inBuffer, size_t inNbBytes, CharSet inCharSet)
{
	if (inCharSet == VTC_UTF_16)
	{
		// An odd last byte is half a unit: one replacement character, as AppendBlock gives.
		const size_t units = inNbBytes / 2;
		const size_t length = units + (inNbBytes % 2);
		if (length > size_t(INT32_MAX))
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return;
		}
		if (_PrepareWriteReplace(int32(length)))
		{
			if (units > 0)
				std::memcpy(fString, inBuffer, units * sizeof(UniChar));
			if (length > units)
				fString[length - 1] = kReplacementChar;
			_Complete(int32(length));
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

}  // namespace plim
