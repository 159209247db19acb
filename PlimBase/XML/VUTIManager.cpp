/*
 * Keeps a graph of type identifiers and answers which types carry a tag or conform to another
 * type. Loading a file parses new types into fTypes, then ProcessExtractedUTIs swaps temporary
 * parent entries for real links in both directions and registers the types as file kinds. Tag
 * lookups and conformance tests walk up the parent links and pass over temporary types, so a
 * parent counts only once it is linked. The walks end only because the links form no cycle, which
 * the linking step has to preserve.
 */
#include "VUTIManager.h"

#include <algorithm>

#include "VFile.h"
#include "VFileKind.h"
#include "VLocalizationManager.h"
#include "VUTIManagerXMLHandler.h"
#include "VXMLParser.h"

namespace plim
{

const VString kUTExportedTypeDeclarationsKey7J("UTExportedTypeDeclarations");
const VString kUTImportedTypeDeclarationsKey7J("UTImportedTypeDeclarations");
const VString kUTTypeIdentifierKey7J("UTTypeIdentifier");
const VString kUTTypeTagSpecificationKey7J("UTTypeTagSpecification");
const VString kUTTypeConformsToKey7J("UTTypeConformsTo");
const VString kUTTypeDescriptionKey7J("UTTypeDescription");
const VString kUTTypeIconFileKey7J("UTTypeIconFile");
const VString kUTTypeReferenceURLKey7J("UTTypeReferenceURL");
const VString kUTTypeVersionKey7J("UTTypeVersion");
const VString kUTTagClassFilenameExtension7J("public.filename-extension");
const VString kUTTagClassMIMEType7J("public.mime-type");
const VString kUTTagClassOSType7J("com.apple.ostype");
const VString kPublicUTIIdentifierPrefix("public");

VUTIManager* VUTIManager::fSingleton = nullptr;

namespace
{

bool HasTag(const std::vector<VString>& inTags, const VString& inTag)
{
	return std::any_of(inTags.begin(), inTags.end(), [&](const VString& inOne) { return SameUTIText(inOne, inTag); });
}

} // namespace

// VUTI

VUTI::~VUTI() { _Detach(); }

// The spelling added first stays: after txt, TXT is ignored. Lists handed whole to the setters do
// not pass through here.
void VUTI::_AddTag(std::vector<VString>& ioTags, const VString& inTag)
{
	if (!HasTag(ioTags, inTag))
		ioTags.push_back(inTag);
}

void VUTI::_AddTo(VUTIMap& ioMap, VUTI* inType)
{
	if (inType == nullptr || inType->GetIdentifier().GetLength() == 0)
		return;
	ioMap.emplace(inType->GetIdentifier(), VRefPtr<VUTI>(inType));
}

void VUTI::_Detach()
{
	// Moved out first: releasing a type may come back here through its own links.
	VUTIMap parents;
	VUTIMap children;
	parents.swap(fParents);
	children.swap(fChildren);
}

void VUTI::GetAllExtensionsVector(std::vector<VString>& ioExtensions) const
{
	for (const VString& extension : fExtensions)
		_AddTag(ioExtensions, extension);
	for (const auto& [id, parent] : fParents)
		if (!parent->IsTemporary())
			parent->GetAllExtensionsVector(ioExtensions);
}

// Types are matched by identifier, not by address. The recursion passes false, so a temporary type
// counts only as a direct link: if A has the real parent B, and B the temporary parent T,
// CouldBeAParent(T) is true on B but false on A, and IsParent(T) is false on both.
bool VUTI::_Reaches(const VUTIMap VUTI::*inLinks, const VUTI* inType, bool inNamedTemporary) const
{
	if (inType == nullptr)
		return false;
	for (const auto& [id, next] : this->*inLinks)
	{
		const bool live = !next->IsTemporary();
		if ((live || inNamedTemporary) && SameUTIText(id, inType->GetIdentifier()))
			return true;
		if (live && next->_Reaches(inLinks, inType, false))
			return true;
	}
	return false;
}

// The argument is the ancestor: this asks whether inType lies above this type, at whatever
// distance.
bool VUTI::IsParent(const VUTI* inType) const { return _Reaches(&VUTI::fParents, inType, false); }

bool VUTI::IsChild(const VUTI* inType) const { return _Reaches(&VUTI::fChildren, inType, false); }

bool VUTI::CouldBeAParent(const VUTI* inType) const { return _Reaches(&VUTI::fParents, inType, true); }

bool VUTI::CouldBeAChild(const VUTI* inType) const { return _Reaches(&VUTI::fChildren, inType, true); }

// Besides this type's own descendants, those of its non-temporary ancestors count, so a linked
// sibling gives true.
bool VUTI::IsChildOrChildOfAParent(const VUTI* inType) const
{
	if (IsChild(inType))
		return true;
	for (const auto& [id, parent] : fParents)
		if (!parent->IsTemporary() && parent->IsChildOrChildOfAParent(inType))
			return true;
	return false;
}

bool VUTI::ConformsToIdentifier(const VString& inIdentifier) const
{
	if (inIdentifier.GetLength() == 0)
		return false;
	if (SameUTIText(fIdentifier, inIdentifier))
		return true;
	for (const auto& [id, parent] : fParents)
		if (!parent->IsTemporary() && parent->ConformsToIdentifier(inIdentifier))
			return true;
	return false;
}

// The search stops at the first holder of the tag, starting with this type and going depth first
// through the parents in identifier order. A type with the tag therefore returns itself even when
// an ancestor has it too. The result carries a new reference that the caller must release.
VUTI* VUTI::_FindHighest(const std::vector<VString> VUTI::*inTags, const VString& inTag)
{
	if (HasTag(this->*inTags, inTag))
	{
		Retain();
		return this;
	}
	for (const auto& [id, parent] : fParents)
		if (!parent->IsTemporary())
			if (VUTI* found = parent->_FindHighest(inTags, inTag))
				return found;
	return nullptr;
}

VUTI* VUTI::GetHighestParentThatConformsToExtension(const VString& inTag) { return _FindHighest(&VUTI::fExtensions, inTag); }
VUTI* VUTI::GetHighestParentThatConformsToOSType(const VString& inTag) { return _FindHighest(&VUTI::fOSTypes, inTag); }
VUTI* VUTI::GetHighestParentThatConformsToMIMEType(const VString& inTag) { return _FindHighest(&VUTI::fMIMETypes, inTag); }

bool VUTI::ConformsToExtension(const VString& inTag)
{
	VRefPtr<VUTI> found(GetHighestParentThatConformsToExtension(inTag), true);
	return bool(found);
}
bool VUTI::ConformsToOSType(const VString& inTag)
{
	VRefPtr<VUTI> found(GetHighestParentThatConformsToOSType(inTag), true);
	return bool(found);
}
bool VUTI::ConformsToMIMEType(const VString& inTag)
{
	VRefPtr<VUTI> found(GetHighestParentThatConformsToMIMEType(inTag), true);
	return bool(found);
}

void VUTI::RemoveTemporaryUTI(const VString& inIdentifier)
{
	auto parent = fParents.find(inIdentifier);
	if (parent != fParents.end() && parent->second->IsTemporary())
		fParents.erase(parent);
	auto child = fChildren.find(inIdentifier);
	if (child != fChildren.end() && child->second->IsTemporary())
		fChildren.erase(child);
}

bool VUTI::IsPublic() const { return fIdentifier.BeginsWith(kPublicUTIIdentifierPrefix, false); }

// VUTIManager

VUTIManager* VUTIManager::GetUTIManager()
{
	if (fSingleton == nullptr)
		fSingleton = new VUTIManager;
	return fSingleton;
}

bool VUTIManager::DeInit()
{
	if (fSingleton != nullptr)
	{
		VUTIManager* manager = fSingleton;
		// Cleared before the release, so that code run by the destructor cannot get the dying
		// manager through it. A later GetUTIManager starts an empty registry.
		fSingleton = nullptr;
		manager->Release();
	}
	return true;
}

VUTIManager::VUTIManager() : fParser(new VXMLParser), fRootHandler(nullptr)
{
	fRootHandler = new VUTIManagerXMLHandler(this);
}

VUTIManager::~VUTIManager()
{
	fRootHandler->Release();
	delete fParser;
	// Parent and child hold references to each other, so clearing the map alone would leave linked
	// types alive. fTypes still keeps each type while its links are cut.
	for (auto& [id, type] : fTypes)
		type->_Detach();
	fTypes.clear();
}

bool VUTIManager::LoadXMLFile(const VFile* inFile)
{
	if (inFile == nullptr || !inFile->Exists())
		return false;
	// A failed parse still ends in true. Linking covers all known types, so a file may be loaded
	// before the one that declares its parents: the temporary entries wait for a later call.
	AnalyzeXMLFile(inFile);
	ProcessExtractedUTIs();
	return true;
}

VError VUTIManager::AnalyzeXMLFile(const VFile* inFile)
{
	if (inFile == nullptr)
		return VE_OK;
	// The reader only adds types (the ones it made itself): a file that fails to parse is undone
	// by going back to the types known before it.
	const VUTIMap known = fTypes;
	if (!fParser->Parse(inFile, fRootHandler, kXMLParseValidateNever))
		fTypes = known;
	return VE_OK;
}

bool VUTIManager::AddNewUTI(VUTI* inType)
{
	if (inType == nullptr || inType->GetIdentifier().GetLength() == 0)
		return false;
	return fTypes.emplace(inType->GetIdentifier(), VRefPtr<VUTI>(inType)).second;
}

VError VUTIManager::ProcessExtractedUTIs()
{
	// Each ordered pair is tried, A as the parent and B as the child. With public.text as A and
	// public.plain-text as B, a temporary public.text among B's parents becomes a link from B up
	// to A and another from A down to B.
	for (auto& [idA, a] : fTypes)
	{
		for (auto& [idB, b] : fTypes)
		{
			if (SameUTIText(idA, idB))
				continue;
			// This is a copy, so the loop can go on while b's own map loses and gains entries, and
			// the removed placeholder stays alive meanwhile.
			const VUTIMap parents = b->GetParentUTIsMap();
			for (const auto& [idP, p] : parents)
			{
				// A link that would make A conform to B, which conforms to A already, is refused:
				// the placeholder stays, and every walk up or down the links ends.
				if (p->IsTemporary() && SameUTIText(idP, idA) && !a->IsChildOrChildOfAParent(b.Get()) && !a->IsParent(p.Get()) &&
					!a->IsParent(b.Get()))
				{
					// Removal has to come first: _AddTo does not overwrite an entry, so with the
					// placeholder still there AddParentUTI would change nothing.
					b->RemoveTemporaryUTI(idA);
					a->AddChildUTI(b.Get());
					b->AddParentUTI(a.Get());
				}
			}
		}
	}
	if (VFileKindManager* kinds = VFileKindManager::Get())
	{
		for (const auto& [id, type] : fTypes)
		{
			// The description doubles as the lookup key. Without a translation it is registered as
			// it stands, and the type's own description is never changed.
			VString description(type->GetDescription());
			if (fLocalizationManager != nullptr)
			{
				VString localized;
				if (fLocalizationManager->LocalizeStringWithDotStringsKey(description, localized))
					description = localized;
			}
			std::vector<VString> parents;
			for (const auto& [parentID, parent] : type->GetParentUTIsMap())
				parents.push_back(parentID);
			kinds->RegisterPrivateFileKind(id, type->GetOSTypesVector(), description, type->GetExtensionsVector(), parents);
		}
	}
	return VE_OK;
}

std::vector<VUTI*>* VUTIManager::UTTypeCreateAllIdentifiersForTag(const VString& inTagClass, const VString& inTag,
																  const VString&)
{
	if (inTagClass.GetLength() == 0 || inTag.GetLength() == 0)
		return nullptr;
	// A type is listed when it or a non-temporary ancestor has the tag. An unknown class or an
	// unmatched tag gives an empty vector, not null.
	auto* result = new std::vector<VUTI*>;
	for (const auto& [id, type] : fTypes)
	{
		bool conforms = false;
		if (inTagClass.EqualToString(kUTTagClassFilenameExtension7J, false))
			conforms = type->ConformsToExtension(inTag);
		else if (inTagClass.EqualToString(kUTTagClassOSType7J, false))
			conforms = type->ConformsToOSType(inTag);
		else if (inTagClass.EqualToString(kUTTagClassMIMEType7J, false))
			conforms = type->ConformsToMIMEType(inTag);
		if (conforms)
		{
			type->Retain();
			result->push_back(type.Get());
		}
	}
	return result;
}

VUTI* VUTIManager::UTTypeCreatePreferredIdentifierForTag(const VString& inTagClass, const VString& inTag,
														 const VString& inConformingTo)
{
	if (inTagClass.GetLength() == 0 || inTag.GetLength() == 0)
		return nullptr;
	std::vector<VRefPtr<VUTI>> candidates;
	for (const auto& [id, type] : fTypes)
	{
		VUTI* found = nullptr;
		if (inTagClass.EqualToString(kUTTagClassFilenameExtension7J, false))
			found = type->GetHighestParentThatConformsToExtension(inTag);
		else if (inTagClass.EqualToString(kUTTagClassOSType7J, false))
			found = type->GetHighestParentThatConformsToOSType(inTag);
		else if (inTagClass.EqualToString(kUTTagClassMIMEType7J, false))
			found = type->GetHighestParentThatConformsToMIMEType(inTag);
		// _FindHighest has already retained the type, so the pointer adopts that reference instead
		// of adding one. Several types can lead to the same ancestor, hence the search for repeats
		// below.
		VRefPtr<VUTI> candidate(found, true);
		if (!candidate)
			continue;
		if (inConformingTo.GetLength() > 0 && !candidate->ConformsToIdentifier(inConformingTo))
			continue;
		if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
			candidates.push_back(candidate);
	}
	if (candidates.empty())
		return nullptr;
	const bool somePublic = std::any_of(candidates.begin(), candidates.end(), [](const VRefPtr<VUTI>& t) { return t->IsPublic(); });
	// Public types push out the rest: if public.text and com.example.doc both carry txt, only
	// public.text stays. Among those left, the one found first wins.
	if (somePublic)
		candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [](const VRefPtr<VUTI>& t) { return !t->IsPublic(); }),
						 candidates.end());
	return candidates.front().Forget();
}

