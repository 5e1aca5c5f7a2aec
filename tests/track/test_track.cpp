// Aircraft state: callsign, altitude, Comm-B selected altitudes, heading and
// speeds, and positions from CPR pairs, taken from real decoded messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "commb_encoder.h"
#include "cpr_test_encoder.h"
#include "demod.h"
#include "icao_filter.h"
#include "modes_builder.h"
#include "output.h"
#include "pipeline.h"
#include "track.h"

namespace {

// Feeds synthesized Mode S messages through scoring, decoding and tracking, then checks the
// aircraft state that results. The tests share one address, which the fixture registers before it
// starts the tracker. Most build a message into a 14-byte buffer, pass it to take() with a 12 MHz
// timestamp and read the state back through trackFind(). Two tests call trackUpdate() themselves,
// because they set message fields that the built bytes do not supply. Messages within a test build
// on one another, so their order and timestamps are part of what is checked.
constexpr uint32_t kAddr = 0x3C6586;

class Track : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        icaoFilterInit();
        icaoFilterAdd(kAddr);  // Comm-B replies need a known address
        trackInit();
    }
    // A Comm-B reply does not name the register that was requested, so the decoder has to infer it
    // from the content. Keeping its answer lets a test tell a wrong inference from a tracking
    // error.
    commb_format_t last_format = COMMB_UNKNOWN;

    // Decodes the bytes the way the demodulator hands them over, then tracks.
    void take(uint8_t *msg, uint64_t ticks)
    {
        // Zeroing leaves signalLevel at 0, which the check for a signal of exactly 0.0 relies on.
        struct modesMessage mm = {};
        mm.timestampMsg = ticks;
        // A failing ASSERT returns from take() only. The calling test carries on without this
        // message having been tracked, so later expectations may fail as a consequence.
        ASSERT_GE(scoreModesMessage(msg), SR_ACCEPT_THRESHOLD);
        ASSERT_GE(decodeModesMessage(&mm, msg), 0);
        last_format = mm.commb_format;
        trackUpdate(&mm);
    }
};

}  // namespace

TEST_F(Track, TakesCommBStateAndCallsign)
{
    uint8_t msg[14];
    unsigned char mb[7];
    commbEncodeBDS20(mb, "DLH4AB  ");
    modesBuildDF20(msg, 0, 0, 0, modesBuildAltitudeQ(37000), mb, kAddr);
    take(msg, 12000);

    CommbBds40 intent;
    intent.mcp_valid = intent.fms_valid = true;
    // Both sources get the same altitude, so the checks below show that each is stored but would
    // not notice the two being swapped.
    intent.mcp_ft = intent.fms_ft = 38000;
    intent.qnh_valid = true;
    intent.qnh_mb = 1013.2;
    commbEncodeBDS40(mb, intent);
    modesBuildDF20(msg, 0, 0, 0, modesBuildAltitudeQ(37000), mb, kAddr);
    take(msg, 24000);

    CommbBds60 hs;
    hs.heading_deg = 271.0;
    hs.ias_kt = 265;
    hs.mach = 0.792;
    hs.baro_rate_valid = true;  // a heading-and-speed report needs a rate
    hs.baro_rate_fpm = 0;
    commbEncodeBDS60(mb, hs);
    // DF21 carries the identity code where DF20 carries the altitude, so the altitude checked
    // below comes from the DF20 replies.
    modesBuildDF21(msg, 0, 0, 0, modesBuildIdentity(0x1000), mb, kAddr);
    take(msg, 36000);
    EXPECT_EQ(last_format, COMMB_HEADING_SPEED);

    CommbBds50 tt;
    tt.track_deg = 268.0;
    tt.gs_kt = 470;
    tt.tas_kt = 478;
    commbEncodeBDS50(mb, tt);
    modesBuildDF20(msg, 0, 0, 0, modesBuildAltitudeQ(37000), mb, kAddr);
    take(msg, 48000);
    EXPECT_EQ(last_format, COMMB_TRACK_TURN);

    const struct aircraft *a = trackFind(kAddr);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->callsign_valid);
    // The callsign keeps its padding: eight characters, including the two trailing spaces.
    EXPECT_STREQ(a->callsign, "DLH4AB  ");
    ASSERT_TRUE(a->altitude_valid);
    EXPECT_EQ(a->altitude, 37000);
    ASSERT_TRUE(a->mcp_altitude_valid && a->fms_altitude_valid && a->qnh_valid);
    EXPECT_EQ(a->mcp_altitude, 38000);
    EXPECT_EQ(a->fms_altitude, 38000);
    EXPECT_NEAR(a->qnh, 1013.2, 0.05);
    EXPECT_TRUE(a->ias_valid);
    EXPECT_TRUE(a->mach_valid);
    EXPECT_TRUE(a->gs_valid);
    EXPECT_TRUE(a->tas_valid);
    EXPECT_TRUE(a->heading_valid);
    EXPECT_EQ(a->ias, 265u);
    EXPECT_NEAR(a->mach, 0.792, 0.004);
    EXPECT_NEAR(a->gs, 470, 2);
    EXPECT_EQ(a->tas, 478u);
    // The latest heading is the track-and-turn report's ground track.
    EXPECT_EQ(a->heading_type, HEADING_GROUND_TRACK);
    // The angle is sent in steps of 90/512, about 0.176 degrees. 268.0 is not a multiple of that,
    // so the tolerance allows for one step.
    EXPECT_NEAR(a->heading, 268.0, 0.2);
}

