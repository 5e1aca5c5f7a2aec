// The soft-decision Mode S demodulator with the receiver's real scorer and
// decoder: clean, weak, clipped and overlapped replies are decoded; it hears
// at least what demodulate2400 hears on the same stream; pure noise gives no
// message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "decode.h"
#include "demod.h"
#include "icao_filter.h"
#include "iq_synth.h"
#include "modes_builder.h"
#include "output.h"
#include "track.h"
#include "modes_modulator.h"
#include "pipeline.h"
#include "radar_heard.h"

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
    uint64_t tick;  // preamble start
};

double amplitudeFor(double snr_db)
{
    return kSigma * std::sqrt(2.0) * std::pow(10.0, snr_db / 20.0);
}

int buildReply(unsigned i, uint8_t out[14])
{
    uint32_t aa = 0x500000 + i * 7919u;
    switch (i % 4) {
    case 0:
        return modesBuildIdent(out, 17, 5, aa, 4, 3, "SOFT123");
    case 1:
        return modesBuildAirbornePos(out, 17, 5, aa, 11, 0, modesBuildAltitudeQ12(35000), i & 1, 93000 + i, 51000 + i);
    case 2:
        return modesBuildVelocity(out, 17, 5, aa, 250, -120, -640, 1);
    default:
        return modesBuildDF11(out, 5, aa, 0);
    }
}

struct SoftDemod : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override
    {
        outputClearSinks();
        trackRequireConfirmation(true);
    }

    static void reset()
    {
        modesInitDefaults();
        icaoFilterInit();
        // Every decoded message, also the corrected ones from new addresses
        // that the tracker would hold back.
        trackInit();
        trackRequireConfirmation(false);
        interrogatorCodesReset();
        adaptiveReset();  // the gap noise of an earlier test's loud replies would refuse unknown addresses
        captured.clear();
        (outputClearSinks(), outputAddSink("test", capture, nullptr));
    }

    static void demodulateStream(const std::vector<uint16_t> &stream, void (*demod)(struct mag_buf *))
    {
        modes_test_buffer tb;
        bool first = true;
        for (size_t start = 0; start + kOverlap < stream.size(); start += kBuffer) {
            unsigned mlen = (unsigned)std::min<size_t>(kBuffer, stream.size() - kOverlap - start);
            modesTestBufferFromStream(tb, stream.data(), stream.size(), start, mlen, kOverlap,
                                      first ? (unsigned)MAGBUF_DISCONTINUOUS : 0u);
            demod(&tb.mag);
            first = false;
        }
    }

    // The captured message for a reply: same bytes, time within one sample.
    static const struct modesMessage *find(const placed_reply &r)
    {
        for (auto &mm : captured) {
            int64_t dt = (int64_t)mm.timestampMsg - (int64_t)(r.tick + 768);
            if (dt >= -5 && dt <= 5 && mm.msgbits == r.bits && std::memcmp(mm.msg, r.msg, r.bits / 8) == 0)
                return &mm;
        }
        return nullptr;
    }

    // Replies 700 samples apart at every sub-sample phase, with noise.
    static std::vector<placed_reply> place(std::vector<uint16_t> &stream, unsigned count, double amp, uint32_t seed)
    {
        stream.assign((size_t)count * 700 + 2000, 0);
        std::vector<placed_reply> replies(count);
        for (unsigned i = 0; i < count; ++i) {
            placed_reply &r = replies[i];
            r.bits = buildReply(i, r.msg);
            r.tick = 5ull * (500 + (uint64_t)i * 700) + (i % 5);
            modesModulate(stream.data(), stream.size(), r.tick, r.msg, (unsigned)r.bits, amp);
        }
        modesAddNoise(stream.data(), stream.size(), kSigma, seed);
        return replies;
    }

    // Magnitudes of the I/Q signal iq (amplitude 1 at full scale) with noise
    // at -38 dBFS and, when given, the front end's DC offset and imbalance:
    // I and Q clip at full scale, as a receiver's converter clips them.
    static std::vector<uint16_t> clippedMagnitudes(std::vector<float> &iq, uint64_t seed,
                                                   const iqsynth_model *front_end)
    {
        const size_t n = iq.size() / 2;
        iqsynth_rng rng;
        iqsynth_seed(&rng, seed);
        iqsynth_add_noise(iq.data(), n, std::pow(10.0, -3.8), &rng);
        if (front_end)
            iqsynth_apply_frontend(iq.data(), n, front_end);
        std::vector<uint16_t> stream(n);
        for (size_t k = 0; k < n; ++k) {
            const double x = std::clamp((double)iq[2 * k], -1.0, 1.0), y = std::clamp((double)iq[2 * k + 1], -1.0, 1.0);
            stream[k] = (uint16_t)std::min(65535.0, 65536.0 * std::sqrt(x * x + y * y));
        }
        return stream;
    }

    static unsigned countFound(const std::vector<placed_reply> &replies)
    {
        unsigned found = 0;
        for (const placed_reply &r : replies)
            found += find(r) != nullptr;
        return found;
    }
};

