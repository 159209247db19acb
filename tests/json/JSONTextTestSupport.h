#pragma once
// Shared pieces of the JSON text, binary and bag tests: UTF-8 <-> VString, a scope that catches
// every error pushed inside it (with the process link attached, so errors travel), a scope that
// pins the local time zone, and a temporary folder tree in which python3 can be run as an outside
// reader and writer of JSON files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VError.h"
#include "VErrorContext.h"
#include "VJSONValue.h"
#include "VJSONWriter.h"
#include "VLong.h"
#include "VString.h"
#include "VSystem.h"

#include "../support/ShellOutput.h"

namespace plim::jsontest {

inline std::string UTF8(const VString& inText)
{
	std::string out;
	const UniChar* units = inText.GetCPointer();
	for (int32 i = 0; i < inText.GetLength(); ++i)
	{
		uint32 c = units[i];
		if (c >= 0xD800 && c < 0xDC00 && i + 1 < inText.GetLength() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
			c = 0x10000 + ((c - 0xD800) << 10) + (uint32(units[++i]) - 0xDC00);
		if (c < 0x80)
			out += char(c);
		else if (c < 0x800)
		{
			out += char(0xC0 | (c >> 6));
			out += char(0x80 | (c & 0x3F));
		}
		else if (c < 0x10000)
		{
			out += char(0xE0 | (c >> 12));
			out += char(0x80 | ((c >> 6) & 0x3F));
			out += char(0x80 | (c & 0x3F));
		}
		else
		{
			out += char(0xF0 | (c >> 18));
			out += char(0x80 | ((c >> 12) & 0x3F));
			out += char(0x80 | ((c >> 6) & 0x3F));
			out += char(0x80 | (c & 0x3F));
		}
	}
	return out;
}

inline VString U(const std::string& inUTF8) { return VString(inUTF8.data(), inUTF8.size(), VTC_UTF_8); }

// The compact JSON text of a value, strings quoted.
inline std::string Compact(const VJSONValue& inValue)
{
	VString text;
	EXPECT_EQ(VE_OK, VJSONWriter(kJSONStringifyQuoteStrings).StringifyValue(inValue, text));
	return UTF8(text);
}

// Catches the errors pushed while it lives, in order.
class StCaughtErrors
{
public:
	StCaughtErrors() : fContext(true, true) { VErrorProcessLink::Attach(nullptr, nullptr, VString("JSONTests")); }
	~StCaughtErrors()
	{
		fContext.Flush();
		VErrorProcessLink::Detach();
	}

	std::vector<VError> Codes() const
	{
		std::vector<VError> codes;
		for (const auto& error : fContext.GetContext()->GetErrors())
			codes.push_back(error->GetError());
		return codes;
	}
	// The text of a parameter of the first error of the code ("<none>" when absent).
	std::string Param(VError inCode, const char* inName) const
	{
		VErrorBase* error = fContext.GetContext()->Find(inCode);
		if (error == nullptr)
			return "<no error>";
		const VValueSingle* value = error->GetBag()->GetAttribute(StPackedDictionaryKey(inName));
		if (value == nullptr)
			return "<none>";
		VString text;
		value->GetString(text);
		return UTF8(text);
	}
	void Clear() { fContext.Flush(); }

private:
	StErrorContextInstaller fContext;
};

// Pins the local zone for a scope.
class StFixedZone
{
public:
	explicit StFixedZone(const char* inZone)
	{
		const char* previous = std::getenv("TZ");
		fHad = previous != nullptr;
		if (fHad)
			fPrevious = previous;
		::setenv("TZ", inZone, 1);
		VSystem::SystemDateTimeChanged();
	}
	~StFixedZone()
	{
		if (fHad)
			::setenv("TZ", fPrevious.c_str(), 1);
		else
			::unsetenv("TZ");
		VSystem::SystemDateTimeChanged();
	}

private:
	bool fHad = false;
	std::string fPrevious;
};

// A fresh folder tree under the temporary folder, removed afterwards.
class StTempTree
{
public:
	StTempTree()
	{
		char pattern[] = "/tmp/plim_json_XXXXXX";
		const char* made = ::mkdtemp(pattern);
		EXPECT_NE(nullptr, made);
		fRoot = made != nullptr ? made : "/nonexistent";
	}
	~StTempTree() { std::filesystem::remove_all(fRoot); }
	StTempTree(const StTempTree&) = delete;
	StTempTree& operator=(const StTempTree&) = delete;

	std::string Path(const std::string& inRelative) const { return fRoot + "/" + inRelative; }
	void Write(const std::string& inRelative, const std::string& inContent) const
	{
		std::filesystem::create_directories(std::filesystem::path(Path(inRelative)).parent_path());
		std::ofstream(Path(inRelative), std::ios::binary) << inContent;
	}
	std::string Read(const std::string& inRelative) const
	{
		std::ifstream in(Path(inRelative), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// Runs the Python script with python3 (isolated from the user's site and environment) in the
	// tree's folder: its standard output, or a line saying how it failed followed by what it
	// wrote, its errors included.
	std::string RunPython(const std::string& inScript) const
	{
		Write("check.py", inScript);
		const std::string command = "cd '" + fRoot + "' && python3 -I check.py 2>&1";
		int status = 0;
		const std::string output = plim::test::ShellOutput(command, status);
		if (status == -1)
			return "<python3 could not be started>";
		if (status != 0)
			return "<python3 failed with status " + std::to_string(status) + " (scripts/deps.sh installs it)>\n" + output;
		return output;
	}

private:
	std::string fRoot;
};

}  // namespace plim::jsontest
