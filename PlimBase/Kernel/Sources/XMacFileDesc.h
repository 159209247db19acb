#pragma once
// The platform half of an open-file handle: an owned descriptor and a position of its own.
// Reads and writes are positional (pread/pwrite), so the descriptor's shared offset is never
// used; a call interrupted by a signal is repeated after letting the other fibres run. Every
// operation returns 0, 'POSX' << 32 | errno, or the end-of-data code for a short read.

#include "PlimTypes.h"
#include "VObject.h"

namespace plim
{

class XMacFileDesc : public VObject
{
public:
	// Takes over the descriptor: the destructor closes it.
	explicit XMacFileDesc(int inDescriptor);
	~XMacFileDesc() override;
	XMacFileDesc(const XMacFileDesc&) = delete;
	XMacFileDesc& operator=(const XMacFileDesc&) = delete;

	int GetDescriptor() const { return fDescriptor; }

	VError GetSize(long long* outSize) const;
	// The position stays where it is.
	VError SetSize(long long inSize) const;
	// At inOffset from the start, or from the current position (which then advances by the
	// bytes moved). ioCount becomes the bytes moved. A short read gives plim 200, a short write
	// POSX 22.
	VError GetData(void* outBuffer, size_t& ioCount, long long inOffset, bool inFromStart);
	VError PutData(const void* inBuffer, size_t& ioCount, long long inOffset, bool inFromStart);
	VError GetPos(long long* outPosition) const;
	// Not validated: a negative position makes the next transfer fail in the system call.
	VError SetPos(long long inOffset, bool inFromStart);
	VError Flush() const;

	// A test may make the next pread/pwrite of any handle fail once with EINTR, to see it retried.
	static void InterruptNextTransferForTest();

private:
	int fDescriptor;
	int64 fPosition;
};

} // namespace plim
