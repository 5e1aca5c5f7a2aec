// Mode S demodulator against a scripted scorer and decoder: counters, ties,
// skips, buffer hand-over, signal level and the caller contract. Runs with
// the default DF sets (no DF 24, no DF repair).
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <tuple>
#include <vector>

#include "demod.h"
#include "demod_double.h"
#include "modes_modulator.h"

namespace {

// The smallest overlap the demodulator accepts, 19 + 1 + 269, so reads past it would show up at
// the buffer's end.
constexpr unsigned kOverlap = 289;
constexpr double kAmp = 20000.0;

// Tick at which a preamble must start for phase trial `try_phase` (4..8) of
// a preamble found at sample j to be exactly aligned with the bits.
uint64_t alignedTick(unsigned j, unsigned try_phase)
{
    // A sample is 5 ticks long. For j = 100 and trial 4 the preamble starts at tick 503, inside
    // sample 100. The message time the tests expect, 5j + 768 + try_phase, is 769 ticks after this
    // start.
    return 5ull * j + try_phase - 1;
}

// Accept everything, every trial scoring the same.
int acceptAll(const unsigned char *, unsigned)
{
    // With equal scores the earliest trial wins, so a bare preamble at sample j is reported at 5j
    // + 768 + 4.
    return SR_DF17_KNOWN;
}

// Each test fills `stream`, sets the scripts in demod_double, calls run() and reads the logs and
// Modes.stats_current. The parameterized suites below derive from this fixture and depend on its
// SetUp to isolate them from earlier tests.
struct DemodEdges : ::testing::Test {
    std::vector<uint16_t> stream;
    modes_test_buffer tb;

    void SetUp() override
    {
        // Drops the previous test's scripts before the flush below. Some of them are lambdas that
        // refer to locals of a finished test, so they must be gone before the demodulator runs
        // again.
        demodDoubleReset();
        // Start every test at a buffer boundary with no message carried over.
        std::vector<uint16_t> quiet(kOverlap + 1000, 0);
        // A silent buffer flagged as discontinuous makes the demodulator forget any message that
        // ran past the end of the last buffer. demodDoubleReset cannot do this, because that carry
        // belongs to the demodulator.
        modes_test_buffer flush;
        modesTestBufferFromStream(flush, quiet.data(), quiet.size(), 0, 1000, kOverlap, MAGBUF_DISCONTINUOUS);
        demodulate2400(&flush.mag);
        // The flush itself adds to the noise counters and logs a gap, so the records are cleared a
        // second time.
        demodDoubleReset();
    }

    void run(size_t start, unsigned mlen, unsigned flags = 0, uint64_t base_ticks = 0, uint64_t sys_ms = 0)
    {
        // Refills the shared tb on each call, so sample pointers logged by an earlier run() no
        // longer belong to its contents. Read or clear the events before running again.
        modesTestBufferFromStream(tb, stream.data(), stream.size(), start, mlen, kOverlap, flags, base_ticks, sys_ms);
        demodulate2400(&tb.mag);
    }

    void preambleAt(unsigned j, unsigned try_phase = 4)
    {
        // A null message with 0 bits modulates the preamble alone. The silence after it slices as
        // zero bits, which gives DF 0, a 56-bit format in the default sets.
        modesModulate(stream.data(), stream.size(), alignedTick(j, try_phase), nullptr, 0, kAmp);
    }

    // Valid for pointers logged by the latest run(). Tests that pass a buffer of their own must
    // compare with that buffer's samples instead.
    size_t offsetOf(const uint16_t *p) const { return (size_t)(p - tb.samples.data()); }

    // (kind, offset, length) of every adaptive_update call.
    std::vector<std::tuple<int, size_t, unsigned>> adaptiveCalls() const
    {
        // Events stay in call order, so a test can check that gaps and messages follow each other
        // without holes.
        std::vector<std::tuple<int, size_t, unsigned>> out;
        for (auto &e : demod_double.events)
            if (e.kind == demod_event::ADAPTIVE_GAP || e.kind == demod_event::ADAPTIVE_MESSAGE)
                out.emplace_back((int)e.kind, offsetOf(e.samples), e.length);
        return out;
    }
};

// Plain ints rather than enumerators, so that make_tuple yields the same tuple type as
// adaptiveCalls().
constexpr int GAP = demod_event::ADAPTIVE_GAP;
constexpr int MSG = demod_event::ADAPTIVE_MESSAGE;

TEST_F(DemodEdges, BarePreambleRunsFiveTrialsOnDfZero)
{
    stream.assign(2000, 0);
    preambleAt(100);
    run(0, 1000);
    EXPECT_EQ(Modes.stats_current.demod_preambles, 1u);
    // DF 0 is in the short set, so none of the trials 4 to 8 is dropped before the scorer.
    ASSERT_EQ(demod_double.scored.size(), 5u);
    for (auto &s : demod_double.scored)
        for (unsigned char b : s)
            EXPECT_EQ(b, 0) << "silence slices as zero bits; unsliced bytes start zeroed";
    // The default script scores 0 for each trial. The candidate is counted once, by its best
    // score, and not once per trial.
    EXPECT_EQ(Modes.stats_current.demod_rejected_bad, 1u);
}

// --- Score bands -----------------------------------------------------------

struct score_case {
    // One score given to all five trials, and the counters it must lead to. The three counts sum
    // to 1, since a candidate lands in exactly one band.
    int score;
    uint32_t bad, unknown, accepted;
};

class DemodScoreBands : public DemodEdges, public ::testing::WithParamInterface<score_case> {};

TEST_P(DemodScoreBands, CountsByThreshold)
{
    const score_case c = GetParam();
    stream.assign(2000, 0);
    preambleAt(100);
    // Captures c by reference, which holds because run() is called while c is still in scope.
    demod_double.score = [&](const unsigned char *, unsigned) { return c.score; };
    run(0, 1000);
    EXPECT_EQ(Modes.stats_current.demod_preambles, 1u);
    EXPECT_EQ(Modes.stats_current.demod_rejected_bad, c.bad);
    EXPECT_EQ(Modes.stats_current.demod_rejected_unknown_icao, c.unknown);
    EXPECT_EQ(Modes.stats_current.demod_accepted[0], c.accepted);
    EXPECT_EQ(demod_double.used.size(), c.accepted);
    EXPECT_EQ(demod_double.decoded.size(), c.accepted) << "the decoder only sees accepted scores";
    if (c.accepted) {
        EXPECT_EQ(demod_double.used[0].score, c.score);
    }
}

// The thresholds belong to the band above them: SR_UNKNOWN_THRESHOLD itself counts as an unknown
// address and SR_ACCEPT_THRESHOLD itself is accepted. Scores below the first, including the
// negative ones, count as bad.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, DemodScoreBands,
    ::testing::Values(score_case{-7, 1, 0, 0}, score_case{SR_NOT_SET, 1, 0, 0}, score_case{SR_ALL_ZEROS, 1, 0, 0},
                      score_case{SR_UNCORRECTABLE, 1, 0, 0}, score_case{SR_UNKNOWN_THRESHOLD, 0, 1, 0},
                      score_case{SR_UNRELIABLE_UNKNOWN, 0, 1, 0}, score_case{SR_DF17_2ERROR_UNKNOWN, 0, 1, 0},
                      score_case{SR_ACCEPT_THRESHOLD, 0, 0, 1}, score_case{SR_UNRELIABLE_KNOWN, 0, 0, 1},
                      score_case{SR_DF17_KNOWN, 0, 0, 1}));

