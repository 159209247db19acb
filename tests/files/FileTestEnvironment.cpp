// The process pieces every file test relies on, set up once for the suite.
#include "../support/FileProcessEnvironment.h"

namespace
{

[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new plim::test::FileProcessEnvironment("FileTests"));

} // namespace
