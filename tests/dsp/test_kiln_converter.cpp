// The sample converter: formats, means against mean_power_u16 u64 on its own
// output, empty blocks, refused set-ups, and the DC filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kiln_test_util.h"
#include "sdr.h"

namespace {

// Runs the sample converter end to end and compares its magnitudes and means with generic kernels
// called directly on the same data. The fixture's open() asks init_converter for a conversion
// function and keeps the matching state in the fixture; that function and state are then used
// together, block after block, until the next open() replaces them. Kernel bindings are shared by
// the whole program, so they are reset around each test. Inputs come from seeded noise or computed
// tones, so a failure repeats exactly.
constexpr double RATE = 2400000.0;
constexpr unsigned BLOCK = 131072;

class Converter : public testing::Test {
protected:
    void SetUp() override { kiln_bind_generic_defaults(); }
    void TearDown() override
    {
        // state may still be null here, when a test opened nothing or was refused;
        // cleanup_converter accepts that.
        cleanup_converter(state);
        kiln_bind_generic_defaults();
    }
    iq_convert_fn open(input_format_t format, int dc_filter = 0)
    {
        // Releasing the previous state first lets a test open several converters in turn without a
        // leak. A function from an earlier open() must not be called afterwards with the state it
        // had.
        cleanup_converter(state);
        state = nullptr;
        return init_converter(format, RATE, dc_filter, &state);
    }
    converter_state *state = nullptr;
};

std::vector<uc8_t> uc8_noise(unsigned n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(127.4, 12.0);
    std::vector<uc8_t> v(n);
    for (auto &s : v) {
        auto byte = [&] { return static_cast<uint8_t>(std::clamp(std::lround(d(rng)), 0L, 255L)); };
        s = uc8_t{byte(), byte()};
    }
    return v;
}

// sigma is in raw sample units, so the caller picks it to suit the format's full scale: 32768 for
// SC16, 2048 for SC16Q11.
std::vector<sc16_t> sc16_noise(unsigned n, unsigned seed, double sigma)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, sigma);
    std::vector<sc16_t> v(n);
    for (auto &s : v) {
        auto c = [&] { return static_cast<int16_t>(std::clamp(std::lround(d(rng)), -32768L, 32767L)); };
        s = sc16_t{c(), c()};
    }
    return v;
}

TEST_F(Converter, UnknownFormatIsRefused)
{
    testing::internal::CaptureStderr();
    state = reinterpret_cast<converter_state *>(1);  // must be reset
    EXPECT_EQ(init_converter(static_cast<input_format_t>(7), RATE, 0, &state), nullptr);
    // Were the pointer 1 left in place, TearDown would pass it to cleanup_converter.
    EXPECT_EQ(state, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown input format 7"), std::string::npos);
}

TEST_F(Converter, RefusedSetUps)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_converter(INPUT_UC8, RATE, 0, nullptr), nullptr);
    EXPECT_EQ(init_converter(INPUT_UC8, 0.0, 1, &state), nullptr);
    EXPECT_EQ(state, nullptr);
    // NaN needs its own case: it compares false with everything, so a plain test for rates of zero
    // or below would let it through.
    EXPECT_EQ(init_converter(INPUT_SC16, NAN, 1, &state), nullptr);
    EXPECT_EQ(state, nullptr);
    // The capture spans all three refusals, so this shows that the rate message was written, not
    // which call wrote it.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not usable for the DC filter"), std::string::npos) << err;
    // Without the filter the sample rate does not matter.
    EXPECT_NE(open(INPUT_SC16Q11, 0), nullptr);
    cleanup_converter(nullptr);  // safe
}

