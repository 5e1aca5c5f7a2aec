// Code between SKYLOOM_AVX2_BEGIN and SKYLOOM_AVX2_END is built for AVX2
// processors (taken only where CPUID reports AVX2), with GCC and with clang:
// clang ignores GCC's target pragma, so it gets its attribute region.
#pragma once

#if defined(__clang__)
#define SKYLOOM_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define SKYLOOM_AVX2_END _Pragma("clang attribute pop")
#else
#define SKYLOOM_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define SKYLOOM_AVX2_END _Pragma("GCC pop_options")
#endif
