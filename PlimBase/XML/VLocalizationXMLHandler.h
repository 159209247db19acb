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

// What a trans-unit and an alt-trans share: the attributes (copied into a bag of their own when
// the element has a parent bag), the numeric id, the resource name, the platform filter and the
// texts of the source and target children, which this same handler takes in.
class VLocalizationUnitHandler : public VObject, public IXMLHandler
{
public:
	~VLocalizationUnitHandler() override;

	IXMLHandler* StartElement(const VString& inElementName) override;
	// At the end of a source or target child, nothing more; at the element's own end, DoEnd.
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString& inName, const VString& inValue) override;
	void SetText(const VString& inText) override;

protected:
	// With a parent bag, the element's attributes and text go into a new bag of their own.
	VLocalizationUnitHandler(const std::vector<VString>& inResNames, VValueBag* inParentBag,
							 VLocalizationManager* inManager);

	// The element's own end.
	virtual void DoEnd() = 0;
	// The target text when there is one, else the source text, else empty.
	const VString& GetText() const;
	// True inside a source or target child, inline markup within it included.
	bool IsInText() const;

	VLocalizationManager* fManager;
	VValueBag* fParentBag = nullptr;
	VValueBag* fBag = nullptr;
	VString fCurrentChild;
	// How many inline elements inside the source or target are open.
	int32 fInlineDepth = 0;
	int32 fID = 0;
	VString fResName;
	VString fSource{true};
	VString fTarget{true};
	bool fExcluded = false;
	std::vector<VString> fResNames;
};

// One trans-unit: stores its text in the manager under its codes, composite key, resource name
// and groups, and appends its bag to the group's bag.
class VLocalizationTransUnitHandler : public VLocalizationUnitHandler
{
public:
	VLocalizationTransUnitHandler(bool inReplace, VLocalizationManager* inManager);
	VLocalizationTransUnitHandler(int32 inGroupID, const std::vector<VString>& inResNames, VValueBag* inGroupBag,
								  bool inReplace, VLocalizationManager* inManager);

	// Also takes the alt-trans children.
	IXMLHandler* StartElement(const VString& inElementName) override;

protected:
	void DoEnd() override;

private:
	bool fReplace;
	int32 fGroupID = 0;
	bool fStored = false;
};

// One alt-trans: its bag, with its text, goes into the trans-unit's bag; nothing reaches the
// manager's strings (the manager only tells whether the file being read was refused).
class VLocalizationAltTransHandler : public VLocalizationUnitHandler
{
public:
	VLocalizationAltTransHandler(const std::vector<VString>& inResNames, VValueBag* inUnitBag,
								 VLocalizationManager* inManager)
		: VLocalizationUnitHandler(inResNames, inUnitBag, inManager)
	{
	}

protected:
	void DoEnd() override;
};

} // namespace plim
