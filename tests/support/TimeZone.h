#pragma once
// A scope that sets TZ (a zone name or POSIX rules) and tells the toolbox, then puts the previous
// value, or its absence, back at its end.

#include <cstdlib>
#include <ctime>
#include <string>

#include "VSystem.h"

namespace plim::test
{

class StTimeZone
{
public:
	explicit StTimeZone(const char* inZone)
	{
		const char* previous = std::getenv("TZ");
		fHadPrevious = previous != nullptr;
		if (fHadPrevious)
			fPrevious = previous;
		::setenv("TZ", inZone, 1);
		::tzset();
		VSystem::SystemDateTimeChanged();
	}
	~StTimeZone()
	{
		if (fHadPrevious)
			::setenv("TZ", fPrevious.c_str(), 1);
		else
			::unsetenv("TZ");
		::tzset();
		VSystem::SystemDateTimeChanged();
	}
	StTimeZone(const StTimeZone&) = delete;
	StTimeZone& operator=(const StTimeZone&) = delete;

private:
	bool fHadPrevious = false;
	std::string fPrevious;
};

}  // namespace plim::test
