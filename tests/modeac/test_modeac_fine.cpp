// The fine Mode A/C detector on synthesized buffers, against the receiver
// double that records what it offers: weak replies with their codes, timing
// at every sub-sample start, the noise taken between replies, and a bounded
// amount of pure noise with nothing that would be reported on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "demod.h"
#include "demod_double.h"
#include "modeac_synth.h"

namespace {

constexpr unsigned overlap = 320;
constexpr double sigma_c = 300.0;                            // noise per component
constexpr double noise_power_units = 2 * sigma_c * sigma_c;  // complex noise power, magnitude units^2

double amplitudeForSnr(double snr_db)
{
    return std::sqrt(noise_power_units * std::pow(10.0, snr_db / 10.0));
}

double usOfSample(double sample)
{
    return sample / 2.4;
}

// F2 time on the 12 MHz clock of a reply whose F1 starts at `f1_sample`.
double f2Ticks(double f1_sample)
{
    return f1_sample * 5 + 243.6;
}

unsigned randomCode(std::mt19937 &rng)
{
    std::uniform_int_distribution<unsigned> digit(0, 7);
    return digit(rng) << 12 | digit(rng) << 8 | digit(rng) << 4 | digit(rng);
}

// A Mode S reply's pulses from start_us: its preamble and 56 random bits.
void addModeSReply(modeac_synth &s, double start_us, double amp, std::mt19937 &rng)
{
    std::bernoulli_distribution bit(0.5);
    for (double us : {0.0, 1.0, 3.5, 4.5})
        modeacSynthPulse(s, start_us + us, 0.5, amp);
    for (double us = start_us + 8; us < start_us + 64; us += 1.0)
        modeacSynthPulse(s, us + (bit(rng) ? 0.5 : 0.0), 0.5, amp);
}

class ModeACFine : public ::testing::Test {
protected:
    void SetUp() override { demodDoubleReset(); }

    void run(const modeac_synth &s, bool tell_noise = true)
    {
        storage = modeacSynthRender(s);
        detect(tell_noise);
    }

    // The detector on `storage` as it stands.
    void detect(bool tell_noise = true)
    {
        buf = modeacSynthBuffer(storage, overlap, 0);
        demod_double.noise_power = tell_noise ? noise_power_units / 65535.0 / 65535.0 : 0;
        demodulate2400ACFine(&buf);
    }

    // The candidate whose F2 lies within 2 ticks (0.17 us) of `ticks`.
    const modeac_candidate *near(double ticks) const
    {
        for (const modeac_candidate &c : demod_double.offered)
            if (std::fabs((double)c.timestamp - ticks) <= 2.0)
                return &c;
        return nullptr;
    }

    // Of the replies sent (F1 sample, code): how many were read with their
    // code, and how many of those offered were flagged as garbled.
    std::pair<unsigned, unsigned> readAndFlagged(const std::vector<std::pair<double, unsigned>> &sent) const
    {
        unsigned read = 0, flagged = 0;
        for (const auto &[start, code] : sent) {
            const modeac_candidate *c = near(f2Ticks(start));
            read += c && c->code == code;
            flagged += c && c->garbled;
        }
        return {read, flagged};
    }

    std::vector<uint16_t> storage;
    struct mag_buf buf = {};
};

}  // namespace

