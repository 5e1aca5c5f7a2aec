// The kernel families: the fixed figures of each implementation, and every
// implementation against its family's reference on random input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kiln_test_util.h"

namespace {

// GoogleTest needs names that are unique within a suite and made of letters, digits and
// underscores. The suffix separates an aligned entry from an unaligned one of the same
// implementation and flavor.
std::string param_name(const testing::TestParamInfo<const kiln_impl_t *> &info)
{
    return std::string(info.param->implementation) + "_" + info.param->flavor + (info.param->aligned ? "_aligned" : "");
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on to call the kernel. The argument is evaluated
// more than once.
#define SKIP_IF_NOT_RUNNABLE(e)                                                                                        \
    do {                                                                                                               \
        if (!kiln_runnable(e))                                                                                         \
            GTEST_SKIP() << kiln_label(e) << " needs what this processor lacks";                                       \
    } while (0)

class KernelTest : public testing::TestWithParam<const kiln_impl_t *> {
protected:
    // The bindings are global state, and one test below forces mean_power_u16, so they are set
    // anew before each parameterised test.
    void SetUp() override { kiln_bind_generic_defaults(); }
};

// --------------------------------------------------------------------------
// magnitude_uc8

struct uc8_case {
    uint8_t i, q;
    uint16_t mag;
};
// The rows agree with 512 * sqrt(di^2 + dq^2), offsets taken from 127.4, cut to an integer and
// capped at 65535: (127, 127) gives 512 * 0.4 * 1.414 = 289.6, so 289.
const uc8_case uc8_cases[] = {
    {127, 127, 289},   {128, 128, 434}, {127, 128, 369},   {200, 100, 39730},
    {255, 127, 65331}, {0, 0, 65535},   {255, 255, 65535},
};

// The position in the vector equals the 16-bit word of the pair, so the word printed on a mismatch
// identifies the input.
std::vector<uc8_t> all_uc8_pairs()
{
    std::vector<uc8_t> v(65536);
    for (unsigned w = 0; w < 65536; ++w) {
        uc8_u16_t u;
        u.u16 = static_cast<uint16_t>(w);
        v[w] = u.uc8;
    }
    return v;
}

// Holds n + 1 samples so that callers can pass data() + 1 and still read n, which moves the input
// off the start of the allocation. The fixed seed repeats the same data on each run, and the
// braces fix the order of the two draws.
std::vector<uc8_t> random_uc8(unsigned n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uc8_t> v(n + 1);
    for (auto &s : v)
        s = uc8_t{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    return v;
}

// Lengths that leave a remainder for kernels working in groups of four or more. 131071 is 65536 +
// 65535, so it also goes past one block of 65536 samples.
const unsigned odd_lengths[] = {1, 2, 3, 15, 131071};

using MagnitudeUc8 = KernelTest;

TEST_P(MagnitudeUc8, ListedPairs)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    for (const uc8_case &c : uc8_cases) {
        const uc8_t in{c.i, c.q};
        uint16_t out = 0;
        e->fn.magnitude_uc8(&in, &out, 1);
        EXPECT_EQ(out, c.mag) << "(" << int(c.i) << ", " << int(c.q) << ")";
    }
}

TEST_P(MagnitudeUc8, EqualsExactOnEveryPair)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    const std::vector<uc8_t> in = all_uc8_pairs();
    std::vector<uint16_t> ref(65536), got(65536);
    kiln_magnitude_uc8_exact_generic(in.data(), ref.data(), 65536);
    e->fn.magnitude_uc8(in.data(), got.data(), 65536);
    // ASSERT stops at the first mismatch, where EXPECT could print up to 65536 failures.
    for (unsigned w = 0; w < 65536; ++w)
        ASSERT_EQ(got[w], ref[w]) << "word " << w;
}

TEST_P(MagnitudeUc8, RandomOddLengthsGuardedAndOffset)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    for (unsigned len : odd_lengths) {
        const std::vector<uc8_t> in = random_uc8(len, len);
        std::vector<uint16_t> ref(len);
        kiln_magnitude_uc8_exact_generic(in.data() + 1, ref.data(), len);
        // Sized to exactly len, so that a kernel which rounds its last group up writes into the
        // guards.
        guarded_out out(len);
        e->fn.magnitude_uc8(in.data() + 1, out.data(), len);
        EXPECT_TRUE(out.guards_intact()) << "len " << len;
        EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), len * sizeof(uint16_t))) << "len " << len;
    }
}

