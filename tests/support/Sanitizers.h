#pragma once

// What the sanitizer a test program is built with changes for its tests. gcc names its
// sanitizers with macros, clang answers __has_feature.

namespace plim::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// The thread sanitizer records the whole call stack of every allocation, so a single-threaded
// recursion driven to the stack's limit costs it gigabytes; such tests run in the
// address-sanitizer build and are skipped in the thread-sanitizer one.
inline constexpr const char* kDeepRecursionSkipped =
	"recursion to the stack's limit is checked by the address-sanitizer build";

}  // namespace plim::test