TEST_F(Track, GlobalPairWithinTenSecondsThenLocalDecodes)
{
    const double lat = 51.9876, lon = 4.3781;
    uint8_t msg[14];
    auto position = [&](double la, double lo, int odd, uint64_t ticks) {
        cpr_test_encoded_t e = cprTestEncode(la, lo, odd, 0);
        modesBuildAirbornePos(msg, 17, 5, kAddr, 11, 0, modesBuildAltitudeQ12(30000), odd, (unsigned)e.cprlat,
                              (unsigned)e.cprlon);
        take(msg, ticks);
    };
    position(lat, lon, 0, 12000000);
    EXPECT_FALSE(trackFind(kAddr)->position_valid) << "one message is not a position";
    // The aircraft moves between the two halves of the pair. The 0.0001 degree tolerance is a
    // tenth of that move, so the result must be the place of the newer, odd message.
    position(lat + 0.001, lon + 0.001, 1, 12000000 + 6000000);  // odd, 0.5 s later
    const struct aircraft *a = trackFind(kAddr);
    ASSERT_TRUE(a->position_valid);
    EXPECT_NEAR(a->lat, lat + 0.001, 0.0001);
    EXPECT_NEAR(a->lon, lon + 0.001, 0.0001);
    // This is 1.5 s after the odd message, so it could also form a global pair. The coordinates
    // alone would not tell the two methods apart; the counters below do.
    position(lat + 0.01, lon + 0.01, 0, 12000000 + 24000000);  // local against the last position
    EXPECT_NEAR(a->lat, lat + 0.01, 0.0001);
    EXPECT_NEAR(a->lon, lon + 0.01, 0.0001);
    EXPECT_GE(Modes.stats_current.positions_global, 1u);
    EXPECT_GE(Modes.stats_current.positions_local, 1u);
}

TEST_F(Track, PairFartherApartThanTenSecondsIsNoGlobalPosition)
{
    uint8_t msg[14];
    // Both halves encode the same place, which leaves the 11 s gap as the reason for having no
    // position.
    cpr_test_encoded_t even = cprTestEncode(40.0, -3.7, 0, 0), odd = cprTestEncode(40.0, -3.7, 1, 0);
    modesBuildAirbornePos(msg, 17, 5, kAddr, 11, 0, modesBuildAltitudeQ12(20000), 0, (unsigned)even.cprlat,
                          (unsigned)even.cprlon);
    take(msg, 12000000);
    modesBuildAirbornePos(msg, 17, 5, kAddr, 11, 0, modesBuildAltitudeQ12(20000), 1, (unsigned)odd.cprlat,
                          (unsigned)odd.cprlon);
    take(msg, 12000000 + 11ull * 12000000);
    EXPECT_FALSE(trackFind(kAddr)->position_valid);
}