// --- Decoder results -------------------------------------------------------

struct decode_case {
    // A negative result rejects the message, while zero and positive values such as 5 accept it.
    // The correction count then selects the demod_accepted entry, so it has to lie in 0..2.
    int result;
    int correctedbits;
    uint32_t bad;
    int accepted_index;  // -1: none
};

class DemodDecodeResults : public DemodEdges, public ::testing::WithParamInterface<decode_case> {};

TEST_P(DemodDecodeResults, CountsByCorrection)
{
    const decode_case c = GetParam();
    stream.assign(2000, 0);
    preambleAt(100);
    demod_double.score = acceptAll;
    // Replaces the default decoder completely: the message bytes and msgtype are not filled in,
    // since the counters under test depend on the result and correctedbits alone.
    demod_double.decode = [&](struct modesMessage *mm, const unsigned char *) {
        mm->correctedbits = c.correctedbits;
        return c.result;
    };
    run(0, 1000);
    EXPECT_EQ(Modes.stats_current.demod_rejected_bad, c.bad);
    // Checks the other entries too, so a message counted under the wrong number of corrections
    // fails here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Modes.stats_current.demod_accepted[i], i == c.accepted_index ? 1u : 0u) << i;
    EXPECT_EQ(demod_double.used.size(), c.accepted_index >= 0 ? 1u : 0u);
    if (c.accepted_index < 0) {
        // Signal power is added after the decoder has agreed, so a rejected candidate must leave
        // no trace in it.
        EXPECT_EQ(Modes.stats_current.signal_power_count, 0u);
        // A rejected candidate is no message: the whole buffer is one gap.
        auto calls = adaptiveCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], std::make_tuple(GAP, (size_t)0, 1000u));
    }
}

INSTANTIATE_TEST_SUITE_P(Results, DemodDecodeResults,
                         ::testing::Values(decode_case{0, 0, 0, 0}, decode_case{0, 1, 0, 1}, decode_case{5, 2, 0, 2},
                                           decode_case{-1, 0, 1, -1}, decode_case{-2, 1, 1, -1},
                                           // a correction count outside 0..2 is a broken record
                                           decode_case{0, 3, 1, -1}, decode_case{0, -1, 1, -1}));

// --- Rejected trials -------------------------------------------------------

TEST_F(DemodEdges, AllTrialsOutsideTheDfSetsCountSixBad)
{
    stream.assign(2000, 0);
    // Sixteen one bits make the DF field 31, which is in neither default set. Sending them aligned
    // with trial 6, the middle one, leaves the other trials at most two ticks off.
    const uint8_t df31[2] = {0xFF, 0xFF};
    modesModulate(stream.data(), stream.size(), alignedTick(100, 6), df31, 16, kAmp);
    demod_double.score = acceptAll;
    run(0, 1000);
    EXPECT_EQ(Modes.stats_current.demod_preambles, 1u);
    EXPECT_EQ(demod_double.scored.size(), 0u) << "no trial reached the scorer";
    // Each of the five trials outside the sets counts one, and the candidate left without a usable
    // score counts one more: 5 + 1 = 6.
    EXPECT_EQ(Modes.stats_current.demod_rejected_bad, 6u);
    EXPECT_EQ(Modes.stats_current.demod_rejected_unknown_icao, 0u);
}

// --- Ties ------------------------------------------------------------------

struct tie_case {
    // Scores are handed out by call number, not by content. Entry n belongs to trial 4 + n only
    // while all five trials reach the scorer, which the test asserts first.
    std::vector<int> scores;
    unsigned winner;  // index of the winning trial (try_phase = 4 + winner)
};

class DemodTies : public DemodEdges, public ::testing::WithParamInterface<tie_case> {};

