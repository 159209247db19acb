#pragma once
// `VBagLoader` accompanies the loading of objects from value bags (`IBaggable`): with UUID
// regeneration on, every object gets a fresh UUID in place of the one stored in its bag (the
// attribute "uuid", `BagLoaderKeys::uuid`), and references between the loaded objects are
// translated through the map of old to new UUIDs. Use one loader, as a rule on the stack, per
// load: give each object its UUID with `GetUUID` first, then resolve references with `ResolveUUID`.

#include <map>

#include "VUUID.h"
#include "VValueBag.h"

namespace plim {

namespace BagLoaderKeys {
// The UUID of an object saved in a bag; the null UUID is the default (never stored).
extern const StBagKeyWithDefault<VUUID, VUUID> uuid;
}  // namespace BagLoaderKeys

class VBagLoader : public VObject
{
public:
	// inSecondOption is kept for the objects being loaded; the loader itself does not read it.
	VBagLoader(bool inRegenerateUUIDs, bool inSecondOption);
	~VBagLoader() override;

	VBagLoader(const VBagLoader&) = delete;
	VBagLoader& operator=(const VBagLoader&) = delete;

	// The UUID the object loaded from the bag is to have. Without regeneration: the stored one
	// (true), or a new one when there is none (false). With regeneration: the new UUID already
	// given for the stored one, or a new one recorded for it (true); a new one for a bag without
	// "uuid" (false) or with a null one (true); false when recording runs out of memory.
	bool GetUUID(const VValueBag& inBag, VUUID& outUUID);
	// Translates a reference to a loaded object: without regeneration true and unchanged; with
	// it, the new UUID and true when the old one was given one, else unchanged and false.
	bool ResolveUUID(VUUID& ioUUID) const;

	bool IsRegeneratingUUIDs() const { return fRegenerateUUIDs; }
	bool GetSecondOption() const { return fSecondOption; }

private:
	bool fRegenerateUUIDs;
	bool fSecondOption;
	// Set by the constructor for the objects being loaded, like the second option; not read here.
	[[maybe_unused]] bool fThirdOption;
	[[maybe_unused]] bool fFourthOption;
	std::map<VUUID, VUUID> fUUIDs;
};

}  // namespace plim
