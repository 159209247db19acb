#include "CallStack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace plim
{

void CaptureCallStackText(unsigned int inSkip, unsigned int inKeep, std::string& outText)
{
	outText.clear();
	constexpr int kMaxFrames = 58;
	void* frames[kMaxFrames];
	int count = ::backtrace(frames, kMaxFrames);
	if (count <= 0 || unsigned(count) <= inSkip)
		return;
	unsigned int kept = unsigned(count) - inSkip;
	if (kept > inKeep)
		kept = inKeep;
	for (unsigned int i = 0; i < kept; ++i)
	{
		void* address = frames[inSkip + i];
		std::string symbol = "<inline>";
		Dl_info info;
		if (::dladdr(address, &info) != 0 && info.dli_sname != nullptr)
		{
			int status = 0;
			char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
			symbol = (status == 0 && demangled != nullptr) ? demangled : info.dli_sname;
			std::free(demangled);
		}
		char line[64];
		std::snprintf(line, sizeof(line), "   {%u} %p - ", kept - 1 - i, address);
		outText += line;
		outText += symbol;
		outText += '\n';
	}
}

} // namespace plim
