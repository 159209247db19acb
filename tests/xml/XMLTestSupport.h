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
#include "VValueBag.h"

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

// Names around the 255 UTF-8 bytes a bag key holds: the longest that fits, one ASCII byte more,
// and 86 euro signs (258 bytes in UTF-8).
struct NamesAroundAKey
{
	std::string fLongest = std::string(255, 'n');
	std::string fASCII = std::string(256, 'n');
	std::string fWide = [] {
		std::string wide;
		for (int i = 0; i < 86; ++i)
			wide += "\u20AC";
		return wide;
	}();
};

// Whether a bag or a bag below it holds an attribute or an element list under the empty name.
inline bool HoldsEmptyName(const plim::VValueBag& inBag)
{
	const plim::StPackedDictionaryKey empty("");
	if (inBag.AttributeExists(empty) || inBag.GetElements(empty) != nullptr)
		return true;
	for (plim::int32 n = 1; n <= inBag.GetElementNamesCount(); ++n)
	{
		const plim::VBagArray* children = inBag.GetNthElementName(n, nullptr);
		for (plim::int32 k = 1; k <= children->GetCount(); ++k)
			if (HoldsEmptyName(*children->GetNth(k)))
				return true;
	}
	return false;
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
