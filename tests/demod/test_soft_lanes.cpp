// The soft demodulator's two builds of its float lanes (the compiler's vector
// type and the plain struct 32-bit ARM uses) give the same bits for every
// operation it uses, on operands of every size class the demodulator meets
// (sample magnitudes, small weights, differences that cancel, zero, sign).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "../../demod/soft_lanes.h"

namespace {

namespace V = soft_lanes::vec;
namespace S = soft_lanes::scalar;

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

struct pair4 {
    V::f32x4 v;
    S::f32x4 s;
};

pair4 make(const float (&x)[4])
{
    return {V::f32x4{x[0], x[1], x[2], x[3]}, S::f32x4{{x[0], x[1], x[2], x[3]}}};
}

// A float of the kinds the demodulator computes with.
float operand(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    switch (kind(rng)) {
    case 0:
        return (float)(rng() % 65536);  // a sample
    case 1:
        return unit(rng) * 65535.0f;  // a level, a difference
    case 2:
        return unit(rng) * 5.0f;  // a weight, a centred template value
    case 3:
        return unit(rng) * 1e-3f;  // a difference that nearly cancels
    case 4:
        return 0.0f;
    default:
        return -(float)(rng() % 7);  // small negative whole numbers
    }
}

template <typename Lanes> void expect_same(const Lanes &v, const S::f32x4 &s, const char *what, int lanes = 0xf)
{
    for (int i = 0; i < 4; ++i) {
        if (lanes >> i & 1) {
            ASSERT_EQ(bits(v[i]), bits(s[i])) << what << " lane " << i << ": " << v[i] << " against " << s[i];
        }
    }
}

void expect_same(const V::i32x4 &v, const S::i32x4 &s, const char *what)
{
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(v[i], s[i]) << what << " lane " << i;
}

TEST(SoftLanes, StructLanesGiveTheVectorLanesBitsInEveryOperation)
{
    std::mt19937 rng(1090);
    for (int round = 0; round < 20000; ++round) {
        float xa[4], xb[4];
        for (int i = 0; i < 4; ++i) {
            xa[i] = operand(rng);
            xb[i] = (rng() % 8 == 0) ? xa[i] : operand(rng);  // equal lanes: the comparisons' edge
        }
        const pair4 a = make(xa), b = make(xb);
        const float k = operand(rng);
        expect_same(a.v + b.v, a.s + b.s, "a + b");
        expect_same(a.v - b.v, a.s - b.s, "a - b");
        expect_same(a.v * b.v, a.s * b.s, "a * b");
        if (xb[0] != 0 && xb[1] != 0 && xb[2] != 0 && xb[3] != 0)
            expect_same(a.v / b.v, a.s / b.s, "a / b");
        expect_same(k - a.v, k - a.s, "k - a");
        expect_same(a.v * k, a.s * k, "a * k");
        expect_same(k * a.v, k * a.s, "k * a");
        expect_same(a.v * a.v * k, a.s * a.s * k, "a * a * k");
        V::f32x4 accv = a.v;
        S::f32x4 accs = a.s;
        accv += b.v * b.v;
        accs += b.s * b.s;
        expect_same(accv, accs, "a += b * b");
        expect_same(a.v >= k, a.s >= k, "a >= k");
        expect_same(a.v >= b.v, a.s >= b.s, "a >= b");
        expect_same(a.v < b.v, a.s < b.s, "a < b");
        expect_same((a.v >= k) & (b.v < a.v), (a.s >= k) & (b.s < a.s), "and");
        V::i32x4 mv = a.v >= k;
        S::i32x4 ms = a.s >= k;
        mv |= b.v >= k;
        ms |= b.s >= k;
        expect_same(mv, ms, "or");
        expect_same(V::lanes_spread_low(a.v), S::lanes_spread_low(a.s), "spread low");
        expect_same(V::lanes_spread_high(a.v), S::lanes_spread_high(a.s), "spread high");
        expect_same(V::lanes_pair_mins(a.v, b.v), S::lanes_pair_mins(a.s, b.s), "pair mins");
        expect_same(V::lanes_swap_pairs(a.v), S::lanes_swap_pairs(a.s), "swap pairs");
        expect_same(V::lanes_abs(a.v - b.v), S::lanes_abs(a.s - b.s), "abs");
        ASSERT_EQ(V::lanes_mask(b.v < a.v), S::lanes_mask(b.s < a.s));
    }
}

TEST(SoftLanes, ShufflesMinsAndMasksTakeTheRightLanes)
{
    const pair4 a = make({1, 2, 4, 3}), b = make({6, 5, 7, 8});
    const S::f32x4 low{{1, 1, 2, 2}}, high{{4, 4, 3, 3}}, mins{{1, 3, 5, 7}}, swapped{{2, 1, 3, 4}};
    expect_same(V::lanes_spread_low(a.v), low, "spread low");
    expect_same(S::lanes_spread_low(a.s), low, "spread low");
    expect_same(V::lanes_spread_high(a.v), high, "spread high");
    expect_same(S::lanes_spread_high(a.s), high, "spread high");
    expect_same(V::lanes_pair_mins(a.v, b.v), mins, "pair mins");
    expect_same(S::lanes_pair_mins(a.s, b.s), mins, "pair mins");
    expect_same(V::lanes_swap_pairs(a.v), swapped, "swap pairs");
    expect_same(S::lanes_swap_pairs(a.s), swapped, "swap pairs");
    // {2, 1, 3, 4} < {1, 2, 4, 3} in lanes 1 and 2.
    EXPECT_EQ(V::lanes_mask(a.v < b.v), 0xfu);
    EXPECT_EQ(V::lanes_mask(b.v < a.v), 0x0u);
    EXPECT_EQ(V::lanes_mask(V::lanes_swap_pairs(a.v) < a.v), 0x6u);
    EXPECT_EQ(S::lanes_mask(S::lanes_swap_pairs(a.s) < a.s), 0x6u);
    // Equal lanes: the second of the pair is taken (the same bits either
    // way, so a signed zero shows which one).
    const pair4 z = make({0.0f, -0.0f, -0.0f, 0.0f});
    const S::f32x4 zmins{{-0.0f, 0.0f, -0.0f, 0.0f}};
    expect_same(V::lanes_pair_mins(z.v, z.v), zmins, "pair mins of zeros");
    expect_same(S::lanes_pair_mins(z.s, z.s), zmins, "pair mins of zeros");
    const S::f32x4 magnitudes{{0.0f, 0.0f, 0.0f, 0.0f}};
    expect_same(V::lanes_abs(z.v), magnitudes, "abs of signed zeros");
    expect_same(S::lanes_abs(z.s), magnitudes, "abs of signed zeros");
}

}  // namespace