TEST_F(Converter, Uc8MagnitudesAndMeansForEveryPowerImplementation)
{
    const std::vector<uc8_t> in = uc8_noise(BLOCK, 1);
    std::vector<uint16_t> ref(BLOCK);
    kiln_magnitude_uc8_exact_generic(in.data(), ref.data(), BLOCK);
    for (const kiln_impl_t *e : kiln_flavor_entries_of(KILN_MAGNITUDE_POWER_UC8, "generic")) {
        double ref_level, ref_power;
        // The means differ slightly by method, so the expected pair is chosen for each entry: the
        // u32 means for names ending in _u32, the u64 means otherwise.
        kiln_power_means_of(e)(ref.data(), BLOCK, &ref_level, &ref_power);
        if (e->aligned || !kiln_runnable(e))
            continue;
        // Starts each round from the same bindings, so the entry bound in the round before has no
        // influence.
        kiln_bind_generic_defaults();
        ASSERT_TRUE(kiln_bind(e));
        // A method that takes its means from the bound mean_power_u16 must use the exact one, or
        // the equality checks on level and power below would not hold.
        ASSERT_TRUE(kiln_force("mean_power_u16", "u64"));
        iq_convert_fn fn = open(INPUT_UC8);
        ASSERT_NE(fn, nullptr);
        guarded_out out(BLOCK);
        double level = -1, power = -1;
        // The function's input parameter is not const, hence the cast. The same input serves every
        // round, so it must come back unchanged.
        fn(const_cast<uc8_t *>(in.data()), out.data(), BLOCK, state, &level, &power);
        EXPECT_TRUE(out.guards_intact());
        EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), BLOCK * 2)) << kiln_label(e);
        EXPECT_EQ(level, ref_level) << kiln_label(e);
        EXPECT_EQ(power, ref_power) << kiln_label(e);
    }
}

TEST_F(Converter, DefaultPathsMatchU64OnTheirOutput)
{
    for (input_format_t format : {INPUT_UC8, INPUT_SC16, INPUT_SC16Q11}) {
        kiln_bind_generic_defaults();
        iq_convert_fn fn = open(format);
        ASSERT_NE(fn, nullptr);
        std::vector<uc8_t> u8 = uc8_noise(BLOCK, 2);
        // Both spreads stay about ten sigma inside full scale (3000 of 32768, 200 of 2048), so
        // clamping hardly ever matters.
        std::vector<sc16_t> s16 = sc16_noise(BLOCK, 3, format == INPUT_SC16 ? 3000.0 : 200.0);
        void *in = format == INPUT_UC8 ? static_cast<void *>(u8.data()) : static_cast<void *>(s16.data());
        guarded_out out(BLOCK);
        double level = -1, power = -1;
        fn(in, out.data(), BLOCK, state, &level, &power);
        EXPECT_TRUE(out.guards_intact());
        double want_level, want_power;
        // Taking the expected means from the converter's own output keeps a one-code difference in
        // a magnitude from showing up as an error of the means.
        kiln_mean_power_u16_u64_generic(out.data(), BLOCK, &want_level, &want_power);
        // The default mean_power_u16 (or the one-pass uc8 kernel) keeps the
        // level exact and the power within 2^-16 of full scale squared.
        EXPECT_EQ(level, want_level) << format;
        EXPECT_NEAR(power, want_power, std::ldexp(1.0, -16)) << format;
        // Rules out an all-zero output, which would pass the two comparisons above.
        EXPECT_GT(level, 0.0);

        // And the magnitudes are the references' on the same input.
        std::vector<uint16_t> ref(BLOCK);
        if (format == INPUT_UC8)
            kiln_magnitude_uc8_exact_generic(u8.data(), ref.data(), BLOCK);
        else if (format == INPUT_SC16)
            kiln_magnitude_sc16_exact_u32_generic(s16.data(), ref.data(), BLOCK);
        else
            kiln_magnitude_sc16q11_exact_u32_generic(s16.data(), ref.data(), BLOCK);
        int worst = 0;
        for (unsigned k = 0; k < BLOCK; ++k)
            worst = std::max(worst, std::abs(int(out.data()[k]) - int(ref[k])));
        // Only SC16 may differ from its reference, by one code; the other two formats must match
        // exactly.
        EXPECT_LE(worst, format == INPUT_SC16 ? 1 : 0) << format;
    }
}

