// Every flavor's kernel implementations, as lists: the dispatcher's
// registration table and the declarations of the entry points are both made
// from them, so a new implementation or flavor is one line here (and its
// code in impl/).
//
// A list line is E(FLAVOR, family, implementation, preference, accuracy):
// preference orders the default choice (lowest runnable wins), accuracy is
// the kiln_accuracy_t against the generic flavor without its KILN_ prefix.
#pragma once

#include "kiln.h"

// On 32-bit ARM the generic flavor serves processors without NEON, where the
// one-pass table kernels execute fewer instructions than twopass (under qemu,
// a sample: wide_lookup_u32 with its 256 KiB table of magnitudes and squares
// 6.0, lookup_u32 8.3, twopass 8.8; the same results); elsewhere
// twopass's means are the compiler's vector code and win.
#if defined(__arm__)
#define KILN_GENERIC_ONEPASS_PREFERENCE 100
#define KILN_GENERIC_WIDE_PREFERENCE 99
#else
#define KILN_GENERIC_ONEPASS_PREFERENCE 104
#define KILN_GENERIC_WIDE_PREFERENCE 106
#endif

// generic flavor (module magportable): portable, strict IEEE arithmetic.
// Preference: the speed order measured by bench/bench_kernels on
// 131,072-sample blocks (x86-64), fastest first. The sc16q11 tables lose to
// a hardware square root here; they are kept for processors whose square
// root is slow. twopass = the bound magnitude_uc8 + mean_power_u16.
#define KILN_GENERIC_IMPLS(E, F)                                                                                       \
    E(F, magnitude_uc8, lookup, 101, EXACT)                                                                            \
    E(F, magnitude_uc8, lookup_unroll_4, 102, EXACT)                                                                   \
    E(F, magnitude_uc8, exact, 103, EXACT)                                                                             \
    E(F, magnitude_power_uc8, twopass, 101, EXACT)                                                                     \
    E(F, magnitude_power_uc8, lookup, 102, EXACT)                                                                      \
    E(F, magnitude_power_uc8, lookup_unroll_4, 103, EXACT)                                                             \
    E(F, magnitude_power_uc8, lookup_u32, KILN_GENERIC_ONEPASS_PREFERENCE, EXACT)                                      \
    E(F, magnitude_power_uc8, exact_u32, 105, EXACT)                                                                   \
    E(F, magnitude_power_uc8, wide_lookup_u32, KILN_GENERIC_WIDE_PREFERENCE, EXACT)                                    \
    E(F, magnitude_sc16, exact_float, 101, EXACT)                                                                      \
    E(F, magnitude_sc16, exact_u32, 102, EXACT)                                                                        \
    E(F, magnitude_sc16q11, exact_float, 101, EXACT)                                                                   \
    E(F, magnitude_sc16q11, exact_u32, 102, EXACT)                                                                     \
    E(F, magnitude_sc16q11, 12bit_table, 103, EXACT)                                                                   \
    E(F, magnitude_sc16q11, 11bit_table, 104, EXACT)                                                                   \
    E(F, mean_power_u16, u32, 101, EXACT)                                                                              \
    E(F, mean_power_u16, u64, 102, EXACT)                                                                              \
    E(F, mean_power_u16, float, 103, EXACT)                                                                            \
    E(F, count_above_u16, generic, 101, EXACT)                                                                         \
    E(F, prefilter_soft_u16, generic, 101, EXACT)                                                                      \
    E(F, prefilter_2400_u16, generic, 101, EXACT)                                                                      \
    E(F, sum_squares_u16, generic, 101, EXACT)                                                                         \
    E(F, prefilter_ac_u16, generic, 101, EXACT)

