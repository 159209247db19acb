/*
 * Reads and writes a file through one memory window: fBufferStart is its offset in the file,
 * fBufferFill the bytes it holds, fBufferCapacity its room. An open method obtains the handle,
 * takes the file's size into fSize and allocates the window; the data methods then work at the
 * stream's position and go to the handle when the window cannot serve. While writing, the window
 * holds bytes the file may not have yet, so it must be flushed before it is moved or released.
 * fSize counts those bytes too.
 */
#include "VFileStream.h"

#include <algorithm>
#include <cstring>

#include "VError.h"
#include "VFile.h"
#include "VFileDesc.h"
#include "VMemory.h"

namespace plim
{

namespace
{

constexpr size_t kDefaultBufferSize = 32768;
constexpr int64 kLargestBuffer = 0x7FFFFFFF;

} // namespace

VFileStream::VFileStream(const VFile* inFile, FileOpenOptions inWriteOptions)
    : fFile(RetainRefCountable(inFile)), fDesc(nullptr), fSize(0), fBufferStart(0), fBufferFill(0), fBufferCapacity(0),
      fPreferredSize(kDefaultBufferSize), fBuffer(nullptr), fWriteOptions(inWriteOptions)
{
}

// Closing has to happen here, because once the base destructor runs the overrides of this class
// can no longer be reached. The later steps tolerate a buffer and handle already given up.
VFileStream::~VFileStream()
{
	// What a writer buffered reaches the file even when the stream was not closed.
	if (IsWriting())
		CloseWriting(false);
	else if (IsReading())
		CloseReading();
	ReleaseBuffer();
	_CloseHandle();
	ReleaseRefCountable(&fFile);
	ReleaseResources();
}

void VFileStream::_CloseHandle()
{
	delete fDesc;
	fDesc = nullptr;
}

// Callers make sure fBuffer is null first, or the old block would be lost. If 32768 bytes are
// refused, 16384 are tried, and so on. With a capacity of 0 the stream still works: transfers go
// straight to the handle.
void VFileStream::_Allocate(size_t inSize)
{
	size_t size = inSize;
	while (size > 0)
	{
		fBuffer = static_cast<uint8*>(VMemory::NewPtr((unsigned long)size, int(FourCC("stmf"))));
		if (fBuffer != nullptr)
			break;
		if (size <= 1)
			size = 0;
		else
			size /= 2;
	}
	fBufferCapacity = fBuffer != nullptr ? int64(size) : 0;
	fBufferStart = 0;
	fBufferFill = 0;
}

// Keeps a block that already exists, whatever size is asked, and only empties its window. A
// request of 0 or above the preferred size gets the preferred size.
void VFileStream::AllocateBuffer(size_t inSize)
{
	if (fBuffer == nullptr)
		_Allocate(inSize != 0 && inSize <= fPreferredSize ? inSize : fPreferredSize);
	fBufferStart = 0;
	fBufferFill = 0;
}

void VFileStream::ReleaseBuffer()
{
	if (fBuffer != nullptr)
		VMemory::DisposePtr(fBuffer);
	fBuffer = nullptr;
	fBufferStart = 0;
	fBufferFill = 0;
	fBufferCapacity = 0;
}

bool VFileStream::SetBufferSize(size_t inSize)
{
	if (IsWriting())
		Flush();
	ReleaseBuffer();
	fPreferredSize = inSize;
	if (!IsReading() && !IsWriting())
		return false;
	size_t size = size_t(std::min<int64>(int64(inSize), kLargestBuffer));
	// A small file needs no larger block: 1000 bytes against a request of 32768 allocate 1000. An
	// empty file is left out, since a size of 0 would allocate nothing.
	if (IsReading() && fSize < kLargestBuffer && fSize != 0 && fSize <= int64(inSize))
		size = size_t(fSize);
	_Allocate(size);
	return fBuffer != nullptr;
}

VError VFileStream::DoOpenReading()
{
	if (fFile == nullptr)
		return ThrowPlainError(VE_STREAM_NO_FILE);
	if (fDesc == nullptr)
	{
		const VError error = fFile->Open(FileAccess_Read, &fDesc, FileOpenOptions_ReadAhead);
		if (error != VE_OK)
		{
			_CloseHandle();
			return error;
		}
	}
	fSize = fDesc->GetSize();
	if (fBuffer == nullptr)
	{
		size_t size = size_t(std::min<int64>(int64(fPreferredSize), kLargestBuffer));
		if (fSize < 0x80000000LL && fSize != 0 && fSize <= int64(fPreferredSize))
			size = size_t(fSize);
		_Allocate(size);
	}
	return VE_OK;
}

VError VFileStream::DoOpenWriting()
{
	if (fFile == nullptr)
		return ThrowPlainError(VE_STREAM_NO_FILE);
	// Reading reuses a handle that is still open, but writing refuses one, since it may have been
	// opened for reading only.
	if (fDesc != nullptr)
		return ThrowPlainError(VE_STREAM_NOT_WRITING);
	const VError error = fFile->Open(FileAccess_ReadWriteShared, &fDesc, fWriteOptions);
	if (error != VE_OK)
	{
		_CloseHandle();
		return error;
	}
	fSize = fDesc->GetSize();
	if (fBuffer == nullptr)
		_Allocate(size_t(std::min<int64>(int64(fPreferredSize), kLargestBuffer)));
	return VE_OK;
}

VError VFileStream::DoCloseReading()
{
	ReleaseBuffer();
	_CloseHandle();
	return VE_OK;
}

// Drops the window without writing it, so pending bytes must have been flushed before the call.
VError VFileStream::DoCloseWriting(bool inSetSize)
{
	ReleaseBuffer();
	VError result = VE_OK;
	// The size only ever cuts the file to the stream's. The stream's size counts the bytes it took
	// into its buffer; where a write failed, those never reached the file, and setting the size to
	// it would fill their place with zeros nobody wrote. Every byte that did reach the file lies
	// below the file's own size (a position moved past the end grew the file at once).
	if (inSetSize && fDesc != nullptr && fDesc->GetSize() > fSize)
		result = fDesc->SetSize(fSize);
	_CloseHandle();
	return result;
}

VError VFileStream::DoGetData(void* outData, size_t* ioCount)
{
	const int64 position = GetPos();
	const size_t asked = *ioCount;
	size_t copied = 0;
	VError result = VE_OK;
	uint8* out = static_cast<uint8*>(outData);
	// Takes what the window has, then fetches the rest. With capacity 100, a window over 0 to 99
	// and 30 bytes asked at 90, 10 are copied here and the window is refilled from 100 for the
	// other 20. A rest above 100 would be read directly into the caller's memory, leaving the
	// window as it was.
	if (position >= fBufferStart && position < fBufferStart + fBufferFill)
	{
		copied = size_t(std::min<int64>(int64(asked), fBufferStart + fBufferFill - position));
		std::memcpy(out, fBuffer + (position - fBufferStart), copied);
		if (copied == asked)
			return VE_OK;
	}
	else if (asked == 0)
		return VE_OK;
	const size_t rest = asked - copied;
	const int64 offset = position + int64(copied);
	if (fDesc == nullptr)
		result = VE_STREAM_NOT_OPENED;
	else if (int64(rest) > fBufferCapacity)
	{
		size_t read = 0;
		result = fDesc->GetData(out + copied, rest, offset, &read);
		copied += read;
	}
	else if (offset < fSize)
	{
		fBufferStart = offset;
		fBufferFill = std::min<int64>(fSize - offset, fBufferCapacity);
		size_t read = 0;
		result = fDesc->GetData(fBuffer, size_t(fBufferFill), offset, &read);
		// Cut to what really arrived, so the window never claims bytes that were not read.
		fBufferFill = int64(read);
		const size_t take = std::min<size_t>(rest, read);
		std::memcpy(out + copied, fBuffer, take);
		copied += take;
	}
	*ioCount = copied;
	if (copied < asked)
		return VE_STREAM_END_OF_DATA;
	return result == VE_STREAM_END_OF_DATA ? VE_OK : result;
}

VError VFileStream::DoPutData(const void* inData, size_t inCount)
{
	const int64 position = GetPos();
	const uint8* data = static_cast<const uint8*>(inData);
	size_t kept = 0;
	// The end counts as inside, so consecutive writes extend the window. With capacity 10, start 0
	// and fill 8, a write of 5 at position 8 keeps 2 here; the full window goes to the file and
	// the other 3 start a new window at 10.
	if (fBufferFill > 0 && position >= fBufferStart && position <= fBufferStart + fBufferFill)
	{
		kept = size_t(std::min<int64>(int64(inCount), fBufferStart + fBufferCapacity - position));
		std::memcpy(fBuffer + (position - fBufferStart), data, kept);
		fBufferFill = std::max<int64>(fBufferFill, position - fBufferStart + int64(kept));
	}
	else if (fBufferFill == 0 && int64(inCount) < fBufferCapacity)
	{
		std::memcpy(fBuffer, data, inCount);
		fBufferStart = position;
		fBufferFill = int64(inCount);
		fSize = std::max<int64>(fSize, position + int64(inCount));
		return VE_OK;
	}
	if (kept == inCount)
	{
		fSize = std::max<int64>(fSize, position + int64(inCount));
		return VE_OK;
	}
	if (fDesc == nullptr)
		return VE_STREAM_NOT_OPENED;
	if (fBufferFill > 0)
	{
		size_t written = 0;
		const VError error = fDesc->PutData(fBuffer, size_t(fBufferFill), fBufferStart, &written);
		if (error != VE_OK)
			return error;
		fBufferFill = 0;
	}
	const size_t rest = inCount - kept;
	if (int64(rest) < fBufferCapacity)
	{
		std::memcpy(fBuffer, data + kept, rest);
		fBufferStart = position + int64(kept);
		fBufferFill = int64(rest);
	}
	else
	{
		fBufferFill = 0;
		size_t written = 0;
		const VError error = fDesc->PutData(data + kept, rest, position + int64(kept), &written);
		if (error != VE_OK)
			return error;
	}
	fSize = std::max<int64>(fSize, position + int64(inCount));
	return VE_OK;
}

int64 VFileStream::DoGetSize() { return fSize; }

VError VFileStream::DoSetSize(int64 inSize)
{
	// Buffered bytes past the new end are forgotten, or a later flush would grow the file again.
	// With start 100 and fill 50, a size of 120 leaves 20 bytes and a size of 100 leaves none.
	if (fBufferStart >= inSize)
		fBufferFill = 0;
	else if (fBufferStart + fBufferFill > inSize)
		fBufferFill = inSize - fBufferStart;
	if (fDesc == nullptr)
		return VE_STREAM_NOT_OPENED;
	const VError error = fDesc->SetSize(inSize);
	if (error == VE_OK)
		fSize = inSize;
	return error;
}

VError VFileStream::DoSetPos(int64 inPos)
{
	if (IsWriting())
	{
		VError error = VE_OK;
		// A move within the window or to its end keeps it pending: with start 100 and fill 50,
		// moving to 150 writes nothing, while moving to 151 flushes.
		if (fBufferStart + fBufferFill < inPos)
			error = DoFlush();
		// Not after a failed flush: the file would grow over the bytes the flush could not write.
		if (error == VE_OK && inPos > fSize && fDesc != nullptr)
		{
			const VError sizeError = fDesc->SetSize(inPos);
			if (sizeError == VE_OK)
				fSize = inPos;
			if (error == VE_OK)
				error = sizeError;
		}
		return error;
	}
	if (IsReading() && inPos > fSize)
		return ThrowPlainError(VE_STREAM_END_OF_DATA);
	return VE_OK;
}

VError VFileStream::DoFlush()
{
	VError error = VE_OK;
	if (fDesc == nullptr)
		return VE_OK;
	if (fBufferFill > 0)
	{
		size_t written = 0;
		error = fDesc->PutData(fBuffer, size_t(fBufferFill), fBufferStart, &written);
	}
	const VError flushError = fDesc->Flush();
	// Bytes that could not be written stay in the buffer: a later flush writes them where they
	// belong, rather than the writes after them leaving a hole of zeros in their place.
	if (error != VE_OK)
		return error;
	fBufferStart = GetPos();
	fBufferFill = 0;
	return flushError;
}

} // namespace plim
