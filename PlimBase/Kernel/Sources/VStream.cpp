#include "VStream.h"

#include <algorithm>
#include <limits>

#include "VError.h"
#include "VMemory.h"
#include "VTextConverter.h"
#include "VValue.h"

namespace plim {

namespace {

constexpr CharSet kStreamDefaultCharSet = CharSet(-2);
constexpr int32 kStreamDefaultCarriageReturnMode = 3;  // CR
constexpr size_t kCopyChunkSize = 4096;

}  // namespace

VStream::VStream()
	: fProgress(nullptr),
	  fPosition(0),
	  fIsReading(false),
	  fIsWriting(false),
	  fIsReadOnly(false),
	  fIsWriteOnly(false),
	  fSwap(false),
	  fError(VE_OK),
	  fCharSet(kStreamDefaultCharSet),
	  fCarriageReturnMode(kStreamDefaultCarriageReturnMode),
	  fToUnicode(nullptr),
	  fFromUnicode(nullptr)
{
}

VStream::~VStream() { ReleaseResources(); }

void VStream::ReleaseResources()
{
	ReleaseRefCountable(&fToUnicode);
	ReleaseRefCountable(&fFromUnicode);
	// No indicator can be attached until progress indicators exist, so there is no reference
	// to give back; the field stays for them.
	fProgress = nullptr;
}

void VStream::SwapBytes(void* ioData, size_t inSize)
{
	uint8* bytes = static_cast<uint8*>(ioData);
	std::reverse(bytes, bytes + inSize);
}

VError VStream::_StoreThrown(VError inError)
{
	_ThrowError(inError);
	fError = inError;
	return inError;
}

// ---------------------------------------------------------------------------------------------
// Default primitives

VError VStream::DoOpenReading() { return VE_OK; }
VError VStream::DoOpenWriting() { return VE_OK; }
VError VStream::DoCloseReading() { return VE_OK; }
VError VStream::DoCloseWriting(bool) { return VE_OK; }
VError VStream::DoUngetData(const void*, size_t) { return VE_OK; }
VError VStream::DoSetPos(int64) { return VE_OK; }
VError VStream::DoFlush() { return VE_OK; }

// ---------------------------------------------------------------------------------------------
// Progress

void VStream::_BeginProgress(const char*, int64)
{
	// Sessions are opened on the attached indicator; none can be attached yet.
}

bool VStream::_Progress(int64)
{
	// Without an indicator nobody can ask to stop.
	return true;
}

void VStream::_EndProgress() {}

// ---------------------------------------------------------------------------------------------
// Opening and closing

VError VStream::OpenReading()
{
	if (fIsReading || fIsWriting)
		return ThrowPlainError(VE_STREAM_ALREADY_OPENED);
	if (fIsWriteOnly)
		return ThrowPlainError(VE_STREAM_NOT_READING);

	if (fToUnicode == nullptr)
		fToUnicode = VTextConverters::Get()->RetainToUnicodeConverter(fCharSet);
	if (fToUnicode == nullptr || !fToUnicode->IsValid())
		return ThrowPlainError(VE_STREAM_NO_TEXT_CONVERTER);

	fPosition = 0;
	fError = DoOpenReading();
	if (fError == VE_OK)
	{
		fIsReading = true;
		if (fProgress != nullptr)
			_BeginProgress("Reading From Stream", DoGetSize());
	}
	return fError;
}

VError VStream::OpenReading(uint32 inSignature)
{
	VError error = OpenReading();
	if (error != VE_OK)
		return error;

	uint8 bytes[4] = {0, 0, 0, 0};
	size_t count = sizeof(bytes);
	_GetRaw(bytes, &count);
	uint32 found;
	std::memcpy(&found, bytes, sizeof(found));
	if (fSwap)
		found = __builtin_bswap32(found);

	if (found == inSignature)
		return fError;
	if (__builtin_bswap32(found) == inSignature)
	{
		// The data are in the other order than the one assumed: flip it (which turns swapping
		// on for a stream that did not swap, and off for one that did).
		fSwap = !fSwap;
		return fError;
	}

	if (fError == VE_OK && DoSetPos(0) == VE_OK)
		fPosition = 0;
	return ThrowPlainError(VE_STREAM_BAD_SIGNATURE);
}

VError VStream::OpenWriting()
{
	if (fIsReading || fIsWriting)
		return ThrowPlainError(VE_STREAM_ALREADY_OPENED);
	if (fIsReadOnly)
		return ThrowPlainError(VE_STREAM_NOT_WRITING);

	if (fFromUnicode == nullptr)
		fFromUnicode = VTextConverters::Get()->RetainFromUnicodeConverter(fCharSet);
	if (fFromUnicode == nullptr || !fFromUnicode->IsValid())
		_StoreThrown(VE_STREAM_NO_TEXT_CONVERTER);

	// The stream opens all the same; the subclass's result replaces the converter error.
	fPosition = 0;
	fError = DoOpenWriting();
	if (fError == VE_OK)
	{
		fIsWriting = true;
		if (fProgress != nullptr)
			_BeginProgress("Writing to Stream", -1);
	}
	return fError;
}

VError VStream::CloseReading()
{
	if (!fIsReading)
		return ThrowPlainError(VE_STREAM_NOT_READING);
	DoCloseReading();
	if (fProgress != nullptr)
		_EndProgress();
	fIsReading = false;
	return fError;
}

VError VStream::CloseWriting(bool inSetSize)
{
	if (!fIsWriting)
		return ThrowPlainError(VE_STREAM_NOT_WRITING);
	if (fError == VE_OK)
		fError = DoFlush();
	DoCloseWriting(inSetSize);
	if (fProgress != nullptr)
		_EndProgress();
	fIsWriting = false;
	return fError;
}

VError VStream::SetReadOnly(bool inReadOnly)
{
	fIsReadOnly = inReadOnly;
	return VE_OK;
}

VError VStream::SetWriteOnly(bool inWriteOnly)
{
	fIsWriteOnly = inWriteOnly;
	return VE_OK;
}

VError VStream::SetCharSet(CharSet inCharSet)
{
	if (fError != VE_OK)
		return fError;
	ReleaseRefCountable(&fToUnicode);
	ReleaseRefCountable(&fFromUnicode);
	fCharSet = inCharSet;
	if (fIsReading)
	{
		fToUnicode = VTextConverters::Get()->RetainToUnicodeConverter(fCharSet);
		if (fToUnicode == nullptr || !fToUnicode->IsValid())
			_StoreThrown(VE_STREAM_NO_TEXT_CONVERTER);
	}
	if (fIsWriting && fError == VE_OK)
	{
		fFromUnicode = VTextConverters::Get()->RetainFromUnicodeConverter(fCharSet);
		if (fFromUnicode == nullptr || !fFromUnicode->IsValid())
			_StoreThrown(VE_STREAM_NO_TEXT_CONVERTER);
	}
	return fError;
}

// ---------------------------------------------------------------------------------------------
// Positions and size

int64 VStream::GetSize() { return DoGetSize(); }

int64 VStream::GetRemainingSize()
{
	int64 size = DoGetSize();
	return (size > fPosition) ? size - fPosition : 0;
}

VError VStream::SetSize(int64 inSize)
{
	if (fError != VE_OK)
		return fError;
	if (!fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_WRITING);
	if (inSize < 0)
		return _StoreThrown(VE_STREAM_BEFORE_START);
	fError = DoSetSize(inSize);
	if (fError == VE_OK && fPosition > inSize)
		fPosition = inSize;
	return fError;
}

VError VStream::SetPos(int64 inPos)
{
	if (fError != VE_OK)
		return fError;
	if (!fIsReading && !fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_OPENED);
	// A position before the start would make the next read or write reach outside the data.
	if (inPos < 0)
		return _StoreThrown(VE_STREAM_BEFORE_START);
	fError = DoSetPos(inPos);
	if (fError == VE_OK)
		fPosition = inPos;
	return fError;
}

VError VStream::SetPosByOffset(int64 inOffset)
{
	if (fError != VE_OK)
		return fError;
	if (!fIsReading && !fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_OPENED);
	if (inOffset < 0 && -inOffset > fPosition)
		return _StoreThrown(VE_STREAM_BEFORE_START);
	if (inOffset > 0 && fPosition > std::numeric_limits<int64>::max() - inOffset)
		return _StoreThrown(VE_INVALID_PARAMETER);
	return SetPos(fPosition + inOffset);
}

VError VStream::Flush()
{
	if (!fIsWriting)
		return ThrowPlainError(VE_STREAM_NOT_WRITING);
	fError = DoFlush();
	return fError;
}

// ---------------------------------------------------------------------------------------------
// Raw bytes

VError VStream::_GetRaw(void* outData, size_t* ioCount)
{
	size_t asked = *ioCount;
	VError error = DoGetData(outData, ioCount);
	// A primitive never reports more than it was asked for.
	if (*ioCount > asked)
		*ioCount = asked;
	fPosition += int64(*ioCount);
	fError = error;
	if (asked != 0 && fProgress != nullptr && !_Progress(int64(asked)))
		_StoreThrown(VE_STREAM_USER_ABORT);
	return fError;
}

VError VStream::_PutRaw(const void* inData, size_t inCount)
{
	fError = DoPutData(inData, inCount);
	if (fError == VE_OK)
	{
		fPosition += int64(inCount);
		if (inCount != 0 && fProgress != nullptr && !_Progress(int64(inCount)))
			_StoreThrown(VE_STREAM_USER_ABORT);
	}
	return fError;
}

VError VStream::GetData(void* outData, size_t inCount, size_t* outCount)
{
	if (outCount != nullptr)
		*outCount = 0;
	if (fError != VE_OK)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);
	size_t count = inCount;
	_GetRaw(outData, &count);
	if (outCount != nullptr)
		*outCount = count;
	return fError;
}

