#include "MacUtils.h"

#include <string>

#include "BundleInfo.h"
#include "UpdaterPlatform.h"

using namespace plim;

namespace
{

std::string ToUTF8(const VString& inText)
{
	StStringConverter<char> converted(inText, VTC_UTF_8);
	return std::string(converted.GetCPointer(), converted.GetSize());
}

VString FromUTF8(const std::string& inText)
{
	VString text;
	text.FromBlock(inText.data(), inText.size(), VTC_UTF_8);
	return text;
}

} // namespace

namespace MacUtils
{

const void* LoadInfoPlist(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	auto* info = new BundleInfo;
	if (!info->LoadPlistFile(ToUTF8(posix)))
	{
		delete info;
		return nullptr;
	}
	return info;
}

const void* LoadInfoPlist(const VFolder& inBundle)
{
	VString posix;
	inBundle.GetPath().GetPosixPath(posix);
	auto* info = new BundleInfo;
	if (!info->LoadBundle(ToUTF8(posix)))
	{
		delete info;
		return nullptr;
	}
	return info;
}

void CloseInfoPList(const void* inList) { delete static_cast<const BundleInfo*>(inList); }

void GetKeyValueFromBundle(const void* inList, const VString& inKey, VString& outValue)
{
	outValue.Clear();
	if (inList == nullptr)
		return;
	auto value = static_cast<const BundleInfo*>(inList)->GetString(ToUTF8(inKey));
	if (value)
		outValue = FromUTF8(*value);
}

void GetNameWithoutAccent(const VString& inText, VString& outText)
{
	VString result;
	for (int32 i = 1; i <= inText.GetLength(); ++i)
	{
		result.AppendUniChar(UniChar(updater_platform::FirstUnitOfDecomposition(char16_t(inText.GetUniChar(i)))));
	}
	outText = result;
}

} // namespace MacUtils
