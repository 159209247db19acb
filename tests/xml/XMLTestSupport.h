#pragma once
// Helpers of the XML tests: UTF-8 <-> VString, a temporary folder, the errors of a scope.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VErrorContext.h"
#include "VString.h"

namespace xmltest
{

inline std::string S(const plim::VString& inText)
{
	plim::StStringConverter<char> utf8(inText, plim::VTC_UTF_8);
	return std::string(utf8.GetCPointer(), utf8.GetLength());
}
inline plim::VString V(const std::string& inUTF8) { return plim::VString(inUTF8.data(), inUTF8.size(), plim::VTC_UTF_8); }

inline std::vector<plim::VError> Codes(const plim::StErrorContextInstaller& inContext)
{
	std::vector<plim::VError> codes;
	for (const auto& error : inContext.GetContext()->GetErrors())
		codes.push_back(error->GetError());
	return codes;
}

// A fresh folder under the temporary folder, removed with the fixture.
class TempFolder : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/plimxml.XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		fRoot = pattern;
	}
	void TearDown() override { std::filesystem::remove_all(fRoot); }

	std::string Path(const std::string& inRelative) const { return fRoot + "/" + inRelative; }
	void Write(const std::string& inRelative, const std::string& inBytes) const
	{
		std::filesystem::create_directories(std::filesystem::path(Path(inRelative)).parent_path());
		std::ofstream(Path(inRelative), std::ios::binary) << inBytes;
	}
	std::string Read(const std::string& inRelative) const
	{
		std::ifstream in(Path(inRelative), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}

	std::string fRoot;
};

} // namespace xmltest
