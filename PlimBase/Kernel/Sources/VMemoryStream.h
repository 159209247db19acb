#pragma once
// Streams over memory. `VConstPtrStream` reads a block it does not own and refuses every write;
// `VPtrStream` reads and writes a growable block of its own, whose bytes the caller takes with
// `GetDataPtr`/`GetDataSize` (or `StealData`); `VBlobStream` reads and writes a blob value,
// owned or not. `VStream` does the bookkeeping; these supply the primitives.

#include "VMemoryBuffer.h"
#include "VStream.h"

namespace plim {

class VBlob;

class VConstPtrStream : public VStream
{
public:
	// The bytes stay the caller's and must outlive the stream.
	VConstPtrStream(const void* inData, int64 inSize);
	~VConstPtrStream() override;

	// Points the stream at other bytes; the stream must be closed.
	void SetDataPtr(const void* inData, int64 inSize);
	const void* GetDataPtr() const { return fData; }

protected:
	VError DoOpenWriting() override;
	VError DoPutData(const void* inData, size_t inCount) override;
	VError DoGetData(void* outData, size_t* ioCount) override;
	int64 DoGetSize() override;
	VError DoSetSize(int64 inSize) override;
	VError DoSetPos(int64 inPos) override;

private:
	const uint8* fData;
	int64 fSize;
};

class VPtrStream : public VStream
{
public:
	VPtrStream();
	// Starts with a copy of the bytes (empty when they cannot be copied).
	VPtrStream(const void* inData, size_t inSize);
	~VPtrStream() override;

	const void* GetDataPtr() const { return fBuffer.GetDataPtr(); }
	size_t GetDataSize() const { return fBuffer.GetDataSize(); }
	// Hands the block to the caller, who frees it with VMemory::DisposePtr; the stream is left
	// empty. The stream must be closed.
	void* StealData(size_t* outSize);

protected:
	VError DoPutData(const void* inData, size_t inCount) override;
	VError DoGetData(void* outData, size_t* ioCount) override;
	int64 DoGetSize() override;
	VError DoSetSize(int64 inSize) override;
	VError DoSetPos(int64 inPos) override;

private:
	VMemoryBuffer<1024, 2, 1048576> fBuffer;
};

class VBlobStream : public VStream
{
public:
	// With a blob the stream uses it and leaves it to the caller; with null it makes an empty
	// blob of its own and deletes it with the stream.
	explicit VBlobStream(VBlob* inBlob = nullptr);
	~VBlobStream() override;

	VBlob* GetBlob() const { return fBlob; }

protected:
	VError DoPutData(const void* inData, size_t inCount) override;
	VError DoGetData(void* outData, size_t* ioCount) override;
	int64 DoGetSize() override;
	VError DoSetSize(int64 inSize) override;
	VError DoSetPos(int64 inPos) override;

private:
	VBlob* fBlob;
	bool fOwnsBlob;
};

}  // namespace plim
