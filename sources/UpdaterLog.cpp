#include "UpdaterLog.h"

#include <cstdarg>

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
	VString text;
	inError->GetErrorDescription(text);
	if (text.IsEmpty())
		inError->GetErrorString(text);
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
