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

// The tests name the toolbox's UTF-8 conversion through this namespace.
using plim::ToUTF8;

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
