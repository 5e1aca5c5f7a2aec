// The message decoder hands every DF 20 and DF 21 reply to decodeCommB: a
// parity-correct Comm-B reply built by the test message builder comes out of
// decodeModesMessage with its register decoded.
#include <gtest/gtest.h>

#include <cstring>

#include "commb_test_util.h"
#include "demod.h"
#include "icao_filter.h"
#include "modes_builder.h"

namespace {

// One address serves both as the filter entry and as the address built into each message. DF 20
// and DF 21 overlay the address on the parity, so the decoder can only check a recovered address
// against known aircraft.
constexpr uint32_t kAddr = 0x4CA123;

struct Wiring : ::testing::Test {
    void SetUp() override
    {
        // The filter is state shared outside the fixture, so it is set up again, before the add,
        // for each test.
        icaoFilterInit();
        icaoFilterAdd(kAddr);
    }
};

TEST_F(Wiring, DF20CarriesVerticalIntent)
{
    CommbBds40 v;
    v.mcp_valid = v.fms_valid = v.qnh_valid = true;
    // 36000 ft is 2250 steps of 16 ft, so the register holds it exactly and the test can compare
    // for equality.
    v.mcp_ft = v.fms_ft = 36000;
    v.qnh_mb = 1013.2;
    unsigned char mb[7];
    commbEncodeBDS40(mb, v);
    uint8_t msg[14];
    modesBuildDF20(msg, 0, 0, 0, modesBuildAltitudeQ(36000), mb, kAddr);
    modesMessage mm;
    std::memset(&mm, 0, sizeof mm);
    ASSERT_GE(decodeModesMessage(&mm, msg), 0);
    EXPECT_EQ(mm.msgtype, 20);
    EXPECT_EQ(mm.commb_format, COMMB_VERTICAL_INTENT);
    EXPECT_TRUE(mm.nav.mcp_altitude_valid);
    EXPECT_EQ(mm.nav.mcp_altitude, 36000);
    EXPECT_FLOAT_EQ(mm.nav.qnh, 1013.2f);
}

TEST_F(Wiring, DF21CarriesIdentification)
{
    unsigned char mb[7];
    commbEncodeBDS20(mb, "EZY42QA ");
    uint8_t msg[14];
    modesBuildDF21(msg, 0, 0, 0, modesBuildIdentity(0x1234), mb, kAddr);
    modesMessage mm;
    std::memset(&mm, 0, sizeof mm);
    ASSERT_GE(decodeModesMessage(&mm, msg), 0);
    EXPECT_EQ(mm.commb_format, COMMB_AIRCRAFT_IDENT);
    EXPECT_TRUE(mm.callsign_valid);
    // The callsign keeps its eighth character, the trailing space.
    EXPECT_STREQ(mm.callsign, "EZY42QA ");
}

TEST_F(Wiring, DownlinkRequestStopsDecoding)
{
    unsigned char mb[7];
    commbEncodeBDS20(mb, "EZY42QA ");
    uint8_t msg[14];
    // The third argument is the nonzero downlink request. Decoding still succeeds, but the
    // identification register stays unread.
    modesBuildDF20(msg, 0, 1, 0, modesBuildAltitudeQ(36000), mb, kAddr);
    modesMessage mm;
    std::memset(&mm, 0, sizeof mm);
    ASSERT_GE(decodeModesMessage(&mm, msg), 0);
    EXPECT_EQ(mm.commb_format, COMMB_NOT_DECODED);
    EXPECT_FALSE(mm.callsign_valid);
}

}  // namespace
