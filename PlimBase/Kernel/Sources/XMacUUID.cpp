#include "XMacUUID.h"

#include <uuid.h>

#include <cstring>

#include "VUUID.h"

namespace plim {

static_assert(sizeof(uuid_t) == sizeof(VUUIDBuffer), "a platform identifier is 16 bytes");

bool XMacUUID::Generate(VUUIDBuffer* outBuffer)
{
	if (outBuffer == nullptr)
		return false;
	uuid_t bytes;
	uuid_generate(bytes);
	// libuuid never reports a failure; an all-zero result would mean it had none to give.
	if (uuid_is_null(bytes))
		return false;
	std::memcpy(outBuffer->fBytes, bytes, sizeof(bytes));
	return true;
}

}  // namespace plim
