// Entry points of the armv7a_neon_vfpv4 flavor (module magvector, ARMv7-A
// builds only): the portable implementations rebuilt and the NEON ones,
// each plain and aligned (every buffer argument on a 16-byte boundary).
// Included by kiln_entries.h.
#pragma once

#include "kiln.h"

// Plain entry points.
void kiln_magnitude_uc8_lookup_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);
// Ranks 202 in KILN_NEON_IMPLS against 102 for the generic build; since the lowest runnable
// preference wins, the generic build is chosen before this one.
void kiln_magnitude_uc8_lookup_unroll_4_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);
// Listed as ROUNDING in this flavor despite its name: "exact" names the method, a computed root
// rather than a table, and the last digit may differ from the generic flavor's.
void kiln_magnitude_uc8_exact_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);
// VRSQRTE gives only an approximate reciprocal square root, hence ESTIMATE in the list. With
// preference 1 it is the family's default where this flavor runs, so default magnitudes can differ
// from those of lookup.
void kiln_magnitude_uc8_neon_vrsqrte_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);

// The second pass takes uint16_t samples, so level and power are averages of the magnitudes
// already stored in out, which must be filled first.
void kiln_magnitude_power_uc8_twopass_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len, double *out_level,
                                                        double *out_power);
void kiln_magnitude_power_uc8_lookup_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len, double *out_level,
                                                       double *out_power);
void kiln_magnitude_power_uc8_lookup_unroll_4_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len,
                                                                double *out_level, double *out_power);
// Ranked 1 like its magnitude_uc8 counterpart, so both defaults use the same estimate; reranking
// just one could make the magnitudes depend on whether power was requested.
void kiln_magnitude_power_uc8_neon_vrsqrte_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len,
                                                             double *out_level, double *out_power);

// Two components of -32768 give a sum of squares of 2147483648, which fits an unsigned 32-bit
// integer but not a signed one.
void kiln_magnitude_sc16_exact_u32_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16_exact_float_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16_neon_vrsqrte_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);

// Both sc16 families take the same pointer type, so the compiler cannot catch a buffer passed to
// the wrong one. With 11 fraction bits, a component of 2048 stands for 1.0.
void kiln_magnitude_sc16q11_exact_u32_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_exact_float_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
// Both table kernels are listed as EXACT while the computed ones are ROUNDING; this one ranks
// last, 204 against 203 for the 12-bit table.
void kiln_magnitude_sc16q11_11bit_table_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_12bit_table_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_neon_vrsqrte_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);

// The square of a 16-bit sample can need 32 bits and a float holds 24, so the result depends on
// how the sums are rounded and ordered; hence ROUNDING.
void kiln_mean_power_u16_float_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                                 double *out_mean_magsq);
// One full-scale square, 4294836225, fits 32 bits but the sum of two does not, so a total of
// squares needs a wider type.
void kiln_mean_power_u16_u32_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                               double *out_mean_magsq);
// 64 bits hold the squares of as many full-scale samples as len can count when unsigned is 32 bits
// wide.
void kiln_mean_power_u16_u64_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                               double *out_mean_magsq);
// Ranks 2, just behind u32 at 1, so the default means stay EXACT.
void kiln_mean_power_u16_neon_float_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                                      double *out_mean_magsq);

// Ranks 1 ahead of the neon version at 2; both are EXACT, so swapping them changes speed but not
// the count.
void kiln_count_above_u16_generic_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, uint16_t threshold,
                                                    unsigned *out_count);
void kiln_count_above_u16_neon_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, uint16_t threshold,
                                                 unsigned *out_count);

// Aligned entry points.
void kiln_magnitude_uc8_aligned_lookup_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);
// The alignment rule covers in and out alike. Sixteen bytes are eight uint16_t, so from an aligned
// out, out + 8 still qualifies but out + 4 needs the plain entry point.
void kiln_magnitude_uc8_aligned_lookup_unroll_4_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_uc8_aligned_exact_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_uc8_aligned_neon_vrsqrte_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len);

// Here out is written by the first pass and read by the second, so its alignment matters to both.
void kiln_magnitude_power_uc8_aligned_twopass_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len,
                                                                double *out_level, double *out_power);
void kiln_magnitude_power_uc8_aligned_lookup_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len,
                                                               double *out_level, double *out_power);
void kiln_magnitude_power_uc8_aligned_lookup_unroll_4_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len,
                                                                        double *out_level, double *out_power);
void kiln_magnitude_power_uc8_aligned_neon_vrsqrte_armv7a_neon_vfpv4(const uc8_t *in, uint16_t *out, unsigned len,
                                                                     double *out_level, double *out_power);

void kiln_magnitude_sc16_aligned_exact_u32_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16_aligned_exact_float_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16_aligned_neon_vrsqrte_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);

void kiln_magnitude_sc16q11_aligned_exact_u32_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_aligned_exact_float_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_aligned_11bit_table_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_aligned_12bit_table_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_aligned_neon_vrsqrte_armv7a_neon_vfpv4(const sc16_t *in, uint16_t *out, unsigned len);

void kiln_mean_power_u16_aligned_float_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                                         double *out_mean_magsq);
// Skipping three samples moves an aligned in by 6 bytes, off the boundary; such a call belongs to
// the plain form.
void kiln_mean_power_u16_aligned_u32_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                                       double *out_mean_magsq);
void kiln_mean_power_u16_aligned_u64_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                                       double *out_mean_magsq);
void kiln_mean_power_u16_aligned_neon_float_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, double *out_mean_mag,
                                                              double *out_mean_magsq);

// KILN_DECLARE_BOTH_ makes this name and the plain one from a single list line, so both forms
// share one preference and accuracy.
void kiln_count_above_u16_aligned_generic_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, uint16_t threshold,
                                                            unsigned *out_count);
void kiln_count_above_u16_aligned_neon_armv7a_neon_vfpv4(const uint16_t *in, unsigned len, uint16_t threshold,
                                                         unsigned *out_count);