TEST_F(Track, TakesIdentityVelocityGeometricAltitudeRollAndSignal)
{
    uint8_t msg[14];
    modesBuildIdent(msg, 17, 5, kAddr, 4, 3, "KLM1023");  // category A3
    take(msg, 12000);
    modesBuildDF5(msg, 0, 0, 0, modesBuildIdentity(0x4721), kAddr);
    take(msg, 24000);
    modesBuildVelocity(msg, 17, 5, kAddr, 300, 0, -1024, 1);  // due east, descending
    take(msg, 36000);
    cpr_test_encoded_t e = cprTestEncode(52.0, 4.0, 0, 0);
    // 31000 ft here against 30000 ft in the DF20 below makes any mix-up of the two altitudes
    // visible.
    modesBuildAirbornePos(msg, 17, 5, kAddr, 20, 0, modesBuildAltitudeQ12(31000), 0, (unsigned)e.cprlat,
                          (unsigned)e.cprlon);  // type 20: GNSS height
    take(msg, 48000);
    unsigned char mb[7];
    CommbBds50 tt;
    tt.roll_deg = -12.0;
    tt.track_deg = 91.0;
    tt.gs_kt = 300;
    tt.tas_kt = 310;
    commbEncodeBDS50(mb, tt);
    modesBuildDF20(msg, 0, 0, 0, modesBuildAltitudeQ(30000), mb, kAddr);
    take(msg, 60000);

    const struct aircraft *a = trackFind(kAddr);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->category_valid && a->squawk_valid && a->track_valid && a->baro_rate_valid);
    EXPECT_EQ(a->category, 0xA3u);
    EXPECT_EQ(a->squawk, 0x4721u);
    EXPECT_NEAR(a->track, 90.0, 0.5);
    EXPECT_EQ(a->baro_rate, -1024);
    EXPECT_FALSE(a->geom_rate_valid);
    ASSERT_TRUE(a->altitude_geom_valid);
    EXPECT_EQ(a->altitude_geom, 31000);
    EXPECT_EQ(a->altitude, 30000) << "the geometric height is not the barometric altitude";
    ASSERT_TRUE(a->roll_valid);
    EXPECT_NEAR(a->roll, -12.0, 0.2);
    // One for each take() above.
    EXPECT_EQ(a->messages, 5u);
    EXPECT_EQ(trackSignal(a), 0.0) << "no message carried a level";
}

TEST_F(Track, SignalIsTheMeanOfTheLatestMessages)
{
    uint8_t msg[14];
    modesBuildDF11(msg, 5, kAddr, 0);
    // Ten messages: the two first (level 1.0) fall out of the eight kept.
    for (unsigned i = 0; i < 10; ++i) {
        // take() is bypassed because the level has to be set after decoding and before tracking.
        struct modesMessage mm = {};
        mm.timestampMsg = 1000 * (i + 1);
        ASSERT_GE(decodeModesMessage(&mm, msg), 0);
        // The eight kept levels are four of 0.03 and four of 0.01, so their mean is 0.02.
        // Averaging all ten would give 0.216.
        mm.signalLevel = i < 2 ? 1.0 : (i % 2 ? 0.01 : 0.03);
        trackUpdate(&mm);
    }
    EXPECT_NEAR(trackSignal(trackFind(kAddr)), 0.02, 1e-6);
}

