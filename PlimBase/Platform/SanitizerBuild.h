#pragma once
// Which sanitizer the toolbox is built with, the same for gcc (which defines __SANITIZE_ADDRESS__
// and __SANITIZE_THREAD__) and clang (which answers __has_feature instead): PLIM_ASAN_BUILD and
// PLIM_TSAN_BUILD are 1 or 0, PLIM_SANITIZER_BUILD is 1 when either is. Code whose stack or
// memory needs change under a sanitizer tests these, never the compilers' own names.

#if defined(__SANITIZE_ADDRESS__)
#define PLIM_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLIM_ASAN_BUILD 1
#endif
#endif
#ifndef PLIM_ASAN_BUILD
#define PLIM_ASAN_BUILD 0
#endif

#if defined(__SANITIZE_THREAD__)
#define PLIM_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLIM_TSAN_BUILD 1
#endif
#endif
#ifndef PLIM_TSAN_BUILD
#define PLIM_TSAN_BUILD 0
#endif

#define PLIM_SANITIZER_BUILD (PLIM_ASAN_BUILD || PLIM_TSAN_BUILD)
