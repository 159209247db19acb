#pragma once
// The toolbox's fixed-size integer names, its UTF-16 code unit, and the 64-bit error code with
// the four-character codes it is built from. Every other header starts from here.

// The headers use concepts and other C++20 forms: under an older standard the build stops here
// with one line that says so, before any of them is read (the missing include is the stop).
#if __cplusplus < 202002L
#error "the PlimBase toolbox needs C++20: compile with -std=c++20 (pkg-config --cflags plimbase gives it)"
#include <PlimBase: compilation stopped>
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace plim {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

// T is Integer's width and signedness under another name, both among the 64-bit spellings: the
// toolbox's int64 and uint64 are long and unsigned long here, other types than long long and
// unsigned long long. An overload constrained on it takes a reference to the toolbox's own type
// where the call is declared with the long long kind, and vanishes where the two are one type.
template <class T>
inline constexpr bool kIsSixtyFourBitSpelling = std::is_same_v<T, long> || std::is_same_v<T, unsigned long> ||
												std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>;
template <class T, class Integer>
concept OtherSpellingOf = kIsSixtyFourBitSpelling<T> && kIsSixtyFourBitSpelling<Integer> && !std::is_same_v<T, Integer> &&
						  sizeof(T) == sizeof(Integer) && std::is_signed_v<T> == std::is_signed_v<Integer>;

// One UTF-16 code unit.
using UniChar = char16_t;
using Real = double;

// A four-character code read as a big-endian 32-bit integer: FourCC("plim") == 0x706C696D.
constexpr uint32 FourCC(const char (&code)[5])
{
	return (uint32(uint8(code[0])) << 24) | (uint32(uint8(code[1])) << 16) | (uint32(uint8(code[2])) << 8) |
		   uint32(uint8(code[3]));
}

// An error code: the component signature in the high 32 bits, the signed number within that
// component in the low 32 bits; 0 means no error.
using VError = uint64;

constexpr VError VE_OK = 0;

constexpr uint32 kKernelSignature = FourCC("plim");

constexpr VError MakeVError(uint32 component, int32 number)
{
	return (VError(component) << 32) | VError(uint32(number));
}

constexpr uint32 ErrorComponent(VError error) { return uint32(error >> 32); }
constexpr int32 ErrorNumber(VError error) { return int32(uint32(error & 0xFFFFFFFFu)); }

constexpr VError MakeKernelError(int32 number) { return MakeVError(kKernelSignature, number); }

// Kernel errors shared across the toolbox.
constexpr VError VE_UNKNOWN_ERROR = MakeKernelError(1);
constexpr VError VE_UNIMPLEMENTED = MakeKernelError(2);
constexpr VError VE_INVALID_PARAMETER = MakeKernelError(3);
constexpr VError VE_ACCESS_DENIED = MakeKernelError(5);
constexpr VError VE_USER_ABORT = MakeKernelError(6);
constexpr VError VE_MEMORY_FULL = MakeKernelError(100);
constexpr VError VE_STREAM_EOF = MakeKernelError(200);
constexpr VError VE_RESOURCE_NOT_FOUND = MakeKernelError(401);
constexpr VError VE_FILE_NOT_FOUND = MakeKernelError(600);
constexpr VError VE_FILE_BAD_NAME = MakeKernelError(614);
constexpr VError VE_FOLDER_NOT_FOUND = MakeKernelError(650);
constexpr VError VE_DISK_FULL = MakeKernelError(658);

}  // namespace plim
