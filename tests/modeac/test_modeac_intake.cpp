// Mode A/C plausibility: what is reported at once, what waits for a repeat,
// what a Mode S aircraft's squawk or altitude confirms (with its address),
// and what an overlapping Mode S message rules out. Each reply is reported
// once, with its own time.
#include <gtest/gtest.h>

#include <vector>

#include "decode.h"
#include "demod.h"
#include "modes_builder.h"
#include "output.h"
#include "pipeline.h"
#include "track.h"

namespace {

struct seen_reply {
    uint64_t ts;
    unsigned code;
    uint32_t addr;
    bool matched;
};
std::vector<seen_reply> seen;

void capture(const struct modesMessage *mm, void *)
{
    if (mm->msgtype == MSGTYPE_MODEAC)
        seen.push_back({mm->timestampMsg, mm->modeac, mm->addr, mm->modeac_matched != 0});
}

constexpr uint64_t ms = 12000;  // 12 MHz ticks

modeac_candidate candidate(uint64_t ts, unsigned code, float energy, bool clean, float snr_db = 16, float level = 0.01f)
{
    modeac_candidate c = {};
    c.timestamp = ts;
    c.start = ts - 244;
    c.code = code;
    c.level = level;
    c.snr_db = snr_db;
    c.energy = energy;
    c.clean = clean;
    return c;
}

// A Mode S message heard at ts (preamble 768 ticks earlier) with a pulse
// amplitude of `level`.
void modeS(uint64_t ts, uint32_t addr, float level, int squawk = -1, int altitude = -999999)
{
    struct modesMessage mm = {};
    mm.msgtype = squawk >= 0 ? 5 : 4;
    mm.msgbits = 56;
    mm.addr = addr;
    mm.timestampMsg = ts;
    mm.signalLevel = level * level / 2.0;
    if (squawk >= 0) {
        mm.squawk = (unsigned)squawk;
        mm.squawk_valid = 1;
    }
    if (altitude != -999999) {
        mm.altitude_baro = altitude;
        mm.altitude_baro_valid = 1;
    }
    modeacNoteModeS(&mm);
}

// Twenty strong aircraft, each answering one radar six times, 8 ms apart
// (one identity interrogation in every two, 4 ms apart), so that the
// radar's timing is learnt. Returns the time after the last dwell.
uint64_t learnRadarTiming(uint64_t t)
{
    for (unsigned a = 0; a < 20; ++a, t += 200 * ms)
        for (unsigned k = 0; k < 6; ++k) {
            modeac_candidate c = candidate(t + 137 * a + k * 8 * ms, 0x1000 + a, 400, true, 22, 0.05f);
            modeacOffer(&c);
        }
    return t + 200 * ms;
}

class ModeACIntake : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        modeacReset();
        seen.clear();
        trackInit();
        outputClearSinks();
        outputAddSink("test", capture, nullptr);
    }
    void TearDown() override { outputClearSinks(); }
    void offer(const modeac_candidate &c) { modeacOffer(&c); }
};

}  // namespace

TEST_F(ModeACIntake, StrongCleanReplyIsReportedAtOnceAndWeakOnesWaitForRepeats)
{
    uint64_t t = 1000 * ms;
    offer(candidate(t, 0x1234, 150, true, 22));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, 0x1234u);
    EXPECT_FALSE(seen[0].matched);

    // Weaker and not clean: three of them confirm nothing (their misreadings
    // repeat), but a clean 16 dB reading of the code reports them all; those
    // below 12 dB stay unreported even then.
    seen.clear();
    for (int k = 0; k < 3; ++k)
        offer(candidate(t + (40 + 4 * k) * ms, 0x0550, 70, false, 12));
    offer(candidate(t + 52 * ms, 0x0550, 70, false, 11.5f));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 56 * ms, 0x0550, 90, true, 16));
    ASSERT_EQ(seen.size(), 4u);
    for (const seen_reply &r : seen)
        EXPECT_NE(r.ts, t + 52 * ms);

    // Not clean, 15.5 dB: held; the same code again: still held (two
    // repeats needed); the third: all three, oldest first; a fourth once.
    // At 14.5 dB three repeats are needed (a weak pulse is missed again and
    // again through a dwell).
    for (float snr : {15.5f, 14.5f}) {
        const unsigned needed = snr > 15 ? 2 : 3;
        seen.clear();
        const uint64_t at = t + (snr > 15 ? 500 : 1000) * ms;
        for (unsigned k = 0; k < needed; ++k)
            offer(candidate(at + k * 4 * ms, 0x4321, 70.0f - 5 * k, false, snr));
        EXPECT_TRUE(seen.empty()) << snr;
        offer(candidate(at + needed * 4 * ms, 0x4321, 60, false, snr));
        ASSERT_EQ(seen.size(), needed + 1) << snr;
        for (unsigned k = 0; k <= needed; ++k)
            EXPECT_EQ(seen[k].ts, at + k * 4 * ms) << snr;
        offer(candidate(at + (needed + 1) * 4 * ms, 0x4321, 60, false, snr));
        ASSERT_EQ(seen.size(), needed + 2) << snr;
        EXPECT_EQ(seen[needed + 1].ts, at + (needed + 1) * 4 * ms) << snr;
    }

    // Not clean, while a clean reading one bit off was heard: not confirmed
    // (its clean readings outnumber this code's).
    seen.clear();
    offer(candidate(t + 2000 * ms, 0x5766, 150, true, 16));
    seen.clear();
    for (unsigned k = 1; k <= 3; ++k)
        offer(candidate(t + (2000 + 4 * k) * ms, 0x5764, 70, false, 15.5f));
    EXPECT_TRUE(seen.empty());
    EXPECT_GE(modeacCounts().contested, 1u);
}

