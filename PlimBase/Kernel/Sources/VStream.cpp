/*
 * Moves bytes, typed values and text between callers and a subclass that supplies the primitives.
 * Reads and writes go through _GetRaw and _PutRaw, which call the primitive, advance fPosition and
 * store the outcome in fError. That error is sticky: the data calls return it at once until an
 * opening, or giving bytes back after the end of data, replaces it. A stream is open in one
 * direction at a time, and opening also obtains the converter for the character set. The text
 * calls work on top of the raw ones and give back bytes they read too far.
 */
#include "VStream.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "VArrayString.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VString.h"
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

// Reverses one element in place: the bytes 01 02 03 04 become 04 03 02 01. Arrays must be passed
// element by element, or their order would be reversed too.
void VStream::SwapBytes(void* ioData, size_t inSize)
{
	uint8* bytes = static_cast<uint8*>(ioData);
	std::reverse(bytes, bytes + inSize);
}

// Reports the error and makes it sticky, so later data calls stop on it. Refused openings and
// closings use ThrowPlainError instead and leave fError to the session in progress.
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
// The base moves fPosition back as soon as this succeeds, so a subclass with real data must
// override it to make the bytes readable again. The same goes for DoSetPos, whose success also
// moves fPosition.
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

	// A converter obtained by an earlier opening is used again; SetCharSet is what drops it when
	// the character set changes.
	if (fToUnicode == nullptr)
		fToUnicode = VTextConverters::Get()->RetainToUnicodeConverter(fCharSet);
	if (fToUnicode == nullptr || !fToUnicode->IsValid())
		return ThrowPlainError(VE_STREAM_NO_TEXT_CONVERTER);

	fPosition = 0;
	// The result replaces any error left by an earlier session, so a stream can be opened again
	// after a failure.
	fError = DoOpenReading();
	if (fError == VE_OK)
	{
		fIsReading = true;
		if (fProgress != nullptr)
			_BeginProgress("Reading From Stream", DoGetSize());
	}
	return fError;
}

// Opens the stream and uses its first four bytes to settle the byte order. With 0x11223344
// expected, reading 0x44332211 flips fSwap, and the typed reads that follow then reverse their
// elements. On a match the position stays at 4, after the signature.
VError VStream::OpenReading(uint32 inSignature)
{
	VError error = OpenReading();
	if (error != VE_OK)
		return error;

	// Zeros stand in for bytes that a short stream cannot deliver, so the comparison works on
	// defined data.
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

	// After a mismatch the stream stays open for reading, and is back at its start if the read
	// succeeded and the subclass could seek. The caller still has to close it.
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
	// A missing converter does not prevent writing, because raw bytes and numbers do not need one;
	// PutText checks for it again.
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
	// This is the error gathered while reading, so a reader that ran into the end of the data gets
	// VE_STREAM_END_OF_DATA here.
	return fError;
}

VError VStream::CloseWriting(bool inSetSize)
{
	if (!fIsWriting)
		return ThrowPlainError(VE_STREAM_NOT_WRITING);
	// Nothing is flushed after a failed write, but DoCloseWriting still runs, so the subclass can
	// close what it opened.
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
	// Looked at by the next OpenWriting; a stream already open for writing goes on. With both this
	// flag and fIsWriteOnly set, neither opening is possible.
	fIsReadOnly = inReadOnly;
	return VE_OK;
}

VError VStream::SetWriteOnly(bool inWriteOnly)
{
	fIsWriteOnly = inWriteOnly;
	return VE_OK;
}

