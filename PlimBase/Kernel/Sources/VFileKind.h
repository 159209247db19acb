#pragma once
// `VFileKind` describes a type of document: an identifier, a description, the OS type codes and
// the name extensions of its files, and the identifiers of the kinds it conforms to.
// `VFileKindManager` is the process-wide registry: kinds by identifier, extension or OS type,
// public ones made on demand by the platform, private ones registered by the program.

#include <map>
#include <vector>

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class VFileKind : public VObject, public IRefCountable
{
public:
	VFileKind(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
			  const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs, bool inPublic);
	static VFileKind* Create(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
							 const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs,
							 bool inPublic);

	const VString& GetID() const { return fID; }
	const VString& GetDescription() const { return fDescription; }
	const std::vector<VString>& GetExtensions() const { return fExtensions; }
	const std::vector<VString>& GetOsKinds() const { return fOsKinds; }
	bool IsPublic() const { return fPublic; }

	// Case and diacritics do not count.
	bool MatchExtension(const VString& inExtension) const;
	// Exact.
	bool MatchOsKind(const VString& inOsKind) const;
	bool GetPreferredExtension(VString& outExtension) const;
	bool GetPreferredOsKind(VString& outOsKind) const;
	bool GetParentIDs(std::vector<VString>& outIDs) const;
	bool ConformsTo(const VFileKind& inOther) const;
	bool ConformsTo(const VString& inID) const;

private:
	VString fDescription;
	VString fID;
	std::vector<VString> fOsKinds;
	std::vector<VString> fExtensions;
	std::vector<VString> fParentIDs;
	bool fPublic;
};

class VFileKindManager : public VObject, public IRefCountable
{
public:
	static bool Init();
	static void DeInit();
	static VFileKindManager* Get() { return sManager; }

	VFileKind* RetainFileKind(const VString& inID);
	VFileKind* RetainFirstFileKindMatchingWithExtension(const VString& inExtension);
	VFileKind* RetainFirstFileKindMatchingWithOsKind(const VString& inOsKind);
	void RegisterPrivateFileKind(const VString& inID, const std::vector<VString>& inOsKinds,
								 const VString& inDescription, const std::vector<VString>& inExtensions,
								 const std::vector<VString>& inParentIDs);
	void RegisterPrivateFileKind(const VString& inID, const VString& inDescription,
								 const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs);
	void RegisterLocalizedString(int inNumber, const VString& inText);
	void GetLocalizedString(int inNumber, VString& outText) const;

	VFileKindManager();

protected:
	~VFileKindManager() override;

private:
	// Identifiers that differ only in case or diacritics are one key.
	struct Less
	{
		bool operator()(const VString& inA, const VString& inB) const
		{
			return inA.CompareToString(inB, false) == CompareResult_Smaller;
		}
	};
	void _Store(const VString& inID, VFileKind* inKind);

	std::map<VString, VFileKind*, Less> fKinds;
	VString fLocalizedStrings[2];

	static VFileKindManager* sManager;
};

} // namespace plim