TEST_F(Converter, EmptyBlockWritesNothingAndStoresZeroMeans)
{
    for (input_format_t format : {INPUT_UC8, INPUT_SC16, INPUT_SC16Q11}) {
        for (int dc : {0, 1}) {
            iq_convert_fn fn = open(format, dc);
            ASSERT_NE(fn, nullptr);
            // With length 0 the whole store is guard values, so a single write anywhere in it is
            // noticed.
            guarded_out out(0);
            double level = -1, power = -1;
            // Gives a valid input pointer with room for one sample of either type, though none may
            // be used.
            uint32_t sample = 0;
            fn(&sample, out.data(), 0, state, &level, &power);
            EXPECT_TRUE(out.guards_intact());
            // A sum divided by a length of zero would give NaN, which fails this comparison, as
            // would the -1 left from before.
            EXPECT_EQ(level, 0.0);
            EXPECT_EQ(power, 0.0);
        }
    }
}

TEST_F(Converter, DcFilterRemovesAConstantOffsetFromTheFirstSample)
{
    iq_convert_fn fn = open(INPUT_UC8, 1);
    ASSERT_NE(fn, nullptr);
    std::vector<uc8_t> in(BLOCK, uc8_t{150, 100});  // offset (22.6, -27.4)
    std::vector<uint16_t> out(BLOCK, GUARD);
    double level, power;
    for (int block = 0; block < 2; ++block) {
        fn(in.data(), out.data(), BLOCK, state, &level, &power);
        // Checking from sample 0 means the filter may not start at zero and settle; it has to know
        // the offset before its first output.
        for (unsigned k = 0; k < BLOCK; ++k)
            ASSERT_LE(out[k], 1) << "block " << block << " sample " << k;
        // Even if each sample were 1, which the loop allows, the level would reach 1/65536 and
        // fail, so some must be 0.
        EXPECT_LT(level, 1.0 / 65536);
    }
    // Unfiltered, the same input stands far above zero.
    iq_convert_fn plain = open(INPUT_UC8, 0);
    plain(in.data(), out.data(), BLOCK, state, &level, &power);
    // The offset is hypot(22.6, 27.4) = 35.5 steps, at 512 codes a step about 18180.
    EXPECT_GT(out[0], 18000);
}

TEST_F(Converter, DcFilterStateCarriesAcrossBlocks)
{
    // A step of offset at a block boundary passes, then decays with the
    // filter's 1.6 ms time constant (3820 samples at 2.4 MS/s), not at once.
    iq_convert_fn fn = open(INPUT_SC16, 1);
    ASSERT_NE(fn, nullptr);
    std::vector<sc16_t> zero(BLOCK, sc16_t{0, 0});
    std::vector<sc16_t> step(BLOCK, sc16_t{1000, -500});
    std::vector<uint16_t> out(BLOCK);
    double level, power;
    // A block of zeros settles the filter at no offset, so that the whole of the following step
    // counts as signal.
    fn(zero.data(), out.data(), BLOCK, state, &level, &power);
    EXPECT_EQ(out[BLOCK - 1], 0);
    fn(step.data(), out.data(), BLOCK, state, &level, &power);
    const double full = 2.0 * std::hypot(1000.0, 500.0);  // 2236
    EXPECT_NEAR(out[0], full, 2.0);
    // One time constant after the step, 2236 x 0.368 = 823 should remain, give or take 45.
    EXPECT_NEAR(out[3820], full * std::exp(-1.0), 0.02 * full);
    // 40000 samples are over ten time constants, which leaves 2236 x e^-10.5, well under one code.
    EXPECT_LE(out[40000], 1);
    EXPECT_LE(out[BLOCK - 1], 0);
}