TEST_F(ModeACFine, EveryStartWithinASampleIsTimedAndRead)
{
    // Twenty starts a twentieth of a sample apart, strong: no start time is
    // lost and each F2 time is within 2 ticks (1.2 samples / 6) of the truth.
    std::mt19937 rng(1);
    modeac_synth s = modeacSynthCreate(overlap + 20 * 300 + 400);
    std::vector<std::pair<double, unsigned>> sent;
    for (unsigned k = 0; k < 20; ++k) {
        double start = 100 + k * 300 + k / 20.0;
        unsigned code = randomCode(rng) | (k % 3 == 0 ? 0x0080 : 0);
        modeacSynthReply(s, usOfSample(start), code, amplitudeForSnr(25));
        sent.push_back({start, code});
    }
    modeacSynthNoise(s, sigma_c, 2);
    run(s);
    ASSERT_EQ(demod_double.offered.size(), sent.size());
    for (const auto &[start, code] : sent) {
        const modeac_candidate *c = near(f2Ticks(start));
        ASSERT_NE(c, nullptr) << "start " << start;
        EXPECT_EQ(c->code, code) << "start " << start;
        EXPECT_NEAR((double)c->start, start * 5, 2.0);
        EXPECT_TRUE(c->clean) << "start " << start;
        EXPECT_FALSE(c->garbled) << "start " << start;
        EXPECT_NEAR(c->snr_db, 25.0, 1.5);
    }
}

TEST_F(ModeACFine, WeakRepliesAreFoundWithTheirCodes)
{
    // 14 dB replies: most are found with the right code; a wrong code is
    // never read cleanly (the plausibility rules rely on that); a lone reply
    // is seldom taken for interleaved ones (noise must not pass for another
    // reply's framing pulse).
    struct {
        double snr_db;
        double min_right;
    } cases[] = {{14, 0.6}, {18, 0.9}};
    for (const auto &cs : cases) {
        demodDoubleReset();
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> frac(0.0, 1.0);
        const unsigned replies = 200;
        modeac_synth s = modeacSynthCreate(overlap + replies * 200 + 400);
        std::vector<std::pair<double, unsigned>> sent;
        for (unsigned k = 0; k < replies; ++k) {
            double start = 100 + k * 200 + frac(rng);
            unsigned code = randomCode(rng);
            modeacSynthReply(s, usOfSample(start), code, amplitudeForSnr(cs.snr_db));
            sent.push_back({start, code});
        }
        modeacSynthNoise(s, sigma_c, 4);
        run(s);
        unsigned right = 0, wrong_clean = 0, flagged = 0;
        for (const auto &[start, code] : sent) {
            const modeac_candidate *c = near(f2Ticks(start));
            flagged += c && c->garbled;
            if (c && c->code == code)
                ++right;
            else if (c && c->clean && c->energy >= 100)
                ++wrong_clean;
        }
        EXPECT_GE(right, cs.min_right * replies) << cs.snr_db << " dB";
        EXPECT_LE(wrong_clean, 2u) << cs.snr_db << " dB";
        EXPECT_LE(flagged, replies / 50) << cs.snr_db << " dB";
    }
}

TEST_F(ModeACFine, WeakCodePulsesReadAtOneLevelAtEitherPhaseOfTheFraming)
{
    // The C and D pulses (and SPI) lie half a sample from the framing pair's
    // sub-sample phase, the A and B pulses at nearly the same phase. Timed
    // from the framing pair alone, near the noise, the former read a few per
    // cent low and are missed about a quarter more often. 12 dB replies with
    // every code pulse on, at random starts: both groups read alike.
    double amp[2] = {}, reads[2] = {};
    unsigned missed[2] = {};
    static constexpr unsigned ab[] = {2, 4, 6, 8, 10, 12}, cd[] = {1, 3, 5, 9, 11, 13};
    const unsigned code = 0x7777 | 0x0080;
    for (unsigned round = 0; round < 4; ++round) {
        demodDoubleReset();
        std::mt19937 rng(100 + round);
        std::uniform_real_distribution<double> frac(0.0, 1.0);
        const unsigned replies = 500;
        modeac_synth s = modeacSynthCreate(overlap + replies * 200 + 400);
        std::vector<double> starts;
        for (unsigned k = 0; k < replies; ++k) {
            starts.push_back(100 + k * 200 + frac(rng));
            modeacSynthReply(s, usOfSample(starts.back()), code, amplitudeForSnr(12));
        }
        modeacSynthNoise(s, sigma_c, 7 + round);
        run(s);
        for (double start : starts) {
            const modeac_candidate *c = near(f2Ticks(start));
            if (!c)
                continue;
            for (unsigned g = 0; g < 2; ++g) {
                for (unsigned n : g ? cd : ab) {
                    amp[g] += c->amp[n];
                    reads[g] += 1;
                }
            }
            for (unsigned bit = 0; bit < 16; ++bit) {
                const unsigned b = 1u << bit;
                if ((code & b) && !(c->code & b) && b != 0x0080)
                    missed[(b & 0x00FF) ? 1 : 0]++;  // C and D bits in the low byte
            }
        }
    }
    ASSERT_GT(reads[0], 6 * 1200.0);
    EXPECT_NEAR(amp[1] / reads[1], amp[0] / reads[0], 0.015)
        << "C/D read " << amp[1] / reads[1] << ", A/B " << amp[0] / reads[0];
    EXPECT_LE(missed[1], missed[0] * 1.12) << "A/B missed " << missed[0] << ", C/D missed " << missed[1];
}

