#pragma once
// `VFileDesc` is the handle of one open file, as `VFile::Open` gives it: it reads and writes at
// absolute offsets or at a position of its own, tells and changes the size and flushes to disk.
// Native failures become file errors carrying count, offset and size. Deleting it closes the file.

#include "PlimTypes.h"
#include "VObject.h"
#include "XMacFile.h"
#include "XMacFileDesc.h"

namespace plim
{

class VFile;

// Error numbers of open-file handles (component 'plim').
constexpr VError VE_FILE_CANNOT_GET_POS = MakeKernelError(213);
constexpr VError VE_FILE_CANNOT_SET_POS = MakeKernelError(214);
constexpr VError VE_FILE_CANNOT_READ = MakeKernelError(215);
constexpr VError VE_FILE_CANNOT_WRITE = MakeKernelError(216);
constexpr VError VE_FILE_CANNOT_FLUSH = MakeKernelError(217);
constexpr VError VE_FILE_CANNOT_GET_SIZE = MakeKernelError(218);
constexpr VError VE_FILE_CANNOT_SET_SIZE = MakeKernelError(219);

class VFileDesc : public VObject
{
public:
	// Retains the file, for which every error of the handle is reported; takes the descriptor;
	// the position starts at 0. Made by the platform layer, and by `VFile::SetContent` on the
	// descriptor of its temporary sibling, so that its errors name the file it replaces.
	VFileDesc(const VFile* inFile, int inDescriptor, FileAccess inAccess);
	~VFileDesc() override;
	VFileDesc(const VFileDesc&) = delete;
	VFileDesc& operator=(const VFileDesc&) = delete;

	FileAccess GetMode() const { return fAccess; }
	const VFile* GetParentVFile() const { return fFile; }
	int GetDescriptor() const { return fImpl.GetDescriptor(); }
	const XMacFileDesc& GetImpl() const { return fImpl; }

	// 0 after a failure.
	int64 GetSize() const;
	VError SetSize(int64 inSize) const;
	// Absolute offsets: the position is neither used nor moved. The count moved is stored also
	// after a failure.
	VError GetData(void* outBuffer, size_t inCount, int64 inOffset, size_t* outCount) const;
	VError PutData(const void* inBuffer, size_t inCount, int64 inOffset, size_t* outCount) const;
	// At the position plus the offset; the position moves past the bytes moved.
	VError GetDataAtPos(void* outBuffer, size_t inCount, int64 inOffset = 0, size_t* outCount = nullptr);
	VError PutDataAtPos(const void* inBuffer, size_t inCount, int64 inOffset = 0, size_t* outCount = nullptr);
	int64 GetPos() const;
	VError SetPos(int64 inOffset, bool inFromStart);
	VError Flush() const;

private:
	VError _Transfer(bool inRead, void* ioBuffer, size_t inCount, int64 inOffset, bool inFromStart,
					 size_t* outCount) const;

	FileAccess fAccess;
	const VFile* fFile;
	mutable XMacFileDesc fImpl;
};

} // namespace plim
