#pragma once
// `XMacUUID` makes new universally unique identifiers for `VUUID`. On Linux they come from
// libuuid (random, version 4, when a good random source exists; time-based otherwise), 16 bytes
// in the order libuuid delivers them.

#include "PlimTypes.h"

namespace plim {

class VUUIDBuffer;

class XMacUUID
{
public:
	// Fills the buffer with a new identifier and returns true; false, with the buffer unchanged,
	// when none could be made.
	static bool Generate(VUUIDBuffer* outBuffer);
};

}  // namespace plim
