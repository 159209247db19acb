/*
 * Holds runs of raw bytes as values, either in a block the blob manages itself (VBlobWithPtr) or
 * as a read-only view of bytes held elsewhere (VConstBlobWithPtr). The base class builds
 * whole-content changes out of SetSize and PutData and lends both classes the shared bodies for
 * partial reads and for the two serialized forms. Both forms are a 32-bit byte count followed by
 * the bytes, in a stream or in plain memory. The descriptor at the end creates blobs from the
 * memory form and measures it.
 */
#include "VBlob.h"

#include <cstring>
#include <limits>

#include "VStream.h"

namespace plim {

const VBlob_info VBlob::sInfo;

namespace {

// Copies the count out byte by byte because it may stand at an address not aligned for an int32.
int32 ReadLength(const void* inData)
{
	int32 length;
	std::memcpy(&length, inData, sizeof(length));
	return length;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VBlob

const VValueInfo* VBlob::GetValueInfo() const
{
	return &sInfo;
}

// Goes through the virtual FromData, so a VBlobWithPtr ends up empty but not null, while a
// VConstBlobWithPtr refuses and keeps its view.
void VBlob::Clear()
{
	FromData(nullptr, 0);
}

// With a count of 0 PutData is not called, so inData may then be null, as Clear relies on.
VError VBlob::FromData(const void* inData, size_t inCount)
{
	VError error = SetSize(inCount);
	if (error == VE_OK && inCount > 0)
		error = PutData(inData, inCount, 0);
	return error;
}

// A null blob keeps no bytes. The read-only class refuses SetSize, so its view stays as it was.
void VBlob::DoNullChanged()
{
	if (IsNull())
		SetSize(0);
}

uint64 VBlob::GetFullSpaceOnDisk(unsigned long long&) const
{
	return GetSize();
}

const void* VBlob::LoadFromPtr(const void*, uint8)
{
	return nullptr;
}

void* VBlob::WriteToPtr(void*, uint8, uint64) const
{
	return nullptr;
}

void VBlob::GetValue(VValueSingle&) const {}

void VBlob::FromValue(const VValueSingle&) {}

CompareResult VBlob::CompareTo(const VValueSingle&, uint8) const
{
	return CompareResult_Uncomparable;
}

// Copies what is there and reports a short read as an error. For a blob of 10 bytes, 8 bytes asked
// at offset 6 give 4 copied bytes, 4 in outRead and kErrorEndOfData. Asking for 0 bytes succeeds
// at any offset that is not negative.
VError VBlob::_CopyOut(const void* inBytes, uint64 inSize, void* outData, size_t inCount, int32 inOffset,
					   size_t* outRead)
{
	if (outRead != nullptr)
		*outRead = 0;
	// A negative offset reaches nothing; an offset at or past the end has nothing left.
	if (inOffset < 0)
		return VE_INVALID_PARAMETER;
	const uint64 offset = uint64(inOffset);
	const uint64 available = offset < inSize ? inSize - offset : 0;
	const size_t count = inCount < available ? inCount : size_t(available);
	if (count > 0)
		std::memcpy(outData, static_cast<const uint8*>(inBytes) + offset, count);
	if (outRead != nullptr)
		*outRead = count;
	return count == inCount ? VE_OK : kErrorEndOfData;
}

VError VBlob::_WriteForm(VStream* ioStream, const void* inBytes, uint64 inSize) const
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	// A longer blob would read back refused, or cut to its low 32 bits with the rest of the
	// stream out of step.
	if (inSize > VStream::kMaxFormLength)
		return ioStream->RefuseValue(VE_INVALID_PARAMETER);
	VError error = ioStream->Put<int32>(int32(inSize));
	if (error != VE_OK)
		return error;
	if (inSize == 0)
		return VE_OK;
	return ioStream->PutData(inBytes, size_t(inSize));
}

// Writes the count in the machine's own byte order, then the bytes, and returns the position after
// them. The caller must provide the size plus 4 bytes: 5 bytes of content take 9. Null means the
// blob was too long and nothing was written.
void* VBlob::_WritePtrForm(void* ioData, const void* inBytes, uint64 inSize)
{
	if (inSize > VStream::kMaxFormLength)
		return nullptr;
	const int32 length = int32(inSize);
	std::memcpy(ioData, &length, sizeof(length));
	uint8* bytes = static_cast<uint8*>(ioData) + sizeof(length);
	if (inSize > 0)
		std::memcpy(bytes, inBytes, size_t(inSize));
	return bytes + inSize;
}

// ---------------------------------------------------------------------------------------------
// VBlobWithPtr

VBlobWithPtr::VBlobWithPtr(const void* inData, size_t inCount)
{
	// When memory runs out the blob stays empty; the constructor has no other way to tell.
	if (inCount > 0 && inData != nullptr && fData.SetSize(inCount))
		std::memcpy(fData.GetDataPtr(), inData, inCount);
}

VBlobWithPtr::VBlobWithPtr(const VBlobWithPtr& inOther) : VBlob(inOther), fData(inOther.fData) {}

VBlobWithPtr::VBlobWithPtr(const VBlob& inOther) : VBlob(inOther)
{
	const uint64 size = inOther.GetSize();
	if (!inOther.IsNull() && size > 0 && fData.SetSize(size))
	{
		// A failed read leaves an empty blob rather than a block with undefined content.
		if (inOther.GetData(fData.GetDataPtr(), size_t(size), 0, nullptr) != VE_OK)
			fData.Clear();
	}
}

// Changes only the block; the null and dirty flags are left to the callers.
VError VBlobWithPtr::_Resize(uint64 inNewSize)
{
	if (inNewSize == 0)
	{
		fData.Clear();
		return VE_OK;
	}
	// The block takes an unsigned long, which has 32 bits on Windows: without the range test a
	// size of 4294967297 would be cut to 1.
	if (inNewSize > std::numeric_limits<unsigned long>::max() || !fData._Enlarge((unsigned long) inNewSize))
		return kErrorMemory;
	fData.SetDataSize(size_t(inNewSize));
	return VE_OK;
}

VError VBlobWithPtr::SetSize(uint64 inNewSize)
{
	return _Resize(inNewSize);
}

VError VBlobWithPtr::GetData(void* outData, size_t inCount, int32 inOffset, size_t* outRead) const
{
	return _CopyOut(fData.GetDataPtr(), fData.GetDataSize(), outData, inCount, inOffset, outRead);
}

// Overwrites or extends, but never shortens. In a blob of 10 bytes, 4 bytes at offset 8 raise the
// size to 12, while 4 bytes at offset 2 leave it at 10. The blob becomes non-null and dirty even
// when the write fails.
VError VBlobWithPtr::PutData(const void* inData, size_t inCount, int32 inOffset)
{
	VError error = VE_OK;
	if (inOffset < 0)
		error = VE_INVALID_PARAMETER;
	else
	{
		const size_t end = size_t(inOffset) + inCount;
		// The sum is smaller than inCount only when it has wrapped around size_t.
		if (end < inCount)
			error = kErrorMemory;
		else if (end > fData.GetAllocatedSize() && !fData._EnlargeAmortized((unsigned long) end))
			error = kErrorMemory;
		else
		{
			if (inCount > 0)
				std::memcpy(static_cast<uint8*>(fData.GetDataPtr()) + inOffset, inData, inCount);
			if (end > fData.GetDataSize())
				fData.SetDataSize(end);
		}
	}
	SetNull(false);
	SetDirty(true);
	return error;
}

// The block is resized before the copy, so inData must not point into this blob's own bytes.
VError VBlobWithPtr::FromData(const void* inData, size_t inCount)
{
	VError error = _Resize(inCount);
	if (error == VE_OK && inCount > 0)
		std::memcpy(fData.GetDataPtr(), inData, inCount);
	SetNull(false);
	SetDirty(true);
	return error;
}

bool VBlobWithPtr::FromValueSameKind(const VValue* inValue)
{
	const VBlobWithPtr* other = dynamic_cast<const VBlobWithPtr*>(inValue);
	if (other == nullptr)
		return false;
	if (other != this)
		fData = other->fData;
	SetNull(other->IsNull());
	SetDirty(true);
	// The assignment returns no error, so an empty result from a non-empty source is taken as the
	// sign of a failed copy.
	return !(fData.GetDataSize() == 0 && other->fData.GetDataSize() != 0);
}

void VBlobWithPtr::GetValue(VValueSingle& outValue) const
{
	if (outValue.GetValueInfo()->GetKind() != ValueKind_Blob)
		return;
	// Writing through FromData lets the target's class decide: a read-only target refuses and
	// stays unchanged.
	if (VBlob* target = dynamic_cast<VBlob*>(&outValue); target != nullptr && target != this)
		target->FromData(fData.GetDataPtr(), fData.GetDataSize());
}

void VBlobWithPtr::FromValue(const VValueSingle& inValue)
{
	// Without this test, Clear would erase the source before it is read.
	if (&inValue == this)
		return;
	Clear();
	if (inValue.GetValueInfo()->GetKind() != ValueKind_Blob)
		return;
	if (const VBlobWithPtr* source = dynamic_cast<const VBlobWithPtr*>(&inValue))
	{
		if (source->GetSize() > 0)
			PutData(source->GetDataPtr(), size_t(source->GetSize()), 0);
	}
}

// The 4 bytes are the count that precedes the content in the serialized form.
uint64 VBlobWithPtr::GetSpace(unsigned long long&, uint64) const
{
	return GetSize() + 4;
}

const void* VBlobWithPtr::LoadFromPtr(const void* inData, uint8)
{
	const int32 length = ReadLength(inData);
	const uint8* bytes = static_cast<const uint8*>(inData) + sizeof(int32);
	if (length > 0)
	{
		FromData(bytes, size_t(length));
		return bytes + length;
	}
	return bytes;
}

void* VBlobWithPtr::WriteToPtr(void* ioData, uint8, uint64) const
{
	return _WritePtrForm(ioData, fData.GetDataPtr(), GetSize());
}

// Reads the count, swaps it if the stream's byte order asks for it, then reads the bytes straight
// into the resized block. If that last read fails, the blob keeps its new size.
VError VBlobWithPtr::ReadFromStream(VStream* ioStream, int32)
{
	if (ioStream == nullptr)
		return VE_INVALID_PARAMETER;
	int32 length = 0;
	ioStream->GetData(&length, sizeof(length), nullptr);
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&length, sizeof(length));
	// The result of reading the count was not looked at above, so the stream's own error state is
	// checked before the count is used.
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	// A length the stream cannot hold is refused before any allocation.
	if (length < 0)
		return VE_INVALID_PARAMETER;
	if (int64(length) > ioStream->GetRemainingSize())
		return kErrorEndOfData;
	VError error = SetSize(uint64(length));
	if (error != VE_OK)
		return error;
	if (length > 0)
		return ioStream->GetData(fData.GetDataPtr(), size_t(length), nullptr);
	return VE_OK;
}

VError VBlobWithPtr::WriteToStream(VStream* ioStream, int32) const
{
	return _WriteForm(ioStream, fData.GetDataPtr(), GetSize());
}

// ---------------------------------------------------------------------------------------------
// VConstBlobWithPtr

VError VConstBlobWithPtr::SetSize(uint64)
{
	return kErrorWriteRefused;
}

VError VConstBlobWithPtr::GetData(void* outData, size_t inCount, int32 inOffset, size_t* outRead) const
{
	return _CopyOut(fData, fCount, outData, inCount, inOffset, outRead);
}

VError VConstBlobWithPtr::PutData(const void*, size_t, int32)
{
	return kErrorWriteRefused;
}

VError VConstBlobWithPtr::FromData(const void*, size_t)
{
	return kErrorWriteRefused;
}

// Shares the other view's bytes without copying them, so they must outlive both views.
bool VConstBlobWithPtr::FromValueSameKind(const VValue* inValue)
{
	const VConstBlobWithPtr* other = dynamic_cast<const VConstBlobWithPtr*>(inValue);
	if (other == nullptr)
		return false;
	fData = other->fData;
	fCount = other->fCount;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

void VConstBlobWithPtr::GetValue(VValueSingle& outValue) const
{
	if (outValue.GetValueInfo()->GetKind() != ValueKind_Blob)
		return;
	if (VBlob* target = dynamic_cast<VBlob*>(&outValue); target != nullptr && target != this)
		target->FromData(fData, size_t(fCount));
}

uint64 VConstBlobWithPtr::GetSpace(unsigned long long&, uint64) const
{
	return fCount + 4;
}

void* VConstBlobWithPtr::WriteToPtr(void* ioData, uint8, uint64) const
{
	return _WritePtrForm(ioData, fData, fCount);
}

VError VConstBlobWithPtr::ReadFromStream(VStream*, int32)
{
	return kErrorWriteRefused;
}

VError VConstBlobWithPtr::WriteToStream(VStream* ioStream, int32) const
{
	return _WriteForm(ioStream, fData, fCount);
}

// ---------------------------------------------------------------------------------------------
// VBlob_info

VValue* VBlob_info::LoadFromPtr(const void* inBackStore, bool) const
{
	VBlobWithPtr* blob = new VBlobWithPtr();
	blob->LoadFromPtr(inBackStore);
	return blob;
}

void* VBlob_info::ByteSwapPtr(void* inBackStore, bool) const
{
	VStream::SwapBytes(inBackStore, sizeof(int32));
	return static_cast<uint8*>(inBackStore) + sizeof(int32);
}

// A negative count is taken as 0, as VBlobWithPtr::LoadFromPtr does, so the result is at least 4;
// a count of 5 gives 9.
uint64 VBlob_info::GetSizeOfValueDataPtr(const void* inPtrToValueData) const
{
	const int32 length = ReadLength(inPtrToValueData);
	return uint64(length > 0 ? length : 0) + sizeof(int32);
}

}  // namespace plim
