#pragma once
// Shared pieces of the JSON text, binary and bag tests: UTF-8 <-> VString, a scope that catches
// every error pushed inside it (with the process link attached, so errors travel), and a scope
// that pins the local time zone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "VError.h"
#include "VErrorContext.h"
#include "VJSONValue.h"
#include "VJSONWriter.h"
#include "VLong.h"
#include "VString.h"
#include "VSystem.h"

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


}  // namespace plim::jsontest
