// The Mode S demodulator with the receiver's real scorer and decoder:
// synthesized replies at every phase and at levels down to a few dB above
// the noise are found and decoded, across buffer boundaries; bit errors are
// corrected up to two bits (nfix_crc 2) and three-bit errors rejected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "demod.h"
#include "icao_filter.h"
#include "decode.h"
#include "output.h"
#include "track.h"
#include "modes_builder.h"
#include "modes_modulator.h"
#include "pipeline.h"

namespace {

constexpr unsigned kOverlap = 320;
constexpr unsigned kBuffer = 131072;
constexpr double kSigma = 400.0;  // noise per I/Q component

std::vector<struct modesMessage> captured;

void capture(const struct modesMessage *mm, void *)
{
    captured.push_back(*mm);
}

struct placed_reply {
    uint8_t msg[14];
    int bits;
    uint64_t tick;  // preamble start, ticks from stream sample 0
};

// Pulse amplitude for a signal-to-noise ratio in dB against the noise's RMS
// magnitude (sigma * sqrt 2).
double amplitudeFor(double snr_db)
{
    return kSigma * std::sqrt(2.0) * std::pow(10.0, snr_db / 20.0);
}

struct DemodE2E : ::testing::Test {
    void SetUp() override
    {
        modesInitDefaults();
        Modes.nfix_crc = 2;
        icaoFilterInit();
        // Every decoded message, also the corrected ones from new addresses
        // that the tracker would hold back.
        trackInit();
        trackRequireConfirmation(false);
        captured.clear();
        (outputClearSinks(), outputAddSink("test", capture, nullptr));
    }
    void TearDown() override
    {
        outputClearSinks();
        trackRequireConfirmation(true);
    }

    // Demodulates the stream in consecutive FIFO-shaped buffers.
    void demodulateStream(const std::vector<uint16_t> &stream)
    {
        modes_test_buffer tb;
        bool first = true;
        for (size_t start = 0; start + kOverlap < stream.size(); start += kBuffer) {
            unsigned mlen = (unsigned)std::min<size_t>(kBuffer, stream.size() - kOverlap - start);
            modesTestBufferFromStream(tb, stream.data(), stream.size(), start, mlen, kOverlap,
                                      first ? (unsigned)MAGBUF_DISCONTINUOUS : 0u);
            demodulate2400(&tb.mag);
            first = false;
        }
    }