// May be called while the stream is open, which is how a detected character set takes effect after
// the first bytes are read. The converter is renewed at once for the open direction; a closed
// stream gets one at its next opening.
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
	// Never negative: with a size of 10, position 4 leaves 6 and position 12 leaves 0.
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
	// Shrinking pulls the position back to the new end: at position 100, a new size of 40 leaves
	// it at 40. Growing does not move it.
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
	// From position 10, an offset of -10 goes to the start and -11 is refused.
	if (inOffset < 0 && -inOffset > fPosition)
		return _StoreThrown(VE_STREAM_BEFORE_START);
	// The limit is compared by subtraction, because adding first could overflow before the test.
	// Whether a position beyond the end is allowed is left to DoSetPos.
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
	// On return ioCount holds what was delivered, and the position moves by that amount even if
	// the primitive failed. The result overwrites fError, so callers must check for an earlier
	// error before coming here.
	size_t asked = *ioCount;
	VError error = DoGetData(outData, ioCount);
	// A primitive never reports more than it was asked for.
	if (*ioCount > asked)
		*ioCount = asked;
	fPosition += int64(*ioCount);
	fError = error;
	// A stop request replaces the read's own result; the bytes already delivered stay counted in
	// the position.
	if (asked != 0 && fProgress != nullptr && !_Progress(int64(asked)))
		_StoreThrown(VE_STREAM_USER_ABORT);
	return fError;
}

VError VStream::_PutRaw(const void* inData, size_t inCount)
{
	// Unlike reading, there is no partial count: the position moves by the whole block on success
	// and not at all on failure.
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
	// Set before the checks, so a refused read reports zero bytes instead of leaving the caller's
	// variable as it was.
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
	// Giving back nothing changes nothing, so an end of data stays in force.
	if (inCount == 0)
		return fError;
	// Bytes read up to the end can be given back, which clears the end of data.
	if (fError != VE_OK && fError != VE_STREAM_END_OF_DATA)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);
	// No more can be given back than lies before the position: at position 3, four bytes are
	// refused.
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
	// A null or negative count is treated as zero, and the caller's count is cleared before the
	// checks so that a refusal reports no elements.
	int32 count = (ioCount != nullptr && *ioCount > 0) ? *ioCount : 0;
	if (ioCount != nullptr)
		*ioCount = 0;
	if (fError != VE_OK)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);

	size_t bytes = size_t(count) * inElementSize;
	_GetRaw(outData, &bytes);
	// Only complete elements count: ten bytes read as 4-byte elements give 2. The two bytes left
	// over are neither counted nor swapped, though the position has passed them.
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

	// The count is widened before the multiplication, so the product is not computed in 32 bits.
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
	// The result needs no variable of its own: _PutRaw leaves it in fError, which is returned once
	// the copy is freed.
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

// Writes two uppercase digits per byte, high half first, so 0x3A becomes "3A". The digits go out
// as single raw bytes, without passing through the character set converter.
VError VStream::PutHexBytes(const char* inData, size_t inCount)
{
	static const char kDigits[] = "0123456789ABCDEF";
	if (fError != VE_OK)
		return fError;
	if (!fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_WRITING);
	for (size_t i = 0; i < inCount && fError == VE_OK; ++i)
	{
		// Made unsigned first: a negative char would keep its sign in the shift and index outside
		// the digit table.
		uint8 byte = uint8(inData[i]);
		if (_PutRaw(&kDigits[byte >> 4], 1) == VE_OK)
			_PutRaw(&kDigits[byte & 0x0F], 1);
	}
	return fError;
}

// ---------------------------------------------------------------------------------------------
// Values and whole content

VError VStream::RefuseValue(VError inError)
{
	// The first error wins, so a refusal does not hide the failure that came before it.
	if (fError != VE_OK)
		return fError;
	return _StoreThrown(inError);
}

VError VStream::PutValue(const VValue& inValue, bool inWithKind)
{
	// The kind goes in front of the value because GetValue reads it to know which class to create.
	// Without it, the reader must know the type by other means.
	if (inWithKind)
		Put(uint16(inValue.GetValueInfo()->GetKind()));
	return inValue.WriteToStream(this, 0);
}

// Returns a new value for the caller, or null when the stream is not readable or the kind cannot
// be read. A value whose own reading failed is still returned, so the caller must check the
// stream's error as well.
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
	// When no value can be made for the kind, null is returned while the sticky error is still
	// clear.
	VValue* value = VValue::NewValueFromValueKind(kind);
	// The value's own reader reports through the sticky error.
	if (value != nullptr)
		value->ReadFromStream(this, 0);
	return value;
}

