#pragma once
// What the component suites share: the toolbox set up once for the program, a temporary folder
// per test, and the variable that turns a copy of this program into a reporter of its language.
#include <gtest/gtest.h>

#include <filesystem>

#include "VFilePath.h"

namespace plim::test
{

// Set to a file path: the program writes the language chosen for its main bundle there and ends.
constexpr const char* kLanguageReportVariable = "PLIM_COMPONENTS_LANGUAGE_REPORT";

VFilePath PosixFolderPath(const std::filesystem::path& inPath);
VFilePath PosixFilePath(const std::filesystem::path& inPath);

class ComponentFolder : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	std::filesystem::path fDir;
};

} // namespace plim::test