// The NEON flavors, armv7a_neon_vfpv4 (module magvector, 32-bit ARMv7-A with
// NEON and VFPv4) and aarch64_neon (module magvector64, AArch64 Advanced
// SIMD): the same units, each entry plain and aligned. Preference: the order
// of instructions per sample under qemu (tools/arm-insn-count.sh; qemu's
// timing is not a board's): NEON magnitudes 3.1 (power 4.1) against 4.5 for
// the table and 23 for a square root, without the 128 KiB table's cache
// misses; for the means and the count the compiler's own NEON code of u32
// (1.3 against 1.4 for neon_float, and exact) and of generic (0.8 against
// 0.9) wins. The other rebuilt portable ones rank after their generic
// builds, so that their bare names mean the strict generic build.
#define KILN_NEON_IMPLS(E, F)                                                                                          \
    E(F, magnitude_uc8, neon_vrsqrte, 1, ESTIMATE)                                                                     \
    E(F, magnitude_uc8, lookup, 201, EXACT)                                                                            \
    E(F, magnitude_uc8, lookup_unroll_4, 202, EXACT)                                                                   \
    E(F, magnitude_uc8, exact, 203, ROUNDING)                                                                          \
    E(F, magnitude_power_uc8, neon_vrsqrte, 1, ESTIMATE)                                                               \
    E(F, magnitude_power_uc8, twopass, 201, EXACT)                                                                     \
    E(F, magnitude_power_uc8, lookup, 202, EXACT)                                                                      \
    E(F, magnitude_power_uc8, lookup_unroll_4, 203, EXACT)                                                             \
    E(F, magnitude_power_uc8, lookup_u32, 204, EXACT)                                                                  \
    E(F, magnitude_power_uc8, exact_u32, 205, ROUNDING)                                                                \
    E(F, magnitude_power_uc8, wide_lookup_u32, 206, EXACT)                                                             \
    E(F, magnitude_sc16, neon_vrsqrte, 1, ESTIMATE)                                                                    \
    E(F, magnitude_sc16, exact_float, 201, ROUNDING)                                                                   \
    E(F, magnitude_sc16, exact_u32, 202, ROUNDING)                                                                     \
    E(F, magnitude_sc16q11, neon_vrsqrte, 1, ESTIMATE)                                                                 \
    E(F, magnitude_sc16q11, exact_float, 201, ROUNDING)                                                                \
    E(F, magnitude_sc16q11, exact_u32, 202, ROUNDING)                                                                  \
    E(F, magnitude_sc16q11, 12bit_table, 203, EXACT)                                                                   \
    E(F, magnitude_sc16q11, 11bit_table, 204, EXACT)                                                                   \
    E(F, mean_power_u16, u32, 1, EXACT)                                                                                \
    E(F, mean_power_u16, neon_float, 2, ROUNDING)                                                                      \
    E(F, mean_power_u16, u64, 202, EXACT)                                                                              \
    E(F, mean_power_u16, float, 203, ROUNDING)                                                                         \
    E(F, count_above_u16, generic, 1, EXACT)                                                                           \
    E(F, count_above_u16, neon, 2, EXACT)                                                                              \
    E(F, prefilter_soft_u16, neon, 1, EXACT)                                                                           \
    E(F, prefilter_soft_u16, generic, 201, EXACT)                                                                      \
    E(F, prefilter_2400_u16, neon, 1, EXACT)                                                                           \
    E(F, prefilter_2400_u16, generic, 201, EXACT)                                                                      \
    E(F, sum_squares_u16, neon, 1, EXACT)                                                                              \
    E(F, sum_squares_u16, generic, 201, EXACT)                                                                         \
    E(F, prefilter_ac_u16, generic, 1, EXACT)

