// Declarations of every flavor's kernel entry points, for the dispatcher's
// registration table, the tests and the benchmarks.
#pragma once

#include "kiln.h"

// generic flavor (module magportable): portable, strict IEEE arithmetic.
void kiln_magnitude_uc8_lookup_generic(const uc8_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_uc8_lookup_unroll_4_generic(const uc8_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_uc8_exact_generic(const uc8_t *in, uint16_t *out, unsigned len);

void kiln_magnitude_power_uc8_twopass_generic(const uc8_t *in, uint16_t *out, unsigned len, double *out_level,
                                              double *out_power);
void kiln_magnitude_power_uc8_lookup_generic(const uc8_t *in, uint16_t *out, unsigned len, double *out_level,
                                             double *out_power);
void kiln_magnitude_power_uc8_lookup_unroll_4_generic(const uc8_t *in, uint16_t *out, unsigned len, double *out_level,
                                                      double *out_power);

void kiln_magnitude_sc16_exact_u32_generic(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16_exact_float_generic(const sc16_t *in, uint16_t *out, unsigned len);

void kiln_magnitude_sc16q11_exact_u32_generic(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_exact_float_generic(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_11bit_table_generic(const sc16_t *in, uint16_t *out, unsigned len);
void kiln_magnitude_sc16q11_12bit_table_generic(const sc16_t *in, uint16_t *out, unsigned len);

void kiln_mean_power_u16_float_generic(const uint16_t *in, unsigned len, double *out_mean_mag, double *out_mean_magsq);
void kiln_mean_power_u16_u32_generic(const uint16_t *in, unsigned len, double *out_mean_mag, double *out_mean_magsq);
void kiln_mean_power_u16_u64_generic(const uint16_t *in, unsigned len, double *out_mean_mag, double *out_mean_magsq);

void kiln_count_above_u16_generic_generic(const uint16_t *in, unsigned len, uint16_t threshold, unsigned *out_count);

// armv7a_neon_vfpv4 flavor (module magvector): declared when it is built.
#if defined(SKYLOOM_HAVE_MAGVECTOR)
#include "kiln_entries_neon.h"
#endif
