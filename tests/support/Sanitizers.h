#pragma once

// What the sanitizer a test program is built with changes for its tests.

namespace plim::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// The thread sanitizer records the whole call stack of every allocation, so a single-threaded
// recursion driven to the stack's limit costs it gigabytes; such tests run in the
// address-sanitizer build and are skipped in the thread-sanitizer one.
inline constexpr const char* kDeepRecursionSkipped =
	"recursion to the stack's limit is checked by the address-sanitizer build";

}  // namespace plim::test
