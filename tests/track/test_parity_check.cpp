// Address/parity replies must agree with their aircraft: altitude, identity
// (a new one once it comes twice); other formats are never held back.
#include <gtest/gtest.h>

#include "decode.h"
#include "icao_filter.h"
#include "pipeline.h"
#include "track.h"

namespace {

constexpr uint32_t kAddr = 0x4D2E11;
constexpr uint64_t kSecond = 12000000;

struct modesMessage reply(int df, uint64_t t, double level)
{
    struct modesMessage mm = {};
    mm.msgtype = df;
    mm.addr = kAddr;
    mm.timestampMsg = t;
    mm.signalLevel = level;
    mm.addrtype = df == 17 ? ADDR_ADSB_ICAO : ADDR_MODE_S_PARITY;
    return mm;
}

struct ParityCheck : ::testing::Test {
    void SetUp() override
    {
        modesInitDefaults();
        icaoFilterInit();
        trackInit();
        // The aircraft: at 30000 ft, squawk 1234, level 0.01, heard at 10 s.
        struct modesMessage mm = reply(17, 10 * kSecond, 0.01);
        mm.altitude_baro = 30000;
        mm.altitude_baro_unit = UNIT_FEET;
        mm.altitude_baro_valid = 1;
        trackUpdate(&mm);
        struct modesMessage id = reply(5, 10 * kSecond + 1, 0.01);
        id.squawk = 0x1234;
        id.squawk_valid = 1;
        trackUpdate(&id);
    }
};

TEST_F(ParityCheck, AltitudeMustAgree)
{
    struct alt_case {
        int altitude;
        double seconds_later;
        double level;
        bool plausible;
    } cases[] = {
        {30500, 1, 0.01, true},  {32500, 1, 0.01, false},  // 2500 ft in a second
        {33000, 30, 0.01, true},                           // 3000 ft in 30 s
        {30000, 1, 0.2, true},   {27000, 1, 0.01, false},
    };
    for (const alt_case &c : cases) {
        struct modesMessage mm = reply(4, 10 * kSecond + (uint64_t)(c.seconds_later * kSecond), c.level);
        mm.altitude_baro = c.altitude;
        mm.altitude_baro_unit = UNIT_FEET;
        mm.altitude_baro_valid = 1;
        EXPECT_EQ(trackPlausibleReply(&mm), c.plausible) << c.altitude << " ft, level " << c.level;
    }
    // A code that is no altitude (no C pulse), and a DF16 without VDS 3,0.
    struct modesMessage bad = reply(4, 11 * kSecond, 0.01);
    bad.AC = 0x0A00;  // A and B pulses only
    EXPECT_FALSE(trackPlausibleReply(&bad));
    struct modesMessage acas = reply(16, 11 * kSecond, 0.01);
    acas.MV[0] = 0x58;
    EXPECT_FALSE(trackPlausibleReply(&acas));
    acas.MV[0] = 0x30;
    EXPECT_TRUE(trackPlausibleReply(&acas));
    // Squitters are not held to the altitude.
    struct modesMessage es = reply(17, 11 * kSecond, 0.5);
    es.metype = 11;
    es.altitude_baro = 5000;
    es.altitude_baro_valid = 1;
    EXPECT_TRUE(trackPlausibleReply(&es));
}

TEST_F(ParityCheck, SquittersMustCarrySomething)
{
    struct es_case {
        unsigned tc, sub;
        bool plausible;
    } cases[] = {{0, 0, true},   {4, 2, true},   {11, 0, true},  {19, 1, true}, {19, 0, false},
                 {19, 5, false}, {23, 0, false}, {25, 3, false}, {28, 1, true}, {28, 3, false},
                 {29, 1, true},  {30, 0, false}, {31, 0, true},  {31, 4, false}};
    for (const es_case &c : cases) {
        struct modesMessage mm = reply(17, 11 * kSecond, 0.01);
        mm.metype = c.tc;
        mm.mesub = c.sub;
        EXPECT_EQ(trackPlausibleReply(&mm), c.plausible) << "type " << c.tc << " subtype " << c.sub;
    }
}

TEST_F(ParityCheck, ANewIdentityCountsOnceItRepeats)
{
    struct modesMessage mm = reply(5, 11 * kSecond, 0.01);
    mm.squawk_valid = 1;
    mm.squawk = 0x1234;
    EXPECT_TRUE(trackPlausibleReply(&mm));
    mm.squawk = 0x7000;
    EXPECT_FALSE(trackPlausibleReply(&mm));
    mm.squawk = 0x7000;
    EXPECT_TRUE(trackPlausibleReply(&mm));  // twice in a row: a real change
    mm.squawk = 0x4321;
    EXPECT_FALSE(trackPlausibleReply(&mm));
}

}  // namespace