struct level_case {
    const char *name;
    double snr_db;
    double amplitude;  // overrides snr_db when non-zero (clipped replies)
    double min_found;
};

class SoftDemodLevels : public SoftDemod, public ::testing::WithParamInterface<level_case> {};

TEST_P(SoftDemodLevels, RepliesAreDecodedAndAtLeastAsOftenAsByTheStandardDemodulator)
{
    const level_case c = GetParam();
    const double amp = c.amplitude > 0 ? c.amplitude : amplitudeFor(c.snr_db);
    std::vector<uint16_t> stream;
    std::vector<placed_reply> replies = place(stream, 200, amp, 77 + (uint32_t)c.snr_db);

    demodulateStream(stream, demodulate2400Soft);
    const unsigned soft = countFound(replies);
    for (const auto &mm : captured) {
        EXPECT_GE(mm.score, SR_ACCEPT_THRESHOLD);
        EXPECT_LE(mm.correctedbits, 2);
    }
    // No message that was not sent.
    for (const auto &mm : captured) {
        bool sent = false;
        for (const placed_reply &r : replies)
            sent = sent || (mm.msgbits == r.bits && std::memcmp(mm.msg, r.msg, r.bits / 8) == 0);
        EXPECT_TRUE(sent);
    }
    reset();
    demodulateStream(stream, demodulate2400);
    const unsigned standard = countFound(replies);

    EXPECT_GE(soft, (unsigned)(c.min_found * replies.size())) << "standard found " << standard;
    EXPECT_GE(soft, standard);
}

