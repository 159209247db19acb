/*
 * Holds the descriptions of document types and the one registry that finds them by identifier,
 * extension or OS type. A lookup tries the stored kinds first and then asks XMacFile for a public
 * one; a kind made for an identifier or an extension can be stored for later calls, one made for
 * an OS type is not. The registry holds a reference of its own to each stored kind, and the Retain
 * methods give the caller another to release. Init has to run before Get returns a registry.
 */
#include "VFileKind.h"

#include "XMacFile.h"

namespace plim
{

VFileKind::VFileKind(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
					 const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs, bool inPublic)
    : fDescription(inDescription), fID(inID), fOsKinds(inOsKinds), fExtensions(inExtensions), fParentIDs(inParentIDs),
      fPublic(inPublic)
{
}

VFileKind* VFileKind::Create(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
							 const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs,
							 bool inPublic)
{
	return new VFileKind(inID, inOsKinds, inDescription, inExtensions, inParentIDs, inPublic);
}

bool VFileKind::MatchExtension(const VString& inExtension) const
{
	for (const VString& extension : fExtensions)
		if (extension.EqualToString(inExtension, false))
			return true;
	return false;
}

bool VFileKind::MatchOsKind(const VString& inOsKind) const
{
	for (const VString& osKind : fOsKinds)
		if (osKind.EqualToString(inOsKind, true))
			return true;
	return false;
}

bool VFileKind::GetPreferredExtension(VString& outExtension) const
{
	if (fExtensions.empty())
	{
		outExtension.Clear();
		return false;
	}
	// The first extension is the preferred one, so the order given at creation matters.
	outExtension = fExtensions.front();
	return true;
}

bool VFileKind::GetPreferredOsKind(VString& outOsKind) const
{
	if (fOsKinds.empty())
	{
		outOsKind.Clear();
		return false;
	}
	outOsKind = fOsKinds.front();
	return true;
}

bool VFileKind::GetParentIDs(std::vector<VString>& outIDs) const
{
	outIDs = fParentIDs;
	return !outIDs.empty();
}

bool VFileKind::ConformsTo(const VFileKind& inOther) const { return XMacFile::IsFileKindConformsTo(*this, inOther); }

bool VFileKind::ConformsTo(const VString& inID) const
{
	VFileKindManager* manager = VFileKindManager::Get();
	if (manager == nullptr)
		return false;
	// This lookup may create and store the kind, so a mere test can add to the registry; an
	// unknown identifier gives false.
	VRefPtr<VFileKind> other(manager->RetainFileKind(inID), true);
	return other && ConformsTo(*other);
}

// The registry

VFileKindManager* VFileKindManager::sManager = nullptr;

bool VFileKindManager::Init()
{
	if (sManager == nullptr)
		sManager = new VFileKindManager();
	return true;
}

void VFileKindManager::DeInit()
{
	// The static pointer is cleared before the release, so Get already returns null while the
	// kinds are being let go.
	VFileKindManager* manager = sManager;
	sManager = nullptr;
	ReleaseRefCountable(&manager);
}

VFileKindManager::VFileKindManager()
{
	fLocalizedStrings[0] = "All";
	fLocalizedStrings[1] = "All readable documents";
}

VFileKindManager::~VFileKindManager()
{
	for (auto& entry : fKinds)
		entry.second->Release();
}

void VFileKindManager::_Store(const VString& inID, VFileKind* inKind)
{
	auto found = fKinds.find(inID);
	if (found != fKinds.end())
	{
		// Storing the same object again must change nothing: releasing it first could destroy it
		// before it is retained.
		if (found->second != inKind)
		{
			found->second->Release();
			found->second = RetainRefCountable(inKind);
		}
	}
	else
		fKinds.emplace(inID, RetainRefCountable(inKind));
}

VFileKind* VFileKindManager::RetainFileKind(const VString& inID)
{
	auto found = fKinds.find(inID);
	if (found != fKinds.end())
		return RetainRefCountable(found->second);
	VFileKind* kind = XMacFile::CreatePublicFileKind(inID);
	// The map takes its own reference, and the one from the creation goes to the caller.
	if (kind != nullptr)
		_Store(inID, kind);
	return kind;
}

VFileKind* VFileKindManager::RetainFirstFileKindMatchingWithExtension(const VString& inExtension)
{
	// The map is sorted by identifier, so the first match is the first in that order, not the
	// first registered.
	for (auto& entry : fKinds)
		if (entry.second->MatchExtension(inExtension))
			return RetainRefCountable(entry.second);
	VFileKind* kind = XMacFile::CreatePublicFileKindFromExtension(inExtension);
	// A kind already stored under this identifier stays, so a lookup never replaces a registered
	// kind; the caller still gets the new object.
	if (kind != nullptr && fKinds.find(kind->GetID()) == fKinds.end())
		_Store(kind->GetID(), kind);
	return kind;
}

VFileKind* VFileKindManager::RetainFirstFileKindMatchingWithOsKind(const VString& inOsKind)
{
	for (auto& entry : fKinds)
		if (entry.second->MatchOsKind(inOsKind))
			return RetainRefCountable(entry.second);
	return XMacFile::CreatePublicFileKindFromOsKind(inOsKind);
}

void VFileKindManager::RegisterPrivateFileKind(const VString& inID, const std::vector<VString>& inOsKinds,
											   const VString& inDescription, const std::vector<VString>& inExtensions,
											   const std::vector<VString>& inParentIDs)
{
	// Registering an identifier again replaces the stored kind, while holders of the old one keep
	// theirs.
	VRefPtr<VFileKind> kind(VFileKind::Create(inID, inOsKinds, inDescription, inExtensions, inParentIDs, false), true);
	_Store(inID, kind.Get());
}

void VFileKindManager::RegisterPrivateFileKind(const VString& inID, const VString& inDescription,
											   const std::vector<VString>& inExtensions,
											   const std::vector<VString>& inParentIDs)
{
	RegisterPrivateFileKind(inID, std::vector<VString>(), inDescription, inExtensions, inParentIDs);
}

void VFileKindManager::RegisterLocalizedString(int inNumber, const VString& inText)
{
	// An empty text or another number is ignored, so the text set before, or the constructor's
	// default, remains.
	if ((inNumber == 0 || inNumber == 1) && !inText.IsEmpty())
		fLocalizedStrings[inNumber] = inText;
}

void VFileKindManager::GetLocalizedString(int inNumber, VString& outText) const
{
	// For another number outText is left as the caller passed it.
	if (inNumber == 0 || inNumber == 1)
		outText = fLocalizedStrings[inNumber];
}

} // namespace plim
