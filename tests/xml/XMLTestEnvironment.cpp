// The process pieces every XML test relies on: those of the file suites, and the XML library's
// platform layer.
#include "../support/FileProcessEnvironment.h"
#include "VXMLParser.h"

namespace
{

class XMLTestEnvironment : public plim::test::FileProcessEnvironment
{
public:
	XMLTestEnvironment() : FileProcessEnvironment("XMLTests") {}

protected:
	void StartMore() override { plim::VXMLParser::Init(); }
	void StopMore() override { plim::VXMLParser::DeInit(); }
};

[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new XMLTestEnvironment);

} // namespace