INSTANTIATE_TEST_SUITE_P(Levels, SoftDemodLevels,
                         ::testing::Values(level_case{"clean", 25, 0, 1.0}, level_case{"weak", 11, 0, 0.60},
                                           // Pulses at 4x full scale, flat-topped at the largest code.
                                           level_case{"clipped", 0, 4 * 65535.0, 0.95}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoftDemod, TheStrongerOfTwoOverlappedRepliesIsDecoded)
{
    // A weak reply, and 20 to 40 us into it a reply 12 dB stronger.
    std::vector<uint16_t> stream(60 * 1000 + 2000, 0);
    std::vector<placed_reply> strong;
    for (unsigned i = 0; i < 60; ++i) {
        placed_reply weak, s;
        weak.bits = buildReply(i + 1000, weak.msg);
        s.bits = buildReply(i, s.msg);
        weak.tick = 5ull * (500 + (uint64_t)i * 1000) + (i % 5);
        s.tick = weak.tick + 12ull * (20 + i % 21) + (i % 3);
        modesModulate(stream.data(), stream.size(), weak.tick, weak.msg, (unsigned)weak.bits, amplitudeFor(14));
        modesModulate(stream.data(), stream.size(), s.tick, s.msg, (unsigned)s.bits, amplitudeFor(26));
        strong.push_back(s);
    }
    modesAddNoise(stream.data(), stream.size(), kSigma, 5);
    demodulateStream(stream, demodulate2400Soft);
    EXPECT_GE(countFound(strong), 57u);
}

// Readings that noise or an overlapping reply make, built without noise on a
// flat floor so that every bit reads as written: each row's reply is read
// right, and the demodulator must report it or not as the row says.
struct reading_case {
    const char *name;
    int kind;           // 0 DF4, 1 DF17, 2 DF11 code 0
    bool both_halves;   // 45 % of the bits hold a second pulse nearly as strong in the other half
    bool tail_overlap;  // an overlapping reply's pulses in the empty halves of the last 12 bits
    bool one_error;     // one bit sliced wrong (a clean error the parity must correct)
    bool radar;         // an interrogator with a code is being heard
    bool reported;
};

class SoftDemodReadings : public SoftDemod, public ::testing::WithParamInterface<reading_case> {};

TEST_P(SoftDemodReadings, ReadingsFromNoiseOrOverlapsAreRefused)
{
    const reading_case c = GetParam();
    constexpr uint32_t aa = 0x4CA2D3;
    // 12 dB of contrast for the address/parity reply, where noise's
    // readings are found; 19 dB for the others.
    constexpr double level = 12000;
    const double floor_level = c.kind == 0 ? 4000 : 1500;
    icaoFilterAdd(aa);
    if (c.radar)
        hearRadarCode37();
    uint8_t msg[14] = {};
    int bits = c.kind == 0   ? modesBuildDF4(msg, 0, 0, 0, modesBuildAltitudeQ(12000), aa)
               : c.kind == 1 ? modesBuildIdent(msg, 17, 5, aa, 4, 3, "SOFT123")
                             : modesBuildDF11(msg, 5, aa, 0);
    uint8_t sent[14];
    std::memcpy(sent, msg, sizeof sent);
    if (c.one_error)
        modesBuildFlipBit(sent, bits / 2 + 3);

    std::vector<uint16_t> stream(6000, 0);
    const uint64_t tick = 5 * 1000 + 2;
    modesAddPulse(stream.data(), stream.size(), 0, (unsigned)(5 * stream.size()), floor_level);
    modesModulate(stream.data(), stream.size(), tick, sent, (unsigned)bits, level);
    for (int i = 0; i < bits; ++i) {
        const bool one = sent[i >> 3] >> (7 - (i & 7)) & 1;
        const uint64_t empty_half = tick + MODES_PREAMBLE_TICKS + 12ull * (unsigned)i + (one ? 6 : 0);
        if (c.both_halves && i >= 5 && i % 20 < 9)
            modesAddPulse(stream.data(), stream.size(), empty_half, 6, 0.85 * level);
        if (c.tail_overlap && i >= bits - 12)
            modesAddPulse(stream.data(), stream.size(), empty_half, 6, (c.kind == 2 ? 0.75 : 0.85) * level);
    }
    demodulateStream(stream, demodulate2400Soft);
    const placed_reply r = {{}, bits, tick};
    placed_reply want = r;
    std::memcpy(want.msg, msg, sizeof want.msg);
    EXPECT_EQ(find(want) != nullptr, c.reported) << captured.size() << " messages";
    // The bits are there to be read: the standard demodulator, which has no
    // such checks, reads the uncorrected replies.
    if (!c.one_error && !c.radar) {
        reset();
        icaoFilterAdd(aa);
        demodulateStream(stream, demodulate2400);
        EXPECT_NE(find(want), nullptr) << "standard";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, SoftDemodReadings,
    ::testing::Values(reading_case{"AddressParityClean", 0, false, false, false, false, true},
                      reading_case{"AddressParityFromWeakBits", 0, true, false, false, false, false},
                      reading_case{"SquitterOverlappedNeedsNoCorrection", 1, false, true, false, false, true},
                      reading_case{"SquitterCorrected", 1, false, false, true, false, true},
                      reading_case{"SquitterCorrectedUnderAnOverlap", 1, false, true, true, false, false},
                      reading_case{"AllCallOverlappedWithoutRadar", 2, false, true, false, false, true},
                      reading_case{"AllCallCleanWithRadar", 2, false, false, false, true, true},
                      reading_case{"AllCallCodeBitsOverlappedWithRadar", 2, false, true, false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoftDemod, AWeakerReplyStartingInTheLastMicrosecondsOfAStrongerOneIsDecoded)
{
    // A squitter, and 1 to 7 us before its end a known aircraft's squitter or
    // all-call reply 10 dB weaker, whose preamble lies under the first one's
    // last pulses.
    std::vector<uint16_t> stream(40 * 1000 + 2000, 0);
    std::vector<placed_reply> strong, weak;
    for (unsigned i = 0; i < 40; ++i) {
        placed_reply a, b;
        a.bits = buildReply(i % 2 ? 1 : 2, a.msg);  // position or velocity squitter
        b.bits = buildReply(i % 2 ? 3 : 4, b.msg);  // all-call reply or identification
        icaoFilterAdd((uint32_t)b.msg[1] << 16 | (uint32_t)b.msg[2] << 8 | b.msg[3]);
        a.tick = 5ull * (500 + (uint64_t)i * 1000) + (i % 5);
        b.tick = a.tick + 12ull * (8 + (unsigned)a.bits) - 12ull * (1 + i % 7) + (i % 3);
        modesModulate(stream.data(), stream.size(), a.tick, a.msg, (unsigned)a.bits, amplitudeFor(28));
        modesModulate(stream.data(), stream.size(), b.tick, b.msg, (unsigned)b.bits, amplitudeFor(18));
        strong.push_back(a);
        weak.push_back(b);
    }
    modesAddNoise(stream.data(), stream.size(), kSigma, 9);
    demodulateStream(stream, demodulate2400Soft);
    EXPECT_EQ(countFound(strong), strong.size());
    EXPECT_GE(countFound(weak), 32u);
    EXPECT_EQ(captured.size(), countFound(strong) + countFound(weak));  // nothing else
}

// A squitter 8 dB weaker than another squitter that it overlaps deeply
// (20 to 79 us apart, the weaker one first or second), each with its own
// carrier, so that where both pulses meet the magnitude is anywhere between
// their difference and their sum: its bits under the stronger one's pulses
// are read around them, once the stronger one is decoded, and solved from
// the parity. A damaged one (its parity broken) is never taken. The weaker
// reply may be an all-call reply with code 37 while an interrogator with
// that code is heard: its code stays as read and the other parity equations
// check it (those that end after the stronger one, with their code clear:
// now 11 of 40, none before). Two replies only 3 dB apart (both addresses
// heard before) are read together: neither reads alone (0 of 40 each
// before), now 35 and 32 of 40 (the weaker second) and 34 and 35 (first).
// After a Comm-B reply (its parity is its address, so it is never solved
// here) the squitter is read all the same: 31 of 40, none before. Its
// damaged bit may be one of the least certain ones and be solved back to the
// reply as built (1 of 40 now): that is not a false report, and nothing else
// may be reported. A weaker surveillance reply (DF4/DF5: its parity is its
// address, so only its few hidden bits are tried either way, and its
// address must be known) is read too: 34 of 40 first (12 before, read
// alone), 11 second (none before: only those that end after the stronger
// one give their start); damaged, none. Read together with a Comm-B reply 3
// dB stronger (neither reads alone), 7 of 40 (none before); damaged, none.
struct deep_case {
    const char *name;
    bool weak_first;
    bool damaged;                             // one clear bit of each weaker reply flipped after its parity was made
    unsigned min_weak_found, max_weak_found;  // of 40
    bool all_call = false;                    // the weaker reply: DF11 with code 37, the code heard from 40 aircraft
    double strong_db = 30, weak_db = 22;      // SNR of each
    unsigned min_strong_found = 36;           // the weaker one damages a few
    bool strong_known = false;                // the stronger reply's address heard before
    bool strong_df20 = false;                 // the stronger reply: a Comm-B reply (its parity is its address)
    bool weak_address_parity = false;         // the weaker reply: a surveillance reply (DF4 or DF5)
};

class SoftDemodDeepOverlap : public SoftDemod, public ::testing::WithParamInterface<deep_case> {};

TEST_P(SoftDemodDeepOverlap, TheWeakerReplyIsReadAroundTheStrongerOnesPulses)
{
    const deep_case &c = GetParam();
    Modes.nfix_crc = 0;  // no stage corrects the damaged replies
    if (c.all_call)
        hearRadarCode37();
    const size_t n = 40 * 1400 + 2000;
    std::vector<uint16_t> sa(n, 0), sb(n, 0), stream(n, 0);
    std::vector<placed_reply> strong, weak;
    for (unsigned i = 0; i < 40; ++i) {
        placed_reply a, b;
        const uint8_t mb[7] = {0x20, 0x10, (uint8_t)i, 0x30, 0, 0, 0};
        a.bits = c.strong_df20 ? modesBuildDF20(a.msg, 0, 0, 0, 0x0C10, mb, 0x700000 + i * 7919u)
                               : buildReply(4 * i + i % 3, a.msg);  // identification, position or velocity
        const uint32_t weak_aa = 0x600000 + i * 7919u;
        if (c.weak_address_parity)
            b.bits = i % 2 ? modesBuildDF5(b.msg, 0, 0, 0, 0x1A2B ^ i, weak_aa)
                           : modesBuildDF4(b.msg, 0, 0, 0, 0x0C10 + 16 * i, weak_aa);
        else
            b.bits = c.all_call ? modesBuildDF11(b.msg, 5, weak_aa, 37) : buildReply(1000 + 4 * i + (i + 1) % 3, b.msg);
        icaoFilterAdd(c.weak_address_parity ? weak_aa : (uint32_t)b.msg[1] << 16 | (uint32_t)b.msg[2] << 8 | b.msg[3]);
        if (c.strong_known)
            icaoFilterAdd((uint32_t)a.msg[1] << 16 | (uint32_t)a.msg[2] << 8 | a.msg[3]);
        const uint64_t first = 5ull * (500 + (uint64_t)i * 1400) + (i % 5);
        const uint64_t second = first + 12ull * (20 + (i * 7) % 60) + (i % 3);
        a.tick = c.weak_first ? second : first;
        b.tick = c.weak_first ? first : second;
        modesModulate(sa.data(), n, a.tick, a.msg, (unsigned)a.bits, amplitudeFor(c.strong_db));
        uint8_t sent[14];
        std::memcpy(sent, b.msg, sizeof sent);
        // The damage on a bit clear of the stronger reply: one of the first
        // bits of a weaker first reply, one of the last of a second one.
        if (c.damaged && c.weak_first)
            sent[0] ^= (uint8_t)(0x04u >> (i % 3));
        if (c.damaged && !c.weak_first)
            sent[b.bits / 8 - 1] ^= (uint8_t)(0x80u >> (i % 8));
        modesModulate(sb.data(), n, b.tick, sent, (unsigned)b.bits, amplitudeFor(c.weak_db));
        strong.push_back(a);
        weak.push_back(b);
    }
    // The carriers 110 kHz apart: the phase between them turns by 0.29 rad
    // a sample.
    for (size_t k = 0; k < n; ++k) {
        const double ph = 0.288 * (double)k + 1.0, x = sa[k] + sb[k] * std::cos(ph), y = sb[k] * std::sin(ph);
        stream[k] = (uint16_t)std::min(65535.0, std::sqrt(x * x + y * y));
    }
    modesAddNoise(stream.data(), n, kSigma, 21);
    demodulateStream(stream, demodulate2400Soft);
    EXPECT_GE(countFound(strong), c.min_strong_found);
    EXPECT_GE(countFound(weak), c.min_weak_found);
    EXPECT_LE(countFound(weak), c.max_weak_found);
    EXPECT_EQ(captured.size(), countFound(strong) + countFound(weak));  // nothing else
}

INSTANTIATE_TEST_SUITE_P(
    DeepOverlaps, SoftDemodDeepOverlap,
    ::testing::Values(
        deep_case{"WeakerSecond", false, false, 20, 40}, deep_case{"WeakerFirst", true, false, 20, 40},
        deep_case{"WeakerSecondDamaged", false, true, 0, 0}, deep_case{"WeakerFirstDamaged", true, true, 0, 0},
        deep_case{"WeakerSecondAllCallWithRadar", false, false, 6, 40, true},
        deep_case{"WeakerSecondAllCallWithRadarDamaged", false, true, 0, 0, true},
        deep_case{"AboutOneLevelSecond", false, false, 20, 40, false, 24, 21, 20, true},
        deep_case{"AboutOneLevelFirst", true, false, 20, 40, false, 24, 21, 20, true},
        deep_case{"AboutOneLevelSecondDamaged", false, true, 0, 0, false, 24, 21, 20, true},
        deep_case{"AboutOneLevelFirstDamaged", true, true, 0, 0, false, 24, 21, 20, true},
        deep_case{"AboutOneLevelAfterCommB", false, false, 20, 40, false, 24, 21, 0, true, true},
        deep_case{"AboutOneLevelAfterCommBDamaged", false, true, 0, 2, false, 24, 21, 0, true, true},
        deep_case{"AddressParitySecond", false, false, 6, 40, false, 30, 22, 36, false, false, true},
        deep_case{"AboutOneLevelAddressParityAfterCommB", false, false, 4, 40, false, 24, 21, 0, true, true, true},
        deep_case{"AboutOneLevelAddressParityAfterCommBDamaged", false, true, 0, 0, false, 24, 21, 0, true, true, true},
        deep_case{"AddressParityFirst", true, false, 24, 40, false, 30, 22, 36, false, false, true},
        deep_case{"AddressParitySecondDamaged", false, true, 0, 0, false, 30, 22, 36, false, false, true},
        deep_case{"AddressParityFirstDamaged", true, true, 0, 0, false, 30, 22, 36, false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A squitter 6 dB over full scale (I and Q clip, after pulses that rise and
// fall) and a squitter 12 dB weaker beginning inside it: the first 20 to 29
// of the weaker one's bits lie under the clipped pulses, which hide about half
// of them, too many for the parity alone. Its DF and address bits among them
// are solved too, checked by the DF and a known address: now 15 of 24, 8
// before. With one bit past the stronger reply flipped after its parity was
// made, none is taken, and nothing else is reported.
TEST_F(SoftDemod, WeakerReplyUnderAClippedOneKeepsItsHiddenAddressBitsChecked)
{
    const iqsynth_model shape = {0.08, 0.10, 0, 0, 0, 0};
    for (bool damaged : {false, true}) {
        reset();
        Modes.nfix_crc = 0;
        const unsigned pairs = 24;
        const size_t n = pairs * 800 + 2000;
        std::vector<float> iq(2 * n, 0.0f);
        std::vector<placed_reply> strong, weak;
        for (unsigned i = 0; i < pairs; ++i) {
            placed_reply a, b;
            a.bits = buildReply(4 * i + i % 3, a.msg);
            b.bits = buildReply(1000 + 4 * i + (i + 1) % 3, b.msg);
            icaoFilterAdd((uint32_t)b.msg[1] << 16 | (uint32_t)b.msg[2] << 8 | b.msg[3]);
            a.tick = 5ull * (500 + (uint64_t)i * 800) + (i % 5);
            b.tick = a.tick + 12 * 112 - 12 * (20 + (i * 7) % 10) + (i % 3);  // its first 20 to 29 bits under the other
            uint8_t sent[14];
            std::memcpy(sent, b.msg, sizeof sent);
            if (damaged)
                sent[13] ^= (uint8_t)(0x80u >> (i % 8));
            iqsynth_add_modes_shaped(iq.data(), 0, n, 2.4e6, (double)a.tick / 5, a.msg, a.bits, 2.0, 0.3 * i, 20e3,
                                     &shape);
            iqsynth_add_modes_shaped(iq.data(), 0, n, 2.4e6, (double)b.tick / 5, sent, b.bits, 0.5, 1.1 * i, 130e3,
                                     &shape);
            strong.push_back(a);
            weak.push_back(b);
        }
        demodulateStream(clippedMagnitudes(iq, 31, nullptr), demodulate2400Soft);
        const unsigned found = countFound(weak);
        if (damaged)
            EXPECT_EQ(found, 0u);
        else
            EXPECT_GE(found, 12u);
        EXPECT_GE(countFound(strong), pairs - 2) << "damaged " << damaged;
        EXPECT_EQ(captured.size(), countFound(strong) + found) << "damaged " << damaged;  // nothing else
    }
}

// Replies 10 to 12 dB over full scale (I and Q clip), with the front end's
// pulse shape, carrier offsets, DC offset and I/Q imbalance: most of their
// samples read full scale, and a bit whose pulse and gap both clip reads the
// same either way. Their bits are read with the pulses' shape and the open
// ones solved from the parity: squitters and all-call replies 39 of 40 now,
// 27 before; surveillance replies (DF4 and DF5, whose parity is their
// address; up to four open bits, exactly one combination making a known
// address) 39 of 40 now, 26 before. With two bits flipped after the parity
// was made, none is taken and nothing else is reported.
TEST_F(SoftDemod, ClippedRepliesAreReadWithThePulsesShape)
{
    const iqsynth_model front_end = {0.08, 0.10, 0.004, -0.003, 0.01, 0.5 * M_PI / 180};
    for (bool surveillance : {false, true})
        for (bool damaged : {false, true}) {
            reset();
            Modes.nfix_crc = damaged ? 0 : 1;  // (the scorer corrects one bit)
            const unsigned count = 40;
            const size_t n = count * 700 + 2000;
            std::vector<float> iq(2 * n, 0.0f);
            std::vector<placed_reply> replies(count);
            for (unsigned i = 0; i < count; ++i) {
                placed_reply &r = replies[i];
                const uint32_t aa = 0x3C4000 + 977 * i;
                r.bits = !surveillance ? buildReply(i, r.msg)
                         : i % 2       ? modesBuildDF5(r.msg, 0, 0, 0, 0x1A2B ^ (7 * i), aa)
                                       : modesBuildDF4(r.msg, 0, 0, 0, modesBuildAltitudeQ(12000 + 100 * i), aa);
                icaoFilterAdd(surveillance ? aa : (uint32_t)r.msg[1] << 16 | (uint32_t)r.msg[2] << 8 | r.msg[3]);
                r.tick = 5ull * (500 + (uint64_t)i * 700) + (i % 5);
                uint8_t sent[14];
                std::memcpy(sent, r.msg, sizeof sent);
                if (damaged) {  // two bits: one in the parity, one in the data (or the parity)
                    sent[r.bits / 8 - 1 - i % 3] ^= (uint8_t)(0x80u >> (i % 8));
                    sent[(surveillance ? 1 : 4) + i % 3] ^= (uint8_t)(0x80u >> ((i * 3) % 8));
                }
                const double amp = std::pow(10.0, (10 + 2.0 * (i % 8) / 7) / 20);
                iqsynth_add_modes_shaped(iq.data(), 0, n, 2.4e6, (double)r.tick / 5 + 0.03 * (i % 7), sent, r.bits, amp,
                                         0.7 * i, 150e3 * ((i * 37) % 21) / 10.0 - 150e3, &front_end);
            }
            demodulateStream(clippedMagnitudes(iq, surveillance ? 53 : 43, &front_end), demodulate2400Soft);
            const unsigned found = countFound(replies);
            if (damaged)
                EXPECT_EQ(found, 0u) << "surveillance " << surveillance;
            else
                EXPECT_GE(found, surveillance ? 34u : 36u) << "surveillance " << surveillance;
            EXPECT_EQ(captured.size(), found) << "surveillance " << surveillance << " damaged " << damaged;
        }
}

// Clipped replies as above, each with a reply 12 to 16 dB weaker starting
// in its second half: the weaker one's pulses fill some of the clipped
// one's gaps and mislead its bits there. When the reading does not solve,
// the samples that miss the bits as read are left out and the bits they
// decided solved from the parity: 38 of 80 read now, 26 before. Nothing
// that was not sent is reported.
TEST_F(SoftDemod, ClippedRepliesUnderWhoseGapsAWeakerReplyLiesAreRead)
{
    const iqsynth_model front_end = {0.08, 0.10, 0.004, -0.003, 0.01, 0.5 * M_PI / 180};
    const unsigned count = 80;
    const size_t n = count * 700 + 2000;
    std::vector<float> iq(2 * n, 0.0f);
    std::vector<placed_reply> replies(count), weak(count);
    for (unsigned i = 0; i < count; ++i) {
        placed_reply &r = replies[i], &w = weak[i];
        r.bits = buildReply(i, r.msg);
        icaoFilterAdd((uint32_t)r.msg[1] << 16 | (uint32_t)r.msg[2] << 8 | r.msg[3]);
        r.tick = 5ull * (500 + (uint64_t)i * 700) + (i % 5);
        const double amp = std::pow(10.0, (10 + 2.0 * (i % 8) / 7) / 20);
        iqsynth_add_modes_shaped(iq.data(), 0, n, 2.4e6, (double)r.tick / 5 + 0.03 * (i % 7), r.msg, r.bits, amp,
                                 0.7 * i, 150e3 * ((i * 37) % 21) / 10.0 - 150e3, &front_end);
        w.bits = buildReply(1000 + i, w.msg);
        iqsynth_add_modes_shaped(iq.data(), 0, n, 2.4e6, (double)r.tick / 5 + 2.4 * (60 + (i * 13) % 40), w.msg, w.bits,
                                 amp * std::pow(10.0, -(12.0 + i % 5) / 20), 1.3 * i, 60e3, &front_end);
    }
    demodulateStream(clippedMagnitudes(iq, 43, &front_end), demodulate2400Soft);
    EXPECT_GE(countFound(replies), 34u);
    for (const auto &mm : captured) {
        bool sent = false;
        for (const std::vector<placed_reply> *v : {&replies, &weak})
            for (const placed_reply &r : *v)
                sent = sent || (mm.msgbits == r.bits && std::memcmp(mm.msg, r.msg, r.bits / 8) == 0);
        EXPECT_TRUE(sent);
    }
}

TEST_F(SoftDemod, PureNoiseGivesNoMessageAtEveryCorrectionSetting)
{
    // One second of noise (2.4 million samples) per setting.
    std::vector<uint16_t> stream((size_t)2400000, 0);
    modesAddNoise(stream.data(), stream.size(), kSigma, 424242);
    for (int nfix : {0, 1, 2}) {
        reset();
        Modes.nfix_crc = nfix;
        demodulateStream(stream, demodulate2400Soft);
        EXPECT_EQ(captured.size(), 0u) << "nfix_crc " << nfix;
        EXPECT_GT(Modes.stats_current.demod_preambles, 0u);  // the noise did make candidates
    }
}

// Noise on samples 0 .. n - 1 and, eight times weaker, on n .. 2n - 1 (seeds
// seed and seed + 1); over both, `replies` replies `spacing` ticks apart
// from tick 2000, from 4 dB up by db_step each.
void addNoiseAndReplies(std::vector<uint16_t> &stream, size_t n, unsigned seed, unsigned replies,
                        unsigned long long spacing, double db_step)
{
    modesAddNoise(stream.data(), n, kSigma, seed);
    modesAddNoise(stream.data() + n, n, kSigma / 8, seed + 1);
    for (unsigned i = 0; i < replies; ++i) {
        uint8_t msg[14];
        const int bits = buildReply(i, msg);
        modesModulate(stream.data(), 2 * n, 2000 + i * spacing, msg, (unsigned)bits, amplitudeFor(4 + db_step * i));
    }
}

TEST(SoftDemodQuickTest, BatchedFormGivesTheOnePositionAnswers)
{
    // Noise at two levels, replies from 4 to 40 dB (some clipped), flat
    // stretches (zeros, full scale) and nearly flat ones on both sides of
    // the quick test's flatness limit: every position compared (and where the
    // quick test lets it through, the full test's vector and scalar forms).
    std::vector<uint16_t> stream((size_t)120000, 0);
    addNoiseAndReplies(stream, 50000, 77, 60, 8011, 0.6);
    for (size_t k = 100000; k < 120000; ++k)
        stream[k] = k < 105000   ? 9000
                    : k < 110000 ? 0
                    : k < 115000 ? 65535
                                 : (uint16_t)(k % 7        ? 9000
                                              : k < 117500 ? 9001
                                                           : 9020);  // flat, and nearly so
    unsigned away = 0;
    const int mismatches = demodulate2400SoftQuickMismatches(stream.data(), (unsigned)stream.size() - 24, &away);
    if (mismatches < 0)
        GTEST_SKIP() << "no batched quick test on this processor";
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(away, 10000u);  // both answers were compared
    EXPECT_LT(away, (unsigned)stream.size() - 5000);
}

TEST(SoftDemodSlicer, EightBitFormGivesTheFourLaneBits)
{
    // Noise at two levels, replies from 4 to 40 dB (some clipped), flat
    // stretches at zero and full scale: every hypothesis sliced both ways.
    std::vector<uint16_t> stream((size_t)5000, 0);
    addNoiseAndReplies(stream, 1500, 91, 6, 2200, 7.2);
    for (size_t k = 3000; k < 5000; ++k)
        stream[k] = k < 3400 ? 0 : k < 3800 ? 65535 : (uint16_t)(k * 2654435761u >> 16);
    unsigned ones = 0;
    const unsigned positions = (unsigned)stream.size() - 300;
    const int mismatches = demodulate2400SoftSliceMismatches(stream.data(), positions, &ones);
    if (mismatches < 0)
        GTEST_SKIP() << "no eight-bit slicer on this processor";
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(ones, positions * 112u / 5);  // both values were compared
    EXPECT_LT(ones, positions * 112u * 4 / 5);
}

TEST(SoftDemodSlicer, MaskedSlicerLanesGiveTheScalarBits)
{
    // Positions around a 4 dB and a 34 dB reply in noise, and across flat
    // stretches at zero and full scale: each read around a known reply both
    // ways.
    std::vector<uint16_t> stream((size_t)5000, 0);
    addNoiseAndReplies(stream, 1500, 93, 2, 600, 30);
    for (size_t k = 3000; k < 5000; ++k)
        stream[k] = k < 3400 ? 0 : k < 3800 ? 65535 : (uint16_t)(k * 2654435761u >> 16);
    unsigned ones = 0, hidden = 0, positions = 0;
    for (const auto &[from, count] : {std::pair{1900u, 400u}, {2550u, 400u}, {3300u, 600u}}) {
        unsigned o = 0, h = 0;
        const int mismatches = demodulate2400SoftMaskedSliceMismatches(stream.data() + from, count, &o, &h);
        if (mismatches < 0)
            GTEST_SKIP() << "no masked slicer in lanes on this processor";
        EXPECT_EQ(mismatches, 0) << "from " << from;
        ones += o;
        hidden += h;
        positions += count;
    }
    EXPECT_GT(ones, positions * 112u / 10);  // both values were compared
    EXPECT_GT(hidden, positions);            // and the hidden bits' stops
}

}  // namespace