TEST_F(ModeACIntake, AWeakReadingIsReleasedOnlyAtTheLevelOfTheRepliesConfirmingIt)
{
    // A held 12.5 dB reading and a clean 17 dB aircraft with that code: the
    // reading is reported with the aircraft's replies when its level is
    // theirs within what its noise allows (2 dB apart), not when it lies 4.4
    // dB below (another aircraft's reply misread as this code).
    uint64_t t = 1500 * ms;
    for (float held_level : {0.008f, 0.006f}) {
        modeacReset();
        seen.clear();
        offer(candidate(t, 0x2440, 70, false, 12.5f, held_level));
        offer(candidate(t + 8 * ms, 0x2440, 200, true, 17));
        offer(candidate(t + 16 * ms, 0x2440, 200, true, 17));
        EXPECT_EQ(seen.size(), held_level == 0.008f ? 3u : 2u) << held_level;
        t += 1000 * ms;
    }
}

TEST_F(ModeACIntake, OnceTheRadarsTimingIsKnownRepeatsMustFallOnItsIntervals)
{
    uint64_t t = learnRadarTiming(5000 * ms);
    seen.clear();
    // A clean 16 dB reading, one repeat 0.3 ms off the radar's pattern
    // (another aircraft's reply, at its own delay), one on it: the first and
    // the third are reported.
    offer(candidate(t, 0x2222, 70, true));
    offer(candidate(t + 16 * ms + 3600, 0x2222, 70, true));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 24 * ms, 0x2222, 70, true));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ts, t);
    EXPECT_EQ(seen[1].ts, t + 24 * ms);

    // Strong and clean but fitting no Mode S aircraft (two replies sent at
    // once read like that): not at once, but with its repeat.
    seen.clear();
    offer(candidate(t + 400 * ms, 0x3456, 400, true, 22));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 408 * ms, 0x3456, 400, true, 22));
    EXPECT_EQ(seen.size(), 2u);

    // The squawk of a Mode S aircraft, read cleanly, one interrogation pair
    // after a reading one bit off: the same aircraft read two ways, not
    // reported at once.
    seen.clear();
    modeS(t + 800 * ms, 0x4840d6, 0.01f, 0x4444);
    offer(candidate(t + 802 * ms, 0x4445, 85, true));
    offer(candidate(t + 810 * ms, 0x4444, 85, true));
    EXPECT_TRUE(seen.empty());
    // Without that reading it is.
    offer(candidate(t + 1200 * ms, 0x4444, 85, true));
    EXPECT_EQ(seen.size(), 1u);

    // Not clean, 12.5 dB: without the timing such readings confirm nothing;
    // on the radar's intervals four do (the same pulse is missed again and
    // again through a dwell), but not with SPI.
    for (unsigned spi : {0u, 0x0080u}) {
        seen.clear();
        const uint64_t at = t + (spi ? 2000 : 1600) * ms;
        for (unsigned k = 0; k < 3; ++k)
            offer(candidate(at + k * 8 * ms, 0x0550 | spi, 70, false, 12.5f));
        EXPECT_TRUE(seen.empty()) << spi;
        offer(candidate(at + 24 * ms, 0x0550 | spi, 70, false, 12.5f));
        EXPECT_EQ(seen.size(), spi ? 0u : 4u) << spi;
    }
    // Clean but below 13 dB, fitting no single Mode S aircraft: two
    // repeats.
    seen.clear();
    for (unsigned k = 0; k < 2; ++k)
        offer(candidate(t + 2400 * ms + k * 8 * ms, 0x0660, 70, true, 12.5f));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 2416 * ms, 0x0660, 70, true, 12.5f));
    EXPECT_EQ(seen.size(), 3u);
}

// A 13 dB reading as the detector hands it over: every position at the
// pulse level (1) or at the mean of noise alone (0.2), with a spread of
// 0.26 of the level, except `doubtful`, read at `doubtful_amp`; its code is
// what that reads as.
modeac_candidate softReading(uint64_t ts, unsigned sent, unsigned doubtful, float doubtful_amp)
{
    static constexpr unsigned bit[20] = {0,      0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, 0,      0x0100, 0x0001,
                                         0x0200, 0x0002, 0x0400, 0x0004, 0,      0,      0,      0x0080, 0,      0};
    modeac_candidate c = candidate(ts, 0, 100, false, 13);
    c.soft = 1;
    for (unsigned n = 0; n < 20; ++n) {
        const bool pulse = n == 0 || n == 14 || (sent & bit[n]);
        c.amp[n] = n == doubtful ? doubtful_amp : pulse ? 1.0f : 0.2f;
        c.noise_mean[n] = 0.2f;
        c.spread[n] = 0.26f;
        if (c.amp[n] >= 0.52f)
            c.code |= bit[n];
    }
    return c;
}

TEST_F(ModeACIntake, WeakReadingsOfOneReplyAreReadTogetherOnTheRadarsTiming)
{
    // Three readings of 1234 through a dwell, each with another pulse read
    // doubtfully low (1230, 1214, 1034): none confirms another, but their
    // mean reads 1234 at every position. `apart` is how far the readings
    // lie from the radar's pattern; `stuck` reads position D4 low in every
    // reading (a pulse at a poor phase through the whole dwell).
    struct reading_case {
        const char *what;
        float squawk_level;  // of the Mode S aircraft whose squawk is 1234; 0: none
        uint64_t apart;
        float stuck;
        int other_squawk;  // of another Mode S aircraft at their level (-1: none)
        size_t reported;
    } cases[] = {
        {"the squawk of a Mode S aircraft at their level", 0.01f, 0, 0, -1, 3},
        {"a code no Mode S aircraft has", 0, 0, 0, -1, 0},
        {"the squawk of a Mode S aircraft 2.5 dB weaker", 0.0067f, 0, 0, -1, 0},
        {"off the radar's pattern", 0.01f, 3600, 0, -1, 0},
        {"a pulse low in every reading", 0.01f, 0, 0.6f, -1, 0},
        {"another aircraft there with a squawk one pulse off", 0.01f, 0, 0, 0x1236, 0},
    };
    for (const reading_case &rc : cases) {
        modeacReset();
        uint64_t t = learnRadarTiming(5000 * ms);
        seen.clear();
        if (rc.squawk_level > 0)
            modeS(t, 0x4840d6, rc.squawk_level, 0x1234);
        if (rc.other_squawk >= 0)
            modeS(t, 0x3c6586, 0.01f, rc.other_squawk);
        const unsigned doubtful[3] = {13, 3, 10};  // D4, C2, B2
        for (unsigned k = 0; k < 3; ++k) {
            modeac_candidate c = softReading(t + 2 * ms + k * (8 * ms + rc.apart), 0x1234, doubtful[k], 0.45f);
            if (rc.stuck > 0)
                c.amp[13] = rc.stuck;
            offer(c);
        }
        ASSERT_EQ(seen.size(), rc.reported) << rc.what;
        for (unsigned k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].code, 0x1234u) << rc.what;
            EXPECT_EQ(seen[k].ts, t + 2 * ms + k * 8 * ms) << rc.what;
        }
    }
}

