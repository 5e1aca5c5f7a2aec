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

#include <cstdint>

namespace soft_lanes {

namespace vec {

typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// a when `which` is 1, b when it is 0 (a mask, no branch).
inline f32x4 lanes_pick(unsigned which, const f32x4 &a, const f32x4 &b)
{
    static const i32x4 lane_mask[2] = {{0, 0, 0, 0}, {-1, -1, -1, -1}};
    const i32x4 m = lane_mask[which];
    return (f32x4)(((i32x4)a & m) | ((i32x4)b & ~m));
}
// Lanes 0 and 2: the smaller of lanes 0 and 1, of lanes 2 and 3 (the first
// when not smaller); lanes 1 and 3 unspecified.
inline f32x4 lanes_pair_min(const f32x4 &d)
{
    const f32x4 swapped = __builtin_shufflevector(d, d, 1, 0, 3, 2);
    return d < swapped ? d : swapped;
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

inline f32x4 lanes_pick(unsigned which, const f32x4 &a, const f32x4 &b)
{
    return which ? a : b;
}
inline f32x4 lanes_pair_min(const f32x4 &d)
{
    return f32x4{{d.v[0] < d.v[1] ? d.v[0] : d.v[1], 0, d.v[2] < d.v[3] ? d.v[2] : d.v[3], 0}};
}

}  // namespace scalar

#if defined(__arm__)
namespace chosen = scalar;
#else
namespace chosen = vec;
#endif

}  // namespace soft_lanes
