// Four float lanes for the soft demodulator: each lane does the scalar IEEE
// arithmetic, so the results do not depend on how the lanes are built.
//
// Two builds of the same lanes:
//  - soft_lanes::vec, the compiler's vector type: vector instructions where
//    the main program has float vectors that round as IEEE (x86-64 SSE,
//    AArch64 Advanced SIMD);
//  - soft_lanes::scalar, a plain struct of four floats with element-wise
//    operators, for 32-bit ARM: its main program is built for VFP (ARMv6
//    baseline; ARMv7 NEON is not IEEE, so the compiler takes it for float
//    vectors only with unsafe math), where the compiler splits vector types
//    lane by lane through the stack at several instructions per lane and
//    operation. The struct's lanes stay in VFP registers: the same
//    operations in the same order, far fewer instructions.
// soft_lanes::chosen is the one the demodulator uses. Both are compiled on
// every processor so that a test can compare them bit for bit.
#pragma once

#include <cmath>
#include <cstdint>

// The NEON lanes (soft_lanes::neon below): on AArch64, and on 32-bit ARM
// builds with the ARMv7 NEON flavor.
#if (defined(__arm__) && defined(SKYLOOM_SOFT_NEON)) || defined(__aarch64__)
#define SOFT_LANES_NEON 1
#if defined(__arm__)
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif
#include <arm_neon.h>
#if defined(__arm__)
#pragma GCC pop_options
#endif
#endif