TEST_F(ModeACIntake, RadarsThatJitterTheirIntervalsLeaveTheTimingUnknown)
{
    // Strong aircraft answering at intervals drawn anew each time (no
    // pattern to learn): repeats confirm as they do without timing, and a
    // strong clean reply is reported at once.
    uint64_t t = 5000 * ms;
    uint32_t x = 12345;
    for (unsigned a = 0; a < 40; ++a, t += 200 * ms) {
        uint64_t at = t;
        for (unsigned k = 0; k < 6; ++k) {
            x = x * 1103515245u + 12345u;
            at += 4 * ms + (x >> 8) % (8 * ms);
            offer(candidate(at, 0x1000 + a, 400, true, 22, 0.05f));
        }
    }
    seen.clear();
    offer(candidate(t, 0x2222, 70, true));
    offer(candidate(t + 16 * ms + 3600, 0x2222, 70, true));
    EXPECT_EQ(seen.size(), 2u);
    offer(candidate(t + 400 * ms, 0x3456, 400, true, 22));
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ModeACIntake, RepeatsMustShareCodeLevelAndDwell)
{
    uint64_t t = 2000 * ms;
    struct {
        const char *what;
        unsigned code;
        uint64_t second_at;
        float level;
        float energy;
        size_t reported;
    } cases[] = {
        {"clean repeat", 0x2222, 8 * ms, 0.01f, 70, 2},
        {"other code", 0x2223, 8 * ms, 0.01f, 70, 0},
        {"beyond the dwell", 0x2222, 200 * ms, 0.01f, 70, 0},
        {"within one interrogation interval", 0x2222, ms / 2, 0.01f, 70, 0},
        {"10 dB louder", 0x2222, 8 * ms, 0.0316f, 70, 0},
        {"too little energy", 0x2222, 8 * ms, 0.01f, 40, 0},
    };
    for (const auto &cs : cases) {
        modeacReset();
        seen.clear();
        offer(candidate(t, 0x2222, 70, true));
        offer(candidate(t + cs.second_at, cs.code, cs.energy, true, 16, cs.level));
        EXPECT_EQ(seen.size(), cs.reported) << cs.what;
        t += 1000 * ms;
    }
}

TEST_F(ModeACIntake, ACodeOneBitFromAMoreFrequentOneIsNotConfirmed)
{
    uint64_t t = 2500 * ms;
    offer(candidate(t, 0x1234, 70, true));
    offer(candidate(t + 4 * ms, 0x1235, 70, true));
    offer(candidate(t + 8 * ms, 0x1235, 70, true));
    ASSERT_EQ(seen.size(), 2u);  // 0x1235 twice against one 0x1234
    EXPECT_EQ(seen[0].code, 0x1235u);
    offer(candidate(t + 12 * ms, 0x1234, 70, true));
    EXPECT_EQ(seen.size(), 2u);  // one repeat of 0x1234 against two rivals
    EXPECT_EQ(modeacCounts().contested, 1u);
}

TEST_F(ModeACIntake, SquawkOrAltitudeOfAModeSAircraftConfirmsWithItsAddress)
{
    uint64_t t = 3000 * ms;
    modeS(t, 0x4840d6, 0.01f, 0x1234);
    modeS(t + ms, 0x3c6586, 0.01f, -1, 35050);
    // The squawk, read cleanly: reported at once, with the address.
    offer(candidate(t + 5 * ms, 0x1234, 85, true));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].matched);
    EXPECT_EQ(seen[0].addr, 0x4840d6u);
    // Mode C 35000 or 35100 ft fits the other aircraft (at 35050 ft): at
    // once, but without its address (no squawk of it heard: an aircraft
    // without Mode S may fly there). 35200 ft (one C pulse misread from
    // 35100: 100 ft on) and 36000 ft fit none: they wait for a repeat.
    for (int feet : {35000, 35100, 35200, 36000}) {
        const bool fits = feet <= 35100;
        seen.clear();
        unsigned code = modeSFieldToHexCode(modesBuildAltitudeGillham(feet));
        offer(candidate(t + 9 * ms, code, 85, true));
        EXPECT_EQ(seen.size(), fits ? 1u : 0u) << feet;
        offer(candidate(t + 17 * ms, code, 85, true));
        ASSERT_EQ(seen.size(), 2u) << feet;
        EXPECT_FALSE(seen[1].matched) << feet;
        EXPECT_EQ(seen[1].addr, 0u) << feet;
        t += 1000 * ms;
        modeS(t, 0x4840d6, 0.01f, 0x1234);
        modeS(t + ms, 0x3c6586, 0.01f, -1, 35050);
    }
    // Clean but below 13 dB: one repeat confirms the squawk of one Mode S
    // aircraft at its level; its altitude needs two (one C pulse missed
    // moves a Mode C reading by 100 ft, still near that aircraft), and so
    // does the squawk below 11 dB.
    for (float snr_db : {12.5f, 10.5f})
        for (bool by_squawk : {true, false}) {
            seen.clear();
            const uint64_t at = t + (by_squawk ? 300 : 600) * ms + (snr_db < 11 ? 600 : 0) * ms;
            const unsigned code = by_squawk ? 0x2345u : modeSFieldToHexCode(modesBuildAltitudeGillham(20000));
            if (by_squawk)
                modeS(at, 0x5a5a5a, 0.01f, 0x2345);
            else
                modeS(at, 0x6b6b6b, 0.01f, -1, 20000);
            offer(candidate(at + 5 * ms, code, 70, true, snr_db));
            offer(candidate(at + 9 * ms, code, 70, true, snr_db));
            EXPECT_EQ(seen.size(), by_squawk && snr_db > 11 ? 2u : 0u) << by_squawk << " " << snr_db;
            offer(candidate(at + 13 * ms, code, 70, true, snr_db));
            EXPECT_EQ(seen.size(), 3u) << by_squawk << " " << snr_db;
        }
    // A code that is one aircraft's squawk and another's Mode C altitude
    // names neither: it waits for a repeat like any code read cleanly.
    seen.clear();
    unsigned both = modeSFieldToHexCode(modesBuildAltitudeGillham(12000));
    modeS(t + 2 * ms, 0x111111, 0.01f, (int)both);
    modeS(t + 3 * ms, 0x222222, 0.01f, -1, 12000);
    offer(candidate(t + 5 * ms, both, 85, true));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 9 * ms, both, 85, true));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].matched);
    // A Mode S aircraft at another level (5 or 10 dB weaker) does not match.
    for (float level : {0.0056f, 0.003f}) {
        modeacReset();
        seen.clear();
        modeS(t + 100 * ms, 0x4840d6, level, 0x5555);
        offer(candidate(t + 105 * ms, 0x5555, 85, true));
        EXPECT_TRUE(seen.empty()) << level;
    }
}