    // The captured message for a placed reply: same bytes, time within two
    // ticks of the aligned trial's (preamble start + 769 ticks).
    const struct modesMessage *find(const placed_reply &r) const
    {
        for (auto &mm : captured) {
            int64_t dt = (int64_t)mm.timestampMsg - (int64_t)(r.tick + 769);
            if (dt >= -3 && dt <= 3 && mm.msgbits == r.bits && std::memcmp(mm.msg, r.msg, r.bits / 8) == 0)
                return &mm;
        }
        return nullptr;
    }
};

// A mix of formats with distinct addresses: DF17 identification, position
// and velocity, DF11 acquisition squitters.
int buildReply(unsigned i, uint8_t out[14])
{
    uint32_t aa = 0x400000 + i * 7919u;
    switch (i % 4) {
    case 0:
        return modesBuildIdent(out, 17, 5, aa, 4, 3, "SKY123");
    case 1:
        return modesBuildAirbornePos(out, 17, 5, aa, 11, 0, modesBuildAltitudeQ12(35000), i & 1, 93000 + i, 51000 + i);
    case 2:
        return modesBuildVelocity(out, 17, 5, aa, 250, -120, -640, 1);
    default:
        return modesBuildDF11(out, 5, aa, 0);
    }
}

// snr_db: pulse amplitude over the noise's RMS magnitude. The mean power of a
// reply (pulses fill half of it) is 3 dB below that, so 10 dB here is a reply
// 7 dB above the noise power.
struct level_case {
    double snr_db;
    double min_found;  // fraction of replies that must be found and decoded
};

class DemodE2ELevels : public DemodE2E, public ::testing::WithParamInterface<level_case> {};

TEST_P(DemodE2ELevels, RepliesAtEveryPhaseAreFoundAndDecoded)
{
    const level_case c = GetParam();
    const double amp = amplitudeFor(c.snr_db);
    const unsigned spacing = 700;  // samples between replies
    const unsigned count = 400;    // 80 per phase, across three buffers
    std::vector<uint16_t> stream((size_t)count * spacing + 2000, 0);
    std::vector<placed_reply> replies(count);
    for (unsigned i = 0; i < count; ++i) {
        placed_reply &r = replies[i];
        r.bits = buildReply(i, r.msg);
        // Offsets 0..4 ticks within a sample: the five phases.
        r.tick = 5ull * (500 + (uint64_t)i * spacing) + (i % 5);
        modesModulate(stream.data(), stream.size(), r.tick, r.msg, (unsigned)r.bits, amp);
    }
    modesAddNoise(stream.data(), stream.size(), kSigma, 1090 + (uint32_t)c.snr_db);
    demodulateStream(stream);

    unsigned found_by_phase[5] = {}, total_by_phase[5] = {};
    unsigned found = 0;
    for (unsigned i = 0; i < count; ++i) {
        total_by_phase[i % 5]++;
        const struct modesMessage *mm = find(replies[i]);
        if (!mm)
            continue;
        ++found;
        found_by_phase[i % 5]++;
        EXPECT_EQ(mm->msgtype, replies[i].msg[0] >> 3);
        EXPECT_EQ(mm->addr, 0x400000 + i * 7919u);
        EXPECT_GE(mm->score, SR_ACCEPT_THRESHOLD);
        EXPECT_GT(mm->signalLevel, 0.0);
    }
    for (unsigned p = 0; p < 5; ++p)
        EXPECT_GE(found_by_phase[p], (unsigned)std::ceil(c.min_found * total_by_phase[p])) << "phase offset " << p;
    // Nothing that was not sent: every accepted message is one of ours.
    EXPECT_EQ(captured.size(), found) << "false or duplicate reports";
    const auto &s = Modes.stats_current;
    EXPECT_EQ(s.demod_accepted[0] + s.demod_accepted[1] + s.demod_accepted[2], captured.size());
    RecordProperty("found", (int)found);
    std::printf("pulse/noise %.1f dB: %u of %u found (by phase offset %u %u %u %u %u)\n", c.snr_db, found, count,
                found_by_phase[0], found_by_phase[1], found_by_phase[2], found_by_phase[3], found_by_phase[4]);
}

INSTANTIATE_TEST_SUITE_P(Snr, DemodE2ELevels,
                         ::testing::Values(level_case{30.0, 1.0}, level_case{20.0, 1.0}, level_case{16.0, 0.97},
                                           level_case{14.0, 0.90}, level_case{12.0, 0.60}, level_case{10.0, 0.15}),
                         [](const ::testing::TestParamInfo<level_case> &info) {
                             return "snr" + std::to_string((int)info.param.snr_db) + "dB";
                         });

TEST_F(DemodE2E, ReplyStraddlingTwoBuffersIsFoundOnce)
{
    std::vector<uint16_t> stream(2 * kBuffer + kOverlap + 1000, 0);
    placed_reply r;
    r.bits = buildReply(1, r.msg);
    r.tick = 5ull * (kBuffer - 100) + 2;  // starts 100 samples before the boundary
    modesModulate(stream.data(), stream.size(), r.tick, r.msg, 112, amplitudeFor(20));
    modesAddNoise(stream.data(), stream.size(), kSigma, 77);
    demodulateStream(stream);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_NE(find(r), nullptr);
}

// --- Bit errors ------------------------------------------------------------

struct error_case {
    unsigned flips;
    bool known;     // addresses already in the ICAO filter
    bool accepted;  // false: rejected (as unknown address when known is false and flips is 2)
};

class DemodE2EErrors : public DemodE2E, public ::testing::WithParamInterface<error_case> {};

TEST_P(DemodE2EErrors, CorrectsUpToTwoBits)
{
    const error_case c = GetParam();
    const unsigned count = 60, spacing = 800;
    std::vector<uint16_t> stream((size_t)count * spacing + 2000, 0);
    std::vector<placed_reply> sent(count);
    uint64_t x = 0x1234567 + c.flips;
    for (unsigned i = 0; i < count; ++i) {
        placed_reply &r = sent[i];
        r.bits = buildReply(i % 3, r.msg);  // DF17 only
        uint8_t damaged[14];
        std::memcpy(damaged, r.msg, 14);
        // Distinct random positions outside the DF field.
        unsigned used[3] = {999, 999, 999};
        for (unsigned f = 0; f < c.flips; ++f) {
            unsigned bit;
            do {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                bit = 5 + (unsigned)(x % 107);
            } while (bit == used[0] || bit == used[1] || bit == used[2]);
            used[f] = bit;
            modesBuildFlipBit(damaged, (int)bit);
        }
        r.tick = 5ull * (500 + (uint64_t)i * spacing) + (i % 5);
        modesModulate(stream.data(), stream.size(), r.tick, damaged, 112, amplitudeFor(25));
        if (c.known)
            icaoFilterAdd(0x400000 + (i % 3) * 7919u);
    }
    modesAddNoise(stream.data(), stream.size(), kSigma, 5);
    demodulateStream(stream);

    for (unsigned i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const struct modesMessage *mm = find(sent[i]);  // compares the corrected bytes
        if (c.accepted) {
            ASSERT_NE(mm, nullptr);
            EXPECT_EQ(mm->correctedbits, (int)c.flips);
        } else {
            EXPECT_EQ(mm, nullptr);
        }
    }
    const auto &s = Modes.stats_current;
    if (c.accepted) {
        EXPECT_EQ(s.demod_accepted[c.flips], count);
        EXPECT_EQ(captured.size(), count);
    } else if (c.flips >= 3) {
        EXPECT_EQ(captured.size(), 0u) << "a three-bit error must never be repaired into a message";
        EXPECT_GE(s.demod_rejected_bad, count);
    } else {
        // A two-bit repair may invent an address: only accepted when known.
        EXPECT_EQ(captured.size(), 0u);
        EXPECT_GE(s.demod_rejected_unknown_icao, count);
    }
}

INSTANTIATE_TEST_SUITE_P(Flips, DemodE2EErrors,
                         ::testing::Values(error_case{0, false, true}, error_case{1, false, true},
                                           error_case{1, true, true}, error_case{2, true, true},
                                           error_case{2, false, false}, error_case{3, true, false},
                                           error_case{3, false, false}),
                         [](const ::testing::TestParamInfo<error_case> &info) {
                             return std::to_string(info.param.flips) + "bits" +
                                    (info.param.known ? "Known" : "Unknown");
                         });

TEST_F(DemodE2E, AddressParityReplyNeedsAKnownAddress)
{
    // DF4 from an address nobody has announced is rejected as unknown; after
    // a DF17 from that address it is accepted.
    const uint32_t aa = 0x3C6586;
    uint8_t df4[14], df17[14];
    modesBuildDF4(df4, 0, 0, 0, modesBuildAltitudeQ(12000), aa);
    modesBuildIdent(df17, 17, 5, aa, 4, 0, "DLH4AB");
    std::vector<uint16_t> stream(20000, 0);
    modesModulate(stream.data(), stream.size(), 5ull * 1000, df4, 56, amplitudeFor(25));
    modesModulate(stream.data(), stream.size(), 5ull * 4000, df17, 112, amplitudeFor(25));
    modesModulate(stream.data(), stream.size(), 5ull * 8000 + 3, df4, 56, amplitudeFor(25));
    modesAddNoise(stream.data(), stream.size(), kSigma, 9);
    demodulateStream(stream);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].msgtype, 17);
    EXPECT_EQ(captured[1].msgtype, 4);
    EXPECT_EQ(captured[1].addr, aa);
    EXPECT_GE(Modes.stats_current.demod_rejected_unknown_icao, 1u);
}

TEST_F(DemodE2E, NoiseAloneYieldsNothing)
{
    std::vector<uint16_t> stream(4 * kBuffer + kOverlap, 0);
    modesAddNoise(stream.data(), stream.size(), kSigma, 4242);
    demodulateStream(stream);
    EXPECT_EQ(captured.size(), 0u);
    const auto &s = Modes.stats_current;
    EXPECT_EQ(s.noise_power_count, 4ull * kBuffer);
    EXPECT_EQ(s.signal_power_count, 0u);
    // Noise power per sample is 2 sigma^2 on the 65536 scale.
    EXPECT_NEAR(s.noise_power_sum / s.noise_power_count, 2 * kSigma * kSigma / 65536.0 / 65536.0, 2e-6);
}

}  // namespace
