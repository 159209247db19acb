// Localisation files read from a scratch folder: the first byte picks an XLIFF file (".xlf",
// bit 0 clear) or a strings file (".strings"), and whether the file's language is checked
// against the manager's (bit 1). A few look-ups follow; the group bags they find hold nothing
// under the empty name, and the names that only inline markup carries must not have become keys.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "VIntlMgr.h"
#include "VLocalizationManager.h"
#include "VXMLBagHandler.h"

using namespace plim;

namespace {

using Names = std::set<std::string>;

// The "resname" attributes of the document read as a plain bag: those of the elements inside a
// source or target (inline markup) and those of every other element.
void CollectResNames(const VValueBag& inBag, bool inInline, Names& ioInline, Names& ioOthers)
{
	VString resname;
	if (inBag.GetValue(StPackedDictionaryKey("resname"), resname))
		(inInline ? ioInline : ioOthers).insert(fuzz::UTF8Of(resname));
	for (int32 i = 1; i <= inBag.GetElementNamesCount(); ++i)
	{
		VString name;
		const VBagArray* children = inBag.GetNthElementName(i, &name);
		const bool inside = inInline || name == VString("source") || name == VString("target");
		for (int32 j = 1; children != nullptr && j <= children->GetCount(); ++j)
			CollectResNames(*children->GetNth(j), inside, ioInline, ioOthers);
	}
}

// Whether a bag or one below it holds something under the empty name: the key of a name longer
// than a key holds, under which nothing may be stored.
bool HoldsTheEmptyName(const VValueBag& inBag)
{
	if (inBag.AttributeExists(StPackedDictionaryKey("")) || inBag.GetElements(StPackedDictionaryKey("")) != nullptr)
		return true;
	for (int32 i = 1; i <= inBag.GetElementNamesCount(); ++i)
	{
		const VBagArray* children = inBag.GetNthElementName(i, nullptr);
		for (int32 j = 1; children != nullptr && j <= children->GetCount(); ++j)
			if (HoldsTheEmptyName(*children->GetNth(j)))
				return true;
	}
	return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	const char* name = (inData[0] & 1) ? "Localizable.strings" : "fuzz.xlf";
	fuzz::WriteScratch(name, inData + 1, inSize - 1);
	StErrorContextInstaller errors(false, true);
	VRefPtr<VLocalizationManager> manager(new VLocalizationManager(DC_ENGLISH_US), true);
	manager->LoadFile(fuzz::ScratchFile(name).Get(), (inData[0] & 2) == 0);
	for (const char* key : {"Hello", "1", "k", "a", ""})
	{
		VString text;
		manager->LocalizeStringWithKey(VString(key), text);
		VRefPtr<VValueBag> group(manager->RetainGroupBag(VString(key)), true);
		if (group && HoldsTheEmptyName(*group))
			fuzz::Broken("a group's bag holds something under the empty name", key);
	}
	// Inline markup is part of a unit's text: a name that only an inline element carries is
	// never a key.
	VRefPtr<VValueBag> document(new VValueBag(), true);
	if ((inData[0] & 1) == 0 && LoadBagFromXML(fuzz::TextOf(inData + 1, inSize - 1), VString(), *document, 0) == VE_OK)
	{
		Names inlineNames, others;
		CollectResNames(*document, false, inlineNames, others);
		for (const std::string& name : inlineNames)
		{
			VString text;
			if (others.count(name) == 0 && manager->LocalizeStringWithKey(fuzz::TextOf(reinterpret_cast<const uint8_t*>(name.data()), name.size()), text))
				fuzz::Broken("an inline element's resname became a key", name);
		}
	}
	return 0;
}