TEST_F(ModeACIntake, AnAircraftsLevelFollowsItsMessagesButNotOneFarOff)
{
    // An aircraft heard at 0.01 of full scale, then once 8 dB stronger (a
    // message read with another on top): a clean 16 dB reading of its squawk
    // at 0.01 still fits it (reported at once, with its address). Heard
    // twice that strong in a row, it has moved, and the reading does not.
    for (unsigned strong : {1u, 2u}) {
        modeacReset();
        seen.clear();
        const uint64_t t = 4000 * ms;
        for (unsigned k = 0; k < 3; ++k)
            modeS(t + k * 100 * ms, 0x3c6586, 0.01f, 0x2345);
        for (unsigned k = 0; k < strong; ++k)
            modeS(t + (3 + k) * 100 * ms, 0x3c6586, 0.025f, 0x2345);
        offer(candidate(t + 600 * ms, 0x2345, 85, true));
        ASSERT_EQ(seen.size(), strong == 1 ? 1u : 0u) << strong;
        if (strong == 1) {
            EXPECT_TRUE(seen[0].matched);
            EXPECT_EQ(seen[0].addr, 0x3c6586u);
        }
    }
}

TEST_F(ModeACIntake, SpiNeedsTwoRepeats)
{
    // The squawk of a Mode S aircraft with SPI, read cleanly at 16 dB: not
    // at once, not on one repeat; on the second repeat all three.
    uint64_t t = 3200 * ms;
    modeS(t, 0x4840d6, 0.01f, 0x1234);
    offer(candidate(t + 5 * ms, 0x1234 | 0x0080, 85, true));
    offer(candidate(t + 9 * ms, 0x1234 | 0x0080, 85, true));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 13 * ms, 0x1234 | 0x0080, 85, true));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].code, 0x1234u | 0x0080u);
    EXPECT_EQ(seen[0].addr, 0x4840d6u);
    // Strong, the same: a reply just after puts its F2 there as easily.
    seen.clear();
    offer(candidate(t + 30 * ms, 0x4444 | 0x0080, 150, true, 22));
    offer(candidate(t + 34 * ms, 0x4444 | 0x0080, 150, true, 22));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 38 * ms, 0x4444 | 0x0080, 150, true, 22));
    EXPECT_EQ(seen.size(), 3u);
    // With a C2 pulse too and no squawk it fits, it may be two replies three
    // positions apart (the later one's framing pulses on C2 and SPI): never.
    seen.clear();
    for (unsigned k = 0; k < 4; ++k)
        offer(candidate(t + (60 + 4 * k) * ms, 0x4424 | 0x0080, 150, true, 22));
    EXPECT_TRUE(seen.empty());
}

TEST_F(ModeACIntake, MaybeGarbledRepliesNeedAModeSAircraft)
{
    // Two interleaved replies repeat as often as real ones: repeats do not
    // confirm them, a Mode S aircraft the code fits does.
    uint64_t t = 3500 * ms;
    for (int k = 0; k < 4; ++k) {
        modeac_candidate c = candidate(t + k * 4 * ms, 0x3333, 150, true, 22);
        c.garbled = 1;
        offer(c);
    }
    EXPECT_TRUE(seen.empty());
    modeS(t + 20 * ms, 0xabcdef, 0.01f, 0x3333);
    modeac_candidate c = candidate(t + 24 * ms, 0x3333, 150, true, 22);
    c.garbled = 1;
    offer(c);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].addr, 0xabcdefu);
    // With SPI the squawk does not vouch for it (that pulse may be another
    // reply's).
    seen.clear();
    modeS(t + 30 * ms, 0x123456, 0.01f, 0x4567);
    c = candidate(t + 34 * ms, 0x4567 | 0x0080, 150, true, 22);
    c.garbled = 1;
    offer(c);
    EXPECT_TRUE(seen.empty());

    // Once the radars' timing is known the squawk is not enough: a reply of
    // that code on the timing that is not in doubt must repeat it (before or
    // after; two replies of aircraft at one range read as the squawk of an
    // aircraft elsewhere by chance).
    modeacReset();
    t = learnRadarTiming(5000 * ms);
    seen.clear();
    modeS(t, 0xabcdef, 0.01f, 0x3333);
    const auto garbledReply = [](uint64_t at) {
        modeac_candidate g = candidate(at, 0x3333, 150, true, 22);
        g.garbled = 1;
        return g;
    };
    offer(garbledReply(t + 2 * ms));
    EXPECT_TRUE(seen.empty());
    offer(candidate(t + 10 * ms, 0x3333, 150, true, 22));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ts, t + 2 * ms);
    EXPECT_EQ(seen[1].ts, t + 10 * ms);
    offer(garbledReply(t + 18 * ms));
    EXPECT_EQ(seen.size(), 3u);
    // Off the timing (0.3 ms later) neither.
    seen.clear();
    offer(garbledReply(t + 26 * ms + 3600));
    EXPECT_TRUE(seen.empty());
}

