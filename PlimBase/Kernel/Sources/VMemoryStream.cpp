/*
 * Serves stream reads, writes, sizes and positions from memory, over three kinds of storage: a
 * borrowed read-only range, a growable block the stream holds itself, and a blob that belongs
 * either to the caller or to the stream. The overrides ask GetPos() where to work and do not move
 * the position themselves. A read that runs short in the first two streams still delivers the
 * bytes there are, together with the reduced count and an end-of-data error. Moving past the end
 * is an error on the borrowed range but lengthens the data of the other two.
 */
#include "VMemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "VError.h"
#include "VMemory.h"

namespace plim {

// ---------------------------------------------------------------------------------------------
// VConstPtrStream

VConstPtrStream::VConstPtrStream(const void* inData, int64 inSize)
	: fData(static_cast<const uint8*>(inData)), fSize((inData != nullptr && inSize > 0) ? inSize : 0)
{
}

VConstPtrStream::~VConstPtrStream() { ReleaseResources(); }

void VConstPtrStream::SetDataPtr(const void* inData, int64 inSize)
{
	// While the stream is open the call is silently ignored, so the range cannot change under a
	// read in progress.
	if (IsReading() || IsWriting())
		return;
	// Only the pointer is kept, so the caller's memory must outlive its use by the stream.
	fData = static_cast<const uint8*>(inData);
	fSize = (inData != nullptr && inSize > 0) ? inSize : 0;
}

VError VConstPtrStream::DoOpenWriting() { return ThrowPlainError(VE_STREAM_NOT_WRITING); }

VError VConstPtrStream::DoPutData(const void*, size_t) { return ThrowPlainError(VE_STREAM_NOT_WRITING); }

VError VConstPtrStream::DoSetSize(int64) { return ThrowPlainError(VE_STREAM_NOT_WRITING); }

VError VConstPtrStream::DoGetData(void* outData, size_t* ioCount)
{
	int64 pos = GetPos();
	// With 10 bytes and position 8, 2 are available: a request for 5 copies 2, sets the count to 2
	// and returns the end-of-data error.
	uint64 available = (pos >= 0 && pos < fSize) ? uint64(fSize - pos) : 0;
	VError error = VE_OK;
	if (*ioCount > available)
	{
		error = ThrowPlainError(VE_STREAM_END_OF_DATA);
		*ioCount = size_t(available);
	}
	if (*ioCount != 0)
		std::memcpy(outData, fData + pos, *ioCount);
	return error;
}

int64 VConstPtrStream::DoGetSize() { return fSize; }

VError VConstPtrStream::DoSetPos(int64 inPos)
{
	if (inPos > fSize)
		return ThrowPlainError(VE_STREAM_END_OF_DATA);
	return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// VPtrStream

VPtrStream::VPtrStream() {}

VPtrStream::VPtrStream(const void* inData, size_t inSize)
{
	// When the block cannot be had, the stream simply starts empty; the constructor reports
	// nothing.
	if (inData != nullptr && inSize > 0 && fBuffer._Enlarge(inSize))
	{
		std::memcpy(fBuffer.GetDataPtr(), inData, inSize);
		fBuffer.SetDataSize(inSize);
	}
}

VPtrStream::~VPtrStream() { ReleaseResources(); }

// On success the block becomes the caller's, to be freed with VMemory::DisposePtr, and the stream
// is left empty. An open stream gives null and size 0.
void* VPtrStream::StealData(size_t* outSize)
{
	if (IsReading() || IsWriting())
	{
		if (outSize != nullptr)
			*outSize = 0;
		return nullptr;
	}
	return fBuffer.StealData(outSize);
}

VError VPtrStream::DoPutData(const void* inData, size_t inCount)
{
	if (inCount == 0)
		return VE_OK;
	size_t pos = size_t(GetPos());
	// A write whose end cannot be counted in a size cannot be held either.
	if (inCount > std::numeric_limits<size_t>::max() - pos)
		return VE_STREAM_NO_MEMORY;
	size_t end = pos + inCount;
	// Writing 3000 bytes to an empty stream asks for 3000 + 1500, rounded up to 5120, so the next
	// small appends need no new block.
	if (end > fBuffer.GetAllocatedSize() && !fBuffer._EnlargeAmortized(end))
		return VE_STREAM_NO_MEMORY;
	std::memcpy(static_cast<uint8*>(fBuffer.GetDataPtr()) + pos, inData, inCount);
	// Overwriting inside the data keeps its length: 10 bytes written at 20 into 100 leave 100.
	if (end > fBuffer.GetDataSize())
		fBuffer.SetDataSize(end);
	return VE_OK;
}

VError VPtrStream::DoGetData(void* outData, size_t* ioCount)
{
	size_t pos = size_t(GetPos());
	size_t length = fBuffer.GetDataSize();
	// Checked first because length - pos is unsigned and would wrap.
	if (pos > length)
	{
		bool asked = (*ioCount != 0);
		*ioCount = 0;
		return asked ? ThrowPlainError(VE_STREAM_END_OF_DATA) : VE_OK;
	}
	size_t count = std::min(*ioCount, length - pos);
	if (count != 0)
		std::memcpy(outData, static_cast<const uint8*>(fBuffer.GetDataPtr()) + pos, count);
	VError error = VE_OK;
	if (count < *ioCount)
		error = ThrowPlainError(VE_STREAM_END_OF_DATA);
	*ioCount = count;
	return error;
}

int64 VPtrStream::DoGetSize() { return int64(fBuffer.GetDataSize()); }

VError VPtrStream::DoSetSize(int64 inSize)
{
	if (inSize < 0)
		return VE_INVALID_PARAMETER;
	if (uint64(inSize) > std::numeric_limits<size_t>::max())
		return VE_STREAM_NO_MEMORY;
	size_t size = size_t(inSize);
	if (size != fBuffer.GetAllocatedSize())
	{
		// Handled apart because _Enlarge refuses a size of zero.
		if (size == 0)
			fBuffer.Clear();
		else if (!fBuffer._Enlarge(size))
			return VE_STREAM_NO_MEMORY;
	}
	// Must follow the resize, since SetDataSize clamps to the allocated size.
	fBuffer.SetDataSize(size);
	return VE_OK;
}

VError VPtrStream::DoSetPos(int64 inPos)
{
	// Moving past the end makes the data that long, also while reading.
	if (inPos > DoGetSize())
		return DoSetSize(inPos);
	return VE_OK;
}

}  // namespace plim

// ---------------------------------------------------------------------------------------------
// VBlobStream
//
// The blob stream forwards to the blob value; it is compiled once the blob family is part of the
// library.

#include "VBlob.h"

namespace plim {

namespace {

// Blobs take 32-bit offsets: data at or past this bound cannot be reached.
constexpr int64 kBlobOffsetLimit = std::numeric_limits<int32>::max();

}  // namespace

VBlobStream::VBlobStream(VBlob* inBlob) : fBlob(inBlob), fOwnsBlob(false)
{
	if (fBlob == nullptr)
	{
		fBlob = new VBlobWithPtr();
		fOwnsBlob = true;
	}
}

VBlobStream::~VBlobStream()
{
	// Comes before the delete, so the blob still exists while the stream releases its resources.
	ReleaseResources();
	if (fOwnsBlob)
		delete fBlob;
}

VError VBlobStream::DoPutData(const void* inData, size_t inCount)
{
	int64 pos = GetPos();
	// At position 2147483600 at most 47 more bytes fit below the limit.
	if (inCount > uint64(kBlobOffsetLimit - pos))
		return VE_STREAM_NO_MEMORY;
	return fBlob->PutData(inData, inCount, int32(pos));
}

VError VBlobStream::DoGetData(void* outData, size_t* ioCount)
{
	int64 pos = GetPos();
	if (pos > kBlobOffsetLimit || uint64(pos) > fBlob->GetSize())
	{
		bool asked = (*ioCount != 0);
		*ioCount = 0;
		return asked ? VE_STREAM_END_OF_DATA : VE_OK;
	}
	size_t count = *ioCount;
	return fBlob->GetData(outData, count, int32(pos), ioCount);
}

int64 VBlobStream::DoGetSize() { return int64(fBlob->GetSize()); }

VError VBlobStream::DoSetSize(int64 inSize)
{
	if (inSize < 0)
		return VE_INVALID_PARAMETER;
	if (inSize > kBlobOffsetLimit)
		return VE_STREAM_NO_MEMORY;
	return fBlob->SetSize(size_t(inSize));
}

VError VBlobStream::DoSetPos(int64 inPos)
{
	// Refused here because reads and writes narrow the position to int32.
	if (inPos > kBlobOffsetLimit)
		return VE_STREAM_NO_MEMORY;
	if (uint64(inPos) > fBlob->GetSize())
		return fBlob->SetSize(size_t(inPos));
	return VE_OK;
}

}  // namespace plim

