#pragma once
// `VFileError` is the error of every failing file or folder operation: a `VErrorBase` that also
// keeps the path it is about and always carries the parameters "name" and "path". This header
// holds the one table of file-error numbers, the rule that wraps a native failure of the platform
// layer into a file error with the operation's number, and the escaping of characters that may
// not stand in a file name.

#include <functional>

#include "VError.h"
#include "VFilePath.h"

namespace plim
{

class VFile;
class VFolder;

// File-error numbers (component 'plim').
constexpr VError VE_FILE_NOT_FOUND_RETURNED = MakeKernelError(600);
constexpr VError VE_FILE_CANNOT_RENAME = MakeKernelError(601);
constexpr VError VE_FILE_CANNOT_OPEN = MakeKernelError(602);
constexpr VError VE_FILE_CANNOT_DELETE = MakeKernelError(604);
constexpr VError VE_FILE_CANNOT_COPY = MakeKernelError(605);
constexpr VError VE_FILE_CANNOT_MOVE = MakeKernelError(606);
constexpr VError VE_FILE_CANNOT_CREATE = MakeKernelError(607);
constexpr VError VE_FILE_CANNOT_GET_ATTRIBUTES = MakeKernelError(608);
constexpr VError VE_FILE_CANNOT_SET_ATTRIBUTES = MakeKernelError(609);
constexpr VError VE_FILE_CANNOT_CREATE_ALIAS = MakeKernelError(610);
constexpr VError VE_FILE_CANNOT_RESOLVE_ALIAS = MakeKernelError(611);
constexpr VError VE_FILE_CANNOT_REVEAL = MakeKernelError(612);
constexpr VError VE_FILE_NOT_XLIFF = MakeKernelError(613);
constexpr VError VE_FILE_CANNOT_EXCHANGE = MakeKernelError(615);
constexpr VError VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE = MakeKernelError(617);
constexpr VError VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FOLDER = MakeKernelError(618);
constexpr VError VE_FOLDER_NOT_EMPTY = MakeKernelError(651);
constexpr VError VE_FOLDER_CANNOT_CREATE = MakeKernelError(652);
constexpr VError VE_FOLDER_CANNOT_DELETE = MakeKernelError(653);
constexpr VError VE_FOLDER_CANNOT_GET_ATTRIBUTES = MakeKernelError(654);
constexpr VError VE_FOLDER_CANNOT_SET_ATTRIBUTES = MakeKernelError(655);
constexpr VError VE_FOLDER_CANNOT_REVEAL = MakeKernelError(656);
constexpr VError VE_FOLDER_CANNOT_RENAME = MakeKernelError(657);
constexpr VError VE_FOLDER_ALREADY_WATCHED = MakeKernelError(659);
constexpr VError VE_FOLDER_CANNOT_COPY_INTO_ITSELF = MakeKernelError(660);
constexpr VError VE_FOLDER_CANNOT_MOVE_TO_TRASH = MakeKernelError(661);
constexpr VError VE_FS_NOT_WRITABLE = MakeKernelError(684);
constexpr VError VE_FS_QUOTA_EXCEEDED = MakeKernelError(685);
constexpr VError VE_FS_INVALID_NAME = MakeKernelError(686);
constexpr VError VE_FS_INVALID_DEFINITION = MakeKernelError(687);

class VFileError : public VErrorBase
{
public:
	VFileError(const VFile* inFile, VError inCode);
	VFileError(const VFolder* inFolder, VError inCode);
	VFileError(const VFilePath& inPath, VError inCode);
	~VFileError() override;

	void GetErrorDescription(VString& outText) const override;
	// The POSIX path of the file or folder, which the toolbox's texts name.
	void GetSubject(VString& outText) const override;

	const VFilePath& GetPath() const { return fPath; }

	// Parameters as the table stores them: 32-bit counts and options, 64-bit offsets and sizes.
	void SetParam(const char* inName, const VString& inValue);
	void SetParamLong(const char* inName, int32 inValue);
	void SetParamLong8(const char* inName, int64 inValue);

private:
	void _Init();

	VFilePath fPath;
};

// True for a code of one of the native components ("POSX", "MACH", "CARB", "COCO").
bool IsNativeError(VError inError);

// Applies the wrapping rule to a platform result: 0 is returned unchanged; a native code makes a
// file error for the path with the operation's number (the Carbon table may give another),
// lets inAddParams fill its parameters, pushes it after the native code and returns its code;
// any other code is returned unchanged without pushing.
VError WrapFileError(VError inResult, const VFilePath& inPath, VError inOperation,
					 const std::function<void(VFileError&)>& inAddParams = nullptr);

// Pushes a file error of the toolbox's own (no native code) and returns its code.
VError ThrowFileError(const VFilePath& inPath, VError inCode,
					  const std::function<void(VFileError&)>& inAddParams = nullptr);

// "%XX" for the units 0-31 and the characters " % * / : < > ? \ |, and back.
VString EncodeReservedFileCharacters(const VString& inText);
VString DecodeReservedFileCharacters(const VString& inText);

} // namespace plim
