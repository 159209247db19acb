#pragma once
// The toolbox's registry of uniform type identifiers: types read from property-list XML
// declarations, linked to the types they conform to, registered as private file kinds, and
// looked up by extension, OS type or MIME type. One registry per process (GetUTIManager).

#include <map>
#include <vector>

#include "VFilePath.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

// Type identifiers, tags and the keys and elements of declarations compare without case.
inline bool SameUTIText(const VString& inA, const VString& inB) { return inA.EqualToString(inB, false); }

class VFile;
class VLocalizationManager;
class VXMLParser;
class VUTIManagerXMLHandler;

extern const VString kUTExportedTypeDeclarationsKey7J;
extern const VString kUTImportedTypeDeclarationsKey7J;
extern const VString kUTTypeIdentifierKey7J;
extern const VString kUTTypeTagSpecificationKey7J;
extern const VString kUTTypeConformsToKey7J;
extern const VString kUTTypeDescriptionKey7J;
extern const VString kUTTypeIconFileKey7J;
extern const VString kUTTypeReferenceURLKey7J;
extern const VString kUTTypeVersionKey7J;
extern const VString kUTTagClassFilenameExtension7J;
extern const VString kUTTagClassMIMEType7J;
extern const VString kUTTagClassOSType7J;
extern const VString kPublicUTIIdentifierPrefix;

class VUTI;

// Identifiers ordered and compared without regard to case and diacritics.
struct VUTIIdentifierLess
{
	bool operator()(const VString& inA, const VString& inB) const
	{
		return inA.CompareToString(inB, false) == CompareResult_Smaller;
	}
};
using VUTIMap = std::map<VString, VRefPtr<VUTI>, VUTIIdentifierLess>;

class VUTI : public VObject, public IRefCountable
{
public:
	VUTI() = default;
	~VUTI() override;

	const VString& GetIdentifier() const { return fIdentifier; }
	void SetIdentifier(const VString& inIdentifier) { fIdentifier = inIdentifier; }
	const VString& GetDescription() const { return fDescription; }
	void SetDescription(const VString& inDescription) { fDescription = inDescription; }
	const VString& GetReference() const { return fReference; }
	void SetReference(const VString& inReference) { fReference = inReference; }
	const VFilePath& GetImagePath() const { return fImagePath; }
	void SetImagePath(const VFilePath& inPath) { fImagePath = inPath; }

	std::vector<VString> GetExtensionsVector() const { return fExtensions; }
	void SetExtensionsVector(const std::vector<VString>& inTags) { fExtensions = inTags; }
	void AddExtension(const VString& inTag) { _AddTag(fExtensions, inTag); }
	std::vector<VString> GetOSTypesVector() const { return fOSTypes; }
	void SetOSTypesVector(const std::vector<VString>& inTags) { fOSTypes = inTags; }
	void AddOSType(const VString& inTag) { _AddTag(fOSTypes, inTag); }
	std::vector<VString> GetMIMETypesVector() const { return fMIMETypes; }
	void SetMIMETypesVector(const std::vector<VString>& inTags) { fMIMETypes = inTags; }
	void AddMIMEType(const VString& inTag) { _AddTag(fMIMETypes, inTag); }
	// This type's extensions and those of its non-temporary ancestors, each once.
	void GetAllExtensionsVector(std::vector<VString>& ioExtensions) const;

	VUTIMap GetParentUTIsMap() const { return fParents; }
	void SetParentUTIsMap(const VUTIMap& inMap) { fParents = inMap; }
	void AddParentUTI(VUTI* inType) { _AddTo(fParents, inType); }
	VUTIMap GetChildrenUTIsMap() const { return fChildren; }
	void SetChildrenUTIsMap(const VUTIMap& inMap) { fChildren = inMap; }
	void AddChildUTI(VUTI* inType) { _AddTo(fChildren, inType); }

