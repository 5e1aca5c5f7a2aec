// The soft demodulator's two builds of its float lanes (the compiler's vector
// type and the plain struct 32-bit ARM uses) give the same bits for every
// operation it uses, on operands of every size class the demodulator meets
// (sample magnitudes, small weights, differences that cancel, zero, sign).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#if defined(__arm__) && defined(SKYLOOM_SOFT_NEON)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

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

#if defined(SOFT_LANES_NEON)
// The NEON lanes (AArch64, and 32-bit ARM where the processor has NEON): on
// the values the slicer meets (whole samples, expected magnitudes of zero
// or from 1/20 to full scale, weights 1 to 5, sums of weighted squares),
// every operation gives the scalar lanes' bits, and the decision the same
// bit, margin and next choice.
#if defined(__arm__)
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif
namespace N = soft_lanes::neon;

S::f32x4 from_neon(const N::f32x4 &a)
{
    return S::f32x4{{N::lane(a, 0), N::lane(a, 1), N::lane(a, 2), N::lane(a, 3)}};
}

float expected_magnitude(std::mt19937 &rng)
{
    if (rng() % 8 == 0)
        return 0;
    return std::uniform_real_distribution<float>(0.05f, 65535.0f)(rng);
}

TEST(SoftLanes, NeonLanesGiveTheScalarLanesBitsOnTheSlicersValues)
{
#if defined(__arm__)
    if (!(getauxval(AT_HWCAP) & HWCAP_NEON))
        GTEST_SKIP() << "no NEON on this processor";
#endif
    std::mt19937 rng(1090);
    for (int round = 0; round < 20000; ++round) {
        uint16_t p[4];
        float e[3][4];
        for (int i = 0; i < 4; ++i)
            p[i] = (uint16_t)(rng() % 8 == 0 ? 0 : rng() % 65536);
        for (auto &row : e)
            for (float &v : row)
                v = expected_magnitude(rng);
        if (rng() % 4 == 0)
            e[1][0] = (float)p[1];  // a sample equal to its expectation
        const float w[3] = {(float)(1 + rng() % 5), (float)(1 + rng() % 5), (float)(1 + rng() % 5)};
        // The slicer's chain: weighted squared distances summed in order.
        const N::samples xn = N::load_samples(p);
        const S::f32x4 es[3] = {{{e[0][0], e[0][1], e[0][2], e[0][3]}},
                                {{e[1][0], e[1][1], e[1][2], e[1][3]}},
                                {{e[2][0], e[2][1], e[2][2], e[2][3]}}};
        const N::f32x4 a0 = N::minus_sample<0>(xn, N::lanes_load(e[0]));
        const S::f32x4 s0 = (float)p[0] - es[0];
        expect_same(from_neon(a0), s0, "sample 0 - e");
        N::f32x4 dn = a0 * a0 * w[0];
        S::f32x4 ds = s0 * s0 * w[0];
        const N::f32x4 a1 = N::minus_sample<1>(xn, N::lanes_load(e[1]));
        const S::f32x4 s1 = (float)p[1] - es[1];
        dn += a1 * a1 * w[1];
        ds += s1 * s1 * w[1];
        expect_same(from_neon(dn), ds, "distances");
        const N::f32x4 a3 = N::minus_sample<3>(xn, N::lanes_load(e[2]));
        const S::f32x4 s3 = (float)p[3] - es[2];
        const N::f32x4 tn = a3 * a3 * w[2];
        const S::f32x4 ts = s3 * s3 * w[2];
        expect_same(from_neon(N::lanes_spread_low(dn) + tn), S::lanes_spread_low(ds) + ts, "spread low");
        expect_same(from_neon(N::lanes_spread_high(dn) + tn), S::lanes_spread_high(ds) + ts, "spread high");
        const N::f32x4 bn = N::lanes_pair_mins(N::lanes_spread_low(dn) + tn, N::lanes_spread_high(dn) + tn);
        const S::f32x4 bs = S::lanes_pair_mins(S::lanes_spread_low(ds) + ts, S::lanes_spread_high(ds) + ts);
        expect_same(from_neon(bn), bs, "pair mins");
        for (unsigned second : {0u, 1u}) {
            // Equal distances in a pair as well: the tie's bit.
            const N::f32x4 best = rng() % 4 ? bn : N::lanes_spread_low(bn);
            const S::f32x4 bests = from_neon(best);
            N::second_mask m = N::to_prev(second);
            ASSERT_EQ(N::from_prev(m), second);
            uint8_t bit = 9;
            float margin = -1, want_margin = -1;
            N::decide(best, m, &bit, &margin);
            const unsigned want = S::lanes_decide(bests, second, &want_margin);
            ASSERT_EQ(bit, want);
            ASSERT_EQ(bits(margin), bits(want_margin));
            ASSERT_EQ(N::from_prev(m), want ? 0u : 1u);
        }
    }
}
#if defined(__arm__)
#pragma GCC pop_options
#endif
#endif

}  // namespace