bool VUTIManager::UTTypeConformsTo(const VFile* inFile, const VString& inIdentifier)
{
	if (inFile == nullptr || !inFile->Exists() || inIdentifier.GetLength() == 0)
		return false;
	VRefPtr<VUTI> byExtension;
	VRefPtr<VUTI> byType;
	VString extension;
	inFile->GetExtension(extension);
	if (extension.GetLength() > 0)
		byExtension.Adopt(UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension7J, extension, VString()));
	uint32 code = 0;
	if (inFile->MAC_GetKind(&code) == VE_OK && code != 0)
	{
		// The code is spelled out from its highest byte down: 0x54455854 gives TEXT, and the final
		// 0 ends the string.
		const char text[5] = {char(code >> 24), char((code >> 16) & 0xFF), char((code >> 8) & 0xFF), char(code & 0xFF), 0};
		byType.Adopt(UTTypeCreatePreferredIdentifierForTag(kUTTagClassOSType7J, VString(text), VString()));
	}
	VUTI* chosen = nullptr;
	if (byExtension && !byType)
		chosen = byExtension.Get();
	else if (!byExtension && byType)
		chosen = byType.Get();
	else if (byExtension && byType)
	{
		// When the two lookups disagree, the OS type's result is used only if the extension's type
		// is one of its ancestors, as it is then the narrower of the two; otherwise the extension
		// decides.
		if (SameUTIText(byExtension->GetIdentifier(), byType->GetIdentifier()))
			chosen = byExtension.Get();
		else
			chosen = byType->IsParent(byExtension.Get()) ? byType.Get() : byExtension.Get();
	}
	return chosen != nullptr && chosen->ConformsToIdentifier(inIdentifier);
}

} // namespace plim