namespace soft_lanes {

namespace vec {

typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// {a0, a0, a1, a1} and {a2, a2, a3, a3}.
inline f32x4 lanes_spread_low(const f32x4 &a)
{
    return __builtin_shufflevector(a, a, 0, 0, 1, 1);
}
inline f32x4 lanes_spread_high(const f32x4 &a)
{
    return __builtin_shufflevector(a, a, 2, 2, 3, 3);
}
// {a0 < a1 ? a0 : a1, a2 < a3 ? a2 : a3, b0 < b1 ? b0 : b1, b2 < b3 ? b2 : b3}.
inline f32x4 lanes_pair_mins(const f32x4 &a, const f32x4 &b)
{
    const f32x4 even = __builtin_shufflevector(a, b, 0, 2, 4, 6), odd = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    return even < odd ? even : odd;
}
// {a1, a0, a3, a2}.
inline f32x4 lanes_swap_pairs(const f32x4 &a)
{
    return __builtin_shufflevector(a, a, 1, 0, 3, 2);
}
// |a| in every lane (the sign bit cleared, as fabs does).
inline f32x4 lanes_abs(const f32x4 &a)
{
    const i32x4 m = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    return (f32x4)((i32x4)a & m);
}

// Bit i set when lane i of a comparison's result is true.
inline unsigned lanes_mask(const i32x4 &m)
{
#if defined(__SSE__)
    return (unsigned)__builtin_ia32_movmskps((f32x4)m);
#else
    return (unsigned)(m[0] & 1) | (unsigned)(m[1] & 2) | (unsigned)(m[2] & 4) | (unsigned)(m[3] & 8);
#endif
}

// A bit decided from best = {b0, b1, b2, b3}: with `second` 0 from lanes 0
// and 1, with it 1 from lanes 2 and 3: 1 when the second lane is smaller,
// and *margin = |first - second|.
inline unsigned lanes_decide(const f32x4 &best, unsigned second, float *margin)
{
    const f32x4 other = lanes_swap_pairs(best);
    const unsigned one = lanes_mask(other < best);
    const f32x4 m = lanes_abs(best - other);
    // By lane index, not by branch (the choice is a coin toss in noise).
    const unsigned lane = 2 * second;
    *margin = m[lane];
    return one >> lane & 1u;
}

}  // namespace vec

namespace scalar {

struct i32x4 {
    int32_t v[4];
    int32_t operator[](int i) const { return v[i]; }
};
struct f32x4 {
    float v[4];
    float operator[](int i) const { return v[i]; }
};

// Lane i of an operand: its own lane, or the scalar itself.
inline float lane(const f32x4 &a, int i)
{
    return a.v[i];
}
inline float lane(float a, int)
{
    return a;
}
template <typename A, typename B, typename Op> inline f32x4 each(const A &a, const B &b, Op op)
{
    return f32x4{{op(lane(a, 0), lane(b, 0)), op(lane(a, 1), lane(b, 1)), op(lane(a, 2), lane(b, 2)),
                  op(lane(a, 3), lane(b, 3))}};
}
// Comparisons give -1 (true) or 0 per lane, as vector comparisons do.
template <typename B, typename Op> inline i32x4 each_test(const f32x4 &a, const B &b, Op op)
{
    return i32x4{{-(int32_t)op(a.v[0], lane(b, 0)), -(int32_t)op(a.v[1], lane(b, 1)), -(int32_t)op(a.v[2], lane(b, 2)),
                  -(int32_t)op(a.v[3], lane(b, 3))}};
}

#define SOFT_LANES_ARITH(op)                                                                                           \
    inline f32x4 operator op(const f32x4 &a, const f32x4 &b)                                                           \
    {                                                                                                                  \
        return each(a, b, [](float x, float y) { return x op y; });                                                    \
    }                                                                                                                  \
    inline f32x4 operator op(const f32x4 &a, float b)                                                                  \
    {                                                                                                                  \
        return each(a, b, [](float x, float y) { return x op y; });                                                    \
    }                                                                                                                  \
    inline f32x4 operator op(float a, const f32x4 &b)                                                                  \
    {                                                                                                                  \
        return each(a, b, [](float x, float y) { return x op y; });                                                    \
    }                                                                                                                  \
    inline f32x4 &operator op##=(f32x4 &a, const f32x4 &b)                                                             \
    {                                                                                                                  \
        return a = a op b;                                                                                             \
    }
SOFT_LANES_ARITH(+)
SOFT_LANES_ARITH(-)
SOFT_LANES_ARITH(*)
SOFT_LANES_ARITH(/)
#undef SOFT_LANES_ARITH

#define SOFT_LANES_TEST(op)                                                                                            \
    inline i32x4 operator op(const f32x4 &a, const f32x4 &b)                                                           \
    {                                                                                                                  \
        return each_test(a, b, [](float x, float y) { return x op y; });                                               \
    }                                                                                                                  \
    inline i32x4 operator op(const f32x4 &a, float b)                                                                  \
    {                                                                                                                  \
        return each_test(a, b, [](float x, float y) { return x op y; });                                               \
    }
SOFT_LANES_TEST(>=)
SOFT_LANES_TEST(<)
#undef SOFT_LANES_TEST

inline i32x4 operator&(const i32x4 &a, const i32x4 &b)
{
    return i32x4{{a.v[0] & b.v[0], a.v[1] & b.v[1], a.v[2] & b.v[2], a.v[3] & b.v[3]}};
}
inline i32x4 operator|(const i32x4 &a, const i32x4 &b)
{
    return i32x4{{a.v[0] | b.v[0], a.v[1] | b.v[1], a.v[2] | b.v[2], a.v[3] | b.v[3]}};
}
inline i32x4 &operator|=(i32x4 &a, const i32x4 &b)
{
    return a = a | b;
}

inline f32x4 lanes_spread_low(const f32x4 &a)
{
    return f32x4{{a.v[0], a.v[0], a.v[1], a.v[1]}};
}
inline f32x4 lanes_spread_high(const f32x4 &a)
{
    return f32x4{{a.v[2], a.v[2], a.v[3], a.v[3]}};
}
inline f32x4 lanes_pair_mins(const f32x4 &a, const f32x4 &b)
{
    return f32x4{{a.v[0] < a.v[1] ? a.v[0] : a.v[1], a.v[2] < a.v[3] ? a.v[2] : a.v[3],
                  b.v[0] < b.v[1] ? b.v[0] : b.v[1], b.v[2] < b.v[3] ? b.v[2] : b.v[3]}};
}
inline f32x4 lanes_swap_pairs(const f32x4 &a)
{
    return f32x4{{a.v[1], a.v[0], a.v[3], a.v[2]}};
}
inline f32x4 lanes_abs(const f32x4 &a)
{
    return f32x4{{std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2]), std::fabs(a.v[3])}};
}

inline unsigned lanes_mask(const i32x4 &m)
{
    return (unsigned)(m.v[0] & 1) | (unsigned)(m.v[1] & 2) | (unsigned)(m.v[2] & 4) | (unsigned)(m.v[3] & 8);
}

inline unsigned lanes_decide(const f32x4 &best, unsigned second, float *margin)
{
    const float first = second ? best.v[2] : best.v[0], other = second ? best.v[3] : best.v[1];
    *margin = std::fabs(first - other);
    return other < first;
}

}  // namespace scalar

