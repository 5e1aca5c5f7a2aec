// Vector steps shared by the AVX2 implementation units (x86-64 with AVX2).
// Internal linkage, like kiln_scalar.h. Strict IEEE single precision as the
// generic flavor: each lane computes what kiln_scalar.h computes for one
// sample, in the same order, so the results are bit for bit the generic ones.
#pragma once

#if !defined(__AVX2__)
#error "the AVX2 implementation units need -mavx2"
#endif

#include <immintrin.h>

#include "kiln_scalar.h"

namespace {

// Eight single-precision values, each min(65535, trunc(v)) for v >= 0, as
// eight 32-bit lanes (kiln_saturate_trunc lane by lane; v < 2^31).
static inline __m256i kiln_avx2_saturate_trunc(__m256 v)
{
    return _mm256_min_epi32(_mm256_cvttps_epi32(v), _mm256_set1_epi32(65535));
}

// Sixteen 32-bit lanes (two vectors, each 0 to 65535) to sixteen 16-bit
// values in sample order.
static inline __m256i kiln_avx2_pack(__m256i lo, __m256i hi)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
}

// Eight uc8 magnitudes (32-bit lanes) from eight I and eight Q bytes (32-bit
// lanes). The component float(byte - 127.4), the difference taken in double,
// equals float(byte - 127) - 0.4f for every byte (the first difference is
// exact), so it is computed in single precision.
static inline __m256i kiln_avx2_uc8_exact_lanes(__m256i i_bytes, __m256i q_bytes)
{
    const __m256i code_127 = _mm256_set1_epi32(127);
    const __m256 fraction = _mm256_set1_ps(0.4f);
    const __m256 i = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(i_bytes, code_127)), fraction);
    const __m256 q = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(q_bytes, code_127)), fraction);
    const __m256 magsq = _mm256_add_ps(_mm256_mul_ps(q, q), _mm256_mul_ps(i, i));
    const __m256 mag = _mm256_sqrt_ps(magsq);
    return kiln_avx2_saturate_trunc(_mm256_mul_ps(mag, _mm256_set1_ps(512.0f)));
}

// Sixteen uc8 magnitudes from the 32 bytes at in. Each 32-bit lane holds two
// pairs (I0 Q0 I1 Q1); the first pair's magnitude goes to the lane's low
// half and the second's to its high half, which is sample order in memory.
// even and odd receive the two magnitudes as 32-bit lanes.
static inline __m256i kiln_avx2_uc8_exact16(const uc8_t *in, __m256i *even, __m256i *odd)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    *even = kiln_avx2_uc8_exact_lanes(_mm256_and_si256(v, byte), _mm256_and_si256(_mm256_srli_epi32(v, 8), byte));
    *odd = kiln_avx2_uc8_exact_lanes(_mm256_and_si256(_mm256_srli_epi32(v, 16), byte), _mm256_srli_epi32(v, 24));
    return _mm256_or_si256(*even, _mm256_slli_epi32(*odd, 16));
}

// Eight exact sums of squares I^2 + Q^2 of sc16 pairs at in (at most 2^31,
// which the signed multiply-add leaves as the bit pattern 0x80000000), then
// rounded once to single precision and its root taken.
static inline __m256 kiln_avx2_sc16_root_u32(const sc16_t *in)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i magsq = _mm256_madd_epi16(v, v);
    // Below 2^31 the signed conversion is the unsigned one; 2^31 itself
    // converts to -2^31, made positive by clearing the sign.
    const __m256 f = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_cvtepi32_ps(magsq));
    return _mm256_sqrt_ps(f);
}

// Exact 64-bit sums of eight 32-bit lanes (each below 2^32) and of their
// squares, added into sum and sumsq (four 64-bit lanes each).
static inline void kiln_avx2_add_sums(__m256i m, __m256i *sum, __m256i *sumsq)
{
    *sum = _mm256_add_epi64(*sum, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(m)));
    *sum = _mm256_add_epi64(*sum, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(m, 1)));
    *sumsq = _mm256_add_epi64(*sumsq, _mm256_mul_epu32(m, m));
    const __m256i odd = _mm256_srli_epi64(m, 32);
    *sumsq = _mm256_add_epi64(*sumsq, _mm256_mul_epu32(odd, odd));
}

static inline uint64_t kiln_avx2_hsum64(__m256i v)
{
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), v);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

namespace {

// Eight sc16 roots as kiln_sc16_root_float(s, SHIFT): |I| and |Q| scaled in
// integers, squares and their sum in single precision, root.
template <int SHIFT> static inline __m256 kiln_avx2_sc16_root_float(const sc16_t *in)
{
    const __m256i v = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)));
    // |-32768| is 0x8000 read unsigned: the 16-bit halves are zero-extended.
    const __m256i ia = _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), SHIFT);
    const __m256i qa = _mm256_slli_epi32(_mm256_srli_epi32(v, 16), SHIFT);
    const __m256 i = _mm256_cvtepi32_ps(ia);
    const __m256 q = _mm256_cvtepi32_ps(qa);
    return _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(q, q), _mm256_mul_ps(i, i)));
}

}  // namespace