// A tone at 151.3 kHz, amplitude 60 uc8 steps, optionally riding on an
// offset of (20, -15) whole steps (so offset and clean inputs round alike).
std::vector<uc8_t> uc8_tone(unsigned n, int off_i, int off_q, unsigned first)
{
    std::vector<uc8_t> v(n);
    for (unsigned k = 0; k < n; ++k) {
        // Counting from first keeps the phase continuous, so blocks generated one by one equal the
        // same stretch of one long tone.
        const double ph = 2 * M_PI * 151.3e3 / RATE * (first + k);
        v[k] = uc8_t{static_cast<uint8_t>(std::lround(127.4 + 60 * std::cos(ph)) + off_i),
                     static_cast<uint8_t>(std::lround(127.4 + 60 * std::sin(ph)) + off_q)};
    }
    return v;
}

TEST_F(Converter, DcFilterPassesACleanSignalWithinTolerance)
{
    // The clean signal's magnitude is taken about its own mean (rounding the
    // tone to bytes leaves a small DC of its own, which the filter removes
    // too). Stated tolerance: within 0.2 % of that magnitude plus one code.
    const unsigned blocks = 3;
    const std::vector<uc8_t> clean = uc8_tone(blocks * BLOCK, 0, 0, 0);
    double mean_i = 0, mean_q = 0;
    for (const uc8_t &s : clean) {
        mean_i += s.I;
        mean_q += s.Q;
    }
    mean_i /= clean.size();
    mean_q /= clean.size();
    for (auto [oi, oq] : {std::pair{0, 0}, std::pair{20, -15}}) {
        // Each offset gets a fresh filter, whose state then runs through all three blocks.
        iq_convert_fn fn = open(INPUT_UC8, 1);
        ASSERT_NE(fn, nullptr);
        for (unsigned block = 0; block < blocks; ++block) {
            const std::vector<uc8_t> in = uc8_tone(BLOCK, oi, oq, block * BLOCK);
            std::vector<uint16_t> got(BLOCK);
            double level, power;
            fn(const_cast<uc8_t *>(in.data()), got.data(), BLOCK, state, &level, &power);
            double worst = 0;
            for (unsigned k = 0; k < BLOCK; ++k) {
                const uc8_t &c = clean[block * BLOCK + k];
                // 512 codes per step puts 128 steps at 65536, so the tone of 60 steps lies near
                // 30720.
                const double want = 512.0 * std::hypot(c.I - mean_i, c.Q - mean_q);
                // The relative part of the tolerance is taken off here and the one code is left
                // for the check below. At 30720 that allows about 61 + 1 codes.
                worst = std::max(worst, std::fabs(got[k] - want) - 0.002 * want);
            }
            EXPECT_LE(worst, 1.0) << "offset " << oi << "," << oq << " block " << block;
            // The converter's means are still those of its own output.
            double want_level, want_power;
            kiln_mean_power_u16_u64_generic(got.data(), BLOCK, &want_level, &want_power);
            EXPECT_EQ(level, want_level);
            EXPECT_NEAR(power, want_power, std::ldexp(1.0, -16));
        }
    }
}

TEST_F(Converter, DcFilterOnSc16q11KeepsTheScale)
{
    iq_convert_fn fn = open(INPUT_SC16Q11, 1);
    ASSERT_NE(fn, nullptr);
    std::vector<sc16_t> in(BLOCK);
    for (unsigned k = 0; k < BLOCK; ++k) {
        const double ph = 2 * M_PI * 200e3 / RATE * k;
        // Left in, the offset (37, -21) would move magnitudes by up to 42.5 x 32 = 1361 codes, far
        // beyond the 96 allowed below.
        in[k] = sc16_t{static_cast<int16_t>(std::lround(1000 * std::cos(ph)) + 37),
                       static_cast<int16_t>(std::lround(1000 * std::sin(ph)) - 21)};
    }
    std::vector<uint16_t> out(BLOCK);
    double level, power;
    fn(in.data(), out.data(), BLOCK, state, &level, &power);
    // 1000 of 2048 is 32000 on the common scale; rounding of the input
    // moves each magnitude by at most about 0.7 x 32.
    for (unsigned k = 0; k < BLOCK; ++k)
        ASSERT_NEAR(out[k], 32000.0, 0.002 * 32000 + 32) << k;
}

}  // namespace
