/*
 * Gives an open file its reads, writes, size and position through POSIX calls, turning errno into
 * a VError. GetData and PutData work out an absolute offset, pass it to ReadFullyAt or
 * WriteFullyAt with YieldBeforeRetry as the callback, then store the moved count. Only transfers
 * relative to fPosition, and SetPos, change that field.
 */
#include "XMacFileDesc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "VTask.h"
#include "XMacFile.h"

namespace plim
{

namespace
{

void YieldBeforeRetry()
{
	// A transfer may run before the task manager exists, and then there is nothing to yield to.
	if (VTaskMgr::sInstanceInited)
		VTaskMgr::sInstance.YieldNow();
}
}  // namespace

XMacFileDesc::XMacFileDesc(int inDescriptor) : fDescriptor(inDescriptor), fPosition(0) {}

XMacFileDesc::~XMacFileDesc()
{
	if (fDescriptor >= 0)
		::close(fDescriptor);
}

void XMacFileDesc::InterruptNextTransferForTest() { InterruptNextTransferCall(); }

VError XMacFileDesc::GetSize(long long* outSize) const
{
	struct stat st;
	if (::fstat(fDescriptor, &st) != 0)
	{
		// errno is saved first, before another call can overwrite it.
		const int err = errno;
		if (outSize != nullptr)
			*outSize = 0;
		return MakePosixError(err);
	}
	if (outSize != nullptr)
		*outSize = st.st_size;
	return VE_OK;
}

VError XMacFileDesc::SetSize(long long inSize) const
{
	return ::ftruncate(fDescriptor, off_t(inSize)) == 0 ? VE_OK : MakePosixError(errno);
}

VError XMacFileDesc::GetData(void* outBuffer, size_t& ioCount, long long inOffset, bool inFromStart)
{
	const int64 position = inFromStart ? inOffset : fPosition + inOffset;
	int error = 0;
	const size_t read = ReadFullyAt(fDescriptor, outBuffer, ioCount, position, error, YieldBeforeRetry);
	// Nothing moved, so ioCount and fPosition stay untouched. A failure after some bytes goes on
	// below: both are updated and the error is still returned.
	if (error != 0 && read == 0)
		return MakePosixError(error);
	const size_t asked = ioCount;
	ioCount = read;
	if (!inFromStart)
		fPosition += int64(read);
	if (error != 0)
		return MakePosixError(error);
	// With 50 bytes asked and 30 left, ioCount becomes 30 and the result is VE_STREAM_EOF.
	return read == asked ? VE_OK : VE_STREAM_EOF;
}

VError XMacFileDesc::PutData(const void* inBuffer, size_t& ioCount, long long inOffset, bool inFromStart)
{
	const int64 position = inFromStart ? inOffset : fPosition + inOffset;
	int error = 0;
	const size_t written = WriteFullyAt(fDescriptor, inBuffer, ioCount, position, error, YieldBeforeRetry);
	if (error != 0 && written == 0)
		return MakePosixError(error);
	const size_t asked = ioCount;
	ioCount = written;
	if (!inFromStart)
		fPosition += int64(written);
	if (error != 0)
		return MakePosixError(error);
	// A write call that took nothing and told no error.
	return written == asked ? VE_OK : MakePosixError(EINVAL);
}

VError XMacFileDesc::GetPos(long long* outPosition) const
{
	if (outPosition != nullptr)
		*outPosition = fPosition;
	return VE_OK;
}

VError XMacFileDesc::SetPos(long long inOffset, bool inFromStart)
{
	fPosition = inFromStart ? inOffset : fPosition + inOffset;
	return VE_OK;
}

VError XMacFileDesc::Flush() const { return ::fsync(fDescriptor) == 0 ? VE_OK : MakePosixError(errno); }

} // namespace plim
