/*
 * Builds file errors that carry a path and named parameters, and turns reserved characters of file
 * names into percent codes and back. WrapFileError takes platform results: it lets success and
 * non-native codes through and makes an error object only for a native code, while ThrowFileError
 * makes one in every case. Both let the caller add parameters before the error is pushed, then
 * return a plain code.
 */
#include "VFileError.h"

#include "VFile.h"
#include "VFolder.h"
#include "VLong.h"
#include "VStringPrivate.h"

namespace plim
{

VFileError::VFileError(const VFile* inFile, VError inCode) : VErrorBase(inCode)
{
	// A null file leaves the path empty. _Init must follow the assignment because it copies name
	// and path into the parameters.
	if (inFile != nullptr)
		fPath = inFile->GetPath();
	_Init();
}

VFileError::VFileError(const VFolder* inFolder, VError inCode) : VErrorBase(inCode)
{
	if (inFolder != nullptr)
		fPath = inFolder->GetPath();
	_Init();
}

VFileError::VFileError(const VFilePath& inPath, VError inCode) : VErrorBase(inCode), fPath(inPath) { _Init(); }

VFileError::~VFileError() = default;

void VFileError::_Init()
{
	// "name" is the last component (a folder's without its colon), "path" the whole native text.
	VString name;
	fPath.GetName(name);
	SetParam("name", name);
	SetParam("path", fPath.GetPath());
}

void VFileError::GetErrorDescription(VString& outText) const { VErrorBase::GetErrorDescription(outText); }

void VFileError::GetSubject(VString& outText) const
{
	outText.Clear();
	if (fPath.IsValid() && !fPath.IsEmpty())
		fPath.GetPosixPath(outText);
}

void VFileError::SetParam(const char* inName, const VString& inValue)
{
	GetBag()->SetValue(StPackedDictionaryKey(inName), inValue);
}

void VFileError::SetParamLong(const char* inName, int32 inValue)
{
	GetBag()->SetValue(StPackedDictionaryKey(inName), VLong(inValue));
}

void VFileError::SetParamLong8(const char* inName, int64 inValue)
{
	GetBag()->SetValue(StPackedDictionaryKey(inName), VLong8(inValue));
}

bool IsNativeError(VError inError)
{
	const uint32 component = ErrorComponent(inError);
	return component == kPosixErrorSignature || component == kMachErrorSignature ||
		   component == kCarbonErrorSignature || component == kCocoaErrorSignature;
}

VError WrapFileError(VError inResult, const VFilePath& inPath, VError inOperation,
					 const std::function<void(VFileError&)>& inAddParams)
{
	// Only the number decides success, so a code with a component but number 0 also comes back as
	// VE_OK.
	if (ErrorNumber(inResult) == 0)
		return VE_OK;
	if (!IsNativeError(inResult))
		return inResult;
	VFileError* error = new VFileError(inPath, VErrorBase::EncodedNativeErrorToVError(inResult, inOperation));
	if (inAddParams)
		inAddParams(*error);
	const VError code = error->GetError();
	_PushRetainedError(error, inResult);
	return code;
}

VError ThrowFileError(const VFilePath& inPath, VError inCode, const std::function<void(VFileError&)>& inAddParams)
{
	// No C++ exception is involved and inCode is not tested, so even VE_OK would push an error.
	VFileError* error = new VFileError(inPath, inCode);
	if (inAddParams)
		inAddParams(*error);
	_PushRetainedError(error, 0);
	return inCode;
}

namespace
{

// The percent sign counts as reserved too; otherwise a literal "%41" in a name would come back
// from decoding as "A".
bool IsReservedFileUnit(UniChar inUnit)
{
	if (inUnit > 128)
		return false;
	if (inUnit < 32)
		return true;
	switch (inUnit)
	{
	case '"':
	case '%':
	case '*':
	case '/':
	case ':':
	case '<':
	case '>':
	case '?':
	case '\\':
	case '|':
		return true;
	default:
		return false;
	}
}

} // namespace

VString EncodeReservedFileCharacters(const VString& inText)
{
	const UniChar* units = inText.GetCPointer();
	const int32 length = inText.GetLength();
	int32 reserved = 0;
	for (int32 i = 0; i < length; ++i)
		if (IsReservedFileUnit(units[i]))
			++reserved;
	if (reserved == 0)
		return inText;
	static const char kHex[] = "0123456789ABCDEF";
	VString result;
	// Each reserved unit grows from one to three, hence two more per hit: "a:b" becomes "a%3Ab", 3
	// + 2 * 1 = 5 units. If the buffer cannot be had, the result is an empty string.
	if (result.GetCPointerForWrite(length + 2 * reserved) == nullptr)
		return VString();
	result.Truncate(0);
	for (int32 i = 0; i < length; ++i)
	{
		if (IsReservedFileUnit(units[i]))
		{
			result.AppendUniChar('%');
			result.AppendUniChar(UniChar(kHex[(units[i] >> 4) & 15]));
			result.AppendUniChar(UniChar(kHex[units[i] & 15]));
		}
		else
			result.AppendUniChar(units[i]);
	}
	return result;
}

VString DecodeReservedFileCharacters(const VString& inText)
{
	if (inText.FindUniChar('%') == 0)
		return inText;
	const UniChar* units = inText.GetCPointer();
	const int32 length = inText.GetLength();
	VString result;
	for (int32 i = 0; i < length; ++i)
	{
		// Both digits must be present, so a trailing "%3" is copied as it stands.
		if (units[i] == '%' && i + 2 < length)
		{
			// Like GetHexLong: characters that are not hexadecimal digits are skipped.
			int value = 0;
			for (int k = 1; k <= 2; ++k)
			{
				const int digit = vstring_detail::HexDigitValue(units[i + k]);
				if (digit >= 0)
					value = value * 16 + digit;
			}
			result.AppendUniChar(UniChar(value));
			// With the loop's own step this passes three units. A decoded percent sign is not
			// looked at again, so "%2541" gives "%41" and not "A".
			i += 2;
		}
		else
			result.AppendUniChar(units[i]);
	}
	return result;
}

} // namespace plim
