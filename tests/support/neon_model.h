// Portable scalar models of the NEON flavor's kernels (neon_vrsqrte,
// neon_float, neon): the same lane arithmetic, the same order of additions
// and the same reciprocal square-root estimate (through the bit-exact
// emulation), so that on any processor they give what the NEON code gives on
// an ARMv7-A with NEON. Signatures are those of the kernel families.
#pragma once

#include <cstdint>

#include "kiln.h"

// The per-sample steps shared by the magnitude models.
// Magnitude as the NEON kernels form it from a 32-bit sum of squares:
// x = magsq / 2^frac_bits (rounded to nearest), mag = x * estimate(x).
float neon_model_mag(uint32_t magsq, unsigned frac_bits, float *x_out);
// mag * 65536 to unsigned 32-bit fixed point (truncated, saturating, NaN and
// negatives to 0), then narrowed to 16 bits with saturation.
uint16_t neon_model_quantise(float mag);
// A uc8 component in 8.8 fixed point from the zero level 0x7F66.
int16_t neon_model_uc8_component(uint8_t byte);

void neon_model_magnitude_uc8(const uc8_t *in, uint16_t *out, unsigned len);
void neon_model_magnitude_power_uc8(const uc8_t *in, uint16_t *out, unsigned len, double *out_level, double *out_power);
void neon_model_magnitude_sc16(const sc16_t *in, uint16_t *out, unsigned len);
void neon_model_magnitude_sc16q11(const sc16_t *in, uint16_t *out, unsigned len);
void neon_model_mean_power_u16(const uint16_t *in, unsigned len, double *out_mean_mag, double *out_mean_magsq);
void neon_model_count_above_u16(const uint16_t *in, unsigned len, uint16_t threshold, unsigned *out_count);