TEST_F(ModeACIntake, ReplyOverlappingAModeSMessageIsDropped)
{
    uint64_t t = 4000 * ms;
    struct {
        const char *what;
        int64_t offset;  // candidate F1 relative to the Mode S preamble
        float modes_level;
        size_t reported;
    } cases[] = {
        {"inside, as loud", 200, 0.01f, 0},
        {"starting just before", -250, 0.01f, 0},
        {"inside, 15 dB weaker", 200, 0.0018f, 1},
        {"after its end", 800, 0.01f, 1},
    };
    for (const auto &cs : cases) {
        modeacReset();
        seen.clear();
        modeS(t + 768, 0x112233, cs.modes_level);  // preamble at t
        modeac_candidate c = candidate(0, 0x7700, 150, true, 22);
        c.start = (uint64_t)((int64_t)t + cs.offset);
        c.timestamp = c.start + 244;
        offer(c);
        EXPECT_EQ(seen.size(), cs.reported) << cs.what;
        EXPECT_EQ(modeacCounts().overlapped_mode_s, 1 - cs.reported) << cs.what;
        t += 1000 * ms;
    }
}

// Twenty strong Mode S aircraft, each answering one radar's identity
// interrogations every 8 ms and its altitude interrogations 4 ms after each,
// so that the radar's timing in one mode and across the two is learnt.
// Returns the time after the last dwell.
uint64_t learnBothModes(uint64_t t)
{
    for (unsigned a = 0; a < 20; ++a, t += 200 * ms) {
        const int feet = 10000 + 1000 * (int)a;
        modeS(t, 0x700000 + a, 0.05f, (int)(0x1000 + a), feet);
        const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(feet));
        for (unsigned k = 0; k < 6; ++k) {
            modeac_candidate c = candidate(t + ms + 137 * a + k * 8 * ms, 0x1000 + a, 400, true, 22, 0.05f);
            modeacOffer(&c);
            c = candidate(t + 5 * ms + 137 * a + k * 8 * ms, mode_c, 400, true, 22, 0.05f);
            modeacOffer(&c);
        }
    }
    return t + 200 * ms;
}

TEST_F(ModeACIntake, ReadingsOnTheTimingOfAnAircraftsRepliesAreReadAsItsCodes)
{
    // A Mode S aircraft (squawk 2345, 35000 ft) whose squawk is read cleanly
    // at 16 dB: reported as its own. A 13 dB reading with one pulse of its
    // Mode C code doubtful (it confirms nothing alone) is read as that code
    // when it lies an altitude interrogation from the squawk, at its level.
    const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(35000));
    // A pulse of 35000 ft whose neighbours 34900 and 35100 ft share it.
    const unsigned near =
        modeSFieldToHexCode(modesBuildAltitudeGillham(34900)) & modeSFieldToHexCode(modesBuildAltitudeGillham(35100));
    unsigned doubtful = 0;
    for (unsigned n = 1; n < 14 && !doubtful; ++n)
        if (modeac_position_bits[n] && (mode_c & near & modeac_position_bits[n]))
            doubtful = n;
    ASSERT_NE(doubtful, 0u);
    struct chain_case {
        const char *what;
        int64_t after;  // the reading, after the squawk
        float level;
        bool second_doubtful;  // another pulse read low too
        bool clean;            // flagged as read with margin everywhere, at `snr_db`
        float snr_db;
        size_t reported;
    } cases[] = {
        {"an altitude interrogation after", (int64_t)(4 * ms), 0.01f, false, false, 13, 2},
        {"an altitude interrogation before", -(int64_t)(4 * ms), 0.01f, false, false, 13, 2},
        {"off the radar's timing", (int64_t)(4 * ms + 6000), 0.01f, false, false, 13, 1},
        {"3 dB weaker", (int64_t)(4 * ms), 0.007f, false, false, 13, 1},
        {"2.5 dB stronger, 1.5 dB from the aircraft's Mode S level", (int64_t)(4 * ms), 0.0133f, false, false, 13, 2},
        {"2.3 dB under the aircraft's Mode S level", (int64_t)(4 * ms), 0.0086f, false, false, 13, 2},
        {"in an identity interrogation's place", (int64_t)(8 * ms), 0.01f, false, false, 13, 1},
        {"two pulses low", (int64_t)(4 * ms), 0.01f, true, false, 13, 1},
        {"read cleanly otherwise at 13 dB", (int64_t)(4 * ms), 0.01f, false, true, 13, 1},
        {"read cleanly otherwise at 11.5 dB", (int64_t)(4 * ms), 0.01f, false, true, 11.5f, 2},
    };
    for (const chain_case &cc : cases) {
        modeacReset();
        const uint64_t t = learnBothModes(5000 * ms) + 100 * ms;
        seen.clear();
        modeS(t, 0x3c6586, 0.01f, 0x2345, 35000);
        const uint64_t at = t + 20 * ms + cc.after;
        modeac_candidate r = softReading(at, mode_c, doubtful, 0.45f);
        r.level = cc.level;
        r.clean = cc.clean;
        r.snr_db = cc.snr_db;
        if (cc.second_doubtful)
            for (unsigned n = 13; n > 0; --n)
                if (n != doubtful && modeac_position_bits[n] && (mode_c & modeac_position_bits[n])) {
                    r.amp[n] = 0.45f;
                    r.code &= ~modeac_position_bits[n];
                    break;
                }
        if (cc.after < 0)
            offer(r);
        offer(candidate(t + 20 * ms, 0x2345, 85, true));
        if (cc.after > 0)
            offer(r);
        ASSERT_EQ(seen.size(), cc.reported) << cc.what;
        EXPECT_EQ(seen[0].code, 0x2345u) << cc.what;
        if (cc.reported == 2) {
            EXPECT_EQ(seen[1].code, mode_c) << cc.what;
            EXPECT_EQ(seen[1].ts, at) << cc.what;
            EXPECT_TRUE(seen[1].matched) << cc.what;
            EXPECT_EQ(seen[1].addr, 0x3c6586u) << cc.what;
        }
    }
}

