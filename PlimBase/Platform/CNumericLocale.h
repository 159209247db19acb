#pragma once
// The scope in which numbers are read and written with the C conventions ('.' as the decimal
// point) on the current thread, whatever locale the process has set: sscanf and snprintf of
// reals inside the scope do not depend on the user's settings. Callers see no system header.

namespace plim {

class StCNumericLocale
{
public:
	StCNumericLocale();
	~StCNumericLocale();
	StCNumericLocale(const StCNumericLocale&) = delete;
	StCNumericLocale& operator=(const StCNumericLocale&) = delete;

private:
	// The thread's locale before the scope (a locale_t), null when nothing was changed.
	void* fPrevious = nullptr;
};

}  // namespace plim
