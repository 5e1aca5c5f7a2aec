// Mode A/C demodulator on synthesized replies: codes, SPI, thresholds, skip
// distance, timestamps, and inputs with nothing to find.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "demod.h"
#include "decode.h"
#include "output.h"
#include "modeac_synth.h"
#include "pipeline.h"

namespace {

struct seen_reply {
    unsigned modeac;
    unsigned squawk;
    unsigned spi;
    uint64_t timestamp;
    uint64_t sys_timestamp;
    int msgtype;
};
std::vector<seen_reply> seen;

void captureReply(const struct modesMessage *mm, void *)
{
    seen.push_back({mm->modeac, mm->squawk, mm->spi, mm->timestampMsg, mm->sysTimestampMsg, mm->msgtype});
}

constexpr unsigned overlap = 300;
constexpr double amplitude = 20000;

class ModeAC : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        seen.clear();
        (outputClearSinks(), outputAddSink("test", captureReply, nullptr));
    }
    void TearDown() override { outputClearSinks(); }

    // Renders `s` into a buffer and demodulates it.
    std::vector<uint16_t> run(const modeac_synth &s, uint64_t stamp = 0, uint64_t sys = 0)
    {
        storage = modeacSynthRender(s);
        buf = modeacSynthBuffer(storage, overlap, stamp);
        buf.sysTimestamp = sys;
        demodulate2400AC(&buf);
        return storage;
    }

    std::vector<uint16_t> storage;
    struct mag_buf buf = {};
};

double usOfSample(double sample)
{
    return sample / 2.4;
}

// The demodulator's noise level for a buffer, from its mean level and power.
unsigned noiseLevelOf(const struct mag_buf &b)
{
    double level = (std::sqrt(b.mean_power - b.mean_level * b.mean_level) + b.mean_power) * 65535 + 0.5;
    return std::isnan(level) ? 0 : (unsigned)level;
}

}  // namespace

TEST_F(ModeAC, EmergencyCodeWithAndWithoutSpi)
{
    modeac_synth s = modeacSynthCreate(overlap + 4000);
    modeacSynthReply(s, usOfSample(400), 0x7700, amplitude);
    modeacSynthReply(s, usOfSample(2000), 0x7780, amplitude);
    modeacSynthNoise(s, 150, 1);
    run(s);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].modeac, 0x7700u);
    EXPECT_EQ(seen[0].squawk, 0x7700u);
    EXPECT_EQ(seen[0].spi, 0u);
    EXPECT_EQ(seen[1].modeac, 0x7780u);
    EXPECT_EQ(seen[1].spi, 1u);
    EXPECT_EQ(seen[1].msgtype, 32);
    EXPECT_EQ(Modes.stats_current.demod_modeac, 2u);
}

TEST_F(ModeAC, EachReplyCarriesItsOwnTimestamps)
{
    modeac_synth s = modeacSynthCreate(overlap + 60000);
    modeacSynthReply(s, usOfSample(1000), 0x1200, amplitude);
    modeacSynthReply(s, usOfSample(50000), 0x3456, amplitude);
    modeacSynthNoise(s, 150, 2);
    const uint64_t stamp = 1200000000;  // 100 s on the 12 MHz clock
    run(s, stamp, 5000);
    ASSERT_EQ(seen.size(), 2u);
    // F2 lies 20.3 us (243.6 ticks) after F1; F1 starts on a sample here.
    EXPECT_EQ(seen[0].timestamp, stamp + 5 * 1000 + 243);
    EXPECT_EQ(seen[1].timestamp, stamp + 5 * 50000 + 243);
    EXPECT_EQ(seen[0].sys_timestamp, 5000u + (5 * 1000 + 243) / 12000);
    EXPECT_EQ(seen[1].sys_timestamp, 5000u + (5 * 50000 + 243) / 12000);
}

TEST_F(ModeAC, EveryCodeRoundTripsAtACleanLevel)
{
    // 4096 identity codes, 400 samples apart, in buffers of 256 replies.
    // Spaced like busy real traffic, so the buffer's level statistics stay noise-like.
    const unsigned per_buffer = 256, spacing = 400;
    for (unsigned first = 0; first < 4096; first += per_buffer) {
        seen.clear();
        modeac_synth s = modeacSynthCreate(overlap + per_buffer * spacing + 200);
        std::vector<unsigned> codes;
        for (unsigned k = 0; k < per_buffer; ++k) {
            unsigned octal = first + k;  // ABCD as 12 bits, three per digit
            unsigned code = ((octal >> 9) & 7) << 12 | ((octal >> 6) & 7) << 8 | ((octal >> 3) & 7) << 4 | (octal & 7);
            codes.push_back(code);
            // F1 timing from the power split of its two samples underestimates
            // starts about 0.25 to 0.45 of a sample in, where F2 is then looked
            // for one sample early; use sub-sample starts outside that band.
            static const double offsets[4] = {0.0, 0.15, 0.6, 0.9};
            modeacSynthReply(s, usOfSample(50 + k * spacing + offsets[k % 4]), code, amplitude);
        }
        modeacSynthNoise(s, 100, first + 3);
        run(s);
        ASSERT_EQ(seen.size(), codes.size()) << "block starting at " << first;
        for (unsigned k = 0; k < codes.size(); ++k)
            ASSERT_EQ(seen[k].modeac, codes[k]) << std::oct << (first + k);
    }
}