VError VStream::PutData(const void* inData, size_t inCount)
{
	if (fError != VE_OK)
		return fError;
	if (!fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_WRITING);
	return _PutRaw(inData, inCount);
}

VError VStream::UngetData(const void* inData, size_t inCount)
{
	if (inCount == 0)
		return fError;
	// Bytes read up to the end can be given back, which clears the end of data.
	if (fError != VE_OK && fError != VE_STREAM_END_OF_DATA)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);
	if (inCount > uint64(fPosition))
		return _StoreThrown(VE_STREAM_CANNOT_UNGET);
	fError = DoUngetData(inData, inCount);
	if (fError == VE_OK)
		fPosition -= int64(inCount);
	return fError;
}

// ---------------------------------------------------------------------------------------------
// Typed arrays

VError VStream::_GetElements(void* outData, int32* ioCount, size_t inElementSize)
{
	int32 count = (ioCount != nullptr && *ioCount > 0) ? *ioCount : 0;
	if (ioCount != nullptr)
		*ioCount = 0;
	if (fError != VE_OK)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);

	size_t bytes = size_t(count) * inElementSize;
	_GetRaw(outData, &bytes);
	int32 whole = int32(bytes / inElementSize);
	if (ioCount != nullptr)
		*ioCount = whole;
	if (fSwap)
	{
		uint8* element = static_cast<uint8*>(outData);
		for (int32 i = 0; i < whole; ++i, element += inElementSize)
			SwapBytes(element, inElementSize);
	}
	return fError;
}

