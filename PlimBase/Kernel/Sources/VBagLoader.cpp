/*
 * Hands out UUIDs for objects loaded from bags and translates references to them. With
 * regeneration on, GetUUID fills the map that ResolveUUID reads, so a reference resolved before
 * its target went through GetUUID counts as unknown.
 */
#include "VBagLoader.h"

#include <new>

namespace plim {

namespace BagLoaderKeys {
// A default-constructed UUID is the null one; VUUID::sNullUUID lives in another file whose
// static initialisation may come after this one.
const StBagKeyWithDefault<VUUID, VUUID> uuid("uuid", VUUID());
}  // namespace BagLoaderKeys

VBagLoader::VBagLoader(bool inRegenerateUUIDs, bool inSecondOption)
	: fRegenerateUUIDs(inRegenerateUUIDs), fSecondOption(inSecondOption), fThirdOption(true), fFourthOption(true)
{
}

VBagLoader::~VBagLoader() = default;

bool VBagLoader::GetUUID(const VValueBag& inBag, VUUID& outUUID)
{
	if (!fRegenerateUUIDs)
	{
		if (inBag.GetValue(BagLoaderKeys::uuid, outUUID))
			return true;
		outUUID.Clear();
		outUUID.Regenerate();
		return false;
	}

	VUUID stored;
	if (!inBag.GetValue(BagLoaderKeys::uuid, stored))
	{
		outUUID.Regenerate();
		return false;
	}
	// Null UUIDs stay out of the map: once recorded, one would give every object with a null UUID
	// the same new UUID.
	if (stored.IsNull())
	{
		outUUID.Regenerate();
		return true;
	}
	const auto found = fUUIDs.find(stored);
	if (found != fUUIDs.end())
	{
		outUUID = found->second;
		return true;
	}
	outUUID.Regenerate();
	try
	{
		fUUIDs.emplace(stored, outUUID);
	}
	catch (const std::bad_alloc&)
	{
		// outUUID already holds a new UUID, but references to the old one will not resolve.
		return false;
	}
	return true;
}

bool VBagLoader::ResolveUUID(VUUID& ioUUID) const
{
	if (!fRegenerateUUIDs)
		return true;
	const auto found = fUUIDs.find(ioUUID);
	if (found == fUUIDs.end())
		return false;
	ioUUID = found->second;
	return true;
}

}  // namespace plim