// Copies this stream from its start to a destination that is already open for writing. The source
// must be closed, since it is opened and closed here; the destination stays open, so several
// sources can be written one after another.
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
		// A content of 10000 bytes is copied in blocks of 4096, 4096 and 1808.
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

		// The destination's state is checked for each block, so a failure there ends the copy and
		// becomes the result.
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

// ---------------------------------------------------------------------------------------------
// Text

bool DetectUTF8(const uint8* inBytes, int32 inCount)
{
	// The acceptance of the usual UTF-8 validation automaton: no overlong forms, no surrogates,
	// nothing above U+10FFFF, and no sequence left open at the end.
	int32 i = 0;
	while (i < inCount)
	{
		const uint8 lead = inBytes[i];
		int32 trailing = 0;
		// The narrowed range applies to the first trailing byte only; later ones always span 0x80
		// to 0xBF.
		uint8 low = 0x80, high = 0xBF;
		if (lead < 0x80)
		{
			++i;
			continue;
		}
		// 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take
		// one byte.
		if (lead >= 0xC2 && lead <= 0xDF)
			trailing = 1;
		else if (lead == 0xE0)
		{
			trailing = 2;
			// E0 A0 80 is U+0800, the first character that needs three bytes.
			low = 0xA0;
		}
		else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
			trailing = 2;
		else if (lead == 0xED)
		{
			trailing = 2;
			// ED 9F BF is U+D7FF; a second byte of 0xA0 or more would give a surrogate.
			high = 0x9F;
		}
		else if (lead == 0xF0)
		{
			trailing = 3;
			// F0 90 80 80 is U+10000, the first character that needs four bytes.
			low = 0x90;
		}
		else if (lead >= 0xF1 && lead <= 0xF3)
			trailing = 3;
		else if (lead == 0xF4)
		{
			trailing = 3;
			// F4 8F BF BF is U+10FFFF, the last code point.
			high = 0x8F;
		}
		else
			return false;
		// The sequence must fit whole: E2 82 alone, with a count of 2, gives 0 + 2 >= 2 and is
		// rejected before any byte beyond the end is looked at.
		if (i + trailing >= inCount)
			return false;
		for (int32 k = 1; k <= trailing; ++k)
		{
			const uint8 byte = inBytes[i + k];
			const uint8 lo = k == 1 ? low : 0x80;
			const uint8 hi = k == 1 ? high : 0xBF;
			if (byte < lo || byte > hi)
				return false;
		}
		i += trailing + 1;
	}
	return true;
}

VError VStream::WriteBOM()
{
	// The marks are written byte by byte, so their order comes from the character set and fSwap
	// has no part in it. Other character sets get no mark.
	switch (fCharSet)
	{
	case VTC_UTF_16_BIGENDIAN:
		Put(uint8(0xFE));
		Put(uint8(0xFF));
		break;
	case VTC_UTF_16:
		Put(uint8(0xFF));
		Put(uint8(0xFE));
		break;
	case VTC_UTF_32_BIGENDIAN:
		Put(uint8(0));
		Put(uint8(0));
		Put(uint8(0xFE));
		Put(uint8(0xFF));
		break;
	case VTC_UTF_32:
		Put(uint8(0xFF));
		Put(uint8(0xFE));
		Put(uint8(0));
		Put(uint8(0));
		break;
	case VTC_UTF_8:
		Put(uint8(0xEF));
		Put(uint8(0xBB));
		Put(uint8(0xBF));
		break;
	default:
		break;
	}
	return fError;
}

