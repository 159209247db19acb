#pragma once
// `VFileStream` is the stream over a file: it opens the file when the stream opens (read-only
// with read-ahead, or read-write with a shared lock) and keeps one memory buffer for reading and
// writing, written back when needed. Transfers larger than the buffer bypass it. A stream
// destroyed while writing writes back what it buffered.

#include "VStream.h"
#include "XMacFile.h"

namespace plim
{

class VFile;
class VFileDesc;

class VFileStream : public VStream
{
public:
	VFileStream(const VFile* inFile, FileOpenOptions inWriteOptions = 0);
	~VFileStream() override;

	// Sets the preferred size and rebuilds the buffer; true when one was obtained.
	bool SetBufferSize(size_t inSize);
	void AllocateBuffer(size_t inSize);
	void ReleaseBuffer();

	size_t GetBufferCapacity() const { return size_t(fBufferCapacity); }
	const VFile* GetVFile() const { return fFile; }

protected:
	VError DoOpenReading() override;
	VError DoOpenWriting() override;
	VError DoCloseReading() override;
	VError DoCloseWriting(bool inSetSize) override;
	VError DoPutData(const void* inData, size_t inCount) override;
	VError DoGetData(void* outData, size_t* ioCount) override;
	int64 DoGetSize() override;
	VError DoSetSize(int64 inSize) override;
	VError DoSetPos(int64 inPos) override;
	VError DoFlush() override;

private:
	// Asks for a block of inSize bytes, halving the size until one is obtained (none at 1).
	void _Allocate(size_t inSize);
	void _CloseHandle();

	const VFile* fFile;
	VFileDesc* fDesc;
	int64 fSize;
	int64 fBufferStart;
	int64 fBufferFill;
	int64 fBufferCapacity;
	size_t fPreferredSize;
	uint8* fBuffer;
	FileOpenOptions fWriteOptions;
};

} // namespace plim
