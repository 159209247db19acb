/*
 * Supplies the parts of the file and folder interfaces that need no knowledge of the platform.
 * Text reading and writing are built on the virtual GetContent and SetContent, which move raw
 * bytes; character sets, line ends and the byte-order mark are handled here around them. Folder
 * comparison relies only on the paths.
 */
#include "IFileSystemObject.h"

#include <cstring>

#include "VError.h"
#include "VMemory.h"

namespace plim
{

bool IFolder::IsSameFolder(const IFolder* inOther) const
{
	return inOther != nullptr && VFilePath::EqualItemTexts(GetPath().GetPath(), inOther->GetPath().GetPath());
}

VError IFile::GetContentAsString(VString& outText, CharSet inDefaultCharSet, ECarriageReturnMode inMode) const
{
	VMemoryBuffer<> buffer;
	const VError error = GetContent(buffer);
	if (error != VE_OK)
		outText.Clear();
	else
	{
		outText.FromBlockWithOptionalBOM(buffer.GetDataPtr(), buffer.GetDataSize(), inDefaultCharSet);
		outText.ConvertCarriageReturns(inMode);
	}
	return error;
}

VError IFile::SetContentAsString(const VString& inText, CharSet inCharSet, ECarriageReturnMode inMode,
								 bool inWithByteOrderMark) const
{
	VString text(inText);
	text.ConvertCarriageReturns(inMode);
	VFromUnicodeConverter* converter = VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet);
	if (converter == nullptr || !converter->IsValid())
	{
		ReleaseRefCountable(&converter);
		return ThrowPlainError(MakeKernelError(208));
	}
	// An empty text skips the conversion, so block stays null and used stays 0, and SetContent is
	// called with zero bytes.
	void* block = nullptr;
	uint64 used = 0;
	const bool converted =
	    text.IsEmpty() || converter->ConvertRealloc(text.GetCPointer(), text.GetLength(), block, used, 0);
	// Released before the result is tested, so none of the exits below has to do it.
	converter->Release();
	if (!converted)
	{
		// Nothing is written from a text that could not be converted whole.
		if (block != nullptr)
			VMemory::DisposePtr(block);
		return ThrowPlainError(MakeKernelError(210));
	}
	uint64 bomSize = 0;
	VError error = VE_OK;
	const uint8* bom = inWithByteOrderMark && used > 0 ? VTextConverters::GetBOMForCharSet(inCharSet, bomSize) : nullptr;
	if (bom != nullptr && bomSize > 0)
	{
		// SetContent takes one run of bytes, so mark and text are joined first: a 3-byte UTF-8
		// mark and 5 bytes of text make a block of 8.
		void* joined = VMemory::NewPtr((unsigned long)(bomSize + used), int(FourCC("memb")));
		if (joined == nullptr)
		{
			VMemory::DisposePtr(block);
			return ThrowPlainError(VE_MEMORY_FULL);
		}
		std::memcpy(joined, bom, size_t(bomSize));
		std::memcpy(static_cast<char*>(joined) + bomSize, block, size_t(used));
		error = SetContent(joined, size_t(bomSize + used));
		VMemory::DisposePtr(joined);
	}
	else
		error = SetContent(block, size_t(used));
	if (block != nullptr)
		VMemory::DisposePtr(block);
	return error;
}

} // namespace plim