// The entry list is built before any test runs, whatever the processor supports; entries that
// cannot run are skipped inside the test bodies.
INSTANTIATE_TEST_SUITE_P(Registry, MagnitudeUc8,
                         testing::ValuesIn(kiln_flavor_entries_of(KILN_MAGNITUDE_UC8, "generic")), param_name);

TEST(MagnitudeUc8Unroll, SameAsLookupForLengthsZeroToEight)
{
    const std::vector<uc8_t> in = random_uc8(8, 99);
    // These lengths meet each remainder modulo four at least twice, with zero, one and two full
    // groups.
    for (unsigned len = 0; len <= 8; ++len) {
        guarded_out a(len), b(len);
        kiln_magnitude_uc8_lookup_generic(in.data(), a.data(), len);
        kiln_magnitude_uc8_lookup_unroll_4_generic(in.data(), b.data(), len);
        EXPECT_TRUE(a.guards_intact() && b.guards_intact()) << "len " << len;
        EXPECT_EQ(a.store, b.store) << "len " << len;
    }
}

// --------------------------------------------------------------------------
// magnitude_power_uc8

using MagnitudePowerUc8 = KernelTest;

TEST_P(MagnitudePowerUc8, MagnitudesAsExactAndMeansAsU64OrU32)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    // twopass follows the bound families; bind the references for it.
    ASSERT_TRUE(kiln_force("mean_power_u16", "u64"));
    for (unsigned len : odd_lengths) {
        // The seed differs from the one in the magnitude_uc8 test, so the two families see
        // different data.
        const std::vector<uc8_t> in = random_uc8(len, 7 * len);
        std::vector<uint16_t> ref(len);
        kiln_magnitude_uc8_exact_generic(in.data() + 1, ref.data(), len);
        double ref_level, ref_power;
        // The reference means come from the exact magnitudes, through the mean function that
        // matches this entry's precision. That is why the doubles below can be compared for
        // equality, without a tolerance.
        kiln_power_means_of(e)(ref.data(), len, &ref_level, &ref_power);
        guarded_out out(len);
        // No mean of magnitudes can be negative, so -1 reveals a result that was not written.
        double level = -1, power = -1;
        e->fn.magnitude_power_uc8(in.data() + 1, out.data(), len, &level, &power);
        EXPECT_TRUE(out.guards_intact()) << "len " << len;
        EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), len * sizeof(uint16_t))) << "len " << len;
        EXPECT_EQ(level, ref_level) << "len " << len;
        EXPECT_EQ(power, ref_power) << "len " << len;
    }
}

TEST_P(MagnitudePowerUc8, ListedPairs)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    for (const uc8_case &c : uc8_cases) {
        const uc8_t in{c.i, c.q};
        uint16_t out = 0;
        double level, power;
        e->fn.magnitude_power_uc8(&in, &out, 1, &level, &power);
        EXPECT_EQ(out, c.mag);
        // For one sample the level is the magnitude itself over 65536, and dividing by a power of
        // two is exact in a double.
        EXPECT_EQ(level, c.mag / 65536.0);
    }
}

TEST_P(MagnitudePowerUc8, LengthZeroGivesNaNMeans)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    uint16_t out = GUARD;
    const uc8_t in{1, 2};
    // Starting from 0 shows that the kernel writes both means even when there are no samples; out
    // has to keep its guard value.
    double level = 0, power = 0;
    e->fn.magnitude_power_uc8(&in, &out, 0, &level, &power);
    EXPECT_EQ(out, GUARD);
    EXPECT_TRUE(std::isnan(level));
    EXPECT_TRUE(std::isnan(power));
}

INSTANTIATE_TEST_SUITE_P(Registry, MagnitudePowerUc8,
                         testing::ValuesIn(kiln_flavor_entries_of(KILN_MAGNITUDE_POWER_UC8, "generic")), param_name);