TEST_F(ModeACFine, NoiseComesFromBetweenRepliesNotFromTheBuffersMeanPower)
{
    // A buffer crowded with strong replies has a mean power far above the
    // noise; a 14 dB reply among them is still read, with or without the
    // receiver's gap measurement (the median of the samples stands in).
    for (bool tell_noise : {true, false}) {
        demodDoubleReset();
        modeac_synth s = modeacSynthCreate(overlap + 40000);
        for (unsigned k = 0; k < 100; ++k)
            if (k != 50)
                modeacSynthReply(s, usOfSample(200 + k * 390), 0x7777, amplitudeForSnr(40));
        const double weak_start = 200 + 50 * 390 + 0.4;
        modeacSynthReply(s, usOfSample(weak_start), 0x2345, amplitudeForSnr(15));
        modeacSynthNoise(s, sigma_c, 5);
        run(s, tell_noise);
        const modeac_candidate *c = near(f2Ticks(weak_start));
        ASSERT_NE(c, nullptr) << (tell_noise ? "gap noise" : "median");
        EXPECT_EQ(c->code, 0x2345u);
        EXPECT_NEAR(c->snr_db, 15.0, 2.5);
    }
}

TEST_F(ModeACFine, InterleavedRepliesAreFlaggedOrRefused)
{
    // A second reply of the same level starting k positions earlier puts its
    // F2 among the first one's code pulses, on the same grid. Whatever the
    // detector makes of the later reply, it never offers it as a clean,
    // unflagged reading of a code that was not sent.
    unsigned flagged = 0;
    for (unsigned k : {2u, 5u, 9u, 12u}) {
        demodDoubleReset();
        modeac_synth s = modeacSynthCreate(overlap + 1000);
        const double start = 300;
        modeacSynthReply(s, usOfSample(start - k * 3.48), 0x1111, amplitudeForSnr(25));
        modeacSynthReply(s, usOfSample(start), 0x0200, amplitudeForSnr(25));
        modeacSynthNoise(s, sigma_c, 9 + k);
        run(s);
        const modeac_candidate *c = near(f2Ticks(start));
        if (c && c->code != 0x0200u) {
            EXPECT_TRUE(c->garbled || !c->clean) << "k " << k << " code " << std::hex << c->code;
            flagged += c->garbled;
        }
    }
    EXPECT_GE(flagged, 1u) << "the interleaving check never fired";
}

