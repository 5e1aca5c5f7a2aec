// The BDS 5,0 / 6,0 tie-break: an ambiguous Comm-B field is settled by the
// aircraft's recent ADS-B ground speed and track, and left ambiguous without
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "commb.h"
#include "decode.h"
#include "icao_filter.h"
#include "modes_builder.h"
#include "pipeline.h"
#include "track.h"

namespace {

constexpr uint32_t kAddr = 0x4B1A2C;

// Each test starts from an empty tracker and an address filter that knows kAddr. A DF20 reply
// carries its address only overlaid on the parity, so the decoder needs a known address to match
// it against.
struct CommBSpeeds : ::testing::Test {
    void SetUp() override
    {
        modesInitDefaults();
        icaoFilterInit();
        icaoFilterAdd(kAddr);
        trackInit();
    }

    // The first pseudo-random MB field that decodeCommB leaves ambiguous
    // with BDS 5,0 and 6,0 scoring alike, decoded as a DF20 reply.
    static struct modesMessage ambiguousReply(uint64_t ticks)
    {
        // The fixed seed makes each call search the same sequence, so replies differ only in their
        // timestamp. The test relies on this when it compares later replies with its first one.
        uint64_t state = 99;
        for (;;) {
            uint8_t mb[7], msg[14];
            for (uint8_t &b : mb) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                // The top byte is used because the low bits of such a generator repeat after short
                // periods.
                b = (uint8_t)(state >> 56);
            }
            modesBuildDF20(msg, 0, 0, 0, modesBuildAltitudeQ(30000), mb, kAddr);
            struct modesMessage mm = {};
            mm.timestampMsg = ticks;
            if (decodeModesMessage(&mm, msg) < 0 || mm.commb_format != COMMB_AMBIGUOUS)
                continue;
            // Passing false only compares the scores; the test passes true when it wants the
            // fields filled in.
            if (decodeBDS50(&mm, false) == decodeBDS60(&mm, false))
                return mm;
        }
    }

    // An ADS-B velocity of the aircraft with this ground speed and track.
    static void velocity(float gs, float track, uint64_t ticks)
    {
        // Built by hand and given straight to the tracker, so speed and track are exact, not
        // rounded by an encoded message.
        struct modesMessage mm = {};
        mm.msgtype = 17;
        mm.metype = 19;
        mm.addr = kAddr;
        mm.timestampMsg = ticks;
        mm.gs.selected = gs;
        mm.gs_valid = 1;
        mm.track = track;
        mm.track_valid = 1;
        trackUpdate(&mm);
    }
};

TEST_F(CommBSpeeds, ADSBVelocitySettlesTheTie)
{
    // The same field is read both ways to get the speed and heading each interpretation would
    // give. The cases below are set relative to these values.
    struct modesMessage probe = ambiguousReply(0);
    struct modesMessage as50 = probe, as60 = probe;
    decodeBDS50(&as50, true);
    decodeBDS60(&as60, true);
    ASSERT_TRUE(as50.gs_valid && as50.heading_valid && as60.heading_valid);

    struct resolve_case {
        const char *what;
        float gs, track;
        double velocity_age_s;  // < 0: no velocity
        commb_format_t want;
    };
    // Each velocity lies near one reading or far from both. Adding 200 to the speed rules out 5,0,
    // after which a track 20 degrees from the 6,0 heading still selects 6,0, while 120 degrees
    // selects neither. The 45 second case matches 5,0 exactly, so only its age can leave it
    // unsettled.
    const resolve_case cases[] = {
        {"speeds of 5,0", as50.gs.selected + 10, as50.heading + 5, 2, COMMB_TRACK_TURN},
        {"heading of 6,0", as50.gs.selected + 200, as60.heading - 20, 2, COMMB_HEADING_SPEED},
        {"neither", as50.gs.selected + 200, as60.heading + 120, 2, COMMB_AMBIGUOUS},
        {"velocity too old", as50.gs.selected, as50.heading, 45, COMMB_AMBIGUOUS},
        {"no velocity", 0, 0, -1, COMMB_AMBIGUOUS},
    };
    for (const resolve_case &c : cases) {
        // Forgets the velocity of the previous case, which would otherwise settle this one.
        trackInit();
        // 100 seconds in ticks, late enough that subtracting the largest age, 45 seconds, stays
        // above zero.
        const uint64_t now = 100ull * 12000000ull;
        // Wraps the track into 0 to 360 degrees: -10 becomes 350, and 420 becomes 60.
        if (c.velocity_age_s >= 0)
            velocity(c.gs, std::fmod(c.track + 360.0f, 360.0f), now - (uint64_t)(c.velocity_age_s * 12e6));
        struct modesMessage mm = ambiguousReply(now);
        trackResolveCommB(&mm);
        EXPECT_EQ(mm.commb_format, c.want) << c.what;
        if (c.want == COMMB_TRACK_TURN) {
            EXPECT_TRUE(mm.gs_valid && std::fabs(mm.gs.selected - as50.gs.selected) < 0.01f) << c.what;
        } else if (c.want == COMMB_HEADING_SPEED) {
            EXPECT_TRUE(mm.heading_valid && mm.heading_type == HEADING_MAGNETIC) << c.what;
        } else {
            // A reply left ambiguous must not expose values from either reading.
            EXPECT_FALSE(mm.gs_valid || mm.heading_valid) << c.what;
        }
    }
}

}  // namespace