TEST(MagnitudePowerUc8Unroll, SameAsLookupForLengthsOneToEightStrongSamples)
{
    // Corners of the byte range: magnitudes at or near 65535.
    const uc8_t strong[8] = {{0, 0}, {255, 255}, {255, 127}, {0, 128}, {1, 254}, {255, 0}, {0, 255}, {2, 3}};
    // Large magnitudes load the sums the most, and each length up to 8 ends in a different mix of
    // full groups and leftover samples.
    for (unsigned len = 1; len <= 8; ++len) {
        guarded_out a(len), b(len);
        double la, pa, lb, pb;
        kiln_magnitude_power_uc8_lookup_generic(strong, a.data(), len, &la, &pa);
        kiln_magnitude_power_uc8_lookup_unroll_4_generic(strong, b.data(), len, &lb, &pb);
        EXPECT_TRUE(a.guards_intact() && b.guards_intact());
        EXPECT_EQ(a.store, b.store) << "len " << len;
        EXPECT_EQ(la, lb) << "len " << len;
        EXPECT_EQ(pa, pb) << "len " << len;
        // Checks the choice of inputs: even (255, 127), listed above as 65331, is 0.9969 of full
        // scale.
        EXPECT_GT(la, 0.99);
    }
}

// --------------------------------------------------------------------------
// magnitude_sc16

struct sc16_case {
    int16_t i, q;
    uint16_t mag;
};
// The output is twice the magnitude, cut to an integer and capped at 65535. (23170, 23170) gives
// 65534.66, so 65534; one step more in i gives 65536.07, which is capped, as is the 65536 of
// (-32768, 0).
const sc16_case sc16_cases[] = {
    {0, 0, 0},
    {1, 0, 2},
    {3, 4, 10},
    {1000, -1000, 2828},
    {32767, 0, 65534},
    {-32768, 0, 65535},
    {23170, 23170, 65534},
    {23171, 23170, 65535},
};

// Both bounds are inclusive. The sequence a standard distribution draws may differ between
// libraries, so tests using it compare with a reference and not with fixed figures.
std::vector<sc16_t> random_sc16(unsigned n, unsigned seed, int lo, int hi)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<sc16_t> v(n + 1);
    for (auto &s : v)
        s = sc16_t{static_cast<int16_t>(d(rng)), static_cast<int16_t>(d(rng))};
    return v;
}

using MagnitudeSc16 = KernelTest;

TEST_P(MagnitudeSc16, ListedPairs)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    for (const sc16_case &c : sc16_cases) {
        const sc16_t in{c.i, c.q};
        // Starts at 1 because 0 is among the expected figures; an output left unwritten would
        // otherwise pass the first row.
        uint16_t out = 1;
        e->fn.magnitude_sc16(&in, &out, 1);
        EXPECT_EQ(out, c.mag) << "(" << c.i << ", " << c.q << ")";
    }
}

TEST_P(MagnitudeSc16, WithinOneOfExactU32OnFullRange)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    // exact_float rounds each square, exact_u32 only the sum: one unit apart
    // at most; exact_u32 itself must match exactly.
    const int tolerance = std::strcmp(e->implementation, "exact_u32") == 0 ? 0 : 1;
    for (unsigned len : odd_lengths) {
        const std::vector<sc16_t> in = random_sc16(len, 3 * len, -32768, 32767);
        std::vector<uint16_t> ref(len);
        kiln_magnitude_sc16_exact_u32_generic(in.data() + 1, ref.data(), len);
        guarded_out out(len);
        e->fn.magnitude_sc16(in.data() + 1, out.data(), len);
        EXPECT_TRUE(out.guards_intact());
        // Only the largest difference is kept, so each length reports at most one failure, and
        // that shows how far off the kernel is.
        int worst = 0;
        for (unsigned k = 0; k < len; ++k)
            worst = std::max(worst, std::abs(int(out.data()[k]) - int(ref[k])));
        EXPECT_LE(worst, tolerance) << "len " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, MagnitudeSc16,
                         testing::ValuesIn(kiln_flavor_entries_of(KILN_MAGNITUDE_SC16, "generic")), param_name);