TEST_F(ModeACIntake, ReadingsOfOneAircraftsSquawkAndAltitudeAcrossTheModesNameIt)
{
    // Two 13 dB readings with a doubtful position each (neither confirms
    // anything alone), an altitude interrogation apart: the squawk 2345 and
    // Mode C 35000 ft. Reported, with the address, when one Mode S aircraft
    // at their level has both, and only then. With the aircraft at 35050 ft
    // and the one pulse telling 35000 from 35100 ft in doubt, the aircraft
    // is still named but its 100 ft step is not: only the squawk is
    // reported, when read exactly and no other aircraft near its level has
    // a squawk one pulse from it.
    const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(35000));
    const unsigned step = mode_c ^ modeSFieldToHexCode(modesBuildAltitudeGillham(35100));
    ASSERT_EQ(mode_c & modeac_position_bits[1], 0u);  // C1 is quiet at 35000 ft
    unsigned step_at = 0;
    for (unsigned n = 1; n < 14; ++n)
        if (modeac_position_bits[n] == step)
            step_at = n;
    ASSERT_NE(step_at, 0u);
    struct pair_case {
        const char *what;
        int other_squawk;  // a second aircraft at their level: its squawk (-1: none)
        int other_feet;
        float other_level;
        bool own_squawk;  // the first aircraft's squawk is 2345 (else 2346)
        int feet;         // the first aircraft's Mode S altitude
        float squawk_a2;  // the squawk reading's A2 (on at 2345)
        uint64_t apart;
        size_t reported;
    } cases[] = {
        {"one aircraft's squawk and altitude", -1, 0, 0.01f, true, 35000, 0.55f, 4 * ms, 2},
        {"two aircraft with that squawk and altitude", 0x2345, 35000, 0.01f, true, 35000, 0.55f, 4 * ms, 0},
        {"the squawk of one and the altitude of another", 0x2345, 20000, 0.01f, false, 35000, 0.55f, 4 * ms, 0},
        {"off the radar's timing", -1, 0, 0.01f, true, 35000, 0.55f, 4 * ms + 6000, 0},
        {"the 100 ft step in doubt", -1, 0, 0.01f, true, 35050, 0.55f, 4 * ms, 1},
        {"the step in doubt, the squawk read otherwise", -1, 0, 0.01f, true, 35050, 0.45f, 4 * ms, 0},
        {"the step in doubt, a squawk one pulse off 2 dB weaker", 0x2344, 20000, 0.008f, true, 35050, 0.55f, 4 * ms, 0},
    };
    for (const pair_case &pc : cases) {
        modeacReset();
        const uint64_t t = learnBothModes(5000 * ms) + 100 * ms;
        seen.clear();
        modeS(t, 0x3c6586, 0.01f, pc.own_squawk ? 0x2345 : 0x2346, pc.feet);
        if (pc.other_squawk >= 0)
            modeS(t + ms, 0x4840d6, pc.other_level, pc.other_squawk, pc.other_feet);
        offer(softReading(t + 20 * ms, 0x2345, 4, pc.squawk_a2));                    // A2 not read with margin
        modeac_candidate c = softReading(t + 20 * ms + pc.apart, mode_c, 1, 0.43f);  // C1 read off, not with margin
        if (pc.feet != 35000)
            c.amp[step_at] = 0.5f;
        offer(c);
        ASSERT_EQ(seen.size(), pc.reported) << pc.what;
        for (const seen_reply &r : seen) {
            EXPECT_TRUE(r.matched) << pc.what;
            EXPECT_EQ(r.addr, 0x3c6586u) << pc.what;
        }
        if (pc.reported >= 1) {
            EXPECT_EQ(seen[0].code, 0x2345u);
            EXPECT_EQ(seen[0].ts, t + 20 * ms);
        }
        if (pc.reported == 2) {
            EXPECT_EQ(seen[1].code, mode_c);
            EXPECT_EQ(seen[1].ts, t + 20 * ms + pc.apart);
        }
    }
}

TEST_F(ModeACIntake, AnAltitudeReadingBetweenTwoStepsTakesTheStepItsDwellAllows)
{
    // An aircraft at 35000 ft: a 13 dB Mode C reading whose one pulse
    // telling 35000 from a neighbouring step leans a little to it is not read
    // as either alone (the offsets learnt favour 35000, not by enough). An
    // altitude moves one way through a dwell: between two strong replies of
    // the dwell reported as 35000 ft the reading is 35000 ft too, and after
    // one of an aircraft clearly climbing it cannot be 34900 ft; not after one
    // alone of an aircraft in level flight, nor when it may be 35100 ft. (No
    // squawk is heard: all go out without the address.)
    const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(35000));
    struct step_case {
        const char *what;
        int neighbour;  // the step the reading leans to
        bool climbing;
        bool after;  // a strong reply reported after the reading
        size_t reported;
    } cases[] = {
        {"35100 ft, a report before and after", 35100, false, true, 3},
        {"35100 ft, a report before only", 35100, false, false, 1},
        {"34900 ft, climbing, a report before only", 34900, true, false, 2},
        {"34900 ft, level, a report before only", 34900, false, false, 1},
        {"35100 ft, climbing, a report before only", 35100, true, false, 1},
    };
    for (const step_case &sc : cases) {
        const unsigned other = modeSFieldToHexCode(modesBuildAltitudeGillham(sc.neighbour));
        unsigned step_at = 0;
        for (unsigned n = 1; n < 14; ++n)
            if (modeac_position_bits[n] == (mode_c ^ other))
                step_at = n;
        ASSERT_NE(step_at, 0u) << sc.what;
        modeacReset();
        const uint64_t t = learnBothModes(5000 * ms) + 100 * ms;
        seen.clear();
        modeS(t - 4000 * ms, 0x3c6586, 0.01f, 0x2345, sc.climbing ? 34900 : 35000);
        modeS(t, 0x3c6586, 0.01f, 0x2345, 35000);
        offer(candidate(t + 24 * ms, mode_c, 400, true, 22));
        offer(softReading(t + 32 * ms, mode_c, step_at, (mode_c & modeac_position_bits[step_at]) ? 0.48f : 0.56f));
        if (sc.after)
            offer(candidate(t + 40 * ms, mode_c, 400, true, 22));
        ASSERT_EQ(seen.size(), sc.reported) << sc.what;
        bool read = false;
        for (const seen_reply &rep : seen) {
            EXPECT_EQ(rep.addr, 0u) << sc.what;
            EXPECT_EQ(rep.code, mode_c) << sc.what;
            read |= rep.ts == t + 32 * ms;
        }
        EXPECT_EQ(read, sc.reported == (sc.after ? 3u : 2u)) << sc.what;
    }
}