TEST_P(DemodTies, EarlierTrialWinsEqualScores)
{
    const tie_case c = GetParam();
    stream.assign(3000, 0);
    uint8_t msg[14] = {0x8D, 0x4B, 0x18, 0x9C, 0x58, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x12, 0x34};
    const unsigned j = 500;
    // Aligned with trial 6, yet the script decides the winner, so the choice is seen to follow the
    // scores and not the signal.
    modesModulate(stream.data(), stream.size(), alignedTick(j, 6), msg, 112, kAmp);
    demod_double.score = demodScoreSequence(c.scores);
    run(0, 2000, 0, 1000000, 0);
    ASSERT_EQ(Modes.stats_current.demod_preambles, 1u);
    ASSERT_EQ(demod_double.scored.size(), 5u);
    ASSERT_EQ(demod_double.used.size(), 1u);
    // The timestamp reveals the winning trial. With winner 1 it is 1000000 + 2500 + 768 + 4 + 1 =
    // 1003273.
    EXPECT_EQ(demod_double.used[0].timestampMsg, 1000000u + 5 * j + 768 + 4 + c.winner);
    EXPECT_EQ(demod_double.used[0].score, c.scores[c.winner]);
    ASSERT_EQ(demod_double.decoded.size(), 1u);
    EXPECT_EQ(demod_double.decoded[0], demod_double.scored[c.winner]) << "the winner's bytes are decoded";
}

// In the second row the 20 of trial 5 stays ahead of the equal scores of trials 6 and 8, so a
// later trial must be strictly better to take over. The fourth row covers a win by the last trial.
INSTANTIATE_TEST_SUITE_P(Sequences, DemodTies,
                         ::testing::Values(tie_case{{20, 20, 20, 20, 20}, 0}, tie_case{{12, 20, 20, 15, 20}, 1},
                                           tie_case{{3, 5, 9, 11, 11}, 3}, tie_case{{0, 0, 0, 0, 27}, 4},
                                           tie_case{{11, 27, 12, 27, 26}, 1}));

// --- Five phases: the slicer tables ----------------------------------------

// Reference slicing straight from the bit-position rule: bit n of a byte that
// begins at sample p with phase q sits u = q + 12n fifths from p and uses
// slicer u mod 5 at p + u / 5; the next byte begins (q + 96) / 5 samples on.
int refSlice(const uint16_t *m, unsigned phase)
{
    // Each row sums to zero, so a constant level gives 0 and, as the comparison is > 0, a zero
    // bit. Tests that fill a message with a flat level rely on this to get DF 0.
    static const int coef[5][4] = {{5, -3, -2, 0}, {4, -1, -3, 0}, {3, 1, -4, 0}, {2, 3, -5, 0}, {1, 5, -5, -1}};
    int v = 0;
    // Reading m[3] for the other phases would add nothing, as its weight is 0, but could pass the
    // buffer's end: trial 8's last bit already reads sample j + 289.
    for (int k = 0; k < (phase == 4 ? 4 : 3); ++k)  // only phase 4 spans four samples
        v += coef[phase][k] * m[k];
    return v;
}

// Bytes trial `try_phase` must slice for a preamble at sample j. Trial 4 starts at j + 19 with
// phase 4, trial 5 at j + 20 with phase 0 and trial 8 at j + 20 with phase 3. It always produces
// 14 bytes, so the caller compares as many as the DF calls for.
std::array<unsigned char, 14> refTrial(const uint16_t *m, unsigned j, unsigned try_phase)
{
    std::array<unsigned char, 14> out{};
    const uint16_t *p = m + j + 19 + try_phase / 5;
    unsigned q = try_phase % 5;
    for (unsigned byte = 0; byte < 14; ++byte) {
        unsigned v = 0;
        for (unsigned n = 0; n < 8; ++n) {
            // A bit lasts 12 ticks, or 2.4 samples. With q = 4, bit 1 has u = 16, so it is sliced
            // at p + 3 with phase 1.
            unsigned u = q + 12 * n;
            v = (v << 1) | (refSlice(p + u / 5, u % 5) > 0 ? 1u : 0u);
        }
        out[byte] = (unsigned char)v;
        // Eight bits are 96 ticks. From q = 4 the next byte starts 20 samples on with phase 0;
        // from q = 0 it starts 19 on with phase 1. p has to move first, because it needs the old
        // q.
        p += (q + 96) / 5;
        q = (q + 96) % 5;
    }
    return out;
}

TEST_F(DemodEdges, TrialsMatchTheBitPositionRuleOnRandomSamples)
{
    // One clean preamble at the last own sample (so no other position is
    // searched) followed by random samples: every trial's bytes are checked
    // against the reference slicing, for many seeds.
    const unsigned mlen = 100, j = mlen - 1;
    // The default sets: 0x831 holds DF 0, 4, 5 and 11; 0x370000 holds DF 16, 17, 18, 20 and 21.
    const uint32_t short_set = 0x831, long_set = 0x370000;
    unsigned scored_trials = 0, long_trials = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        demodDoubleReset();
        // Holds exactly the own samples plus the minimum overlap, so a 112-bit trial from the last
        // own sample still fits.
        stream.assign(mlen + kOverlap, 0);
        modesModulate(stream.data(), stream.size(), alignedTick(j, 4), nullptr, 0, 60000.0);
        // The xorshift generator below would stay at 0 forever if started there. An odd multiplier
        // and seeds from 1 to 300 rule that out, and a failing seed can be replayed on its own.
        uint64_t x = seed * 0x9E3779B97F4A7C15ull;
        // Starts just past the 19 samples the preamble test looks at, so the random values cannot
        // spoil the preamble.
        for (size_t k = j + 19; k < stream.size(); ++k) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            stream[k] = (uint16_t)(x % 50000);
        }
        run(0, mlen);
        ASSERT_EQ(Modes.stats_current.demod_preambles, 1u);
        // `call` indexes the scorer's log. It advances for trials with a DF in the sets, because
        // the others are dropped before the scorer and leave no entry.
        unsigned call = 0, invalid = 0;
        for (unsigned t = 4; t <= 8; ++t) {
            auto ref = refTrial(tb.samples.data(), j, t);
            unsigned df = ref[0] >> 3;
            unsigned bytes = (long_set >> df) & 1 ? 14 : (short_set >> df) & 1 ? 7 : 0;
            if (!bytes) {
                ++invalid;
                continue;
            }
            ASSERT_LT(call, demod_double.scored.size());
            // For a short DF 7 bytes are compared. The other 7 are not sliced by this trial, so
            // their contents prove nothing.
            EXPECT_EQ(std::memcmp(demod_double.scored[call].data(), ref.data(), bytes), 0) << "trial " << t;
            ++call;
            ++scored_trials;
            long_trials += bytes == 14;
        }
        EXPECT_EQ(demod_double.scored.size(), call);
        // The default script scores 0, so besides the dropped trials the candidate itself counts
        // as bad once.
        EXPECT_EQ(Modes.stats_current.demod_rejected_bad, invalid + 1);
    }
    // Guards against an empty pass: if the random data rarely gave a DF in the sets, the
    // comparisons above would hardly run.
    EXPECT_GT(scored_trials, 50u);
    EXPECT_GT(long_trials, 20u);
}

