#include "VComponentManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "BundleInfo.h"
#include "VFileIterator.h"
#include "VFolder.h"
#include "VIntlMgr.h"

namespace plim
{

namespace
{

const VString kLocalizationExtension(".lproj");

// The dialect of a localisation name of the main bundle ("French", "fr", "pt-BR"): its English
// language name first, then its language tag.
bool _DialectOfBundleLocalization(const VString& inName, DialectCode& outDialect)
{
	DialectCode dialect = DC_USER;
	if (VIntlMgr::GetDialectCodeWithISOLanguageName(inName, dialect) ||
		VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(inName, dialect, true, true))
	{
		outDialect = dialect;
		return true;
	}
	return false;
}

// The names of the main bundle's localisations: its resource folders "<name>.lproj", in name
// order. None when the program does not run from a bundle.
std::vector<VString> _MainBundleLocalizations()
{
	std::vector<VString> names;
	const std::string& bundle = BundleInfo::GetMain().GetBundlePath();
	if (bundle.empty())
		return names;
	std::string resources = bundle + "/Contents/Resources/";
	VRefPtr<VFolder> folder(new VFolder(VString(resources.c_str()), FilePathStyle_Posix), true);
	for (VFolderIterator it(folder.Get(), FSIteratorOptions_Folders | FSIteratorOptions_ResolveLinks); it.IsValid(); ++it)
	{
		VString name;
		it->GetName(name);
		if (name.GetLength() > kLocalizationExtension.GetLength() && name.EndsWith(kLocalizationExtension))
			names.push_back(name.Before(name.GetLength() - kLocalizationExtension.GetLength() + 1));
	}
	std::sort(names.begin(), names.end(), [](const VString& a, const VString& b) { return a.CompareToStringRaw(b) == CompareResult_Smaller; });
	return names;
}

// The main bundle's localisation for the user: for each of the user's languages in order, a
// localisation of that dialect, else one of the same language; without any, the bundle's
// development region when it is one of them, else the first. 1033 when the bundle has none or
// the chosen name is no known language.
DialectCode _PreferredMainBundleDialect()
{
	std::vector<VString> names = _MainBundleLocalizations();
	std::vector<std::pair<VString, DialectCode>> known;
	for (const VString& name : names)
	{
		DialectCode dialect = DC_USER;
		if (_DialectOfBundleLocalization(name, dialect))
			known.emplace_back(name, dialect);
	}
	std::vector<uint32> wanted;
	VIntlMgr::GetSystemUIDialectCodes(wanted);
	if (wanted.empty())
		wanted.push_back(DC_ENGLISH_US);
	for (uint32 dialect : wanted)
	{
		for (const auto& [name, code] : known)
		{
			if (code == dialect)
				return code;
		}
		for (const auto& [name, code] : known)
		{
			if ((code & 0x3FF) == (dialect & 0x3FF))
				return code;
		}
	}
	if (names.empty())
		return DC_ENGLISH_US;
	const VString* chosen = &names.front();
	if (std::optional<std::string> region = BundleInfo::GetMain().GetString("CFBundleDevelopmentRegion"))
	{
		VString development(region->c_str());
		for (const VString& name : names)
		{
			if (name.EqualToString(development, false))
			{
				chosen = &name;
				break;
			}
		}
	}
	DialectCode dialect = DC_ENGLISH_US;
	return _DialectOfBundleLocalization(*chosen, dialect) ? dialect : DC_ENGLISH_US;
}

} // namespace

DialectCode VComponentManager::GetLocalizationLanguage(VFolder* inFolder, bool inIsBundle, DialectCode inDialect)
{
	if (inFolder == nullptr || !inFolder->Exists())
		return DC_USER;
	VRefPtr<VFolder> searched(inFolder);
	if (inIsBundle)
		searched = VRefPtr<VFolder>(new VFolder(*inFolder, VString("Contents/Resources/"), FilePathStyle_Posix), true);

	DialectCode wanted = inDialect != 0 ? inDialect : _PreferredMainBundleDialect();

	// One code receives every lookup: a failed tag lookup sets it to -2, a failed name lookup
	// leaves it, so after the walk it tells about the last localisation folder seen.
	DialectCode last = DC_USER;
	bool found = false;
	bool sawEnglish = false;
	for (VFolderIterator it(searched.Get(), FSIteratorOptions_Folders | FSIteratorOptions_ResolveLinks);
		 it.IsValid() && last != wanted; ++it)
	{
		VString name;
		it->GetName(name);
		int32 position = name.Find(kLocalizationExtension, 1, false);
		if (position <= 0)
			continue;
		VString language = name.Before(position);
		bool recognised = VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(language, last, true, true) ||
						  VIntlMgr::GetDialectCodeWithISOLanguageName(language, last);
		if (!recognised)
			continue;
		if (last == wanted)
			found = true;
		if (last == DC_ENGLISH_US)
			sawEnglish = true;
	}
	if (found)
		return wanted;
	return sawEnglish ? DC_ENGLISH_US : last;
}

} // namespace plim