// Chooses the character set from a byte order mark or, without one, from the look of the first
// bytes. A mark is consumed, while all other bytes are given back, so the next read starts at the
// first character. The stream must be open for reading and able to take back what was read.
VError VStream::GuessCharSetFromLeadingBytes(CharSet inDefault, bool inCheckUTF8, bool* outFoundBOM)
{
	if (outFoundBOM != nullptr)
		*outFoundBOM = false;
	CharSet result = inDefault;
	{
		StErrorContextInstaller quiet(false, true);
		uint8 bytes[4] = {0, 0, 0, 0};
		size_t n = 0;
		bool stop = fError != VE_OK;
		if (!stop)
		{
			GetData(bytes, sizeof(bytes), &n);
			// Fewer than four bytes is normal for a short text; n tells how many of them count.
			if (fError == VE_STREAM_END_OF_DATA)
				fError = VE_OK;
			stop = fError != VE_OK;
		}
		if (!stop)
		{
			bool mark = true;
			if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
			{
				result = VTC_UTF_8;
				// The mark has three bytes, so of EF BB BF 41 the 41 belongs to the text and goes
				// back.
				if (n == 4)
					UngetData(bytes + 3, 1);
			}
			else if (n == 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF)
				result = VTC_UTF_32_BIGENDIAN;
			else if (n == 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0)
				result = VTC_UTF_32;
			else if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
			{
				result = VTC_UTF_16_BIGENDIAN;
				if (n > 2)
					UngetData(bytes + 2, n - 2);
			}
			else if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
			{
				// The UTF-32 test has to come before this one, because its mark FF FE 00 00 begins
				// with the same two bytes.
				result = VTC_UTF_16;
				if (n > 2)
					UngetData(bytes + 2, n - 2);
			}
			else
				mark = false;
			if (mark)
			{
				if (outFoundBOM != nullptr)
					*outFoundBOM = true;
			}
			else
			{
				// Western text in UTF-16 has a zero in every other byte: 00 41 00 42 points to
				// big-endian, 41 00 42 00 to little-endian. Four plain ASCII bytes speak against a
				// UTF-16 default and select UTF-8.
				if (n == 4)
				{
					if (bytes[0] == 0 && bytes[1] != 0 && bytes[2] == 0 && bytes[3] != 0)
						result = VTC_UTF_16_BIGENDIAN;
					else if (bytes[0] != 0 && bytes[1] == 0 && bytes[2] != 0 && bytes[3] == 0)
						result = VTC_UTF_16;
					else if ((inDefault == VTC_UTF_16_BIGENDIAN || inDefault == VTC_UTF_16) &&
							 std::all_of(bytes, bytes + 4, [](uint8 b) { return b >= 1 && b <= 127; }))
						result = VTC_UTF_8;
				}
				if (n > 0)
					UngetData(bytes, n);
				if (inCheckUTF8 && fError == VE_OK)
				{
					const int64 remaining = GetRemainingSize();
					const size_t ask = size_t(std::min<int64>(remaining, 2048));
					std::vector<uint8> sample(ask > 0 ? ask : 1);
					size_t read = 0;
					if (ask > 0)
						GetData(sample.data(), ask, &read);
					// With nothing left to examine, UTF-8 is chosen whatever the default was.
					if (read == 0)
						result = VTC_UTF_8;
					else
					{
						if (DetectUTF8(sample.data(), int32(read)))
							result = VTC_UTF_8;
						// Reading the sample may have reached the end of the data; giving it back
						// clears that, which SetCharSet below needs, as it refuses to work on an
						// error.
						if (fError == VE_OK || fError == VE_STREAM_END_OF_DATA)
							UngetData(sample.data(), read);
					}
				}
			}
		}
	}
	return SetCharSet(result);
}

// Converts everything from the position to the end. Bytes that do not yet form a whole character
// stay at the front of the buffer and are completed by the next block: if 4095 of 4096 bytes are
// consumed, one is kept and up to 4095 more are read.
VError VStream::GetText(VString& ioText)
{
	if (fError != VE_OK)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);
	if (fToUnicode == nullptr || !fToUnicode->IsValid())
		return _StoreThrown(VE_STREAM_NO_TEXT_CONVERTER);
	StErrorContextInstaller context(true, false);
	constexpr size_t kBufferSize = 4096;
	uint8 buffer[kBufferSize];
	size_t pending = 0;
	for (;;)
	{
		const int64 remaining = GetRemainingSize();
		// Never asks for more than remains, so reading a text to its end does not itself produce
		// an end-of-data error.
		const size_t ask = size_t(std::min<int64>(remaining, int64(kBufferSize - pending)));
		if (ask > 0)
		{
			size_t count = ask;
			_GetRaw(buffer + pending, &count);
			pending += count;
		}
		if (pending == 0)
			break;
		uint64 consumed = 0;
		// Without progress the same bytes would be tried forever, so the loop ends and the
		// leftover is judged below.
		if (!fToUnicode->ConvertString(buffer, pending, &consumed, ioText) || consumed == 0)
			break;
		std::memmove(buffer, buffer + consumed, pending - size_t(consumed));
		pending -= size_t(consumed);
		if (fError != VE_OK || GetRemainingSize() <= 0)
			break;
	}
	if (pending > 0 && fError == VE_OK)
	{
		VString detail("unterminated unicode conversion.");
		_ThrowError(VE_STREAM_TEXT_CONVERSION_FAILURE, &detail);
		fError = VE_STREAM_TEXT_CONVERSION_FAILURE;
	}
	return fError;
}

