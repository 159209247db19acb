/*
 * Starts the task manager and the error link once for the program, and stops them in reverse
 * order. When the report variable is set, the start-up step instead writes the language chosen for
 * the main bundle and ends the process before a test body runs. The fixture gives each test its
 * own folder, which the path helpers turn into toolbox paths.
 */
#include "ComponentTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BundleInfo.h"
#include "VComponentManager.h"
#include "VError.h"
#include "VFolder.h"
#include "VTask.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

class ComponentEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString("ComponentTests"));
		if (const char* report = std::getenv(kLanguageReportVariable))
		{
			const std::string bundle = BundleInfo::GetMain().GetBundlePath();
			DialectCode dialect = 0;
			{
				VRefPtr<VFolder> folder(new VFolder(PosixFolderPath(bundle)), true);
				dialect = VComponentManager::GetLocalizationLanguage(folder.Get(), true, 0);
			}
			{
				std::ofstream out(report);
				out << (bundle.empty() ? std::string("no bundle") : std::to_string(dialect)) << "\n";
			}
			// _Exit runs no destructors, so the block above closes the report file first.
			std::fflush(nullptr);
			std::_Exit(0);
		}
	}
	void TearDown() override
	{
		VErrorProcessLink::Detach();
		VTaskMgr::DeInit();
	}
};
[[maybe_unused]] ::testing::Environment* const sEnvironment =
	::testing::AddGlobalTestEnvironment(new ComponentEnvironment);

} // namespace

VFilePath PosixFolderPath(const fs::path& inPath)
{
	std::string text = inPath.string() + "/";
	return VFilePath(VString(text.c_str()), FilePathStyle_Posix);
}

VFilePath PosixFilePath(const fs::path& inPath)
{
	return VFilePath(VString(inPath.string().c_str()), FilePathStyle_Posix);
}

void ComponentFolder::SetUp()
{
	char pattern[] = "/tmp/plim-components-XXXXXX";
	// mkdtemp writes the final name into its argument, so pattern must be a writable array.
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	fDir = pattern;
}

void ComponentFolder::TearDown()
{
	std::error_code ignored;
	fs::remove_all(fDir, ignored);
}

} // namespace plim::test
