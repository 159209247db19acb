#include "VError.h"

namespace plim {

// There is no process object yet, so there is no error context to push on: the error is
// dropped, as it is for any toolbox code that runs before the process exists.
void _ThrowError(VError, const VString*, const VString*, const VString*) {}

}  // namespace plim