VError VStream::_PutElements(const void* inData, int32 inCount, size_t inElementSize)
{
	if (fError != VE_OK)
		return fError;
	if (!fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_WRITING);
	if (inCount <= 0)
		return fError;

	size_t bytes = size_t(inCount) * inElementSize;
	if (!fSwap)
		return _PutRaw(inData, bytes);

	// The caller's array stays as it is: the elements are reversed in a copy.
	uint8* copy = static_cast<uint8*>(VMemory::NewPtr(bytes, int(FourCC("stm "))));
	if (copy == nullptr)
		return _StoreThrown(VE_STREAM_NO_MEMORY);
	std::memcpy(copy, inData, bytes);
	for (size_t offset = 0; offset < bytes; offset += inElementSize)
		SwapBytes(copy + offset, inElementSize);
	_PutRaw(copy, bytes);
	VMemory::DisposePtr(copy);
	return fError;
}

VError VStream::GetWords(int16* outData, int32* ioCount) { return _GetElements(outData, ioCount, sizeof(int16)); }
VError VStream::GetLongs(int32* outData, int32* ioCount) { return _GetElements(outData, ioCount, sizeof(int32)); }
VError VStream::GetLong8s(int64* outData, int32* ioCount) { return _GetElements(outData, ioCount, sizeof(int64)); }
VError VStream::GetReals(double* outData, int32* ioCount) { return _GetElements(outData, ioCount, sizeof(double)); }

