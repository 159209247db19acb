#pragma once
// `VResourceFile` is the abstract base of files that hold typed, numbered resources in the
// manner of a resource fork: a four-character type, a numeric id and a name per resource, with
// string lists stored as "STR#" resources whose strings count from 1. The base reads whole string
// lists over two primitives and runs a release action when the last reference goes.

#include "PlimTypes.h"
#include "VArrayString.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class VResourceFile : public VObject, public IRefCountable
{
public:
	// The primitives of a concrete resource file.
	virtual VError GetNamedResourceID(const VString& inTypeText, const VString& inName, int32* outID) = 0;
	// String number inIndex (from 1) of list inListID; false when there is none.
	virtual bool GetListString(VString& outString, int32 inListID, int32 inIndex) = 0;
	virtual bool NeedsReleaseAction() const = 0;
	virtual void ReleaseAction() = 0;

	// Empties the array and appends strings 1, 2, ... until one is missing. True.
	virtual bool GetStringList(int32 inListID, VArrayString& outStrings);
	// The "STR#" list of that name; false (array untouched) when there is none.
	virtual bool GetStringList(const VString& inListName, VArrayString& outStrings);
	virtual VError Flush() { return VE_OK; }

	static bool Init() { return true; }
	static void DeInit() {}
	static void MakeString(VString&, uint8*) {}

protected:
	~VResourceFile() override = default;
	void DoOnRefCountZero() override;
};

} // namespace plim
