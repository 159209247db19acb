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
	// bytes moved). Calls follow one another until the whole count is moved (one call moves at
	// most 2 GiB - 4 KiB), the end of the file is reached or a call fails. ioCount becomes the
	// bytes moved, but stays as it was when a failure came before any byte. A read that reached
	// the end gives plim 200; a failure gives its POSX code, and a write call that took nothing
	// without an error POSX 22.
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
