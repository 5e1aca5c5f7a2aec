// The VRSQRTE emulation and the scalar models of the NEON kernels, on any
// processor: the emulation's defined values and error bound, the NEON
// flavor's edge cases through the models, and the models against the
// digests the NEON kernels gave under qemu-arm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "kiln_entries.h"
#include "neon_cases.h"
#include "neon_model.h"
#include "vrsqrte_emulation.h"

namespace {

uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
float from_bits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// --------------------------------------------------------------------------
// The emulation

struct special_case {
    uint32_t in, out;
    const char *what;
};
const special_case special_cases[] = {
    {0x00000000u, 0x7F800000u, "+0 -> +inf"},
    {0x80000000u, 0xFF800000u, "-0 -> -inf"},
    {0x00000001u, 0x7F800000u, "smallest denormal flushed -> +inf"},
    {0x007FFFFFu, 0x7F800000u, "largest denormal flushed -> +inf"},
    {0x807FFFFFu, 0xFF800000u, "negative denormal flushed -> -inf"},
    {0x7F800000u, 0x00000000u, "+inf -> +0"},
    {0xFF800000u, 0x7FC00000u, "-inf -> default NaN"},
    {0xBF800000u, 0x7FC00000u, "-1 -> default NaN"},
    {0x7FC00001u, 0x7FC00000u, "quiet NaN -> default NaN"},
    {0x7F800001u, 0x7FC00000u, "signalling NaN -> default NaN"},
    {0xFFC12345u, 0x7FC00000u, "negative NaN -> default NaN"},
    {0x3F800000u, 0x3F7F8000u, "1.0 -> 511/512"},
    {0x40800000u, 0x3EFF8000u, "4.0 -> 511/1024"},
    {0x40000000u, 0x3F348000u, "2.0 -> 361/512"},
    {0x00800000u, 0x5EFF8000u, "smallest normal 2^-126 -> 511/256 * 2^62"},
    {0x7F7FFFFFu, 0x1F800000u, "largest normal -> 2^-64"},
};

TEST(VrsqrteEmulation, SpecialValuesAndKnownEstimates)
{
    for (const special_case &c : special_cases)
        EXPECT_EQ(vrsqrte_emulate_bits(c.in), c.out) << c.what;
    EXPECT_EQ(bits(vrsqrte_emulate(1.0f)), 0x3F7F8000u);
    EXPECT_TRUE(std::isinf(vrsqrte_emulate(0.0f)));
}

TEST(VrsqrteEmulation, WithinFourThousandthsAndNonIncreasingOverEveryExponent)
{
    // All 8 mantissa bits the estimate reads, every normal exponent, with
    // the unread low bits at both extremes.
    double worst = 0;
    for (uint32_t exponent = 1; exponent < 255; ++exponent) {
        float previous = INFINITY;
        for (uint32_t top = 0; top < 256; ++top) {
            for (uint32_t low : {0u, 0x7FFFu}) {
                const uint32_t in = (exponent << 23) | (top << 15) | low;
                const float e = vrsqrte_emulate(from_bits(in));
                const double x = from_bits(in);
                const double rel = std::fabs(static_cast<double>(e) * std::sqrt(x) - 1.0);
                worst = std::max(worst, rel);
                // Results carry 8 significant bits: low 15 fraction bits clear.
                ASSERT_EQ(bits(e) & 0x7FFFu, 0u) << std::hex << in;
                ASSERT_LE(e, previous) << std::hex << in;
                previous = e;
            }
        }
    }
    EXPECT_LT(worst, 0.0040);
    EXPECT_GT(worst, 0.0010);  // it is an estimate, not a square root
}

// --------------------------------------------------------------------------
// The models: the NEON flavor's edge cases

TEST(NeonModel, ZeroPairGivesZeroForSc16AndSc16q11)
{
    const sc16_t zero{0, 0};
    uint16_t a = 1, b = 1;
    neon_model_magnitude_sc16(&zero, &a, 1);
    neon_model_magnitude_sc16q11(&zero, &b, 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST(NeonModel, Uc8CornersSaturate)
{
    const uc8_t in[2] = {{0, 0}, {255, 255}};
    uint16_t out[2] = {0, 0};
    neon_model_magnitude_uc8(in, out, 2);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 65535);
}

TEST(NeonModel, Sc16q11BeyondTwelveBitsSaturates)
{
    const sc16_t in[3] = {{3000, 0}, {-32768, -32768}, {32767, 100}};
    uint16_t out[3] = {0, 0, 0};
    neon_model_magnitude_sc16q11(in, out, 3);
    for (uint16_t m : out)
        EXPECT_EQ(m, 65535);
}

// The bound of the NEON uc8 magnitudes against exact: the estimate's error
// (below 0.4 %) and one unit of truncation. The zero level 127.3984375
// instead of 127.4 stays inside it on every pair (the worst pair is off by
// 0.33 % plus the unit).
double uc8_bound(uint16_t exact)
{
    return 0.004 * exact + 1.0;
}

TEST(NeonModel, Uc8WithinEstimateErrorOfExactOnEveryPair)
{
    std::vector<uc8_t> in(65536);
    for (unsigned w = 0; w < 65536; ++w)
        in[w] = uc8_t{static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    std::vector<uint16_t> exact(65536), model(65536);
    kiln_magnitude_uc8_exact_generic(in.data(), exact.data(), 65536);
    neon_model_magnitude_uc8(in.data(), model.data(), 65536);
    double worst_rel = 0;
    for (unsigned w = 0; w < 65536; ++w) {
        const double diff = std::fabs(double(model[w]) - double(exact[w]));
        ASSERT_LE(diff, uc8_bound(exact[w])) << "pair " << (w & 0xFF) << "," << (w >> 8);
        if (exact[w] > 10000 && exact[w] < 65535)
            worst_rel = std::max(worst_rel, (diff - 1.0) / exact[w]);
    }
    EXPECT_LT(worst_rel, 0.004);
}

TEST(NeonModel, PowerMagnitudesEqualUc8ForEveryLength)
{
    neon_lcg g(17);
    std::vector<uc8_t> in(40);
    for (auto &s : in) {
        const uint32_t r = g.next();
        s = uc8_t{static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8)};
    }
    for (unsigned len = 0; len <= 40; ++len) {
        std::vector<uint16_t> a(len + 1, 7), b(len + 1, 7);
        double level, power;
        neon_model_magnitude_uc8(in.data(), a.data(), len);
        neon_model_magnitude_power_uc8(in.data(), b.data(), len, &level, &power);
        EXPECT_EQ(a, b) << "len " << len;
        if (len == 0) {
            EXPECT_TRUE(std::isnan(level));
            EXPECT_TRUE(std::isnan(power));
        }
    }
}

TEST(NeonModel, MeanPowerOfEightFullScaleSamples)
{
    const uint16_t in[8] = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};
    double level = 0, power = 0;
    neon_model_mean_power_u16(in, 8, &level, &power);
    EXPECT_EQ(level, 0.9999847412109375);
    // (65535/65536)^2 fused into a zero sum: rounded once to single.
    EXPECT_EQ(power, static_cast<double>(std::fma(0.9999847412109375f, 0.9999847412109375f, 0.0f)));
}

TEST(NeonModel, CountEqualsGenericForEveryLengthAndThreshold)
{
    neon_lcg g(3);
    std::vector<uint16_t> in(17);
    for (auto &s : in)
        s = static_cast<uint16_t>(g.next());
    in[3] = 0;
    in[9] = 65535;
    for (unsigned len = 0; len <= 17; ++len)
        for (uint16_t t : {uint16_t{0}, uint16_t{1}, in[5], uint16_t{65534}, uint16_t{65535}}) {
            unsigned a = 99, b = 98;
            neon_model_count_above_u16(in.data(), len, t, &a);
            kiln_count_above_u16_generic_generic(in.data(), len, t, &b);
            EXPECT_EQ(a, b) << "len " << len << " threshold " << t;
        }
}

// --------------------------------------------------------------------------
// The models against what the NEON kernels gave under qemu-arm

TEST(NeonModel, DigestsEqualTheNeonKernelsUnderQemu)
{
    std::vector<neon_digest> golden;
    std::string error;
    ASSERT_TRUE(neon_read_golden(NEON_GOLDEN_FILE, &golden, &error)) << error;
    std::map<std::string, uint64_t> want;
    for (const neon_digest &d : golden)
        want[d.name] = d.value;
    const std::vector<neon_digest> got = neon_fixed_digests(neon_model_set());
    ASSERT_EQ(got.size(), want.size()) << "the fixed sets changed: regenerate " << NEON_GOLDEN_FILE;
    for (const neon_digest &d : got) {
        ASSERT_TRUE(want.count(d.name)) << d.name << " missing from " << NEON_GOLDEN_FILE;
        EXPECT_EQ(d.value, want[d.name]) << d.name;
    }
}

}  // namespace