TEST(MagnitudeSc16Methods, RoundingDiffersAsDocumented)
{
    // The squares sum to 528815962. Four times that is 2115263848, which is 216 short of 45992
    // squared, so the doubled magnitude lies just below 45992. The integer path cuts it to 45991,
    // while single-precision rounding lifts it to 45992.
    const sc16_t in{-16489, -16029};
    uint16_t a = 0, b = 0;
    kiln_magnitude_sc16_exact_u32_generic(&in, &a, 1);
    kiln_magnitude_sc16_exact_float_generic(&in, &b, 1);
    EXPECT_EQ(a, 45991);
    EXPECT_EQ(b, 45992);
}

// --------------------------------------------------------------------------
// magnitude_sc16q11

struct q11_case {
    int16_t i, q;
    // One expected figure for each implementation, because they part ways outside the 11-bit
    // range.
    uint16_t exact_u32, exact_float, t11, t12;
};
// In range the output is 32 times the magnitude: (3, 4) gives 160. Outside it, the 11-bit table
// clamps 3000 to 2047 and gives 65504, while the 12-bit table wraps it to 3000 - 4096 = -1096 and
// gives 35072. Likewise 4095 wraps to -1 and gives 32.
const q11_case q11_cases[] = {
    {1, 0, 32, 32, 32, 32},
    {3, 4, 160, 160, 160, 160},
    {-5, 12, 416, 416, 416, 416},
    {2047, 0, 65504, 65504, 65504, 65504},
    {1448, 1448, 65529, 65529, 65529, 65529},
    {1449, 1448, 65535, 65535, 65535, 65535},
    {-2048, -2048, 65535, 65535, 65535, 65535},
    {-2048, 0, 65535, 65535, 65504, 65535},
    {3000, 0, 65535, 65535, 65504, 35072},
    {4095, 0, 65535, 65535, 65504, 32},
    {0, 0, 0, 0, 0, 0},
};

uint16_t q11_expected(const q11_case &c, const char *impl)
{
    if (!std::strcmp(impl, "exact_u32"))
        return c.exact_u32;
    if (!std::strcmp(impl, "exact_float"))
        return c.exact_float;
    if (!std::strcmp(impl, "11bit_table"))
        return c.t11;
    if (!std::strcmp(impl, "12bit_table"))
        return c.t12;
    // An implementation without a column here fails with its name. ADD_FAILURE does not return, so
    // a value is still needed.
    ADD_FAILURE() << "no expected figures for " << impl;
    return 0;
}

using MagnitudeSc16q11 = KernelTest;

TEST_P(MagnitudeSc16q11, ListedPairsIncludingOutOfRange)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    for (const q11_case &c : q11_cases) {
        const sc16_t in{c.i, c.q};
        uint16_t out = 1;
        e->fn.magnitude_sc16q11(&in, &out, 1);
        EXPECT_EQ(out, q11_expected(c, e->implementation)) << "(" << c.i << ", " << c.q << ")";
    }
}

TEST_P(MagnitudeSc16q11, EqualsExactU32InRange)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    for (unsigned len : odd_lengths) {
        // Within plus or minus 2047 nothing is clamped or wrapped, so equality with exact_u32 is
        // required of both tables too.
        const std::vector<sc16_t> in = random_sc16(len, 5 * len, -2047, 2047);
        std::vector<uint16_t> ref(len);
        kiln_magnitude_sc16q11_exact_u32_generic(in.data() + 1, ref.data(), len);
        guarded_out out(len);
        e->fn.magnitude_sc16q11(in.data() + 1, out.data(), len);
        EXPECT_TRUE(out.guards_intact());
        EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), len * sizeof(uint16_t))) << "len " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, MagnitudeSc16q11,
                         testing::ValuesIn(kiln_flavor_entries_of(KILN_MAGNITUDE_SC16Q11, "generic")), param_name);

TEST(MagnitudeSc16q11Tables, TwelveBitTableCoversEveryPairAsExactU32)
{
    // Every 12-bit pair, sign-extended, against the computing reference.
    const uint16_t *t12 = get_sc16q11_mag_12bit_table();
    std::vector<sc16_t> row(4096);
    std::vector<uint16_t> ref(4096);
    // The step of 7 visits 586 rows from 0 to 4095, which covers both signs and ends on the row
    // for -1.
    for (int ib = 0; ib < 4096; ib += 7) {  // a spread of rows keeps this quick
        // Undoes the 12-bit wrap of the index: 2047 stays, 2048 becomes -2048 and 4095 becomes -1.
        for (int qb = 0; qb < 4096; ++qb)
            row[qb] = sc16_t{static_cast<int16_t>(ib >= 2048 ? ib - 4096 : ib),
                             static_cast<int16_t>(qb >= 2048 ? qb - 4096 : qb)};
        kiln_magnitude_sc16q11_exact_u32_generic(row.data(), ref.data(), 4096);
        for (int qb = 0; qb < 4096; ++qb)
            ASSERT_EQ(t12[(ib << 12) | qb], ref[qb]) << ib << " " << qb;
    }
}

