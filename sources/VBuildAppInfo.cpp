/*
 * Loads thirteen text fields from a JSON object through a table of key and field pairs, and hands
 * them back by position. Loading and positional lookup keep separate lists, so a new field must be
 * entered in both.
 */
#include "VBuildAppInfo.h"

#include "BuildKeys.h"

using namespace plim;

VError VBuildAppInfo::FromJSON(const VJSONObject& inObject) { return _Init(inObject); }

const VString& VBuildAppInfo::GetField(int inPosition) const
{
	// Static, so the reference returned for an out-of-range position outlives the call.
	static const VString sEmpty;
	const VString* fields[kFieldCount] = {};
	fields[0] = &fName;
	for (int i = 0; i < 9; ++i)
		fields[1 + i] = &fUnused2[i];
	const VString* named[] = {&fVersion,      &fCopyright,       &fComment,      &fCompanyName, &fLegalTrademarks,
	                          &fPrivateBuild, &fSpecialBuild,    &fInternalName, &fFileDescription,
	                          &fUserIconPath, &fIcon,            &fIconFolder};
	// These fill indexes 10 to 21: position 11 reads fields[10], which is named[0], the version.
	for (int i = 0; i < 12; ++i)
		fields[10 + i] = named[i];
	for (int i = 0; i < 9; ++i)
		fields[22 + i] = &fUnused23[i];
	return inPosition >= 1 && inPosition <= kFieldCount ? *fields[inPosition - 1] : sEmpty;
}

VError VBuildAppInfo::_Init(const VJSONObject& inObject)
{
	const struct
	{
		const char* fKey;
		VString* fField;
	} table[] = {
	    {BABuildInfoName, &fName},
	    {BABuildInfoVersion, &fVersion},
	    {BABuildInfoCopyright, &fCopyright},
	    {BABuildInfoComment, &fComment},
	    {BABuildInfoCompanyName, &fCompanyName},
	    {BABuildInfoLegalTRADEMARKS, &fLegalTrademarks},
	    {BABuildInfoPrivateBuild, &fPrivateBuild},
	    {BABuildInfoSpecialBuild, &fSpecialBuild},
	    {BABuildInfoInternalName, &fInternalName},
	    {BABuildInfoFileDescription, &fFileDescription},
	    {BABuildUserIconPath, &fUserIconPath},
	    {BABuildIconName, &fIcon},
	    {BABuildIconFolder, &fIconFolder},
	};
	// Clearing keeps a second load from leaving values of the first.
	for (const auto& entry : table)
	{
		// Only JSON strings count: anything else leaves the field empty.
		if (!inObject.GetPropertyAsString(VString(entry.fKey), *entry.fField))
			entry.fField->Clear();
	}
	// Missing keys are not reported: an empty object also gives VE_OK.
	return VE_OK;
}
