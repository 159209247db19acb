/*
 * Captures the calling thread's stack with backtrace and turns return addresses into text. Names
 * come from dladdr first, then from the executable's own function symbols, which are loaded on the
 * first dladdr miss and kept sorted by start address for binary search. CaptureCallStackText
 * captures, names and demangles in one go. CaptureReturnAddresses only stores raw addresses, which
 * DescribeReturnAddresses can turn into text later through backtrace_symbols, without using that
 * table.
 */
#include "CallStack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace plim
{

namespace
{

// The functions of the running executable's own symbol table. The dynamic linker knows only
// exported symbols, and an executable exports none unless linked with -rdynamic, so its frames
// are named from its .symtab (read once from /proc/self/exe, every offset checked against the
// file's size).
struct ExecutableSymbol
{
	uintptr_t fStart;
	uintptr_t fSize;
	std::string fName;
};

// Held by pointer, so no static destructor frees the table while a late lookup may still need it.
std::vector<ExecutableSymbol>* sExecutableSymbols = nullptr;
uintptr_t sExecutableBias = 0;
std::once_flag sExecutableSymbolsOnce;

int FindMainProgramBias(dl_phdr_info* inInfo, size_t, void* outBias)
{
	// The first object listed is the main program.
	*static_cast<uintptr_t*>(outBias) = uintptr_t(inInfo->dlpi_addr);
	// A nonzero result ends dl_iterate_phdr, so later objects cannot overwrite the bias.
	return 1;
}

void LoadExecutableSymbols()
{
	auto* symbols = new std::vector<ExecutableSymbol>();
	// Set before any step that can fail: after an early return, FindExecutableSymbol searches an
	// empty table instead of following a null pointer.
	sExecutableSymbols = symbols;
	::dl_iterate_phdr(FindMainProgramBias, &sExecutableBias);
	const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	struct stat info;
	if (::fstat(fd, &info) != 0 || info.st_size < off_t(sizeof(Elf64_Ehdr)))
	{
		::close(fd);
		return;
	}
	const size_t size = size_t(info.st_size);
	void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
	::close(fd);
	if (mapped == MAP_FAILED)
		return;
	const auto* bytes = static_cast<const unsigned char*>(mapped);
	const auto* header = static_cast<const Elf64_Ehdr*>(mapped);
	const bool isElf64 = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64;
	// e_shoff must be tested against the size first, because the unsigned subtraction after it
	// would otherwise wrap.
	if (isElf64 && header->e_shentsize == sizeof(Elf64_Shdr) && header->e_shoff < size &&
	    header->e_shnum <= (size - header->e_shoff) / sizeof(Elf64_Shdr))
	{
		const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
		for (unsigned i = 0; i < header->e_shnum; ++i)
		{
			const Elf64_Shdr& table = sections[i];
			if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum || table.sh_entsize != sizeof(Elf64_Sym))
				continue;
			const Elf64_Shdr& strings = sections[table.sh_link];
			// Each size is compared with the room left after its offset, since adding offset and
			// size from the file could wrap.
			if (table.sh_offset > size || table.sh_size > size - table.sh_offset || strings.sh_offset > size ||
			    strings.sh_size > size - strings.sh_offset)
				continue;
			const auto* entries = reinterpret_cast<const Elf64_Sym*>(bytes + table.sh_offset);
			const char* names = reinterpret_cast<const char*>(bytes + strings.sh_offset);
			const size_t count = table.sh_size / sizeof(Elf64_Sym);
			for (size_t k = 0; k < count; ++k)
			{
				const Elf64_Sym& symbol = entries[k];
				if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0 || symbol.st_value == 0 ||
				    symbol.st_name >= strings.sh_size)
					continue;
				const char* name = names + symbol.st_name;
				// Bounded by the end of the string table, so a name without a terminator cannot
				// run past it.
				const size_t length = ::strnlen(name, strings.sh_size - symbol.st_name);
				symbols->push_back({uintptr_t(symbol.st_value), uintptr_t(symbol.st_size), std::string(name, length)});
			}
		}
	}
	::munmap(mapped, size);
	// FindExecutableSymbol's binary search needs this order. The names are copies, so they outlive
	// the mapping.
	std::sort(symbols->begin(), symbols->end(),
	          [](const ExecutableSymbol& a, const ExecutableSymbol& b) { return a.fStart < b.fStart; });
}