TEST_F(Track, HistoryKeepsOnePositionEveryFiveSecondsAndTheLatestThirtyTwo)
{
    uint8_t msg[14];
    // Positions every second for 200 s, flying north: even and odd alternate.
    const uint64_t second = 12000000;
    // 32 points five seconds apart span 155 s, so 200 s of flight is enough to fill the history
    // and push out its oldest points.
    for (unsigned s = 0; s < 200; ++s) {
        double lat = 50.0 + s * 0.001;
        cpr_test_encoded_t e = cprTestEncode(lat, 8.0, s % 2, 0);
        modesBuildAirbornePos(msg, 17, 5, kAddr, 11, 0, modesBuildAltitudeQ12(10000 + 25 * (int)s), s % 2,
                              (unsigned)e.cprlat, (unsigned)e.cprlon);
        take(msg, (s + 1) * second);
    }
    const struct aircraft *a = trackFind(kAddr);
    ASSERT_TRUE(a->position_valid);
    struct track_point h[TRACK_HISTORY];
    ASSERT_EQ(trackHistory(a, h), (unsigned)TRACK_HISTORY);
    // The loop also fixes the order of the copied points: oldest first.
    for (unsigned i = 1; i < TRACK_HISTORY; ++i) {
        EXPECT_EQ(h[i].seconds - h[i - 1].seconds, 5u) << "point " << i;
        EXPECT_GT(h[i].lat, h[i - 1].lat);
        EXPECT_GT(h[i].altitude, h[i - 1].altitude);
    }
    // The first position is at 2 s (the first pair); the newest point is
    // within five seconds of the last position.
    EXPECT_GE(h[TRACK_HISTORY - 1].seconds + 5, 200u);
    // Five seconds of flight is 0.005 degrees of latitude; the rest of the 0.006 is margin.
    EXPECT_NEAR(h[TRACK_HISTORY - 1].lat, a->lat, 0.006);

    unsigned seen = 0;
    // The lambda captures nothing so that it can serve as a plain function pointer; the counter
    // travels through ctx. A count of 1 shows that 200 messages made a single entry.
    trackForEach([](const struct aircraft *x, void *ctx) { *(unsigned *)ctx += x->addr == kAddr; }, &seen);
    EXPECT_EQ(seen, 1u);
}

// One altitude conversion for the tracker and the outputs: metres by the
// international foot, to the nearest foot, below sea level too.
TEST_F(Track, MetricAltitudeIsConvertedOnceTheSameEverywhere)
{
    struct conversion {
        int metres, feet;
    };
    // 1000 m is 3280.84 ft, so truncating would give 3280. 12500 m is 41010.4987 ft and must round
    // down, whereas the shortened factor 3.28084 would put it at 41010.5, on the edge of 41011.
    for (conversion c : {conversion{0, 0}, conversion{3048, 10000}, conversion{1000, 3281}, conversion{-100, -328},
                         conversion{-1, -3}, conversion{12500, 41010}}) {
        SCOPED_TRACE(c.metres);
        EXPECT_EQ(modesAltitudeFeet(c.metres, UNIT_METERS), c.feet);
        EXPECT_EQ(modesAltitudeFeet(c.metres, UNIT_FEET), c.metres);
        struct modesMessage mm = {};
        mm.msgtype = 17;
        mm.addr = kAddr;
        mm.correctedbits = 0;
        mm.reliable = 1;
        mm.score = SR_DF17_KNOWN;
        // The timestamp is the same on each pass and the aircraft persists between passes, so each
        // altitude has to replace the previous one even though no time has gone by.
        mm.timestampMsg = 12000;
        mm.altitude_baro = c.metres;
        mm.altitude_baro_unit = UNIT_METERS;
        mm.altitude_baro_valid = 1;
        trackUpdate(&mm);
        ASSERT_NE(trackFind(kAddr), nullptr);
        EXPECT_EQ(trackFind(kAddr)->altitude, c.feet);
        char line[1024];
        outputFormatLine(&mm, OUTPUT_JSON, line, sizeof line);
        std::string json = line, key = "\"altitude\":" + std::to_string(c.feet);
        size_t at = json.find(key);
        ASSERT_NE(at, std::string::npos) << json;
        // find() also matches a prefix: the key for -3 would be found in an altitude of -328.
        // Requiring a delimiter next makes sure the whole number was compared.
        EXPECT_TRUE(json[at + key.size()] == ',' || json[at + key.size()] == '}') << json;
    }
}
