// Per-sample arithmetic shared by the implementation units. Internal linkage
// on purpose: every flavor unit gets its own copy, built with its own
// floating-point rules, so the linker never merges a relaxed copy into a
// strict flavor.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kiln.h"

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "the kernels need single-precision expressions evaluated in single precision"
#endif

namespace {

// 65535 for anything above 65535.0, else the value truncated toward zero.
static inline uint16_t kiln_saturate_trunc(float scaled)
{
    return scaled > 65535.0f ? uint16_t{65535} : static_cast<uint16_t>(scaled);
}

// The uc8 reference: components taken from the zero level 127.4 in double,
// rounded to single; squares rounded before their sum; single sqrt; x512.
static inline uint16_t kiln_uc8_exact_one(uint8_t i_byte, uint8_t q_byte)
{
    const float i = static_cast<float>(static_cast<double>(i_byte) - 127.4);
    const float q = static_cast<float>(static_cast<double>(q_byte) - 127.4);
    const float qq = q * q;
    const float ii = i * i;
    const float magsq = qq + ii;
    const float mag = std::sqrt(magsq);
    return kiln_saturate_trunc(mag * 512.0f);
}

// The pair's native-order 16-bit word, read without aliasing the bytes.
static inline uint16_t kiln_uc8_word(const uc8_t *p)
{
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// |v| of a 16-bit two's-complement value as unsigned (|-32768| = 32768).
static inline uint32_t kiln_abs16(int16_t v)
{
    const int32_t w = v;
    return static_cast<uint32_t>(w < 0 ? -w : w);
}

// Exact integer sum of squares, one single-precision square root.
static inline float kiln_sc16_root_u32(const sc16_t &s)
{
    const uint32_t ia = kiln_abs16(s.I);
    const uint32_t qa = kiln_abs16(s.Q);
    const uint32_t magsq = ia * ia + qa * qa;  // at most 2^31
    return std::sqrt(static_cast<float>(magsq));
}

// Components scaled in integers by 2^shift, single-precision squares and sum.
static inline float kiln_sc16_root_float(const sc16_t &s, unsigned shift)
{
    const float i = static_cast<float>(kiln_abs16(s.I) << shift);
    const float q = static_cast<float>(kiln_abs16(s.Q) << shift);
    const float qq = q * q;
    const float ii = i * i;
    const float magsq = qq + ii;
    return std::sqrt(magsq);
}

// Means as mean_power_u16 u32 forms them (32-bit block sums of each
// magnitude and of the high half of its square, blocks of at most 65536),
// over the magnitudes as mag(k) gives them, written in the same pass: the
// results of twopass bound to that magnitude method and u32.
template <typename Mag>
static inline void kiln_uc8_power_u32(Mag mag, uint16_t *out, unsigned len, double *out_level, double *out_power)
{
    double sum = 0;
    double sumsq = 0;
    for (unsigned start = 0; start < len;) {
        const unsigned end = len - start < 65536u ? len : start + 65536u;
        uint32_t sum32 = 0;
        uint32_t sumsq32 = 0;
        for (unsigned k = start; k < end; ++k) {
            const uint32_t m = mag(k);
            out[k] = static_cast<uint16_t>(m);
            sum32 += m;
            sumsq32 += (m * m) >> 16;
        }
        sum += sum32;
        sumsq += sumsq32;
        start = end;
    }
    *out_level = sum / len / 65536;
    *out_power = sumsq / len / 65536;
}

}  // namespace