// x86_64_avx2 (module magavx2, x86-64 with AVX2): the portable
// implementations rebuilt for AVX2 (still strict IEEE: no fused multiply-add,
// no reassociation, so bit for bit the generic results) and the AVX2 ones,
// all exact; avx2_<method> computes the generic <method> (or for a method
// the family lacks there, as magnitude_power_uc8 exact, the family's
// reference). Preference: bench/bench_kernels (repeated, interleaved), among
// the entries that give what the generic flavor's defaults give, so that the
// defaults' results do not depend on the processor: the computing uc8
// avx2_exact beats the table (about 1.3x; no cache misses either), and
// avx2_exact_u32 gives twopass's results (table and u32) in one pass, about
// 1.45x twopass; avx2_exact_float is four times generic exact_float.
#define KILN_AVX2_IMPLS(E, F)                                                                                          \
    E(F, magnitude_uc8, avx2_exact, 1, EXACT)                                                                          \
    E(F, magnitude_uc8, lookup, 2, EXACT)                                                                              \
    E(F, magnitude_uc8, lookup_unroll_4, 202, EXACT)                                                                   \
    E(F, magnitude_uc8, exact, 204, EXACT)                                                                             \
    E(F, magnitude_power_uc8, avx2_exact_u32, 1, EXACT)                                                                \
    E(F, magnitude_power_uc8, twopass, 2, EXACT)                                                                       \
    E(F, magnitude_power_uc8, lookup, 202, EXACT)                                                                      \
    E(F, magnitude_power_uc8, avx2_exact, 203, EXACT)                                                                  \
    E(F, magnitude_power_uc8, lookup_unroll_4, 204, EXACT)                                                             \
    E(F, magnitude_power_uc8, lookup_u32, 205, EXACT)                                                                  \
    E(F, magnitude_power_uc8, exact_u32, 206, EXACT)                                                                   \
    E(F, magnitude_power_uc8, wide_lookup_u32, 207, EXACT)                                                             \
    E(F, magnitude_sc16, avx2_exact_float, 1, EXACT)                                                                   \
    E(F, magnitude_sc16, avx2_exact_u32, 202, EXACT)                                                                   \
    E(F, magnitude_sc16, exact_float, 203, EXACT)                                                                      \
    E(F, magnitude_sc16, exact_u32, 204, EXACT)                                                                        \
    E(F, magnitude_sc16q11, avx2_exact_float, 1, EXACT)                                                                \
    E(F, magnitude_sc16q11, avx2_exact_u32, 202, EXACT)                                                                \
    E(F, magnitude_sc16q11, exact_float, 203, EXACT)                                                                   \
    E(F, magnitude_sc16q11, exact_u32, 204, EXACT)                                                                     \
    E(F, magnitude_sc16q11, 12bit_table, 205, EXACT)                                                                   \
    E(F, magnitude_sc16q11, 11bit_table, 206, EXACT)                                                                   \
    E(F, mean_power_u16, u32, 1, EXACT)                                                                                \
    E(F, mean_power_u16, avx2_u64, 202, EXACT)                                                                         \
    E(F, mean_power_u16, u64, 203, EXACT)                                                                              \
    E(F, mean_power_u16, float, 204, EXACT)                                                                            \
    E(F, count_above_u16, avx2, 1, EXACT)                                                                              \
    E(F, count_above_u16, generic, 202, EXACT)                                                                         \
    E(F, prefilter_soft_u16, avx2, 1, EXACT)                                                                           \
    E(F, prefilter_soft_u16, generic, 202, EXACT)                                                                      \
    E(F, prefilter_2400_u16, avx2, 1, EXACT)                                                                           \
    E(F, prefilter_2400_u16, generic, 202, EXACT)                                                                      \
    E(F, sum_squares_u16, avx2, 1, EXACT)                                                                              \
    E(F, sum_squares_u16, generic, 202, EXACT)                                                                         \
    E(F, prefilter_ac_u16, generic, 1, EXACT)

// armv6_simd32 (module magsimd32, 32-bit ARM builds, baseline processor):
// two 16-bit lanes per register on the ARMv6 halfword SIMD instructions, for
// processors without NEON; exact. Preference: instructions per sample under
// qemu (tools/arm-insn-count.sh), after the NEON entries.
#define KILN_SIMD32_IMPLS(E, F)                                                                                        \
    E(F, prefilter_soft_u16, simd32, 51, EXACT)                                                                        \
    E(F, prefilter_2400_u16, simd32, 51, EXACT)

// The entry point names: kiln_<family>_<implementation>_<flavor>, and for
// flavors with aligned forms kiln_<family>_aligned_<implementation>_<flavor>.
#define KILN_DECLARE_PLAIN_(F, family, impl, pref, acc) kiln_##family##_fn kiln_##family##_##impl##_##F;
#define KILN_DECLARE_BOTH_(F, family, impl, pref, acc)                                                                 \
    kiln_##family##_fn kiln_##family##_##impl##_##F;                                                                   \
    kiln_##family##_fn kiln_##family##_aligned_##impl##_##F;

KILN_GENERIC_IMPLS(KILN_DECLARE_PLAIN_, generic)
#if defined(SKYLOOM_HAVE_MAGVECTOR)
KILN_NEON_IMPLS(KILN_DECLARE_BOTH_, armv7a_neon_vfpv4)
#endif
#if defined(SKYLOOM_HAVE_MAGVECTOR64)
KILN_NEON_IMPLS(KILN_DECLARE_BOTH_, aarch64_neon)
#endif
#if defined(SKYLOOM_HAVE_MAGAVX2)
KILN_AVX2_IMPLS(KILN_DECLARE_PLAIN_, x86_64_avx2)
#endif
#if defined(SKYLOOM_HAVE_MAGSIMD32)
KILN_SIMD32_IMPLS(KILN_DECLARE_PLAIN_, armv6_simd32)
#endif
