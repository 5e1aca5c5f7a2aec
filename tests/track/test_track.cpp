// Aircraft state: callsign, altitude, Comm-B selected altitudes, heading and
// speeds, and positions from CPR pairs, taken from real decoded messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "commb_encoder.h"
#include "cpr_test_encoder.h"
#include "demod.h"
#include "icao_filter.h"
#include "modes_builder.h"
#include "pipeline.h"
#include "track.h"

namespace {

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
    commb_format_t last_format = COMMB_UNKNOWN;

    // Decodes the bytes the way the demodulator hands them over, then tracks.
    void take(uint8_t *msg, uint64_t ticks)
    {
        struct modesMessage mm = {};
        mm.timestampMsg = ticks;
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
    position(lat + 0.001, lon + 0.001, 1, 12000000 + 6000000);  // odd, 0.5 s later
    const struct aircraft *a = trackFind(kAddr);
    ASSERT_TRUE(a->position_valid);
    EXPECT_NEAR(a->lat, lat + 0.001, 0.0001);
    EXPECT_NEAR(a->lon, lon + 0.001, 0.0001);
    position(lat + 0.01, lon + 0.01, 0, 12000000 + 24000000);  // local against the last position
    EXPECT_NEAR(a->lat, lat + 0.01, 0.0001);
    EXPECT_NEAR(a->lon, lon + 0.01, 0.0001);
    EXPECT_GE(Modes.stats_current.positions_global, 1u);
    EXPECT_GE(Modes.stats_current.positions_local, 1u);
}

TEST_F(Track, PairFartherApartThanTenSecondsIsNoGlobalPosition)
{
    uint8_t msg[14];
    cpr_test_encoded_t even = cprTestEncode(40.0, -3.7, 0, 0), odd = cprTestEncode(40.0, -3.7, 1, 0);
    modesBuildAirbornePos(msg, 17, 5, kAddr, 11, 0, modesBuildAltitudeQ12(20000), 0, (unsigned)even.cprlat,
                          (unsigned)even.cprlon);
    take(msg, 12000000);
    modesBuildAirbornePos(msg, 17, 5, kAddr, 11, 0, modesBuildAltitudeQ12(20000), 1, (unsigned)odd.cprlat,
                          (unsigned)odd.cprlon);
    take(msg, 12000000 + 11ull * 12000000);
    EXPECT_FALSE(trackFind(kAddr)->position_valid);
}
