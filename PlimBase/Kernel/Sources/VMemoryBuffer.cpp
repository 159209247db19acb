#include "VMemoryBuffer.h"

namespace plim {

// The one growth policy the toolbox uses, compiled once here.
template class VMemoryBuffer<1024, 2, 1048576>;

}  // namespace plim
