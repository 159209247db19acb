#pragma once
// Shared helpers of the international tests: UTF-16 literals as (pointer, length) and a
// manager of a fixed dialect made once per test.

#include <gtest/gtest.h>

#include <string>

#include "VCollator.h"
#include "VIntlMgr.h"
#include "VString.h"

namespace plim::test {

inline int Len(const char16_t* inText) { return int(std::char_traits<char16_t>::length(inText)); }

inline std::string ToUTF8(const VString& inText)
{
	std::string out;
	for (int32 i = 0; i < inText.GetLength(); ++i)
	{
		char32_t c = inText.GetCPointer()[i];
		if (c < 0x80)
			out.push_back(char(c));
		else if (c < 0x800)
		{
			out.push_back(char(0xC0 | (c >> 6)));
			out.push_back(char(0x80 | (c & 0x3F)));
		}
		else
		{
			out.push_back(char(0xE0 | (c >> 12)));
			out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
			out.push_back(char(0x80 | (c & 0x3F)));
		}
	}
	return out;
}

// A manager of one dialect, released at the end of the test.
class IntlMgrHolder
{
public:
	explicit IntlMgrHolder(DialectCode inDialect) : fMgr(VIntlMgr::Create(inDialect, inDialect, 1)) {}
	~IntlMgrHolder()
	{
		if (fMgr != nullptr)
			fMgr->Release();
	}
	IntlMgrHolder(const IntlMgrHolder&) = delete;
	IntlMgrHolder& operator=(const IntlMgrHolder&) = delete;
	VIntlMgr* operator->() const { return fMgr; }
	VIntlMgr* Get() const { return fMgr; }

private:
	VIntlMgr* fMgr;
};

}  // namespace plim::test
