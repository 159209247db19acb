#pragma once

// Extended regular expressions for test checks, through the C library's <regex.h>: std::regex
// would cost more to compile than the tests that use it.

#include <regex.h>

#include <string>
#include <vector>

namespace plim::test {

// Searches inText for the extended expression inPattern (anchor it with ^...$ for a whole
// match). On success outGroups, when given, holds the whole match then each group's text.
inline bool RegexSearch(const std::string& inText, const char* inPattern, std::vector<std::string>* outGroups = nullptr)
{
	regex_t regex;
	if (::regcomp(&regex, inPattern, REG_EXTENDED) != 0)
		return false;
	std::vector<regmatch_t> groups(regex.re_nsub + 1);
	const bool found = ::regexec(&regex, inText.c_str(), groups.size(), groups.data(), 0) == 0;
	if (found && outGroups != nullptr)
	{
		outGroups->clear();
		for (const regmatch_t& g : groups)
			outGroups->push_back(g.rm_so < 0 ? std::string() : inText.substr(size_t(g.rm_so), size_t(g.rm_eo - g.rm_so)));
	}
	::regfree(&regex);
	return found;
}

}  // namespace plim::test
