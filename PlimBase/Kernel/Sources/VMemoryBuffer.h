#pragma once
// A growable byte buffer over one raw block of the memory manager: the bytes in use and the
// block's size. It receives file contents, Base64 output, child-process output and binary JSON,
// and backs blobs. Appends grow the block with spare room (amortized constant time); `_Enlarge`
// sets an exact size. The toolbox uses `VMemoryBuffer<1024, 2, 1048576>`, also spelled
// `VMemoryBuffer<>`: sizes rounded up to 1 KiB, growth by half the needed size, at most 1 MiB.

#include <cstddef>
#include <cstring>

#include "VMemory.h"
#include "VObject.h"

namespace plim {

template <std::size_t kRoundStep = 1024, std::size_t kGrowthDivisor = 2, std::size_t kGrowthCap = 1048576>
class VMemoryBuffer : public VObject
{
	static_assert(kRoundStep > 0 && kGrowthDivisor > 0, "the growth policy needs a step and a divisor");

public:
	VMemoryBuffer() : fMemMgr(VCppMemMgr::Get()) {}
	VMemoryBuffer(const VMemoryBuffer& inOther) : fMemMgr(VCppMemMgr::Get()) { *this = inOther; }
	~VMemoryBuffer() override { Clear(); }

	// Copies the source's bytes; when there is no memory for them, this buffer is unchanged.
	VMemoryBuffer& operator=(const VMemoryBuffer& inOther)
	{
		if (this == &inOther)
			return *this;
		if (inOther.fDataSize == 0)
		{
			Clear();
			return *this;
		}
		if (inOther.fDataSize != fAllocatedSize && !_Enlarge(inOther.fDataSize))
			return *this;
		std::memcpy(fDataPtr, inOther.fDataPtr, inOther.fDataSize);
		fDataSize = inOther.fDataSize;
		return *this;
	}

	// Makes the block exactly inSize bytes (greater than 0), keeping the bytes that fit. False
	// when there is no memory; the buffer and its old block are then unchanged.
	bool _Enlarge(unsigned long inSize)
	{
		// A zero size would free the block under the buffer.
		if (fMemMgr == nullptr || inSize == 0)
			return false;
		void* block = fDataPtr == nullptr ? fMemMgr->Malloc(inSize, false, int(FourCC("memb")), -1)
										  : fMemMgr->Realloc(fDataPtr, inSize);
		if (block == nullptr)
			return false;
		fDataPtr = block;
		fAllocatedSize = inSize;
		if (fDataSize > fAllocatedSize)
			fDataSize = fAllocatedSize;
		return true;
	}

	// Grows for at least inSize bytes (greater than 0) with spare room: inSize plus
	// inSize / divisor (at most the cap), rounded up to the step; exactly inSize when that much
	// cannot be had. False, with the buffer unchanged, when neither can.
	bool _EnlargeAmortized(unsigned long inSize)
	{
		const unsigned long target = AmortizedSize(inSize);
		if (target >= inSize && _Enlarge(target))
			return true;
		return _Enlarge(inSize);
	}

	// The block size _EnlargeAmortized asks for first, for inSize needed bytes.
	static constexpr unsigned long AmortizedSize(unsigned long inSize)
	{
		unsigned long extra = inSize / kGrowthDivisor;
		if (extra > kGrowthCap)
			extra = kGrowthCap;
		return (inSize + extra + (kRoundStep - 1)) / kRoundStep * kRoundStep;
	}

	// Appends inCount bytes; false, with nothing written, when the block cannot grow.
	bool PutData(const void* inData, std::size_t inCount)
	{
		if (inCount == 0)
			return true;
		if (inCount > ~std::size_t(0) - fDataSize)
			return false;
		if (fAllocatedSize < fDataSize + inCount && !_EnlargeAmortized(fDataSize + inCount))
			return false;
		std::memcpy(static_cast<char*>(fDataPtr) + fDataSize, inData, inCount);
		fDataSize += inCount;
		return true;
	}

	// Frees the block: no data, nothing allocated.
	void Clear()
	{
		if (fDataPtr != nullptr && fMemMgr != nullptr)
			fMemMgr->Free(fDataPtr);
		fDataPtr = nullptr;
		fDataSize = 0;
		fAllocatedSize = 0;
	}

	// A fresh block of exactly inSize bytes, all of them counted as data (their content is
	// undefined). False when it cannot be had; the buffer is then empty.
	bool SetSize(std::size_t inSize)
	{
		Clear();
		if (inSize == 0 || fMemMgr == nullptr)
			return inSize == 0;
		fDataPtr = fMemMgr->Malloc(inSize, false, int(FourCC("memb")), -1);
		if (fDataPtr == nullptr)
			return false;
		fDataSize = inSize;
		fAllocatedSize = inSize;
		return true;
	}

	// Counts the first inSize bytes of the block as data, for callers that wrote into it
	// directly; clamped to the allocated size.
	void SetDataSize(std::size_t inSize) { fDataSize = inSize <= fAllocatedSize ? inSize : fAllocatedSize; }

	// Hands the block to the caller, who frees it with VMemory::DisposePtr; the buffer is left
	// empty.
	void* StealData(std::size_t* outSize)
	{
		void* block = fDataPtr;
		if (outSize != nullptr)
			*outSize = fDataSize;
		fDataPtr = nullptr;
		fDataSize = 0;
		fAllocatedSize = 0;
		return block;
	}

	void* GetDataPtr() { return fDataPtr; }
	const void* GetDataPtr() const { return fDataPtr; }
	std::size_t GetDataSize() const { return fDataSize; }
	std::size_t GetAllocatedSize() const { return fAllocatedSize; }

private:
	VCppMemMgr* fMemMgr;
	void* fDataPtr = nullptr;
	std::size_t fDataSize = 0;
	std::size_t fAllocatedSize = 0;
};

}  // namespace plim