bool FindExecutableSymbol(const void* inAddress, std::string& outName)
{
	std::call_once(sExecutableSymbolsOnce, LoadExecutableSymbols);
	const std::vector<ExecutableSymbol>& symbols = *sExecutableSymbols;
	// The table holds link-time addresses: with a bias of 0x555555554000, 0x555555555139 is looked
	// up as 0x1139.
	const uintptr_t address = uintptr_t(inAddress) - sExecutableBias;
	// Finds the first symbol starting beyond the address; the one before it is the only candidate.
	auto after = std::upper_bound(symbols.begin(), symbols.end(), address,
	                              [](uintptr_t a, const ExecutableSymbol& s) { return a < s.fStart; });
	if (after == symbols.begin())
		return false;
	const ExecutableSymbol& found = *(after - 1);
	// Rejects gaps between functions: a start of 0x1100 and size of 0x40 cover 0x1139 but not
	// 0x1140.
	if (address - found.fStart >= found.fSize)
		return false;
	outName = found.fName;
	return true;
}

} // namespace

void CaptureCallStackText(unsigned int inSkip, unsigned int inKeep, std::string& outText)
{
	outText.clear();
	constexpr int kMaxFrames = 58;
	void* frames[kMaxFrames];
	int count = ::backtrace(frames, kMaxFrames);
	if (count <= 0 || unsigned(count) <= inSkip)
		return;
	// With 10 frames, a skip of 2 and a keep of 5, frames 2 to 6 are written, numbered 4 down to
	// 0, so the outermost kept frame is 0.
	unsigned int kept = unsigned(count) - inSkip;
	if (kept > inKeep)
		kept = inKeep;
	for (unsigned int i = 0; i < kept; ++i)
	{
		void* address = frames[inSkip + i];
		std::string symbol = "<inline>";
		std::string mangled;
		// A name that does not demangle, such as a C function's, is written as found; the
		// placeholder stays only when no name is found.
		if (FindSymbolName(address, mangled) && !DemangleSymbolName(mangled.c_str(), symbol))
			symbol = mangled;
		char line[64];
		std::snprintf(line, sizeof(line), "   {%u} %p - ", kept - 1 - i, address);
		outText += line;
		outText += symbol;
		outText += '\n';
	}
}

__attribute__((noinline)) int CaptureReturnAddresses(void** outFrames, int inMax)
{
	if (inMax <= 0)
		return 0;
	// backtrace starts inside this function (and inside a sanitizer's wrapper of backtrace when
	// there is one): the frames before the return address into the caller are dropped, so the
	// caller's frame comes first and no frame asked for is lost at the outer end.
	constexpr int kMaxCaptured = 256;
	constexpr int kOwnFrames = 4;
	void* frames[kMaxCaptured + kOwnFrames];
	const int wanted = inMax < kMaxCaptured ? inMax : kMaxCaptured;
	const int count = ::backtrace(frames, wanted + kOwnFrames);
	void* const caller = __builtin_return_address(0);
	int first = 0;
	while (first < count && first < kOwnFrames && frames[first] != caller)
		++first;
	// When the caller's address is not among the first frames, only one frame is dropped. The
	// count test comes first because frames[count] was never filled.
	if (first == count || frames[first] != caller)
		first = 1;
	const int kept = count - first < wanted ? count - first : wanted;
	if (kept <= 0)
		return 0;
	std::memcpy(outFrames, frames + first, size_t(kept) * sizeof(void*));
	return kept;
}

bool FindSymbolName(const void* inAddress, std::string& outName)
{
	Dl_info info;
	if (::dladdr(inAddress, &info) != 0 && info.dli_sname != nullptr)
	{
		outName = info.dli_sname;
		return true;
	}
	return FindExecutableSymbol(inAddress, outName);
}

bool DemangleSymbolName(const char* inSymbol, std::string& outName)
{
	if (inSymbol == nullptr)
		return false;
	int status = 0;
	char* demangled = abi::__cxa_demangle(inSymbol, nullptr, nullptr, &status);
	const bool ok = status == 0 && demangled != nullptr;
	if (ok)
		outName = demangled;
	// __cxa_demangle allocates the result with malloc, so it is released here once copied.
	std::free(demangled);
	return ok;
}

void DescribeReturnAddresses(void* const* inFrames, int inCount, std::string* outDescriptions)
{
	if (inCount <= 0)
		return;
	char** symbols = ::backtrace_symbols(inFrames, inCount);
	for (int i = 0; i < inCount; ++i)
		outDescriptions[i] = symbols != nullptr && symbols[i] != nullptr ? symbols[i] : "";
	// The pointers and their texts share one malloc block, so a single free releases them all
	// after the copies.
	std::free(symbols);
}

} // namespace plim
