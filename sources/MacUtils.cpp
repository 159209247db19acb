#include "MacUtils.h"

#include <string>

#include "FileSystemOps.h"
#include "VContainedFile.h"
#include "VErrorContext.h"
#include "PropertyList.h"
#include "UpdaterPlatform.h"

using namespace plim;

namespace
{

// The POSIX text of a path, its components matched ignoring case where the exact spelling is
// missing.
std::string ResolvedPosix(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	std::string path = ToUTF8(posix);
	ResolvePathCase(path);
	return path;
}

VFilePath InfoPlistPath(const VFolder& inBundle)
{
	VFilePath path(inBundle.GetPath());
	path.ToSubFolder(VString("Contents")).ToSubFile(VString("info.plist"));
	return path;
}

} // namespace

namespace MacUtils
{

const void* LoadInfoPlist(const VFilePath& inPath)
{
	if (!inPath.IsValid() || inPath.IsEmpty())
		return nullptr;
	auto* list = new PropertyList;
	if (!list->LoadFile(ResolvedPosix(inPath)))
	{
		delete list;
		return nullptr;
	}
	return list;
}

const void* LoadInfoPlist(const VFolder& inBundle) { return LoadInfoPlist(InfoPlistPath(inBundle)); }

void* CopyMutableInfoPlist(const void* inList)
{
	// The tree itself is copied: a list that has no XML form is copied whole all the same.
	auto* copy = new PropertyList;
	if (inList != nullptr)
		copy->CopyFrom(*static_cast<const PropertyList*>(inList));
	return copy;
}

void SaveInfoPlist(const VFolder& inBundle, const void* inList)
{
	if (inList == nullptr)
		return;
	// A list that XML cannot carry has no XML form, and the old file stays as it was.
	const std::string xml = static_cast<const PropertyList*>(inList)->ToXML();
	if (xml.empty())
		return;
	// Written from the bundle's folder without following a link: a link at "Contents" or at the
	// list itself would lead the write out of the bundle, and is refused.
	StErrorContextInstaller ignored(false, true);
	VRefPtr<VContainedFile> file(new VContainedFile(inBundle.GetPath(), VString("Contents/info.plist")), true);
	file->SetContent(xml.data(), xml.size());
}

void CloseInfoPList(const void* inList) { delete static_cast<const PropertyList*>(inList); }

void GetKeyValueFromBundle(const void* inList, const VString& inKey, VString& outValue)
{
	outValue.Clear();
	if (inList == nullptr)
		return;
	auto value = static_cast<const PropertyList*>(inList)->GetString(ToUTF8(inKey));
	if (value)
		outValue = FromUTF8(*value);
}

void SetKeyValueFromBundle(void* ioList, const VString& inKey, const VString& inValue)
{
	if (ioList != nullptr)
		static_cast<PropertyList*>(ioList)->SetString(ToUTF8(inKey), ToUTF8(inValue));
}

void SetKeyValueFromBundle(void* ioList, const char* inKey, const VString& inValue)
{
	if (ioList != nullptr && inKey != nullptr)
		static_cast<PropertyList*>(ioList)->SetString(inKey, ToUTF8(inValue));
}

void SetKeyValueFromBundle(void* ioList, const VString& inKey, int inValue)
{
	SetKeyValueFromBundle(ioList, inKey, FromUTF8(std::to_string(inValue)));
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

void myCFShow(const char*) {}

} // namespace MacUtils