TEST_F(ModeAC, NextCandidateIsSeventySamplesOn)
{
    struct {
        unsigned gap;
        size_t found;
    } cases[] = {{69, 1}, {70, 2}};
    for (auto &c : cases) {
        seen.clear();
        modeac_synth s = modeacSynthCreate(overlap + 2000);
        modeacSynthReply(s, usOfSample(500), 0x2345, amplitude);
        modeacSynthReply(s, usOfSample(500 + c.gap), 0x6701, amplitude);
        modeacSynthNoise(s, 150, 4);
        run(s);
        EXPECT_EQ(seen.size(), c.found) << "second reply " << c.gap << " samples on";
        ASSERT_GE(seen.size(), 1u);
        EXPECT_EQ(seen[0].modeac, 0x2345u);
        if (c.found == 2) {
            EXPECT_EQ(seen[1].modeac, 0x6701u);
        }
    }
}

TEST_F(ModeAC, PulseBetweenThresholdsDropsTheReply)
{
    // Position 1 (C1) is empty in 0x0000; fill both its samples with a level
    // at the geometric mean of noise and signal, between the two thresholds.
    const unsigned f1 = 800;
    modeac_synth s = modeacSynthCreate(overlap + 2000);
    modeacSynthReply(s, usOfSample(f1), 0x0000, amplitude);
    modeacSynthNoise(s, 150, 5);
    run(s);
    ASSERT_EQ(seen.size(), 1u);  // clean reply found

    unsigned noise = noiseLevelOf(buf);
    ASSERT_GT(noise, 0u);
    double midpoint = std::sqrt((double)noise * (double)storage[f1]);
    unsigned c1_sample = (25 * f1 + 87) / 25;
    modeac_synth disturbed = s;
    modeacSynthPulse(disturbed, usOfSample(c1_sample), usOfSample(2), midpoint);
    seen.clear();
    run(disturbed);
    EXPECT_EQ(seen.size(), 0u);
}

TEST_F(ModeAC, EnergyInATrailingGapDropsTheReply)
{
    const unsigned f1 = 800;
    modeac_synth s = modeacSynthCreate(overlap + 2000);
    modeacSynthReply(s, usOfSample(f1), 0x0000, amplitude);
    unsigned x_sample = (25 * f1 + 87 * 3) / 25;  // C2 position, empty
    modeacSynthPulse(s, usOfSample(x_sample + 2), usOfSample(1), amplitude);
    modeacSynthNoise(s, 150, 6);
    run(s);
    EXPECT_EQ(seen.size(), 0u);
}

TEST_F(ModeAC, NothingToFind)
{
    // Own-sample counts 0 and 1, then constant input of any level.
    for (unsigned own : {0u, 1u}) {
        std::vector<uint16_t> data(overlap + own + 70, 30000);
        struct mag_buf b = modeacSynthBuffer(data, overlap, 0);
        b.validLength = overlap + own;
        demodulate2400AC(&b);
    }
    for (uint16_t level : {0, 500, 65535}) {
        std::vector<uint16_t> data(overlap + 5000, level);
        struct mag_buf b = modeacSynthBuffer(data, overlap, 0);
        demodulate2400AC(&b);
    }
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_EQ(Modes.stats_current.demod_modeac, 0u);
}

TEST_F(ModeAC, NegativeVarianceMeansZeroNoiseLevelNotACrash)
{
    modeac_synth s = modeacSynthCreate(overlap + 2000);
    modeacSynthReply(s, usOfSample(500), 0x1234, amplitude);
    modeacSynthNoise(s, 150, 7);
    storage = modeacSynthRender(s);
    buf = modeacSynthBuffer(storage, overlap, 0);
    buf.mean_power = 0.0;
    buf.mean_level = 0.5;  // variance below zero: the root is not a number
    demodulate2400AC(&buf);
    // A zero noise level puts both thresholds at 0, so every position reads
    // as a pulse and the quiet positions reject the reply.
    EXPECT_EQ(seen.size(), 0u);
    buf.mean_level = NAN;
    buf.mean_power = NAN;
    demodulate2400AC(&buf);
    EXPECT_EQ(seen.size(), 0u);
}