TEST_F(ModeACIntake, ReadingsOfOneAltitudeReplyBetweenTwoStepsAreReadTogether)
{
    // An aircraft in level flight at 35050 ft whose squawk is reported: 13 dB
    // Mode C readings of the dwell, each with the pulse telling 35000 from
    // 35100 ft leaning a little to 35000, read none alone; four of them
    // together read 35000 ft (all reported), two do not, nor four of which
    // one leans to 35100, nor four of an aircraft clearly climbing (it may
    // have crossed to 35100 ft between two of them). Each reading has another quiet position read just
    // on, a different one in each (no two read alike), and an aircraft 3 dB
    // weaker has a squawk one pulse from the code (their mean names nobody).
    const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(35000));
    const unsigned above = modeSFieldToHexCode(modesBuildAltitudeGillham(35100));
    unsigned step_at = 0;
    for (unsigned n = 1; n < 14; ++n)
        if (modeac_position_bits[n] == (mode_c ^ above))
            step_at = n;
    ASSERT_NE(step_at, 0u);
    const bool on = mode_c & modeac_position_bits[step_at];
    unsigned steps = 0, quiet[4] = {}, found = 0, shared = 0;
    for (int feet = 34900; feet <= 35200; feet += 100)
        steps |= modeSFieldToHexCode(modesBuildAltitudeGillham(feet));
    for (unsigned n = 1; n < 14; ++n) {
        if (found < 4 && modeac_position_bits[n] && !(steps & modeac_position_bits[n]))
            quiet[found++] = n;
        if (n != step_at && (mode_c & modeac_position_bits[n]))
            shared = modeac_position_bits[n];
    }
    ASSERT_EQ(found, 4u);
    ASSERT_NE(shared, 0u);
    struct joint_case {
        const char *what;
        unsigned readings;
        int against;  // the reading leaning to 35100 (-1: none)
        bool climbing;
        size_t reported;
    } cases[] = {
        {"four readings", 4, -1, false, 5},
        {"two readings", 2, -1, false, 1},
        {"four, one leaning to 35100 ft", 4, 2, false, 1},
        {"four, climbing", 4, -1, true, 1},
    };
    for (const joint_case &jc : cases) {
        modeacReset();
        const uint64_t t = learnBothModes(5000 * ms) + 100 * ms;
        seen.clear();
        modeS(t - 4000 * ms, 0x3c6586, 0.01f, 0x2345, jc.climbing ? 34950 : 35050);
        modeS(t, 0x3c6586, 0.01f, 0x2345, 35050);
        modeS(t + ms, 0x4840d6, 0.007f, (int)((mode_c ^ shared) & 0x7777), 20000);
        offer(candidate(t + 20 * ms, 0x2345, 85, true));
        for (unsigned k = 0; k < jc.readings; ++k) {
            const bool lean_on = on != ((int)k == jc.against);
            modeac_candidate c = softReading(t + 24 * ms + k * 8 * ms, mode_c, step_at, lean_on ? 0.56f : 0.48f);
            c.amp[quiet[k]] = 0.53f;
            c.code |= modeac_position_bits[quiet[k]];
            offer(c);
        }
        ASSERT_EQ(seen.size(), jc.reported) << jc.what;
        for (size_t k = 1; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].code, mode_c) << jc.what;
            EXPECT_EQ(seen[k].addr, 0x3c6586u) << jc.what;
        }
    }
}

TEST_F(ModeACIntake, TwoReadingsOfOneModeReadAsOneAircraftsSquawkNameIt)
{
    // Two 13 dB readings of squawk 2345, each with A2 read on without
    // margin (neither confirms anything alone), an identity interrogation
    // apart: reported, with the address, for the one Mode S aircraft at their
    // level with that squawk; not when another aircraft there has a squawk
    // one pulse from it, nor off the radar's timing, nor an altitude
    // interrogation apart; nor two such readings of its altitude (altitudes
    // are too dense to name an aircraft so).
    const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(35000));
    unsigned c_pulse = 0;
    for (unsigned n = 1; n < 14 && !c_pulse; ++n)
        if (modeac_position_bits[n] && (mode_c & modeac_position_bits[n]))
            c_pulse = n;
    struct same_case {
        const char *what;
        int other_squawk;  // of a second aircraft at their level (-1: none)
        uint64_t apart;
        bool altitude;  // readings of its altitude instead
        size_t reported;
    } cases[] = {
        {"an identity interrogation apart", -1, 8 * ms, false, 2},
        {"another aircraft with a squawk one pulse off", 0x2347, 8 * ms, false, 0},
        {"off the radar's timing", -1, 8 * ms + 6000, false, 0},
        {"an altitude interrogation apart", -1, 4 * ms, false, 0},
        {"its altitude", -1, 8 * ms, true, 0},
    };
    for (const same_case &sc : cases) {
        modeacReset();
        const uint64_t t = learnBothModes(5000 * ms) + 100 * ms;
        seen.clear();
        modeS(t, 0x3c6586, 0.01f, 0x2345, 35000);
        if (sc.other_squawk >= 0)
            modeS(t + ms, 0x4840d6, 0.01f, sc.other_squawk, 20000);
        const unsigned code = sc.altitude ? mode_c : 0x2345u, doubtful = sc.altitude ? c_pulse : 4;
        offer(softReading(t + 20 * ms, code, doubtful, 0.55f));
        offer(softReading(t + 20 * ms + sc.apart, code, doubtful, 0.55f));
        ASSERT_EQ(seen.size(), sc.reported) << sc.what;
        for (unsigned k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].code, 0x2345u) << sc.what;
            EXPECT_EQ(seen[k].ts, t + 20 * ms + k * sc.apart) << sc.what;
            EXPECT_EQ(seen[k].addr, 0x3c6586u) << sc.what;
        }
    }
}