TEST_F(ModeACFine, AModeSReplyBeforeIsNotTakenForAnInterleavedOne)
{
    // A Mode S reply ending 8 us before F1 has pulses where an earlier Mode
    // A/C reply's framing pulse would be, but no quiet time before that
    // pulse: the reply after it is read, and mostly not flagged (a pulse at
    // the very end of the Mode S reply can still pass for a framing pulse;
    // without the check every one of these replies is flagged).
    std::mt19937 rng(17);
    std::bernoulli_distribution bit(0.5);
    const unsigned replies = 12;
    modeac_synth s = modeacSynthCreate(overlap + replies * 400 + 400);
    std::vector<std::pair<double, unsigned>> sent;
    for (unsigned k = 0; k < replies; ++k) {
        const double start = 200 + k * 400 + k / 12.0;
        const double amp = amplitudeForSnr(24);
        const double modes_end = usOfSample(start) - 8;
        for (double us = modes_end - 56; us < modes_end; us += 1.0)
            modeacSynthPulse(s, us + (bit(rng) ? 0.5 : 0.0), 0.5, amp);
        const unsigned code = randomCode(rng) | 0x1111;  // C1, A1, B1 and D1 all on
        modeacSynthReply(s, usOfSample(start), code, amp);
        sent.push_back({start, code});
    }
    modeacSynthNoise(s, sigma_c, 23);
    run(s);
    const auto [read, flagged] = readAndFlagged(sent);
    EXPECT_GE(read, replies - 1);
    EXPECT_LE(flagged, replies / 2);
}

TEST_F(ModeACFine, AModeSReplyAfterIsNotTakenForAnInterleavedOne)
{
    // A Mode S reply starting 28 to 36 us after F1 has a pulse where the F2
    // of a later reply whose F1 is one of this reply's code pulses would be,
    // but it has pulses right after it too, where that reply's positions 15
    // and 16 are quiet: the reply is read and mostly not flagged (without
    // the check nearly all are). A later reply interleaved on the grid (its
    // F1 a code position of the first, its F2 after the first) still is.
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> after(28.2, 36.0);
    const unsigned replies = 12;
    modeac_synth s = modeacSynthCreate(overlap + replies * 400 + 400);
    std::vector<std::pair<double, unsigned>> sent;
    for (unsigned k = 0; k < replies; ++k) {
        const double start = 200 + k * 400 + k / 12.0;
        const double amp = amplitudeForSnr(24);
        const double modes_start = usOfSample(start) + after(rng);
        addModeSReply(s, modes_start, amp, rng);
        const unsigned code = randomCode(rng) | 0x0707;  // B and D pulses (positions 8 to 13) on
        modeacSynthReply(s, usOfSample(start), code, amp);
        sent.push_back({start, code});
    }
    modeacSynthNoise(s, sigma_c, 29);
    run(s);
    const auto [read, flagged] = readAndFlagged(sent);
    EXPECT_GE(read, replies - 1);
    EXPECT_LE(flagged, replies / 4) << read << " read";

    unsigned interleaved = 0;
    for (unsigned k : {6u, 8u, 10u, 13u}) {
        demodDoubleReset();
        modeac_synth p = modeacSynthCreate(overlap + 1000);
        const double start = 300.2;
        modeacSynthReply(p, usOfSample(start), 0x0000, amplitudeForSnr(25));
        modeacSynthReply(p, usOfSample(start) + k * 1.45, 0x0000, amplitudeForSnr(25));
        modeacSynthNoise(p, sigma_c, 41 + k);
        run(p);
        const modeac_candidate *c = near(f2Ticks(start));
        if (c && c->code != 0) {
            EXPECT_TRUE(c->garbled) << "F1 at position " << k << " read " << std::hex << c->code;
            ++interleaved;
        }
    }
    EXPECT_GE(interleaved, 2u) << "the interleaved pulse was never read: the case tests nothing";
}

