// Vector steps shared by the NEON implementation units (ARMv7-A Advanced
// SIMD with VFPv4). Internal linkage, like kiln_scalar.h. Every step is one
// NEON operation per lane, so a group of samples and a single remainder
// sample (loaded into every lane) are computed the same way.
#pragma once

#if !defined(__ARM_NEON) || !defined(__ARM_FEATURE_FMA)
#error "the NEON implementation units need -mfpu=neon-vfpv4"
#endif

#include <arm_neon.h>

#include "kiln_scalar.h"

namespace {

// The uc8 zero level 127.4 in 8.8 fixed point, rounded down to 1/256.
constexpr uint16_t KILN_NEON_UC8_OFFSET = 0x7F66;
// 65535/65536: the largest level and power a sample may add.
constexpr float KILN_NEON_ALMOST_ONE = 0.9999847412109375f;

// Bytes to signed 8.8 components about the zero level: byte * 256 - offset
// with 16-bit wrap-around, -32614 to 32666.
static inline int16x8_t kiln_neon_uc8_components(uint8x8_t bytes, uint16x8_t offset)
{
    return vreinterpretq_s16_u16(vsubq_u16(vshll_n_u8(bytes, 8), offset));
}

// Four squared magnitudes as floats: (I^2 +sat Q^2) / 2^FRAC, rounded. Each
// square is at most 2^30 (|-32768|^2), so the sum is at most 2^31 and never
// saturates in 32 unsigned bits: one multiply-accumulate (wrapping, read as
// unsigned) gives the same sum as the saturating addition.
template <int FRAC> static inline float32x4_t kiln_neon_magsq(int16x4_t i, int16x4_t q)
{
    const uint32x4_t magsq = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(i, i), q, q));
    return vcvtq_n_f32_u32(magsq, FRAC);
}

// sqrt(x) as x times the reciprocal square-root estimate (no refinement);
// 0 gives 0 * infinity = NaN, which kiln_neon_quantise turns into 0.
static inline float32x4_t kiln_neon_root(float32x4_t x)
{
    return vmulq_f32(x, vrsqrteq_f32(x));
}

// mag * 65536 truncated to unsigned 32-bit fixed point (saturating, NaN and
// negatives to 0), narrowed to 16 bits with saturation at 65535.
static inline uint16x4_t kiln_neon_quantise(float32x4_t mag)
{
    return vqmovn_u32(vcvtq_n_u32_f32(mag, 16));
}

// Lane 0 all ones, lanes 1-3 zero: adds a remainder sample to one lane only.
static inline float32x4_t kiln_neon_lane0(float32x4_t v)
{
    const uint32x4_t mask = vsetq_lane_u32(0xFFFFFFFFu, vdupq_n_u32(0), 0);
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v), mask));
}

// (lane 0 + lane 2) + (lane 1 + lane 3), in both lanes of the result.
static inline float32x2_t kiln_neon_hsum(float32x4_t v)
{
    const float32x2_t halves = vadd_f32(vget_low_f32(v), vget_high_f32(v));
    return vpadd_f32(halves, halves);
}

// Pair and triple sums of the samples scaled down by 16, for eight positions
// from p (the soft prefilter).
static inline void kiln_prefilter_soft_sums(const uint16_t *p, uint16x8_t *d2, uint16x8_t *s3)
{
    const uint16x8_t a = vshrq_n_u16(vld1q_u16(p), 4), b = vshrq_n_u16(vld1q_u16(p + 1), 4);
    *d2 = vaddq_u16(a, b);
    *s3 = vaddq_u16(*d2, vshrq_n_u16(vld1q_u16(p + 2), 4));
}

}  // namespace
