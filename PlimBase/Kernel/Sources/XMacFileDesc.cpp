#include "XMacFileDesc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "VTask.h"
#include "XMacFile.h"

namespace plim
{

namespace
{
std::atomic<bool> sInterruptNext{false};

bool TakeInterrupt() { return sInterruptNext.exchange(false); }

void YieldBeforeRetry()
{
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

void XMacFileDesc::InterruptNextTransferForTest() { sInterruptNext.store(true); }

VError XMacFileDesc::GetSize(long long* outSize) const
{
	struct stat st;
	if (::fstat(fDescriptor, &st) != 0)
	{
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

// Runs one positional transfer, again after each interruption (the test seam stands in for a
// signal); the byte count, or -1 with errno set by a failure that is not an interruption.
namespace {

template <typename Transfer>
ssize_t TransferRetryingInterrupts(Transfer&& inTransfer)
{
	for (;;)
	{
		ssize_t n;
		if (TakeInterrupt())
		{
			n = -1;
			errno = EINTR;
		}
		else
			n = inTransfer();
		if (n >= 0 || errno != EINTR)
			return n;
		YieldBeforeRetry();
	}
}

} // namespace

VError XMacFileDesc::GetData(void* outBuffer, size_t& ioCount, long long inOffset, bool inFromStart)
{
	const int64 position = inFromStart ? inOffset : fPosition + inOffset;
	const ssize_t n = TransferRetryingInterrupts(
		[&] { return ::pread(fDescriptor, outBuffer, ioCount, off_t(position)); });
	if (n < 0)
		return MakePosixError(errno);
	const size_t asked = ioCount;
	ioCount = size_t(n);
	if (!inFromStart)
		fPosition += n;
	return ioCount == asked ? VE_OK : VE_STREAM_EOF;
}

VError XMacFileDesc::PutData(const void* inBuffer, size_t& ioCount, long long inOffset, bool inFromStart)
{
	const int64 position = inFromStart ? inOffset : fPosition + inOffset;
	const ssize_t n = TransferRetryingInterrupts(
		[&] { return ::pwrite(fDescriptor, inBuffer, ioCount, off_t(position)); });
	if (n < 0)
		return MakePosixError(errno);
	const size_t asked = ioCount;
	ioCount = size_t(n);
	if (!inFromStart)
		fPosition += n;
	return ioCount == asked ? VE_OK : MakePosixError(EINVAL);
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