class DemodPhases : public DemodEdges, public ::testing::WithParamInterface<unsigned> {};

TEST_P(DemodPhases, ReplyAtEveryPhaseIsSlicedExactly)
{
    const unsigned try_phase = GetParam();
    // Long and short formats, with dense, alternating and long constant runs of bits, so that
    // slicing errors tied to the neighbouring bits show up.
    static const uint8_t messages[][14] = {
        {0x8D, 0x4B, 0x18, 0x9C, 0x58, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x12, 0x34},
        {0x8F, 0xFF, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0x96, 0x69, 0x01, 0x80, 0x7E, 0xE7, 0x3C},
        {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
        {0x5D, 0x4B, 0x18, 0x9C, 0xDE, 0xAD, 0xBE, 0, 0, 0, 0, 0, 0, 0},  // DF11, 56 bits
        {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0},  // DF4, 56 bits
    };
    for (const auto &msg : messages) {
        SCOPED_TRACE(::testing::Message() << "DF " << (msg[0] >> 3) << " trial " << try_phase);
        demodDoubleReset();
        unsigned bits = (msg[0] >> 3) >= 16 ? 112 : 56;
        unsigned bytes = bits / 8;
        stream.assign(3000, 0);
        const unsigned j = 700;
        modesModulate(stream.data(), stream.size(), alignedTick(j, try_phase), msg, bits, kAmp);
        // A trial with one wrong bit scores in the unknown-address band, below acceptance. A
        // message in `used` therefore means some trial sliced the reply exactly.
        demod_double.score = [&](const unsigned char *got, unsigned) {
            return std::memcmp(got, msg, bytes) == 0 ? SR_DF17_KNOWN : SR_UNRELIABLE_UNKNOWN;
        };
        run(0, 2000);
        ASSERT_EQ(demod_double.used.size(), 1u);
        // The aligned trial slices the reply exactly; a trial one or two ticks
        // earlier may too, and then wins the tie.
        const uint64_t aligned = 5ull * j + 768 + try_phase;
        // For trial 6 the accepted range is 4272 to 4274. For trial 4 an earlier time can only
        // come from a preamble found one sample before j, since the trials start at 4.
        EXPECT_LE(demod_double.used[0].timestampMsg, aligned);
        EXPECT_GE(demod_double.used[0].timestampMsg, aligned - 2);
        EXPECT_EQ(std::memcmp(demod_double.decoded[0].data(), msg, bytes), 0);
        EXPECT_EQ(Modes.stats_current.demod_accepted[0], 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Trials, DemodPhases, ::testing::Values(4u, 5u, 6u, 7u, 8u));

// --- Timestamps ------------------------------------------------------------

TEST_F(DemodEdges, TimestampsCountFromTheBufferStart)
{
    stream.assign(12000, 0);
    const unsigned j = 5000;
    // Far from both the stream's and the buffer's start, so mixing up the two origins would change
    // the result.
    preambleAt(3000 + j);  // buffer starts at stream sample 3000
    demod_double.score = acceptAll;
    run(3000, 8000, 0, 7000000, 123456);
    ASSERT_EQ(demod_double.used.size(), 1u);
    // The buffer's first sample is stream sample 3000, 5 ticks each: 7000000 + 15000 = 7015000.
    // The message is then expected at 7015000 + 25000 + 772 = 7040772.
    const uint64_t ts = 7000000 + 5 * 3000;
    EXPECT_EQ(tb.mag.sampleTimestamp, ts);
    const uint64_t expect_msg = ts + 5 * j + 768 + 4;
    EXPECT_EQ(demod_double.used[0].timestampMsg, expect_msg);
    ASSERT_EQ(demod_double.clock_calls.size(), 1u);
    // The clock must be asked for the time from the buffer's start to the message; the result is
    // added to the buffer's system time.
    EXPECT_EQ(demod_double.clock_calls[0], std::make_pair(ts, expect_msg));
    EXPECT_EQ(demod_double.used[0].sysTimestampMsg, 123456u + (5 * j + 768 + 4) / 12000);
    // Pins the formula above to a number: 25772 ticks are 2 whole milliseconds, and 123456 + 2 =
    // 123458.
    EXPECT_EQ(demod_double.used[0].sysTimestampMsg, 123458u);
}

// --- Skips -----------------------------------------------------------------

struct skip_case {
    // A 56-bit message covers (8 + 56) * 12 / 5 = 153 samples, so the search resumes at 153 - 18 =
    // 135. For 112 bits it covers 288 and resumes at 270. Each length is tried at that distance
    // and one sample short of it.
    int length;         // what modesMessageLenByType answers
    unsigned distance;  // second preamble this many samples after the first
    bool second_found;
    unsigned message_samples;  // (8 + bits) * 12 / 5
};

class DemodSkips : public DemodEdges, public ::testing::WithParamInterface<skip_case> {};

TEST_P(DemodSkips, SearchResumesEighteenBeforeTheEnd)
{
    const skip_case c = GetParam();
    const unsigned j0 = 200;
    stream.assign(3000, 0);
    preambleAt(j0);
    preambleAt(j0 + c.distance);
    demod_double.score = acceptAll;
    // Sets the message length apart from the bits on the air: both preambles are followed by
    // silence and slice as DF 0.
    demod_double.len_by_type = [&](int) { return c.length; };
    run(0, 2000);
    ASSERT_EQ(demod_double.used.size(), c.second_found ? 2u : 1u);
    EXPECT_EQ(demod_double.used[0].timestampMsg, 5ull * j0 + 768 + 4);
    auto calls = adaptiveCalls();
    if (c.second_found) {
        EXPECT_EQ(demod_double.used[1].timestampMsg, 5ull * (j0 + c.distance) + 768 + 4);
        // The second message starts inside the first: no gap between them.
        ASSERT_EQ(calls.size(), 4u);
        // For the 56-bit row: gap 0 to 200, messages at 200 and 335 of 153 samples each, then a
        // gap from 488 with 1512 samples.
        EXPECT_EQ(calls[0], std::make_tuple(GAP, (size_t)0, j0));
        EXPECT_EQ(calls[1], std::make_tuple(MSG, (size_t)j0, c.message_samples));
        EXPECT_EQ(calls[2], std::make_tuple(MSG, (size_t)(j0 + c.distance), c.message_samples));
        size_t end = j0 + c.distance + c.message_samples;
        EXPECT_EQ(calls[3], std::make_tuple(GAP, end, (unsigned)(2000 - end)));
    } else {
        // The second preamble lies inside the first message and is passed over, so the closing gap
        // starts at the first message's end, for 56 bits at 353.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1], std::make_tuple(MSG, (size_t)j0, c.message_samples));
        size_t end = j0 + c.message_samples;
        EXPECT_EQ(calls[2], std::make_tuple(GAP, end, (unsigned)(2000 - end)));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, DemodSkips,
                         ::testing::Values(skip_case{56, 135, true, 153}, skip_case{56, 134, false, 153},
                                           skip_case{112, 270, true, 288}, skip_case{112, 269, false, 288}));

TEST_F(DemodEdges, LengthOutsideModeSFallsBackToTheSlicedLength)
{
    // DF 0 is sliced as 56 bits; a nonsense length must not widen the reads.
    const unsigned j0 = 200;
    stream.assign(3000, 0);
    preambleAt(j0);
    // Found only if the skip is that of a 56-bit message; a longer skip would pass over it.
    preambleAt(j0 + 135);
    demod_double.score = acceptAll;
    demod_double.len_by_type = [](int) { return 100000; };
    run(0, 2000);
    ASSERT_EQ(demod_double.used.size(), 2u);
    // The power is summed over the data bits without the preamble: 56 * 12 / 5 = 134 samples per
    // message.
    EXPECT_EQ(Modes.stats_current.signal_power_count, 2u * 134);
}

// --- Hand-over order and the signal level ----------------------------------

TEST_F(DemodEdges, HandOverOrderAndSignalLevel)
{
    const unsigned j = 400;
    stream.assign(3000, 0);
    uint8_t msg[14] = {0x8D, 0x4B, 0x18, 0x9C, 0x58, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x12, 0x34};
    modesModulate(stream.data(), stream.size(), alignedTick(j, 4), msg, 112, kAmp);
    modesAddNoise(stream.data(), stream.size(), 300.0, 11);
    // Scores the exact bytes and nothing else, so with noise added the accepted message is still
    // the one that was sent.
    demod_double.score = [&](const unsigned char *got, unsigned) {
        return std::memcmp(got, msg, 14) == 0 ? SR_DF17_KNOWN : 0;
    };
    run(0, 2000);
    ASSERT_EQ(demod_double.used.size(), 1u);
    // Where the demodulator found the preamble (5j + phase, phase 4..8).
    const unsigned found = (unsigned)((demod_double.used[0].timestampMsg - 768 - 4) / 5);
    EXPECT_LE(found, j);
    EXPECT_GE(found, j - 1);

    // Order: score x5, decode, gap, message, use, final gap.
    std::vector<int> kinds;
    // Scorer events are left out, because their number depends on how many trials slice to a DF in
    // the sets.
    for (auto &e : demod_double.events)
        if (e.kind != demod_event::SCORE)
            kinds.push_back(e.kind);
    std::vector<int> expect_kinds = {demod_event::DECODE, GAP, MSG, demod_event::USE, GAP};
    EXPECT_EQ(kinds, expect_kinds);

    // Summed in 64 bits over the 112 * 12 / 5 = 268 data samples. The cast comes before the
    // product, since the square of a large uint16_t value does not fit in an int.
    uint64_t sq = 0;
    for (unsigned k = 0; k < 268; ++k)
        sq += (uint64_t)tb.samples[found + 19 + k] * tb.samples[found + 19 + k];
    const double power = (double)sq / 65535.0 / 65535.0;
    const auto &s = Modes.stats_current;
    EXPECT_DOUBLE_EQ(s.signal_power_sum, power);
    EXPECT_EQ(s.signal_power_count, 268u);
    EXPECT_DOUBLE_EQ(demod_double.used[0].signalLevel, power / 268);
    EXPECT_DOUBLE_EQ(s.peak_signal_power, power / 268);
    // Noise is the whole buffer's power less the message's, while the count stays at all 2000 own
    // samples and is not reduced by 268.
    EXPECT_DOUBLE_EQ(s.noise_power_sum, 2000 * tb.mag.mean_power - power);
    EXPECT_EQ(s.noise_power_count, 2000u);
    EXPECT_EQ(s.strong_signal_count, 0u);
}

TEST_F(DemodEdges, PeakKeepsTheHighestLevel)
{
    stream.assign(3000, 0);
    modesModulate(stream.data(), stream.size(), alignedTick(200, 4), nullptr, 0, kAmp);
    modesModulate(stream.data(), stream.size(), alignedTick(600, 4), nullptr, 0, kAmp);
    modesModulate(stream.data(), stream.size(), alignedTick(1000, 4), nullptr, 0, kAmp);
    // Fill the three 56-bit stretches with constant levels: middle highest.
    const uint16_t levels[] = {1000, 9000, 4000};
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned k = 0; k < 134; ++k)
            stream[200 + 400 * i + 19 + k] = levels[i];
    demod_double.score = acceptAll;
    run(0, 2000);
    ASSERT_EQ(demod_double.used.size(), 3u);
    const double mid = 9000.0 * 9000.0 / 65535.0 / 65535.0;
    EXPECT_DOUBLE_EQ(Modes.stats_current.peak_signal_power, demod_double.used[1].signalLevel);
    EXPECT_NEAR(Modes.stats_current.peak_signal_power, mid, 1e-15);
}

// --- Strong-signal threshold -----------------------------------------------

// Level the demodulator computes for a 56-bit message of squared sum s.
double level56(uint64_t s)
{
    // Returned values are compared with the demodulator's by EXPECT_EQ, so the order of the
    // divisions matters: another order could round differently.
    return (double)s / 65535.0 / 65535.0 / 134;
}

// Writes 134 sample values whose squares sum to exactly `target`: 130
// constant samples, and four near the end that take up the remainder.
bool fillSquares(uint16_t *out, uint64_t target)
{
    // c is the root mean square rounded down, so 130 samples at c leave a remainder that four
    // values close to c can make up. Keeping the odd values at the end leaves the DF bits on a
    // flat level, which slices as DF 0.
    const int64_t c = (int64_t)std::sqrt((double)target / 134.0);
    for (unsigned k = 0; k < 134; ++k)
        out[k] = (uint16_t)c;
    const int64_t rem0 = (int64_t)target - 130 * c * c;
    // Tries three of the four values in a window around c and solves for the last one. If no
    // combination in the window fits, the function returns false and the caller's assertion stops
    // the test.
    for (int64_t a = c - 200; a <= c + 200; ++a)
        for (int64_t b = c - 200; b <= c + 200; ++b)
            for (int64_t d = c - 60; d <= c + 60; ++d) {
                int64_t rem = rem0 - a * a - b * b - d * d;
                // A larger d leaves even less, so the rest of this inner loop cannot succeed.
                if (rem < 0)
                    break;
                // The square root is just a guess; the integer test e * e == rem decides, so
                // floating-point error cannot let an inexact sum through.
                int64_t e = (int64_t)std::llround(std::sqrt((double)rem));
                if (e * e == rem && e <= 65535 && a <= 65535 && b <= 65535 && d <= 65535) {
                    out[130] = (uint16_t)a;
                    out[131] = (uint16_t)b;
                    out[132] = (uint16_t)d;
                    out[133] = (uint16_t)e;
                    return true;
                }
            }
    return false;
}

TEST_F(DemodEdges, StrongSignalThresholdIsStrict)
{
    // Largest squared sum whose level is not above the threshold, and one more.
    uint64_t s = (uint64_t)(0.50119 * 65535.0 * 65535.0 * 134);
    // The starting value is a rounded estimate and may lie on either side of the threshold. This
    // loop climbs to the boundary from below and the next one comes down from above, so s ends as
    // the last sum that is not over it.
    while (level56(s + 1) <= 0.50119)
        ++s;
    while (level56(s) > 0.50119)
        --s;
    ASSERT_LE(level56(s), 0.50119);
    ASSERT_GT(level56(s + 1), 0.50119);

    // The two sums differ by 1, the smallest step there is, so a >= in place of > or a slightly
    // different divisor would change one of the two results.
    for (uint64_t target : {s, s + 1}) {
        SCOPED_TRACE(target);
        demodDoubleReset();
        stream.assign(3000, 0);
        modesModulate(stream.data(), stream.size(), alignedTick(200, 4), nullptr, 0, 65535.0);
        // Starts at offset 19, where the demodulator begins to sum a message's power, so the 134
        // values written are exactly those measured.
        ASSERT_TRUE(fillSquares(&stream[200 + 19], target));
        demod_double.score = acceptAll;
        run(0, 2000);
        ASSERT_EQ(demod_double.used.size(), 1u);
        EXPECT_EQ(demod_double.used[0].signalLevel, level56(target));
        // A level that does not exceed the threshold is not counted as strong.
        EXPECT_EQ(Modes.stats_current.strong_signal_count, target == s ? 0u : 1u);
    }
}

// --- Buffer boundaries -----------------------------------------------------

TEST_F(DemodEdges, LongMessageRunsIntoTheNextBuffer)
{
    const unsigned mlen = 3000;
    // The same pair of buffers is run once as continuous and once with a break in the samples
    // before the second buffer.
    for (unsigned flags : {0u, (unsigned)MAGBUF_DISCONTINUOUS}) {
        SCOPED_TRACE(flags);
        for (unsigned second : {277u, 278u}) {
            SCOPED_TRACE(second);
            // Called by hand, because the carry and the logs of the previous combination would
            // otherwise reach this one.
            SetUp();
            stream.assign(3 * mlen + kOverlap, 0);
            // The message starts 10 samples before the buffer's end and covers 288, so it ends at
            // sample 278 of the next buffer. The second preamble sits there or one sample earlier.
            preambleAt(mlen - 10);
            preambleAt(mlen + second);
            demod_double.score = acceptAll;
            demod_double.len_by_type = [](int) { return 112; };
            run(0, mlen);
            ASSERT_EQ(demod_double.used.size(), 1u);
            auto first = adaptiveCalls();
            ASSERT_EQ(first.size(), 2u) << "gap, message; no closing gap";
            EXPECT_EQ(first[1], std::make_tuple(MSG, (size_t)(mlen - 10), 288u));

            // Clears the events before run() refills tb, as their pointers refer to the old
            // contents. `used` is kept, so finding the second message makes its size 2.
            demod_double.events.clear();
            run(mlen, mlen, flags);
            auto calls = adaptiveCalls();
            ASSERT_FALSE(calls.empty());
            const bool found = demod_double.used.size() == 2;
            if (flags == 0) {
                // The search starts at 278, where the first message ends.
                EXPECT_EQ(found, second == 278);
                if (second == 277) {
                    // The missed preamble at 277 is neither message nor gap start: the gap begins
                    // where the carried message ended and has 3000 - 278 = 2722 samples.
                    EXPECT_EQ(calls[0], std::make_tuple(GAP, (size_t)278, mlen - 278));
                } else {
                    // The message begins exactly where the carried one ended, and no zero-length
                    // gap is reported between them.
                    EXPECT_EQ(calls[0], std::make_tuple(MSG, (size_t)278, 288u));
                }
            } else {
                // After a gap in the samples nothing is carried: search from 0.
                EXPECT_TRUE(found);
                // The 278 samples are not taken off after a break, so the gap runs from sample 0
                // to the preamble.
                EXPECT_EQ(calls[0], std::make_tuple(GAP, (size_t)0, second));
            }
        }
    }
}

TEST_F(DemodEdges, EmptyBufferDoesNothingAndClearsTheCarry)
{
    const unsigned mlen = 3000;
    stream.assign(3 * mlen + kOverlap, 0);
    preambleAt(mlen - 10);
    demod_double.score = acceptAll;
    demod_double.len_by_type = [](int) { return 112; };
    run(0, mlen);
    ASSERT_EQ(demod_double.used.size(), 1u);  // leaves 278 to carry

    // Clears the logs and scripts but not the demodulator's carry, which is what the empty buffer
    // has to clear.
    demodDoubleReset();
    std::vector<uint16_t> busy(kOverlap, 30000);
    modes_test_buffer empty;
    // Contains the overlap alone. Its loud samples belong to the next buffer and must not be
    // searched or counted here.
    modesTestBufferFromStream(empty, busy.data(), busy.size(), 0, 0, kOverlap);
    empty.mag.mean_power = 0.25;  // must not be counted: no own samples
    demodulate2400(&empty.mag);
    EXPECT_EQ(Modes.stats_current.noise_power_sum, 0.0);
    EXPECT_EQ(Modes.stats_current.noise_power_count, 0u);
    EXPECT_EQ(Modes.stats_current.demod_preambles, 0u);
    EXPECT_TRUE(demod_double.events.empty()) << "no adaptive_update, no scorer";

    // The carry was clamped to 0: the next buffer is searched from sample 0.
    demod_double.score = acceptAll;
    std::vector<uint16_t> next(2000, 0);
    // At sample 100, inside the 278 samples that would be skipped if the carry had survived the
    // empty buffer.
    modesModulate(next.data(), next.size(), alignedTick(100, 4), nullptr, 0, kAmp);
    modes_test_buffer nb;
    modesTestBufferFromStream(nb, next.data(), next.size(), 0, 1000, kOverlap);
    demodulate2400(&nb.mag);
    ASSERT_EQ(demod_double.used.size(), 1u);
    ASSERT_FALSE(demod_double.events.empty());
    // Looks at the first gap and then stops, because the one after the message is no evidence. It
    // compares with nb's own samples, as this buffer did not go through run().
    bool first_gap_at_zero = false;
    for (auto &e : demod_double.events)
        if (e.kind == demod_event::ADAPTIVE_GAP) {
            first_gap_at_zero = e.samples == nb.samples.data() && e.length == 100;
            break;
        }
    EXPECT_TRUE(first_gap_at_zero);
}

TEST_F(DemodEdges, ValidLengthBelowOverlapIsAnEmptyBuffer)
{
    std::vector<uint16_t> samples(kOverlap, 0);
    modes_test_buffer b;
    modesTestBufferFromStream(b, samples.data(), samples.size(), 0, 0, kOverlap);
    // The own samples are validLength minus overlap. In unsigned arithmetic 10 - 289 would wrap to
    // a huge count, so this has to be treated as no samples at all.
    b.mag.validLength = 10;
    b.mag.mean_power = 0.5;
    demodulate2400(&b.mag);
    EXPECT_EQ(Modes.stats_current.noise_power_count, 0u);
    EXPECT_TRUE(demod_double.events.empty());
}

TEST_F(DemodEdges, MinimumOverlapReadsStayInsideTheBuffer)
{
    // A reply starting at the last own sample: the slicer reads up to j + 289,
    // the last valid sample. Under AddressSanitizer a read past it fails.
    const unsigned mlen = 1000;
    stream.assign(mlen + kOverlap, 0);
    uint8_t msg[14];
    // Filled with 0x8D, the message is DF 17 and is sliced over all 112 bits, the longest reach.
    // In trial 8 the last bit is at 3 + 12 * 111 = 1335 ticks from j + 20, that is sample 267, and
    // its slicer reads up to 269: j + 289.
    std::memset(msg, 0x8D, sizeof msg);
    modesModulate(stream.data(), stream.size(), alignedTick(mlen - 1, 8), msg, 112, kAmp);
    // A separate vector sized to the samples, so that the allocation ends where the valid samples
    // do and the sanitizer can notice a read one further.
    std::vector<uint16_t> exact(stream.begin(), stream.end());
    struct mag_buf mag = {};
    mag.data = exact.data();
    mag.totalLength = mag.validLength = (unsigned)exact.size();
    mag.overlap = kOverlap;
    demod_double.score = acceptAll;
    demodulate2400(&mag);
    EXPECT_GE(demod_double.scored.size(), 1u);
}

using DemodDeathTest = DemodEdges;

TEST_F(DemodDeathTest, OverlapBelowMinimumFailsTheAssertion)
{
    std::vector<uint16_t> samples(2000, 0);
    modes_test_buffer b;
    // One sample less than the 289 required. EXPECT_DEATH runs the call in a child process and
    // matches the assertion's text, so rewording that condition also means changing the pattern
    // here.
    modesTestBufferFromStream(b, samples.data(), samples.size(), 0, 1000, 288);
    EXPECT_DEATH(demodulate2400(&b.mag), "mag->overlap >= 19 \\+ 1 \\+ 269");
}

// --- Preamble cases --------------------------------------------------------

struct preamble_case {
    // The 19 samples the preamble decision depends on, p0 to p18. Zeros around them in the stream
    // keep neighbouring positions from adding samples of their own.
    const char *name;
    uint16_t p[19];
    bool accepted;
};

class DemodPreamble : public DemodEdges, public ::testing::WithParamInterface<preamble_case> {};

// In the level boundary rows the noise samples p5 to p7 sum to 200, so 2 * 300 equals 3 * 200 and
// passes. One more in p7 makes it 600 against 603, which fails.
TEST_P(DemodPreamble, Decision)
{
    const preamble_case &c = GetParam();
    stream.assign(2000, 0);
    for (unsigned k = 0; k < 19; ++k)
        stream[300 + k] = c.p[k];
    run(0, 1000);
    // Counts over the whole buffer, so a row must not form a preamble at a shifted position
    // either. The scorer's default 0 means no message is accepted.
    EXPECT_EQ(Modes.stats_current.demod_preambles, c.accepted ? 1u : 0u) << c.name;
}

//                         p0  p1  p2  p3  p4  p5  p6  p7  p8  p9 p10 p11  p12 p13 p14..p18
INSTANTIATE_TEST_SUITE_P(
    Cases, DemodPreamble,
    ::testing::Values(
        preamble_case{"case1", {0, 100, 0, 100, 0, 0, 0, 0, 0, 100, 0, 10, 50, 0, 0, 0, 0, 0, 0}, true},
        preamble_case{"case2", {0, 100, 0, 100, 0, 0, 0, 0, 0, 100, 20, 10, 100, 0, 0, 0, 0, 0, 0}, true},
        preamble_case{"case3", {0, 100, 0, 60, 60, 0, 0, 0, 0, 60, 60, 0, 100, 0, 0, 0, 0, 0, 0}, true},
        preamble_case{"case4", {0, 100, 20, 10, 100, 0, 0, 0, 0, 10, 100, 0, 100, 0, 0, 0, 0, 0, 0}, true},
        preamble_case{"case5", {0, 60, 60, 0, 100, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0, 0, 0, 0, 0}, true},
        preamble_case{"quick test p0<p1", {100, 100, 0, 100, 0, 0, 0, 0, 0, 100, 0, 10, 50, 0, 0, 0, 0, 0, 0}, false},
        preamble_case{"quick test p12>p13", {0, 100, 0, 100, 0, 0, 0, 0, 0, 100, 0, 10, 50, 50, 0, 0, 0, 0, 0}, false},
        preamble_case{"no case", {0, 100, 100, 100, 0, 0, 0, 0, 0, 100, 0, 10, 50, 0, 0, 0, 0, 0, 0}, false},
        // Case 1 matches but fails its level test; case 2 would pass and is not tried.
        preamble_case{"case1 level", {0, 100, 0, 100, 0, 70, 70, 70, 0, 100, 10, 50, 1000, 0, 0, 0, 0, 0, 0}, false},
        preamble_case{"case2 level", {0, 100, 0, 100, 0, 70, 70, 70, 0, 100, 60, 50, 1000, 0, 0, 0, 0, 0, 0}, true},
        // Level test boundary (case 1: 2*300 vs 3*noise; high = 1310/4 = 327).
        preamble_case{"level 2s == 3n", {0, 100, 0, 100, 0, 100, 100, 0, 0, 100, 0, 10, 1000, 0, 0, 0, 0, 0, 0}, true},
        preamble_case{"level 2s < 3n", {0, 100, 0, 100, 0, 100, 100, 1, 0, 100, 0, 10, 1000, 0, 0, 0, 0, 0, 0}, false},
        // Quiet test: high = (100+100+100+10+50)/4 = 90.
        preamble_case{"quiet p14 == high", {0, 100, 0, 100, 0, 0, 0, 0, 0, 100, 0, 10, 50, 0, 90, 0, 0, 0, 0}, false},
        preamble_case{"quiet p14 < high", {0, 100, 0, 100, 0, 0, 0, 0, 0, 100, 0, 10, 50, 0, 89, 0, 0, 0, 0}, true},
        preamble_case{"quiet p18 == high", {0, 100, 0, 100, 0, 0, 0, 0, 0, 100, 0, 10, 50, 0, 0, 0, 0, 0, 90}, false},
        preamble_case{"quiet p8 == high", {0, 100, 0, 100, 0, 0, 0, 0, 90, 100, 0, 10, 50, 0, 0, 0, 0, 0, 0}, false},
        preamble_case{"quiet p5 < high", {0, 100, 0, 100, 0, 89, 0, 0, 0, 100, 0, 10, 50, 0, 0, 0, 0, 0, 0}, true},
        // Truncating division: (100+100+100+10+51)/4 = 90 still.
        preamble_case{"high truncates", {0, 100, 0, 100, 0, 0, 0, 0, 0, 100, 0, 10, 51, 0, 90, 0, 0, 0, 0}, false}),
    [](const ::testing::TestParamInfo<preamble_case> &info) {
        // GoogleTest wants test names made of letters, digits and underscores, and unique within
        // the suite. Other characters become underscores, and the index keeps two names apart
        // should they end up the same.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return n + "_" + std::to_string(info.index);
    });

}  // namespace
