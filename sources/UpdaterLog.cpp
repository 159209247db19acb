#include "UpdaterLog.h"

#include <cstdarg>

#include "VFileError.h"
#include "VLogger.h"
#include "VSystem.h"
#include "VValueBag.h"

using namespace plim;

namespace
{

void _VLog(unsigned int inLevel, const char* inFormat, va_list inArgs)
{
	VString text;
	text.VPrintf(inFormat, inArgs);
	ILogger* logger = VErrorProcessLink::GetLogger();
	if (logger == nullptr)
		return;
	VValueBag* bag = new VValueBag;
	ILoggerBagKeys::message.Set(bag, text);
	ILoggerBagKeys::level.Set(bag, inLevel);
	ILoggerBagKeys::component_signature.Set(bag, kUpdaterLogSignature);
	logger->LogBag(bag);
	bag->Release();
}

} // namespace

void Log(unsigned int inLevel, const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_VLog(inLevel, inFormat, args);
	va_end(args);
}

void LogError(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_VLog(ELogLevel_Error, inFormat, args);
	va_end(args);
}

void LogInfo(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_VLog(ELogLevel_Info, inFormat, args);
	va_end(args);
}

void LogDebug(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_VLog(ELogLevel_Debug, inFormat, args);
	va_end(args);
}

void DumpErrorStack(VErrorContext* inContext, bool inNewestFirst)
{
	if (inContext == nullptr)
		return;
	// A copy of the list: logging may itself push nothing, but the references keep each error
	// alive while it is written.
	const std::vector<VRefPtr<VErrorBase>> errors = inContext->GetErrors();
	if (inNewestFirst)
	{
		for (auto it = errors.rbegin(); it != errors.rend(); ++it)
			_LogError(*it);
	}
	else
	{
		for (const auto& error : errors)
			_LogError(error);
	}
}

void _LogError(VRefPtr<VErrorBase> inError)
{
	if (inError.Get() == nullptr)
		return;
	const VString text = ReadableDescription(*inError);
	LogError("%S", &text);
}

VError ThrowErrorWithPath(VError inCode, const VFilePath& inPath)
{
	if (inCode != VE_OK)
	{
		StThrowError<VErrorBase> error(inCode);
		error.SetParam("path", inPath.GetPath());
	}
	return inCode;
}

VError ThrowErrorWithPaths(VError inCode, const VFilePath& inSource, const VFilePath& inDestination)
{
	if (inCode != VE_OK)
	{
		StThrowError<VErrorBase> error(inCode);
		error.SetParam("srcPath", inSource.GetPath());
		error.SetParam("dstPath", inDestination.GetPath());
	}
	return inCode;
}

VError ThrowServiceError(VError inCode, const VString& inServiceName)
{
	if (inCode != VE_OK)
	{
		StThrowError<VErrorBase> error(inCode);
		error.SetParam("ServiceName", inServiceName);
	}
	return inCode;
}

void DisplayMessage(const char* inText)
{
	VString message;
	message.FromCString(inText);
	uint32 answer = 0;
	VSystem::DisplayNotification(VString("Debug"), message, 0, &answer);
}

VString PosixText(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	return posix;
}

VString PosixTextOfNative(const VString& inNativePath)
{
	// A native full path starts with its volume's name and holds a ':' after it; a POSIX text
	// starts with '/'.
	if (inNativePath.IsEmpty() || inNativePath.GetUniChar(1) == '/' || inNativePath.FindUniChar(':') == 0)
		return inNativePath;
	const VFilePath path(inNativePath, FilePathStyle_Native);
	if (!path.IsValid())
		return inNativePath;
	const VString posix = PosixText(path);
	return posix.IsEmpty() ? inNativePath : posix;
}

namespace
{

// The parameters of the updater's errors and of the toolbox's file errors that hold a native path.
const char* const kPathParameters[] = {"path", "srcPath", "dstPath", "from", "to", "backupPath",
                                       "installPath", "record", "destination", "source", "dest"};

// An error as the updater hands it on once its run is over: the same code, task and parameters,
// with the description a person reads.
class VReadableError : public VErrorBase
{
public:
	explicit VReadableError(const VErrorBase& inError) : VErrorBase(inError), fDescription(ReadableDescription(inError)) {}

	void GetErrorDescription(VString& outText) const override { outText = fDescription; }

private:
	VString fDescription;
};

} // namespace

VString ReadableDescription(const VErrorBase& inError)
{
	VString text;
	// A text of the error's own, not made from its parameters, reads as it is.
	if (dynamic_cast<const VErrorUserGenerated*>(&inError) != nullptr || dynamic_cast<const VErrorImported*>(&inError) != nullptr ||
	    dynamic_cast<const VReadableError*>(&inError) != nullptr)
	{
		inError.GetErrorDescription(text);
	}
	else
	{
		// The description is made from a copy whose path parameters are POSIX texts. A file
		// error is copied as one: the toolbox's own texts name its item through it.
		const auto describe = [&text](VErrorBase& ioReadable) {
			VValueBag* parameters = ioReadable.GetBag();
			for (const char* name : kPathParameters)
			{
				const StPackedDictionaryKey key(name);
				VString value;
				if (parameters->GetAttribute(key) != nullptr && parameters->GetValue(key, value))
					parameters->SetValue(key, PosixTextOfNative(value));
			}
			ioReadable.GetErrorDescription(text);
		};
		if (const auto* fileError = dynamic_cast<const VFileError*>(&inError); fileError != nullptr)
		{
			VFileError readable(*fileError);
			describe(readable);
		}
		else
		{
			VErrorBase readable(inError);
			describe(readable);
		}
	}
	if (text.IsEmpty())
		inError.GetErrorString(text);
	return text;
}

void MakeErrorsReadable(VErrorContext& ioContext)
{
	const std::vector<VRefPtr<VErrorBase>> errors = ioContext.GetErrors();
	const bool failedForMemory = ioContext.FailedForMemory();
	ioContext.Flush();
	for (const VRefPtr<VErrorBase>& error : errors)
	{
		VErrorBase* readable = dynamic_cast<VReadableError*>(error.Get()) != nullptr ? error.Get() : new VReadableError(*error);
		ioContext.PushError(readable);
		if (readable != error.Get())
			readable->Release();
	}
	ioContext.SetFailedForMemory(failedForMemory);
}

VError MoveBackupToTrash(VFolder& ioBackup)
{
	const VString backupPosix = PosixText(ioBackup.GetPath());
	VFilePath trashed;
	const VError moved = ioBackup.MoveToTrash(&trashed);
	if (moved == VE_OK && !trashed.IsEmpty())
	{
		const VString trashedPosix = PosixText(trashed);
		LogInfo("The backup %S was moved to the Trash: %S", &backupPosix, &trashedPosix);
	}
	return moved;
}

VString ReadableBackupList(const std::vector<VFilePath>& inBackups)
{
	constexpr size_t kNamed = 5;
	VString list;
	for (size_t i = 0; i < inBackups.size() && i < kNamed; ++i)
	{
		if (!list.IsEmpty())
			list += VString(", ");
		list += VString("'");
		list += PosixText(inBackups[i]);
		list += VString("'");
	}
	if (inBackups.size() > kNamed)
		list.AppendPrintf(", and %d more, which the log names with all the others", int(inBackups.size() - kNamed));
	return list;
}