TEST_F(ModeACFine, AReplyStartingAfterTheEndOfAnotherIsRead)
{
    // Another aircraft 3 km further out answers some 21 us later: its reply
    // starts after the first one's F2 (or SPI) but before the first one's
    // twentieth position. Both are read (12 dB apart, so the later one's
    // pulses leave the first one's gaps and quiet positions alone), once.
    struct {
        double after_us;
        unsigned first_code;
    } cases[] = {{21.0, 0x0350}, {21.5, 0x1234}, {23.0, 0x4321},
                 {25.0, 0x0606}, {27.0, 0x7070}, {26.2, 0x1111 | 0x0080}};
    for (const auto &cs : cases) {
        demodDoubleReset();
        modeac_synth s = modeacSynthCreate(overlap + 1000);
        const double first = 300.3, second = first + cs.after_us * 2.4;
        modeacSynthReply(s, usOfSample(first), cs.first_code, amplitudeForSnr(30));
        modeacSynthReply(s, usOfSample(second), 0x2345, amplitudeForSnr(18));
        modeacSynthNoise(s, sigma_c, 51);
        run(s);
        const modeac_candidate *c1 = near(f2Ticks(first)), *c2 = near(f2Ticks(second));
        ASSERT_NE(c1, nullptr) << cs.after_us;
        EXPECT_EQ(c1->code, cs.first_code) << cs.after_us;
        ASSERT_NE(c2, nullptr) << cs.after_us;
        EXPECT_EQ(c2->code, 0x2345u) << cs.after_us;
        EXPECT_EQ(demod_double.offered.size(), 2u) << cs.after_us;
    }
}

TEST_F(ModeACFine, ANoisePeakInOneGapIsLetBe)
{
    // 16 dB replies (gap limit set by the noise) with gap samples raised:
    // one sample to 3 sigma (noise reaches that once in 8,000 samples) is
    // let be; two such samples, or one at 4.5 sigma, refuse the reply as a
    // clean one (it may still be read as under another reply).
    const double sigma = std::sqrt(noise_power_units);
    struct {
        double peak_sigmas;
        unsigned peaks;
        bool read;
    } cases[] = {{3.0, 1, true}, {3.0, 2, false}, {4.5, 1, false}};
    for (const auto &cs : cases) {
        demodDoubleReset();
        std::mt19937 rng(61);
        std::uniform_int_distribution<unsigned> gap(0, 17);
        const unsigned replies = 20;
        modeac_synth s = modeacSynthCreate(overlap + replies * 200 + 400);
        std::vector<std::pair<double, unsigned>> sent;
        for (unsigned k = 0; k < replies; ++k) {
            const double start = 100 + k * 200 + k / 20.0;
            const unsigned code = randomCode(rng);
            modeacSynthReply(s, usOfSample(start), code, amplitudeForSnr(16));
            sent.push_back({start, code});
        }
        modeacSynthNoise(s, sigma_c, 63);
        storage = modeacSynthRender(s);
        for (const auto &sr : sent) {
            const unsigned n = gap(rng);
            for (unsigned p = 0; p < cs.peaks; ++p) {
                // The middle of the gap after position n (and of the one after that).
                const double tick = sr.first * 25 + (n + p) * 87 + 57;
                storage[(size_t)(tick / 25)] = (uint16_t)(cs.peak_sigmas * sigma);
            }
        }
        detect();
        unsigned right = 0, right_clean = 0;
        for (const auto &[start, code] : sent) {
            const modeac_candidate *c = near(f2Ticks(start));
            right += c && c->code == code;
            right_clean += c && c->code == code && c->clean;
        }
        if (cs.read) {
            EXPECT_GE(right, replies - 3) << cs.peak_sigmas << " sigma x" << cs.peaks;
            EXPECT_GE(right_clean, replies / 2) << cs.peak_sigmas << " sigma x" << cs.peaks;
        } else {
            EXPECT_LE(right_clean, 1u) << cs.peak_sigmas << " sigma x" << cs.peaks;
        }
    }
}