// Reads up to inMaxChars UTF-16 units, so a character outside the basic plane counts as two.
// UTF-16 streams are copied directly without a converter; other sets are decoded in small blocks,
// and the unused bytes are given back.
VError VStream::GetText(VString& ioText, int32 inMaxChars, bool inAllowMore)
{
	if (inMaxChars <= 0 || fError != VE_OK)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);
	if (fCharSet == VTC_UTF_16_BIGENDIAN || fCharSet == VTC_UTF_16)
	{
		// Bounded by what the stream still holds, so a large count allocates nothing it cannot fill.
		const int64 remaining = GetRemainingSize();
		const size_t bytes = size_t(std::min<int64>(int64(inMaxChars) * 2, remaining));
		// The extra unit makes room for an odd last byte: 5 bytes need 3 units. It also keeps the
		// buffer from being empty.
		std::vector<UniChar> units(bytes / 2 + 1);
		size_t count = bytes;
		if (bytes > 0)
			_GetRaw(units.data(), &count);
		// The request was cut to what remains, so the primitive may not notice the shortage; the
		// end of data is recorded here.
		if (bytes < size_t(inMaxChars) * 2 && fError == VE_OK)
			fError = VE_STREAM_END_OF_DATA;
		if (count % 2 == 1)
		{
			const uint8 last = reinterpret_cast<uint8*>(units.data())[count - 1];
			// UngetData overwrites fError, so the state is set aside, cleared for the call and put
			// back if the call succeeds.
			const VError stored = fError;
			fError = VE_OK;
			UngetData(&last, 1);
			if (fError == VE_OK)
				fError = stored;
			--count;
		}
		const int32 produced = int32(count / 2);
		if (fCharSet == VTC_UTF_16_BIGENDIAN)
			for (int32 i = 0; i < produced; ++i)
				units[i] = UniChar((units[i] >> 8) | (units[i] << 8));
		ioText.AppendUniChars(units.data(), produced);
		return fError;
	}
	if (fToUnicode == nullptr || !fToUnicode->IsValid())
		return _StoreThrown(VE_STREAM_NO_TEXT_CONVERTER);
	StErrorContextInstaller context(VE_STREAM_END_OF_DATA, VError(0));
	uint8 buffer[32];
	size_t pending = 0;
	int32 produced = 0;
	bool atEnd = false;
	while (produced < inMaxChars && fError == VE_OK)
	{
		const int64 remaining = GetRemainingSize();
		// Two bytes per missing unit plus ten is an estimate, limited by the free part of the
		// buffer: 3 units ask for 16 bytes, 20 units for the full 32.
		size_t ask = std::min<size_t>(size_t(inMaxChars - produced) * 2 + 10, sizeof(buffer) - pending);
		ask = size_t(std::min<int64>(int64(ask), remaining));
		if (ask > 0)
		{
			size_t count = ask;
			_GetRaw(buffer + pending, &count);
			pending += count;
			// The bytes just read still have to be decoded, so the end of data must not stop the
			// loop yet.
			if (fError == VE_STREAM_END_OF_DATA)
				fError = VE_OK;
		}
		else
			atEnd = true;
		if (pending == 0)
			break;
		UniChar units[32];
		int32 room = std::min<int32>(inMaxChars - produced, 32);
		uint64 consumed = 0;
		int32 made = 0;
		bool ok = fToUnicode->Convert(buffer, pending, consumed, units, room, made);
		// A character that takes two units cannot fit where one is left. With inAllowMore it gets
		// one more place, so the text may become one unit longer than asked; the limit of 32
		// protects the units array.
		if (ok && made == 0 && inAllowMore && room < 32)
			ok = fToUnicode->Convert(buffer, pending, consumed, units, room + 1, made);
		if (!ok)
		{
			_ThrowError(VE_STREAM_TEXT_CONVERSION_FAILURE);
			fError = VE_STREAM_TEXT_CONVERSION_FAILURE;
			break;
		}
		ioText.AppendUniChars(units, made);
		produced += made;
		std::memmove(buffer, buffer + consumed, pending - size_t(consumed));
		pending -= size_t(consumed);
		if (made == 0 && atEnd)
			break;
	}
	// Bytes read too far go back, so the next read starts at the first character not delivered.
	if (pending > 0 && (fError == VE_OK || fError == VE_STREAM_END_OF_DATA))
	{
		const VError stored = fError;
		fError = VE_OK;
		UngetData(buffer, pending);
		if (fError == VE_OK)
			fError = stored;
	}
	if (produced < inMaxChars && fError == VE_OK)
		fError = VE_STREAM_END_OF_DATA;
	return fError;
}

