/*
 * Reads, writes, sizes and positions one open file through its platform descriptor, and turns
 * failures into errors that name the file. The four data calls differ only in direction and in
 * whether the offset counts from the start or from the current position; they all end in
 * _Transfer. The size, position and flush calls go straight to the platform part and pass its
 * result to WrapFileError.
 */
#include "VFileDesc.h"

#include "VFile.h"
#include "VFileError.h"
#include "VStream.h"

namespace plim
{

VFileDesc::VFileDesc(const VFile* inFile, int inDescriptor, FileAccess inAccess)
    : fAccess(inAccess), fFile(RetainRefCountable(inFile)), fImpl(inDescriptor)
{
}

VFileDesc::~VFileDesc() { ReleaseRefCountable(&fFile); }

namespace
{

// A handle without a file still reports errors, with an empty path.
VFilePath PathOf(const VFile* inFile) { return inFile != nullptr ? inFile->GetPath() : VFilePath(); }

} // namespace

int64 VFileDesc::GetSize() const
{
	// A failure gives 0, as an empty file does, so the return value alone cannot tell them apart.
	long long size = 0;
	if (WrapFileError(fImpl.GetSize(&size), PathOf(fFile), VE_FILE_CANNOT_GET_SIZE) != VE_OK)
		return 0;
	return size;
}

VError VFileDesc::SetSize(int64 inSize) const
{
	return WrapFileError(fImpl.SetSize(inSize), PathOf(fFile), VE_FILE_CANNOT_SET_SIZE,
						 [&](VFileError& inError) { inError.SetParamLong8("size", inSize); });
}

VError VFileDesc::_Transfer(bool inRead, void* ioBuffer, size_t inCount, int64 inOffset, bool inFromStart,
							size_t* outCount) const
{
	size_t count = inCount;
	const VError result = inRead ? fImpl.GetData(ioBuffer, count, inOffset, inFromStart)
								 : fImpl.PutData(ioBuffer, count, inOffset, inFromStart);
	// A failure that leaves count at the requested value is taken as nothing moved: with 100 bytes
	// asked, count still 100 stores 0, while count 40 stores 40.
	if (outCount != nullptr)
		*outCount = (result != VE_OK && count == inCount) ? 0 : count;
	if (result == VE_OK)
		return VE_OK;
	// A short read at a relative position is the normal end of the data: returned quietly.
	if (inRead && !inFromStart && result == VE_STREAM_END_OF_DATA)
		return result;

	long long position = 0;
	fImpl.GetPos(&position);
	const int64 offset = inFromStart ? inOffset : inOffset + position;
	long long size = 0;
	// This result is not wrapped, so a failure here adds no error of its own; the size is then
	// left out.
	const bool hasSize = fImpl.GetSize(&size) == VE_OK;
	auto params = [&](VFileError& inError) {
		inError.SetParamLong8("count", int64(inCount));
		inError.SetParamLong8("offset", offset);
		if (hasSize)
			inError.SetParamLong8("size", size);
	};
	// WrapFileError would not do here: it replaces a native code and pushes nothing for any other,
	// while this case needs both a report and the unchanged code.
	if (result == VE_STREAM_END_OF_DATA)
	{
		// The end of data of an absolute read is reported like a native failure, its code kept.
		VFileError* error = new VFileError(fFile, result);
		params(*error);
		_PushRetainedError(error, result);
		return result;
	}
	return WrapFileError(result, PathOf(fFile), inRead ? VE_FILE_CANNOT_READ : VE_FILE_CANNOT_WRITE, params);
}

VError VFileDesc::GetData(void* outBuffer, size_t inCount, int64 inOffset, size_t* outCount) const
{
	return _Transfer(true, outBuffer, inCount, inOffset, true, outCount);
}

VError VFileDesc::PutData(const void* inBuffer, size_t inCount, int64 inOffset, size_t* outCount) const
{
	return _Transfer(false, const_cast<void*>(inBuffer), inCount, inOffset, true, outCount);
}

VError VFileDesc::GetDataAtPos(void* outBuffer, size_t inCount, int64 inOffset, size_t* outCount)
{
	return _Transfer(true, outBuffer, inCount, inOffset, false, outCount);
}

VError VFileDesc::PutDataAtPos(const void* inBuffer, size_t inCount, int64 inOffset, size_t* outCount)
{
	return _Transfer(false, const_cast<void*>(inBuffer), inCount, inOffset, false, outCount);
}

int64 VFileDesc::GetPos() const
{
	long long position = 0;
	if (WrapFileError(fImpl.GetPos(&position), PathOf(fFile), VE_FILE_CANNOT_GET_POS) != VE_OK)
		return 0;
	return position;
}

VError VFileDesc::SetPos(int64 inOffset, bool inFromStart)
{
	// Read before the move, since a relative offset is reported as an absolute one: from position
	// 100, an offset of -150 is reported as -50.
	long long position = 0;
	fImpl.GetPos(&position);
	const VError result = fImpl.SetPos(inOffset, inFromStart);
	if (result == VE_OK)
		return VE_OK;
	const int64 offset = inFromStart ? inOffset : position + inOffset;
	long long size = 0;
	const bool hasSize = fImpl.GetSize(&size) == VE_OK;
	return WrapFileError(result, PathOf(fFile), VE_FILE_CANNOT_SET_POS, [&](VFileError& inError) {
		inError.SetParamLong8("offset", offset);
		if (hasSize)
			inError.SetParamLong8("size", size);
	});
}

VError VFileDesc::Flush() const { return WrapFileError(fImpl.Flush(), PathOf(fFile), VE_FILE_CANNOT_FLUSH); }

} // namespace plim