TEST_F(ModeACFine, AReplyUnderAWeakerModeSReplyIsReadNotClean)
{
    // A Mode S reply 9 dB weaker starting anywhere over the reply fills its
    // gaps: the reply is still read with its code (never as clean), and
    // never with another code. 4 dB weaker, its pulses can pass for the
    // reply's: nothing is read.
    struct {
        double modes_db;
        unsigned min_right;
    } cases[] = {{-9, 8}, {-4, 0}};
    for (const auto &cs : cases) {
        demodDoubleReset();
        std::mt19937 rng(71);
        std::uniform_real_distribution<double> lead(0.0, 60.0);
        const unsigned replies = 12;
        modeac_synth s = modeacSynthCreate(overlap + replies * 400 + 400);
        std::vector<std::pair<double, unsigned>> sent;
        for (unsigned k = 0; k < replies; ++k) {
            const double start = 200 + k * 400 + k / 12.0;
            const double amp = amplitudeForSnr(26);
            const double modes_start = usOfSample(start) - lead(rng);
            const double modes_amp = amp * std::pow(10.0, cs.modes_db / 20.0);
            addModeSReply(s, modes_start, modes_amp, rng);
            const unsigned code = randomCode(rng);
            modeacSynthReply(s, usOfSample(start), code, amp);
            sent.push_back({start, code});
        }
        modeacSynthNoise(s, sigma_c, 73);
        run(s);
        unsigned right = 0;
        for (const auto &[start, code] : sent) {
            const modeac_candidate *c = near(f2Ticks(start));
            if (!c)
                continue;
            EXPECT_EQ(c->code, code) << cs.modes_db << " dB, start " << start;
            EXPECT_FALSE(c->clean) << cs.modes_db << " dB, start " << start;
            right += c->code == code;
        }
        EXPECT_GE(right, cs.min_right) << cs.modes_db << " dB";
    }
}

TEST_F(ModeACFine, CoincidingRepliesAreFlaggedOrRefused)
{
    // Two aircraft at one range answer at the same instant: their pulses add
    // where both send one (the framing pair among them), so the code read is
    // the union of both. It must never come out as a plain reading.
    struct {
        unsigned a, b;
        double second_db;  // the second reply's level relative to the first
    } cases[] = {{0x1234, 0x4321, 0}, {0x0700, 0x0070, -3}, {0x2525, 0x5252, -6}};
    unsigned read = 0;
    for (const auto &cs : cases) {
        demodDoubleReset();
        modeac_synth s = modeacSynthCreate(overlap + 1000);
        const double start = 300.3;
        modeacSynthReply(s, usOfSample(start), cs.a, amplitudeForSnr(28));
        modeacSynthReply(s, usOfSample(start), cs.b, amplitudeForSnr(28 + cs.second_db));
        modeacSynthNoise(s, sigma_c, 21);
        run(s);
        const modeac_candidate *c = near(f2Ticks(start));
        if (c) {
            EXPECT_TRUE(c->garbled) << std::hex << cs.a << " + " << cs.b << " read " << c->code;
            ++read;
        }
    }
    EXPECT_GE(read, 2u) << "the union was not read: the case tests nothing";
}

TEST_F(ModeACFine, RepliesOverlappingOffEachOthersGridAreBothRead)
{
    // Two aircraft a few microseconds apart in range: the later reply starts
    // about half a position off the earlier one's grid, so each one's pulses
    // fill the other's gaps and quiet positions. Both are read with their
    // codes, at either level order, and nothing else is offered. (Read alone,
    // each fails its gap checks.)
    struct {
        double positions_apart;  // the later F1, in positions of 1.45 us
        double second_db;        // its level relative to the first
        unsigned a, b;
    } cases[] = {{4.5, 0, 0x1234, 0x4321},  {5.5, -3, 0x7700, 0x0077}, {6.5, 3, 0x2525, 0x5252},
                 {9.5, -4, 0x1234, 0x4321}, {11.5, 0, 0x3601, 0x0463}, {16.6, -2, 0x6143, 0x2706}};
    for (const auto &cs : cases) {
        demodDoubleReset();
        modeac_synth s = modeacSynthCreate(overlap + 1000);
        const double first = 300.3, second = first + cs.positions_apart * 3.48;
        modeacSynthReply(s, usOfSample(first), cs.a, amplitudeForSnr(24));
        modeacSynthReply(s, usOfSample(second), cs.b, amplitudeForSnr(24 + cs.second_db));
        modeacSynthNoise(s, sigma_c, 31);
        run(s);
        const modeac_candidate *c1 = near(f2Ticks(first)), *c2 = near(f2Ticks(second));
        ASSERT_NE(c1, nullptr) << cs.positions_apart;
        ASSERT_NE(c2, nullptr) << cs.positions_apart;
        EXPECT_EQ(c1->code, cs.a) << cs.positions_apart;
        EXPECT_EQ(c2->code, cs.b) << cs.positions_apart;
        EXPECT_EQ(demod_double.offered.size(), 2u) << cs.positions_apart;
    }
    // The same at the very start of a buffer: read within its samples only.
    for (double first : {0.6, 1.1, 1.6}) {
        demodDoubleReset();
        modeac_synth s = modeacSynthCreate(overlap + 1000);
        modeacSynthReply(s, usOfSample(first), 0x1234, amplitudeForSnr(24));
        modeacSynthReply(s, usOfSample(first + 11.5 * 3.48), 0x4321, amplitudeForSnr(24));
        modeacSynthNoise(s, sigma_c, 33);
        run(s);
        for (const modeac_candidate &c : demod_double.offered)
            EXPECT_TRUE(c.code == 0x1234u || c.code == 0x4321u) << std::hex << c.code;
    }
}

