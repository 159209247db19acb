/*
 * Reads a string list by asking a subclass for one string after another, and lets the subclass act
 * before its last release completes.
 */
#include "VResourceFile.h"

namespace plim
{

bool VResourceFile::GetStringList(int32 inListID, VArrayString& outStrings)
{
	outStrings.SetCount(0);
	VString text;
	for (int32 index = 1; GetListString(text, inListID, index); ++index)
		outStrings.AppendString(text);
	return true;
}

bool VResourceFile::GetStringList(const VString& inListName, VArrayString& outStrings)
{
	VString type;
	type.FromOsType(FourCC("STR#"));
	int32 id = 0;
	if (GetNamedResourceID(type, inListName, &id) != VE_OK)
		return false;
	return GetStringList(id, outStrings);
}

void VResourceFile::DoOnRefCountZero()
{
	// This must come first: the base call may end the object's life.
	if (NeedsReleaseAction())
		ReleaseAction();
	IRefCountable::DoOnRefCountZero();
}

} // namespace plim
