#pragma once
// Helpers of the tests of values too large for their stream forms: address space that reads as
// zeros and takes no memory, so that a blob of gigabytes costs nothing, and a write-only stream
// that counts what it is given and keeps only its first bytes.

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "VStream.h"

namespace plim::test {

// The largest length a signed 32-bit length field carries.
inline constexpr uint64 kLargestFormLength = 0x7FFFFFFF;

// A private read-only mapping of zero pages reserved without swap: reading it maps the one zero
// page, so the mapping takes no memory whatever its size.
class StReservedZeros
{
public:
	explicit StReservedZeros(size_t inSize) : fSize(inSize)
	{
		void* block = ::mmap(nullptr, inSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		fBytes = block == MAP_FAILED ? nullptr : block;
	}
	~StReservedZeros()
	{
		if (fBytes != nullptr)
			::munmap(fBytes, fSize);
	}
	StReservedZeros(const StReservedZeros&) = delete;
	StReservedZeros& operator=(const StReservedZeros&) = delete;

	const void* Bytes() const { return fBytes; }
	size_t Size() const { return fSize; }

private:
	void* fBytes;
	size_t fSize;
};

// Counts the bytes written and keeps the first kKept of them; reading is refused.
class CountingStream : public VStream
{
public:
	static constexpr size_t kKept = 64;

	~CountingStream() override { ReleaseResources(); }

	uint64 Count() const { return fCount; }
	const std::vector<uint8>& Kept() const { return fKept; }

protected:
	VError DoPutData(const void* inData, size_t inCount) override
	{
		const size_t keep = std::min(inCount, kKept - std::min(kKept, fKept.size()));
		const uint8* bytes = static_cast<const uint8*>(inData);
		fKept.insert(fKept.end(), bytes, bytes + keep);
		fCount += inCount;
		return VE_OK;
	}
	VError DoGetData(void*, size_t* ioCount) override
	{
		*ioCount = 0;
		return VE_STREAM_NOT_READING;
	}
	int64 DoGetSize() override { return int64(fCount); }
	VError DoSetSize(int64) override { return VE_OK; }

private:
	uint64 fCount = 0;
	std::vector<uint8> fKept;
};

}  // namespace plim::test
