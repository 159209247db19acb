#pragma once
// The descriptive build information of an application (name, version, legal notices, icons),
// read from a JSON object with the build keys. Fields whose key is absent or not a JSON string
// are empty.

#include "VJSONObject.h"
#include "VObject.h"
#include "VString.h"

class VBuildAppInfo : public plim::VObject
{
public:
	static constexpr int kFieldCount = 31;

	VBuildAppInfo() = default;
	~VBuildAppInfo() override = default;

	plim::VError FromJSON(const plim::VJSONObject& inObject);

	// The field at a 1-based position in declaration order (empty outside 1..31).
	const plim::VString& GetField(int inPosition) const;

	const plim::VString& GetName() const { return fName; }
	const plim::VString& GetVersion() const { return fVersion; }
	const plim::VString& GetCopyright() const { return fCopyright; }
	const plim::VString& GetComment() const { return fComment; }
	const plim::VString& GetCompanyName() const { return fCompanyName; }
	const plim::VString& GetLegalTrademarks() const { return fLegalTrademarks; }
	const plim::VString& GetPrivateBuild() const { return fPrivateBuild; }
	const plim::VString& GetSpecialBuild() const { return fSpecialBuild; }
	const plim::VString& GetInternalName() const { return fInternalName; }
	const plim::VString& GetFileDescription() const { return fFileDescription; }
	const plim::VString& GetUserIconPath() const { return fUserIconPath; }
	const plim::VString& GetIcon() const { return fIcon; }
	const plim::VString& GetIconFolder() const { return fIconFolder; }

private:
	plim::VError _Init(const plim::VJSONObject& inObject);

	plim::VString fName;              // 1
	plim::VString fUnused2[9];        // 2 to 10
	plim::VString fVersion;           // 11
	plim::VString fCopyright;         // 12
	plim::VString fComment;           // 13
	plim::VString fCompanyName;       // 14
	plim::VString fLegalTrademarks;   // 15
	plim::VString fPrivateBuild;      // 16
	plim::VString fSpecialBuild;      // 17
	plim::VString fInternalName;      // 18
	plim::VString fFileDescription;   // 19
	plim::VString fUserIconPath;      // 20
	plim::VString fIcon;              // 21
	plim::VString fIconFolder;        // 22
	plim::VString fUnused23[9];       // 23 to 31
};
