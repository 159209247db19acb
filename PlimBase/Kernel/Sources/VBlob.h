#pragma once
// Blobs are values of kind 11 holding a run of raw bytes. `VBlob` is the interface (size,
// positioned reads and writes, replacement of the whole content); `VBlobWithPtr` owns its bytes
// in a growable buffer and is what the registry makes for kind 11; `VConstBlobWithPtr` wraps
// bytes that belong to somebody else, without copying them, and refuses every change. Blobs are
// not ordered: every comparison of two blobs is uncomparable.

#include <cstddef>

#include "VMemoryBuffer.h"
#include "VStream.h"
#include "VValueSingle.h"

namespace plim {

class VBlob_info;

class VBlob : public VValueSingle
{
public:
	VBlob() = default;
	explicit VBlob(bool inNull) : VValueSingle(inNull) {}
	VBlob(const VBlob&) = default;
	VBlob& operator=(const VBlob&) = default;
	~VBlob() override = default;

	// The blob operations, in this order after those of single values.
	virtual uint64 GetSize() const = 0;
	virtual VError SetSize(uint64 inNewSize) = 0;
	// Copies min(count, size - offset) bytes from the offset, stores that number in outRead
	// when given, and returns 0 when the whole count was copied, else the end-of-data error.
	virtual VError GetData(void* outData, size_t inCount, int32 inOffset = 0, size_t* outRead = nullptr) const = 0;
	virtual VError PutData(const void* inData, size_t inCount, int32 inOffset = 0) = 0;
	// SetSize(count), then the bytes at offset 0; the first error.
	virtual VError FromData(const void* inData, size_t inCount);

	// Whether the pointer and stream forms carry the blob: their signed 32-bit length holds at
	// most 2^31 - 1 bytes. A larger blob has neither form: its writers write nothing of it.
	bool FitsForms() const { return GetSize() <= VStream::kMaxFormLength; }

	// Overrides of the value interface shared by every blob.
	const VValueInfo* GetValueInfo() const override;
	void Clear() override;
	bool CanBeEvaluated() const override { return false; }
	using VValue::GetFullSpaceOnDisk;
	uint64 GetFullSpaceOnDisk(unsigned long long& ioReference) const override;
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	void GetValue(VValueSingle& outValue) const override;
	void FromValue(const VValueSingle& inValue) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	static const VBlob_info sInfo;

	// The errors of blob operations (kernel errors).
	static constexpr VError kErrorMemory = MakeKernelError(100);
	static constexpr VError kErrorEndOfData = MakeKernelError(200);
	static constexpr VError kErrorWriteRefused = MakeKernelError(204);

protected:
	// A null blob is empty.
	void DoNullChanged() override;

	// The copy behind every GetData: from the bytes at inBytes of inSize.
	static VError _CopyOut(const void* inBytes, uint64 inSize, void* outData, size_t inCount, int32 inOffset,
						   size_t* outRead);
	// The length and bytes of the stream form; a blob the length cannot carry is refused with
	// VE_INVALID_PARAMETER, stored in the stream, before anything is written.
	VError _WriteForm(VStream* ioStream, const void* inBytes, uint64 inSize) const;
	// The pointer form: a 32-bit length, then the bytes. Null, with nothing written, for a blob
	// the length cannot carry.
	static void* _WritePtrForm(void* ioData, const void* inBytes, uint64 inSize);
};

// A blob that owns its bytes, in a buffer of the memory manager tagged "memb".
class VBlobWithPtr : public VBlob
{
public:
	VBlobWithPtr() = default;
	// A copy of the bytes in a block of exactly that size; empty when it cannot be had.
	VBlobWithPtr(const void* inData, size_t inCount);
	VBlobWithPtr(const VBlobWithPtr& inOther);
	// The source's bytes, through its GetData; a null source gives an empty blob.
	explicit VBlobWithPtr(const VBlob& inOther);
	VBlobWithPtr& operator=(const VBlobWithPtr&) = delete;
	~VBlobWithPtr() override = default;

	VValue* Clone() const override { return new VBlobWithPtr(*this); }

	uint64 GetSize() const override { return fData.GetDataSize(); }
	// Exactly the new size (bytes beyond the old size are not initialised); the flags stay.
	VError SetSize(uint64 inNewSize) override;
	VError GetData(void* outData, size_t inCount, int32 inOffset = 0, size_t* outRead = nullptr) const override;
	// Grows with spare room; the size never shrinks here. Not null, dirty.
	VError PutData(const void* inData, size_t inCount, int32 inOffset = 0) override;
	VError FromData(const void* inData, size_t inCount) override;

	// The bytes, valid until the next change.
	const void* GetDataPtr() const { return fData.GetDataPtr(); }

	bool FromValueSameKind(const VValue* inValue) override;
	void GetValue(VValueSingle& outValue) const override;
	void FromValue(const VValueSingle& inValue) override;

	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	// A 32-bit length, then the bytes. Reading refuses a negative length and one beyond the
	// stream's remaining bytes before allocating anything.
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	uint64 GetStreamSpace() const override { return GetSize() + 4; }

private:
	VError _Resize(uint64 inNewSize);

	VMemoryBuffer<1024, 2, 1048576> fData;
};

// A blob over constant bytes that it neither copies nor frees; the owner keeps them alive as
// long as the blob. Every change is refused with the kernel error 204.
class VConstBlobWithPtr : public VBlob
{
public:
	VConstBlobWithPtr(const void* inData, uint64 inCount) : fData(inData), fCount(inData == nullptr ? 0 : inCount) {}
	VConstBlobWithPtr(const VConstBlobWithPtr& inOther) = default;
	VConstBlobWithPtr& operator=(const VConstBlobWithPtr&) = delete;
	~VConstBlobWithPtr() override = default;

	VValue* Clone() const override { return new VConstBlobWithPtr(*this); }

	uint64 GetSize() const override { return fCount; }
	VError SetSize(uint64 inNewSize) override;
	VError GetData(void* outData, size_t inCount, int32 inOffset = 0, size_t* outRead = nullptr) const override;
	VError PutData(const void* inData, size_t inCount, int32 inOffset = 0) override;
	VError FromData(const void* inData, size_t inCount) override;

	const void* GetDataPtr() const { return fData; }

	bool FromValueSameKind(const VValue* inValue) override;
	void GetValue(VValueSingle& outValue) const override;

	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	uint64 GetStreamSpace() const override { return fCount + 4; }

private:
	const void* fData;
	uint64 fCount;
};

// The descriptor of kind 11: owning blobs; the pointer form is a 32-bit length and the bytes.
class VBlob_info : public VValueInfo_default<VBlobWithPtr, ValueKind_Blob>
{
public:
	VBlob_info() : VValueInfo_default(ValueKind_Blob, ValueKind_Blob) {}

	VValue* LoadFromPtr(const void* inBackStore, bool inRefOnly) const override;
	// Swaps the length only and returns the position just after it.
	void* ByteSwapPtr(void* inBackStore, bool inFromNative) const override;
	uint64 GetSizeOfValueDataPtr(const void* inPtrToValueData) const override;
	uint64 GetAvgSpace() const override { return 0; }
};

}  // namespace plim