TEST_F(ModeACFine, APulseOffTheGridMarksTheReply)
{
    // A pulse of another reply, twice as strong, a fifth to two fifths of a
    // microsecond after an empty code position reaches into it (where it
    // misses the samples between positions): when the reply is read with
    // that position on, it is flagged.
    unsigned read_on = 0;
    for (unsigned n : {1u, 5u, 9u, 12u}) {
        for (double phase : {0.0, 0.2, 0.4, 0.6, 0.8}) {
            for (double off_us : {0.2, 0.3, 0.4}) {
                demodDoubleReset();
                modeac_synth s = modeacSynthCreate(overlap + 1000);
                const double start = 300 + phase;
                modeacSynthReply(s, usOfSample(start), 0x0000, amplitudeForSnr(18));
                modeacSynthPulse(s, usOfSample(start) + n * 1.45 + off_us, 0.45, 2 * amplitudeForSnr(18));
                modeacSynthNoise(s, sigma_c, 31 + n);
                run(s);
                const modeac_candidate *c = near(f2Ticks(start));
                if (c && c->code != 0) {
                    EXPECT_TRUE(c->garbled) << "position " << n << " +" << off_us << " us read " << std::hex << c->code;
                    ++read_on;
                }
            }
        }
    }
    EXPECT_GE(read_on, 3u) << "the pulse never reached a position: the case tests nothing";
}

TEST_F(ModeACFine, PureNoiseOffersLittleAndNothingStrong)
{
    // One second of noise: a handful of candidates at most, none with the
    // pulse energy of a reply the receiver would report unconfirmed.
    const unsigned n = 2400000;
    modeac_synth s = modeacSynthCreate(n + overlap);
    modeacSynthNoise(s, sigma_c, 6);
    run(s);
    unsigned above_hold = 0;
    for (const modeac_candidate &c : demod_double.offered) {
        EXPECT_LT(c.energy, 100.0f) << std::hex << c.code;
        above_hold += c.energy >= 50.0f;
    }
    EXPECT_LE(above_hold, 40u);
}

TEST_F(ModeACFine, EmptyShortAndConstantBuffersOfferNothing)
{
    for (unsigned own : {0u, 1u, 100u}) {
        std::vector<uint16_t> data(overlap + own, 30000);
        struct mag_buf b = modeacSynthBuffer(data, overlap, 0);
        demodulate2400ACFine(&b);
    }
    for (uint16_t level : {0, 500, 65535}) {
        std::vector<uint16_t> data(overlap + 5000, level);
        struct mag_buf b = modeacSynthBuffer(data, overlap, 0);
        demodulate2400ACFine(&b);
    }
    EXPECT_TRUE(demod_double.offered.empty());
}