	bool IsParent(const VUTI* inType) const;
	bool IsChild(const VUTI* inType) const;
	bool CouldBeAParent(const VUTI* inType) const;
	bool CouldBeAChild(const VUTI* inType) const;
	bool IsChildOrChildOfAParent(const VUTI* inType) const;
	bool ConformsToIdentifier(const VString& inIdentifier) const;

	// Retained for the caller; null when none.
	VUTI* GetHighestParentThatConformsToExtension(const VString& inTag);
	VUTI* GetHighestParentThatConformsToOSType(const VString& inTag);
	VUTI* GetHighestParentThatConformsToMIMEType(const VString& inTag);
	bool ConformsToExtension(const VString& inTag);
	bool ConformsToOSType(const VString& inTag);
	bool ConformsToMIMEType(const VString& inTag);

	void RemoveTemporaryUTI(const VString& inIdentifier);
	bool IsPublic() const;
	bool IsTemporary() const { return fTemporary; }
	void SetTemporary(bool inSet) { fTemporary = inSet; }
	bool IsDynamic() const { return fDynamic; }
	void SetDynamic(bool inSet) { fDynamic = inSet; }

	// Drops every parent and child entry: the links hold references both ways.
	void _Detach();

private:
	static void _AddTag(std::vector<VString>& ioTags, const VString& inTag);
	static void _AddTo(VUTIMap& ioMap, VUTI* inType);
	VUTI* _FindHighest(const std::vector<VString> VUTI::*inTags, const VString& inTag);
	// Whether inType is reached along the links of one direction (parents or children) through
	// types that are not temporary; with inNamedTemporary a direct link to a temporary type
	// counts by its identifier.
	bool _Reaches(const VUTIMap VUTI::*inLinks, const VUTI* inType, bool inNamedTemporary) const;

	VString fIdentifier;
	VString fDescription;
	VString fReference;
	VFilePath fImagePath;
	std::vector<VString> fOSTypes;
	std::vector<VString> fExtensions;
	std::vector<VString> fMIMETypes;
	VUTIMap fParents;
	VUTIMap fChildren;
	bool fTemporary = false;
	bool fDynamic = false;
};

class VUTIManager : public VObject, public IRefCountable
{
public:
	static VUTIManager* GetUTIManager();
	static bool Init() { return true; }
	static bool DeInit();
	static void Delete() { DeInit(); }

	VUTIManager();
	VUTIManager(const VUTIManager&) = delete;
	VUTIManager& operator=(const VUTIManager&) = delete;
	~VUTIManager() override;

	// Parses a declaration file and links its types; false only for a null or missing file. A file
	// that fails to parse registers none of its types.
	bool LoadXMLFile(const VFile* inFile);
	VError AnalyzeXMLFile(const VFile* inFile);
	// False for an empty or already registered identifier.
	bool AddNewUTI(VUTI* inType);
	int32 GetUTIsCount() const { return int32(fTypes.size()); }
	void SetLocalizationManager(VLocalizationManager* inManager) { fLocalizationManager = inManager; }

	bool UTTypeEqual(const VString& inA, const VString& inB) const { return inA.EqualToString(inB, false); }
	// A new vector of retained types the caller releases; null for an empty class or tag.
	std::vector<VUTI*>* UTTypeCreateAllIdentifiersForTag(const VString& inTagClass, const VString& inTag,
														 const VString& inConformingTo);
	VUTI* UTTypeCreatePreferredIdentifierForTag(const VString& inTagClass, const VString& inTag,
												const VString& inConformingTo);
	bool UTTypeConformsTo(const VFile* inFile, const VString& inIdentifier);
	VError ProcessExtractedUTIs();

private:
	VUTIMap fTypes;
	VXMLParser* fParser;
	VUTIManagerXMLHandler* fRootHandler;
	VLocalizationManager* fLocalizationManager = nullptr;

	static VUTIManager* fSingleton;
};

} // namespace plim