// soft_lanes::neon, the slicer's lanes in NEON registers: on AArch64
// (Advanced SIMD, IEEE single precision), and for 32-bit ARM processors
// that have NEON (chosen at run time; the rest of the program stays on the
// VFP baseline). ARMv7 NEON flushes subnormal operands and results to zero
// but otherwise adds, subtracts and multiplies as IEEE single precision
// (round to nearest): the slicer's values are zero or far from the
// subnormals (a sample minus an expected magnitude is zero or at least
// 2^-28 in size, as expected magnitudes are zero or at least 1/20), so
// these lanes give the scalar lanes' bits. Only the operations the slicer
// uses.
#if defined(SOFT_LANES_NEON)
#if defined(__arm__)
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif

namespace neon {

struct f32x4 {
    float32x4_t v;
};

inline f32x4 lanes_load(const float *a)
{
    return f32x4{vld1q_f32(a)};
}
inline f32x4 operator-(float a, const f32x4 &b)
{
    return f32x4{vsubq_f32(vdupq_n_f32(a), b.v)};
}
inline f32x4 operator+(const f32x4 &a, const f32x4 &b)
{
    return f32x4{vaddq_f32(a.v, b.v)};
}
inline f32x4 &operator+=(f32x4 &a, const f32x4 &b)
{
    return a = a + b;
}
inline f32x4 operator*(const f32x4 &a, const f32x4 &b)
{
    return f32x4{vmulq_f32(a.v, b.v)};
}
inline f32x4 operator*(const f32x4 &a, float b)
{
    return f32x4{vmulq_f32(a.v, vdupq_n_f32(b))};
}
inline f32x4 lanes_spread_low(const f32x4 &a)
{
    return f32x4{vzipq_f32(a.v, a.v).val[0]};
}
inline f32x4 lanes_spread_high(const f32x4 &a)
{
    return f32x4{vzipq_f32(a.v, a.v).val[1]};
}
// The slicer compares only distances, sums of squares: never negative (nor
// -0) or NaN, so they compare as their bit patterns do, in integer lanes
// (the compiler splits float vector comparisons into VFP ones).
inline uint32x4_t distance_less(const float32x4_t &a, const float32x4_t &b)
{
    return vcltq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b));
}
inline f32x4 lanes_pair_mins(const f32x4 &a, const f32x4 &b)
{
    const float32x4x2_t u = vuzpq_f32(a.v, b.v);  // even lanes, odd lanes
    return f32x4{vbslq_f32(distance_less(u.val[0], u.val[1]), u.val[0], u.val[1])};
}
// A bit's samples p[0..3] as floats, and sample K minus e in every lane.
struct samples {
    float32x4_t v;
};
inline samples load_samples(const uint16_t *p)
{
    return samples{vcvtq_f32_u32(vmovl_u16(vld1_u16(p)))};
}
template <int K> inline f32x4 minus_sample(const samples &x, const f32x4 &e)
{
    const float32x2_t half = K < 2 ? vget_low_f32(x.v) : vget_high_f32(x.v);
    return f32x4{vsubq_f32(vdupq_lane_f32(half, K % 2), e.v)};
}
// The previous bit's pulse in its second half: all ones, else zeros.
typedef uint32x2_t second_mask;
inline second_mask to_prev(unsigned second)
{
    return vdup_n_u32(0u - second);
}
inline unsigned from_prev(const second_mask &m)
{
    return vget_lane_u32(m, 0) & 1u;
}
// The slicer's decision (see the scalar lanes_decide) without leaving the
// NEON registers: the pair of lanes the previous bit chooses, the bit and
// its margin stored from there, and the next choice from the bit.
inline void decide(const f32x4 &best, second_mask &second, uint8_t *bit, float *margin)
{
    const float32x2_t pair = vbsl_f32(second, vget_high_f32(best.v), vget_low_f32(best.v));  // {first, other}
    const float32x2_t swapped = vrev64_f32(pair);
    const uint32x2_t one =
        vclt_u32(vreinterpret_u32_f32(swapped), vreinterpret_u32_f32(pair));  // lane 0: other < first
    vst1_lane_f32(margin, vabs_f32(vsub_f32(pair, swapped)), 0);
    vst1_lane_u8(bit, vreinterpret_u8_u32(vshr_n_u32(one, 31)), 0);
    second = vmvn_u32(vdup_lane_u32(one, 0));
}
// Lane i (for tests).
inline float lane(const f32x4 &a, int i)
{
    float v[4];
    vst1q_f32(v, a.v);
    return v[i];
}

}  // namespace neon
#if defined(__arm__)
#pragma GCC pop_options
#endif
#endif

#if defined(__arm__)
namespace chosen = scalar;
#else
namespace chosen = vec;
#endif

}  // namespace soft_lanes