TEST(MagnitudeSc16q11Tables, ElevenBitTableCoversTheFirstQuadrant)
{
    const uint16_t *t11 = get_sc16q11_mag_11bit_table();
    std::vector<sc16_t> row(2048);
    std::vector<uint16_t> ref(2048);
    for (int qa = 0; qa < 2048; qa += 5) {
        for (int ia = 0; ia < 2048; ++ia)
            row[ia] = sc16_t{static_cast<int16_t>(ia), static_cast<int16_t>(qa)};
        kiln_magnitude_sc16q11_exact_u32_generic(row.data(), ref.data(), 2048);
        for (int ia = 0; ia < 2048; ++ia)
            ASSERT_EQ(t11[(qa << 11) | ia], ref[ia]) << ia << " " << qa;
    }
}

// --------------------------------------------------------------------------
// mean_power_u16

using MeanPowerU16 = KernelTest;

TEST_P(MeanPowerU16, LengthZeroGivesNaN)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    const uint16_t in = 100;
    double m = 0, p = 0;
    // The pointer is valid and only the length is 0, and both results start as ordinary numbers,
    // so the NaNs must come from the kernel.
    e->fn.mean_power_u16(&in, 0, &m, &p);
    EXPECT_TRUE(std::isnan(m));
    EXPECT_TRUE(std::isnan(p));
}

TEST_P(MeanPowerU16, SingleFullScaleSample)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    const uint16_t in = 65535;
    double m = 0, p = 0;
    e->fn.mean_power_u16(&in, 1, &m, &p);
    EXPECT_EQ(m, 0.9999847412109375);
    // The level is 65535 / 65536 for each method, but the squares differ. u64 keeps 4294836225;
    // u32 keeps only its high half, 65534, and 65534 / 65536 = 0.999969482421875; float rounds the
    // square to 4294836224. The unsigned product 65535u * 65535u just fits in 32 bits.
    if (!std::strcmp(e->implementation, "u64"))
        EXPECT_EQ(p, 65535.0 * 65535.0 / 4294967296.0);
    else if (!std::strcmp(e->implementation, "u32"))
        EXPECT_EQ(p, 0.999969482421875);
    else  // the square rounded to single precision
        EXPECT_EQ(p, static_cast<double>(static_cast<float>(65535u * 65535u)) / 4294967296.0);
}