VError VStream::PutWords(const int16* inData, int32 inCount) { return _PutElements(inData, inCount, sizeof(int16)); }
VError VStream::PutLongs(const int32* inData, int32 inCount) { return _PutElements(inData, inCount, sizeof(int32)); }
VError VStream::PutLong8s(const int64* inData, int32 inCount) { return _PutElements(inData, inCount, sizeof(int64)); }
VError VStream::PutReals(const double* inData, int32 inCount) { return _PutElements(inData, inCount, sizeof(double)); }

VError VStream::PutHexBytes(const char* inData, size_t inCount)
{
	static const char kDigits[] = "0123456789ABCDEF";
	if (fError != VE_OK)
		return fError;
	if (!fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_WRITING);
	for (size_t i = 0; i < inCount && fError == VE_OK; ++i)
	{
		uint8 byte = uint8(inData[i]);
		if (_PutRaw(&kDigits[byte >> 4], 1) == VE_OK)
			_PutRaw(&kDigits[byte & 0x0F], 1);
	}
	return fError;
}

// ---------------------------------------------------------------------------------------------
// Values and whole content

VError VStream::PutValue(const VValue& inValue, bool inWithKind)
{
	if (inWithKind)
		Put(uint16(inValue.GetValueInfo()->GetKind()));
	return inValue.WriteToStream(this, 0);
}

VValue* VStream::GetValue()
{
	if (fError != VE_OK)
		return nullptr;
	if (!fIsReading)
	{
		_StoreThrown(VE_STREAM_NOT_READING);
		return nullptr;
	}
	uint16 kind = 0;
	size_t count = sizeof(kind);
	_GetRaw(&kind, &count);
	if (fError != VE_OK)
		return nullptr;
	if (fSwap)
		kind = __builtin_bswap16(kind);
	VValue* value = VValue::NewValueFromValueKind(kind);
	// The value's own reader reports through the sticky error.
	if (value != nullptr)
		value->ReadFromStream(this, 0);
	return value;
}

VError VStream::PutContentInto(VStream* inDestination)
{
	if (inDestination == nullptr)
		return ThrowPlainError(VE_INVALID_PARAMETER);
	VError error = OpenReading();
	if (error != VE_OK)
		return error;
	if (fError == VE_OK)
		DoSetPos(0);

	int64 remaining = DoGetSize();
	uint8 buffer[kCopyChunkSize];
	while (remaining > 0 && error == VE_OK)
	{
		size_t chunk = size_t(std::min<int64>(remaining, int64(kCopyChunkSize)));
		size_t count = chunk;
		if (fError != VE_OK)
			error = fError;
		else if (!fIsReading)
			error = _StoreThrown(VE_STREAM_NOT_READING);
		else
			error = _GetRaw(buffer, &count);
		if (error != VE_OK)
			break;

		if (inDestination->fError != VE_OK)
			error = inDestination->fError;
		else if (!inDestination->fIsWriting)
			error = inDestination->_StoreThrown(VE_STREAM_NOT_WRITING);
		else
			error = inDestination->_PutRaw(buffer, count);
		remaining -= int64(chunk);
	}

	DoCloseReading();
	if (fProgress != nullptr)
		_EndProgress();
	fIsReading = false;
	return (error != VE_OK) ? error : fError;
}

}  // namespace plim
