#pragma once
// The handlers that read an XLIFF file into a localisation manager. The root decides from each
// file element's target language whether its translations are taken and whether they replace
// strings loaded before; groups, trans-units and alt-trans elements have handlers of their own.

#include <vector>

#include "VValueBag.h"
#include "VXMLParser.h"

namespace plim
{

class VLocalizationManager;

// The platform filter of "j7:excludeIf" and "j7:includeIf": sets *ioExcluded when the value
// names one of the known platforms and the filter leaves this one out. Never resets it.
void CheckPlatformTag(const VString& inValue, bool inInclude, bool* ioExcluded);

class VLocalizationXMLHandler : public VObject, public IXMLHandler
{
public:
	explicit VLocalizationXMLHandler(VLocalizationManager* inManager) : fManager(inManager) {}

	IXMLHandler* StartElement(const VString& inElementName) override;
	void SetAttribute(const VString& inName, const VString& inValue) override;
	void SetText(const VString&) override {}

	void SetAvoidLanguageChecking(bool inAvoid) { fNoLanguageCheck = inAvoid; }

private:
	VLocalizationManager* fManager;
	bool fAccept = false;
	bool fReplace = true;
	VString fCurrentElement;
	bool fNoLanguageCheck = false;
};

class VLocalizationGroupHandler : public VObject, public IXMLHandler
{
public:
	VLocalizationGroupHandler(bool inReplace, VLocalizationManager* inManager);
	~VLocalizationGroupHandler() override;

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString& inName, const VString& inValue) override;
	void SetText(const VString&) override {}

private:
	VLocalizationManager* fManager;
	bool fReplace;
	int32 fGroupID = 0;
	std::vector<VString> fResNames;
	VString fGroupType;
	VValueBag* fGroupBag = nullptr;
};

class VLocalizationTransUnitHandler : public VObject, public IXMLHandler
{
public:
	VLocalizationTransUnitHandler(bool inReplace, VLocalizationManager* inManager);
	VLocalizationTransUnitHandler(int32 inGroupID, const std::vector<VString>& inResNames, VValueBag* inGroupBag,
								  bool inReplace, VLocalizationManager* inManager);
	~VLocalizationTransUnitHandler() override;

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString& inName, const VString& inValue) override;
	void SetText(const VString& inText) override;

private:
	VLocalizationManager* fManager;
	bool fReplace;
	VString fCurrentChild;
	int32 fGroupID = 0;
	VValueBag* fGroupBag = nullptr;
	VValueBag* fUnitBag = nullptr;
	int32 fUnitID = 0;
	VString fResName;
	VString fSource{true};
	VString fTarget{true};
	bool fStored = false;
	bool fExcluded = false;
	std::vector<VString> fResNames;
};

class VLocalizationAltTransHandler : public VObject, public IXMLHandler
{
public:
	VLocalizationAltTransHandler(const std::vector<VString>& inResNames, VValueBag* inUnitBag);
	~VLocalizationAltTransHandler() override;

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString& inName, const VString& inValue) override;
	void SetText(const VString& inText) override;

private:
	VValueBag* fUnitBag = nullptr;
	VValueBag* fBag = nullptr;
	VString fCurrentChild;
	int32 fID = 0;
	VString fResName;
	VString fSource{true};
	VString fTarget{true};
	bool fExcluded = false;
	std::vector<VString> fResNames;
};

} // namespace plim