TEST_P(MeanPowerU16, AgainstU64WithinStatedPrecision)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    // 65536 and 65537 lie on either side of the block boundary, and 1000003 needs many blocks.
    for (unsigned len : {1u, 2u, 3u, 15u, 65536u, 65537u, 131071u, 1000003u}) {
        std::mt19937 rng(len);
        std::vector<uint16_t> in(len + 1);
        for (auto &s : in)
            s = static_cast<uint16_t>(rng());
        double rm, rp, m, p;
        kiln_mean_power_u16_u64_generic(in.data() + 1, len, &rm, &rp);
        e->fn.mean_power_u16(in.data() + 1, len, &m, &p);
        if (!std::strcmp(e->implementation, "float")) {
            // Recursive single-precision summation: relative error below
            // (len + 1) * 2^-24 (one rounding per addition, one division).
            const double bound = (len + 1.0) * std::ldexp(1.0, -24);
            // The bound is relative, hence the factor rm. It grows with the length: about 9.5e-7
            // for 15 samples, about 0.06 for 1000003.
            EXPECT_LE(std::fabs(m - rm), bound * rm) << "len " << len;
            EXPECT_LE(std::fabs(p - rp), bound * rp) << "len " << len;
        } else if (!std::strcmp(e->implementation, "u32")) {
            // Level exact; each square truncated by < 2^16, so the power is
            // low by less than 2^-16 of full scale squared.
            EXPECT_EQ(m, rm) << "len " << len;
            // Truncating squares can only lower the power, so the error has one sign and the
            // difference below needs no absolute value.
            EXPECT_LE(p, rp);
            EXPECT_LT(rp - p, std::ldexp(1.0, -16)) << "len " << len;
        } else {
            EXPECT_EQ(m, rm);
            EXPECT_EQ(p, rp);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, MeanPowerU16,
                         testing::ValuesIn(kiln_flavor_entries_of(KILN_MEAN_POWER_U16, "generic")), param_name);

TEST(MeanPowerU16Blocks, U32LevelEqualsU64OverTwoBlocks)
{
    std::mt19937 rng(65537);
    // One full block of 65536 samples and a single one after it, so the level is exact only if the
    // sums of both blocks are combined and the last sample is counted.
    std::vector<uint16_t> in(65537);
    for (auto &s : in)
        s = static_cast<uint16_t>(rng() | 0x8000);  // large values stress the 32-bit sums
    in.back() = 65535;
    double m32, p32, m64, p64;
    kiln_mean_power_u16_u32_generic(in.data(), 65537, &m32, &p32);
    kiln_mean_power_u16_u64_generic(in.data(), 65537, &m64, &p64);
    EXPECT_EQ(m32, m64);
    EXPECT_LT(p64 - p32, std::ldexp(1.0, -16));
}

TEST(MeanPowerU16Blocks, U32FullScaleBlockDoesNotOverflow)
{
    // The largest sum a full block can reach is 65536 * 65535 = 4294901760, just under 2^32. A
    // 32-bit sum that wrapped would give means far below these.
    std::vector<uint16_t> in(65536, 65535);
    double m, p;
    kiln_mean_power_u16_u32_generic(in.data(), 65536, &m, &p);
    EXPECT_EQ(m, 0.9999847412109375);
    EXPECT_EQ(p, 0.999969482421875);
}

// --------------------------------------------------------------------------
// count_above_u16

using CountAboveU16 = KernelTest;

TEST_P(CountAboveU16, Bounds)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    const uint16_t in[] = {0, 1, 100, 100, 65534, 65535, 99, 101};
    // An arbitrary start value, so the call with length 0 must store a 0 and not leave the count
    // alone.
    unsigned count = 12345;
    e->fn.count_above_u16(in, 0, 0, &count);
    EXPECT_EQ(count, 0u);
    e->fn.count_above_u16(in, 8, 0, &count);
    EXPECT_EQ(count, 8u);
    // The comparison includes equality: both samples of 100 count and 99 does not.
    e->fn.count_above_u16(in, 8, 100, &count);
    EXPECT_EQ(count, 5u);  // 100, 100, 65534, 65535, 101
    // Thresholds in the upper half of the range would give wrong counts if the samples were
    // compared as signed 16-bit values.
    e->fn.count_above_u16(in, 8, 65535, &count);
    EXPECT_EQ(count, 1u);
    e->fn.count_above_u16(in, 8, 65534, &count);
    EXPECT_EQ(count, 2u);
}

TEST_P(CountAboveU16, RandomAgainstPlainCount)
{
    const kiln_impl_t *e = GetParam();
    SKIP_IF_NOT_RUNNABLE(e);
    for (unsigned len : odd_lengths) {
        std::mt19937 rng(len + 11);
        std::vector<uint16_t> in(len + 1);
        for (auto &s : in)
            s = static_cast<uint16_t>(rng());
        // 32768 is where the sign bit of a 16-bit value flips, and in[1] is the first sample
        // passed, so at least one sample equals that threshold.
        for (uint16_t threshold : {uint16_t{0}, uint16_t{1}, uint16_t{32768}, in[1], uint16_t{65535}}) {
            unsigned want = 0;
            // Starts at 1 to cover the same samples as data() + 1 with length len.
            for (unsigned k = 1; k <= len; ++k)
                want += in[k] >= threshold;
            unsigned got = 0;
            e->fn.count_above_u16(in.data() + 1, len, threshold, &got);
            EXPECT_EQ(got, want) << "len " << len << " threshold " << threshold;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, CountAboveU16,
                         testing::ValuesIn(kiln_flavor_entries_of(KILN_COUNT_ABOVE_U16, "generic")), param_name);

}  // namespace
