/*
 * Records return addresses of the calling thread, to be printed or ordered later. LoadFrames fills
 * fFrames and fCount, and the dumps and the ordering read only the first fCount entries, so an
 * empty crawl prints nothing. Symbols are looked up only when dumping, which keeps recording down
 * to a capture and a copy.
 */
#include "XMacStackCrawl.h"

#include <cstring>
#include <string>

#include "CallStack.h"
#include "VString.h"
#include "VSystem.h"
#include "VTextConverter.h"

namespace plim {

void XMacStackCrawl::LoadFrames(uint32 inSkip, uint32 inMax)
{
	// Ten more than kMaxFrames, so a skip of up to ten can still leave a full crawl of 48.
	constexpr int kCaptured = 58;
	void* frames[kCaptured];
	const int count = CaptureReturnAddresses(frames, kCaptured);
	fCount = 0;
	// Leaving here also keeps the unsigned subtraction below from wrapping.
	if (inSkip >= uint32(count))
		return;
	uint32 kept = uint32(count) - inSkip;
	if (kept > inMax)
		kept = inMax;
	if (kept > uint32(kMaxFrames))
		kept = uint32(kMaxFrames);
	std::memcpy(fFrames, frames + inSkip, kept * sizeof(void*));
	fCount = int32(kept);
}

void XMacStackCrawl::Dump(FILE* inFile) const
{
	if (fCount <= 0 || inFile == nullptr)
		return;
	std::string descriptions[kMaxFrames];
	DescribeReturnAddresses(fFrames, fCount, descriptions);
	// Numbers run down while the index runs up: three frames print as 2, 1, 0.
	for (int32 i = 0; i < fCount; ++i)
		std::fprintf(inFile, "  :: frame %u: %s\n", unsigned(fCount - 1 - i), descriptions[i].c_str());
}

void XMacStackCrawl::Dump(VString& ioText) const
{
	for (int32 i = 0; i < fCount; ++i)
	{
		VString name;
		std::string symbol;
		if (FindSymbolName(fFrames[i], symbol))
			VSystem::DemangleSymbol(symbol.c_str(), name);
		else
			name.FromCString("<inline>");
		VString address;
		address.FromHexLong((unsigned long long)(uintptr_t)fFrames[i], true);
		ioText.AppendCString("   {");
		ioText.AppendLong(fCount - 1 - i);
		ioText.AppendCString("} ");
		ioText.AppendString(address);
		ioText.AppendCString(" - ");
		ioText.AppendString(name);
		ioText.AppendCString("\n");
	}
}

bool XMacStackCrawl::operator<(const XMacStackCrawl& inOther) const
{
	if (fCount != inOther.fCount)
		return fCount < inOther.fCount;
	for (int32 i = 0; i < fCount; ++i)
	{
		// Compared as integers, since < on pointers into unrelated objects has no specified order.
		if (fFrames[i] != inOther.fFrames[i])
			return uintptr_t(fFrames[i]) < uintptr_t(inOther.fFrames[i]);
	}
	return false;
}

}  // namespace plim
