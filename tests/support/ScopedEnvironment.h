#pragma once
// An environment variable set (or unset, with a null value) for one scope, and put back as it was
// when the scope ends.

#include <cstdlib>
#include <string>

namespace plim::test
{

class StEnv
{
public:
	StEnv(const char* inName, const char* inValue) : fName(inName)
	{
		if (const char* old = std::getenv(inName))
		{
			fHad = true;
			fOld = old;
		}
		if (inValue != nullptr)
			::setenv(inName, inValue, 1);
		else
			::unsetenv(inName);
	}
	~StEnv()
	{
		if (fHad)
			::setenv(fName.c_str(), fOld.c_str(), 1);
		else
			::unsetenv(fName.c_str());
	}
	StEnv(const StEnv&) = delete;
	StEnv& operator=(const StEnv&) = delete;

private:
	std::string fName, fOld;
	bool fHad = false;
};

}  // namespace plim::test