// Collects the raw bytes of a line and converts them together at the end, so a character split
// between two chunks stays whole. Without a delimiter CR, LF and CR LF each end a line; what
// follows the line end in the chunk is given back.
VError VStream::GetTextLine(VString& outLine, bool inKeepLineEnd, UniChar* inDelimiter)
{
	outLine.Clear();
	if (fError != VE_OK)
		return fError;
	if (!fIsReading)
		return _StoreThrown(VE_STREAM_NOT_READING);
	StErrorContextInstaller context(VE_STREAM_END_OF_DATA, VError(0));
	const bool wide = fCharSet == VTC_UTF_16_BIGENDIAN || fCharSet == VTC_UTF_16;
	const size_t unitSize = wide ? 2 : 1;
	const size_t chunkSize = wide ? 512 : 256;
	auto unitAt = [&](const uint8* inBytes, size_t inIndex) -> uint16 {
		const uint8* p = inBytes + inIndex * unitSize;
		if (!wide)
			return p[0];
		return fCharSet == VTC_UTF_16_BIGENDIAN ? uint16((p[0] << 8) | p[1]) : uint16((p[1] << 8) | p[0]);
	};
	const uint16 delimiter = inDelimiter == nullptr ? 0 : (wide ? uint16(*inDelimiter) : uint16(*inDelimiter & 0xFF));
	std::vector<uint8> line;
	bool readAny = false;
	UniChar keptEnd = 0;
	for (;;)
	{
		uint8 chunk[512];
		size_t count = chunkSize;
		_GetRaw(chunk, &count);
		if (fError != VE_OK && fError != VE_STREAM_END_OF_DATA)
			return fError;
		if (count > 0)
			readAny = true;
		const size_t units = count / unitSize;
		size_t endAt = units;
		size_t endUnits = 0;
		for (size_t i = 0; i < units; ++i)
		{
			const uint16 u = unitAt(chunk, i);
			// With a delimiter of the caller's, CR and LF are ordinary text in single-byte sets,
			// while in UTF-16 an LF still ends the line.
			const bool isEnd = inDelimiter == nullptr ? (u == 13 || u == 10) : (u == delimiter || (wide && u == 10));
			if (!isEnd)
				continue;
			endAt = i;
			endUnits = 1;
			// A kept line end is the delimiter or a single CR, whichever of CR, LF or CR LF the
			// stream had.
			keptEnd = inDelimiter != nullptr && u == delimiter ? UniChar(*inDelimiter) : UniChar(13);
			if (inDelimiter == nullptr && u == 13)
			{
				if (i + 1 < units)
				{
					if (unitAt(chunk, i + 1) == 10)
						endUnits = 2;
				}
				else if (fError == VE_OK)
				{
					// The CR ends the chunk: an LF right after it belongs to the same line end.
					uint8 next[2];
					size_t nextCount = unitSize;
					_GetRaw(next, &nextCount);
					if (nextCount == unitSize && unitAt(next, 0) != 10)
						UngetData(next, nextCount);
					else if (nextCount > 0 && nextCount < unitSize)
						UngetData(next, nextCount);
					if (fError == VE_STREAM_END_OF_DATA)
						fError = VE_OK;
				}
			}
			break;
		}
		if (endUnits > 0)
		{
			// If CR LF stands at index 10 of a 256-byte chunk, 256 - 12 = 244 bytes go back.
			const size_t after = count - (endAt + endUnits) * unitSize;
			if (after > 0 && (fError == VE_OK || fError == VE_STREAM_END_OF_DATA))
			{
				const VError stored = fError;
				fError = VE_OK;
				UngetData(chunk + (endAt + endUnits) * unitSize, after);
				// An end of data is not restored, because the bytes given back can be read again.
				if (fError == VE_OK && stored != VE_STREAM_END_OF_DATA)
					fError = stored;
			}
			line.insert(line.end(), chunk, chunk + endAt * unitSize);
			break;
		}
		line.insert(line.end(), chunk, chunk + count);
		if (fError == VE_STREAM_END_OF_DATA || count == 0)
		{
			keptEnd = 13;
			if (fError == VE_OK)
				fError = VE_STREAM_END_OF_DATA;
			break;
		}
	}
	if (!line.empty())
		outLine.AppendBlock(line.data(), line.size(), fCharSet);
	if (inKeepLineEnd && keptEnd != 0)
		outLine.AppendUniChar(keptEnd);
	// A last line without a line end still counts as a line; the end of data is reported by the
	// next call, which finds nothing to read.
	if (fError == VE_STREAM_END_OF_DATA && readAny)
		fError = VE_OK;
	return fError;
}