TEST_F(ModeACIntake, ReadingsOfOneReplyThroughADwellAveragedNameTheAircraftWhoseCodeTheyRead)
{
    // Three 13 dB readings of Mode C 35000 ft an altitude interrogation
    // pattern apart, each with another pulse doubtful (none confirms
    // anything, and no squawk is read): their mean reads as the altitude of
    // the one Mode S aircraft at their level, so all three are reported (not
    // with its address: no squawk of it was heard, and an aircraft without
    // Mode S may fly at that altitude). Not from two readings, not off the
    // timing, not when a
    // second aircraft at their level flies at that altitude too, nor when
    // one 4 dB weaker has a squawk one pulse from that code.
    const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(35000));
    unsigned pulses[3] = {}, found = 0;
    for (unsigned n = 1; n < 14 && found < 3; ++n)
        if (modeac_position_bits[n] && (mode_c & modeac_position_bits[n]))
            pulses[found++] = n;
    ASSERT_EQ(found, 3u);
    struct mean_case {
        const char *what;
        unsigned readings;
        uint64_t apart;
        float second_level;  // a second aircraft (0: none), its squawk and altitude
        int second_squawk, second_feet;
        size_t reported;
    } cases[] = {
        {"three readings on the timing", 3, 8 * ms, 0, 0, 0, 3},
        {"two readings", 2, 8 * ms, 0, 0, 0, 0},
        {"off the radar's timing", 3, 8 * ms + 6000, 0, 0, 0, 0},
        {"two aircraft at that altitude", 3, 8 * ms, 0.01f, 0x6543, 35000, 0},
        {"a squawk one pulse off, 4 dB weaker", 3, 8 * ms, 0.0063f, (int)((mode_c ^ 0x0001) & 0x7777), 20000, 0},
    };
    for (const mean_case &mc : cases) {
        modeacReset();
        const uint64_t t = learnBothModes(5000 * ms) + 100 * ms;
        seen.clear();
        modeS(t, 0x3c6586, 0.01f, 0x2345, 35000);
        if (mc.second_level > 0)
            modeS(t + ms, 0x4840d6, mc.second_level, mc.second_squawk, mc.second_feet);
        for (unsigned k = 0; k < mc.readings; ++k)
            offer(softReading(t + 20 * ms + k * mc.apart, mode_c, pulses[k], 0.45f));
        ASSERT_EQ(seen.size(), mc.reported) << mc.what;
        for (unsigned k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].code, mode_c) << mc.what;
            EXPECT_EQ(seen[k].ts, t + 20 * ms + k * mc.apart) << mc.what;
            EXPECT_FALSE(seen[k].matched) << mc.what;
        }
    }
}

TEST_F(ModeACIntake, AnAltitudeFitAloneNamesNoAircraft)
{
    // A Mode S aircraft (squawk 2345, 35000 ft) and a clean 22 dB Mode C
    // 35000 ft reading at its level, 24 ms on: reported at once in every
    // case, with the address only when the aircraft's squawk was read 4 ms
    // before (an altitude interrogation after the identity one); not
    // without it (an aircraft without Mode S at that altitude), nor when
    // the squawk was read but the altitude reply is off its timing.
    const unsigned mode_c = modeSFieldToHexCode(modesBuildAltitudeGillham(35000));
    struct fit_case {
        const char *what;
        bool squawk;
        uint64_t off;
        bool named;
    } cases[] = {
        {"its squawk on the timing", true, 0, true},
        {"no squawk heard", false, 0, false},
        {"its squawk, the altitude off the timing", true, 6000, false},
    };
    for (const fit_case &fc : cases) {
        modeacReset();
        const uint64_t t = learnBothModes(5000 * ms) + 100 * ms;
        seen.clear();
        modeS(t, 0x3c6586, 0.05f, 0x2345, 35000);
        if (fc.squawk)
            offer(candidate(t + 20 * ms, 0x2345, 400, true, 22, 0.05f));
        offer(candidate(t + 24 * ms + fc.off, mode_c, 400, true, 22, 0.05f));
        ASSERT_EQ(seen.size(), fc.squawk ? 2u : 1u) << fc.what;
        EXPECT_EQ(seen.back().code, mode_c) << fc.what;
        EXPECT_EQ(seen.back().matched, fc.named) << fc.what;
        EXPECT_EQ(seen.back().addr, fc.named ? 0x3c6586u : 0u) << fc.what;
        if (fc.squawk) {
            EXPECT_EQ(seen.front().addr, 0x3c6586u) << fc.what;
        }
    }
}

TEST_F(ModeACIntake, AnAltitudeAtAnOffsetSeldomSeenWaitsForARepeat)
{
    // Strong replies teach that Mode C reads at the Mode S altitude of its
    // aircraft. A clean 16 dB Mode C reading 100 ft from an aircraft's Mode
    // S altitude (within what fits it) then waits for a repeat, while one at
    // that altitude goes out at once; with nothing learnt, both go out.
    for (bool learnt : {true, false})
        for (int feet : {35000, 35100}) {
            modeacReset();
            const uint64_t t = (learnt ? learnBothModes(5000 * ms) : 5000 * ms) + 100 * ms;
            seen.clear();
            modeS(t, 0x3c6586, 0.01f, -1, 35000);
            offer(candidate(t + 20 * ms, modeSFieldToHexCode(modesBuildAltitudeGillham(feet)), 85, true));
            EXPECT_EQ(seen.size(), learnt && feet != 35000 ? 0u : 1u) << learnt << " " << feet;
        }
}