// Splits the next line at its tabs. Empty fields are kept: "a", tab, tab, "b" gives three fields,
// and an empty line gives one empty field. The result, not the field count, tells whether a line
// was read.
VError VStream::GetTTRLine(VArrayString& outFields)
{
	outFields.SetCount(0);
	VString line;
	const VError result = GetTextLine(line, false, nullptr);
	if (result == VE_OK || result == VE_STREAM_END_OF_DATA)
	{
		int32 start = 1;
		for (;;)
		{
			// After a tab at the very end, start lies past the text; the search is skipped and a
			// last empty field is added.
			const int32 tab = start <= line.GetLength() ? line.FindUniChar(9, start) : 0;
			VString field;
			line.GetSubString(start, (tab > 0 ? tab : line.GetLength() + 1) - start, field);
			outFields.AppendString(field);
			if (tab == 0)
				break;
			start = tab + 1;
		}
	}
	return result;
}

VError VStream::PutText(const VString& inText)
{
	// Line ends are converted in a copy, as the caller's text is constant.
	VString text(inText);
	if (fCarriageReturnMode != eCRM_NONE)
		text.ConvertCarriageReturns(ECarriageReturnMode(fCarriageReturnMode));
	if (fError != VE_OK)
		return fError;
	if (!fIsWriting)
		return _StoreThrown(VE_STREAM_NOT_WRITING);
	if (fFromUnicode == nullptr || !fFromUnicode->IsValid())
		return _StoreThrown(VE_STREAM_NO_TEXT_CONVERTER);
	if (text.IsEmpty())
		return fError;
	void* block = nullptr;
	uint64 used = 0;
	if (!fFromUnicode->ConvertRealloc(text.GetCPointer(), text.GetLength(), block, used, 0))
	{
		// A failed conversion may already have allocated the block, so it is freed on this path
		// too.
		if (block != nullptr)
			VMemory::DisposePtr(block);
		return _StoreThrown(VE_STREAM_TEXT_CONVERSION_FAILURE);
	}
	_PutRaw(block, size_t(used));
	VMemory::DisposePtr(block);
	return fError;
}

VError VStream::PutVPrintf(const char* inFormat, va_list inArgs)
{
	VString text;
	text.VPrintf(inFormat, inArgs);
	// Going through PutText gives formatted text the same line ends and character set as other
	// text.
	return PutText(text);
}

VError VStream::PutPrintf(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	const VError result = PutVPrintf(inFormat, args);
	va_end(args);
	return result;
}

}  // namespace plim
